// The installed library's frame threads, codec by codec: every codec the
// video decoder puts on them gives the pictures of one thread on every run,
// and every codec it keeps off them is still seen not to, so that a library
// that mends or breaks one shows here.
#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

extern "C" {
#include <libavutil/crc.h>
#include <libavutil/pixdesc.h>
}

#include "platform/codecs/VideoDecoder.h"
#include "tests/platform/codecs/CodecTestGraph.h"

namespace {

struct ThreadRow {
  const char* file;
  AVCodecID codec;
  // The codec gives out each picture's rows band by band (draw_horiz_band)
  // without changing what it decodes: its thread is paused after each band
  // in turn, as a busy machine pauses it now and then.
  bool bands;
};

const ThreadRow kRows[] = {
    {"sync-bframes.avi", AV_CODEC_ID_MPEG4, false},
    {"mkv-mpeg4-vorbis.mkv", AV_CODEC_ID_MPEG4, false},
    {"mp4-h264-aac-320x240-10s.mp4", AV_CODEC_ID_H264, false},
    {"sync-h264-50.ts", AV_CODEC_ID_H264, false},
    {"st-hevc.mp4", AV_CODEC_ID_HEVC, false},
    {"st-vp8-vorbis.mkv", AV_CODEC_ID_VP8, false},
    {"theora-threads.mkv", AV_CODEC_ID_THEORA, true},
};

// Runs on frame threads of each kind, against one run on one thread.
constexpr int kRuns = 4;

// The band after which the decoding threads pause (-1: none), and the
// bands seen.
std::atomic<int> g_pauseAfter{-1};
std::mutex g_bandsLock;
std::set<int> g_bands;

void OnBand(AVCodecContext*, const AVFrame*, int*, int y, int, int) {
  {
    std::lock_guard<std::mutex> lock(g_bandsLock);
    g_bands.insert(y);
  }
  if (y == g_pauseAfter) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The CRC of every picture of the file's video stream, decoded on the
// library's frame threads or on one thread.
std::vector<uint32_t> PictureCrcs(const std::string& path, bool frameThreads, bool bands, AVCodecID* codecId) {
  std::vector<uint32_t> crcs;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return crcs;
  const AVCodec* codec = nullptr;
  const int idx = avformat_find_stream_info(fmt, nullptr) >= 0
                      ? av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)
                      : -1;
  AvCodecContextPtr ctx(idx >= 0 ? avcodec_alloc_context3(codec) : nullptr);
  AvPacketPtr packet(av_packet_alloc());
  AvFramePtr frame(av_frame_alloc());
  if (ctx && packet && frame && avcodec_parameters_to_context(ctx.get(), fmt->streams[idx]->codecpar) >= 0) {
    *codecId = codec->id;
    ctx->thread_count = frameThreads ? 0 : 1;
    ctx->thread_type = FF_THREAD_FRAME;
    if (bands) ctx->draw_horiz_band = OnBand;
    const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE);
    auto take = [&] {
      while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        uint32_t crc = 0;
        for (int p = 0; p < 3 && frame->data[p]; ++p) {
          const int w = p ? AV_CEIL_RSHIFT(frame->width, d->log2_chroma_w) : frame->width;
          const int h = p ? AV_CEIL_RSHIFT(frame->height, d->log2_chroma_h) : frame->height;
          for (int y = 0; y < h; ++y)
            crc = av_crc(table, crc, frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p],
                         static_cast<size_t>(w));
        }
        crcs.push_back(crc);
        av_frame_unref(frame.get());
      }
    };
    if (avcodec_open2(ctx.get(), codec, nullptr) >= 0) {
      while (av_read_frame(fmt, packet.get()) >= 0) {
        if (packet->stream_index == idx && avcodec_send_packet(ctx.get(), packet.get()) >= 0) take();
        av_packet_unref(packet.get());
      }
      avcodec_send_packet(ctx.get(), nullptr);
      take();
    }
  }
  ctx.reset();
  avformat_close_input(&fmt);
  return crcs;
}

class FrameThreadsTest : public ::testing::TestWithParam<ThreadRow> {};

TEST_P(FrameThreadsTest, SteadyWhereTheDecoderUsesThem) {
  const ThreadRow& row = GetParam();
  const std::string path = TestData(row.file);
  AVCodecID codec = AV_CODEC_ID_NONE;
  {
    std::lock_guard<std::mutex> lock(g_bandsLock);
    g_bands.clear();
  }
  g_pauseAfter = -1;
  const std::vector<uint32_t> one = PictureCrcs(path, false, row.bands, &codec);
  ASSERT_GT(one.size(), 4u) << row.file;
  ASSERT_EQ(codec, row.codec) << row.file;
  std::vector<int> pauses = {-1};
  if (row.bands) {
    std::lock_guard<std::mutex> lock(g_bandsLock);
    ASSERT_FALSE(g_bands.empty()) << row.file << ": the codec gives out no bands";
    pauses.assign(g_bands.begin(), g_bands.end());
  }
  int differing = 0, runs = 0;
  std::string seen;
  for (int pause : pauses) {
    g_pauseAfter = pause;
    for (int run = 0; run < kRuns; ++run, ++runs) {
      const std::vector<uint32_t> threaded = PictureCrcs(path, true, row.bands, &codec);
      if (threaded == one) continue;
      ++differing;
      for (size_t i = 0; i < std::max(one.size(), threaded.size()); ++i)
        if (i >= one.size() || i >= threaded.size() || one[i] != threaded[i]) {
          if (seen.empty()) seen = " (first at picture " + std::to_string(i) + ", pause after band " +
                                   std::to_string(pause) + ")";
          break;
        }
    }
  }
  g_pauseAfter = -1;
  const bool steady = differing == 0;
  EXPECT_EQ(steady, CFfVideoDecoder::FrameThreadsSteady(row.codec))
      << row.file << " (" << avcodec_get_name(row.codec) << "): " << differing << " of " << runs
      << " runs on frame threads gave other pictures than one thread" << seen
      << (steady ? ": the library decodes it the same on every run now, and the decoder may use its frame threads"
                 : ": the decoder must not use its frame threads");
}

INSTANTIATE_TEST_SUITE_P(Codecs, FrameThreadsTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ThreadRow>& info) {
                           std::string name = info.param.file;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// No codec goes on frame threads that the table above does not show steady.
TEST(FrameThreadsTable, EveryCodecOnFrameThreadsHasARow) {
  std::set<AVCodecID> rows;
  for (const ThreadRow& row : kRows) rows.insert(row.codec);
  for (const VideoCodecEntry& e : CFfVideoDecoder::CodecTable()) {
    const AVCodec* codec = avcodec_find_decoder(e.codec);
    if (codec && (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) && CFfVideoDecoder::FrameThreadsSteady(e.codec)) {
      EXPECT_TRUE(rows.count(e.codec)) << avcodec_get_name(e.codec)
                                       << " is decoded on frame threads without a stream of it above";
    }
  }
}

}  // namespace
