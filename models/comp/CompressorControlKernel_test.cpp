/*
 * Runs the control kernel on private copies of one rate's tables and compares its outputs, noted
 * parameters and slewed positions with numbers written out here. A test builds a rig, sets
 * parameters or meter readings, runs one or more updates, then reads the output and state arrays.
 * Those arrays persist between updates, so the order of runs matters: a reset snaps the positions,
 * while later updates glide them and can raise the changed flag. One test goes through the model
 * harness instead, to check the step the model itself passes.
 */
#include "models/comp/CompressorControlKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "models/common/ControlKernelSteps.h"
#include "models/comp/CompressorKernelHarness.h"
#include "models/comp/CompressorTables.h"

namespace
{

// The control kernel on its own copies of a rate's tables.
struct ControlRig
{
    explicit ControlRig(int iRate)
        : c(Table(iRate, 2))
        , s(Table(iRate, 3))
        , o(Table(iRate, 4))
        , m(Table(iRate, 5))
        , fStep(kCompressorRates[iRate].fSlewStep)
    {
        // Listed in record order: Attack, Ratio, Release and Threshold, then eleven meters of
        // which only the last (gain reduction) starts at 1, then Bypass 0 and Enable 1.
        const float defaults[kCompParamCount] = {0.25f, 0.6f, 0.333333f, 0.68f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1};
        std::memcpy(p, defaults, sizeof p);
    }

    // Returns a copy because the kernel writes into its state and output tables; a new rig
    // therefore starts from the stored initial values whatever earlier rigs did.
    static std::vector<float> Table(int iRate, int iTable)
    {
        const CompressorModelTables& t = kCompressorModelTables[iRate];
        return std::vector<float>(t.pData[iTable], t.pData[iTable] + t.iLength[iTable]);
    }

    void Run(bool bReset, bool bSmoothing = true)
    {
        KernelContext ctx;
        ctx.ModelVector2 = c.data();
        ctx.ModelVector3 = s.data();
        ctx.ModelVector4 = o.data();
        ctx.ModelVector5 = m.data();
        ctx.ResetFlag = bReset;
        ctx.SmoothingEnabled = bSmoothing;
        // With a count of 1 the largest move in one run is exactly fStep; a reset or disabled
        // smoothing replaces it by 1, the full parameter range.
        ctx.UpdateCount = 1;
        ctx.ParameterValues = p;
        RunCompressorControlKernel(ctx, fStep);
    }

    // Settled at the current parameters with nothing moving.
    void Settle()
    {
        // The reset snaps the positions and notes the parameters, but meter values are published
        // at the end of a run and compared in the next one. The plain runs that follow let those
        // late changes be noted, so that the changed flag drops back to 0.
        Run(true);
        for (int i = 0; i < 30; ++i)
            Run(false);
    }

    float Lookup(int iBase, int iIntervals, float x) const
    {
        const float y = x * static_cast<float>(iIntervals);
        const int i = static_cast<int>(y);
        return c[iBase + i] + (y - static_cast<float>(i)) * (c[iBase + i + 1] - c[iBase + i]);
    }

