/*
 * Converts between DirectShow media types and FFmpeg's structures: it reads and writes the video
 * format blocks (bitmap header, frame time, display aspect) and wave formats, builds raw video and
 * 16-bit PCM types, and maps raw subtypes to pixel formats and buffer sizes. CPictureWriter scales
 * decoded frames into sample buffers, through a padded frame when a row is too narrow for the
 * scaler, and ReadRaw reads raw buffers back into frames. Other helpers hang decoded frames on
 * samples, search QuickTime sample entries for child atoms, and search for a picture size that
 * decodes without damage. COutputWatch tells a stuck transfer from a slow one, and one
 * process-wide log callback hands library messages to the watcher registered for a context's
 * opaque pointer.
 */
#include "platform/codecs/FfmpegMedia.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "platform/dshow/SamplePicture.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/Gdi.h"
#include "platform/win32/Thread.h"

namespace {

// True only when a format block exists and is at least as long as Block, so a reinterpret_cast to
// Block stays inside the buffer.
template <class Block>
bool Holds(const AM_MEDIA_TYPE& mt) {
  return mt.pbFormat && mt.cbFormat >= sizeof(Block);
}

}  // namespace

// VideoInfo and MPEGVideo blocks begin with a VIDEOINFOHEADER, and VideoInfo2 and MPEG2Video
// blocks with a VIDEOINFOHEADER2. Null for any other format type or for a block too short for its
// header.
const BITMAPINFOHEADER* VideoBitmapHeader(const AM_MEDIA_TYPE& mt) {
  if ((mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_MPEGVideo) && Holds<VIDEOINFOHEADER>(mt))
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  if ((mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video) && Holds<VIDEOINFOHEADER2>(mt))
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  return nullptr;
}

// The const_cast only gives back the mutability the caller's non-const mt already has.
BITMAPINFOHEADER* VideoBitmapHeader(AM_MEDIA_TYPE& mt) {
  return const_cast<BITMAPINFOHEADER*>(VideoBitmapHeader(static_cast<const AM_MEDIA_TYPE&>(mt)));
}

// 0 when the type carries no video block of a known kind, the same cases in which
// VideoBitmapHeader gives null.
REFERENCE_TIME VideoFrameTime(const AM_MEDIA_TYPE& mt) {
  if ((mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_MPEGVideo) && Holds<VIDEOINFOHEADER>(mt))
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
  if ((mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video) && Holds<VIDEOINFOHEADER2>(mt))
    return reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame;
  return 0;
}

// Reduces width*pixelX : height*pixelY to lowest terms. Example: 720x576 with 16:15 pixels gives
// 11520:8640, and dividing by their gcd of 2880 gives 4:3. Returns false for any non-positive
// input or for a reduced term above INT32_MAX.
bool DisplayAspectOf(LONG width, LONG height, int64_t pixelX, int64_t pixelY, LONG* x, LONG* y) {
  if (width <= 0 || height <= 0 || pixelX <= 0 || pixelY <= 0) return false;
  const int64_t pixelGcd = std::gcd(pixelX, pixelY);
  pixelX /= pixelGcd;
  pixelY /= pixelGcd;
  // Reducing the pixel ratio first and capping it at INT32_MAX keeps the products below 2^62, so
  // they cannot overflow int64.
  if (pixelX > INT32_MAX || pixelY > INT32_MAX) return false;
  int64_t ax = int64_t{width} * pixelX, ay = int64_t{height} * pixelY;
  const int64_t g = std::gcd(ax, ay);
  ax /= g;
  ay /= g;
  if (ax > INT32_MAX || ay > INT32_MAX) return false;
  *x = static_cast<LONG>(ax);
  *y = static_cast<LONG>(ay);
  return true;
}

// VideoInfo2-style blocks take their stated picture aspect. VideoInfo takes the pixel shape from
// the pels-per-meter fields. Either falls back to the picture's own size, read as square pixels. A
// negative (top-down) height counts by its magnitude.
bool VideoDisplayAspect(const AM_MEDIA_TYPE& mt, LONG* x, LONG* y) {
  const BITMAPINFOHEADER* bih = VideoBitmapHeader(mt);
  if (!bih || bih->biWidth <= 0 || bih->biHeight == 0) return false;
  const LONG w = bih->biWidth, h = std::abs(bih->biHeight);
  if (mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video) {
    const auto* vih2 = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
    // Aspects beyond a picture's own numbers are no aspect but damage.
    if (vih2->dwPictAspectRatioX > 0 && vih2->dwPictAspectRatioY > 0 && vih2->dwPictAspectRatioX <= INT32_MAX &&
        vih2->dwPictAspectRatioY <= INT32_MAX &&
        DisplayAspectOf(static_cast<LONG>(vih2->dwPictAspectRatioX), static_cast<LONG>(vih2->dwPictAspectRatioY), 1,
                        1, x, y))
      return true;
  } else if (bih->biXPelsPerMeter > 0 && bih->biYPelsPerMeter > 0 &&
             DisplayAspectOf(w, h, bih->biYPelsPerMeter, bih->biXPelsPerMeter, x, y)) {
    // A pixel is 1/X wide and 1/Y high: its shape is Y:X.
    return true;
  }
  // Square pixels: a 640x480 picture gives 4:3.
  return DisplayAspectOf(w, h, 1, 1, x, y);
}

