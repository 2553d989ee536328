#pragma once

// The de-esser's static level curve for the response display: output level
// against input level (dB) at a "Threshold" setting, from the level-curve rows.

// Largest number of levels one request may carry.
constexpr int kDeesserCurveMaxPoints = 2000;

// Writes iCount output levels for iCount input levels. pValues holds the
// parameter values in record order; only "Threshold" is read (above 1 or NaN
// counts as 1, below 0 as 0). A NaN input level reads as -72 dB, levels beyond
// +-72 dB as +-72 dB. More than kDeesserCurveMaxPoints levels, or a null array
// with a positive count, is refused (false) and writes nothing; a count below 1
// writes nothing. The mode argument is the display-curve operation's and unused.
bool DeesserCurve(float* pOutput, const float* pInput, int iCount, const float* pValues, int iMode);
