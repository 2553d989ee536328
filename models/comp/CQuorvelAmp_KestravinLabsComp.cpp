/*
 * Describes a compressor to the engine at six sample rates: its parameter table, its per-block
 * input checks, the return of kernel readings to the parameter records, and the display texts and
 * curve. The factory creates a holder, whose constructor adopts the model class for the sample
 * rate and only then attaches display points, because these go into the records of an adopted
 * model. While audio runs, block preparation settles the mono and sidechain cases, and publishing
 * copies meters and the enable state out of the kernel's value array. That array, the table rows
 * and the records share one index order.
 */
#include "models/comp/CQuorvelAmp_KestravinLabsComp.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>

#include "engine/QuorvelFloatControl.h"
#include "models/common/ControlKernelSteps.h"
#include "models/comp/CompressorCurve.h"
#include "platform/QuorvelModule.h"
#include "models/common/ModelKernelContext.h"

namespace
{

// Last column of a meter row. It arrives as the record's m_iOutputFlag and as the meter's m_iKind;
// rows that leave it out end up with a flag of -1.
constexpr int kMeter = 3;
constexpr int kGainReductionMeter = 1;

// Rows stand in the order of the kCompParam indices, so moving one shifts its record, its kernel
// value and its display points. The meter rows must stay together, since Publish reaches meter i
// at kCompFirstMeter + i, and the gain reduction row is the last of them.
constexpr ParameterDefinition kParameterRows[kCompParamCount] = {
    {"cE01", "Attack", "Attack", CQuorvelParameter::kKindContinuous, 100, 0.25f},
    {"cE02", "Ratio", "Ratio", CQuorvelParameter::kKindStepped, 6, 0.6f},
    {"cE03", "Release", "Release", CQuorvelParameter::kKindContinuous, 100, 0.333333f},
    {"cE04", "Threshold", "Thres", CQuorvelParameter::kKindContinuous, 100, 0.68f},
    {"cE05", "_meterInputL", "_meterInputL", CQuorvelParameter::kKindContinuous, 100, 0.0f, kMeter},
    {"cE06", "_meterInputR", "_meterInputR", CQuorvelParameter::kKindContinuous, 100, 0.0f, kMeter},
    {"cE07", "_meterOutputL", "_meterOutputL", CQuorvelParameter::kKindContinuous, 100, 0.0f, kMeter},
    {"cE08", "_meterOutputR", "_meterOutputR", CQuorvelParameter::kKindContinuous, 100, 0.0f, kMeter},
    {"cE09", "_meterInputClipDet", "_meterInputClipDet", CQuorvelParameter::kKindContinuous, 100, 0.0f, kMeter},
    {"cE10", "_meterCleanClipDet", "_meterCleanClipDet", CQuorvelParameter::kKindContinuous, 100, 0.0f, kMeter},
    {"cE11", "_meterGainRedClipDet", "_meterGainRedClipDet", CQuorvelParameter::kKindContinuous, 100, 0.0f,
     kMeter},
    {"cE12", "_meterOutputClipDet", "_meterOutputClipDet", CQuorvelParameter::kKindContinuous, 100, 0.0f, kMeter},
    {"cE13", "_meterToasty/Warm", "_meterToasty/Warm", CQuorvelParameter::kKindContinuous, 100, 0.0f, kMeter},
    {"cE14", "_meterGRLeds", "_meterGRLeds", CQuorvelParameter::kKindContinuous, 100, 0.0f, kMeter},
    {"cE15", "_meterGainReduction", "_meterGainReduction", CQuorvelParameter::kKindContinuous, 100, 1.0f,
     kGainReductionMeter},
    {"cE16", "_bypass", "_bypass", CQuorvelParameter::kKindStepped, 2, 0.0f},
    {"cE17", "_enable", "_enable", CQuorvelParameter::kKindStepped, 2, 1.0f},
};

} // namespace

const ParameterDefinition* CompressorCircuit::Parameters()
{
    return kParameterRows;
}

CompressorKernelRecord CompressorCircuit::MakeRecord(int eRate)
{
    // eRate indexes the table unchecked, so it has to be one of the kCompressorRate indices, not a
    // rate in hertz.
    const CompressorRateInfo& info = kCompressorRates[eRate];
    return MakeCompressorKernelRecord(static_cast<double>(info.iSampleRate), info.iOversampling);
}

// Normalises the context in place. False means there is nothing to process: no frames, or a
// missing channel array.
bool CompressorCircuit::PrepareBlock(KernelContext& ctx)
{
    if (ctx.FrameCount <= 0 || ctx.Inputs == nullptr || ctx.Outputs == nullptr)
        return false;
    // A missing second input turns the block mono, but a mono flag that is already set stays set.
    // Inputs[1] is read in the stereo case, so the array needs two entries even when the second is
    // null.
    ctx.MonoInput = ctx.MonoInput || ctx.Inputs[1] == nullptr;
    // Clears a leftover channel count, so that count and pointer agree that there is no sidechain.
    if (ctx.SidechainInputs == nullptr)
        ctx.SidechainChannelCount = 0;
    return true;
}

