// The FLV splitter: pins, types, payloads and times against libavformat;
// pins of codecs nothing reads; VP6 headers, extended time stamps and tags too small
// for their headers from a tag writer of the tests; seeking; damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "foundation/FilterHelpers.h"
#include "splitters/flv/FLVSplitter.h"
#include "tests/splitters/SplitterGraph.h"

namespace {

using namespace splittertest;
using Bytes = std::vector<BYTE>;
using Graph = SourceGraph<CFLVSourceFilter>;

// Reads a whole test data file into memory, so that tags can be taken from it or it can be
// rewritten before a graph opens it.
Bytes Load(const char* name) { return MemAsyncReader::LoadFile(TestDataPath(name)); }

// One FLV tag as the builder writes it. The tests use type 9 for video and 8 for audio. ms is the
// time in milliseconds: its low 24 bits go in the time field and bits 24 to 31 go in the extension
// byte.
struct Tag {
  BYTE type;
  UINT32 ms;
  Bytes data;
};

// An FLV file: the header (with its two stream flags) and the tags.
Bytes Flv(const std::vector<Tag>& tags, bool audioFlag = true, bool videoFlag = true, BYTE version = 1) {
  // The header is 9 bytes: "FLV", the version, a flags byte (4 for audio, 1 for video) and a
  // big-endian data offset of 9, so the first back pointer follows it directly.
  Bytes out = {'F', 'L', 'V', version, BYTE((audioFlag ? 4 : 0) | (videoFlag ? 1 : 0)), 0, 0, 0, 9};
  // Each tag is preceded by the size of the tag before it: 0 before the first, then 11 header
  // bytes plus that tag's data.
  UINT32 previous = 0;
  for (const Tag& t : tags) {
    const UINT32 n = static_cast<UINT32>(t.data.size());
    out.insert(out.end(), {BYTE(previous >> 24), BYTE(previous >> 16), BYTE(previous >> 8), BYTE(previous)});
    // The 11-byte tag header is the type, a 24-bit big-endian data size, the low 24 bits of the
    // time, the extension byte with bits 24 to 31, and a zero stream id. For example, ms
    // 0x01000018 is written as 00 00 18 followed by 01.
    out.insert(out.end(), {t.type, BYTE(n >> 16), BYTE(n >> 8), BYTE(n), BYTE(t.ms >> 16), BYTE(t.ms >> 8), BYTE(t.ms),
                           BYTE(t.ms >> 24), 0, 0, 0});
    out.insert(out.end(), t.data.begin(), t.data.end());
    previous = 11 + n;
  }
  // The file ends with the back pointer of the last tag, so a reader of back pointers finds every
  // tag.
  out.insert(out.end(), {BYTE(previous >> 24), BYTE(previous >> 16), BYTE(previous >> 8), BYTE(previous)});
  return out;
}

// The tags of an FLV file.
std::vector<Tag> ReadTags(const Bytes& flv) {
  // Undoes Flv: it walks from the header's data offset and gives each whole tag's type, full time
  // and data. The file must hold at least the 9 header bytes.
  std::vector<Tag> tags;
  // The data offset is the big-endian value in bytes 5 to 8 of the header.
  size_t pos = static_cast<size_t>(flv[5]) << 24 | flv[6] << 16 | flv[7] << 8 | flv[8];
  // A tag needs at least 15 bytes: a 4-byte back pointer and the 11-byte header.
  while (pos + 15 <= flv.size()) {
    const BYTE* h = flv.data() + pos + 4;
    const size_t n = static_cast<size_t>(h[1]) << 16 | h[2] << 8 | h[3];
    // A tag whose data runs past the end of the bytes stops the walk, so a cut file gives only its
    // whole tags.
    if (pos + 15 + n > flv.size()) break;
    // The time is rebuilt with the extension byte h[7] as its top 8 bits, which is the reverse of
    // the order Flv writes.
    tags.push_back({h[0], static_cast<UINT32>(h[7]) << 24 | h[4] << 16 | h[5] << 8 | h[6],
                    Bytes(flv.begin() + static_cast<ptrdiff_t>(pos + 15), flv.begin() + static_cast<ptrdiff_t>(pos + 15 + n))});
    pos += 15 + n;
  }
  return tags;
}

// A VP6 key frame's first bytes: frame type and quantiser, version and
// profile, [partition offset], stored and displayed macroblock rows and
// columns.
Bytes Vp6(BYTE rows, BYTE cols, BYTE shownRows, BYTE shownCols, bool separated = false) {
  // The frame bytes are followed by 20 filler bytes, so a splitter that reads the header finds it
  // complete. Macroblocks are 16 pixels, so 9 rows and 11 columns become the 176x144 that the
  // tests expect.
  Bytes b = {BYTE(separated ? 0x01 : 0x00), 0x46};
  // Only the separated form carries the two-byte partition offset, so the size bytes sit two bytes
  // later.
  if (separated) b.insert(b.end(), {0x00, 0x10});
  b.insert(b.end(), {rows, cols, shownRows, shownCols});
  b.resize(b.size() + 20, 0x33);
  return b;
}

// A Sorenson H.263 key frame tag: the video header byte, the picture start
// code, version and temporal reference, the size code and, for codes 0 and
// 1, the size in 8 or 16 bits.
Bytes H263(BYTE frameType, int sizeCode, int width = 0, int height = 0) {
  // The picture header is built bit by bit with the most significant bit first, then packed into
  // bytes.
  std::vector<bool> bits;
  auto put = [&](UINT64 v, int n) {
    for (int i = n - 1; i >= 0; i--) bits.push_back((v >> i) & 1);
  };
  // The picture start code is 17 bits: sixteen zeros and a one.
  put(1, 17);
  // 13 zero bits stand for the version and the temporal reference.
  put(0, 13);
  put(static_cast<UINT64>(sizeCode), 3);
  // Only size codes 0 and 1 carry their own width and height. The other codes stand for fixed
  // sizes: code 3 gives 176x144 in the tests, and code 7 is refused.
  if (sizeCode == 0 || sizeCode == 1) {
    put(static_cast<UINT64>(width), sizeCode == 0 ? 8 : 16);
    put(static_cast<UINT64>(height), sizeCode == 0 ? 8 : 16);
  }
  // The video header byte holds the frame type in its high nibble (1 is a key frame, 2 is not) and
  // codec id 2 in its low nibble.
  Bytes out = {BYTE(frameType << 4 | 2)};
  // The last byte is filled out with zero bits. Size code 3, for example, gives 17+13+3 = 33 bits
  // and so 5 bytes.
  for (size_t i = 0; i < bits.size(); i += 8) {
    BYTE b = 0;
    for (size_t k = 0; k < 8; k++) b = static_cast<BYTE>(b << 1 | (i + k < bits.size() && bits[i + k]));
    out.push_back(b);
  }
  out.resize(out.size() + 16, 0x5A);
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Returns the index of the output pin with this name, or -1 if no pin has it. The tests go by name
// because the order of the pins is not checked.
int PinNamed(Graph& g, const wchar_t* name) {
  for (int i = 0; i < g.OutputCount(); i++)
    if (g.PinName(i) == name) return i;
  return -1;
}

// --- Against libavformat ---------------------------------------------------------

TEST(FLVSplitter, TagsMatchLibavformat) {
  // bits 0 marks MP3 audio, whose block sizes are not checked. A nonzero bits marks 8-bit PCM,
  // which libavformat names pcm_u8.
  const struct {
    const char* file;
    int width, height;
    GUID audio;
    int rate, channels, bits;
  } cases[] = {
      {"flv-flv1-mp3.flv", 176, 144, MEDIASUBTYPE_MP3, 44100, 2, 0},
      {"flv-flv1-pcm.flv", 128, 96, MEDIASUBTYPE_PCM, 22050, 1, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const RefFile ref = ReadWithLavf(TestDataPath(c.file));
    ASSERT_TRUE(ref.opened);
    Graph g(TestDataPath(c.file));
    ASSERT_EQ(g.loaded, S_OK);
    // Each sample must give exactly one video pin and one audio pin.
    ASSERT_EQ(g.OutputCount(), 2);
    const int video = PinNamed(g, L"Video"), audio = PinNamed(g, L"Audio");
    ASSERT_GE(video, 0);
    ASSERT_GE(audio, 0);

    const CMediaType vt = g.PinType(video);
    EXPECT_EQ(vt.subtype, FourCCGuid(MAKEFOURCC('F', 'L', 'V', '1')));
    ASSERT_EQ(vt.formattype, FORMAT_VideoInfo);
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(vt.pbFormat);
    EXPECT_EQ(vih->bmiHeader.biWidth, c.width);
    EXPECT_EQ(vih->bmiHeader.biHeight, c.height);
    EXPECT_EQ(vih->bmiHeader.biSize, sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(vih->bmiHeader.biCompression, MAKEFOURCC('F', 'L', 'V', '1'));
    const CMediaType at = g.PinType(audio);
    EXPECT_EQ(at.subtype, c.audio);
    const auto* wfe = reinterpret_cast<const WAVEFORMATEX*>(at.pbFormat);
    EXPECT_EQ(wfe->nSamplesPerSec, static_cast<DWORD>(c.rate));
    EXPECT_EQ(wfe->nChannels, c.channels);
    if (c.bits) {
      EXPECT_EQ(wfe->wBitsPerSample, c.bits);
      // For the PCM sample this is 1 * 8 / 8 = 1 byte a block and 22050 * 1 * 8 / 8 = 22050 bytes
      // a second.
      EXPECT_EQ(wfe->nBlockAlign, c.channels * c.bits / 8);
      EXPECT_EQ(wfe->nAvgBytesPerSec, static_cast<DWORD>(c.rate * c.channels * c.bits / 8));
    }
    // The duration is the last tag's time.
    REFERENCE_TIME last = 0;
    // The reference duration is the largest time stamp over the packets of every stream.
    for (const RefPacket& p : ref.packets) last = std::max<REFERENCE_TIME>(last, p.pts);
    EXPECT_EQ(g.Duration(), last);

    g.RunToEnd();
    // Each pin is paired with the codec name under which libavformat lists its stream.
    for (const auto& [pin, codec] : {std::pair<int, const char*>{video, "flv1"}, {audio, c.bits ? "pcm_u8" : "mp3"}}) {
      SCOPED_TRACE(codec);
      int stream = -1;
      // The stream used is the last one whose codec name matches.
      for (size_t i = 0; i < ref.codecs.size(); i++)
        if (ref.codecs[i] == codec) stream = static_cast<int>(i);
      ASSERT_GE(stream, 0);
      const auto theirs = ref.Stream(stream);
      const auto ours = g.Samples(pin);
      // The two readers must give the same number of packets on each stream, then the same bytes,
      // start time and key flag, packet by packet.
      ASSERT_EQ(ours.size(), theirs.size());
      for (size_t k = 0; k < ours.size(); k++) {
        EXPECT_EQ(ours[k].hash, theirs[k].hash) << k;
        EXPECT_EQ(ours[k].start, theirs[k].pts) << k;
        EXPECT_EQ(ours[k].sync, theirs[k].key) << k;
      }
    }
  }
}

// --- Pins and types from hand-built tags ------------------------------------------

TEST(FLVSplitter, PinsOfHandBuiltTags) {
  // Size code 3 gives a 176x144 key frame, which several cases reuse.
  const Bytes key263 = H263(1, 3);
  const Bytes mp3 = Load("mp3-44100.mp3");
  // The audio header byte 0x2F says MP3 at 44 kHz, 16 bit, stereo. It is followed by the first 417
  // bytes of an MP3 file, so the splitter can read an MPEG frame header too.
  const Bytes mp3Tag = Cat({{0x2F}, Bytes(mp3.begin(), mp3.begin() + 417)});
  const struct {
    const char* what;
    Bytes file;
    HRESULT hr;
    std::wstring video;  // "WxH FOURCC" or empty
    std::wstring audio;  // "rate/channels/bits tag" or empty
    // A nonzero aspectX means the type must be VIDEOINFOHEADER2 with that picture aspect, as when
    // VP6 shows fewer macroblocks than it stores: 10x8 of them shown gives 160x128.
    DWORD aspectX, aspectY;
  } cases[] = {
      {"H.263 with a size code", Flv({{9, 0, key263}}), S_OK, L"176x144 FLV1", L"", 0, 0},
      {"H.263 with its size in 8 bits", Flv({{9, 0, H263(1, 0, 200, 100)}}), S_OK, L"200x100 FLV1", L"", 0, 0},
      {"H.263 with its size in 16 bits", Flv({{9, 0, H263(1, 1, 400, 320)}}), S_OK, L"400x320 FLV1", L"", 0, 0},
      {"H.263 with the reserved size code", Flv({{9, 0, H263(1, 7)}}), E_FAIL, L"", L"", 0, 0},
      {"VP6", Flv({{9, 0, Cat({{0x14, 0x00}, Vp6(9, 11, 9, 11)})}}), S_OK, L"176x144 FLV4", L"", 0, 0},
      {"VP6 with separated coefficients", Flv({{9, 0, Cat({{0x14, 0x00}, Vp6(9, 11, 9, 11, true)})}}), S_OK,
       L"176x144 FLV4", L"", 0, 0},
      {"VP6 shown smaller than stored", Flv({{9, 0, Cat({{0x14, 0x00}, Vp6(9, 11, 8, 10)})}}), S_OK, L"176x144 FLV4",
       L"", 160, 128},
      {"VP6 with alpha", Flv({{9, 0, Cat({{0x15, 0x00, 0x00, 0x00, 0x20}, Vp6(6, 8, 6, 8)})}}), S_OK, L"128x96 FLV4", L"",
       0, 0},
      // The type comes from the first key frame behind it.
      {"a first video tag that is no key frame", Flv({{9, 0, H263(2, 3)}, {9, 40, key263}}),
       S_OK, L"176x144 FLV1", L"", 0, 0},
      {"header flags that deny video", Flv({{9, 0, key263}}, true, false), S_OK, L"176x144 FLV1", L"", 0, 0},
      {"8-bit PCM", Flv({{8, 0, {0x08, 0x80, 0x80}}}), S_OK, L"", L"22050/1/8 1", 0, 0},
      {"16-bit stereo PCM at 44.1 kHz", Flv({{8, 0, {0x0F, 0, 0, 0, 0}}}), S_OK, L"", L"44100/2/16 1", 0, 0},
      {"MP3 described by its frame header", Flv({{8, 0, mp3Tag}}), S_OK, L"", L"44100/2/0 85", 0, 0},
      {"MP3 without a frame header", Flv({{8, 0, {0x2E, 1, 2, 3, 4}}}), S_OK, L"", L"44100/1/16 85", 0, 0},
      {"little-endian PCM (sound format 3)", Flv({{8, 0, {0x3F, 0, 0}}}), S_OK, L"", L"44100/2/16 1", 0, 0},
      // Codecs nothing reads still get a pin, so that a job can name them.
      {"H.264", Flv({{9, 0, {0x17, 0, 0, 0, 0}}}), S_OK, L"H.264 (FLV video codec 7)", L"", 0, 0},
      {"AAC", Flv({{8, 0, {0xAF, 0, 0x12, 0x10}}}), S_OK, L"", L"AAC (FLV sound format 10)", 0, 0},
      {"a later audio tag does not change the first one's type",
       Flv({{8, 0, {0xAF, 0, 0}}, {8, 10, {0x08, 0x80}}, {9, 0, key263}}), S_OK, L"176x144 FLV1",
       L"AAC (FLV sound format 10)", 0, 0},
      // A number the format gives no name goes as it is.
      {"screen video 2 and sound format 9", Flv({{9, 0, {0x16, 0}}, {8, 0, {0x9F, 0}}}), S_OK,
       L"Screen video 2 (FLV video codec 6)", L"FLV sound format 9", 0, 0},
      {"a VP6 tag too small for its header", Flv({{9, 0, {0x15, 0x00}}}), E_FAIL, L"", L"", 0, 0},
      {"an empty tag", Flv({{9, 0, {}}, {8, 0, {}}}), E_FAIL, L"", L"", 0, 0},
      {"version 2", Flv({{9, 0, key263}}, true, true, 2), E_FAIL, L"", L"", 0, 0},
      {"no FLV at all", Bytes(64, 'x'), E_FAIL, L"", L"", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case is written to the same temp file name, and a fresh graph opens it.
    Graph g(WriteTemp("flv-hand.flv", c.file));
    ASSERT_EQ(g.loaded, c.hr);
    // A refused file is checked only by its load result.
    if (FAILED(c.hr)) continue;
    const int video = PinNamed(g, L"Video"), audio = PinNamed(g, L"Audio");
    // A pin must exist exactly when the case names a type for it.
    ASSERT_EQ(video >= 0, !c.video.empty());
    ASSERT_EQ(audio >= 0, !c.audio.empty());
    // A pin for a codec nothing reads is compared by the name its type carries, not by a format
    // block.
    if (video >= 0 && g.PinType(video).subtype == MEDIASUBTYPE_UnreadCodec) {
      EXPECT_EQ(Utf8ToWide(UnreadCodecName(g.PinType(video))), c.video);
    } else if (video >= 0) {
      const CMediaType mt = g.PinType(video);
      const BITMAPINFOHEADER* bih = nullptr;
      if (c.aspectX) {
        ASSERT_EQ(mt.formattype, FORMAT_VideoInfo2);
        const auto* vih2 = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
        EXPECT_EQ(vih2->dwPictAspectRatioX, c.aspectX);
        EXPECT_EQ(vih2->dwPictAspectRatioY, c.aspectY);
        bih = &vih2->bmiHeader;
      } else {
        ASSERT_EQ(mt.formattype, FORMAT_VideoInfo);
        bih = &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
      }
      const DWORD fcc = bih->biCompression;
      // The FourCC is spelled out low byte first, as MAKEFOURCC packs it.
      const wchar_t name[5] = {wchar_t(fcc & 0xFF), wchar_t(fcc >> 8 & 0xFF), wchar_t(fcc >> 16 & 0xFF), wchar_t(fcc >> 24), 0};
      EXPECT_EQ(std::to_wstring(bih->biWidth) + L"x" + std::to_wstring(bih->biHeight) + L" " + name, c.video);
      EXPECT_EQ(mt.subtype, FourCCGuid(fcc));
    }
    if (audio >= 0 && g.PinType(audio).subtype == MEDIASUBTYPE_UnreadCodec) {
      EXPECT_EQ(Utf8ToWide(UnreadCodecName(g.PinType(audio))), c.audio);
    } else if (audio >= 0) {
      const CMediaType mt = g.PinType(audio);
      const auto* wfe = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
      // The audio type is written as "rate/channels/bits tag" to match the case; MP3 has 0 bits
      // and tag 85.
      EXPECT_EQ(std::to_wstring(wfe->nSamplesPerSec) + L"/" + std::to_wstring(wfe->nChannels) + L"/" +
                    std::to_wstring(wfe->wBitsPerSample) + L" " + std::to_wstring(wfe->wFormatTag),
                c.audio);
    }
  }
}

TEST(FLVSplitter, PayloadsAndTimesOfHandBuiltTags) {
  // A 6x8-macroblock VP6 frame; each case expects exactly these bytes as the first packet.
  const Bytes frame = Vp6(6, 8, 6, 8);
  const struct {
    const char* what;
    std::vector<Tag> tags;
    // The first video packet should hold exactly these bytes once the splitter has removed the
    // per-tag header bytes.
    Bytes payload;  // of the first video packet
    // Start times in 100 ns units, counted from the first tag: each millisecond is 10000 units.
    std::vector<REFERENCE_TIME> times;
  } cases[] = {
      {"VP6 loses its size adjustment byte", {{9, 0, Cat({{0x14, 0x42}, frame})}}, frame, {0}},
      {"VP6 with alpha also loses the alpha offset", {{9, 0, Cat({{0x15, 0x42, 0, 0, 9}, frame})}}, frame, {0}},
      // The extension byte gives bits 24 to 31 of the time; the times count
      // from the first tag's.
      {"time stamps past 4.66 hours",
       {{9, 0x00FFFFF0u, Cat({{0x14, 0}, frame})}, {9, 0x01000018u, Cat({{0x24, 0}, frame})},
        {9, 0x01000040u, Cat({{0x24, 0}, frame})}},
       frame,
       {0, (0x01000018LL - 0x00FFFFF0) * 10000, (0x01000040LL - 0x00FFFFF0) * 10000}},
      {"a tag smaller than its headers is passed over",
       {{9, 0, Cat({{0x15, 0, 0, 0, 0}, frame})}, {9, 40, {0x25, 0x00}}, {9, 80, Cat({{0x25, 0, 0, 0, 0}, frame})}},
       frame,
       {0, 800000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Graph g(WriteTemp("flv-payload.flv", Flv(c.tags)));
    ASSERT_EQ(g.loaded, S_OK);
    g.RunToEnd();
    const auto got = g.Samples(0);
    // A tag that is passed over delivers nothing, so the count of packets equals the count of
    // times.
    ASSERT_EQ(got.size(), c.times.size());
    EXPECT_EQ(got[0].hash, toy::PayloadHash(c.payload.data(), c.payload.size()));
    for (size_t k = 0; k < got.size(); k++) {
      EXPECT_EQ(got[k].start, c.times[k]) << k;
      // Each packet is stopped one unit after its start.
      EXPECT_EQ(got[k].stop, c.times[k] + 1) << k;
    }
    EXPECT_TRUE(got[0].sync);
  }
}

// --- Seeking ----------------------------------------------------------------------

TEST(FLVSplitter, SeeksBackToAKeyFrameAndAnAudioTag) {
  // The file's bytes are kept so that its audio tags can be taken out below.
  const Bytes file = Load("flv-flv1-mp3.flv");
  {
    Graph g(TestDataPath("flv-flv1-mp3.flv"));
    ASSERT_EQ(g.loaded, S_OK);
    const int video = PinNamed(g, L"Video"), audio = PinNamed(g, L"Audio");
    // The seek is to 1 s. Times are delivered relative to the seek target, so a start at or below
    // 0 lies at or before it.
    g.RunFrom(10000000);
    const auto v = g.Samples(video), a = g.Samples(audio);
    ASSERT_FALSE(v.empty());
    ASSERT_FALSE(a.empty());
    // Delivery starts at a key frame at or before the time, with sound
    // from no later than that.
    bool keyBefore = false;
    for (const auto& r : v) keyBefore = keyBefore || (r.sync && r.start <= 0);
    EXPECT_TRUE(keyBefore);
    EXPECT_TRUE(v[0].sync);
    EXPECT_LE(v[0].start, 0);
    // The first video packet may lie at most 1 s before the target.
    EXPECT_GT(v[0].start, -10000000);
    EXPECT_LE(a[0].start, 0);
    EXPECT_GT(a[0].start, -10000000);
  }

  // Audio alone: a seek finds the audio tag before the time instead of
  // starting over.
  std::vector<Tag> tags;
  // Only the audio tags (type 8) are kept, so the rebuilt file has no video and no key frames.
  for (const Tag& t : ReadTags(file))
    if (t.type == 8) tags.push_back(t);
  // The header flags say audio only, to match the tags.
  Graph g(WriteTemp("flv-audio.flv", Flv(tags, true, false)));
  ASSERT_EQ(g.loaded, S_OK);
  g.RunFrom(10000000);
  const auto a = g.Samples(0);
  ASSERT_FALSE(a.empty());
  EXPECT_LE(a[0].start, 0);
  // Without key frames the audio tag before the target must lie within 50 ms of it.
  EXPECT_GT(a[0].start, -500000);

  // A file whose times start late (a live recording joined an hour in)
  // counts from its first tag: read from the start, it begins at 0; a seek
  // goes to the tag before the time counted so.
  std::vector<Tag> late = tags;
  // Every time is shifted by an hour; the results must not change, because times count from the
  // first tag.
  for (Tag& t : late) t.ms += 3600000;
  for (const REFERENCE_TIME from : {REFERENCE_TIME{0}, REFERENCE_TIME{10000000}}) {
    SCOPED_TRACE(from);
    Graph h(WriteTemp("flv-late.flv", Flv(late, true, false)));
    ASSERT_EQ(h.loaded, S_OK);
    h.RunFrom(from);
    const auto b = h.Samples(0);
    ASSERT_FALSE(b.empty());
    if (from == 0) {
      // Read from the start, every audio tag is delivered.
      EXPECT_EQ(b.size(), tags.size());
    }
    EXPECT_LE(b[0].start, 0);
    // From 0, the first start must be exactly 0; after a seek it must lie within 50 ms before the
    // target.
    EXPECT_GT(b[0].start, from == 0 ? -1 : -500000);
  }
}

TEST(FLVSplitter, DamagedFilesEndCleanly) {
  const Bytes flv = Load("flv-flv1-pcm.flv");
  // A fixed seed makes the damaged inputs the same on every run.
  std::mt19937 rng(9);
  std::vector<Bytes> inputs;
  // The cut falls 3 bytes past the middle, so the last tag is left incomplete.
  inputs.emplace_back(flv.begin(), flv.begin() + static_cast<ptrdiff_t>(flv.size() / 2 + 3));
  Bytes damaged = flv;
  // The second quarter of the file is overwritten with random bytes.
  for (size_t i = damaged.size() / 4; i < damaged.size() / 2; i++) damaged[i] = static_cast<BYTE>(rng());
  inputs.push_back(damaged);
  // Data sizes of every tag set to their largest.
  Bytes huge = flv;
  // The walk starts at offset 9, the first back pointer. The size bytes sit 5 to 7 bytes into each
  // step, after the back pointer and the type byte. It advances by the real size, so it follows
  // the undamaged tags.
  for (size_t pos = 9; pos + 15 <= huge.size();) {
    const size_t n = static_cast<size_t>(huge[pos + 5]) << 16 | huge[pos + 6] << 8 | huge[pos + 7];
    huge[pos + 5] = huge[pos + 6] = huge[pos + 7] = 0xFF;
    pos += 15 + n;
  }
  inputs.push_back(huge);
  Bytes random(50000);
  for (auto& b : random) b = static_cast<BYTE>(rng());
  // The first 13 bytes (the header and the first back pointer) are copied, so the random bytes are
  // still taken for FLV.
  memcpy(random.data(), flv.data(), 13);
  inputs.push_back(random);
  // A data offset past the end.
  Bytes offset = flv;
  // Raising the top byte of the data offset puts the first tag far past the end of the file.
  offset[5] = 0x7F;
  inputs.push_back(offset);
  OpenAndRunEach<CFLVSourceFilter>(inputs, "flv-damaged.flv");
}

}  // namespace
