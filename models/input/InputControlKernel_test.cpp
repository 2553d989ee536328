/*
 * Runs the input model's control kernel through a test rig and checks the tables it leaves behind:
 * filter weights, coefficients, slewed positions and the first-update, change and enable values.
 * Tests set parameters, run control updates and read the tables back. Positions and last reported
 * values stay in the memory table between runs, so the number and order of updates decide the
 * results. Expected coefficients are read from the rate's own table rather than written out here.
 */
#include "models/input/InputControlKernel.h"

#include "models/input/InputTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace Quorvel {
namespace {

using test::InputKernelRig;

const InputRateData& k44 = kInputRateData[0];

// Slot 0 of the outputs holds an int32 inside a float table, so its bytes are copied out instead
// of being read as a float.
int32_t FirstUpdateFlag(InputKernelRig& rig)
{
    int32_t v = -1;
    std::memcpy(&v, rig.Table(kInputControlOutputs), sizeof v);
    return v;
}

// A filter's block in the outputs is nine floats: bypass weight at 0, b0..b3 at 1..4, a1..a3 at
// 5..7, filter weight at 8. The row's coefficients are compared exactly, so this suits only
// positions that interpolate to a row without rounding.
void ExpectRow(const float* out, const InputRateData& r, const InputFilterLayout& layout, int row)
{
    for (int m = 0; m < 4; ++m)
        EXPECT_EQ(out[1 + m], r.afTable3[layout.iNumerators + 4 * row + m]) << "b" << m;
    for (int m = 0; m < 3; ++m)
        EXPECT_EQ(out[5 + m], r.afTable3[layout.iDenominators + 3 * row + m]) << "a" << m + 1;
}

// A rig settled at Low Cut off and High Cut off.
InputKernelRig Settled(const InputRateData& r)
{
    InputKernelRig rig(r);
    // A first update jumps the positions to their targets, so a single run settles the rig;
    // without it they would slew.
    rig.RequestFirstUpdate();
    rig.RunControl();
    return rig;
}

TEST(InputControlKernel, LowCutSlewsFromOffTo30HzOverThreeUpdates)
{
    InputKernelRig rig = Settled(k44);
    rig.SetParams(0.125f, 1.0f, 0.0f);
    const float* out = rig.Table(kInputControlOutputs);
    const float* memory = rig.Table(kInputControlMemory);
    // About 0.058 here, so the third step would reach 0.174 and is held at the 0.125 target.
    const float h = k44.fSlewPerUpdate;
    for (int update = 1; update <= 3; ++update) {
        SCOPED_TRACE(update);
        rig.RunControl();
        const float position = std::fmin(update * h, 0.125f);
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(memory[kMemPositions + j], position, 1e-6f);
        // Straight lines between the off step and 30 Hz: 1, 0.536, 0.071, 0.
        EXPECT_NEAR(out[kOutLowCut], 1.0f - 8.0f * position, 1e-5f);
        EXPECT_NEAR(out[kOutLowCut + 8], 8.0f * position, 1e-5f);
        // The coefficients are row 1 from the first update on; only the two weights move during
        // this glide.
        ExpectRow(out + kOutLowCut, k44, kInputLowCutLayout, 1);
        // The flag follows the parameter, not the glide: it is raised once, although the positions
        // keep moving for two more updates.
        EXPECT_EQ(out[kOutChange], update == 1 ? 1.0f : 0.0f);
    }
    EXPECT_EQ(memory[kMemPositions], 0.125f);
    EXPECT_NEAR(out[kOutLowCut], 0.0f, 1e-7f);
    EXPECT_EQ(out[kOutLowCut + 8], 1.0f);
}

TEST(InputControlKernel, FirstUpdateJumpsWithoutChangeFlag)
{
    InputKernelRig rig = Settled(k44);
    rig.SetParams(0.125f, 0.5f, 0.0f);
    rig.RequestFirstUpdate();
    rig.RunControl();
    const float* memory = rig.Table(kInputControlMemory);
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(memory[kMemPositions + j], 0.125f);
        EXPECT_EQ(memory[kMemPositions + 3 + j], 0.5f);
    }
    // The first-update flag stands in for the change flag: the jump is reported here, and the new
    // value is already stored as the last one seen.
    EXPECT_EQ(FirstUpdateFlag(rig), 1);
    EXPECT_EQ(rig.Table(kInputControlOutputs)[kOutChange], 0.0f);
    EXPECT_EQ(memory[kMemLastLowCut], 0.125f);
}

