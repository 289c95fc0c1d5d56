/*
 * The MPEG audio decoder filter: it keeps its settings in the current user's registry, gathers
 * input samples into a buffer for ProcessInput, and sends out decoded sound as PCM, or as S/PDIF
 * bursts for passthrough. Receive strips each sample's headers, appends the data and records its
 * time with the byte position it starts at. Deliver and DeliverBitstream match a frame's position
 * against those times through m_follower. When a time strays from the running count, PCM is held
 * in m_held until the stray is confirmed or rejected, then released. m_rtStart, m_rtCut, m_held,
 * m_rtHeld and m_fReleasePending carry this state between calls; StartStreaming, NewSegment and
 * EndFlush reset it under m_csReceive.
 */
#include "decoders/mpegaudio/MpaDecFilter.h"

#include <cmath>
#include <cstring>

#include "foundation/FilterHelpers.h"
#include "platform/com/ComPtr.h"
#include "decoders/mpegaudio/MpaDecSettingsWnd.h"
#include "foundation/FilterFactory.h"
#include "platform/dshow/RunCause.h"
#include "platform/win32/Registry.h"

namespace {

// The registry key under HKEY_CURRENT_USER that the constructor reads settings from and the
// destructor writes them back to.
constexpr char kSettingsKey[] = "Software\\Brisdane\\Filters\\MPEG Audio Decoder";

// GetMediaType uses these two to choose S/PDIF output for AC3 and DTS input.
bool IsAc3(const GUID& s) { return ClassifyMpaInput(s) == MpaInputKind::Ac3; }
bool IsDts(const GUID& s) { return ClassifyMpaInput(s) == MpaInputKind::Dts; }

// Succeeds only for a REG_DWORD of exactly four bytes; on any failure *value is left as it was, so
// the caller keeps its default.
bool ReadDword(HKEY key, const char* name, DWORD* value) {
  DWORD type = 0, size = sizeof(DWORD), v = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS) return false;
  if (type != REG_DWORD || size != sizeof(DWORD)) return false;
  *value = v;
  return true;
}

// The result is ignored: a value that cannot be written is simply not saved.
void WriteDword(HKEY key, const char* name, DWORD value) {
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

}  // namespace

CMpaDecInputPin::CMpaDecInputPin(CTransformFilter* filter, HRESULT* phr, LPCWSTR name)
    : CDecoderInputPin("CMpaDecInputPin", filter, phr, name) {}

// The constructor reports pin failures only through phr, so the object is returned even when *phr
// holds an error.
CUnknown* CMpaDecFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  CMpaDecFilter* filter = new CMpaDecFilter(outer, phr);
  return filter;
}

HRESULT CMpaDecFilter::CreateObject(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateFilterObject<CMpaDecFilter>(outer, riid, ppv);
}

CMpaDecFilter::CMpaDecFilter(LPUNKNOWN outer, HRESULT* phr)
    : CTransformFilter("CMpaDecFilter", outer, CLSID_MpaDecFilter) {
  // The pins are made before the settings are read; if either pin fails, the constructor returns
  // early and every setting keeps its default.
  HRESULT hr = S_OK;
  m_pInput = new CMpaDecInputPin(this, &hr, L"In");
  if (FAILED(hr)) {
    if (phr) *phr = hr;
    return;
  }
  m_pOutput = new CTransformOutputPin("CTransformOutputPin", this, &hr, L"Out");
  if (FAILED(hr)) {
    if (phr) *phr = hr;
    return;
  }

  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD v;
    // A value this decoder cannot produce is ignored and the default kept.
    if (ReadDword(key, "SampleFormat", &v) && IsValidSampleFormat(static_cast<int>(v))) {
      m_sampleFormat = static_cast<int>(v);
    }
    if (ReadDword(key, "Normalize", &v)) m_normalize = v != 0;
    // Boost is stored as the raw bits of a float in a DWORD. Values below 1, and NaN, fall back to
    // 1, the same rule SetBoost applies.
    if (ReadDword(key, "Boost", &v)) {
      float boost;
      std::memcpy(&boost, &v, sizeof(boost));
      m_boost = boost >= 1.0f ? boost : 1.0f;
    }
    // Speaker configs are stored without a range check. A negative AC3 or DTS value makes
    // GetMediaType offer S/PDIF passthrough.
    if (ReadDword(key, "Ac3SpeakerConfig", &v)) m_speakerConfig[MPADEC_AC3] = static_cast<int>(v);
    if (ReadDword(key, "DtsSpeakerConfig", &v)) m_speakerConfig[MPADEC_DTS] = static_cast<int>(v);
    if (ReadDword(key, "AacSpeakerConfig", &v)) m_speakerConfig[MPADEC_AAC] = static_cast<int>(v);
    if (ReadDword(key, "Ac3DynamicRangeControl", &v)) m_dynamicRange[MPADEC_AC3] = v != 0;
    if (ReadDword(key, "DtsDynamicRangeControl", &v)) m_dynamicRange[MPADEC_DTS] = v != 0;
    if (ReadDword(key, "AacDynamicRangeControl", &v)) m_dynamicRange[MPADEC_AAC] = v != 0;
    RegCloseKey(key);
  }
}

