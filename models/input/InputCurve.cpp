#include "models/input/InputCurve.h"

#include "models/common/RationalResponse.h"
#include "models/input/InputLookup.h"

#include <cmath>

namespace Quorvel {

namespace {

// The curve's coefficient table: the 192 kHz one, so a point at f Hz is f/192000.
const float* CurveTable()
{
    return kInputRateData[kInputRateCount - 1].afTable3;
}

// Response of one filter stage: bypass weight + filter weight * H.
inline ComplexPoint StageResponse(const InputFilterSetting& s, float x)
{
    ComplexPoint h;
    EvaluateRationalResponse(h, s.afNum, 4, s.afDen, 4, x);
    return ComplexPoint{s.fFilterWeight * h.re + s.fBypassWeight, s.fFilterWeight * h.im, x};
}

inline ComplexPoint Multiply(const ComplexPoint& a, const ComplexPoint& b)
{
    return ComplexPoint{a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re, a.x};
}

} // namespace

bool InputCurve(float* pOutput, const float* pPoints, int iCount, const float* pValues,
                bool /*bFlag*/)
{
    if (iCount > kInputCurveMaxPoints)
        return false;
    const float* table = CurveTable();
    const InputFilterSetting low =
        LookupInputFilter(table, kInputLowCutLayout, circuit::ClampUnit(pValues[0]));
    const InputFilterSetting high =
        LookupInputFilter(table, kInputHighCutLayout, circuit::ClampUnit(pValues[1]));
    for (int i = 0; i < iCount; ++i) {
        const float x = pPoints[i];
        const ComplexPoint a = Multiply(StageResponse(low, x), StageResponse(high, x));
        pOutput[i] = std::sqrt(a.re * a.re + a.im * a.im);
    }
    return true;
}

} // namespace Quorvel
