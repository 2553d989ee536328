#include "models/common/tools/BilinearDesign.h"
#include "models/common/tools/CurveFit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

TEST(CurveFit, MonotoneCubicKeepsThePointsAndAddsNoExtremes)
{
    const std::vector<double> x = {0.0, 1.0, 2.0, 3.0, 4.0};
    const std::vector<double> y = {0.0, 1.0, 1.0, 3.0, 2.5};
    const curvefit::MonotoneCubic fit(x, y);
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(fit(x[i]), y[i], 1e-12);
    // Flat between the two equal points, rising over 2..3, no overshoot at the
    // turn at 3.
    for (double t = 1.0; t <= 2.0; t += 0.125)
        EXPECT_NEAR(fit(t), 1.0, 1e-12);
    for (double t = 2.0; t < 3.0; t += 0.125)
        EXPECT_LE(fit(t), fit(t + 0.125) + 1e-12);
    for (double t = 2.0; t <= 4.0; t += 0.0625)
        EXPECT_LE(fit(t), 3.0 + 1e-12);
}

// A first-order low-pass a / (s + a) through the transform: the delta row must
// give the analog DC gain and the bilinear-warped -3 dB point.
TEST(BilinearDesign, FirstOrderLowPassHasItsGainAndCorner)
{
    const double fs = 48000.0, a = 2.0 * M_PI * 1000.0;
    // a / (s + a): numerator a (w + 2), denominator ((2fs + a) w + 2a).
    const bilinear::Poly numerator = {2.0 * a, a};
    const bilinear::Poly denominator = bilinear::ProductInW(fs, {bilinear::Complex(-a, 0.0)});
    const bilinear::DeltaRow row = bilinear::MakeDeltaRow(numerator, denominator);
    ASSERT_EQ(row.b.size(), 2u);
    ASSERT_EQ(row.a.size(), 1u);
    EXPECT_NEAR(row.b[1] / -row.a[0], 1.0, 1e-12); // DC gain bn / -an
    auto magnitude = [&](double fHz) {
        const std::complex<double> w = std::polar(1.0, 2.0 * M_PI * fHz / fs) - 1.0;
        return std::abs((row.b[1] + row.b[0] * w) / (w - row.a[0]));
    };
    const double fWarped = fs / M_PI * std::atan(a / (2.0 * fs)); // where s = j a lands
    EXPECT_NEAR(magnitude(fWarped), std::sqrt(0.5), 1e-9);
}

} // namespace
