/*
 * Connects a pull source to a derived demultiplexer and moves its packets to output pins on a
 * worker thread. A source arrives either through the input pin, which accepts only peers offering
 * IAsyncReader, or through Load, which opens a file reader; both go through OpenReader, where old
 * outputs are retired and CreateOutputs registers new ones. Pause starts the demux thread. Each
 * pass of ThreadProc seeks, waits for the flush to end, sends new segments and calls DemuxLoop.
 * Packets go from DeliverPacket through the shared time line into Queue, which shifts them onto
 * the segment and hands them to pins. ReadyForMoreData and the room wait hold the demux thread
 * back while the output queues are full, and SetPositionsInternal flushes and sends CMD_SEEK.
 */
#include "foundation/BaseSplitter.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "foundation/AsyncFileReader.h"

namespace {

// Handed to CMediaTimeSeeking in the constructor: absolute and two-way seeking, stop position and
// duration are advertised.
constexpr DWORD kSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                               AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetStopPos |
                               AM_SEEKING_CanGetDuration;

// Flow control: a continuous stream below these is running dry.
constexpr size_t kLowPackets = 10;
// Used by ReadyForMoreData and OnPacketTaken for non-sparse pins only; either test alone marks a
// queue low, so 50 packets holding 100000 bytes count as low.
constexpr int64_t kLowBytes = 102400;
// ... and below these it is close enough to empty to favour the demuxer.
constexpr size_t kStarvingPackets = 3;
// Crossing either starving limit drops the delivery threads to THREAD_PRIORITY_BELOW_NORMAL once,
// recorded as m_priority -1.
constexpr int64_t kStarvingBytes = 34133;
// All queues together above these: delivery gets its priority back.
constexpr size_t kRestorePackets = 6666;
// Compared with the sums over the active pins, which are only reached when no pin is low; the
// packet count must exceed its limit, while the bytes need only reach theirs.
constexpr int64_t kRestoreBytes = 3495254;
// All queues together may hold this much.
constexpr size_t kMaxPackets = 10000;
// ReadyForMoreData answers false as soon as either total reaches its limit.
constexpr int64_t kMaxBytes = 5242880;
// A demux thread waiting for room wakes once this share of the limits has
// been taken (or a continuous stream runs low), not for every packet; and
// looks again after this long whatever happened.
constexpr int64_t kRoomWakeShare = 8;
// With the limits above, a waiting thread is woken after 5242880 / 8 = 655360 bytes or 10000 / 8 =
// 1250 packets taken since ArmRoomWait.
constexpr DWORD kRoomWaitMs = 20;

// Relative positions from outside must not overflow.
REFERENCE_TIME AddTimes(REFERENCE_TIME a, REFERENCE_TIME b) {
  // Saturates instead of wrapping, with the side chosen by the sign of b: INT64_MAX - 5 plus 10
  // gives INT64_MAX, and a negative overflow gives INT64_MIN + 1.
  REFERENCE_TIME r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN + 1;
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// CBaseSplitterInputPin

CBaseSplitterInputPin::CBaseSplitterInputPin(LPCTSTR name, CBaseSplitterFilter* filter, CCritSec* lock,
                                             HRESULT* phr)
    : CBasePin(name, filter, lock, phr, L"Input", PINDIR_INPUT), m_pSplitter(filter) {}

// Drops the reference that CompleteConnect's QueryInterface added.
CBaseSplitterInputPin::~CBaseSplitterInputPin() {
  if (m_pAsyncReader) m_pAsyncReader->Release();
}

// Any type is accepted; the real test is CheckConnect's demand for IAsyncReader.
HRESULT CBaseSplitterInputPin::CheckMediaType(const CMediaType*) { return S_OK; }

HRESULT CBaseSplitterInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  // This reference only proves the interface exists and is released on return; CompleteConnect
  // queries again to keep one.
  CComPtr<IAsyncReader> reader;
  if (FAILED(pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) || !reader)
    return E_NOINTERFACE;
  return S_OK;
}

// The base connection runs first; the reader is kept only once it succeeds, and the filter then
// opens the stream through it.
HRESULT CBaseSplitterInputPin::CompleteConnect(IPin* pin) {
  HRESULT hr = CBasePin::CompleteConnect(pin);
  if (FAILED(hr)) return hr;
  // A reconnect releases the previous reader first, so the pin holds at most one reference.
  if (m_pAsyncReader) {
    m_pAsyncReader->Release();
    m_pAsyncReader = nullptr;
  }
  if (FAILED(pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&m_pAsyncReader))) ||
      !m_pAsyncReader) {
    // Kept null on failure so that the destructor and BreakConnect release nothing.
    m_pAsyncReader = nullptr;
    return E_NOINTERFACE;
  }
  // The filter retires old outputs and builds new ones here, so a source the splitter cannot parse
  // fails the connection itself.
  hr = m_pSplitter->CompleteConnect(PINDIR_INPUT, this);
  return FAILED(hr) ? hr : S_OK;
}

// The outputs built for this source are retired before the reader they read through is released.
HRESULT CBaseSplitterInputPin::BreakConnect() {
  HRESULT hr = CBasePin::BreakConnect();
  if (FAILED(hr)) return hr;
  m_pSplitter->DeleteOutputs();
  if (m_pAsyncReader) {
    m_pAsyncReader->Release();
    m_pAsyncReader = nullptr;
  }
  return S_OK;
}

// A pull pin receives no pushed data, so flush calls are refused.
STDMETHODIMP CBaseSplitterInputPin::BeginFlush() { return E_UNEXPECTED; }
STDMETHODIMP CBaseSplitterInputPin::EndFlush() { return E_UNEXPECTED; }

// ---------------------------------------------------------------------------
// CBaseSplitterFilter: construction, pins, connection

