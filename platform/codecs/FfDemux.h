// Source filters over libavformat's demuxers: a demuxer shared by the
// filter's output pins, each pin pulling its own stream's packets (packets
// of the other wanted streams wait in per-stream queues), and the pins that
// deliver them with the stream's FourCC or wave format tag, so that the
// installed decoders pick them up. Packets of streams whose pin is not
// connected are dropped. Every packet read goes through the shared time
// line, as a splitter's do, so that the pins deliver the times the
// conversion follows. Pins offer IMediaSeeking for the duration; playing
// always starts at the beginning.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/codecs/FfmpegMedia.h"
#include "platform/dshow/MediaTimeSeeking.h"
#include "platform/dshow/RunReport.h"
#include "platform/dshow/Source.h"

struct AVFormatContext;
struct AVInputFormat;
struct AVIOContext;
struct AVStream;

// A demuxed packet with the times the time line handed it on with
// (INVALID_TIME: none).
struct FfPacket {
  AvPacketPtr av;
  DWORD TrackNumber = 0;  // the stream's index
  BOOL bDiscontinuity = FALSE;
  bool bHoleBefore = false;  // as Packet's
  bool bLostBefore = false;  // as Packet's: the demuxer dropped data right before it
  REFERENCE_TIME rtStart = INVALID_TIME;
  REFERENCE_TIME rtStop = INVALID_TIME;
  size_t size() const { return av ? static_cast<size_t>(av->size) : 0; }
};
using FfPacketPtr = std::unique_ptr<FfPacket>;

// The program's time line over the demuxer's packets: it places each
// packet's times as the program's own readers do (a jump of the clock
// joined, a damaged time mended) and hands them on when they are decided.
// The program gives the platform its maker at start-up.
class IDemuxTimeline {
 public:
  using Ready = std::vector<FfPacketPtr>;
  virtual ~IDemuxTimeline() = default;
  // A new run of `length`, times counted from `offset`.
  virtual void Reset(REFERENCE_TIME offset, REFERENCE_TIME length) = 0;
  virtual void AddStream(DWORD track, const CMediaType& mt) = 0;
  // A packet read; those decided go to `ready`.
  virtual void Add(FfPacketPtr p, Ready& ready) = 0;
  // The end of the file: every packet held goes to `ready`.
  virtual void Flush(Ready& ready) = 0;
  // How far the run's times were moved so far.
  virtual REFERENCE_TIME Moved() const = 0;
  virtual bool LengthDoubted() const = 0;
  // What it mended so far, a line for each kind with its count.
  virtual std::string Notes() const = 0;
};
using DemuxTimelineMaker = std::unique_ptr<IDemuxTimeline> (*)();
void SetDemuxTimelineMaker(DemuxTimelineMaker make);

// The demuxer; thread-safe.
class CFfDemux {
 public:
  CFfDemux();
  CFfDemux(const CFfDemux&) = delete;
  CFfDemux& operator=(const CFfDemux&) = delete;
  ~CFfDemux();

  // Opens a file, or the bytes of an upstream reader, with the named
  // demuxer only. VFW_E_INVALID_FILE_FORMAT when it cannot parse them.
  HRESULT Open(const std::string& path, const char* format);
  // The same with bytes of the file read as others: a header field the
  // file's own evidence mends before the demuxer sees it.
  struct Mend {
    int64_t offset;
    std::vector<uint8_t> bytes;
  };
  HRESULT Open(const std::string& path, const char* format, std::vector<Mend> mends);
  HRESULT Open(IAsyncReader* reader, const char* format);
  void Close();
  AVFormatContext* Context() const { return m_fmt; }
  // Streams whose packets are kept; others are dropped while reading.
  void SetWanted(int stream, bool wanted);
  // Back to the start with empty queues and a new run of the time line.
  void Rewind();
  // The next packet of a stream, or null at its end (or on a read error).
  FfPacketPtr Next(int stream);
  REFERENCE_TIME Duration() const;
  // The length the file's own evidence gives (its header, its times), on
  // the run's time line; 0 where it is only an estimate from a bit rate.
  REFERENCE_TIME EvidencedLength() const;
  // The same before the run's time line moved anything, as a probe reads it.
  REFERENCE_TIME EvidencedReading() const;
  // What the time line mended in the runs so far, a line for each kind
  // with its count.
  std::string TimeNotes() const;

  // The media type a stream's pin offers; false for a stream no pin can
  // carry.
  static bool StreamType(const AVStream* st, CMediaType& mt);
  // Why a picture or sound stream gets no type (its header gives no size,
  // rate or codec), or "" when it does or is of another kind.
  static std::string Untyped(const AVStream* st);
  // The picture size of a video stream: for a codec that takes it from
  // the container, the size its first key picture decodes whole at
  // (KeyPictureSize). Reads ahead: the next run starts from the beginning
  // again.
  bool StreamPictureSize(int stream, int* width, int* height);
  // A sound stream's bytes a second by its own packets: their bytes over
  // the span of their times, within the first packets of the file; 0 where
  // they span too little. Reads ahead as StreamPictureSize does.
  double StreamByteRate(int stream);

