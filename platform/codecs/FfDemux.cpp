/*
 * Wraps libavformat as a demuxer that reads a file by path, a file with some byte ranges replaced,
 * or an upstream IAsyncReader, and serves each stream's packets to the output pins of a source
 * filter. CFfDemux owns the format context and any custom I/O. Under one lock it reads packets
 * with av_read_frame, passes each packet of a wanted stream through a time line object, and queues
 * the packets the time line releases by stream, so one pin's pull may read packets that wait for
 * other pins. CFfDemuxSource makes one CFfDemuxPin per typed stream in CreatePins, and when it
 * leaves Stopped it marks the streams of connected pins and rewinds the demuxer before the pin
 * threads start. SetDemuxTimelineMaker must run before any CFfDemux is built.
 */
#include "platform/codecs/FfDemux.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/com/ComBase.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/RefTime.h"
#include "platform/dshow/StreamPolicy.h"
#include "platform/win32/Gdi.h"

namespace {

// Process-wide factory for each demuxer's time line. Every CFfDemux constructor loads it
// atomically and aborts if it is still null.
std::atomic<DemuxTimelineMaker> g_timelineMaker{nullptr};

}  // namespace

// Each demuxer takes its time line once, at construction, so a later call affects only demuxers
// built afterwards.
void SetDemuxTimelineMaker(DemuxTimelineMaker make) { g_timelineMaker.store(make); }

// ---------------------------------------------------------------------------
// CFfDemux

namespace {

// libavformat's seek on bytes of a known length: the new position, or
// the length where the library asks for it.
int64_t SeekWithin(int64_t& pos, int64_t length, int64_t offset, int whence) {
  // AVSEEK_SIZE asks only for the total length and leaves pos unchanged.
  if (whence & AVSEEK_SIZE) return length;
  int64_t to = offset;
  // AVSEEK_FORCE is masked off so that the base whence value still matches.
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: break;
    case SEEK_CUR: to += pos; break;
    case SEEK_END: to += length; break;
    default: return AVERROR(EINVAL);
  }
  // A negative target fails. A target past the end is clamped: with length 1000 and pos 980,
  // SEEK_CUR +50 gives 1000, and the next Read reports end of file.
  if (to < 0) return AVERROR(EINVAL);
  pos = std::min(to, length);
  return pos;
}

}  // namespace

// The bytes of an upstream pull pin as libavformat's input.
struct CFfDemux::ReaderIo {
  // The reference is taken in Open(IAsyncReader*) and released by the destructor, including when
  // OpenIo fails and CloseLocked resets the reader.
  IAsyncReader* reader = nullptr;  // one reference held
  LONGLONG pos = 0;
  LONGLONG length = 0;

  ~ReaderIo() {
    if (reader) reader->Release();
  }
  static int Read(void* opaque, uint8_t* buf, int size) {
    auto* io = static_cast<ReaderIo*>(opaque);
    // The size is capped at what remains before length. For example, length 1000, pos 990 and size
    // 65536 read 10 bytes. At or past the end the result is EOF.
    const LONGLONG n = std::min<LONGLONG>(size, io->length - io->pos);
    if (n <= 0) return AVERROR_EOF;
    // A failed SyncRead becomes an I/O error for the library, and pos does not move.
    if (FAILED(io->reader->SyncRead(io->pos, static_cast<LONG>(n), buf))) return AVERROR(EIO);
    io->pos += n;
    return static_cast<int>(n);
  }
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* io = static_cast<ReaderIo*>(opaque);
    return SeekWithin(io->pos, io->length, offset, whence);
  }
};

// A file as libavformat's input, with some of its bytes read as others.
struct CFfDemux::FileIo {
  FILE* file = nullptr;
  int64_t pos = 0;
  int64_t length = 0;
  // Byte patches: each one's bytes replace the file's bytes at offset+i wherever a read covers
  // them.
  std::vector<Mend> mends;

  ~FileIo() {
    if (file) std::fclose(file);
  }
  static int Read(void* opaque, uint8_t* buf, int size) {
    auto* io = static_cast<FileIo*>(opaque);
    if (io->pos >= io->length) return AVERROR_EOF;
    // Every read seeks to pos first, so Seek only has to update pos.
    if (fseeko(io->file, io->pos, SEEK_SET) != 0) return AVERROR(EIO);
    const size_t n = std::fread(buf, 1, static_cast<size_t>(size), io->file);
    // A read of zero bytes is an error only when the stream's error flag is set; otherwise it is
    // end of file.
    if (n == 0) return std::ferror(io->file) ? AVERROR(EIO) : AVERROR_EOF;
    const int64_t end = io->pos + static_cast<int64_t>(n);
    // Overlays each mend byte that falls in [pos, end). A 4-byte mend at offset 100, read at pos
    // 98 with 100 bytes, writes buf[2..5]. Where mends overlap, the later one in the vector wins.
    for (const Mend& m : io->mends)
      for (size_t i = 0; i < m.bytes.size(); i++)
        if (m.offset + static_cast<int64_t>(i) >= io->pos && m.offset + static_cast<int64_t>(i) < end)
          buf[m.offset + static_cast<int64_t>(i) - io->pos] = m.bytes[i];
    io->pos = end;
    return static_cast<int>(n);
  }
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* io = static_cast<FileIo*>(opaque);
    return SeekWithin(io->pos, io->length, offset, whence);
  }
};

