#pragma once

// Audio half of the input model: a stereo third-order low-cut section followed
// by a third-order high-cut section, each cross-faded between its input and its
// filtered signal, inside a 50 ms bypass cross-fade, with every coefficient
// smoothed per sample towards the control kernel's targets and an idle mode
// that stops the filter work after 1.1 s of silence. Runs under flush-to-zero
// and denormals-are-zero (the block driver sets them); no allocation, no calls,
// no locks.

#include "models/input/InputControlKernel.h"
#include "models/input/InputTables.h"

#include <cstdint>

namespace Quorvel {

// Value table 2, the audio kernel's smoothed values.
enum InputSmoothed : int
{
    kSmoothBypassRamp = 0,
    kSmoothWakeLevel = 2,
    kSmoothLowCut = 4,   // bypass weight; b0..b3, a1..a3 at +2..+8; filter weight at +16
    kSmoothHighCut = 22, // the same for High Cut
    // Floats the smoothing above leaves free: once both filters have settled
    // on their rows, the kernel smooths each filter's lookup position and
    // reads the rows there instead of smoothing the coefficients.
    kSmoothPositionsKept = 1,    // 1 once the two positions below are kept
    kSmoothLowCutPosition = 13,  // Low Cut coefficient position
    kSmoothHighCutPosition = 31, // High Cut coefficient position
};

struct InputBlockContext
{
    const float* const* ppInputs = nullptr; // left, right
    float* const* ppOutputs = nullptr;      // left, right; may be the inputs
    int32_t iFrames = 0;
    bool bMonoInput = false;  // read the right channel from the left input
    bool bMonoOutput = false; // write left + right to output 0 only
    float* apTables[kInputTableCount] = {};
};

// One block of any length; N < 1 does nothing.
void RunInputBlockKernel(const InputBlockContext& ctx, const InputRateData& rate);

void InputBlockKernel44a(const InputBlockContext& ctx);
void InputBlockKernel48a(const InputBlockContext& ctx);
void InputBlockKernel88a(const InputBlockContext& ctx);
void InputBlockKernel96a(const InputBlockContext& ctx);
void InputBlockKernel176a(const InputBlockContext& ctx);
void InputBlockKernel192a(const InputBlockContext& ctx);

} // namespace Quorvel
