#pragma once

// Control-rate half of the equaliser model: once per control interval it notes
// which parameters moved, slews each selected band's own copies of its values
// towards the parameters and, while a band moves (or on a reset), looks its
// coefficient group up in ModelVector2 and writes it into ModelVector4 for the
// audio kernel. Single precision; touches only the context's tables and the
// parameter values, calls out to nothing but the lookups, allocates nothing.

#include "models/common/KernelContext.h"

namespace Quorvel {

// Parameter order of the equaliser's records.
enum EqParameterIndex : int
{
    kEqParamLowType = 0,
    kEqParamLowFrequency,
    kEqParamLowGain,
    kEqParamLowMidFrequency,
    kEqParamLowMidGain,
    kEqParamLowMidQ,
    kEqParamHighMidFrequency,
    kEqParamHighMidGain,
    kEqParamHighMidQ,
    kEqParamHighType,
    kEqParamHighFrequency,
    kEqParamHighGain,
    kEqParamBypass,
    kEqParamEnable,
    kEqParamCount
};

inline constexpr int kEqVisibleParamCount = 12;

// ModelVector3: the values last noted (0..12), then each band's slewed copies
// and the scratch of its last grid lookup.
enum EqControlState : int
{
    kEqSeenFirst = 0,
    kEqSlewLowShelf = 14,
    kEqSlewLowBell = 15,     // frequency, gain
    kEqScratchLowBell = 17,  // 4 cells (integers), 4 fractions
    kEqSlewLowCut = 25,
    kEqSlewLowMid = 26,      // frequency, 1 - Q, gain
    kEqScratchLowMid = 29,   // 6 cells, 6 fractions
    kEqSlewHighMid = 41,
    kEqScratchHighMid = 44,
    kEqSlewHighShelf = 56,
    kEqSlewHighBell = 57,
    kEqScratchHighBell = 59,
    kEqSlewHighCut = 67,
};

// One control update; fSlewStep is the largest move per update (10 x interval
// / rate, so a full move takes 0.1 s). The "_enable" result is left in the last
// parameter value.
void RunEqControlKernel(const KernelContext& ctx, float fSlewStep);

} // namespace Quorvel
