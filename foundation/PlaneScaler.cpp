#include "foundation/PlaneScaler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "foundation/CpuFeatures.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define PELLOMAR_PLANE_SIMD 1
#endif

namespace {

constexpr int kWeightBits = 14;
constexpr int kOne = 1 << kWeightBits;
// The pixels copied from each end of a row for the windows that reach
// past it.
constexpr int kEdge = 32;

// Keys' cubic with a = -0.6, as the encoders' scaler's bicubic default
// (B = 0, C = 0.6): sharp, with a small ring.
double Cubic(double x) {
  constexpr double a = -0.6;
  x = std::fabs(x);
  if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
  if (x < 2) return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
  return 0;
}

uint8_t Clip(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

bool CPlaneScaler::HasFastPath() {
#ifdef PELLOMAR_PLANE_SIMD
  return (g_cpu.m_features & CCpuFeatures::SSE2) != 0;
#else
  return false;
#endif
}

bool CPlaneScaler::SetUpCentred(int srcWidth, int dstWidth) {
  if (dstWidth <= 0) return false;
  const double ratio = static_cast<double>(srcWidth) / dstWidth;
  return SetUp(srcWidth, dstWidth, ratio, 0.5 * ratio - 0.5);
}

bool CPlaneScaler::SetUpCosited(int lumaSrcWidth, int lumaDstWidth) {
  if (lumaDstWidth <= 0) return false;
  // Chroma sample m sits on luma column 2m: output sample i on output luma
  // column 2i, which comes from source luma ((2i + 0.5) r - 0.5), that is
  // source chroma i r + (r - 1) / 4.
  const double ratio = static_cast<double>(lumaSrcWidth) / lumaDstWidth;
  return SetUp((lumaSrcWidth + 1) / 2, (lumaDstWidth + 1) / 2, ratio, 0.25 * (ratio - 1));
}

bool CPlaneScaler::SetUp(int srcWidth, int dstWidth, double ratio, double start) {
  *this = CPlaneScaler();
  if (srcWidth < 32 || dstWidth < 16 || !(ratio > 0) || ratio > 4 || !std::isfinite(start) ||
      std::fabs(start) > srcWidth)
    return false;
  // Shrinking widens the filter by the ratio, so that every source pixel
  // counts; growing keeps its four taps.
  const double scale = std::max(1.0, ratio);
  const double support = 2 * scale;
  const int taps = static_cast<int>(std::ceil(2 * support));
  if (taps > kMaxWindow) return false;
  m_first.resize(static_cast<size_t>(dstWidth));
  m_weights.assign(static_cast<size_t>(dstWidth) * taps, 0);
  std::vector<double> w(static_cast<size_t>(taps));
  for (int i = 0; i < dstWidth; ++i) {
    const double c = start + i * ratio;
    const int from = static_cast<int>(std::floor(c - support)) + 1;
    double sum = 0;
    for (int k = 0; k < taps; ++k) sum += w[static_cast<size_t>(k)] = Cubic((from + k - c) / scale);
    if (!(sum > 0)) return false;
    int16_t* q = &m_weights[static_cast<size_t>(i) * taps];
    int total = 0, biggest = 0;
    for (int k = 0; k < taps; ++k) {
      q[k] = static_cast<int16_t>(std::lround(w[static_cast<size_t>(k)] / sum * kOne));
      total += q[k];
      if (std::fabs(w[static_cast<size_t>(k)]) > std::fabs(w[static_cast<size_t>(biggest)])) biggest = k;
    }
    // The weights sum to one exactly: a flat picture stays flat.
    q[biggest] = static_cast<int16_t>(q[biggest] + kOne - total);
    m_first[static_cast<size_t>(i)] = from;
  }
  m_srcWidth = srcWidth;
  m_dstWidth = dstWidth;
  m_taps = taps;
  if (!BuildBlocks(m_blocks8, 8)) {
    *this = CPlaneScaler();
    return false;
  }
  BuildBlocks(m_blocks16, 16);
  return true;
}

bool CPlaneScaler::BuildBlocks(Blocks& b, int lanes) {
  b = Blocks();
  if (m_dstWidth < lanes) return false;
  std::vector<int> starts;
  for (int o = 0; o + lanes <= m_dstWidth; o += lanes) starts.push_back(o);
  // The last block ends with the row, over outputs of the one before.
  if (m_dstWidth % lanes) starts.push_back(m_dstWidth - lanes);
  // Lane k of a block reads from base + k on: the base is the lowest first
  // tap less the lane, and the window reaches the highest one's last tap.
  int window = 0;
  for (int o : starts) {
    int low = m_first[static_cast<size_t>(o)], high = low;
    for (int k = 1; k < lanes; ++k) {
      low = std::min(low, m_first[static_cast<size_t>(o + k)] - k);
      high = std::max(high, m_first[static_cast<size_t>(o + k)] - k);
    }
    b.list.push_back({o, low, false});
    window = std::max(window, high - low + m_taps);
  }
  // Taps go in pairs; each block's window is the widest of them, the taps
  // past its own weighing nothing.
  window += window & 1;
  if (window > kMaxWindow) {
    b = Blocks();
    return false;
  }
  const int pairs = window / 2;
  b.weights.assign(b.list.size() * static_cast<size_t>(pairs) * lanes * 2, 0);
  for (size_t n = 0; n < b.list.size(); ++n) {
    Block& blk = b.list[n];
    // The last lane reads up to base + lanes - 1 + window - 1.
    blk.edge = blk.base < 0 || blk.base + lanes + window - 2 > m_srcWidth - 1;
    for (int q = 0; q < pairs; ++q) {
      int16_t* w = &b.weights[(n * pairs + static_cast<size_t>(q)) * static_cast<size_t>(lanes) * 2];
      for (int k = 0; k < lanes; ++k) {
        const int out = blk.out + k;
        for (int e = 0; e < 2; ++e) {
          const int tap = blk.base + k + 2 * q + e - m_first[static_cast<size_t>(out)];
          if (tap >= 0 && tap < m_taps) w[2 * k + e] = m_weights[static_cast<size_t>(out) * m_taps + tap];
        }
      }
    }
  }
  b.lanes = lanes;
  b.pairs = pairs;
  return true;
}

void CPlaneScaler::RowPlain(const uint8_t* src, uint8_t* dst, int first, int last) const {
  const int end = m_srcWidth - 1;
  for (int i = first; i < last; ++i) {
    const int from = m_first[static_cast<size_t>(i)];
    const int16_t* w = &m_weights[static_cast<size_t>(i) * m_taps];
    int sum = kOne / 2;
    for (int k = 0; k < m_taps; ++k) sum += src[std::clamp(from + k, 0, end)] * w[k];
    dst[i] = Clip(sum >> kWeightBits);
  }
}

const uint8_t* CPlaneScaler::EdgeWindow(const uint8_t* src, int base, int length, uint8_t* scratch) const {
  // The scratch holds 64 pixels: before the row, the first pixel repeated
  // and the row's first 32; after it, its last 32 and the last pixel
  // repeated. Rows have at least 32 pixels and windows at most 32.
  if (base < 0 && base >= -kEdge) {
    std::memset(scratch, src[0], kEdge);
    std::memcpy(scratch + kEdge, src, kEdge);
    return scratch + kEdge + base;
  }
  const int from = m_srcWidth - kEdge;
  if (base >= from && base + length <= m_srcWidth + kEdge) {
    std::memcpy(scratch, src + from, kEdge);
    std::memset(scratch + kEdge, src[m_srcWidth - 1], kEdge);
    return scratch + (base - from);
  }
  const int end = m_srcWidth - 1;
  for (int j = 0; j < length; ++j) scratch[j] = src[std::clamp(base + j, 0, end)];
  return scratch;
}

#ifdef PELLOMAR_PLANE_SIMD

template <int Pairs>
void CPlaneScaler::RowSse2(const uint8_t* src, uint8_t* dst) const {
  constexpr int kLanes = 8;
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(kOne / 2);
  const int16_t* w = m_blocks8.weights.data();
  alignas(16) uint8_t scratch[2 * kEdge];
  for (const Block& blk : m_blocks8.list) {
    const uint8_t* s = blk.edge ? EdgeWindow(src, blk.base, kLanes + 2 * Pairs - 1, scratch) : src + blk.base;
    __m128i lo = round, hi = round;
    for (int q = 0; q < Pairs; ++q, s += 2, w += 2 * kLanes) {
      // Lane k's two taps: pixels 2q + k and 2q + k + 1 of the window.
      const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
      const __m128i y = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 1));
      const __m128i xy = _mm_unpacklo_epi8(x, y);
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi8(xy, zero),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(w))));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi8(xy, zero),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8))));
    }
    const __m128i words = _mm_packs_epi32(_mm_srai_epi32(lo, kWeightBits), _mm_srai_epi32(hi, kWeightBits));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + blk.out), _mm_packus_epi16(words, words));
  }
}

