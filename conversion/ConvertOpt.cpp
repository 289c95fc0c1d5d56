/*
 * Keeps the settings record of one conversion job and turns the pages' integer choices into names.
 * The constructor gives defaults for an MPEG job, SetType stores a type and lays that type's own
 * defaults over the fields it names, and CopySettings moves a template's target settings onto
 * another record. The static lookups map a profile, codec index, frame-rate index or file
 * extension to an encoder name, a frame rate or a container class. Only GetVideoCodecName and
 * GetAudioCodecName read the record's type, and each lookup falls back to a default on an index it
 * does not list.
 */
#include "conversion/ConvertOpt.h"

#include <cctype>

// SetType is not called here, so m_nMpegKind stays 2 although SetType(CONVERT_MPEG) would set it
// to 0; m_nMpegRateIndex 3 goes with the 30000/1001 rate beside it.
CConvertOpt::CConvertOpt()
    : m_nType(CONVERT_MPEG),
      // Source format and preset are written by the pages before use; they
      // start at 0 so that a copy of a fresh record never reads garbage.
      m_nSourceFormat(0),
      m_nWidth(0),
      m_nHeight(0),
      m_nSourceWidth(0),
      m_nSourceHeight(0),
      m_nMpegKind(2),
      m_nMpegRateIndex(3),
      m_nMpegRateNum(30000),
      m_nMpegRateDen(1001),
      m_nTvStandard(0),
      m_nDiscSize(0),
      m_nChannels(2),
      m_nSampleRate(44100),
      m_nAudioBitrate(192),
      m_fPictureInterval(3.0f),
      m_dSourceFrameRate(25.0),
      m_dFrameRate(25.0),
      m_nWmProfile(-1),
      m_bNoSplit(0),
      m_nSplitIndex(0),
      m_fDuration(kUnprobedDuration),
      m_nPreset(0),
      m_nVideoBitrate(192),
      m_nFrameRateIndex(3),
      m_nProfile(PROFILE_3GP),
      m_nVideoCodec(0),
      m_nAudioCodec(0),
      m_nPspFileNumber(1),
      m_fThumbTime(1.0f),
      m_bResize(true) {}

CConvertOpt::~CConvertOpt() = default;

// Only the fields a case names change, so earlier overlays survive: SetType(CONVERT_3GP) then
// SetType(CONVERT_AVI) leaves m_nPreset at 9 and m_nProfile at PROFILE_3GP beside the AVI codecs
// and bitrates.
void CConvertOpt::SetType(int type) {
  m_nType = type;
  switch (type) {
  case CONVERT_AVI:
    m_nVideoCodec = 0;
    m_nAudioCodec = 1;
    m_nSampleRate = 44100;
    m_nAudioBitrate = 128;
    m_nVideoBitrate = 384;
    break;
  case CONVERT_MPEG:
    m_nMpegKind = 0;
    break;
  case CONVERT_DISC:
    m_nMpegKind = 2;
    break;
  case CONVERT_3GP:
    m_nChannels = 2;
    m_nProfile = PROFILE_3GP;
    m_nPreset = 9;
    m_nAudioBitrate = 64;
    break;
  case CONVERT_PSP:
    m_nChannels = 2;
    m_nProfile = PROFILE_PSP;
    m_nPreset = 0;
    m_nAudioBitrate = 64;
    break;
  case CONVERT_IPOD:
    m_nChannels = 2;
    m_nProfile = PROFILE_IPOD;
    m_nPreset = 2;
    m_nAudioBitrate = 64;
    break;
  case CONVERT_MP4:
    m_nChannels = 2;
    m_nProfile = PROFILE_MP4;
    m_nPreset = 0;
    m_nAudioBitrate = 128;
    m_nVideoBitrate = 512;
    m_nFrameRateIndex = 0;
    break;
  case CONVERT_FLV:
    m_nChannels = 2;
    // FLV is the only type that changes the target frame rate here; every other type keeps
    // m_dFrameRate as it was.
    m_dFrameRate = 15.0;
    m_nProfile = PROFILE_FLV;
    m_nAudioBitrate = 80;
    m_nVideoBitrate = 256;
    break;
  case CONVERT_VIDEO_TO_PICTURES:
    m_fPictureInterval = 1000.0f;
    break;
  case CONVERT_PICTURES_TO_VIDEO:
    m_fPictureInterval = 0.5f;
    break;
  default:
    // WMV/ASF and PAL/NTSC keep every setting; unknown codes are only stored.
    break;
  }
}

