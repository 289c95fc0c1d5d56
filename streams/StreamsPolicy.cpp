/*
 * Adapts the program's stream rules to the interfaces the platform's filters ask for.
 * CDemuxTimeline passes each call on to an inner timeline over FfPacket, which also counts each
 * kind of repair note it makes. CStreamsPolicy passes each question on to StreamTime, the sound
 * clock, the tallies and SourceBoundOf, and makes a new object for each New call.
 * StreamsRegisterPolicy installs one shared policy and the timeline factory.
 */
#include "streams/StreamsPolicy.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/codecs/FfDemux.h"
#include "platform/dshow/StreamPolicy.h"
#include "streams/SoundClock.h"
#include "streams/SourceBound.h"
#include "streams/StreamAccount.h"
#include "streams/StreamTime.h"
#include "streams/StreamTimeline.h"

// An explicit instantiation definition, so every member of the FfPacket timeline is compiled in
// this file.
template class CStreamTimelineOf<FfPacket>;

namespace {

// The time line over the platform demuxer's packets, keeping what it
// mended for the source's run note.
class CDemuxTimeline final : public IDemuxTimeline {
 public:
  void Reset(REFERENCE_TIME offset, REFERENCE_TIME length) override { m_line.Reset(offset, length); }
  void AddStream(DWORD track, const CMediaType& mt) override { m_line.AddStream(track, mt); }
  void Add(FfPacketPtr p, Ready& ready) override { m_line.Add(std::move(p), ready); }
  void Flush(Ready& ready) override { m_line.Flush(ready); }
  REFERENCE_TIME Moved() const override { return m_line.Moved(); }
  bool LengthDoubted() const override { return m_line.LengthDoubted(); }
  std::string Notes() const override { return m_line.Notes(); }

 private:
  class CLine : public CStreamTimelineOf<FfPacket> {
   public:
    std::string Notes() const {
      std::string text;
      for (const Kind& k : m_notes) {
        // "times" of one is "time".
        std::string units = k.units;
        if (k.count == 1 && !units.empty() && units.back() == 's') units.pop_back();
        // One line per kind, e.g. what "gap filled", units "frames", count 3 gives "gap filled (3
        // frames).\n".
        text += k.what + " (" + std::to_string(k.count) + " " + units + ").\n";
      }
      return text;
    }

   protected:
    // Notes with the same text share one entry, found by a linear search; a repeat keeps the units
    // from the first call.
    void Note(const std::string& what, const char* units) override {
      for (Kind& k : m_notes)
        if (k.what == what) {
          ++k.count;
          return;
        }
      // A new kind starts at one and goes last, so Notes lists kinds in the order they first came.
      m_notes.push_back({what, units, 1});
    }

   private:
    struct Kind {
      std::string what;
      const char* units;
      UINT64 count;
    };
    std::vector<Kind> m_notes;
  };
  CLine m_line;
};

class CStreamsPolicy final : public IStreamPolicy {
 public:
  const StreamLimits& Limits() const override { return m_limits; }
  bool LengthsDisagree(double stated, double evidence) const override {
    return StreamTime::LengthsDisagree(stated, evidence);
  }
  bool SoundBlockAudible(const AM_MEDIA_TYPE& type, const BYTE* data, size_t size) const override {
    return ::SoundBlockAudible(type, data, size);
  }
  SoundStep SoundLead(REFERENCE_TIME start) const override { return CSoundClock::Lead(start); }
  std::string LoneTimesNote(long lone) const override { return CSoundTimeFollower::LoneTimesNote(lone); }
  std::unique_ptr<IStreamTally> NewStreamTally() const override { return std::make_unique<CStreamTally>(); }
  std::unique_ptr<ISourceAccount> NewSourceAccount() const override { return std::make_unique<CSourceAccount>(); }
  std::unique_ptr<IDecodeTally> NewDecodeTally() const override { return std::make_unique<CDecodeTally>(); }
  std::unique_ptr<ISoundClock> NewSoundClock() const override { return std::make_unique<CSoundClock>(); }
  std::unique_ptr<ISoundTimeFollower> NewSoundTimeFollower() const override {
    return std::make_unique<CSoundTimeFollower>();
  }
  // Each call makes a new bound from the pin's source, shared by whoever holds it.
  std::shared_ptr<const IRunAwayBound> RunAwayBoundOf(IPin* input) const override {
    return std::make_shared<SourceBound>(SourceBoundOf(input));
  }

 private:
  // Const, so every call to Limits returns these same values.
  const StreamLimits m_limits{StreamTime::kDefaultFrameTime, StreamTime::kStepAhead, StreamTime::kMaxLead,
                              StreamTime::kPastEnd, CSoundTimeFollower::kMaxHeld};
};

// Each call gives a fresh timeline whose note counts start empty.
std::unique_ptr<IDemuxTimeline> MakeDemuxTimeline() { return std::make_unique<CDemuxTimeline>(); }

}  // namespace

void StreamsRegisterPolicy() {
  // Built on the first call and kept until the program ends, so the pointer handed over stays
  // valid; a later call hands over the same object.
  static const CStreamsPolicy policy;
  SetStreamPolicy(&policy);
  SetDemuxTimelineMaker(&MakeDemuxTimeline);
}
