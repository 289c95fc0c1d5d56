/*
 * Opens an ASF file through the demuxer and exposes it as a file source with raw video and audio
 * pins. Before the open, CheckPacketSize reads the start of the file, walks the header's objects
 * to the file properties object, and compares the smallest and largest packet sizes it states with
 * the size implied by the data object's byte and packet counts. Where they disagree and the data
 * object matches one of them, two four-byte mends that set both fields to that size go to the
 * demuxer's Open, and the explanation is added as a note only once the open succeeds.
 */
#include "platform/codecs/AsfSource.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/com/ComBase.h"

namespace {

constexpr uint8_t kHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kDataObject[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                     0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// Reads `width` bytes at `at` as a little-endian unsigned value, starting from the last byte so
// each shift moves it up; bytes 00 10 at width 2 give 0x1000. The caller keeps at + width within
// d.
uint64_t Le(const std::vector<uint8_t>& d, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; i--) v = v << 8 | d[at + static_cast<size_t>(i)];
  return v;
}

// The file properties' smallest and largest packet sizes, which a file of
// packets of one size states alike, against its data object: its bytes
// over its packet count. Where they disagree and the data object sides
// with one of them, both are read as that one (`mends`) and `note` says
// so.
void CheckPacketSize(const std::string& path, std::vector<CFfDemux::Mend>& mends, std::string& note) {
  FILE* f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened leaves mends and note empty; Load still goes on to the demuxer's
  // open.
  if (!f) return;
  // The header is small; its objects are read from its first bytes.
  std::vector<uint8_t> d(1 << 20);
  // Shrinks to what was actually read, so every later bound is checked against real bytes for
  // files under 1 MiB.
  d.resize(std::fread(d.data(), 1, d.size(), f));
  std::fclose(f);
  // The first 30 bytes hold the header object's id and, at offset 16, its 8-byte size; the child
  // objects are walked from offset 30.
  if (d.size() < 30 || std::memcmp(d.data(), kHeaderObject, 16) != 0) return;
  const uint64_t headerSize = Le(d, 16, 8);
  size_t props = 0;
  // Each child object has a 16-byte id and an 8-byte size at offset 16; the walk ends at the
  // header's stated end or the buffer's.
  for (size_t at = 30; at + 24 <= d.size() && at + 24 <= headerSize;) {
    const uint64_t size = Le(d, at + 16, 8);
    // A size below 24 cannot cover its own id and size field and would stall the walk.
    if (size < 24) break;
    // Taken only when its bytes through offset 104 are in the buffer, since the packet sizes are
    // read at 92 and 96; a later match replaces an earlier one.
    if (std::memcmp(&d[at], kFileProperties, 16) == 0 && at + 104 <= d.size()) props = at;
    // Testing against d.size() - at rather than at + size keeps the sum from overflowing on a huge
    // size.
    if (size > d.size() - at) break;
    at += static_cast<size_t>(size);
  }
  // The data object must begin right at headerSize, with 50 of its bytes buffered for the reads at
  // +16 and +40.
  if (props == 0 || headerSize + 50 > d.size() || std::memcmp(&d[headerSize], kDataObject, 16) != 0) return;
  const uint64_t least = Le(d, props + 92, 4), most = Le(d, props + 96, 4);
  if (least == most) return;
  const uint64_t dataBytes = Le(d, headerSize + 16, 8), packets = Le(d, headerSize + 40, 8);
  // No packets, or bytes past the first 50 that do not split evenly, give no single packet size:
  // 50 + 3 × 4096 = 12338 bytes over 3 packets gives 4096.
  if (packets == 0 || dataBytes <= 50 || (dataBytes - 50) % packets != 0) return;
  const uint64_t own = (dataBytes - 50) / packets;
  if (own != least && own != most) return;
  std::vector<uint8_t> value(4);
  for (int i = 0; i < 4; i++) value[static_cast<size_t>(i)] = static_cast<uint8_t>(own >> (8 * i));
  // Buffer offsets equal file offsets because the buffer was read from the file's start.
  mends.push_back({static_cast<int64_t>(props + 92), value});
  mends.push_back({static_cast<int64_t>(props + 96), value});
  char text[300];
  std::snprintf(text, sizeof text,
                "The file's properties state packets of %llu and of %llu bytes; its data object's %llu packets are "
                "of %llu bytes, which they are read at.\n",
                static_cast<unsigned long long>(least), static_cast<unsigned long long>(most),
                static_cast<unsigned long long>(packets), static_cast<unsigned long long>(own));
  note += text;
}

}  // namespace

CAsfSourceFilter::CAsfSourceFilter(LPUNKNOWN outer) : CFfDemuxSource("WM ASF Reader", outer, CLSID_WMAsfReader) {}

HRESULT CAsfSourceFilter::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateUnknownObject(outer, riid, ppv, [outer] { return new (std::nothrow) CAsfSourceFilter(outer); });
}

HRESULT CAsfSourceFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
  return CFfDemuxSource::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CAsfSourceFilter::Load(LPCOLESTR fileName, const AM_MEDIA_TYPE*) {
  if (!fileName) return E_POINTER;
  CAutoLock lock(&m_cStateLock);
  // A second Load while a demux context is open is refused.
  if (m_demux.Context()) return E_UNEXPECTED;
  const std::string path = WideToUtf8Path(fileName);
  std::vector<CFfDemux::Mend> mends;
  std::string note;
  // The check runs on the path before the open so its mends reach the demuxer.
  CheckPacketSize(path, mends, note);
  HRESULT hr = m_demux.Open(path, "asf", std::move(mends));
  if (FAILED(hr)) return hr;
  AddNote(note);
  m_file = fileName;
  return CreatePins(L"Raw Video ", L"Raw Audio ");
}

STDMETHODIMP CAsfSourceFilter::GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* pmt) {
  if (!fileName) return E_POINTER;
  *fileName = nullptr;
  CAutoLock lock(&m_cStateLock);
  if (m_file.empty()) return E_FAIL;
  // Counts the terminating null; the caller frees the string with CoTaskMemFree.
  const size_t bytes = (m_file.size() + 1) * sizeof(wchar_t);
  *fileName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (!*fileName) return E_OUTOFMEMORY;
  std::memcpy(*fileName, m_file.c_str(), bytes);
  // The type is optional; when asked for, it is zeroed, so it has no format block.
  if (pmt) {
    std::memset(pmt, 0, sizeof *pmt);
    pmt->majortype = MEDIATYPE_Stream;
    pmt->subtype = MEDIASUBTYPE_Asf;
  }
  return S_OK;
}
