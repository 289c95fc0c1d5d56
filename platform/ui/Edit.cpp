/*
 * Edit controls are built as a single-line QLineEdit or, with ES_MULTILINE, a QPlainTextEdit, each
 * wrapped in a host type that carries its own character limit. UiMakeEditWidget creates the
 * widget, connects its text changes to EN_CHANGE notifications to the parent, and applies the
 * style bits through Apply. UiEditProc then answers edit messages after finding out which of the
 * two kinds the record's widget is. Apply runs again whenever the style changes, so read-only,
 * password, alignment and number-only settings follow the record's style. Multi-line text uses
 * "\n" inside the widget and "\r\n" outside it.
 */
#include "platform/ui/Edit.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTextCursor>
#include <QToolTip>

#include "platform/ui/WindowRecord.h"

namespace {

// Stands in for "no limit" whenever EM_LIMITTEXT gets zero or a value above it, which keeps every
// limit within an int.
constexpr int kNoLimit = 0x7FFFFFFE;

// The limit binds what the user types; text set by the program may be
// longer (as on the platform), and then the user can only shorten it.
class LineWidget : public UiHost<QLineEdit> {
 public:
  using UiHost<QLineEdit>::UiHost;
  int limit = kNoLimit;
  // QLineEdit cuts existing text down to its max length, so the max length is never set below the
  // current text. Example: limit 5 with "abcdefgh" set by the program gives 8; after the user
  // deletes two characters, the refit gives 6.
  void Fit() { setMaxLength(std::max(limit, static_cast<int>(text().size()))); }
};

class MultiWidget : public UiHost<QPlainTextEdit> {
 public:
  using UiHost<QPlainTextEdit>::UiHost;
  int limit = kNoLimit;
};

void ShowBalloon(QWidget* edit, const QString& title, const QString& text) {
  // The title goes on its own line above the text, or the text is shown alone when there is no
  // title.
  const QString shown = title.isEmpty() ? text : title + "\n" + text;
  // Anchored under the bottom edge, a quarter of the width in from the left.
  QToolTip::showText(edit->mapToGlobal(QPoint(edit->width() / 4, edit->height())), shown, edit);
}

void Apply(UiWindow& rec) {
  if (auto* e = dynamic_cast<LineWidget*>(rec.widget.data())) {
    e->setReadOnly(rec.style & ES_READONLY);
    e->setEchoMode((rec.style & ES_PASSWORD) ? QLineEdit::Password : QLineEdit::Normal);
    // The two lowest style bits choose the alignment.
    DWORD a = rec.style & 0x3;
    e->setAlignment(a == ES_CENTER ? Qt::AlignHCenter : a == ES_RIGHT ? Qt::AlignRight : Qt::AlignLeft);
    if (rec.style & ES_NUMBER) {
      // Created only once, with the edit as its parent; it accepts digits only, and the empty
      // string too.
      if (!e->validator()) e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
    } else if (e->validator()) {
      // Clearing ES_NUMBER removes the validator, so inputRejected no longer shows the number
      // balloon, which checks for a validator.
      delete e->validator();
      e->setValidator(nullptr);
    }
  } else if (auto* m = dynamic_cast<MultiWidget*>(rec.widget.data())) {
    m->setReadOnly(rec.style & ES_READONLY);
  }
}

QString FromPlatform(const char* s) {
  QString q = UiQ(s);
  q.replace("\r\n", "\n");
  return q;
}

std::string ToPlatform(const QString& s) {
  QString q = s;
  q.replace("\n", "\r\n");
  return UiS(q);
}

std::string TextOf(UiWindow& rec) {
  // Single-line text has no line breaks to convert.
  if (auto* e = dynamic_cast<LineWidget*>(rec.widget.data())) return UiS(e->text());
  if (auto* m = dynamic_cast<MultiWidget*>(rec.widget.data())) return ToPlatform(m->toPlainText());
  return std::string();
}

}  // namespace

