#pragma once
// Build switches of the controller mapping; off in all five modules, on in
// the switched-on test tree.

#include "engine/QuorvelEngineConfig.h"

// Every hardware-controller parameter counts as special, never plain.
inline constexpr bool kEverythingSpecial = QuorvelEngineConfig::kSwitchedOn;
