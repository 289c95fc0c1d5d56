// The program's rules on stream times and its account of a job's streams,
// as the platform's filters consult them. The rules are the program's own
// (its streams folder), not the platform's: the program hands them over
// once at start-up (SetStreamPolicy), before any filter runs, and the
// platform's sources, decoders and writers keep time and count by them as
// the program's own filters do, so that no step is judged twice.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/Interfaces.h"
#include "platform/dshow/RunReport.h"

// A stream's times counted as its units pass, for one side of the account
// (any thread).
struct IStreamTally {
  virtual ~IStreamTally() = default;
  // `frameTime`: the length of a last unit that gives none.
  virtual void Begin(RunStream::Kind kind, RunStream::Side side, REFERENCE_TIME frameTime = 0) = 0;
  // A source's stream of that type; false for kinds that are not counted.
  virtual bool BeginSource(const AM_MEDIA_TYPE& type) = 0;
  // A unit at `start` (to `stop`, or INVALID_TIME); `lostBefore`: data
  // right before it was skipped as damaged.
  virtual void Add(REFERENCE_TIME start, REFERENCE_TIME stop, bool lostBefore = false) = 0;
  // A written sound block that was more than silence.
  virtual void Audible() = 0;
  // A unit the writer could not take.
  virtual void Dropped() = 0;
  virtual bool Started() const = 0;
  virtual RunStream Account() const = 0;
};

// A source's side of the account: its streams and those it passed over.
struct ISourceAccount {
  virtual ~ISourceAccount() = default;
  // A new run: nothing counted.
  virtual void Restart() = 0;
  virtual void Begin(DWORD track, const AM_MEDIA_TYPE& type) = 0;
  // `empty`: a unit without data of its own.
  virtual void Add(DWORD track, REFERENCE_TIME start, REFERENCE_TIME stop, bool empty = false,
                   bool lostBefore = false) = 0;
  // A stream that cannot be read (`why`).
  virtual void PassedOver(RunStream::Kind kind, DWORD track, const std::string& why,
                          const std::string& codec = {}) = 0;
  // A stream that reads but that the job does not take (`why`).
  virtual void LeftOut(const AM_MEDIA_TYPE& type, DWORD track, const std::string& why) = 0;
  virtual void ClearPassedOver() = 0;
  virtual std::vector<RunStream> Streams() const = 0;
};

// A decoder's side: the units given and those it could not make.
struct IDecodeTally {
  virtual ~IDecodeTally() = default;
  // `unmadeBroken`: a unit given that never came out was not made.
  virtual void Begin(RunStream::Kind kind, bool unmadeBroken = false) = 0;
  virtual void Given(UINT64 n = 1) = 0;
  // `broken`: made of damage (filled in).
  virtual void Made(bool broken = false) = 0;
  virtual void Failed(UINT64 n = 1) = 0;
  virtual RunStream Account() const = 0;
};

// What goes in front of a sample's sound in a writer: silence to write, or
// sound to cut from its front (at most one of them not zero).
struct SoundStep {
  REFERENCE_TIME fill = 0;
  REFERENCE_TIME cut = 0;
};

// The clock a sound writer keeps of its input: the time of the sound's
// last break and the samples taken since.
struct ISoundClock {
  virtual ~ISoundClock() = default;
  // A new run.
  virtual void Reset() = 0;
  // A sample of `samples` samples at `rate` a second, timed at `start` when
  // `timed`; `pictureEnd`: where the pictures written so far end
  // (INT64_MAX for a target without picture).
  virtual SoundStep Follow(bool timed, bool discontinuity, REFERENCE_TIME start, int64_t samples, int64_t rate,
                           REFERENCE_TIME pictureEnd) = 0;
  // Whether Follow reads `pictureEnd` for such a sample.
  virtual bool ReadsPictureEnd(bool timed, bool discontinuity) const = 0;
};

// What an audio decoder keeps of its input's times against the sound it
// counts out: a time that strays from it is held until the next one votes.
struct ISoundTimeFollower {
  enum class Verdict { kCounted, kMoved };
  virtual ~ISoundTimeFollower() = default;
  virtual void Reset() = 0;
  // A frame of this length came out.
  virtual void Took(REFERENCE_TIME frame) = 0;
  virtual bool Strays(REFERENCE_TIME time, REFERENCE_TIME counted) const = 0;
  virtual void Stray(REFERENCE_TIME time, REFERENCE_TIME counted) = 0;
  virtual bool Strayed() const = 0;
  virtual REFERENCE_TIME StrayTime() const = 0;
  // `time`: the next input time; `held`: the sound held since the stray.
  virtual Verdict Vote(REFERENCE_TIME time, REFERENCE_TIME held) = 0;
  virtual void EndStray() = 0;
};

// How long a stream that reaches a sink can run before it is taken for a
// run-away of its times.
struct IRunAwayBound {
  virtual ~IRunAwayBound() = default;
  // Where a stream that begins at `first` must end at the latest;
  // INT64_MAX when nothing bounds it.
  virtual REFERENCE_TIME Limit(REFERENCE_TIME first) const = 0;
  // The log's line for the stream cut at `limit`.
  virtual std::string Text(const std::string& stream, REFERENCE_TIME limit) const = 0;
};

// The limits the platform's filters take from the program's.
struct StreamLimits {
  // The frame time of a picture stream that states none.
  REFERENCE_TIME defaultFrameTime = 0;
  // A step ahead further than this is no frame or two left out.
  REFERENCE_TIME stepAhead = 0;
  // The furthest a target's sound starts from its picture; the longest
  // single gap filled with silence.
  REFERENCE_TIME maxLead = 0;
  // How far a stream may end past its bound.
  REFERENCE_TIME pastEnd = 0;
  // Sound held back longer than this after a stray time has moved there.
  REFERENCE_TIME maxHeld = 0;
};

struct IStreamPolicy {
  virtual ~IStreamPolicy() = default;
  virtual const StreamLimits& Limits() const = 0;
  // Whether a length a header states and one the file's evidence gives lie
  // so far apart that the header is wrong.
  virtual bool LengthsDisagree(double stated, double evidence) const = 0;
  // Whether a block of decoded sound is more than silence.
  virtual bool SoundBlockAudible(const AM_MEDIA_TYPE& type, const BYTE* data, size_t size) const = 0;
  // Where a sound writer's first sound starts, `start` on the picture's
  // clock.
  virtual SoundStep SoundLead(REFERENCE_TIME start) const = 0;
  // The log's line for `lone` sound times the next time outvoted.
  virtual std::string LoneTimesNote(long lone) const = 0;
  virtual std::unique_ptr<IStreamTally> NewStreamTally() const = 0;
  virtual std::unique_ptr<ISourceAccount> NewSourceAccount() const = 0;
  virtual std::unique_ptr<IDecodeTally> NewDecodeTally() const = 0;
  virtual std::unique_ptr<ISoundClock> NewSoundClock() const = 0;
  virtual std::unique_ptr<ISoundTimeFollower> NewSoundTimeFollower() const = 0;
  // The bound of the stream that reaches `input`, an input pin of a sink.
  virtual std::shared_ptr<const IRunAwayBound> RunAwayBoundOf(IPin* input) const = 0;
};

// Set once at start-up, before any filter is made; the policy outlives
// every filter.
void SetStreamPolicy(const IStreamPolicy* policy);
// The policy set; a program that set none stops here with a message (a
// fault of the program, not of any input).
const IStreamPolicy& StreamPolicy();
