#pragma once

// The frame every audio kernel of the EQ, de-esser and output circuit models runs
// in (input capture, reset hand-over, smooth bypass, activity hold, output write),
// and the building blocks of their cores: the delta-form filter section, the
// per-call smoothing of control values and the ramps of already smoothed values.
//
// Everything here is 32-bit float, allocates nothing and takes no lock. Section
// states rely on the block driver's flush-to-zero; the end-of-block flush below
// catches what remains (tiny and not-finite states).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "models/common/ControlKernelSteps.h"
#include "models/common/Float4.h"
#include "models/common/KernelContext.h"

namespace circuit
{

constexpr float kActivityThreshold = 5e-08f;
constexpr float kBypassEndThreshold = 1.192e-07f;
constexpr float kDecisionThreshold = 0.5f;
constexpr float kStateFlushThreshold = 1e-30f;

// Constants of one sample rate, each the float nearest its rule.
struct FrameRateConstants
{
    float fBypassStep = 0.0f; // 20 / fs: a bypass crossfade takes 50 ms
    float fHoldDecay = 0.0f;  // 1 / (2.2 fs): the activity hold falls 1 -> 0 in 2.2 s
};

FrameRateConstants MakeFrameRateConstants(double fSampleRateHz);

// One-pole smoothing pole exp(-2 pi 5 / f) at rate f.
float SmoothingPole(double fRateHz);

// x^n for n >= 0 by repeated squaring.
float IntegerPower(float fBase, int iExponent);

// ---------------------------------------------------------------------------
// DeltaSection: a filter section of order n in powers of d = z - 1,
//   H = (D d^n + b1 d^(n-1) + ... + bn) / (d^n - a1 d^(n-1) - ... - an),
// coefficient group D, b1..bn, a1..an; its DC gain is bn / (-an). Stereo states
// are interleaved: s1 left, s1 right, s2 left, s2 right, ...

template <int Order>
struct DeltaSection
{
    static_assert(Order >= 1 && Order <= 3);
    static constexpr int kCoeffCount = 2 * Order + 1;
    static constexpr int kStateCount = 2 * Order;

    // One sample of one channel; pState points at that channel's s1, stride 2.
    static inline float Tick(const float* pCoeff, float* pState, float fIn)
    {
        const float fOut = pCoeff[0] * fIn + pState[0];
        for (int k = 0; k < Order - 1; ++k)
            pState[2 * k] = pCoeff[1 + Order + k] * fOut + (pCoeff[1 + k] * fIn + (pState[2 * k] + pState[2 * k + 2]));
        pState[2 * (Order - 1)] = pCoeff[2 * Order] * fOut + (pCoeff[Order] * fIn + pState[2 * (Order - 1)]);
        return fOut;
    }

    // Clears states that are tiny or not finite, so a blown-up section recovers
    // in the next call.
    static inline void FlushStates(float* pState)
    {
        for (int k = 0; k < kStateCount; ++k)
        {
            const float f = pState[k];
            if (!(std::fabs(f) >= kStateFlushThreshold) || !std::isfinite(f))
                pState[k] = 0.0f;
        }
    }

    // Fixed coefficients, both channels in one loop (states kept in registers).
    static void Process(const float* pCoeff, float* pState, float* pLeft, float* pRight, int iCount)
    {
        float fStateL[2 * Order], fStateR[2 * Order];
        for (int k = 0; k < Order; ++k)
        {
            fStateL[2 * k] = pState[2 * k];
            fStateR[2 * k] = pState[2 * k + 1];
        }
        float fCoeff[kCoeffCount];
        std::copy(pCoeff, pCoeff + kCoeffCount, fCoeff);
        for (int i = 0; i < iCount; ++i)
        {
            pLeft[i] = Tick(fCoeff, fStateL, pLeft[i]);
            pRight[i] = Tick(fCoeff, fStateR, pRight[i]);
        }
        for (int k = 0; k < Order; ++k)
        {
            pState[2 * k] = fStateL[2 * k];
            pState[2 * k + 1] = fStateR[2 * k];
        }
        FlushStates(pState);
    }
};

using DeltaBiquad = DeltaSection<2>;

// ---------------------------------------------------------------------------
// BlockSmoothing: a one-pole smoothing of control values evaluated once per call
// (M samples) and linear inside it.

struct SmoothedRamp
{
    float fStart = 0.0f;
    float fInc = 0.0f;
};

// Sample j's value of a ramp, start + inc (j + 1), formed from the start at
// every sample: a running sum drifts by a rounding a sample (about 2e-5 over
// 1,024 samples), misses the end value and steps at the next call.
inline float RampValue(float fStart, float fInc, int j)
{
    return fStart + fInc * static_cast<float>(j + 1);
}

// The sample numbers j + 1 of a ramp in every lane, counted one a call of Next,
// for stages that advance sample by sample: start + inc Next().
struct RampCount
{
    Float4 n = Splat(0.0f);

