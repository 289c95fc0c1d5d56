/*
 * Decodes RV20, RV30, RV40 and RV41 video by loading an external RealVideo codec library and
 * driving it through five entry points. CheckInputType picks and loads the library from the
 * subtype and calls InitRV, which creates a codec instance from the stream header the splitter
 * placed after the video format block; StartStreaming creates that instance again and sizes two
 * I420 buffers. Transform passes each sample's slice table and frame to the codec, then
 * deinterlaces and scales the picture between the two buffers as needed before copying it into an
 * output sample. The instance (m_dwCookie) is freed before the library is.
 */
#include "splitters/realmedia/RealVideoDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/FilterHelpers.h"
#include "foundation/PixelConversion.h"
#include "foundation/FilterFactory.h"
#include "platform/com/ComBase.h"
#include "splitters/realmedia/RMFile.h"
#include "splitters/realmedia/RealCodecLibrary.h"

namespace {

// Packs a four-character literal into the same value MAKEFOURCC gives.
constexpr DWORD Fcc(const char (&s)[5]) { return MAKEFOURCC(s[0], s[1], s[2], s[3]); }

// RV10 streams, which the splitter does offer, are not taken here.
bool IsAcceptedSubtype(const GUID& subtype) {
  for (DWORD fcc : {Fcc("RV20"), Fcc("RV30"), Fcc("RV40"), Fcc("RV41")})
    if (subtype == FourCCGuid(fcc)) return true;
  return false;
}

// The stream header behind the video format block; false when the block is
// too short to hold it.
bool StreamHeader(const AM_MEDIA_TYPE* pmt, const BYTE** data, size_t* size) {
  // The header begins right after a VIDEOINFOHEADER or VIDEOINFOHEADER2 and must hold at least
  // RMVideoFormat::kSize bytes.
  if (!pmt->pbFormat) return false;
  const size_t head = pmt->formattype == FORMAT_VideoInfo ? sizeof(VIDEOINFOHEADER) : sizeof(VIDEOINFOHEADER2);
  if (pmt->formattype != FORMAT_VideoInfo && pmt->formattype != FORMAT_VideoInfo2) return false;
  if (pmt->cbFormat < head + RMVideoFormat::kSize) return false;
  *data = pmt->pbFormat + head;
  *size = pmt->cbFormat - head;
  return true;
}

// Each entry point is looked up with the RV20toYUV420 prefix, then with RV40toYUV420, so one
// loader serves both name families; a missing one gives a null pointer.
template <class T>
T Entry(HMODULE module, const char* name) {
  std::string family20 = std::string("RV20toYUV420") + name;
  std::string family40 = std::string("RV40toYUV420") + name;
  FARPROC p = GetProcAddress(module, family20.c_str());
  if (!p) p = GetProcAddress(module, family40.c_str());
  return reinterpret_cast<T>(reinterpret_cast<void*>(p));
}

}  // namespace

CRealVideoDecoder::CRealVideoDecoder(LPUNKNOWN outer, HRESULT* phr)
    : CBaseVideoFilter(NAME("CRealVideoDecoder"), outer, phr, CLSID_RealVideoDecoder, 1) {}

CRealVideoDecoder::~CRealVideoDecoder() { FreeLibraryModule(); }

CUnknown* CRealVideoDecoder::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return new (std::nothrow) CRealVideoDecoder(outer, phr);
}

HRESULT CRealVideoDecoder::CreateObject(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateFilterObject<CRealVideoDecoder>(outer, riid, ppv);
}

void CRealVideoDecoder::FreeInstance() {
  // Frees the codec instance, if there is one, and clears the cookie so it is freed only once.
  if (m_dwCookie && m_fnFree) m_fnFree(m_dwCookie);
  m_dwCookie = 0;
}

void CRealVideoDecoder::FreeLibraryModule() {
  // An instance lives in the library: it goes first.
  FreeInstance();
  if (m_hDrvDll) FreeLibrary(m_hDrvDll);
  m_hDrvDll = nullptr;
  m_fnCustomMessage = nullptr;
  m_fnFree = nullptr;
  m_fnHiveMessage = nullptr;
  m_fnInit = nullptr;
  m_fnTransform = nullptr;
}

