#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "platform/CQuorvelOS.h"

namespace {

TEST(QuorvelThreads, StartAndJoin) {
  CQuorvelOS os;
  std::atomic<int> ran{0};
  QuorvelThread* thread = os.provider->StartThread(
      [](void* p) -> void* {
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
  EXPECT_NE(other.load(), mine);
}

TEST(QuorvelThreads, SleepForRefusesNegativeValues) {
  CQuorvelOS os;
  EXPECT_EQ(os.provider->SleepFor(0, 1), 0);
  EXPECT_NE(os.provider->SleepFor(-1, 0), 0);
  EXPECT_NE(os.provider->SleepFor(0, -5), 0);
}

}  // namespace
