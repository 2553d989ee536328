#include "models/comp/CompressorControlKernel.h"

#include <cmath>
#include <initializer_list>

#include "models/common/ControlKernelSteps.h"

namespace
{

// ModelVector2: breakpoint segments over 0..1, each followed by a guard point.
enum : int
{
    kSegFeedFade = 0,        // 1 interval
    kSegThreshold = 3,       // 10 intervals
    kSegDetectorSwitch = 15, // Ratio segments: 5 intervals
    kSegDetectorDrive = 22,
    kSegPositiveBias = 29,
    kSegPositiveWarp = 36,   // identity, 23 intervals
    kSegNegativeBias = 73,
    kSegNegativeWarp = 80,
    kGrid = 117,             // 5 rows (Attack) x 4 columns (Release)
    kSegGridReleaseWarp = 137,
    kSegGridAttackWarp = 162,
    kGridStrides = 187,      // integer bits: column and row stride
    kGridReleasePairs = 189, // 3 intervals, pairs
    kGridAttackPairs = 199,  // 4 intervals, pairs
    kSegAttackPole = 211,
    kSegReleasePole = 217,
    kSegAmplifierDrive = 222,
    kSegControlVoltageGain = 228,
    kSegTrim = 235,
    kSegCleanTap = 242,
    kSegCleanBranch = 249,
    kSegSaturatedBranch = 256,
    // After a warp segment: the section rows (pairs), then the slopes.
    kWarpToPairs = 25,
    kWarpToSlopes = 33,
};

// ModelVector3: noted parameters, slewed lookup positions, the grid cell.
enum : int
{
    kSeenFirst = 0, // parameters 0 .. 15
    kSlewFeedFade = 17,
    kSlewThreshold = 18,
    kSlewDetectorSwitch = 19,
    kSlewDetectorDrive = 20,
    kSlewPositiveBias = 21,
    kSlewPositiveSection = 22,
    kSlewNegativeBias = 23,
    kSlewNegativeSection = 24,
    kSlewGridRelease = 25,
    kSlewGridAttack = 26,
    kGridReleaseCell = 27, // integer bits
    kGridAttackCell = 29,  // integer bits, times the row stride
    kGridReleaseFraction = 31,
    kGridAttackFraction = 33,
    kSlewAmplifierDrive = 35,
    kSlewControlVoltageGain = 36,
    kSlewTrim = 37,
    kSlewCleanTap = 38,
    kSlewCleanBranch = 39,
    kSlewSaturatedBranch = 40,
};

constexpr float kMeterChangeThreshold = 0.01f;
constexpr float kNegligible = 1e-30f;

// Cell and fraction of y: y = cell + fraction, the cell rounded towards minus infinity.
inline int Cell(float y, float& fFraction)
{
    int i = static_cast<int>(y);
    if (y < 0.0f)
        i -= 1;
    fFraction = y - static_cast<float>(i);
    return i;
}

// Linear lookup in a segment of iIntervals intervals at x in 0..1.
inline float Lookup(const float* c, int iBase, int iIntervals, float x)
{
    float f;
    const int i = Cell(x * static_cast<float>(iIntervals), f);
    return c[iBase + i] + f * (c[iBase + i + 1] - c[iBase + i]);
}

// The same over a segment of pairs, reading the first member of each.
inline float LookupPairs(const float* c, int iBase, int iIntervals, float x)
{
    float f;
    const int i = Cell(x * static_cast<float>(iIntervals), f);
    return c[iBase + 2 * i] + f * (c[iBase + 2 * i + 2] - c[iBase + 2 * i]);
}

// A shaping section's gain, zero and slope between the rows of Release 0, 1/3,
// 2/3 and 1; the warp maps 1 just inside the last row interval.
void ShapingSection(const float* c, int iWarp, float s, float* pOut)
{
    const float y = Lookup(c, iWarp, 23, s);
    float f;
    const int j = Cell(3.0f * y, f);
    const float* pPairs = c + iWarp + kWarpToPairs + 2 * j;
    const float* pSlopes = c + iWarp + kWarpToSlopes + j;
    pOut[0] = pPairs[0] + f * (pPairs[2] - pPairs[0]);
    pOut[1] = pPairs[1] + f * (pPairs[3] - pPairs[1]);
    pOut[2] = pSlopes[0] + f * (pSlopes[1] - pSlopes[0]);
}

// Envelope input gain: bilinear in the (Release, Attack) grid. The cell and
// fractions are kept in the state as the kernel's record of the lookup.
float EnvelopeGain(const float* c, float* pState)
{
    float f1, f2;
    const float b = Lookup(c, kSegGridReleaseWarp, 23, LookupPairs(c, kGridReleasePairs, 3, pState[kSlewGridRelease]));
    const int k1 = Cell(3.0f * b, f1);
    const float e = Lookup(c, kSegGridAttackWarp, 23, LookupPairs(c, kGridAttackPairs, 4, pState[kSlewGridAttack]));
    const int k2 = Cell(4.0f * e, f2);
    const int iColumn = circuit::ReadIntSlot(c + kGridStrides);
    const int iRow = circuit::ReadIntSlot(c + kGridStrides + 1);
    circuit::WriteIntSlot(pState + kGridReleaseCell, k1);
    circuit::WriteIntSlot(pState + kGridAttackCell, iRow * k2);
    pState[kGridReleaseFraction] = f1;
    pState[kGridAttackFraction] = f2;
    const float* g = c + kGrid + k1 + iRow * k2;
    return (1.0f - f1) * (1.0f - f2) * g[0] + f1 * (1.0f - f2) * g[iColumn] + (1.0f - f1) * f2 * g[iRow] +
           f1 * f2 * g[iColumn + iRow];
}

// A slewed position and the single output it feeds through a segment.
struct SegmentOutput
{
    int iSlot;
    int iParameter;
    int iSegment;
    int iIntervals;
    int iOutput;
};

constexpr SegmentOutput kSegmentOutputs[] = {
    {kSlewFeedFade, kCompParamBypass, kSegFeedFade, 1, kCompCtlFeedFade},
    {kSlewThreshold, kCompParamThreshold, kSegThreshold, 10, kCompCtlThresholdLevel},
    {kSlewDetectorSwitch, kCompParamRatio, kSegDetectorSwitch, 5, kCompCtlDetectorSwitch},
    {kSlewDetectorDrive, kCompParamRatio, kSegDetectorDrive, 5, kCompCtlDetectorDrive},
    {kSlewPositiveBias, kCompParamRatio, kSegPositiveBias, 5, kCompCtlPositiveBias},
    {kSlewNegativeBias, kCompParamRatio, kSegNegativeBias, 5, kCompCtlNegativeBias},
    {kSlewAmplifierDrive, kCompParamAttack, kSegAmplifierDrive, 4, kCompCtlAmplifierDrive},
    {kSlewControlVoltageGain, kCompParamRatio, kSegControlVoltageGain, 5, kCompCtlControlVoltageGain},
    {kSlewTrim, kCompParamRatio, kSegTrim, 5, kCompCtlTrim},
    {kSlewCleanTap, kCompParamRatio, kSegCleanTap, 5, kCompCtlCleanTap},
    {kSlewCleanBranch, kCompParamRatio, kSegCleanBranch, 5, kCompCtlCleanBranch},
    {kSlewSaturatedBranch, kCompParamRatio, kSegSaturatedBranch, 5, kCompCtlSaturatedBranch},
};

// A shaping section's three outputs from one slewed Release position.
struct SectionOutput
{
    int iSlot;
    int iWarp;
    int iOutput;
};

constexpr SectionOutput kSectionOutputs[] = {
    {kSlewPositiveSection, kSegPositiveWarp, kCompCtlPositiveSection},
    {kSlewNegativeSection, kSegNegativeWarp, kCompCtlNegativeSection},
};

// Meter value i (record 4 + i) and the reading it shows; the levels as magnitudes.
struct MeterReading
{
    int iSlot;
    bool bMagnitude;
};

constexpr MeterReading kMeterReadings[kCompMeterCount] = {
    {kCompMeterInputL, true},         {kCompMeterInputR, true},       {kCompMeterOutputL, true},
    {kCompMeterOutputR, true},        {kCompMeterInputClip, false},   {kCompMeterCleanClip, false},
    {kCompMeterGainRedClip, false},   {kCompMeterOutputClip, false},  {kCompMeterToastyWarm, false},
    {kCompMeterGRLeds, false},        {kCompMeterGainReduction, false},
};

// A reading that is no finite number publishes 0.
inline float FiniteOrZero(float f)
{
    return std::isfinite(f) ? f : 0.0f;
}

} // namespace

