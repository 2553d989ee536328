#include "models/output/OutputControlKernel.h"

#include <algorithm>
#include <cmath>

#include "models/common/CircuitKernelFrame.h"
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

// ModelVector3: last seen parameters, the slewed "Drive Character" values, and
// the two "Drive" positions (each slewed, then smoothed by the 5 Hz pole).
enum : int
{
    kSeenDrive = 0,
    kSeenCharacter = 1,
    kSeenBypass = 3,
    kStateCharacterA = 5,
    kStateCharacterGain = 6,
    kGainSlewed = 7,    // the gains inside the branch
    kGainPosition = 8,
    kStateCharacterB = 9,
    kMixSlewed = 12,    // the wet/dry mix
    kMixPosition = 13,
};

// Below this distance a smoothed position has arrived (about 1e-4 dB of any
// table) and stops being recomputed.
constexpr float kPositionSnap = 1e-6f;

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

// The three "Drive Character" values: what each writes.
struct CharacterOutput
{
    int iState;
    void (*pWrite)(const float* pTables, float s, float* pOut);
};

const CharacterOutput kCharacter[3] = {
    {kStateCharacterA,
     [](const float* t, float s, float* o) {
         Rows(t + kRowsA3, t + kRowsA2, 2.0f * Lerp(t + kWarpA, 23, s), o + kOutputCtlCharacterA);
     }},
    {kStateCharacterGain, [](const float* t, float s, float* o) { o[kOutputCtlCharacterGain] = Lerp(t + kCharacterGain, 2, s); }},
    {kStateCharacterB,
     [](const float* t, float s, float* o) {
         Rows(t + kRowsB3, t + kRowsB2, 2.0f * Lerp(t + kWarpB, 23, s), o + kOutputCtlCharacterB);
     }},
};

// Every gain inside the branch, read at one position so they keep to one setting.
void WriteBranchGains(const float* t, float s, float* o)
{
    o[kOutputCtlDriveInputGain] = Lerp(t + kInputGain, 1000, s);
    o[kOutputCtlDriveOutputGain] = Lerp(t + kOutputGain, 1000, s);
    o[kOutputCtlDriveCurveGain] = Lerp(t + kCurveGain, 20, s);
    o[kOutputCtlDriveTrimGain] = Lerp(t + kTrimGain, 23, s);
}

float MixWet(const float* t, float s)
{
    return Lerp(t + kMixWet, 23, s);
}

// The mix's wet and dry gains at one position.
void WriteMix(const float* t, float s, float* o)
{
    o[kOutputCtlDriveMixWet] = MixWet(t, s);
    o[kOutputCtlDriveMixDry] = Lerp(t + kMixDry, 23, s);
}

// Slews a position towards its target, then smooths it by the pole; true when
// the smoothed position moved (or a reset forces the outputs).
bool MovePosition(float& fSlewed, float& fPosition, float fTarget, float fStep, float fPole, float fForce)
{
    circuit::SlewPosition(fSlewed, fTarget, fStep, fForce);
    float fNext = (fPosition - fSlewed) * fPole + fSlewed;
    if (std::fabs(fNext - fSlewed) <= kPositionSnap)
        fNext = fSlewed;
    const bool bMoved = fNext != fPosition || fForce > 0.0f;
    fPosition = fNext;
    return bMoved;
}

} // namespace

void RunOutputControlKernel(const KernelContext& ctx, float fSlewStep, float fPositionPole)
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
    // decision follows the mix position as well as the raw "Drive": turned off,
    // the mix glides until it is fully dry, so the branch fades out instead of
    // being cut mid-signal (a click).
    float& fMixPosition = pState[kMixPosition];
    if (std::max(fDrive, fMixPosition) >= kDriveOnThreshold)
    {
        const bool bJump = !ctx.SmoothingEnabled || bReset;
        const float fStep = bJump ? 1.0f : static_cast<float>(ctx.UpdateCount) * fSlewStep;
        const float fPole = bJump ? 0.0f : circuit::IntegerPower(fPositionPole, ctx.UpdateCount);
        const float fForce = bReset ? 1.0f : 0.0f;

        // The branch's gains and character follow one setting. While the mix is dry
        // nothing of the branch is heard, so they take the new setting at once and
        // the mix then opens on it. Moving towards a dry mix they hold the setting
        // being heard while the mix closes. Either way a move to or from a dry mix
        // is a crossfade: the steady level is not monotonic in "Drive", and a sweep
        // through the settings between would swell above both ends.
        const bool bMixDry = !(MixWet(pTables, fMixPosition) > 0.0f);
        const bool bTargetDry = !(MixWet(pTables, fDrive) > 0.0f);
        if (bMixDry || !bTargetDry)
        {
            const float fBranchStep = bMixDry ? 1.0f : fStep;
            const float fBranchPole = bMixDry ? 0.0f : fPole;
            for (const CharacterOutput& c : kCharacter)
                if (circuit::SlewPosition(pState[c.iState], fCharacter, fBranchStep, fForce))
                    c.pWrite(pTables, pState[c.iState], pOut);
            if (MovePosition(pState[kGainSlewed], pState[kGainPosition], fDrive, fBranchStep, fBranchPole, fForce))
                WriteBranchGains(pTables, pState[kGainPosition], pOut);
        }
        if (MovePosition(pState[kMixSlewed], fMixPosition, fDrive, fStep, fPole, fForce))
            WriteMix(pTables, fMixPosition, pOut);
    }
    // Turned down past the gate the mix is dry at any position there (its wet
    // table is 0 up to 1/23), so it lands on "Drive" at once: DriveActive then
    // reads 50 "Drive" (0 for "Drive" 0) rather than staying at the position
    // where the glide crossed the gate.
    if (std::max(fDrive, fMixPosition) < kDriveOnThreshold && fMixPosition > fDrive)
    {
        fMixPosition = pState[kMixSlewed] = fDrive;
        WriteMix(pTables, fMixPosition, pOut);
    }
    pOut[kOutputCtlDriveActive] = std::min(50.0f * std::max(fDrive, fMixPosition), 1.0f);

    const float fActivity = ctx.ModelVector5[0];
    pParams[kOutputParamEnable] = fActivity > fChange ? fActivity : fChange;
}
