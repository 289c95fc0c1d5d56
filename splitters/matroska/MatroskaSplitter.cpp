/*
 * Builds the splitter's outputs from a parsed Matroska file, answers key-frame and track queries,
 * and runs the demux. CreateOutputs opens the CMatroskaFile and holds its header times against the
 * blocks. It then makes one output pin per usable track and adds fonts, attachments and chapters.
 * DemuxInit sets up the node walk and builds a cue list when the file has none. DemuxSeek picks a
 * cluster and key block from the cues, and DemuxLoop delivers each block as a packet, with
 * NextCluster recovering clusters lost to damage. m_pTrackEntryMap and m_pOrderedTrackArray point
 * into m_pFile's entries, the nodes read through m_pFile, and the cue list is shared under
 * m_csCues.
 */
#include "splitters/matroska/MatroskaSplitter.h"

#include <algorithm>
#include <functional>
#include <set>
#include <cstring>
#include <new>

#include "foundation/FilterHelpers.h"
#include "foundation/Languages.h"
#include "platform/com/Bstr.h"
#include "platform/dshow/RefTime.h"
#include "platform/dshow/RunCause.h"
#include "platform/win32/Locale.h"
#include "splitters/matroska/MatroskaMediaTypes.h"

using namespace MatroskaReader;

namespace {

// What opening looks at of the first cluster: a bounded number of blocks, so
// that it never reads the whole file.
constexpr int kFirstClusterBlocks = 256;

// 8-bit text from the file, one byte to one character.
std::wstring Widen(const std::string& s) {
  std::wstring w;
  w.reserve(s.size());
  // Going through unsigned char keeps a byte above 127 from sign-extending: byte 0xE9 becomes
  // character U+00E9, not a negative value.
  for (char c : s) w.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return w;
}

// The length is passed explicitly, so the whole string is copied, embedded null characters
// included.
BSTR MakeBstr(const std::wstring& s) { return SysAllocStringLen(s.c_str(), static_cast<UINT>(s.size())); }

// The bytes of an attached file, or false when the file does not hold
// them whole.
bool ReadAttachment(CMatroskaFile& file, const AttachedFile& af, std::vector<BYTE>& data) {
  const LONGLONG length = file.GetLength();
  // The subtraction form avoids overflowing FileDataPos + FileDataLen. Example: a file of 1000
  // bytes, position 900 and length 200 gives 200 > 100, so it fails. Empty data and data over 4
  // GiB - 1 also fail.
  if (af.FileDataLen == 0 || af.FileDataLen > 0xFFFFFFFFu || af.FileDataPos > static_cast<QWORD>(length) ||
      af.FileDataLen > static_cast<QWORD>(length) - af.FileDataPos)
    return false;
  data.resize(static_cast<size_t>(af.FileDataLen));
  file.Seek(static_cast<LONGLONG>(af.FileDataPos));
  return file.Read(data.data(), static_cast<LONGLONG>(data.size())) == S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

CMatroskaSplitterFilter::CMatroskaSplitterFilter(LPUNKNOWN outer, HRESULT* phr, const CLSID& clsid)
    : CBaseSplitterFilter(NAME("CMatroskaSplitterFilter"), outer, phr, clsid) {}

// The worker is stopped under the filter lock (CMD_EXIT, then Close) before CloseFile frees the
// nodes and the file it reads.
CMatroskaSplitterFilter::~CMatroskaSplitterFilter() {
  // The demux thread walks the nodes over the file: it ends first.
  {
    CAutoLock lock(this);
    if (ThreadExists()) {
      CallWorker(CMD_EXIT);
      Close();
    }
  }
  CloseFile();
}

// The track pointers go first because they point into m_pFile's entries. The nodes are built over
// m_pFile.get(), so they are released before the file they read from.
void CMatroskaSplitterFilter::CloseFile() {
  m_pOrderedTrackArray.clear();
  m_pTrackEntryMap.clear();
  m_pBlock.reset();
  m_pCluster.reset();
  m_pSegment.reset();
  m_pRoot.reset();
  m_pFile.reset();
}

HRESULT STDMETHODCALLTYPE CMatroskaSplitterFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // Only ITrackInfo is added here; every other interface comes from the base splitter.
  if (riid == IID_ITrackInfo) return GetInterfaceAs<ITrackInfo>(this, ppv);
  return CBaseSplitterFilter::NonDelegatingQueryInterface(riid, ppv);
}

CMatroskaSourceFilter::CMatroskaSourceFilter(LPUNKNOWN outer, HRESULT* phr)
    : CMatroskaSplitterFilter(outer, phr, CLSID_MatroskaSourceFilter) {
  // The source variant releases m_pInput, so it works without the input pin object held there.
  m_pInput.reset();
}

CMatroskaSourceFilter::~CMatroskaSourceFilter() = default;

// ---------------------------------------------------------------------------
// Outputs

HRESULT CMatroskaSplitterFilter::CreateOutputs(IAsyncReader* reader) {
  CheckPointer(reader, E_POINTER);
  // A reopen starts from nothing: the pins' track pointers and the old nodes are dropped first.
  CloseFile();

  HRESULT hr = E_FAIL;
  std::unique_ptr<CMatroskaFile> file(new (std::nothrow) CMatroskaFile(reader, hr));
  if (!file) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    // The failed file object is still read for its DocType, so a WebM file gets its own message in
    // the log.
    if (file->m_ebml.DocType == "webm")
      PostRunCause(m_pSink, hr, "The file is a WebM movie, a kind of Matroska file the program does not read.\n");
    return hr;
  }
  m_pFile = std::move(file);
  TellDamageOf(*m_pFile);
  // What follows the movie's own file is passed over, and the log says so.
  if (m_pFile->m_appendedAt > 0) Skipped(m_pFile->m_appendedAt, m_pFile->GetLength());
  Segment& seg = m_pFile->m_segment;
  // The header's times are held against the blocks' own before any is used
  // (a sound's rate first against what its codec states: the scale is
  // judged by its samples).
  for (auto& tracks : seg.Tracks)
    for (auto& te : tracks->te) CheckSamplingFrequency(*te, false);
  // When no witness settles the scale, the file is closed and opening fails. CheckTimecodeScale
  // has already posted the cause.
  if (!CheckTimecodeScale()) {
    CloseFile();
    return E_FAIL;
  }
  // This runs after the scale check because its nearness test and the second rate pass both
  // convert units with seg.Scale().
  CheckSegmentDuration();
  for (auto& tracks : seg.Tracks)
    for (auto& te : tracks->te) CheckSamplingFrequency(*te, true);

