/*
 * Drives the control kernel one update at a time through a harness and checks the slewed
 * positions, the control outputs and the parameters it writes back. Each test sets parameters,
 * runs Control(true) for a reset update, which makes the selected branch jump to its targets, and
 * so gives later Control(false) updates a known start. Table(3) then shows the state, Table(4) the
 * outputs, and Table(5) is where a test plants the audio kernel's report. Every update ends by
 * overwriting the meter and enable parameters from that report, so a test that needs a certain
 * meter value must set it again before the next update.
 */
#include "models/deesser/DeesserControlKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "models/common/ControlKernelSteps.h"
#include "models/deesser/DeesserKernelHarness.h"

using circuit::ReadIntSlot;

namespace
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Row r of a section's set: its triple, then the shared pair.
std::vector<float> Row(DeesserKernelHarness& h, int iSection, int r)
{
    const std::vector<float>& t = h.Table(2);
    const DeesserControlSection& s = kDeesserControlSections[iSection];
    // Triples lie 3 floats apart and pairs 2, so row 5 starts 15 floats into the section's triples
    // and 10 into its pairs.
    const size_t iT = static_cast<size_t>(s.iTriples + 3 * r), iP = static_cast<size_t>(s.iPairs + 2 * r);
    return {t[iT], t[iT + 1], t[iT + 2], t[iP], t[iP + 1]};
}

// Returns a copy, so that a set taken before an update can be compared with the one after it. The
// range must end within kDeesserCtlCount.
std::vector<float> Outputs(DeesserKernelHarness& h, int iFirst, int iCount)
{
    const std::vector<float>& out = h.Table(4);
    return {out.begin() + iFirst, out.begin() + iFirst + iCount};
}

void ExpectNearSet(const std::vector<float>& actual, const std::vector<float>& expected, float fTolerance,
                   const char* pWhat)
{
    // A size mismatch leaves only this helper, before the loop can index past the end of the
    // expected set; the calling test carries on.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t k = 0; k < actual.size(); ++k)
        EXPECT_NEAR(actual[k], expected[k], fTolerance) << pWhat << " c" << k;
}

TEST(DeesserControlTest, FirstUpdateOfANewModelIsAResetUpdate)
{
    DeesserKernelHarness h(kDeesserRate44);
    h.Control(true);
    const std::vector<float>& out = h.Table(4);
    EXPECT_EQ(ReadIntSlot(&out[kDeesserCtlResetFlag]), 1);
    EXPECT_EQ(out[kDeesserCtlChangeFlag], 0.0f);
    EXPECT_EQ(out[kDeesserCtlBypassTarget], 0.0f);
    EXPECT_EQ(out[kDeesserCtlLimiterSwitch], 0.0f);
    // At the defaults every slewed value of the active branch jumps to 0.5.
    const std::vector<float>& state = h.Table(3);
    for (int s : {kDeesserStateSmoothBand, kDeesserStateSmoothSidechainOff, kDeesserStateSmoothThresholdOff,
                  kDeesserStateSmoothMain})
        EXPECT_EQ(state[static_cast<size_t>(s)], 0.5f) << s;
    // "HF Limiter" is 0 here, so mode B is not touched even by a reset and its position keeps the
    // initial 0.
    EXPECT_EQ(state[kDeesserStateSmoothSidechainOn], 0.0f);
    EXPECT_EQ(h.params[kDeesserParamMeter], 0.0f);  // BlockOutputs as constructed
    // The change flag is 0 in this update, so the 1 can only come from the activity slot, the
    // larger of the two being reported.
    EXPECT_EQ(h.params[kDeesserParamEnable], 1.0f);
}

// At slewed 0.5 the warps give the row position 0.5: every set is row 5.
TEST(DeesserControlTest, HalfwayGivesRowFiveAndTheMiddleOffsets)
{
    for (int r : {kDeesserRate44, kDeesserRate96})
    {
        DeesserKernelHarness h(r);
        h.Control(true);
        ExpectNearSet(Outputs(h, kDeesserCtlBand, 5), Row(h, 0, 5), 1e-7f, "band");
        ExpectNearSet(Outputs(h, kDeesserCtlSidechainOff, 5), Row(h, 1, 5), 1e-7f, "side chain A");
        ExpectNearSet(Outputs(h, kDeesserCtlMain, 5), Row(h, 3, 5), 1e-7f, "main");
        EXPECT_FLOAT_EQ(h.Table(4)[kDeesserCtlThresholdOffsetOff], 17.367153f);
        h.params[kDeesserParamLimiter] = 1.0f;
        // A second reset is needed: mode B has not run yet, and a plain update would move its
        // positions just one step from 0 instead of to 0.5.
        h.Control(true);
        ExpectNearSet(Outputs(h, kDeesserCtlSidechainOn, 5), Row(h, 2, 5), 1e-7f, "side chain B");
        EXPECT_FLOAT_EQ(h.Table(4)[kDeesserCtlThresholdOffsetOn], 18.641924f);
        EXPECT_EQ(h.Table(4)[kDeesserCtlLimiterSwitch], 1.0f);
    }
}

