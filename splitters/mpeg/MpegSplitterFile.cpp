#include "splitters/mpeg/MpegSplitterFile.h"

#include <algorithm>
#include <array>
#include <climits>
#include <set>

#include "streams/StreamTime.h"

// ---------------------------------------------------------------------------
// Stream lists

void CMpegSplitterFile::CStreamList::Insert(const stream& s) {
  DWORD track = s.TrackNumber();
  auto it = std::find_if(begin(), end(), [track](const stream& e) { return e.TrackNumber() > track; });
  insert(it, s);
}

const CMpegSplitterFile::stream* CMpegSplitterFile::CStreamList::Find(DWORD track) const {
  for (const stream& s : *this) {
    if (s.TrackNumber() == track) return &s;
  }
  return nullptr;
}

const wchar_t* CMpegSplitterFile::CStreamList::ToString(int kind) {
  switch (kind) {
    case video:
      return L"Video";
    case audio:
      return L"Audio";
    case subpic:
      return L"Subtitle";
    default:
      return L"";
  }
}

// ---------------------------------------------------------------------------

CMpegSplitterFile::CMpegSplitterFile(IAsyncReader* reader, HRESULT& hr)
    : CBaseSplitterFileEx(reader, hr, 2048, false) {
  if (SUCCEEDED(hr)) hr = Init();
}

CMpegSplitterFile::~CMpegSplitterFile() = default;

bool CMpegSplitterFile::IsComplete() {
  LONGLONG total = 0, available = 0;
  return Reader() && SUCCEEDED(Reader()->Length(&total, &available)) && total > 0 && total == available;
}

bool CMpegSplitterFile::IsInAnyList(DWORD track) const {
  for (const CStreamList& list : m_streams) {
    if (list.Find(track)) return true;
  }
  return false;
}

HRESULT CMpegSplitterFile::Init() {
  // Transport stream: four packet headers in a row.
  Seek(0);
  LONGLONG tsStart = 0;
  if (GetLength() >= 4 && BitRead(32, true) == 0x54467263) tsStart = 1660;  // "TFrc" capture header
  ClearBitReadFailed();
  // Transport packets may follow bytes of something else (a cut-off
  // recording): the sync is looked for over a longer stretch.
  tsStart = FindTsSync(tsStart, kTsSyncSearch);
  Seek(std::max<LONGLONG>(tsStart, 0));
  for (int i = 0; tsStart >= 0 && type == unknown; i++) {
    TsHeader h;
    if (!ReadTsHeader(h)) break;
    if (i >= 3) type = ts;
    Seek(h.next);
  }
  if (type == ts) dataStart = tsStart;

  // PVA: four packet headers in a row.
  Seek(0);
  for (int i = 0; type == unknown; i++) {
    PvaHeader h;
    if (!ReadPvaHeader(h)) break;
    if (i >= 3) type = pva;
    Seek(GetPos() + h.length);
  }

  // Program stream (a pack header) or a bare run of PES packets.
  Seek(0);
  if (type == unknown) {
    int form = unknown;
    for (int round = 0;; round++) {
      if (round >= 4 && GetPos() >= 65536) break;
      BYTE id = 0;
      if (!FindStartCode(id, 65536)) break;
      LONGLONG pos = GetPos();
      if (id == 0xBA) {
        PackHeader h;
        if (ReadPackHeader(h)) {
          form = ps;
          rate = static_cast<int>(std::min<UINT64>(h.bitrate / 8, INT_MAX));
          break;
        }
      } else if ((id >= 0xC0 && id <= 0xEF) || id == 0xBD) {
        PesHeader h;
        if (ReadPesHeader(h, id)) {
          // Either the payload or the next packet starts with a prefix.
          LONGLONG payload = GetPos();
          bool prefix = BitRead(24, true) == 1;
          if (!prefix && h.len > 0) {
            Seek(payload + h.len);
            prefix = BitRead(24, true) == 1;
          }
          ClearBitReadFailed();
          if (prefix) form = es;
          Seek(payload);
        }
      }
      if (GetPos() < pos) Seek(pos);
    }
    type = form;
  }
  ClearBitReadFailed();
  if (type == unknown) return E_FAIL;

  // Where to look for streams and time stamps.
  HRESULT hr = S_OK;
  bool complete = IsComplete();
  if (!complete && !IsStreaming()) {
    hr = SearchStreams(0, 131072);
    if (FAILED(hr)) return hr;
  } else {
    if (IsStreaming()) {
      for (int i = 0; i < 50; i++) {
        if (HasMoreData(102400, i < 20 ? 0 : 100) == S_OK) break;
      }
    }
    LONGLONG length = GetLength();
    LONGLONG prevEnd = dataStart;
    for (int i = 0; i <= 5; i++) {
      // The length is split in double: length x i cannot overflow there.
      LONGLONG pos = dataStart + static_cast<LONGLONG>(static_cast<double>(length - dataStart) * i / 5);
      pos = std::min(pos, length - 131072);
      pos = std::max(pos, prevEnd);
      LONGLONG size = i == 0 ? 5242880 : 131072;
      hr = SearchStreams(pos, pos + size);
      if (FAILED(hr)) return hr;
      prevEnd = GetPos();
    }
  }

  if (posMax - posMin <= 0 || rtMax - rtMin <= 0) return E_FAIL;
  UpdateRate();
  FindFollows();

  if (!m_streams[video].empty() || !m_streams[subpic].empty()) {
    if (!m_streams[subpic].Find(0)) {
      stream s;
      s.mt.majortype = MEDIATYPE_Video;
      s.mt.subtype = MEDIASUBTYPE_DVD_SUBPICTURE;
      s.mt.formattype = FORMAT_None;
      CAutoLock lock(&m_csProps);
      m_streams[subpic].Insert(s);
    }
  }

  Seek(dataStart);
  return S_OK;
}

void CMpegSplitterFile::FindFollows() {
  if (type != ps) return;
  CAutoLock lock(&m_csProps);
  CStreamList& sound = m_streams[audio];
  auto spanOf = [this](DWORD track) {
    auto it = m_spans.find(track);
    return it == m_spans.end() ? std::pair<LONGLONG, LONGLONG>(-1, -1) : it->second;
  };
  auto sameFormat = [](const stream& a, const stream& b) {
    if (a.mt.subtype != b.mt.subtype || a.mt.formattype != b.mt.formattype || a.mt.cbFormat < sizeof(WAVEFORMATEX) ||
        b.mt.cbFormat != a.mt.cbFormat)
      return false;
    const auto* wa = reinterpret_cast<const WAVEFORMATEX*>(a.mt.pbFormat);
    const auto* wb = reinterpret_cast<const WAVEFORMATEX*>(b.mt.pbFormat);
    return wa->nSamplesPerSec == wb->nSamplesPerSec && wa->nChannels == wb->nChannels;
  };
  // A sub-stream of private stream 1 that begins after another of the same
  // format ended, with no other sound of that format between, goes on it.
  for (size_t i = 0; i < sound.size(); i++) {
    const stream& later = sound[i];
    const auto span = spanOf(later.TrackNumber());
    if (later.pesid != 0xBD || span.first < 0) continue;
    const stream* before = nullptr;
    for (const stream& s : sound) {
      const auto other = spanOf(s.TrackNumber());
      if (&s == &later || other.first < 0 || s.pesid != 0xBD || !sameFormat(s, later)) continue;
      if (other.second >= span.first && other.first <= span.second) {
        before = nullptr;  // two at once: each a stream of its own
        break;
      }
      if (other.second < span.first && (!before || other.second > spanOf(before->TrackNumber()).second)) before = &s;
    }
    if (before) m_follows[later.TrackNumber()] = Followed(before->TrackNumber());
  }
  if (m_follows.empty()) return;
  CStreamList kept;
  for (const stream& s : sound)
    if (!m_follows.count(s.TrackNumber())) kept.push_back(s);
  sound = kept;
}

