/*
 * Passes patch-node lists through a ring of cells without a lock. A caller claims a counter value
 * by compare-exchange, works on that cell alone, then raises the cell's turn, which hands it to
 * the other side.
 */
#include "engine/PatchNodeMailbox.h"

#include <utility>

bool PatchNodeMailbox::Post(const PatchNodeList& list)
{
    uint64_t c = m_uWriteCounter.load(std::memory_order_acquire);
    for (;;)
    {
        Cell& cell = m_aCells[c & (kCells - 1)];
        const uint64_t uLap = c >> kShift;
        // Counter 37 means cell 5 in lap 1, writable at turn 2 and readable at turn 3.
        if (cell.uTurn.load(std::memory_order_acquire) == 2 * uLap)
        {
            if (m_uWriteCounter.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel))
            {
                cell.list = list;
                // Published last, so a reader that sees the new turn also sees the finished list.
                cell.uTurn.store(2 * uLap + 1, std::memory_order_release);
                return true;
            }
            continue;  // c holds the counter's new value
        }
        const uint64_t uNow = m_uWriteCounter.load(std::memory_order_acquire);
        if (uNow == c)
            return false;  // every cell holds an unread list
        c = uNow;
    }
}

int PatchNodeMailbox::Pending() const
{
    // Counts claimed cells too, so Take can fail although this is above zero.
    return static_cast<int32_t>(m_uWriteCounter.load(std::memory_order_acquire) -
                                m_uReadCounter.load(std::memory_order_acquire));
}

bool PatchNodeMailbox::Take(PatchNodeList& rList)
{
    uint64_t c = m_uReadCounter.load(std::memory_order_acquire);
    for (;;)
    {
        Cell& cell = m_aCells[c & (kCells - 1)];
        const uint64_t uLap = c >> kShift;
        if (cell.uTurn.load(std::memory_order_acquire) == 2 * uLap + 1)
        {
            if (m_uReadCounter.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel))
            {
                std::swap(rList, cell.list);
                // Opens the cell for the next lap: 2L + 2 equals 2(L + 1).
                cell.uTurn.store(2 * uLap + 2, std::memory_order_release);
                return true;
            }
            continue;
        }
        const uint64_t uNow = m_uReadCounter.load(std::memory_order_acquire);
        if (uNow == c)
            return false;
        c = uNow;
    }
}
