#pragma once
// The one rule for a parameter value that stored state (a chunk, a preset, a
// program file, a process state) hands the model: "no value" (-1) and a value
// that is not a finite number take the parameter's default; any other value
// is held to 0...1, the range a VST2 host is promised.

#include <algorithm>
#include <cmath>

inline bool IsNoStoredValue(float value)
{
    return value < -0.5f;
}

// A saved value that stands for a value (what is not takes the default).
inline bool IsStoredValue(float value)
{
    return std::isfinite(value) && !IsNoStoredValue(value);
}

inline float StoredParameterValue(float value, float defaultValue)
{
    if (!IsStoredValue(value))
        return defaultValue;
    return std::clamp(value, 0.0f, 1.0f);
}
