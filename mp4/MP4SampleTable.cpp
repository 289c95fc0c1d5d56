/*
 * Holds the sample handle, builds an stbl from any sample table, and answers sample queries from
 * the child atoms of a parsed stbl, mending tables that disagree. An MP4_Sample holds one counted
 * reference to its byte stream, plus the sample's offset, size, description and times.
 * MP4_AtomSampleTable's constructor picks out the stbl children, rewrites QuickTime sound tables
 * that count bytes, and caps m_SampleCount. SettleSampleCount and ReadChunksByBytes may later
 * rewrite stsz, stts or stsc. Each of these ends with LimitSampleCount, because GetSample trusts
 * m_SampleCount and combines stsc, stco/co64, stsz, stts and ctts for each sample.
 */
#include "mp4/MP4SampleTable.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "mp4/MP4HeaderAtoms.h"
#include "mp4/MP4SampleEntry.h"
#include "mp4/MP4SampleTableAtoms.h"

// ---------------------------------------------------------------------------
// MP4_Sample

MP4_Sample::MP4_Sample(const MP4_Sample& other) { *this = other; }

// A copy shares the stream: SetDataStream gives this copy its own reference and drops the one it
// held before.
MP4_Sample& MP4_Sample::operator=(const MP4_Sample& other) {
  if (this == &other) return *this;
  SetDataStream(other.m_DataStream);
  m_Offset = other.m_Offset;
  m_Size = other.m_Size;
  m_DescriptionIndex = other.m_DescriptionIndex;
  m_Dts = other.m_Dts;
  m_Cts = other.m_Cts;
  m_Duration = other.m_Duration;
  return *this;
}

// Drops the one reference this sample holds, if it holds one.
MP4_Sample::~MP4_Sample() {
  if (m_DataStream) m_DataStream->Release();
}

void MP4_Sample::Reset() {
  SetDataStream(nullptr);
  m_Offset = 0;
  m_Size = 0;
  m_DescriptionIndex = 0;
  m_Dts = 0;
  m_Cts = 0;
  m_Duration = 0;
}

// The new stream gains its reference before the old one loses its own. The early return for the
// same pointer keeps a stream that is held once from being released and then re-added.
void MP4_Sample::SetDataStream(MP4_ByteStream* stream) {
  if (stream == m_DataStream) return;
  if (stream) stream->AddReference();
  if (m_DataStream) m_DataStream->Release();
  m_DataStream = stream;
}

// offset <= size is tested before size - m_Offset, so the subtraction cannot wrap. Example: stream
// 100 bytes, offset 90, size 20 → 20 > 10, false. A failing GetSize also gives false.
bool MP4_Sample::LiesInStream() const {
  MP4_LargeSize size = 0;
  return m_DataStream && MP4_SUCCEEDED(m_DataStream->GetSize(size)) && m_Offset <= size && m_Size <= size - m_Offset;
}

// Reads `size` bytes starting `offset` bytes into the sample. The 64-bit sum keeps offset + size
// from wrapping; e.g. m_Size 10, offset 8, size 4 → 12 > 10, failure. A zero size succeeds before
// the stream is checked.
MP4_Result MP4_Sample::ReadData(MP4_DataBuffer& data, MP4_Size size, MP4_Size offset) {
  if (!m_DataStream) return MP4_FAILURE;
  if (size == 0) return MP4_SUCCESS;
  if (static_cast<MP4_UI64>(offset) + size > m_Size) return MP4_FAILURE;
  // Nothing is allocated for bytes the stream does not have.
  if (!LiesInStream()) return MP4_ERROR_EOS;
  MP4_Result r = data.SetDataSize(size);
  if (MP4_FAILED(r)) return r;
  if (MP4_FAILED(r = m_DataStream->Seek(m_Offset + offset))) return r;
  return m_DataStream->ReadFully(data.UseData(), size);
}

// The buffer must hold m_Size bytes; nothing here checks its length.
MP4_Result MP4_Sample::ReadData(void* buffer) {
  if (!m_DataStream) return MP4_FAILURE;
  if (m_Size == 0) return MP4_SUCCESS;
  if (!LiesInStream()) return MP4_ERROR_EOS;
  MP4_Result r = m_DataStream->Seek(m_Offset);
  if (MP4_FAILED(r)) return r;
  return m_DataStream->ReadFully(buffer, m_Size);
}

