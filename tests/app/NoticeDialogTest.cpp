// The notices' "do not show again" boxes: stored under the user's key,
// mirrored in the application's flags; the log and progress dialogs.
#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <string>

#include "app/DlgLog.h"
#include "app/DlgNotice.h"
#include "app/DlgScan.h"
#include "app/TambrelApp.h"
#include "platform/ui/Afx.h"
#include "platform/win32/Registry.h"
#include "tests/app/AppTestEnv.h"

using namespace apptest;

namespace {

// Registry path used under both HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, where the tests read and
// clear the four notice values.
constexpr const char* kAppKey = "SOFTWARE\\Quorvel Software\\Pellomar";

// Plays the user: sets the check box, then presses a button.
template <class Base>
class Driven : public Base {
 public:
  Driven(int checkId, UINT setTo, int button) : m_checkId(checkId), m_setTo(setTo), m_button(button) {}
  // Runs the base class's OnInitDialog first, so that initialCheck sees the box as the dialog set
  // it up, before the simulated user changes anything.
  BOOL OnInitDialog() override {
    const BOOL result = Base::OnInitDialog();
    initialCheck = static_cast<int>(this->IsDlgButtonChecked(m_checkId));
    // A zero-delay timer queues the tick and the press, so they run inside the modal loop that
    // DoModal starts, after OnInitDialog has returned.
    QTimer::singleShot(0, [this] {
      this->CheckDlgButton(m_checkId, m_setTo);
      // WPARAM holds only the button id with a zero high word, which reads as BN_CLICKED, the same
      // as a real click.
      this->SendMessage(WM_COMMAND, static_cast<WPARAM>(m_button), 0);
    });
    return result;
  }
  // Stays -1 if OnInitDialog never ran; otherwise it holds BST_CHECKED or BST_UNCHECKED.
  int initialCheck = -1;

 private:
  int m_checkId;
  UINT m_setTo;
  int m_button;
};

// The value under HKEY_CURRENT_USER, or -1 when missing.
long long UserValue(const char* name, HKEY root = HKEY_CURRENT_USER) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, kAppKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
  DWORD value = 0, size = sizeof value, type = 0;
  const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return -1;
  return value;
}

// Each delete's result is ignored, so a missing key or value is not an error; this lets SetUp run
// on a clean registry.
void DeleteAppKey(HKEY root) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, kAppKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    for (const char* name : {"ShowOnce", "PSP ShowOnce", "3GP ShowOnce", "IPod ShowOnce"}) RegDeleteValueA(key, name);
    RegCloseKey(key);
  }
  RegDeleteKeyA(root, kAppKey);
}

bool KeyExists(HKEY root) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, kAppKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

class Notices : public ::testing::Test {
 protected:
  // Every test starts with the key absent under both roots and all four flags at 0, so a -1 from
  // UserValue means the dialog wrote nothing.
  void SetUp() override {
    DeleteAppKey(HKEY_CURRENT_USER);
    DeleteAppKey(HKEY_LOCAL_MACHINE);
    g_dwShowOnce = g_dwPspShowOnce = g_dw3gpShowOnce = g_dwIPodShowOnce = 0;
  }
  // Flags are zeroed again so later tests in the same process do not inherit a ticked box.
  void TearDown() override { g_dwShowOnce = g_dwPspShowOnce = g_dw3gpShowOnce = g_dwIPodShowOnce = 0; }
};

TEST_F(Notices, TickingThe3gpNoticeCreatesTheUserKeyAndStoresOne) {
  // The key is absent at the start, so the dialog has to create it itself when it stores its
  // choice.
  ASSERT_FALSE(KeyExists(HKEY_CURRENT_USER));
  Driven<CDlg3GPInfo> dlg(1048, BST_CHECKED, IDOK);
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.initialCheck, BST_UNCHECKED);
  EXPECT_EQ(UserValue("3GP ShowOnce"), 1);
  EXPECT_EQ(g_dw3gpShowOnce, 1u);
  // Nothing else is written.
  EXPECT_EQ(UserValue("ShowOnce"), -1);
  EXPECT_EQ(UserValue("PSP ShowOnce"), -1);
  EXPECT_EQ(UserValue("IPod ShowOnce"), -1);
  EXPECT_EQ(g_dwShowOnce + g_dwPspShowOnce + g_dwIPodShowOnce, 0u);
}

