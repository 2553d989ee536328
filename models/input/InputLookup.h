#pragma once

// Lookups into the input model's coefficient table, shared by the control
// kernel (which smooths their results into targets for the audio) and the
// filter curve (which draws them), so both see the same filter.

#include "models/common/ControlKernelSteps.h"
#include "models/input/InputTables.h"

namespace Quorvel {

// A filter's interpolated section and weights at one position: its response is
// fBypassWeight + fFilterWeight * H(w), H from the row.
struct InputFilterSetting
{
    float fBypassWeight;
    float afNum[4]; // b0..b3
    float afDen[4]; // a1..a3; the fourth entry is padding for the curve
    float fFilterWeight;
};

// Index of the lower neighbour at t, kept inside the table's segments.
inline int InputFloorIndex(float t, int iLast)
{
    if (!(t >= 0.0f))
        return 0;
    if (t >= static_cast<float>(iLast))
        return iLast;
    return static_cast<int>(t); // t >= 0, so truncation is the floor
}

// A weight list read at 8*x; the guard entry serves x = 1.
inline float LookupInputWeight(const float* pTable, int iSegment, float x)
{
    const float t = 8.0f * x;
    const int k = InputFloorIndex(t, kInputSteps - 1);
    const float* w = pTable + iSegment + k;
    return w[0] + (t - static_cast<float>(k)) * (w[1] - w[0]);
}

// Where a position falls: the position curve read at 23*x, times 8, picks
// two neighbouring rows (k, k + 1) and the fraction phi between them; the
// curve ends below 1, so the last pair is 7-8. Between two positions with the
// same curve piece and row pair, the lookup is a straight line.
struct InputRowPoint
{
    int iCurvePiece;
    int k;
    float phi;
};

inline InputRowPoint LocateInputRows(const float* pTable, const InputFilterLayout& layout, float x)
{
    const float u = static_cast<float>(kInputCurveSegments) * x;
    const int i = InputFloorIndex(u, kInputCurveSegments);
    const float* curve = pTable + layout.iPositionCurve + i;
    const float c = curve[0] + (u - static_cast<float>(i)) * (curve[1] - curve[0]);
    const float r = 8.0f * c;
    const int k = InputFloorIndex(r, kInputSteps - 2);
    return InputRowPoint{i, k, r - static_cast<float>(k)};
}

inline void LookupInputRows(const float* pTable, const InputFilterLayout& layout, float x,
                            float* pNum, float* pDen)
{
    const InputRowPoint point = LocateInputRows(pTable, layout, x);
    const int k = point.k;
    const float phi = point.phi;
    const float* num = pTable + layout.iNumerators + 4 * k;
    for (int m = 0; m < 4; ++m)
        pNum[m] = num[m] + phi * (num[4 + m] - num[m]);
    const float* den = pTable + layout.iDenominators + 3 * k;
    for (int m = 0; m < 3; ++m)
        pDen[m] = den[m] + phi * (den[3 + m] - den[m]);
}

inline InputFilterSetting LookupInputFilter(const float* pTable, const InputFilterLayout& layout,
                                            float x)
{
    InputFilterSetting s{};
    s.fBypassWeight = LookupInputWeight(pTable, layout.iBypassWeights, x);
    LookupInputRows(pTable, layout, x, s.afNum, s.afDen);
    s.fFilterWeight = LookupInputWeight(pTable, layout.iFilterWeights, x);
    return s;
}

} // namespace Quorvel
