// The reader behind the MPEG splitter: decides which stream form a file
// holds (program stream, transport stream, PVA, or a bare run of PES
// packets), finds its video, audio and subpicture streams with their media
// types, measures the time range and byte rate, follows the transport
// stream's program tables and finds the next time stamp of one stream.
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/BaseSplitterFileEx.h"
#include "platform/dshow/CritSec.h"
#include "platform/dshow/MediaType.h"
#include "streams/StreamTime.h"

struct MpegUnreadType;

class CMpegSplitterFile : public CBaseSplitterFileEx {
 public:
  enum Form { unknown = 0, ps = 1, ts = 2, es = 3, pva = 4 };
  enum Kind { video = 0, audio = 1, subpic = 2, kindCount = 3 };

  struct stream {
    CMediaType mt;
    WORD pid = 0;    // transport PID, PVA stream number, PS2 word; 0 in program streams
    BYTE pesid = 0;  // PES stream id
    BYTE ps1id = 0;  // sub-stream id in private stream 1, 0 when none
    DWORD TrackNumber() const { return pid ? pid : (DWORD(pesid) << 8 | ps1id); }
  };

  // Kept in ascending track-number order.
  class CStreamList : public std::vector<stream> {
   public:
    void Insert(const stream& s);
    const stream* Find(DWORD track) const;
    static const wchar_t* ToString(int kind);
  };

  // One stream a programme map names.
  struct entry {
    WORD pid = 0;
    BYTE type = 0;  // the map's stream type
    int kind = -1;  // video, audio, or -1 for another kind
    bool operator==(const entry& o) const { return pid == o.pid && type == o.type; }
  };

  struct program {
    WORD program_number = 0;
    WORD mapPid = 0;              // the PID its map comes on (from the association table)
    std::array<WORD, 16> pids{};  // elementary PIDs of the map in force, 0 where none
    std::vector<entry> entries;   // the same with their types
    int version = -1;             // of the map in force; -1 before one was read
    WORD pcrPid = 0x1FFF;
    // Every stream any version of the map named, by the PID it is read
    // under (StreamPid), and whether a map named a stream of each kind.
    std::set<WORD> members;
    bool namesKind[kindCount] = {};
    bool Holds(WORD pid) const { return members.count(pid) != 0; }
  };

  // hr receives the outcome of the detection and stream search.
  CMpegSplitterFile(IAsyncReader* reader, HRESULT& hr);
  ~CMpegSplitterFile() override;

  HRESULT Init();
  HRESULT SearchStreams(LONGLONG start, LONGLONG stop);
  DWORD AddStream(WORD pid, BYTE pesid, DWORD len);
  REFERENCE_TIME NextPts(DWORD track);
  void ReadProgramTables(const TsHeader& h);
  // The stream id a transport stream's PES packet is read under: AC-3 that
  // the program map declares as such may come under the extended stream
  // id (0xFD, as Blu-ray files carry it) and is read as private stream 1.
  BYTE TsPesId(WORD pid, BYTE id);

  // The whole file arriving is noted here and acted on by
  // UpdateRateIfComplete at a packet boundary: the notification comes from
  // inside a read, and the tail search it starts is long; between packets
  // it costs the demux loop nothing it was in the middle of.
  void OnComplete() override { m_completeNoted = true; }
  void UpdateRateIfComplete();

  // The whole file is there (its total length is known and available).
  bool IsComplete();

  // Where one unit of the stream ended and the next must begin: whether
  // one does (a system start code, a transport packet whose sync byte
  // repeats a packet further on, a PVA packet header).
  bool UnitAt(LONGLONG pos);
  // In a program stream or PES run: where the system start code behind the
  // zero bytes that pad a pack to its sector's end begins (or the file's
  // end, when only they follow); -1 when there is none, or the run is longer
  // than a sector but for whole empty sectors from a sector's start.
  LONGLONG PastStuffing(LONGLONG pos);
  // Past whole sectors of zeros from `pos` (a sector's start) to a system
  // start code at a sector's start or the file's end; -1 when a sector
  // holds anything else.
  LONGLONG PastEmptySectors(LONGLONG pos);
  // What a resync after damage looks for in this form: a pack header,
  // system header, end code or PES packet whose end is followed by another
  // system start code or the end of the file; a transport packet whose sync
  // byte repeats a packet further on; a PVA packet followed by another or
  // the end.
  Unit ResyncUnit();

