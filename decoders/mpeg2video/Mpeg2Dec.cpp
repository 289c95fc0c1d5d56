/*
 * Parses an MPEG-1/2 video stream one piece at a time: the caller hands over byte ranges with
 * SetBuffer and calls Parse again and again, and each call returns a state (header seen, picture
 * finished, more input needed, damage). m_action records where the next call resumes.
 * FindStartCode locates start codes, and the bytes up to the next code are gathered in the chunk
 * buffer. Those bytes are either parsed as a sequence, group, extension or picture header, or
 * handed to m_decoder as a slice, which decodes into the current frame buffer from the reference
 * buffers. Pictures sit in pairs in m_pictures (frame or first field, then second field), m_info
 * reports which picture and buffer is current, shown or discarded, and a width of 0xFFFFFFFF in
 * m_sequence marks that no sequence is in force.
 */
#include "decoders/mpeg2video/Mpeg2Dec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "decoders/mpeg2video/Mpeg2HeaderBits.h"
#include "foundation/CpuFeatures.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Indexed by the 4-bit frame rate code of a sequence header; codes with no rate give a period of
// 0, which the sequence extension's scaling keeps at 0.
const uint32_t kFramePeriod[16] = {0,      1126125, 1125000, 1080000, 900900, 900000,
                                   540000, 450450,  450000,  0,       0,      0,
                                   0,      0,       0,       0};

// Sizes beyond any level of the standard; refusing them keeps a damaged
// header from asking for gigabytes of frame buffers.
constexpr uint32_t kMaxLumaSamples = 4096 * 4096;

// Rounds v up to a multiple of a, which must be a power of two for the mask to work: Align(1080,
// 16) = 1088, Align(720, 32) = 736.
uint32_t Align(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

// A sequence end code; Flush feeds these bytes from static storage, so the range stays valid after
// the call returns.
const uint8_t kSequenceEndCode[4] = {0x00, 0x00, 0x01, 0xB7};

}  // namespace

// Memory from std::aligned_alloc is released with std::free.
void CMpeg2Dec::AlignedFree::operator()(void* p) const { std::free(p); }

CMpeg2Dec::CMpeg2Dec() : m_sse2((g_cpu.m_features & CCpuFeatures::SSE2) != 0) {
  // The no-sequence sentinel is set before Init, so ResetInfo in the destructor and in Run always
  // sees a defined width.
  m_sequence.width = 0xFFFFFFFF;
  Init();
}

CMpeg2Dec::~CMpeg2Dec() { ResetInfo(); }

void CMpeg2Dec::Init() {
  m_chunk.reset(static_cast<uint8_t*>(std::aligned_alloc(16, kChunkSize + 16)));
  m_chunkStart = m_chunkPtr = m_chunk.get();
  // No zeros are carried in from earlier input. A code outside the slice range and every handled
  // header makes the first resumption skip ahead to a sequence header.
  m_shift = 0xFFFFFF00;
  m_code = 0xB4;
  // The first Parse clears all picture and buffer state before looking for a sequence header.
  m_action = Action::RESET_SEEK_SEQUENCE;
  m_state = STATE_BUFFER;
  m_sequence.width = 0xFFFFFFFF;
  m_refusedChroma = 0;
  m_bufStart = m_bufEnd = m_bufBegin = nullptr;
  m_base = m_codePos = m_pictureCodePos = 0;
}

void CMpeg2Dec::Close() {
  ResetInfo();
  // With no chunk, Parse reports STATE_BUFFER and CopyChunk copies nothing until Init runs again.
  m_chunk.reset();
  m_chunkStart = m_chunkPtr = nullptr;
}

void CMpeg2Dec::ResetInfo() {
  if (m_sequence.width != 0xFFFFFFFF) m_sequence.width = 0xFFFFFFFF;
  // Frees every frame buffer; a display buffer reported in m_info is invalid once this runs, for
  // example on the Parse after a sequence end.
  for (auto& m : m_fbufMemory) m.reset();
  for (auto& f : m_fbuf) f = Mpeg2FrameBuffer{};
  m_info = CMpeg2Info();
  m_picture = &m_pictures[0];
  m_lastReference = nullptr;
  m_prevCodingType = 0;
  m_currentFbuf = nullptr;
  m_ref[0] = m_ref[1] = nullptr;
  m_decoder.m_scan = CMpeg2Decoder::kZigzag;
  m_firstReference = true;
  m_allocated = 0;
  m_firstSlice = 1;
  // 175 is the number of slice codes from 0x01 to 0xAF, counted from m_firstSlice 1.
  m_nbSlices = 175;
  m_userData.clear();
}

void CMpeg2Dec::SetBuffer(const BYTE* start, const BYTE* end) {
  // m_codePos is m_base plus the offset into this range, so code positions count from the start of
  // the whole stream rather than of each range.
  m_base = NextBufferPosition();
  m_bufBegin = start;
  m_bufStart = start;
  // An end before start is taken as an empty range.
  m_bufEnd = end >= start ? end : start;
}

void CMpeg2Dec::Skip(int flag) {
  m_firstSlice = 1;
  // A non-zero flag stops all slice decoding; headers are still parsed and pictures reported,
  // flagged as skipped by SliceStart.
  m_nbSlices = flag ? 0 : 175;
}

void CMpeg2Dec::Flush() {
  // A start code cut at the very end carries nothing; the sequence end code
  // then closes the last slice and gives the held picture.
  m_shift = 0xFFFFFF00;
  SetBuffer(kSequenceEndCode, kSequenceEndCode + sizeof(kSequenceEndCode));
}

