// A sound encoder run on a thread of its own beside the muxer's worker,
// which encodes the pictures and writes the file: frames go in in order,
// their packets come back in order for the worker to write.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class CSoundEncoderThread {
 public:
  // Frames waiting at most: a worker ahead of the encoder waits for it
  // rather than holding the whole sound.
  static constexpr size_t kMaxWaiting = 16;

  // The encoder stays the caller's; only this thread uses it until the
  // object goes.
  explicit CSoundEncoderThread(AVCodecContext* encoder);
  ~CSoundEncoderThread();
  CSoundEncoderThread(const CSoundEncoderThread&) = delete;
  CSoundEncoderThread& operator=(const CSoundEncoderThread&) = delete;

  // Queues a new reference to `frame`; null drains the encoder. Waits while
  // kMaxWaiting frames wait.
  void Send(const AVFrame* frame);
  // The packets encoded so far, oldest first, the caller's to free; with
  // `all`, once everything sent has been encoded.
  std::vector<AVPacket*> Take(bool all);

 private:
  void Loop();

  AVCodecContext* const m_pEncoder;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<AVFrame*> m_waiting;  // null: drain
  std::vector<AVPacket*> m_encoded;
  bool m_bBusy = false;
  bool m_bQuit = false;
  std::thread m_thread;
};
