/*
 * Shows a message box for platform-style MB_ type flags and returns the chosen ID answer.
 * MessageBox hands the question to an installed hook if there is one. Otherwise, with no screen or
 * off the UI thread, it prints to stderr and answers the default button. Otherwise it runs a modal
 * QMessageBox. Each call registers an OpenBox in g_open while it runs, so UiEndMessageBoxes can
 * find boxes by owner and text, mark them ended and reject them; an ended box then answers its
 * cancelling button. g_hookLock guards the hook and g_openLock guards the open list and every
 * ended flag and box pointer in it.
 */
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ui/Resource.h"
#include "platform/ui/WinApp.h"
#include "platform/ui/WindowRecord.h"

namespace {
// MessageBox copies the hook under this lock and calls the copy after releasing it, so a hook may
// itself call UiSetMessageBoxHook or MessageBox without blocking on this non-recursive mutex.
std::mutex g_hookLock;
UiMessageBoxHook g_hook;

// The button a box answers when nobody can click: its default one.
int DefaultAnswer(UINT type) {
  // Rows are the box kinds MB_OK through MB_RETRYCANCEL (0 to 5) and columns the default-button
  // index; rows with fewer than three buttons repeat their last one. Example: MB_YESNO |
  // MB_DEFBUTTON2 is 0x104, so kind 4 and index 1 give IDNO.
  static const int buttons[][3] = {{IDOK, IDOK, IDOK},        {IDOK, IDCANCEL, IDCANCEL}, {IDABORT, IDRETRY, IDIGNORE},
                                   {IDYES, IDNO, IDCANCEL},   {IDYES, IDNO, IDNO},        {IDRETRY, IDCANCEL, IDCANCEL}};
  UINT kind = type & MB_TYPEMASK;
  // An unknown kind falls back to the MB_OK row, and a default index above 2 falls back to column
  // 0.
  if (kind > 5) kind = 0;
  UINT def = ((type & MB_DEFMASK) >> 8);
  return buttons[kind][def > 2 ? 0 : def];
}

// The boxes open now, innermost last, so that the program can take one back.
struct OpenBox {
  // Window the box was shown over, compared with the owner passed to UiEndMessageBoxes.
  HWND owner;
  std::string text;
  QPointer<QMessageBox> box;  // null while a hook answers
  // Set only by UiEndMessageBoxes under g_openLock; once set, the call answers CancelAnswer
  // whatever the box or hook returned.
  bool ended = false;
};
std::mutex g_openLock;
// Entries are shared between the scope that owns them and UiEndMessageBoxes, and appear in call
// order, so nested boxes sit innermost last.
std::vector<std::shared_ptr<OpenBox>> g_open;

// Registers a box for as long as it is open.
class OpenBoxScope {
 public:
  OpenBoxScope(HWND owner, const std::string& text) : m_box(std::make_shared<OpenBox>()) {
    m_box->owner = owner;
    m_box->text = text;
    std::lock_guard<std::mutex> lock(g_openLock);
    g_open.push_back(m_box);
  }
  // Removal goes by pointer identity, so two open boxes with the same owner and text stay separate
  // entries.
  ~OpenBoxScope() {
    std::lock_guard<std::mutex> lock(g_openLock);
    g_open.erase(std::remove(g_open.begin(), g_open.end(), m_box), g_open.end());
  }
  OpenBox& operator*() const { return *m_box; }
  // Read under the lock because UiEndMessageBoxes may set the flag from another thread.
  bool Ended() const {
    std::lock_guard<std::mutex> lock(g_openLock);
    return m_box->ended;
  }

 private:
  std::shared_ptr<OpenBox> m_box;
};

// The answer of a box closed without a button: its cancelling one where it
// has one.
int CancelAnswer(UINT type) {
  // Example: MB_YESNO has no Cancel button, so it answers IDNO; MB_ABORTRETRYIGNORE answers
  // IDABORT.
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL: return IDCANCEL;
    case MB_YESNO: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDOK;
  }
}

// True when there is no QApplication or the Qt platform plugin is offscreen or minimal, where no
// one can click a box.
bool Headless() {
  QString p = QGuiApplication::platformName();
  return !QApplication::instance() || p == "offscreen" || p == "minimal";
}
}  // namespace

// Passing an empty function removes the hook, since MessageBox tests it with if (hook).
void UiSetMessageBoxHook(UiMessageBoxHook hook) {
  std::lock_guard<std::mutex> lock(g_hookLock);
  g_hook = std::move(hook);
}

