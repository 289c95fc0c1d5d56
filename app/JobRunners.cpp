/*
 * Turns a finished job record into a running conversion graph and answers questions about that
 * run. CGraphConverterJob puts a CGraphConverter behind the CJobBuilder calls by forwarding
 * settings and graph builds to it. Each HandOver function reads a CConvertOpt, gives the builder
 * its settings, builds the graph of the job's type and reports which sink to seek on; HandOverFor
 * picks the function for a type. CJobRunner::Start takes the builder, runs the hand-over, then
 * pauses and runs the graph. Until Release, the runner answers position, event, stop and
 * file-finishing questions from that builder and graph. FormatFailure and AbortMessage build the
 * failure texts.
 */
#include "app/JobRunners.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/JobWatch.h"
#include "app/PathName.h"
#include "conversion/GraphConverter.h"
#include "conversion/MpegMuxer.h"
#include "foundation/FilterHelpers.h"
#include "platform/dshow/Guids.h"
#include "platform/ui/Resource.h"
#include "resources/ResourceIds.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/ErrorText.h"

std::string g_strConvertError;

CGraphConverterJob::CGraphConverterJob(HWND window) : m_pConverter(new CGraphConverter(window)) {
  // The first reference: from here the converter lives as long as the graph.
  m_pConverter->NonDelegatingQueryInterface(IID_PPV_ARGS(&m_pGraph));
}

CGraphConverterJob::~CGraphConverterJob() = default;

// Every setter and Build call here forwards its arguments unchanged to the converter. The
// hand-over functions below call the setters before the Build call.
void CGraphConverterJob::SetFrameRate(int num, int den) { m_pConverter->SetFrameRate(num, den); }
void CGraphConverterJob::SetOutputSize(int width, int height) { m_pConverter->SetOutputSize(width, height); }
void CGraphConverterJob::SetPictureList(const std::vector<std::string>& pictures, double seconds, int width,
                                        int height, const std::string& soundFile) {
  m_pConverter->SetPictureList(pictures, seconds, width, height, soundFile);
}
void CGraphConverterJob::SetSplitSize(int size) { m_pConverter->SetSplitSize(size); }
void CGraphConverterJob::SetFrameRect(int left, int top, int right, int bottom, int resize) {
  m_pConverter->SetFrameRect(left, top, right, bottom, resize);
}
void CGraphConverterJob::SetEncoderParams(const std::string& videoCodec, int videoKbps,
                                          const std::string& audioCodec, int audioKbps, int sampleRate,
                                          int channels) {
  m_pConverter->SetEncoderParams(videoCodec, videoKbps, audioCodec, audioKbps, sampleRate, channels);
}
void CGraphConverterJob::SetImageOutput(int mode, const std::wstring& path, int time, int width, int height) {
  m_pConverter->SetImageOutput(mode, path, time, width, height);
}
void CGraphConverterJob::SetReplacePictures(bool replace) { m_pConverter->SetReplacePictures(replace); }
void CGraphConverterJob::SetReplaceTarget(bool replace) { m_pConverter->SetReplaceTargets(replace); }
HRESULT CGraphConverterJob::BuildMpegGraph(const std::string& source, const std::string& target, int kind) {
  return m_pConverter->BuildMpegGraph(source, target, kind);
}
HRESULT CGraphConverterJob::BuildVcdGraph(const std::string& source, const std::string& target, int ntsc,
                                          int discKind, int larger) {
  return m_pConverter->BuildVcdGraph(source, target, ntsc, discKind, larger);
}
HRESULT CGraphConverterJob::BuildMP4Graph(const std::string& source, const std::string& target, int profile) {
  return m_pConverter->BuildMP4Graph(source, target, profile);
}
HRESULT CGraphConverterJob::BuildAviFlvGraph(const std::string& source, const std::string& target,
                                             const std::string& format) {
  return m_pConverter->BuildAviFlvGraph(source, target, format);
}
HRESULT CGraphConverterJob::BuildPicturesGraph(const std::string& source, const std::string& folder, int interval,
                                               int width, int height) {
  return m_pConverter->BuildPicturesGraph(source, folder, interval, width, height);
}
// A refusal text stored in m_strRefusal, when not empty, wins over the converter's own failure
// text. This is how CheckPictureFolder's reason reaches Start.
std::string CGraphConverterJob::FailureText() {
  return m_strRefusal.empty() ? m_pConverter->FailureText() : m_strRefusal;
}
std::string CGraphConverterJob::RunErrorText() { return m_pConverter->GetRunError(); }
std::string CGraphConverterJob::RunNoteText() { return m_pConverter->GetRunNote(); }
std::string CGraphConverterJob::RunAccountText(std::string* failure) { return m_pConverter->AccountStreams(failure); }
// E_NOTIMPL means the converter cannot tell, so the probed value stands. Any other result but
// S_OK, S_FALSE included, gives 0, meaning no expectation. UNITS turns reference time into
// seconds: a length of 300000000 gives 30.0 s.
double CGraphConverterJob::ExpectedLength(double probed) {
  REFERENCE_TIME length = 0, reading = 0;
  const HRESULT hr = m_pConverter->SourceLength(&length, &reading);
  if (hr == E_NOTIMPL) return probed;
  if (hr != S_OK) return 0.0;
  // A source that now reads shorter than its probe read it when the job
  // was made (cut or replaced since) is expected as long as the job was
  // told: the log says where it ended. Otherwise the source's own
  // evidence on the run's time line stands (a lead left out, a jump of
  // the clock joined); a placeholder no probe read is no expectation.
  const double read = static_cast<double>(reading) / UNITS;
  // For example, probed 60 s and read 45 s returns 60 whenever Slack(60) is under 15 s. A reading
  // of 0, or an unprobed placeholder, falls through to the converter's length.
  if (reading > 0 && probed != CConvertOpt::kUnprobedDuration && probed > read + CJobWatch::Slack(probed))
    return probed;
  return static_cast<double>(length) / UNITS;
}
std::string CGraphConverterJob::FinishFiles(bool keep, double stoppedAt) {
  return m_pConverter->FinishFiles(keep, stoppedAt);
}
std::vector<std::pair<std::string, std::string>> CGraphConverterJob::KeptFiles() { return m_pConverter->KeptFiles(); }
HRESULT CGraphConverterJob::BuildAsfGraph(const std::string& source, const std::string& target, int profileIndex) {
  return m_pConverter->BuildAsfGraph(source, target, profileIndex);
}

