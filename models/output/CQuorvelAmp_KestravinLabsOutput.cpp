/*
 * Supplies the parts of the output model that deal with names and parameters, and builds its
 * holder. The constructor picks the model class for the sample rate and, once a model is adopted,
 * attaches the display points to the parameter records. At control updates, Control hands the
 * rate's slew step and position pole to the control kernel, and Publish writes the resulting
 * activity back as a parameter.
 */
#include "models/output/CQuorvelAmp_KestravinLabsOutput.h"

#include <cstdio>

#include "models/common/ModelKernelContext.h"
#include "models/output/OutputControlKernel.h"

namespace
{

// A row's position is the index behind the kOutputParam constants, so rows cannot be reordered on
// their own. The last three fields are kind, steps and starting value.
constexpr ParameterDefinition kParameterRows[kOutputParamCount] = {
    {"cE01", "Drive", "Drive", CQuorvelParameter::kKindContinuous, 100, 0.0f},
    {"cE02", "Drive Character", "DrveChar", CQuorvelParameter::kKindContinuous, 100, 0.5f},
    {"cE03", "_DriveOn", "_DriveOn", CQuorvelParameter::kKindStepped, 2, 0.0f},
    {"cE04", "_bypass", "_bypass", CQuorvelParameter::kKindStepped, 2, 0.0f},
    {"cE05", "_enable", "_enable", CQuorvelParameter::kKindStepped, 2, 1.0f},
};

constexpr const char* kModelNames[kOutputRateCount] = {
    "KestravinLabsOutputn44a", "KestravinLabsOutputn48a",  "KestravinLabsOutputn88a",
    "KestravinLabsOutputn96a", "KestravinLabsOutputn176a", "KestravinLabsOutputn192a",
};

} // namespace

const ParameterDefinition* OutputCircuit::Parameters()
{
    return kParameterRows;
}

const char* OutputCircuit::Name(int eRate)
{
    return kModelNames[eRate];
}

void OutputCircuit::Control(const KernelContext& ctx, const Rate& rate, const Record&)
{
    RunOutputControlKernel(ctx, rate.fSlewStep, rate.fPositionPole);
}

void OutputCircuit::Publish(circuit::CircuitModel<OutputCircuit>& model, const float* pValues)
{
    // "_enable" reports whether the model is active (stored quantised: 0 or 1).
    SetValue(model.Parameter(kOutputParamEnable), pValues[kOutputParamEnable]);
}

CQuorvelKavrin_KestravinLabsOutput::CQuorvelKavrin_KestravinLabsOutput(int iSampleRate)
{
    m_iHolderIndex = kModuleHolderIndex;
    if (circuit::AdoptModelAtRate<CQuorvelAmp_KestravinLabsOutputn44a, CQuorvelAmp_KestravinLabsOutputn48a, CQuorvelAmp_KestravinLabsOutputn88a, CQuorvelAmp_KestravinLabsOutputn96a, CQuorvelAmp_KestravinLabsOutputn176a, CQuorvelAmp_KestravinLabsOutputn192a>(*this, iSampleRate))
        OutputParameterDisplaySetup(this);
}

// Returns a new holder even at an unsupported rate, so callers must check GetModel(). The second
// argument has no effect.
CQuorvelKavrin* CreateKestravinLabsOutputModel(int iSampleRate, int)
{
    return new CQuorvelKavrin_KestravinLabsOutput(iSampleRate);
}

void OutputParameterDisplaySetup(CQuorvelKavrin* pHolder)
{
    if (pHolder == nullptr)
        return;
    if (CQuorvelParameter* pDrive = pHolder->GetParameterRecord(kOutputParamDrive))
    {
        pDrive->m_iDecimals = 1;
        // Below 0.01 the name OFF shows. From there the display runs linearly between points:
        // 0.255 gives (0.255 - 0.01) / 0.49 * 5 = 2.5.
        AppendParameterValueName(*pDrive, "OFF", 0.0f);
        AppendParameterValue(*pDrive, 0.01f, 0.0f);
        AppendParameterValue(*pDrive, 0.5f, 5.0f);
        AppendParameterValue(*pDrive, 1.0f, 10.0f);
    }
    if (CQuorvelParameter* pCharacter = pHolder->GetParameterRecord(kOutputParamDriveCharacter))
    {
        pCharacter->m_iDecimals = 1;
        AppendParameterValue(*pCharacter, 0.0f, -10.0f);
        AppendParameterValue(*pCharacter, 0.5f, 0.0f);
        AppendParameterValue(*pCharacter, 1.0f, 10.0f);
    }
}
