// How the converter connects a job's streams: the decoded streams taken off
// their renderers, the frame-rate changer and what it needs in front of it,
// and the way into a sink.
#include "conversion/GraphConverter.h"

#include <cstdlib>

#include "conversion/FrameRateChanger.h"
#include "conversion/GraphConverterChecks.h"
#include "conversion/MediaTimeChecker.h"
#include "conversion/PictureTurner.h"
#include "foundation/FilterFactory.h"
#include "foundation/FilterHelpers.h"
#include "graph/core/GraphUtil.h"
#include "platform/codecs/Resizer.h"
#include "platform/win32/CodePage.h"

using namespace ConverterChecks;

namespace {

// PCM offered, but never plain 16-bit: 8-, 24-, 32-bit, float or
// extensible layouts go through "PCM Resample".
bool OffersOnlyOtherPcm(IPin* pin) {
  // Two flags are gathered over every offered type: pcm for any PCM, float or extensible tag,
  // pcm16 only for plain PCM at 16 bits. A pin offering 24-bit PCM and float gives true; one
  // offering 24-bit and 16-bit PCM gives false; a pin with no wave types gives false.
  bool pcm = false, pcm16 = false;
  CComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(&types)) || !types) return false;
  AM_MEDIA_TYPE* pmt = nullptr;
  // The count stops the walk after 1024 types, whatever the enumerator goes on returning.
  for (int n = 0; n < 1024 && types->Next(1, &pmt, nullptr) == S_OK; ++n) {
    // Sixteen bytes hold every WAVEFORMATEX field read here, wFormatTag and wBitsPerSample
    // included, so a shorter format block is skipped rather than read past its end.
    if (pmt->formattype == FORMAT_WaveFormatEx && pmt->pbFormat && pmt->cbFormat >= 16) {
      const WAVEFORMATEX* wfx = reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat);
      const WORD tag = wfx->wFormatTag;
      if (tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT || tag == WAVE_FORMAT_EXTENSIBLE) pcm = true;
      if (tag == WAVE_FORMAT_PCM && wfx->wBitsPerSample == 16) pcm16 = true;
    }
    // Each type is freed in the loop, since Next allocates a new one on every call.
    DeleteMediaType(pmt);
    pmt = nullptr;
  }
  return pcm && !pcm16;
}


}  // namespace

HRESULT CGraphConverter::ConnectWithResizer(IPin* out, IBaseFilter* filter, const AM_MEDIA_TYPE* pmt,
                                            bool resizeAllowed, bool keepSize) {
  if (!out || !filter || !pmt) return E_POINTER;
  // The resizer is only considered when a target size is set (both sides nonzero), the caller
  // allows resizing and the size is not to be kept.
  if (m_nWidth && m_nHeight && resizeAllowed && !keepSize) {
    int w = 0, h = 0, ax = 0, ay = 0;
    GetVideoSizeAndAspect(pmt, w, h, ax, ay);
    if (h < 0) h = -h;
    // Both sides must differ: 720x576 to 640x480 gets a resizer, but 720x480 to 640x480 does not
    // and goes on to the header rewrite below.
    if (w != m_nWidth && h != m_nHeight) {
      CComPtr<IBaseFilter> resizer;
      // If the resizer cannot be created, the code falls through to the direct connection below
      // instead of failing.
      if (SUCCEEDED(CoCreateInstance(CLSID_VideoResizer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&resizer))) &&
          resizer) {
        HRESULT hr = AddFilter(resizer, L"Resizer");
        if (FAILED(hr)) return hr;
        if (CComQIPtr<IResize> resize = resizer.p) {
          resize->put_MediaType(pmt);
          resize->put_Size(m_nHeight, m_nWidth, 0);
        }
        // The resizer's input takes the given type; its output is then joined to the filter with
        // whatever type the two agree on.
        hr = ConnectPinToFilterDirectEx(out, resizer, pmt, false, false);
        if (FAILED(hr)) return hr;
        IPin* resized = GetFirstPinByDirection(resizer, PINDIR_OUTPUT);
        if (!resized) return E_FAIL;
        return ConnectPinToFilterDirect(resized, filter, nullptr);
      }
    }
  }
  // Without a resizer, a copy of the type asks for the target size itself. The header cast is only
  // made when cbFormat covers the whole VIDEOINFOHEADER or VIDEOINFOHEADER2, and the original type
  // is never changed.
  CMediaType copy(*pmt);
  if (m_nWidth && m_nHeight && !keepSize && copy.pbFormat) {
    BITMAPINFOHEADER* bih = nullptr;
    if ((copy.formattype == FORMAT_VideoInfo || copy.formattype == FORMAT_MPEGVideo) &&
        copy.cbFormat >= sizeof(VIDEOINFOHEADER))
      bih = &reinterpret_cast<VIDEOINFOHEADER*>(copy.pbFormat)->bmiHeader;
    else if ((copy.formattype == FORMAT_VideoInfo2 || copy.formattype == FORMAT_MPEG2Video ||
              copy.formattype == FORMAT_VideoInfo2Ex) &&
             copy.cbFormat >= sizeof(VIDEOINFOHEADER2))
      bih = &reinterpret_cast<VIDEOINFOHEADER2*>(copy.pbFormat)->bmiHeader;
    if (bih) {
      bih->biWidth = m_nWidth;
      bih->biHeight = m_nHeight;
    }
  }
  HRESULT hr = ConnectPinToFilterDirectEx(out, filter, &copy, false, false);
  // Any result other than S_OK, success codes included, retries with the unchanged type.
  if (hr != S_OK) hr = ConnectPinToFilterDirectEx(out, filter, pmt, false, false);
  return hr;
}

