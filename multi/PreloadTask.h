#pragma once
// The background warm-up of hosted plug-ins: the first multi engine of a
// process lists the plug-ins to preload and starts one task that waits until
// no multi engine has been constructed for two seconds, then preloads them
// one after the other; the last engine of the process stops it.

#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "hwmap/CQuorvelPluginPagetable.h"

namespace QuorvelPreload
{

inline constexpr int64_t kWaitNs = 2000000000;  // after the last construction
inline constexpr int64_t kStepNs = 100000000;   // the task's sleep step

struct PluginInfo
{
    std::string sPath;
    CQuorvelPluginPagetable pageTable;
    int iSampleRate = 0;
};

// What the task needs from outside; tests put a clock, a sleep and a
// recorder in place (null members: the steady clock, a real sleep, the
// multiplexer's preload).
struct Hooks
{
    int64_t (*now)() = nullptr;
    void (*sleep)(int64_t iNs) = nullptr;
    void (*preload)(const PluginInfo& info) = nullptr;
};
void SetHooks(const Hooks& hooks);
int64_t Now();

// The process-wide record, alive from the first multi engine to the last engine.
struct State
{
    std::vector<PluginInfo> list;
    std::future<void> future;
    std::atomic<bool> bCancel{false};
    std::atomic<int64_t> iDeadline{0};
};

// The bundle's mutex of a path, registered on first use; the loader holds it
// while it loads that bundle.
std::mutex& PluginPathMutex(const std::string& sPath);
void AddPluginInfo(std::vector<PluginInfo>& list, const std::string& sPath, const CQuorvelPluginPagetable& table,
                   int iSampleRate);

// The task's body: waits out the deadline in sleep steps, then preloads the
// list (through the preload hook, else pPreload); returns as soon as it sees
// the cancel flag.
void RunTask(std::vector<PluginInfo> list, std::atomic<bool>* pCancel, std::atomic<int64_t>* pDeadline,
             void (*pPreload)(const PluginInfo&));

}  // namespace QuorvelPreload
