#include "conversion/PictureConverter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}


#include "foundation/CpuFeatures.h"
#include "foundation/PixelConversion.h"
#include "platform/dshow/Errors.h"

namespace {

// A frame of its own buffers; false when they cannot be had.
bool AllocFrame(AVFrame*& frame, int format, int width, int height) {
  frame = av_frame_alloc();
  if (!frame) return false;
  frame->format = format;
  frame->width = width;
  frame->height = height;
  return av_frame_get_buffer(frame, 0) >= 0;
}

// A layout whose planes turn as they are: each plane of one component,
// chroma thinned alike across and down.
bool TurnsAsItIs(int format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL)) ||
      d->log2_chroma_w != d->log2_chroma_h)
    return false;
  if (d->nb_components == 1) return d->comp[0].step <= 4;
  if (!(d->flags & AV_PIX_FMT_FLAG_PLANAR)) return false;
  for (int i = 0; i < d->nb_components; ++i)
    if (d->comp[i].step > 4) return false;
  return true;
}

SwsContext* NewScaler(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat, int threads) {
  SwsContext* sws = sws_alloc_context();
  if (!sws) return nullptr;
  av_opt_set_int(sws, "srcw", srcW, 0);
  av_opt_set_int(sws, "srch", srcH, 0);
  av_opt_set_int(sws, "src_format", srcFormat, 0);
  av_opt_set_int(sws, "dstw", dstW, 0);
  av_opt_set_int(sws, "dsth", dstH, 0);
  av_opt_set_int(sws, "dst_format", dstFormat, 0);
  av_opt_set_int(sws, "sws_flags", SWS_BICUBIC, 0);
  if (threads > 1) av_opt_set_int(sws, "threads", threads, 0);
  if (sws_init_context(sws, nullptr, nullptr) < 0) sws_freeContext(sws), sws = nullptr;
  return sws;
}

constexpr char kNoFrame[] = "Alloc buffer for color space converting failed";
constexpr char kNoScaler[] = "Can't alloc picture resample buffer for output stream";
constexpr char kNoBuffer[] = "Can't alloc picture buffer for output stream";
constexpr char kNotPadded[] = "error padding picture\n";
constexpr char kNotTurned[] = "error turning picture\n";

HRESULT Refuse(HRESULT hr, std::string* error, const std::string& text) {
  if (error) *error = text;
  return hr;
}

// Says why a picture could not be read; false.
bool Fails(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

}  // namespace

CPictureConverter::~CPictureConverter() {
  // The encoder and the records keep their own references to the frames
  // they still hold.
  for (AVFrame* frame : m_spareFrames) av_frame_free(&frame);
  av_frame_free(&m_pSourceYuv);
  av_frame_free(&m_pScaled);
  av_frame_free(&m_pTurnFrame);
  sws_freeContext(m_pSws);
}

