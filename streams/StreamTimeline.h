// The one place that decides what a step in a source's times means. Every
// source of packets (the system's splitters, the platform's demuxing
// sources) hands its packets through it, in file order and with the times
// the container gives; it hands them on with the times the conversion
// follows:
//
// - a step seen in every stream at once is a jump of the source's clock (a
//   recording whose clock was set anew, files joined byte for byte): the
//   part after it is moved, all streams together, so that it begins where
//   the part before ended, each stream keeping its place against the others;
// - a step in one stream while another goes on over it is a real gap (a
//   picture lost while the sound goes on): the times stay, and the sinks
//   hold the picture or fill silence;
// - a time that belongs to no part of the source (past its stated end, past
//   where every other stream ends, or far from where every other stream is
//   and from its own run) is damaged: a single one takes the stream's own
//   step instead, a stream whose times go on from a wild place is moved back
//   to its own run; either is told once;
// - sound that steps back into its own run while the others go on (blocks
//   out of order) keeps its own times: the sink drops what overlaps sound
//   already written, so nothing of it is appended after.
//
// After a suspect step the packets are held (within bounds) until every
// stream has shown where it goes on, so that the decision rests on what the
// other streams do rather than on one stream's guess. The same is done for
// the first times of a run, so that a stream that starts far from the
// others is known before anything is handed on.
//
// The limits are those of streams/StreamTime.h. The packet type P
// has a TrackNumber, bDiscontinuity, bHoleBefore, rtStart, rtStop
// (INVALID_TIME unset) and size(). A format that knows more of its streams' ends (MPEG sound counted
// in bytes, pictures timed by their place in a group) derives and supplies
// EndOf and Passed.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dshow/DShow.h"
#include "platform/dshow/MediaType.h"
#include "platform/dshow/RefTime.h"
#include "streams/StreamTime.h"

template <class P>
class CStreamTimelineOf {
 public:
  using Ready = std::vector<std::unique_ptr<P>>;

  CStreamTimelineOf() = default;
  virtual ~CStreamTimelineOf() = default;
  CStreamTimelineOf(const CStreamTimelineOf&) = delete;
  CStreamTimelineOf& operator=(const CStreamTimelineOf&) = delete;

  // A new run from the file's position: nothing seen, nothing moved, no
  // stream declared. `offset` is taken from every time handed on (the
  // container's first time); `length` is the source's stated length from
  // the offset on (0 when it states none); `from` is where the run was
  // asked to start (a seek's time, on the times handed on).
  void Reset(REFERENCE_TIME offset, REFERENCE_TIME length, REFERENCE_TIME from = 0);
  // A stream of the run. Pictures and sound keep a clock the others are
  // judged against; other kinds (subtitles) follow the moves of the clock
  // but are never judged. A sparse stream (subpictures, which are typed as
  // video) is one of the others: it may show nothing for the whole file,
  // and nothing waits for it.
  void AddStream(DWORD track, const CMediaType& mt, bool sparse = false);
  // The container itself says its clock was set anew before the next timed
  // packet (an MPEG system clock that steps back).
  void ClockStepped() { m_clockStepped = true; }
  // The container counts its packets (a transport stream's continuity
  // counters): a step at which no count skips lost nothing. Said once a
  // run, after Reset.
  void CountsPackets() { m_countsPackets = true; }
  // The container's count skips before the next packet: packets of it are
  // missing there.
  void PacketsLost() { m_packetsLost = true; }

  // A packet in file order with the container's times (unset where it has
  // none); what may be handed on is appended to `ready`, in order.
  void Add(std::unique_ptr<P> p, Ready& ready);
  // The end of the data: what is still held.
  void Flush(Ready& ready);
  // How far the run's times have been moved so far (a jump of the clock
  // joined, a lead left out): the source's stated length plus this is its
  // length on the times handed on.
  REFERENCE_TIME Moved() const { return m_shift; }
  // The part of that move that joined jumps of the clock (a length read
  // from the content itself has none of them in it).
  REFERENCE_TIME Joined() const { return m_joined; }
  // A stream's first time was taken for no part of the source (far from
  // the others, past the stated end): a stated length that counted it says
  // nothing of the content's.
  bool LengthDoubted() const { return m_lengthDoubted; }

 protected:

  // What is known of one stream's times, on the times handed on.
  struct Clock {
    DWORD track = 0;
    bool keepsClock = false;  // a picture or sound stream
    bool audio = false;
    CMediaType mt;
    REFERENCE_TIME frameTime = 0;  // of pictures whose type states one
    REFERENCE_TIME shift = 0;      // this stream's own move
    REFERENCE_TIME first = INVALID_TIME;
    REFERENCE_TIME last = INVALID_TIME;    // the last time
    REFERENCE_TIME latest = INVALID_TIME;  // the latest time (pictures come out of order)
    REFERENCE_TIME stop = INVALID_TIME;    // the latest stop given
    REFERENCE_TIME step = 0;        // between the last two rising times
    // The next timed packet goes on as it comes: its place was decided.
    bool accept = false;
    // The next timed packet is the first after a jump of the clock.
    bool breakPending = false;
    // The next timed packet is the first after a stretch kept as a hole.
    bool holePending = false;
    // The times of the last pictures handed on, in decoding order: a
    // picture shown before them may come after them, so long as it is
    // shown no earlier than they are (pictures are reordered within
    // kMaxReorder of each other, however far apart in time).
    std::array<REFERENCE_TIME, StreamTime::kMaxReorder> recent{};
    size_t recentCount = 0, recentNext = 0;
    // The earliest of those times, INVALID_TIME before any.
    REFERENCE_TIME RecentLow() const {
      if (recentCount == 0) return INVALID_TIME;
      return *std::min_element(recent.begin(), recent.begin() + static_cast<ptrdiff_t>(recentCount));
    }
  };

  // Where a stream ends on the times handed on, INVALID_TIME before its first
  // time. By default its latest stop, or its latest time plus its step.
  virtual REFERENCE_TIME EndOf(const Clock& c) const;
  // A packet of a stream has been handed on with its final times (timed:
  // it carries a time).
  virtual void Passed(Clock& /*c*/, const P& /*p*/, bool /*timed*/) {}
  // A new run began: what a format keeps of its streams starts anew.
  virtual void Restarted() {}
  // How long a sound packet plays by the stream's own count (its frames,
  // or its bytes at the stream's byte rate), INVALID_TIME where the format
  // does not know. By default the length its times give it.
  virtual REFERENCE_TIME SoundLength(const Clock& /*c*/, const P& p) const {
    if (p.rtStart == INVALID_TIME || p.rtStop == INVALID_TIME || p.rtStop - p.rtStart <= 1) return INVALID_TIME;
    return p.rtStop - p.rtStart;
  }
  // A time the line mended, a sentence without its count; told once with
  // its count in `units` by the owner's log.
  virtual void Note(const std::string& /*what*/, const char* /*units*/) {}


