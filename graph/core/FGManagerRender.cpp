// Connecting and rendering: how an output pin finds its downstream filter.

#include <algorithm>

#include "foundation/FilterHelpers.h"
#include "graph/core/FGManager.h"

namespace {

PELLOMAR_DEFINE_GUID(CLSID_PreferredVideoDecoder, "04FE9017-F873-410E-871E-AB91661A4EF7");
PELLOMAR_DEFINE_GUID(CLSID_ExcludedAfterPreferredDecoder, "E30629D2-27E5-11CE-875D-00608CB78066");

constexpr DWORD kRegistryQueryMerit = 0x200001;
// Upstream walks stop here even in a graph that someone made circular.
constexpr int kMaxChain = 1024;

bool IsTildePin(IPin* pin) { return GetPinName(pin).starts_with(L"~"); }

std::vector<CComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<CComPtr<IPin>> pins;
  CComPtr<IEnumPins> e;
  if (filter && SUCCEEDED(filter->EnumPins(&e)) && e)
    for (CComPtr<IPin> pin; e->Next(1, &pin, nullptr) == S_OK; pin.Release()) pins.push_back(pin);
  return pins;
}

std::vector<CMediaType> TypesOf(IPin* pin) {
  std::vector<CMediaType> types;
  CComPtr<IEnumMediaTypes> e;
  if (!pin || FAILED(pin->EnumMediaTypes(&e)) || !e) return types;
  AM_MEDIA_TYPE* pmt = nullptr;
  for (int n = 0; n < 4096 && e->Next(1, &pmt, nullptr) == S_OK && pmt; ++n) {
    types.emplace_back(*pmt);
    DeleteMediaType(pmt);
    pmt = nullptr;
  }
  return types;
}

std::vector<CComPtr<IBaseFilter>> FiltersOf(IEnumFilters* e) {
  std::vector<CComPtr<IBaseFilter>> filters;
  if (e)
    for (CComPtr<IBaseFilter> f; e->Next(1, &f, nullptr) == S_OK; f.Release()) filters.push_back(f);
  return filters;
}

}  // namespace

// ---------------------------------------------------------------------------
// Direct connections

HRESULT CFGManager::ConnectDirectWorker(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt, bool tryOutputTypes,
                                        bool preferRGB24) {
  // Without the inner graph object nothing can be connected, so this is checked before the pins
  // are looked at.
  if (!m_pUnkInner) return E_UNEXPECTED;
  if (!out || !in) return E_POINTER;
  IBaseFilter* downstream = GetFilterFromPin(in);
  const CLSID downstreamClsid = GetFilterClsid(downstream);
  IBaseFilter* f = GetFilterFromPin(out);
  // Walks upstream from the output's filter for at most kMaxChain steps. Meeting the input's own
  // filter means the link would close a loop. Meeting a filter of the input filter's class means
  // two of that class would be chained, such as a decoder feeding another instance of itself.
  for (int steps = 0; f && steps < kMaxChain; ++steps, f = GetUpstreamFilter(f)) {
    if (f == downstream) return VFW_E_CIRCULAR_GRAPH;
    // Filters that cannot tell their class are not taken for the same class.
    if (downstreamClsid != GUID_NULL && GetFilterClsid(f) == downstreamClsid) return VFW_E_CANNOT_CONNECT;
  }

  CComQIPtr<IFilterGraph2> inner(m_pUnkInner);
  if (!inner) return E_UNEXPECTED;
  // When the caller gives a media type, or does not ask for type probing, the inner graph's own
  // ConnectDirect chooses the type.
  if (pmt || !tryOutputTypes) return inner->ConnectDirect(out, in, pmt);

  // Otherwise each offered type is tried explicitly. Take preferRGB24 with types [RGB24 in another
  // format, YUY2/VideoInfo, RGB24/VideoInfo]. The third is tried first, then the first. The
  // VideoInfo pass then tries the second and third, and the last pass tries the first again.
  std::vector<CMediaType> types = TypesOf(out);
  if (preferRGB24) {
    const CMediaType* other = nullptr;
    for (const CMediaType& mt : types) {
      if (mt.subtype != MEDIASUBTYPE_RGB24) continue;
      if (mt.formattype == FORMAT_VideoInfo) {
        if (SUCCEEDED(inner->ConnectDirect(out, in, &mt))) return S_OK;
      } else {
        // Only the last RGB24 type without a VideoInfo format is kept, for the single retry below.
        other = &mt;
      }
    }
    if (other && SUCCEEDED(inner->ConnectDirect(out, in, other))) return S_OK;
  }
  // VideoInfo-format types are tried before all other formats, each group in the pin's own order.
  for (const CMediaType& mt : types)
    if (mt.formattype == FORMAT_VideoInfo && SUCCEEDED(inner->ConnectDirect(out, in, &mt))) return S_OK;
  for (const CMediaType& mt : types)
    if (mt.formattype != FORMAT_VideoInfo && SUCCEEDED(inner->ConnectDirect(out, in, &mt))) return S_OK;
  return VFW_E_CANNOT_CONNECT;
}

