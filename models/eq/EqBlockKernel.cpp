#include "models/eq/EqBlockKernel.h"

#include "models/eq/EqCoefficientLookup.h"
#include "models/eq/EqTables.h"

#include <algorithm>
#include <cmath>

namespace Quorvel {

namespace {

using circuit::BlockSmoothing;
using circuit::ProcessSmoothedSection;

// One section: its current coefficients (ModelVector1), its targets
// (ModelVector4) and its states (ModelVector7).
struct Section
{
    int iOrder;
    int iCurrent;
    int iTarget;
    int iStates;
};

constexpr Section kLowShelf{1, 4, kEqLowShelfCoeffs, 0};
constexpr Section kLowBell{3, 10, kEqLowBellCoeffs, 2};
constexpr Section kLowCut{3, 24, kEqLowCutCoeffs, 8};
constexpr Section kLowMid{3, 38, kEqLowMidCoeffs, 14};
constexpr Section kHighMid{3, 52, kEqHighMidCoeffs, 20};
constexpr Section kHighShelf{1, 66, kEqHighShelfCoeffs, 26};
constexpr Section kHighBell{3, 72, kEqHighBellCoeffs, 28};
constexpr Section kHighCut{3, 86, kEqHighCutCoeffs, 34};

constexpr int kSectionCoeffs = 7;

// Jury's conditions on z^3 + a z^2 + b z + c, the denominator d^3 - a1 d^2 -
// a2 d - a3 written in z = d + 1. The three linear ones hold along a path when
// they hold at its ends; the two quadratic ones may fail in between.
struct CubicInZ
{
    double a, b, c;

    explicit CubicInZ(const float* pDen)
    {
        const double a1 = pDen[0], a2 = pDen[1], a3 = pDen[2];
        a = -3.0 - a1;
        b = 3.0 + 2.0 * a1 - a2;
        c = -1.0 - a1 + a2 - a3;
    }
    CubicInZ(const CubicInZ& p, const CubicInZ& q, double t)
        : a(p.a + (q.a - p.a) * t), b(p.b + (q.b - p.b) * t), c(p.c + (q.c - p.c) * t)
    {
    }

    bool LinearConditions() const
    {
        return 1.0 + a + b + c > 0.0 && 1.0 - a + b - c > 0.0 && std::fabs(c) < 1.0;
    }
    // 1 - c^2 -/+ (a c - b): both positive for a stable set.
    double Quadratic(double fSign) const { return 1.0 - c * c - fSign * (a * c - b); }
};

// The smallest value on 0..1 of the quadratic through (0, q0), (1/2, qh), (1, q1).
double MinimumOnPath(double q0, double qh, double q1)
{
    const double c2 = 2.0 * (q0 - 2.0 * qh + q1);
    const double c1 = q1 - q0 - c2;
    double fMin = std::min(q0, q1);
    if (c2 > 0.0) {
        const double t = -c1 / (2.0 * c2);
        if (t > 0.0 && t < 1.0)
            fMin = std::min(fMin, q0 + (c1 + c2 * t) * t);
    }
    return fMin;
}

void RunSection(const KernelContext& ctx, const BlockSmoothing& smoothing, const Section& s,
                float* pLeft, float* pRight, int iCount)
{
    float* current = ctx.ModelVector1 + s.iCurrent;
    const float* target = ctx.ModelVector4 + s.iTarget;
    float* states = ctx.ModelVector7 + s.iStates;
    if (s.iOrder == 1) {
        // First-order blends of stable sets stay stable: their region is an interval.
        ProcessSmoothedSection<1>(smoothing, current, target, states, pLeft, pRight, iCount);
        return;
    }
    // The path this call would take; where it leaves the stable region the
    // section goes straight to its target (a stable table set) instead.
    float fFrom[kSectionCoeffs], fTo[kSectionCoeffs];
    for (int k = 0; k < kSectionCoeffs; ++k) {
        fTo[k] = current[k];
        fFrom[k] = smoothing.Advance(fTo[k], target[k]).fStart;
    }
    if (!EqSectionPathStable(fFrom, fTo))
        std::copy(target, target + kSectionCoeffs, current);
    ProcessSmoothedSection<3>(smoothing, current, target, states, pLeft, pRight, iCount);
}

// The section an outer band runs; the others keep their coefficients and
// states until they are selected again.
const Section& Selected(float fType, const Section& shelf, const Section& bell, const Section& cut)
{
    switch (SelectEqBandType(fType)) {
    case EqBandType::Shelf: return shelf;
    case EqBandType::Bell: return bell;
    case EqBandType::Cut: break;
    }
    return cut;
}

} // namespace

bool EqSectionPathStable(const float* pFrom, const float* pTo)
{
    const CubicInZ p(pFrom + 4), q(pTo + 4), h(p, q, 0.5);
    if (!p.LinearConditions() || !q.LinearConditions())
        return false; // also every set that is no number
    for (double fSign : {1.0, -1.0})
        if (!(MinimumOnPath(p.Quadratic(fSign), h.Quadratic(fSign), q.Quadratic(fSign)) > 0.0))
            return false;
    return true;
}

EqKernelRecord MakeEqKernelRecord(double fSampleRateHz, int iControlInterval)
{
    EqKernelRecord record;
    record.iCapacity = std::min(iControlInterval, kEqScratchFrames);
    record.frame = circuit::MakeFrameRateConstants(fSampleRateHz);
    record.fPole = circuit::SmoothingPole(fSampleRateHz);
    return record;
}

void RunEqBlockKernel(const KernelContext& ctx, const EqKernelRecord& record)
{
    auto* pScratch = static_cast<EqKernelScratch*>(ctx.Scratch);
    if (!pScratch)
        return;
    circuit::FrameConfig config;
    config.rates = record.frame;
    config.iCapacity = record.iCapacity;
    config.bDryDelay = false; // no latency: the dry part is the input itself
    const circuit::FrameBuffers buffers = pScratch->Buffers();

    const float* controls = ctx.ModelVector4;
    circuit::RunKernelFrame(ctx, config, buffers, [&](float* pLeft, float* pRight, int iFrames, bool bReset) {
        const BlockSmoothing smoothing(record.fPole, iFrames, bReset);
        RunSection(ctx, smoothing, Selected(controls[kEqLowTypeSelect], kLowShelf, kLowBell, kLowCut), pLeft,
                   pRight, iFrames);
        RunSection(ctx, smoothing, kLowMid, pLeft, pRight, iFrames);
        RunSection(ctx, smoothing, kHighMid, pLeft, pRight, iFrames);
        RunSection(ctx, smoothing, Selected(controls[kEqHighTypeSelect], kHighShelf, kHighBell, kHighCut),
                   pLeft, pRight, iFrames);
    });
}

} // namespace Quorvel
