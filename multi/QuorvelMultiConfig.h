#pragma once
// Build switches of the multi engine's paths that these modules leave off;
// the switched-on test tree (QUORVEL_SWITCHED_ON) turns them on.

#include "engine/QuorvelEngineConfig.h"

namespace QuorvelMultiConfig
{

// After a load, oversampling stays off while any position holds a page table
// of the Kavrin module type. The products leave it off, as they leave the
// companion client off.
inline constexpr bool kKeepOversamplingOffForKavrin = QuorvelEngineConfig::kSwitchedOn;

// Every load ends with the chain's latency updated: the build that re-queries
// the latency at every block has it on; the products have neither.
inline constexpr bool kUpdateLatencyAfterLoad = QuorvelEngineConfig::kSwitchedOn;

}  // namespace QuorvelMultiConfig