  m_rtNewStart = m_rtCurrent = 0;
  m_rtDuration = 0;
  m_rtNewStop = m_rtStop = 0;

  // Each kind has its own count from 1. Every type that is neither video nor audio shares the
  // subtitle count.
  int videoCount = 1, audioCount = 1, subtitleCount = 1;
  bool fontsDone = false;
  // Every entry's number is collected, even for tracks passed over below, so only blocks with no
  // entry at all are reported afterwards.
  std::set<UINT64> described;
  for (auto& tracks : seg.Tracks) {
    for (auto& pTE : tracks->te) {
      TrackEntry& te = *pTE;
      described.insert(te.TrackNumber.Value());
      // CodecPrivate is decoded in place for the private-data scope. When that fails the track
      // gets no pin, and only picture or sound tracks are named in the log.
      if (!te.ApplyContentEncodings(te.CodecPrivate, ContentEncoding::TracksPrivateData)) {
        if (te.TrackType == TrackEntry::TypeVideo || te.TrackType == TrackEntry::TypeAudio)
          PassedOver(te.TrackType == TrackEntry::TypeVideo ? RunStream::kPicture : RunStream::kSound,
                     static_cast<DWORD>(te.TrackNumber.Value()),
                     "its codec set-up data is stored in an encoding (compression) that does not read",
                     te.GetCodecID());
        continue;
      }

      // The fonts are installed once, before the first subtitle pin, from every attachment with
      // the TrueType MIME type.
      if (te.TrackType == TrackEntry::TypeSubtitle && !fontsDone) {
        // Fonts the subtitles may be drawn with, installed before the first
        // subtitle track is offered.
        fontsDone = true;
        for (auto& att : seg.Attachments) {
          for (auto& af : att->AttachedFiles) {
            std::vector<BYTE> data;
            if (af->FileMimeType == "application/x-truetype-font" && ReadAttachment(*m_pFile, *af, data))
              m_fontinst.Install(data);
          }
        }
      }

      std::wstring kind;
      // The frame time is mended before the media types are made and before the pin's duration is
      // read from DefaultDuration below.
      if (te.TrackType == TrackEntry::TypeVideo) CheckDefaultDuration(te, seg.Scale());
      std::vector<CMediaType> mts = MakeMatroskaMediaTypes(te, kind);
      std::vector<BYTE> frame;
      // When an MPEG-2 entry gives no types on its own, they are made again with its first frame
      // from the first cluster.
      if (mts.empty() && te.GetCodecID() == "V_MPEG2" && FirstFrameOf(te, frame))
        mts = MakeMatroskaMediaTypes(te, kind, &frame);
      if (kind.empty()) {
        // An entry that gives no track type is damaged (a type of another
        // kind, a button or control track, is read as no stream): its codec
        // or its picture or sound settings tell which kind it was, where
        // they read; a subtitle codec is no loss.
        const std::string codec = te.GetCodecID();
        RunStream::Kind lost = RunStream::kOther;
        if (codec.rfind("V_", 0) == 0 || (codec.empty() && (te.DescType & TrackEntry::DescVideo)))
          lost = RunStream::kPicture;
        else if (codec.rfind("A_", 0) == 0 || (codec.empty() && (te.DescType & TrackEntry::DescAudio)))
          lost = RunStream::kSound;
        // A track is reported only when its type is 0 and the kind is known to be picture or
        // sound, or nothing names a codec. Example: type 0 with codec "S_TEXT/UTF8" gives kOther
        // with a codec, so it is dropped silently.
        if (static_cast<UINT64>(te.TrackType) == 0 && (lost != RunStream::kOther || codec.empty()))
          PassedOver(lost, static_cast<DWORD>(te.TrackNumber.Value()),
                     codec.empty() ? "its track entry is damaged: it gives neither a track type nor a codec"
                                   : "its track entry is damaged: it gives no track type",
                     codec);
        continue;
      }
      // The counter is taken by reference, so the increment below advances the count for that
      // kind.
      int& counter = te.TrackType == TrackEntry::TypeVideo   ? videoCount
                     : te.TrackType == TrackEntry::TypeAudio ? audioCount
                                                             : subtitleCount;
      const std::wstring defaultName = kind + L" " + std::to_wstring(counter++);
      // An unreadable picture or sound codec still gets a pin with a placeholder type. Other kinds
      // with no types end at the next line.
      if (mts.empty() && (te.TrackType == TrackEntry::TypeVideo || te.TrackType == TrackEntry::TypeAudio))
        mts.push_back(MakeUnreadCodecType(te.TrackType == TrackEntry::TypeVideo ? MEDIATYPE_Video : MEDIATYPE_Audio,
                                          te.GetCodecID()));
      if (mts.empty()) continue;

      // With no language the name starts with English. With kind K, counter 2 and Name
      // "Commentary", the result is "<language>, Commentary (K 2)".
      std::wstring name = te.Language.empty() ? L"English" : Widen(LanguageNameFromIso6392(te.Language));
      if (!te.Name.empty()) name += L", " + te.Name;
      name += L" (" + defaultName + L")";

      // DefaultDuration is in ns; dividing by 100 gives 100 ns units. For example, 41708333 ns
      // becomes 417083, clamped to INT64_MAX for the pin.
      const UINT64 duration = te.DefaultDuration / 100;
      HRESULT hrPin = S_OK;
      auto pin = std::make_unique<CMatroskaSplitterOutputPin>(
          static_cast<REFERENCE_TIME>(std::min<UINT64>(duration, INT64_MAX)), mts, name.c_str(), this, this, &hrPin);
      if (FAILED(hrPin)) continue;
      if (!te.Name.empty()) pin->SetPropertyText(L"NAME", te.Name.c_str());
      // LANG is set only for a three-letter code.
      if (te.Language.size() == 3) pin->SetPropertyText(L"LANG", Widen(te.Language).c_str());

      const auto track = static_cast<DWORD>(te.TrackNumber.Value());
      // The map and the ordered list take the entry only once its pin is added. Both hold raw
      // pointers that stay valid until CloseFile.
      if (FAILED(AddOutputPin(track, std::move(pin)))) continue;
      m_pTrackEntryMap[track] = &te;
      m_pOrderedTrackArray.push_back(&te);
    }
  }