CBaseSplitterFilter::CBaseSplitterFilter(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr, const CLSID& clsid)
    : CBaseFilter(name, outer, static_cast<CCritSec*>(this), clsid), CMediaTimeSeeking(kSeekingCaps) {
  // The filter itself is the CCritSec that both the base filter and the input pin lock.
  HRESULT hr = S_OK;
  // While m_pInput is set, NonDelegatingQueryInterface hides IFileSourceFilter; Load is reachable
  // only after m_pInput is reset.
  m_pInput = std::make_unique<CBaseSplitterInputPin>(NAME("CBaseSplitterInputPin"), this, this, &hr);
  if (phr) *phr = hr;
}

// CallWorker blocks until the thread replies to CMD_EXIT, and Close then waits for the thread to
// end and frees its handle.
void CBaseSplitterFilter::StopDemuxThread() {
  CAutoLock lock(this);
  if (ThreadExists()) {
    CallWorker(CMD_EXIT);
    Close();
  }
}

CBaseSplitterFilter::~CBaseSplitterFilter() {
  // The demux thread goes first, so that no packet is queued into pins that are being torn down.
  StopDemuxThread();
  CAutoLock lock(this);
  // Delivery threads end while their pins are still whole.
  for (auto& pin : m_pOutputs)
    if (pin->IsDeliveryThreadRunning()) pin->Inactive();
  // The lists of raw pin pointers are emptied before m_pOutputs and m_pRetiredOutputs destroy the
  // pins they point to.
  m_pActivePins.clear();
  m_pTimedPins.clear();
  m_bDiscontinuitySent.clear();
  m_LastSeekers.clear();
  m_pPinMap.clear();
  m_pRetiredOutputs.clear();
  m_pOutputs.clear();
  m_pInput.reset();
  m_pSyncReader.Release();
  m_pFileReader.Release();
  m_fontinst.Uninstall();
}

