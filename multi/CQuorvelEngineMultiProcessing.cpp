// Rates, block size and channels, block processing, transport, reset and bypass.

#include "multi/CQuorvelEngineMulti.h"

#include <optional>

#include "core/QuorvelCoreGlobals.h"
#include "engine/CQuorvelAmp.h"
#include "engine/QuorvelFloatControl.h"
#include "hosting/CQuorvelPluginMux.h"
#include "multi/CQuorvelEngineMultiInternal.h"

using namespace QuorvelMultiInternal;

// --- Rates, block size, channels ---------------------------------------------------

void CQuorvelEngineMulti::SetSampleRate(int iRate)
{
    ApplySampleRate(iRate, true);
}

// Passes the rate to the engine, the multiplexer and the loaded positions. bLock is false when the
// caller may already hold the chain, as with SetOversampling called from Load; the optional then
// stays empty and no second hold is taken.
void CQuorvelEngineMulti::ApplySampleRate(int iRate, bool bLock)
{
    {
        std::optional<ChainHold> lock;
        if (bLock)
            lock.emplace(*this);
        CQuorvelEngine::SetSampleRate(iRate);
        CQuorvelPluginMux* pMux = GetMultiplexer();
        if (pMux != nullptr)
        {
            pMux->SetHostSampleRate(iRate);
            for (size_t j = 0; j < m_vSubPluginSlots.size(); ++j)
            {
                const CQuorvelHWSubSystem& position = m_vSubPluginSlots[j];
                if (position.m_iHandle == -1)
                    continue;
                // The multiplexer gets the plain host rate, but a position gets it times its own
                // factor: 48000 at factor 2 becomes 96000.
                pMux->SlotSetSampleRate(position.m_iHandle, iRate * Factor(position));
                if (!IsBlock(position))
                    SetHandleParameter(static_cast<int>(j), static_cast<float>(position.m_iHandle) / kHandleScale);
            }
        }
        OrderParameters();
    }
    // Outside the scope, so a hold taken above has ended by now.
    UpdateLatency();
}

void CQuorvelEngineMulti::SetBlockSize(int iFrames)
{
    SetBlockSizeAndWait(iFrames, false);
}

void CQuorvelEngineMulti::SetBlockSizeAndWait(int iFrames, bool bWait)
{
    CQuorvelEngine::SetBlockSize(iFrames);
    if (m_bSidechainCopies && iFrames > 0)
    {
        // Resizing may move the storage, so both pointers are taken again right after it. A size
        // of zero or less leaves the buffers as they are.
        for (std::vector<float>& copy : m_vSidechainCopy)
            copy.resize(static_cast<size_t>(iFrames), 0.0f);
        m_apSidechainCopy[0] = m_vSidechainCopy[0].data();
        m_apSidechainCopy[1] = m_vSidechainCopy[1].data();
    }
    ApplyBlockSizeToPositions(iFrames);
    // Taking the hold and dropping it at once makes the caller wait until whoever holds the chain
    // has finished.
    if (bWait)
        ChainHold wait(*this);
}

void CQuorvelEngineMulti::ApplyBlockSizeToPositions(int iFrames)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    if (pMux == nullptr)
        return;
    // While oversampling is on, a block of 512 frames at factor 2 is announced as 1024.
    const int iFactor = m_bOversampling.load() ? ModelOversamplingFactor() : 1;
    for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
        if (position.m_iHandle != -1)
            pMux->SlotSetBlockSize(position.m_iHandle, iFrames * iFactor);
}

void CQuorvelEngineMulti::SetChannelCounts(int iInputs, int iOutputs)
{
    CQuorvelEngine::SetChannelCounts(iInputs, iOutputs);
    if (!m_bChainMode)
        return;
    // The main pair, plus a side-chain pair when supported; the output is one pair either way.
    // Outside chain mode the method has returned before this.
    const int iBlockInputs = QuorvelSidechainSupport().load() ? 4 : 2;
    CQuorvelPluginMux* pMux = GetMultiplexer();
    pMux->SlotSetChannelCounts(HandleOf(m_iInputBlockSlot), iBlockInputs, 2);
    pMux->SlotSetChannelCounts(HandleOf(m_iOutputBlockSlot), iBlockInputs, 2);
}

// Adds the latency of the loaded positions to the model's own and stores the sum in the model and
// the engine. Without a model the last stored value is returned.
int CQuorvelEngineMulti::UpdateLatency()
{
    CQuorvelAmp* pModel = CurrentModel();
    if (pModel == nullptr)
        return m_iLatency.load();
    int iLatency = pModel->GetLatency();
    if (CQuorvelPluginMux* pMux = GetMultiplexer())
    {
        const int iFactor = ModelOversamplingFactor();
        // Processing blocks count in full. Other positions are divided by the model's factor with
        // whole-number division, so 65 samples at factor 2 add 32.
        for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
            if (position.m_iHandle != -1)
                iLatency += pMux->SlotGetLatencySamples(position.m_iHandle) / (IsBlock(position) ? 1 : iFactor);
    }
    pModel->m_iLatency = iLatency;
    m_iLatency.store(iLatency);
    return iLatency;
}

