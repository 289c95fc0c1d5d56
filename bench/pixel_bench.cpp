// Times our 4:2:0 conversions, and our one-pass resizing of 4:2:0 pictures
// across, against libswscale doing the same work in the same run, and
// prints the ratio (below 1: we are faster).
extern "C" {
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "foundation/PixelConversion.h"
#include "foundation/PlaneScaler.h"

namespace {

// Runs fn once untimed, then five rounds of 40 calls, and returns the smallest per-call average in
// milliseconds, so a round slowed by other load does not count. For example, rounds of 80, 82 and
// 79 ms give 79 / 40 = 1.975 ms.
double TimeIt(const std::function<void()>& fn) {
  fn();  // warm the caches and page in the buffers
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const int reps = 40;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) fn();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count() / reps);
  }
  return best;
}

// bytesPerPixel sets the output pitch (w * bytesPerPixel) and, for RGB, the bit depth passed to
// ConvertYuv420ToRgb (bytesPerPixel * 8).
struct Case {
  const char* name;
  AVPixelFormat fmt;
  int bytesPerPixel;
};

// A 4:2:0 picture resized across at its height (a DVD picture narrowed
// between side bars, an NTSC one widened) by CPlaneScaler on each routine,
// against libswscale's bicubic scaler.
void ResizeAcross() {
  // Each row is {source width, target width, height}; the height is never changed, only the width.
  const int shapes[][3] = {{720, 676, 576}, {720, 640, 576}, {640, 720, 480}};
  std::printf("\n%-16s %-14s %10s %12s %8s\n", "resize across", "size", "ours ms", "swscale ms", "ratio");
  for (const auto& sh : shapes) {
    const int w = sh[0], dw = sh[1], h = sh[2];
    // Each buffer holds the three 4:2:0 planes back to back. For example, 720x576 needs 414720
    // luma bytes plus two chroma planes of 103680 bytes, 622080 in all.
    std::vector<uint8_t> src(static_cast<size_t>(w) * h * 3 / 2), dst(static_cast<size_t>(dw) * h * 3 / 2);
    std::mt19937 rng(2);
    // The fixed seed gives every run the same bytes, each from 16 to 235.
    for (auto& b : src) b = static_cast<uint8_t>(16 + rng() % 220);
    // U starts right after luma at w*h and V after U at w*h + w*h/4 = w*h*5/4.
    const uint8_t* in[4] = {src.data(), src.data() + w * h, src.data() + w * h * 5 / 4, nullptr};
    const int inPitch[4] = {w, w / 2, w / 2, 0};
    uint8_t* out[4] = {dst.data(), dst.data() + dw * h, dst.data() + dw * h * 5 / 4, nullptr};
    const int outPitch[4] = {dw, dw / 2, dw / 2, 0};
    CPlaneScaler luma, chroma;
    // Luma is sampled centred and chroma cosited; a shape either scaler cannot set up is skipped
    // without printing a row.
    if (!luma.SetUpCentred(w, dw) || !chroma.SetUpCosited(w, dw)) continue;
    SwsContext* ctx =
        sws_getContext(w, h, AV_PIX_FMT_YUV420P, dw, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    // libswscale is timed once per shape, and that one time is compared with all of the shape's
    // path rows.
    const double theirs = TimeIt([&] { sws_scale(ctx, in, inPitch, 0, h, out, outPitch); });
    sws_freeContext(ctx);
    const uint32_t detected = CCpuFeatures::Detect();
    const struct {
      const char* name;
      uint32_t word;
    } paths[] = {{"plain", 0}, {"SSE2", detected & ~uint32_t{CCpuFeatures::AVX2}}, {"AVX2", detected}};
    for (const auto& path : paths) {
      // Without AVX2 the detected word equals the SSE2 row's, so its row would only repeat that
      // one.
      if (path.word == detected && !(detected & CCpuFeatures::AVX2)) continue;
      // The old word is restored after timing, so later rows and ResizeAcross's caller see the
      // detected features again.
      const uint32_t old = SetCpuFeaturesForTesting(path.word);
      const double ours = TimeIt([&] {
        luma.Scale(in[0], inPitch[0], out[0], outPitch[0], h);
        // Each chroma plane has half the rows (h / 2) and, by inPitch and outPitch, half the
        // pitch.
        for (int p = 1; p < 3; ++p) chroma.Scale(in[p], inPitch[p], out[p], outPitch[p], h / 2);
      });
      SetCpuFeaturesForTesting(old);
      char size[32];
      std::snprintf(size, sizeof(size), "%dx%d->%d", w, h, dw);
      std::printf("%-16s %-14s %10.3f %12.3f %8.2f\n", path.name, size, ours, theirs, ours / theirs);
    }
  }
}

}  // namespace

