// What a job holds of each stream, for the account its run report gives at
// the end: a source tells what it holds of each stream it delivers (and of
// each it passed over, with why), the last stage before the target tells
// what reached the target of each. The graph's owner holds the two against
// each other in one place, so that a stream lost, shortened or stretched
// on its way is said, whichever format or stage lost it.
#pragma once

#include <algorithm>
#include <map>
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
// A step past where a sound stream ended longer than this is a hole in it
// (the writer fills it with silence): time the stream holds nothing of.
// Shorter ones are the rounding of packets whose length is not given.
constexpr REFERENCE_TIME kSoundHole = 250 * kMillisecond;
// A written picture followed by the next one later than its own length by
// more than this part of its stream's frame time stands in for pictures
// that did not come (one left out leaves a whole frame): the time between
// is not its own. Less is the rounding of the times, or pulled-down
// pictures shown for three fields instead of two.
constexpr double kHeldFrames = 0.75;

}  // namespace StreamTime

struct RunStream {
  enum Kind { kOther, kPicture, kSound };
  // Which side of the account: what the source holds, or what reached the
  // target.
  enum Side { kSource, kWritten };

  Kind kind = kOther;
  Side side = kSource;
  DWORD track = 0;
  // The stream's type as the source offers it (its format names it); empty
  // for a stream passed over before it had one.
  CMediaType type;
  // The codec as the file names it, for a stream passed over without a type.
  std::string codec;
  // The span of its times on the job's time line, INVALID_TIME when none came,
  // and how much of the span holds nothing of the stream's own: a gap in
  // the source (or a stretch lost to damage the log already names), or on
  // the written side a picture held over pictures that did not come.
  REFERENCE_TIME first = INVALID_TIME;
  REFERENCE_TIME end = INVALID_TIME;
  REFERENCE_TIME missing = 0;
  // Units counted (packets of the source, pictures or sound blocks
  // written), and how many of them carried a time.
  UINT64 units = 0;
  UINT64 timed = 0;
  // Timed units at the very time of the unit before: a clock that stands
  // still (a damaged stamp repeated, each counted on downstream).
  UINT64 still = 0;
  // Written sound only: whether any of it was more than silence.
  bool audible = true;
  // Source only: why none of the stream can be read (it was passed over).
  std::string unreadable;
  // Steps longer than half a second over which the stream goes on: on the
  // source's side those it holds as its own (not counted missing), on the
  // written side those counted missing. A held picture over a step the
  // source shows is the source's, not a loss. At most kStepsKept of each.
  static constexpr size_t kStepsKept = 256;
  std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> steps;

  // How much of this written stream's missing time the source `taken`
  // shows as steps of its own.
  REFERENCE_TIME StepsShownBy(const RunStream& taken) const {
    REFERENCE_TIME shown = 0;
    for (const auto& [from, to] : steps)
      for (const auto& [sourceFrom, sourceTo] : taken.steps)
        if (std::min(to, sourceTo) > std::max(from, sourceFrom))
          shown += std::min(to, sourceTo) - std::max(from, sourceFrom);
    return shown;
  }

  // Whether its times tell its length: a stream whose units come without
  // one but for the first (AVI sound, timed by its bytes downstream) cannot
  // say; one whose pictures come in pieces, the first of each timed (a
  // transport stream's), can; nor can one whose times stand still for
  // many of its units.
  bool Timed() const { return first != INVALID_TIME && timed >= 2 && timed * 32 >= units && still * 4 <= timed; }
  // The time the stream holds of its own.
  REFERENCE_TIME Length() const {
    if (first == INVALID_TIME || end == INVALID_TIME) return 0;
    return std::max<REFERENCE_TIME>(0, end - std::max<REFERENCE_TIME>(first, 0) - missing);
  }
};

// The bookkeeping of one stream's times as its units pass, on any thread
// (a lock of its own).
class CStreamTally {
 public:
  // `gapFrom`: a step past where the stream ended that is longer than this
  // leaves time the stream holds nothing of. `frameTime`: the length of a
  // unit that gives none, until the stream shows the step it takes most
  // (0: that step alone).
  // `gapFrames`: such a step longer than this part of the stream's frame
  // time leaves time too.
  void Begin(RunStream::Kind kind, RunStream::Side side, REFERENCE_TIME gapFrom, REFERENCE_TIME frameTime = 0,
             double gapFrames = 0);
  // A source's stream of that type: pictures and sound are told apart by
  // the gaps the shared time line keeps (a picture's step beyond
  // kStepAhead) and sound's holes. False for other kinds, which are not
  // accounted.
  bool BeginSource(const AM_MEDIA_TYPE& type);
  // A unit at `start` (to `stop` when known; INVALID_TIME otherwise); untimed
  // units only count. `lostBefore`: data of the stream was lost right
  // before it, and the log names it. `empty`: a unit without data, which
  // shows the one before on (a repeated picture), so its time is none of
  // the stream's own.
  void Add(REFERENCE_TIME start, REFERENCE_TIME stop, bool lostBefore = false, bool empty = false);
  // A written sound block that was more than silence.
  void Audible();
  bool Started() const;
  RunStream Account() const;

 private:
  mutable std::mutex m_lock;
  RunStream m_account;
  REFERENCE_TIME m_gapFrom = 0;
  double m_gapFrames = 0;
  REFERENCE_TIME m_frame = 0;     // a unit's length where it gives none
  REFERENCE_TIME m_previous = INVALID_TIME;
  // Units without a time since the last timed one: they fill the stream's
  // usual step, a step over them is a hole only beyond it.
  UINT64 m_untimed = 0;
  // The length of the unit that ends the stream so far.
  REFERENCE_TIME m_lastLength = 0;
  // The rising steps of the first units, by the millisecond, and the
  // commonest so far.
  static constexpr int kStepsCounted = 256;
  std::map<REFERENCE_TIME, int> m_steps;
  int m_stepsSeen = 0;
  int m_commonCount = 0;
  bool m_heard = false;
};

// The kind of stream a type carries.
RunStream::Kind StreamKindOf(const AM_MEDIA_TYPE& type);
// The frame time a picture type states, 0 when none.
REFERENCE_TIME TypedFrameTime(const AM_MEDIA_TYPE& type);

// Whether a block of decoded sound is more than silence (any sample not 0).
bool SoundBlockAudible(const AM_MEDIA_TYPE& type, const BYTE* data, size_t size);