HRESULT CPictureConverter::SetUp(const PictureLayout& layout, std::string* error) {
  m_layout = layout;
  const PictureLayout& l = m_layout;
  const int srcW = l.inWidth - l.cropLeft - l.cropRight;
  const int srcH = l.inHeight - l.cropTop - l.cropBottom;
  // A turned picture is scaled as it is stored, to the output's size
  // turned back, and turned last: the turn moves the fewest pixels there,
  // and where nothing is scaled it takes the place of the copy.
  const bool sideways = l.turn == 90 || l.turn == 270;
  const int outW = sideways ? l.outHeight : l.outWidth, outH = sideways ? l.outWidth : l.outHeight;
  if (l.turn && !TurnsAsItIs(l.format))
    return Refuse(E_INVALIDARG, error,
                  std::string("The picture cannot be turned upright in the ") +
                      av_get_pix_fmt_name(static_cast<AVPixelFormat>(l.format)) + " layout of the " + l.encoderName +
                      " encoder\n");
  const bool scaled = srcW != outW || srcH != outH;
  if (l.planar) {
    // The decoder's own 4:2:0 pictures: copied (or turned) as they are when
    // nothing changes, else scaled (and brought to the encoder's layout)
    // at once.
    if (l.format == AV_PIX_FMT_YUV420P && !scaled) return S_OK;
    if (!SetUpPlaneScaling(AV_PIX_FMT_YUV420P, srcW, srcH, outW, outH)) {
      m_pSws = NewScaler(srcW, srcH, AV_PIX_FMT_YUV420P, outW, outH, l.format, 1);
      if (!m_pSws) return Refuse(E_OUTOFMEMORY, error, kNoScaler);
    }
    if (l.turn && !AllocFrame(m_pTurnFrame, l.format, outW, outH)) return Refuse(E_OUTOFMEMORY, error, kNoBuffer);
    return S_OK;
  }
  m_bYuvPath = l.format == AV_PIX_FMT_YUV420P || l.format == AV_PIX_FMT_YUVJ420P;
  const bool split = m_bYuvPath && srcW * srcH >= kSmallPicture && UsableCpuCount() > 1;
  if (split) m_pHelper = std::make_unique<CJobThread>("picture rows");
  if (!m_bYuvPath) {
    m_pSws = sws_getContext(srcW, srcH, l.inBits == 32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGR24, outW, outH,
                            static_cast<AVPixelFormat>(l.format), SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m_pSws) return Refuse(E_OUTOFMEMORY, error, kNoScaler);
  } else if (scaled || l.turn) {
    // RGB becomes 4:2:0 at its own size first, which is then scaled or
    // turned into the output.
    if (!AllocFrame(m_pSourceYuv, l.format, srcW, srcH)) return Refuse(E_OUTOFMEMORY, error, kNoBuffer);
    if (scaled && !SetUpPlaneScaling(l.format, srcW, srcH, outW, outH)) {
      m_pScaled = av_frame_alloc();
      if (!m_pScaled) return Refuse(E_OUTOFMEMORY, error, kNoBuffer);
      m_pSws = NewScaler(srcW, srcH, l.format, outW, outH, l.format, split ? 2 : 1);
      if (!m_pSws) return Refuse(E_OUTOFMEMORY, error, kNoScaler);
    }
  }
  if (l.turn && Scales() && !AllocFrame(m_pTurnFrame, l.format, outW, outH))
    return Refuse(E_OUTOFMEMORY, error, kNoBuffer);
  return S_OK;
}

bool CPictureConverter::SetUpPlaneScaling(int srcFormat, int srcW, int srcH, int outW, int outH) {
  // 4:2:0 of the same height and range, a little narrower or wider (a
  // picture set between side bars): each plane's rows are resized in one
  // pass.
  const int f = m_layout.format;
  m_bPlaneScaling = CPlaneScaler::HasFastPath() && srcH == outH && srcFormat == f &&
                    (f == AV_PIX_FMT_YUV420P || f == AV_PIX_FMT_YUVJ420P) &&
                    m_lumaScaler.SetUpCentred(srcW, outW) && m_chromaScaler.SetUpCosited(srcW, outW);
  return m_bPlaneScaling;
}

bool CPictureConverter::ScaleRows(const uint8_t* const src[4], const int srcPitch[4], int srcH, uint8_t* const dst[4],
                                  const int dstPitch[4]) {
  if (m_bPlaneScaling) {
    m_lumaScaler.Scale(src[0], srcPitch[0], dst[0], dstPitch[0], srcH);
    for (int p = 1; p < 3; ++p) m_chromaScaler.Scale(src[p], srcPitch[p], dst[p], dstPitch[p], (srcH + 1) / 2);
    return true;
  }
  return sws_scale(m_pSws, src, srcPitch, 0, srcH, dst, dstPitch) > 0;
}

size_t CPictureConverter::InputBytes() const {
  return static_cast<size_t>(m_layout.stride) * static_cast<size_t>(m_layout.inHeight) * (m_layout.planar ? 3 : 2) / 2;
}

bool CPictureConverter::TakesPictureAsItIs() const {
  const PictureLayout& l = m_layout;
  return l.planar && !Scales() && !l.turn && l.format == AV_PIX_FMT_YUV420P && l.cropTop == 0 && l.cropBottom == 0 &&
         l.cropLeft == 0 && l.cropRight == 0 && l.padTop == 0 && l.padBottom == 0 && l.padLeft == 0 &&
         l.padRight == 0 && l.stride % 2 == 0 && l.inHeight % 2 == 0;
}

