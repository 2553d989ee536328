#pragma once

// The eight model tables of each compressor rate class, generated at build time
// by CompressorTableGenerator (the generated CompressorTables.cpp defines them),
// the rate records of the six classes and the entries the kernels address.

#include <cstdint>

enum CompressorRateIndex : int
{
    kCompressorRate44 = 0,
    kCompressorRate48,
    kCompressorRate88,
    kCompressorRate96,
    kCompressorRate176,
    kCompressorRate192,
    kCompressorRateCount
};

constexpr int kCompressorTableCount = 8;

struct CompressorModelTables
{
    const float* pData[kCompressorTableCount];
    int32_t iLength[kCompressorTableCount];
};

extern const CompressorModelTables kCompressorModelTables[kCompressorRateCount];

// The six rate classes: what sets them apart besides their tables.
struct CompressorRateInfo
{
    int64_t iSampleRate;
    const char* szModelName;
    int32_t iLatency;         // frames: the resamplers' delay, matched by the dry ring
    int32_t iControlInterval; // frames between control updates (5.8 / 5.3 ms)
    int32_t iOversampling;    // the detector runs at 176.4 or 192 kHz
    float fSlewStep;          // 10 x interval / rate: a full move takes 0.1 s
};

constexpr CompressorRateInfo kCompressorRates[kCompressorRateCount] = {
    {44100, "KestravinLabsCompn44a", 4, 256, 4, 0.0580498874f},
    {48000, "KestravinLabsCompn48a", 4, 256, 4, 0.0533333346f},
    {88200, "KestravinLabsCompn88a", 4, 512, 2, 0.0580498874f},
    {96000, "KestravinLabsCompn96a", 4, 512, 2, 0.0533333346f},
    {176400, "KestravinLabsCompn176a", 0, 1024, 1, 0.0580498874f},
    {192000, "KestravinLabsCompn192a", 0, 1024, 1, 0.0533333346f},
};

// Lengths of the tables: the oversampling classes keep their resampling
// filters and dry rings, the host-rate classes do without.
constexpr int kKernelCoefficientsOversampled = 24489;
constexpr int kKernelCoefficientsHostRate = 24389;
constexpr int kKernelStateOversampled = 71;
constexpr int kKernelStateHostRate = 61;
constexpr int kControlCoefficientCount = 263;
constexpr int kControlStateCount = 41;
constexpr int kControlOutputCount = 25;
constexpr int kMeterOutputCount = 12;
constexpr int kFilterStateOversampled = 65;
constexpr int kFilterStateHostRate = 25;

// Kernel-coefficient entries in the oversampling classes' layout. The host-rate
// classes hold the same values kHostRateShift entries lower (they lack the
// anti-imaging filter in front).
enum CompressorKernelCoefficient : int
{
    kCoeffAntiImaging = 0,        // 5 two-integrator sections
    kCoeffInputClip = 25,         // breakpoint function, 4 breakpoints
    kCoeffMainSection = 37,       // integrator section
    kCoeffFeedSection = 40,       // integrator section
    kCoeffDetectorSection = 43,   // integrator section
    kCoeffRectifierPositive = 798, // centre, kRectifierHalfWidth either side
    kCoeffRectifierNegative = 2304,
    kCoeffAmplifier = 8059,       // centre, kAmplifierHalfWidth either side
    kCoeffControlVoltage = 13062, // integrator section
    kCoeffGainTable = 13140,      // L[0 .. 70]
    kCoeffLedCurve = 13717,       // centre, kLedHalfWidth either side
    kCoeffDcBlock = 14221,        // integrator section
    kCoeffToastyLadder = 14224,   // breakpoint function, 16 breakpoints
    kCoeffGainReductionClip = 14272,
    kCoeffCleanClipFilter = 14284, // two-integrator section
    kCoeffCleanClip = 14289,
    kCoeffToneFirst = 14301,      // integrator section
    kCoeffToneSecond = 14304,     // integrator section
    kCoeffSaturation = 19308,     // centre, kAmplifierHalfWidth either side
    kCoeffOutputClip = 24311,
    kCoeffDecimation = 24323,     // 6 two-integrator sections (host rate: the high-pass only)
};

constexpr int kHostRateShift = 25;
// Kernel-state slots from 4 on sit this much lower at the host rate (no dry
// ring); filter states too (no anti-imaging cascade in front, and of the
// band-limiting cascade only its first section at the end).
constexpr int kHostRateStateShift = 10;
constexpr int kHostRateSectionShift = 20;
constexpr int kRectifierHalfWidth = 751;
constexpr int kAmplifierHalfWidth = 5000;
constexpr int kLedHalfWidth = 501;
constexpr int kGainTableLast = 70;

// The display curve's tables, the same at every rate: Ratio and Threshold axes
// (n/23, then the top value 0.9999989867 and a guard copy; the Threshold axis
// then holds the grid's strides 1 and 6 as integer bits) and 6 x 21 curves of
// 78 output levels in dB, curve (m, t) at (m + 6t) x 78 for Ratio position m
// and Threshold point t = 20 x Threshold; point k for the input level
// (k - 38) x 72/37 dB, point 0 = point 1, points 38 .. 77 the 0 dB value.
constexpr int kDisplayAxisLength = 25;
constexpr int kDisplayRatioPositions = 6;
constexpr int kDisplayThresholdPoints = 21;
constexpr int kDisplayCurvePoints = 78;
constexpr int kDisplayCurveGridLength = kDisplayRatioPositions * kDisplayThresholdPoints * kDisplayCurvePoints;
extern const float DisplayRatioAxis[kDisplayAxisLength];
extern const float DisplayThresholdAxis[kDisplayAxisLength + 2];
extern const float DisplayCurveGrid[kDisplayCurveGridLength];
