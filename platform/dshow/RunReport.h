// Our own extension of the media-streaming interfaces: what a filter has to
// say about its run for the job's log. The platform's filters (the ASF
// writer, the installed video decoders) and the system's own answer it
// alike, so that the graph's owner asks every filter the same way.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/com/Unknown.h"
#include "platform/dshow/MediaType.h"

// One stream of a job as one side of its account holds it: what a source
// holds of it, what its decoder made of it, or what reached the target.
// The graph's owner holds the sides against each other.
struct RunStream {
  enum Kind { kOther, kPicture, kSound };
  // Which side of the account: what the source holds, what its decoder
  // made of it, or what the writer took into the target.
  enum Side { kSource, kDecoded, kWritten };

  Kind kind = kOther;
  Side side = kSource;
  DWORD track = 0;
  // The stream's type as the source offers it (its format names it); empty
  // for a stream passed over before it had one.
  CMediaType type;
  // The codec as the file names it, for a stream passed over without a type.
  std::string codec;
  // The span of its times on the job's time line, first start to last end
  // (INVALID_TIME when none came). A hole the time line keeps lies inside
  // it on both sides: the writer holds the picture before it or fills it
  // with silence, as the source leaves it.
  REFERENCE_TIME first = INVALID_TIME;
  REFERENCE_TIME end = INVALID_TIME;
  // Units counted (packets of the source, pictures or sound frames given
  // to a decoder, units the writer took), and how many of them carried a
  // time.
  UINT64 units = 0;
  UINT64 timed = 0;
  // Timed units at the very time of the unit before: a clock that stands
  // still (a damaged stamp repeated, each counted on downstream).
  UINT64 still = 0;
  // Source only: the time of it lost to damage the file's reader skipped
  // (between the unit before the skip and the first after it).
  REFERENCE_TIME lost = 0;
  // A unit's usual length: a picture stream's frame time as its type
  // states it, else the step its units take most.
  REFERENCE_TIME step = 0;
  // Decoded side: of the units given, those the decoder could not make
  // (pictures it gave up or made of damage, sound frames it reported
  // damaged), past the first it made; written side: the units the writer
  // could not take (pictures short of their size).
  UINT64 broken = 0;
  // Written sound only: whether any of it was more than silence.
  bool audible = true;
  // Source only: why none of the stream can be read (it was passed over),
  // or why it was left out although it can be (a second sound track).
  std::string unreadable;
  std::string leftOut;

  // Whether its times tell its length: a stream whose units come without
  // one but for the first (AVI sound, timed by its bytes downstream) cannot
  // say; one whose pictures come in pieces, the first of each timed (a
  // transport stream's), can, as long as at least one unit in
  // kUnitsPerTime has a time; nor can one whose times stand still for more
  // than one in kStillPerTimed of its timed units.
  static constexpr UINT64 kUnitsPerTime = 32;
  static constexpr UINT64 kStillPerTimed = 4;
  bool Timed() const {
    return first != INVALID_TIME && timed >= 2 && timed * kUnitsPerTime >= units && still * kStillPerTimed <= timed;
  }
  // The time the stream spans from 0 on.
  REFERENCE_TIME Length() const {
    if (first == INVALID_TIME || end == INVALID_TIME) return 0;
    return std::max<REFERENCE_TIME>(0, end - std::max<REFERENCE_TIME>(first, 0));
  }
};


// Why a stream a source offers was left out, where its pin was not taken
// into the graph.
inline constexpr const char* kNotTaken = "the target takes one stream of each kind";

struct IRunReport : IUnknown {
  // Why the filter failed the run, in words for the log (one line, ending
  // in a line break); empty when it did not fail.
  STDMETHOD_(std::string, GetRunError)() const = 0;
  // What the filter did that the log should say although the run went on
  // (damage passed over or mended, a jump in the times taken out): one line
  // each, each ending in a line break; empty when there is nothing to say.
  STDMETHOD_(std::string, GetRunNote)() const = 0;
  // The filter's side of the job's account of its streams (RunStream):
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
