#pragma once
// Build switches of the engine's paths that these modules leave off. The
// switched-on test tree (CMake option QUORVEL_SWITCHED_ON) turns them on.

#include "platform/QuorvelPlatformConfig.h"

namespace QuorvelEngineConfig
{

inline constexpr bool kSwitchedOn = QuorvelPlatformConfig::kSwitchedOn;

// Parameter mapping: the engine keeps a macro map that macro controls steer.
inline constexpr bool kParameterMapping = kSwitchedOn;

// Host tempo: the effect reads the host's tempo every block and hands it to
// the model; the warning text says when the host gives none.
inline constexpr bool kHostTempo = kSwitchedOn;
// The block driver advances the model's beat position while the transport plays.
inline constexpr bool kAdvanceBeatPosition = kSwitchedOn;

// Impulse responses: -1 off; 0 the engine owns loader buffers and runs the
// loader; 1 the engine only hands the raw arrays to the circuit model.
inline constexpr int kImpulseResponseMode = kSwitchedOn ? 0 : -1;
// Arrays of the input record (samples, channel count, rate) and of an output
// record (two heads, two spectra lists, two partition counts).
inline constexpr int kImpulseResponseInputArrays = 3;
inline constexpr int kImpulseResponseOutputArrays = 6;
// Floats per array in modes 0 and 1: the largest prepared channel has 48,001
// head floats and 750 partitions of 136 floats.
inline constexpr int kImpulseResponseLoaderCapacity = 102000;
// Samples a load may bring: one second of stereo at 192 kHz.
inline constexpr int kImpulseResponseLoaderInputLimit = 384000;
inline constexpr int kImpulseResponseCapacity = kImpulseResponseMode >= 0 ? kImpulseResponseLoaderCapacity : 0;

} // namespace QuorvelEngineConfig