TEST(InputControlKernel, SmoothingOffJumpsWithChangeFlag)
{
    InputKernelRig rig = Settled(k44);
    rig.SetSmoothing(false);
    rig.SetParams(0.125f, 1.0f, 0.0f);
    rig.RunControl();
    const float* out = rig.Table(kInputControlOutputs);
    EXPECT_EQ(rig.Table(kInputControlMemory)[kMemPositions], 0.125f);
    EXPECT_EQ(out[kOutLowCut], 0.0f);
    EXPECT_EQ(out[kOutLowCut + 8], 1.0f);
    EXPECT_EQ(out[kOutChange], 1.0f);
    EXPECT_EQ(FirstUpdateFlag(rig), 0);
    // The change alone raises enable to 1.
    EXPECT_EQ(rig.Enable(), 1.0f);
}

// Calls the kernel with a hand-built context to set the step multiplier. The target of 1.0 lies
// far beyond two steps, so the clamp at the target cannot hide a wrong step size.
TEST(InputControlKernel, StepMultiplierScalesTheSlew)
{
    InputKernelRig rig = Settled(k44);
    rig.SetParams(1.0f, 1.0f, 0.0f);
    InputControlContext ctx;
    for (int t = 0; t < kInputTableCount; ++t)
        ctx.apTables[t] = rig.Table(t);
    // The context holds only a pointer to these values, so the array has to outlive the kernel
    // call.
    float params[4] = {1.0f, 1.0f, 0.0f, 1.0f};
    ctx.pParams = params;
    ctx.iStepMultiplier = 2;
    InputControlKernel44a(ctx);
    EXPECT_NEAR(rig.Table(kInputControlMemory)[kMemPositions], 2.0f * k44.fSlewPerUpdate, 1e-7f);
}

TEST(InputControlKernel, HighCutOffUsesTheTopRowUnfiltered)
{
    for (const InputRateData& r : kInputRateData) {
        SCOPED_TRACE(r.iSampleRate);
        InputKernelRig rig = Settled(r);
        const float* out = rig.Table(kInputControlOutputs);
        EXPECT_EQ(out[kOutHighCut], 1.0f);
        EXPECT_EQ(out[kOutHighCut + 8], 0.0f);
        // 0.9999919 of the way from row 7 to row 8, both the 10 kHz row.
        ExpectRow(out + kOutHighCut, r, kInputHighCutLayout, 7);
        EXPECT_EQ(out[kOutLowCut], 1.0f);
        EXPECT_EQ(out[kOutLowCut + 8], 0.0f);
    }
}

// Rows 7 and 8 differ for Low Cut, and the position curve ends just below 1, so a trace of row 7
// remains. The tolerance is therefore relative, with a tiny absolute part for coefficients at or
// near zero.
TEST(InputControlKernel, LowCutAtOneIsPracticallyTheTopRow)
{
    InputKernelRig rig(k44);
    rig.SetParams(1.0f, 1.0f, 0.0f);
    rig.RequestFirstUpdate();
    rig.RunControl();
    const float* out = rig.Table(kInputControlOutputs);
    for (int m = 0; m < 4; ++m) {
        const float row8 = k44.afTable3[kInputLowCutLayout.iNumerators + 32 + m];
        EXPECT_NEAR(out[kOutLowCut + 1 + m], row8, 1e-5f * std::fabs(row8) + 1e-30f);
    }
    EXPECT_EQ(out[kOutLowCut], 0.0f);
    EXPECT_EQ(out[kOutLowCut + 8], 1.0f);
}

