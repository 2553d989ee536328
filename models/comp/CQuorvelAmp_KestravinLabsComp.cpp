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

constexpr int kMeter = 3;
constexpr int kGainReductionMeter = 1;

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

CQuorvelAmp_KestravinLabsComp::CQuorvelAmp_KestravinLabsComp(CompressorRateIndex eRate)
    : m_info(kCompressorRates[eRate])
    , m_record(MakeCompressorKernelRecord(static_cast<double>(m_info.iSampleRate), m_info.iOversampling))
    , m_pScratch(std::make_unique<CompressorKernelScratch>())
{
    m_iSampleRate = m_info.iSampleRate;
    std::snprintf(m_szModelName, sizeof m_szModelName, "%s", m_info.szModelName);
    const CompressorModelTables& tables = kCompressorModelTables[eRate];
    for (int k = 0; k < kCompressorTableCount; ++k)
        m_aValueTables[kModelVectorTables[k]].AppendFloats(tables.pData[k], tables.iLength[k], false, false);
    m_bWritesOwnMeters = true; // the control update publishes the meters itself
    DefineParameterTable(kParameterRows, kCompParamCount);
}

CQuorvelAmp_KestravinLabsComp::~CQuorvelAmp_KestravinLabsComp()
{
    DeleteParameters();
}

void CQuorvelAmp_KestravinLabsComp::ProcessBlockFloat(float** ppIn, float** ppOut, int iFrames, bool bMonoIn,
                                                      bool bMonoOut, float fGain, float** ppSidechain,
                                                      int iSidechainChannels, int, void* pEvents, int iOffset, void*)
{
    const int iEvents = DrainEvents(); // no kernel reads them; the queue must not fill
    if (iFrames <= 0 || ppIn == nullptr || ppOut == nullptr)
        return;
    KernelContext ctx;
    ctx.Inputs = ppIn;
    ctx.Outputs = ppOut;
    ctx.FrameCount = iFrames;
    ctx.MonoInput = bMonoIn || ppIn[1] == nullptr;
    ctx.MonoOutput = bMonoOut;
    ctx.SidechainInputs = ppSidechain;
    ctx.SidechainChannelCount = ppSidechain ? iSidechainChannels : 0;
    circuit::FillModelVectors(*this, kModelVectorTables, ctx);
    ctx.Tempo = m_fTempo;
    ctx.PlayState = m_iTransportState;
    ctx.BeatPosition = m_dBeatPosition;
    ctx.HostEvents = pEvents;
    ctx.SubBlockOffset = iOffset;
    ctx.EventCount = iEvents;
    ctx.Events = m_aEventScratch;
    ctx.HostApplicationMode = m_bHostApplicationMode;
    ctx.Scratch = m_pScratch.get();
    ctx.fGain = fGain;
    RunCompressorBlockKernel(ctx, m_record);
}

void CQuorvelAmp_KestravinLabsComp::ControlUpdate(bool bSwapped, int iSidechainChannels, int iOffset, int iCount,
                                                  int iEventCount, void* pEvents)
{
    float afValues[kCompParamCount];
    for (int i = 0; i < kCompParamCount; ++i)
        afValues[i] = m_pParameters[i].m_fValue;

    const KernelContext ctx = circuit::MakeControlContext(*this, kModelVectorTables, bSwapped, iSidechainChannels,
                                                          iOffset, iCount, iEventCount, pEvents, afValues);
    RunCompressorControlKernel(ctx, m_info.fSlewStep);

    // Meters publish the reading as it is; their records hold it clamped.
    for (int i = 0; i < kCompMeterCount; ++i)
    {
        const float fReading = afValues[kCompFirstMeter + i];
        if (CQuorvelMeterValue* pMeter = GetMeter(i))
            pMeter->WriteMeter(fReading);
        SetValue(m_pParameters[kCompFirstMeter + i], fReading);
    }
    SetValue(m_pParameters[kCompParamEnable], afValues[kCompParamEnable]);
}

CQuorvelKavrin_KestravinLabsComp::CQuorvelKavrin_KestravinLabsComp(int iSampleRate)
{
    m_iHolderIndex = kModuleHolderIndex;
    std::unique_ptr<CQuorvelAmp> pModel;
    switch (iSampleRate)
    {
    case 44100: pModel = std::make_unique<CQuorvelAmp_KestravinLabsCompn44a>(); break;
    case 48000: pModel = std::make_unique<CQuorvelAmp_KestravinLabsCompn48a>(); break;
    case 88200: pModel = std::make_unique<CQuorvelAmp_KestravinLabsCompn88a>(); break;
    case 96000: pModel = std::make_unique<CQuorvelAmp_KestravinLabsCompn96a>(); break;
    case 176400: pModel = std::make_unique<CQuorvelAmp_KestravinLabsCompn176a>(); break;
    case 192000: pModel = std::make_unique<CQuorvelAmp_KestravinLabsCompn192a>(); break;
    default: break;
    }
    m_bSupported = pModel != nullptr;
    if (!pModel)
        return;
    AdoptModel(std::move(pModel));
    CompressorParameterDisplaySetup(this);
}

bool CQuorvelKavrin_KestravinLabsComp::GetDisplayCurve(float* pOutput, const float* pInput, int iCount, int iMode,
                                                       const float* pValues, int iValueCount)
{
    if (iMode != 0 || GetModel() == nullptr)
        return false;
    float values[kCompParamCount];
    if (GatherCurveValues(pValues, iValueCount, values, kCompParamCount) < kCompParamCount)
        return false;
    ScopedDenormalFlush flush;
    return CompressorCurve(pOutput, pInput, iCount, values, true);
}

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
    auto numeric = [&](int iIndex, int iDecimals, std::initializer_list<Point> points, const char* szUnit) {
        CQuorvelParameter* pRecord = pHolder->GetParameterRecord(iIndex);
        pRecord->m_iDecimals = iDecimals;
        for (const Point& point : points)
            AppendParameterValue(*pRecord, point.fPosition, point.fShown);
        pRecord->m_sUnit = szUnit;
    };
    numeric(kCompParamAttack, 1, {{0.0f, 0.9f}, {0.25f, 8.0f}, {0.5f, 12.0f}, {0.75f, 20.0f}, {1.0f, 100.0f}}, "ms");
    CQuorvelParameter* pRatio = pHolder->GetParameterRecord(kCompParamRatio);
    const struct
    {
        const char* szName;
        float fPosition;
    } kRatioNames[] = {{"Bypass", 0.0f}, {"1:1", 0.2f}, {"2:1", 0.4f}, {"4:1", 0.6f}, {"8:1", 0.8f}, {"NUKE", 1.0f}};
    for (const auto& name : kRatioNames)
        AppendParameterValueName(*pRatio, name.szName, name.fPosition);
    numeric(kCompParamRelease, 2, {{0.0f, 0.05f}, {1.0f / 3.0f, 0.1f}, {2.0f / 3.0f, 0.25f}, {1.0f, 0.5f}}, "s");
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
    if (s_bDone.exchange(true))
        return;
    try
    {
        LoadBundleLibrary(GetOwnModulePath()); // the handle is dropped on purpose
    }
    catch (...)
    {
        // Without the extra reference the plug-in still works.
    }
}
