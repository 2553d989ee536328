#include "models/common/StableSectionGlide.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

namespace circuit
{
namespace
{

using Group = std::vector<float>; // D, b1..b3, a1..a3

// Jury's test on the denominator d^3 - a1 d^2 - a2 d - a3 written in z = d + 1,
// independent of the code under test.
bool JuryStable(const float* pGroup)
{
    const double a1 = pGroup[4], a2 = pGroup[5], a3 = pGroup[6];
    // z^3 + a z^2 + b z + c
    const double a = -3.0 - a1, b = 3.0 + 2.0 * a1 - a2, c = -1.0 - a1 + a2 - a3;
    return 1.0 + a + b + c > 0.0 && 1.0 - a + b - c > 0.0 && std::fabs(c) < 1.0 &&
           std::fabs(b - a * c) < 1.0 - c * c;
}

std::complex<double> Response(const float* pGroup, double w)
{
    const std::complex<double> d = std::polar(1.0, w) - 1.0;
    const double* g = nullptr;
    double c[7];
    for (int k = 0; k < 7; ++k)
        c[k] = pGroup[k];
    g = c;
    const std::complex<double> num = ((g[0] * d + g[1]) * d + g[2]) * d + g[3];
    const std::complex<double> den = ((d - g[4]) * d - g[5]) * d - g[6];
    return num / den;
}

// A stable set from z-plane poles: a pair (or two real poles) and one real pole.
Group MakeSet(std::mt19937& random)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto freq = [&] { return std::exp(std::log(2e-4) + unit(random) * (std::log(2.5) - std::log(2e-4))); };
    const double w = freq(), zeta = 0.05 + 1.5 * unit(random);
    std::complex<double> s1, s2;
    if (zeta < 1.0)
        s1 = s2 = w * std::complex<double>(-zeta, std::sqrt(1.0 - zeta * zeta));
    else
    {
        s1 = w * (-zeta + std::sqrt(zeta * zeta - 1.0));
        s2 = w * (-zeta - std::sqrt(zeta * zeta - 1.0));
    }
    const std::complex<double> z1 = std::exp(s1), z2 = zeta < 1.0 ? std::conj(z1) : std::exp(s2);
    const double zr = unit(random) < 0.15 ? -0.9 * unit(random) : std::exp(-freq());
    const double g1 = (z1 + z2 - 2.0).real();      // sum of the delta poles
    const double g0 = -((z1 - 1.0) * (z2 - 1.0)).real(); // minus their product
    const double p = zr - 1.0;
    Group g(7);
    std::uniform_real_distribution<double> coeff(-1.0, 1.0);
    // Numerator scaled like the denominator so the gains stay moderate.
    g[0] = static_cast<float>(coeff(random));
    g[1] = static_cast<float>(coeff(random) * std::fabs(g1 + p));
    g[2] = static_cast<float>(coeff(random) * std::fabs(g0 - p * g1));
    g[3] = static_cast<float>(coeff(random) * std::fabs(p * g0));
    g[4] = static_cast<float>(g1 + p);
    g[5] = static_cast<float>(g0 - p * g1);
    g[6] = static_cast<float>(-p * g0);
    return g;
}

GlideCoordinates Lerp(const GlideCoordinates& a, const GlideCoordinates& b, double t)
{
    GlideCoordinates c;
    for (int k = 0; k < GlideCoordinates::kCount; ++k)
        c.f[k] = static_cast<float>(a.f[k] + (b.f[k] - a.f[k]) * t);
    return c;
}

ParallelSection Lerp(const ParallelSection& a, const ParallelSection& b, double t)
{
    ParallelSection c;
    for (int k = 0; k < ParallelSection::kCount; ++k)
        c.f[k] = static_cast<float>(a.f[k] + (b.f[k] - a.f[k]) * t);
    return c;
}

bool StableParallel(const ParallelSection& p)
{
    float g[7];
    GroupFromParallel(p, g);
    return JuryStable(g);
}

TEST(StableSectionGlide, SplitKeepsTheResponse)
{
    std::mt19937 random(7);
    int iSplit = 0;
    for (int n = 0; n < 2000; ++n)
    {
        const Group g = MakeSet(random);
        if (!JuryStable(g.data()))
            continue; // rounding to float moved a pole out
        GlideCoordinates c;
        ASSERT_TRUE(SplitSection(g.data(), c)) << n;
        ++iSplit;
        float back[7];
        GroupFromParallel(ParallelFromCoordinates(c), back);
        double fPeak = 0.0, fError = 0.0;
        for (double w = 1e-4; w < M_PI; w *= 1.25)
        {
            const std::complex<double> h = Response(g.data(), w);
            fPeak = std::max(fPeak, std::abs(h));
            fError = std::max(fError, std::abs(h - Response(back, w)));
        }
        EXPECT_LT(fError, 2e-3 * fPeak) << n;
    }
    EXPECT_GT(iSplit, 1900);
}

// Every point of a glide between two stable sets is stable: the smoothed
// coordinates between blocks and the straight ramp inside a block, including
// the pairs whose straight-line blend in direct form is not.
TEST(StableSectionGlide, EveryPointBetweenTwoStableSetsIsStable)
{
    std::mt19937 random(11);
    int iUnstableBlends = 0;
    for (int n = 0; n < 400; ++n)
    {
        const Group a = MakeSet(random), b = MakeSet(random);
        GlideCoordinates ca, cb;
        if (!JuryStable(a.data()) || !JuryStable(b.data()))
            continue;
        ASSERT_TRUE(SplitSection(a.data(), ca));
        ASSERT_TRUE(SplitSection(b.data(), cb));
        bool bBlendStable = true;
        for (int e = 0; e <= 64; ++e)
        {
            float blend[7];
            for (int k = 0; k < 7; ++k)
                blend[k] = a[k] + (b[k] - a[k]) * (e / 64.0f);
            bBlendStable = bBlendStable && JuryStable(blend);
        }
        iUnstableBlends += bBlendStable ? 0 : 1;
        ParallelSection prev = ParallelFromCoordinates(ca);
        ASSERT_TRUE(StableParallel(prev));
        for (int e = 1; e <= 32; ++e)
        {
            const ParallelSection next = ParallelFromCoordinates(Lerp(ca, cb, e / 32.0));
            for (double s : {0.25, 0.5, 0.75, 1.0})
                ASSERT_TRUE(StableParallel(Lerp(prev, next, s))) << n << " step " << e << " at " << s;
            prev = next;
        }
    }
    EXPECT_GT(iUnstableBlends, 10) << "the pairs include blends that leave the stable region";
}

TEST(StableSectionGlide, RefusesSetsThatAreNotStable)
{
    GlideCoordinates c{};
    // A pole at z = 1.01, one on the circle, and a set that is no number.
    // Delta poles x, y, w: a1 = x + y + w, a2 = -(xy + xw + yw), a3 = xyw.
    const float outside[7] = {1, 0, 0, 0, -0.79f, -0.142f, 0.0015f};  // 0.01, -0.5, -0.3
    const float onCircle[7] = {1, 0, 0, 0, -0.75f, -0.125f, 0.0f};    // 0, -0.5, -0.25
    const float nan[7] = {1, 0, 0, 0, std::numeric_limits<float>::quiet_NaN(), -0.1f, -0.01f};
    for (const float* g : {outside, onCircle, nan})
    {
        ASSERT_FALSE(JuryStable(g));
        EXPECT_FALSE(SplitSection(g, c));
    }
}

// Three real poles: the two nearest in frequency form the second-order term.
TEST(StableSectionGlide, ThreeRealPolesPairTheClosest)
{
    for (const auto& poles : {std::vector<double>{-0.001, -0.0012, -0.5}, std::vector<double>{-0.001, -0.4, -0.5}})
    {
        const double x = poles[0], y = poles[1], w = poles[2];
        const float g[7] = {0.5f, 0.1f, 0.01f, 0.001f, static_cast<float>(x + y + w),
                            static_cast<float>(-(x * y + x * w + y * w)), static_cast<float>(x * y * w)};
        GlideCoordinates c;
        ASSERT_TRUE(SplitSection(g, c));
        const double fAlone = std::fabs(poles[1] - poles[0]) < std::fabs(poles[2] - poles[1]) ? w : x;
        EXPECT_NEAR(ParallelFromCoordinates(c).f[2], fAlone, 1e-5 * std::fabs(fAlone) + 1e-7);
        EXPECT_GE(c.f[6], 1.0f - 1e-6f) << "a real pair is damped at least critically";
    }
}

struct GlideRun
{
    float current[7], coords[7] = {}, states[6] = {};

