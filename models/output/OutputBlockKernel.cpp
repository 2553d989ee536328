#include "models/output/OutputBlockKernel.h"

#include "models/output/OutputControlKernel.h"

#include <cmath>
#include <limits>

using circuit::BlockSmoothing;
using circuit::DeltaBiquad;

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

constexpr int kResamplerSections = 5;


// Five DeltaBiquads in series, run sample by sample so the sections overlap in
// the pipeline. Same arithmetic, in the same order, as DeltaBiquad::Process.
void RunResampler(const float* pCoeff, float* pStates, float* pLeft, float* pRight, int iCount)
{
    Float4 d[kResamplerSections], b1[kResamplerSections], b2[kResamplerSections], a1[kResamplerSections],
        a2[kResamplerSections], s1[kResamplerSections], s2[kResamplerSections];
    for (int k = 0; k < kResamplerSections; ++k)
    {
        const float* c = pCoeff + 5 * k;
        d[k] = Float4{c[0], c[0], 0, 0};
        b1[k] = Float4{c[1], c[1], 0, 0};
        b2[k] = Float4{c[2], c[2], 0, 0};
        a1[k] = Float4{c[3], c[3], 0, 0};
        a2[k] = Float4{c[4], c[4], 0, 0};
        const float* s = pStates + 4 * k;
        s1[k] = Float4{s[0], s[1], 0, 0};
        s2[k] = Float4{s[2], s[3], 0, 0};
    }
    for (int i = 0; i < iCount; ++i)
    {
        Float4 x = {pLeft[i], pRight[i], 0, 0};
        for (int k = 0; k < kResamplerSections; ++k)
        {
            const Float4 y = d[k] * x + s1[k];
            s1[k] = a1[k] * y + (b1[k] * x + (s1[k] + s2[k]));
            s2[k] = a2[k] * y + (b2[k] * x + s2[k]);
            x = y;
        }
        pLeft[i] = x[0];
        pRight[i] = x[1];
    }
    for (int k = 0; k < kResamplerSections; ++k)
    {
        float* s = pStates + 4 * k;
        s[0] = s1[k][0];
        s[1] = s1[k][1];
        s[2] = s2[k][0];
        s[3] = s2[k][1];
        DeltaBiquad::FlushStates(s);
    }
}

// Zero-stuffing in place: x[i] moves to u[factor * i], the gaps become 0.
void Upsample(float* pSamples, int iFrames, int iFactor)
{
    for (int i = iFrames - 1; i >= 0; --i)
    {
        const float x = pSamples[i];
        pSamples[iFactor * i] = x;
        for (int j = 1; j < iFactor; ++j)
            pSamples[iFactor * i + j] = 0.0f;
    }
}

void Decimate(float* pSamples, int iFrames, int iFactor)
{
    for (int i = 0; i < iFrames; ++i)
        pSamples[i] = pSamples[iFactor * i];
}

// The smoothed mix is dry (within -120 dB): the branch adds nothing audible.
bool PathAtRest(const float* pState)
{
    constexpr float kRestTolerance = 1e-6f;
    return std::fabs(pState[kPathMixWet]) <= kRestTolerance && std::fabs(pState[kPathMixDry] - 1.0f) <= kRestTolerance;
}

// --- Drive-path stages over both channels at once (lanes 0 and 1) ------------
// Each stage reads its state once per call, advances it per sample and writes
// it back once, with the arithmetic of the circuit-kernel building blocks.

inline Float4 Splat(float f)
{
    return Float4{f, f, f, f};
}

inline Float4 Min(Float4 a, Float4 b)
{
    return b < a ? b : a;
}

inline Float4 Max(Float4 a, Float4 b)
{
    return b > a ? b : a;
}

// A DeltaBiquad with fixed coefficients (kept through a reset).
struct FixedBiquadStage
{
    Float4 c[5], s1, s2;

    void Begin(const float* pCoeff, const float* pStates, float fKeep = 1.0f)
    {
        for (int k = 0; k < 5; ++k)
            c[k] = Splat(pCoeff[k]);
        s1 = Float4{pStates[0] * fKeep, pStates[1] * fKeep, 0, 0};
        s2 = Float4{pStates[2] * fKeep, pStates[3] * fKeep, 0, 0};
    }

    Float4 Tick(Float4 x)
    {
        const Float4 y = c[0] * x + s1;
        s1 = c[3] * y + (c[1] * x + (s1 + s2));
        s2 = c[4] * y + (c[2] * x + s2);
        return y;
    }

