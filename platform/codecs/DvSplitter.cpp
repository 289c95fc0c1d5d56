/*
 * Splits a type-1 DV stream, whose frames carry interleaved picture and sound, into a video output
 * and an audio output. When the input pin's type is set, TypesFor builds both output types from
 * the DVINFO block, and each output pin offers that as its only type. For each received frame,
 * Split passes the whole frame to the video pin. DeliverSound then decodes the frame's sound with
 * libavformat's DV demuxer (FrameSound) and cuts the PCM into timed samples. m_csReceive keeps
 * frame handling apart from Stop and Pause, and m_csFilter guards state and flushing. Per-output
 * tallies record delivered times for GetRunStreams.
 */
#include "platform/codecs/DvSplitter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/dshow/Errors.h"
#include "platform/dshow/PosPassThru.h"

namespace {

// DVINFO's packs keep their four bytes in file order: the system bit
// (625/50) is in the third byte of the picture and sound source packs, the
// display mode in the low bits of the picture control pack's second.
constexpr BYTE kSystem625 = 0x20;

// n counts bytes from the low end, so n=2 is the pack's third byte as stored.
BYTE PackByte(DWORD pack, int n) { return static_cast<BYTE>(pack >> (8 * n)); }

struct DvShape {
  bool pal;
  bool wide;
  int rate;  // of the sound
};

// What the DVINFO says; packs left unset (all ones, or a block of zeros
// from a writer that filled in nothing) say nothing.
DvShape ShapeOf(const DVINFO& info) {
  // A pack counts as set unless it is all ones or zero.
  auto set = [](DWORD pack) { return pack != 0xFFFFFFFF && pack != 0; };
  // Defaults used for any field the DVINFO leaves unset: 625/50 system, 4:3, 48000 Hz sound.
  DvShape s{true, false, 48000};
  // The picture source pack decides the system; the sound source pack is read only when the
  // picture pack is unset.
  if (set(info.dwDVVAuxSrc)) s.pal = PackByte(info.dwDVVAuxSrc, 2) & kSystem625;
  else if (set(info.dwDVAAuxSrc)) s.pal = PackByte(info.dwDVAAuxSrc, 2) & kSystem625;
  if (set(info.dwDVVAuxCtl)) {
    // 16:9 full (2) or, on a consumer tape, the 16:9 of code 7.
    const BYTE display = PackByte(info.dwDVVAuxCtl, 1) & 0x07;
    s.wide = display == 2 || display == 7;
  }
  if (set(info.dwDVAAuxSrc)) {
    // Indexed by bits 3–5 of the sound source pack's fourth byte. For example, 0x08 gives index 1
    // and 44100; codes 3 to 7 fall back to 48000.
    static const int kRates[8] = {48000, 44100, 32000, 48000, 48000, 48000, 48000, 48000};
    s.rate = kRates[(PackByte(info.dwDVAAuxSrc, 3) >> 3) & 0x07];
  }
  return s;
}

DWORD FrameBytes(bool pal) { return pal ? 144000 : 120000; }

// libavformat's DV demuxer over the bytes of one frame.
struct FrameBytesReader {
  const BYTE* data;
  size_t size;
  // Bytes already handed to the demuxer; never more than size.
  size_t pos;
};

// AVIO read callback. It copies up to size bytes from pos and returns AVERROR_EOF once the frame
// is used up, so the demuxer sees the frame as a whole file. A negative size counts as zero, which
// also reports end of file.
int ReadFrameBytes(void* opaque, uint8_t* buf, int size) {
  auto* r = static_cast<FrameBytesReader*>(opaque);
  const size_t n = std::min(static_cast<size_t>(std::max(size, 0)), r->size - r->pos);
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buf, r->data + r->pos, n);
  r->pos += n;
  return static_cast<int>(n);
}

