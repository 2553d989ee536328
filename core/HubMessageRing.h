#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

// Bounded multi-producer multi-consumer queue that never blocks or allocates.
// Each cell carries a turn counter: 2r = free for the writer of lap r,
// 2r + 1 = holds lap r's item. Writers and readers compete only on their own
// index, by compare-and-swap; the turn is written last and read first, so it
// publishes the item.
template <class Item, unsigned kShift = 10>
class CQuorvelMessageRing
{
public:
    static constexpr std::size_t kCellCount = std::size_t{1} << kShift;

    CQuorvelMessageRing() = default;
    CQuorvelMessageRing(const CQuorvelMessageRing&) = delete;
    CQuorvelMessageRing& operator=(const CQuorvelMessageRing&) = delete;

    // Items still queued are destroyed undelivered, last cell first.
    ~CQuorvelMessageRing()
    {
        for (std::size_t i = kCellCount; i-- > 0;) {
            Cell& cell = m_aCells[i];
            if (cell.m_pElement != nullptr) {
                cell.m_pElement->~Item();
                cell.m_pElement = nullptr;
            }
        }
    }

    // Moves *pSource into the ring. False (source untouched) when 1024 items
    // wait unread.
    bool TryPush(Item* pSource)
    {
        std::uint64_t i = m_uPushIndex.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = m_aCells[i & kMask];
            const std::uint64_t writeTurn = 2 * (i >> kShift);
            if (cell.m_uTurn.load(std::memory_order_acquire) == writeTurn) {
                if (m_uPushIndex.compare_exchange_strong(i, i + 1))
                    break;
                continue;  // i now holds the winner's successor
            }
            const std::uint64_t now = m_uPushIndex.load();
            if (now == i)
                return false;
            i = now;
        }
        Cell& cell = m_aCells[i & kMask];
        cell.m_pElement = ::new (static_cast<void*>(cell.m_aStorage)) Item(std::move(*pSource));
        cell.m_uTurn.store(2 * (i >> kShift) + 1, std::memory_order_release);
        return true;
    }

    // Moves the oldest item into *pDestination (move-assigned). False, with the
    // destination untouched, when nothing is ready.
    bool TryPop(Item* pDestination)
    {
        std::uint64_t i = m_uPopIndex.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = m_aCells[i & kMask];
            const std::uint64_t readTurn = 2 * (i >> kShift) + 1;
            if (cell.m_uTurn.load(std::memory_order_acquire) == readTurn) {
                if (m_uPopIndex.compare_exchange_strong(i, i + 1))
                    break;
                continue;
            }
            const std::uint64_t now = m_uPopIndex.load();
            if (now == i)
                return false;
            i = now;
        }
        Cell& cell = m_aCells[i & kMask];
        *pDestination = std::move(*cell.m_pElement);
        cell.m_pElement->~Item();
        cell.m_pElement = nullptr;
        cell.m_uTurn.store(2 * (i >> kShift) + 2, std::memory_order_release);
        return true;
    }

    // Test view of a cell's turn counter.
    std::uint64_t TurnOfCell(std::size_t iCell) const
    {
        return m_aCells[iCell & kMask].m_uTurn.load(std::memory_order_acquire);
    }

private:
    static constexpr std::uint64_t kMask = kCellCount - 1;

    struct Cell
    {
        alignas(Item) unsigned char m_aStorage[sizeof(Item)];
        Item* m_pElement = nullptr;  // set while the storage holds an item
        std::atomic<std::uint64_t> m_uTurn{0};
    };

    // Own cache lines, so that posters and the drain do not share one.
    alignas(64) std::atomic<std::uint64_t> m_uPopIndex{0};
    alignas(64) std::atomic<std::uint64_t> m_uPushIndex{0};
    alignas(64) Cell m_aCells[kCellCount];
};
