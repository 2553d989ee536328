/*
 * Maps each streaming host's number to the effects listed under it, storing the pointers only to
 * compare and copy them, never to call through them. Add creates a host's list on first use and
 * Remove drops it with its last effect, so outside the lock no stored list is empty.
 */
#include "effect/QuorvelStreamingDisplays.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::int32_t, std::vector<const CQuorvelEffect*>> lists;
};

Registry& TheRegistry() {
    // Built on the first call, which the language makes safe when several threads arrive together.
    static Registry s_Registry;
    return s_Registry;
}

}  // namespace

namespace QuorvelStreamingDisplays {

void Add(std::int32_t streamingHost, const CQuorvelEffect* effect) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    std::vector<const CQuorvelEffect*>& list = registry.lists[streamingHost];
    if (std::find(list.begin(), list.end(), effect) == list.end())
        list.push_back(effect);
}

std::vector<std::int32_t> Remove(const CQuorvelEffect* effect) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    std::vector<std::int32_t> emptied;
    for (auto it = registry.lists.begin(); it != registry.lists.end();) {
        std::vector<const CQuorvelEffect*>& list = it->second;
        const auto found = std::find(list.begin(), list.end(), effect);
        if (found == list.end()) {
            ++it;
            continue;
        }
        list.erase(found);
        if (!list.empty()) {
            ++it;
            continue;
        }
        emptied.push_back(it->first);
        // Erasing gives the next entry, so the loop goes on without touching the erased one.
        it = registry.lists.erase(it);
    }
    return emptied;
}

std::vector<const CQuorvelEffect*> Listed(std::int32_t streamingHost) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto it = registry.lists.find(streamingHost);
    // The caller gets a copy to walk without the lock; it does not keep the effects alive.
    return it == registry.lists.end() ? std::vector<const CQuorvelEffect*>() : it->second;
}

}  // namespace QuorvelStreamingDisplays
