// Sound time, as the decoders and the writers follow it.
//
// CSoundClock: the clock a sound writer keeps of its input: the time of the
// sound's last break and the samples taken since. Where the stream says it
// goes on after a break (a sample marked discontinuous: a join, a clock
// jump, lost data, a hole the decoder found between its packet times), the
// writer fills a gap with silence or cuts an overlap, so that the sound
// after the break plays at its own time. A break of no more than
// kSoundSlack is the rounding of the container's times and is let be; an
// overlap of more than kFarFromOthers is no overlap to cut, and sound that
// far ahead of every picture written is no gap to fill (the picture ended
// long before).
//
// CSoundTimeFollower: what an audio decoder keeps of its input's times
// against the sound it counts out.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dshow/StreamPolicy.h"
#include "platform/dshow/Structs.h"
#include "streams/StreamTime.h"

class CSoundClock final : public ISoundClock {
 public:
  using Step = SoundStep;

  // Where the first sound of a target starts, `start` on the picture's
  // clock (whose first frame is at 0): silence in front of a late start,
  // a cut of an early one. A lead beyond kMaxLead is no start delay but a
  // broken time: the sound starts with the picture.
  static Step Lead(REFERENCE_TIME start) {
    Step step;
    if (start > 0 && start <= StreamTime::kMaxLead) step.fill = start;
    if (start < 0 && start >= -StreamTime::kMaxLead) step.cut = -start;
    return step;
  }

  // A new run.
  void Reset() override {
    m_base = INVALID_TIME;
    m_samples = 0;
  }

  // Takes a sample of `samples` sound samples at `rate` a second, timed at
  // `start` when `timed`. `pictureEnd`: where the pictures written so far
  // end (INT64_MAX for a target without picture). The first timed sample
  // sets the clock; its place against the picture is the caller's.
  Step Follow(bool timed, bool discontinuity, REFERENCE_TIME start, int64_t samples, int64_t rate,
              REFERENCE_TIME pictureEnd) override;
  // Whether Follow reads `pictureEnd` for such a sample: at a break after
  // the first timed sample.
  bool ReadsPictureEnd(bool timed, bool discontinuity) const override { return timed && discontinuity && m_base != INVALID_TIME; }

 private:
  REFERENCE_TIME m_base = INVALID_TIME;
  int64_t m_samples = 0;
  int64_t m_rate = 0;  // of the samples counted since m_base
};

class CSoundTimeFollower final : public ISoundTimeFollower {
 public:
  void Reset() override {
    m_longest = 0;
    m_strayed = false;
  }
  // A frame of this length came out.
  void Took(REFERENCE_TIME frame) override {
    if (frame > m_longest) m_longest = frame;
  }
  // Whether an input time strays from where the counted sound is: by more
  // than the longest frame the stream has had (Vorbis mixes short and long
  // ones, and a container may time laced frames by an even share of their
  // block) and the container's rounding. Then there is a hole in the sound
  // or sound given twice: the decoder goes on at the input's time, marked
  // discontinuous, and the writer fills the hole or cuts the overlap.
  bool Strays(REFERENCE_TIME time, REFERENCE_TIME counted) const override {
    const REFERENCE_TIME tolerance = m_longest + StreamTime::kSoundSlack;
    return time > counted + tolerance || time < counted - tolerance;
  }

  // One input time alone is no evidence of a hole or of sound given twice:
  // a lone damaged time (a Matroska block's, an MPEG packet's) strays as
  // well. The sound from a stray time on is held back (Stray) until the
  // next input time votes (Vote): going on from the counted sound, the
  // stray time was damaged and the held sound goes on at the count; going
  // on from the stray time, the sound moved there. Sound held longer than
  // kMaxHeld is taken to have moved.
  static constexpr REFERENCE_TIME kMaxHeld = 2 * StreamTime::kSecond;
  void Stray(REFERENCE_TIME time, REFERENCE_TIME counted) override {
    m_strayed = true;
    m_strayTime = time;
    m_strayCounted = counted;
  }
  bool Strayed() const override { return m_strayed; }
  REFERENCE_TIME StrayTime() const override { return m_strayTime; }
  // `time`: the next input time, `held`: how long the sound held back since
  // the stray time lasts.
  Verdict Vote(REFERENCE_TIME time, REFERENCE_TIME held) override {
    m_strayed = false;
    return Strays(time, m_strayCounted + held) ? Verdict::kMoved : Verdict::kCounted;
  }
  void EndStray() override { m_strayed = false; }
  // The log's line for `lone` stray times the next time outvoted; empty
  // for none.
  static std::string LoneTimesNote(long lone) {
    if (lone == 0) return {};
    return "The sound stream's times: " + std::to_string(lone) + (lone == 1 ? " time lay" : " times lay") +
           " far from where the sound before and after it goes; the sound was timed by its samples there.\n";
  }

 private:
  REFERENCE_TIME m_longest = 0;
  bool m_strayed = false;
  REFERENCE_TIME m_strayTime = 0, m_strayCounted = 0;
};
