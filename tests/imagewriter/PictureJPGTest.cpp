/*
 * Tests JPEG output of CPicture and CPictureJPG by encoding pictures to memory or to a file and
 * decoding the bytes back with libjpeg. Each test then checks size, component count, density, scan
 * mode, entropy coding, and colours sampled within a tolerance. Decode catches libjpeg fatal
 * errors with setjmp and longjmp, so a bad stream gives an error string instead of ending the
 * process. ShortWriteFile drops part of each write, to show that write failures come back as the
 * library's message. Colours are built through Quad, which fills RGBQUAD in its blue-first order.
 */
#include "imagewriter/PictureJPG.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "imagewriter/JpegLib.h"
#include "imagewriter/PictureFile.h"

namespace {

struct Decoded {
  int width = 0;
  int height = 0;
  int components = 0;
  bool progressive = false;
  bool arithmetic = false;
  // Stays -1 when decoding fails before the header is read.
  int densityUnit = -1;
  int xDensity = 0;
  int yDensity = 0;
  std::vector<BYTE> pixels;  // top row first, as decoded
  std::string error;

  // The offset is (y * width + x) * components. For width 160 and 3 components, (20, 10) gives
  // (1600 + 20) * 3 = 4860. The result points at red for colour, or at the single grey value.
  const BYTE* At(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * components]; }
};