// A plain direct link with no type probing and no RGB24 preference.
HRESULT CFGManager::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt) {
  CAutoLock lock(&m_lock);
  return NoThrow([&] { return ConnectDirectWorker(out, in, pmt, false, false); });
}

HRESULT CFGManager::ConnectPinToFilterDirectEx(IPin* out, IBaseFilter* filter, const AM_MEDIA_TYPE* pmt,
                                               bool tryOutputTypes, bool preferRGB24) {
  CAutoLock lock(&m_lock);
  if (!out || !filter) return E_POINTER;
  if (IsPinDirection(out, PINDIR_OUTPUT) != S_OK) return VFW_E_INVALID_DIRECTION;
  return NoThrow([&]() -> HRESULT {
    // Each free, non-tilde input pin of the filter is tried in pin order, and the first one that
    // accepts ends the search. A filter with no such pin gives VFW_E_CANNOT_CONNECT.
    for (auto& pin : PinsOf(filter)) {
      if (IsTildePin(pin) || IsPinDirection(pin, PINDIR_INPUT) != S_OK || IsPinConnected(pin) == S_OK) continue;
      HRESULT hr = ConnectDirectWorker(out, pin, pmt, tryOutputTypes, preferRGB24);
      if (SUCCEEDED(hr)) return hr;
    }
    return VFW_E_CANNOT_CONNECT;
  });
}

HRESULT CFGManager::ConnectPinToFilterDirect(IPin* out, IBaseFilter* filter, const AM_MEDIA_TYPE* pmt) {
  return ConnectPinToFilterDirectEx(out, filter, pmt, false, false);
}

// Like ConnectPinToFilterDirectEx, but it goes through Connect, so new filters may be put between
// out and the chosen input pin.
HRESULT CFGManager::ConnectPinToFilter(IPin* out, IBaseFilter* filter) {
  CAutoLock lock(&m_lock);
  if (!out || !filter) return E_POINTER;
  if (IsPinDirection(out, PINDIR_OUTPUT) != S_OK) return VFW_E_INVALID_DIRECTION;
  return NoThrow([&]() -> HRESULT {
    for (auto& pin : PinsOf(filter)) {
      if (IsTildePin(pin) || IsPinDirection(pin, PINDIR_INPUT) != S_OK || IsPinConnected(pin) == S_OK) continue;
      HRESULT hr = Connect(out, pin);
      if (SUCCEEDED(hr)) return hr;
    }
    return VFW_E_CANNOT_CONNECT;
  });
}

// ---------------------------------------------------------------------------
// Intelligent connection

HRESULT CFGManager::Connect(IPin* out, IPin* in) {
  CAutoLock lock(&m_lock);
  return NoThrow([&] { return ConnectImpl(out, in); });
}

// Tries to route out through a filter already present. It links out to one of the filter's inputs,
// then continues from the filter's outputs toward in, or renders them when in is null. deadEnd is
// cleared as soon as a filter that is not a sink has taken the pin, even if the onward step then
// fails.
HRESULT CFGManager::TryExistingFilter(IPin* out, IBaseFilter* filter, IPin* in, bool& deadEnd) {
  HRESULT hr = ConnectPinToFilterDirect(out, filter, nullptr);
  if (SUCCEEDED(hr)) {
    if (!IsSinkFilter(filter)) deadEnd = false;
    hr = ConnectFilter(filter, in);
    if (SUCCEEDED(hr)) return hr;
  }
  // Both ends, or the filter's input would still believe it is connected.
  CComPtr<IPin> peer;
  if (SUCCEEDED(out->ConnectedTo(&peer)) && peer) {
    Disconnect(out);
    Disconnect(peer);
  }
  return FAILED(hr) ? hr : E_FAIL;
}