// VideoInfo2-style blocks store x:y as given, unreduced. VideoInfo encodes the pixel shape in the
// pels-per-meter fields, the inverse of how VideoDisplayAspect reads them. Nothing is written for
// a non-positive aspect or a picture without a valid size.
void SetVideoDisplayAspect(AM_MEDIA_TYPE& mt, LONG x, LONG y) {
  BITMAPINFOHEADER* bih = VideoBitmapHeader(mt);
  if (!bih || x <= 0 || y <= 0 || bih->biWidth <= 0 || bih->biHeight == 0) return;
  if (mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video) {
    auto* vih2 = reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat);
    vih2->dwPictAspectRatioX = static_cast<DWORD>(x);
    vih2->dwPictAspectRatioY = static_cast<DWORD>(y);
    return;
  }
  // The pixel shape x * height : y * width as pixels per meter down and
  // across; square pixels leave the resolution unstated.
  int64_t across = int64_t{y} * bih->biWidth, down = int64_t{x} * std::abs(bih->biHeight);
  // Example: 720x576 at 16:9 gives across 6480 and down 9216, which reduce by 144 to 45 and 64.
  // VideoDisplayAspect then reads 720*64 : 576*45 and gets 16:9 back.
  const int64_t g = std::gcd(across, down);
  across /= g;
  down /= g;
  const bool square = across == down;
  // Zero in both fields means unstated, and VideoDisplayAspect then falls back to square pixels.
  // This covers square pixels and terms too large for a LONG.
  bih->biXPelsPerMeter = square || across > INT32_MAX || down > INT32_MAX ? 0 : static_cast<LONG>(across);
  bih->biYPelsPerMeter = square || across > INT32_MAX || down > INT32_MAX ? 0 : static_cast<LONG>(down);
}

// Only the first 16 bytes are checked, which cover the fields up to wBitsPerSample. cbSize lies
// past them and is read only where cbFormat has been checked further.
const WAVEFORMATEX* AudioWaveFormat(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat || mt.cbFormat < 16) return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
}

// Needs 16 bits, 1 to 8 channels and a non-zero rate. Either the plain PCM tag qualifies, or the
// extensible tag with a full extensible block whose SubFormat is PCM.
bool IsPcm16Type(const AM_MEDIA_TYPE& mt) {
  const WAVEFORMATEX* wfx = AudioWaveFormat(mt);
  if (mt.majortype != MEDIATYPE_Audio || mt.subtype != MEDIASUBTYPE_PCM || !wfx || wfx->wBitsPerSample != 16 ||
      wfx->nChannels < 1 || wfx->nChannels > 8 || wfx->nSamplesPerSec == 0)
    return false;
  if (wfx->wFormatTag == WAVE_FORMAT_PCM) return true;
  return wfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE && mt.cbFormat >= sizeof(WAVEFORMATEXTENSIBLE) &&
         reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wfx)->SubFormat == KSDATAFORMAT_SUBTYPE_PCM;
}

// 0 when the format is not extensible or its block is too short to hold the mask.
DWORD WaveChannelMask(const AM_MEDIA_TYPE& mt) {
  const WAVEFORMATEX* wfx = AudioWaveFormat(mt);
  if (!wfx || wfx->wFormatTag != WAVE_FORMAT_EXTENSIBLE || mt.cbFormat < sizeof(WAVEFORMATEXTENSIBLE)) return 0;
  return reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wfx)->dwChannelMask;
}

// The mask is used only when its bit count equals the channel count. Example: mask 0x3F with 6
// channels gives that layout, while mask 0x3 with 6 channels falls back to the library's default
// 6-channel layout.
void ChannelLayoutOf(int channels, DWORD mask, AVChannelLayout* layout) {
  // The wave format's speaker bits are FFmpeg's channel bits, in the same
  // order.
  if (mask != 0 && __builtin_popcount(mask) == channels && av_channel_layout_from_mask(layout, mask) == 0) return;
  av_channel_layout_default(layout, channels);
}

