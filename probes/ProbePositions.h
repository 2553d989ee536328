/*
 * Numbers the tap positions and channels that probes single out, and tests a position against the
 * custom DSP range with both ends included: 100 and 119 match, 99 and 120 do not.
 */
#pragma once
// Tap positions of Quorvel.Data.Probe.Configuration.Position that the probes
// treat apart.

namespace Quorvel::Probes {

inline constexpr int kPositionInput = 1;
inline constexpr int kPositionSidechain = 2;
inline constexpr int kPositionCustomDspFirst = 100;
inline constexpr int kPositionCustomDspLast = 119;
inline constexpr int kPositionOutput = 200;

inline constexpr int kChannelLeft = 0;
inline constexpr int kChannelRight = 1;

inline constexpr bool IsCustomDspPosition(int iPosition)
{
    return iPosition >= kPositionCustomDspFirst && iPosition <= kPositionCustomDspLast;
}

}  // namespace Quorvel::Probes
