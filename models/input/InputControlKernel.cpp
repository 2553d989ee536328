/*
 * Turns the three control values into targets for the audio kernel. Each call clamps the values,
 * notes whether one has moved, then slews six stored positions and looks up weights and
 * coefficients from them. Positions, last values and targets live in the context's tables and
 * carry over between calls. The audio kernel's activity comes back through another table and feeds
 * the enable output.
 */
#include "models/input/InputControlKernel.h"

#include "models/common/ControlKernelSteps.h"
#include "models/input/InputLookup.h"

#include <cmath>

namespace Quorvel {

namespace {

using circuit::SlewPosition;

// The three lookups of one filter: bypass weight, section rows, filter weight.
inline void UpdateFilterTargets(const float* pCoeffs, const InputFilterLayout& layout,
                                float* pPositions, float value, float h, float forcing,
                                float* pOut)
{
    // When a position reports no move, its lookup is skipped and the target from an earlier update
    // stays in force, so the output table must persist between updates.
    if (SlewPosition(pPositions[0], value, h, forcing))
        pOut[0] = LookupInputWeight(pCoeffs, layout.iBypassWeights, pPositions[0]);
    if (SlewPosition(pPositions[1], value, h, forcing))
        LookupInputRows(pCoeffs, layout, pPositions[1], pOut + 1, pOut + 5);
    if (SlewPosition(pPositions[2], value, h, forcing))
        pOut[8] = LookupInputWeight(pCoeffs, layout.iFilterWeights, pPositions[2]);
}

} // namespace

void RunInputControlKernel(InputControlContext& ctx, float fSlewPerUpdate)
{
    const float* coeffs = ctx.apTables[kInputCoefficients];
    float* memory = ctx.apTables[kInputControlMemory];
    float* out = ctx.apTables[kInputControlOutputs];
    float* p = ctx.pParams;
    const bool first = ctx.bFirstUpdate;

    // The records hold clamped values; clamping again keeps a NaN from
    // reaching the bypass ramp or the lookups.
    float values[3];
    for (int i = 0; i < 3; ++i)
        values[i] = circuit::ClampUnit(p[i]);

    circuit::WriteIntSlot(&out[kOutFirstUpdate], first ? 1 : 0);
    out[kOutBypass] = values[kParamBypass];

    // Sub-threshold drifts stay unremembered, so they add up until they count.
    float change = 0.0f;
    // NoteChange runs before the test of first, so a first update still records the values. With
    // the operands swapped, the next update would compare against stale memory.
    for (int i = 0; i < 3; ++i)
        if (circuit::NoteChange(values[i], memory[kMemLastLowCut + i]) && !first)
            change = 1.0f;
    out[kOutChange] = change;

    const float forcing = first ? 1.0f : 0.0f;
    // Values span 0 to 1, so a step of 1 covers any distance in one update. Otherwise a multiplier
    // of 2 doubles the step.
    const float h = (!first && ctx.bSmoothing)
                        ? static_cast<float>(ctx.iStepMultiplier) * fSlewPerUpdate
                        : 1.0f;
    float* positions = memory + kMemPositions;
    UpdateFilterTargets(coeffs, kInputLowCutLayout, positions, values[kParamLowCut], h, forcing,
                        out + kOutLowCut);
    // High Cut slews positions 3 to 5, apart from Low Cut's 0 to 2.
    UpdateFilterTargets(coeffs, kInputHighCutLayout, positions + 3, values[kParamHighCut], h,
                        forcing, out + kOutHighCut);

    // Busy while the audio kernel hears signal or a parameter has just moved.
    p[kParamEnable] = std::fmax(ctx.apTables[kInputActivity][0], change);
}

// The index must pick the row of the wrapper's own rate; nothing here checks it.
void InputControlKernel44a(InputControlContext& ctx) { RunInputControlKernel(ctx, kInputRateData[0].fSlewPerUpdate); }
void InputControlKernel48a(InputControlContext& ctx) { RunInputControlKernel(ctx, kInputRateData[1].fSlewPerUpdate); }
void InputControlKernel88a(InputControlContext& ctx) { RunInputControlKernel(ctx, kInputRateData[2].fSlewPerUpdate); }
void InputControlKernel96a(InputControlContext& ctx) { RunInputControlKernel(ctx, kInputRateData[3].fSlewPerUpdate); }
void InputControlKernel176a(InputControlContext& ctx) { RunInputControlKernel(ctx, kInputRateData[4].fSlewPerUpdate); }
void InputControlKernel192a(InputControlContext& ctx) { RunInputControlKernel(ctx, kInputRateData[5].fSlewPerUpdate); }

} // namespace Quorvel