// A null text becomes empty and a null caption becomes "Error".
int MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  std::string t = text ? text : "";
  std::string c = caption ? caption : "Error";
  UiMessageBoxHook hook;
  {
    std::lock_guard<std::mutex> lock(g_hookLock);
    hook = g_hook;
  }
  // Registered before the hook runs, so the program can end a hook-answered box too; its hook
  // answer is then replaced by the cancelling one.
  OpenBoxScope open(owner, t);
  if (hook) {
    const int answer = hook(t, c, type);
    return open.Ended() ? CancelAnswer(type) : answer;
  }
  // This path returns at once; it prints the default answer and returns that same value.
  if (Headless() || !UiIsUiThread()) {
    std::fprintf(stderr, "message box \"%s\": %s (answered %d)\n", c.c_str(), t.c_str(), DefaultAnswer(type));
    return DefaultAnswer(type);
  }
  UiWindow* rec = UiFindWindow(owner);
  // The box is parented to the top-level window of the owner's widget, or has no parent when the
  // owner is unknown.
  QMessageBox box(rec && rec->widget ? rec->widget->window() : nullptr);
  box.setWindowTitle(UiQ(c));
  box.setText(UiQ(t));
  switch (type & MB_ICONMASK) {
    case MB_ICONSTOP: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  struct B {
    int id;
    QMessageBox::StandardButton qt;
  };
  std::vector<B> bs;
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: bs = {{IDOK, QMessageBox::Ok}, {IDCANCEL, QMessageBox::Cancel}}; break;
    case MB_ABORTRETRYIGNORE:
      bs = {{IDABORT, QMessageBox::Abort}, {IDRETRY, QMessageBox::Retry}, {IDIGNORE, QMessageBox::Ignore}};
      break;
    case MB_YESNOCANCEL: bs = {{IDYES, QMessageBox::Yes}, {IDNO, QMessageBox::No}, {IDCANCEL, QMessageBox::Cancel}}; break;
    case MB_YESNO: bs = {{IDYES, QMessageBox::Yes}, {IDNO, QMessageBox::No}}; break;
    case MB_RETRYCANCEL: bs = {{IDRETRY, QMessageBox::Retry}, {IDCANCEL, QMessageBox::Cancel}}; break;
    default: bs = {{IDOK, QMessageBox::Ok}}; break;
  }
  QMessageBox::StandardButtons all;
  for (auto& b : bs) all |= b.qt;
  box.setStandardButtons(all);
  // The default is the button whose id DefaultAnswer gives, or the first button if none matches.
  box.setDefaultButton(static_cast<QMessageBox::StandardButton>(
      [&] {
        for (auto& b : bs)
          if (b.id == DefaultAnswer(type)) return b.qt;
        return bs.front().qt;
      }()));
  {
    // Published only now, so UiEndMessageBoxes can reject the running box; the QPointer becomes
    // null once the box is destroyed at return.
    std::lock_guard<std::mutex> lock(g_openLock);
    (*open).box = &box;
  }
  int answer = box.exec();
  // A box ended by UiEndMessageBoxes answers its cancelling button even though reject gave Qt no
  // button.
  if (open.Ended()) return CancelAnswer(type);
  for (auto& b : bs)
    if (b.qt == answer) return b.id;
  // Closed without a button: the cancelling answer where there is one.
  for (auto& b : bs)
    if (b.id == IDCANCEL || b.id == IDNO) return b.id;
  // Reached for MB_OK and MB_ABORTRETRYIGNORE, which have neither Cancel nor No: the first button
  // answers.
  return bs.front().id;
}

int UiEndMessageBoxes(HWND owner, const std::string& text) {
  // Boxes are gathered under the lock and rejected after it is released, so code run as a box
  // closes can take g_openLock again in Ended.
  std::vector<QPointer<QMessageBox>> boxes;
  int ended = 0;
  {
    std::lock_guard<std::mutex> lock(g_openLock);
    for (auto& open : g_open)
      if (open->owner == owner && open->text == text && !open->ended) {
        // Hook-answered entries have a null box; they are only marked and are still counted in the
        // return value.
        open->ended = true;
        boxes.push_back(open->box);
        ++ended;
      }
  }
  // Hidden now; each returns once the loops opened over it have ended.
  for (auto& box : boxes)
    if (box) box->reject();
  return ended;
}

// The caption is empty when there is no application object, and the owner is null when it has no
// main window.
int AfxMessageBox(const char* text, UINT type, UINT) {
  CWinApp* app = AfxGetApp();
  std::string caption = app ? app->m_strAppName : std::string();
  CWnd* main = app ? app->m_pMainWnd : nullptr;
  return MessageBox(main ? main->m_hWnd : nullptr, text, caption.c_str(), type);
}

int AfxMessageBox(const std::string& text, UINT type, UINT helpId) { return AfxMessageBox(text.c_str(), type, helpId); }

int AfxMessageBox(UINT promptId, UINT type, UINT helpId) {
  // The prompt text is the resource string loaded for promptId.
  return AfxMessageBox(UiLoadString(promptId).c_str(), type, helpId);
}
