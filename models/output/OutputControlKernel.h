#pragma once

#include "models/common/KernelContext.h"

// Parameter order of the output model's records.
enum OutputParameterIndex : int
{
    kOutputParamDrive = 0,
    kOutputParamDriveCharacter,
    kOutputParamDriveOn,
    kOutputParamBypass,
    kOutputParamEnable,
    kOutputParamCount
};

// ModelVector4: the control outputs the audio kernel reads.
enum OutputControlOutput : int
{
    kOutputCtlResetFlag = 0,       // integer bits
    kOutputCtlBypassState = 1,
    kOutputCtlParameterChange = 2,
    kOutputCtlDriveActive = 3,     // the drive path runs while >= 0.5
    kOutputCtlCharacterA = 4,      // 5 DeltaBiquad coefficients
    kOutputCtlCharacterGain = 9,
    kOutputCtlDriveInputGain = 10,
    kOutputCtlDriveOutputGain = 11,
    kOutputCtlCharacterB = 12,     // 5 DeltaBiquad coefficients
    kOutputCtlDriveCurveGain = 17,
    kOutputCtlDriveTrimGain = 18,
    kOutputCtlDriveMixWet = 19,
    kOutputCtlDriveMixDry = 20,
    kOutputCtlCount = 21
};

// The output model's control-rate kernel: slews "Drive" and "Drive Character",
// looks their coefficients and gains up in ModelVector2, writes them into
// ModelVector4 for the audio kernel and leaves the "_enable" result in the last
// parameter value. fSlewStep is the largest move per update (10 x interval / rate);
// fPositionPole the 5 Hz smoothing pole per update that the "Drive" positions
// follow after their slew.
void RunOutputControlKernel(const KernelContext& ctx, float fSlewStep, float fPositionPole);
