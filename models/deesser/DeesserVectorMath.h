#pragma once

// Level and gain conversions of the de-esser's side chain for both channels at
// once (lanes of a Float4), in place of log10f and exp10f per sample.

#include <cstdint>
#include <cstring>
#include "models/common/Float4.h"
#ifdef __AVX2__
#include "models/common/NeighbourPairs.h"
#endif

typedef int32_t Int4 __attribute__((vector_size(16)));

// DbToGain, the curve lookup and LevelDb run on Float4 and, in the AVX2
// build, on eight values at once (Float8); the same arithmetic in every lane.
typedef float Float8 __attribute__((vector_size(32)));

// ln x from the exponent and 2 atanh((m - 1)/(m + 1)) of the mantissa m in
// [0.707, 1.414]; within 1e-5 dB of 20 log10f. NaN stays NaN.
template <class V>
inline V LevelDb(V x)
{
    using I = decltype(x < x);
    constexpr float kDbPerNeper = 8.68588964f; // 20 / ln 10
    const V one = V{} + 1.0f;
    I bits;
    std::memcpy(&bits, &x, sizeof bits);
    I exponent = ((bits >> 23) & 0xff) - 127;
    const I mantissaBits = (bits & 0x7fffff) | 0x3f800000;
    V m;
    std::memcpy(&m, &mantissaBits, sizeof m);
    const I high = m > 1.41421356f;
    m = high ? m * 0.5f : m;
    exponent -= high; // high is -1 where true
    const V s = (m - one) / (m + one);
    const V s2 = s * s;
    // |s| <= 0.1716: the next term, 2 s^7 / 7, stays below 1e-5 dB.
    const V series = s * ((V{} + 2.0f) + s2 * ((V{} + 2.0f / 3) + s2 * 0.4f));
    const V ln = __builtin_convertvector(exponent, V) * 0.693147181f + series;
    const V db = ln * kDbPerNeper;
    return x == x ? db : x;
}

// 10^(dB / 20) for dB in -200..0: 2^y by the nearest integer and a Taylor
// series over the remainder in -0.5..0.5 (to the fifth power: within 4e-4 dB
// of exp10f).
template <class V>
inline V DbToGain(V db)
{
    using I = decltype(db < db);
    const V one = V{} + 1.0f;
    const V y = db * 0.166096405f; // log2(10) / 20
    const V n = __builtin_convertvector(__builtin_convertvector(y + 0.5f, I), V);
    const V nFloor = n > y + 0.5f ? n - one : n; // conversion truncates towards 0
    const V f = (y - nFloor) * 0.693147181f;
    const V p = one + f * (one + f * ((V{} + 0.5f) + f * ((V{} + 1.0f / 6) + f * ((V{} + 1.0f / 24) + f * (1.0f / 120)))));
    const I scale = (__builtin_convertvector(nFloor, I) + 127) << 23;
    V twoToN;
    std::memcpy(&twoToN, &scale, sizeof twoToN);
    return p * twoToN;
}

// The gain-curve lookup (DeesserGainCurve) of as many inputs as V holds: the
// same entries and weights, the index arithmetic in vector lanes.
template <class V>
inline V DeesserGainCurveLanes(const float* pCentre, V v)
{
    using I = decltype(v < v);
    constexpr int kLanes = sizeof(V) / sizeof(float);
    constexpr float kLimit = 0.99999988f;
    const I isNaN = v != v;
    v = v < -kLimit ? V{} - kLimit : v;
    v = v > kLimit ? V{} + kLimit : v;
    I bits;
    std::memcpy(&bits, &v, sizeof bits);
    const I exponent = (bits >> 23) & 0xff;
    const I absBits = bits & 0x7fffffff;
    V magnitude;
    std::memcpy(&magnitude, &absBits, sizeof magnitude);
    // Above 2^-22 the octave and the mantissa; below, one linear octave down to 0.
    const I normal = exponent > 104;
    const I octave = normal ? 127 - exponent : I{} + 23;
    const V f = normal ? __builtin_convertvector(bits & 0x7fffff, V) * (1.0f / 8388608.0f) : magnitude * 4194304.0f;
    const I negative = v < 0.0f;
    const V r = (V{} + 22.0f) * (negative ? 1.0f - f : f);
    const I k = __builtin_convertvector(r, I);
    const V t = r - __builtin_convertvector(k, V);
    const I entries = (octave << 4) + (octave << 2) + (octave << 1); // 22 an octave, without a vector multiply
    I index = (negative ? -entries : entries) - k;
    index = isNaN ? I{} : index;
    V here, below;
#ifdef __AVX2__
    if constexpr (kLanes == 8)
    {
        // Each lane's two entries are neighbours.
        __m256 first, second;
        circuit::LoadNeighbourPairs8(pCentre - 1, reinterpret_cast<__m256i>(index), first, second);
        below = V(first);
        here = V(second);
    }
    else
#endif
        for (int j = 0; j < kLanes; ++j)
        {
            here[j] = pCentre[index[j]];
            below[j] = pCentre[index[j] - 1];
        }
    const V gain = here + t * (below - here);
    return isNaN ? V{} : gain;
}

inline Float4 DeesserGainCurve4(const float* pCentre, Float4 v)
{
    return DeesserGainCurveLanes(pCentre, v);
}