// Finds the value byte of the next start code in in[0..n): its index, or n.
// The first bytes go through the shift register, which carries the zeros
// of a start code split across ranges; after that a start code lies wholly
// inside the range and memchr (or the SSE2 scan) finds it quickly.
size_t CMpeg2Dec::FindStartCode(const uint8_t* in, size_t n) {
  // The shift register holds the last three bytes seen, shifted up so the low byte is free.
  // 0x00000100 means 00 00 01 came just before in[i], so in[i] is the code's value byte.
  uint32_t shift = m_shift;
  // Only a value byte at index 0, 1 or 2 can have zeros from the previous range in front of it;
  // any later code lies wholly in `in` and is found by the scans below.
  const size_t head = std::min<size_t>(n, 3);
  for (size_t i = 0; i < head; ++i) {
    if (shift == 0x00000100) {
      m_shift = 0xFFFFFF00;
      m_code = in[i];
      m_codePos = m_base + static_cast<uint64_t>(in + i - m_bufBegin);
      return i;
    }
    shift = (shift | in[i]) << 8;
  }
  // k is the candidate position of the 01 byte, with its two zeros at k-2 and k-1.
  size_t k = 2;
#if defined(__SSE2__)
  if (m_sse2) {
    // Sixteen candidate positions of the 01 byte at a time, each with the
    // two zeros before it; the code byte after it stays inside the range.
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    // k + 17 <= n keeps the three 16-byte loads and the value byte at k + 16 inside the range.
    for (; k + 17 <= n; k += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k - 2));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k - 1));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
      const int hits = _mm_movemask_epi8(
          _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, b), zero), _mm_cmpeq_epi8(c, one)));
      if (hits) {
        // The lowest set bit is the earliest start code, so codes are never reported out of order.
        k += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
        m_shift = 0xFFFFFF00;
        m_code = in[k + 1];
        m_codePos = m_base + static_cast<uint64_t>(in + k + 1 - m_bufBegin);
        return k + 1;
      }
    }
  }
#endif
  while (k + 1 < n) {
    // Searches only up to n - 2, so the value byte at k + 1 is inside the range.
    const void* hit = std::memchr(in + k, 0x01, n - 1 - k);
    if (!hit) break;
    k = static_cast<size_t>(static_cast<const uint8_t*>(hit) - in);
    if (in[k - 1] == 0 && in[k - 2] == 0) {
      m_shift = 0xFFFFFF00;
      m_code = in[k + 1];
      m_codePos = m_base + static_cast<uint64_t>(in + k + 1 - m_bufBegin);
      return k + 1;
    }
    ++k;
  }
  // No code found: the last three bytes are kept in the register so that a code split across this
  // range and the next is still seen.
  if (n >= 3)
    shift = uint32_t{in[n - 3]} << 24 | uint32_t{in[n - 2]} << 16 | uint32_t{in[n - 1]} << 8;
  m_shift = shift;
  return n;
}

// Appends input to the chunk up to and including the next start code's value byte, so a finished
// chunk ends with the four bytes of that code. Returns 1 when a code was reached, 0 when all input
// was used without one, and -1 when the chunk filled first. The 16 bytes allocated past kChunkSize
// are never written here, because room counts from kChunkSize.
int CMpeg2Dec::CopyChunk() {
  if (!m_chunk) return 0;
  const size_t avail = static_cast<size_t>(m_bufEnd - m_bufStart);
  const size_t room = kChunkSize - static_cast<size_t>(m_chunkPtr - m_chunk.get());
  const size_t limit = std::min(avail, room);
  const size_t at = FindStartCode(m_bufStart, limit);
  const size_t n = at < limit ? at + 1 : limit;
  std::memcpy(m_chunkPtr, m_bufStart, n);
  m_chunkPtr += n;
  m_bufStart += n;
  if (at < limit) return 1;
  // Example: room 10, avail 10, no code → chunk exactly full, -1; room 10, avail 4 → input
  // exhausted, 0.
  return limit < avail || (avail == room && avail != 0) ? -1 : 0;
}

int CMpeg2Dec::SkipChunk() {
  const size_t n = static_cast<size_t>(m_bufEnd - m_bufStart);
  const size_t at = FindStartCode(m_bufStart, n);
  if (at < n) {
    // Consumes the value byte too, so the next scan starts after this code; m_code now names the
    // header or slice that follows.
    m_bufStart += at + 1;
    return 1;
  }
  m_bufStart = m_bufEnd;
  return 0;
}

int CMpeg2Dec::Run(Action a) {
  switch (a) {
    // -1 tells Parse to go on to the slice loop instead of returning a state.
    case Action::NONE: return -1;
    case Action::SEEK_HEADER: return SeekHeader();
    case Action::HEADER_LOOP: return HeaderLoop();
    case Action::PICTURE_START: return PictureStart();
    case Action::SEQUENCE_END: return SequenceEnd();
    case Action::SLICE_START: return SliceStart();
    case Action::SEEK_SEQUENCE: return SeekSequence();
    case Action::RESET_SEEK_SEQUENCE:
      ResetInfo();
      m_action = Action::SEEK_SEQUENCE;
      return SeekSequence();
    case Action::TAKE_NEW_SEQUENCE: return TakeNewSequence();
  }
  return -1;
}