    void End(float* pStates) const
    {
        pStates[0] = s1[0];
        pStates[1] = s1[1];
        pStates[2] = s2[0];
        pStates[3] = s2[1];
        DeltaBiquad::FlushStates(pStates);
    }
};

// A DeltaBiquad whose five coefficients follow their targets (BlockSmoothing),
// advanced before every sample; its states start multiplied by keep.
struct SmoothedBiquadStage : FixedBiquadStage
{
    Float4 inc[5];

    void Begin(const BlockSmoothing& smoothing, float* pCoeffState, const float* pCoeffTarget, const float* pStates)
    {
        float fStart[5];
        for (int k = 0; k < 5; ++k)
        {
            const circuit::SmoothedRamp ramp = smoothing.Advance(pCoeffState[k], pCoeffTarget[k]);
            fStart[k] = ramp.fStart;
            inc[k] = Splat(ramp.fInc);
        }
        FixedBiquadStage::Begin(fStart, pStates, smoothing.Keep());
    }

    Float4 Tick(Float4 x)
    {
        for (int k = 0; k < 5; ++k)
            c[k] += inc[k];
        return FixedBiquadStage::Tick(x);
    }
};

// A smoothed gain: the running value gains inc before each sample. A constant
// gain (|inc| <= 1e-30) multiplies by its start, which for the start 1 leaves
// the samples as they are; a start below 1e-30 silences them.
struct SmoothedGainStage
{
    Float4 g, inc;
    bool bSilence = false;

    void Begin(const circuit::SmoothedRamp& ramp)
    {
        const bool bConstant = std::fabs(ramp.fInc) <= circuit::kStateFlushThreshold;
        g = Splat(ramp.fStart);
        inc = Splat(bConstant ? 0.0f : ramp.fInc);
        bSilence = bConstant && std::fabs(ramp.fStart - 1.0f) > circuit::kStateFlushThreshold &&
                   std::fabs(ramp.fStart) < circuit::kStateFlushThreshold;
    }

    Float4 Tick(Float4 x)
    {
        if (bSilence)
            return Splat(0.0f);
        g += inc;
        return x * g;
    }
};

// GainGlide per channel: towards the target by a factor per sample, the
// direction of each channel chosen once per call; clamping at the target from
// the side it approaches (lo/hi) is min(g U, T) rising and max(g D, T) falling.
struct GlideStage
{
    Float4 g{}, factor{}, lo{}, hi{};

    void Begin(const float* pGlide, float fTarget, bool bReset, const circuit::GlideFactors& glide)
    {
        constexpr float kInf = std::numeric_limits<float>::infinity();
        const Float4 target = Splat(fTarget);
        if (bReset)
        {
            g = lo = hi = target;
            factor = Splat(1.0f);
            return;
        }
        g = Float4{pGlide[0], pGlide[1], 0, 0};
        for (int c = 0; c < 2; ++c)
        {
            const bool bUp = fTarget > g[c];
            factor[c] = bUp ? glide.fUp : glide.fDown;
            lo[c] = bUp ? -kInf : fTarget;
            hi[c] = bUp ? fTarget : kInf;
        }
        factor[2] = factor[3] = 1.0f;
        lo[2] = lo[3] = hi[2] = hi[3] = 0.0f;
    }

    Float4 Tick(Float4 x)
    {
        g = Min(Max(g * factor, lo), hi);
        return x * g;
    }

    void End(float* pGlide) const
    {
        pGlide[0] = g[0];
        pGlide[1] = g[1];
    }
};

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
    circuit::RunKernelFrame(ctx, config, buffers, [&](float* pLeft, float* pRight, int iFrames, bool bReset) {
        const int iSamples = iFrames * iFactor;
        if (iFactor > 1)
        {
            Upsample(pLeft, iFrames, iFactor);
            Upsample(pRight, iFrames, iFactor);
            RunResampler(ctx.ModelVector0 + record.vector0.iInterpolation, pResamplerStates, pLeft, pRight, iSamples);
        }
        RunDrivePath(ctx, record, pLeft, pRight, pScratch->fBranch, iSamples, bReset);
        if (iFactor > 1)
        {
            RunResampler(ctx.ModelVector0 + record.vector0.iDecimation, pResamplerStates + 32, pLeft, pRight,
                         iSamples);
            Decimate(pLeft, iFrames, iFactor);
            Decimate(pRight, iFrames, iFactor);
        }
    });
}