// The PSP and IPod notices share check id 1036, yet each writes only its own value and flag; after
// all three, the 3GP value is still absent and its flag is still 0.
TEST_F(Notices, EachNoticeWritesItsOwnValueAndFlag) {
  {
    Driven<CDlgPSPInfo> dlg(1036, BST_CHECKED, IDOK);
    EXPECT_EQ(dlg.DoModal(), IDOK);
  }
  EXPECT_EQ(UserValue("PSP ShowOnce"), 1);
  EXPECT_EQ(g_dwPspShowOnce, 1u);
  {
    Driven<CDlgIPodInfo> dlg(1036, BST_CHECKED, IDOK);
    EXPECT_EQ(dlg.DoModal(), IDOK);
  }
  EXPECT_EQ(UserValue("IPod ShowOnce"), 1);
  EXPECT_EQ(g_dwIPodShowOnce, 1u);
  {
    Driven<CDlgCodecInfo> dlg(1005, BST_CHECKED, IDOK);
    EXPECT_EQ(dlg.DoModal(), IDOK);
  }
  EXPECT_EQ(UserValue("ShowOnce"), 1);
  EXPECT_EQ(g_dwShowOnce, 1u);
  EXPECT_EQ(UserValue("3GP ShowOnce"), -1);
  EXPECT_EQ(g_dw3gpShowOnce, 0u);
}

TEST_F(Notices, TheBoxOpensWithTheFlagAndClearingItStoresZero) {
  g_dwPspShowOnce = 1;
  // With the flag at 1, the box opens checked; unchecking it and pressing OK stores 0 rather than
  // deleting the value.
  Driven<CDlgPSPInfo> dlg(1036, BST_UNCHECKED, IDOK);
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.initialCheck, BST_CHECKED);
  EXPECT_EQ(UserValue("PSP ShowOnce"), 0);
  EXPECT_EQ(g_dwPspShowOnce, 0u);
}

TEST_F(Notices, TheBoxShowsTheFlagAsItIsWhenTheNoticeOpens) {
  // A page may make its notice before the user changes the choice elsewhere.
  Driven<CDlg3GPInfo> dlg(1048, BST_CHECKED, IDCANCEL);
  g_dw3gpShowOnce = 1;
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(dlg.initialCheck, BST_CHECKED);
}

// The box is ticked but the dialog is cancelled, so both the value and the flag must stay
// untouched.
TEST_F(Notices, CancelWritesNothing) {
  Driven<CDlgIPodInfo> dlg(1036, BST_CHECKED, IDCANCEL);
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(UserValue("IPod ShowOnce"), -1);
  EXPECT_EQ(g_dwIPodShowOnce, 0u);
}

TEST_F(Notices, ChoicesGoToTheUserEvenWhenTheMachineHasTheKey) {
  HKEY key = nullptr;
  // A machine-level 0 is planted first; afterwards the user value is 1 and the machine value is
  // still 0, so the choice goes only to HKEY_CURRENT_USER.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAppKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD zero = 0;
  RegSetValueExA(key, "3GP ShowOnce", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero);
  RegCloseKey(key);
  Driven<CDlg3GPInfo> dlg(1048, BST_CHECKED, IDOK);
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(UserValue("3GP ShowOnce"), 1);
  EXPECT_EQ(UserValue("3GP ShowOnce", HKEY_LOCAL_MACHINE), 0);
}

