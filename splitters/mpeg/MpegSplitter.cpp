#include "splitters/mpeg/MpegSplitter.h"

#include <climits>
#include <cstdio>
#include <cwchar>
#include <new>

#include "foundation/FilterFactory.h"
#include "foundation/FilterHelpers.h"
#include "platform/com/ComBase.h"
#include "platform/win32/Thread.h"

// ---------------------------------------------------------------------------
// Construction

CMpegSplitterFilter::CMpegSplitterFilter(LPUNKNOWN outer, HRESULT* phr, const CLSID& clsid)
    : CBaseSplitterFilter(NAME("CMpegSplitterFilter"), outer, phr, clsid) {}

CMpegSplitterFilter::~CMpegSplitterFilter() {
  StopDemuxThread();
  m_pFile.reset();
}

CUnknown* CMpegSplitterFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return new (std::nothrow) CMpegSplitterFilter(outer, phr);
}

HRESULT CMpegSplitterFilter::CreateObject(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateFilterObject<CMpegSplitterFilter>(outer, riid, ppv);
}

HRESULT STDMETHODCALLTYPE CMpegSplitterFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IAMStreamSelect) return GetInterfaceAs<IAMStreamSelect>(this, ppv);
  return CBaseSplitterFilter::NonDelegatingQueryInterface(riid, ppv);
}

CMpegSourceFilter::CMpegSourceFilter(LPUNKNOWN outer, HRESULT* phr)
    : CMpegSplitterFilter(outer, phr, CLSID_MpegSourceFilter) {
  m_pInput.reset();
}

CMpegSourceFilter::~CMpegSourceFilter() = default;

CUnknown* CMpegSourceFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return new (std::nothrow) CMpegSourceFilter(outer, phr);
}

HRESULT CMpegSourceFilter::CreateObject(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateFilterObject<CMpegSourceFilter>(outer, riid, ppv);
}

// ---------------------------------------------------------------------------
// Outputs

HRESULT CMpegSplitterFilter::CreateOutputs(IAsyncReader* reader) {
  CheckPointer(reader, E_POINTER);
  if (const HRESULT hr = OpenFile(reader, m_pFile); FAILED(hr)) return hr;

  m_rtNewStart = m_rtCurrent = 0;
  m_rtDuration = 0;
  m_rtStop = m_rtNewStop = 0;

  CreatePins();

  if (m_pFile->IsComplete() && m_pFile->rate > 0) {
    // In double: the length times 10^7 overflows 64 bits past about 900 GB.
    double duration = static_cast<double>(m_pFile->GetLength()) * static_cast<double>(UNITS) / m_pFile->rate;
    m_rtDuration = static_cast<REFERENCE_TIME>(std::min(duration, 9.0e18));
    m_rtStop = m_rtNewStop = m_rtDuration;
  }

  return m_pOutputs.empty() ? E_FAIL : S_OK;
}

namespace {

// A private stream 1 sub-stream as its id, "0x80".
std::string SubStreamText(DWORD track) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(track & 0xFF));
  return text;
}

using Program = CMpegSplitterFile::program;

std::string Hex(DWORD pid) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(pid));
  return text;
}

// The sound format of a stream, as a note names it.
std::string SoundName(const CMediaType& mt) {
  const GUID& s = mt.subtype;
  if (s == MEDIASUBTYPE_DOLBY_AC3) return "AC-3";
  if (s == MEDIASUBTYPE_DTS) return "DTS";
  if (s == MEDIASUBTYPE_AAC) return "AAC";
  if (s == MEDIASUBTYPE_DVD_LPCM_AUDIO) return "LPCM";
  if (s == MEDIASUBTYPE_HDMV_LPCM_AUDIO) return "HDMV LPCM";
  return "MPEG audio";
}

}  // namespace

