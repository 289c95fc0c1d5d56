/*
 * Manages a graph of named filters. It connects their pins, loads a source filter chosen by file
 * signature or extension, and moves every filter through Stop, Pause and Run in downstream-first
 * order. Seeking requests go to the filters at the ends of the streams and their answers are
 * combined. Events are queued for GetEvent and WaitForCompletion, and EC_COMPLETE is held back
 * until every sink has reported its end. stateLock_ serializes graph edits and state changes,
 * listLock_ guards the filter list and the cache, and eventLock_ guards the event queue and the
 * completion counters. Most edits are refused unless the graph is stopped.
 */
#include "platform/dshow/FilterGraph.h"

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <functional>
#include <map>
#include <new>
#include <utility>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/com/Enum.h"
#include "platform/com/Moniker.h"
#include "platform/dshow/Signatures.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Time.h"

namespace {

// The system's null text renderer never ends a stream, so it is no sink for
// the end-of-stream count.
PELLOMAR_DEFINE_GUID(kNullTextRendererClsid, "655D7613-C26C-4A25-BBBD-3C9C516122CC");

using CEnumFilterList = CInterfaceEnum<IEnumFilters, IBaseFilter>;

// Process-wide hook that Notify calls after queueing an event, and only while a notify window is
// set. It is atomic so SetGraphNotifyHook may run while streaming threads are notifying.
std::atomic<GraphNotifyHook> g_notifyHook{nullptr};

// MAX_FILTER_NAME counts the terminating null, so a stored name holds at most one character fewer.
constexpr size_t kMaxNameChars = MAX_FILTER_NAME - 1;

// What PinsOf saw of one pin at enumeration time; peer stays null when the pin was not connected.
struct PinFacts {
  CComPtr<IPin> pin;
  PIN_DIRECTION dir = PINDIR_INPUT;
  CComPtr<IPin> peer;
};

// Walks the pins one at a time; the guard ends the walk after 4096 pins even if the enumerator
// never reports its end. A failing EnumPins yields an empty list.
std::vector<PinFacts> PinsOf(IBaseFilter* filter) {
  std::vector<PinFacts> pins;
  CComPtr<IEnumPins> e;
  if (FAILED(filter->EnumPins(&e)) || !e) return pins;
  for (int guard = 0; guard < 4096; ++guard) {
    IPin* raw = nullptr;
    ULONG got = 0;
    if (e->Next(1, &raw, &got) != S_OK || !raw) break;
    PinFacts f;
    // Next already added a reference, so the CComPtr takes it over instead of adding another.
    f.pin.p = raw;  // adopt the reference Next handed out
    // Skipping here destroys f, which releases the pin, so a pin whose direction cannot be read is
    // dropped without leaking.
    if (FAILED(raw->QueryDirection(&f.dir))) continue;
    // A failing ConnectedTo is treated as unconnected, so peer is cleared rather than left
    // half-set.
    if (FAILED(raw->ConnectedTo(&f.peer))) f.peer = nullptr;
    pins.push_back(std::move(f));
  }
  return pins;
}

// QueryPinInfo adds a reference to pFilter; the CComPtr takes its own, so the one from PIN_INFO is
// released here. A null pin or a failed query gives a null filter.
CComPtr<IBaseFilter> FilterOfPin(IPin* pin) {
  PIN_INFO info{};
  CComPtr<IBaseFilter> filter;
  if (pin && SUCCEEDED(pin->QueryPinInfo(&info))) {
    filter = info.pFilter;
    if (info.pFilter) info.pFilter->Release();
  }
  return filter;
}

// Frees what ConnectionMediaType allocated inside a media type (format block and pUnk) and clears
// the fields, so a second call does nothing.
void FreeTypeFields(AM_MEDIA_TYPE& mt) {
  if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
  if (mt.pUnk) mt.pUnk->Release();
  mt.pbFormat = nullptr;
  mt.pUnk = nullptr;
  mt.cbFormat = 0;
}

// Steady-clock time in 100 ns units, the unit of REFERENCE_TIME: 1 ms is 1,000,000 ns, which gives
// 10,000 ticks. Used when the graph has no clock or its clock fails.
LONGLONG NowTicks() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         100;
}

// The codes that end a run; the first one queued sets finished_, which WaitForCompletion waits on.
bool IsCompletion(LONG code) { return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT; }

}  // namespace

void SetGraphNotifyHook(GraphNotifyHook hook) { g_notifyHook.store(hook); }

// ---------------------------------------------------------------------------
// Object

HRESULT CFilterGraph::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  // Standard class-factory entry: the out pointer is cleared before any other check so failures
  // never leave it dangling.
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  CFilterGraph* graph = new (std::nothrow) CFilterGraph();
  if (!graph) return E_OUTOFMEMORY;
  // The constructor cannot report failure, so a missing event handle is detected here and the
  // half-built graph is released.
  if (!graph->eventHandle_) {
    graph->Release();
    return E_OUTOFMEMORY;
  }
  // The Release after QueryInterface drops the creation reference, leaving the caller's interface
  // as the only one; if QueryInterface failed it deletes the graph.
  HRESULT hr = graph->QueryInterface(riid, ppv);
  graph->Release();
  return hr;
}

// Manual-reset and initially unsignaled: it stays signaled while events are queued, and GetEvent
// resets it when the queue empties.
CFilterGraph::CFilterGraph() { eventHandle_ = CreateEventW(nullptr, TRUE, FALSE, nullptr); }

CFilterGraph::~CFilterGraph() {
  // Filters hold a plain pointer to their graph: stop them and take every
  // one out before the graph goes.
  ChangeState(State_Stopped);
  // Iterates a copy because RemoveFilterLocked erases from filters_; each filter is disconnected
  // and told to leave the graph.
  for (auto& e : Snapshot()) RemoveFilterLocked(e.filter, true);
  std::vector<Entry> cache;
  {
    // The cache is swapped out under the lock and emptied outside it, so the cached filters are
    // released without listLock_ held.
    std::lock_guard lock(listLock_);
    cache.swap(cache_);
  }
  cache.clear();
  // The clock reference is dropped before the event handle is closed.
  clock_ = nullptr;
  if (eventHandle_) CloseHandle(eventHandle_);
  // The streaming threads of the graph allocated from malloc arenas of
  // their own, which keep what was freed in them for the next thread to
  // take; a process that runs job after job would grow by what each job
  // left behind. Give it back now that the graph is gone.
  malloc_trim(0);
}

