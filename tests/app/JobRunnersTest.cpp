// What each runner hands to the converter, recorded by a stand-in builder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/JobRunners.h"
#include "app/JobWatch.h"
#include "conversion/GraphConverter.h"

namespace {

// Stands in for the converter's builder. Each setter stores its arguments and appends its name to
// calls. The Build methods store which graph was asked for and its arguments but leave calls
// alone, so calls holds only the order of the settings.
class RecordingBuilder : public CJobBuilder {
 public:
  std::vector<std::string> calls;
  // width, height and split start at -1, so a test can tell a setter that was never called from
  // one called with 0.
  int rateNum = 0, rateDen = 0, width = -1, height = -1, split = -1, resize = 0, rect[4] = {};
  std::string videoCodec, audioCodec, build, format;
  int videoKbps = 0, audioKbps = 0, sampleRate = 0, channels = 0;
  std::wstring imagePath;
  int imageMode = 0, imageTime = 0, imageWidth = 0, imageHeight = 0;
  int buildArg1 = 0, buildArg2 = 0;
  // Every Build method returns this; the tests here leave it at S_OK.
  HRESULT result = S_OK;

  void SetFrameRate(int num, int den) override { rateNum = num, rateDen = den, calls.push_back("rate"); }
  void SetOutputSize(int w, int h) override { width = w, height = h, calls.push_back("size"); }
  void SetSplitSize(int size) override { split = size, calls.push_back("split"); }
  void SetFrameRect(int l, int t, int r, int b, int rs) override {
    rect[0] = l, rect[1] = t, rect[2] = r, rect[3] = b, resize = rs, calls.push_back("rect");
  }
  void SetEncoderParams(const std::string& v, int vk, const std::string& a, int ak, int sr, int ch) override {
    videoCodec = v, videoKbps = vk, audioCodec = a, audioKbps = ak, sampleRate = sr, channels = ch;
    calls.push_back("encoder");
  }
  void SetImageOutput(int mode, const std::wstring& path, int time, int w, int h) override {
    imageMode = mode, imagePath = path, imageTime = time, imageWidth = w, imageHeight = h;
    calls.push_back("image");
  }
  HRESULT BuildMpegGraph(const std::string&, const std::string&, int kind) override {
    build = "mpeg", buildArg1 = kind;
    return result;
  }
  HRESULT BuildVcdGraph(const std::string&, const std::string&, int ntsc, int disc, int) override {
    build = "vcd", buildArg1 = ntsc, buildArg2 = disc;
    return result;
  }
  HRESULT BuildMP4Graph(const std::string&, const std::string&, int profile) override {
    build = "mp4", buildArg1 = profile;
    return result;
  }
  HRESULT BuildAviFlvGraph(const std::string&, const std::string&, const std::string& f) override {
    build = "aviflv", format = f;
    return result;
  }
  HRESULT BuildPicturesGraph(const std::string&, const std::string&, int interval, int, int) override {
    build = "pictures", buildArg1 = interval;
    return result;
  }
  HRESULT BuildAsfGraph(const std::string&, const std::string&, int profile) override {
    build = "asf", buildArg1 = profile;
    return result;
  }
  IGraphBuilder* Graph() override { return nullptr; }
};

CConvertOpt Job(int type) {
  CConvertOpt job;
  job.SetType(type);
  job.m_strSource = "/media/in.mpg";
  job.m_strTarget = "/media/out.x";
  return job;
}

TEST(JobRunners, AviHandsOverRateAsHundredthsAndTwoChannels) {
  CConvertOpt job = Job(CONVERT_AVI);
  job.m_dFrameRate = 29.97;
  job.m_nWidth = 352, job.m_nHeight = 240;
  job.m_nChannels = 1;
  job.m_bResize = true;
  job.m_nSourceWidth = 720, job.m_nSourceHeight = 480;
  RecordingBuilder b;
  int seek = -1;
  EXPECT_EQ(HandOverAviJob(job, b, &seek), S_OK);
  // The rate 29.97 reaches the builder as 2997/100 and the mono job asks for two channels. The
  // frame rectangle's right and bottom are the source's 720x480, and resize is passed as 1.
  EXPECT_EQ(b.rateNum, 2997);
  EXPECT_EQ(b.rateDen, 100);
  EXPECT_EQ(b.width, 352);
  EXPECT_EQ(b.channels, 2);
  EXPECT_EQ(b.videoCodec, job.GetVideoCodecName(job.m_nVideoCodec));
  EXPECT_EQ(b.rect[2], 720);
  EXPECT_EQ(b.rect[3], 480);
  EXPECT_EQ(b.resize, 1);
  EXPECT_EQ(b.format, "avi");
  // Each runner writes its own value through the seek pointer; this one writes 0x200 over the
  // starting -1.
  EXPECT_EQ(seek, 0x200);
  // The build call is not recorded, so this is the full order of the settings before it.
  EXPECT_EQ(b.calls, (std::vector<std::string>{"rate", "size", "encoder", "rect"}));
}

TEST(JobRunners, FlvWritesFlvOnlyForItsProfile) {
  CConvertOpt job = Job(CONVERT_FLV);
  job.m_nProfile = PROFILE_FLV;
  RecordingBuilder flv;
  int seek = 0;
  HandOverFlvJob(job, flv, &seek);
  EXPECT_EQ(flv.format, "flv");
  EXPECT_EQ(seek, 0x80000);
  // Any profile other than PROFILE_FLV gives swf output.
  job.m_nProfile = 0;
  RecordingBuilder swf;
  HandOverFlvJob(job, swf, &seek);
  EXPECT_EQ(swf.format, "swf");
}

TEST(JobRunners, AsfAndPicturesUseSourceSizeAndFixedRate) {
  CConvertOpt job = Job(CONVERT_WMV);
  job.m_nWmProfile = 3;
  RecordingBuilder b;
  int seek = 0;
  HandOverAsfJob(job, b, &seek);
  // A width of 0 means SetOutputSize was called with 0, which the -1 default tells apart from no
  // call. The rate is 25 whatever the job holds.
  EXPECT_EQ(b.width, 0);
  EXPECT_EQ(b.rateNum, 25);
  EXPECT_EQ(b.buildArg1, 3);
  EXPECT_EQ(seek, 0x200000);

  CConvertOpt pictures = Job(CONVERT_VIDEO_TO_PICTURES);
  pictures.m_fPictureInterval = 2.7f;
  pictures.m_strPictureFolder = ::testing::TempDir();
  RecordingBuilder p;
  seek = -1;
  HandOverPicturesJob(pictures, p, &seek);
  EXPECT_EQ(p.build, "pictures");
  // An interval of 2.7 arrives as 2: the fraction is cut, not rounded.
  EXPECT_EQ(p.buildArg1, 2);
  EXPECT_EQ(seek, 0);
}

// A picture folder that is gone (or a file) fails the job before anything
// is built, with the page's text.
TEST(JobRunners, PicturesIntoAMissingFolderFailWithTheReason) {
  // A missing folder, a path naming a device file instead of a folder, and an empty path must each
  // fail the same way.
  for (const std::string& folder : {::testing::TempDir() + "no-such-folder/", std::string("/dev/null"), std::string()}) {
    CConvertOpt pictures = Job(CONVERT_VIDEO_TO_PICTURES);
    pictures.m_strPictureFolder = folder;
    RecordingBuilder p;
    int seek = -1;
    EXPECT_EQ(HandOverPicturesJob(pictures, p, &seek), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) << folder;
    // No Build method ran, so build keeps its empty start.
    EXPECT_EQ(p.build, "") << folder;
    // The runner leaves its reason as the builder's failure text, and that text must end in a
    // newline.
    const std::string why = p.FailureText();
    EXPECT_NE(why.find("The output folder does not exist"), std::string::npos) << why;
    EXPECT_EQ(why.back(), '\n');
  }
}

TEST(JobRunners, MpegAndDiscJobs) {
  CConvertOpt mpeg = Job(CONVERT_MPEG);
  // An MPEG job passes its own rate, 30000/1001, through unchanged.
  mpeg.m_nMpegRateNum = 30000, mpeg.m_nMpegRateDen = 1001, mpeg.m_nWidth = 480, mpeg.m_nHeight = 576;
  RecordingBuilder m;
  int seek = 0;
  HandOverMpegJob(mpeg, m, &seek);
  EXPECT_EQ(m.build, "mpeg");
  EXPECT_EQ(m.rateNum, 30000);
  EXPECT_EQ(m.rateDen, 1001);
  EXPECT_EQ(m.width, 480);
  EXPECT_EQ(seek, 0x4000);

  CConvertOpt disc = Job(CONVERT_DISC);
  // With kind 4 the disc job builds a VCD graph, and TV standard 1 arrives as the first build
  // argument.
  disc.m_nSplitIndex = 7;
  disc.m_nMpegKind = 4;
  disc.m_nTvStandard = 1;
  RecordingBuilder d;
  HandOverMpegJob(disc, d, &seek);
  EXPECT_EQ(d.build, "vcd");
  // Split index 7 gives 9216, the same as SplitSizeOf(-1) below. Index 0 gives no split, and index
  // 2 gives 745472.
  EXPECT_EQ(d.split, 9216);
  EXPECT_EQ(d.buildArg1, 1);
  EXPECT_EQ(d.buildArg2, 2);
  EXPECT_EQ(SplitSizeOf(0), 0);
  EXPECT_EQ(SplitSizeOf(2), 745472);
  EXPECT_EQ(SplitSizeOf(-1), 9216);
}

TEST(JobRunners, PspThumbnailOnlyWithAThumbTime) {
  CConvertOpt job = Job(CONVERT_PSP);
  job.m_nProfile = PROFILE_PSP;
  job.m_strTarget = "C:\\v\\clip.mp4";
  job.m_fThumbTime = 1.0f;
  RecordingBuilder b;
  int seek = 0;
  HandOverMp4Job(job, b, &seek);
  EXPECT_EQ(b.imageMode, 1);
  // The thumbnail goes beside the target with its extension changed to THM. A thumb time of 1.0
  // arrives as 1000, and the image is 160x120.
  EXPECT_EQ(b.imagePath, L"C:\\v\\clip.THM");
  EXPECT_EQ(b.imageTime, 1000);
  EXPECT_EQ(b.imageWidth, 160);
  EXPECT_EQ(b.imageHeight, 120);
  EXPECT_EQ(b.build, "mp4");
  EXPECT_EQ(b.buildArg1, PROFILE_PSP);
  int num = 0, den = 0;
  // The rate comes from GetProfileFrameRate for the profile, not from the job's own rate.
  CConvertOpt::GetProfileFrameRate(job.m_nProfile, job.m_nFrameRateIndex, &num, &den);
  EXPECT_EQ(b.rateNum, num);
  EXPECT_EQ(b.rateDen, den);
  EXPECT_EQ(b.channels, job.m_nChannels);

  // A negative thumb time asks for no image, so SetImageOutput is never called and the path stays
  // empty.
  job.m_fThumbTime = -1.0f;
  RecordingBuilder none;
  HandOverMp4Job(job, none, &seek);
  EXPECT_TRUE(none.imagePath.empty());
}

TEST(JobRunners, ThumbnailIgnoresPointsInFolders) {
  // Only the last path part's extension is replaced. A dot in a folder name is kept, and a name
  // with no extension gets THM appended.
  EXPECT_EQ(ThumbnailPath("/home/my.dir/clip"), L"/home/my.dir/clip.THM");
  EXPECT_EQ(ThumbnailPath("clip"), L"clip.THM");
  EXPECT_EQ(ThumbnailPath("/a/b.c/x.mp4"), L"/a/b.c/x.THM");
}

TEST(JobRunners, FailureTextCarriesCodeSystemTextAndBuilderText) {
  // The expected text is the code in hex, then the system's text for it, then the builder's text
  // in brackets.
  const std::string text = FormatFailure(static_cast<HRESULT>(0x80004005), "No Video Stream");
  const std::string system = ResultText(static_cast<HRESULT>(0x80004005));
  EXPECT_FALSE(system.empty());
  EXPECT_EQ(text, "Code: 0x80004005, " + system + " -- [No Video Stream]");
}

}  // namespace

