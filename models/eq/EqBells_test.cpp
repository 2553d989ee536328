/*
 * Measures the equaliser's bell sections from their coefficients alone, with no audio run. Most
 * tests send a parameter vector through Lookup, pick one section of the resulting block and
 * evaluate its response in dB with SectionDb. FindExtreme is the shared measuring tool, and
 * WidthOctaves builds on the peak it returns. The node tests bypass Lookup and read grid nodes
 * straight from a rate's control table, so they check the table itself.
 */
#include "models/eq/EqTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace Quorvel {
namespace {

using namespace eqtest;

// The extreme of a bell's response: the highest point (sign 1) or the lowest
// (sign -1), searched on a log sweep and refined by golden sections.
struct Extreme
{
    double hz;
    double db;
};

// Multiplying both sides of each comparison by sign lets one maximum search find dips too: with
// sign -1, -14 dB counts as 14 and beats 0. The refinement assumes a single extreme between the
// neighbours of the best sweep point.
Extreme FindExtreme(const EqSectionCoeffs& c, double fs, int sign)
{
    const std::vector<double> sweep = LogSweep(10.0, 0.49 * fs, 600);
    size_t best = 0;
    // The strict comparison keeps the first of equal points, so a perfectly flat response yields
    // the bottom of the sweep.
    for (size_t i = 1; i < sweep.size(); ++i)
        if (sign * SectionDb(c, sweep[i], fs) > sign * SectionDb(c, sweep[best], fs))
            best = i;
    // The bracket is the best point's two neighbours, in log frequency. At either end of the sweep
    // the index is clamped and the bracket is one step wide.
    double lo = std::log(sweep[best > 0 ? best - 1 : 0]);
    double hi = std::log(sweep[std::min(best + 1, sweep.size() - 1)]);
    // Each pass keeps 0.618 of the bracket, so 60 passes shrink it by a factor of about 3e-13.
    const double r = 0.5 * (std::sqrt(5.0) - 1.0);
    for (int i = 0; i < 60; ++i) {
        const double a = hi - r * (hi - lo), b = lo + r * (hi - lo);
        if (sign * SectionDb(c, std::exp(a), fs) > sign * SectionDb(c, std::exp(b), fs))
            hi = b;
        else
            lo = a;
    }
    const double hz = std::exp(0.5 * (lo + hi));
    return {hz, SectionDb(c, hz, fs)};
}

// Width in octaves between the points 3 dB below the peak.
double WidthOctaves(const EqSectionCoeffs& c, double fs)
{
    // The section must be a boost. The edges are taken 3 dB below the peak itself, so a 14.3 dB
    // bell is measured at 11.3 dB.
    const Extreme peak = FindExtreme(c, fs, 1);
    // Bisects for the crossing, with the geometric mean as the midpoint on a log axis. Comparing
    // with rising serves both flanks: lo moves up when mid is below the level on a rising flank,
    // or not below it on a falling one. The range must hold one crossing.
    auto edge = [&](double lo, double hi) {
        const bool rising = SectionDb(c, lo, fs) < SectionDb(c, hi, fs);
        for (int i = 0; i < 60; ++i) {
            const double mid = std::sqrt(lo * hi);
            if ((SectionDb(c, mid, fs) < peak.db - 3.0) == rising)
                lo = mid;
            else
                hi = mid;
        }
        return std::sqrt(lo * hi);
    };
    // Each edge is sought within six octaves of the peak, a factor of 64. The width is the log of
    // upper over lower edge, so a ratio of 2 gives one octave.
    return std::log2(edge(peak.hz, peak.hz * 64.0) / edge(peak.hz / 64.0, peak.hz));
}

// The values index the arrays in BellParams and Section as well as kBandNames, so their order must
// match in all of them.
enum Band
{
    kLowBell,
    kLowMid,
    kHighMid,
    kHighBell
};

// Parameters with both types "Bell", then the band's frequency, Q and gain set.
std::vector<float> BellParams(Band band, float frequency, float gain, float q = 0.5f)
{
    std::vector<float> p = DefaultParams();
    p[0] = p[9] = 0.5f;
    const int frequencyIndex[] = {1, 3, 6, 10};
    const int gainIndex[] = {2, 4, 7, 11};
    p[frequencyIndex[band]] = frequency;
    p[gainIndex[band]] = gain;
    // Only the mids have a Q parameter; for the outer bells q is ignored.
    if (band == kLowMid)
        p[5] = q;
    if (band == kHighMid)
        p[8] = q;
    return p;
}

// The reference points into b, so the block must outlive it.
const EqSectionCoeffs& Section(const EqCoefficientBlock& b, Band band)
{
    const EqSectionCoeffs* sections[] = {&b.lowBell, &b.lowMid, &b.highMid, &b.highBell};
    return *sections[band];
}

const char* kBandNames[] = {"low bell", "low mid", "high mid", "high bell"};

TEST(EqBells, CentreGainIsFlatAt192kHz)
{
    const double fs = 192000.0;
    for (float frequency : {0.0f, 0.3f, 0.5f, 0.77f, 1.0f})
        for (float q : {0.0f, 0.5f, 1.0f}) {
            std::vector<float> p = BellParams(kLowBell, frequency, 0.5f, q);
            // BellParams has set only the low bell's frequency and gain. The other frequencies and
            // both Qs are set here, while the other gains stay at their defaults.
            p[3] = p[6] = p[10] = frequency;
            p[5] = p[8] = q;
            const EqCoefficientBlock b = Lookup(Rate192(), p);
            for (double hz : LogSweep(10.0, 95000.0, 120)) {
                double series = 0.0;
                for (Band band : {kLowBell, kLowMid, kHighMid, kHighBell}) {
                    const double db = SectionDb(Section(b, band), hz, fs);
                    EXPECT_NEAR(db, 0.0, 0.01) << kBandNames[band] << " f " << frequency << " q " << q << " at " << hz;
                    series += db;
                }
                // Tighter than the sum of the four single limits, 0.04 dB, so the sections' errors
                // may not all reach their limit in the same direction.
                EXPECT_NEAR(series, 0.0, 0.02) << hz;
            }
        }
}

TEST(EqBells, PeaksAndDipsAtTheExtremes)
{
    struct Case
    {
        int iRate;
        Band band;
        float fGain;
        double fExpectedDb;
    };
    const Case cases[] = {
        {5, kLowBell, 1.0f, 14.3},   {5, kLowMid, 1.0f, 14.3},    {5, kHighMid, 1.0f, 14.3},
        {5, kHighBell, 1.0f, 14.0},  {5, kLowMid, 0.0f, -14.2},   {5, kHighMid, 0.0f, -14.2},
        {0, kLowBell, 1.0f, 14.26},  {0, kLowMid, 1.0f, 14.26},   {0, kHighMid, 1.0f, 14.26},
        {0, kHighBell, 1.0f, 13.99}, {0, kLowMid, 0.0f, -14.2},   {0, kHighMid, 0.0f, -14.2}};
    for (const Case& c : cases)
        for (float frequency : {0.0f, 0.5f, 1.0f}) {
            const EqCoefficientBlock b = Lookup(Rate(c.iRate), BellParams(c.band, frequency, c.fGain));
            // A gain above 0.5 is a boost and is measured at its peak, a lower one at its dip.
            const Extreme e = FindExtreme(Section(b, c.band), Fs(Rate(c.iRate)), c.fGain > 0.5f ? 1 : -1);
            EXPECT_NEAR(e.db, c.fExpectedDb, 0.2)
                << kBandNames[c.band] << " at " << Fs(Rate(c.iRate)) << " frequency " << frequency;
        }
}

TEST(EqBells, MidsPeakAtTheEndsOfTheirRanges)
{
    struct Case
    {
        Band band;
        float fFrequency;
        double fHz;
    };
    const Case cases[] = {{kLowMid, 0.0f, 102.0}, {kLowMid, 1.0f, 2700.0},
                          {kHighMid, 0.0f, 406.0}, {kHighMid, 1.0f, 10300.0}};
    for (const Case& c : cases) {
        const EqCoefficientBlock b = Lookup(Rate192(), BellParams(c.band, c.fFrequency, 1.0f));
        EXPECT_NEAR(FindExtreme(Section(b, c.band), 192000.0, 1).hz, c.fHz, 0.05 * c.fHz)
            << kBandNames[c.band] << " at " << c.fFrequency;
    }
}

TEST(EqBells, MidWidthsAtTheEndsOfQ)
{
    // Full gain is needed here, because a flat band never falls 3 dB below its peak and would have
    // no edges to find. Q 0 is the wide end and Q 1 the narrow one, each allowed 10 % of its
    // width.
    for (Band band : {kLowMid, kHighMid}) {
        const EqCoefficientBlock wide = Lookup(Rate192(), BellParams(band, 0.5f, 1.0f, 0.0f));
        const EqCoefficientBlock narrow = Lookup(Rate192(), BellParams(band, 0.5f, 1.0f, 1.0f));
        EXPECT_NEAR(WidthOctaves(Section(wide, band), 192000.0), 2.7, 0.27) << kBandNames[band];
        EXPECT_NEAR(WidthOctaves(Section(narrow, band), 192000.0), 0.1, 0.01) << kBandNames[band];
    }
}

// A node of a bell grid read straight from the table.
EqSectionCoeffs GridNode(const float* t, const EqGridBand& band, int node)
{
    // Zeroing first matters because only three denominator entries are filled from the table; the
    // remaining one stays 0.
    EqSectionCoeffs c{};
    // node counts sets, not floats: node 2 starts 8 floats into the numerator grid and 6 into the
    // denominator grid.
    for (int j = 0; j < 4; ++j)
        c.afNum[j] = t[band.iNumGrid + 4 * node + j];
    for (int j = 0; j < 3; ++j)
        c.afDen[j] = t[band.iDenGrid + 3 * node + j];
    return c;
}

// The gain axis is the last; its top node at a frequency node f (and Q node q).
int TopGainNode(const EqGridBand& band, int f, int q = 0)
{
    const EqGridAxis& gain = band.axes[band.iAxes - 1];
    // The frequency axis has stride 1. A band with two axes has no Q axis, so q is ignored there.
    return f + (band.iAxes == 3 ? band.axes[1].iStride * q : 0) + gain.iStride * (gain.iNodes - 1);
}

TEST(EqBells, PublishedNodePeaks)
{
    struct Case
    {
        int iRate;
        const EqGridBand* pBand;
        int iFrequencyNode;
        double fHz;
    };
    const Case cases[] = {{0, &kEqLowMid, 1, 171.0},
                          {0, &kEqLowMid, 8, 1835.0},
                          {0, &kEqHighBell, 11, 13950.0},
                          {5, &kEqHighBell, 11, 20700.0}};
    for (const Case& c : cases) {
        const float* t = Rate(c.iRate).afControlTables;
        // A band with a Q axis must peak at the same frequency at each of its nine Q nodes.
        for (int q = 0; q < (c.pBand->iAxes == 3 ? 9 : 1); ++q) {
            const EqSectionCoeffs node = GridNode(t, *c.pBand, TopGainNode(*c.pBand, c.iFrequencyNode, q));
            EXPECT_NEAR(FindExtreme(node, Fs(Rate(c.iRate)), 1).hz, c.fHz, 0.05 * c.fHz)
                << "node " << c.iFrequencyNode << " Q node " << q << " at " << Fs(Rate(c.iRate));
        }
    }
}

// Our mid bells come from our own grid, not from the published default sets,
// so their coefficients differ; what the published sets state is a flat band
// at the default gain, within 0.0085 dB (0.00847 at their worst), and ours
// must be as flat.
TEST(EqBells, DefaultMidSetsOfOurGridAreAsFlatAsThePublishedOnesAt44kHz)
{
    // The denominator entries are subtracted from w^3, with w = z - 1, so a numerator that nearly
    // repeats them after a leading -1 is nearly the negated denominator. The ratio is then close
    // to -1, which is 0 dB.
    const EqSectionCoeffs lowMid{{-1.0000517f, -0.1532532f, -0.009020783f, -4.3504207e-07f},
                                 {-0.15311287f, -0.0090209628f, -4.3505074e-07f, 0.0f}};
    const EqSectionCoeffs highMid{{-1.000204f, -0.55992556f, -0.10948802f, -5.281513e-06f},
                                  {-0.55948883f, -0.10949021f, -5.281619e-06f, 0.0f}};
    const EqCoefficientBlock b = Lookup(Rate44(), DefaultParams());
    for (double hz : LogSweep(10.0, 22000.0, 200)) {
        // The flatness limits below are the stricter check: two curves within 0.0085 dB of 0 are
        // at most 0.017 dB apart.
        EXPECT_NEAR(SectionDb(b.lowMid, hz, 44100.0), SectionDb(lowMid, hz, 44100.0), 0.5) << hz;
        EXPECT_NEAR(SectionDb(b.highMid, hz, 44100.0), SectionDb(highMid, hz, 44100.0), 0.5) << hz;
        EXPECT_LE(std::fabs(SectionDb(lowMid, hz, 44100.0)), 0.0085) << hz;
        EXPECT_LE(std::fabs(SectionDb(highMid, hz, 44100.0)), 0.0085) << hz;
        EXPECT_LE(std::fabs(SectionDb(b.lowMid, hz, 44100.0)), 0.0085) << hz;
        EXPECT_LE(std::fabs(SectionDb(b.highMid, hz, 44100.0)), 0.0085) << hz;
    }
}

// Halfway between two gain nodes the extreme lies between the nodes' extremes.
TEST(EqBells, HalfwayBetweenGainNodesTheGainLiesBetween)
{
    for (int r : {0, 5}) {
        const float* t = Rate(r).afControlTables;
        const double fs = Fs(Rate(r));
        int failures = 0;
        for (const EqGridBand* band : {&kEqLowBell, &kEqLowMid, &kEqHighMid, &kEqHighBell}) {
            const EqGridAxis& gain = band->axes[band->iAxes - 1];
            const int qNodes = band->iAxes == 3 ? band->axes[1].iNodes : 1;
            for (int q = 0; q < qNodes; ++q)
                for (int f = 0; f < band->axes[0].iNodes; ++f)
                    for (int g = 0; g + 1 < gain.iNodes; ++g) {
                        // The node at the lowest gain for this frequency and Q; adding gain
                        // strides walks up the gain axis.
                        const int base = f + (band->iAxes == 3 ? band->axes[1].iStride * q : 0);
                        const EqSectionCoeffs a = GridNode(t, *band, base + gain.iStride * g);
                        const EqSectionCoeffs b = GridNode(t, *band, base + gain.iStride * (g + 1));
                        // Averaging the coefficients gives the set that linear interpolation
                        // reaches halfway between the nodes. Its extreme need not be the average
                        // of the two extremes, hence the test.
                        EqSectionCoeffs mid{};
                        for (int j = 0; j < 4; ++j)
                            mid.afNum[j] = 0.5f * (a.afNum[j] + b.afNum[j]);
                        for (int j = 0; j < 3; ++j)
                            mid.afDen[j] = 0.5f * (a.afDen[j] + b.afDen[j]);
                        // Boost nodes by their peak, cut nodes by their dip.
                        const int sign = g >= 6 ? 1 : -1;
                        // lo and hi follow node order, not size, so the check below sorts them
                        // with min and max.
                        const double lo = FindExtreme(a, fs, sign).db, hi = FindExtreme(b, fs, sign).db;
                        const double m = FindExtreme(mid, fs, sign).db;
                        // The count rises only when the range check fails, since && stops early.
                        // Every failure is counted but just the first four are printed; the total
                        // is checked once per rate.
                        if ((m < std::min(lo, hi) - 0.1 || m > std::max(lo, hi) + 0.1) && ++failures < 5)
                            ADD_FAILURE() << "grid " << band->iNumGrid << " f " << f << " q " << q << " gain nodes "
                                          << g << "," << g + 1 << ": " << lo << " " << m << " " << hi;
                    }
        }
        EXPECT_EQ(failures, 0) << fs;
    }
}

} // namespace
} // namespace Quorvel