HRESULT CGraphConverter::RenderSourceAndCollectPins(IBaseFilter* source, PinList& video, PinList& audio) {
  // A failure to connect the source stops the call before any pins are gathered.
  HRESULT hr = ConnectFilter(source, nullptr);
  if (FAILED(hr)) return hr;
  return CollectRenderedPins(source, video, audio);
}

// Walks depth-first downstream from the filter, through every connected output, until it reaches
// the renderers.
HRESULT CGraphConverter::CollectRenderedPins(IBaseFilter* filter, PinList& video, PinList& audio, int depth) {
  // A graph is a chain of a few filters; the bound guards against a cycle.
  if (depth > 64) return E_FAIL;
  // Outputs are listed before any is followed, so the pin enumeration is finished before the walk
  // starts changing connections and removing filters.
  std::vector<CComPtr<IPin>> outputs;
  CComPtr<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(&pins);
  if (FAILED(hr) || !pins) return FAILED(hr) ? hr : E_FAIL;
  for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin.Release()) {
    PIN_DIRECTION dir;
    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT) outputs.push_back(pin);
  }
  for (IPin* out : outputs) {
    CComPtr<IPin> peer;
    if (FAILED(out->ConnectedTo(&peer)) || !peer) continue;
    PIN_INFO pi{};
    if (FAILED(peer->QueryPinInfo(&pi)) || !pi.pFilter) continue;
    CComPtr<IBaseFilter> next;
    next.Attach(pi.pFilter);
    bool renderer = IsRendererFilter(next);
    // The pin feeding a renderer is what the caller wants. Whatever the renderer itself feeds goes
    // into lists that are then dropped, so only the pin in front of it is kept. The pin is
    // unhooked, and the renderer is taken out of the graph.
    if (renderer || IsAudioRendererFilter(next)) {
      CMediaType mt;
      // The type must be read before the disconnection, because an unconnected pin has no
      // connection type.
      out->ConnectionMediaType(&mt);
      PinList ownVideo, ownAudio;
      hr = CollectRenderedPins(next, ownVideo, ownAudio, depth + 1);
      if (FAILED(hr)) return hr;
      HRESULT d1 = Disconnect(out);
      HRESULT d2 = Disconnect(peer);
      // A renderer known by its name may be an audio renderer too; what
      // the pin carried decides, so that no audio stream is taken for
      // video.
      bool toVideo = renderer && mt.majortype != MEDIATYPE_Audio;
      RenderedPin rendered{CComPtr<IPin>(out), mt.majortype};
      const BITMAPINFOHEADER* bih = nullptr;
      // Only VideoInfo and VideoInfo2 types give a size; a bottom-up height of -480 is stored as
      // 480.
      if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER) && mt.pbFormat)
        bih = &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
      else if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2) && mt.pbFormat)
        bih = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
      if (bih) {
        rendered.width = bih->biWidth;
        rendered.height = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
      }
      (toVideo ? video : audio).push_back(rendered);
      // The renderer is only removed when both ends came loose, so a filter still attached to a
      // pin is never removed.
      if (SUCCEEDED(d1) && SUCCEEDED(d2)) RemoveFilter(next);
    } else {
      // Filters that are not renderers, such as decoders and splitters, are passed through, and
      // their outputs are added to the caller's own lists.
      hr = CollectRenderedPins(next, video, audio, depth + 1);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

HRESULT CGraphConverter::AddFrameChanger(int num, int den, CComPtr<IBaseFilter>& filter,
                                         CFrameRateChanger*& changer) {
  // The rate is set on the changer before the filter is added to the graph.
  HRESULT hr = NewFilter(filter, changer);
  if (FAILED(hr)) return hr;
  changer->SetFrameRate(num, den);
  return AddFilter(filter, L"Veyl Frame Changer");
}

HRESULT CGraphConverter::ConnectPlanar(IPin* pin, IBaseFilter* filter) {
  // The decoder's 4:2:0 types, in its own order, before any RGB one. Odd
  // sides have no whole chroma samples: such pictures go as RGB.
  CComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(&types)) || !types) return VFW_E_CANNOT_CONNECT;
  AM_MEDIA_TYPE* pmt = nullptr;
  HRESULT hr = VFW_E_CANNOT_CONNECT;
  // Stops at the first type that connects, or after 64 types. A 720x576 YV12 type is tried, a
  // 721x480 one is skipped, and a type with no bitmap header is skipped. When none connects, the
  // result stays VFW_E_CANNOT_CONNECT, so the caller can fall back.
  for (int n = 0; n < 64 && FAILED(hr) && types->Next(1, &pmt, nullptr) == S_OK && pmt; ++n) {
    const GUID& s = pmt->subtype;
    const BITMAPINFOHEADER* bih = VideoBitmapHeader(*pmt);
    const bool even = bih && bih->biWidth % 2 == 0 && bih->biHeight % 2 == 0;
    if (even && (s == MEDIASUBTYPE_YV12 || s == MEDIASUBTYPE_I420 || s == MEDIASUBTYPE_IYUV))
      hr = ConnectPinToFilterDirect(pin, filter, pmt);
    DeleteMediaType(pmt);
    pmt = nullptr;
  }
  return hr;
}

