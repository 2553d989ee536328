/*
 * Checks the stored value tables of six sample rates: array lengths, strides, warps, starting
 * values, and whether the filter sections and their blends keep their poles inside the unit
 * circle. The tests only read the tables, so they share no changing state and can run in any
 * order. Outside the stability tests, table positions are plain numbers, so a change of layout has
 * to be repeated here. ExpectRowsStable and ExpectGridStable rebuild blended denominators in float
 * and hand them to PolesInside; the last test tries the underlying pole check on polynomials with
 * known roots.
 */
#include "models/eq/EqTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace Quorvel {
namespace {

using namespace eqtest;

TEST(EqTables, ArraysHaveTheirLengthsAtEveryRate)
{
    // The coefficient groups hold 48 values in total. The 53 outputs are those plus five flags and
    // selects; the 100 kernel values are four leading zeros plus each group twice, 4 + 2 * 48.
    const int expected[kEqArrayCount] = {141, 100, 20147, 68, 53, 1, 1, 40};
    const size_t sizes[kEqArrayCount] = {
        sizeof(EqRateTables::afModelConstants), sizeof(EqRateTables::afKernelState),
        sizeof(EqRateTables::afControlTables),  sizeof(EqRateTables::afControlState),
        sizeof(EqRateTables::afControlOutputs), sizeof(EqRateTables::afBlockOutputs),
        sizeof(EqRateTables::afSpareValue),     sizeof(EqRateTables::afFilterState)};
    for (int a = 0; a < kEqArrayCount; ++a) {
        EXPECT_EQ(kEqArrayFloats[a], expected[a]) << a;
        EXPECT_EQ(sizes[a], expected[a] * sizeof(float)) << a;
    }
    const int64_t rates[kEqRateCount] = {44100, 48000, 88200, 96000, 176400, 192000};
    for (int r = 0; r < kEqRateCount; ++r) {
        EXPECT_EQ(Rate(r).iSampleRate, rates[r]);
        // ASSERT leaves the test at the first bad value instead of reporting thousands. Strides
        // stored as integer bits pass too, because small integers read as tiny finite floats.
        for (int a = 0; a < kEqArrayCount; ++a)
            for (int i = 0; i < kEqArrayFloats[a]; ++i)
                ASSERT_TRUE(std::isfinite(EqArrayData(Rate(r), a)[i])) << r << " " << a << " " << i;
    }
}

TEST(EqTables, StridesReadBackAsIntegers)
{
    struct Case
    {
        int iFirst;
        std::vector<int32_t> strides;
    };
    // A stride is the number of nodes between neighbours on an axis, so each is the product of the
    // node counts before it: 10 frequency nodes and 9 Q nodes give 1, 10, 90.
    const Case cases[] = {{909, {1, 9}}, {9364, {1, 10, 90}}, {18601, {1, 11, 99}}, {19936, {1, 12}}};
    for (int r = 0; r < kEqRateCount; ++r)
        for (const Case& c : cases)
            for (size_t k = 0; k < c.strides.size(); ++k)
                EXPECT_EQ(IntBits(Rate(r).afControlTables[c.iFirst + k]), c.strides[k])
                    << "rate " << r << " element " << c.iFirst + k;
}

TEST(EqTables, WarpsAndPairTablesAreVerbatimAndEqualAtEveryRate)
{
    const float* t = Rate44().afControlTables;
    // The nearest float to 0.999999: floats just below 1 are 2^-24 apart, and 1e-6 is about 16.8
    // such steps, which rounds to 17.
    const float end = 1.0f - 17.0f / 16777216.0f;
    // The four bell gain warps cross the rows around unity gain at entries 11, 12.
    for (int warp : {884, 9339, 18576, 19911}) {
        EXPECT_EQ(t[warp + 11], 0.4057971f) << warp;
        EXPECT_EQ(t[warp + 12], 0.5942029f) << warp;
        // The tolerance has to cover the ends, where 0 and 0.999999 miss a sum of 1 by 1e-6.
        for (int k = 0; k <= 23; ++k)
            EXPECT_NEAR(t[warp + 23 - k], 1.0f - t[warp + k], 2e-6f) << warp << " " << k;
    }
    struct Spot
    {
        int iElement;
        float fValue;
    };
    // Indices are table start plus entry, so 859 + 6 is the seventh value of the warp at 859.
    // Exact comparison works because both sides are the nearest float to the same number.
    const Spot spots[] = {
        {0 + 22, 22.0f / 23.0f}, {18754 + 5, static_cast<float>(5.0 / 23.0)},
        {859 + 6, 0.201087f},    {1011 + 19, 0.772343f},  {9289 + 7, 0.226087f},
        {9314 + 3, 0.253882f},   {18526 + 14, 0.484472f}, {18551 + 21, 0.8913044f},
        {19886 + 1, 0.09558031f}, {20038 + 16, 0.6264822f}};
    for (const Spot& s : spots)
        EXPECT_EQ(t[s.iElement], s.fValue) << s.iElement;
    // A value of 1 gives 23 * 1 = 23, and interpolation then reads entries 23 and 24, hence the
    // repeated last entry. Ending below 1 keeps the scaled position under the last node, so a node
    // above it always exists.
    for (int warp : {0, 859, 884, 1011, 9289, 9314, 9339, 18526, 18551, 18576, 18754, 19886, 19911,
                     20038}) {
        EXPECT_EQ(t[warp], 0.0f) << warp;
        EXPECT_EQ(t[warp + 23], end) << warp;
        EXPECT_EQ(t[warp + 24], end) << warp;
        // Stops at the pair 22, 23, since entries 23 and 24 are equal by design.
        for (int k = 0; k < 23; ++k)
            EXPECT_LT(t[warp + k], t[warp + k + 1]) << warp << " " << k;
    }
    for (int pairs : {911, 961, 9367, 9417, 9467, 18604, 18654, 18704, 19938, 19988}) {
        for (int k = 0; k < 23; ++k) {
            EXPECT_EQ(t[pairs + 2 * k], static_cast<float>(k / 23.0)) << pairs << " " << k;
            EXPECT_EQ(t[pairs + 2 * k + 1], t[pairs + 2 * k]);
        }
        // The last two pairs are exactly 1, unlike the warps, which end just below it.
        for (int k = 46; k < 50; ++k)
            EXPECT_EQ(t[pairs + k], 1.0f) << pairs;
    }
    // Everything outside the rows and grids is the same at every rate.
    const int shared[][2] = {{0, 25},      {859, 1036},    {9289, 9517},  {18526, 18779},
                             {19886, 20063}};
    // Compares bits because the ranges include the integer strides. Each range is half open and
    // ends at the first numerator of a band, such as 1036.
    for (int r = 1; r < kEqRateCount; ++r)
        for (const auto& range : shared)
            for (int i = range[0]; i < range[1]; ++i)
                ASSERT_EQ(IntBits(Rate(r).afControlTables[i]), IntBits(t[i])) << r << " " << i;
}

// Node 0 of each group as the outputs and the kernel state start with it.
TEST(EqTables, InitialArraysStartAtNodeZero)
{
    // Where one coefficient group sits in the outputs, the control tables and the kernel state.
    // Numerator and denominator are separate blocks in the tables but adjacent in the other two.
    struct Group
    {
        int iOutput;
        int iNum, iNumValues, iDen, iDenValues;
        int iKernelState;
    };
    // Outputs advance by 3 or 7 values, with one extra slot at 35 for the high type select. Kernel
    // offsets advance by twice the group size: 4 + 2 * 3 = 10.
    const Group groups[] = {{4, 25, 2, 35, 1, 4},          {7, 40, 4, 508, 3, 10},
                            {14, 1036, 4, 1072, 3, 24},    {21, 1099, 4, 5779, 3, 38},
                            {28, 9517, 4, 14665, 3, 52},   {36, 18779, 2, 18789, 1, 66},
                            {39, 18794, 4, 19418, 3, 72},  {46, 20063, 4, 20111, 3, 86}};
    for (int r = 0; r < kEqRateCount; ++r) {
        const EqRateTables& t = Rate(r);
        const float* o = t.afControlOutputs;
        EXPECT_EQ(IntBits(o[kEqControlResetFlag]), 0);
        EXPECT_EQ(o[kEqBypassState], 0.0f);
        EXPECT_EQ(o[kEqParameterChangeFlag], 1.0f);
        EXPECT_EQ(o[kEqLowTypeSelect], 0.0f);
        EXPECT_EQ(o[kEqHighTypeSelect], 0.0f);
        for (const Group& g : groups) {
            // Taken from the same rate's table, since the coefficients depend on the sample rate.
            std::vector<float> set(t.afControlTables + g.iNum, t.afControlTables + g.iNum + g.iNumValues);
            set.insert(set.end(), t.afControlTables + g.iDen, t.afControlTables + g.iDen + g.iDenValues);
            for (size_t k = 0; k < set.size(); ++k) {
                EXPECT_EQ(o[g.iOutput + k], set[k]) << r << " output " << g.iOutput + k;
                EXPECT_EQ(t.afKernelState[g.iKernelState + k], set[k]) << r;
                EXPECT_EQ(t.afKernelState[g.iKernelState + set.size() + k], set[k]) << r << " twin";
            }
        }
        for (int i : {0, 1, 2, 3})
            EXPECT_EQ(t.afKernelState[i], 0.0f);
        // These are the parameter defaults, whereas the outputs above hold node 0, the result for
        // values of 0. The two are not meant to agree.
        const float state[14] = {1, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1, 0.5f, 0.5f, 0, 1};
        for (int i = 0; i < 68; ++i)
            EXPECT_EQ(t.afControlState[i], i < 14 ? state[i] : 0.0f) << i;
        // The constants are one zero, a copy of the kernel state and 40 filter zeros: 1 + 100 + 40
        // = 141.
        EXPECT_EQ(t.afModelConstants[0], 0.0f);
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(t.afModelConstants[1 + i], t.afKernelState[i]);
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(t.afModelConstants[101 + i], 0.0f);
            EXPECT_EQ(t.afFilterState[i], 0.0f);
        }
        EXPECT_EQ(t.afBlockOutputs[0], 1.0f);
        EXPECT_EQ(t.afSpareValue[0], 0.0f);
    }
}