struct DecodeError {
  // Must stay the first member: libjpeg holds only this jpeg_error_mgr pointer in cinfo->err, and
  // DecodeFatal casts it back to the whole struct.
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error_exit, which ends the process. It formats the text into the
// buffer and jumps back to the setjmp in DecodeInto, so it never returns.
void DecodeFatal(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<DecodeError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Plain-data state only between setjmp and longjmp; the result vector lives
// in the caller's frame.
bool DecodeInto(const BYTE* data, size_t size, Decoded& out, jpeg_decompress_struct& cinfo, DecodeError& err) {
  // The error manager is installed before jpeg_create_decompress, so a failure during creation
  // also jumps back here.
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = DecodeFatal;
  if (setjmp(err.jump)) {
    // Reached only through longjmp; destroying releases whatever the decoder had allocated before
    // the failure.
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  // TRUE makes a stream with no image, such as tables only, a fatal error and so a jump back to
  // the setjmp.
  jpeg_read_header(&cinfo, TRUE);
  out.progressive = jpeg_has_multiple_scans(&cinfo);
  out.arithmetic = cinfo.arith_code;
  out.densityUnit = cinfo.density_unit;
  out.xDensity = cinfo.X_density;
  out.yDensity = cinfo.Y_density;
  jpeg_start_decompress(&cinfo);
  // The output dimensions and component count are set by jpeg_start_decompress, which is why they
  // are read only after it.
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  out.components = cinfo.output_components;
  out.pixels.resize(static_cast<size_t>(out.width) * out.height * out.components);
  while (cinfo.output_scanline < cinfo.output_height) {
    // output_scanline grows by the rows already read, so each call writes the next row. The buffer
    // therefore holds the top row first.
    JSAMPROW row = &out.pixels[static_cast<size_t>(cinfo.output_scanline) * out.width * out.components];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

Decoded Decode(const BYTE* data, size_t size) {
  Decoded out;
  jpeg_decompress_struct cinfo{};
  DecodeError err{};
  // On success error stays empty, which is what every test asserts before reading pixels.
  if (!DecodeInto(data, size, out, cinfo, err)) out.error = err.message;
  return out;
}

// Failures are reported with EXPECT rather than ASSERT, so a failed encode still returns whatever
// the file holds, possibly nothing.
std::vector<BYTE> EncodeToMemory(CPicture& p) {
  CPictureMemFile f;
  EXPECT_TRUE(f.Open());
  EXPECT_TRUE(p.Encode(&f, PICTURE_FORMAT_JPG)) << p.GetLastError();
  const BYTE* b = f.GetBuffer(false);
  return std::vector<BYTE>(b, b + f.Size());
}

// RGBQUAD stores blue, green, red and then reserved, so the arguments are placed in reverse.
RGBQUAD Quad(BYTE r, BYTE g, BYTE b) { return RGBQUAD{b, g, r, 0}; }

// Four quadrants of plain colours; stored row 0 is the bottom of the picture.
void FillQuadrants(CPicture& p) {
  const LONG w = static_cast<LONG>(p.GetWidth()), h = static_cast<LONG>(p.GetHeight());
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) {
      // With h = 120, stored rows 60 to 119 are the top half. They come out of the decoder as rows
      // 0 to 59.
      const bool top = y >= h / 2, left = x < w / 2;
      p.SetPixelColor(x, y, top ? (left ? Quad(220, 30, 30) : Quad(30, 200, 40))
                                : (left ? Quad(20, 40, 210) : Quad(240, 240, 20)));
    }
}

// The default tolerance of 10 leaves room for JPEG loss on flat colour areas.
void ExpectNear(const BYTE* rgb, int r, int g, int b, int tolerance = 10) {
  EXPECT_NEAR(rgb[0], r, tolerance);
  EXPECT_NEAR(rgb[1], g, tolerance);
  EXPECT_NEAR(rgb[2], b, tolerance);
}

// An output that takes at most `limit` bytes of each write.
class ShortWriteFile : public CPictureMemFile {
 public:
  explicit ShortWriteFile(size_t limit) : m_limit(limit) { Open(); }
  // The byte count is capped at the limit. With a limit of 2048, a 4096-byte write stores 2048 and
  // reports 2048 / size items, so the caller sees a short write. A size of 0 is turned into 1 to
  // avoid dividing by zero.
  size_t Write(const void* buffer, size_t size, size_t count) override {
    const size_t bytes = std::min(size * count, m_limit);
    return CPictureMemFile::Write(buffer, 1, bytes) / (size ? size : 1);
  }

 private:
  size_t m_limit;
};

}  // namespace

TEST(PictureJPG, ColourPictureInMemory) {
  CPicture p(160, 120, 24, 0);
  FillQuadrants(p);
  const std::vector<BYTE> jpeg = EncodeToMemory(p);
  ASSERT_GT(jpeg.size(), 100u);
  // FF D8 is the JPEG start-of-image marker.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  const Decoded d = Decode(jpeg.data(), jpeg.size());
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.width, 160);
  EXPECT_EQ(d.height, 120);
  EXPECT_EQ(d.components, 3);
  EXPECT_FALSE(d.progressive);
  // A density unit of 1 means dots per inch in the JFIF header.
  EXPECT_EQ(d.densityUnit, 1);
  EXPECT_EQ(d.xDensity, 96);
  EXPECT_EQ(d.yDensity, 96);
  // The first decoded row is the top of the picture; red stays red.
  ExpectNear(d.At(20, 10), 220, 30, 30);
  ExpectNear(d.At(140, 10), 30, 200, 40);
  // Row 110 is in the bottom half, so the left side is blue and the right side, at 625, is yellow.
  ExpectNear(d.At(20, 110), 20, 40, 210);
  ExpectNear(d.At(140, 110), 240, 240, 20);
}

TEST(PictureJPG, SaveToFileAndSettings) {
  CPicture p(64, 48, 24, 0);
  FillQuadrants(p);
  // Different values on the two axes show that each one reaches its own density field.
  p.SetXDPI(300);
  p.SetYDPI(72);
  // The process id in the name keeps parallel runs from sharing one file.
  const std::string path = std::string("/tmp/pellomar_iw_") + std::to_string(::getpid()) + "_img_1.jpg";
  ASSERT_TRUE(p.Save(path.c_str(), PICTURE_FORMAT_JPG)) << p.GetLastError();
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<BYTE> data;
  for (int c; (c = std::fgetc(f)) != EOF;) data.push_back(static_cast<BYTE>(c));
  std::fclose(f);
  // The file is removed before any assertion on its contents, so a failing check does not leave it
  // behind.
  std::remove(path.c_str());
  const Decoded d = Decode(data.data(), data.size());
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.width, 64);
  EXPECT_EQ(d.xDensity, 300);
  EXPECT_EQ(d.yDensity, 72);
  ExpectNear(d.At(5, 5), 220, 30, 30);
}

TEST(PictureJPG, QualityAndProgressiveOptions) {
  CPicture p(128, 96, 24, 0);
  // Noisy content, so that quality shows in the size.
  unsigned seed = 1;
  for (LONG y = 0; y < 96; ++y)
    for (LONG x = 0; x < 128; ++x) {
      // A linear congruential step; the shifted seed gives noisy red. Green x * 2 and blue y * 2
      // stay within a byte, at most 254 and 190.
      seed = seed * 1103515245u + 12345u;
      p.SetPixelColor(x, y, Quad(static_cast<BYTE>(seed >> 16), static_cast<BYTE>(x * 2), static_cast<BYTE>(y * 2)));
    }
  p.SetJpegQuality(95);
  const size_t high = EncodeToMemory(p).size();
  p.SetJpegQuality(20);
  const size_t low = EncodeToMemory(p).size();
  // Quality 20 must give less than half the size of quality 95.
  EXPECT_LT(low * 2, high);

  p.SetCodecOption(CPictureJPG::ENCODE_PROGRESSIVE, PICTURE_FORMAT_JPG);
  std::vector<BYTE> jpeg = EncodeToMemory(p);
  Decoded d = Decode(jpeg.data(), jpeg.size());
  ASSERT_EQ(d.error, "");
  EXPECT_TRUE(d.progressive);
  EXPECT_EQ(d.width, 128);

  // The test expects each SetCodecOption call to replace the earlier flags, so progressive is gone
  // here.
  p.SetCodecOption(CPictureJPG::ENCODE_ARITHMETIC, PICTURE_FORMAT_JPG);
  jpeg = EncodeToMemory(p);
  d = Decode(jpeg.data(), jpeg.size());
  ASSERT_EQ(d.error, "");
  EXPECT_TRUE(d.arithmetic);
  EXPECT_FALSE(d.progressive);

  p.SetCodecOption(CPictureJPG::ENCODE_OPTIMIZE | CPictureJPG::ENCODE_SMOOTHING | CPictureJPG::ENCODE_BASELINE,
                   PICTURE_FORMAT_JPG);
  jpeg = EncodeToMemory(p);
  d = Decode(jpeg.data(), jpeg.size());
  ASSERT_EQ(d.error, "");
  EXPECT_FALSE(d.arithmetic);
  EXPECT_EQ(d.width, 128);

  // Options the library cannot combine fail with its own text.
  p.SetCodecOption(CPictureJPG::ENCODE_ARITHMETIC | CPictureJPG::ENCODE_OPTIMIZE, PICTURE_FORMAT_JPG);
  CPictureMemFile f;
  ASSERT_TRUE(f.Open());
  EXPECT_FALSE(p.Encode(&f, PICTURE_FORMAT_JPG));
  EXPECT_STRNE(p.GetLastError(), "");

  // A colour picture encoded with this flag decodes to one component.
  p.SetCodecOption(CPictureJPG::ENCODE_GRAYSCALE, PICTURE_FORMAT_JPG);
  jpeg = EncodeToMemory(p);
  d = Decode(jpeg.data(), jpeg.size());
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.components, 1);
}

