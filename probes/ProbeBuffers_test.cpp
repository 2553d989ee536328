// Rings, group reducers and index queues of the probe framework.
#include "probes/ProbeBuffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace Quorvel::Probes {
namespace {

// Lists the content from oldest to newest through At, so comparisons do not depend on where the
// ring has wrapped.
std::vector<float> Held(const SampleRing& ring)
{
    std::vector<float> v;
    for (int i = 0; i < ring.fill; ++i)
        v.push_back(ring.At(i));
    return v;
}

TEST(SampleRing, StartsWithItsDelayOfSilenceAndWrapsOnWrite)
{
    SampleRing ring;
    ring.Init(6, 2);
    EXPECT_EQ(ring.fill, 2);
    EXPECT_EQ(ring.newCount, 2);
    EXPECT_EQ(ring.writeIndex, 2);
    const float a[] = {1, 2, 3, 4, 5};
    ring.Write(a, 5);
    // Two silent samples plus five make seven for six places, so one zero is lost.
    EXPECT_EQ(Held(ring), (std::vector<float>{0, 1, 2, 3, 4, 5})) << "one silent sample overrun";
    EXPECT_EQ(ring.writeIndex, 1);
    ring.Write(a, 2);
    EXPECT_EQ(Held(ring), (std::vector<float>{2, 3, 4, 5, 1, 2}));
    // 2 + 5 + 2: newCount follows what was written, not the six samples still held.
    EXPECT_EQ(ring.newCount, 9);
    EXPECT_EQ(ring.At(6), 0.0f) << "beyond fill reads the pad value";
}

TEST(SampleRing, AWriteLongerThanTheRingKeepsTheNewest)
{
    SampleRing ring;
    ring.Init(4, 0);
    const float one[] = {9};
    // Moves writeIndex to 1, so the four samples kept from the long write also wrap: 4, 5, 6 go to
    // slots 1 to 3 and 7 to slot 0.
    ring.Write(one, 1);
    const std::vector<float> v = {1, 2, 3, 4, 5, 6, 7};
    ring.Write(v.data(), 7);
    EXPECT_EQ(Held(ring), (std::vector<float>{4, 5, 6, 7}));
    EXPECT_EQ(ring.samples.size(), 4u) << "nothing written outside the ring";
}

TEST(SampleRing, AReadTakesUpToItsDelayMargin)
{
    SampleRing input, store;
    input.Init(8, 3);
    store.Init(16, 0);
    const std::vector<float> v = {1, 2, 3, 4, 5, 6, 7};
    input.Write(v.data(), 7);  // 3 silent + 7 = 10 > 8: the oldest two go
    EXPECT_EQ(input.fill, 8);
    EXPECT_EQ(input.MoveInto(store), 5);
    EXPECT_EQ(Held(store), (std::vector<float>{0, 1, 2, 3, 4}));
    EXPECT_EQ(input.fill, 3);
    // Ten counted less five moved. The count still includes the two samples that were overwritten,
    // which is why it exceeds fill.
    EXPECT_EQ(input.newCount, 5);
    input.Write(v.data(), 2);
    // Fill is 3 + 2 = 5 and writeIndex 4, so the read starts at slot 7 and wraps: 5 from the end,
    // then 6, 7, 1, 2 from the front.
    EXPECT_EQ(input.MoveInto(store), 5);
    EXPECT_EQ(Held(store), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 1, 2}));
}

struct MethodCase
{
    int method;
    std::vector<float> expected;
};

TEST(Downsampler, MethodsReduceWholeGroupsAndCarryTheRest)
{
    // With factor 3 the groups are {1, -5, 3}, {0.5, -0.25, 2} and {7, -8, 8}; the last has the
    // tie between -8 and 8.
    const std::vector<float> source = {1, -5, 3, 0.5f, -0.25f, 2, 7, -8, 8};
    const MethodCase cases[] = {
        {Downsampler::kFirst, {1, 0.5f, 7}},
        {Downsampler::kLargest, {3, 2, 8}},
        {Downsampler::kLargestMagnitude, {5, 2, 8}},
        {Downsampler::kLargestMagnitudeSigned, {-5, 2, -8}},  // ties keep the earlier
        {Downsampler::kSmallest, {-5, -0.25f, -8}},
    };
    for (const MethodCase& c : cases)
    {
        Downsampler downsampler;
        downsampler.Init(3, c.method);
        float out[8];
        // Split across calls: the pending group is completed first.
        int n = downsampler.Process(source.data(), 4, out);
        n += downsampler.Process(source.data() + 4, 5, out + n);
        EXPECT_EQ(std::vector<float>(out, out + n), c.expected) << "method " << c.method;
    }
}

