/*
 * Evaluates a filter's transfer function at one frequency. EvaluateRationalResponse turns the
 * frequency into the point w, sums both polynomials term by term with powers from
 * ComplexPowerPolar, and passes the two sums to ComplexDivide.
 */
#include "models/common/RationalResponse.h"

#include <cmath>

namespace Quorvel {

namespace {
constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kAxisEpsilon = 1.1920929e-7f; // 2^-23
} // namespace

void ComplexPowerPolar(ComplexPoint& result, const ComplexPoint& z, float p)
{
    const float a = z.re;
    const float b = z.im;
    const float magnitude = std::pow(std::sqrt(a * a + b * b), p);

    // Points on the axes get exact angles, so integer powers of real and
    // imaginary values stay on their axes.
    float theta;
    // The imaginary part is tested first, so a point with both parts tiny gets angle 0 or pi. Off
    // the axes, atan covers only the right half-plane, hence the added pi for a negative real
    // part.
    if (std::fabs(b) < kAxisEpsilon)
        theta = a >= 0.0f ? 0.0f : kPi;
    else if (std::fabs(a) < kAxisEpsilon)
        theta = b >= 0.0f ? kHalfPi : -kHalfPi;
    else
        theta = std::atan(b / a) + (a >= 0.0f ? 0.0f : kPi);

    const float angle = theta * p;
    result.re = magnitude * std::cos(angle);
    result.im = magnitude * std::sin(angle);
    result.x = z.x;
}

void ComplexDivide(ComplexPoint& result, const ComplexPoint& a, const ComplexPoint& b)
{
    // Operands are copied and the quotient is held in locals, so result may be the same object as
    // a or b.
    const float p = a.re, q = a.im, c = b.re, d = b.im;
    float re, im;
    // Dividing by the larger part keeps r within -1..1 and avoids forming c * c + d * d, which
    // could overflow.
    if (std::fabs(c) >= std::fabs(d)) {
        const float r = d / c;
        const float t = d * r + c;
        re = (p + q * r) / t;
        im = (q - p * r) / t;
    } else {
        const float r = c / d;
        const float t = c * r + d;
        re = (p * r + q) / t;
        im = (q * r - p) / t;
    }
    result.re = re;
    result.im = im;
    result.x = a.x;
}

void EvaluateRationalResponse(ComplexPoint& result, const float* num, int n,
                              const float* den, int m, float x)
{
    const float omega = kTwoPi * x;
    // At x = 0, w is 0 and only the constant terms count; at x = 0.5, w is about -2.
    const ComplexPoint w{std::cos(omega) - 1.0f, std::sin(omega), x};

    // Each power comes afresh from w, not from a running product.
    ComplexPoint power;
    ComplexPoint numerator{0.0f, 0.0f, x};
    if (n > 0) {
        numerator.re = num[n - 1];
        for (int j = 1; j < n; ++j) {
            ComplexPowerPolar(power, w, static_cast<float>(j));
            numerator.re += power.re * num[n - 1 - j];
            numerator.im += power.im * num[n - 1 - j];
        }
    }

    ComplexPoint denominator{0.0f, 0.0f, x};
    if (m == 1) {
        denominator.re = 1.0f;
    } else if (m > 1) {
        // The lower coefficients are stored negated, highest power first. For m = 3 the sum is
        // -den[1] - den[0] * w + w^2, the last pass adding the leading term that has no entry.
        denominator.re = -den[m - 2];
        for (int j = 1; j < m; ++j) {
            ComplexPowerPolar(power, w, static_cast<float>(j));
            if (j < m - 1) {
                denominator.re -= power.re * den[m - 2 - j];
                denominator.im -= power.im * den[m - 2 - j];
            } else {
                denominator.re += power.re; // monic leading term
                denominator.im += power.im;
            }
        }
    }

    ComplexDivide(result, numerator, denominator);
}

} // namespace Quorvel