 private:
  struct Held {
    std::unique_ptr<P> packet;
    REFERENCE_TIME start;  // the container's, less the offset; INVALID_TIME when untimed
    REFERENCE_TIME stop;
    bool lostBefore = false;  // the container's count skipped before it
  };
  // Why packets are held: the run's first times, a step of one stream, or
  // a step of one stream ahead of where every other stream ends (decided
  // once another stream reaches it or the data ends).
  enum class Hold { None, Start, Step };

  // What is held after a suspect step before it is decided without the
  // streams that have not shown a time yet.
  static constexpr size_t kMaxHeldPackets = 4096;
  static constexpr size_t kMaxHeldBytes = 8 << 20;

  // a - b, held at the ends of the range; INVALID_TIME as b is the lowest time.
  static REFERENCE_TIME Minus(REFERENCE_TIME a, REFERENCE_TIME b) {
    if (b == INT64_MIN) return AddRefTimes(AddRefTimes(a, INT64_MAX), 1);
    return AddRefTimes(a, -b);
  }

  Clock& ClockOf(DWORD track);
  // A packet through the rules: held, passed or the start of a hold.
  void Take(Held h, Ready& ready);
  // The time a packet gets with the moves in force.
  REFERENCE_TIME Placed(const Clock& c, REFERENCE_TIME t) const;
  // Where the clock streams other than `c` end, INVALID_TIME when none has a time.
  REFERENCE_TIME OthersEnd(const Clock& c) const;
  // Whether a timed packet of a clock stream starts a suspect step.
  bool Suspect(const Clock& c, REFERENCE_TIME placed) const;
  // Whether a sound time lies before or past where the stream's frames end
  // by more than kSoundBack and half the stream's last packet.
  bool SoundOutOfStep(const Clock& c, REFERENCE_TIME placed) const {
    const REFERENCE_TIME end = EndOf(c);
    if (end == INVALID_TIME || c.last == INVALID_TIME) return false;
    const REFERENCE_TIME off = std::max(StreamTime::kSoundBack, Minus(end, c.last) / 2);
    return placed < Minus(end, off) || placed > AddRefTimes(end, off);
  }
  // Whether a picture's time before its stream's latest is one reordered
  // (shown after a picture it came before in decoding order).
  static bool Reordered(const Clock& c, REFERENCE_TIME placed) {
    return !c.audio && c.recentCount > 0 && placed >= c.RecentLow() && placed < c.latest;
  }
  void BeginHold(Hold why, DWORD trigger);
  // What each clock stream has shown since the hold began: its first two
  // times and the span of its times.
  struct HeldSeen {
    int count = 0;
    REFERENCE_TIME first = INVALID_TIME, low = INVALID_TIME, high = INVALID_TIME;
    // The span without pictures of the stepping stream's run before that
    // come, in decoding order, after the step.
    REFERENCE_TIME spanLow = INVALID_TIME, spanHigh = INVALID_TIME;
  };
  std::map<DWORD, HeldSeen> HeldSpans() const;
  bool HoldDecidable() const;
  void Decide();
  void DecideStart();
  // StreamTime::JudgeFirstTime over the run's held first times of the clock
  // streams (Sound where one stream alone has nothing to tell it by), with
  // the packets judged.
  StreamTime::FirstTime JudgeFirstTimes(std::vector<StreamTime::TimeSeen>& seen, std::vector<Held*>& held) const;
  // Takes out the run's first times that are damaged.
  void TakeOutDamagedFirsts();
  // A step hold is decided on the facts it shows (GatherStepFacts), case by
  // case: a few damaged times (TakeLoneTimes), a stream running away past
  // every other's end (TakeRunAway), every stream ahead at once, a stretch
  // lost or a jump of the clock (WeighEveryStreamAhead, TakeClockJump), or
  // a stream that steps while the others go on (TakeGaps). The first two
  // say whether they decided it.
  struct StepFacts {
    // The first two times each stream shows after the step, on the moves in
    // force, and the latest of each.
    struct Seen {
      REFERENCE_TIME first = INVALID_TIME, second = INVALID_TIME, latest = INVALID_TIME;
      Held* firstHeld = nullptr;
      int count = 0;
    };
    std::map<DWORD, Seen> seen;
    // The streams that stepped, and where the others go on (INVALID_TIME: every
    // stream stepped).
    std::vector<DWORD> moved;
    REFERENCE_TIME othersAt = INVALID_TIME;
    // Where every other stream has got to, and whether one goes on.
    REFERENCE_TIME othersEnd = INVALID_TIME;
    bool othersGoOn = false;
    // A later time of the stepping stream back in its old run.
    REFERENCE_TIME returns = INVALID_TIME;
    bool pastEveryEnd = false, ownRunBack = false, goesOnThere = false;
    // Every stream stepped ahead by what the last jump of the clock moved
    // them back by.
    bool comesBack = false;
  };
  void DecideStep();
  StepFacts GatherStepFacts();
  // Of the sound that began a hold out of step with its own frames: the
  // packets from it on until one comes back in step (Back, with each
  // packet's place by the frames before it in `placed`), one that goes on
  // in step with none of it (No), or none yet (Wait).
  enum class SoundReturn { Wait, Back, No };
  SoundReturn SoundComesBack(std::vector<std::pair<const Held*, REFERENCE_TIME>>* placed) const;
  bool TakeEarlySound();
  bool TakeLoneTimes(StepFacts& f);
  bool LastAfterGap(const StepFacts& f) const;
  bool TakeRunAway(const StepFacts& f);
  void WeighEveryStreamAhead(StepFacts& f);
  void TakeClockJump(StepFacts& f);
  void TakeGaps(StepFacts& f);
  // Every clock stream stepped ahead at once, each by between `least` and
  // `most`, none going on through the step: whether that is a stretch lost
  // from the recording, kept in place as a hole (else the clock was set
  // anew).
  bool LostStretch(REFERENCE_TIME least, REFERENCE_TIME most) const;
  // Hands on what is held, through the rules again with the decisions made.
  void Release(Ready& ready);
  void Pass(Held& h, Ready& ready);
  std::string StreamName(const Clock& c) const;
  // Of the times a stream shows after a step (from where m_before says it
  // stood) that landed at `landed`: how many go on in the run before,
  // and whether one goes on where the step landed. The first is the step's.
  struct AfterStep {
    int oldRun = 0;
    bool there = false;
  };
  AfterStep TimesAfterStep(DWORD track, REFERENCE_TIME landed) const;
  // Whether a time of a stream after a step goes on in its run before it.
  bool Continues(DWORD track, REFERENCE_TIME t) const;
  // The held times of the stream that began a step hold, from the first on,
  // that lie out of its run before it goes on in it: a few damaged times.
  // Empty when it does not go on in its run after at most as many as a
  // decoding order keeps back.
  std::vector<Held*> OutOfRun();

