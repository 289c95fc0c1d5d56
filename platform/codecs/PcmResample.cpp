/*
 * Converts PCM of 8-, 24- or 32-bit integer or 32/64-bit float samples into interleaved 16-bit PCM
 * at the same rate and channel count. ReadInputFormat decides what the input pin accepts and,
 * through SetMediaType, fills m_in, which every later step reads; GetMediaType offers a single
 * 16-bit output type built from it. StartStreaming makes a converter only when the input is not
 * already 16-bit integer, and Convert copies bytes straight through when there is none. Receive
 * spreads each input sample over as many output buffers as it needs, giving each piece its share
 * of the input's time span.
 */
#include "platform/codecs/PcmResample.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "platform/com/ComPtr.h"

CPcmResampleFilter::CPcmResampleFilter(LPUNKNOWN outer)
    : CTransformFilter("PCM Resample", outer, CLSID_ACMWrapper) {}

HRESULT CPcmResampleFilter::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateUnknownObject(outer, riid, ppv, [outer] { return new (std::nothrow) CPcmResampleFilter(outer); });
}

CPcmResampleFilter::InputFormat CPcmResampleFilter::ReadInputFormat(const CMediaType* mt) {
  InputFormat f;
  if (!mt || mt->majortype != MEDIATYPE_Audio) return f;
  const WAVEFORMATEX* wfx = AudioWaveFormat(*mt);
  if (!wfx) return f;
  WORD tag = wfx->wFormatTag;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    // An extensible format must hold its whole extension (22 bytes past WAVEFORMATEX) before
    // SubFormat is read; the subformat's plain tag then stands in for the extensible one.
    if (mt->cbFormat < sizeof(WAVEFORMATEXTENSIBLE) || wfx->cbSize < 22) return f;
    const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wfx);
    if (ext->SubFormat == KSDATAFORMAT_SUBTYPE_PCM)
      tag = WAVE_FORMAT_PCM;
    else if (ext->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)
      tag = WAVE_FORMAT_IEEE_FLOAT;
    else
      return f;
    // Valid bits narrower than the container are still read whole.
  }
  const int bits = wfx->wBitsPerSample;
  const bool okPcm = tag == WAVE_FORMAT_PCM && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const bool okFloat = tag == WAVE_FORMAT_IEEE_FLOAT && (bits == 32 || bits == 64);
  if (!okPcm && !okFloat) return f;
  if (wfx->nChannels < 1 || wfx->nChannels > 8 || wfx->nSamplesPerSec == 0 || wfx->nSamplesPerSec > 768000)
    return f;
  // The block must be exactly one frame (2 channels of 24 bits give 6 bytes), because Receive and
  // Convert step through the input by channels * bits / 8.
  if (wfx->nBlockAlign != wfx->nChannels * bits / 8) return f;
  f.bits = bits;
  f.isFloat = okFloat;
  f.channels = wfx->nChannels;
  f.rate = static_cast<int>(wfx->nSamplesPerSec);
  f.mask = WaveChannelMask(*mt);
  return f;
}

HRESULT CPcmResampleFilter::CheckInputType(const CMediaType* in) {
  return ReadInputFormat(in).bits ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CPcmResampleFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
  const InputFormat f = ReadInputFormat(in);
  if (!f.bits || !out || out->majortype != MEDIATYPE_Audio || out->subtype != MEDIASUBTYPE_PCM)
    return VFW_E_TYPE_NOT_ACCEPTED;
  const WAVEFORMATEX* w = AudioWaveFormat(*out);
  // w is read only after IsPcm16Type has passed; channels and rate must equal the input's, so only
  // the sample format changes.
  if (!IsPcm16Type(*out) || w->nChannels != f.channels || static_cast<int>(w->nSamplesPerSec) != f.rate)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CPcmResampleFilter::GetMediaType(int position, CMediaType* pmt) {
  if (position < 0) return E_INVALIDARG;
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  const InputFormat f = ReadInputFormat(&m_pInput->CurrentMediaType());
  if (!f.bits) return E_UNEXPECTED;
  // The speakers go on with the sound: the writers mix them down by it.
  return MakePcm16Type(pmt, f.rate, f.channels, f.mask);
}

HRESULT CPcmResampleFilter::SetMediaType(PIN_DIRECTION dir, const CMediaType* pmt) {
  if (dir == PINDIR_INPUT) m_in = ReadInputFormat(pmt);
  return S_OK;
}

HRESULT CPcmResampleFilter::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
  if (!m_in.bits) return E_UNEXPECTED;
  // A quarter second per buffer; larger input samples are split.
  const long frameBytes = 2L * m_in.channels;
  // 48000 Hz stereo asks for 12000 frames of 4 bytes, 48000 bytes; rates under 4096 Hz still get
  // 1024 frames.
  long bytes = std::max<long>(m_in.rate / 4, 1024) * frameBytes;
  ALLOCATOR_PROPERTIES want = *request, got{};
  want.cBuffers = std::max<long>(want.cBuffers, 4);
  want.cbBuffer = std::max<long>(want.cbBuffer, bytes);
  want.cbAlign = std::max<long>(want.cbAlign, 1);
  HRESULT hr = alloc->SetProperties(&want, &got);
  if (FAILED(hr)) return hr;
  // At least one output frame must fit, or Receive would find no room and fail.
  return got.cbBuffer >= frameBytes ? S_OK : E_FAIL;
}

