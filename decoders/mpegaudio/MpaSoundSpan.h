// Where the sound of a decoded MPEG audio layer III stream begins and ends,
// by its info frames (foundation/MpaInfoFrame.h). Counted in the samples
// the decoder gives out, a part that begins with an info frame at D holds
// sound from D + frame + 529 + delay to D + frame * (1 + frames) + 529 -
// padding. Files joined byte for byte (and mended by a tool that keeps
// each part's info frame) give one such part after another; what lies
// between two parts' sound (the first one's padding, the second one's info
// frame and delay) is no sound either.
//
// Without an info frame every sample is played, as the container times it
// (a container that states the stream's priming times it before 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/MpaInfoFrame.h"

class CMpaSoundSpan {
 public:
  // A new run of frames: the next one decoded is the first.
  void Reset();

  // Of a decoded frame of `samples` samples (`info`: it is an info frame;
  // `next`: the frame that follows it is one, when seen): how many of its
  // first and last samples hold no sound. All of them are put in `front`
  // when none does.
  struct Cut {
    size_t front = 0, back = 0;
  };
  Cut Frame(size_t samples, const MpaInfoFrame* info, const MpaInfoFrame* next);

 private:
  // A part begins with the info frame at `at`.
  void PartBegins(uint64_t at, const MpaInfoFrame& info);

  uint64_t m_pos = 0;  // samples decoded before the next frame
  bool m_first = true;
  // The padding at the end of the part being decoded, -1 when not stated.
  int m_padding = -1;
  // Where the last part began, so that an info frame seen ahead is taken once.
  uint64_t m_partAt = UINT64_MAX;
  struct Range {
    uint64_t from, to;
  };
  std::vector<Range> m_cuts;  // decoded samples without sound, ahead
};