// Without a maker the process stops rather than run a demuxer that has no time line.
CFfDemux::CFfDemux() {
  const DemuxTimelineMaker make = g_timelineMaker.load();
  if (!make) {
    std::fputs("pellomar: no time line for the demuxer was set at start-up\n", stderr);
    std::abort();
  }
  m_timeline = make();
}

CFfDemux::~CFfDemux() { Close(); }

// Takes the lock; CloseLocked is for callers that already hold it.
void CFfDemux::Close() {
  std::lock_guard lock(m_lock);
  CloseLocked();
}

void CFfDemux::CloseLocked() {
  // Stops the log watch first, so the callback registered in Finish, which captures this, no
  // longer runs during teardown.
  UnwatchLibraryLog(this);
  if (m_fmt) avformat_close_input(&m_fmt);
  if (m_io) {
    // With AVFMT_FLAG_CUSTOM_IO, avformat_close_input leaves pb alone, so the context and its
    // current buffer are freed here.
    av_freep(&m_io->buffer);
    avio_context_free(&m_io);
  }
  // The I/O objects go after the context, which reads through them until it is closed.
  m_readerIo.reset();
  m_fileIo.reset();
  m_queues.clear();
  m_wanted.clear();
  // Clearing m_played means the first Rewind after a reopen does not seek.
  m_eof = m_played = false;
}

// Owns fmt from here on. A failed avformat_open_input has already freed it; a failed probe closes
// it here; on success it is stored in m_fmt. ENOENT maps to file-not-found and every other open
// error to an invalid format.
HRESULT CFfDemux::Finish(AVFormatContext* fmt, int err) {
  if (err < 0) return err == AVERROR(ENOENT) ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : VFW_E_INVALID_FILE_FORMAT;
  if (avformat_find_stream_info(fmt, nullptr) < 0 || fmt->nb_streams == 0) {
    avformat_close_input(&fmt);
    return VFW_E_INVALID_FILE_FORMAT;
  }
  m_fmt = fmt;
  // Data the library drops as it reads (a packet it could not complete)
  // is lost to the streams' account.
  m_fmt->opaque = this;
  // The test compares the first 25 characters of the log call's format string, not of the
  // formatted text. A match sets m_dropped, which Queue then turns into lost-before flags.
  WatchLibraryLog(this, [this](int, const char* format, va_list) {
    if (std::strncmp(format, "freeing incomplete packet", 25) == 0) m_dropped = true;
  });
  // One queue and one wanted flag per stream, all unwanted until SetWanted.
  m_queues.resize(fmt->nb_streams);
  m_wanted.assign(fmt->nb_streams, false);
  return S_OK;
}

HRESULT CFfDemux::Open(const std::string& path, const char* format) {
  std::lock_guard lock(m_lock);
  // An open demuxer must be closed before it can be opened again.
  if (m_fmt) return E_UNEXPECTED;
  // Only the named demuxer is tried: anything else is not ours to read.
  const AVInputFormat* input = av_find_input_format(format);
  if (!input) return E_FAIL;
  AVFormatContext* fmt = nullptr;
  const int err = avformat_open_input(&fmt, path.c_str(), input, nullptr);
  return Finish(fmt, err);
}

HRESULT CFfDemux::Open(const std::string& path, const char* format, std::vector<Mend> mends) {
  // With no mends the plain path open is used, and it takes the lock itself.
  if (mends.empty()) return Open(path, format);
  std::lock_guard lock(m_lock);
  if (m_fmt) return E_UNEXPECTED;
  const AVInputFormat* input = av_find_input_format(format);
  if (!input) return E_FAIL;
  auto io = std::make_unique<FileIo>();
  io->file = std::fopen(path.c_str(), "rb");
  if (!io->file) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  // The length is measured once at open, and an empty file is rejected. Mends are applied only
  // within that length.
  if (fseeko(io->file, 0, SEEK_END) != 0 || (io->length = ftello(io->file)) <= 0) return VFW_E_INVALID_FILE_FORMAT;
  io->mends = std::move(mends);
  m_fileIo = std::move(io);
  return OpenIo(input, m_fileIo.get(), &FileIo::Read, &FileIo::Seek);
}

HRESULT CFfDemux::Open(IAsyncReader* reader, const char* format) {
  if (!reader) return E_POINTER;
  std::lock_guard lock(m_lock);
  if (m_fmt) return E_UNEXPECTED;
  const AVInputFormat* input = av_find_input_format(format);
  if (!input) return E_FAIL;
  auto io = std::make_unique<ReaderIo>();
  LONGLONG total = 0, available = 0;
  if (FAILED(reader->Length(&total, &available)) || total <= 0) return VFW_E_INVALID_FILE_FORMAT;
  // Only bytes the reader reports as available are read: a total of 10 MB with 4 MB available
  // gives a 4 MB input.
  io->length = std::min(total, available);
  io->reader = reader;
  reader->AddRef();
  m_readerIo = std::move(io);
  return OpenIo(input, m_readerIo.get(), &ReaderIo::Read, &ReaderIo::Seek);
}