  REFERENCE_TIME m_offset = 0;
  REFERENCE_TIME m_length = 0;
  REFERENCE_TIME m_from = 0;
  REFERENCE_TIME m_shift = 0;  // every stream's move
  REFERENCE_TIME m_lastJump = 0;  // what the last jump of the clock added to it
  REFERENCE_TIME m_joined = 0;    // what every jump of the clock added to it
  bool m_lengthDoubted = false;
  bool m_clockStepped = false;
  bool m_countsPackets = false;
  bool m_packetsLost = false;
  // The hold began where the container said its clock was set anew.
  bool m_hinted = false;
  // The data has ended: what is held is decided on what came.
  bool m_flushing = false;
  std::map<DWORD, Clock> m_clocks;
  bool m_started = false;  // the run's first times are decided

  Hold m_hold = Hold::None;
  DWORD m_trigger = 0;
  // The stream that began the hold stepped ahead of where every other
  // stream ends: a gap only if another stream goes on through it.
  bool m_aheadOfOthers = false;
  // The hold is decided at the end of the data: no stream goes on.
  std::deque<Held> m_held;
  size_t m_heldBytes = 0;
  // Held packets on their way through the rules again after a decision.
  std::deque<Held> m_replay;
  bool m_releasing = false;
  // At a step: where each clock stream stood before it.
  struct Before {
    REFERENCE_TIME end;
    REFERENCE_TIME latest;
    // The earliest time a picture of the stream may still come at by its
    // decoding order (its latest for sound).
    REFERENCE_TIME low;
  };
  std::map<DWORD, Before> m_before;
  // Whether a time goes on in a stream's run from where it stood: within
  // the step limits of its latest time, or a picture reordered.
  static bool InRun(const Before& b, REFERENCE_TIME t);
};

// ---------------------------------------------------------------------------
// The rules

template <class P>
std::string CStreamTimelineOf<P>::StreamName(const Clock& c) const {
  // By its kind, as the user knows the streams; the track tells apart
  // several of one kind.
  int ofKind = 0;
  for (const auto& [track, o] : m_clocks) ofKind += o.keepsClock && o.audio == c.audio && o.first != INVALID_TIME;
  const std::string kind = c.audio ? "The sound" : "The picture";
  return ofKind > 1 ? kind + " of track " + std::to_string(c.track) : kind;
}

template <class P>
void CStreamTimelineOf<P>::Reset(REFERENCE_TIME offset, REFERENCE_TIME length, REFERENCE_TIME from) {
  m_offset = offset;
  m_length = std::max<REFERENCE_TIME>(length, 0);
  m_from = from;
  m_shift = 0;
  m_lastJump = 0;
  m_joined = 0;
  m_lengthDoubted = false;
  m_clockStepped = false;
  m_countsPackets = m_packetsLost = false;
  m_hinted = false;
  m_clocks.clear();
  m_started = false;
  m_hold = Hold::None;
  m_aheadOfOthers = false;
  m_held.clear();
  m_heldBytes = 0;
  m_replay.clear();
  m_releasing = false;
  m_before.clear();
  Restarted();
}

template <class P>
void CStreamTimelineOf<P>::AddStream(DWORD track, const CMediaType& mt, bool sparse) {
  Clock& c = ClockOf(track);
  c.mt = mt;
  c.audio = mt.majortype == MEDIATYPE_Audio;
  c.keepsClock = !sparse && (c.audio || mt.majortype == MEDIATYPE_Video);
  // Every picture format block keeps the frame time at the same place.
  const bool picture = mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_VideoInfo2 ||
                       mt.formattype == FORMAT_MPEGVideo || mt.formattype == FORMAT_MPEG2Video;
  if (mt.majortype == MEDIATYPE_Video && picture && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const REFERENCE_TIME typed = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
    // A header's frame time longer than a step is no frame a stream plays.
    c.frameTime = typed > 0 && typed <= StreamTime::kStepAhead ? typed : 0;
  }
}

template <class P>
typename CStreamTimelineOf<P>::Clock& CStreamTimelineOf<P>::ClockOf(DWORD track) {
  Clock& c = m_clocks[track];
  c.track = track;
  return c;
}

template <class P>
REFERENCE_TIME CStreamTimelineOf<P>::Placed(const Clock& c, REFERENCE_TIME t) const {
  return AddRefTimes(AddRefTimes(t, m_shift), c.shift);
}

template <class P>
REFERENCE_TIME CStreamTimelineOf<P>::EndOf(const Clock& c) const {
  if (c.latest == INVALID_TIME) return INVALID_TIME;
  // The spacing of the stream's own times wins over a header's frame time
  // that is longer than it.
  REFERENCE_TIME frame = c.frameTime;
  if (StreamTime::FrameTimeOff(frame, c.step)) frame = c.step;
  if (frame <= 0) frame = c.audio ? 0 : StreamTime::kDefaultFrameTime;
  REFERENCE_TIME end = AddRefTimes(c.latest, frame);
  // A stop far past the stream's own step is no length the stream plays.
  if (c.stop != INVALID_TIME && c.stop > end && c.stop <= AddRefTimes(c.latest, StreamTime::kStepAhead)) end = c.stop;
  return end;
}

template <class P>
REFERENCE_TIME CStreamTimelineOf<P>::OthersEnd(const Clock& c) const {
  REFERENCE_TIME end = INVALID_TIME;
  for (const auto& [track, o] : m_clocks)
    if (o.keepsClock && &o != &c) end = std::max(end, EndOf(o));
  return end;
}

template <class P>
bool CStreamTimelineOf<P>::Suspect(const Clock& c, REFERENCE_TIME placed) const {
  using namespace StreamTime;
  if (c.latest == INVALID_TIME) {
    // A stream that shows up late is judged against where the others are.
    REFERENCE_TIME others = INVALID_TIME;
    for (const auto& [track, o] : m_clocks)
      if (o.keepsClock && &o != &c) others = std::max(others, o.latest);
    return others != INVALID_TIME && (placed > AddRefTimes(others, kFarFromOthers) || placed < Minus(others, kFarFromOthers));
  }
  if (m_clockStepped) return true;
  if (placed > AddRefTimes(c.latest, kStepAhead) || (placed < Minus(c.latest, kStepBack) && !Reordered(c, placed)))
    return true;
  if (c.audio && SoundOutOfStep(c, placed)) return true;
  // A step of more than a frame or two that lands past where every other
  // stream ends: a gap only if another stream goes on through it.
  if (placed <= AddRefTimes(c.latest, kPastEnd)) return false;
  const REFERENCE_TIME others = OthersEnd(c);
  return others != INVALID_TIME && placed > AddRefTimes(others, kPastEnd);
}

