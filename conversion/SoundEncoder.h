// The sound side of the encoder engine: the input's 16-bit PCM placed on the
// picture's clock (its start, and after a break where its times say so, cut
// or filled with silence), held to a set length, resampled to the encoder's
// rate and layout, cut into the encoder's frames and encoded. A source
// without sound gives silence as far as the picture goes.
//
// Beside large pictures the frames are encoded on a thread of their own, in
// order: the muxer's worker writes the packets encoded so far when it hands
// over the next frame, and all of them before the file's end. Only the
// worker calls this class.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conversion/MuxSample.h"
#include "platform/codecs/FfmpegMedia.h"
#include "platform/win32/WorkerQueue.h"
#include "streams/SoundClock.h"
#include "streams/StreamAccount.h"

struct AVAudioFifo;

class CSoundEncoder {
 public:
  // Frames waiting for the sound's thread at most: a worker ahead of the
  // encoder waits for it rather than holding the whole sound.
  static constexpr size_t kMaxWaiting = 16;

  // How the sound goes in and with the rest of the output.
  struct Setup {
    // The input: 16-bit PCM of this rate and channel count, or silence.
    int inRate = 44100, inChannels = 2;
    // Its speakers (a wave format's mask; 0: the count's usual layout).
    DWORD inMask = 0;
    bool silent = false;
    // When positive, sound that is not silent is made exactly this long
    // (seconds): what it holds beyond is left out, a shorter one is
    // followed by silence.
    double length = 0;
    // The sound follows the picture's clock.
    bool withPicture = false;
    // The container cannot say that the encoder's priming samples come
    // first: as much is cut from the start of the sound instead.
    bool cutPriming = false;
    // Encoded on a thread of its own.
    bool ownThread = false;
  };

  // What the worker reads of the encoder, taken at the opening: its thread
  // uses the encoder meanwhile.
  struct Format {
    AVCodecID codec = AV_CODEC_ID_NONE;
    int rate = 0;
    AVRational timeBase{0, 1};
    int frameSize = 0;  // 0 or 1: any number of samples
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
    AVChannelLayout layout{};
    int priming = 0;  // samples
  };

  // Writes one packet of the encoder's and unreferences it.
  using Writer = std::function<HRESULT(AVPacket* packet)>;

  explicit CSoundEncoder(Writer writer);
  ~CSoundEncoder();
  CSoundEncoder(const CSoundEncoder&) = delete;
  CSoundEncoder& operator=(const CSoundEncoder&) = delete;

  // The encoder of a new part, this object's: the caller sets it up and
  // opens it, then calls Open. Null when out of memory.
  AVCodecContext* NewEncoder(const AVCodec* codec);
  AVCodecContext* Encoder() const { return m_pEncoder.get(); }
  // The resampler from the input, the frame store and the thread. A
  // failure says why in *error.
  HRESULT Open(const Setup& setup, std::string* error);
  // The input's rate or channels change (a decoder that gives more channels
  // once it has seen the stream, recordings joined, a broadcast's programme
  // change): the stream goes on whole, resampled and mixed down from the
  // new format from here on, after what the resampler holds of the sound
  // before.
  HRESULT FollowInput(int rate, int channels, DWORD mask, std::string* error);
  const Format& Encoded() const { return m_format; }
  // The priming is cut from the sound (see Setup::cutPriming) and the
  // packets' times moved up by as much.
  bool PrimingCut() const { return m_setup.cutPriming && m_format.priming > 0 && m_format.rate > 0; }
  // Ends the part: the encoder and everything of it go.
  void Release();

