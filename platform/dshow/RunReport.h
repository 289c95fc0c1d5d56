// Our own extension of the media-streaming interfaces: what a filter has to
// say about its run for the job's log. The platform's filters (the ASF
// writer, the installed video decoders) and the system's own answer it
// alike, so that the graph's owner asks every filter the same way.
#pragma once

#include <string>
#include <vector>

#include "platform/com/Unknown.h"
#include "platform/dshow/StreamAccount.h"

struct IRunReport : IUnknown {
  // Why the filter failed the run, in words for the log (one line, ending
  // in a line break); empty when it did not fail.
  STDMETHOD_(std::string, GetRunError)() const = 0;
  // What the filter did that the log should say although the run went on
  // (damage passed over or mended, a jump in the times taken out): one line
  // each, each ending in a line break; empty when there is nothing to say.
  STDMETHOD_(std::string, GetRunNote)() const = 0;
  // The filter's side of the job's account of its streams (StreamAccount.h):
  // a source's streams as it holds them, or what reached the target of
  // them. Most filters have nothing to give.
  virtual std::vector<RunStream> GetRunStreams() const { return {}; }
  // A source's length as its own evidence gives it (an index, its times,
  // a header's count), on the job's time line: less what the time line
  // took out so far (a jump of the clock joined, a lead left out). S_OK
  // with the length; S_FALSE where the source cannot tell (an estimate
  // from a rate, a default); E_NOTIMPL from a filter that is no source.
  virtual HRESULT GetSourceLength(REFERENCE_TIME* /*length*/) const { return E_NOTIMPL; }
  // The same evidence as a probe of the file reads it, before the run's
  // time line moved anything: what a job made from that probe was told.
  virtual HRESULT GetSourceReading(REFERENCE_TIME* length) const { return GetSourceLength(length); }

 protected:
  ~IRunReport() = default;
};
PELLOMAR_INTERFACE_ID(IRunReport, "6DCA326E-DC66-46DE-BE52-5A2DEB010681");