// IYUV reads as I420 and ARGB32 as RGB32, so mapping back through RawVideoSubtype gives those
// subtypes rather than the originals.
RawVideo RawVideoOf(const GUID& s) {
  if (s == MEDIASUBTYPE_YV12) return RawVideo::YV12;
  if (s == MEDIASUBTYPE_I420 || s == MEDIASUBTYPE_IYUV) return RawVideo::I420;
  if (s == MEDIASUBTYPE_YUY2) return RawVideo::YUY2;
  if (s == MEDIASUBTYPE_UYVY) return RawVideo::UYVY;
  if (s == MEDIASUBTYPE_RGB24) return RawVideo::RGB24;
  if (s == MEDIASUBTYPE_RGB32 || s == MEDIASUBTYPE_ARGB32) return RawVideo::RGB32;
  if (s == MEDIASUBTYPE_RGB555) return RawVideo::RGB555;
  if (s == MEDIASUBTYPE_RGB565) return RawVideo::RGB565;
  return RawVideo::None;
}

const GUID& RawVideoSubtype(RawVideo k) {
  switch (k) {
    case RawVideo::YV12: return MEDIASUBTYPE_YV12;
    case RawVideo::I420: return MEDIASUBTYPE_I420;
    case RawVideo::YUY2: return MEDIASUBTYPE_YUY2;
    case RawVideo::UYVY: return MEDIASUBTYPE_UYVY;
    case RawVideo::RGB24: return MEDIASUBTYPE_RGB24;
    case RawVideo::RGB32: return MEDIASUBTYPE_RGB32;
    case RawVideo::RGB555: return MEDIASUBTYPE_RGB555;
    case RawVideo::RGB565: return MEDIASUBTYPE_RGB565;
    default: return GUID_NULL;
  }
}

// Bits per pixel. Planar 4:2:0 averages 12: 8 for luma plus 4 for the two quarter-size chroma
// planes.
WORD RawVideoBits(RawVideo k) {
  switch (k) {
    case RawVideo::YV12:
    case RawVideo::I420: return 12;
    case RawVideo::YUY2:
    case RawVideo::UYVY:
    case RawVideo::RGB555:
    case RawVideo::RGB565: return 16;
    case RawVideo::RGB24: return 24;
    case RawVideo::RGB32: return 32;
    default: return 0;
  }
}

// DirectShow's RGB lies in memory as B, G, R, so it maps to the BGR formats, and RGB32's fourth
// byte is ignored. YV12 and I420 share one format because RawPlanes sets their plane order.
AVPixelFormat RawVideoPixelFormat(RawVideo k) {
  switch (k) {
    case RawVideo::YV12:
    case RawVideo::I420: return AV_PIX_FMT_YUV420P;
    case RawVideo::YUY2: return AV_PIX_FMT_YUYV422;
    case RawVideo::UYVY: return AV_PIX_FMT_UYVY422;
    case RawVideo::RGB24: return AV_PIX_FMT_BGR24;
    case RawVideo::RGB32: return AV_PIX_FMT_BGR0;
    case RawVideo::RGB555: return AV_PIX_FMT_RGB555LE;
    case RawVideo::RGB565: return AV_PIX_FMT_RGB565LE;
    default: return AV_PIX_FMT_NONE;
  }
}

static bool IsRgb(RawVideo k) {
  return k == RawVideo::RGB24 || k == RawVideo::RGB32 || k == RawVideo::RGB555 || k == RawVideo::RGB565;
}

// RGB rows are padded to 4 bytes by DibRowBytes, packed 4:2:2 takes 2 bytes per pixel, and planar
// 4:2:0 adds two chroma planes of floor(w/2)*floor(h/2). Example: 640x480 YV12 is 307200 + 2*76800
// = 460800 bytes. Returns 0 for bad input or a size above 0x7FFFFFFF, and callers treat 0 as
// failure.
DWORD RawVideoImageSize(RawVideo k, LONG width, LONG height) {
  if (width <= 0 || height <= 0 || k == RawVideo::None) return 0;
  const uint64_t h = static_cast<uint64_t>(height);
  uint64_t size = 0;
  if (IsRgb(k))
    size = DibRowBytes(width, RawVideoBits(k)) * h;
  else if (k == RawVideo::YUY2 || k == RawVideo::UYVY)
    size = static_cast<uint64_t>(width) * 2 * h;
  else
    size = static_cast<uint64_t>(width) * h + 2 * (static_cast<uint64_t>(width / 2) * (h / 2));
  return size > 0x7FFFFFFF ? 0 : static_cast<DWORD>(size);
}

