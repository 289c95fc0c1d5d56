#include "conversion/SoundEncoder.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/dshow/RefTime.h"
#include "streams/StreamTime.h"

namespace {

// Silence handed to the encoder in one go at most: a block for a source
// without sound, and the buffer of silence.
constexpr int64_t kSilenceBlock = 96000;
constexpr size_t kSilenceBuffer = 384000;

}  // namespace

void CSoundEncoder::FifoDeleter::operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }

CSoundEncoder::CSoundEncoder(Writer writer) : m_writer(std::move(writer)), m_silence(kSilenceBuffer, 0) {}

CSoundEncoder::~CSoundEncoder() { Release(); }

AVCodecContext* CSoundEncoder::NewEncoder(const AVCodec* codec) {
  Release();
  m_pEncoder.reset(avcodec_alloc_context3(codec));
  return m_pEncoder.get();
}

HRESULT CSoundEncoder::NewResampler(std::string* error) {
  AVCodecContext* c = m_pEncoder.get();
  AVChannelLayout inLayout;
  ChannelLayoutOf(m_setup.inChannels, m_setup.inMask, &inLayout);
  SwrContext* swr = nullptr;
  const int r = swr_alloc_set_opts2(&swr, &c->ch_layout, c->sample_fmt, c->sample_rate, &inLayout, AV_SAMPLE_FMT_S16,
                                    m_setup.inRate, 0, nullptr);
  m_pSwr.reset(swr);
  av_channel_layout_uninit(&inLayout);
  if (r < 0 || swr_init(swr) < 0) {
    m_pSwr.reset();
    char text[128];
    std::snprintf(text, sizeof(text), "Can't resample audio, channel %d => %d, samples rate %d => %d",
                  m_setup.inChannels, c->ch_layout.nb_channels, m_setup.inRate, c->sample_rate);
    *error = text;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CSoundEncoder::FollowInput(int rate, int channels, DWORD mask, std::string* error) {
  if (!m_pEncoder || m_setup.silent || rate <= 0 || channels <= 0) return S_OK;
  if (rate == m_setup.inRate && channels == m_setup.inChannels && mask == m_setup.inMask) return S_OK;
  // What the resampler holds of the sound before goes first, in its format.
  if (m_pSwr && ReserveResampled(std::max(swr_get_out_samples(m_pSwr.get(), 0), 1))) {
    const int n = swr_convert(m_pSwr.get(), m_resampled.data(), m_nResampledCapacity, nullptr, 0);
    if (n > 0) TakeResampled(n);
  }
  // The counts kept in input samples go on in the new ones.
  const int64_t frameBytes = FrameBytes();
  m_nInSamples = av_rescale(m_nInSamples, rate, m_setup.inRate);
  // (What was fed so far keeps its length on the output's clock: the
  // account reads the count at the rate in force.)
  m_nFed = av_rescale(m_nFed, rate, m_setup.inRate);
  m_nSkipBytes = av_rescale(m_nSkipBytes / frameBytes, rate, m_setup.inRate) * 2 * channels;
  m_setup.inRate = rate;
  m_setup.inChannels = channels;
  m_setup.inMask = mask;
  return NewResampler(error);
}

HRESULT CSoundEncoder::Open(const Setup& setup, std::string* error) {
  m_setup = setup;
  AVCodecContext* c = m_pEncoder.get();
  if (HRESULT hr = NewResampler(error); FAILED(hr)) return hr;
  m_pFifo.reset(av_audio_fifo_alloc(c->sample_fmt, c->ch_layout.nb_channels, std::max(c->frame_size, 1024) * 4));
  m_pFrame.reset(av_frame_alloc());
  if (!m_pFifo || !m_pFrame) {
    *error = "Can't alloc fifo buffer for audio";
    return E_OUTOFMEMORY;
  }
  m_format.codec = c->codec_id;
  m_format.rate = c->sample_rate;
  m_format.timeBase = c->time_base;
  m_format.frameSize = c->frame_size;
  m_format.sampleFormat = c->sample_fmt;
  av_channel_layout_copy(&m_format.layout, &c->ch_layout);
  m_format.priming = c->initial_padding;
  if (setup.ownThread)
    m_pThread = std::make_unique<CWorkerQueue<AvFramePtr>>(
        "sound encoder", [this](AvFramePtr& frame) {
          std::vector<AvPacketPtr> packets = Encode(frame.get());
          std::lock_guard<std::mutex> lock(m_encodedLock);
          for (AvPacketPtr& packet : packets) m_encoded.push_back(std::move(packet));
        },
        kMaxWaiting);
  return S_OK;
}

void CSoundEncoder::Release() {
  m_pThread.reset();
  m_encoded.clear();
  m_pEncoder.reset();
  m_pSwr.reset();
  m_pFifo.reset();
  m_pFrame.reset();
  if (!m_resampled.empty()) av_freep(&m_resampled[0]);
  m_resampled.clear();
  m_nResampledCapacity = 0;
  av_channel_layout_uninit(&m_format.layout);
  m_format = Format();
  m_setup = Setup();
  m_nSamples = m_nInSamples = 0;
  // A new part learns its sound's clock from its first timed sound.
  m_clock.Reset();
}

void CSoundEncoder::Write(const MuxSample& sample, REFERENCE_TIME pictureEnd) {
  if (!m_pEncoder) return;
  if (m_bStartPending && (sample.m_dwFlags & MuxSample::TimeValid)) {
    // Where the container cannot say that the encoder's priming samples
    // come first (no edit list, no negative times), as much of the start
    // is cut, so that the decoded sound keeps its place on the picture.
    REFERENCE_TIME priming = PrimingCut() ? av_rescale(m_format.priming, UNITS, m_format.rate) : 0;
    // The narrow-band AMR encoder looks 5 ms ahead and gives its sound back
    // that much early, with nothing said of it in the stream: as much
    // silence goes first.
    if (m_format.codec == AV_CODEC_ID_AMR_NB) priming -= 5 * StreamTime::kMillisecond;
    // (A time far off is left to AlignStart to refuse.)
    AlignStart(AddRefTimes(sample.m_rtStart, -priming));
  }
  m_bStartPending = false;
  FollowTime(sample, pictureEnd);
  size_t skip = 0;
  if (m_nSkipBytes > 0) {
    skip = static_cast<size_t>(std::min<int64_t>(m_nSkipBytes, static_cast<int64_t>(sample.m_data.size())));
    m_nSkipBytes -= static_cast<int64_t>(skip);
  }
  if (skip >= sample.m_data.size()) return;
  const int64_t from = m_nFed;
  EncodeBytes(sample.m_data.data() + skip, BytesWithinLength(sample.m_data.size() - skip));
  // What of the source's sound the output holds, after the cuts, at its
  // place on the output's clock.
  if (m_pWritten && m_nFed > from && m_setup.inRate > 0)
    m_pWritten->Add(av_rescale(from, UNITS, m_setup.inRate), av_rescale(m_nFed, UNITS, m_setup.inRate));
}

void CSoundEncoder::AlignStart(REFERENCE_TIME start) {
  // The frame-rate changer counts the pictures from time 0, repeating the
  // first one when the picture starts late; the sound follows the same
  // clock.
  if (!m_setup.withPicture) return;
  const CSoundClock::Step lead = CSoundClock::Lead(start);
  if (lead.cut > 0) m_nSkipBytes = InputBytes(lead.cut);
  if (lead.fill > 0) EncodeSilence(InputBytes(lead.fill));
}

void CSoundEncoder::FollowTime(const MuxSample& sample, REFERENCE_TIME pictureEnd) {
  const int64_t frameBytes = FrameBytes();
  if (frameBytes <= 0) return;
  const CSoundClock::Step step =
      m_clock.Follow(sample.m_dwFlags & MuxSample::TimeValid, sample.m_dwFlags & MuxSample::Discontinuity,
                     sample.m_rtStart, static_cast<int64_t>(sample.m_data.size()) / frameBytes, m_setup.inRate,
                     pictureEnd);
  if (step.fill > 0)
    EncodeSilence(InputBytes(step.fill));
  else if (step.cut > 0)
    m_nSkipBytes += InputBytes(step.cut);
}

void CSoundEncoder::EncodeSilence(int64_t bytes) {
  const int64_t frameBytes = FrameBytes();
  const int64_t block = frameBytes > 0 ? static_cast<int64_t>(m_silence.size()) / frameBytes * frameBytes : 0;
  for (int64_t left = bytes; left > 0 && block > 0; left -= block)
    EncodeBytes(m_silence.data(), BytesWithinLength(static_cast<size_t>(std::min(left, block))));
}

size_t CSoundEncoder::BytesWithinLength(size_t bytes) {
  const int64_t limit = LengthInSamples();
  if (limit < 0) return bytes;
  const size_t frame = static_cast<size_t>(FrameBytes());
  const int64_t frames = static_cast<int64_t>(bytes / frame);
  const int64_t take = std::min<int64_t>(frames, std::max<int64_t>(limit - m_nInSamples, 0));
  m_nInSamples += take;
  // A block that lies wholly within the length goes as it is.
  return take == frames ? bytes : static_cast<size_t>(take) * frame;
}

void CSoundEncoder::PadToLength() {
  const int64_t limit = LengthInSamples();
  if (limit < 0 || !m_pEncoder) return;
  const size_t frame = static_cast<size_t>(FrameBytes());
  const int64_t block = static_cast<int64_t>(m_silence.size() / frame);
  while (m_nInSamples < limit) {
    const int64_t n = std::min(block, limit - m_nInSamples);
    EncodeBytes(m_silence.data(), static_cast<size_t>(n) * frame);
    m_nInSamples += n;
  }
}

int64_t CSoundEncoder::LengthInSamples() const {
  if (m_setup.length <= 0 || m_setup.silent || m_setup.inChannels <= 0 || m_setup.inRate <= 0) return -1;
  return std::llround(m_setup.length * m_setup.inRate);
}

HRESULT CSoundEncoder::FollowPicture(double seconds) {
  if (!m_setup.silent || !m_pEncoder || !m_setup.withPicture) return S_OK;
  // The sound's time counts every sample handed to the encoder, whatever
  // the codec.
  const double soundSeconds = static_cast<double>(m_nSamples + av_audio_fifo_size(m_pFifo.get())) / m_format.rate;
  if (seconds <= soundSeconds) return S_OK;
  const int64_t frameBytes = FrameBytes();
  const int64_t behind = static_cast<int64_t>(std::ceil((seconds - soundSeconds) * m_setup.inRate)) * frameBytes;
  return EncodeBytes(m_silence.data(), static_cast<size_t>(std::min(behind, kSilenceBlock / frameBytes * frameBytes)));
}

HRESULT CSoundEncoder::Drain() {
  PadToLength();
  if (!m_pEncoder || !m_pFifo) return S_OK;
  // Samples still held by the resampler.
  if (m_pSwr && m_nResampledCapacity > 0) {
    const int n = swr_convert(m_pSwr.get(), m_resampled.data(), m_nResampledCapacity, nullptr, 0);
    if (n > 0) TakeResampled(n);
  }
  EncodeFifo(true);
  return EncodeFrame(nullptr, true);
}

HRESULT CSoundEncoder::EncodeBytes(const BYTE* data, size_t bytes) {
  if (!m_pEncoder || !m_pSwr) return S_OK;
  const int inSamples = static_cast<int>(bytes / static_cast<size_t>(FrameBytes()));
  m_nFed += inSamples;
  const int maxOut = swr_get_out_samples(m_pSwr.get(), inSamples);
  if (maxOut <= 0 || !ReserveResampled(maxOut)) return S_OK;
  const uint8_t* in[1] = {data};
  const int n = swr_convert(m_pSwr.get(), m_resampled.data(), maxOut, data ? in : nullptr, inSamples);
  if (n > 0) TakeResampled(n);
  return S_OK;
}

bool CSoundEncoder::ReserveResampled(int samples) {
  if (samples <= m_nResampledCapacity) return true;
  const int channels = m_format.layout.nb_channels;
  if (!m_resampled.empty()) av_freep(&m_resampled[0]);
  m_resampled.assign(std::max(channels, 1), nullptr);
  if (av_samples_alloc(m_resampled.data(), nullptr, channels, samples, m_format.sampleFormat, 0) < 0) {
    m_resampled.clear();
    m_nResampledCapacity = 0;
    return false;
  }
  m_nResampledCapacity = samples;
  return true;
}

void CSoundEncoder::TakeResampled(int samples) {
  if (m_format.frameSize > 1) {
    av_audio_fifo_write(m_pFifo.get(), reinterpret_cast<void**>(m_resampled.data()), samples);
    EncodeFifo(false);
  } else if (NewFrame(samples)) {
    // Codecs without a frame size (PCM) take the whole buffer at once.
    av_samples_copy(m_pFrame->data, m_resampled.data(), 0, 0, samples, m_format.layout.nb_channels,
                    m_format.sampleFormat);
    EncodeFrame(m_pFrame.get());
  }
}

void CSoundEncoder::EncodeFifo(bool all) {
  const int size = m_format.frameSize;
  for (;;) {
    const int held = av_audio_fifo_size(m_pFifo.get());
    const int left = all ? std::min(held, size) : held >= size ? size : 0;
    if (size <= 1 || left <= 0 || !NewFrame(size)) return;
    if (left < size)
      av_samples_set_silence(m_pFrame->data, 0, size, m_format.layout.nb_channels, m_format.sampleFormat);
    if (av_audio_fifo_read(m_pFifo.get(), reinterpret_cast<void**>(m_pFrame->data), left) != left) return;
    EncodeFrame(m_pFrame.get());
  }
}

bool CSoundEncoder::NewFrame(int samples) {
  AVFrame* frame = m_pFrame.get();
  av_frame_unref(frame);
  frame->nb_samples = samples;
  frame->format = m_format.sampleFormat;
  frame->sample_rate = m_format.rate;
  av_channel_layout_copy(&frame->ch_layout, &m_format.layout);
  return av_frame_get_buffer(frame, 0) >= 0;
}

HRESULT CSoundEncoder::EncodeFrame(AVFrame* frame, bool all) {
  if (frame) {
    frame->pts = m_nSamples;
    m_nSamples += frame->nb_samples;
  }
  std::vector<AvPacketPtr> packets;
  if (m_pThread) {
    AvFramePtr copy(frame ? av_frame_clone(frame) : nullptr);
    if (copy || !frame) m_pThread->Post(std::move(copy));
    if (all) m_pThread->Drain();
    std::lock_guard<std::mutex> lock(m_encodedLock);
    packets.swap(m_encoded);
  } else {
    packets = Encode(frame);
  }
  HRESULT hr = S_OK;
  for (AvPacketPtr& packet : packets)
    if (SUCCEEDED(hr)) hr = m_writer(packet.get());
  return hr;
}

std::vector<AvPacketPtr> CSoundEncoder::Encode(const AVFrame* frame) {
  // A frame the encoder refuses is lost: the sound must not end the
  // conversion.
  std::vector<AvPacketPtr> packets;
  if (avcodec_send_frame(m_pEncoder.get(), frame) < 0) return packets;
  for (;;) {
    AvPacketPtr packet(av_packet_alloc());
    if (!packet || avcodec_receive_packet(m_pEncoder.get(), packet.get()) < 0) return packets;
    packets.push_back(std::move(packet));
  }
}
