/*
 * Drives the fifo from a single thread, so each index is predictable and spans can be compared
 * exactly. The prepare calls only compute spans; the indices move in FinishedWrite and
 * FinishedRead, which is why the tests pair them. The last test carries real items through slots
 * kept beside the fifo.
 */
#include "platform/LockFreeFifo.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// The fifo never hands out -1, so an output it failed to set would break the comparison.
struct Spans {
  int32_t start1 = -1, size1 = -1, start2 = -1, size2 = -1;
  bool operator==(const Spans&) const = default;
};

Spans Write(LockFreeFifo& fifo, int32_t n) {
  Spans s;
  fifo.PrepareToWrite(n, s.start1, s.size1, s.start2, s.size2);
  return s;
}

Spans Read(LockFreeFifo& fifo, int32_t n) {
  Spans s;
  fifo.PrepareToRead(n, s.start1, s.size1, s.start2, s.size2);
  return s;
}

TEST(LockFreeFifo, SizeOneNeverAcceptsAnItem) {
  LockFreeFifo fifo(1);
  EXPECT_EQ(fifo.GetFreeSpace(), 0);
  EXPECT_EQ(Write(fifo, 1), (Spans{0, 0, 0, 0}));
}

TEST(LockFreeFifo, WrapsIntoTwoSpansAndLimitsToFreeSpace) {
  LockFreeFifo fifo(8);
  EXPECT_EQ(Write(fifo, 7), (Spans{0, 7, 0, 0}));
  fifo.FinishedWrite(7);
  EXPECT_EQ(fifo.GetFreeSpace(), 0);
  EXPECT_EQ(fifo.GetNumReady(), 7);
  EXPECT_EQ(Read(fifo, 3), (Spans{0, 3, 0, 0}));
  fifo.FinishedRead(3);
  // Write index 7 and read index 3 leave 8 - 1 - 4 = 3 free, so the request for 5 is cut to slot 7
  // plus slots 0 and 1.
  EXPECT_EQ(Write(fifo, 5), (Spans{7, 1, 0, 2}));
  fifo.FinishedWrite(3);
  EXPECT_EQ(fifo.GetNumReady(), 7);
  // The write index is now 7 + 3 - 8 = 2, so 7 items are ready: slots 3 to 7, then 0 and 1.
  EXPECT_EQ(Read(fifo, 10), (Spans{3, 5, 0, 2}));
}

TEST(LockFreeFifo, FinishingAtTheEndWrapsToZero) {
  LockFreeFifo fifo(4);
  fifo.FinishedWrite(3);
  fifo.FinishedRead(3);
  fifo.FinishedWrite(1);  // writeIndex 3 + 1 = size
  EXPECT_EQ(Write(fifo, 1).start1, 0);
  EXPECT_EQ(Read(fifo, 1).start1, 3);
}

TEST(LockFreeFifo, ZeroOrNegativeCountsChangeNothing) {
  LockFreeFifo fifo(8);
  fifo.FinishedWrite(2);
  for (int32_t n : {0, -1, -100}) {
    fifo.FinishedWrite(n);
    fifo.FinishedRead(n);
    EXPECT_EQ(fifo.GetNumReady(), 2);
    EXPECT_EQ(Write(fifo, n), (Spans{0, 0, 0, 0}));
    EXPECT_EQ(Read(fifo, n), (Spans{0, 0, 0, 0}));
  }
}

TEST(LockFreeFifo, OverlongFinishCannotBreakTheIndices) {
  LockFreeFifo fifo(8);
  fifo.FinishedWrite(100);
  EXPECT_EQ(fifo.GetNumReady(), 7);
  fifo.FinishedRead(100);
  EXPECT_EQ(fifo.GetNumReady(), 0);
  EXPECT_EQ(fifo.GetFreeSpace(), 7);
}

TEST(LockFreeFifo, ResetEmpties) {
  LockFreeFifo fifo(16);
  fifo.FinishedWrite(5);
  fifo.FinishedRead(2);
  fifo.Reset();
  EXPECT_EQ(fifo.GetNumReady(), 0);
  EXPECT_EQ(fifo.GetFreeSpace(), 15);
  fifo.SetTotalSize(32);
  EXPECT_EQ(fifo.GetFreeSpace(), 31);
}

TEST(LockFreeFifo, CarriesItemsInOrderAcrossTheWrap) {
  LockFreeFifo fifo(5);
  std::array<int, 5> slots{};
  int next = 0, expected = 0;
  // The ring holds 4 items at most. From the third round on, each write is cut to 2 and the reads
  // take 2, so the indices step through every wrap position.
  for (int round = 0; round < 20; ++round) {
    Spans w = Write(fifo, 3);
    for (int i = 0; i < w.size1; ++i) slots[w.start1 + i] = next++;
    for (int i = 0; i < w.size2; ++i) slots[w.start2 + i] = next++;
    fifo.FinishedWrite(w.size1 + w.size2);
    for (int k = 0; k < 2; ++k) {
      Spans r = Read(fifo, 1);
      ASSERT_EQ(r.size1 + r.size2, 1);
      EXPECT_EQ(slots[r.size1 ? r.start1 : r.start2], expected++);
      fifo.FinishedRead(1);
    }
  }
}

}  // namespace