LONGLONG CMpegSplitterFile::FindTsSync(LONGLONG from, LONGLONG budget) {
  constexpr int kPackets = 4;
  const LONGLONG length = GetLength();
  if (from < 0 || from >= length) return -1;
  const LONGLONG span = std::min(budget + kPackets * 192, length - from);
  std::vector<BYTE> buf(static_cast<size_t>(span));
  Seek(from);
  if (ByteRead(buf.data(), span) != S_OK) {
    Seek(from);
    return -1;
  }
  Seek(from);
  const size_t n = buf.size();
  for (size_t i = 0; i < n && static_cast<LONGLONG>(i) < budget; i++) {
    if (buf[i] != 0x47) continue;
    for (size_t len : {188u, 192u}) {
      int k = 1;
      while (k < kPackets && i + k * len < n && buf[i + k * len] == 0x47) k++;
      // A short file holds fewer packets: all it holds must line up.
      if (k == kPackets || (i + k * len >= n && k >= 2)) return from + static_cast<LONGLONG>(i);
    }
  }
  return -1;
}

void CMpegSplitterFile::UpdateRate() {
  if (posMax - posMin <= 0 || rtMax - rtMin <= 0) return;
  double measured = RunRate();
  if (measured <= 0) return;
  measured = std::clamp(measured, 1.0, static_cast<double>(INT_MAX));
  int m = static_cast<int>(measured);
  if (rate == 0 || measured / rate < 1.1 || std::abs(static_cast<LONGLONG>(m) - rate) < 51200) rate = m;
}

void CMpegSplitterFile::UpdateRateIfComplete() {
  if (!m_completeNoted) return;
  m_completeNoted = false;
  LONGLONG pos = GetPos();
  LONGLONG length = GetLength();
  SearchStreams(std::max<LONGLONG>(0, length - 512000), length);
  UpdateRate();
  Seek(pos);
}

void CMpegSplitterFile::UpdateTimeRange(REFERENCE_TIME t, LONGLONG pos, DWORD stream) {
  const auto far = [](REFERENCE_TIME a, REFERENCE_TIME b) {
    return (a > b ? a - b : b - a) > StreamTime::kFarFromOthers;
  };
  if (m_heldStamp != kUnsetTime && !far(t, m_heldStamp)) TakeIntoTimeRange(m_heldStamp, m_heldPos, m_heldStream);
  m_heldStamp = kUnsetTime;
  const bool alone = m_lastStamp != kUnsetTime && far(t, m_lastStamp);
  m_lastStamp = t;
  if (alone) {
    m_heldStamp = t;
    m_heldPos = pos;
    m_heldStream = stream;
    return;
  }
  TakeIntoTimeRange(t, pos, stream);
}

void CMpegSplitterFile::TakeIntoTimeRange(REFERENCE_TIME t, LONGLONG pos, DWORD stream) {
  if (rtMin == kUnsetTime) {
    m_firstTimes.push_back({stream, t});
    m_firstPositions.push_back(pos);
    TakeFirstTimes(false);
    return;
  }
  if (t > rtMin && t > rtMax) {
    rtMax = t;
    posMax = pos;
  }
  TakeIntoRuns(t, pos, stream);
}

REFERENCE_TIME CMpegSplitterFile::ClockWrap::Unwrapped(REFERENCE_TIME t) {
  using StreamTime::kFarFromOthers;
  t += wrapped;
  if (last != kUnsetTime) {
    if (settled && t < last - kRange / 2 && t + kRange - last <= kFarFromOthers) {
      wrapped += kRange;
      t += kRange;
    } else if (wrapped > 0 && t > last + kRange / 2 && last - (t - kRange) <= kFarFromOthers) {
      t -= kRange;
    }
  }
  settled = last == kUnsetTime || (t > last ? t - last : last - t) <= kFarFromOthers;
  last = t;
  return t;
}

void CMpegSplitterFile::TakeIntoRuns(REFERENCE_TIME t, LONGLONG pos, DWORD stream) {
  using namespace StreamTime;
  bool goesOn = !m_runs.empty();
  if (goesOn) {
    const Run& r = m_runs.back();
    const auto it = r.latest.find(stream);
    if (r.place == m_place) {
      // Within what was searched at once a stream steps as the time line
      // lets it step; a stream new to the run starts near the others.
      goesOn = it != r.latest.end() ? t >= it->second - kStepBack && t <= it->second + kStepAhead
                                    : t >= r.tMin - kStepAhead && t <= r.tMax + kStepAhead;
    } else {
      // Across bytes not searched the clock must have gone on about as far
      // as the bytes between take at the rate so far.
      const REFERENCE_TIME step = t - (it != r.latest.end() ? it->second : r.tMax);
      const double rate = RunRate();
      if (rate <= 0) {
        goesOn = step >= -kStepBack && step <= kStepAhead;
      } else {
        const double expected = static_cast<double>(pos - r.lastPos) * static_cast<double>(UNITS) / rate;
        goesOn = step >= -kStepBack && static_cast<double>(step) <= expected * kRunRateOff + kStepAhead &&
                 static_cast<double>(step) * kRunRateOff + kStepAhead >= expected;
      }
    }
  }
  std::lock_guard<std::mutex> g(m_runsLock);
  if (!goesOn) {
    Run r;
    r.posMin = r.posMax = pos;
    r.tMin = r.tMax = t;
    m_runs.push_back(std::move(r));
  }
  Run& r = m_runs.back();
  if (t > r.tMax) {
    r.tMax = t;
    r.posMax = pos;
  }
  auto [it, added] = r.latest.emplace(stream, t);
  if (!added) it->second = std::max(it->second, t);
  r.lastPos = pos;
  r.place = m_place;
}

double CMpegSplitterFile::RunRate() const {
  // In double: the byte span times 10^7 overflows 64 bits for files past
  // about 900 GB.
  double bytes = 0, span = 0;
  for (const Run& r : m_runs) {
    if (r.tMax <= r.tMin || r.posMax <= r.posMin) continue;
    bytes += static_cast<double>(r.posMax - r.posMin);
    span += static_cast<double>(r.tMax - r.tMin);
  }
  return span > 0 ? bytes * static_cast<double>(UNITS) / span : 0;
}