  // Blocks of a track no entry describes: the list of tracks is damaged
  // (an entry of the wrong size hides the ones after it).
  for (const UINT64 track : TracksOfFirstCluster())
    if (!described.count(track))
      PassedOver(RunStream::kOther, static_cast<DWORD>(track),
                 "no track entry describes it (the file's list of tracks is damaged)");

  if (m_pFile->IsRandomAccess()) {
    // Duration is in timecode units: units × scale (ns) / 100 gives 100 ns. Example: 5000.0 at
    // scale 1000000 gives 5e7, which is 5 s. A file that is not random access keeps 0.
    const double d = seg.SegmentInfo.Duration * static_cast<double>(seg.Scale()) / 100.0;
    // NaN and negative lengths are no length.
    m_rtDuration = d > 0 ? static_cast<REFERENCE_TIME>(std::min(d, 9.0e18)) : 0;
  }
  // The stop time starts as the whole length, or 0 when the length is unknown.
  m_rtNewStop = m_rtStop = m_rtDuration;

  SetPropertyText(L"TITL", seg.SegmentInfo.Title.c_str());

  // Every attachment that reads whole is offered as a resource, fonts included.
  for (auto& att : seg.Attachments) {
    for (auto& af : att->AttachedFiles) {
      std::vector<BYTE> data;
      if (!ReadAttachment(*m_pFile, *af, data)) continue;
      AppendResource(af->FileName.c_str(), af->FileDescription.c_str(), Widen(af->FileMimeType).c_str(), data.data(),
                     static_cast<DWORD>(data.size()), 0);
    }
  }

  // The root of the first edition is used. The user's two-letter language is turned into three
  // letters to pick chapter names, and "eng" is used when that gives fewer than three characters.
  if (ChapterAtom* root = seg.GetChapter(0, 0)) {
    char buf[3] = {};
    // The buffer holds a two-letter code and its terminating null.
    const int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME, buf, 3);
    std::string language = Iso6391ToIso6392(n > 0 ? std::string(buf) : std::string());
    if (language.size() < 3) language = "eng";
    BuildChapters(language, root, 0);
  }

  // Opening fails when no track produced a pin.
  return m_pOutputs.empty() ? E_FAIL : S_OK;
}

// The callback returns false to stop. A fresh root node is used, so the demux's own nodes are not
// moved.
void CMatroskaSplitterFilter::EachFirstClusterBlock(const std::function<bool(CMatroskaNode&)>& each) {
  // Only the first cluster is looked at, and a bounded number of its
  // blocks: opening must not read the whole file.
  CMatroskaNode root(m_pFile.get());
  std::unique_ptr<CMatroskaNode> segment = root.Child(kIdSegment);
  std::unique_ptr<CMatroskaNode> cluster = segment ? segment->Child(kIdCluster) : nullptr;
  std::unique_ptr<CMatroskaNode> block = cluster ? cluster->GetFirstBlock() : nullptr;
  // The walk also ends after kFirstClusterBlocks blocks or when no next block is found.
  for (int n = 0; block && n < kFirstClusterBlocks && each(*block); n++)
    if (!block->NextBlock()) break;
}

