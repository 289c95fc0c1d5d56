// The header times of a Matroska file held against the file's own evidence:
// a sound track's SamplingFrequency against its codec's set-up data and its
// samples over its block times, the segment's TimecodeScale against the sound's own samples (or the
// picture's default frame time), a picture track's DefaultDuration against
// the spacing of its blocks, and the segment's Duration against where its
// last blocks lie. A header found wrong is replaced by what the evidence
// gives, and the log says so once.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/FilterHelpers.h"
#include "platform/dshow/RunCause.h"
#include "splitters/matroska/MatroskaSplitter.h"
#include "streams/StreamTime.h"

using namespace MatroskaReader;

namespace {

// What opening looks at of a track's blocks.
constexpr size_t kFirstBlocks = 32;
// The clusters walked from the last cue point to the segment's end.
constexpr int kMaxTailClusters = 4096;

// Samples a frame of a codec holds (0: not fixed by the codec alone).
double SamplesPerFrame(const TrackEntry& te) {
  const std::string codec = te.GetCodecID();
  const double rate = te.a.SamplingFrequency;
  if (codec.rfind("A_AAC", 0) == 0) return 1024;
  if (codec == "A_MPEG/L3") return rate > 0 && rate < 32000 ? 576 : 1152;
  if (codec == "A_MPEG/L2") return 1152;
  if (codec == "A_MPEG/L1") return 384;
  if (codec == "A_AC3" || codec == "A_EAC3") return 1536;
  if (codec == "A_DTS") return 512;
  return 0;
}

// How long (ns) a sound block plays by its own samples; 0 when its codec
// does not say.
double SoundNanoseconds(const TrackEntry& te, size_t frames, size_t bytes) {
  const double rate = te.a.SamplingFrequency;
  if (!(rate > 0) || rate > 1e7) return 0;
  if (te.GetCodecID().rfind("A_PCM/", 0) == 0) {
    const double frameBytes =
        static_cast<double>(te.a.Channels.Value()) * static_cast<double>(te.a.BitDepth.Value()) / 8;
    return frameBytes > 0 ? static_cast<double>(bytes) / frameBytes / rate * 1e9 : 0;
  }
  return SamplesPerFrame(te) * static_cast<double>(frames) / rate * 1e9;
}

// The usual step between sorted times (their median step); 0 without one.
INT64 MedianStep(std::vector<INT64> times) {
  std::sort(times.begin(), times.end());
  std::vector<INT64> steps;
  for (size_t i = 1; i < times.size(); i++)
    if (times[i] > times[i - 1]) steps.push_back(times[i] - times[i - 1]);
  if (steps.empty()) return 0;
  std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
  return steps[steps.size() / 2];
}

// A scale (ns per unit) from evidence, taken as the power of ten it lies
// within 2 % of (writers choose those), else rounded.
UINT64 ChosenScale(double ns) {
  for (double p = 1; p <= 1e12; p *= 10)
    if (std::abs(ns / p - 1) < 0.02) return static_cast<UINT64>(p);
  return static_cast<UINT64>(std::llround(std::clamp(ns, 1.0, 1e15)));
}

// The sample rate a sound codec's own set-up data states (0: none): an AAC
// AudioSpecificConfig's, a Vorbis identification header's, a FLAC
// STREAMINFO's, or the wave format of A_MS/ACM.
double SetupRate(const TrackEntry& te) {
  const std::string codec = te.GetCodecID();
  const CBinary& cp = te.CodecPrivate;
  const BYTE* d = cp.data();
  const size_t n = cp.size();
  if (codec == "A_AAC" && n >= 2) {
    static const double kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
    // Bits after the object type (5 bits, or 11 with its escape).
    const UINT64 bits = (static_cast<UINT64>(d[0]) << 32) | (static_cast<UINT64>(d[1]) << 24) |
                        (n > 2 ? static_cast<UINT64>(d[2]) << 16 : 0) | (n > 3 ? static_cast<UINT64>(d[3]) << 8 : 0) |
                        (n > 4 ? d[4] : 0);
    const int at = (bits >> 35) == 31 ? 11 : 5;
    const unsigned index = static_cast<unsigned>(bits >> (36 - at)) & 15;
    if (index < 13) return kRates[index];
    if (index == 15 && n >= 5) return static_cast<double>((bits >> (12 - at)) & 0xFFFFFF);
    return 0;
  }
  if (codec == "A_VORBIS") {
    std::vector<std::vector<BYTE>> headers;
    if (!SplitXiphLaced(d, n, headers) || headers.empty() || headers[0].size() < 16 || headers[0][0] != 1) return 0;
    const BYTE* h = headers[0].data();
    return static_cast<double>(h[12] | h[13] << 8 | h[14] << 16 | static_cast<UINT32>(h[15]) << 24);
  }
  if (codec == "A_FLAC" && n >= 8 + 4 + 13 && std::memcmp(d, "fLaC", 4) == 0)
    return static_cast<double>((d[18] << 12) | (d[19] << 4) | (d[20] >> 4));
  if (codec == "A_MS/ACM" && n >= 8) return static_cast<double>(d[4] | d[5] << 8 | d[6] << 16 | static_cast<UINT32>(d[7]) << 24);
  return 0;
}

// The rates sound is recorded at; a rate the blocks give is taken as the
// one it lies within 2 % of.
double UsualRate(double rate) {
  static const double kRates[] = {8000,  11025, 12000, 16000, 22050, 24000, 32000,
                                  44100, 48000, 64000, 88200, 96000, 176400, 192000};
  for (double r : kRates)
    if (std::abs(rate / r - 1) < 0.02) return r;
  return std::round(rate);
}

std::string Seconds(double units, UINT64 scale) {
  char text[40];
  std::snprintf(text, sizeof text, "%.3g s", units * static_cast<double>(scale) / 1e9);
  return text;
}

}  // namespace

