#include "models/deesser/CQuorvelAmp_KestravinLabsDeesser.h"

#include <cstdio>

#include "engine/QuorvelFloatControl.h"
#include "models/deesser/DeesserCurve.h"
#include "models/common/ModelKernelContext.h"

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

constexpr const char* kModelNames[kDeesserRateCount] = {
    "KestravinLabsDeessern44a", "KestravinLabsDeessern48a",  "KestravinLabsDeessern88a",
    "KestravinLabsDeessern96a", "KestravinLabsDeessern176a", "KestravinLabsDeessern192a",
};

std::unique_ptr<CQuorvelAmp> CreateDeesserModel(int iSampleRate)
{
    switch (iSampleRate)
    {
    case 44100: return std::make_unique<CQuorvelAmp_KestravinLabsDeessern44a>();
    case 48000: return std::make_unique<CQuorvelAmp_KestravinLabsDeessern48a>();
    case 88200: return std::make_unique<CQuorvelAmp_KestravinLabsDeessern88a>();
    case 96000: return std::make_unique<CQuorvelAmp_KestravinLabsDeessern96a>();
    case 176400: return std::make_unique<CQuorvelAmp_KestravinLabsDeessern176a>();
    case 192000: return std::make_unique<CQuorvelAmp_KestravinLabsDeessern192a>();
    default: return nullptr;
    }
}

} // namespace

CQuorvelAmp_KestravinLabsDeesser::CQuorvelAmp_KestravinLabsDeesser(DeesserRateIndex eRate)
    : m_info(kDeesserRates[eRate])
    , m_record(MakeDeesserKernelRecord(kDeesserRates[eRate]))
    , m_pScratch(std::make_unique<DeesserKernelScratch>())
{
    m_iSampleRate = m_info.iSampleRate;
    std::snprintf(m_szModelName, sizeof m_szModelName, "%s", kModelNames[eRate]);
    const DeesserModelTables& tables = kDeesserModelTables[eRate];
    for (int k = 0; k < kDeesserTableCount; ++k)
        m_aValueTables[kModelVectorTables[k]].AppendFloats(tables.pData[k], tables.iLength[k], false, false);
    m_bWritesOwnMeters = true; // the control update writes the gain-reduction meter

    DefineParameterTable(DeesserParameterTable, kDeesserParamCount);
}

CQuorvelAmp_KestravinLabsDeesser::~CQuorvelAmp_KestravinLabsDeesser()
{
    DeleteParameters();
}

void CQuorvelAmp_KestravinLabsDeesser::ProcessBlockFloat(float** ppIn, float** ppOut, int iFrames, bool bMonoIn,
                                                         bool bMonoOut, float, float** ppSidechain,
                                                         int iSidechainChannels, int, void* pEvents, int iOffset,
                                                         void*)
{
    const int iEvents = DrainEvents(); // no kernel reads them; the queue must not fill
    KernelContext ctx;
    ctx.Inputs = ppIn;
    ctx.Outputs = ppOut;
    ctx.FrameCount = iFrames;
    ctx.MonoInput = bMonoIn;
    ctx.MonoOutput = bMonoOut;
    ctx.SidechainInputs = ppSidechain;
    ctx.SidechainChannelCount = iSidechainChannels;
    circuit::FillModelVectors(*this, kModelVectorTables, ctx);
    ctx.Tempo = m_fTempo;
    ctx.PlayState = m_iTransportState;
    ctx.BeatPosition = m_dBeatPosition;
    ctx.HostEvents = pEvents;
    ctx.SubBlockOffset = iOffset;
    ctx.InputEnables = m_pFlagArrayA;
    ctx.OutputEnables = m_pFlagArrayB;
    ctx.EventCount = iEvents;
    ctx.Events = m_aEventScratch;
    ctx.HostApplicationMode = m_bHostApplicationMode;
    ctx.Scratch = m_pScratch.get();
    RunDeesserBlockKernel(ctx, m_record);
}

void CQuorvelAmp_KestravinLabsDeesser::ControlUpdate(bool bSwapped, int iSidechainChannels, int iOffset, int iCount,
                                                     int iEventCount, void* pEvents)
{
    float afValues[kDeesserParamCount];
    for (int i = 0; i < kDeesserParamCount; ++i)
        afValues[i] = m_pParameters[i].m_fValue;

    const KernelContext ctx = circuit::MakeControlContext(*this, kModelVectorTables, bSwapped, iSidechainChannels,
                                                          iOffset, iCount, iEventCount, pEvents, afValues);
    RunDeesserControlKernel(ctx, m_info.fSlewStep);

    // The meter reaches its follower as the kernel reported it; its record keeps
    // it clamped (raw value unclamped). "_enable" is stored quantised: 0 or 1.
    const float fMeter = afValues[kDeesserParamMeter];
    if (CQuorvelMeterValue* pMeter = GetMeter(0))
        pMeter->WriteMeter(fMeter);
    SetValue(m_pParameters[kDeesserParamMeter], fMeter);
    SetValue(m_pParameters[kDeesserParamEnable], afValues[kDeesserParamEnable]);
}

CQuorvelKavrin_KestravinLabsDeesser::CQuorvelKavrin_KestravinLabsDeesser(int iSampleRate)
{
    m_iHolderIndex = kModuleHolderIndex;
    std::unique_ptr<CQuorvelAmp> pModel = CreateDeesserModel(iSampleRate);
    m_bSupported = pModel != nullptr;
    if (!pModel)
        return;
    AdoptModel(std::move(pModel));
    DeesserParameterDisplaySetup(this);
}

bool CQuorvelKavrin_KestravinLabsDeesser::GetDisplayCurve(float* pOutput, const float* pInput, int iCount, int iMode,
                                                          const float* pValues, int iValueCount)
{
    if (iMode != 0 || GetModel() == nullptr)
        return false;
    float afValues[kDeesserParamCount];
    if (GatherCurveValues(pValues, iValueCount, afValues, kDeesserParamCount) < kDeesserParamCount)
        return false;
    ScopedDenormalFlush flush;
    return DeesserCurve(pOutput, pInput, iCount, afValues, 1);
}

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
        AppendParameterValue(*pFrequency, 0.5f, 5.0f);
        AppendParameterValue(*pFrequency, 1.0f, 10.0f);
        pFrequency->m_iDecimals = 1;
        pFrequency->m_sUnit = "kHz";
    }
    if (CQuorvelParameter* pThreshold = pHolder->GetParameterRecord(kDeesserParamThreshold))
    {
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
