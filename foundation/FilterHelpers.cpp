/*
 * Small stand-alone helpers for a media filter graph: walking pins and filters, reading sizes and
 * aspect ratios from video format blocks and elementary-stream headers, building MPEG-2 video and
 * AAC codec descriptions, and converting GUIDs and hex text. No state is shared; each function
 * works only on its arguments. Pointer-returning graph helpers give borrowed pointers, whose COM
 * reference is dropped before returning. Several helpers build on others: GetUpstreamFilter on
 * GetUpstreamPin and GetFilterFromPin, and UnreadCodecReadElsewhere on UnreadCodecName, which
 * reads back the block MakeUnreadCodecType writes.
 */
#include "foundation/FilterHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "foundation/DSMPropertyBag.h"
#include "platform/com/Com.h"
#include "platform/win32/Module.h"

// ---------------------------------------------------------------------------
// Pins and filters

IBaseFilter* GetFilterFromPin(IPin* pin) {
  if (!pin) return nullptr;
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  // QueryPinInfo adds a reference to the filter; it is released here, so the caller gets a
  // borrowed pointer that lives only as long as something else holds the filter.
  if (info.pFilter) info.pFilter->Release();
  return info.pFilter;
}

CLSID GetFilterClsid(IBaseFilter* filter) {
  CLSID clsid = GUID_NULL;
  // Both a null filter and a failed query give GUID_NULL, so callers compare against a class id
  // without a separate error check.
  if (filter && FAILED(filter->GetClassID(&clsid))) clsid = GUID_NULL;
  return clsid;
}

CLSID GetPinFilterClsid(IPin* pin) { return GetFilterClsid(GetFilterFromPin(pin)); }

int CountFilterPins(IBaseFilter* filter, int& inputs, int& outputs, int& connectedInputs, int& connectedOutputs) {
  inputs = outputs = connectedInputs = connectedOutputs = 0;
  if (!filter) return 0;
  CComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return 0;
  // Assigning null at the end of each pass releases the previous pin before Next writes into it
  // again.
  for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin = nullptr) {
    PIN_DIRECTION dir;
    // A pin whose direction cannot be read is counted nowhere, so the returned total can be lower
    // than the number of pins enumerated.
    if (FAILED(pin->QueryDirection(&dir))) continue;
    CComPtr<IPin> peer;
    const bool connected = SUCCEEDED(pin->ConnectedTo(&peer)) && peer;
    if (dir == PINDIR_INPUT) {
      ++inputs;
      if (connected) ++connectedInputs;
    } else if (dir == PINDIR_OUTPUT) {
      ++outputs;
      if (connected) ++connectedOutputs;
    }
  }
  return inputs + outputs;
}

bool IsSinkFilter(IBaseFilter* filter) {
  int in, out, inC, outC;
  CountFilterPins(filter, in, out, inC, outC);
  return out == 0;
}

IPin* GetUpstreamPin(IBaseFilter* filter, IPin* inputPin) {
  if (!filter) return nullptr;
  CComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
  for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin = nullptr) {
    // With no pin named, the first connected input pin decides; with one named, only that pin is
    // considered.
    if (inputPin && pin.p != inputPin) continue;
    PIN_DIRECTION dir;
    if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_INPUT) continue;
    IPin* peer = nullptr;
    if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
      // The peer is returned borrowed: its reference is released, and the connection keeps it
      // alive.
      peer->Release();
      return peer;
    }
  }
  return nullptr;
}

IBaseFilter* GetUpstreamFilter(IBaseFilter* filter, IPin* inputPin) {
  return GetFilterFromPin(GetUpstreamPin(filter, inputPin));
}

