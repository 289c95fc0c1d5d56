/*
 * Passes each media sample downstream as the same object, with only what Restamp changes. The
 * output allocator copies the input allocator's properties, so a sample normally fits. A sample
 * that brings a new format, or has no data, goes the copying way instead: InitializeOutputSample,
 * then Transform, which copies the bytes and the picture, sets the new type and calls Restamp.
 * SampleToPass picks the way and hands back a reference that Receive releases after delivery.
 */
#include "conversion/PassThroughFilter.h"

#include <cstring>
#include <utility>

CPassThroughFilter::CPassThroughFilter(LPCTSTR name, LPUNKNOWN outer, REFCLSID clsid)
    : CTransformFilter(name, outer, clsid) {}

HRESULT STDMETHODCALLTYPE CPassThroughFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IPictureTaker) return GetInterfaceAs<IPictureTaker>(this, ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CPassThroughFilter::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES*) {
  CheckPointer(alloc, E_POINTER);
  if (!m_pInput || !m_pInput->IsConnected() || !m_pInput->m_pAllocator) return E_UNEXPECTED;
  ALLOCATOR_PROPERTIES wanted{};
  HRESULT hr = m_pInput->m_pAllocator->GetProperties(&wanted);
  if (FAILED(hr)) return hr;
  // Upstream may report an alignment of zero; 1 is the smallest alignment the request can carry.
  if (wanted.cbAlign <= 0) wanted.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  hr = alloc->SetProperties(&wanted, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may grant fewer or smaller buffers than asked, and then an input sample might
  // not fit an output one, so the connection fails.
  if (actual.cbBuffer < wanted.cbBuffer || actual.cBuffers < wanted.cBuffers) return E_FAIL;
  return S_OK;
}

HRESULT CPassThroughFilter::InitializeOutputSample(IMediaSample* sample, IMediaSample** outSample) {
  HRESULT hr = CTransformFilter::InitializeOutputSample(sample, outSample);
  // The output sample is kept when the input's data fits it. For example, with input length 1000
  // and output size 800, it is released, the allocator is grown to 1000 and a new sample is asked
  // for.
  if (FAILED(hr) || sample->GetActualDataLength() <= (*outSample)->GetSize()) return hr;
  (*outSample)->Release();
  *outSample = nullptr;
  hr = GrowAllocatorBuffers(m_pOutput->m_pAllocator, sample->GetActualDataLength());
  if (FAILED(hr)) return hr;
  return CTransformFilter::InitializeOutputSample(sample, outSample);
}

bool CPassThroughFilter::BringsNewFormat() {
  if (!m_pInput) return false;
  const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
  // A flagged sample without a media type has no format to pass on.
  return (props->dwSampleFlags & AM_SAMPLE_TYPECHANGED) && props->pMediaType;
}

bool CPassThroughFilter::NewOutputFormat(CMediaType* mt) {
  if (!BringsNewFormat()) return false;
  *mt = *m_pInput->SampleProps()->pMediaType;
  return true;
}

HRESULT CPassThroughFilter::Restamp(IMediaSample*, IMediaSample*) { return S_OK; }

HRESULT CPassThroughFilter::Transform(IMediaSample* in, IMediaSample* out) {
  CheckPointer(in, E_POINTER);
  CheckPointer(out, E_POINTER);
  BYTE* src = nullptr;
  BYTE* dst = nullptr;
  in->GetPointer(&src);
  out->GetPointer(&dst);
  const LONG length = in->GetActualDataLength();
  if (!src || !dst || length <= 0 || length > out->GetSize()) return S_FALSE;
  std::memcpy(dst, src, static_cast<size_t>(length));
  if (std::shared_ptr<const void> picture = SamplePicture(in)) SetSamplePicture(out, std::move(picture));
  HRESULT hr = out->SetActualDataLength(length);
  if (FAILED(hr)) return hr;
  // A new format passes on with its first sample.
  CMediaType mt;
  if (NewOutputFormat(&mt)) out->SetMediaType(&mt);
  return Restamp(in, out);
}

HRESULT CPassThroughFilter::SampleToPass(IMediaSample* in, IMediaSample** out) {
  CheckPointer(out, E_POINTER);
  *out = nullptr;
  BYTE* data = nullptr;
  in->GetPointer(&data);
  // Transform reports an empty sample with S_FALSE, so samples without data also take the copying
  // way and are dropped there.
  if (!BringsNewFormat() && data && in->GetActualDataLength() > 0) {
    // The caller releases `*out`, so `in` needs a reference of its own.
    in->AddRef();
    *out = in;
    return S_OK;
  }
  IMediaSample* copy = nullptr;
  HRESULT hr = InitializeOutputSample(in, &copy);
  if (FAILED(hr)) return hr;
  hr = Transform(in, copy);
  if (hr != S_OK) {
    copy->Release();
    return FAILED(hr) ? hr : S_FALSE;
  }
  *out = copy;
  return S_OK;
}

HRESULT CPassThroughFilter::Receive(IMediaSample* sample) {
  CheckPointer(sample, E_POINTER);
  if (m_pInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA) return CTransformFilter::Receive(sample);
  if (!m_pOutput || !m_pOutput->m_pInputPin) return VFW_E_NOT_CONNECTED;
  IMediaSample* out = nullptr;
  HRESULT hr = SampleToPass(sample, &out);
  // S_FALSE drops the sample without stopping the stream.
  if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
  // A copy was restamped by Transform; the sample itself is restamped here.
  if (out == sample) hr = Restamp(sample, out);
  if (SUCCEEDED(hr)) hr = m_pOutput->m_pInputPin->Receive(out);
  // Releases the reference from SampleToPass, whether it is the sample itself or its copy.
  out->Release();
  return hr;
}
