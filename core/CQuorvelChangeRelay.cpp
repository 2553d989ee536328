/*
 * Swaps posted bits out of two atomics and hands them to one callback, either from a run-loop
 * timer that lives from construction until Stop or from a direct Collect call.
 */
#include "core/CQuorvelChangeRelay.h"

#include <utility>

#include "platform/CQuorvelOS.h"

CQuorvelChangeRelay::CQuorvelChangeRelay(Deliver fnDeliver, std::int32_t iPeriodMs)
    : m_fnDeliver(std::move(fnDeliver))
{
    m_TickTarget.function = &CQuorvelChangeRelay::OnTick;
    m_TickTarget.argument = this;
    CQuorvelOS os;
    m_hTimer = os.provider->CreateRunLoopTimer(iPeriodMs, &m_TickTarget, false);
}

CQuorvelChangeRelay::~CQuorvelChangeRelay()
{
    Stop();
}

void CQuorvelChangeRelay::Stop()
{
    if (m_hTimer == nullptr)
        return;
    CQuorvelOS os;
    os.provider->RemoveRunLoopTimer(m_hTimer, false);
    m_hTimer = nullptr;
}

bool CQuorvelChangeRelay::Collect()
{
    // Each exchange reads and clears in one step, so a bit posted meanwhile is either in this
    // delivery or waits for the next one.
    const std::uint32_t uChangeBits = m_uChangeBits.exchange(0, std::memory_order_acq_rel);
    const std::uint32_t uTimerBits = m_uTimerBits.exchange(0, std::memory_order_acq_rel);
    if (uChangeBits == 0 && uTimerBits == 0)
        return false;
    if (m_fnDeliver)
        m_fnDeliver(uChangeBits, uTimerBits);
    return true;
}

void CQuorvelChangeRelay::OnTick(void* pRelay)
{
    auto* pSelf = static_cast<CQuorvelChangeRelay*>(pRelay);
    // Stored before the open check, so MustRelay learns the main-queue thread even while the relay
    // is closed.
    pSelf->m_MainQueueThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    if (!pSelf->IsOpen())
        return;
    try {
        pSelf->Collect();
    } catch (...) {
        // Nothing may escape onto the main-queue thread; the bits are gone,
        // the next change posts afresh.
    }
}
