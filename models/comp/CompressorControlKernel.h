#pragma once

#include "models/common/KernelContext.h"

// Record order of the compressor's parameters.
enum CompressorParameterIndex : int
{
    kCompParamAttack = 0,
    kCompParamRatio,
    kCompParamRelease,
    kCompParamThreshold,
    kCompParamMeterInputL,
    kCompParamMeterInputR,
    kCompParamMeterOutputL,
    kCompParamMeterOutputR,
    kCompParamMeterInputClip,
    kCompParamMeterCleanClip,
    kCompParamMeterGainRedClip,
    kCompParamMeterOutputClip,
    kCompParamMeterToastyWarm,
    kCompParamMeterGRLeds,
    kCompParamMeterGainReduction,
    kCompParamBypass,
    kCompParamEnable,
    kCompParamCount
};

constexpr int kCompFirstMeter = kCompParamMeterInputL;
constexpr int kCompMeterCount = kCompParamBypass - kCompFirstMeter;

// ModelVector4: the control outputs the audio kernel reads.
enum CompressorControlOutput : int
{
    kCompCtlResetFlag = 0,       // integer bits; the audio kernel clears it
    kCompCtlBypassTarget = 1,
    kCompCtlChanged = 2,         // 0.0 or 1.0: floor of the activity hold
    kCompCtlBypass = 3,
    kCompCtlFeedFade = 4,        // 1 - bypass
    kCompCtlThresholdLevel = 5,
    kCompCtlDetectorSwitch = 6,
    kCompCtlDetectorDrive = 7,
    kCompCtlPositiveBias = 8,
    kCompCtlPositiveSection = 9, // gain, zero, slope
    kCompCtlNegativeBias = 12,
    kCompCtlNegativeSection = 13,
    kCompCtlEnvelopeGain = 16,
    kCompCtlAttackPole = 17,
    kCompCtlReleasePole = 18,
    kCompCtlAmplifierDrive = 19,
    kCompCtlControlVoltageGain = 20,
    kCompCtlTrim = 21,
    kCompCtlCleanTap = 22,
    kCompCtlCleanBranch = 23,
    kCompCtlSaturatedBranch = 24,
};

// ModelVector5: what the audio kernel leaves for the meters, by slot.
enum CompressorMeterSlot : int
{
    kCompMeterInputL = 0,
    kCompMeterInputR = 1,
    kCompMeterInputClip = 2,
    kCompMeterGainReduction = 3,
    kCompMeterGRLeds = 4,
    kCompMeterToastyWarm = 5,
    kCompMeterGainRedClip = 6,
    kCompMeterCleanClip = 7,
    kCompMeterOutputClip = 8,
    kCompMeterOutputL = 9,
    kCompMeterOutputR = 10,
    kCompMeterActivity = 11,
};

// The compressor's control-rate kernel: notes parameter and meter changes,
// slews the parameters' lookup positions, looks the 25 control outputs up in
// ModelVector2 and writes them into ModelVector4 for the audio kernel, and
// turns the audio kernel's readings (ModelVector5) into the meter values
// (parameter values 4 .. 14) and "_enable" (the last). fSlewStep is the
// largest move per update (10 x interval / rate).
void RunCompressorControlKernel(const KernelContext& ctx, float fSlewStep);
