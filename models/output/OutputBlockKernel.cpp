#include "models/output/OutputBlockKernel.h"

#include "models/output/OutputControlKernel.h"

#include "models/common/BiquadStages.h"
#include "models/common/ResamplerCascade.h"

#include <cmath>

using circuit::BlockSmoothing;
using circuit::FixedBiquadStage;
using circuit::GlideStage;
using circuit::SmoothedBiquadStage;
using circuit::SmoothedGainStage;
using circuit::Splat;

namespace
{

constexpr float kDriveSplitGain = 1.41253757f;   // +3 dB into the drive branch
constexpr float kCurveInputScale = 0.102760538f;

// Drive-path slots relative to its first ModelVector1 slot.
enum : int
{
    kPathCharacterA = 0,      // 5 smoothed coefficients
    kPathCharacterGain = 10,
    kPathInputGlide = 12,     // left, right
    kPathOutputGlide = 14,    // left, right
    kPathCharacterB = 16,     // 5 smoothed coefficients
    kPathCurveGain = 26,
    kPathTrimGain = 28,
    kPathMixWet = 30,
    kPathMixDry = 32,
};

// Drive-path section states relative to its first ModelVector7 slot.
enum : int
{
    kSectionCharacterA = 0,
    kSectionCharacterB = 4,
    kSectionDcBlock = 8,
};

// Five-section cascades on both sides of the drive path.
using OutputResampler = circuit::ResamplerCascade<5>;

// The smoothed mix is dry (within -120 dB): the branch adds nothing audible.
bool PathAtRest(const float* pState)
{
    constexpr float kRestTolerance = 1e-6f;
    return std::fabs(pState[kPathMixWet]) <= kRestTolerance && std::fabs(pState[kPathMixDry] - 1.0f) <= kRestTolerance;
}

// The drive circuit on the clean signal u at the internal rate; u is replaced by
// DriveMixDry u + DriveMixWet HP(Trim CurveGain FilterB(OutGlide Curve(...))).
void RunDrivePath(const KernelContext& ctx, const OutputKernelRecord& record, float* pCleanLeft,
                  float* pCleanRight, Float4* pBranch, int iCount, bool bReset)
{
    const float* pTarget = ctx.ModelVector4;
    float* pState = ctx.ModelVector1 + record.iPathState;
    // DriveGate: nothing of the path moves while it is off. Switched off, it runs on
    // until its smoothed mix has reached fully dry, so it never stops mid-fade.
    if (!(pTarget[kOutputCtlDriveActive] >= 0.5f) && PathAtRest(pState))
        return;
    float* pSections = ctx.ModelVector7 + record.iPathSections;
    const float* pCurveCentre = ctx.ModelVector0 + record.vector0.iCurveCentre;

    const BlockSmoothing smoothing(record.fPole, iCount, bReset);
    SmoothedBiquadStage characterA, characterB;
    SmoothedGainStage characterGain, curveGain, trimGain, mixWet, mixDry;
    GlideStage inputGlide, outputGlide;
    FixedBiquadStage dcBlock;
    characterA.Begin(smoothing, pState + kPathCharacterA, pTarget + kOutputCtlCharacterA,
                     pSections + kSectionCharacterA);
    characterGain.Begin(smoothing.Advance(pState[kPathCharacterGain], pTarget[kOutputCtlCharacterGain]));
    inputGlide.Begin(pState + kPathInputGlide, pTarget[kOutputCtlDriveInputGain], bReset, record.glide);
    outputGlide.Begin(pState + kPathOutputGlide, pTarget[kOutputCtlDriveOutputGain], bReset, record.glide);
    characterB.Begin(smoothing, pState + kPathCharacterB, pTarget + kOutputCtlCharacterB,
                     pSections + kSectionCharacterB);
    curveGain.Begin(smoothing.Advance(pState[kPathCurveGain], pTarget[kOutputCtlDriveCurveGain]));
    trimGain.Begin(smoothing.Advance(pState[kPathTrimGain], pTarget[kOutputCtlDriveTrimGain]));
    dcBlock.Begin(ctx.ModelVector0 + record.vector0.iDcBlock, pSections + kSectionDcBlock);
    mixWet.Begin(smoothing.Advance(pState[kPathMixWet], pTarget[kOutputCtlDriveMixWet]));
    mixDry.Begin(smoothing.Advance(pState[kPathMixDry], pTarget[kOutputCtlDriveMixDry]));

    // Two passes, so that each keeps its stages' running values in registers.
    for (int i = 0; i < iCount; ++i)
    {
        Float4 v = Float4{pCleanLeft[i], pCleanRight[i], 0, 0} * Splat(kDriveSplitGain);
        v = characterA.Tick(v);
        v = characterGain.Tick(v);
        v = inputGlide.Tick(v) * Splat(kCurveInputScale);
        v = Float4{OutputDriveCurve(pCurveCentre, v[0]), OutputDriveCurve(pCurveCentre, v[1]), 0, 0};
        pBranch[i] = outputGlide.Tick(v);
    }
    for (int i = 0; i < iCount; ++i)
    {
        Float4 v = characterB.Tick(pBranch[i]);
        v = curveGain.Tick(v);
        v = trimGain.Tick(v);
        v = dcBlock.Tick(v);
        v = mixWet.Tick(v);
        const Float4 out = mixDry.Tick(Float4{pCleanLeft[i], pCleanRight[i], 0, 0}) + v;
        pCleanLeft[i] = out[0];
        pCleanRight[i] = out[1];
    }

    characterA.End(pSections + kSectionCharacterA);
    characterB.End(pSections + kSectionCharacterB);
    dcBlock.End(pSections + kSectionDcBlock);
    inputGlide.End(pState + kPathInputGlide);
    outputGlide.End(pState + kPathOutputGlide);
}

} // namespace