HRESULT CGraphConverter::ConnectToFrameChanger(IPin* pin, IBaseFilter* filter, CFrameRateChanger* changer,
                                               bool planar) {
  // Four tries in turn: planar 4:2:0, a connection with any type, the layout converter, and a
  // plain connection. The input mode stays at 1 for the first three and drops to 0 only for the
  // last one.
  changer->SetInputMode(1);
  changer->SetPlanarInput(planar);
  HRESULT hr = planar ? ConnectPlanar(pin, filter) : VFW_E_CANNOT_CONNECT;
  if (FAILED(hr)) hr = ConnectPinToFilterDirectEx(pin, filter, nullptr, true, true);
  if (FAILED(hr)) hr = ConnectThroughLayoutConverter(pin, filter);
  if (FAILED(hr)) {
    changer->SetInputMode(0);
    hr = ConnectPinToFilterDirect(pin, filter, nullptr);
  }
  // The failure text is only set once every try has failed.
  if (FAILED(hr)) m_strFailure = "Connect Video Decompressor to Frame Rate Changer Failed\n";
  return hr;
}

HRESULT CGraphConverter::ConnectThroughLayoutConverter(IPin* pin, IBaseFilter* changer) {
  // Uncompressed YUV that nothing upstream turns into RGB (a source that
  // makes its pictures itself): the platform's resizer, at the same size,
  // converts the layout.
  CMediaType mt;
  {
    CComPtr<IEnumMediaTypes> types;
    AM_MEDIA_TYPE* first = nullptr;
    // Only the first offered type is looked at; a pin offering none is refused.
    if (FAILED(pin->EnumMediaTypes(&types)) || !types || types->Next(1, &first, nullptr) != S_OK || !first)
      return VFW_E_CANNOT_CONNECT;
    mt.Set(*first);
    DeleteMediaType(first);
  }
  const GUID& s = mt.subtype;
  // Only video with a bitmap header in YUY2, UYVY, YV12 or I420 is handled. For anything else the
  // caller gets VFW_E_CANNOT_CONNECT and moves on to its next try.
  if (mt.majortype != MEDIATYPE_Video || !VideoBitmapHeader(mt) ||
      !(s == MEDIASUBTYPE_YUY2 || s == MEDIASUBTYPE_UYVY || s == MEDIASUBTYPE_YV12 || s == MEDIASUBTYPE_I420))
    return VFW_E_CANNOT_CONNECT;
  CComPtr<IBaseFilter> resizer;
  HRESULT hr = CoCreateInstance(CLSID_VideoResizer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&resizer));
  if (FAILED(hr) || !resizer) return FAILED(hr) ? hr : E_FAIL;
  hr = AddFilter(resizer, L"Resizer");
  if (FAILED(hr)) return hr;
  // The pin joins the resizer with any type. Its output is then asked for RGB24 at the same width,
  // a positive height and the same frame time.
  hr = ConnectPinToFilterDirect(pin, resizer, nullptr);
  IPin* out = GetFirstPinByDirection(resizer, PINDIR_OUTPUT);
  // It offers the layout it receives; RGB24 of the same size is asked for.
  const BITMAPINFOHEADER* bih = VideoBitmapHeader(mt);
  CMediaType rgb;
  if (SUCCEEDED(hr))
    hr = bih ? MakeRawVideoType(&rgb, RawVideo::RGB24, bih->biWidth, std::abs(bih->biHeight), VideoFrameTime(mt))
             : E_FAIL;
  if (SUCCEEDED(hr)) hr = out ? ConnectPinToFilterDirectEx(out, changer, &rgb, false, false) : E_FAIL;
  // On any failure after the resizer was added, the pin is unhooked and the resizer removed, so
  // the next fallback starts from the graph as it was.
  if (FAILED(hr)) {
    Disconnect(pin);
    RemoveFilter(resizer);
  }
  return hr;
}