  // The first program whose map lists the PID, or the stream read under it
  // (a copy: the map may change on the demux thread).
  std::optional<program> FindProgram(WORD pid);
  // Every program of the association table, mapped or not (a copy).
  std::vector<program> Programs();
  // The PID a transport packet's stream is read under: where a new version
  // of its programme's map moved a stream to a new PID, the PID it was read
  // under before, so that it goes on as the same stream.
  WORD StreamPid(WORD pid);
  // The PID carries its programme's clock (a PCR PID of a map read).
  bool IsPcrPid(WORD pid);
  // What the programme tables showed wrong, a line each (said once).
  std::string TableNotes();

  // MPEG times count 33 bits of 90 kHz: they wrap every 26.5 hours. A
  // wrap is no jump of the clock: a time read just past it goes on from
  // the one before (and one of a stream still before it, read after, stays
  // there). A time far from the wrap is left as it is read, for the time
  // line to judge.
  struct ClockWrap {
    static constexpr REFERENCE_TIME kRange = (REFERENCE_TIME{1} << 33) * 1000 / 9;  // in 100 ns
    REFERENCE_TIME last = kUnsetTime;
    REFERENCE_TIME wrapped = 0;  // the ranges the clock has gone past
    // The last time went on from the one before it: a lone damaged stamp
    // just short of the wrap makes none.
    bool settled = true;
    REFERENCE_TIME Unwrapped(REFERENCE_TIME t);
  };

  // Guards the program map and the growth of the stream lists against
  // readers on other threads.
  CCritSec m_csProps;

  int type = unknown;
  CStreamList m_streams[kindCount];
  // A program stream's sound sub-stream whose packets all lie after those
  // of another of the same format (a sub-stream id changed on the way, as
  // a bad edit leaves it): the track it goes on, by its own track.
  std::map<DWORD, DWORD> m_follows;
  // The track a packet of `track` is read as: the one it goes on, or itself.
  DWORD Followed(DWORD track) const {
    auto it = m_follows.find(track);
    return it == m_follows.end() ? track : it->second;
  }
  REFERENCE_TIME rtMin = 0x7FFFFFFFFFFFFFFFLL;
  REFERENCE_TIME rtMax = 0;
  LONGLONG posMin = 0x7FFFFFFFFFFFFFFFLL;
  LONGLONG posMax = 0;
  int rate = 0;  // bytes per second
  // Where the streams begin: past a capture header or leading garbage in
  // front of a transport stream, else 0.
  LONGLONG dataStart = 0;

  static constexpr REFERENCE_TIME kUnsetTime = 0x7FFFFFFFFFFFFFFFLL;
  // The time the content lasts from its first time to its last, joined
  // over the jumps of the clock the search met: each run of one clock by
  // its own times, the bytes between two runs (where the clock was set
  // anew) at the rate the runs were read at. 0 before any run. Safe from
  // any thread.
  REFERENCE_TIME ContentSpan() const;
  // How far into the file transport packets are looked for.
  static constexpr LONGLONG kTsSyncSearch = 65536;

 private:
  // Takes a PES time into the range the file's rate is measured over. A
  // time further than kFarFromOthers from the one before it in the file
  // (the streams are interleaved far closer) counts once the next time
  // bears it out: a lone damaged stamp would make the file seem to last
  // days.
  void UpdateTimeRange(REFERENCE_TIME t, LONGLONG pos, DWORD stream);
  void TakeIntoTimeRange(REFERENCE_TIME t, LONGLONG pos, DWORD stream);
  // The file's first time is held with those after it until they show
  // whether it is a damaged stamp (StreamTime::JudgeFirstTime); `settle`:
  // no more are coming, so an undecided one stands.
  void TakeFirstTimes(bool settle);
  void UpdateRate();
  // Where the times met in the search run on together (one clock, no
  // jump), the bytes they cover and their span: the byte rate is measured
  // over these, so that a clock jump, a wrap or files joined do not count
  // as time the content lasts.
  struct Run {
    LONGLONG posMin = 0, posMax = 0;
    REFERENCE_TIME tMin = 0, tMax = 0;
    LONGLONG lastPos = 0;
    int place = 0;
    std::map<DWORD, REFERENCE_TIME> latest;  // each stream's latest time in it
  };
  void TakeIntoRuns(REFERENCE_TIME t, LONGLONG pos, DWORD stream);
  // Across bytes not searched, the clock of one run goes on at most this
  // many times more or less than the bytes take at the run's rate so far
  // (a variable bit rate, a still passage), beside a step ahead's slack.
  static constexpr int kRunRateOff = 4;
  // The bytes per second over the runs (0: none measured), with the last
  // run as far as it has come.
  double RunRate() const;
  std::vector<Run> m_runs;
  // Guards the runs against readers on other threads (the demux thread
  // alone adds to them).
  mutable std::mutex m_runsLock;
  int m_place = 0;  // the search's stretch of the file
  ClockWrap m_searchClock;  // the search's times read on across a wrap
  bool IsInAnyList(DWORD track) const;
  // The first position within `budget` bytes from `from` where transport
  // packets of 188 or 192 bytes follow each other, or -1.
  LONGLONG FindTsSync(LONGLONG from, LONGLONG budget);
  // The time before in the stretch being searched, and a far one waiting
  // for the next to bear it out (kUnsetTime: none).
  REFERENCE_TIME m_lastStamp = kUnsetTime, m_heldStamp = kUnsetTime;
  LONGLONG m_heldPos = 0;
  DWORD m_heldStream = 0;
  std::vector<StreamTime::TimeSeen> m_firstTimes;
  std::vector<LONGLONG> m_firstPositions;
  // An MPEG audio frame header within `budget` bytes whose next frame's
  // header follows where it says (or lies past the bytes at hand).
  bool ReadCheckedMpegAudioHeader(MpegAudioHeader& h, LONGLONG budget, CMediaType* pmt);
  // The system unit (pack, system header, end code, PES packet) at `pos`
  // reads, and where it ends; false for anything else.
  bool SystemUnitEnd(LONGLONG pos, BYTE id, LONGLONG& end);
  // A transport packet at `pos` (whose first byte is `sync`): its sync byte
  // repeats a packet further on, or it ends a finished file.
  bool TsPacketAt(LONGLONG pos, BYTE sync);

