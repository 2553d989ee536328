#pragma once

// Frequency response of a digital filter written as a ratio of polynomials in
// w = z - 1 (not z^-1), evaluated on the unit circle for response curves.
// Single precision, stateless, no allocation: any thread may call these.

namespace Quorvel {

// A complex value and the normalised frequency (cycles per sample) it belongs
// to. Every operation copies x from its first operand to its result.
struct ComplexPoint
{
    float re = 0.0f;
    float im = 0.0f;
    float x = 0.0f;
};

// result = N(w) / D(w) at w = e^(j*2*pi*x) - 1, result.x = x.
//   N(w) = num[0]*w^(n-1) + ... + num[n-1]            (n <= 0: N = 0)
//   D(w) = w^(m-1) - den[0]*w^(m-2) - ... - den[m-2]   (m == 1: D = 1; m <= 0: D = 0)
// den[m-1] is never read, so a third-order section passes n = m = 4 with
// three denominator values.
void EvaluateRationalResponse(ComplexPoint& result, const float* num, int n,
                              const float* den, int m, float x);

// result = z^p in polar form; the angle of z lies in [-pi/2, 3*pi/2) and a part
// below 2^-23 in magnitude counts as zero for it. result.x = z.x.
void ComplexPowerPolar(ComplexPoint& result, const ComplexPoint& z, float p);

// result = a / b by Smith's method (the larger part of b as pivot; ties take
// the real part). result.x = a.x. No guard for a zero divisor.
void ComplexDivide(ComplexPoint& result, const ComplexPoint& a, const ComplexPoint& b);

} // namespace Quorvel