template <class P>
void CStreamTimelineOf<P>::Add(std::unique_ptr<P> p, Ready& ready) {
  if (!p) return;
  Held h{std::move(p), INVALID_TIME, INVALID_TIME, std::exchange(m_packetsLost, false)};
  if (h.packet->rtStart != INVALID_TIME) h.start = Minus(h.packet->rtStart, m_offset);
  if (h.packet->rtStart != INVALID_TIME && h.packet->rtStop != INVALID_TIME) h.stop = Minus(h.packet->rtStop, m_offset);
  Take(std::move(h), ready);
}

template <class P>
void CStreamTimelineOf<P>::Take(Held h, Ready& ready) {
  if (m_hold != Hold::None) {
    m_heldBytes += h.packet->size();
    m_held.push_back(std::move(h));
    if (HoldDecidable()) {
      Decide();
      Release(ready);
    }
    return;
  }
  const DWORD track = h.packet->TrackNumber;
  Clock& c = ClockOf(track);
  if (!c.keepsClock || h.start == INVALID_TIME) return Pass(h, ready);
  if (!m_started) {
    BeginHold(Hold::Start, track);
    return Take(std::move(h), ready);
  }
  const REFERENCE_TIME placed = Placed(c, h.start);
  if (c.accept) {
    c.accept = false;
    return Pass(h, ready);
  }
  if (Suspect(c, placed)) {
    m_hinted = m_clockStepped;
    m_clockStepped = false;
    BeginHold(Hold::Step, track);
    const REFERENCE_TIME others = OthersEnd(c);
    m_aheadOfOthers = !m_hinted && others != INVALID_TIME && placed > AddRefTimes(others, StreamTime::kPastEnd);
    return Take(std::move(h), ready);
  }
  Pass(h, ready);
}

template <class P>
void CStreamTimelineOf<P>::BeginHold(Hold why, DWORD trigger) {
  m_hold = why;
  m_trigger = trigger;
  m_aheadOfOthers = false;
  m_before.clear();
  for (const auto& [track, c] : m_clocks)
    if (c.keepsClock && c.latest != INVALID_TIME)
      m_before[track] = {EndOf(c), c.latest, c.audio ? c.latest : c.RecentLow()};
}

template <class P>
std::map<DWORD, typename CStreamTimelineOf<P>::HeldSeen> CStreamTimelineOf<P>::HeldSpans() const {
  using namespace StreamTime;
  std::map<DWORD, HeldSeen> seen;
  auto before = m_hold == Hold::Step ? m_before.find(m_trigger) : m_before.end();
  for (const Held& h : m_held) {
    if (h.start == INVALID_TIME) continue;
    auto it = m_clocks.find(h.packet->TrackNumber);
    if (it == m_clocks.end() || !it->second.keepsClock) continue;
    HeldSeen& s = seen[h.packet->TrackNumber];
    // (Its first time is left out of its span: it may be the damaged one.)
    if (s.count++ == 0) {
      s.first = h.start;
      continue;
    }
    s.low = s.low == INVALID_TIME ? h.start : std::min(s.low, h.start);
    s.high = s.high == INVALID_TIME ? h.start : std::max(s.high, h.start);
    if (before != m_before.end() && h.packet->TrackNumber == m_trigger && !it->second.audio &&
        std::abs(Minus(Placed(it->second, h.start), before->second.latest)) <= kStepAhead)
      continue;
    s.spanLow = s.spanLow == INVALID_TIME ? h.start : std::min(s.spanLow, h.start);
    s.spanHigh = s.spanHigh == INVALID_TIME ? h.start : std::max(s.spanHigh, h.start);
  }
  return seen;
}

template <class P>
bool CStreamTimelineOf<P>::HoldDecidable() const {
  using namespace StreamTime;
  if (m_held.size() > kMaxHeldPackets || m_heldBytes > kMaxHeldBytes) return true;
  const std::map<DWORD, HeldSeen> seen = HeldSpans();
  // A stream that has run on this far without the others showing will not
  // be joined by them soon: decide without them. (Once every stream has
  // shown, a step ahead of them waits until one reaches where it landed.)
  bool allShown = true;
  if (m_hold == Hold::Start) {
    for (const auto& [track, c] : m_clocks) allShown = allShown && (!c.keepsClock || seen.count(track));
  } else {
    for (const auto& [track, b] : m_before) allShown = allShown && seen.count(track);
  }
  if (!allShown)
    for (const auto& [track, s] : seen)
      if (s.spanLow != INVALID_TIME && Minus(s.spanHigh, s.spanLow) > kFarFromOthers) return true;
  if (m_hold == Hold::Start) {
    for (const auto& [track, c] : m_clocks)
      if (c.keepsClock && !seen.count(track)) return false;
    // (A damaged first time is told by where its stream goes on.)
    std::vector<TimeSeen> firsts;
    std::vector<Held*> held;
    return JudgeFirstTimes(firsts, held) != FirstTime::Undecided;
  }
  for (const auto& [track, before] : m_before)
    if (!seen.count(track)) return false;
  // One more time of the stream that stepped tells a single damaged time
  // from a stream that goes on from where it stepped to.
  auto trig = seen.find(m_trigger);
  if (trig == seen.end() || trig->second.count < 2) return false;
  const Clock& t = m_clocks.at(m_trigger);
  const REFERENCE_TIME landed = Placed(t, trig->second.first);
  if (t.audio && !m_hinted && m_before.count(m_trigger) &&
      std::abs(Minus(landed, m_before.at(m_trigger).end)) > StreamTime::kSoundBack &&
      trig->second.count <= StreamTime::kMaxReorder + 1 &&
      SoundComesBack(nullptr) == SoundReturn::Wait)
    return false;
  // Pictures of the run before a step may follow the picture past it that
  // they refer to: a picture stream that goes on in its old run is a single
  // damaged time only once it has shown more than a decoding order keeps
  // back without going on where it landed.
  bool there = true;
  if (!m_hinted && !t.audio && m_before.count(m_trigger)) {
    const AfterStep after = TimesAfterStep(m_trigger, landed);
    there = after.there;
    if (!there && after.oldRun <= kMaxReorder) return false;
  }
  if (!m_aheadOfOthers) return true;
  // A step ahead of every other stream's end is a gap once another stream
  // reaches where it landed; until then (or the end of the data) it may be
  // a time stamped far past the rest.
  for (const auto& [track, s] : seen) {
    if (track == m_trigger) continue;
    const REFERENCE_TIME reached = Placed(m_clocks.at(track), std::max(s.first, s.high));
    if (reached >= Minus(landed, kPastEnd)) return true;
  }
  // The stream that stepped goes on in its old run: a single damaged time.
  return !there && Placed(t, trig->second.low) < Minus(landed, kPastEnd);
}