// Every interface lives on this one object. IDispatch is answered through IMediaControl and
// IPersist through IMediaFilter; a successful query always adds a reference.
HRESULT CFilterGraph::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IFilterGraph || riid == IID_IGraphBuilder || riid == IID_IFilterGraph2) {
    *ppv = static_cast<IFilterGraph2*>(this);
  } else if (riid == IID_IMediaControl || riid == IID_IDispatch) {
    *ppv = static_cast<IMediaControl*>(this);
  } else if (riid == IID_IMediaSeeking) {
    *ppv = static_cast<IMediaSeeking*>(this);
  } else if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx) {
    *ppv = static_cast<IMediaEventEx*>(this);
  } else if (riid == IID_IMediaEventSink) {
    *ppv = static_cast<IMediaEventSink*>(this);
  } else if (riid == IID_IMediaFilter || riid == IID_IPersist) {
    *ppv = static_cast<IMediaFilter*>(this);
  } else if (riid == IID_IGraphConfig) {
    *ppv = static_cast<IGraphConfig*>(this);
  } else if (riid == IID_IRunCause) {
    *ppv = static_cast<IRunCause*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG CFilterGraph::AddRef() { return ++refs_; }

ULONG CFilterGraph::Release() {
  // Returns the count after the decrement, so zero means the graph was deleted.
  ULONG left = --refs_;
  if (left == 0) {
    // Filters stopped during destruction may still take and drop references
    // on the graph; keep the count away from zero so that cannot delete twice.
    refs_ = 1u << 30;
    delete this;
  }
  return left;
}

// ---------------------------------------------------------------------------
// Filter list

std::vector<CFilterGraph::Entry> CFilterGraph::Snapshot() const {
  // Returns a copy so callers can call into filters, which may call back into the graph, without
  // holding listLock_.
  std::lock_guard lock(listLock_);
  return filters_;
}

// Compares raw interface pointers, so it recognises a filter only by the exact IBaseFilter pointer
// it was added with.
bool CFilterGraph::Contains(IBaseFilter* filter) const {
  std::lock_guard lock(listLock_);
  for (const auto& e : filters_)
    if (e.filter.p == filter) return true;
  return false;
}

// False for a null pin, a pin whose info cannot be read, or a pin whose filter is not in this
// graph.
bool CFilterGraph::PinInGraph(IPin* pin) const {
  CComPtr<IBaseFilter> f = FilterOfPin(pin);
  return f && Contains(f);
}

// An empty wanted name becomes "Filter", and renaming it is not reported since no name was asked
// for. A taken name gets " 0001" to " 9999", with the base cut to leave room for those five
// characters: "Video" taken and "Video 0001" free returns "Video 0001" with renamed set. After
// 9999 taken names it returns empty, which AddFilter turns into VFW_E_DUPLICATE_NAME.
std::wstring CFilterGraph::UniqueName(const std::wstring& wanted, bool& renamed) const {
  renamed = false;
  std::wstring base = wanted.empty() ? L"Filter" : wanted.substr(0, kMaxNameChars);
  std::lock_guard lock(listLock_);
  auto used = [&](const std::wstring& n) {
    for (const auto& e : filters_)
      if (e.name == n) return true;
    return false;
  };
  if (!used(base)) return base;
  renamed = !wanted.empty();
  for (int n = 1; n <= 9999; ++n) {
    wchar_t suffix[8];
    swprintf(suffix, 8, L" %04d", n);
    std::wstring candidate = base.substr(0, kMaxNameChars - 5) + suffix;
    if (!used(candidate)) return candidate;
  }
  return std::wstring();
}

// Only while stopped, and a filter already in the graph is refused with E_INVALIDARG. The entry is
// added before JoinFilterGraph and taken out again if the join fails, so the list holds only
// filters that joined.
HRESULT CFilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (!filter) return E_POINTER;
  std::lock_guard state(stateLock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  if (Contains(filter)) return E_INVALIDARG;
  bool renamed = false;
  std::wstring unique;
  try {
    unique = UniqueName(name ? name : L"", renamed);
    if (unique.empty()) return VFW_E_DUPLICATE_NAME;
    std::lock_guard lock(listLock_);
    filters_.push_back({filter, unique});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = filter->JoinFilterGraph(static_cast<IFilterGraph*>(this), unique.c_str());
  if (FAILED(hr)) {
    // keep is declared before the lock, so the last reference it holds is dropped only after
    // listLock_ is released.
    CComPtr<IBaseFilter> keep(filter);
    std::lock_guard lock(listLock_);
    for (auto it = filters_.begin(); it != filters_.end(); ++it)
      if (it->filter.p == filter) {
        filters_.erase(it);
        break;
      }
    return hr;
  }
  // A filter added after a clock was set gets the same sync source as the rest.
  if (clock_) filter->SetSyncSource(clock_);
  // VFW_S_DUPLICATE_NAME is a success code telling the caller the filter was stored under a
  // changed name.
  return renamed ? VFW_S_DUPLICATE_NAME : S_OK;
}

// Callers hold stateLock_ or are the destructor. keep keeps the filter alive once its entry is
// erased. With disconnect set, both ends of each connection are broken, peer first, then the
// filter's own pin.
HRESULT CFilterGraph::RemoveFilterLocked(IBaseFilter* filter, bool disconnect) {
  CComPtr<IBaseFilter> keep;
  {
    std::lock_guard lock(listLock_);
    for (auto it = filters_.begin(); it != filters_.end(); ++it) {
      if (it->filter.p == filter) {
        keep = it->filter;
        filters_.erase(it);
        break;
      }
    }
  }
  // A filter not in the list is left untouched.
  if (!keep) return VFW_E_NOT_FOUND;
  if (disconnect) {
    for (auto& p : PinsOf(keep)) {
      if (!p.peer) continue;
      p.peer->Disconnect();
      p.pin->Disconnect();
    }
  }
  if (clock_) {
    CComPtr<IReferenceClock> own;
    // The clock is recognised by comparing interface pointers; every remaining filter is told it
    // has no sync source.
    if (SUCCEEDED(keep->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&own))) && own == clock_) {
      // The clock leaves with its filter; a new one is chosen at the next start.
      clock_ = nullptr;
      clockChosen_ = false;
      for (auto& e : Snapshot()) e.filter->SetSyncSource(nullptr);
    }
  }
  // The leaving filter drops its clock and its pointer to this graph, last of all.
  keep->SetSyncSource(nullptr);
  keep->JoinFilterGraph(nullptr, nullptr);
  return S_OK;
}