bool CMatroskaSplitterFilter::FirstFrameOf(const TrackEntry& te, std::vector<BYTE>& frame) {
  bool found = false;
  EachFirstClusterBlock([&](CMatroskaNode& block) {
    BlockGroup bg;
    // Only the block header is read first, from the group's Block child or from the SimpleBlock
    // itself, so other tracks' frames stay unread.
    if (FAILED(bg.b.Parse(block.Id() == kIdBlockGroup ? block.Child(kIdBlock).get() : &block, false)) ||
        bg.b.TrackNumber != te.TrackNumber)
      return true;
    const HRESULT hr = block.Id() == kIdBlockGroup ? bg.Parse(&block, true) : SimpleBlock::ParseInto(&block, true, bg);
    // The first block of the track ends the walk even when its frames do not parse; found then
    // stays false.
    if (FAILED(hr) || bg.b.BlockData.empty()) return false;
    frame = std::move(bg.b.BlockData.front());
    // As in the demux: a frame that does not decode is taken as it stands.
    te.ApplyContentEncodings(frame);
    found = true;
    return false;
  });
  return found;
}

std::set<UINT64> CMatroskaSplitterFilter::TracksOfFirstCluster() {
  std::set<UINT64> tracks;
  EachFirstClusterBlock([&](CMatroskaNode& block) {
    Block b;
    if (SUCCEEDED(b.Parse(block.Id() == kIdBlockGroup ? block.Child(kIdBlock).get() : &block, false)))
      tracks.insert(b.TrackNumber);
    return true;
  });
  return tracks;
}

// Nesting deeper than kMaxDepth is cut off. The prefix has one '+' per level and then a space:
// level 2 gives "++ Name".
void CMatroskaSplitterFilter::BuildChapters(const std::string& language, ChapterAtom* parent, int level) {
  if (!parent || level > ChapterAtom::kMaxDepth) return;
  std::wstring prefix(static_cast<size_t>(level), L'+');
  if (level > 0) prefix += L' ';
  for (auto& pAtom : parent->ChapterAtoms) {
    // The atom itself: a lookup by its uid could land on another atom
    // (a repeated uid) or on the edition (uid 0) and recurse for ever.
    ChapterAtom& ca = *pAtom;
    std::wstring name;
    const ChapterDisplay* chosen = nullptr;
    // The last display in the wanted language wins; otherwise the first display is used.
    for (const auto& cd : ca.ChapterDisplays)
      if (cd->ChapLanguage == language) chosen = cd.get();
    if (!chosen && !ca.ChapterDisplays.empty()) chosen = ca.ChapterDisplays.front().get();
    if (chosen) name = chosen->ChapString;
    // The start in ns becomes 100 ns units, clamped, and is then made relative to the first
    // cluster like the packet times.
    const auto start = static_cast<REFERENCE_TIME>(std::min<UINT64>(ca.ChapterTimeStart / 100, INT64_MAX));
    AppendChapter(SubRefTimes(start, m_pFile->m_rtOffset), (prefix + name).c_str());
    if (!ca.ChapterAtoms.empty()) BuildChapters(language, &ca, level + 1);
  }
}

// ---------------------------------------------------------------------------
// IKeyFrameInfo

STDMETHODIMP CMatroskaSplitterFilter::KeyFrameCount(UINT& count) {
  if (!m_pFile) return E_UNEXPECTED;
  // The lock is taken because ScanCues may append a cue list from the demux thread. The count
  // covers the cue points of every list, not per track.
  CAutoLock lock(&m_csCues);
  count = 0;
  for (const auto& cue : m_pFile->m_segment.Cues) count += static_cast<UINT>(cue->CuePoints.size());
  return S_OK;
}

STDMETHODIMP CMatroskaSplitterFilter::GetKeyFrames(const GUID* format, REFERENCE_TIME* times, UINT& count) {
  CheckPointer(format, E_POINTER);
  CheckPointer(times, E_POINTER);
  if (!m_pFile) return E_UNEXPECTED;
  if (*format != TIME_FORMAT_MEDIA_TIME) return E_INVALIDARG;
  CAutoLock lock(&m_csCues);
  // count comes in as the capacity of times and goes out as the number written. Filling stops at
  // that capacity.
  UINT written = 0;
  for (const auto& cue : m_pFile->m_segment.Cues) {
    for (const auto& cp : cue->CuePoints) {
      if (written >= count) break;
      // Cue times are converted by the segment's scale only.
      times[written++] = m_pFile->m_segment.ToRefTime(static_cast<__int128>(cp->CueTime.Value()));
    }
  }
  count = written;
  return S_OK;
}

// ---------------------------------------------------------------------------
// ITrackInfo

TrackEntry* CMatroskaSplitterFilter::TrackAt(UINT index) const {
  // Indices follow the order in which pins were added in CreateOutputs; out of range gives null.
  return index < m_pOrderedTrackArray.size() ? m_pOrderedTrackArray[index] : nullptr;
}

STDMETHODIMP_(UINT) CMatroskaSplitterFilter::GetTrackCount() {
  return static_cast<UINT>(m_pOrderedTrackArray.size());
}