// ---------------------------------------------------------------------------
// MP4_SampleTable::GenerateStblAtom

MP4_Result MP4_SampleTable::GenerateStblAtom(MP4_ContainerAtom*& stbl) {
  // stbl stays null on every early return, and the unique_ptr frees the half-built container.
  stbl = nullptr;
  auto container = std::make_unique<MP4_ContainerAtom>(MP4_FourCC("stbl"));

  std::vector<const MP4_SampleDescription*> descriptions;
  for (MP4_UI32 i = 0; i < GetSampleDescriptionCount(); i++) descriptions.push_back(GetSampleDescription(i));
  auto* stsd = new MP4_StsdAtom(descriptions);
  container->AddChild(stsd);

  auto stts = std::make_unique<MP4_SttsAtom>();
  auto stsc = std::make_unique<MP4_StscAtom>();
  auto stsz = std::make_unique<MP4_StszAtom>();
  std::vector<MP4_UI64> chunk_offsets;

  // Chunks are runs of samples that follow each other in the stream and
  // share a description; stts and stsc entries are runs of equal values.
  MP4_UI32 run_count = 0;
  MP4_UI64 run_delta = 0;
  MP4_UI32 chunk_samples = 0, chunk_description = 0;
  MP4_UI32 stsc_chunks = 0, stsc_samples = 0, stsc_description = 0;
  MP4_UI64 next_offset = 0;
  // Folds the finished chunk into the pending stsc run, and writes an entry only when
  // samples-per-chunk or description changes. Example: chunks of 5, 5 and 3 samples, all
  // description 1 → entry (2 chunks, 5, 1) is written and (1, 3, 1) stays pending.
  auto close_chunk = [&]() {
    if (chunk_samples == 0) return;
    if (stsc_chunks && stsc_samples == chunk_samples && stsc_description == chunk_description) {
      stsc_chunks++;
    } else {
      if (stsc_chunks) stsc->AddEntry(stsc_chunks, stsc_samples, stsc_description);
      stsc_chunks = 1;
      stsc_samples = chunk_samples;
      stsc_description = chunk_description;
    }
    chunk_samples = 0;
  };

  MP4_Sample sample;
  for (MP4_UI32 i = 0; i < GetSampleCount(); i++) {
    MP4_Result r = GetSample(i, sample);
    if (MP4_FAILED(r)) return r;
    // MP4_Sample indexes descriptions from 0; stsc counts from 1.
    const MP4_UI32 description = sample.GetDescriptionIndex() + 1;
    // A chunk ends where a sample does not start at the previous sample's end, or names another
    // description. Example: a sample at 100 of size 50 sets next_offset to 150, so a sample at 150
    // joins the chunk and one at 300 starts a new one. The first sample always starts a chunk,
    // because chunk_samples is 0.
    if (chunk_samples == 0 || sample.GetOffset() != next_offset || description != chunk_description) {
      close_chunk();
      chunk_offsets.push_back(sample.GetOffset());
      chunk_description = description;
    }
    chunk_samples++;
    next_offset = sample.GetOffset() + sample.GetSize();
    stsz->AddEntry(sample.GetSize());
    // stts is run-length coded: equal durations lengthen the run, and each duration is narrowed to
    // 32 bits when written.
    if (run_count && sample.GetDuration() == run_delta) {
      run_count++;
    } else {
      if (run_count) stts->AddEntry(run_count, static_cast<MP4_UI32>(run_delta));
      run_count = 1;
      run_delta = sample.GetDuration();
    }
  }
  // The last chunk and the pending stsc and stts runs are written only after the loop.
  close_chunk();
  if (stsc_chunks) stsc->AddEntry(stsc_chunks, stsc_samples, stsc_description);
  if (run_count) stts->AddEntry(run_count, static_cast<MP4_UI32>(run_delta));

  container->AddChild(stts.release());
  container->AddChild(stsc.release());
  container->AddChild(stsz.release());
  // co64 is used only when some offset needs more than 32 bits; otherwise every offset is narrowed
  // into stco.
  const bool large = std::any_of(chunk_offsets.begin(), chunk_offsets.end(),
                                 [](MP4_UI64 o) { return o > 0xFFFFFFFFull; });
  if (large) {
    auto co64 = std::make_unique<MP4_Co64Atom>();
    for (MP4_UI64 o : chunk_offsets) co64->AddEntry(o);
    container->AddChild(co64.release());
  } else {
    auto stco = std::make_unique<MP4_StcoAtom>();
    for (MP4_UI64 o : chunk_offsets) stco->AddEntry(static_cast<MP4_UI32>(o));
    container->AddChild(stco.release());
  }
  stbl = container.release();
  return MP4_SUCCESS;
}