REFERENCE_TIME CMpegSplitterFile::ContentSpan() const {
  std::vector<Run> runs;
  double rate = 0;
  {
    std::lock_guard<std::mutex> g(m_runsLock);
    runs = m_runs;
    rate = RunRate();
  }
  // In file order; a stretch searched again (the end of a file that grew)
  // whose bytes and times lie over a run's is that run.
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.posMin < b.posMin; });
  std::vector<Run> joined;
  for (const Run& r : runs) {
    if (!joined.empty()) {
      Run& last = joined.back();
      if (r.posMin <= last.posMax && r.tMin <= last.tMax && r.tMax >= last.tMin) {
        last.posMax = std::max(last.posMax, r.posMax);
        last.tMin = std::min(last.tMin, r.tMin);
        last.tMax = std::max(last.tMax, r.tMax);
        continue;
      }
    }
    joined.push_back(r);
  }
  double span = 0;
  for (size_t i = 0; i < joined.size(); i++) {
    span += static_cast<double>(joined[i].tMax - joined[i].tMin);
    // Where the clock was set anew the content goes on in the bytes
    // between: what of it lies outside both runs' times is counted at
    // the runs' rate.
    const LONGLONG between = i > 0 ? joined[i].posMin - joined[i - 1].posMax : 0;
    if (between > 0 && rate > 0) span += static_cast<double>(between) * static_cast<double>(UNITS) / rate;
  }
  return static_cast<REFERENCE_TIME>(std::min(span, 9.0e18));
}

void CMpegSplitterFile::TakeFirstTimes(bool settle) {
  // The first time is where every time counts from (a damaged one would
  // put black and silence in front of the whole file).
  constexpr size_t kMostHeld = 256;
  using StreamTime::FirstTime;
  bool damaged = false;
  while (!m_firstTimes.empty()) {
    const FirstTime judged = StreamTime::JudgeFirstTime(m_firstTimes);
    if (judged == FirstTime::Undecided && !settle && m_firstTimes.size() < kMostHeld) return;
    if (judged != FirstTime::Damaged) break;
    damaged = true;
    // The damaged time and the same written again before its stream goes on.
    const StreamTime::TimeSeen lone = m_firstTimes.front();
    bool goneOn = false;
    size_t kept = 0;
    for (size_t i = 0; i < m_firstTimes.size(); i++) {
      const StreamTime::TimeSeen s = m_firstTimes[i];
      if (s.stream == lone.stream && !goneOn) {
        if (s.time == lone.time) continue;
        goneOn = true;
      }
      m_firstTimes[kept] = s;
      m_firstPositions[kept++] = m_firstPositions[i];
    }
    m_firstTimes.resize(kept);
    m_firstPositions.resize(kept);
  }
  if (m_firstTimes.empty()) return;
  // The file starts at its first time; past a damaged one, at the earliest
  // of the times that bore it out (the streams interleave in file order,
  // the first after it need not be the earliest).
  size_t first = 0;
  for (size_t i = 1; i < m_firstTimes.size() && damaged; i++) {
    const REFERENCE_TIME t = m_firstTimes[i].time, front = m_firstTimes.front().time;
    if (t < m_firstTimes[first].time && t >= front - StreamTime::kStepBack) first = i;
  }
  std::swap(m_firstTimes[0], m_firstTimes[first]);
  std::swap(m_firstPositions[0], m_firstPositions[first]);
  rtMin = m_firstTimes.front().time;
  posMin = m_firstPositions.front();
  TakeIntoRuns(rtMin, posMin, m_firstTimes.front().stream);
  const std::vector<StreamTime::TimeSeen> rest(m_firstTimes.begin() + 1, m_firstTimes.end());
  const std::vector<LONGLONG> at(m_firstPositions.begin() + 1, m_firstPositions.end());
  m_firstTimes.clear();
  m_firstPositions.clear();
  for (size_t i = 0; i < rest.size(); i++) TakeIntoTimeRange(rest[i].time, at[i], rest[i].stream);
}

HRESULT CMpegSplitterFile::SearchStreams(LONGLONG start, LONGLONG stop) {
  Seek(start);
  ++m_place;
  // Times in another stretch of the file follow on from none of these.
  m_lastStamp = m_heldStamp = kUnsetTime;
  m_avcCarry.clear();
  stop = std::min(stop, GetLength());

  while (GetPos() < stop) {
    LONGLONG before = GetPos();
    if (type == ps || type == es) {
      BYTE id = 0;
      if (!FindStartCode(id, 65536)) break;
      if (id == 0xBA) {
        PackHeader h;
        ReadPackHeader(h);
      } else if (id == 0xBB) {
        SystemHeader h;
        ReadSystemHeader(h);
      } else if (id >= 0xBD && id <= 0xEF) {
        PesHeader h;
        if (ReadPesHeader(h, id)) {
          if (h.type == 2 && h.scrambling) return E_FAIL;
          LONGLONG pos = GetPos();
          if (h.fpts) UpdateTimeRange(m_searchClock.Unwrapped(h.pts), pos, id);
          const DWORD track = AddStream(0, id, h.len);
          auto span = m_spans.try_emplace(track, before, before).first;
          span->second.first = std::min(span->second.first, before);
          span->second.second = std::max(span->second.second, before);
          if (h.len) Seek(pos + h.len);
        }
      }
    } else if (type == ts) {
      TsHeader h;
      if (!ReadTsHeader(h)) break;
      const LONGLONG payloadPos = GetPos();
      const LONGLONG payloadEnd = payloadPos + h.bytes;
      if (h.payload) {
        if (h.payloadstart) ReadProgramTables(h);
        if (h.pid >= 16 && h.pid <= 8190) {
          BYTE id = 0;
          if (h.payloadstart) {
            PesHeader pes;
            if (FindStartCode(id, 4) && ReadPesHeader(pes, id = TsPesId(h.pid, id))) {
              if (pes.type == 2 && pes.scrambling) return E_FAIL;
              if (pes.fpts) UpdateTimeRange(m_searchClock.Unwrapped(pes.pts), GetPos(), StreamPid(h.pid));
            } else {
              id = 0;
              Seek(payloadPos);
            }
          }
          LONGLONG left = payloadEnd - GetPos();
          if (left > 0) AddStream(h.pid, id, static_cast<DWORD>(left));
        }
      }
      Seek(h.next);
    } else if (type == pva) {
      PvaHeader h;
      if (!ReadPvaHeader(h)) break;
      LONGLONG pos = GetPos();
      if (h.fpts) UpdateTimeRange(m_searchClock.Unwrapped(h.pts), pos, h.streamid);
      if (h.streamid == 1) AddStream(1, 0xE0, h.length);
      else if (h.streamid == 2) AddStream(2, 0xC0, h.length);
      Seek(pos + h.length);
    } else {
      break;
    }
    // Every round must move on; a reader that cannot deliver stops here.
    if (GetPos() <= before) break;
  }
  ClearBitReadFailed();
  TakeFirstTimes(true);
  return S_OK;
}