void CMpegSplitterFilter::CreatePins() {
  using File = CMpegSplitterFile;
  CMpegSplitterFile::CStreamList lists[File::kindCount];
  {
    // Copies: the lists may grow on the demux thread later on.
    CAutoLock lock(&m_pFile->m_csProps);
    for (int kind = 0; kind < File::kindCount; kind++) lists[kind] = m_pFile->m_streams[kind];
  }
  // The first stream of the list that gets a pin; 0 when none does.
  auto addFirst = [this](int kind, const std::vector<const File::stream*>& list) -> DWORD {
    for (const File::stream* s : list) {
      HRESULT hr = S_OK;
      std::vector<CMediaType> mts{s->mt};
      auto pin = std::make_unique<CMpegSplitterOutputPin>(mts, File::CStreamList::ToString(kind), this, this, &hr);
      if (SUCCEEDED(hr) && SUCCEEDED(AddOutputPin(s->TrackNumber(), std::move(pin)))) return s->TrackNumber();
    }
    return 0;
  };
  auto all = [&lists](int kind) {
    std::vector<const File::stream*> list;
    for (const File::stream& s : lists[kind]) list.push_back(&s);
    return list;
  };
  const std::vector<File::Unread> unread = m_pFile->UnreadStreams();
  const std::vector<Program> programs = m_pFile->type == File::ts ? m_pFile->Programs() : std::vector<Program>{};
  std::string notes;

  const DWORD picture = addFirst(File::video, all(File::video));
  // The sound is the picture's programme's (a multiplex carries several,
  // a radio programme beside a TV one): where the tables name no stream
  // that came, the streams are taken as they come, and the log says so.
  const Program* held = nullptr;
  const bool mapped = std::any_of(programs.begin(), programs.end(), [](const Program& p) { return p.version >= 0; });
  const DWORD anchor = picture ? picture : lists[File::audio].empty() ? 0 : lists[File::audio][0].TrackNumber();
  // (Maps are sent a few times a second: a search of a second of the file
  // meets one.)
  if (!programs.empty() && !mapped && m_pFile->rtMax - m_pFile->rtMin >= UNITS) {
    notes += "The transport stream's programme table points to programme maps the file does not carry (PID " +
             Hex(programs.front().mapPid) + "): its streams are taken as they come.\n";
  } else if (mapped && anchor) {
    for (const Program& p : programs)
      if (!held && p.Holds(static_cast<WORD>(anchor))) held = &p;
    if (!held)
      notes += std::string("The transport stream's programme maps do not name its ") + (picture ? "video" : "sound") +
               " stream (PID " + Hex(anchor) + "): its streams are taken as they come.\n";
  }
  std::vector<const File::stream*> sounds;
  for (const File::stream& s : lists[File::audio])
    if (!held || held->Holds(static_cast<WORD>(s.TrackNumber()))) sounds.push_back(&s);
  const auto heldUnread = [&](int kind) {
    return std::any_of(unread.begin(), unread.end(), [&](const File::Unread& u) {
      return u.kind == kind && u.why.empty() && held && held->Holds(static_cast<WORD>(u.track));
    });
  };
  if (held && sounds.empty() && !lists[File::audio].empty() && held->namesKind[File::audio] &&
      !heldUnread(File::audio)) {
    notes += "The map of programme " + std::to_string(held->program_number) +
             " names sound the file does not carry: the file's first sound stream (PID " +
             Hex(lists[File::audio][0].TrackNumber()) + ") is taken in its place.\n";
    sounds = all(File::audio);
    held = nullptr;
  }
  const DWORD sound = addFirst(File::audio, sounds);
  addFirst(File::subpic, all(File::subpic));

  // Each other sound of the programme is said once: the sinks take one.
  if (held && sound) {
    for (const File::stream* s : sounds)
      if (s->TrackNumber() != sound)
        notes += "The sound stream on PID " + Hex(s->TrackNumber()) + " (" + SoundName(s->mt) + ") of programme " +
                 std::to_string(held->program_number) +
                 " was left out: only the first sound stream of a programme is converted.\n";
    for (const File::Unread& u : unread)
      if (u.kind == File::audio && u.why.empty() && held->Holds(static_cast<WORD>(u.track)))
        PassedOver(RunStream::kSound, u.track, "the program does not read its codec", u.codec);
  }

  // A picture or sound stream no pin reads: one of a codec not read here
  // (of the programme held to) gets a pin that names it (the job then fails
  // naming the stream), one that cannot be decoded at all is passed over
  // with why.
  bool named[File::kindCount] = {picture != 0, sound != 0, true};
  for (const File::Unread& u : unread) {
    const bool video = u.kind == File::video;
    if (!u.why.empty()) {
      PassedOver(video ? RunStream::kPicture : RunStream::kSound, u.track, u.why, u.codec);
      continue;
    }
    if (named[u.kind] || GetOutputPin(u.track) || (held && !held->Holds(static_cast<WORD>(u.track)))) continue;
    named[u.kind] = true;
    HRESULT hrPin = S_OK;
    std::vector<CMediaType> mts{MakeUnreadCodecType(video ? MEDIATYPE_Video : MEDIATYPE_Audio, u.codec)};
    auto pin = std::make_unique<CMpegSplitterOutputPin>(mts, File::CStreamList::ToString(u.kind), this, this, &hrPin);
    if (SUCCEEDED(hrPin)) AddOutputPin(u.track, std::move(pin));
  }
  std::lock_guard<std::mutex> g(m_notesLock);
  m_programNotes = notes;
}