// The library reads through our own I/O (the reader or the mended file
// the caller has just made ours); anything that fails leaves the demuxer
// closed.
HRESULT CFfDemux::OpenIo(const AVInputFormat* input, void* opaque, int (*read)(void*, uint8_t*, int),
                         int64_t (*seek)(void*, int64_t, int)) {
  // A 64 KiB buffer. The context gets write_flag 0 and no write callback, so it only reads.
  constexpr int kBuffer = 65536;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
  if (buffer) m_io = avio_alloc_context(buffer, kBuffer, 0, opaque, read, nullptr, seek);
  // If the context could not be made, nothing owns the buffer yet, so it is freed here.
  if (!m_io) av_free(buffer);
  AVFormatContext* fmt = m_io ? avformat_alloc_context() : nullptr;
  // On any failure, CloseLocked also drops the I/O object the caller has just stored.
  if (!fmt) {
    CloseLocked();
    return E_OUTOFMEMORY;
  }
  fmt->pb = m_io;
  fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  // No URL is passed; every byte comes through pb.
  const int err = avformat_open_input(&fmt, nullptr, input, nullptr);
  const HRESULT hr = Finish(fmt, err);
  if (FAILED(hr)) CloseLocked();
  return hr;
}

void CFfDemux::SetWanted(int stream, bool wanted) {
  std::lock_guard lock(m_lock);
  // Out-of-range stream numbers are ignored. The flag is used by Next to drop packets at once and
  // by the next Rewind to pick the streams added to the time line.
  if (stream >= 0 && static_cast<size_t>(stream) < m_wanted.size()) m_wanted[static_cast<size_t>(stream)] = wanted;
}

// Called from the source's Pause when it leaves Stopped; readies a run from the file's start.
void CFfDemux::Rewind() {
  std::lock_guard lock(m_lock);
  if (!m_fmt) return;
  for (auto& q : m_queues) q.clear();
  // The wanted streams of the run, timed from the file's start.
  m_timeline->Reset(0, Duration());
  m_moved = 0;
  m_lengthDoubted = false;
  m_dropped = false;
  // One cleared lost-before flag per stream for the new run.
  m_lostBefore.assign(m_fmt->nb_streams, false);
  m_ready.clear();
  for (unsigned i = 0; i < m_fmt->nb_streams; ++i) {
    CMediaType mt;
    // A stream without a media type stays off the time line even if it is wanted.
    if (!m_wanted[i] || !StreamType(m_fmt->streams[i], mt)) continue;
    m_timeline->AddStream(i, mt);
  }
  // A fresh demuxer still holds the packets it read while probing; only a
  // second run, or one after reading ahead, needs to go back.
  if (m_played || m_readAhead) {
    // Seeks the whole file (stream -1) to the first point at or before 0, then drops the library's
    // buffered packets.
    av_seek_frame(m_fmt, -1, 0, AVSEEK_FLAG_BACKWARD);
    avformat_flush(m_fmt);
  }
  // From the first Rewind on, every later Rewind seeks.
  m_played = true;
  m_eof = false;
}

// Pulls one stream's next packet, reading and queuing packets of other wanted streams until this
// stream has one or the file ends. Returns null when the demuxer is not open, the stream is out of
// range, allocation fails, or the file has ended with an empty queue.
FfPacketPtr CFfDemux::Next(int stream) {
  std::lock_guard lock(m_lock);
  if (!m_fmt || stream < 0 || static_cast<size_t>(stream) >= m_queues.size()) return nullptr;
  auto& mine = m_queues[static_cast<size_t>(stream)];
  // Bounded by the file: every packet read is either queued for a pin that
  // plays (the time line holds a bounded number meanwhile) or dropped at
  // once.
  while (mine.empty() && !m_eof) {
    AvPacketPtr p(av_packet_alloc());
    if (!p) return nullptr;
    // Any read error counts as end of file. The time line flushes the packets it still holds into
    // m_ready, so they reach their queues.
    if (av_read_frame(m_fmt, p.get()) < 0) {
      m_eof = true;
      m_timeline->Flush(m_ready);
      QueueReady();
      break;
    }
    const auto idx = static_cast<size_t>(p->stream_index);
    // A packet of an unwanted or unknown stream is freed when p leaves scope.
    if (idx < m_queues.size() && m_wanted[idx]) Queue(std::move(p));
  }
  if (mine.empty()) return nullptr;
  FfPacketPtr p = std::move(mine.front());
  mine.pop_front();
  return p;
}

// Converts an AVPacket to an FfPacket. pts is preferred over dts, rescaled to 100 ns units and
// shifted by the file's start_time. With time base 1/90000, pts 180000 and start_time 1 s:
// 20,000,000 − 10,000,000 = 10,000,000. A packet with neither time keeps FfPacket's own time
// values.
void CFfDemux::Queue(AvPacketPtr av) {
  auto p = std::make_unique<FfPacket>();
  p->TrackNumber = static_cast<DWORD>(av->stream_index);
  const AVRational tb = m_fmt->streams[av->stream_index]->time_base;
  const int64_t ts = av->pts != AV_NOPTS_VALUE ? av->pts : av->dts;
  if (ts != AV_NOPTS_VALUE) {
    p->rtStart = av_rescale_q(ts, tb, kRefTimeBase);
    if (m_fmt->start_time != AV_NOPTS_VALUE) p->rtStart -= av_rescale(m_fmt->start_time, UNITS, AV_TIME_BASE);
    // A stop time is set only when the duration is positive.
    if (av->duration > 0) p->rtStop = p->rtStart + av_rescale_q(av->duration, tb, kRefTimeBase);
  }
  // The log message does not name a stream, so a drop marks every stream. Each stream's next
  // packet carries bLostBefore once.
  if (m_dropped.exchange(false)) m_lostBefore.assign(m_lostBefore.size(), true);
  if (p->TrackNumber < m_lostBefore.size() && m_lostBefore[p->TrackNumber]) {
    p->bLostBefore = true;
    m_lostBefore[p->TrackNumber] = false;
  }
  p->av = std::move(av);
  // The time line decides when the packet is released into m_ready: now, later, or together with
  // others.
  m_timeline->Add(std::move(p), m_ready);
  QueueReady();
}