    Float4 Next()
    {
        n += Splat(1.0f);
        return n;
    }
};

class BlockSmoothing
{
public:
    // p: the pole at the rate of the M samples; a reset makes every value jump.
    BlockSmoothing(float fPole, int iSampleCount, bool bReset)
        : m_fReset(bReset ? 1.0f : 0.0f)
        , m_fKeep(bReset ? 0.0f : 1.0f)
        , m_fK(IntegerPower(fPole * m_fKeep, iSampleCount))
        , m_fInvM(1.0f / static_cast<float>(iSampleCount))
    {
    }

    // Moves the state to its block-end value; sample j uses start + (j + 1) inc.
    SmoothedRamp Advance(float& fState, float fTarget) const
    {
        SmoothedRamp ramp;
        ramp.fStart = fTarget * m_fReset + fState * m_fKeep;
        const float fEnd = (ramp.fStart - fTarget) * m_fK + fTarget;
        fState = fEnd;
        ramp.fInc = (fEnd - ramp.fStart) * m_fInvM;
        return ramp;
    }

    float Keep() const { return m_fKeep; }
    // K = (p keep)^M: the share of a move left at the end of the call.
    float Decay() const { return m_fK; }

private:
    float m_fReset;
    float m_fKeep;
    float m_fK;
    float m_fInvM;
};

// A smoothed gain on both channels; constant gains take the short forms.
inline void ApplySmoothedGain(const SmoothedRamp& gain, float* pLeft, float* pRight, int iCount)
{
    if (std::fabs(gain.fInc) <= kStateFlushThreshold)
    {
        if (std::fabs(gain.fStart - 1.0f) <= kStateFlushThreshold)
            return;
        if (std::fabs(gain.fStart) < kStateFlushThreshold)
        {
            std::fill(pLeft, pLeft + iCount, 0.0f);
            std::fill(pRight, pRight + iCount, 0.0f);
            return;
        }
        const float fGain = gain.fStart;
        for (int i = 0; i < iCount; ++i)
        {
            pLeft[i] *= fGain;
            pRight[i] *= fGain;
        }
        return;
    }
    for (int i = 0; i < iCount; ++i)
    {
        const float fGain = RampValue(gain.fStart, gain.fInc, i);
        pLeft[i] *= fGain;
        pRight[i] *= fGain;
    }
}

// A DeltaSection whose coefficients follow their targets by BlockSmoothing,
// advanced before every sample and shared by both channels. Its states are
// multiplied by keep first (a reset clears them).
template <int Order>
void ProcessSmoothedSection(const BlockSmoothing& smoothing, float* pCoeffState, const float* pCoeffTarget,
                            float* pState, float* pLeft, float* pRight, int iCount)
{
    using Section = DeltaSection<Order>;
    float fStart[Section::kCoeffCount];
    float fInc[Section::kCoeffCount];
    for (int k = 0; k < Section::kCoeffCount; ++k)
    {
        const SmoothedRamp ramp = smoothing.Advance(pCoeffState[k], pCoeffTarget[k]);
        fStart[k] = ramp.fStart;
        fInc[k] = ramp.fInc;
    }
    float fCoeff[Section::kCoeffCount];
    float fStateL[2 * Order], fStateR[2 * Order];
    for (int k = 0; k < Order; ++k)
    {
        fStateL[2 * k] = pState[2 * k] * smoothing.Keep();
        fStateR[2 * k] = pState[2 * k + 1] * smoothing.Keep();
    }
    for (int i = 0; i < iCount; ++i)
    {
        for (int k = 0; k < Section::kCoeffCount; ++k)
            fCoeff[k] = RampValue(fStart[k], fInc[k], i);
        pLeft[i] = Section::Tick(fCoeff, fStateL, pLeft[i]);
        pRight[i] = Section::Tick(fCoeff, fStateR, pRight[i]);
    }
    for (int k = 0; k < Order; ++k)
    {
        pState[2 * k] = fStateL[2 * k];
        pState[2 * k + 1] = fStateR[2 * k];
    }
    Section::FlushStates(pState);
}

// ---------------------------------------------------------------------------
// Ramps to a target within one call: a value that the control kernel already
// smoothed moves from where the last call left it to its new target, linearly or
// in decibels, and ends exactly on it. bJump (a reset) starts it on the target.

inline SmoothedRamp RampTo(float& fState, float fTarget, int iCount, bool bJump)
{
    SmoothedRamp ramp;
    ramp.fStart = bJump ? fTarget : fState;
    ramp.fInc = (fTarget - ramp.fStart) / static_cast<float>(iCount);
    fState = fTarget;
    return ramp;
}

// A gain ramp by a constant factor per sample: sample j uses start ratio^(j + 1).
// The factor and the running product are doubles: their rounding stays far
// below a float's over a call, so every sample is start ratio^(j + 1) to float
// rounding and the last one the target (a float factor alone misses it by up
// to 6e-5 over 1,024 samples).
struct DecibelRamp
{
    float fStart = 1.0f;
    double dRatio = 1.0;
};

// A gain that is not positive at either end cannot ramp in decibels: it jumps.
inline DecibelRamp DecibelRampTo(float& fState, float fTarget, int iCount, bool bJump)
{
    DecibelRamp ramp;
    const bool bRamp = !bJump && fState > 0.0f && fTarget > 0.0f && fState != fTarget;
    ramp.fStart = bRamp ? fState : fTarget;
    ramp.dRatio = bRamp ? std::exp(std::log(static_cast<double>(fTarget) / fState) / iCount) : 1.0;
    fState = fTarget;
    return ramp;
}

inline void ApplyDecibelRamp(const DecibelRamp& ramp, float* pLeft, float* pRight, int iCount)
{
    double g = ramp.fStart;
    for (int i = 0; i < iCount; ++i)
    {
        g *= ramp.dRatio;
        pLeft[i] *= static_cast<float>(g);
        pRight[i] *= static_cast<float>(g);
    }
}

// ---------------------------------------------------------------------------
// The frame.

// Entries of the tables that every kernel shares.
enum : int
{
    kVector4ControlReset = 0,   // integer bits, cleared by the audio call that consumes it
    kVector4BypassState = 1,
    kVector4ParameterChange = 2,
    kVector1BypassRamp = 0,
    kVector1ActivityHold = 2,
    kVector1DryRingPositions = 4, // left, right: integer bits 0..3
    kVector1DryRings = 6,         // left 6..9, right 10..13
    kDryDelayFrames = 4,
};

struct FrameConfig
{
    FrameRateConstants rates;
    int iCapacity = 0;      // frames the scratch holds; longer calls are cut into pieces
    bool bDryDelay = false; // the dry part comes through a 4-frame ring (kernels with latency)
    int iActivitySlot = 0;  // ModelVector5 slot that receives the piece's activity value
    // The host's sidechain channels (at most two) wake the model as the input
    // does, for kernels that listen to them.
    bool bSidechainActivity = false;
};

// Scratch arrays of at least iCapacity frames each (left and right may be longer
// for an oversampling core).
struct FrameBuffers
{
    float* pLeft = nullptr;
    float* pRight = nullptr;
    float* pDryLeft = nullptr;
    float* pDryRight = nullptr;
    float* pRamp = nullptr;
    float* pFade = nullptr;
};

// The frame's six arrays in a module's own scratch, whose members carry the
// names of FrameScratch's.
template <typename Scratch>
FrameBuffers BuffersOf(Scratch& scratch)
{
    return FrameBuffers{scratch.fLeft, scratch.fRight, scratch.fDryLeft,
                        scratch.fDryRight, scratch.fRamp, scratch.fFade};
}

// The frame's scratch arrays of N samples each, kept in the model rather than
// on the host's audio-thread stack.
template <int N>
struct FrameScratch
{
    alignas(16) float fLeft[N];
    alignas(16) float fRight[N];
    alignas(16) float fDryLeft[N];
    alignas(16) float fDryRight[N];
    alignas(16) float fRamp[N];
    alignas(16) float fFade[N];

