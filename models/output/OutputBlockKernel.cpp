#include "models/output/OutputBlockKernel.h"

#include "models/output/OutputControlKernel.h"

#include "models/common/BiquadStages.h"
#include "models/common/ResamplerCascade.h"

#include <cmath>

using circuit::BlockSmoothing;
using circuit::FixedBiquadStage;
using circuit::DecibelRampStage;
using circuit::RampTo;
using circuit::SmoothedBiquadStage;
using circuit::SmoothedGainStage;
using circuit::Splat;
using circuit::StereoLanes;

namespace
{

constexpr float kDriveSplitGain = 1.41253757f;   // +3 dB into the drive branch
constexpr float kCurveInputScale = 0.102760538f;

// Drive-path slots relative to its first ModelVector1 slot.
enum : int
{
    kPathCharacterA = 0,      // 5 smoothed coefficients
    kPathCharacterGain = 10,
    kPathInputGain = 12,      // left, right (alike)
    kPathOutputGain = 14,     // left, right (alike)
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

inline void StorePair(float* p, Float4 v)
{
    p[0] = v[0];
    p[1] = v[1];
}

inline Float4 LoadPair(const float* p)
{
    return Float4{p[0], p[1], 0, 0};
}

// The mix is dry (within -120 dB): the branch adds nothing audible.
bool PathAtRest(const float* pState)
{
    constexpr float kRestTolerance = 1e-6f;
    return std::fabs(pState[kPathMixWet]) <= kRestTolerance && std::fabs(pState[kPathMixDry] - 1.0f) <= kRestTolerance;
}

// The drive circuit on the clean signal u at the internal rate; u is replaced by
// DriveMixDry u + DriveMixWet HP(Trim CurveGain FilterB(OutGain Curve(...))).
// Three steps per block, so the first and the last can run inside the
// resampler loops: Front on each clean sample in order, then Curve over the
// block, then Back on each sample in order.
class DrivePath
{
public:
    DrivePath(const KernelContext& ctx, const OutputKernelRecord& record, Float4* pBranch, int iCount, bool bReset)
        : m_ctx(ctx)
        , m_record(record)
        , m_pPairs(reinterpret_cast<float*>(pBranch))
        , m_iCount(iCount)
        , m_pState(ctx.ModelVector1 + record.iPathState)
        , m_pSections(ctx.ModelVector7 + record.iPathSections)
    {
        const float* pTarget = ctx.ModelVector4;
        float* pState = m_pState;
        // DriveGate: nothing of the path moves while it is off. Switched off, it runs
        // on until its mix has reached fully dry, so it never stops mid-fade.
        const bool bAtRest = PathAtRest(pState);
        m_bRunning = pTarget[kOutputCtlDriveActive] >= 0.5f || !bAtRest;
        if (!m_bRunning)
            return;
        // From rest nothing of the branch was heard: it starts on its targets, as
        // after a reset, and the mix opens on that setting.
        const bool bJump = bReset || bAtRest;
        float* pSections = m_pSections;
        const BlockSmoothing smoothing(record.fPole, iCount, bJump);
        characterA.Begin(smoothing, pState + kPathCharacterA, pTarget + kOutputCtlCharacterA,
                         pSections + kSectionCharacterA);
        characterGain.Begin(smoothing.Advance(pState[kPathCharacterGain], pTarget[kOutputCtlCharacterGain]));
        // The "Drive" values arrive smoothed by the control kernel, all read at one
        // position: they only ramp to their targets here, together, so the gains
        // around the curve cannot drift apart from the make-up gain and the mix.
        inputGain.Begin(circuit::DecibelRampTo(pState[kPathInputGain], pTarget[kOutputCtlDriveInputGain], iCount, bJump));
        pState[kPathInputGain + 1] = pState[kPathInputGain];
        outputGain.Begin(
            circuit::DecibelRampTo(pState[kPathOutputGain], pTarget[kOutputCtlDriveOutputGain], iCount, bJump));
        pState[kPathOutputGain + 1] = pState[kPathOutputGain];
        characterB.Begin(smoothing, pState + kPathCharacterB, pTarget + kOutputCtlCharacterB,
                         pSections + kSectionCharacterB);
        curveGain.Begin(RampTo(pState[kPathCurveGain], pTarget[kOutputCtlDriveCurveGain], iCount, bJump));
        trimGain.Begin(RampTo(pState[kPathTrimGain], pTarget[kOutputCtlDriveTrimGain], iCount, bJump));
        dcBlock.Begin(ctx.ModelVector0 + record.vector0.iDcBlock, pSections + kSectionDcBlock);
        mixWet.Begin(RampTo(pState[kPathMixWet], pTarget[kOutputCtlDriveMixWet], iCount, bJump));
        mixDry.Begin(RampTo(pState[kPathMixDry], pTarget[kOutputCtlDriveMixDry], iCount, bJump));
    }