int CMpeg2Dec::Parse() {
  if (!m_chunk) return STATE_BUFFER;
  if (m_action != Action::NONE) {
    const int r = Run(m_action);
    // A negative result means the action finished without a state to report, so parsing continues
    // into the slice loop.
    if (r >= 0) return r;
  }
  for (;;) {
    // When the current picture's slices are not decoded, nbSlices 0 sends every slice code to
    // SkipChunk below.
    const uint8_t nbSlices = m_decodeSlices ? m_nbSlices : 0;
    // The unsigned byte difference keeps only slice codes: 0x00 becomes 255 and 0xB3 becomes 178,
    // neither below 175, while 0x01 to 0xAF give 0 to 174.
    while (static_cast<uint8_t>(m_code - m_firstSlice) < nbSlices) {
      // The code is saved because CopyChunk replaces m_code with the code that ends this slice.
      const uint8_t code = m_code;
      const int r = CopyChunk();
      if (r == 0) return STATE_BUFFER;
      if (r < 0) {
        EmptyChunk();
        m_action = Action::SEEK_HEADER;
        // A slice longer than the chunk is dropped, and parsing resumes at the next start code.
        return STATE_INVALID;
      }
      // The trailing four bytes are the start code that ended the slice.
      const size_t size = static_cast<size_t>(m_chunkPtr - m_chunkStart) - 4;
      if (code >= 0x01 && code <= 0xAF) m_decoder.DecodeSlice(code, m_chunkStart, size);
      EmptyChunk();
    }
    if (m_code >= 0x01 && m_code <= 0xAF) {
      if (!SkipChunk()) return STATE_BUFFER;
      continue;
    }
    break;
  }
  switch (m_code) {
    case 0x00:
      m_action = Action::PICTURE_START;
      // The state is that of the previous picture (for example STATE_SLICE once its slices are
      // done); the new picture's header is read on the next call.
      return m_state;
    case 0xB3:
    case 0xB8:
    case 0xB7:
      m_action = m_code == 0xB7 ? Action::SEQUENCE_END : Action::HEADER_LOOP;
      // A finished picture is reported first; the header is read on the following call through the
      // action just set.
      if (m_state == STATE_SLICE) return STATE_SLICE;
      m_state = STATE_INVALID;
      return STATE_INVALID;
    case 0xBE:
      m_action = Action::SEEK_HEADER;
      return STATE_INVALID_END;
    default:
      m_action = Action::SEEK_HEADER;
      return STATE_INVALID;
  }
}

int CMpeg2Dec::SeekHeader() {
  if (!SkipChunk()) return STATE_BUFFER;
  m_action = Action::NONE;
  return -1;
}

int CMpeg2Dec::HeaderLoop() {
  // Recorded first so a STATE_BUFFER return resumes this loop with the same partly filled chunk.
  m_action = Action::HEADER_LOOP;
  for (;;) {
    const uint8_t code = m_code;
    const int r = CopyChunk();
    if (r == 0) return STATE_BUFFER;
    if (r < 0) {
      EmptyChunk();
      // A header too long for the chunk ends this header run; the code is set to one SeekSequence
      // never stops at, so it skips to the next usable start code.
      m_code = 0xB4;
      m_action = Action::SEEK_SEQUENCE;
      return STATE_INVALID;
    }
    const size_t n = static_cast<size_t>(m_chunkPtr - m_chunkStart) - 4;
    bool ok;
    switch (code) {
      case 0x00: ok = ParsePictureHeader(m_chunkStart, n); break;
      case 0xB5: ok = ParseExtension(m_chunkStart, n); break;
      case 0xB2: AddUserData(m_chunkStart, n); ok = true; break;
      case 0xB3: ok = ParseSequenceHeader(m_chunkStart, n); break;
      case 0xB8: ok = ParseGop(m_chunkStart, n); break;
      default: ok = false; break;
    }
    EmptyChunk();
    if (!ok) {
      m_action = Action::SEEK_SEQUENCE;
      m_state = STATE_INVALID;
      return STATE_INVALID;
    }
    const uint8_t next = m_code;
    const int s = m_state;
    // A picture header with a slice after it is complete: matrices set by a quantiser matrix
    // extension take effect for this picture's slices.
    if ((s == STATE_PICTURE || s == STATE_PICTURE_2ND) && next >= 0x01 && next <= 0xAF) {
      // Any slice may open the picture: a damaged or missing first slice
      // should not cost the whole picture.
      if (m_newMatrices & 1) std::memcpy(m_decoder.m_intraMatrix, m_newIntra, 64);
      if (m_newMatrices & 2) std::memcpy(m_decoder.m_nonIntraMatrix, m_newNonIntra, 64);
      m_newMatrices = 0;
      m_action = Action::SLICE_START;
      return s;
    }
    // FinishSequence sets the next action itself; for a group next it leaves HEADER_LOOP, which
    // reads the group header.
    if (s == STATE_SEQUENCE && next == 0xB8) return FinishSequence();
    if (s == STATE_SEQUENCE && next == 0x00) {
      m_action = Action::PICTURE_START;
      return FinishSequence();
    }
    if (s == STATE_GOP && next == 0x00) {
      m_action = Action::PICTURE_START;
      return STATE_GOP;
    }
    const bool groupState = s == STATE_SEQUENCE || s == STATE_PICTURE || s == STATE_PICTURE_2ND;
    // User data may follow a sequence, group or picture header, and extensions a sequence or
    // picture header; either way the loop reads the next header.
    if ((next == 0xB2 && (groupState || s == STATE_GOP)) || (next == 0xB5 && groupState)) continue;
    if (s == STATE_SEQUENCE) {
      // A whole sequence header whose group or picture is lost (bytes
      // skipped after it, or the header of the format block ahead of data
      // from the middle of a stream) still stands: the next group or picture
      // goes on with it. A writer that states its sequence only once would
      // otherwise lose every picture after damage.
      const int r = FinishSequence();
      // FinishSequence chose HEADER_LOOP for a next code that no header run accepts;
      // resynchronising instead lets a group, picture or sequence end go on with the sequence now
      // in force. A pending TAKE_NEW_SEQUENCE is left as it is.
      if (m_action == Action::HEADER_LOOP) m_action = Action::SEEK_SEQUENCE;
      return r;
    }
    m_action = Action::SEEK_SEQUENCE;
    m_state = STATE_INVALID;
    return STATE_INVALID;
  }
}