int PinPictureTurn(IPin* pin) {
  CComQIPtr<IDSMPropertyBag> bag(pin);
  BSTR value = nullptr;
  if (!bag || FAILED(bag->GetProperty(kPictureTurnProperty, &value)) || !value) return 0;
  const std::wstring text(value);
  SysFreeString(value);
  // Only the exact texts of the three quarter turns are accepted, so "90.0" or " 90" read as no
  // turn.
  for (int turn : {90, 180, 270})
    if (text == std::to_wstring(turn)) return turn;
  return 0;
}

int UpstreamPictureTurn(IPin* pin) {
  // A chain of a few filters; the bound guards against a loop.
  for (int depth = 0; pin && depth < 32; ++depth) {
    if (const int turn = PinPictureTurn(pin)) return turn;
    // Each step moves to the output pin feeding the current pin's filter, through that filter's
    // first connected input. The walk stops at the first non-zero turn, at a pin with no filter,
    // or at a filter with nothing connected upstream.
    pin = GetUpstreamPin(GetFilterFromPin(pin));
  }
  return 0;
}

namespace {

IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION want, bool unconnectedOnly) {
  if (!filter) return nullptr;
  CComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
  for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin = nullptr) {
    PIN_DIRECTION dir;
    if (FAILED(pin->QueryDirection(&dir)) || dir != want) continue;
    if (unconnectedOnly) {
      CComPtr<IPin> peer;
      // Any pin whose ConnectedTo succeeds counts as connected and is skipped.
      if (SUCCEEDED(pin->ConnectedTo(&peer))) continue;
    }
    return pin.p;  // borrowed: the CComPtr drops our reference
  }
  return nullptr;
}

}  // namespace

IPin* GetFirstPinByDirection(IBaseFilter* filter, PIN_DIRECTION dir) { return FirstPin(filter, dir, false); }

IPin* GetFirstUnconnectedPin(IBaseFilter* filter, PIN_DIRECTION dir) { return FirstPin(filter, dir, true); }

IBaseFilter* FindFilterByClsid(IFilterGraph* graph, REFCLSID clsid) {
  if (!graph) return nullptr;
  CComPtr<IEnumFilters> filters;
  if (FAILED(graph->EnumFilters(&filters)) || !filters) return nullptr;
  for (CComPtr<IBaseFilter> filter; filters->Next(1, &filter, nullptr) == S_OK; filter = nullptr)
    if (GetFilterClsid(filter) == clsid) return filter.p;
  return nullptr;
}

void CollectPinMediaTypes(IPin* pin, std::vector<GUID>& types) {
  types.clear();
  if (!pin) return;
  CComPtr<IEnumMediaTypes> e;
  if (FAILED(pin->EnumMediaTypes(&e)) || !e) return;
  AM_MEDIA_TYPE* pmt = nullptr;
  while (e->Next(1, &pmt, nullptr) == S_OK && pmt) {
    bool known = false;
    for (size_t i = 0; i + 1 < types.size(); i += 2)
      if (types[i] == pmt->majortype && types[i + 1] == pmt->subtype) known = true;
    if (!known) {
      types.push_back(pmt->majortype);
      types.push_back(pmt->subtype);
    }
    // Each enumerated type is owned by the caller and freed here, duplicates included.
    DeleteMediaType(pmt);
    pmt = nullptr;
  }
}

std::wstring GetFilterName(IBaseFilter* filter) {
  if (!filter) return std::wstring();
  FILTER_INFO info{};
  if (FAILED(filter->QueryFilterInfo(&info))) return std::wstring();
  if (info.pGraph) info.pGraph->Release();
  // wcsnlen bounds the copy, so a name filling the whole array with no terminator still stops at
  // MAX_FILTER_NAME.
  return std::wstring(info.achName, wcsnlen(info.achName, MAX_FILTER_NAME));
}

std::wstring GetPinName(IPin* pin) {
  if (!pin) return std::wstring();
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return std::wstring();
  if (info.pFilter) info.pFilter->Release();
  return std::wstring(info.achName, wcsnlen(info.achName, MAX_PIN_NAME));
}

