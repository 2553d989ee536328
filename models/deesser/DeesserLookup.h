#pragma once

// The de-esser's table lookups, shared by its kernels, its curve function and
// the build-time table generator: the control tables' warp, coefficient-set and
// threshold-curve lookups, and the gain curves' logarithmic grid.
// Single precision in the kernels; no allocation, no calls out.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "models/deesser/DeesserTables.h"

// --- Control tables ----------------------------------------------------------

// A 25-point curve over a 0..1 value: point k belongs to k/23, point 24 repeats
// point 23 so that the value 1 interpolates inside the table.
inline float DeesserCurvePoint(const float* pCurve, float fValue)
{
    const float x = 23.0f * fValue;
    const int i = std::clamp(static_cast<int>(x), 0, 23);
    return pCurve[i] + (pCurve[i + 1] - pCurve[i]) * (x - static_cast<float>(i));
}

// The coefficient set (c0..c4) of a section at a slewed "Frequency": the warp
// gives a row position in 0..1 (below 1, so row 10 is only ever the upper
// neighbour), then rows j and j + 1 are interpolated.
inline void DeesserCoefficientSet(const float* pTables, const DeesserControlSection& section, float fValue,
                                  float* pOut)
{
    const float y = 10.0f * DeesserCurvePoint(pTables + section.iWarp, fValue);
    const int j = std::clamp(static_cast<int>(y), 0, kDeesserRowCount - 2);
    const float f = y - static_cast<float>(j);
    const float* pTriple = pTables + section.iTriples + 3 * j;
    const float* pPair = pTables + section.iPairs + 2 * j;
    for (int k = 0; k < 3; ++k)
        pOut[k] = pTriple[k] + (pTriple[k + 3] - pTriple[k]) * f;
    for (int k = 0; k < 2; ++k)
        pOut[3 + k] = pPair[k] + (pPair[k + 2] - pPair[k]) * f;
}

// The threshold offset (dB) of section 2 or 3 at a slewed "Threshold"; no warp.
inline float DeesserThresholdOffset(const float* pTables, const DeesserControlSection& section, float fValue)
{
    return DeesserCurvePoint(pTables + section.iCurve, fValue);
}

// --- Gain curves ---------------------------------------------------------------

// Gain in dB at the lookup input v = d / 80 (d the level difference in dB),
// read around the curve's centre entry B: 22 entries an octave of |v| with a
// linear mantissa in between, B + 22 L for v > 0 and B - 22 - 22 L for v < 0
// where L = -log2|v| (23 at v = 0). Beyond +-0.99999988 the ends are read; a
// NaN input means no reduction (0 dB) and never reads the table.
inline float DeesserGainCurve(const float* pCentre, float v)
{
    constexpr float kLimit = 0.99999988f;
    if (std::isnan(v))
        return 0.0f;
    v = std::min(std::max(v, -kLimit), kLimit);
    int iOctave = kDeesserCurveOctaves;
    float f = 0.0f;
    if (v != 0.0f)
    {
        uint32_t uBits;
        std::memcpy(&uBits, &v, sizeof uBits);
        const int iExponent = static_cast<int>((uBits >> 23) & 0xffu);
        const float fAbs = std::fabs(v);
        if (iExponent > 104)
        {
            iOctave = 127 - iExponent;
            f = static_cast<float>(uBits & 0x7fffffu) * (1.0f / 8388608.0f);
        }
        else
        {
            f = fAbs * 4194304.0f; // |v| < 2^-22: linear down to 0
        }
    }
    const bool bNegative = v < 0.0f;
    const float r = 22.0f * (bNegative ? 1.0f - f : f);
    const int k = static_cast<int>(r);
    const float t = r - static_cast<float>(k);
    const int iIndex = (bNegative ? -22 * iOctave : 22 * iOctave) - k;
    return pCentre[iIndex] + t * (pCentre[iIndex - 1] - pCentre[iIndex]);
}

// The lookup input v that entry B + m stands for, or NaN for the entries the
// lookup never reads (m in -21..-1, below -529 and above 506).
inline double DeesserCurveEntryInput(int m)
{
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    constexpr int kZeroEntry = kDeesserCurveStepsPerOctave * kDeesserCurveOctaves; // 506: v = 0
    constexpr int kSteps = kDeesserCurveStepsPerOctave;
    if (m >= 0)
    {
        if (m > kZeroEntry)
            return kNone;
        if (m >= kZeroEntry - kSteps)
            return std::ldexp((kZeroEntry - m) / double(kSteps), -(kDeesserCurveOctaves - 1));
        const int iOctave = (m + kSteps - 1) / kSteps;
        const int k = kSteps * iOctave - m;
        return std::ldexp(1.0 + k / double(kSteps), -iOctave);
    }
    const int n = -m;
    if (n < kSteps || n > kZeroEntry + kSteps + 1)
        return kNone;
    if (n >= kZeroEntry)
    {
        // Entry B - 529 is read with weight 0 only: it stands for v = -0 too.
        const int k = std::min(n - kZeroEntry, kSteps);
        return -std::ldexp(1.0 - k / double(kSteps), -(kDeesserCurveOctaves - 1));
    }
    const int iOctave = n / kSteps;
    const int k = n - kSteps * iOctave;
    return -std::ldexp(2.0 - k / double(kSteps), -iOctave);
}
