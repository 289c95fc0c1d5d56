#include "app/NumberEdit.h"

#include <cctype>

BEGIN_MESSAGE_MAP(CNumberEdit, CEdit)
ON_CONTROL_REFLECT(EN_CHANGE, OnChange)
END_MESSAGE_MAP()

std::string CNumberEdit::NumberPart(const std::string& text, size_t* before) {
  std::string kept;
  bool point = false;
  const size_t caret = before ? *before : 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
    const bool first = !point && (c == '.' || c == ',');
    if (digit || first) {
      kept += c;
      point = point || first;
    } else if (before && i < caret) {
      --*before;  // the caret moves back over what goes
    }
  }
  return kept;
}

void CNumberEdit::OnChange() {
  std::string text;
  GetWindowText(text);
  int start = 0, end = 0;
  GetSel(start, end);
  size_t caret = static_cast<size_t>(start);
  const std::string kept = NumberPart(text, &caret);
  // The program's own numbers and the user's digits stay as they are.
  if (kept == text) return;
  SetWindowText(kept.c_str());  // changes again, to a number this time
  SetSel(static_cast<int>(caret), static_cast<int>(caret));
  ShowBalloonTip(L"Unacceptable Character", L"You can only type a number here.");
}