// Takes no hold of its own, hence the false below; Load calls it with the chain already held. The
// flag is stored first because ApplyBlockSizeToPositions reads it to choose the factor.
void CQuorvelEngineMulti::SetOversampling(bool bOn)
{
    m_bOversampling.store(bOn);
    ApplySampleRate(m_iSampleRate.load(), false);
    CQuorvelEngine::SetBlockSize(m_iBlockSize);
    ApplyBlockSizeToPositions(m_iBlockSize);
}

// --- Block processing ---------------------------------------------------------------

void CQuorvelEngineMulti::RunPreamble()
{
    const int s = GetAuxValue();
    float fSoloMute = 0.0f;
    // Mutes when something is soloed but this engine is not: with a solo count of 1, an own solo
    // value of 0.0 gives 1.0 and a value of 1.0 gives 0.0. Bit 4 of the aux value suppresses this
    // and, further down, also clears the mute parameter.
    if ((s & 4) == 0 && g_iSoloCount.load(std::memory_order_relaxed) > 0 && m_iSoloParameter != -1)
        fSoloMute = GetParameterValue(m_iSoloParameter) <= 0.5f ? 1.0f : 0.0f;
    if (m_iSoloMuteParameter != -1)
        SetParameterDirect(m_iSoloMuteParameter, fSoloMute);
    if (m_iOversamplingParameter != -1)
        SetParameterDirect(m_iOversamplingParameter, m_bOversampling.load(std::memory_order_relaxed) ? 1.0f : 0.0f);
    if ((GetAuxValue() & 4) != 0 && m_iMuteParameter != -1)
        SetParameterDirect(m_iMuteParameter, 0.0f);
}

// Moves queued feature changes into m_vExtendedFeatureValues and sends the whole list to both
// processing blocks. It uses the multiplexer unchecked and is called from the chain-mode path of
// ProcessFloat.
void CQuorvelEngineMulti::DrainParameterEvents()
{
    const int32_t n = m_ParameterEventFifo.GetNumReady();
    if (n > 0)
    {
        int32_t iStart1, iSize1, iStart2, iSize2;
        // The queue is a ring, so the ready events may come as two runs. With 16 places and 5
        // events from place 14, the first run covers 14 and 15, the second 0 to 2.
        m_ParameterEventFifo.PrepareToRead(n, iStart1, iSize1, iStart2, iSize2);
        auto take = [&](int32_t iStart, int32_t iSize) {
            for (int32_t k = 0; k < iSize; ++k)
            {
                const ParameterEvent& event = m_pParameterEvents[static_cast<size_t>(iStart + k)];
                const int i = event.iIndex - kFirstExtendedFeature;
                // Indexes outside the feature list are dropped. If one feature occurs twice, the
                // later event wins.
                if (i >= 0 && i < static_cast<int>(m_vExtendedFeatureValues.size()))
                    m_vExtendedFeatureValues[static_cast<size_t>(i)] = event.fValue;
            }
        };
        take(iStart1, iSize1);
        take(iStart2, iSize2);
        // The places are given back after both runs have been copied, since a writer may reuse
        // them from then on.
        m_ParameterEventFifo.FinishedRead(iSize1 + iSize2);
    }
    CQuorvelPluginMux* pMux = GetMultiplexer();
    // Stored values go out on each call, whether or not an event arrived.
    for (int i = 0; i < static_cast<int>(m_vExtendedFeatureValues.size()); ++i)
    {
        const float v = m_vExtendedFeatureValues[static_cast<size_t>(i)];
        pMux->SlotSetParameter(HandleOf(m_iInputBlockSlot), kFirstExtendedFeature + i, v, false);
        pMux->SlotSetParameter(HandleOf(m_iOutputBlockSlot), kFirstExtendedFeature + i, v, false);
    }
}

