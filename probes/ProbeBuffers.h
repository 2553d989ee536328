#pragma once
// The plumbing every probe shares: sample rings, group reducers, the bounded
// lock-free queues of slot indexes, and the records a probe is built from.

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace Quorvel::Probes {

// (position, channel): one tapped signal; ordered by position, then channel.
using ProbePair = std::pair<int, int>;

// Most reduced samples one feed call may produce (the engine feeds at most
// this many frames at once).
inline constexpr int kMaxFeedFrames = 1024;

// A circular buffer of samples. Counters follow the writer; readers take the
// oldest samples and lower fill and newCount by what they took.
struct SampleRing
{
    // newCount stops here: a ring whose consumer waits for another (never
    // fed) ring keeps counting without overflowing.
    static constexpr int kNewCountLimit = 1 << 30;

    int capacity = 0;
    std::vector<float> samples;
    int writeIndex = 0;
    int oldestIndex = 0;
    int newCount = 0;
    int fill = 0;
    int delay = 0;
    float padValue = 0.0f;

    // A ring of iCapacity zeros whose counters all start at iDelay: it holds
    // iDelay silent samples ahead of the signal.
    void Init(int iCapacity, int iDelay);
    // Writes n samples; a write longer than the ring keeps the newest.
    void Write(const float* pSource, int n);
    void WriteOne(float x)
    {
        if (capacity <= 0)
            return;
        samples[static_cast<std::size_t>(writeIndex)] = x;
        if (++writeIndex == capacity)
            writeIndex = 0;
        if (newCount < kNewCountLimit)
            ++newCount;
        if (fill < capacity)
            ++fill;  // the oldest stays where it is
        else
            oldestIndex = writeIndex;
    }
    // Sample i counted from the oldest; padValue at and beyond fill.
    float At(int i) const;
    // Moves up to capacity - delay of the oldest samples into pTarget's ring
    // write and returns how many.
    int MoveInto(SampleRing& target);
    // Every sample padValue and every counter 0.
    void Clear();
};

// Reduces groups of `factor` samples to one.
struct Downsampler
{
    enum Method
    {
        kFirst = 0,
        kRandom = 1,
        kLargest = 2,
        kLargestMagnitude = 3,
        kLargestMagnitudeSigned = 4,
        kSmallest = 5,
    };

    int factor = 1;
    std::vector<float> group;
    int groupFill = 0;
    int method = kFirst;
    std::uint32_t x = 0, y = 1, z = 4, w = 2;

    void Init(int iFactor, int iMethod);
    // Reduces n source samples; returns the number written to pOut (at most
    // n / factor + 1).
    int Process(const float* pSource, int n, float* pOut);
    // One sample in; true with *pOut set when it completed a group.
    bool Push(float fSample, float* pOut)
    {
        group[static_cast<std::size_t>(groupFill++)] = fSample;
        if (groupFill < factor)
            return false;
        groupFill = 0;
        *pOut = Reduce(group.data());
        return true;
    }

private:
    float Reduce(const float* pGroup);
};

// 1,024 fixed values spread uniformly over [0, 1): the random pick's table.
extern const std::array<float, 1024> kRandomTable;

// A bounded multi-producer multi-consumer queue of slot indexes. Every index
// lives in at most one queue at a time, so with at least as many cells as
// indexes a push never meets a full queue.
class IndexQueue
{
public:
    // Cells: the smallest power of two not below iMinCells.
    void Init(int iMinCells);
    bool Push(int iValue);
    bool Pop(int* piValue);

private:
    struct Cell
    {
        std::atomic<std::uint64_t> turn{0};
        std::atomic<int> value{0};
    };
    std::vector<Cell> m_cells;
    int m_iShift = 0;
    std::atomic<std::uint64_t> m_head{0};
    std::atomic<std::uint64_t> m_tail{0};
};

// How much buffering a probe needs; asked once by SetupInputs.
struct RateRequest
{
    int slotCount = 5;
    int ringLength = 0;
    int storeLength = 0;
    int storeKind = 0;  // 1: a SampleRing per pair and slot; 0: a plain block
    int decimation = 1;
    int defaultDownsampling = 0;
};

// One configuration of the setting, as the audio side reads it.
struct ConfigurationInputs
{
    std::vector<int> inputs;
    std::vector<int> channels;
    int mergeMethod = 0;
    int downsampling = -1;  // downsampling_method - 1: Uniform 0 … Min 4, Undefined -1
};

}  // namespace Quorvel::Probes
