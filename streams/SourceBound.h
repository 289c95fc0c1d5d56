// How long a stream of a job's source can last at most: no sink converts
// past it. Each stream is bounded by its own evidence, found along its own
// road to the filter that reads its file: a sound stream cannot outlast
// what that file's bytes hold at the byte rate its own format states (no
// more of the file is its own), with the slack of a rate that is only an
// average or a first frame's, from where it begins (a track placed late by
// an edit list holds nothing before it). A picture stream has no such
// evidence: its bit rate, its frame count and a length the source states
// are all worked out from the clock that would have run away, so nothing
// bounds it here (the time line judges its times against the other
// streams). Another stream's rate, or another source's bytes, never bound
// a stream: a short sound beside a long picture, or a picture list beside
// a short sound file, would be cut. A time past the bound is a run-away of
// times that no check of the reader caught.
#pragma once

#include <string>

#include "platform/dshow/Interfaces.h"
#include "platform/dshow/StreamPolicy.h"

// How many times the length its file holds at its stated byte rate a
// stream may run before it is taken for one that runs away: as far off as a
// header's length may lie before it is called wrong (a variable rate, a
// stated rate far from the stream's own).
constexpr int kRunAwayMargin = 4;

struct SourceBound final : IRunAwayBound {
  // How long the stream's file holds it at the byte rate its format states,
  // kRunAwayMargin times over (0: nothing bounds it).
  REFERENCE_TIME held = 0;
  // The file's size and the stream's byte rate, for the log.
  LONGLONG bytes = 0;
  DWORD byteRate = 0;

  REFERENCE_TIME Limit(REFERENCE_TIME first) const override;
  std::string Text(const std::string& stream, REFERENCE_TIME limit) const override;
};

// The bound of the stream that reaches `input` (an input pin of a sink),
// found by walking its connections upstream to the filter that reads its
// file (the one fed by a byte stream, IAsyncReader, or a source that
// opened the file itself, IFileSourceFilter) and the output pin the stream
// leaves that filter by.
SourceBound SourceBoundOf(IPin* input);
