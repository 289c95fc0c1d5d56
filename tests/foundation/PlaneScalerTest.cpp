#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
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

// FFmpeg's bicubic scaler on one plane, the reference for what a row shows.
std::vector<uint8_t> Ffmpeg(const std::vector<uint8_t>& src, int w, int dw, int h) {
  std::unique_ptr<SwsContext, void (*)(SwsContext*)> sws(
      sws_getContext(w, h, AV_PIX_FMT_GRAY8, dw, h, AV_PIX_FMT_GRAY8, SWS_BICUBIC, nullptr, nullptr, nullptr),
      sws_freeContext);
  std::vector<uint8_t> out(static_cast<size_t>(dw) * h + 64);
  const uint8_t* in[4] = {src.data(), nullptr, nullptr, nullptr};
  const int inPitch[4] = {w, 0, 0, 0};
  uint8_t* to[4] = {out.data(), nullptr, nullptr, nullptr};
  const int toPitch[4] = {dw, 0, 0, 0};
  EXPECT_EQ(sws_scale(sws.get(), in, inPitch, 0, h, to, toPitch), h);
  out.resize(static_cast<size_t>(dw) * h);
  return out;
}

struct Shape {
  int src, dst;
  bool chroma;  // set up as 4:2:0 chroma of a luma src -> dst
  bool served;
};

// Each served row of the table: the SSE2 and AVX2 routines give the
// reference routine's bytes, reading only the source rows (exactly sized,
// so that AddressSanitizer sees a read past the last one) and writing only
// the output rows; a flat picture stays flat, and a picture (centred
// rows) comes out as FFmpeg's bicubic scaler makes it, within the rounding
// of the two. Shapes whose window would be too wide are left to FFmpeg's.
TEST(PlaneScaler, EveryPathShowsWhatTheGeneralScalerShows) {
  const Shape shapes[] = {
      {720, 676, false, true}, {720, 676, true, true},  // a square-pixel PAL DVD picture between bars
      {720, 640, false, true}, {720, 640, true, true},  // 16:9 pixels narrowed
      {704, 720, false, true}, {640, 720, true, true},  // widened a little
      {720, 600, false, true},                          // the widest window served
      {33, 32, false, true},   {32, 30, false, true},   {100, 99, false, true}, {99, 100, false, true},
      {48, 40, true, true},
      {720, 352, false, false},  // VCD: half the width
      {240, 720, false, false},  // three times the width
      {31, 30, false, false},    {720, 15, false, false}, {720, 0, false, false},
  };
  for (const Shape& sh : shapes) {
    SCOPED_TRACE(std::to_string(sh.src) + " -> " + std::to_string(sh.dst) + (sh.chroma ? " chroma" : ""));
    CPlaneScaler s;
    ASSERT_EQ(sh.chroma ? s.SetUpCosited(sh.src * 2, sh.dst * 2) : s.SetUpCentred(sh.src, sh.dst), sh.served);
    if (!sh.served) {
      EXPECT_EQ(s.DestWidth(), 0);
      continue;
    }
    const int rows = 9;
    const std::vector<uint8_t> src = Picture(s.SourceWidth(), rows, static_cast<uint32_t>(sh.src * 31 + sh.dst));
    const std::vector<uint8_t> plain = ScaleWith(s, 0, src, rows);
    EXPECT_EQ(ScaleWith(s, kSse2, src, rows), plain) << "SSE2";
    if (CCpuFeatures::Detect() & CCpuFeatures::AVX2) {
      EXPECT_EQ(ScaleWith(s, kSse2 | CCpuFeatures::AVX2, src, rows), plain) << "AVX2";
    }
    for (uint8_t v : ScaleWith(s, g_cpu.m_features, std::vector<uint8_t>(src.size(), 77), rows)) ASSERT_EQ(v, 77);
    if (sh.chroma) continue;
    const std::vector<uint8_t> theirs = Ffmpeg(src, sh.src, sh.dst, rows);
    double sq = 0;
    int worst = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
      const int d = plain[i] - theirs[i];
      sq += d * d;
      worst = std::max(worst, std::abs(d));
    }
    EXPECT_GT(10 * std::log10(255.0 * 255.0 / std::max(sq / plain.size(), 1e-9)), 55);
    EXPECT_LE(worst, 2);
  }
}

}  // namespace