TEST(DeesserControlTest, ZeroGivesRowZeroAndTheLowestOffsets)
{
    DeesserKernelHarness h(kDeesserRate176);
    h.params[kDeesserParamFrequency] = 0.0f;
    h.params[kDeesserParamThreshold] = 0.0f;
    h.Control(true);
    // Compared exactly, unlike the halfway case: at position 0 row 0 comes out whole, with no
    // rounding from a share of row 1.
    EXPECT_EQ(Outputs(h, kDeesserCtlBand, 5), Row(h, 0, 0));
    EXPECT_EQ(h.Table(4)[kDeesserCtlThresholdOffsetOff], 6.049f);
    h.params[kDeesserParamLimiter] = 1.0f;
    h.Control(true);
    EXPECT_EQ(Outputs(h, kDeesserCtlSidechainOn, 5), Row(h, 2, 0));
    EXPECT_EQ(h.Table(4)[kDeesserCtlThresholdOffsetOn], -7.41178f);
}

// "Frequency" 1 reads warp points 23 and 24 and rows 9 and 10 with weight
// 0.99999 on row 10; nothing past row 10 is read.
TEST(DeesserControlTest, TopOfTheRangeStaysInsideTheRows)
{
    DeesserKernelHarness h(kDeesserRate48);
    h.params[kDeesserParamFrequency] = 1.0f;
    h.Control(true);
    // Section 2 is left out because it belongs to mode B, which does not run while "HF Limiter" is
    // at its default of 0.
    for (int s : {0, 1, 3})
    {
        const std::vector<float> row9 = Row(h, s, 9), row10 = Row(h, s, 10);
        const int iOut = s == 0 ? kDeesserCtlBand : (s == 1 ? kDeesserCtlSidechainOff : kDeesserCtlMain);
        const std::vector<float> set = Outputs(h, iOut, 5);
        // A weight of 0.99999 on row 10 leaves 1e-5 of the distance to row 9. For rows 1.0 apart
        // the set is thus off by 0.00001, within the bound of 0.000011; the added 1e-9 covers
        // rounding where both rows are equal.
        for (size_t k = 0; k < 5; ++k)
            EXPECT_LE(std::fabs(set[k] - row10[k]), 1.1e-5f * std::fabs(row10[k] - row9[k]) + 1e-9f) << s << " c" << k;
    }
}

