/*
 * Answers the time from the steady clock or from a value set by hand, and splits sleep lengths
 * into a timespec. Each change of the test clock wakes the main queue so it can look at the new
 * time.
 */
#include "platform/QuorvelClock.h"

#include <atomic>
#include <chrono>

#include "platform/QuorvelMainQueue.h"

namespace {
std::atomic<bool> g_bTestClock{false};
std::atomic<int64_t> g_iTestClockMs{0};
}  // namespace

namespace QuorvelClock {

int64_t NowMs() {
  if (g_bTestClock.load()) return g_iTestClockMs.load();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SetTestClock(int64_t startMs) {
  // Stored before the flag, so a reader that sees the flag never gets a stale time.
  g_iTestClockMs.store(startMs);
  g_bTestClock.store(true);
  CQuorvelMainQueue::Wake();
}

void AdvanceTestClock(int64_t ms) {
  g_iTestClockMs.fetch_add(ms);
  CQuorvelMainQueue::Wake();
}

void ClearTestClock() {
  g_bTestClock.store(false);
  CQuorvelMainQueue::Wake();
}

bool HasTestClock() { return g_bTestClock.load(); }

bool SleepInterval(int32_t seconds, int32_t milliseconds, struct timespec& interval) {
  if (seconds < 0 || milliseconds < 0) return false;
  // 1 second and 2500 milliseconds become 3 seconds and 500000000 nanoseconds, keeping tv_nsec
  // below one billion.
  interval.tv_sec = static_cast<time_t>(seconds) + milliseconds / 1000;
  interval.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  return true;
}

}  // namespace QuorvelClock
