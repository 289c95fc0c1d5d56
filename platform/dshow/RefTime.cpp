/*
 * Formats reference times as text, sign first, then hours, minutes, seconds and milliseconds, and
 * adds or subtracts them, holding a result that would wrap at an end of the 64-bit range.
 */
#include "platform/dshow/RefTime.h"

#include <cinttypes>
#include <cstdio>

std::string RefTimeText(REFERENCE_TIME t) {
  // The magnitude as unsigned: the smallest 64-bit value has no positive.
  const uint64_t units = t < 0 ? 0 - static_cast<uint64_t>(t) : static_cast<uint64_t>(t);
  // Sub-millisecond units are cut off: 12345678 units give 1234 ms, shown as "0:00:01.234".
  const uint64_t ms = units / 10000;
  char text[48];
  std::snprintf(text, sizeof(text), "%s%" PRIu64 ":%02u:%02u.%03u", t < 0 ? "-" : "", ms / 3600000,
                static_cast<unsigned>(ms / 60000 % 60), static_cast<unsigned>(ms / 1000 % 60),
                static_cast<unsigned>(ms % 1000));
  return text;
}

REFERENCE_TIME AddRefTimes(REFERENCE_TIME a, REFERENCE_TIME b) {
  REFERENCE_TIME r;
  // A sum overflows only past the end that b points to; the low end is INT64_MIN + 1, whose
  // negation still fits.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN + 1;
  return r;
}

REFERENCE_TIME SubRefTimes(REFERENCE_TIME a, REFERENCE_TIME b) {
  REFERENCE_TIME r;
  // A difference overflows upward only when b is negative.
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN + 1;
  return r;
}