// Moving "Frequency" from 0.5 to 1 raises ChangeFlag once; the slewed values
// move one step an update and land exactly on 1 after 18 (19) updates.
TEST(DeesserControlTest, SlewSweepsAtTenUnitsPerSecond)
{
    struct Case
    {
        int iRate;
        float fStep;
        int iUpdates;
    };
    // The step is the same at 44.1 and 176.4 kHz, and at 48 and 96 kHz. At 0.05805 a step, 17
    // updates reach 0.987 and the 18th lands on 1; at 0.05333, 18 updates reach 0.96 and the 19th
    // lands.
    for (const Case& c : {Case{kDeesserRate44, 0.058049887f, 18}, Case{kDeesserRate48, 0.053333335f, 19},
                          Case{kDeesserRate176, 0.058049887f, 18}, Case{kDeesserRate96, 0.053333335f, 19}})
    {
        DeesserKernelHarness h(c.iRate);
        h.params[kDeesserParamFrequency] = 0.0f;
        h.Control(true);
        h.params[kDeesserParamFrequency] = 1.0f;
        // A reference, so it shows the state after each later update, while lastBand is a copy
        // that must be refreshed by hand.
        const std::vector<float>& state = h.Table(3);
        std::vector<float> lastBand = Outputs(h, kDeesserCtlBand, 5);
        for (int u = 1; u <= c.iUpdates; ++u)
        {
            h.Control(false);
            EXPECT_EQ(h.Table(4)[kDeesserCtlChangeFlag], u == 1 ? 1.0f : 0.0f) << u;
            const float fExpected = u < c.iUpdates ? static_cast<float>(u) * c.fStep : 1.0f;
            for (int s : {kDeesserStateSmoothBand, kDeesserStateSmoothSidechainOff, kDeesserStateSmoothMain})
                EXPECT_NEAR(state[static_cast<size_t>(s)], fExpected, 1e-6f) << c.iRate << " update " << u;
            // The coefficients are looked up only when the position moves, so a new set on every
            // update shows that the shortened last step counts as a move too.
            EXPECT_NE(Outputs(h, kDeesserCtlBand, 5), lastBand) << "recomputed on update " << u;
            lastBand = Outputs(h, kDeesserCtlBand, 5);
        }
        EXPECT_EQ(state[kDeesserStateSmoothBand], 1.0f);
        EXPECT_EQ(state[kDeesserStateSmoothMain], 1.0f);
        EXPECT_EQ(state[kDeesserStateSmoothThresholdOff], 0.5f) << "\"Threshold\" did not move";
        // With the position at its target, one more update has nothing to recompute and the set
        // stays as it is.
        h.Control(false);
        EXPECT_EQ(Outputs(h, kDeesserCtlBand, 5), lastBand);
    }
}

TEST(DeesserControlTest, SmoothingOffJumps)
{
    DeesserKernelHarness h(kDeesserRate44);
    h.Control(true);
    // Without smoothing the step is 1, the width of the whole range, so a plain update reaches any
    // target at once, with no reset involved.
    h.smoothing = 0;
    h.params[kDeesserParamThreshold] = 0.9f;
    h.Control(false);
    EXPECT_EQ(h.Table(3)[kDeesserStateSmoothThresholdOff], 0.9f);
    EXPECT_EQ(h.Table(4)[kDeesserCtlChangeFlag], 1.0f);
}

TEST(DeesserControlTest, AResetUpdateFlagsOnlyAMeterMove)
{
    struct Case
    {
        float fFrequency, fLimiter, fMeter, fBypass, fFlag;
    };
    // The meter's results fit a noted value that starts at 1: 0.995 is 0.005 away and stays quiet,
    // 0.98 is 0.02 away and flags. Moves of the other parameters are noted but not flagged.
    const Case cases[] = {{0.9f, 0.0f, 1.0f, 0.0f, 0.0f},
                          {0.9f, 1.0f, 1.0f, 1.0f, 0.0f},
                          {0.5f, 0.0f, 0.995f, 0.0f, 0.0f},
                          {0.5f, 0.0f, 0.98f, 0.0f, 1.0f},
                          {0.1f, 1.0f, 0.2f, 1.0f, 1.0f}};
    for (const Case& c : cases)
    {
        DeesserKernelHarness h(kDeesserRate88);
        h.params[kDeesserParamFrequency] = c.fFrequency;
        h.params[kDeesserParamLimiter] = c.fLimiter;
        h.params[kDeesserParamMeter] = c.fMeter;
        h.params[kDeesserParamBypass] = c.fBypass;
        h.Control(true);
        EXPECT_EQ(h.Table(4)[kDeesserCtlChangeFlag], c.fFlag) << c.fFrequency << " " << c.fMeter;
        EXPECT_EQ(h.Table(3)[kDeesserStatePrevFrequency], c.fFrequency) << "noted all the same";
        EXPECT_EQ(h.Table(4)[kDeesserCtlBypassTarget], c.fBypass);
    }
}

