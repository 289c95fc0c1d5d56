// Why a file or a stream cannot be converted, told by the filter that knows
// it: a source that refuses a file of its own format it does not read, a
// decoder that knows a stream's format but not its damaged set-up data.
// The filter may be gone by the time the build fails (a refusing source is
// taken out again), so it posts the cause on its graph's event path and the
// graph keeps it for the job's owner, who asks the graph it built.
#pragma once

#include <string>

#include "platform/dshow/DShow.h"

// p1: the refusal's result code; p2: the text (a const std::string*, valid
// during the call only: a sink that keeps it copies it).
constexpr LONG EC_RUN_CAUSE = EC_USER + 0x43;
// p2: the subtype (a const GUID*, valid during the call only) of a stream
// whose decoder refused its set-up data (codec headers) as damaged.
constexpr LONG EC_SETUP_DAMAGED = EC_USER + 0x44;

struct IRunCause : IUnknown {
  // The latest cause posted, forgotten once taken; empty when none.
  STDMETHOD_(std::string, TakeRunCause)() = 0;
  STDMETHOD_(bool, HasRunCause)() const = 0;
  // Whether a decoder refused a stream of `subtype` for its set-up data.
  STDMETHOD_(bool, RefusedAsDamaged)(const GUID& subtype) const = 0;

 protected:
  ~IRunCause() = default;
};
PELLOMAR_INTERFACE_ID(IRunCause, "0C3A7B52-41E6-4D8F-9B2A-6E15D3F0A874");

// Posts a cause through a filter's event sink (none: nothing to tell).
inline void PostRunCause(IMediaEventSink* sink, HRESULT hr, const std::string& text) {
  if (sink) sink->Notify(EC_RUN_CAUSE, hr, reinterpret_cast<LONG_PTR>(&text));
}
inline void PostSetupDamaged(IMediaEventSink* sink, const GUID& subtype) {
  if (sink) sink->Notify(EC_SETUP_DAMAGED, 0, reinterpret_cast<LONG_PTR>(&subtype));
}

// The cause kept by `graph` (a graph, or anything that answers for one).
inline std::string TakeRunCause(IUnknown* graph) {
  IRunCause* causes = nullptr;
  if (!graph || FAILED(graph->QueryInterface(IID_IRunCause, reinterpret_cast<void**>(&causes))) || !causes) return {};
  std::string text = causes->TakeRunCause();
  causes->Release();
  return text;
}