QWidget* UiMakeEditWidget(UiWindow& rec, QWidget* parent) {
  HWND hwnd = rec.hwnd;
  // The lambda captures the handle, not the record, and looks the record up on each change, so
  // nothing is sent once the record is gone.
  auto changed = [hwnd]() {
    if (UiWindow* r = UiFindWindow(hwnd)) UiNotifyParent(*r, EN_CHANGE);
  };
  QWidget* w;
  if (rec.style & ES_MULTILINE) {
    auto* m = new MultiWidget(parent);
    m->setLineWrapMode((rec.style & WS_HSCROLL) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    m->setVerticalScrollBarPolicy((rec.style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    QObject::connect(m, &QPlainTextEdit::textChanged, changed);
    w = m;
  } else {
    auto* e = new LineWidget(parent);
    e->setFrame((rec.style & WS_BORDER) || (rec.exStyle & WS_EX_CLIENTEDGE));
    QObject::connect(e, &QLineEdit::textChanged, changed);
    // textEdited fires only for user edits, so the max length shrinks back toward the limit as the
    // user shortens program-set text.
    QObject::connect(e, &QLineEdit::textEdited, [e](const QString&) { e->Fit(); });
    // A number field says why a key did nothing, as the platform's does.
    QObject::connect(e, &QLineEdit::inputRejected, [e] {
      if (e->validator()) ShowBalloon(e, "Unacceptable Character", "You can only type a number here.");
    });
    w = e;
  }
  rec.widget = w;
  Apply(rec);
  return w;
}

LRESULT UiEditProc(UiWindow& rec, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  auto* line = dynamic_cast<LineWidget*>(rec.widget.data());
  auto* multi = dynamic_cast<MultiWidget*>(rec.widget.data());
  // Without an edit widget, handled keeps the value the caller gave it.
  if (!line && !multi) return 0;
  handled = true;
  switch (message) {
    case WM_SETTEXT: {
      const char* t = reinterpret_cast<const char*>(lParam);
      if (line) {
        QString q = UiQ(t);
        // The max length is raised before setText so that the new text is not cut.
        line->setMaxLength(std::max(line->limit, static_cast<int>(q.size())));
        line->setText(q);
      }
      if (multi) multi->setPlainText(FromPlatform(t));
      return TRUE;
    }
    case WM_GETTEXT: return UiCopyText(TextOf(rec), wParam, lParam);
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(TextOf(rec).size());
    case EM_LIMITTEXT: {
      // Example: wParam 0 gives kNoLimit, and 10 gives 10.
      int limit = wParam == 0 || wParam > static_cast<WPARAM>(kNoLimit) ? kNoLimit : static_cast<int>(wParam);
      if (line) line->limit = limit, line->Fit();
      if (multi) multi->limit = limit;
      return 0;
    }
    case EM_GETLIMITTEXT: return line ? line->limit : multi->limit;
    case EM_SETREADONLY:
      rec.style = wParam ? rec.style | ES_READONLY : rec.style & ~ES_READONLY;
      Apply(rec);
      return TRUE;
    case EM_SETSEL: {
      // start is read as a signed value, so -1 passed through WPARAM stays -1.
      int start = static_cast<int>(static_cast<intptr_t>(wParam)), end = static_cast<int>(lParam);
      if (line) {
        int n = static_cast<int>(line->text().size());
        if (start < 0) {
          line->deselect();
        } else {
          // An end of -1, or one past the text, becomes the length: SetSel(0, -1) on "hello"
          // selects 0 to 5. A start after the end selects the same span.
          if (end < 0 || end > n) end = n;
          start = std::min(start, n);
          line->setSelection(std::min(start, end), std::abs(end - start));
        }
      } else {
        QTextCursor c = multi->textCursor();
        int n = static_cast<int>(multi->toPlainText().size());
        if (start < 0) {
          c.clearSelection();
        } else {
          if (end < 0 || end > n) end = n;
          c.setPosition(std::min(start, n));
          // The anchor stays at start and the cursor moves to end, so a reversed range keeps its
          // direction.
          c.setPosition(end, QTextCursor::KeepAnchor);
        }
        multi->setTextCursor(c);
      }
      return 0;
    }
    case EM_GETSEL: {
      int s = 0, e = 0;
      if (line) {
        // With no selection, both ends report the caret.
        s = line->hasSelectedText() ? line->selectionStart() : line->cursorPosition();
        e = line->hasSelectedText() ? line->selectionEnd() : s;
      } else {
        QTextCursor c = multi->textCursor();
        s = c.selectionStart(), e = c.selectionEnd();
      }
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(s);
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(e);
      // The packed result keeps only the low 16 bits of each position; the pointers receive the
      // full values.
      return MAKELONG(static_cast<WORD>(s), static_cast<WORD>(e));
    }
    case EM_REPLACESEL: {
      QString t = FromPlatform(reinterpret_cast<const char*>(lParam));
      if (line) line->insert(t);
      if (multi) {
        multi->insertPlainText(t);
        // After inserting, the view scrolls to the last line.
        multi->verticalScrollBar()->setValue(multi->verticalScrollBar()->maximum());
      }
      return 0;
    }
    case EM_SHOWBALLOONTIP: {
      const auto* tip = reinterpret_cast<const EDITBALLOONTIP*>(lParam);
      if (!tip || tip->cbStruct < sizeof(EDITBALLOONTIP) || !tip->pszText) return FALSE;
      ShowBalloon(rec.widget.data(), tip->pszTitle ? QString::fromWCharArray(tip->pszTitle) : QString(),
                  QString::fromWCharArray(tip->pszText));
      return TRUE;
    }
    case EM_HIDEBALLOONTIP: QToolTip::hideText(); return TRUE;
    case UI_STYLECHANGED: Apply(rec); return 0;
    default: handled = false; return 0;
  }
}

// Reads the pointed-to values rather than the packed return value, so positions past 65535
// survive.
void CEdit::GetSel(int& start, int& end) const {
  DWORD s = 0, e = 0;
  ::SendMessage(m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
  start = static_cast<int>(s), end = static_cast<int>(e);
}
