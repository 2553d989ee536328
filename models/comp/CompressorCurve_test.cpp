/*
 * Checks the compressor's display curve at three depths: the raw grid and its axes, the
 * interpolating function, and the model object's request that ends in the same curve. The helpers
 * in the unnamed namespace tie these together: one evaluates a single setting, two address the
 * grid by ratio and threshold index, and one builds a model. The holder test takes its expected
 * values from the function itself, so the published numbers are anchored only in the direct tests
 * and reach the model through them.
 */
#include "models/comp/CompressorCurve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "models/comp/CQuorvelAmp_KestravinLabsComp.h"
#include "models/comp/CompressorTables.h"

namespace
{

// Grid index m stands for position m / 5, so 0 is the bypass and 5 the "NUKE" setting.
constexpr float kRatioPositions[6] = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};

// The curve of one setting at the given levels.
std::vector<float> Curve(float fRatio, float fThreshold, const std::vector<float>& levels)
{
    float values[kCompParamCount] = {};
    values[kCompParamRatio] = fRatio;
    values[kCompParamThreshold] = fThreshold;
    // The fill lies far below any level the curves give (the lowest tested is about -102 dB), so
    // an output left unwritten fails the comparison that follows.
    std::vector<float> out(levels.size(), -1000.0f);
    // A fatal ASSERT cannot be used here because the function returns a value; a refused call
    // therefore still returns the fill.
    EXPECT_TRUE(CompressorCurve(out.data(), levels.data(), static_cast<int>(levels.size()), values, true));
    return out;
}

const float* Entry(int m, int t)
{
    // Ratio runs fastest: curve (1, 20) starts at (1 + 6 * 20) = 121 curves into the grid.
    return DisplayCurveGrid + (m + 6 * t) * kDisplayCurvePoints;
}

float Reduction(int m, int t, int k)
{
    // Reduction is measured against the ratio 1 curve at the same threshold, not against the
    // input, so the fixed -0.031 dB offset cancels.
    return Entry(1, t)[k] - Entry(m, t)[k];
}

std::unique_ptr<CQuorvelKavrin> Holder(int iRate)
{
    return std::unique_ptr<CQuorvelKavrin>(CreateKestravinLabsCompModel(iRate, 0));
}

} // namespace

TEST(CompressorCurve, BypassIsTheInputPlusItsTapGainUpToZeroDbAndFlatAbove)
{
    for (float fThreshold : {0.0f, 0.37f, 1.0f})
    {
        const std::vector<float> levels = {-90.0f, -72.0f, -40.5f, -6.0f, 0.0f, 3.0f, 72.0f, 100.0f};
        const std::vector<float> out = Curve(0.0f, fThreshold, levels);
        for (size_t i = 0; i < levels.size(); ++i)
        {
            // Levels outside the grid read its ends: -90 dB is held at -72, giving -72 + 14.225 =
            // -57.775 dB.
            const double x = std::clamp(static_cast<double>(levels[i]), -72.0, 0.0);
            EXPECT_NEAR(out[i], x + 14.2253675, 0.001) << levels[i] << " at " << fThreshold;
        }
    }
}

TEST(CompressorCurve, ThresholdZeroLeavesTheInputLessPointZeroThreeOneDb)
{
    // Starts at 1 because the bypass curve carries its own gain of about 14.2 dB.
    for (int m = 1; m < 6; ++m)
    {
        const std::vector<float> levels = {-72.0f, -50.0f, -13.3f, -1.0f, 0.0f};
        const std::vector<float> out = Curve(kRatioPositions[m], 0.0f, levels);
        for (size_t i = 0; i < levels.size(); ++i)
            EXPECT_NEAR(out[i], levels[i] - 0.031, 0.001) << m << " at " << levels[i];
    }
}

