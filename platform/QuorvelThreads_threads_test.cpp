/*
 * Exercises the thread, sleep and clock operations through the provider of a CQuorvelOS, on real
 * threads. Thread entries are lambdas without captures, because StartThread takes a plain function
 * pointer, so results travel through the argument or a static atomic. Each started thread is
 * joined or detached, and the outcome is read after the join or after waiting for a flag.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "platform/CQuorvelOS.h"
#include "platform/QuorvelClock.h"

namespace {

TEST(QuorvelThreads, StartAndJoin) {
  CQuorvelOS os;
  std::atomic<int> ran{0};
  QuorvelThread* thread = os.provider->StartThread(
      [](void* p) -> void* {
        // The counter lives on the test's stack, so the thread must be joined before the test
        // returns.
        ++*static_cast<std::atomic<int>*>(p);
        return nullptr;
      },
      &ran);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(os.provider->JoinThread(thread));
  EXPECT_EQ(ran, 1);
}

TEST(QuorvelThreads, NullHandlesAreRefused) {
  CQuorvelOS os;
  EXPECT_EQ(os.provider->StartThread(nullptr, nullptr), nullptr);
  EXPECT_FALSE(os.provider->JoinThread(nullptr));
  EXPECT_FALSE(os.provider->DetachThread(nullptr));
  // CancelThread reports an error number rather than a bool, so refusal is any value other than 0.
  EXPECT_NE(os.provider->CancelThread(nullptr), 0);
}

TEST(QuorvelThreads, DetachedThreadRuns) {
  CQuorvelOS os;
  static std::atomic<bool> done{false};
  QuorvelThread* thread = os.provider->StartThread(
      [](void*) -> void* {
        done = true;
        return nullptr;
      },
      nullptr);
  ASSERT_NE(thread, nullptr);
  // A successful detach gives up the handle. It cannot be joined afterwards, which is why the flag
  // tells when the thread has run.
  EXPECT_TRUE(os.provider->DetachThread(thread));
  while (!done) std::this_thread::yield();
}

TEST(QuorvelThreads, ExitThreadEndsOnlyThatThread) {
  CQuorvelOS os;
  static std::atomic<int> reached{0};
  QuorvelThread* thread = os.provider->StartThread(
      [](void*) -> void* {
        reached = 1;
        CQuorvelOS inner;
        // Called on the started thread itself. If it ended the whole process, the join and the
        // checks below would not run.
        inner.provider->ExitThread(nullptr);
        return nullptr;  // not reached
      },
      nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(os.provider->JoinThread(thread));
  EXPECT_EQ(reached, 1);
}

TEST(QuorvelThreads, ThreadIdsAreStablePerThreadAndDistinct) {
  CQuorvelOS os;
  const uint32_t mine = os.provider->GetThreadId();
  EXPECT_EQ(os.provider->GetThreadId(), mine);
  static std::atomic<uint32_t> other{0};
  QuorvelThread* thread = os.provider->StartThread(
      [](void*) -> void* {
        CQuorvelOS inner;
        other = inner.provider->GetThreadId();
        return nullptr;
      },
      nullptr);
  ASSERT_TRUE(os.provider->JoinThread(thread));
  // The calling thread is alive throughout, so the system cannot have given its id to the other
  // one.
  EXPECT_NE(other.load(), mine);
}

TEST(QuorvelThreads, SleepIntervalCoversSecondsAndMilliseconds) {
  struct Case {
    int32_t seconds, milliseconds;
    time_t expectedSeconds;
    long expectedNanoseconds;
  };
  // Milliseconds of 1000 or more must carry into the seconds: 0 s and 1500 ms become 1 s and
  // 500000000 ns, as nanosleep accepts fewer than 1000000000 nanoseconds.
  const Case cases[] = {{0, 20, 0, 20000000L}, {1, 0, 1, 0}, {2, 999, 2, 999000000L}, {0, 1500, 1, 500000000L},
                        {5, 0, 5, 0}};
  for (const Case& c : cases) {
    struct timespec interval {};
    ASSERT_TRUE(QuorvelClock::SleepInterval(c.seconds, c.milliseconds, interval));
    EXPECT_EQ(interval.tv_sec, c.expectedSeconds) << c.seconds << "s " << c.milliseconds << "ms";
    EXPECT_EQ(interval.tv_nsec, c.expectedNanoseconds) << c.seconds << "s " << c.milliseconds << "ms";
  }
  struct timespec interval {};
  // A negative part is refused even when the other part is 0.
  EXPECT_FALSE(QuorvelClock::SleepInterval(-1, 0, interval));
  EXPECT_FALSE(QuorvelClock::SleepInterval(0, -1, interval));
}

TEST(QuorvelThreads, MillisecondsNeverGoBack) {
  CQuorvelOS os;
  int64_t previous = os.provider->GetMilliseconds();
  for (int i = 0; i < 1000; ++i) {
    const int64_t now = os.provider->GetMilliseconds();
    // Equal values are allowed, since many of these calls fall within the same millisecond.
    EXPECT_GE(now, previous);
    previous = now;
  }
}

TEST(QuorvelThreads, SleepForRefusesNegativeValues) {
  CQuorvelOS os;
  // This call really sleeps, for one millisecond. The two below must be refused.
  EXPECT_EQ(os.provider->SleepFor(0, 1), 0);
  EXPECT_NE(os.provider->SleepFor(-1, 0), 0);
  EXPECT_NE(os.provider->SleepFor(0, -5), 0);
}

}  // namespace