// ---------------------------------------------------------------------------
// Media types and stream headers

namespace {

// Offset of the bitmap header in a video format block, or 0 when the
// format type has none.
size_t BitmapHeaderOffset(const GUID& formattype) {
  // In both header structures the bitmap header follows the rectangles and timing fields, so a
  // real offset is never 0 and 0 can mean "none".
  if (formattype == FORMAT_VideoInfo || formattype == FORMAT_MPEGVideo) return offsetof(VIDEOINFOHEADER, bmiHeader);
  if (formattype == FORMAT_VideoInfo2 || formattype == FORMAT_MPEG2Video || formattype == FORMAT_VideoInfo2Ex)
    return offsetof(VIDEOINFOHEADER2, bmiHeader);
  return 0;
}

// The first `count` bytes of a sequence header stored in a format block at
// `at`, with its length field at `lengthAt`; null when the block does not
// hold them or the header is not a sequence header.
const BYTE* SequenceHeader(const AM_MEDIA_TYPE& mt, size_t lengthAt, size_t at, size_t count) {
  // The block must reach the end of the `count` bytes read; the length field before them is copied
  // out with memcpy because the block need not be aligned for a DWORD.
  if (!mt.pbFormat || mt.cbFormat < at + count) return nullptr;
  DWORD length;
  std::memcpy(&length, mt.pbFormat + lengthAt, sizeof(length));
  const BYTE* h = mt.pbFormat + at;
  // The stored length must cover the bytes the caller reads, and the data must open with the
  // sequence header's start code.
  if (length < count || h[0] != 0 || h[1] != 0 || h[2] != 1 || h[3] != 0xB3) return nullptr;
  return h;
}

// Euclid's algorithm with a non-negative result. For example, Gcd(1920, 1080) steps through (1080,
// 840), (840, 240), (240, 120), (120, 0) and returns 120; Gcd(0, 0) is 0.
int64_t Gcd(int64_t a, int64_t b) {
  while (b != 0) {
    const int64_t t = a % b;
    a = b;
    b = t;
  }
  return a < 0 ? -a : a;
}

}  // namespace

bool MediaTypeToBitmapInfo(const AM_MEDIA_TYPE* pmt, BITMAPINFOHEADER* bih) {
  if (!bih) return false;
  // The output is zeroed before any check, so a false result leaves an all-zero header.
  std::memset(bih, 0, sizeof(*bih));
  if (!pmt) return false;
  const size_t at = BitmapHeaderOffset(pmt->formattype);
  if (at == 0 || !pmt->pbFormat || pmt->cbFormat < at + sizeof(BITMAPINFOHEADER)) return false;
  std::memcpy(bih, pmt->pbFormat + at, sizeof(*bih));
  return true;
}

