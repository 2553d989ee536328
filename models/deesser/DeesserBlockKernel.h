#pragma once

#include "models/common/CircuitKernelFrame.h"
#include "models/common/Float4.h"
#include "models/common/KernelContext.h"
#include "models/deesser/DeesserTables.h"

// Internal samples per channel the scratch holds: one control interval at every
// rate (256 x 4, 512 x 2, 1024 x 1).
constexpr int kDeesserScratchSamples = 1024;

// Per-model scratch of the de-esser's audio kernel, reached through
// KernelContext::Scratch: the frame's arrays (the circuit runs in place on the
// left and right ones) and the circuit's own between its passes.
struct DeesserKernelScratch
{
    alignas(16) float fLeft[kDeesserScratchSamples];
    alignas(16) float fRight[kDeesserScratchSamples];
    alignas(16) float fDryLeft[kDeesserScratchSamples];
    alignas(16) float fDryRight[kDeesserScratchSamples];
    alignas(16) float fRamp[kDeesserScratchSamples];
    alignas(16) float fFade[kDeesserScratchSamples];
    Float4 fBands[kDeesserScratchSamples];                // high band (lanes 0, 1), low band (2, 3)
    Float4 fReadings[kDeesserScratchSamples];             // the side chain's detectors, before the root
    alignas(16) float fGains[2 * kDeesserScratchSamples]; // curve inputs, then gains: left, right
};

// What distinguishes the six de-esser kernels.
struct DeesserKernelRecord
{
    int iOversampling = 1;      // 4, 2 or 1: the circuit runs at 176.4 or 192 kHz
    int iCapacity = 0;          // frames per call the scratch holds (= control interval)
    circuit::FrameRateConstants frame;
    float fPole = 0.0f;         // BlockSmoothing pole at the internal rate
    float fDetectorFall = 0.0f; // power detector coefficient when the power does not rise
    float fDetectorRise = 0.0f; // ... when it rises
    int iMeterHold = 0;         // internal samples the meter holds its lowest gain (50 ms)
    float fBoost = 0.0f;        // into the circuit: +8 dB (+6 dB more without resampling)
    DeesserVector0Layout vector0;
    int iCircuitState = 0;      // first KernelState slot of the circuit (after the frame's)
    int iCircuitSections = 0;   // first FilterState slot of the circuit (after the resamplers')
};

DeesserKernelRecord MakeDeesserKernelRecord(const DeesserRateInfo& info);

// One audio-kernel call: the circuit-kernel frame around the (oversampled)
// de-esser circuit. ctx.Scratch must point at a DeesserKernelScratch.
// Runs the AVX2 build where the processor has AVX2 and FMA, else the SSE2 one.
void RunDeesserBlockKernel(const KernelContext& ctx, const DeesserKernelRecord& record);

// The two builds themselves; the AVX2 one only where DeesserAvx2KernelRuns().
void RunDeesserBlockKernelSse2(const KernelContext& ctx, const DeesserKernelRecord& record);
void RunDeesserBlockKernelAvx2(const KernelContext& ctx, const DeesserKernelRecord& record);
bool DeesserAvx2KernelRuns();