// ---------------------------------------------------------------------------
// MP4_AtomSampleTable

MP4_AtomSampleTable::MP4_AtomSampleTable(MP4_ContainerAtom* stbl, MP4_ByteStream& stream) : m_Stream(stream) {
  // With a null stbl, or a child of another class, the pointer stays null and the queries that use
  // it fail or give 0.
  if (stbl) {
    m_StscAtom = dynamic_cast<MP4_StscAtom*>(stbl->GetChild(MP4_FourCC("stsc")));
    m_StcoAtom = dynamic_cast<MP4_StcoAtom*>(stbl->GetChild(MP4_FourCC("stco")));
    m_Co64Atom = dynamic_cast<MP4_Co64Atom*>(stbl->GetChild(MP4_FourCC("co64")));
    m_StszAtom = dynamic_cast<MP4_StszAtom*>(stbl->GetChild(MP4_FourCC("stsz")));
    m_SttsAtom = dynamic_cast<MP4_SttsAtom*>(stbl->GetChild(MP4_FourCC("stts")));
    m_CttsAtom = dynamic_cast<MP4_CttsAtom*>(stbl->GetChild(MP4_FourCC("ctts")));
    m_StsdAtom = dynamic_cast<MP4_StsdAtom*>(stbl->GetChild(MP4_FourCC("stsd")));
    m_StssAtom = dynamic_cast<MP4_StssAtom*>(stbl->GetChild(MP4_FourCC("stss")));
  }
  // Held for the table's life and released in the destructor. Each sample GetSample fills takes
  // its own reference.
  m_Stream.AddReference();
  // A recording mended after a crash may name description 0, which does
  // not exist, in every entry: with one description there is no other it
  // can mean.
  if (m_StscAtom && m_StsdAtom && m_StsdAtom->GetSampleDescriptionCount() == 1)
    for (const MP4_StscTableEntry& e : m_StscAtom->GetEntries())
      m_DescriptionZeroIsOnly = m_DescriptionZeroIsOnly || e.m_SampleDescriptionIndex == 0;
  // Must run before LimitSampleCount, since it changes the stsz count that the limit reads.
  ApplyQuickTimeSoundCorrection();
  LimitSampleCount();
}

MP4_AtomSampleTable::~MP4_AtomSampleTable() { m_Stream.Release(); }

MP4_UI64 MP4_AtomSampleTable::MendAbsurdDeltas(MP4_UI64 stated, MP4_UI64 limit, MP4_UI64 slack, MP4_UI64 fallback) {
  return m_SttsAtom ? m_SttsAtom->MendAbsurdDeltas(stated, limit, slack, fallback) : 0;
}

MP4_UI64 MP4_AtomSampleTable::CommonDelta() const { return m_SttsAtom ? m_SttsAtom->CommonDelta() : 0; }

MP4_UI64 MP4_AtomSampleTable::GetTotalDuration() const { return m_SttsAtom ? m_SttsAtom->GetTotalDuration() : 0; }

