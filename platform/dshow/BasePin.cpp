/*
 * Builds the pin side of connection and streaming. CBasePin agrees a media type and holds the
 * peer. CBaseOutputPin adds an allocator, chosen at connect and committed while active, and
 * delivers samples to the peer's IMemInputPin. CBaseInputPin takes samples and watches them for
 * type changes. Connect goes through AgreeMediaType, then TryMediaTypes, then AttemptConnection,
 * which runs CheckConnect, CheckMediaType, SetMediaType, the peer's ReceiveConnection and
 * CompleteConnect in that order, with BreakConnect undoing each failure. Reference counts on a pin
 * are forwarded to its filter.
 */
#include "platform/dshow/BasePin.h"

#include <cwchar>

#include "platform/com/ComBase.h"
#include "platform/dshow/Allocator.h"
#include "platform/dshow/EnumPins.h"
#include "platform/dshow/Errors.h"

namespace {

// Type refusals that say nothing more specific than "no".
bool IsPlainRefusal(HRESULT hr) {
  // A success code other than S_OK, such as S_FALSE from CheckMediaType, also counts as a plain
  // refusal, so the connect paths report it as VFW_E_TYPE_NOT_ACCEPTED.
  return SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED;
}

}  // namespace

// ---------------------------------------------------------------------------
// CBasePin

CBasePin::CBasePin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name,
                   PIN_DIRECTION dir)
    : CUnknown(objectName, nullptr), m_dir(dir), m_pLock(lock), m_pFilter(filter) {
  // A null name becomes the empty string.
  SetName(name);
}

CBasePin::~CBasePin() {
  if (m_Connected) {
    m_Connected->Release();
    m_Connected = nullptr;
  }
}

void CBasePin::SetName(LPCWSTR name) {
  m_Name = name ? name : L"";
  // m_pName points into m_Name's storage and stays valid only until m_Name is next changed.
  m_pName = m_Name.data();
}

HRESULT STDMETHODCALLTYPE CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IPin) return GetInterfaceAs<IPin>(this, ppv);
  if (riid == IID_IQualityControl) return GetInterfaceAs<IQualityControl>(this, ppv);
  // IUnknown is given out as the IPin pointer, so querying for either returns the same address.
  if (riid == IID_IUnknown) return GetInterfaceAs<IPin>(this, ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A reference on a pin is a reference on its filter, so holding a pin keeps the whole filter
// alive.
ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }

ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

STDMETHODIMP CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) {
  CheckPointer(receivePin, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  // m_bCanReconnectWhenActive lets a connection be made while paused or running.
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  if (pmt) {
    CMediaType mt(*pmt);
    return AgreeMediaType(receivePin, &mt);
  }
  return AgreeMediaType(receivePin, nullptr);
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* pmt) {
  // A fully specified type is tried on its own, with no enumeration. A null or partial type
  // instead filters the enumerated types.
  if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(receivePin, pmt);

  // Our own types first (the connecting side is normally the output pin,
  // whose types say what it really produces), then the receiver's.
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int pass = 0; pass < 2; ++pass) {
    IEnumMediaTypes* types = nullptr;
    HRESULT hr = pass == 0 ? EnumMediaTypes(&types) : receivePin->EnumMediaTypes(&types);
    // A side that cannot enumerate its types is skipped without counting as a failure.
    if (FAILED(hr) || !types) continue;
    hr = TryMediaTypes(receivePin, pmt, types);
    types->Release();
    if (SUCCEEDED(hr)) return S_OK;
    // Plain refusals leave the result at VFW_E_NO_ACCEPTABLE_TYPES. A more specific error is
    // reported instead, and one from the receiver's pass replaces one from our own.
    if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_NO_ACCEPTABLE_TYPES) failure = hr;
  }
  return failure;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types) {
  HRESULT hr = types->Reset();
  if (FAILED(hr)) return hr;
  // failure stays S_OK until the first specific error, which is then kept over any later ones.
  HRESULT failure = S_OK;
  // A bound on the list guards against an enumerator that never ends.
  for (int i = 0; i < 10000; ++i) {
    AM_MEDIA_TYPE* pmt = nullptr;
    ULONG fetched = 0;
    hr = types->Next(1, &pmt, &fetched);
    // Anything other than one type fetched with S_OK ends the list; a type handed back with a
    // failure is still freed.
    if (hr != S_OK || fetched != 1 || !pmt) {
      if (pmt) DeleteMediaType(pmt);
      break;
    }
    CMediaType mt(*pmt);
    DeleteMediaType(pmt);
    // Types that do not match the requested partial type are skipped without an attempt.
    if (!mt.MatchesPartial(partial)) continue;
    hr = AttemptConnection(receivePin, &mt);
    if (SUCCEEDED(hr)) return hr;
    if (SUCCEEDED(failure) && !IsPlainRefusal(hr)) failure = hr;
  }
  // For example, three types refused with E_FAIL, VFW_E_TYPE_NOT_ACCEPTED and E_INVALIDARG leave
  // failure at S_OK, giving VFW_E_NO_ACCEPTABLE_TYPES. If the second had been E_OUTOFMEMORY, that
  // would be returned.
  return SUCCEEDED(failure) ? VFW_E_NO_ACCEPTABLE_TYPES : failure;
}

HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* pmt) {
  HRESULT hr = CheckConnect(receivePin);
  if (FAILED(hr)) {
    // BreakConnect runs even here, so a subclass can drop whatever its CheckConnect took (the
    // output pin's m_pInputPin).
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(pmt);
  // Only S_OK accepts the type; S_FALSE and errors refuse it.
  if (hr == S_OK) {
    // The peer is recorded and referenced before SetMediaType, ReceiveConnection and
    // CompleteConnect run. Every failure path below clears it again.
    m_Connected = receivePin;
    m_Connected->AddRef();
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
      hr = receivePin->ReceiveConnection(this, pmt);
      if (SUCCEEDED(hr)) {
        hr = CompleteConnect(receivePin);
        if (SUCCEEDED(hr)) return hr;
        // The receiver already holds the connection: undo it there too.
        receivePin->Disconnect();
      }
    }
  } else if (IsPlainRefusal(hr)) {
    hr = VFW_E_TYPE_NOT_ACCEPTED;
  }
  // A failed attempt releases the peer and calls BreakConnect, leaving the pin unconnected for the
  // next type TryMediaTypes offers.
  if (m_Connected) {
    m_Connected->Release();
    m_Connected = nullptr;
  }
  BreakConnect();
  return hr;
}

STDMETHODIMP CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) {
  CheckPointer(connector, E_POINTER);
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  // Same order of checks as AttemptConnection, from the receiving side and without calling back
  // into the connector.
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType mt(*pmt);
  hr = CheckMediaType(&mt);
  if (hr != S_OK) {
    BreakConnect();
    return IsPlainRefusal(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  }
  m_Connected = connector;
  m_Connected->AddRef();
  hr = SetMediaType(&mt);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(connector);
    if (SUCCEEDED(hr)) return S_OK;
  }
  m_Connected->Release();
  m_Connected = nullptr;
  BreakConnect();
  return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  // Outside the stopped state the connection stays as it is; DisconnectInternal itself makes no
  // state check.
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal() {
  // S_FALSE when not connected. If BreakConnect fails, the connection is kept.
  if (!m_Connected) return S_FALSE;
  HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  m_Connected->Release();
  m_Connected = nullptr;
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pin) {
  CheckPointer(pin, E_POINTER);
  IPin* peer = m_Connected;
  *pin = peer;
  if (!peer) return VFW_E_NOT_CONNECTED;
  peer->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_pLock);
  if (!IsConnected()) {
    // An unconnected pin hands back an empty type with a sample size of 1 and no format block, so
    // the caller has nothing to free.
    CMediaType empty;
    *pmt = empty;
    pmt->lSampleSize = 1;
    pmt->pbFormat = nullptr;
    pmt->cbFormat = 0;
    pmt->pUnk = nullptr;
    return VFW_E_NOT_CONNECTED;
  }
  // The caller owns the copied format block.
  return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* info) {
  CheckPointer(info, E_POINTER);
  info->pFilter = m_pFilter;
  if (m_pFilter) m_pFilter->AddRef();
  // The name is cut to MAX_PIN_NAME - 1 characters to leave room for the terminator.
  size_t n = m_Name.size() < MAX_PIN_NAME - 1 ? m_Name.size() : MAX_PIN_NAME - 1;
  std::wmemcpy(info->achName, m_Name.c_str(), n);
  info->achName[n] = L'\0';
  info->dir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* dir) {
  CheckPointer(dir, E_POINTER);
  *dir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* id) {
  CheckPointer(id, E_POINTER);
  // The size includes the terminator; the caller frees the string with CoTaskMemFree.
  size_t bytes = (m_Name.size() + 1) * sizeof(WCHAR);
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*id) return E_OUTOFMEMORY;
  std::wmemcpy(*id, m_Name.c_str(), m_Name.size() + 1);
  return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  CMediaType mt(*pmt);
  HRESULT hr = CheckMediaType(&mt);
  // Every result other than S_OK, errors included, is reported as S_FALSE.
  return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  return CEnumMediaTypes::Create(this, ppEnum);
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  // The segment is only stored here, not passed downstream.
  m_tStart = start;
  m_tStop = stop;
  m_dRate = rate;
  return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::SetSink(IQualityControl* sink) {
  CAutoLock lock(m_pLock);
  m_pQSink = sink;
  return S_OK;
}

