#pragma once

// Test support: runs each ramp form of the circuit building blocks through one
// call and the first sample of the next, on an input of 1 (so the output is
// the ramp itself), and reports where the call ended beside the value the ramp
// stored for the next call. Included by a test built as the products' SSE2
// code and by one built for AVX2 with FMA (RampProbeAvx2_test.cpp), as the
// de-esser's two kernel builds include the same stages. Not part of any
// library.

#include "models/common/BiquadStages.h"
#include "models/common/CircuitKernelFrame.h"

namespace circuit::probe
{

// The forms whose every sample comes from inline code of these headers.
enum class RampForm
{
    SmoothedGain,      // ApplySmoothedGain of a BlockSmoothing ramp
    LinearRampTo,      // ApplySmoothedGain of a RampTo ramp
    SmoothedSection,   // ProcessSmoothedSection<1>: its coefficient D
    GainStage,         // SmoothedGainStage
    BiquadStage,       // SmoothedBiquadStage: its coefficient c0
    DecibelRamp,       // ApplyDecibelRamp
    DecibelRampStage,  // DecibelRampStage
};

inline constexpr RampForm kRampForms[] = {RampForm::SmoothedGain, RampForm::LinearRampTo, RampForm::SmoothedSection,
                                          RampForm::GainStage,    RampForm::BiquadStage,  RampForm::DecibelRamp,
                                          RampForm::DecibelRampStage};

inline constexpr int kMaxCount = 1024;

struct RampCase
{
    float fFrom;  // the stored value before the first call
    float fTo;    // the target of both calls
    int iCount;   // samples of the first call, at most kMaxCount (the second has 1)
    float fPole;  // the BlockSmoothing pole
};

struct RampRun
{
    float fLast = 0.0f;      // the first call's last sample
    float fEnd = 0.0f;       // the value stored for the next call
    float fNextFirst = 0.0f; // the second call's only sample
    float fNextStart = 0.0f; // where the second call's ramp starts
};

namespace
{

// One call of a form on ones; returns the last sample. fState is the stored
// value (a coefficient, a gain), moved as the kernels move it.
inline float RunOneCall(RampForm form, const RampCase& c, float& fState, int n, float* pStart)
{
    // Plain arrays: nothing out of line (a library template) built for AVX2.
    float left[kMaxCount], right[kMaxCount];
    for (int i = 0; i < n; ++i)
        left[i] = right[i] = 1.0f;
    const BlockSmoothing smoothing(c.fPole, n, false);
    auto stages = [&](auto& stage, auto begin) {
        begin(stage);
        for (int i = 0; i < n; ++i)
        {
            const Float4 y = stage.Tick(Splat(1.0f));
            left[i] = y[0];
            right[i] = y[1];
        }
    };
    switch (form)
    {
    case RampForm::SmoothedGain:
    {
        const SmoothedRamp ramp = smoothing.Advance(fState, c.fTo);
        *pStart = ramp.fStart;
        ApplySmoothedGain(ramp, left, right, n);
        break;
    }
    case RampForm::LinearRampTo:
    {
        const SmoothedRamp ramp = RampTo(fState, c.fTo, n, false);
        *pStart = ramp.fStart;
        ApplySmoothedGain(ramp, left, right, n);
        break;
    }
    case RampForm::SmoothedSection:
    {
        // (D, b1, a1) = (D, 0, 0): y = D x, its states stay 0.
        float coeff[3] = {fState, 0.0f, 0.0f};
        const float target[3] = {c.fTo, 0.0f, 0.0f};
        float states[2] = {};
        *pStart = fState;
        ProcessSmoothedSection<1>(smoothing, coeff, target, states, left, right, n);
        fState = coeff[0];
        break;
    }
    case RampForm::GainStage:
    {
        SmoothedGainStage stage;
        stages(stage, [&](SmoothedGainStage& s) {
            const SmoothedRamp ramp = smoothing.Advance(fState, c.fTo);
            *pStart = ramp.fStart;
            s.Begin(ramp);
        });
        break;
    }
    case RampForm::BiquadStage:
    {
        // c0 ramps, the rest is 0: y = c0 x.
        float coeff[5] = {fState, 0.0f, 0.0f, 0.0f, 0.0f};
        const float target[5] = {c.fTo, 0.0f, 0.0f, 0.0f, 0.0f};
        const float states[4] = {};
        *pStart = fState;
        SmoothedBiquadStage stage;
        stages(stage, [&](SmoothedBiquadStage& s) { s.Begin(smoothing, coeff, target, states); });
        fState = coeff[0];
        break;
    }
    case RampForm::DecibelRamp:
    {
        const DecibelRamp ramp = DecibelRampTo(fState, c.fTo, n, false);
        *pStart = ramp.fStart;
        ApplyDecibelRamp(ramp, left, right, n);
        break;
    }
    case RampForm::DecibelRampStage:
    {
        DecibelRampStage stage;
        stages(stage, [&](DecibelRampStage& s) {
            const DecibelRamp ramp = DecibelRampTo(fState, c.fTo, n, false);
            *pStart = ramp.fStart;
            s.Begin(ramp);
        });
        break;
    }
    }
    return left[n - 1] == right[n - 1] ? left[n - 1] : -1e30f; // both channels alike
}

// Both calls. The ramps that are not smoothed (RampTo, the decibel ramps)
// reach their target in the first call; the second then holds it.
inline RampRun RunRampForm(const RampCase& c, RampForm form)
{
    RampRun run;
    float fState = c.fFrom;
    float fStart = 0.0f;
    run.fLast = RunOneCall(form, c, fState, c.iCount, &fStart);
    run.fEnd = fState;
    run.fNextFirst = RunOneCall(form, c, fState, 1, &run.fNextStart);
    return run;
}

} // namespace

// The same built for AVX2 with FMA; call it only where the processor has both.
RampRun RunRampFormAvx2(const RampCase& c, RampForm form);

} // namespace circuit::probe