TEST(CompressorCurve, PublishedLevelsAtZeroDbInput)
{
    const double full[4] = {-34.9361916, -36.6700935, -37.2791367, -38.9976730};
    const double half[4] = {-17.6630383, -20.2957420, -20.4911480, -24.2963848};
    // The reference arrays begin at ratio index 2, hence the m - 2 when reading them.
    for (int m = 2; m < 6; ++m)
    {
        EXPECT_NEAR(Curve(kRatioPositions[m], 1.0f, {0.0f})[0], full[m - 2], 0.001) << m;
        EXPECT_NEAR(Curve(kRatioPositions[m], 0.5f, {0.0f})[0], half[m - 2], 0.001) << m;
        // +72 dB and above read the 0 dB value.
        EXPECT_EQ(Curve(kRatioPositions[m], 1.0f, {72.0f})[0], Curve(kRatioPositions[m], 1.0f, {0.0f})[0]);
    }
    const std::vector<float> nuke = Curve(1.0f, 1.0f, {-72.0f, -80.0f, -1000.0f});
    for (float y : nuke)
        EXPECT_NEAR(y, -101.945877, 0.001);
}

TEST(CompressorCurve, GridEntriesRiseWithLevelAndReductionWithThresholdAndRatio)
{
    for (int t = 0; t < 21; ++t)
        for (int m = 0; m < 6; ++m)
        {
            const float* e = Entry(m, t);
            // Point 1 is the -72 dB level and point 0 repeats it, which makes the curve flat below
            // the range.
            EXPECT_EQ(e[0], e[1]) << m << "," << t;
            for (int k = 1; k < kDisplayCurvePoints; ++k)
                ASSERT_GE(e[k], e[k - 1]) << m << "," << t << " point " << k;
            // Point 38 is the 0 dB level: the bypass holds 14.2253675 there. Every later point
            // must repeat it exactly, so inputs above 0 dB gain nothing.
            for (int k = 38; k < kDisplayCurvePoints; ++k)
                ASSERT_EQ(e[k], e[38]) << m << "," << t << " point " << k;
        }
    float fMost = 0.0f;
    for (int k = 0; k < kDisplayCurvePoints; ++k)
        for (int t = 0; t < 21; ++t)
            for (int m = 1; m < 6; ++m)
            {
                const float r = Reduction(m, t, k);
                fMost = std::max(fMost, r);
                ASSERT_LE(r, 38.967f);
                if (t > 0)
                {
                    ASSERT_GE(r, Reduction(m, t - 1, k)) << m << "," << t << " point " << k;
                }
                // Ratio 1 is the reference with a reduction of 0, so comparing ratios only makes
                // sense from 2 upwards.
                if (m > 1)
                {
                    ASSERT_GE(r, Reduction(m - 1, t, k)) << m << "," << t << " point " << k;
                }
            }
    // The bound checked in the loop must also be reached, so a grid with too little reduction
    // fails as well.
    EXPECT_NEAR(fMost, 38.967f, 0.001f);
    EXPECT_EQ(Entry(1, 20)[1], -72.0311127f);
    EXPECT_EQ(Entry(3, 0)[38], -0.0310714f);
    EXPECT_EQ(Entry(0, 0)[1], -57.7746277f);
    EXPECT_EQ(Entry(0, 20)[38], 14.2253675f);
}

TEST(CompressorCurve, AxesEndBelowOneAndCarryTheStrides)
{
    EXPECT_EQ(DisplayRatioAxis[11], static_cast<float>(11.0 / 23.0));
    EXPECT_EQ(DisplayRatioAxis[23], 0.9999989867f);
    EXPECT_EQ(DisplayRatioAxis[24], 0.9999989867f);
    EXPECT_EQ(DisplayThresholdAxis[24], 0.9999989867f);
    int32_t strides[2];
    // Two integers lie behind the 25 floats of the axis. Copying the bytes reads them without
    // converting the values; they match the m + 6 * t order used by Entry.
    std::memcpy(strides, DisplayThresholdAxis + 25, sizeof strides);
    EXPECT_EQ(strides[0], 1);
    EXPECT_EQ(strides[1], 6);
}