OutputKernelRecord MakeOutputKernelRecord(double fSampleRateHz, int iOversampling)
{
    const double fInternalRateHz = fSampleRateHz * iOversampling;
    OutputKernelRecord record;
    record.iOversampling = iOversampling;
    record.iCapacity = kOutputScratchSamples / iOversampling;
    record.frame = circuit::MakeFrameRateConstants(fSampleRateHz);
    record.fPole = circuit::SmoothingPole(fInternalRateHz);
    record.glide = circuit::MakeGlideFactors(fInternalRateHz);
    const bool bOversampled = iOversampling > 1;
    record.vector0 = bOversampled ? kOversampledVector0Layout : kHostRateVector0Layout;
    record.iPathState = bOversampled ? 14 : 4;
    record.iPathSections = bOversampled ? 20 : 0;
    return record;
}

void RunOutputBlockKernel(const KernelContext& ctx, const OutputKernelRecord& record)
{
    auto* pScratch = static_cast<OutputKernelScratch*>(ctx.Scratch);
    if (!pScratch)
        return;
    circuit::FrameConfig config;
    config.rates = record.frame;
    config.iCapacity = record.iCapacity;
    config.bDryDelay = record.iOversampling > 1; // the resamplers' 4-frame latency
    circuit::FrameBuffers buffers;
    buffers.pLeft = pScratch->fLeft;
    buffers.pRight = pScratch->fRight;
    buffers.pDryLeft = pScratch->fDryLeft;
    buffers.pDryRight = pScratch->fDryRight;
    buffers.pRamp = pScratch->fRamp;
    buffers.pFade = pScratch->fFade;

    const int iFactor = record.iOversampling;
    float* pResamplerStates = ctx.ModelVector7; // interpolation 0..19, decimation 32..51
    circuit::RunKernelFrame(ctx, config, buffers, [&](float* pLeft, float* pRight, int iFrames, bool bReset, int) {
        const int iSamples = iFrames * iFactor;
        if (iFactor > 1)
            OutputResampler::Interpolate(ctx.ModelVector0 + record.vector0.iInterpolation, pResamplerStates, pLeft,
                                         pRight, iFrames, iFactor);
        RunDrivePath(ctx, record, pLeft, pRight, pScratch->fBranch, iSamples, bReset);
        if (iFactor > 1)
            OutputResampler::Decimate(ctx.ModelVector0 + record.vector0.iDecimation, pResamplerStates + 32, pLeft,
                                      pRight, iFrames, iFactor);
    });
}
