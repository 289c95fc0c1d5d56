// The graph manager of one conversion job. It holds the job's conversion
// settings, builds the job's graph for its target (source, decoders, the
// frame-rate changer and a sink) and probes source files for the pages.
#pragma once

#include "conversion/JobFiles.h"
#include <cmath>
#include <string>
#include <vector>

#include "graph/registry/FGManagerCustom.h"
#include "platform/com/Com.h"
#include "platform/wmf/WmfInterfaces.h"

class CFrameRateChanger;

// What the probe found out about a source.
struct SourceMediaInfo {
  int format = 0;
  std::string formatName = "Unknown Format";
  bool hasVideo = false;
  int width = 0, height = 0;
  float frameRate = 25.0f;
  float duration = 0.0f;  // seconds
  std::string videoDescription = "Unknown";
  DWORD videoFourCC = 0;
  bool hasAudio = false;
  std::string audioDescription = "Unknown";
  int sampleRate = 0;
  int bitsPerSample = 16;
  int channels = 2;
  // The clockwise turn the source's pictures are shown with (0, 90, 180 or
  // 270 degrees); width and height are those of the picture so shown.
  int pictureTurn = 0;
};

// One Windows Media system profile, as start-up listed it. A profile the
// runtime failed to load is kept with a null interface.
struct WMProfileEntry {
  CComPtr<IWMProfile> profile;
  std::string name;
};
extern std::vector<WMProfileEntry> g_WMProfiles;

struct StreamInfo;

class CGraphConverter : public CFGManagerCustom {
 public:
  explicit CGraphConverter(void* window = nullptr);
  ~CGraphConverter() override;

  static bool IsFfdshowDecoderInstalled();

  void SetFrameRate(int num, int den);
  void SetOutputSize(int width, int height) { m_nWidth = width, m_nHeight = height; }
  void SetSplitSize(int size) { m_nSplitSize = size; }
  void SetFrameRect(int left, int top, int right, int bottom, int resize) {
    m_rcFrame[0] = left, m_rcFrame[1] = top, m_rcFrame[2] = right, m_rcFrame[3] = bottom;
    m_bResize = resize;
  }
  void SetEncoderParams(const std::string& videoCodec, int videoKbps, const std::string& audioCodec, int audioKbps,
                        int sampleRate, int channels);
  void SetImageOutput(int mode, const std::wstring& path, int time, int width, int height);
  // A picture series may replace files of its pictures' names (the user
  // chose so); by default a taken name fails the job before it writes.
  void SetReplacePictures(bool replace) { m_bReplacePictures = replace; }
  // The user chose to replace the files that have the target's names;
  // without it a name taken by the job's end keeps its file (JobFiles.h).
  void SetReplaceTargets(bool replace) { m_pFiles->SetReplaceTargets(replace); }
  // A job made of pictures: the builders take them, each shown `seconds`
  // long at width x height, with the sound file (or silence when empty) as
  // its sound, in place of the source file.
  void SetPictureList(const std::vector<std::string>& pictures, double seconds, int width, int height,
                      const std::string& soundFile);

  HRESULT ConnectWithResizer(IPin* out, IBaseFilter* filter, const AM_MEDIA_TYPE* pmt, bool resizeAllowed,
                             bool keepSize);

  // Adds the source and describes it; a source that cannot be added
  // leaves `info` as it was.
  HRESULT ProbeSource(const std::string& path, SourceMediaInfo* info);
  static std::string GetSourceFormatName(int format, const std::string& extension);
  static std::string GetSourceFormatDescription(int format, const std::string& extension);
  static void DescribeMediaTypes(const AM_MEDIA_TYPE* video, const AM_MEDIA_TYPE* audio, SourceMediaInfo* info);
  static void FillFromStreamInfo(bool hasVideo, const StreamInfo& record, SourceMediaInfo* info);
  // The last video and audio types that the source's output pins offer (a
  // pin named after subtitles is no video).
  static void FindSourceStreams(IBaseFilter* source, CMediaType* video, bool* haveVideo, CMediaType* audio,
                                bool* haveAudio);

  // The builders, one per target kind.
  HRESULT BuildMpegGraph(const std::string& source, const std::string& target, int kind);
  // larger: VCD and SVCD at 704 pixels wide (DVD has one size).
  HRESULT BuildVcdGraph(const std::string& source, const std::string& target, int ntsc, int discKind,
                        int larger = 0);
  HRESULT BuildMP4Graph(const std::string& source, const std::string& target, int profile);
  HRESULT BuildAviFlvGraph(const std::string& source, const std::string& target, const std::string& format);
  HRESULT BuildPicturesGraph(const std::string& source, const std::string& folder, int interval, int width,
                             int height);
  HRESULT BuildAsfGraph(const std::string& source, const std::string& target, int profileIndex);