TEST(PictureJPG, GreyPicturesAndRefusedPalettes) {
  // 8-bit frame data: left half 40, right half 200.
  std::vector<BYTE> frame(48 * 32);
  // i % 48 is the column: columns 0 to 23 get 40 and columns 24 to 47 get 200.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = (i % 48) < 24 ? 40 : 200;
  CPicture p;
  ASSERT_TRUE(p.CreateFromArray(frame.data(), 48, 32, 8, 48, true));
  std::vector<BYTE> jpeg = EncodeToMemory(p);
  Decoded d = Decode(jpeg.data(), jpeg.size());
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.components, 1);
  EXPECT_NEAR(*d.At(5, 5), 40, 6);
  EXPECT_NEAR(*d.At(40, 20), 200, 6);

  CPictureMemFile f;
  ASSERT_TRUE(f.Open());
  // At 1 bit per pixel, a 48-pixel row is 48 / 8 = 6 bytes, hence the stride of 6.
  ASSERT_TRUE(p.CreateFromArray(frame.data(), 48, 32, 1, 6, false));
  EXPECT_FALSE(p.Encode(&f, PICTURE_FORMAT_JPG));
  EXPECT_STREQ(p.GetLastError(), "JPEG can save only RGB or GreyScale images");

  // A 4-bit picture whose 16 entries happen to be (i, i, i) is still packed
  // data, not one byte per sample.
  CPicture packed(64, 4, 4, 0);
  // A ramp from 0 to 15 makes IsGrayScale true, yet the 4-bit data is still refused.
  for (int i = 0; i < 16; ++i) packed.SetPaletteColor(static_cast<BYTE>(i), Quad(i, i, i));
  ASSERT_TRUE(packed.IsGrayScale());
  EXPECT_FALSE(packed.Encode(&f, PICTURE_FORMAT_JPG));
  EXPECT_STREQ(packed.GetLastError(), "JPEG can save only RGB or GreyScale images");

  CPicture colours(8, 8, 8, 0);  // cleared palette: not a ramp
  EXPECT_FALSE(colours.Encode(&f, PICTURE_FORMAT_JPG));
  // Every refusal above used f, so it must still hold no bytes at all.
  EXPECT_EQ(f.Size(), 0);
}

