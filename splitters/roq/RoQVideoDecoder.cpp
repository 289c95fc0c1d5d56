/*
 * Decodes RoQ video samples in a DirectShow transform filter, one chunk per input sample, behind
 * an 8-byte header. Codebook chunks fill a table of six-byte cells and of quads, which are four
 * cell indices each. Frame chunks paint blocks from those tables or copy them from the previous
 * frame. CRoQVideoFrames keeps a current and a previous 4:2:0 frame in one buffer, padded to
 * multiples of 16. Its Alloc, called from StartStreaming, must come before any decoding, and
 * NewSegment resets both frames. After each frame, FinishFrame updates the reference, and CopyOut
 * converts the planes into the negotiated planar, YUY2 or RGB type.
 */
#include "splitters/roq/RoQVideoDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/BaseVideoFilter.h"
#include "foundation/FilterHelpers.h"
#include "foundation/PixelConversion.h"
#include "splitters/roq/RoQSplitter.h"
#include "splitters/roq/RoQTransform.h"

namespace {

// Larger pictures are refused: two frames of them would not be sensible
// to hold.
constexpr LONGLONG kMaxPixels = 4096LL * 4096;

// The three 4:2:0 planar subtypes; YV12 differs only in chroma plane order, which CopyOut handles.
bool IsPlanar(const GUID& g) { return g == MEDIASUBTYPE_YV12 || g == MEDIASUBTYPE_I420 || g == MEDIASUBTYPE_IYUV; }

// Bits per pixel of an accepted output subtype, 0 for any other.
int OutputBits(const GUID& g) {
  // A zero result doubles as "not an accepted output", which CheckTransform and CopyOut rely on.
  for (const VideoOutputFormat& f : kVideoOutputFormats)
    if (*f.subtype == g) return f.bits;
  return 0;
}

// Bytes a picture of this subtype, row width (in pixels) and height takes.
LONGLONG OutputBytes(const GUID& subtype, LONGLONG pitch, LONGLONG height) {
  // The pitch is in pixels. For example, planar 320x240 gives 76800 + 2*160*120 = 115200 bytes,
  // and an odd height of 241 takes 121 chroma rows. Packed RGB32 at 320x240 gives 320*4*240 =
  // 307200 bytes.
  if (IsPlanar(subtype)) return pitch * height + 2 * (pitch / 2) * ((height + 1) / 2);
  return pitch * OutputBits(subtype) / 8 * height;
}

// The 2-bit block codes of a frame chunk come from 16-bit little-endian
// words, most significant pair first, among the bytes of the blocks.
class FrameReader {
 public:
  // Does not own the bytes; the pointers must stay valid while codes are read.
  FrameReader(const BYTE* data, size_t size) : m_p(data), m_end(data + size) {}
  // -1 once the data is used up.
  int Code() {
    // Each 16-bit word supplies eight codes, and a new word is read only once the previous eight
    // are used.
    if (m_left == 0) {
      if (m_end - m_p < 2) return -1;
      // For example, bytes E4 1B form 0x1BE4, which yields codes 0,1,2,3,3,2,1,0.
      m_word = static_cast<unsigned>(m_p[0] | m_p[1] << 8);
      m_p += 2;
      m_left = 8;
    }
    m_left--;
    const int code = static_cast<int>(m_word >> 14 & 3);
    // Masking keeps the word at 16 bits, so the shift by 14 only ever sees pairs not yet returned.
    m_word = m_word << 2 & 0xFFFF;
    return code;
  }
  // Byte and Bytes share the cursor with Code, so block arguments follow the code word they were
  // read after.
  int Byte() { return m_p < m_end ? *m_p++ : -1; }
  const BYTE* Bytes(size_t n) {
    // All or nothing: a short tail returns null and does not advance.
    if (static_cast<size_t>(m_end - m_p) < n) return nullptr;
    const BYTE* at = m_p;
    m_p += n;
    return at;
  }