void CQuorvelEngineMulti::ProcessBlock(int iPosition, float** ppIn, float** ppOut, int iFrames,
                                       float** ppSidechain, int iSidechainChannels, int iModelChannels)
{
    // Main pair and side-chain pair in, one pair out: the hosted block reads
    // and writes no more than these (a side-chain it lacks reads silence).
    float* apIn[kBlockInputs] = {ppIn[0], iModelChannels >= 2 ? ppIn[1] : ppIn[0], nullptr, nullptr};
    // With one model channel both entries point to the same buffer, on the input side as well, so
    // the stereo block still gets two channels.
    float* apOut[kBlockOutputs] = {ppOut[0], iModelChannels >= 2 ? ppOut[1] : ppOut[0]};
    if (m_bSidechainCopies)
    {
        const int iCopy = std::min(iFrames, static_cast<int>(m_vSidechainCopy[0].size()));
        // The copy is made for the input block. When the output block is processed with the same
        // side-chain, neither branch runs and it reads the samples copied earlier.
        if (ppSidechain != nullptr && iSidechainChannels > 0 && ppSidechain[0] != nullptr && iPosition == m_iInputBlockSlot)
        {
            std::copy(ppSidechain[0], ppSidechain[0] + iCopy, m_apSidechainCopy[0]);
            if (iModelChannels >= 2 && iSidechainChannels >= 2 && ppSidechain[1] != nullptr)
                std::copy(ppSidechain[1], ppSidechain[1] + iCopy, m_apSidechainCopy[1]);
        }
        else if (ppSidechain == nullptr || iSidechainChannels <= 0)
        {
            // Without a side-chain the copies are cleared, so samples from an earlier block are
            // not heard again.
            std::fill(m_apSidechainCopy[0], m_apSidechainCopy[0] + iCopy, 0.0f);
            std::fill(m_apSidechainCopy[1], m_apSidechainCopy[1] + iCopy, 0.0f);
        }
        const bool bBoth = iModelChannels >= 2 && iSidechainChannels >= 2;
        apIn[2] = m_apSidechainCopy[0];
        // If either side has fewer than two channels, the first copy feeds both side-chain inputs.
        apIn[3] = bBoth ? m_apSidechainCopy[1] : m_apSidechainCopy[0];
    }
    GetMultiplexer()->SlotProcess(HandleOf(iPosition), apIn, kBlockInputs, apOut, kBlockOutputs, iFrames, nullptr);
}

// In chain mode the signal runs through the input block, the model and the output block. The input
// block writes to ppOut, and the other two work in place on it, so this order must stay.
void CQuorvelEngineMulti::ProcessFloat(float** ppIn, float** ppOut, int iFrames, float** ppSidechain,
                                       int iSidechainChannels, float fConstant, int iEventCount, void* pEvents,
                                       void* pTransport)
{
    ScopedDenormalFlush flush;
    RunPreamble();
    HandQueuedWorkToMainQueue();
    m_pSignalMetering->UpdateMeteringLatency(m_iLatency.load());
    // Outside chain mode, or without input or output buffers, the model runs alone and the hosted
    // blocks are skipped.
    if (!m_bChainMode || ppIn == nullptr || ppOut == nullptr)
    {
        ProcessModelFloat(ppIn, ppOut, iFrames, ppSidechain, iSidechainChannels, fConstant, iEventCount, pEvents,
                          pTransport);
        return;
    }
    CQuorvelAmp* pModel = CurrentModel();
    const int iInputs = pModel != nullptr ? pModel->m_iHostInputs : 2;
    const int iOutputs = pModel != nullptr ? pModel->m_iHostOutputs : 2;
    // Before the input block, so that feature changes queued so far already apply to this block of
    // audio.
    DrainParameterEvents();
    ProcessBlock(m_iInputBlockSlot, ppIn, ppOut, iFrames, ppSidechain, iSidechainChannels, iInputs);
    // The input block's call has just filled or cleared these copies, so the model reads the same
    // side-chain as the hosted blocks.
    float** ppModelSidechain = m_bSidechainCopies ? m_apSidechainCopy : ppSidechain;
    ProcessModelFloat(ppOut, ppOut, iFrames, ppModelSidechain, iSidechainChannels, fConstant, iEventCount, pEvents,
                      pTransport);
    ProcessBlock(m_iOutputBlockSlot, ppOut, ppOut, iFrames, ppSidechain, iSidechainChannels, iOutputs);
}

void CQuorvelEngineMulti::ProcessDouble(double** ppIn, double** ppOut, int iFrames, double** ppSidechain,
                                        int iSidechainChannels, double dConstant, int iEventCount, void* pEvents,
                                        void* pTransport)
{
    {
        // The scope ends the flush before the base class takes over.
        ScopedDenormalFlush flush;
        RunPreamble();
        HandQueuedWorkToMainQueue();
    }
    CQuorvelEngine::ProcessDouble(ppIn, ppOut, iFrames, ppSidechain, iSidechainChannels, dConstant, iEventCount,
                                  pEvents, pTransport);
}

