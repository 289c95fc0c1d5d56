#include "conversion/EncoderEngine.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <strings.h>

#include "conversion/JobFiles.h"
#include "foundation/CpuFeatures.h"
#include "foundation/PixelConversion.h"
#include "platform/codecs/FfmpegMedia.h"
#include "platform/dshow/DShow.h"
#include "streams/StreamTime.h"

namespace {

// The names the settings pages and the converter use for codecs, with the
// FFmpeg codec and the encoder that serves it. "xvid" and "divx" are MPEG-4
// part 2 with their FourCC (handled before the lookup).
struct CodecEntry {
  const char* name;
  int kind;  // 0 video, 1 audio
  AVCodecID id;
  const char* encoder;
};

const CodecEntry kCodecs[] = {
    {"mpeg1video", 0, AV_CODEC_ID_MPEG1VIDEO, "mpeg1video"},
    {"mpeg2video", 0, AV_CODEC_ID_MPEG2VIDEO, "mpeg2video"},
    {"mpeg4", 0, AV_CODEC_ID_MPEG4, "mpeg4"},
    {"msmpeg4v2", 0, AV_CODEC_ID_MSMPEG4V2, "msmpeg4v2"},
    {"msmpeg4", 0, AV_CODEC_ID_MSMPEG4V3, "msmpeg4"},
    {"h264", 0, AV_CODEC_ID_H264, "libx264"},
    {"h263", 0, AV_CODEC_ID_H263, "h263"},
    {"h263p", 0, AV_CODEC_ID_H263P, "h263p"},
    {"flv", 0, AV_CODEC_ID_FLV1, "flv"},
    {"wmv1", 0, AV_CODEC_ID_WMV1, "wmv1"},
    {"wmv2", 0, AV_CODEC_ID_WMV2, "wmv2"},
    {"mjpeg", 0, AV_CODEC_ID_MJPEG, "mjpeg"},
    {"mp2", 1, AV_CODEC_ID_MP2, "mp2"},
    {"mp3", 1, AV_CODEC_ID_MP3, "libmp3lame"},
    {"aac", 1, AV_CODEC_ID_AAC, "aac"},
    {"ac3", 1, AV_CODEC_ID_AC3, "ac3"},
    {"pcm_s16le", 1, AV_CODEC_ID_PCM_S16LE, "pcm_s16le"},
    {"adpcm_ms", 1, AV_CODEC_ID_ADPCM_MS, "adpcm_ms"},
    {"amr_nb", 1, AV_CODEC_ID_AMR_NB, "libopencore_amrnb"},
    {"amr_wb", 1, AV_CODEC_ID_AMR_WB, "libvo_amrwbenc"},
    {"wmav2", 1, AV_CODEC_ID_WMAV2, "wmav2"},
};

const CodecEntry* FindCodecByName(const std::string& name, int kind) {
  for (const CodecEntry& e : kCodecs)
    if (e.kind == kind && strcasecmp(e.name, name.c_str()) == 0) return &e;
  return nullptr;
}

// The encoder of a codec: ours by name first, else whatever FFmpeg has.
const AVCodec* FindEncoder(int id) {
  for (const CodecEntry& e : kCodecs)
    if (e.id == id)
      if (const AVCodec* c = avcodec_find_encoder_by_name(e.encoder)) return c;
  return avcodec_find_encoder(static_cast<AVCodecID>(id));
}

// Container names: "a.mpg" is the MPEG-1 system stream.
const AVOutputFormat* FindFormat(const std::string& name) {
  if (strcasecmp(name.c_str(), "a.mpg") == 0 || strcasecmp(name.c_str(), "mpg") == 0 ||
      strcasecmp(name.c_str(), "mpeg") == 0)
    return av_guess_format("mpeg", nullptr, nullptr);
  if (name.empty()) return nullptr;
  return av_guess_format(name.c_str(), nullptr, nullptr);
}

const char* const kProfileFormats[] = {"3gp", "3g2", "psp", "ipod", "mp4", "mov"};

int Even(int v) { return v / 2 * 2; }

// The largest picture side taken as input.
constexpr int kMaxInputSide = 16384;

// Whether a codec writes a picture of that display shape with its own
// pixel shape: the MPEG-4 family does for any; MPEG-2 only as one of its
// display aspects (4:3, 16:9, 2.21:1).
bool CodecKeepsPixelShape(int codec, int64_t displayX, int64_t displayY) {
  if (codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_MPEG4 || codec == AV_CODEC_ID_HEVC ||
      codec == AV_CODEC_ID_H263P)
    return true;
  if (codec != AV_CODEC_ID_MPEG2VIDEO || displayX <= 0 || displayY <= 0) return false;
  const double shape = static_cast<double>(displayX) / static_cast<double>(displayY);
  for (double aspect : {4.0 / 3.0, 16.0 / 9.0, 2.21})
    if (std::fabs(shape / aspect - 1.0) < 0.01) return true;
  return false;
}

}  // namespace

// A fixed MPEG output of index mode.
struct CEncoderEngine::MpegFormat {
  const char* format;
  int width = 0, height = 0, num = 0, den = 0;  // 0: the muxer's
  AVCodecID video;
  int videoRate;
  Limits limits;
  int sampleRate = 44100, audioRate = 224000;
  AVCodecID audio = AV_CODEC_ID_MP2;
  // The frame's display aspect its sequence header states: the nearest one
  // the codec has to the picture's shape, 4:3, or 4:3 or 16:9, whichever
  // is nearer.
  enum class Aspect { Nearest, FourThree, FourThreeOrWide } aspect = Aspect::FourThree;
};

namespace {

// The index of index mode.
enum MpegKind { kMpeg1, kMpeg2, kVcdPal, kVcdNtsc, kSvcdPal, kSvcdNtsc, kDvdPal, kDvdNtsc };

}  // namespace

// By the index of index mode.
const CEncoderEngine::MpegFormat CEncoderEngine::kMpegFormats[] = {
    {.format = "a.mpg", .video = AV_CODEC_ID_MPEG1VIDEO, .videoRate = 1700000,
     .limits = {.maxRate = 1856000, .buffer = 1835008}, .aspect = MpegFormat::Aspect::Nearest},
    {.format = "vob", .video = AV_CODEC_ID_MPEG2VIDEO, .videoRate = 4200000,
     .limits = {.maxRate = 6000000, .minRate = 2500000, .buffer = 1835008}, .aspect = MpegFormat::Aspect::Nearest},
    {.format = "vcd", .width = 352, .height = 288, .num = 25, .den = 1, .video = AV_CODEC_ID_MPEG1VIDEO,
     .videoRate = 1150000,
     .limits = {.maxRate = 1150000, .minRate = 1150000, .buffer = 327680, .packetSize = 2324, .muxRate = 1411200,
                .preload = 0.44}},
    {.format = "vcd", .width = 352, .height = 240, .num = 30000, .den = 1001, .video = AV_CODEC_ID_MPEG1VIDEO,
     .videoRate = 1150000,
     .limits = {.maxRate = 1150000, .minRate = 1150000, .buffer = 327680, .packetSize = 2324, .muxRate = 1411200,
                .preload = 0.44}},
    {.format = "svcd", .width = 480, .height = 576, .num = 25, .den = 1, .video = AV_CODEC_ID_MPEG2VIDEO,
     .videoRate = 2040000,
     .limits = {.gop = 15, .maxRate = 2516000, .buffer = 1835008, .scanOffset = true, .packetSize = 2324}},
    {.format = "svcd", .width = 480, .height = 480, .num = 30000, .den = 1001, .video = AV_CODEC_ID_MPEG2VIDEO,
     .videoRate = 2040000,
     .limits = {.gop = 18, .maxRate = 2516000, .buffer = 1835008, .scanOffset = true, .packetSize = 2324}},
    // DVD: the DVD-Video form of the program stream, packed as DVD players
    // read it (the plain form can leave a sound frame's time stamp on the
    // pack after its header).
    {.format = "dvd", .width = 720, .height = 576, .num = 25, .den = 1, .video = AV_CODEC_ID_MPEG2VIDEO,
     .videoRate = 6000000,
     .limits = {.gop = 15, .maxRate = 9000000, .buffer = 1835008, .packetSize = 2048, .muxRate = 10080000},
     .sampleRate = 48000, .audioRate = 448000, .audio = AV_CODEC_ID_AC3, .aspect = MpegFormat::Aspect::FourThreeOrWide},
    {.format = "dvd", .width = 720, .height = 480, .num = 30000, .den = 1001, .video = AV_CODEC_ID_MPEG2VIDEO,
     .videoRate = 6000000,
     .limits = {.gop = 18, .maxRate = 9000000, .buffer = 1835008, .packetSize = 2048, .muxRate = 10080000},
     .sampleRate = 48000, .audioRate = 448000, .audio = AV_CODEC_ID_AC3, .aspect = MpegFormat::Aspect::FourThreeOrWide},
};

