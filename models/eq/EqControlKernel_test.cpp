/*
 * Drives the control kernel through EqKernelHarness and checks what it leaves in the outputs, the
 * control state and the parameter values. Each test writes m.params, runs updates with m.Control,
 * where true asks for a reset and false for a plain update, and reads the tables after each.
 * Coefficient groups are copied before an update so that a later comparison shows whether the
 * kernel rewrote them. Expected values are mostly exact floats, since a settled band has to land
 * on its target and an untouched group has to stay as it was.
 */
#include "models/eq/EqKernelHarness.h"
#include "models/eq/EqTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace Quorvel {
namespace {

using namespace eqtest;

std::vector<float>& Outputs(EqKernelHarness& m)
{
    return m.Table(kEqControlOutputs);
}

std::vector<float>& State(EqKernelHarness& m)
{
    return m.Table(kEqControlState);
}

// The coefficient group of a section in the outputs.
std::vector<float> Group(EqKernelHarness& m, int first, int count)
{
    // Returns a copy, so a group taken before an update keeps the old values while the kernel
    // writes the table.
    return {Outputs(m).begin() + first, Outputs(m).begin() + first + count};
}

TEST(EqControlKernel, ResetUpdateAtTheDefaults)
{
    EqKernelHarness m(kEqRate44);
    // Taken before the first update, so these are the generated starting values. The default type
    // 1 selects the cut, and the reset must leave the bell and shelf groups alone.
    const std::vector<float> lowBell = Group(m, kEqLowBellCoeffs, 7);
    const std::vector<float> lowShelf = Group(m, kEqLowShelfCoeffs, 3);
    m.Control(true);
    // This slot carries an integer in the float's bits. Compared as a float, integer 1 would be a
    // tiny denormal and not 1.0.
    EXPECT_EQ(IntBits(Outputs(m)[kEqControlResetFlag]), 1);
    EXPECT_EQ(Outputs(m)[kEqBypassState], 0.0f);
    EXPECT_EQ(Outputs(m)[kEqParameterChangeFlag], 0.0f);
    EXPECT_EQ(Outputs(m)[kEqLowTypeSelect], 1.0f);
    EXPECT_EQ(Outputs(m)[kEqHighTypeSelect], 1.0f);
    EXPECT_EQ(m.params[kEqParamEnable], 1.0f);

    // The selected section of every band holds the lookup at the defaults.
    const EqCoefficientBlock b = Lookup(Rate44(), DefaultParams());
    // Follows the group layout D, b1 to b3, a1 to a3, so the denominators start four places after
    // the first value.
    auto expectGroup = [&](int first, const EqSectionCoeffs& c, const char* name) {
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(Outputs(m)[first + j], c.afNum[j]) << name << " " << j;
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(Outputs(m)[first + 4 + j], c.afDen[j]) << name << " " << j;
    };
    expectGroup(kEqLowCutCoeffs, b.lowCut, "low cut");
    expectGroup(kEqLowMidCoeffs, b.lowMid, "low mid");
    expectGroup(kEqHighMidCoeffs, b.highMid, "high mid");
    expectGroup(kEqHighCutCoeffs, b.highCut, "high cut");
    // The published default cut sets, to the design's accuracy.
    const float lowCut[7] = {-0.96068347f, 0, 0, 0, -0.057310581f, -0.0022739205f, -3.4398818e-05f};
    const float highCut[7] = {-0.037572611f, -0.18786305f, -0.30058089f, -0.15029044f,
                              -1.1922624f,   -0.61732942f, -0.15029044f};
    for (int j = 0; j < 7; ++j) {
        // The tolerance is relative, but three low cut values are 0 and would then allow no error
        // at all; the added 1e-12 covers them.
        EXPECT_NEAR(Outputs(m)[kEqLowCutCoeffs + j], lowCut[j], 1e-4f * std::fabs(lowCut[j]) + 1e-12f) << j;
        EXPECT_NEAR(Outputs(m)[kEqHighCutCoeffs + j], highCut[j], 1e-4f * std::fabs(highCut[j])) << j;
    }
    // The sections not selected keep node 0.
    EXPECT_EQ(Group(m, kEqLowBellCoeffs, 7), lowBell);
    EXPECT_EQ(Group(m, kEqLowShelfCoeffs, 3), lowShelf);
}

TEST(EqControlKernel, LowMidFrequencySlewsToItsTarget)
{
    struct Case
    {
        int iRate;
        int iUpdates;
    };
    // The step is 10 x interval / rate. The 48 kHz step of 0.0533 checked further down fits an
    // interval of 256, which gives 0.0580 at 44.1 kHz. A distance of 0.5 then needs 8.6 steps, so
    // 9 updates, or 9.4 steps, so 10.
    for (const Case c : {Case{kEqRate44, 9}, Case{kEqRate48, 10}}) {
        EqKernelHarness m(c.iRate);
        m.Control(true);
        m.Control(false);
        m.params[kEqParamLowMidFrequency] = 1.0f;
        int recomputed = 0, flags = 0;
        for (int u = 0; u < 15; ++u) {
            const std::vector<float> before = Group(m, kEqLowMidCoeffs, 7);
            m.Control(false);
            // The flag marks the update that notes the new parameter value, not the glide after
            // it, so it counts 1 while the group is rewritten 9 or 10 times.
            flags += Outputs(m)[kEqParameterChangeFlag] == 1.0f;
            recomputed += Group(m, kEqLowMidCoeffs, 7) != before;
            if (u < c.iUpdates - 1) {
                EXPECT_LT(State(m)[kEqSlewLowMid], 1.0f) << u;
            }
        }
        EXPECT_EQ(flags, 1) << c.iRate;
        EXPECT_EQ(recomputed, c.iUpdates) << c.iRate;
        // Exact equality holds because the last, shorter move ends on the target instead of
        // stepping past it.
        EXPECT_EQ(State(m)[kEqSlewLowMid], 1.0f);
    }
}

TEST(EqControlKernel, ChangeThreshold)
{
    EqKernelHarness m(kEqRate44);
    m.Control(true);
    // The next float above 0.5, about 6e-8 away, is too small a move to count as a change.
    m.params[kEqParamHighMidGain] = 0.50000006f;
    m.Control(false);
    EXPECT_EQ(Outputs(m)[kEqParameterChangeFlag], 0.0f);
    EXPECT_EQ(State(m)[kEqParamHighMidGain], 0.5f);
    // The band still glides to the new value.
    EXPECT_EQ(State(m)[kEqSlewHighMid + 2], 0.50000006f);
    // Two floats above 0.5 but only one above the previous value. The flag rises because the
    // difference is taken from the noted value, which stayed at 0.5, so small drifts add up until
    // they count.
    m.params[kEqParamHighMidGain] = 0.50000012f;
    m.Control(false);
    EXPECT_EQ(Outputs(m)[kEqParameterChangeFlag], 1.0f);
    m.Control(false);
    EXPECT_EQ(Outputs(m)[kEqParameterChangeFlag], 0.0f);
}

TEST(EqControlKernel, SmoothingOffJumpsYetFlags)
{
    EqKernelHarness m(kEqRate192);
    m.Control(true);
    m.smoothing = 0;
    m.params[kEqParamLowFrequency] = 0.0f;
    m.params[kEqParamHighMidQ] = 1.0f;
    m.Control(false);
    EXPECT_EQ(Outputs(m)[kEqParameterChangeFlag], 1.0f);
    EXPECT_EQ(State(m)[kEqSlewLowCut], 0.0f);
    // The state holds 1 - Q, so a Q of 1 is stored as 0.
    EXPECT_EQ(State(m)[kEqSlewHighMid + 1], 0.0f);
}

TEST(EqControlKernel, ShelfIgnoresFrequencyAndCutIgnoresGain)
{
    EqKernelHarness m(kEqRate44);
    m.params[kEqParamLowType] = 0.0f;
    m.Control(true);
    m.Control(false);
    // The snapshot follows a plain update rather than the reset, because the reset flag is among
    // the outputs compared below.
    const std::vector<float> before = Outputs(m);
    m.params[kEqParamLowFrequency] = 0.9f; // the low band is a shelf
    m.params[kEqParamHighGain] = 0.1f;     // the high band is a cut
    m.Control(false);
    // The change flag covers parameters that the selected section does not use, even though no
    // coefficient moves.
    EXPECT_EQ(Outputs(m)[kEqParameterChangeFlag], 1.0f);
    for (size_t i = 0; i < before.size(); ++i)
        if (i != kEqParameterChangeFlag) {
            EXPECT_EQ(IntBits(Outputs(m)[i]), IntBits(before[i])) << i;
        }
}

TEST(EqControlKernel, TypeSwitchFreezesTheSectionLeft)
{
    EqKernelHarness m(kEqRate48);
    m.params[kEqParamLowType] = 0.5f; // bell
    m.params[kEqParamLowGain] = 0.8f;
    m.Control(true);
    const std::vector<float> bell = Group(m, kEqLowBellCoeffs, 7);
    const float slewedGain = State(m)[kEqSlewLowBell + 1];
    m.params[kEqParamLowType] = 0.0f; // shelf
    m.params[kEqParamLowGain] = 0.2f;
    // Thirty steps of 0.0533 add up to 1.6, more than the whole 0..1 range, so the shelf gain
    // arrives wherever it started.
    for (int u = 0; u < 30; ++u)
        m.Control(false);
    EXPECT_EQ(Outputs(m)[kEqLowTypeSelect], 0.0f);
    EXPECT_EQ(Group(m, kEqLowBellCoeffs, 7), bell);
    EXPECT_EQ(State(m)[kEqSlewLowBell + 1], slewedGain);
    EXPECT_EQ(State(m)[kEqSlewLowShelf], 0.2f);
    // Back to the bell: it resumes from where it was left.
    m.params[kEqParamLowType] = 0.5f;
    m.Control(false);
    // One 48 kHz step, 10 x 256 / 48000, downwards because the gain parameter is now 0.2.
    EXPECT_NEAR(State(m)[kEqSlewLowBell + 1], slewedGain - 0.053333335f, 1e-6f);
}

TEST(EqControlKernel, TypeThresholds)
{
    struct Case
    {
        float fType;
        int iChangedGroup;
    };
    // The second and third values are neighbouring floats around one third, so they pin the shelf
    // to bell switch exactly; the float nearest two thirds already selects the cut.
    const Case cases[] = {{0.0f, kEqLowShelfCoeffs},        {0.3333333f, kEqLowShelfCoeffs},
                          {0.33333334f, kEqLowBellCoeffs},  {0.4f, kEqLowBellCoeffs},
                          {0.6666667f, kEqLowCutCoeffs},    {1.0f, kEqLowCutCoeffs}};
    for (const Case& c : cases) {
        EqKernelHarness m(kEqRate44);
        m.params[kEqParamLowType] = c.fType;
        // Frequency and gain both leave their defaults, so whichever section is selected looks up
        // a group different from its starting one.
        m.params[kEqParamLowFrequency] = m.params[kEqParamLowGain] = 0.7f;
        const std::vector<float> before = Outputs(m);
        m.Control(true);
        for (int group : {kEqLowShelfCoeffs, kEqLowBellCoeffs, kEqLowCutCoeffs})
            EXPECT_EQ(Outputs(m)[group] != before[group], group == c.iChangedGroup) << c.fType << " " << group;
    }
}

TEST(EqControlKernel, EnableResult)
{
    EqKernelHarness m(kEqRate44);
    m.Control(true);
    // The audio kernel does not run here, so the test writes its activity level by hand.
    m.Table(kEqBlockOutputs)[0] = 0.3f;
    m.Control(false);
    EXPECT_EQ(m.params[kEqParamEnable], 0.3f);
    // The low band is a cut at the defaults and ignores this gain, yet the change alone lifts the
    // result from 0.3 to 1.
    m.params[kEqParamLowGain] = 0.7f;
    m.Control(false);
    EXPECT_EQ(m.params[kEqParamEnable], 1.0f);
}

// A value that is no number never reaches a table index: it reads as 0, and a
// type that is no number is a shelf.
TEST(EqControlKernel, NotANumberReadsAsZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EqKernelHarness m(kEqRate44);
    for (float& p : m.params)
        p = nan;
    m.Control(true);
    EXPECT_EQ(Outputs(m)[kEqLowTypeSelect], 0.0f);
    EXPECT_EQ(Outputs(m)[kEqHighTypeSelect], 0.0f);
    for (float v : Outputs(m))
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(SelectEqBandType(Outputs(m)[kEqLowTypeSelect]), EqBandType::Shelf);
}

} // namespace
} // namespace Quorvel
