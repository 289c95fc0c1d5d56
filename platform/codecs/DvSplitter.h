// The platform's DV splitter ({4EB31670-9FC6-11CF-AF6E-00AA00B67A42},
// "DV Splitter"): it takes the interleaved stream of a type-1 DV AVI (one
// stream whose units are whole DV frames, picture and sound together:
// MEDIATYPE_Interleaved, subtype dvsd, a DVINFO format block) and offers
//  - "DVVidOut0": the frames as they are, as DV video of the frame's system
//    (720x576 at 25 frames/s, or 720x480 at 30000/1001), shown at 16:9
//    where the DVINFO's picture control pack says so, else at 4:3;
//  - "AudOut00": the first pair of sound channels the frames carry, as
//    16-bit PCM at the rate their sound source pack states (libavformat's
//    DV demuxer reads each frame's sound), each frame's sound at that
//    frame's time.
// Both outputs pass seeking upstream. The system and the sound's rate come
// from the DVINFO; a frame whose sound has another rate carries the new
// type on its sample.
#pragma once

#include <memory>
#include <vector>

#include "platform/codecs/FfmpegMedia.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/RunReport.h"
#include "platform/dshow/StreamPolicy.h"

PELLOMAR_DEFINE_GUID(CLSID_DVSplitter, "4EB31670-9FC6-11CF-AF6E-00AA00B67A42");

class CDvSplitterFilter;

class CDvInputPin final : public CBaseInputPin {
 public:
  CDvInputPin(CDvSplitterFilter* filter, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  CDvSplitterFilter* m_pDv;
};

class CDvOutputPin final : public CBaseOutputPin {
 public:
  CDvOutputPin(CDvSplitterFilter* filter, HRESULT* phr, LPCWSTR name, bool video);
  ~CDvOutputPin() override;
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int position, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;

 private:
  CDvSplitterFilter* m_pDv;
  const bool m_video;
  IUnknown* m_pPosition = nullptr;
};

class CDvSplitterFilter final : public CBaseFilter, public IRunReport {
 public:
  static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv);
  ~CDvSplitterFilter() override;

  DECLARE_IUNKNOWN;
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

  // IRunReport: the picture and sound it gave, as the source of both.
  STDMETHOD_(std::string, GetRunError)() const override { return {}; }
  STDMETHOD_(std::string, GetRunNote)() const override { return {}; }
  std::vector<RunStream> GetRunStreams() const override;

 private:
  friend class CDvInputPin;
  friend class CDvOutputPin;
  explicit CDvSplitterFilter(LPUNKNOWN outer);

  // The output types for an input type; false for one not taken.
  static bool TypesFor(const CMediaType& in, CMediaType* video, CMediaType* audio);
  HRESULT Split(IMediaSample* in);
  // The frame in a sample of the video output's own.
  HRESULT DeliverCopy(IMediaSample* in, const BYTE* data, size_t size);
  HRESULT DeliverSound(const BYTE* frame, size_t size, REFERENCE_TIME start, bool discontinuity);

  CCritSec m_csFilter;
  CCritSec m_csReceive;
  std::unique_ptr<CDvInputPin> m_input;
  std::unique_ptr<CDvOutputPin> m_video, m_audio;
  CMediaType m_videoType, m_audioType;
  // Where the sound of a frame without a time goes.
  REFERENCE_TIME m_nextSound = 0;
  std::unique_ptr<IStreamTally> m_videoTally = StreamPolicy().NewStreamTally();
  std::unique_ptr<IStreamTally> m_audioTally = StreamPolicy().NewStreamTally();
  std::vector<BYTE> m_pcm;
};
