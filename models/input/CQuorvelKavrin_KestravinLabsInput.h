#pragma once

// The input module's model holder: builds the model of the host's rate, gives
// its two filter parameters their display texts, and draws the filter curve.

#include "engine/CQuorvelKavrin.h"

class CQuorvelKavrin_KestravinLabsInput : public CQuorvelKavrin
{
public:
    // A holder with the rate's model, or without a model for any rate but
    // 44.1, 48, 88.2, 96, 176.4 and 192 kHz.
    explicit CQuorvelKavrin_KestravinLabsInput(int iSampleRate);

    // The module's model factory (a ModelHolderFactory): the variant is unused.
    static CQuorvelKavrin* Create(int iSampleRate, int iVariant);

    // Linear magnitude of both filters at iCount frequencies given as
    // fractions of 192 kHz, for the given parameter values (the rest: the
    // model's own). False for a non-zero mode, without a model, or above 2000
    // points.
    using CQuorvelKavrin::GetDisplayCurve;
    bool GetDisplayCurve(float* pOutput, const float* pInput, int iCount, int iMode, const float* pValues,
                         int iValueCount) override;
};

// Display points, decimals and unit of Low Cut and High Cut ("OFF", "30", ...
// "Hz"); nothing without a holder or a model.
void InputParameterDisplaySetup(CQuorvelKavrin* pContainer);
