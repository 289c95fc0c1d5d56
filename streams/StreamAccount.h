// What a job holds of each stream, for the account its run report gives at
// the end: a source tells what it holds of each stream it delivers (and of
// each it passed over, with why), the last stage before the target tells
// what reached the target of each. The graph's owner holds the two against
// each other in one place, so that a stream lost, shortened or stretched
// on its way is said, whichever format or stage lost it.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dshow/MediaType.h"
#include "platform/dshow/StreamPolicy.h"
#include "streams/StreamTime.h"

namespace StreamTime {

// A stream whose written length differs from what the source holds of it
// by more than this is named in the job's log.
constexpr REFERENCE_TIME kLengthDiffers = 500 * kMillisecond;

}  // namespace StreamTime

// The bookkeeping of one stream's times as its units pass, on any thread
// (a lock of its own): the span of the times, never a count of units times
// a step.
class CStreamTally final : public IStreamTally {
 public:
  // `frameTime`: the length of a last unit that gives none, until the
  // stream shows the step it takes most.
  void Begin(RunStream::Kind kind, RunStream::Side side, REFERENCE_TIME frameTime = 0) override;
  // A source's stream of that type. False for kinds other than pictures
  // and sound, which are not accounted.
  bool BeginSource(const AM_MEDIA_TYPE& type) override;
  // A unit at `start` (to `stop` when known; INVALID_TIME otherwise);
  // untimed units only count. `lostBefore`: data right before it was
  // skipped as damaged; the step to it from where the stream ended is lost.
  void Add(REFERENCE_TIME start, REFERENCE_TIME stop, bool lostBefore = false) override;
  // A written sound block that was more than silence.
  void Audible() override;
  // A unit the writer could not take (a picture short of its size).
  void Dropped() override;
  bool Started() const override;
  RunStream Account() const override;

 private:
  mutable std::mutex m_lock;
  RunStream m_account;
  REFERENCE_TIME m_frame = 0;  // a unit's length where it gives none
  REFERENCE_TIME m_typed = 0;  // the frame time the type states
  REFERENCE_TIME m_previous = INVALID_TIME;
  // Units without a time since the last timed one: they go on from it by
  // the stream's usual step (sound stamped every few frames), a picture's
  // pieces by none.
  UINT64 m_untimed = 0;
  REFERENCE_TIME m_lastLength = 0;
  bool m_lostPending = false;
  // The rising steps of the first units, by the millisecond, and the
  // commonest so far.
  static constexpr int kStepsCounted = 256;
  std::map<REFERENCE_TIME, int> m_steps;
  int m_stepsSeen = 0;
  int m_commonCount = 0;
  bool m_heard = false;
};

// A source's side of the account: a tally for each stream it delivers,
// and the streams it passed over or left out, with why. Every source keeps
// one (the base splitter, the push sources' base, the platform's demuxer)
// and counts where its units leave the shared time line or its pins.
class CSourceAccount final : public ISourceAccount {
 public:
  // A new run: nothing counted.
  void Restart() override;
  // A stream of the run, on `track`, of that type (other kinds than
  // pictures and sound are not accounted).
  void Begin(DWORD track, const AM_MEDIA_TYPE& type) override;
  // A unit of a stream begun; others are not counted. `empty`: a unit
  // without data (a packet that shows the picture before on), counted but
  // untimed, as it brings nothing of its own.
  void Add(DWORD track, REFERENCE_TIME start, REFERENCE_TIME stop, bool empty = false, bool lostBefore = false) override;
  // A stream that cannot be read (`why`), once per track and kind.
  void PassedOver(RunStream::Kind kind, DWORD track, const std::string& why, const std::string& codec = {}) override;
  // A stream that reads but that the job does not take (`why`), once.
  void LeftOut(const AM_MEDIA_TYPE& type, DWORD track, const std::string& why) override;
  // Forgets what was passed over or left out (a new file).
  void ClearPassedOver() override;
  std::vector<RunStream> Streams() const override;

 private:
  mutable std::mutex m_lock;
  std::map<DWORD, std::pair<CMediaType, std::unique_ptr<CStreamTally>>> m_tallies;
  std::vector<RunStream> m_passedOver;
};

// A decoder's side: the units it was given of one stream and those it
// could not make, counted from the first it made (a cut file's first
// pictures refer to pictures before its start: no loss of the file's).
class CDecodeTally final : public IDecodeTally {
 public:
  // `unmadeBroken`: a unit given that never came out is one the decoder
  // could not make (a decoder that drops what it cannot make without a
  // word); counted past the first unit made.
  void Begin(RunStream::Kind kind, bool unmadeBroken = false) override;
  void Given(UINT64 n = 1) override;
  // A unit made (whole or not); `broken`: made of damage (filled in).
  void Made(bool broken = false) override;
  // A unit given that the decoder could not make.
  void Failed(UINT64 n = 1) override;
  RunStream Account() const override;

 private:
  mutable std::mutex m_lock;
  RunStream m_account;
  bool m_made = false;
  bool m_unmadeBroken = false;
  UINT64 m_givenAfter = 0, m_madeAfter = 0;
};

// The kind of stream a type carries.
RunStream::Kind StreamKindOf(const AM_MEDIA_TYPE& type);
// The frame time a picture type states, 0 when none.
REFERENCE_TIME TypedFrameTime(const AM_MEDIA_TYPE& type);

// Whether a block of decoded sound is more than silence (any sample not 0).
bool SoundBlockAudible(const AM_MEDIA_TYPE& type, const BYTE* data, size_t size);
