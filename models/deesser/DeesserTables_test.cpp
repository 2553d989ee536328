/*
 * Checks the generated de-esser tables at all six rate classes against literal values, closed-form
 * gain rules and filter responses. Small helpers copy a table into a vector and choose the layout
 * for a rate, so one test body can serve both the oversampled and the host-rate index sets. The
 * gain curves are checked entry by entry and again through DeesserGainCurve. The resampling
 * cascades are evaluated as frequency responses, from the stored delta groups and from direct-form
 * rows held here in double. The tests share only constant data and can run in any order.
 */
#include "models/deesser/DeesserTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <complex>
#include <cstring>
#include <vector>

#include "models/common/ControlKernelSteps.h"
#include "models/deesser/DeesserLookup.h"

namespace
{

// Copies the table, so comparing two results checks length as well as contents. A pointer taken
// from the result is valid only while that vector lives, which is why the tests keep it in a named
// local before taking curve or cascade addresses.
std::vector<float> Table(int iRate, int t)
{
    const DeesserModelTables& tables = kDeesserModelTables[iRate];
    return {tables.pData[t], tables.pData[t] + tables.iLength[t]};
}

bool Oversampled(int iRate)
{
    // Factors 4 and 2 count as oversampled, while factor 1 (176.4 and 192 kHz) does not.
    return kDeesserRates[iRate].iOversampling > 1;
}

// The returned reference names one of two namespace-scope constants, so it stays valid for the
// whole run.
const DeesserVector0Layout& Layout(int iRate)
{
    return Oversampled(iRate) ? kDeesserOversampledLayout : kDeesserHostRateLayout;
}

TEST(DeesserTablesTest, LengthsAtEveryRate)
{
    // Row 0 is for the oversampled classes. ModelConstants differs by 160 elements: two cascades
    // of 25, 10 of kernel state and 100 of filter state, because its tail repeats both state
    // tables.
    const int expected[2][kDeesserTableCount] = {{2409, 66, 370, 12, 26, 2, 1, 122}, {2249, 56, 370, 12, 26, 2, 1, 22}};
    for (int r = 0; r < kDeesserRateCount; ++r)
        for (int t = 0; t < kDeesserTableCount; ++t)
            EXPECT_EQ(kDeesserModelTables[r].iLength[t], expected[Oversampled(r) ? 0 : 1][t]) << r << " table " << t;
}

TEST(DeesserTablesTest, RateRecords)
{
    struct Case
    {
        int64_t iRate;
        int iLatency, iInterval, iOversampling;
        float fSlew;
    };
    const Case cases[kDeesserRateCount] = {{44100, 4, 256, 4, 0.058049887f},  {48000, 4, 256, 4, 0.053333335f},
                                           {88200, 4, 512, 2, 0.058049887f},  {96000, 4, 512, 2, 0.053333335f},
                                           {176400, 0, 1024, 1, 0.058049887f}, {192000, 0, 1024, 1, 0.053333335f}};
    for (int r = 0; r < kDeesserRateCount; ++r)
    {
        const DeesserRateInfo& info = kDeesserRates[r];
        EXPECT_EQ(info.iSampleRate, cases[r].iRate);
        EXPECT_EQ(info.iLatency, cases[r].iLatency);
        EXPECT_EQ(info.iControlInterval, cases[r].iInterval);
        EXPECT_EQ(info.iOversampling, cases[r].iOversampling);
        EXPECT_EQ(info.fSlewStep, cases[r].fSlew);
        // The step is 10 x 256 / 44100 or 10 x 256 / 48000. It holds at the higher rates too,
        // since interval and rate grow together: 10 x 1024 / 176400 is the same number. Exact
        // equality works because the double quotient is rounded to float once.
        EXPECT_EQ(info.fSlewStep, static_cast<float>(256.0 / (info.eFamily == kDeesserFamily441 ? 4410.0 : 4800.0)));
        // The interval is the same span of time at every rate of a family.
        EXPECT_EQ(info.iControlInterval * info.iOversampling, 1024);
    }
}

TEST(DeesserTablesTest, WhichRatesShareContents)
{
    for (int r = 0; r < kDeesserRateCount; ++r)
    {
        // Tables 2 and 4 depend on the family alone, so each rate is compared with the lowest rate
        // of its own family.
        const int iFamilyBase = kDeesserRates[r].eFamily == kDeesserFamily441 ? kDeesserRate44 : kDeesserRate48;
        EXPECT_EQ(Table(r, 2), Table(iFamilyBase, 2)) << r;
        EXPECT_EQ(Table(r, 4), Table(iFamilyBase, 4)) << r;
        // These three tables do not depend on the rate at all, so 44.1 kHz serves as the reference
        // for both families.
        for (int t : {3, 5, 6})
            EXPECT_EQ(Table(r, t), Table(kDeesserRate44, t)) << r << " table " << t;
        for (float f : Table(r, 7))
            EXPECT_EQ(f, 0.0f);
        // Visits each pair of rates once, and no pair at r = 0. ModelConstants must differ for
        // every pair, even between rates of equal length.
        for (int q = 0; q < r; ++q)
            EXPECT_NE(Table(r, 0), Table(q, 0)) << r << " and " << q;
    }
    EXPECT_NE(Table(kDeesserRate44, 2), Table(kDeesserRate48, 2));
    // Initial kernel states match only between the oversampled rates of a family. 176.4 kHz could
    // not equal 44.1 kHz, as its table has 56 elements instead of 66.
    EXPECT_EQ(Table(kDeesserRate44, 1), Table(kDeesserRate88, 1));
    EXPECT_EQ(Table(kDeesserRate48, 1), Table(kDeesserRate96, 1));
    EXPECT_NE(Table(kDeesserRate44, 1), Table(kDeesserRate48, 1));

    // The gain curves are the same at all six rates.
    const std::vector<float> k44 = Table(kDeesserRate44, 0);
    for (int r = 0; r < kDeesserRateCount; ++r)
    {
        const std::vector<float> k = Table(r, 0);
        // 0 selects curve A and 1 selects curve B.
        for (int iCentre : {0, 1})
        {
            // Turns the centre index into the index of the curve's first entry: 582 - 551 = 31 for
            // curve A in the 44.1 kHz table. The same curve starts at 557 - 551 = 6 in a host-rate
            // table.
            const int a = (iCentre ? kDeesserOversampledLayout.iCurveBCentre : kDeesserOversampledLayout.iCurveACentre) -
                          kDeesserCurveCentreOffset;
            const int b = (iCentre ? Layout(r).iCurveBCentre : Layout(r).iCurveACentre) - kDeesserCurveCentreOffset;
            // ASSERT stops at the first differing entry, so a shifted curve gives one message
            // instead of a thousand.
            for (int i = 0; i < kDeesserCurveLength; ++i)
                ASSERT_EQ(k[static_cast<size_t>(b + i)], k44[static_cast<size_t>(a + i)]) << r << " entry " << i;
        }
    }
}

TEST(DeesserTablesTest, InitialControlAndBlockContents)
{
    const std::vector<float> out = Table(kDeesserRate44, 4);
    uint32_t uBits;
    // Compares the bit pattern because a float comparison would also accept negative zero.
    std::memcpy(&uBits, &out[0], sizeof uBits);
    EXPECT_EQ(uBits, 0u);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 1.0f);
    EXPECT_EQ(out[8], 0.0f);
    // This value and out[20] equal the first entries of the two threshold curves in ControlTables,
    // at 160 and 265, so the initial outputs agree with the start of those curves.
    EXPECT_EQ(out[14], 6.04899979f);
    EXPECT_EQ(out[20], -7.41177988f);
    const std::vector<float> row0 = {0.49984044f, 0.024127718f, -4.170178e-6f, -0.04939377f, -0.0011283052f};
    // The same five numbers start three groups, at 3, 9 and 15.
    for (int s : {3, 9, 15})
        EXPECT_EQ(std::vector<float>(out.begin() + s, out.begin() + s + 5), row0) << s;
    // The group at 21 differs from row0 in its first three numbers only, and its last two are the
    // same. It runs to the end of the 26 outputs.
    const std::vector<float> main0 = {0.00011229306f, 0.00044917263f, 0.00044917286f, -0.04939377f, -0.0011283052f};
    EXPECT_EQ(std::vector<float>(out.begin() + 21, out.end()), main0);
    EXPECT_EQ(Table(kDeesserRate48, 4)[3], 0.49986234f);

