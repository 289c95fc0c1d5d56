// JPEG writer: baseline JFIF through libjpeg, written through a CPictureFile.
// 24-bit pictures are written in colour, 8-bit pictures with a grey ramp
// palette (entry i = i, i, i) in greyscale; other palette pictures are
// refused.
#pragma once

#include "imagewriter/Picture.h"

class CPictureJPG : public CPicture {
 public:
  // Bits of the writer option word of format 3.
  enum : DWORD {
    ENCODE_BASELINE = 1,     // force baseline quantisation tables
    ENCODE_ARITHMETIC = 2,   // arithmetic instead of Huffman coding
    ENCODE_GRAYSCALE = 4,    // write a colour picture as greyscale
    ENCODE_OPTIMIZE = 8,     // optimised Huffman tables
    ENCODE_PROGRESSIVE = 16, // progressive scans
    ENCODE_SMOOTHING = 64,   // apply the writer's smoothing factor
  };

  // A light smoothing, enough to calm dithered sources without visible blur.
  static constexpr LONG kDefaultSmoothing = 10;

  // A 4:2:0 picture of full-range (JFIF) YCbCr planes, even sides.
  struct Yuv420 {
    const BYTE* y;
    const BYTE* cb;
    const BYTE* cr;
    int yPitch;
    int cPitch;
    int width;
    int height;
  };

  CPictureJPG() : CPicture(PICTURE_FORMAT_JPG) {}
  bool Write(CPictureFile* file);
  // Writes `frame` with this picture's settings as the file a 24-bit
  // picture of it would give (YCbCr, Y at 2 x 2, Cb and Cr at 1 x 1),
  // straight from its planes, with no RGB step between. The picture itself
  // holds no pixels for it.
  bool WriteYuv420(CPictureFile* file, const Yuv420& frame);

 private:
  LONG m_nSmoothing = kDefaultSmoothing;
};