// --- Stability of every stored section and of the blends between them ------------

// A row band sampled in eighths between neighbouring rows.
void ExpectRowsStable(const float* t, const EqRowBand& band, const std::string& name)
{
    for (int r = 0; r < band.iRows; ++r) {
        // A negative leading numerator value marks an inverting section. Blends need no such
        // check, as a weighted mean of negative values stays negative.
        EXPECT_LT(t[band.iNumRows + band.iNumValues * r], 0.0f) << name << " row " << r;
        // Two stable cubics can have an unstable blend, so checking the rows alone is not enough.
        // Eighth 8 is left out because it is the next row's eighth 0; the last row has no
        // neighbour and is tested once.
        for (int e = 0; e < (r + 1 < band.iRows ? 8 : 1); ++e) {
            // Room for order 3 at most, the same limit as in PolesInside.
            float den[3];
            for (int j = 0; j < band.iDenValues; ++j) {
                const float a = t[band.iDenRows + band.iDenValues * r + j];
                const float b = r + 1 < band.iRows ? t[band.iDenRows + band.iDenValues * (r + 1) + j] : a;
                // The leading 1 of the denominator is not stored and stays 1 in a blend, so only
                // these values are mixed.
                den[j] = (b - a) * (e / 8.0f) + a;
            }
            EXPECT_TRUE(PolesInside(den, band.iDenValues)) << name << " row " << r << " eighth " << e;
        }
    }
}