    // The kernel's ModelVector2 to ModelVector5 in that order: breakpoints, state, control outputs
    // and meter readings.
    std::vector<float> c, s, o, m;
    // Both input and output: a run clamps the host parameters in place and overwrites the meter
    // values and Enable.
    float p[kCompParamCount];
    float fStep;
};

// The segment column is the index in c of the breakpoint for Ratio 0, so adding 3 gives the one
// for 3/5 = 0.6 and adding 5 the one for 1. The bases are literals because the kernel's own names
// for them are local to its source file.
constexpr int kRatioOutputs[][3] = {
    // output, segment, intervals
    {kCompCtlDetectorSwitch, 15, 5}, {kCompCtlDetectorDrive, 22, 5},     {kCompCtlPositiveBias, 29, 5},
    {kCompCtlNegativeBias, 73, 5},   {kCompCtlControlVoltageGain, 228, 5}, {kCompCtlTrim, 235, 5},
    {kCompCtlCleanTap, 242, 5},      {kCompCtlCleanBranch, 249, 5},      {kCompCtlSaturatedBranch, 256, 5},
};

// The stated initial outputs of each family, written out here so that a
// generator fault shows in both the table and the kernel reading it.
std::vector<float> StatedInitialOutputs(int iRate)
{
    // Odd rate indices belong to the 48 kHz family and even ones to the 44.1 kHz family; the
    // shaping sections and the envelope poles differ between the two.
    const bool b48 = iRate % 2 == 1;
    std::vector<float> o(kControlOutputCount, 0.0f);
    o[kCompCtlChanged] = 1.0f;
    o[kCompCtlFeedFade] = 1.0f;
    o[kCompCtlThresholdLevel] = 2.22361705e-5f;
    for (int k : {kCompCtlPositiveSection, kCompCtlNegativeSection})
    {
        o[k] = b48 ? 1.00999832f : 1.0099982f;
        o[k + 1] = b48 ? 1.42931594e-5f : 1.55571688e-5f;
        o[k + 2] = b48 ? -1.74306824e-5f : -1.89721577e-5f;
    }
    o[kCompCtlEnvelopeGain] = 0.787166595f;
    o[kCompCtlAttackPole] = b48 ? 0.998583436f : 0.998458266f;
    o[kCompCtlReleasePole] = b48 ? 0.999761105f : 0.999740005f;
    o[kCompCtlAmplifierDrive] = 2.44f;
    o[kCompCtlControlVoltageGain] = 1.0f;
    o[kCompCtlCleanTap] = 1.0f;
    o[kCompCtlCleanBranch] = 1.0f;
    return o;
}

} // namespace

TEST(CompressorControl, InitialOutputsAreAResetUpdateAtEveryParameterZero)
{
    for (int r = 0; r < kCompressorRateCount; ++r)
    {
        ControlRig rig(r);
        // Copied before the run, which overwrites the outputs in place.
        const std::vector<float> initial = rig.o;
        const std::vector<float> stated = StatedInitialOutputs(r);
        for (int k = 0; k < kControlOutputCount; ++k)
            EXPECT_EQ(initial[k], stated[k]) << "rate " << r << " initial output " << k;
        std::fill(std::begin(rig.p), std::end(rig.p), 0.0f);
        rig.Run(true);
        EXPECT_EQ(circuit::ReadIntSlot(&rig.o[kCompCtlResetFlag]), 1);
        // These two slots depend on the kind of update rather than on the parameters: the reset
        // itself writes integer 1 into the first, and only meter changes can raise the second
        // during a reset.
        for (int k = 0; k < kControlOutputCount; ++k)
            if (k != kCompCtlResetFlag && k != kCompCtlChanged)
            {
                EXPECT_FLOAT_EQ(rig.o[k], initial[k]) << "rate " << r << " output " << k;
                EXPECT_EQ(rig.o[k], stated[k]) << "rate " << r << " output " << k;
            }
    }
}

// Settled at each Ratio position the outputs it drives read the stated
// breakpoints ("Bypass", "1:1", "2:1", "4:1", "8:1", "NUKE").
TEST(CompressorControl, RatioPositionsGiveTheStatedOutputs)
{
    struct Row
    {
        int iOutput;
        // Indexed by Ratio position m, which is the parameter value m / 5.
        float v[6];
    };
    const Row rows[] = {
        {kCompCtlDetectorSwitch, {0, 1, 1, 1, 1, 1}},
        {kCompCtlDetectorDrive, {0, 0, -0.282239825f, -0.555704534f, -0.870135844f, -7.78542566f}},
        {kCompCtlPositiveBias, {0, 0, 0.1498f, -0.0498f, -0.4947f, -7.31f}},
        {kCompCtlNegativeBias, {0, 0, 0.1498f, -0.0498f, -0.4947f, -7.31f}},
        {kCompCtlControlVoltageGain, {1, 1, 1.25f, 1.1f, 1, 1.03f}},
        {kCompCtlTrim, {0, 1, 1, 1, 1, 1}},
        {kCompCtlCleanTap, {1, 0, 0, 0, 0, 0}},
        {kCompCtlCleanBranch, {1, 0, 0, 0, 0, 0}},
        {kCompCtlSaturatedBranch, {0, 1, 1, 1, 1, 1}},
    };
    for (int r : {kCompressorRate44, kCompressorRate192})
        for (int m = 0; m <= 5; ++m)
        {
            ControlRig rig(r);
            rig.p[kCompParamRatio] = static_cast<float>(m) / 5.0f;
            // A reset takes the full step and forces the lookups, so a single update reaches the
            // breakpoint. At m = 5 the lookup lands in cell 5 with fraction 0 and also reads the
            // guard point after it.
            rig.Run(true);
            for (const Row& row : rows)
                EXPECT_FLOAT_EQ(rig.o[row.iOutput], row.v[m]) << "rate " << r << " position " << m << " output "
                                                              << row.iOutput;
        }
}

