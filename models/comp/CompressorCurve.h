#pragma once

// The compressor's static input-to-output curve for the maker's host
// application, interpolated from the display grid (CompressorTables.h). The
// grid is drawn from the published levels and does not follow the sound
// exactly.

// Largest number of levels one request may carry.
constexpr int kCompressorCurveMaxLevels = 2000;

// Writes the output level in dB for each of count input levels in dB (pOutput
// may equal pInput). pValues holds the parameter values in record order; only
// Ratio and Threshold are read, each clamped to 0..1 (NaN reads as 0). The
// flag is the display-curve operation's and unused. count <= 0 writes nothing
// and succeeds; above kCompressorCurveMaxLevels, or null pointers with a
// positive count, are refused (false, nothing written).
bool CompressorCurve(float* pOutput, const float* pInput, int iCount, const float* pValues, bool bFlag);
