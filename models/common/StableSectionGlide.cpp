#include "models/common/StableSectionGlide.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace circuit
{

namespace
{

// Below this distance in every coordinate (relative above 1) a glide lands on
// its target; a float one-pole may otherwise stop an ulp short of it.
constexpr float kSnap = 1e-6f;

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

template <bool Ramp>
void RunParallelImpl(const ParallelSection& from, const ParallelSection& to, float* pState, float* pLeft,
                     float* pRight, int iCount)
{
    float c[ParallelSection::kCount], inc[ParallelSection::kCount];
    const float fInvN = 1.0f / static_cast<float>(iCount);
    for (int k = 0; k < ParallelSection::kCount; ++k)
    {
        c[k] = Ramp ? from.f[k] : to.f[k];
        inc[k] = Ramp ? (to.f[k] - from.f[k]) * fInvN : 0.0f;
    }
    float aL = pState[0], aR = pState[1], bL = pState[2], bR = pState[3], cL = pState[4], cR = pState[5];
    for (int i = 0; i < iCount; ++i)
    {
        if (Ramp)
            for (int k = 0; k < ParallelSection::kCount; ++k)
                c[k] += inc[k];
        const float fD = c[0], fR = c[1], fP = c[2], fE1 = c[3], fE0 = c[4], fG1 = c[5], fG0 = c[6];
        const float xL = pLeft[i], xR = pRight[i];
        const float y1L = aL, y1R = aR, y2L = bL, y2R = bR;
        aL += fR * xL + fP * y1L;
        aR += fR * xR + fP * y1R;
        bL += cL + fE1 * xL + fG1 * y2L;
        bR += cR + fE1 * xR + fG1 * y2R;
        cL += fE0 * xL + fG0 * y2L;
        cR += fE0 * xR + fG0 * y2R;
        pLeft[i] = fD * xL + y1L + y2L;
        pRight[i] = fD * xR + y1R + y2R;
    }
    pState[0] = aL;
    pState[1] = aR;
    pState[2] = bL;
    pState[3] = bR;
    pState[4] = cL;
    pState[5] = cR;
}

} // namespace

bool SplitSection(const float* pGroup, GlideCoordinates& out)
{
    const double fD = pGroup[0], b1 = pGroup[1], b2 = pGroup[2], b3 = pGroup[3];
    const double a1 = pGroup[4], a2 = pGroup[5], a3 = pGroup[6];
    auto q = [&](double d) { return ((d - a1) * d - a2) * d - a3; };
    // A stable cubic has a real root in (-2, 0), with q(-2) < 0 < q(0); the
    // negated tests also refuse sets that are no number.
    if (!(q(-2.0) < 0.0) || !(q(0.0) > 0.0) || !std::isfinite(fD + b1 + b2 + b3))
        return false;
    double lo = -2.0, hi = 0.0;
    for (int it = 0; it < 200; ++it)
    {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi)
            break;
        (q(mid) < 0.0 ? lo : hi) = mid;
    }
    double p = 0.5 * (lo + hi);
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
    const double w1 = std::exp(static_cast<double>(c.f[2]));
    const double p = -2.0 * w1 / (2.0 + w1);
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
    const bool bGoal = SplitSection(pTarget, goal);
    GlideCoordinates start = now, end = now;
    float fLeft = 0.0f;
    for (int k = 0; k < GlideCoordinates::kCount; ++k)
    {
        start.f[k] = smoothing.Advance(end.f[k], goal.f[k]).fStart;
        fLeft = std::max(fLeft, std::fabs(end.f[k] - goal.f[k]) / std::max(1.0f, std::fabs(goal.f[k])));
    }
    if (bGoal && fLeft <= kSnap)
    {
        end = goal;
        std::copy(pTarget, pTarget + kCoeffs, pCurrent);
    }
    const ParallelSection to = ParallelFromCoordinates(end);
    if (!(bGoal && fLeft <= kSnap))
        GroupFromParallel(to, pCurrent);
    if (bReset)
        RunParallel(to, pState, pLeft, pRight, iCount);
    else
        RunParallelRamp(ParallelFromCoordinates(start), to, pState, pLeft, pRight, iCount);
    std::memcpy(pCoords, end.f, sizeof end.f);
    Section::FlushStates(pState);
}

} // namespace circuit
