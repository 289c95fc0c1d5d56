// The splitter framework end to end: a splitter over a small container
// made here, in a filter graph, feeding sinks that record what arrives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/BaseSplitter.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/BaseClasses.h"
#include "platform/dshow/DShowRegister.h"
#include "tests/foundation/MemAsyncReader.h"

namespace {

// Identifiers used only here. SUBTYPE_Second is the type a type-change record switches a pin to,
// and SUBTYPE_Refused is the one subtype the sink's pin rejects.
PELLOMAR_DEFINE_GUID(CLSID_TestSplitter, "5A1E0001-0000-4000-8000-00000000B001");
PELLOMAR_DEFINE_GUID(CLSID_TestPull, "5A1E0002-0000-4000-8000-00000000B002");
PELLOMAR_DEFINE_GUID(CLSID_TestSink, "5A1E0003-0000-4000-8000-00000000B003");
PELLOMAR_DEFINE_GUID(SUBTYPE_First, "5A1E0010-0000-4000-8000-00000000B010");
PELLOMAR_DEFINE_GUID(SUBTYPE_Second, "5A1E0011-0000-4000-8000-00000000B011");
PELLOMAR_DEFINE_GUID(SUBTYPE_Refused, "5A1E0012-0000-4000-8000-00000000B012");

// ---------------------------------------------------------------------------
// The container: "TOYC", track count, flags (1: the stream cannot be
// demuxed), one kind byte per track (0 video, 1 audio, 2 text), then
// records: track, flags (1 sync point, 2 type change, 4 untimed), start
// time (8 bytes), payload length (4 bytes), payload.

enum : BYTE { kSync = 1, kTypeChange = 2, kUntimed = 4 };
// Each timed packet stops kDur after its start, 40 ms in 100-ns units, and the splitter's duration
// is the last record's start plus kDur.
constexpr REFERENCE_TIME kDur = 400000;

// The track count is stored in one byte, so kinds.size() is truncated to 0 to 255.
struct Writer {
  std::vector<BYTE> bytes;
  Writer(std::vector<BYTE> kinds, BYTE flags = 0) {
    bytes = {'T', 'O', 'Y', 'C', static_cast<BYTE>(kinds.size()), flags};
    bytes.insert(bytes.end(), kinds.begin(), kinds.end());
  }
  // Start and length are written little-endian. Payload byte i is (fill + i) & 0xFF, so a test can
  // check a payload at both ends: fill 7 with 300000 bytes ends in (7 + 299999) & 0xFF.
  void Record(BYTE track, BYTE flags, REFERENCE_TIME start, DWORD len, BYTE fill) {
    bytes.push_back(track);
    bytes.push_back(flags);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<BYTE>(static_cast<uint64_t>(start) >> (8 * i)));
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(len >> (8 * i)));
    for (DWORD i = 0; i < len; ++i) bytes.push_back(static_cast<BYTE>(fill + i));
  }
};

// Any kind other than 0 or 1 becomes text. Video gets a sample size of 100000 and the other kinds
// 4096.
CMediaType TrackType(BYTE kind, const GUID& subtype = SUBTYPE_First) {
  CMediaType mt;
  mt.majortype = kind == 0 ? MEDIATYPE_Video : kind == 1 ? MEDIATYPE_Audio : MEDIATYPE_Text;
  mt.subtype = subtype;
  mt.formattype = FORMAT_None;
  mt.SetSampleSize(kind == 0 ? 100000 : 4096);
  return mt;
}

// pos is the file offset of the payload, just past the record's 14-byte header.
struct Record {
  BYTE track, flags;
  REFERENCE_TIME start;
  LONGLONG pos;
  DWORD len;
};

// Fills in the framework's hooks. CreateOutputs parses the whole file once, at connection time,
// and makes one output pin per track. DemuxInit, DemuxSeek and DemuxLoop then walk the parsed
// record list, reading payloads through the same reader.
class TestSplitter : public CBaseSplitterFilter {
 public:
  explicit TestSplitter(HRESULT* phr) : CBaseSplitterFilter(NAME("test splitter"), nullptr, phr, CLSID_TestSplitter) {}
  ~TestSplitter() override = default;