AVFrame* CPictureConverter::NewFrame() {
  AVFrame* frame = av_frame_alloc();
  if (!frame) return nullptr;
  frame->format = m_layout.format;
  frame->width = m_layout.frameWidth;
  frame->height = m_layout.frameHeight;
  if (av_frame_get_buffer(frame, kFrameAlign) < 0) {
    av_frame_free(&frame);
    return nullptr;
  }
  // Bars stay black: the converter only ever writes the inner picture.
  ptrdiff_t linesizes[4];
  for (int i = 0; i < 4; ++i) linesizes[i] = frame->linesize[i];
  av_image_fill_black(frame->data, linesizes, static_cast<AVPixelFormat>(m_layout.format),
                      m_layout.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG, frame->width, frame->height);
  m_spareFrames.push_back(frame);
  return frame;
}

AVFrame* CPictureConverter::WritableFrame() {
  // Encoders that reorder, and the queued records, keep references to the
  // frames they were given; a frame of our own that none holds any more is
  // used again, so that no frame is allocated, faulted in and blacked out
  // per picture.
  for (AVFrame* frame : m_spareFrames)
    if (av_frame_is_writable(frame)) return frame;
  if (m_spareFrames.size() < kMaxSpareFrames) return NewFrame();
  AVFrame* frame = m_spareFrames.front();
  return av_frame_make_writable(frame) < 0 ? nullptr : frame;
}

void CPictureConverter::PlanesAt(const AVFrame* frame, int top, int left, uint8_t* planes[4]) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  for (int p = 0; p < 4 && frame->data[p]; ++p) {
    const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
    const int y = chroma ? (top >> desc->log2_chroma_h) : top;
    const int x = chroma ? (left >> desc->log2_chroma_w) : left;
    const int step = (desc->flags & AV_PIX_FMT_FLAG_PLANAR) ? 1 : desc->comp[0].step;
    planes[p] = frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p] + x * step;
  }
}

void CPictureConverter::BlackRightBar(AVFrame* frame) {
  // The scaler writes its rows in whole blocks of pixels, past an inner
  // width that is not a multiple of them and into the right bar: the bar is
  // blacked again after it.
  uint8_t* planes[4] = {};
  PlanesAt(frame, 0, m_layout.padLeft + m_layout.outWidth, planes);
  ptrdiff_t linesizes[4];
  for (int i = 0; i < 4; ++i) linesizes[i] = frame->linesize[i];
  av_image_fill_black(planes, linesizes, static_cast<AVPixelFormat>(frame->format),
                      m_layout.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG, m_layout.padRight, frame->height);
}

bool CPictureConverter::TurnInto(const uint8_t* const planes[4], const int pitches[4], int width, int height,
                                 const AVFrame* frame, uint8_t* const dst[4]) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(m_layout.format));
  for (int i = 0; i < d->nb_components; ++i) {
    const AVComponentDescriptor& comp = d->comp[i];
    // Each plane once, by its first component.
    bool first = true;
    for (int j = 0; j < i; ++j) first = first && d->comp[j].plane != comp.plane;
    if (!first) continue;
    const bool chroma = (i == 1 || i == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
    const int w = chroma ? AV_CEIL_RSHIFT(width, d->log2_chroma_w) : width;
    const int h = chroma ? AV_CEIL_RSHIFT(height, d->log2_chroma_h) : height;
    if (!TurnPicture(w, h, comp.step, planes[comp.plane], pitches[comp.plane], dst[comp.plane],
                     frame->linesize[comp.plane], m_layout.turn))
      return false;
  }
  return true;
}

