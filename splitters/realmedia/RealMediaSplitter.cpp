/*
 * Demultiplexes RealMedia files into DirectShow output pins and reshapes some streams on the way
 * out. CreateOutputs reads the file through CRMFile, turns each stream header into media types
 * (VideoTypes, AudioTypes), and adds chapters and subtitle pins. DemuxInit then builds a key-frame
 * index by scanning every data chunk, DemuxSeek turns a time into a chunk, file position and
 * packet number, and DemuxLoop reads packets from there. Each packet goes to its pin's
 * DeliverPacket, which byte-swaps AC3, splits AAC units apart, or gathers RealVideo sub-packets
 * into whole frames with a slice table before the base pin gets them.
 */
#include "splitters/realmedia/RealMediaSplitter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/FilterFactory.h"
#include "foundation/FilterHelpers.h"
#include "platform/com/ComBase.h"

namespace {

// 8-bit texts of the file are in the system's ANSI code page.
std::wstring Widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  // A first call sizes the result; if the text does not convert, each byte is widened on its own
  // instead.
  int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return std::wstring(s.begin(), s.end());
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Little-endian writers: PutLe32 is two PutLe16 calls, low half first, so 0x12345678 appends 78 56
// 34 12; PutLe32At writes the same four bytes in place.
void PutLe16(std::vector<BYTE>& v, unsigned x) {
  v.push_back(static_cast<BYTE>(x));
  v.push_back(static_cast<BYTE>(x >> 8));
}
void PutLe32(std::vector<BYTE>& v, DWORD x) {
  PutLe16(v, x & 0xFFFF);
  PutLe16(v, x >> 16);
}
void PutLe32At(BYTE* p, DWORD x) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<BYTE>(x >> (8 * i));
}


// True for the five RealVideo fourccs; these are the subtypes whose packets DeliverPacket hands to
// DeliverVideo.
bool IsRealVideo(const GUID& subtype) {
  for (const char* fcc : {"RV10", "RV20", "RV30", "RV40", "RV41"})
    if (subtype == FourCCGuid(MAKEFOURCC(fcc[0], fcc[1], fcc[2], fcc[3]))) return true;
  return false;
}

// The two RealAudio AAC subtypes and the extra type AudioTypes builds for them; DeliverAac splits
// packets of all three.
bool IsRealAac(const GUID& subtype) {
  return subtype == FourCCGuid(MAKEFOURCC('R', 'A', 'A', 'C')) || subtype == FourCCGuid(MAKEFOURCC('R', 'A', 'C', 'P')) ||
         subtype == FourCCGuid(0x000000FF);
}

struct AudioTag {
  const char* code;
  WORD tag;
};
// Maps each codec code, after AudioTypes uppercases it, to the wFormatTag its WAVEFORMATEX gets; a
// code not listed yields no audio type.
constexpr AudioTag kAudioTags[] = {{"DNET", 0x2005}, {"ATRC", 0x270},  {"14_4", 0x2002}, {"28_8", 0x2003},
                                   {"COOK", 0x2004}, {"RAAC", 0x2006}, {"RACP", 0x2007}, {"SIPR", 0x130}};

// The video types of a RealVideo stream: the header's picture size, and the
// probed one after it when they differ.
std::vector<CMediaType> VideoTypes(const RMMediaProperties& mp) {
  std::vector<CMediaType> mts;
  RMVideoFormat vf;
  // Without a readable RealVideo header the stream gets no types, and CreateOutputs reports it as
  // passed over.
  if (!vf.Parse(mp.typeSpecData.data(), mp.typeSpecData.size())) return mts;
  const ULONG extra = static_cast<ULONG>(mp.typeSpecData.size());

  CMediaType mt;
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = FourCCGuid(vf.Codec());
  mt.formattype = FORMAT_VideoInfo;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER) + extra));
  if (!vih) return mts;
  // The whole stream header follows the VIDEOINFOHEADER, where CRealVideoDecoder's StreamHeader
  // reads it back.
  memcpy(vih + 1, mp.typeSpecData.data(), extra);
  // fps is read as 16.16 fixed point: 0x190000 (25.0) gives 10000000 * 65536 / 1638400 = 400000
  // units per frame; rates of 1.0 or below leave the frame time unset.
  if (vf.fps > 0x10000) vih->AvgTimePerFrame = static_cast<REFERENCE_TIME>(static_cast<double>(UNITS) * 65536.0 / vf.fps);
  vih->dwBitRate = mp.avgBitRate;
  BITMAPINFOHEADER& bih = vih->bmiHeader;
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = vf.w;
  bih.biHeight = vf.h;
  bih.biPlanes = 3;
  bih.biBitCount = vf.bpp;
  bih.biCompression = vf.Codec();
  // Size of one 4:2:0 picture: 640x480 gives 460800 bytes.
  bih.biSizeImage = static_cast<DWORD>(vf.w) * vf.h * 3 / 2;
  mts.push_back(mt);

  // The second type keeps the header's picture size in the aspect ratio fields and takes the
  // stream properties' width and height as the bitmap size; it is built only when both are
  // nonzero.
  if (mp.width && mp.height) {
    CMediaType mt2;
    mt2.majortype = MEDIATYPE_Video;
    mt2.subtype = mt.subtype;
    mt2.formattype = FORMAT_VideoInfo2;
    auto* vih2 = reinterpret_cast<VIDEOINFOHEADER2*>(mt2.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2) + extra));
    if (vih2) {
      // Rectangles, bit rates and frame time share their places.
      memcpy(vih2, vih, offsetof(VIDEOINFOHEADER, bmiHeader));
      vih2->dwPictAspectRatioX = vf.w;
      vih2->dwPictAspectRatioY = vf.h;
      vih2->bmiHeader = bih;
      vih2->bmiHeader.biWidth = static_cast<LONG>(mp.width);
      vih2->bmiHeader.biHeight = static_cast<LONG>(mp.height);
      memcpy(vih2 + 1, mp.typeSpecData.data(), extra);
      mts.push_back(mt2);
    }
  }
  return mts;
}

