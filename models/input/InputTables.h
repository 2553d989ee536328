#pragma once

// The input model's value tables and rate constants, one record per sample
// rate. The records are generated at build time (tools/InputTableGen.cpp) from
// the filters' analog pole tables.

#include <cstdint>
#include "models/common/KernelContext.h"

namespace Quorvel {

inline constexpr int kInputRateCount = 6;
inline constexpr int kInputTableCount = 8;

// Floats in each of the eight value tables; the same at every rate.
inline constexpr int kInputTableFloats[kInputTableCount] = {53, 40, 216, 10, 21, 1, 1, 12};
// Where the eight tables sit among the sixteen value tables of the model base.
inline constexpr const auto& kInputTableSlots = circuit::kModelVectorSlots;

// Where one filter's parts lie in the coefficient table (value table 3).
struct InputFilterLayout
{
    int iBypassWeights;  // 9 weights by step + guard
    int iPositionCurve;  // 25 floats: k/23 for k = 0..22, then 0.999999 twice
    int iNumerators;     // 9 rows of b0..b3
    int iDenominators;   // 9 rows of a1..a3
    int iFilterWeights;  // 9 weights by step + guard
};
inline constexpr InputFilterLayout kInputLowCutLayout{0, 10, 35, 71, 98};
inline constexpr InputFilterLayout kInputHighCutLayout{108, 118, 143, 179, 206};
inline constexpr int kInputCoeffTableFloats = 216;

inline constexpr int kInputSteps = 9;          // both filters: 9 steps
inline constexpr int kInputCurveSegments = 23; // position curve resolution

struct InputRateData
{
    int64_t iSampleRate;       // Hz
    int32_t iControlInterval;  // samples between control updates
    float fSlewPerUpdate;      // interval * 10 / fs: a full-range move takes 0.1 s
    float fCoeffSmoothing;     // e^(-2*pi*5/fs): 5 Hz one-pole towards the targets
    float fBypassStep;         // 20 / fs: the bypass ramp runs full scale in 50 ms
    float fWakeDecay;          // 1 / (2.2 * fs): the wake level falls 1 -> 0 in 2.2 s
    float afTable1[53];        // initial targets (handed over, not read)
    float afTable2[40];        // block kernel's smoothed values
    float afTable3[216];       // filter coefficient table
    float afTable4[10];        // control memory
    float afTable5[21];        // control outputs
    float afTable6[1];         // activity
    float afTable7[1];         // unused by both kernels
    float afTable8[12];        // filter states
};

// 44.1, 48, 88.2, 96, 176.4 and 192 kHz, in that order.
extern const InputRateData kInputRateData[kInputRateCount];

} // namespace Quorvel
