#pragma once

// The eight model tables of each de-esser rate class and the level-curve data,
// generated at build time by DeesserTableGenerator (the generated
// DeesserTables.cpp defines them), with the layouts both kernels index by.

#include <cstdint>

enum DeesserRateIndex : int
{
    kDeesserRate44 = 0,
    kDeesserRate48,
    kDeesserRate88,
    kDeesserRate96,
    kDeesserRate176,
    kDeesserRate192,
    kDeesserRateCount
};

// ModelConstants, KernelState, ControlTables, ControlState, ControlOutputs,
// BlockOutputs, SpareValue, FilterState: ModelVector0 .. ModelVector7.
constexpr int kDeesserTableCount = 8;

// Elements of each table with and without the resamplers (oversampling classes
// first, then 176.4 and 192 kHz).
constexpr int kDeesserTableLengths[2][kDeesserTableCount] = {
    {2409, 66, 370, 12, 26, 2, 1, 122},
    {2249, 56, 370, 12, 26, 2, 1, 22},
};

struct DeesserModelTables
{
    const float* pData[kDeesserTableCount];
    int32_t iLength[kDeesserTableCount];
};

extern const DeesserModelTables kDeesserModelTables[kDeesserRateCount];

// Circuit families: the circuit runs at 176.4 kHz (44.1 kHz family) or 192 kHz.
enum DeesserFamily : int
{
    kDeesserFamily441 = 0,
    kDeesserFamily480 = 1,
};

// The six rate classes: what sets them apart besides their tables.
struct DeesserRateInfo
{
    int64_t iSampleRate;
    int32_t iLatency;         // frames: the resamplers' delay, matched by the dry ring
    int32_t iControlInterval; // frames between control updates (1/172.27 s or 1/187.5 s)
    int32_t iOversampling;    // the circuit runs at 176.4 or 192 kHz
    float fSlewStep;          // 10 x interval / rate: a full move takes about 0.1 s
    DeesserFamily eFamily;
};

constexpr DeesserRateInfo kDeesserRates[kDeesserRateCount] = {
    {44100, 4, 256, 4, 0.058049887f, kDeesserFamily441},  {48000, 4, 256, 4, 0.053333335f, kDeesserFamily480},
    {88200, 4, 512, 2, 0.058049887f, kDeesserFamily441},  {96000, 4, 512, 2, 0.053333335f, kDeesserFamily480},
    {176400, 0, 1024, 1, 0.058049887f, kDeesserFamily441}, {192000, 0, 1024, 1, 0.053333335f, kDeesserFamily480},
};

// ModelConstants: where the audio kernel finds its constant data. The gain
// curves are given by their centre entry B (the entry of the lookup input 1).
struct DeesserVector0Layout
{
    int iInterpolation;  // 5 DeltaBiquad groups, -1 when not oversampled
    int iSidechainA;     // DeltaSection<1> group (D, b1, a1)
    int iWideDetector;   // DeltaSection<1> group
    int iCurveACentre;
    int iSidechainB;     // DeltaSection<1> group
    int iCurveBCentre;
    int iDecimation;     // 5 DeltaBiquad groups, -1 when not oversampled
};

constexpr DeesserVector0Layout kDeesserOversampledLayout{0, 25, 28, 582, 1112, 1666, 2196};
constexpr DeesserVector0Layout kDeesserHostRateLayout{-1, 0, 3, 557, 1087, 1641, -1};

// Each gain curve: 1081 entries, the first 551 below the centre; 22 entries an
// octave of |v| over 23 octaves each side of v = 0.
constexpr int kDeesserCurveLength = 1081;
constexpr int kDeesserCurveCentreOffset = 551;
constexpr int kDeesserCurveStepsPerOctave = 22;
constexpr int kDeesserCurveOctaves = 23;

// ControlTables: four sections of warp (25), triples (11 x 3), pairs (11 x 2)
// and, for sections 2 and 3, a threshold curve (25).
constexpr int kDeesserWarpPoints = 25;
constexpr int kDeesserRowCount = 11;
struct DeesserControlSection
{
    int iWarp;
    int iTriples;
    int iPairs;
    int iCurve; // -1: none
};
constexpr DeesserControlSection kDeesserControlSections[4] = {
    {0, 25, 58, -1}, {80, 105, 138, 160}, {185, 210, 243, 265}, {290, 315, 348, -1}};

// Level curve of the response display: 75 levels from -72 to +72 dB (grid
// point k, 1-based, at (k - 38) x 72/37 dB) for each tenth of "Threshold".
constexpr int kDeesserLevelGridPoints = 75;
constexpr int kDeesserLevelRows = 11;
extern const float kDeesserLevelCurveTable[kDeesserLevelRows][kDeesserLevelGridPoints];
// "Threshold" -> fractional row / 10: i/23 for i = 0..22, then just below 1 twice.
extern const float kDeesserThresholdRowMap[kDeesserWarpPoints];
