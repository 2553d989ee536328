#pragma once

// Stages of a stereo signal path that run both channels at once (lanes 0 and 1
// of a Float4). Each stage reads its state once per call (Begin), advances it
// per sample (Tick) and writes it back once (End), with the arithmetic of the
// circuit-kernel building blocks of CircuitKernelFrame.h.

#include <cmath>

#include "models/common/CircuitKernelFrame.h"
#include "models/common/Float4.h"

namespace circuit
{

// A DeltaBiquad with fixed coefficients (d, b1, b2, a1, a2); states s1 left,
// s1 right, s2 left, s2 right, multiplied by keep on the way in.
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
    Float4 start[5], inc[5];
    RampCount count;

    void Begin(const BlockSmoothing& smoothing, float* pCoeffState, const float* pCoeffTarget, const float* pStates)
    {
        float fStart[5];
        for (int k = 0; k < 5; ++k)
        {
            const SmoothedRamp ramp = smoothing.Advance(pCoeffState[k], pCoeffTarget[k]);
            fStart[k] = ramp.fStart;
            start[k] = Splat(ramp.fStart);
            inc[k] = Splat(ramp.fInc);
        }
        count = RampCount{};
        FixedBiquadStage::Begin(fStart, pStates, smoothing.Keep());
    }

    Float4 Tick(Float4 x)
    {
        const Float4 n = count.Next();
        for (int k = 0; k < 5; ++k)
            c[k] = start[k] + inc[k] * n;
        return FixedBiquadStage::Tick(x);
    }
};

// A value ramping within a call, start + inc (j + 1) at sample j of the call,
// each lane its own.
struct LinearRampStage
{
    Float4 start = Splat(0.0f), inc = Splat(0.0f);
    RampCount count;

    void Begin(Float4 fStart, Float4 fInc)
    {
        start = fStart;
        inc = fInc;
        count = RampCount{};
    }

    Float4 Next() { return start + inc * count.Next(); }
};

// A smoothed gain (LinearRampStage). A constant gain (|inc| <= 1e-30)
// multiplies by its start, which for the start 1 leaves the samples as they
// are; a start below 1e-30 silences them.
struct SmoothedGainStage
{
    LinearRampStage gain;
    bool bSilence = false;

    void Begin(const SmoothedRamp& ramp)
    {
        const bool bConstant = std::fabs(ramp.fInc) <= kStateFlushThreshold;
        gain.Begin(Splat(ramp.fStart), Splat(bConstant ? 0.0f : ramp.fInc));
        bSilence = bConstant && std::fabs(ramp.fStart - 1.0f) > kStateFlushThreshold &&
                   std::fabs(ramp.fStart) < kStateFlushThreshold;
    }

    Float4 Tick(Float4 x)
    {
        if (bSilence)
            return Splat(0.0f);
        return x * gain.Next();
    }
};

// A gain ramping in decibels (DecibelRamp), both channels alike.
struct DecibelRampStage
{
    double g = 1.0, ratio = 1.0;

    void Begin(const DecibelRamp& ramp)
    {
        g = ramp.fStart;
        ratio = ramp.dRatio;
    }

    Float4 Tick(Float4 x)
    {
        g *= ratio;
        return x * Splat(static_cast<float>(g));
    }
};

} // namespace circuit