CMpaDecFilter::~CMpaDecFilter() {
  // RegCreateKeyExA makes the key if it is absent, so the first run saves every setting. The
  // decoders are freed only after that.
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    // Copies the float's bits into a DWORD, the inverse of the constructor's read.
    DWORD boost;
    std::memcpy(&boost, &m_boost, sizeof(boost));
    WriteDword(key, "SampleFormat", static_cast<DWORD>(m_sampleFormat));
    WriteDword(key, "Normalize", m_normalize ? 1 : 0);
    WriteDword(key, "Boost", boost);
    WriteDword(key, "Ac3SpeakerConfig", static_cast<DWORD>(m_speakerConfig[MPADEC_AC3]));
    WriteDword(key, "DtsSpeakerConfig", static_cast<DWORD>(m_speakerConfig[MPADEC_DTS]));
    WriteDword(key, "AacSpeakerConfig", static_cast<DWORD>(m_speakerConfig[MPADEC_AAC]));
    WriteDword(key, "Ac3DynamicRangeControl", m_dynamicRange[MPADEC_AC3] ? 1 : 0);
    WriteDword(key, "DtsDynamicRangeControl", m_dynamicRange[MPADEC_DTS] ? 1 : 0);
    WriteDword(key, "AacDynamicRangeControl", m_dynamicRange[MPADEC_AAC] ? 1 : 0);
    RegCloseKey(key);
  }
  FreeDecoders();
}

std::vector<RunStream> CMpaDecFilter::GetRunStreams() const {
  // Reports no stream until at least one unit has been counted.
  RunStream decoded = m_decoded.Account();
  if (decoded.units == 0) return {};
  return {decoded};
}