STDMETHODIMP_(BOOL) CMatroskaSplitterFilter::GetTrackInfo(UINT index, TrackElement* info) {
  TrackEntry* te = TrackAt(index);
  if (!te || !info) return FALSE;
  info->Type = static_cast<BYTE>(te->TrackType.Value());
  info->FlagDefault = te->FlagDefault != 0;
  info->FlagLacing = te->FlagLacing != 0;
  info->MinCache = static_cast<UINT>(te->MinCache.Value());
  info->MaxCache = static_cast<UINT>(te->MaxCache.Value());
  std::memset(info->Language, 0, sizeof info->Language);
  // An empty language is reported as "eng"; at most three characters are copied into the zeroed
  // field.
  std::strncpy(info->Language, te->Language.empty() ? "eng" : te->Language.c_str(), 3);
  return TRUE;
}

STDMETHODIMP_(BOOL) CMatroskaSplitterFilter::GetTrackExtendedInfo(UINT index, void* info) {
  TrackEntry* te = TrackAt(index);
  if (!te || !info) return FALSE;
  // The caller's buffer is read as the video or audio structure according to the track's type; any
  // other type gives FALSE.
  if (te->TrackType == TrackEntry::TypeVideo) {
    auto* v = static_cast<TrackExtendedInfoVideo*>(info);
    v->Interlaced = te->v.FlagInterlaced != 0;
    v->PixelWidth = static_cast<UINT>(te->v.PixelWidth.Value());
    v->PixelHeight = static_cast<UINT>(te->v.PixelHeight.Value());
    v->DisplayWidth = static_cast<UINT>(te->v.DisplayWidth.Value());
    v->DisplayHeight = static_cast<UINT>(te->v.DisplayHeight.Value());
    v->DisplayUnit = static_cast<BYTE>(te->v.DisplayUnit.Value());
    v->AspectRatioType = static_cast<BYTE>(te->v.AspectRatioType.Value());
    return TRUE;
  }
  if (te->TrackType == TrackEntry::TypeAudio) {
    auto* a = static_cast<TrackExtendedInfoAudio*>(info);
    a->SamplingFreq = static_cast<float>(te->a.SamplingFrequency.Value());
    a->OutputSamplingFrequency = static_cast<float>(te->a.OutputSamplingFrequency.Value());
    a->Channels = static_cast<UINT>(te->a.Channels.Value());
    a->BitDepth = static_cast<UINT>(te->a.BitDepth.Value());
    return TRUE;
  }
  return FALSE;
}

STDMETHODIMP_(BSTR) CMatroskaSplitterFilter::GetTrackCodecID(UINT index) {
  TrackEntry* te = TrackAt(index);
  // Each getter returns a newly allocated BSTR, or null for an index with no track.
  return te ? MakeBstr(Widen(te->GetCodecID())) : nullptr;
}

STDMETHODIMP_(BSTR) CMatroskaSplitterFilter::GetTrackName(UINT index) {
  TrackEntry* te = TrackAt(index);
  return te ? MakeBstr(te->Name) : nullptr;
}

STDMETHODIMP_(BSTR) CMatroskaSplitterFilter::GetTrackCodecName(UINT index) {
  TrackEntry* te = TrackAt(index);
  return te ? MakeBstr(te->CodecName) : nullptr;
}

STDMETHODIMP_(BSTR) CMatroskaSplitterFilter::GetTrackCodecInfoURL(UINT index) {
  TrackEntry* te = TrackAt(index);
  return te ? MakeBstr(Widen(te->CodecInfoURL)) : nullptr;
}

STDMETHODIMP_(BSTR) CMatroskaSplitterFilter::GetTrackCodecDownloadURL(UINT index) {
  TrackEntry* te = TrackAt(index);
  return te ? MakeBstr(Widen(te->CodecDownloadURL)) : nullptr;
}

// ---------------------------------------------------------------------------
// Demultiplexing

UINT64 CMatroskaSplitterFilter::CueTrack() const {
  // The first video track's number is used, else the first audio track's, else 1. ScanCues creates
  // cue points with it and DemuxSeek selects them by it.
  for (UINT64 type : {UINT64(TrackEntry::TypeVideo), UINT64(TrackEntry::TypeAudio)})
    for (const auto& tracks : m_pFile->m_segment.Tracks)
      for (const auto& te : tracks->te)
        if (te->TrackType == type) return te->TrackNumber;
  return 1;
}

bool CMatroskaSplitterFilter::DemuxInit() {
  if (!m_pFile) return false;
  m_pBlock.reset();
  m_pCluster.reset();
  m_pSegment.reset();
  m_pRoot = std::make_unique<CMatroskaNode>(m_pFile.get());
  m_pSegment = m_pRoot->Child(kIdSegment);
  // Demuxing cannot start without a Segment node and a first Cluster node.
  if (!m_pSegment) return false;
  m_pCluster = m_pSegment->Child(kIdCluster);
  if (!m_pCluster) return false;

  bool haveCues;
  {
    CAutoLock lock(&m_csCues);
    haveCues = !m_pFile->m_segment.Cues.empty();
  }
  // The scan needs the whole file. Without random access the cue list stays as the file gave it.
  if (m_pFile->IsRandomAccess() && !haveCues) ScanCues();

  // The scan has moved the cluster node to the end, so both nodes are dropped and DemuxSeek sets
  // the starting point.
  m_pBlock.reset();
  m_pCluster.reset();
  return true;
}