void CMatroskaSplitterFilter::CheckSamplingFrequency(TrackEntry& te, bool byBlocks) {
  if (te.TrackType != TrackEntry::TypeAudio) return;
  const double stated = te.a.SamplingFrequency;
  // Rates sound is recorded at; anything else is no rate at all.
  const bool plausible = stated >= 1000 && stated <= 768000;
  double evidence = 0;
  std::string witness;
  if (!byBlocks) {
    // The codec's own set-up data states the rate (an AAC one with SBR
    // the half or the double of the track's).
    evidence = SetupRate(te);
    if (!(evidence >= 1000 && evidence <= 768000)) return;
    if (plausible && (stated == evidence || (te.GetCodecID() == "A_AAC" &&
                                             (stated == 2 * evidence || 2 * stated == evidence))))
      return;
    witness = "its codec's set-up data states";
  } else {
    // The samples of its first blocks over the span of their times, where
    // the codec fixes a frame's samples (or PCM its bytes'); a rate that
    // is no rate or lies kLengthOff times from them is replaced.
    if (!m_pFile->IsRandomAccess()) return;
    std::vector<FirstBlock> blocks = FirstBlocksOf(te, kFirstBlocks, true);
    if (blocks.size() < 3) return;
    std::sort(blocks.begin(), blocks.end(), [](const FirstBlock& a, const FirstBlock& b) { return a.time < b.time; });
    const double span =
        static_cast<double>(blocks.back().time - blocks.front().time) * static_cast<double>(m_pFile->m_segment.Scale()) / 1e9;
    double samples = 0;
    const std::string codec = te.GetCodecID();
    const double frameBytes =
        static_cast<double>(te.a.Channels.Value()) * static_cast<double>(te.a.BitDepth.Value()) / 8;
    for (size_t i = 0; i + 1 < blocks.size(); i++)
      samples += codec.rfind("A_PCM/", 0) == 0 ? (frameBytes > 0 ? static_cast<double>(blocks[i].bytes) / frameBytes : 0)
                                               : SamplesPerFrame(te) * static_cast<double>(blocks[i].frames);
    if (!(span > 0) || !(samples > 0)) return;
    evidence = UsualRate(samples / span);
    if (!(evidence >= 1000 && evidence <= 768000)) return;
    if (plausible && !StreamTime::LengthsDisagree(stated, evidence)) return;
    witness = "the samples of its blocks over their times give";
  }
  char text[300];
  std::snprintf(text, sizeof text, "Track %llu: its sampling frequency of %g Hz is not what %s (%g Hz); it is read at that",
                static_cast<unsigned long long>(te.TrackNumber.Value()), stated, witness.c_str(), evidence);
  Mended(text, "tracks");
  te.a.SamplingFrequency.Set(evidence);
}

std::vector<CMatroskaSplitterFilter::FirstBlock> CMatroskaSplitterFilter::FirstBlocksOf(const TrackEntry& te,
                                                                                        size_t count, bool withData) {
  std::vector<FirstBlock> blocks;
  EachFirstClusterBlock([&](CMatroskaNode& block) {
    BlockGroup bg;
    const HRESULT hr = block.Id() == kIdBlockGroup ? bg.Parse(&block, withData)
                                                   : SimpleBlock::ParseInto(&block, withData, bg);
    if (SUCCEEDED(hr) && bg.b.TrackNumber == te.TrackNumber)
      blocks.push_back({bg.b.TimeCode, bg.b.BlockData.size(), bg.b.DataSize()});
    return blocks.size() < count;
  });
  return blocks;
}