HRESULT STDMETHODCALLTYPE CMpaDecFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IRunReport) return GetInterfaceAs<IRunReport>(this, ppv);
  if (riid == IID_IMpaDecFilter) return GetInterfaceAs<IMpaDecFilter>(this, ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterfaceAs<ISpecifyPropertyPages>(this, ppv);
  if (riid == IID_ISpecifyPropertyPages2) return GetInterfaceAs<ISpecifyPropertyPages2>(this, ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

// ---------------------------------------------------------------------------
// Streaming

HRESULT CMpaDecFilter::Receive(IMediaSample* sample) {
  // The same lock is held by EndOfStream, EndFlush and NewSegment, so a flush or segment change
  // never runs in the middle of decoding a sample.
  CAutoLock lock(&m_csReceive);
  AM_SAMPLE2_PROPERTIES* props = static_cast<CMpaDecInputPin*>(m_pInput)->SampleProps();
  // Samples that carry no media, such as stream control, go downstream untouched and are not
  // decoded.
  if (props->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(sample);

  AM_MEDIA_TYPE* pmt = nullptr;
  // A sample carrying a new format changes the input type mid-stream. The normalization peak
  // restarts, since the old level says nothing about the new sound.
  if (sample->GetMediaType(&pmt) == S_OK && pmt) {
    CMediaType mt(*pmt);
    DeleteMediaType(pmt);
    // The pin passes the type on to SetMediaType, which sets up the AAC
    // decoder and the Vorbis headers again.
    m_pInput->SetMediaType(&mt);
    ResetPeak();
  }

  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  long size = sample->GetActualDataLength();
  // Advances data and shrinks size in place, so only the payload is appended.
  static_cast<CMpaDecInputPin*>(m_pInput)->StripMpegHeaders(&data, &size);

  REFERENCE_TIME start = INVALID_TIME, stop = INVALID_TIME;
  sample->GetTime(&start, &stop);

  // A discontinuity drops buffered bytes and pending times. Without a start time, the sample's
  // data is not decoded at all. With one, the count restarts at that time and the accumulated cut
  // goes back to zero.
  if (sample->IsDiscontinuity() == S_OK) {
    m_fDiscontinuity = true;
    ClearInput();
    m_inputTimes.clear();
    ResetPeak();
    if (start == INVALID_TIME) return S_OK;
    m_rtStart = start;
    m_rtCut = 0;
  }
  // (A time that does not move, as some writers stamp every packet with the
  // first one's, says nothing of where the sound goes on.)
  if (start != INVALID_TIME && start != m_rtLastInput) NoteInputTime(start);
  // m_rtLastInput is updated even when the time was not noted, so a run of repeated stamps is
  // noted once only.
  if (start != INVALID_TIME) m_rtLastInput = start;

  AppendInput(data, static_cast<size_t>(size));
  return ProcessInput();
}

// Records the stream offset of the sample's first byte: bytes already taken plus bytes still
// buffered. For example, 1000 taken and 200 buffered gives 1200. At the cap, the oldest entry is
// dropped.
void CMpaDecFilter::NoteInputTime(REFERENCE_TIME start) {
  // Samples that no frame begins in (a damaged stretch) must not pile up.
  if (m_inputTimes.size() >= kMaxInputTimes) m_inputTimes.pop_front();
  m_inputTimes.push_back({TakenBytes() + InputSize(), start});
}

void CMpaDecFilter::FollowInputTime(uint64_t frameAt, size_t pcmBytes, size_t pcmFrames, DWORD rate) {
  // Every sample that begins by the frame's start is passed; the frame is
  // the first to begin in the last of them (the ones before held no frame
  // start of their own). Counting bytes, not frames, keeps this exact
  // whatever the frames' sizes (variable bit rates).
  bool reached = false;
  REFERENCE_TIME time = 0;
  // Takes the last time whose sample starts at or before the frame. Example: entries at 800 and
  // 1100 with frameAt 1200 leave the 1100 entry's time, and both entries are consumed.
  while (!m_inputTimes.empty() && m_inputTimes.front().at <= frameAt) {
    time = m_inputTimes.front().time;
    reached = true;
    m_inputTimes.pop_front();
  }
  // A PCM block runs on into the next sample's bytes: that sample's time,
  // less the block's samples before it (a sample split between the two
  // counted before), is where the block begins.
  if (pcmBytes > 0 && pcmFrames > 0 && rate > 0) {
    // Worked example with UNITS at ten million per second: frameAt 1000, a 4000-byte block holding
    // 1000 frames at 48000 Hz, and a sample starting at byte 3000. Then before = 2000*1000 and
    // frames = ceil(2,000,000/4000) = 500. The block's start is that sample's time less
    // 500*UNITS/48000 = 104166.
    while (!m_inputTimes.empty() && m_inputTimes.front().at < frameAt + pcmBytes) {
      const uint64_t before = (m_inputTimes.front().at - frameAt) * pcmFrames;
      const uint64_t frames = (before + pcmBytes - 1) / pcmBytes;
      if (!reached) time = m_inputTimes.front().time - static_cast<REFERENCE_TIME>(frames * UNITS / rate);
      reached = true;
      m_inputTimes.pop_front();
    }
  }
  // Before the first frame has come out there is nothing to compare with.
  if (!reached || (m_nFrames == 0 && !m_follower.Strayed())) return;
  // A vote of kMoved accepts the stray time; the held sound is then released from it. Otherwise
  // the held sound follows the old count: INVALID_TIME leaves m_rtStart as it is, and the time
  // counts as a lone one. counted is where the count stands after the held sound, and it is
  // checked for a new stray.
  if (m_follower.Strayed()) {
    // This time votes on the one that strayed; the sound held since is
    // released before this frame's.
    const bool moved = m_follower.Vote(time, m_rtHeld) == CSoundTimeFollower::Verdict::kMoved;
    m_rtReleaseAt = moved ? m_follower.StrayTime() : INVALID_TIME;
    m_fReleasePending = true;
    if (!moved) ++m_loneTimes;
    // Where the count stands once the held sound is out.
    const REFERENCE_TIME counted = (moved ? m_follower.StrayTime() : m_rtStart + m_rtCut) + m_rtHeld;
    if (m_follower.Strays(time, counted)) m_follower.Stray(time, counted);
    return;
  }
  // The count compared against includes m_rtCut, because the input's times also cover the samples
  // that were cut.
  if (!m_follower.Strays(time, m_rtStart + m_rtCut)) return;
  m_follower.Stray(time, m_rtStart + m_rtCut);
}

// A valid time rebases m_rtStart so that the held sound begins there; m_rtCut is subtracted
// because the count adds it back. m_held is swapped out before delivery, so DeliverCounted sees an
// empty hold. After the first failure, the rest of the held sound is dropped.
HRESULT CMpaDecFilter::ReleaseHeld(REFERENCE_TIME at) {
  m_fReleasePending = false;
  if (at != INVALID_TIME && !m_held.empty()) {
    m_rtStart = at - m_rtCut;
    m_fDiscontinuity = true;
  }
  std::vector<Held> held;
  held.swap(m_held);
  m_rtHeld = 0;
  HRESULT hr = S_OK;
  for (const Held& h : held) {
    hr = DeliverCounted(h.values.data(), h.values.size() / h.channels, h.rate, h.channels, h.mask);
    if (FAILED(hr)) break;
  }
  return hr;
}

std::string CMpaDecFilter::GetRunNote() const { return CSoundTimeFollower::LoneTimesNote(m_loneTimes); }

HRESULT CMpaDecFilter::EndOfStream() {
  // FlushInput runs first, so a final frame that needs the stream's end is decoded, and possibly
  // held, before the release below.
  CAutoLock lock(&m_csReceive);
  // What the buffer still holds is decoded where the format needs the end
  // of the stream to complete a frame; a delivery failure does not keep
  // the end of stream from going downstream.
  FlushInput();
  // No input time after a stray one: it is followed.
  if (m_fReleasePending) ReleaseHeld(m_rtReleaseAt);
  // A pending release goes out at its own time first. Any sound still held was never voted on, so
  // it follows the stray time. The stray then ends.
  if (!m_held.empty()) ReleaseHeld(m_follower.StrayTime());
  m_follower.EndStray();
  return CTransformFilter::EndOfStream();
}

HRESULT CMpaDecFilter::EndFlush() {
  // Held sound is discarded, not delivered. A flush throws away everything upstream of the output.
  CAutoLock lock(&m_csReceive);
  ClearInput();
  m_inputTimes.clear();
  m_held.clear();
  m_rtHeld = 0;
  m_fReleasePending = false;
  m_follower.EndStray();
  ResetPeak();
  return CTransformFilter::EndFlush();
}

HRESULT CMpaDecFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  // Same reset as EndFlush, plus the PS2 decoder state, so no old block carries into the new
  // segment.
  CAutoLock lock(&m_csReceive);
  ClearInput();
  m_inputTimes.clear();
  m_held.clear();
  m_rtHeld = 0;
  m_fReleasePending = false;
  m_follower.EndStray();
  ResetPeak();
  ResetPs2();
  return CTransformFilter::NewSegment(start, stop, rate);
}

HRESULT CMpaDecFilter::StartStreaming() {
  // Decoders are set up and timing state is cleared only once the base class has started
  // streaming; a base failure leaves them untouched.
  HRESULT hr = CTransformFilter::StartStreaming();
  if (FAILED(hr)) return hr;
  InitDecoders();
  m_fDiscontinuity = false;
  m_rtFrame = 0;
  m_rtCut = 0;
  m_follower.Reset();
  m_held.clear();
  m_rtHeld = 0;
  m_fReleasePending = false;
  m_loneTimes = 0;
  m_nFrames = 0;
  m_inputTimes.clear();
  m_rtLastInput = INVALID_TIME;
  ResetPeak();
  return S_OK;
}

HRESULT CMpaDecFilter::StopStreaming() {
  // Decoders are freed before the base class stops.
  FreeDecoders();
  return CTransformFilter::StopStreaming();
}

// ---------------------------------------------------------------------------
// Output

HRESULT CMpaDecFilter::ReconnectOutput(size_t frames, const CMediaType& mt) {
  // S_FALSE means the buffers fit and the type is unchanged. S_OK means the caller must attach the
  // type to the sample: either the type changed, or the buffers were reallocated. Example: 1152
  // frames with an 8-byte block need 9216 bytes.
  if (!m_pOutput->GetConnected()) return E_NOINTERFACE;
  CComQIPtr<IMemInputPin> pin(m_pOutput->GetConnected());
  if (!pin) return E_NOINTERFACE;
  IMemAllocator* alloc = m_pOutput->m_pAllocator;
  if (!alloc) return E_NOINTERFACE;
  ALLOCATOR_PROPERTIES props{};
  HRESULT hr = alloc->GetProperties(&props);
  if (FAILED(hr)) return hr;

  const WAVEFORMATEX* wfx = WaveFormat(mt);
  const size_t needed = frames * (wfx ? wfx->nBlockAlign : 0);
  if (needed <= static_cast<size_t>(props.cbBuffer)) {
    return mt == static_cast<const CMediaType&>(m_pOutput->CurrentMediaType()) ? S_FALSE : S_OK;
  }
  // Reallocation asks for one and a half times the need, so a slightly larger frame does not force
  // another round. Requests above LONG's range are refused.
  if (needed * 3 / 2 > 0x7FFFFFFF) return E_FAIL;

  props.cBuffers = 4;
  props.cbBuffer = static_cast<long>(needed * 3 / 2);
  // Downstream is flushed before the allocator is decommitted, so no sample is in use while its
  // buffers change.
  m_pOutput->DeliverBeginFlush();
  m_pOutput->DeliverEndFlush();
  ALLOCATOR_PROPERTIES actual{};
  if (FAILED(hr = alloc->Decommit())) return hr;
  if (FAILED(hr = alloc->SetProperties(&props, &actual))) return hr;
  if (FAILED(hr = alloc->Commit())) return hr;
  // An allocator that gives less than asked aborts the graph, since later frames would not fit.
  if (actual.cBuffers < props.cBuffers || actual.cbBuffer < props.cbBuffer) {
    NotifyEvent(EC_ERRORABORT, hr, 0);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CMpaDecFilter::PrepareSample(IMediaSample* sample, REFERENCE_TIME duration, HRESULT reconnect,
                                     const CMediaType& mt, bool* dropped, REFERENCE_TIME cut) {
  // m_rtStart advances by the full duration even when the sample is dropped; only start is shifted
  // by cut. Example: m_rtStart -50000, duration 240000, cut 50000 gives a start of 0 and a stop of
  // 190000.
  REFERENCE_TIME start = m_rtStart, stop = start + duration;
  m_rtStart = stop;
  m_rtFrame = duration;
  m_follower.Took(duration);
  ++m_nFrames;
  start += cut;
  *dropped = start < 0;
  if (*dropped) return S_OK;
  // Only S_OK from ReconnectOutput carries a new type; it is set on both the pin and the sample.
  if (reconnect == S_OK) {
    m_pOutput->SetMediaType(&mt);
    sample->SetMediaType(const_cast<CMediaType*>(&mt));
  }
  sample->SetTime(&start, &stop);
  sample->SetMediaTime(nullptr, nullptr);
  sample->SetPreroll(FALSE);
  sample->SetDiscontinuity(m_fDiscontinuity ? TRUE : FALSE);
  m_fDiscontinuity = false;
  sample->SetSyncPoint(TRUE);
  return S_OK;
}

WORD CMpaDecFilter::OutputChannels() const {
  // Gives 0 when the output is unconnected or its type has no wave format.
  if (!m_pOutput || !m_pOutput->IsConnected()) return 0;
  const WAVEFORMATEX* wfx = WaveFormat(m_pOutput->CurrentMediaType());
  return wfx ? wfx->nChannels : 0;
}

HRESULT CMpaDecFilter::Deliver(const float* values, size_t count, DWORD rate, WORD channels, DWORD mask) {
  // A stream that announces no rate or no channels has no playing time to
  // give its samples.
  if (rate == 0 || channels == 0 || count == 0) return S_OK;
  // Times are followed before any cut, so the byte positions match the whole decoded frame.
  FollowInputTime(FrameAt(), PcmBlockBytes(), count / channels, rate);
  size_t frames = count / channels;
  // The samples that hold no sound are not played; the input's times still
  // count them.
  const size_t front = std::min(CutFront(), frames), back = std::min(CutBack(), frames - front);
  // Example: 1152 frames at 48000 Hz with 576 cut from the front leave 576, and m_rtCut grows by
  // 576*UNITS/48000 = 120000. A frame cut to nothing sends no sample.
  if (front + back > 0) {
    const REFERENCE_TIME whole = static_cast<REFERENCE_TIME>(frames) * UNITS / rate;
    values += front * channels;
    frames -= front + back;
    m_rtCut += whole - static_cast<REFERENCE_TIME>(frames) * UNITS / rate;
    m_follower.Took(whole);
    if (frames == 0) return S_OK;
  }
  // A release decided while following this frame's time goes out before this frame, keeping the
  // order.
  if (m_fReleasePending)
    if (HRESULT hr = ReleaseHeld(m_rtReleaseAt); FAILED(hr)) return hr;
  // While a stray is followed, the sound is copied and held. Once more than kMaxHeld has built up,
  // it is released at the stray time without waiting for a vote.
  if (m_follower.Strayed()) {
    m_held.push_back({std::vector<float>(values, values + frames * channels), rate, channels, mask});
    m_rtHeld += static_cast<REFERENCE_TIME>(frames) * UNITS / rate;
    return m_rtHeld > CSoundTimeFollower::kMaxHeld ? ReleaseHeld(m_follower.StrayTime()) : S_OK;
  }
  return DeliverCounted(values, frames, rate, channels, mask);
}

HRESULT CMpaDecFilter::DeliverCounted(const float* values, size_t frames, DWORD rate, WORD channels, DWORD mask) {
  const int format = GetSampleFormat();
  CMediaType mt;
  CreateMediaTypePCM(mt, format, rate, channels, mask);
  // The duration covers the whole frame, skipped samples included, so m_rtStart advances by the
  // full frame.
  const REFERENCE_TIME duration = static_cast<REFERENCE_TIME>(frames) * UNITS / rate;
  // A frame that straddles the stream's start (sound a container times a
  // little before the picture) plays from the start on: its samples before
  // it are cut. Dropped whole, a stream of a few frames would lose all of
  // its sound. The cut time is rounded up to whole samples, so the rest
  // begins at the start or just after it.
  size_t skip = 0;
  // Example: m_rtStart -100000 at 48000 Hz skips ceil(100000*48000/UNITS) = 480 samples, which
  // makes cut = 100000. The skip is capped at frames-1, so at least one sample is sent.
  if (m_rtStart < 0 && m_rtStart + duration > 0)
    skip = std::min(frames - 1, static_cast<size_t>((-m_rtStart * rate + UNITS - 1) / UNITS));
  const REFERENCE_TIME cut = static_cast<REFERENCE_TIME>(skip) * UNITS / rate;
  values += skip * channels;
  frames -= skip;

  HRESULT reconnect = ReconnectOutput(frames, mt);
  if (FAILED(reconnect)) return reconnect;
  CComPtr<IMediaSample> out;
  if (FAILED(m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0)) || !out) return E_FAIL;

  bool dropped = false;
  // The output buffer is taken before PrepareSample decides whether to drop it. A dropped sample
  // still advances the count.
  PrepareSample(out, duration, reconnect, mt, &dropped, cut);
  if (dropped) return S_OK;

  // Example: 16-bit stereo with 1152 frames needs 16*1152*2/8 = 4608 bytes.
  const size_t bytes = SampleFormatBits(format) * frames * channels / 8;
  BYTE* dst = nullptr;
  if (FAILED(out->GetPointer(&dst)) || static_cast<size_t>(out->GetSize()) < bytes) return E_FAIL;
  out->SetActualDataLength(static_cast<long>(bytes));

  float gain = 1.0f;
  // m_peak is a running maximum over every frame since the last ResetPeak, so the gain only ever
  // falls within a stretch of sound.
  if (m_normalize) {
    for (size_t i = 0; i < frames * channels; ++i) m_peak = std::max(m_peak, std::fabs(values[i]));
    gain = 1.0f / m_peak;
  }
  // Example: a boost of 10 gives a factor of 2; a boost of 1 or less gives 0.
  const float factor = m_boost > 1.0f ? std::log10(m_boost) + 1.0f : 0.0f;
  ConvertSamples(values, frames * channels, format, gain, factor, dst);
  return m_pOutput->Deliver(out);
}

HRESULT CMpaDecFilter::DeliverBitstream(const BYTE* frame, size_t length, int64_t bitRate, WORD dataType) {
  // burst is 0 when no bit rate is known; such a frame is skipped without touching the count.
  const size_t burst = SpdifBurstSize(length, bitRate);
  // Without a bit rate a frame has no duration and no burst size.
  if (burst == 0) return S_OK;
  // Bit streams pass no PCM sizes, so only times at or before the frame's start are taken.
  FollowInputTime(FrameAt(), 0, 0, 0);
  // A bit stream is not held back: a stray time is followed at once.
  if (m_fReleasePending) ReleaseHeld(m_rtReleaseAt);
  // A stray time is taken at once: the count moves to it and a discontinuity is marked, as
  // ReleaseHeld does for PCM.
  if (m_follower.Strayed()) {
    m_rtStart = m_follower.StrayTime() - m_rtCut;
    m_fDiscontinuity = true;
    m_follower.EndStray();
  }
  CMediaType mt;
  CreateMediaTypeSPDIF(mt);
  // ReconnectOutput counts in frames, here four-byte units of the burst.
  HRESULT reconnect = ReconnectOutput(burst / 4, mt);
  if (FAILED(reconnect)) return reconnect;
  CComPtr<IMediaSample> out;
  if (FAILED(m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0)) || !out) return E_FAIL;

  bool dropped = false;
  // Example: a 1536-byte frame at 384000 bits per second lasts 1536*8*UNITS/384000 = 320000.
  PrepareSample(out, static_cast<REFERENCE_TIME>(length) * 8 * UNITS / bitRate, reconnect, mt, &dropped);
  if (dropped) return S_OK;

  BYTE* dst = nullptr;
  if (FAILED(out->GetPointer(&dst)) || static_cast<size_t>(out->GetSize()) < burst) return E_FAIL;
  // A frame too long for the burst's length field is not sent.
  if (!BuildSpdifBurst(dst, burst, frame, length, dataType)) return S_OK;
  out->SetActualDataLength(static_cast<long>(burst));
  return m_pOutput->Deliver(out);
}

// ---------------------------------------------------------------------------
// Types

HRESULT CMpaDecFilter::CheckInputType(const CMediaType* in) {
  // Every kind but Vorbis must carry a wave format, because the output's rate and channels come
  // from it. Vorbis takes them from its own headers.
  if (!in) return E_POINTER;
  const MpaInputKind kind = ClassifyMpaInput(in->subtype);
  const WAVEFORMATEX* wfx = WaveFormat(*in);
  if (kind != MpaInputKind::Vorbis) {
    // Rate and channels of the output come from here.
    if (!wfx) return VFW_E_TYPE_NOT_ACCEPTED;
  }
  if (kind == MpaInputKind::Lpcm && !IsDecodableLpcm(wfx)) return VFW_E_TYPE_NOT_ACCEPTED;
  // PS2 ADPCM needs an interleave in multiples of 16 and at most two channels. PS2 PCM needs
  // 16-bit samples and an even interleave.
  if (kind == MpaInputKind::Ps2Adpcm || kind == MpaInputKind::Ps2Pcm) {
    // Blocks of no bytes would never end the block loop, and the ADPCM
    // history has room for two channels.
    const DWORD interleave = Ps2Interleave(*in);
    if (interleave == 0 || wfx->nChannels == 0) return VFW_E_TYPE_NOT_ACCEPTED;
    if (kind == MpaInputKind::Ps2Adpcm && (interleave % 16 != 0 || wfx->nChannels > 2)) {
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (kind == MpaInputKind::Ps2Pcm && (wfx->wBitsPerSample != 16 || interleave % 2 != 0)) {
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
  }
  // Vorbis headers are parsed here. Damaged headers are reported to the sink before the type is
  // refused.
  if (kind == MpaInputKind::Vorbis && !InitVorbisDecoder(*in)) {
    PostSetupDamaged(m_pSink, in->subtype, DamagedSetupText(false, "Vorbis Audio"));
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return IsAcceptedMpaInput(in->majortype, in->subtype) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMpaDecFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
  if (!in || !out) return E_POINTER;
  // PCM output is offered only for an input this filter accepts.
  if (out->majortype == MEDIATYPE_Audio && out->subtype == MEDIASUBTYPE_PCM && SUCCEEDED(CheckInputType(in))) {
    return S_OK;
  }
  if (out->majortype == MEDIATYPE_Audio && out->subtype == MEDIASUBTYPE_IEEE_FLOAT) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMpaDecFilter::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
  if (!m_pInput->IsConnected()) return E_UNEXPECTED;
  CheckPointer(alloc, E_POINTER);
  CheckPointer(request, E_POINTER);
  // Four buffers of 48000*6*4/10 = 115200 bytes each: a tenth of a second of six-channel 32-bit
  // sound at 48 kHz. ReconnectOutput grows them when a frame needs more.
  request->cBuffers = 4;
  request->cbBuffer = 48000 * 6 * (32 / 8) / 10;
  request->cbAlign = 1;
  request->cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = alloc->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  return actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CMpaDecFilter::GetMediaType(int position, CMediaType* pmt) {
  if (!m_pInput->IsConnected()) return E_UNEXPECTED;
  if (position < 0) return E_INVALIDARG;
  // A single output type is offered, at position 0.
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  CheckPointer(pmt, E_POINTER);
  const CMediaType& in = m_pInput->CurrentMediaType();

  // A negative speaker config for AC3 or DTS means passthrough, so S/PDIF is offered instead of
  // PCM.
  if ((IsAc3(in.subtype) && GetSpeakerConfig(MPADEC_AC3) < 0) ||
      (IsDts(in.subtype) && GetSpeakerConfig(MPADEC_DTS) < 0)) {
    CreateMediaTypeSPDIF(*pmt);
    return S_OK;
  }
  if (ClassifyMpaInput(in.subtype) == MpaInputKind::Vorbis) {
    CreateMediaTypePCM(*pmt, GetSampleFormat(), static_cast<DWORD>(VorbisRate()),
                       static_cast<WORD>(VorbisChannels()), 0);
    return S_OK;
  }
  const WAVEFORMATEX* wfx = WaveFormat(in);
  if (!wfx) return VFW_E_TYPE_NOT_ACCEPTED;
  DWORD rate = wfx->nSamplesPerSec;
  WORD channels = wfx->nChannels;
  // An AAC probe that succeeds overrides the wave format's rate and channels; one that fails keeps
  // them.
  if (ClassifyMpaInput(in.subtype) == MpaInputKind::Aac) {
    DWORD aacRate;
    WORD aacChannels;
    if (ProbeAac(in, &aacRate, &aacChannels)) {
      rate = aacRate;
      channels = aacChannels;
    }
  }
  // The offered type has at most two channels, so a six-channel input starts out as stereo;
  // ReconnectOutput can change the type later.
  CreateMediaTypePCM(*pmt, GetSampleFormat(), rate, std::min<WORD>(channels, 2), 0);
  return S_OK;
}

HRESULT CMpaDecFilter::SetMediaType(PIN_DIRECTION dir, const CMediaType* pmt) {
  // SetInputType sees the input type before the base class records it.
  if (dir == PINDIR_INPUT && pmt) SetInputType(*pmt);
  return CTransformFilter::SetMediaType(dir, pmt);
}

// ---------------------------------------------------------------------------
// Property pages

HRESULT STDMETHODCALLTYPE CMpaDecFilter::GetPages(CAUUID* pages) {
  CheckPointer(pages, E_POINTER);
  // One page. The caller frees pElems with CoTaskMemFree; on allocation failure the count is
  // zeroed.
  pages->cElems = 1;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) {
    pages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pages->pElems[0] = CLSID_MpaDecPropertyPage;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CMpaDecFilter::CreatePage(const GUID& guid, IPropertyPage** page) {
  CheckPointer(page, E_POINTER);
  // *page must be null on entry. A page for any other GUID is refused.
  if (*page) return E_INVALIDARG;
  if (guid != CLSID_MpaDecPropertyPage) return E_FAIL;
  HRESULT hr = S_OK;
  auto* host = new CInternalPropertyPageTempl<CMpaDecSettingsWnd>(nullptr, &hr);
  (*page = host)->AddRef();
  return S_OK;
}

// ---------------------------------------------------------------------------
// Settings

HRESULT STDMETHODCALLTYPE CMpaDecFilter::SetSampleFormat(int format) {
  // An unknown format would have no conversion and no output type.
  if (!IsValidSampleFormat(format)) return E_INVALIDARG;
  // Every setting is read and written under m_csProps, separate from the streaming lock.
  CAutoLock lock(&m_csProps);
  m_sampleFormat = format;
  return S_OK;
}

int STDMETHODCALLTYPE CMpaDecFilter::GetSampleFormat() {
  CAutoLock lock(&m_csProps);
  return m_sampleFormat;
}

HRESULT STDMETHODCALLTYPE CMpaDecFilter::SetNormalize(bool normalize) {
  CAutoLock lock(&m_csProps);
  // Switching normalization on or off restarts the peak, so an old level is never applied.
  if (m_normalize != normalize) ResetPeak();
  m_normalize = normalize;
  return S_OK;
}

bool STDMETHODCALLTYPE CMpaDecFilter::GetNormalize() {
  CAutoLock lock(&m_csProps);
  return m_normalize;
}

HRESULT STDMETHODCALLTYPE CMpaDecFilter::SetSpeakerConfig(int selector, int config) {
  CAutoLock lock(&m_csProps);
  // An out-of-range selector is ignored, yet S_OK is still returned. SetDynamicRangeControl
  // returns E_INVALIDARG for the same case.
  if (selector >= 0 && selector <= 2) m_speakerConfig[selector] = config;
  return S_OK;
}

int STDMETHODCALLTYPE CMpaDecFilter::GetSpeakerConfig(int selector) {
  CAutoLock lock(&m_csProps);
  // An out-of-range selector reads as -1.
  return selector >= 0 && selector <= 2 ? m_speakerConfig[selector] : -1;
}

HRESULT STDMETHODCALLTYPE CMpaDecFilter::SetDynamicRangeControl(int selector, bool enabled) {
  CAutoLock lock(&m_csProps);
  if (selector < 0 || selector > 2) return E_INVALIDARG;
  m_dynamicRange[selector] = enabled;
  return S_OK;
}

bool STDMETHODCALLTYPE CMpaDecFilter::GetDynamicRangeControl(int selector) {
  CAutoLock lock(&m_csProps);
  // An out-of-range selector reads as disabled.
  return selector >= 0 && selector <= 2 && m_dynamicRange[selector];
}

HRESULT STDMETHODCALLTYPE CMpaDecFilter::SetBoost(float boost) {
  CAutoLock lock(&m_csProps);
  // Values below 1 are clamped to 1, giving a factor of 0 in DeliverCounted.
  m_boost = boost >= 1.0f ? boost : 1.0f;  // NaN fails the test too
  return S_OK;
}

float STDMETHODCALLTYPE CMpaDecFilter::GetBoost() {
  CAutoLock lock(&m_csProps);
  return m_boost;
}
