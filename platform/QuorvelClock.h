#pragma once
// The clock of GetMilliseconds and of the run-loop timers: the monotonic clock,
// or a clock that tests set and advance by hand.

#include <cstdint>

namespace QuorvelClock {
int64_t NowMs();
// From now on NowMs answers startMs until advanced.
void SetTestClock(int64_t startMs);
void AdvanceTestClock(int64_t ms);
void ClearTestClock();
bool HasTestClock();
}  // namespace QuorvelClock
