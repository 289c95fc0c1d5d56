#include "mp4/MP4File.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>
#include <new>

#include "streams/StreamTime.h"

#include "mp4/MP4AtomFactory.h"
#include "mp4/MP4HeaderAtoms.h"
#include "mp4/MP4LeafAtoms.h"
#include "mp4/MP4SampleEntry.h"

namespace {

// A sound's length by its sample rate within a kPrimingPart-th of its
// header's length (or a second) is that length: the header may leave out
// the encoder's priming.
constexpr double kPrimingPart = 20;
// The time scales a mended track or movie is given: a tick of at most a
// second, and no more than its 32-bit field holds.
constexpr double kLeastTimeScale = 1.0, kMostTimeScale = 4.0e9;

bool TimeScaleHeld(double scale) { return scale >= kLeastTimeScale && scale <= kMostTimeScale; }

}  // namespace

// ---------------------------------------------------------------------------
// MP4_Track

MP4_Track::MP4_Track(MP4_TrakAtom& trak, MP4_ByteStream& stream, MP4_UI32 movie_time_scale)
    : m_TrakAtom(trak), m_MovieTimeScale(movie_time_scale) {
  if (auto* hdlr = dynamic_cast<MP4_HdlrAtom*>(trak.FindChild("mdia/hdlr"))) {
    switch (hdlr->GetHandlerType()) {
      case MP4_FourCC("soun"):
        m_Type = TYPE_AUDIO;
        break;
      case MP4_FourCC("vide"):
        m_Type = TYPE_VIDEO;
        break;
      case MP4_FourCC("text"):
      case MP4_FourCC("tx3g"):
      case MP4_FourCC("sbtl"):  // 3GPP text as written by current muxers
        m_Type = TYPE_TEXT;
        break;
      case MP4_FourCC("subp"):
        m_Type = TYPE_SUBP;
        break;
      case MP4_FourCC("hint"):
        m_Type = TYPE_HINT;
        break;
      default:
        break;
    }
  }
  auto* mdhd = dynamic_cast<MP4_MdhdAtom*>(trak.FindChild("mdia/mdhd"));
  if (mdhd) m_MediaTimeScale = mdhd->GetTimeScale();
  if (auto* stbl = dynamic_cast<MP4_ContainerAtom*>(trak.FindChild("mdia/minf/stbl")))
    m_SampleTable.reset(new (std::nothrow) MP4_AtomSampleTable(stbl, stream));
}

void MP4_Track::CheckTables(const std::vector<MP4_UI64>& bounds) {
  if (!m_SampleTable) return;
  m_SampleTable->SettleSampleCount(bounds);
  // A picture or sound sample lasts far less than a stream-time step; a
  // delta that says otherwise and takes the track past the length its
  // header states is damaged (a duration field of all ones states none).
  auto* mdhd = dynamic_cast<MP4_MdhdAtom*>(m_TrakAtom.FindChild("mdia/mdhd"));
  if (m_MediaTimeScale && (m_Type == TYPE_AUDIO || m_Type == TYPE_VIDEO)) {
    const MP4_UI64 scale = m_MediaTimeScale;
    MP4_UI64 stated = mdhd ? mdhd->GetDuration() : 0;
    if (stated == 0xFFFFFFFFull || stated == ~MP4_UI64{0}) stated = 0;
    m_MendedDeltas = m_SampleTable->MendAbsurdDeltas(stated, scale * (StreamTime::kStepAhead / StreamTime::kSecond),
                                                     scale * (StreamTime::kPastEnd / StreamTime::kSecond),
                                                     std::max<MP4_UI64>(scale / 25, 1));
  }
}

namespace {
// A duration field of all ones states none.
bool Unset(MP4_UI64 d) { return d == 0xFFFFFFFFull || d == ~MP4_UI64{0}; }
}  // namespace

bool MP4_Track::HasEditList() const { return dynamic_cast<MP4_ElstAtom*>(m_TrakAtom.FindChild("edts/elst")); }