// Requires first to be the even slot of a pair in m_pictures; the second field is the odd slot
// after it.
Mpeg2Picture* CMpeg2Dec::SecondFieldOf(Mpeg2Picture* first) {
  return first + 1;
}

int CMpeg2Dec::PictureStart() {
  m_pictureCodePos = m_codePos;
  // The last picture decoded was a lone first field, so this header is its second field and takes
  // the odd slot of the same pair.
  if (m_state == STATE_SLICE_1ST) {
    m_state = STATE_PICTURE_2ND;
    const ptrdiff_t pair = (m_picture - m_pictures) / 2;
    m_picture = &m_pictures[pair * 2 + 1];
  } else {
    m_state = STATE_PICTURE;
    ptrdiff_t pair = (m_picture - m_pictures) / 2;
    if (m_prevCodingType == CMpeg2Decoder::I_TYPE || m_prevCodingType == CMpeg2Decoder::P_TYPE)
      pair ^= 1;
    m_picture = &m_pictures[pair * 2];
  }
  m_picture->flags = 0;
  // Each picture starts with the offsets of the last picture display extension until its own
  // extension replaces them.
  for (auto& o : m_picture->display_offset) {
    o.x = m_lastOffset[0];
    o.y = m_lastOffset[1];
  }
  return HeaderLoop();
}

int CMpeg2Dec::SliceStart() {
  m_userData.clear();
  m_info.m_user_data = nullptr;
  m_info.m_user_data_len = 0;
  // A field picture (one field) that is not itself the second field leaves STATE_SLICE_1ST, which
  // makes the next PictureStart pair it as a second field.
  m_state = (m_picture->nb_fields < 2 && m_state != STATE_PICTURE_2ND) ? STATE_SLICE_1ST : STATE_SLICE;
  const bool b = m_decoder.m_codingType == CMpeg2Decoder::B_TYPE;
  // A B picture whose forward reference never arrived (an open group met
  // first after a reset) cannot be decoded; it is skipped, not shown.
  m_decodeSlices = m_nbSlices && m_currentFbuf && !(b && !m_ref[1]);
  if (m_decodeSlices) {
    // For a B picture the older reference (m_ref[1]) predicts forward and the newer one (m_ref[0])
    // backward; a P picture uses only the newer one.
    Mpeg2FrameBuffer* fwd = b ? m_ref[1] : m_ref[0];
    Mpeg2FrameBuffer* bwd = b ? m_ref[0] : nullptr;
    m_decoder.PreparePicture(m_currentFbuf->buf, fwd ? fwd->buf : nullptr, bwd ? bwd->buf : nullptr);
  } else {
    m_picture->flags |= Mpeg2Picture::FLAG_SKIP;
  }
  m_action = Action::NONE;
  return -1;
}

int CMpeg2Dec::SeekSequence() {
  for (;;) {
    const bool inForce = m_sequence.width != 0xFFFFFFFF;
    // Without a sequence in force only a sequence header can restart decoding. With one in force,
    // a sequence end, group or picture header can also carry on under it.
    if (m_code == 0xB3 || (inForce && (m_code == 0xB7 || m_code == 0xB8 || m_code == 0x00))) break;
    if (!SkipChunk()) return STATE_BUFFER;
  }
  EmptyChunk();
  if (m_code == 0x00) return PictureStart();
  // A sequence end met while resynchronising still ends the sequence (and
  // gives its held picture) rather than being read as a header.
  if (m_code == 0xB7) return SequenceEnd();
  return HeaderLoop();
}

void CMpeg2Dec::ClearPicturePointers() {
  m_info.m_current_picture = m_info.m_current_picture_2nd = nullptr;
  m_info.m_display_picture = m_info.m_display_picture_2nd = nullptr;
  m_info.m_current_fbuf = m_info.m_display_fbuf = m_info.m_discard_fbuf = nullptr;
}

int CMpeg2Dec::SequenceEnd() {
  m_state = STATE_END;
  ClearPicturePointers();
  // A sequence end releases the reference held back by display reordering; low delay holds nothing
  // back, and a sequence with no reference decoded yet has nothing to show.
  if (m_sequence.width != 0xFFFFFFFF && !(m_sequence.flags & Mpeg2Sequence::FLAG_LOW_DELAY) &&
      m_lastReference && !m_firstReference) {
    m_info.m_display_picture = m_lastReference;
    if (m_lastReference->nb_fields < 2) m_info.m_display_picture_2nd = SecondFieldOf(m_lastReference);
    // The reference held for display is the one the last reference picture
    // was decoded into: the current buffer when nothing followed it.
    Mpeg2FrameBuffer* held =
        (m_prevCodingType == CMpeg2Decoder::B_TYPE) ? m_ref[0] : m_currentFbuf;
    m_info.m_display_fbuf = held;
    // The older of the two references leaves use; the caller must take the shown buffer before the
    // next Parse, whose RESET_SEEK_SEQUENCE frees every frame buffer.
    m_info.m_discard_fbuf = (m_prevCodingType == CMpeg2Decoder::B_TYPE) ? m_ref[1] : m_ref[0];
  }
  m_action = Action::RESET_SEEK_SEQUENCE;
  m_firstReference = true;
  return STATE_END;
}