CEncoderEngine::CEncoderEngine()
    : m_sound([this](AVPacket* packet) {
        return WriteOut(packet, m_sound.Encoded().timeBase, m_pAudioStream, false);
      }) {}

CEncoderEngine::~CEncoderEngine() { ReleaseOutput(); }

HRESULT CEncoderEngine::Fail(HRESULT hr, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  m_strLastError = buf;
  return hr;
}

void CEncoderEngine::SetOutputName(const std::string& path, const std::string& shownName) {
  m_strOutputName = path;
  m_strShownName = shownName.empty() ? path : shownName;
}

bool CEncoderEngine::OutputFailed() const {
  return (m_pFormatCtx && m_pFormatCtx->pb && m_pFormatCtx->pb->error < 0) || (m_pFileIo && m_pFileIo->error < 0);
}

HRESULT CEncoderEngine::WriteFailed(int err) {
  if (m_pFileIo && m_pFileIo->error < 0)
    err = m_pFileIo->error;
  else if (OutputFailed())
    err = m_pFormatCtx->pb->error;
  char cause[128] = "unknown cause";
  av_strerror(err, cause, sizeof(cause));
  return Fail(err == AVERROR(ENOSPC) ? HRESULT_FROM_WIN32(ERROR_DISK_FULL) : HRESULT_FROM_WIN32(ERROR_WRITE_FAULT),
              "Could not write '%s': %s\n", m_strShownName.c_str(), cause);
}

bool CEncoderEngine::ReadVideoInput(const AM_MEDIA_TYPE* video) {
  if (!video || !video->pbFormat) return false;
  const BITMAPINFOHEADER* bih = nullptr;
  if (video->formattype == FORMAT_VideoInfo && video->cbFormat >= sizeof(VIDEOINFOHEADER))
    bih = &reinterpret_cast<const VIDEOINFOHEADER*>(video->pbFormat)->bmiHeader;
  else if (video->formattype == FORMAT_VideoInfo2 && video->cbFormat >= sizeof(VIDEOINFOHEADER2))
    bih = &reinterpret_cast<const VIDEOINFOHEADER2*>(video->pbFormat)->bmiHeader;
  // Pictures beyond these sizes come only from a damaged header.
  if (!bih || bih->biWidth <= 0 || bih->biWidth > kMaxInputSide || bih->biHeight == 0 ||
      bih->biHeight < -kMaxInputSide || bih->biHeight > kMaxInputSide)
    return false;
  const GUID& s = video->subtype;
  const bool planar = s == MEDIASUBTYPE_YV12 || s == MEDIASUBTYPE_I420 || s == MEDIASUBTYPE_IYUV;
  if (planar ? (bih->biWidth % 2 || bih->biHeight % 2) : (bih->biBitCount != 24 && bih->biBitCount != 32))
    return false;
  m_nInWidth = bih->biWidth;
  m_nInHeight = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
  // The picture aspect the type states gives the pixels their shape.
  LONG ax = 0, ay = 0;
  m_nInPixelX = m_nInPixelY = 1;
  if (VideoDisplayAspect(*video, &ax, &ay)) {
    const int64_t x = int64_t{ax} * m_nInHeight, y = int64_t{ay} * m_nInWidth, g = std::gcd(x, y);
    m_nInPixelX = x / g;
    m_nInPixelY = y / g;
  }
  m_bPlanarInput = planar;
  m_bSwapChroma = s == MEDIASUBTYPE_YV12;
  // Planar pictures run top down whatever the sign of their height says.
  m_bFlip = !planar && bih->biHeight > 0;
  m_nInBits = planar ? 12 : bih->biBitCount;
  m_nStride = planar ? bih->biWidth : static_cast<int>(DibRowBytes(bih->biWidth, bih->biBitCount));
  m_mtVideoIn = *video;
  return true;
}

HRESULT CEncoderEngine::SetInputFormats(const AM_MEDIA_TYPE* video, const AM_MEDIA_TYPE* audio, bool audioConnected) {
  m_nInWidth = m_nInHeight = m_nStride = 0;
  m_bHasVideo = ReadVideoInput(video);
  if (!m_bHasVideo) m_mtVideoIn = CMediaType();
  m_soundIn.silent = !audioConnected;
  if (audioConnected && audio && audio->formattype == FORMAT_WaveFormatEx && audio->pbFormat &&
      audio->cbFormat >= sizeof(WAVEFORMATEX) - 2) {
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(audio->pbFormat);
    if (wf->nSamplesPerSec > 0 && wf->nChannels > 0) {
      m_soundIn.inRate = static_cast<int>(wf->nSamplesPerSec);
      m_soundIn.inChannels = wf->nChannels;
      m_soundIn.inMask = WaveChannelMask(*audio);
    } else {
      m_soundIn.silent = true;
    }
  }
  return S_OK;
}

HRESULT CEncoderEngine::SetVideoCodec(const std::string& nameIn, int kbps, int width, int height, int num, int den) {
  std::string name = nameIn;
  uint32_t tag = 0;
  if (strcasecmp(name.c_str(), "divx") == 0) {
    tag = MKTAG('d', 'i', 'v', 'x');
    name = "mpeg4";
  } else if (strcasecmp(name.c_str(), "xvid") == 0) {
    tag = MKTAG('x', 'v', 'i', 'd');
    name = "mpeg4";
  }
  const CodecEntry* e = FindCodecByName(name, 0);
  if (!e || !FindEncoder(e->id)) return Fail(E_INVALIDARG, "Unknown video codec '%s'\n", nameIn.c_str());
  m_nVideoCodecId = e->id;
  m_dwCodecTag = tag;
  m_nVideoBitrate = kbps * 1000;
  m_nOutWidth = width;
  m_nOutHeight = height;
  m_nRateNum = num;
  m_nRateDen = den;
  return S_OK;
}

HRESULT CEncoderEngine::SetAudioCodec(const std::string& name, int kbps, int hz, int channels) {
  const CodecEntry* e = FindCodecByName(name, 1);
  if (!e || !FindEncoder(e->id)) return Fail(E_INVALIDARG, "Unknown audio codec '%s'\n", name.c_str());
  m_nAudioCodecId = e->id;
  m_nAudioBitrate = kbps * 1000;
  m_nSampleRate = hz;
  m_nChannels = channels;
  return S_OK;
}

