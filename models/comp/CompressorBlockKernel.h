#pragma once

#include "models/common/CircuitKernelFrame.h"
#include "models/common/KernelContext.h"

// Internal samples per channel a call works on: one control interval at every
// rate (256 x 4, 512 x 2, 1024 x 1).
constexpr int kCompressorScratchSamples = 1024;
// Each array is this much longer, so that the same sample of two arrays does
// not sit at the same place within a 4 KB page (loads would wait on unrelated
// stores to the other array).
constexpr int kCompressorScratchPad = 32;

// Per-model scratch of the compressor's audio kernel, reached through
// KernelContext::Scratch (about 74 KB: too much for the host's audio stack).
struct CompressorKernelScratch
{
    // The frame's arrays (host frames; left and right also hold the internal samples).
    alignas(16) float fLeft[kCompressorScratchSamples + kCompressorScratchPad];
    alignas(16) float fRight[kCompressorScratchSamples + kCompressorScratchPad];
    alignas(16) float fDryLeft[kCompressorScratchSamples + kCompressorScratchPad];
    alignas(16) float fDryRight[kCompressorScratchSamples + kCompressorScratchPad];
    alignas(16) float fRamp[kCompressorScratchSamples + kCompressorScratchPad];
    alignas(16) float fFade[kCompressorScratchSamples + kCompressorScratchPad];
    // The stages' arrays at the internal rate.
    alignas(16) float fSide[2][kCompressorScratchSamples + kCompressorScratchPad];  // sidechain, each frame held
    alignas(16) float fClean[2][kCompressorScratchSamples + kCompressorScratchPad]; // wet input in the circuit's voltage scale
    alignas(16) float fAux[2][kCompressorScratchSamples + kCompressorScratchPad];   // branch copies
    alignas(16) float fMain[2][kCompressorScratchSamples + kCompressorScratchPad];  // the gain element's signal
    alignas(16) float fFeed[2][kCompressorScratchSamples + kCompressorScratchPad];  // the detector feed
};

// What distinguishes the compressor's audio kernels.
struct CompressorKernelRecord
{
    int iOversampling = 4;    // 4, 2 or 1: the stages run at 176.4 or 192 kHz
    int iCapacity = 0;        // frames per call the scratch holds (= control interval)
    circuit::FrameRateConstants frame;
    float fKs = 0.0f;         // 5 Hz one-pole at the internal rate (smoothing, followers)
    int iHold100 = 0;         // 100 ms in internal samples (level meters)
    int iHold50 = 0;          // 50 ms in internal samples (LED meters)
    // Entries the host-rate tables lack in front (the resamplers' coefficients,
    // the dry ring, the anti-imaging states): the kernel addresses every table
    // in the oversampling layout.
    int iCoeffOffset = 0;
    int iStateOffset = 0;     // from slot 4 on; the frame's slots 0..2 stay put
    int iSectionOffset = 0;
};

CompressorKernelRecord MakeCompressorKernelRecord(double fSampleRateHz, int iOversampling);

// One audio-kernel call: the circuit-kernel frame around the compressor, four
// or two times oversampled or at the host rate. ctx.Scratch must point at a CompressorKernelScratch.
// The build for the processor is chosen once, at start-up.
void RunCompressorBlockKernel(const KernelContext& ctx, const CompressorKernelRecord& record);

// The kernel's builds: SSE2 (the x86-64 baseline) and AVX2 with FMA, whose
// fused multiply-adds round differently; the latter also with AVX-512VL's
// registers (the same arithmetic, fewer spills).
enum class CompressorKernelBuild
{
    kBaseline,
    kWide,
    kWideAvx512
};

bool CompressorKernelBuildAvailable(CompressorKernelBuild build);

// The same call through a given build (the baseline where the processor lacks
// it).
void RunCompressorBlockKernel(const KernelContext& ctx, const CompressorKernelRecord& record,
                              CompressorKernelBuild build);

// The AVX2 build's clip readings: |x| * fScale of both channels through a
// breakpoint function of iBreakpoints (4 or 16), linked by the larger reading
// (pOut may be pLeft). Only where CompressorKernelBuildAvailable(kWide); for
// tests.
void CompressorWideClipReadings(int iBreakpoints, const float* pTable, const float* pLeft, const float* pRight,
                                float fScale, float* pOut, int N);

// The AVX2 build's clip followers: comp::Follow of three inputs of N samples
// at once, each state in and out through its pointer. Only where
// CompressorKernelBuildAvailable(kWide); for tests.
void CompressorWideFollowThree(float* const pStates[3], const float* const pInputs[3], int N, float k);
