/*
 * Runs the encoder on its own thread. Send queues a clone of each frame, waiting while the queue
 * is full. Loop takes one frame at a time, encodes it outside the lock and appends its packets
 * under the lock. Take swaps them out; with `all` it first waits until the queue is empty and no
 * frame is being encoded. One condition variable serves every wait.
 */
#include "conversion/SoundEncoderThread.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

CSoundEncoderThread::CSoundEncoderThread(AVCodecContext* encoder)
    : m_pEncoder(encoder), m_thread([this] { Loop(); }) {}

CSoundEncoderThread::~CSoundEncoderThread() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bQuit = true;
  }
  m_changed.notify_all();
  m_thread.join();
  for (AVFrame* frame : m_waiting) av_frame_free(&frame);
  for (AVPacket* packet : m_encoded) av_packet_free(&packet);
}

void CSoundEncoderThread::Send(const AVFrame* frame) {
  AVFrame* copy = nullptr;
  // A frame that cannot be cloned is dropped; null goes on unchanged as the drain marker.
  if (frame && !(copy = av_frame_clone(frame))) return;
  {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] { return m_waiting.size() < kMaxWaiting; });
    m_waiting.push_back(copy);
  }
  m_changed.notify_all();
}

std::vector<AVPacket*> CSoundEncoderThread::Take(bool all) {
  std::vector<AVPacket*> packets;
  std::unique_lock<std::mutex> lock(m_lock);
  // m_bBusy covers a frame already popped but still encoding, whose packets would otherwise be
  // missed.
  if (all) m_changed.wait(lock, [this] { return m_waiting.empty() && !m_bBusy; });
  packets.swap(m_encoded);
  return packets;
}

void CSoundEncoderThread::Loop() {
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    m_changed.wait(lock, [this] { return m_bQuit || !m_waiting.empty(); });
    // Quitting wins over waiting frames; the destructor frees those left.
    if (m_bQuit) return;
    AVFrame* frame = m_waiting.front();
    m_waiting.pop_front();
    m_bBusy = true;
    lock.unlock();
    // Wakes a Send waiting on a full queue.
    m_changed.notify_all();
    // A frame the encoder refuses is lost, as on the worker: the sound
    // must not end the conversion.
    std::vector<AVPacket*> packets;
    if (avcodec_send_frame(m_pEncoder, frame) >= 0) {
      for (;;) {
        AVPacket* packet = av_packet_alloc();
        if (!packet) break;
        if (avcodec_receive_packet(m_pEncoder, packet) < 0) {
          av_packet_free(&packet);
          break;
        }
        packets.push_back(packet);
      }
    }
    av_frame_free(&frame);
    lock.lock();
    m_encoded.insert(m_encoded.end(), packets.begin(), packets.end());
    m_bBusy = false;
    m_changed.notify_all();
  }
}
