// Where each sample of a track lies and when it plays: the sample record
// and the sample table that combines the atoms of a track's stbl.
// Sample indexes are 0-based here (1-based sample numbers inside the atoms).
#pragma once

#include <vector>

#include "mp4/MP4Atom.h"
#include "mp4/MP4SampleDescription.h"

class MP4_StscAtom;
class MP4_StcoAtom;
class MP4_Co64Atom;
class MP4_StszAtom;
class MP4_SttsAtom;
class MP4_CttsAtom;
class MP4_StsdAtom;
class MP4_StssAtom;

// One sample: where its data lies (holding a reference on the stream) and
// its times in media units. The composition time is signed: a negative
// composition offset can put it before 0.
class MP4_Sample {
 public:
  MP4_Sample() = default;
  MP4_Sample(const MP4_Sample& other);
  MP4_Sample& operator=(const MP4_Sample& other);
  ~MP4_Sample();

  void Reset();
  MP4_ByteStream* GetDataStream() const { return m_DataStream; }
  void SetDataStream(MP4_ByteStream* stream);
  MP4_Position GetOffset() const { return m_Offset; }
  void SetOffset(MP4_Position offset) { m_Offset = offset; }
  MP4_Size GetSize() const { return m_Size; }
  void SetSize(MP4_Size size) { m_Size = size; }
  MP4_UI32 GetDescriptionIndex() const { return m_DescriptionIndex; }
  void SetDescriptionIndex(MP4_UI32 index) { m_DescriptionIndex = index; }
  MP4_UI64 GetDts() const { return m_Dts; }
  void SetDts(MP4_UI64 dts) { m_Dts = dts; }
  MP4_SI64 GetCts() const { return m_Cts; }
  void SetCts(MP4_SI64 cts) { m_Cts = cts; }
  MP4_UI64 GetDuration() const { return m_Duration; }
  void SetDuration(MP4_UI64 duration) { m_Duration = duration; }

  // True when the whole sample lies within its stream (a sample table may
  // point past the end of a cut file).
  bool LiesInStream() const;
  // `size` bytes from `offset` within the sample into the buffer;
  // MP4_ERROR_EOS when the sample lies past the end of its stream.
  MP4_Result ReadData(MP4_DataBuffer& data, MP4_Size size, MP4_Size offset = 0);
  MP4_Result ReadData(MP4_DataBuffer& data) { return ReadData(data, m_Size, 0); }
  // The whole sample into caller memory of at least GetSize() bytes.
  MP4_Result ReadData(void* buffer);

 private:
  MP4_ByteStream* m_DataStream = nullptr;
  MP4_Position m_Offset = 0;
  MP4_Size m_Size = 0;
  MP4_UI32 m_DescriptionIndex = 0;
  MP4_UI64 m_Dts = 0;
  MP4_SI64 m_Cts = 0;
  MP4_UI64 m_Duration = 0;
};

class MP4_SampleTable {
 public:
  MP4_SampleTable() = default;
  MP4_SampleTable(const MP4_SampleTable&) = delete;
  MP4_SampleTable& operator=(const MP4_SampleTable&) = delete;
  virtual ~MP4_SampleTable() = default;

  // A new stbl container describing the table's samples (stsd, stts,
  // stsc, stsz and stco, or co64 when an offset needs it).
  MP4_Result GenerateStblAtom(MP4_ContainerAtom*& stbl);

  virtual MP4_Result GetSample(MP4_UI32 index, MP4_Sample& sample) = 0;
  virtual MP4_UI32 GetSampleCount() = 0;
  virtual MP4_UI32 GetSampleDescriptionCount() = 0;
  virtual MP4_SampleDescription* GetSampleDescription(MP4_UI32 index) = 0;
  virtual MP4_Result GetSampleIndexForTimeStamp(MP4_UI64 ts, MP4_UI32& index) = 0;
};

class MP4_AtomSampleTable : public MP4_SampleTable {
 public:
  MP4_AtomSampleTable(MP4_ContainerAtom* stbl, MP4_ByteStream& stream);
  ~MP4_AtomSampleTable() override;

  MP4_Result GetSample(MP4_UI32 index, MP4_Sample& sample) override;
  // The samples that can be located and timed: no more than the sizes,
  // the decode times and the chunks describe, nor than the file can hold.
  MP4_UI32 GetSampleCount() override { return m_SampleCount; }
  MP4_UI32 GetSampleDescriptionCount() override;
  MP4_SampleDescription* GetSampleDescription(MP4_UI32 index) override;
  MP4_Result GetSampleIndexForTimeStamp(MP4_UI64 ts, MP4_UI32& index) override;
  MP4_Result GetChunkForSample(MP4_UI32 sample, MP4_UI32& chunk, MP4_UI32& skip, MP4_UI32& description);
  MP4_Result GetChunkOffset(MP4_UI32 chunk, MP4_UI64& offset);
  MP4_Result SetChunkOffset(MP4_UI32 chunk, MP4_UI64 offset);
  MP4_Result SetSampleSize(MP4_UI32 sample, MP4_Size size);

