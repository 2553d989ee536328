/*
 * Holds samples in circular buffers, thins them out by reducing fixed-size groups to one value,
 * and passes slot indexes between threads through a bounded queue. A ring hands its oldest samples
 * on to another ring, while a reducer carries an incomplete group over to its next call, so
 * callers may split a signal anywhere. Rings and reducers use plain members and need one user at a
 * time; the queue coordinates its users through atomics. Init has to come before a reducer or
 * queue is used, since both start with empty storage, and must not overlap other calls.
 */
#include "probes/ProbeBuffers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Quorvel::Probes {

namespace {

constexpr std::array<float, 1024> MakeRandomTable()
{
    std::array<float, 1024> table{};
    constexpr float kFirst[] = {0.211324f, 0.756043f, 0.000221f, 0.330327f, 0.665381f, 0.628391f};
    for (int i = 0; i < 6; ++i)
        table[static_cast<std::size_t>(i)] = kFirst[i];
    // The other 1,018 run evenly from the smallest entry to the largest, in a
    // fixed scrambled order (619 and 1,018 share no factor, so k visits every
    // step once).
    constexpr float kSmallest = 0.000121f;
    constexpr float kLargest = 0.996419f;
    // 1018 values have 1017 steps between them, so k runs from 0 to 1017 and both ends are
    // reached.
    constexpr int kSteps = 1024 - 6 - 1;
    for (int i = 6; i < 1024; ++i) {
        const int k = ((i - 6) * 619) % (kSteps + 1);
        float value = static_cast<float>(kSmallest + (double(kLargest) - kSmallest) * k / kSteps);
        // The ends are set directly so that rounding in the interpolation cannot move them off the
        // exact constants.
        if (k == 0)
            value = kSmallest;
        else if (k == kSteps)
            value = kLargest;
        table[static_cast<std::size_t>(i)] = value;
    }
    return table;
}

}  // namespace

// The initializer is a constant expression, so the table is ready before any dynamic
// initialization in other translation units.
const std::array<float, 1024> kRandomTable = MakeRandomTable();

// ------------------------------------------------------------- SampleRing

void SampleRing::Init(int iCapacity, int iDelay)
{
    capacity = std::max(0, iCapacity);
    samples.assign(static_cast<std::size_t>(capacity), 0.0f);
    // A delay longer than the ring is cut to its capacity; the modulo below then turns a start
    // equal to capacity into index 0.
    const int iStart = std::min(std::max(0, iDelay), capacity);
    writeIndex = capacity > 0 ? iStart % capacity : 0;
    oldestIndex = writeIndex;
    newCount = iStart;
    fill = iStart;
    delay = iStart;
    padValue = 0.0f;
}

void SampleRing::Write(const float* pSource, int n)
{
    if (n <= 0 || capacity <= 0)
        return;
    // Compares before adding, so the sum cannot overflow. It counts n before the cut below, so
    // newCount can exceed what the ring holds.
    newCount = n >= SampleRing::kNewCountLimit - newCount ? SampleRing::kNewCountLimit : newCount + n;
    if (n > capacity)  // only the newest fit
    {
        pSource += n - capacity;
        n = capacity;
    }
    float* pRing = samples.data();
    // With capacity 6 and writeIndex 2, five samples split into four at 2 to 5 and one at 0,
    // leaving writeIndex 1.
    const int iSpace = capacity - writeIndex;
    if (n > iSpace)
    {
        std::memcpy(pRing + writeIndex, pSource, static_cast<std::size_t>(iSpace) * sizeof(float));
        std::memcpy(pRing, pSource + iSpace, static_cast<std::size_t>(n - iSpace) * sizeof(float));
        writeIndex = n - iSpace;
    }
    else
    {
        std::memcpy(pRing + writeIndex, pSource, static_cast<std::size_t>(n) * sizeof(float));
        writeIndex += n;
        if (writeIndex == capacity)
            writeIndex = 0;
    }
    fill = std::min(capacity, fill + n);
    // Adding capacity keeps the dividend from going negative, as fill can be larger than
    // writeIndex.
    oldestIndex = (writeIndex - fill + capacity) % capacity;
}

float SampleRing::At(int i) const
{
    // Also covers a ring of capacity 0, whose fill is 0, before the modulo below could divide by
    // zero.
    if (i < 0 || i >= fill)
        return padValue;
    return samples[static_cast<std::size_t>((oldestIndex + i) % capacity)];
}

int SampleRing::MoveInto(SampleRing& target)
{
    // Capacity 8, delay 3 and fill 8 move five samples and leave three. With a fill of five or
    // less, everything moves.
    const int m = std::min(fill, capacity - delay);
    if (m <= 0)
        return 0;
    // The oldest sample lies fill places behind writeIndex. The run may wrap, hence two writes;
    // the second does nothing when its length is 0.
    const int iStart = (writeIndex - fill + capacity) % capacity;
    const int iFirst = std::min(m, capacity - iStart);
    target.Write(samples.data() + iStart, iFirst);
    target.Write(samples.data(), m - iFirst);
    fill = std::max(0, fill - m);
    newCount = std::max(0, newCount - m);
    return m;
}

void SampleRing::Clear()
{
    std::fill(samples.begin(), samples.end(), padValue);
    // The counters go to 0, not back to delay, so a cleared ring does not begin with the silence
    // that Init gives it.
    writeIndex = oldestIndex = newCount = fill = 0;
}

