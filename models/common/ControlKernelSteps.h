#pragma once

// Steps the control kernels of the circuit models share: reading a parameter
// value safely, noticing that it changed, slewing a lookup position towards it,
// and the integer slots (the reset flag) that they hand to the audio kernels.
// Single precision; no allocation, no calls out.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace circuit
{

// Integers (reset flags, ring positions) live in float table slots as raw bits:
// with denormals-are-zero on, any float arithmetic on them would read 0.
inline int32_t ReadIntSlot(const float* pSlot)
{
    int32_t iValue;
    std::memcpy(&iValue, pSlot, sizeof iValue);
    return iValue;
}

inline void WriteIntSlot(float* pSlot, int32_t iValue)
{
    std::memcpy(pSlot, &iValue, sizeof iValue);
}

// A normalised value held in 0..1; NaN reads as 0, so a stray value can never
// carry a table index out of its table.
inline float ClampUnit(float fValue)
{
    return fValue >= 0.0f ? (fValue <= 1.0f ? fValue : 1.0f) : 0.0f;
}

// A parameter counts as changed once it has moved more than this from the
// value last noted (1.19200003e-07, just below the float epsilon).
constexpr float kChangeThreshold = 1.192e-07f;

// True when fValue has left fSeen by more than the threshold; then fSeen
// takes it. Smaller drifts are not noted, so they add up until they count.
inline bool NoteChange(float fValue, float& fSeen, float fThreshold = kChangeThreshold)
{
    if (!(std::fabs(fValue - fSeen) > fThreshold))
        return false;
    fSeen = fValue;
    return true;
}

// Moves a slewed position at most fStep towards fTarget; false (and nothing
// moved) when it is already there and no reset forces it (fForce 1 on a reset).
inline bool SlewPosition(float& fPosition, float fTarget, float fStep, float fForce)
{
    constexpr float kNegligible = 1e-30f;
    const float s = fPosition;
    if (!(std::fabs(s - fTarget) + fForce > kNegligible))
        return false;
    fPosition = fTarget > s ? std::fmin(s + fStep, fTarget) : std::fmax(s - fStep, fTarget);
    return true;
}

} // namespace circuit
