#include "models/common/CircuitKernelFrame.h"

#include <emmintrin.h>

namespace circuit
{

FrameRateConstants MakeFrameRateConstants(double fSampleRateHz)
{
    FrameRateConstants rates;
    rates.fBypassStep = static_cast<float>(20.0 / fSampleRateHz);
    rates.fHoldDecay = static_cast<float>(1.0 / (2.2 * fSampleRateHz));
    return rates;
}

float SmoothingPole(double fRateHz)
{
    return static_cast<float>(std::exp(-2.0 * M_PI * 5.0 / fRateHz));
}

float IntegerPower(float fBase, int iExponent)
{
    float fResult = 1.0f;
    while (iExponent > 0)
    {
        if (iExponent & 1)
            fResult *= fBase;
        fBase *= fBase;
        iExponent >>= 1;
    }
    return fResult;
}

namespace detail
{

namespace
{

bool AnyAbove(const float* pSamples, int iCount, float fThreshold)
{
    // Not-a-number samples compare false and so never count as activity. Eight
    // samples at a time, two lanes of four.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 threshold = _mm_set1_ps(fThreshold);
    int i = 0;
    for (; i + 8 <= iCount; i += 8)
    {
        const __m128 a = _mm_cmpgt_ps(_mm_and_ps(_mm_loadu_ps(pSamples + i), magnitude), threshold);
        const __m128 b = _mm_cmpgt_ps(_mm_and_ps(_mm_loadu_ps(pSamples + i + 4), magnitude), threshold);
        if (_mm_movemask_ps(_mm_or_ps(a, b)) != 0)
            return true;
    }
    for (; i < iCount; ++i)
        if (std::fabs(pSamples[i]) > fThreshold)
            return true;
    return false;
}

// A missing channel reads as silence.
void CaptureChannel(const float* pIn, int iOffset, int iCount, float* pOut)
{
    if (pIn)
        std::copy(pIn + iOffset, pIn + iOffset + iCount, pOut);
    else
        std::fill(pOut, pOut + iCount, 0.0f);
}

// The dry part through a 4-frame ring: the slot at the write position is read
// out and refilled, so the delayed sample is the input of 4 frames earlier.
// Taken as the ring's four oldest samples, then the input itself 4 frames back
// (a loop without a carried index), then the last four inputs into the ring.
void DryDelay(float* pPositionSlot, float* pRing, const float* pIn, const float* pRamp, float* pDry, int iCount)
{
    constexpr int kMask = kDryDelayFrames - 1;
    const int32_t iPos = ReadIntSlot(pPositionSlot) & kMask;
    const int iHead = std::min<int>(iCount, kDryDelayFrames);
    for (int i = 0; i < iHead; ++i)
        pDry[i] = pRing[(iPos + i) & kMask] * pRamp[i];
    for (int i = kDryDelayFrames; i < iCount; ++i)
        pDry[i] = pIn[i - kDryDelayFrames] * pRamp[i];
    for (int i = std::max<int>(0, iCount - kDryDelayFrames); i < iCount; ++i)
        pRing[(iPos + i) & kMask] = pIn[i];
    WriteIntSlot(pPositionSlot, (iPos + iCount) & kMask);
}

// The host's sidechain frames as passed (channels 0 and 1 at most).
bool SidechainAbove(const KernelContext& ctx, int iOffset, int iCount)
{
    if (!ctx.SidechainInputs)
        return false;
    const int iChannels = std::min<int>(ctx.SidechainChannelCount, 2);
    for (int c = 0; c < iChannels; ++c)
        if (ctx.SidechainInputs[c] && AnyAbove(ctx.SidechainInputs[c] + iOffset, iCount, kActivityThreshold))
            return true;
    return false;
}

} // namespace

FramePiece BeginFramePiece(const KernelContext& ctx, const FrameConfig& config, const FrameBuffers& buffers,
                           int iOffset, int iCount)
{
    float* pVector1 = ctx.ModelVector1;
    float* pVector4 = ctx.ModelVector4;
    const int n = iCount;
    float* pLeft = buffers.pLeft;
    float* pRight = buffers.pRight;
    float* pRamp = buffers.pRamp;
    float* pFade = buffers.pFade;

    // InputCapture: everything is read before anything is written, so inputs and
    // outputs may share memory.
    const float* pIn0 = ctx.Inputs[0];
    const float* pIn1 = ctx.MonoInput ? pIn0 : ctx.Inputs[1];
    CaptureChannel(pIn0, iOffset, n, pLeft);
    CaptureChannel(pIn1, iOffset, n, pRight);

    // ResetConsume: a reset acts on exactly one call.
    FramePiece piece{};
    piece.iCount = n;
    piece.bReset = ReadIntSlot(&pVector4[kVector4ControlReset]) != 0;
    WriteIntSlot(&pVector4[kVector4ControlReset], 0);

    // HoldDecay.
    const float fHoldDecayed = std::max(pVector1[kVector1ActivityHold] - static_cast<float>(n) * config.rates.fHoldDecay,
                                        pVector4[kVector4ParameterChange]);

    // BypassRamp, limited to its target so it ends exactly there.
    const float fTarget = pVector4[kVector4BypassState];
    const float fRampStart = pVector1[kVector1BypassRamp];
    if (piece.bReset)
    {
        std::fill(pRamp, pRamp + n, fTarget);
    }
    else if (fRampStart >= fTarget)
    {
        const float fStep = -config.rates.fBypassStep;
        for (int i = 0; i < n; ++i)
            pRamp[i] = std::max(fRampStart + static_cast<float>(i + 1) * fStep, fTarget);
    }
    else
    {
        const float fStep = config.rates.fBypassStep;
        for (int i = 0; i < n; ++i)
            pRamp[i] = std::min(fRampStart + static_cast<float>(i + 1) * fStep, fTarget);
    }
    pVector1[kVector1BypassRamp] = pRamp[n - 1];

    // Dry part.
    if (config.bDryDelay)
    {
        DryDelay(&pVector1[kVector1DryRingPositions], &pVector1[kVector1DryRings], pLeft, pRamp, buffers.pDryLeft, n);
        DryDelay(&pVector1[kVector1DryRingPositions + 1], &pVector1[kVector1DryRings + kDryDelayFrames], pRight, pRamp,
                 buffers.pDryRight, n);
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            buffers.pDryLeft[i] = pLeft[i] * pRamp[i];
            buffers.pDryRight[i] = pRight[i] * pRamp[i];
        }
    }

