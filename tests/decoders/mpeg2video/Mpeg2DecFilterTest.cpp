// The decoder filter in a filter graph between a push source and a
// capturing sink, checked against libavcodec's decode of the same stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "decoders/mpeg2video/Mpeg2DecFilter.h"
#include "foundation/FilterHelpers.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/DShowRegister.h"
#include "platform/win32/Registry.h"
#include "splitters/mpeg/MpegSplitter.h"
#include "tests/decoders/mpeg2video/Mpeg2FilterTestPins.h"
#include "tests/decoders/mpeg2video/Mpeg2TestSupport.h"

namespace {

constexpr REFERENCE_TIME kFrame25 = 400000;

// The sequence header and its extensions at the start of an elementary stream.
std::vector<BYTE> SequenceHeader(const std::vector<uint8_t>& es) {
  // Scans for the first sequence header start code, 00 00 01 B3, then extends j to the next start
  // code that is not an extension (B5). For 00 00 01 B3 … 00 00 01 B5 … 00 00 01 B8 the result
  // runs from the B3 header's first zero up to just before the B8 code. If no sequence header is
  // found, the result is empty.
  for (size_t i = 0; i + 4 <= es.size(); ++i) {
    if (es[i] || es[i + 1] || es[i + 2] != 1 || es[i + 3] != 0xB3) continue;
    size_t j = i + 4;
    for (; j + 4 <= es.size(); ++j) {
      if (!es[j] && !es[j + 1] && es[j + 2] == 1 && es[j + 3] != 0xB5) break;
    }
    return {es.begin() + i, es.begin() + j};
  }
  return {};
}

CMediaType Mpeg2Type(const std::vector<uint8_t>& es, int w, int h) {
  // EXPECT_TRUE records a failed type build but still returns the type, so the test carries on and
  // fails at the connection instead.
  const auto seq = SequenceHeader(es);
  CMediaType mt;
  EXPECT_TRUE(MakeMpeg2VideoMediaType(&mt, seq.data(), static_cast<DWORD>(seq.size()), w, h));
  return mt;
}

CMediaType Mpeg1Type(const std::vector<uint8_t>& es, int w, int h) {
  const auto seq = SequenceHeader(es);
  // The vector value-initialises its bytes, so every MPEG1VIDEOINFO field not set below stays
  // zero. Its size is the fixed part up to bSequenceHeader plus the header bytes copied in after
  // it.
  std::vector<BYTE> block(offsetof(MPEG1VIDEOINFO, bSequenceHeader) + seq.size());
  auto* mvi = reinterpret_cast<MPEG1VIDEOINFO*>(block.data());
  // MPEG-1 input carries its frame period here, 40 ms for the 25 fps test streams.
  mvi->hdr.AvgTimePerFrame = kFrame25;
  mvi->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  mvi->hdr.bmiHeader.biWidth = w;
  mvi->hdr.bmiHeader.biHeight = h;
  mvi->cbSequenceHeader = static_cast<DWORD>(seq.size());
  std::memcpy(block.data() + offsetof(MPEG1VIDEOINFO, bSequenceHeader), seq.data(), seq.size());
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
  mt.SetFormatType(&FORMAT_MPEGVideo);
  mt.SetFormat(block.data(), static_cast<ULONG>(block.size()));
  return mt;
}

// Any format type other than FORMAT_VideoInfo is read as a VIDEOINFOHEADER2, so callers must only
// pass output types in one of those two layouts.
const BITMAPINFOHEADER* HeaderOf(const CMediaType& mt) {
  if (mt.formattype == FORMAT_VideoInfo) return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
}

// One output sample back to 4:2:0 planes (planar types) for comparison.
TestFrame PlanarFrame(const CapturedSample& s, const CMediaType& mt, int w, int h) {
  const BITMAPINFOHEADER* bih = HeaderOf(mt);
  // For these 8-bit planar types, biWidth doubles as the luma row pitch in bytes, and biHeight is
  // the buffer's allocated height, which may exceed h.
  const int pitch = bih->biWidth, oh = std::abs(bih->biHeight);
  TestFrame f;
  f.width = w;
  f.height = h;
  const BYTE* y = s.data.data();
  // Chroma planes follow luma at half pitch and half height. For a 208x112 buffer, the first
  // chroma plane starts at 208*112 = 23296 and the second 104*56 = 5824 bytes later, at 29120.
  const BYTE* u = y + pitch * oh;
  const BYTE* v = u + pitch / 2 * (oh / 2);
  // YV12 stores V before U, so the pointers are swapped to keep u and v meaning U and V.
  if (mt.subtype == MEDIASUBTYPE_YV12) std::swap(u, v);
  // Chroma covers pixel pairs: an odd size has one more chroma sample.
  for (int r = 0; r < h; ++r) f.y.insert(f.y.end(), y + r * pitch, y + r * pitch + w);
  // For a 601x451 picture this copies (451+1)/2 = 226 chroma rows of (601+1)/2 = 301 samples each.
  for (int r = 0; r < (h + 1) / 2; ++r) {
    f.u.insert(f.u.end(), u + r * pitch / 2, u + r * pitch / 2 + (w + 1) / 2);
    f.v.insert(f.v.end(), v + r * pitch / 2, v + r * pitch / 2 + (w + 1) / 2);
  }
  return f;
}

double PsnrBytes(const std::vector<double>& a, const std::vector<double>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// Compares a packed output sample with the reference frame, in the output's
// own colour space: YUY2 as luma and 4:2:2 chroma, RGB by the BT.601 studio
// range formulas.
double PackedPsnr(const CapturedSample& s, const CMediaType& mt, const TestFrame& ref) {
  const BITMAPINFOHEADER* bih = HeaderOf(mt);
  const int w = ref.width, h = ref.height;
  std::vector<double> ours, theirs;
  // YUY2 packs Y0 U Y1 V, so the luma of pixel x is byte 2x of a row two bytes per pixel wide.
  // Only luma is compared.
  if (mt.subtype == MEDIASUBTYPE_YUY2) {
    const int pitch = bih->biWidth * 2;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        ours.push_back(s.data[y * pitch + 2 * x]);
        theirs.push_back(ref.y[y * w + x]);
      }
    return PsnrBytes(ours, theirs);
  }
  const int bpp = bih->biBitCount / 8;
  // For 602 pixels of RGB24, the 1806 data bytes pad to a pitch of 1808.
  const int pitch = static_cast<int>(DibRowBytes(bih->biWidth, bih->biBitCount));  // rows padded to 4 bytes
  for (int y = 0; y < h; ++y) {
    // A positive biHeight is a bottom-up DIB, so the picture's top row y sits at buffer row h-1-y.
    const int row = bih->biHeight > 0 ? h - 1 - y : y;
    for (int x = 0; x < w; ++x) {
      // Studio-range luma: 16 maps to 0 and 235 to about 255.
      const double Y = 1.164 * (ref.y[y * w + x] - 16);
      // The 4:2:0 sample shared by a 2x2 block. With w = 602, pixel (5,3) uses chroma index
      // 1*301+2 = 303.
      const int c = (y / 2) * ((w + 1) / 2) + x / 2;
      const double U = ref.u[c] - 128.0, V = ref.v[c] - 128.0;
      // The reference is listed in B, G, R order to match the byte order of RGB24 and RGB32
      // pixels, and is clamped to 0..255 before comparison.
      const double rgb[3] = {Y + 2.018 * U, Y - 0.813 * V - 0.391 * U, Y + 1.596 * V};  // B, G, R
      const BYTE* p = s.data.data() + row * pitch + x * bpp;
      if (bpp == 2) {
        // Little-endian RGB565 holds blue in bits 0-4, green in bits 5-10 and red in bits 11-15.
        // Each field is rescaled to 0..255, so 31 or 63 becomes 255.
        const int v16 = p[0] | (p[1] << 8);
        const double got[3] = {(v16 & 31) * 255.0 / 31, ((v16 >> 5) & 63) * 255.0 / 63, (v16 >> 11) * 255.0 / 31};
        for (int c = 0; c < 3; ++c) {
          ours.push_back(got[c]);
          theirs.push_back(std::clamp(rgb[c], 0.0, 255.0));
        }
      } else {
        for (int c = 0; c < 3; ++c) {
          ours.push_back(p[c]);
          theirs.push_back(std::clamp(rgb[c], 0.0, 255.0));
        }
      }
    }
  }
  return PsnrBytes(ours, theirs);
}

// Predicate for the capture sink: it connects only to a video type of exactly this subtype.
bool AcceptSubtype(const CMediaType& mt, const GUID& sub) { return mt.majortype == MEDIATYPE_Video && mt.subtype == sub; }

// Each test gets a fresh filter graph over its own empty registry directory, named suite.test, so
// persisted decoder settings never leak between tests.
class Mpeg2DecFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("PELLOMAR_REGISTRY_DIR");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::path(base ? base : "/tmp/pellomar-mpeg2filter-test") /
           (std::string(info->test_suite_name()) + "." + info->name());
    // Clears what an earlier run of the same test left behind.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    if (base) saved_ = base;
    // The registry layer is pointed at the per-test directory and reloaded before the platform
    // registers its filters there.
    setenv("PELLOMAR_REGISTRY_DIR", dir_.c_str(), 1);
    RegistryReloadForTest();
    ASSERT_EQ(DShowRegisterPlatform(), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    // The graph's control interface, used to pause streaming and to stop it in TearDown.
    control = CComQIPtr<IMediaControl>(graph);
  }
  void TearDown() override {
    // Streaming is stopped before the graph and filters are released.
    if (control) control->Stop();
    control.Release();
    graph.Release();
    // The previous directory is put back only if one was set; otherwise the per-test value stays
    // in the environment.
    if (!saved_.empty()) setenv("PELLOMAR_REGISTRY_DIR", saved_.c_str(), 1);
    RegistryReloadForTest();
  }