TEST(PictureJPG, ShortWritesFailWithTheLibraryMessage) {
  CPicture big(256, 256, 24, 0);
  unsigned seed = 7;
  for (LONG y = 0; y < 256; ++y)
    for (LONG x = 0; x < 256; ++x) {
      seed = seed * 1103515245u + 12345u;
      big.SetPixelColor(x, y, Quad(static_cast<BYTE>(seed >> 16), static_cast<BYTE>(seed >> 8), 0));
    }
  // 256 x 256 noise encodes to far more than 2048 bytes, so a write in the middle of encoding
  // comes up short.
  ShortWriteFile half(2048);
  EXPECT_FALSE(big.Encode(&half, PICTURE_FORMAT_JPG));
  EXPECT_NE(std::string(big.GetLastError()).find("write error"), std::string::npos) << big.GetLastError();

  // A small picture fits in one buffer: only the final, short write fails.
  CPicture small(8, 8, 24, 0);
  // Even an 8 x 8 picture encodes to more than 100 bytes, so the short write comes at the final
  // flush.
  ShortWriteFile tiny(100);
  EXPECT_FALSE(small.Encode(&tiny, PICTURE_FORMAT_JPG));
  EXPECT_NE(std::string(small.GetLastError()).find("write error"), std::string::npos) << small.GetLastError();
  // The picture is intact and can be written again.
  EXPECT_TRUE(small.IsValid());
  EXPECT_FALSE(EncodeToMemory(small).empty());
}

TEST(PictureJPG, VideoFrameFittedIntoAStillPicture) {
  // A top-down 32-bit frame of 640 x 480: upper half red, lower half blue.
  const LONG w = 640, h = 480;
  std::vector<BYTE> frame(static_cast<size_t>(w) * h * 4);
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) {
      BYTE* px = &frame[(static_cast<size_t>(y) * w + x) * 4];
      const bool upper = y < h / 2;
      // Bytes are stored blue, green, red, alpha: the upper half has only red set, and the lower
      // half only blue.
      px[0] = upper ? 0 : 255;
      px[1] = 0;
      px[2] = upper ? 255 : 0;
      px[3] = 255;
    }
  CPicture p;
  ASSERT_TRUE(p.CreateFromArray(frame.data(), w, h, 32, w * 4, true));
  // Scaling 640 x 480 into a 160 box gives 160 x 120. The other 40 rows are filled with white, and
  // the checks at rows 5 and 155 show that fill both above and below.
  ASSERT_TRUE(p.ResampleToBox(160, 160, RGBQUAD{255, 255, 255, 255}));
  const std::vector<BYTE> jpeg = EncodeToMemory(p);
  const Decoded d = Decode(jpeg.data(), jpeg.size());
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.width, 160);
  EXPECT_EQ(d.height, 160);
  ExpectNear(d.At(80, 5), 255, 255, 255, 6);    // white bar above
  ExpectNear(d.At(80, 50), 255, 0, 0, 12);      // upper half of the frame
  ExpectNear(d.At(80, 110), 0, 0, 255, 12);     // lower half
  ExpectNear(d.At(80, 155), 255, 255, 255, 6);  // white bar below
}