// The unslewed envelope poles at the breakpoints of Attack (N = 4) and
// Release (N = 3), per family.
TEST(CompressorControl, AttackAndReleasePolesAreTheStatedValues)
{
    const float attack[2][5] = {{0.998458266f, 0.999683261f, 0.999824941f, 0.999907613f, 0.999960244f},
                                {0.998583436f, 0.99970901f, 0.999839127f, 0.999915123f, 0.999963462f}};
    const float release[2][4] = {{0.999740005f, 0.999917865f, 0.999959826f, 0.999975026f},
                                 {0.999761105f, 0.999924541f, 0.999963105f, 0.999977052f}};
    for (int r = 0; r < kCompressorRateCount; ++r)
    {
        const int f = r % 2;
        for (int a = 0; a <= 4; ++a)
        {
            ControlRig rig(r);
            rig.p[kCompParamAttack] = static_cast<float>(a) / 4.0f;
            // No reset is needed, since the poles are looked up from the parameter itself and not
            // from a slewed position.
            rig.Run(false);
            // Exact equality holds because a / 4 is exact in binary: 0.75 * 4 gives cell 3 with
            // fraction 0, and the breakpoint comes through unblended.
            EXPECT_EQ(rig.o[kCompCtlAttackPole], attack[f][a]) << "rate " << r << " attack " << a;
        }
        for (int k = 0; k <= 3; ++k)
        {
            ControlRig rig(r);
            rig.p[kCompParamRelease] = static_cast<float>(k) / 3.0f;
            rig.Run(false);
            EXPECT_EQ(rig.o[kCompCtlReleasePole], release[f][k]) << "rate " << r << " release " << k;
        }
    }
}

// A Ratio step glides at 10 units per second: K per update, then snaps.
// The slew step per update as stated for each family: the float nearest
// 2560 / 44,100 and 2560 / 48,000 (10 units a second times the control period).
float StatedSlewStep(int iRate)
{
    return iRate % 2 == 0 ? 0.0580498874f : 0.0533333346f;
}

TEST(CompressorControl, EveryRateSlewsByItsFamilysStatedStep)
{
    for (int iRate = 0; iRate < kCompressorRateCount; ++iRate)
    {
        // Through the model's own control update.
        CompressorKernelHarness model(iRate);
        model.params[kCompParamThreshold] = 0.0f;
        model.Control(true);
        model.params[kCompParamThreshold] = 1.0f;
        model.Control(false);
        // Slot 18 is the slewed Threshold position. Starting from 0 with the target a full range
        // away, one update leaves the step itself there, with no subtraction to round it.
        EXPECT_EQ(model.Table(3)[18], StatedSlewStep(iRate)) << iRate;
    }
}