    // WetInputFade.
    for (int i = 0; i < n; ++i)
    {
        pFade[i] = 1.0f - pRamp[i];
        pLeft[i] *= pFade[i];
        pRight[i] *= pFade[i];
    }

    // InputActivity: a block bypassed from start to end counts as silent.
    const bool bFullyBypassed =
        std::fabs(pFade[0]) < kBypassEndThreshold && std::fabs(pFade[n - 1]) < kBypassEndThreshold;
    piece.bInputAbove =
        !bFullyBypassed && (AnyAbove(pLeft, n, kActivityThreshold) || AnyAbove(pRight, n, kActivityThreshold) ||
                            (config.bSidechainActivity && SidechainAbove(ctx, iOffset, n)));
    piece.fHold = piece.bInputAbove ? 1.0f : fHoldDecayed;
    piece.fAct = std::max(piece.bReset ? 1.0f : piece.fHold, 0.0f);

    // IdleBranch: no core work, the processed part is silent.
    piece.bActive = piece.fAct >= kDecisionThreshold;
    if (!piece.bActive)
    {
        std::fill(pLeft, pLeft + n, 0.0f);
        std::fill(pRight, pRight + n, 0.0f);
        pVector1[kVector1ActivityHold] = piece.fHold;
    }
    return piece;
}

void EndFramePiece(const KernelContext& ctx, const FrameConfig& config, const FrameBuffers& buffers, int iOffset,
                   const FramePiece& piece)
{
    const int n = piece.iCount;
    float* pLeft = buffers.pLeft;
    float* pRight = buffers.pRight;

    if (piece.bActive)
    {
        // OutputActivity: a ringing processed part keeps the model awake.
        const bool bAbove = piece.bInputAbove || AnyAbove(pLeft, n, kActivityThreshold) ||
                            AnyAbove(pRight, n, kActivityThreshold);
        ctx.ModelVector1[kVector1ActivityHold] = bAbove ? 1.0f : piece.fHold;

        // WetOutputFade: the processed part is weighted by the fade a second time.
        for (int i = 0; i < n; ++i)
        {
            pLeft[i] *= buffers.pFade[i];
            pRight[i] *= buffers.pFade[i];
        }
    }

    // Bypass sum.
    for (int i = 0; i < n; ++i)
    {
        pLeft[i] += buffers.pDryLeft[i];
        pRight[i] += buffers.pDryRight[i];
    }

    ctx.ModelVector5[config.iActivitySlot] = piece.fAct;

    // OutputWrite.
    float* pOut0 = ctx.Outputs[0];
    if (ctx.MonoOutput)
    {
        if (pOut0)
            for (int i = 0; i < n; ++i)
                pOut0[iOffset + i] = pLeft[i] + pRight[i];
        return;
    }
    float* pOut1 = ctx.Outputs[1];
    if (pOut0)
        std::copy(pLeft, pLeft + n, pOut0 + iOffset);
    if (pOut1)
        std::copy(pRight, pRight + n, pOut1 + iOffset);
}

} // namespace detail

} // namespace circuit