void MP4_AtomSampleTable::ApplyQuickTimeSoundCorrection() {
  if (!m_StsdAtom || !m_StszAtom || !m_StscAtom || !m_SttsAtom) return;
  // Only tables whose stsz gives every sample the common size 1 are rewritten.
  if (m_StszAtom->GetSampleSize() != 1) return;
  // QuickTime sound that counts single bytes as samples: the tables are
  // rewritten to count packets. Once only, with the first entry that
  // gives the packet layout; a second pass would divide the counts again.
  for (MP4_Atom* child : m_StsdAtom->GetChildren()) {
    auto* audio = dynamic_cast<MP4_AudioSampleEntry*>(child);
    if (!audio) continue;
    // Uncompressed version-0 sound gives no packet layout: a sample is one
    // sound frame of every channel, and only its size needs mending.
    const MP4_Atom::Type type = audio->GetType();
    if (audio->GetQtVersion() == 0 && (type == MP4_FourCC("twos") || type == MP4_FourCC("sowt"))) {
      // Example: 2 channels of 16 bits → 4 bytes a frame. 8-bit mono gives 1, so the table is left
      // as it is.
      const MP4_UI32 frame = static_cast<MP4_UI32>(audio->GetChannelCount()) * (audio->GetSampleSize() / 8);
      if (frame > 1) m_StszAtom->SetCommonSize(m_StszAtom->GetSampleCount(), frame);
      return;
    }
    // An entry without a packet layout is skipped and the next audio entry is tried.
    if (audio->GetSamplesPerPacket() == 0 || audio->GetBytesPerFrame() == 0) continue;
    const MP4_UI32 spp = audio->GetSamplesPerPacket();
    for (MP4_StscTableEntry& e : m_StscAtom->UseEntries()) {
      // Example with spp 1024: first sample 2049 → 2048 / 1024 + 1 = 3, and 4096 samples a chunk →
      // 4.
      e.m_SamplesPerChunk /= spp;
      e.m_FirstSample = (e.m_FirstSample - 1) / spp + 1;
    }
    m_StscAtom->Rebuild();
    // Example: 10240 byte-samples → 10 packets, each BytesPerFrame long. The first stts entry then
    // becomes 10 samples of 1024 ticks each.
    const MP4_UI32 count = m_StszAtom->GetSampleCount() / spp;
    m_StszAtom->SetCommonSize(count, audio->GetBytesPerFrame());
    if (!m_SttsAtom->GetEntries().empty()) m_SttsAtom->SetEntry(0, count, spp);
    return;
  }
}

// Three counts that should agree: the sizes in stsz, the samples over all stts entries, and the
// samples stsc places into the chunks that exist.
MP4_AtomSampleTable::Counts MP4_AtomSampleTable::CountSamples() const {
  Counts n;
  n.sizes = m_StszAtom ? m_StszAtom->GetSampleCount() : 0;
  n.times = m_SttsAtom ? m_SttsAtom->GetTotalSampleCount() : 0;
  n.chunks = m_StscAtom ? m_StscAtom->GetSamplesInChunks(GetChunkCount()) : 0;
  return n;
}

void MP4_AtomSampleTable::LimitSampleCount() {
  if (!m_StszAtom) return;
  // Samples past the decode times or past the last chunk cannot be had.
  const Counts n = CountSamples();
  // Example: sizes 100, times 98, chunks 120 → 98.
  MP4_UI64 count = std::min({n.sizes, n.times, n.chunks});
  // Samples of one size repeat without a table: more of them than the
  // file has room for means the count is broken.
  if (const MP4_UI32 size = m_StszAtom->GetSampleSize()) {
    MP4_LargeSize file = 0;
    m_Stream.GetSize(file);
    count = std::min<MP4_UI64>(count, file / size);
  }
  m_SampleCount = static_cast<MP4_UI32>(count);
}

MP4_UI32 MP4_AtomSampleTable::GetChunkCount() const {
  // stco is used over co64 when both are present.
  return m_StcoAtom ? m_StcoAtom->GetChunkCount() : m_Co64Atom ? m_Co64Atom->GetChunkCount() : 0;
}