// The audio types of a RealAudio stream; none for an unknown codec or
// header version.
std::vector<CMediaType> AudioTypes(const RMMediaProperties& mp) {
  std::vector<CMediaType> mts;
  RMAudioFormat af;
  if (!af.Parse(mp.typeSpecData.data(), mp.typeSpecData.size())) return mts;
  // The codec code is compared case-insensitively by uppercasing it into a NUL-ended copy.
  char code[5] = {};
  for (int i = 0; i < 4; i++) code[i] = static_cast<char>(std::toupper(af.codec[i]));
  // RealAudio 14.4 as most files (and ffmpeg) name it.
  if (memcmp(code, "LPCJ", 4) == 0) memcpy(code, "14_4", 4);
  WORD tag = 0;
  for (const AudioTag& t : kAudioTags)
    if (memcmp(code, t.code, 4) == 0) tag = t.tag;
  if (!tag) return mts;

  const ULONG extra = static_cast<ULONG>(mp.typeSpecData.size());
  CMediaType mt;
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = FourCCGuid(MAKEFOURCC(code[0], code[1], code[2], code[3]));
  mt.formattype = FORMAT_WaveFormatEx;
  auto* wfe = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX) + extra));
  if (!wfe) return mts;
  // The raw stream header follows the WAVEFORMATEX in the buffer even though cbSize stays 0.
  memcpy(wfe + 1, mp.typeSpecData.data(), extra);
  wfe->wFormatTag = tag;
  wfe->nChannels = af.channels;
  wfe->wBitsPerSample = af.sampleSize;
  wfe->nSamplesPerSec = af.sampleRate;
  wfe->nBlockAlign = af.frameSize;
  // avgBitRate is in bits per second: 128000 gives 16000 bytes per second.
  wfe->nAvgBytesPerSec = mp.avgBitRate / 8;
  wfe->cbSize = 0;
  mts.push_back(mt);

  // The alternative types go to the front of the list, so they are offered before the RealAudio
  // type.
  if (memcmp(code, "DNET", 4) == 0) {
    // The AC3 type copies the whole format and changes only its subtype and tag; DeliverPacket
    // byte-swaps its packets.
    CMediaType ac3 = mt;
    ac3.subtype = MEDIASUBTYPE_WAVE_DOLBY_AC3;
    reinterpret_cast<WAVEFORMATEX*>(ac3.pbFormat)->wFormatTag = 0x2000;
    mts.insert(mts.begin(), ac3);
  } else if (memcmp(code, "RAAC", 4) == 0 || memcmp(code, "RACP", 4) == 0) {
    CMediaType aac = mt;
    aac.subtype = FourCCGuid(0x000000FF);
    const BYTE* cd = mp.typeSpecData.data() + af.codecDataOffset;
    BYTE config[16];
    size_t configLength = 0;
    // When the codec data's first byte is 2, the bytes after it are the decoder configuration;
    // otherwise one is built into config from sample rate and channels, and cd is cleared to mark
    // that.
    if (af.codecDataLength >= 1 && cd[0] == 2) {
      configLength = af.codecDataLength - 1;
    } else {
      configLength = static_cast<size_t>(MakeAacAudioSpecificConfig(config, 1, af.sampleRate, af.channels));
      cd = nullptr;
    }
    auto* w = reinterpret_cast<WAVEFORMATEX*>(aac.ReallocFormatBuffer(static_cast<ULONG>(sizeof(WAVEFORMATEX) + configLength)));
    // The buffer is resized to WAVEFORMATEX plus the configuration, which replaces the copied
    // stream header; a configuration over 0xFFFF bytes cannot fit cbSize, and the type is dropped.
    if (w && configLength <= 0xFFFF) {
      w->wFormatTag = 0xFF;
      w->cbSize = static_cast<WORD>(configLength);
      memcpy(w + 1, cd ? cd + 1 : config, configLength);
      mts.insert(mts.begin(), aac);
    }
  }
  return mts;
}

}  // namespace

