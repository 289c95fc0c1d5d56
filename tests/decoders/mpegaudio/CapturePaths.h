// The decoding paths with a delivery that records what it is given.
#pragma once

#include <algorithm>
#include <vector>

#include "decoders/mpegaudio/MpaDecPaths.h"

// One record per Deliver call that kept any samples. count is the number of interleaved values
// left after trimming, not frames, so count / channels gives the frames it held.
struct Delivery {
  DWORD rate;
  WORD channels;
  DWORD mask;
  size_t count;
};

// Decodes through the real paths but records what would go downstream instead of passing it on.
// Settings are indexed by the MPADEC_ constants, 0 to 2, and start at the values Chain sets on
// every filter.
class CCapturePaths : public CMpaDecPaths {
 public:
  int speaker[3] = {2, 2, 1};
  bool drc[3] = {false, false, false};
  // Any value other than S_OK makes both delivery overrides return it before recording anything,
  // which lets a test act as a failing downstream.
  HRESULT deliverResult = S_OK;

  std::vector<float> samples;
  std::vector<Delivery> deliveries;
  // Each burst is the delivered frame with dataType prepended as one byte. burstBitRates runs in
  // parallel with it, index for index.
  std::vector<std::vector<BYTE>> bursts;
  std::vector<int64_t> burstBitRates;

  // An empty format vector leaves the media type with no format block, only the format type.
  void SetType(const GUID& major, const GUID& sub, const std::vector<BYTE>& format) {
    CMediaType mt;
    mt.SetType(&major);
    mt.SetSubtype(&sub);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    if (!format.empty()) mt.SetFormat(format.data(), static_cast<ULONG>(format.size()));
    SetInputType(mt);
  }

  // Feeds data in chunk-sized pieces, where the last piece may be shorter; for example, 1000 bytes
  // at chunk 300 go in as 300, 300, 300 and 100. It returns the first result that is not S_OK.
  // chunk must be above zero.
  HRESULT Feed(const std::vector<BYTE>& data, size_t chunk) {
    for (size_t pos = 0; pos < data.size(); pos += chunk) {
      AppendInput(data.data() + pos, std::min(chunk, data.size() - pos));
      HRESULT hr = ProcessInput();
      if (hr != S_OK) return hr;
    }
    return S_OK;
  }

  size_t Frames() const {
    size_t n = 0;
    for (const Delivery& d : deliveries) n += d.count / d.channels;
    return n;
  }

 protected:
  // Trims CutFront() frames from the start and then CutBack() frames from what is left, each
  // clamped so it never goes below zero. For example, 12 values in 2 channels make 6 frames; with
  // front 2 and back 10, back clamps to 4, the count becomes 0 and nothing is recorded.
  HRESULT Deliver(const float* values, size_t count, DWORD rate, WORD channels, DWORD mask) override {
    if (deliverResult != S_OK) return deliverResult;
    // What holds no sound is not played.
    const size_t frames = count / channels, front = std::min(CutFront(), frames);
    values += front * channels;
    count = (frames - front - std::min(CutBack(), frames - front)) * channels;
    if (count == 0) return S_OK;
    samples.insert(samples.end(), values, values + count);
    deliveries.push_back({rate, channels, mask, count});
    return S_OK;
  }
  HRESULT DeliverBitstream(const BYTE* frame, size_t length, int64_t bitRate, WORD dataType) override {
    if (deliverResult != S_OK) return deliverResult;
    std::vector<BYTE> b(frame, frame + length);
    b.insert(b.begin(), static_cast<BYTE>(dataType));
    bursts.push_back(std::move(b));
    burstBitRates.push_back(bitRate);
    return S_OK;
  }
  // Indexes outside 0 to 2 report -1 here and false for dynamic range control.
  int STDMETHODCALLTYPE GetSpeakerConfig(int s) override { return s >= 0 && s <= 2 ? speaker[s] : -1; }
  bool STDMETHODCALLTYPE GetDynamicRangeControl(int s) override { return s >= 0 && s <= 2 && drc[s]; }
};

// Builds a WAVEFORMATEX followed by the extra bytes, with cbSize set to their count. A bit depth
// of 0 takes 16 for the block alignment: 6 channels at 48000 give an alignment of 12 and 576000
// bytes per second.
inline std::vector<BYTE> WaveFormatBlock(WORD tag, WORD channels, DWORD rate, WORD bits,
                                         const std::vector<BYTE>& extra = {}) {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = tag;
  wfx.nChannels = channels;
  wfx.nSamplesPerSec = rate;
  wfx.wBitsPerSample = bits;
  wfx.nBlockAlign = static_cast<WORD>(channels * (bits ? bits : 16) / 8);
  wfx.nAvgBytesPerSec = wfx.nBlockAlign * rate;
  wfx.cbSize = static_cast<WORD>(extra.size());
  std::vector<BYTE> block(reinterpret_cast<const BYTE*>(&wfx), reinterpret_cast<const BYTE*>(&wfx) + sizeof(wfx));
  block.insert(block.end(), extra.begin(), extra.end());
  return block;
}