  // An H.264 stream of a transport stream whose parameter sets the
  // packet in hand does not hold whole (behind a long SEI unit, or across a
  // packet's end): its payload from the unit's start, packet by packet, is
  // read as one. False until both sets have come whole.
  bool GatherAvcHeader(WORD pid, bool unitStart, DWORD len, CMediaType* pmt);
  // What GatherAvcHeader holds of a PID: the payload so far and the
  // position of the last packet taken (later packets only join it).
  struct AvcCarry {
    std::vector<BYTE> bytes;
    LONGLONG lastPos = -1;
  };
  // The parameter sets come with the first picture; further than this
  // into a unit they are not looked for.
  static constexpr size_t kAvcCarryLimit = 64 * 1024;

  std::map<WORD, AvcCarry> m_avcCarry;
  // Where each program stream track's packets were first and last seen.
  std::map<DWORD, std::pair<LONGLONG, LONGLONG>> m_spans;
  // Sound sub-streams that go on one another (m_follows), from m_spans.
  void FindFollows();
  std::map<WORD, BYTE> m_pid2pes;
  std::map<WORD, program> m_programs;  // keyed by the programme number
  std::map<WORD, BYTE> m_streamTypes;  // elementary PID to its stream type in the program map
  // Elementary PID to a codec the map's descriptors name where its stream
  // type alone does not (DVB's E-AC-3 and AC-4, Blu-ray's LPCM).
  enum class Named : BYTE { none, hdmvLpcm, eac3, ac4 };
  std::map<WORD, Named> m_named;
  // A PID a new map version moved a stream to, to the PID it was read under.
  std::map<WORD, WORD> m_sameAs;
  WORD RootPid(WORD pid) const;
  // The section's bytes (from the pointer field on) within the packet, and
  // whether its CRC holds (a section running on into the next packet is
  // taken as far as it goes, unchecked).
  bool ReadSection(const TsHeader& h, std::vector<BYTE>& section, bool& whole);
  void ReadAssociation(const std::vector<BYTE>& section);
  void ReadMap(WORD mapPid, const std::vector<BYTE>& section, bool whole);
  // A new version of a map names the streams again: those it moved to new
  // PIDs go on as before, matched kind by kind in the map's order.
  void FollowMoves(const program& before, const std::vector<entry>& now);
  std::vector<std::string> m_tableNotes;
  void TableNote(const std::string& line);
  // A Blu-ray LPCM stream at the start of its PES payload.
  bool ReadHdmvLpcmHeader(LONGLONG budget, CMediaType* pmt);
  bool m_completeNoted = false;
  // Picture streams whose packets hold MPEG pictures but no sequence header
  // came before them (a file that begins part-way).
  std::set<DWORD> m_headless;
  // The program map's entry of a PID when it names a codec not read here
  // (under the properties lock).
  const MpegUnreadType* UnreadStreamType(WORD pid) const;

 public:
  // A picture or sound stream the file holds and no pin can read: the
  // program map names its codec (HEVC, E-AC-3 ...; every such stream of
  // every programme), or, with `why`, MPEG pictures come without any
  // sequence header (when no other picture stream reads).
  struct Unread {
    Kind kind;
    DWORD track;
    std::string codec;
    std::string why;
  };
  std::vector<Unread> UnreadStreams();
};
