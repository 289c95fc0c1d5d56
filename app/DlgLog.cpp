#include "app/DlgLog.h"

#include "app/DlgNotice.h"

BEGIN_MESSAGE_MAP(CDlgLog, CDialog)
ON_BN_CLICKED(1007, OnCodecHelp)
END_MESSAGE_MAP()

void CDlgLog::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Text(dx, 1086, m_strLog);
}

// Only the log's button opens the codec help: opened by itself it would
// cover the log, and with it the reason the job failed.
void CDlgLog::OnCodecHelp() {
  CDlgCodecInfo info(this);
  info.m_bOnRequest = true;
  info.DoModal();
}
