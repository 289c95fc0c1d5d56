// The encoder engine driven directly with synthetic frames and PCM; every
// output is checked with ffprobe and decoded with ffmpeg.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "conversion/EncoderEngine.h"
#include "platform/dshow/DShow.h"
#include "tests/conversion/MuxGraph.h"

namespace fs = std::filesystem;

namespace {

// "key=value" lines of ffprobe for one stream kind.
std::map<std::string, std::string> ProbeStream(const std::string& file, const char* select) {
  // Runs ffprobe on one stream kind, such as "v" or "a", with the default writer and no section
  // wrappers, so each line is key=value. The format entries format_name and duration come back in
  // both the video and the audio map. Standard error is merged into the text, so an ffprobe error
  // line reaches KeyValues along with the values. The file name is put in single quotes for the
  // shell.
  return KeyValues(RunCommand("ffprobe -v error -select_streams " + std::string(select) +
                              " -show_entries stream=codec_name,codec_tag_string,width,height,r_frame_rate,sample_rate,"
                              "channels,level:format=format_name,duration -of default=noprint_wrappers=1 '" +
                              file + "' 2>&1"));
}

// Seconds of audio in a file, counted by decoding it.
double AudioSeconds(const std::string& file) {
  // Decodes the first audio stream to mono signed 16-bit samples at 8000 Hz. Each second of sound
  // is therefore 2 * 8000 = 16000 bytes, so 32000 bytes give 2.0 s. Errors are discarded, so a
  // file that does not decode counts as 0 seconds.
  std::string pcm = RunCommand("ffmpeg -v error -i '" + file + "' -map 0:a:0 -f s16le -ac 1 -ar 8000 - 2>/dev/null");
  return static_cast<double>(pcm.size()) / (2 * 8000);
}

// Keeps each media type together with the format block it points to. pbFormat is set to the
// address of this object's own vih or wfx, so a copy of the object would still point at the
// original's blocks. The object must outlive every call that reads the types.
struct MediaTypes {
  AM_MEDIA_TYPE video{};
  AM_MEDIA_TYPE audio{};
  VIDEOINFOHEADER vih{};
  WAVEFORMATEX wfx{};

  // A positive biHeight marks a bottom-up DIB and a negative one a top-down DIB. A bits value of
  // 32 selects RGB32, and every other value is labelled RGB24. Every caller passes 16-bit PCM
  // audio at the given rate and channel count.
  MediaTypes(int w, int h, int bits, int rate, int channels, bool bottomUp = true) {
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = w;
    vih.bmiHeader.biHeight = bottomUp ? h : -h;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = static_cast<WORD>(bits);
    // 400000 units of 100 ns is 40 ms per frame, which is 25 frames per second.
    vih.AvgTimePerFrame = 400000;
    video.majortype = MEDIATYPE_Video;
    video.subtype = bits == 32 ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24;
    video.formattype = FORMAT_VideoInfo;
    video.cbFormat = sizeof(vih);
    video.pbFormat = reinterpret_cast<BYTE*>(&vih);
    // Format tag 1 is plain PCM, matching MEDIASUBTYPE_PCM. A block is two bytes per channel:
    // stereo at 44100 Hz gives a 4-byte block and 176400 bytes per second.
    wfx.wFormatTag = 1;
    wfx.nChannels = static_cast<WORD>(channels);
    wfx.nSamplesPerSec = static_cast<DWORD>(rate);
    wfx.wBitsPerSample = 16;
    wfx.nBlockAlign = static_cast<WORD>(2 * channels);
    wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
    audio.majortype = MEDIATYPE_Audio;
    audio.subtype = MEDIASUBTYPE_PCM;
    audio.formattype = FORMAT_WaveFormatEx;
    audio.cbFormat = sizeof(wfx);
    audio.pbFormat = reinterpret_cast<BYTE*>(&wfx);
  }
};

// A bottom-up (or top-down) DIB frame: a colour ramp with a moving bar.
MuxSample VideoFrame(int w, int h, int bits, int n, bool bottomUp = true) {
  MuxSample s;
  s.m_bVideo = 1;
  // The row length comes from DibRowBytes, and the buffer is sized from it, so any padding bytes
  // at the end of a row stay zero.
  const int stride = static_cast<int>(DibRowBytes(w, bits));
  s.m_data.assign(static_cast<size_t>(stride) * h, 0);
  for (int y = 0; y < h; ++y) {
    // Storage row for a y counted from the top. Bottom-up DIBs keep the top picture row last in
    // memory.
    const int row = bottomUp ? h - 1 - y : y;  // y counts from the top
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &s.m_data[static_cast<size_t>(row) * stride + x * (bits / 8)];
      // The white bar is w/8 columns wide and moves left by 4 columns per frame. For w = 96 it
      // covers columns 0..11 in frame 0, and columns 0..7 plus 92..95 in frame 1.
      const bool bar = ((x + n * 4) % w) < w / 8;
      // Bytes are in DIB order: blue ramps across, green ramps down from 0 at the top, red is
      // fixed at 128. In 32-bit frames the fourth byte stays 0.
      p[0] = bar ? 255 : static_cast<uint8_t>(x * 255 / w);
      p[1] = bar ? 255 : static_cast<uint8_t>(y * 255 / h);
      p[2] = bar ? 255 : 128;
    }
  }
  // Every frame is flagged as a key sample with valid time, and no times are filled in.
  s.m_dwFlags = MuxSample::TimeValid | MuxSample::KeySample;
  return s;
}