int CMpeg2Dec::TakeNewSequence() {
  // Frame buffers sized for the old sequence are freed before the new sizes are taken.
  ResetInfo();
  m_sequence = m_newSequence;
  m_info.m_sequence = &m_sequence;
  m_decoder.m_width = static_cast<int>(m_sequence.width);
  m_decoder.m_height = static_cast<int>(m_sequence.height);
  m_decoder.m_mpeg1 = !(m_sequence.flags & Mpeg2Sequence::FLAG_MPEG2);
  m_decoder.m_verticalPositionExtension = m_sequence.picture_height > 2800;
  m_state = STATE_SEQUENCE;
  m_action = m_code == 0x00 ? Action::PICTURE_START : Action::HEADER_LOOP;
  return STATE_SEQUENCE;
}

int CMpeg2Dec::FinishSequence() {
  Mpeg2Sequence& s = m_newSequence;
  // The all-ones 18-bit rate is taken as zero. Rates count 400-bit units, so multiplying by 50
  // gives bytes per second, after any extension bits were added.
  if (s.byte_rate == 0x3FFFF) s.byte_rate = 0;
  s.byte_rate *= 50;
  // Pixel aspect ratio.
  uint32_t pw = 0, ph = 0;
  const uint32_t c = m_aspectCode;
  if (!(s.flags & Mpeg2Sequence::FLAG_MPEG2)) {
    switch (c) {
      case 0: case 15: break;
      case 1: pw = ph = 1; break;
      case 3: pw = 64; ph = 45; break;
      case 6: pw = 32; ph = 27; break;
      case 12: pw = 8; ph = 9; break;
      // Example: code 2 gives 88 * 2 + 1171 = 1347 over 2000.
      default: pw = 88 * c + 1171; ph = 2000; break;
    }
  } else {
    switch (c) {
      case 1: pw = ph = 1; break;
      // Display aspect is turned into pixel aspect using the display size. Example: 4:3 at 720 x
      // 576 gives 2304 : 2160, reduced by the gcd 144 to 16 : 15.
      case 2: pw = s.display_height * 4; ph = s.display_width * 3; break;
      case 3: pw = s.display_height * 16; ph = s.display_width * 9; break;
      case 4: pw = s.display_height * 221; ph = s.display_width * 100; break;
      default: break;
    }
  }
  if (pw && ph) {
    const uint32_t g = std::gcd(pw, ph);
    pw /= g;
    ph /= g;
  }
  s.pixel_width = pw;
  s.pixel_height = ph;

  // Matrices from the sequence header, or from an extension after it, take effect here, before any
  // picture of this sequence.
  if (m_newMatrices & 1) std::memcpy(m_decoder.m_intraMatrix, m_newIntra, 64);
  if (m_newMatrices & 2) std::memcpy(m_decoder.m_nonIntraMatrix, m_newNonIntra, 64);
  m_newMatrices = 0;

  if (m_sequence.width != 0xFFFFFFFF) {
    // Rate and buffer size may differ between repeats without making a new sequence, so they are
    // copied before the comparison.
    m_sequence.byte_rate = s.byte_rate;
    m_sequence.vbv_buffer_size = s.vbv_buffer_size;
    // Compares the struct's leading bytes through profile_level_id; this depends on the fields
    // that define a sequence lying before that member.
    if (std::memcmp(&m_sequence, &s, offsetof(Mpeg2Sequence, profile_level_id) + 1) == 0) {
      m_state = STATE_SEQUENCE_REPEATED;
      m_info.m_sequence = &m_sequence;
      return STATE_SEQUENCE_REPEATED;
    }
    // A changed sequence: end the old one as a sequence end code would, so
    // that its held picture is still shown, then take the new one at once
    // instead of waiting for the next sequence header.
    SequenceEnd();
    m_action = Action::TAKE_NEW_SEQUENCE;
    // STATE_END is reported now; TakeNewSequence runs on the next call and frees the old frame
    // buffers.
    return STATE_END;
  }
  m_action = m_code == 0x00 ? Action::PICTURE_START : Action::HEADER_LOOP;
  m_sequence = s;
  m_info.m_sequence = &m_sequence;
  m_decoder.m_width = static_cast<int>(s.width);
  m_decoder.m_height = static_cast<int>(s.height);
  m_decoder.m_mpeg1 = !(s.flags & Mpeg2Sequence::FLAG_MPEG2);
  m_decoder.m_verticalPositionExtension = s.picture_height > 2800;
  m_state = STATE_SEQUENCE;
  return STATE_SEQUENCE;
}

