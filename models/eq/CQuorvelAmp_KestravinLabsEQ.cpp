/*
 * Defines the data and glue that turn the shared circuit model into the equaliser: rate and
 * parameter tables, the control and publish hooks, the holder and its display data. The holder's
 * constructor adopts the model class of the requested rate and then attaches names, units and
 * display points to that model's parameter records. While running, a control update passes the
 * rate's slew step to the control kernel, and the publish hook copies the resulting activity back
 * into a parameter. The response curve takes a separate path that works on a local copy of the
 * values.
 */
#include "models/eq/CQuorvelAmp_KestravinLabsEQ.h"

#include <cstdio>

#include "engine/QuorvelFloatControl.h"
#include "models/common/ModelKernelContext.h"
#include "models/eq/EqControlKernel.h"
#include "models/eq/EqCurve.h"

using namespace Quorvel;

// Rows follow EqRateIndex, because RateAt, Name and MakeRecord index them with it. The interval
// doubles with the rate, so the slew step stays the same within a family: 10 x 256 / 44100 = 10 x
// 512 / 88200 = 0.05805.
const EqRateInfo kEqRates[kEqRateCount] = {
    {44100, 256, 0.0580498874f, "KestravinLabsEQn44a"},   {48000, 256, 0.0533333346f, "KestravinLabsEQn48a"},
    {88200, 512, 0.0580498874f, "KestravinLabsEQn88a"},   {96000, 512, 0.0533333346f, "KestravinLabsEQn96a"},
    {176400, 1024, 0.0580498874f, "KestravinLabsEQn176a"}, {192000, 1024, 0.0533333346f, "KestravinLabsEQn192a"},
};

namespace
{
constexpr int kContinuous = CQuorvelParameter::kKindContinuous;
constexpr int kStepped = CQuorvelParameter::kKindStepped;
} // namespace

// Row order must match the kEqParam indices, which address both these records and the value
// arrays. A default of 1.0 selects "Cut" for the two types, and 0.5 puts a gain at 0 dB.
const ParameterDefinition EqParameterTable[kEqParamCount] = {
    {"cE01", "Low Type", "Low Type", kStepped, 3, 1.0f},
    {"cE02", "Low Frequency", "Low Freq", kContinuous, 100, 0.5f},
    {"cE03", "Low Gain", "Low Gain", kContinuous, 100, 0.5f},
    {"cE04", "Low Mid Frequency", "LM Freq", kContinuous, 100, 0.5f},
    {"cE05", "Low Mid Gain", "LM Gain", kContinuous, 100, 0.5f},
    {"cE06", "Low Mid Q", "LM Q", kContinuous, 100, 0.5f},
    {"cE07", "High Mid Frequency", "HM Freq", kContinuous, 100, 0.5f},
    {"cE08", "High Mid Gain", "HM Gain", kContinuous, 100, 0.5f},
    {"cE09", "High Mid Q", "HM Q", kContinuous, 100, 0.5f},
    {"cE10", "High Type", "HighType", kStepped, 3, 1.0f},
    {"cE11", "High Frequency", "HighFreq", kContinuous, 100, 0.5f},
    {"cE12", "High Gain", "HighGain", kContinuous, 100, 0.5f},
    {"cE13", "_bypass", "_bypass", kStepped, 2, 0.0f},
    {"cE14", "_enable", "_enable", kStepped, 2, 1.0f},
};

// The record goes unused here; of the rate's data the kernel needs just the slew step.
void EqCircuit::Control(const KernelContext& ctx, const Rate& rate, const Record&)
{
    RunEqControlKernel(ctx, rate.fSlewStep);
}

void EqCircuit::Publish(circuit::CircuitModel<EqCircuit>& model, const float* pValues)
{
    // "_enable" reports whether the model is active (stored quantised: 0 or 1).
    SetValue(model.Parameter(kEqParamEnable), pValues[kEqParamEnable]);
}

// A rate without a class, such as 22050 Hz, leaves the holder without a model, and the display
// setup is then skipped.
CQuorvelKavrin_KestravinLabsEQ::CQuorvelKavrin_KestravinLabsEQ(int iSampleRate)
{
    m_iHolderIndex = kModuleHolderIndex;
    if (circuit::AdoptModelAtRate<CQuorvelAmp_KestravinLabsEQn44a, CQuorvelAmp_KestravinLabsEQn48a, CQuorvelAmp_KestravinLabsEQn88a, CQuorvelAmp_KestravinLabsEQn96a, CQuorvelAmp_KestravinLabsEQn176a, CQuorvelAmp_KestravinLabsEQn192a>(*this, iSampleRate))
        EqParameterDisplaySetup(this);
}

