// The tally of a stream's times that the job's account holds the source
// against what was written: what counts as the stream's own time, and what
// as a hole in it.
#include <gtest/gtest.h>

#include <vector>

#include "platform/dshow/DShow.h"
#include "platform/dshow/StreamAccount.h"

namespace {

constexpr REFERENCE_TIME kMs = StreamTime::kMillisecond;

struct Unit {
  REFERENCE_TIME start, stop;
  bool lost = false;
  bool empty = false;
};

// `count` units from `from`, `step` apart, each `length` long (0: none
// given); untimed every `untimedEvery`-th (0: none).
std::vector<Unit> Units(REFERENCE_TIME from, int count, REFERENCE_TIME step, REFERENCE_TIME length = 0,
                      int untimedEvery = 0) {
  std::vector<Unit> units;
  for (int i = 0; i < count; ++i) {
    const REFERENCE_TIME t = from + i * step;
    if (untimedEvery && i % untimedEvery) units.push_back({INVALID_TIME, INVALID_TIME});
    else units.push_back({t, length ? t + length : INVALID_TIME});
  }
  return units;
}

std::vector<Unit> Join(std::vector<std::vector<Unit>> parts) {
  std::vector<Unit> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

enum Tally { kSourcePicture, kSourceSound, kWrittenPicture, kWrittenSound };

struct Case {
  const char* name;
  Tally tally;
  std::vector<Unit> units;
  double length;   // seconds of the stream's own
  bool timed;      // its times tell its length
};

TEST(StreamAccount, OwnTimeAndHoles) {
  const REFERENCE_TIME f = 40 * kMs;
  // Pictures in decoding order: I0 P3 B1 B2 P6 B4 B5 ... B98.
  std::vector<Unit> decoding = {{0, INVALID_TIME}};
  for (int p = 3; p < 100; p += 3)
    for (int n : {p, p - 2, p - 1}) decoding.push_back({n * f, INVALID_TIME});
  // Film pulled down to 29.97 frames a second: pictures of two and of
  // three fields in turn, each stopping after two.
  const REFERENCE_TIME field = UNITS * 1001 / 60000;
  std::vector<Unit> pulledDown;
  for (REFERENCE_TIME t = 0, i = 0; i < 100; t += (i++ % 2 ? 2 : 3) * field) pulledDown.push_back({t, t + 2 * field});
  std::vector<Unit> everyOther = Units(0, 50, 2 * f, f);
  std::vector<Unit> afterDamage = Join({Units(0, 50, f), Units(60 * f, 40, f)});
  afterDamage[50].lost = true;
  // Pictures a file holds before its start (an Ogg file cut by oggz-chop),
  // then its own from 0 on after a break.
  std::vector<Unit> beforeStart = Join({Units(-2 * UNITS, 3, f), Units(0, 100, f)});
  beforeStart[3].lost = true;
  // A still picture sent once and repeated by empty packets (GStreamer's
  // Theora between flashes): the repeats are no picture of its own.
  std::vector<Unit> repeated = Units(0, 100, f);
  for (size_t i = 0; i < repeated.size(); ++i) repeated[i].empty = i % 25 >= 3;
  // A transport stream's pictures, each in three pieces of which the first
  // is timed, with a gap of 7 s the time line keeps.
  std::vector<Unit> pieces;
  for (int i = 0; i < 200; ++i) {
    const REFERENCE_TIME t = i * f + (i >= 100 ? 7 * UNITS : 0);
    for (int piece = 0; piece < 3; ++piece) pieces.push_back({piece ? INVALID_TIME : t, INVALID_TIME});
  }
  const Case cases[] = {
      {"pictures in pieces with a gap of 7 s", kSourcePicture, pieces, 8.0, true},
      {"pictures at 25 a second", kSourcePicture, Units(0, 100, f), 4.0, true},
      {"pictures in decoding order", kSourcePicture, decoding, 4.0, true},
      {"a picture gap the time line keeps", kSourcePicture, Join({Units(0, 50, f), Units(9 * UNITS, 25, f)}), 3.0, true},
      {"a step the source shows is no gap of its own", kSourcePicture, Join({Units(0, 30, f), Units(50 * f, 50, f)}), 4.0,
       true},
      {"a stretch lost to damage the log names", kSourcePicture, afterDamage, 3.6, true},
      {"a stream that begins before 0, then after a break", kSourcePicture, beforeStart, 4.0, true},
      {"a picture repeated by empty packets", kSourcePicture, repeated, 0.48, true},
      {"written: a picture held over the ones that did not come", kWrittenPicture,
       Join({Units(0, 30, f, f), Units(50 * f, 50, f, f)}), 3.2, true},
      {"written: every other picture", kWrittenPicture, everyOther, 2.0, true},
      {"written: pictures whose stop is no length", kWrittenPicture, Units(0, 100, f, 1), 4.0, true},
      {"written: pulled-down pictures (two and three fields)", kWrittenPicture, pulledDown,
       static_cast<double>(pulledDown.back().stop) / UNITS, true},
      {"sound with a hole of 3 s", kSourceSound, Join({Units(0, 100, 40 * kMs, 40 * kMs), Units(7 * UNITS, 75, 40 * kMs, 40 * kMs)}),
       7.0, true},
      {"sound with a hole of a tenth", kSourceSound,
       Join({Units(0, 100, 40 * kMs, 40 * kMs), Units(4100 * kMs, 100, 40 * kMs, 40 * kMs)}), 8.1, true},
      {"sound whose packet before a hole of 3 s is said to last it", kSourceSound,
       Join({Units(0, 99, 40 * kMs, 40 * kMs), {{99 * 40 * kMs, 7 * UNITS}}, Units(7 * UNITS, 75, 40 * kMs, 40 * kMs)}),
       7.0, true},
      {"sound stamped every 20 packets", kSourceSound, Units(0, 400, 24 * kMs, 24 * kMs, 20), 9.6, true},
      {"sound timed on some packets only", kSourceSound, Units(0, 400, 26 * kMs, 26 * kMs, 3), 10.4, true},
      {"sound whose stamps stand still after a jump (each counted on downstream)", kSourceSound,
       Join({Units(0, 10, 24 * kMs, 24 * kMs), Units(240 * kMs, 300, 0, 24 * kMs)}), 0.0, false},
      {"sound timed by its bytes downstream", kSourceSound, Units(0, 400, 26 * kMs, 0, 400), 0.0, false},
      {"written sound, blocks of 1024 at 48 kHz", kWrittenSound, Units(0, 375, UNITS * 1024 / 48000, UNITS * 1024 / 48000),
       8.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CStreamTally tally;
    switch (c.tally) {
      case kSourcePicture:
        ASSERT_TRUE(tally.BeginSource(CMediaType(&MEDIATYPE_Video)));
        break;
      case kSourceSound:
        ASSERT_TRUE(tally.BeginSource(CMediaType(&MEDIATYPE_Audio)));
        break;
      case kWrittenPicture:
        tally.Begin(RunStream::kPicture, RunStream::kWritten, 0, f, StreamTime::kHeldFrames);
        break;
      case kWrittenSound:
        tally.Begin(RunStream::kSound, RunStream::kWritten, StreamTime::kSoundHole);
        break;
    }
    for (const Unit& u : c.units) tally.Add(u.start, u.stop, u.lost, u.empty);
    const RunStream account = tally.Account();
    EXPECT_EQ(account.Timed(), c.timed);
    EXPECT_EQ(account.units, c.units.size());
    if (c.timed) {
      EXPECT_NEAR(static_cast<double>(account.Length()) / UNITS, c.length, 0.045);
    }
  }
}

TEST(StreamAccount, OtherKindsAreNotAccounted) {
  CStreamTally tally;
  EXPECT_FALSE(tally.BeginSource(CMediaType(&MEDIATYPE_Text)));
  EXPECT_FALSE(tally.Started());
}

TEST(StreamAccount, SilenceIsEverySampleZero) {
  CMediaType pcm(&MEDIATYPE_Audio), flt(&MEDIATYPE_Audio), coded(&MEDIATYPE_Audio);
  pcm.subtype = MEDIASUBTYPE_PCM;
  flt.subtype = MEDIASUBTYPE_IEEE_FLOAT;
  coded.subtype = MEDIASUBTYPE_DOLBY_AC3;
  const BYTE zeros[8] = {}, quiet[8] = {0, 0, 0, 0, 1, 0, 0, 0};
  const BYTE negativeZero[8] = {0, 0, 0, 0x80, 0, 0, 0, 0x80};
  const struct {
    const CMediaType* type;
    const BYTE* data;
    bool audible;
  } cases[] = {{&pcm, zeros, false},          {&pcm, quiet, true},        {&flt, negativeZero, false},
               {&pcm, negativeZero, true},    {&coded, zeros, true}};
  for (const auto& c : cases) EXPECT_EQ(SoundBlockAudible(*c.type, c.data, 8), c.audible);
}

}  // namespace