  // Records are indexed, not copied, and only up to the available length. Parsing stops at the
  // first header that cannot be read or whose payload runs past that length, so a cut-off tail is
  // dropped without error.
  HRESULT CreateOutputs(IAsyncReader* reader) override {
    LONGLONG total = 0, available = 0;
    BYTE head[6];
    if (FAILED(reader->Length(&total, &available)) || available < 6 || reader->SyncRead(0, 6, head) != S_OK ||
        memcmp(head, "TOYC", 4) != 0)
      return E_FAIL;
    std::vector<BYTE> kinds(head[4]);
    // A track count of 0 fails the connection.
    if (kinds.empty() || reader->SyncRead(6, head[4], kinds.data()) != S_OK) return E_FAIL;
    // Header flag bit 1 is kept so that DemuxInit fails once streaming starts.
    m_initFails = head[5] & 1;
    m_records.clear();
    LONGLONG pos = 6 + head[4];
    // 14 bytes is one track byte, one flags byte, 8 bytes of start time and 4 of length.
    while (pos + 14 <= available) {
      BYTE r[14];
      if (reader->SyncRead(pos, 14, r) != S_OK) break;
      Record rec{r[0], r[1], 0, pos + 14, 0};
      for (int i = 0; i < 8; ++i) rec.start |= static_cast<REFERENCE_TIME>(r[2 + i]) << (8 * i);
      for (int i = 0; i < 4; ++i) rec.len |= static_cast<DWORD>(r[10 + i]) << (8 * i);
      if (rec.pos + rec.len > available) break;
      m_records.push_back(rec);
      pos = rec.pos + rec.len;
    }
    // Kept so that DemuxLoop can read payloads later.
    m_reader = reader;
    for (size_t t = 0; t < kinds.size(); ++t) {
      HRESULT hr = S_OK;
      std::wstring name = L"Track" + std::to_wstring(t);
      auto pin = std::make_unique<CBaseSplitterOutputPin>(std::vector<CMediaType>{TrackType(kinds[t])},
                                                          name.c_str(), this, this, &hr, 2);
      // The pin id is the track index, so a record's track byte picks its pin.
      AddOutputPin(static_cast<DWORD>(t), std::move(pin));
    }
    // With records up to a start of 30000000 the duration is 30400000, and both stop positions
    // start there. An empty file gives a duration of 0.
    m_rtDuration = m_records.empty() ? 0 : m_records.back().start + kDur;
    m_rtNewStop = m_rtStop = m_rtDuration;
    // The title is read back through IAMMediaContent in SeekingAndInformationInterfaces.
    SetPropertyText(L"TITL", L"Toy title");
    return m_pOutputs.empty() ? E_FAIL : S_OK;
  }

  bool DemuxInit() override { return !m_initFails; }

  // The target is recorded under m_seekLock because the test thread reads Seeks() while this runs.
  // The scan then skips untimed records and any whose start is earlier: with one record per second
  // on each of two tracks, a target of 50000000 lands on index 100, track 0 at 50 s.
  void DemuxSeek(REFERENCE_TIME start) override {
    {
      std::lock_guard<std::mutex> g(m_seekLock);
      m_seeks.push_back(start);
    }
    m_next = 0;
    while (m_next < m_records.size() &&
           ((m_records[m_next].flags & kUntimed) || m_records[m_next].start < start))
      ++m_next;
  }

  // Delivers records until the list runs out or CheckRequest reports a pending command. Both of
  // its returns give true. A failed payload read returns at once, and a failed delivery leaves the
  // loop.
  bool DemuxLoop() override {
    while (m_next < m_records.size() && !CheckRequest(nullptr)) {
      const Record& rec = m_records[m_next++];
      // A type-change record renames the pin to its own id with the new video type; the test
      // expects that type on this packet's sample.
      if (rec.flags & kTypeChange) {
        CMediaType mt = TrackType(0, SUBTYPE_Second);
        RenameOutputPin(rec.track, rec.track, &mt);
      }
      auto p = std::make_unique<Packet>();
      p->TrackNumber = rec.track;
      p->bSyncPoint = (rec.flags & kSync) != 0;
      // Untimed packets are marked appendable and left without times; the rate test accepts them
      // either joined to the packet before or delivered alone.
      p->bAppendable = (rec.flags & kUntimed) != 0;
      if (!(rec.flags & kUntimed)) {
        p->rtStart = rec.start;
        p->rtStop = rec.start + kDur;
      }
      p->resize(rec.len);
      // An empty payload skips the read but still reaches DeliverPacket; the delivery test expects
      // no sample from it.
      if (rec.len && m_reader->SyncRead(rec.pos, static_cast<LONG>(rec.len), p->data()) != S_OK) return true;
      if (FAILED(DeliverPacket(std::move(p)))) break;
    }
    return true;
  }

  // Returns a copy under the lock, so the caller never shares the vector with the demux thread.
  std::vector<REFERENCE_TIME> Seeks() {
    std::lock_guard<std::mutex> g(m_seekLock);
    return m_seeks;
  }
  // Indexes by creation order, not by pin id, so after a rename the same index still names the
  // same pin.
  CBaseSplitterOutputPin* Out(int n) { return m_pOutputs[static_cast<size_t>(n)].get(); }
  HRESULT Rename(DWORD from, DWORD to, const AM_MEDIA_TYPE* pmt) { return RenameOutputPin(from, to, pmt); }
  using CBaseSplitterFilter::AppendChapter;

 private:
  std::vector<Record> m_records;
  CComPtr<IAsyncReader> m_reader;
  bool m_initFails = false;
  // Index of the next record to deliver: DemuxSeek sets it, DemuxLoop advances it.
  size_t m_next = 0;
  std::mutex m_seekLock;
  std::vector<REFERENCE_TIME> m_seeks;
};

// A pull source: one output pin whose IAsyncReader is the in-memory reader.
class PullSource;
// Hands out the in-memory reader as IAsyncReader from QueryInterface, which is how the splitter's
// input pin reaches the data. It holds the reader's reference taken at creation and releases it on
// destruction.
class PullPin : public CBasePin {
 public:
  PullPin(CBaseFilter* f, CCritSec* lock, MemAsyncReader* reader)
      : CBasePin(NAME("pull"), f, lock, nullptr, L"Output", PINDIR_OUTPUT), m_reader(reader) {}
  ~PullPin() override { m_reader->Release(); }
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IAsyncReader) return m_reader->QueryInterface(riid, ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
  }
  // Only the stream major type is accepted, and GetMediaType offers only that one type.
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return pmt->majortype == MEDIATYPE_Stream ? S_OK : E_FAIL;
  }
  HRESULT GetMediaType(int position, CMediaType* pmt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    pmt->InitMediaType();
    pmt->majortype = MEDIATYPE_Stream;
    return S_OK;
  }
  // Flush calls on the source pin are refused.
  STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

 private:
  MemAsyncReader* m_reader;
};

