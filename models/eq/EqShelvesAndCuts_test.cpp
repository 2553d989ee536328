/*
 * Checks the generated shelf and cut coefficients in two ways: row by row against published
 * numbers, and by the response they produce. Shelf tests look up a block at a chosen gain and
 * measure its level in decibels; cut tests search for the frequency where a section is 3 dB down.
 * Some tests go through Lookup, while others read rows straight from afControlTables at the
 * offsets of the band layouts, so they depend on that layout.
 */
#include "models/eq/EqTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace Quorvel {
namespace {

using namespace eqtest;

// Published low-shelf rows (D, b1; a1) for the gain values 0, 0.25, .., 1.
constexpr double kLowShelf44[5][3] = {
    {-0.99041152, -0.0080534332, -0.027190980}, {-0.99493247, -0.012168445, -0.022263929},
    {-0.99998003, -0.017072642, -0.017072985},  {-1.0050532, -0.022376532, -0.012230524},
    {-1.0096433, -0.027455920, -0.0081295874}};
constexpr double kLowShelf192[5][3] = {
    {-0.997759, -0.00186935, -0.006311527},   {-0.9988106, -0.002819114, -0.005157976},
    {-0.99998, -0.003947329, -0.003947408},   {-1.001151, -0.005163935, -0.002822494},
    {-1.002207, -0.00632609, -0.00187313}};
constexpr double kLowShelf48Node0[3] = {-0.99117923, -0.0074072741, -0.025009338};

void ExpectRow(const float* t, int node, const double (&row)[3], double relative, const std::string& what)
{
    // Offsets follow kEqLowShelf: numerator rows of two values from 25, denominator rows of one
    // value from 35. Node 2 therefore reads entries 29, 30 and 37.
    const float got[3] = {t[25 + 2 * node], t[25 + 2 * node + 1], t[35 + node]};
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(got[k], row[k], relative * std::fabs(row[k])) << what << " node " << node << " value " << k;
}

TEST(EqShelves, LowShelfRowsMatchThePublishedRows)
{
    for (int node = 0; node < 5; ++node) {
        ExpectRow(Rate44().afControlTables, node, kLowShelf44[node], 2e-5, "44.1 kHz");
        ExpectRow(Rate192().afControlTables, node, kLowShelf192[node], 2e-5, "192 kHz");
    }
    // Index 1 is 48 kHz in the order of the rate tables.
    ExpectRow(kEqRateTables[1].afControlTables, 0, kLowShelf48Node0, 2e-5, "48 kHz");
}

EqCoefficientBlock Shelves(const EqRateTables& t, float gain)
{
    std::vector<float> p = DefaultParams();
    // Entries 0 and 9 are the low and high type, where 0 selects the shelf; entries 2 and 11 are
    // the two gains. One gain drives both shelves, so a single lookup serves the low and the high
    // checks.
    p[0] = p[9] = 0.0f;
    p[2] = p[11] = gain;
    return Lookup(t, p);
}

TEST(EqShelves, ExtremesAt192kHz)
{
    const double fs = 192000.0;
    EXPECT_NEAR(ShelfDb(Shelves(Rate192(), 1.0f).lowShelf, 20.0, fs), 10.1, 0.2);
    EXPECT_NEAR(ShelfDb(Shelves(Rate192(), 0.0f).lowShelf, 20.0, fs), -10.1, 0.2);
    EXPECT_NEAR(ShelfDb(Shelves(Rate192(), 1.0f).highShelf, 20000.0, fs), 10.1, 0.2);
    EXPECT_NEAR(ShelfDb(Shelves(Rate192(), 0.0f).highShelf, 20000.0, fs), -9.8, 0.2);
}

TEST(EqShelves, CentreGainIsFlat)
{
    for (int r = 0; r < kEqRateCount; ++r) {
        const EqCoefficientBlock b = Shelves(Rate(r), 0.5f);
        const double fs = Fs(Rate(r));
        // Stops at 0.495 of the rate, just short of half the rate, where the response ends.
        for (double hz : LogSweep(10.0, 0.495 * fs, 60)) {
            EXPECT_NEAR(ShelfDb(b.lowShelf, hz, fs), 0.0, 0.001) << fs << " " << hz;
            const double high = ShelfDb(b.highShelf, hz, fs);
            // The high shelf gets a wider and lopsided band, from -0.01 to 0.1 dB, whereas the low
            // shelf must stay within 0.001 dB.
            EXPECT_LE(high, 0.1) << fs << " " << hz;
            EXPECT_GE(high, -0.01) << fs << " " << hz;
        }
    }
}

TEST(EqShelves, GainRisesWithTheValueAtEveryFrequency)
{
    for (int r = 0; r < kEqRateCount; ++r) {
        const double fs = Fs(Rate(r));
        for (double hz : LogSweep(10.0, 0.45 * fs, 25)) {
            // Starts far below any real level, so the first step passes and only sets the mark for
            // the next one.
            double low = -1e9, high = -1e9;
            for (int step = 0; step <= 40; ++step) {
                // Steps of 0.025 take in values between the five gain rows as well as the rows
                // themselves, so interpolation between rows must not dip either.
                const EqCoefficientBlock b = Shelves(Rate(r), step / 40.0f);
                const double l = ShelfDb(b.lowShelf, hz, fs), h = ShelfDb(b.highShelf, hz, fs);
                // The slack of 1e-4 dB lets rounding through where the gain hardly changes the
                // level, such as far from the shelf.
                EXPECT_GE(l, low - 1e-4) << fs << " Hz " << hz << " step " << step;
                EXPECT_GE(h, high - 1e-4) << fs << " Hz " << hz << " step " << step;
                low = l;
                high = h;
            }
        }
    }
}

// --- Cuts --------------------------------------------------------------------

// The published cut sets at the value 0.5 at 44.1 kHz.
const EqSectionCoeffs kLowCutDefault44{{-0.96068347f, -9.3548902e-16f, -1.3522947e-17f, -3.2399782e-18f},
                                       {-0.057310581f, -0.0022739205f, -3.4398818e-05f, 0.0f}};
const EqSectionCoeffs kHighCutDefault44{{-0.037572611f, -0.18786305f, -0.30058089f, -0.15029044f},
                                        {-1.1922624f, -0.61732942f, -0.15029044f, 0.0f}};

// The frequency where a rising (or falling) response crosses -3 dB.
double ThreeDbPoint(const EqSectionCoeffs& c, double fs, double lo, double hi)
{
    // The two ends decide the direction, so one search serves low and high cuts. It needs a single
    // crossing between lo and hi; without one it just closes in on an end.
    const bool rising = SectionDb(c, lo, fs) < SectionDb(c, hi, fs);
    for (int i = 0; i < 60; ++i) {
        // The geometric mean halves the interval on a logarithmic scale. From 50 to 400 Hz the
        // first middle is 141 Hz; a low cut with its corner at 226 Hz is still below -3 dB there,
        // so lo moves up to 141. Sixty halvings use up the precision of a double.
        const double mid = std::sqrt(lo * hi);
        if ((SectionDb(c, mid, fs) < -3.0103) == rising)
            lo = mid;
        else
            hi = mid;
    }
    return std::sqrt(lo * hi);
}

TEST(EqCuts, DefaultsMatchThePublishedSetsAt44kHz)
{
    const EqCoefficientBlock b = Lookup(Rate44(), DefaultParams());
    const double fs = 44100.0;
    for (double hz : LogSweep(10.0, 22000.0, 200)) {
        const double low = SectionDb(kLowCutDefault44, hz, fs);
        // Responses are compared instead of coefficients, and only above -30 dB, as deep in the
        // stop band a tiny coefficient difference becomes a large one in decibels.
        if (low > -30.0) {
            EXPECT_NEAR(SectionDb(b.lowCut, hz, fs), low, 0.5) << "low cut at " << hz;
        }
        const double high = SectionDb(kHighCutDefault44, hz, fs);
        if (high > -30.0) {
            EXPECT_NEAR(SectionDb(b.highCut, hz, fs), high, 0.5) << "high cut at " << hz;
        }
    }
    EXPECT_NEAR(ThreeDbPoint(b.lowCut, fs, 50.0, 400.0), 226.0, 226.0 * 0.05);
    EXPECT_NEAR(ThreeDbPoint(b.highCut, fs, 2000.0, 10000.0), 4890.0, 4890.0 * 0.05);
    // The published sets' own figures, as a check on the measurement.
    EXPECT_NEAR(ThreeDbPoint(kLowCutDefault44, fs, 50.0, 400.0), 226.0, 226.0 * 0.01);
    EXPECT_NEAR(ThreeDbPoint(kHighCutDefault44, fs, 2000.0, 10000.0), 4890.0, 4890.0 * 0.01);
}

TEST(EqCuts, DefaultsAt192kHz)
{
    const EqCoefficientBlock b = Lookup(Rate192(), DefaultParams());
    const double fs = 192000.0;
    EXPECT_NEAR(ThreeDbPoint(b.lowCut, fs, 50.0, 400.0), 226.0, 226.0 * 0.05);
    EXPECT_NEAR(ThreeDbPoint(b.highCut, fs, 2000.0, 10000.0), 5200.0, 5200.0 * 0.05);
    // Adding decibels gives the level of the two cuts in series, which at 1 kHz lies in the pass
    // band of both.
    EXPECT_NEAR(SectionDb(b.lowCut, 1000.0, fs) + SectionDb(b.highCut, 1000.0, fs), 0.4, 0.2);
}

// Every node 3 dB down at its displayed frequency, but the two placed around
// the value 0.5; the corners rise from node to node.
void ExpectNodesAt(const EqRowBand& band, const std::vector<double>& hz, int placed, double tolerance,
                   const char* name)
{
    const float* t = Rate192().afControlTables;
    double previous = 0.0;
    // hz needs one entry for each row of the band: nine for the low cut, twelve for the high cut.
    for (int k = 0; k < band.iRows; ++k) {
        // Zeroed because a table row holds only three denominator values and the fourth has to be
        // 0.
        EqSectionCoeffs c{};
        for (int j = 0; j < 4; ++j)
            c.afNum[j] = t[band.iNumRows + 4 * k + j];
        for (int j = 0; j < 3; ++j)
            c.afDen[j] = t[band.iDenRows + 3 * k + j];
        // Searches from a third to three times the stated frequency, for example 200 to 1800 Hz
        // for a 600 Hz node.
        const double f = ThreeDbPoint(c, 192000.0, hz[k] / 3.0, hz[k] * 3.0);
        // The two nodes around value 0.5 are excused from the frequency check but not from the
        // rising order below. For the low cut these are nodes 3 and 4, listed as 200 and 250 Hz,
        // on either side of the 226 Hz default.
        if (k != placed && k != placed + 1) {
            EXPECT_NEAR(f, hz[k], hz[k] * tolerance) << name << " node " << k;
        }
        EXPECT_GT(f, previous) << name << " node " << k;
        previous = f;
    }
}

TEST(EqCuts, NodesSitAtTheirDisplayedFrequencies)
{
    ExpectNodesAt(kEqLowCut, {40, 60, 100, 200, 250, 300, 400, 500, 600}, 3, 0.01, "low cut");
    // The prototype's 3 dB point is analog; 192 kHz bends the top nodes slightly.
    ExpectNodesAt(kEqHighCut, {900, 1000, 1500, 2000, 4000, 6500, 8000, 9000, 10000, 12000, 15000, 20000}, 4,
                  0.05, "high cut");
}

} // namespace
} // namespace Quorvel
