/*
 * Turns delivered samples into MuxSample records for the muxer's queue. A video pin with a picture
 * reader stores a decoded frame. Other samples keep a copy of their bytes, unless copying is
 * turned off. QueuedBytes counts both kinds, so queue sizes reflect frames as well as copies.
 */
#include "conversion/MpegInputPin.h"

#include <cstddef>

size_t MuxSample::QueuedBytes() const {
  size_t bytes = m_data.size();
  if (m_picture)
    for (const AVBufferRef* buf : m_picture->buf)
      if (buf) bytes += buf->size;
  return bytes;
}

namespace {

bool IsMuxableVideo(const CMediaType* pmt) {
  if (*pmt->Type() != MEDIATYPE_Video) return false;
  const GUID& s = *pmt->Subtype();
  if (s != MEDIASUBTYPE_YV12 && s != MEDIASUBTYPE_I420 && s != MEDIASUBTYPE_IYUV && s != MEDIASUBTYPE_RGB32 &&
      s != MEDIASUBTYPE_RGB24)
    return false;
  // The engine reads the bitmap header out of the format block.
  if (*pmt->FormatType() == FORMAT_VideoInfo) return pmt->Format() && pmt->FormatLength() >= sizeof(VIDEOINFOHEADER);
  if (*pmt->FormatType() == FORMAT_VideoInfo2)
    return pmt->Format() && pmt->FormatLength() >= sizeof(VIDEOINFOHEADER2);
  return false;
}

}  // namespace

CMpegInputPin::CMpegInputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, bool video)
    : CQueuedInputPin(NAME("CMpegInputPin"), filter, lock, phr, name, video) {}

HRESULT CMpegInputPin::CheckMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (m_bVideo) return IsMuxableVideo(pmt) ? S_OK : E_INVALIDARG;
  return IsPcm16Type(*pmt) ? S_OK : E_INVALIDARG;
}

HRESULT CMpegInputPin::Active() {
  // Each run starts from the connection's type rather than from a change made in an earlier run.
  m_streamType = m_mt;
  return CQueuedInputPin::Active();
}

HRESULT CMpegInputPin::MakeRecord(IMediaSample* sample, std::unique_ptr<QueuedRecord>* record) {
  // The base has checked that a new type is one the pin takes.
  if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType)
    m_streamType = *m_SampleProps.pMediaType;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;  // nothing to copy: dropped
  auto rec = std::make_unique<MuxSample>();
  LONG length = sample->GetActualDataLength();
  const LONG size = sample->GetSize();
  // The reported length is clamped to 0 .. buffer size, so the copy never reads past the sample's
  // buffer.
  if (length < 0) length = 0;
  if (size >= 0 && length > size) length = size;
  if (m_bCopyData && m_bVideo && m_reader && length > 0) {
    AVFrame* picture = nullptr;
    // When the reader fails or gives no frame, the bytes are copied instead.
    if (m_reader(m_streamType, data, static_cast<size_t>(length), &picture) == S_OK && picture) {
      rec->m_picture.reset(picture);
      *record = std::move(rec);
      return S_OK;
    }
  }
  if (m_bCopyData) {
    // A buffer from the pool is taken first, so the copy can go into pooled storage.
    if (m_pBuffers) rec->m_data = m_pBuffers->Take(static_cast<size_t>(length));
    rec->m_data.assign(data, data + length);
  }
  *record = std::move(rec);
  return S_OK;
}