  // Why the last build or probe failed, in the words the user reads (the
  // check or filter that knew the cause said it); empty when none did.
  const std::string& FailureText() const { return m_strFailure; }

  // Settings as recorded, for the runners and for checking a build.
  int FrameRateNum() const { return m_nRateNum; }
  int FrameRateDen() const { return m_nRateDen; }
  int OutputWidth() const { return m_nWidth; }
  int OutputHeight() const { return m_nHeight; }
  int MpegKind() const { return m_nMpegKind; }
  int Ntsc() const { return m_nNtsc; }
  const std::string& BaseName() const { return m_strBaseName; }
  IBaseFilter* FrameChanger() const { return m_pFrameChanger; }
  // The clockwise turn the converted video's pictures are written upright
  // from (its source states it).
  int PictureTurn() const { return m_nTurn; }
  // Why the running graph failed, as the filter that failed said it (a
  // picture that could not be written, an output that could not be opened),
  // or empty. The filters answer through IRunReport, the one upstream first.
  std::string GetRunError() const;
  // What the run did that the job's log should say although the job went
  // on (a jump in the source's times taken out, damage in the source passed
  // over or mended), one line each, or empty; every filter's IRunReport
  // note, upstream first.
  std::string GetRunNote() const;
  // Once a run came to its end: each stream the target holds held against
  // what the source holds of it, a line for each whose length differs
  // (kLengthDiffers), of only silence, or left out; `failure` gets why the
  // job fails for a stream the target can carry and got nothing of, or
  // only one held picture in place of.
  std::string AccountStreams(std::string* failure) const;
  // The length the source's own evidence gives, on the job's time line
  // as it stands (what the run's time line took out so far left out):
  // S_OK with it, S_FALSE where the source cannot tell, E_NOTIMPL where
  // no filter of the graph speaks for the source (the platform's parsers
  // state theirs through seeking). `reading`, where given, gets the same
  // evidence as a probe of the file reads it (before the run moved
  // anything), 0 where the source cannot tell.
  HRESULT SourceLength(REFERENCE_TIME* length, REFERENCE_TIME* reading = nullptr) const;
  // Every stream the graph's filters account for, upstream first.
  std::vector<RunStream> RunStreams() const;
  // Why a stream of that kind the source holds cannot be read (it passed
  // it over), as a failure text; empty when it passed none over.
  std::string PassedOverText(RunStream::Kind kind) const;
  // Once the graph has stopped: the job's files take their targets' names
  // (`keep`) or are removed; a job stopped at `stoppedAt` seconds (not
  // negative) leaves a file that was there before it began as it was and
  // keeps its own beside it. Returns why keeping failed, or "".
  std::string FinishFiles(bool keep, double stoppedAt = -1.0);
  // Each target the last keeping wrote, with the name its file took.
  std::vector<std::pair<std::string, std::string>> KeptFiles() const { return m_pFiles->Kept(); }

  // A pin that fed a renderer, with the major type it carried there.
  struct RenderedPin {
    CComPtr<IPin> pin;
    GUID major;
    LONG width = 0;  // picture size of a video pin, 0 when unknown
    LONG height = 0;
  };
  using PinList = std::vector<RenderedPin>;

  // The name part of a target path without its extension.
  static std::string TargetBaseName(const std::string& target);

 private:
  // A failure with its reason: the build's failure text becomes `text`.
  HRESULT Refuse(HRESULT hr, const std::string& text) {
    m_strFailure = text;
    return hr;
  }
  HRESULT RenderSourceAndCollectPins(IBaseFilter* source, PinList& video, PinList& audio);
  // The picture-list source and the sound file's streams in place of a
  // source file.
  HRESULT AddPictureList(const std::string& target, CComPtr<IBaseFilter>& source, PinList& video, PinList& audio);
  // The end of a probe: fails when no decoder takes the video it found;
  // the picture size the video decoder found in the stream itself wins.
  // The pins the probe rendered already, when it did.
  HRESULT DecoderCheck(IBaseFilter* source, SourceMediaInfo* info, const PinList* renderedVideo = nullptr,
                       const PinList* renderedAudio = nullptr);
  HRESULT CollectRenderedPins(IBaseFilter* filter, PinList& video, PinList& audio, int depth = 0);
  HRESULT CreateMpegMuxer(const std::string& target, CComPtr<IBaseFilter>& sink);
  HRESULT CreateMp4Muxer(const std::string& target, bool withVideo, CComPtr<IBaseFilter>& sink);
  HRESULT CreateAsfWriter(const std::string& target, int profileIndex, CComPtr<IBaseFilter>& sink);
  HRESULT ConnectVideoToMuxer(IPin* pin, IBaseFilter* sink);
  HRESULT ConnectAudioToMuxer(IPin* pin, IBaseFilter* sink);
  HRESULT ConnectVideoToCompressor(IPin* pin, IBaseFilter* sink, bool keepRate);
  HRESULT AddFrameChanger(int num, int den, CComPtr<IBaseFilter>& filter, CFrameRateChanger*& changer);
  // `planar`: the decoder's 4:2:0 pictures are tried first (ConnectPlanar).
  HRESULT ConnectToFrameChanger(IPin* pin, IBaseFilter* filter, CFrameRateChanger* changer, bool planar = false);
  HRESULT ConnectPlanar(IPin* pin, IBaseFilter* filter);
  HRESULT ConnectThroughLayoutConverter(IPin* pin, IBaseFilter* changer);
  // Takes a decoded stream the sink has no room for out of the graph, with
  // the filters that only fed it, up to the source.
  void RemoveUnusedChain(IPin* out, IBaseFilter* source);
  // Fails, naming the format, when the source has sound and none of it
  // reached a decoder.
  HRESULT CheckSoundDecoded(IBaseFilter* source);