std::string CMpegSplitterFilter::GetRunNote() const {
  std::string note = CBaseSplitterFilter::GetRunNote();
  if (m_pFile) note += m_pFile->TableNotes();
  std::lock_guard<std::mutex> g(m_notesLock);
  return note + m_programNotes;
}

// ---------------------------------------------------------------------------
// Demultiplexing

bool CMpegSplitterFilter::DemuxInit() {
  if (!m_pFile) return false;
  rtStartOffset = 0;
  return true;
}

REFERENCE_TIME CMpegSplitterFilter::EvidencedLength() const {
  if (!m_pFile || m_rtDuration <= 0) return 0;
  const REFERENCE_TIME span = m_pFile->ContentSpan();
  if (span <= 0) return 0;
  // From the first time to the last picture's end, each jump of the clock
  // joined (a camera's clips, recordings joined byte for byte).
  REFERENCE_TIME frame = 0;
  for (const auto& pin : m_pOutputs) {
    CMediaType mt;
    if (SUCCEEDED(pin->GetMediaType(0, &mt))) frame = std::max(frame, TypedFrameTime(mt));
  }
  return span + frame;
}

std::unique_ptr<CSplitterTimeline> CMpegSplitterFilter::CreateTimeline(CDamageLog* log) {
  return std::make_unique<CMpegTimeline>(log);
}

bool CMpegSplitterFilter::DemuxLoop() {
  CMpegSplitterFile& f = *m_pFile;
  const REFERENCE_TIME offset = rtStartOffset ? rtStartOffset : f.rtMin;
  // The times count from the file's first (or the one a seek estimated).
  RestartTimeline(offset, rtStartOffset ? 0 : m_rtDuration);
  m_lastScr = INVALID_TIME;
  m_scrClock = m_ptsClock = CMpegSplitterFile::ClockWrap{};
  m_pcrSeen = false;
  m_counters.fill(-1);
  if (f.type == CMpegSplitterFile::ts) Timeline().CountsPackets();
  HRESULT hr = S_OK;
  while (SUCCEEDED(hr) && !CheckRequest(nullptr)) {
    f.UpdateRateIfComplete();
    hr = f.HasMoreData(512000, 1);
    if (hr != S_OK) continue;
    LONGLONG before = f.GetPos();
    // Where one unit ended and no next one begins, the bytes up to the
    // next unit the stream's structure confirms are damage.
    if (before == m_unitEnd && !f.UnitAt(before)) {
      const LONGLONG next = f.PastStuffing(before);
      if (next >= 0 && (next == f.GetLength() || f.UnitAt(next))) {
        before = next;
      } else {
        f.Resync(before, f.GetLength(), f.ResyncUnit());
        before = f.GetPos();
      }
    }
    f.Seek(before);
    m_unitEnd = -1;
    hr = DemuxNextPacket();
    if (hr == S_FALSE) {
      // Unreadable bytes are passed over one at a time, so a broken region
      // cannot hold the loop in place; only a growing file is waited for.
      if (f.GetPos() <= before) f.Seek(before + 1);
      if (f.IsStreaming()) Sleep(1);
      hr = S_OK;
    }
  }
  return true;
}