// Refusals write nothing; NaN levels and values stay inside the tables and
// give a level the curve can take; out may be in.
TEST(CompressorCurve, RefusalsAndUndefinedInputs)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    float values[kCompParamCount] = {};
    std::vector<float> levels(2001, -10.0f), out(2001, 5.0f);
    EXPECT_FALSE(CompressorCurve(out.data(), levels.data(), 2001, values, true));
    EXPECT_FALSE(CompressorCurve(nullptr, levels.data(), 1, values, true));
    EXPECT_FALSE(CompressorCurve(out.data(), nullptr, 1, values, true));
    // One comparison covers all three refusals, since none of them may have touched the fill.
    EXPECT_EQ(out, std::vector<float>(2001, 5.0f));
    // A count of 0 succeeds even with every pointer null, so the count has to be judged before the
    // pointers.
    EXPECT_TRUE(CompressorCurve(nullptr, nullptr, 0, nullptr, true));
    EXPECT_TRUE(CompressorCurve(out.data(), levels.data(), 2000, values, true));

    for (float fRatio : {kNaN, -1.0f, 0.3f, 2.0f})
        for (float fThreshold : {kNaN, -5.0f, 0.77f, 9.0f})
        {
            values[kCompParamRatio] = fRatio;
            values[kCompParamThreshold] = fThreshold;
            float io[4] = {kNaN, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                           -20.0f};
            ASSERT_TRUE(CompressorCurve(io, io, 4, values, true));
            for (float y : io)
                EXPECT_TRUE(std::isfinite(y)) << fRatio << " " << fThreshold;
            // Minus infinity reads the bottom of the curve, which can't lie above the -20 dB
            // reading because the curves never fall with level.
            EXPECT_LE(io[1], io[3]);
            EXPECT_EQ(io[0], io[2]); // NaN reads as the top
        }
}

TEST(CompressorCurve, HolderRequests)
{
    // The expected curve takes no sample rate, so the same numbers must come out at all six.
    for (int iRate : {44100, 48000, 88200, 96000, 176400, 192000})
    {
        SCOPED_TRACE(iRate);
        auto holder = Holder(iRate);
        const float levels[3] = {-72.0f, -20.0f, 0.0f};
        float out[3] = {7.0f, 7.0f, 7.0f};
        // A nonzero fourth argument is refused, and the output keeps its fill.
        EXPECT_FALSE(holder->GetDisplayCurve(out, levels, 3, 1, nullptr, 0));
        EXPECT_EQ(out[0], 7.0f);
        EXPECT_TRUE(holder->GetDisplayCurve(out, levels, 0, 0, nullptr, 0));
        EXPECT_EQ(out[0], 7.0f);
        std::vector<float> many(2001, 0.0f), manyOut(2001, 7.0f);
        EXPECT_FALSE(holder->GetDisplayCurve(manyOut.data(), many.data(), 2001, 0, nullptr, 0));
        EXPECT_EQ(manyOut[0], 7.0f);
        EXPECT_FALSE(holder->GetDisplayCurve(nullptr, levels, 3, 0, nullptr, 0));

        // No values: the model's settings ("4:1", Threshold 0.68).
        ASSERT_TRUE(holder->GetDisplayCurve(out, levels, 3, 0, nullptr, 0));
        const std::vector<float> own = Curve(0.6f, 0.68f, {-72.0f, -20.0f, 0.0f});
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(out[i], own[i]) << i;

        // Ratio 0.5 is "4:1", 1.0 "NUKE"; the values beyond the count are the model's.
        const float given[4] = {0.0f, 0.5f, 0.0f, 1.0f};
        // Slot 1 is Ratio and slot 3 Threshold. Ratio 0.5 lies midway between positions 0.4 and
        // 0.6 and must give the 0.6 curve exactly, not a blend of the two.
        ASSERT_TRUE(holder->GetDisplayCurve(out, levels, 3, 0, given, 4));
        EXPECT_EQ(out[2], Curve(0.6f, 1.0f, {0.0f})[0]);
        const float nuke[2] = {0.0f, 1.0f};
        // Two values stop short of the Threshold slot, so the model's 0.68 stays in force.
        ASSERT_TRUE(holder->GetDisplayCurve(out, levels, 3, 0, nuke, 2));
        EXPECT_EQ(out[2], Curve(1.0f, 0.68f, {0.0f})[0]);

        const float bad[4] = {std::nanf(""), std::nanf(""), std::nanf(""), std::nanf("")};
        float io[3] = {std::nanf(""), -30.0f, 10.0f};
        ASSERT_TRUE(holder->GetDisplayCurve(io, io, 3, 0, bad, 4));
        for (float y : io)
            EXPECT_TRUE(std::isfinite(y));
    }
}