REFERENCE_TIME CMatroskaSplitterFilter::BlockSpacingOf(const TrackEntry& te, UINT64 scale) {
  std::vector<INT64> times;
  for (const FirstBlock& b : FirstBlocksOf(te, kFirstBlocks, false)) times.push_back(b.time);
  if (times.size() < 3) return 0;
  // Pictures stored in decoding order: the steps between the sorted times.
  const double step = static_cast<double>(MedianStep(times)) * static_cast<double>(scale) / 100.0;
  return step < 9.0e18 ? static_cast<REFERENCE_TIME>(step) : 0;
}

void CMatroskaSplitterFilter::CheckDefaultDuration(TrackEntry& te, UINT64 scale) {
  if (te.DefaultDuration == 0 || !m_pFile->IsRandomAccess()) return;
  const REFERENCE_TIME own = BlockSpacingOf(te, scale);
  const UINT64 header = te.DefaultDuration / 100;
  // Only a longer one: a stream of a variable rate (a screen recording, a
  // slide show) spaces its blocks wider than its default frame time. The
  // block times are whole units of the time scale, so the spacing they give
  // may fall short of the true one by a unit: a variable rate's slower
  // frame time (mkvmerge's default of 66.67 ms beside steps of 33 and 34)
  // is no damage.
  const auto unit = static_cast<REFERENCE_TIME>(scale / 100);
  if (!StreamTime::FrameTimeOff(static_cast<REFERENCE_TIME>(header), own > 0 ? own + unit : 0)) return;
  Mended("Track " + std::to_string(te.TrackNumber.Value()) + ": its default frame time of " +
             std::to_string(header / 10000) + " ms is far from the spacing of its own block times (" +
             std::to_string(own / 10000) + " ms); it is timed by those",
         "tracks");
  te.DefaultDuration.Set(static_cast<UINT64>(own) * 100);
}

bool CMatroskaSplitterFilter::CheckTimecodeScale() {
  if (!m_pFile->IsRandomAccess()) return true;
  Segment& seg = m_pFile->m_segment;
  const UINT64 stated = seg.Scale();
  // What each witness says a unit of the block times lasts (ns).
  double bySound = 0, byPicture = 0;
  bool plausible = false, judged = false;
  for (const auto& tracks : seg.Tracks)
    for (const auto& pTE : tracks->te) {
      const TrackEntry& te = *pTE;
      const bool video = te.TrackType == TrackEntry::TypeVideo, audio = te.TrackType == TrackEntry::TypeAudio;
      if (!video && !audio) continue;
      std::vector<FirstBlock> blocks = FirstBlocksOf(te, kFirstBlocks, audio);
      if (blocks.size() < 3) continue;
      std::vector<INT64> times;
      for (const FirstBlock& b : blocks) times.push_back(b.time);
      const INT64 step = MedianStep(times);
      if (step <= 0) continue;
      // A step no stream plays: pictures more than a thousand a second or
      // further apart than a gap, sound blocks shorter than 0.1 ms.
      const double stepTime = static_cast<double>(step) * static_cast<double>(stated) / 100.0;
      judged = true;
      plausible = plausible || (stepTime >= (video ? StreamTime::kMillisecond : StreamTime::kMillisecond / 10) &&
                                stepTime <= StreamTime::kStepAhead);
      if (video && te.DefaultDuration > 0 && byPicture == 0)
        byPicture = static_cast<double>(te.DefaultDuration.Value()) / static_cast<double>(step);
      if (audio && bySound == 0) {
        // The sound's own samples over the span of its block times: every
        // block but the last plays before the last one starts.
        std::sort(blocks.begin(), blocks.end(),
                  [](const FirstBlock& a, const FirstBlock& b) { return a.time < b.time; });
        double played = 0;
        for (size_t i = 0; i + 1 < blocks.size(); i++)
          played += SoundNanoseconds(te, blocks[i].frames, blocks[i].bytes);
        const INT64 span = blocks.back().time - blocks.front().time;
        if (played > 0 && span > 0) bySound = played / static_cast<double>(span);
      }
    }
  const StreamTime::Witness picture{byPicture, "the picture's default frame time gives"};
  StreamTime::Vote vote;
  if (bySound > 0) {
    // The sound's samples speak for the scale unless the picture's default
    // frame time sides with the scale (the sound's own rate is off then).
    vote = StreamTime::VoteOnStated(static_cast<double>(stated), {bySound, "the sound's own samples give"}, picture,
                                    StreamTime::SecondWitness::MayDefend);
  } else if (judged && !plausible) {
    // Without sound the default frame time speaks only against block times
    // no stream plays; otherwise it is the header in doubt.
    vote = StreamTime::VoteOnStated(static_cast<double>(stated), picture);
  }
  if (vote.verdict == StreamTime::Verdict::Undecided) {
    PostRunCause(m_pSink, E_FAIL, "The segment's TimecodeScale (" + std::to_string(stated) +
                     " ns) puts the blocks of every track at steps no stream plays, and nothing in the file tells the "
                     "right one.\n");
    return false;
  }
  if (vote.verdict == StreamTime::Verdict::Stands) return true;
  const UINT64 scale = ChosenScale(vote.evidence);
  Mended("The segment's TimecodeScale of " + std::to_string(stated) + " ns puts its blocks far from the times " +
             vote.by + "; they are timed by a scale of " + std::to_string(scale) + " ns",
         "segments");
  m_pFile->SetScale(scale);
  return true;
}