MP4_UI64 MP4_Track::GetPresentedDuration() const {
  // The track header's duration is the edited length, empty edits in front
  // included: the media's own length is what the normal edits play.
  if (const auto* elst = dynamic_cast<MP4_ElstAtom*>(m_TrakAtom.FindChild("edts/elst"))) {
    MP4_UI64 played = 0;
    bool normal = false;
    for (const MP4_ElstAtom::Entry& e : elst->GetEntries()) {
      if (e.media_time == -1) continue;
      // An edit of no length plays the rest of the media: it states none.
      if (e.duration == 0 || Unset(e.duration)) return 0;
      normal = true;
      played = played > ~MP4_UI64{0} - e.duration ? ~MP4_UI64{0} : played + e.duration;
    }
    if (normal) return played;
  }
  const MP4_UI64 stated = m_TrakAtom.GetDuration();
  return Unset(stated) ? 0 : stated;
}

bool MP4_Track::GetLengths(double& header, double& media) const {
  if (!m_SampleTable || m_MediaTimeScale == 0 || m_MovieTimeScale == 0) return false;
  if (m_Type != TYPE_AUDIO && m_Type != TYPE_VIDEO) return false;
  const MP4_UI64 ticks = m_SampleTable->GetTotalDuration(), stated = GetPresentedDuration();
  if (ticks == 0 || stated == 0) return false;
  header = static_cast<double>(stated) / m_MovieTimeScale;
  media = static_cast<double>(ticks) / m_MediaTimeScale;
  // Below a second the track header's rounding says too little.
  return header >= 1.0;
}

double MP4_Track::SoundRate() const {
  if (m_Type != TYPE_AUDIO) return 0;
  if (auto* stsd = dynamic_cast<MP4_ContainerAtom*>(m_TrakAtom.FindChild("mdia/minf/stbl/stsd")))
    for (MP4_Atom* child : stsd->GetChildren())
      if (auto* entry = dynamic_cast<MP4_AudioSampleEntry*>(child); entry && entry->GetSampleRate() > 0)
        return entry->GetSampleRate();
  return 0;
}

StreamTime::Verdict MP4_Track::MediaScaleVerdict() const {
  using StreamTime::Verdict;
  double header = 0, media = 0;
  if (!GetLengths(header, media)) return Verdict::Undecided;
  const double ticks = static_cast<double>(m_SampleTable->GetTotalDuration());
  // Sound counts its media time in its sample rate: the samples' length
  // overrules the media header's where the movie header's sides with them.
  if (const double rate = SoundRate(); rate > 0)
    return StreamTime::VoteOnStated(media, {ticks / rate}, {header}, StreamTime::SecondWitness::MustConfirm).verdict;
  // No picture or sound sample lasts as long as a step between two parts
  // of a stream.
  const double count = GetSampleCount(), longest = static_cast<double>(StreamTime::kStepAhead) / StreamTime::kSecond;
  if (count == 0) return Verdict::Undecided;
  if (media / count > longest) return Verdict::Wrong;
  return header / count > longest ? Verdict::Stands : Verdict::Undecided;
}

void MP4_Track::RetimeMedia(double header) {
  const MP4_UI64 ticks = m_SampleTable ? m_SampleTable->GetTotalDuration() : 0;
  if (ticks == 0 || header <= 0) return;
  double scale = static_cast<double>(ticks) / header;
  // Sound is mostly timed by its sample rate; the header's length may
  // leave out the encoder's priming.
  if (const double rate = SoundRate();
      rate > 0 && std::abs(ticks / rate - header) <= std::max(header / kPrimingPart, 1.0))
    scale = rate;
  if (!TimeScaleHeld(scale)) return;
  m_MendedTimeScale = m_MediaTimeScale;
  m_MediaTimeScale = static_cast<MP4_UI32>(scale + 0.5);
}

MP4_UI32 MP4_Track::GetDurationMs() const {
  if (m_MovieTimeScale == 0) return 0;
  return static_cast<MP4_UI32>(ConvertTime(m_TrakAtom.GetDuration(), m_MovieTimeScale, 1000));
}

MP4_UI32 MP4_Track::GetSampleCount() const { return m_SampleTable ? m_SampleTable->GetSampleCount() : 0; }

MP4_Result MP4_Track::GetSample(MP4_UI32 index, MP4_Sample& sample) const {
  return m_SampleTable ? m_SampleTable->GetSample(index, sample) : MP4_FAILURE;
}

MP4_SampleDescription* MP4_Track::GetSampleDescription(MP4_UI32 index) const {
  return m_SampleTable ? m_SampleTable->GetSampleDescription(index) : nullptr;
}

MP4_Result MP4_Track::ReadSample(MP4_UI32 index, MP4_Sample& sample, MP4_DataBuffer& data) const {
  if (!m_SampleTable) return MP4_FAILURE;
  MP4_Result r = m_SampleTable->GetSample(index, sample);
  if (MP4_FAILED(r)) return r;
  return sample.ReadData(data);
}