// Every cell of a bell grid sampled in eighths per axis, with the lookup's weights.
void ExpectGridStable(const float* t, const EqGridBand& band, const std::string& name)
{
    const int n0 = band.axes[0].iNodes, n1 = band.axes[1].iNodes;
    const int n2 = band.iAxes == 3 ? band.axes[2].iNodes : 1;
    int failures = 0;
    for (int k = 0; k < n0 * n1 * n2; ++k)
        EXPECT_LT(t[band.iNumGrid + 4 * k], 0.0f) << name << " node " << k;
    // With two axes n2 is 1, and max keeps one pass where n2 - 1 would skip the whole grid.
    for (int c2 = 0; c2 < std::max(1, n2 - 1); ++c2)
        for (int c1 = 0; c1 < n1 - 1; ++c1)
            for (int c0 = 0; c0 < n0 - 1; ++c0)
                for (int e2 = 0; e2 <= (band.iAxes == 3 ? 8 : 0); ++e2)
                    for (int e1 = 0; e1 <= 8; ++e1)
                        for (int e0 = 0; e0 <= 8; ++e0) {
                            const float f[3] = {e0 / 8.0f, e1 / 8.0f, e2 / 8.0f};
                            float den[3] = {0, 0, 0};
                            for (int corner = 0; corner < (band.iAxes == 3 ? 8 : 4); ++corner) {
                                // The bits of the corner number pick the lower or upper node per
                                // axis: corner 5 is binary 101, upper on axes 0 and 2. With two
                                // axes the third bit and f[2] are 0, so that factor is 1.
                                const int s[3] = {corner & 1, (corner >> 1) & 1, (corner >> 2) & 1};
                                float w = 1.0f;
                                for (int a = 0; a < 3; ++a)
                                    w *= s[a] ? f[a] : 1.0f - f[a];
                                // Axis 0 has stride 1. In the low mid grid, corner 5 of cell 0,0,0
                                // is node 1 + 90 = 91.
                                const int node = (c0 + s[0]) + band.axes[1].iStride * (c1 + s[1]) +
                                                 (band.iAxes == 3 ? band.axes[2].iStride * (c2 + s[2]) : 0);
                                for (int j = 0; j < 3; ++j)
                                    den[j] += w * t[band.iDenGrid + 3 * node + j];
                            }
                            // The count rises only for unstable samples, and just the first four
                            // are printed; the low mid grid alone has 864 * 729 samples.
                            if (!PolesInside(den, 3) && ++failures < 5)
                                ADD_FAILURE() << name << " cell " << c0 << "," << c1 << "," << c2
                                              << " eighths " << e0 << "," << e1 << "," << e2;
                        }
    EXPECT_EQ(failures, 0) << name;
}