  // decoderRef owns the new filter. The raw pointer returned stays valid only while decoderRef
  // holds it, which is why releasing decoderRef ends that decoder.
  CMpeg2DecFilter* NewDecoder() {
    IBaseFilter* f = nullptr;
    EXPECT_EQ(CMpeg2DecFilter::CreateObject(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&f)), S_OK);
    decoderRef.Attach(f);
    return static_cast<CMpeg2DecFilter*>(f);
  }

  // Source -> decoder -> sink in the graph; S_OK when both links connect.
  HRESULT Build(const CMediaType& in, std::function<bool(const CMediaType&)> accept,
                const CMediaType* subpic = nullptr) {
    // A decoder that the test created and configured earlier is reused; only otherwise is a new
    // one made.
    if (!decoder) decoder = NewDecoder();
    // The refs keep source and sink alive, and the raw pointers give the tests access to their
    // pins and captured samples.
    source = new CPushSource(in, subpic);
    sourceRef = source;
    sink = new CCaptureSink(std::move(accept));
    sinkRef = sink;
    graph->AddFilter(source, L"Source");
    graph->AddFilter(decoder, L"Decoder");
    graph->AddFilter(sink, L"Sink");
    // Decoder pin 0 is the video input, 1 the output and 2 the subpicture input, the order
    // PinsAndPropertyPage checks. The subpicture link is made only when a subpicture type is
    // given.
    HRESULT hr = graph->ConnectDirect(source->m_pins[0], decoder->GetPin(0), nullptr);
    if (FAILED(hr)) return hr;
    if (subpic && FAILED(hr = graph->ConnectDirect(source->m_pins[1], decoder->GetPin(2), nullptr))) return hr;
    return graph->ConnectDirect(decoder->GetPin(1), sink->m_pin, nullptr);
  }

  // Pushes the stream in pieces (the first with time 0), then ends it.
  void Push(const std::vector<uint8_t>& es, size_t chunk) {
    // The graph must be paused for the filters to accept samples. Every piece after the first is
    // sent with -1, which carries no time.
    ASSERT_EQ(control->Pause(), S_OK);
    for (size_t pos = 0; pos < es.size(); pos += chunk)
      ASSERT_EQ(source->m_pins[0]->Send(es.data() + pos, std::min(chunk, es.size() - pos), pos == 0 ? 0 : -1), S_OK);
    // End of stream lets the decoder deliver the pictures it still holds, such as the last
    // reference picture.
    source->m_pins[0]->DeliverEndOfStream();
  }

  // The graph, its control interface and the three filters (raw pointers plus owning refs) shared
  // by each test.
  CComPtr<IGraphBuilder> graph;
  CComQIPtr<IMediaControl> control;
  CMpeg2DecFilter* decoder = nullptr;
  CPushSource* source = nullptr;
  CCaptureSink* sink = nullptr;
  CComPtr<IBaseFilter> decoderRef, sourceRef, sinkRef;
  // Per-test registry directory and the environment value it replaced.
  std::filesystem::path dir_;
  std::string saved_;
};

