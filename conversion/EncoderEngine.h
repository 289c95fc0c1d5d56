// The encoder engine: holds every setting of one output, opens it, feeds it
// one muxer sample at a time (colour conversion, cropping, fitting with
// bars, encoding, interleaved writing; the sound through its own side,
// CSoundEncoder) and closes it. Written over FFmpeg's libraries.
//
// Only the muxer's worker thread calls it, one output part at a time, but
// for ReadPicture, which the streaming thread of the video calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conversion/MuxSample.h"
#include "conversion/PesTimeStamps.h"
#include "conversion/PictureConverter.h"
#include "conversion/SoundEncoder.h"
#include "platform/codecs/FfmpegMedia.h"
#include "platform/dshow/MediaType.h"
#include "platform/win32/Types.h"
#include "platform/win32/WorkerQueue.h"
#include "streams/StreamTime.h"

struct AM_MEDIA_TYPE;
struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;
struct AVOutputFormat;
struct AVIOContext;

class CEncoderEngine {
 public:
  // Open modes.
  enum { ModeIndex = 0, ModeProfile = 1, ModeName = 2 };

  CEncoderEngine();
  ~CEncoderEngine();
  CEncoderEngine(const CEncoderEngine&) = delete;
  CEncoderEngine& operator=(const CEncoderEngine&) = delete;

  // The file to write, and the name its messages give it (the target that
  // file becomes; the path itself when empty).
  void SetOutputName(const std::string& path, const std::string& shownName = std::string());
  // The video type may be null or empty: the output then has no video.
  HRESULT SetInputFormats(const AM_MEDIA_TYPE* video, const AM_MEDIA_TYPE* audio, bool audioConnected);
  // The video input changed its picture (a size change mid-stream): later
  // samples are read and scaled in the new format.
  HRESULT ChangeVideoInput(const AM_MEDIA_TYPE* video);
  // The sound input changed its channels: they are mixed down from here on.
  HRESULT ChangeSoundInput(const AM_MEDIA_TYPE& audio);
  HRESULT SetVideoCodec(const std::string& name, int kbps, int width, int height, int num, int den);
  HRESULT SetAudioCodec(const std::string& name, int kbps, int hz, int channels);
  // The clockwise turn (0, 90, 180 or 270 degrees) the input's pictures
  // are shown with: they are turned upright before the output's size and
  // bars are decided, and the frame rectangle of SetCrop is one of the
  // turned picture. Set after the input formats, before SetCrop and the
  // open; other values turn nothing.
  void SetPictureTurn(int degrees);
  int PictureTurn() const { return m_nTurn; }
  // The frame rectangle: what is kept of the picture as it is shown.
  void SetCrop(int left, int right, int top, int bottom, int fitMode);
  void SetOutputText(const std::string& text);
  // When positive, a connected sound stream is made exactly this long: what
  // it holds beyond is left out, and a shorter one is followed by silence.
  void SetAudioLength(double seconds) { m_soundIn.length = seconds; }
  HRESULT SetMpegParams(int kind, int width, int height, int num, int den);
  // A disc format; a size other than 0 x 0 replaces the disc's own.
  HRESULT SetMpegFormat(int index, int width = 0, int height = 0);
  HRESULT OpenByProfile(int profile);
  // The container of a profile (0..5), or null.
  static const char* ProfileFormatName(int profile);
  // Whether the muxer of a container takes a video codec, both by the
  // names of the settings, tried on a stream of that codec without
  // writing anything. A refusal is E_INVALIDARG with its text in `text`;
  // names that are not known here are left to the open to refuse.
  static HRESULT CheckVideoFits(const std::string& container, const std::string& codec, std::string* text);
  HRESULT OpenByName(const std::string& name);