// The codec help never opens by itself over the log, whose text says why
// a job failed; the log's button opens it, whatever the log says.
TEST_F(Notices, TheCodecHelpOpensOnlyFromTheLogsButton) {
  const std::string missing =
      "1. Code: 0x80040255, No decoder takes this format. -- [The video stream of the source (HEVC) could not be decoded\n"
      " Pellomar decodes with its own decoders, and none of them reads HEVC; no codec package adds one]\n";
  // Titles are sorted before comparing, so the order in which the dialogs open does not matter;
  // "Codecs" sorts before "Conversion log".
  const struct {
    std::string log;
    bool click;
    std::vector<std::string> titles;
  } kCases[] = {{missing, false, {"Conversion log"}},
                {"1. Code: 0x80004005, Unspecified error -- [No Video Stream]\n", false, {"Conversion log"}},
                {missing, true, {"Codecs", "Conversion log"}},
                {"1. Code: 0x80004005, Unspecified error -- [No Video Stream]\n", true, {"Codecs", "Conversion log"}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.log + (c.click ? " (button)" : ""));
    // A fresh watcher each pass, so seen holds only the dialogs of this case.
    ModalWatcher modals;
    CDlgLog log;
    log.m_strLog = c.log;
    // The click is queued before DoModal so it runs inside the log's modal loop; MAKEWPARAM puts
    // 1007 in the low word and BN_CLICKED in the high word.
    if (c.click) QTimer::singleShot(0, [&] { log.SendMessage(WM_COMMAND, MAKEWPARAM(1007, BN_CLICKED), 0); });
    log.DoModal();
    std::vector<std::string> seen;
    for (const ModalSeen& m : modals.seen) seen.push_back(m.title);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.titles);
  }
  // Its "do not show this again", ticked and confirmed, is stored.
  Driven<CDlgCodecInfo> dlg(1005, BST_CHECKED, IDOK);
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(UserValue("ShowOnce"), 1);
}

TEST_F(Notices, LogDialogShowsItsText) {
  ModalWatcher modals;
  CDlgLog log;
  log.m_strLog = "1. first line\n2. second line\n";
  log.DoModal();
  ASSERT_EQ(modals.seen.size(), 1u);
  std::string text = modals.seen[0].text;
  // Carriage returns are removed so the check holds whether the control shows CRLF or LF line
  // ends.
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  EXPECT_EQ(text, "1. first line\n2. second line\n");
}

TEST_F(Notices, ScanWindowStretchesItsBarToTheWidth) {
  CDlgScan scan;
  // Create makes the window modeless, so the test must call DestroyWindow itself at the end.
  ASSERT_TRUE(scan.Create(CDlgScan::IDD, nullptr));
  ASSERT_NE(scan.m_progress.GetSafeHwnd(), nullptr);
  CRect before;
  scan.m_progress.GetWindowRect(&before);
  scan.ScreenToClient(&before);
  // Put the bar elsewhere, then resize: the window lays it out again.
  scan.m_progress.MoveWindow(30, before.top, 50, before.Height());
  scan.SetWindowPos(nullptr, 0, 0, 420, 160, SWP_NOMOVE | SWP_NOZORDER);
  UiPumpMessages();
  CRect client0;
  scan.GetClientRect(&client0);
  // WM_SIZE is sent with the current client size after pumping, so the layout runs at least once
  // at the new size.
  scan.SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(client0.Width(), client0.Height()));
  CRect client, bar;
  scan.GetClientRect(&client);
  scan.m_progress.GetWindowRect(&bar);
  scan.ScreenToClient(&bar);
  // The bar should have 10-pixel margins on both sides: a 400-pixel client gives left 10 and width
  // 380, with its vertical position unchanged.
  EXPECT_EQ(bar.left, 10);
  EXPECT_EQ(bar.Width(), client.Width() - 20);
  EXPECT_EQ(bar.top, before.top);
  EXPECT_EQ(bar.Height(), before.Height());
  scan.DestroyWindow();
}

}  // namespace
