// The loudness meter: K-weighting coefficients, the 997 Hz reference, block
// sizes, silence, channel counts, the histogram's upper end, recovery after
// NaN, and the gain crossing to the audio side.
#include "probes/CQuorvelLUFSMeterProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "engine/testing/AllocationHook.h"
#include "probes/testing/LoudnessTestSupport.h"

namespace Quorvel::Probes {
namespace {

using namespace Testing;
using Stage = CQuorvelLUFSMeterProbe::BiquadStage;

void ExpectStage(const Stage& stage, std::array<float, 5> ba, float fTolerance)
{
    EXPECT_NEAR(stage.b0, ba[0], fTolerance);
    EXPECT_NEAR(stage.b1, ba[1], fTolerance);
    EXPECT_NEAR(stage.b2, ba[2], fTolerance);
    EXPECT_NEAR(stage.a1, ba[3], fTolerance);
    EXPECT_NEAR(stage.a2, ba[4], fTolerance);
}

TEST(LoudnessMeter, KWeightingCoefficients)
{
    ExpectStage(CQuorvelLUFSMeterProbe::PreFilterFor(48000),
                {1.5351249f, -2.6916962f, 1.1983929f, -1.6906593f, 0.73248076f}, 0.0f);
    ExpectStage(CQuorvelLUFSMeterProbe::HighPassFor(48000), {1.0f, -2.0f, 1.0f, -1.9900475f, 0.99007225f}, 0.0f);
    ExpectStage(CQuorvelLUFSMeterProbe::PreFilterFor(44100),
                {1.5308412f, -2.6509799f, 1.1690791f, -1.6636551f, 0.71259541f}, 1e-6f);
    ExpectStage(CQuorvelLUFSMeterProbe::HighPassFor(44100),
                {0.99956007f, -2.0f * 0.99956007f, 0.99956007f, -1.9891697f, 0.98919904f}, 1e-6f);
}

TEST(LoudnessMeter, BlockSizesAndOutputRate)
{
    for (auto [iRate, iBlock] : {std::pair{44100, 4410}, {48000, 4800}, {96000, 9600}, {192000, 19200}})
    {
        CQuorvelLUFSMeterProbe probe(LoudnessSetting(10, 1.0f, {{}}), iRate, 0);
        EXPECT_EQ(probe.GetBlockSize(), iBlock);
        EXPECT_FLOAT_EQ(probe.GetData(0.0).output_rate(), 0.1f) << iRate;
    }
}

TEST(LoudnessMeter, The997HertzReferenceReadsZeroOnBothChannelsAndMinus3OnOne)
{
    const ConfigurationSpec left{{Configuration::INPUT}, {0, 1}};
    LoudnessRig rig(LoudnessSetting(10, 1.0f, {{left, LoudnessType::MOMENTARY}}));
    const std::vector<float> tone = Tone(48000, 997.0, 1.0f);
    const std::vector<float> silence(tone.size(), 0.0f);
    EXPECT_NEAR(rig.Run(tone, tone).back(), 0.0f, 0.01f);
    LoudnessRig one(LoudnessSetting(10, 1.0f, {{left, LoudnessType::MOMENTARY}}));
    EXPECT_NEAR(one.Run(tone, silence).back(), -3.01f, 0.01f);
}

TEST(LoudnessMeter, SilenceReadsItsFloorsAndLeavesTheIntegratedValue)
{
    const ConfigurationSpec stereo{{Configuration::INPUT}, {0, 1}};
    LoudnessRig rig(LoudnessSetting(10, 1.0f, {{stereo, LoudnessType::MOMENTARY},
                                               {stereo, LoudnessType::SHORT_TERM},
                                               {stereo, LoudnessType::INTEGRATED}}));
    const std::vector<float> tone = Tone(48000 * 4, 997.0, 0.1f);
    rig.Run(tone, tone);
    // The filling windows' quieter blocks pass both gates too and pull the
    // energy mean below the tone's -20.
    EXPECT_NEAR(rig.Last(2), -20.165f, 0.01f);
    const std::vector<float> silence(48000 * 5, 0.0f);
    rig.Run(std::vector<float>(48000, 0.0f), std::vector<float>(48000, 0.0f));
    const float fIntegrated = rig.Last(2);
    rig.Run(silence, silence);
    EXPECT_EQ(rig.Last(0), -200.0f);
    EXPECT_EQ(rig.Last(1), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(rig.Last(2), fIntegrated);
}

TEST(LoudnessMeter, OneChannelGivesNothingAndAMonoTapCountsTwice)
{
    const ConfigurationSpec left{{Configuration::INPUT}, {0}};
    const ConfigurationSpec stereo{{Configuration::INPUT}, {0, 1}};
    LoudnessRig rig(LoudnessSetting(10, 1.0f, {{left, LoudnessType::MOMENTARY}, {stereo, LoudnessType::MOMENTARY}}));
    const std::vector<float> tone = Tone(48000, 997.0, 0.5f);
    rig.RunMono(tone);
    EXPECT_EQ(rig.Last(0), 0.0f) << "never written";
    EXPECT_NEAR(rig.Last(1), 20.0f * std::log10(0.5f), 0.01f) << "the tone on both channels: +3 dB over one";
}

TEST(LoudnessMeter, LoudBlocksStayInTheHistogramAndNanInputRecovers)
{
    const ConfigurationSpec stereo{{Configuration::INPUT}, {0, 1}};
    LoudnessRig rig(LoudnessSetting(10, 1.0f, {{stereo, LoudnessType::MOMENTARY}, {stereo, LoudnessType::INTEGRATED}}));
    // +25 LUFS: amplitude 10^(25/20) on both channels.
    const std::vector<float> loud = Tone(48000 * 2, 997.0, std::pow(10.0f, 25.0f / 20.0f));
    rig.Run(loud, loud);
    EXPECT_NEAR(rig.Last(0), 25.0f, 0.02f);
    // The last bin, +19.9, with the quieter blocks of the filling windows.
    EXPECT_NEAR(rig.Last(1), 19.859f, 0.005f) << "counted in the last bin, not its neighbour";

    std::vector<float> broken(4800, 0.0f);
    broken[100] = std::numeric_limits<float>::quiet_NaN();
    broken[200] = std::numeric_limits<float>::infinity();
    rig.Run(broken, broken);
    const std::vector<float> silence(48000, 0.0f);
    rig.Run(silence, silence);
    EXPECT_EQ(rig.Last(0), -200.0f) << "the filters' states were cleared";
}

TEST(LoudnessMeter, AGainChangeIsReportedBackAndTheSameGainQueuesNothing)
{
    const ConfigurationSpec stereo{{Configuration::OUTPUT}, {0, 1}};
    LoudnessRig rig(LoudnessSetting(10, 1.0f, {{stereo, LoudnessType::MOMENTARY}}), Configuration::OUTPUT);
    EXPECT_FALSE(rig.probe.ApplyProbeSetting(LoudnessSetting(10, 1.0f, {{stereo, LoudnessType::MOMENTARY}}), 48000, 0));
    const std::vector<float> tone = Tone(48000, 997.0, 0.1f);
    rig.Run(tone, tone);
    EXPECT_NEAR(rig.Last(0), -20.0f, 0.02f);
    EXPECT_EQ(rig.ReportedGain(), 1.0f);
    EXPECT_FALSE(rig.probe.ApplyProbeSetting(LoudnessSetting(10, 2.0f, {{stereo, LoudnessType::MOMENTARY}}), 48000, 0));
    rig.Run(tone, tone);
    EXPECT_NEAR(rig.Last(0), -20.0f + 6.02f, 0.02f);
    EXPECT_EQ(rig.ReportedGain(), 2.0f);
}

// Reset empties the windows and the gating history and drops the first
// result taken after it.
TEST(LoudnessMeter, ResetStartsEveryReadingAgainAndDropsTheNextResult)
{
    const ConfigurationSpec stereo{{Configuration::INPUT}, {0, 1}};
    LoudnessRig rig(LoudnessSetting(10, 1.0f, {{stereo, LoudnessType::MOMENTARY},
                                               {stereo, LoudnessType::SHORT_TERM},
                                               {stereo, LoudnessType::INTEGRATED}}));
    const std::vector<float> quiet = Tone(48000 * 4, 997.0, 0.1f);
    rig.Run(quiet, quiet);
    ASSERT_NEAR(rig.Last(0), -20.0f, 0.02f);

    rig.probe.Reset();
    const std::vector<float> block = Tone(4800, 997.0, 0.1f);
    rig.Run(block, block);
    EXPECT_EQ(rig.result.returned_display_points(), 0) << "the first result after the reset";
    rig.Run(block, block);
    ASSERT_EQ(rig.result.returned_display_points(), 1);
    // One block in the empty windows: a quarter of the momentary window, a
    // thirtieth of the short-term one.
    EXPECT_NEAR(rig.Last(0), -20.0f - 6.02f, 0.02f);
    EXPECT_NEAR(rig.Last(1), -20.0f - 14.77f, 0.02f);

    // The integrated value of a louder tone alone, as if the quiet one had
    // never been measured.
    const std::vector<float> loud = Tone(48000 * 4, 997.0, std::pow(10.0f, -0.5f));
    rig.probe.Reset();
    rig.Run(loud, loud);
    EXPECT_NEAR(rig.Last(2), -10.165f, 0.01f);
}

// The relative gate after a Reset counts only blocks measured since: a long
// tone before it would pull the gate down far enough to let the quiet half
// of what follows into the integrated value.
TEST(LoudnessMeter, AfterAResetTheRelativeGateCountsOnlyNewBlocks)
{
    const ConfigurationSpec stereo{{Configuration::INPUT}, {0, 1}};
    const ProbeSetting setting = LoudnessSetting(10, 1.0f, {{stereo, LoudnessType::INTEGRATED}});
    // About -10 LUFS, then 16 LU below: under the gate of the pair alone.
    std::vector<float> loudThenQuiet = Tone(48000 * 4, 997.0, std::pow(10.0f, -0.5f));
    const std::vector<float> quiet = Tone(48000 * 4, 997.0, std::pow(10.0f, -0.5f - 0.8f));
    loudThenQuiet.insert(loudThenQuiet.end(), quiet.begin(), quiet.end());

    LoudnessRig fresh(setting);
    fresh.Run(loudThenQuiet, loudThenQuiet);
    ASSERT_NEAR(fresh.Last(0), -10.165f, 0.5f) << "the quiet half is gated out";

    LoudnessRig reset(setting);
    const std::vector<float> before = Tone(48000 * 16, 997.0, 0.1f);
    reset.Run(before, before);
    reset.probe.Reset();
    reset.Run(loudThenQuiet, loudThenQuiet);
    // Within the dropped first result and the filters' start; the old blocks
    // would take it 2.5 dB down.
    EXPECT_NEAR(reset.Last(0), fresh.Last(0), 0.1f);
}

TEST(LoudnessMeter, FeedAndAnalyseAllocateNothing)
{
    const ConfigurationSpec stereo{{Configuration::OUTPUT}, {0, 1}};
    CQuorvelLUFSMeterProbe probe(LoudnessSetting(10, 1.0f, {{stereo, LoudnessType::INTEGRATED}}), 48000, 0);
    probe.SetupInputs({});
    ASSERT_FALSE(probe.ApplyProbeSetting(LoudnessSetting(10, 0.5f, {{stereo, LoudnessType::INTEGRATED}}), 48000, 0));
    std::vector<float> left = Tone(2048, 997.0, 0.5f), right = left;
    float* apBuffers[2] = {left.data(), right.data()};
    quorvel_test::ScopedAllocationCheck check;
    for (int block = 0; block < 100; ++block)
    {
        probe.Feed(apBuffers, Configuration::OUTPUT, 2, block % 2 ? 256 : 2048);
        probe.Analyse();
    }
    EXPECT_EQ(check.Calls(), 0);
}

}  // namespace
}  // namespace Quorvel::Probes
