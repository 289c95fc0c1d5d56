/*
 * Checks whether a picture pin's chain downstream reaches a filter that takes pictures themselves,
 * and gets or sets the picture a sample carries through ISamplePicture. The walk follows each
 * connected peer and goes on through the first output pin of a filter that passes pictures on.
 */
#include "platform/dshow/SamplePicture.h"

#include <utility>

namespace {

// The filter's first output pin, with a reference; null when it has none.
IPin* FirstOutputPin(IBaseFilter* filter) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
  IPin* found = nullptr;
  IPin* pin = nullptr;
  // Each pin that is not kept is released; the found one keeps the reference Next gave.
  while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION dir;
    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT) {
      found = pin;
    } else {
      pin->Release();
    }
  }
  pins->Release();
  return found;
}

}  // namespace

bool PicturesTakenDownstream(IPin* out) {
  if (!out) return false;
  // Each step releases `out`, so this reference keeps the caller's own.
  out->AddRef();
  // A chain of a few filters; the bound guards against a cycle.
  for (int depth = 0; depth < 16; ++depth) {
    IPin* peer = nullptr;
    out->ConnectedTo(&peer);
    out->Release();
    if (!peer) return false;
    PIN_INFO info{};
    const HRESULT hr = peer->QueryPinInfo(&info);
    peer->Release();
    if (FAILED(hr) || !info.pFilter) return false;
    IPictureTaker* taker = nullptr;
    // A filter without IPictureTaker counts as reading bytes, which ends the walk with false.
    int use = IPictureTaker::kReadsBytes;
    if (SUCCEEDED(info.pFilter->QueryInterface(IID_IPictureTaker, reinterpret_cast<void**>(&taker))) && taker) {
      use = taker->PictureUse();
      taker->Release();
    }
    // The next pin is taken before the filter's reference goes.
    out = use == IPictureTaker::kPassesOn ? FirstOutputPin(info.pFilter) : nullptr;
    info.pFilter->Release();
    if (use == IPictureTaker::kTakesPicture) return true;
    if (!out) return false;
  }
  // After 16 filters the walk gives up and still holds the pin it reached.
  out->Release();
  return false;
}

std::shared_ptr<const void> SamplePicture(IMediaSample* sample) {
  ISamplePicture* carrier = nullptr;
  if (!sample || FAILED(sample->QueryInterface(IID_ISamplePicture, reinterpret_cast<void**>(&carrier))) || !carrier)
    return nullptr;
  std::shared_ptr<const void> picture = carrier->GetPicture();
  carrier->Release();
  return picture;
}

bool SetSamplePicture(IMediaSample* sample, std::shared_ptr<const void> picture) {
  ISamplePicture* carrier = nullptr;
  // False when the sample cannot carry a picture, so the caller knows it went nowhere.
  if (!sample || FAILED(sample->QueryInterface(IID_ISamplePicture, reinterpret_cast<void**>(&carrier))) || !carrier)
    return false;
  carrier->SetPicture(std::move(picture));
  carrier->Release();
  return true;
}