HRESULT CRealVideoDecoder::CheckInputType(const CMediaType* mtIn) {
  if (mtIn->majortype != MEDIATYPE_Video || !IsAcceptedSubtype(mtIn->subtype)) return VFW_E_TYPE_NOT_ACCEPTED;
  // A VIDEOINFOHEADER2 whose bitmap is larger than its aspect ratio fields, which the splitter
  // fills with the header's picture size, is refused.
  if (mtIn->formattype == FORMAT_VideoInfo2) {
    if (mtIn->cbFormat < sizeof(VIDEOINFOHEADER2)) return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* vih2 = reinterpret_cast<const VIDEOINFOHEADER2*>(mtIn->pbFormat);
    if (static_cast<LONGLONG>(vih2->bmiHeader.biWidth) > vih2->dwPictAspectRatioX ||
        std::abs(static_cast<LONGLONG>(vih2->bmiHeader.biHeight)) > vih2->dwPictAspectRatioY)
      return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Once connected the loaded library is kept; only a first connection loads one.
  if (m_pInput->IsConnected()) return S_OK;

  FreeLibraryModule();
  // The library name uses the fourcc's third character: RV40 gives drv43260.dll, with drvc.dll as
  // the short name (drvi.dll for RV41, drv2.dll for RV20).
  const char c = static_cast<char>((mtIn->subtype.Data1 >> 16) & 0xFF);
  const std::string longName = std::string("drv") + c + "3260.dll";
  const std::string shortName = mtIn->subtype == FourCCGuid(Fcc("RV41"))   ? "drvi.dll"
                                : mtIn->subtype == FourCCGuid(Fcc("RV20")) ? "drv2.dll"
                                                                           : "drvc.dll";
  m_hDrvDll = LoadRealCodecLibrary({longName, shortName});
  if (m_hDrvDll) {
    m_fnCustomMessage = Entry<RVCustomMessageFn>(m_hDrvDll, "CustomMessage");
    m_fnFree = Entry<RVFreeFn>(m_hDrvDll, "Free");
    m_fnHiveMessage = Entry<RVHiveMessageFn>(m_hDrvDll, "HiveMessage");
    m_fnInit = Entry<RVInitFn>(m_hDrvDll, "Init");
    m_fnTransform = Entry<RVTransformFn>(m_hDrvDll, "Transform");
  }
  // All five entry points are needed; a library lacking any is unloaded and the type refused.
  if (!m_hDrvDll || !m_fnCustomMessage || !m_fnFree || !m_fnHiveMessage || !m_fnInit || !m_fnTransform) {
    FreeLibraryModule();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return FAILED(InitRV(mtIn)) ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
}

// Creates a fresh codec instance from the stream header: frees the old one, passes width, height
// and both type fields to Init, and on failure leaves the cookie 0 and returns the codec's
// negative result.
HRESULT CRealVideoDecoder::InitRV(const CMediaType* pmt) {
  FreeInstance();
  if (!m_fnInit) return E_FAIL;
  const BYTE* data = nullptr;
  size_t size = 0;
  RMVideoFormat vf;
  if (!StreamHeader(pmt, &data, &size) || !vf.Parse(data, size)) return VFW_E_TYPE_NOT_ACCEPTED;
  // Only RV41 streams are checked for interlaced pictures in Transform.
  m_interlaceFromHeader = vf.Codec() == Fcc("RV41");

  RVInitRecord init{};
  init.unk1 = 11;
  init.width = vf.w;
  init.height = vf.h;
  init.subformat = vf.type1;
  init.unk5 = 1;
  init.version = vf.type2;
  const int32_t r = m_fnInit(&init, &m_dwCookie);
  if (r < 0) {
    m_dwCookie = 0;
    return static_cast<HRESULT>(r);
  }

  // For codecs whose fourcc value is below that constant and a version of at least 0x20200002, the
  // codec is told the picture sizes the stream may use: n pairs, n being bits 16-18 of type1 plus
  // 1, the first the header size and the rest from header bytes 34 onward times 4. With n = 2,
  // values[2] and values[3] come from bytes 34 and 35.
  if (vf.Codec() < 0x30335653 && vf.type2 >= 0x20200002) {
    const uint32_t n = ((vf.type1 >> 16) & 7) + 1;
    std::vector<uint32_t> values(2 * n, 0);
    values[0] = vf.w;
    values[1] = vf.h;
    // Sizes the header lacks stay 0.
    for (uint32_t i = 2; i < 2 * n; i++)
      if (32 + i < size) values[i] = static_cast<uint32_t>(data[32 + i]) * 4;
    RVCustomMessage message{kRVMessagePictureSizes, n, values.data()};
    const int32_t m = m_fnCustomMessage(&message, m_dwCookie);
    if (m < 0) return static_cast<HRESULT>(m);
  }
  return S_OK;
}

HRESULT CRealVideoDecoder::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  // After the output is connected, a new output type may not change the picture height.
  if (m_pOutput && m_pOutput->IsConnected()) {
    BITMAPINFOHEADER proposed{}, connected{};
    if (MediaTypeToBitmapInfo(mtOut, &proposed) &&
        MediaTypeToBitmapInfo(&m_pOutput->CurrentMediaType(), &connected) &&
        std::abs(proposed.biHeight) != std::abs(connected.biHeight))
      return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return CBaseVideoFilter::CheckTransform(mtIn, mtOut);
}

HRESULT CRealVideoDecoder::StartStreaming() {
  const CMediaType& mt = m_pInput->CurrentMediaType();
  if (FAILED(InitRV(&mt))) return E_FAIL;
  const BYTE* data = nullptr;
  size_t size = 0;
  RMVideoFormat vf;
  StreamHeader(&mt, &data, &size);
  vf.Parse(data, size);
  // The codec writes pictures of up to the header's size; the output has
  // the filter's. The buffers take either, and the steps between them.
  m_bufW = std::max<int>(OutputWidth(), vf.w);
  m_bufH = std::max<int>(OutputHeight(), vf.h);
  const size_t luma = static_cast<size_t>(m_bufW) * m_bufH;
  // An allocation failure fails the start instead of throwing.
  try {
    for (auto* buffer : {&m_pI420, &m_pI420Tmp}) {
      // Each buffer holds an I420 picture and 16 spare bytes, with luma set to 0 and chroma to
      // 128: 640x480 gives 307200 + 153600 + 16 = 460816 bytes.
      buffer->assign(luma + luma / 2 + 16, 128);
      std::fill(buffer->begin(), buffer->begin() + static_cast<std::ptrdiff_t>(luma), 0);
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return CBaseVideoFilter::StartStreaming();
}

HRESULT CRealVideoDecoder::StopStreaming() {
  // Buffers are released, not just cleared, and the instance is freed; StartStreaming builds both
  // again.
  m_pI420.clear();
  m_pI420.shrink_to_fit();
  m_pI420Tmp.clear();
  m_pI420Tmp.shrink_to_fit();
  FreeInstance();
  return CBaseVideoFilter::StopStreaming();
}

HRESULT CRealVideoDecoder::AlterQuality(Quality q) {
  // Frames are dropped once the sink reports more than half a second of lateness (5000000 units of
  // 100 ns).
  m_fDropFrames = q.Late > 5000000;
  return E_NOTIMPL;
}

HRESULT CRealVideoDecoder::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CAutoLock lock(&ReceiveLock());
  m_fDropFrames = false;
  // A new segment resets drop state and the codec and keeps the start time: Transform adds it to
  // sample times and subtracts it from output times.
  m_lastTimestamp = 0xFFFFFFFF;
  if (m_dwCookie && m_fnHiveMessage) {
    RVHiveMessage reset{kRVMessageReset, 0};
    m_fnHiveMessage(&reset, m_dwCookie);
  }
  m_tStart = start;
  return CBaseVideoFilter::NewSegment(start, stop, rate);
}

// Linear resampling of one row or column in 16.16 fixed point, with steps for strided access.
// Reducing 4 samples to 2, the step is 131072: dst[0] comes from src[0] alone, and dst[1] is
// src[3], since the last output always copies the last source element.
void CRealVideoDecoder::Resample(const BYTE* src, int srcLength, int srcStep, BYTE* dst, int dstLength, int dstStep) {
  if (srcLength <= 0 || dstLength <= 0) return;
  if (srcLength == dstLength) {
    for (int i = 0; i < dstLength; i++) dst[i * dstStep] = src[i * srcStep];
    return;
  }
  const int64_t step = static_cast<int64_t>(srcLength) * 65536 / dstLength;
  for (int i = 0; i < dstLength - 1; i++) {
    const int64_t at = i * step;
    const int p = static_cast<int>(at >> 16);
    const int f = static_cast<int>(at & 0xFFFF);
    // Far upscaling would reach one element past the source's last.
    const int q = std::min(p + 1, srcLength - 1);
    dst[i * dstStep] =
        static_cast<BYTE>((src[p * srcStep] * (65535 - f) + src[q * srcStep] * f + 32767) >> 16);
  }
  dst[(dstLength - 1) * dstStep] = src[(srcLength - 1) * srcStep];
}

// Scales the three I420 planes from w x h to the output size in one or two passes, alternating
// between from and other, and returns whichever holds the result. A wider output has its rows
// widened first; otherwise columns are resized first, then rows if the width also changes.
BYTE* CRealVideoDecoder::Scale(BYTE* from, BYTE* other, int w, int h) {
  const int W = OutputWidth(), H = OutputHeight();
  // One pass over the three planes: rows (width change) or columns.
  auto pass = [](const BYTE* src, BYTE* dst, int sw, int sh, int dw, int dh, bool rows) {
    for (int plane = 0; plane < 3; plane++) {
      const int div = plane ? 2 : 1;
      const int psw = sw / div, psh = sh / div, pdw = dw / div, pdh = dh / div;
      if (rows) {
        // Rows are stepped one element apart, columns a plane width apart.
        for (int y = 0; y < psh; y++) Resample(src + y * psw, psw, 1, dst + y * pdw, pdw, 1);
      } else {
        for (int x = 0; x < psw; x++) Resample(src + x, psh, psw, dst + x, pdh, pdw);
      }
      src += static_cast<size_t>(psw) * psh;
      dst += static_cast<size_t>(pdw) * pdh;
    }
  };
  if (w < W) {
    pass(from, other, w, h, W, h, true);
    if (h == H) return other;
    pass(other, from, W, h, W, H, false);
    return from;
  }
  if (h != H) {
    pass(from, other, w, h, w, H, false);
    if (w == W) return other;
    pass(other, from, w, H, W, H, true);
    return from;
  }
  pass(from, other, w, h, W, H, true);
  return other;
}

// Decodes one sample laid out as DeliverSegments writes it: a byte with the slice count minus one,
// 8 bytes per slice, then the frame.
HRESULT CRealVideoDecoder::Transform(IMediaSample* sample) {
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;
  const long length = sample->GetActualDataLength();
  if (length <= 0 || !m_dwCookie || m_pI420.empty()) return S_OK;

  REFERENCE_TIME start = 0, stop = 0;
  if (FAILED(sample->GetTime(&start, &stop))) start = 0;
  // The codec works in milliseconds: 400000 units with a segment start of 0 gives 40.
  const uint32_t t = static_cast<uint32_t>((start + m_tStart) / 10000);

  const size_t slices = static_cast<size_t>(data[0]) + 1;
  const size_t head = 1 + 8 * slices;
  // A slice table longer than the sample leaves no frame to decode.
  if (head > static_cast<size_t>(length)) return S_OK;
  RVTransformIn in{};
  in.dataLength = static_cast<uint32_t>(static_cast<size_t>(length) - head);
  in.sliceCount = data[0];
  in.sliceTable = data + 1;
  in.timestamp = t;

  // While dropping, a sample whose time is exactly 1 ms after the last one is skipped undecoded.
  if (m_fDropFrames && t == m_lastTimestamp + 1) {
    m_lastTimestamp = t;
    return S_OK;
  }

  RVTransformOut out{};
  // The codec writes its picture into m_pI420; out tells whether it produced one, and its size and
  // time.
  m_fnTransform(data + head, m_pI420.data(), &in, &out, m_dwCookie);

  bool interlaced = false;
  if (m_interlaceFromHeader) {
    DWORD w = 0, h = 0;
    ReadRv40PictureSize(data + head, in.dataLength, true, w, h, &interlaced);
  }
  m_lastTimestamp = t;

  // Pictures before the start go on too: the frame changer leaves out what
  // ends by it.
  if (!(out.flags & 1)) return S_OK;

  const int W = OutputWidth(), H = OutputHeight();
  // A zero size from the codec stands for the output size.
  int pw = out.width ? static_cast<int>(out.width) : W;
  int ph = out.height ? static_cast<int>(out.height) : H;
  if (pw > m_bufW || ph > m_bufH || pw < 2 || ph < 2) return S_OK;  // not a picture this filter can hold

  IMediaSample* outSample = nullptr;
  HRESULT hr = GetDeliveryBuffer(W, H, &outSample);
  if (FAILED(hr)) return hr;

  BYTE* picture = m_pI420.data();
  BYTE* spare = m_pI420Tmp.data();
  // Deinterlacing writes into the spare buffer, which then becomes the picture.
  if (interlaced) {
    const DWORD luma = static_cast<DWORD>(pw) * ph;
    BlendDeinterlacePlane(spare, picture, pw, ph, pw, pw);
    BlendDeinterlacePlane(spare + luma, picture + luma, pw / 2, ph / 2, pw / 2, pw / 2);
    BlendDeinterlacePlane(spare + luma + luma / 4, picture + luma + luma / 4, pw / 2, ph / 2, pw / 2, pw / 2);
    std::swap(picture, spare);
  }
  // Scaling writes into whichever buffer does not hold the picture.
  if (pw != W || ph != H) picture = Scale(picture, picture == m_pI420.data() ? m_pI420Tmp.data() : m_pI420.data(), pw, ph);

  // Output times come from the codec's timestamp, shifted back by the segment start.
  REFERENCE_TIME outStart = static_cast<REFERENCE_TIME>(out.timestamp) * 10000 - m_tStart;
  REFERENCE_TIME outStop = outStart + 1;
  outSample->SetTime(&outStart, &outStop);
  outSample->SetMediaTime(nullptr, nullptr);
  if (sample->IsDiscontinuity() == S_OK) outSample->SetDiscontinuity(TRUE);

  BYTE* dst = nullptr;
  hr = outSample->GetPointer(&dst);
  BITMAPINFOHEADER bih{};
  const CMediaType& outType = m_pOutput->CurrentMediaType();
  const int64_t size = MediaTypeToBitmapInfo(&outType, &bih) ? VideoImageBytes(bih) : 0;
  // The output buffer must exist and be large enough for the connected output's full image, or the
  // frame fails.
  if (SUCCEEDED(hr) && (!dst || bih.biWidth < W || std::abs(bih.biHeight) < H || size > outSample->GetSize()))
    hr = E_FAIL;
  if (SUCCEEDED(hr)) {
    outSample->SetActualDataLength(static_cast<long>(size));
    const size_t luma = static_cast<size_t>(W) * H;
    hr = CopyBuffer(dst, picture, picture + luma, picture + luma + luma / 4, W, H, W, outType.subtype);
  }
  if (SUCCEEDED(hr)) hr = m_pOutput->Deliver(outSample);
  // The sample from GetDeliveryBuffer is released on every path after it was obtained.
  outSample->Release();
  return hr;
}