HRESULT CEncoderEngine::ChangeVideoInput(const AM_MEDIA_TYPE* video) {
  const int oldWidth = m_nInWidth, oldHeight = m_nInHeight;
  const int64_t oldPixelX = m_nInPixelX, oldPixelY = m_nInPixelY;
  if (!ReadVideoInput(video)) return Fail(VFW_E_INVALIDMEDIATYPE, "The picture size changed to one that cannot be used\n");
  if (!m_pVideoCtx) return S_OK;
  const bool resized = m_nInWidth != oldWidth || m_nInHeight != oldHeight;
  if (resized || m_nInPixelX * oldPixelY != m_nInPixelY * oldPixelX) {
    // The output keeps its size and pixel shape: the new pictures are
    // scaled into it, fitted anew when bars were asked for (also a picture
    // whose stream shows it at another shape than its container said). The
    // old frame rectangle no longer applies to another size.
    if (resized) m_nCropTop = m_nCropBottom = m_nCropLeft = m_nCropRight = 0;
    m_nOutWidth += m_nPadLeft + m_nPadRight;
    m_nOutHeight += m_nPadTop + m_nPadBottom;
    ApplyFit();
  }
  // A new converter, with frames made (and blacked) anew where the bars may
  // have moved; the encoder keeps its own references to the frames it still
  // holds.
  return SetUpPictureConversion();
}

HRESULT CEncoderEngine::ChangeSoundInput(const AM_MEDIA_TYPE& audio) {
  const WAVEFORMATEX* wf = AudioWaveFormat(audio);
  if (!wf || !IsPcm16Type(audio) || m_soundIn.silent) return S_OK;
  m_soundIn.inRate = static_cast<int>(wf->nSamplesPerSec);
  m_soundIn.inChannels = wf->nChannels;
  m_soundIn.inMask = WaveChannelMask(audio);
  std::string error;
  if (HRESULT hr = m_sound.FollowInput(m_soundIn.inRate, m_soundIn.inChannels, m_soundIn.inMask, &error); FAILED(hr))
    return Fail(hr, "%s", error.c_str());
  return S_OK;
}

void CEncoderEngine::SetPictureTurn(int degrees) {
  m_nTurn = degrees == 90 || degrees == 180 || degrees == 270 ? degrees : 0;
}

void CEncoderEngine::SetCrop(int left, int right, int top, int bottom, int fitMode) {
  // What is cut from each side of the picture as shown, then from the side
  // of the stored picture that side comes from.
  const int shownW = Sideways() ? m_nInHeight : m_nInWidth, shownH = Sideways() ? m_nInWidth : m_nInHeight;
  const int l = Even(left), r = Even(shownW - right), t = Even(top), b = Even(shownH - bottom);
  switch (m_nTurn) {
    case 90:  // the shown left side is the stored bottom, its top the stored left
      m_nCropLeft = t, m_nCropRight = b, m_nCropTop = r, m_nCropBottom = l;
      break;
    case 180:
      m_nCropLeft = r, m_nCropRight = l, m_nCropTop = b, m_nCropBottom = t;
      break;
    case 270:
      m_nCropLeft = b, m_nCropRight = t, m_nCropTop = l, m_nCropBottom = r;
      break;
    default:
      m_nCropLeft = l, m_nCropRight = r, m_nCropTop = t, m_nCropBottom = b;
      break;
  }
  m_nFitMode = fitMode;
}

void CEncoderEngine::SetOutputText(const std::string& text) { m_strOutputText = text; }

HRESULT CEncoderEngine::SetMpegParams(int kind, int width, int height, int num, int den) {
  if ((kind != kMpeg1 && kind != kMpeg2) || width <= 0 || height <= 0 || num <= 0 || den <= 0 ||
      static_cast<int64_t>(num) < 8LL * den || static_cast<int64_t>(num) > 100LL * den)
    return Fail(E_INVALIDARG, "Invalid MPEG parameters\n");
  m_pMpeg = &kMpegFormats[kind];
  m_nOutWidth = width;
  m_nOutHeight = height;
  m_nRateNum = num;
  m_nRateDen = den;
  return Open(ModeIndex);
}

HRESULT CEncoderEngine::SetMpegFormat(int index, int width, int height) {
  static_assert(std::size(kMpegFormats) == kDvdNtsc + 1);
  // The discs follow the two MPEG types.
  if (index < 0 || index > kDvdNtsc - kVcdPal) return Fail(E_INVALIDARG, "Invalid MPEG format %d\n", index);
  m_pMpeg = &kMpegFormats[kVcdPal + index];
  const MpegFormat& k = *m_pMpeg;
  const bool own = width > 0 && height > 0;
  m_nOutWidth = own ? width : k.width;
  m_nOutHeight = own ? height : k.height;
  m_nRateNum = k.num;
  m_nRateDen = k.den;
  return Open(ModeIndex);
}

HRESULT CEncoderEngine::OpenByProfile(int profile) {
  m_bLibraryReady = true;
  if (profile >= 0 && profile <= 5) {
    m_pOutputFormat = FindFormat(kProfileFormats[profile]);
    m_bPsp = profile == 2;
    m_bIpod = profile == 3;
  } else {
    // No format of its own: a profile out of range cannot open anything.
    m_pOutputFormat = nullptr;
  }
  if (!m_pOutputFormat) return Fail(E_INVALIDARG, "Could not find output format for profile %d\n", profile);
  return Open(ModeProfile);
}

const char* CEncoderEngine::ProfileFormatName(int profile) {
  return profile >= 0 && profile <= 5 ? kProfileFormats[profile] : nullptr;
}