namespace {

// Where a chunk at `offset` must end: where the next chunk or atom of the
// file begins (`bounds` sorted), else at the file's end.
MP4_UI64 ChunkLimit(const std::vector<MP4_UI64>& bounds, MP4_UI64 offset, MP4_UI64 file) {
  // upper_bound finds the first bound strictly above offset. Example: bounds {100, 500, 900} and
  // offset 500 → 900. Past the last bound the limit is the file's end, or the offset itself when
  // the offset lies beyond the file, which leaves no room.
  const auto next = std::upper_bound(bounds.begin(), bounds.end(), offset);
  return next == bounds.end() ? std::max<MP4_UI64>(file, offset) : *next;
}

// The bytes of `n` samples from sample `first` (1-based, n > 0).
bool SizeOfRun(const MP4_StszAtom& stsz, MP4_UI64 first, MP4_UI64 n, MP4_UI64& bytes) {
  // The run's bytes are what GetSampleSizes gives from first to last, plus the size of last
  // itself; GetSample uses it the same way for the bytes before a sample.
  const auto last = static_cast<MP4_UI32>(first + n - 1);
  MP4_Size size = 0;
  if (MP4_FAILED(stsz.GetSampleSizes(static_cast<MP4_UI32>(first), last, bytes)) ||
      MP4_FAILED(stsz.GetSampleSize(last, size)))
    return false;
  bytes += size;
  return true;
}

}  // namespace

// Keeps the counts as read in m_CountsRead. It mends only when two tables agree and the third
// counts fewer samples, and it keeps a change only if the chunks still hold their samples.
void MP4_AtomSampleTable::SettleSampleCount(const std::vector<MP4_UI64>& bounds) {
  if (!m_StszAtom || !m_SttsAtom || !m_StscAtom) return;
  const Counts n = m_CountsRead = CountSamples();
  if (n.sizes == n.times && n.times == n.chunks) return;
  // Example: stsz 90, stts 100, stsc 100. The count rises to 100 if one size fits all, or if at
  // least 10 spare sizes follow in the atom. The old count comes back if some chunk then runs past
  // its bound.
  if (n.times == n.chunks && n.sizes < n.times && n.times <= 0xFFFFFFFFull) {
    // A short size count: the sizes past it repeat (one size for all) or
    // stand in the atom behind the count.
    const MP4_UI32 was = m_StszAtom->GetSampleCount();
    if (m_StszAtom->GetSampleSize() || m_StszAtom->GetSpareSizes() >= n.times - n.sizes) {
      m_StszAtom->SetSampleCount(static_cast<MP4_UI32>(n.times));
      if (ChunksHoldTheirSamples(bounds, n.times)) m_MendedCount = "sample size table (stsz)";
      else m_StszAtom->SetSampleCount(was);
    }
  } else if (n.sizes == n.chunks && n.times < n.sizes) {
    // stts too short: it gains the missing samples, but only if the chunks hold all n.sizes
    // samples.
    if (ChunksHoldTheirSamples(bounds, n.sizes) && m_SttsAtom->AddSamples(n.sizes - n.times))
      m_MendedCount = "time-to-sample table (stts)";
  } else if (n.sizes == n.times && n.chunks < n.sizes) {
    // stsc too short: it is rebuilt from the room each chunk has up to the next bound.
    if (ReadChunksByRooms(bounds, n.sizes)) m_MendedCount = "sample-to-chunk table (stsc)";
  }
  // Recounts after any change, since GetSample trusts m_SampleCount.
  LimitSampleCount();
  // Where nothing decided, what at least two of the tables count past the
  // samples all of them place is lost.
  const MP4_UI64 median = std::max(std::min(n.sizes, n.times), std::min(std::max(n.sizes, n.times), n.chunks));
  m_Unsettled = !m_MendedCount && m_SampleCount < median ? median - m_SampleCount : 0;
}

// True only when all `samples` samples are placed and no chunk's bytes reach past the next bound;
// a chunk whose offset cannot be read fails the whole test.
bool MP4_AtomSampleTable::ChunksHoldTheirSamples(const std::vector<MP4_UI64>& bounds, MP4_UI64 samples) {
  const std::vector<MP4_StscTableEntry>& entries = m_StscAtom->GetEntries();
  if (entries.empty()) return false;
  MP4_LargeSize file = 0;
  m_Stream.GetSize(file);
  MP4_UI64 sample = 1;
  for (MP4_UI32 c = 1, e = 0, chunks = GetChunkCount(); c <= chunks && sample <= samples; ++c) {
    while (e + 1 < entries.size() && entries[e + 1].m_FirstChunk <= c) ++e;
    // The last chunk is cut to the samples still left; a chunk of zero samples is skipped.
    const MP4_UI64 count = std::min<MP4_UI64>(entries[e].m_SamplesPerChunk, samples + 1 - sample);
    MP4_UI64 offset = 0, bytes = 0;
    if (count == 0) continue;
    if (MP4_FAILED(GetChunkOffset(c, offset)) || !SizeOfRun(*m_StszAtom, sample, count, bytes) ||
        offset + bytes > ChunkLimit(bounds, offset, file))
      return false;
    sample += count;
  }
  return sample > samples;
}