HRESULT CFilterGraph::RemoveFilter(IBaseFilter* filter) {
  if (!filter) return E_POINTER;
  std::lock_guard state(stateLock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  return RemoveFilterLocked(filter, true);
}

// The enumerator holds a copy of the list, so filters added or removed later do not show in it.
HRESULT CFilterGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  try {
    CEnumFilterList::Items items;
    for (auto& e : Snapshot()) items.push_back(e.filter);
    return CEnumFilterList::Create(std::move(items), ppEnum);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Exact, case-sensitive match; the reference is added while listLock_ still guards the entry.
HRESULT CFilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
  if (!name || !filter) return E_POINTER;
  *filter = nullptr;
  std::lock_guard lock(listLock_);
  for (const auto& e : filters_) {
    if (e.name == name) {
      *filter = e.filter;
      (*filter)->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// ---------------------------------------------------------------------------
// Connections

HRESULT CFilterGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt) {
  // Both pins must belong to filters in this graph and the graph must be stopped. The media type,
  // possibly null, is passed to the output pin, which negotiates the rest.
  if (!out || !in) return E_POINTER;
  std::lock_guard state(stateLock_);
  if (!PinInGraph(out) || !PinInGraph(in)) return VFW_E_NOT_IN_GRAPH;
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  return out->Connect(in, pmt);
}

HRESULT CFilterGraph::Reconnect(IPin* pin) { return ReconnectEx(pin, nullptr); }

// Disconnects both sides and connects again with pmt. If that fails and the old type could be
// read, the old connection is made again with it; the result of that retry is ignored and the
// first failure is returned.
HRESULT CFilterGraph::ReconnectEx(IPin* pin, const AM_MEDIA_TYPE* pmt) {
  if (!pin) return E_POINTER;
  // No state lock: filters call this from inside a connection that the
  // graph is making on the same thread, and only the two pins are touched.
  if (!PinInGraph(pin)) return VFW_E_NOT_IN_GRAPH;
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  CComPtr<IPin> peer;
  if (FAILED(pin->ConnectedTo(&peer)) || !peer) return VFW_E_NOT_CONNECTED;
  PIN_DIRECTION dir;
  if (FAILED(pin->QueryDirection(&dir))) return E_FAIL;
  // Connect must be called on the output side, so the two pins are ordered by direction whichever
  // one was passed in.
  CComPtr<IPin> out = dir == PINDIR_OUTPUT ? CComPtr<IPin>(pin) : peer;
  CComPtr<IPin> in = dir == PINDIR_OUTPUT ? peer : CComPtr<IPin>(pin);
  AM_MEDIA_TYPE old{};
  bool haveOld = SUCCEEDED(out->ConnectionMediaType(&old));
  out->Disconnect();
  in->Disconnect();
  HRESULT hr = out->Connect(in, pmt);
  if (FAILED(hr) && haveOld) {
    // Put the old connection back so a failed reconnection loses nothing.
    out->Connect(in, &old);
  }
  // ConnectionMediaType allocated the format block of old; it is freed whether the reconnection
  // worked or not.
  if (haveOld) FreeTypeFields(old);
  return hr;
}

// Breaks only the given pin's side of a connection; its peer stays as it was, and the graph state
// is not checked.
HRESULT CFilterGraph::Disconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  if (!PinInGraph(pin)) return VFW_E_NOT_IN_GRAPH;
  return pin->Disconnect();
}

HRESULT CFilterGraph::Connect(IPin* out, IPin* in) {
  if (!out) return E_POINTER;
  // A null input pin means render the output pin into the filters already in the graph.
  if (!in) return Render(out);
  return ConnectDirect(out, in, nullptr);
}

// Adds no filters: it tries the free input pins of every other filter, in the order they were
// added, and stops at the first direct connection that works. Already connected or non-output pins
// are refused up front.
HRESULT CFilterGraph::Render(IPin* out) {
  if (!out) return E_POINTER;
  std::lock_guard state(stateLock_);
  if (!PinInGraph(out)) return VFW_E_NOT_IN_GRAPH;
  PIN_DIRECTION dir;
  if (FAILED(out->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  CComPtr<IPin> peer;
  if (SUCCEEDED(out->ConnectedTo(&peer)) && peer) return VFW_E_ALREADY_CONNECTED;
  CComPtr<IBaseFilter> own = FilterOfPin(out);
  for (auto& e : Snapshot()) {
    if (e.filter == own) continue;
    for (auto& p : PinsOf(e.filter)) {
      if (p.dir != PINDIR_INPUT || p.peer) continue;
      if (SUCCEEDED(ConnectDirect(out, p.pin, nullptr))) return S_OK;
    }
  }
  return VFW_E_CANNOT_RENDER;
}

HRESULT CFilterGraph::RenderEx(IPin* out, DWORD flags, DWORD* context) {
  // The one accepted flag changes nothing, since Render only ever connects to filters already in
  // the graph.
  if (context || (flags & ~AM_RENDEREX_RENDERTOEXISTINGRENDERERS)) return E_INVALIDARG;
  return Render(out);
}

// Picks the source class from the file's bytes first, then from its extension, and falls back to
// CLSID_AsyncReader. The source must expose IFileSourceFilter, and a failed Load takes it out of
// the graph again.
HRESULT CFilterGraph::AddSourceFilter(LPCWSTR fileName, LPCWSTR filterName, IBaseFilter** filter) {
  if (!fileName || !filter) return E_POINTER;
  *filter = nullptr;
  std::lock_guard state(stateLock_);
  SignatureMatch match;
  bool matched = false;
  const std::string path = WideToUtf8(fileName);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st{};
    // Only regular files are read for signatures. The read callback reports success only when the
    // whole requested length was read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      auto read = [fd](LONGLONG offset, DWORD length, BYTE* buffer) {
        return ::pread(fd, buffer, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
      };
      matched = FindSignatureMatch(st.st_size, read, match);
    }
    ::close(fd);
  }
  if (!matched) {
    std::wstring name(fileName);
    size_t slash = name.find_last_of(L"/\\");
    size_t dot = name.find_last_of(L'.');
    // An extension counts only when the last dot comes after the last separator: "/a.b/file" has
    // none. It is lowercased before lookup, so ".MP4" is looked up as ".mp4".
    if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) {
      std::wstring ext = name.substr(dot);
      for (auto& c : ext) c = static_cast<wchar_t>(std::towlower(c));
      matched = FindExtensionMatch(ext, match);
    }
  }
  // With no match the fields of match are not used, since Load then gets a null type.
  const CLSID source = matched ? match.source : CLSID_AsyncReader;
  CComPtr<IBaseFilter> created;
  if (FAILED(CoCreateInstance(source, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&created))))
    return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  CComPtr<IFileSourceFilter> load;
  if (FAILED(created->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&load))))
    return E_NOINTERFACE;
  HRESULT hr = AddFilter(created, filterName ? filterName : fileName);
  if (FAILED(hr)) return hr;
  // A matched file is offered as a byte stream: fixed-size samples of one byte each, with the
  // matched major and subtype.
  AM_MEDIA_TYPE mt{};
  mt.majortype = match.major;
  mt.subtype = match.subtype;
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = 1;
  HRESULT loaded = load->Load(fileName, matched ? &mt : nullptr);
  if (FAILED(loaded)) {
    RemoveFilterLocked(created, true);
    return loaded;
  }
  *filter = created;
  (*filter)->AddRef();
  // Returns the AddFilter result, so a renamed source gives VFW_S_DUPLICATE_NAME.
  return hr;
}