// Builds the block DemuxLoop sends on a subtitle pin: "KUW2" and a NUL, a 16-bit 2, the name's
// byte length including its terminator, the name as 16-bit little-endian characters and a 0, a
// 16-bit 4, the data length and the data. The 19 reserved bytes are the fixed fields; a name "en"
// with 10 data bytes makes 5+2+4+4+2+2+4+10 = 33 bytes.
std::vector<BYTE> MakeKuw2Block(const RMSubtitle& s) {
  const std::wstring name = Widen(s.name);
  std::vector<BYTE> b;
  b.reserve(19 + 2 * name.size() + s.data.size());
  b.insert(b.end(), {'K', 'U', 'W', '2', 0});
  PutLe16(b, 2);
  PutLe32(b, static_cast<DWORD>(2 * name.size() + 2));
  // Values above 0xFFFF become 0xFFFD, so each character fits 16 bits.
  for (wchar_t c : name) PutLe16(b, static_cast<unsigned>(c) <= 0xFFFF ? static_cast<unsigned>(c) : 0xFFFD);
  PutLe16(b, 0);
  PutLe16(b, 4);
  PutLe32(b, static_cast<DWORD>(s.data.size()));
  b.insert(b.end(), s.data.begin(), s.data.end());
  return b;
}

// ---------------------------------------------------------------------------
// Output pin