HRESULT STDMETHODCALLTYPE CBaseSplitterFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  *ppv = nullptr;
  if (riid == IID_IFileSourceFilter) {
    // A filter with an input pin gets its source by connection, so it does not offer a file-name
    // interface.
    if (m_pInput) return E_NOINTERFACE;
    return GetInterfaceAs<IFileSourceFilter>(this, ppv);
  }
  if (riid == IID_IMediaSeeking) return GetInterfaceAs<IMediaSeeking>(this, ppv);
  if (riid == IID_IAMOpenProgress) return GetInterfaceAs<IAMOpenProgress>(this, ppv);
  if (riid == IID_IAMMediaContent) return GetInterfaceAs<IAMMediaContent>(this, ppv);
  if (riid == IID_IAMExtendedSeeking) return GetInterfaceAs<IAMExtendedSeeking>(this, ppv);
  if (riid == IID_IKeyFrameInfo) return GetInterfaceAs<IKeyFrameInfo>(this, ppv);
  if (riid == IID_IBufferInfo) return GetInterfaceAs<IBufferInfo>(this, ppv);
  if (riid == IID_IRunReport) return GetInterfaceAs<IRunReport>(this, ppv);
  if (riid == IID_IPropertyBag) return GetInterfaceAs<IPropertyBag>(this, ppv);
  if (riid == IID_IPropertyBag2) return GetInterfaceAs<IPropertyBag2>(this, ppv);
  if (riid == IID_IDSMPropertyBag) return GetInterfaceAs<IDSMPropertyBag>(this, ppv);
  if (riid == IID_IDSMResourceBag) return GetInterfaceAs<IDSMResourceBag>(this, ppv);
  if (riid == IID_IDSMChapterBag) return GetInterfaceAs<IDSMChapterBag>(this, ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// The pin table has its own lock: filters downstream walk it while they
// hold their own lock, which a connection from this filter's pins takes
// while holding the filter lock.
int CBaseSplitterFilter::GetPinCount() {
  CAutoLock lock(&m_csPinMap);
  // Example: three outputs give 4; GetPin returns the outputs at indices 0 to 2 and the input at
  // 3.
  return static_cast<int>(m_pOutputs.size()) + (m_pInput ? 1 : 0);
}

CBasePin* CBaseSplitterFilter::GetPin(int n) {
  CAutoLock lock(&m_csPinMap);
  if (n >= 0 && static_cast<size_t>(n) < m_pOutputs.size()) return m_pOutputs[static_cast<size_t>(n)].get();
  // Any index past the input, or any negative index, yields null.
  if (n >= 0 && static_cast<size_t>(n) == m_pOutputs.size()) return m_pInput.get();
  return nullptr;
}

HRESULT CBaseSplitterFilter::AddOutputPin(DWORD track, std::unique_ptr<CBaseSplitterOutputPin> pin) {
  // A track registered twice is remapped to the newer pin; the older one stays in m_pOutputs and
  // so is still counted among the pins.
  if (!pin) return E_INVALIDARG;
  CAutoLock lock(&m_csPinMap);
  m_pPinMap[track] = pin.get();
  m_pOutputs.push_back(std::move(pin));
  // Bumps the pin version so that pin enumerators see the set as changed.
  IncrementPinVersion();
  return S_OK;
}

// The pointer stays valid for the filter's whole life, because removed pins are retired rather
// than destroyed.
CBaseSplitterOutputPin* CBaseSplitterFilter::GetOutputPin(DWORD track) {
  CAutoLock lock(&m_csPinMap);
  auto it = m_pPinMap.find(track);
  return it == m_pPinMap.end() ? nullptr : it->second;
}

HRESULT CBaseSplitterFilter::RenameOutputPin(DWORD oldTrack, DWORD newTrack, const AM_MEDIA_TYPE* pmt) {
  CAutoLock lock(&m_csPinMap);
  auto it = m_pPinMap.find(oldTrack);
  if (it == m_pPinMap.end()) return E_FAIL;
  CBaseSplitterOutputPin* pin = it->second;
  // Only a connected pin is checked; if the peer refuses the type, the map and the pending types
  // stay as they were.
  if (pmt && pin->IsConnected()) {
    CComPtr<IPin> peer = pin->GetConnected();
    // QueryAccept's S_FALSE also counts as refusal.
    if (peer->QueryAccept(pmt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Erasing before inserting lets oldTrack equal newTrack. A pin already mapped to newTrack loses
  // its entry.
  m_pPinMap.erase(it);
  m_pPinMap[newTrack] = pin;
  // Queue puts this type on the next packet of newTrack and then drops it, so it is sent once.
  if (pmt) {
    CAutoLock lockTypes(&m_csmtnew);
    m_mtnew[newTrack] = CMediaType(*pmt);
  }
  return S_OK;
}

HRESULT CBaseSplitterFilter::DeleteOutputs() {
  CAutoLock lock(this);
  // Requiring the stopped state means no demux or delivery thread is touching the pins being
  // retired.
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  // Both ends of each connection are broken, the peer first and then this pin.
  m_rtDuration = 0;

  for (auto& pin : m_pOutputs) {
    CComPtr<IPin> peer = pin->GetConnected();
    if (peer) {
      peer->Disconnect();
      pin->Disconnect();
    }
  }
  {
    CAutoLock lockMap(&m_csPinMap);
    // Moved rather than destroyed: a graph walker may still hold a pointer obtained through
    // GetPin.
    for (auto& pin : m_pOutputs) m_pRetiredOutputs.push_back(std::move(pin));
    m_pOutputs.clear();
    IncrementPinVersion();
    m_pPinMap.clear();
  }
  {
    CAutoLock lockTypes(&m_csmtnew);
    m_mtnew.clear();
  }
  // Everything the last source filled is emptied: bags, fonts, readers, damage log, stream account
  // and failure text, so that the next open starts clean.
  RemoveAllProperties();
  RemoveResourcesByTag(0);
  RemoveAllChapters();
  m_fontinst.Uninstall();
  m_pSyncReader.Release();
  m_pFileReader.Release();
  m_damage.Clear();
  m_account.Restart();
  m_account.ClearPassedOver();
  {
    std::lock_guard<std::mutex> failure(m_damageFailureLock);
    m_damageFailure.clear();
  }
  return S_OK;
}

// Order matters: old outputs must be gone before CreateOutputs registers new tracks, and the
// chapters are sorted only once the splitter has filled them.
HRESULT CBaseSplitterFilter::OpenReader(IAsyncReader* reader) {
  HRESULT hr = DeleteOutputs();
  if (FAILED(hr)) return hr;
  hr = CreateOutputs(reader);
  if (FAILED(hr)) return hr;
  SortChapters();
  m_pSyncReader.Release();
  // ISyncReader is optional; the result is not checked, and ThreadProc uses m_pSyncReader only
  // when it is set.
  reader->QueryInterface(IID_ISyncReader, reinterpret_cast<void**>(&m_pSyncReader));
  return S_OK;
}

HRESULT CBaseSplitterFilter::CompleteConnect(PIN_DIRECTION dir, CBasePin* pin) {
  CheckPointer(pin, E_POINTER);
  if (dir == PINDIR_INPUT) {
    // Guards against a pin of another class passed with PINDIR_INPUT.
    auto* in = dynamic_cast<CBaseSplitterInputPin*>(pin);
    IAsyncReader* reader = in ? in->GetAsyncReader() : nullptr;
    if (!reader) return VFW_E_NOT_CONNECTED;
    return OpenReader(reader);
  }
  // Retired outputs are kept until the filter goes: nothing to free here.
  if (dir == PINDIR_OUTPUT) return S_OK;
  // Any other direction value.
  return E_UNEXPECTED;
}

// ---------------------------------------------------------------------------
// IFileSourceFilter

STDMETHODIMP CBaseSplitterFilter::Load(LPCOLESTR fileName, const AM_MEDIA_TYPE*) {
  // The media type argument is ignored; the splitter finds the format itself.
  CheckPointer(fileName, E_POINTER);
  CAutoLock lock(this);
  HRESULT hr = S_OK;
  // The reader's constructor reports through hr. On failure the filter's file name and reader stay
  // as they were.
  CComPtr<IAsyncReader> reader(static_cast<IAsyncReader*>(new CAsyncFileReader(fileName, &hr)));
  if (FAILED(hr)) return hr;
  hr = OpenReader(reader);
  if (FAILED(hr)) return hr;
  // The name and reader are stored only after OpenReader succeeded; m_pFileReader keeps a
  // reference because no input connection holds the reader.
  m_fn = fileName;
  m_pFileReader = reader;
  return S_OK;
}

STDMETHODIMP CBaseSplitterFilter::GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE*) {
  CheckPointer(fileName, E_POINTER);
  CAutoLock lock(this);
  // The length includes the terminator: a five-character name needs 6 WCHARs, which is 12 bytes.
  // The caller frees the buffer with CoTaskMemFree.
  size_t bytes = (m_fn.size() + 1) * sizeof(WCHAR);
  *fileName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (!*fileName) return E_OUTOFMEMORY;
  std::wmemcpy(*fileName, m_fn.c_str(), m_fn.size() + 1);
  return S_OK;
}

// ---------------------------------------------------------------------------
// State, flushing and the demux thread

void CBaseSplitterFilter::DeliverBeginFlush() {
  // ThreadProc stops rebuilding its pin lists while this flag is set.
  m_fFlushing = true;
  // A new segment must wait for this flush's end, not an older one.
  m_eEndFlush.Reset();
  // Each output passes the flush downstream.
  for (auto& pin : m_pOutputs) pin->DeliverBeginFlush();
}

void CBaseSplitterFilter::DeliverEndFlush() {
  for (auto& pin : m_pOutputs) pin->DeliverEndFlush();
  // The flag is cleared and the event set only after every pin has ended its flush, so the demux
  // thread waiting in ThreadProc goes on no earlier.
  m_fFlushing = false;
  m_eEndFlush.Set();
}

STDMETHODIMP CBaseSplitterFilter::Stop() {
  CAutoLock lock(this);
  // Flushing first unblocks deliveries, so the demux thread can see CMD_EXIT and reply.
  DeliverBeginFlush();
  if (ThreadExists()) {
    CallWorker(CMD_EXIT);
    Close();
  }
  // The delivery threads end while downstream is still flushing: a thread
  // released from a blocked Receive could otherwise deliver its next
  // packet into a Receive that blocks again, and Stop would wait for ever.
  for (auto& pin : m_pOutputs) pin->ReleaseFlushWait();
  // The base Stop deactivates the pins while downstream is still flushing; the flush ends only
  // afterwards.
  HRESULT hr = CBaseFilter::Stop();
  DeliverEndFlush();
  return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP CBaseSplitterFilter::Pause() {
  CAutoLock lock(this);
  // The state is sampled before the base Pause changes it, so the thread is created only on the
  // move from stopped; a pause from running keeps the thread it has.
  const bool wasStopped = IsStopped();
  HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr)) return hr;
  if (wasStopped) Create("splitter");
  return S_OK;
}

// Only the filter state changes; the demux thread is already running since Pause.
STDMETHODIMP CBaseSplitterFilter::Run(REFERENCE_TIME start) {
  CAutoLock lock(this);
  HRESULT hr = CBaseFilter::Run(start);
  return FAILED(hr) ? hr : S_OK;
}

// Applies to every output, connected or not.
void CBaseSplitterFilter::SetDeliveryPriority(int priority) {
  for (auto& pin : m_pOutputs) pin->SetDeliveryPriority(priority);
}

void CBaseSplitterFilter::CheckUnreadableTail() {
  LONGLONG from = 0;
  // Judged by the length the file's own times give, not by one estimated
  // from its size (which counts padding at its end).
  const REFERENCE_TIME reached = m_rtCurrent, duration = EvidencedLength();
  // Damage in the last second, or in a source of unknown length, costs
  // too little to fail for: the log says what was skipped.
  if (!m_damage.UnreadableTail(from) || duration <= 0 || reached >= duration - UNITS) return;
  char text[200];
  // Times are printed in seconds by dividing the 100 ns units by 1e7.
  std::snprintf(text, sizeof text,
                "The source is damaged from byte %lld on: nothing after it could be read (%.1f s of %.1f s)\n",
                static_cast<long long>(from), reached / 1e7, duration / 1e7);
  {
    std::lock_guard<std::mutex> failure(m_damageFailureLock);
    // The first failure text stays; a later call neither replaces it nor notifies again.
    if (!m_damageFailure.empty()) return;
    m_damageFailure = text;
  }
  // The event is raised outside the failure lock.
  NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
}

void CBaseSplitterFilter::EndOnStartupFailure() {
  // A null packet is what ThreadProc also queues at the end of the data, so downstream sees each
  // connected stream end.
  for (auto& pin : m_pOutputs)
    if (pin->IsConnected()) pin->QueuePacket(nullptr);
  NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
}

// Runs on the demux thread that Pause creates, until it receives CMD_EXIT.
DWORD CBaseSplitterFilter::ThreadProc() {
  // A read blocked on a growing stream gives up when a command arrives.
  if (m_pSyncReader) m_pSyncReader->SetBreakEvent(GetRequestHandle());

  // After a failed start the thread stays alive and answers every command, so callers blocked in
  // CallWorker (Stop, seeks) do not hang.
  if (!DemuxInit()) {
    EndOnStartupFailure();
    // Replies to each command until CMD_EXIT ends the thread.
    for (;;) {
      DWORD cmd = GetRequest();
      Reply(S_OK);
      if (cmd == CMD_EXIT) return 0;
    }
  }

  // Leaves the event signalled for the first pass, which no flush preceded, so its wait returns at
  // once.
  m_eEndFlush.Set();
  m_fFlushing = false;

  // Marks the first pass, which starts unasked: no caller is waiting in CallWorker, so no Reply is
  // sent.
  constexpr DWORD kNoCommand = 0xFFFFFFFFu;
  // Each later pass begins with a command: CMD_SEEK, or CMD_EXIT to end.
  for (DWORD cmd = kNoCommand;; cmd = GetRequest()) {
    if (cmd == CMD_EXIT) {
      Reply(S_OK);
      return 0;
    }

    // Flow control may have lowered the delivery priority in the last pass; each pass starts from
    // normal.
    m_priority = 0;
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);

    // The positions SetPositionsInternal stored are taken up for this segment.
    m_rtStart = m_rtNewStart.load();
    m_rtStop = m_rtNewStop.load();
    DemuxSeek(m_rtStart);

    // The seeking caller goes on (and ends its flush) while we wait.
    if (cmd != kNoCommand) Reply(S_OK);
    // The reply has to come first: the seeking caller calls DeliverEndFlush only after CallWorker
    // returns, so waiting before replying would deadlock.
    m_eEndFlush.Wait();

    // Timed pins are the connected ones; active pins must also have an active downstream, and only
    // they get the new segment. A flush that begins meanwhile leaves both lists partial.
    m_pActivePins.clear();
    m_pTimedPins.clear();
    for (auto& pin : m_pOutputs) {
      if (m_fFlushing) break;
      if (pin->IsConnected()) m_pTimedPins.push_back(pin.get());
      if (pin->IsConnected() && pin->IsDownstreamActive()) {
        m_pActivePins.push_back(pin.get());
        pin->DeliverNewSegment(m_rtStart, m_rtStop, m_dRate);
      }
    }

    // Per-run state is reset before the first packet: discontinuity marks, the tracks delivered,
    // the tallies and the time line.
    m_bDiscontinuitySent.clear();
    m_tracksDelivered.clear();
    BeginTallies();
    RestartTimeline(0, m_rtDuration);
    // Each time DemuxLoop returns false it is called again, and the first packet of every track
    // after that is marked discontinuous.
    do {
      m_bDiscontinuitySent.clear();
    } while (!DemuxLoop());
    // At the end of the data what the time line still holds goes out; a
    // stop or a seek drops it.
    if (!CheckRequest(nullptr)) {
      // The time line gives up every packet it still holds, and they are queued like any others.
      Timeline().Flush(m_ready);
      QueueReady();
    }

    // Each active pin gets its end of stream unless a new command has arrived.
    for (CBaseSplitterOutputPin* pin : m_pActivePins) {
      if (CheckRequest(nullptr)) break;
      pin->QueuePacket(nullptr);
    }
    // Damage is judged only when the run reached the end of its data.
    if (!CheckRequest(nullptr)) CheckUnreadableTail();
  }
}

HRESULT CBaseSplitterFilter::DeliverPacket(std::unique_ptr<Packet> p) {
  CheckPointer(p, E_POINTER);
  // Packets for an unknown track, an unconnected pin or a pin outside this run's timed set are
  // freed here and reported with S_FALSE.
  CBaseSplitterOutputPin* pin = GetOutputPin(p->TrackNumber);
  if (!pin || !pin->IsConnected() ||
      std::find(m_pTimedPins.begin(), m_pTimedPins.end(), pin) == m_pTimedPins.end())
    return S_FALSE;

  // What follows a skip continues nothing before it, in any stream; the
  // first packet of each stream starts it.
  if (m_bSkipped.exchange(false)) m_bDiscontinuitySent.clear();
  // Example: track 1 delivers, then a skip occurs. Its next packet gets bDiscontinuity and
  // bLostBefore, while a track 2 delivering for the first time gets only bDiscontinuity.
  const DWORD track = p->TrackNumber;
  if (std::find(m_bDiscontinuitySent.begin(), m_bDiscontinuitySent.end(), track) == m_bDiscontinuitySent.end()) {
    p->bDiscontinuity = TRUE;
    m_bDiscontinuitySent.push_back(track);
    if (std::find(m_tracksDelivered.begin(), m_tracksDelivered.end(), track) == m_tracksDelivered.end())
      m_tracksDelivered.push_back(track);
    else
      p->bLostBefore = true;
  }

  // The shared time line decides what the packet's times mean, and may hold
  // it until the other streams show where they go on.
  Timeline().Add(std::move(p), m_ready);
  return QueueReady();
}

// Every ready packet is tried; the first failure is returned, and the rest still go out.
HRESULT CBaseSplitterFilter::QueueReady() {
  HRESULT hr = S_OK;
  for (auto& p : m_ready) {
    const HRESULT queued = Queue(std::move(p));
    if (FAILED(queued) && SUCCEEDED(hr)) hr = queued;
  }
  // Clears the moved-from entries for reuse.
  m_ready.clear();
  return hr;
}

HRESULT CBaseSplitterFilter::Queue(std::unique_ptr<Packet> p) {
  CBaseSplitterOutputPin* pin = GetOutputPin(p->TrackNumber);
  // Timed but inactive pins end here, after the time line has seen their packets.
  if (!pin || std::find(m_pActivePins.begin(), m_pActivePins.end(), pin) == m_pActivePins.end()) return S_FALSE;

  if (p->rtStart != INVALID_TIME) {
    // m_rtCurrent keeps the source time that GetPositions reports. Only the packet itself is
    // shifted: a segment starting at 30 s turns a packet at 31 s into 1 s.
    m_rtCurrent = p->rtStart;
    // Only set times move with the segment; the unset mark stays unset.
    const REFERENCE_TIME segmentStart = m_rtStart;
    p->rtStart -= segmentStart;
    if (p->rtStop != INVALID_TIME) p->rtStop -= segmentStart;
  }

  {
    // A type left pending by RenameOutputPin rides on this packet only.
    CAutoLock lock(&m_csmtnew);
    auto it = m_mtnew.find(p->TrackNumber);
    if (it != m_mtnew.end()) {
      p->SetMediaType(it->second);
      m_mtnew.erase(it);
    }
  }

  // Where the time line joined a jump of the clock since the stream's
  // last packet, the step to this one is the join's, not data lost (the
  // bytes skipped were the header of a file joined on).
  const REFERENCE_TIME moved = m_pTimeline ? m_pTimeline->Moved() : 0;
  const auto [seen, first] = m_movedAt.try_emplace(p->TrackNumber, moved);
  const bool joined = !first && seen->second != moved;
  seen->second = moved;
  // A picture sent for the decoder alone is no part of what the stream shows.
  if (!p->bPreroll)
    m_account.Add(p->TrackNumber, p->rtStart, p->rtStop, p->GetDataSize() == 0, p->bLostBefore && !joined);
  // The move is kept for GetSourceLength. When the evidence already joins the clock's jumps, the
  // joined part is taken off the move.
  if (m_pTimeline) {
    // A length read from the content itself holds no jump of the clock:
    // only the other moves (a lead left out) shorten it.
    m_rtMoved.store(EvidenceJoinsJumps() ? AddRefTimes(moved, -m_pTimeline->Joined()) : moved,
                    std::memory_order_relaxed);
    m_bLengthDoubted.store(m_pTimeline->LengthDoubted(), std::memory_order_relaxed);
  }
  // Any result other than S_OK, S_FALSE included, takes the pin out of this run.
  HRESULT hr = pin->QueuePacket(std::move(p));
  if (hr == S_OK) return S_OK;
  // One failing stream does not stop the others.
  m_pActivePins.erase(std::remove(m_pActivePins.begin(), m_pActivePins.end(), pin), m_pActivePins.end());
  // Failure is reported only when no active pin is left, which is what ends DemuxLoop's
  // deliveries.
  return m_pActivePins.empty() ? hr : S_OK;
}

CSplitterTimeline& CBaseSplitterFilter::Timeline() {
  // The time line is created on first use rather than in the constructor, since a virtual call
  // there would not reach a derived CreateTimeline.
  if (!m_pTimeline) m_pTimeline = CreateTimeline(&m_damage);
  return *m_pTimeline;
}

std::unique_ptr<CSplitterTimeline> CBaseSplitterFilter::CreateTimeline(CDamageLog* log) {
  return std::make_unique<CSplitterTimeline>(log);
}

void CBaseSplitterFilter::RestartTimeline(REFERENCE_TIME offset, REFERENCE_TIME length) {
  CSplitterTimeline& line = Timeline();
  // m_rtStart is the segment start the time line measures from.
  line.Reset(offset, length, m_rtStart);
  // The move, per-track marks, doubt flag and held packets belong to the previous run and are
  // reset with it.
  m_rtMoved = 0;
  m_movedAt.clear();
  m_bLengthDoubted = false;
  m_ready.clear();
  // The streams read; the others are never waited for. Those not delivered
  // are dropped once timed (Queue).
  for (CBaseSplitterOutputPin* pin : m_pTimedPins) {
    CAutoLock lock(&m_csPinMap);
    for (const auto& [track, mapped] : m_pPinMap)
      if (mapped == pin) line.AddStream(track, pin->CurrentMediaType(), pin->IsSparseStream());
  }
}

void CBaseSplitterFilter::BeginTallies() {
  m_account.Restart();
  CAutoLock lock(&m_csPinMap);
  // Sparse streams are never tallied. Active streams are begun; an unconnected pin that offers a
  // type is named as left out. A connected but inactive pin is neither.
  for (const auto& [track, pin] : m_pPinMap) {
    if (pin->IsSparseStream()) continue;
    const bool active = std::find(m_pActivePins.begin(), m_pActivePins.end(), pin) != m_pActivePins.end();
    if (active) {
      m_account.Begin(track, pin->CurrentMediaType());
      continue;
    }
    // A picture or sound stream the job did not take: named once.
    CMediaType mt;
    if (!pin->IsConnected() && SUCCEEDED(pin->GetMediaType(0, &mt))) LeftOut(mt, track, kNotTaken);
  }
}

void CBaseSplitterFilter::LeftOut(const AM_MEDIA_TYPE& type, DWORD track, const std::string& why) {
  m_account.LeftOut(type, track, why);
}

void CBaseSplitterFilter::PassedOver(RunStream::Kind kind, DWORD track, const std::string& why,
                                     const std::string& codec) {
  m_account.PassedOver(kind, track, why, codec);
}

std::vector<RunStream> CBaseSplitterFilter::GetRunStreams() const { return m_account.Streams(); }

// Example: evidence of 60 s with a move of -2 s gives 58 s; the result never goes below 0. A
// doubted or unknown length gives 0 and S_FALSE.
HRESULT CBaseSplitterFilter::GetSourceLength(REFERENCE_TIME* length) const {
  CheckPointer(length, E_POINTER);
  const REFERENCE_TIME evidenced = m_bLengthDoubted ? 0 : EvidencedLength();
  *length = evidenced > 0 ? std::max<REFERENCE_TIME>(AddRefTimes(evidenced, m_rtMoved.load()), 0) : 0;
  return evidenced > 0 ? S_OK : S_FALSE;
}

// Unlike GetSourceLength, the time line's move is not applied.
HRESULT CBaseSplitterFilter::GetSourceReading(REFERENCE_TIME* length) const {
  CheckPointer(length, E_POINTER);
  *length = m_bLengthDoubted ? 0 : std::max<REFERENCE_TIME>(EvidencedLength(), 0);
  return *length > 0 ? S_OK : S_FALSE;
}

void CBaseSplitterFilter::Skipped(LONGLONG from, LONGLONG to, bool toEnd) {
  // Empty or reversed ranges, and negative starts, are ignored: from -1, or to equal to from, logs
  // nothing.
  if (from < 0 || to <= from) return;
  m_damage.Skipped(from, to, toEnd);
  m_bSkipped = true;
}

void CBaseSplitterFilter::TellDamageOf(CBaseSplitterFile& file) {
  // The sink keeps this filter's pointer, so the file must not report damage once the filter is
  // gone.
  file.SetDamageSink([this](LONGLONG from, LONGLONG to, bool toEnd) { Skipped(from, to, toEnd); });
}

// The counters are zeroed and the flag raised before the demux thread's last look at the queues,
// so a packet taken in between still counts towards the wake-up.
void CBaseSplitterFilter::ArmRoomWait() {
  m_nTakenBytes = 0;
  m_nTakenPackets = 0;
  m_bWaitingForRoom = true;
}

void CBaseSplitterFilter::WaitForRoom() {
  // At most kRoomWaitMs (20 ms); clearing the flag afterwards makes OnPacketTaken stop counting.
  m_eRoom.Wait(kRoomWaitMs);
  m_bWaitingForRoom = false;
}

void CBaseSplitterFilter::OnPacketTaken(int64_t bytes, size_t count, int64_t size, bool sparse) {
  // Nothing is counted unless the demux thread is waiting.
  if (!m_bWaitingForRoom.load()) return;
  const int64_t taken = m_nTakenBytes += bytes;
  const int64_t packets = ++m_nTakenPackets;
  // A non-sparse queue that drops to 9 packets wakes the thread at once, whatever has been taken.
  const bool low = !sparse && (count < kLowPackets || size < kLowBytes);
  if (low || taken >= kMaxBytes / kRoomWakeShare || packets >= static_cast<int64_t>(kMaxPackets) / kRoomWakeShare)
    m_eRoom.Set();
}

bool CBaseSplitterFilter::ReadyForMoreData() {
  size_t count = 0;
  int64_t size = 0;
  // Returns true as soon as any non-sparse active pin runs low; only when none does are the totals
  // summed and tested.
  for (CBaseSplitterOutputPin* pin : m_pActivePins) {
    const size_t c = pin->QueueCount();
    const int64_t s = pin->QueueSize();
    if (!pin->IsSparseStream() && (c < kLowPackets || s < kLowBytes)) {
      // The m_priority test keeps SetDeliveryPriority from being called for every packet while
      // starving.
      if (m_priority != -1 && (c < kStarvingPackets || s < kStarvingBytes)) {
        SetDeliveryPriority(THREAD_PRIORITY_BELOW_NORMAL);
        m_priority = -1;
      }
      return true;
    }
    count += c;
    size += s;
  }
  if (m_priority != 0 && (count > kRestorePackets || size >= kRestoreBytes)) {
    SetDeliveryPriority(THREAD_PRIORITY_NORMAL);
    m_priority = 0;
  }
  // With no active pins both totals are 0, so the answer is true.
  return count < kMaxPackets && size < kMaxBytes;
}

// ---------------------------------------------------------------------------
// Seeking

HRESULT CBaseSplitterFilter::SetPositionsInternal(void* caller, LONGLONG* current, DWORD currentFlags,
                                                  LONGLONG* stop, DWORD stopFlags) {
  CAutoLock lock(this);
  // Neither pointer given, or neither with a positioning mode: nothing to do.
  if (!current && !stop) return S_OK;
  const DWORD currentMode = currentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD stopMode = stopFlags & AM_SEEKING_PositioningBitsMask;
  if (currentMode == AM_SEEKING_NoPositioning && stopMode == AM_SEEKING_NoPositioning) return S_OK;

  // Relative modes start from the current values.
  REFERENCE_TIME rtCurrent = m_rtCurrent, rtStop = m_rtStop;
  if (current) {
    if (currentMode == AM_SEEKING_AbsolutePositioning)
      rtCurrent = *current;
    else if (currentMode != AM_SEEKING_NoPositioning)
      rtCurrent = AddTimes(rtCurrent, *current);
  }
  // An incremental stop counts from the new current position: an absolute current of 10 s and an
  // incremental stop of 5 s give a stop at 15 s.
  if (stop) {
    if (stopMode == AM_SEEKING_AbsolutePositioning)
      rtStop = *stop;
    else if (stopMode == AM_SEEKING_RelativePositioning)
      rtStop = AddTimes(rtStop, *stop);
    else if (stopMode == AM_SEEKING_IncrementalPositioning)
      rtStop = AddTimes(rtCurrent, *stop);
  }

  // An unchanged position starts no seek.
  if (rtCurrent == m_rtCurrent && rtStop == m_rtStop) return S_OK;

  // The pins of one filter all forward the same request: act on it once.
  if (rtCurrent == m_rtLastStart && rtStop == m_rtLastStop &&
      std::find(m_LastSeekers.begin(), m_LastSeekers.end(), caller) == m_LastSeekers.end()) {
    // Another caller forwarding the same positions is recorded and ignored; the same caller
    // repeating them seeks again.
    m_LastSeekers.push_back(caller);
    return S_OK;
  }

  m_rtLastStart = rtCurrent;
  m_rtLastStop = rtStop;
  // A new request resets the set of callers to this one.
  m_LastSeekers.assign(1, caller);

  m_rtCurrent = rtCurrent;
  m_rtNewStart = rtCurrent;
  m_rtNewStop = rtStop;

  // Without a thread the positions are only stored; the next ThreadProc starts from m_rtNewStart.
  if (ThreadExists()) {
    DeliverBeginFlush();
    CallWorker(CMD_SEEK);
    DeliverEndFlush();
  }
  return S_OK;
}

// IsFormatSupported decides; any answer other than S_OK is refused.
STDMETHODIMP CBaseSplitterFilter::SetTimeFormat(const GUID* format) {
  return IsFormatSupported(format) == S_OK ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CBaseSplitterFilter::GetDuration(LONGLONG* duration) {
  CheckPointer(duration, E_POINTER);
  *duration = m_rtDuration;
  return S_OK;
}

STDMETHODIMP CBaseSplitterFilter::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                               DWORD stopFlags) {
  return SetPositionsInternal(this, current, currentFlags, stop, stopFlags);
}

STDMETHODIMP CBaseSplitterFilter::GetPositions(LONGLONG* current, LONGLONG* stop) {
  if (current) *current = m_rtCurrent;
  if (stop) *stop = m_rtStop;
  return S_OK;
}

// Everything from 0 to the duration is available.
STDMETHODIMP CBaseSplitterFilter::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  if (earliest) *earliest = 0;
  return GetDuration(latest);
}

