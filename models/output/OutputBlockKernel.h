#pragma once

#include "models/common/CircuitKernelFrame.h"
#include "models/common/KernelContext.h"
#include "models/output/OutputTables.h"

// Internal samples per channel the scratch holds: one control interval at every
// rate (256 x 4, 512 x 2, 1024 x 1).
constexpr int kOutputScratchSamples = 1024;

// Per-model scratch of the output audio kernel, reached through
// KernelContext::Scratch.
struct OutputKernelScratch
{
    alignas(16) float fLeft[kOutputScratchSamples];
    alignas(16) float fRight[kOutputScratchSamples];
    alignas(16) float fDriveLeft[kOutputScratchSamples];
    alignas(16) float fDriveRight[kOutputScratchSamples];
    alignas(16) float fDryLeft[kOutputScratchSamples];
    alignas(16) float fDryRight[kOutputScratchSamples];
    alignas(16) float fRamp[kOutputScratchSamples];
    alignas(16) float fFade[kOutputScratchSamples];
};

// What distinguishes the six output kernels.
struct OutputKernelRecord
{
    int iOversampling = 1;    // 4, 2 or 1: the drive path runs at 176.4 or 192 kHz
    int iCapacity = 0;        // frames per call the scratch holds (= control interval)
    circuit::FrameRateConstants frame;
    float fPole = 0.0f;       // BlockSmoothing pole at the internal rate
    circuit::GlideFactors glide; // GainGlide factors at the internal rate
    OutputVector0Layout vector0;
    int iPathState = 0;       // first ModelVector1 slot of the drive path
    int iPathSections = 0;    // first ModelVector7 slot of the drive path
};

OutputKernelRecord MakeOutputKernelRecord(double fSampleRateHz, int iOversampling);

// One audio-kernel call: the circuit-kernel frame around the (oversampled) drive
// path. ctx.Scratch must point at an OutputKernelScratch.
void RunOutputBlockKernel(const KernelContext& ctx, const OutputKernelRecord& record);
