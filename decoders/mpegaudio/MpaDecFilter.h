// The audio decoder filter: MPEG-1/2 audio, AC-3, DTS, AAC, DVD LPCM, PS2
// PCM and ADPCM and Vorbis to PCM, or AC-3 and DTS passed through as
// S/PDIF bursts.
#pragma once

#include <atomic>
#include <deque>

#include "decoders/common/DecoderInputPin.h"
#include "decoders/common/SpecifyPropertyPages2.h"
#include "decoders/mpegaudio/IMpaDecFilter.h"
#include "decoders/mpegaudio/MpaDecPaths.h"
#include "decoders/mpegaudio/PcmOutput.h"
#include "platform/dshow/BaseClasses.h"
#include "platform/dshow/Transform.h"
#include "streams/SoundClock.h"

class CMpaDecInputPin : public CDecoderInputPin {
 public:
  CMpaDecInputPin(CTransformFilter* filter, HRESULT* phr, LPCWSTR name);
};

class CMpaDecFilter : public CTransformFilter,
                      public CMpaDecPaths,
                      public IMpaDecFilter,
                      public ISpecifyPropertyPages2,
                      public IRunReport {
 public:
  CMpaDecFilter(LPUNKNOWN outer, HRESULT* phr);
  ~CMpaDecFilter() override;

  // Factories for the filter registry: the constructor form and the class
  // table's form.
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  static HRESULT CreateObject(IUnknown* outer, REFIID riid, void** ppv);

  DECLARE_IUNKNOWN;
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // CTransformFilter
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  HRESULT CheckInputType(const CMediaType* in) override;
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
  HRESULT GetMediaType(int position, CMediaType* pmt) override;
  HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* pmt) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;

  // IRunReport: the frames of the stream that would not decode, for the
  // job's account; no error or note of its own.
  std::string GetRunError() const override { return {}; }
  std::string GetRunNote() const override;
  std::vector<RunStream> GetRunStreams() const override;

  // ISpecifyPropertyPages2
  HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override;
  HRESULT STDMETHODCALLTYPE CreatePage(const GUID& guid, IPropertyPage** page) override;

  // IMpaDecFilter
  HRESULT STDMETHODCALLTYPE SetSampleFormat(int format) override;
  int STDMETHODCALLTYPE GetSampleFormat() override;
  HRESULT STDMETHODCALLTYPE SetNormalize(bool normalize) override;
  bool STDMETHODCALLTYPE GetNormalize() override;
  HRESULT STDMETHODCALLTYPE SetSpeakerConfig(int selector, int config) override;
  int STDMETHODCALLTYPE GetSpeakerConfig(int selector) override;
  HRESULT STDMETHODCALLTYPE SetDynamicRangeControl(int selector, bool enabled) override;
  bool STDMETHODCALLTYPE GetDynamicRangeControl(int selector) override;
  HRESULT STDMETHODCALLTYPE SetBoost(float boost) override;
  float STDMETHODCALLTYPE GetBoost() override;

 protected:
  WORD OutputChannels() const override;
  HRESULT Deliver(const float* values, size_t count, DWORD rate, WORD channels, DWORD mask) override;
  HRESULT DeliverBitstream(const BYTE* frame, size_t length, int64_t bitRate, WORD dataType) override;
  // Makes the downstream allocator hold frames of the type: S_FALSE when
  // nothing changes, S_OK when the type must go with the next sample.
  HRESULT ReconnectOutput(size_t frames, const CMediaType& mt);
  // Sample times, type change and flags shared by both deliveries. `cut`
  // is the time taken off the frame's front (its samples before the
  // stream's start); a frame that still begins before it is dropped.
  HRESULT PrepareSample(IMediaSample* sample, REFERENCE_TIME duration, HRESULT reconnect, const CMediaType& mt,
                        bool* dropped, REFERENCE_TIME cut = 0);
  void ResetPeak() { m_peak = 0.1f; }

  // Keeps an input sample's time with where its bytes begin in the input.
  void NoteInputTime(REFERENCE_TIME start);
  // For the frame about to be delivered, which begins at `frameAt` in the
  // input (a PCM block: holds `pcmBytes` of it, `pcmFrames` at `rate`): moves
  // the output clock to the time of the sample the frame is the first to
  // begin in, where that strays from the clock by more than a frame.
  void FollowInputTime(uint64_t frameAt, size_t pcmBytes, size_t pcmFrames, DWORD rate);
  // Decoded sound on its way out at the count (after the samples that hold
  // no sound were cut).
  HRESULT DeliverCounted(const float* values, size_t frames, DWORD rate, WORD channels, DWORD mask);
  // The sound held back since a stray input time, delivered: at the count,
  // or (`at`, not INVALID_TIME) from that time on after a break.
  HRESULT ReleaseHeld(REFERENCE_TIME at);
  // Input times not yet reached by a frame, in input order; a sample's time
  // is that of the first frame that begins in it.
  struct InputTime {
    uint64_t at;
    REFERENCE_TIME time;
  };
  std::deque<InputTime> m_inputTimes;
  static constexpr size_t kMaxInputTimes = 256;
  REFERENCE_TIME m_rtStart = 0;
  // The time of the samples not played since the clock was last set: the
  // input's times count them, the output's do not.
  REFERENCE_TIME m_rtCut = 0;
  // The length of the last frame delivered: how far the input's times may
  // stray from the counted ones before they are followed.
  REFERENCE_TIME m_rtFrame = 0;
  CSoundTimeFollower m_follower;
  // The sound held back since a stray input time, as it would have gone
  // out, and its length; how many lone damaged times the sound went on
  // over.
  struct Held {
    std::vector<float> values;
    DWORD rate;
    WORD channels;
    DWORD mask;
  };
  std::vector<Held> m_held;
  REFERENCE_TIME m_rtHeld = 0;
  // A vote's verdict, carried out before the next frame goes out: where the
  // held sound goes (INVALID_TIME: at the count).
  bool m_fReleasePending = false;
  REFERENCE_TIME m_rtReleaseAt = INVALID_TIME;
  std::atomic<LONG> m_loneTimes{0};
  REFERENCE_TIME m_rtLastInput = INVALID_TIME;  // the last input time seen
  // Frames delivered.
  uint64_t m_nFrames = 0;
  bool m_fDiscontinuity = false;
  float m_peak = 0.1f;

  CCritSec m_csProps;
  int m_sampleFormat = SF_PCM16;
  bool m_normalize = false;
  int m_speakerConfig[3] = {2, 2, 1};
  bool m_dynamicRange[3] = {false, false, false};
  float m_boost = 1.0f;
};