TEST(CompressorControl, RatioGlidesAtTheFamilysStep)
{
    struct Case
    {
        int iRate;
        bool bSmoothing;
        int iUpdates;
    };
    // The distance is 0.2, which is 3.45 steps of 0.05805 or 3.75 steps of 0.05333, so either
    // family makes three full moves and lands on the fourth. Without smoothing the step is 1 and
    // one update suffices.
    const Case cases[] = {{kCompressorRate44, true, 4}, {kCompressorRate88, true, 4}, {kCompressorRate48, true, 4},
                          {kCompressorRate44, false, 1}, {kCompressorRate192, false, 1}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.iRate);
        ControlRig rig(k.iRate);
        rig.p[kCompParamRatio] = 0.4f;
        rig.Settle();
        rig.p[kCompParamRatio] = 0.6f;
        float fLast = 0.4f;
        for (int u = 1; u <= k.iUpdates; ++u)
        {
            rig.Run(false, k.bSmoothing);
            // Slot 19 holds the detector switch's position; the other Ratio outputs have slots of
            // their own that glide alike.
            const float fPosition = rig.s[19];
            if (u < k.iUpdates)
            {
                EXPECT_NEAR(fPosition - fLast, StatedSlewStep(k.iRate), 1e-7f) << u;
                EXPECT_LT(fPosition, 0.6f);
                // Between the positions the outputs interpolate.
                EXPECT_LT(rig.o[kCompCtlDetectorDrive], rig.c[24]);
                // Entries 24 and 25 are the detector drive at Ratio 0.4 and 0.6, about -0.282 and
                // -0.556. The drive falls as Ratio rises, hence below the first and above the
                // second.
                EXPECT_GT(rig.o[kCompCtlDetectorDrive], rig.c[25]);
            }
            fLast = fPosition;
        }
        EXPECT_EQ(fLast, 0.6f);
        for (const auto& out : kRatioOutputs)
            EXPECT_NEAR(rig.o[out[0]], rig.c[out[1] + 3], 2e-6f) << out[0];
    }
}

// Threshold's level on the detector feed: the stated value at each of its
// eleven breakpoints (N = 10, -93 dB at 0 to 1.023293 at 1), and the mean of
// two neighbours halfway between them.
TEST(CompressorControl, ThresholdBreakpointsGiveTheStatedLevels)
{
    const float levels[11] = {2.22361705e-5f, 0.00661667716f, 0.0280499998f, 0.0469790548f,
                              0.0654234216f,  0.0788538754f,  0.170396134f,  0.312761545f,
                              0.444803685f,   0.666016519f,   1.02329302f};
    for (int r = 0; r < kCompressorRateCount; ++r)
    {
        ControlRig table(r);
        for (int k = 0; k <= 10; ++k)
            EXPECT_EQ(table.c[3 + k], levels[k]) << "rate " << r << " entry " << 3 + k;
        // At Threshold 1 the lookup takes cell 10 with fraction 0 but still reads entry 14, so the
        // guard has to hold a finite number: 0 times infinity would turn the output into NaN.
        EXPECT_EQ(table.c[14], levels[10]) << "rate " << r << ": the guard repeats the last breakpoint";
        for (int k = 0; k <= 10; ++k)
            for (float fHalf : {0.0f, 0.5f})
            {
                // Position 10.5 would be clamped back to 1, and levels[11] does not exist.
                if (k == 10 && fHalf > 0.0f)
                    continue;
                ControlRig rig(r);
                // For k = 2 and a half, Threshold is 0.25, the lookup position 2.5, and the
                // expected level the mean of 0.02805 and 0.04698, about 0.0375.
                rig.p[kCompParamThreshold] = (static_cast<float>(k) + fHalf) / 10.0f;
                rig.Run(true);
                const float fExpected = fHalf == 0.0f ? levels[k] : 0.5f * (levels[k] + levels[k + 1]);
                // The tolerance is relative because the levels run from 2.2e-5 to 1.02; an
                // absolute 1e-6 would let the lowest one be off by over 4 percent.
                EXPECT_NEAR(rig.o[kCompCtlThresholdLevel], fExpected, 1e-6f * fExpected)
                    << "rate " << r << " Threshold " << rig.p[kCompParamThreshold];
            }
    }
}