bool CQuorvelKavrin_KestravinLabsEQ::GetDisplayCurve(float* pOutput, const float* pInput, int iCount, int iMode,
                                                     const float* pValues, int iValueCount)
{
    if (iMode != 0 || GetModel() == nullptr)
        return false;
    float values[kEqParamCount];
    // Merges the caller's values with the model's own into a local array; anything short of the
    // full fourteen refuses the request before the output is written.
    if (GatherCurveValues(pValues, iValueCount, values, kEqParamCount) != kEqParamCount)
        return false;
    ScopedDenormalFlush flush;
    return EqCurve(pOutput, pInput, iCount, values, 1);
}

// The holder is created with new and belongs to the caller. The second argument is ignored.
CQuorvelKavrin* CreateKestravinLabsEQModel(int iSampleRate, int)
{
    return new CQuorvelKavrin_KestravinLabsEQ(iSampleRate);
}

namespace
{

struct DisplayPoint
{
    float fPosition;
    float fValue;
};

// Replaces decimals and unit but appends the points, so the setup is meant to run once per record.
// A missing record is skipped.
void SetPoints(CQuorvelParameter* pRecord, int iDecimals, const char* szUnit,
               std::initializer_list<DisplayPoint> points)
{
    if (pRecord == nullptr)
        return;
    pRecord->m_iDecimals = iDecimals;
    pRecord->m_sUnit = szUnit;
    for (const DisplayPoint& p : points)
        AppendParameterValue(*pRecord, p.fPosition, p.fValue);
}

} // namespace

void EqParameterDisplaySetup(CQuorvelKavrin* pHolder)
{
    if (pHolder == nullptr)
        return;
    for (int type : {kEqParamLowType, kEqParamHighType})
        if (CQuorvelParameter* pType = pHolder->GetParameterRecord(type))
        {
            // The three names sit on the values a three-step parameter can take: 0, 0.5 and 1.
            AppendParameterValueName(*pType, "Shelf", 0.0f);
            AppendParameterValueName(*pType, "Bell", 0.5f);
            AppendParameterValueName(*pType, "Cut", 1.0f);
        }
    // Text between points is interpolated linearly: 0.5 lies between 200 Hz at 0.425 and 250 Hz at
    // 0.535, giving 200 + 50 x 0.075 / 0.11, shown as 234.
    SetPoints(pHolder->GetParameterRecord(kEqParamLowFrequency), 0, "Hz",
              {{0, 40}, {0.2f, 60}, {0.3f, 100}, {0.425f, 200}, {0.535f, 250}, {0.665f, 300}, {0.81f, 400},
               {0.9f, 500}, {1, 600}});
    SetPoints(pHolder->GetParameterRecord(kEqParamLowMidFrequency), 0, "Hz",
              {{0, 100}, {0.245f, 200}, {0.3f, 300}, {0.425f, 500}, {0.535f, 800}, {0.665f, 1000}, {0.73f, 1200},
               {0.8f, 1500}, {0.92f, 2000}, {1, 2700}});
    // These two upper bands hold their numbers in kHz, so a point of 0.4 means 400 Hz and needs
    // the two decimals.
    SetPoints(pHolder->GetParameterRecord(kEqParamHighMidFrequency), 2, "kHz",
              {{0, 0.4f}, {0.2f, 0.6f}, {0.35f, 1}, {0.425f, 2}, {0.52f, 3}, {0.625f, 3.5f}, {0.675f, 4},
               {0.76f, 5}, {0.815f, 6}, {0.9f, 7}, {1, 10}});
    SetPoints(pHolder->GetParameterRecord(kEqParamHighFrequency), 2, "kHz",
              {{0, 0.9f}, {0.035f, 1}, {0.2f, 1.5f}, {0.315f, 2}, {0.425f, 4}, {0.54f, 6.5f}, {0.66f, 8},
               {0.7f, 9}, {0.745f, 10}, {0.815f, 12}, {0.885f, 15}, {1, 20}});
    for (int gain : {kEqParamLowGain, kEqParamLowMidGain, kEqParamHighMidGain, kEqParamHighGain})
        SetPoints(pHolder->GetParameterRecord(gain), 1, "dB",
                  {{0, -14}, {0.1f, -11}, {0.2f, -7}, {0.3f, -4}, {0.4f, -2}, {0.5f, 0}, {0.6f, 2}, {0.7f, 4},
                   {0.8f, 7}, {0.9f, 11}, {1, 14}});
    // Values fall as the position rises, so code that searches by value must cope with a
    // descending table. With one decimal the last point, 0.05, shows as 0.1.
    for (int q : {kEqParamLowMidQ, kEqParamHighMidQ})
        SetPoints(pHolder->GetParameterRecord(q), 1, "oct.",
                  {{0, 4}, {0.100000024f, 2}, {0.3f, 1}, {0.5f, 0.7f}, {0.6f, 0.6f}, {0.7f, 0.5f}, {0.875f, 0.3f},
                   {0.92f, 0.1f}, {1, 0.05f}});
}