// Frees the buffer through the context, because libavformat may swap the buffer it was given for
// another, and then frees the context itself.
struct IoDeleter {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
// avformat_close_input frees the format context but leaves a custom AVIO context to IoDeleter.
struct InputDeleter {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};

// The first channel pair of a frame's sound, as interleaved 16-bit
// samples, and its rate; false when the frame holds none.
bool FrameSound(const BYTE* frame, size_t size, std::vector<BYTE>& pcm, int* rate) {
  pcm.clear();
  // Looked up once, on the first call, and kept for every later call.
  static const AVInputFormat* dv = av_find_input_format("dv");
  if (!dv || size == 0) return false;
  FrameBytesReader reader{frame, size, 0};
  constexpr int kBuffer = 4096;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
  if (!buffer) return false;
  // Write flag 0 and no seek callback: the demuxer reads the frame once, front to back.
  std::unique_ptr<AVIOContext, IoDeleter> io(
      avio_alloc_context(buffer, kBuffer, 0, &reader, ReadFrameBytes, nullptr, nullptr));
  if (!io) {
    av_free(buffer);
    return false;
  }
  AVFormatContext* raw = avformat_alloc_context();
  // Returning here still frees buffer, through io's deleter.
  if (!raw) return false;
  raw->pb = io.get();
  // Marks pb as owned by the caller, so closing the input does not free io.
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  // On failure avformat_open_input frees raw itself, so raw is wrapped only after it succeeds.
  if (avformat_open_input(&raw, nullptr, dv, nullptr) < 0) return false;
  std::unique_ptr<AVFormatContext, InputDeleter> fmt(raw);
  AvPacketPtr packet(av_packet_alloc());
  if (!packet) return false;
  int first = -1;
  while (av_read_frame(fmt.get(), packet.get()) >= 0) {
    const AVStream* st = fmt->streams[packet->stream_index];
    // Only packets of the first audio stream that is stereo with a positive rate are collected.
    // Later audio streams and non-stereo streams are skipped, and rate takes that stream's rate.
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && (first < 0 || first == packet->stream_index) &&
        st->codecpar->ch_layout.nb_channels == 2 && st->codecpar->sample_rate > 0) {
      first = packet->stream_index;
      *rate = st->codecpar->sample_rate;
      pcm.insert(pcm.end(), packet->data, packet->data + packet->size);
    }
    av_packet_unref(packet.get());
  }
  // Cut to whole 4-byte frames (two 16-bit samples), so 4102 bytes become 4100. The result is
  // false when not even one frame remains.
  pcm.resize(pcm.size() / 4 * 4);
  return !pcm.empty();
}

}  // namespace

// ---------------------------------------------------------------------------
// Pins

CDvInputPin::CDvInputPin(CDvSplitterFilter* filter, HRESULT* phr)
    : CBaseInputPin("DV splitter input", filter, &filter->m_csFilter, phr, L"Input"), m_pDv(filter) {}

// Only checks the type; the output types are built in SetMediaType.
HRESULT CDvInputPin::CheckMediaType(const CMediaType* pmt) {
  return pmt && CDvSplitterFilter::TypesFor(*pmt, nullptr, nullptr) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// The base class records the input type first. TypesFor then stores the derived video and audio
// types in the filter, where the output pins read them.
HRESULT CDvInputPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  return CDvSplitterFilter::TypesFor(*pmt, &m_pDv->m_videoType, &m_pDv->m_audioType) ? S_OK
                                                                                     : VFW_E_TYPE_NOT_ACCEPTED;
}

// m_csReceive is held for the whole frame, and Stop waits on it. Any base result other than S_OK
// is passed back without splitting the frame.
STDMETHODIMP CDvInputPin::Receive(IMediaSample* sample) {
  CAutoLock lock(&m_pDv->m_csReceive);
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return m_pDv->Split(sample);
}

// Takes the same lock as Receive, so end-of-stream cannot overtake a frame being split.
// Unconnected outputs are skipped.
STDMETHODIMP CDvInputPin::EndOfStream() {
  CAutoLock lock(&m_pDv->m_csReceive);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  for (CDvOutputPin* out : {m_pDv->m_video.get(), m_pDv->m_audio.get()})
    if (out->IsConnected()) out->DeliverEndOfStream();
  return S_OK;
}

// The base BeginFlush runs first so that Receive starts refusing samples; then the flush goes to
// each connected output. Returns the base result.
STDMETHODIMP CDvInputPin::BeginFlush() {
  CAutoLock lock(&m_pDv->m_csFilter);
  HRESULT hr = CBaseInputPin::BeginFlush();
  for (CDvOutputPin* out : {m_pDv->m_video.get(), m_pDv->m_audio.get()})
    if (out->IsConnected()) out->DeliverBeginFlush();
  return hr;
}

// Each connected output ends its flush before the input clears its own flushing state.
STDMETHODIMP CDvInputPin::EndFlush() {
  CAutoLock lock(&m_pDv->m_csFilter);
  for (CDvOutputPin* out : {m_pDv->m_video.get(), m_pDv->m_audio.get()})
    if (out->IsConnected()) out->DeliverEndFlush();
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP CDvInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBasePin::NewSegment(start, stop, rate);
  for (CDvOutputPin* out : {m_pDv->m_video.get(), m_pDv->m_audio.get()})
    if (out->IsConnected()) out->DeliverNewSegment(start, stop, rate);
  return S_OK;
}