// Only a strictly greater difference is a change.
TEST(DeesserControlTest, ChangeThresholdsAreExclusive)
{
    struct Case
    {
        int iParam, iPrev;
        float fPrev, fValue, fFlag;
    };
    // The pairs 1.192e-7 and 1.2e-7 enclose NoteChange's default threshold. The meter has its own
    // of 0.01, which a move of exactly 0.01 does not pass.
    const Case cases[] = {{kDeesserParamLimiter, kDeesserStatePrevLimiter, 0.0f, 1.192e-7f, 0.0f},
                          {kDeesserParamLimiter, kDeesserStatePrevLimiter, 0.0f, 1.2e-7f, 1.0f},
                          {kDeesserParamBypass, kDeesserStatePrevBypass, 0.0f, 1.192e-7f, 0.0f},
                          {kDeesserParamBypass, kDeesserStatePrevBypass, 0.0f, 1.2e-7f, 1.0f},
                          {kDeesserParamBypass, kDeesserStatePrevBypass, 0.0f, 1.0f, 1.0f},
                          {kDeesserParamBypass, kDeesserStatePrevBypass, 1.0f, 0.0f, 1.0f},
                          {kDeesserParamMeter, kDeesserStatePrevMeter, 0.0f, 0.01f, 0.0f},
                          {kDeesserParamMeter, kDeesserStatePrevMeter, 0.0f, 0.0100001f, 1.0f},
                          {kDeesserParamMeter, kDeesserStatePrevMeter, 0.5f, 0.4999f, 0.0f}};
    for (const Case& c : cases)
    {
        DeesserKernelHarness h(kDeesserRate44);
        // Without this the reset update would leave 0 in the meter parameter, and the next update
        // would flag the fall from 1 to 0 in the rows that test other parameters.
        h.Table(5)[kDeesserOutGainReductionMeter] = 1.0f; // the audio kernel's report: no reduction
        h.Control(true);
        h.params[c.iParam] = c.fValue;
        // Planted after the reset, which has already noted its own values, so that the difference
        // tested is exactly the one in the table.
        h.Table(3)[static_cast<size_t>(c.iPrev)] = c.fPrev;
        h.Control(false);
        EXPECT_EQ(h.Table(4)[kDeesserCtlChangeFlag], c.fFlag) << c.iParam << " " << c.fValue;
        EXPECT_EQ(h.Table(3)[static_cast<size_t>(c.iPrev)], c.fFlag != 0.0f ? c.fValue : c.fPrev);
    }
}

// PrevMeter moves only on a noted change, so small drifts add up.
TEST(DeesserControlTest, DriftingMeterFlagsEveryThirdUpdate)
{
    DeesserKernelHarness h(kDeesserRate48);
    h.Control(true);
    float fMeter = 1.0f;
    for (int u = 1; u <= 9; ++u)
    {
        // From 1 the distances are 0.004, 0.008 and 0.012; the third passes 0.01, so 0.988 is
        // noted and the count starts again from there.
        fMeter -= 0.004f;
        h.params[kDeesserParamMeter] = fMeter;
        h.Control(false);
        EXPECT_EQ(h.Table(4)[kDeesserCtlChangeFlag], u % 3 == 0 ? 1.0f : 0.0f) << u;
    }
    // A jump of 0.02 counts at once.
    h.params[kDeesserParamMeter] = fMeter - 0.02f;
    // The ninth update noted fMeter, so the distance here is the full 0.02.
    h.Control(false);
    EXPECT_EQ(h.Table(4)[kDeesserCtlChangeFlag], 1.0f);
}

// Switching "HF Limiter" freezes the branch that is left; the other resumes
// from its own slewed values.
TEST(DeesserControlTest, LimiterSwitchFreezesTheOtherBranch)
{
    DeesserKernelHarness h(kDeesserRate44);
    h.params[kDeesserParamFrequency] = 0.7f;
    h.params[kDeesserParamThreshold] = 0.3f;
    h.Control(true);
    // Six values are the branch's five coefficients and the threshold offset that follows them.
    const std::vector<float> modeA = Outputs(h, kDeesserCtlSidechainOff, 6);
    const std::vector<float> modeB = Outputs(h, kDeesserCtlSidechainOn, 6);

    h.params[kDeesserParamLimiter] = 1.0f;
    h.params[kDeesserParamFrequency] = 0.2f;
    h.Control(false);
    EXPECT_EQ(Outputs(h, kDeesserCtlSidechainOff, 6), modeA);
    EXPECT_NE(Outputs(h, kDeesserCtlSidechainOn, 6), modeB);
    EXPECT_EQ(h.Table(4)[kDeesserCtlLimiterSwitch], 1.0f);
    EXPECT_EQ(h.Table(3)[kDeesserStateSmoothSidechainOff], 0.7f);
    EXPECT_FLOAT_EQ(h.Table(3)[kDeesserStateSmoothSidechainOn], 0.058049887f) << "from its own 0, one step";
    EXPECT_FLOAT_EQ(h.Table(3)[kDeesserStateSmoothThresholdOn], 0.058049887f);

    h.params[kDeesserParamLimiter] = 0.0f;
    const std::vector<float> frozenB = Outputs(h, kDeesserCtlSidechainOn, 6);
    // Mode A picks up at the 0.7 it was left with and moves one step towards the new 0.2; it does
    // not jump to the target.
    h.Control(false);
    EXPECT_EQ(Outputs(h, kDeesserCtlSidechainOn, 6), frozenB);
    EXPECT_FLOAT_EQ(h.Table(3)[kDeesserStateSmoothSidechainOff], 0.7f - 0.058049887f);
    EXPECT_EQ(h.Table(4)[kDeesserCtlLimiterSwitch], 0.0f);
}