void CFfDemux::QueueReady() {
  // These are published as atomics so that EvidencedLength and EvidencedReading can read them
  // without the lock.
  m_moved.store(m_timeline->Moved(), std::memory_order_relaxed);
  m_lengthDoubted.store(m_timeline->LengthDoubted(), std::memory_order_relaxed);
  for (FfPacketPtr& p : m_ready) {
    if (p->TrackNumber >= m_queues.size()) continue;
    m_queues[p->TrackNumber].push_back(std::move(p));
  }
  m_ready.clear();
}

// Returns the reason StreamType would refuse a picture or sound stream, or empty when there is
// none. It applies the same tests as StreamType: size, rate and channels, a tag that fits a 16-bit
// wFormatTag, and set-up data that fits cbSize. Other kinds of stream get no reason.
std::string CFfDemux::Untyped(const AVStream* st) {
  const AVCodecParameters* cp = st->codecpar;
  char text[160];
  if (cp->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (cp->width <= 0 || cp->height <= 0) {
      std::snprintf(text, sizeof text, "its header gives it no picture size it could have (%dx%d)", cp->width,
                    cp->height);
      return text;
    }
    return cp->codec_tag ? std::string() : "its header names no codec";
  }
  if (cp->codec_type == AVMEDIA_TYPE_AUDIO) {
    if (cp->sample_rate <= 0 || cp->ch_layout.nb_channels <= 0) {
      std::snprintf(text, sizeof text, "its header gives it no sample rate or channels it could have (%d Hz, %d)",
                    cp->sample_rate, cp->ch_layout.nb_channels);
      return text;
    }
    if (!cp->codec_tag || cp->codec_tag > 0xFFFF) return "its header names no codec";
    return cp->extradata_size > 0xFFFF ? "its codec set-up data is larger than a sound format may be" : std::string();
  }
  return std::string();
}

std::string CFfDemux::TimeNotes() const {
  std::lock_guard lock(m_lock);
  return m_timeline->Notes();
}

bool CFfDemux::StreamPictureSize(int stream, int* width, int* height) {
  std::lock_guard lock(m_lock);
  if (!m_fmt || stream < 0 || static_cast<unsigned>(stream) >= m_fmt->nb_streams) return false;
  const AVCodecParameters* par = m_fmt->streams[stream]->codecpar;
  *width = par->width;
  *height = par->height;
  // When CodecTakesContainerSize is false the header's size stands. Otherwise up to 1000 packets
  // are read, collecting the stream's first key packet and up to seven packets after it, for
  // PacketsPictureSize to judge.
  if (!CodecTakesContainerSize(par->codec_id)) return true;
  // The stream's first key packet and a few after it, within the first
  // packets of the file.
  constexpr size_t kPictures = 8;
  std::vector<AvPacketPtr> read;
  // These reads consume packets, including other streams' packets, which are discarded. The flag
  // makes the next Rewind seek back to the start.
  m_readAhead = true;
  for (int n = 0; n < 1000 && read.size() < kPictures; ++n) {
    AvPacketPtr p(av_packet_alloc());
    if (!p || av_read_frame(m_fmt, p.get()) < 0) break;
    if (p->stream_index == stream && (!read.empty() || (p->flags & AV_PKT_FLAG_KEY))) read.push_back(std::move(p));
  }
  std::vector<const AVPacket*> packets;
  for (const AvPacketPtr& p : read) packets.push_back(p.get());
  PacketsPictureSize(par, packets, width, height);
  return true;
}

// Measures a stream's bytes per second from up to 200 timed packets found within 4000 reads. This
// reads ahead, like StreamPictureSize.
double CFfDemux::StreamByteRate(int stream) {
  std::lock_guard lock(m_lock);
  if (!m_fmt || stream < 0 || static_cast<unsigned>(stream) >= m_fmt->nb_streams) return 0;
  const AVStream* st = m_fmt->streams[stream];
  // Enough packets for a few seconds of sound.
  constexpr int kPackets = 200;
  std::vector<std::pair<int64_t, int>> seen;  // time, bytes
  m_readAhead = true;
  for (int n = 0; n < 4000 && seen.size() < kPackets; ++n) {
    AvPacketPtr p(av_packet_alloc());
    if (!p || av_read_frame(m_fmt, p.get()) < 0) break;
    const int64_t t = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    if (p->stream_index == stream && t != AV_NOPTS_VALUE) seen.emplace_back(t, p->size);
  }
  if (seen.size() < 3) return 0;
  std::sort(seen.begin(), seen.end());
  // Every packet but the last plays before the last one starts.
  double bytes = 0;
  // For example, 200 packets of 1000 bytes, 20 ms apart: 199,000 bytes over 3.98 s gives 50,000
  // bytes/s. Fewer than 3 packets, or a span under 0.5 s, gives 0.
  for (size_t i = 0; i + 1 < seen.size(); i++) bytes += seen[i].second;
  const double span = static_cast<double>(seen.back().first - seen.front().first) * av_q2d(st->time_base);
  return span >= 0.5 ? bytes / span : 0;
}