CDvOutputPin::CDvOutputPin(CDvSplitterFilter* filter, HRESULT* phr, LPCWSTR name, bool video)
    : CBaseOutputPin("DV splitter output", filter, &filter->m_csFilter, phr, name), m_pDv(filter), m_video(video) {}

CDvOutputPin::~CDvOutputPin() {
  if (m_pPosition) m_pPosition->Release();
}

// Only IMediaSeeking is handled here. On the first request a CPosPassThru is built over the input
// pin and its inner unknown is kept, so later requests reuse it. If its constructor reports
// failure through hr, it is released and that error is returned.
HRESULT STDMETHODCALLTYPE CDvOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid != IID_IMediaSeeking) return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
  if (!m_pPosition) {
    HRESULT hr = S_OK;
    auto* pass = new (std::nothrow) CPosPassThru("DV splitter seeking", GetOwner(), &hr, m_pDv->m_input.get());
    if (!pass) return E_OUTOFMEMORY;
    m_pPosition = pass->GetInnerUnknown();
    m_pPosition->AddRef();
    if (FAILED(hr)) {
      m_pPosition->Release();
      m_pPosition = nullptr;
      return hr;
    }
  }
  return m_pPosition->QueryInterface(riid, ppv);
}

HRESULT CDvOutputPin::CheckConnect(IPin* pin) {
  // The outputs' types follow the input's.
  if (!m_pDv->m_input->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CDvOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt || !m_pDv->m_input->IsConnected()) return VFW_E_TYPE_NOT_ACCEPTED;
  // The only acceptable type is the exact one TypesFor built for this pin.
  const CMediaType& own = m_video ? m_pDv->m_videoType : m_pDv->m_audioType;
  return *pmt == own ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CDvOutputPin::GetMediaType(int position, CMediaType* pmt) {
  if (position < 0) return E_INVALIDARG;
  // Offers that one type at position 0, and nothing while the input is unconnected.
  if (position > 0 || !m_pDv->m_input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  *pmt = m_video ? m_pDv->m_videoType : m_pDv->m_audioType;
  return S_OK;
}

HRESULT CDvOutputPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES want = *request, got{};
  // A frame a sample; a frame's sound is at most 1/25 s of 48 kHz stereo
  // (a tenth more where its count runs ahead).
  want.cBuffers = std::max<long>(want.cBuffers, m_video ? 4 : 8);
  // Video buffers are sized for the larger 625-line frame, so frames of the other system fit too.
  // Sound: 48000*4/25 = 7680 bytes, and a tenth more gives 8448.
  const long bytes = m_video ? static_cast<long>(FrameBytes(true)) : 48000 * 4 / 25 * 11 / 10;
  want.cbBuffer = std::max<long>(want.cbBuffer, bytes);
  want.cbAlign = std::max<long>(want.cbAlign, 1);
  HRESULT hr = alloc->SetProperties(&want, &got);
  if (FAILED(hr)) return hr;
  // The allocator may grant less than asked; anything smaller than the needed size is refused.
  return got.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------------------
// Filter

CDvSplitterFilter::CDvSplitterFilter(LPUNKNOWN outer)
    : CBaseFilter("DV Splitter", outer, &m_csFilter, CLSID_DVSplitter) {
  // Pins are created in GetPin's order: input 0, video 1, audio 2.
  HRESULT hr = S_OK;
  m_input = std::make_unique<CDvInputPin>(this, &hr);
  m_video = std::make_unique<CDvOutputPin>(this, &hr, L"DVVidOut0", true);
  m_audio = std::make_unique<CDvOutputPin>(this, &hr, L"AudOut00", false);
}

CDvSplitterFilter::~CDvSplitterFilter() = default;

HRESULT CDvSplitterFilter::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateUnknownObject(outer, riid, ppv, [outer] { return new (std::nothrow) CDvSplitterFilter(outer); });
}

HRESULT STDMETHODCALLTYPE CDvSplitterFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IRunReport) return GetInterfaceAs<IRunReport>(this, ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CDvSplitterFilter::GetPin(int n) {
  switch (n) {
    case 0: return m_input.get();
    case 1: return m_video.get();
    case 2: return m_audio.get();
    default: return nullptr;
  }
}

STDMETHODIMP CDvSplitterFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  // The input first, so that Receive fails from now on; then wait for one
  // in progress.
  m_input->Inactive();
  // Blocks until a Receive in progress returns, and holds m_csReceive through the base Stop.
  CAutoLock receive(&m_csReceive);
  return CBaseFilter::Stop();
}