CRealMediaSplitterOutputPin::CRealMediaSplitterOutputPin(const std::vector<CMediaType>& mts, LPCWSTR name,
                                                         CBaseSplitterFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseSplitterOutputPin(mts, name, filter, lock, phr) {}

CRealMediaSplitterOutputPin::~CRealMediaSplitterOutputPin() = default;

// Drops any half-gathered video frame and its flags under the segment lock; DeliverSegments calls
// it after each delivery and DeliverEndFlush after a flush.
void CRealMediaSplitterOutputPin::ResetSegments() {
  CAutoLock lock(&m_csSegmentLock);
  m_rtStart = 0;
  m_fDiscontinuity = m_fSyncPoint = m_fSingleSlice = false;
  m_segments.clear();
}

HRESULT CRealMediaSplitterOutputPin::DeliverEndFlush() {
  {
    // The queue lock keeps DeliverVideo, which holds it while gathering, from adding segments
    // while they are cleared.
    CAutoLock lock(&m_csQueueLock);
    ResetSegments();
  }
  return CBaseSplitterOutputPin::DeliverEndFlush();
}

HRESULT CRealMediaSplitterOutputPin::DeliverPacket(std::unique_ptr<Packet> p) {
  // A null packet is accepted and dropped.
  if (!p) return S_OK;
  const GUID subtype = CurrentMediaType().subtype;
  if (subtype == MEDIASUBTYPE_WAVE_DOLBY_AC3) {
    // Swaps each byte pair in place; a trailing odd byte stays where it is.
    for (size_t i = 0; i + 1 < p->size(); i += 2) std::swap((*p)[i], (*p)[i + 1]);
  } else if (IsRealVideo(subtype)) {
    return DeliverVideo(std::move(p));
  } else if (IsRealAac(subtype)) {
    return DeliverAac(std::move(p));
  }
  return CBaseSplitterOutputPin::DeliverPacket(std::move(p));
}

// Splits one packet into its AAC units, each delivered as its own sync point with consecutive
// times.
HRESULT CRealMediaSplitterOutputPin::DeliverAac(std::unique_ptr<Packet> p) {
  const CMediaType& mt = CurrentMediaType();
  REFERENCE_TIME d = 0;
  if (mt.formattype == FORMAT_WaveFormatEx && mt.cbFormat >= sizeof(WAVEFORMATEX)) {
    const auto* wfe = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    // Each unit lasts 1024 samples: 10240000000 / 44100 = 232199 units, and a configuration of
    // more than 2 bytes doubles that. Without a rate d stays 0, and every unit gets the packet's
    // time.
    if (wfe->nSamplesPerSec) d = 10240000000LL / wfe->nSamplesPerSec * (wfe->cbSize > 2 ? 2 : 1);
  }
  // The first 2 bytes are skipped; 16-bit big-endian unit sizes follow, read while their sum is
  // below the bytes left, and the units come after them. For 00 10 00 05 00 07 plus 12 bytes,
  // sizes 5 and 7 are read and 12 bytes remain for them.
  if (p->size() < 2) return S_OK;
  const BYTE* data = p->data() + 2;
  size_t remaining = p->size() - 2;
  std::vector<size_t> sizes;
  size_t total = 0;
  while (total < remaining && remaining >= 2) {
    const size_t size = static_cast<size_t>(data[0]) << 8 | data[1];
    data += 2;
    remaining -= 2;
    sizes.push_back(size);
    total += size;
  }

  HRESULT hr = S_OK;
  REFERENCE_TIME t = p->rtStart;
  bool first = true;
  for (size_t size : sizes) {
    // Units that run past the packet are not delivered.
    if (size > remaining) break;
    if (size > 0) {
      auto unit = std::make_unique<Packet>();
      unit->TrackNumber = p->TrackNumber;
      // Only the first delivered unit carries the packet's discontinuity.
      unit->bDiscontinuity = first ? p->bDiscontinuity : FALSE;
      unit->bSyncPoint = TRUE;
      unit->rtStart = t;
      unit->rtStop = t + d;
      unit->assign(data, data + size);
      first = false;
      hr = CBaseSplitterOutputPin::DeliverPacket(std::move(unit));
      if (FAILED(hr)) return hr;
    }
    // Time advances even for an empty unit, so later units keep their place.
    t += d;
    data += size;
    remaining -= size;
  }
  return hr;
}

// Collects RealVideo sub-packets into the current frame's segments; a frame goes out when a packet
// with a new start time arrives, when a sub-packet's header has bit 0x80 set, or when its bytes
// reach the frame length.
HRESULT CRealMediaSplitterOutputPin::DeliverVideo(std::unique_ptr<Packet> p) {
  CAutoLock lock(&m_csQueueLock);
  HRESULT hr = S_OK;
  // A new start time means the previous frame is over, so what has been gathered goes out first.
  if (p->rtStart != m_rtStart) {
    hr = DeliverSegments();
    if (FAILED(hr)) return hr;
  }
  // The discontinuity flag sticks until the frame is delivered; the sync point follows the latest
  // packet.
  if (p->bDiscontinuity) m_fDiscontinuity = true;
  m_fSyncPoint = p->bSyncPoint != FALSE;
  m_rtStart = p->rtStart;

  const BYTE* data = p->data();
  size_t remaining = p->size();
  while (remaining > 0) {
    RVSubPacket sp;
    // A malformed sub-packet leaves no way to find the next one.
    if (!ParseRVSubPacket(data, remaining, sp)) break;
    if (sp.singleSlice) m_fSingleSlice = true;
    // A sub-packet's own millisecond timestamp overrides the packet time, with SegmentStart()
    // subtracted.
    if (sp.hasTimestamp) m_rtStart = static_cast<REFERENCE_TIME>(sp.timestamp) * 10000 - SegmentStart();
    data += sp.headerBytes;
    remaining -= sp.headerBytes;
    // sp.Bytes decides how much of what remains belongs to this sub-packet.
    const size_t n = sp.Bytes(remaining);
    if (n > 0) {
      CAutoLock segLock(&m_csSegmentLock);
      // Segments beyond kMaxSlices are not kept, while the data pointer still moves past them.
      if (m_segments.size() < kMaxSlices) {
        Segment s;
        s.data.assign(data, data + n);
        s.offset = sp.offset;
        m_segments.push_back(std::move(s));
      }
    }
    data += n;
    remaining -= n;
    if ((sp.header & 0x80) || sp.frameLength <= sp.offset + n) {
      hr = DeliverSegments();
      if (FAILED(hr)) return hr;
    }
  }
  return hr;
}

// Turns the gathered segments into one packet: a byte holding the slice count minus one, then per
// slice a little-endian 1 and the slice's offset, then the frame with each segment copied at its
// offset. Two segments, 100 bytes at 0 and 50 at 100, give length 150, count 2 and a 1 + 16 + 150
// = 167-byte packet starting with 1. With no segments it only clears the frame state.
HRESULT CRealMediaSplitterOutputPin::DeliverSegments() {
  std::unique_ptr<Packet> p;
  {
    CAutoLock lock(&m_csSegmentLock);
    if (m_segments.empty()) {
      m_rtStart = 0;
      m_fDiscontinuity = m_fSyncPoint = m_fSingleSlice = false;
      return S_OK;
    }
    size_t length = 0;
    // The frame's length is the farthest end of any segment, so the order segments arrived in does
    // not matter.
    for (const Segment& s : m_segments) length = std::max(length, s.offset + s.data.size());
    // A single-slice frame gets one table entry at offset 0, whatever its segment count.
    const size_t count = m_fSingleSlice ? 1 : m_segments.size();
    p = std::make_unique<Packet>();
    p->TrackNumber = 0xFFFFFFFF;
    p->bDiscontinuity = m_fDiscontinuity;
    p->bSyncPoint = m_fSyncPoint;
    p->rtStart = m_rtStart;
    p->rtStop = m_rtStart + 1;
    // Gaps between the segments stay zero.
    p->assign(1 + 8 * count + length, 0);
    BYTE* out = p->data();
    out[0] = static_cast<BYTE>(count - 1);
    BYTE* entry = out + 1;
    if (m_fSingleSlice) {
      PutLe32At(entry, 1);
      PutLe32At(entry + 4, 0);
    } else {
      for (const Segment& s : m_segments) {
        PutLe32At(entry, 1);
        PutLe32At(entry + 4, s.offset);
        entry += 8;
      }
    }
    BYTE* frame = out + 1 + 8 * count;
    for (const Segment& s : m_segments) memcpy(frame + s.offset, s.data.data(), s.data.size());
  }
  // Delivery happens outside the segment lock; the state is cleared whether it succeeds or not.
  HRESULT hr = CBaseSplitterOutputPin::DeliverPacket(std::move(p));
  ResetSegments();
  return hr;
}

// ---------------------------------------------------------------------------
// Construction

CRealMediaSplitterFilter::CRealMediaSplitterFilter(LPUNKNOWN outer, HRESULT* phr, const CLSID& clsid)
    : CBaseSplitterFilter(NAME("CRealMediaSplitterFilter"), outer, phr, clsid) {}

CRealMediaSplitterFilter::~CRealMediaSplitterFilter() {
  // The demux thread reads through the file: it must be gone before the
  // file is.
  {
    CAutoLock lock(this);
    if (ThreadExists()) {
      CallWorker(CMD_EXIT);
      Close();
    }
  }
  m_pFile.reset();
}

CUnknown* CRealMediaSplitterFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return new (std::nothrow) CRealMediaSplitterFilter(outer, phr);
}