HRESULT CEncoderEngine::CheckVideoFits(const std::string& container, const std::string& codecName,
                                       std::string* text) {
  const AVOutputFormat* format = FindFormat(container);
  std::string name = codecName;
  if (strcasecmp(name.c_str(), "divx") == 0 || strcasecmp(name.c_str(), "xvid") == 0) name = "mpeg4";
  const CodecEntry* e = FindCodecByName(name, 0);
  if (!format || !e) return S_OK;
  // The muxer's own set-up is the judge: the MP4 family takes only the
  // codecs it has a sample entry for (no H.263+ but in QuickTime), which a
  // query of its tag lists does not always tell right.
  AVFormatContext* ctx = nullptr;
  if (avformat_alloc_output_context2(&ctx, format, nullptr, nullptr) < 0 || !ctx) return E_OUTOFMEMORY;
  int r = AVERROR(ENOMEM);
  if (AVStream* st = avformat_new_stream(ctx, nullptr)) {
    st->time_base = AVRational{1, 25};
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = e->id;
    st->codecpar->width = 352;
    st->codecpar->height = 288;
    if ((r = avio_open_dyn_buf(&ctx->pb)) >= 0) {
      r = avformat_init_output(ctx, nullptr);
      uint8_t* bytes = nullptr;
      avio_close_dyn_buf(ctx->pb, &bytes);
      av_free(bytes);
      ctx->pb = nullptr;
    }
  }
  avformat_free_context(ctx);
  if (r == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
  if (r >= 0) return S_OK;
  if (text) *text = codecName + " video cannot be written into a " + container + " file\n";
  return E_INVALIDARG;
}

HRESULT CEncoderEngine::OpenByName(const std::string& name) {
  m_bLibraryReady = true;
  m_pOutputFormat = FindFormat(name);
  m_bPsp = m_bIpod = false;
  if (!m_pOutputFormat) return Fail(E_INVALIDARG, "Could not find output format '%s'\n", name.c_str());
  return Open(ModeName);
}

CEncoderEngine::ShownPicture CEncoderEngine::Shown() const {
  ShownPicture s;
  const int cw = m_nInWidth - std::max(0, m_nCropLeft) - std::max(0, m_nCropRight);
  const int ch = m_nInHeight - std::max(0, m_nCropTop) - std::max(0, m_nCropBottom);
  s.width = Sideways() ? ch : cw;
  s.height = Sideways() ? cw : ch;
  s.pixelX = Sideways() ? m_nInPixelY : m_nInPixelX;
  s.pixelY = Sideways() ? m_nInPixelX : m_nInPixelY;
  return s;
}

void CEncoderEngine::DecidePixelShape(int mode) {
  m_nOutPixelX = m_nOutPixelY = 1;
  if (!m_bHasVideo || m_nOutWidth <= 0 || m_nOutHeight <= 0) return;
  const ShownPicture shown = Shown();
  const int cw = shown.width, ch = shown.height;
  if (cw <= 0 || ch <= 0) return;
  if (mode == ModeIndex) return DecideMpegShape(cw * shown.pixelX, ch * shown.pixelY);
  if (shown.pixelX == shown.pixelY) return;
  // A picture that fills the output (kept at its own size, or no bars
  // wanted) is shown at its own shape through the output's pixel shape,
  // where the codec writes one; else the output is made of square pixels
  // and fitted with bars.
  if (m_nFitMode == 1 && (cw != m_nOutWidth || ch != m_nOutHeight)) return;
  const int codec = m_nVideoCodecId ? m_nVideoCodecId : (m_pOutputFormat ? m_pOutputFormat->video_codec : 0);
  if (!CodecKeepsPixelShape(codec, cw * shown.pixelX, ch * shown.pixelY)) return;
  int64_t x = cw * shown.pixelX * m_nOutHeight, y = ch * shown.pixelY * m_nOutWidth;
  const int64_t g = std::gcd(x, y);
  x /= g;
  y /= g;
  if (x > INT32_MAX || y > INT32_MAX) return;
  m_nOutPixelX = static_cast<int>(x);
  m_nOutPixelY = static_cast<int>(y);
}

void CEncoderEngine::DecideMpegShape(int64_t shownX, int64_t shownY) {
  // The shape the frame is shown at, as its sequence header states it;
  // the picture keeps its own shape inside, with bars where the nearest
  // shape the format states is not its own.
  const double shape = static_cast<double>(shownX) / static_cast<double>(shownY);
  const double frame = static_cast<double>(m_nOutWidth) / static_cast<double>(m_nOutHeight);
  m_nFitMode = 1;
  int64_t x = 1, y = 1;  // the frame's display aspect
  if (m_pMpeg->aspect != MpegFormat::Aspect::Nearest) {
    // A disc is shown 4:3; a DVD 16:9 too, for a picture nearer that shape.
    const bool wide =
        m_pMpeg->aspect == MpegFormat::Aspect::FourThreeOrWide && shape * shape >= (4.0 / 3.0) * (16.0 / 9.0);
    x = wide ? 16 : 4;
    y = wide ? 9 : 3;
  } else if (m_nVideoCodecId == AV_CODEC_ID_MPEG2VIDEO) {
    // MPEG-2 states square pixels or one of three display aspects.
    const int64_t aspects[][2] = {{m_nOutWidth, m_nOutHeight}, {4, 3}, {16, 9}, {221, 100}};
    double best = HUGE_VAL;
    for (const auto& a : aspects) {
      const double off = std::fabs(std::log(shape * static_cast<double>(a[1]) / static_cast<double>(a[0])));
      if (off < best) best = off, x = a[0], y = a[1];
    }
  } else {
    // MPEG-1 states a pixel shape, height to width, one of fourteen.
    static const int kPelShapes[] = {10000, 6735, 7031, 7615, 8055, 8437, 8935, 9157,
                                     9815,  10255, 10695, 10950, 11575, 12015};
    const double wanted = shape / frame;  // the pixel's width to its height
    double best = HUGE_VAL;
    for (int pel : kPelShapes) {
      const double off = std::fabs(std::log(wanted * pel / 10000.0));
      if (off < best) best = off, x = 10000LL * m_nOutWidth, y = int64_t{pel} * m_nOutHeight;
    }
  }
  AVRational pixel{1, 1};
  av_reduce(&pixel.num, &pixel.den, x * m_nOutHeight, y * m_nOutWidth, 65535);
  if (pixel.num <= 0 || pixel.den <= 0) return;
  m_nOutPixelX = pixel.num;
  m_nOutPixelY = pixel.den;
}

void CEncoderEngine::ApplyFit() {
  m_nPadTop = m_nPadBottom = m_nPadLeft = m_nPadRight = 0;
  // Crops that would leave nothing (a probed size that differs from the
  // decoder's) are dropped rather than producing empty or negative pictures.
  auto clampCrop = [](int& a, int& b, int dim) {
    a = std::max(0, a);
    b = std::max(0, b);
    if (a + b > dim - 2) a = b = 0;
  };
  clampCrop(m_nCropLeft, m_nCropRight, m_nInWidth);
  clampCrop(m_nCropTop, m_nCropBottom, m_nInHeight);
  if (m_nFitMode != 1 || !m_bHasVideo) return;
  const ShownPicture shown = Shown();
  const int cw = shown.width, ch = shown.height;
  if (cw <= 0 || ch <= 0 || m_nOutWidth <= 0 || m_nOutHeight <= 0) return;
  // The shapes compared are those shown: the cropped (and turned) picture's
  // at its pixel shape against the output's at its own. The picture's
  // width in output pixels is cw * px * oy / (py * ox).
  const __int128 ow = m_nOutWidth, oh = m_nOutHeight;
  const __int128 wide = __int128{cw} * shown.pixelX * m_nOutPixelY, narrow = __int128{shown.pixelY} * m_nOutPixelX;
  if (wide * oh > ow * ch * narrow) {
    const int bar = static_cast<int>((oh - ow * ch * narrow / wide) / 4 * 2);
    if (bar > 0 && 2 * bar < m_nOutHeight) {
      m_nPadTop = m_nPadBottom = bar;
      m_nOutHeight -= 2 * bar;
    }
  } else if (wide * oh < ow * ch * narrow) {
    const int freeWidth = static_cast<int>((ow - oh * wide / (__int128{ch} * narrow)) / 4 * 4);
    if (freeWidth > 0 && freeWidth < m_nOutWidth) {
      m_nPadLeft = m_nPadRight = freeWidth / 2;
      m_nOutWidth -= freeWidth;
    }
  }
}

HRESULT CEncoderEngine::Open(int mode) {
  ReleaseOutput();
  m_strOpenedFile.clear();
  m_bCreatedFile = false;
  m_nVideoBytes = m_nAudioBytes = m_nHeaderBytes = 0;
  m_nVideoFrames = 0;
  m_bLibraryReady = true;

  m_limits = Limits();
  if (mode == ModeIndex) {
    const MpegFormat& k = *m_pMpeg;
    m_pOutputFormat = FindFormat(k.format);
    m_nVideoCodecId = k.video;
    m_dwCodecTag = 0;
    m_nVideoBitrate = k.videoRate;
    m_limits = k.limits;
    m_nSampleRate = k.sampleRate;
    m_nAudioBitrate = k.audioRate;
    m_nAudioCodecId = k.audio;
    m_bPsp = m_bIpod = false;
    if (!m_pOutputFormat) return Fail(E_INVALIDARG, "Could not find output format '%s'\n", k.format);
  }
  if (m_bHasVideo && (m_nOutWidth < 2 || m_nOutHeight < 2 || m_nRateNum <= 0 || m_nRateDen <= 0))
    return Fail(E_INVALIDARG, "%s: Invalid encoding parameters\n", m_strOutputName.c_str());

  m_pFormatCtx = avformat_alloc_context();
  if (!m_pFormatCtx) return Fail(E_OUTOFMEMORY, "Could not alloc output context\n");
  m_pFormatCtx->oformat = m_pOutputFormat;
  m_pFormatCtx->url = av_strdup(m_strOutputName.c_str());
  m_pFormatCtx->flags |= AVFMT_FLAG_BITEXACT;
  if (!m_strOutputText.empty()) av_dict_set(&m_pFormatCtx->metadata, "title", m_strOutputText.c_str(), 0);

  DecidePixelShape(mode);
  ApplyFit();

  // Without sound, silence goes in at the output's rate.
  if (m_soundIn.silent) {
    m_soundIn.inRate = m_nSampleRate;
    m_soundIn.inChannels = 2;
  }

  HRESULT hr = S_OK;
  if (m_bHasVideo && FAILED(hr = AddVideoStream())) return hr;
  if (FAILED(hr = AddAudioStream())) return hr;

  if (!(m_pOutputFormat->flags & AVFMT_NOFILE)) {
    std::error_code ec;
    const bool existed = std::filesystem::exists(m_strOutputName, ec);
    // The opening below would wait for good on a pipe.
    if (!OpenableAsRegularFile(m_strOutputName))
      return Fail(E_INVALIDARG, "The target is not a regular file: %s\n", m_strShownName.c_str());
    m_outputWatch.Start();
    const AVIOInterruptCB interrupt = m_outputWatch.Callback();
    AVIOContext* file = nullptr;
    if (avio_open2(&file, m_strOutputName.c_str(), AVIO_FLAG_WRITE, &interrupt, nullptr) < 0)
      return Fail(E_INVALIDARG, "Could not open '%s'\n", m_strShownName.c_str());
    m_bFileOpen = true;
    SetUpPesTimes(file);
    if (!m_pFormatCtx->pb) return Fail(E_OUTOFMEMORY, "Could not open '%s'\n", m_strShownName.c_str());
    m_strOpenedFile = m_strOutputName;
    m_bCreatedFile = !existed;
  }

  if (m_limits.packetSize > 0) m_pFormatCtx->packet_size = static_cast<unsigned>(m_limits.packetSize);
  m_pFormatCtx->max_delay = static_cast<int>(m_fMaxDelay * 1000000);
  if (void* muxer = m_pFormatCtx->priv_data) {
    if (m_limits.muxRate > 0) av_opt_set_int(muxer, "muxrate", m_limits.muxRate, 0);
    if (m_limits.preload > 0) av_opt_set_int(muxer, "preload", static_cast<int64_t>(m_limits.preload * 1000000), 0);
  }
  return PrepareStreams();
}

HRESULT CEncoderEngine::AddVideoStream() {
  const int id = m_nVideoCodecId ? m_nVideoCodecId : m_pOutputFormat->video_codec;
  m_pVideoStream = avformat_new_stream(m_pFormatCtx, nullptr);
  if (!m_pVideoStream) return Fail(E_OUTOFMEMORY, "Could not alloc video stream\n");
  const AVCodec* codec = FindEncoder(id);
  if (!codec) return Fail(E_UNEXPECTED, "Unsupported codec for output stream #%d.%d\n", 0, m_pVideoStream->index);
  m_pVideoCtx = avcodec_alloc_context3(codec);
  if (!m_pVideoCtx) return Fail(E_OUTOFMEMORY, "Could not alloc video stream\n");
  AVCodecContext* c = m_pVideoCtx;
  if (m_dwCodecTag) c->codec_tag = m_dwCodecTag;
  c->bit_rate = m_nVideoBitrate;
  // The rate control pulls back by (tolerance - bits over) / tolerance:
  // with a tolerance of several seconds' worth of bits it hardly pulls at
  // all, and the output ends far above its rate. At most one second's worth.
  c->bit_rate_tolerance = static_cast<int>(std::min<int64_t>(m_nRateTolerance, m_nVideoBitrate));
  c->time_base = AVRational{m_nRateDen, m_nRateNum};
  c->framerate = AVRational{m_nRateNum, m_nRateDen};
  c->width = m_nOutWidth + m_nPadLeft + m_nPadRight;
  c->height = m_nOutHeight + m_nPadTop + m_nPadBottom;
  c->sample_aspect_ratio = AVRational{m_nOutPixelX, m_nOutPixelY};
  m_pVideoStream->sample_aspect_ratio = c->sample_aspect_ratio;
  c->gop_size = m_limits.gop;
  c->rc_max_rate = m_limits.maxRate;
  c->rc_min_rate = m_limits.minRate;
  c->rc_buffer_size = m_limits.buffer;
  c->rc_initial_buffer_occupancy = m_limits.buffer * 3 / 4;
  const bool mpeg = codec->id == AV_CODEC_ID_MPEG1VIDEO || codec->id == AV_CODEC_ID_MPEG2VIDEO;
  // Bit-exact mode keeps the MPEG-1/2 encoder off faster routines of its
  // own that cost it nothing measurable in quality (well under 0.1 dB),
  // yet a tenth of its processor time.
  if (!mpeg) c->flags |= AV_CODEC_FLAG_BITEXACT;
  c->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
  if (m_limits.scanOffset) av_opt_set_int(c->priv_data, "scan_offset", 1, 0);
  if (m_pOutputFormat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // A PSP plays H.264 from a single reference frame; an iPod at 640 pixels
  // needs level 3.0.
  if (m_bPsp && codec->id == AV_CODEC_ID_H264) c->refs = 1;
  if (m_bIpod && c->width == 640) c->level = 30;
  // MPEG-1 and MPEG-2 pictures are encoded in slices side by side, so that
  // the encoder keeps up with the decoder: on our threads (RunSlicesOnHelpers)
  // instead of the library's own, which are then not started.
  if (mpeg) {
    const int64_t slices = static_cast<int64_t>(c->width) * c->height / kSliceArea;
    c->slices = static_cast<int>(std::clamp<int64_t>(slices, 1, UsableCpuCount()));
    c->thread_count = 1;
  }
  m_pVideoStream->time_base = c->time_base;
  return S_OK;
}

HRESULT CEncoderEngine::AddAudioStream() {
  const int id = m_nAudioCodecId ? m_nAudioCodecId : m_pOutputFormat->audio_codec;
  if (id == AV_CODEC_ID_NONE) return S_OK;  // a container without audio
  m_pAudioStream = avformat_new_stream(m_pFormatCtx, nullptr);
  if (!m_pAudioStream) return Fail(E_OUTOFMEMORY, "Could not alloc audio stream\n");
  const AVCodec* codec = FindEncoder(id);
  if (!codec) return Fail(E_UNEXPECTED, "Unsupported codec for output stream #%d.%d\n", 0, m_pAudioStream->index);
  AVCodecContext* c = m_sound.NewEncoder(codec);
  if (!c) return Fail(E_OUTOFMEMORY, "Could not alloc audio stream\n");
  c->bit_rate = m_nAudioBitrate;
  // The encoder's nearest supported rate (AAC has no 22000 Hz). The AMR
  // encoders list no rates or layouts, yet take only one of each: narrow
  // band 8000 Hz mono, wide band 16000 Hz mono.
  int rate = m_nSampleRate > 0 ? m_nSampleRate : 44100;
  int channels = m_nChannels > 0 ? m_nChannels : 2;
  if (codec->id == AV_CODEC_ID_AMR_NB || codec->id == AV_CODEC_ID_AMR_WB) {
    rate = codec->id == AV_CODEC_ID_AMR_NB ? 8000 : 16000;
    channels = 1;
  } else if (codec->supported_samplerates) {
    int best = codec->supported_samplerates[0];
    for (const int* r = codec->supported_samplerates; *r; ++r)
      if (std::abs(*r - rate) < std::abs(best - rate)) best = *r;
    rate = best;
  }
  c->sample_rate = rate;
  c->time_base = AVRational{1, rate};
  if (channels > 2 && codec->id != AV_CODEC_ID_AC3 && codec->id != AV_CODEC_ID_DTS) channels = 2;
  // The encoder's layout of that many channels, else its first.
  const AVChannelLayout* layout = codec->ch_layouts;
  for (const AVChannelLayout* l = layout; l && l->nb_channels; ++l)
    if (l->nb_channels == channels) {
      layout = l;
      break;
    }
  if (layout)
    av_channel_layout_copy(&c->ch_layout, layout);
  else
    av_channel_layout_default(&c->ch_layout, channels);
  c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  c->flags |= AV_CODEC_FLAG_BITEXACT;
  if (m_pOutputFormat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  m_pAudioStream->time_base = c->time_base;
  return S_OK;
}

HRESULT CEncoderEngine::SetUpPictureConversion() {
  const AVCodecContext* c = m_pVideoCtx;
  PictureLayout layout;
  layout.inWidth = m_nInWidth;
  layout.inHeight = m_nInHeight;
  layout.stride = m_nStride;
  layout.inBits = m_nInBits;
  layout.planar = m_bPlanarInput;
  layout.swapChroma = m_bSwapChroma;
  layout.flip = m_bFlip;
  layout.cropTop = m_nCropTop;
  layout.cropBottom = m_nCropBottom;
  layout.cropLeft = m_nCropLeft;
  layout.cropRight = m_nCropRight;
  layout.turn = m_nTurn;
  layout.outWidth = m_nOutWidth;
  layout.outHeight = m_nOutHeight;
  layout.padTop = m_nPadTop;
  layout.padBottom = m_nPadBottom;
  layout.padLeft = m_nPadLeft;
  layout.padRight = m_nPadRight;
  layout.frameWidth = c->width;
  layout.frameHeight = c->height;
  layout.format = c->pix_fmt;
  layout.fullRange = c->color_range == AVCOL_RANGE_JPEG;
  layout.encoderName = c->codec ? c->codec->name : "";
  auto converter = std::make_unique<CPictureConverter>();
  std::string error;
  if (HRESULT hr = converter->SetUp(layout, &error); FAILED(hr)) {
    DropPictureConversion();
    return Fail(hr, "%s", error.c_str());
  }
  // The one it replaces goes once the lock is let go.
  std::lock_guard<std::mutex> lock(m_converterLock);
  m_pConverter.swap(converter);
  m_mtConverting = m_mtVideoIn;
  return S_OK;
}

void CEncoderEngine::DropPictureConversion() {
  std::unique_ptr<CPictureConverter> old;
  std::lock_guard<std::mutex> lock(m_converterLock);
  old = std::move(m_pConverter);
  m_mtConverting = CMediaType();
}

namespace {

using SliceHelpers = std::vector<std::unique_ptr<CJobThread>>;

// The slices' jobs, each taken by the next thread free: the calling thread
// (0) or a helper (1 on).
template <class Job>
void RunJobs(AVCodecContext* c, int count, Job job) {
  std::atomic<int> next{0};
  auto take = [&](int thread) {
    for (int i; (i = next.fetch_add(1)) < count;) job(i, thread);
  };
  const SliceHelpers& helpers = *static_cast<const SliceHelpers*>(c->opaque);
  const size_t used = std::min(helpers.size(), static_cast<size_t>(std::max(count - 1, 0)));
  for (size_t h = 0; h < used; ++h) helpers[h]->Post([&take, h] { take(static_cast<int>(h) + 1); });
  take(0);
  for (size_t h = 0; h < used; ++h) helpers[h]->Drain();
}

int RunSlices(AVCodecContext* c, int (*func)(AVCodecContext*, void*), void* arg, int* ret, int count, int size) {
  RunJobs(c, count, [&](int i, int) {
    const int r = func(c, static_cast<char*>(arg) + static_cast<ptrdiff_t>(i) * size);
    if (ret) ret[i] = r;
  });
  return 0;
}

int RunSlices2(AVCodecContext* c, int (*func)(AVCodecContext*, void*, int, int), void* arg, int* ret, int count) {
  RunJobs(c, count, [&](int i, int thread) {
    const int r = func(c, arg, i, thread);
    if (ret) ret[i] = r;
  });
  return 0;
}

}  // namespace

void CEncoderEngine::RunSlicesOnHelpers(AVCodecContext* c) {
  if (c->slices < 2) return;
  // The encoder keeps one context for each slice, which decides its
  // output; their jobs run on fewer threads (the worker and helpers of
  // ours) than the library would start, one for each, and each thread
  // takes the next job left. A hand-over to a sleeping thread costs about
  // what the job it saves: with a thread for each of a PAL picture's
  // slices the encoder took a fifth more of the processor for the same
  // bytes; three threads for its four slices take a twentieth more than
  // two, and a fifth less time.
  const int threads = std::max(2, (c->slices * 3 + 3) / 4);
  m_sliceHelpers.clear();
  for (int i = 1; i < threads; ++i) m_sliceHelpers.push_back(std::make_unique<CJobThread>("encoder slices"));
  c->opaque = &m_sliceHelpers;
  c->execute = RunSlices;
  c->execute2 = RunSlices2;
}

HRESULT CEncoderEngine::PrepareStreams() {
  m_pPacket = av_packet_alloc();
  if (!m_pPacket) return Fail(E_OUTOFMEMORY, "Alloc video bit buffer failed\n");

  if (m_pVideoCtx) {
    HRESULT hr = SetUpPictureConversion();
    if (FAILED(hr) || FAILED(hr = OpenEncoder(m_pVideoCtx, m_pVideoStream))) return hr;
    RunSlicesOnHelpers(m_pVideoCtx);
  }

  if (AVCodecContext* c = m_sound.Encoder()) {
    if (HRESULT hr = OpenEncoder(c, m_pAudioStream); FAILED(hr)) return hr;
    CSoundEncoder::Setup setup = m_soundIn;
    setup.withPicture = m_pVideoCtx != nullptr;
    // AVI and FLV cannot say that the sound's priming comes first.
    const std::string name = m_pOutputFormat->name;
    setup.cutPriming = m_pVideoCtx && (name == "avi" || name == "flv");
    // Beside large pictures, the sound is encoded on a thread of its own:
    // the worker's time goes to the pictures, which take the longer.
    setup.ownThread = m_pVideoCtx && m_pVideoCtx->width * m_pVideoCtx->height > kSmallPicture &&
                      UsableCpuCount() > 1;
    std::string error;
    if (HRESULT hr = m_sound.Open(setup, &error); FAILED(hr)) return Fail(hr, "%s", error.c_str());
  }
  return S_OK;
}

HRESULT CEncoderEngine::OpenEncoder(AVCodecContext* c, AVStream* stream) {
  // The codec's own threads, if it starts any, take the name.
  const platform::ScopedThreadName threadName("encoder");
  if (avcodec_open2(c, c->codec, nullptr) < 0)
    return Fail(E_UNEXPECTED,
                "Error while opening codec for stream #%d.%d - maybe incorrect parameters such as bit_rate, rate, "
                "width or height\n",
                0, stream->index);
  avcodec_parameters_from_context(stream->codecpar, c);
  stream->time_base = c->time_base;
  m_nHeaderBytes += c->extradata_size;
  return S_OK;
}

HRESULT CEncoderEngine::WriteHeader() {
  if (!m_pFormatCtx) return Fail(E_UNEXPECTED, "Could not write header for output file (incorrect codec paramters ?)");
  if (avformat_write_header(m_pFormatCtx, nullptr) < 0)
    return Fail(E_UNEXPECTED, "Could not write header for output file (incorrect codec paramters ?)");
  m_bHeaderWritten = true;
  return S_OK;
}

HRESULT CEncoderEngine::WriteVideoEncoded() {
  for (;;) {
    int r = avcodec_receive_packet(m_pVideoCtx, m_pPacket);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
    if (r < 0) return Fail(E_UNEXPECTED, "Encoding video failed, code %d\n", r);
    if (HRESULT hr = WriteOut(m_pPacket, m_pVideoCtx->time_base, m_pVideoStream, true); FAILED(hr)) return hr;
  }
}

HRESULT CEncoderEngine::WriteOut(AVPacket* packet, AVRational timeBase, AVStream* st, bool video) {
  (video ? m_nVideoBytes : m_nAudioBytes) += packet->size;
  m_nRunBytes += packet->size;
  // Every picture lasts one frame period; without it containers with edit
  // lists cut the last picture off.
  if (video && packet->duration <= 0) packet->duration = 1;
  av_packet_rescale_ts(packet, timeBase, st->time_base);
  packet->stream_index = st->index;
  if (!video) packet->flags |= AV_PKT_FLAG_KEY;
  if (!video && m_sound.PrimingCut()) {
    // The priming is cut from the sound instead: the packets start at 0,
    // where the first frame starts too.
    const CSoundEncoder::Format& sound = m_sound.Encoded();
    const int64_t shift = av_rescale_q(sound.priming, AVRational{1, sound.rate}, st->time_base);
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift;
  }
  if (m_pPesTimes) {
    auto clock = [st](int64_t t) { return t == AV_NOPTS_VALUE ? INT64_MIN : av_rescale_q(t, st->time_base, {1, 90000}); };
    m_pPesTimes->AddUnit(st->index, packet->data, static_cast<size_t>(packet->size), clock(packet->pts),
                         clock(packet->dts));
  }
  const int r = av_interleaved_write_frame(m_pFormatCtx, packet);
  av_packet_unref(packet);
  // Audio write results are not fatal: a lost audio packet must not end
  // the conversion. A file that cannot be written ends it, whatever the
  // packet.
  if (r != 0 && OutputFailed()) return WriteFailed(r);
  if (r != 0 && video) return Fail(E_UNEXPECTED, "Write video packet failed, code %d\n", r);
  return S_OK;
}

HRESULT CEncoderEngine::EncodeVideoFrame(AVFrame* frame) {
  int r = avcodec_send_frame(m_pVideoCtx, frame);
  if (r < 0 && r != AVERROR_EOF) return Fail(E_UNEXPECTED, "Encoding video failed, code %d\n", r);
  return WriteVideoEncoded();
}

HRESULT CEncoderEngine::EncodePicture(AVFrame* frame) {
  frame->pts = m_nVideoFrames++;
  ++m_nRunFrames;
  HRESULT hr = EncodeVideoFrame(frame);
  if (FAILED(hr)) return hr;
  // Held by reference: the frame's buffers are not written again while the
  // picture may still be repeated.
  if (frame == m_pLastPicture) return hr;
  if (!m_pLastPicture) m_pLastPicture = av_frame_alloc();
  if (m_pLastPicture) {
    av_frame_unref(m_pLastPicture);
    if (av_frame_ref(m_pLastPicture, frame) < 0) av_frame_unref(m_pLastPicture);
  }
  return hr;
}

HRESULT CEncoderEngine::RepeatLastPicture() {
  if (m_pLastPicture && m_pLastPicture->buf[0]) return EncodePicture(m_pLastPicture);
  // Before the first picture (the picture starts after the sound): black,
  // as a player shows it, so that every picture keeps its time.
  AVFrame* black = nullptr;
  std::string error;
  HRESULT hr = E_UNEXPECTED;
  {
    std::lock_guard<std::mutex> lock(m_converterLock);
    if (m_pConverter) hr = m_pConverter->Black(&black, &error);
  }
  if (FAILED(hr)) return Fail(hr, "%s", error.empty() ? "Alloc buffer for a black picture failed" : error.c_str());
  hr = EncodePicture(black);
  av_frame_free(&black);
  return hr;
}

HRESULT CEncoderEngine::SoundFollowsPicture() {
  return m_sound.FollowPicture(static_cast<double>(m_nVideoFrames) * m_nRateDen / m_nRateNum);
}

bool CEncoderEngine::PictureGoesAsItIs() const {
  // Only the worker replaces the converter: it looks without the lock.
  return m_pVideoCtx && m_pConverter && m_pConverter->TakesPictureAsItIs();
}

HRESULT CEncoderEngine::EncodeStorage(std::vector<BYTE>&& storage) {
  // The frame owns the storage from here on: an encoder that reorders
  // keeps it for as long as it needs the picture, and it then goes back to
  // the muxer's records (which outlive it only if the encoder does).
  struct Held {
    std::vector<BYTE> bytes;
    std::shared_ptr<CRecordBufferPool> home;
  };
  auto owned = std::make_unique<Held>(Held{std::move(storage), m_pRecordBuffers});
  AVFrame* frame = av_frame_alloc();
  if (!frame) return Fail(E_OUTOFMEMORY, "Alloc buffer for color space converting failed");
  frame->buf[0] = av_buffer_create(
      owned->bytes.data(), owned->bytes.size(),
      [](void* opaque, uint8_t*) {
        std::unique_ptr<Held> done(static_cast<Held*>(opaque));
        if (done->home) done->home->GiveBack(std::move(done->bytes));
      },
      owned.get(), 0);
  if (!frame->buf[0]) {
    av_frame_free(&frame);
    return Fail(E_OUTOFMEMORY, "Alloc buffer for color space converting failed");
  }
  uint8_t* data = owned.release()->bytes.data();
  const int chromaStride = m_nStride / 2;
  uint8_t* first = data + static_cast<ptrdiff_t>(m_nStride) * m_nInHeight;
  uint8_t* second = first + static_cast<ptrdiff_t>(chromaStride) * (m_nInHeight / 2);
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = m_pVideoCtx->width;
  frame->height = m_pVideoCtx->height;
  frame->data[0] = data;
  frame->data[1] = m_bSwapChroma ? second : first;
  frame->data[2] = m_bSwapChroma ? first : second;
  frame->linesize[0] = m_nStride;
  frame->linesize[1] = frame->linesize[2] = chromaStride;
  HRESULT hr = EncodePicture(frame);
  av_frame_free(&frame);
  return hr;
}

HRESULT CEncoderEngine::EncodeRead(const MuxSample& sample) {
  AVFrame* picture = sample.m_picture.get();
  AVFrame* read = nullptr;
  if (!picture) {
    std::string error;
    HRESULT hr = E_UNEXPECTED;
    {
      std::lock_guard<std::mutex> lock(m_converterLock);
      const size_t need = m_pConverter ? m_pConverter->InputBytes() : 0;
      // A short sample would be read past its end: it is dropped.
      if (sample.m_data.size() < need || need == 0) {
        ++m_nRunShortFrames;
        if (m_pWrittenPicture) m_pWrittenPicture->Dropped();
        return S_FALSE;
      }
      hr = m_pConverter->Read(sample.m_data.data(), &read, &error);
    }
    if (FAILED(hr)) return Fail(hr, "%s", error.c_str());
    picture = read;
  } else if (picture->width != m_pVideoCtx->width || picture->height != m_pVideoCtx->height ||
             picture->format != m_pVideoCtx->pix_fmt) {
    // Read ahead for a layout that is no longer the output's.
    return Fail(E_UNEXPECTED, "A picture was read for a %dx%d frame, the output's is %dx%d\n", picture->width,
                picture->height, m_pVideoCtx->width, m_pVideoCtx->height);
  }
  HRESULT hr = EncodePicture(picture);
  av_frame_free(&read);
  return hr;
}

HRESULT CEncoderEngine::ReadPicture(const CMediaType& type, const BYTE* data, size_t size, AVFrame** picture) {
  *picture = nullptr;
  std::lock_guard<std::mutex> lock(m_converterLock);
  if (!m_pConverter || m_pConverter->TakesPictureAsItIs() || type != m_mtConverting) return S_FALSE;
  const size_t need = m_pConverter->InputBytes();
  if (size < need || need == 0) return S_FALSE;
  std::string error;
  return m_pConverter->Read(data, picture, &error) == S_OK ? S_OK : S_FALSE;
}

HRESULT CEncoderEngine::WritePacket(MuxSample&& sample) {
  if (!sample.m_bVideo || !m_pFormatCtx || !m_bHeaderWritten || !PictureGoesAsItIs())
    return WritePacket(static_cast<const MuxSample&>(sample));
  const size_t need = static_cast<size_t>(m_nStride) * m_nInHeight * 3 / 2;
  if (sample.m_data.size() < need || need == 0) return WritePacket(static_cast<const MuxSample&>(sample));
  HRESULT hr = EncodeStorage(std::move(sample.m_data));
  if (FAILED(hr)) return hr;
  PictureWritten();
  return SoundFollowsPicture();
}

HRESULT CEncoderEngine::WritePacket(const MuxSample& sample) {
  if (!m_pFormatCtx || !m_bHeaderWritten) return Fail(E_UNEXPECTED, "Output is not open\n");
  if (sample.m_bVideo) {
    if (!m_pVideoCtx) return S_OK;
    if (sample.m_data.empty() && !sample.m_picture) {
      // A picture shown on is as much of the target as the picture itself
      // (a picture a second, a last picture that lasts): it counts. Black
      // in front of the first picture is none of the source's.
      const bool shownOn = m_pWrittenPicture && m_pWrittenPicture->Started();
      HRESULT hr = RepeatLastPicture();
      if (FAILED(hr)) return hr;
      if (shownOn) PictureWritten();
      return SoundFollowsPicture();
    }
    HRESULT hr = EncodeRead(sample);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    PictureWritten();
    return SoundFollowsPicture();
  }
  // The muxer hands picture and sound on in time order: the pictures
  // encoded so far are every picture before this sound.
  m_sound.Write(sample, m_pVideoCtx ? av_rescale(m_nRunFrames, static_cast<int64_t>(m_nRateDen) * UNITS, m_nRateNum)
                                    : INT64_MAX);
  return S_OK;
}

void CEncoderEngine::PictureWritten() {
  // Each picture lasts one frame of the output's rate from its place,
  // counted over every part of the run; a repeat shows it on.
  if (!m_pWrittenPicture || m_nRunFrames <= 0 || m_nRateNum <= 0) return;
  const int64_t scale = static_cast<int64_t>(m_nRateDen) * UNITS;
  m_pWrittenPicture->Add(av_rescale(m_nRunFrames - 1, scale, m_nRateNum), av_rescale(m_nRunFrames, scale, m_nRateNum));
}

HRESULT CEncoderEngine::Drain() {
  if (!m_bHeaderWritten) return S_OK;
  HRESULT hr = m_sound.Drain();
  if (SUCCEEDED(hr) && m_pVideoCtx && avcodec_send_frame(m_pVideoCtx, nullptr) >= 0) hr = WriteVideoEncoded();
  return hr;
}

HRESULT CEncoderEngine::Close() {
  HRESULT hr = S_OK;
  if (m_pFormatCtx && m_bHeaderWritten) {
    // Every encoder is drained before the trailer, so that frames held back
    // for reordering or look-ahead and the audio remainder are written.
    hr = Drain();
    const int r = av_write_trailer(m_pFormatCtx);
    if (SUCCEEDED(hr) && OutputFailed()) hr = WriteFailed(r);
  }
  // Closing writes what is still buffered: the file is whole only when
  // that succeeds too.
  if (m_pFormatCtx && m_bFileOpen) {
    const int r = CloseFile();
    if (SUCCEEDED(hr) && r < 0) hr = WriteFailed(r);
  }
  ReleaseOutput();
  return hr;
}

void CEncoderEngine::SetUpPesTimes(AVIOContext* file) {
  const std::string name = m_pOutputFormat->name;
  const bool programStream = name == "mpeg" || name == "vob" || name == "dvd" || name == "vcd" || name == "svcd";
  if (!programStream) {
    m_pFormatCtx->pb = file;
    return;
  }
  m_pFileIo = file;
  constexpr int kBufferSize = 65536;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  m_pFormatCtx->pb = buffer ? avio_alloc_context(buffer, kBufferSize, 1, this, nullptr,
                                                 &CEncoderEngine::WriteThroughPesTimes, nullptr)
                            : nullptr;
  if (!m_pFormatCtx->pb) {
    av_free(buffer);
    return;
  }
  m_pPesTimes = std::make_unique<CPesTimeStamps>(
      [this](const uint8_t* data, size_t size) { avio_write(m_pFileIo, data, static_cast<int>(size)); });
  // DVD players and authoring tools count the sound frames that start in each
  // packet from the packet's own time: a DVD keeps it.
  if (name == "dvd") m_pPesTimes->KeepSoundStartTimes();
  // The muxer numbers its streams' packet ids by kind, from the first.
  if (m_pVideoStream && m_pVideoCtx &&
      (m_pVideoCtx->codec_id == AV_CODEC_ID_MPEG1VIDEO || m_pVideoCtx->codec_id == AV_CODEC_ID_MPEG2VIDEO))
    m_pPesTimes->AddStream(m_pVideoStream->index, CPesTimeStamps::Kind::Video, 0xe0);
  if (m_pAudioStream && m_sound.Encoder()) {
    const AVCodecID id = m_sound.Encoder()->codec_id;
    if (id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3)
      m_pPesTimes->AddStream(m_pAudioStream->index, CPesTimeStamps::Kind::MpegAudio, 0xc0);
    else if (id == AV_CODEC_ID_AC3)
      m_pPesTimes->AddStream(m_pAudioStream->index, CPesTimeStamps::Kind::Ac3, 0xbd, 0x80);
  }
}

int CEncoderEngine::WriteThroughPesTimes(void* engine, uint8_t* data, int size) {
  auto* self = static_cast<CEncoderEngine*>(engine);
  self->m_pPesTimes->Write(data, static_cast<size_t>(size));
  return self->m_pFileIo->error < 0 ? self->m_pFileIo->error : size;
}

int CEncoderEngine::CloseFile() {
  int r = 0;
  if (m_pFileIo) {
    if (m_pFormatCtx->pb) {
      avio_flush(m_pFormatCtx->pb);
      if (m_pFormatCtx->pb->error < 0) r = m_pFormatCtx->pb->error;
      av_freep(&m_pFormatCtx->pb->buffer);
      avio_context_free(&m_pFormatCtx->pb);
    }
    if (m_pPesTimes) m_pPesTimes->Flush();
    m_pPesTimes.reset();
    const int closed = avio_closep(&m_pFileIo);
    if (r == 0) r = closed;
  } else {
    r = avio_closep(&m_pFormatCtx->pb);
  }
  m_bFileOpen = false;
  return r;
}

void CEncoderEngine::CloseAfterFailure() {
  // The run's own failure is the one to report.
  const std::string reason = m_strLastError;
  Close();
  m_strLastError = reason;
  // An output the failed run made and put nothing into is no result to
  // keep; one that existed before, or holds some of the run, stays.
  if (m_bCreatedFile && m_nVideoBytes + m_nAudioBytes == 0 && !m_strOpenedFile.empty()) {
    std::error_code ec;
    std::filesystem::remove(m_strOpenedFile, ec);
  }
  m_strOpenedFile.clear();
  m_bCreatedFile = false;
}

void CEncoderEngine::ReleaseOutput() {
  avcodec_free_context(&m_pVideoCtx);
  m_sliceHelpers.clear();
  m_sound.Release();
  DropPictureConversion();
  av_frame_free(&m_pLastPicture);
  av_packet_free(&m_pPacket);
  if (m_pFormatCtx) {
    if (m_bFileOpen) CloseFile();
    avformat_free_context(m_pFormatCtx);
    m_pFormatCtx = nullptr;
  }
  m_bFileOpen = false;
  m_bHeaderWritten = false;
  m_pVideoStream = m_pAudioStream = nullptr;
}