template <class P>
typename CStreamTimelineOf<P>::AfterStep CStreamTimelineOf<P>::TimesAfterStep(DWORD track,
                                                                            REFERENCE_TIME landed) const {
  using namespace StreamTime;
  AfterStep after;
  bool first = true;
  const Clock& c = m_clocks.at(track);
  const Before& before = m_before.at(track);
  for (const Held& h : m_held) {
    if (h.start == INVALID_TIME || h.packet->TrackNumber != track) continue;
    if (std::exchange(first, false)) continue;
    const REFERENCE_TIME at = Placed(c, h.start);
    if (InRun(before, at))
      ++after.oldRun;
    else if (at > landed && at <= AddRefTimes(landed, kStepAhead))
      after.there = true;  // a run goes on from there (the same damaged time again does not)
  }
  return after;
}

template <class P>
bool CStreamTimelineOf<P>::Continues(DWORD track, REFERENCE_TIME t) const {
  using namespace StreamTime;
  auto b = m_before.find(track);
  if (b == m_before.end() || t == INVALID_TIME) return false;
  if (m_hinted) return t >= Minus(b->second.end, kJoinSlack) && t <= AddRefTimes(b->second.end, kJoinSlack);
  return InRun(b->second, t);
}

template <class P>
bool CStreamTimelineOf<P>::InRun(const Before& b, REFERENCE_TIME t) {
  using namespace StreamTime;
  return t >= std::min(Minus(b.latest, kStepBack), b.low) && t <= AddRefTimes(b.latest, kStepAhead);
}

template <class P>
std::vector<typename CStreamTimelineOf<P>::Held*> CStreamTimelineOf<P>::OutOfRun() {
  std::vector<Held*> out;
  const Clock& c = ClockOf(m_trigger);
  for (Held& h : m_held) {
    if (h.start == INVALID_TIME || h.packet->TrackNumber != m_trigger) continue;
    if (Continues(m_trigger, Placed(c, h.start))) return out;
    if (out.size() > StreamTime::kMaxReorder) break;
    out.push_back(&h);
  }
  return {};
}

template <class P>
void CStreamTimelineOf<P>::Decide() {
  if (m_hold == Hold::Start) {
    DecideStart();
    return;
  }
  DecideStep();
  // Whatever was decided, the packet that began the hold goes on by it:
  // the next round starts past it.
  ClockOf(m_trigger).accept = true;
}

template <class P>
StreamTime::FirstTime CStreamTimelineOf<P>::JudgeFirstTimes(std::vector<StreamTime::TimeSeen>& seen,
                                                           std::vector<Held*>& held) const {
  std::map<DWORD, bool> streams;
  for (const Held& h : m_held) {
    auto it = m_clocks.find(h.packet->TrackNumber);
    // A packet that lasts no time (a codec's set-up headers, which Ogg times
    // at the stream's start) shows nothing to judge a time by.
    if (h.start == INVALID_TIME || h.stop == h.start || it == m_clocks.end() || !it->second.keepsClock) continue;
    seen.push_back({it->first, Placed(it->second, h.start)});
    held.push_back(const_cast<Held*>(&h));
    streams[it->first] = true;
  }
  return streams.size() < 2 ? StreamTime::FirstTime::Plausible : StreamTime::JudgeFirstTime(seen);
}

template <class P>
void CStreamTimelineOf<P>::TakeOutDamagedFirsts() {
  using namespace StreamTime;
  for (;;) {
    std::vector<TimeSeen> seen;
    std::vector<Held*> held;
    if (JudgeFirstTimes(seen, held) != FirstTime::Damaged) return;
    // The time and the same written again before its stream goes on. A
    // picture is given none (the decoder counts on from it); sound is timed
    // back from where its stream goes on.
    const TimeSeen lone = seen.front();
    Clock& c = ClockOf(lone.stream);
    std::vector<Held*> damaged;
    REFERENCE_TIME due = INVALID_TIME;
    for (size_t i = 0; i < seen.size() && due == INVALID_TIME; i++)
      if (seen[i].stream == lone.stream) {
        if (seen[i].time == lone.time)
          damaged.push_back(held[i]);
        else
          due = held[i]->start;
      }
    for (auto it = damaged.rbegin(); it != damaged.rend(); ++it) {
      Held* h = *it;
      const REFERENCE_TIME length =
          h->stop == INVALID_TIME ? 0 : std::clamp<REFERENCE_TIME>(Minus(h->stop, h->start), 0, kStepAhead);
      if (c.audio) {
        h->stop = h->stop == INVALID_TIME ? INVALID_TIME : due;
        h->start = due = Minus(due, length);
      } else {
        h->start = h->stop = INVALID_TIME;
      }
      Note(StreamName(c) + " has a time far out of its run: its own step was taken instead", "times");
    }
  }
}

template <class P>
void CStreamTimelineOf<P>::DecideStart() {
  using namespace StreamTime;
  m_started = true;
  TakeOutDamagedFirsts();
  std::map<DWORD, REFERENCE_TIME> firsts;
  for (const Held& h : m_held) {
    if (h.start == INVALID_TIME) continue;
    Clock& c = ClockOf(h.packet->TrackNumber);
    if (c.keepsClock && !firsts.count(h.packet->TrackNumber)) firsts[h.packet->TrackNumber] = Placed(c, h.start);
  }
  // The run starts where the earliest stream that lies within the source
  // starts; a stream that starts past the source's stated end, or far
  // from every other stream, belongs to no part of it.
  const REFERENCE_TIME end = m_length > 0 ? AddRefTimes(m_length, kPastEnd) : INT64_MAX;
  REFERENCE_TIME reference = INVALID_TIME;
  for (const auto& [track, t] : firsts)
    if (t <= end && (reference == INVALID_TIME || t < reference)) reference = t;
  if (reference == INVALID_TIME) reference = 0;
  REFERENCE_TIME latest = INVALID_TIME;
  for (const auto& [track, t] : firsts) {
    Clock& c = ClockOf(track);
    c.accept = true;
    if (t <= end && t <= AddRefTimes(reference, kFarFromOthers)) {
      latest = std::max(latest, t);
      continue;
    }
    c.shift = AddRefTimes(c.shift, Minus(reference, t));
    m_lengthDoubted = true;
    const std::string length = m_length > 0 ? " (the source lasts " + RefTimeText(m_length) + ")" : "";
    Note(StreamName(c) + " starts at " + RefTimeText(t) + length + ": it is taken to start at " + RefTimeText(reference),
         "streams");
    latest = std::max(latest, reference);
  }
  // The writers put black or silence in front of a late start up to
  // kMaxLead (an edit list's empty edit, a recording joined in progress);
  // a run whose streams start further from where it was asked to start
  // would leave each writer to bring its own stream to the start alone,
  // apart from the others. The whole run starts there instead, every
  // stream keeping its place against the others.
  if (firsts.empty() || (Minus(latest, m_from) <= kMaxLead && Minus(reference, m_from) >= -kMaxLead)) return;
  // Sound less than a frame ahead of the picture is a coder's priming, which
  // the writers cut at any start: the run starts with the picture then, not
  // a black frame in front of it.
  REFERENCE_TIME start = reference, picture = INVALID_TIME, frame = kDefaultFrameTime;
  for (const auto& [track, t] : firsts) {
    const Clock& c = ClockOf(track);
    if (c.audio || (picture != INVALID_TIME && t >= picture)) continue;
    picture = t;
    frame = c.frameTime > 0 ? c.frameTime : kDefaultFrameTime;
  }
  if (picture != INVALID_TIME && picture < AddRefTimes(reference, frame)) start = picture;
  m_shift = AddRefTimes(m_shift, Minus(m_from, start));
  Note("The source's streams start at " + RefTimeText(start) + ": they are taken to start at " + RefTimeText(m_from),
       "runs");
}