// Rebuilds stsc from the room between each chunk's offset and the next bound; every chunk must be
// filled exactly. stsc is replaced only once all samples are placed.
bool MP4_AtomSampleTable::ReadChunksByRooms(const std::vector<MP4_UI64>& bounds, MP4_UI64 samples) {
  const std::vector<MP4_StscTableEntry>& entries = m_StscAtom->GetEntries();
  if (entries.empty() || samples > m_StszAtom->GetSampleCount()) return false;
  MP4_LargeSize file = 0;
  m_Stream.GetSize(file);
  const MP4_UI32 chunks = GetChunkCount(), common = m_StszAtom->GetSampleSize();
  std::vector<MP4_StscTableEntry> read;
  MP4_UI64 sample = 1;
  for (MP4_UI32 c = 1, e = 0; c <= chunks; ++c) {
    while (e + 1 < entries.size() && entries[e + 1].m_FirstChunk <= c) ++e;
    MP4_UI64 offset = 0;
    if (sample > samples || MP4_FAILED(GetChunkOffset(c, offset))) return false;
    const MP4_UI64 room = ChunkLimit(bounds, offset, file) - offset;
    // The samples that fill the chunk to the next bound, no byte more or
    // less: the table's own count where it does, else as many as do.
    MP4_UI64 n = 0, bytes = 0;
    if (common) {
      // Example: room 4096 with common size 1024 → 4 samples; room 4000 → 0, which fails the
      // rebuild.
      n = room % common ? 0 : room / common;
    } else if (SizeOfRun(*m_StszAtom, sample, std::min<MP4_UI64>(entries[e].m_SamplesPerChunk, samples + 1 - sample),
                         bytes) &&
               bytes == room) {
      // The stated count is used when its bytes fill the room exactly. If it exceeds the samples
      // left, the check below fails.
      n = entries[e].m_SamplesPerChunk;
    } else {
      // Otherwise sizes are added one by one until the room is reached; ending past it counts as
      // no fit.
      for (bytes = 0; bytes < room && sample + n <= samples; ++n) {
        MP4_Size size = 0;
        m_StszAtom->GetSampleSize(static_cast<MP4_UI32>(sample + n), size);
        bytes += size;
      }
      if (bytes != room) n = 0;
    }
    // A chunk with no exact fit, or with more samples than are left, fails the rebuild and leaves
    // stsc untouched.
    if (n == 0 || n > samples + 1 - sample || n > 0xFFFFFFFFull) return false;
    const MP4_UI32 description = entries[e].m_SampleDescriptionIndex;
    // Adjacent chunks with the same count and description share one entry.
    if (!read.empty() && read.back().m_SamplesPerChunk == n && read.back().m_SampleDescriptionIndex == description)
      read.back().m_ChunkCount++;
    else
      read.push_back({c, static_cast<MP4_UI32>(sample), 1, static_cast<MP4_UI32>(n), description});
    sample += n;
  }
  // Every sample must be placed exactly once, with none left over.
  if (sample != samples + 1) return false;
  read.back().m_ChunkCount = 0;
  m_StscAtom->UseEntries() = std::move(read);
  m_StscAtom->Rebuild();
  return true;
}