HRESULT CMpegSplitterFilter::MakePacket(DWORD track, LONGLONG bytes, bool hasPts, REFERENCE_TIME pts,
                                        REFERENCE_TIME decodeLead) {
  if (bytes < 0) return S_FALSE;
  auto p = std::make_unique<Packet>();
  p->TrackNumber = track;
  p->bSyncPoint = hasPts;
  p->bAppendable = !hasPts;
  p->resize(static_cast<size_t>(bytes));
  if (bytes > 0 && m_pFile->ByteRead(p->data(), bytes) != S_OK) return S_FALSE;
  if (!GetOutputPin(track)) return S_OK;
  p->rtStart = hasPts ? pts : INVALID_TIME;
  p->rtStop = hasPts ? pts + 1 : INVALID_TIME;
  p->rtDecodeLead = hasPts ? decodeLead : INVALID_TIME;
  const HRESULT hr = DeliverPacket(std::move(p));
  // A packet dropped for an unconnected pin is no reason to stop.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CMpegSplitterFilter::DemuxNextPacket() {
  CMpegSplitterFile& f = *m_pFile;
  HRESULT hr = S_OK;

  if (f.type == CMpegSplitterFile::ps || f.type == CMpegSplitterFile::es) {
    BYTE id = 0;
    if (!f.FindStartCode(id, 65536)) return S_FALSE;
    if (id == 0xBA) {
      CBaseSplitterFileEx::PackHeader h;
      if (!f.ReadPackHeader(h)) return S_FALSE;
      // In 100 ns units: MPEG-2 clocks count 27 MHz, MPEG-1 clocks 90 kHz.
      const REFERENCE_TIME scr =
          m_scrClock.Unwrapped(static_cast<REFERENCE_TIME>(h.type == 2 ? h.scr * 10 / 27 : h.scr * 1000 / 9));
      if (m_lastScr != INVALID_TIME && scr < m_lastScr) Timeline().ClockStepped();
      m_lastScr = scr;
      m_unitEnd = f.GetPos();
    } else if (id == 0xBB) {
      CBaseSplitterFileEx::SystemHeader h;
      if (!f.ReadSystemHeader(h)) return S_FALSE;
      m_unitEnd = f.GetPos();
    } else if (id >= 0xBD && id <= 0xEF) {
      CBaseSplitterFileEx::PesHeader h;
      if (!f.ReadPesHeader(h, id) || h.len == 0) return S_FALSE;
      if (h.type == 2 && h.scrambling) return E_FAIL;
      const LONGLONG pos = f.GetPos();
      const DWORD own = f.AddStream(0, id, h.len);
      const DWORD track = f.Followed(own);
      if (track != own && m_followNoted.insert(own).second)
        Mended("The sound of sub-stream " + SubStreamText(own) + " begins where that of sub-stream " +
                   SubStreamText(track) + " ends, in the same format: it is read as the same stream",
               "streams");
      if (GetOutputPin(track)) {
        f.Seek(std::min(f.GetPos(), pos + h.len));
        hr = MakePacket(track, h.len - (f.GetPos() - pos), h.fpts,
                        h.fpts ? m_ptsClock.Unwrapped(h.pts) : 0, f.DecodeLead(h));
      }
      f.Seek(pos + h.len);
      if (hr == S_OK) m_unitEnd = pos + h.len;
    }
  } else if (f.type == CMpegSplitterFile::ts) {
    CBaseSplitterFileEx::TsHeader h;
    const LONGLONG start = f.GetPos();
    if (!f.ReadTsHeader(h)) {
      // Resynchronising needs the sync byte of the packet behind, which the
      // last packet of a growing file does not have yet; a packet that
      // starts right here is read as it stands.
      f.Seek(start);
      if (f.GetRemaining() < 188 || f.BitRead(8, true) != 0x47 || !f.ReadTsHeader(h, false)) {
        f.ClearBitReadFailed();
        return S_FALSE;
      }
    }
    CountPacket(h);
    // The programme's clock set anew (a programme change, recordings
    // joined): the time line takes the step as a jump of the clock.
    if (h.fPCR && h.discontinuity && m_pcrSeen && f.IsPcrPid(h.pid)) Timeline().ClockStepped();
    m_pcrSeen = m_pcrSeen || h.fPCR;
    const LONGLONG payloadPos = f.GetPos();
    const LONGLONG payloadEnd = payloadPos + h.bytes;
    if (h.payload) {
      if (h.payloadstart) f.ReadProgramTables(h);
      if (h.pid >= 16 && h.pid <= 8190 && !h.scrambling) {
        DWORD track = f.StreamPid(h.pid);
        bool hasPts = false;
        REFERENCE_TIME pts = 0, lead = INVALID_TIME;
        if (h.payloadstart) {
          BYTE id = 0;
          CBaseSplitterFileEx::PesHeader pes;
          if (f.FindStartCode(id, 4) && f.ReadPesHeader(pes, id = f.TsPesId(h.pid, id))) {
            if (pes.type == 2 && pes.scrambling) return E_FAIL;
            LONGLONG left = payloadEnd - f.GetPos();
            track = f.AddStream(h.pid, id, static_cast<DWORD>(std::max<LONGLONG>(0, left)));
            hasPts = pes.fpts;
            pts = hasPts ? m_ptsClock.Unwrapped(pes.pts) : 0;
            lead = f.DecodeLead(pes);
          } else {
            f.Seek(payloadPos);
          }
        }
        if (GetOutputPin(track)) hr = MakePacket(track, payloadEnd - f.GetPos(), hasPts, pts, lead);
      }
    }
    f.Seek(h.next);
    if (hr == S_OK) m_unitEnd = h.next;
  } else if (f.type == CMpegSplitterFile::pva) {
    CBaseSplitterFileEx::PvaHeader h;
    if (!f.ReadPvaHeader(h)) return S_FALSE;
    const LONGLONG pos = f.GetPos();
    DWORD track = h.streamid;
    if (GetOutputPin(track))
      hr = MakePacket(track, std::min<LONGLONG>(h.length, f.GetRemaining()), h.fpts,
                      h.fpts ? m_ptsClock.Unwrapped(h.pts) : 0);
    f.Seek(pos + h.length);
    if (hr == S_OK) m_unitEnd = pos + h.length;
  } else {
    return E_FAIL;
  }
  return hr;
}