// The source is named after the file path and each of its unconnected outputs is rendered. Two
// outputs with one rendered gives VFW_S_PARTIAL_RENDER; none rendered removes the source and
// fails.
HRESULT CFilterGraph::RenderFile(LPCWSTR file, LPCWSTR /*playList*/) {
  if (!file) return E_POINTER;
  std::lock_guard state(stateLock_);
  CComPtr<IBaseFilter> source;
  HRESULT hr = AddSourceFilter(file, file, &source);
  if (FAILED(hr)) return hr;
  int outputs = 0, rendered = 0;
  for (auto& p : PinsOf(source)) {
    if (p.dir != PINDIR_OUTPUT || p.peer) continue;
    ++outputs;
    if (SUCCEEDED(Render(p.pin))) ++rendered;
  }
  if (rendered == 0) {
    RemoveFilterLocked(source, true);
    return VFW_E_CANNOT_RENDER;
  }
  return rendered == outputs ? S_OK : VFW_S_PARTIAL_RENDER;
}

// No log is written; the handle is ignored.
HRESULT CFilterGraph::SetLogFile(DWORD_PTR) { return S_OK; }

HRESULT CFilterGraph::Abort() {
  // Read by ShouldOperationContinue and cleared at the next start from the stopped state.
  aborted_ = true;
  return S_OK;
}

HRESULT CFilterGraph::ShouldOperationContinue() { return aborted_ ? S_FALSE : S_OK; }

// Binds the moniker straight to a filter and adds it; nothing is loaded, and a null name becomes
// "Filter" through UniqueName.
HRESULT CFilterGraph::AddSourceFilterForMoniker(IMoniker* moniker, IBindCtx* ctx, LPCWSTR filterName,
                                                IBaseFilter** filter) {
  if (!moniker || !filter) return E_POINTER;
  *filter = nullptr;
  CComPtr<IBaseFilter> created;
  HRESULT hr = moniker->BindToObject(ctx, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&created));
  if (FAILED(hr)) return hr;
  hr = AddFilter(created, filterName);
  if (FAILED(hr)) return hr;
  *filter = created;
  (*filter)->AddRef();
  return hr;
}

// ---------------------------------------------------------------------------
// IDispatch

HRESULT CFilterGraph::GetTypeInfoCount(UINT* count) {
  // No type information is offered, and the other IDispatch methods answer E_NOTIMPL.
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}
HRESULT CFilterGraph::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT CFilterGraph::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT CFilterGraph::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// State

std::vector<CComPtr<IBaseFilter>> CFilterGraph::StateOrder() const {
  // Post-order walk along connected output pins: for source to decoder to renderer the order is
  // renderer, decoder, source, so renderers change state before what feeds them. visited makes
  // each filter appear once even when the connections loop; peers outside the graph are not
  // followed.
  std::vector<Entry> all = Snapshot();
  std::vector<CComPtr<IBaseFilter>> order;
  std::set<IBaseFilter*> visited;
  std::set<IBaseFilter*> members;
  for (auto& e : all) members.insert(e.filter.p);
  // Depth first along the connections of output pins, adding a filter after
  // everything downstream of it.
  std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* f) {
    if (!visited.insert(f).second) return;
    for (auto& p : PinsOf(f)) {
      if (p.dir != PINDIR_OUTPUT || !p.peer) continue;
      CComPtr<IBaseFilter> down = FilterOfPin(p.peer);
      if (down && members.count(down.p)) visit(down.p);
    }
    order.emplace_back(f);
  };
  for (auto& e : all) visit(e.filter.p);
  return order;
}

// Sinks are filters with no output pins and at least one connected input, except the null text
// renderer. They are keyed by filter pointer, matching param2 in Notify. Run from the stopped
// state and on every seek, this resets all completion bookkeeping.
void CFilterGraph::StartCompletionCount() {
  std::set<LONG_PTR> sinks;
  for (auto& e : Snapshot()) {
    CLSID clsid = GUID_NULL;
    e.filter->GetClassID(&clsid);
    // The GetClassID result is not checked; on failure clsid stays GUID_NULL and the filter is not
    // skipped.
    if (clsid == kNullTextRendererClsid) continue;
    bool hasOutput = false, connectedInput = false;
    for (auto& p : PinsOf(e.filter)) {
      if (p.dir == PINDIR_OUTPUT) hasOutput = true;
      if (p.dir == PINDIR_INPUT && p.peer) connectedInput = true;
    }
    if (!hasOutput && connectedInput) sinks.insert(reinterpret_cast<LONG_PTR>(e.filter.p));
  }
  std::lock_guard lock(eventLock_);
  sinks_ = std::move(sinks);
  sinkCount_ = sinks_.size();
  completedSinks_.clear();
  anonymousCompletes_ = 0;
  completeDelivered_ = false;
  finished_ = false;
  finishCode_ = 0;
}

