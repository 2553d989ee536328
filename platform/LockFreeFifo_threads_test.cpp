#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/LockFreeFifo.h"

namespace {

// One writer, one reader, a million items through a small ring: every item
// arrives once and in order.
TEST(LockFreeFifoThreads, MillionItemsArriveInOrder) {
  constexpr int64_t kItems = 1000000;
  LockFreeFifo fifo(64);
  std::vector<int64_t> slots(64);

  std::atomic<bool> withinRequest{true};
  std::thread writer([&] {
    int64_t next = 0;
    while (next < kItems) {
      int32_t s1, n1, s2, n2;
      const auto request = static_cast<int32_t>(std::min<int64_t>(17, kItems - next));
      fifo.PrepareToWrite(request, s1, n1, s2, n2);
      // Spans never exceed the request, even while the reader frees slots.
      if (n1 + n2 > request) withinRequest = false;
      for (int32_t i = 0; i < n1; ++i) slots[s1 + i] = next++;
      for (int32_t i = 0; i < n2; ++i) slots[s2 + i] = next++;
      fifo.FinishedWrite(n1 + n2);
      if (n1 + n2 == 0) std::this_thread::yield();
    }
  });

  int64_t expected = 0;
  bool inOrder = true;
  while (expected < kItems) {
    int32_t s1, n1, s2, n2;
    fifo.PrepareToRead(23, s1, n1, s2, n2);
    for (int32_t i = 0; i < n1; ++i) inOrder &= slots[s1 + i] == expected++;
    for (int32_t i = 0; i < n2; ++i) inOrder &= slots[s2 + i] == expected++;
    fifo.FinishedRead(n1 + n2);
    if (n1 + n2 == 0) std::this_thread::yield();
  }
  writer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_TRUE(withinRequest);
  EXPECT_EQ(fifo.GetNumReady(), 0);
}

}  // namespace