void CMatroskaSplitterFilter::ScanCues() {
  // Damage is told by the demux loop, which reads what the scan passes by.
  CBaseSplitterFile::QuietDamage quiet(*m_pFile);
  Segment& seg = m_pFile->m_segment;
  // Duration is reset to 0 and then raised to each cluster's time as the scan goes.
  m_nOpenProgress = 0;
  seg.SegmentInfo.Duration.Set(0);

  const UINT64 track = CueTrack();
  const UINT64 scale = seg.Scale();
  // m_rtOffset (100 ns) becomes timecode units: 10000000 × 100 / 1000000 gives 1000 units at a 1
  // ms scale.
  const auto offsetUnits = static_cast<double>(static_cast<__int128>(m_pFile->m_rtOffset) * 100 / scale);
  auto cue = std::make_unique<Cue>();
  const LONGLONG length = std::max<LONGLONG>(1, m_pFile->GetLength());

  do {
    Cluster c;
    // In a do-while, continue jumps to the condition, so a cluster without a time is skipped but
    // the walk still advances.
    if (FAILED(c.ParseTimeCode(m_pCluster.get()))) continue;
    seg.SegmentInfo.Duration.Set(static_cast<double>(c.TimeCode.Value()) - offsetUnits);

    auto ctp = std::make_unique<CueTrackPosition>();
    ctp->CueTrack.Set(track);
    ctp->CueClusterPosition.Set(m_pCluster->StartPos() - seg.pos);
    auto cp = std::make_unique<CuePoint>();
    cp->CueTime.Set(c.TimeCode);
    cp->CueTrackPositions.push_back(std::move(ctp));
    cue->CuePoints.push_back(std::move(cp));

    // Progress is the file position as a percentage of its length; the length is at least 1 to
    // avoid a zero divisor.
    m_nOpenProgress = m_pFile->GetPos() * 100 / length;

    DWORD cmd = 0;
    if (CheckRequest(&cmd)) {
      // An exit request aborts the scan; any other request is answered so its caller is not left
      // waiting.
      if (cmd == CMD_EXIT)
        m_fAbort = true;
      else
        Reply(0);
    }
  } while (!m_fAbort && m_pCluster->Next(true));

  m_nOpenProgress = 100;
  // Only a finished scan publishes its list. An aborted one is discarded and the abort flag is
  // cleared for later runs.
  if (!m_fAbort) {
    CAutoLock lock(&m_csCues);
    seg.Cues.push_back(std::move(cue));
  }
  m_fAbort = false;
}

void CMatroskaSplitterFilter::DemuxSeek(REFERENCE_TIME rt) {
  // As for the cue scan: the demux loop tells the damage it reads past.
  CBaseSplitterFile::QuietDamage quiet(*m_pFile);
  m_pBlock.reset();
  m_pCluster = m_pSegment ? m_pSegment->Child(kIdCluster) : nullptr;
  // A start at or before 0 plays from the first cluster with no block chosen.
  if (rt <= 0 || !m_pCluster) return;

  const Segment& seg = m_pFile->m_segment;
  const REFERENCE_TIME target = AddRefTimes(rt, m_pFile->m_rtOffset);
  const UINT64 track = CueTrack();
  bool haveLast = false;
  UINT64 lastPos = 0;

  for (const auto& cue : seg.Cues) {
    // Each list is walked from its last cue point back, so the first one accepted is the latest at
    // or before the target.
    for (auto cpIt = cue->CuePoints.rbegin(); cpIt != cue->CuePoints.rend(); ++cpIt) {
      const CuePoint& cp = **cpIt;
      if (seg.ToRefTime(static_cast<__int128>(cp.CueTime.Value())) > target) continue;
      for (const auto& ctp : cp.CueTrackPositions) {
        if (ctp->CueTrack != track) continue;
        // A cluster already tried for the previous cue point is not read again.
        if (haveLast && ctp->CueClusterPosition == lastPos) continue;
        haveLast = true;
        lastPos = ctp->CueClusterPosition;

        // Positions above 2^62 are skipped so that adding seg.pos cannot overflow.
        if (lastPos > (1ULL << 62)) continue;
        m_pCluster->SeekTo(seg.pos + lastPos);
        if (m_pCluster->Parse() != S_OK || m_pCluster->Id() != kIdCluster) continue;
        Cluster c;
        if (FAILED(c.ParseTimeCode(m_pCluster.get()))) continue;

        std::unique_ptr<CMatroskaNode> pBlock = m_pCluster->GetFirstBlock();
        for (bool more = pBlock != nullptr; more; more = pBlock->NextBlock()) {
          // Only the headers and references decide here; the frames are
          // left unread.
          BlockGroup bg;
          const HRESULT hr = pBlock->Id() == kIdBlockGroup ? bg.Parse(pBlock.get(), false)
                                                           : SimpleBlock::ParseInto(pBlock.get(), false, bg);
          if (FAILED(hr)) continue;
          const REFERENCE_TIME bt =
              seg.ToRefTime(static_cast<__int128>(c.TimeCode.Value()) + bg.b.TimeCode.Value());
          const bool cueTrack = bg.b.TrackNumber == track;
          // The cluster walk stops at the first cue-track block past the target, or at any block
          // more than 0.5 s (5000000 × 100 ns) past it. Until then the last key block of the cue
          // track is kept.
          if (cueTrack && bt > target) break;
          if (bt > AddRefTimes(target, 5000000)) break;
          if (cueTrack && !bg.ReferenceBlock.IsValid()) m_pBlock = pBlock->Copy();
        }
        // With a key block found, demuxing starts there. Otherwise an earlier cue point is tried.
        if (m_pBlock) return;
      }
    }
  }

  // When no cue point yields a key block, demuxing restarts at the first cluster.
  m_pCluster = m_pSegment->Child(kIdCluster);
}

