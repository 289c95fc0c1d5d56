// The MPEG splitter: program, transport and PVA streams and bare PES runs
// into one output per kind of stream (video, audio, subpicture), with the
// other streams of each kind reachable through IAMStreamSelect. Two forms:
// the splitter (pulls from an upstream IAsyncReader) and the file source.
#pragma once

#include <set>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/BaseSplitter.h"
#include "splitters/mpeg/MpegTimeline.h"
#include "splitters/mpeg/MpegSplitterFile.h"
#include "splitters/mpeg/MpegSplitterOutputPin.h"

PELLOMAR_DEFINE_GUID(CLSID_MpegSplitterFilter, "DC257063-045F-4BE2-BD5B-E12279C464F0");
PELLOMAR_DEFINE_GUID(CLSID_MpegSourceFilter, "1365BE7A-C86A-473C-9A41-C0A6E82C9FA3");

class CMpegSplitterFilter : public CBaseSplitterFilter, public IAMStreamSelect {
 public:
  CMpegSplitterFilter(LPUNKNOWN outer, HRESULT* phr, const CLSID& clsid = CLSID_MpegSplitterFilter);
  ~CMpegSplitterFilter() override;

  // Factories for the filter registry: the constructor form and the class
  // table's form.
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  static HRESULT CreateObject(IUnknown* outer, REFIID riid, void** ppv);

  DECLARE_IUNKNOWN;
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IAMStreamSelect: the streams of all three kinds, video first, then
  // audio, then subpicture; the group is the kind.
  STDMETHODIMP Count(DWORD* count) override;
  STDMETHODIMP Info(LONG index, AM_MEDIA_TYPE** ppmt, DWORD* flags, LCID* lcid, DWORD* group, WCHAR** name,
                    IUnknown** object, IUnknown** unk) override;
  STDMETHODIMP Enable(LONG index, DWORD flags) override;

 protected:
  HRESULT CreateOutputs(IAsyncReader* reader) override;
  bool DemuxInit() override;
  void DemuxSeek(REFERENCE_TIME rt) override;
  bool DemuxLoop() override;
  // MPEG streams' own ends: sound counted in bytes, pictures by their place.
  std::unique_ptr<CSplitterTimeline> CreateTimeline(CDamageLog* log) override;
  // The span of the file's own times, not its size over a byte rate
  // (padding, bytes past the last time).
  REFERENCE_TIME EvidencedLength() const override;
  bool EvidenceJoinsJumps() const override { return true; }

  // Reads and delivers one packet at the file's position (times through the join).
  HRESULT DemuxNextPacket();
  // One pin per kind: the first picture stream, the first sound stream of
  // its programme, the first subpicture stream; what the tables say of the
  // choice goes to the run's notes.
  void CreatePins();
  std::string GetRunNote() const override;

  std::unique_ptr<CMpegSplitterFile> m_pFile;
  // Subtracted from presentation times instead of the file's first time
  // once a seek had to estimate the position; 0 when not set.
  REFERENCE_TIME rtStartOffset = 0;

 private:
  // The last system clock of a program stream: a step back says the clock
  // was set anew (its 33 bits wrapping is none).
  REFERENCE_TIME m_lastScr = INVALID_TIME;
  // Sound sub-streams read as the one they go on, told once.
  std::set<DWORD> m_followNoted;
  CMpegSplitterFile::ClockWrap m_scrClock;
  // The presentation times read on across a wrap.
  CMpegSplitterFile::ClockWrap m_ptsClock;
  // A programme clock was read this run: a discontinuity its PID flags
  // after one sets the clock anew.
  bool m_pcrSeen = false;
  mutable std::mutex m_notesLock;
  std::string m_programNotes;
  // Where the last unit read whole ended, so that the next must begin
  // there; -1 after a seek or a unit that ends no stretch of the stream.
  LONGLONG m_unitEnd = -1;
  // Each transport-stream packet id's last continuity counter (-1: none
  // seen yet this run).
  std::array<int8_t, 8192> m_counters{};
  // A transport-stream packet's continuity counter against the one before
  // of its packet id: a skip tells the time line that packets are missing.
  void CountPacket(const CBaseSplitterFileEx::TsHeader& h);

  // The stream at a selection index: its kind and a copy of its record.
  bool StreamAt(LONG index, int& kind, CMpegSplitterFile::stream& s);
  // decodeLead: the first picture's decoding stamp before its time (INVALID_TIME: none).
  HRESULT MakePacket(DWORD track, LONGLONG bytes, bool hasPts, REFERENCE_TIME pts,
                     REFERENCE_TIME decodeLead = INVALID_TIME);
};

class CMpegSourceFilter : public CMpegSplitterFilter {
 public:
  CMpegSourceFilter(LPUNKNOWN outer, HRESULT* phr);
  ~CMpegSourceFilter() override;

  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  static HRESULT CreateObject(IUnknown* outer, REFIID riid, void** ppv);
};
