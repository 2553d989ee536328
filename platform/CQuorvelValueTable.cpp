/*
 * Appends 32-bit values to a growing malloc block and gives access to single items. m_iWide
 * decides whether reads and writes go to the 64-bit or the 32-bit array, and AppendFloats switches
 * it to 32-bit.
 */
#include "platform/CQuorvelValueTable.h"

#include <cstring>
#include <limits>
#include <new>

void CQuorvelValueTable::AppendFloats(const void* values, int32_t n, bool duplicate, bool countIt) {
  m_iWide = 0;
  if (values == nullptr) return;
  if (n < 0) n = 0;

  // With duplicate set, three values a b c are stored as a b c a b c: m_iCount grows by 6, the
  // duplicate and counted totals by 3.
  const int64_t copies = duplicate ? 2 : 1;
  const int64_t added = int64_t{n} * copies;
  const int64_t newCount = int64_t{m_Values32.m_iCount} + added;
  // Computed in 64 bits and checked before allocating, so an oversized request throws with the
  // data and counts unchanged.
  if (newCount > std::numeric_limits<int32_t>::max() / 8 ||
      int64_t{m_iCount} + added > std::numeric_limits<int32_t>::max() / 8)
    throw std::bad_alloc();

  if (n > 0) {
    void* grown = m_Values32.m_pData == nullptr
                      ? std::malloc(static_cast<size_t>(newCount) * sizeof(int32_t))
                      : std::realloc(m_Values32.m_pData, static_cast<size_t>(newCount) * sizeof(int32_t));
    if (grown == nullptr) throw std::bad_alloc();
    m_Values32.m_pData = static_cast<int32_t*>(grown);
    for (int64_t c = 0; c < copies; ++c) {
      // Copies the bits as they are; a float is not converted to an integer.
      std::memcpy(m_Values32.m_pData + m_Values32.m_iCount, values, static_cast<size_t>(n) * sizeof(int32_t));
      m_Values32.m_iCount += n;
    }
  }
  m_iCount += static_cast<int32_t>(added);
  if (duplicate) m_iDuplicatedCount += n;
  if (countIt) m_iCountedTotal += n;
}

void* CQuorvelValueTable::GetItemPointer(int32_t i) const {
  if (m_iCount == 0) return nullptr;
  if (m_iWide != 0) return m_Values64.m_pData == nullptr ? nullptr : m_Values64.m_pData + i;
  return m_Values32.m_pData == nullptr ? nullptr : m_Values32.m_pData + i;
}

void CQuorvelValueTable::SetItem(int32_t i, int32_t v) {
  if (m_iWide != 0) {
    if (i >= 0 && i < m_Values64.m_iCount) m_Values64.m_pData[i] = v;
  } else if (i >= 0 && i < m_Values32.m_iCount) {
    m_Values32.m_pData[i] = v;
  }
}