// Fills interleaved 16-bit samples, with channel c carrying a sine of 440 * (c + 1) Hz at
// amplitude 8000. phase counts sample frames and is carried across calls, so consecutive blocks
// continue the waves without a jump.
MuxSample AudioBlock(int rate, int channels, int samples, int64_t& phase) {
  MuxSample s;
  s.m_bVideo = 0;
  s.m_data.resize(static_cast<size_t>(samples) * channels * 2);
  auto* p = reinterpret_cast<int16_t*>(s.m_data.data());
  for (int i = 0; i < samples; ++i, ++phase)
    for (int c = 0; c < channels; ++c)
      p[i * channels + c] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * (c + 1) * phase / rate));
  s.m_dwFlags = MuxSample::TimeValid | MuxSample::KeySample;
  return s;
}

class EncoderEngineTest : public ::testing::Test {
 protected:
  // When the tools are missing, the test is skipped before dir_ is set. dir_ then stays empty, and
  // TearDown removes nothing. The folder is named after the process id, and tests in one process
  // share it.
  void SetUp() override {
    if (!HaveTools()) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    dir_ = fs::temp_directory_path() / ("pellomar-engine-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // Setting KEEP in the environment leaves the outputs for inspection. The error_code keeps a
    // failed removal from throwing.
    if (!dir_.empty() && !getenv("KEEP")) fs::remove_all(dir_, ec);
  }

  // Feeds seconds of video at fps and matching audio.
  void Feed(CEncoderEngine& e, int w, int h, int bits, double fps, double seconds, int rate, int channels,
            bool withAudio = true, bool bottomUp = true) {
    // The frame count is rounded and the audio per frame is truncated. At 30000/1001 fps for one
    // second this gives 30 frames, each with 44100 / 29.97 = 1471 samples. At 25 fps it gives 1764
    // samples per frame at 44100 Hz and 1920 at 48000 Hz.
    const int frames = static_cast<int>(std::lround(fps * seconds));
    int64_t phase = 0;
    const int perFrame = static_cast<int>(rate / fps);
    for (int i = 0; i < frames; ++i) {
      // Each step writes one video frame, then its audio block. An ASSERT failure here returns
      // only from Feed, so the calling test goes on to Close.
      ASSERT_EQ(e.WritePacket(VideoFrame(w, h, bits, i, bottomUp)), S_OK) << e.GetLastError();
      if (withAudio) {
        ASSERT_EQ(e.WritePacket(AudioBlock(rate, channels, perFrame, phase)), S_OK);
      }
    }
  }

  std::string Path(const std::string& name) { return (dir_ / name).string(); }

  // Picture n of a 96 x 64 output shows the ramp of VideoFrame upright:
  // green dark at the top, bright at the bottom.
  void ExpectRampDarkAtTheTop(const std::string& out, int n) {
    // The select filter picks the picture with index n, and its comma is escaped for the filter
    // parser. -y lets a later call overwrite frame.rgb.
    const std::string raw = Path("frame.rgb");
    RunCommand("ffmpeg -v error -i '" + out + "' -vf select='eq(n\\," + std::to_string(n) +
               ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 -y '" + raw + "'");
    FILE* f = fopen(raw.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The buffer assumes a 96 x 64 output in rgb24, three bytes per pixel.
    std::vector<uint8_t> px(96 * 64 * 3);
    ASSERT_EQ(fread(px.data(), 1, px.size(), f), px.size());
    fclose(f);
    // Reads green at column 48 in rows 2 and 61; offset 1 within an rgb24 pixel is green. The
    // input ramp gives green 2*255/64 = 7 at row 2 and 61*255/64 = 243 at row 61, so an
    // upside-down picture fails the 100 margin. Column 48 lies outside the bar in the frames
    // checked.
    EXPECT_LT(px[(2 * 96 + 48) * 3 + 1] + 100, px[(61 * 96 + 48) * 3 + 1]) << "picture " << n;
  }

  fs::path dir_;
};

}  // namespace

TEST_F(EncoderEngineTest, MpegTargetsByIndex) {
  struct Target {
    int index;  // muxer format index
    const char* format;
    const char* video;
    int width, height;
    const char* rate;
    const char* audio;
    const char* sampleRate;
  };
  // Every target takes the same 176 x 144 input, so each output size exercises the scaler.
  const Target targets[] = {
      {0, "mpeg", "mpeg1video", 320, 240, "25/1", "mp2", "44100"},
      {1, "mpeg", "mpeg2video", 320, 240, "25/1", "mp2", "44100"},
      {2, "mpeg", "mpeg1video", 352, 288, "25/1", "mp2", "44100"},
      {3, "mpeg", "mpeg1video", 352, 240, "30000/1001", "mp2", "44100"},
      {4, "mpeg", "mpeg2video", 480, 576, "25/1", "mp2", "44100"},
      {5, "mpeg", "mpeg2video", 480, 480, "30000/1001", "mp2", "44100"},
      {6, "mpeg", "mpeg2video", 720, 576, "25/1", "ac3", "48000"},
      {7, "mpeg", "mpeg2video", 720, 480, "30000/1001", "ac3", "48000"},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.index);
    CEncoderEngine e;
    MediaTypes mt(176, 144, 24, 44100, 2);
    ASSERT_EQ(e.SetInputFormats(&mt.video, &mt.audio, true), S_OK);
    const std::string out = Path("idx" + std::to_string(t.index) + ".mpg");
    e.SetOutputName(out);
    // Indexes 0 and 1 go through SetMpegParams, which is given 320 x 240 at 25/1 explicitly.
    // Indexes 2 to 7 become SetMpegFormat(0) to SetMpegFormat(5).
    HRESULT hr = t.index <= 1 ? e.SetMpegParams(t.index, 320, 240, 25, 1) : e.SetMpegFormat(t.index - 2);
    ASSERT_EQ(hr, S_OK) << e.GetLastError();
    ASSERT_EQ(e.WriteHeader(), S_OK) << e.GetLastError();
    // The odd indexes from 3 (3, 5 and 7) expect 30000/1001 output, so the input is fed at that
    // rate. Index 1 is odd but is below 3, so it is fed at 25.
    const double fps = t.index % 2 == 1 && t.index >= 3 ? 30000.0 / 1001 : 25;
    Feed(e, 176, 144, 24, fps, 1.0, 44100, 2);
    EXPECT_GT(e.GetByteCount(), 0);
    ASSERT_EQ(e.Close(), S_OK);
    auto v = ProbeStream(out, "v");
    // A find result of 0 means format_name begins with "mpeg".
    EXPECT_EQ(v["format_name"].find("mpeg"), 0u) << v["format_name"];
    EXPECT_EQ(v["codec_name"], t.video);
    EXPECT_EQ(v["width"], std::to_string(t.width));
    EXPECT_EQ(v["height"], std::to_string(t.height));
    EXPECT_EQ(v["r_frame_rate"], t.rate);
    auto a = ProbeStream(out, "a");
    EXPECT_EQ(a["codec_name"], t.audio);
    EXPECT_EQ(a["sample_rate"], t.sampleRate);
    // duration comes from the format section and must be within 0.2 s of the one second fed.
    EXPECT_NEAR(std::stod(v["duration"]), 1.0, 0.2);
    DecodesCleanly(out);
  }
}

TEST_F(EncoderEngineTest, ProfilesAndNamedContainers) {
  struct Target {
    int profile;  // -1: by name
    const char* name;
    const char* video;
    int kbps;
    const char* audio;
    int hz, channels;
    int width, height;
    const char* expectVideo;
    const char* expectAudio;
    const char* ext;
  };
  // A profile of -1 opens the container by the name field. The profile entries leave the name
  // empty.
  const Target targets[] = {
      {0, "", "h263", 128, "amr_nb", 8000, 1, 176, 144, "h263", "amr_nb", "3gp"},
      {1, "", "mpeg4", 256, "aac", 22050, 2, 176, 144, "mpeg4", "aac", "3g2"},
      {2, "", "h264", 512, "aac", 24000, 2, 320, 240, "h264", "aac", "mp4"},
      {3, "", "h264", 512, "aac", 44100, 2, 320, 240, "h264", "aac", "m4v"},
      {4, "", "mpeg4", 512, "aac", 44100, 2, 320, 240, "mpeg4", "aac", "mp4"},
      {5, "", "mpeg4", 512, "aac", 44100, 2, 320, 240, "mpeg4", "aac", "mov"},
      {-1, "avi", "xvid", 512, "mp3", 44100, 2, 320, 240, "mpeg4", "mp3", "avi"},
      {-1, "avi", "msmpeg4v2", 512, "pcm_s16le", 44100, 2, 320, 240, "msmpeg4v2", "pcm_s16le", "avi"},
      {-1, "avi", "divx", 512, "adpcm_ms", 22050, 2, 320, 240, "mpeg4", "adpcm_ms", "avi"},
      {-1, "flv", "flv", 400, "mp3", 22050, 2, 320, 240, "flv1", "mp3", "flv"},
      {-1, "swf", "flv", 400, "mp3", 22050, 2, 320, 240, "flv1", "mp3", "swf"},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(std::string(t.video) + "/" + t.audio + "." + t.ext);
    CEncoderEngine e;
    MediaTypes mt(176, 144, 32, 44100, 2);
    ASSERT_EQ(e.SetInputFormats(&mt.video, &mt.audio, true), S_OK);
    // The file name carries profile + 1, so every named container gets "p0" and is told apart by
    // codec and extension. For example, the two flv entries become p0flv.flv and p0flv.swf.
    const std::string out = Path(std::string("p") + std::to_string(t.profile + 1) + t.video + "." + t.ext);
    e.SetOutputName(out);
    // The bitrate is in kbit/s, and the last two arguments are the 25/1 frame rate checked below.
    ASSERT_EQ(e.SetVideoCodec(t.video, t.kbps, t.width, t.height, 25, 1), S_OK) << e.GetLastError();
    ASSERT_EQ(e.SetAudioCodec(t.audio, 64, t.hz, t.channels), S_OK) << e.GetLastError();
    HRESULT hr = t.profile >= 0 ? e.OpenByProfile(t.profile) : e.OpenByName(t.name);
    ASSERT_EQ(hr, S_OK) << e.GetLastError();
    ASSERT_EQ(e.WriteHeader(), S_OK) << e.GetLastError();
    Feed(e, 176, 144, 32, 25, 1.0, 44100, 2);
    ASSERT_EQ(e.Close(), S_OK);
    auto v = ProbeStream(out, "v");
    EXPECT_EQ(v["codec_name"], t.expectVideo);
    EXPECT_EQ(v["width"], std::to_string(t.width));
    EXPECT_EQ(v["height"], std::to_string(t.height));
    EXPECT_EQ(v["r_frame_rate"], "25/1");
    // ffprobe reports xvid and divx both as mpeg4, so only the codec tag, which is expected to be
    // the lowercase name, tells them apart.
    if (std::string(t.video) == "xvid" || std::string(t.video) == "divx") {
      EXPECT_EQ(v["codec_tag_string"], t.video);
    }
    auto a = ProbeStream(out, "a");
    EXPECT_EQ(a["codec_name"], t.expectAudio);
    // The channel count checked is the requested one, for example 1 for amr_nb.
    EXPECT_EQ(a["channels"], std::to_string(t.channels));
    DecodesCleanly(out);
  }
}

// Every frame handed in comes out: the encoders are drained at Close.
TEST_F(EncoderEngineTest, CloseDrainsDelayedFrames) {
  CEncoderEngine e;
  MediaTypes mt(160, 120, 24, 44100, 2);
  ASSERT_EQ(e.SetInputFormats(&mt.video, &mt.audio, true), S_OK);
  const std::string out = Path("drain.mp4");
  e.SetOutputName(out);
  ASSERT_EQ(e.SetVideoCodec("h264", 300, 160, 120, 25, 1), S_OK);
  ASSERT_EQ(e.SetAudioCodec("aac", 64, 44100, 2), S_OK);
  // Profile 4 opens the mp4 container, here with h264 video.
  ASSERT_EQ(e.OpenByProfile(4), S_OK) << e.GetLastError();
  ASSERT_EQ(e.WriteHeader(), S_OK);
  Feed(e, 160, 120, 24, 25, 2.0, 44100, 2);
  ASSERT_EQ(e.Close(), S_OK);
  std::string frames = RunCommand("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames "
                           "-of csv=p=0 '" + out + "'");
  // Two seconds at 25 fps is 50 frames, counted by decoding. Frames the encoder still held at
  // Close would be missing from this count.
  EXPECT_EQ(std::stoi(frames), 50);
  EXPECT_NEAR(AudioSeconds(out), 2.0, 0.1);
}

TEST_F(EncoderEngineTest, FitModeAddsEqualBarsAboveAndBelow) {
  CEncoderEngine e;
  MediaTypes mt(720, 404, 24, 44100, 2);
  ASSERT_EQ(e.SetInputFormats(&mt.video, &mt.audio, true), S_OK);
  const std::string out = Path("fit.avi");
  e.SetOutputName(out);
  ASSERT_EQ(e.SetVideoCodec("mpeg4", 800, 320, 240, 25, 1), S_OK);
  ASSERT_EQ(e.SetAudioCodec("mp3", 64, 44100, 2), S_OK);
  // The last argument 1 selects fit mode. The 720 x 404 picture scaled to a width of 320 is 404 *
  // 320 / 720 = 179.6, which rounds to 180 rows. The remaining 240 - 180 = 60 rows are split into
  // two bars of 30.
  e.SetCrop(0, 720, 0, 404, 1);
  ASSERT_EQ(e.OpenByName("avi"), S_OK) << e.GetLastError();
  EXPECT_EQ(e.PadTop(), 30);
  EXPECT_EQ(e.PadBottom(), 30);
  EXPECT_EQ(e.OutputHeight(), 180);
  ASSERT_EQ(e.WriteHeader(), S_OK);
  // A white picture, so that the bars show against it.
  MuxSample white = VideoFrame(720, 404, 24, 0);
  // Filling every byte, padding included, makes the frame pure white.
  std::fill(white.m_data.begin(), white.m_data.end(), 255);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(e.WritePacket(white), S_OK);
  ASSERT_EQ(e.Close(), S_OK);
  auto v = ProbeStream(out, "v");
  EXPECT_EQ(v["width"], "320");
  EXPECT_EQ(v["height"], "240");
  // Decode the first frame as grey and look at rows in the bars and in the picture.
  const std::string raw = Path("fit.gray");
  RunCommand("ffmpeg -v error -i '" + out + "' -frames:v 1 -f rawvideo -pix_fmt gray '" + raw + "'");
  FILE* f = fopen(raw.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> px(320 * 240);
  ASSERT_EQ(fread(px.data(), 1, px.size(), f), px.size());
  fclose(f);
  // Returns the mean grey level of row y.
  auto row = [&](int y) {
    int sum = 0;
    for (int x = 0; x < 320; ++x) sum += px[y * 320 + x];
    return sum / 320;
  };
  // The bars span rows 0..29 and 210..239, and the picture spans rows 30..209. Rows 10 and 229 are
  // therefore bar rows, while rows 35, 120 and 204 are picture rows near its edges and middle.
  EXPECT_LT(row(10), 40);    // top bar
  EXPECT_LT(row(229), 40);   // bottom bar
  EXPECT_GT(row(120), 200);  // the picture
  EXPECT_GT(row(35), 200);
  EXPECT_GT(row(204), 200);
}

TEST_F(EncoderEngineTest, WithoutAudioInputSilenceKeepsPaceWithVideo) {
  for (const char* audio : {"mp3", "pcm_s16le"}) {
    SCOPED_TRACE(audio);
    CEncoderEngine e;
    MediaTypes mt(160, 120, 24, 44100, 2);
    // No audio type is given and the flag is false, yet an audio codec is still set below.
    ASSERT_EQ(e.SetInputFormats(&mt.video, nullptr, false), S_OK);
    const std::string out = Path(std::string("silent-") + audio + ".avi");
    e.SetOutputName(out);
    ASSERT_EQ(e.SetVideoCodec("mpeg4", 400, 160, 120, 25, 1), S_OK);
    ASSERT_EQ(e.SetAudioCodec(audio, 128, 44100, 2), S_OK);
    ASSERT_EQ(e.OpenByName("avi"), S_OK) << e.GetLastError();
    ASSERT_EQ(e.WriteHeader(), S_OK);
    // Four seconds at 25 fps is 100 video frames and no audio packets.
    Feed(e, 160, 120, 24, 25, 4.0, 44100, 2, false);
    ASSERT_EQ(e.Close(), S_OK);
    // At most one silence block (96,000 bytes: 0.54 s) past the video.
    const double seconds = AudioSeconds(out);
    // The lower bound needs silence for nearly the whole video. The upper bound of 4.6 allows 4.0
    // s plus the 0.54 s block.
    EXPECT_GE(seconds, 3.9);
    EXPECT_LE(seconds, 4.6);
  }
}

TEST_F(EncoderEngineTest, CodecLookupsAndRefusals) {
  CEncoderEngine e;
  // The name is matched case-insensitively, while the tag is the lowercase FourCC. 500 kbit/s is
  // stored as 500000 bit/s.
  ASSERT_EQ(e.SetVideoCodec("XVID", 500, 320, 240, 25, 1), S_OK);
  EXPECT_EQ(e.CodecTag(), MAKEFOURCC('x', 'v', 'i', 'd'));
  EXPECT_EQ(e.VideoBitrate(), 500000);
  const int id = e.VideoCodecId();
  // A refused codec name leaves the earlier codec id and bitrate unchanged.
  EXPECT_EQ(e.SetVideoCodec("nosuchcodec", 100, 10, 10, 25, 1), E_INVALIDARG);
  EXPECT_EQ(e.VideoCodecId(), id);
  EXPECT_EQ(e.VideoBitrate(), 500000);
  // A known codec of the wrong kind is refused in both directions.
  EXPECT_EQ(e.SetVideoCodec("aac", 100, 10, 10, 25, 1), E_INVALIDARG);  // audio, not video
  EXPECT_EQ(e.SetAudioCodec("mpeg4", 64, 44100, 2), E_INVALIDARG);
  // SetMpegParams takes only 0 and 1 as its first argument, and a rate of 7 or of 101 fails.
  EXPECT_EQ(e.SetMpegParams(2, 320, 240, 25, 1), E_INVALIDARG);
  EXPECT_EQ(e.SetMpegParams(0, 320, 240, 7, 1), E_INVALIDARG);
  EXPECT_EQ(e.SetMpegParams(0, 320, 240, 101, 1), E_INVALIDARG);
  // Six MPEG formats (0..5) and six profiles (0..5) are exercised in the tests above, and 6 is
  // refused by both.
  EXPECT_EQ(e.SetMpegFormat(6), E_INVALIDARG);
  EXPECT_EQ(e.OpenByProfile(6), E_INVALIDARG);
  EXPECT_EQ(e.OpenByName("no-such-container"), E_INVALIDARG);
  // None of the refusals left an output open.
  EXPECT_FALSE(e.IsOpen());
  // An output that cannot be created.
  MediaTypes mt(64, 48, 24, 44100, 2);
  // The same engine is reused after the refusals.
  ASSERT_EQ(e.SetInputFormats(&mt.video, &mt.audio, true), S_OK);
  e.SetOutputName("/nonexistent-folder/out.avi");
  ASSERT_EQ(e.SetVideoCodec("mpeg4", 100, 64, 48, 25, 1), S_OK);
  EXPECT_EQ(e.OpenByName("avi"), E_INVALIDARG);
  // Error texts end with a newline.
  EXPECT_EQ(e.GetLastError(), "Could not open '/nonexistent-folder/out.avi'\n");
  // A pipe would hold the opening for good: it is refused at once.
  const std::string pipe = ::testing::TempDir() + "pellomar-engine-pipe.avi";
  // Removing a leftover from an earlier run keeps mkfifo from failing because the path exists.
  std::remove(pipe.c_str());
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  e.SetOutputName(pipe);
  EXPECT_EQ(e.OpenByName("avi"), E_INVALIDARG);
  EXPECT_EQ(e.GetLastError(), "The target is not a regular file: " + pipe + "\n");
  // This removal is skipped when the ASSERT on mkfifo fails, but it still runs after failed
  // EXPECTs.
  std::remove(pipe.c_str());
}

TEST_F(EncoderEngineTest, IpodLevelAndChannelRules) {
  for (int width : {640, 320}) {
    CEncoderEngine e;
    // The input is six-channel PCM at 48000 Hz.
    MediaTypes mt(176, 144, 24, 48000, 6);
    ASSERT_EQ(e.SetInputFormats(&mt.video, &mt.audio, true), S_OK);
    const std::string out = Path("ipod" + std::to_string(width) + ".m4v");
    e.SetOutputName(out);
    ASSERT_EQ(e.SetVideoCodec("h264", 500, width, 240, 25, 1), S_OK);
    ASSERT_EQ(e.SetAudioCodec("aac", 128, 48000, 6), S_OK);
    // Profile 3 is the m4v target. Feeding 0.4 s gives 10 frames of 1920 samples each.
    ASSERT_EQ(e.OpenByProfile(3), S_OK) << e.GetLastError();
    ASSERT_EQ(e.WriteHeader(), S_OK);
    Feed(e, 176, 144, 24, 25, 0.4, 48000, 6);
    ASSERT_EQ(e.Close(), S_OK);
    auto v = ProbeStream(out, "v");
    if (width == 640) {
      // ffprobe reports H.264 level 3.0 as 30. The 640-wide output must carry that level, and the
      // 320-wide one must not.
      EXPECT_EQ(v["level"], "30");
    } else {
      EXPECT_NE(v["level"], "30");
    }
    EXPECT_EQ(ProbeStream(out, "a")["channels"], "2");  // AAC keeps only two
  }
  // AC-3 keeps six channels.
  CEncoderEngine e;
  MediaTypes mt(176, 144, 24, 48000, 6);
  ASSERT_EQ(e.SetInputFormats(&mt.video, &mt.audio, true), S_OK);
  const std::string out = Path("six.mpg");
  e.SetOutputName(out);
  ASSERT_EQ(e.SetVideoCodec("mpeg2video", 2000, 176, 144, 25, 1), S_OK);
  ASSERT_EQ(e.SetAudioCodec("ac3", 384, 48000, 6), S_OK);
  // The vob container with mpeg2video and six-channel AC-3 keeps every channel.
  ASSERT_EQ(e.OpenByName("vob"), S_OK) << e.GetLastError();
  ASSERT_EQ(e.WriteHeader(), S_OK);
  Feed(e, 176, 144, 24, 25, 0.4, 48000, 6);
  ASSERT_EQ(e.Close(), S_OK);
  EXPECT_EQ(ProbeStream(out, "a")["channels"], "6");
}

// The AMR encoders list no rates or layouts, yet take one of each: a job
// that asks for another rate and two channels is resampled and mixed down
// (AMR-NB through a whole job is an end-to-end case).
TEST_F(EncoderEngineTest, AmrWideBandTakesItsOnlyRateAndMono) {
  CEncoderEngine e;
  MediaTypes mt(176, 144, 24, 48000, 2);
  ASSERT_EQ(e.SetInputFormats(&mt.video, &mt.audio, true), S_OK);
  const std::string out = Path("amr_wb.3gp");
  e.SetOutputName(out);
  ASSERT_EQ(e.SetVideoCodec("h263", 128, 176, 144, 25, 1), S_OK);
  ASSERT_EQ(e.SetAudioCodec("amr_wb", 64, 48000, 2), S_OK);
  // Profile 0 is the 3gp target, here with H.263 video.
  ASSERT_EQ(e.OpenByProfile(0), S_OK) << e.GetLastError();
  ASSERT_EQ(e.WriteHeader(), S_OK) << e.GetLastError();
  Feed(e, 176, 144, 24, 25, 1.0, 48000, 2);
  ASSERT_EQ(e.Close(), S_OK);
  auto a = ProbeStream(out, "a");
  // The request for 48000 Hz stereo is overridden to 16000 Hz mono.
  EXPECT_EQ(a["sample_rate"], "16000");
  EXPECT_EQ(a["channels"], "1");
  // The 25 frames of 1920 samples are 48000 samples at 48000 Hz. Their length must survive the
  // resampling as one second, within 0.1 s.
  EXPECT_NEAR(AudioSeconds(out), 1.0, 0.1);
}

// Which video codecs the containers take, asked of the muxers before any
// output is opened.
TEST(EncoderEngineContainers, VideoCodecFitsTheContainer) {
  const struct {
    const char* container;
    const char* codec;
    bool fits;
  } cases[] = {
      {"3gp", "h263p", false}, {"3g2", "h263p", false}, {"psp", "h263p", false}, {"ipod", "h263p", false},
      {"mp4", "h263p", false}, {"mov", "h263p", true},  {"avi", "h263p", true},  {"3gp", "h263", true},
      {"3g2", "mpeg4", true},  {"psp", "h264", true},   {"mp4", "xvid", true},   {"flv", "flv", true},
      {"swf", "flv", true},    {"avi", "msmpeg4v2", true},
  };
  // No fixture is used here, so no tool check or temporary folder is involved. CheckVideoFits is
  // static and runs without an engine.
  for (const auto& t : cases) {
    SCOPED_TRACE(std::string(t.codec) + " in " + t.container);
    std::string text;
    const HRESULT hr = CEncoderEngine::CheckVideoFits(t.container, t.codec, &text);
    EXPECT_EQ(hr, t.fits ? S_OK : E_INVALIDARG);
    // On success the text stays empty. A refusal gives exactly this sentence with a trailing
    // newline.
    EXPECT_EQ(text, t.fits ? "" : std::string(t.codec) + " video cannot be written into a " + t.container + " file\n");
  }
}

TEST_F(EncoderEngineTest, ShortAndTopDownFramesAreHandled) {
  CEncoderEngine e;
  // The false flag makes the input top-down.
  MediaTypes mt(96, 64, 24, 44100, 2, false);
  ASSERT_EQ(e.SetInputFormats(&mt.video, &mt.audio, true), S_OK);
  const std::string out = Path("short.avi");
  e.SetOutputName(out);
  ASSERT_EQ(e.SetVideoCodec("mpeg4", 300, 96, 64, 25, 1), S_OK);
  ASSERT_EQ(e.SetAudioCodec("mp3", 64, 44100, 2), S_OK);
  ASSERT_EQ(e.OpenByName("avi"), S_OK);
  ASSERT_EQ(e.WriteHeader(), S_OK);
  MuxSample good = VideoFrame(96, 64, 24, 0, false);
  MuxSample shortFrame = VideoFrame(96, 64, 24, 0, false);
  // Half a frame's bytes, fewer than the declared 96 x 64 picture needs.
  shortFrame.m_data.resize(good.m_data.size() / 2);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(e.WritePacket(good), S_OK);
    // WritePacket still reports S_OK for the dropped frame.
    ASSERT_EQ(e.WritePacket(shortFrame), S_OK);  // dropped, never read past its end
  }
  ASSERT_EQ(e.Close(), S_OK);
  std::string frames = RunCommand("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames "
                           "-of csv=p=0 '" + out + "'");
  // Only the four whole frames of the eight written reach the output.
  EXPECT_EQ(std::stoi(frames), 4);
  // Top-down input is not flipped: the top rows of the ramp are dark green.
  ExpectRampDarkAtTheTop(out, 0);
}

TEST_F(EncoderEngineTest, PictureSizeChangeIsScaledIntoTheSameOutput) {
  CEncoderEngine e;
  MediaTypes mt(96, 64, 24, 44100, 2);
  ASSERT_EQ(e.SetInputFormats(&mt.video, &mt.audio, true), S_OK);
  const std::string out = Path("resized.mp4");
  e.SetOutputName(out);
  ASSERT_EQ(e.SetVideoCodec("mpeg4", 300, 96, 64, 25, 1), S_OK);
  ASSERT_EQ(e.SetAudioCodec("aac", 64, 44100, 2), S_OK);
  ASSERT_EQ(e.OpenByName("mp4"), S_OK);
  ASSERT_EQ(e.WriteHeader(), S_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(e.WritePacket(VideoFrame(96, 64, 24, i)), S_OK);
  // Larger, 32 bits and top-down from here on.
  MediaTypes bigger(160, 120, 32, 44100, 2, false);
  ASSERT_EQ(e.ChangeVideoInput(&bigger.video), S_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(e.WritePacket(VideoFrame(160, 120, 32, i, false)), S_OK);
  MediaTypes unusable(0, 120, 32, 44100, 2);
  // A width of 0 is refused as an invalid media type, and Close still succeeds afterwards.
  EXPECT_EQ(e.ChangeVideoInput(&unusable.video), VFW_E_INVALIDMEDIATYPE);
  ASSERT_EQ(e.Close(), S_OK);

  auto video = ProbeStream(out, "v");
  // The output keeps the first size, 96 x 64, so the later frames are scaled down to it.
  EXPECT_EQ(video["width"], "96");
  EXPECT_EQ(video["height"], "64");
  EXPECT_TRUE(DecodesCleanly(out));
  std::string frames = RunCommand("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames "
                                  "-of csv=p=0 '" + out + "'");
  // Six frames are counted: three before the change and three after.
  EXPECT_EQ(std::stoi(frames), 6);
  // The last picture was read in its own layout: its ramp is dark green at
  // the top, bright at the bottom.
  ExpectRampDarkAtTheTop(out, 5);
}

namespace {

// A grey frame with a white block in its top left corner, a quarter of each
// side.
MuxSample MarkedFrame(int w, int h, int bits, bool bottomUp) {
  // Starts from VideoFrame for a buffer of the right size and its flags, then overwrites every
  // pixel. For 96 x 64 the white block is columns 0..23 and rows 0..15 counted from the top; the
  // rest is grey 128.
  MuxSample s = VideoFrame(w, h, bits, 0, bottomUp);
  const int stride = static_cast<int>(DibRowBytes(w, bits));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &s.m_data[static_cast<size_t>(bottomUp ? h - 1 - y : y) * stride + x * (bits / 8)];
      p[0] = p[1] = p[2] = x < w / 4 && y < h / 4 ? 255 : 128;
    }
  return s;
}

}  // namespace

// Turned pictures come out as they are shown, whether the turn is the copy
// into the output (no scaling) or follows the scaler, whatever the rows'
// order and the sides (odd ones too), with the frame rectangle and the bars
// taken on the turned picture; so do pictures resized across only, which
// the one-pass scaler takes.
TEST_F(EncoderEngineTest, TurnedPicturesComeOutAsShown) {
  struct Row {
    const char* what;
    int w, h, bits;
    bool bottomUp;
    int turn, outW, outH;
    // A right value of 0 means no frame rectangle is set.
    int crop[4];  // left, right, top, bottom of the shown picture; right 0: no frame rectangle
    const char* corner;
    int pictureW;  // the picture's width between bars, 0 for the whole frame
  };
  // The expected corner follows the turn: 90 puts the top-left block at the top right, 180 at the
  // bottom right, and 270 at the bottom left. In the fourth row, the 96 x 64 picture turned to 64
  // x 96 and fitted into 64 rows is 64 * 64 / 96, about 42 columns wide. In the fifth row, the
  // rectangle keeps the top 48 of the turned picture's 96 rows.
  const Row rows[] = {
      {"a quarter turn in place of the copy", 96, 64, 24, true, 90, 64, 96, {}, "top-right", 0},
      {"a half turn, scaled", 96, 64, 32, false, 180, 192, 128, {}, "bottom-right", 0},
      {"odd sides, three quarters, scaled", 97, 63, 24, true, 270, 64, 96, {}, "bottom-left", 0},
      {"standing picture in a lying frame: bars left and right", 96, 64, 24, true, 90, 96, 64, {0, 64, 0, 96},
       "top-right", 42},
      {"the frame rectangle is one of the shown picture", 96, 64, 24, false, 90, 64, 48, {0, 64, 0, 48},
       "top-right", 0},
      {"narrowed a little at its height, in one pass", 96, 64, 24, true, 0, 88, 64, {}, "top-left", 0},
      {"widened a little at its height, in one pass", 80, 64, 32, false, 0, 88, 64, {}, "top-left", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    CEncoderEngine e;
    MediaTypes mt(r.w, r.h, r.bits, 44100, 2, r.bottomUp);
    ASSERT_EQ(e.SetInputFormats(&mt.video, &mt.audio, true), S_OK);
    // Each row writes the same output name, and the raw decode uses -y to overwrite.
    const std::string out = Path("turned.mp4");
    e.SetOutputName(out);
    ASSERT_EQ(e.SetVideoCodec("mpeg4", 800, r.outW, r.outH, 25, 1), S_OK);
    ASSERT_EQ(e.SetAudioCodec("aac", 64, 44100, 2), S_OK);
    e.SetPictureTurn(r.turn);
    // The crop values apply to the turned picture. The last argument 1 is the same fit mode as in
    // the bars test.
    if (r.crop[1]) e.SetCrop(r.crop[0], r.crop[1], r.crop[2], r.crop[3], 1);
    ASSERT_EQ(e.OpenByName("mp4"), S_OK) << e.GetLastError();
    ASSERT_EQ(e.WriteHeader(), S_OK);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(e.WritePacket(MarkedFrame(r.w, r.h, r.bits, r.bottomUp)), S_OK);
    ASSERT_EQ(e.Close(), S_OK);
    auto v = ProbeStream(out, "v");
    ASSERT_EQ(v["width"], std::to_string(r.outW));
    ASSERT_EQ(v["height"], std::to_string(r.outH));
    const std::string raw = Path("turned.gray");
    RunCommand("ffmpeg -v error -i '" + out + "' -frames:v 1 -f rawvideo -pix_fmt gray -y '" + raw + "'");
    std::vector<uint8_t> px(static_cast<size_t>(r.outW) * r.outH);
    FILE* f = fopen(raw.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fread(px.data(), 1, px.size(), f), px.size());
    fclose(f);
    // The picture between the bars: the columns that are not black.
    int left = r.outW, right = -1;
    for (int x = 0; x < r.outW; ++x)
      if (px[static_cast<size_t>(r.outH / 2) * r.outW + x] > 40) left = std::min(left, x), right = x;
    ASSERT_LE(left, right);
    // With bars, the picture width must be within 4 columns of the expected value. Without bars,
    // the picture must fill every column.
    if (r.pictureW) EXPECT_NEAR(right - left + 1, r.pictureW, 4);
    else EXPECT_EQ(right - left + 1, r.outW);
    const int pw = right - left + 1;
    // Maps fractions of the picture between the bars to a pixel. In the first row, with a 64 x 96
    // output, at(0.92, 0.08) reads column 57 and row 7, which is inside the white block at columns
    // 48..63 and rows 0..23.
    auto at = [&](double fx, double fy) {
      return px[static_cast<size_t>(fy * (r.outH - 1)) * r.outW + left + static_cast<size_t>(fx * (pw - 1))];
    };
    const std::map<std::string, int> corners = {{"top-left", at(0.08, 0.08)},
                                                {"top-right", at(0.92, 0.08)},
                                                {"bottom-left", at(0.08, 0.92)},
                                                {"bottom-right", at(0.92, 0.92)}};
    // Only the expected corner may be white. Every other corner must read as grey, below 170 to
    // leave room for coding noise.
    for (const auto& [name, level] : corners)
      if (name == r.corner) EXPECT_GT(level, 200) << name;
      else EXPECT_LT(level, 170) << name;
  }
}
