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

inline float StoredParameterValue(float value, float defaultValue)
{
    if (!std::isfinite(value) || IsNoStoredValue(value))
        return defaultValue;
    return std::clamp(value, 0.0f, 1.0f);
}