HRESULT CRealMediaSplitterFilter::CreateObject(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateFilterObject<CRealMediaSplitterFilter>(outer, riid, ppv);
}

CRealMediaSourceFilter::CRealMediaSourceFilter(LPUNKNOWN outer, HRESULT* phr)
    : CRealMediaSplitterFilter(outer, phr, CLSID_RealMediaSourceFilter) {
  // Releases m_pInput, so this variant runs with no input pin.
  m_pInput.reset();
}

CRealMediaSourceFilter::~CRealMediaSourceFilter() = default;

CUnknown* CRealMediaSourceFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return new (std::nothrow) CRealMediaSourceFilter(outer, phr);
}

HRESULT CRealMediaSourceFilter::CreateObject(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateFilterObject<CRealMediaSourceFilter>(outer, riid, ppv);
}

// ---------------------------------------------------------------------------
// Outputs

void CRealMediaSplitterFilter::AddChapters(const RMMediaProperties& mp) {
  // Chapter times and names come from the logical-fileinfo stream's properties.
  const auto props = ParseLogicalFileInfo(mp.typeSpecData.data(), mp.typeSpecData.size());
  for (const auto& [name, value] : props) {
    // Only names of at least 11 characters that start with CHAPTER and whose first TIME is at
    // their end count, such as CHAPTER03TIME; atoi reads the number from the digits after CHAPTER.
    if (name.size() < 11 || name.compare(0, 7, "CHAPTER") != 0 || name.find("TIME") != name.size() - 4) continue;
    const int number = atoi(name.c_str() + 7);
    if (number <= 0) continue;
    int h = 0, m = 0, s = 0, ms = 0;
    char c1, c2, c3;
    // Any separators are accepted between four numbers: "00:01:30.500" is 90 seconds and 500 ms,
    // 90500 ms, so AppendChapter gets 905000000 units.
    if (sscanf(value.c_str(), "%d%c%d%c%d%c%d", &h, &c1, &m, &c2, &s, &c3, &ms) != 7) continue;
    // Far beyond any real chapter, and the product would overflow.
    if (h < 0 || m < 0 || s < 0 || ms < 0 || h > 1000000) continue;
    char key[32];
    // The name key always has two digits, so CHAPTER3TIME looks up CHAPTER03NAME; without a
    // non-empty name the title is "Chapter 3".
    snprintf(key, sizeof key, "CHAPTER%02dNAME", number);
    auto it = props.find(key);
    std::wstring title;
    if (it != props.end() && !it->second.empty()) {
      title = Widen(it->second);
    } else {
      title = L"Chapter " + std::to_wstring(number);
    }
    const LONGLONG t = ((static_cast<LONGLONG>(h) * 60 + m) * 60 + s) * 1000 + ms;
    AppendChapter(t * 10000, title.c_str());
  }
  // Chapters are appended in property order and sorted once at the end.
  SortChapters();
}

HRESULT CRealMediaSplitterFilter::CreateOutputs(IAsyncReader* reader) {
  CheckPointer(reader, E_POINTER);
  BYTE magic[4];
  // Anything not starting with ".RMF" is refused before a CRMFile is built.
  if (reader->SyncRead(0, 4, magic) != S_OK || memcmp(magic, ".RMF", 4) != 0) return E_FAIL;

  // A previous file is dropped before the new one is parsed; on failure m_pFile stays empty.
  m_pFile.reset();
  HRESULT hr = S_OK;
  std::unique_ptr<CRMFile> file(new (std::nothrow) CRMFile(reader, &hr));
  if (!file) return E_OUTOFMEMORY;
  if (FAILED(hr)) return hr;
  m_pFile = std::move(file);
  TellDamageOf(*m_pFile);

  m_rtNewStart = m_rtCurrent = 0;
  // Durations in the file are milliseconds and times here are 100 ns units, hence the factor
  // 10000.
  m_rtDuration = static_cast<REFERENCE_TIME>(m_pFile->m_p.tDuration) * 10000;
  m_rtStop = m_rtNewStop = 0;

  for (const RMMediaProperties& mp : m_pFile->m_mps) {
    // Pins are named by stream number with a leading zero below 10, as "Output 03 (name)".
    std::wstring name = L"Output " + std::wstring(mp.stream < 10 ? L"0" : L"") + std::to_wstring(mp.stream);
    if (!mp.name.empty()) name += L" (" + Widen(mp.name) + L")";

    std::vector<CMediaType> mts;
    if (mp.mime == "video/x-pn-realvideo") {
      mts = VideoTypes(mp);
    } else if (mp.mime == "audio/x-pn-realaudio") {
      mts = AudioTypes(mp);
    } else if (mp.mime == "logical-fileinfo") {
      AddChapters(mp);
    }
    // Streams without types get no pin; a logical-fileinfo stream has only given up its chapters.
    if (mts.empty()) {
      // A picture or sound stream whose header does not read is told.
      const bool video = mp.mime == "video/x-pn-realvideo";
      if (video || mp.mime == "audio/x-pn-realaudio") {
        const std::vector<BYTE>& d = mp.typeSpecData;
        char why[120];
        // For audio the header version is bytes 4 and 5 read big-endian, so 00 05 reads as version
        // 5.
        if (!video && d.size() >= 6 && memcmp(d.data(), ".ra\xfd", 4) == 0)
          snprintf(why, sizeof why, "its RealAudio header (version %u) does not read, or names a codec not read here",
                   unsigned(d[4] << 8 | d[5]));
        else
          snprintf(why, sizeof why, "its %s header does not read", video ? "RealVideo" : "RealAudio");
        PassedOver(video ? RunStream::kPicture : RunStream::kSound, mp.stream, why);
      }
      continue;
    }
    // Each sample may hold 16 of the stream's largest packets, clamped to between 1 and 0xFFFFFFFF
    // bytes; 4000 gives 64000.
    const ULONG sampleSize = std::max<ULONG>(static_cast<ULONG>(std::min<uint64_t>(mp.maxPacketSize * 16ull, 0xFFFFFFFFu)), 1);
    for (CMediaType& mt : mts) mt.SetSampleSize(sampleSize);

    HRESULT hrPin = S_OK;
    auto pin = std::make_unique<CRealMediaSplitterOutputPin>(mts, name.c_str(), this, this, &hrPin);
    // When the file gives no duration, the longest duration of a stream that got a pin takes its
    // place.
    if (SUCCEEDED(hrPin) && SUCCEEDED(AddOutputPin(mp.stream, std::move(pin))) && m_rtDuration == 0)
      m_pFile->m_p.tDuration = std::max(m_pFile->m_p.tDuration, mp.tDuration);
  }

  for (size_t i = 0; i < m_pFile->m_subs.size(); i++) {
    const RMSubtitle& s = m_pFile->m_subs[i];
    std::wstring name = L"Subtitle " + std::wstring(i < 10 ? L"0" : L"") + std::to_wstring(i);
    if (!s.name.empty()) name += L" (" + Widen(s.name) + L")";
    CMediaType mt;
    mt.majortype = MEDIATYPE_Text;
    mt.subtype = GUID_NULL;
    mt.formattype = GUID_NULL;
    mt.SetSampleSize(1);
    HRESULT hrPin = S_OK;
    auto pin = std::make_unique<CRealMediaSplitterOutputPin>(std::vector<CMediaType>{mt}, name.c_str(), this, this,
                                                             &hrPin);
    // Subtitle pins take ids counted down from 0xFFFFFFFF (~0, ~1, ...), the same ids DemuxLoop
    // gives their packets.
    if (SUCCEEDED(hrPin)) AddOutputPin(~static_cast<DWORD>(i), std::move(pin));
  }

  // Duration and stop times are set again here so a duration taken from the streams is used.
  m_rtDuration = m_rtStop = m_rtNewStop = static_cast<REFERENCE_TIME>(m_pFile->m_p.tDuration) * 10000;

  SetPropertyText(L"TITL", Widen(m_pFile->m_cd.title).c_str());
  SetPropertyText(L"AUTH", Widen(m_pFile->m_cd.author).c_str());
  SetPropertyText(L"CPYR", Widen(m_pFile->m_cd.copyright).c_str());
  SetPropertyText(L"DESC", Widen(m_pFile->m_cd.comment).c_str());

  // The file is refused when no stream yielded a pin.
  return m_pOutputs.empty() ? E_FAIL : S_OK;
}

// ---------------------------------------------------------------------------
// Demultiplexing

void CRealMediaSplitterFilter::ResetSeek() {
  m_seekpos = 0;
  m_seekpacket = 0;
  m_seekfilepos = 0;
}

// An index built by an earlier run is kept; otherwise every packet of every chunk is read once to
// index key frames of the index stream, one record per distinct start time, while progress is
// reported and worker commands are answered.
bool CRealMediaSplitterFilter::DemuxInit() {
  if (!m_pFile) return false;
  CRMFile& f = *m_pFile;
  if (!f.m_irs.empty()) {
    ResetSeek();
    return true;
  }

  m_nOpenProgress = 0;
  REFERENCE_TIME scanned = 0;
  const DWORD indexStream = f.GetIndexStream();
  DWORD lastKey = 0xFFFFFFFF;
  DWORD packet = 0;
  // The length is at least 1, so the progress division never divides by zero.
  const LONGLONG length = std::max<LONGLONG>(f.GetLength(), 1);
  for (const RMDataChunk& dc : f.m_dcs) {
    if (m_fAbort) break;
    f.Seek(dc.pos);
    RMMediaPacketHeader h;
    for (DWORD i = 0; i < dc.nPackets && !m_fAbort; i++, packet++) {
      LONGLONG pos = f.GetPos();
      // A damaged stretch is passed over as the demux loop does (it notes it).
      if (!f.PacketAt(pos, dc.end, false)) {
        pos = f.FindPacket(pos + 1, dc.end);
        if (pos < 0) break;
      }
      f.Seek(pos);
      if (f.Read(h, false) != S_OK) break;
      scanned = std::max(scanned, static_cast<REFERENCE_TIME>(h.tStart) * 10000);
      if (h.stream == indexStream && (h.flags & 2) && h.tStart != lastKey) {
        f.m_irs.push_back({h.tStart, static_cast<DWORD>(pos), packet});
        lastKey = h.tStart;
      }
      // Progress is the file position in percent: 5000000 of 20000000 bytes gives 25.
      m_nOpenProgress = pos * 100 / length;
      DWORD cmd;
      // CMD_EXIT stops the scan; any other command is answered with S_OK and the scan goes on.
      if (CheckRequest(&cmd)) {
        if (cmd == CMD_EXIT) {
          m_fAbort = true;
        } else {
          Reply(S_OK);
        }
      }
    }
  }
  m_nOpenProgress = 100;
  // The file's own duration stands; the last packet's time only fills in
  // for one the file left at 0.
  if (m_rtDuration == 0 && !m_fAbort) m_rtDuration = scanned;
  // An aborted scan leaves no partial index, so the next DemuxInit scans again.
  if (m_fAbort) f.m_irs.clear();
  m_fAbort = false;
  ResetSeek();
  return true;
}

// Searching from the back, takes the first index record whose time is at or before the target; the
// chunk is the last one starting at or before that record's position, and the packet number is
// made relative to it by subtracting earlier chunks' packet counts. Record packet 250 in the third
// of chunks holding 100 packets each leaves 50.
void CRealMediaSplitterFilter::DemuxSeek(REFERENCE_TIME rt) {
  CRMFile& f = *m_pFile;
  auto fromStart = [&] {
    ResetSeek();
    if (!f.m_dcs.empty()) m_seekfilepos = f.m_dcs[0].pos;
  };
  if (rt <= 0) return fromStart();
  // Index times are in milliseconds.
  const LONGLONG t = rt / 10000;
  for (auto ir = f.m_irs.rbegin(); ir != f.m_irs.rend(); ++ir) {
    if (ir->tStart > t) continue;
    for (size_t j = f.m_dcs.size(); j-- > 0;) {
      if (f.m_dcs[j].pos > ir->ptrFilePos) continue;
      m_seekpos = j;
      m_seekfilepos = ir->ptrFilePos;
      DWORD packet = ir->packet;
      for (size_t k = 0; k < j; k++) packet -= std::min(packet, f.m_dcs[k].nPackets);
      m_seekpacket = packet;
      return;
    }
    // If no chunk starts at or before the chosen record, the seek falls back to the start.
    break;
  }
  fromStart();
}

