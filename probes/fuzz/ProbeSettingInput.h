#pragma once
// One probe setting as an outside party sends it, for the fuzz target and
// the test that replays its seeds: parsed (text form first, then the wire
// form), checked and, where accepted, built, fed, changed, reset and read
// through a fed metering at the lowest and the highest module rate.

#include <cstddef>
#include <cstdint>

#include "engine/CQuorvelSignalMetering.h"

namespace Quorvel::Probes {

inline constexpr int kFuzzRates[] = {44100, 192000};

// False when the bytes hold no setting.
bool ParseProbeSettingInput(const std::uint8_t* pData, std::size_t uSize, ProbeSetting* pSetting);
void RunProbeSettingInput(const std::uint8_t* pData, std::size_t uSize);

}  // namespace Quorvel::Probes
