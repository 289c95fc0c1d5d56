/*
 * Tests the decoder's PCM output helpers. It checks the media types built for plain, extensible,
 * float and S/PDIF output, and the conversion of float samples to 16-, 24- and 32-bit integers or
 * float. It also checks S/PDIF burst sizing and byte layout. Media types are inspected by reading
 * their format block as the extensible layout. Integer results are compared with lround after
 * clamping to [-1, 1].
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "decoders/mpegaudio/PcmOutput.h"

namespace {

// Only the leading WAVEFORMATEX part lies inside an 18-byte plain block, so tests read extensible
// fields only when FormatLength is 40.
const WAVEFORMATEXTENSIBLE& Wfe(const CMediaType& mt) {
  return *reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mt.Format());
}

TEST(PcmOutput, PlainBlockForSixteenBitWithoutMask) {
  CMediaType mt;
  CreateMediaTypePCM(mt, SF_PCM16, 44100, 2, 0);
  EXPECT_EQ(*mt.Subtype(), MEDIASUBTYPE_PCM);
  ASSERT_EQ(mt.FormatLength(), sizeof(WAVEFORMATEX));
  const WAVEFORMATEX& w = Wfe(mt).Format;
  EXPECT_EQ(w.wFormatTag, 1);
  EXPECT_EQ(w.nBlockAlign, 4);
  // 44100 blocks per second times 4 bytes per block gives 176400.
  EXPECT_EQ(w.nAvgBytesPerSec, 176400u);
}

TEST(PcmOutput, ExtensibleBlockForWideFormatsAndMasks) {
  CMediaType mono, stereo, six, masked, flt;
  CreateMediaTypePCM(mono, SF_PCM24, 48000, 1, 0);
  CreateMediaTypePCM(stereo, SF_PCM32, 48000, 2, 0);
  CreateMediaTypePCM(six, SF_PCM24, 48000, 6, 0);
  CreateMediaTypePCM(masked, SF_PCM16, 48000, 6, 0x60F);
  CreateMediaTypePCM(flt, SF_FLOAT, 48000, 2, 0);
  // 40 bytes is the 18-byte WAVEFORMATEX plus the cbSize of 22 extension bytes.
  ASSERT_EQ(mono.FormatLength(), 40u);
  EXPECT_EQ(Wfe(mono).Format.wFormatTag, 0xFFFE);
  EXPECT_EQ(Wfe(mono).Format.cbSize, 22);
  EXPECT_EQ(Wfe(mono).Format.nBlockAlign, 3);
  EXPECT_EQ(Wfe(mono).dwChannelMask, 4u);
  EXPECT_EQ(Wfe(mono).Samples.wValidBitsPerSample, 24);
  EXPECT_EQ(Wfe(mono).SubFormat, MEDIASUBTYPE_PCM);
  EXPECT_EQ(Wfe(stereo).dwChannelMask, 3u);
  // Six channels without a mask are not labelled as one centre speaker.
  EXPECT_EQ(Wfe(six).dwChannelMask, 0x3Fu);
  // An explicit mask is kept as given, even though it is set on 16-bit samples.
  EXPECT_EQ(Wfe(masked).dwChannelMask, 0x60Fu);
  EXPECT_EQ(Wfe(masked).Format.wBitsPerSample, 16);
  EXPECT_EQ(*flt.Subtype(), MEDIASUBTYPE_IEEE_FLOAT);
  EXPECT_EQ(Wfe(flt).Format.wFormatTag, 3);
  EXPECT_EQ(flt.FormatLength(), sizeof(WAVEFORMATEX));
}

TEST(PcmOutput, SpdifType) {
  CMediaType mt;
  CreateMediaTypeSPDIF(mt);
  EXPECT_EQ(Wfe(mt).Format.wFormatTag, 0x0092);
  EXPECT_EQ(Wfe(mt).Format.nSamplesPerSec, 48000u);
  EXPECT_EQ(Wfe(mt).Format.nChannels, 2);
  EXPECT_EQ(Wfe(mt).Format.nBlockAlign, 4);
}

// The scale is 32767, not 32768, so -1.0 maps to -32767 and the range stays symmetric.
TEST(PcmOutput, FullScaleAndRounding) {
  const float in[] = {1.0f, -1.0f, 0.5f, -0.5f, 2.0f, -3.0f};
  int16_t s16[6];
  ConvertSamples(in, 6, SF_PCM16, 1, 0, reinterpret_cast<BYTE*>(s16));
  EXPECT_EQ(s16[0], 32767);
  EXPECT_EQ(s16[1], -32767);
  EXPECT_EQ(s16[2], 16384);  // 16383.5, half away from zero
  EXPECT_EQ(s16[3], -16384);
  EXPECT_EQ(s16[4], 32767);  // clamped
  EXPECT_EQ(s16[5], -32767);

  BYTE s24[6];
  ConvertSamples(in, 2, SF_PCM24, 1, 0, s24);
  EXPECT_EQ(s24[0] | s24[1] << 8 | s24[2] << 16, 8388607);
  // 0x800001 is the two's complement of -8388607 in 24 bits.
  EXPECT_EQ(s24[3] | s24[4] << 8 | s24[5] << 16, 0x800001);  // -8388607 in 24 bits

  int32_t s32[2];
  ConvertSamples(in, 2, SF_PCM32, 1, 0, reinterpret_cast<BYTE*>(s32));
  EXPECT_EQ(s32[0], 2147483647);
  EXPECT_EQ(s32[1], -2147483647);

  float f[6];
  ConvertSamples(in, 6, SF_FLOAT, 1, 0, reinterpret_cast<BYTE*>(f));
  EXPECT_EQ(f[2], in[2]);
  EXPECT_EQ(f[4], 1.0f);

  // Every sample rounds as lround does in each integer format: random ones,
  // and every other one on a half step of the 16-bit scale (or as near it
  // as a float gets).
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> any(-1.1f, 1.1f);
  std::vector<float> many(20000);
  for (size_t i = 0; i < many.size(); ++i)
    many[i] = i % 2 ? any(rng) : static_cast<float>((static_cast<int>(rng() % 65535) - 32767) + 0.5) / 32767.0f;
  std::vector<int16_t> m16(many.size());
  std::vector<int32_t> m32(many.size());
  std::vector<BYTE> m24(many.size() * 3);
  ConvertSamples(many.data(), many.size(), SF_PCM16, 1, 0, reinterpret_cast<BYTE*>(m16.data()));
  ConvertSamples(many.data(), many.size(), SF_PCM24, 1, 0, m24.data());
  ConvertSamples(many.data(), many.size(), SF_PCM32, 1, 0, reinterpret_cast<BYTE*>(m32.data()));
  for (size_t i = 0; i < many.size(); ++i) {
    const double x = std::clamp(static_cast<double>(many[i]), -1.0, 1.0);
    ASSERT_EQ(m16[i], std::lround(x * 32767.0)) << many[i];
    // The top byte is sign-extended through int8_t times 65536 before comparing with the signed
    // lround result.
    ASSERT_EQ(m24[3 * i] | m24[3 * i + 1] << 8 | static_cast<int8_t>(m24[3 * i + 2]) * 65536, std::lround(x * 8388607.0));
    ASSERT_EQ(m32[i], std::llround(x * 2147483647.0)) << many[i];
  }
}

// With the fifth argument 2, the sample 0.25 gives 0.5, and 0.6 gives 1.2, which clamps to 1. NaN
// comes out as 0. With the fourth argument 3 and the fifth 0, 0.25 gives 0.75.
TEST(PcmOutput, GainAndFactorBeforeTheClamp) {
  const float in[] = {0.25f, 0.6f, std::nanf("")};
  float out[3];
  ConvertSamples(in, 3, SF_FLOAT, 1, 2.0f, reinterpret_cast<BYTE*>(out));
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[1], 1.0f);
  EXPECT_EQ(out[2], 0.0f);
  ConvertSamples(in, 1, SF_FLOAT, 3.0f, 0, reinterpret_cast<BYTE*>(out));
  EXPECT_EQ(out[0], 0.75f);
}

// 1536 carrier frames of 4 bytes each make 6144 bytes.
TEST(PcmOutput, BurstSizes) {
  // 768-byte AC-3 frames at 192 kbit/s last 32 ms: 1536 carrier frames.
  EXPECT_EQ(SpdifBurstSize(768, 192000), 6144u);
  // At a high rate the frame itself decides: 2040 + 8 bytes fill one step.
  EXPECT_EQ(SpdifBurstSize(2040, 10000000), 2048u);
  // 2041 + 8 is 2049, which passes 2048, so the burst grows to the next step, 4096.
  EXPECT_EQ(SpdifBurstSize(2041, 10000000), 4096u);
  // A zero bit rate yields a zero size.
  EXPECT_EQ(SpdifBurstSize(768, 0), 0u);
}

TEST(PcmOutput, BurstLayoutSwapsPairsAndZeroPads) {
  const BYTE frame[5] = {0x0B, 0x77, 0x12, 0x34, 0x56};
  std::vector<BYTE> burst(2048, 0xEE);  // stale bytes of a recycled sample
  ASSERT_TRUE(BuildSpdifBurst(burst.data(), burst.size(), frame, sizeof(frame), 1));
  // Eight header bytes come first, with the length field 40 giving the payload in bits (5 × 8).
  // Payload byte pairs are swapped, and the odd fifth byte is paired with a zero, giving 0x00
  // 0x56.
  const BYTE head[] = {0x72, 0xF8, 0x1F, 0x4E, 0x01, 0x00, 40, 0x00, 0x77, 0x0B, 0x34, 0x12, 0x00, 0x56};
  EXPECT_EQ(0, std::memcmp(burst.data(), head, sizeof(head)));
  // Every byte past the payload must be overwritten with zero, replacing the stale 0xEE.
  for (size_t i = sizeof(head); i < burst.size(); ++i) ASSERT_EQ(burst[i], 0) << i;
  // Twelve bytes cannot hold 8 header bytes plus a 6-byte padded payload.
  EXPECT_FALSE(BuildSpdifBurst(burst.data(), 12, frame, sizeof(frame), 1));
}

}  // namespace