STDMETHODIMP CDvSplitterFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  // Only when leaving Stopped: resets the sound clock and starts each tally from the current
  // output type. m_csReceive is held so no frame is split meanwhile.
  if (m_State == State_Stopped) {
    CAutoLock receive(&m_csReceive);
    m_nextSound = 0;
    m_videoTally->BeginSource(m_videoType);
    m_audioTally->BeginSource(m_audioType);
  }
  return CBaseFilter::Pause();
}

std::vector<RunStream> CDvSplitterFilter::GetRunStreams() const {
  std::vector<RunStream> streams;
  // The types the pins connected with: the streaming thread may change the
  // sound's meanwhile.
  for (const auto& [pin, tally] : {std::pair{m_video.get(), m_videoTally.get()}, std::pair{m_audio.get(), m_audioTally.get()}}) {
    if (!pin->IsConnected() || !tally->Started()) continue;
    RunStream s = tally->Account();
    // Track 0 is the picture, track 1 the sound.
    s.track = pin == m_video.get() ? 0 : 1;
    s.type = pin->CurrentMediaType();
    streams.push_back(std::move(s));
  }
  return streams;
}

bool CDvSplitterFilter::TypesFor(const CMediaType& in, CMediaType* video, CMediaType* audio) {
  // Standard-definition DV (25 Mbit/s): the one kind whose system the
  // DVINFO tells.
  if (in.majortype != MEDIATYPE_Interleaved ||
      (in.subtype != MEDIASUBTYPE_dvsd && in.subtype != MEDIASUBTYPE_DVSD) || in.formattype != FORMAT_DvInfo ||
      !in.pbFormat || in.cbFormat < sizeof(DVINFO))
    return false;
  // With either pointer null, only the checks above are made, as CheckMediaType needs.
  if (!video || !audio) return true;
  DVINFO info;
  std::memcpy(&info, in.pbFormat, sizeof info);
  const DvShape shape = ShapeOf(info);
  video->InitMediaType();
  video->SetType(&MEDIATYPE_Video);
  video->SetSubtype(&in.subtype);
  video->SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(video->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!vih) return false;
  std::memset(vih, 0, sizeof *vih);
  const DWORD bytes = FrameBytes(shape.pal);
  // 625-line frames last UNITS/25 = 400000 units; the other system uses 333667. The bit rate
  // follows: 144000*8*10000000/400000 = 28800000.
  vih->AvgTimePerFrame = shape.pal ? UNITS / 25 : 333667;
  vih->dwBitRate = static_cast<DWORD>(int64_t{bytes} * 8 * UNITS / vih->AvgTimePerFrame);
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = 720;
  vih->bmiHeader.biHeight = shape.pal ? 576 : 480;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 24;
  // biCompression takes the subtype's FourCC, which FourCC-based subtypes hold in Data1.
  vih->bmiHeader.biCompression = in.subtype.Data1;
  vih->bmiHeader.biSizeImage = bytes;
  video->SetSampleSize(bytes);
  video->SetTemporalCompression(FALSE);
  SetVideoDisplayAspect(*video, shape.wide ? 16 : 4, shape.wide ? 9 : 3);
  // The sound starts as 16-bit stereo at the DVINFO's rate. DeliverSound replaces the type if
  // frames carry another rate.
  return SUCCEEDED(MakePcm16Type(audio, shape.rate, 2));
}