HRESULT CFilterGraph::ChangeState(FILTER_STATE target) {
  // Asking for the current state returns at once without touching any filter. The order is
  // computed once and used for every step.
  std::lock_guard state(stateLock_);
  const FILTER_STATE from = state_;
  if (from == target) return S_OK;
  std::vector<CComPtr<IBaseFilter>> order = StateOrder();
  // Used when Pause or Run fails part way: every filter is stopped, including those not yet
  // changed, and the graph is marked stopped.
  auto stopAll = [&]() {
    for (auto& f : order) f->Stop();
    state_ = State_Stopped;
  };

  if (target == State_Stopped) {
    // A running graph pauses first, then stops: filters see Run -> Pause ->
    // Stop, as they do on the platform. Every filter is stopped even when
    // one fails either step; the first failure is the answer.
    HRESULT result = S_OK;
    if (from == State_Running) {
      for (auto& f : order) {
        HRESULT hr = f->Pause();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      }
    }
    for (auto& f : order) {
      HRESULT hr = f->Stop();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    state_ = State_Stopped;
    return result;
  }

  HRESULT result = S_OK;
  if (from == State_Stopped) {
    // Unless a clock was set explicitly, the first filter in list order that exposes
    // IReferenceClock supplies it, else a system clock. clockChosen_ stays false, so the choice is
    // made again at each start from the stopped state.
    if (!clockChosen_) {
      CComPtr<IReferenceClock> chosen;
      for (auto& e : Snapshot())
        if (SUCCEEDED(e.filter->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&chosen)))) break;
      if (!chosen) CreateSystemClock(&chosen);
      clock_ = chosen;
      for (auto& e : Snapshot()) e.filter->SetSyncSource(clock_);
    }
    StartCompletionCount();
    aborted_ = false;
  }
  // Now comes from the graph clock when it answers, else from the steady clock; both are in 100 ns
  // units.
  REFERENCE_TIME now = NowTicks();
  if (REFERENCE_TIME t = 0; clock_ && SUCCEEDED(clock_->GetTime(&t))) now = t;

  // Going from stopped to running passes through paused. A success code other than S_OK, such as a
  // filter not yet cued, is kept as the result; the last one seen wins.
  if (target == State_Paused || from == State_Stopped) {
    for (auto& f : order) {
      HRESULT hr = f->Pause();
      if (FAILED(hr)) {
        stopAll();
        return hr;
      }
      if (hr != S_OK) result = hr;
    }
    // pausedAt_ is recorded only when pausing a running graph, for the resume arithmetic below.
    if (from == State_Running) pausedAt_ = now;
    state_ = State_Paused;
    if (target == State_Paused) return result;
  }

  // Running: a fresh start begins a little ahead of now; a resume keeps the
  // stream time where the pause left it.
  if (from == State_Stopped) {
    startTime_ = now + 10 * MILLISECONDS;
  } else if (from == State_Paused) {
    // Started at 1,000, paused at 5,000 and resumed at 8,000 gives a start of 4,000, so stream
    // time at the resume (8,000 minus 4,000) equals stream time at the pause (5,000 minus 1,000).
    startTime_ += now - pausedAt_;
  }
  for (auto& f : order) {
    HRESULT hr = f->Run(startTime_);
    if (FAILED(hr)) {
      stopAll();
      return hr;
    }
    if (hr != S_OK) result = hr;
  }
  state_ = State_Running;
  return result;
}

HRESULT CFilterGraph::Run() { return ChangeState(State_Running); }
HRESULT CFilterGraph::Pause() { return ChangeState(State_Paused); }
HRESULT CFilterGraph::Stop() { return ChangeState(State_Stopped); }
HRESULT CFilterGraph::Run(REFERENCE_TIME) { return ChangeState(State_Running); }

// One deadline is shared by all filters, each getting what remains: with 100 ms and a first filter
// taking 70, the second gets 30. VFW_S_STATE_INTERMEDIATE outranks VFW_S_CANT_CUE. The state
// reported is always the graph's own, even on failure.
HRESULT CFilterGraph::GetState(DWORD msTimeout, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  HRESULT result = S_OK;
  const ULONGLONG deadline = GetTickCount64() + (msTimeout == INFINITE ? 0 : msTimeout);
  for (auto& e : Snapshot()) {
    DWORD wait = msTimeout;
    if (msTimeout != INFINITE) {
      ULONGLONG now = GetTickCount64();
      wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    }
    FILTER_STATE fs;
    HRESULT hr = e.filter->GetState(wait, &fs);
    if (FAILED(hr)) {
      *state = state_;
      return hr;
    }
    if (hr == VFW_S_STATE_INTERMEDIATE) result = hr;
    else if (hr == VFW_S_CANT_CUE && result == S_OK) result = hr;
  }
  *state = state_;
  return result;
}

HRESULT CFilterGraph::GetState(LONG msTimeout, OAFilterState* state) {
  if (!state) return E_POINTER;
  FILTER_STATE fs;
  // A negative timeout means wait without limit.
  HRESULT hr = GetState(msTimeout < 0 ? INFINITE : static_cast<DWORD>(msTimeout), &fs);
  *state = fs;
  return hr;
}

// Pauses so the filters cue, waits up to ten seconds for them (the outcome is ignored), then
// stops.
HRESULT CFilterGraph::StopWhenReady() {
  HRESULT hr = Pause();
  if (FAILED(hr)) return hr;
  FILTER_STATE fs;
  GetState(DWORD{10000}, &fs);
  return Stop();
}

HRESULT CFilterGraph::RenderFile(BSTR fileName) { return RenderFile(static_cast<LPCWSTR>(fileName), nullptr); }
HRESULT CFilterGraph::AddSourceFilter(BSTR, IDispatch**) { return E_NOTIMPL; }
HRESULT CFilterGraph::get_FilterCollection(IDispatch**) { return E_NOTIMPL; }
HRESULT CFilterGraph::get_RegFilterCollection(IDispatch**) { return E_NOTIMPL; }

// ---------------------------------------------------------------------------
// Clock

HRESULT CFilterGraph::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_FilterGraph;
  return S_OK;
}

