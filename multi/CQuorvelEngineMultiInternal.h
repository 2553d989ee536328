// File-local helpers shared by the multi engine's source files.

#pragma once

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include "multi/CQuorvelEngineMulti.h"

namespace QuorvelMultiInternal
{

constexpr const char* kBlockId = IQuorvelChainEngine::kBlockPluginId;

// Multi engines of the process that are soloed; every engine reads it.
inline std::atomic<int> g_iSoloCount{0};

inline bool IsBlock(const CQuorvelHWSubSystem& position)
{
    return position.m_sPluginId == kBlockId;
}

inline const std::string& LookupMapName(const std::string& sMapName)
{
    static const std::string kDefault = "Default";
    return sMapName == CQuorvelHWSubSystem::kStandardMapName ? kDefault : sMapName;
}

inline float Shape(const CQuorvelHWParameter& p, float v)
{
    return p.Denormalize(p.IsSquared() ? v * v : v);
}

// Rounds halves away from zero.
inline long long RoundAway(double d)
{
    return static_cast<long long>(std::llround(d));
}

struct BusyGuard
{
    explicit BusyGuard(std::atomic<bool>& flag) : m_Flag(flag)
    {
        while (m_Flag.exchange(true, std::memory_order_acquire))
            std::this_thread::yield();
    }
    ~BusyGuard() { m_Flag.store(false, std::memory_order_release); }
    std::atomic<bool>& m_Flag;
};

}  // namespace QuorvelMultiInternal