bool CMpeg2Dec::ParseSequenceHeader(const uint8_t* p, size_t n) {
  CHeaderBits bits(p, n);
  const uint32_t hs = bits.Get(12);
  const uint32_t vs = bits.Get(12);
  m_aspectCode = bits.Get(4);
  const uint32_t rate = bits.Get(4);
  const uint32_t bitRate = bits.Get(18);
  const uint32_t marker = bits.Get(1);
  const uint32_t vbv = bits.Get(10);
  const uint32_t constrained = bits.Get(1);
  // A missing marker bit, a zero size or a header shorter than its fields is refused.
  if (!marker || !hs || !vs || bits.Short()) return false;
  Mpeg2Sequence& s = m_newSequence;
  s = Mpeg2Sequence{};
  s.picture_width = s.display_width = hs;
  s.picture_height = s.display_height = vs;
  s.width = Align(hs, 16);
  s.height = Align(vs, 16);
  s.chroma_width = s.width / 2;
  s.chroma_height = s.height / 2;
  s.frame_period = kFramePeriod[rate];
  s.byte_rate = bitRate;
  // The buffer size counts 16-kbit units, that is 2048 bytes each.
  s.vbv_buffer_size = vbv * 2048;
  s.flags = constrained ? 0xA6 : 0xA4;
  LoadSequenceMatrices(bits, m_newIntra, m_newNonIntra);
  if (bits.Short()) return false;
  // Both matrices are pending, so FinishSequence loads them before the first picture.
  m_newMatrices = 3;
  s.profile_level_id = 0x80;
  m_lastOffset[0] = m_lastOffset[1] = 0;
  // After a sequence header only a sequence extension is taken.
  m_extAllowed = 1u << 1;
  m_state = STATE_SEQUENCE;
  ClearPicturePointers();
  m_info.m_user_data = nullptr;
  m_info.m_user_data_len = 0;
  m_info.m_gop = nullptr;
  m_userData.clear();
  // The header is parsed even when refused for size. Example: 4096 x 4096 passes exactly, 4112 x
  // 4096 fails.
  return s.width * s.height <= kMaxLumaSamples;
}

bool CMpeg2Dec::ParseExtension(const uint8_t* p, size_t n) {
  CHeaderBits bits(p, n);
  const uint32_t id = bits.Get(4);
  // Each id has one bit of m_extAllowed, cleared when taken. An extension out of place or repeated
  // is ignored without failing the header run.
  if (!(m_extAllowed & (1u << id))) return true;
  m_extAllowed &= ~(1u << id);
  switch (id) {
    case 1: {  // sequence extension
      Mpeg2Sequence& s = m_newSequence;
      s.profile_level_id = static_cast<uint8_t>(bits.Get(8));
      const uint32_t progressive = bits.Get(1);
      const uint32_t chroma = bits.Get(2);
      const uint32_t hx = bits.Get(2), vx = bits.Get(2);
      const uint32_t rateExt = bits.Get(12);
      const uint32_t marker = bits.Get(1);
      const uint32_t vbvExt = bits.Get(8);
      const uint32_t lowDelay = bits.Get(1);
      const uint32_t fn = bits.Get(2), fd = bits.Get(5);
      // Frame buffers hold 4:2:0 planes only; other chroma formats would
      // write past them, so they are refused like any bad header, and the
      // format is kept for the caller to name.
      if (!marker || bits.Short()) return false;
      if (chroma != 1) {
        if (chroma > 1) m_refusedChroma = chroma;
        return false;
      }
      // The extension adds two high bits to each 12-bit size; hx 1 turns 1920 into 1920 + 4096.
      s.picture_width += hx << 12;
      s.picture_height += vx << 12;
      s.display_width = s.picture_width;
      s.display_height = s.picture_height;
      s.flags |= Mpeg2Sequence::FLAG_MPEG2;
      s.width = Align(s.picture_width, 16);
      s.height = Align(s.picture_height, 16);
      if (!progressive) {
        s.flags &= ~Mpeg2Sequence::FLAG_PROGRESSIVE_SEQUENCE;
        // Interlaced frames round to 32 lines so each field holds whole macroblock rows: 720 lines
        // give 736 instead of 720.
        s.height = Align(s.picture_height, 32);
      }
      if (lowDelay) s.flags |= Mpeg2Sequence::FLAG_LOW_DELAY;
      s.chroma_width = s.width / 2;
      s.chroma_height = s.height / 2;
      s.byte_rate += rateExt << 18;
      s.vbv_buffer_size += (vbvExt << 10) * 2048;
      // 64-bit arithmetic keeps the product from overflowing before the division.
      s.frame_period = static_cast<uint32_t>(uint64_t{s.frame_period} * (fd + 1) / (fn + 1));
      // Only a sequence display extension may follow.
      m_extAllowed = 1u << 2;
      return s.width * s.height <= kMaxLumaSamples;
    }
    case 2: {  // sequence display extension
      Mpeg2Sequence& s = m_newSequence;
      bits.Get(3);
      if (bits.Get(1)) {
        s.colour_primaries = static_cast<uint8_t>(bits.Get(8));
        s.transfer_characteristics = static_cast<uint8_t>(bits.Get(8));
        s.matrix_coefficients = static_cast<uint8_t>(bits.Get(8));
      }
      const uint32_t dw = bits.Get(14);
      const uint32_t marker = bits.Get(1);
      const uint32_t dh = bits.Get(14);
      if (!marker || bits.Short()) return false;
      s.display_width = dw;
      s.display_height = dh;
      return true;
    }
    case 3:  // quantiser matrix extension
      if (bits.Get(1)) {
        LoadMatrix(bits, m_newIntra);
        m_newMatrices |= 1;
      }
      if (bits.Get(1)) {
        LoadMatrix(bits, m_newNonIntra);
        m_newMatrices |= 2;
      }
      return !bits.Short();
    case 4:
      return true;
    case 7: {  // picture display extension
      // One offset per shown field, halved in a progressive sequence and kept between 1 and 3.
      // Example: a progressive frame repeated to 6 fields gives 3; a frame with 2 fields gives 1.
      uint32_t count = m_picture->nb_fields;
      if (m_sequence.flags & Mpeg2Sequence::FLAG_PROGRESSIVE_SEQUENCE) count /= 2;
      count = std::clamp<uint32_t>(count, 1, 3);
      uint32_t i = 0;
      for (; i < count; ++i) {
        const int32_t x = bits.GetSigned(16);
        const uint32_t m1 = bits.Get(1);
        const int32_t y = bits.GetSigned(16);
        const uint32_t m2 = bits.Get(1);
        if (!m1 || !m2 || bits.Short()) return false;
        m_picture->display_offset[i].x = m_lastOffset[0] = x;
        m_picture->display_offset[i].y = m_lastOffset[1] = y;
      }
      // Slots without an offset of their own repeat the last one read.
      for (; i < 3; ++i) {
        m_picture->display_offset[i].x = m_lastOffset[0];
        m_picture->display_offset[i].y = m_lastOffset[1];
      }
      return true;
    }
    case 8: {  // picture coding extension
      CMpeg2Decoder& d = m_decoder;
      for (auto& dir : d.m_fCode)
        for (int& f : dir) f = std::clamp<int>(static_cast<int>(bits.Get(4)) - 1, 0, 14);
      d.m_intraDcPrecision = static_cast<int>(bits.Get(2));
      const uint32_t structure = bits.Get(2);
      const uint32_t tff = bits.Get(1);
      d.m_framePredFrameDct = bits.Get(1);
      d.m_concealmentMotionVectors = bits.Get(1);
      d.m_qScaleType = bits.Get(1);
      d.m_intraVlcFormat = bits.Get(1);
      d.m_scan = bits.Get(1) ? CMpeg2Decoder::kAlternate : CMpeg2Decoder::kZigzag;
      const uint32_t rff = bits.Get(1);
      bits.Get(1);  // chroma_420_type
      const uint32_t progressiveFrame = bits.Get(1);
      const uint32_t composite = bits.Get(1);
      uint32_t compositeFields = 0;
      if (composite) compositeFields = bits.Get(20);
      if (structure == 0 || bits.Short()) return false;
      // Field pictures need whole macroblock rows in each field.
      if (structure != 3 && (m_sequence.height % 32)) return false;
      d.m_pictureStructure = static_cast<int>(structure);
      d.m_topFieldFirst = tff;
      uint32_t flags = m_picture->flags;
      uint32_t fields;
      if (structure == 1) {
        flags |= Mpeg2Picture::FLAG_TOP_FIELD_FIRST;
        fields = 1;
      } else if (structure == 2) {
        fields = 1;
      } else if (!(m_sequence.flags & Mpeg2Sequence::FLAG_PROGRESSIVE_SEQUENCE)) {
        fields = 2 + rff;
        if (tff) flags |= Mpeg2Picture::FLAG_TOP_FIELD_FIRST;
      } else {
        // In a progressive sequence the field count says how often the frame is repeated: 2 once,
        // 4 twice, 6 three times (repeat with top field first).
        fields = rff ? (tff ? 6 : 4) : 2;
      }
      if (tff && structure == 3) flags |= Mpeg2Picture::FLAG_TOP_FIELD_FIRST;
      if (rff) flags |= Mpeg2Picture::FLAG_REPEAT_FIRST_FIELD;
      if (progressiveFrame) flags |= Mpeg2Picture::FLAG_PROGRESSIVE_FRAME;
      if (composite)
        flags |= Mpeg2Picture::FLAG_COMPOSITE_DISPLAY | (compositeFields << Mpeg2Picture::COMPOSITE_DISPLAY_SHIFT);
      m_picture->flags = flags;
      m_picture->nb_fields = fields;
      // After a picture coding extension, matrix, extension id 4 and picture display extensions
      // are taken.
      m_extAllowed = (1u << 3) | (1u << 4) | (1u << 7);
      return true;
    }
    default:
      return true;
  }
}