STDMETHODIMP CBaseSplitterFilter::SetRate(double rate) {
  // Written this way, NaN is refused as well as zero and negative rates.
  if (!(rate > 0)) return E_INVALIDARG;
  m_dRate = rate;
  return S_OK;
}

STDMETHODIMP CBaseSplitterFilter::GetRate(double* rate) {
  CheckPointer(rate, E_POINTER);
  *rate = m_dRate;
  return S_OK;
}

// ---------------------------------------------------------------------------
// IAMOpenProgress

STDMETHODIMP CBaseSplitterFilter::QueryProgress(LONGLONG* total, LONGLONG* current) {
  // Progress is a percentage: total is always 100, and m_nOpenProgress starts at 100.
  CheckPointer(total, E_POINTER);
  CheckPointer(current, E_POINTER);
  *total = 100;
  *current = m_nOpenProgress;
  return S_OK;
}

STDMETHODIMP CBaseSplitterFilter::AbortOperation() {
  // Only the flag is set; the splitter must read m_fAbort while opening.
  m_fAbort = true;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Automation and media content

STDMETHODIMP CBaseSplitterFilter::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
STDMETHODIMP CBaseSplitterFilter::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
STDMETHODIMP CBaseSplitterFilter::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
STDMETHODIMP CBaseSplitterFilter::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

// Each field is read from the property bag under a four-letter tag.
STDMETHODIMP CBaseSplitterFilter::get_AuthorName(BSTR* value) { return GetProperty(L"AUTH", value); }
STDMETHODIMP CBaseSplitterFilter::get_Title(BSTR* value) { return GetProperty(L"TITL", value); }
STDMETHODIMP CBaseSplitterFilter::get_Rating(BSTR* value) { return GetProperty(L"RTNG", value); }
STDMETHODIMP CBaseSplitterFilter::get_Description(BSTR* value) { return GetProperty(L"DESC", value); }
STDMETHODIMP CBaseSplitterFilter::get_Copyright(BSTR* value) { return GetProperty(L"CPYR", value); }
STDMETHODIMP CBaseSplitterFilter::get_BaseURL(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CBaseSplitterFilter::get_LogoURL(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CBaseSplitterFilter::get_LogoIconURL(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CBaseSplitterFilter::get_WatermarkURL(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CBaseSplitterFilter::get_MoreInfoURL(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CBaseSplitterFilter::get_MoreInfoBannerImage(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CBaseSplitterFilter::get_MoreInfoBannerURL(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CBaseSplitterFilter::get_MoreInfoText(BSTR*) { return E_NOTIMPL; }

// ---------------------------------------------------------------------------
// IAMExtendedSeeking

STDMETHODIMP CBaseSplitterFilter::get_ExSeekCapabilities(LONG* capabilities) {
  CheckPointer(capabilities, E_POINTER);
  *capabilities = AM_EXSEEK_CANSEEK;
  // Marker seeking is offered only while chapters exist.
  if (GetChapterCount() > 0) *capabilities |= AM_EXSEEK_MARKERSEEK;
  return S_OK;
}

STDMETHODIMP CBaseSplitterFilter::get_MarkerCount(LONG* count) {
  CheckPointer(count, E_POINTER);
  *count = static_cast<LONG>(GetChapterCount());
  return S_OK;
}

STDMETHODIMP CBaseSplitterFilter::get_CurrentMarker(LONG* marker) {
  CheckPointer(marker, E_POINTER);
  REFERENCE_TIME at = m_rtCurrent;
  LONG index = FindChapter(&at, nullptr);
  // A position before every chapter gives no marker. The chapter index counts from 0 and the
  // marker from 1, so index 2 is marker 3.
  if (index < 0) return E_FAIL;
  *marker = index + 1;
  return S_OK;
}

STDMETHODIMP CBaseSplitterFilter::GetMarkerTime(LONG marker, double* time) {
  CheckPointer(time, E_POINTER);
  REFERENCE_TIME start = 0;
  // Marker 0 or less fails. The start is converted to seconds: 150000000 units give 15.0.
  if (marker < 1 || FAILED(GetChapter(static_cast<DWORD>(marker - 1), &start, nullptr))) return E_FAIL;
  *time = static_cast<double>(start) / UNITS;
  return S_OK;
}

// Names use the same 1-based numbering as GetMarkerTime.
STDMETHODIMP CBaseSplitterFilter::GetMarkerName(LONG marker, BSTR* name) {
  CheckPointer(name, E_POINTER);
  if (marker < 1) return E_INVALIDARG;
  return GetChapter(static_cast<DWORD>(marker - 1), nullptr, name);
}

STDMETHODIMP CBaseSplitterFilter::put_PlaybackSpeed(double) { return E_NOTIMPL; }
STDMETHODIMP CBaseSplitterFilter::get_PlaybackSpeed(double*) { return E_NOTIMPL; }

// ---------------------------------------------------------------------------
// IKeyFrameInfo, IBufferInfo

STDMETHODIMP CBaseSplitterFilter::KeyFrameCount(UINT&) { return E_NOTIMPL; }
STDMETHODIMP CBaseSplitterFilter::GetKeyFrames(const GUID*, REFERENCE_TIME*, UINT&) { return E_NOTIMPL; }

// Only outputs are counted, not the input pin.
STDMETHODIMP_(int) CBaseSplitterFilter::GetCount() {
  CAutoLock lock(this);
  return static_cast<int>(m_pOutputs.size());
}

STDMETHODIMP CBaseSplitterFilter::GetStatus(int index, int& samples, int& size) {
  CAutoLock lock(this);
  if (index < 0 || static_cast<size_t>(index) >= m_pOutputs.size()) return E_INVALIDARG;
  CBaseSplitterOutputPin* pin = m_pOutputs[static_cast<size_t>(index)].get();
  // Values are clamped to INT32_MAX so that they fit the interface's int.
  samples = static_cast<int>(std::min<size_t>(pin->QueueCount(), INT32_MAX));
  size = static_cast<int>(std::min<int64_t>(pin->QueueSize(), INT32_MAX));
  // An unconnected pin still reports its queue, with S_FALSE.
  return pin->IsConnected() ? S_OK : S_FALSE;
}

// A lowered priority of -1 comes back as 0xFFFFFFFF after the cast.
STDMETHODIMP_(DWORD) CBaseSplitterFilter::GetPriority() { return static_cast<DWORD>(m_priority.load()); }

// ---------------------------------------------------------------------------
// IRunReport

std::string CBaseSplitterFilter::GetRunNote() const {
  // A run that failed for the damage says so in its failure text.
  return m_damage.Report(GetRunError().empty());
}

// Read under the lock because the demux thread writes the text in CheckUnreadableTail; the caller
// gets a copy.
std::string CBaseSplitterFilter::GetRunError() const {
  std::lock_guard<std::mutex> failure(m_damageFailureLock);
  return m_damageFailure;
}