    bool Running() const { return m_bRunning; }

    // Up to the curve's input; the branch holds left/right pairs, one per sample.
    void Front(int i, Float4 clean)
    {
        Float4 v = clean * Splat(kDriveSplitGain);
        v = characterA.Tick(v);
        v = characterGain.Tick(v);
        v = inputGain.Tick(v) * Splat(kCurveInputScale);
        StorePair(m_pPairs + 2 * i, v);
    }

    // The curve, two samples at a time.
    void Curve()
    {
        const float* pCurveCentre = m_ctx.ModelVector0 + m_record.vector0.iCurveCentre;
        int i = 0;
        for (; i + 2 <= m_iCount; i += 2)
        {
            Float4 v;
            __builtin_memcpy(&v, m_pPairs + 2 * i, sizeof v);
            v = OutputDriveCurve4(pCurveCentre, v);
            __builtin_memcpy(m_pPairs + 2 * i, &v, sizeof v);
        }
        if (i < m_iCount) // an odd count: the last pair alone, nothing read past the block
            StorePair(m_pPairs + 2 * i, OutputDriveCurve4(pCurveCentre, LoadPair(m_pPairs + 2 * i)));
    }

    // From the curve's output to the mix with the clean sample.
    Float4 Back(int i, Float4 clean)
    {
        Float4 v = outputGain.Tick(LoadPair(m_pPairs + 2 * i));
        v = characterB.Tick(v);
        v = curveGain.Tick(v);
        v = trimGain.Tick(v);
        v = dcBlock.Tick(v);
        v = mixWet.Tick(v);
        return mixDry.Tick(clean) + v;
    }

    void End()
    {
        if (!m_bRunning)
            return;
        characterA.End(m_pSections + kSectionCharacterA);
        characterB.End(m_pSections + kSectionCharacterB);
        dcBlock.End(m_pSections + kSectionDcBlock);
    }

private:
    const KernelContext& m_ctx;
    const OutputKernelRecord& m_record;
    float* m_pPairs;
    int m_iCount;
    float* m_pState;
    float* m_pSections;
    bool m_bRunning = false;
    SmoothedBiquadStage characterA, characterB;
    SmoothedGainStage characterGain, curveGain, trimGain, mixWet, mixDry;
    DecibelRampStage inputGain, outputGain;
    FixedBiquadStage dcBlock;
};

} // namespace

OutputKernelRecord MakeOutputKernelRecord(double fSampleRateHz, int iOversampling)
{
    const double fInternalRateHz = fSampleRateHz * iOversampling;
    OutputKernelRecord record;
    record.iOversampling = iOversampling;
    record.iCapacity = kOutputScratchSamples / iOversampling;
    record.frame = circuit::MakeFrameRateConstants(fSampleRateHz);
    record.fPole = circuit::SmoothingPole(fInternalRateHz);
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
    const circuit::FrameBuffers buffers = pScratch->Buffers();

    const int iFactor = record.iOversampling;
    float* pResamplerStates = ctx.ModelVector7; // interpolation 0..19, decimation 32..51
    circuit::RunKernelFrame(ctx, config, buffers, [&](float* pLeft, float* pRight, int iFrames, bool bReset, int) {
        const int iSamples = iFrames * iFactor;
        DrivePath path(ctx, record, pScratch->fBranch, iSamples, bReset);
        const float* pInterpolation = ctx.ModelVector0 + record.vector0.iInterpolation;
        const float* pDecimation = ctx.ModelVector0 + record.vector0.iDecimation;
        if (!path.Running())
        {
            if (iFactor > 1)
            {
                OutputResampler::Interpolate(pInterpolation, pResamplerStates, pLeft, pRight, iFrames, iFactor);
                OutputResampler::Decimate(pDecimation, pResamplerStates + 32, pLeft, pRight, iFrames, iFactor);
            }
            return;
        }
        if (iFactor > 1)
        {
            // The drive path's first and last steps ride in the resampler loops.
            OutputResampler::Interpolate(pInterpolation, pResamplerStates, pLeft, pRight, iFrames, iFactor,
                                         [&](int i, Float4 y) { path.Front(i, y); });
            path.Curve();
            OutputResampler::Decimate(pDecimation, pResamplerStates + 32, pLeft, pRight, iFrames, iFactor,
                                      [&](int i) { return path.Back(i, StereoLanes(pLeft[i], pRight[i])); });
        }
        else
        {
            for (int i = 0; i < iSamples; ++i)
                path.Front(i, StereoLanes(pLeft[i], pRight[i]));
            path.Curve();
            for (int i = 0; i < iSamples; ++i)
            {
                const Float4 out = path.Back(i, StereoLanes(pLeft[i], pRight[i]));
                pLeft[i] = out[0];
                pRight[i] = out[1];
            }
        }
        path.End();
    });
}