// The picture fills both rectangles and gets a positive height, which is bottom-up for RGB.
// VideoInfo2 states its picture aspect as the unreduced size. Returns E_INVALIDARG when
// RawVideoImageSize gives 0.
HRESULT MakeRawVideoType(CMediaType* pmt, RawVideo kind, LONG width, LONG height, REFERENCE_TIME frameTime,
                         bool info2) {
  if (!pmt) return E_POINTER;
  const DWORD size = RawVideoImageSize(kind, width, height);
  if (!size) return E_INVALIDARG;
  pmt->InitMediaType();
  // Both blocks begin with the rectangles, rates and frame time; the
  // VideoInfo2 one has its picture aspect before the bitmap header.
  BYTE* block = pmt->AllocFormatBuffer(info2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER));
  if (!block) return E_OUTOFMEMORY;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block);
  vih->rcSource = {0, 0, width, height};
  vih->rcTarget = vih->rcSource;
  vih->AvgTimePerFrame = frameTime;
  if (info2) {
    auto* vih2 = reinterpret_cast<VIDEOINFOHEADER2*>(block);
    vih2->dwPictAspectRatioX = static_cast<DWORD>(width);
    vih2->dwPictAspectRatioY = static_cast<DWORD>(height);
  }
  BITMAPINFOHEADER& bih = info2 ? reinterpret_cast<VIDEOINFOHEADER2*>(block)->bmiHeader : vih->bmiHeader;
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = width;
  bih.biHeight = height;
  bih.biPlanes = 1;
  bih.biBitCount = RawVideoBits(kind);
  // YUV kinds take their FourCC from Data1 of the subtype GUID.
  bih.biCompression = IsRgb(kind) ? BI_RGB : RawVideoSubtype(kind).Data1;
  bih.biSizeImage = size;
  // Example: 640x480 RGB32 at a frame time of 400000 (25 per second) gives 1228800*8*25 =
  // 245760000 bits per second. The value is capped at the DWORD range.
  if (frameTime > 0) vih->dwBitRate = static_cast<DWORD>(std::min<int64_t>(
                         0xFFFFFFFFLL, static_cast<int64_t>(size) * 8 * UNITS / frameTime));
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(&RawVideoSubtype(kind));
  pmt->SetFormatType(info2 ? &FORMAT_VideoInfo2 : &FORMAT_VideoInfo);
  pmt->SetSampleSize(size);
  pmt->SetTemporalCompression(FALSE);
  return S_OK;
}

// The extensible block is used only for more than 2 channels with a mask, so mono and stereo
// ignore the mask. Example: 48000 Hz with 6 channels gives a block align of 12 and 576000 bytes
// per second.
HRESULT MakePcm16Type(CMediaType* pmt, int sampleRate, int channels, DWORD mask) {
  if (!pmt) return E_POINTER;
  if (sampleRate <= 0 || channels <= 0 || channels > 32) return E_INVALIDARG;
  pmt->InitMediaType();
  const bool extensible = mask != 0 && channels > 2;
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(
      pmt->AllocFormatBuffer(extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX)));
  if (!wfx) return E_OUTOFMEMORY;
  if (extensible) {
    auto* ext = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(wfx);
    *ext = WAVEFORMATEXTENSIBLE{};
    ext->Samples.wValidBitsPerSample = 16;
    ext->dwChannelMask = mask;
    ext->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  }
  wfx->nChannels = static_cast<WORD>(channels);
  wfx->nSamplesPerSec = static_cast<DWORD>(sampleRate);
  wfx->wBitsPerSample = 16;
  wfx->nBlockAlign = static_cast<WORD>(2 * channels);
  wfx->nAvgBytesPerSec = wfx->nSamplesPerSec * wfx->nBlockAlign;
  wfx->wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
  wfx->cbSize = extensible ? sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX) : 0;
  pmt->SetType(&MEDIATYPE_Audio);
  pmt->SetSubtype(&MEDIASUBTYPE_PCM);
  pmt->SetFormatType(&FORMAT_WaveFormatEx);
  pmt->SetSampleSize(wfx->nBlockAlign);
  pmt->SetTemporalCompression(FALSE);
  return S_OK;
}