template <class P>
void CStreamTimelineOf<P>::DecideStep() {
  if (TakeEarlySound()) return;
  StepFacts f = GatherStepFacts();
  if (TakeLoneTimes(f) || TakeRunAway(f)) return;
  WeighEveryStreamAhead(f);
  if (f.othersAt == INVALID_TIME)
    TakeClockJump(f);
  else
    TakeGaps(f);
}

template <class P>
typename CStreamTimelineOf<P>::StepFacts CStreamTimelineOf<P>::GatherStepFacts() {
  using namespace StreamTime;
  StepFacts f;
  auto& seen = f.seen;
  for (Held& h : m_held) {
    if (h.start == INVALID_TIME) continue;
    Clock& c = ClockOf(h.packet->TrackNumber);
    if (!c.keepsClock) continue;
    auto& s = seen[h.packet->TrackNumber];
    const REFERENCE_TIME t = Placed(c, h.start);
    if (s.first == INVALID_TIME) {
      s.first = t;
      s.firstHeld = &h;
    } else if (s.second == INVALID_TIME) {
      s.second = t;
    }
    ++s.count;
    s.latest = s.latest == INVALID_TIME ? t : std::max(s.latest, t);
  }
  const Clock& trigger = ClockOf(m_trigger);
  const auto& t = seen[m_trigger];
  // Where the other streams are: a stream that steps ahead to there while
  // they go on has a real gap.
  for (const auto& [track, s] : seen) {
    if (Continues(track, s.first))
      f.othersAt = std::max(f.othersAt, s.latest);
    else if (m_before.count(track) || track == m_trigger)
      f.moved.push_back(track);
  }
  for (const auto& [track, b] : m_before)
    if (track != m_trigger) f.othersEnd = std::max(f.othersEnd, b.end);
  for (const auto& [track, s] : seen)
    if (track != m_trigger) {
      f.othersEnd = std::max(f.othersEnd, s.latest);
      f.othersGoOn = f.othersGoOn || Continues(track, s.first);
    }
  for (const Held& h : m_held)
    if (h.start != INVALID_TIME && h.packet->TrackNumber == m_trigger && &h != t.firstHeld) {
      const REFERENCE_TIME at = Placed(trigger, h.start);
      if (at < Minus(t.first, kPastEnd)) f.returns = f.returns == INVALID_TIME ? at : std::min(f.returns, at);
    }
  // A step ahead that no other stream goes on to, while they have ended
  // or go on where they were.
  f.pastEveryEnd = m_aheadOfOthers && t.first != INVALID_TIME && f.othersEnd != INVALID_TIME &&
                   t.first > AddRefTimes(f.othersEnd, kPastEnd);
  // Sound that steps back into its own run and goes on from there (blocks
  // out of order) is no single time: it keeps its own times.
  f.ownRunBack = trigger.audio && t.first != INVALID_TIME && trigger.first != INVALID_TIME && t.first >= trigger.first &&
                 m_before.count(m_trigger) && t.first < m_before[m_trigger].latest && t.second != INVALID_TIME &&
                 t.second >= t.first && t.second < AddRefTimes(t.first, kStepBack);
  // A picture stream that goes on where it stepped to, after pictures of
  // its run before that come in decoding order, stepped for good.
  f.goesOnThere = !m_hinted && !trigger.audio && m_before.count(m_trigger) && t.first != INVALID_TIME &&
                  TimesAfterStep(m_trigger, t.first).there;
  return f;
}

template <class P>
typename CStreamTimelineOf<P>::SoundReturn CStreamTimelineOf<P>::SoundComesBack(
    std::vector<std::pair<const Held*, REFERENCE_TIME>>* placed) const {
  using namespace StreamTime;
  const Clock& c = m_clocks.at(m_trigger);
  REFERENCE_TIME due = m_before.at(m_trigger).end, length = 0;
  size_t out = 0;
  for (const Held& h : m_held) {
    if (h.packet->TrackNumber != m_trigger) continue;
    if (h.start != INVALID_TIME) {
      const REFERENCE_TIME off = std::abs(Minus(Placed(c, h.start), due));
      if (out > 0 && off <= std::min(kStepBack / 10, length / 2)) return SoundReturn::Back;
      if (off <= kSoundBack || out > static_cast<size_t>(kMaxReorder)) return SoundReturn::No;
      ++out;
    } else if (out == 0) {
      continue;
    }
    if (placed) placed->emplace_back(&h, due);
    const REFERENCE_TIME own = SoundLength(c, *h.packet);
    if (own == INVALID_TIME) return SoundReturn::No;
    due = AddRefTimes(due, own);
    length = AddRefTimes(length, own);
  }
  return SoundReturn::Wait;
}

template <class P>
bool CStreamTimelineOf<P>::TakeEarlySound() {
  using namespace StreamTime;
  // Sound timed out of step with its own frames (before where they end, or
  // past it beside the other streams), that comes back after a few packets
  // exactly where those frames and the packets' own go on (counted, not
  // timed): the few times are damaged, and each packet is placed where the
  // one before it ends. Blocks out of order go on where the stream ended
  // before them instead, and a clock set anew or a real gap does not come
  // back: either keeps its times.
  Clock& c = ClockOf(m_trigger);
  if (!c.audio || m_hinted || !m_before.count(m_trigger)) return false;
  std::vector<std::pair<const Held*, REFERENCE_TIME>> placed;
  if (SoundComesBack(&placed) != SoundReturn::Back) return false;
  const REFERENCE_TIME moved = AddRefTimes(m_shift, c.shift);
  for (auto& [held, at] : placed) {
    // (The held packets are this line's own: they are placed here.)
    Held* h = const_cast<Held*>(held);
    if (h->start == INVALID_TIME) continue;
    const REFERENCE_TIME start = Minus(at, moved);
    if (h->stop != INVALID_TIME) h->stop = AddRefTimes(start, std::clamp<REFERENCE_TIME>(Minus(h->stop, h->start), 0, kStepAhead));
    h->start = start;
    Note(StreamName(c) + " has a time out of step with its own frames (they go on after it without a gap): it was "
             "placed where the frames before it end",
         "times");
  }
  c.accept = true;
  return true;
}

