/*
 * Computes output levels in two interpolations: "Threshold" first picks a blend of two
 * neighbouring table rows, built once per call, then each input level is interpolated between two
 * points of that blended curve.
 */
#include "models/deesser/DeesserCurve.h"

#include <algorithm>
#include <cmath>

#include "models/deesser/DeesserControlKernel.h"
#include "models/deesser/DeesserLookup.h"
#include "models/deesser/DeesserTables.h"

namespace
{

constexpr int kZeroDbPoint = 37;          // 0-based grid point of 0 dB
constexpr float kLevelRangeDb = 72.0f;
constexpr float kLevelLimit = 0.9999999f; // keeps the grid index below the last point

} // namespace

bool DeesserCurve(float* pOutput, const float* pInput, int iCount, const float* pValues, int)
{
    if (iCount > kDeesserCurveMaxPoints || (iCount > 0 && (pOutput == nullptr || pInput == nullptr || pValues == nullptr)))
        return false;
    if (iCount < 1)
        return true;

    float fThreshold = pValues[kDeesserParamThreshold];
    fThreshold = fThreshold >= 0.0f ? (fThreshold <= 1.0f ? fThreshold : 1.0f) : (std::isnan(fThreshold) ? 1.0f : 0.0f);

    // Fractional row through the row map, then this setting's curve.
    const float v = 10.0f * DeesserCurvePoint(kDeesserThresholdRowMap, fThreshold);
    // Stopping one row short of the last keeps e + 1 valid; w is taken after the clamp, so v =
    // 3.25 gives row 3 with weight 0.25.
    const int e = std::clamp(static_cast<int>(v), 0, kDeesserLevelRows - 2);
    const float w = v - static_cast<float>(e);
    float fCurve[kDeesserLevelGridPoints];
    const float* pLow = kDeesserLevelCurveTable[e];
    const float* pHigh = kDeesserLevelCurveTable[e + 1];
    for (int k = 0; k < kDeesserLevelGridPoints; ++k)
        fCurve[k] = pLow[k] + (pHigh[k] - pLow[k]) * w;

    for (int i = 0; i < iCount; ++i)
    {
        float u = pInput[i] * (1.0f / kLevelRangeDb);
        u = std::isnan(u) ? -kLevelLimit : std::clamp(u, -kLevelLimit, kLevelLimit);
        u *= 37.0f;
        // Floor, not truncation, keeps g in 0..1 below 0 dB: -10 dB gives u = -5.14, o = -6 and g
        // = 0.86, between points 31 and 32.
        const float fFloor = std::floor(u);
        const int o = static_cast<int>(fFloor);
        const float g = u - fFloor;
        const float* c = fCurve + kZeroDbPoint + o;
        pOutput[i] = c[0] + (c[1] - c[0]) * g;
    }
    return true;
}