bool GetVideoSizeAndAspect(const AM_MEDIA_TYPE* pmt, int& width, int& height, int& aspectX, int& aspectY) {
  width = height = aspectX = aspectY = 0;
  if (!pmt) return false;
  const size_t at = BitmapHeaderOffset(pmt->formattype);
  if (at == 0 || !pmt->pbFormat || pmt->cbFormat < at + sizeof(BITMAPINFOHEADER)) return false;

  BITMAPINFOHEADER bih;
  std::memcpy(&bih, pmt->pbFormat + at, sizeof(bih));
  // A negative height (a top-down bitmap) counts by its magnitude; 64-bit values keep the products
  // below from overflowing.
  int64_t w = bih.biWidth, h = std::llabs(static_cast<int64_t>(bih.biHeight));
  int64_t ax, ay;
  if (at == offsetof(VIDEOINFOHEADER, bmiHeader)) {
    // The picture aspect is width times the vertical density against height times the horizontal
    // density. For example, 720x480 with equal densities gives 720:480, which reduces to 3:2
    // below.
    ax = w * bih.biYPelsPerMeter;
    ay = h * bih.biXPelsPerMeter;
  } else {
    VIDEOINFOHEADER2 vih2;
    // The whole VIDEOINFOHEADER2 fits in the block, because the check above required the bitmap
    // header at its end to fit.
    std::memcpy(&vih2, pmt->pbFormat, sizeof(vih2));
    ax = vih2.dwPictAspectRatioX;
    ay = vih2.dwPictAspectRatioY;
  }
  if (ax == 0 || ay == 0) {
    ax = w;
    ay = h;
  }

  if (pmt->formattype == FORMAT_MPEGVideo) {
    if (const BYTE* s = SequenceHeader(*pmt, offsetof(MPEG1VIDEOINFO, cbSequenceHeader),
                                       offsetof(MPEG1VIDEOINFO, bSequenceHeader), 8)) {
      // Pel aspect ratios of MPEG-1; the forbidden and reserved codes are
      // taken as square pels.
      static const double kPelAspect[16] = {1.0,    1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                                            0.9157, 0.9815, 1.0255, 1.0695, 1.095,  1.1575, 1.2015, 1.0};
      // Width and height are 12-bit fields packed across three bytes. For example, 0x2D 0x01 0xE0
      // gives width 0x2D0 = 720 and height 0x1E0 = 480.
      w = (s[4] << 4) | (s[5] >> 4);
      h = ((s[5] & 15) << 8) | s[6];
      // The display width is the coded width divided by the pel aspect and rounded; the height
      // stays the coded one.
      ax = static_cast<int64_t>(static_cast<double>(w) / kPelAspect[s[7] >> 4] + 0.5);
      ay = h;
    }
  } else if (pmt->formattype == FORMAT_MPEG2Video) {
    if (const BYTE* s = SequenceHeader(*pmt, offsetof(MPEG2VIDEOINFO, cbSequenceHeader),
                                       offsetof(MPEG2VIDEOINFO, dwSequenceHeader), 8)) {
      w = (s[4] << 4) | (s[5] >> 4);
      h = ((s[5] & 15) << 8) | s[6];
      switch (s[7] >> 4) {
        case 2: ax = 4, ay = 3; break;
        case 3: ax = 16, ay = 9; break;
        case 4: ax = 221, ay = 100; break;
        // Codes 2, 3 and 4 name display aspects directly; any other code falls back to the coded
        // picture's shape.
        default: ax = w, ay = h; break;
      }
    }
  }

  if (ax != 0) {
    const int64_t g = Gcd(ax, ay);
    // Reduces the ratio; for example, 1920:1080 becomes 16:9.
    if (g > 1) ax /= g, ay /= g;
  }
  // Absurd headers must not wrap the results: an aspect beyond the integer
  // range falls back to the picture's own shape.
  constexpr int64_t kMax = std::numeric_limits<int>::max();
  if (w > kMax) w = kMax;
  if (h > kMax) h = kMax;
  // A negative aspect, possible from huge density products, falls back the same way as one above
  // the range.
  if (ax > kMax || ay > kMax || ax < 0 || ay < 0) {
    ax = w;
    ay = h;
    const int64_t g = Gcd(ax, ay);
    if (ax != 0 && g > 1) ax /= g, ay /= g;
  }
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  aspectX = static_cast<int>(ax);
  aspectY = static_cast<int>(ay);
  return true;
}