bool CMpeg2Dec::ParseGop(const uint8_t* p, size_t n) {
  CHeaderBits bits(p, n);
  ClearPicturePointers();
  m_userData.clear();
  m_info.m_user_data = nullptr;
  m_info.m_user_data_len = 0;
  const uint32_t drop = bits.Get(1);
  const uint32_t hours = bits.Get(5), minutes = bits.Get(6);
  const uint32_t marker = bits.Get(1);
  const uint32_t seconds = bits.Get(6), pictures = bits.Get(6);
  const uint32_t closed = bits.Get(1), broken = bits.Get(1);
  if (!marker || bits.Short()) return false;
  m_gop.hours = static_cast<uint8_t>(hours);
  m_gop.minutes = static_cast<uint8_t>(minutes);
  m_gop.seconds = static_cast<uint8_t>(seconds);
  m_gop.pictures = static_cast<uint8_t>(pictures);
  // Bit 0 drop frame, bit 1 broken link, bit 2 closed group.
  m_gop.flags = static_cast<uint8_t>(drop | broken << 1 | closed << 2);
  m_info.m_gop = &m_gop;
  m_state = STATE_GOP;
  return true;
}

void CMpeg2Dec::AddUserData(const uint8_t* p, size_t n) {
  // Several user data blocks are joined with 00 00 01 between them, so a reader can split them
  // again.
  if (!m_userData.empty()) {
    const uint8_t join[3] = {0, 0, 1};
    m_userData.insert(m_userData.end(), join, join + 3);
  }
  m_userData.insert(m_userData.end(), p, p + n);
  // Refreshed after every insert, which may move the vector's storage.
  m_info.m_user_data = m_userData.data();
  m_info.m_user_data_len = static_cast<DWORD>(m_userData.size());
}

