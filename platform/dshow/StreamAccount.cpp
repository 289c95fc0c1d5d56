#include "platform/dshow/StreamAccount.h"

#include <algorithm>
#include <utility>

#include "platform/dshow/DShow.h"
#include "platform/dshow/RefTime.h"

namespace {

// A sound unit never plays more than this many of its stream's commonest
// step (a packet of several frames, a PCM chunk larger than most).
constexpr REFERENCE_TIME kSoundUnitFrames = 8;

}  // namespace

void CStreamTally::Begin(RunStream::Kind kind, RunStream::Side side, REFERENCE_TIME gapFrom, REFERENCE_TIME frameTime,
                         double gapFrames) {
  std::lock_guard<std::mutex> g(m_lock);
  m_account = RunStream();
  m_account.kind = kind;
  m_account.side = side;
  m_account.audible = side == RunStream::kSource;
  m_gapFrom = gapFrom;
  m_gapFrames = gapFrames;
  m_frame = std::max<REFERENCE_TIME>(frameTime, 0);
  m_previous = INVALID_TIME;
  m_untimed = 0;
  m_lastLength = 0;
  m_steps.clear();
  m_stepsSeen = m_commonCount = 0;
  m_heard = false;
}

bool CStreamTally::BeginSource(const AM_MEDIA_TYPE& type) {
  const RunStream::Kind kind = StreamKindOf(type);
  if (kind == RunStream::kSound) Begin(kind, RunStream::kSource, StreamTime::kSoundHole);
  else if (kind == RunStream::kPicture) Begin(kind, RunStream::kSource, StreamTime::kStepAhead, TypedFrameTime(type));
  return kind != RunStream::kOther;
}

void CStreamTally::Add(REFERENCE_TIME start, REFERENCE_TIME stop, bool lostBefore, bool empty) {
  std::lock_guard<std::mutex> g(m_lock);
  RunStream& a = m_account;
  ++a.units;
  if (start == INVALID_TIME) {
    ++m_untimed;
    return;
  }
  ++a.timed;
  const bool untimedBetween = std::exchange(m_untimed, 0) > 0;
  if (start == m_previous) ++a.still;
  // The stream's own frame time is the step its units take most often (a
  // picture stream in decoding order steps back and on by several frames
  // at once; a decoder may give two pictures nearly one time), counted in
  // milliseconds over its first steps.
  if (m_previous != INVALID_TIME && start > m_previous && m_stepsSeen < kStepsCounted) {
    const REFERENCE_TIME step = AddRefTimes(start, -m_previous);
    if (step < StreamTime::kStepAhead) {
      const int n = ++m_steps[step / StreamTime::kMillisecond];
      ++m_stepsSeen;
      if (n > m_commonCount) {
        m_commonCount = n;
        m_frame = step;
      }
    }
  }
  m_previous = start;
  // A unit's length: its own, unless it gives none a unit could have (a
  // decoder's stop a tick after the start, or a sound packet said to last
  // many of the stream's frames: a container's way of stating a hole after
  // it).
  const REFERENCE_TIME own = stop != INVALID_TIME && stop > start ? AddRefTimes(stop, -start) : 0;
  const REFERENCE_TIME most = a.kind == RunStream::kSound && m_frame > 0
                                  ? std::min(kSoundUnitFrames * m_frame, StreamTime::kStepAhead)
                                  : StreamTime::kStepAhead;
  const REFERENCE_TIME length = own >= StreamTime::kMillisecond && own <= most ? own : m_frame;
  const REFERENCE_TIME end = AddRefTimes(start, length);
  if (a.first == INVALID_TIME) {
    a.first = start;
    a.end = end;
    m_lastLength = length;
    return;
  }
  // A step past where the stream ended: a hole the log already names, or
  // one longer than a stream of this kind leaves between its units (by the
  // unit before it: a picture left out leaves a whole one). Units without
  // a time between fill the stream's usual step of its timed units (sound
  // stamped every few frames), not more: a picture's pieces are no time.
  // (Time before 0 is none of the stream's length, nor a hole there.)
  if (const REFERENCE_TIME holeFrom = std::max<REFERENCE_TIME>(a.end, 0); start > holeFrom) {
    const REFERENCE_TIME hole = AddRefTimes(start, -holeFrom);
    const REFERENCE_TIME from =
        std::max(m_gapFrom, static_cast<REFERENCE_TIME>(m_gapFrames * static_cast<double>(m_lastLength)));
    const REFERENCE_TIME unfilled = untimedBetween ? AddRefTimes(hole, -m_frame) : hole;
    const bool counted = lostBefore || unfilled > from;
    if (lostBefore) a.missing = AddRefTimes(a.missing, hole);
    else if (unfilled > from) a.missing = AddRefTimes(a.missing, unfilled);
    if (hole > StreamTime::kLengthDiffers && counted == (a.side == RunStream::kWritten) &&
        a.steps.size() < RunStream::kStepsKept)
      a.steps.emplace_back(holeFrom, start);
  }
  a.first = std::min(a.first, start);
  if (empty && end > a.end) a.missing = AddRefTimes(a.missing, AddRefTimes(end, -std::max(start, a.end)));
  if (end >= a.end) m_lastLength = length;
  a.end = std::max(a.end, end);
}