void RunCompressorControlKernel(const KernelContext& ctx, float fSlewStep)
{
    const float* c = ctx.ModelVector2;
    float* pState = ctx.ModelVector3;
    float* pOut = ctx.ModelVector4;
    const float* pMeters = ctx.ModelVector5;
    float* p = ctx.ParameterValues;
    const bool bReset = ctx.ResetFlag != 0;

    // The records hold clamped values; clamping again keeps a stray NaN from
    // ever reaching a table index.
    for (int i : {kCompParamAttack, kCompParamRatio, kCompParamRelease, kCompParamThreshold, kCompParamBypass})
        p[i] = circuit::ClampUnit(p[i]);

    circuit::WriteIntSlot(&pOut[kCompCtlResetFlag], bReset ? 1 : 0);
    pOut[kCompCtlBypassTarget] = p[kCompParamBypass];

    // Host parameters count only outside a reset; meters always.
    float fChanged = 0.0f;
    for (int i = 0; i <= kCompParamBypass; ++i)
    {
        const bool bMeter = i >= kCompFirstMeter && i < kCompParamBypass;
        const float fThreshold = bMeter ? kMeterChangeThreshold : circuit::kChangeThreshold;
        if (circuit::NoteChange(p[i], pState[kSeenFirst + i], fThreshold) && (bMeter || !bReset))
            fChanged = 1.0f;
    }
    pOut[kCompCtlChanged] = fChanged;
    pOut[kCompCtlBypass] = p[kCompParamBypass];

    const float fStep = (ctx.SmoothingEnabled && !bReset) ? static_cast<float>(ctx.UpdateCount) * fSlewStep : 1.0f;
    const float fForce = bReset ? 1.0f : 0.0f;
    for (const SegmentOutput& s : kSegmentOutputs)
        if (circuit::SlewPosition(pState[s.iSlot], p[s.iParameter], fStep, fForce))
            pOut[s.iOutput] = Lookup(c, s.iSegment, s.iIntervals, pState[s.iSlot]);
    for (const SectionOutput& s : kSectionOutputs)
        if (circuit::SlewPosition(pState[s.iSlot], p[kCompParamRelease], fStep, fForce))
            ShapingSection(c, s.iWarp, pState[s.iSlot], pOut + s.iOutput);

    // The grid output follows two positions and is recomputed when either moves.
    float& fGridRelease = pState[kSlewGridRelease];
    float& fGridAttack = pState[kSlewGridAttack];
    if (std::fabs(fGridRelease - p[kCompParamRelease]) + std::fabs(fGridAttack - p[kCompParamAttack]) + fForce >
        kNegligible)
    {
        circuit::SlewPosition(fGridRelease, p[kCompParamRelease], fStep, 1.0f);
        circuit::SlewPosition(fGridAttack, p[kCompParamAttack], fStep, 1.0f);
        pOut[kCompCtlEnvelopeGain] = EnvelopeGain(c, pState);
    }

    // The envelope's poles follow the parameters without a glide.
    pOut[kCompCtlAttackPole] = Lookup(c, kSegAttackPole, 4, p[kCompParamAttack]);
    pOut[kCompCtlReleasePole] = Lookup(c, kSegReleasePole, 3, p[kCompParamRelease]);

    for (int i = 0; i < kCompMeterCount; ++i)
    {
        const float fReading = FiniteOrZero(pMeters[kMeterReadings[i].iSlot]);
        p[kCompFirstMeter + i] = kMeterReadings[i].bMagnitude ? std::fabs(fReading) : fReading;
    }
    const float fActivity = FiniteOrZero(pMeters[kCompMeterActivity]);
    p[kCompParamEnable] = fActivity > fChanged ? fActivity : fChanged;
}