REFERENCE_TIME CFfDemux::EvidencedLength() const {
  const REFERENCE_TIME stated = EvidencedReading();
  // The trusted duration shifted by the time line's Moved value, never below 0; 0 when there is
  // none.
  return stated > 0 ? std::max<REFERENCE_TIME>(AddRefTimes(stated, m_moved.load()), 0) : 0;
}

REFERENCE_TIME CFfDemux::EvidencedReading() const {
  const REFERENCE_TIME stated = Duration();
  // Rejects durations libavformat estimated from the bit rate, and any the time line has doubted.
  if (stated <= 0 || !m_fmt || m_fmt->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE || m_lengthDoubted)
    return 0;
  return stated;
}

REFERENCE_TIME CFfDemux::Duration() const {
  if (!m_fmt || m_fmt->duration == AV_NOPTS_VALUE || m_fmt->duration < 0) return 0;
  // Microseconds to 100 ns units: 90,000,000 µs becomes 900,000,000.
  return av_rescale(m_fmt->duration, UNITS, AV_TIME_BASE);
}

// Builds a DirectShow type for a video or audio stream, with the codec's set-up data copied after
// the format block. Returns false for other kinds or for parameters a type cannot hold.
bool CFfDemux::StreamType(const AVStream* st, CMediaType& mt) {
  const AVCodecParameters* cp = st->codecpar;
  const size_t extra = cp->extradata && cp->extradata_size > 0 ? static_cast<size_t>(cp->extradata_size) : 0;
  mt.InitMediaType();
  if (cp->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (cp->width <= 0 || cp->height <= 0 || !cp->codec_tag) return false;
    // Pixels the container says are not square: a VideoInfo2 block with
    // the picture's aspect.
    const AVRational sar = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio : cp->sample_aspect_ratio;
    LONG aspectX = 0, aspectY = 0;
    // Only non-square pixels that DisplayAspectOf can express get a VIDEOINFOHEADER2. A SAR with
    // equal terms, or none at all, keeps VIDEOINFOHEADER.
    const bool info2 = sar.num > 0 && sar.den > 0 && sar.num != sar.den &&
                       DisplayAspectOf(cp->width, cp->height, sar.num, sar.den, &aspectX, &aspectY);
    const size_t block = info2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER);
    BYTE* format = mt.AllocFormatBuffer(static_cast<ULONG>(block + extra));
    if (!format) return false;
    // Both blocks begin alike; the bitmap header ends each.
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(format);
    vih->rcSource = {0, 0, cp->width, cp->height};
    vih->rcTarget = vih->rcSource;
    vih->dwBitRate = static_cast<DWORD>(std::clamp<int64_t>(cp->bit_rate, 0, 0xFFFFFFFF));
    const AVRational fr =
        st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
    // Rates of 1000/s or more are ignored. 30000/1001 gives av_rescale(10,000,000, 1001, 30000) =
    // 333,667.
    if (fr.num > 0 && fr.den > 0 && av_q2d(fr) < 1000) vih->AvgTimePerFrame = av_rescale(UNITS, fr.den, fr.num);
    if (info2) {
      auto* vih2 = reinterpret_cast<VIDEOINFOHEADER2*>(format);
      vih2->dwPictAspectRatioX = static_cast<DWORD>(aspectX);
      vih2->dwPictAspectRatioY = static_cast<DWORD>(aspectY);
    }
    // The bitmap header is the last member of both blocks. The set-up data follows it, and biSize
    // counts that data.
    BITMAPINFOHEADER& bih = *reinterpret_cast<BITMAPINFOHEADER*>(format + block - sizeof(BITMAPINFOHEADER));
    bih.biSize = static_cast<DWORD>(sizeof(BITMAPINFOHEADER) + extra);
    bih.biWidth = cp->width;
    bih.biHeight = cp->height;
    bih.biPlanes = 1;
    bih.biBitCount = static_cast<WORD>(cp->bits_per_coded_sample > 0 ? cp->bits_per_coded_sample : 24);
    bih.biCompression = cp->codec_tag;
    // Sized for 3 bytes a pixel whatever the bit count.
    bih.biSizeImage = static_cast<DWORD>(cp->width * cp->height * 3);
    if (extra) std::memcpy(format + block, cp->extradata, extra);
    mt.SetType(&MEDIATYPE_Video);
    const GUID sub = FourCCGuid(cp->codec_tag);
    mt.SetSubtype(&sub);
    mt.SetFormatType(info2 ? &FORMAT_VideoInfo2 : &FORMAT_VideoInfo);
    mt.SetTemporalCompression(TRUE);
    mt.SetVariableSize();
    return true;
  }
  if (cp->codec_type == AVMEDIA_TYPE_AUDIO) {
    // The tag must fit the 16-bit wFormatTag and the set-up data the 16-bit cbSize.
    if (cp->sample_rate <= 0 || cp->ch_layout.nb_channels <= 0 || !cp->codec_tag || cp->codec_tag > 0xFFFF ||
        extra > 0xFFFF)
      return false;
    auto* wfx =
        reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(static_cast<ULONG>(sizeof(WAVEFORMATEX) + extra)));
    if (!wfx) return false;
    wfx->wFormatTag = static_cast<WORD>(cp->codec_tag);
    wfx->nChannels = static_cast<WORD>(cp->ch_layout.nb_channels);
    wfx->nSamplesPerSec = static_cast<DWORD>(cp->sample_rate);
    wfx->nAvgBytesPerSec = static_cast<DWORD>(std::clamp<int64_t>(cp->bit_rate / 8, 0, 0xFFFFFFFF));
    wfx->nBlockAlign = static_cast<WORD>(cp->block_align);
    wfx->wBitsPerSample = static_cast<WORD>(cp->bits_per_coded_sample > 0 ? cp->bits_per_coded_sample : 16);
    wfx->cbSize = static_cast<WORD>(extra);
    if (extra) std::memcpy(reinterpret_cast<BYTE*>(wfx) + sizeof(WAVEFORMATEX), cp->extradata, extra);
    mt.SetType(&MEDIATYPE_Audio);
    // WAVE_FORMAT_EXTENSIBLE gets the PCM subtype; every other tag gets the GUID FourCCGuid builds
    // from it.
    const GUID sub = cp->codec_tag == WAVE_FORMAT_EXTENSIBLE ? MEDIASUBTYPE_PCM : FourCCGuid(cp->codec_tag);
    mt.SetSubtype(&sub);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    // With no block align the sample size is 1.
    mt.SetSampleSize(wfx->nBlockAlign ? wfx->nBlockAlign : 1);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// CFfDemuxPin