int main() {
  const Case cases[] = {{"4:2:0 -> YUY2", AV_PIX_FMT_YUYV422, 2},
                        {"4:2:0 -> RGB32", AV_PIX_FMT_BGRA, 4},
                        {"4:2:0 -> RGB24", AV_PIX_FMT_BGR24, 3}};
  const int sizes[][2] = {{720, 576}, {1920, 1080}};
  std::printf("%-16s %-10s %10s %12s %8s\n", "conversion", "size", "ours ms", "swscale ms", "ratio");
  for (auto& sz : sizes) {
    const int w = sz[0], h = sz[1];
    // Aligned planes and pitches, as the decoders deliver them.
    auto alloc = [](size_t n) {
      // Rounds the size up to a multiple of 64, because std::aligned_alloc needs the size to be a
      // multiple of the alignment; std::free releases the block through the unique_ptr's deleter.
      return std::unique_ptr<uint8_t, decltype(&std::free)>(static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) / 64 * 64)),
                                                            &std::free);
    };
    auto y = alloc(static_cast<size_t>(w) * h), u = alloc(static_cast<size_t>(w) * h / 4),
         v = alloc(static_cast<size_t>(w) * h / 4), out = alloc(static_cast<size_t>(w) * h * 4);
    std::mt19937 rng(1);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) y.get()[i] = static_cast<uint8_t>(16 + rng() % 220);
    for (size_t i = 0; i < static_cast<size_t>(w) * h / 4; ++i) {
      u.get()[i] = static_cast<uint8_t>(16 + rng() % 225);
      v.get()[i] = static_cast<uint8_t>(16 + rng() % 225);
    }
    for (const Case& c : cases) {
      const int dPitch = w * c.bytesPerPixel;
      std::function<void()> ours;
      if (c.fmt == AV_PIX_FMT_YUYV422)
        ours = [&] { ConvertYuv420ToYuy2(w, h, out.get(), dPitch, y.get(), u.get(), v.get(), w, false); };
      else
        ours = [&] {
          ConvertYuv420ToRgb(w, h, out.get(), dPitch, c.bytesPerPixel * 8, y.get(), u.get(), v.get(), w);
        };
      // The input and output sizes are equal, so libswscale only changes the pixel format.
      SwsContext* ctx = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, c.fmt, SWS_POINT, nullptr, nullptr, nullptr);
      const uint8_t* src[3] = {y.get(), u.get(), v.get()};
      const int srcStride[3] = {w, w / 2, w / 2};
      uint8_t* dst[1] = {out.get()};
      const int dstStride[1] = {dPitch};
      // Both sides write into the same out buffer; ours is timed first.
      double a = TimeIt(ours);
      double b = TimeIt([&] { sws_scale(ctx, src, srcStride, 0, h, dst, dstStride); });
      sws_freeContext(ctx);
      char size[32];
      std::snprintf(size, sizeof(size), "%dx%d", w, h);
      std::printf("%-16s %-10s %10.3f %12.3f %8.2f\n", c.name, size, a, b, a / b);
    }
  }
  ResizeAcross();
  return 0;
}
