// The converter's set-up: the job's settings, the installed decoder's
// switches and the job's files. Probing, connecting, building per target
// and the run's reports each have their own file.
#include "conversion/GraphConverter.h"

#include "conversion/FrameRateChanger.h"
#include "platform/codecs/VideoDecoder.h"
#include "platform/win32/Registry.h"

// Each entry may hold a null profile; CreateAsfWriter refuses a profile index past the end or one
// whose entry is null.
std::vector<WMProfileEntry> g_WMProfiles;

namespace {

// Sets each listed codec's value to the DWORD 1 under the decoder's key. A key that cannot be
// opened with full access is left as it is, and failed writes are ignored.
void WriteFfdshowSwitches(HKEY root) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, "Software\\GNU\\ffdshow", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  static const char* const kCodecs[] = {"xvid", "div3", "divx", "_3iv", "mp42", "mp41", "h263",
                                        "h264", "dvsd", "svq1", "svq3", "dx50", "flv1"};
  const DWORD on = 1;
  for (const char* name : kCodecs)
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
  RegCloseKey(key);
}

}  // namespace

// The switches go under both the user and the machine key, and only when the decoder can be
// created.
CGraphConverter::CGraphConverter(void* /*window*/)
    : CFGManagerCustom("GraphConverter", nullptr, 0xFFFFFFFF, 0xFFFFFFFF) {
  if (IsFfdshowDecoderInstalled()) {
    WriteFfdshowSwitches(HKEY_CURRENT_USER);
    WriteFfdshowSwitches(HKEY_LOCAL_MACHINE);
  }
}

CGraphConverter::~CGraphConverter() {
  m_pFrameChanger.Release();
  m_pSink.Release();
}

std::string CGraphConverter::FinishFiles(bool keep, double stoppedAt) {
  // A stop time of zero or more picks KeepStopped. Discarding always returns an empty text,
  // because it reports no failure.
  if (keep) return stoppedAt >= 0 ? m_pFiles->KeepStopped(stoppedAt) : m_pFiles->Keep();
  m_pFiles->Discard();
  return std::string();
}

bool CGraphConverter::IsFfdshowDecoderInstalled() {
  IBaseFilter* filter = nullptr;
  // Only exactly S_OK counts as installed. The instance created to test this is released at once.
  HRESULT hr = CoCreateInstance(CLSID_FfdshowVideoDecoder, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                                reinterpret_cast<void**>(&filter));
  if (filter) filter->Release();
  return hr == S_OK;
}

void CGraphConverter::SetFrameRate(int num, int den) {
  m_nRateNum = num;
  m_nRateDen = den;
  // Before a build the rate is only recorded, and the muxers and picture list read it later. Once
  // a changer is in the graph it is told at once too. For example, BuildVcdGraph with NTSC sets
  // 30000/1001.
  if (m_pFrameChanger) static_cast<CFrameRateChanger*>(m_pFrameChanger.p)->SetFrameRate(num, den);
}

void CGraphConverter::SetEncoderParams(const std::string& videoCodec, int videoKbps, const std::string& audioCodec,
                                       int audioKbps, int sampleRate, int channels) {
  m_strVideoCodec = videoCodec;
  m_nVideoKbps = videoKbps;
  m_strAudioCodec = audioCodec;
  m_nAudioKbps = audioKbps;
  m_nSampleRate = sampleRate;
  m_nChannels = channels;
}

void CGraphConverter::SetImageOutput(int mode, const std::wstring& path, int time, int width, int height) {
  m_nImageMode = mode;
  m_strImagePath = path;
  m_nImageTime = time;
  m_nImageWidth = width;
  m_nImageHeight = height;
}

void CGraphConverter::SetPictureList(const std::vector<std::string>& pictures, double seconds, int width,
                                     int height, const std::string& soundFile) {
  // A non-empty list makes Build use AddPictureList. The sound length is the per-picture time
  // times the count: 3 pictures at 2.5 seconds give 75,000,000 units.
  m_astrPictures = pictures;
  m_dPictureSeconds = seconds;
  m_nPictureWidth = width;
  m_nPictureHeight = height;
  m_strSoundFile = soundFile;
}