namespace {

// Plane pointers and strides of a raw buffer, with RGB rows bottom-up
// handled by a negative stride from the last row.
bool RawPlanes(RawVideo k, BYTE* base, size_t size, LONG stride, LONG height, bool bottomUp, uint8_t* data[4],
               int lines[4]) {
  // The stride is in pixels (the bitmap's width). A buffer smaller than stride and height require
  // fails, so the scaler cannot write past it.
  if (RawVideoImageSize(k, stride, height) > size) return false;
  data[0] = data[1] = data[2] = data[3] = nullptr;
  lines[0] = lines[1] = lines[2] = lines[3] = 0;
  if (IsRgb(k)) {
    const int row = static_cast<int>(DibRowBytes(stride, RawVideoBits(k)));
    if (bottomUp) {
      // A bottom-up picture starts at its last row with a negative line size, so the top row of
      // the picture lands at the end of the buffer.
      data[0] = base + static_cast<size_t>(row) * (height - 1);
      lines[0] = -row;
    } else {
      data[0] = base;
      lines[0] = row;
    }
  } else if (k == RawVideo::YUY2 || k == RawVideo::UYVY) {
    data[0] = base;
    lines[0] = stride * 2;
  } else {
    const size_t ySize = static_cast<size_t>(stride) * height;
    // Chroma planes are floor(stride/2) by floor(height/2), the same sizes RawVideoImageSize
    // counts.
    const size_t cSize = static_cast<size_t>(stride / 2) * (height / 2);
    data[0] = base;
    lines[0] = stride;
    // YV12 keeps V before U; I420 the other way round.
    uint8_t* first = base + ySize;
    uint8_t* second = first + cSize;
    data[1] = k == RawVideo::YV12 ? second : first;
    data[2] = k == RawVideo::YV12 ? first : second;
    lines[1] = lines[2] = stride / 2;
  }
  return true;
}

}  // namespace