CFfDemuxPin::CFfDemuxPin(HRESULT* phr, CFfDemuxSource* filter, LPCWSTR name, int stream, const CMediaType& mt)
    : CSourceStream("demux output", phr, filter, name),
      CMediaTimeSeeking(AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetStopPos),
      m_owner(filter),
      m_stream(stream),
      m_type(mt) {
  // The buffer is bit_rate/8, or 1 MiB when the rate is unknown (8 Mbit/s), clamped to 256 KiB..8
  // MiB. Video gets at least 3 bytes a pixel, up to 32 MiB: 1920x1080 needs 6,220,800 bytes.
  const AVStream* st = filter->Demux().Context()->streams[stream];
  // Room for the largest packet a stream of this rate is likely to carry;
  // bigger packets go out over several samples.
  const int64_t rate = st->codecpar->bit_rate > 0 ? st->codecpar->bit_rate : 8000000;
  m_bufferSize = static_cast<long>(std::clamp<int64_t>(rate / 8, 256 * 1024, 8 * 1024 * 1024));
  if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
    m_bufferSize = std::max<long>(
        m_bufferSize,
        static_cast<long>(std::min<int64_t>(32 * 1024 * 1024, 3LL * st->codecpar->width * st->codecpar->height)));
}

HRESULT CFfDemuxPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CFfDemuxPin::GetMediaType(CMediaType* pmt) {
  *pmt = m_type;
  return S_OK;
}

HRESULT CFfDemuxPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES want = *request, got{};
  // Asks for at least 8 buffers. Any success is S_OK, even if the allocator granted less.
  want.cBuffers = std::max<long>(want.cBuffers, 8);
  want.cbBuffer = std::max<long>(want.cbBuffer, m_bufferSize);
  want.cbAlign = std::max<long>(want.cbAlign, 1);
  HRESULT hr = alloc->SetProperties(&want, &got);
  return FAILED(hr) ? hr : S_OK;
}

// Each run starts with no part-sent packet and a discontinuity on its first sample, in a segment
// from 0 to the duration at rate 1.
HRESULT CFfDemuxPin::OnThreadStartPlay() {
  m_first = true;
  m_rest.reset();
  return DeliverNewSegment(0, m_owner->Demux().Duration(), 1.0);
}

HRESULT CFfDemuxPin::FillBuffer(IMediaSample* sample) {
  BYTE* dst = nullptr;
  sample->GetPointer(&dst);
  const long room = sample->GetSize();
  // The rest of a packet larger than a sample goes first, with no times and no sync point: a 3 MB
  // packet in 1 MB samples takes three samples.
  if (m_rest) {
    const AVPacket* av = m_rest->av.get();
    const long n = std::min<long>(av->size - m_restOffset, room);
    std::memcpy(dst, av->data + m_restOffset, static_cast<size_t>(n));
    sample->SetActualDataLength(n);
    sample->SetSyncPoint(FALSE);
    m_restOffset += static_cast<int>(n);
    if (m_restOffset >= av->size) m_rest.reset();
    return S_OK;
  }
  FfPacketPtr p = m_owner->Demux().Next(m_stream);
  // S_FALSE tells the CSourceStream loop to send end of stream.
  if (!p) return S_FALSE;
  const AVPacket* av = p->av.get();
  const long n = std::min<long>(av->size, room);
  std::memcpy(dst, av->data, static_cast<size_t>(n));
  sample->SetActualDataLength(n);
  // The times the time line handed the packet on with.
  if (p->rtStart != INVALID_TIME) {
    REFERENCE_TIME start = p->rtStart;
    // With no stop time the sample lasts one unit.
    REFERENCE_TIME stop = p->rtStop != INVALID_TIME ? p->rtStop : start + 1;
    sample->SetTime(&start, &stop);
  }
  sample->SetSyncPoint((av->flags & AV_PKT_FLAG_KEY) != 0);
  sample->SetDiscontinuity(m_first || p->bDiscontinuity);
  m_first = false;
  // The pin keeps the lost-before flag of the last packet it started sending.
  m_bLostBefore = p->bLostBefore;
  if (n < av->size) {
    m_rest = std::move(p);
    m_restOffset = static_cast<int>(n);
  }
  return S_OK;
}

