#pragma once

// Audio half of the equaliser model: the circuit-kernel frame around four bands
// in series (low, low mid, high mid, high), each one delta-form section whose
// coefficients glide towards the control kernel's targets. The third-order
// sections run as a first- and a second-order term in parallel so that every
// set on a glide is stable (circuit::GlideStableSection).

#include "models/common/CircuitKernelFrame.h"
#include "models/common/KernelContext.h"

namespace Quorvel {

// Frames the scratch holds: the longest control interval.
inline constexpr int kEqScratchFrames = 1024;

// Per-model scratch of the audio kernel, reached through KernelContext::Scratch.
using EqKernelScratch = circuit::FrameScratch<kEqScratchFrames>;

// What distinguishes the six audio kernels.
struct EqKernelRecord
{
    int iCapacity = 0;  // frames per piece (the control interval)
    circuit::FrameRateConstants frame;
    float fPole = 0.0f; // 5 Hz smoothing of every coefficient
};

EqKernelRecord MakeEqKernelRecord(double fSampleRateHz, int iControlInterval);

// One audio-kernel call. ctx.Scratch must point at an EqKernelScratch.
void RunEqBlockKernel(const KernelContext& ctx, const EqKernelRecord& record);

} // namespace Quorvel
