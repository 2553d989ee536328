#pragma once

// The chain of small lookups that turns the equaliser's band settings into
// filter coefficients. The control kernel runs it band by band on its own
// rate's table; the response curve runs it for all four bands on the 192 kHz
// table, so the curve shows the filters the audio runs.
// Single precision, no allocation, no state: any thread may call these.

#include "models/eq/EqTables.h"

#include <cstdint>

namespace Quorvel {

enum class EqBandType : int
{
    Shelf = 0,
    Bell = 1,
    Cut = 2,
};

// Below 0.33333334 the shelf, from 0.6666667 up the cut, the bell between. Every
// caller decides through here, so a value that is no number is a shelf for all.
inline EqBandType SelectEqBandType(float fType)
{
    if (!(fType >= 0.33333334f))
        return EqBandType::Shelf;
    return fType >= 0.6666667f ? EqBandType::Cut : EqBandType::Bell;
}

// A table position held in 0..23; NaN reads as 0. Out-of-range values would
// otherwise index before or beyond the sub-tables.
inline float ClampEqPosition(float fPosition)
{
    constexpr float kMax = static_cast<float>(kEqPositionMax);
    return fPosition >= 0.0f ? (fPosition <= kMax ? fPosition : kMax) : 0.0f;
}

// Position of a frequency or gain value; a Q value q is looked up at 1 - q.
inline float EqValuePosition(float fValue)
{
    return ClampEqPosition(static_cast<float>(kEqPositionMax) * fValue);
}

// One axis of rows (shelves, cuts): the warp read at the position picks two
// neighbouring rows and the fraction between them. Writes iNumValues numerator
// and iDenValues denominator values.
void RowLookup(const float* pTable, const EqRowBand& band, float fPosition, float* pNum,
               float* pDen);

// A bell grid over two or three axes. pPositions holds one position per axis
// (frequency, [Q,] gain). Per axis, pCells receives the numerator cell and the
// denominator cell, each times the axis stride, and pFractions the two
// fractions. Writes 4 numerator and 3 denominator values.
void GridLookup(const float* pTable, const EqGridBand& band, const float* pPositions,
                float* pNum, float* pDen, int32_t* pCells, float* pFractions);

// A first-order group: D, b1 and a1 (the second denominator entry is never used).
struct EqShelfCoeffs
{
    float afNum[2];
    float afDen[2];
};

// A third-order group: D, b1, b2, b3 and a1, a2, a3 (the fourth denominator
// entry is never used).
struct EqSectionCoeffs
{
    float afNum[4];
    float afDen[4];
};

// Where a two- or three-axis grid was read: per axis the numerator then the
// denominator cell (times the axis stride), and their fractions.
struct EqBellPosition2
{
    int32_t aiCells[4];
    float afFractions[4];
};

struct EqBellPosition3
{
    int32_t aiCells[6];
    float afFractions[6];
};

// The coefficients of the four bands. The lookup writes the fields of the band
// types selected and those of the two mids; the others keep their contents.
struct EqCoefficientBlock
{
    int32_t iFlag;
    float fLowType;
    EqShelfCoeffs lowShelf;
    EqSectionCoeffs lowBell;
    EqBellPosition2 lowBellAt;
    EqSectionCoeffs lowCut;
    EqSectionCoeffs lowMid;
    EqBellPosition3 lowMidAt;
    EqSectionCoeffs highMid;
    EqBellPosition3 highMidAt;
    float fHighType;
    EqShelfCoeffs highShelf;
    EqSectionCoeffs highBell;
    EqBellPosition2 highBellAt;
    EqSectionCoeffs highCut;
};
static_assert(sizeof(EqCoefficientBlock) == 99 * 4, "a record of four-byte fields");

// Fills the block from the first twelve parameter values (parameter order of
// the model) on a table of the ControlTables layout. Values outside 0..1, and
// values that are no number, are held inside the table.
void LookupEqCoefficients(const float* pTable, const float* pParams, uint8_t iFlag,
                          EqCoefficientBlock& block);

// The same on the 192 kHz table, which the response curve shows.
void LookupEqCoefficients(const float* pParams, uint8_t iFlag, EqCoefficientBlock& block);

} // namespace Quorvel