TEST(InputControlKernel, SubThresholdDriftIsNotAChangeUntilItAddsUp)
{
    InputKernelRig rig(k44);
    rig.SetParams(0.25f, 1.0f, 0.0f);
    rig.RequestFirstUpdate();
    rig.RunControl();
    float* memory = rig.Table(kInputControlMemory);
    const float* out = rig.Table(kInputControlOutputs);

    // Floats near 0.25 are about 3e-8 apart, so this lands three steps up, roughly 0.9e-7 above
    // 0.25.
    const float nudged = 0.25f + 1e-7f;
    rig.SetParams(nudged, 1.0f, 0.0f);
    rig.RunControl();
    EXPECT_EQ(out[kOutChange], 0.0f);
    // The reference stays at the last reported value, so small drifts add up against 0.25 instead
    // of each being forgiven in turn.
    EXPECT_EQ(memory[kMemLastLowCut], 0.25f);
    EXPECT_EQ(memory[kMemPositions], nudged); // the positions still follow

    // Seven float steps above 0.25, about 2.1e-7, which is enough to count as a change.
    const float drifted = 0.25f + 2e-7f;
    rig.SetParams(drifted, 1.0f, 0.0f);
    rig.RunControl();
    EXPECT_EQ(out[kOutChange], 1.0f);
    EXPECT_EQ(memory[kMemLastLowCut], drifted);
}

TEST(InputControlKernel, EnableIsChangeOrActivity)
{
    InputKernelRig rig = Settled(k44);
    rig.Table(kInputActivity)[0] = 0.3f;
    rig.RunControl();
    EXPECT_EQ(rig.Enable(), 0.3f);
    rig.SetParams(0.5f, 1.0f, 0.0f);
    rig.RunControl();
    EXPECT_EQ(rig.Enable(), 1.0f);
    // The change lasts one run, so enable falls back to the activity value even though Low Cut is
    // still gliding towards 0.5.
    rig.RunControl();
    EXPECT_EQ(rig.Enable(), 0.3f);
}

TEST(InputControlKernel, BypassValueIsPassedOn)
{
    InputKernelRig rig = Settled(k44);
    rig.SetParams(0.0f, 1.0f, 1.0f);
    rig.RunControl();
    EXPECT_EQ(rig.Table(kInputControlOutputs)[kOutBypass], 1.0f);
    // Both cuts keep their settled values, so the flag can only come from the bypass parameter.
    EXPECT_EQ(rig.Table(kInputControlOutputs)[kOutChange], 1.0f);
}

TEST(InputControlKernel, NaNParametersReadAsZeroAndRecover)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    InputKernelRig rig(k44);
    rig.SetParams(0.5f, 0.5f, 0.0f);
    rig.RequestFirstUpdate();
    rig.RunControl();
    rig.SetParams(nan, nan, nan);
    // Thirty runs exceed the 18 or so that a full 0..1 slew takes at 0.058 a run.
    for (int i = 0; i < 30; ++i)
        rig.RunControl();
    const float* out = rig.Table(kInputControlOutputs);
    // Starts at 1 because slot 0 is the integer flag, not a float.
    for (int k = 1; k < kInputTableFloats[kInputControlOutputs]; ++k)
        EXPECT_TRUE(std::isfinite(out[k])) << k;
    // Memory carries over from run to run, so a NaN stored here could outlast the bad parameters.
    for (int k = 0; k < kInputTableFloats[kInputControlMemory]; ++k)
        EXPECT_TRUE(std::isfinite(rig.Table(kInputControlMemory)[k])) << k;
    EXPECT_EQ(out[kOutBypass], 0.0f);

    rig.SetParams(0.5f, 0.5f, 0.0f);
    for (int i = 0; i < 30; ++i)
        rig.RunControl();
    ExpectRow(out + kOutLowCut, k44, kInputLowCutLayout, 4);
    ExpectRow(out + kOutHighCut, k44, kInputHighCutLayout, 4);
}

} // namespace
} // namespace Quorvel
