// A file read into atoms: its movie (from the moov atom) with one track
// per trak, and the other top-level atoms.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mp4/MP4MoovAtom.h"
#include "mp4/MP4SampleTable.h"
#include "streams/StreamTime.h"

class MP4_AtomFactory;
class MP4_MvhdAtom;
class MP4_Movie;

class MP4_Track {
 public:
  enum Type { TYPE_UNKNOWN = 0, TYPE_AUDIO = 1, TYPE_VIDEO = 2, TYPE_TEXT = 3, TYPE_SUBP = 4, TYPE_HINT = 5 };

  MP4_Track(MP4_TrakAtom& trak, MP4_ByteStream& stream, MP4_UI32 movie_time_scale);
  MP4_Track(const MP4_Track&) = delete;
  MP4_Track& operator=(const MP4_Track&) = delete;

  Type GetType() const { return m_Type; }
  MP4_UI32 GetId() const { return m_TrakAtom.GetId(); }
  MP4_TrakAtom& GetTrakAtom() const { return m_TrakAtom; }
  // tkhd duration in milliseconds (movie time scale); 0 without a scale.
  MP4_UI32 GetDurationMs() const;
  MP4_UI32 GetSampleCount() const;
  MP4_Result GetSample(MP4_UI32 index, MP4_Sample& sample) const;
  MP4_SampleDescription* GetSampleDescription(MP4_UI32 index) const;
  MP4_Result ReadSample(MP4_UI32 index, MP4_Sample& sample, MP4_DataBuffer& data) const;
  MP4_Result GetSampleIndexForTimeStampMs(MP4_UI32 ms, MP4_UI32& index) const;
  // The mdia/hdlr name (empty without one) and the mdia/mdhd language.
  std::string GetTrackName() const;
  std::string GetTrackLanguage() const;
  MP4_UI32 GetMediaTimeScale() const { return m_MediaTimeScale; }
  MP4_UI32 GetMovieTimeScale() const { return m_MovieTimeScale; }
  MP4_AtomSampleTable* GetSampleTable() const { return m_SampleTable.get(); }
  // Samples whose time-to-sample delta put them far outside the track and
  // was replaced by the track's own step when the track was read.
  MP4_UI64 GetMendedDeltas() const { return m_MendedDeltas; }
  // The media header's time scale when it was replaced (0: kept).
  MP4_UI32 GetMendedTimeScale() const { return m_MendedTimeScale; }

  // What the movie weighs its time scales by: the length the movie gives
  // the track (the media its edits play, in the movie's time scale) and
  // the length of its samples (in its media's), in seconds. False when the
  // track gives no such pair.
  bool GetLengths(double& header, double& media) const;
  // The edits' media in movie units: what the normal edits play (empty
  // edits place the track later and hold none of it); the track header's
  // duration without edits. 0 when unset.
  MP4_UI64 GetPresentedDuration() const;
  bool HasEditList() const;
  // What the track's own samples say of its media time scale where the
  // two lengths disagree: it stands (sound timed by its sample rate;
  // samples that would otherwise last longer than a stream plays one), it
  // is wrong, or they cannot tell.
  StreamTime::Verdict MediaScaleVerdict() const;
  // Times the samples so that they last `header` seconds (sound by its
  // sample rate where that agrees).
  void RetimeMedia(double header);
  // The movie's time scale, when the movie found its header's wrong.
  void SetMovieTimeScale(MP4_UI32 scale) { m_MovieTimeScale = scale; }
  // Holds the sample tables against each other and the file once the file
  // is read (`bounds`: where every chunk and top-level atom begins, sorted):
  // their sample counts, then deltas far outside the track.
  void CheckTables(const std::vector<MP4_UI64>& bounds);

