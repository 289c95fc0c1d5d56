/*
 * Serves reads from a CAsyncStream in two ways: at once on the caller's thread (SyncRead,
 * SyncReadAligned), or queued to a worker thread (Request, then WaitForNext). Every read goes
 * through ReadNow, which holds the stream lock across the seek and the read, caps the byte count
 * and turns a short read into S_FALSE. Request counts the request as pending under m_lock and
 * posts it. Serve, on the worker, moves the finished request to the done list and wakes waiters.
 * BeginFlush moves the queued requests to the done list with VFW_E_WRONG_STATE and lets
 * WaitForNext return once nothing is pending; EndFlush admits requests again.
 */
#include "platform/dshow/AsyncIo.h"

#include <chrono>

#include "platform/dshow/Errors.h"

// Each request posted to the worker is passed to Serve on the worker's thread.
CAsyncIo::CAsyncIo(CAsyncStream* stream) : m_pStream(stream), m_worker("file reader", [this](Req& r) { Serve(r); }) {}

CAsyncIo::~CAsyncIo() = default;

bool CAsyncIo::IsAligned(LONGLONG value) const {
  LONG a = static_cast<LONG>(m_pStream->Alignment());
  // The mask test needs a power-of-two alignment. With 512, a value of 1024 gives 1024 & 511 = 0
  // and passes, while 1000 gives 488 and fails. An alignment of 0 or 1 lets every value pass.
  if (a <= 1) return true;
  return (value & (a - 1)) == 0;
}

HRESULT CAsyncIo::Alignment(LONG* alignment) {
  if (!alignment) return E_POINTER;
  *alignment = static_cast<LONG>(m_pStream->Alignment());
  return S_OK;
}

HRESULT CAsyncIo::Length(LONGLONG* total, LONGLONG* available) {
  if (!total || !available) return E_POINTER;
  return m_pStream->Size(total, available);
}

HRESULT CAsyncIo::ReadNow(LONGLONG position, LONG length, BOOL aligned, BYTE* buffer, LONG* actual) {
  *actual = 0;
  if (position < 0 || length < 0) return E_INVALIDARG;
  if (length > 0 && !buffer) return E_POINTER;
  // The stream lock spans both the seek and the read, so no other reader can move the position
  // between them.
  m_pStream->Lock();
  HRESULT hr = m_pStream->SetPointer(position);
  DWORD read = 0;
  // Only an S_OK seek leads to a read, and a zero length skips it. A seek that answers S_FALSE
  // reads nothing and ends as S_FALSE below, or as S_OK when length is 0.
  if (hr == S_OK && length > 0) hr = m_pStream->Read(buffer, static_cast<DWORD>(length), aligned, &read);
  m_pStream->Unlock();
  // Trust no stream to report more than it was asked for.
  if (read > static_cast<DWORD>(length)) read = static_cast<DWORD>(length);
  *actual = static_cast<LONG>(read);
  if (FAILED(hr)) return hr;
  // A short read (including a position past the end) is the end of the
  // data, not a full buffer.
  return *actual == length ? S_OK : S_FALSE;
}

HRESULT CAsyncIo::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
  LONG actual = 0;
  // The byte count is dropped, so a caller learns of a short read only from S_FALSE.
  return ReadNow(position, length, FALSE, buffer, &actual);
}

HRESULT CAsyncIo::SyncReadAligned(LONGLONG position, LONG length, BYTE* buffer, LONG* actual, PVOID) {
  if (!actual) return E_POINTER;
  // Position, length and the buffer's address must each be a multiple of the stream's alignment.
  if (!IsAligned(position) || !IsAligned(length) || !IsAligned(reinterpret_cast<LONGLONG>(buffer)))
    return VFW_E_BADALIGN;
  return ReadNow(position, length, TRUE, buffer, actual);
}

HRESULT CAsyncIo::Request(LONGLONG position, LONG length, BOOL aligned, BYTE* buffer, LPVOID context,
                          DWORD_PTR user) {
  if (position < 0 || length < 0) return E_INVALIDARG;
  if (length > 0 && !buffer) return E_POINTER;
  if (aligned && (!IsAligned(position) || !IsAligned(length) || !IsAligned(reinterpret_cast<LONGLONG>(buffer))))
    return VFW_E_BADALIGN;
  // The flushing test, the pending count and the post all happen under m_lock, so a request cannot
  // slip in after BeginFlush has cancelled the queue.
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_bFlushing) return VFW_E_WRONG_STATE;
  ++m_nPending;
  m_worker.Post(Req{position, length, aligned, buffer, context, user, S_OK, 0});
  return S_OK;
}

void CAsyncIo::Serve(Req& r) {
  // The read runs without m_lock, so Request and WaitForNext are not held up while it runs; only
  // the bookkeeping below is locked.
  r.hr = ReadNow(r.position, r.length, r.aligned, r.buffer, &r.actual);
  std::lock_guard<std::mutex> lock(m_lock);
  --m_nPending;
  m_listDone.push_back(r);
  m_evDone.notify_all();
}

HRESULT CAsyncIo::WaitForNext(DWORD msTimeout, LPVOID* context, DWORD_PTR* user, LONG* actual) {
  if (!context || !user || !actual) return E_POINTER;
  *context = nullptr;
  *user = 0;
  *actual = 0;
  std::unique_lock<std::mutex> lock(m_lock);
  // The wait also ends when a flush has drained all pending work, since after that nothing more
  // can complete.
  auto ready = [this] { return !m_listDone.empty() || (m_bFlushing && m_nPending == 0); };
  if (msTimeout == INFINITE) {
    m_evDone.wait(lock, ready);
  } else if (!m_evDone.wait_for(lock, std::chrono::milliseconds(msTimeout), ready)) {
    return VFW_E_TIMEOUT;
  }
  // The list is empty here only when the wait ended because a flush drained everything.
  if (m_listDone.empty()) return VFW_E_WRONG_STATE;
  Req r = m_listDone.front();
  m_listDone.pop_front();
  *context = r.context;
  *user = r.user;
  *actual = r.actual;
  return r.hr;
}

HRESULT CAsyncIo::BeginFlush() {
  std::unique_lock<std::mutex> lock(m_lock);
  m_bFlushing = true;
  // Cancel hands back requests that had not started. Each was counted in m_nPending, so each is
  // uncounted here.
  for (Req& r : m_worker.Cancel()) {
    r.hr = VFW_E_WRONG_STATE;
    r.actual = 0;
    m_listDone.push_back(r);
    --m_nPending;
  }
  // The read in progress finishes on its own; waiters see it or, when all
  // is handed back, VFW_E_WRONG_STATE.
  m_evDone.notify_all();
  return S_OK;
}

HRESULT CAsyncIo::EndFlush() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_bFlushing = false;
  return S_OK;
}