template <int Pairs>
__attribute__((target("avx2"))) void CPlaneScaler::RowAvx2(const uint8_t* src, uint8_t* dst) const {
  constexpr int kLanes = 16;
  // A block's window: lane 15's last tap is its pixel 2 Pairs + 14.
  constexpr int kWindow = kLanes + 2 * Pairs - 1;
  // Each quarter of the block (lanes 4h to 4h + 3) reads its taps from 16
  // pixels loaded at `kFrom[h]`, as far on as the window allows: one byte
  // shuffle then sets a pair of taps for four lanes, as words.
  static constexpr int kFrom[4] = {0, std::min(4, kWindow - 16), std::min(8, kWindow - 16), std::min(12, kWindow - 16)};
  static_assert(Pairs >= 1 && Pairs <= 6, "a quarter's taps must lie within its 16 loaded pixels");
  alignas(32) static const auto kTaps = [] {
    // For each pair of taps, the shuffles of the low eight lanes and of
    // the high eight; a byte of 0x80 is a zero.
    std::array<std::array<uint8_t, 32>, 2 * Pairs> m{};
    for (int q = 0; q < Pairs; ++q)
      for (int h = 0; h < 4; ++h)
        for (int j = 0; j < 4; ++j)
          for (int e = 0; e < 2; ++e) {
            uint8_t* b = &m[static_cast<size_t>(2 * q + h / 2)][static_cast<size_t>(16 * (h % 2) + 4 * j + 2 * e)];
            b[0] = static_cast<uint8_t>(4 * h + j + 2 * q + e - kFrom[h]);
            b[1] = 0x80;
          }
    return m;
  }();
  const __m256i round = _mm256_set1_epi32(kOne / 2);
  const int16_t* w = m_blocks16.weights.data();
  alignas(16) uint8_t scratch[2 * kEdge];
  for (const Block& blk : m_blocks16.list) {
    const uint8_t* s = blk.edge ? EdgeWindow(src, blk.base, kWindow, scratch) : src + blk.base;
    const __m256i low = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s + kFrom[1]),
                                            reinterpret_cast<const __m128i*>(s + kFrom[0]));
    const __m256i high = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s + kFrom[3]),
                                             reinterpret_cast<const __m128i*>(s + kFrom[2]));
    __m256i lo = round, hi = round;
    for (int q = 0; q < Pairs; ++q, w += 2 * kLanes) {
      const __m256i* m = reinterpret_cast<const __m256i*>(kTaps[static_cast<size_t>(2 * q)].data());
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_shuffle_epi8(low, _mm256_load_si256(m)),
                                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w))));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_shuffle_epi8(high, _mm256_load_si256(m + 1)),
                                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16))));
    }
    // The packs work within 128-bit halves: lanes 0-3, 8-11, 4-7, 12-15.
    const __m256i words = _mm256_permute4x64_epi64(
        _mm256_packs_epi32(_mm256_srai_epi32(lo, kWeightBits), _mm256_srai_epi32(hi, kWeightBits)), 0xD8);
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + blk.out), bytes);
  }
}

