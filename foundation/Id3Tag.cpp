#include "foundation/Id3Tag.h"

#include <cstring>

Id3v2Header::Kind ReadId3v2Header(const BYTE* h, Id3v2Header* out) {
  if (std::memcmp(h, "ID3", 3) != 0) return Id3v2Header::None;
  if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return Id3v2Header::Malformed;
  Id3v2Header t;
  t.major = h[3];
  t.flags = h[5];
  t.size = (h[6] & 0x7F) << 21 | (h[7] & 0x7F) << 14 | (h[8] & 0x7F) << 7 | (h[9] & 0x7F);
  // Version 2.4 may repeat the header behind the tag as a footer.
  t.total = Id3v2Header::kBytes + t.size + (t.major == 4 && (t.flags & 0x10) ? Id3v2Header::kBytes : 0);
  *out = t;
  return Id3v2Header::Tag;
}