    EXPECT_EQ(Table(kDeesserRate44, 3), (std::vector<float>{0.5f, 0.5f, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Table(kDeesserRate44, 5), (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(Table(kDeesserRate44, 6), (std::vector<float>{0.0f}));
}

// KernelState: each smoothed group starts at its control output and is followed
// by an unread twin; the ModelConstants tail repeats the initial kernel and
// filter states.
TEST(DeesserTablesTest, KernelStateAndTheConstantsTail)
{
    // One oversampled and one host-rate class are enough to cover both state layouts.
    for (int r : {kDeesserRate44, kDeesserRate192})
    {
        const std::vector<float> s = Table(r, 1);
        const std::vector<float> out = Table(r, 4);
        // The host-rate state lacks ten elements, indices 4 to 13 of the oversampled layout, so
        // everything from 14 on moves down by 10. The group at 14 is then found at 4.
        const int shift = Oversampled(r) ? 0 : -10;
        const struct
        {
            // Indices are those of the oversampled layout. A group of n values fills 2n slots: the
            // one at 14 has its values at 14 to 18 and the twin at 19 to 23.
            int iState, iOutput, iCount;
        } groups[] = {{14, 3, 5}, {24, 9, 5}, {38, 14, 1}, {40, 15, 5}, {52, 20, 1}, {56, 21, 5}};
        for (const auto& g : groups)
            for (int k = 0; k < g.iCount; ++k)
            {
                EXPECT_EQ(s[static_cast<size_t>(g.iState + shift + k)], out[static_cast<size_t>(g.iOutput + k)]);
                // Adding iCount steps from a value to its twin, which must start equal to the same
                // output.
                EXPECT_EQ(s[static_cast<size_t>(g.iState + shift + g.iCount + k)], out[static_cast<size_t>(g.iOutput + k)]);
            }
        for (int i : {0, 1, 2, 3, 34, 35, 36, 37, 50, 51, 54, 55})
        {
            // Indices below 14 come before the removed block and keep their place; 34, for
            // example, becomes 24 at 192 kHz.
            const int j = i < 14 ? i : i + shift;
            EXPECT_EQ(s[static_cast<size_t>(j)], 0.0f) << r << " " << i;
        }
        const std::vector<float> k = Table(r, 0);
        // Counts back from the end: 2409 - 66 - 122 = 2221 at 44.1 kHz, just past the decimation
        // groups (2196 + 25). At 192 kHz it is 2249 - 56 - 22 = 2171, just past curve B.
        const size_t iTail = k.size() - s.size() - Table(r, 7).size();
        EXPECT_EQ(std::vector<float>(k.begin() + static_cast<long>(iTail), k.begin() + static_cast<long>(iTail + s.size())), s);
        // What follows the kernel state copy is the filter state copy, which starts at zero.
        for (size_t i = iTail + s.size(); i < k.size(); ++i)
            EXPECT_EQ(k[i], 0.0f);
    }
}

TEST(DeesserTablesTest, ControlTablesVerbatim)
{
    const std::vector<float> t = Table(kDeesserRate88, 2);
    // Entries 5 to 22 are exactly i/23, but entries 1 to 4 lie above that line, so the warp cannot
    // be replaced by a division. All four sections carry the same 25 points.
    const float warp[25] = {0.0f,        0.051150896f, 0.10170133f, 0.1395085f,  0.1773157f,  5.0f / 23, 6.0f / 23,
                            7.0f / 23,   8.0f / 23,    9.0f / 23,   10.0f / 23,  11.0f / 23,  12.0f / 23, 13.0f / 23,
                            14.0f / 23,  15.0f / 23,   16.0f / 23,  17.0f / 23,  18.0f / 23,  19.0f / 23, 20.0f / 23,
                            21.0f / 23,  22.0f / 23,   0.99999899f, 0.99999899f};
    for (const DeesserControlSection& section : kDeesserControlSections)
        for (int k = 0; k < 25; ++k)
            EXPECT_EQ(t[static_cast<size_t>(section.iWarp + k)], warp[k]) << section.iWarp << " " << k;
    // Floats just below 1 are 2^-24 apart, so the last two points sit 17 steps below 1 and the
    // warp never reaches 1 itself.
    EXPECT_EQ(warp[23], 1.0f - 17.0f / 16777216.0f);
    // Rows 0 and 10 of the triples (sections 1 to 3 alike, 4 its own) and pairs.
    for (int s = 0; s < 3; ++s)
    {
        // Offset 30 is the first number of row 10 (10 x 3) and offset 32 the third.
        EXPECT_EQ(t[static_cast<size_t>(kDeesserControlSections[s].iTriples + 30)], 0.48274544f);
        EXPECT_EQ(t[static_cast<size_t>(kDeesserControlSections[s].iTriples + 32)], -0.0005059498f);
    }
    // The middle number of row 10 in the fourth section's triples, which start at 315.
    EXPECT_EQ(t[315 + 31], 0.054495048f);
    for (const DeesserControlSection& section : kDeesserControlSections)
    {
        EXPECT_EQ(t[static_cast<size_t>(section.iPairs)], -0.04939377f);
        // Offset 21 is the second number of row 10 (10 x 2 + 1), the last element of the pairs.
        EXPECT_EQ(t[static_cast<size_t>(section.iPairs + 21)], -0.13688949f);
    }
    EXPECT_EQ(t[160], 6.049f);
    // The last two curve points are equal, just as the last two warp points are, so the curve ends
    // flat.
    EXPECT_EQ(t[183], 25.7f);
    EXPECT_EQ(t[184], 25.7f);
    EXPECT_EQ(t[265], -7.41178f);
    EXPECT_EQ(t[288], 37.05884f);
    EXPECT_EQ(t[289], 37.05884f);
    // The same element as the fourth section's last pair value above, but in the 48 kHz family,
    // where it differs.
    EXPECT_EQ(Table(kDeesserRate192, 2)[348 + 21], -0.11839993f);
}

TEST(DeesserTablesTest, FirstOrderSections)
{
    struct Case
    {
        int iRate;
        float fSidechain[3];
        float fWide[3];
    };
    // In each triple the third number is the first minus 1, up to float rounding: 0.8007 - 1 =
    // -0.1993. The 44.1 and 176.4 kHz rows are equal because these sections run at the circuit
    // rate, so only their position in the table changes.
    const Case cases[] = {{kDeesserRate44, {0.800695419f, 0, -0.199304596f}, {0.9999277f, 0, -7.23052217e-5f}},
                          {kDeesserRate96, {0.815180242f, 0, -0.184819788f}, {0.999933541f, 0, -6.64306135e-5f}},
                          {kDeesserRate176, {0.800695419f, 0, -0.199304596f}, {0.9999277f, 0, -7.23052217e-5f}}};
    for (const Case& c : cases)
    {
        const std::vector<float> k = Table(c.iRate, 0);
        const DeesserVector0Layout& layout = Layout(c.iRate);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(k[static_cast<size_t>(layout.iSidechainA + i)], c.fSidechain[i]);
            // Sidechain sections A and B hold identical coefficients at different offsets.
            EXPECT_EQ(k[static_cast<size_t>(layout.iSidechainB + i)], c.fSidechain[i]);
            EXPECT_EQ(k[static_cast<size_t>(layout.iWideDetector + i)], c.fWide[i]);
        }
    }
}

// --- Gain curves --------------------------------------------------------------

double CurveARule(double v)
{
    const double d = 80.0 * v;
    return d <= -0.2 ? 0.0 : (d < 0.2 ? -3.125 * (d + 0.2) * (d + 0.2) : -2.5 * d);
}

TEST(DeesserTablesTest, CurveAFollowsItsRuleAtEveryEntry)
{
    const std::vector<float> k = Table(kDeesserRate44, 0);
    const float* pCentre = k.data() + kDeesserOversampledLayout.iCurveACentre;
    int iRead = 0;
    // Deliberately wider than the curve, which spans only -551 to +529 about its centre. The NaN
    // test must therefore come before pCentre[m] is read, or the index would leave the curve.
    for (int m = -600; m <= 600; ++m)
    {
        const double v = DeesserCurveEntryInput(m);
        if (std::isnan(v))
            continue;
        // Counting the entries that have an input guards against a loop that passes because it
        // skipped too much.
        ++iRead;
        EXPECT_NEAR(pCentre[m], CurveARule(v), 1e-5) << m;
    }
    EXPECT_EQ(iRead, 1015); // B - 529 .. B - 22 and B .. B + 506
    EXPECT_EQ(pCentre[0], -200.0f);
    // 22 entries are one octave, so the input halves from 1 to 0.5 and the gain from -200 to -100
    // dB. Entry 506 holds the rule's value at d = 0.
    EXPECT_EQ(pCentre[22], -100.0f);
    EXPECT_EQ(pCentre[44], -50.0f);
    EXPECT_EQ(pCentre[506], -0.125f);
}

TEST(DeesserTablesTest, CurveBOnItsLineAndZeroBelowTheKnee)
{
    const std::vector<float> k = Table(kDeesserRate192, 0);
    const float* pCentre = k.data() + kDeesserHostRateLayout.iCurveBCentre;
    for (int m = -529; m <= 506; ++m)
    {
        const double v = DeesserCurveEntryInput(m);
        if (std::isnan(v))
            continue;
        // From d = 10 dB up the curve is a straight line of 69.041 / 80 = 0.863 dB of reduction
        // per dB. Below -2.84 dB it is exactly zero, and the knee between them is covered by the
        // slope check further down.
        if (v >= 0.125)
        {
            EXPECT_EQ(pCentre[m], -69.0410995f * static_cast<float>(v)) << m;
        }
        else if (80.0 * v <= -2.84)
        {
            EXPECT_EQ(pCentre[m], 0.0f) << m;
        }
    }
    EXPECT_EQ(pCentre[506], -0.7156894f);
    // The knee's slope never rises: entries in order of rising d, at least
    // 0.01 dB apart so that float rounding does not swamp the slope.
    std::vector<std::pair<double, double>> points;
    for (int m = -529; m <= 506; ++m)
    {
        const double v = DeesserCurveEntryInput(m);
        if (!std::isnan(v))
            points.emplace_back(80.0 * v, pCentre[m]);
    }
    // Sorting is needed because table order is not input order: above the centre, a higher index
    // means a smaller positive v.
    std::sort(points.begin(), points.end());
    // Starting at zero makes the first slope obey the rule as well, so the curve may not rise at
    // its left end.
    double fPrevSlope = 0.0;
    std::pair<double, double> last = points.front();
    for (const auto& p : points)
    {
        // Skipping leaves last unchanged, so closely spaced entries add up until they span at
        // least 0.01 dB.
        if (p.first - last.first < 0.01)
            continue;
        const double fSlope = (p.second - last.second) / (p.first - last.first);
        EXPECT_LE(fSlope, fPrevSlope + 1e-4) << "d " << p.first;
        // The knee may never be steeper than the line it runs into, whose slope is -0.86301.
        EXPECT_GE(fSlope, -0.8631) << "d " << p.first;
        fPrevSlope = fSlope;
        last = p;
    }
}

// Gain (dB) against the lookup input d (dB): the published rows, each within
// one unit of its last printed digit.
TEST(DeesserTablesTest, CurvesThroughTheLookup)
{
    struct Case
    {
        float fDb, fA, fB, fTolerance;
    };
    const Case cases[] = {{-3, 0, 0, 1e-3f},         {-2, 0, -0.064f, 1e-3f},        {-1, 0, -0.309f, 1e-3f},
                          {-0.25f, 0, -0.600f, 1e-3f}, {-0.1f, -0.031f, -0.668f, 1e-3f}, {0, -0.125f, -0.716f, 1e-3f},
                          {0.1f, -0.281f, -0.764f, 1e-3f}, {0.25f, -0.625f, -0.840f, 1e-3f}, {1, -2.5f, -1.259f, 1e-3f},
                          {4, -10, -3.468f, 1e-3f},   {10, -25, -8.630f, 1e-3f},      {16, -40, -13.81f, 1e-2f},
                          {40, -100, -34.52f, 1e-2f}, {80, -200, -69.04f, 1e-2f}};
    for (int r = 0; r < kDeesserRateCount; ++r)
    {
        const std::vector<float> k = Table(r, 0);
        const float* pA = k.data() + Layout(r).iCurveACentre;
        const float* pB = k.data() + Layout(r).iCurveBCentre;
        for (const Case& c : cases)
        {
            // 0.0125 is 1/80, which maps 80 dB to the lookup input 1.
            const float v = 0.0125f * c.fDb;
            EXPECT_NEAR(DeesserGainCurve(pA, v), c.fA, c.fTolerance) << r << " d " << c.fDb;
            EXPECT_NEAR(DeesserGainCurve(pB, v), c.fB, c.fTolerance) << r << " d " << c.fDb;
        }
        EXPECT_EQ(DeesserGainCurve(pB, 0.0f), -0.7156894f);
        EXPECT_NEAR(DeesserGainCurve(pA, 1.0f), -200.0f, 1e-3f);
        EXPECT_NEAR(DeesserGainCurve(pB, 1.0f), -69.04f, 5e-3f);
        EXPECT_EQ(DeesserGainCurve(pA, -1.0f), 0.0f);
        EXPECT_EQ(DeesserGainCurve(pB, -1.0f), 0.0f);
        // Inputs beyond -1 and 1 give the same gain as the ends of the range.
        EXPECT_EQ(DeesserGainCurve(pA, -5.0f), 0.0f);
        EXPECT_NEAR(DeesserGainCurve(pA, 5.0f), -200.0f, 1e-3f);
    }
}

TEST(DeesserTablesTest, CurveLookupAtItsEdges)
{
    const std::vector<float> k = Table(kDeesserRate48, 0);
    const float* pA = k.data() + kDeesserOversampledLayout.iCurveACentre;
    // Curve A follows its rule between entries too, across the whole range.
    for (float d = -80.0f; d <= 80.0f; d += 0.37f)
        ASSERT_NEAR(DeesserGainCurve(pA, 0.0125f * d), CurveARule(0.0125 * d), 2e-3) << d;
    // Tiny inputs read the linear part below 2^-22; NaN means no reduction.
    EXPECT_NEAR(DeesserGainCurve(pA, 1e-9f), -0.125f, 1e-6f);
    // A tiny input gives the same gain on either side of zero, so the curve has no jump where the
    // sign changes.
    EXPECT_NEAR(DeesserGainCurve(pA, -1e-9f), -0.125f, 1e-6f);
    EXPECT_EQ(DeesserGainCurve(pA, std::nanf("")), 0.0f);
    EXPECT_NEAR(DeesserGainCurve(pA, std::numeric_limits<float>::infinity()), -200.0f, 1e-3f);
    EXPECT_EQ(DeesserGainCurve(pA, -std::numeric_limits<float>::infinity()), 0.0f);
}

// --- Resampling sections --------------------------------------------------------

struct DirectForm
{
    // The feedback terms are stored with the sign that makes the denominator z^2 - f1 z - f2. For
    // a complex pole pair, -f2 is the squared pole radius.
    double f1, f2, b0, b1, b2;
};

// Magnitude in dB at fOmega radians per sample of the internal rate, found by multiplying the
// section responses at z = e^(j omega).
double CascadeDb(const std::vector<DirectForm>& sections, double fOmega)
{
    const std::complex<double> z = std::polar(1.0, fOmega);
    std::complex<double> h = 1.0;
    for (const DirectForm& s : sections)
        h *= (s.b0 * z * z + s.b1 * z + s.b2) / (z * z - s.f1 * z - s.f2);
    return 20.0 * std::log10(std::abs(h));
}

// Evaluates five groups of five floats in the variable d = z - 1. Substituting z = 1 + d in a
// direct-form section gives the group b0, 2 b0 + b1, b0 + b1 + b2, f1 - 2, f1 + f2 - 1. For the
// first 44.1 kHz section the last two are 1.44336 - 2 = -0.55664 and 1.44336 - 0.97449 - 1 =
// -0.53113.
double DeltaCascadeDb(const float* pGroups, double fOmega)
{
    const std::complex<double> d = std::polar(1.0, fOmega) - 1.0;
    std::complex<double> h = 1.0;
    for (int q = 0; q < 5; ++q)
    {
        const float* c = pGroups + 5 * q;
        // Widening each coefficient to double leaves the float storage as the only notable source
        // of error in the comparison.
        h *= (double(c[0]) * d * d + double(c[1]) * d + double(c[2])) / (d * d - double(c[3]) * d - double(c[4]));
    }
    return 20.0 * std::log10(std::abs(h));
}

// Each row has b0 equal to b2 and a smaller |b1| than 2 b0, which puts its zeros on the unit
// circle. The large numbers in the fifth row carry the gain of the whole cascade.
const std::vector<DirectForm> kInterpolation44 = {
    {1.44336069f, -0.974488258f, 0.0374968015f, -0.0416802615f, 0.0374968015f},
    {1.42015803f, -0.805882215f, 0.230726495f, -0.296976328f, 0.230726495f},
    {1.41755664f, -0.655235052f, 0.102613807f, -0.0577052608f, 0.102613807f},
    {1.41682243f, -0.52278626f, 0.0325640552f, 0.0395354889f, 0.0325640552f},
    {1.42702138f, -0.910277009f, 356.577698f, -479.188782f, 356.577698f}};
// The feedback terms are those of the 44.1 kHz rows; only the numerators differ, and the fourth
// row is the same throughout.
const std::vector<DirectForm> kInterpolation48 = {
    {1.44336069f, -0.974488258f, 0.0149649428f, -0.0084155919f, 0.0149649428f},
    {1.42015803f, -0.805882215f, 0.264257073f, -0.355123222f, 0.264257073f},
    {1.41755664f, -0.655235052f, 0.175157428f, -0.194699466f, 0.175157428f},
    {1.41682243f, -0.52278626f, 0.0325640552f, 0.0395354889f, 0.0325640552f},
    {1.42702138f, -0.910277009f, 457.005493f, -588.228088f, 457.005493f}};
const std::vector<DirectForm> kInterpolation2x = {
    {0.247715518f, -0.936764419f, 0.032216277f, 0.039385993f, 0.032216277f},
    {0.30839479f, -0.796425641f, 0.134640887f, 0.0866716877f, 0.134640887f},
    {0.443810403f, -0.608075976f, 0.235274211f, 0.0764489546f, 0.235274211f},
    {0.78914237f, -0.193086788f, 0.103508741f, 0.194477528f, 0.103508741f},
    {0.633453429f, -0.37639761f, 196.684067f, 37.9686127f, 196.684067f}};

// Builds a decimation cascade from an interpolation one by replacing the fifth numerator. The
// argument is taken by value, so the shared constant stays unchanged, and it must hold at least
// five sections.
std::vector<DirectForm> WithLast(std::vector<DirectForm> sections, double b0, double b1, double b2)
{
    sections[4].b0 = b0;
    sections[4].b1 = b1;
    sections[4].b2 = b2;
    return sections;
}

struct CascadeCase
{
    int iRate;
    std::vector<DirectForm> interpolation;
    std::vector<DirectForm> decimation;
};

std::vector<CascadeCase> CascadeCases()
{
    // The replacement numerators are the interpolation ones scaled down, here 356.578 / 44.678 =
    // 7.981, so both cascades of a rate differ only in gain.
    return {{kDeesserRate44, kInterpolation44, WithLast(kInterpolation44, 44.6780472f, -60.0408249f, 44.6780472f)},
            {kDeesserRate48, kInterpolation48, WithLast(kInterpolation48, 57.2613297f, -73.7031021f, 57.2613297f)},
            {kDeesserRate88, kInterpolation2x, WithLast(kInterpolation2x, 49.2877731f, 9.51469231f, 49.2877731f)},
            {kDeesserRate96, kInterpolation2x, WithLast(kInterpolation2x, 49.2877731f, 9.51469231f, 49.2877731f)}};
}

TEST(DeesserTablesTest, ConvertedCascadesMatchTheDirectFormRows)
{
    for (const CascadeCase& c : CascadeCases())
    {
        const std::vector<float> k = Table(c.iRate, 0);
        for (int i = 0; i <= 400; ++i)
        {
            // Covers zero to half the internal rate in 401 points.
            const double fOmega = M_PI * i / 400.0;
            const double fInterpolation = CascadeDb(c.interpolation, fOmega);
            const double fDecimation = CascadeDb(c.decimation, fOmega);
            // Deep in the stop band, near the zeros on the unit circle, the float
            // groups keep only their relative accuracy.
            if (fDecimation < -90.0)
                continue;
            // 1e-6 dB through the pass band (0.45 fs, or 0.2243 of the internal
            // rate at 2x), then what float groups keep.
            const double fPassEdge = kDeesserRates[c.iRate].iOversampling == 4 ? 0.225 : 0.4486;
            // The pass edge is a fraction of pi, hence twice the fraction of the internal rate:
            // 0.45 / 4 x 2 = 0.225, or grid points 0 to 90. The decimation level picks the
            // tolerance, and the points to skip, for both cascades.
            const double fTolerance = i <= fPassEdge * 400 ? 1e-6 : (fDecimation > -60.0 ? 1e-5 : 1e-2);
            ASSERT_NEAR(DeltaCascadeDb(k.data() + kDeesserOversampledLayout.iInterpolation, fOmega), fInterpolation,
                        fTolerance)
                << c.iRate << " at " << i;
            ASSERT_NEAR(DeltaCascadeDb(k.data() + kDeesserOversampledLayout.iDecimation, fOmega), fDecimation,
                        fTolerance)
                << c.iRate << " at " << i;
        }
    }
}

TEST(DeesserTablesTest, CascadesMeetTheirFigures)
{
    for (const CascadeCase& c : CascadeCases())
    {
        const std::vector<float> k = Table(c.iRate, 0);
        const float* pDecimation = k.data() + kDeesserOversampledLayout.iDecimation;
        const float* pInterpolation = k.data() + kDeesserOversampledLayout.iInterpolation;
        const int iFactor = kDeesserRates[c.iRate].iOversampling;
        // omega of a host frequency f at the internal rate: 2 pi f / (factor fs).
        auto omega = [&](double fHostFraction) { return 2.0 * M_PI * fHostFraction / iFactor; };
        if (iFactor == 4)
        {
            for (double f = 0.0; f <= 0.45; f += 0.005)
                ASSERT_NEAR(DeltaCascadeDb(pDecimation, omega(f)), 0.0, 0.05) << c.iRate << " at " << f;
            // Half the host rate lies at omega = pi / 4 here, already on the falling slope.
            EXPECT_NEAR(DeltaCascadeDb(pDecimation, omega(0.5)), -26.5, 0.1) << c.iRate;
            // The interpolation cascade stands 18 dB (7.981 times) above.
            EXPECT_NEAR(DeltaCascadeDb(pInterpolation, 0.0) - DeltaCascadeDb(pDecimation, 0.0),
                        20.0 * std::log10(7.981), 0.01);
        }
        else
        {
            // The DC gains are compared as plain factors; their ratio, 3.98626 / 0.99893, is about
            // 3.99, or 12 dB.
            EXPECT_NEAR(std::pow(10.0, DeltaCascadeDb(pInterpolation, 0.0) / 20.0), 3.98626, 5e-5);
            EXPECT_NEAR(std::pow(10.0, DeltaCascadeDb(pDecimation, 0.0) / 20.0), 0.99893, 5e-5);
            EXPECT_NEAR(DeltaCascadeDb(pDecimation, omega(0.5)), -41.3, 0.1);
        }
    }
}

// The two-times cascades by the kernel's own groups, against the internal
// rate: 0.0093 dB of ripple up to 0.2243 (half the swing: the decimation's
// pass band runs from 0 dB down to -0.0186 dB about its DC gain of 0.99893,
// -0.0093 dB), leaving that band right after; 3 dB down at 0.2304; at least
// 85.4 dB below the pass band from 0.2642 on. The interpolation cascade has
// the same shape, 12 dB higher.
TEST(DeesserTablesTest, TwoTimesCascadesHaveTheirRippleAndStopBand)
{
    constexpr int kSteps = 20000; // a grid of 2.5e-5 of the internal rate
    auto db = [](const float* pCascade, double fFraction) { return DeltaCascadeDb(pCascade, 2.0 * M_PI * fFraction); };
    for (int r : {kDeesserRate88, kDeesserRate96})
    {
        const std::vector<float> k = Table(r, 0);
        const float* pDecimation = k.data() + kDeesserOversampledLayout.iDecimation;
        for (const float* pCascade : {k.data() + kDeesserOversampledLayout.iInterpolation, pDecimation})
        {
            SCOPED_TRACE(testing::Message() << r << (pCascade == pDecimation ? " decimation" : " interpolation"));
            // Extreme starting values let the first grid point in each band replace them.
            double fTop = -1e9, fBottom = 1e9, fStopTop = -1e9;
            for (int i = 0; i <= kSteps; ++i)
            {
                const double fFraction = 0.5 * i / kSteps;
                const double fDb = db(pCascade, fFraction);
                // Points between 0.2243 and 0.2642 belong to the transition and enter neither
                // band.
                if (fFraction <= 0.2243)
                {
                    fTop = std::max(fTop, fDb);
                    fBottom = std::min(fBottom, fDb);
                }
                else if (fFraction >= 0.2642)
                    fStopTop = std::max(fStopTop, fDb);
            }
            // Each figure to its last stated digit.
            const double fRipple = (fTop - fBottom) / 2.0;
            // The two bounds together pin the ripple to 0.0093 when rounded to four decimals; a
            // better figure fails as well as a worse one.
            EXPECT_GE(fRipple, 0.00925);
            EXPECT_LT(fRipple, 0.00935);
            EXPECT_LT(db(pCascade, 0.22435), fBottom) << "the pass band ends at 0.2243";
            // Measured from the top of the pass band, not from the DC gain, which lies 0.0093 dB
            // lower.
            EXPECT_NEAR(db(pCascade, 0.2304) - fTop, -3.0, 0.02);
            EXPECT_GE(fTop - fStopTop, 85.4);
            EXPECT_LT(fTop - fStopTop, 85.45);
            // The absolute level is fixed for the decimation cascade only, as the interpolation
            // cascade carries the extra gain.
            if (pCascade == pDecimation)
            {
                EXPECT_NEAR(fTop, 0.0, 1e-4);
            }
        }
    }
}

} // namespace
