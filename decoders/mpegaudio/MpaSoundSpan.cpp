#include "decoders/mpegaudio/MpaSoundSpan.h"

#include <algorithm>

void CMpaSoundSpan::Reset() {
  m_pos = 0;
  m_first = true;
  m_padding = -1;
  m_partAt = UINT64_MAX;
  m_cuts.clear();
}

void CMpaSoundSpan::PartBegins(uint64_t at, const MpaInfoFrame& info) {
  // The part before ends with its padding, less what the decoder's delay
  // has not given out yet; at the start of a run nothing before the sound
  // is played.
  const uint64_t padding = static_cast<uint64_t>(std::max(m_padding, 0));
  const uint64_t from = m_first && at == m_pos ? 0 : at + kMpaDecoderDelay - std::min(padding, at + kMpaDecoderDelay);
  const uint64_t samples = static_cast<uint64_t>(info.samples);
  m_cuts.push_back({from, at + samples + kMpaDecoderDelay + static_cast<uint64_t>(info.delay)});
  m_padding = info.padding;
  m_partAt = at;
  if (info.frames >= 0 && info.padding > kMpaDecoderDelay) {
    const uint64_t end = at + samples * (1 + static_cast<uint64_t>(info.frames));
    m_cuts.push_back({end + kMpaDecoderDelay - static_cast<uint64_t>(info.padding), end});
  }
}

CMpaSoundSpan::Cut CMpaSoundSpan::Frame(size_t samples, const MpaInfoFrame* info, const MpaInfoFrame* next) {
  const uint64_t begin = m_pos, end = m_pos + samples;
  if (info && m_partAt != begin) PartBegins(begin, *info);
  if (next && m_partAt != end) PartBegins(end, *next);
  m_first = false;
  m_pos = end;
  // The ranges ahead are few (a part's start and end): whatever covers the
  // front moves it on, whatever covers the back moves it back.
  uint64_t front = begin, back = end;
  for (bool moved = true; moved && front < end;) {
    moved = false;
    for (const Range& r : m_cuts)
      if (r.from <= front && r.to > front) front = std::min(r.to, end), moved = true;
  }
  for (bool moved = true; moved && back > front;) {
    moved = false;
    for (const Range& r : m_cuts)
      if (r.from < back && r.to >= back) back = std::max(r.from, front), moved = true;
  }
  m_cuts.erase(std::remove_if(m_cuts.begin(), m_cuts.end(), [end](const Range& r) { return r.to <= end; }),
               m_cuts.end());
  return {static_cast<size_t>(front - begin), static_cast<size_t>(end - back)};
}
