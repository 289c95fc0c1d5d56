/*
 * Turns decoded float samples into PCM output and packs compressed frames into S/PDIF bursts.
 * CreateMediaTypePCM picks the bit depth from the sample format and writes a plain WAVEFORMATEX,
 * or the extensible form when a mask or a 24/32-bit integer format needs it. ConvertSamples
 * switches on the format once per buffer, so the per-sample loop carries no format test.
 * SpdifBurstSize gives a burst length, and BuildSpdifBurst fills a buffer of that length.
 */
#include "decoders/mpegaudio/PcmOutput.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Only values from SF_PCM16 to SF_FLOAT inclusive pass; anything else falls back to 16 bits here
// and to SF_PCM16 in CreateMediaTypePCM.
bool IsValidSampleFormat(int format) { return format >= SF_PCM16 && format <= SF_FLOAT; }

WORD SampleFormatBits(int format) {
  switch (format) {
    case SF_PCM24:
      return 24;
    case SF_PCM32:
    case SF_FLOAT:
      return 32;
    default:
      return 16;
  }
}

// Covers 1 to 8 channels; any other count gives 0, which CreateMediaTypePCM turns into front
// centre.
DWORD DefaultChannelMask(WORD channels) {
  switch (channels) {
    case 1:
      return SPEAKER_FRONT_CENTER;
    case 2:
      return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    case 3:
      return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER;
    case 4:
      return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    case 5:
      return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_BACK_LEFT |
             SPEAKER_BACK_RIGHT;
    case 6:
      return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY |
             SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    case 7:
      return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY |
             SPEAKER_BACK_CENTER | SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
    case 8:
      return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY |
             SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT | SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
    default:
      return 0;
  }
}

void CreateMediaTypePCM(CMediaType& mt, int format, DWORD rate, WORD channels, DWORD mask) {
  if (!IsValidSampleFormat(format)) format = SF_PCM16;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(format == SF_FLOAT ? &MEDIASUBTYPE_IEEE_FLOAT : &MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);

  WAVEFORMATEXTENSIBLE wfe{};
  WAVEFORMATEX& wfx = wfe.Format;
  wfx.wFormatTag = format == SF_FLOAT ? 3 : 1;
  wfx.nChannels = channels;
  wfx.nSamplesPerSec = rate;
  wfx.wBitsPerSample = SampleFormatBits(format);
  // Example: 6 channels of 24 bits give 24 * 6 / 8 = 18 bytes a block, and 864000 bytes a second
  // at 48000 Hz.
  wfx.nBlockAlign = static_cast<WORD>(wfx.wBitsPerSample * channels / 8);
  wfx.nAvgBytesPerSec = wfx.nBlockAlign * rate;
  wfx.cbSize = 0;

  ULONG length = sizeof(WAVEFORMATEX);
  // Float output without a mask keeps the plain format with tag 3; integer formats wider than 16
  // bits always take the extensible form.
  if (mask != 0 || format == SF_PCM24 || format == SF_PCM32) {
    wfx.wFormatTag = 0xFFFE;
    wfx.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    wfe.Samples.wValidBitsPerSample = wfx.wBitsPerSample;
    // Two channels are the front pair and one is the centre; wider streams
    // without a mask get their usual layout rather than a centre-only one.
    wfe.dwChannelMask = mask != 0 ? mask : DefaultChannelMask(channels);
    if (wfe.dwChannelMask == 0) wfe.dwChannelMask = SPEAKER_FRONT_CENTER;
    wfe.SubFormat = *mt.Subtype();
    length = sizeof(WAVEFORMATEXTENSIBLE);
  }
  // The length passed here tells the receiver which of the two structures it holds.
  mt.SetFormat(reinterpret_cast<const BYTE*>(&wfe), length);
  mt.SetSampleSize(wfx.nBlockAlign);
}

void CreateMediaTypeSPDIF(CMediaType& mt) {
  CreateMediaTypePCM(mt, SF_PCM16, 48000, 2, 0);
  if (mt.FormatLength() >= sizeof(WAVEFORMATEX)) {
    // Keeps the 48 kHz, 16-bit stereo layout that carries the bursts and changes only the format
    // tag.
    reinterpret_cast<WAVEFORMATEX*>(mt.Format())->wFormatTag = 0x0092;
  }
}

