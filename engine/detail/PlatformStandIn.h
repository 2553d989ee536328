/*
 * Keeps the index arithmetic of a ring buffer whose items live with the caller, and a growing
 * table of 32-bit cells. A FIFO user prepares a span, copies the items, then reports them
 * finished, which moves the index the other side reads.
 */
#pragma once

// Stand-in for platform/LockFreeFifo.h and platform/CQuorvelValueTable.h,
// used only while those are missing from the tree.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

class LockFreeFifo
{
public:
    LockFreeFifo() = default;
    LockFreeFifo(const LockFreeFifo&) = delete;
    LockFreeFifo& operator=(const LockFreeFifo&) = delete;

    void SetTotalSize(int32_t n)
    {
        // Resizing empties the queue, so neither side may be using it at that moment.
        size = n;
        Reset();
    }
    void Reset()
    {
        readIndex.exchange(0);
        writeIndex.exchange(0);
    }
    int32_t GetNumReady() const
    {
        // With size 8, read index 6 and write index 1 the difference is -5, so 3 items are ready.
        const int32_t ready = writeIndex.load() - readIndex.load();
        return ready < 0 ? ready + size : ready;
    }
    // One slot stays unused; otherwise a full queue and an empty one would both have equal
    // indexes.
    int32_t GetFreeSpace() const { return size - 1 - GetNumReady(); }
    void PrepareToWrite(int32_t n, int32_t& start1, int32_t& size1, int32_t& start2, int32_t& size2) const
    {
        const int32_t m = n < GetFreeSpace() ? n : GetFreeSpace();
        Spans(m, writeIndex.load(), readIndex.load(), start1, size1, start2, size2);
    }
    void FinishedWrite(int32_t n)
    {
        // Called after the copying, since moving the index is what offers the items to the reader.
        if (n > 0)
            writeIndex.exchange(Advanced(writeIndex.load(), n));
    }
    void PrepareToRead(int32_t n, int32_t& start1, int32_t& size1, int32_t& start2, int32_t& size2) const
    {
        const int32_t ready = GetNumReady();
        const int32_t m = n < ready ? n : ready;
        Spans(m, readIndex.load(), writeIndex.load(), start1, size1, start2, size2);
    }
    void FinishedRead(int32_t n)
    {
        if (n > 0)
            readIndex.exchange(Advanced(readIndex.load(), n));
    }

private:
    // Splits m items at the end of the ring: with size 8, from 6 and m 4 the spans are 6..7 and
    // 0..1.
    void Spans(int32_t m, int32_t from, int32_t wrapLimit, int32_t& start1, int32_t& size1, int32_t& start2,
               int32_t& size2) const
    {
        if (m <= 0)
        {
            start1 = size1 = start2 = size2 = 0;
            return;
        }
        start1 = from;
        size1 = m < size - from ? m : size - from;
        start2 = 0;
        const int32_t rest = m - size1;
        size2 = rest > 0 ? (rest < wrapLimit ? rest : wrapLimit) : 0;
    }
    int32_t Advanced(int32_t index, int32_t n) const
    {
        // One subtraction is enough while n does not exceed size: 6 + 4 becomes 2 at size 8.
        int32_t next = index + n;
        if (next >= size)
            next -= size;
        return next;
    }
    int32_t size = 0;
    std::atomic<int32_t> readIndex{0};
    std::atomic<int32_t> writeIndex{0};
};

class CQuorvelValueTable
{
public:
    CQuorvelValueTable() = default;
    explicit CQuorvelValueTable(int32_t id) : m_iId(id) {}
    ~CQuorvelValueTable() { std::free(m_pData); }
    CQuorvelValueTable(const CQuorvelValueTable&) = delete;
    CQuorvelValueTable& operator=(const CQuorvelValueTable&) = delete;

    void AppendFloats(const void* values, int32_t n, bool duplicate, bool countIt)
    {
        m_iWide = 0;
        if (values == nullptr || n <= 0)
            return;
        // Duplicating stores the run twice in a row: 3 values add 6 cells.
        const int32_t total = duplicate ? 2 * n : n;
        // May move the block, so item pointers fetched earlier are stale after an append. The
        // member is assigned only after the null check, so a failed call leaves the old block
        // owned.
        void* p = std::realloc(m_pData, sizeof(int32_t) * static_cast<size_t>(m_iCount + total));
        if (p == nullptr)
            throw std::bad_alloc();
        m_pData = static_cast<int32_t*>(p);
        std::memcpy(m_pData + m_iCount, values, sizeof(int32_t) * static_cast<size_t>(n));
        if (duplicate)
            std::memcpy(m_pData + m_iCount + n, values, sizeof(int32_t) * static_cast<size_t>(n));
        m_iCount += total;
        (void)countIt;
    }
    int32_t GetCount() const { return m_iCount; }
    void* GetItemPointer(int32_t i) const { return m_iCount == 0 ? nullptr : m_pData + i; }
    void SetItem(int32_t i, int32_t v)
    {
        if (i >= 0 && i < m_iCount)
            m_pData[i] = v;
    }
    int32_t GetByteSize() const { return m_iCount * 4; }
    int32_t GetId() const { return m_iId; }

private:
    int32_t m_iCount = 0;
    int32_t m_iId = 0;
    int32_t m_iWide = -1;
    int32_t* m_pData = nullptr;
};
