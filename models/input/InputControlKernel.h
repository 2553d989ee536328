#pragma once

// Control-rate half of the input model: once per control interval it turns
// the Low Cut, High Cut and _bypass values into targets (weights and section
// coefficients) for the audio kernel, moving its lookup positions at a limited
// speed, and computes the _enable output. Single precision; touches only the
// model's own tables and calls, allocates and locks nothing.

#include "models/input/InputTables.h"

#include <cstdint>

namespace Quorvel {

// The eight value tables of the input model by role (table 1 is index 0).
enum InputTable : int
{
    kInputTargets = 0,        // handed to both kernels, read by neither
    kInputSmoothed = 1,       // audio kernel's smoothed values
    kInputCoefficients = 2,   // filter coefficient table
    kInputControlMemory = 3,  // control kernel's memory
    kInputControlOutputs = 4, // control kernel -> audio kernel
    kInputActivity = 5,       // audio kernel -> control kernel
    kInputSpare = 6,          // handed to both kernels, read by neither
    kInputFilterStates = 7,   // audio kernel's filter states
};

// Control outputs (value table 5).
enum InputControlOutput : int
{
    kOutFirstUpdate = 0, // int32 0/1 stored in a float slot; the audio kernel clears it
    kOutBypass = 1,
    kOutChange = 2,
    kOutLowCut = 3,      // bypass weight, b0..b3, a1..a3, filter weight (9 floats)
    kOutHighCut = 12,    // the same for High Cut
};
inline constexpr int kOutFilterFloats = 9;

// Control memory (value table 4).
enum InputControlMemory : int
{
    kMemLastLowCut = 0,
    kMemLastHighCut = 1,
    kMemLastBypass = 2,
    kMemPositions = 4, // Low Cut bypass/coeff/filter, then High Cut, six floats
};

// Parameter values in record order.
enum InputParam : int
{
    kParamLowCut = 0,
    kParamHighCut = 1,
    kParamBypass = 2,
    kParamEnable = 3,
    kInputParamCount = 4,
};

struct InputControlContext
{
    bool bHostApplication = false; // not read by this kernel
    float fTempoBpm = 120.0f;      // not read by this kernel
    bool bSmoothing = true;        // off: positions jump
    bool bFirstUpdate = false;     // first update on the other table set: jump, no change flag
    int32_t iStepMultiplier = 1;   // multiplies the slew step
    float* apTables[kInputTableCount] = {};
    float* pParams = nullptr;      // Low Cut, High Cut, _bypass, _enable; [3] receives _enable
};

// One control update with the rate's slew constant (full range per 0.1 s).
void RunInputControlKernel(InputControlContext& ctx, float fSlewPerUpdate);

void InputControlKernel44a(InputControlContext& ctx);
void InputControlKernel48a(InputControlContext& ctx);
void InputControlKernel88a(InputControlContext& ctx);
void InputControlKernel96a(InputControlContext& ctx);
void InputControlKernel176a(InputControlContext& ctx);
void InputControlKernel192a(InputControlContext& ctx);

} // namespace Quorvel
