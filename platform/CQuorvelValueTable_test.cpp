/*
 * Checks the value table through its public calls alone: what an empty table answers, how appends
 * move the count and the bookkeeping numbers, and that stored bits come back unchanged. Each test
 * builds its own table, so no state passes from one to the next. Values go in through AppendFloats
 * and are read back through the pointer to element 0.
 */
#include "platform/CQuorvelValueTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(CQuorvelValueTable, NewTableIsEmpty) {
  CQuorvelValueTable table;
  EXPECT_EQ(table.GetCount(), 0);
  // The wide flag of a new table is -1, which GetByteSize treats as 8 bytes per item; 0 items
  // still give 0.
  EXPECT_EQ(table.GetByteSize(), 0);
  EXPECT_EQ(table.GetItemPointer(0), nullptr);
  EXPECT_EQ(table.GetWideFlag(), -1);
  EXPECT_EQ(CQuorvelValueTable(42).GetId(), 42);
  table.SetItem(0, 5);  // ignored on an empty table
}

TEST(CQuorvelValueTable, SizesAfterAppends) {
  struct Case {
    int32_t n;
    bool duplicate;
    bool countIt;
    int32_t count, bytes, counted, duplicated;
  };
  // Duplication doubles the stored items but not the totals: n = 3 with both flags stores 6 items,
  // 24 bytes at 4 bytes each, while the counted and duplicated totals rise by 3 only.
  const Case cases[] = {
      {12, false, false, 12, 48, 0, 0},
      {12, true, false, 24, 96, 0, 12},
      {5, false, true, 5, 20, 5, 0},
      {3, true, true, 6, 24, 3, 3},
      {0, true, true, 0, 0, 0, 0},
      {-4, true, true, 0, 0, 0, 0},
  };
  std::vector<float> values(16);
  for (size_t i = 0; i < values.size(); ++i) values[i] = 0.5f * static_cast<float>(i);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    CQuorvelValueTable table;
    table.AppendFloats(values.data(), c.n, c.duplicate, c.countIt);
    EXPECT_EQ(table.GetCount(), c.count);
    EXPECT_EQ(table.GetByteSize(), c.bytes);
    EXPECT_EQ(table.GetCountedTotal(), c.counted);
    EXPECT_EQ(table.GetDuplicatedCount(), c.duplicated);
    EXPECT_EQ(table.GetWideFlag(), 0);
  }
}

TEST(CQuorvelValueTable, KeepsBitPatternsAndDuplicatesInPlace) {
  const float first[] = {1.5f, -2.0f, 1e-40f};  // a denormal must survive as bits
  const float second[] = {7.0f};
  CQuorvelValueTable table;
  table.AppendFloats(first, 3, true, false);
  table.AppendFloats(second, 1, false, false);
  ASSERT_EQ(table.GetCount(), 7);
  const auto* data = static_cast<const float*>(table.GetItemPointer(0));
  const float expected[] = {1.5f, -2.0f, 1e-40f, 1.5f, -2.0f, 1e-40f, 7.0f};
  // Comparing bytes rather than floats also catches a denormal that was flushed to zero.
  EXPECT_EQ(std::memcmp(data, expected, sizeof expected), 0);
  EXPECT_EQ(table.GetItemPointer(6), data + 6);
}

TEST(CQuorvelValueTable, NullValuesOnlyClearTheWideFlag) {
  CQuorvelValueTable table;
  table.AppendFloats(nullptr, 10, true, true);
  EXPECT_EQ(table.GetWideFlag(), 0);
  EXPECT_EQ(table.GetCount(), 0);
  EXPECT_EQ(table.GetCountedTotal(), 0);
  EXPECT_EQ(table.GetDuplicatedCount(), 0);
}

TEST(CQuorvelValueTable, SetItemStoresInRangeOnly) {
  const float values[] = {0.f, 0.f};
  CQuorvelValueTable table;
  table.AppendFloats(values, 2, false, false);
  table.SetItem(1, -3);
  // Index 2 equals the count, so it is the first one past the end.
  table.SetItem(2, 99);
  table.SetItem(-1, 99);
  const auto* data = static_cast<const int32_t*>(table.GetItemPointer(0));
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[1], -3);
}

TEST(CQuorvelValueTable, MovesOwnership) {
  const float values[] = {1.f, 2.f};
  CQuorvelValueTable table(3);
  table.AppendFloats(values, 2, false, false);
  CQuorvelValueTable moved(std::move(table));
  EXPECT_EQ(moved.GetCount(), 2);
  EXPECT_EQ(static_cast<const float*>(moved.GetItemPointer(0))[1], 2.f);
}

}  // namespace
