#pragma once
// One check of a probe setting, made before a probe slot changes: a setting
// that would size buffers out of reason, divide by zero or read outside its
// own buffers is refused whole.

#include "engine/CQuorvelSignalMetering.h"

namespace Quorvel::Probes {

inline constexpr int kMaxDisplayPoints = 65536;
inline constexpr int kMaxConfigurations = 32;
inline constexpr int kMaxProbePairs = 64;
// Floats of rings, stores and captures one probe may hold (16 Mi: 64 MiB).
inline constexpr long long kMaxProbeFloats = 16LL * 1024 * 1024;

// Why the setting is refused at this host rate and latency, or nullptr.
const char* ProbeSettingFault(const ProbeSetting& setting, int iSampleRate, int iLatency);

inline bool IsValidProbeSetting(const ProbeSetting& setting, int iSampleRate, int iLatency)
{
    return ProbeSettingFault(setting, iSampleRate, iLatency) == nullptr;
}

}  // namespace Quorvel::Probes
