#pragma once

// GCC/Clang vector of four floats; lanes 0 and 1 carry left and right, so both
// channels of a recursion advance in one instruction stream (SSE2 is enough).
typedef float Float4 __attribute__((vector_size(16)));

namespace circuit
{

inline Float4 Splat(float f)
{
    return Float4{f, f, f, f};
}

inline Float4 Min(Float4 a, Float4 b)
{
    return b < a ? b : a;
}

inline Float4 Max(Float4 a, Float4 b)
{
    return b > a ? b : a;
}

// Left and right in lanes 0 and 1, the other lanes 0.
inline Float4 StereoLanes(float fLeft, float fRight)
{
    return Float4{fLeft, fRight, 0, 0};
}

} // namespace circuit
