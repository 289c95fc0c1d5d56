/*
 * Converts time values between scales in exact integer arithmetic, names four-character atom
 * types, and manages a byte buffer that either owns its storage or wraps storage it does not own.
 * Owned storage grows through ReallocateBuffer, which keeps the bytes already held; wrapped
 * storage from SetBuffer cannot grow and is never deleted.
 */
#include "mp4/MP4Base.h"

#include <cstdio>
#include <cstring>
#include <limits>

MP4_UI64 ConvertTime(MP4_UI64 value, MP4_UI32 from_scale, MP4_UI32 to_scale) {
  if (from_scale == 0) return 0;
  // In integers: a single-precision ratio puts 600 units at 600/s one
  // millisecond early, and seeks then land a sample early.
  const unsigned __int128 r = static_cast<unsigned __int128>(value) * to_scale / from_scale;
  return r > std::numeric_limits<MP4_UI64>::max() ? std::numeric_limits<MP4_UI64>::max() : static_cast<MP4_UI64>(r);
}

MP4_UI32 DurationMsFromUnits(MP4_UI64 units, MP4_UI32 scale) {
  if (scale == 0) return 0;
  // The cast keeps only the low 32 bits of the millisecond count.
  return static_cast<MP4_UI32>(ConvertTime(units, scale, 1000));
}

void FormatFourChars(char* buffer, MP4_UI32 type) {
  buffer[0] = static_cast<char>(type >> 24);
  buffer[1] = static_cast<char>(type >> 16);
  buffer[2] = static_cast<char>(type >> 8);
  buffer[3] = static_cast<char>(type);
  buffer[4] = 0;
}

std::string FourCharsToString(MP4_UI32 type) {
  char text[5];
  FormatFourChars(text, type);
  // The explicit length of 4 keeps a zero byte inside the type in the string.
  return std::string(text, 4);
}

std::string PrintableFourChars(MP4_UI32 type) {
  const std::string text = FourCharsToString(type);
  for (char c : text)
    if (c < 0x20 || c > 0x7E) {
      // A byte outside printable ASCII selects the hex form; where char is signed, bytes of 0x80
      // and up are negative and fail the first test.
      char number[16];
      std::snprintf(number, sizeof number, "0x%08X", unsigned(type));
      return number;
    }
  return text;
}

// ---------------------------------------------------------------------------
// MP4_DataBuffer

MP4_DataBuffer::MP4_DataBuffer(MP4_Size size) { ReallocateBuffer(size); }

MP4_DataBuffer::MP4_DataBuffer(const void* data, MP4_Size size) {
  if (SetDataSize(size) == MP4_SUCCESS && size) std::memcpy(m_Buffer, data, size);
}

MP4_DataBuffer::MP4_DataBuffer(const MP4_DataBuffer& other) {
  // The new object holds no data yet, so nothing is copied twice; on allocation failure it stays
  // empty.
  if (ReallocateBuffer(other.m_DataSize) == MP4_SUCCESS) {
    if (other.m_DataSize) std::memcpy(m_Buffer, other.m_Buffer, other.m_DataSize);
    m_DataSize = other.m_DataSize;
  }
}

MP4_DataBuffer& MP4_DataBuffer::operator=(const MP4_DataBuffer& other) {
  if (this != &other) {
    // Resetting to an empty owned state first means ReallocateBuffer copies nothing old and cannot
    // refuse for old data; on failure the object is left empty.
    if (m_BufferIsOwned) delete[] m_Buffer;
    m_Buffer = nullptr;
    m_BufferSize = m_DataSize = 0;
    m_BufferIsOwned = true;
    if (ReallocateBuffer(other.m_DataSize) == MP4_SUCCESS) {
      if (other.m_DataSize) std::memcpy(m_Buffer, other.m_Buffer, other.m_DataSize);
      m_DataSize = other.m_DataSize;
    }
  }
  return *this;
}

MP4_DataBuffer::~MP4_DataBuffer() {
  if (m_BufferIsOwned) delete[] m_Buffer;
}

MP4_Result MP4_DataBuffer::SetBuffer(MP4_Byte* buffer, MP4_Size size) {
  if (m_BufferIsOwned) delete[] m_Buffer;
  m_BufferIsOwned = false;
  m_Buffer = buffer;
  m_BufferSize = size;
  if (m_DataSize > size) m_DataSize = size;
  return MP4_SUCCESS;
}

MP4_Result MP4_DataBuffer::SetBufferSize(MP4_Size size) {
  if (!m_BufferIsOwned) return MP4_FAILURE;
  return ReallocateBuffer(size);
}

MP4_Result MP4_DataBuffer::SetDataSize(MP4_Size size) {
  // Wrapped storage cannot grow, so a size beyond its room fails.
  if (size > m_BufferSize) {
    if (!m_BufferIsOwned) return MP4_FAILURE;
    MP4_Result r = ReallocateBuffer(size);
    if (MP4_FAILED(r)) return r;
  }
  m_DataSize = size;
  return MP4_SUCCESS;
}

MP4_Result MP4_DataBuffer::SetData(const MP4_Byte* data, MP4_Size size) {
  MP4_Result r = SetDataSize(size);
  if (MP4_FAILED(r)) return r;
  if (size) std::memcpy(m_Buffer, data, size);
  return MP4_SUCCESS;
}

MP4_Result MP4_DataBuffer::ReallocateBuffer(MP4_Size size) {
  // Shrinking below the held data would lose bytes, so it is refused.
  if (m_DataSize > size) return MP4_FAILURE;
  MP4_Byte* fresh = nullptr;
  if (size) {
    fresh = new (std::nothrow) MP4_Byte[size];
    if (!fresh) return MP4_ERROR_OUT_OF_MEMORY;
    if (m_Buffer && m_DataSize) std::memcpy(fresh, m_Buffer, m_DataSize);
  }
  // A size of 0 frees owned storage and leaves a null buffer.
  if (m_BufferIsOwned) delete[] m_Buffer;
  m_Buffer = fresh;
  m_BufferSize = size;
  return MP4_SUCCESS;
}