HRESULT CBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION dir;
  HRESULT hr = pin->QueryDirection(&dir);
  if (FAILED(hr)) return hr;
  // Two pins of the same direction cannot connect.
  if (dir == m_dir) return VFW_E_INVALID_DIRECTION;
  return S_OK;
}

// The type version is left alone: it tracks the list of offered types,
// which taking a connection type does not change.
HRESULT CBasePin::SetMediaType(const CMediaType* pmt) { return m_mt.Set(*pmt); }

HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }
HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::GetMediaType(int position, CMediaType*) {
  // The base pin offers no types: a negative index is invalid and any other index is past the end.
  return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}
HRESULT CBasePin::Active() { return S_OK; }
HRESULT CBasePin::Inactive() {
  // Leaving the active state clears a run-time error, so the next run starts without it.
  m_bRunTimeError = false;
  return S_OK;
}
HRESULT CBasePin::Run(REFERENCE_TIME) { return S_OK; }

// ---------------------------------------------------------------------------
// CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                               LPCWSTR name)
    : CBasePin(objectName, filter, lock, phr, name, PINDIR_OUTPUT) {}

// The allocator is chosen only after the peer has accepted the connection; m_pInputPin was set by
// CheckConnect.
HRESULT CBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(m_pInputPin, &m_pAllocator); }

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  // An interface left from an earlier attempt is released before querying again.
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
  if (FAILED(hr) || !m_pInputPin) {
    m_pInputPin = nullptr;
    // A peer without IMemInputPin cannot take samples from this pin.
    return VFW_E_NO_TRANSPORT;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    // Decommit comes before Release, so threads blocked in GetBuffer wake with
    // VFW_E_NOT_COMMITTED.
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** alloc) { return CMemAllocator::Create(alloc); }

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** alloc) {
  if (!pin || !alloc) return E_POINTER;
  *alloc = nullptr;
  ALLOCATOR_PROPERTIES props{};
  // The result is ignored: fields the input pin leaves unset stay zero, and a zero alignment is
  // raised to 1.
  pin->GetAllocatorRequirements(&props);
  if (props.cbAlign == 0) props.cbAlign = 1;

  // The input pin's allocator is tried first, then our own from InitAllocator. Each gets a fresh
  // copy of the requirements because DecideBufferSize may change the request.
  HRESULT hr = pin->GetAllocator(alloc);
  if (SUCCEEDED(hr) && *alloc) {
    ALLOCATOR_PROPERTIES request = props;
    hr = DecideBufferSize(*alloc, &request);
    if (SUCCEEDED(hr)) {
      hr = pin->NotifyAllocator(*alloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*alloc) {
    (*alloc)->Release();
    *alloc = nullptr;
  }

  hr = InitAllocator(alloc);
  if (SUCCEEDED(hr) && *alloc) {
    ALLOCATOR_PROPERTIES request = props;
    hr = DecideBufferSize(*alloc, &request);
    if (SUCCEEDED(hr)) {
      hr = pin->NotifyAllocator(*alloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*alloc) {
    (*alloc)->Release();
    *alloc = nullptr;
  }
  // When both tries fail without an error code (for example, a null allocator), the result is
  // VFW_E_NO_ALLOCATOR.
  return FAILED(hr) ? hr : VFW_E_NO_ALLOCATOR;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                          DWORD flags) {
  CheckPointer(sample, E_POINTER);
  *sample = nullptr;
  // No allocator exists until a connection has completed.
  if (!m_pAllocator) return E_NOINTERFACE;
  return m_pAllocator->GetBuffer(sample, start, end, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  // These forward calls to the peer without taking m_pLock.
  IPin* peer = m_Connected;
  return peer ? peer->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  IPin* peer = m_Connected;
  return peer ? peer->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  IPin* peer = m_Connected;
  return peer ? peer->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  IPin* peer = m_Connected;
  return peer ? peer->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::Active() {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  // Committing on activation is what lets GetDeliveryBuffer hand out samples.
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  m_bRunTimeError = false;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}

// An output pin takes no end-of-stream or flush calls from its peer.
STDMETHODIMP CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }
STDMETHODIMP CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }
STDMETHODIMP CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

// ---------------------------------------------------------------------------
// CBaseInputPin

CBaseInputPin::CBaseInputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                             LPCWSTR name)
    : CBasePin(objectName, filter, lock, phr, name, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator) {
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  // The type copied from the last sample read through IMediaSample is owned here.
  if (m_pOwnedSampleType) DeleteMediaType(m_pOwnedSampleType);
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMemInputPin) return GetInterfaceAs<IMemInputPin>(this, ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** alloc) {
  CheckPointer(alloc, E_POINTER);
  CAutoLock lock(m_pLock);
  // The default allocator is made on first request and kept until NotifyAllocator replaces it.
  if (!m_pAllocator) {
    HRESULT hr = CMemAllocator::Create(&m_pAllocator);
    if (FAILED(hr)) return hr;
  }
  *alloc = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* alloc, BOOL readOnly) {
  CheckPointer(alloc, E_POINTER);
  CAutoLock lock(m_pLock);
  // AddRef before Release, so handing in the allocator already held cannot drop it to zero.
  alloc->AddRef();
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = alloc;
  m_bReadOnly = readOnly;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  m_bRunTimeError = false;
  // Stopping also ends a flush.
  m_bFlushing = FALSE;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}

HRESULT CBaseInputPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  // While flushing, Receive returns S_FALSE and the sample is not processed.
  if (m_bFlushing) return S_FALSE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* sample) {
  CheckPointer(sample, E_POINTER);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;

  // The previous sample's owned type is freed first, so m_SampleProps describes only the current
  // sample.
  if (m_pOwnedSampleType) {
    DeleteMediaType(m_pOwnedSampleType);
    m_pOwnedSampleType = nullptr;
  }
  m_SampleProps = AM_SAMPLE2_PROPERTIES{};
  IMediaSample2* sample2 = nullptr;
  if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2))) && sample2) {
    // On this path pMediaType points at the sample's own type and is not freed here.
    hr = sample2->GetProperties(sizeof(m_SampleProps), reinterpret_cast<BYTE*>(&m_SampleProps));
    sample2->Release();
    if (FAILED(hr)) return hr;
  } else {
    // Samples without IMediaSample2 have their properties built from the IMediaSample getters.
    m_SampleProps.cbData = sizeof(m_SampleProps);
    m_SampleProps.dwStreamId = AM_STREAM_MEDIA;
    hr = sample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop);
    if (SUCCEEDED(hr)) {
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
      // GetTime answering S_OK gives both times. Any other success gives a valid start only.
      if (hr == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_STOPVALID;
    }
    // A type taken this way is owned and freed on the next Receive or in the destructor.
    if (sample->GetMediaType(&m_pOwnedSampleType) == S_OK && m_pOwnedSampleType) {
      m_SampleProps.pMediaType = m_pOwnedSampleType;
      m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
    }
    if (sample->IsDiscontinuity() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    if (sample->IsPreroll() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (sample->IsSyncPoint() == S_OK) m_SampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    sample->GetPointer(&m_SampleProps.pbBuffer);
    m_SampleProps.lActual = sample->GetActualDataLength();
    m_SampleProps.cbBuffer = sample->GetSize();
  }

  // With no type change the sample is accepted as it is.
  if (!(m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) || !m_SampleProps.pMediaType) return S_OK;

  CMediaType mt(*m_SampleProps.pMediaType);
  hr = CheckMediaType(&mt);
  if (hr == S_OK) return S_OK;
  // A type change we cannot follow ends this stream.
  TypeChangeRefused(mt);
  // From here on CheckStreaming answers VFW_E_RUNTIME_ERROR, so later samples are refused until
  // EndFlush or Inactive clears the flag.
  m_bRunTimeError = true;
  EndOfStream();
  m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
  return VFW_E_INVALIDMEDIATYPE;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  CheckPointer(samples, E_POINTER);
  CheckPointer(processed, E_POINTER);
  HRESULT hr = S_OK;
  *processed = 0;
  while (count-- > 0) {
    // Stops at the first result other than S_OK, S_FALSE included; *processed counts only the
    // samples accepted.
    hr = Receive(samples[*processed]);
    if (hr != S_OK) break;
    ++*processed;
  }
  return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock() { return S_OK; }

STDMETHODIMP CBaseInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = FALSE;
  // Ending a flush also clears a run-time error, so streaming can resume.
  m_bRunTimeError = false;
  return S_OK;
}

HRESULT CBaseInputPin::PassNotify(Quality& q) {
  // A sink set with SetSink takes the message first. Otherwise it goes to the peer's
  // IQualityControl, and VFW_E_NOT_FOUND comes back when there is neither.
  if (m_pQSink) return m_pQSink->Notify(m_pFilter, q);
  IPin* peer = m_Connected;
  if (!peer) return VFW_E_NOT_FOUND;
  IQualityControl* qc = nullptr;
  HRESULT hr = peer->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&qc));
  if (FAILED(hr) || !qc) return VFW_E_NOT_FOUND;
  hr = qc->Notify(m_pFilter, q);
  qc->Release();
  return hr;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }
