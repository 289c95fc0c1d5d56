#include "splitters/ogg/OggSplitter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <new>

#include "platform/win32/Thread.h"
#include "streams/StreamAccount.h"

namespace {

// Bytes the key-frame search steps back at a time.
constexpr LONGLONG kKeyFrameWindow = 655360;
// Interpolation rounds before the position found so far is taken.
constexpr int kMaxSeekRounds = 64;

bool HeaderIs(const BYTE* packet, size_t len, const char* name) {
  const size_t n = strlen(name);
  return len >= 1 + n && memcmp(packet + 1, name, n) == 0;
}

// The 8-byte, zero-filled stream type of an OGM stream header.
bool StreamTypeIs(const BYTE* packet, size_t len, const char* name) {
  return len >= 9 && strncmp(reinterpret_cast<const char*>(packet + 1), name, 8) == 0;
}

}  // namespace

COggSplitterFilter::COggSplitterFilter(LPUNKNOWN outer, HRESULT* phr, const CLSID& clsid)
    : CBaseSplitterFilter(NAME("COggSplitterFilter"), outer, phr, clsid) {}

COggSplitterFilter::~COggSplitterFilter() {
  StopDemuxThread();
  m_pFile.reset();
}

COggSourceFilter::COggSourceFilter(LPUNKNOWN outer, HRESULT* phr)
    : COggSplitterFilter(outer, phr, CLSID_OggSourceFilter) {
  m_pInput.reset();
}

COggSourceFilter::~COggSourceFilter() = default;

COggSplitterOutputPin* COggSplitterFilter::OggPin(DWORD serial) {
  return dynamic_cast<COggSplitterOutputPin*>(GetOutputPin(serial));
}

void COggSplitterFilter::LeaveOutLink(COggSplitterOutputPin& pin) {
  Mended("A later part of the chained file holds " +
             std::string(pin.CurrentMediaType().majortype == MEDIATYPE_Audio ? "sound" : "pictures") +
             " of another format: that part is left out",
         "parts");
}

COggSplitterOutputPin* COggSplitterFilter::PagePin(const OggPage& page) {
  const DWORD serial = page.m_hdr.bitstream_serial_number;
  // The first pages of a link come together, before any of its data.
  if (!(page.m_hdr.header_type_flag & OggFirstPage)) m_linkTaken.clear();
  if (COggSplitterOutputPin* own = OggPin(serial)) return own;
  auto known = m_linkPins.find(serial);
  if (known != m_linkPins.end()) return known->second;
  if (!(page.m_hdr.header_type_flag & OggFirstPage) || page.m_data.empty()) return nullptr;
  const size_t len = page.FirstPacketLength();
  // A stream of the link before that this link does not go on yet, of the
  // same codec (the header's type byte and name).
  constexpr size_t kCodecBytes = 7;
  COggSplitterOutputPin* found = nullptr;
  for (COggSplitterOutputPin* pin : m_started) {
    const std::vector<BYTE>& id = pin->IdHeader();
    if (id.size() < kCodecBytes || len < kCodecBytes || !std::equal(id.begin(), id.begin() + kCodecBytes, page.m_data.begin()))
      continue;
    if (!m_linkTaken.count(pin)) {
      found = pin;
      break;
    }
  }
  if (found) m_linkTaken.insert(found);
  if (found && (found->IdHeader().size() != len ||
                !std::equal(found->IdHeader().begin(), found->IdHeader().end(), page.m_data.begin()))) {
    LeaveOutLink(*found);
    found = nullptr;
  }
  m_linkPins[serial] = found;
  return found;
}

// ---------------------------------------------------------------------------
// Outputs

HRESULT COggSplitterFilter::CreateOutputs(IAsyncReader* reader) {
  CheckPointer(reader, E_POINTER);
  if (const HRESULT hr = OpenFile(reader, m_pFile); FAILED(hr)) return hr;

  m_rtNewStart = m_rtCurrent = 0;
  m_rtDuration = 0;
  m_rtStop = m_rtNewStop = 0;

  m_pFile->Seek(0);
  m_rtFirst = 0;
  ScanHeaders();
  if (m_pOutputs.empty()) return E_FAIL;
  CheckFrameRates();
  CheckSampleCounts();
  if (m_pFile->IsComplete()) ReadDuration();
  CommentsToProperties();
  return S_OK;
}

void COggSplitterFilter::ScanHeaders() {
  int awaited = 0;  // Vorbis and Theora streams whose headers are not all read
  OggPage page;
  for (int n = 0; m_pFile->Read(page); n++) {
    const OggPageHeader& h = page.m_hdr;
    const DWORD serial = h.bitstream_serial_number;
    const bool bos = (h.header_type_flag & OggFirstPage) != 0;

    if (!(h.header_type_flag & OggContinuedPacket) && !page.m_data.empty()) {
      // The first packet, as far as this page holds it.
      const size_t len = page.FirstPacketLength();
      const BYTE* d = page.m_data.data();
      const BYTE t = d[0];
      if (bos && len >= 8 && memcmp(d, "fishead", 8) == 0) {
        ReadSkeletonHead(d, len);
      } else if (t == 1 && bos) {
        if (!GetOutputPin(serial)) {
          wchar_t name[64];
          std::unique_ptr<COggSplitterOutputPin> pin;
          bool vorbis = false;
          if (HeaderIs(d, len, "vorbis")) {
            swprintf(name, 64, L"Vorbis %d", n);
            pin = COggVorbisOutputPin::Create(d, len, name, this, this);
            vorbis = pin != nullptr;
          } else if (StreamTypeIs(d, len, "video")) {
            swprintf(name, 64, L"Video %d", n);
            pin = COggVideoOutputPin::Create(d, len, name, this, this);
          } else if (StreamTypeIs(d, len, "audio")) {
            swprintf(name, 64, L"Audio %d", n);
            pin = COggAudioOutputPin::Create(d, len, name, this, this);
          } else if (StreamTypeIs(d, len, "text")) {
            swprintf(name, 64, L"Text %d", n);
            pin = COggTextOutputPin::Create(d, len, name, this, this);
          } else if (HeaderIs(d, len, "Direct Show Samples embedded in Ogg")) {
            swprintf(name, 64, L"DirectShow %d", n);
            pin = COggDirectShowOutputPin::Create(d, len, name, this, this);
          }
          if (pin) {
            pin->SetSerial(serial);
            pin->SetIdHeader(d, len);
            if (SUCCEEDED(AddOutputPin(serial, std::move(pin))) && vorbis) awaited++;
          }
        }
      } else if (t == 0x80 && bos && HeaderIs(d, len, "theora") && !GetOutputPin(serial)) {
        wchar_t name[64];
        swprintf(name, 64, L"Theora %d", n);
        if (auto pin = COggTheoraOutputPin::Create(d, len, name, this, this)) {
          pin->SetSerial(serial);
          pin->SetIdHeader(d, len);
          if (SUCCEEDED(AddOutputPin(serial, std::move(pin)))) awaited++;
        } else {
          char why[120];
          snprintf(why, sizeof why, "its Theora identification header does not read (it gives version %u.%u.%u)",
                   len > 9 ? d[7] : 0u, len > 9 ? d[8] : 0u, len > 9 ? d[9] : 0u);
          PassedOver(RunStream::kPicture, serial, why, "Theora");
        }
      } else if (bos && !GetOutputPin(serial)) {
        // A stream of a codec not read here (Opus, Speex): a pin that names it.
        wchar_t name[64];
        swprintf(name, 64, L"Audio %d", n);
        if (auto pin = COggUnreadOutputPin::Create(d, len, name, this, this)) {
          pin->SetSerial(serial);
          pin->SetIdHeader(d, len);
          AddOutputPin(serial, std::move(pin));
        }
      } else if (t == 3 && HeaderIs(d, len, "vorbis")) {
        if (auto* pin = dynamic_cast<COggVorbisOutputPin*>(OggPin(serial)))
          pin->ParseVorbisComment(d + 7, page.m_data.size() - 7);
      } else if (!(t & 1) && !bos && awaited == 0) {
        // A data packet: the headers of every stream are behind us. The
        // first pages of streams of other kinds (a Theora header starts
        // with 0x80) do not count as data.
        break;
      }
    }

    if (auto* pin = dynamic_cast<COggVorbisOutputPin*>(OggPin(serial))) {
      const bool had = pin->InitialPacketCount() >= 3;
      pin->UnpackInitPage(page);
      if (!had && pin->InitialPacketCount() >= 3) awaited--;
    } else if (auto* theora = dynamic_cast<COggTheoraOutputPin*>(OggPin(serial))) {
      const bool had = theora->InitialPacketCount() >= 3;
      theora->UnpackInitPage(page);
      if (!had && theora->InitialPacketCount() >= 3) awaited--;
    }
  }
}

void COggSplitterFilter::CheckFrameRates() {
  // What opening looks at: the first pages of the file.
  constexpr int kPages = 256;
  struct Seen {
    INT64 frames = -1;  // of the last page with a granule position
    INT64 packets = 0;  // ending since
    std::vector<REFERENCE_TIME> spacings;
  };
  std::map<COggTheoraOutputPin*, Seen> seen;
  m_pFile->Seek(0);
  OggPage page;
  for (int n = 0; n < kPages && m_pFile->Read(page); n++) {
    auto* pin = dynamic_cast<COggTheoraOutputPin*>(OggPin(page.m_hdr.bitstream_serial_number));
    if (!pin) continue;
    Seen& s = seen[pin];
    for (int lace : page.m_lens) s.packets += lace < 255;
    if (!page.HasGranule()) continue;
    const INT64 frames = pin->GranuleFrames(page.m_hdr.granule_position);
    // (Counted from the headers' pages, whose granule position is 0.)
    if (s.frames >= 0 && frames > s.frames && s.packets > 0)
      s.spacings.push_back(static_cast<REFERENCE_TIME>(std::min<__int128>(
          static_cast<__int128>(frames - s.frames) * pin->HeaderFrameTime() / s.packets, INT64_MAX)));
    if (s.frames < 0 || frames > s.frames) s.frames = frames;
    s.packets = 0;
  }
  m_pFile->Seek(0);
  for (auto& [pin, s] : seen) {
    if (s.spacings.size() < 3) continue;
    std::nth_element(s.spacings.begin(), s.spacings.begin() + static_cast<std::ptrdiff_t>(s.spacings.size() / 2),
                     s.spacings.end());
    const REFERENCE_TIME spacing = s.spacings[s.spacings.size() / 2];
    const REFERENCE_TIME header = pin->HeaderFrameTime();
    if (!pin->TakeGranuleSpacing(spacing)) continue;
    char text[200];
    snprintf(text, sizeof text,
             "The picture's header frame rate of %.5g frames/s is far from the spacing of its own granule times "
             "(%lld ms); it is timed by those",
             header > 0 ? static_cast<double>(UNITS) / header : 0.0, static_cast<long long>(spacing / 10000));
    Mended(text, "streams");
  }
}

void COggSplitterFilter::CheckSampleCounts() {
  // What opening looks at: the first pages of the file.
  constexpr int kPages = 256;
  struct Seen {
    DWORD previous = 0;  // block size of the last packet ended
    DWORD begun = 0;     // of the packet begun on a page before, not ended
    INT64 samples = 0;   // decoded up to the last packet ended
    INT64 granule = -1, at = 0;  // of the last page with a granule position, and the samples then
    std::vector<std::pair<INT64, INT64>> spans;  // granule advance, samples
  };
  std::map<COggVorbisOutputPin*, Seen> seen;
  m_pFile->Seek(0);
  OggPage page;
  for (int n = 0; n < kPages && m_pFile->Read(page); n++) {
    auto* pin = dynamic_cast<COggVorbisOutputPin*>(OggPin(page.m_hdr.bitstream_serial_number));
    if (!pin || (page.m_hdr.header_type_flag & OggFirstPage)) continue;
    Seen& s = seen[pin];
    size_t start = 0, end = 0;
    bool continued = (page.m_hdr.header_type_flag & OggContinuedPacket) != 0;
    for (size_t i = 0; i < page.m_lens.size(); i++) {
      end += static_cast<size_t>(page.m_lens[i]);
      if (page.m_lens[i] == 255 && i + 1 < page.m_lens.size()) continue;
      if (!continued && end > start) s.begun = pin->BlockSize(page.m_data.data() + start, end - start);
      if (page.m_lens[i] < 255) {
        // (A header decodes to nothing and starts the count anew.)
        if (s.begun && s.previous) s.samples += (s.begun + s.previous) / 4;
        s.previous = s.begun;
        s.begun = 0;
      }
      continued = page.m_lens[i] == 255;
      start = end;
    }
    if (!page.HasGranule() || page.m_hdr.granule_position < 0) continue;
    const INT64 granule = page.m_hdr.granule_position;
    if (s.granule > 0 && granule > s.granule && s.samples > s.at)
      s.spans.emplace_back(granule - s.granule, s.samples - s.at);
    s.granule = granule;
    s.at = s.samples;
  }
  m_pFile->Seek(0);
  for (auto& [pin, s] : seen) {
    // The first data page's granule may count from a start the writer
    // trims: the spans begin after it.
    if (s.spans.size() < 3) continue;
    auto ratio = [](const std::pair<INT64, INT64>& a) { return static_cast<double>(a.first) / a.second; };
    std::nth_element(s.spans.begin(), s.spans.begin() + static_cast<std::ptrdiff_t>(s.spans.size() / 2),
                     s.spans.end(), [&](const auto& a, const auto& b) { return ratio(a) < ratio(b); });
    const auto [stated, counted] = s.spans[s.spans.size() / 2];
    if (!pin->TakeSampleCount(stated, counted)) continue;
    char text[200];
    snprintf(text, sizeof text,
             "The sound's granule positions advance %.3g times the samples its own packets decode to; it is timed "
             "by those",
             static_cast<double>(stated) / static_cast<double>(counted));
    Mended(text, "streams");
  }
}

void COggSplitterFilter::CheckSampleRates(const std::map<COggSplitterOutputPin*, REFERENCE_TIME>& ends) {
  // A Vorbis header's sample rate is all that times its samples: nothing
  // in the stream says it is wrong. Where the sound's end by it lies far
  // from the pictures' and another common rate would put the two together
  // (a rate of 96000 for sound of 48000), the log names the sound as
  // stretched or squeezed by the header; it is read at the header's rate.
  static constexpr DWORD kRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000};
  REFERENCE_TIME pictures = 0;
  // (A Theora granule times its last picture's start.)
  for (const auto& [pin, end] : ends)
    if (dynamic_cast<COggTheoraOutputPin*>(pin)) pictures = std::max(pictures, end + pin->PacketLength());
  if (pictures < UNITS) return;
  for (const auto& [pin, end] : ends) {
    auto* vorbis = dynamic_cast<COggVorbisOutputPin*>(pin);
    if (!vorbis || end < UNITS / 2 || std::llabs(end - pictures) <= StreamTime::kLengthDiffers) continue;
    const DWORD rate = vorbis->SampleRate();
    for (DWORD other : kRates) {
      const double at = static_cast<double>(end) * rate / other;
      if (other == rate || std::abs(at - static_cast<double>(pictures)) * 50 > static_cast<double>(pictures)) continue;
      char text[240];
      snprintf(text, sizeof text,
               "The sound's header rate of %u Hz gives it %.2f s beside pictures of %.2f s, which %u Hz would "
               "match; nothing else in the file tells its rate: it is read at %u Hz, %s",
               static_cast<unsigned>(rate), static_cast<double>(end) / UNITS, static_cast<double>(pictures) / UNITS,
               static_cast<unsigned>(other), static_cast<unsigned>(rate),
               rate > other ? "squeezed if it is not" : "stretched if it is not");
      Mended(text, "streams");
      break;
    }
  }
}

void COggSplitterFilter::ReadSkeletonHead(const BYTE* d, size_t len) {
  // "fishead\0", version (2 x 16 bits), then the presentation time and the
  // base time, each a 64-bit numerator over a 64-bit denominator.
  if (len < 48) return;
  auto le64 = [d](size_t at) {
    UINT64 v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | d[at + static_cast<size_t>(i)];
    return static_cast<INT64>(v);
  };
  auto seconds = [&](size_t at) -> __int128 {
    const INT64 den = le64(at + 8);
    return den > 0 ? static_cast<__int128>(le64(at)) * UNITS / den : 0;
  };
  const __int128 start = seconds(12) - seconds(28);
  // A start before the granules' zero or past a day is no cut's start.
  if (start > 0 && start < static_cast<__int128>(86400) * UNITS) m_rtFirst = static_cast<REFERENCE_TIME>(start);
}

void COggSplitterFilter::ReadDuration() {
  const LONGLONG length = m_pFile->GetLength();
  m_pFile->Seek(std::max<LONGLONG>(0, length - 65536));
  REFERENCE_TIME duration = 0;
  bool laterLink = false;
  std::map<COggSplitterOutputPin*, REFERENCE_TIME> ends;
  OggPage page;
  while (m_pFile->Read(page, false)) {
    if (!page.HasGranule()) continue;
    COggSplitterOutputPin* pin = OggPin(page.m_hdr.bitstream_serial_number);
    if (pin) {
      const REFERENCE_TIME end = pin->GetRefTime(page.m_hdr.granule_position);
      duration = std::max(duration, end);
      ends[pin] = std::max(ends[pin], end);
    }
    laterLink = !pin;
  }
  // The file ends in a stream the first link does not have (a later link
  // under serial numbers of its own): its times count from its own start.
  if (laterLink) duration = ChainedDuration();
  else CheckSampleRates(ends);
  if (m_rtFirst > duration) m_rtFirst = 0;
  duration -= m_rtFirst;
  m_rtDuration = duration;
  m_rtStop = m_rtNewStop = duration;
  m_rtCurrent = m_rtNewStart = 0;
}

REFERENCE_TIME COggSplitterFilter::ChainedDuration() {
  // Every link's streams count their granules from the link's start, so
  // the file lasts as long as its links one after another. A later link's
  // stream is timed by the stream of the first it goes on in (the one with
  // the same identification header); a stream that goes on in none adds
  // nothing, as it is not played.
  m_pFile->Seek(0);
  REFERENCE_TIME total = 0, link = 0;
  std::map<DWORD, COggSplitterOutputPin*> linkPins;
  bool linkHasData = false;
  OggPage page;
  for (;;) {
    const LONGLONG at = m_pFile->GetPos();
    if (!m_pFile->Read(page, false)) break;
    const DWORD serial = page.m_hdr.bitstream_serial_number;
    if (page.m_hdr.header_type_flag & OggFirstPage) {
      if (linkHasData) {
        total += link;
        link = 0;
        linkPins.clear();
        linkHasData = false;
      }
      COggSplitterOutputPin* pin = OggPin(serial);
      if (!pin) {
        m_pFile->Seek(at);
        if (!m_pFile->Read(page)) break;
        const size_t len = page.FirstPacketLength();
        for (auto& out : m_pOutputs) {
          auto* candidate = dynamic_cast<COggSplitterOutputPin*>(out.get());
          if (!candidate || candidate->IdHeader().size() != len ||
              !std::equal(candidate->IdHeader().begin(), candidate->IdHeader().end(), page.m_data.begin()))
            continue;
          const bool taken = std::any_of(linkPins.begin(), linkPins.end(),
                                         [&](const auto& entry) { return entry.second == candidate; });
          if (!taken) {
            pin = candidate;
            break;
          }
        }
      }
      linkPins[serial] = pin;
      continue;
    }
    linkHasData = true;
    auto known = linkPins.find(serial);
    if (page.HasGranule() && known != linkPins.end() && known->second)
      link = std::max(link, known->second->GetRefTime(page.m_hdr.granule_position));
  }
  return total + link;
}

void COggSplitterFilter::CommentsToProperties() {
  std::vector<COggSplitterOutputPin*> pins;
  for (auto& pin : m_pOutputs)
    if (auto* p = dynamic_cast<COggSplitterOutputPin*>(pin.get())) pins.push_back(p);

  static const wchar_t* const kProperties[][2] = {
      {L"TITLE", L"TITL"}, {L"ARTIST", L"AUTH"}, {L"COPYRIGHT", L"CPYR"}, {L"DESCRIPTION", L"DESC"}};
  for (const auto& [key, property] : kProperties) {
    for (COggSplitterOutputPin* pin : pins) {
      const std::wstring value = pin->GetComment(key);
      if (value.empty()) continue;
      SetPropertyText(property, value.c_str());
      break;
    }
  }

  if (GetChapterCount() > 0) return;
  for (COggSplitterOutputPin* pin : pins) {
    if (pin->GetComment(L"CHAPTER01").empty()) continue;
    for (int i = 1;; i++) {
      wchar_t key[32];
      swprintf(key, 32, L"CHAPTER%02d", i);
      const std::wstring time = pin->GetComment(key);
      if (time.empty()) break;
      swprintf(key, 32, L"CHAPTER%02dNAME", i);
      std::wstring name = pin->GetComment(key);
      if (name.empty()) {
        wchar_t fallback[32];
        swprintf(fallback, 32, L"Chapter %d", i);
        name = fallback;
      }
      int h = 0, m = 0, s = 0, ms = 0;
      wchar_t c1 = 0, c2 = 0, c3 = 0;
      if (swscanf(time.c_str(), L"%d%lc%d%lc%d%lc%d", &h, &c1, &m, &c2, &s, &c3, &ms) != 7) break;
      const __int128 t = ((((static_cast<__int128>(h) * 60 + m) * 60 + s) * 1000) + ms) * 10000;
      if (t < 0 || t > LLONG_MAX) break;
      AppendChapter(static_cast<REFERENCE_TIME>(t), name.c_str());
    }
    SortChapters();
    break;
  }
}

// ---------------------------------------------------------------------------
// Demultiplexing

bool COggSplitterFilter::DemuxInit() { return m_pFile != nullptr; }

bool COggSplitterFilter::DemuxLoop() {
  COggFile& f = *m_pFile;
  HRESULT hr = S_OK;
  OggPage page;
  // Where the last page ended: the next one begins there, or the bytes up
  // to the next page the file's structure confirms are damage. (Unknown
  // after a seek, which lands anywhere.)
  LONGLONG pageEnd = -1;
  bool followed = true;  // by a page's start, or the end
  m_started.clear();
  m_linkPins.clear();
  m_linkTaken.clear();
  std::map<COggSplitterOutputPin*, DWORD> lastPage;
  RestartTimeline(m_rtFirst, m_rtDuration);
  while (SUCCEEDED(hr) && !CheckRequest(nullptr)) {
    const LONGLONG at = f.GetPos();
    if (at == pageEnd && !followed) f.Resync(at, f.GetLength(), f.PageUnit());
    else f.Seek(at);
    const LONGLONG pageStart = f.GetPos();
    if (!f.Read(page, true, GetRequestHandle())) break;
    pageEnd = f.GetPos();
    // A page whose end is no page's start (bytes written twice or left
    // out inside it) holds what its check sum says it does, or it is
    // damage: passed over, so that what it lost shows as a missing page of
    // its stream and no stranger bytes are taken for its packets (a later
    // link's setup header among them).
    followed = pageEnd == f.GetLength() || f.PageAt(pageEnd);
    f.Seek(pageEnd);
    if (!followed && !page.CrcHolds()) {
      f.Resync(pageStart, f.GetLength(), f.PageUnit());
      pageEnd = -1;
      continue;
    }
    COggSplitterOutputPin* pin = PagePin(page);
    if (!pin || !pin->IsConnected()) continue;
    const bool link = (page.m_hdr.header_type_flag & OggFirstPage) && m_started.count(pin);
    // Pages of a stream are numbered: one whose number does not follow the
    // last one read of its stream in this link (a stretch written twice,
    // or found again after damage) was read already and is passed over.
    auto last = lastPage.find(pin);
    if (!link && last != lastPage.end() && page.m_hdr.page_sequence_number <= last->second) {
      Skipped(pageStart, pageEnd);
      continue;
    }
    lastPage[pin] = page.m_hdr.page_sequence_number;
    if (link) {
      // The next link of a chained file: its times start anew, and it goes
      // on where the link before ended.
      Timeline().ClockStepped();
      if (!pin->BeginLink(page)) LeaveOutLink(*pin);
    }
    if (FAILED(pin->UnpackPage(page))) break;
    if (pin->TakePagesLost())
      Mended(std::string(pin->CurrentMediaType().majortype == MEDIATYPE_Audio ? "The sound" : "The picture") +
                 " stream's pages went missing where their sequence numbers skip; what follows is timed by its own "
                 "granule positions",
             "gaps");
    m_started.insert(pin);
    while (std::unique_ptr<OggPacket> p = pin->GetPacket()) {
      if (p->fSkip || FAILED(hr)) continue;
      // A later link under a serial number of its own goes on in the
      // stream it continues.
      p->TrackNumber = pin->Serial();
      hr = DeliverPacket(std::move(p));
    }
  }
  return true;
}

