/*
 * Keeps a table from generated window handles to UiWindow records, each tying a Qt widget to the
 * CWnd object that handles its messages, and turns Qt events into window messages for those
 * objects. UiNewWindow allocates a handle and registers the record, and UiSetWidget links widget
 * and record both ways and ties the widget's destruction to the record's. UiCreateControl picks a
 * widget maker, class procedure and default wrapper from a class name. UiDestroyWindowImpl tears
 * down children first, then the record, then the widget. UiHandleEvent, called from UiHost::event,
 * consults the handler's message map before sending it anything, and g_busy defers deleting
 * widgets whose event handling is still on the stack.
 */
#include "platform/ui/WindowRecord.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/ui/Button.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Edit.h"
#include "platform/ui/GdiData.h"
#include "platform/ui/HeaderCtrl.h"
#include "platform/ui/ListBox.h"
#include "platform/ui/ListCtrl.h"
#include "platform/ui/ProgressCtrl.h"
#include "platform/ui/SliderCtrl.h"
#include "platform/ui/SpinButtonCtrl.h"
#include "platform/ui/Static.h"

namespace {

// The table is read from other threads (PostMessage checks a handle), so it
// is locked; records themselves are only touched on the UI thread.
std::mutex g_tableLock;
// Owns every record, from UiNewWindow until UiDestroyWindowImpl moves it out under the lock.
std::unordered_map<HWND, std::unique_ptr<UiWindow>> g_windows;
// Only grows; UiNewWindow reads and increments it while holding g_tableLock.
uintptr_t g_nextHwnd = 1;
// Widgets whose event() is on the stack; deleting one of them (or a parent)
// must wait for the event loop.
std::vector<QWidget*> g_busy;

// Name of the widget property that holds the widget's handle; UiFindWindow(const QWidget*) reads
// it and UiDestroyWindowImpl clears it.
const char* const kHwndProperty = "pmrHwnd";

// True for a listed widget and for any ancestor of one, since deleting a parent deletes its
// children with it.
bool IsBusy(QWidget* w) {
  for (QWidget* b : g_busy)
    if (b == w || w->isAncestorOf(b)) return true;
  return false;
}

// Builds the MK_ flags of a mouse message from the buttons held and the modifiers; left button
// with Shift gives MK_LBUTTON | MK_SHIFT.
UINT KeyFlags(Qt::KeyboardModifiers m, Qt::MouseButtons b) {
  UINT f = 0;
  if (b & Qt::LeftButton) f |= MK_LBUTTON;
  if (b & Qt::RightButton) f |= MK_RBUTTON;
  if (b & Qt::MiddleButton) f |= MK_MBUTTON;
  if (m & Qt::ShiftModifier) f |= MK_SHIFT;
  if (m & Qt::ControlModifier) f |= MK_CONTROL;
  return f;
}

// Letters and digits map by offset, so Qt::Key_C gives 'A' + 2 = 'C'; zero means no mapping, and
// UiHandleEvent then leaves the key to the widget.
UINT VirtualKey(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<UINT>('A' + (key - Qt::Key_A));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<UINT>('0' + (key - Qt::Key_0));
  switch (key) {
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_End: return VK_END;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    default: return 0;
  }
}

// Casting through SHORT keeps negative coordinates as two's complement in each word: x = -5 gives
// a low word of 0xFFFB, which reads back as -5 as a signed short.
LPARAM PointParam(QPoint p) {
  return MAKELPARAM(static_cast<WORD>(static_cast<SHORT>(p.x())), static_cast<WORD>(static_cast<SHORT>(p.y())));
}

// Zero means the control sends no colour message: push, default push and owner-drawn buttons, and
// every kind not listed. A read-only edit asks as a static does.
UINT CtlColorMessage(const UiWindow& rec) {
  switch (rec.kind) {
    case UiKind::Static:
    case UiKind::Trackbar: return WM_CTLCOLORSTATIC;
    case UiKind::Button: {
      DWORD t = rec.style & BS_TYPEMASK;
      return (t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON || t == BS_OWNERDRAW) ? 0 : WM_CTLCOLORSTATIC;
    }
    case UiKind::Edit: return (rec.style & ES_READONLY) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
    case UiKind::ListBox: return WM_CTLCOLORLISTBOX;
    default: return 0;
  }
}

// Lets the parent choose the control's text colour and background, as the
// platform's control-colour message does.
void ApplyCtlColor(UiWindow& rec, QWidget* w, QPainter* painter) {
  UINT msg = CtlColorMessage(rec);
  UiWindow* parent = msg ? UiFindWindow(rec.parent) : nullptr;
  // The parent is asked only when its handler's map has a WM_CTLCOLOR entry; the message actually
  // sent is the specific one from CtlColorMessage.
  if (!parent || !parent->wnd || !parent->wnd->FindMessageEntry(WM_CTLCOLOR)) return;
  CDC dc;
  // The DC draws through the paint event's painter, so the text colour and background mode the
  // parent sets on it can be read back afterwards.
  dc.UiAttachPainter(painter, w->width(), w->height());
  LRESULT r = UiCallWindowProc(parent->wnd, msg, reinterpret_cast<WPARAM>(dc.m_hDC), reinterpret_cast<LPARAM>(rec.hwnd));
  // The result is taken as a brush handle; the background is filled only for a known brush with a
  // style while the DC's background mode is OPAQUE.
  auto brush = UiGdiFind(reinterpret_cast<HGDIOBJ>(r), UiGdiKind::Brush);
  if (brush && brush->brush.style() != Qt::NoBrush && dc.GetBkMode() == OPAQUE)
    painter->fillRect(w->rect(), brush->brush);
  QColor text = UiColor(dc.GetTextColor());
  QPalette pal = w->palette();
  // The palette is set only when one of the three colours differs, so a repaint with unchanged
  // colours leaves it alone.
  if (pal.color(QPalette::WindowText) != text || pal.color(QPalette::ButtonText) != text ||
      pal.color(QPalette::Text) != text) {
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::ButtonText, text);
    pal.setColor(QPalette::Text, text);
    w->setPalette(pal);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

UiWindow::UiWindow() = default;
UiWindow::~UiWindow() = default;

// The pointer is good only until the record is destroyed, which is why callers that run handlers
// look the handle up again afterwards.
UiWindow* UiFindWindow(HWND hwnd) {
  if (!hwnd) return nullptr;
  std::lock_guard<std::mutex> lock(g_tableLock);
  auto it = g_windows.find(hwnd);
  return it == g_windows.end() ? nullptr : it->second.get();
}

// A widget never registered, or whose property was cleared on destroy, gives null.
UiWindow* UiFindWindow(const QWidget* widget) {
  if (!widget) return nullptr;
  QVariant v = widget->property(kHwndProperty);
  return v.isValid() ? UiFindWindow(reinterpret_cast<HWND>(v.value<quintptr>())) : nullptr;
}

bool UiWindowExists(HWND hwnd) { return UiFindWindow(hwnd) != nullptr; }

UiWindow* UiNewWindow(QWidget* widget, UiKind kind, const char* className, int id, DWORD style, DWORD exStyle,
                      HWND parent) {
  auto rec = std::make_unique<UiWindow>();
  rec->kind = kind;
  // A null class name is stored as an empty string.
  rec->className = className ? className : "";
  rec->id = id;
  rec->style = style;
  rec->exStyle = exStyle;
  rec->parent = parent;
  UiWindow* raw = rec.get();
  {
    std::lock_guard<std::mutex> lock(g_tableLock);
    // Added, not or-ed, to the base: every handle stays new however many
    // windows a long session makes (an or-ed base repeats after 16384).
    rec->hwnd = reinterpret_cast<HWND>(0x40000 + (g_nextHwnd++ << 4));
    // The first handle is 0x40000 + (1 << 4) = 0x40010 and the next 0x40020; the low four bits
    // stay zero.
    g_windows[rec->hwnd] = std::move(rec);
  }
  // Appending keeps the children in creation order; an unknown parent leaves the record unlinked.
  if (UiWindow* p = UiFindWindow(parent)) p->children.push_back(raw->hwnd);
  UiEnsureMessagePump();
  if (widget) UiSetWidget(*raw, widget);
  return raw;
}

void UiSetWidget(UiWindow& rec, QWidget* widget) {
  rec.widget = widget;
  widget->setProperty(kHwndProperty, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(rec.hwnd)));
  // Needed so moves arrive without a button pressed, which is what WM_MOUSEMOVE reports.
  widget->setMouseTracking(true);
  HWND hwnd = rec.hwnd;
  // A widget deleted by Qt (with a parent nobody told us about) takes its
  // record along, so the handle turns invalid instead of dangling.
  QObject::connect(widget, &QObject::destroyed, [hwnd]() {
    // The lambda holds the handle, not the record, so it finds nothing once the record is gone;
    // destroying keeps it from re-entering a destroy already under way.
    UiWindow* r = UiFindWindow(hwnd);
    if (r && !r->destroying) UiDestroyWindow(hwnd);
  });
}

// Clears m_hWnd only on objects still attached to this handle, so an object already attached to
// another window keeps its handle.
static void DetachObjects(UiWindow& rec) {
  for (CWnd* w : {rec.wnd, rec.creator, static_cast<CWnd*>(rec.defaultWrapper.get())})
    if (w && w->m_hWnd == rec.hwnd) w->m_hWnd = nullptr;
}

void UiDestroyWindowImpl(HWND hwnd, bool deleteWidget);

// Only the outermost call deletes a widget; children's widgets go with their parent's widget under
// Qt's ownership.
void UiDestroyWindow(HWND hwnd) { UiDestroyWindowImpl(hwnd, true); }

void UiDestroyWindowImpl(HWND hwnd, bool deleteWidget) {
  UiWindow* rec = UiFindWindow(hwnd);
  // The destroying flag makes re-entrant calls, from the destroyed signal or from a handler that
  // destroys its own window, return at once.
  if (!rec || rec->destroying) return;
  rec->destroying = true;
  // WM_DESTROY reaches the window before any of its children is torn down.
  if (rec->wnd && rec->widget) UiCallWindowProc(rec->wnd, WM_DESTROY, 0, 0);
  // Copied because each child's destroy erases itself from this vector.
  std::vector<HWND> children = rec->children;
  for (HWND c : children) UiDestroyWindowImpl(c, false);
  // Looked up again because the handlers run above may already have removed this record.
  rec = UiFindWindow(hwnd);
  if (!rec) return;
  for (auto& t : rec->timers) t.second->stop();
  UiReleaseTimers(*rec);
  if (rec->region) DeleteObject(reinterpret_cast<HGDIOBJ>(rec->region)), rec->region = nullptr;
  UiForgetCapture(hwnd);
  if (UiWindow* p = UiFindWindow(rec->parent)) {
    auto& v = p->children;
    v.erase(std::remove(v.begin(), v.end(), hwnd), v.end());
  }
  CWnd* handler = rec->wnd;
  QPointer<QWidget> widget = rec->widget;
  DetachObjects(*rec);
  // The record is moved out under the lock and freed after it, so its members are destroyed with
  // the lock released.
  std::unique_ptr<UiWindow> owned;
  {
    std::lock_guard<std::mutex> lock(g_tableLock);
    auto it = g_windows.find(hwnd);
    if (it != g_windows.end()) owned = std::move(it->second), g_windows.erase(it);
  }
  // Worked out before the reset, which frees the wrapper; a framework-made wrapper goes with the
  // record and gets no UiPostNcDestroy.
  bool handlerIsWrapper = owned && handler == owned->defaultWrapper.get();
  owned.reset();
  if (widget) {
    // Cleared so a widget that outlives this call, by deleteLater or as a child, no longer maps to
    // the handle.
    widget->setProperty(kHwndProperty, QVariant());
    if (deleteWidget) {
      widget->hide();
      // A widget whose event handling is on the stack, or that contains such a widget, is left to
      // the event loop to delete.
      if (IsBusy(widget))
        widget->deleteLater();
      else
        delete widget.data();
    }
  }
  // After the window is gone, a self-deleting object may delete itself.
  if (handler && !handlerIsWrapper) handler->UiPostNcDestroy();
}

// Only a snapshot: any of these handles may be destroyed before the caller uses it.
std::vector<HWND> UiAllWindows() {
  std::lock_guard<std::mutex> lock(g_tableLock);
  std::vector<HWND> v;
  for (auto& w : g_windows) v.push_back(w.first);
  return v;
}

// ---------------------------------------------------------------------------
// Controls

static UiKind KindOf(const char* className) {
  // Matching ignores case; a null or unknown class name gives Generic.
  std::string n = className ? className : "";
  std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
  if (n == "button") return UiKind::Button;
  if (n == "static") return UiKind::Static;
  if (n == "edit") return UiKind::Edit;
  if (n == "combobox") return UiKind::ComboBox;
  if (n == "listbox") return UiKind::ListBox;
  if (n == "syslistview32") return UiKind::ListView;
  if (n == "msctls_progress32") return UiKind::Progress;
  if (n == "msctls_updown32") return UiKind::UpDown;
  if (n == "msctls_trackbar32") return UiKind::Trackbar;
  return UiKind::Generic;
}

// Kinds without a dedicated wrapper class get a plain CWnd.
std::unique_ptr<CWnd> UiMakeWrapper(UiKind kind) {
  switch (kind) {
    case UiKind::Button: return std::make_unique<CButton>();
    case UiKind::Static: return std::make_unique<CStatic>();
    case UiKind::Edit: return std::make_unique<CEdit>();
    case UiKind::ComboBox: return std::make_unique<CComboBox>();
    case UiKind::ListBox: return std::make_unique<CListBox>();
    case UiKind::ListView: return std::make_unique<CListCtrl>();
    case UiKind::Header: return std::make_unique<CHeaderCtrl>();
    case UiKind::Progress: return std::make_unique<CProgressCtrl>();
    case UiKind::UpDown: return std::make_unique<CSpinButtonCtrl>();
    case UiKind::Trackbar: return std::make_unique<CSliderCtrl>();
    default: return std::make_unique<CWnd>();
  }
}

UiWindow* UiCreateControl(const char* className, const char* text, DWORD style, DWORD exStyle, const RECT& rect,
                          HWND parent, int id) {
  UiWindow* prec = UiFindWindow(parent);
  // A parent needs a live widget for the new widget to sit in.
  if (!prec || !prec->widget) return nullptr;
  QWidget* pw = prec->widget;
  UiKind kind = KindOf(className);
  // The record comes first because each widget maker takes it.
  UiWindow* rec = UiNewWindow(nullptr, kind, className, id, style, exStyle, parent);
  QWidget* w = nullptr;
  switch (kind) {
    case UiKind::Button: w = UiMakeButtonWidget(*rec, pw), rec->proc = &UiButtonProc; break;
    case UiKind::Static: w = UiMakeStaticWidget(*rec, pw), rec->proc = &UiStaticProc; break;
    case UiKind::Edit: w = UiMakeEditWidget(*rec, pw), rec->proc = &UiEditProc; break;
    case UiKind::ComboBox: w = UiMakeComboWidget(*rec, pw), rec->proc = &UiComboProc; break;
    case UiKind::ListBox: w = UiMakeListBoxWidget(*rec, pw), rec->proc = &UiListBoxProc; break;
    // A list view gets no class procedure, so proc stays null.
    case UiKind::ListView: w = UiMakeListViewWidget(*rec, pw); break;
    case UiKind::Progress: w = UiMakeProgressWidget(*rec, pw), rec->proc = &UiProgressProc; break;
    case UiKind::UpDown: w = UiMakeUpDownWidget(*rec, pw), rec->proc = &UiUpDownProc; break;
    case UiKind::Trackbar: w = UiMakeTrackbarWidget(*rec, pw), rec->proc = &UiTrackbarProc; break;
    default: w = new UiHost<QWidget>(pw); break;
  }
  UiSetWidget(*rec, w);
  // The record owns the wrapper, and the wrapper becomes the handler of the new window.
  rec->defaultWrapper = UiMakeWrapper(kind);
  rec->defaultWrapper->m_hWnd = rec->hwnd;
  rec->wnd = rec->defaultWrapper.get();
  w->setFont(pw->font());
  // Inverted rectangles clamp to zero: left 10 and right 5 give a width of 0.
  w->setGeometry(rect.left, rect.top, std::max<int>(rect.right - rect.left, 0), std::max<int>(rect.bottom - rect.top, 0));
  // The text goes through WM_SETTEXT so the kind's own processing of the message sets it.
  if (text && *text) rec->wnd->SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  w->setEnabled(!(style & WS_DISABLED));
  w->setVisible((style & WS_VISIBLE) != 0);
  // Tab stops only at controls that ask for it (a display field drawn as a
  // button, an up-down's arrows); a click still gives them the focus.
  if (!(style & WS_TABSTOP)) {
    // Children are included because composite widgets carry focusable children of their own.
    QList<QWidget*> all = w->findChildren<QWidget*>();
    all.prepend(w);
    for (QWidget* c : all)
      if (c->focusPolicy() & Qt::TabFocus) c->setFocusPolicy(static_cast<Qt::FocusPolicy>(c->focusPolicy() & ~Qt::TabFocus));
  }
  // Run last, once the up-down is linked into its parent's children after the control made before
  // it.
  if (kind == UiKind::UpDown) UiAutoBuddy(*rec);
  return rec;
}

void UiSelectWindowFont(CDC& dc, UiWindow& rec) {
  const HWND hwnd = rec.hwnd;
  ::SendMessage(hwnd, WM_GETFONT, 0, 0);
  // The record is found again after the message, since handling it may change or remove it, and
  // the font is selected only if a font wrapper exists then.
  if (UiWindow* r = UiFindWindow(hwnd); r && r->fontWrapper) dc.SelectObject(r->fontWrapper.get());
}

void UiNotifyParent(UiWindow& control, UINT code) {
  // Copied before the send, so nothing is read from the record after the parent's handler has run.
  HWND parent = control.parent, self = control.hwnd;
  ::SendMessage(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(control.id), static_cast<WORD>(code)),
                reinterpret_cast<LPARAM>(self));
}