// Positions the file at the next packet of a chunk and reports whether there is one; once damage
// is found, damaged stays set for the rest of the chunk.
bool CRealMediaSplitterFilter::NextPacket(const RMDataChunk& dc, bool last, bool& damaged) {
  CRMFile& f = *m_pFile;
  const LONGLONG at = f.GetPos();
  // After damage the chunk's size may be off by what the damage added:
  // packets that go on past it are read too, but no damage is looked
  // through there.
  if (at + 12 > dc.end) {
    // With fewer than 12 bytes left before the chunk end, a packet is read only when damage has
    // been seen and one lies there.
    if (!damaged || !f.PacketAt(at, f.GetLength(), true)) return false;
    f.Seek(at);
    return true;
  }
  // Before damage a packet must fit in the chunk; after it, anywhere in the file.
  if (f.PacketAt(at, damaged ? f.GetLength() : dc.end, false)) {
    f.Seek(at);
    return true;
  }
  // Damage that runs to the end of the last chunk leaves nothing to read.
  if (f.Resync(at, dc.end, f.PacketUnit(dc.end), last ? CBaseSplitterFile::Tail::ToEnd : CBaseSplitterFile::Tail::Within) < 0)
    return false;
  // A resync found a packet, so reading goes on in damaged mode.
  damaged = true;
  return true;
}

// Sends each subtitle as one KUW2 block at time 0 on its ~i track, then reads packets chunk by
// chunk from the seek point; only the first chunk starts at the sought file position and packet.
// Each loop stops on a failed delivery or a pending worker request.
bool CRealMediaSplitterFilter::DemuxLoop() {
  CRMFile& f = *m_pFile;
  HRESULT hr = S_OK;
  for (size_t i = 0; i < f.m_subs.size() && SUCCEEDED(hr) && !CheckRequest(nullptr); i++) {
    auto p = std::make_unique<Packet>();
    p->TrackNumber = ~static_cast<DWORD>(i);
    p->bSyncPoint = TRUE;
    p->rtStart = 0;
    p->rtStop = 1;
    std::vector<BYTE> block = MakeKuw2Block(f.m_subs[i]);
    p->assign(block.begin(), block.end());
    hr = DeliverPacket(std::move(p));
  }

  for (size_t c = m_seekpos; c < f.m_dcs.size() && SUCCEEDED(hr) && !CheckRequest(nullptr); c++) {
    const RMDataChunk& dc = f.m_dcs[c];
    f.Seek(m_seekfilepos > 0 ? m_seekfilepos : dc.pos);
    RMMediaPacketHeader h;
    // Once damage has been passed over the packet count no longer tells
    // where the chunk ends; its size does.
    bool damaged = false;
    for (DWORD i = m_seekpacket; (i < dc.nPackets || damaged) && SUCCEEDED(hr) && !CheckRequest(nullptr); i++) {
      if (!NextPacket(dc, c + 1 == f.m_dcs.size(), damaged)) break;
      if (f.Read(h, true) != S_OK) break;
      auto p = std::make_unique<Packet>();
      p->TrackNumber = h.stream;
      p->bSyncPoint = (h.flags & 2) ? TRUE : FALSE;
      p->rtStart = static_cast<REFERENCE_TIME>(h.tStart) * 10000;
      p->rtStop = p->rtStart + 1;
      // The payload is swapped into the packet instead of being copied.
      p->swap(h.pData);
      hr = DeliverPacket(std::move(p));
    }
    // The seek position applies only to the first chunk read.
    m_seekpacket = 0;
    m_seekfilepos = 0;
  }
  return true;
}

// ---------------------------------------------------------------------------
// IKeyFrameInfo

STDMETHODIMP CRealMediaSplitterFilter::KeyFrameCount(UINT& count) {
  // The count is the number of index records, 0 until DemuxInit has built them.
  if (!m_pFile) return E_UNEXPECTED;
  count = static_cast<UINT>(m_pFile->m_irs.size());
  return S_OK;
}

// Copies at most count key-frame times in index order and returns in count how many were written;
// only media time is supported.
STDMETHODIMP CRealMediaSplitterFilter::GetKeyFrames(const GUID* format, REFERENCE_TIME* times, UINT& count) {
  CheckPointer(format, E_POINTER);
  CheckPointer(times, E_POINTER);
  if (!m_pFile) return E_UNEXPECTED;
  if (*format != TIME_FORMAT_MEDIA_TIME) return E_INVALIDARG;
  UINT filled = 0;
  for (const RMIndexRecord& ir : m_pFile->m_irs) {
    if (filled >= count) break;
    times[filled++] = static_cast<REFERENCE_TIME>(ir.tStart) * 10000;
  }
  count = filled;
  return S_OK;
}