 private:
  MP4_TrakAtom& m_TrakAtom;
  Type m_Type = TYPE_UNKNOWN;
  std::unique_ptr<MP4_AtomSampleTable> m_SampleTable;
  MP4_UI32 m_MovieTimeScale;
  MP4_UI32 m_MediaTimeScale = 0;
  MP4_UI64 m_MendedDeltas = 0;
  MP4_UI32 m_MendedTimeScale = 0;
  // The sample rate of the track's first sound entry; 0 without one.
  double SoundRate() const;
};

class MP4_Movie {
 public:
  // Takes ownership of the moov atom.
  MP4_Movie(MP4_MoovAtom* moov, MP4_ByteStream& stream);
  MP4_Movie(const MP4_Movie&) = delete;
  MP4_Movie& operator=(const MP4_Movie&) = delete;
  ~MP4_Movie();

  MP4_MoovAtom* GetMoovAtom() const { return m_MoovAtom.get(); }
  MP4_MvhdAtom* GetMvhdAtom() const { return m_MvhdAtom; }
  const MP4_List<MP4_Track>& GetTracks() const { return m_Tracks; }
  // The first track with that id, or null.
  MP4_Track* GetTrack(MP4_UI32 track_id) const;
  // The movie's time scale: its header's, or the one its tracks bear out
  // where the header's is wrong.
  MP4_UI32 GetTimeScale() const;
  // The movie header's time scale when its tracks showed it wrong (0: kept).
  MP4_UI32 GetMendedTimeScale() const { return m_MendedTimeScale; }
  // When a track's length by its headers and by its samples disagree and
  // nothing in the file tells which time scale is wrong: the fields, named
  // for the user; empty otherwise.
  const std::string& GetUndecidedTimeScale() const { return m_Undecided; }
  MP4_Result Inspect(MP4_AtomInspector& inspector);
  // The tracks' tables and then the time scales, checked once the file is
  // read; `atoms` where its top-level atoms begin, and its end.
  void CheckTables(std::vector<MP4_UI64> atoms);
  // Where every chunk of every track and every top-level atom begins,
  // sorted: a chunk ends by the next of them.
  const std::vector<MP4_UI64>& GetChunkBounds() const { return m_ChunkBounds; }

 private:
  std::unique_ptr<MP4_MoovAtom> m_MoovAtom;
  MP4_MvhdAtom* m_MvhdAtom = nullptr;
  MP4_List<MP4_Track> m_Tracks;
  MP4_UI32 m_TimeScale = 0;
  MP4_UI32 m_MendedTimeScale = 0;
  std::string m_Undecided;
  std::vector<MP4_UI64> m_ChunkBounds;
  // Weighs every track's header length against its samples' and mends the
  // time scale the file's own evidence shows wrong.
  void CheckTimeScales();
};

class MP4_File {
 public:
  // Top-level atoms other than the movie kept for inspection; past this
  // many the reading goes on (for a moov behind them) without keeping them.
  static constexpr MP4_UI32 kMaxOtherAtoms = 4096;

  MP4_File(MP4_ByteStream& stream, MP4_AtomFactory& factory);
  MP4_File(const MP4_File&) = delete;
  MP4_File& operator=(const MP4_File&) = delete;
  virtual ~MP4_File();

  // Null when the file had no moov atom.
  MP4_Movie* GetMovie() const { return m_Movie.get(); }
  const MP4_List<MP4_Atom>& GetOtherAtoms() const { return m_OtherAtoms; }
  // The file holds movie fragments ('moof'): samples its movie does not list.
  bool HasMovieFragments() const { return m_HasMovieFragments; }
  // Where another file appended to this one begins (a second file type
  // atom); 0 when none was found. What lies from there on is not read.
  MP4_Position GetAppendedAt() const { return m_AppendedAt; }
  virtual MP4_Result Inspect(MP4_AtomInspector& inspector);

 private:
  bool m_HasMovieFragments = false;
  MP4_Position m_AppendedAt = 0;
  std::unique_ptr<MP4_Movie> m_Movie;
  MP4_List<MP4_Atom> m_OtherAtoms;
};
