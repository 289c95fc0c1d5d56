// The tally of a stream's times that the job's account holds the source
// against what was written: what counts as the stream's own time, and what
// as a hole in it.
#include <gtest/gtest.h>

#include <vector>

#include "platform/dshow/DShow.h"
#include "streams/StreamAccount.h"

namespace {

constexpr REFERENCE_TIME kMs = StreamTime::kMillisecond;

struct Unit {
  REFERENCE_TIME start, stop;
};

// `count` units from `from`, `step` apart, each `length` long (0: none
// given); untimed but every `untimedEvery`-th (0: all timed).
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

// A stream's length is the span of its times, whatever its units' count
// and steps: a variable rate, a hole the time line keeps, pieces of
// pictures, sound stamped now and then.
TEST(StreamAccount, LengthIsTheSpanOfTheTimes) {
  const REFERENCE_TIME f = 40 * kMs;
  // Pictures in decoding order: I0 P3 B1 B2 P6 B4 B5 ... B98.
  std::vector<Unit> decoding = {{0, INVALID_TIME}};
  for (int p = 3; p < 100; p += 3)
    for (int n : {p, p - 2, p - 1}) decoding.push_back({n * f, INVALID_TIME});
  // A phone's variable rate: 30 a second for 4 s, then 15 a second to 12 s.
  const REFERENCE_TIME step30 = UNITS / 30;
  const std::vector<Unit> variable = Join({Units(0, 120, step30, step30), Units(4 * UNITS, 120, 2 * step30, step30)});
  // A transport stream's pictures, each in three pieces of which the first
  // is timed, with a gap of 7 s.
  std::vector<Unit> pieces;
  for (int i = 0; i < 200; ++i) {
    const REFERENCE_TIME t = i * f + (i >= 100 ? 7 * UNITS : 0);
    for (int piece = 0; piece < 3; ++piece) pieces.push_back({piece ? INVALID_TIME : t, INVALID_TIME});
  }
  const REFERENCE_TIME block = 40 * kMs;
  const struct {
    const char* name;
    bool sound;
    std::vector<Unit> units;
    double length;  // seconds
    bool timed;     // its times tell its length
  } cases[] = {
      {"pictures at 25 a second", false, Units(0, 100, f), 4.0, true},
      {"pictures in decoding order", false, decoding, 4.0, true},
      {"30 then 15 pictures a second, each stopping after a 30th", false, variable, 12.0, true},
      {"pictures in pieces with a gap of 7 s", false, pieces, 15.0, true},
      {"pictures from before 0", false, Units(-2 * UNITS, 150, f), 4.0, true},
      {"a 1.03 s sample", false, Units(0, 31, step30), 31.0 / 30, true},
      {"sound with a hole of 3 s", true, Join({Units(0, 100, block, block), Units(7 * UNITS, 75, block, block)}), 10.0,
       true},
      {"sound whose last packet is said to last 3 s", true, Join({Units(0, 99, block, block), {{99 * block, 7 * UNITS}}}),
       4.0, true},
      {"sound stamped every 20 packets", true, Units(0, 400, 24 * kMs, 24 * kMs, 20), 9.6, true},
      {"sound whose stamps stand still (each counted on downstream)", true,
       Join({Units(0, 10, 24 * kMs, 24 * kMs), Units(240 * kMs, 300, 0, 24 * kMs)}), 0.0, false},
      {"sound timed by its bytes downstream", true, Units(0, 400, 26 * kMs, 0, 400), 0.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CStreamTally tally;
    ASSERT_TRUE(tally.BeginSource(CMediaType(c.sound ? &MEDIATYPE_Audio : &MEDIATYPE_Video)));
    for (const Unit& u : c.units) tally.Add(u.start, u.stop);
    const RunStream account = tally.Account();
    EXPECT_EQ(account.Timed(), c.timed);
    EXPECT_EQ(account.units, c.units.size());
    if (c.timed) {
      EXPECT_NEAR(static_cast<double>(account.Length()) / UNITS, c.length, 0.045);
    }
  }
}

// A decoder's losses count from the first unit it made: a cut file's first
// pictures refer to pictures before its start.
TEST(StreamAccount, DecoderLossesCountFromTheFirstMade) {
  CDecodeTally tally;
  tally.Begin(RunStream::kPicture);
  tally.Given(3);
  tally.Failed(2);
  tally.Made();
  tally.Given(97);
  tally.Failed(20);
  tally.Made(true);
  const RunStream decoded = tally.Account();
  EXPECT_EQ(decoded.units, 100u);
  EXPECT_EQ(decoded.broken, 21u);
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