class PullSource : public CBaseFilter {
 public:
  explicit PullSource(std::vector<BYTE> bytes) : CBaseFilter(NAME("pull source"), nullptr, &m_lock, CLSID_TestPull) {
    m_pin = std::make_unique<PullPin>(this, &m_lock, new MemAsyncReader(std::move(bytes)));
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin.get() : nullptr; }

 private:
  CCritSec m_lock;
  std::unique_ptr<PullPin> m_pin;
};

// ---------------------------------------------------------------------------
// A sink that records samples; its gate, when closed, holds Receive until
// it opens or a flush begins.

struct Got {
  // newSubtype stays GUID_NULL unless the sample carried a media type.
  REFERENCE_TIME start = 0, stop = 0;
  bool timed = false, sync = false, discontinuity = false, preroll = false;
  GUID newSubtype = GUID_NULL;
  std::vector<BYTE> data;
};

class Sink;
class SinkPin : public CBaseInputPin {
 public:
  SinkPin(Sink* sink, CCritSec* lock);
  HRESULT CheckMediaType(const CMediaType* pmt) override { return pmt->subtype == SUBTYPE_Refused ? E_FAIL : S_OK; }
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  Sink* m_sink;
};

// Fields shared between Receive on the streaming thread and the test thread are guarded by mutex,
// and changed is notified after each change so that WaitUntil checks its predicate again.
class Sink : public CBaseFilter {
 public:
  Sink() : CBaseFilter(NAME("sink"), nullptr, &m_lock, CLSID_TestSink) { m_in = std::make_unique<SinkPin>(this, &m_lock); }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_in.get() : nullptr; }
  SinkPin* In() { return m_in.get(); }

  // The predicate runs with mutex held, so it may read the sink's fields directly. The result is
  // false only when 60 seconds pass first.
  template <class Pred>
  bool WaitUntil(Pred pred) {
    std::unique_lock<std::mutex> g(mutex);
    // A safety net against a hang, not a timing check.
    return changed.wait_for(g, std::chrono::seconds(60), [&] { return pred(); });
  }
  void SetGate(bool open) {
    std::lock_guard<std::mutex> g(mutex);
    gateOpen = open;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Got> samples;
  // waiting counts Receive calls held at the closed gate, letting a test know the streaming thread
  // is blocked there.
  int ends = 0, flushes = 0, waiting = 0;
  bool flushing = false, gateOpen = true;
  // The gate closes by itself once this many samples have passed.
  size_t closeAfter = SIZE_MAX;
  // Receive fails with failWith once this many samples have passed.
  size_t failAfter = SIZE_MAX;
  HRESULT failWith = E_FAIL;
  std::vector<REFERENCE_TIME> segments;
  double lastRate = 0;

 private:
  CCritSec m_lock;
  std::unique_ptr<SinkPin> m_in;
};

SinkPin::SinkPin(Sink* sink, CCritSec* lock) : CBaseInputPin(NAME("sink in"), sink, lock, nullptr, L"In"), m_sink(sink) {}

STDMETHODIMP SinkPin::Receive(IMediaSample* sample) {
  // A sample still on its way when a flush begins belongs to the old
  // segment, whenever it gets here.
  int generation;
  {
    std::lock_guard<std::mutex> g(m_sink->mutex);
    // Records the flush count at entry so that a flush starting and ending while this sample waits
    // can still be detected.
    generation = m_sink->flushes;
  }
  // Any result other than S_OK from the base check is passed back and nothing is recorded.
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  Got r;
  r.timed = sample->GetTime(&r.start, &r.stop) == S_OK;
  r.sync = sample->IsSyncPoint() == S_OK;
  r.discontinuity = sample->IsDiscontinuity() == S_OK;
  r.preroll = sample->IsPreroll() == S_OK;
  AM_MEDIA_TYPE* pmt = nullptr;
  // A media type is present only on a sample that carries a type change; the copy returned is
  // freed here.
  if (sample->GetMediaType(&pmt) == S_OK && pmt) {
    r.newSubtype = pmt->subtype;
    DeleteMediaType(pmt);
  }
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  // The payload is copied before the gate, without the sink's mutex held.
  r.data.assign(data, data + sample->GetActualDataLength());
  std::unique_lock<std::mutex> g(m_sink->mutex);
  ++m_sink->waiting;
  m_sink->changed.notify_all();
  // Blocks the streaming thread until the gate opens or a flush begins, so a flush never waits on
  // a closed gate.
  m_sink->changed.wait(g, [&] { return m_sink->gateOpen || m_sink->flushing; });
  --m_sink->waiting;
  // A flush seen now, or one that came and went since entry, makes this an old-segment sample:
  // with flushes 1 at entry and 2 here, S_FALSE is returned and nothing is kept.
  if (m_sink->flushing || m_sink->flushes != generation) return S_FALSE;
  // With failAfter 2, the first two samples are kept and the third returns failWith without being
  // recorded.
  if (m_sink->samples.size() >= m_sink->failAfter) return m_sink->failWith;
  m_sink->samples.push_back(std::move(r));
  // With closeAfter 2 the gate shuts after the second sample, so the third waits in Receive.
  if (m_sink->samples.size() >= m_sink->closeAfter) m_sink->gateOpen = false;
  m_sink->changed.notify_all();
  return S_OK;
}

