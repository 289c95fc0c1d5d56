// Resizes the rows of an 8-bit plane to another length, the plane keeping
// its height: a picture narrowed (or widened a little) to sit between side
// bars. The filter is a bicubic one (Keys, a = -0.6, the encoders' own
// scaler's default) widened by the ratio when shrinking, with weights of
// 14 bits that sum to one.
//
// A general scaler runs two passes and, for a narrowing of a few percent,
// a filter twice as long as the picture needs; here each block of outputs
// reads one short window of source pixels that every output of it shares,
// in one pass. The window grows with the ratio's distance from 1, so the
// scaler serves only ratios near it (SetUp says which).
//
// A plain reference routine and, on x86-64, SSE2 and AVX2 routines chosen
// from the CPU feature word give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CPlaneScaler {
 public:
  // The widest window of source pixels a block of outputs may share; past
  // it the two-pass scaler is the faster.
  static constexpr int kMaxWindow = 8;

  // Whether this processor runs one of the vector routines: the reference
  // routine alone is far slower than a general scaler.
  static bool HasFastPath();

  // Output pixel i is taken around source position start + i × ratio.
  // False when rows of this shape are not served: fewer than 16 outputs or
  // 32 sources, or a ratio so far from 1 that the window is too wide.
  bool SetUp(int srcWidth, int dstWidth, double ratio, double start);
  // A luma plane (or any plane sampled at pixel centres) from srcWidth to
  // dstWidth pixels.
  bool SetUpCentred(int srcWidth, int dstWidth);
  // The chroma plane of 4:2:0 whose luma goes from lumaSrcWidth to
  // lumaDstWidth: its samples sit on the even luma columns (MPEG-2 and
  // H.264 siting), and keep to them.
  bool SetUpCosited(int lumaSrcWidth, int lumaDstWidth);

  int SourceWidth() const { return m_srcWidth; }
  int DestWidth() const { return m_dstWidth; }

  // Resizes `rows` rows of SourceWidth() bytes into rows of DestWidth()
  // bytes; nothing is read or written outside them.
  void Scale(const uint8_t* src, ptrdiff_t srcPitch, uint8_t* dst, ptrdiff_t dstPitch, int rows) const;

 private:
  // The outputs [first, last) of a row, one at a time.
  void RowPlain(const uint8_t* src, uint8_t* dst, int first, int last) const;
  template <int Pairs>
  void RowSse2(const uint8_t* src, uint8_t* dst) const;
  template <int Pairs>
  void RowAvx2(const uint8_t* src, uint8_t* dst) const;
  // The window of a block that reaches past an end of the row, the edge
  // pixels repeated, in `scratch` (64 bytes).
  const uint8_t* EdgeWindow(const uint8_t* src, int base, int length, uint8_t* scratch) const;

  // A block of outputs from `out` on; lane k reads the window of source
  // pixels from base + k on. A block whose window reaches past an end of
  // the row reads a copy of it.
  struct Block {
    int out;
    int base;
    bool edge;
  };
  // The blocks of a row for one lane count, and their weights: for each
  // block, for each pair of window taps, each lane's two weights.
  struct Blocks {
    int lanes = 0;  // 0: not served
    int pairs = 0;  // of window taps
    std::vector<Block> list;
    std::vector<int16_t> weights;
  };
  bool BuildBlocks(Blocks& b, int lanes);

  int m_srcWidth = 0;
  int m_dstWidth = 0;
  int m_taps = 0;  // per output
  // Each output's first tap, which may lie before the row (or its last
  // past it): the edge pixels stand for what lies beyond them.
  std::vector<int> m_first;
  std::vector<int16_t> m_weights;  // m_taps for each output
  Blocks m_blocks8, m_blocks16;
};