HRESULT CDvSplitterFilter::Split(IMediaSample* in) {
  BYTE* data = nullptr;
  if (FAILED(in->GetPointer(&data)) || !data) return E_POINTER;
  const size_t size = static_cast<size_t>(std::max<long>(in->GetActualDataLength(), 0));
  REFERENCE_TIME start = INVALID_TIME, stop = INVALID_TIME;
  const HRESULT timed = in->GetTime(&start, &stop);
  // If GetTime fails, both times are invalid. If it succeeds with a result other than S_OK (a
  // start only), just the stop is dropped.
  if (FAILED(timed)) start = stop = INVALID_TIME;
  else if (timed != S_OK) stop = INVALID_TIME;
  const bool discontinuity = in->IsDiscontinuity() == S_OK;

  if (m_video->IsConnected()) {
    m_videoTally->Add(start, stop);
    // Every DV frame stands alone. The frame goes on in the sample it came
    // in, unless that carries the interleaved stream's new type.
    AM_MEDIA_TYPE* type = nullptr;
    HRESULT hr = in->GetMediaType(&type);
    // S_FALSE with no type means the sample carries no type change, so the input sample itself
    // goes downstream marked as a sync point. Otherwise a copy without the type is sent.
    if (hr == S_FALSE && !type) {
      in->SetSyncPoint(TRUE);
      hr = m_video->Deliver(in);
    } else {
      if (type) DeleteMediaType(type);
      hr = DeliverCopy(in, data, size);
    }
    if (hr != S_OK) return hr;
  }
  if (!m_audio->IsConnected()) return S_OK;
  // A video result other than S_OK has already returned, so no sound is sent for that frame. A
  // frame without a start time continues the sound from where the last one ended.
  return DeliverSound(data, size, start != INVALID_TIME ? start : m_nextSound, discontinuity);
}

HRESULT CDvSplitterFilter::DeliverCopy(IMediaSample* in, const BYTE* data, size_t size) {
  IMediaSample* raw = nullptr;
  HRESULT hr = m_video->GetDeliveryBuffer(&raw, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  SamplePtr out(raw);
  BYTE* dst = nullptr;
  out->GetPointer(&dst);
  // A frame larger than the output buffer is cut to the buffer's size.
  const size_t n = std::min(size, static_cast<size_t>(std::max<long>(out->GetSize(), 0)));
  if (n) std::memcpy(dst, data, n);
  out->SetActualDataLength(static_cast<long>(n));
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT timed = in->GetTime(&start, &stop);
  // Times are copied as the input had them: both ends, the start only, or none when GetTime fails.
  if (SUCCEEDED(timed)) out->SetTime(&start, timed == S_OK ? &stop : nullptr);
  out->SetSyncPoint(TRUE);
  out->SetDiscontinuity(in->IsDiscontinuity() == S_OK ? TRUE : FALSE);
  return m_video->Deliver(out.get());
}

HRESULT CDvSplitterFilter::DeliverSound(const BYTE* frame, size_t size, REFERENCE_TIME start, bool discontinuity) {
  int rate = 0;
  // A frame without sound (or whose sound does not read) leaves its time
  // empty; the sound after it keeps its own time.
  if (!FrameSound(frame, size, m_pcm, &rate)) return S_OK;
  const WAVEFORMATEX* wfx = AudioWaveFormat(m_audioType);
  // A rate differing from the current audio type rebuilds m_audioType. The first sample of this
  // frame then carries the new type.
  const bool newRate = wfx && static_cast<int>(wfx->nSamplesPerSec) != rate;
  if (newRate && FAILED(MakePcm16Type(&m_audioType, rate, 2))) return E_OUTOFMEMORY;
  const BYTE* pcm = m_pcm.data();
  size_t left = m_pcm.size();
  bool first = true;
  while (left > 0) {
    IMediaSample* raw = nullptr;
    HRESULT hr = m_audio->GetDeliveryBuffer(&raw, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    SamplePtr out(raw);
    BYTE* dst = nullptr;
    out->GetPointer(&dst);
    // Each sample takes whole 4-byte frames up to the buffer size. A buffer under 4 bytes gives n
    // of 0 and fails here rather than looping without progress.
    const size_t n = std::min(left, static_cast<size_t>(std::max<long>(out->GetSize(), 0)) / 4 * 4);
    if (n == 0) return E_FAIL;
    std::memcpy(dst, pcm, n);
    out->SetActualDataLength(static_cast<long>(n));
    // rate is positive, since FrameSound only accepts streams with a positive rate. For example,
    // 7680 bytes are 1920 frames, and at 48000 Hz 1920*10000000/48000 = 400000 units.
    REFERENCE_TIME stop = start + static_cast<REFERENCE_TIME>(n / 4) * UNITS / rate;
    out->SetTime(&start, &stop);
    out->SetSyncPoint(TRUE);
    // Only a frame's first sample repeats the input's discontinuity.
    out->SetDiscontinuity(first && discontinuity ? TRUE : FALSE);
    if (first && newRate) out->SetMediaType(&m_audioType);
    first = false;
    m_audioTally->Add(start, stop);
    hr = m_audio->Deliver(out.get());
    if (hr != S_OK) return hr;
    pcm += n;
    left -= n;
    start = stop;
  }
  // The next frame without a start time resumes the sound from here.
  m_nextSound = start;
  return S_OK;
}