namespace {

// AVI and FLV share their settings.
void HandOverAviSettings(const CConvertOpt& job, CJobBuilder& builder) {
  // The rate goes over as hundredths, truncated by the cast. 29.97 becomes 2997/100, and 23.976
  // becomes 2397/100, which is 23.97.
  builder.SetFrameRate(static_cast<int>(job.m_dFrameRate * 100.0), 100);
  builder.SetOutputSize(job.m_nWidth, job.m_nHeight);
  // AVI and FLV always pass 2 channels, unlike the MP4 family, which passes the job's m_nChannels.
  builder.SetEncoderParams(job.GetVideoCodecName(job.m_nVideoCodec), job.m_nVideoBitrate,
                           job.GetAudioCodecName(job.m_nAudioCodec), job.m_nAudioBitrate, job.m_nSampleRate, 2);
  // With resizing on, the frame rect spans the whole source picture, from 0,0 to the source's
  // width and height.
  if (job.m_bResize) builder.SetFrameRect(0, 0, job.m_nSourceWidth, job.m_nSourceHeight, 1);
}

}  // namespace

HRESULT HandOverAviJob(const CConvertOpt& job, CJobBuilder& builder, int* seekingSource) {
  HandOverAviSettings(job, builder);
  // A job made on the picture-list page: its pictures and sound file are
  // the source.
  if (!job.m_astrPictures.empty())
    builder.SetPictureList(job.m_astrPictures, job.m_fPictureInterval, job.m_nSourceWidth, job.m_nSourceHeight,
                           job.m_strAudioFile);
  *seekingSource = kSeekAvi;
  // The seek kind is set before the build, so StartGraph looks for the muxer-class sink even when
  // the build fails.
  return builder.BuildAviFlvGraph(job.m_strSource, job.m_strTarget, "avi");
}

HRESULT HandOverFlvJob(const CConvertOpt& job, CJobBuilder& builder, int* seekingSource) {
  HandOverAviSettings(job, builder);
  *seekingSource = kSeekMp4;
  // Only PROFILE_FLV writes "flv"; every other profile writes "swf". This matches the .swf
  // extension BatchTargets gives those jobs.
  return builder.BuildAviFlvGraph(job.m_strSource, job.m_strTarget, job.m_nProfile == PROFILE_FLV ? "flv" : "swf");
}