TEST(CompressorControl, TinyChangesRaiseNoFlagButTheSlewedSlotsFollow)
{
    ControlRig rig(kCompressorRate44);
    rig.Settle();
    ASSERT_EQ(rig.o[kCompCtlChanged], 0.0f);
    rig.p[kCompParamThreshold] = std::nextafter(0.68f, 1.0f); // 5.96e-8 up
    rig.Run(false);
    EXPECT_EQ(rig.o[kCompCtlChanged], 0.0f);
    EXPECT_EQ(rig.s[18], rig.p[kCompParamThreshold]);
    // Slots 0 to 15 keep the last counted value by parameter index. Leaving it at 0.68 is what
    // lets small drifts accumulate until they count.
    EXPECT_EQ(rig.s[kCompParamThreshold], 0.68f); // not noted
    // The drifts add up: two float steps from the noted value (1.1920929e-7) count.
    rig.p[kCompParamThreshold] = std::nextafter(rig.p[kCompParamThreshold], 1.0f);
    rig.Run(false);
    EXPECT_EQ(rig.o[kCompCtlChanged], 1.0f);
}

TEST(CompressorControl, ResetSnapsEveryOutputAndCountsOnlyMeters)
{
    ControlRig rig(kCompressorRate48);
    rig.Settle();
    rig.p[kCompParamRatio] = 1.0f;
    rig.p[kCompParamAttack] = 0.75f;
    rig.p[kCompParamThreshold] = 0.3f;
    rig.p[kCompParamBypass] = 1.0f;
    rig.Run(true);
    EXPECT_EQ(circuit::ReadIntSlot(&rig.o[kCompCtlResetFlag]), 1);
    // Four host parameters moved, yet a reset notes them without raising the flag.
    EXPECT_EQ(rig.o[kCompCtlChanged], 0.0f);
    for (const auto& out : kRatioOutputs)
        EXPECT_FLOAT_EQ(rig.o[out[0]], rig.c[out[1] + 5]) << out[0];
    EXPECT_NEAR(rig.o[kCompCtlThresholdLevel], rig.c[3 + 3], 1e-7f);
    EXPECT_EQ(rig.o[kCompCtlFeedFade], 0.0f);
    EXPECT_EQ(rig.o[kCompCtlBypassTarget], 1.0f);
    EXPECT_FLOAT_EQ(rig.o[kCompCtlAmplifierDrive], 2.44f);
    EXPECT_NEAR(rig.o[kCompCtlAttackPole], 0.999915123f, 1e-9f);
    // Attack 0.75 (row 3), Release 0.333333 just short of the second column.
    EXPECT_NEAR(rig.o[kCompCtlEnvelopeGain], 0.55366379f, 1e-5f);
    // A meter moving in the reset update still counts.
    rig.p[kCompParamMeterGRLeds] = 0.5f;
    rig.Run(true);
    EXPECT_EQ(rig.o[kCompCtlChanged], 1.0f);
    // The next update no longer carries the reset.
    rig.Run(false);
    EXPECT_EQ(circuit::ReadIntSlot(&rig.o[kCompCtlResetFlag]), 0);
}

TEST(CompressorControl, MetersCountOnlyBeyondOnePercentAndHoldEnable)
{
    ControlRig rig(kCompressorRate44);
    rig.Settle();
    // Enable is the larger of the activity reading and the changed flag, so with activity at 0 it
    // shows the flag alone.
    rig.m[kCompMeterActivity] = 0.0f;
    rig.m[kCompMeterInputL] = -0.005f;
    rig.Run(false);
    EXPECT_EQ(rig.p[kCompParamMeterInputL], 0.005f); // as a magnitude
    // The second run is the one that compares the published 0.005 with its noted value; the
    // difference stays below the meter threshold of 0.01.
    rig.Run(false);
    EXPECT_EQ(rig.o[kCompCtlChanged], 0.0f);
    EXPECT_EQ(rig.p[kCompParamEnable], 0.0f); // asleep, nothing moved
    rig.m[kCompMeterInputL] = 0.02f;
    rig.Run(false); // the reading arrives
    rig.Run(false); // and is noted against the last
    EXPECT_EQ(rig.o[kCompCtlChanged], 1.0f);
    EXPECT_EQ(rig.p[kCompParamEnable], 1.0f);
    rig.Run(false);
    EXPECT_EQ(rig.p[kCompParamEnable], 0.0f);
    rig.m[kCompMeterActivity] = 0.5f;
    rig.Run(false);
    EXPECT_EQ(rig.p[kCompParamEnable], 0.5f);
    // Levels above 1 are copied as they are; readings that are no number as 0.
    rig.m[kCompMeterOutputR] = -1.75f;
    rig.m[kCompMeterGainReduction] = std::numeric_limits<float>::quiet_NaN();
    // An infinite activity is also read as 0. Enable therefore comes from the changed flag, which
    // the jump of the right output meter to 1.75 raises one run later.
    rig.m[kCompMeterActivity] = std::numeric_limits<float>::infinity();
    rig.Run(false);
    EXPECT_EQ(rig.p[kCompParamMeterOutputR], 1.75f);
    rig.Run(false);
    EXPECT_EQ(rig.p[kCompParamMeterGainReduction], 0.0f);
    EXPECT_EQ(rig.p[kCompParamEnable], 1.0f); // the changed flag of the meters
}