// The stall rule and the length check at a job's end, on a clock of the
// test's own: only a position that stands still for 20 s cuts a job.
TEST(JobWatch, StallsAndShortEnds) {
  // A ten-byte source lets Check notice later that the file shrank.
  const std::string source = testing::TempDir() + "job-watch-source.mpg";
  std::ofstream(source) << "0123456789";
  CJobWatch watch;
  watch.Start(source, 300.0, 1000);
  // Each row gives a position, the clock at which it is reported, and the expected verdict. For
  // example, 0.1 is first seen at 30000, so 49999 (19999 ms later) passes and 50000 stalls.
  // Likewise 215.1, first seen at 61000, stalls at 81000 but not at 80999. A reading of -1 is not
  // a stall.
  const struct {
    double position;
    DWORD now;
    bool stalled;
  } steps[] = {{0.0, 1000, false},  {0.0, 20999, false},  {0.1, 30000, false}, {0.1, 49999, false},
               {0.1, 50000, true},  {-1.0, 60000, false}, {215.1, 61000, false}, {215.1, 80999, false},
               {215.1, 81000, true}};
  for (const auto& step : steps)
    EXPECT_EQ(watch.Stalled(step.position, step.now), step.stalled) << step.position << " at " << step.now;
  // The text gives the fixed 20 s, the last position and the expected length, each to one decimal
  // place.
  EXPECT_EQ(watch.StallText(), "The conversion made no progress for 20 s at 215.1 s of 300.0 s\n");

  // A position of -1, or one 6 s short of 300, counts as whole; 156 counts as short.
  EXPECT_EQ(watch.Check(-1.0), CJobWatch::kWhole);
  EXPECT_EQ(watch.Check(294.0), CJobWatch::kWhole);  // within what probes miss
  EXPECT_EQ(watch.Check(156.0), CJobWatch::kShort);
  std::filesystem::resize_file(source, 4);
  // After the source shrinks to 4 bytes, the same 156 s end is blamed on the source instead of
  // being called short.
  EXPECT_EQ(watch.Check(156.0), CJobWatch::kSourceChanged);
  EXPECT_EQ(watch.EndingText(CJobWatch::kSourceChanged, 156.0),
            "The source file changed while it was converted: it ended at 156.0 s of the 300.0 s expected\n");

  // A length of 0 turns off the short-end check and drops the expected length from the stall text.
  // Stalls are still timed, so a position still at 20000 ms after 0 stalls.
  watch.Start(source, 0.0, 0);  // length unknown
  EXPECT_EQ(watch.Check(1.0), CJobWatch::kWhole);
  EXPECT_FALSE(watch.Stalled(2.5, 0));
  EXPECT_TRUE(watch.Stalled(2.5, 20000));
  EXPECT_EQ(watch.StallText(), "The conversion made no progress for 20 s at 2.5 s\n");
  std::filesystem::remove(source);
}
