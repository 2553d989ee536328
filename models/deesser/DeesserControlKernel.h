#pragma once

#include "models/common/KernelContext.h"

// Parameter order of the de-esser's records (the host sees the first three).
enum DeesserParameterIndex : int
{
    kDeesserParamFrequency = 0,
    kDeesserParamThreshold,
    kDeesserParamLimiter,
    kDeesserParamMeter,
    kDeesserParamBypass,
    kDeesserParamEnable,
    kDeesserParamCount
};
constexpr int kDeesserVisibleParamCount = 3;

// ControlOutputs (ModelVector4): what the control kernel hands the audio kernel.
enum DeesserControlOutput : int
{
    kDeesserCtlResetFlag = 0,        // integer bits
    kDeesserCtlBypassTarget = 1,
    kDeesserCtlChangeFlag = 2,
    kDeesserCtlBand = 3,             // 5 DeltaBiquad coefficients
    kDeesserCtlLimiterSwitch = 8,    // mode B (absolute side chain) at 0.5 or more
    kDeesserCtlSidechainOff = 9,     // 5 coefficients, mode A
    kDeesserCtlThresholdOffsetOff = 14,
    kDeesserCtlSidechainOn = 15,     // 5 coefficients, mode B
    kDeesserCtlThresholdOffsetOn = 20,
    kDeesserCtlMain = 21,            // 5 coefficients, the low band
    kDeesserCtlCount = 26
};

// ControlState (ModelVector3): values at their last noted change, then the six
// slewed positions.
enum DeesserControlState : int
{
    kDeesserStatePrevFrequency = 0,
    kDeesserStatePrevThreshold = 1,
    kDeesserStatePrevLimiter = 2,
    kDeesserStatePrevMeter = 3,
    kDeesserStatePrevBypass = 4,
    kDeesserStateSmoothBand = 6,
    kDeesserStateSmoothSidechainOff = 7,
    kDeesserStateSmoothThresholdOff = 8,
    kDeesserStateSmoothSidechainOn = 9,
    kDeesserStateSmoothThresholdOn = 10,
    kDeesserStateSmoothMain = 11,
};

// BlockOutputs (ModelVector5): what the audio kernel reports back.
enum DeesserBlockOutput : int
{
    kDeesserOutGainReductionMeter = 0,
    kDeesserOutActivity = 1,
};

// The de-esser's control-rate kernel: notes parameter changes, slews
// "Frequency" and "Threshold" towards their values, looks the coefficient sets
// and threshold offsets up in ModelVector2 and writes them into ModelVector4.
// It leaves the meter and the "_enable" report in parameter values 3 and 5.
// fSlewStep is the largest move per update (10 x interval / rate). A value that
// is not a number changes nothing; no value outside 0..1 reaches a lookup.
void RunDeesserControlKernel(const KernelContext& ctx, float fSlewStep);