// Only while stopped. A null clock is allowed and means no clock. clockChosen_ keeps a start from
// replacing the choice; every filter is told even after one fails, and the first failure is
// returned.
HRESULT CFilterGraph::SetSyncSource(IReferenceClock* clock) {
  std::lock_guard state(stateLock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  clock_ = clock;
  clockChosen_ = true;
  HRESULT result = S_OK;
  for (auto& e : Snapshot()) {
    HRESULT hr = e.filter->SetSyncSource(clock);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

// S_OK with a null clock when the graph has none.
HRESULT CFilterGraph::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  std::lock_guard state(stateLock_);
  *clock = clock_;
  if (*clock) (*clock)->AddRef();
  return S_OK;
}

// Makes the same pick a start would, but through SetSyncSource, so the choice stays fixed for
// later starts.
HRESULT CFilterGraph::SetDefaultSyncSource() {
  std::lock_guard state(stateLock_);
  CComPtr<IReferenceClock> chosen;
  for (auto& e : Snapshot())
    if (SUCCEEDED(e.filter->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&chosen)))) break;
  if (!chosen) {
    HRESULT hr = CreateSystemClock(&chosen);
    if (FAILED(hr)) return hr;
  }
  return SetSyncSource(chosen);
}

// ---------------------------------------------------------------------------
// Events

void CFilterGraph::QueueEvent(LONG code, LONG_PTR p1, LONG_PTR p2) {
  // Called with eventLock_ held.
  events_.push_back({code, p1, p2});
  // Only the first completion code since the last count reset is recorded as the finish; later
  // ones are still queued.
  if (IsCompletion(code) && !finished_) {
    finished_ = true;
    finishCode_ = code;
  }
  // The handle serves waiters on GetEventHandle, and the condition variable wakes GetEvent and
  // WaitForCompletion.
  SetEvent(eventHandle_);
  eventArrived_.notify_all();
}

HRESULT CFilterGraph::Notify(LONG eventCode, LONG_PTR param1, LONG_PTR param2) {
  bool queued = false;
  {
    std::lock_guard lock(eventLock_);
    // With notification switched off every event is dropped, completions included.
    if (noNotify_) return S_OK;
    // Each sink counts once however often it reports, and every report from an unknown sender
    // counts. Two sinks with A, A, then B: the counts reach 1, 1, then 2, and one EC_COMPLETE with
    // param2 zero is queued. With no sinks the first report is passed on.
    if (eventCode == EC_COMPLETE && defaultCompleteHandling_) {
      // After the combined completion, further EC_COMPLETE reports are dropped until
      // StartCompletionCount resets the count.
      if (completeDelivered_) return S_OK;
      if (sinks_.count(param2))
        completedSinks_.insert(param2);
      else
        ++anonymousCompletes_;
      if (completedSinks_.size() + anonymousCompletes_ < sinkCount_) return S_OK;
      completeDelivered_ = true;
      QueueEvent(EC_COMPLETE, param1, 0);
    } else {
      QueueEvent(eventCode, param1, param2);
    }
    queued = true;
  }
  // The hook is called outside eventLock_ but under notifyLock_, which also guards the window,
  // message and data that SetNotifyWindow sets.
  if (queued) {
    std::lock_guard post(notifyLock_);
    GraphNotifyHook hook = g_notifyHook.load();
    if (notifyWindow_ && hook) hook(notifyWindow_, notifyMessage_, notifyData_);
  }
  return S_OK;
}

// Replaces any earlier cause.
void CFilterGraph::NoteRunCause(std::string text) {
  std::lock_guard lock(eventLock_);
  runCause_ = std::move(text);
}

void CFilterGraph::NoteSetupDamaged(const GUID& subtype, std::string text) {
  std::lock_guard lock(eventLock_);
  // One entry per subtype; the first text recorded for a subtype is kept.
  if (!RefusedAsDamagedLocked(subtype)) damagedSetups_.emplace_back(subtype, std::move(text));
}

std::string CFilterGraph::TakeRunCause() {
  std::lock_guard lock(eventLock_);
  // Hands the cause over and leaves it empty, so a second call returns an empty string.
  return std::exchange(runCause_, std::string());
}

bool CFilterGraph::HasRunCause() const {
  std::lock_guard lock(eventLock_);
  return !runCause_.empty();
}

// Caller holds eventLock_.
bool CFilterGraph::RefusedAsDamagedLocked(const GUID& subtype) const {
  return std::any_of(damagedSetups_.begin(), damagedSetups_.end(),
                     [&subtype](const auto& refused) { return refused.first == subtype; });
}

bool CFilterGraph::RefusedAsDamaged(const GUID& subtype) const {
  std::lock_guard lock(eventLock_);
  return RefusedAsDamagedLocked(subtype);
}

std::string CFilterGraph::SetupDamageText() const {
  std::lock_guard lock(eventLock_);
  // The text of the first damaged setup recorded, or empty when there is none.
  return damagedSetups_.empty() ? std::string() : damagedSetups_.front().second;
}

void CFilterGraph::ForgetRunCauses() {
  std::lock_guard lock(eventLock_);
  runCause_.clear();
  damagedSetups_.clear();
}

// The handle belongs to the graph and is closed in its destructor; it is signaled while events are
// queued.
HRESULT CFilterGraph::GetEventHandle(OAEVENT* event) {
  if (!event) return E_POINTER;
  *event = reinterpret_cast<OAEVENT>(eventHandle_);
  return S_OK;
}

// A negative timeout waits without limit, zero only polls, and a timeout gives E_ABORT with zeroed
// outputs. Events come out in arrival order, and the handle is reset when the last one is taken.
HRESULT CFilterGraph::GetEvent(long* eventCode, LONG_PTR* param1, LONG_PTR* param2, long msTimeout) {
  if (!eventCode || !param1 || !param2) return E_POINTER;
  *eventCode = 0;
  *param1 = *param2 = 0;
  std::unique_lock lock(eventLock_);
  auto ready = [&] { return !events_.empty(); };
  if (msTimeout < 0) {
    eventArrived_.wait(lock, ready);
  } else if (!eventArrived_.wait_for(lock, std::chrono::milliseconds(msTimeout), ready)) {
    return E_ABORT;
  }
  Event e = events_.front();
  events_.pop_front();
  if (events_.empty()) ResetEvent(eventHandle_);
  *eventCode = e.code;
  *param1 = e.param1;
  *param2 = e.param2;
  return S_OK;
}

HRESULT CFilterGraph::WaitForCompletion(long msTimeout, long* eventCode) {
  if (!eventCode) return E_POINTER;
  *eventCode = 0;
  // Only while running. It waits for finished_ rather than for the queue, so no event is taken
  // out.
  if (state_ != State_Running) return VFW_E_WRONG_STATE;
  std::unique_lock lock(eventLock_);
  auto done = [&] { return finished_; };
  if (msTimeout < 0) {
    eventArrived_.wait(lock, done);
  } else if (!eventArrived_.wait_for(lock, std::chrono::milliseconds(msTimeout), done)) {
    return E_ABORT;
  }
  *eventCode = finishCode_;
  return S_OK;
}