void CQuorvelEngineMulti::RunControlUpdate(bool bFlag, int iSidechainChannels, int iOffset, int iCount,
                                           int iEventCount, void* pEvents)
{
    {
        ScopedDenormalFlush flush;
        RunPreamble();
    }
    CQuorvelEngine::RunControlUpdate(bFlag, iSidechainChannels, iOffset, iCount, iEventCount, pEvents);
}

// --- Tempo, transport, reset, texts ---------------------------------------------------

void CQuorvelEngineMulti::SetTempo(float fBpm)
{
    // Loaded positions hear of the change before the base engine does; the transport, position and
    // reset calls below keep the same order.
    if (CQuorvelPluginMux* pMux = GetMultiplexer())
        for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
            if (position.m_iHandle != -1)
                pMux->SlotSetTempo(position.m_iHandle, fBpm);
    CQuorvelEngine::SetTempo(fBpm);
}

void CQuorvelEngineMulti::SetTransportPlaying(int iState)
{
    if (CQuorvelPluginMux* pMux = GetMultiplexer())
        for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
            if (position.m_iHandle != -1)
                pMux->SlotSetTransportPlaying(position.m_iHandle, iState != 0);
    CQuorvelEngine::SetTransportPlaying(iState);
}

void CQuorvelEngineMulti::SetPpqPosition(double dPpq)
{
    if (CQuorvelPluginMux* pMux = GetMultiplexer())
        for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
            if (position.m_iHandle != -1)
                pMux->SlotSetPpqPosition(position.m_iHandle, dPpq);
    CQuorvelEngine::SetPpqPosition(dPpq);
}

void CQuorvelEngineMulti::Reset()
{
    if (CQuorvelPluginMux* pMux = GetMultiplexer())
        for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
            if (position.m_iHandle != -1)
                pMux->SlotReset(position.m_iHandle);
    CQuorvelEngine::Reset();
}

std::string CQuorvelEngineMulti::GetInfoText()
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    if (pMux == nullptr)
        return {};
    std::string sText;
    // Counts loaded positions rather than indexes: with just positions 0 and 2 occupied the
    // headings read 1 and 2.
    int n = 0;
    for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
    {
        if (position.m_iHandle == -1)
            continue;
        std::string sVersion = pMux->SlotGetBuildString(position.m_iHandle);
        // The version string is the fallback for a plug-in that reports no build string.
        if (sVersion.empty())
            sVersion = pMux->SlotGetVersionString(position.m_iHandle);
        sText += "QSX " + std::to_string(++n) + "\n";
        sText += position.m_sName + " (" + position.m_sPluginId + ")\n";
        sText += "Instance: " + std::to_string(position.m_iHandle) + "\n";
        sText += "Version: " + sVersion + "\n";
        sText += "Page Table: " + position.m_sMapName + "\n\n";
    }
    return sText;
}

// --- Bypass and value changes ----------------------------------------------------------

void CQuorvelEngineMulti::SetBypass(bool bOn)
{
    // Keeps the chain held and marked as loading while the engine and the loaded positions switch
    // together.
    ChainHold lock(*this);
    m_bLoading.store(true);
    CQuorvelEngine::SetBypass(bOn);
    m_bChainBypassed = bOn;
    // A position is bypassed if the chain is or if its own flag is set. The flag itself is not
    // changed, so lifting the chain bypass leaves an individually bypassed position bypassed.
    for (size_t p = 0; p < m_vSubPluginSlots.size(); ++p)
        if (m_vSubPluginSlots[p].m_iHandle != -1)
            SetPositionBypass(static_cast<int>(p), m_bChainBypassed || m_vSubPluginSlots[p].m_bBypassed);
    m_bLoading.store(false);
}

// Applies the state to the plug-in without recording it; MapPosition and SetBypass keep the flags
// themselves. The position must be a valid index.
void CQuorvelEngineMulti::SetPositionBypass(int iPosition, bool bOn)
{
    CQuorvelPluginMux* pMux = GetMultiplexer();
    const CQuorvelHWSubSystem& position = m_vSubPluginSlots[static_cast<size_t>(iPosition)];
    if (pMux == nullptr || position.m_iHandle == -1)
        return;
    pMux->SlotSetBypass(position.m_iHandle, bOn ? 1 : 0);
    const std::vector<CQuorvelParamMapValue> values =
        m_HWMapping.GetParameterMapValues(position.m_sPluginId, position.m_sMapName);
    // Some page table entries carry a value for bypass. It is sent just for hosted parameters
    // without a controller, and a bypass_value of -0.5 or less means none: 0.0 is sent, -1.0 is
    // not. Switching bypass off sends the entry's normal value again.
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i].maps_to.empty() && values[i].bypass_value > -0.5f)
            pMux->SlotSetParameter(position.m_iHandle, static_cast<int>(i),
                                   bOn ? values[i].bypass_value : values[i].value, false);
}