bool MakeMpeg2VideoMediaType(CMediaType* pmt, const BYTE* header, DWORD length, int width, int height) {
  if (!pmt || !header || length < 12) return false;
  if (header[0] != 0 || header[1] != 0 || header[2] != 1 || header[3] != 0xB3) return false;

  DWORD size = 12;
  DWORD flagsAt = 11;
  // The matrix flags decide the header's length: 12 bytes bare, plus 64 for each quantiser matrix
  // present. For example, both matrices give 140 bytes, and a following extension makes it 150.
  if (header[11] & 0x02) {
    // The intra matrix follows; its last bit shares a byte with the
    // non-intra flag.
    size += 64;
    flagsAt = 75;
    // The non-intra flag then lies at byte 75, which must exist in the input.
    if (length <= flagsAt) return false;
  }
  if (header[flagsAt] & 0x01) size += 64;
  if (size > length) return false;

  const BYTE* ext = header + size;
  // An extension is taken only when it directly follows the header, with its start code and all 10
  // of its bytes inside `length`.
  const bool hasExtension =
      length - size >= 10 && ext[0] == 0 && ext[1] == 0 && ext[2] == 1 && ext[3] == 0xB5;
  if (hasExtension) size += 10;

  // Built aside and assigned at the end, so a failure leaves the caller's
  // type as it was.
  CMediaType mt(&MEDIATYPE_Video);
  mt.subtype = MEDIASUBTYPE_MPEG2_VIDEO;
  mt.formattype = FORMAT_MPEG2Video;
  BYTE* block = mt.AllocFormatBuffer(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + size);
  if (!block) return false;

  MPEG2VIDEOINFO vih;
  std::memset(&vih, 0, sizeof(vih));
  vih.hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.hdr.bmiHeader.biWidth = width;
  vih.hdr.bmiHeader.biHeight = height;
  vih.cbSequenceHeader = size;
  // Profile and level are filled only when the extension's identifier nibble is 1; otherwise both
  // stay 0.
  if (hasExtension && (ext[4] >> 4) == 1) {
    static const DWORD kProfile[8] = {0, 5, 4, 3, 2, 1, 0, 0};
    static const DWORD kLevel[16] = {0, 0, 0, 0, 4, 0, 3, 0, 2, 0, 1, 0, 0, 0, 0, 0};
    vih.dwProfile = kProfile[ext[4] & 7];
    vih.dwLevel = kLevel[ext[5] >> 4];
  }
  // The fixed part is copied up to the header field, then the header bytes themselves go at that
  // offset, so the block is exactly the size allocated above.
  std::memcpy(block, &vih, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
  std::memcpy(block + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), header, size);
  *pmt = mt;
  return pmt->pbFormat != nullptr;
}

namespace {

int AacRateIndex(int64_t rate) {
  // Returns the first index whose threshold the rate reaches, and 11 below all of them. For
  // example, 48000 first reaches 46009 and gives index 3, and 44100 first reaches 37566 and gives
  // 4.
  static const int kThresholds[11] = {92017, 75132, 55426, 46009, 37566, 27713, 23004, 18783, 13856, 11502, 9391};
  for (int i = 0; i < 11; ++i)
    if (rate >= kThresholds[i]) return i;
  return 11;
}

}  // namespace

bool Mpeg4PixelShape(const BYTE* data, size_t size, int* across, int* down) {
  // Scans byte by byte and parses only the first start code whose fourth byte has the high nibble
  // 0x2; a later one is never looked at.
  for (size_t i = 0; i + 6 <= size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || (data[i + 3] & 0xF0) != 0x20) continue;
    // After the start code: random_accessible_vol (1), the object type
    // (8), is_object_layer_identifier (1) with verid and priority (4 + 3),
    // then aspect_ratio_info (4) and, for its extended code, the pixel's
    // width and height (8 each).
    size_t bit = (i + 4) * 8;
    auto read = [&](int n) {
      unsigned v = 0;
      // Bits past the end of the data read as zero; the final check then rejects a result that
      // depended on them.
      for (; n > 0; --n, ++bit) v = (v << 1) | (bit / 8 < size ? (data[bit / 8] >> (7 - bit % 8)) & 1 : 0);
      return v;
    };
    read(9);
    // The verid and priority bits are present only when the identifier flag is set, hence the
    // conditional skip of 7 bits.
    if (read(1)) read(7);
    static const int kShapes[6][2] = {{0, 0}, {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}};
    const unsigned code = read(4);
    if (code == 15) {
      *across = static_cast<int>(read(8));
      *down = static_cast<int>(read(8));
    } else if (code >= 1 && code <= 5) {
      *across = kShapes[code][0];
      *down = kShapes[code][1];
    } else {
      return false;
    }
    // Succeeds only if every bit read lay within the data and both sides are positive, so an
    // extended code with a zero side fails.
    return bit / 8 <= size && *across > 0 && *down > 0;
  }
  return false;
}