MP4_Result MP4_Track::GetSampleIndexForTimeStampMs(MP4_UI32 ms, MP4_UI32& index) const {
  index = 0;
  if (!m_SampleTable) return MP4_FAILURE;
  return m_SampleTable->GetSampleIndexForTimeStamp(ConvertTime(ms, 1000, m_MediaTimeScale), index);
}

std::string MP4_Track::GetTrackName() const {
  auto* hdlr = dynamic_cast<MP4_HdlrAtom*>(m_TrakAtom.FindChild("mdia/hdlr"));
  return hdlr ? hdlr->GetHandlerName() : std::string();
}

std::string MP4_Track::GetTrackLanguage() const {
  auto* mdhd = dynamic_cast<MP4_MdhdAtom*>(m_TrakAtom.FindChild("mdia/mdhd"));
  return mdhd ? std::string(mdhd->GetLanguage()) : std::string();
}

// ---------------------------------------------------------------------------
// MP4_Movie

MP4_Movie::MP4_Movie(MP4_MoovAtom* moov, MP4_ByteStream& stream) : m_MoovAtom(moov) {
  m_MvhdAtom = dynamic_cast<MP4_MvhdAtom*>(moov->GetChild(MP4_FourCC("mvhd")));
  m_TimeScale = m_MvhdAtom ? m_MvhdAtom->GetTimeScale() : 0;
  for (MP4_TrakAtom* trak : moov->GetTrakAtoms()) {
    if (auto* track = new (std::nothrow) MP4_Track(*trak, stream, m_TimeScale)) m_Tracks.Add(track);
  }
}

void MP4_Movie::CheckTables(std::vector<MP4_UI64> atoms) {
  // A chunk ends where the next chunk of any track, or the next atom,
  // begins.
  for (MP4_Track* track : m_Tracks)
    if (MP4_AtomSampleTable* table = track->GetSampleTable())
      for (MP4_UI32 c = 1, n = table->GetChunkCount(); c <= n; ++c)
        if (MP4_UI64 offset = 0; MP4_SUCCEEDED(table->GetChunkOffset(c, offset))) atoms.push_back(offset);
  std::sort(atoms.begin(), atoms.end());
  m_ChunkBounds = std::move(atoms);
  for (MP4_Track* track : m_Tracks) track->CheckTables(m_ChunkBounds);
  CheckTimeScales();
}

void MP4_Movie::CheckTimeScales() {
  // A track's length comes twice: from the movie's time scale (what its
  // edits play) and from its media's (its samples). Where the two lie far
  // apart one scale is wrong, and the rest of the file tells which.
  using StreamTime::Verdict;
  struct Judged {
    MP4_Track* track;
    double header, media;
    bool off;
    Verdict scale;  // of its media time scale, as MP4_Track::MediaScaleVerdict
  };
  std::vector<Judged> all;
  for (MP4_Track* t : m_Tracks) {
    Judged j{t, 0, 0, false, Verdict::Stands};
    if (!t->GetLengths(j.header, j.media)) continue;
    j.off = StreamTime::LengthsDisagree(j.header, j.media);
    if (j.off) j.scale = t->MediaScaleVerdict();
    all.push_back(j);
  }
  // Samples that last as long as those of a track whose media time scale is
  // borne out are borne out with them.
  for (Judged& j : all)
    for (const Judged& other : all)
      if (j.scale == Verdict::Undecided && &other != &j && other.scale == Verdict::Stands &&
          !StreamTime::LengthsDisagree(j.media, other.media))
        j.scale = Verdict::Stands;
  std::vector<Judged> off;
  std::copy_if(all.begin(), all.end(), std::back_inserter(off), [](const Judged& j) { return j.off; });
  if (off.empty()) return;
  auto undecided = [this](const Judged& j) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "track %u's length of %.1f s by the movie header's time scale (mvhd) and of %.1f s by its media "
                  "header's (mdhd)",
                  j.track->GetId(), j.header, j.media);
    m_Undecided = text;
  };
  // By the standard an edit may play a part of its media.
  auto trims = [](const Judged& j) { return j.header < j.media && j.track->HasEditList(); };

  // Every track off alike, and no track's own samples showing its media
  // time scale wrong: the movie's time scale is (two media scales wrong
  // alike are far less likely than the one scale they share). The tracks'
  // own times decide: the scale that gives a picture track (else the
  // longest) the length of its samples.
  const double ratio = off[0].header / off[0].media;
  if (off.size() == all.size() && !std::all_of(off.begin(), off.end(), trims) &&
      std::all_of(off.begin(), off.end(), [&](const Judged& j) {
        return j.scale != Verdict::Wrong && !StreamTime::LengthsDisagree(j.header / j.media, ratio);
      })) {
    if (off.size() == 1 && off[0].scale == Verdict::Undecided) return undecided(off[0]);
    // Pictures carry no priming that their header's length leaves out.
    auto rank = [](const Judged& j) { return std::make_pair(j.track->GetType() == MP4_Track::TYPE_VIDEO, j.media); };
    const Judged& base =
        *std::max_element(off.begin(), off.end(), [&](const Judged& a, const Judged& b) { return rank(a) < rank(b); });
    const double scale = base.header * m_TimeScale / base.media;
    if (TimeScaleHeld(scale)) {
      m_MendedTimeScale = m_TimeScale;
      m_TimeScale = static_cast<MP4_UI32>(scale + 0.5);
      for (MP4_Track* t : m_Tracks) t->SetMovieTimeScale(m_TimeScale);
      return;
    }
  }
  // Otherwise each track by itself: where its samples bear its media time
  // scale out, its header's length is what is wrong and its samples' times
  // stand; where they show it wrong, or another track bears the movie's
  // scale out, the media time scale is replaced.
  for (const Judged& j : off) {
    if (j.scale == Verdict::Stands || (j.scale == Verdict::Undecided && trims(j))) continue;
    if (j.scale == Verdict::Undecided && off.size() == all.size()) return undecided(j);
    j.track->RetimeMedia(j.header);
  }
}

