#include "models/common/StableSectionGlide.h"

#include "models/common/Float4.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace circuit
{

namespace
{

// Below this distance in every coordinate (relative above 1) a glide lands on
// its target.
constexpr float kSnap = 1e-6f;

// The distance, in the same measure, at which a one-pole step of 1 - K of the
// distance is one float spacing: closer, the steps round to single spacings
// or to nothing, and on short calls or at the high rates (a small 1 - K) that
// happens well above kSnap, so the glide would stall short of its target and
// pay the ramp on every call.
float RoundingDistance(const BlockSmoothing& smoothing)
{
    const float fStep = 1.0f - smoothing.Decay();
    return fStep > 0.0f ? std::numeric_limits<float>::epsilon() / fStep : std::numeric_limits<float>::infinity();
}

// Frequency of the bilinear analog equivalent of a delta pole x in (-2, 0).
double BilinearFrequency(double x)
{
    return -2.0 * x / (2.0 + x);
}

// The bilinear equivalent s^2 A2 + s A1 + A0 of d^2 - g1 d - g0 (d = 2s / (2 - s)
// scaled by (2 - s)^2); stable exactly when all three are positive.
struct AnalogQuadratic
{
    double a2, a1, a0;
    AnalogQuadratic(double g1, double g0) : a2(4.0 + 2.0 * g1 - g0), a1(4.0 * (g0 - g1)), a0(-4.0 * g0) {}
    bool Stable() const { return a2 > 0.0 && a1 > 0.0 && a0 > 0.0; }
};

bool AllFinite(const float* p, int n)
{
    for (int k = 0; k < n; ++k)
        if (!std::isfinite(p[k]))
            return false;
    return true;
}

// Coordinates are usable once split: a positive damping and finite values
// (the slot is 0 before the first split).
bool Usable(const GlideCoordinates& c)
{
    return AllFinite(c.f, GlideCoordinates::kCount) && c.f[6] > 0.0f;
}

// The first-order term's pole of a set of coordinates.
double FirstOrderPole(const GlideCoordinates& c)
{
    const double w1 = std::exp(static_cast<double>(c.f[2]));
    return -2.0 * w1 / (2.0 + w1);
}

template <bool Ramp>
void RunParallelImpl(const ParallelSection& from, const ParallelSection& to, float* pState, float* pLeft,
                     float* pRight, int iCount)
{
    // Left and right in two lanes of one vector.
    Float4 c[ParallelSection::kCount], start[ParallelSection::kCount], inc[ParallelSection::kCount];
    const float fInvN = 1.0f / static_cast<float>(iCount);
    for (int k = 0; k < ParallelSection::kCount; ++k)
    {
        c[k] = start[k] = Splat(Ramp ? from.f[k] : to.f[k]);
        inc[k] = Splat(Ramp ? (to.f[k] - from.f[k]) * fInvN : 0.0f);
    }
    Float4 a = StereoLanes(pState[0], pState[1]);
    Float4 b = StereoLanes(pState[2], pState[3]);
    Float4 e = StereoLanes(pState[4], pState[5]);
    RampCount count;
    for (int i = 0; i < iCount; ++i)
    {
        if (Ramp)
        {
            const Float4 n = count.Next();
            for (int k = 0; k < ParallelSection::kCount; ++k)
                c[k] = start[k] + inc[k] * n;
        }
        const Float4 x = StereoLanes(pLeft[i], pRight[i]);
        const Float4 y1 = a, y2 = b;
        a += c[1] * x + c[2] * y1;
        b += e + c[3] * x + c[5] * y2;
        e += c[4] * x + c[6] * y2;
        const Float4 y = c[0] * x + y1 + y2;
        pLeft[i] = y[0];
        pRight[i] = y[1];
    }
    pState[0] = a[0];
    pState[1] = a[1];
    pState[2] = b[0];
    pState[3] = b[1];
    pState[4] = e[0];
    pState[5] = e[1];
}

} // namespace

bool SplitSection(const float* pGroup, GlideCoordinates& out, double fHint)
{
    const double fD = pGroup[0], b1 = pGroup[1], b2 = pGroup[2], b3 = pGroup[3];
    const double a1 = pGroup[4], a2 = pGroup[5], a3 = pGroup[6];
    auto q = [&](double d) { return ((d - a1) * d - a2) * d - a3; };
    // A stable cubic has a real root in (-2, 0), with q(-2) < 0 < q(0); the
    // negated tests also refuse sets that are no number.
    if (!(q(-2.0) < 0.0) || !(q(0.0) > 0.0) || !std::isfinite(fD + b1 + b2 + b3))
        return false;
    // Newton's method kept inside a bracket that bisection narrows when a step
    // would leave it; started from the hint, it takes a few steps while gliding.
    double lo = -2.0, hi = 0.0;
    double p = fHint > lo && fHint < hi ? fHint : -1.0;
    for (int it = 0; it < 200; ++it)
    {
        const double f = q(p);
        if (f == 0.0)
            break;
        (f < 0.0 ? lo : hi) = p;
        const double slope = (3.0 * p - 2.0 * a1) * p - a2;
        double next = p - f / slope;
        if (!(next > lo && next < hi))
            next = 0.5 * (lo + hi);
        const bool bDone = std::fabs(next - p) <= 1e-14 * std::fabs(p) || next == lo || next == hi;
        p = next;
        if (bDone)
            break;
    }
    // The quadratic left over: d^2 - g1 d - g0.
    double g1 = a1 - p;
    double g0 = a2 + p * (a1 - p);
    const double disc = g1 * g1 + 4.0 * g0;
    if (disc >= 0.0)
    {
        // Three real poles: the two closest in log frequency pair up.
        const double s = std::sqrt(disc);
        double x[3] = {p, 0.5 * (g1 - s), 0.5 * (g1 + s)};
        for (double v : x)
            if (!(v > -2.0 && v < 0.0))
                return false;
        std::sort(x, x + 3); // descending frequency: x closest to -2 first
        const double l0 = std::log(BilinearFrequency(x[0])), l1 = std::log(BilinearFrequency(x[1])),
                     l2 = std::log(BilinearFrequency(x[2]));
        if (l0 - l1 > l1 - l2)
            std::swap(x[0], x[2]); // x[1] and x[2] pair; x[0] stands alone
        p = x[2];
        g1 = x[0] + x[1];
        g0 = -x[0] * x[1];
    }
    const AnalogQuadratic den(g1, g0);
    if (!den.Stable() || !(p > -2.0 && p < 0.0))
        return false;
    const double fQ2AtP = (p - g1) * p - g0;
    if (fQ2AtP == 0.0)
        return false;
    // Partial fractions of the strictly proper part n2 d^2 + n1 d + n0.
    const double n2 = b1 + fD * a1, n1 = b2 + fD * a2, n0 = b3 + fD * a3;
    const double r = ((n2 * p + n1) * p + n0) / fQ2AtP;
    const double e1 = n2 - r;
    const double e0 = n1 + r * g1 + e1 * p;
    GlideCoordinates c;
    c.f[0] = static_cast<float>(fD);
    c.f[1] = static_cast<float>(r / -p);
    c.f[2] = static_cast<float>(std::log(BilinearFrequency(p)));
    c.f[3] = static_cast<float>(e0 / -g0);
    const double w = std::sqrt(den.a0 / den.a2);
    c.f[4] = static_cast<float>(e1 / w);
    c.f[5] = static_cast<float>(std::log(w));
    c.f[6] = static_cast<float>(den.a1 / (2.0 * std::sqrt(den.a0 * den.a2)));
    if (!Usable(c))
        return false;
    out = c;
    return true;
}

ParallelSection ParallelFromCoordinates(const GlideCoordinates& c)
{
    const double p = FirstOrderPole(c);
    const double w = std::exp(static_cast<double>(c.f[5]));
    const double a1 = 2.0 * static_cast<double>(c.f[6]) * w, a0 = w * w;
    const double n = 4.0 + 2.0 * a1 + a0;
    const double g1 = -4.0 * (a1 + a0) / n;
    const double g0 = -4.0 * a0 / n;
    const double e0 = static_cast<double>(c.f[3]) * -g0;
    const double e1 = static_cast<double>(c.f[4]) * w;
    ParallelSection s;
    s.f[0] = c.f[0];
    s.f[1] = static_cast<float>(static_cast<double>(c.f[1]) * -p);
    s.f[2] = static_cast<float>(p);
    s.f[3] = static_cast<float>(e1);
    s.f[4] = static_cast<float>(e0);
    s.f[5] = static_cast<float>(g1);
    s.f[6] = static_cast<float>(g0);
    return s;
}

void GroupFromParallel(const ParallelSection& s, float* pGroup)
{
    const double fD = s.f[0], r = s.f[1], p = s.f[2], e1 = s.f[3], e0 = s.f[4], g1 = s.f[5], g0 = s.f[6];
    // (d - p)(d^2 - g1 d - g0) = d^3 - a1 d^2 - a2 d - a3
    const double a1 = g1 + p, a2 = g0 - p * g1, a3 = -p * g0;
    pGroup[0] = s.f[0];
    pGroup[1] = static_cast<float>(-fD * a1 + r + e1);
    pGroup[2] = static_cast<float>(-fD * a2 - r * g1 + e0 - e1 * p);
    pGroup[3] = static_cast<float>(-fD * a3 - r * g0 - e0 * p);
    pGroup[4] = static_cast<float>(a1);
    pGroup[5] = static_cast<float>(a2);
    pGroup[6] = static_cast<float>(a3);
}

void RunParallelRamp(const ParallelSection& from, const ParallelSection& to, float* pState, float* pLeft,
                     float* pRight, int iCount)
{
    RunParallelImpl<true>(from, to, pState, pLeft, pRight, iCount);
}

void RunParallel(const ParallelSection& p, float* pState, float* pLeft, float* pRight, int iCount)
{
    RunParallelImpl<false>(p, p, pState, pLeft, pRight, iCount);
}

void GlideStableSection(const BlockSmoothing& smoothing, float* pCurrent, float* pCoords, const float* pTarget,
                        float* pState, float* pLeft, float* pRight, int iCount)
{
    using Section = DeltaSection<3>;
    constexpr int kCoeffs = Section::kCoeffCount;
    for (int k = 0; k < Section::kStateCount; ++k)
        pState[k] *= smoothing.Keep();
    const bool bReset = smoothing.Keep() == 0.0f;

    GlideCoordinates now;
    std::memcpy(now.f, pCoords, sizeof now.f);
    if (!Usable(now) && !SplitSection(pCurrent, now))
    {
        if (!SplitSection(pTarget, now))
            return; // nothing stable to run: the section passes its input
        std::copy(pTarget, pTarget + kCoeffs, pCurrent);
    }
    if (!bReset && std::equal(pCurrent, pCurrent + kCoeffs, pTarget))
    {
        // Settled: no split, no smoothing.
        RunParallel(ParallelFromCoordinates(now), pState, pLeft, pRight, iCount);
        std::memcpy(pCoords, now.f, sizeof now.f);
        Section::FlushStates(pState);
        return;
    }

    // A target that is no stable set is refused: the section holds.
    GlideCoordinates goal = now;
    const bool bGoal = SplitSection(pTarget, goal, FirstOrderPole(now));
    GlideCoordinates start = now, end = now;
    float fBefore = 0.0f, fLeft = 0.0f; // the largest distance at the start and at the end of the call
    for (int k = 0; k < GlideCoordinates::kCount; ++k)
    {
        start.f[k] = smoothing.Advance(end.f[k], goal.f[k]).fStart;
        const float fScale = std::max(1.0f, std::fabs(goal.f[k]));
        fBefore = std::max(fBefore, std::fabs(start.f[k] - goal.f[k]) / fScale);
        fLeft = std::max(fLeft, std::fabs(end.f[k] - goal.f[k]) / fScale);
    }
    // Land once close, within the rounding of the target, or when the move
    // has stopped shrinking (its steps rounded away): from the next call on
    // the section runs settled.
    const bool bLand = bGoal && (fLeft <= std::max(kSnap, RoundingDistance(smoothing)) || !(fLeft < fBefore));
    if (bLand)
    {
        end = goal;
        std::copy(pTarget, pTarget + kCoeffs, pCurrent);
    }
    const ParallelSection to = ParallelFromCoordinates(end);
    if (!bLand)
        GroupFromParallel(to, pCurrent);
    if (bReset)
        RunParallel(to, pState, pLeft, pRight, iCount);
    else
        RunParallelRamp(ParallelFromCoordinates(start), to, pState, pLeft, pRight, iCount);
    std::memcpy(pCoords, end.f, sizeof end.f);
    Section::FlushStates(pState);
}

} // namespace circuit