HRESULT CGraphConverter::ConnectVideoToMuxer(IPin* pin, IBaseFilter* sink) {
  CComPtr<IBaseFilter> filter;
  CFrameRateChanger* changer = nullptr;
  HRESULT hr = AddFrameChanger(m_nRateNum, m_nRateDen, filter, changer);
  if (FAILED(hr)) return hr;
  // The changer is recorded before any connection is tried, so it stays recorded even when a later
  // step fails.
  m_pFrameChanger = filter;
  // The sinks read the decoder's 4:2:0 pictures themselves; the frame
  // changer converts only the frames it writes as pictures.
  hr = ConnectToFrameChanger(pin, filter, changer, true);
  if (FAILED(hr)) return hr;
  // Picture output is only set up for an image mode above kNoImages.
  if (m_nImageMode > CFrameRateChanger::kNoImages) {
    changer->SetPictureTurn(m_nTurn);
    // The thumbnail is one of the job's files; the pictures of a series are
    // written under their own names.
    std::wstring path = m_strImagePath;
    if (m_nImageMode == CFrameRateChanger::kThumbnail) {
      std::string error;
      // A thumbnail's path is reserved through the job's files; an empty result refuses the job
      // with the reservation's own error text.
      const std::string temp = m_pFiles->Reserve(WideToUtf8(m_strImagePath), &error);
      if (temp.empty()) return Refuse(E_INVALIDARG, error);
      path = Utf8ToWide(temp);
    } else {
      changer->SetPictureFiles(m_pFiles, m_bReplacePictures);
    }
    hr = changer->SetImageOutput(m_nImageMode, path.c_str(), m_nImageTime, m_nImageWidth, m_nImageHeight);
    if (FAILED(hr))
      return Refuse(hr, "The frame changer refused the picture output (interval or time " + std::to_string(m_nImageTime) +
                            " ms, " + std::to_string(m_nImageWidth) + "x" + std::to_string(m_nImageHeight) + ")\n");
  }
  IPin* out = GetFirstPinByDirection(filter, PINDIR_OUTPUT);
  IPin* in = GetFirstUnconnectedPin(sink, PINDIR_INPUT);
  // The sink's first free input is used, and VFW_E_NOT_FOUND is returned when either pin is
  // missing.
  hr = out && in ? ConnectDirect(out, in, nullptr) : VFW_E_NOT_FOUND;
  if (FAILED(hr)) m_strFailure = "Connect video stream to Muxer Failed, seems no suitable video decoder\n";
  return hr;
}

