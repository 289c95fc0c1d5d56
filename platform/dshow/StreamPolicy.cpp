/*
 * Keeps the policy handed over at start-up in an atomic pointer, released on store and acquired on
 * load, and stops the process with a message when it is asked for before one was set.
 */
#include "platform/dshow/StreamPolicy.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<const IStreamPolicy*> g_policy{nullptr};

}  // namespace

void SetStreamPolicy(const IStreamPolicy* policy) { g_policy.store(policy, std::memory_order_release); }

const IStreamPolicy& StreamPolicy() {
  const IStreamPolicy* policy = g_policy.load(std::memory_order_acquire);
  if (!policy) {
    std::fputs("pellomar: no stream policy was set at start-up\n", stderr);
    std::abort();
  }
  return *policy;
}
