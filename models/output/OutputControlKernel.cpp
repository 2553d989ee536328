#include "models/output/OutputControlKernel.h"

#include <algorithm>
#include <cmath>

#include "models/common/ControlKernelSteps.h"

namespace
{

constexpr float kDriveOnThreshold = 0.01f; // 50 x 0.01 = 0.5, the audio kernel's decision

// ModelVector2: the lookup tables, each 1-D table followed by a guard point.
enum : int
{
    kWarpA = 0,          // 23 intervals
    kRowsA3 = 25,        // 3 rows x coefficients 0..2
    kRowsA2 = 34,        // 3 rows x coefficients 3..4
    kCharacterGain = 40, // 2 intervals
    kInputGain = 44,     // 1000 intervals
    kOutputGain = 1046,  // 1000 intervals
    kWarpB = 2048,
    kRowsB3 = 2073,
    kRowsB2 = 2082,
    kCurveGain = 2088,   // 20 intervals
    kTrimGain = 2110,    // 23 intervals
    kMixWet = 2135,      // 23 intervals
    kMixDry = 2160,      // 23 intervals
};

// ModelVector3: last seen parameters and the slewed values.
enum : int
{
    kSeenDrive = 0,
    kSeenCharacter = 1,
    kSeenBypass = 3,
    kSlewedFirst = 5, // 5..13 in the order of kSlewed below
};

// Linear lookup at x in [0, intervals]; the guard point serves x = intervals.
float Lerp(const float* pTable, int iIntervals, float fUnit)
{
    const float x = fUnit * static_cast<float>(iIntervals);
    const int i = std::clamp(static_cast<int>(x), 0, iIntervals);
    const float f = x - static_cast<float>(i);
    return (pTable[i + 1] - pTable[i]) * f + pTable[i];
}

// A coefficient group between rows of the 3-row tables at row position u in [0, 2).
void Rows(const float* pRows3, const float* pRows2, float u, float* pOut)
{
    const int r = std::clamp(static_cast<int>(u), 0, 1);
    const float f = u - static_cast<float>(r);
    for (int j = 0; j < 3; ++j)
        pOut[j] = (pRows3[3 * r + 3 + j] - pRows3[3 * r + j]) * f + pRows3[3 * r + j];
    for (int j = 0; j < 2; ++j)
        pOut[3 + j] = (pRows2[2 * r + 2 + j] - pRows2[2 * r + j]) * f + pRows2[2 * r + j];
}

enum class Source
{
    Drive,
    Character
};

// The nine slewed values: what each follows and what it writes.
struct SlewedOutput
{
    Source source;
    void (*pWrite)(const float* pTables, float s, float* pOut);
};

const SlewedOutput kSlewed[9] = {
    {Source::Character,
     [](const float* t, float s, float* o) {
         Rows(t + kRowsA3, t + kRowsA2, 2.0f * Lerp(t + kWarpA, 23, s), o + kOutputCtlCharacterA);
     }},
    {Source::Character, [](const float* t, float s, float* o) { o[kOutputCtlCharacterGain] = Lerp(t + kCharacterGain, 2, s); }},
    {Source::Drive, [](const float* t, float s, float* o) { o[kOutputCtlDriveInputGain] = Lerp(t + kInputGain, 1000, s); }},
    {Source::Drive, [](const float* t, float s, float* o) { o[kOutputCtlDriveOutputGain] = Lerp(t + kOutputGain, 1000, s); }},
    {Source::Character,
     [](const float* t, float s, float* o) {
         Rows(t + kRowsB3, t + kRowsB2, 2.0f * Lerp(t + kWarpB, 23, s), o + kOutputCtlCharacterB);
     }},
    {Source::Drive, [](const float* t, float s, float* o) { o[kOutputCtlDriveCurveGain] = Lerp(t + kCurveGain, 20, s); }},
    {Source::Drive, [](const float* t, float s, float* o) { o[kOutputCtlDriveTrimGain] = Lerp(t + kTrimGain, 23, s); }},
    {Source::Drive, [](const float* t, float s, float* o) { o[kOutputCtlDriveMixWet] = Lerp(t + kMixWet, 23, s); }},
    {Source::Drive, [](const float* t, float s, float* o) { o[kOutputCtlDriveMixDry] = Lerp(t + kMixDry, 23, s); }},
};

} // namespace

void RunOutputControlKernel(const KernelContext& ctx, float fSlewStep)
{
    float* pOut = ctx.ModelVector4;
    float* pState = ctx.ModelVector3;
    const float* pTables = ctx.ModelVector2;
    float* pParams = ctx.ParameterValues;
    const bool bReset = ctx.ResetFlag != 0;

    // Parameter values arrive clamped from the records; clamping again keeps a
    // stray NaN from ever reaching a table index.
    const float fDrive = circuit::ClampUnit(pParams[kOutputParamDrive]);
    const float fCharacter = circuit::ClampUnit(pParams[kOutputParamDriveCharacter]);
    const float fBypass = circuit::ClampUnit(pParams[kOutputParamBypass]);

    circuit::WriteIntSlot(&pOut[kOutputCtlResetFlag], bReset ? 1 : 0);
    pOut[kOutputCtlBypassState] = fBypass;

    // Change detection; a drift within the threshold accumulates until it counts.
    float fChange = 0.0f;
    const struct
    {
        float fValue;
        int iSeen;
    } watched[3] = {{fDrive, kSeenDrive}, {fCharacter, kSeenCharacter}, {fBypass, kSeenBypass}};
    for (const auto& w : watched)
        if (circuit::NoteChange(w.fValue, pState[w.iSeen]) && !bReset)
            fChange = 1.0f;
    pOut[kOutputCtlParameterChange] = fChange;

    // Below "Drive" 0.01 the path is off and its controls stay where they are. The
    // decision follows the slewed "Drive" as well as the raw one: turned off, the
    // controls glide down until the mix is fully dry, so the branch fades out
    // instead of being cut mid-signal (a click).
    float& fSlewedDrive = pState[kSlewedFirst + 2];
    if (std::max(fDrive, fSlewedDrive) >= kDriveOnThreshold)
    {
        const float fStep =
            (ctx.SmoothingEnabled && !bReset) ? static_cast<float>(ctx.UpdateCount) * fSlewStep : 1.0f;
        const float fForce = bReset ? 1.0f : 0.0f;
        for (int k = 0; k < 9; ++k)
        {
            float& s = pState[kSlewedFirst + k];
            const float t = kSlewed[k].source == Source::Drive ? fDrive : fCharacter;
            if (circuit::SlewPosition(s, t, fStep, fForce))
                kSlewed[k].pWrite(pTables, s, pOut);
        }
    }
    pOut[kOutputCtlDriveActive] = std::min(50.0f * std::max(fDrive, fSlewedDrive), 1.0f);

    const float fActivity = ctx.ModelVector5[0];
    pParams[kOutputParamEnable] = fActivity > fChange ? fActivity : fChange;
}
