#include "core/CQuorvelDebounceTimer.h"

#include "platform/CQuorvelOS.h"
#include "platform/QuorvelAsyncService.h"
#include "platform/QuorvelClock.h"

namespace {

std::int64_t NowNs()
{
    return QuorvelClock::NowMs() * 1000000;
}

}  // namespace

CQuorvelDebounceTimer::CQuorvelDebounceTimer(std::int32_t iIntervalMs,
                                             const std::function<void()>& fnAction)
    : m_iIntervalMs(iIntervalMs), m_fnAction(fnAction), m_OwnerThread(std::this_thread::get_id())
{
    m_TickCallback.function = &CQuorvelDebounceTimer::OnTick;
    m_TickCallback.argument = this;
    m_pAsyncService = Quorvel::OS::CreateAsyncService();
}

CQuorvelDebounceTimer::~CQuorvelDebounceTimer()
{
    Stop();
}

void CQuorvelDebounceTimer::Stop()
{
    QuorvelTimer* hTimer = nullptr;
    {
        std::unique_lock lock(m_Mutex);
        m_bClosing = true;
        hTimer = m_hRunLoopTimer;
        m_hRunLoopTimer = nullptr;
        // An action running elsewhere still uses this object (and may trigger
        // it again); the one running on this very thread is our caller.
        m_ActionDone.wait(lock, [this] {
            return m_iActionsRunning == 0 || m_ActionThread == std::this_thread::get_id();
        });
        m_bArmed.store(true);
    }
    if (hTimer != nullptr) {
        CQuorvelOS os;
        os.provider->RemoveRunLoopTimer(hTimer, false);
    }
    // Drops an arming that another thread posted and that has not run yet,
    // once no trigger is still posting through the service.
    Quorvel::OS::IAsyncService* pService = m_pAsyncService.exchange(nullptr);
    while (m_iPostsInFlight.load() != 0)
        std::this_thread::yield();
    Quorvel::OS::DestroyAsyncService(pService);
}

void CQuorvelDebounceTimer::Trigger()
{
    m_tLastTrigger.store(NowNs(), std::memory_order_relaxed);
    // Armed stays set once stopped, so nothing arms again.
    if (m_bArmed.exchange(true))
        return;  // the pending firing just moves later
    if (std::this_thread::get_id() == m_OwnerThread) {
        Arm();
        return;
    }
    // Counted before the service is read: Stop takes the service away, then
    // waits for the count before it destroys it.
    m_iPostsInFlight.fetch_add(1);
    Quorvel::OS::PostMainThreadEvent(m_pAsyncService.load(), &CQuorvelDebounceTimer::ArmTimer, 0, this);
    m_iPostsInFlight.fetch_sub(1);
}

void CQuorvelDebounceTimer::ArmTimer(int, void* pTimer)
{
    static_cast<CQuorvelDebounceTimer*>(pTimer)->Arm();
}

void CQuorvelDebounceTimer::OnTick(void* pTimer)
{
    static_cast<CQuorvelDebounceTimer*>(pTimer)->Tick();
}

void CQuorvelDebounceTimer::Arm()
{
    std::lock_guard lock(m_Mutex);
    if (m_bClosing || m_hRunLoopTimer != nullptr)
        return;
    // A failed creation leaves the timer armed without ticks; later triggers
    // then only move the time.
    CQuorvelOS os;
    m_hRunLoopTimer = os.provider->CreateRunLoopTimer(
        static_cast<std::int32_t>(m_iIntervalMs / 2), &m_TickCallback, false);
}

void CQuorvelDebounceTimer::Tick()
{
    {
        std::lock_guard lock(m_Mutex);
        if (m_bClosing || m_bSuspended.load())
            return;
        const std::int64_t iElapsed = NowNs() - m_tLastTrigger.load(std::memory_order_relaxed);
        if (m_iIntervalMs * 1000000 >= iElapsed)
            return;  // the interval must be exceeded
        if (m_hRunLoopTimer != nullptr) {
            CQuorvelOS os;
            os.provider->RemoveRunLoopTimer(m_hRunLoopTimer, false);  // from its own firing
            m_hRunLoopTimer = nullptr;
        }
        // Cleared before the action, so a trigger from inside it starts a new cycle.
        m_bArmed.store(false);
        ++m_iActionsRunning;
        m_ActionThread = std::this_thread::get_id();
    }
    try {
        m_fnAction();
    } catch (...) {
        // Nothing may escape onto the main-queue thread.
    }
    std::lock_guard lock(m_Mutex);
    --m_iActionsRunning;
    m_ActionThread = std::thread::id();
    m_ActionDone.notify_all();
}