HRESULT HandOverAsfJob(const CConvertOpt& job, CJobBuilder& builder, int* seekingSource) {
  // ASF jobs send no size of their own and a fixed 25/1 rate; the WM profile index chosen on the
  // page carries the rest.
  builder.SetOutputSize(0, 0);
  builder.SetFrameRate(25, 1);
  *seekingSource = kSeekAsf;
  return builder.BuildAsfGraph(job.m_strSource, job.m_strTarget, job.m_nWmProfile);
}

HRESULT HandOverMpegJob(const CConvertOpt& job, CJobBuilder& builder, int* seekingSource) {
  *seekingSource = kSeekMpeg;
  // Only CONVERT_MPEG sends a size and a rate. Disc and PAL/NTSC jobs go to the VCD graph with a
  // split size.
  if (job.m_nType == CONVERT_MPEG) {
    builder.SetOutputSize(job.m_nWidth, job.m_nHeight);
    builder.SetFrameRate(job.m_nMpegRateNum, job.m_nMpegRateDen);
    return builder.BuildMpegGraph(job.m_strSource, job.m_strTarget, job.m_nMpegKind);
  }
  builder.SetSplitSize(SplitSizeOf(job.m_nSplitIndex));
  // The disc kind is m_nMpegKind less 2: VCD 2 gives 0, SVCD 3 gives 1, DVD 4 gives 2.
  return builder.BuildVcdGraph(job.m_strSource, job.m_strTarget, job.m_nTvStandard, job.m_nMpegKind - 2,
                              job.m_nDiscSize);
}

HRESULT HandOverMp4Job(const CConvertOpt& job, CJobBuilder& builder, int* seekingSource) {
  // 25/1 is what the builder receives if GetProfileFrameRate leaves num and den untouched.
  int num = 25, den = 1;
  CConvertOpt::GetProfileFrameRate(job.m_nProfile, job.m_nFrameRateIndex, &num, &den);
  builder.SetFrameRate(num, den);
  builder.SetOutputSize(job.m_nWidth, job.m_nHeight);
  builder.SetEncoderParams(CConvertOpt::GetProfileVideoCodecName(job.m_nProfile, job.m_nVideoCodec),
                           job.m_nVideoBitrate,
                           CConvertOpt::GetProfileAudioCodecName(job.m_nProfile, job.m_nAudioCodec),
                           job.m_nAudioBitrate, job.m_nSampleRate, job.m_nChannels);
  if (job.m_bResize) builder.SetFrameRect(0, 0, job.m_nSourceWidth, job.m_nSourceHeight, 1);
  // A PSP job with a thumbnail time asks for one 160x120 picture, with the time in milliseconds:
  // 2.5 s gives 2500.
  if (job.m_nProfile == PROFILE_PSP && job.m_fThumbTime > 0)
    builder.SetImageOutput(1, ThumbnailPath(job.m_strTarget), static_cast<int>(job.m_fThumbTime * 1000.0), 160, 120);
  *seekingSource = kSeekMp4;
  return builder.BuildMP4Graph(job.m_strSource, job.m_strTarget, job.m_nProfile);
}

namespace {

// The picture page's check, again at the start of the job: the folder may
// have gone since. A series into a folder that is not there, or cannot be
// written, would end "done" with nothing written.
HRESULT CheckPictureFolder(const std::string& folder, CJobBuilder& builder) {
  struct stat st {};
  // An empty folder is refused before stat is called. A path that exists but is not a folder
  // counts as missing.
  if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::string text = UiLoadString(IDS_NO_OUTPUT_FOLDER);
    // The built-in text covers a resource string that fails to load.
    if (text.empty()) text = "The output folder does not exist.";
    builder.Refuse(text + " (" + folder + ")\n");
    return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  }
  // Creating files needs both write and search permission on the folder. errno still holds
  // access's failure when strerror reads it.
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    builder.Refuse("The output folder cannot be written: " + folder + " (" + std::strerror(errno) + ")\n");
    return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  }
  return S_OK;
}

}  // namespace

