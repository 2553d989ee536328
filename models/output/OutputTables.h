#pragma once

// The eight model tables of each output rate class, generated at build time by
// OutputTableGenerator (the generated OutputTables.cpp defines them).

#include <cstdint>

enum OutputRateIndex : int
{
    kOutputRate44 = 0,
    kOutputRate48,
    kOutputRate88,
    kOutputRate96,
    kOutputRate176,
    kOutputRate192,
    kOutputRateCount
};

constexpr int kOutputTableCount = 8;

struct OutputModelTables
{
    const float* pData[kOutputTableCount];
    int32_t iLength[kOutputTableCount];
};

extern const OutputModelTables kOutputModelTables[kOutputRateCount];

// ModelVector0 layout: the drive curve holds T[-500..500] (input k / 500) around
// its centre entry; the oversampling classes also keep their resampling filters.
struct OutputVector0Layout
{
    int iInterpolation;  // 5 DeltaBiquad groups, -1 when not oversampled
    int iCurveCentre;    // entry of T[0]
    int iDcBlock;        // DeltaBiquad group of the 10 Hz high-pass
    int iDecimation;     // 5 DeltaBiquad groups, -1 when not oversampled
};

constexpr OutputVector0Layout kOversampledVector0Layout{0, 526, 1029, 1034};
constexpr OutputVector0Layout kHostRateVector0Layout{-1, 501, 1004, -1};
constexpr int kDriveCurveHalfPoints = 500;

// The six rate classes: what sets them apart besides their tables.
struct OutputRateInfo
{
    int64_t iSampleRate;
    int32_t iLatency;         // frames: the resamplers' delay, matched by the dry ring
    int32_t iControlInterval; // frames between control updates (5.8 / 5.3 ms)
    int32_t iOversampling;    // the drive path runs at 176.4 or 192 kHz
    float fSlewStep;          // 10 x interval / rate: a full move takes 0.1 s
    float fPositionPole;      // exp(-2 pi 5 x interval / rate): the 5 Hz pole per update
};

constexpr OutputRateInfo kOutputRates[kOutputRateCount] = {
    {44100, 4, 256, 4, 0.0580498874f, 0.833293736f},   {48000, 4, 256, 4, 0.0533333346f, 0.845732987f},
    {88200, 4, 512, 2, 0.0580498874f, 0.833293736f},   {96000, 4, 512, 2, 0.0533333346f, 0.845732987f},
    {176400, 0, 1024, 1, 0.0580498874f, 0.833293736f}, {192000, 0, 1024, 1, 0.0533333346f, 0.845732987f},
};