// Returns false and keeps the previous target when the type is no known raw kind or has no valid
// size. Only RGB with a positive height is bottom-up. Resetting the scaler makes the next Write
// build one for the new target.
bool CPictureWriter::SetTarget(const AM_MEDIA_TYPE& mt) {
  const BITMAPINFOHEADER* bih = VideoBitmapHeader(mt);
  const RawVideo kind = RawVideoOf(mt.subtype);
  if (!bih || kind == RawVideo::None || bih->biWidth <= 0 || bih->biHeight == 0) return false;
  m_kind = kind;
  m_stride = bih->biWidth;
  m_height = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
  m_bottomUp = IsRgb(kind) && bih->biHeight > 0;
  // The visible width may be narrower than the stride (rcTarget).
  m_width = m_stride;
  if ((mt.formattype == FORMAT_VideoInfo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const RECT& r = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->rcTarget;
    // rcTarget narrows the drawn width only when it is positive and no wider than the stride.
    if (r.right - r.left > 0 && r.right - r.left <= m_stride) m_width = r.right - r.left;
  }
  m_sws.reset();
  return true;
}

// The scaler is cached and rebuilt whenever the source width, height or pixel format changes. It
// scales any source size to the target's visible width and height.
bool CPictureWriter::Write(const AVFrame* src, BYTE* dst, size_t size) {
  if (m_kind == RawVideo::None || !src || src->width <= 0 || src->height <= 0) return false;
  uint8_t* data[4];
  int lines[4];
  if (!RawPlanes(m_kind, dst, size, m_stride, m_height, m_bottomUp, data, lines)) return false;
  const auto fmt = static_cast<AVPixelFormat>(src->format);
  if (!m_sws || src->width != m_srcW || src->height != m_srcH || fmt != m_srcFmt) {
    m_sws.reset(sws_getContext(src->width, src->height, fmt, m_width, m_height, RawVideoPixelFormat(m_kind),
                               SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!m_sws) return false;
    m_srcW = src->width;
    m_srcH = src->height;
    m_srcFmt = fmt;
  }
  // The scaler's vector code writes rows in blocks of up to 32 pixels: a row
  // with less room than that gets bytes past its end, in the next row of the
  // buffer (the row above in a bottom-up picture, drawn already) or, after
  // the last row, past the buffer. Such pictures are drawn into a padded
  // frame and copied.
  if (m_stride >= ((m_width + 31) & ~31))
    return sws_scale(m_sws.get(), src->data, src->linesize, 0, src->height, data, lines) > 0;
  // Example: a width and stride of 720 round up to 736, so such a picture goes through the padded
  // frame, while 640 and 640 are drawn directly.
  const AVPixelFormat out = RawVideoPixelFormat(m_kind);
  // The padded frame is kept between calls and reallocated with 64-byte alignment only when its
  // size or format changes.
  if (!m_padded) m_padded.reset(av_frame_alloc());
  if (!m_padded) return false;
  AVFrame* pad = m_padded.get();
  if (pad->width != m_width || pad->height != m_height || pad->format != out) {
    av_frame_unref(pad);
    pad->width = m_width;
    pad->height = m_height;
    pad->format = out;
    if (av_frame_get_buffer(pad, 64) < 0) return false;
  }
  if (sws_scale(m_sws.get(), src->data, src->linesize, 0, src->height, pad->data, pad->linesize) <= 0) return false;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(out);
  // Copies each plane up to the first null one. Chroma rows shrink by the format's vertical shift,
  // and each row copy is the smaller of the visible row and the target's line, with the absolute
  // value taken for bottom-up lines.
  for (int p = 0; p < 4 && data[p]; ++p) {
    const bool chroma = p == 1 || p == 2;
    const int rows = chroma ? m_height >> desc->log2_chroma_h : m_height;
    const int bytes = std::min(av_image_get_linesize(out, m_width, p), std::abs(lines[p]));
    if (bytes <= 0) return false;
    av_image_copy_plane(data[p], lines[p], pad->data[p], pad->linesize[p], bytes, rows);
  }
  return true;
}

// True only for a 4:2:0 target whose stride equals its visible width, and only when a YUV420P
// frame has exactly that size.
bool CPictureWriter::SameLayout(const AVFrame* src) const {
  return src && (m_kind == RawVideo::YV12 || m_kind == RawVideo::I420) && src->format == AV_PIX_FMT_YUV420P &&
         src->width == m_width && src->height == m_height && m_stride == m_width;
}

// The new frame takes references to the source's buffers, so the pixels are shared, not copied,
// and stay alive while any holder of the sample's picture remains. Only format, size and plane
// layout are carried over. On failure partway, the unique pointer releases any references already
// taken.
bool AttachPicture(IMediaSample* sample, const AVFrame* frame) {
  if (!frame || !frame->buf[0]) return false;
  AvFramePtr picture(av_frame_alloc());
  if (!picture) return false;
  for (int i = 0; i < AV_NUM_DATA_POINTERS && frame->buf[i]; ++i) {
    picture->buf[i] = av_buffer_ref(frame->buf[i]);
    if (!picture->buf[i]) return false;
  }
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    picture->data[i] = frame->data[i];
    picture->linesize[i] = frame->linesize[i];
  }
  picture->format = frame->format;
  picture->width = frame->width;
  picture->height = frame->height;
  std::shared_ptr<const AVFrame> shared(picture.release(), AvFrameDeleter());
  return SetSamplePicture(sample, std::static_pointer_cast<const void>(std::move(shared)));
}

// Null when the sample carries no picture.
std::shared_ptr<const AVFrame> AttachedPicture(IMediaSample* sample) {
  // Only AttachPicture hangs pictures on samples.
  return std::static_pointer_cast<const AVFrame>(SamplePicture(sample));
}

// The reverse of Write: reads a raw buffer of srcType into dst at the given size and format. dst
// is reallocated only when it has no buffer or its size or format differs. av_frame_make_writable
// copies the buffer first when another holder shares it.
bool CPictureWriter::ReadRaw(const AM_MEDIA_TYPE& srcType, const BYTE* data, size_t size, AVFrame* dst,
                             AVPixelFormat dstFormat, int width, int height, SwsPtr& scaler) {
  const BITMAPINFOHEADER* bih = VideoBitmapHeader(srcType);
  const RawVideo kind = RawVideoOf(srcType.subtype);
  if (!bih || kind == RawVideo::None || bih->biWidth <= 0 || bih->biHeight == 0) return false;
  const LONG srcH = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
  const bool bottomUp = IsRgb(kind) && bih->biHeight > 0;
  uint8_t* planes[4];
  int lines[4];
  // RawPlanes takes writable pointers, but the scaler only reads its source planes.
  if (!RawPlanes(kind, const_cast<BYTE*>(data), size, bih->biWidth, srcH, bottomUp, planes, lines)) return false;
  if (!dst->data[0] || dst->width != width || dst->height != height || dst->format != dstFormat) {
    av_frame_unref(dst);
    dst->width = width;
    dst->height = height;
    dst->format = dstFormat;
    if (av_frame_get_buffer(dst, 0) < 0) return false;
  }
  if (av_frame_make_writable(dst) < 0) return false;
  // sws_getCachedContext may free the context it is given and return another, hence the release
  // and reset.
  scaler.reset(sws_getCachedContext(scaler.release(), bih->biWidth, srcH, RawVideoPixelFormat(kind), width,
                                    height, dstFormat, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler) return false;
  return sws_scale(scaler.get(), planes, lines, 0, srcH, dst->data, dst->linesize) > 0;
}

namespace {

// Atom sizes and types are stored big-endian.
DWORD ReadBe32(const BYTE* p) {
  return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | DWORD(p[3]);
}

// The FourCC keeps its first character in the low byte, while the entry's code bytes are in file
// order, hence the shift by 8*i.
bool SameCodeAnyCase(const BYTE* code, DWORD fcc) {
  for (int i = 0; i < 4; ++i)
    if (std::tolower(code[i]) != std::tolower(static_cast<int>((fcc >> (8 * i)) & 0xFF))) return false;
  return true;
}

// Child atoms of [p, p + n): the one of type `child`, looked for in 'wave'
// containers too (one level, as QuickTime nests them).
bool FindChildAtom(const BYTE* p, size_t n, DWORD child, bool whole, int depth, std::vector<BYTE>* config) {
  // Walks the atoms by their declared sizes. Any size below 8, or one that runs past the range,
  // stops the search.
  for (size_t at = 0; at + 8 <= n;) {
    const size_t size = ReadBe32(p + at);
    if (size < 8 || size > n - at) return false;
    const DWORD type = ReadBe32(p + at + 4);
    if (type == child) {
      // With `whole`, the copy includes the atom's 8-byte size and type header.
      const BYTE* from = p + at + (whole ? 0 : 8);
      config->assign(from, p + at + size);
      return true;
    }
    if (type == 0x77617665 /* wave */ && depth == 0 && FindChildAtom(p + at + 8, size - 8, child, whole, 1, config))
      return true;
    at += size;
  }
  return false;
}

}  // namespace

// config is cleared first. The result is true whenever the entry's size is sane and its code
// matches fcc, even when no child is found and config stays empty.
bool SampleEntryChild(const BYTE* extra, size_t size, DWORD fcc, bool audio, DWORD child, bool whole,
                      std::vector<BYTE>* config) {
  config->clear();
  if (!extra || size < 16) return false;
  const size_t entry = ReadBe32(extra);
  if (entry < 16 || entry > size || !SameCodeAnyCase(extra + 4, fcc)) return false;
  // Size, code, 6 reserved bytes and the data reference come first; then
  // the fields of a picture entry, or those of a sound entry's version.
  size_t fields = 86;
  if (audio) {
    const unsigned version = entry >= 18 ? (unsigned(extra[16]) << 8 | extra[17]) : 0;
    fields = version == 1 ? 52 : version == 2 ? 72 : 36;
  }
  // An entry too short for its fixed fields is searched for nothing.
  if (fields <= entry) FindChildAtom(extra + fields, entry - fields, child, whole, 0, config);
  return true;
}

bool CodecTakesContainerSize(AVCodecID id) {
  return id == AV_CODEC_ID_WMV1 || id == AV_CODEC_ID_WMV2 || id == AV_CODEC_ID_MSMPEG4V1 ||
         id == AV_CODEC_ID_MSMPEG4V2 || id == AV_CODEC_ID_MSMPEG4V3;
}

namespace {

// Whether pictures decode without damage at that size.
bool DecodeWhole(const AVCodecParameters* par, const std::vector<const AVPacket*>& packets, int width, int height) {
  // Decodes every packet at the given size with one thread. Any failing send or receive, or any
  // frame carrying decode error flags, gives false.
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  AvCodecContextPtr ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
  AvFramePtr frame(av_frame_alloc());
  if (!ctx || !frame || avcodec_parameters_to_context(ctx.get(), par) < 0) return false;
  ctx->width = width;
  ctx->height = height;
  ctx->thread_count = 1;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;
  // The loop runs once more than there are packets, sending null to drain the frames the decoder
  // still holds.
  for (size_t i = 0; i <= packets.size(); ++i) {
    if (avcodec_send_packet(ctx.get(), i < packets.size() ? packets[i] : nullptr) < 0) return false;
    int err;
    while ((err = avcodec_receive_frame(ctx.get(), frame.get())) >= 0) {
      const bool damaged = frame->decode_error_flags != 0;
      av_frame_unref(frame.get());
      if (damaged) return false;
    }
    if (err != AVERROR(EAGAIN) && err != AVERROR_EOF) return false;
  }
  return true;
}

}  // namespace

// The size is left as given when either side is under 48, when there are no packets, or when it
// already decodes whole. Otherwise up to 24 columns and rows are cut in steps of 8. The winner has
// the most 16-pixel blocks, then the fewest pixels cut. False when no cut decodes whole.
bool PacketsPictureSize(const AVCodecParameters* par, const std::vector<const AVPacket*>& packets, int* width,
                        int* height) {
  const int w = *width, h = *height;
  if (w < 48 || h < 48 || packets.empty() || DecodeWhole(par, packets, w, h)) return true;
  int64_t bestBlocks = 0;
  int bestCut = 0;
  for (int columns = 0; columns <= 24; columns += 8)
    for (int rows = 0; rows <= 24; rows += 8) {
      const int64_t blocks = int64_t{(w - columns + 15) / 16} * ((h - rows + 15) / 16);
      const int cut = columns * h + rows * w;
      // DecodeWhole runs only for a candidate that would beat the best so far. Example: at
      // 720x576, cutting 8 columns and cutting 8 rows both keep 1620 blocks, but 712x576 cuts 4608
      // pixels against 5760, so it wins if it decodes whole.
      if ((columns || rows) && (blocks > bestBlocks || (blocks == bestBlocks && cut < bestCut)) &&
          DecodeWhole(par, packets, w - columns, h - rows)) {
        bestBlocks = blocks;
        bestCut = cut;
        *width = w - columns;
        *height = h - rows;
      }
    }
  return bestBlocks > 0;
}

std::string PictureSizeNote(LONG width, LONG height, LONG headerWidth, LONG headerHeight) {
  return "The video stream's pictures are " + std::to_string(width) + "x" + std::to_string(height) +
         " while the file's header says " + std::to_string(headerWidth) + "x" + std::to_string(headerHeight) +
         ": they are converted at their own size.\n";
}

std::string AvErrorText(int err) {
  // The zeroed buffer is long enough for any message av_strerror writes.
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return text;
}

std::string WideToUtf8Path(LPCWSTR path) { return path ? WideToUtf8(path) : std::string(); }

// Starts the clock over for a new output and clears any earlier abandonment.
void COutputWatch::Start() {
  m_abandoned = false;
  m_lastNs = NowNs();
}

// Once abandoned, stays so until Start. A stall counts from the later of the caller's wait and the
// last transfer, so progress since the wait began postpones it.
bool COutputWatch::Abandon(int64_t waitSinceNs) {
  if (m_abandoned) return true;
  if (NowNs() - std::max<int64_t>(waitSinceNs, m_lastNs) < kStallNs) return false;
  m_abandoned = true;
  return true;
}

// Uses the steady clock, so changes to the wall clock cannot make a stall seem shorter or longer.
int64_t COutputWatch::NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int COutputWatch::Interrupted(void* watch) {
  auto* self = static_cast<COutputWatch*>(watch);
  // Called before every transfer of the file: the time of the last one
  // tells a slow write from a stuck one.
  self->m_lastNs = NowNs();
  // A non-zero return makes the library give up the blocking transfer.
  return self->m_abandoned ? 1 : 0;
}

HRESULT OpenDecoder(AvCodecContextPtr& ctx, const AVCodec* codec, const std::vector<BYTE>& setup) {
  if (!setup.empty()) {
    // The library expects AV_INPUT_BUFFER_PADDING_SIZE zero bytes after the setup data, which
    // av_mallocz provides.
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(setup.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!ctx->extradata) return E_OUTOFMEMORY;
    std::memcpy(ctx->extradata, setup.data(), setup.size());
    ctx->extradata_size = static_cast<int>(setup.size());
  }
  // The codec's own picture threads start here and take the name.
  const platform::ScopedThreadName threadName("decoder");
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
    // Freeing the context frees the extradata with it. The caller gets a null context and
    // VFW_E_TYPE_NOT_ACCEPTED.
    ctx.reset();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

namespace {

std::mutex g_logWatchLock;
// Each owner has one watcher at most. It is called with g_logWatchLock held, so a watcher that
// calls WatchLibraryLog or UnwatchLibraryLog would deadlock.
std::map<const void*, LibraryLogWatch> g_logWatches;

void WatchedLog(void* avcl, int level, const char* fmt, va_list vl) {
  if (avcl && fmt) {
    // Every library context begins with its AVClass pointer. Only codec and format contexts yield
    // an owner, taken from their opaque field.
    const AVClass* cls = *static_cast<const AVClass* const*>(avcl);
    const void* owner = cls == avcodec_get_class()    ? static_cast<AVCodecContext*>(avcl)->opaque
                        : cls == avformat_get_class() ? static_cast<AVFormatContext*>(avcl)->opaque
                                                      : nullptr;
    if (owner) {
      std::lock_guard<std::mutex> g(g_logWatchLock);
      if (auto it = g_logWatches.find(owner); it != g_logWatches.end()) {
        va_list args;
        // The copy is needed because the watcher consumes its list, and vl is still passed to the
        // default logger below.
        va_copy(args, vl);
        it->second(level, fmt, args);
        va_end(args);
      }
    }
  }
  // Every message also goes to the library's default logger, so watching never silences it.
  av_log_default_callback(avcl, level, fmt, vl);
}

}  // namespace

void WatchLibraryLog(const void* owner, LibraryLogWatch met) {
  static std::once_flag hooked;
  // The callback is installed only once per process, on the first watch.
  std::call_once(hooked, [] { av_log_set_callback(WatchedLog); });
  std::lock_guard<std::mutex> g(g_logWatchLock);
  // A second watch for the same owner replaces the first.
  g_logWatches[owner] = std::move(met);
}

void UnwatchLibraryLog(const void* owner) {
  // Erasing under the same lock the callback holds means the watcher is not called again once this
  // returns.
  std::lock_guard<std::mutex> g(g_logWatchLock);
  g_logWatches.erase(owner);
}