// The routes are tried in a fixed order, and the first success returns. They are: the pin's own
// IStreamBuilder (when rendering only), a direct link to in, filters in the inner graph's cache,
// filters already in the graph, and then newly created candidates.
HRESULT CFGManager::ConnectImpl(IPin* out, IPin* in) {
  if (!out) return E_POINTER;
  if (IsPinDirection(out, PINDIR_OUTPUT) != S_OK || (in && IsPinDirection(in, PINDIR_INPUT) != S_OK))
    return VFW_E_INVALID_DIRECTION;
  if (IsPinConnected(out) == S_OK || (in && IsPinConnected(in) == S_OK)) return VFW_E_ALREADY_CONNECTED;

  // Stays true only if no attempt got a non-sink filter to accept out; it decides whether the pin
  // is recorded as a dead end.
  bool deadEnd = true;
  HRESULT hr;

  if (!in) {
    if (CComQIPtr<IStreamBuilder> builder = out) {
      hr = builder->Render(out, static_cast<IGraphBuilder*>(this));
      if (SUCCEEDED(hr)) return hr;
      // A failed builder takes back whatever it built before the other routes are tried.
      builder->Backout(out, static_cast<IGraphBuilder*>(this));
    }
  } else {
    hr = ConnectDirect(out, in, nullptr);
    if (SUCCEEDED(hr)) return hr;
  }

  IBaseFilter* inFilter = in ? GetFilterFromPin(in) : nullptr;
  IBaseFilter* outFilter = GetFilterFromPin(out);

  // Each cached filter leaves the cache while it is tried and is put back only when it leads
  // nowhere. A filter that succeeds stays out of the cache.
  if (CComQIPtr<IGraphConfig> config = m_pUnkInner) {
    CComPtr<IEnumFilters> e;
    if (SUCCEEDED(config->EnumCacheFilter(&e)) && e) {
      for (auto& cached : FiltersOf(e)) {
        // The target's own filter is never used as a go-between.
        if (cached == inFilter) continue;
        if (FAILED(config->RemoveFilterFromCache(cached))) continue;
        hr = TryExistingFilter(out, cached, in, deadEnd);
        if (SUCCEEDED(hr)) return hr;
        config->AddFilterToCache(cached);
      }
    }
  }

  {
    CComPtr<IEnumFilters> e;
    std::vector<CComPtr<IBaseFilter>> filters;
    if (SUCCEEDED(EnumFilters(&e)) && e) filters = FiltersOf(e);
    // When the output's filter has class CLSID_PreferredVideoDecoder, existing filters of class
    // CLSID_ExcludedAfterPreferredDecoder are not tried downstream of it.
    const bool skipExcluded = GetFilterClsid(outFilter) == CLSID_PreferredVideoDecoder;
    for (auto& f : filters) {
      // Neither end's own filter is tried as an intermediate.
      if (f == inFilter || f == outFilter) continue;
      if (skipExcluded && GetFilterClsid(f) == CLSID_ExcludedAfterPreferredDecoder) continue;
      hr = TryExistingFilter(out, f, in, deadEnd);
      if (SUCCEEDED(hr)) return hr;
    }
  }

  std::vector<GUID> types;
  CollectPinMediaTypes(out, types);
  CFGFilterList candidates;
  for (const auto* records : {&m_transform, &m_override}) {
    for (const auto& rec : *records) {
      // Records below kMeritLow are listed without any type check. The rest are listed only when
      // they accept one of the output's types, flagged by the stricter exact check.
      if (rec->GetMerit() < kMeritLow)
        candidates.Insert(rec.get(), 0, false, false);
      else if (rec->CheckTypes(types, false))
        candidates.Insert(rec.get(), 0, rec->CheckTypes(types, true), false);
    }
  }
  // types holds major and subtype GUIDs in pairs, so half its size is the pair count the query
  // takes. The query always asks for an input pin. It also asks for an output pin when a target
  // input is given, because a new filter must then pass the stream on.
  if (!types.empty() && m_pFM) {
    CComPtr<IEnumMoniker> e;
    if (SUCCEEDED(m_pFM->EnumMatchingFilters(&e, 0, FALSE, kRegistryQueryMerit, TRUE,
                                             static_cast<DWORD>(types.size() / 2), types.data(), nullptr, nullptr,
                                             FALSE, in ? TRUE : FALSE, 0, nullptr, nullptr, nullptr)) &&
        e) {
      for (CComPtr<IMoniker> moniker; e->Next(1, &moniker, nullptr) == S_OK; moniker.Release()) {
        // Only registered filters at or above kRegistryQueryMerit come back. Each becomes a record
        // that is handed to candidates by release.
        auto rec = std::make_unique<CFGFilterRegistry>(moniker);
        const bool exact = rec->CheckTypes(types, true);
        candidates.Insert(rec.release(), 0, exact, true);
      }
    }
  }

  // Each candidate is created, added under its record's name, linked to out, and then continued
  // onward. Any failure removes it again, and the next candidate is tried.
  for (auto pos = candidates.GetHeadPosition(); pos;) {
    CFGFilter* rec = candidates.GetNext(pos);
    std::vector<CComPtr<IUnknown>> extra;
    CComPtr<IBaseFilter> filter;
    if (FAILED(rec->Create(&filter, extra)) || !filter) continue;
    if (FAILED(AddFilter(filter, rec->GetName().c_str()))) continue;
    hr = ConnectPinToFilterDirect(out, filter, nullptr);
    if (SUCCEEDED(hr)) {
      if (!IsSinkFilter(filter)) deadEnd = false;
      hr = ConnectFilter(filter, in);
    }
    if (FAILED(hr)) {
      // Removing the filter breaks both ends of its connections.
      RemoveFilter(filter);
      continue;
    }
    // The record's extra objects are kept in m_pUnks only once the filter is in use. Any mixer pin
    // configs among them get the stretched aspect ratio mode.
    for (auto& unk : extra) {
      m_pUnks.push_back(unk);
      if (CComQIPtr<IMixerPinConfig> mixer = unk) mixer->SetAspectRatioMode(AM_ARMODE_STRETCHED);
    }
    if (CComQIPtr<IVMRAspectRatioControl> arc = filter) arc->SetAspectRatioMode(0);
    return hr;
  }

  // A pin that no non-sink filter accepted is remembered along with the current stream path.
  if (deadEnd) RecordDeadEnd(out);
  return in ? VFW_E_CANNOT_CONNECT : VFW_E_CANNOT_RENDER;
}

