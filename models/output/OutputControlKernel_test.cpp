/*
 * Drives the control kernel through a harness one update at a time and checks its outputs, its
 * stored state and the parameter it writes back. A test sets parameters, calls Control with true
 * for a reset update or false for a normal one, then reads table 4 for outputs and table 3 for
 * state. State carries over between updates, so the order of those calls matters. Tests that need
 * an untouched starting state, or a reference to compare with, build another harness.
 */
#include "models/output/OutputControlKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "models/output/OutputKernelHarness.h"

using circuit::ReadIntSlot;

namespace
{

// googletest constructs this anew for each TEST_F, so no slew position leaks between tests. The
// two references bind to tables of the harness, so model must stay declared before them: members
// initialise in declaration order.
struct ControlFixture : ::testing::Test
{
    OutputKernelHarness model{kOutputRate44};
    std::vector<float>& out = model.Table(4);
    std::vector<float>& state = model.Table(3);

    // Gathers one row of character set A from its two blocks in table 2: three coefficients from
    // 25 and two from 34. Row 1 is therefore entries 28 to 30 followed by 36 and 37.
    std::vector<float> Rows(int iRow) const
    {
        const std::vector<float>& t = const_cast<OutputKernelHarness&>(model).Table(2);
        return {t[25 + 3 * iRow], t[26 + 3 * iRow], t[27 + 3 * iRow], t[34 + 2 * iRow], t[35 + 2 * iRow]};
    }
    std::vector<float> CharacterA() const { return {out.begin() + 4, out.begin() + 9}; }
};

TEST_F(ControlFixture, FirstUpdateOfANewModel)
{
    const std::vector<float> initial = out;
    model.Control(true);
    EXPECT_EQ(ReadIntSlot(&out[kOutputCtlResetFlag]), 1);
    EXPECT_EQ(out[kOutputCtlBypassState], 0.0f);
    EXPECT_EQ(out[kOutputCtlParameterChange], 0.0f);
    EXPECT_EQ(out[kOutputCtlDriveActive], 0.0f);
    // With "Drive" 0 the gate stays closed even on a reset, so everything from the character
    // coefficients onwards keeps its initial value.
    for (int i = 4; i < kOutputCtlCount; ++i)
        EXPECT_EQ(out[i], initial[i]) << i;
    EXPECT_EQ(model.params[kOutputParamEnable], 1.0f); // ActivityLevel starts at 1
}

TEST_F(ControlFixture, DriveActiveAndTheOffThreshold)
{
    struct Case
    {
        float fDrive;
        float fActive;
        bool bUpdates;
    };
    const Case cases[] = {{0.0f, 0.0f, false}, {0.0099f, 0.495f, false}, {0.01f, 0.5f, true}, {0.02f, 1.0f, true},
                          {0.7f, 1.0f, true}};
    for (const Case& c : cases)
    {
        // A new model for each case: a mix position left by an earlier case could hold the gate
        // open for a lower "Drive". One update is enough to see the input gain change, because a
        // branch opening from dry takes its setting at once.
        OutputKernelHarness fresh(kOutputRate44);
        const std::vector<float> initial = fresh.Table(4);
        fresh.params[kOutputParamDrive] = c.fDrive;
        fresh.Control(false);
        EXPECT_FLOAT_EQ(fresh.Table(4)[kOutputCtlDriveActive], c.fActive) << c.fDrive;
        EXPECT_EQ(fresh.Table(4)[kOutputCtlDriveInputGain] != initial[kOutputCtlDriveInputGain], c.bUpdates)
            << c.fDrive;
    }
}

TEST_F(ControlFixture, DriveFullyUpOnceSettled)
{
    // Exact comparison works here because a reset uses a full step and a pole of 0, landing on
    // position 1. The lookup then has fraction 0 and returns the last table value itself.
    model.params[kOutputParamDrive] = 1.0f;
    model.Control(true);
    EXPECT_EQ(out[kOutputCtlDriveInputGain], 31.622776f);
    EXPECT_EQ(out[kOutputCtlDriveOutputGain], 0.0316227749f);
    EXPECT_EQ(out[kOutputCtlDriveCurveGain], 6.68343925f);
    EXPECT_EQ(out[kOutputCtlDriveTrimGain], 0.707945764f);
    EXPECT_EQ(out[kOutputCtlDriveMixWet], 1.0f);
    EXPECT_EQ(out[kOutputCtlDriveMixDry], 0.0f);
    EXPECT_EQ(out[kOutputCtlParameterChange], 0.0f) << "a reset update reports no change";
    // With a reset every output equals its table value at once: character 0.5 is row 1.
    EXPECT_EQ(CharacterA(), Rows(1));
    EXPECT_EQ(out[kOutputCtlCharacterGain], 1.0f);
}

TEST_F(ControlFixture, CharacterRowsAtTheEnds)
{
    model.params[kOutputParamDrive] = 1.0f;
    model.params[kOutputParamDriveCharacter] = 1.0f;
    model.Control(true);
    const std::vector<float> row1 = Rows(1), row2 = Rows(2);
    for (int j = 0; j < 5; ++j)
    {
        // The warp table ends just short of 1, so the row position is about 1.999998: row 1 is the
        // base and the fraction about 0.999998. Full character thus comes very close to row 2
        // without equalling it, which the EXPECT_NE below pins down.
        const float f = 2.0f * 0.999998987f - 1.0f;
        EXPECT_FLOAT_EQ(CharacterA()[j], (row2[j] - row1[j]) * f + row1[j]) << j;
    }
    EXPECT_NE(CharacterA(), row2);
    EXPECT_FLOAT_EQ(out[kOutputCtlCharacterGain], 0.501187205f);
}

// The slewed "Drive" position crosses the range in 18 or 19 updates (0.1 s); the
// 5 Hz smoothing behind it brings every output to its end value within 25 more.
TEST_F(ControlFixture, FullMoveTakesEighteenOrNineteenUpdates)
{
    for (int rate : {kOutputRate44, kOutputRate48, kOutputRate88, kOutputRate192})
    {
        OutputKernelHarness m(rate);
        m.params[kOutputParamDrive] = 1.0f;
        int updates = 0;
        // Slot 12 is the slewed mix position before the pole, so this loop times the slew alone.
        while (m.Table(3)[12] != 1.0f)
        {
            m.Control(false);
            ASSERT_LT(++updates, 100);
        }
        const bool b441 = rate == kOutputRate44 || rate == kOutputRate88;
        EXPECT_EQ(updates, b441 ? 18 : 19) << rate;
        // The count runs on from the slew, so the bound covers the whole move. The outputs can
        // reach their exact end values because a position within 1e-6 of its target snaps onto it;
        // the pole alone would only close a fraction of the gap each time.
        while (m.Table(4)[kOutputCtlDriveMixDry] != 0.0f || m.Table(4)[kOutputCtlDriveMixWet] != 1.0f ||
               m.Table(4)[kOutputCtlDriveInputGain] != 31.622776f)
        {
            m.Control(false);
            ASSERT_LT(++updates, (b441 ? 18 : 19) + 25) << rate;
        }
        EXPECT_EQ(m.Table(4)[kOutputCtlParameterChange], 0.0f);
    }
}

TEST_F(ControlFixture, ChangeDetectionThreshold)
{
    model.params[kOutputParamDrive] = 0.5f;
    model.Control(true);
    // The reset update stores the parameters as seen while reporting no change, so this normal
    // update has nothing left to report.
    model.Control(false);
    EXPECT_EQ(out[kOutputCtlParameterChange], 0.0f);

    // A move of 1e-8 is no change, but the slewed values still follow it.
    const float fSlewed = state[7];
    // The sum rounds to the next float above 0.5, about 6e-8 higher. The seen value in slot 0
    // stays at 0.5, so further small drifts add up against it, while the slewed gain position in
    // slot 7 moves.
    model.params[kOutputParamDrive] = 0.5f + 1e-7f * 0.5f;
    const float fTarget = model.params[kOutputParamDrive];
    model.Control(false);
    EXPECT_EQ(out[kOutputCtlParameterChange], 0.0f);
    EXPECT_EQ(state[0], 0.5f);
    EXPECT_EQ(state[7], fTarget);
    EXPECT_NE(state[7], fSlewed);

    model.params[kOutputParamBypass] = 1.0f;
    model.Control(false);
    EXPECT_EQ(out[kOutputCtlParameterChange], 1.0f);
    EXPECT_EQ(out[kOutputCtlBypassState], 1.0f);
    EXPECT_EQ(ReadIntSlot(&out[kOutputCtlResetFlag]), 0);
}

TEST_F(ControlFixture, SmoothingOffJumpsButStillReportsChanges)
{
    model.smoothing = 0;
    model.params[kOutputParamDrive] = 1.0f;
    // Smoothing off gives the same full step and zero pole as a reset, but this is not a reset, so
    // the change flag is still raised.
    model.Control(false);
    EXPECT_EQ(out[kOutputCtlParameterChange], 1.0f);
    EXPECT_EQ(out[kOutputCtlDriveInputGain], 31.622776f);
    EXPECT_EQ(out[kOutputCtlDriveMixWet], 1.0f);
}

TEST_F(ControlFixture, DriveOnHasNoEffect)
{
    model.params[kOutputParamDrive] = 0.3f;
    model.Control(true);
    OutputKernelHarness other(kOutputRate44);
    other.params[kOutputParamDrive] = 0.3f;
    other.params[kOutputParamDriveOn] = 1.0f;
    other.Control(true);
    // Comparing the whole output and state tables shows that the parameter leaves no trace
    // anywhere.
    EXPECT_EQ(other.Table(4), out);
    EXPECT_EQ(other.Table(3), state);
}

TEST_F(ControlFixture, EnableResult)
{
    struct Case
    {
        float fActivity;
        bool bChange;
        float fEnable;
    };
    const Case cases[] = {{0.0f, false, 0.0f}, {0.3f, true, 1.0f}, {0.7f, false, 0.7f}};
    for (const Case& c : cases)
    {
        OutputKernelHarness m(kOutputRate48);
        // The reset records the starting parameters as seen, so only the character move below can
        // count as a change. The result is the larger of activity and change: 0.3 with a change
        // gives 1, 0.7 without one stays 0.7.
        m.Control(true);
        m.Table(5)[0] = c.fActivity;
        if (c.bChange)
            m.params[kOutputParamDriveCharacter] = 0.9f;
        m.Control(false);
        EXPECT_EQ(m.params[kOutputParamEnable], c.fEnable) << c.fActivity;
    }
}

TEST_F(ControlFixture, NotANumberParameterReadsAsZero)
{
    model.Control(true);
    model.params[kOutputParamDrive] = std::numeric_limits<float>::quiet_NaN();
    model.params[kOutputParamDriveCharacter] = std::numeric_limits<float>::quiet_NaN();
    model.params[kOutputParamBypass] = std::numeric_limits<float>::quiet_NaN();
    model.Control(false);
    EXPECT_EQ(out[kOutputCtlDriveActive], 0.0f);
    EXPECT_EQ(out[kOutputCtlBypassState], 0.0f);
    for (float f : out)
        EXPECT_FALSE(std::isnan(f));
}

// Turning "Drive" off lets the mix glide to fully dry before the path stops,
// instead of cutting the driven branch off at once: 18 updates of slew, then the
// 5 Hz smoothing closes it. Once off, DriveActive is min(50 "Drive", 1): 0 for
// "Drive" 0, 0.25 for 0.005.
TEST_F(ControlFixture, DriveOffFollowsTheSlewedValue)
{
    for (float fOff : {0.0f, 0.005f})
    {
        OutputKernelHarness moved(kOutputRate44);
        moved.params[kOutputParamDrive] = 1.0f;
        moved.Control(true);
        moved.params[kOutputParamDrive] = fOff;
        // The update limit lets a path that never closes fail the expectations below instead of
        // hanging. On crossing the gate the mix position lands on "Drive", which is why 0.005
        // reads 0.25 and not a value just under 0.5.
        for (int i = 0; i < 100 && moved.Table(4)[kOutputCtlDriveActive] >= 0.5f; ++i)
            moved.Control(false);
        EXPECT_FLOAT_EQ(moved.Table(4)[kOutputCtlDriveActive], std::min(50.0f * fOff, 1.0f)) << fOff;
        EXPECT_EQ(moved.Table(4)[kOutputCtlDriveMixWet], 0.0f) << fOff;
        EXPECT_EQ(moved.Table(4)[kOutputCtlDriveMixDry], 1.0f) << fOff;
    }

    model.params[kOutputParamDrive] = 1.0f;
    model.Control(true);
    model.params[kOutputParamDrive] = 0.0f;
    int updates = 0;
    float fPreviousWet = out[kOutputCtlDriveMixWet];
    while (out[kOutputCtlDriveActive] >= 0.5f)
    {
        model.Control(false);
        EXPECT_LE(out[kOutputCtlDriveMixWet], fPreviousWet);
        fPreviousWet = out[kOutputCtlDriveMixWet];
        ASSERT_LT(++updates, 100);
    }
    // More than 18 updates shows that the gate waits for the smoothed position, which trails the
    // slewed one.
    EXPECT_GT(updates, 18);
    EXPECT_LE(updates, 18 + 25);
    EXPECT_EQ(state[12], 0.0f) << "the slew has arrived";
    EXPECT_EQ(out[kOutputCtlDriveMixWet], 0.0f);
    EXPECT_EQ(out[kOutputCtlDriveMixDry], 1.0f);
    // Once down, it stays off and frozen.
    const std::vector<float> settled = out;
    model.Control(false);
    EXPECT_EQ(out, settled);
}

// A move to or from a dry mix is a crossfade: opening from dry, the branch takes
// the new setting (gains and character) at once and only the mix moves; closing
// towards dry, the branch holds the setting being heard until the mix is dry.
TEST_F(ControlFixture, MovesToAndFromADryMixAreCrossfades)
{
    model.Control(true); // a reset at "Drive" 0: nothing is looked up
    model.params[kOutputParamDrive] = 1.0f;
    model.params[kOutputParamDriveCharacter] = 1.0f;
    model.Control(false);
    OutputKernelHarness settled(kOutputRate44);
    settled.params[kOutputParamDrive] = 1.0f;
    settled.params[kOutputParamDriveCharacter] = 1.0f;
    settled.Control(true);
    const std::vector<float>& end = settled.Table(4);
    // The range stops before the wet and dry gains, the only table outputs still on their way
    // after one update.
    for (int i = kOutputCtlCharacterA; i <= kOutputCtlDriveTrimGain; ++i)
        EXPECT_EQ(out[i], end[i]) << i;
    EXPECT_EQ(out[kOutputCtlDriveMixWet], 0.0f) << "the mix opens from dry";

    // 60 updates exceed the 18 + 25 a full move may take. The comparison then starts at
    // DriveActive, because the reference was reset and its reset flag differs.
    for (int i = 0; i < 60; ++i)
        model.Control(false);
    for (int i = kOutputCtlDriveActive; i < kOutputCtlCount; ++i)
        ASSERT_EQ(out[i], end[i]) << i;

    model.params[kOutputParamDrive] = 0.0f;
    int updates = 0;
    while (out[kOutputCtlDriveMixWet] > 0.0f)
    {
        for (int i = kOutputCtlCharacterA; i <= kOutputCtlDriveTrimGain; ++i)
            ASSERT_EQ(out[i], end[i]) << "update " << updates << " output " << i;
        model.Control(false);
        ASSERT_LT(++updates, 100);
    }
    // The kernel judges dryness from the position before it moves the mix, so the update that
    // reached dry still held the branch. This further one finds the mix dry and moves the gains to
    // "Drive" 0.
    model.Control(false);
    EXPECT_LT(out[kOutputCtlDriveInputGain], end[kOutputCtlDriveInputGain]) << "dry, the branch lets go";
}

} // namespace
