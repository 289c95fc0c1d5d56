// Why a file or a stream cannot be converted, told by the filter that knows
// it: a source that refuses a file of its own format it does not read, a
// decoder that knows a stream's format but not its damaged set-up data.
// The filter may be gone by the time the build fails (a refusing source is
// taken out again), so it tells the cause to its graph, which keeps it (the
// text by value) for the job's owner, who asks the graph it built. The
// graph forgets the causes when a new source is tried.
#pragma once

#include <string>
#include <utility>

#include "platform/com/ComPtr.h"
#include "platform/dshow/DShow.h"

struct IRunCause : IUnknown {
  // A filter's cause, kept by value.
  STDMETHOD_(void, NoteRunCause)(std::string text) = 0;
  // A decoder refused a stream of `subtype` for its set-up data (codec
  // headers) as damaged, saying so in `text`. Every decoder tells it here,
  // whether it refuses the connection or the start of streaming.
  STDMETHOD_(void, NoteSetupDamaged)(const GUID& subtype, std::string text) = 0;
  // The latest cause noted, forgotten once taken; empty when none.
  STDMETHOD_(std::string, TakeRunCause)() = 0;
  STDMETHOD_(bool, HasRunCause)() const = 0;
  // Whether a decoder refused a stream of `subtype` for its set-up data.
  STDMETHOD_(bool, RefusedAsDamaged)(const GUID& subtype) const = 0;
  // What the first decoder that refused a set-up said; empty when none did.
  STDMETHOD_(std::string, SetupDamageText)() const = 0;
  // Forgets every cause: a new source is tried, and what an earlier one
  // said is no longer true of the job.
  STDMETHOD_(void, ForgetRunCauses)() = 0;

 protected:
  ~IRunCause() = default;
};
PELLOMAR_INTERFACE_ID(IRunCause, "0C3A7B52-41E6-4D8F-9B2A-6E15D3F0A874");

// The cause store of the graph behind a filter's event sink (none: nothing
// to tell).
inline CComPtr<IRunCause> RunCausesOf(IUnknown* graph) {
  CComPtr<IRunCause> causes;
  if (graph) graph->QueryInterface(IID_IRunCause, reinterpret_cast<void**>(&causes));
  return causes;
}

// Tells a cause through a filter's event sink. `hr`, the refusal's code,
// is the filter's own: the graph keeps the words.
inline void PostRunCause(IMediaEventSink* sink, HRESULT /*hr*/, std::string text) {
  if (CComPtr<IRunCause> causes = RunCausesOf(sink)) causes->NoteRunCause(std::move(text));
}
inline void PostSetupDamaged(IMediaEventSink* sink, const GUID& subtype, std::string text) {
  if (CComPtr<IRunCause> causes = RunCausesOf(sink)) causes->NoteSetupDamaged(subtype, std::move(text));
}

// Why a decoder that knows a stream's format cannot decode it: its set-up
// data (the codec headers) does not read. `format` names the stream's
// format as the failure texts do.
inline std::string DamagedSetupText(bool video, const std::string& format) {
  return std::string("The ") + (video ? "video" : "sound") + " stream of the source (" + format +
         ") is damaged: its decoder set-up data (the codec headers) does not read, so it cannot be decoded\n";
}

// The cause kept by `graph` (a graph, or anything that answers for one).
inline std::string TakeRunCause(IUnknown* graph) {
  CComPtr<IRunCause> causes = RunCausesOf(graph);
  return causes ? causes->TakeRunCause() : std::string();
}
