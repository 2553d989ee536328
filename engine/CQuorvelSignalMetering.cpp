#include "engine/CQuorvelSignalMetering.h"

#include <algorithm>
#include <thread>

CQuorvelSignalMetering::CQuorvelSignalMetering()
{
    m_aLastRead.fill(std::chrono::steady_clock::now());
}

CQuorvelSignalMetering::~CQuorvelSignalMetering()
{
    for (int k = kGroupSize - 1; k >= 0; --k)
        Replace(m_aEqSlots[static_cast<size_t>(k)], nullptr);
    for (int k = kGroupSize - 1; k >= 0; --k)
        Replace(m_aTypedSlots[static_cast<size_t>(k)], nullptr);
}

void CQuorvelSignalMetering::SetMeteringSampleRate(int iRate)
{
    if (m_iSampleRate.exchange(iRate) != iRate)
        m_bDirty.exchange(true);
}

void CQuorvelSignalMetering::UpdateMeteringLatency(int iSamples)
{
    if (m_iLatency.load() != iSamples && m_iLatency.exchange(iSamples) != iSamples)
        m_bDirty.exchange(true);
}

void CQuorvelSignalMetering::FeedProbes(float* const* ppBuffers, int iPosition, int iChannels, int iFrames)
{
    if constexpr (kFedTypedSlots == 0)
        return;
    const int iTyped = std::min(kFedTypedSlots, kGroupSize);
    for (int k = 0; k < iTyped; ++k)
    {
        SlotUse use(m_aTypedSlots[static_cast<size_t>(k)]);
        if (IQuorvelProbe* pProbe = use.Get())
            pProbe->Feed(ppBuffers, iPosition, iChannels, iFrames);
    }
    if (iPosition != kPositionOutput)
        return;
    for (int k = 0; k < iTyped; ++k)
    {
        SlotUse use(m_aTypedSlots[static_cast<size_t>(k)]);
        if (IQuorvelProbe* pProbe = use.Get())
            pProbe->Analyse();
    }
    for (int k = 0; k < std::min(kFedEqSlots, kGroupSize); ++k)
    {
        SlotUse use(m_aEqSlots[static_cast<size_t>(k)]);
        IQuorvelProbe* pProbe = use.Get();
        if (pProbe != nullptr && !pProbe->m_bUpdatePending.load())
            pProbe->Feed(nullptr, iPosition, 0, iFrames);
    }
}

void CQuorvelSignalMetering::FeedProbesAtPosition(int iPosition, int iFrames)
{
    float* pSilent = m_afSilent;
    FeedProbes(&pSilent, iPosition, 1, std::min(iFrames, kSilentFrames));
}

CQuorvelSignalMetering::Slot* CQuorvelSignalMetering::SlotOfId(int iId)
{
    if (iId >= 0 && iId < kGroupSize)
        return &m_aTypedSlots[static_cast<size_t>(iId)];
    if (iId >= kGroupSize && iId < 2 * kGroupSize)
        return &m_aEqSlots[static_cast<size_t>(iId - kGroupSize)];
    return nullptr;
}

void CQuorvelSignalMetering::Replace(Slot& slot, IQuorvelProbe* pNew)
{
    IQuorvelProbe* pOld = slot.pProbe.exchange(pNew);
    while (slot.iUseCount.load() > 0)
        std::this_thread::yield();
    delete pOld;
}

ProbeInputMap CQuorvelSignalMetering::InputCounts(const ProbeSetting& setting, int iFirstPosition) const
{
    // Every module's input-count tables hold 1 or 0, and 0 reads as 1.
    ProbeInputMap inputs;
    for (const auto& configuration : setting.configurations())
        for (int iPosition : configuration.inputs())
            if (iPosition >= iFirstPosition && iPosition < iFirstPosition + 20)
                inputs[iPosition] = 1;
    return inputs;
}

int CQuorvelSignalMetering::AddProbe(const ProbeSetting& setting)
{
    const bool bEq = setting.type() == kProbeTypeEqProbe;
    auto& group = bEq ? m_aEqSlots : m_aTypedSlots;
    for (int k = 0; k < kGroupSize; ++k)
    {
        Slot& slot = group[static_cast<size_t>(k)];
        bool bFree;
        {
            SlotUse use(slot);
            bFree = use.Get() == nullptr && !slot.bHasSetting;
        }
        if (bFree)
        {
            CreateProbe(k, setting);
            return bEq ? kGroupSize + k : k;
        }
    }
    return -1;
}

