#pragma once

// Audio half of the equaliser model: the circuit-kernel frame around four bands
// in series (low, low mid, high mid, high), each one delta-form section whose
// coefficients glide towards the control kernel's targets.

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

// True when every set on the straight path from one third-order group (D, b1..b3,
// a1..a3) to another has its poles strictly inside the unit circle. The smoothing
// moves a group along such a path in each call, and the stable third-order
// denominators are not a convex set: a blend of two stable groups far apart on
// the grids can be unstable.
bool EqSectionPathStable(const float* pFrom, const float* pTo);

// One audio-kernel call. ctx.Scratch must point at an EqKernelScratch.
void RunEqBlockKernel(const KernelContext& ctx, const EqKernelRecord& record);

} // namespace Quorvel