STDMETHODIMP SinkPin::EndOfStream() {
  std::lock_guard<std::mutex> g(m_sink->mutex);
  ++m_sink->ends;
  m_sink->changed.notify_all();
  return S_OK;
}

// Clears the samples and end count so that after a seek the sink holds only the new segment. The
// waiters on the gate are woken before the base class starts flushing.
STDMETHODIMP SinkPin::BeginFlush() {
  {
    std::lock_guard<std::mutex> g(m_sink->mutex);
    ++m_sink->flushes;
    m_sink->flushing = true;
    m_sink->samples.clear();
    m_sink->ends = 0;
    m_sink->changed.notify_all();
  }
  return CBaseInputPin::BeginFlush();
}

STDMETHODIMP SinkPin::EndFlush() {
  {
    std::lock_guard<std::mutex> g(m_sink->mutex);
    m_sink->flushing = false;
  }
  return CBaseInputPin::EndFlush();
}

// Segment starts pile up across flushes, so a seek test reads the last one.
STDMETHODIMP SinkPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  {
    std::lock_guard<std::mutex> g(m_sink->mutex);
    m_sink->segments.push_back(start);
    m_sink->lastRate = rate;
  }
  return CBaseInputPin::NewSegment(start, stop, rate);
}

// ---------------------------------------------------------------------------