void CMatroskaSplitterFilter::CheckSegmentDuration() {
  Segment& seg = m_pFile->m_segment;
  if (!m_pFile->IsRandomAccess() || !seg.SegmentInfo.Duration.IsValid()) return;
  const double stated = seg.SegmentInfo.Duration;
  // NaN and negative lengths are no length: nothing relies on them.
  if (!(stated >= 0)) return;
  const double unit = static_cast<double>(seg.Scale()) / 100.0;  // 100 ns per timecode unit
  // A time further than this past the one before it is a lone damaged one
  // (the time line's rule), not where the file ends.
  const auto near = [unit](double before, double t) { return (t - before) * unit <= StreamTime::kFarFromOthers; };
  // The cue points in time order, without lone far ones at the end.
  std::vector<std::pair<UINT64, UINT64>> cues;  // time, cluster position
  {
    CAutoLock lock(&m_csCues);
    for (const auto& cue : seg.Cues)
      for (const auto& cp : cue->CuePoints)
        for (const auto& ctp : cp->CueTrackPositions) cues.emplace_back(cp->CueTime, ctp->CueClusterPosition);
  }
  std::sort(cues.begin(), cues.end());
  while (cues.size() > 1 &&
         !near(static_cast<double>(cues[cues.size() - 2].first), static_cast<double>(cues.back().first)))
    cues.pop_back();
  if (cues.size() < 2 || cues.back().second > (1ULL << 62)) return;
  // From the last cue's cluster to the segment's end: the last block time
  // that goes on from the ones before is where the file ends.
  CMatroskaNode root(m_pFile.get());
  std::unique_ptr<CMatroskaNode> segment = root.Child(kIdSegment);
  std::unique_ptr<CMatroskaNode> cluster = segment ? segment->Child(kIdCluster) : nullptr;
  if (!cluster) return;
  cluster->SeekTo(seg.pos + cues.back().second);
  if (cluster->Parse() != S_OK || cluster->Id() != kIdCluster) return;
  double end = static_cast<double>(cues.back().first);
  bool whole = false;
  for (int n = 0; n < kMaxTailClusters; n++) {
    Cluster c;
    if (SUCCEEDED(c.ParseTimeCode(cluster.get())) && near(end, static_cast<double>(c.TimeCode.Value()))) {
      std::unique_ptr<CMatroskaNode> block = cluster->GetFirstBlock();
      for (bool more = block != nullptr; more; more = block->NextBlock()) {
        BlockGroup bg;
        const HRESULT hr = block->Id() == kIdBlockGroup ? bg.Parse(block.get(), false)
                                                        : SimpleBlock::ParseInto(block.get(), false, bg);
        const double t = static_cast<double>(c.TimeCode.Value()) + static_cast<double>(bg.b.TimeCode);
        if (SUCCEEDED(hr) && t > end && near(end, t)) end = t;
      }
    }
    if (!cluster->Next(true)) {
      whole = true;
      break;
    }
  }
  // Short of what the file holds is wrong whatever follows; far past it
  // only when the walk saw the segment's last cluster.
  const bool wrong =
      end > 0 && (whole ? StreamTime::LengthsDisagree(stated, end) : stated * StreamTime::kLengthOff <= end);
  if (!wrong) return;
  Mended("The segment's Duration of " + Seconds(stated, seg.Scale()) + " is far from where its last blocks lie (" +
             Seconds(end, seg.Scale()) + "); the blocks' times are taken",
         "segments");
  seg.SegmentInfo.Duration.Set(end);
}