TEST(Downsampler, RandomPickFollowsTheStateAndTheTable)
{
    Downsampler downsampler;
    downsampler.Init(4, Downsampler::kRandom);
    // First step from x, y, z, w = 0, 1, 4, 2: t = 0, w = 2 ^ 0 ^ 0 ^ 0 = 2;
    // table[2] = 0.000221, round(3 * 0.000221) = 0.
    const float group[] = {10, 20, 30, 40};
    float out = 0;
    ASSERT_EQ(downsampler.Process(group, 4, &out), 1);
    EXPECT_EQ(out, 10);
    EXPECT_EQ(downsampler.w, 2u);
    // Second: t = 1 ^ (1 << 11) = 2049, w = 2 ^ 0 ^ 2049 ^ 8 = 2059 -> entry 11.
    ASSERT_EQ(downsampler.Process(group, 4, &out), 1);
    EXPECT_EQ(downsampler.w, 2059u);
    // Entry 11 is about 0.04, so this pick is index 0 again; the check on w is what shows that the
    // state moved on.
    EXPECT_EQ(out, group[std::lround(3.0f * kRandomTable[2059 & 1023])]);
}

// With one sample per group the pick is index 0 whatever the table gives, so even the random
// method passes the signal through.
TEST(Downsampler, FactorOneEmitsEverySample)
{
    Downsampler downsampler;
    downsampler.Init(1, Downsampler::kRandom);
    const float v[] = {1, 2, 3};
    float out[3];
    ASSERT_EQ(downsampler.Process(v, 3, out), 3);
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{1, 2, 3}));
}

TEST(RandomTable, StartsWithTheFixedValuesAndSpreadsOverTheUnitInterval)
{
    const float first[] = {0.211324f, 0.756043f, 0.000221f, 0.330327f, 0.665381f, 0.628391f};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(kRandomTable[static_cast<std::size_t>(i)], first[i]);
    // Exact equality holds because the table's ends are assigned, not interpolated.
    EXPECT_EQ(*std::min_element(kRandomTable.begin(), kRandomTable.end()), 0.000121f);
    EXPECT_EQ(*std::max_element(kRandomTable.begin(), kRandomTable.end()), 0.996419f);
    std::vector<float> sorted(kRandomTable.begin(), kRandomTable.end());
    std::sort(sorted.begin(), sorted.end());
    // Once sorted, equal values would be neighbours, so finding no equal pair proves that all 1024
    // differ.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "no value repeats";
    int aDeciles[10] = {};
    for (float u : kRandomTable)
    {
        // Fatal checks, because a value outside [0, 1) would index past the ten counters below.
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        ++aDeciles[static_cast<int>(u * 10)];
    }
    // An even spread puts 1024 / 10, about 102, in each tenth.
    for (int d : aDeciles)
        EXPECT_NEAR(d, 102, 4);
}

TEST(IndexQueue, FirstInFirstOutAndBounded)
{
    IndexQueue queue;
    queue.Init(5);  // 8 cells
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(queue.Push(i));
    EXPECT_FALSE(queue.Push(8)) << "full";
    int v = -1;
    // Each step frees one cell and refills it, so the queue is full again after every push. Three
    // rounds take the push tickets from 8 to 31 and use each cell three more times.
    for (int round = 0; round < 3; ++round)  // the turns carry over rounds
    {
        for (int i = 0; i < 8; ++i)
        {
            ASSERT_TRUE(queue.Pop(&v));
            EXPECT_EQ(v, i);
            ASSERT_TRUE(queue.Push(i));
        }
    }
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(queue.Pop(&v));
    EXPECT_FALSE(queue.Pop(&v)) << "empty";
}

}  // namespace
}  // namespace Quorvel::Probes