template <class P>
bool CStreamTimelineOf<P>::TakeLoneTimes(StepFacts& f) {
  using namespace StreamTime;
  // A time stamped alone out of its stream's run: the stream goes on where
  // it was right after (or, past every other stream's end, nothing of it
  // follows or it comes back). The time is damaged, and the stream's own
  // step stands in. (A few times out of the run, the stream going on in it
  // right after, are as many damaged ones: the same wild time written
  // again is no run.)
  Clock& trigger = ClockOf(m_trigger);
  const auto& t = f.seen[m_trigger];
  std::vector<Held*> damaged;
  if (f.pastEveryEnd) {
    if (t.firstHeld && (t.second == INVALID_TIME || (f.returns != INVALID_TIME && !f.goesOnThere))) damaged.push_back(t.firstHeld);
  } else if (!Continues(m_trigger, t.first) && !f.ownRunBack && !f.goesOnThere && !LastAfterGap(f)) {
    damaged = OutOfRun();
  }
  if (m_hinted || !m_before.count(m_trigger) || damaged.empty()) return false;
  // Sound goes on where the stream ended; a picture is given no time, so
  // that the decoder counts it on from the picture before (pictures come
  // in decoding order, and the end of the stream is no picture's time).
  REFERENCE_TIME due = Minus(m_before[m_trigger].end, AddRefTimes(m_shift, trigger.shift));
  for (Held* h : damaged) {
    if (trigger.audio) {
      const REFERENCE_TIME length =
          h->stop == INVALID_TIME ? 0 : std::clamp<REFERENCE_TIME>(Minus(h->stop, h->start), 0, kStepAhead);
      h->stop = h->stop == INVALID_TIME ? INVALID_TIME : AddRefTimes(due, length);
      h->start = due;
      due = AddRefTimes(due, length);
    } else {
      h->start = h->stop = INVALID_TIME;
    }
    Note(StreamName(trigger) + " has a time far out of its run: its own step was taken instead", "times");
  }
  trigger.accept = true;
  return true;
}

template <class P>
bool CStreamTimelineOf<P>::LastAfterGap(const StepFacts& f) const {
  // At the end of the data, a stream whose last unit stepped ahead past a
  // gap the other streams went on over (a screen recording's last picture
  // seconds after the one before), followed only by what a decoding order
  // keeps back of its run before (the pictures shown before it): nothing of
  // the stream says its time is wrong, and the others' time reached it. (A
  // damaged time is told by the stream going on in its run after it.)
  const auto& t = f.seen.at(m_trigger);
  if (!m_flushing || t.first == INVALID_TIME || f.othersEnd == INVALID_TIME || f.othersEnd < t.first) return false;
  if (m_clocks.at(m_trigger).audio || !m_before.count(m_trigger) || t.first <= m_before.at(m_trigger).latest)
    return false;
  const AfterStep after = TimesAfterStep(m_trigger, t.first);
  return !after.there && after.oldRun + 1 == t.count && after.oldRun <= StreamTime::kMaxReorder;
}

template <class P>
bool CStreamTimelineOf<P>::TakeRunAway(const StepFacts& f) {
  if (!f.pastEveryEnd || !m_before.count(m_trigger)) return false;
  // The stream goes on from a place no other stream reaches: it goes on
  // from its own run.
  Clock& trigger = ClockOf(m_trigger);
  const REFERENCE_TIME first = f.seen.at(m_trigger).first;
  const REFERENCE_TIME from = m_before[m_trigger].end;
  trigger.accept = true;
  trigger.shift = AddRefTimes(trigger.shift, Minus(from, first));
  Note(StreamName(trigger) + "'s time jumps from " + RefTimeText(from) + " to " + RefTimeText(first) +
           (f.othersGoOn ? " while the other streams go on" : " past where the other streams end") +
           ": it goes on at " + RefTimeText(from),
       "jumps");
  return true;
}

template <class P>
void CStreamTimelineOf<P>::WeighEveryStreamAhead(StepFacts& f) {
  using namespace StreamTime;
  // Every stream stepped ahead at once, none going on through the step: no
  // gap but a jump of the clock, unless the source lost data there (its
  // packets after the step are marked so), whose stretch keeps its place.
  auto& seen = f.seen;
  bool allAhead = m_aheadOfOthers && !m_before.empty();
  bool lostData = false;
  REFERENCE_TIME least = INVALID_TIME, most = INVALID_TIME;  // of the streams' steps
  for (const auto& [track, b] : m_before) {
    auto it = seen.find(track);
    allAhead = allAhead && it != seen.end() && it->second.first > AddRefTimes(b.end, kPastEnd);
    if (!allAhead) break;
    const REFERENCE_TIME step = Minus(it->second.first, b.end);
    least = least == INVALID_TIME ? step : std::min(least, step);
    most = most == INVALID_TIME ? step : std::max(most, step);
  }
  for (const Held& h : m_held) lostData = lostData || h.packet->bDiscontinuity;
  // A step that takes back the last jump back of the clock lands where the
  // container's own clock goes on without that move (a damaged time of the
  // part between, which the parts around it mend): the clock comes back,
  // and nothing is missing.
  f.comesBack = allAhead && !m_hinted && m_lastJump > 0 && std::abs(Minus(least, m_lastJump)) <= kPastEnd &&
                std::abs(Minus(most, m_lastJump)) <= kPastEnd;
  if (allAhead && !f.comesBack && LostStretch(least, most)) {
    // Kept in place: each stream goes on past a gap of its own.
    f.othersAt = INVALID_TIME;
    f.moved.clear();
    for (const auto& [track, b] : m_before) {
      f.moved.push_back(track);
      f.othersAt = std::max(f.othersAt, seen[track].latest);
      ClockOf(track).holePending = true;
    }
    REFERENCE_TIME from = INVALID_TIME, to = INVALID_TIME;
    for (const auto& [track, b] : m_before) {
      from = std::max(from, b.end);
      to = to == INVALID_TIME ? seen[track].first : std::min(to, seen[track].first);
    }
    Note("Every stream's time steps ahead at once from " + RefTimeText(from) + " to " + RefTimeText(to) +
             ": a stretch missing from the recording, kept as a hole (the picture before held, silence)",
         "holes");
  } else if (allAhead && (f.comesBack || !lostData)) {
    f.othersAt = INVALID_TIME;
    f.moved.clear();
    for (const auto& [track, b] : m_before) f.moved.push_back(track);
  }
}

