/*
 * Checks the display curve's linear magnitudes against known figures, and its handling of
 * out-of-range values and point counts. Single frequencies go through a helper that converts Hz to
 * a fraction of 192 kHz; the tests on counts call the function directly. Output buffers are
 * prefilled with -1, which no magnitude can equal, so an untouched entry is recognisable.
 */
#include "models/input/InputCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace Quorvel {
namespace {

constexpr float kCurveRate = 192000.0f;

float CurveAt(float lowCut, float highCut, float hz)
{
    const float values[4] = {lowCut, highCut, 0.0f, 1.0f};
    const float point = hz / kCurveRate;
    float out = -1.0f;
    EXPECT_TRUE(InputCurve(&out, &point, 1, values, true));
    return out;
}

// With both filters off the weights are 1 and 0, so each stage gives exactly 1 + 0i and the
// product needs no tolerance.
TEST(InputCurve, BothFiltersOffIsExactlyOne)
{
    std::vector<float> points;
    for (float hz = 0.0f; hz <= 96000.0f; hz += 997.0f)
        points.push_back(hz / kCurveRate);
    // The 997 Hz steps end at 95712 Hz, so the half-rate point is added by hand.
    points.push_back(0.5f);
    std::vector<float> out(points.size(), -1.0f);
    // Two values are enough, since the curve reads only Low Cut and High Cut.
    const float values[2] = {0.0f, 1.0f};
    ASSERT_TRUE(InputCurve(out.data(), points.data(), static_cast<int>(points.size()), values, true));
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i], 1.0f) << points[i];
}

// One expected point: expected is linear, not in dB, so 0.708 means about -3 dB.
struct CurveCase
{
    float lowCut, highCut, hz, expected, tol;
};

class InputCurveFigures : public ::testing::TestWithParam<CurveCase> {};

TEST_P(InputCurveFigures, Match)
{
    const CurveCase& c = GetParam();
    EXPECT_NEAR(CurveAt(c.lowCut, c.highCut, c.hz), c.expected, c.tol);
}

// Figures as given, tolerance half their last digit.
INSTANTIATE_TEST_SUITE_P(
    Figures, InputCurveFigures,
    ::testing::Values(CurveCase{0.125f, 1.0f, 30.3f, 0.708f, 0.0005f},
                      CurveCase{0.125f, 1.0f, 20.0f, 0.238f, 0.0005f},
                      CurveCase{0.125f, 1.0f, 1000.0f, 1.0005f, 0.00005f},
                      CurveCase{0.5f, 1.0f, 100.0f, 0.697f, 0.0005f},
                      CurveCase{0.5f, 1.0f, 20.0f, 0.0069f, 0.00005f},
                      CurveCase{0.5f, 1.0f, 1000.0f, 1.0056f, 0.00005f},
                      CurveCase{0.0f, 0.5f, 1000.0f, 1.048f, 0.0005f},
                      CurveCase{0.0f, 0.5f, 4200.0f, 0.492f, 0.0005f},
                      CurveCase{0.0f, 0.5f, 10000.0f, 0.047f, 0.0005f},
                      CurveCase{0.0f, 0.5f, 20000.0f, 0.0081f, 0.00005f},
                      CurveCase{1.0f, 0.0f, 1000.0f, 0.378f, 0.0005f},
                      CurveCase{1.0f, 0.0f, 100.0f, 0.026f, 0.0005f}));

TEST(InputCurve, ValuesAboveOneReadAsOne)
{
    // High Cut at 1 is off, so 7 clamped to 1 leaves a flat curve.
    EXPECT_EQ(CurveAt(0.0f, 7.0f, 5000.0f), 1.0f);
    EXPECT_EQ(CurveAt(1.0f, 1.0f, 500.0f), CurveAt(3.0f, 1.0f, 500.0f));
}

TEST(InputCurve, NaNAndNegativeValuesReadAsZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(CurveAt(nan, 1.0f, 5000.0f), 1.0f);
    EXPECT_EQ(CurveAt(-1.0f, 1.0f, 5000.0f), 1.0f);
    // High Cut at 0 filters fully rather than being off, so the result is compared with a real 0
    // instead of with 1.
    EXPECT_EQ(CurveAt(0.0f, nan, 1000.0f), CurveAt(0.0f, 0.0f, 1000.0f));
}

TEST(InputCurve, CountZeroWritesNothing)
{
    float out = -1.0f;
    const float point = 0.01f;
    const float values[2] = {0.5f, 0.5f};
    EXPECT_TRUE(InputCurve(&out, &point, 0, values, true));
    // A negative count passes the upper limit check and the loop body never runs, so it succeeds
    // like zero.
    EXPECT_TRUE(InputCurve(&out, &point, -3, values, true));
    EXPECT_EQ(out, -1.0f);
}

TEST(InputCurve, RefusesMoreThanTheLargestRequest)
{
    const int n = kInputCurveMaxPoints + 1;
    std::vector<float> points(n, 0.01f), out(n, -1.0f);
    const float values[2] = {0.5f, 0.5f};
    // The limit is checked before any output is written, so a refused request leaves the whole
    // buffer as it was.
    EXPECT_FALSE(InputCurve(out.data(), points.data(), n, values, true));
    for (float v : out)
        ASSERT_EQ(v, -1.0f);
    EXPECT_TRUE(InputCurve(out.data(), points.data(), kInputCurveMaxPoints, values, true));
    EXPECT_NE(out[kInputCurveMaxPoints - 1], -1.0f);
    // The buffer has one entry more than the allowed 2000, which shows that the accepted request
    // stops at its count.
    EXPECT_EQ(out[kInputCurveMaxPoints], -1.0f);
}

} // namespace
} // namespace Quorvel