HRESULT CPcmResampleFilter::StartStreaming() {
  // Dropping the converter first makes a 16-bit run after another format pass through instead of
  // reusing the old converter.
  m_swr.reset();
  if (!m_in.bits) return E_UNEXPECTED;
  if (m_in.bits == 16 && !m_in.isFloat) return S_OK;
  // 24-bit input also goes as 32-bit, since Convert widens it to S32 before the converter sees it.
  AVSampleFormat fmt = AV_SAMPLE_FMT_S32;
  if (m_in.isFloat)
    fmt = m_in.bits == 64 ? AV_SAMPLE_FMT_DBL : AV_SAMPLE_FMT_FLT;
  else if (m_in.bits == 8)
    fmt = AV_SAMPLE_FMT_U8;
  // Both sides get the same default layout and the same rate, so the converter changes only the
  // sample format; the speaker mask plays no part here.
  AVChannelLayout layout;
  av_channel_layout_default(&layout, m_in.channels);
  SwrContext* s = nullptr;
  int err = swr_alloc_set_opts2(&s, &layout, AV_SAMPLE_FMT_S16, m_in.rate, &layout, fmt, m_in.rate, 0, nullptr);
  av_channel_layout_uninit(&layout);
  if (err < 0 || !s) return E_OUTOFMEMORY;
  m_swr.reset(s);
  return swr_init(s) < 0 ? E_FAIL : S_OK;
}

bool CPcmResampleFilter::Convert(const BYTE* in, size_t frames, int16_t* out) {
  if (!m_swr) {
    std::memcpy(out, in, frames * 2 * m_in.channels);
    return true;
  }
  const uint8_t* src = in;
  if (m_in.bits == 24 && !m_in.isFloat) {
    // FFmpeg has no packed 24-bit format: widen to 32 bits first.
    const size_t n = frames * m_in.channels;
    m_unpacked.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const BYTE* p = in + 3 * i;
      // The three little-endian bytes fill the top 24 bits, so the sign comes from the top byte
      // and full scale matches S32: bytes 00 00 80 give 0x80000000, the lowest value.
      m_unpacked[i] = static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                                           (static_cast<uint32_t>(p[2]) << 24));
    }
    src = reinterpret_cast<const uint8_t*>(m_unpacked.data());
  }
  uint8_t* dst = reinterpret_cast<uint8_t*>(out);
  // Input and output rates are equal, so every frame is expected back in this one call; any
  // shortfall counts as failure.
  const int got = swr_convert(m_swr.get(), &dst, static_cast<int>(frames), &src, static_cast<int>(frames));
  return got == static_cast<int>(frames);
}

HRESULT CPcmResampleFilter::Receive(IMediaSample* sample) {
  if (!m_in.bits) return E_UNEXPECTED;
  BYTE* in = nullptr;
  if (FAILED(sample->GetPointer(&in))) return E_POINTER;
  const long length = sample->GetActualDataLength();
  // Stereo 24-bit input is 6 bytes a frame; the output frame is always 2 bytes a channel.
  const size_t inFrame = static_cast<size_t>(m_in.channels) * m_in.bits / 8;
  // A partial trailing frame cannot be converted; it is dropped.
  const size_t frames = length > 0 ? static_cast<size_t>(length) / inFrame : 0;
  REFERENCE_TIME start = 0, stop = 0;
  const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
  size_t done = 0;
  bool first = true;
  while (done < frames) {
    IMediaSample* out = nullptr;
    HRESULT hr = InitializeOutputSample(sample, &out);
    if (FAILED(hr)) return hr;
    SamplePtr hold(out);
    BYTE* dst = nullptr;
    out->GetPointer(&dst);
    // Room is counted in output frames, which decides how much input this buffer takes.
    const size_t room = static_cast<size_t>(out->GetSize()) / (2 * m_in.channels);
    if (room == 0) return E_FAIL;
    const size_t n = std::min(room, frames - done);
    if (!Convert(in + done * inFrame, n, reinterpret_cast<int16_t*>(dst))) return E_FAIL;
    out->SetActualDataLength(static_cast<long>(n * 2 * m_in.channels));
    if (timed) {
      // Times follow from frame counts: at 48000 Hz a piece beginning at frame 12000 starts
      // 2500000 units (a quarter second) after the input's start.
      REFERENCE_TIME s = start + static_cast<REFERENCE_TIME>(done) * UNITS / m_in.rate;
      REFERENCE_TIME e = start + static_cast<REFERENCE_TIME>(done + n) * UNITS / m_in.rate;
      out->SetTime(&s, &e);
    }
    // Later pieces of one input sample are not breaks; the first keeps whatever
    // InitializeOutputSample gave it.
    if (!first) out->SetDiscontinuity(FALSE);
    first = false;
    hr = m_pOutput->Deliver(out);
    // Any result other than S_OK, S_FALSE included, ends the rest of this sample.
    if (hr != S_OK) return hr;
    done += n;
  }
  return S_OK;
}
