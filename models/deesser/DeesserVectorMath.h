#pragma once

// Level and gain conversions of the de-esser's side chain for both channels at
// once (lanes of a Float4), in place of log10f and exp10f per sample.

#include <cstdint>
#include <cstring>

#include "models/common/Float4.h"

typedef int32_t Int4 __attribute__((vector_size(16)));

// ln x from the exponent and 2 atanh((m - 1)/(m + 1)) of the mantissa m in
// [0.707, 1.414]; within 1e-5 dB of 20 log10f. NaN stays NaN.
inline Float4 LevelDb(Float4 x)
{
    constexpr float kDbPerNeper = 8.68588964f; // 20 / ln 10
    Int4 bits;
    std::memcpy(&bits, &x, sizeof bits);
    Int4 exponent = ((bits >> 23) & 0xff) - 127;
    const Int4 mantissaBits = (bits & 0x7fffff) | 0x3f800000;
    Float4 m;
    std::memcpy(&m, &mantissaBits, sizeof m);
    const Int4 high = m > circuit::Splat(1.41421356f);
    m = high ? m * circuit::Splat(0.5f) : m;
    exponent -= high; // high is -1 where true
    const Float4 s = (m - circuit::Splat(1.0f)) / (m + circuit::Splat(1.0f));
    const Float4 s2 = s * s;
    // |s| <= 0.1716: the next term, 2 s^7 / 7, stays below 1e-5 dB.
    const Float4 series = s * (circuit::Splat(2.0f) + s2 * (circuit::Splat(2.0f / 3) + s2 * circuit::Splat(0.4f)));
    const Float4 ln = __builtin_convertvector(exponent, Float4) * circuit::Splat(0.693147181f) + series;
    const Float4 db = ln * circuit::Splat(kDbPerNeper);
    return x == x ? db : x;
}

// 10^(dB / 20) for dB in -200..0: 2^y by the nearest integer and a Taylor
// series over the remainder in -0.5..0.5 (to the fifth power: within 4e-4 dB
// of exp10f).
inline Float4 DbToGain(Float4 db)
{
    const Float4 y = db * circuit::Splat(0.166096405f); // log2(10) / 20
    const Float4 n = __builtin_convertvector(__builtin_convertvector(y + circuit::Splat(0.5f), Int4), Float4);
    const Float4 nFloor = n > y + circuit::Splat(0.5f) ? n - circuit::Splat(1.0f) : n; // conversion truncates towards 0
    const Float4 f = (y - nFloor) * circuit::Splat(0.693147181f);
    const Float4 p =
        circuit::Splat(1.0f) +
        f * (circuit::Splat(1.0f) +
             f * (circuit::Splat(0.5f) +
                  f * (circuit::Splat(1.0f / 6) + f * (circuit::Splat(1.0f / 24) + f * circuit::Splat(1.0f / 120)))));
    const Int4 scale = (__builtin_convertvector(nFloor, Int4) + 127) << 23;
    Float4 twoToN;
    std::memcpy(&twoToN, &scale, sizeof twoToN);
    return p * twoToN;
}


// The gain-curve lookup (DeesserGainCurve) of four inputs at once: the same
// entries and weights, the index arithmetic in vector lanes.
inline Float4 DeesserGainCurve4(const float* pCentre, Float4 v)
{
    constexpr float kLimit = 0.99999988f;
    const Int4 isNaN = v != v;
    v = circuit::Min(circuit::Max(v, circuit::Splat(-kLimit)), circuit::Splat(kLimit));
    Int4 bits;
    std::memcpy(&bits, &v, sizeof bits);
    const Int4 exponent = (bits >> 23) & 0xff;
    const Int4 absBits = bits & 0x7fffffff;
    Float4 magnitude;
    std::memcpy(&magnitude, &absBits, sizeof magnitude);
    // Above 2^-22 the octave and the mantissa; below, one linear octave down to 0.
    const Int4 normal = exponent > 104;
    const Int4 octave = normal ? 127 - exponent : Int4{23, 23, 23, 23};
    const Float4 f = normal ? __builtin_convertvector(bits & 0x7fffff, Float4) * circuit::Splat(1.0f / 8388608.0f)
                            : magnitude * circuit::Splat(4194304.0f);
    const Int4 negative = v < circuit::Splat(0.0f);
    const Float4 r = circuit::Splat(22.0f) * (negative ? circuit::Splat(1.0f) - f : f);
    const Int4 k = __builtin_convertvector(r, Int4);
    const Float4 t = r - __builtin_convertvector(k, Float4);
    const Int4 entries = (octave << 4) + (octave << 2) + (octave << 1); // 22 an octave, without a vector multiply
    Int4 index = (negative ? -entries : entries) - k;
    index = isNaN ? Int4{0, 0, 0, 0} : index;
    const Float4 here = {pCentre[index[0]], pCentre[index[1]], pCentre[index[2]], pCentre[index[3]]};
    const Float4 below = {pCentre[index[0] - 1], pCentre[index[1] - 1], pCentre[index[2] - 1], pCentre[index[3] - 1]};
    const Float4 gain = here + t * (below - here);
    return isNaN ? circuit::Splat(0.0f) : gain;
}