struct StreamCase {
  // File name of a test stream, whether it is MPEG-1 (which selects the input type), and its width
  // and height.
  const char* file;
  bool mpeg1;
  int w, h;
};

class EveryFrame : public Mpeg2DecFilterTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(EveryFrame, DeliveredWithTimesAndMatchFfmpeg) {
  const StreamCase c = GetParam();
  const auto es = ReadTestFile(c.file);
  // The libavcodec decode that each delivered frame is compared against.
  const auto ref = ReferenceDecode(es);
  ASSERT_FALSE(ref.empty());
  const CMediaType in = c.mpeg1 ? Mpeg1Type(es, c.w, c.h) : Mpeg2Type(es, c.w, c.h);
  ASSERT_EQ(Build(in, [](const CMediaType& mt) { return AcceptSubtype(mt, MEDIASUBTYPE_YV12); }), S_OK);
  // 1000-byte pieces split pictures and headers across samples.
  Push(es, 1000);
  const auto& got = sink->m_pin->samples;
  // The counts must match exactly, so the decoder must also deliver the final reference picture at
  // end of stream.
  ASSERT_EQ(got.size(), ref.size());  // the last reference picture too
  EXPECT_EQ(sink->m_pin->endOfStream, 1);
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].timeResult, S_OK);
    // Frame i must span i*400000 to (i+1)*400000. Frame 3, for example, runs from 1200000 to
    // 1600000.
    EXPECT_EQ(got[i].start, static_cast<REFERENCE_TIME>(i) * kFrame25) << i;
    EXPECT_EQ(got[i].stop, static_cast<REFERENCE_TIME>(i + 1) * kFrame25) << i;
    EXPECT_GE(Psnr(PlanarFrame(got[i], sink->m_pin->type, c.w, c.h), ref[i]), 48.0) << "frame " << i;
  }
}

// Covers two GOP structures, a size that is not whole macroblocks, and the same size as MPEG-1.
INSTANTIATE_TEST_SUITE_P(Streams, EveryFrame,
                         ::testing::Values(StreamCase{"mpeg2-gop12-b2.m2v", false, 176, 144},
                                           StreamCase{"mpeg2-gop30-b3.m2v", false, 176, 144},
                                           StreamCase{"mpeg2-odd-208x112.m2v", false, 208, 112},
                                           StreamCase{"mpeg1-odd-208x112.m1v", true, 208, 112}));