void COggSplitterFilter::DemuxSeek(REFERENCE_TIME rt) {
  if (rt <= 0) {
    m_pFile->Seek(0);
    return;
  }
  // Without a duration nothing can be interpolated.
  if (m_rtDuration <= 0) return;
  rt += m_rtFirst;

  const LONGLONG pos = FindPosition(rt);
  for (auto& out : m_pOutputs) {
    if (auto* video = dynamic_cast<COggVideoOutputPin*>(out.get())) {
      FindKeyFrame(*video, pos, rt);
      return;
    }
  }
  m_pFile->Seek(pos);
}

LONGLONG COggSplitterFilter::FindPosition(REFERENCE_TIME t) {
  const LONGLONG length = m_pFile->GetLength();
  const REFERENCE_TIME duration = m_rtDuration + m_rtFirst;  // in granule time
  // In floating point: length times time overflows 64 bits for large files.
  LONGLONG pos = static_cast<LONGLONG>(
      std::min(static_cast<double>(length), static_cast<double>(length) * t / static_cast<double>(duration)));
  __int128 best = LLONG_MAX;

  for (int round = 0; round < kMaxSeekRounds; round++) {
    m_pFile->Seek(pos);
    REFERENCE_TIME t2 = -1;
    LONGLONG after = pos;
    OggPage page;
    while (m_pFile->Read(page, false)) {
      if (!page.HasGranule()) continue;
      COggSplitterOutputPin* pin = OggPin(page.m_hdr.bitstream_serial_number);
      if (!pin) continue;
      t2 = pin->GetRefTime(page.m_hdr.granule_position);
      after = m_pFile->GetPos();
      break;
    }

    double next;
    if (t2 < t) {
      const __int128 distance = static_cast<__int128>(t) - t2;
      if (distance < 1000000 || distance >= best) return pos;
      best = distance;
      if (t2 >= duration) return 0;
      next = pos + static_cast<double>(distance) / (static_cast<double>(duration) - t2) * (length - pos) + 1024;
      if (next < after) next = static_cast<double>(after) + 1024;
    } else if (t2 > t) {
      next = pos - (static_cast<double>(t2) - t) / t2 * pos - 1024;
      if (next >= pos) next = static_cast<double>(pos) - 1024;
    } else {
      return pos;
    }
    pos = static_cast<LONGLONG>(std::clamp(next, 0.0, static_cast<double>(length)));
  }
  return pos;
}

void COggSplitterFilter::FindKeyFrame(COggSplitterOutputPin& video, LONGLONG pos, REFERENCE_TIME t) {
  LONGLONG start = pos, end = LLONG_MAX;
  bool found = false, settled = false;
  while (!(found && settled) && start > 0) {
    m_pFile->Seek(start);
    OggPage page;
    bool windowDone = false;
    while (!windowDone && m_pFile->GetPos() < end && m_pFile->Read(page)) {
      if (!page.HasGranule() || page.m_hdr.bitstream_serial_number != video.Serial()) continue;
      if (video.GetRefTime(page.m_hdr.granule_position) > t) break;
      video.UnpackPage(page);
      while (std::unique_ptr<OggPacket> p = video.GetPacket()) {
        if (!found) {
          if (!p->bSyncPoint) continue;
          found = true;
          settled = !p->fSkip;
        } else if (!p->fSkip) {
          settled = true;
        } else {
          continue;
        }
        windowDone = true;
        break;
      }
    }
    if (found && settled) break;
    end = start;
    start = std::max<LONGLONG>(0, start - kKeyFrameWindow);
  }
  m_pFile->Seek(start);
}
