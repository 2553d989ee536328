#pragma once

// Magnitude response of the input model's two filters for a response-curve
// display, drawn from the 192 kHz coefficient set whatever the host's rate.

namespace Quorvel {

// Largest number of points one request may carry.
inline constexpr int kInputCurveMaxPoints = 2000;

// Writes |H_lowcut * H_highcut| (linear) for each of count frequencies given
// as fractions of 192 kHz (f Hz -> f / 192000). values holds the parameter
// values in record order; Low Cut and High Cut are read and clamped to 0..1
// (NaN reads as 0). The flag is the display-curve operation's and unused.
// count <= 0 writes nothing; count above kInputCurveMaxPoints is refused
// (false, nothing written).
bool InputCurve(float* pOutput, const float* pPoints, int iCount, const float* pValues,
                bool bFlag);

} // namespace Quorvel