HRESULT CFilterGraph::CancelDefaultHandling(long eventCode) {
  // Only EC_COMPLETE has default handling; any other code answers S_FALSE. Once cancelled, every
  // EC_COMPLETE a filter sends is queued as it came.
  if (eventCode != EC_COMPLETE) return S_FALSE;
  std::lock_guard lock(eventLock_);
  defaultCompleteHandling_ = false;
  return S_OK;
}

HRESULT CFilterGraph::RestoreDefaultHandling(long eventCode) {
  if (eventCode != EC_COMPLETE) return S_FALSE;
  std::lock_guard lock(eventLock_);
  defaultCompleteHandling_ = true;
  return S_OK;
}

// No event code used here carries allocated parameters.
HRESULT CFilterGraph::FreeEventParams(long, LONG_PTR, LONG_PTR) { return S_OK; }

HRESULT CFilterGraph::SetNotifyWindow(OAHWND hwnd, long message, LONG_PTR instanceData) {
  std::lock_guard post(notifyLock_);
  // A null window stops the hook from being called.
  notifyWindow_ = reinterpret_cast<HWND>(hwnd);
  notifyMessage_ = static_cast<UINT>(message);
  notifyData_ = instanceData;
  return S_OK;
}

HRESULT CFilterGraph::SetNotifyFlags(long flags) {
  // Only AM_MEDIAEVENT_NONOTIFY is accepted. Setting it throws away the queued events and resets
  // the handle.
  if (flags & ~AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
  std::lock_guard lock(eventLock_);
  noNotify_ = flags != 0;
  if (noNotify_) {
    events_.clear();
    ResetEvent(eventHandle_);
  }
  return S_OK;
}

HRESULT CFilterGraph::GetNotifyFlags(long* flags) {
  if (!flags) return E_POINTER;
  std::lock_guard lock(eventLock_);
  *flags = noNotify_ ? AM_MEDIAEVENT_NONOTIFY : 0;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Seeking

std::vector<CComPtr<IMediaSeeking>> CFilterGraph::SeekingTargets() const {
  std::vector<CComPtr<IMediaSeeking>> targets;
  for (auto& e : Snapshot()) {
    bool connectedOutput = false, hasInput = false, connectedInput = false;
    std::vector<PinFacts> pins = PinsOf(e.filter);
    for (auto& p : pins) {
      if (p.dir == PINDIR_OUTPUT && p.peer) connectedOutput = true;
      if (p.dir == PINDIR_INPUT) {
        hasInput = true;
        if (p.peer) connectedInput = true;
      }
    }
    // Ends of the graph: nothing connected downstream, and fed by something
    // (or a source with no inputs at all). A renderer left unconnected is
    // not an end of any stream.
    if (connectedOutput || (hasInput && !connectedInput)) continue;
    CComPtr<IMediaSeeking> s;
    // A filter's own IMediaSeeking is preferred; otherwise the upstream output pin is asked, and
    // only the first connected input that answers is used.
    if (SUCCEEDED(e.filter->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s))) && s) {
      targets.push_back(s);
      continue;
    }
    // An end filter without seeking of its own is seeked through the output
    // pin that feeds its first connected input.
    for (auto& p : pins) {
      if (p.dir != PINDIR_INPUT || !p.peer) continue;
      if (SUCCEEDED(p.peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s))) && s) {
        targets.push_back(s);
        break;
      }
    }
  }
  return targets;
}

HRESULT CFilterGraph::GetCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  std::lock_guard state(stateLock_);
  auto targets = SeekingTargets();
  if (targets.empty()) return E_NOTIMPL;
  // The capabilities all targets share: 1011 and 0110 give 0010. A target that cannot answer makes
  // the result zero.
  DWORD all = ~DWORD{0};
  for (auto& t : targets) {
    DWORD c = 0;
    if (SUCCEEDED(t->GetCapabilities(&c))) all &= c;
    else all = 0;
  }
  *capabilities = all;
  return S_OK;
}

HRESULT CFilterGraph::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  std::lock_guard state(stateLock_);
  HRESULT result = E_NOTIMPL;
  LONGLONG best = 0;
  for (auto& t : SeekingTargets()) {
    LONGLONG d = 0;
    HRESULT hr = t->GetDuration(&d);
    if (SUCCEEDED(hr)) {
      // The longest duration wins, so streams of 10 s and 12 s give 12 s. A failure is returned
      // only when no target succeeds, and then it is the last one seen.
      if (FAILED(result) || d > best) best = d;
      result = S_OK;
    } else if (FAILED(result)) {
      result = hr;
    }
  }
  if (SUCCEEDED(result)) *duration = best;
  return result;
}

HRESULT CFilterGraph::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  std::lock_guard state(stateLock_);
  HRESULT result = E_NOTIMPL;
  LONGLONG best = 0;
  for (auto& t : SeekingTargets()) {
    LONGLONG s = 0;
    HRESULT hr = t->GetStopPosition(&s);
    if (SUCCEEDED(hr)) {
      // Same rule as GetDuration: the latest stop position of any target.
      if (FAILED(result) || s > best) best = s;
      result = S_OK;
    } else if (FAILED(result)) {
      result = hr;
    }
  }
  if (SUCCEEDED(result)) *stop = best;
  return result;
}

HRESULT CFilterGraph::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  std::lock_guard state(stateLock_);
  HRESULT result = E_NOTIMPL;
  LONGLONG least = 0;
  for (auto& t : SeekingTargets()) {
    LONGLONG c = 0;
    HRESULT hr = t->GetCurrentPosition(&c);
    if (SUCCEEDED(hr)) {
      // The least position wins, so the slowest stream sets the graph position.
      if (FAILED(result) || c < least) least = c;
      result = S_OK;
    } else if (FAILED(result)) {
      result = hr;
    }
  }
  if (SUCCEEDED(result)) *current = least;
  return result;
}

