#pragma once
// Hands the values hosted VST 3 processors report to their edit controllers,
// on the main thread every 33 ms. A plug-in that is processing is watched
// until its first block with output changes, then it is a member; the timer
// runs while there is a member or a watched plug-in.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace Quorvel::OS {
class IAsyncService;
}

class CQuorvelPluginVST3;

class CQuorvelVST3ParameterForwarder
{
public:
    static constexpr int32_t kIntervalMs = 33;

    // Created on first use; left in place at process exit.
    static CQuorvelVST3ParameterForwarder& Instance();

    // Any control thread. Join puts a registered plug-in into the set, an
    // unregistered one under watch; Leave takes it out of both, and waits
    // while the tick, on another thread, is calling the plug-in's controller.
    void Join(CQuorvelPluginVST3* pPlugin);
    void Leave(CQuorvelPluginVST3* pPlugin);

    // Main thread: registers watched plug-ins that reported output changes,
    // then forwards every member's pending output values, calling each
    // controller outside the lock; a member that leaves meanwhile is skipped.
    void Tick();

    bool IsMember(CQuorvelPluginVST3* pPlugin);
    bool IsTimerRunning();

private:
    CQuorvelVST3ParameterForwarder();
    static void StartTimer(int32_t, void* pContext);
    static void StopTimer(int32_t, void* pContext);

    std::mutex m_Mutex;
    std::set<CQuorvelPluginVST3*> m_Members;
    std::set<CQuorvelPluginVST3*> m_Watched;
    // The member whose controller the tick is calling, and the tick's thread.
    CQuorvelPluginVST3* m_pForwarding = nullptr;
    std::thread::id m_ForwardingThread;
    std::condition_variable m_Forwarded;
    uint64_t m_iTimer = 0;  // main thread only
    Quorvel::OS::IAsyncService* m_pAsyncService;
};
