/*
 * Answers two codec-listing queries from the program's own tables. ICInfo describes one entry of
 * CFfVideoDecoder's codec table as an ICINFO record, and acmFormatTagDetailsA describes one sound
 * format tag from kTagNames. ICInfo takes its entry by position or by FourCC, then fills the names
 * from libavcodec's descriptor and from kVideoNames through VideoName. Fixed-size text fields are
 * cut to fit and terminated. Neither function keeps state between calls, so a caller can step
 * through index 0, 1, 2… until the first failure.
 */
#include "platform/codecs/CodecInfo.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/codecs/VideoDecoder.h"
#include "platform/dshow/FourCCMap.h"

namespace {

// MAKEFOURCC puts the first character in the lowest byte, so Fcc("samr") matches the tag a file
// holds for that code when the four bytes are read as a DWORD.
constexpr DWORD Fcc(const char (&s)[5]) { return MAKEFOURCC(s[0], s[1], s[2], s[3]); }

// Names of the sound formats, as an audio compression manager lists them:
// those of the installed audio decoder and those the program decodes itself
// (PCM, MPEG audio, AAC, AC-3, DTS).
struct TagName {
  DWORD tag;
  const char* name;
};
// acmFormatTagDetailsA searches this in order, and a position here is the index
// ACM_FORMATTAGDETAILSF_INDEX asks for, so reordering changes what each index returns. The same
// name may stand under two tags; each tag is found on its own.
const TagName kTagNames[] = {
    {0x0001, "PCM"},
    {0x0002, "Microsoft ADPCM"},
    {0x0003, "IEEE Float"},
    {0x0006, "CCITT A-Law"},
    {0x0007, "CCITT u-Law"},
    {0x0011, "IMA ADPCM"},
    {0x0031, "GSM 6.10"},
    {0x0050, "MPEG Audio"},
    {0x0055, "MPEG Layer-3"},
    {0x0057, "AMR Narrowband"},
    {0x0058, "AMR Wideband"},
    {0x00FF, "AAC"},
    {0x0160, "Windows Media Audio 1"},
    {0x0161, "Windows Media Audio 2"},
    {0x0162, "Windows Media Audio 9 Professional"},
    {0x0163, "Windows Media Audio 9 Lossless"},
    {0x1600, "AAC (ADTS)"},
    {0x2000, "Dolby AC-3"},
    {0x2001, "DTS"},
    {0x6F52, "RoQ DPCM"},
    {Fcc("samr"), "AMR Narrowband"},
    {Fcc("sawb"), "AMR Wideband"},
    {Fcc("twos"), "PCM (big-endian)"},
    {Fcc("sowt"), "PCM (little-endian)"},
    {Fcc("in24"), "PCM 24-bit"},
    {Fcc("in32"), "PCM 32-bit"},
    {Fcc("fl32"), "PCM 32-bit float"},
    {Fcc("fl64"), "PCM 64-bit float"},
    {Fcc("lpcm"), "Linear PCM"},
    {Fcc("ima4"), "IMA ADPCM (QuickTime)"},
    {Fcc("ulaw"), "CCITT u-Law (QuickTime)"},
    {Fcc("alaw"), "CCITT A-Law (QuickTime)"},
    {Fcc("alac"), "Apple Lossless"},
    {Fcc("ac-3"), "Dolby AC-3"},
    {Fcc("14_4"), "RealAudio 14.4"},
    {Fcc("lpcJ"), "RealAudio 14.4"},
};

// The names a codec's driver would give, short enough for one line.
struct CodecName {
  AVCodecID codec;
  const char* name;
};
// VideoName checks this before libavcodec's descriptor, so a codec listed here gets this name
// instead of the library's long name.
const CodecName kVideoNames[] = {
    {AV_CODEC_ID_MPEG4, "MPEG-4 Visual"},
    {AV_CODEC_ID_MSMPEG4V1, "Microsoft MPEG-4 v1"},
    {AV_CODEC_ID_MSMPEG4V2, "Microsoft MPEG-4 v2"},
    {AV_CODEC_ID_MSMPEG4V3, "Microsoft MPEG-4 v3"},
    {AV_CODEC_ID_H263, "H.263"},
    {AV_CODEC_ID_H264, "H.264/AVC"},
    {AV_CODEC_ID_HEVC, "H.265/HEVC"},
    {AV_CODEC_ID_FLV1, "Sorenson Spark (Flash video)"},
    {AV_CODEC_ID_VP6, "On2 VP6"},
    {AV_CODEC_ID_VP6F, "On2 VP6 (Flash video)"},
    {AV_CODEC_ID_VP6A, "On2 VP6 with alpha"},
    {AV_CODEC_ID_VP8, "On2 VP8"},
    {AV_CODEC_ID_WMV1, "Windows Media Video 7"},
    {AV_CODEC_ID_WMV2, "Windows Media Video 8"},
    {AV_CODEC_ID_WMV3, "Windows Media Video 9"},
    {AV_CODEC_ID_VC1, "VC-1"},
    {AV_CODEC_ID_MJPEG, "Motion JPEG"},
    {AV_CODEC_ID_MJPEGB, "Motion JPEG (format B)"},
    {AV_CODEC_ID_AVRN, "Avid Motion JPEG"},
    {AV_CODEC_ID_DVVIDEO, "DV"},
    {AV_CODEC_ID_MPEG2VIDEO, "MPEG-2 Video"},
    {AV_CODEC_ID_THEORA, "Theora"},
    {AV_CODEC_ID_SVQ1, "Sorenson Video 1"},
    {AV_CODEC_ID_SVQ3, "Sorenson Video 3"},
    {AV_CODEC_ID_TSCC, "TechSmith Screen Capture"},
    {AV_CODEC_ID_CINEPAK, "Cinepak"},
};

// For example, AV_CODEC_ID_H264 gives "H.264/AVC" from the table. A codec not in it falls back to
// the descriptor's long_name, then to its short name, and an id with no descriptor gives an empty
// string.
std::string VideoName(AVCodecID codec) {
  for (const CodecName& n : kVideoNames)
    if (n.codec == codec) return n.name;
  const AVCodecDescriptor* d = avcodec_descriptor_get(codec);
  return d ? (d->long_name ? d->long_name : d->name) : std::string();
}

// Widens byte by byte, so each char becomes one code unit from 0 to 255. It copies at most size-1
// characters and always writes the terminator: with size 8 and a 10-character text, out holds 7
// characters and a zero.
void CopyWide(WCHAR* out, size_t size, const std::string& text) {
  size_t i = 0;
  for (; i + 1 < size && i < text.size(); ++i) out[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
  out[i] = 0;
}

}  // namespace

// fccType may be ICTYPE_VIDEO or 0. Returns FALSE when info is null, when the position is past the
// table, when the FourCC is unknown, or when libavcodec has no descriptor for the entry's codec.
BOOL ICInfo(DWORD fccType, DWORD fccHandler, ICINFO* info) {
  if (!info || (fccType != ICTYPE_VIDEO && fccType != 0)) return FALSE;
  const auto& table = CFfVideoDecoder::CodecTable();
  const VideoCodecEntry* entry = nullptr;
  // A value below 256 cannot be a printable FourCC, so it is taken as a position in the codec
  // table. Larger values are looked up as FourCCs through FindCodec.
  if (fccHandler < 256) {
    if (fccHandler < table.size()) entry = &table[fccHandler];
  } else {
    entry = CFfVideoDecoder::FindCodec(FourCCGuid(fccHandler));
  }
  const AVCodecDescriptor* codec = entry ? avcodec_descriptor_get(entry->codec) : nullptr;
  if (!codec) return FALSE;
  // The whole record is cleared first, so every field not set below reads as zero.
  std::memset(info, 0, sizeof *info);
  info->dwSize = sizeof *info;
  info->fccType = ICTYPE_VIDEO;
  // Reports the entry's own FourCC, so a lookup by position also tells the caller which handler
  // code that position holds.
  info->fccHandler = entry->fourcc;
  info->dwVersionICM = 0x0104;
  // szName gets libavcodec's short codec name, and szDescription gets the longer display name from
  // VideoName.
  CopyWide(info->szName, std::size(info->szName), codec->name);
  CopyWide(info->szDescription, std::size(info->szDescription), VideoName(entry->codec));
  CopyWide(info->szDriver, std::size(info->szDriver), "Installed video decoder");
  return TRUE;
}

// Looks up a tag either by position (ACM_FORMATTAGDETAILSF_INDEX) or by value
// (ACM_FORMATTAGDETAILSF_FORMATTAG). Any other flags value, including a combination of the two,
// gets MMSYSERR_INVALPARAM. The driver handle is ignored.
MMRESULT acmFormatTagDetailsA(HACMDRIVER, ACMFORMATTAGDETAILSA* details, DWORD flags) {
  if (!details || details->cbStruct < sizeof *details) return MMSYSERR_INVALPARAM;
  DWORD index = 0;
  if (flags == ACM_FORMATTAGDETAILSF_INDEX)
    index = details->dwFormatTagIndex;
  else if (flags == ACM_FORMATTAGDETAILSF_FORMATTAG)
    while (index < std::size(kTagNames) && kTagNames[index].tag != details->dwFormatTag) ++index;
  else
    return MMSYSERR_INVALPARAM;
  // An index past the table gives ACMERR_NOTPOSSIBLE. The index is either the one the caller gave
  // or the one a by-tag search stopped at after finding nothing.
  const TagName* found = index < std::size(kTagNames) ? &kTagNames[index] : nullptr;
  if (!found) return ACMERR_NOTPOSSIBLE;
  // Both the index and the tag are written back, so a by-tag query also learns the tag's position
  // and a by-index query learns its tag.
  details->dwFormatTagIndex = index;
  details->dwFormatTag = found->tag;
  details->cStandardFormats = 1;
  // strncpy does not terminate a name that fills the buffer, so the last byte is set to zero
  // explicitly.
  std::strncpy(details->szFormatTag, found->name, sizeof details->szFormatTag - 1);
  details->szFormatTag[sizeof details->szFormatTag - 1] = '\0';
  return MMSYSERR_NOERROR;
}

