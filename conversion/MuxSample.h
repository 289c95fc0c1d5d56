// One queued input sample of the muxer filters.
#pragma once

#include <vector>

#include "platform/codecs/FfmpegMedia.h"
#include "platform/dshow/QueuedSink.h"

// The record with an owned copy of the sample's bytes (none for a sink
// that only needs the times and flags), or with its picture already read
// into a frame the encoder takes.
struct MuxSample : QueuedRecord {
  size_t QueuedBytes() const override;

  std::vector<BYTE> m_data;
  AvFramePtr m_picture;
};