template <class P>
void CStreamTimelineOf<P>::TakeClockJump(StepFacts& f) {
  using namespace StreamTime;
  // Every stream moved: the clock jumped. Where every stream that goes on
  // needs the same move to go on at its own end (within the rounding of a
  // container's times: a damaged time of one part), that move keeps each
  // continuous, the picture's own where it is one of them. Otherwise the
  // part after begins where the latest stream before it ended (sound may
  // overlap a little, as it plays on without a break), each stream keeping
  // its place against the others. Either way no stream that shows nothing
  // after the step is overlapped.
  REFERENCE_TIME end = INVALID_TIME, begin = INVALID_TIME, least = INVALID_TIME, most = INVALID_TIME;
  REFERENCE_TIME picture = INVALID_TIME, past = INVALID_TIME;
  for (DWORD track : f.moved) begin = begin == INVALID_TIME ? f.seen[track].first : std::min(begin, f.seen[track].first);
  for (const auto& [track, b] : m_before) {
    const bool audio = ClockOf(track).audio;
    const REFERENCE_TIME stop = audio ? Minus(b.end, kSoundSlack) : b.end;
    end = std::max(end, stop);
    auto s = f.seen.find(track);
    if (s == f.seen.end() || s->second.first == INVALID_TIME) {
      if (begin != INVALID_TIME) past = std::max(past, Minus(stop, begin));
      continue;
    }
    const REFERENCE_TIME need = Minus(b.end, s->second.first);
    least = least == INVALID_TIME ? need : std::min(least, need);
    most = std::max(most, need);
    if (!audio) picture = std::max(picture, need);
  }
  REFERENCE_TIME move = end != INVALID_TIME && begin != INVALID_TIME ? Minus(end, begin) : INVALID_TIME;
  if (least != INVALID_TIME && Minus(most, least) <= kSoundSlack / 2)
    move = std::max(picture != INVALID_TIME ? picture : most, past);
  if (f.comesBack) {
    // The move of that jump is taken back: the parts around the damaged
    // one keep their own times.
    m_shift = Minus(m_shift, m_lastJump);
    m_joined = Minus(m_joined, m_lastJump);
    m_lastJump = 0;
  } else if (move != INVALID_TIME) {
    m_lastJump = move;
    m_shift = AddRefTimes(m_shift, m_lastJump);
    m_joined = AddRefTimes(m_joined, m_lastJump);
  }
  for (auto& [track, c] : m_clocks) {
    if (!c.keepsClock) continue;
    c.breakPending = c.latest != INVALID_TIME;
    if (f.seen.count(track)) c.accept = true;
  }
}

template <class P>
void CStreamTimelineOf<P>::TakeGaps(StepFacts& f) {
  using namespace StreamTime;
  for (DWORD track : f.moved) {
    Clock& c = ClockOf(track);
    const auto& s = f.seen[track];
    c.accept = true;
    auto b = m_before.find(track);
    const REFERENCE_TIME from = b != m_before.end() ? b->second.end : f.othersAt;
    // (No break is marked: the times say it, and a decoder told of a break
    // would drop what it holds from before the gap.) A step to where the
    // stream ended is no step at all; a step ahead to where another stream
    // goes on is a gap.
    if (s.first >= from && s.first <= AddRefTimes(f.othersAt, kFarFromOthers)) {
      continue;
    }
    // Sound that steps back into its own run (blocks out of order): its
    // own times place it; the sink drops what overlaps the sound before.
    if (c.audio && s.first < from && c.first != INVALID_TIME && s.first >= c.first) continue;
    // Far from where the others are: the stream goes on from its own run.
    c.shift = AddRefTimes(c.shift, Minus(from, s.first));
    Note(StreamName(c) + "'s time jumps from " + RefTimeText(from) + " to " + RefTimeText(s.first) +
             " while the other streams go on: it goes on at " + RefTimeText(from),
         "jumps");
  }
}

template <class P>
bool CStreamTimelineOf<P>::LostStretch(REFERENCE_TIME least, REFERENCE_TIME most) const {
  using namespace StreamTime;
  // A clock the container says was set anew, or a step further than a
  // recording loses, is closed; so is one whose streams land apart (a
  // recording's streams step together).
  if (m_hinted || least == INVALID_TIME || most > kLostStretch || Minus(most, least) > kStepAhead) return false;
  // Bytes the file lost there held the stretch: it keeps its place anyway.
  // A container that counts its packets shows whether any are missing at
  // the step; with none missing the clock was set anew.
  if (!m_countsPackets) return true;
  for (const Held& h : m_held)
    if (h.lostBefore || h.packet->bDiscontinuity) return true;
  return false;
}

template <class P>
void CStreamTimelineOf<P>::Release(Ready& ready) {
  // What was held goes through the rules again ahead of what is still to
  // be taken again from an earlier round, in file order; a round that
  // begins another hold adds to the same list instead of going deeper.
  m_replay.insert(m_replay.begin(), std::make_move_iterator(m_held.begin()), std::make_move_iterator(m_held.end()));
  m_held.clear();
  m_heldBytes = 0;
  m_hold = Hold::None;
  m_hinted = m_aheadOfOthers = false;
  if (m_releasing) return;
  m_releasing = true;
  while (!m_replay.empty()) {
    Held h = std::move(m_replay.front());
    m_replay.pop_front();
    Take(std::move(h), ready);
  }
  m_releasing = false;
}

template <class P>
void CStreamTimelineOf<P>::Flush(Ready& ready) {
  // Each round hands on at least the packet that began the hold.
  m_flushing = true;
  while (m_hold != Hold::None) {
    Decide();
    Release(ready);
  }
  m_flushing = false;
}

template <class P>
void CStreamTimelineOf<P>::Pass(Held& h, Ready& ready) {
  P& p = *h.packet;
  const DWORD track = p.TrackNumber;
  Clock& c = ClockOf(track);
  if (h.start == INVALID_TIME) {
    p.rtStart = p.rtStop = INVALID_TIME;
    Passed(c, p, false);
    ready.push_back(std::move(h.packet));
    return;
  }
  const REFERENCE_TIME t = Placed(c, h.start);
  REFERENCE_TIME stop = h.stop == INVALID_TIME ? INVALID_TIME : Placed(c, h.stop);
  // A stop before the start or far past it is no length: the packet keeps
  // its start only.
  if (stop != INVALID_TIME && (stop < t || Minus(stop, t) > StreamTime::kStepAhead)) stop = INVALID_TIME;
  if (c.keepsClock) {
    if (!c.audio) {
      c.recent[c.recentNext] = t;
      c.recentNext = (c.recentNext + 1) % c.recent.size();
      c.recentCount = std::min(c.recentCount + 1, c.recent.size());
    }
    if (c.last != INVALID_TIME && t > c.last && Minus(t, c.last) < StreamTime::kStepAhead) c.step = t - c.last;
    if (c.first == INVALID_TIME) c.first = t;
    c.last = t;
    c.latest = c.latest == INVALID_TIME ? t : std::max(c.latest, t);
    if (stop != INVALID_TIME) c.stop = c.stop == INVALID_TIME ? stop : std::max(c.stop, stop);
    if (c.breakPending) {
      p.bDiscontinuity = TRUE;
      c.breakPending = false;
    }
  }
  if (c.holePending) {
    p.bHoleBefore = true;
    c.holePending = false;
  }
  p.rtStart = t;
  p.rtStop = stop;
  Passed(c, p, true);
  ready.push_back(std::move(h.packet));
}