TEST(CompressorControl, ReleaseAtOneReadsTheLastIntervalJustShortOfItsEnd)
{
    ControlRig rig(kCompressorRate44);
    rig.p[kCompParamRelease] = 1.0f;
    rig.p[kCompParamAttack] = 1.0f;
    rig.Run(true);
    // Release has three intervals, so cell 2 is the last. A position of exactly 3 would give cell
    // 3, whose right-hand neighbour is the first column of the next grid row.
    EXPECT_EQ(circuit::ReadIntSlot(&rig.s[27]), 2);
    EXPECT_NEAR(rig.s[31], 0.999997f, 1e-6f);
    // The row cell is stored already multiplied by the row stride of 4. Cell 3 is the last Attack
    // interval, so the lookup's far corner is 2 + 12 + 1 + 4 = 19, the final grid entry.
    EXPECT_EQ(circuit::ReadIntSlot(&rig.s[29]), 4 * 3);
    EXPECT_NEAR(rig.s[33], 0.999996f, 1e-6f);
    EXPECT_NEAR(rig.o[kCompCtlPositiveSection], 0.999999762f, 2e-7f);
    EXPECT_NEAR(rig.o[kCompCtlPositiveSection + 2], -1.70749572e-5f, 1e-11f);
    EXPECT_NEAR(rig.o[kCompCtlNegativeSection + 1], 1.6562708e-5f, 1e-10f);
    EXPECT_NEAR(rig.o[kCompCtlEnvelopeGain], 0.405296355f, 1e-5f);
    EXPECT_EQ(rig.o[kCompCtlReleasePole], 0.999975026f);
    EXPECT_EQ(rig.o[kCompCtlAmplifierDrive], 10.5408f);
}

// The stored Release 0.333333 is not the noted 0.333333343: the first update
// without a reset sees a change, a reset update only notes it.
TEST(CompressorControl, DefaultReleaseDiffersFromItsNotedValue)
{
    ControlRig plain(kCompressorRate44);
    plain.Run(false);
    EXPECT_EQ(plain.o[kCompCtlChanged], 1.0f);
    // Needs a rig of its own, because the run above has already noted the Release value.
    ControlRig reset(kCompressorRate44);
    reset.Run(true);
    EXPECT_EQ(reset.o[kCompCtlChanged], 0.0f);
    // Noting happens before the reset is considered, so the value is stored although it was not
    // counted.
    EXPECT_EQ(reset.s[kCompParamRelease], 0.333333f);
}

TEST(CompressorControl, ParametersThatAreNoNumberReadAsZero)
{
    ControlRig rig(kCompressorRate96);
    // These are the five values the kernel turns into table positions, and the ones it clamps.
    for (int i : {kCompParamAttack, kCompParamRatio, kCompParamRelease, kCompParamThreshold, kCompParamBypass})
        rig.p[i] = std::numeric_limits<float>::quiet_NaN();
    rig.Run(true);
    // Covers the reset slot as well: its integer 1 read as a float is a tiny but finite number.
    for (float f : rig.o)
        EXPECT_TRUE(std::isfinite(f));
    EXPECT_EQ(rig.o[kCompCtlDetectorSwitch], 0.0f);
    EXPECT_EQ(rig.o[kCompCtlFeedFade], 1.0f);
}
