// The program's stream rules, handed to the platform's filters before the
// first input as the program does at start-up.
#pragma once

#include "streams/StreamsPolicy.h"

inline void UseStreamPolicy() {
  static const bool set = (StreamsRegisterPolicy(), true);
  (void)set;
}
