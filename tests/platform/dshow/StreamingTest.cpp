// Allocators, worker threads, the source loop and transform filters.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "TestFilters.h"

using namespace dshowtest;

namespace {

// Creates an allocator with `count` buffers of `size` bytes, alignment 1 and no prefix. Failures
// are reported with EXPECT, so the test goes on. The caller must Commit it and owns the returned
// reference.
IMemAllocator* MakeAllocator(LONG count, LONG size) {
  IMemAllocator* alloc = nullptr;
  EXPECT_EQ(CMemAllocator::Create(&alloc), S_OK);
  ALLOCATOR_PROPERTIES req{count, size, 1, 0}, got{};
  EXPECT_EQ(alloc->SetProperties(&req, &got), S_OK);
  return alloc;
}

// ---------------------------------------------------------------------------
// Allocator

TEST(Allocator, PropertiesAreRoundedAndGuarded) {
  IMemAllocator* alloc = nullptr;
  ASSERT_EQ(CMemAllocator::Create(&alloc), S_OK);
  ALLOCATOR_PROPERTIES req{3, 100, 16, 4}, got{};
  ASSERT_EQ(alloc->SetProperties(&req, &got), S_OK);
  EXPECT_EQ(got.cBuffers, 3);
  // The check allows any rounding that keeps buffer plus prefix a multiple of 16 and gives at
  // least 100 bytes. For example, 108 passes, since 108 + 4 = 112.
  EXPECT_EQ((got.cbBuffer + got.cbPrefix) % 16, 0);
  EXPECT_GE(got.cbBuffer, 100);
  ALLOCATOR_PROPERTIES odd{1, 10, 3, 0};
  EXPECT_EQ(alloc->SetProperties(&odd, &got), VFW_E_BADALIGN);
  ALLOCATOR_PROPERTIES negative{1, -10, 1, 0};
  EXPECT_EQ(alloc->SetProperties(&negative, &got), E_INVALIDARG);
  // 0x7FFF buffers of 0x7FFFFFF bytes come to about 2^42 bytes, so the allocation cannot succeed.
  ALLOCATOR_PROPERTIES huge{0x7FFF, 0x7FFFFFF, 1, 0};
  EXPECT_EQ(alloc->SetProperties(&huge, &got), E_OUTOFMEMORY);

  // Once committed, the properties cannot change. The one sample taken must honour the 16-byte
  // alignment and refuse a data length past its size.
  ASSERT_EQ(alloc->Commit(), S_OK);
  EXPECT_EQ(alloc->SetProperties(&req, &got), VFW_E_ALREADY_COMMITTED);
  IMediaSample* s = nullptr;
  ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  BYTE* p = nullptr;
  s->GetPointer(&p);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  EXPECT_EQ(s->SetActualDataLength(s->GetSize() + 1), VFW_E_BUFFER_OVERFLOW);
  // `s` is still out across this Decommit. `p` is written through later to show that its memory
  // survives the change of properties.
  ASSERT_EQ(alloc->Decommit(), S_OK);
  // A sample still out (downstream holds the last picture) keeps its buffer
  // while the buffers grow; it goes when it comes home.
  ALLOCATOR_PROPERTIES larger{3, 4000, 16, 4};
  ASSERT_EQ(alloc->SetProperties(&larger, &got), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  IMediaSample* grown = nullptr;
  ASSERT_EQ(alloc->GetBuffer(&grown, nullptr, nullptr, 0), S_OK);
  EXPECT_GE(grown->GetSize(), 4000);
  std::memset(p, 1, static_cast<size_t>(s->GetSize()));
  s->Release();
  // Of the three new buffers `grown` is out. The old sample's buffer is dropped when it comes
  // home, not counted as free, so two remain.
  EXPECT_EQ(static_cast<CMemAllocator*>(alloc)->GetFreeCount(), 2);
  grown->Release();
  alloc->Release();
}

TEST(Allocator, GetBufferWaitsForAFreeSampleAndDecommitReleasesIt) {
  IMemAllocator* alloc = MakeAllocator(1, 64);
  // A null out-pointer is refused. Before Commit nothing is handed out.
  EXPECT_EQ(alloc->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);
  IMediaSample* first = nullptr;
  EXPECT_EQ(alloc->GetBuffer(&first, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(alloc->Commit(), S_OK);
  ASSERT_EQ(alloc->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
  IMediaSample* none = nullptr;
  // With the only buffer out, AM_GBF_NOWAIT fails at once instead of blocking.
  EXPECT_EQ(alloc->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

  // A blocked caller gets the sample when it comes home.
  auto waiter = std::async(std::launch::async, [alloc] {
    IMediaSample* s = nullptr;
    HRESULT hr = alloc->GetBuffer(&s, nullptr, nullptr, 0);
    if (s) s->Release();
    return hr;
  });
  // Releasing `first` hands the buffer to the waiter. Whether the waiter was already blocked or
  // calls GetBuffer afterwards, it gets S_OK.
  first->Release();
  EXPECT_EQ(waiter.get(), S_OK);

  // A blocked caller is released with an error by Decommit.
  ASSERT_EQ(alloc->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
  auto blocked = std::async(std::launch::async, [alloc] {
    IMediaSample* s = nullptr;
    HRESULT hr = alloc->GetBuffer(&s, nullptr, nullptr, 0);
    if (s) s->Release();
    return hr;
  });
  // Decommit is repeated every 5 ms until the waiter returns. Whether it was blocked or reached
  // GetBuffer after a decommit, its result is VFW_E_NOT_COMMITTED.
  while (blocked.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    alloc->Decommit();
  }
  EXPECT_EQ(blocked.get(), VFW_E_NOT_COMMITTED);
  // The sample out when decommitted is freed when it comes back.
  first->Release();
  ASSERT_EQ(alloc->Commit(), S_OK);
  ASSERT_EQ(alloc->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
  first->Release();
  alloc->Release();
}

// With one buffer, the second GetBuffer returns the same sample. Times, discontinuity and media
// type set before the release must then be gone.
TEST(Allocator, SamplesComeBackClean) {
  IMemAllocator* alloc = MakeAllocator(1, 16);
  ASSERT_EQ(alloc->Commit(), S_OK);
  IMediaSample* s = nullptr;
  ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  REFERENCE_TIME a = 10, b = 20;
  s->SetTime(&a, &b);
  s->SetDiscontinuity(TRUE);
  CMediaType mt = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, 5);
  ASSERT_EQ(s->SetMediaType(&mt), S_OK);
  AM_MEDIA_TYPE* back = nullptr;
  ASSERT_EQ(s->GetMediaType(&back), S_OK);
  EXPECT_TRUE(static_cast<CMediaType&>(*back) == mt);
  // GetMediaType hands out a copy, which the caller frees.
  DeleteMediaType(back);
  s->Release();

  ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(s->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
  EXPECT_EQ(s->GetMediaType(&back), S_FALSE);
  EXPECT_EQ(back, nullptr);
  // A start without a stop is kept, and GetTime reports it with VFW_S_NO_STOP_TIME.
  s->SetTime(&a, nullptr);
  EXPECT_EQ(s->GetTime(&a, &b), VFW_S_NO_STOP_TIME);
  s->Release();
  alloc->Release();
}

// ---------------------------------------------------------------------------
// Worker thread handshake

class EchoThread : public CAMThread {
 public:
  // Any command other than 0 and 7 is answered with twice its value. Command 0 replies and ends
  // the thread. Command 7 replies, then polls CheckRequest until a command arrives and stores it
  // in seenByCheck. The loop then goes back to GetRequest, which still finds that command. So
  // CallWorker(5) after 7 gets 10, and seenByCheck holds 5.
  DWORD ThreadProc() override {
    for (;;) {
      DWORD cmd = GetRequest();
      if (cmd == 0) {
        Reply(0);
        return 0;
      }
      if (cmd == 7) {
        // Busy until the next command arrives; CheckRequest must not
        // consume it, so GetRequest sees it too.
        Reply(7);
        DWORD next = 0;
        while (!CheckRequest(&next)) Sleep(1);
        seenByCheck = next;
        continue;
      }
      Reply(cmd * 2);
    }
  }
  std::atomic<DWORD> seenByCheck{0};
};

TEST(AMThread, CallWorkerWaitsForTheReplyAndCheckRequestKeepsTheCommand) {
  EchoThread t;
  // Without a thread, CallWorker fails with E_FAIL cast to DWORD. A second Create fails while the
  // thread exists.
  EXPECT_EQ(t.CallWorker(3), static_cast<DWORD>(E_FAIL));
  ASSERT_TRUE(t.Create());
  EXPECT_FALSE(t.Create());
  EXPECT_TRUE(t.ThreadExists());
  EXPECT_EQ(t.CallWorker(21), 42u);
  EXPECT_EQ(t.CallWorker(7), 7u);
  EXPECT_EQ(t.CallWorker(5), 10u);
  EXPECT_EQ(t.seenByCheck.load(), 5u);
  EXPECT_NE(t.GetRequestHandle(), nullptr);
  // Command 0 makes ThreadProc return after its reply, so Close waits on a thread that is ending.
  EXPECT_EQ(t.CallWorker(0), 0u);
  t.Close();
  EXPECT_FALSE(t.ThreadExists());
}

// ---------------------------------------------------------------------------
// Source stream loop

class CountingStream : public CSourceStream {
 public:
  CountingStream(HRESULT* phr, CSource* filter) : CSourceStream("counting", phr, filter, L"Output") {}
  HRESULT GetMediaType(CMediaType* pmt) override {
    *pmt = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    return S_OK;
  }
  // Two buffers of 16 bytes. The hold tests depend on this: once the sink keeps two samples, the
  // worker blocks waiting for a buffer.
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) override {
    req->cBuffers = 2;
    req->cbBuffer = 16;
    ALLOCATOR_PROPERTIES got{};
    return alloc->SetProperties(req, &got);
  }
  HRESULT OnThreadStartPlay() override {
    ++starts;
    return S_OK;
  }
  // Each call writes the running count into the first byte of a one-byte sample, so a limit of 3
  // delivers 0, 1, 2. When `filled` reaches `limit`, it returns `endResult`. With S_FALSE the
  // stream ends with no event; a failure code ends it with EC_ERRORABORT. The counters are atomic
  // because the test thread reads and changes them while the worker thread runs.
  HRESULT FillBuffer(IMediaSample* sample) override {
    if (filled == limit) return endResult;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    p[0] = static_cast<BYTE>(filled++);
    sample->SetActualDataLength(1);
    return S_OK;
  }
  std::atomic<int> starts{0};
  std::atomic<int> filled{0};
  std::atomic<int> limit{3};
  HRESULT endResult = S_FALSE;
};

class CountingSource : public CSource {
 public:
  // Returns the filter with one reference held by the caller.
  static CountingSource* Create() {
    auto* s = new CountingSource();
    s->AddRef();
    return s;
  }
  CountingStream* stream = nullptr;

 private:
  CountingSource() : CSource("counting source", nullptr, CLSID_TestOut) {
    HRESULT hr = S_OK;
    stream = new CountingStream(&hr, this);
  }
};

// Both filters join the same event sink, so notifications from the source are recorded in
// `events`. The sink accepts only PCM, which is the one type the stream offers.
struct SourceRig {
  SourceRig() {
    source = CountingSource::Create();
    sink = TestInFilter::Create();
    events = TestEventSink::Create();
    source->JoinFilterGraph(events, L"source");
    sink->JoinFilterGraph(events, L"sink");
    sink->pin().accepted = {MEDIASUBTYPE_PCM};
  }
  ~SourceRig() {
    // Both filters stop before the pins are disconnected and the references dropped. This way no
    // worker is still delivering.
    source->Stop();
    sink->Stop();
    source->stream->DisconnectInternal();
    sink->pin().DisconnectInternal();
    source->Release();
    sink->Release();
    events->Release();
  }
  // Waits (bounded) for the sink to see end of stream.
  bool WaitForEnd() {
    // Polls in 1 ms sleeps, at most 5000 times.
    for (int i = 0; i < 5000 && sink->pin().endOfStreams == 0; ++i) Sleep(1);
    return sink->pin().endOfStreams > 0;
  }
  CountingSource* source;
  TestInFilter* sink;
  TestEventSink* events;
};

TEST(SourceStream, DeliversUntilFillBufferEndsTheStream) {
  SourceRig rig;
  ASSERT_EQ(rig.source->stream->Connect(&rig.sink->pin(), nullptr), S_OK);
  ASSERT_EQ(rig.sink->Pause(), S_OK);
  ASSERT_EQ(rig.source->Pause(), S_OK);
  ASSERT_TRUE(rig.WaitForEnd());
  EXPECT_EQ(rig.sink->pin().received, 3);
  EXPECT_EQ(rig.sink->pin().firstBytes, (std::vector<BYTE>{0, 1, 2}));
  // OnThreadStartPlay runs once per run. An end signalled by S_FALSE raises no event.
  EXPECT_EQ(rig.source->stream->starts.load(), 1);
  EXPECT_TRUE(rig.events->Events().empty());
  ASSERT_EQ(rig.source->Stop(), S_OK);
  EXPECT_FALSE(rig.source->stream->ThreadExists());
}

TEST(SourceStream, FailureEndsTheStreamAndAbortsTheGraph) {
  SourceRig rig;
  rig.source->stream->limit = 1;
  // One sample is delivered, then the failure ends the stream.
  rig.source->stream->endResult = E_ACCESSDENIED;
  // The abort is out before the end of stream reaches downstream, so that
  // no renderer's completion can be taken for the stream's end first.
  std::atomic<size_t> eventsAtEnd{99};
  // Records how many events exist at the moment the end of stream arrives. A value of 1 shows the
  // abort came first. 99 remains if the end never arrives.
  rig.sink->pin().onEndOfStream = [&] { eventsAtEnd = rig.events->Events().size(); };
  ASSERT_EQ(rig.source->stream->Connect(&rig.sink->pin(), nullptr), S_OK);
  ASSERT_EQ(rig.sink->Pause(), S_OK);
  ASSERT_EQ(rig.source->Pause(), S_OK);
  ASSERT_TRUE(rig.WaitForEnd());
  auto events = rig.events->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, EC_ERRORABORT);
  EXPECT_EQ(events[0].second, E_ACCESSDENIED);
  EXPECT_EQ(eventsAtEnd.load(), 1u);
  EXPECT_EQ(rig.sink->pin().received, 1);
}

TEST(SourceStream, StopReleasesAWorkerBlockedOnBuffersAndRestartCallsStartPlayAgain) {
  SourceRig rig;
  // The limit is never reached, and the sink keeps both buffers. So after two samples the worker
  // waits in GetDeliveryBuffer.
  rig.source->stream->limit = 1000000;
  rig.sink->pin().holdSamples = true;  // both buffers stay downstream
  ASSERT_EQ(rig.source->stream->Connect(&rig.sink->pin(), nullptr), S_OK);
  ASSERT_EQ(rig.sink->Pause(), S_OK);
  ASSERT_EQ(rig.source->Pause(), S_OK);
  for (int i = 0; i < 5000 && rig.sink->pin().received < 2; ++i) Sleep(1);
  EXPECT_EQ(rig.sink->pin().received, 2);
  // The worker is now blocked in GetDeliveryBuffer; stopping must not hang.
  ASSERT_EQ(rig.source->Stop(), S_OK);
  EXPECT_FALSE(rig.source->stream->ThreadExists());
  // The held samples go back to the allocator. The new limit of two more fills makes the restarted
  // run end. The first run never ended, so WaitForEnd waits on the second run's end of stream, and
  // `starts` shows OnThreadStartPlay ran again.
  rig.sink->pin().DropHeld();
  rig.sink->pin().holdSamples = false;
  rig.source->stream->limit = rig.source->stream->filled + 2;
  ASSERT_EQ(rig.source->Pause(), S_OK);
  ASSERT_TRUE(rig.WaitForEnd());
  EXPECT_EQ(rig.source->stream->starts.load(), 2);
}

TEST(SourceStream, FlushDownstreamReleasesABlockedWorker) {
  SourceRig rig;
  rig.source->stream->limit = 1000000;
  rig.sink->pin().holdSamples = true;
  ASSERT_EQ(rig.source->stream->Connect(&rig.sink->pin(), nullptr), S_OK);
  ASSERT_EQ(rig.sink->Pause(), S_OK);
  ASSERT_EQ(rig.source->Pause(), S_OK);
  for (int i = 0; i < 5000 && rig.sink->pin().received < 2; ++i) Sleep(1);
  ASSERT_EQ(rig.sink->pin().received, 2);
  // Flushing makes the sink let go of its samples and refuse new ones.
  ASSERT_EQ(rig.source->stream->DeliverBeginFlush(), S_OK);
  // `filled` stood at 2 while the worker was blocked. Reaching 3 shows it got a buffer freed by
  // the flush. `received` staying 2 shows the flushing sink refused the new sample.
  for (int i = 0; i < 5000 && rig.source->stream->filled < 3; ++i) Sleep(1);
  EXPECT_GE(rig.source->stream->filled, 3);
  EXPECT_EQ(rig.sink->pin().received, 2);
  ASSERT_EQ(rig.source->stream->DeliverEndFlush(), S_OK);
}

// ---------------------------------------------------------------------------
// Transform filter

class InvertFilter : public CTransformFilter {
 public:
  static InvertFilter* Create() {
    auto* f = new InvertFilter();
    f->AddRef();
    return f;
  }
  // Any audio input is taken. An output must keep the input's subtype.
  HRESULT CheckInputType(const CMediaType* in) override {
    return in->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    return in->subtype == out->subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) override {
    req->cBuffers = 1;
    req->cbBuffer = 16;
    ALLOCATOR_PROPERTIES got{};
    return alloc->SetProperties(req, &got);
  }
  // Exactly one output type is offered: the input pin's current type. Positions past 0 give
  // VFW_S_NO_MORE_ITEMS.
  HRESULT GetMediaType(int position, CMediaType* pmt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_pInput->CurrentMediaType();
    return S_OK;
  }
  // Writes the bitwise complement of the input. An empty input returns S_FALSE, which the test
  // shows is skipped rather than treated as an error. An input starting with 0xEE comes out as
  // 0x11 with a new PCM type attached, and downstream counts it as a type change.
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE *src = nullptr, *dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    LONG n = in->GetActualDataLength();
    if (n == 0) return S_FALSE;  // nothing to deliver
    for (LONG i = 0; i < n; ++i) dst[i] = static_cast<BYTE>(~src[i]);
    out->SetActualDataLength(n);
    // A format change travels on the output sample.
    if (src[0] == 0xEE) {
      CMediaType mt = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, 0x42);
      out->SetMediaType(&mt);
    }
    return S_OK;
  }

 private:
  InvertFilter() : CTransformFilter("invert", nullptr, CLSID_TestIn) {}
};

TEST(TransformFilter, PassesSamplesTimesAndTypeChanges) {
  TestOutFilter* up = TestOutFilter::Create();
  InvertFilter* xf = InvertFilter::Create();
  TestInFilter* down = TestInFilter::Create();
  up->pin().offered = {MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)};
  up->pin().accepted = {MEDIASUBTYPE_PCM};
  down->pin().accepted = {MEDIASUBTYPE_PCM};

  // The output cannot connect before the input.
  EXPECT_TRUE(FAILED(xf->GetPin(1)->Connect(&down->pin(), nullptr)));
  ASSERT_EQ(up->pin().Connect(xf->GetPin(0), nullptr), S_OK);
  ASSERT_EQ(xf->GetPin(1)->Connect(&down->pin(), nullptr), S_OK);
  EXPECT_EQ(down->pin().CurrentMediaType().subtype, MEDIASUBTYPE_PCM);

  // Filters are paused from downstream up, so each is ready before its upstream can deliver.
  ASSERT_EQ(down->Pause(), S_OK);
  ASSERT_EQ(xf->Pause(), S_OK);
  ASSERT_EQ(up->Pause(), S_OK);

  // Takes a buffer from the upstream pin's allocator, fills the first byte and length, times it
  // 100–200, and delivers it. It drops its reference afterwards. It returns the allocator's
  // failure if GetDeliveryBuffer fails, otherwise Deliver's result.
  auto send = [&](BYTE first, LONG len) {
    IMediaSample* s = nullptr;
    HRESULT got = up->pin().GetDeliveryBuffer(&s, nullptr, nullptr, 0);
    if (FAILED(got)) return got;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    p[0] = first;
    s->SetActualDataLength(len);
    REFERENCE_TIME a = 100, b = 200;
    s->SetTime(&a, &b);
    HRESULT hr = up->pin().Deliver(s);
    s->Release();
    return hr;
  };
  EXPECT_EQ(send(0x0F, 1), S_OK);
  EXPECT_EQ(send(0x00, 0), S_OK);  // skipped by the transform, not an error
  EXPECT_EQ(send(0xEE, 1), S_OK);
  EXPECT_EQ(down->pin().received, 2);
  // 0x0F inverts to 0xF0 and 0xEE to 0x11. The empty sample produces nothing.
  EXPECT_EQ(down->pin().firstBytes, (std::vector<BYTE>{0xF0, 0x11}));
  EXPECT_EQ(down->pin().typeChanges, 1);

  // Flushing passes through and makes the pins refuse samples.
  ASSERT_EQ(up->pin().DeliverBeginFlush(), S_OK);
  // While flushing, delivery returns S_FALSE. After EndFlush it works again.
  EXPECT_EQ(send(0x01, 1), S_FALSE);
  ASSERT_EQ(up->pin().DeliverEndFlush(), S_OK);
  EXPECT_EQ(send(0x01, 1), S_OK);
  ASSERT_EQ(up->pin().DeliverEndOfStream(), S_OK);
  EXPECT_EQ(down->pin().endOfStreams, 1);

  ASSERT_EQ(up->Stop(), S_OK);
  ASSERT_EQ(xf->Stop(), S_OK);
  ASSERT_EQ(down->Stop(), S_OK);
  // After Stop the allocator is decommitted, so `send` fails in GetDeliveryBuffer before anything
  // is delivered.
  EXPECT_EQ(send(0x01, 1), VFW_E_NOT_COMMITTED);
  // Each end of both connections is cut before the filters are released.
  up->pin().DisconnectInternal();
  xf->GetPin(0)->DisconnectInternal();
  xf->GetPin(1)->DisconnectInternal();
  down->pin().DisconnectInternal();
  up->Release();
  xf->Release();
  down->Release();
}

}  // namespace
