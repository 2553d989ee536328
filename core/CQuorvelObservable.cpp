#include "core/CQuorvelObservable.h"

#include <algorithm>

#include "core/CQuorvelObserver.h"

namespace {

inline void CpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

CQuorvelObservable::~CQuorvelObservable()
{
    while (!m_vObservers.empty())
        RemoveObserver(m_vObservers.front());
}

bool CQuorvelObservable::TryLock()
{
    if (m_uLock.exchange(1, std::memory_order_acquire) != 0)
        return false;
    m_LockHolder.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

void CQuorvelObservable::Lock()
{
    for (int iSpins = 0; !TryLock(); ++iSpins) {
        if (iSpins < 64)
            CpuPause();
        else
            std::this_thread::yield();  // a notification may run for a while
    }
}

void CQuorvelObservable::Unlock()
{
    m_LockHolder.store(std::thread::id(), std::memory_order_relaxed);
    m_uLock.store(0);
}

bool CQuorvelObservable::HeldByThisThread() const
{
    // Only this thread can have stored its own id.
    return m_LockHolder.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

bool CQuorvelObservable::DeliverLocked(std::uint32_t uChangeMask)
{
    bool bResult = true;
    // The length is read again after every call: an observer may add others.
    for (std::size_t i = 0; i < m_vObservers.size(); ++i)
        bResult = m_vObservers[i]->OnNotify(uChangeMask) && bResult;
    return bResult;
}

int CQuorvelObservable::DeliverPendingLocked()
{
    int iDelivered = 0;
    std::uint32_t uMask = 0;
    while (m_PendingMasks.TryPop(&uMask)) {
        m_iPendingCount.fetch_sub(1);
        DeliverLocked(uMask);
        ++iDelivered;
    }
    return iDelivered;
}

void CQuorvelObservable::DeliverPendingAfterUnlock()
{
    // A mask queued while we held the lock is ours to deliver. When nothing
    // could be popped, the queued mask's push is still being finished; its
    // thread comes back here itself once it has.
    while (m_iPendingCount.load() > 0 && TryLock()) {
        const int iDelivered = DeliverPendingLocked();
        Unlock();
        if (iDelivered == 0)
            break;
    }
}

bool CQuorvelObservable::AddObserver(CQuorvelObserver* pObserver)
{
    // From inside one of our own callbacks the list is already ours; waiting
    // for the lock would never end.
    const bool bNested = HeldByThisThread();
    if (!bNested)
        Lock();
    const bool bListed =
        std::find(m_vObservers.begin(), m_vObservers.end(), pObserver) != m_vObservers.end();
    if (!bListed) {
        m_vObservers.push_back(pObserver);
        pObserver->SetObservable(this);
    }
    if (!bNested) {
        Unlock();
        DeliverPendingAfterUnlock();
    }
    Notify(0xFFFFFFFFu);
    return !bListed;
}

bool CQuorvelObservable::RemoveObserver(CQuorvelObserver* pObserver)
{
    const bool bNested = HeldByThisThread();
    if (!bNested)
        Lock();
    auto it = std::find(m_vObservers.begin(), m_vObservers.end(), pObserver);
    const bool bListed = it != m_vObservers.end();
    if (bListed) {
        pObserver->SetObservable(nullptr);
        // OnDetached may have changed the list: look again.
        it = std::find(m_vObservers.begin(), m_vObservers.end(), pObserver);
        if (it != m_vObservers.end())
            m_vObservers.erase(it);
    }
    if (!bNested) {
        Unlock();
        DeliverPendingAfterUnlock();
    }
    Notify(0xFFFFFFFFu);
    return bListed;
}

bool CQuorvelObservable::Notify(std::uint32_t uChangeMask)
{
    if (HeldByThisThread())
        return false;
    if (TryLock()) {
        const bool bResult = DeliverLocked(uChangeMask);
        DeliverPendingLocked();
        Unlock();
        DeliverPendingAfterUnlock();
        return bResult;
    }
    if (!m_PendingMasks.TryPush(&uChangeMask))
        return false;
    m_iPendingCount.fetch_add(1);
    // The thread in progress may have finished before the mask was queued.
    DeliverPendingAfterUnlock();
    return true;
}