// A 4:2:0 picture of JFIF planes goes to the file as the colours it holds,
// at the settings of a 24-bit picture; at a size of whole blocks (its rows
// handed over where they are) and at one that is not (rows copied out and
// the edge repeated), with its bottom rows repeated.
TEST(PictureJPG, Yuv420PlanesWrittenAsTheirColours) {
  struct Colour {
    int r, g, b;
  };
  const Colour quadrants[4] = {{220, 30, 30}, {30, 200, 40}, {20, 40, 210}, {240, 240, 20}};
  // JFIF full-range conversion: k 0 is Y, 1 is Cb, 2 is Cr, rounded and clamped to a byte. For red
  // (220, 30, 30), Y = 86.81 gives 87. Cb = 128 + (30 - 86.81) / 1.772 gives 96, and Cr = 128 +
  // (220 - 86.81) / 1.402 gives 223.
  const auto ycc = [](const Colour& c, int k) {
    const double y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    const double v = k == 0 ? y : k == 1 ? 128 + (c.b - y) / 1.772 : 128 + (c.r - y) / 1.402;
    return static_cast<BYTE>(std::lround(std::clamp(v, 0.0, 255.0)));
  };
  // 160 x 112 is whole 16-pixel blocks (10 by 7). 50 x 38 is not, which makes the writer copy rows
  // and repeat edges.
  for (const auto& [w, h] : {std::pair{160, 112}, std::pair{50, 38}}) {
    const int cw = w / 2, ch = h / 2;
    std::vector<BYTE> y(static_cast<size_t>(w) * h), cb(static_cast<size_t>(cw) * ch), cr(cb.size());
    // Gives 0 top-left, 1 top-right, 2 bottom-left and 3 bottom-right, with row 0 at the top, in
    // the order of the quadrants array. The chroma planes are split at their own halves.
    const auto quadrant = [&](int x, int row, int across, int down) {
      return (row >= down / 2 ? 2 : 0) + (x >= across / 2 ? 1 : 0);
    };
    for (int row = 0; row < h; ++row)
      for (int x = 0; x < w; ++x) y[static_cast<size_t>(row) * w + x] = ycc(quadrants[quadrant(x, row, w, h)], 0);
    for (int row = 0; row < ch; ++row)
      for (int x = 0; x < cw; ++x) {
        const Colour& c = quadrants[quadrant(x, row, cw, ch)];
        cb[static_cast<size_t>(row) * cw + x] = ycc(c, 1);
        cr[static_cast<size_t>(row) * cw + x] = ycc(c, 2);
      }
    CPictureJPG jpeg;
    CPictureMemFile f;
    ASSERT_TRUE(f.Open());
    // The three plane pointers come first, followed by the sizes the writer reads them with.
    ASSERT_TRUE(jpeg.WriteYuv420(&f, {y.data(), cb.data(), cr.data(), w, cw, w, h})) << jpeg.GetLastError();
    const BYTE* b = f.GetBuffer(false);
    const Decoded d = Decode(b, f.Size());
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    EXPECT_EQ(d.components, 3);
    EXPECT_EQ(d.xDensity, 96);
    for (int q = 0; q < 4; ++q) {
      // Samples lie 2 or 3 pixels in from the outer corners. For 50 x 38 that reaches column 47
      // and row 36, near the repeated edge rows.
      const int x = (q % 2) ? w - 3 : 2, row = (q / 2) ? h - 2 : 2;
      SCOPED_TRACE(testing::Message() << w << "x" << h << " quadrant " << q);
      ExpectNear(d.At(x, row), quadrants[q].r, quadrants[q].g, quadrants[q].b, 12);
    }
  }
  CPictureJPG jpeg;
  CPictureMemFile f;
  ASSERT_TRUE(f.Open());
  const BYTE plane[16] = {};
  EXPECT_FALSE(jpeg.WriteYuv420(&f, {plane, plane, plane, 4, 2, 3, 2}));  // odd width
  EXPECT_FALSE(jpeg.WriteYuv420(nullptr, {plane, plane, plane, 4, 2, 4, 2}));
}
