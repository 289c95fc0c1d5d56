#include "foundation/MpaInfoFrame.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t Be32(const BYTE* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The bytes from the info tag on to the end of the delay and padding
// fields of a LAME tag behind a full Xing tag (frames, bytes, table of
// contents and quality).
constexpr size_t kTagBytes = kMpaInfoFrameBytes - 36;

}  // namespace

bool MpaHeaderFormat(const BYTE* p, DWORD* rate, WORD* channels) {
  static constexpr DWORD kRates[3] = {44100, 48000, 32000};
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  const int version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3, rateIndex = (p[2] >> 2) & 3;
  if (version == 1 || layer == 0 || rateIndex == 3 || (p[2] >> 4) == 15) return false;
  // MPEG-2 halves the rates of MPEG-1, MPEG-2.5 halves them again.
  *rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  *channels = (p[3] >> 6) == 3 ? 1 : 2;
  return true;
}

size_t MpaLayer3FrameBytes(const BYTE* p) {
  static constexpr int kKbps[2][16] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
                                       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
  DWORD rate = 0;
  WORD channels = 0;
  if (!MpaHeaderFormat(p, &rate, &channels) || ((p[1] >> 1) & 3) != 1) return 0;
  const bool lsf = ((p[1] >> 3) & 3) != 3;
  const int kbps = kKbps[lsf][p[2] >> 4];
  if (kbps == 0) return 0;
  return static_cast<size_t>((lsf ? 72 : 144) * kbps * 1000 / rate + ((p[2] >> 1) & 1));
}

bool ReadMpaInfoFrame(const BYTE* p, size_t size, MpaInfoFrame* out) {
  if (size < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  const int version = (p[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const int layer = (p[1] >> 1) & 3;    // 1: layer III
  if (version == 1 || layer != 1) return false;
  const bool lsf = version != 3, mono = (p[3] >> 6) == 3;
  // The tag stands where the frame's main data would begin.
  const size_t at = 4 + (lsf ? (mono ? 9 : 17) : (mono ? 17 : 32));
  if (size < at + kTagBytes) return false;
  // Empty side information: the frame holds no sound.
  if (std::any_of(p + 4, p + at, [](BYTE b) { return b != 0; })) return false;
  if (std::memcmp(p + at, "Xing", 4) != 0 && std::memcmp(p + at, "Info", 4) != 0) return false;
  MpaInfoFrame info;
  info.samples = lsf ? 576 : 1152;
  const uint32_t flags = Be32(p + at + 4);
  size_t pos = at + 8;
  if (flags & 1) {
    info.frames = Be32(p + pos);
    pos += 4;
  }
  if (flags & 2) pos += 4;
  if (flags & 4) pos += 100;
  if (flags & 8) pos += 4;
  // LAME's tag, and FFmpeg's, which has its form: two 12-bit numbers at 21
  // bytes into it.
  const BYTE* tag = p + pos;
  if (std::memcmp(tag, "LAME", 4) == 0 || std::memcmp(tag, "Lavf", 4) == 0 || std::memcmp(tag, "Lavc", 4) == 0) {
    info.delay = tag[21] << 4 | tag[22] >> 4;
    info.padding = (tag[22] & 15) << 8 | tag[23];
    // Delay and padding longer than the frames that hold them say nothing.
    if (info.frames >= 0 && info.delay + info.padding > info.frames * info.samples) {
      info.delay = 0;
      info.padding = -1;
    }
  }
  *out = info;
  return true;
}