HRESULT CFilterGraph::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  std::lock_guard state(stateLock_);
  auto targets = SeekingTargets();
  if (targets.empty()) return E_NOTIMPL;
  const bool wasRunning = state_ == State_Running;
  // A running graph is paused for the seek and run again after it, which moves the start time by
  // the length of the pause.
  if (wasRunning) {
    HRESULT hr = ChangeState(State_Paused);
    if (FAILED(hr)) return hr;
  }
  // A new segment: the sinks will report their ends again.
  if (state_ != State_Stopped) StartCompletionCount();
  HRESULT result = S_OK;
  for (auto& t : targets) {
    // Every target gets the same request even after one fails; the first failure is returned.
    HRESULT hr = t->SetPositions(current, currentFlags, stop, stopFlags);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  if (wasRunning) {
    HRESULT hr = ChangeState(State_Running);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT CFilterGraph::GetPositions(LONGLONG* current, LONGLONG* stop) {
  std::lock_guard state(stateLock_);
  HRESULT result = E_NOTIMPL;
  for (auto& t : SeekingTargets()) {
    // The first target that succeeds answers; with none, the last failure or E_NOTIMPL.
    result = t->GetPositions(current, stop);
    if (SUCCEEDED(result)) break;
  }
  return result;
}

HRESULT CFilterGraph::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  std::lock_guard state(stateLock_);
  HRESULT result = E_NOTIMPL;
  for (auto& t : SeekingTargets()) {
    result = t->GetAvailable(earliest, latest);
    if (SUCCEEDED(result)) break;
  }
  return result;
}

HRESULT CFilterGraph::SetRate(double rate) {
  // A rate of zero is refused before any target is asked.
  if (rate == 0.0) return E_INVALIDARG;
  std::lock_guard state(stateLock_);
  auto targets = SeekingTargets();
  if (targets.empty()) return E_NOTIMPL;
  HRESULT result = S_OK;
  for (auto& t : targets) {
    HRESULT hr = t->SetRate(rate);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT CFilterGraph::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  std::lock_guard state(stateLock_);
  HRESULT result = E_NOTIMPL;
  for (auto& t : SeekingTargets()) {
    // The first target that answers sets the rate reported.
    result = t->GetRate(rate);
    if (SUCCEEDED(result)) break;
  }
  return result;
}

HRESULT CFilterGraph::GetPreroll(LONGLONG* preroll) {
  if (!preroll) return E_POINTER;
  std::lock_guard state(stateLock_);
  HRESULT result = E_NOTIMPL;
  for (auto& t : SeekingTargets()) {
    result = t->GetPreroll(preroll);
    if (SUCCEEDED(result)) break;
  }
  return result;
}

// ---------------------------------------------------------------------------
// IGraphConfig

HRESULT CFilterGraph::Reconnect(IPin*, IPin*, const AM_MEDIA_TYPE*, IBaseFilter*, HANDLE, DWORD) {
  // Reconfiguration while running is not offered; these IGraphConfig calls answer E_NOTIMPL.
  return E_NOTIMPL;
}

HRESULT CFilterGraph::Reconfigure(IGraphConfigCallback*, PVOID, DWORD, HANDLE) { return E_NOTIMPL; }

// Already cached gives S_FALSE. The graph name is read before removal so the filter can return
// under it. A filter in the graph can be cached only while stopped; one that was never in the
// graph is cached with an empty name.
HRESULT CFilterGraph::AddFilterToCache(IBaseFilter* filter) {
  if (!filter) return E_POINTER;
  std::lock_guard state(stateLock_);
  {
    std::lock_guard lock(listLock_);
    for (auto& e : cache_)
      if (e.filter.p == filter) return S_FALSE;
  }
  std::wstring name;
  {
    std::lock_guard lock(listLock_);
    for (auto& e : filters_)
      if (e.filter.p == filter) name = e.name;
  }
  // Holds the filter across RemoveFilterLocked, which drops the list's reference to it.
  CComPtr<IBaseFilter> keep(filter);
  if (Contains(filter)) {
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    HRESULT hr = RemoveFilterLocked(filter, true);
    if (FAILED(hr)) return hr;
  }
  try {
    std::lock_guard lock(listLock_);
    cache_.push_back({keep, name});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CFilterGraph::EnumCacheFilter(IEnumFilters** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  try {
    CEnumFilterList::Items items;
    {
      std::lock_guard lock(listLock_);
      for (auto& e : cache_) items.push_back(e.filter);
    }
    // The enumerator holds a copy of the cache taken under the lock.
    return CEnumFilterList::Create(std::move(items), ppEnum);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Not cached gives S_FALSE. The filter rejoins the graph under its saved name (empty becomes
// "Filter"); if that fails it goes back to the end of the cache. A rename is reported as plain
// S_OK.
HRESULT CFilterGraph::RemoveFilterFromCache(IBaseFilter* filter) {
  if (!filter) return E_POINTER;
  std::lock_guard state(stateLock_);
  Entry taken;
  {
    std::lock_guard lock(listLock_);
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (it->filter.p == filter) {
        taken = *it;
        cache_.erase(it);
        break;
      }
    }
  }
  if (!taken.filter) return S_FALSE;
  // A filter taken out of the cache goes back into the graph, ready to be
  // connected.
  HRESULT hr = AddFilter(taken.filter, taken.name.c_str());
  if (FAILED(hr)) {
    std::lock_guard lock(listLock_);
    cache_.push_back(taken);
  }
  return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT CFilterGraph::GetStartTime(REFERENCE_TIME* start) {
  if (!start) return E_POINTER;
  std::lock_guard state(stateLock_);
  // Only while running, in clock units.
  if (state_ != State_Running) return VFW_E_WRONG_STATE;
  *start = startTime_;
  return S_OK;
}

// These IGraphConfig calls answer E_NOTIMPL.
HRESULT CFilterGraph::PushThroughData(IPin*, IPinConnection*, HANDLE) { return E_NOTIMPL; }
HRESULT CFilterGraph::SetFilterFlags(IBaseFilter*, DWORD) { return E_NOTIMPL; }
HRESULT CFilterGraph::GetFilterFlags(IBaseFilter*, DWORD*) { return E_NOTIMPL; }

HRESULT CFilterGraph::RemoveFilterEx(IBaseFilter* filter, DWORD flags) {
  if (!filter) return E_POINTER;
  std::lock_guard state(stateLock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  // REMFILTERF_LEAVECONNECTED takes the filter out but leaves its pins connected.
  return RemoveFilterLocked(filter, (flags & REMFILTERF_LEAVECONNECTED) == 0);
}