void CMpegSplitterFilter::CountPacket(const CBaseSplitterFileEx::TsHeader& h) {
  // The counter goes up by one with each packet that carries payload; one
  // packet may be sent twice; the adaptation field may say it starts anew.
  // Null packets count nothing.
  if (h.pid >= 0x1FFF) return;
  int8_t& last = m_counters[h.pid];
  if (h.payload && last >= 0 && !h.discontinuity && h.counter != ((last + 1) & 15) && h.counter != last)
    Timeline().PacketsLost();
  if (h.payload || h.discontinuity) last = static_cast<int8_t>(h.counter);
}

// ---------------------------------------------------------------------------
// Seeking

void CMpegSplitterFilter::DemuxSeek(REFERENCE_TIME rt) {
  CMpegSplitterFile& f = *m_pFile;
  // A seek lands anywhere: up to the first unit nothing is damaged.
  m_unitEnd = -1;
  int masterKind = -1;
  DWORD master = 0;
  {
    CAutoLock lock(&f.m_csProps);
    for (int kind = 0; kind < CMpegSplitterFile::kindCount && masterKind < 0; kind++) {
      if (!f.m_streams[kind].empty()) {
        masterKind = kind;
        master = f.m_streams[kind][0].TrackNumber();
      }
    }
  }
  if (masterKind < 0) return;

  const LONGLONG length = f.GetLength();
  if (f.IsStreaming()) {
    f.Seek(std::max<LONGLONG>(0, length - 102400));
    LONGLONG pos = f.GetPos();
    REFERENCE_TIME t = f.NextPts(master);
    if (t < 0) {
      // No time stamp up to the end: no offset can be had from it.
      f.Seek(pos);
      return;
    }
    rtStartOffset = t + f.rtMin;
    return;
  }

  const REFERENCE_TIME duration = m_rtDuration;
  if (rt <= UNITS || duration <= 0) {
    f.Seek(f.dataStart);
    return;
  }

  const double bytesPerUnit = static_cast<double>(length) / static_cast<double>(duration);
  const LONGLONG seekpos = static_cast<LONGLONG>(static_cast<double>(rt) * bytesPerUnit);
  const REFERENCE_TIME rtmax = rt - UNITS;
  const REFERENCE_TIME rtmin = rtmax - 5000000;

  if (rtStartOffset == 0) {
    LONGLONG best = LLONG_MAX;
    for (int kind : {CMpegSplitterFile::video, CMpegSplitterFile::audio}) {
      CMpegSplitterFile::CStreamList list;
      {
        CAutoLock lock(&f.m_csProps);
        list = f.m_streams[kind];
      }
      for (const auto& s : list) {
        CBaseSplitterOutputPin* pin = GetOutputPin(s.TrackNumber());
        if (!pin || !pin->IsConnected()) continue;
        f.Seek(seekpos);
        bool found = false, havePrev = false;
        REFERENCE_TIME pdt = 0;
        for (int round = 0; round < 10; round++) {
          REFERENCE_TIME t = f.NextPts(s.TrackNumber());
          if (t < 0) break;
          REFERENCE_TIME dt = t - rtmax;
          if (dt > 0 && havePrev && dt == pdt) dt = UNITS;
          if (rtmin <= t && t <= rtmax) {
            found = true;
            break;
          }
          if (havePrev && pdt > 0 && dt < 0) {
            found = true;
            break;
          }
          f.Seek(f.GetPos() - static_cast<LONGLONG>(static_cast<double>(dt) * bytesPerUnit));
          pdt = dt;
          havePrev = true;
        }
        if (found) best = std::min(best, f.GetPos());
      }
    }
    if (best != LLONG_MAX) {
      f.Seek(best);
      return;
    }
  }

  // Estimate from the byte rate and take the time found there as the time
  // asked for.
  const REFERENCE_TIME r = rt - UNITS;
  const LONGLONG pos = static_cast<LONGLONG>(static_cast<double>(r) * bytesPerUnit);
  f.Seek(pos);
  REFERENCE_TIME t = f.NextPts(master);
  if (t < 0) {
    // Nothing to measure against: start over from the beginning instead of
    // shifting every later time by a meaningless offset.
    f.Seek(f.dataStart);
    return;
  }
  rtStartOffset = f.rtMin + t - r;
  f.Seek(pos);
}