bool DvFrameAspect(const BYTE* data, size_t size, int* aspectX, int* aspectY) {
  // A frame of DIF blocks of 80 bytes: the header block, then in each DIF
  // sequence of 150 blocks the picture's auxiliary blocks 3 to 5, 15 packs
  // of 5 bytes each. The picture control pack (0x61) holds the display
  // mode: 16:9 is mode 2, or on a consumer tape (application id 0) mode 7.
  constexpr size_t kBlock = 80, kSequence = 150 * kBlock;
  // At least one whole DIF sequence is needed before any byte is read. Results are written only on
  // success.
  if (size < kSequence || (data[0] & 0xE0) != 0 || (data[1] & 0xF0) != 0) return false;
  // The flag bit selects 12 sequences rather than 10; only sequences lying wholly inside `size`
  // are searched.
  const size_t sequences = (data[3] & 0x80) ? 12 : 10;
  const bool consumer = (data[4] & 0x07) == 0;
  for (size_t s = 0; s < sequences && (s + 1) * kSequence <= size; ++s)
    for (size_t b = 3; b <= 5; ++b) {
      const BYTE* block = data + s * kSequence + b * kBlock;
      if ((block[0] & 0xE0) != 0x40) continue;
      // Packs start at byte 3 of the block, and the bound keeps each 5-byte pack inside it.
      for (size_t p = 3; p + 5 <= kBlock; p += 5) {
        if (block[p] != 0x61) continue;
        const int mode = block[p + 2] & 0x07;
        const bool wide = mode == 2 || (consumer && mode == 7);
        *aspectX = wide ? 16 : 4;
        *aspectY = wide ? 9 : 3;
        return true;
      }
    }
  return false;
}

int MakeAacAudioSpecificConfig(BYTE* out, int profile, int sampleRate, int channels) {
  if (!out) return 0;
  // A negative profile asks for SBR signalling; its magnitude plus 1 is the object type either
  // way.
  const int64_t objectType = std::llabs(static_cast<int64_t>(profile)) + 1;
  const int index = AacRateIndex(sampleRate);
  out[0] = static_cast<BYTE>((objectType << 3) | (index >> 1));
  // For example, profile 1 at 44100 Hz in stereo gives object type 2 and rate index 4, so the two
  // bytes are 0x12 and 0x10.
  out[1] = static_cast<BYTE>(((index & 1) << 7) | ((static_cast<unsigned>(channels) << 3) & 0xFF));
  // `out` must hold 2 bytes, or 5 when the profile is negative; the return value is the count
  // written.
  if (profile >= 0) return 2;
  // SBR signalled by a sync extension carrying the doubled rate.
  const int index2 = AacRateIndex(2 * static_cast<int64_t>(sampleRate));
  out[2] = 0x56;
  out[3] = 0xE5;
  out[4] = static_cast<BYTE>(0x80 | (index2 << 3));
  return 5;
}

CMediaType MakeUnreadCodecType(const GUID& major, const std::string& codec, bool readElsewhere) {
  CMediaType mt;
  mt.majortype = major;
  mt.subtype = MEDIASUBTYPE_UnreadCodec;
  mt.formattype = FORMAT_None;
  // Printable characters only, and a bound: the name comes from the file.
  // A codec read elsewhere is marked by a byte after the name's end.
  std::string name;
  for (char c : codec.substr(0, 64)) name += (c >= 0x20 && c < 0x7F) ? c : '?';
  if (name.empty()) name = "?";
  // The marker is a zero byte, then a byte of value 1, after the name; without it the block holds
  // the name with no terminator.
  if (readElsewhere) name += std::string(1, '\0') + '\1';
  mt.SetFormat(reinterpret_cast<const BYTE*>(name.data()), static_cast<ULONG>(name.size()));
  return mt;
}

