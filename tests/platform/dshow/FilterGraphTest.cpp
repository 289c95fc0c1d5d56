/*
 * Tests the filter graph through its COM interfaces: the fixture makes a new graph for each test
 * inside FreshRegistryTest and can wire the test filters into a source -> copier -> sink chain.
 * The tests then check state changes, seeking, completion events, naming, connection errors,
 * filter removal and the causes that filters report. The chained filters write each state change
 * into one shared StateLog, so a test can check the order in which the graph calls them. A
 * recording hook set with SetGraphNotifyHook captures each window notification the graph hands
 * out, and TearDown removes the hook again.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "platform/dshow/DShowRegister.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/NullRenderers.h"
#include "tests/platform/dshow/GraphTestFilters.h"
#include "tests/platform/dshow/RegistryFixture.h"

using namespace graphtest;

namespace {

// One call the graph made to the notify hook: the window, the message and the data value that were
// given to SetNotifyWindow.
struct HookCall {
  HWND hwnd;
  UINT msg;
  LONG_PTR data;
};
// Guards g_hookCalls; both RecordingHook and HookCount take it for each append or count.
std::mutex g_hookLock;
std::vector<HookCall> g_hookCalls;

// Appends one HookCall per notification, so a test can count completions by counting calls.
void RecordingHook(HWND hwnd, UINT msg, LONG_PTR data) {
  std::lock_guard g(g_hookLock);
  g_hookCalls.push_back({hwnd, msg, data});
}

size_t HookCount() {
  std::lock_guard g(g_hookLock);
  return g_hookCalls.size();
}

// Returns the pin at the given enumeration index (test filters: source 0 is its output, copier 0
// is its input and 1 its output, sink 0 is its input). It gives up its reference before returning,
// so the pointer is borrowed, stays valid only while the filter holds the pin, and callers must
// not Release it. If the index is past the last pin, pin stays null.
IPin* PinOf(IBaseFilter* f, int index) {
  CComPtr<IEnumPins> e;
  f->EnumPins(&e);
  e->Skip(index);
  IPin* pin = nullptr;
  e->Next(1, &pin, nullptr);
  if (pin) pin->Release();  // the filter keeps its pins alive
  return pin;
}

// QueryFilterInfo adds a reference to the graph it reports, so that reference is released here. A
// filter outside any graph reports a null pGraph.
std::wstring NameOf(IBaseFilter* f) {
  FILTER_INFO info{};
  f->QueryFilterInfo(&info);
  if (info.pGraph) info.pGraph->Release();
  return info.achName;
}

// Each test gets a new graph and a fresh registry; the raw filter pointers are used to set flags
// and read counters, and the CComPtrs own the filters.
class GraphTest : public FreshRegistryTest {
 protected:
  void SetUp() override {
    FreshRegistryTest::SetUp();
    // ASSERT inside SetUp ends the test early if the graph cannot be made or lacks one of the
    // three interfaces.
    ASSERT_EQ(CFilterGraph::CreateInstance(nullptr, IID_IFilterGraph2, reinterpret_cast<void**>(&graph)), S_OK);
    control = CComQIPtr<IMediaControl>(graph);
    events = CComQIPtr<IMediaEventEx>(graph);
    seeking = CComQIPtr<IMediaSeeking>(graph);
    ASSERT_TRUE(control && events && seeking);
  }
  void TearDown() override {
    // Cleared before the base teardown so a hook set by one test is never called during a later
    // one.
    SetGraphNotifyHook(nullptr);
    FreshRegistryTest::TearDown();
  }

  // source -> copier -> sink
  void BuildChain(int count) {
    // count is the number of samples the source delivers; for example, 10000 gives the sink 10000
    // samples and a duration of 10000 * kSampleTime. Make wraps each raw filter in an owning
    // pointer.
    source = new Source(count, &log);
    copier = new Copier(&log);
    sink = new Sink(&log);
    src = Make(source);
    cop = Make(copier);
    snk = Make(sink);
    ASSERT_EQ(graph->AddFilter(src, L"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(cop, L"Copier"), S_OK);
    ASSERT_EQ(graph->AddFilter(snk, L"Sink"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(src, 0), PinOf(cop, 0), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(cop, 1), PinOf(snk, 0), nullptr), S_OK);
  }

  // Returns -1 when GetEvent fails, for example E_ABORT when the queue stays empty until the
  // timeout. A timeout of 0 only looks at the queue, which lets a test prove that no second event
  // follows.
  LONG NextEvent(LONG timeout) {
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    HRESULT hr = events->GetEvent(&code, &p1, &p2, timeout);
    if (FAILED(hr)) return -1;
    events->FreeEventParams(code, p1, p2);
    return code;
  }

  CComPtr<IFilterGraph2> graph;
  CComQIPtr<IMediaControl> control;
  CComQIPtr<IMediaEventEx> events;
  CComQIPtr<IMediaSeeking> seeking;
  // Shared by the three chained filters; Take hands back the entries since the last Take and
  // empties the log, so each check sees only the latest state change.
  StateLog log;
  Source* source = nullptr;
  Copier* copier = nullptr;
  Sink* sink = nullptr;
  CComPtr<IBaseFilter> src, cop, snk;
};

}  // namespace

// Runs the whole chain, seeks and runs again, checking the event count, the hook calls, the order
// of state changes, and that a cleared notify window gets no more messages.
TEST_F(GraphTest, ToyGraphRunsToExactlyOneCompletionThenSeeksAndRunsAgain) {
  BuildChain(10000);
  SetGraphNotifyHook(&RecordingHook);
  HWND window = reinterpret_cast<HWND>(0x1234);
  ASSERT_EQ(events->SetNotifyWindow(reinterpret_cast<OAHWND>(window), 0x8065, 77), S_OK);
  // Cleared after SetNotifyWindow, so only completion notifications are counted.
  g_hookCalls.clear();

  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 10000 * kSampleTime);

  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(NextEvent(20000), EC_COMPLETE);
  EXPECT_EQ(NextEvent(0), -1);  // exactly one
  EXPECT_EQ(sink->received, 10000);
  ASSERT_EQ(HookCount(), 1u);
  EXPECT_EQ(g_hookCalls[0].hwnd, window);
  EXPECT_EQ(g_hookCalls[0].msg, 0x8065u);
  EXPECT_EQ(g_hookCalls[0].data, 77);
  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(1000, &state), S_OK);
  EXPECT_EQ(state, State_Running);

  // State changes go downstream first.
  std::vector<std::string> order = log.Take();
  // Run from the stopped state first pauses every filter and then runs them, sink first each time.
  std::vector<std::string> expected = {"sink.Pause", "copier.Pause", "source.Pause",
                                       "sink.Run",   "copier.Run",   "source.Run"};
  EXPECT_EQ(order, expected);
  // A running graph pauses before it stops.
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"sink.Pause", "copier.Pause", "source.Pause", "sink.Stop",
                                                  "copier.Stop", "source.Stop"}));

  // Seek to the middle and run again: one more completion, half the samples.
  LONGLONG middle = 5000 * kSampleTime;
  ASSERT_EQ(seeking->SetPositions(&middle, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(NextEvent(20000), EC_COMPLETE);
  EXPECT_EQ(NextEvent(0), -1);
  // received is never reset between runs: 10000 from the first run plus 5000 from the middle gives
  // 15000.
  EXPECT_EQ(sink->received, 15000);
  EXPECT_EQ(HookCount(), 2u);
  LONGLONG position = 0;
  EXPECT_EQ(seeking->GetCurrentPosition(&position), S_OK);
  // After the second run the position is at the end, 10000 * kSampleTime.
  EXPECT_EQ(position, 10000 * kSampleTime);

  // With the notify window cleared no more messages are posted.
  ASSERT_EQ(events->SetNotifyWindow(0, 0, 0), S_OK);
  ASSERT_EQ(control->Stop(), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  long code = 0;
  // WaitForCompletion still works with no notify window, while the hook count stays at 2.
  EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(HookCount(), 2u);
  EXPECT_EQ(control->Stop(), S_OK);
}

// Stop runs on another thread, so a graph that hangs waiting for the blocked Receive fails at the
// 20 s limit instead of hanging the test run.
TEST_F(GraphTest, StopReturnsWhileTheSinkBlocksInReceive) {
  BuildChain(1000);
  sink->block = true;
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(sink->WaitFor([&] { return sink->inReceive; }));
  auto stopped = std::async(std::launch::async, [&] { return control->Stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(stopped.get(), S_OK);
  EXPECT_LT(sink->received, 1000);
  // The stream is cut short, so no EC_COMPLETE is queued.
  EXPECT_EQ(NextEvent(0), -1);
}

TEST_F(GraphTest, StopReturnsWhileTheSourceBlocksInGetBuffer) {
  BuildChain(1000);
  sink->holdSamples = true;  // the copier's two buffers are never given back
  ASSERT_EQ(control->Run(), S_OK);
  // Two samples arrive before the copier runs out of buffers; Stop must still return while its
  // upstream waits.
  ASSERT_TRUE(sink->WaitFor([&] { return sink->received >= 2; }));
  auto stopped = std::async(std::launch::async, [&] { return control->Stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(stopped.get(), S_OK);
  EXPECT_EQ(sink->received, 2);
}

// Two independent chains: EC_COMPLETE waits until both sinks end, but an EC_ERRORABORT notified
// through IMediaEventSink goes into the queue at once.
TEST_F(GraphTest, CompletionWaitsForEverySinkButErrorsPassAtOnce) {
  BuildChain(50);
  Source* source2 = new Source(50, nullptr, "source2");
  Sink* sink2 = new Sink(nullptr, "sink2");
  CComPtr<IBaseFilter> src2 = Make(source2), snk2 = Make(sink2);
  // The second filter named "Source" is still added, with VFW_S_DUPLICATE_NAME.
  ASSERT_EQ(graph->AddFilter(src2, L"Source"), VFW_S_DUPLICATE_NAME);
  ASSERT_EQ(graph->AddFilter(snk2, L"Sink two"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(PinOf(src2, 0), PinOf(snk2, 0), nullptr), S_OK);
  sink2->block = true;

  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(sink->WaitFor([&] { return sink->endOfStreams == 1; }));
  ASSERT_TRUE(sink2->WaitFor([&] { return sink2->inReceive; }));
  EXPECT_EQ(NextEvent(0), -1);  // one sink of two has finished

  CComQIPtr<IMediaEventSink> eventSink(graph);
  ASSERT_EQ(eventSink->Notify(EC_ERRORABORT, E_FAIL, 0), S_OK);
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(p1, E_FAIL);

  sink2->Unblock();
  // Releasing the second sink lets it end, which gives the one completion.
  EXPECT_EQ(NextEvent(20000), EC_COMPLETE);
  EXPECT_EQ(NextEvent(0), -1);
  // A repeated end from a sink that already reported changes nothing.
  ASSERT_EQ(eventSink->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(snk2.p)), S_OK);
  EXPECT_EQ(NextEvent(0), -1);
  EXPECT_EQ(control->Stop(), S_OK);
}

// A sink that never reports its end holds EC_COMPLETE back, unless it is
// the null text renderer, which is no sink for the count.
TEST_F(GraphTest, TheNullTextRendererIsNotCountedAsASink) {
  // The class id this test uses for the null text renderer; k2 gets it only in the first pass.
  constexpr GUID kNullTextRenderer = MakeGuid("655D7613-C26C-4A25-BBBD-3C9C516122CC");
  for (bool textRenderer : {true, false}) {
    SCOPED_TRACE(textRenderer ? "text renderer" : "ordinary sink");
    CComPtr<IFilterGraph2> g;
    ASSERT_EQ(CFilterGraph::CreateInstance(nullptr, IID_IFilterGraph2, reinterpret_cast<void**>(&g)), S_OK);
    Source* s1 = new Source(20, nullptr);
    Source* s2 = new Source(20, nullptr, "source2");
    Sink* k1 = new Sink(nullptr);
    Sink* k2 = new Sink(nullptr, "quiet", textRenderer ? kNullTextRenderer : kClsSink);
    // The silent sink takes end-of-stream without telling the graph, so in the ordinary-sink pass
    // the completion never comes and GetEvent with timeout 0 returns E_ABORT.
    k2->silent = true;
    CComPtr<IBaseFilter> f1 = Make(s1), f2 = Make(s2), f3 = Make(k1), f4 = Make(k2);
    // All four filters get the same name, so the later ones return VFW_S_DUPLICATE_NAME, which
    // SUCCEEDED accepts.
    for (auto* f : {f1.p, f2.p, f3.p, f4.p}) ASSERT_TRUE(SUCCEEDED(g->AddFilter(f, L"f")));
    ASSERT_EQ(g->ConnectDirect(PinOf(f1, 0), PinOf(f3, 0), nullptr), S_OK);
    ASSERT_EQ(g->ConnectDirect(PinOf(f2, 0), PinOf(f4, 0), nullptr), S_OK);
    CComQIPtr<IMediaControl> c(g);
    CComQIPtr<IMediaEventEx> ev(g);
    ASSERT_EQ(c->Run(), S_OK);
    ASSERT_TRUE(k1->WaitFor([&] { return k1->endOfStreams == 1; }));
    ASSERT_TRUE(k2->WaitFor([&] { return k2->endOfStreams == 1; }));
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    HRESULT got = ev->GetEvent(&code, &p1, &p2, textRenderer ? 20000 : 0);
    if (textRenderer) {
      EXPECT_EQ(got, S_OK);
      EXPECT_EQ(code, EC_COMPLETE);
    } else {
      EXPECT_EQ(got, E_ABORT);
    }
    EXPECT_EQ(c->Stop(), S_OK);
  }
}

// Removing the middle filter must disconnect its pins and their peers, clear its graph pointer and
// leave the other filters in the order they were added.
TEST_F(GraphTest, RemoveFilterDisconnectsBothSidesAndKeepsTheOrder) {
  BuildChain(10);
  ASSERT_EQ(graph->RemoveFilter(cop), S_OK);
  CComPtr<IPin> peer;
  EXPECT_EQ(PinOf(src, 0)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(PinOf(snk, 0)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(PinOf(cop, 0)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(PinOf(cop, 1)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  FILTER_INFO info{};
  ASSERT_EQ(cop->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(graph->RemoveFilter(cop), VFW_E_NOT_FOUND);
  CComPtr<IBaseFilter> found;
  EXPECT_EQ(graph->FindFilterByName(L"Copier", &found), VFW_E_NOT_FOUND);

  CComPtr<IEnumFilters> e;
  ASSERT_EQ(graph->EnumFilters(&e), S_OK);
  std::vector<std::wstring> names;
  // Gathers the filter names in enumeration order.
  for (CComPtr<IBaseFilter> f; e->Next(1, &f, nullptr) == S_OK;) names.push_back(NameOf(f));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Source", L"Sink"}));

  // The removed filter can go back in and be connected again.
  ASSERT_EQ(graph->AddFilter(cop, L"Copier"), S_OK);
  EXPECT_EQ(graph->ConnectDirect(PinOf(src, 0), PinOf(cop, 0), nullptr), S_OK);
}

// A repeated name gets " 0001" added, a null name gets a generated one, 300 characters are cut to
// 127, a filter already in the graph is refused with E_INVALIDARG, and a null filter with
// E_POINTER.
TEST_F(GraphTest, NamesAreMadeUniqueAndCut) {
  std::vector<CComPtr<IBaseFilter>> filters;
  for (int i = 0; i < 4; ++i) filters.push_back(Make(new Sink(nullptr)));
  EXPECT_EQ(graph->AddFilter(filters[0], L"Same"), S_OK);
  EXPECT_EQ(graph->AddFilter(filters[1], L"Same"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(NameOf(filters[1]), L"Same 0001");
  EXPECT_EQ(graph->AddFilter(filters[2], nullptr), S_OK);
  EXPECT_FALSE(NameOf(filters[2]).empty());
  std::wstring longName(300, L'n');
  EXPECT_EQ(graph->AddFilter(filters[3], longName.c_str()), S_OK);
  EXPECT_EQ(NameOf(filters[3]), longName.substr(0, 127));
  EXPECT_EQ(graph->AddFilter(filters[0], L"Again"), E_INVALIDARG);
  EXPECT_EQ(graph->AddFilter(nullptr, L"x"), E_POINTER);
  CComPtr<IBaseFilter> found;
  ASSERT_EQ(graph->FindFilterByName(L"Same 0001", &found), S_OK);
  EXPECT_EQ(found, filters[1]);
}

// The sink is paused first, so its failure ends Run with the sink's own code. Every filter, the
// source included, is then left stopped, and a later Run works once the failure is cleared.
TEST_F(GraphTest, FailedStateChangeLeavesTheGraphStopped) {
  BuildChain(10);
  sink->failPause = VFW_E_NO_ALLOCATOR;
  EXPECT_EQ(control->Run(), VFW_E_NO_ALLOCATOR);
  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  FILTER_STATE fs;
  EXPECT_EQ(src->GetState(0, &fs), S_OK);
  EXPECT_EQ(fs, State_Stopped);
  sink->failPause = S_OK;
  EXPECT_EQ(control->Run(), S_OK);
  EXPECT_EQ(NextEvent(20000), EC_COMPLETE);
  EXPECT_EQ(control->Stop(), S_OK);
}

// Each misuse returns its VFW_E_ code: an already-connected pin, a pin outside the graph,
// reconnecting an unconnected pin, no shared media type, and adding or removing filters while
// paused.
TEST_F(GraphTest, ConnectionErrorsAreThePlatformCodes) {
  BuildChain(10);
  EXPECT_EQ(graph->ConnectDirect(PinOf(src, 0), PinOf(cop, 0), nullptr), VFW_E_ALREADY_CONNECTED);
  CComPtr<IBaseFilter> outside = Make(new Sink(nullptr));
  EXPECT_EQ(graph->ConnectDirect(PinOf(cop, 1), PinOf(outside, 0), nullptr), VFW_E_NOT_IN_GRAPH);
  ASSERT_EQ(graph->AddFilter(outside, L"Outside"), S_OK);
  EXPECT_EQ(graph->Reconnect(PinOf(outside, 0)), VFW_E_NOT_CONNECTED);
  // A pin that takes nothing the other offers.
  CComPtr<IBaseFilter> renderer;
  ASSERT_EQ(CNullVideoRenderer::CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&renderer)), S_OK);
  ASSERT_EQ(graph->AddFilter(renderer, L"Video Renderer"), S_OK);
  ASSERT_EQ(graph->Disconnect(PinOf(snk, 0)), S_OK);
  ASSERT_EQ(graph->Disconnect(PinOf(cop, 1)), S_OK);
  EXPECT_EQ(graph->ConnectDirect(PinOf(cop, 1), PinOf(renderer, 0), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  // Reconnect keeps a working connection.
  ASSERT_EQ(graph->ConnectDirect(PinOf(cop, 1), PinOf(snk, 0), nullptr), S_OK);
  EXPECT_EQ(graph->Reconnect(PinOf(snk, 0)), S_OK);
  CComPtr<IPin> peer;
  EXPECT_EQ(PinOf(snk, 0)->ConnectedTo(&peer), S_OK);
  // Nothing changes while running.
  ASSERT_EQ(control->Pause(), S_OK);
  EXPECT_EQ(graph->RemoveFilter(cop), VFW_E_NOT_STOPPED);
  EXPECT_EQ(graph->AddFilter(Make(new Sink(nullptr)), L"Late"), VFW_E_NOT_STOPPED);
  EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(GraphTest, NullRenderersEndTheStreamAndPassSeekingUp) {
  // Registers the platform classes in the fresh registry, so the two CoCreateInstance calls below
  // can succeed.
  ASSERT_EQ(DShowRegisterPlatform(), S_OK);
  source = new Source(200, nullptr, "source", MEDIATYPE_Audio);
  src = Make(source);
  ASSERT_EQ(graph->AddFilter(src, L"Source"), S_OK);
  CComPtr<IBaseFilter> video, audioRenderer;
  ASSERT_EQ(CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                             reinterpret_cast<void**>(&video)),
            S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                             reinterpret_cast<void**>(&audioRenderer)),
            S_OK);
  CComQIPtr<IMediaSeeking> rs(audioRenderer);
  LONGLONG d = 0;
  EXPECT_EQ(rs->GetDuration(&d), VFW_E_NOT_CONNECTED);
  CComQIPtr<IBasicAudio> audio(audioRenderer);
  ASSERT_TRUE(audio);
  // Volume 1 is refused, while -500 is kept and read back unchanged.
  EXPECT_EQ(audio->put_Volume(1), E_INVALIDARG);
  EXPECT_EQ(audio->put_Volume(-500), S_OK);
  LONG volume = 0;
  EXPECT_EQ(audio->get_Volume(&volume), S_OK);
  EXPECT_EQ(volume, -500);
  CComQIPtr<IAMFilterMiscFlags> flags(audioRenderer);
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->GetMiscFlags(), AM_FILTER_MISC_FLAGS_IS_RENDERER);

  // Audio goes to the audio renderer only.
  ASSERT_EQ(graph->AddFilter(video, L"Video Renderer"), S_OK);
  // With only the video renderer in the graph, the audio source has nothing to connect to.
  EXPECT_EQ(graph->Render(PinOf(src, 0)), VFW_E_CANNOT_RENDER);
  ASSERT_EQ(graph->AddFilter(audioRenderer, L"Audio Renderer"), S_OK);
  ASSERT_EQ(graph->Render(PinOf(src, 0)), S_OK);
  CComPtr<IPin> peer;
  ASSERT_EQ(PinOf(src, 0)->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer.p, PinOf(audioRenderer, 0));

  // The graph seeks through the renderer to the source; the unconnected
  // video renderer is no end of a stream and does not count.
  ASSERT_EQ(seeking->GetDuration(&d), S_OK);
  EXPECT_EQ(d, 200 * kSampleTime);
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(NextEvent(20000), EC_COMPLETE);
  EXPECT_EQ(NextEvent(0), -1);
  ASSERT_EQ(control->Stop(), S_OK);
  LONGLONG start = 150 * kSampleTime;
  ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(NextEvent(20000), EC_COMPLETE);
  // delivered counts only this run: seeking to 150 of 200 samples leaves 50.
  EXPECT_EQ(source->pin->delivered, 50);
  ASSERT_EQ(control->Stop(), S_OK);
}

namespace {

// A cause a filter posts outlives the filter: the graph keeps it, out of
// the event queue, until its builder takes it once.
TEST_F(GraphTest, CausesOfFiltersTakenOutAreKeptForTheBuilder) {
  // Causes posted through the copier's sink stay with the graph after the copier is removed, apart
  // from the one posted after removal, when m_pSink is already null.
  BuildChain(10);
  auto* copier = dynamic_cast<CBaseFilter*>(cop.p);
  ASSERT_NE(copier, nullptr);
  CComQIPtr<IRunCause> causes(graph);
  ASSERT_TRUE(causes);
  EXPECT_FALSE(causes->HasRunCause());
  PostRunCause(copier->m_pSink, E_FAIL, "first\n");
  PostRunCause(copier->m_pSink, E_FAIL, "the file is of a kind not read\n");
  PostSetupDamaged(copier->m_pSink, MEDIASUBTYPE_PCM, "damaged set-up\n");
  ASSERT_EQ(graph->RemoveFilter(cop), S_OK);
  EXPECT_EQ(copier->m_pSink, nullptr);
  PostRunCause(copier->m_pSink, E_FAIL, "after it left\n");  // no graph: told nowhere

  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // Causes and damage marks never reach the event queue.
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  EXPECT_TRUE(causes->RefusedAsDamaged(MEDIASUBTYPE_PCM));
  EXPECT_FALSE(causes->RefusedAsDamaged(MEDIASUBTYPE_MPEG2_AUDIO));
  // A later cause replaces an earlier one, and TakeRunCause empties it, so a second take gets "".
  EXPECT_EQ(TakeRunCause(graph), "the file is of a kind not read\n");
  EXPECT_EQ(TakeRunCause(graph), "");
  EXPECT_FALSE(causes->HasRunCause());
  EXPECT_EQ(causes->SetupDamageText(), "damaged set-up\n");
  // A new source is tried: what the last one said goes.
  causes->NoteRunCause("refused\n");
  // Clears the cause, the damage marks and the damage text together.
  causes->ForgetRunCauses();
  EXPECT_FALSE(causes->HasRunCause());
  EXPECT_FALSE(causes->RefusedAsDamaged(MEDIASUBTYPE_PCM));
  EXPECT_EQ(causes->SetupDamageText(), "");
}

}  // namespace