HRESULT HandOverPicturesJob(const CConvertOpt& job, CJobBuilder& builder, int* seekingSource) {
  // The check comes before any setting, so a refused job returns its code with the builder
  // untouched apart from the refusal text.
  HRESULT hr = CheckPictureFolder(job.m_strPictureFolder, builder);
  if (FAILED(hr)) return hr;
  builder.SetOutputSize(0, 0);
  builder.SetFrameRate(25, 1);
  builder.SetReplacePictures(job.m_bReplacePictures != 0);
  *seekingSource = kSeekGraph;
  // The picture interval is truncated to whole units: 2.9 becomes 2.
  return builder.BuildPicturesGraph(job.m_strSource, job.m_strPictureFolder,
                                    static_cast<int>(job.m_fPictureInterval), job.m_nSourceWidth,
                                    job.m_nSourceHeight);
}

int SplitSizeOf(int index) {
  static const int kSizes[] = {0, 612352, 745472, 806912, 663552, 714752, 1021952};
  // The table has 7 entries. Index 0 gives 0 and index 3 gives 806912; index -1, or 7 and above,
  // gives 9216.
  if (index >= 0 && index < static_cast<int>(sizeof(kSizes) / sizeof(kSizes[0]))) return kSizes[index];
  return 9216;
}

std::wstring ThumbnailPath(const std::string& target) {
  // Only a point in the file name starts the extension: a point in a folder
  // name must not send the thumbnail into another folder.
  const std::string path = PathWithExtension(target, ".THM");
  // The first call counts the wide characters in the system code page, including the terminator. A
  // count of 1 or less, from an empty path or a failed conversion, falls back to widening byte by
  // byte.
  const int size = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  if (size <= 1) return std::wstring(path.begin(), path.end());
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), size);
  // This drops the terminator the conversion wrote.
  wide.resize(static_cast<size_t>(size - 1));
  return wide;
}

std::string ResultText(HRESULT hr) { return SystemErrorText(hr); }

// The text is measured with a null buffer first, then written into a buffer one byte longer for
// snprintf's terminator, which is trimmed afterwards. For example, hr 0x80004005 with reason "no
// file\n" gives "Code: 0x80004005, <system text> -- [no file]".
std::string FormatFailure(HRESULT hr, const std::string& reason) {
  const std::string text = ResultText(hr);
  // The reason ends inside the brackets, not with its own line break.
  std::string previous = reason;
  while (!previous.empty() && (previous.back() == '\n' || previous.back() == '\r')) previous.pop_back();
  const int size = std::snprintf(nullptr, 0, "Code: 0x%x, %s -- [%s]", static_cast<unsigned>(hr), text.c_str(),
                                 previous.c_str());
  std::string out(static_cast<size_t>(size) + 1, '\0');
  std::snprintf(out.data(), out.size(), "Code: 0x%x, %s -- [%s]", static_cast<unsigned>(hr), text.c_str(),
                previous.c_str());
  out.resize(static_cast<size_t>(size));
  return out;
}

namespace {

std::string EndLine(std::string text) {
  // Adds a line break only when the text lacks one, so an empty text becomes a single line break.
  if (text.empty() || text.back() != '\n') text += '\n';
  return text;
}

}  // namespace

// The first matching cause wins: the builder's run error, then the two write-failure codes naming
// the target, then the settings advice for types between CONVERT_3GP and CONVERT_MP4, then the
// system text. Number 3 with hr 0x80004005 heads the message "3. EC_ERRORABORT, hr = 80004005".
std::string AbortMessage(int number, const CConvertOpt& job, HRESULT hr, const std::string& runError) {
  char head[64];
  std::snprintf(head, sizeof(head), "%d. EC_ERRORABORT, hr = %08x\n", number, static_cast<unsigned>(hr));
  std::string text = head;
  if (!runError.empty()) {
    text += EndLine(runError);
  } else if (hr == static_cast<HRESULT>(0x8003001D) || hr == HRESULT_FROM_WIN32(ERROR_DISK_FULL)) {
    // A write that failed names the file it was for.
    text += EndLine("Could not write '" + job.m_strTarget + "': " + ResultText(hr));
  } else if (job.m_nType >= CONVERT_3GP && job.m_nType <= CONVERT_MP4) {
    text += " Error in output settings. We suggest you using the pre-defined profile while creating 3GP and MP4 files.\n";
  } else {
    text += EndLine(ResultText(hr));
  }
  // No codec note: a running graph fails in a stage, not for want of a
  // decoder (a stream no decoder takes fails the build, and says so there).
  return text;
}