#else

template <int Pairs>
void CPlaneScaler::RowSse2(const uint8_t* src, uint8_t* dst) const {
  RowPlain(src, dst, 0, m_dstWidth);
}
template <int Pairs>
void CPlaneScaler::RowAvx2(const uint8_t* src, uint8_t* dst) const {
  RowPlain(src, dst, 0, m_dstWidth);
}

#endif

void CPlaneScaler::Scale(const uint8_t* src, ptrdiff_t srcPitch, uint8_t* dst, ptrdiff_t dstPitch, int rows) const {
  if (m_dstWidth <= 0) return;
  const uint32_t cpu = g_cpu.m_features;
  using Row = void (CPlaneScaler::*)(const uint8_t*, uint8_t*) const;
  static constexpr Row kSse2[] = {&CPlaneScaler::RowSse2<1>, &CPlaneScaler::RowSse2<2>, &CPlaneScaler::RowSse2<3>,
                                  &CPlaneScaler::RowSse2<4>};
  static constexpr Row kAvx2[] = {&CPlaneScaler::RowAvx2<1>, &CPlaneScaler::RowAvx2<2>, &CPlaneScaler::RowAvx2<3>,
                                  &CPlaneScaler::RowAvx2<4>};
  static_assert(kMaxWindow == 8, "a routine for each number of tap pairs");
  Row row = nullptr;
  if ((cpu & CCpuFeatures::AVX2) && m_blocks16.lanes)
    row = kAvx2[m_blocks16.pairs - 1];
  else if ((cpu & CCpuFeatures::SSE2) && m_blocks8.lanes)
    row = kSse2[m_blocks8.pairs - 1];
  for (int y = 0; y < rows; ++y, src += srcPitch, dst += dstPitch) {
    if (row)
      (this->*row)(src, dst);
    else
      RowPlain(src, dst, 0, m_dstWidth);
  }
}