  // A new run starts its sound anew on the picture's clock.
  void StartRun() {
    m_bStartPending = true;
    m_nSkipBytes = 0;
    m_nFed = 0;
  }
  // Where the source's sound the encoder takes is counted (null: nowhere).
  void SetWrittenTally(IStreamTally* tally) { m_pWritten = tally; }
  // A record of the input. `pictureEnd`: where the pictures written so far
  // end (INT64_MAX without picture).
  void Write(const MuxSample& sample, REFERENCE_TIME pictureEnd);
  // Without input sound: silence as far as the picture's `seconds`, at
  // most one block at a time, so that the silent track ends with the
  // picture rather than up to a block after it.
  HRESULT FollowPicture(double seconds);
  // The end of the part: the sound made up to its length, everything held
  // back encoded and written.
  HRESULT Drain();

 private:
  // Places the run's first sound, which starts at `start` on the picture's
  // clock.
  void AlignStart(REFERENCE_TIME start);
  // Keeps the sound's clock and, at a record marked discontinuous, moves
  // the sound to where its time says.
  void FollowTime(const MuxSample& sample, REFERENCE_TIME pictureEnd);
  // The resampler from the input of m_setup to the encoder's format.
  HRESULT NewResampler(std::string* error);
  // Silent input sound, within the set length.
  void EncodeSilence(int64_t bytes);
  // The bytes of an input block that lie within the set length.
  size_t BytesWithinLength(size_t bytes);
  void PadToLength();
  // The set length in input samples; -1 where the sound is taken as it
  // comes.
  int64_t LengthInSamples() const;
  // The bytes of an input sample, and of a stretch of input.
  int64_t FrameBytes() const { return 2 * static_cast<int64_t>(m_setup.inChannels); }
  int64_t InputBytes(REFERENCE_TIME time) const { return av_rescale(time, m_setup.inRate, UNITS) * FrameBytes(); }
  // Input bytes (null: what the resampler holds back) resampled and
  // encoded.
  HRESULT EncodeBytes(const BYTE* data, size_t bytes);
  bool ReserveResampled(int samples);
  // Resampled samples to the encoder: whole frames where it has a frame
  // size (the rest waits in the FIFO), else all of them at once.
  void TakeResampled(int samples);
  // Frames of the FIFO to the encoder; with `all` the last one too,
  // completed with silence.
  void EncodeFifo(bool all);
  // m_pFrame emptied and given buffers for `samples` samples.
  bool NewFrame(int samples);
  // Encodes a frame of the part's sound (null: the end), on the thread
  // where there is one, and writes what is ready; with `all` everything
  // sent.
  HRESULT EncodeFrame(AVFrame* frame, bool all = false);
  // Encodes a frame; the packets it gives.
  std::vector<AvPacketPtr> Encode(const AVFrame* frame);

  const Writer m_writer;
  Setup m_setup;
  Format m_format;
  AvCodecContextPtr m_pEncoder;
  SwrPtr m_pSwr;
  struct FifoDeleter {
    void operator()(AVAudioFifo* fifo) const;
  };
  std::unique_ptr<AVAudioFifo, FifoDeleter> m_pFifo;
  AvFramePtr m_pFrame;
  std::vector<uint8_t*> m_resampled;  // planes of the resampled sound
  int m_nResampledCapacity = 0;
  // Zeros, for silence.
  const std::vector<BYTE> m_silence;
  int64_t m_nSamples = 0;    // samples handed to the encoder in this part
  int64_t m_nInSamples = 0;  // input samples taken while a length is set
  // The run's first sound is still to be placed on the picture's clock;
  // input bytes still to be cut from the front of the sound.
  bool m_bStartPending = true;
  int64_t m_nSkipBytes = 0;
  // Input samples handed on in the run, silence too: where the next one
  // lies on the output's clock.
  int64_t m_nFed = 0;
  IStreamTally* m_pWritten = nullptr;
  // Where the sound goes on after a break (breaks within the stream-time
  // slack are let be).
  CSoundClock m_clock;
  // The packets the sound's thread has encoded, oldest first, and the
  // thread (last: it uses the rest).
  std::mutex m_encodedLock;
  std::vector<AvPacketPtr> m_encoded;
  std::unique_ptr<CWorkerQueue<AvFramePtr>> m_pThread;
};