STDMETHODIMP CFfDemuxPin::GetDuration(LONGLONG* d) {
  if (!d) return E_POINTER;
  *d = m_owner->Demux().Duration();
  return S_OK;
}
STDMETHODIMP CFfDemuxPin::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD) {
  // Playing always starts at the beginning; asking for it is fine.
  if ((currentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_NoPositioning) return S_OK;
  if ((currentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning && current && *current == 0)
    return S_OK;
  return E_NOTIMPL;
}
STDMETHODIMP CFfDemuxPin::GetPositions(LONGLONG* current, LONGLONG* stop) {
  // The position reported is always the start.
  if (current) *current = 0;
  if (stop) *stop = m_owner->Demux().Duration();
  return S_OK;
}
// Only rate 1 is accepted.
STDMETHODIMP CFfDemuxPin::SetRate(double rate) { return rate == 1.0 ? S_OK : E_NOTIMPL; }
STDMETHODIMP CFfDemuxPin::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  *rate = 1.0;
  return S_OK;
}

// ---------------------------------------------------------------------------
// CFfDemuxSource

CFfDemuxSource::CFfDemuxSource(LPCTSTR name, LPUNKNOWN outer, REFCLSID clsid) : CSource(name, outer, clsid) {}

// Deleting a CSourceStream removes it from m_paStreams, which ends the loop. The demuxer member is
// destroyed after this body runs.
CFfDemuxSource::~CFfDemuxSource() {
  // The pins read the demuxer: they go before it does.
  while (!m_paStreams.empty()) delete m_paStreams.back();
  m_retired.clear();
}

STDMETHODIMP CFfDemuxSource::Pause() {
  {
    CAutoLock lock(&m_cStateLock);
    // Only on leaving Stopped: connected pins mark their streams wanted before Rewind, which adds
    // only wanted streams. Both happen before CSource::Pause starts the pin threads.
    if (m_State == State_Stopped) {
      for (CSourceStream* s : m_paStreams) {
        auto* pin = static_cast<CFfDemuxPin*>(s);
        m_demux.SetWanted(pin->Stream(), pin->IsConnected());
      }
      m_demux.Rewind();
    }
  }
  return CSource::Pause();
}

HRESULT STDMETHODCALLTYPE CFfDemuxSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IRunReport) return GetInterfaceAs<IRunReport>(this, ppv);
  return CSource::NonDelegatingQueryInterface(riid, ppv);
}

// Returns a reason when an MS ADPCM format block contradicts itself, else empty (also for other
// tags or a short block).
std::string CFfDemuxSource::SoundFormatUnfit(const CMediaType& mt) {
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
  if (!wfx || mt.cbFormat < sizeof(WAVEFORMATEX)) return {};
  const BYTE* extra = mt.pbFormat + sizeof(WAVEFORMATEX);
  const size_t extraLen = std::min<size_t>(wfx->cbSize, mt.cbFormat - sizeof(WAVEFORMATEX));
  char text[300];
  if (wfx->wFormatTag == 0x0002) {
    // MS ADPCM states its samples a block and its coefficient pairs (seven
    // of them the standard ones); a block holds a header of 7 bytes a
    // channel and then two samples a byte a channel.
    const int ch = wfx->nChannels;
    const int samples = extraLen >= 4 ? extra[0] | extra[1] << 8 : -1;
    const int coefs = extraLen >= 4 ? extra[2] | extra[3] << 8 : -1;
    // The set-up data must hold the two counts and at least 7 coefficient pairs of 4 bytes, plus
    // every pair it counts. Samples per block must match: a mono 256-byte block needs
    // (256−7)·2/1+2 = 500, and a stereo 512-byte block needs (512−14)·2/2+2 = 500.
    const bool fits = ch > 0 && extraLen >= 4 + 4 * 7 && coefs >= 7 && static_cast<size_t>(4 + 4 * coefs) <= extraLen &&
                      wfx->nBlockAlign > 7 * ch && samples == (wfx->nBlockAlign - 7 * ch) * 2 / ch + 2;
    if (fits) return {};
    std::snprintf(text, sizeof text,
                  "its format tag 0x0002 (MS ADPCM) does not fit its own format data (%zu bytes of set-up, blocks of "
                  "%u bytes), so its sound is of another codec: it is not decoded",
                  extraLen, wfx->nBlockAlign);
    return text;
  }
  return {};
}

