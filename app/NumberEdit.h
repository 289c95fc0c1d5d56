// An edit for a number with a fraction ("12.5", or "12,5"): what can be no
// part of one is refused as it is typed, with the tip that a field of whole
// numbers (ES_NUMBER) gives, rather than only when the page is left.
#pragma once

#include <string>

#include "platform/ui/Edit.h"
#include "platform/ui/MessageMap.h"

class CNumberEdit : public CEdit {
 public:
  // `text` with what can be no part of a number of this kind left out:
  // anything but digits, and every decimal point or comma after the first.
  static std::string NumberPart(const std::string& text, size_t* before = nullptr);

 protected:
  afx_msg void OnChange();

  DECLARE_MESSAGE_MAP()
};