// Two passes. The first checks whether some chunk, as stsc states it, runs past the next start.
// Only then does the second rebuild stsc by reading each sample's first 8 bytes and keeping
// samples while frame_bytes gives exactly the stsz size.
bool MP4_AtomSampleTable::ReadChunksByBytes(const std::vector<MP4_UI64>& starts,
                                            size_t (*frame_bytes)(const MP4_UI08* p, size_t size)) {
  if (!m_StscAtom || !m_StszAtom || m_StscAtom->GetEntries().empty()) return false;
  const MP4_UI32 chunks = GetChunkCount(), samples = m_StszAtom->GetSampleCount();
  MP4_LargeSize file = 0;
  m_Stream.GetSize(file);
  auto limit = [&](MP4_UI64 offset) { return ChunkLimit(starts, offset, file); };
  const std::vector<MP4_StscTableEntry>& entries = m_StscAtom->GetEntries();
  MP4_UI64 sample = 1;
  bool over = false;
  for (MP4_UI32 c = 1, e = 0; c <= chunks && sample <= samples && !over; ++c) {
    while (e + 1 < entries.size() && entries[e + 1].m_FirstChunk <= c) ++e;
    const MP4_UI64 end = std::min<MP4_UI64>(sample + entries[e].m_SamplesPerChunk, MP4_UI64{samples} + 1);
    MP4_UI64 offset = 0, bytes = 0;
    MP4_Size last = 0;
    if (MP4_FAILED(GetChunkOffset(c, offset)) || end <= sample ||
        MP4_FAILED(m_StszAtom->GetSampleSizes(static_cast<MP4_UI32>(sample), static_cast<MP4_UI32>(end - 1), bytes)) ||
        MP4_FAILED(m_StszAtom->GetSampleSize(static_cast<MP4_UI32>(end - 1), last)))
      return false;
    // Chunks at or past the file's end are not counted as overflowing.
    over = offset < file && offset + bytes + last > limit(offset);
    sample = end;
  }
  if (!over) return false;

  // Each chunk's samples by its bytes, as runs of chunks alike.
  std::vector<MP4_StscTableEntry> read;
  sample = 1;
  for (MP4_UI32 c = 1, e = 0; c <= chunks && sample <= samples; ++c) {
    while (e + 1 < entries.size() && entries[e + 1].m_FirstChunk <= c) ++e;
    MP4_UI64 offset = 0;
    if (MP4_FAILED(GetChunkOffset(c, offset))) return false;
    const MP4_UI64 end = limit(offset);
    MP4_UI32 n = 0;
    for (MP4_UI64 at = offset; sample + n <= samples;) {
      MP4_Size size = 0;
      MP4_UI08 head[8] = {};
      // A chunk stops at the first sample that runs past its limit, whose 8 bytes lie past the
      // file or cannot be read, or whose header gives another length.
      if (MP4_FAILED(m_StszAtom->GetSampleSize(static_cast<MP4_UI32>(sample + n), size)) || at + size > end ||
          at + sizeof head > file || MP4_FAILED(m_Stream.Seek(at)) ||
          MP4_FAILED(m_Stream.ReadFully(head, sizeof head)) || frame_bytes(head, sizeof head) != size)
        break;
      at += size;
      ++n;
    }
    // A chunk with no matching sample fails the rebuild; `read` has not yet replaced stsc.
    if (n == 0) return false;
    const MP4_UI32 description = entries[e].m_SampleDescriptionIndex;
    if (!read.empty() && read.back().m_SamplesPerChunk == n && read.back().m_SampleDescriptionIndex == description) {
      read.back().m_ChunkCount++;
    } else {
      read.push_back({c, static_cast<MP4_UI32>(sample), 1, n, description});
    }
    sample += n;
  }
  read.back().m_ChunkCount = 0;
  m_StscAtom->UseEntries() = std::move(read);
  m_StscAtom->Rebuild();
  // Recounts and marks the table as rebuilt from frame headers.
  LimitSampleCount();
  m_ChunksByBytes = true;
  return true;
}

