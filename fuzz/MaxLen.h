// The longest input a fuzz target reads, made libFuzzer's own limit (from
// the target's LLVMFuzzerInitialize, which runs before the flags are read):
// an input is then only mutated and kept as far as the target reads it. A
// -max_len given on the command line stays.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

inline void SetFuzzMaxLen(int* argc, char*** argv, size_t bytes) {
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return;
  static std::string flag;
  static std::vector<char*> args;
  flag = "-max_len=" + std::to_string(bytes);
  args.assign(*argv, *argv + *argc);
  args.push_back(flag.data());
  args.push_back(nullptr);
  ++*argc;
  *argv = args.data();
}