HRESULT CGraphConverter::ConnectAudioToMuxer(IPin* pin, IBaseFilter* sink) {
  // The holder keeps a counted reference to whichever pin feeds the sink, which is the source pin
  // or the resampler's output.
  CComPtr<IPin> from(pin);
  HRESULT hr = S_OK;
  // A pin that offers only 24-bit PCM goes through the ACM wrapper; one that also offers 16-bit
  // PCM goes straight to the sink.
  if (OffersOnlyOtherPcm(pin)) {
    CComPtr<IBaseFilter> resample;
    hr = CoCreateInstance(CLSID_ACMWrapper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&resample));
    if (SUCCEEDED(hr)) hr = AddFilter(resample, L"PCM Resample");
    if (SUCCEEDED(hr)) hr = ConnectPinToFilterDirect(pin, resample, nullptr);
    // Each step only runs when the one before it succeeded, so one failure skips the rest of the
    // chain and sets the failure text.
    if (SUCCEEDED(hr)) {
      from = GetFirstPinByDirection(resample, PINDIR_OUTPUT);
      if (!from) hr = E_FAIL;
    }
  }
  if (SUCCEEDED(hr)) hr = ConnectPinToFilterDirect(from, sink, nullptr);
  if (FAILED(hr)) m_strFailure = "Connect audio stream to Muxer Failed\n";
  return hr;
}

HRESULT CGraphConverter::ConnectVideoToCompressor(IPin* pin, IBaseFilter* sink, bool keepRate) {
  CComPtr<IBaseFilter> filter;
  CFrameRateChanger* changer = nullptr;
  // Keeping the rate passes 0 for both numerator and denominator in place of the job's rate.
  HRESULT hr = AddFrameChanger(keepRate ? 0 : m_nRateNum, keepRate ? 0 : m_nRateDen, filter, changer);
  if (FAILED(hr)) return hr;
  m_pFrameChanger = filter;
  // The writer writes its pictures as they come: a turned picture is turned
  // upright in front of the frame changer, and goes on at its new shape.
  if (m_nTurn) {
    CComPtr<IBaseFilter> turner;
    CPictureTurner* turn = nullptr;
    hr = NewFilter(turner, turn);
    if (SUCCEEDED(hr)) hr = turn->SetTurn(m_nTurn);
    if (SUCCEEDED(hr)) hr = AddFilter(turner, L"Picture Turner");
    if (SUCCEEDED(hr)) {
      // The turner takes 4:2:0 when the sizes allow it, and any type otherwise. Its output then
      // stands in for the decoder's pin from here on.
      hr = ConnectPlanar(pin, turner);
      if (FAILED(hr)) hr = ConnectPinToFilterDirect(pin, turner, nullptr);
    }
    IPin* turned = SUCCEEDED(hr) ? GetFirstPinByDirection(turner, PINDIR_OUTPUT) : nullptr;
    if (!turned) {
      m_strFailure = "Connect Video Decompressor to Picture Turner Failed\n";
      return FAILED(hr) ? hr : E_FAIL;
    }
    pin = turned;
  }
  // The writer encodes 4:2:0 and the resizer scales it as it is: the
  // decoder's own planes go through, with no RGB stage on the way.
  hr = ConnectToFrameChanger(pin, filter, changer, true);
  if (FAILED(hr)) return hr;

  // The first connection fixes the type the decoder and changer agree on. Both ends are then
  // unhooked and joined again through ConnectWithResizer with that type, resizing allowed and the
  // size not kept.
  CMediaType mt;
  hr = pin->ConnectionMediaType(&mt);
  if (SUCCEEDED(hr)) {
    CComPtr<IPin> peer;
    pin->ConnectedTo(&peer);
    Disconnect(pin);
    if (peer) Disconnect(peer);
    hr = ConnectWithResizer(pin, filter, &mt, true, false);
  }
  if (FAILED(hr)) {
    m_strFailure = "Connect Video Decompressor to Frame Rate Changer with resizer Failed\n";
    return hr;
  }

  // The time checker sits between the changer and the sink, so the chain runs changer, then
  // checker, then sink.
  CComPtr<IBaseFilter> checker;
  CMediaTimeChecker* timer = nullptr;
  hr = NewFilter(checker, timer);
  if (SUCCEEDED(hr)) hr = AddFilter(checker, L"Media VTimer");
  IPin* out = GetFirstPinByDirection(filter, PINDIR_OUTPUT);
  if (SUCCEEDED(hr)) hr = out ? ConnectPinToFilterDirect(out, checker, nullptr) : E_FAIL;
  if (FAILED(hr)) {
    m_strFailure = "Connect Frame Rate Changer to Media VTimer Failed\n";
    return hr;
  }
  IPin* timed = GetFirstPinByDirection(checker, PINDIR_OUTPUT);
  hr = timed ? ConnectPinToFilterDirect(timed, sink, nullptr) : E_FAIL;
  if (FAILED(hr)) m_strFailure = "Connect video stream to Muxer Failed\n";
  return hr;
}