bool CPictureConverter::ReadPlanar(const uint8_t* data, AVFrame* frame, uint8_t* const dst[4], std::string* error) {
  const PictureLayout& l = m_layout;
  // Y, then the two quarter-size chroma planes (V first in YV12), each
  // read from the crop rectangle on.
  const int chromaStride = l.stride / 2;
  const uint8_t* first = data + static_cast<ptrdiff_t>(l.stride) * l.inHeight;
  const uint8_t* second = first + static_cast<ptrdiff_t>(chromaStride) * (l.inHeight / 2);
  // The scaler reads four planes' pointers and pitches whatever the format:
  // the fourth is given as none rather than left to what the stack holds.
  const uint8_t* src[4] = {data + static_cast<ptrdiff_t>(l.cropTop) * l.stride + l.cropLeft,
                           l.swapChroma ? second : first, l.swapChroma ? first : second, nullptr};
  for (int p = 1; p < 3; ++p) src[p] += static_cast<ptrdiff_t>(l.cropTop / 2) * chromaStride + l.cropLeft / 2;
  const int strides[4] = {l.stride, chromaStride, chromaStride, 0};
  const int srcH = l.inHeight - l.cropTop - l.cropBottom;
  if (l.turn) {
    if (!Scales()) {
      if (!TurnInto(src, strides, l.inWidth - l.cropLeft - l.cropRight, srcH, frame, dst)) return Fails(error, kNotTurned);
      return true;
    }
    if (!ScaleRows(src, strides, srcH, m_pTurnFrame->data, m_pTurnFrame->linesize)) return Fails(error, kNotPadded);
    if (!TurnInto(m_pTurnFrame->data, m_pTurnFrame->linesize, m_pTurnFrame->width, m_pTurnFrame->height, frame, dst))
      return Fails(error, kNotTurned);
    return true;
  }
  if (Scales()) {
    if (!ScaleRows(src, strides, srcH, dst, frame->linesize)) return Fails(error, kNotPadded);
  } else {
    for (int p = 0; p < 3; ++p)
      av_image_copy_plane(dst[p], frame->linesize[p], src[p], strides[p], p ? l.outWidth / 2 : l.outWidth,
                          p ? srcH / 2 : srcH);
  }
  return true;
}

bool CPictureConverter::ConvertToYuv(const uint8_t* src, int stride, int srcH, AVFrame* frame, uint8_t* const dst[4]) {
  const PictureLayout& l = m_layout;
  const int srcW = l.inWidth - l.cropLeft - l.cropRight;
  const bool full = frame->format == AV_PIX_FMT_YUVJ420P;
  // Straight into the picture at the output size, else into the source-size
  // frame that the scaler reads or that is turned.
  uint8_t* const* planes = m_pSourceYuv ? m_pSourceYuv->data : dst;
  const int* pitches = m_pSourceYuv ? m_pSourceYuv->linesize : frame->linesize;
  auto rows = [=](int first, int count) {
    ConvertRgbToYuv420(srcW, count, src + static_cast<ptrdiff_t>(first) * stride, stride, l.inBits,
                       planes[0] + static_cast<ptrdiff_t>(first) * pitches[0], pitches[0],
                       planes[1] + static_cast<ptrdiff_t>(first / 2) * pitches[1], pitches[1],
                       planes[2] + static_cast<ptrdiff_t>(first / 2) * pitches[2], pitches[2], full);
  };
  if (m_pHelper) {
    const int top = (srcH / 2) & ~1;
    m_pHelper->Post([=] { rows(top, srcH - top); });
    rows(0, top);
    m_pHelper->Drain();
  } else {
    rows(0, srcH);
  }
  if (l.turn && !Scales()) return TurnInto(m_pSourceYuv->data, m_pSourceYuv->linesize, srcW, srcH, frame, dst);
  if (!Scales()) return true;
  if (m_bPlaneScaling) {
    uint8_t* const* to = l.turn ? m_pTurnFrame->data : dst;
    const int* pitches = l.turn ? m_pTurnFrame->linesize : frame->linesize;
    ScaleRows(m_pSourceYuv->data, m_pSourceYuv->linesize, srcH, to, pitches);
    return !l.turn ||
           TurnInto(m_pTurnFrame->data, m_pTurnFrame->linesize, m_pTurnFrame->width, m_pTurnFrame->height, frame, dst);
  }
  if (l.turn) {
    if (sws_scale_frame(m_pSws, m_pTurnFrame, m_pSourceYuv) < 0) return false;
    return TurnInto(m_pTurnFrame->data, m_pTurnFrame->linesize, m_pTurnFrame->width, m_pTurnFrame->height, frame, dst);
  }
  // The scaler writes the inner picture of the output frame, through a view
  // of it that shares its buffers.
  AVFrame* view = m_pScaled;
  av_frame_unref(view);
  if (av_frame_ref(view, frame) < 0) return false;
  view->width = l.outWidth;
  view->height = l.outHeight;
  for (int p = 0; p < 3; ++p) view->data[p] = dst[p];
  const int r = sws_scale_frame(m_pSws, view, m_pSourceYuv);
  av_frame_unref(view);
  return r >= 0;
}