// Besides what the declaration lists, m_strAudioFile, m_bReplaceTarget, m_bTargetNamed and
// m_fDuration also stay, while m_bReplacePictures is copied.
void CConvertOpt::CopySettings(const CConvertOpt& other) {
  m_nType = other.m_nType;
  m_nWidth = other.m_nWidth;
  m_nHeight = other.m_nHeight;
  m_nMpegKind = other.m_nMpegKind;
  m_nMpegRateIndex = other.m_nMpegRateIndex;
  m_nMpegRateNum = other.m_nMpegRateNum;
  m_nMpegRateDen = other.m_nMpegRateDen;
  m_nTvStandard = other.m_nTvStandard;
  m_nDiscSize = other.m_nDiscSize;
  m_nChannels = other.m_nChannels;
  m_nSampleRate = other.m_nSampleRate;
  m_nAudioBitrate = other.m_nAudioBitrate;
  m_fPictureInterval = other.m_fPictureInterval;
  m_strPictureFolder = other.m_strPictureFolder;
  m_bReplacePictures = other.m_bReplacePictures;
  m_dSourceFrameRate = other.m_dSourceFrameRate;
  m_dFrameRate = other.m_dFrameRate;
  m_nWmProfile = other.m_nWmProfile;
  m_bNoSplit = other.m_bNoSplit;
  m_nSplitIndex = other.m_nSplitIndex;
  m_nPreset = other.m_nPreset;
  m_nVideoBitrate = other.m_nVideoBitrate;
  m_nFrameRateIndex = other.m_nFrameRateIndex;
  m_nProfile = other.m_nProfile;
  m_nVideoCodec = other.m_nVideoCodec;
  m_nAudioCodec = other.m_nAudioCodec;
  m_fThumbTime = other.m_fThumbTime;
  m_bResize = other.m_bResize;
}

// The type wins over the index: an FLV job gets "flv" for any index. Only AVI reads the index, 0
// to 3; any other type, or an AVI index outside 0 to 3, gives "mpeg4".
std::string CConvertOpt::GetVideoCodecName(int index) const {
  if (m_nType == CONVERT_FLV)
    return "flv";
  if (m_nType == CONVERT_AVI) {
    switch (index) {
    case 0: return "xvid";
    case 1: return "divx";
    case 2: return "msmpeg4v2";
    case 3: return "h264";
    default: break;
    }
  }
  return "mpeg4";
}

// Apart from FLV, which always gets "mp3", the index alone decides, whatever the type; an index
// outside 0 to 3 also gives "mp3".
std::string CConvertOpt::GetAudioCodecName(int index) const {
  if (m_nType == CONVERT_FLV)
    return "mp3";
  switch (index) {
  case 0: return "pcm_s16le";
  case 1: return "mp3";
  case 2: return "adpcm_ms";
  case 3: return "aac";
  default: return "mp3";
  }
}

// The profile matters only for index 1: 3GP and 3G2 get "h263", every other profile "h264". Index
// 0 and any unlisted index give "mpeg4".
std::string CConvertOpt::GetProfileVideoCodecName(int profile, int index) {
  switch (index) {
  case 1:
    return (profile == PROFILE_3GP || profile == PROFILE_3G2) ? "h263" : "h264";
  case 2: return "h264";
  case 3: return "h263p";
  default: return "mpeg4";
  }
}

// For 3GP and 3G2, index 0 is AMR narrow band, 1 AMR wide band and anything else "aac"; other
// profiles get "mp3" for index 1 and "aac" otherwise.
std::string CConvertOpt::GetProfileAudioCodecName(int profile, int index) {
  if (profile == PROFILE_3GP || profile == PROFILE_3G2) {
    switch (index) {
    case 0: return "amr_nb";
    case 1: return "amr_wb";
    default: return "aac";
    }
  }
  return index == 1 ? "mp3" : "aac";
}

// Either pointer may be null and is then skipped. For example, PROFILE_MP4 with index 1 gives
// 25/1, while PROFILE_PSP with the same index gives 15000/1001.
void CConvertOpt::GetProfileFrameRate(int profile, int index, int* num, int* den) {
  int n = 15000;
  int d = 1001;
  switch (index) {
  case 0:
    if (profile == PROFILE_PSP) { n = 30000; d = 1001; } else { n = 30; d = 1; }
    break;
  case 1:
    if (profile == PROFILE_PSP) { n = 15000; d = 1001; } else { n = 25; d = 1; }
    break;
  case 2: n = 24; d = 1; break;
  case 4: n = 12; d = 1; break;
  default: break;  // index 3 and anything unknown: 15000/1001
  }
  if (num)
    *num = n;
  if (den)
    *den = d;
}

int CConvertOpt::GetContainerFromExtension(const std::string& extension) {
  std::string ext;
  ext.reserve(extension.size());
  // Casting through unsigned char keeps std::tolower defined for bytes above 127. For example,
  // "MP4" becomes "mp4" and maps to CONTAINER_MP4.
  for (unsigned char c : extension)
    ext.push_back(static_cast<char>(std::tolower(c)));

  // Same order as the target pages have always tested the names.
  struct Entry { const char* ext; int container; };
  static const Entry kTable[] = {
    {"avi", CONTAINER_AVI},  {"mpg", CONTAINER_MPEG}, {"mpeg", CONTAINER_MPEG},
    {"asf", CONTAINER_ASF},  {"wmv", CONTAINER_ASF},  {"mov", CONTAINER_MOV},
    {"rm", CONTAINER_RM},    {"rmvb", CONTAINER_RM},  {"3gp", CONTAINER_3GP},
    {"3g2", CONTAINER_3GP},  {"mp4", CONTAINER_MP4},  {"flv", CONTAINER_FLV},
    {"swf", CONTAINER_FLV},
  };
  // Only a whole-string match counts and the first one wins, so ".avi" with its point, or "mp4v",
  // gives CONTAINER_UNKNOWN.
  for (const Entry& e : kTable)
    if (ext == e.ext)
      return e.container;
  return CONTAINER_UNKNOWN;
}
