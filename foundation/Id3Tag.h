// The ID3v2 tags a bare audio file (MPEG audio, AC-3, DTS) may carry in
// front of its first frame, and the zero padding writers put behind them.
#pragma once

#include "platform/win32/Types.h"

// The most zero bytes passed over as padding in front of the frames.
constexpr LONGLONG kMaxZeroPadding = 1048576;

struct Id3v2Header {
  static constexpr int kBytes = 10;
  enum Kind { None, Tag, Malformed };
  BYTE major = 0, flags = 0;
  LONGLONG size = 0;   // of what follows the header: frames and padding
  LONGLONG total = 0;  // the whole tag, its footer included
};

// What the 10 bytes at the start of a tag say: no tag, or one whose size
// bytes have their high bit set (Malformed).
Id3v2Header::Kind ReadId3v2Header(const BYTE* h, Id3v2Header* out);
