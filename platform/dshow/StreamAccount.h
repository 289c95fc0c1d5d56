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
#include "platform/dshow/StreamTime.h"

namespace StreamTime {

// A stream whose written length differs from what the source holds of it
// by more than this is named in the job's log.
constexpr REFERENCE_TIME kLengthDiffers = 500 * kMillisecond;

}  // namespace StreamTime

struct RunStream {
  enum Kind { kOther, kPicture, kSound };
  // Which side of the account: what the source holds, what its decoder
  // made of it, or what the writer took into the target.
  enum Side { kSource, kDecoded, kWritten };

  Kind kind = kOther;
  Side side = kSource;
  DWORD track = 0;
  // The stream's type as the source offers it (its format names it); empty
  // for a stream passed over before it had one.
  CMediaType type;
  // The codec as the file names it, for a stream passed over without a type.
  std::string codec;
  // The span of its times on the job's time line, first start to last end
  // (INVALID_TIME when none came). A hole the time line keeps lies inside
  // it on both sides: the writer holds the picture before it or fills it
  // with silence, as the source leaves it.
  REFERENCE_TIME first = INVALID_TIME;
  REFERENCE_TIME end = INVALID_TIME;
  // Units counted (packets of the source, pictures or sound frames given
  // to a decoder, units the writer took), and how many of them carried a
  // time.
  UINT64 units = 0;
  UINT64 timed = 0;
  // Timed units at the very time of the unit before: a clock that stands
  // still (a damaged stamp repeated, each counted on downstream).
  UINT64 still = 0;
  // Source only: the time of it lost to damage the file's reader skipped
  // (between the unit before the skip and the first after it).
  REFERENCE_TIME lost = 0;
  // A unit's usual length: a picture stream's frame time as its type
  // states it, else the step its units take most.
  REFERENCE_TIME step = 0;
  // Decoded side: of the units given, those the decoder could not make
  // (pictures it gave up or made of damage, sound frames it reported
  // damaged), past the first it made; written side: the units the writer
  // could not take (pictures short of their size).
  UINT64 broken = 0;
  // Written sound only: whether any of it was more than silence.
  bool audible = true;
  // Source only: why none of the stream can be read (it was passed over),
  // or why it was left out although it can be (a second sound track).
  std::string unreadable;
  std::string leftOut;

  // Whether its times tell its length: a stream whose units come without
  // one but for the first (AVI sound, timed by its bytes downstream) cannot
  // say; one whose pictures come in pieces, the first of each timed (a
  // transport stream's), can, as long as at least one unit in
  // kUnitsPerTime has a time; nor can one whose times stand still for more
  // than one in kStillPerTimed of its timed units.
  static constexpr UINT64 kUnitsPerTime = 32;
  static constexpr UINT64 kStillPerTimed = 4;
  bool Timed() const {
    return first != INVALID_TIME && timed >= 2 && timed * kUnitsPerTime >= units && still * kStillPerTimed <= timed;
  }
  // The time the stream spans from 0 on.
  REFERENCE_TIME Length() const {
    if (first == INVALID_TIME || end == INVALID_TIME) return 0;
    return std::max<REFERENCE_TIME>(0, end - std::max<REFERENCE_TIME>(first, 0));
  }
};

// The bookkeeping of one stream's times as its units pass, on any thread
// (a lock of its own): the span of the times, never a count of units times
// a step.
class CStreamTally {
 public:
  // `frameTime`: the length of a last unit that gives none, until the
  // stream shows the step it takes most.
  void Begin(RunStream::Kind kind, RunStream::Side side, REFERENCE_TIME frameTime = 0);
  // A source's stream of that type. False for kinds other than pictures
  // and sound, which are not accounted.
  bool BeginSource(const AM_MEDIA_TYPE& type);
  // A unit at `start` (to `stop` when known; INVALID_TIME otherwise);
  // untimed units only count. `lostBefore`: data right before it was
  // skipped as damaged; the step to it from where the stream ended is lost.
  void Add(REFERENCE_TIME start, REFERENCE_TIME stop, bool lostBefore = false);
  // A written sound block that was more than silence.
  void Audible();
  // A unit the writer could not take (a picture short of its size).
  void Dropped();
  bool Started() const;
  RunStream Account() const;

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

// Why a stream a source offers was left out, where its pin was not taken
// into the graph.
inline constexpr const char* kNotTaken = "the target takes one stream of each kind";

// A source's side of the account: a tally for each stream it delivers,
// and the streams it passed over or left out, with why. Every source keeps
// one (the base splitter, the push sources' base, the platform's demuxer)
// and counts where its units leave the shared time line or its pins.
class CSourceAccount {
 public:
  // A new run: nothing counted.
  void Restart();
  // A stream of the run, on `track`, of that type (other kinds than
  // pictures and sound are not accounted).
  void Begin(DWORD track, const AM_MEDIA_TYPE& type);
  // A unit of a stream begun; others are not counted. `empty`: a unit
  // without data (a packet that shows the picture before on), counted but
  // untimed, as it brings nothing of its own.
  void Add(DWORD track, REFERENCE_TIME start, REFERENCE_TIME stop, bool empty = false, bool lostBefore = false);
  // A stream that cannot be read (`why`), once per track and kind.
  void PassedOver(RunStream::Kind kind, DWORD track, const std::string& why, const std::string& codec = {});
  // A stream that reads but that the job does not take (`why`), once.
  void LeftOut(const AM_MEDIA_TYPE& type, DWORD track, const std::string& why);
  // Forgets what was passed over or left out (a new file).
  void ClearPassedOver();
  std::vector<RunStream> Streams() const;

 private:
  mutable std::mutex m_lock;
  std::map<DWORD, std::pair<CMediaType, std::unique_ptr<CStreamTally>>> m_tallies;
  std::vector<RunStream> m_passedOver;
};

// A decoder's side: the units it was given of one stream and those it
// could not make, counted from the first it made (a cut file's first
// pictures refer to pictures before its start: no loss of the file's).
class CDecodeTally {
 public:
  // `unmadeBroken`: a unit given that never came out is one the decoder
  // could not make (a decoder that drops what it cannot make without a
  // word); counted past the first unit made.
  void Begin(RunStream::Kind kind, bool unmadeBroken = false);
  void Given(UINT64 n = 1);
  // A unit made (whole or not); `broken`: made of damage (filled in).
  void Made(bool broken = false);
  // A unit given that the decoder could not make.
  void Failed(UINT64 n = 1);
  RunStream Account() const;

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