 private:
  const BYTE* m_p;
  const BYTE* m_end;
  unsigned m_word = 0;
  int m_left = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Frames

bool CRoQVideoFrames::Alloc(int width, int height) {
  Free();
  // Uses the same pixel limit as CheckInputType.
  if (width <= 0 || height <= 0 || static_cast<LONGLONG>(width) * height > kMaxPixels) return false;
  m_width = width;
  m_height = height;
  // Rounds up to whole macroblocks, for example 300x200 becomes 304x208, so edge blocks may write
  // into padding.
  m_pitch = (width + 15) & ~15;
  m_rows = (height + 15) & ~15;
  // Pitch and rows are multiples of 16, so each chroma plane is exactly a quarter of the luma
  // plane.
  const size_t luma = static_cast<size_t>(m_pitch) * m_rows, chroma = luma / 4;
  // One allocation holds both frames, each laid out as luma, then U, then V.
  m_buffer.reset(new (std::nothrow) BYTE[2 * (luma + 2 * chroma)]);
  if (!m_buffer) return false;
  BYTE* p = m_buffer.get();
  for (BYTE** frame : {m_cur, m_prev}) {
    frame[0] = p;
    frame[1] = p + luma;
    frame[2] = p + luma + chroma;
    p += luma + 2 * chroma;
  }
  // Starts both frames black, so blocks a first frame never codes have defined contents.
  Reset();
  return true;
}

// Alloc calls this first, so a failed Alloc also leaves no frames.
void CRoQVideoFrames::Free() {
  m_buffer.reset();
  for (int i = 0; i < 3; i++) m_cur[i] = m_prev[i] = nullptr;
  m_width = m_height = m_pitch = m_rows = 0;
}

void CRoQVideoFrames::Reset() {
  if (!m_buffer) return;
  const size_t luma = static_cast<size_t>(m_pitch) * m_rows, chroma = luma / 4;
  for (BYTE** frame : {m_cur, m_prev}) {
    memset(frame[0], 0, luma);
    // U and V lie next to each other, so one fill sets both to the neutral value 128.
    memset(frame[1], 128, 2 * chroma);
  }
}

void CRoQVideoFrames::DecodeCodebook(const BYTE* data, size_t size, WORD arg) {
  // The high byte counts cells and the low byte counts quads. A high byte of 0 means 256 cells.
  // For example, 0x1020 gives 16 cells (96 bytes) and 32 quads (128 bytes).
  const size_t cells = arg < 256 ? 256 : arg >> 8;
  size_t quads = arg & 0xFF;
  // A quad count of 0 means 256 only when bytes remain after the cells.
  if (quads == 0 && cells * 6 < size) quads = 256;
  // A short chunk copies what it has; table entries past it keep their earlier values.
  const size_t cellBytes = std::min(cells * 6, size);
  memcpy(m_cells, data, cellBytes);
  if (cellBytes < cells * 6) return;
  // Quads refer to cells by a byte, so any index is inside the table.
  const size_t quadBytes = std::min(quads * 4, size - cellBytes);
  // Quads are likewise truncated to the bytes left after the cells.
  memcpy(m_quads, data + cellBytes, quadBytes);
}

// Fixed-size copies and fills compile to single moves.
void CRoQVideoFrames::Cell(int x, int y, const BYTE* cell) {
  // Writes a 2x2 luma block from cell bytes 0 to 3 and one sample of each chroma plane; x and y
  // are even.
  BYTE* py = m_cur[0] + static_cast<ptrdiff_t>(y) * m_pitch + x;
  memcpy(py, cell, 2);
  memcpy(py + m_pitch, cell + 2, 2);
  // Chroma planes use half the pitch and hold one sample per 2x2 luma block.
  const ptrdiff_t c = static_cast<ptrdiff_t>(y / 2) * (m_pitch / 2) + x / 2;
  m_cur[1][c] = cell[4];
  m_cur[2][c] = cell[5];
}

void CRoQVideoFrames::CellScaled(int x, int y, const BYTE* cell) {
  BYTE* py = m_cur[0] + static_cast<ptrdiff_t>(y) * m_pitch + x;
  // Each luma byte is doubled in both directions, turning the 2x2 cell into a 4x4 block with 2x2
  // chroma.
  const BYTE top[4] = {cell[0], cell[0], cell[1], cell[1]}, bottom[4] = {cell[2], cell[2], cell[3], cell[3]};
  memcpy(py, top, 4);
  memcpy(py + m_pitch, top, 4);
  memcpy(py + 2 * m_pitch, bottom, 4);
  memcpy(py + 3 * m_pitch, bottom, 4);
  const int cp = m_pitch / 2;
  const ptrdiff_t c = static_cast<ptrdiff_t>(y / 2) * cp + x / 2;
  const BYTE u[2] = {cell[4], cell[4]}, v[2] = {cell[5], cell[5]};
  memcpy(m_cur[1] + c, u, 2);
  memcpy(m_cur[1] + c + cp, u, 2);
  memcpy(m_cur[2] + c, v, 2);
  memcpy(m_cur[2] + c + cp, v, 2);
}

// Places four cells as a 2x2 grid: unscaled cells cover 4x4 pixels and scaled ones 8x8. For
// example, scaled i=3 goes to (x+4, y+4).
void CRoQVideoFrames::Cells(int x, int y, const BYTE* indices, bool scaled) {
  const int step = scaled ? 4 : 2;
  for (int i = 0; i < 4; i++) {
    const int cx = x + (i & 1) * step, cy = y + (i >> 1) * step;
    if (scaled) CellScaled(cx, cy, m_cells[indices[i]]);
    else Cell(cx, cy, m_cells[indices[i]]);
  }
}

// Copies a Size-square block (8 or 4) from the previous frame at (sx, sy) into the current frame
// at (x, y).
template <int Size>
void CRoQVideoFrames::Motion(int x, int y, int sx, int sy) {
  // A block from outside the picture is not there to copy: the block
  // stays as it is.
  if (sx < 0 || sy < 0 || sx > m_width - Size || sy > m_height - Size) return;
  const BYTE* src = m_prev[0] + static_cast<ptrdiff_t>(sy) * m_pitch + sx;
  BYTE* dst = m_cur[0] + static_cast<ptrdiff_t>(y) * m_pitch + x;
  for (int r = 0; r < Size; r++, src += m_pitch, dst += m_pitch) memcpy(dst, src, Size);
  const int cp = m_pitch / 2;
  // The chroma source rounds an odd sx up, for example sx=5 reads chroma column 3.
  const ptrdiff_t from = static_cast<ptrdiff_t>(sy / 2) * cp + (sx + 1) / 2;
  const ptrdiff_t to = static_cast<ptrdiff_t>(y / 2) * cp + x / 2;
  for (int plane = 1; plane < 3; plane++) {
    for (int r = 0; r < Size / 2; r++) memcpy(m_cur[plane] + to + r * cp, m_prev[plane] + from + r * cp, Size / 2);
  }
}

void CRoQVideoFrames::DecodeFrame(const BYTE* data, size_t size, WORD arg) {
  if (!m_buffer) return;
  // The two argument bytes are a signed frame-wide motion offset that is subtracted from every
  // vector.
  const int mx = static_cast<signed char>(arg >> 8), my = static_cast<signed char>(arg & 0xFF);
  FrameReader r(data, size);
  // Macroblocks of 16x16 in raster order, each four 8x8 blocks; the walk
  // ends when the data does or below the last row.
  for (int x = 0, y = 0; y < m_height;) {
    for (int b = 0; b < 4; b++) {
      const int bx = x + (b & 1) * 8, by = y + (b >> 1) * 8;
      // Code 0 writes nothing, so the block keeps whatever the buffer already holds.
      const int code = r.Code();
      if (code < 0) return;
      if (code == 1) {
        const int d = r.Byte();
        if (d < 0) return;
        // The high nibble gives the horizontal vector and the low nibble the vertical. For
        // example, d=0x8A with zero offsets gives sx=bx and sy=by-2.
        Motion<8>(bx, by, bx + 8 - (d >> 4) - mx, by + 8 - (d & 15) - my);
      } else if (code == 2) {
        const int q = r.Byte();
        if (q < 0) return;
        Cells(bx, by, m_quads[q], true);
      } else if (code == 3) {
        // Code 3 splits the block into four 4x4 sub-blocks, each with its own code read in turn.
        for (int s = 0; s < 4; s++) {
          const int sx = bx + (s & 1) * 4, sy = by + (s >> 1) * 4;
          const int sub = r.Code();
          if (sub < 0) return;
          if (sub == 1) {
            const int d = r.Byte();
            if (d < 0) return;
            Motion<4>(sx, sy, sx + 8 - (d >> 4) - mx, sy + 8 - (d & 15) - my);
          } else if (sub == 2) {
            const int q = r.Byte();
            if (q < 0) return;
            Cells(sx, sy, m_quads[q], false);
          } else if (sub == 3) {
            // Four cell indices taken directly from the data, each painting a 2x2 cell.
            const BYTE* cells = r.Bytes(4);
            if (!cells) return;
            Cells(sx, sy, cells, false);
          }
        }
      }
    }
    x += 16;
    // Ends the row at the picture width; the last macroblock can reach into the padding columns.
    if (x >= m_width) {
      x = 0;
      y += 16;
    }
  }
}

void CRoQVideoFrames::FinishFrame(bool first) {
  if (!m_buffer) return;
  // The first frame is copied into both buffers, since no earlier picture exists to predict from.
  if (first) {
    const size_t luma = static_cast<size_t>(m_pitch) * m_rows;
    // luma + luma/2 covers the Y plane plus both chroma planes.
    memcpy(m_prev[0], m_cur[0], luma + luma / 2);
  } else {
    // Later frames just exchange the plane pointers, so the frame just decoded becomes the
    // reference.
    for (int i = 0; i < 3; i++) std::swap(m_cur[i], m_prev[i]);
  }
}

// ---------------------------------------------------------------------------
// Filter

CRoQVideoDecoder::CRoQVideoDecoder(LPUNKNOWN outer, HRESULT* phr)
    : CTransformFilter(NAME("CRoQVideoDecoder"), outer, CLSID_RoQVideoDecoder) {
  if (phr) *phr = S_OK;
}

CRoQVideoDecoder::~CRoQVideoDecoder() = default;

HRESULT CRoQVideoDecoder::CheckInputType(const CMediaType* in) {
  CheckPointer(in, E_POINTER);
  BITMAPINFOHEADER bih;
  // Either height sign is accepted, but the area limit matches the one Alloc enforces.
  if (in->majortype != MEDIATYPE_Video || in->subtype != FourCCGuid(MAKEFOURCC('R', 'o', 'Q', 'V')) ||
      !MediaTypeToBitmapInfo(in, &bih) || bih.biWidth <= 0 || bih.biHeight == 0 ||
      static_cast<LONGLONG>(bih.biWidth) * std::abs(static_cast<LONGLONG>(bih.biHeight)) > kMaxPixels)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CRoQVideoDecoder::CheckTransform(const CMediaType* in, const CMediaType* out) {
  CheckPointer(in, E_POINTER);
  CheckPointer(out, E_POINTER);
  BITMAPINFOHEADER bin, bout;
  // The output may be wider than the input (a larger stride), but the height magnitudes must
  // match.
  if (FAILED(CheckInputType(in)) || out->majortype != MEDIATYPE_Video || !OutputBits(out->subtype) ||
      !MediaTypeToBitmapInfo(in, &bin) || !MediaTypeToBitmapInfo(out, &bout) ||
      std::abs(static_cast<LONGLONG>(bin.biHeight)) != std::abs(static_cast<LONGLONG>(bout.biHeight)) ||
      bout.biWidth < bin.biWidth)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CRoQVideoDecoder::GetMediaType(int position, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  if (position < 0) return E_INVALIDARG;
  // Positions index kVideoOutputFormats in order.
  if (position >= kVideoOutputFormatCount) return VFW_S_NO_MORE_ITEMS;
  BITMAPINFOHEADER in;
  if (!MediaTypeToBitmapInfo(&m_pInput->CurrentMediaType(), &in)) return E_UNEXPECTED;
  const VideoOutputFormat& f = kVideoOutputFormats[position];

  pmt->InitMediaType();
  pmt->majortype = MEDIATYPE_Video;
  pmt->subtype = *f.subtype;
  pmt->formattype = FORMAT_VideoInfo;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!vih) return E_OUTOFMEMORY;
  memset(vih, 0, sizeof *vih);
  BITMAPINFOHEADER& bih = vih->bmiHeader;
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = in.biWidth;
  bih.biHeight = in.biHeight;
  bih.biPlanes = f.planes;
  bih.biBitCount = f.bits;
  bih.biCompression = f.compression;
  // The size comes from the input width and the format's bits, for example 320*240*32/8 for 32-bit
  // output.
  bih.biSizeImage = static_cast<DWORD>(static_cast<LONGLONG>(in.biWidth) * std::abs(in.biHeight) * f.bits / 8);
  pmt->SetSampleSize(bih.biSizeImage);
  // Bit-field types carry their colour masks after the header.
  CompleteVideoFormatBlock(*pmt);
  return S_OK;
}

HRESULT CRoQVideoDecoder::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
  CheckPointer(alloc, E_POINTER);
  CheckPointer(request, E_POINTER);
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  const CMediaType& mt = m_pOutput->CurrentMediaType();
  BITMAPINFOHEADER bih;
  if (!MediaTypeToBitmapInfo(&mt, &bih)) return E_UNEXPECTED;
  // Takes the larger of the stated size and OutputBytes at the output's width, so a wider stride
  // still fits.
  const LONGLONG bytes = std::max<LONGLONG>(bih.biSizeImage, OutputBytes(mt.subtype, bih.biWidth, std::abs(bih.biHeight)));
  return roq::SetBuffers(alloc, request, 1, bytes);
}

HRESULT CRoQVideoDecoder::StartStreaming() {
  CAutoLock lock(&m_csDecoder);
  BITMAPINFOHEADER bih;
  if (!MediaTypeToBitmapInfo(&m_pInput->CurrentMediaType(), &bih)) return E_UNEXPECTED;
  // The frames are sized from the input type, which CheckInputType has already bounded.
  return m_frames.Alloc(bih.biWidth, std::abs(bih.biHeight)) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CRoQVideoDecoder::StopStreaming() {
  CAutoLock lock(&m_csDecoder);
  m_frames.Free();
  return S_OK;
}

HRESULT CRoQVideoDecoder::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  {
    CAutoLock lock(&m_csDecoder);
    m_rtSegmentStart = start;
    // Both frames are cleared under the decoder lock, before the base class passes the segment on.
    m_frames.Reset();
  }
  return CTransformFilter::NewSegment(start, stop, rate);
}

HRESULT CRoQVideoDecoder::Transform(IMediaSample* in, IMediaSample* out) {
  CheckPointer(in, E_POINTER);
  CheckPointer(out, E_POINTER);
  CAutoLock lock(&m_csDecoder);

  roq::TakeOutputType(m_pOutput, out);

  BYTE* src = nullptr;
  const LONG length = in->GetActualDataLength();
  // A sample too short for a chunk header has nothing to decode; an
  // untouched output buffer is not delivered.
  if (FAILED(in->GetPointer(&src)) || !src || length < 8) return S_FALSE;
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT hr = in->GetTime(&start, &stop);
  if (FAILED(hr)) return hr;

  // The chunk header takes the first 8 bytes; the payload follows.
  const RoQChunkHeader h = RoQChunkHeader::Parse(src);
  // The payload is bounded by both the header's size and the bytes the sample actually holds.
  const size_t size = std::min<size_t>(h.size, static_cast<size_t>(length) - 8);
  if (h.id == kRoQCodebook) {
    m_frames.DecodeCodebook(src + 8, size, h.arg);
    // A codebook produces no picture, so nothing is delivered.
    return S_FALSE;
  }
  if (h.id != kRoQFrame) return E_UNEXPECTED;
  m_frames.DecodeFrame(src + 8, size, h.arg);
  // A frame whose time plus the segment start is 0 counts as the first, and FinishFrame copies it
  // into both buffers.
  m_frames.FinishFrame(m_rtSegmentStart + start == 0);
  // Frames before the segment start go on too (the frame changer leaves
  // out what ends by the start), decoded for the frames after them.
  return CopyOut(out);
}

HRESULT CRoQVideoDecoder::CopyOut(IMediaSample* out) {
  const CMediaType& mt = m_pOutput->CurrentMediaType();
  BITMAPINFOHEADER bih;
  BYTE* dst = nullptr;
  const int w = m_frames.Width(), h = m_frames.Height();
  // Checks that the output type still fits the decoded size before writing into it.
  if (!MediaTypeToBitmapInfo(&mt, &bih) || !OutputBits(mt.subtype) || bih.biWidth < w ||
      std::abs(static_cast<LONGLONG>(bih.biHeight)) != h || FAILED(out->GetPointer(&dst)) || !dst)
    return E_UNEXPECTED;
  const LONGLONG bytes = OutputBytes(mt.subtype, bih.biWidth, h);
  if (out->GetSize() < bytes) return E_UNEXPECTED;

  // The output pitch is biWidth in pixels; the source pitch is the padded one.
  const int pitch = bih.biWidth, srcPitch = m_frames.Pitch();
  const BYTE *y = m_frames.Plane(0), *u = m_frames.Plane(1), *v = m_frames.Plane(2);
  if (IsPlanar(mt.subtype)) {
    BYTE* outU = dst + static_cast<ptrdiff_t>(pitch) * h;
    // Y comes first, then two quarter-size planes; YV12 puts V before U, hence the swap.
    BYTE* outV = outU + static_cast<ptrdiff_t>(pitch / 2) * ((h + 1) / 2);
    if (mt.subtype == MEDIASUBTYPE_YV12) std::swap(outU, outV);
    // A failed conversion zeroes the output rather than sending stale bytes.
    if (!CopyYuv420Planar(w, h, dst, outU, outV, pitch, y, u, v, srcPitch)) memset(dst, 0, static_cast<size_t>(bytes));
  } else if (mt.subtype == MEDIASUBTYPE_YUY2) {
    // YUY2 takes two bytes per pixel per row.
    if (!ConvertYuv420ToYuy2(w, h, dst, pitch * 2, y, u, v, srcPitch, false)) memset(dst, 0, static_cast<size_t>(bytes));
  } else {
    const int bits = OutputBits(mt.subtype);
    int rowBytes = pitch * bits / 8;
    BYTE* first = dst;
    // A positive height means rows are stored bottom-up, so writing starts at the last row with a
    // negative stride.
    if (bih.biHeight > 0) {  // bottom-up
      first += static_cast<ptrdiff_t>(rowBytes) * (h - 1);
      rowBytes = -rowBytes;
    }
    if (!ConvertYuv420ToRgb(w, h, first, rowBytes, bits, y, u, v, srcPitch)) {
      memset(dst, 0, static_cast<size_t>(bytes));
    } else if (mt.subtype == MEDIASUBTYPE_RGB555) {
      // The converter writes 5-6-5; 5-5-5 drops the lowest green bit.
      for (int r = 0; r < h; r++) {
        BYTE* px = dst + static_cast<ptrdiff_t>(r) * pitch * 2;
        for (int i = 0; i < w; i++, px += 2) {
          const unsigned rgb = static_cast<unsigned>(px[0] | px[1] << 8);
          // Shifts red and green down one bit, dropping green's lowest bit, and keeps blue; 0xFFFF
          // becomes 0x7FFF.
          const unsigned rgb555 = (rgb >> 1 & 0x7FE0) | (rgb & 0x1F);
          px[0] = static_cast<BYTE>(rgb555);
          px[1] = static_cast<BYTE>(rgb555 >> 8);
        }
      }
    }
  }
  // Reports the full computed size as delivered, whatever the stride padding holds.
  return out->SetActualDataLength(static_cast<LONG>(bytes));
}
