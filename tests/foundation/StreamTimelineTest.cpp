// The shared time line's decisions on steps that no end-to-end file shows
// apart (each row's packets are built here, interleaved as a muxer writes
// them): which steps are kept, moved for every stream, taken back for one
// stream, or replaced as single damaged times.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/DamageLog.h"
#include "foundation/SplitterTimeline.h"
#include "streams/StreamTime.h"

namespace {

constexpr DWORD kVideo = 1, kAudio = 2;
constexpr REFERENCE_TIME kMs = StreamTime::kMillisecond;

struct In {
  DWORD track;
  REFERENCE_TIME ms;  // INT64_MIN: untimed
};

// Video every 40 ms and sound every 26 ms from `fromMs` to `toMs`, in time
// order; `video`/`audio` map each stream's own time to the time written.
std::vector<In> Interleaved(REFERENCE_TIME fromMs, REFERENCE_TIME toMs,
                            const std::function<REFERENCE_TIME(REFERENCE_TIME)>& video,
                            const std::function<REFERENCE_TIME(REFERENCE_TIME)>& audio) {
  std::vector<In> out;
  REFERENCE_TIME v = fromMs, a = fromMs;
  while (v < toMs || a < toMs) {
    if (v < toMs && (a >= toMs || v <= a)) {
      if (video) out.push_back({kVideo, video(v)});
      v += 40;
    } else {
      if (audio) out.push_back({kAudio, audio(a)});
      a += 26;
    }
  }
  return out;
}

REFERENCE_TIME Same(REFERENCE_TIME t) { return t; }

struct Row {
  const char* name;
  REFERENCE_TIME lengthMs;
  std::vector<In> in;
  // Each packet's time handed on, as a function of its written time and
  // of its place among its stream's packets.
  std::function<REFERENCE_TIME(DWORD track, REFERENCE_TIME ms, size_t index)> want;
  const char* note;  // a part of the damage log's text, or "" for none
  // The container counts its packets (a transport stream): the count
  // skips before the packet written at `lostAtMs` (INT64_MIN: never).
  bool counts = false;
  REFERENCE_TIME lostAtMs = INT64_MIN;
};

// Every stream steps from `fromMs` to `toMs` at once (a stretch missing, or
// a clock set on): the times written.
REFERENCE_TIME Stepped(REFERENCE_TIME t, REFERENCE_TIME fromMs, REFERENCE_TIME toMs) {
  return t < fromMs ? t : t + toMs - fromMs;
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  // Picture lost for 7 s while the sound goes on: a gap, kept.
  rows.push_back({"PictureGapKept", 16000,
                  Interleaved(0, 16000, [](REFERENCE_TIME t) { return t >= 4000 && t < 11000 ? INT64_MIN : t; }, Same),
                  [](DWORD, REFERENCE_TIME ms, size_t) { return ms; }, ""});
  // Every stream starts anew at 0 after 3 s (two files joined): the second
  // part follows the first.
  rows.push_back({"JoinFollows", 0,
                  Interleaved(0, 6000, [](REFERENCE_TIME t) { return t < 3000 ? t : t - 3000; },
                              [](REFERENCE_TIME t) { return t < 3000 ? t : t - 3000; }),
                  [](DWORD track, REFERENCE_TIME ms, size_t index) {
                    // The first part's pictures end at 3000, its sound at 3016.
                    const size_t firstPart = track == kVideo ? 75 : 116;
                    return index < firstPart ? ms : ms + 3000;
                  },
                  ""});
  // One picture time far out: the picture goes on untimed (the decoder
  // counts it on from the one before); a sound time far out takes the
  // stream's own step.
  rows.push_back({"SingleDamagedTime", 4000,
                  Interleaved(0, 4000, [](REFERENCE_TIME t) { return t == 2000 ? 3600000 : t; },
                              [](REFERENCE_TIME t) { return t == 2002 ? -3600000 : t; }),
                  [](DWORD, REFERENCE_TIME ms, size_t) {
                    return ms == 3600000 ? INT64_MIN : ms == -3600000 ? 2002 : ms;
                  },
                  "its own step was taken instead"});
  // A picture that starts 2,561,047 hours in, beside sound from 0.
  rows.push_back({"WildStart", 4000,
                  Interleaved(0, 4000, [](REFERENCE_TIME t) { return t + 9219769200000LL; }, Same),
                  [](DWORD track, REFERENCE_TIME ms, size_t) { return track == kVideo ? ms - 9219769200000LL : ms; },
                  "starts at"});
  // The picture's times jump 100 s ahead for good while the sound goes on:
  // the picture goes on from its own run.
  rows.push_back({"OneStreamRunsAway", 0,
                  Interleaved(0, 4000, [](REFERENCE_TIME t) { return t < 2000 ? t : t + 100000; }, Same),
                  [](DWORD track, REFERENCE_TIME ms, size_t) {
                    return track == kVideo && ms >= 100000 ? ms - 100000 : ms;
                  },
                  "while the other streams go on"});
  // Sound alone, its clock set back by 10 s: nothing to keep in step with,
  // the stream goes on at once.
  rows.push_back({"SingleStreamJumpClosed", 0,
                  Interleaved(0, 4000, nullptr, [](REFERENCE_TIME t) { return t < 2000 ? t + 10000 : t; }),
                  // The first part ends at 12002, where the part after goes on.
                  [](DWORD, REFERENCE_TIME ms, size_t index) { return index < 77 ? ms : ms + 10000; },
                  ""});
  // Every picture time given twice (a writer that stamps each packet of a
  // frame): no step at all.
  rows.push_back({"RepeatedTimesAreNoStep", 4000,
                  [] {
                    std::vector<In> in;
                    for (const In& p : Interleaved(0, 4000, Same, Same)) {
                      in.push_back(p);
                      if (p.track == kVideo) in.push_back(p);
                    }
                    return in;
                  }(),
                  [](DWORD, REFERENCE_TIME ms, size_t) { return ms; }, ""});
  // The last picture stamped 8 s late, past where every stream ends: no
  // gap but a damaged time, counted on from the picture before.
  rows.push_back({"LateLastPictureIsNoGap", 2000,
                  [] {
                    std::vector<In> in = Interleaved(0, 2000, Same, Same);
                    in.push_back({kVideo, 10000});
                    return in;
                  }(),
                  [](DWORD, REFERENCE_TIME ms, size_t) { return ms == 10000 ? INT64_MIN : ms; },
                  "far out of its run"});
  // A stretch of sound written before the one that precedes it (blocks of
  // a copy out of order): each keeps its own time, so that the sink drops
  // what overlaps instead of appending it after.
  rows.push_back({"SoundOutOfOrderKeepsItsTimes", 4000,
                  [] {
                    std::vector<In> in, late;
                    for (const In& p : Interleaved(0, 4000, Same, Same)) {
                      const bool early = p.track == kAudio && p.ms >= 1014 && p.ms < 2002;
                      if (early) late.push_back(p);
                      if (p.track == kAudio && p.ms == 2522) in.insert(in.end(), late.begin(), late.end());
                      if (!early) in.push_back(p);
                    }
                    return in;
                  }(),
                  [](DWORD, REFERENCE_TIME ms, size_t) { return ms; }, ""});
  // No picture from 2.5 s to 17.5 s while the sound goes on, the pictures
  // in decoding order: the first picture past the gap comes ahead of the
  // last two before it, which refer to it. A gap, kept.
  rows.push_back({"PictureGapInDecodingOrder", 20000,
                  [] {
                    std::vector<In> in;
                    for (const In& p : Interleaved(0, 20000, Same, Same)) {
                      if (p.track == kVideo && p.ms >= 2500 && p.ms < 17520) continue;
                      if (p.track == kVideo && p.ms == 2440) in.push_back({kVideo, 17520});
                      if (!(p.track == kVideo && p.ms == 17520)) in.push_back(p);
                    }
                    return in;
                  }(),
                  [](DWORD, REFERENCE_TIME ms, size_t) { return ms; }, ""});
  // A segment of a live stream lost between the files joined: every stream
  // steps 2 s at once. The streams' own clocks say the time passed: a hole,
  // kept in place and said. So too where the transport stream's counters
  // skip there; where they go on unbroken nothing was lost and the clock
  // was set on: the part after follows.
  for (const bool counts : {false, true}) {
    rows.push_back({counts ? "LostSegmentCountersSkip" : "LostSegmentKeptAsHole", 0,
                    Interleaved(0, 4000, [](REFERENCE_TIME t) { return Stepped(t, 2000, 4000); },
                                [](REFERENCE_TIME t) { return Stepped(t, 2002, 4000); }),
                    [](DWORD, REFERENCE_TIME ms, size_t) { return ms; }, "kept as a hole", counts, 4000});
  }
  rows.push_back({"ClockSetOnCountersUnbroken", 0,
                  Interleaved(0, 4000, [](REFERENCE_TIME t) { return Stepped(t, 2000, 4000); },
                              [](REFERENCE_TIME t) { return Stepped(t, 2002, 4000); }),
                  // The first part's pictures end at 2000, where the part after begins.
                  [](DWORD, REFERENCE_TIME ms, size_t) { return ms < 4000 ? ms : ms - 2000; },
                  "", true});
  // A step of every stream further than a recording loses (files of two
  // recordings joined): the part after follows.
  rows.push_back({"FarStepOfEveryStreamJoins", 0,
                  Interleaved(0, 4000, [](REFERENCE_TIME t) { return Stepped(t, 2000, 600000); },
                              [](REFERENCE_TIME t) { return Stepped(t, 2002, 600000); }),
                  [](DWORD, REFERENCE_TIME ms, size_t) { return ms < 600000 ? ms : ms - 598000; }, ""});
  // A picture a second in decoding order (B-frames two deep): a picture
  // shown seconds before the last one that came is reordering, not a step.
  rows.push_back({"LowRateReorderedPictures", 8000,
                  [] {
                    const REFERENCE_TIME shown[] = {0, 3, 1, 2, 6, 4, 5, 7};
                    std::vector<In> in;
                    for (REFERENCE_TIME a = 0, v = 0; a < 8000; a += 26) {
                      for (; v < 8 && v * 1000 <= a; ++v) in.push_back({kVideo, shown[v] * 1000});
                      in.push_back({kAudio, a});
                    }
                    return in;
                  }(),
                  [](DWORD, REFERENCE_TIME ms, size_t) { return ms; }, ""});
  // The middle part of three stamped 2 s early (a damaged cluster time):
  // the parts around it place it, and the clock coming back after it is
  // no stretch lost.
  rows.push_back({"DamagedPartMendedByItsNeighbours", 6000,
                  Interleaved(0, 6000, [](REFERENCE_TIME t) { return t >= 2000 && t < 4000 ? t - 2000 : t; },
                              [](REFERENCE_TIME t) { return t >= 2000 && t < 4000 ? t - 2000 : t; }),
                  [](DWORD track, REFERENCE_TIME, size_t index) {
                    return static_cast<REFERENCE_TIME>(index) * (track == kVideo ? 40 : 26);
                  },
                  ""});
  // Three pictures in a row stamped 0 in a stream that goes on where it
  // was: three damaged times, not a jump of the picture.
  rows.push_back({"SeveralDamagedTimes", 4000,
                  Interleaved(1000, 4000, [](REFERENCE_TIME t) { return t >= 2000 && t < 2120 ? -1400 : t; }, Same),
                  [](DWORD, REFERENCE_TIME ms, size_t) { return ms == -1400 ? INT64_MIN : ms; },
                  "far out of its run"});
  return rows;
}

class StreamTimelineRows : public ::testing::TestWithParam<Row> {};

TEST_P(StreamTimelineRows, HandsOnTheTimesTheConversionFollows) {
  const Row& row = GetParam();
  CDamageLog log;
  CSplitterTimeline line(&log);
  line.Reset(0, row.lengthMs * kMs);
  if (row.counts) line.CountsPackets();
  CMediaType video, audio;
  video.majortype = MEDIATYPE_Video;
  audio.majortype = MEDIATYPE_Audio;
  bool hasVideo = false, hasAudio = false;
  for (const In& in : row.in) (in.track == kVideo ? hasVideo : hasAudio) = true;
  if (hasVideo) line.AddStream(kVideo, video);
  if (hasAudio) line.AddStream(kAudio, audio);

  CSplitterTimeline::Ready ready;
  for (const In& in : row.in) {
    auto p = std::make_unique<Packet>();
    p->TrackNumber = in.track;
    p->rtStart = in.ms == INT64_MIN ? INVALID_TIME : in.ms * kMs;
    p->rtStop = in.ms == INT64_MIN ? INVALID_TIME : p->rtStart + kMs;
    p->push_back(static_cast<BYTE>(in.track));
    if (in.ms == row.lostAtMs) line.PacketsLost();
    line.Add(std::move(p), ready);
  }
  line.Flush(ready);

  // Every packet comes out, each stream's in its own order.
  std::vector<REFERENCE_TIME> written[3];
  for (const In& in : row.in)
    if (in.ms != INT64_MIN) written[in.track].push_back(in.ms);
  size_t seen[3] = {};
  size_t handed = 0;
  for (const auto& p : ready) {
    const DWORD track = p->TrackNumber;
    // Packets written untimed come out untimed and are not counted.
    if (p->rtStart == INVALID_TIME && seen[track] < written[track].size() &&
        row.want(track, written[track][seen[track]], seen[track]) != INT64_MIN)
      continue;
    ASSERT_LT(seen[track], written[track].size());
    const size_t index = seen[track]++;
    const REFERENCE_TIME want = row.want(track, written[track][index], index);
    EXPECT_EQ(p->rtStart == INVALID_TIME ? INT64_MIN : p->rtStart / kMs, want)
        << "track " << track << " packet " << index << " written at " << written[track][index];
    ++handed;
  }
  EXPECT_EQ(handed, written[1].size() + written[2].size());
  const std::string report = log.Report();
  if (*row.note)
    EXPECT_NE(report.find(row.note), std::string::npos) << report;
  else
    EXPECT_EQ(report, "");
}

INSTANTIATE_TEST_SUITE_P(Steps, StreamTimelineRows, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// A sparse stream (the subpicture placeholder of an MPEG program stream,
// typed as video) may show nothing for the whole file: the run's first
// times do not wait for it, and the packets go on as they come instead of
// after thousands of them are held.
TEST(StreamTimeline, ASparseStreamThatShowsNothingHoldsNothingBack) {
  for (const bool sparse : {true, false}) {
    CSplitterTimeline line;
    line.Reset(0, 0);
    CMediaType video, audio, subpicture;
    video.majortype = MEDIATYPE_Video;
    audio.majortype = MEDIATYPE_Audio;
    subpicture.majortype = MEDIATYPE_Video;
    subpicture.subtype = MEDIASUBTYPE_DVD_SUBPICTURE;
    line.AddStream(kVideo, video);
    line.AddStream(kAudio, audio);
    line.AddStream(3, subpicture, sparse);
    CSplitterTimeline::Ready ready;
    const std::vector<In> in = Interleaved(0, 2000, Same, Same);
    for (const In& i : in) {
      auto p = std::make_unique<Packet>();
      p->TrackNumber = i.track;
      p->rtStart = i.ms * kMs;
      p->rtStop = p->rtStart + kMs;
      p->push_back(1);
      line.Add(std::move(p), ready);
    }
    // Declared as a picture stream of its own, it keeps everything back.
    if (sparse)
      EXPECT_EQ(ready.size(), in.size());
    else
      EXPECT_TRUE(ready.empty());
    line.Flush(ready);
    EXPECT_EQ(ready.size(), in.size());
  }
}

}  // namespace