// ---------------------------------------------------------------------------
// Stream selection

bool CMpegSplitterFilter::StreamAt(LONG index, int& kind, CMpegSplitterFile::stream& s) {
  if (!m_pFile || index < 0) return false;
  CAutoLock lock(&m_pFile->m_csProps);
  for (kind = 0; kind < CMpegSplitterFile::kindCount; kind++) {
    const auto& list = m_pFile->m_streams[kind];
    if (static_cast<size_t>(index) < list.size()) {
      s = list[static_cast<size_t>(index)];
      return true;
    }
    index -= static_cast<LONG>(list.size());
  }
  return false;
}

STDMETHODIMP CMpegSplitterFilter::Count(DWORD* count) {
  CheckPointer(count, E_POINTER);
  *count = 0;
  if (!m_pFile) return S_OK;
  CAutoLock lock(&m_pFile->m_csProps);
  for (const auto& list : m_pFile->m_streams) *count += static_cast<DWORD>(list.size());
  return S_OK;
}

STDMETHODIMP CMpegSplitterFilter::Info(LONG index, AM_MEDIA_TYPE** ppmt, DWORD* flags, LCID* lcid, DWORD* group,
                                       WCHAR** name, IUnknown** object, IUnknown** unk) {
  // Outputs are cleared first, so a caller never reads what was not filled.
  if (ppmt) *ppmt = nullptr;
  if (flags) *flags = 0;
  if (lcid) *lcid = 0;
  if (group) *group = 0;
  if (name) *name = nullptr;
  if (object) *object = nullptr;
  if (unk) *unk = nullptr;

  CAutoLock lock(this);
  int kind = 0;
  CMpegSplitterFile::stream s;
  if (!StreamAt(index, kind, s)) return S_FALSE;

  const DWORD track = s.TrackNumber();
  if (ppmt) {
    *ppmt = CreateMediaType(&s.mt);
    if (!*ppmt) return E_OUTOFMEMORY;
  }
  if (flags) *flags = GetOutputPin(track) ? (AMSTREAMSELECTINFO_ENABLED | AMSTREAMSELECTINFO_EXCLUSIVE) : 0;
  if (group) *group = static_cast<DWORD>(kind);
  if (name) {
    wchar_t text[64];
    swprintf(text, 64, L"%ls (%04x,%02x,%02x)", CMpegSplitterFile::CStreamList::ToString(kind), s.pid, s.pesid,
             s.ps1id);
    size_t n = wcslen(text) + 1;
    *name = static_cast<WCHAR*>(CoTaskMemAlloc(n * sizeof(WCHAR)));
    if (!*name) {
      if (ppmt && *ppmt) {
        DeleteMediaType(*ppmt);
        *ppmt = nullptr;
      }
      return E_OUTOFMEMORY;
    }
    wmemcpy(*name, text, n);
  }
  return S_OK;
}

