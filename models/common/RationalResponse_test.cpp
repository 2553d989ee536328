/*
 * Tests the rational response and the two complex operations under it. The response is checked at
 * points where the answer is known by hand, at the limits of its coefficient counts, and against a
 * double-precision evaluation. Division and powers are then tested alone, mainly where they choose
 * a branch: the pivot, and the angle on or near an axis.
 */
#include "models/common/RationalResponse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

namespace Quorvel {
namespace {

constexpr float kTol = 2e-6f;

ComplexPoint Evaluate(const float* num, int n, const float* den, int m, float x)
{
    ComplexPoint r;
    EvaluateRationalResponse(r, num, n, den, m, x);
    return r;
}

TEST(RationalResponse, AtZeroFrequencyIsConstantTermsRatio)
{
    const float num[] = {1.0f, -0.5f};
    // At w = 0 the result is -0.5 / -0.5 = 1. The 123 lies in the unread last entry and would
    // spoil the ratio if it were used.
    const float den[] = {0.5f, 123.0f};
    const ComplexPoint r = Evaluate(num, 2, den, 2, 0.0f);
    EXPECT_FLOAT_EQ(r.re, 1.0f);
    EXPECT_FLOAT_EQ(r.im, 0.0f);
    EXPECT_EQ(r.x, 0.0f);
}

TEST(RationalResponse, AtNyquistIsReal)
{
    // w = -2: N = 1*(-2) + 3 = 1, D = (-2)^2 - 0.5*(-2) - 0.25 = 4.75.
    const float num[] = {1.0f, 3.0f};
    const float den[] = {0.5f, 0.25f, 0.0f};
    const ComplexPoint r = Evaluate(num, 2, den, 3, 0.5f);
    EXPECT_NEAR(r.re, 1.0f / 4.75f, kTol);
    // In single precision the sine of pi is about -9e-8, not 0, so the imaginary part is only near
    // zero.
    EXPECT_NEAR(r.im, 0.0f, 1e-6f);
    EXPECT_EQ(r.x, 0.5f);
}

TEST(RationalResponse, ConstantWhenBothCountsAreOne)
{
    const float num[] = {0.75f};
    const float den[] = {9.0f};
    for (float x : {0.0f, 0.1f, 0.37f, 0.5f}) {
        const ComplexPoint r = Evaluate(num, 1, den, 1, x);
        // Exact equality holds because no power of w enters: the quotient is 0.75 / 1, and the 9
        // is not read.
        EXPECT_EQ(r.re, 0.75f);
        EXPECT_EQ(r.im, 0.0f);
    }
}

TEST(RationalResponse, EmptyNumeratorGivesZeroEmptyDenominatorGivesNonFinite)
{
    const float num[] = {1.0f};
    const float den[] = {0.5f, 0.0f};
    const ComplexPoint zero = Evaluate(num, 0, den, 2, 0.2f);
    EXPECT_EQ(zero.re, 0.0f);
    EXPECT_EQ(zero.im, 0.0f);
    // With m = 0 the divisor is 0 + 0j, so the pivot ratio is 0 / 0 and the NaN spreads to both
    // parts.
    const ComplexPoint bad = Evaluate(num, 1, den, 0, 0.2f);
    EXPECT_FALSE(std::isfinite(bad.re) && std::isfinite(bad.im));
}

TEST(RationalResponse, LastDenominatorEntryIsNeverRead)
{
    float den[] = {-0.1f, -0.02f, -0.003f, 0.0f};
    const float num[] = {0.9f, 0.1f, 0.01f, 0.001f};
    const ComplexPoint a = Evaluate(num, 4, den, 4, 0.03f);
    // NaN would pass through any sum it entered and compare unequal to everything, so the
    // equalities below fail if the entry is read.
    den[3] = std::numeric_limits<float>::quiet_NaN();
    const ComplexPoint b = Evaluate(num, 4, den, 4, 0.03f);
    EXPECT_EQ(a.re, b.re);
    EXPECT_EQ(a.im, b.im);
}

// The polynomial form against a direct complex evaluation in double.
TEST(RationalResponse, MatchesDirectEvaluationOfThirdOrderSection)
{
    const float num[] = {0.5f, -0.25f, 0.125f, 0.0625f};
    const float den[] = {-0.3f, -0.05f, -0.004f, 0.0f};
    for (float x : {0.001f, 0.01f, 0.1f, 0.25f, 0.4f}) {
        const std::complex<double> w = std::polar(1.0, 2.0 * M_PI * x) - 1.0;
        const std::complex<double> N = 0.5 * w * w * w - 0.25 * w * w + 0.125 * w + 0.0625;
        // The signs are opposite to those in den, because D subtracts its stored entries: -0.3
        // becomes + 0.3 * w * w.
        const std::complex<double> D = w * w * w + 0.3 * w * w + 0.05 * w + 0.004;
        const std::complex<double> expected = N / D;
        const ComplexPoint r = Evaluate(num, 4, den, 4, x);
        SCOPED_TRACE(x);
        // The tolerance scales with the size of the expected value, as single precision loses
        // digits in cos(omega) - 1 at low frequencies.
        EXPECT_NEAR(r.re, expected.real(), 1e-4 * std::abs(expected));
        EXPECT_NEAR(r.im, expected.imag(), 1e-4 * std::abs(expected));
        EXPECT_EQ(r.x, x);
    }
}

TEST(ComplexDivide, TiesTakeTheRealPivot)
{
    ComplexPoint r;
    ComplexDivide(r, ComplexPoint{1.0f, 0.0f, 7.0f}, ComplexPoint{1.0f, 1.0f, 9.0f});
    EXPECT_FLOAT_EQ(r.re, 0.5f);
    EXPECT_FLOAT_EQ(r.im, -0.5f);
    // The frequency comes from the dividend, 7, not from the divisor's 9.
    EXPECT_EQ(r.x, 7.0f);
}

TEST(ComplexDivide, ImaginaryPivot)
{
    // (3 + 4j) / (1 + 2j) = 2.2 - 0.4j
    ComplexPoint r;
    ComplexDivide(r, ComplexPoint{3.0f, 4.0f, 0.0f}, ComplexPoint{1.0f, 2.0f, 0.0f});
    EXPECT_NEAR(r.re, 2.2f, kTol);
    EXPECT_NEAR(r.im, -0.4f, kTol);
}

// One row of the power table: the base re + j*im, the real exponent p, and the two parts expected
// of the result.
struct PowerCase
{
    float re, im, p;
    float expectRe, expectIm;
};

class ComplexPowerPolarTest : public ::testing::TestWithParam<PowerCase> {};

TEST_P(ComplexPowerPolarTest, Matches)
{
    const PowerCase& c = GetParam();
    ComplexPoint r;
    ComplexPowerPolar(r, ComplexPoint{c.re, c.im, 0.125f}, c.p);
    EXPECT_NEAR(r.re, c.expectRe, 1e-5f);
    EXPECT_NEAR(r.im, c.expectIm, 1e-5f);
    EXPECT_EQ(r.x, 0.125f);
}

// The general row is the square of 0.6 + 0.8j: 0.36 - 0.64 = -0.28 and 2 * 0.48 = 0.96. The two
// rows with tiny parts must land on the same values as if those parts were 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComplexPowerPolarTest,
    ::testing::Values(PowerCase{-1.0f, 0.0f, 0.5f, 0.0f, 1.0f},        // theta = pi
                      PowerCase{0.0f, -2.0f, 2.0f, -4.0f, 0.0f},       // theta = -pi/2
                      PowerCase{-1.0f, -1.0f, 1.0f, -1.0f, -1.0f},     // theta = pi/4 + pi
                      PowerCase{1e-8f, 3.0f, 1.0f, 0.0f, 3.0f},        // tiny real part
                      PowerCase{-2.0f, 1e-9f, 3.0f, -8.0f, 0.0f},      // tiny imaginary part
                      PowerCase{0.6f, 0.8f, 2.0f, -0.28f, 0.96f}));    // general

// A real part below epsilon takes the angle pi/2 exactly (the float
// 1.5707964). 1e-7 against 2 is a case where that differs from the
// arctangent: atan(2e7) rounds to the float below pi/2, whose cosine has the
// other sign.
TEST(ComplexPowerPolar, TinyRealPartTakesExactQuarterTurn)
{
    ComplexPoint r;
    ComplexPowerPolar(r, ComplexPoint{1e-7f, 2.0f, 0.0f}, 1.0f);
    EXPECT_FLOAT_EQ(r.im, 2.0f);
    // The float 1.5707964 lies just above pi/2, so its cosine is slightly negative and the real
    // part with it.
    EXPECT_FLOAT_EQ(r.re, 2.0f * std::cos(1.5707964f));
    EXPECT_LT(r.re, 0.0f);
    // The same on the negative imaginary axis: the angle is -pi/2, although the real part is
    // negative, and (-2j)^3 = 8j.
    ComplexPowerPolar(r, ComplexPoint{-1e-7f, -2.0f, 0.0f}, 3.0f);
    EXPECT_FLOAT_EQ(r.re, 8.0f * std::cos(3.0f * -1.5707964f));
    EXPECT_FLOAT_EQ(r.im, 8.0f);
}

} // namespace
} // namespace Quorvel