void CStreamTally::Audible() {
  std::lock_guard<std::mutex> g(m_lock);
  m_heard = true;
}

bool CStreamTally::Started() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_account.units > 0;
}

RunStream CStreamTally::Account() const {
  std::lock_guard<std::mutex> g(m_lock);
  RunStream a = m_account;
  if (a.side == RunStream::kWritten) a.audible = m_heard;
  // Units without a time after the last timed one fill the rest of its
  // usual step, as they do between.
  if (m_untimed > 0 && a.end != INVALID_TIME && m_frame > m_lastLength && m_lastLength > 0) {
    const REFERENCE_TIME room = m_frame - m_lastLength;
    const auto fits = static_cast<UINT64>(room / m_lastLength);
    a.end = AddRefTimes(a.end, m_untimed > fits ? room : m_lastLength * static_cast<REFERENCE_TIME>(m_untimed));
  }
  return a;
}

bool SoundBlockAudible(const AM_MEDIA_TYPE& type, const BYTE* data, size_t size) {
  // Compressed sound cannot be looked into: it counts as heard.
  const bool pcm = type.subtype == MEDIASUBTYPE_PCM || type.subtype == MEDIASUBTYPE_IEEE_FLOAT;
  if (!pcm || !data) return true;
  // Silence is every sample 0 (of either sign in floating point).
  for (size_t i = 0; i < size; ++i)
    if (data[i] != 0 && !(type.subtype == MEDIASUBTYPE_IEEE_FLOAT && data[i] == 0x80 && (i & 3) == 3)) return true;
  return false;
}

RunStream::Kind StreamKindOf(const AM_MEDIA_TYPE& type) {
  if (type.majortype == MEDIATYPE_Audio) return RunStream::kSound;
  if (type.majortype == MEDIATYPE_Video) return RunStream::kPicture;
  return RunStream::kOther;
}

REFERENCE_TIME TypedFrameTime(const AM_MEDIA_TYPE& type) {
  // Every picture format block keeps the frame time at the same place.
  const bool picture = type.formattype == FORMAT_VideoInfo || type.formattype == FORMAT_VideoInfo2 ||
                       type.formattype == FORMAT_MPEGVideo || type.formattype == FORMAT_MPEG2Video;
  if (!picture || !type.pbFormat || type.cbFormat < sizeof(VIDEOINFOHEADER)) return 0;
  const REFERENCE_TIME t = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->AvgTimePerFrame;
  return t > 0 && t <= StreamTime::kStepAhead ? t : 0;
}