// ------------------------------------------------------------ Downsampler

void Downsampler::Init(int iFactor, int iMethod)
{
    factor = std::max(1, iFactor);
    group.assign(static_cast<std::size_t>(factor), 0.0f);
    groupFill = 0;
    method = iMethod;
    // The same start state on each Init makes the random picks repeatable.
    x = 0;
    y = 1;
    z = 4;
    w = 2;
}

float Downsampler::Reduce(const float* g)
{
    switch (method)
    {
    // One xorshift step; the low ten bits of w choose the table entry. Entries stay below 1, so
    // the rounded index is at most factor - 1.
    case kRandom: {
        const std::uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        const float u = kRandomTable[w & 1023u];
        // The nearest index, halves up: exact in double for any float.
        return g[static_cast<int>(static_cast<double>(static_cast<float>(factor - 1) * u) + 0.5)];
    }
    case kLargest:
        return *std::max_element(g, g + factor);
    case kLargestMagnitude:
    case kLargestMagnitudeSigned: {
        const float* pBest = g;
        // The strict comparison keeps the earlier of two equal magnitudes: 7, -8, 8 gives -8 when
        // signed and 8 when not.
        for (const float* p = g + 1; p < g + factor; ++p)
            if (std::fabs(*p) > std::fabs(*pBest))
                pBest = p;
        return method == kLargestMagnitude ? std::fabs(*pBest) : *pBest;
    }
    case kSmallest:
        return *std::min_element(g, g + factor);
    // kFirst and any unknown method number end up here.
    default:
        return g[0];
    }
}

int Downsampler::Process(const float* pSource, int n, float* pOut)
{
    int iOut = 0;
    int i = 0;
    if (groupFill > 0)  // complete the pending group first
    {
        const int iTake = std::min(n, factor - groupFill);
        std::memcpy(group.data() + groupFill, pSource, static_cast<std::size_t>(iTake) * sizeof(float));
        groupFill += iTake;
        i = iTake;
        // Still short of a whole group: the samples are kept and nothing is written.
        if (groupFill < factor)
            return 0;
        groupFill = 0;
        pOut[iOut++] = Reduce(group.data());
    }
    // Whole groups are reduced straight from the source, without passing through group.
    for (; i + factor <= n; i += factor)
        pOut[iOut++] = Reduce(pSource + i);
    // Fewer than factor samples are left, so the tail fits in group and waits for the next call.
    groupFill = n - i;
    std::memcpy(group.data(), pSource + i, static_cast<std::size_t>(groupFill) * sizeof(float));
    return iOut;
}

// ------------------------------------------------------------- IndexQueue

void IndexQueue::Init(int iMinCells)
{
    int iCells = 1;
    m_iShift = 0;
    while (iCells < iMinCells)
    {
        iCells *= 2;
        ++m_iShift;
    }
    // Replaced as a whole because atomics can be neither copied nor moved, which rules out resize;
    // every turn starts again at 0.
    m_cells = std::vector<Cell>(static_cast<std::size_t>(iCells));
    m_head.store(0);
    m_tail.store(0);
}

// Each cell's turn says whose move it is: 2 * round means free for that round's push, 2 * round +
// 1 means filled. With 8 cells, ticket 10 is cell 2 in round 1 and waits for turn 2, which the pop
// of ticket 2 sets.
bool IndexQueue::Push(int iValue)
{
    const std::uint64_t uMask = m_cells.size() - 1;
    std::uint64_t t = m_tail.load();
    for (;;)
    {
        Cell& cell = m_cells[t & uMask];
        const std::uint64_t uTurn = 2 * (t >> m_iShift);
        if (cell.turn.load() == uTurn)
        {
            // Winning the exchange gives this thread sole claim to the cell. A loser gets the
            // current tail in t and tries again.
            if (m_tail.compare_exchange_strong(t, t + 1))
            {
                cell.value.store(iValue);
                // Stored after the value, so a pop that sees this turn also sees the value.
                cell.turn.store(uTurn + 1);
                return true;
            }
        }
        else
        {
            const std::uint64_t uPrevious = t;
            t = m_tail.load();
            // Unchanged and a whole round ahead of the pops: full. A pop that
            // has moved the head but not yet freed its cell is waited for, so
            // no index is ever dropped.
            if (t == uPrevious && t - m_head.load() >= m_cells.size())
                return false;
        }
    }
}

bool IndexQueue::Pop(int* piValue)
{
    const std::uint64_t uMask = m_cells.size() - 1;
    std::uint64_t h = m_head.load();
    for (;;)
    {
        Cell& cell = m_cells[h & uMask];
        const std::uint64_t uTurn = 2 * (h >> m_iShift) + 1;
        if (cell.turn.load() == uTurn)
        {
            if (m_head.compare_exchange_strong(h, h + 1))
            {
                *piValue = cell.value.load();
                // Equals 2 * (round + 1), which opens the cell to the push one round later.
                cell.turn.store(uTurn + 1);
                return true;
            }
        }
        else
        {
            const std::uint64_t uPrevious = h;
            h = m_head.load();
            // A push that has claimed its ticket but not yet set the turn looks the same, so false
            // can also mean that a value is just arriving.
            if (h == uPrevious)
                return false;  // empty
        }
    }
}

}  // namespace Quorvel::Probes
