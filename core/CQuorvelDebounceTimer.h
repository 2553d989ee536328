#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/IQuorvelOSAPIProvider.h"

namespace Quorvel::OS {
class IAsyncService;
}

// Runs an action once a burst of triggers has settled: after the latest
// Trigger, a run-loop timer ticking every interval/2 fires the action on the
// first tick that comes more than the interval later (500-750 ms for 500 ms).
// Trigger is cheap and callable from any thread; the ticks and the action run
// on the main queue.
class CQuorvelDebounceTimer
{
public:
    CQuorvelDebounceTimer(std::int32_t iIntervalMs, const std::function<void()>& fnAction);
    CQuorvelDebounceTimer(const CQuorvelDebounceTimer&) = delete;
    CQuorvelDebounceTimer& operator=(const CQuorvelDebounceTimer&) = delete;
    // Waits for an action that is running on another thread; never call it
    // while holding a lock that the action takes.
    ~CQuorvelDebounceTimer();

    // Callable from any thread, never blocks. After Stop it does nothing.
    void Trigger();

    // Removes the run-loop timer, drops a queued arming and waits for an action
    // running on another thread; the timer never fires again. Idempotent; the
    // destructor calls it.
    void Stop();

    static void ArmTimer(int iUnused, void* pTimer);
    static void OnTick(void* pTimer);

    // While set, ticks do nothing; an armed timer keeps ticking and fires on
    // the first tick after it is cleared once the interval has passed.
    std::atomic<bool> m_bSuspended{false};

    bool IsArmed() const { return m_bArmed.load(); }

private:
    void Arm();
    void Tick();

    // Nanoseconds on the platform clock (which tests can drive).
    std::atomic<std::int64_t> m_tLastTrigger{0};
    QuorvelTimerTarget m_TickCallback;
    QuorvelTimer* m_hRunLoopTimer = nullptr;  // guarded by m_Mutex
    const std::int64_t m_iIntervalMs;
    const std::function<void()> m_fnAction;
    std::atomic<bool> m_bArmed{false};
    const std::thread::id m_OwnerThread;
    std::atomic<Quorvel::OS::IAsyncService*> m_pAsyncService{nullptr};
    // Triggers on other threads that are posting through m_pAsyncService.
    std::atomic<int> m_iPostsInFlight{0};

    // Short lock around the run-loop handle and the teardown state; never held
    // while the action runs.
    std::mutex m_Mutex;
    std::condition_variable m_ActionDone;
    bool m_bClosing = false;
    int m_iActionsRunning = 0;
    std::thread::id m_ActionThread;
};