// Any type without a case, CONVERT_PICTURES_TO_VIDEO among them, gets null. Start calls the
// function it is given without a null check.
HandOver HandOverFor(int type) {
  switch (type) {
    case CONVERT_AVI: return &HandOverAviJob;
    case CONVERT_WMV: return &HandOverAsfJob;
    case CONVERT_MPEG:
    case CONVERT_DISC:
    case CONVERT_PALNTSC: return &HandOverMpegJob;
    case CONVERT_3GP:
    case CONVERT_PSP:
    case CONVERT_IPOD:
    case CONVERT_MP4: return &HandOverMp4Job;
    case CONVERT_FLV: return &HandOverFlvJob;
    case CONVERT_VIDEO_TO_PICTURES: return &HandOverPicturesJob;
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------
// CJobRunner

HRESULT CJobRunner::Start(const CConvertOpt& job, std::unique_ptr<CJobBuilder> builder, HandOver handOver,
                          HWND window, UINT message, std::string* failure, bool* notifyFailed) {
  // Release first drops the previous job's interfaces and builder, so the graph and texts below
  // belong only to this job.
  Release();
  m_pBuilder = std::move(builder);
  if (!m_pBuilder || !m_pBuilder->Graph()) {
    // With no builder or no graph, the runner keeps nothing and reports out-of-memory.
    m_pBuilder.reset();
    *failure = FormatFailure(E_OUTOFMEMORY, "Can't create the conversion graph\n");
    return E_OUTOFMEMORY;
  }
  m_pGraph = m_pBuilder->Graph();
  // The replace flag goes to the builder before the hand-over, so the graph build already sees it.
  m_pBuilder->SetReplaceTarget(job.m_bReplaceTarget != 0);
  // This value stands when the hand-over does not set a seek kind; StartGraph then seeks on the
  // graph itself.
  int seekingSource = kSeekGraph;
  HRESULT hr = handOver(job, *m_pBuilder, &seekingSource);
  // The job's own failure text, never one left by an earlier job.
  std::string why = m_pBuilder->FailureText();
  // Only S_OK starts the graph. Another success code returns as it is, with the builder's text
  // unformatted as the failure string.
  if (hr == S_OK) {
    hr = StartGraph(seekingSource, window, message, notifyFailed);
    // A filter that refused to start names its cause where it has one.
    if (FAILED(hr) && why.empty()) why = m_pBuilder->RunErrorText();
  }
  *failure = FAILED(hr) ? FormatFailure(hr, why) : why;
  return hr;
}

HRESULT CJobRunner::StartGraph(int seekingSource, HWND window, UINT message, bool* notifyFailed) {
  if (!m_pGraph) return E_UNEXPECTED;
  m_pGraph->QueryInterface(IID_PPV_ARGS(&m_pMediaControl));
  m_pGraph->QueryInterface(IID_PPV_ARGS(&m_pMediaEvent));
  // Both interfaces are needed before anything runs: control to pause and run, events to report
  // the end.
  if (!m_pMediaControl || !m_pMediaEvent) return E_NOINTERFACE;

  IBaseFilter* sink = nullptr;  // borrowed
  // ASF seeks on the WM ASF writer; the AVI, MPEG and MP4 kinds seek on the muxer-class filter.
  // The pointer is not released here.
  if (seekingSource == kSeekAsf)
    sink = FindFilterByClsid(m_pGraph, CLSID_WMAsfWriter);
  else if (seekingSource == kSeekAvi || seekingSource == kSeekMpeg || seekingSource == kSeekMp4)
    sink = FindFilterByClsid(m_pGraph, CLSID_MpegMuxer);
  if (sink) sink->QueryInterface(IID_PPV_ARGS(&m_pMediaSeeking));
  // When no sink is found, or it has no seeking interface, the graph's own seeking interface is
  // used.
  if (!m_pMediaSeeking) m_pGraph->QueryInterface(IID_PPV_ARGS(&m_pMediaSeeking));

  HRESULT hr = m_pMediaEvent->SetNotifyWindow(reinterpret_cast<OAHWND>(window), static_cast<long>(message), 0);
  if (FAILED(hr)) {
    *notifyFailed = true;
    return hr;
  }
  OAFilterState state = 0;
  // The state query, with a 1000 ms wait, is made before pausing and its answer is not read.
  m_pMediaControl->GetState(1000, &state);
  // A sink that refuses to pause (a bad output path, say) would otherwise
  // leave a graph that runs without ever ending.
  hr = m_pMediaControl->Pause();
  if (FAILED(hr)) return hr;
  return m_pMediaControl->Run();
}

// The graph's interfaces go first, then the graph, then the builder the graph came from.
void CJobRunner::Release() {
  m_pMediaSeeking.Release();
  m_pMediaEvent.Release();
  m_pMediaControl.Release();
  m_pGraph.Release();
  m_pBuilder.reset();
}

bool CJobRunner::Position(LONGLONG* position) const {
  // Gives false when there is no seeking interface or the position query fails.
  return m_pMediaSeeking && SUCCEEDED(m_pMediaSeeking->GetCurrentPosition(position));
}

bool CJobRunner::NextEvent(long* code, LONG_PTR* param1) {
  LONG_PTR param2 = 0;
  // Events are polled with no wait. The parameters are freed on every call, and param2 is never
  // handed out.
  if (!m_pMediaEvent || FAILED(m_pMediaEvent->GetEvent(code, param1, &param2, 0))) return false;
  m_pMediaEvent->FreeEventParams(*code, *param1, param2);
  return true;
}

void CJobRunner::StopGraph() {
  if (m_pMediaControl) m_pMediaControl->Stop();
}

double CJobRunner::Stop(bool keep, double converted) {
  LONGLONG before = 0, after = 0;
  // The position is read before stopping only when the part is to be kept.
  const bool known = keep && Position(&before);
  StopGraph();
  // A discarded part reads no position and returns -1.
  if (!keep) return -1.0;
  // What the sink wrote until it stopped is what the part holds; a
  // position that the stop took back counts from before it.
  if (known && Position(&after) && after > before) before = after;
  return known ? static_cast<double>(before) / UNITS : converted;
}

double CJobRunner::ExpectedLength(double probed) const {
  // Without a builder, the probed length stands.
  return m_pBuilder ? m_pBuilder->ExpectedLength(probed) : probed;
}

std::string CJobRunner::RunNote() const { return m_pBuilder ? m_pBuilder->RunNoteText() : std::string(); }

std::string CJobRunner::Account(std::string* lost) const {
  return m_pBuilder ? m_pBuilder->RunAccountText(lost) : std::string();
}

double CJobRunner::ConvertedAtEnd(double length, double lastTick, bool* known) const {
  // What was converted is what the sink's position says; a sink that
  // cannot tell has converted the source's length.
  LONGLONG position = 0;
  *known = Position(&position) && position > 0;
  // A position of 0 counts as unknown. The fallback is the length when it is over 1 s, otherwise
  // the last tick: a length of 0.5 with a last tick of 0.48 gives 0.48.
  return *known ? static_cast<double>(position) / UNITS : length > 1.0 ? length : lastTick;
}

std::string CJobRunner::AbortText(int number, const CConvertOpt& job, HRESULT hr) const {
  return AbortMessage(number, job, hr, m_pBuilder ? m_pBuilder->RunErrorText() : std::string());
}

CJobRunner::FilesEnd CJobRunner::FinishFiles(const CConvertOpt& job, bool keep, double stoppedAt) const {
  FilesEnd end;
  // Without a builder, nothing is finished and an empty result is returned.
  if (!m_pBuilder) return end;
  end.failure = m_pBuilder->FinishFiles(keep, stoppedAt);
  // A failure from the builder, or a part that is not kept, ends here without notes.
  if (!end.failure.empty() || !keep) return end;
  std::string kept;  // where the target's file went
  for (const auto& [target, name] : m_pBuilder->KeptFiles()) {
    if (target == job.m_strTarget) kept = name;
    // A file that took the name while the job ran stays; the job's went
    // beside it.
    if (stoppedAt < 0 && name != target)
      end.notes.push_back("A file named " + target + " came while the job ran and was kept; the job's is " + name +
                          "\n");
  }
  // A negative stoppedAt takes only the notes above; a stopped run also gets a stopped text.
  if (stoppedAt < 0) return end;
  if (job.m_nType == CONVERT_VIDEO_TO_PICTURES) {
    end.stopped = "the pictures written so far are kept in " + job.m_strPictureFolder;
  } else if (!kept.empty()) {
    char head[64];
    // The time shows two decimals: 12.5 gives "the first 12.50 s converted are kept as " followed
    // by the kept name.
    std::snprintf(head, sizeof(head), "the first %.2f s converted are kept as ", stoppedAt);
    end.stopped = head + kept;
  } else {
    end.stopped = "nothing was converted, so nothing was kept";
  }
  return end;
}
