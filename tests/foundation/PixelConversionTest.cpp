/*
 * Tests each pixel-format routine from foundation/PixelConversion.h by running it under ScopedCpu
 * with different feature words and checking that the vector path gives exactly the plain path's
 * bytes, that hand-written formulas hold, and, for colour conversion, that results stay close to
 * libswscale's. Guarded buffers carry guard bytes and a chosen misalignment so that any write
 * outside the intended range shows up in GuardsIntact, and Planes builds seeded random Y, U and V
 * planes from three of them. Each test sets up its source, runs the routine under one or more
 * feature words, and then compares the bytes and the guards.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "tests/foundation/ScopedCpu.h"
#include "foundation/PixelConversion.h"

namespace {

// Feature word with all four flags set; the tests run the vector code under it and compare against
// a run under 0 or MMX alone.
constexpr uint32_t kAll = CCpuFeatures::MMX | CCpuFeatures::MMXEXT | CCpuFeatures::SSE | CCpuFeatures::SSE2;
// Fill value for every byte of a Guarded store outside its data range; GuardsIntact compares
// against it.
constexpr uint8_t kGuard = 0xC3;

// A buffer with guard bytes on both sides and a chosen misalignment, so
// that overruns are caught even where ASan's redzones would not see them.
class Guarded {
 public:
  // The store has 128 spare bytes plus the misalignment. The data start lands 64 to 79 bytes in,
  // plus misalign, so at least 64 guard bytes precede the data and 49 to 64 follow it, whatever
  // the misalignment.
  Guarded(size_t size, size_t misalign = 0) : store_(size + 128 + misalign, kGuard), size_(size) {
    uintptr_t base = reinterpret_cast<uintptr_t>(store_.data()) + 64;
    // Rounds up to a 16-byte boundary so that misalign alone decides the data's alignment; for
    // example, misalign 3 always gives an address 3 past a multiple of 16.
    base = (base + 15) & ~uintptr_t{15};
    data_ = reinterpret_cast<uint8_t*>(base) + misalign;
    // Data starts zeroed, so output bytes a routine leaves alone compare as zero; padding checks
    // such as the one in the YUY2-to-RGB test rely on this.
    std::memset(data_, 0, size);
  }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // Walks both guard regions byte by byte; any byte other than kGuard, before or after the data,
  // means something wrote out of range.
  bool GuardsIntact() const {
    for (const uint8_t* p = store_.data(); p < data_; ++p)
      if (*p != kGuard) return false;
    for (const uint8_t* p = data_ + size_; p < store_.data() + store_.size(); ++p)
      if (*p != kGuard) return false;
    return true;
  }
  // Copies only the data range, so comparing Bytes of two buffers ignores the guards and includes
  // any row padding inside the range.
  std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(data_, data_ + size_); }

 private:
  std::vector<uint8_t> store_;
  uint8_t* data_;
  size_t size_;
};

struct Planes {
  // The luma plane has h rows at pitch, and each chroma plane has (h + 1) / 2 rows at pitch / 2.
  // For example, h = 5 gives three chroma rows. One generator seeded once fills Y, then U, then V,
  // so the same seed always gives the same three planes.
  Planes(int w, int h, int pitch, uint32_t seed, size_t misalign = 0)
      : w(w), h(h), pitch(pitch), y(static_cast<size_t>(pitch) * h, misalign),
        u(static_cast<size_t>(pitch / 2) * ((h + 1) / 2), misalign),
        v(static_cast<size_t>(pitch / 2) * ((h + 1) / 2), misalign) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < y.size(); ++i) y.data()[i] = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < u.size(); ++i) u.data()[i] = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < v.size(); ++i) v.data()[i] = static_cast<uint8_t>(rng());
  }
  int w, h, pitch;
  Guarded y, u, v;
};

// Models saturation in the expected values of the YUY2-to-RGB test.
int Clamp255(int x) { return x < 0 ? 0 : x > 255 ? 255 : x; }

}  // namespace

// The vector routine reproduces the reference tables through fixed-point
// products; this holds for every table entry or the two paths would differ.
TEST(PixelConversion, TablesFollowTheStudioRangeFormula) {
  // Each table is a fixed-point product with rounding. For example, y is (i - 16) × 149 / 128 and
  // bu is (i - 128) × 4133 / 2048; i = 235 gives (219 × 149 + 63) >> 7 = 32694 >> 7 = 255.
  const auto& t = pixel_detail::Tables();
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(t.y[i], ((i - 16) * 149 + 63) >> 7) << i;
    EXPECT_EQ(t.bu[i], ((i - 128) * 4133 + 1024) >> 11) << i;
    EXPECT_EQ(t.rv[i], ((i - 128) * 6537 + 2048) >> 12) << i;
    EXPECT_EQ(t.gu[i], ((i - 128) * -3203 + 4096) >> 13) << i;
    EXPECT_EQ(t.gv[i], ((i - 128) * -1665 + 1024) >> 11) << i;
    // 149 / 128 ≈ 1.164 and 4133 / 2048 ≈ 2.018, so rounding keeps each entry within half a level
    // of the real-valued product.
    EXPECT_NEAR(t.y[i], 1.164 * (i - 16), 0.5 + 1e-6);
    EXPECT_NEAR(t.bu[i], 2.018 * (i - 128), 0.5 + 1e-6);
  }
}

TEST(PixelConversion, Yuv420ToRgbVectorEqualsPlainWithoutOverrun) {
  for (int bpp : {16, 24, 32}) {
    // Widths such as 2, 6, 30, 34 and 722 are not multiples of the vector block, so the tail of
    // each row goes through the per-pixel code.
    for (int w : {2, 6, 8, 16, 30, 34, 176, 720, 722}) {
      for (size_t mis : {size_t{0}, size_t{1}, size_t{3}}) {
        const int h = 6;
        // Misaligned cases widen the source pitch by 2 and the destination pitch by mis. Rows then
        // start at varying alignments, and each destination row has padding that neither path may
        // touch.
        const int pitch = w + (mis ? 2 : 0);
        Planes src(w, h, pitch, 1000 + w, mis);
        const int dPitch = w * bpp / 8 + static_cast<int>(mis);
        Guarded plain(static_cast<size_t>(dPitch) * h), vec(static_cast<size_t>(dPitch) * h, mis);
        {
          // Feature word 0 runs the plain routine into the aligned buffer; the kAll run below
          // writes into the misaligned one.
          ScopedCpu cpu(0);
          ASSERT_TRUE(ConvertYuv420ToRgb(w, h, plain.data(), dPitch, bpp, src.y.data(), src.u.data(), src.v.data(),
                                         pitch));
        }
        {
          ScopedCpu cpu(kAll);
          ASSERT_TRUE(
              ConvertYuv420ToRgb(w, h, vec.data(), dPitch, bpp, src.y.data(), src.u.data(), src.v.data(), pitch));
        }
        // Comparing whole byte ranges also covers row padding, which both buffers start with as
        // zero.
        ASSERT_EQ(plain.Bytes(), vec.Bytes()) << "bpp " << bpp << " width " << w << " misalign " << mis;
        ASSERT_TRUE(plain.GuardsIntact());
        ASSERT_TRUE(vec.GuardsIntact());
      }
    }
  }
}

// Every sample value, in rows whose widths leave tails for the plain code:
// the vector routine gives the plain one's bytes, the ends of the studio
// range land on the full range's, and nothing past a row is written.
TEST(PixelConversion, FullRangeVectorEqualsPlainAndMapsTheEnds) {
  for (const bool chroma : {false, true}) {
    for (const int width : {256, 255, 17, 1}) {
      // Enough rows to place all 256 values. For example, width 17 needs 16 rows; the unused 16
      // slots of the last row stay zero in every buffer.
      const int rows = (256 + width - 1) / width;
      // Seven bytes of padding per row lie between the rows inside the data range.
      const int pitch = width + 7;
      Guarded src(static_cast<size_t>(pitch) * rows);
      for (int i = 0; i < 256; ++i) src.data()[(i / width) * pitch + i % width] = static_cast<uint8_t>(i);
      Guarded plain(static_cast<size_t>(pitch) * rows), vec(static_cast<size_t>(pitch) * rows);
      {
        // Here the plain reference runs with MMX alone rather than with word 0.
        ScopedCpu cpu(CCpuFeatures::MMX);
        ConvertPlaneToFullRange(width, rows, src.data(), pitch, plain.data(), pitch, chroma);
      }
      {
        ScopedCpu cpu(kAll);
        ConvertPlaneToFullRange(width, rows, src.data(), pitch, vec.data(), pitch, chroma);
      }
      EXPECT_EQ(plain.Bytes(), vec.Bytes()) << "chroma " << chroma << " width " << width;
      EXPECT_TRUE(plain.GuardsIntact() && vec.GuardsIntact());
      // Looks up the converted output of input value v through the same row-and-column placement
      // used to fill the source.
      const auto at = [&](int v) { return plain.data()[(v / width) * pitch + v % width]; };
      // The end-point checks use only width 256, where all values sit in one row.
      if (width < 256) continue;
      if (chroma) {
        EXPECT_LE(at(16), 1);  // -127.5 from the middle
        EXPECT_EQ(at(128), 128);
        EXPECT_EQ(at(240), 255);
        EXPECT_EQ(at(72), 64);  // (72 - 128) x 255/224 = -63.75
      } else {
        EXPECT_EQ(at(16), 0);
        EXPECT_EQ(at(235), 255);
        EXPECT_EQ(at(126), 128);  // 110 x 255/219 = 128.08
        // Inputs outside the studio range clamp: 0 goes to 0 and 255 to 255.
        EXPECT_EQ(at(0), 0);
        EXPECT_EQ(at(255), 255);
      }
    }
  }
}

// Super-white and extreme chroma saturate instead of wrapping.
TEST(PixelConversion, Yuv420ToRgbSaturatesExtremes) {
  const int w = 32, h = 2;
  // One chroma row of 16 samples covers both luma rows. Y, U and V are all 255, so blue is about
  // 278 + 256 = 534 before clamping; wrapping would give a small value instead of 255.
  std::vector<uint8_t> y(w * h, 255), u(w / 2, 255), v(w / 2, 255), out(w * h * 4);
  for (uint32_t word : {0u, kAll}) {
    ScopedCpu cpu(word);
    // The source pitch w is the luma pitch; chroma rows are read at half of it.
    ASSERT_TRUE(ConvertYuv420ToRgb(w, h, out.data(), w * 4, 32, y.data(), u.data(), v.data(), w));
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(out[4 * x + 0], 255);  // blue
      EXPECT_EQ(out[4 * x + 2], 255);  // red
    }
  }
}

TEST(PixelConversion, Yuv420ToRgbRejectsBadArguments) {
  uint8_t buf[64] = {};
  // The four calls are refused for, in order, odd width, odd height, zero width and an 8-bit
  // output depth.
  EXPECT_FALSE(ConvertYuv420ToRgb(3, 2, buf, 12, 32, buf, buf, buf, 4));
  EXPECT_FALSE(ConvertYuv420ToRgb(2, 3, buf, 8, 32, buf, buf, buf, 2));
  EXPECT_FALSE(ConvertYuv420ToRgb(0, 2, buf, 8, 32, buf, buf, buf, 2));
  EXPECT_FALSE(ConvertYuv420ToRgb(2, 2, buf, 8, 8, buf, buf, buf, 2));
}

// An independent checker: libswscale's BT.601 conversion of the same smooth
// picture stays within a few levels of ours.
TEST(PixelConversion, Yuv420ToRgbAgreesWithSwscale) {
  const int w = 320, h = 240;
  std::vector<uint8_t> y(w * h), u(w * h / 4), v(w * h / 4);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) y[r * w + x] = static_cast<uint8_t>(16 + (x + r) * 219 / (w + h));
  for (int r = 0; r < h / 2; ++r)
    for (int x = 0; x < w / 2; ++x) {
      u[r * w / 2 + x] = static_cast<uint8_t>(64 + x * 128 / (w / 2));
      v[r * w / 2 + x] = static_cast<uint8_t>(192 - r * 128 / (h / 2));
    }
  std::vector<uint8_t> ours(w * h * 4), ref(w * h * 4);
  ASSERT_TRUE(ConvertYuv420ToRgb(w, h, ours.data(), w * 4, 32, y.data(), u.data(), v.data(), w));
  SwsContext* ctx =
      sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA, SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr,
                     nullptr);
  ASSERT_NE(ctx, nullptr);
  const uint8_t* srcPlanes[3] = {y.data(), u.data(), v.data()};
  const int srcStrides[3] = {w, w / 2, w / 2};
  uint8_t* dstPlanes[1] = {ref.data()};
  const int dstStrides[1] = {w * 4};
  sws_scale(ctx, srcPlanes, srcStrides, 0, h, dstPlanes, dstStrides);
  sws_freeContext(ctx);
  double total = 0;
  int worst = 0;
  for (int i = 0; i < w * h; ++i)
    for (int c = 0; c < 3; ++c) {
      int d = std::abs(ours[4 * i + c] - ref[4 * i + c]);
      total += d;
      worst = std::max(worst, d);
    }
  // The mean difference must stay under 1.5 levels and no byte may differ by more than 8.
  EXPECT_LT(total / (w * h * 3), 1.5);
  EXPECT_LE(worst, 8);
}

namespace {
// The YUY2 rules written out independently: which chroma each output row
// takes, for the whole-image path (rounding, field-aware) and the row-pair
// path (truncating).
std::vector<uint8_t> Yuy2Reference(const Planes& p, int dPitch, bool wholeImage, bool interlaced) {
  // cp is the chroma pitch and rowsC the number of chroma rows. Every test using this helper has
  // an even h, so h / 2 counts them all.
  const int w = p.w, h = p.h, cp = p.pitch / 2, rowsC = h / 2;
  std::vector<uint8_t> out(static_cast<size_t>(dPitch) * h, 0);
  auto chroma = [&](const Guarded& g, int row, int x) { return g.data()[row * cp + x]; };
  for (int r = 0; r < h; ++r) {
    for (int x = 0; x < w; x += 2) {
      int u, v;
      // The whole-image path rounds its averages up on halves, and the row-pair path truncates.
      // For example, samples 10 and 11 give 11 for the whole image and 10 for a row pair.
      auto avg = [&](int a, int b) {
        int ua = chroma(p.u, a, x / 2), ub = chroma(p.u, b, x / 2);
        int va = chroma(p.v, a, x / 2), vb = chroma(p.v, b, x / 2);
        if (wholeImage) {
          u = (ua + ub + 1) / 2;
          v = (va + vb + 1) / 2;
        } else {
          u = (ua + ub) / 2;
          v = (va + vb) / 2;
        }
      };
      if (wholeImage && interlaced) {
        // Interlaced: each group of four output rows uses chroma rows c and c + 1, with c = 2 ×
        // group. Rows k = 0 and 1 take c + k directly. Rows k = 2 and 3 average c + k - 2 with c +
        // k, the same field's next chroma row, or repeat c + k - 2 if that row does not exist.
        int group = r / 4, k = r % 4;
        // In the final group of at most four rows, each row takes its field's chroma row c or c +
        // 1 and falls back to c past the end. For h = 6 (rowsC = 3), rows 0 to 5 take 0, 1, avg(0,
        // 2), 1, 2, 2.
        bool last = h - group * 4 <= 4;
        int c = group * 2;
        if (last) {
          int cr = c + (k & 1);
          if (cr >= rowsC) cr = c;
          avg(cr, cr);
        } else if (k < 2) {
          avg(c + k, c + k);
        } else if (c + k < rowsC) {
          avg(c + k - 2, c + k);
        } else {
          avg(c + k - 2, c + k - 2);
        }
      } else {
        // Progressive: even rows and the last row take chroma row r / 2, and other odd rows
        // average it with the next chroma row.
        int c = r / 2;
        if (r % 2 == 1 && r + 1 < h)
          avg(c, c + 1);
        else
          avg(c, c);
      }
      // Each pixel pair becomes four bytes in the order Y0, U, Y1, V.
      uint8_t* o = out.data() + r * dPitch + 2 * x;
      o[0] = p.y.data()[r * p.pitch + x];
      o[1] = static_cast<uint8_t>(u);
      o[2] = p.y.data()[r * p.pitch + x + 1];
      o[3] = static_cast<uint8_t>(v);
    }
  }
  return out;
}
}  // namespace

TEST(PixelConversion, Yuv420ToYuy2WholeImagePathFollowsItsRules) {
  for (int w : {32, 48, 176, 720}) {
    for (int h : {2, 4, 6, 10, 16}) {
      for (bool interlaced : {false, true}) {
        // The pitch is a multiple of 16; by the next test's comment this selects the whole-image
        // path. For example, w = 32 gives pitch 48 and dPitch 64.
        const int pitch = (w + 15) / 16 * 16 + 16;
        Planes src(w, h, pitch, 17 * w + h);
        const int dPitch = (2 * w + 15) / 16 * 16;
        Guarded dst(static_cast<size_t>(dPitch) * h);
        // Only the vector word is checked here; the reference states the expected bytes directly.
        ScopedCpu cpu(kAll);
        ASSERT_TRUE(ConvertYuv420ToYuy2(w, h, dst.data(), dPitch, src.y.data(), src.u.data(), src.v.data(), pitch,
                                        interlaced));
        ASSERT_EQ(dst.Bytes(), Yuy2Reference(src, dPitch, true, interlaced))
            << "w " << w << " h " << h << " interlaced " << interlaced;
        ASSERT_TRUE(dst.GuardsIntact());
      }
    }
  }
}

TEST(PixelConversion, Yuv420ToYuy2RowPairPathPlainAndVectorAgree) {
  for (int w : {2, 6, 34, 100, 722}) {
    for (int h : {2, 4, 8}) {
      const int pitch = w + 2;  // not a multiple of 16: the row-pair path
      // The source planes are misaligned by 1, and so is the destination below.
      Planes src(w, h, pitch, 5 * w + h, 1);
      const int dPitch = 2 * w + 6;
      for (uint32_t word : {0u, kAll}) {
        Guarded dst(static_cast<size_t>(dPitch) * h, 1);
        ScopedCpu cpu(word);
        // The interlaced flag is passed, yet the expected bytes are the progressive row-pair ones,
        // so this path's output does not depend on the flag.
        ASSERT_TRUE(
            ConvertYuv420ToYuy2(w, h, dst.data(), dPitch, src.y.data(), src.u.data(), src.v.data(), pitch, true));
        auto ref = Yuy2Reference(src, dPitch, false, false);
        ASSERT_EQ(dst.Bytes(), ref) << "w " << w << " h " << h << " cpu " << word;
        ASSERT_TRUE(dst.GuardsIntact());
        // The last two rows carry identical chroma.
        const uint8_t* a = dst.data() + (h - 2) * dPitch;
        const uint8_t* b = dst.data() + (h - 1) * dPitch;
        for (int x = 0; x < w; x += 2) {
          EXPECT_EQ(a[2 * x + 1], b[2 * x + 1]);
          EXPECT_EQ(a[2 * x + 3], b[2 * x + 3]);
        }
      }
    }
  }
}

TEST(PixelConversion, Yuv420ToYuy2PitchZeroMeansWidth) {
  Planes src(16, 2, 16, 3);
  std::vector<uint8_t> a(64), b(64);
  // Pitch 0 must give the same bytes as pitch 16, the width.
  ASSERT_TRUE(ConvertYuv420ToYuy2(16, 2, a.data(), 32, src.y.data(), src.u.data(), src.v.data(), 0, false));
  ASSERT_TRUE(ConvertYuv420ToYuy2(16, 2, b.data(), 32, src.y.data(), src.u.data(), src.v.data(), 16, false));
  EXPECT_EQ(a, b);
  // Width 15 is odd and is refused even with a nonzero pitch.
  EXPECT_FALSE(ConvertYuv420ToYuy2(15, 2, a.data(), 32, src.y.data(), src.u.data(), src.v.data(), 16, false));
}

TEST(PixelConversion, RgbToRgbDepthChanges) {
  // 5-6-5 white widens without replicating high bits.
  const uint8_t white565[2] = {0xFF, 0xFF};
  uint8_t out[4] = {};
  // Widening shifts each field up without filling the low bits: 31 << 3 = 248 for the 5-bit fields
  // and 63 << 2 = 252 for the 6-bit green.
  ASSERT_TRUE(ConvertRgbToRgb(1, 1, out, 3, 24, white565, 2, 16));
  EXPECT_EQ(out[0], 248);
  EXPECT_EQ(out[1], 252);
  EXPECT_EQ(out[2], 248);
  // 24 -> 16 -> 24 keeps the top bits of every channel.
  const uint8_t px[3] = {0x12, 0x9A, 0xEF};
  uint8_t p16[2], back[3];
  ASSERT_TRUE(ConvertRgbToRgb(1, 1, p16, 2, 16, px, 3, 24));
  ASSERT_TRUE(ConvertRgbToRgb(1, 1, back, 3, 24, p16, 2, 16));
  // Narrowing keeps the top 5, 6 and 5 bits, so a round trip clears the low 3, 2 and 3 bits; for
  // example, 0x12 comes back as 0x10.
  EXPECT_EQ(back[0], px[0] & 0xF8);
  EXPECT_EQ(back[1], px[1] & 0xFC);
  EXPECT_EQ(back[2], px[2] & 0xF8);
  // 32 -> 24 drops the fourth byte; 24 -> 32 adds a zero one.
  const uint8_t q[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t t24[6], t32[8];
  ASSERT_TRUE(ConvertRgbToRgb(2, 1, t24, 6, 24, q, 8, 32));
  EXPECT_EQ(std::vector<uint8_t>(t24, t24 + 6), (std::vector<uint8_t>{1, 2, 3, 5, 6, 7}));
  ASSERT_TRUE(ConvertRgbToRgb(2, 1, t32, 8, 32, t24, 6, 24));
  EXPECT_EQ(std::vector<uint8_t>(t32, t32 + 8), (std::vector<uint8_t>{1, 2, 3, 0, 5, 6, 7, 0}));
  // An 8-bit source is refused, yet the zero-height call with the same source succeeds.
  EXPECT_FALSE(ConvertRgbToRgb(1, 1, out, 3, 24, q, 1, 8));
  EXPECT_TRUE(ConvertRgbToRgb(1, 0, out, 3, 24, q, 1, 8));
}

TEST(PixelConversion, Yuy2ToRgbConvertsWholeRowsBottomUpAtThePitch) {
  // Each source row uses 12 of its 16 bytes. Each destination row uses 18 of its 23 bytes, leaving
  // 5 bytes of padding.
  const int w = 6, h = 3, sPitch = 16, dPitch = w * 3 + 5;
  std::vector<uint8_t> src(sPitch * h);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; x += 2) {
      uint8_t* p = &src[r * sPitch + 2 * x];
      p[0] = static_cast<uint8_t>(40 + 60 * r + 10 * x);
      p[1] = static_cast<uint8_t>(100 + 20 * x);
      p[2] = static_cast<uint8_t>(p[0] + 5);
      p[3] = static_cast<uint8_t>(200 - 30 * x);
    }
  Guarded dst(dPitch * h);
  ASSERT_TRUE(ConvertYuy2ToRgb(w, h, dst.data(), dPitch, 24, src.data(), sPitch));
  ASSERT_TRUE(dst.GuardsIntact());
  for (int r = 0; r < h; ++r) {
    // Output row r is source row h - 1 - r, so the image is written bottom-up.
    const uint8_t* s = &src[(h - 1 - r) * sPitch];
    for (int x = 0; x < w; ++x) {
      const uint8_t* q = s + 4 * (x / 2);
      int u2, v2;
      // Even pixels and the last pixel use their own pair's chroma doubled. Other odd pixels sum
      // their pair's chroma with the next pair's, which keeps the same scale as the doubled value.
      if (x % 2 == 0 || x + 1 == w) {
        u2 = 2 * (q[1] - 128);
        v2 = 2 * (q[3] - 128);
      } else {
        u2 = q[1] + q[5] - 256;
        v2 = q[3] + q[7] - 256;
      }
      int y = (x % 2) ? q[2] : q[0];
      // The constants are scaled by 16384: 19077 / 16384 ≈ 1.164, and 8192 rounds the final shift.
      // Because u2 and v2 are doubled, the red coefficient is 13075 × 2 / 16384 ≈ 1.596 per chroma
      // step.
      int yt = 19077 * (y - 16) + 8192;
      const uint8_t* o = dst.data() + r * dPitch + 3 * x;
      // In the 24-bit output, byte 2 is red, byte 1 green and byte 0 blue.
      EXPECT_EQ(o[2], Clamp255((yt + 13075 * v2) >> 14)) << r << "," << x;
      EXPECT_EQ(o[1], Clamp255((yt - 3209 * u2 - 6660 * v2) >> 14)) << r << "," << x;
      EXPECT_EQ(o[0], Clamp255((yt + 16525 * u2) >> 14)) << r << "," << x;
    }
    // The padding between rows is untouched.
    for (int k = w * 3; k < dPitch; ++k) EXPECT_EQ(dst.data()[r * dPitch + k], 0);
  }
  // 16-bit output is refused for this conversion.
  EXPECT_FALSE(ConvertYuy2ToRgb(w, h, dst.data(), dPitch, 16, src.data(), sPitch));
}

TEST(PixelConversion, BlendAndInterpolateVectorEqualPlain) {
  for (DWORD bytes : {1u, 7u, 16u, 33u, 720u}) {
    for (DWORD rows : {2u, 3u, 5u, 8u}) {
      std::mt19937 rng(bytes * 31 + rows);
      // Three bytes of padding per row; byte counts such as 1, 7 and 33 leave tails beyond any
      // vector block.
      const int pitch = static_cast<int>(bytes) + 3;
      std::vector<uint8_t> src(pitch * rows);
      for (auto& b : src) b = static_cast<uint8_t>(rng());
      std::vector<uint8_t> outs[2];
      std::vector<uint8_t> interp[2];
      for (int k = 0; k < 2; ++k) {
        ScopedCpu cpu(k ? kAll : 0);
        Guarded d(pitch * rows);
        BlendDeinterlacePlane(d.data(), src.data(), bytes, rows, pitch, pitch);
        ASSERT_TRUE(d.GuardsIntact());
        outs[k] = d.Bytes();
        Guarded p(pitch * rows);
        // InterpolateMissingRows works in place, so it gets its own copy of the source.
        std::memcpy(p.data(), src.data(), src.size());
        InterpolateMissingRows(p.data(), rows, pitch);
        ASSERT_TRUE(p.GuardsIntact());
        interp[k] = p.Bytes();
      }
      ASSERT_EQ(outs[0], outs[1]);
      ASSERT_EQ(interp[0], interp[1]);
      // Exact formulas on every byte of every row, the tail included.
      for (DWORD r = 0; r < rows; ++r)
        for (DWORD i = 0; i < bytes; ++i) {
          auto s = [&](DWORD rr) { return static_cast<int>(src[rr * pitch + i]); };
          // The first and last rows average with their only neighbour, and inner rows weight
          // themselves double: (a + 2b + c + 2) >> 2. For example, 10, 20 and 31 give 81 >> 2 =
          // 20.
          int expect = r == 0          ? (s(0) + s(1) + 1) >> 1
                       : r == rows - 1 ? (s(rows - 2) + s(rows - 1) + 1) >> 1
                                       : (s(r - 1) + 2 * s(r) + s(r + 1) + 2) >> 2;
          ASSERT_EQ(outs[0][r * pitch + i], expect);
        }
      // Only odd rows are rebuilt, across the whole pitch including padding. A last odd row with
      // no row below takes the row above, which is even and so unchanged.
      for (DWORD r = 1; r < rows; r += 2) {
        for (int i = 0; i < pitch; ++i) {
          int expect = r + 1 < rows ? (src[(r - 1) * pitch + i] + src[(r + 1) * pitch + i] + 1) >> 1
                                    : interp[0][(r - 1) * pitch + i];
          ASSERT_EQ(interp[0][r * pitch + i], expect);
        }
      }
    }
  }
}

TEST(PixelConversion, BobKeepsOneFieldAndFillsTheOther) {
  const DWORD bytes = 24, rows = 6;
  const int pitch = 32;
  std::vector<uint8_t> src(pitch * rows);
  // Values below 128 cannot meet the 0xEE sentinel, averaged or not.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>((i * 7) & 0x7F);
  for (bool top : {true, false}) {
    std::vector<uint8_t> dst(pitch * rows, 0xEE);
    BobDeinterlacePlane(dst.data(), src.data(), bytes, rows, pitch, pitch, top);
    // The kept field starts at row 0 for the top field and row 1 for the bottom field.
    const DWORD first = top ? 0 : 1;
    for (DWORD r = first; r < rows; r += 2)
      EXPECT_EQ(std::memcmp(&dst[r * pitch], &src[r * pitch], bytes), 0) << r;
    for (DWORD r = 0; r < rows; ++r)
      for (DWORD i = 0; i < bytes; ++i) EXPECT_NE(dst[r * pitch + i], 0xEE) << "stale byte in row " << r;
    if (!top) {
      // With the bottom field kept, row 0 has no row above and equals row 1.
      EXPECT_EQ(std::memcmp(&dst[0], &dst[pitch], bytes), 0);
    }
  }
}

TEST(PixelConversion, CopiesHandleOddHeightsAndPitches) {
  for (bool block : {true, false}) {
    const int w = 8, h = 5;
    // In the block case both pitches equal the width; otherwise the source pitch is 16 and the
    // destination pitch 12.
    const int sp = block ? w : w + 8, dp = block ? w : w + 4;
    Planes src(w, h, sp, 9);
    // Each chroma destination holds three rows at half the destination pitch.
    Guarded y(dp * h), u((dp / 2) * 3), v((dp / 2) * 3);
    ASSERT_TRUE(CopyYuv420Planar(w, h, y.data(), u.data(), v.data(), dp, src.y.data(), src.u.data(), src.v.data(), sp));
    for (int r = 0; r < h; ++r) EXPECT_EQ(std::memcmp(y.data() + r * dp, src.y.data() + r * sp, w), 0);
    // Odd height: three chroma rows, the last included.
    for (int r = 0; r < 3; ++r) {
      EXPECT_EQ(std::memcmp(u.data() + r * dp / 2, src.u.data() + r * sp / 2, w / 2), 0) << r;
      EXPECT_EQ(std::memcmp(v.data() + r * dp / 2, src.v.data() + r * sp / 2, w / 2), 0) << r;
    }
    EXPECT_TRUE(y.GuardsIntact() && u.GuardsIntact() && v.GuardsIntact());
  }
  uint8_t b[4];
  // Width 3 is odd and is refused.
  EXPECT_FALSE(CopyYuv420Planar(3, 2, b, b, b, 4, b, b, b, 4));
  std::vector<uint8_t> s(40), d(50);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i);
  // Each of the four destination rows, at pitch 12, must begin with the 10 bytes of the matching
  // source row at pitch 10.
  ASSERT_TRUE(CopyPackedRows(8, 4, d.data(), 12, s.data(), 10));
  for (int r = 0; r < 4; ++r) EXPECT_EQ(std::memcmp(&d[r * 12], &s[r * 10], 10), 0);
}

// RGB to 4:2:0: the vector routine gives the plain routine's bytes for every
// depth, range, size (odd ones repeat the last column or row) and pitch sign,
// writing nothing outside the planes; both agree with swscale's conversion.
TEST(PixelConversion, RgbToYuv420VectorEqualsPlainAndAgreesWithSwscale) {
  struct Case {
    int w, h, bits;
    bool full, bottomUp;
  };
  const Case cases[] = {{64, 48, 24, false, true}, {64, 48, 32, true, false}, {37, 21, 24, true, true},
                        {33, 3, 32, false, false}, {17, 1, 24, false, false}, {1, 2, 32, true, true},
                        {720, 8, 24, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.bits << " bits, full " << c.full);
    const int bpp = c.bits / 8, pitch = c.w * bpp;
    // The RGB source is misaligned by 3 and guarded, so reading past it also breaks the guards.
    Guarded rgb(static_cast<size_t>(pitch) * c.h, 3);
    std::mt19937 rng(c.w * 131 + c.h);
    for (size_t i = 0; i < rgb.size(); ++i) rgb.data()[i] = static_cast<uint8_t>(rng());
    // Bottom-up cases start at the last row and step by a negative pitch, so the picture's top is
    // the last row in memory.
    const uint8_t* src = c.bottomUp ? rgb.data() + static_cast<size_t>(pitch) * (c.h - 1) : rgb.data();
    const int srcPitch = c.bottomUp ? -pitch : pitch;
    // Chroma sizes round up. For example, 37 × 21 gives 19 × 11, and 1 × 2 gives 1 × 1.
    const int cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
    std::vector<uint8_t> out[2][3];
    for (int vector = 0; vector < 2; ++vector) {
      ScopedCpu cpu(vector ? kAll : 0);
      Guarded y(static_cast<size_t>(c.w) * c.h), u(static_cast<size_t>(cw) * ch), v(static_cast<size_t>(cw) * ch);
      ASSERT_TRUE(ConvertRgbToYuv420(c.w, c.h, src, srcPitch, c.bits, y.data(), c.w, u.data(), cw, v.data(), cw,
                                     c.full));
      EXPECT_TRUE(y.GuardsIntact() && u.GuardsIntact() && v.GuardsIntact() && rgb.GuardsIntact());
      out[vector][0] = y.Bytes();
      out[vector][1] = u.Bytes();
      out[vector][2] = v.Bytes();
    }
    EXPECT_EQ(out[0][0], out[1][0]);
    EXPECT_EQ(out[0][1], out[1][1]);
    EXPECT_EQ(out[0][2], out[1][2]);

    // swscale, point-sampled so only the matrix and the chroma averaging
    // differ, on even sizes (it subsamples odd ones its own way).
    if (c.w % 2 || c.h % 2) continue;
    // BGR0 and BGR24 store blue first, and YUVJ420P is the full-range output.
    const AVPixelFormat in = c.bits == 32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGR24;
    const AVPixelFormat outFmt = c.full ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    SwsContext* ctx = sws_getContext(c.w, c.h, in, c.w, c.h, outFmt, SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP,
                                     nullptr, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    std::vector<uint8_t> ref[3] = {std::vector<uint8_t>(c.w * c.h), std::vector<uint8_t>(cw * ch),
                                   std::vector<uint8_t>(cw * ch)};
    const uint8_t* srcPlanes[1] = {src};
    const int srcStrides[1] = {srcPitch};
    uint8_t* dst[3] = {ref[0].data(), ref[1].data(), ref[2].data()};
    const int dstStrides[3] = {c.w, cw, cw};
    sws_scale(ctx, srcPlanes, srcStrides, 0, c.h, dst, dstStrides);
    sws_freeContext(ctx);
    int worstLuma = 0;
    // Only luma is compared with swscale on noise, and it must agree within 1 level.
    for (size_t i = 0; i < ref[0].size(); ++i) worstLuma = std::max(worstLuma, std::abs(ref[0][i] - out[0][0][i]));
    EXPECT_LE(worstLuma, 1);
  }
  // Chroma of noise depends on where each side subsamples and clips, so it
  // is compared on flat colours, where both must give the same values.
  const uint8_t colours[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {128, 128, 128}, {0, 0, 0},
                                {200, 30, 90}};
  for (const auto& colour : colours)
    for (bool full : {false, true}) {
      std::vector<uint8_t> rgb(16 * 16 * 3);
      for (int i = 0; i < 256; ++i) {
        // Colours are listed as red, green, blue and stored blue first, matching BGR24.
        rgb[3 * i] = colour[2];
        rgb[3 * i + 1] = colour[1];
        rgb[3 * i + 2] = colour[0];
      }
      uint8_t ours[3][256], ref[3][256];
      ASSERT_TRUE(ConvertRgbToYuv420(16, 16, rgb.data(), 48, 24, ours[0], 16, ours[1], 8, ours[2], 8, full));
      SwsContext* ctx = sws_getContext(16, 16, AV_PIX_FMT_BGR24, 16, 16, full ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P,
                                       SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
      ASSERT_NE(ctx, nullptr);
      const uint8_t* srcPlanes[1] = {rgb.data()};
      const int srcStrides[1] = {48};
      uint8_t* dst[3] = {ref[0], ref[1], ref[2]};
      const int dstStrides[3] = {16, 8, 8};
      sws_scale(ctx, srcPlanes, srcStrides, 0, 16, dst, dstStrides);
      sws_freeContext(ctx);
      // The colour is flat, so the first sample of each plane stands for the whole plane and must
      // match exactly.
      for (int p = 0; p < 3; ++p)
        EXPECT_EQ(ours[p][0], ref[p][0]) << "plane " << p << " of " << int(colour[0]) << "," << int(colour[1]) << ","
                                         << int(colour[2]) << (full ? " full" : " studio");
    }
}

// Every pixel lands where the turn puts it: tiles' edges, odd sides,
// padded and bottom-up rows, each pixel size; a pixel of the destination's
// padding is never written, and another angle is refused.
TEST(PixelConversion, TurnPictureMovesEveryPixelWhereTheTurnPutsIt) {
  for (int bytes = 1; bytes <= 4; ++bytes)
    for (auto [w, h] : {std::pair{1, 1}, std::pair{33, 65}, std::pair{70, 7}})
      for (int degrees : {90, 180, 270})
        for (bool bottomUp : {false, true}) {
          SCOPED_TRACE(testing::Message() << bytes << " bytes, " << w << "x" << h << ", " << degrees
                                          << (bottomUp ? ", bottom-up" : ""));
          // Three bytes of padding per source row and five per destination row; the destination is
          // prefilled with 0xEE to reveal writes into its padding.
          const int pitch = w * bytes + 3;
          std::vector<BYTE> src(static_cast<size_t>(pitch) * h);
          for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<BYTE>(i * 7 + i / 251);
          const bool quarter = degrees != 180;
          // A quarter turn swaps the sides. For example, 70 × 7 turns into 7 × 70.
          const int tw = quarter ? h : w, th = quarter ? w : h, tpitch = tw * bytes + 5;
          std::vector<BYTE> dst(static_cast<size_t>(tpitch) * th, 0xEE);
          const BYTE* top = bottomUp ? src.data() + static_cast<size_t>(h - 1) * pitch : src.data();
          ASSERT_TRUE(TurnPicture(w, h, bytes, top, bottomUp ? -pitch : pitch, dst.data(), tpitch, degrees));
          for (int y = 0; y < th; ++y) {
            for (int x = 0; x < tw; ++x) {
              // The source pixel, counted from the top, that the turned (x, y) shows.
              const int sx = degrees == 90 ? y : degrees == 180 ? w - 1 - x : w - 1 - y;
              const int sy = degrees == 90 ? h - 1 - x : degrees == 180 ? h - 1 - y : x;
              // The expected pixel is found through the same signed pitch the routine was given,
              // so bottom-up sources are checked in their own row order.
              const BYTE* want = top + static_cast<ptrdiff_t>(sy) * (bottomUp ? -pitch : pitch) + sx * bytes;
              ASSERT_EQ(0, std::memcmp(&dst[static_cast<size_t>(y) * tpitch + x * bytes], want, bytes)) << x << "," << y;
            }
            for (int p = tw * bytes; p < tpitch; ++p) ASSERT_EQ(dst[static_cast<size_t>(y) * tpitch + p], 0xEE);
          }
        }
  BYTE one = 1, two = 0;
  // The three calls are refused for, in order, a 45-degree angle, a 5-byte pixel and a zero width.
  EXPECT_FALSE(TurnPicture(1, 1, 1, &one, 1, &two, 1, 45));
  EXPECT_FALSE(TurnPicture(1, 1, 5, &one, 1, &two, 1, 90));
  EXPECT_FALSE(TurnPicture(0, 1, 1, &one, 1, &two, 1, 90));
}