bool CMpeg2Dec::AllocateFrameBuffers() {
  const size_t w = m_sequence.width, h = m_sequence.height;
  const size_t size = w * h * 3 / 2;
  // Resumes from m_allocated, so after a failed allocation the buffers already made are kept and
  // the next call tries only the rest.
  while (m_allocated < kFrameBuffers) {
    // aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded up.
    AlignedBytes mem(static_cast<uint8_t*>(std::aligned_alloc(16, Align(static_cast<uint32_t>(size), 16))));
    if (!mem) return false;
    // Luma is filled with 16 and both chroma planes with 128, video-range black.
    std::memset(mem.get(), 16, w * h);
    std::memset(mem.get() + w * h, 128, w * h / 2);
    Mpeg2FrameBuffer& f = m_fbuf[m_allocated];
    f.id = static_cast<uint32_t>(m_allocated);
    m_fbufMemory[m_allocated] = std::move(mem);
    OwnPlanes(f);
    ++m_allocated;
  }
  return true;
}

// Points the three plane pointers into the buffer's own block: Y, then U at the luma size, then V
// a quarter luma later. Example: 720 x 576 gives U at 414720 and V at 518400.
void CMpeg2Dec::OwnPlanes(Mpeg2FrameBuffer& f) const {
  const size_t luma = static_cast<size_t>(m_sequence.width) * m_sequence.height;
  uint8_t* mem = m_fbufMemory[f.id].get();
  f.buf[0] = mem;
  f.buf[1] = mem ? mem + luma : nullptr;
  f.buf[2] = mem ? mem + luma + luma / 4 : nullptr;
}

void CMpeg2Dec::SetCurrentFrameMemory(uint8_t* const* planes) {
  if (!m_currentFbuf) return;
  // Null planes put the current buffer back on its own memory; otherwise it decodes into the
  // caller's planes until changed.
  if (!planes) {
    OwnPlanes(*m_currentFbuf);
    return;
  }
  for (int i = 0; i < 3; ++i) m_currentFbuf->buf[i] = planes[i];
}

void CMpeg2Dec::UseOwnFrameMemory() {
  for (int i = 0; i < m_allocated; ++i) OwnPlanes(m_fbuf[i]);
}

bool CMpeg2Dec::ParsePictureHeader(const uint8_t* p, size_t n) {
  if (m_sequence.width == 0xFFFFFFFF) return false;
  CHeaderBits bits(p, n);
  const uint32_t temporal = bits.Get(10);
  const uint32_t type = bits.Get(3);
  bits.Get(16);  // vbv_delay
  // Only types 1 to 4 are accepted.
  if (type < 1 || type > 4) return false;
  const bool lowDelay = m_sequence.flags & Mpeg2Sequence::FLAG_LOW_DELAY;
  CMpeg2Decoder& d = m_decoder;
  if (m_state == STATE_PICTURE_2ND) {
    d.m_secondField = true;
    m_info.m_current_picture_2nd = m_picture;
    m_userData.clear();
    m_info.m_user_data = nullptr;
    m_info.m_user_data_len = 0;
    // A B or low-delay second field is shown with its first field; a reference's second field
    // waits for the reorder.
    if (type == CMpeg2Decoder::B_TYPE || lowDelay) m_info.m_display_picture_2nd = m_picture;
  } else {
    d.m_secondField = false;
    if (m_prevCodingType != CMpeg2Decoder::B_TYPE) {
      m_ref[1] = m_ref[0];
      m_ref[0] = m_currentFbuf;
    }
    ClearPicturePointers();
    m_info.m_current_picture = m_info.m_display_picture = m_picture;
    // With reordering, a reference picture shows the previous reference instead of itself, and the
    // first reference of a sequence shows nothing.
    if (type != CMpeg2Decoder::B_TYPE && !lowDelay) {
      if (m_firstReference) {
        m_info.m_display_picture = nullptr;
        m_firstReference = false;
      } else {
        m_info.m_display_picture = m_lastReference;
        if (m_lastReference && m_lastReference->nb_fields < 2)
          m_info.m_display_picture_2nd = SecondFieldOf(m_lastReference);
        m_info.m_display_fbuf = m_ref[0];
      }
    }
    // Low delay keeps only one reference, so the buffer it leaves goes; otherwise the older of the
    // two goes.
    m_info.m_discard_fbuf = lowDelay ? m_ref[0] : m_ref[1];
    if (!AllocateFrameBuffers()) return false;
    m_currentFbuf = nullptr;
    // The first buffer that is not a reference becomes current. If none is free, m_currentFbuf
    // stays null and SliceStart skips the picture.
    for (auto& f : m_fbuf)
      if (&f != m_ref[0] && &f != m_ref[1]) {
        m_currentFbuf = &f;
        break;
      }
    m_info.m_current_fbuf = m_currentFbuf;
    if (type == CMpeg2Decoder::B_TYPE) {
      // A B picture is shown at once and its buffer is then free again.
      m_info.m_display_fbuf = m_info.m_discard_fbuf = m_currentFbuf;
    } else if (lowDelay) {
      m_info.m_display_fbuf = m_currentFbuf;
    }
    if (type != CMpeg2Decoder::B_TYPE) m_lastReference = m_picture;
    m_prevCodingType = static_cast<int>(type);
  }
  m_extAllowed = 1u << 8;
  m_picture->temporal_reference = temporal;
  m_picture->flags = (m_picture->flags & ~Mpeg2Picture::CODING_TYPE_MASK) | type;
  // A frame of two fields is assumed until a picture coding extension says otherwise.
  m_picture->nb_fields = 2;
  m_picture->rtStart = INVALID_TIME;
  m_picture->rtStop = INVALID_TIME;
  m_picture->rtDecode = INVALID_TIME;
  m_picture->fDelivered = 0;
  LoadPictureCoding(bits, static_cast<int>(type), d);
  // Matrices still pending from before this header are dropped; only a quantiser matrix extension
  // after it sets new ones for its slices.
  m_newMatrices = 0;
  return true;
}