void CQuorvelSignalMetering::CreateProbe(int iSlot, const ProbeSetting& setting)
{
    if (iSlot < 0 || iSlot >= kGroupSize)
        return;
    const ProbeSetting copy = setting;
    std::unique_ptr<IQuorvelProbe> pProbe;
    switch (copy.type())
    {
    case kProbeTypeSpectralAnalyzer:
    case kProbeTypeSampleGrabber:
    case kProbeTypeOscilloscope:
    case kProbeTypePeakMeter:
    case kProbeTypeLufsMeter:
        if (m_Factory)
            if ((pProbe = m_Factory(copy, m_iSampleRate.load(), m_iLatency.load(), BandDataSource())))
                pProbe->SetupInputs(InputCounts(copy, kCustomDspFirst));
        break;
    case kProbeTypeEqProbe:
        if (m_Factory)
            if ((pProbe = m_Factory(copy, m_iSampleRate.load(), m_iLatency.load(), m_BandDataSource)))
                pProbe->SetupInputs(InputCounts(copy, kDspDataFirst));
        break;
    default:
        return;  // RMS meters and unknown types have no probe
    }
    Slot& slot = copy.type() == kProbeTypeEqProbe ? m_aEqSlots[static_cast<size_t>(iSlot)]
                                                 : m_aTypedSlots[static_cast<size_t>(iSlot)];
    slot.setting = copy;
    slot.bHasSetting = true;
    Replace(slot, pProbe.release());
}

bool CQuorvelSignalMetering::SetProbe(int iId, const ProbeSetting& setting)
{
    if (iId >= 0 && iId < kGroupSize)
    {
        Slot& slot = m_aTypedSlots[static_cast<size_t>(iId)];
        {
            SlotUse use(slot);
            IQuorvelProbe* pProbe = use.Get();
            if (pProbe != nullptr && !pProbe->ApplyProbeSetting(setting, m_iSampleRate.load(), m_iLatency.load()))
            {
                slot.setting = setting;
                return true;
            }
        }
        CreateProbe(iId, setting);
        return true;
    }
    if (iId >= kGroupSize && iId < 2 * kGroupSize)
    {
        if (setting.type() == kProbeTypeEqProbe)
            CreateProbe(iId - kGroupSize, setting);
        return true;
    }
    return false;  // ids of the probe map belong to the chain engine
}

ProbeSetting CQuorvelSignalMetering::GetProbeData(int iId)
{
    Slot* pSlot = SlotOfId(iId);
    if (pSlot == nullptr)
        return m_DefaultSetting;
    if (m_bDirty.exchange(false))
    {
        for (auto* pGroup : {&m_aTypedSlots, &m_aEqSlots})
        {
            for (int k = 0; k < kGroupSize; ++k)
            {
                Slot& slot = (*pGroup)[static_cast<size_t>(k)];
                if (!slot.bHasSetting)
                    continue;
                ProbeSetting copy = slot.setting;
                copy.set_sample_rate(m_iSampleRate.load());
                copy.set_latency_in_samples(m_iLatency.load());
                CreateProbe(k, copy);
            }
        }
    }
    const size_t k = static_cast<size_t>(iId % kGroupSize);
    SlotUse use(*pSlot);
    IQuorvelProbe* pProbe = use.Get();
    const auto now = std::chrono::steady_clock::now();
    const double dSeconds = std::chrono::duration<double>(now - m_aLastRead[k]).count();
    m_aLastRead[k] = now;
    if (pProbe == nullptr)
        return pSlot->bHasSetting ? pSlot->setting : m_DefaultSetting;
    if (iId >= kGroupSize && pProbe->m_bUpdatePending.load())
        pProbe->Feed(nullptr, kPositionOutput, 0, 0);
    return pProbe->GetData(dSeconds);
}

bool CQuorvelSignalMetering::DestroyProbe(int iId)
{
    Slot* pSlot = SlotOfId(iId);
    if (pSlot == nullptr)
        return false;
    const bool bHeld = pSlot->bHasSetting || pSlot->pProbe.load() != nullptr;
    pSlot->bHasSetting = false;
    pSlot->setting = ProbeSetting();
    Replace(*pSlot, nullptr);
    return bHeld;
}

void CQuorvelSignalMetering::ResetProbe(int iId)
{
    if (iId < 0 || iId >= kGroupSize)
        return;
    SlotUse use(m_aTypedSlots[static_cast<size_t>(iId)]);
    if (IQuorvelProbe* pProbe = use.Get())
        pProbe->Reset();
}

bool CQuorvelSignalMetering::HasProbe(int iId)
{
    Slot* pSlot = SlotOfId(iId);
    return pSlot != nullptr && (pSlot->bHasSetting || pSlot->pProbe.load() != nullptr);
}
