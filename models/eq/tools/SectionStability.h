#pragma once

// Stability of a filter section written in powers of w = z - 1, for the table
// generator and the table tests. Build and test code only: double precision.

#include <cmath>
#include <vector>

namespace eqtools {

// True when every root of w^n - a1 w^(n-1) - ... - an lies strictly inside the
// unit circle in z = w + 1 (Schur-Cohn step-down on the polynomial in z).
inline bool DeltaPolesInside(const double* pA, int n)
{
    // Coefficients of the polynomial in w, highest power first: 1, -a1, .., -an.
    std::vector<double> w(n + 1);
    w[0] = 1.0;
    for (int k = 1; k <= n; ++k)
        w[k] = -pA[k - 1];
    std::vector<double> c(n + 1, 0.0); // c[j]: coefficient of z^j
    // Substitute w = z - 1: p(z) = sum_k w[k] (z - 1)^(n - k).
    for (int k = 0; k <= n; ++k) {
        const int m = n - k;
        double binom = 1.0;
        for (int j = 0; j <= m; ++j) {
            // (z - 1)^m = sum_j C(m, j) z^j (-1)^(m - j)
            const double sign = ((m - j) % 2) ? -1.0 : 1.0;
            c[j] += w[k] * binom * sign;
            binom = binom * (m - j) / (j + 1);
        }
    }
    // Reflection coefficients of z^n + c[n-1] z^(n-1) + ... + c[0]: all below 1.
    std::vector<double> alpha(n + 1);
    for (int i = 0; i <= n; ++i)
        alpha[i] = c[n - i] / c[n]; // alpha[0] = 1, alpha[i] multiplies z^(n - i)
    for (int m = n; m >= 1; --m) {
        const double k = alpha[m];
        if (!(std::fabs(k) < 1.0))
            return false;
        const double scale = 1.0 - k * k;
        std::vector<double> next(m);
        next[0] = 1.0;
        for (int i = 1; i < m; ++i)
            next[i] = (alpha[i] - k * alpha[m - i]) / scale;
        for (int i = 0; i < m; ++i)
            alpha[i] = next[i];
    }
    return true;
}

} // namespace eqtools
