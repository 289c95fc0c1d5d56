// Stream time: the units every time of the system is counted in, and the
// limits by which a step in a stream's times is told apart as a real gap, a
// jump of the source's clock or a damaged time. Every reader, the shared
// time line, the decoders, the writers and the conversion stages take these
// limits from here, so that no two places judge the same step differently.
#pragma once

#include <set>
#include <vector>

#include "platform/dshow/Structs.h"

namespace StreamTime {

// Times are counted in 100 ns units (UNITS a second).
constexpr REFERENCE_TIME kSecond = UNITS;
constexpr REFERENCE_TIME kMillisecond = UNITS / 1000;

// A stream may end this much past the source's content (its stated length,
// or the latest sane time any of its streams carries) before the rest is
// taken for a run-away and cut: an encoder's last frame or a sound frame's
// padding never takes more.
constexpr REFERENCE_TIME kPastEnd = 1 * kSecond;

// A step back of more than this in one stream's times is no reordering of
// pictures (B frames lie within a few frames of each other): either the
// source's clock jumped (seen in every stream) or the time is damaged.
constexpr REFERENCE_TIME kStepBack = 1 * kSecond;

// Pictures come in decoding order: a picture shown before another may come
// after it, up to this many pictures later (the most any picture coding
// keeps back). A picture after a gap that earlier pictures refer to comes
// ahead of them.
constexpr int kMaxReorder = 16;

// A step ahead of more than this in one stream's times is more than a frame
// or two left out: a gap (when another stream goes on over it), a jump of
// the clock (when every stream steps at once) or a damaged time.
constexpr REFERENCE_TIME kStepAhead = 5 * kSecond;

// A time further than this from where every other stream of the source is,
// and from the stream's own run, belongs to no part of the source: it is
// damaged, and the stream's own step is taken instead. The source's streams
// are interleaved far closer than this in every container read here.
constexpr REFERENCE_TIME kFarFromOthers = 10 * kSecond;

// A sound whose packet time and its counted samples differ by more than
// this has a hole (filled with silence) or an overlap (cut): less is the
// rounding of the container's time base.
constexpr REFERENCE_TIME kSoundSlack = 20 * kMillisecond;

// Sound timed further than this before where its own frames end (and more
// than half its last packet's length) overlaps sound already played: its
// time is out of step (stamped early, or blocks out of order), and where
// the stream goes on after it tells which.
constexpr REFERENCE_TIME kSoundBack = 250 * kMillisecond;

// The sound of a target is started at most this far from its picture with
// silence in front or a cut: beyond it the two belong to no common clock.
// No single gap is filled with more silence than this either.
constexpr REFERENCE_TIME kMaxLead = 60 * kSecond;

// Where the container says its clock was set anew, a part that goes on
// within this of where the part before ended did not jump (the rounding of
// a recorder's clock at a join).
constexpr REFERENCE_TIME kJoinSlack = 300 * kMillisecond;

// A step ahead of every stream at once by no more than this is a stretch
// lost from a recording (a segment or two of a live stream left out when
// its files are joined, a broken link while recording): the streams' own
// clocks say the time passed, so it is kept as a hole. A step further is a
// clock set anew (files of other recordings joined) and is closed. It stays
// below kMaxLead: no sink fills a longer hole with silence.
constexpr REFERENCE_TIME kLostStretch = 30 * kSecond;

// The frame time of a picture stream that states none and has not shown a
// step of its own yet: 25 frames a second, the commonest rate.
constexpr REFERENCE_TIME kDefaultFrameTime = 40 * kMillisecond;

// A header's frame time or time scale that puts a stream's length this many
// times off (or more) from what the rest of the file agrees on is damaged:
// the stream is timed by the rest. Within it a header may well be right (a
// stream shorter than the others, a frame rate that changes).
constexpr int kLengthOff = 4;
// Whether two lengths of one stream, one a header states and one the file's
// own evidence gives (its samples, the other streams, its bytes over its
// rate), lie kLengthOff times or more apart: the header is wrong. Every
// reader judges a header's time by this one test.
constexpr bool LengthsDisagree(double stated, double evidence) {
  return stated >= evidence * kLengthOff || stated * kLengthOff <= evidence;
}

// The vote of a header's stated value (a stream's length, a time scale)
// against what the file's own witnesses give for it (its samples, its bytes
// over their rate, its block times, the other streams): every reader takes
// its header's time by this one vote, with the one test above.
//
// A witness the file has not (a value of 0 or less) casts no vote.
struct Witness {
  double value = 0;
  // What it is, as the log line names it.
  const char* gives = "";
};
// Stands: a witness sides with the stated value. Wrong: the first witness
// overrules it (and gives the value to take instead). Undecided: the stated
// value is in doubt, and the file holds too little to tell what is right.
enum class Verdict { Stands, Wrong, Undecided };
struct Vote {
  Verdict verdict = Verdict::Stands;
  // Where wrong: the first witness's value and name, for the log line.
  double evidence = 0;
  const char* by = "";
};
// What a second witness must show, where the first one contradicts the
// stated value, for the first to overrule it.
enum class SecondWitness {
  // That it sides with the first (a file without it leaves the vote
  // undecided): a first witness that may be off itself.
  MustConfirm,
  // Nothing against the first, where the file has one.
  MayGainsay,
  // Nothing for the stated value: it may only defend it.
  MayDefend,
};
inline Vote VoteOnStated(double stated, Witness first, Witness second = {},
                         SecondWitness role = SecondWitness::MayGainsay) {
  if (!(first.value > 0)) return {Verdict::Undecided};
  if (!LengthsDisagree(stated, first.value)) return {Verdict::Stands};
  const bool has = second.value > 0;
  const bool withStated = has && !LengthsDisagree(stated, second.value);
  const bool withFirst = has && !LengthsDisagree(first.value, second.value);
  bool overruled = false;
  switch (role) {
    case SecondWitness::MustConfirm: overruled = withFirst; break;
    case SecondWitness::MayGainsay: overruled = !has || withFirst; break;
    case SecondWitness::MayDefend: overruled = !withStated; break;
  }
  if (overruled) return {Verdict::Wrong, first.value, first.gives};
  return {withStated ? Verdict::Stands : Verdict::Undecided};
}

// A frame time a header or a type states, against the spacing of the
// stream's own times: more than kFrameTimeLong times the spacing is no frame
// time of the stream (a damaged header, or a step over a gap taken for a
// frame), and the spacing stands in. Shorter is kept, down to a
// kFrameTimeShort-th of the spacing where that is judged too (`shortToo`,
// where the spacing is the stream's whole run): field-coded pictures and
// repeated frames lie within. Every reader and stage judges a header's
// frame time by this one test.
constexpr int kFrameTimeLong = 2;
constexpr int kFrameTimeShort = 3;
constexpr bool FrameTimeOff(REFERENCE_TIME frame, REFERENCE_TIME spacing, bool shortToo = false) {
  return spacing > 0 &&
         (frame <= 0 || frame > kFrameTimeLong * spacing || (shortToo && kFrameTimeShort * frame < spacing));
}

// A count of a sound's samples a container states (the advance of an Ogg
// stream's granule positions over its first pages, the median of them)
// against the samples the stream's own packets decode to over the same
// stretch (their block or frame sizes): the two agree in a well-formed
// stream but for what a writer trims at its ends, so one more than an
// eighth off counts no samples of the stream, and the packets' count
// times it. The picture side's FrameTimeOff, for a count that is exact.
constexpr bool SampleCountOff(INT64 stated, INT64 counted) {
  return counted > 0 && (stated <= 0 || 8 * (stated > counted ? stated - counted : counted - stated) > counted);
}

// A source's first times in file order, each with its stream: whether the
// first of them is a damaged stamp, by the evidence the time line takes for
// one in the middle of a stream. It is when its stream goes on out of its
// run right after (more than kStepBack back, more than kStepAhead ahead,
// or more than kStepBack ahead of a time written again: the same time
// written again, at most kMaxReorder more times, is no run of its own) and
// every other stream starts more than kStepBack from it too. A picture that
// shows a while before the next, as a slide show's, steps ahead as a run
// does.
struct TimeSeen {
  DWORD stream;
  REFERENCE_TIME time;
};
// Plausible: the first time is the stream's own; Damaged: a damaged stamp;
// Undecided: the times seen do not tell yet.
enum class FirstTime { Undecided, Plausible, Damaged };
inline FirstTime JudgeFirstTime(const std::vector<TimeSeen>& seen) {
  if (seen.empty()) return FirstTime::Undecided;
  const REFERENCE_TIME lone = seen[0].time;
  const DWORD stream = seen[0].stream;
  // (In 128 bits: a damaged time may lie anywhere in the range.)
  const auto from = [lone](REFERENCE_TIME t) { return static_cast<__int128>(t) - lone; };
  int again = 0;
  bool goesOn = false, others = false;
  std::set<DWORD> started{stream};
  for (const TimeSeen& s : seen) {
    const __int128 d = from(s.time);
    if (s.stream == stream) {
      if (goesOn) continue;
      if (d == 0) {
        if (++again > kMaxReorder + 1) return FirstTime::Plausible;
        continue;
      }
      // Alone, a time well ahead of the next may be a title shown a while;
      // written again for other pictures it was never theirs.
      if (d >= -kStepBack && d <= (again > 1 ? kStepBack : kStepAhead)) return FirstTime::Plausible;
      goesOn = true;
    } else if (started.insert(s.stream).second) {
      if (d >= -kStepBack && d <= kStepBack) return FirstTime::Plausible;
      others = true;
    }
  }
  return goesOn && others ? FirstTime::Damaged : FirstTime::Undecided;
}

}  // namespace StreamTime
