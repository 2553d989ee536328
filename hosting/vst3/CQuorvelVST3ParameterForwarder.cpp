#include "hosting/vst3/CQuorvelVST3ParameterForwarder.h"

#include "hosting/CQuorvelPluginVST3.h"
#include "platform/QuorvelAsyncService.h"
#include "platform/QuorvelMainQueue.h"

CQuorvelVST3ParameterForwarder& CQuorvelVST3ParameterForwarder::Instance()
{
    // Never destroyed: plug-ins may still leave it while statics are torn down.
    static auto* instance = new CQuorvelVST3ParameterForwarder();
    return *instance;
}

CQuorvelVST3ParameterForwarder::CQuorvelVST3ParameterForwarder()
    : m_pAsyncService(Quorvel::OS::CreateAsyncService())
{
}

void CQuorvelVST3ParameterForwarder::Join(CQuorvelPluginVST3* pPlugin)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (pPlugin->IsRegistered())
            m_Members.insert(pPlugin);
        else
            m_Watched.insert(pPlugin);
    }
    Quorvel::OS::PostMainThreadEvent(m_pAsyncService, &StartTimer, 0, this);
}

void CQuorvelVST3ParameterForwarder::Leave(CQuorvelPluginVST3* pPlugin)
{
    bool empty = false;
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Members.erase(pPlugin);
        m_Watched.erase(pPlugin);
        empty = m_Members.empty() && m_Watched.empty();
        // A plug-in may be destroyed once it has left: from another thread,
        // wait out the tick's call into its controller; from that call itself
        // (the controller calling back) there is nothing to wait for.
        m_Forwarded.wait(lock, [this, pPlugin] {
            return m_pForwarding != pPlugin || m_ForwardingThread == std::this_thread::get_id();
        });
    }
    if (empty)
        Quorvel::OS::PostMainThreadEvent(m_pAsyncService, &StopTimer, 0, this);
}

void CQuorvelVST3ParameterForwarder::Tick()
{
    std::vector<CQuorvelPluginVST3*> members;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (auto it = m_Watched.begin(); it != m_Watched.end();) {
            if ((*it)->HasOutputChanges()) {
                (*it)->MarkRegistered();
                m_Members.insert(*it);
                it = m_Watched.erase(it);
            } else {
                ++it;
            }
        }
        members.assign(m_Members.begin(), m_Members.end());
    }
    // The controllers are called outside the lock: one that calls back into
    // the forwarder (a member leaving or joining) would otherwise deadlock.
    for (CQuorvelPluginVST3* member : members) {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Members.count(member) == 0)
                continue;
            m_pForwarding = member;
            m_ForwardingThread = std::this_thread::get_id();
        }
        member->ForwardOutputValues();
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_pForwarding = nullptr;
            m_ForwardingThread = std::thread::id();
        }
        m_Forwarded.notify_all();
    }
}

bool CQuorvelVST3ParameterForwarder::IsMember(CQuorvelPluginVST3* pPlugin)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Members.count(pPlugin) != 0;
}

bool CQuorvelVST3ParameterForwarder::IsTimerRunning()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_iTimer != 0;
}

void CQuorvelVST3ParameterForwarder::StartTimer(int32_t, void* pContext)
{
    auto* forwarder = static_cast<CQuorvelVST3ParameterForwarder*>(pContext);
    std::lock_guard<std::mutex> lock(forwarder->m_Mutex);
    if (forwarder->m_iTimer != 0 || (forwarder->m_Members.empty() && forwarder->m_Watched.empty()))
        return;
    forwarder->m_iTimer = CQuorvelMainQueue::AddTimer(forwarder, kIntervalMs, [forwarder] { forwarder->Tick(); });
}

void CQuorvelVST3ParameterForwarder::StopTimer(int32_t, void* pContext)
{
    auto* forwarder = static_cast<CQuorvelVST3ParameterForwarder*>(pContext);
    uint64_t timer = 0;
    {
        std::lock_guard<std::mutex> lock(forwarder->m_Mutex);
        if (!forwarder->m_Members.empty() || !forwarder->m_Watched.empty())
            return;
        timer = forwarder->m_iTimer;
        forwarder->m_iTimer = 0;
    }
    // Outside the lock: removing waits for a running tick, which takes it.
    if (timer != 0)
        CQuorvelMainQueue::RemoveTimer(timer);
}