// WM_COMMAND carries the id in 16 bits; here it goes whole into wParam and idFrom.
LRESULT UiNotifyParent(UiWindow& control, NMHDR* header, UINT code) {
  header->hwndFrom = control.hwnd;
  header->idFrom = static_cast<UINT_PTR>(control.id);
  header->code = code;
  return ::SendMessage(control.parent, WM_NOTIFY, static_cast<WPARAM>(control.id), reinterpret_cast<LPARAM>(header));
}

LRESULT UiCopyText(const std::string& text, WPARAM wParam, LPARAM lParam) {
  auto* buffer = reinterpret_cast<char*>(lParam);
  if (!buffer || wParam == 0) return 0;
  // For "hello" with wParam 4, n is 3 and the buffer gets "hel" and a terminator; 3 is returned.
  size_t n = std::min(text.size(), static_cast<size_t>(wParam - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<LRESULT>(n);
}

// A counter, not a flag, so nested guards work: after an inner guard ends, an outer one still
// keeps it above zero.
static int g_programmatic = 0;
UiProgrammaticChange::UiProgrammaticChange() { ++g_programmatic; }
UiProgrammaticChange::~UiProgrammaticChange() { --g_programmatic; }
bool UiInProgrammaticChange() { return g_programmatic > 0; }

// A null pointer gives a null QString.
QString UiQ(const char* s) { return s ? QString::fromUtf8(s) : QString(); }
QString UiQ(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string UiS(const QString& s) { return s.toUtf8().toStdString(); }

QString UiElidePath(const QFontMetrics& fm, const QString& text, int width) {
  width = std::max(width, 0);
  const auto separator = [](QChar c) { return c == '/' || c == '\\'; };
  // first and last are the indexes of the first and last separator; for "C:/a/b/f.txt" they are 2
  // and 6, giving lead "C:" and name "/f.txt".
  qsizetype first = -1, last = -1;
  for (qsizetype i = 0; i < text.size(); ++i)
    if (separator(text[i])) last = i, first = first < 0 ? i : first;
  // Text with no separator, or one only at the start, or text that fits gets plain middle elision.
  if (last <= 0 || fm.horizontalAdvance(text) <= width) return fm.elidedText(text, Qt::ElideMiddle, width);
  const QString ellipsis(QChar(0x2026)), name = text.mid(last), lead = text.left(first);
  const int room = width - fm.horizontalAdvance(name);
  QString cut;
  // When the name leaves no room for more than an ellipsis, only the ellipsis is put before it,
  // and the final elision trims the name's own middle.
  if (room <= fm.horizontalAdvance(ellipsis))
    cut = ellipsis + name;
  else if (first < last && fm.horizontalAdvance(lead + ellipsis) < room)
    cut = lead + fm.elidedText(text.mid(first, last - first), Qt::ElideMiddle, room - fm.horizontalAdvance(lead)) + name;
  else
    cut = fm.elidedText(text.left(last), Qt::ElideMiddle, room) + name;
  // The last elision keeps the result within width whichever branch built it.
  return fm.elidedText(cut, Qt::ElideMiddle, width);
}

// ---------------------------------------------------------------------------
// Qt events to messages

static bool Dispatch(UiWindow& rec, QWidget* w, QEvent* e, UiBaseEvent base, UINT msg, WPARAM wp, LPARAM lp) {
  // With no entry in the handler's message map the widget handles the event itself.
  if (!rec.wnd->FindMessageEntry(msg)) return base(w, e);
  bool defaultRan = false, defaultResult = false;
  // The widget, event and base go along so that CWnd::Default can run the widget's own processing.
  UiCallWindowProc(rec.wnd, msg, wp, lp, w, e, base, &defaultRan, &defaultResult);
  // An event the handler kept is accepted, so Qt does not pass it on to the parent.
  if (!defaultRan) e->accept();
  // A handler that passed the event on answers as the widget did: a key the
  // widget took (Tab moving the focus) must not reach its parent as well.
  return defaultRan ? defaultResult : true;
}

bool UiHandleEvent(QWidget* w, QEvent* e, UiBaseEvent base) {
  UiWindow* rec = UiFindWindow(w);
  // Windows being destroyed, and those without a handler, go straight to the widget.
  if (!rec || !rec->wnd || rec->destroying) return base(w, e);
  // Pop removes the entry on every return path; nested events push their own widgets above it.
  g_busy.push_back(w);
  struct Pop {
    ~Pop() { g_busy.pop_back(); }
  } pop;
  // Kept because handlers may destroy the record; the code looks it up again after each call.
  HWND hwnd = rec->hwnd;
  switch (e->type()) {
    case QEvent::Paint: {
      bool erase = rec->wnd->FindMessageEntry(WM_ERASEBKGND) != nullptr;
      bool paint = rec->wnd->FindMessageEntry(WM_PAINT) != nullptr;
      bool colour = CtlColorMessage(*rec) != 0;
      // No painter is opened when the handler maps none of these messages.
      if (!erase && !paint && !colour) return base(w, e);
      {
        QPainter painter(w);
        // WM_PAINT handlers reach this painter through the record; it is cleared before the
        // painter goes.
        rec->painter = &painter;
        if (colour) ApplyCtlColor(*rec, w, &painter);
        bool erased = false;
        if (erase) {
          CDC dc;
          dc.UiAttachPainter(&painter, w->width(), w->height());
          // A nonzero answer means the handler drew the background.
          erased = UiCallWindowProc(rec->wnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc.m_hDC), 0) != 0;
        }
        if ((rec = UiFindWindow(hwnd))) rec->backgroundErased = erased;
        if (rec && paint) UiCallWindowProc(rec->wnd, WM_PAINT, 0, 0);
        if ((rec = UiFindWindow(hwnd))) rec->painter = nullptr;
      }
      // The widget's own painting runs after the erase and knows of it.
      const bool result = paint ? true : base(w, e);
      if ((rec = UiFindWindow(hwnd))) rec->backgroundErased = false;
      return result;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(e);
      // Presses of other buttons leave msg zero and go to the widget unchanged.
      bool left = me->button() == Qt::LeftButton, right = me->button() == Qt::RightButton;
      UINT msg = 0;
      if (e->type() == QEvent::MouseMove) msg = WM_MOUSEMOVE;
      else if (e->type() == QEvent::MouseButtonPress) msg = left ? WM_LBUTTONDOWN : right ? WM_RBUTTONDOWN : 0;
      else if (e->type() == QEvent::MouseButtonRelease) msg = left ? WM_LBUTTONUP : right ? WM_RBUTTONUP : 0;
      else msg = left ? WM_LBUTTONDBLCLK : right ? WM_RBUTTONDBLCLK : 0;
      const bool passOn = rec->kind == UiKind::Static;
      const bool r = msg ? Dispatch(*rec, w, e, base, msg, KeyFlags(me->modifiers(), me->buttons()),
                                    PointParam(me->position().toPoint()))
                         : base(w, e);
      // The window under the pointer has the mouse: a control's press never
      // reaches its dialog (which would take it as a drag of its body); Qt
      // hands an event on to the parent unless it is accepted and handled.
      // Statics let it through to their parent.
      if (passOn) return r;
      e->accept();
      return true;
    }
    case QEvent::Leave: {
      bool r = base(w, e);
      // WM_MOUSELEAVE is sent only while tracking was asked for, and the flag is cleared so each
      // request yields one message.
      if ((rec = UiFindWindow(hwnd)) && rec->trackLeave) {
        rec->trackLeave = false;
        UiCallWindowProc(rec->wnd, WM_MOUSELEAVE, 0, 0);
      }
      return r;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* ke = static_cast<QKeyEvent*>(e);
      UINT vk = VirtualKey(ke->key());
      if (!vk) return base(w, e);
      return Dispatch(*rec, w, e, base, e->type() == QEvent::KeyPress ? WM_KEYDOWN : WM_KEYUP, vk,
                      MAKELPARAM(1, 0));
    }
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
      bool in = e->type() == QEvent::FocusIn;
      UiWindow* other = UiFindWindow(QApplication::focusWidget());
      // When the focus widget is this window itself, wParam is null.
      HWND otherHwnd = other && other->hwnd != hwnd ? other->hwnd : nullptr;
      bool r = Dispatch(*rec, w, e, base, in ? WM_SETFOCUS : WM_KILLFOCUS, reinterpret_cast<WPARAM>(otherHwnd), 0);
      if ((rec = UiFindWindow(hwnd))) {
        // Edits and combo boxes also notify the parent, after the handler has had the focus
        // message.
        if (rec->kind == UiKind::Edit) UiNotifyParent(*rec, in ? EN_SETFOCUS : EN_KILLFOCUS);
        if (rec->kind == UiKind::ComboBox) UiNotifyParent(*rec, in ? CBN_SETFOCUS : CBN_KILLFOCUS);
      }
      return r;
    }
    case QEvent::Resize: {
      bool r = base(w, e);
      // The size is sent in two 16-bit words.
      if (rec->wnd->FindMessageEntry(WM_SIZE))
        UiCallWindowProc(rec->wnd, WM_SIZE, w->isMinimized() ? SIZE_MINIMIZED : SIZE_RESTORED,
                             MAKELPARAM(static_cast<WORD>(w->width()), static_cast<WORD>(w->height())));
      return r;
    }
    case QEvent::EnabledChange: {
      bool r = base(w, e);
      if (rec->wnd->FindMessageEntry(WM_ENABLE)) UiCallWindowProc(rec->wnd, WM_ENABLE, w->isEnabled() ? 1 : 0, 0);
      return r;
    }
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate: {
      bool r = base(w, e);
      if (rec->wnd->FindMessageEntry(WM_ACTIVATE))
        UiCallWindowProc(rec->wnd, WM_ACTIVATE, e->type() == QEvent::WindowActivate ? WA_ACTIVE : WA_INACTIVE, 0);
      return r;
    }
    case QEvent::Close:
      // The window decides: WM_CLOSE's default closes a dialog with IDCANCEL
      // and destroys other windows.
      e->ignore();
      UiCallWindowProc(rec->wnd, WM_CLOSE, 0, 0);
      // The event counts as handled whether the window closed or not.
      return true;
    default: return base(w, e);
  }
}