TEST(EqTables, EverySectionAndBlendIsStableAndInverts)
{
    for (int r = 0; r < kEqRateCount; ++r) {
        const float* t = Rate(r).afControlTables;
        const std::string rate = std::to_string(Rate(r).iSampleRate);
        ExpectRowsStable(t, kEqLowShelf, "low shelf " + rate);
        ExpectRowsStable(t, kEqLowCut, "low cut " + rate);
        ExpectRowsStable(t, kEqHighShelf, "high shelf " + rate);
        ExpectRowsStable(t, kEqHighCut, "high cut " + rate);
        ExpectGridStable(t, kEqLowBell, "low bell " + rate);
        ExpectGridStable(t, kEqLowMid, "low mid " + rate);
        ExpectGridStable(t, kEqHighMid, "high mid " + rate);
        ExpectGridStable(t, kEqHighBell, "high bell " + rate);
    }
}

TEST(EqTables, StabilityCheckTellsPolesApart)
{
    // The arrays hold the negated lower coefficients: (w + 0.5)^3 = w^3 + 1.5 w^2 + 0.75 w + 0.125
    // becomes -1.5, -0.75, -0.125.
    const double inside[3] = {-1.5, -0.75, -0.125};   // (w + 0.5)^3: z = 0.5
    const double onCircle[3] = {0.0, 0.0, 0.0};       // w^3: z = 1
    const double outside[1] = {0.5};                  // w - 0.5: z = 1.5
    // The root w = -2 is negative yet lies on the circle, so testing the sign of w would not be
    // enough.
    const double nyquist[1] = {-2.0};                 // w + 2: z = -1
    EXPECT_TRUE(eqtools::DeltaPolesInside(inside, 3));
    EXPECT_FALSE(eqtools::DeltaPolesInside(onCircle, 3));
    EXPECT_FALSE(eqtools::DeltaPolesInside(outside, 1));
    EXPECT_FALSE(eqtools::DeltaPolesInside(nyquist, 1));
    // A resonant pair at |z| = 0.999 and 1.001, with a real pole at z = 0.9.
    auto pairWith = [](double radius) {
        // (z^2 - 2 r cos(0.1) z + r^2)(z - 0.9), rewritten in w = z - 1.
        const double c = 2.0 * radius * std::cos(0.1), q = radius * radius;
        // z^3 + p2 z^2 + p1 z + p0
        const double p2 = -c - 0.9, p1 = q + 0.9 * c, p0 = -0.9 * q;
        // w^3 + (3 + p2) w^2 + (3 + 2 p2 + p1) w + (1 + p2 + p1 + p0)
        std::vector<double> a = {-(3 + p2), -(3 + 2 * p2 + p1), -(1 + p2 + p1 + p0)};
        return eqtools::DeltaPolesInside(a.data(), 3);
    };
    // The real pole is well inside, so the pair alone decides. Near z = 1 the last coefficient is
    // only about -0.001, which tests the check on small values.
    EXPECT_TRUE(pairWith(0.999));
    EXPECT_FALSE(pairWith(1.001));
}

} // namespace
} // namespace Quorvel