DWORD CMpegSplitterFile::AddStream(WORD pid, BYTE pesid, DWORD len) {
  // Only a PES header names the stream: its payload starts here.
  const bool unitStart = pesid != 0;
  if (pid) {
    if (pesid) {
      m_pid2pes[pid] = pesid;
    } else if (auto it = m_pid2pes.find(pid); it != m_pid2pes.end()) {
      pesid = it->second;
    }
  }

  stream s;
  s.pid = pid ? StreamPid(pid) : 0;
  s.pesid = pesid;
  int kind = -1;
  const LONGLONG start = GetPos();
  LONGLONG budget = len;
  // A stream the program map names in a codec not read here is not taken
  // for another (LATM for MPEG audio, E-AC-3 for AC-3): it is named as it is.
  bool hdmvLpcm = false;
  if (pid) {
    CAutoLock lock(&m_csProps);
    if (UnreadStreamType(pid)) return s.TrackNumber();
    const auto named = m_named.find(pid);
    hdmvLpcm = named != m_named.end() && named->second == Named::hdmvLpcm;
  }

  if (pesid >= 0xE0 && pesid <= 0xEF) {
    bool known = m_streams[video].Find(s.TrackNumber()) != nullptr;
    if (!known) {
      SequenceHeader h;
      if (ReadSequenceHeader(h, budget, &s.mt)) kind = video;
      Seek(start);
      if (kind < 0) {
        AvcHeader a;
        if (ReadAvcHeader(a, budget, &s.mt)) kind = video;
        Seek(start);
      }
      if (kind < 0 && pid && GatherAvcHeader(pid, unitStart, len, &s.mt)) kind = video;
      if (kind >= 0) m_avcCarry.erase(pid);
      // MPEG pictures without a sequence header before them: the stream
      // cannot be decoded, and the account says why.
      if (kind < 0 && unitStart && budget >= 8 && !m_headless.count(s.TrackNumber())) {
        std::vector<BYTE> head(static_cast<size_t>(std::min<LONGLONG>(budget, 4096)));
        if (ByteRead(head.data(), static_cast<LONGLONG>(head.size())) == S_OK)
          for (size_t i = 0; i + 5 < head.size(); ++i)
            if (head[i] == 0 && head[i + 1] == 0 && head[i + 2] == 1 && head[i + 3] == 0 &&
                ((head[i + 5] >> 3) & 7) >= 1 && ((head[i + 5] >> 3) & 7) <= 3) {
              m_headless.insert(s.TrackNumber());
              break;
            }
        Seek(start);
      }
    }
  } else if (pesid >= 0xC0 && pesid <= 0xDF) {
    bool known = m_streams[audio].Find(s.TrackNumber()) != nullptr;
    // The program map's word on which of the two it is goes first: AAC's
    // payload may hold what reads as two MPEG audio headers in a row.
    bool adtsFirst = false;
    if (pid) {
      CAutoLock lock(&m_csProps);
      const auto type = m_streamTypes.find(pid);
      adtsFirst = type != m_streamTypes.end() && type->second == 0x0F;
    }
    for (int i = 0; i < 2 && !known && kind < 0; i++) {
      if (adtsFirst == (i == 0)) {
        AdtsHeader a;
        if (ReadAdtsHeader(a, budget, &s.mt)) kind = audio;
      } else {
        MpegAudioHeader h;
        if (ReadCheckedMpegAudioHeader(h, budget, &s.mt)) kind = audio;
      }
      Seek(start);
    }
  } else if (pesid == 0xBD && hdmvLpcm) {
    // Blu-ray's LPCM: a header of its own starts every PES payload.
    if (unitStart && !m_streams[audio].Find(s.TrackNumber()) && ReadHdmvLpcmHeader(budget, &s.mt)) kind = audio;
    Seek(start);
  } else if (pesid == 0xBD && pid) {
    bool known = m_streams[audio].Find(s.TrackNumber()) != nullptr;
    if (!known) {
      Ac3Header h;
      if (ReadAc3Header(h, budget, &s.mt)) kind = audio;
      Seek(start);
      if (kind < 0) {
        DtsHeader d;
        if (ReadDtsHeader(d, budget, &s.mt)) kind = audio;
        Seek(start);
      }
    }
  } else if (pesid == 0xBD) {
    BYTE b = static_cast<BYTE>(budget >= 1 ? BitRead(8, true) : 0);
    WORD w = static_cast<WORD>(budget >= 2 ? BitRead(16, true) : 0);
    DWORD d = static_cast<DWORD>(budget >= 4 ? BitRead(32, true) : 0);
    ClearBitReadFailed();
    // Consumes n bytes of a sub-stream header when they are there.
    auto consume = [&](LONGLONG n) {
      n = std::min(n, budget);
      Seek(GetPos() + n);
      budget -= n;
    };
    auto inList = [&](int k) { return m_streams[k].Find(s.TrackNumber()) != nullptr; };

    if ((b >= 0x80 && b <= 0x87) || (w == 0x0B77)) {
      if (b >= 0x80 && b <= 0x87) {
        s.ps1id = b;
        consume(4);
      } else {
        s.ps1id = 0x80;
      }
      if (!inList(audio)) {
        LONGLONG pos = GetPos();
        Ac3Header h;
        if (ReadAc3Header(h, budget, &s.mt)) kind = audio;
        Seek(pos);
      }
    } else if ((b >= 0x88 && b <= 0x8F) || d == 0x7FFE8001) {
      if (b >= 0x88 && b <= 0x8F) {
        s.ps1id = b;
        consume(4);
      } else {
        s.ps1id = 0x88;
      }
      if (!inList(audio)) {
        LONGLONG pos = GetPos();
        DtsHeader h;
        if (ReadDtsHeader(h, budget, &s.mt)) kind = audio;
        Seek(pos);
      }
    } else if (b >= 0xA0 && b <= 0xA7) {
      s.ps1id = b;
      consume(4);
      // The three bytes of the LPCM header are always taken off, also for a
      // stream already known: what follows them is the sample data, and
      // leaving them in the payload would shift every sample behind them.
      bool known = inList(audio);
      LONGLONG pos = GetPos();
      LpcmHeader h;
      if (budget >= 3 && ReadLpcmHeader(h, known ? nullptr : &s.mt) && !known) kind = audio;
      Seek(pos);
      consume(3);
    } else if (b >= 0x20 && b <= 0x3F) {
      s.ps1id = b;
      consume(1);
      if (!inList(subpic) && ReadDvdSubpicHeader(&s.mt)) kind = subpic;
    } else if (b >= 0x70 && b <= 0x7F) {
      s.ps1id = b;
      consume(1);
      if (!inList(subpic) && ReadSvcdSubpicHeader(&s.mt)) kind = subpic;
    } else if (b <= 0x0F) {
      s.ps1id = b;
      consume(1);
      if (!inList(subpic) && ReadCvdSubpicHeader(&s.mt)) kind = subpic;
    } else if (w == 0xFFA0 || w == 0xFFA1) {
      if (budget >= 4) {
        s.ps1id = static_cast<BYTE>(BitRead(8));
        BYTE c = static_cast<BYTE>(BitRead(8));
        WORD v = static_cast<WORD>(BitRead(16));
        budget -= 4;
        s.pid = static_cast<WORD>(c << 8 | v);
        if (!inList(audio)) {
          LONGLONG pos = GetPos();
          Ps2AudioHeader h;
          if (ReadPs2AudioHeader(h, &s.mt)) kind = audio;
          Seek(pos);
        }
      }
    } else if (w == 0xFF90) {
      if (budget >= 4) {
        s.ps1id = static_cast<BYTE>(BitRead(8));
        BYTE c = static_cast<BYTE>(BitRead(8));
        WORD v = static_cast<WORD>(BitRead(16));
        budget -= 4;
        s.pid = static_cast<WORD>(c << 8 | v);
        WORD next = static_cast<WORD>(budget >= 2 ? BitRead(16, true) : 0xFFFF);
        if (next == 0x0B77) {
          if (!inList(audio)) {
            LONGLONG pos = GetPos();
            Ac3Header h;
            if (ReadAc3Header(h, budget, &s.mt)) kind = audio;
            Seek(pos);
          }
        } else if (next == 0) {
          if (!inList(subpic) && ReadPs2SubpicHeader(&s.mt)) kind = subpic;
        }
      }
    }
    ClearBitReadFailed();
  }

  if (kind >= 0 && !m_streams[kind].Find(s.TrackNumber()) && !(s.pid && IsInAnyList(s.TrackNumber()))) {
    CAutoLock lock(&m_csProps);
    m_streams[kind].Insert(s);
  }
  return s.TrackNumber();
}

