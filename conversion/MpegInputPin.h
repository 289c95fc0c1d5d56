// The queued input pin of the muxer filters: every delivered sample is
// copied into a MuxSample record and queued for the filter's worker thread,
// which takes the records of all pins in time order.
#pragma once

#include <functional>

#include "conversion/MuxSample.h"
#include "platform/dshow/BaseClasses.h"
#include "platform/dshow/QueuedSink.h"

class CMpegInputPin : public CQueuedInputPin {
 public:
  CMpegInputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, bool video);

  // Video: 4:2:0 planar (YV12, I420) frames, or RGB32 or RGB24 ones
  // (VideoInfo or VideoInfo2); audio: 16-bit PCM in a WAVEFORMATEX.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT Active() override;

  // Reads a picture of the given type into a frame for the record instead
  // of a copy of its bytes (S_OK), on the streaming thread; else the bytes
  // are copied. Set while stopped.
  using PictureReader = std::function<HRESULT(const CMediaType&, const BYTE*, size_t, AVFrame**)>;
  void SetPictureReader(PictureReader reader) { m_reader = std::move(reader); }

 protected:
  HRESULT MakeRecord(IMediaSample* sample, std::unique_ptr<QueuedRecord>* record) override;

  // Records keep a copy of the samples' bytes (a sink that only needs the
  // times and flags keeps none).
  bool m_bCopyData = true;

 private:
  PictureReader m_reader;
  // The type of the samples coming in: the connection's, then each change's.
  CMediaType m_streamType;
};