  enum class Sink { Mpeg, Mp4, Pictures, Asf };
  // The common shape of every builder; `ffdshowFormats` are the source
  // kinds whose failures get the codec-package note.
  HRESULT Build(const std::string& source, const std::string& target, Sink sink, int profileIndex,
                DWORD ffdshowFormats);
  // Build's steps. The source file added and its streams decoded, after
  // the checks that it can be read and the target written (`format`: the
  // source's kind).
  HRESULT AddSource(const std::string& source, const std::string& target, Sink sinkKind, DWORD ffdshowFormats,
                    CComPtr<IBaseFilter>& src, DWORD* format, PinList& video, PinList& audio);
  // The turn the source's picture is shown with, and its size where the job
  // keeps it.
  void TakeSourcePictureShape(const PinList& video);
  // Fails, saying why, when the streams decoded cannot make the target.
  HRESULT CheckStreamsForTarget(IBaseFilter* src, const PinList& audio, bool withVideo, Sink sinkKind,
                                bool codecNote);
  HRESULT CreateSink(Sink sinkKind, const std::string& target, int profileIndex, bool withVideo,
                     CComPtr<IBaseFilter>& sink);
  // The first video stream and the first sound stream connected to the
  // sink, the other sound streams taken out, and every stream the source
  // has but the sink will not get named. `sinkResult`: what the sink's
  // creation gave (a success other than S_OK connects no sound).
  HRESULT ConnectStreams(IBaseFilter* src, IBaseFilter* sink, Sink sinkKind, PinList& video, PinList& audio,
                         HRESULT sinkResult);

  std::string m_strFailure;
  int m_nRateNum = 25, m_nRateDen = 1;
  int m_nWidth = 0, m_nHeight = 0;
  int m_nTurn = 0;
  std::string m_strTurnNote;
  CComPtr<IBaseFilter> m_pFrameChanger;
  CComPtr<IBaseFilter> m_pSink;
  int m_nMpegKind = 0;
  int m_nNtsc = 0;
  int m_nSplitSize = 0;
  std::string m_strVideoCodec;
  int m_nVideoKbps = 0;
  std::string m_strAudioCodec;
  int m_nAudioKbps = 0;
  int m_nSampleRate = 0;
  int m_nChannels = 0;
  int m_nProfile = 0;
  std::string m_strFormatName;
  std::string m_strBaseName;
  int m_nImageMode = 0;  // a CFrameRateChanger::ImageMode
  std::wstring m_strImagePath;
  int m_nImageWidth = 0, m_nImageHeight = 0;
  int m_nImageTime = 0;
  bool m_bReplacePictures = false;
  int m_rcFrame[4] = {0, 0, 0, 0};
  int m_bResize = 0;
  // Every file the job writes (targets, parts, the thumbnail).
  std::shared_ptr<CJobFiles> m_pFiles = std::make_shared<CJobFiles>();
  std::vector<std::string> m_astrPictures;
  double m_dPictureSeconds = 0;
  // The length the job holds its sound to (a picture job's sound is as
  // long as its pictures), 0 where it takes the sound as it is.
  REFERENCE_TIME SoundSetLength() const {
    return m_astrPictures.empty() ? 0
                                  : std::llround(m_dPictureSeconds * UNITS) *
                                        static_cast<REFERENCE_TIME>(m_astrPictures.size());
  }
  int m_nPictureWidth = 0, m_nPictureHeight = 0;
  std::string m_strSoundFile;
};