bool CMpegSplitterFile::ReadCheckedMpegAudioHeader(MpegAudioHeader& h, LONGLONG budget, CMediaType* pmt) {
  const LONGLONG start = GetPos(), end = start + budget;
  // Each failed candidate moves the search on by a byte.
  for (LONGLONG at = start; at + 4 <= end; at++) {
    Seek(at);
    // MPEG-2.5 (8 to 12 kHz) is taken too: the check of the next header is
    // what keeps a chance sync in the payload out.
    const bool found = ReadMpegAudioHeader(h, end - at, true, pmt);
    // The reader stands behind the four bytes it read at the sync.
    const LONGLONG header = std::max(at, GetPos() - 4);
    const LONGLONG next = header + h.nBytesPerFrame;
    if (!found || h.nBytesPerFrame <= 4) {
      at = header;
      continue;
    }
    if (next + 4 > end) return true;  // the next frame lies past these bytes
    Seek(next);
    MpegAudioHeader n;
    if (ReadMpegAudioHeader(n, 4, true, nullptr) && n.version == h.version && n.layer == h.layer &&
        n.freq == h.freq) {
      Seek(header);
      return true;
    }
    at = header;
  }
  ClearBitReadFailed();
  return false;
}

REFERENCE_TIME CMpegSplitterFile::NextPts(DWORD track) {
  for (;;) {
    LONGLONG before = GetPos();
    if (type == ps || type == es) {
      BYTE id = 0;
      if (!FindStartCode(id, 65536)) break;
      LONGLONG packet = GetPos() - 4;
      if (id < 0xBD || id > 0xEF) continue;
      PesHeader h;
      if (!ReadPesHeader(h, id) || h.len == 0) continue;
      LONGLONG pos = GetPos();
      if (h.fpts && AddStream(0, id, h.len) == track) {
        Seek(packet);
        return ClockWrap{rtMin}.Unwrapped(h.pts) - rtMin;
      }
      Seek(pos + h.len);
    } else if (type == ts) {
      TsHeader h;
      if (!ReadTsHeader(h)) break;
      LONGLONG packet = h.next - GetTsPacketLength();
      const LONGLONG payloadEnd = GetPos() + h.bytes;
      if (h.payload && h.payloadstart && h.pid >= 16 && h.pid <= 8190) {
        BYTE id = 0;
        PesHeader pes;
        if (FindStartCode(id, 4) && ReadPesHeader(pes, id = TsPesId(h.pid, id)) && pes.fpts) {
          LONGLONG left = payloadEnd - GetPos();
          if (left > 0 && AddStream(h.pid, id, static_cast<DWORD>(left)) == track) {
            Seek(packet);
            return ClockWrap{rtMin}.Unwrapped(pes.pts) - rtMin;
          }
        }
      }
      Seek(h.next);
    } else if (type == pva) {
      PvaHeader h;
      if (!ReadPvaHeader(h)) break;
      if (h.fpts) return h.pts - rtMin;
      Seek(GetPos() + h.length);
    } else {
      break;
    }
    if (GetPos() <= before) break;
  }
  ClearBitReadFailed();
  return -1;
}

