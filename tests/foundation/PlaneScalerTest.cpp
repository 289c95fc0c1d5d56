#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "foundation/PlaneScaler.h"
#include "tests/foundation/ScopedCpu.h"

namespace {

constexpr uint32_t kSse2 = CCpuFeatures::MMX | CCpuFeatures::MMXEXT | CCpuFeatures::SSE | CCpuFeatures::SSE2;

// A picture with smooth areas, hard edges and noise, as a decoder gives.
std::vector<uint8_t> Picture(int width, int height, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double v = 128 + 90 * std::sin(x * 0.05 + y * 0.03) + ((x / 23 + y / 17) % 2 ? 30 : -30);
      v += static_cast<int>(rng() % 21) - 10;
      p[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
    }
  return p;
}

// Scales with the feature word given; each output row is read back with
// guard bytes on both sides to catch writes outside it.
std::vector<uint8_t> ScaleWith(const CPlaneScaler& s, uint32_t cpu, const std::vector<uint8_t>& src, int rows) {
  ScopedCpu scoped(cpu);
  constexpr int kGuard = 32;
  const int pitch = s.DestWidth() + 2 * kGuard;
  std::vector<uint8_t> out(static_cast<size_t>(pitch) * rows, 0xA5);
  s.Scale(src.data(), s.SourceWidth(), out.data() + kGuard, pitch, rows);
  std::vector<uint8_t> rowsOnly;
  for (int y = 0; y < rows; ++y) {
    const uint8_t* r = out.data() + static_cast<size_t>(y) * pitch;
    for (int i = 0; i < kGuard; ++i) {
      EXPECT_EQ(r[i], 0xA5) << "written before row " << y;
      EXPECT_EQ(r[kGuard + s.DestWidth() + i], 0xA5) << "written past row " << y;
    }
    rowsOnly.insert(rowsOnly.end(), r + kGuard, r + kGuard + s.DestWidth());
  }
  return rowsOnly;
}

struct Shape {
  int src, dst;
  bool chroma;  // set up as 4:2:0 chroma of a luma src -> dst
};

// Each row of the table: the SSE2 and AVX2 routines give the reference
// routine's bytes, reading only the source rows (exactly sized, so that
// AddressSanitizer sees a read past the last one) and writing only the
// output rows.
TEST(PlaneScaler, EveryPathGivesTheReferenceBytes) {
  const Shape shapes[] = {
      {720, 676, false}, {720, 676, true},  // a PAL DVD picture of square pixels between bars
      {720, 640, false}, {720, 640, true},  // 16:9 pixels narrowed
      {704, 720, false}, {640, 720, true},  // widened a little
      {720, 600, false},                    // the widest window served
      {33, 32, false},   {32, 30, false},   {100, 99, false}, {99, 100, false}, {48, 40, true},
  };
  for (const Shape& sh : shapes) {
    CPlaneScaler s;
    ASSERT_TRUE(sh.chroma ? s.SetUpCosited(sh.src * 2, sh.dst * 2) : s.SetUpCentred(sh.src, sh.dst))
        << sh.src << " -> " << sh.dst;
    const int rows = 9;
    const std::vector<uint8_t> src = Picture(s.SourceWidth(), rows, static_cast<uint32_t>(sh.src * 31 + sh.dst));
    const std::vector<uint8_t> plain = ScaleWith(s, 0, src, rows);
    EXPECT_EQ(ScaleWith(s, kSse2, src, rows), plain) << sh.src << " -> " << sh.dst << " SSE2";
    if (CCpuFeatures::Detect() & CCpuFeatures::AVX2) {
      EXPECT_EQ(ScaleWith(s, kSse2 | CCpuFeatures::AVX2, src, rows), plain) << sh.src << " -> " << sh.dst << " AVX2";
    }
  }
}

// What it shows: flat stays flat, and a picture comes out as FFmpeg's own
// bicubic scaler makes it, within the rounding of the two.
TEST(PlaneScaler, ShowsWhatTheGeneralScalerShows) {
  const int w = 720, h = 64, dw = 676;
  CPlaneScaler s;
  ASSERT_TRUE(s.SetUpCentred(w, dw));
  const std::vector<uint8_t> flat(static_cast<size_t>(w) * h, 77);
  for (uint8_t v : ScaleWith(s, g_cpu.m_features, flat, h)) ASSERT_EQ(v, 77);

  const std::vector<uint8_t> src = Picture(w, h, 5);
  const std::vector<uint8_t> ours = ScaleWith(s, g_cpu.m_features, src, h);
  std::unique_ptr<SwsContext, void (*)(SwsContext*)> sws(
      sws_getContext(w, h, AV_PIX_FMT_GRAY8, dw, h, AV_PIX_FMT_GRAY8, SWS_BICUBIC, nullptr, nullptr, nullptr),
      sws_freeContext);
  ASSERT_TRUE(sws);
  std::vector<uint8_t> theirs(static_cast<size_t>(dw) * h + 64);
  const uint8_t* in[4] = {src.data(), nullptr, nullptr, nullptr};
  const int inPitch[4] = {w, 0, 0, 0};
  uint8_t* out[4] = {theirs.data(), nullptr, nullptr, nullptr};
  const int outPitch[4] = {dw, 0, 0, 0};
  ASSERT_EQ(sws_scale(sws.get(), in, inPitch, 0, h, out, outPitch), h);
  double sq = 0;
  int worst = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    const int d = ours[i] - theirs[i];
    sq += d * d;
    worst = std::max(worst, std::abs(d));
  }
  const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(sq / ours.size(), 1e-9));
  EXPECT_GT(psnr, 55);
  EXPECT_LE(worst, 2);
}

// Shapes the window cannot serve are left to the general scaler.
TEST(PlaneScaler, RefusesWhatItDoesNotServe) {
  CPlaneScaler s;
  EXPECT_FALSE(s.SetUpCentred(720, 352));  // VCD: half the width
  EXPECT_FALSE(s.SetUpCentred(240, 720));  // three times the width
  EXPECT_FALSE(s.SetUpCentred(31, 30));
  EXPECT_FALSE(s.SetUpCentred(720, 15));
  EXPECT_FALSE(s.SetUpCentred(720, 0));
  EXPECT_EQ(s.DestWidth(), 0);
}

}  // namespace