    explicit GlideRun(const Group& start) { std::copy(start.begin(), start.end(), current); }

    float Block(const Group& target, std::vector<float>& left, std::vector<float>& right, bool bReset = false)
    {
        const BlockSmoothing smoothing(0.9993457f, static_cast<int>(left.size()), bReset);
        GlideStableSection(smoothing, current, coords, target.data(), states, left.data(), right.data(),
                           static_cast<int>(left.size()));
        float fPeak = 0.0f;
        for (size_t i = 0; i < left.size(); ++i)
            fPeak = std::isfinite(left[i]) && std::isfinite(right[i])
                        ? std::max({fPeak, std::fabs(left[i]), std::fabs(right[i])})
                        : INFINITY;
        return fPeak;
    }
};

std::vector<float> Tone(int iStart, int n)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[i] = 0.3f * static_cast<float>(std::sin(0.13 * (iStart + i)));
    return v;
}

// A glide lands exactly on its target within a second at 48 kHz, and then
// runs the target's transfer function.
TEST(StableSectionGlide, LandsOnTheTargetAndRunsIt)
{
    std::mt19937 random(3);
    Group a = MakeSet(random), b = MakeSet(random);
    while (!JuryStable(a.data()))
        a = MakeSet(random);
    while (!JuryStable(b.data()))
        b = MakeSet(random);
    GlideRun run(a);
    int i = 0, iBlocks = 0;
    for (; iBlocks < 200 && !std::equal(run.current, run.current + 7, b.data()); ++iBlocks, i += 256)
    {
        std::vector<float> l = Tone(i, 256), r = Tone(i, 256);
        ASSERT_TRUE(std::isfinite(run.Block(b, l, r)));
    }
    EXPECT_LT(iBlocks, 200) << "a glide settles within about half a second";
    // Settled: the output follows the target's response to the tone.
    std::vector<float> l, r;
    for (int k = 0; k < 400; ++k, i += 256)
    {
        l = Tone(i, 256);
        r = Tone(i, 256);
        run.Block(b, l, r);
    }
    const std::complex<double> h = Response(b.data(), 0.13);
    const int iLast = i - 1;
    const double fExpected = 0.3 * std::abs(h) * std::sin(0.13 * iLast + std::arg(h));
    EXPECT_NEAR(l.back(), fExpected, 1e-3 * (1.0 + 0.3 * std::abs(h)));
    EXPECT_EQ(l, r);
}

TEST(StableSectionGlide, ResetLandsAtOnceAndAnUnstableTargetIsRefused)
{
    std::mt19937 random(5);
    Group a = MakeSet(random), b = MakeSet(random);
    while (!JuryStable(a.data()))
        a = MakeSet(random);
    while (!JuryStable(b.data()))
        b = MakeSet(random);
    GlideRun run(a);
    std::vector<float> l = Tone(0, 64), r = Tone(0, 64);
    run.Block(a, l, r);
    l = Tone(64, 1);
    r = Tone(64, 1);
    run.Block(b, l, r, true);
    EXPECT_TRUE(std::equal(run.current, run.current + 7, b.data()));

    Group bad = b;
    bad[4] = 0.01f; // a pole outside the circle
    ASSERT_FALSE(JuryStable(bad.data()));
    for (int k = 0; k < 50; ++k)
    {
        l = Tone(100 + 256 * k, 256);
        r = Tone(100 + 256 * k, 256);
        ASSERT_TRUE(std::isfinite(run.Block(bad, l, r)));
        ASSERT_TRUE(JuryStable(run.current));
    }
}

} // namespace
} // namespace circuit
