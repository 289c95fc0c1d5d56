// The info frame an encoder puts in front of the frames of an MPEG audio
// layer III stream (Xing's "Xing" or "Info" frame; LAME adds its tag to
// it): a frame whose side information is empty, so it carries no sound,
// and whose tag gives the frames that follow and the encoder's delay and
// padding (the samples of silence it put before the first sample of sound
// and after the last). A decoder adds a delay of its own, the synthesis
// and the transform overlap, which no such file states.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/Types.h"

// Samples a layer III decoder gives out before the first one the encoder took.
constexpr int kMpaDecoderDelay = 529;

struct MpaInfoFrame {
  int samples = 0;        // per frame: this one and those that follow
  int64_t frames = -1;    // the frames that follow it, -1 when not stated
  int delay = 0;          // of the encoder, at the start of the sound
  int padding = -1;       // at the end of the sound, -1 when not stated
};

// Bytes from a frame's start that tell whether it is an info frame.
constexpr size_t kMpaInfoFrameBytes = 4 + 32 + 8 + 4 + 4 + 100 + 4 + 24;

// The length in bytes of the layer III frame whose header is at `p` (4
// bytes), 0 when it is none or has no length of its own (free format).
size_t MpaLayer3FrameBytes(const BYTE* p);

// The sample rate and channel count (1 or 2) the MPEG audio frame header
// at `p` (4 bytes) states; false when the bytes are no header.
bool MpaHeaderFormat(const BYTE* p, DWORD* rate, WORD* channels);

// The info frame that begins at `p` (`size` bytes of it at hand); false when
// the bytes are not a layer III frame with an info tag and empty side
// information, or too few of them are at hand to tell.
bool ReadMpaInfoFrame(const BYTE* p, size_t size, MpaInfoFrame* out);