namespace {

// MPEG-2's CRC of a section (polynomial 0x04C11DB7, no reflection); 0 over
// a section with its CRC.
uint32_t SectionCrc(const BYTE* b, size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < n; i++) {
    crc ^= static_cast<uint32_t>(b[i]) << 24;
    for (int k = 0; k < 8; k++) crc = crc & 0x80000000 ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

// The kind of stream a map's stream type names (-1: another kind, or one
// its descriptors must tell).
int KindOfStreamType(BYTE type, bool hdmv) {
  switch (type) {
    case 0x01: case 0x02: case 0x10: case 0x1B: case 0x20: case 0x24: case 0x42: case 0xD1: case 0xEA:
      return CMpegSplitterFile::video;
    case 0x03: case 0x04: case 0x0F: case 0x11: case 0x1C: case 0x81: case 0x82: case 0x83: case 0x84:
    case 0x85: case 0x86: case 0x87: case 0xA1: case 0xA2:
      return CMpegSplitterFile::audio;
    case 0x80:
      return hdmv ? CMpegSplitterFile::audio : -1;
    default:
      return -1;
  }
}

// A registration descriptor's format identifier, in the descriptors of
// `n` bytes at `d`.
bool Registered(const BYTE* d, size_t n, uint32_t format) {
  for (size_t i = 0; i + 2 <= n && i + 2 + d[i + 1] <= n; i += 2 + d[i + 1])
    if (d[i] == 0x05 && d[i + 1] >= 4 &&
        (uint32_t{d[i + 2]} << 24 | uint32_t{d[i + 3]} << 16 | uint32_t{d[i + 4]} << 8 | d[i + 5]) == format)
      return true;
  return false;
}

constexpr uint32_t kHdmv = 0x48444D56;  // "HDMV"

}  // namespace

bool CMpegSplitterFile::ReadSection(const TsHeader& h, std::vector<BYTE>& section, bool& whole) {
  const LONGLONG start = GetPos();
  std::vector<BYTE> b(static_cast<size_t>(std::clamp(h.bytes, 0, 184)));
  const bool read = !b.empty() && ByteRead(b.data(), static_cast<LONGLONG>(b.size())) == S_OK;
  Seek(start);
  // The pointer field, then the section's header (8 bytes).
  if (!read || size_t{b[0]} + 1 + 8 > b.size()) return false;
  const size_t at = size_t{b[0]} + 1;
  const size_t length = 3 + ((size_t{b[at + 1]} & 0x0F) << 8 | b[at + 2]);
  // The section syntax bit set, the bit after it clear.
  if ((b[at + 1] & 0xC0) != 0x80 || length < 12) return false;
  whole = at + length <= b.size();
  section.assign(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(std::min(at + length, b.size())));
  // A damaged section is not taken for the programme's word.
  return !whole || SectionCrc(section.data(), section.size()) == 0;
}

void CMpegSplitterFile::ReadProgramTables(const TsHeader& h) {
  CAutoLock lock(&m_csProps);
  const LONGLONG start = GetPos();
  std::vector<BYTE> section;
  bool whole = false;
  if (h.pid == 0) {
    if (ReadSection(h, section, whole) && section[0] == 0 && whole) ReadAssociation(section);
  } else {
    bool mapped = false;
    for (const auto& [number, p] : m_programs) mapped = mapped || p.mapPid == h.pid;
    if (mapped && ReadSection(h, section, whole) && section[0] == 2) ReadMap(h.pid, section, whole);
  }
  ClearBitReadFailed();
  Seek(start);
}

void CMpegSplitterFile::ReadAssociation(const std::vector<BYTE>& s) {
  // Entries of programme number and map PID between the header and the CRC.
  std::set<WORD> numbers;
  for (size_t i = 8; i + 4 <= s.size() - 4; i += 4) {
    const WORD number = static_cast<WORD>(s[i] << 8 | s[i + 1]);
    const WORD pid = static_cast<WORD>((s[i + 2] & 0x1F) << 8 | s[i + 3]);
    if (!number) continue;  // the network's own table
    program& p = m_programs[number];
    if (p.mapPid != pid) {
      // A programme whose map moved is mapped anew.
      p.mapPid = pid;
      p.version = -1;
    }
    p.program_number = number;
    numbers.insert(number);
  }
  for (auto it = m_programs.begin(); it != m_programs.end();) {
    if (numbers.count(it->first)) ++it;
    else it = m_programs.erase(it);
  }
}

void CMpegSplitterFile::ReadMap(WORD mapPid, const std::vector<BYTE>& s, bool whole) {
  const WORD number = static_cast<WORD>(s[3] << 8 | s[4]);
  const int version = (s[5] >> 1) & 0x1F;
  // A map to come into force later, and the further sections of a large
  // one (a map is one section here), are not read.
  if (!(s[5] & 1) || s[6] != 0) return;
  auto found = m_programs.find(number);
  if (found == m_programs.end() || found->second.mapPid != mapPid) return;
  program& p = found->second;
  const size_t end = whole ? s.size() - 4 : s.size();
  if (end < 12) return;
  const WORD pcrPid = static_cast<WORD>((s[8] & 0x1F) << 8 | s[9]);
  const size_t infoLength = (size_t{s[10]} & 0x0F) << 8 | s[11];
  if (12 + infoLength > end) return;
  const bool hdmv = Registered(s.data() + 12, infoLength, kHdmv);
  std::vector<entry> entries;
  std::map<WORD, Named> named;
  for (size_t i = 12 + infoLength; i + 5 <= end && entries.size() < 16;) {
    entry e;
    e.type = s[i];
    e.pid = static_cast<WORD>((s[i + 1] & 0x1F) << 8 | s[i + 2]);
    const size_t esInfo = (size_t{s[i + 3]} & 0x0F) << 8 | s[i + 4];
    if (i + 5 + esInfo > end) break;
    const BYTE* d = s.data() + i + 5;
    const bool esHdmv = hdmv || Registered(d, esInfo, kHdmv);
    e.kind = KindOfStreamType(e.type, esHdmv);
    Named n = e.type == 0x80 && esHdmv ? Named::hdmvLpcm : Named::none;
    // DVB names its sound of a private stream type by a descriptor.
    for (size_t k = 0; e.type == 0x06 && k + 2 <= esInfo && k + 2 + d[k + 1] <= esInfo; k += 2 + d[k + 1]) {
      const BYTE tag = d[k];
      if (tag == 0x6A || tag == 0x7A || tag == 0x7B || tag == 0x7C || (tag == 0x7F && d[k + 1] >= 1 && d[k + 2] == 0x15))
        e.kind = audio;
      if (tag == 0x7A) n = Named::eac3;
      if (tag == 0x7F && d[k + 1] >= 1 && d[k + 2] == 0x15) n = Named::ac4;
    }
    if (n != Named::none) named[e.pid] = n;
    entries.push_back(e);
    i += 5 + esInfo;
  }
  if (p.version == version) {
    // The map again, as maps are sent every few tenths of a second. One of
    // the same version that names other streams contradicts it: the first
    // stands.
    if (entries != p.entries)
      TableNote("The transport stream's map of programme " + std::to_string(number) +
                " names other streams without a new version: the map read first is kept");
    return;
  }
  if (p.version >= 0) FollowMoves(p, entries);
  p.version = version;
  p.pcrPid = pcrPid;
  p.entries = entries;
  p.pids.fill(0);
  for (size_t n = 0; n < entries.size(); n++) {
    const entry& e = entries[n];
    p.pids[n] = e.pid;
    m_streamTypes[e.pid] = e.type;
    if (named.count(e.pid)) m_named[e.pid] = named[e.pid];
    else m_named.erase(e.pid);
    p.members.insert(RootPid(e.pid));
    if (e.kind >= 0) p.namesKind[e.kind] = true;
  }
}

void CMpegSplitterFile::FollowMoves(const program& before, const std::vector<entry>& now) {
  auto has = [](const std::vector<entry>& list, WORD pid) {
    return std::any_of(list.begin(), list.end(), [pid](const entry& e) { return e.pid == pid; });
  };
  for (int kind : {video, audio}) {
    std::vector<const entry*> gone, come;
    for (const entry& e : before.entries)
      if (e.kind == kind && !has(now, e.pid)) gone.push_back(&e);
    for (const entry& e : now)
      if (e.kind == kind && !has(before.entries, e.pid)) come.push_back(&e);
    // The streams keep their order; one of another codec is a new stream.
    for (size_t i = 0; i < gone.size() && i < come.size(); i++) {
      const WORD root = RootPid(gone[i]->pid), pid = come[i]->pid;
      if (gone[i]->type != come[i]->type || m_sameAs.count(pid) || root == pid) continue;
      m_sameAs[pid] = root;
      // Met before its map said where it belongs: it is no stream of its own.
      for (CStreamList& list : m_streams) {
        auto it = std::find_if(list.begin(), list.end(), [pid](const stream& st) { return st.pid == pid; });
        if (it != list.end()) list.erase(it);
      }
    }
  }
}

WORD CMpegSplitterFile::RootPid(WORD pid) const {
  // Each move adds a link; a chain is as long as the versions that moved it.
  for (int i = 0; i < 64; i++) {
    auto it = m_sameAs.find(pid);
    if (it == m_sameAs.end()) break;
    pid = it->second;
  }
  return pid;
}

WORD CMpegSplitterFile::StreamPid(WORD pid) {
  CAutoLock lock(&m_csProps);
  return m_sameAs.empty() ? pid : RootPid(pid);
}

bool CMpegSplitterFile::IsPcrPid(WORD pid) {
  CAutoLock lock(&m_csProps);
  for (const auto& [number, p] : m_programs)
    if (p.version >= 0 && p.pcrPid == pid) return true;
  return false;
}

void CMpegSplitterFile::TableNote(const std::string& line) {
  // (A damaged stream of many programmes says the first few.)
  constexpr size_t kMostNotes = 8;
  if (m_tableNotes.size() < kMostNotes && std::find(m_tableNotes.begin(), m_tableNotes.end(), line) == m_tableNotes.end())
    m_tableNotes.push_back(line);
}

std::string CMpegSplitterFile::TableNotes() {
  CAutoLock lock(&m_csProps);
  std::string text;
  for (const std::string& line : m_tableNotes) text += line + ".\n";
  return text;
}

std::vector<CMpegSplitterFile::program> CMpegSplitterFile::Programs() {
  CAutoLock lock(&m_csProps);
  std::vector<program> list;
  for (const auto& [number, p] : m_programs) list.push_back(p);
  return list;
}

bool CMpegSplitterFile::ReadHdmvLpcmHeader(LONGLONG budget, CMediaType* pmt) {
  BYTE b[4];
  if (budget < 4 || ByteRead(b, 4) != S_OK) return false;
  // Channels by layout code (stored in pairs: an odd count carries one
  // more), rates by rate code, sample sizes by size code; 0 is reserved.
  static const WORD kChannels[16] = {0, 1, 0, 2, 3, 3, 4, 4, 5, 6, 7, 8, 0, 0, 0, 0};
  const WORD channels = kChannels[b[2] >> 4];
  const DWORD rate = (b[2] & 15) == 1 ? 48000 : (b[2] & 15) == 4 ? 96000 : (b[2] & 15) == 5 ? 192000 : 0;
  const WORD bits = (b[3] >> 6) == 1 ? 16 : (b[3] >> 6) == 2 ? 20 : (b[3] >> 6) == 3 ? 24 : 0;
  const DWORD size = DWORD{b[0]} << 8 | b[1];
  if (!channels || !rate || !bits || size == 0) return false;
  if (!pmt) return true;
  const WORD stored = static_cast<WORD>((channels + 1) & ~1);
  const WORD bytes = bits == 16 ? 2 : 3;
  pmt->InitMediaType();
  pmt->majortype = MEDIATYPE_Audio;
  pmt->subtype = MEDIASUBTYPE_HDMV_LPCM_AUDIO;
  pmt->formattype = FORMAT_WaveFormatEx;
  auto* wfe = reinterpret_cast<WAVEFORMATEX*>(pmt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (!wfe) return false;
  *wfe = WAVEFORMATEX{};
  wfe->nChannels = channels;
  wfe->nSamplesPerSec = rate;
  wfe->wBitsPerSample = bits;
  wfe->nBlockAlign = static_cast<WORD>(stored * bytes);
  wfe->nAvgBytesPerSec = wfe->nBlockAlign * rate;
  return true;
}

BYTE CMpegSplitterFile::TsPesId(WORD pid, BYTE id) {
  constexpr BYTE kExtendedStreamId = 0xFD, kStreamTypeAc3 = 0x81;
  if (id != kExtendedStreamId) return id;
  CAutoLock lock(&m_csProps);
  auto it = m_streamTypes.find(pid);
  return it != m_streamTypes.end() && it->second == kStreamTypeAc3 ? 0xBD : id;
}

std::optional<CMpegSplitterFile::program> CMpegSplitterFile::FindProgram(WORD pid) {
  CAutoLock lock(&m_csProps);
  const WORD root = RootPid(pid);
  for (const auto& [number, p] : m_programs) {
    if (std::find(p.pids.begin(), p.pids.end(), pid) != p.pids.end() || p.Holds(root)) return p;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Units after damage

bool CMpegSplitterFile::GatherAvcHeader(WORD pid, bool unitStart, DWORD len, CMediaType* pmt) {
  const LONGLONG start = GetPos();
  AvcCarry& carry = m_avcCarry[pid];
  if (unitStart) carry = AvcCarry{};
  // A packet met again (the next search place, a seek) or one without the
  // unit's start in front of it joins nothing.
  if ((!unitStart && carry.bytes.empty()) || start <= carry.lastPos ||
      carry.bytes.size() + len > kAvcCarryLimit) {
    m_avcCarry.erase(pid);
    return false;
  }
  const size_t had = carry.bytes.size();
  carry.bytes.resize(had + len);
  if (len == 0 || ByteRead(carry.bytes.data() + had, len) != S_OK) {
    Seek(start);
    m_avcCarry.erase(pid);
    return false;
  }
  Seek(start);
  carry.lastPos = start;
  // Only the units before the last start code are whole.
  const BYTE* b = carry.bytes.data();
  size_t whole = carry.bytes.size();
  while (whole >= 3 && !(b[whole - 3] == 0 && b[whole - 2] == 0 && b[whole - 1] == 1)) --whole;
  if (whole < 3) return false;
  AvcHeader h;
  return ParseAvcHeader(b, whole - 3, start, h, pmt);
}

namespace {

constexpr BYTE kEndCode = 0xB9;
// Zero bytes that pad a pack to the end of its sector (a VideoCD sector
// holds 2324) are no damage; a longer run of them is.
constexpr LONGLONG kMaxStuffing = 2324;

// 00 00 01 and an id of the system layer (end code and above).
bool SystemCode(const BYTE* b) { return b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] >= kEndCode; }

// "AV", a stream id of 1 or 2, a counter, 0x55, flags and a length the
// format allows.
bool PvaCode(const BYTE* b) {
  return b[0] == 'A' && b[1] == 'V' && (b[2] == 1 || b[2] == 2) && b[4] == 0x55 && (b[6] << 8 | b[7]) <= 6136;
}

}  // namespace

bool CMpegSplitterFile::SystemUnitEnd(LONGLONG pos, BYTE id, LONGLONG& end) {
  Seek(pos + 4);
  bool read = false;
  if (id == kEndCode) {
    read = true;
  } else if (id == 0xBA) {
    PackHeader h;
    read = ReadPackHeader(h);
  } else if (id == 0xBB) {
    SystemHeader h;
    read = ReadSystemHeader(h);
  } else if (id >= 0xBD && id <= 0xEF) {
    // The demux loop reads no packet of length 0 in these forms either.
    PesHeader h;
    read = ReadPesHeader(h, id) && h.len > 0;
    end = GetPos() + static_cast<LONGLONG>(read ? h.len : 0);
  } else {
    return false;
  }
  if (id < 0xBD) end = GetPos();
  const bool failed = BitReadFailed();
  ClearBitReadFailed();
  return read && !failed;
}

bool CMpegSplitterFile::TsPacketAt(LONGLONG pos, BYTE sync) {
  const int len = GetTsPacketLength();
  if (sync != 0x47 || len <= 0) return false;
  // The last packet of a finished file has no sync byte behind it.
  if (!IsStreaming() && pos + 188 == GetLength()) return true;
  BYTE next = 0;
  if (pos + len >= GetLength()) return false;
  Seek(pos + len);
  return Read(&next, 1) == S_OK && next == 0x47;
}

LONGLONG CMpegSplitterFile::PastStuffing(LONGLONG pos) {
  if (type != ps && type != es) return -1;
  const LONGLONG length = GetLength();
  const LONGLONG n = std::min(kMaxStuffing + 4, length - pos);
  if (n <= 0) return n == 0 ? length : -1;
  std::array<BYTE, kMaxStuffing + 4> b;
  Seek(pos);
  if (Read(b.data(), n) != S_OK) return -1;
  LONGLONG zeros = 0;
  while (zeros < n && b[static_cast<size_t>(zeros)] == 0) zeros++;
  // The pack padded to its sector's end, and whole empty sectors behind.
  const LONGLONG sector = (pos + kMaxStuffing - 1) / kMaxStuffing * kMaxStuffing;
  if (zeros == n && sector < length && sector - pos < n) return PastEmptySectors(sector);
  if (zeros == n) return pos + n == length ? length : -1;
  const auto at = static_cast<size_t>(zeros);
  if (zeros < 2 || b[at] != 1 || zeros + 1 >= n || b[at + 1] < kEndCode) return -1;
  return pos + zeros - 2;
}

LONGLONG CMpegSplitterFile::PastEmptySectors(LONGLONG pos) {
  // Whole sectors of zeros from a sector's start: a VideoCD's empty sectors
  // (the gaps before and after a track, a padding pack left empty), up to
  // the next sector that begins with a pack or the end of the file.
  const LONGLONG length = GetLength();
  std::array<BYTE, 4> b;
  for (;; pos += kMaxStuffing) {
    if (pos >= length) return length;
    Seek(pos);
    const LONGLONG n = std::min<LONGLONG>(kMaxStuffing, length - pos);
    if (n >= 4 && Read(b.data(), 4) == S_OK && SystemCode(b.data())) return pos;
    std::array<BYTE, kMaxStuffing> sector;
    Seek(pos);
    if (Read(sector.data(), n) != S_OK) return -1;
    if (std::any_of(sector.begin(), sector.begin() + n, [](BYTE x) { return x != 0; })) return -1;
  }
}

bool CMpegSplitterFile::UnitAt(LONGLONG pos) {
  BYTE b[8];
  const int n = type == ts ? 1 : type == pva ? 8 : 4;
  Seek(pos);
  if (Read(b, n) != S_OK) return false;
  if (type == ts) return TsPacketAt(pos, b[0]);
  return type == pva ? PvaCode(b) : SystemCode(b);
}

CBaseSplitterFile::Unit CMpegSplitterFile::ResyncUnit() {
  Unit unit;
  // What may stand behind a unit that ends at `end` before the file does.
  auto followed = [this](LONGLONG end, int n, bool (*code)(const BYTE*)) {
    const LONGLONG length = GetLength();
    if (end == length) return true;
    BYTE b[8];
    if (end > length - n) return false;
    Seek(end);
    return (Read(b, n) == S_OK && code(b)) || PastStuffing(end) >= 0;
  };
  if (type == ts) {
    unit.header = 1;
    unit.holds = [this](LONGLONG pos, const BYTE* b) { return TsPacketAt(pos, b[0]); };
    unit.begun = [](LONGLONG, const BYTE* b) { return b[0] == 0x47; };
  } else if (type == pva) {
    unit.header = 8;
    unit.holds = [followed](LONGLONG pos, const BYTE* b) {
      return PvaCode(b) && followed(pos + 8 + (b[6] << 8 | b[7]), 8, PvaCode);
    };
    unit.begun = [](LONGLONG, const BYTE* b) { return PvaCode(b); };
  } else {
    unit.header = 4;
    unit.holds = [this, followed](LONGLONG pos, const BYTE* b) {
      LONGLONG end = 0;
      return SystemCode(b) && SystemUnitEnd(pos, b[3], end) && end <= GetLength() && followed(end, 4, SystemCode);
    };
    unit.begun = [](LONGLONG, const BYTE* b) { return SystemCode(b); };
  }
  return unit;
}

// Stream types of the program map whose codecs no pin here reads.
struct MpegUnreadType {
  BYTE type;
  int kind;
  const char* codec;
};

namespace {

constexpr MpegUnreadType kUnreadTypes[] = {
    {0x10, CMpegSplitterFile::video, "MPEG-4 Visual"}, {0x11, CMpegSplitterFile::audio, "AAC in LATM"},
    {0x1C, CMpegSplitterFile::audio, "MPEG-4 audio"},  {0x24, CMpegSplitterFile::video, "HEVC"},
    {0x42, CMpegSplitterFile::video, "AVS"},           {0x83, CMpegSplitterFile::audio, "Dolby TrueHD"},
    {0x84, CMpegSplitterFile::audio, "E-AC-3"},        {0x87, CMpegSplitterFile::audio, "E-AC-3"},
    {0xA1, CMpegSplitterFile::audio, "E-AC-3"},        {0xD1, CMpegSplitterFile::video, "Dirac"},
    {0xEA, CMpegSplitterFile::video, "VC-1"}};

}  // namespace

// Sound DVB names by a descriptor of a private stream type.
constexpr MpegUnreadType kUnreadEac3{0x06, CMpegSplitterFile::audio, "E-AC-3"};
constexpr MpegUnreadType kUnreadAc4{0x06, CMpegSplitterFile::audio, "AC-4"};

const MpegUnreadType* CMpegSplitterFile::UnreadStreamType(WORD pid) const {
  if (auto named = m_named.find(pid); named != m_named.end()) {
    if (named->second == Named::eac3) return &kUnreadEac3;
    if (named->second == Named::ac4) return &kUnreadAc4;
  }
  auto it = m_streamTypes.find(pid);
  if (it == m_streamTypes.end()) return nullptr;
  for (const MpegUnreadType& t : kUnreadTypes)
    if (t.type == it->second) return &t;
  return nullptr;
}

std::vector<CMpegSplitterFile::Unread> CMpegSplitterFile::UnreadStreams() {
  CAutoLock lock(&m_csProps);
  std::vector<Unread> unread;
  for (const auto& [pid, streamType] : m_streamTypes)
    if (const MpegUnreadType* t = UnreadStreamType(pid))
      unread.push_back({static_cast<Kind>(t->kind), pid, t->codec, std::string()});
  for (DWORD track : m_headless)
    if (m_streams[video].empty())
      unread.push_back({video, track, "MPEG video",
                        "no sequence header comes before its pictures: the file begins part-way (as a recording "
                        "copied from its middle does), and its pictures cannot be decoded without one"});
  return unread;
}