TEST(DeesserControlTest, ActivityReport)
{
    struct Case
    {
        float fActivity;
        bool bChange;
        float fReport;
    };
    // The larger of activity and change flag is reported: 0.4 with a change gives 1. A NaN
    // activity fails the comparison, so the flag's 0 is reported.
    for (const Case& c : {Case{0.6f, false, 0.6f}, Case{0.4f, false, 0.4f}, Case{0.4f, true, 1.0f},
                          Case{0.0f, true, 1.0f}, Case{kNaN, false, 0.0f}})
    {
        DeesserKernelHarness h(kDeesserRate192);
        h.Table(5)[kDeesserOutGainReductionMeter] = 1.0f;
        h.Control(true);
        h.Table(5)[kDeesserOutActivity] = c.fActivity;
        // Set after the reset, this value is copied to the parameter only at the end of the next
        // update, after change detection, and so cannot raise the flag there.
        h.Table(5)[kDeesserOutGainReductionMeter] = 0.7f;
        if (c.bChange)
            h.params[kDeesserParamThreshold] = 0.8f;
        h.Control(false);
        EXPECT_EQ(h.params[kDeesserParamEnable], c.fReport) << c.fActivity;
        EXPECT_EQ(h.params[kDeesserParamMeter], 0.7f);
    }
}

// A value that is not a number changes nothing; a NaN "HF Limiter" is mode A.
TEST(DeesserControlTest, NotANumberChangesNothing)
{
    for (bool bReset : {false, true})
    {
        DeesserKernelHarness h(kDeesserRate96);
        h.params[kDeesserParamFrequency] = 0.3f;
        h.params[kDeesserParamBypass] = 1.0f;
        h.Control(true);
        // Copies, not references, since the next update works on the same tables.
        const std::vector<float> state = h.Table(3);
        const std::vector<float> out = h.Table(4);
        for (int p : {kDeesserParamFrequency, kDeesserParamThreshold, kDeesserParamLimiter, kDeesserParamMeter,
                      kDeesserParamBypass})
            h.params[p] = kNaN;
        h.Control(bReset);
        EXPECT_EQ(h.Table(3), state) << bReset;
        // Starts at 1 because slot 0 holds the reset flag, which follows bReset and not the
        // parameters.
        for (int i = 1; i < kDeesserCtlCount; ++i)
            EXPECT_EQ(h.Table(4)[static_cast<size_t>(i)], out[static_cast<size_t>(i)]) << bReset << " output " << i;
    }
    DeesserKernelHarness h(kDeesserRate44);
    h.params[kDeesserParamLimiter] = 1.0f;
    h.Control(true);
    h.params[kDeesserParamLimiter] = kNaN;
    h.params[kDeesserParamFrequency] = 0.9f;
    h.Control(false);
    EXPECT_EQ(h.Table(4)[kDeesserCtlLimiterSwitch], 0.0f);
    // Mode A never ran while the limiter was on, so it starts from 0 and one step towards 0.9
    // gives 0.05805.
    EXPECT_FLOAT_EQ(h.Table(3)[kDeesserStateSmoothSidechainOff], 0.058049887f) << "mode A follows";
}

// Values outside 0..1 never reach a lookup.
TEST(DeesserControlTest, OutOfRangeValuesAreClamped)
{
    DeesserKernelHarness h(kDeesserRate44);
    h.params[kDeesserParamFrequency] = 7.0f;
    h.params[kDeesserParamThreshold] = -3.0f;
    h.Control(true);
    EXPECT_EQ(h.Table(3)[kDeesserStateSmoothBand], 1.0f);
    EXPECT_EQ(h.Table(3)[kDeesserStateSmoothThresholdOff], 0.0f);
    EXPECT_EQ(h.Table(4)[kDeesserCtlThresholdOffsetOff], 6.049f);
}

} // namespace