// Pictures are decoded into the output buffers: one that downstream still
// holds (and reads later) is not written again, also while it is a
// reference of the pictures decoded meanwhile.
TEST_F(Mpeg2DecFilterTest, HeldPicturesKeepTheirContent) {
  const auto es = ReadTestFile("mpeg2-gop12-b2.m2v");
  const auto ref = ReferenceDecode(es);
  ASSERT_EQ(Build(Mpeg2Type(es, 176, 144), [](const CMediaType& mt) { return AcceptSubtype(mt, MEDIASUBTYPE_I420); }),
            S_OK);
  // The sink keeps delivered samples, so the decoder must not decode new pictures into buffers
  // still held downstream.
  sink->m_pin->hold = 1;
  Push(es, 4096);
  const auto& got = sink->m_pin->samples;
  ASSERT_EQ(got.size(), ref.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_GE(Psnr(PlanarFrame(got[i], sink->m_pin->type, 176, 144), ref[i]), 48.0) << "frame " << i;
}

class OutputSubtype : public Mpeg2DecFilterTest, public ::testing::WithParamInterface<const GUID*> {};

TEST_P(OutputSubtype, PictureMatchesFfmpeg) {
  const GUID sub = *GetParam();
  const auto es = ReadTestFile("mpeg2-gop12-b2.m2v");
  const auto ref = ReferenceDecode(es);
  ASSERT_EQ(Build(Mpeg2Type(es, 176, 144), [sub](const CMediaType& mt) { return AcceptSubtype(mt, sub); }), S_OK);
  // The connection must have settled on exactly the subtype the sink accepts.
  ASSERT_EQ(sink->m_pin->type.subtype, sub);
  Push(es, 4096);
  const auto& got = sink->m_pin->samples;
  ASSERT_EQ(got.size(), ref.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const bool planar = sub == MEDIASUBTYPE_YV12 || sub == MEDIASUBTYPE_I420 || sub == MEDIASUBTYPE_IYUV;
    const double psnr = planar ? Psnr(PlanarFrame(got[i], sink->m_pin->type, 176, 144), ref[i])
                               : PackedPsnr(got[i], sink->m_pin->type, ref[i]);
    // Packed and RGB outputs are checked against formulas after rounding and, for RGB565, 5- and
    // 6-bit quantisation, so a 30 dB bar applies instead of 48.
    EXPECT_GE(psnr, planar ? 48.0 : 30.0) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Subtypes, OutputSubtype,
                         ::testing::Values(&MEDIASUBTYPE_YV12, &MEDIASUBTYPE_I420, &MEDIASUBTYPE_IYUV,
                                           &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24,
                                           &MEDIASUBTYPE_RGB565));

// Sizes that are not whole macroblocks: pictures leave at the stream's
// size (an odd side one pixel larger) in the type the output was connected
// with, so nothing downstream has to follow a size change.
struct SizeCase {
  // Stream size, possibly odd, whether it is coded interlaced, and the output subtype to connect.
  int w, h;
  bool interlaced;
  const GUID* subtype;
};

class PictureSize : public Mpeg2DecFilterTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PictureSize, IsTheStreamsAndMatchesFfmpeg) {
  const SizeCase c = GetParam();
  const std::string file = (dir_ / "stream.m2v").string();
  const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
  // Generates 0.48 s at 25 fps, which is 12 frames in 6-frame GOPs with 2 B pictures. The
  // interlaced case codes field DCT and motion, top field first.
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + size +
                          ":rate=25:duration=0.48 -c:v mpeg2video -g 6 -bf 2 -b:v 2M " +
                          (c.interlaced ? "-flags +ilme+ildct -top 1 " : "") + "-f mpeg2video '" + file + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(file, std::ios::binary);
  // The whole generated file is read as one elementary stream.
  const std::vector<uint8_t> es((std::istreambuf_iterator<char>(in)), {});
  const auto ref = ReferenceDecode(es);
  ASSERT_FALSE(ref.empty());
  decoder = NewDecoder();
  // With weave, decoded fields stay interleaved as coded, matching the reference's frame layout.
  decoder->SetDeinterlaceMethod(DIWeave);  // the fields as coded, comparable with the reference
  const GUID sub = *c.subtype;
  ASSERT_EQ(Build(Mpeg2Type(es, c.w, c.h), [sub](const CMediaType& mt) { return AcceptSubtype(mt, sub); }), S_OK);
  const BITMAPINFOHEADER* bih = HeaderOf(sink->m_pin->type);
  // Each side rounds up to even: 601x451 must connect as 602x452, and 200x150 stays as it is.
  EXPECT_EQ(bih->biWidth, (c.w + 1) & ~1);
  EXPECT_EQ(std::abs(bih->biHeight), (c.h + 1) & ~1);
  Push(es, 4096);
  const auto& got = sink->m_pin->samples;
  ASSERT_EQ(got.size(), ref.size());
  for (size_t i = 0; i < got.size(); ++i) {
    // Every sample must fill the whole image of the connected type, so the size never changes
    // mid-stream.
    ASSERT_EQ(got[i].data.size(), VideoImageBytes(*bih)) << "frame " << i;
    const bool planar = sub == MEDIASUBTYPE_YV12;
    const double psnr = planar ? Psnr(PlanarFrame(got[i], sink->m_pin->type, c.w, c.h), ref[i])
                               : PackedPsnr(got[i], sink->m_pin->type, ref[i]);
    EXPECT_GE(psnr, planar ? 48.0 : 30.0) << "frame " << i;
  }
}

// An even size that is not whole macroblocks, a larger interlaced stream to RGB24, and odd width
// and height.
INSTANTIATE_TEST_SUITE_P(Sizes, PictureSize,
                         ::testing::Values(SizeCase{200, 150, false, &MEDIASUBTYPE_YV12},
                                           SizeCase{602, 454, true, &MEDIASUBTYPE_RGB24},
                                           SizeCase{601, 451, false, &MEDIASUBTYPE_YV12}));

// The display aspect ffprobe gives a file's first video stream, as x / y.
double ProbeDisplayAspect(const std::string& path) {
  // Reads ffprobe's "X:Y" output, for example "16:9" giving 1.777…. A failed launch, an unparsed
  // reply or a zero Y yields 0.
  const std::string cmd =
      "ffprobe -v error -select_streams v:0 -show_entries stream=display_aspect_ratio -of csv=p=0 '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  int x = 0, y = 0;
  const int n = fscanf(p, "%d:%d", &x, &y);
  pclose(p);
  return n == 2 && y ? static_cast<double>(x) / y : 0;
}

// A 16:9 MPEG-1 stream carries its aspect only as the sequence header's pel
// aspect code; the output type shows it whether the input type brings it
// in the pels-per-metre fields (as the MPEG splitter writes them for the
// stream in a program stream) or only in the sequence header it holds.
struct AspectInput {
  // The test-name suffix, and whether the input type comes from the MPEG splitter or from the
  // stream's sequence header.
  const char* name;
  bool fromSplitter;
};

class Mpeg1Aspect : public Mpeg2DecFilterTest, public ::testing::WithParamInterface<AspectInput> {};

TEST_P(Mpeg1Aspect, ReachesTheOutputType) {
  const std::string file = "mpeg1-16x9.m1v";
  const double want = ProbeDisplayAspect(TestDataPath(file));
  // A 0 means ffprobe failed or gave no aspect, which the test cannot check against.
  ASSERT_GT(want, 0);
  CMediaType in;
  if (GetParam().fromSplitter) {
    const std::string path = (dir_ / "wrapped.mpg").string();
    // Stream-copies the elementary stream into an MPEG program stream without re-encoding it, so
    // the splitter sees the same sequence header.
    const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + TestDataPath(file) + "' -c copy -f mpeg '" + path + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    HRESULT hr = S_OK;
    auto* splitter = new CMpegSourceFilter(nullptr, &hr);
    CComPtr<IBaseFilter> hold(splitter);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(graph->AddFilter(hold, L"Splitter"), S_OK);
    ASSERT_EQ(CComQIPtr<IFileSourceFilter>(hold)->Load(std::wstring(path.begin(), path.end()).c_str(), nullptr),
              S_OK);
    // Takes the first media type the splitter offers on its first pin. The splitter is then
    // removed, so the graph holds only source, decoder and sink.
    ASSERT_EQ(static_cast<CBasePin*>(splitter->GetPin(0))->GetMediaType(0, &in), S_OK);
    graph->RemoveFilter(hold);
  } else {
    in = Mpeg1Type(ReadTestFile(file), 352, 288);
  }
  // Only a VIDEOINFOHEADER2 output carries the picture aspect fields read below.
  ASSERT_EQ(Build(in, [](const CMediaType& mt) {
              return AcceptSubtype(mt, MEDIASUBTYPE_YV12) && mt.formattype == FORMAT_VideoInfo2;
            }),
            S_OK);
  const auto* vih2 = reinterpret_cast<const VIDEOINFOHEADER2*>(sink->m_pin->type.pbFormat);
  ASSERT_GT(vih2->dwPictAspectRatioY, 0u);
  const double got = static_cast<double>(vih2->dwPictAspectRatioX) / vih2->dwPictAspectRatioY;
  // The pel aspect codes round: within half a percent of ffprobe's reading,
  // and near enough 16:9 to tell it from the 11:9 of square pixels.
  EXPECT_NEAR(got, want, want * 0.005);
  // 3% of 16/9 is about 0.053, which excludes the 11/9 ≈ 1.222 that square pixels at 352x288 would
  // give.
  EXPECT_NEAR(got, 16.0 / 9, 16.0 / 9 * 0.03);
  // The VIDEOINFOHEADER twin carries the same aspect in pels per metre.
  CMediaType twin;
  // The test expects the decoder's output type at position 1 to be the FORMAT_VideoInfo form of
  // the same picture.
  ASSERT_EQ(decoder->GetMediaType(1, &twin), S_OK);
  ASSERT_EQ(twin.formattype, FORMAT_VideoInfo);
  const BITMAPINFOHEADER& bih = reinterpret_cast<const VIDEOINFOHEADER*>(twin.pbFormat)->bmiHeader;
  // This holds when the pixel shape Y/X pels equals 288*ARx / (352*ARy). For 16:9 that is
  // 4608/3168 ≈ 1.45, which scaled by 352/288 gives back 16:9.
  EXPECT_EQ(static_cast<int64_t>(bih.biYPelsPerMeter) * 352 * vih2->dwPictAspectRatioY,
            static_cast<int64_t>(bih.biXPelsPerMeter) * 288 * vih2->dwPictAspectRatioX);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Mpeg1Aspect,
                         ::testing::Values(AspectInput{"splitter", true}, AspectInput{"sequence_header", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Mpeg2DecFilterTest, PlanarOutputRefusedWhenDisabled) {
  decoder = NewDecoder();
  // With planar YUV disabled and a sink that takes any video type, the first type that connects
  // must be YUY2. The setting is restored at the end.
  decoder->EnablePlanarYUV(false);
  const auto es = ReadTestFile("mpeg2-gop12-b2.m2v");
  ASSERT_EQ(Build(Mpeg2Type(es, 176, 144), [](const CMediaType& mt) { return mt.majortype == MEDIATYPE_Video; }),
            S_OK);
  EXPECT_EQ(sink->m_pin->type.subtype, MEDIASUBTYPE_YUY2);
  decoder->EnablePlanarYUV(true);
}

TEST_F(Mpeg2DecFilterTest, SequenceHeaderWithoutStartCodeIsRefused) {
  const auto es = ReadTestFile("mpeg2-gop12-b2.m2v");
  CMediaType mt = Mpeg2Type(es, 176, 144);
  // Flipping the first byte turns the 00 of the start code into FF.
  reinterpret_cast<MPEG2VIDEOINFO*>(mt.pbFormat)->dwSequenceHeader[0] ^= 0xFF;
  decoder = NewDecoder();
  EXPECT_EQ(decoder->CheckInputType(&mt), VFW_E_TYPE_NOT_ACCEPTED);
  // A length past the block is refused too, rather than read.
  CMediaType longer = Mpeg2Type(es, 176, 144);
  // Declares far more header bytes than the format block holds.
  reinterpret_cast<MPEG2VIDEOINFO*>(longer.pbFormat)->cbSequenceHeader = 100000;
  EXPECT_EQ(decoder->CheckInputType(&longer), VFW_E_TYPE_NOT_ACCEPTED);
  const CMediaType good = Mpeg2Type(es, 176, 144);
  EXPECT_EQ(decoder->CheckInputType(&good), S_OK);
}

TEST_F(Mpeg2DecFilterTest, LateQualitySkipsBPictures) {
  const auto es = ReadTestFile("mpeg2-gop12-b2.m2v");
  const auto ref = ReferenceDecode(es);
  ASSERT_EQ(Build(Mpeg2Type(es, 176, 144), [](const CMediaType& mt) { return AcceptSubtype(mt, MEDIASUBTYPE_YV12); }),
            S_OK);
  // A Famine quality message reporting the stream 1500000 units late, 150 ms in 100 ns units.
  Quality q{Famine, 1000, 1500000, 0};
  ASSERT_EQ(decoder->AlterQuality(q), S_OK);
  Push(es, 4096);
  // A decode of the whole stream, with each frame's coding type, gives the count of non-B pictures
  // (coding type 3 is B).
  const auto all = OurDecode(es, 4096, 1);
  ASSERT_EQ(all.frames.size(), ref.size());
  const size_t references = std::count_if(all.frames.begin(), all.frames.end(),
                                          [](const TestFrame& f) { return f.codingType != 3; });
  EXPECT_LT(references, ref.size());
  EXPECT_EQ(sink->m_pin->samples.size(), references);
}

TEST_F(Mpeg2DecFilterTest, PicturesBeforeTheFirstIPictureAfterADiscontinuityAreNotDelivered) {
  const auto es = ReadTestFile("mpeg2-gop12-b2.m2v");
  ASSERT_EQ(Build(Mpeg2Type(es, 176, 144), [](const CMediaType& mt) { return AcceptSubtype(mt, MEDIASUBTYPE_YV12); }),
            S_OK);
  ASSERT_EQ(control->Pause(), S_OK);
  // The stream from its second picture on: P and B pictures first.
  size_t second = 0;
  // Counts picture start codes 00 00 01 00; second ends as the offset of the second picture.
  for (size_t i = 0, pictures = 0; i + 4 < es.size(); ++i)
    if (!es[i] && !es[i + 1] && es[i + 2] == 1 && es[i + 3] == 0 && ++pictures == 2) {
      second = i;
      break;
    }
  ASSERT_GT(second, 0u);
  const auto seq = SequenceHeader(es);
  std::vector<uint8_t> cut(seq.begin(), seq.end());
  cut.insert(cut.end(), es.begin() + second, es.end());
  for (size_t pos = 0; pos < cut.size(); pos += 4096)
    ASSERT_EQ(source->m_pins[0]->Send(cut.data() + pos, std::min<size_t>(4096, cut.size() - pos), pos ? -1 : 0, !pos),
              S_OK);
  source->m_pins[0]->DeliverEndOfStream();
  const auto ref = ReferenceDecode(es);
  // Everything before the second group's I picture is lost: at most 12 of
  // the frames, never none.
  EXPECT_LT(sink->m_pin->samples.size(), ref.size());
  // The loss is at most one 12-picture group.
  EXPECT_GE(sink->m_pin->samples.size(), ref.size() - 12);
}

// A stream that states its sequence header once (as mpeg2enc writes), cut
// inside a picture: what follows the break begins with the zeros of a slice's
// start code, which would join the end of the header the decoder starts
// again from. Everything from the next I picture on is still shown.
TEST_F(Mpeg2DecFilterTest, ABreakInAStreamThatStatesItsSequenceOnceLosesOnlyUntilTheNextIPicture) {
  const auto es = ReadTestFile("mpeg2-gop12-b2.m2v");
  const auto ref = ReferenceDecode(es);
  // At least 36 frames keeps ref.size() - 14 well above zero.
  ASSERT_GE(ref.size(), 36u);
  const auto seq = SequenceHeader(es);
  // Because the header ends in 00, the 00 01 that begins the data after the break forms a start
  // code together with it.
  ASSERT_EQ(seq.back(), 0x00);  // the extension ends in a zero byte
  auto startCode = [](const std::vector<uint8_t>& v, size_t i) { return !v[i] && !v[i + 1] && v[i + 2] == 1; };
  // The stream without the sequence headers after its first.
  std::vector<uint8_t> once(es.begin(), es.begin() + static_cast<ptrdiff_t>(seq.size()));
  // Copies the stream, but skips each later sequence header together with its extensions, from its
  // B3 code to the next start code that is not B5.
  for (size_t i = seq.size(); i < es.size();) {
    if (i + 4 <= es.size() && startCode(es, i) && es[i + 3] == 0xB3) {
      size_t j = i + 4;
      while (j + 4 <= es.size() && !(startCode(es, j) && es[j + 3] != 0xB5)) ++j;
      i = j;
      continue;
    }
    once.push_back(es[i++]);
  }
  // The break: from the second slice of the second picture, less the first
  // zero of its start code.
  size_t cut = 0;
  // Finds the second slice start code (01..AF) inside the second picture. cut is set one byte past
  // its start, so the first zero is dropped.
  for (size_t i = 0, pictures = 0, slices = 0; i + 4 <= once.size(); ++i) {
    if (!startCode(once, i)) continue;
    if (once[i + 3] == 0x00) ++pictures;
    if (pictures == 2 && once[i + 3] >= 0x01 && once[i + 3] <= 0xAF && ++slices == 2) {
      cut = i + 1;
      break;
    }
  }
  ASSERT_GT(cut, 0u);
  ASSERT_EQ(Build(Mpeg2Type(es, 176, 144), [](const CMediaType& mt) { return AcceptSubtype(mt, MEDIASUBTYPE_YV12); }),
            S_OK);
  ASSERT_EQ(control->Pause(), S_OK);
  // Up to 200 bytes before the break, then from it on (4 KB samples).
  auto send = [&](size_t from, size_t to, REFERENCE_TIME start) {
    for (size_t pos = from; pos < to; pos += 4096)
      ASSERT_EQ(source->m_pins[0]->Send(once.data() + pos, std::min<size_t>(4096, to - pos), pos == from ? start : -1,
                                        pos == from),
                S_OK);
  };
  // 200 bytes before the break are left out, and the data after the break is resent with time
  // 3*400000.
  send(0, cut - 200, 0);
  send(cut, once.size(), 3 * kFrame25);
  source->m_pins[0]->DeliverEndOfStream();
  const auto& got = sink->m_pin->samples;
  // At most the first group (12 pictures) and the open group's B pictures
  // after it are lost.
  EXPECT_GE(got.size(), ref.size() - 14);
  ASSERT_FALSE(got.empty());
  // The last picture must still match the reference.
  EXPECT_GE(Psnr(PlanarFrame(got.back(), sink->m_pin->type, 176, 144), ref.back()), 48.0);
}

TEST_F(Mpeg2DecFilterTest, DamagedInputDoesNotCrash) {
  const auto es = ReadTestFile("mpeg2-gop12-b2.m2v");
  ASSERT_EQ(Build(Mpeg2Type(es, 176, 144), [](const CMediaType& mt) { return AcceptSubtype(mt, MEDIASUBTYPE_RGB32); }),
            S_OK);
  ASSERT_EQ(control->Pause(), S_OK);
  // A fixed seed makes each damaged stream and each chunking the same on every run.
  std::mt19937 rng(7);
  for (int round = 0; round < 3; ++round) {
    std::vector<uint8_t> bad = es;
    // Each of the 3 rounds overwrites 200 random bytes, drops up to 1999 bytes from the end, and
    // sends chunks of 1 to 3000 bytes. About one chunk in 4 gets a time and one in 16 gets the
    // fourth argument set.
    for (int i = 0; i < 200; ++i) bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
    bad.resize(bad.size() - rng() % 2000);
    for (size_t pos = 0; pos < bad.size();) {
      const size_t n = 1 + rng() % 3000;
      source->m_pins[0]->Send(bad.data() + pos, std::min(n, bad.size() - pos), rng() % 4 ? -1 : pos * 10,
                              rng() % 16 == 0);
      pos += n;
    }
  }
  source->m_pins[0]->DeliverEndOfStream();
  // After all the damage, end of stream must still arrive exactly once, and some picture must have
  // been delivered.
  EXPECT_EQ(sink->m_pin->endOfStream, 1);
  EXPECT_GT(sink->m_pin->samples.size(), 0u);
}

TEST_F(Mpeg2DecFilterTest, SettingsPersistInTheRegistry) {
  {
    CMpeg2DecFilter* d = NewDecoder();
    d->SetDeinterlaceMethod(DIBob);
    d->SetBrightness(12.5f);
    d->SetContrast(1.25f);
    d->SetHue(-30.0f);
    d->SetSaturation(0.5f);
    d->EnableForcedSubtitles(false);
    d->EnablePlanarYUV(false);
    d->EnableInterlaced(true);
    // Releasing the only reference ends this decoder. The test expects its settings to be in the
    // registry after that.
    decoderRef.Release();
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Brisdane\\Filters\\MPEG Video Decoder", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD v = 0, type = 0, size = sizeof(v);
  ASSERT_EQ(RegQueryValueExA(key, "Contrast", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  float contrast;
  // The float contrast is stored bit for bit in a REG_DWORD value, so its 4 bytes are copied back
  // into a float.
  std::memcpy(&contrast, &v, 4);
  EXPECT_EQ(contrast, 1.25f);
  RegCloseKey(key);

  // A new decoder must start with all the values set above.
  CMpeg2DecFilter* d = NewDecoder();
  EXPECT_EQ(d->GetDeinterlaceMethod(), DIBob);
  EXPECT_EQ(d->GetBrightness(), 12.5f);
  EXPECT_EQ(d->GetContrast(), 1.25f);
  EXPECT_EQ(d->GetHue(), -30.0f);
  EXPECT_EQ(d->GetSaturation(), 0.5f);
  EXPECT_FALSE(d->IsForcedSubtitlesEnabled());
  EXPECT_FALSE(d->IsPlanarYUVEnabled());
  EXPECT_TRUE(d->IsInterlacedEnabled());
}

TEST_F(Mpeg2DecFilterTest, BrightnessShiftsLumaThroughTheGeneralPath) {
  decoder = NewDecoder();
  decoder->SetBrightness(20.0f);
  const auto es = ReadTestFile("mpeg2-gop12-b2.m2v");
  const auto ref = ReferenceDecode(es);
  ASSERT_EQ(Build(Mpeg2Type(es, 176, 144), [](const CMediaType& mt) { return AcceptSubtype(mt, MEDIASUBTYPE_I420); }),
            S_OK);
  Push(es, 4096);
  ASSERT_EQ(sink->m_pin->samples.size(), ref.size());
  const TestFrame f = PlanarFrame(sink->m_pin->samples[0], sink->m_pin->type, 176, 144);
  double diff = 0;
  for (size_t i = 0; i < f.y.size(); ++i) diff += f.y[i] - ref[0].y[i];
  // The mean luma shift over the first picture must be 20 ± 2.
  EXPECT_NEAR(diff / f.y.size(), 20.0, 2.0);  // clipping at 255 only lowers it a little
  // The setting is put back to 0 before the test ends.
  decoder->SetBrightness(0.0f);
}

TEST_F(Mpeg2DecFilterTest, BobDeliversEveryPictureTwiceInHalves) {
  decoder = NewDecoder();
  decoder->SetDeinterlaceMethod(DIBob);
  const auto es = ReadTestFile("mpeg2-gop12-b2.m2v");
  const auto ref = ReferenceDecode(es);
  ASSERT_EQ(Build(Mpeg2Type(es, 176, 144), [](const CMediaType& mt) { return AcceptSubtype(mt, MEDIASUBTYPE_YV12); }),
            S_OK);
  Push(es, 4096);
  const auto& got = sink->m_pin->samples;
  // Every picture leaves as two samples, so the count doubles and sample i starts at i*200000,
  // half a frame apart.
  ASSERT_EQ(got.size(), 2 * ref.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].start, static_cast<REFERENCE_TIME>(i) * kFrame25 / 2);
  decoder->SetDeinterlaceMethod(DIAuto);
}

TEST_F(Mpeg2DecFilterTest, PinsAndPropertyPage) {
  decoder = NewDecoder();
  // Exactly 4 pins, named Video, Output, SubPicture and ~CC in that order; index 4 gives null.
  ASSERT_EQ(decoder->GetPinCount(), 4);
  PIN_INFO info{};
  const wchar_t* names[] = {L"Video", L"Output", L"SubPicture", L"~CC"};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(decoder->GetPin(i)->QueryPinInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, names[i]);
    // QueryPinInfo adds a reference to the filter, which is released here.
    info.pFilter->Release();
  }
  EXPECT_EQ(decoder->GetPin(4), nullptr);
  CComQIPtr<ISpecifyPropertyPages2> pages(static_cast<IBaseFilter*>(decoder));
  ASSERT_TRUE(pages);
  CAUUID list{};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_EQ(list.pElems[0], CLSID_Mpeg2DecPropertyPage);
  // The single page CLSID comes in a task-memory array that the caller frees.
  CoTaskMemFree(list.pElems);
  // Creating the page with a null output pointer must fail with E_POINTER.
  EXPECT_EQ(pages->CreatePage(CLSID_Mpeg2DecPropertyPage, nullptr), E_POINTER);
}

}  // namespace
