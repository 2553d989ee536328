/*
 * Computes the equaliser's magnitude response from one coefficient block. EqCurve checks the
 * request, has LookupEqCoefficients fill the block once, and hands it to EvaluateEqCurve, which
 * multiplies the complex responses of the four bands at each point and writes the length of the
 * product. The outer bands first pick shelf, bell or cut by their type value.
 */
#include "models/eq/EqCurve.h"

#include "models/common/RationalResponse.h"

#include <cmath>

namespace Quorvel {

namespace {

// A band's response at x multiplied into h.
template <int Order, class Coeffs>
inline void MultiplyBand(ComplexPoint& h, const Coeffs& c, float x)
{
    ComplexPoint b;
    EvaluateRationalResponse(b, c.afNum, Order + 1, c.afDen, Order + 1, x);
    // Both parts need the old h.re and h.im, so the results wait in locals until both are
    // computed.
    const float re = h.re * b.re - h.im * b.im;
    const float im = h.re * b.im + b.re * h.im;
    h.re = re;
    h.im = im;
}

template <class Shelf, class Section>
inline void MultiplyOuterBand(ComplexPoint& h, float fType, const Shelf& shelf, const Section& bell,
                              const Section& cut, float x)
{
    switch (SelectEqBandType(fType)) {
    case EqBandType::Shelf: MultiplyBand<1>(h, shelf, x); break;
    case EqBandType::Bell: MultiplyBand<3>(h, bell, x); break;
    case EqBandType::Cut: MultiplyBand<3>(h, cut, x); break;
    }
}

} // namespace

void EvaluateEqCurve(float* pOutput, const float* pFrequencies, int iCount,
                     const EqCoefficientBlock& block)
{
    // Point by point, the bands in signal order: the same products as a pass
    // per band over all points, without a working array.
    for (int i = 0; i < iCount; ++i) {
        const float x = pFrequencies[i];
        ComplexPoint h{1.0f, 0.0f, x};
        MultiplyOuterBand(h, block.fLowType, block.lowShelf, block.lowBell, block.lowCut, x);
        MultiplyBand<3>(h, block.lowMid, x);
        MultiplyBand<3>(h, block.highMid, x);
        MultiplyOuterBand(h, block.fHighType, block.highShelf, block.highBell, block.highCut, x);
        pOutput[i] = std::sqrt(h.re * h.re + h.im * h.im);
    }
}

bool EqCurve(float* pOutput, const float* pFrequencies, int iCount, const float* pValues,
             uint8_t iFlag)
{
    // The count is tested before the pointers, so an empty request succeeds even with null arrays.
    // Every refusal comes before the first write to pOutput.
    if (iCount > kEqCurveMaxPoints)
        return false;
    if (iCount <= 0)
        return true;
    if (pOutput == nullptr || pFrequencies == nullptr || pValues == nullptr)
        return false;
    EqCoefficientBlock block;
    LookupEqCoefficients(pValues, iFlag, block);
    EvaluateEqCurve(pOutput, pFrequencies, iCount, block);
    return true;
}

} // namespace Quorvel
