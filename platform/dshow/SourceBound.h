// How long a job's source can last at most: no sink converts past it. From
// where a stream begins (a track placed late by an edit list holds nothing
// before it), it cannot outlast what the source's bytes hold at the byte
// rates its sound formats state, with the slack of a rate that is only an
// average or a first frame's. The sound's rate is a format's own, apart from
// the container's clock; a picture's bit rate is often worked out from that
// clock, or is a peak, and so is a length the source states: they bound
// nothing. A time past the bound is a run-away of times that no check of
// the reader caught.
#pragma once

#include <string>

#include "platform/dshow/Interfaces.h"

struct SourceBound {
  // How long the source's bytes hold its sound at the byte rates the
  // sound's formats state, with kLengthOff's slack (0: no sound states one).
  REFERENCE_TIME held = 0;
  // The file's size and the sound's byte rates, for the log.
  LONGLONG bytes = 0;
  DWORD byteRate = 0;

  // Where a stream that begins at `first` must end at the latest; INT64_MAX
  // when nothing bounds it.
  REFERENCE_TIME Limit(REFERENCE_TIME first) const;
};

// The bound of the source that feeds `input` (an input pin of a sink),
// found by walking the connected filters upstream to the filter that reads
// the file: the one fed by a byte stream (IAsyncReader), or a source that
// opened the file itself (IFileSourceFilter).
SourceBound SourceBoundOf(IPin* input);

// The log's line for a stream cut at the bound.
std::string SourceBoundText(const std::string& stream, const SourceBound& bound, REFERENCE_TIME limit);