  // Mends time-to-sample deltas that put samples far outside the track
  // (see MP4_SttsAtom::MendAbsurdDeltas); returns the samples mended.
  MP4_UI64 MendAbsurdDeltas(MP4_UI64 stated, MP4_UI64 limit, MP4_UI64 slack, MP4_UI64 fallback);
  // The time-to-sample delta most samples have; 0 without one.
  MP4_UI64 CommonDelta() const;
  // The samples' deltas together, in the track's time scale.
  MP4_UI64 GetTotalDuration() const;

  // The chunks the tables list.
  MP4_UI32 GetChunkCount() const;
  // A sample-to-chunk table that counts more samples into a chunk than its
  // bytes hold (they would run into the next chunk or atom of the file,
  // `starts` sorted) is read by the chunks' bytes: each chunk holds the samples
  // that follow each other from its offset while `frame_bytes` reads, at
  // each, a frame header of that sample's size, up to where the next chunk
  // begins. Nothing changes (false) when the table holds its chunks, or a
  // chunk begins with no such frame.
  bool ReadChunksByBytes(const std::vector<MP4_UI64>& starts, size_t (*frame_bytes)(const MP4_UI08* p, size_t size));
  bool ReadsChunksByBytes() const { return m_ChunksByBytes; }

  // How many samples the sizes (stsz), the decode times (stts) and the
  // chunks (stsc over the chunk offsets) count.
  struct Counts {
    MP4_UI64 sizes = 0, times = 0, chunks = 0;
  };
  // Where the tables disagree on the samples, the two that agree decide
  // against the one that counts fewer, when every chunk holds the samples
  // they place in it before the next chunk or atom of the file begins
  // (`bounds`, sorted): a short size count is raised, a short time table
  // given the missing samples at its own step, and a sample-to-chunk table
  // read by what fills each chunk exactly. What nothing decides is left as
  // the file has it (the samples all tables place are read), and
  // GetUnsettledCounts says so.
  void SettleSampleCount(const std::vector<MP4_UI64>& bounds);
  // The table the settling mended, named for the log, or null; the counts
  // as they were.
  const char* GetMendedCount() const { return m_MendedCount; }
  const Counts& GetCountsRead() const { return m_CountsRead; }
  // Where the tables disagree and nothing decided: the samples that at
  // least two of them count past those all place (left out); 0 otherwise.
  MP4_UI64 GetUnsettledSamples() const { return m_Unsettled; }

  // The sample-to-chunk table names description 0, read as the track's
  // only one.
  bool ReadsDescriptionZeroAsOnly() const { return m_DescriptionZeroIsOnly; }

  MP4_StssAtom* GetStssAtom() const { return m_StssAtom; }
  MP4_StsdAtom* GetStsdAtom() const { return m_StsdAtom; }

 private:
  void ApplyQuickTimeSoundCorrection();
  void LimitSampleCount();
  Counts CountSamples() const;
  // True when each chunk holds what the sample-to-chunk table places in it
  // (sizes of the first `samples` samples) before the next bound.
  bool ChunksHoldTheirSamples(const std::vector<MP4_UI64>& bounds, MP4_UI64 samples);
  // The sample-to-chunk table read by what fills each chunk to the next
  // bound exactly, when that places `samples` samples.
  bool ReadChunksByRooms(const std::vector<MP4_UI64>& bounds, MP4_UI64 samples);

  MP4_ByteStream& m_Stream;
  MP4_StscAtom* m_StscAtom = nullptr;
  MP4_StcoAtom* m_StcoAtom = nullptr;
  MP4_Co64Atom* m_Co64Atom = nullptr;
  MP4_StszAtom* m_StszAtom = nullptr;
  MP4_SttsAtom* m_SttsAtom = nullptr;
  MP4_CttsAtom* m_CttsAtom = nullptr;
  MP4_StsdAtom* m_StsdAtom = nullptr;
  MP4_StssAtom* m_StssAtom = nullptr;
  MP4_UI32 m_SampleCount = 0;
  bool m_DescriptionZeroIsOnly = false;
  bool m_ChunksByBytes = false;
  const char* m_MendedCount = nullptr;
  Counts m_CountsRead;
  MP4_UI64 m_Unsettled = 0;
};