STDMETHODIMP CMpegSplitterFilter::Enable(LONG index, DWORD flags) {
  if (!(flags & AMSTREAMSELECTENABLE_ENABLE)) return E_NOTIMPL;

  CAutoLock lock(this);
  int kind = 0;
  CMpegSplitterFile::stream to;
  if (!StreamAt(index, kind, to)) return S_FALSE;

  auto copyList = [this](int k) {
    CAutoLock lockProps(&m_pFile->m_csProps);
    return m_pFile->m_streams[k];
  };

  for (const auto& from : copyList(kind)) {
    if (!GetOutputPin(from.TrackNumber())) continue;
    if (from.TrackNumber() != to.TrackNumber()) {
      HRESULT hr = RenameOutputPin(from.TrackNumber(), to.TrackNumber(), &to.mt);
      if (FAILED(hr)) return hr;
    }
    break;
  }

  if (m_pFile->type != CMpegSplitterFile::ts) return S_OK;
  auto program = m_pFile->FindProgram(to.pid);
  if (!program) return S_OK;

  // The other kinds follow to the same program.
  for (int other = 0; other < CMpegSplitterFile::kindCount; other++) {
    if (other == kind) continue;
    const auto list = copyList(other);
    for (const auto& from : list) {
      if (!GetOutputPin(from.TrackNumber())) continue;
      for (WORD pid : program->pids) {
        if (!pid) continue;
        const CMpegSplitterFile::stream* target = list.Find(m_pFile->StreamPid(pid));
        if (!target) continue;
        if (target->TrackNumber() != from.TrackNumber()) {
          HRESULT hr = RenameOutputPin(from.TrackNumber(), target->TrackNumber(), &target->mt);
          if (FAILED(hr)) return hr;
        }
        break;
      }
      break;
    }
  }
  return S_OK;
}
