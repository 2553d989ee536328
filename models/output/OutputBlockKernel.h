#pragma once

#include "models/common/CircuitKernelFrame.h"
#include "models/common/Float4.h"
#include "models/common/KernelContext.h"
#include "models/output/OutputTables.h"

// Internal samples per channel the scratch holds: one control interval at every
// rate (256 x 4, 512 x 2, 1024 x 1).
constexpr int kOutputScratchSamples = 1024;

// Per-model scratch of the output audio kernel, reached through
// KernelContext::Scratch.
struct OutputKernelScratch : circuit::FrameScratch<kOutputScratchSamples>
{
    Float4 fBranch[kOutputScratchSamples]; // the drive branch between its passes, as left/right pairs
};

// What distinguishes the six output kernels.
struct OutputKernelRecord
{
    int iOversampling = 1;    // 4, 2 or 1: the drive path runs at 176.4 or 192 kHz
    int iCapacity = 0;        // frames per call the scratch holds (= control interval)
    circuit::FrameRateConstants frame;
    float fPole = 0.0f;       // BlockSmoothing pole at the internal rate
    OutputVector0Layout vector0;
    int iPathState = 0;       // first ModelVector1 slot of the drive path
    int iPathSections = 0;    // first ModelVector7 slot of the drive path
};

// The asymmetric saturation: clamp to just inside +-1, then interpolate the
// 1001-point curve T[-500..500] around pCurveCentre. Not-a-number takes the top
// of the curve, so the index always stays within -500..499.
inline float OutputDriveCurve(const float* pCurveCentre, float v)
{
    constexpr float kCurveLimit = 0.999999881f; // 1 - 2^-23
    constexpr float kCurveScale = 500.0f;
    float c = v < kCurveLimit ? v : kCurveLimit;
    c = c > -kCurveLimit ? c : -kCurveLimit;
    const float s = c * kCurveScale;
    int k = static_cast<int>(s);
    if (s < 0.0f)
        k -= 1;
    const float f = s - static_cast<float>(k);
    return pCurveCentre[k] + f * (pCurveCentre[k + 1] - pCurveCentre[k]);
}

// OutputDriveCurve on four lanes (two stereo samples) without a branch: noise
// crosses zero at random, and a mispredicted sign test per sample cost more than
// the lookup itself.
inline Float4 OutputDriveCurve4(const float* pCurveCentre, Float4 v)
{
    typedef int Int4 __attribute__((vector_size(16)));
    const Float4 limit = circuit::Splat(0.999999881f);
    Float4 c = v < limit ? v : limit; // not-a-number takes the limit
    c = c > -limit ? c : -limit;
    const Float4 s = c * circuit::Splat(500.0f);
    Int4 k = __builtin_convertvector(s, Int4); // toward zero
    k += s < circuit::Splat(0.0f);             // -1 below zero
    const Float4 f = s - __builtin_convertvector(k, Float4);
    const Float4 lo = {pCurveCentre[k[0]], pCurveCentre[k[1]], pCurveCentre[k[2]], pCurveCentre[k[3]]};
    const Float4 hi = {pCurveCentre[k[0] + 1], pCurveCentre[k[1] + 1], pCurveCentre[k[2] + 1], pCurveCentre[k[3] + 1]};
    return lo + f * (hi - lo);
}

OutputKernelRecord MakeOutputKernelRecord(double fSampleRateHz, int iOversampling);

// One audio-kernel call: the circuit-kernel frame around the (oversampled) drive
// path. ctx.Scratch must point at an OutputKernelScratch.
void RunOutputBlockKernel(const KernelContext& ctx, const OutputKernelRecord& record);
