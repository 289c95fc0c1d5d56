/*
 * Provides media samples and a fixed-count memory allocator that hands them out. GetBuffer takes a
 * sample off the free list, blocking until one returns, and adds a reference to the allocator for
 * each sample out. A sample's final Release clears its state and calls ReleaseBuffer, which puts
 * the sample back or, if it was retired, destroys it. Properties change only while decommitted.
 * Decommit frees the memory at once, or defers that until the last outstanding sample returns.
 * Samples still out when the properties change are retired, and their block stays alive until the
 * last of them is released.
 */
#include "platform/dshow/Allocator.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "platform/dshow/Errors.h"
#include "platform/dshow/MediaType.h"

// ---------------------------------------------------------------------------
// CMediaSample

CMediaSample::CMediaSample(LPCTSTR name, CBaseAllocator* allocator, HRESULT* phr, BYTE* buffer, LONG length)
    : m_pName(name), m_pBuffer(buffer), m_cbBuffer(length), m_pAllocator(allocator) {}

CMediaSample::~CMediaSample() {
  // Deletes the sample's own copy of the media type; the buffer belongs to the allocator.
  if (m_pMediaType) DeleteMediaType(m_pMediaType);
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // IMediaSample, IMediaSample2 and IUnknown all give the same IMediaSample2 pointer.
  // ISamplePicture is a separate base and gets its own cast.
  if (riid == IID_IMediaSample || riid == IID_IMediaSample2 || riid == IID_IUnknown) {
    *ppv = static_cast<IMediaSample2*>(this);
    AddRef();
    return S_OK;
  }
  if (riid == IID_ISamplePicture) {
    *ppv = static_cast<ISamplePicture*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CMediaSample::Release() {
  // When the count reaches zero, the sample goes home through the code below instead of being
  // deleted.
  LONG n = --m_cRef;
  if (n > 0) return static_cast<ULONG>(n);
  if (n < 0) {
    // A release too many; the sample is already home.
    m_cRef = 0;
    return 0;
  }
  // Back to a clean sample before it goes home: the next user must not see
  // this user's type, times or flags.
  if (m_pMediaType) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
  }
  m_dwFlags = 0;
  m_dwTypeSpecificFlags = 0;
  m_dwStreamId = AM_STREAM_MEDIA;
  m_lActual = 0;
  m_picture.reset();
  // ReleaseBuffer may free this sample; nothing of it is touched after.
  if (m_pAllocator) m_pAllocator->ReleaseBuffer(this);
  return 0;
}

HRESULT CMediaSample::SetPointer(BYTE* buffer, LONG length) {
  if (length < 0) return VFW_E_BUFFER_OVERFLOW;
  m_pBuffer = buffer;
  m_cbBuffer = length;
  // Keeps the actual length within the new buffer: an actual length of 500 with a new buffer of
  // 200 becomes 200.
  m_lActual = std::min(m_lActual, length);
  return S_OK;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** buffer) {
  CheckPointer(buffer, E_POINTER);
  *buffer = m_pBuffer;
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

// Without a stop time, the end is reported as start + 1 together with VFW_S_NO_STOP_TIME. For
// example, a start of 1000 gives an end of 1001.
STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  CheckPointer(start, E_POINTER);
  CheckPointer(end, E_POINTER);
  if (!(m_dwFlags & Sample_TimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = m_Start;
  if (m_dwFlags & Sample_StopValid) {
    *end = m_End;
    return S_OK;
  }
  *end = m_Start + 1;
  return VFW_S_NO_STOP_TIME;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  // A null start clears the start and stop together; a start with a null end clears only the stop.
  if (!start) {
    m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
    return S_OK;
  }
  m_Start = *start;
  m_dwFlags |= Sample_TimeValid;
  if (end) {
    m_End = *end;
    m_dwFlags |= Sample_StopValid;
  } else {
    m_dwFlags &= ~Sample_StopValid;
  }
  return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() { return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetSyncPoint(BOOL syncPoint) {
  if (syncPoint) m_dwFlags |= Sample_SyncPoint;
  else m_dwFlags &= ~Sample_SyncPoint;
  return S_OK;
}
STDMETHODIMP CMediaSample::IsPreroll() { return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetPreroll(BOOL preroll) {
  if (preroll) m_dwFlags |= Sample_Preroll;
  else m_dwFlags &= ~Sample_Preroll;
  return S_OK;
}
STDMETHODIMP CMediaSample::IsDiscontinuity() { return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL discontinuity) {
  if (discontinuity) m_dwFlags |= Sample_Discontinuity;
  else m_dwFlags &= ~Sample_Discontinuity;
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMediaSample::SetActualDataLength(LONG length) {
  // The valid range is 0 up to the buffer size, inclusive.
  if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = length;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppmt) {
  CheckPointer(ppmt, E_POINTER);
  *ppmt = nullptr;
  // Returns S_FALSE with a null pointer unless a type change was set on this sample. On success,
  // the caller owns a fresh copy and frees it with DeleteMediaType.
  if (!(m_dwFlags & Sample_TypeChanged) || !m_pMediaType) return S_FALSE;
  *ppmt = CreateMediaType(m_pMediaType);
  return *ppmt ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pmt) {
  // Passing the sample's own type pointer back keeps it as it is, instead of deleting it before
  // copying.
  if (pmt == m_pMediaType && pmt) return S_OK;
  AM_MEDIA_TYPE* copy = nullptr;
  if (pmt) {
    // The copy is made before the old type is deleted, so a failed copy leaves the sample
    // unchanged. A null pmt clears both the type and the type-changed flag.
    copy = CreateMediaType(pmt);
    if (!copy) return E_OUTOFMEMORY;
  }
  if (m_pMediaType) DeleteMediaType(m_pMediaType);
  m_pMediaType = copy;
  if (copy) m_dwFlags |= Sample_TypeChanged;
  else m_dwFlags &= ~Sample_TypeChanged;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
  CheckPointer(start, E_POINTER);
  CheckPointer(end, E_POINTER);
  if (!(m_dwFlags & Sample_MediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = m_MediaStart;
  *end = m_MediaStart + m_MediaEnd;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (!start) {
    if (end) return E_POINTER;
    m_dwFlags &= ~Sample_MediaTimeValid;
    return S_OK;
  }
  CheckPointer(end, E_POINTER);
  // A reversed range is rejected before anything is stored.
  if (*end < *start) return VFW_E_START_TIME_AFTER_END;
  m_MediaStart = *start;
  // The length is kept in 32 bits, as the platform does.
  m_MediaEnd = static_cast<LONG>(*end - *start);
  m_dwFlags |= Sample_MediaTimeValid;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetProperties(DWORD cbProperties, BYTE* properties) {
  if (cbProperties == 0) return S_OK;
  CheckPointer(properties, E_POINTER);
  AM_SAMPLE2_PROPERTIES p{};
  // Fills at most the size of AM_SAMPLE2_PROPERTIES, and no more than the caller allowed. cbData
  // tells the caller how many bytes were filled.
  p.cbData = std::min<DWORD>(cbProperties, sizeof(p));
  p.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
  // The media-time bit stays hidden, and the type-changed bit is shown only while a type is held.
  // pMediaType is the sample's own type, not a copy, and the caller must not free it.
  p.dwSampleFlags = m_dwFlags & ~static_cast<DWORD>(Sample_MediaTimeValid);
  if (!m_pMediaType) p.dwSampleFlags &= ~AM_SAMPLE_TYPECHANGED;
  p.lActual = m_lActual;
  p.tStart = m_Start;
  p.tStop = m_End;
  p.dwStreamId = m_dwStreamId;
  p.pMediaType = (p.dwSampleFlags & AM_SAMPLE_TYPECHANGED) ? m_pMediaType : nullptr;
  p.pbBuffer = m_pBuffer;
  p.cbBuffer = m_cbBuffer;
  std::memcpy(properties, &p, p.cbData);
  return S_OK;
}

STDMETHODIMP CMediaSample::SetProperties(DWORD cbProperties, const BYTE* properties) {
  if (cbProperties == 0) return S_OK;
  CheckPointer(properties, E_POINTER);
  AM_SAMPLE2_PROPERTIES p{};
  // Starts from the current values, so fields beyond the caller's bytes stay as they are. Only
  // fields that lie wholly inside the first n bytes are applied. For example, with n of 12 the
  // call covers cbData, dwTypeSpecificFlags and dwSampleFlags, but not lActual or pMediaType, so
  // the type is left alone.
  GetProperties(sizeof(p), reinterpret_cast<BYTE*>(&p));
  DWORD n = std::min<DWORD>(cbProperties, sizeof(p));
  std::memcpy(&p, properties, n);
  auto covers = [n](size_t offset, size_t size) { return n >= offset + size; };

  // Check everything before changing anything.
  if (covers(offsetof(AM_SAMPLE2_PROPERTIES, lActual), sizeof(LONG)) && (p.lActual < 0 || p.lActual > m_cbBuffer))
    return VFW_E_BUFFER_OVERFLOW;
  bool typeCovered = covers(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType), sizeof(p.pMediaType));
  bool flagsCovered = covers(offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags), sizeof(DWORD));
  // The type changes only when both the flags and the pointer are covered; a clear type-changed
  // bit removes the type. This runs before any other field is written, so its failure leaves the
  // sample unchanged.
  if (typeCovered && flagsCovered) {
    HRESULT hr = SetMediaType((p.dwSampleFlags & AM_SAMPLE_TYPECHANGED) ? p.pMediaType : nullptr);
    if (FAILED(hr)) return hr;
  }

  if (covers(offsetof(AM_SAMPLE2_PROPERTIES, dwTypeSpecificFlags), sizeof(DWORD)))
    m_dwTypeSpecificFlags = p.dwTypeSpecificFlags;
  if (flagsCovered) {
    // The type-changed bit follows the sample's own type, set above or kept.
    DWORD keep = m_dwFlags & (Sample_MediaTimeValid | Sample_TypeChanged);
    // Keeps only the bits in Sample_ValidFlags; the media-time and type-changed bits are always
    // the sample's own.
    DWORD given = p.dwSampleFlags & Sample_ValidFlags & ~static_cast<DWORD>(Sample_MediaTimeValid | Sample_TypeChanged);
    m_dwFlags = keep | given;
  }
  // Safe to store, because it was range-checked above.
  if (covers(offsetof(AM_SAMPLE2_PROPERTIES, lActual), sizeof(LONG))) m_lActual = p.lActual;
  if (covers(offsetof(AM_SAMPLE2_PROPERTIES, tStart), sizeof(REFERENCE_TIME))) m_Start = p.tStart;
  if (covers(offsetof(AM_SAMPLE2_PROPERTIES, tStop), sizeof(REFERENCE_TIME))) m_End = p.tStop;
  if (covers(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId), sizeof(DWORD))) m_dwStreamId = p.dwStreamId;
  return S_OK;
}

// ---------------------------------------------------------------------------
// CBaseAllocator

CBaseAllocator::CBaseAllocator(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr) : CUnknown(name, outer) {}

CBaseAllocator::~CBaseAllocator() = default;

HRESULT STDMETHODCALLTYPE CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMemAllocator) return GetInterfaceAs<IMemAllocator>(this, ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  CheckPointer(request, E_POINTER);
  CheckPointer(actual, E_POINTER);
  // Alignment must be at least 1, and the counts and sizes must not be negative.
  if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0 || request->cbAlign <= 0)
    return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_csState);
  // Properties cannot change while committed; the caller must Decommit first.
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  const bool changes = request->cBuffers != m_lCount || request->cbBuffer != m_lSize ||
                       request->cbAlign != m_lAlignment || request->cbPrefix != m_lPrefix;
  // Some samples are still out. Asking again for the same properties changes nothing. Different
  // properties retire the outstanding samples so that new buffers can be built.
  if (m_lAllocated != static_cast<LONG>(m_lFree.size())) {
    if (!changes) {
      *actual = *request;
      return S_OK;
    }
    RetireOutstanding();
  }
  *actual = *request;
  m_lCount = request->cBuffers;
  m_lSize = request->cbBuffer;
  m_lAlignment = request->cbAlign;
  m_lPrefix = request->cbPrefix;
  // Makes the next Alloc rebuild the samples instead of reusing them.
  m_bChanged = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  CheckPointer(props, E_POINTER);
  std::lock_guard<std::mutex> lock(m_csState);
  props->cBuffers = m_lCount;
  props->cbBuffer = m_lSize;
  props->cbAlign = m_lAlignment;
  props->cbPrefix = m_lPrefix;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Commit() {
  std::lock_guard<std::mutex> lock(m_csState);
  // Committing twice is harmless; the second call returns S_OK without allocating again.
  if (m_bCommitted) return S_OK;
  m_bDecommitInProgress = FALSE;
  HRESULT hr = Alloc();
  // A failed Alloc leaves the allocator uncommitted.
  if (FAILED(hr)) return hr;
  m_bCommitted = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit() {
  std::lock_guard<std::mutex> lock(m_csState);
  if (!m_bCommitted) return S_OK;
  m_bCommitted = FALSE;
  // While samples are out, Free is left to the ReleaseBuffer that brings the last one home.
  if (static_cast<LONG>(m_lFree.size()) < m_lAllocated) {
    m_bDecommitInProgress = TRUE;
  } else {
    Free();
  }
  // Wakes any GetBuffer waiters; they find the allocator uncommitted and return
  // VFW_E_NOT_COMMITTED.
  m_evFree.notify_all();
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                       DWORD flags) {
  CheckPointer(sample, E_POINTER);
  *sample = nullptr;
  CMediaSample* free = nullptr;
  {
    std::unique_lock<std::mutex> lock(m_csState);
    // Rechecks after every wake, whether from a returned sample, a Decommit or a spurious wakeup.
    for (;;) {
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      if (!m_lFree.empty()) {
        free = m_lFree.front();
        m_lFree.pop_front();
        break;
      }
      // With AM_GBF_NOWAIT, an empty free list gives VFW_E_TIMEOUT instead of blocking.
      if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      m_evFree.wait(lock);
    }
    // The count is set under the lock, so the sample's Release balances this single reference.
    free->m_cRef = 1;
  }
  // Each sample out holds the allocator, so it outlives its samples.
  AddRef();
  // Times are set only when a start is given; a null end leaves the sample without a stop time.
  if (start) free->SetTime(start, end);
  *sample = free;
  return S_OK;
}

// Called with m_csState held. The block moves into a shared_ptr that each retired group holds.
// Samples on the free list are destroyed by the clear, and only those still out are kept. If none
// are out, the block is freed when r goes out of scope.
void CBaseAllocator::RetireOutstanding() {
  Retired r;
  r.memory = TakeMemory();
  for (std::unique_ptr<CMediaSample>& s : m_Samples)
    if (std::find(m_lFree.begin(), m_lFree.end(), s.get()) == m_lFree.end()) r.samples.push_back(std::move(s));
  m_lFree.clear();
  m_Samples.clear();
  m_lAllocated = 0;
  m_bDecommitInProgress = FALSE;
  if (!r.samples.empty()) m_retired.push_back(std::move(r));
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* sample) {
  CheckPointer(sample, E_POINTER);
  std::unique_ptr<CMediaSample> gone;
  Retired done;
  {
    std::lock_guard<std::mutex> lock(m_csState);
    // A retired sample is never put back on the free list; it is destroyed here.
    for (auto r = m_retired.begin(); r != m_retired.end() && !gone; ++r) {
      auto it = std::find_if(r->samples.begin(), r->samples.end(),
                             [sample](const std::unique_ptr<CMediaSample>& s) { return s.get() == sample; });
      if (it == r->samples.end()) continue;
      gone = std::move(*it);
      r->samples.erase(it);
      // When the group's last sample returns, the group is moved out so that its memory is freed
      // outside the lock.
      if (r->samples.empty()) {
        done = std::move(*r);
        m_retired.erase(r);
      }
    }
  }
  if (gone) {
    // (Its memory goes with the last of its kind, after it.)
    gone.reset();
    // The sample is destroyed before the memory its buffer points into.
    done = Retired();
    // Balances the AddRef in GetBuffer.
    Release();
    return S_OK;
  }
  {
    std::lock_guard<std::mutex> lock(m_csState);
    m_lFree.push_back(static_cast<CMediaSample*>(sample));
    // Completes a deferred Decommit once every sample is home again.
    if (m_bDecommitInProgress && static_cast<LONG>(m_lFree.size()) == m_lAllocated) {
      Free();
      m_bDecommitInProgress = FALSE;
    }
    m_evFree.notify_all();
  }
  // Drops the reference GetBuffer took. This may delete the allocator, so no member is used after
  // it.
  Release();
  return S_OK;
}

LONG CBaseAllocator::GetFreeCount() {
  std::lock_guard<std::mutex> lock(m_csState);
  return static_cast<LONG>(m_lFree.size());
}

HRESULT CBaseAllocator::Alloc() {
  // Returns VFW_E_SIZENOTSET until count, size and alignment are all positive. S_FALSE means the
  // existing samples are kept, as after a Decommit and Commit with no SetProperties between them.
  if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
  // Samples of unchanged properties are kept across decommit and commit.
  if (m_lAllocated > 0 && !m_bChanged) return S_FALSE;
  if (m_lAllocated > 0) Free();
  m_bChanged = FALSE;
  return S_OK;
}

// ---------------------------------------------------------------------------
// CMemAllocator

CMemAllocator::CMemAllocator(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr) : CBaseAllocator(name, outer, phr) {}

CMemAllocator::~CMemAllocator() {
  // Free runs under the lock and destroys all samples and the block.
  std::lock_guard<std::mutex> lock(m_csState);
  m_bCommitted = FALSE;
  Free();
}

HRESULT CMemAllocator::Create(IMemAllocator** alloc) {
  CheckPointer(alloc, E_POINTER);
  *alloc = nullptr;
  auto* a = new (std::nothrow) CMemAllocator("memory allocator", nullptr, nullptr);
  if (!a) return E_OUTOFMEMORY;
  // The caller receives the allocator as IMemAllocator through the non-delegating path.
  return a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(alloc));
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  CheckPointer(request, E_POINTER);
  CheckPointer(actual, E_POINTER);
  // Alignment must be a power of two: for example 16 passes, and 24 gives VFW_E_BADALIGN.
  if (request->cbAlign <= 0 || (request->cbAlign & (request->cbAlign - 1)) != 0) return VFW_E_BADALIGN;
  if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) return E_INVALIDARG;
  long long size = static_cast<long long>(request->cbBuffer) + request->cbPrefix;
  long long rem = size % request->cbAlign;
  // Rounds prefix plus buffer up to a multiple of the alignment, and the padding goes to the
  // buffer. For example, cbBuffer 1001, prefix 8 and align 16 give 1009, which rounds to 1024, so
  // cbBuffer becomes 1016.
  if (rem) size += request->cbAlign - rem;
  // The whole block must stay addressable with 32-bit sizes.
  if (size > 0x7FFFFFFF || size * std::max<LONG>(request->cBuffers, 1) > 0x7FFFFFFF) return E_OUTOFMEMORY;
  ALLOCATOR_PROPERTIES adjusted = *request;
  adjusted.cbBuffer = static_cast<LONG>(size - request->cbPrefix);
  return CBaseAllocator::SetProperties(&adjusted, actual);
}

HRESULT CMemAllocator::Alloc() {
  HRESULT hr = CBaseAllocator::Alloc();
  // S_FALSE from the base means the current samples still fit, so nothing is rebuilt.
  if (hr == S_FALSE) return S_OK;
  if (FAILED(hr)) return hr;
  size_t stride = static_cast<size_t>(m_lSize) + static_cast<size_t>(m_lPrefix);
  // The extra alignment bytes leave room to move the first buffer up to an aligned address.
  size_t total = stride * static_cast<size_t>(m_lCount) + static_cast<size_t>(m_lAlignment);
  m_pBuffer.reset(new (std::nothrow) BYTE[total]);
  if (!m_pBuffer) return E_OUTOFMEMORY;
  // The prefix comes before each buffer; the buffer itself is aligned.
  auto base = reinterpret_cast<uintptr_t>(m_pBuffer.get()) + static_cast<uintptr_t>(m_lPrefix);
  uintptr_t align = static_cast<uintptr_t>(m_lAlignment);
  // Rounds up to the next multiple of the alignment. For example, a block at 0x1003 with prefix 8
  // and align 16 gives base 0x100B and first buffer 0x1010. The stride equals the rounded size
  // from SetProperties, so each later buffer stays aligned.
  uintptr_t first = (base + align - 1) / align * align;
  BYTE* p = m_pBuffer.get() + (first - reinterpret_cast<uintptr_t>(m_pBuffer.get()));
  m_Samples.reserve(static_cast<size_t>(m_lCount));
  for (LONG i = 0; i < m_lCount; ++i) {
    auto sample = std::unique_ptr<CMediaSample>(new (std::nothrow) CMediaSample("sample", this, nullptr, p, m_lSize));
    if (!sample) {
      // A failure part way through frees the samples already made along with the block.
      Free();
      return E_OUTOFMEMORY;
    }
    m_lFree.push_back(sample.get());
    m_Samples.push_back(std::move(sample));
    p += stride;
  }
  m_lAllocated = m_lCount;
  return S_OK;
}

std::shared_ptr<void> CMemAllocator::TakeMemory() {
  // Moves the block out of m_pBuffer into a shared_ptr that frees it with array delete, leaving
  // m_pBuffer null.
  return std::shared_ptr<void>(m_pBuffer.release(), [](void* p) { delete[] static_cast<BYTE*>(p); });
}

void CMemAllocator::Free() {
  m_lFree.clear();
  m_Samples.clear();
  m_pBuffer.reset();
  // Resetting the count makes the next Alloc build everything again.
  m_lAllocated = 0;
}

// Makes the allocator's buffers at least size bytes. Returns S_FALSE when they already are.
// Otherwise it decommits, sets the new size and commits again. The rounding in SetProperties can
// make the granted size larger than asked.
HRESULT GrowAllocatorBuffers(IMemAllocator* alloc, LONG size) {
  if (!alloc) return E_POINTER;
  ALLOCATOR_PROPERTIES props{}, actual{};
  HRESULT hr = alloc->GetProperties(&props);
  if (FAILED(hr)) return hr;
  if (props.cbBuffer >= size) return S_FALSE;
  props.cbBuffer = size;
  if (FAILED(hr = alloc->Decommit()) || FAILED(hr = alloc->SetProperties(&props, &actual)) ||
      FAILED(hr = alloc->Commit()))
    return hr;
  return actual.cbBuffer >= size ? S_OK : E_OUTOFMEMORY;
}
