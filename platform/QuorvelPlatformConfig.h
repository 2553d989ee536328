#pragma once
// The switched-on test tree (CMake option QUORVEL_SWITCHED_ON) as the lowest
// floor sees it: the platform's build switches follow it, and so does the
// engine's (QuorvelEngineConfig::kSwitchedOn).

#ifndef QUORVEL_SWITCHED_ON
#define QUORVEL_SWITCHED_ON 0
#endif

namespace QuorvelPlatformConfig {

inline constexpr bool kSwitchedOn = QUORVEL_SWITCHED_ON != 0;

}  // namespace QuorvelPlatformConfig
