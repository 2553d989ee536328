#pragma once

// Build-time curve fitting for the table generators (host tools only; never
// linked into a model). Double precision throughout.
//
// A monotone piecewise-cubic Hermite fit (Fritsch-Carlson slopes) through
// measured points: it passes through every point, is C1, adds no extremes
// between points and makes each point where the data turns a flat extreme.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace curvefit
{

// Slopes at the points x (strictly rising, at least three) of the data y.
inline std::vector<double> HermiteSlopes(const std::vector<double>& x, const std::vector<double>& y)
{
    const size_t n = x.size();
    std::vector<double> h(n - 1), s(n - 1), d(n, 0.0);
    for (size_t i = 0; i + 1 < n; ++i)
    {
        h[i] = x[i + 1] - x[i];
        s[i] = (y[i + 1] - y[i]) / h[i];
    }
    for (size_t i = 1; i + 1 < n; ++i)
    {
        if (s[i - 1] * s[i] <= 0.0)
            continue; // the data turns here: a flat extreme
        const double w1 = 2.0 * h[i] + h[i - 1];
        const double w2 = h[i] + 2.0 * h[i - 1];
        d[i] = (w1 + w2) / (w1 / s[i - 1] + w2 / s[i]);
    }
    auto endSlope = [](double h0, double h1, double s0, double s1) {
        double e = ((2.0 * h0 + h1) * s0 - h0 * s1) / (h0 + h1);
        if (e * s0 <= 0.0)
            e = 0.0;
        else if (s0 * s1 <= 0.0 && std::fabs(e) > 3.0 * std::fabs(s0))
            e = 3.0 * s0;
        return e;
    };
    d[0] = endSlope(h[0], h[1], s[0], s[1]);
    d[n - 1] = endSlope(h[n - 2], h[n - 3], s[n - 2], s[n - 3]);
    return d;
}

// The cubic of segment j (x[j] .. x[j + 1]) at xq; outside the points the end
// segments extend.
inline double HermiteSegmentValue(const std::vector<double>& x, const std::vector<double>& y,
                                  const std::vector<double>& d, size_t j, double xq)
{
    const double h = x[j + 1] - x[j];
    const double t = (xq - x[j]) / h;
    const double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * y[j] + (t3 - 2 * t2 + t) * h * d[j] + (-2 * t3 + 3 * t2) * y[j + 1] +
           (t3 - t2) * h * d[j + 1];
}

// The segment that holds xq: the first whose right end is at or above it.
inline size_t HermiteSegment(const std::vector<double>& x, double xq)
{
    const auto it = std::lower_bound(x.begin() + 1, x.end() - 1, xq);
    return static_cast<size_t>(it - (x.begin() + 1));
}

// The fit as a function of x.
class MonotoneCubic
{
public:
    MonotoneCubic(std::vector<double> x, std::vector<double> y)
        : m_x(std::move(x)), m_y(std::move(y)), m_d(HermiteSlopes(m_x, m_y))
    {
    }

    double operator()(double xq) const { return HermiteSegmentValue(m_x, m_y, m_d, HermiteSegment(m_x, xq), xq); }

private:
    std::vector<double> m_x, m_y, m_d;
};

} // namespace curvefit