MP4_Result MP4_AtomSampleTable::GetSample(MP4_UI32 index, MP4_Sample& sample) {
  if (index >= m_SampleCount) return MP4_ERROR_OUT_OF_RANGE;
  const MP4_UI32 n = index + 1;
  MP4_UI32 chunk = 0, skip = 0, description = 0;
  MP4_Result r = GetChunkForSample(n, chunk, skip, description);
  if (MP4_FAILED(r)) return r;
  // skip is the number of samples before n in its chunk, so it cannot exceed n.
  if (skip > n) return MP4_ERROR_INTERNAL;
  MP4_UI64 offset = 0;
  if (m_StcoAtom) {
    r = m_StcoAtom->GetChunkOffset(chunk, offset);
  } else if (m_Co64Atom) {
    r = m_Co64Atom->GetChunkOffset(chunk, offset);
  } else {
    return MP4_ERROR_INTERNAL;
  }
  if (MP4_FAILED(r)) return r;
  if (skip) {
    MP4_UI64 before = 0;
    // Example: chunk at 1000, sample 7 with skip 2, and samples 5 and 6 of 100 and 200 bytes →
    // 1300.
    if (MP4_FAILED(r = m_StszAtom->GetSampleSizes(n - skip, n, before))) return r;
    offset += before;
  }
  MP4_UI64 dts = 0, duration = 0;
  if (MP4_FAILED(r = m_SttsAtom->GetDts(n, dts, duration))) return r;
  // Held at the top of the signed range: a file's times may add up to
  // anything.
  MP4_SI64 cts = static_cast<MP4_SI64>(std::min<MP4_UI64>(dts, INT64_MAX));
  MP4_UI32 cts_offset = 0;
  if (m_CttsAtom && MP4_SUCCEEDED(m_CttsAtom->GetCtsOffset(n, cts_offset))) {
    // ctts values are read as signed, so a presentation time can fall before its decode time; only
    // a positive shift is held at INT64_MAX.
    const MP4_SI32 offset = static_cast<MP4_SI32>(cts_offset);
    cts = offset > 0 && cts > INT64_MAX - offset ? INT64_MAX : cts + offset;
  }
  MP4_Size size = 0;
  if (MP4_FAILED(r = m_StszAtom->GetSampleSize(n, size))) return r;

  sample.SetOffset(offset);
  sample.SetSize(size);
  // stsc's 1-based index becomes 0-based; 0 maps to 0 when it can only mean the single
  // description.
  sample.SetDescriptionIndex(description == 0 && m_DescriptionZeroIsOnly ? 0 : description - 1);
  sample.SetDts(dts);
  sample.SetCts(cts);
  sample.SetDuration(duration);
  // The sample takes its own reference to the stream.
  sample.SetDataStream(&m_Stream);
  return MP4_SUCCESS;
}

MP4_UI32 MP4_AtomSampleTable::GetSampleDescriptionCount() {
  return m_StsdAtom ? m_StsdAtom->GetSampleDescriptionCount() : 0;
}

MP4_SampleDescription* MP4_AtomSampleTable::GetSampleDescription(MP4_UI32 index) {
  return m_StsdAtom ? m_StsdAtom->GetSampleDescription(index) : nullptr;
}

MP4_Result MP4_AtomSampleTable::GetSampleIndexForTimeStamp(MP4_UI64 ts, MP4_UI32& index) {
  // index is 0 whenever stts is missing.
  index = 0;
  return m_SttsAtom ? m_SttsAtom->GetSampleIndexForTimeStamp(ts, index) : MP4_FAILURE;
}

MP4_Result MP4_AtomSampleTable::GetChunkForSample(MP4_UI32 sample, MP4_UI32& chunk, MP4_UI32& skip,
                                                  MP4_UI32& description) {
  // The outputs are zeroed so that a failure leaves nothing from an earlier call.
  chunk = skip = description = 0;
  return m_StscAtom ? m_StscAtom->GetChunkForSample(sample, chunk, skip, description) : MP4_FAILURE;
}

MP4_Result MP4_AtomSampleTable::GetChunkOffset(MP4_UI32 chunk, MP4_UI64& offset) {
  offset = 0;
  if (m_StcoAtom) return m_StcoAtom->GetChunkOffset(chunk, offset);
  if (m_Co64Atom) return m_Co64Atom->GetChunkOffset(chunk, offset);
  return MP4_FAILURE;
}

MP4_Result MP4_AtomSampleTable::SetChunkOffset(MP4_UI32 chunk, MP4_UI64 offset) {
  // As in GetChunkOffset, stco is written over co64 when both exist.
  if (m_StcoAtom) return m_StcoAtom->SetChunkOffset(chunk, offset);
  if (m_Co64Atom) return m_Co64Atom->SetChunkOffset(chunk, offset);
  return MP4_FAILURE;
}

MP4_Result MP4_AtomSampleTable::SetSampleSize(MP4_UI32 sample, MP4_Size size) {
  return m_StszAtom ? m_StszAtom->SetSampleSize(sample, size) : MP4_FAILURE;
}
