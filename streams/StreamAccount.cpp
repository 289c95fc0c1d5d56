#include "streams/StreamAccount.h"

#include <algorithm>
#include <utility>

#include "platform/dshow/DShow.h"
#include "platform/dshow/RefTime.h"

namespace {

// A sound unit never plays more than this many of its stream's commonest
// step (a packet of several frames, a PCM chunk larger than most).
constexpr REFERENCE_TIME kSoundUnitFrames = 8;

}  // namespace

void CStreamTally::Begin(RunStream::Kind kind, RunStream::Side side, REFERENCE_TIME frameTime) {
  std::lock_guard<std::mutex> g(m_lock);
  m_account = RunStream();
  m_account.kind = kind;
  m_account.side = side;
  m_account.audible = side != RunStream::kWritten;
  m_frame = m_typed = std::max<REFERENCE_TIME>(frameTime, 0);
  m_previous = INVALID_TIME;
  m_untimed = 0;
  m_lastLength = 0;
  m_lostPending = false;
  m_steps.clear();
  m_stepsSeen = m_commonCount = 0;
  m_heard = false;
}

bool CStreamTally::BeginSource(const AM_MEDIA_TYPE& type) {
  const RunStream::Kind kind = StreamKindOf(type);
  if (kind != RunStream::kOther) Begin(kind, RunStream::kSource, kind == RunStream::kPicture ? TypedFrameTime(type) : 0);
  return kind != RunStream::kOther;
}

void CStreamTally::Add(REFERENCE_TIME start, REFERENCE_TIME stop, bool lostBefore) {
  std::lock_guard<std::mutex> g(m_lock);
  RunStream& a = m_account;
  ++a.units;
  m_lostPending = m_lostPending || lostBefore;
  if (start == INVALID_TIME) {
    ++m_untimed;
    return;
  }
  ++a.timed;
  m_untimed = 0;
  if (start == m_previous) ++a.still;
  // The stream's usual step is the one its units take most often (a
  // picture stream in decoding order steps back and on by several frames
  // at once), counted in milliseconds over its first steps. It gives the
  // length of a last unit that states none, and how far untimed units
  // reach; never the length of the stream.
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
  // many of the stream's frames: a container's way of stating a hole
  // after it).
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
  if (std::exchange(m_lostPending, false) && start > a.end) a.lost = AddRefTimes(a.lost, AddRefTimes(start, -a.end));
  a.first = std::min(a.first, start);
  if (end >= a.end) m_lastLength = length;
  a.end = std::max(a.end, end);
}

void CStreamTally::Audible() {
  std::lock_guard<std::mutex> g(m_lock);
  m_heard = true;
}

void CStreamTally::Dropped() {
  std::lock_guard<std::mutex> g(m_lock);
  ++m_account.broken;
}

bool CStreamTally::Started() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_account.units > 0;
}

RunStream CStreamTally::Account() const {
  std::lock_guard<std::mutex> g(m_lock);
  RunStream a = m_account;
  a.step = m_typed > 0 ? m_typed : m_frame;
  if (a.side == RunStream::kWritten) a.audible = m_heard;
  // Units without a time after the last timed one fill the rest of its
  // usual step (sound stamped every few frames), as they do between.
  if (m_untimed > 0 && a.end != INVALID_TIME && m_frame > m_lastLength && m_lastLength > 0) {
    const REFERENCE_TIME room = m_frame - m_lastLength;
    const auto fits = static_cast<UINT64>(room / m_lastLength);
    a.end = AddRefTimes(a.end, m_untimed > fits ? room : m_lastLength * static_cast<REFERENCE_TIME>(m_untimed));
  }
  return a;
}

void CSourceAccount::Restart() {
  std::lock_guard<std::mutex> g(m_lock);
  m_tallies.clear();
}

void CSourceAccount::Begin(DWORD track, const AM_MEDIA_TYPE& type) {
  auto tally = std::make_unique<CStreamTally>();
  if (!tally->BeginSource(type)) return;
  std::lock_guard<std::mutex> g(m_lock);
  m_tallies[track] = {CMediaType(type), std::move(tally)};
}

void CSourceAccount::Add(DWORD track, REFERENCE_TIME start, REFERENCE_TIME stop, bool empty, bool lostBefore) {
  std::lock_guard<std::mutex> g(m_lock);
  if (auto it = m_tallies.find(track); it != m_tallies.end())
    it->second.second->Add(empty ? INVALID_TIME : start, empty ? INVALID_TIME : stop, lostBefore);
}

void CSourceAccount::PassedOver(RunStream::Kind kind, DWORD track, const std::string& why, const std::string& codec) {
  std::lock_guard<std::mutex> g(m_lock);
  for (const RunStream& s : m_passedOver)
    if (s.track == track && s.kind == kind && !s.unreadable.empty()) return;
  RunStream s;
  s.kind = kind;
  s.track = track;
  s.codec = codec;
  s.unreadable = why;
  m_passedOver.push_back(std::move(s));
}

void CSourceAccount::LeftOut(const AM_MEDIA_TYPE& type, DWORD track, const std::string& why) {
  const RunStream::Kind kind = StreamKindOf(type);
  if (kind == RunStream::kOther) return;
  std::lock_guard<std::mutex> g(m_lock);
  for (const RunStream& s : m_passedOver)
    if (s.track == track && s.kind == kind) return;
  RunStream s;
  s.kind = kind;
  s.track = track;
  s.type = CMediaType(type);
  s.leftOut = why;
  m_passedOver.push_back(std::move(s));
}

void CSourceAccount::ClearPassedOver() {
  std::lock_guard<std::mutex> g(m_lock);
  m_passedOver.clear();
}

std::vector<RunStream> CSourceAccount::Streams() const {
  std::lock_guard<std::mutex> g(m_lock);
  std::vector<RunStream> streams = m_passedOver;
  for (const auto& [track, typed] : m_tallies) {
    RunStream s = typed.second->Account();
    s.track = track;
    s.type = typed.first;
    streams.push_back(std::move(s));
  }
  return streams;
}

void CDecodeTally::Begin(RunStream::Kind kind, bool unmadeBroken) {
  std::lock_guard<std::mutex> g(m_lock);
  m_account = RunStream();
  m_account.kind = kind;
  m_account.side = RunStream::kDecoded;
  m_made = false;
  m_unmadeBroken = unmadeBroken;
  m_givenAfter = m_madeAfter = 0;
}

void CDecodeTally::Given(UINT64 n) {
  std::lock_guard<std::mutex> g(m_lock);
  m_account.units += n;
  if (m_made) m_givenAfter += n;
}

void CDecodeTally::Made(bool broken) {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_made) ++m_madeAfter;
  m_made = true;
  if (broken) ++m_account.broken;
}

void CDecodeTally::Failed(UINT64 n) {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_made) m_account.broken += n;
}

RunStream CDecodeTally::Account() const {
  std::lock_guard<std::mutex> g(m_lock);
  RunStream a = m_account;
  // (Units given before the first came out, a decoder's delay of a picture
  // or two, are not held against it.)
  if (m_unmadeBroken && m_givenAfter > m_madeAfter) a.broken += m_givenAfter - m_madeAfter;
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