void CMatroskaSplitterFilter::SendVorbisHeaders() {
  // Each connected Vorbis pin first gets the headers from CodecPrivate as separate packets timed 0
  // to 1, before any block. A failed delivery ends that track's headers.
  for (const auto& [track, te] : m_pTrackEntryMap) {
    CBaseSplitterOutputPin* pin = GetOutputPin(track);
    if (!pin || !pin->IsConnected() || te->GetCodecID() != "A_VORBIS" ||
        pin->CurrentMediaType().subtype != MEDIASUBTYPE_Vorbis || te->CodecPrivate.empty())
      continue;
    std::vector<std::vector<BYTE>> headers;
    if (!SplitXiphLaced(te->CodecPrivate.data(), te->CodecPrivate.size(), headers)) continue;
    for (auto& h : headers) {
      auto p = std::make_unique<Packet>();
      p->TrackNumber = track;
      p->bSyncPoint = FALSE;
      p->bDiscontinuity = FALSE;
      p->rtStart = 0;
      p->rtStop = 1;
      static_cast<std::vector<BYTE>&>(*p) = std::move(h);
      if (FAILED(DeliverPacket(std::move(p)))) break;
    }
  }
}

REFERENCE_TIME CMatroskaSplitterFilter::KnownLength() {
  const Segment& seg = m_pFile->m_segment;
  // The length is the larger of Duration and the latest cue time (both in units), turned into 100
  // ns relative to the first cluster. A result at or below 0 means unknown.
  double units = seg.SegmentInfo.Duration.IsValid() ? static_cast<double>(seg.SegmentInfo.Duration) : 0.0;
  {
    CAutoLock lock(&m_csCues);
    for (const auto& cue : seg.Cues)
      for (const auto& cp : cue->CuePoints) units = std::max(units, static_cast<double>(cp->CueTime.Value()));
  }
  const double t = units * static_cast<double>(seg.Scale()) / 100.0 - static_cast<double>(m_pFile->m_rtOffset);
  return t > 0 ? static_cast<REFERENCE_TIME>(std::min(t, 9.0e18)) : 0;
}

bool CMatroskaSplitterFilter::DemuxLoop() {
  SendVorbisHeaders();
  if (!m_pCluster) return true;

  const Segment& seg = m_pFile->m_segment;
  const REFERENCE_TIME offset = m_pFile->m_rtOffset;
  // A block timed far outside the file's length (a damaged time) would be
  // followed by the stages behind as if that much time had passed: it goes
  // on without a time, and its decoder counts it on from the one before (a
  // picture dropped would leave those that refer to it broken). Without a
  // known length every time stands.
  const REFERENCE_TIME length = KnownLength();
  // The margin is at least 10 s. Example: with a 60 s length, a block at 200 s lies past 60 + 60 s
  // and goes on untimed.
  const REFERENCE_TIME margin = std::max<REFERENCE_TIME>(length, 100000000);
  const QWORD segmentEnd = seg.pos + seg.len;
  HRESULT hr = S_OK;

  do {
    Cluster c;
    // A cluster recovered by NextCluster has no readable time of its own; the one derived from its
    // cue point is used.
    if (m_lostClusterTime >= 0)
      c.TimeCode.Set(static_cast<UINT64>(m_lostClusterTime));
    else
      c.ParseTimeCode(m_pCluster.get());
    // After DemuxSeek the block may already be the chosen key frame; otherwise the cluster's first
    // block is used.
    if (!m_pBlock) m_pBlock = m_pCluster->GetFirstBlock();
    // This continue goes to the outer condition, so an empty cluster moves on to the next one.
    if (!m_pBlock) continue;

    do {
      auto bg = std::make_unique<BlockGroup>();
      const HRESULT hrParse = m_pBlock->Id() == kIdBlockGroup ? bg->Parse(m_pBlock.get(), true)
                                                              : SimpleBlock::ParseInto(m_pBlock.get(), true, *bg);
      if (FAILED(hrParse)) continue;

      const auto track = static_cast<DWORD>(bg->b.TrackNumber.Value());
      auto it = m_pTrackEntryMap.find(track);
      if (it == m_pTrackEntryMap.end() || !it->second) continue;
      const TrackEntry& te = *it->second;

      auto p = std::make_unique<MatroskaPacket>();
      p->TrackNumber = track;
      // A block without ReferenceBlock is a key frame; a SimpleBlock not flagged key has been
      // given ReferenceBlock 0.
      p->bSyncPoint = !bg->ReferenceBlock.IsValid();
      p->bDiscontinuity = FALSE;
      p->rtStart =
          SubRefTimes(seg.ToRefTime(static_cast<__int128>(c.TimeCode.Value()) + bg->b.TimeCode.Value()), offset);
      const bool untimed = length > 0 && (p->rtStart < -margin || p->rtStart > AddRefTimes(length, margin));
      if (untimed) {
        Mended("Track " + std::to_string(track) +
                   ": blocks timed far outside the file's length were taken as following the block before",
               "blocks");
        p->rtStart = p->rtStop = INVALID_TIME;
      } else if (bg->BlockDuration.IsValid()) {
        // BlockDuration is in timecode units and is converted with the segment's scale.
        p->rtStop = AddRefTimes(p->rtStart, seg.ToRefTime(static_cast<__int128>(bg->BlockDuration.Value())));
      } else if (te.TrackType == TrackEntry::TypeVideo && te.DefaultDuration > 0) {
        // Pictures come in decoding order: the next block is no picture's
        // end, the track's frame time is.
        const __int128 length = static_cast<__int128>(std::max<size_t>(bg->b.BlockData.size(), 1)) *
                                (te.DefaultDuration.Value() / 100);
        p->rtStop = AddRefTimes(p->rtStart, static_cast<REFERENCE_TIME>(std::min<__int128>(length, INT64_MAX)));
        bg->BlockDuration.Set(1);
      } else {
        p->rtStop = AddRefTimes(p->rtStart, 1);
      }
      // This check also covers untimed subtitle blocks, whose start and stop are then both
      // INVALID_TIME.
      if (te.TrackType == TrackEntry::TypeSubtitle && !bg->BlockDuration.IsValid()) {
        // Subtitles are not held back waiting for the next one.
        bg->BlockDuration.Set(1);
        p->rtStop = p->rtStart;
      }

      // A frame whose encodings cannot be undone goes on as it stands: an
      // encoding entry may be written over frames that are plain (an empty
      // ContentEncoding means zlib), and the decoder judges the rest.
      if (te.HasContentEncodings())
        for (std::vector<BYTE>& f : bg->b.BlockData) te.ApplyContentEncodings(f);

      p->bg = std::move(bg);
      // The block loop ends on a failed delivery, a pending request, or when no block follows.
      hr = DeliverPacket(std::move(p));
    } while (SUCCEEDED(hr) && !CheckRequest(nullptr) && m_pBlock->NextBlock());

    // Clearing the block makes the next cluster start from its own first block.
    m_pBlock.reset();
  } while (SUCCEEDED(hr) && !CheckRequest(nullptr) && m_pFile->GetPos() < static_cast<LONGLONG>(std::min<QWORD>(segmentEnd, INT64_MAX)) &&
           NextCluster(segmentEnd));

  // At the end the walk is released and any recovered cluster time is forgotten.
  m_pCluster.reset();
  m_lostClusterTime = -1;
  return true;
}

