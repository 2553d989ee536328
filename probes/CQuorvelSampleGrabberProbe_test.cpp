// The sample grabber: its reduction, its outputs and the changes it takes in place.
#include "probes/CQuorvelSampleGrabberProbe.h"

#include <gtest/gtest.h>

#include "engine/testing/AllocationHook.h"
#include "probes/testing/ProbeTestSettings.h"

namespace Quorvel::Probes {
namespace {

using namespace Testing;

// Makes the protected GetRateRequest callable and sets up the inputs during construction, so that
// a test can feed the probe straight away.
struct Grabber : CQuorvelSampleGrabberProbe
{
    Grabber(const ProbeSetting& setting, int iRate, int iLatency = 0)
        : CQuorvelSampleGrabberProbe(setting, iRate, iLatency)
    {
        SetupInputs({});
    }
    using CQuorvelSampleGrabberProbe::GetRateRequest;
};

// Reads the minimum packed into a result, which tells the tests which setting that result was
// published under.
int PackedMinimum(const ProbeSetting& result)
{
    Probe::SampleGrabber grabber;
    EXPECT_TRUE(result.probe_specific_setting().UnpackTo(&grabber));
    return grabber.min_num_samples();
}

struct SizeCase
{
    int iRate, iInternal;
    // The ring is written as reduced feed plus minimum, so both parts of the sum can be seen in
    // the table.
    int iFactor, iRing, iMinimum;
    float fOutputRate;
};

TEST(SampleGrabber, FactorRingAndMinimumFromTheRates)
{
    // The minimums follow from the output rate divided by 30 and rounded up: 4800 gives 160, 1000
    // gives 33.3 and so 34, 16000 gives 533.3 and so 534. The 96001 row sits just past the edge:
    // 48000 / 96001 is slightly under 0.5 and rounds to 0, so only the lower limit keeps the
    // factor at 1.
    const SizeCase cases[] = {
        {48000, 4800, 10, 102 + 160, 160, 4800.0f},
        {44100, 0, 1, 1024 + 1470, 1470, 44100.0f},     // no reduction
        {44100, -5, 1, 1024 + 1470, 1470, 44100.0f},    // 0 or less: the host rate
        {48000, 100000, 1, 1024 + 1600, 1600, 48000.0f}, // over twice the host's: held at 1
        {48000, 96001, 1, 1024 + 1600, 1600, 48000.0f},
        {96000, 1000, 96, 10 + 34, 34, 1000.0f},
        // Ratios that are no whole number: the nearest factor, halves away from 0.
        {44100, 8000, 6, 170 + 245, 245, 7350.0f},    // 5.51
        {44100, 9000, 5, 204 + 294, 294, 8820.0f},    // 4.9
        {48000, 19200, 3, 341 + 534, 534, 16000.0f},  // 2.5
    };
    for (const SizeCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.iRate << " Hz at " << c.iInternal);
        Grabber probe(GrabberSetting(256, c.iInternal), c.iRate);
        const RateRequest request = probe.GetRateRequest();
        EXPECT_EQ(probe.GetFactor(), c.iFactor);
        EXPECT_EQ(request.decimation, c.iFactor);
        EXPECT_EQ(request.ringLength, c.iRing);
        EXPECT_EQ(probe.GetMinSamples(), c.iMinimum);
        EXPECT_EQ(request.storeLength, 256);
        EXPECT_EQ(request.storeKind, 1);
        EXPECT_FLOAT_EQ(probe.GetSetting().output_rate(), c.fOutputRate);
    }
    // A positive minimum is used as given; the derived one would be 160 here.
    Grabber fixed(GrabberSetting(256, 4800, {{}}, 7), 48000);
    EXPECT_EQ(fixed.GetMinSamples(), 7);
}

TEST(SampleGrabber, ReducesByTheFactorWithTheChosenMethod)
{
    Grabber probe(GrabberSetting(200, 4800), 48000);  // Uniform: the first of each 10
    const std::vector<float> ramp = Ramp(1024);
    FeedChannels(probe, Configuration::INPUT, ramp);
    probe.Analyse();
    EXPECT_EQ(probe.GetData(0.1).returned_display_points(), 0) << "102 new values, 160 needed";
    // The second ramp continues at 1025, so the two feeds form one run from 1 to 2048 and groups
    // of ten may span the border between them.
    FeedChannels(probe, Configuration::INPUT, Ramp(1024, 1025.0f));
    probe.Analyse();
    const ProbeSetting result = probe.GetData(0.1);
    ASSERT_EQ(result.returned_display_points(), 200) << "204 reduced, the store keeps the newest 200";
    // Value i of the reduced run is 10 * i + 1. The 2048 samples complete 204 groups, numbered 0
    // to 203, and the newest 200 start at number 4, which is 41. Number 203 is 2031; the group
    // beginning at 2041 has only 8 samples and yields nothing yet.
    EXPECT_EQ(result.configurations(0).output(0), 41.0f);
    EXPECT_EQ(result.configurations(0).output(199), 2031.0f);
    EXPECT_FLOAT_EQ(result.output_rate(), 4800.0f);
}

// Analyse runs without any feed, so no slot is published and GetData takes its early return: a
// count of 0, untouched outputs and the host rate still filled in.
TEST(SampleGrabber, NoAudioReturnsNothingNew)
{
    Grabber probe(GrabberSetting(8, 0), 48000);
    probe.Analyse();
    const ProbeSetting result = probe.GetData(0.1);
    EXPECT_EQ(result.returned_display_points(), 0);
    EXPECT_EQ(Outputs(result, 0, 8), std::vector<float>(8, 0.0f));
    EXPECT_EQ(result.sample_rate(), 48000);
}

struct OutputCase
{
    const char* name;
    ConfigurationSpec configuration;
    std::vector<float> expected;  // empty: the output stays zero
    // The expected returned_display_points, which may be 4 even where the output is left alone.
    int iReturned;
};

TEST(SampleGrabber, OutputsPerConfiguration)
{
    using C = Configuration;
    // The left channel ends in 7 to 10 and the right one in -7 to -10. MAX compares signed values,
    // so the left one wins, and SUM cancels to 0. MID and SIDE write nothing, which leaves the
    // zeros of a new probe.
    const OutputCase cases[] = {
        {"L alone", {{C::INPUT}, {0}}, {7, 8, 9, 10}, 4},
        {"R alone", {{C::INPUT}, {1}}, {-7, -8, -9, -10}, 4},
        {"SUM of L and R", {{C::INPUT}, {0, 1}, C::SUM}, {-7 + 7, 0, 0, 0}, 4},
        {"MAX of L and R", {{C::INPUT}, {0, 1}, C::MAX}, {7, 8, 9, 10}, 4},
        {"MID keeps the output and counts the points", {{C::INPUT}, {0, 1}, C::MID}, {}, 4},
        {"SIDE likewise", {{C::INPUT}, {0, 1}, C::SIDE}, {}, 4},
    };
    for (const OutputCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Grabber probe(GrabberSetting(4, 0, {c.configuration}, 1), 48000);
        // The newest display_points of 10, oldest first.
        FeedChannels(probe, Configuration::INPUT, Ramp(10), Ramp(10, -1.0f, -1.0f));
        probe.Analyse();
        const ProbeSetting result = probe.GetData(0.1);
        EXPECT_EQ(result.returned_display_points(), c.iReturned);
        EXPECT_EQ(Outputs(result, 0, 4), c.expected.empty() ? std::vector<float>(4, 0.0f) : c.expected);
    }
}

TEST(SampleGrabber, MergedOutputsKeepTheNewestAcrossSeveralBlocks)
{
    // Three display points but blocks of two samples, which just reach the minimum of 2: each
    // Analyse publishes a result that is shorter than the display.
    Grabber probe(GrabberSetting(3, 0, {{{Configuration::INPUT}, {0, 1}, Configuration::MAX}}, 2), 48000);
    FeedChannels(probe, Configuration::INPUT, {1, 5}, {4, 2});
    probe.Analyse();
    FeedChannels(probe, Configuration::INPUT, {3, 0}, {0, 6});
    probe.Analyse();
    ProbeSetting result = probe.GetData(0.1);
    EXPECT_EQ(result.returned_display_points(), 2) << "each block is its own result";
    EXPECT_EQ(Outputs(result, 0, 2), (std::vector<float>{4, 5}));
    // The second call gets the second block, since GetData hands out one slot at a time instead of
    // skipping to the newest.
    result = probe.GetData(0.1);
    EXPECT_EQ(Outputs(result, 0, 2), (std::vector<float>{3, 6}));
}

TEST(SampleGrabber, MethodAndMinimumChangeInPlaceTheInternalRateDoesNot)
{
    const ProbeSetting setting = GrabberSetting(4, 24000, {{{Configuration::INPUT}, {0}, 0, Configuration::Max}}, 1);
    Grabber probe(setting, 48000);
    EXPECT_FALSE(probe.ApplyProbeSetting(setting, 48000, 0)) << "no change";
    // Going from 24000 to 12000 changes the factor from 2 to 4, so ApplyProbeSetting answers true
    // and a new probe is needed.
    EXPECT_TRUE(probe.ApplyProbeSetting(GrabberSetting(4, 12000), 48000, 0));

    Grabber live(setting, 48000);
    // The grabber's method overrides the configurations' own, from the next
    // Analyse on.
    ASSERT_FALSE(live.ApplyProbeSetting(GrabberSetting(4, 24000, {{{Configuration::INPUT}, {0}, 0,
                                                                     Configuration::Max}},
                                                       1, Probe::SampleGrabber::Min),
                                        48000, 0));
    // At factor 2 these two samples make exactly one reduced value: 1 by Max and -3 by Min.
    FeedChannels(live, Configuration::INPUT, {1, -3});
    // This Analyse publishes the value already reduced by Max and only then takes the queued
    // setting, so Min first shows in the feed after it.
    live.Analyse();
    EXPECT_EQ(live.GetData(0.1).configurations(0).output(0), 1.0f) << "Max, before the setting is taken";
    FeedChannels(live, Configuration::INPUT, {1, -3});
    live.Analyse();
    const ProbeSetting result = live.GetData(0.1);
    EXPECT_EQ(result.configurations(0).output(0), -3.0f) << "Min: the signed largest magnitude";
    Probe::SampleGrabber packed;
    // The packed method is the one stamped on this result.
    ASSERT_TRUE(result.probe_specific_setting().UnpackTo(&packed));
    EXPECT_EQ(packed.downsampling_method(), Probe::SampleGrabber::Min);
}

TEST(SampleGrabber, ASixthPendingSettingReplacesTheOldestUnapplied)
{
    Grabber probe(GrabberSetting(4, 0, {{}}, 100), 48000);
    // All six are sent before any Analyse, so nothing is taken in between and the first one gives
    // way to the sixth.
    for (int i = 1; i <= 6; ++i)
        ASSERT_FALSE(probe.ApplyProbeSetting(GrabberSetting(4, 0, {{}}, i), 48000, 0));
    std::vector<int> seen;
    for (int i = 0; i < 6; ++i)
    {
        // 100 samples satisfy even the largest minimum used here, so each round publishes one
        // result.
        FeedChannels(probe, Configuration::INPUT, Ramp(100));
        probe.Analyse();
        seen.push_back(PackedMinimum(probe.GetData(0.1)));
    }
    // Each Analyse takes one queued setting, after publishing. The first result therefore still
    // carries 100, and the later ones carry 2 to 6 in the order sent.
    EXPECT_EQ(seen, (std::vector<int>{100, 2, 3, 4, 5, 6}));
}

TEST(SampleGrabber, FeedAndAnalyseNeverAllocateAlsoAfterAQueuedSetting)
{
    Grabber probe(GrabberSetting(512, 4800, {{{Configuration::INPUT, Configuration::OUTPUT}, {0, 1}}}, 0,
                                 Probe::SampleGrabber::Random),
                  48000, 64);
    // The buffers are made outside the checked scope, so that only Feed and Analyse are measured.
    std::vector<float> left = Ramp(256), right = Ramp(256, 0.5f);
    float* apBuffers[2] = {left.data(), right.data()};
    auto run = [&] {
        // The check covers just this lambda, and its count is read before it goes out of scope.
        quorvel_test::ScopedAllocationCheck check;
        for (int i = 0; i < 40; ++i)
        {
            probe.Feed(apBuffers, Configuration::INPUT, 2, 256);
            probe.Feed(apBuffers, Configuration::OUTPUT, 2, 256);
            probe.Analyse();
        }
        return check.Calls();
    };
    EXPECT_EQ(run(), 0);
    EXPECT_GT(probe.GetData(0.1).returned_display_points(), 0);
    // Queuing happens on the control side and may allocate; it stays outside the check, and the
    // second run then covers the audio side with a setting waiting.
    ASSERT_FALSE(probe.ApplyProbeSetting(GrabberSetting(512, 4800, {{{Configuration::INPUT, Configuration::OUTPUT},
                                                                       {0, 1}}},
                                                        0, Probe::SampleGrabber::Max),
                                         48000, 64));
    EXPECT_EQ(run(), 0);
}

}  // namespace
}  // namespace Quorvel::Probes
