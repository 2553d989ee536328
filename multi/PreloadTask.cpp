/*
 * Waits in short sleeps until a deadline has passed, then hands a list of plug-ins one by one to a
 * preload function. The cancel flag and the deadline belong to the caller and are read again on
 * each round, so both can change while the task runs. Clock, sleep and preload can be replaced by
 * hooks, held in atomics because the task may read them on another thread.
 */
#include "multi/PreloadTask.h"

#include <chrono>
#include <map>
#include <memory>
#include <thread>

namespace QuorvelPreload
{
namespace
{

std::atomic<int64_t (*)()> g_pNow{nullptr};
std::atomic<void (*)(int64_t)> g_pSleep{nullptr};
std::atomic<void (*)(const PluginInfo&)> g_pPreload{nullptr};

std::mutex g_PathMutexesLock;
std::map<std::string, std::unique_ptr<std::mutex>>& PathMutexes()
{
    static std::map<std::string, std::unique_ptr<std::mutex>> s_Mutexes;
    return s_Mutexes;
}

}  // namespace

void SetHooks(const Hooks& hooks)
{
    g_pNow.store(hooks.now);
    g_pSleep.store(hooks.sleep);
    g_pPreload.store(hooks.preload);
}

int64_t Now()
{
    if (int64_t (*pNow)() = g_pNow.load())
        return pNow();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::mutex& PluginPathMutex(const std::string& sPath)
{
    std::lock_guard<std::mutex> lock(g_PathMutexesLock);
    // A new path gets a null entry here, filled under the registry lock. Entries are never erased,
    // so the returned reference stays valid.
    std::unique_ptr<std::mutex>& pMutex = PathMutexes()[sPath];
    if (!pMutex)
        pMutex = std::make_unique<std::mutex>();
    return *pMutex;
}

void AddPluginInfo(std::vector<PluginInfo>& list, const std::string& sPath, const CQuorvelPluginPagetable& table,
                   int iSampleRate)
{
    // Called just to register the path's mutex; it is not locked here.
    PluginPathMutex(sPath);
    list.push_back(PluginInfo{sPath, table, iSampleRate});
}

void RunTask(std::vector<PluginInfo> list, std::atomic<bool>* pCancel, std::atomic<int64_t>* pDeadline,
             void (*pPreload)(const PluginInfo&))
{
    for (;;)
    {
        if (void (*pSleep)(int64_t) = g_pSleep.load())
            pSleep(kStepNs);
        else
            std::this_thread::sleep_for(std::chrono::nanoseconds(kStepNs));
        if (pCancel->load())
            return;
        // With a deadline of 2 s and a clock starting at 0, twenty 100 ms steps pass before this
        // holds; a deadline pushed meanwhile extends the wait.
        if (Now() >= pDeadline->load())
            break;
    }
    for (const PluginInfo& info : list)
    {
        // Checked between plug-ins, so a preload already running is finished first.
        if (pCancel->load())
            return;
        if (void (*pHook)(const PluginInfo&) = g_pPreload.load())
            pHook(info);
        else if (pPreload != nullptr)
            pPreload(info);
    }
}

}  // namespace QuorvelPreload