std::string UnreadCodecName(const AM_MEDIA_TYPE& mt) {
  if (mt.subtype != MEDIASUBTYPE_UnreadCodec || !mt.pbFormat) return {};
  const auto* text = reinterpret_cast<const char*>(mt.pbFormat);
  // strnlen bounded by the block size and 64 reads the name whether or not a zero byte follows it.
  return std::string(text, strnlen(text, std::min<ULONG>(mt.cbFormat, 64)));
}

bool UnreadCodecReadElsewhere(const AM_MEDIA_TYPE& mt) {
  const size_t name = UnreadCodecName(mt).size();
  // For example, "xvid" with the marker makes a 6-byte block whose bytes 4 and 5 are 0 and 1.
  return name > 0 && mt.cbFormat >= name + 2 && mt.pbFormat[name] == 0 && mt.pbFormat[name + 1] == 1;
}

ULONGLONG GetFileVersion(const char* path) {
  if (!path) return 0;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return 0;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoA(path, handle, size, block.data())) return 0;
  void* value = nullptr;
  UINT length = 0;
  // The root query "\\" yields the fixed version structure; a short or missing answer gives 0, as
  // do the other failures.
  if (!VerQueryValueA(block.data(), "\\", &value, &length) || !value || length < sizeof(VS_FIXEDFILEINFO)) return 0;
  VS_FIXEDFILEINFO info;
  std::memcpy(&info, value, sizeof(info));
  // The two 32-bit halves are packed most significant first, so versions compare correctly as
  // plain integers.
  return (static_cast<ULONGLONG>(info.dwFileVersionMS) << 32) | info.dwFileVersionLS;
}

// ---------------------------------------------------------------------------
// Strings and GUIDs

GUID StringToGuid(const std::wstring& text) {
  GUID guid = GUID_NULL;
  // Any text CLSIDFromString rejects gives GUID_NULL; ParseGuidString below keeps the error code
  // instead.
  if (FAILED(CLSIDFromString(text.c_str(), &guid))) guid = GUID_NULL;
  return guid;
}

HRESULT ParseGuidString(const std::wstring& text, GUID& guid) {
  guid = GUID_NULL;
  return CLSIDFromString(text.c_str(), &guid);
}

std::wstring GuidToString(const GUID& guid) {
  WCHAR buffer[127] = {};
  // If formatting the GUID fails, the text of GUID_NULL is tried, and the empty string is returned
  // only when both fail.
  if (StringFromGUID2(guid, buffer, 127) == 0 && StringFromGUID2(GUID_NULL, buffer, 127) == 0) return std::wstring();
  return buffer;
}

void HexStringToBytes(const std::string& text, std::vector<BYTE>& bytes) {
  // The output is sized from the whole text and zero-filled, so bytes after the first non-hex
  // character stay 0. For example, "12zz" gives {0x12, 0x00}, and "1a2" gives {0x1A}, its odd last
  // digit dropped.
  bytes.assign(text.size() / 2, 0);
  BYTE high = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Lower-case letters are folded to upper case, so both cases of the hex digits are accepted.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    int nibble;
    if (c >= '0' && c <= '9')
      nibble = c - '0';
    else if (c >= 'A' && c <= 'F')
      nibble = c - 'A' + 10;
    else
      break;
    if ((i & 1) == 0)
      high = static_cast<BYTE>(nibble << 4);
    else if (i / 2 < bytes.size())
      bytes[i / 2] = static_cast<BYTE>(high | nibble);
  }
}