bool CMatroskaSplitterFilter::NextCluster(QWORD segmentEnd) {
  const QWORD from = m_pCluster->EndPos();
  // The copy serves as the node for a stretch lost to damage, since it is repositioned below.
  auto lost = m_pCluster->Copy();
  // Only a cluster recovered by this call may carry a derived time; a regular next cluster parses
  // its own.
  m_lostClusterTime = -1;
  const bool more = m_pCluster->Next(true);
  const QWORD to = more ? m_pCluster->StartPos() : std::min<QWORD>(segmentEnd, m_pFile->GetLength());
  if (to <= from) return more;
  // A block found between the end of this cluster and the next cluster (or the segment's end)
  // means damage hid a cluster header.
  const QWORD block = m_pSegment->FindBlock(from, to);
  if (!block) return more;
  // The cue point of the lost cluster: the last one placed between the
  // end of the cluster before and the block. It gives the time of its
  // track's key frame there.
  const Segment& seg = m_pFile->m_segment;
  LONGLONG keyTime = -1;
  UINT64 keyTrack = 0;
  QWORD at = 0;
  {
    CAutoLock lock(&m_csCues);
    for (const auto& cue : seg.Cues)
      for (const auto& cp : cue->CuePoints)
        for (const auto& ctp : cp->CueTrackPositions) {
          const QWORD pos = seg.pos + ctp->CueClusterPosition;
          // The cue point with the largest position between the gap's start and the block wins,
          // ignoring times that do not fit a signed value.
          if (pos >= from && pos <= block && pos >= at && cp->CueTime.Value() <= static_cast<UINT64>(INT64_MAX)) {
            at = pos;
            keyTime = static_cast<LONGLONG>(cp->CueTime.Value());
            keyTrack = ctp->CueTrack;
          }
        }
  }
  if (keyTime < 0) return more;
  // From the block on to what follows the damage, as a cluster whose time
  // puts that key frame (when it is still there) at the cue's time.
  lost->m_start = lost->m_filepos = block;
  // The recovered node spans from the found block to where the next cluster begins, so the regular
  // cluster after it is read next.
  lost->m_len.SetKnown(to - block);
  auto b = lost->GetFirstBlock();
  for (bool next = b != nullptr; next; next = b->NextBlock()) {
    BlockGroup bg;
    const HRESULT hr = b->Id() == kIdBlockGroup ? bg.Parse(b.get(), false) : SimpleBlock::ParseInto(b.get(), false, bg);
    if (FAILED(hr) || bg.b.TrackNumber != keyTrack || bg.ReferenceBlock.IsValid()) continue;
    // The cluster time puts the first key block of the cue's track at the cue's time. Example: cue
    // 12000 and block timecode 40 give 11960. A negative result abandons recovery.
    const LONGLONG time = keyTime - bg.b.TimeCode.Value();
    if (time < 0) return more;
    m_pCluster = std::move(lost);
    m_lostClusterTime = time;
    return true;
  }
  // With no usable key block, the walk continues at the cluster Next found, and the damaged
  // stretch is passed over.
  return more;
}
