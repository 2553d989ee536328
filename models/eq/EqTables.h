#pragma once

// The equaliser model's eight value tables at each of its six sample rates, and
// the layout of its coefficient table (`ControlTables`). The tables are
// generated at build time by tools/EqTableGen.cpp, which reads this layout too.

#include <cstdint>
#include "models/common/KernelContext.h"

namespace Quorvel {

inline constexpr int kEqRateCount = 6;
inline constexpr int kEqArrayCount = 8;

// The eight arrays in the order the kernels and the model base number them.
enum EqArray : int
{
    kEqModelConstants = 0, // copy of the initial KernelState and FilterState; read by neither kernel
    kEqKernelState,        // block kernel's smoothed coefficient sets
    kEqControlTables,      // warps, strides and coefficient grids
    kEqControlState,       // control kernel's memory
    kEqControlOutputs,     // control kernel's results for the block kernel
    kEqBlockOutputs,       // block kernel's activity level
    kEqSpareValue,         // one 0, read by neither kernel
    kEqFilterState,        // section states, left and right alternating
};

// Floats in each array; the same at every rate.
inline constexpr int kEqArrayFloats[kEqArrayCount] = {141, 100, 20147, 68, 53, 1, 1, 40};
// Where the eight arrays sit among the sixteen value tables of the model base.
inline constexpr const auto& kEqArraySlots = circuit::kModelVectorSlots;

// --- ControlTables ---------------------------------------------------------
//
// A warp is 25 floats read at 23*x (entry 24 repeats 23 so that x = 1 stays
// inside); a pair table is 25 pairs (numerator column, denominator column).
// Shelves and cuts have one axis of rows; bells have grids over two or three
// axes, frequency fastest, 4 numerator and 3 denominator values a cell.

inline constexpr int kEqWarpPoints = 25;
inline constexpr int kEqPositionMax = 23; // positions run 0..23

// A band with one axis of rows (shelves: gain; cuts: frequency).
struct EqRowBand
{
    int iWarp;
    int iNumRows;
    int iDenRows;
    int iRows;       // rows on the axis
    int iNumValues;  // values a numerator row: 2 (shelf) or 4
    int iDenValues;  // values a denominator row: 1 (shelf) or 3
};

// One axis of a bell grid.
struct EqGridAxis
{
    int iPairs;      // first-stage pair table
    int iWarp;       // second-stage warp
    int iNodes;      // grid nodes on the axis
    int iStride;     // cells between neighbours on the axis
};

struct EqGridBand
{
    int iNumGrid;
    int iDenGrid;
    int iStrides;    // the axes' strides as 32-bit integers
    int iAxes;       // 2 (frequency, gain) or 3 (frequency, Q, gain)
    EqGridAxis axes[3];
};

inline constexpr EqRowBand kEqLowShelf{0, 25, 35, 5, 2, 1};
inline constexpr EqGridBand kEqLowBell{40, 508, 909, 2, {{911, 859, 9, 1}, {961, 884, 13, 9}, {}}};
inline constexpr EqRowBand kEqLowCut{1011, 1036, 1072, 9, 4, 3};
inline constexpr EqGridBand kEqLowMid{
    1099, 5779, 9364, 3, {{9367, 9289, 10, 1}, {9417, 9314, 9, 10}, {9467, 9339, 13, 90}}};
inline constexpr EqGridBand kEqHighMid{
    9517, 14665, 18601, 3, {{18604, 18526, 11, 1}, {18654, 18551, 9, 11}, {18704, 18576, 13, 99}}};
inline constexpr EqRowBand kEqHighShelf{18754, 18779, 18789, 5, 2, 1};
inline constexpr EqGridBand kEqHighBell{
    18794, 19418, 19936, 2, {{19938, 19886, 12, 1}, {19988, 19911, 13, 12}, {}}};
inline constexpr EqRowBand kEqHighCut{20038, 20063, 20111, 12, 4, 3};

inline constexpr int kEqControlTablesFloats = 20147;

// --- ControlOutputs ----------------------------------------------------------
// Coefficient groups are D, b1 .. bn, a1 .. an (n = 1 for shelves, 3 otherwise).
enum EqControlOutput : int
{
    kEqControlResetFlag = 0,    // 32-bit integer in the float's bits
    kEqBypassState = 1,
    kEqParameterChangeFlag = 2,
    kEqLowTypeSelect = 3,
    kEqLowShelfCoeffs = 4,
    kEqLowBellCoeffs = 7,
    kEqLowCutCoeffs = 14,
    kEqLowMidCoeffs = 21,
    kEqHighMidCoeffs = 28,
    kEqHighTypeSelect = 35,
    kEqHighShelfCoeffs = 36,
    kEqHighBellCoeffs = 39,
    kEqHighCutCoeffs = 46,
};

// --- The generated tables ------------------------------------------------------

struct EqRateTables
{
    int64_t iSampleRate;
    float afModelConstants[141];
    float afKernelState[100];
    float afControlTables[kEqControlTablesFloats];
    float afControlState[68];
    float afControlOutputs[53];
    float afBlockOutputs[1];
    float afSpareValue[1];
    float afFilterState[40];
};

// 44.1, 48, 88.2, 96, 176.4 and 192 kHz, in that order.
extern const EqRateTables kEqRateTables[kEqRateCount];

// The arrays of one rate in kernel order.
inline const float* EqArrayData(const EqRateTables& t, int iArray)
{
    const float* const data[kEqArrayCount] = {t.afModelConstants, t.afKernelState,  t.afControlTables,
                                              t.afControlState,   t.afControlOutputs, t.afBlockOutputs,
                                              t.afSpareValue,     t.afFilterState};
    return data[iArray];
}

} // namespace Quorvel
