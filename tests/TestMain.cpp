// Every suite's entry: the program's stream rules are handed to the
// platform's filters first, as the program does at start-up.
#include <gtest/gtest.h>

#include "streams/StreamsPolicy.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  StreamsRegisterPolicy();
  return RUN_ALL_TESTS();
}
