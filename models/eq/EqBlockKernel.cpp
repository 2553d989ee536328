#include "models/eq/EqBlockKernel.h"

#include "models/eq/EqCoefficientLookup.h"
#include "models/eq/EqTables.h"
#include "models/common/StableSectionGlide.h"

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
    // Third-order blends need not be stable; the glide keeps every set on its
    // way stable, its coordinates in the seven unused elements after the set.
    // The tables start those with a twin of the set, whose last element (a3 of
    // a stable set) is negative: the glide reads that as not yet split.
    circuit::GlideStableSection(smoothing, current, current + kSectionCoeffs, target, states, pLeft, pRight,
                                iCount);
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
