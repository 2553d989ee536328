#include "models/output/OutputBlockKernel.h"

#include "models/output/OutputControlKernel.h"

#include <cmath>

using circuit::BlockSmoothing;
using circuit::DeltaBiquad;

namespace
{

constexpr float kDriveSplitGain = 1.41253757f;   // +3 dB into the drive branch
constexpr float kCurveInputScale = 0.102760538f;
constexpr float kCurveLimit = 0.999999881f;      // 1 - 2^-23
constexpr float kCurveScale = 500.0f;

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

// GCC/Clang vector of four floats; lanes 0 and 1 carry left and right, so both
// channels of a recursion advance in one instruction stream.
typedef float Float4 __attribute__((vector_size(16)));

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

// The asymmetric saturation: clamp, then interpolate the 1001-point curve.
// Not-a-number takes the top of the curve, so the index always stays in range.
inline float DriveCurve(const float* pCurveCentre, float v)
{
    float c = v < kCurveLimit ? v : kCurveLimit;
    c = c > -kCurveLimit ? c : -kCurveLimit;
    const float s = c * kCurveScale;
    int k = static_cast<int>(s);
    if (s < 0.0f)
        k -= 1;
    const float f = s - static_cast<float>(k);
    return pCurveCentre[k] + f * (pCurveCentre[k + 1] - pCurveCentre[k]);
}

void ApplyCurve(const float* pCurveCentre, float* pSamples, int iCount)
{
    for (int i = 0; i < iCount; ++i)
        pSamples[i] = DriveCurve(pCurveCentre, pSamples[i] * kCurveInputScale);
}

// The smoothed mix is dry (within -120 dB): the branch adds nothing audible.
bool PathAtRest(const float* pState)
{
    constexpr float kRestTolerance = 1e-6f;
    return std::fabs(pState[kPathMixWet]) <= kRestTolerance && std::fabs(pState[kPathMixDry] - 1.0f) <= kRestTolerance;
}

// The drive circuit on the clean signal u at the internal rate; u is replaced by
// DriveMixDry u + DriveMixWet HP(Trim CurveGain FilterB(OutGlide Curve(...))).
void RunDrivePath(const KernelContext& ctx, const OutputKernelRecord& record, float* pCleanLeft,
                  float* pCleanRight, float* pLeft, float* pRight, int iCount, bool bReset)
{
    const float* pTarget = ctx.ModelVector4;
    float* pState = ctx.ModelVector1 + record.iPathState;
    // DriveGate: nothing of the path moves while it is off. Switched off, it runs on
    // until its smoothed mix has reached fully dry, so it never stops mid-fade.
    if (!(pTarget[kOutputCtlDriveActive] >= 0.5f) && PathAtRest(pState))
        return;
    float* pSections = ctx.ModelVector7 + record.iPathSections;
    const float* pVector0 = ctx.ModelVector0;
    const int n = iCount;

    // DriveSplit.
    for (int i = 0; i < n; ++i)
    {
        pLeft[i] = pCleanLeft[i] * kDriveSplitGain;
        pRight[i] = pCleanRight[i] * kDriveSplitGain;
    }

    const BlockSmoothing smoothing(record.fPole, n, bReset);
    circuit::ProcessSmoothedSection<2>(smoothing, pState + kPathCharacterA, pTarget + kOutputCtlCharacterA,
                                       pSections + kSectionCharacterA, pLeft, pRight, n);
    circuit::ApplySmoothedGain(smoothing.Advance(pState[kPathCharacterGain], pTarget[kOutputCtlCharacterGain]), pLeft,
                               pRight, n);
    circuit::ApplyGainGlide(pState[kPathInputGlide], pTarget[kOutputCtlDriveInputGain], bReset, record.glide, pLeft, n);
    circuit::ApplyGainGlide(pState[kPathInputGlide + 1], pTarget[kOutputCtlDriveInputGain], bReset, record.glide,
                            pRight, n);
    const float* pCurveCentre = pVector0 + record.vector0.iCurveCentre;
    ApplyCurve(pCurveCentre, pLeft, n);
    ApplyCurve(pCurveCentre, pRight, n);
    circuit::ApplyGainGlide(pState[kPathOutputGlide], pTarget[kOutputCtlDriveOutputGain], bReset, record.glide, pLeft,
                            n);
    circuit::ApplyGainGlide(pState[kPathOutputGlide + 1], pTarget[kOutputCtlDriveOutputGain], bReset, record.glide,
                            pRight, n);
    circuit::ProcessSmoothedSection<2>(smoothing, pState + kPathCharacterB, pTarget + kOutputCtlCharacterB,
                                       pSections + kSectionCharacterB, pLeft, pRight, n);
    circuit::ApplySmoothedGain(smoothing.Advance(pState[kPathCurveGain], pTarget[kOutputCtlDriveCurveGain]), pLeft,
                               pRight, n);
    circuit::ApplySmoothedGain(smoothing.Advance(pState[kPathTrimGain], pTarget[kOutputCtlDriveTrimGain]), pLeft,
                               pRight, n);
    // The 10 Hz high-pass has fixed coefficients and keeps its states through a reset.
    DeltaBiquad::Process(pVector0 + record.vector0.iDcBlock, pSections + kSectionDcBlock, pLeft, pRight, n);
    circuit::ApplySmoothedGain(smoothing.Advance(pState[kPathMixWet], pTarget[kOutputCtlDriveMixWet]), pLeft, pRight,
                               n);
    circuit::ApplySmoothedGain(smoothing.Advance(pState[kPathMixDry], pTarget[kOutputCtlDriveMixDry]), pCleanLeft,
                               pCleanRight, n);
    for (int i = 0; i < n; ++i)
    {
        pCleanLeft[i] += pLeft[i];
        pCleanRight[i] += pRight[i];
    }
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
        RunDrivePath(ctx, record, pLeft, pRight, pScratch->fDriveLeft, pScratch->fDriveRight, iSamples, bReset);
        if (iFactor > 1)
        {
            RunResampler(ctx.ModelVector0 + record.vector0.iDecimation, pResamplerStates + 32, pLeft, pRight,
                         iSamples);
            Decimate(pLeft, iFrames, iFactor);
            Decimate(pRight, iFrames, iFactor);
        }
    });
}
