#include "streams/SourceBound.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/com/ComBase.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/MediaType.h"
#include "platform/dshow/RefTime.h"
#include "platform/win32/CodePage.h"
#include "streams/StreamTime.h"

namespace {

// Filters between a sink and its source: decoders, converters, the
// frame changer; far fewer than this.
constexpr int kMaxDepth = 32;

std::vector<CComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION want) {
  std::vector<CComPtr<IPin>> pins;
  CComPtr<IEnumPins> list;
  if (!filter || FAILED(filter->EnumPins(&list)) || !list) return pins;
  for (int i = 0; i < 256; i++) {
    IPin* pin = nullptr;
    if (list->Next(1, &pin, nullptr) != S_OK || !pin) break;
    PIN_DIRECTION dir;
    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == want) pins.emplace_back(pin);
    pin->Release();
  }
  return pins;
}

CComPtr<IBaseFilter> FilterOf(IPin* pin) {
  PIN_INFO info{};
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return nullptr;
  CComPtr<IBaseFilter> filter(info.pFilter);
  if (info.pFilter) info.pFilter->Release();
  return filter;
}

// A sound stream's byte rate as its format states it, where it can be
// believed; 0 for another kind of stream or a rate that cannot (nor with a
// sample rate no sound has). PCM states
// its own exactly. A compressed format's rate is believed only well below
// what 16-bit PCM of its channels and rate takes: readers that know no rate
// fill in that PCM rate (or half of it), and a rate taken higher than the
// sound's would bound the source short of what it holds.
DWORD SoundByteRateOf(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype != MEDIATYPE_Audio || mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat ||
      mt.cbFormat < sizeof(WAVEFORMATEX))
    return 0;
  const auto& wfe = *reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
  // A sample rate no sound is recorded at is damage, which no byte rate
  // worked out from it survives.
  if (wfe.nSamplesPerSec < 1000 || wfe.nSamplesPerSec > 768000) return 0;
  const UINT64 stated = wfe.nAvgBytesPerSec;
  if (mt.subtype == MEDIASUBTYPE_PCM || mt.subtype == MEDIASUBTYPE_IEEE_FLOAT)
    return stated == static_cast<UINT64>(wfe.nSamplesPerSec) * wfe.nBlockAlign ? wfe.nAvgBytesPerSec : 0;
  const UINT64 pcm = static_cast<UINT64>(wfe.nSamplesPerSec) * wfe.nChannels * 2;
  return stated * 4 < pcm ? wfe.nAvgBytesPerSec : 0;
}

// The type an output pin carries: its connection's, else the first it
// offers.
DWORD SoundByteRateOf(IPin* pin) {
  AM_MEDIA_TYPE mt{};
  if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
    const DWORD rate = SoundByteRateOf(mt);
    FreeMediaType(mt);
    return rate;
  }
  CComPtr<IEnumMediaTypes> types;
  AM_MEDIA_TYPE* first = nullptr;
  if (FAILED(pin->EnumMediaTypes(&types)) || !types || types->Next(1, &first, nullptr) != S_OK || !first) return 0;
  const DWORD rate = SoundByteRateOf(*first);
  DeleteMediaType(first);
  return rate;
}

// The size of the file a filter reads: from the byte stream that feeds it,
// or from the file it opened; -1 when it reads none.
LONGLONG FileSizeOf(IBaseFilter* filter) {
  for (const auto& in : PinsOf(filter, PINDIR_INPUT)) {
    CComPtr<IPin> peer;
    if (FAILED(in->ConnectedTo(&peer)) || !peer) continue;
    CComQIPtr<IAsyncReader> reader(peer.p);
    LONGLONG total = 0, available = 0;
    if (reader && SUCCEEDED(reader->Length(&total, &available)) && total > 0) return total;
  }
  CComQIPtr<IFileSourceFilter> source(filter);
  LPOLESTR name = nullptr;
  if (!source || FAILED(source->GetCurFile(&name, nullptr)) || !name) return -1;
  struct stat st {};
  const bool found = stat(WideToUtf8(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  CoTaskMemFree(name);
  return found ? static_cast<LONGLONG>(st.st_size) : -1;
}

}  // namespace

SourceBound SourceBoundOf(IPin* input) {
  SourceBound bound;
  // `at`: the output pin the stream leaves each filter by, upstream.
  CComPtr<IPin> at;
  if (!input || FAILED(input->ConnectedTo(&at)) || !at) return bound;
  for (int depth = 0; depth < kMaxDepth; depth++) {
    CComPtr<IBaseFilter> filter = FilterOf(at);
    if (!filter) return bound;
    const LONGLONG size = FileSizeOf(filter);
    if (size > 0) {
      // The stream's own bytes are some of the file's, at its own rate.
      const DWORD rate = SoundByteRateOf(at);
      if (rate == 0) return bound;
      bound.bytes = size;
      bound.byteRate = rate;
      bound.held = static_cast<REFERENCE_TIME>(std::min(
          static_cast<double>(size) / rate * kRunAwayMargin * StreamTime::kSecond, 9e18));
      return bound;
    }
    // Upstream along the first connected input.
    CComPtr<IPin> next;
    for (const auto& in : PinsOf(filter, PINDIR_INPUT))
      if (SUCCEEDED(in->ConnectedTo(&next)) && next) break;
    if (!next) return bound;
    at = next;
  }
  return bound;
}

REFERENCE_TIME SourceBound::Limit(REFERENCE_TIME first) const {
  return held > 0 ? AddRefTimes(std::max<REFERENCE_TIME>(first, 0), held) : INT64_MAX;
}

std::string SourceBound::Text(const std::string& stream, REFERENCE_TIME limit) const {
  char text[400];
  std::snprintf(text, sizeof text,
                "The %s ran past %.1f s, more than the source can hold (%lld bytes, its sound at %lu bytes/s): the "
                "rest of it was left out\n",
                stream.c_str(), static_cast<double>(limit) / StreamTime::kSecond, static_cast<long long>(bytes),
                static_cast<unsigned long>(byteRate));
  return text;
}
