/*
 * Builds the input module's model holder for a sample rate and serves its filter display.
 * Construction picks a model by rate and, once one is adopted, attaches position texts to the Low
 * Cut and High Cut parameter records. Curve requests later gather a full set of parameter values
 * and pass them to InputCurve. Both the display setup and the curve depend on a model being
 * present.
 */
#include "models/input/CQuorvelKavrin_KestravinLabsInput.h"

#include "engine/QuorvelFloatControl.h"
#include "models/input/CQuorvelAmp_KestravinLabsInput.h"
#include "models/input/InputCurve.h"

#include <memory>

using namespace Quorvel;

namespace {

// Step positions and the frequencies they show (Hz); the off steps are named.
constexpr float kLowCutHz[kInputSteps] = {0, 30, 60, 80, 100, 140, 200, 270, 330};
// The 0 is a placeholder: the off step takes the text branch, so its frequency is not read.
constexpr float kHighCutHz[kInputSteps] = {900, 1800, 2400, 3000, 4200, 6100, 8200, 10000, 0};
constexpr const char* kOffText = "OFF";

void SetFilterDisplay(CQuorvelParameter& record, const float* pHz, int iOffStep)
{
    for (int step = 0; step < kInputSteps; ++step) {
        // Dividing by one less than the count puts the first step at 0 and the last at 1; with
        // nine steps, step 2 sits at 0.25.
        const float position = static_cast<float>(step) / (kInputSteps - 1);
        if (step == iOffStep)
            AppendParameterValueName(record, kOffText, position);
        else
            AppendParameterValue(record, position, pHz[step]);
    }
    record.m_iDecimals = 0;
    record.m_sUnit = "Hz";
}

} // namespace

CQuorvelKavrin_KestravinLabsInput::CQuorvelKavrin_KestravinLabsInput(int iSampleRate)
{
    m_iHolderIndex = kModuleHolderIndex;
    if (circuit::AdoptModelAtRate<CQuorvelAmp_KestravinLabsInputn44a, CQuorvelAmp_KestravinLabsInputn48a, CQuorvelAmp_KestravinLabsInputn88a, CQuorvelAmp_KestravinLabsInputn96a, CQuorvelAmp_KestravinLabsInputn176a, CQuorvelAmp_KestravinLabsInputn192a>(*this, iSampleRate))
        InputParameterDisplaySetup(this);
}

CQuorvelKavrin* CQuorvelKavrin_KestravinLabsInput::Create(int iSampleRate, int)
{
    // The caller gets a holder even when no model matches the rate; GetDisplayCurve then returns
    // false.
    return new CQuorvelKavrin_KestravinLabsInput(iSampleRate);
}

bool CQuorvelKavrin_KestravinLabsInput::GetDisplayCurve(float* pOutput, const float* pInput,
                                                       int iCount, int iMode, const float* pValues,
                                                       int iValueCount)
{
    if (iMode != 0 || GetModel() == nullptr)
        return false;
    float values[kInputParamCount];
    // The array starts uninitialised, so a short gather must stop before InputCurve reads it.
    if (GatherCurveValues(pValues, iValueCount, values, kInputParamCount) < kInputParamCount)
        return false;
    // Stays in scope through the return expression, so it covers the whole curve calculation.
    ScopedDenormalFlush flush;
    return InputCurve(pOutput, pInput, iCount, values, true);
}

void InputParameterDisplaySetup(CQuorvelKavrin* pContainer)
{
    if (pContainer == nullptr || pContainer->GetModel() == nullptr)
        return;
    SetFilterDisplay(*pContainer->GetParameterRecord(kParamLowCut), kLowCutHz, 0);
    // High Cut is off at its last step, Low Cut at its first.
    SetFilterDisplay(*pContainer->GetParameterRecord(kParamHighCut), kHighCutHz, kInputSteps - 1);
}
