/*
 * Turns twelve equaliser parameters into filter coefficients by interpolating in one flat float
 * table, with no filter design maths at run time. LookupEqCoefficients splits the parameters over
 * two outer bands and two mid bells. Shelves and cuts go through RowLookup, which blends two
 * neighbouring rows; bells go through GridLookup, which blends the corners of a two- or three-axis
 * grid cell. Both first bend their position through a warp curve stored in the same table. The
 * layout constants hold offsets into that table, so table and layouts must belong together.
 */
#include "models/eq/EqCoefficientLookup.h"

namespace Quorvel {

namespace {

constexpr float kPositionScale = static_cast<float>(kEqPositionMax);

// (tab[i+1] - tab[i]) * f + tab[i] at i, f of x >= 0, in that order of operations.
inline float LerpAt(const float* pTab, float x)
{
    // The cast drops the fraction, which equals floor only because x is not negative. Entry i + 1
    // is read even when f is 0, so the table must extend one entry past the largest i.
    const int i = static_cast<int>(x);
    const float f = x - static_cast<float>(i);
    return (pTab[i + 1] - pTab[i]) * f + pTab[i];
}

// A pair table read at a position: u (numerator column) and v (denominator column).
inline void PairLookup(const float* pPairs, float fPosition, float& u, float& v)
{
    // Pairs lie interleaved as u, v, u, v. Position 2.25 gives i = 2 and p at element 4, so u
    // blends elements 4 and 6 and v blends 5 and 7, a quarter of the way.
    const int i = static_cast<int>(fPosition);
    const float f = fPosition - static_cast<float>(i);
    const float* p = pPairs + 2 * i;
    u = (p[2] - p[0]) * f + p[0];
    v = (p[3] - p[1]) * f + p[1];
}

// Grid coordinate of one set on one axis: intervals * warp(23 * stage value).
inline void SplitCoordinate(const float* pWarp, int iIntervals, float fStage, int32_t& iCell,
                            float& fFraction)
{
    // With 8 intervals and a warp result of 0.4, c is 3.2: cell 3, fraction 0.2. The clamp comes
    // before the warp read, keeping the index in range whatever the stage value.
    const float c = static_cast<float>(iIntervals) *
                    LerpAt(pWarp, ClampEqPosition(kPositionScale * fStage));
    iCell = static_cast<int32_t>(c);
    fFraction = c - static_cast<float>(iCell);
}

// Bilinear value e of a grid of iWidth values a cell; axis 0 varies fastest.
inline void Interpolate2(const float* pGrid, int iWidth, int iOffset, int iStride1, float fa,
                         float fb, int iCount, float* pOut)
{
    // The digits in a weight's name are the steps taken on axis 0 and axis 1. The subtractions
    // save multiplications: fa - w11 is fa * (1 - fb). For fa = 0.25 and fb = 0.5 the weights are
    // w11 0.125, w01 0.375, w10 0.125 and w00 0.375, which sum to 1.
    const float w11 = fb * fa;
    const float w01 = (1.0f - fa) * fb;
    const float w10 = fa - w11;
    const float w00 = (1.0f - fa) - w01;
    // Offsets and strides count grid nodes, and iWidth converts them to floats. The axis 0
    // neighbour is simply the next node, so this relies on axis 0 having stride 1.
    const float* c00 = pGrid + iWidth * iOffset;
    const float* c10 = c00 + iWidth;
    const float* c01 = c00 + iWidth * iStride1;
    const float* c11 = c01 + iWidth;
    for (int e = 0; e < iCount; ++e)
        pOut[e] = 0.0f + c00[e] * w00 + c10[e] * w10 + c01[e] * w01 + c11[e] * w11;
}

inline void Interpolate3(const float* pGrid, int iWidth, int iOffset, int iStride1, int iStride2,
                         float fa, float fb, float fc, int iCount, float* pOut)
{
    // g and h are the two-axis products for fb; multiplying by fc gives the far side of axis 2,
    // and subtracting that from the product leaves the near side. Thus w110 is g - g * fc, or g *
    // (1 - fc).
    const float g = fb * fa;
    const float h = (1.0f - fa) * fb;
    const float w111 = fc * g;
    const float w011 = h * fc;
    const float w101 = (fa - g) * fc;
    const float w001 = ((1.0f - fa) - h) * fc;
    const float w110 = g - w111;
    const float w010 = h - w011;
    const float w100 = (fa - g) - w101;
    const float w000 = ((1.0f - fa) - h) - w001;
    const float* c000 = pGrid + iWidth * iOffset;
    const float* c100 = c000 + iWidth;
    const float* c010 = c000 + iWidth * iStride1;
    const float* c110 = c010 + iWidth;
    const float* c001 = c000 + iWidth * iStride2;
    const float* c101 = c001 + iWidth;
    const float* c011 = c001 + iWidth * iStride1;
    const float* c111 = c011 + iWidth;
    for (int e = 0; e < iCount; ++e)
        pOut[e] = 0.0f + c000[e] * w000 + c100[e] * w100 + c010[e] * w010 + c110[e] * w110 +
                  c001[e] * w001 + c101[e] * w101 + c011[e] * w011 + c111[e] * w111;
}

// A type value as the block keeps it: held in -1..1, and 0 (the shelf, as
// SelectEqBandType decides) when it is no number.
inline float ClampType(float t)
{
    // A NaN fails this test and the one below, so it ends at 0, while -1.5 fails only this one and
    // becomes -1.
    if (t >= -1.0f)
        return t <= 1.0f ? t : 1.0f;
    return t < -1.0f ? -1.0f : 0.0f;
}

} // namespace

void RowLookup(const float* pTable, const EqRowBand& band, float fPosition, float* pNum,
               float* pDen)
{
    // The warp result is scaled by the number of gaps between rows: 5 rows and a warp of 0.6 give
    // g = 2.4, so row 2 is blended 0.4 of the way to row 3.
    const float g = static_cast<float>(band.iRows - 1) *
                    LerpAt(pTable + band.iWarp, ClampEqPosition(fPosition));
    const int i = static_cast<int>(g);
    const float f = g - static_cast<float>(i);
    const float* num = pTable + band.iNumRows + band.iNumValues * i;
    for (int j = 0; j < band.iNumValues; ++j)
        pNum[j] = (num[band.iNumValues + j] - num[j]) * f + num[j];
    // Denominators sit in their own block with their own row width, but share the numerator's row
    // and fraction.
    const float* den = pTable + band.iDenRows + band.iDenValues * i;
    for (int j = 0; j < band.iDenValues; ++j)
        pDen[j] = (den[band.iDenValues + j] - den[j]) * f + den[j];
}

void GridLookup(const float* pTable, const EqGridBand& band, const float* pPositions,
                float* pNum, float* pDen, int32_t* pCells, float* pFractions)
{
    // Numerator and denominator get separate offsets because the pair table sends one position to
    // two different coordinates, which can fall in different cells.
    int32_t numOffset = 0;
    int32_t denOffset = 0;
    for (int k = 0; k < band.iAxes; ++k) {
        const EqGridAxis& axis = band.axes[k];
        float u, v;
        PairLookup(pTable + axis.iPairs, ClampEqPosition(pPositions[k]), u, v);
        int32_t numCell, denCell;
        float numFraction, denFraction;
        SplitCoordinate(pTable + axis.iWarp, axis.iNodes - 1, u, numCell, numFraction);
        SplitCoordinate(pTable + axis.iWarp, axis.iNodes - 1, v, denCell, denFraction);
        // Cells are stored already multiplied by the stride, so they can be summed directly: cells
        // 3 and 2 with strides 1 and 8 give 3 + 16 = 19. Even slots belong to the numerator and
        // odd ones to the denominator, so both output arrays need two entries per axis.
        pCells[2 * k] = numCell * axis.iStride;
        pCells[2 * k + 1] = denCell * axis.iStride;
        pFractions[2 * k] = numFraction;
        pFractions[2 * k + 1] = denFraction;
        numOffset += pCells[2 * k];
        denOffset += pCells[2 * k + 1];
    }
    const int s1 = band.axes[1].iStride;
    // Any axis count other than 2 is treated as 3, so a layout must have one or the other.
    if (band.iAxes == 2) {
        // A numerator node holds 4 values and a denominator node 3, both as the grid's width and
        // as the count written out.
        Interpolate2(pTable + band.iNumGrid, 4, numOffset, s1, pFractions[0], pFractions[2], 4,
                     pNum);
        Interpolate2(pTable + band.iDenGrid, 3, denOffset, s1, pFractions[1], pFractions[3], 3,
                     pDen);
    } else {
        const int s2 = band.axes[2].iStride;
        Interpolate3(pTable + band.iNumGrid, 4, numOffset, s1, s2, pFractions[0], pFractions[2],
                     pFractions[4], 4, pNum);
        Interpolate3(pTable + band.iDenGrid, 3, denOffset, s1, s2, pFractions[1], pFractions[3],
                     pFractions[5], 3, pDen);
    }
}

namespace {

// The layouts of a band that is a shelf, a bell or a cut.
struct OuterBandLayout
{
    const EqRowBand& shelf;
    const EqGridBand& bell;
    const EqRowBand& cut;
};

// The fields of such a band in the block.
struct OuterBandFields
{
    // These are references, so writes reach the caller's block even though the struct itself is
    // passed as const.
    float& fType;
    EqShelfCoeffs& shelf;
    EqSectionCoeffs& bell;
    EqBellPosition2& bellAt;
    EqSectionCoeffs& cut;
};

// Only the selected type's fields are written; a shelf has no frequency, a cut no gain.
void LookupOuterBand(const float* pTable, const OuterBandLayout& layout, float fType,
                     float fFrequency, float fGain, const OuterBandFields& out)
{
    // The stored type is clamped, but the switch below selects on the raw value. Fields of the
    // types not selected keep what an earlier call left there, so they mean nothing for the
    // current type.
    out.fType = ClampType(fType);
    switch (SelectEqBandType(fType)) {
    case EqBandType::Shelf:
        RowLookup(pTable, layout.shelf, EqValuePosition(fGain), out.shelf.afNum, out.shelf.afDen);
        break;
    case EqBandType::Bell: {
        // The order must match the grid's axes: frequency on axis 0, gain on axis 1.
        const float positions[2] = {EqValuePosition(fFrequency), EqValuePosition(fGain)};
        GridLookup(pTable, layout.bell, positions, out.bell.afNum, out.bell.afDen,
                   out.bellAt.aiCells, out.bellAt.afFractions);
        break;
    }
    case EqBandType::Cut:
        RowLookup(pTable, layout.cut, EqValuePosition(fFrequency), out.cut.afNum, out.cut.afDen);
        break;
    }
}

// A mid bell; its Q is read at 1 - q, so Q 1 is position 0.
void LookupMidBand(const float* pTable, const EqGridBand& layout, float fFrequency, float fQ,
                   float fGain, EqSectionCoeffs& coeffs, EqBellPosition3& at)
{
    // Q sits between frequency and gain here, as axis 1 of the grid.
    const float positions[3] = {EqValuePosition(fFrequency), EqValuePosition(1.0f - fQ),
                                EqValuePosition(fGain)};
    GridLookup(pTable, layout, positions, coeffs.afNum, coeffs.afDen, at.aiCells, at.afFractions);
}

} // namespace

void LookupEqCoefficients(const float* pTable, const float* pParams, uint8_t iFlag,
                          EqCoefficientBlock& block)
{
    // The flag is only stored; it does not influence the lookup.
    block.iFlag = iFlag;
    // Outer bands take type, frequency and gain from three consecutive parameters, starting at 0
    // for the low band and 9 for the high one.
    LookupOuterBand(pTable, {kEqLowShelf, kEqLowBell, kEqLowCut}, pParams[0], pParams[1], pParams[2],
                    {block.fLowType, block.lowShelf, block.lowBell, block.lowBellAt, block.lowCut});
    // Mid bands are stored as frequency, gain, Q, while LookupMidBand takes Q before gain, hence
    // the index order 3, 5, 4.
    LookupMidBand(pTable, kEqLowMid, pParams[3], pParams[5], pParams[4], block.lowMid,
                  block.lowMidAt);
    LookupMidBand(pTable, kEqHighMid, pParams[6], pParams[8], pParams[7], block.highMid,
                  block.highMidAt);
    LookupOuterBand(pTable, {kEqHighShelf, kEqHighBell, kEqHighCut}, pParams[9], pParams[10],
                    pParams[11],
                    {block.fHighType, block.highShelf, block.highBell, block.highBellAt,
                     block.highCut});
}

void LookupEqCoefficients(const float* pParams, uint8_t iFlag, EqCoefficientBlock& block)
{
    // Without an explicit table, the control table of the last rate entry is used.
    LookupEqCoefficients(kEqRateTables[kEqRateCount - 1].afControlTables, pParams, iFlag, block);
}

} // namespace Quorvel
