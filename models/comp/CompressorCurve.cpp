/*
 * Computes output levels for a list of input levels from the Ratio and Threshold settings. Each
 * setting passes through an axis table to a position in a grid of stored curves; the four
 * surrounding curves are blended into one, which is then read with linear interpolation at each
 * input level.
 */
#include "models/comp/CompressorCurve.h"

#include <cmath>

#include "models/comp/CompressorControlKernel.h"
#include "models/comp/CompressorTables.h"

namespace
{

constexpr float kLevelLimit = 0.99999988f; // keeps the level inside the last interval
constexpr float kInverseRange = 0.013888889f; // 1/72 dB
constexpr int kZeroDbPoint = 38;
constexpr int kPointsPerRange = 37;

// 0..1; NaN reads as 0, so no axis is read outside its entries.
float Unit(float v)
{
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// The axis at 23 v, linearly between its entries; v in 0..1.
float AxisAt(const float* pAxis, float v)
{
    const float p = 23.0f * v;
    const int i = static_cast<int>(p);
    return pAxis[i] + (p - static_cast<float>(i)) * (pAxis[i + 1] - pAxis[i]);
}

} // namespace

bool CompressorCurve(float* pOutput, const float* pInput, int iCount, const float* pValues, bool)
{
    // Comes before the pointer checks, so an empty request succeeds even with null pointers.
    if (iCount <= 0)
        return true;
    if (iCount > kCompressorCurveMaxLevels || pOutput == nullptr || pInput == nullptr || pValues == nullptr)
        return false;
    const float g = 5.0f * AxisAt(DisplayRatioAxis, Unit(pValues[kCompParamRatio]));
    const float o = 20.0f * AxisAt(DisplayThresholdAxis, Unit(pValues[kCompParamThreshold]));
    const int m = static_cast<int>(g); // the axes top out below 1: m <= 4, t <= 19
    const int t = static_cast<int>(o);
    const float fr = g - static_cast<float>(m);
    const float ft = o - static_cast<float>(t);
    // Ratio varies fastest in the grid: the next Ratio position is one curve further on, the next
    // Threshold position a whole row of curves.
    const float* e00 = DisplayCurveGrid + (m + kDisplayRatioPositions * t) * kDisplayCurvePoints;
    const float* e10 = e00 + kDisplayCurvePoints;
    const float* e01 = e00 + kDisplayRatioPositions * kDisplayCurvePoints;
    const float* e11 = e01 + kDisplayCurvePoints;
    float curve[kDisplayCurvePoints];
    for (int k = 0; k < kDisplayCurvePoints; ++k)
        curve[k] = (1.0f - fr) * (1.0f - ft) * e00[k] + fr * (1.0f - ft) * e10[k] + (1.0f - fr) * ft * e01[k] +
                   fr * ft * e11[k];
    for (int i = 0; i < iCount; ++i)
    {
        float y = pInput[i] * kInverseRange;
        y = y < kLevelLimit ? y : kLevelLimit; // NaN takes the top
        y = y > -kLevelLimit ? y : -kLevelLimit;
        const float z = static_cast<float>(kPointsPerRange) * y;
        // Floor, not a plain cast, keeps the fraction in 0..1 below zero. An input of -36 gives z
        // = -18.5, so j = -19 and f = 0.5, halfway between curve points 19 and 20.
        const int j = static_cast<int>(std::floor(z)); // -37 .. 36
        const float f = z - static_cast<float>(j);
        const float* c = curve + kZeroDbPoint + j;
        pOutput[i] = c[0] + f * (c[1] - c[0]);
    }
    return true;
}