bool CPictureConverter::ReadRgb(const uint8_t* data, AVFrame* frame, uint8_t* const dst[4], std::string* error) {
  const PictureLayout& l = m_layout;
  const int bpp = l.inBits / 8;
  const uint8_t* src = data;
  int stride = l.stride;
  if (l.flip) {
    // Bottom-up frames are read with a negative pitch instead of copying.
    src += static_cast<ptrdiff_t>(l.inHeight - 1) * l.stride;
    stride = -l.stride;
  }
  src += static_cast<ptrdiff_t>(l.cropTop) * stride + static_cast<ptrdiff_t>(l.cropLeft) * bpp;
  const int srcH = l.inHeight - l.cropTop - l.cropBottom;
  if (m_bYuvPath) return ConvertToYuv(src, stride, srcH, frame, dst) || Fails(error, kNotPadded);
  const uint8_t* srcPlanes[4] = {src, nullptr, nullptr, nullptr};
  const int srcStrides[4] = {stride, 0, 0, 0};
  // A turned picture is scaled aside first.
  uint8_t* const* to = l.turn ? m_pTurnFrame->data : dst;
  const int* pitches = l.turn ? m_pTurnFrame->linesize : frame->linesize;
  if (sws_scale(m_pSws, srcPlanes, srcStrides, 0, srcH, to, pitches) <= 0) return Fails(error, kNotPadded);
  if (l.turn && !TurnInto(m_pTurnFrame->data, m_pTurnFrame->linesize, m_pTurnFrame->width, m_pTurnFrame->height,
                          frame, dst))
    return Fails(error, kNotTurned);
  return true;
}

HRESULT CPictureConverter::Hand(AVFrame* frame, AVFrame** picture, std::string* error) {
  AVFrame* ref = av_frame_alloc();
  if (!ref || av_frame_ref(ref, frame) < 0) {
    av_frame_free(&ref);
    return Refuse(E_OUTOFMEMORY, error, kNoFrame);
  }
  *picture = ref;
  return S_OK;
}

HRESULT CPictureConverter::Read(const uint8_t* data, AVFrame** picture, std::string* error) {
  *picture = nullptr;
  AVFrame* frame = WritableFrame();
  if (!frame) return Refuse(E_OUTOFMEMORY, error, kNoFrame);
  uint8_t* dst[4] = {};
  PlanesAt(frame, m_layout.padTop, m_layout.padLeft, dst);
  if (!(m_layout.planar ? ReadPlanar(data, frame, dst, error) : ReadRgb(data, frame, dst, error))) return E_FAIL;
  if (m_pSws && !m_layout.turn && m_layout.padRight > 0) BlackRightBar(frame);
  return Hand(frame, picture, error);
}

HRESULT CPictureConverter::Black(AVFrame** picture, std::string* error) {
  *picture = nullptr;
  AVFrame* frame = WritableFrame();
  if (!frame) return Refuse(E_OUTOFMEMORY, error, "Alloc buffer for a black picture failed");
  ptrdiff_t linesizes[4];
  for (int i = 0; i < 4; ++i) linesizes[i] = frame->linesize[i];
  av_image_fill_black(frame->data, linesizes, static_cast<AVPixelFormat>(frame->format),
                      m_layout.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG, frame->width, frame->height);
  return Hand(frame, picture, error);
}
