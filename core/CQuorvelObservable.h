#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/HubMessageRing.h"

class CQuorvelObserver;

// Keeps a list of observers and notifies them in registration order. A one-byte
// spin lock guards the list.
//
// A notification raised on the thread that is already inside the list (from
// an observer's OnNotify or OnAttached) is dropped and answers false. One from
// another thread that meets a notification in progress does not wait and is
// not lost: its mask is queued and the thread in progress delivers it, on its
// own, right after the current one. Masks are delivered one by one, never
// merged, since observers react to exact values.
class CQuorvelObservable
{
public:
    CQuorvelObservable() = default;
    CQuorvelObservable(const CQuorvelObservable&) = delete;
    CQuorvelObservable& operator=(const CQuorvelObservable&) = delete;
    // Removes the observers one by one; each removal notifies the rest.
    virtual ~CQuorvelObservable();

    // Both end with Notify(0xFFFFFFFF), whatever the answer.
    virtual bool AddObserver(CQuorvelObserver* pObserver);
    virtual bool RemoveObserver(CQuorvelObserver* pObserver);

    // The AND of the observers' answers (true without observers); false when
    // dropped. True when queued for delivery by another thread.
    virtual bool Notify(std::uint32_t uChangeMask);

private:
    // Notifications from other threads that can wait during one in progress;
    // beyond that they are dropped (false).
    static constexpr unsigned kPendingShift = 6;

    bool TryLock();
    void Lock();
    void Unlock();
    bool HeldByThisThread() const;
    bool DeliverLocked(std::uint32_t uChangeMask);
    int DeliverPendingLocked();
    void DeliverPendingAfterUnlock();

    std::vector<CQuorvelObserver*> m_vObservers;
    std::atomic<std::uint8_t> m_uLock{0};
    std::atomic<std::thread::id> m_LockHolder{};
    CQuorvelMessageRing<std::uint32_t, kPendingShift> m_PendingMasks;
    std::atomic<std::int32_t> m_iPendingCount{0};
};