  HRESULT WriteHeader();
  // A video record without data shows the picture before it once more
  // (the frame-rate changer's repeat, an AVI's empty chunk).
  HRESULT WritePacket(const MuxSample& sample);
  // The same for a record the caller is done with: a 4:2:0 picture that
  // needs no scaling, cropping or bars goes to the encoder in the record's
  // own storage instead of being copied.
  HRESULT WritePacket(MuxSample&& sample);
  // Any thread: reads a picture of the video input, of `type`, into a frame
  // the encoder takes as it is (a new reference in *picture), so that the
  // thread delivering the pictures does that work while the worker
  // encodes. S_FALSE leaves the picture to the worker: the output is not
  // set up for that type (yet), the picture goes to the encoder in its own
  // storage, or it cannot be read (the worker then says why).
  HRESULT ReadPicture(const CMediaType& type, const BYTE* data, size_t size, AVFrame** picture);
  HRESULT Close();
  // After a failed run: closes the output and removes its file when this
  // part created it and nothing was encoded into it.
  void CloseAfterFailure();
  // Counts over a whole run (every part): pictures encoded, and bytes of
  // encoded video and audio.
  // A run also starts its sound anew on the picture's clock.
  void ResetRunCounts() {
    m_nRunFrames = m_nRunBytes = m_nRunShortFrames = 0;
    m_strLastError.clear();
    m_sound.StartRun();
  }
  int64_t RunFrames() const { return m_nRunFrames; }
  // Where the run's written pictures and sound are counted, each where the
  // encoder takes it (null: not counted).
  void SetWrittenTallies(IStreamTally* picture, IStreamTally* sound) {
    m_pWrittenPicture = picture;
    m_sound.SetWrittenTally(sound);
  }
  // Video frames dropped for holding fewer bytes than their picture.
  int64_t RunShortFrames() const { return m_nRunShortFrames; }
  int64_t RunBytes() const { return m_nRunBytes; }
  HRESULT Fail(HRESULT hr, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

  // Encoded video, audio and codec header bytes of the current part.
  int64_t GetByteCount() const { return m_nVideoBytes + m_nAudioBytes + m_nHeaderBytes; }
  const std::string& GetLastError() const { return m_strLastError; }
  const std::string& GetOutputName() const { return m_strOutputName; }

  // Read-outs of the settings, for the muxer's tests.
  int OutputWidth() const { return m_nOutWidth; }
  int OutputHeight() const { return m_nOutHeight; }
  int PadTop() const { return m_nPadTop; }
  int PadBottom() const { return m_nPadBottom; }
  int PadLeft() const { return m_nPadLeft; }
  int PadRight() const { return m_nPadRight; }
  uint32_t CodecTag() const { return m_dwCodecTag; }
  int VideoCodecId() const { return m_nVideoCodecId; }
  int AudioCodecId() const { return m_nAudioCodecId; }
  int VideoBitrate() const { return m_nVideoBitrate; }
  int AudioBitrate() const { return m_nAudioBitrate; }
  bool IsOpen() const { return m_pFormatCtx != nullptr; }

  // Asked from another thread while the owner waits for the run to end:
  // once the output has stalled (COutputWatch), every further transfer
  // fails, so that the run ends with a write error. TRUE from then.
  bool AbandonStalledOutput(int64_t sinceNs) { return m_outputWatch.Abandon(sinceNs); }
  // The muxer's record memory: a record's picture that the encoder takes
  // in its own storage goes back there when the encoder lets it go.
  void SetRecordBuffers(std::shared_ptr<CRecordBufferPool> buffers) { m_pRecordBuffers = std::move(buffers); }

 private:
  struct MpegFormat;
  static const MpegFormat kMpegFormats[];
  // Program streams are written through the time stamp filter.
  static int WriteThroughPesTimes(void* engine, uint8_t* data, int size);
  void SetUpPesTimes(AVIOContext* file);
  // Closes the output file (and the filter before it); negative on failure.
  int CloseFile();
  HRESULT Open(int mode);
  bool ReadVideoInput(const AM_MEDIA_TYPE* video);
  // The output's pixel shape: for input pixels that are not square and a
  // picture that fills the output, the shape that shows it as the input
  // does, where the codec writes one; else square. The MPEG formats of
  // index mode always state the shape they are shown at.
  void DecidePixelShape(int mode);
  void DecideMpegShape(int64_t shownX, int64_t shownY);
  // The cropped input picture as it is shown: turned, and the shape of its
  // pixels.
  struct ShownPicture {
    int width = 0, height = 0;
    int64_t pixelX = 1, pixelY = 1;
  };
  ShownPicture Shown() const;
  bool Sideways() const { return m_nTurn == 90 || m_nTurn == 270; }
  void ApplyFit();
  HRESULT AddVideoStream();
  HRESULT AddAudioStream();
  HRESULT PrepareStreams();
  // Opens an encoder of the stream and states it there.
  HRESULT OpenEncoder(AVCodecContext* c, AVStream* stream);
  // The MPEG-1/2 encoders' slices run on the worker and helpers of ours.
  void RunSlicesOnHelpers(AVCodecContext* c);
  // The converter from the input pictures to the encoder's, for the input
  // type in force; also offered to ReadPicture.
  HRESULT SetUpPictureConversion();
  void DropPictureConversion();
  bool PictureGoesAsItIs() const;
  HRESULT EncodeStorage(std::vector<BYTE>&& storage);
  // A record's picture to the encoder: the frame read ahead of the worker,
  // else read from the record's bytes here. S_FALSE: the record was too
  // short for its picture and is left out.
  HRESULT EncodeRead(const MuxSample& sample);
  HRESULT EncodeVideoFrame(AVFrame* frame);
  // Encodes a picture of the stream and keeps it for repeats.
  HRESULT EncodePicture(AVFrame* frame);
  HRESULT RepeatLastPicture();
  // Writes what the video encoder has ready.
  HRESULT WriteVideoEncoded();
  // Writes one encoded packet (and unreferences it), timed in `timeBase`.
  HRESULT WriteOut(AVPacket* packet, AVRational timeBase, AVStream* st, bool video);
  // A silent sound keeps up with the pictures encoded.
  HRESULT SoundFollowsPicture();
  HRESULT Drain();
  // A write to the output failed: the run fails with the target's name and
  // the cause.
  HRESULT WriteFailed(int err);
  bool OutputFailed() const;
  void ReleaseOutput();

  // Input picture
  int m_nStride = 0;
  bool m_bFlip = false;
  int m_nInWidth = 0;
  int m_nInHeight = 0;
  int m_nInBits = 24;
  int m_nTurn = 0;  // clockwise, degrees
  // The shape of an input pixel (width to height, reduced), from the
  // picture aspect of the input type.
  int64_t m_nInPixelX = 1, m_nInPixelY = 1;
  bool m_bPlanarInput = false;  // 4:2:0 planes, not RGB
  bool m_bSwapChroma = false;   // V before U (YV12)
  bool m_bHasVideo = false;
  // The input sound and its length.
  CSoundEncoder::Setup m_soundIn;
  // Texts
  std::string m_strOutputName;
  std::string m_strShownName;
  std::string m_strOutputText;
  std::string m_strLastError;
  // Output choice: in index mode, the MPEG format.
  const MpegFormat* m_pMpeg = nullptr;
  const AVOutputFormat* m_pOutputFormat = nullptr;
  bool m_bPsp = false;
  bool m_bIpod = false;
  // Video
  int m_nOutWidth = 352;
  int m_nOutHeight = 288;
  int m_nRateNum = 25;
  int m_nRateDen = 1;
  int m_nVideoBitrate = 200000;
  int m_nVideoCodecId = 0;
  uint32_t m_dwCodecTag = 0;
  int m_nRateTolerance = 4000000;
  // What the rate control and a program stream are held to: an MPEG
  // format's in index mode, else nothing but the GOP.
  struct Limits {
    int gop = 12;
    int maxRate = 0, minRate = 0, buffer = 0;
    bool scanOffset = false;
    int packetSize = 0, muxRate = 0;
    double preload = 0;  // seconds
  };
  Limits m_limits;
  // Audio
  int m_nSampleRate = 44100;
  int m_nAudioBitrate = 64000;
  int m_nChannels = 2;
  int m_nAudioCodecId = 0x15000;
  double m_fMaxDelay = 0.7;
  // The output's pixel shape (width to height).
  int m_nOutPixelX = 1, m_nOutPixelY = 1;
  // Cropping and fitting
  int m_nCropTop = 0, m_nCropBottom = 0, m_nCropLeft = 0, m_nCropRight = 0;
  int m_nFitMode = 0;
  int m_nPadTop = 0, m_nPadBottom = 0, m_nPadLeft = 0, m_nPadRight = 0;
  // Counters
  int64_t m_nVideoBytes = 0;
  int64_t m_nAudioBytes = 0;
  int64_t m_nHeaderBytes = 0;
  int64_t m_nVideoFrames = 0;  // frames handed to the encoder
  bool m_bLibraryReady = false;

  // Library state
  AVFormatContext* m_pFormatCtx = nullptr;
  AVStream* m_pVideoStream = nullptr;
  AVStream* m_pAudioStream = nullptr;
  AVCodecContext* m_pVideoCtx = nullptr;
  std::vector<std::unique_ptr<CJobThread>> m_sliceHelpers;
  // The sound, encoded beside pictures larger than kSmallPicture on a
  // thread of its own (else on the worker).
  CSoundEncoder m_sound;
  // A reference to the last picture encoded, shown again for a repeat.
  AVFrame* m_pLastPicture = nullptr;
  AVPacket* m_pPacket = nullptr;
  // The video input's type as last read, and the converter of the output
  // part in force with the type it reads. Only the worker replaces the
  // converter; it reads with it, and ReadPicture looks at it, under the
  // lock.
  CMediaType m_mtVideoIn;
  std::mutex m_converterLock;
  std::unique_ptr<CPictureConverter> m_pConverter;
  CMediaType m_mtConverting;
  bool m_bHeaderWritten = false;
  bool m_bFileOpen = false;
  // With a program stream: the file itself, the muxer writing into
  // m_pFormatCtx->pb, which passes through the filter.
  AVIOContext* m_pFileIo = nullptr;
  std::unique_ptr<CPesTimeStamps> m_pPesTimes;
  COutputWatch m_outputWatch;
  std::shared_ptr<CRecordBufferPool> m_pRecordBuffers;
  // The file of the current (or last) part and whether opening it made it.
  std::string m_strOpenedFile;
  bool m_bCreatedFile = false;
  int64_t m_nRunFrames = 0;
  int64_t m_nRunBytes = 0;
  int64_t m_nRunShortFrames = 0;
  IStreamTally* m_pWrittenPicture = nullptr;
  // A picture of the source's was encoded, the run's last: into the
  // written account at its place on the output's clock.
  void PictureWritten();
};
