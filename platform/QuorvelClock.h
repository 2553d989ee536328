#pragma once
// The clock of GetMilliseconds and of the run-loop timers: the monotonic clock,
// or a clock that tests set and advance by hand.

#include <time.h>

#include <cstdint>

namespace QuorvelClock {
int64_t NowMs();
// From now on NowMs answers startMs until advanced.
void SetTestClock(int64_t startMs);
void AdvanceTestClock(int64_t ms);
void ClearTestClock();
bool HasTestClock();

// The interval SleepFor sleeps: seconds plus milliseconds, whole seconds in the
// milliseconds carried over. False for negative values.
bool SleepInterval(int32_t seconds, int32_t milliseconds, struct timespec& interval);
}  // namespace QuorvelClock
