#pragma once
// The process-wide registry of the effects whose display the maker's host
// application streams, listed by streaming host. Any thread: one mutex guards
// it, and nothing is called while it is held.

#include <cstdint>
#include <vector>

class CQuorvelEffect;

namespace QuorvelStreamingDisplays {

// Lists the effect under the streaming host, unless it is there already.
void Add(std::int32_t streamingHost, const CQuorvelEffect* effect);
// Takes the effect out of every list; answers the streaming hosts whose list
// became empty (and went).
std::vector<std::int32_t> Remove(const CQuorvelEffect* effect);
// The effects listed under the streaming host, in the order they came.
std::vector<const CQuorvelEffect*> Listed(std::int32_t streamingHost);

}  // namespace QuorvelStreamingDisplays
