/*
 * Connects the de-esser to the shared circuit model code: its parameter table, its model name at
 * each rate, the values it publishes, its holder class and its readout scales. The factory builds
 * a holder, whose constructor adopts the model for the sample rate and, if that succeeds, sets up
 * the parameter display. Publish then carries the meter and enable values to the model's records,
 * while GetDisplayCurve works from gathered parameter values.
 */
#include "models/deesser/CQuorvelAmp_KestravinLabsDeesser.h"

#include <cstdio>

#include "engine/QuorvelFloatControl.h"
#include "models/deesser/DeesserCurve.h"
#include "models/common/ModelKernelContext.h"

// The size is fixed by kDeesserParamCount: an extra row fails to compile, but a missing one would
// leave a zeroed entry at the end. The three rows whose names start with an underscore get no
// readout scale in DeesserParameterDisplaySetup.
const ParameterDefinition DeesserParameterTable[kDeesserParamCount] = {
    {"cE01", "Frequency", "Freq", CQuorvelParameter::kKindContinuous, 100, 0.5f},
    {"cE02", "Threshold", "Thrs", CQuorvelParameter::kKindContinuous, 100, 0.5f},
    {"cE03", "HF Limiter", "HS Lim", CQuorvelParameter::kKindStepped, 2, 0.0f},
    {"cE04", "_meterGR DS Dwr", "_meterGR DS Dwr", CQuorvelParameter::kKindContinuous, 100, 1.0f, 1},
    {"cE05", "_bypass", "_bypass", CQuorvelParameter::kKindStepped, 2, 0.0f},
    {"cE06", "_enable", "_enable", CQuorvelParameter::kKindStepped, 2, 1.0f},
};

namespace
{

// Same rate order as the model types in the constructor below; keep the two lists in step.
constexpr const char* kModelNames[kDeesserRateCount] = {
    "KestravinLabsDeessern44a", "KestravinLabsDeessern48a",  "KestravinLabsDeessern88a",
    "KestravinLabsDeessern96a", "KestravinLabsDeessern176a", "KestravinLabsDeessern192a",
};

} // namespace

const ParameterDefinition* DeesserCircuit::Parameters()
{
    return DeesserParameterTable;
}

// eRate is used directly as the index, so it must lie in 0 .. kDeesserRateCount - 1.
const char* DeesserCircuit::Name(int eRate)
{
    return kModelNames[eRate];
}

void DeesserCircuit::Publish(circuit::CircuitModel<DeesserCircuit>& model, const float* pValues)
{
    // The meter reaches its follower as the kernel reported it; its record keeps
    // it clamped (raw value unclamped). "_enable" is stored quantised: 0 or 1.
    const float fMeter = pValues[kDeesserParamMeter];
    // Without a meter object this write is skipped, but the parameter record below is still
    // updated.
    if (CQuorvelMeterValue* pMeter = model.GetMeter(0))
        pMeter->WriteMeter(fMeter);
    SetValue(model.Parameter(kDeesserParamMeter), fMeter);
    SetValue(model.Parameter(kDeesserParamEnable), pValues[kDeesserParamEnable]);
}

CQuorvelKavrin_KestravinLabsDeesser::CQuorvelKavrin_KestravinLabsDeesser(int iSampleRate)
{
    m_iHolderIndex = kModuleHolderIndex;
    // The result gates the display setup, which needs the adopted model's parameter records.
    if (circuit::AdoptModelAtRate<CQuorvelAmp_KestravinLabsDeessern44a, CQuorvelAmp_KestravinLabsDeessern48a, CQuorvelAmp_KestravinLabsDeessern88a, CQuorvelAmp_KestravinLabsDeessern96a, CQuorvelAmp_KestravinLabsDeessern176a, CQuorvelAmp_KestravinLabsDeessern192a>(*this, iSampleRate))
        DeesserParameterDisplaySetup(this);
}

// Returns false for a mode other than 0, for a holder without a model or when too few values are
// gathered; in those cases DeesserCurve is not called.
bool CQuorvelKavrin_KestravinLabsDeesser::GetDisplayCurve(float* pOutput, const float* pInput, int iCount, int iMode,
                                                          const float* pValues, int iValueCount)
{
    if (iMode != 0 || GetModel() == nullptr)
        return false;
    float afValues[kDeesserParamCount];
    // A partial set is refused, because afValues is uninitialised and the curve would otherwise
    // read entries that were not filled.
    if (GatherCurveValues(pValues, iValueCount, afValues, kDeesserParamCount) < kDeesserParamCount)
        return false;
    // Stays in force until the curve has been computed, since the return expression is evaluated
    // before locals are destroyed.
    ScopedDenormalFlush flush;
    return DeesserCurve(pOutput, pInput, iCount, afValues, 1);
}

// The second argument is ignored. The holder is allocated with new and not kept here, so the
// caller takes it over.
CQuorvelKavrin* CreateKestravinLabsDeesserModel(int iSampleRate, int)
{
    return new CQuorvelKavrin_KestravinLabsDeesser(iSampleRate);
}

void DeesserParameterDisplaySetup(CQuorvelKavrin* pHolder)
{
    if (pHolder == nullptr || pHolder->GetModel() == nullptr)
        return;
    if (CQuorvelParameter* pFrequency = pHolder->GetParameterRecord(kDeesserParamFrequency))
    {
        AppendParameterValue(*pFrequency, 0.0f, 1.0f);
        // The middle point bends the scale: a straight line from 1 to 10 kHz would read 5.5 at
        // 0.5, not 5.0.
        AppendParameterValue(*pFrequency, 0.5f, 5.0f);
        AppendParameterValue(*pFrequency, 1.0f, 10.0f);
        pFrequency->m_iDecimals = 1;
        pFrequency->m_sUnit = "kHz";
    }
    if (CQuorvelParameter* pThreshold = pHolder->GetParameterRecord(kDeesserParamThreshold))
    {
        // The scale runs downwards: raising the control from 0 to 1 takes the threshold from 20 to
        // -20 dB.
        AppendParameterValue(*pThreshold, 0.0f, 20.0f);
        AppendParameterValue(*pThreshold, 1.0f, -20.0f);
        pThreshold->m_iDecimals = 1;
        pThreshold->m_sUnit = "dB";
    }
    if (CQuorvelParameter* pLimiter = pHolder->GetParameterRecord(kDeesserParamLimiter))
    {
        AppendParameterValueName(*pLimiter, "Off", 0.0f);
        AppendParameterValueName(*pLimiter, "On", 1.0f);
    }
}
