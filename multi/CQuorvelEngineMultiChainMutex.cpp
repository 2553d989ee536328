// The chain mutex, the work that waits for it, and the hosted plug-ins' value reports.

#include "multi/CQuorvelEngineMulti.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <thread>

#include "core/CQuorvelChangeRelay.h"
#include "hosting/CQuorvelPluginMux.h"
#include "multi/CQuorvelEngineMultiInternal.h"

using namespace QuorvelMultiInternal;

// --- The chain mutex and the work that waits for it ---------------------------------------

CQuorvelEngineMulti::ChainHold::ChainHold(CQuorvelEngineMulti& engine) : m_Engine(engine)
{
    if (m_Engine.HoldsChain())
        return;
    m_Engine.m_ChainMutex.lock();
    m_Engine.m_ChainOwner.store(std::this_thread::get_id(), std::memory_order_release);
    m_bTaken = true;
}

CQuorvelEngineMulti::ChainHold::~ChainHold()
{
    m_Engine.ReleaseChain(m_bTaken);
}

bool CQuorvelEngineMulti::TryHoldChain(bool& bTaken)
{
    bTaken = false;
    if (HoldsChain())
        return true;
    if (!m_ChainMutex.try_lock())
        return false;
    m_ChainOwner.store(std::this_thread::get_id(), std::memory_order_release);
    bTaken = true;
    return true;
}

void CQuorvelEngineMulti::ReleaseChain(bool bTaken)
{
    if (!bTaken)
        return;
    m_ChainOwner.store(std::thread::id(), std::memory_order_release);
    m_ChainMutex.unlock();
}

float CQuorvelEngineMulti::ResolveReport(const RawReport& report)
{
    for (size_t p = 0; p < m_vSubPluginSlots.size(); ++p)
    {
        if (m_vSubPluginSlots[p].m_iHandle != report.iHandle || m_vChainData[p] == nullptr)
            continue;
        for (size_t j = 0; j < m_vHWParameters.size(); ++j)
        {
            const CQuorvelHWParameter& parameter = m_vHWParameters[j];
            if (parameter.GetIndex() != static_cast<int>(p))
                continue;
            if ((parameter.IsMapped() ? parameter.GetId() : -1) != report.iParameterId)
                continue;
            if (parameter.IsMultiControl())
                return report.fValue;
            float v = 0.0f;
            if (!NormalisedReport(static_cast<int>(j), report.fValue, &v))
                return report.fValue;  // no value: nothing to tell
            // Inside a load the loading position's callback hears it after the load.
            if (m_bLoading.load())
                m_ValueChanges.Push(static_cast<int32_t>(j), v);
            else
                m_Deliveries.Push(Delivery{m_vChainData[p], static_cast<int32_t>(j), v});
            return v;
        }
    }
    return report.fValue;
}

void CQuorvelEngineMulti::ResolveRawReports()
{
    RawReport report;
    while (m_RawReports.Pop(report))
        ResolveReport(report);
}

void CQuorvelEngineMulti::DeliverReports()
{
    // Never under the mutex: a callback may write parameters or read texts.
    if (HoldsChain())
        return;
    Delivery delivery;
    while (m_Deliveries.Pop(delivery))
    {
        try
        {
            delivery.pCallback->OnSubPluginParameterChanged(delivery.iIndex, delivery.fValue);
        }
        catch (const std::exception& error)
        {
            // A hosted plug-in's call must not be unwound through.
            std::cerr << "ENGINE: value change of parameter " << delivery.iIndex << " failed: " << error.what()
                      << std::endl;
        }
    }
}

bool CQuorvelEngineMulti::HasQueuedWork() const
{
    return !m_RawReports.LooksEmpty() || !m_PendingWrites.LooksEmpty() || !m_Deliveries.LooksEmpty();
}

void CQuorvelEngineMulti::HandQueuedWorkToMainQueue()
{
    // Only an atomic bit from here: the main queue's next turn does the work.
    if (HasQueuedWork() && m_pQueuedWorkRelay != nullptr)
        m_pQueuedWorkRelay->Post(1, 0);
}

void CQuorvelEngineMulti::FinishQueuedWork()
{
    if (!HasQueuedWork())
        return;
    if (!m_PendingWrites.LooksEmpty() && !m_bChainBusy.exchange(true, std::memory_order_acquire))
    {
        bool bTaken = false;
        if (TryHoldChain(bTaken))
        {
            ApplyPendingWrites();
            ReleaseChain(bTaken);
        }
        ReleaseBusy();
    }
    if (!m_RawReports.LooksEmpty())
    {
        bool bTaken = false;
        if (TryHoldChain(bTaken))
        {
            ResolveRawReports();
            ReleaseChain(bTaken);
        }
    }
    DeliverReports();
}

float CQuorvelEngineMulti::ForwardSubPluginValueChange(std::int32_t iHandle, std::int32_t iParameterId, float fValue)
{
    if (!m_bForwardValueChanges.load())
        return fValue;
    // Often on the audio thread: never waits for a load or a text query.
    bool bTaken = false;
    if (!TryHoldChain(bTaken))
    {
        m_RawReports.Push(RawReport{iHandle, iParameterId, fValue});
        return fValue;
    }
    ResolveRawReports();  // earlier reports first
    const float v = ResolveReport(RawReport{iHandle, iParameterId, fValue});
    ReleaseChain(bTaken);
    DeliverReports();
    return v;
}

void CQuorvelEngineMulti::SetResponder(IPluginResponder* pResponder)
{
    if (CQuorvelPluginMux* pMux = GetMultiplexer())
        for (const CQuorvelHWSubSystem& position : m_vSubPluginSlots)
            if (position.m_iHandle >= 0)
                pMux->SlotSetCallbackTarget(position.m_iHandle, pResponder);
}