// Replaces a header byte rate that disagrees with the stream's own, appends a note, and rewrites
// the stream's codec bit_rate too, which the pin constructor later sizes buffers from.
void CFfDemuxSource::CheckSoundByteRate(int stream, int number, CMediaType& mt) {
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt.pbFormat);
  if (!wfx || mt.cbFormat < sizeof(WAVEFORMATEX)) return;
  const DWORD stated = wfx->nAvgBytesPerSec;
  double own = 0;
  const char* witness = "";
  if (wfx->wFormatTag == WAVE_FORMAT_PCM || wfx->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
    // PCM's is its block times its rate.
    own = static_cast<double>(wfx->nBlockAlign) * wfx->nSamplesPerSec;
    if (own <= 0 || stated == own) return;
    witness = "its block align and rate give";
  } else {
    own = m_demux.StreamByteRate(stream);
    // Only far off: a stated rate is an average, the packets' a first few
    // seconds'.
    if (!(own > 0) || (stated > 0 && !StreamPolicy().LengthsDisagree(stated, own))) return;
    // Writers state whole kbit/s.
    own = std::max(125.0, std::round(own / 125) * 125);
    witness = "its packets hold over their times";
  }
  char text[300];
  std::snprintf(text, sizeof text,
                "Sound stream %d: its header's byte rate of %lu bytes/s is far from what %s (%.0f bytes/s); it is "
                "read at that.\n",
                number, static_cast<unsigned long>(stated), witness, own);
  m_strNote += text;
  wfx->nAvgBytesPerSec = static_cast<DWORD>(own);
  m_demux.Context()->streams[stream]->codecpar->bit_rate = static_cast<int64_t>(own) * 8;
}

// Makes one pin per typed stream and records why any picture or sound stream is passed over. Names
// count only the pins made, by kind: the prefix plus 0, 1, and so on. With no pins it returns
// VFW_E_INVALID_FILE_FORMAT.
HRESULT CFfDemuxSource::CreatePins(const wchar_t* videoPrefix, const wchar_t* audioPrefix) {
  AVFormatContext* fmt = m_demux.Context();
  if (!fmt) return E_UNEXPECTED;
  int video = 0, audio = 0;
  m_account->ClearPassedOver();
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    CMediaType mt;
    if (!CFfDemux::StreamType(fmt->streams[i], mt)) {
      // A picture or sound stream without a type cannot be read: the job's
      // account says so, naming why.
      if (const std::string why = CFfDemux::Untyped(fmt->streams[i]); !why.empty())
        m_account->PassedOver(
            fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? RunStream::kPicture : RunStream::kSound, i,
            why, avcodec_get_name(fmt->streams[i]->codecpar->codec_id));
      continue;
    }
    const bool isVideo = mt.majortype == MEDIATYPE_Video;
    if (!isVideo) {
      if (const std::string why = SoundFormatUnfit(mt); !why.empty()) {
        m_account->PassedOver(RunStream::kSound, i, why, avcodec_get_name(fmt->streams[i]->codecpar->codec_id));
        continue;
      }
      CheckSoundByteRate(static_cast<int>(i), audio, mt);
    }
    int width = 0, height = 0;
    if (isVideo && m_demux.StreamPictureSize(static_cast<int>(i), &width, &height)) {
      BITMAPINFOHEADER* bih = VideoBitmapHeader(mt);
      if (bih->biWidth != width || bih->biHeight != height) {
        m_strNote += PictureSizeNote(width, height, bih->biWidth, bih->biHeight);
        // The pixels keep their shape.
        LONG ax = 0, ay = 0;
        VideoDisplayAspect(mt, &ax, &ay);
        // Pixel shape as ax·height : ay·width. For a 720x480 header at 4:3 that is 1920:2160,
        // which DisplayAspectOf turns into a display aspect for the packets' size.
        const int64_t pixelX = int64_t{ax} * bih->biHeight, pixelY = int64_t{ay} * bih->biWidth;
        // The rectangles begin both kinds of block.
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat);
        vih->rcSource = {0, 0, width, height};
        vih->rcTarget = vih->rcSource;
        bih->biWidth = width;
        bih->biHeight = height;
        bih->biSizeImage = static_cast<DWORD>(width * height * 3);
        if (DisplayAspectOf(width, height, pixelX, pixelY, &ax, &ay)) SetVideoDisplayAspect(mt, ax, ay);
      }
    }
    const std::wstring name = (isVideo ? videoPrefix : audioPrefix) + std::to_wstring(isVideo ? video++ : audio++);
    HRESULT phr = S_OK;
    // The base constructor adds the pin to m_paStreams, which owns it from then on.
    new CFfDemuxPin(&phr, this, name.c_str(), static_cast<int>(i), mt);  // owned by the filter's pin list
    if (FAILED(phr)) return phr;
  }
  return m_paStreams.empty() ? VFW_E_INVALID_FILE_FORMAT : S_OK;
}

// Disconnects each connected pin on both sides and takes it out of the filter's list. The pin is
// kept in m_retired, which the destructor clears.
void CFfDemuxSource::RetirePins() {
  CAutoLock lock(&m_cStateLock);
  while (!m_paStreams.empty()) {
    auto* pin = static_cast<CFfDemuxPin*>(m_paStreams.back());
    if (CComPtr<IPin> peer = pin->GetConnected()) {
      peer->Disconnect();
      pin->Disconnect();
    }
    RemovePin(pin);
    m_retired.emplace_back(pin);
  }
}