// pValues is indexed by parameter, not by meter. The enable value comes back from the kernel as
// well, while the bypass value is not written here.
void CompressorCircuit::Publish(circuit::CircuitModel<CompressorCircuit>& model, const float* pValues)
{
    // Meters publish the reading as it is; their records hold it clamped.
    for (int i = 0; i < kCompMeterCount; ++i)
    {
        // For example, a reading of 1.7 reaches the meter as 1.7 while the record holds 1.0, so
        // code that needs the overshoot must read the meter.
        const float fReading = pValues[kCompFirstMeter + i];
        if (CQuorvelMeterValue* pMeter = model.GetMeter(i))
            pMeter->WriteMeter(fReading);
        SetValue(model.Parameter(kCompFirstMeter + i), fReading);
    }
    SetValue(model.Parameter(kCompParamEnable), pValues[kCompParamEnable]);
}

CQuorvelKavrin_KestravinLabsComp::CQuorvelKavrin_KestravinLabsComp(int iSampleRate)
{
    m_iHolderIndex = kModuleHolderIndex;
    // Picks the class whose rate equals iSampleRate. At another rate it answers false and the
    // holder stays without a model, which callers must check for.
    if (circuit::AdoptModelAtRate<CQuorvelAmp_KestravinLabsCompn44a, CQuorvelAmp_KestravinLabsCompn48a,
                                  CQuorvelAmp_KestravinLabsCompn88a, CQuorvelAmp_KestravinLabsCompn96a,
                                  CQuorvelAmp_KestravinLabsCompn176a, CQuorvelAmp_KestravinLabsCompn192a>(*this,
                                                                                                      iSampleRate))
        CompressorParameterDisplaySetup(this);
}

bool CQuorvelKavrin_KestravinLabsComp::GetDisplayCurve(float* pOutput, const float* pInput, int iCount, int iMode,
                                                       const float* pValues, int iValueCount)
{
    if (iMode != 0 || GetModel() == nullptr)
        return false;
    // The caller may pass fewer values than there are parameters; the gathering step has to
    // complete the full set, since the curve reads this array by parameter index.
    float values[kCompParamCount];
    if (GatherCurveValues(pValues, iValueCount, values, kCompParamCount) < kCompParamCount)
        return false;
    // Lasts until the return, so it covers the whole curve calculation and then gives the calling
    // thread its floating-point mode back.
    ScopedDenormalFlush flush;
    return CompressorCurve(pOutput, pInput, iCount, values, true);
}

// The caller owns the holder. One is returned for an unsupported rate too, just without a model;
// the variant argument is ignored.
CQuorvelKavrin* CreateKestravinLabsCompModel(int iSampleRate, int)
{
    return new CQuorvelKavrin_KestravinLabsComp(iSampleRate);
}

void CompressorParameterDisplaySetup(CQuorvelKavrin* pHolder)
{
    if (pHolder == nullptr || pHolder->GetModel() == nullptr)
        return;
    struct Point
    {
        float fPosition;
        float fShown;
    };
    // Positions are normalised parameter values in rising order, and texts between two points are
    // interpolated. Attack at 0.125 lies halfway between 0.9 and 8.0, which gives 4.45 ms.
    auto numeric = [&](int iIndex, int iDecimals, std::initializer_list<Point> points, const char* szUnit) {
        CQuorvelParameter* pRecord = pHolder->GetParameterRecord(iIndex);
        pRecord->m_iDecimals = iDecimals;
        for (const Point& point : points)
            AppendParameterValue(*pRecord, point.fPosition, point.fShown);
        pRecord->m_sUnit = szUnit;
    };
    numeric(kCompParamAttack, 1, {{0.0f, 0.9f}, {0.25f, 8.0f}, {0.5f, 12.0f}, {0.75f, 20.0f}, {1.0f, 100.0f}}, "ms");
    CQuorvelParameter* pRatio = pHolder->GetParameterRecord(kCompParamRatio);
    // Six names for the six steps of the Ratio row, at k / 5. The default 0.6 is therefore step 3,
    // "4:1".
    const struct
    {
        const char* szName;
        float fPosition;
    } kRatioNames[] = {{"Bypass", 0.0f}, {"1:1", 0.2f}, {"2:1", 0.4f}, {"4:1", 0.6f}, {"8:1", 0.8f}, {"NUKE", 1.0f}};
    for (const auto& name : kRatioNames)
        AppendParameterValueName(*pRatio, name.szName, name.fPosition);
    // The default 0.333333f is slightly below the point at 1/3, so it falls in the first segment
    // and still reads 0.10 s.
    numeric(kCompParamRelease, 2, {{0.0f, 0.05f}, {1.0f / 3.0f, 0.1f}, {2.0f / 3.0f, 0.25f}, {1.0f, 0.5f}}, "s");
    // The shown level falls as the position rises. The default 0.68 lies 0.8 of the way from -8 to
    // -13, which shows -12.0 dB.
    numeric(kCompParamThreshold, 1,
            {{0.0f, 67.0f},
             {0.1f, 21.0f},
             {0.2f, 10.0f},
             {0.3f, 5.0f},
             {0.4f, 2.0f},
             {0.5f, 0.0f},
             {0.6f, -8.0f},
             {0.7f, -13.0f},
             {0.8f, -17.0f},
             {0.9f, -19.0f},
             {1.0f, -21.0f}},
            "dB");
}

void PinOwnExecutable() noexcept
{
    static std::atomic<bool> s_bDone{false};
    // The exchange lets exactly one caller through, even when several threads arrive together. The
    // flag is set before the load, so a failed load is not tried again.
    if (s_bDone.exchange(true))
        return;
    // Finding the path or loading can throw, and an exception leaving a noexcept function would
    // end the host process.
    try
    {
        LoadBundleLibrary(GetOwnModulePath()); // the handle is dropped on purpose
    }
    catch (...)
    {
        // Without the extra reference the plug-in still works.
    }
}