// The step list in m_streamPath at this moment is the route that led to the pin, and it is copied
// into the dead end with the pin's types.
void CFGManager::RecordDeadEnd(IPin* out) {
  auto dead = std::make_unique<DeadEnd>();
  dead->path = m_streamPath;
  dead->mts = TypesOf(out);
  // A pin offering only Stream types with a null subtype is not recorded. A pin offering no types
  // at all is not recorded either, since any_of is false on an empty list.
  const bool useful = std::any_of(dead->mts.begin(), dead->mts.end(), [](const CMediaType& mt) {
    return !(mt.majortype == MEDIATYPE_Stream && mt.subtype == GUID_NULL);
  });
  if (useful) m_deadEnds.push_back(std::move(dead));
}

// Runs after a pin renders, to drop dead ends recorded beneath it. Steps shared by both paths are
// compared in order. A different filter ends the comparison and drops the entry, the same filter
// on a different pin keeps it, and a fully matching prefix drops it. For example, with the current
// path [F:out1], [F:out1, G:x] is dropped and [F:out2, G:x] is kept.
void CFGManager::PruneDeadEnds() {
  // Walking from the back keeps the indices of unvisited entries valid across erase.
  for (size_t i = m_deadEnds.size(); i-- > 0;) {
    const auto& path = m_deadEnds[i]->path;
    bool drop = true;
    for (size_t s = 0; s < path.size() && s < m_streamPath.size(); ++s) {
      if (path[s].filter != m_streamPath[s].filter) break;
      if (path[s].pin != m_streamPath[s].pin) {
        drop = false;
        break;
      }
    }
    if (drop) m_deadEnds.erase(m_deadEnds.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

HRESULT CFGManager::ConnectFilter(IBaseFilter* filter, IPin* in) {
  CAutoLock lock(&m_lock);
  return NoThrow([&] { return ConnectFilterImpl(filter, in); });
}

// Each free, non-tilde output pin is connected to in, or rendered when in is null. With a target,
// the first success stops the loop, since in can take one connection only.
HRESULT CFGManager::ConnectFilterImpl(IBaseFilter* filter, IPin* in) {
  if (!filter) return E_POINTER;
  if (in && IsPinDirection(in, PINDIR_INPUT) != S_OK) return VFW_E_INVALID_DIRECTION;
  int total = 0, rendered = 0;
  const CLSID clsid = GetFilterClsid(filter);
  const std::wstring filterName = GetFilterName(filter);
  for (auto& pin : PinsOf(filter)) {
    if (IsTildePin(pin) || IsPinDirection(pin, PINDIR_OUTPUT) != S_OK || IsPinConnected(pin) == S_OK) continue;
    ++total;
    // The step stays on m_streamPath only while its pin is being connected, so dead ends recorded
    // deeper carry their route.
    m_streamPath.push_back(PathStep{clsid, filterName, GetPinName(pin)});
    HRESULT hr = Connect(pin, in);
    if (SUCCEEDED(hr)) {
      ++rendered;
      PruneDeadEnds();
    }
    m_streamPath.pop_back();
    if (SUCCEEDED(hr) && in) break;
  }
  // No free output pins gives S_FALSE. If 3 pins are tried and 2 render, the result is
  // VFW_S_PARTIAL_RENDER; if 0 of 3 render, it is VFW_E_CANNOT_RENDER.
  if (total == 0) return S_FALSE;
  if (rendered == total) return S_OK;
  return rendered > 0 ? VFW_S_PARTIAL_RENDER : VFW_E_CANNOT_RENDER;
}

// ---------------------------------------------------------------------------
// Rendering

HRESULT CFGManager::Render(IPin* out) {
  CAutoLock lock(&m_lock);
  return RenderEx(out, 0, nullptr);
}

HRESULT CFGManager::RenderEx(IPin* out, DWORD flags, DWORD* context) {
  CAutoLock lock(&m_lock);
  return NoThrow([&]() -> HRESULT {
    // Path and dead-end state from any earlier render is cleared even before the arguments are
    // checked.
    m_streamPath.clear();
    m_deadEnds.clear();
    if (!out || flags > AM_RENDEREX_RENDERTOEXISTINGRENDERERS || context) return E_INVALIDARG;
    if (flags == 0) return Connect(out, nullptr);

    CComPtr<IEnumFilters> e;
    std::vector<CComPtr<IBaseFilter>> filters;
    if (SUCCEEDED(EnumFilters(&e)) && e) filters = FiltersOf(e);
    // A filter counts as a renderer when IAMFilterMiscFlags says so. Without that interface, it
    // counts when any of its pins reports zero internal connections. The first renderer that out
    // can reach, possibly through new filters, wins.
    for (auto& f : filters) {
      bool renderer = false;
      if (CComQIPtr<IAMFilterMiscFlags> misc = f) {
        renderer = (misc->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0;
      } else {
        for (auto& pin : PinsOf(f)) {
          ULONG count = 1;
          if (SUCCEEDED(pin->QueryInternalConnections(nullptr, &count)) && count == 0) {
            renderer = true;
            break;
          }
        }
      }
      if (renderer && SUCCEEDED(ConnectPinToFilter(out, f))) return S_OK;
    }
    return VFW_E_CANNOT_RENDER;
  });
}

// The second argument is ignored.
HRESULT CFGManager::RenderFile(LPCWSTR file, LPCWSTR) {
  CAutoLock lock(&m_lock);
  return NoThrow([&] { return RenderFileImpl(file); });
}

// Each source record from EnumSourceFilters is tried in list order, each with a fresh path and
// dead-end list. A source whose outputs render nothing is removed along with its chain, and the
// next record is tried.
HRESULT CFGManager::RenderFileImpl(LPCWSTR file) {
  m_streamPath.clear();
  m_deadEnds.clear();
  CFGFilterList list;
  HRESULT hr = EnumSourceFilters(file, list);
  if (FAILED(hr)) return hr;
  if (list.GetCount() == 0) return VFW_E_CANNOT_RENDER;

  std::vector<std::unique_ptr<DeadEnd>> saved;
  hr = VFW_E_CANNOT_RENDER;
  for (auto pos = list.GetHeadPosition(); pos;) {
    CFGFilter* rec = list.GetNext(pos);
    CComPtr<IBaseFilter> source;
    hr = AddSourceFilterFromRecord(rec, file, file, &source);
    if (FAILED(hr)) continue;
    m_streamPath.clear();
    m_deadEnds.clear();
    hr = ConnectFilter(source, nullptr);
    if (SUCCEEDED(hr)) return hr;
    RemoveSourceChain(source);
    // Dead ends from failed attempts are gathered, so when every source fails m_deadEnds holds
    // those of all attempts. The result is then the last attempt's error.
    for (auto& d : m_deadEnds) saved.push_back(std::move(d));
    m_deadEnds.clear();
  }
  m_deadEnds = std::move(saved);
  return hr;
}
