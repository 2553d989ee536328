#include "models/eq/EqControlKernel.h"

#include "models/common/ControlKernelSteps.h"
#include "models/eq/EqCoefficientLookup.h"

#include <initializer_list>

namespace Quorvel {

namespace {

constexpr float kPositionScale = static_cast<float>(kEqPositionMax);

// What one band update needs: the slew step, and 1 on a reset (every selected
// band recomputes, whatever its copies hold).
struct Step
{
    float fStep;
    float fForce;
};

// Slews every copy towards its target; true when any copy differed (or on a
// reset): then the band's group is looked up again.
bool SlewBand(float* pSlewed, std::initializer_list<float> targets, const Step& step)
{
    bool bMoved = false;
    int k = 0;
    for (float t : targets)
        bMoved = circuit::SlewPosition(pSlewed[k++], t, step.fStep, step.fForce) || bMoved;
    return bMoved;
}

void RowBand(const KernelContext& ctx, const EqRowBand& layout, int iSlewed, float fTarget,
             int iOutput, const Step& step)
{
    float* s = ctx.ModelVector3 + iSlewed;
    if (!SlewBand(s, {fTarget}, step))
        return;
    float* out = ctx.ModelVector4 + iOutput;
    RowLookup(ctx.ModelVector2, layout, kPositionScale * s[0], out, out + layout.iNumValues);
}

void GridBand(const KernelContext& ctx, const EqGridBand& layout, int iSlewed, int iScratch,
              std::initializer_list<float> targets, int iOutput, const Step& step)
{
    float* s = ctx.ModelVector3 + iSlewed;
    if (!SlewBand(s, targets, step))
        return;
    float positions[3];
    for (int k = 0; k < layout.iAxes; ++k)
        positions[k] = kPositionScale * s[k];
    int32_t cells[6];
    float fractions[6];
    float* out = ctx.ModelVector4 + iOutput;
    GridLookup(ctx.ModelVector2, layout, positions, out, out + 4, cells, fractions);
    float* scratch = ctx.ModelVector3 + iScratch;
    for (int k = 0; k < 2 * layout.iAxes; ++k) {
        circuit::WriteIntSlot(scratch + k, cells[k]);
        scratch[2 * layout.iAxes + k] = fractions[k];
    }
}

} // namespace

void RunEqControlKernel(const KernelContext& ctx, float fSlewStep)
{
    float* out = ctx.ModelVector4;
    float* state = ctx.ModelVector3;
    float* p = ctx.ParameterValues;
    const bool bReset = ctx.ResetFlag != 0;

    // Values arrive clamped from the records; clamping again keeps a stray NaN
    // from ever reaching a table index (it reads as 0, a shelf for the types).
    float v[kEqParamBypass + 1];
    for (int i = 0; i <= kEqParamBypass; ++i)
        v[i] = circuit::ClampUnit(p[i]);

    circuit::WriteIntSlot(out + kEqControlResetFlag, bReset ? 1 : 0);
    out[kEqBypassState] = v[kEqParamBypass];

    // A drift within the threshold accumulates until it counts.
    float fChange = 0.0f;
    for (int i = 0; i <= kEqParamBypass; ++i)
        if (circuit::NoteChange(v[i], state[kEqSeenFirst + i]) && !bReset)
            fChange = 1.0f;
    out[kEqParameterChangeFlag] = fChange;

    const Step step{(ctx.SmoothingEnabled && !bReset) ? static_cast<float>(ctx.UpdateCount) * fSlewStep
                                                      : 1.0f,
                    bReset ? 1.0f : 0.0f};

    // Only the selected type of an outer band is examined; the others stay frozen.
    out[kEqLowTypeSelect] = v[kEqParamLowType];
    switch (SelectEqBandType(v[kEqParamLowType])) {
    case EqBandType::Shelf:
        RowBand(ctx, kEqLowShelf, kEqSlewLowShelf, v[kEqParamLowGain], kEqLowShelfCoeffs, step);
        break;
    case EqBandType::Bell:
        GridBand(ctx, kEqLowBell, kEqSlewLowBell, kEqScratchLowBell,
                 {v[kEqParamLowFrequency], v[kEqParamLowGain]}, kEqLowBellCoeffs, step);
        break;
    case EqBandType::Cut:
        RowBand(ctx, kEqLowCut, kEqSlewLowCut, v[kEqParamLowFrequency], kEqLowCutCoeffs, step);
        break;
    }

    // The Q copies follow 1 - Q: Q 1 is the grid's first node.
    GridBand(ctx, kEqLowMid, kEqSlewLowMid, kEqScratchLowMid,
             {v[kEqParamLowMidFrequency], 1.0f - v[kEqParamLowMidQ], v[kEqParamLowMidGain]},
             kEqLowMidCoeffs, step);
    GridBand(ctx, kEqHighMid, kEqSlewHighMid, kEqScratchHighMid,
             {v[kEqParamHighMidFrequency], 1.0f - v[kEqParamHighMidQ], v[kEqParamHighMidGain]},
             kEqHighMidCoeffs, step);

    out[kEqHighTypeSelect] = v[kEqParamHighType];
    switch (SelectEqBandType(v[kEqParamHighType])) {
    case EqBandType::Shelf:
        RowBand(ctx, kEqHighShelf, kEqSlewHighShelf, v[kEqParamHighGain], kEqHighShelfCoeffs, step);
        break;
    case EqBandType::Bell:
        GridBand(ctx, kEqHighBell, kEqSlewHighBell, kEqScratchHighBell,
                 {v[kEqParamHighFrequency], v[kEqParamHighGain]}, kEqHighBellCoeffs, step);
        break;
    case EqBandType::Cut:
        RowBand(ctx, kEqHighCut, kEqSlewHighCut, v[kEqParamHighFrequency], kEqHighCutCoeffs, step);
        break;
    }

    const float fActivity = ctx.ModelVector5[0];
    p[kEqParamEnable] = fActivity > fChange ? fActivity : fChange;
}

} // namespace Quorvel