class BaseSplitterTest : public ::testing::Test {
 protected:
  // Platform registration comes first; the graph is then created through COM, and the control and
  // event interfaces are queried from it.
  void SetUp() override {
    ASSERT_EQ(DShowRegisterPlatform(), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    control = CComQIPtr<IMediaControl>(graph);
    events = CComQIPtr<IMediaEventEx>(graph);
  }
  // Gates are opened after Stop so that no Receive call is left waiting on a closed gate while the
  // graph is released.
  void TearDown() override {
    if (control) control->Stop();
    for (auto& s : sinks) s->SetGate(true);
    control.Release();
    events.Release();
    graph.Release();
  }

  // Source -> splitter -> one sink per track.
  void Build(std::vector<BYTE> bytes, size_t tracks) {
    HRESULT hr = S_OK;
    splitter = new TestSplitter(&hr);
    // splitterRef holds the COM reference and keeps the raw splitter pointer valid for the
    // test-only calls.
    splitterRef = static_cast<IBaseFilter*>(splitter);
    ASSERT_EQ(hr, S_OK);
    auto* source = new PullSource(std::move(bytes));
    CComPtr<IBaseFilter> sourceRef(static_cast<IBaseFilter*>(source));
    ASSERT_EQ(graph->AddFilter(sourceRef, L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(splitterRef, L"Splitter"), S_OK);
    // Connecting the input pin is what parses the file and adds the output pins; the pin-count
    // check counts those plus the input pin.
    ASSERT_EQ(graph->ConnectDirect(source->GetPin(0), splitter->GetPin(0), nullptr), S_OK);
    ASSERT_EQ(splitter->GetPinCount(), static_cast<int>(tracks) + 1);
    for (size_t t = 0; t < tracks; ++t) {
      // The raw pointers are kept for access to the sink's fields, while sinkRefs holds their
      // references.
      auto* sink = new Sink;
      sinks.push_back(sink);
      sinkRefs.emplace_back(static_cast<IBaseFilter*>(sink));
      std::wstring name = L"Sink" + std::to_wstring(t);
      ASSERT_EQ(graph->AddFilter(sinkRefs.back(), name.c_str()), S_OK);
      ASSERT_EQ(graph->ConnectDirect(splitter->Out(static_cast<int>(t)), sink->In(), nullptr), S_OK);
    }
  }

  CComPtr<IGraphBuilder> graph;
  CComQIPtr<IMediaControl> control;
  CComQIPtr<IMediaEventEx> events;
  TestSplitter* splitter = nullptr;
  CComPtr<IBaseFilter> splitterRef;
  std::vector<Sink*> sinks;
  std::vector<CComPtr<IBaseFilter>> sinkRefs;
};

TEST_F(BaseSplitterTest, DeliversEveryTrackWithSegmentTimesAndEndsEveryPin) {
  Writer w({0, 1, 2});
  for (int i = 0; i < 8; ++i) {
    w.Record(0, i % 4 == 0 ? kSync : 0, i * kDur, 500, static_cast<BYTE>(i));
    w.Record(1, kSync, i * 5000000LL, 1000, static_cast<BYTE>(0x40 + i));
  }
  w.Record(2, kSync, 123, 3, 'a');
  w.Record(0, 0, 0, 0, 0);  // empty: never delivered
  ASSERT_NO_FATAL_FAILURE(Build(w.bytes, 3));
  ASSERT_EQ(control->Run(), S_OK);
  // Every sink must see end of stream, and each track ends on its own.
  for (Sink* s : sinks) ASSERT_TRUE(s->WaitUntil([&] { return s->ends > 0; }));

  auto video = sinks[0]->samples;
  ASSERT_EQ(video.size(), 8u);
  for (size_t i = 0; i < video.size(); ++i) {
    EXPECT_TRUE(video[i].timed);
    EXPECT_EQ(video[i].start, static_cast<REFERENCE_TIME>(i) * kDur);
    EXPECT_EQ(video[i].stop, static_cast<REFERENCE_TIME>(i + 1) * kDur);
    EXPECT_EQ(video[i].sync, i % 4 == 0);
    // Only the first sample of the run is marked as a discontinuity.
    EXPECT_EQ(video[i].discontinuity, i == 0);
    ASSERT_EQ(video[i].data.size(), 500u);
    EXPECT_EQ(video[i].data[0], static_cast<BYTE>(i));
    EXPECT_EQ(video[i].data[499], static_cast<BYTE>(i + 499));
  }
  ASSERT_EQ(sinks[1]->samples.size(), 8u);
  ASSERT_EQ(sinks[2]->samples.size(), 1u);
  EXPECT_EQ(sinks[2]->samples[0].data, (std::vector<BYTE>{'a', 'b', 'c'}));
  // One segment, starting at 0, for a run that starts from the beginning.
  EXPECT_EQ(sinks[0]->segments, std::vector<REFERENCE_TIME>{0});
  // Audio: the window opens at 0 s, closes at 1.5 s over the 3000 bytes
  // that came after its first packet.
  EXPECT_EQ(splitter->Out(1)->GetCurrentBitRate(), 16000u);
  // 3000 bytes over 1.5 s is 2000 bytes per second, 16000 bits per second; the average matches the
  // current rate.
  EXPECT_EQ(splitter->Out(1)->GetAverageBitRate(), 16000u);
}

TEST_F(BaseSplitterTest, RateDividesTimesAndUntimedPacketsStayUntimed) {
  Writer w({0});
  w.Record(0, kSync, 10000000, 100, 1);
  w.Record(0, kUntimed, 0, 100, 2);
  ASSERT_NO_FATAL_FAILURE(Build(w.bytes, 1));
  CComQIPtr<IMediaSeeking> seeking(splitterRef);
  // Zero and negative rates are refused.
  EXPECT_EQ(seeking->SetRate(0), E_INVALIDARG);
  EXPECT_EQ(seeking->SetRate(-1), E_INVALIDARG);
  ASSERT_EQ(seeking->SetRate(2.0), S_OK);
  sinks[0]->SetGate(false);  // keeps the two packets apart in the queue
  ASSERT_EQ(control->Run(), S_OK);
  // The first packet is now held in Receive while the untimed one waits behind it.
  ASSERT_TRUE(sinks[0]->WaitUntil([&] { return sinks[0]->waiting == 1; }));
  sinks[0]->SetGate(true);
  ASSERT_TRUE(sinks[0]->WaitUntil([&] { return sinks[0]->ends > 0; }));
  auto got = sinks[0]->samples;
  // The untimed piece was either joined to the first packet in the queue or
  // came on its own without a time.
  ASSERT_GE(got.size(), 1u);
  // At rate 2.0 the start of 10000000 becomes 5000000 and the stop (10000000 + 400000) / 2 =
  // 5200000.
  EXPECT_EQ(got[0].start, 5000000);
  EXPECT_EQ(got[0].stop, (10000000 + kDur) / 2);
  EXPECT_DOUBLE_EQ(sinks[0]->lastRate, 2.0);
  size_t bytes = 0;
  for (auto& g : got) bytes += g.data.size();
  // 200 bytes in total whether the untimed piece was joined or not.
  EXPECT_EQ(bytes, 200u);
  if (got.size() == 2) {
    EXPECT_FALSE(got[1].timed);
    EXPECT_FALSE(got[1].preroll);
  }
}

TEST_F(BaseSplitterTest, MediaTypeChangeTravelsWithTheNextPacketOnce) {
  Writer w({0});
  w.Record(0, kSync, 0, 10, 1);
  w.Record(0, kSync | kTypeChange, kDur, 10, 2);
  w.Record(0, kSync, 2 * kDur, 10, 3);
  ASSERT_NO_FATAL_FAILURE(Build(w.bytes, 1));
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(sinks[0]->WaitUntil([&] { return sinks[0]->ends > 0; }));
  auto got = sinks[0]->samples;
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].newSubtype, GUID_NULL);
  // The changed type travels with the type-change packet, which is also marked as a discontinuity.
  EXPECT_EQ(got[1].newSubtype, SUBTYPE_Second);
  EXPECT_TRUE(got[1].discontinuity);
  EXPECT_EQ(got[2].newSubtype, GUID_NULL);
  CMediaType mt;
  // The pin now offers only the new type, at index 0.
  EXPECT_EQ(splitter->Out(0)->GetMediaType(0, &mt), S_OK);
  EXPECT_EQ(mt.subtype, SUBTYPE_Second);
  EXPECT_EQ(splitter->Out(0)->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
}

TEST_F(BaseSplitterTest, RenameRefusedByDownstreamOrUnknownTrackChangesNothing) {
  Writer w({0, 1});
  w.Record(0, kSync, 0, 10, 1);
  ASSERT_NO_FATAL_FAILURE(Build(w.bytes, 2));
  CMediaType refused = TrackType(0, SUBTYPE_Refused);
  // Downstream refuses the type, so track 0 keeps its id and no pin answers to 5.
  EXPECT_EQ(splitter->Rename(0, 5, &refused), VFW_E_TYPE_NOT_ACCEPTED);
  // An unknown source id fails.
  EXPECT_EQ(splitter->Rename(7, 8, nullptr), E_FAIL);
  EXPECT_EQ(splitter->GetOutputPin(0), splitter->Out(0));
  EXPECT_EQ(splitter->GetOutputPin(5), nullptr);
  // A null type changes only the id; the old id then finds no pin.
  EXPECT_EQ(splitter->Rename(1, 9, nullptr), S_OK);
  EXPECT_EQ(splitter->GetOutputPin(9), splitter->Out(1));
  EXPECT_EQ(splitter->GetOutputPin(1), nullptr);
}

TEST_F(BaseSplitterTest, LargePacketRegrowsDownstreamBuffers) {
  Writer w({0});
  w.Record(0, kSync, 0, 300000, 7);
  ASSERT_NO_FATAL_FAILURE(Build(w.bytes, 1));
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(sinks[0]->WaitUntil([&] { return sinks[0]->ends > 0; }));
  ASSERT_EQ(sinks[0]->samples.size(), 1u);
  EXPECT_EQ(sinks[0]->samples[0].data.size(), 300000u);
  EXPECT_EQ(sinks[0]->samples[0].data[299999], static_cast<BYTE>(7 + 299999));
  ALLOCATOR_PROPERTIES props{};
  ASSERT_NE(sinks[0]->In()->m_pAllocator, nullptr);
  ASSERT_EQ(sinks[0]->In()->m_pAllocator->GetProperties(&props), S_OK);
  // The checks hold cbBuffer between 450000, one and a half times the 300000-byte packet, and
  // 450000 + 4096.
  EXPECT_GE(props.cbBuffer, 450000);
  EXPECT_LT(props.cbBuffer, 450000 + 4096);
}

TEST_F(BaseSplitterTest, FlowControlHoldsTheDemuxerAtTheByteLimit) {
  Writer w({0});
  const int n = 6000;
  // 6000 records of 1000 bytes is 6000000 bytes, more than the 5242880-byte limit tested below, so
  // with the gate shut the queue must stop filling.
  for (int i = 0; i < n; ++i) w.Record(0, kSync, i * 10000LL, 1000, static_cast<BYTE>(i));
  ASSERT_NO_FATAL_FAILURE(Build(w.bytes, 1));
  sinks[0]->SetGate(false);
  ASSERT_EQ(control->Run(), S_OK);
  CComQIPtr<IBufferInfo> info(splitterRef);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetCount(), 1);
  int samples = 0, size = 0;
  // Polls the queued byte count for up to about 60 s, 1 ms apart.
  for (int i = 0; i < 60000 && size < 5242880; ++i) {
    ASSERT_EQ(info->GetStatus(0, samples, size), S_OK);
    if (size < 5242880) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(size, 5242880);
  // The demuxer stops before the packet that would pass the limit twice.
  ASSERT_EQ(info->GetStatus(0, samples, size), S_OK);
  EXPECT_LT(size, 5242880 + 1000);
  // Each packet is 1000 bytes, so the sample count times 1000 must equal the queued size.
  EXPECT_EQ(samples * 1000, size);
  // Well past the level at which delivery gets its priority back.
  EXPECT_EQ(info->GetPriority(), 0u);
  // Index 1 is out of range with one output pin.
  EXPECT_EQ(info->GetStatus(1, samples, size), E_INVALIDARG);

  sinks[0]->SetGate(true);
  ASSERT_TRUE(sinks[0]->WaitUntil([&] { return sinks[0]->ends > 0; }));
  auto got = sinks[0]->samples;
  // Once the gate opens, all 6000 packets arrive in order.
  ASSERT_EQ(got.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) ASSERT_EQ(got[static_cast<size_t>(i)].start, i * 10000LL);
}

TEST_F(BaseSplitterTest, SeekWhileRunningRestartsEveryPinFromTheTarget) {
  Writer w({0, 1});
  for (int i = 0; i < 100; ++i) {
    w.Record(0, kSync, i * 1000000LL, 100, static_cast<BYTE>(i));
    w.Record(1, kSync, i * 1000000LL, 100, static_cast<BYTE>(i));
  }
  ASSERT_NO_FATAL_FAILURE(Build(w.bytes, 2));
  for (Sink* s : sinks) s->SetGate(false);
  ASSERT_EQ(control->Run(), S_OK);
  // Track 0's first sample is held, so delivery on both pins is blocked.
  ASSERT_TRUE(sinks[0]->WaitUntil([&] { return sinks[0]->waiting == 1; }));

  LONGLONG target = 50000000, stop = 0;
  // The seek goes through the output pins, as a renderer's request would.
  CComQIPtr<IMediaSeeking> pin0(static_cast<IPin*>(splitter->Out(0)));
  CComQIPtr<IMediaSeeking> pin1(static_cast<IPin*>(splitter->Out(1)));
  ASSERT_TRUE(pin0 && pin1);
  // The reader has read every record (its position is the last one's), so
  // that the seek is never to where it happens to be.
  LONGLONG reached = 0;
  // 99000000 is the start of the last record, i = 99. Polls for up to about 60 s.
  for (int i = 0; i < 6000 && reached != 99000000; ++i) {
    ASSERT_EQ(splitter->GetPositions(&reached, nullptr), S_OK);
    if (reached != 99000000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(reached, 99000000);
  ASSERT_EQ(pin0->GetStopPosition(&stop), S_OK);
  ASSERT_EQ(pin0->SetPositions(&target, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
            S_OK);
  // The other pin forwards the same request: recorded, not repeated.
  ASSERT_EQ(pin1->SetPositions(&target, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
            S_OK);
  // One seek for the initial run from 0, then one for the new target.
  EXPECT_EQ(splitter->Seeks(), (std::vector<REFERENCE_TIME>{0, 50000000}));

  for (Sink* s : sinks) s->SetGate(true);
  for (Sink* s : sinks) {
    ASSERT_TRUE(s->WaitUntil([&] { return s->ends > 0; }));
    EXPECT_GE(s->flushes, 1);
    EXPECT_EQ(s->segments.back(), 50000000);
    auto got = s->samples;
    // Records 50 to 99 on each track give 50 samples.
    ASSERT_EQ(got.size(), 50u);
    EXPECT_TRUE(got[0].discontinuity);
    for (size_t i = 0; i < got.size(); ++i) {
      // Times restart at the segment start: record 50 + i at (50 + i) s is delivered at i s.
      EXPECT_EQ(got[i].start, static_cast<REFERENCE_TIME>(i) * 1000000);
      // Payload fill was the record index, so the first byte is 50 + i.
      EXPECT_EQ(got[i].data[0], static_cast<BYTE>(50 + i));
      if (i > 0) {
        EXPECT_FALSE(got[i].discontinuity);
      }
    }
  }

  // The same pin asking again is a new request.
  ASSERT_EQ(pin0->SetPositions(&target, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
            S_OK);
  EXPECT_EQ(splitter->Seeks().size(), 3u);
  // BeginFlush clears samples and ends, so this waits for the whole new run.
  for (Sink* s : sinks) ASSERT_TRUE(s->WaitUntil([&] { return s->ends > 0 && s->samples.size() == 50; }));
}

TEST_F(BaseSplitterTest, StopReturnsWhileDeliveryIsBlockedDownstream) {
  Writer w({0});
  w.Record(0, kSync, 0, 10, 1);
  w.Record(0, kSync | kTypeChange, kDur, 10, 2);
  for (int i = 2; i < 50; ++i) w.Record(0, kSync, i * kDur, 10, static_cast<BYTE>(i));
  ASSERT_NO_FATAL_FAILURE(Build(w.bytes, 1));
  // Let the type-change packet go and hold the one after it.
  sinks[0]->closeAfter = 2;
  ASSERT_EQ(control->Run(), S_OK);
  // The third sample is held at the gate closed after two.
  ASSERT_TRUE(sinks[0]->WaitUntil([&] { return sinks[0]->waiting == 1; }));
  EXPECT_EQ(sinks[0]->samples.size(), 2u);
  // Stop must return S_OK while the streaming thread is held in Receive.
  EXPECT_EQ(control->Stop(), S_OK);

  // A second run starts over from the beginning and reaches the end.
  {
    // Reset under the sink's mutex, the lock that Receive uses.
    std::lock_guard<std::mutex> g(sinks[0]->mutex);
    sinks[0]->closeAfter = SIZE_MAX;
    sinks[0]->gateOpen = true;
    sinks[0]->samples.clear();
    sinks[0]->ends = 0;
  }
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(sinks[0]->WaitUntil([&] { return sinks[0]->ends > 0; }));
  // All 50 samples again, so the second run started from the first record.
  EXPECT_EQ(sinks[0]->samples.size(), 50u);
}

TEST_F(BaseSplitterTest, DemuxStartupFailureEndsEveryPinAndAbortsTheGraph) {
  // Header flag 1 makes DemuxInit fail once streaming starts.
  Writer w({0, 1}, 1);
  w.Record(0, kSync, 0, 10, 1);
  w.Record(1, kSync, 0, 10, 1);
  ASSERT_NO_FATAL_FAILURE(Build(w.bytes, 2));
  ASSERT_EQ(control->Run(), S_OK);
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  bool aborted = false;
  // Reads events, waiting up to 60 s for each, until the abort appears.
  while (!aborted && events->GetEvent(&code, &p1, &p2, 60000) == S_OK) {
    if (code == EC_ERRORABORT) {
      aborted = true;
      EXPECT_EQ(static_cast<HRESULT>(p1), E_FAIL);
    }
    events->FreeEventParams(code, p1, p2);
  }
  EXPECT_TRUE(aborted);
  for (Sink* s : sinks) {
    ASSERT_TRUE(s->WaitUntil([&] { return s->ends > 0; }));
    // Each pin ends though no sample was sent.
    EXPECT_TRUE(s->samples.empty());
  }
}

// A stream whose downstream fails still ends there, so a sink waiting for
// every stream completes; the graph hears of the failure unless it is one
// of downstream stopping.
struct FailureCase {
  HRESULT failure;
  // reported says whether an EC_ERRORABORT is expected for this failure code.
  bool reported;
};
class DeliveryFailure : public BaseSplitterTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DeliveryFailure, EndsThatStreamOnlyAndReportsRealFailures) {
  Writer w({0, 1});
  for (int i = 0; i < 6; ++i) {
    w.Record(0, kSync, i * kDur, 10, static_cast<BYTE>(i));
    w.Record(1, kSync, i * kDur, 10, static_cast<BYTE>(i));
  }
  ASSERT_NO_FATAL_FAILURE(Build(w.bytes, 2));
  // Track 0's third sample fails with the given code.
  sinks[0]->failAfter = 2;
  sinks[0]->failWith = GetParam().failure;
  ASSERT_EQ(control->Run(), S_OK);
  for (Sink* s : sinks) ASSERT_TRUE(s->WaitUntil([&] { return s->ends > 0; }));
  // The failing sink keeps two samples and gets exactly one end; the other sink still gets all
  // six.
  EXPECT_EQ(sinks[0]->samples.size(), 2u);
  EXPECT_EQ(sinks[0]->ends, 1);
  EXPECT_EQ(sinks[1]->samples.size(), 6u);

  bool aborted = false;
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // A timeout of 0 drains only the events already queued.
  while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    if (code == EC_ERRORABORT) {
      aborted = true;
      EXPECT_EQ(static_cast<HRESULT>(p1), GetParam().failure);
    }
    events->FreeEventParams(code, p1, p2);
  }
  EXPECT_EQ(aborted, GetParam().reported);
}

// E_FAIL and E_OUTOFMEMORY are expected to abort the graph; VFW_E_WRONG_STATE and
// VFW_E_RUNTIME_ERROR are not.
INSTANTIATE_TEST_SUITE_P(BaseSplitterTest, DeliveryFailure,
                         ::testing::Values(FailureCase{E_FAIL, true}, FailureCase{E_OUTOFMEMORY, true},
                                           FailureCase{VFW_E_WRONG_STATE, false},
                                           FailureCase{VFW_E_RUNTIME_ERROR, false}));

TEST_F(BaseSplitterTest, SeekingAndInformationInterfaces) {
  Writer w({0, 2});
  w.Record(0, kSync, 0, 10, 1);
  w.Record(0, kSync, 30000000, 10, 1);
  ASSERT_NO_FATAL_FAILURE(Build(w.bytes, 2));
  splitter->AppendChapter(20000000, L"two");
  // Appended out of order: the marker checks below find "one" at 1 s as marker 1 and "two" at 2 s
  // as marker 2.
  splitter->AppendChapter(10000000, L"one");

  CComQIPtr<IMediaSeeking> seeking(splitterRef);
  DWORD caps = AM_SEEKING_CanSeekAbsolute;
  EXPECT_EQ(seeking->CheckCapabilities(&caps), S_OK);
  caps = AM_SEEKING_CanPlayBackwards;
  // Playing backwards is not offered; asking for it alone fails, and mixed with a supported flag
  // gives S_FALSE.
  EXPECT_EQ(seeking->CheckCapabilities(&caps), E_FAIL);
  caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanPlayBackwards;
  EXPECT_EQ(seeking->CheckCapabilities(&caps), S_FALSE);
  EXPECT_EQ(seeking->GetCapabilities(&caps), S_OK);
  EXPECT_EQ(caps, 0x37u);
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
  // A null time format is refused.
  EXPECT_EQ(seeking->SetTimeFormat(&GUID_NULL), E_INVALIDARG);
  LONGLONG duration = 0, current = -1, stop = 0;
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  // 30000000 + 400000, from the last record.
  EXPECT_EQ(duration, 30000000 + kDur);
  EXPECT_EQ(seeking->GetDuration(nullptr), E_POINTER);

  // Stopped: recorded without a demux cycle; asking again changes nothing.
  LONGLONG to = 25000000;
  EXPECT_EQ(seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  EXPECT_EQ(seeking->GetPositions(&current, &stop), S_OK);
  EXPECT_EQ(current, 25000000);
  EXPECT_EQ(stop, duration);
  LONGLONG back = -5000000;
  // Relative to 25000000, -5000000 gives 20000000.
  EXPECT_EQ(seeking->SetPositions(&back, AM_SEEKING_RelativePositioning, nullptr, 0), S_OK);
  EXPECT_EQ(seeking->GetPositions(&current, nullptr), S_OK);
  EXPECT_EQ(current, 20000000);

  CComQIPtr<IAMExtendedSeeking> ext(splitterRef);
  LONG marker = 0, count = 0, exCaps = 0;
  EXPECT_EQ(ext->get_MarkerCount(&count), S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(ext->get_ExSeekCapabilities(&exCaps), S_OK);
  EXPECT_EQ(exCaps, AM_EXSEEK_CANSEEK | AM_EXSEEK_MARKERSEEK);
  EXPECT_EQ(ext->get_CurrentMarker(&marker), S_OK);
  // At 2 s the current marker is the second chapter; markers count from 1.
  EXPECT_EQ(marker, 2);
  double seconds = 0;
  EXPECT_EQ(ext->GetMarkerTime(1, &seconds), S_OK);
  EXPECT_DOUBLE_EQ(seconds, 1.0);
  // Only two markers exist.
  EXPECT_EQ(ext->GetMarkerTime(3, &seconds), E_FAIL);
  LONGLONG early = 5000000;
  EXPECT_EQ(seeking->SetPositions(&early, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  // At 0.5 s no chapter has begun, so there is no current marker.
  EXPECT_EQ(ext->get_CurrentMarker(&marker), E_FAIL);

  CComQIPtr<IAMOpenProgress> progress(splitterRef);
  LONGLONG total = 0;
  EXPECT_EQ(progress->QueryProgress(&total, &current), S_OK);
  // Progress reports 100 for both total and current.
  EXPECT_EQ(total, 100);
  EXPECT_EQ(current, 100);

  CComQIPtr<IAMMediaContent> content(splitterRef);
  BSTR title = nullptr;
  ASSERT_EQ(content->get_Title(&title), S_OK);
  EXPECT_STREQ(title, L"Toy title");
  SysFreeString(title);
  BSTR author = nullptr;
  // No author was set, so the call fails.
  EXPECT_TRUE(FAILED(content->get_AuthorName(&author)));

  CComQIPtr<IKeyFrameInfo> keys(splitterRef);
  UINT n = 0;
  EXPECT_EQ(keys->KeyFrameCount(n), E_NOTIMPL);
  CComQIPtr<IFileSourceFilter> file(splitterRef);
  EXPECT_FALSE(file);  // it has an input pin
  EXPECT_EQ(splitter->GetPin(3), nullptr);
  // Index 3 is past the input pin and two outputs, and negative indices give null.
  EXPECT_EQ(splitter->GetPin(-1), nullptr);
}

}  // namespace
