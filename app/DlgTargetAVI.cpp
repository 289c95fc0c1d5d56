/*
 * Runs the AVI output page. OnInitDialog takes the job's own size or, without one, the source's
 * size, and clamps size and frame rate into what the page accepts. It then fills the combos and
 * makes the sound controls follow the chosen audio codec. Apply rounds width and height to a
 * multiple of 4, shows the rounded values and copies the settings into the job, setting its type
 * to AVI.
 */
#include "app/DlgTargetAVI.h"

#include <algorithm>

#include "app/PathName.h"
#include "app/SourceProbe.h"

namespace {
// The frame-rate range the page's check accepts; OnInitDialog also clamps the proposed rate into
// it.
constexpr float kMinRate = 5.0f, kMaxRate = 30.0f;
// The writer takes no picture narrower or lower than 10 pixels (the page's
// rounding makes 10 and 11 into 12).
constexpr int kMinSide = 10, kMaxSide = 4096;
}  // namespace

BEGIN_MESSAGE_MAP(CDlgTargetAVI, CDlgTargetPage)
ON_CBN_SELCHANGE(1026, OnAudioCodec)
END_MESSAGE_MAP()

CDlgTargetAVI::CDlgTargetAVI(CWnd* parent) : CDlgTargetPage(IDD, parent) {
  m_nOutputId = 1022;
  m_nBatchShrink = 30;
  m_containers = {CONTAINER_AVI};
  m_pszBrowseExtension = "*.avi";
  m_pszBrowseFilter = "AVI Files (*.avi)|*.avi||";
}

void CDlgTargetAVI::DoDataExchange(CDataExchange* dx) {
  CDlgTargetPage::DoDataExchange(dx);
  DDX_Text(dx, 1022, m_strOutput);
  DDX_Text(dx, 1068, m_nWidth);
  DDV_MinMaxInt(dx, m_nWidth, kMinSide, kMaxSide);
  DDX_Text(dx, 1069, m_nHeight);
  DDV_MinMaxInt(dx, m_nHeight, kMinSide, kMaxSide);
  DDX_Control(dx, 1085, m_editRate);
  DDX_Text(dx, 1085, m_fFrameRate);
  DDV_MinMaxFloat(dx, m_fFrameRate, kMinRate, kMaxRate);
  DDX_CBIndex(dx, 1024, m_nVideoCodec);
  DDX_CBData(dx, 1018, m_nVideoBitrate);
  DDX_CBIndex(dx, 1026, m_nAudioCodec);
  DDX_CBData(dx, 1025, m_nSampleRate);
  DDX_CBData(dx, 1019, m_nAudioBitrate);
  DDX_Check(dx, 1035, m_bResize);
}

BOOL CDlgTargetAVI::OnInitDialog() {
  if (m_pJob) {
    m_strOutput = m_pJob->m_strTarget.empty() ? DefaultOutput(".avi") : m_pJob->m_strTarget;
    const bool own = m_pJob->m_nWidth != 0;
    // A stored width of 0 falls back to the source size. Sizes are clamped to 0..4096, so a
    // 5000-pixel source is proposed as 4096; a size of 0 stays 0 and must be edited before the
    // check of 10 to 4096 passes.
    m_nWidth = std::clamp(own ? m_pJob->m_nWidth : m_pJob->m_nSourceWidth, 0, kMaxSide);
    m_nHeight = std::clamp(own ? m_pJob->m_nHeight : m_pJob->m_nSourceHeight, 0, kMaxSide);
    // The page proposes only rates it takes: a faster source gets the
    // fastest, an unknown rate the type's own.
    m_fFrameRate = m_pJob->m_dFrameRate > 0 ? std::clamp(static_cast<float>(m_pJob->m_dFrameRate), kMinRate, kMaxRate)
                                            : 25.0f;
    m_nVideoCodec = m_pJob->m_nVideoCodec;
    m_nVideoBitrate = m_pJob->m_nVideoBitrate;
    m_nAudioCodec = m_pJob->m_nAudioCodec;
    m_nSampleRate = m_pJob->m_nSampleRate;
    m_nAudioBitrate = m_pJob->m_nAudioBitrate;
    m_bResize = m_pJob->m_bResize ? 1 : 0;
  }
  FillCombo(1024, {"MPEG4(Xvid)", "DivX", "Microsoft MPEG4 v2", "H264(AVC)"});
  FillCombo(1018, kVideoKbps);
  FillCombo(1026, {"PCM (No Compressed)", "MPEG Layer III", "Microsoft ADPCM", "AAC"});
  FillCombo(1025, {{"48000Hz", 48000}, {"44100Hz", 44100}, {"22050Hz", 22050}, {"16000Hz", 16000}, {"12000Hz", 12000}});
  FillCombo(1019, kAudioKbps);
  const BOOL result = CDlgTargetPage::OnInitDialog();
  // Runs once after the page is set up, so the sound controls' enabled state matches the starting
  // codec.
  OnAudioCodec();
  return result;
}

void CDlgTargetAVI::OnAudioCodec() {
  // What does not apply cannot be chosen: a picture list without a sound
  // file writes no sound, and PCM and ADPCM have no bit rate to choose.
  const bool sound = !m_pJob || m_pJob->m_astrPictures.empty() || !TrimBlanks(m_pJob->m_strAudioFile).empty();
  CComboBox* codec = Combo(1026);
  // With no selection the index is -1, which leaves the bit-rate combo enabled whenever there is
  // sound.
  const int index = codec ? codec->GetCurSel() : -1;
  for (int id : {1026, 1025})
    if (CWnd* w = GetDlgItem(id)) w->EnableWindow(sound);
  // Indexes 0 and 2 are PCM and ADPCM in the order filled in OnInitDialog, so reordering that
  // combo means changing these numbers.
  if (CWnd* w = GetDlgItem(1019)) w->EnableWindow(sound && index != 0 && index != 2);
}

bool CDlgTargetAVI::Apply(const std::string& output) {
  // (v + 2) / 4 * 4 turns 10 into 12 and 4095 into 4096, so the result stays inside the checked
  // range.
  m_nWidth = RoundToFour(m_nWidth);
  m_nHeight = RoundToFour(m_nHeight);
  SetEditInt(1068, m_nWidth);
  SetEditInt(1069, m_nHeight);
  // With no job, the page still rounds and shows the size and reports success.
  if (!m_pJob) return true;
  if (!m_bBatch) m_pJob->m_strTarget = output;
  m_pJob->m_nWidth = m_nWidth;
  m_pJob->m_nHeight = m_nHeight;
  m_pJob->m_dFrameRate = CutToHundredths(m_fFrameRate);
  m_pJob->m_nVideoCodec = m_nVideoCodec;
  m_pJob->m_nVideoBitrate = m_nVideoBitrate;
  m_pJob->m_nAudioCodec = m_nAudioCodec;
  m_pJob->m_nSampleRate = m_nSampleRate;
  m_pJob->m_nAudioBitrate = m_nAudioBitrate;
  m_pJob->m_bResize = m_bResize != 0;
  m_pJob->m_nType = CONVERT_AVI;
  return true;
}