namespace {

// The nearest whole number, halves away from zero, as lround gives it,
// without a call per sample: y less its truncation is exact in double.
inline int64_t Nearest(double y) {
  // Example: 2.5 gives t = 2 and rest 0.5, so 3; -2.5 gives t = -2 and rest -0.5, so -3.
  const auto t = static_cast<int64_t>(y);
  const double rest = y - static_cast<double>(t);
  return t + (rest >= 0.5) - (rest <= -0.5);
}

template <int Format>
void ConvertAs(const float* in, size_t n, float gain, float factor, BYTE* out) {
  for (size_t i = 0; i < n; ++i) {
    double x = in[i] * gain;
    // A factor of 0 means no second scaling rather than silence.
    if (factor != 0) x *= factor;
    // NaN from a broken stream would survive the clamp; treat it as silence.
    if (std::isnan(x)) x = 0;
    x = std::clamp(x, -1.0, 1.0);
    if constexpr (Format == SF_PCM24) {
      // The value is clamped to ±8388607 and written as its low three bytes, least significant
      // first.
      const auto v = static_cast<int32_t>(Nearest(x * 8388607.0));
      out[0] = static_cast<BYTE>(v);
      out[1] = static_cast<BYTE>(v >> 8);
      out[2] = static_cast<BYTE>(v >> 16);
      out += 3;
    } else if constexpr (Format == SF_PCM32) {
      const auto v = static_cast<int32_t>(Nearest(x * 2147483647.0));
      std::memcpy(out, &v, 4);
      out += 4;
    } else if constexpr (Format == SF_FLOAT) {
      const auto v = static_cast<float>(x);
      std::memcpy(out, &v, 4);
      out += 4;
    } else {
      const auto v = static_cast<int16_t>(Nearest(x * 32767.0));
      std::memcpy(out, &v, 2);
      out += 2;
    }
  }
}

}  // namespace

void ConvertSamples(const float* in, size_t n, int format, float gain, float factor, BYTE* out) {
  switch (format) {
    case SF_PCM24: return ConvertAs<SF_PCM24>(in, n, gain, factor, out);
    case SF_PCM32: return ConvertAs<SF_PCM32>(in, n, gain, factor, out);
    case SF_FLOAT: return ConvertAs<SF_FLOAT>(in, n, gain, factor, out);
    default: return ConvertAs<SF_PCM16>(in, n, gain, factor, out);
  }
}

size_t SpdifBurstSize(size_t frameLength, int64_t bitRate) {
  // Without a positive bit rate no burst size can be derived, and 0 is returned.
  if (bitRate <= 0) return 0;
  // Example: a 1536-byte frame at 448000 bit/s starts at 2048; its span is 192000 * 1536 * 8 /
  // 448000 = 5266, so the loop grows the size to 6144.
  size_t size = (frameLength + 8 + 2047) / 2048 * 2048;
  // Carrier bytes that the frame's playing time occupies at 48 kHz, 4 bytes
  // a frame.
  int64_t span = int64_t{48000} * 4 * static_cast<int64_t>(frameLength) * 8 / bitRate;
  while (static_cast<int64_t>(size) < span) size += 2048;
  return size;
}

bool BuildSpdifBurst(BYTE* out, size_t burstSize, const BYTE* frame, size_t frameLength, WORD dataType) {
  // The header's length field holds the frame in bits in 16 bits, so frames over 8191 bytes are
  // refused, as is a burst too small for header, frame and an odd byte's pad.
  if (burstSize < frameLength + 8 + (frameLength & 1) || frameLength * 8 > 0xFFFF) return false;
  const BYTE header[8] = {0x72,
                          0xF8,
                          0x1F,
                          0x4E,
                          static_cast<BYTE>(dataType),
                          static_cast<BYTE>(dataType >> 8),
                          static_cast<BYTE>(frameLength * 8),
                          static_cast<BYTE>((frameLength * 8) >> 8)};
  std::memcpy(out, header, 8);
  BYTE* p = out + 8;
  size_t i = 0;
  // Each 16-bit word of the frame goes out with its two bytes swapped.
  for (; i + 1 < frameLength; i += 2) {
    p[i] = frame[i + 1];
    p[i + 1] = frame[i];
  }
  // An odd last byte goes out with a zero partner rather than whatever
  // follows the frame in memory.
  if (i < frameLength) {
    p[i] = 0;
    p[i + 1] = frame[i];
    i += 2;
  }
  // Bursts must be padded with zeros; a recycled sample would otherwise
  // carry stale bytes to the receiver.
  std::memset(p + i, 0, burstSize - 8 - i);
  return true;
}
