#pragma once
// Bounded queue of value changes (or any small copyable item) for several
// writers and readers: positions are claimed by compare-and-swap, cells
// published by their sequence word. Never allocates, never blocks; a full
// queue refuses.

#include <array>
#include <atomic>
#include <cstdint>

struct ValueChangeItem
{
    int32_t iIndex = 0;
    float fValue = 0.0f;
};

template <typename TItem>
class BasicValueChangeQueue
{
public:
    static constexpr int kExponent = 11;
    static constexpr uint64_t kCellCount = uint64_t(1) << kExponent;

    using Item = TItem;

    BasicValueChangeQueue()
    {
        for (Cell& cell : m_Cells)
            cell.uSequence.store(0, std::memory_order_relaxed);
    }
    BasicValueChangeQueue(const BasicValueChangeQueue&) = delete;
    BasicValueChangeQueue& operator=(const BasicValueChangeQueue&) = delete;

    // True when nothing was waiting at the moment of the look (a hint: a
    // writer may be publishing meanwhile).
    bool LooksEmpty() const
    {
        return m_uDequeue.load(std::memory_order_acquire) == m_uEnqueue.load(std::memory_order_acquire);
    }

    // False when the queue is full (the item is dropped).
    bool Push(const Item& item)
    {
        uint64_t uPos = m_uEnqueue.load(std::memory_order_relaxed);
        for (;;)
        {
            Cell& cell = m_Cells[uPos & (kCellCount - 1)];
            const uint64_t uFree = (uPos >> kExponent) * 2;
            if (cell.uSequence.load(std::memory_order_acquire) == uFree)
            {
                if (m_uEnqueue.compare_exchange_weak(uPos, uPos + 1, std::memory_order_relaxed))
                {
                    cell.item = item;
                    cell.uSequence.store(uFree + 1, std::memory_order_release);
                    return true;
                }
                continue;  // uPos was reloaded
            }
            const uint64_t uNow = m_uEnqueue.load(std::memory_order_relaxed);
            if (uNow == uPos)
                return false;
            uPos = uNow;
        }
    }

    // False when no full cell is waiting.
    bool Pop(Item& out)
    {
        uint64_t uPos = m_uDequeue.load(std::memory_order_relaxed);
        for (;;)
        {
            Cell& cell = m_Cells[uPos & (kCellCount - 1)];
            const uint64_t uFull = (uPos >> kExponent) * 2 + 1;
            if (cell.uSequence.load(std::memory_order_acquire) == uFull)
            {
                if (m_uDequeue.compare_exchange_weak(uPos, uPos + 1, std::memory_order_relaxed))
                {
                    out = cell.item;
                    cell.uSequence.store(uFull + 1, std::memory_order_release);
                    return true;
                }
                continue;
            }
            const uint64_t uNow = m_uDequeue.load(std::memory_order_relaxed);
            if (uNow == uPos)
                return false;
            uPos = uNow;
        }
    }

private:
    struct Cell
    {
        Item item;
        std::atomic<uint64_t> uSequence{0};
    };
    alignas(64) std::atomic<uint64_t> m_uDequeue{0};
    alignas(64) std::atomic<uint64_t> m_uEnqueue{0};
    std::array<Cell, kCellCount> m_Cells;
};

class ValueChangeQueue : public BasicValueChangeQueue<ValueChangeItem>
{
public:
    using BasicValueChangeQueue<ValueChangeItem>::Push;
    bool Push(int32_t iIndex, float fValue) { return Push(Item{iIndex, fValue}); }
};