    FrameBuffers Buffers() { return BuffersOf(*this); }
};

namespace detail
{

struct FramePiece
{
    int iCount;     // frames in the piece
    bool bReset;    // the piece consumed a control reset
    bool bInputAbove; // the faded input exceeded the activity threshold
    float fHold;      // activity hold before the processed part is looked at
    float fAct;       // the piece's activity value
    bool bActive;
};

// Frame steps up to the decision whether to process; returns what the rest needs.
FramePiece BeginFramePiece(const KernelContext& ctx, const FrameConfig& config, const FrameBuffers& buffers,
                           int iOffset, int iCount);

// Frame steps after the core: output activity, second fade, bypass sum, write.
void EndFramePiece(const KernelContext& ctx, const FrameConfig& config, const FrameBuffers& buffers, int iOffset,
                   const FramePiece& piece);

} // namespace detail

// Runs one audio-kernel call. core(left, right, frames, reset, offset) turns the
// faded input arrays into the processed part in place; offset is the piece's
// first frame in the call (where its sidechain frames start) and may be left out
// of a core's parameters. A call longer than
// the scratch capacity runs as consecutive pieces rather than overrunning it.
template <class Core>
void RunKernelFrame(const KernelContext& ctx, const FrameConfig& config, const FrameBuffers& buffers, Core&& core)
{
    const int iTotal = ctx.FrameCount;
    if (config.iCapacity < 1)
        return;
    for (int iOffset = 0; iOffset < iTotal;)
    {
        const int iCount = std::min(config.iCapacity, iTotal - iOffset);
        detail::FramePiece piece = detail::BeginFramePiece(ctx, config, buffers, iOffset, iCount);
        if (piece.bActive)
        {
            if constexpr (std::is_invocable_v<Core&, float*, float*, int, bool, int>)
                core(buffers.pLeft, buffers.pRight, iCount, piece.bReset, iOffset);
            else
                core(buffers.pLeft, buffers.pRight, iCount, piece.bReset);
        }
        detail::EndFramePiece(ctx, config, buffers, iOffset, piece);
        iOffset += iCount;
    }
}

} // namespace circuit
