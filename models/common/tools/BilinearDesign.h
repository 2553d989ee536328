#pragma once

// Build-time filter design for the table generators (host tools only; never
// linked into a model). Analog prototypes are digitised by the bilinear
// transform without prewarping, s = 2 fs (z - 1) / (z + 1), and written in
// powers of w = z - 1, the form the delta sections run. Double precision.

#include <complex>
#include <cstddef>
#include <vector>

namespace bilinear
{

using Complex = std::complex<double>;

// Coefficients of a polynomial, lowest power first.
using Poly = std::vector<Complex>;

inline Poly Multiply(const Poly& x, const Poly& y)
{
    Poly r(x.size() + y.size() - 1, 0.0);
    for (size_t i = 0; i < x.size(); ++i)
        for (size_t j = 0; j < y.size(); ++j)
            r[i + j] += x[i] * y[j];
    return r;
}

// The analog factor (s - root) times (w + 2): ((2 fs - root) w - 2 root).
inline Poly FactorInW(double fs, Complex root)
{
    return Poly{-2.0 * root, 2.0 * fs - root};
}

// The product of the factors of all roots, in their order; each contributes one
// (w + 2) to the denominator that the caller balances.
inline Poly ProductInW(double fs, const std::vector<Complex>& roots)
{
    Poly p{1.0};
    for (const Complex& root : roots)
        p = Multiply(p, FactorInW(fs, root));
    return p;
}

// One delta section of order n: H(w) = (bn + b(n-1) w + ... + b0 w^n) /
// (w^n - a1 w^(n-1) - ... - an).
struct DeltaRow
{
    std::vector<double> b; // b0 .. bn
    std::vector<double> a; // a1 .. an
};

// Scales to a monic denominator of order n (its size - 1); the numerator has at
// most n + 1 coefficients (missing high powers are 0).
inline DeltaRow MakeDeltaRow(const Poly& numerator, const Poly& denominator)
{
    const size_t n = denominator.size() - 1;
    const double lead = denominator[n].real();
    DeltaRow row;
    for (size_t k = 0; k <= n; ++k)
        row.b.push_back(n - k < numerator.size() ? numerator[n - k].real() / lead : 0.0);
    for (size_t k = 0; k < n; ++k)
        row.a.push_back(-denominator[n - 1 - k].real() / lead);
    return row;
}

} // namespace bilinear
