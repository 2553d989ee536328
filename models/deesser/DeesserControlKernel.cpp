#include "models/deesser/DeesserControlKernel.h"

#include <cmath>

#include "models/common/ControlKernelSteps.h"
#include "models/deesser/DeesserLookup.h"

namespace
{

// The meter counts as changed once it has moved by more than a hundredth.
constexpr float kMeterChangeThreshold = 0.01f;

enum : int
{
    kSectionBand = 0,
    kSectionSidechainOff = 1,
    kSectionSidechainOn = 2,
    kSectionMain = 3,
};

// Into 0..1; a NaN stays NaN, so that the steps below leave everything as it was.
inline float ClampKeepingNaN(float fValue)
{
    return fValue < 0.0f ? 0.0f : (fValue > 1.0f ? 1.0f : fValue);
}

// One slewed position and the coefficient set it drives.
struct SlewedSet
{
    int iState;
    int iSection;
    int iOutput;
};

struct Slew
{
    float fStep;
    float fForce;

    void Set(const KernelContext& ctx, const SlewedSet& set, float fTarget) const
    {
        float& s = ctx.ModelVector3[set.iState];
        if (circuit::SlewPosition(s, fTarget, fStep, fForce))
            DeesserCoefficientSet(ctx.ModelVector2, kDeesserControlSections[set.iSection], s,
                                  ctx.ModelVector4 + set.iOutput);
    }

    void Offset(const KernelContext& ctx, int iState, int iSection, int iOutput, float fTarget) const
    {
        float& s = ctx.ModelVector3[iState];
        if (circuit::SlewPosition(s, fTarget, fStep, fForce))
            ctx.ModelVector4[iOutput] = DeesserThresholdOffset(ctx.ModelVector2, kDeesserControlSections[iSection], s);
    }
};

} // namespace

void RunDeesserControlKernel(const KernelContext& ctx, float fSlewStep)
{
    float* pOut = ctx.ModelVector4;
    float* pState = ctx.ModelVector3;
    float* pParams = ctx.ParameterValues;
    const bool bReset = ctx.ResetFlag != 0;

    const float fFrequency = ClampKeepingNaN(pParams[kDeesserParamFrequency]);
    const float fThreshold = ClampKeepingNaN(pParams[kDeesserParamThreshold]);
    const float fLimiter = ClampKeepingNaN(pParams[kDeesserParamLimiter]);
    const float fMeter = pParams[kDeesserParamMeter];
    const float fBypass = ClampKeepingNaN(pParams[kDeesserParamBypass]);

    circuit::WriteIntSlot(&pOut[kDeesserCtlResetFlag], bReset ? 1 : 0);
    if (!std::isnan(fBypass))
        pOut[kDeesserCtlBypassTarget] = fBypass;

    // Change detection: a reset notes the parameters without reporting them;
    // the meter's move is reported either way.
    bool bChange = false;
    const struct
    {
        float fValue;
        int iSeen;
    } watched[4] = {{fFrequency, kDeesserStatePrevFrequency},
                    {fThreshold, kDeesserStatePrevThreshold},
                    {fLimiter, kDeesserStatePrevLimiter},
                    {fBypass, kDeesserStatePrevBypass}};
    for (const auto& w : watched)
        if (circuit::NoteChange(w.fValue, pState[w.iSeen]) && !bReset)
            bChange = true;
    if (circuit::NoteChange(fMeter, pState[kDeesserStatePrevMeter], kMeterChangeThreshold))
        bChange = true;
    const float fChange = bChange ? 1.0f : 0.0f;
    pOut[kDeesserCtlChangeFlag] = fChange;

    const Slew slew{(ctx.SmoothingEnabled && !bReset) ? static_cast<float>(ctx.UpdateCount) * fSlewStep : 1.0f,
                    bReset ? 1.0f : 0.0f};
    slew.Set(ctx, {kDeesserStateSmoothBand, kSectionBand, kDeesserCtlBand}, fFrequency);

    // Only the selected side chain follows; the other keeps its last values, so
    // switching back resumes where it stopped. A NaN switch selects mode A.
    const bool bLimiterOn = fLimiter >= 0.5f;
    pOut[kDeesserCtlLimiterSwitch] = std::isnan(fLimiter) ? 0.0f : fLimiter;
    if (bLimiterOn)
    {
        slew.Set(ctx, {kDeesserStateSmoothSidechainOn, kSectionSidechainOn, kDeesserCtlSidechainOn}, fFrequency);
        slew.Offset(ctx, kDeesserStateSmoothThresholdOn, kSectionSidechainOn, kDeesserCtlThresholdOffsetOn, fThreshold);
    }
    else
    {
        slew.Set(ctx, {kDeesserStateSmoothSidechainOff, kSectionSidechainOff, kDeesserCtlSidechainOff}, fFrequency);
        slew.Offset(ctx, kDeesserStateSmoothThresholdOff, kSectionSidechainOff, kDeesserCtlThresholdOffsetOff,
                    fThreshold);
    }
    slew.Set(ctx, {kDeesserStateSmoothMain, kSectionMain, kDeesserCtlMain}, fFrequency);

    const float* pBlock = ctx.ModelVector5;
    pParams[kDeesserParamMeter] = pBlock[kDeesserOutGainReductionMeter];
    const float fActivity = pBlock[kDeesserOutActivity];
    pParams[kDeesserParamEnable] = fActivity > fChange ? fActivity : fChange;
}
