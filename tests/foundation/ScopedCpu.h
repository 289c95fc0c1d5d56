// Runs a test's block with another CPU feature word, so that every routine
// variant can be tried on one machine; the word in force comes back at the
// end of the scope.
#pragma once

#include <cstdint>

#include "foundation/CpuFeatures.h"

class ScopedCpu {
 public:
  explicit ScopedCpu(uint32_t word) : old_(SetCpuFeaturesForTesting(word)) {}
  ~ScopedCpu() { SetCpuFeaturesForTesting(old_); }
  ScopedCpu(const ScopedCpu&) = delete;
  ScopedCpu& operator=(const ScopedCpu&) = delete;

 private:
  uint32_t old_;
};
