// A test bundle that leaves its main-queue thread running with a timer: the
// unload must join that thread before the code goes away.
#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/QuorvelMainQueue.h"

namespace {
std::atomic<int> g_iFired{0};
}

extern "C" __attribute__((visibility("default"))) int32_t bundleEntry(const char*) {
  CQuorvelMainQueue::Acquire();
  CQuorvelMainQueue::AddTimer(&g_iFired, 1, [] { ++g_iFired; });
  std::atomic<bool> ran{false};
  CQuorvelMainQueue::Post(&ran, [&ran] { ran = true; });
  while (!ran) std::this_thread::yield();
  return CQuorvelMainQueue::IsThreadRunning() ? 1 : 0;
}