 private:
  struct ReaderIo;
  struct FileIo;
  HRESULT OpenIo(const AVInputFormat* input, void* opaque, int (*read)(void*, uint8_t*, int),
                 int64_t (*seek)(void*, int64_t, int));
  HRESULT Finish(AVFormatContext* fmt, int err);
  void CloseLocked();
  // A packet read, through the time line to the queues.
  void Queue(AvPacketPtr p);
  void QueueReady();

  mutable std::mutex m_lock;
  AVFormatContext* m_fmt = nullptr;
  AVIOContext* m_io = nullptr;
  std::unique_ptr<ReaderIo> m_readerIo;
  std::unique_ptr<FileIo> m_fileIo;
  std::vector<std::deque<FfPacketPtr>> m_queues;
  std::unique_ptr<IDemuxTimeline> m_timeline;
  IDemuxTimeline::Ready m_ready;
  std::vector<bool> m_wanted;
  bool m_eof = false;
  // How far the run's time line moved the times so far.
  std::atomic<REFERENCE_TIME> m_moved{0};
  std::atomic<bool> m_lengthDoubted{false};
  // The library dropped part of a packet it could not complete (its log
  // says so): the next packet of every stream follows lost data.
  std::atomic<bool> m_dropped{false};
  std::vector<bool> m_lostBefore;
  bool m_readAhead = false;
  bool m_played = false;
};

class CFfDemuxSource;

class CFfDemuxPin final : public CSourceStream, public CMediaTimeSeeking {
 public:
  CFfDemuxPin(HRESULT* phr, CFfDemuxSource* filter, LPCWSTR name, int stream, const CMediaType& mt);

  DECLARE_IUNKNOWN;
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT GetMediaType(CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
  // A packet larger than a sample goes out over several samples, the
  // first carrying its times.
  HRESULT FillBuffer(IMediaSample* sample) override;
  HRESULT OnThreadStartPlay() override;
  int Stream() const { return m_stream; }
  DWORD AccountTrack() override { return static_cast<DWORD>(m_stream); }

  // IMediaSeeking: media time only; the duration and stop position are
  // known, positioning is not supported.
  STDMETHODIMP GetDuration(LONGLONG* duration) override;
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
  STDMETHODIMP SetRate(double rate) override;
  STDMETHODIMP GetRate(double* rate) override;

 private:
  CFfDemuxSource* m_owner;
  int m_stream;
  CMediaType m_type;
  long m_bufferSize;
  bool m_first = true;
  // What is left of a packet larger than a sample.
  FfPacketPtr m_rest;
  int m_restOffset = 0;
};

// A source filter whose output pins read one CFfDemux.
class CFfDemuxSource : public CSource {
 public:
  DECLARE_IUNKNOWN;
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  CFfDemux& Demux() { return m_demux; }
  // From stopped: the connected pins' streams are wanted and the demuxer
  // starts again from the beginning.
  STDMETHODIMP Pause() override;
  // IRunReport: no error of its own; as a note, a picture size of a
  // stream's own that differs from the container's, and the times the
  // time line mended.
  std::string GetRunError() const override { return {}; }
  std::string GetRunNote() const override { return m_strNote + m_demux.TimeNotes(); }
  HRESULT GetSourceLength(REFERENCE_TIME* length) const override {
    *length = m_demux.EvidencedLength();
    return *length > 0 ? S_OK : S_FALSE;
  }
  HRESULT GetSourceReading(REFERENCE_TIME* length) const override {
    *length = m_demux.EvidencedReading();
    return *length > 0 ? S_OK : S_FALSE;
  }

 protected:
  CFfDemuxSource(LPCTSTR name, LPUNKNOWN outer, REFCLSID clsid);
  ~CFfDemuxSource() override;

  // One pin per stream that has a type: "<video prefix><n>" and "<audio
  // prefix><n>", counted per kind. VFW_E_INVALID_FILE_FORMAT without any.
  HRESULT CreatePins(const wchar_t* videoPrefix, const wchar_t* audioPrefix);
  // Takes the pins out of the filter; they live on (unconnected) until the
  // filter goes, as the graph may still hold them.
  void RetirePins();
  // A line for the run's note (ending in a line break).
  void AddNote(const std::string& line) { m_strNote += line; }
  // Why a sound stream's format tag cannot be its codec (its own format
  // data is another's), or "" when it can be.
  static std::string SoundFormatUnfit(const CMediaType& mt);
  // A sound stream's stated byte rate against its format's own (PCM's
  // block align and rate) or its packets' bytes over their times: one far
  // off is replaced and the note says so.
  void CheckSoundByteRate(int stream, int number, CMediaType& mt);

  CFfDemux m_demux;

 private:
  std::string m_strNote;
  std::vector<std::unique_ptr<CFfDemuxPin>> m_retired;
};
