#pragma once

// Helpers of the EQ model's tests: rates, responses through the curve's own
// evaluation, and the stability of stored sections.

#include "models/common/RationalResponse.h"
#include "models/eq/EqCoefficientLookup.h"
#include "models/eq/EqTables.h"
#include "models/eq/tools/SectionStability.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Quorvel::eqtest {

inline const EqRateTables& Rate(int i)
{
    return kEqRateTables[i];
}

inline const EqRateTables& Rate44()
{
    return kEqRateTables[0];
}

inline const EqRateTables& Rate192()
{
    return kEqRateTables[kEqRateCount - 1];
}

inline double Fs(const EqRateTables& t)
{
    return static_cast<double>(t.iSampleRate);
}

inline int32_t IntBits(float f)
{
    int32_t i;
    std::memcpy(&i, &f, sizeof i);
    return i;
}

// |H| in dB of a group at hz: order 1 (shelves) or 3.
inline double GroupDb(const float* pNum, const float* pDen, int iOrder, double hz, double fs)
{
    ComplexPoint h;
    EvaluateRationalResponse(h, pNum, iOrder + 1, pDen, iOrder + 1, static_cast<float>(hz / fs));
    return 20.0 * std::log10(std::hypot(static_cast<double>(h.re), static_cast<double>(h.im)));
}

inline double SectionDb(const EqSectionCoeffs& c, double hz, double fs)
{
    return GroupDb(c.afNum, c.afDen, 3, hz, fs);
}

inline double ShelfDb(const EqShelfCoeffs& c, double hz, double fs)
{
    return GroupDb(c.afNum, c.afDen, 1, hz, fs);
}

// The twelve visible parameters at their defaults, then changed by the caller.
inline std::vector<float> DefaultParams()
{
    return {1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 0.0f, 1.0f};
}

inline EqCoefficientBlock Lookup(const EqRateTables& t, const std::vector<float>& params)
{
    EqCoefficientBlock block{};
    LookupEqCoefficients(t.afControlTables, params.data(), 0, block);
    return block;
}

inline bool PolesInside(const float* pDen, int iOrder)
{
    double a[3];
    for (int j = 0; j < iOrder; ++j)
        a[j] = pDen[j];
    return eqtools::DeltaPolesInside(a, iOrder);
}

// Log-spaced frequencies from lo to hi Hz.
inline std::vector<double> LogSweep(double lo, double hi, int points)
{
    std::vector<double> f;
    for (int i = 0; i < points; ++i)
        f.push_back(lo * std::pow(hi / lo, i / static_cast<double>(points - 1)));
    return f;
}

} // namespace Quorvel::eqtest
