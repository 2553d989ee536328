#pragma once

// The equaliser's response curve for the host application's display: the
// magnitude of its four bands in series, always from the 192 kHz table, so the
// curve is the same at every instance rate. Stateless; no allocation.

#include "models/eq/EqCoefficientLookup.h"

#include <cstdint>

namespace Quorvel {

inline constexpr int kEqCurveMaxPoints = 2000;

// pOutput[i] := |H| (linear) of the block's selected sections at pFrequencies[i]
// (fractions of 192 kHz), for i < iCount; nothing else is written.
void EvaluateEqCurve(float* pOutput, const float* pFrequencies, int iCount,
                     const EqCoefficientBlock& block);

// The curve for parameter values in 0..1 (model order, entries 0..11 read).
// Refuses (false, nothing written) more than kEqCurveMaxPoints points, or a
// null array with a positive count; no points writes nothing.
bool EqCurve(float* pOutput, const float* pFrequencies, int iCount, const float* pValues,
             uint8_t iFlag);

} // namespace Quorvel