MP4_Movie::~MP4_Movie() {
  // Tracks refer to atoms of the moov: they go first.
  m_Tracks.DeleteReferences();
}

MP4_UI32 MP4_Movie::GetTimeScale() const { return m_TimeScale; }

MP4_Track* MP4_Movie::GetTrack(MP4_UI32 track_id) const {
  for (MP4_Track* t : m_Tracks)
    if (t->GetId() == track_id) return t;
  return nullptr;
}

MP4_Result MP4_Movie::Inspect(MP4_AtomInspector& inspector) { return m_MoovAtom->Inspect(inspector); }

// ---------------------------------------------------------------------------
// MP4_File

MP4_File::MP4_File(MP4_ByteStream& stream, MP4_AtomFactory& factory) {
  // Where each top-level atom begins, and where the last one ends.
  std::vector<MP4_UI64> atoms;
  // Every atom read takes at least 8 bytes, so this ends.
  for (bool first = true;; first = false) {
    MP4_Position at = 0;
    if (MP4_FAILED(stream.Tell(at))) break;
    atoms.push_back(at);
    MP4_Atom* atom = nullptr;
    if (MP4_FAILED(factory.CreateAtomFromStream(stream, atom)) || !atom) break;
    // A file type atom begins a file: one behind this file's own atoms
    // begins another file appended to it (as a broken copy or two files
    // joined leave), whose movie places its samples in that file, not here.
    if (!first && atom->GetType() == MP4_FourCC("ftyp")) {
      delete atom;
      m_AppendedAt = at;
      break;
    }
    if (atom->GetType() == MP4_FourCC("moof")) m_HasMovieFragments = true;
    if (auto* moov = dynamic_cast<MP4_MoovAtom*>(atom)) {
      // With several, the last one is the movie.
      m_Movie.reset();
      m_Movie.reset(new (std::nothrow) MP4_Movie(moov, stream));
      if (!m_Movie) delete moov;
    } else if (m_OtherAtoms.ItemCount() < kMaxOtherAtoms) {
      m_OtherAtoms.Add(atom);
    } else {
      delete atom;
    }
  }
  if (m_Movie) m_Movie->CheckTables(std::move(atoms));
}

MP4_File::~MP4_File() {
  m_Movie.reset();
  m_OtherAtoms.DeleteReferences();
}

MP4_Result MP4_File::Inspect(MP4_AtomInspector& inspector) {
  if (m_Movie) m_Movie->Inspect(inspector);
  for (MP4_Atom* atom : m_OtherAtoms) atom->Inspect(inspector);
  return MP4_SUCCESS;
}
