#include "models/output/CQuorvelAmp_KestravinLabsOutput.h"

#include <cstdio>

#include "models/common/ModelKernelContext.h"
#include "models/output/OutputControlKernel.h"

namespace
{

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

CQuorvelAmp_KestravinLabsOutput::CQuorvelAmp_KestravinLabsOutput(OutputRateIndex eRate)
    : m_info(kOutputRates[eRate])
    , m_record(MakeOutputKernelRecord(static_cast<double>(kOutputRates[eRate].iSampleRate),
                                      kOutputRates[eRate].iOversampling))
    , m_pScratch(std::make_unique<OutputKernelScratch>())
{
    m_iSampleRate = m_info.iSampleRate;
    std::snprintf(m_szModelName, sizeof m_szModelName, "%s", kModelNames[eRate]);
    const OutputModelTables& tables = kOutputModelTables[eRate];
    for (int k = 0; k < kOutputTableCount; ++k)
        m_aValueTables[kModelVectorTables[k]].AppendFloats(tables.pData[k], tables.iLength[k], false, false);
    m_bWritesOwnMeters = true; // no meters: nothing for the driver to copy

    DefineParameterTable(kParameterRows, kOutputParamCount);
}

CQuorvelAmp_KestravinLabsOutput::~CQuorvelAmp_KestravinLabsOutput()
{
    DeleteParameters();
}

void CQuorvelAmp_KestravinLabsOutput::ProcessBlockFloat(float** ppIn, float** ppOut, int iFrames, bool bMonoIn,
                                                        bool bMonoOut, float fGain, float** ppSidechain,
                                                        int iSidechainChannels, int, void* pEvents, int iOffset,
                                                        void*)
{
    const KernelContext ctx = circuit::MakeBlockContext(*this, kModelVectorTables, ppIn, ppOut, iFrames, bMonoIn, bMonoOut,
                                                        fGain, ppSidechain, iSidechainChannels, pEvents, iOffset,
                                                        m_pScratch.get());
    RunOutputBlockKernel(ctx, m_record);
}

void CQuorvelAmp_KestravinLabsOutput::ControlUpdate(bool bSwapped, int iSidechainChannels, int iOffset, int iCount,
                                                    int iEventCount, void* pEvents)
{
    float afValues[kOutputParamCount];
    for (int i = 0; i < kOutputParamCount; ++i)
        afValues[i] = m_pParameters[i].m_fValue;

    const KernelContext ctx = circuit::MakeControlContext(*this, kModelVectorTables, bSwapped, iSidechainChannels, iOffset,
                                                          iCount, iEventCount, pEvents, afValues);
    RunOutputControlKernel(ctx, m_info.fSlewStep, m_info.fPositionPole);

    // "_enable" reports whether the model is active (stored quantised: 0 or 1).
    SetValue(m_pParameters[kOutputParamEnable], afValues[kOutputParamEnable]);
}

CQuorvelKavrin_KestravinLabsOutput::CQuorvelKavrin_KestravinLabsOutput(int iSampleRate)
{
    m_iHolderIndex = kModuleHolderIndex;
    std::unique_ptr<CQuorvelAmp> pModel;
    switch (iSampleRate)
    {
    case 44100: pModel = std::make_unique<CQuorvelAmp_KestravinLabsOutputn44a>(); break;
    case 48000: pModel = std::make_unique<CQuorvelAmp_KestravinLabsOutputn48a>(); break;
    case 88200: pModel = std::make_unique<CQuorvelAmp_KestravinLabsOutputn88a>(); break;
    case 96000: pModel = std::make_unique<CQuorvelAmp_KestravinLabsOutputn96a>(); break;
    case 176400: pModel = std::make_unique<CQuorvelAmp_KestravinLabsOutputn176a>(); break;
    case 192000: pModel = std::make_unique<CQuorvelAmp_KestravinLabsOutputn192a>(); break;
    default: break;
    }
    m_bSupported = pModel != nullptr;
    if (!pModel)
        return;
    AdoptModel(std::move(pModel));
    OutputParameterDisplaySetup(this);
}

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
