/*
 * Reads Ogg pages from the splitter file. Sync scans for the capture pattern, and Read then parses
 * the 27-byte little-endian header, the lacing values and, when asked, the data, leaving the
 * position at the page's end. CrcHolds rebuilds the header bytes to check the sum. PageUnit tells
 * a resync which candidate pages count: those whose lacing-derived length ends at the file's end
 * or at another capture pattern. PageAt and PageUnit's test both move the file position.
 */
#include "splitters/ogg/OggFile.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/win32/Sync.h"

namespace {

constexpr LONGLONG kSyncRange = 65536;
constexpr int kPageHeader = 27;

DWORD Le32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }

bool Capture(const BYTE* b) { return memcmp(b, "OggS", 4) == 0; }

// The check sum of Ogg pages: CRC-32 of polynomial 0x04C11DB7, not
// reflected, starting from 0.
struct CrcTable {
  DWORD v[256];
  CrcTable() {
    for (DWORD i = 0; i < 256; i++) {
      // Most significant bit first: the byte sits in the top of the register and is divided
      // through eight shifts.
      DWORD r = i << 24;
      for (int k = 0; k < 8; k++) r = (r & 0x80000000) ? (r << 1) ^ 0x04C11DB7 : r << 1;
      v[i] = r;
    }
  }
};

DWORD Crc(DWORD crc, const BYTE* p, size_t n) {
  static const CrcTable table;
  // The register's top byte, xored with the next input byte, picks the table entry, so each byte
  // costs one lookup.
  for (size_t i = 0; i < n; i++) crc = (crc << 8) ^ table.v[((crc >> 24) ^ p[i]) & 0xFF];
  return crc;
}

void PutLe(BYTE* p, UINT64 v, int bytes) {
  for (int i = 0; i < bytes; i++) p[i] = static_cast<BYTE>(v >> (8 * i));
}

}  // namespace

bool OggPage::CrcHolds() const {
  // The page's 27 header bytes plus at most 255 lacing values.
  BYTE h[27 + 255];
  PutLe(h, m_hdr.capture_pattern, 4);
  h[4] = m_hdr.stream_structure_version;
  h[5] = m_hdr.header_type_flag;
  PutLe(h + 6, static_cast<UINT64>(m_hdr.granule_position), 8);
  PutLe(h + 14, m_hdr.bitstream_serial_number, 4);
  PutLe(h + 18, m_hdr.page_sequence_number, 4);
  PutLe(h + 22, 0, 4);  // the sum itself counts as 0
  h[26] = m_hdr.number_page_segments;
  // The lacing is taken as read into m_lens, so a header-only read adds none.
  const size_t segments = std::min<size_t>(m_lens.size(), 255);
  for (size_t i = 0; i < segments; i++) h[27 + i] = static_cast<BYTE>(m_lens[i]);
  // Carrying the sum from the header bytes into the data gives the sum of the whole page in one
  // pass.
  const DWORD crc = Crc(Crc(0, h, 27 + segments), m_data.data(), m_data.size());
  return crc == m_hdr.CRC_checksum;
}

COggFile::COggFile(IAsyncReader* reader, HRESULT& hr) : CBaseSplitterFile(reader, hr, 2048, false) {
  if (FAILED(hr)) return;
  Seek(0);
  hr = Sync() ? S_OK : E_FAIL;
}

bool COggFile::Sync(HANDLE breakEvent) {
  const LONGLONG start = GetPos();
  const LONGLONG range = breakEvent ? GetRemaining() : kSyncRange;
  std::function<bool()> stop;
  if (breakEvent) stop = [breakEvent] { return WaitForSingleObject(breakEvent, 0) == WAIT_OBJECT_0; };
  // The pattern may begin at any of the `range` positions from the start.
  const LONGLONG found = ScanFor(start, start + range + 3, 4, [](LONGLONG, const BYTE* b) { return Capture(b); }, stop);
  // Without a find, the position goes back to where the search began.
  Seek(found >= 0 ? found : start);
  return found >= 0;
}

bool COggFile::Read(OggPage& page, bool full, HANDLE breakEvent) {
  page.Clear();
  if (!Sync(breakEvent)) return false;

  BYTE h[27];
  if (ByteRead(h, sizeof h) != S_OK || memcmp(h, "OggS", 4) != 0) return false;
  OggPageHeader& hdr = page.m_hdr;
  hdr.capture_pattern = Le32(h);
  hdr.stream_structure_version = h[4];
  hdr.header_type_flag = h[5];
  // The granule is two little-endian 32-bit halves; all bytes 0xFF read as -1.
  hdr.granule_position = static_cast<INT64>(Le32(h + 6) | (static_cast<UINT64>(Le32(h + 10)) << 32));
  hdr.bitstream_serial_number = Le32(h + 14);
  hdr.page_sequence_number = Le32(h + 18);
  hdr.CRC_checksum = Le32(h + 22);
  hdr.number_page_segments = h[26];

  BYTE lacing[255];
  const int segments = hdr.number_page_segments;
  // A page holds at most 255 segments of at most 255 bytes each, so 65,025 data bytes.
  if (segments > 0 && ByteRead(lacing, segments) != S_OK) return false;
  LONGLONG total = 0;
  for (int i = 0; i < segments; i++) total += lacing[i];

  if (!full) {
    // A page cut short by the end of the file is no page.
    if (GetRemaining() < total) return false;
    Seek(GetPos() + total);
    return true;
  }
  page.m_lens.assign(lacing, lacing + segments);
  page.m_data.resize(static_cast<size_t>(total));
  return total == 0 || ByteRead(page.m_data.data(), total) == S_OK;
}

bool COggFile::PageAt(LONGLONG pos) {
  BYTE b[4];
  Seek(pos);
  return CBaseSplitterFile::Read(b, 4) == S_OK && Capture(b);
}

CBaseSplitterFile::Unit COggFile::PageUnit() {
  Unit unit;
  unit.header = kPageHeader;
  unit.holds = [this](LONGLONG pos, const BYTE* b) {
    if (!Capture(b)) return false;
    const int segments = b[26];
    // Example: two segments of 255 and 10 put the end at pos + 27 + 2 + 265.
    BYTE lacing[255];
    Seek(pos + kPageHeader);
    if (segments > 0 && CBaseSplitterFile::Read(lacing, segments) != S_OK) return false;
    LONGLONG end = pos + kPageHeader + segments;
    for (int i = 0; i < segments; i++) end += lacing[i];
    const LONGLONG length = GetLength();
    // Needing four bytes past the end lets PageAt read a whole pattern rather than fail short.
    return end == length || (end <= length - 4 && PageAt(end));
  };
  // A candidate begins wherever the capture pattern alone appears.
  unit.begun = [](LONGLONG, const BYTE* b) { return Capture(b); };
  return unit;
}
