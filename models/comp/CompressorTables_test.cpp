/*
 * Pins the generated compressor tables with literal numbers and with relations between the rate
 * classes. Get copies one table so a test can edit the copy, while Coefficients points straight
 * into the kernel coefficients for reads at known entries. The first tests compare whole tables:
 * 44.1, 88.2 and 176.4 kHz form one family, 48, 96 and 192 kHz the other, and "family f" means 0
 * or 1 added to the first rate index of a pair. Later tests read single entries and then the shape
 * of the fitted curves. A curve read at one rate leans on the whole-table comparisons to cover the
 * rest of its family.
 */
#include "models/comp/CompressorTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/QuorvelFloatControl.h"
#include "models/common/ControlKernelSteps.h"
#include "models/comp/CompressorBlocks.h"

namespace
{

// The values index pData and iLength, so their order must follow the tables in
// CompressorModelTables. Failure messages print the index plus one: "table 1" is
// kKernelCoefficients.
enum Table : int
{
    kKernelCoefficients = 0,
    kKernelState,
    kControlCoefficients,
    kControlState,
    kControlOutputs,
    kMeterOutputs,
    kAuxState,
    kFilterState,
};

// EXPECT_EQ on two of these vectors fails on unequal lengths as well as on unequal values, but
// takes 0.0 and -0.0 as equal, which Differences does not.
std::vector<float> Get(int iRate, int iTable)
{
    const CompressorModelTables& t = kCompressorModelTables[iRate];
    return std::vector<float>(t.pData[iTable], t.pData[iTable] + t.iLength[iTable]);
}

// No length comes with the pointer, so the caller keeps its entry inside the layout of that rate
// and subtracts kHostRateShift itself for 176.4 and 192 kHz.
const float* Coefficients(int iRate)
{
    return kCompressorModelTables[iRate].pData[kKernelCoefficients];
}

// Indexes at which two tables of equal length differ (bit for bit).
std::vector<int> Differences(const std::vector<float>& a, const std::vector<float>& b)
{
    // The loop is bounded by a alone, so b must be at least as long. Indexes come out ascending,
    // which lets callers compare the result with concatenated Range calls.
    std::vector<int> out;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
            out.push_back(static_cast<int>(i));
    return out;
}

// Both ends are included: Range(0, 24) gives 25 indexes.
std::vector<int> Range(int iFirst, int iLast)
{
    std::vector<int> out;
    for (int i = iFirst; i <= iLast; ++i)
        out.push_back(i);
    return out;
}

} // namespace

// The lengths are literals, so editing the header's constants does not move the expectation. The
// host-rate layout is 100 coefficients, 10 kernel-state slots and 40 filter states shorter; the
// other five tables keep their length.
TEST(CompressorTables, EveryRateHasTheLengthsOfItsLayout)
{
    const int oversampled[8] = {24489, 71, 263, 41, 25, 12, 1, 65};
    const int hostRate[8] = {24389, 61, 263, 41, 25, 12, 1, 25};
    for (int r = 0; r < kCompressorRateCount; ++r)
        for (int t = 0; t < kCompressorTableCount; ++t)
            EXPECT_EQ(kCompressorModelTables[r].iLength[t], (r < kCompressorRate176 ? oversampled : hostRate)[t])
                << "rate " << r << " table " << t + 1;
}

TEST(CompressorTables, TwoTimesClassesDifferOnlyInTheirResamplingFilters)
{
    // Entries 0 to 24 are the five anti-imaging sections of five coefficients. The decimation
    // cascade starts at 24323, but its first section, 24323 to 24327, is the high-pass that both
    // classes of a family share, so the differing part starts at 24328 and ends with the sixth
    // section at 24352.
    std::vector<int> expected = Range(0, 24);
    const std::vector<int> decimation = Range(24328, 24352);
    expected.insert(expected.end(), decimation.begin(), decimation.end());
    for (int f = 0; f < 2; ++f)
    {
        // Adding f pairs 44.1 with 88.2 kHz and 48 with 96 kHz. The list must match exactly, so an
        // entry that unexpectedly agrees fails the test just as a stray difference does.
        EXPECT_EQ(Differences(Get(kCompressorRate44 + f, kKernelCoefficients), Get(kCompressorRate88 + f, kKernelCoefficients)),
                  expected)
            << "family " << f;
        for (int t = kKernelState; t < kCompressorTableCount; ++t)
            EXPECT_EQ(Get(kCompressorRate44 + f, t), Get(kCompressorRate88 + f, t)) << "table " << t + 1;
    }
    // The two-times filters are the same at 88.2 and 96 kHz.
    const float* c88 = Coefficients(kCompressorRate88);
    const float* c96 = Coefficients(kCompressorRate96);
    for (int i : expected)
        EXPECT_EQ(c88[i], c96[i]) << i;
}

// Builds the host-rate table from the four-times one by cutting 40 entries at the end, 35 after
// the high-pass section and 25 in front: 24489 - 100 = 24389.
TEST(CompressorTables, HostRateKernelTableIsTheFourTimesOneLessItsResamplingEntries)
{
    const float kHighPassGain[2] = {5.12730932f, 5.12741518f};
    for (int f = 0; f < 2; ++f)
    {
        std::vector<float> expected = Get(kCompressorRate44 + f, kKernelCoefficients);
        // The cuts go from back to front so that the earlier positions still hold the four-times
        // layout's numbers when they are used.
        expected.erase(expected.begin() + 24449, expected.end());
        expected.erase(expected.begin() + 24328, expected.begin() + 24363);
        expected.erase(expected.begin(), expected.begin() + 25);
        // After the front cut, decimation entry 24323 sits at 24298. It is the leading coefficient
        // of the high-pass, the one value that differs from the four-times class instead of just
        // moving.
        expected[24298] = kHighPassGain[f];
        EXPECT_EQ(Get(kCompressorRate176 + f, kKernelCoefficients), expected) << "family " << f;
    }
}

TEST(CompressorTables, ControlTablesAreSharedWithinAFamilyAndDifferInTheRateEntries)
{
    for (int r = 0; r < kCompressorRateCount; ++r)
    {
        SCOPED_TRACE(r);
        // r % 2 picks the family's first table: even indexes compare with 44.1 kHz, odd ones with
        // 48 kHz.
        for (int t : {kControlCoefficients, kControlOutputs})
            EXPECT_EQ(Get(r, t), Get(r % 2, t));
        // These three hold the same values at all six rates, so index 0 serves as the reference
        // for both families.
        for (int t : {kControlState, kMeterOutputs, kAuxState})
            EXPECT_EQ(Get(r, t), Get(0, t));
        // Filter states differ in length between the layouts (65 and 25), so they are checked for
        // zeros instead of against another rate.
        const std::vector<float> filters = Get(r, kFilterState);
        EXPECT_TRUE(std::all_of(filters.begin(), filters.end(), [](float f) { return f == 0.0f; }));
    }
    std::vector<int> rateEntries;
    // Inclusive ranges in ascending order, as Differences reports them. Entries 67 and 111 are
    // equal in both families and are left out; 216 and 217 are adjacent, so the last two ranges
    // join without a gap.
    for (auto [first, last] : {std::pair{61, 66}, {68, 72}, {105, 110}, {112, 116}, {211, 216}, {217, 221}})
    {
        const std::vector<int> part = Range(first, last);
        rateEntries.insert(rateEntries.end(), part.begin(), part.end());
    }
    EXPECT_EQ(Differences(Get(0, kControlCoefficients), Get(1, kControlCoefficients)), rateEntries);
    EXPECT_EQ(Differences(Get(0, kControlOutputs), Get(1, kControlOutputs)),
              (std::vector<int>{9, 10, 11, 13, 14, 15, 17, 18}));
}

// Slots 23, 31 and 44 start as copies of control outputs 5, 9 and 11, so a change to those outputs
// must reach the kernel state too.
TEST(CompressorTables, KernelStateStartsTheGainAtOneAndTheCopiesAtTheControlOutputs)
{
    for (int f = 0; f < 2; ++f)
    {
        const std::vector<float> s = Get(kCompressorRate44 + f, kKernelState);
        const std::vector<float> o = Get(f, kControlOutputs);
        EXPECT_EQ(s[14], 1.0f);
        EXPECT_EQ(s[23], o[5]);
        EXPECT_EQ(s[31], o[9]);
        EXPECT_EQ(s[44], o[11]);
        EXPECT_EQ(s[45], 0.787166595f);
        EXPECT_EQ(s[50], 2.44f);
        EXPECT_EQ(s[58], 0.0f);
        EXPECT_EQ(s[63], 1.0f);
        EXPECT_EQ(s[64], 0.0f);
        // The host-rate layout lacks the dry rings: the same slots ten lower.
        std::vector<float> expected = s;
        // Removes slots 4 to 13, ten in all, so the gain at slot 14 lands on slot 4 and 71 slots
        // become 61.
        expected.erase(expected.begin() + 4, expected.begin() + 14);
        EXPECT_EQ(Get(kCompressorRate176 + f, kKernelState), expected);
    }
    // Slots 31 and 44 appear here because their sources, outputs 9 and 11, differ by family; slot
    // 23 does not, as output 5 is common to both.
    EXPECT_EQ(Differences(Get(0, kKernelState), Get(1, kKernelState)),
              (std::vector<int>{31, 32, 33, 34, 35, 36, 39, 40, 41, 42, 43, 44}));
    EXPECT_EQ(Get(0, kMeterOutputs)[11], 1.0f);
    EXPECT_EQ(Get(0, kControlState)[2], 0.333333343f);
}

// The strides are integers in the entries' bits: read as floats they are
// denormals, which flush-to-zero arithmetic would turn into 0.
TEST(CompressorTables, GridStridesReadAsIntegersUnderFlushToZero)
{
    // Must be in force before the reads below, since the test is about what survives flushing.
    ScopedDenormalFlush flush;
    const float* c = kCompressorModelTables[0].pData[kControlCoefficients];
    EXPECT_EQ(circuit::ReadIntSlot(c + 187), 1);
    EXPECT_EQ(circuit::ReadIntSlot(c + 188), 4);
    // volatile keeps the multiplication at run time; folded by the compiler, it would not see the
    // flush mode. The bits of integer 4 read as about 5.6e-45, which would stay nonzero without
    // flushing.
    volatile float fStride = c[188];
    EXPECT_EQ(fStride * 1.0f, 0.0f);
}

// Entries are given in each rate's own layout: 14196 at 176.4 kHz is kCoeffDcBlock, 14221 - 25.
// The comparison is exact, so a literal needs enough digits to round to the same float.
TEST(CompressorTables, StatedCoefficientsSitAtTheirEntries)
{
    struct Case
    {
        int iRate;
        int iEntry;
        float fValue;
    };
    const Case cases[] = {
        {kCompressorRate44, 0, 0.0374968f},        {kCompressorRate48, 20, 229.04532f},
        {kCompressorRate88, 20, 98.57555f},        {kCompressorRate44, 30, 0.99999994f},
        {kCompressorRate44, 34, 13199827.0f},      {kCompressorRate48, 38, -0.0006144918f},
        {kCompressorRate44, 40, -0.83818644f},     {kCompressorRate48, 45, -1.988733f},
        {kCompressorRate44, 13062, 0.89751786f},   {kCompressorRate48, 13064, -7.2040475e-6f},
        {kCompressorRate44, 13141, 0.011263551f},  {kCompressorRate44, 13144, 0.011452481f},
        {kCompressorRate44, 13147, 0.014303099f},  {kCompressorRate44, 13210, 1.0f},
        {kCompressorRate48, 14221, 0.9998364f},    {kCompressorRate44, 14241, 0.00093333336f},
        {kCompressorRate44, 14261, 30.0f},         {kCompressorRate44, 14277, 0.9f},
        {kCompressorRate48, 14287, -1.7360154f},   {kCompressorRate44, 14301, -0.999980032f},
        {kCompressorRate48, 14306, -1.07796695e-05f}, {kCompressorRate44, 24317, 1.0f},
        {kCompressorRate48, 24323, 0.99976629f},   {kCompressorRate44, 24348, 229.136459f},
        {kCompressorRate96, 24349, 554.3531f},     {kCompressorRate88, 24323, 0.999745607f},
        {kCompressorRate176, 12, -0.0660942495f},  {kCompressorRate192, 16, -0.00779279182f},
        {kCompressorRate176, 14196, 0.999821961f}, {kCompressorRate192, 14263, -2.6663157e-12f},
        {kCompressorRate192, 24298, 5.12741518f},  {kCompressorRate192, 24301, -0.00046749672f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Coefficients(c.iRate)[c.iEntry], c.fValue) << "rate " << c.iRate << " entry " << c.iEntry;
}

// ---------------------------------------------------------------------------
// The fitted curves.

struct CurveRow
{
    // Offset from the curve's centre entry, negative on the left side.
    int k;
    float fValue;
};

TEST(CompressorCurves, RectifierPassesItsRowsInBothCopies)
{
    const CurveRow rows[] = {{0, 0.0f},        {7, 0.0f},       {8, 0.0000099f}, {10, 0.0000397f}, {15, 0.00081f},
                             {25, 0.04776f},   {50, 0.46385f},  {100, 1.41869f}, {200, 3.37856f},  {300, 5.35495f},
                             {500, 9.32393f},  {700, 13.29663f}, {751, 14.30967f}};
    for (int r = 0; r < kCompressorRateCount; ++r)
    {
        // The centres 798 and 2304 belong to the oversampling layout; at the host rate they move
        // to 773 and 2279.
        const int shift = r >= kCompressorRate176 ? kHostRateShift : 0;
        for (int centre : {798, 2304})
        {
            const float* c = Coefficients(r) + centre - shift;
            for (const CurveRow& row : rows)
                EXPECT_FLOAT_EQ(c[row.k], row.fValue) << "rate " << r << " centre " << centre << " k " << row.k;
            // The curve is exactly zero up to k = 7 and first rises at k = 8. ASSERT ends the test
            // at the first bad point, which avoids hundreds of repeated messages.
            for (int k = -751; k <= 7; ++k)
                ASSERT_EQ(c[k], 0.0f) << k;
            // Stops at 750 because k + 1 is read; 751 is the last entry of the curve.
            for (int k = -751; k < 751; ++k)
                ASSERT_LE(c[k], c[k + 1]) << k;
        }
    }
}

TEST(CompressorCurves, RectifierDropGrowsFromAboutHalfAVoltToSevenTenths)
{
    const float* c = Coefficients(kCompressorRate44) + 798;
    // Input minus output, with k = 751 standing for an input of 15. At k = 50 that is 0.9987 -
    // 0.46385, about 0.535.
    auto drop = [&](int k) { return 15.0f * static_cast<float>(k) / 751.0f - c[k]; };
    EXPECT_NEAR(drop(50), 0.535f, 0.005f); // x = 1
    EXPECT_NEAR(drop(751), 0.690f, 0.001f);
    // Starts at 50 because the drop is still building below it: at k = 25 it is about 0.4993 -
    // 0.0478 = 0.45, under the 0.53 limit.
    for (int k = 50; k < 751; ++k)
    {
        ASSERT_GE(drop(k), 0.53f) << k;
        ASSERT_LE(drop(k), 0.6904f) << k;
        ASSERT_GE(drop(k + 1), drop(k) - 2e-5f) << k; // grows, within rounding
    }
}

TEST(CompressorCurves, AmplifierIsOneCurveAtBothPlacesThroughItsRows)
{
    // The curve is neither odd nor monotonic: k = 1000 and -1000 differ in size, and the output
    // falls from its peak to 15.003 at k = 3000 before rising again. Do not replace the rows with
    // a symmetry or ordering check.
    const CurveRow rows[] = {{0, 0.0f},           {1, 0.00773811f},   {-1, -0.00773832f}, {100, 0.773058f},
                             {500, 3.880177f},    {-500, -3.92559f},  {1000, 7.962434f},  {-1000, -8.077125f},
                             {1500, 12.101616f},  {-1500, -12.1236f}, {2000, 14.887143f}, {-2000, -14.5825f},
                             {2200, 15.303f},     {2500, 15.308249f}, {-2500, -14.7467f}, {3000, 15.003253f},
                             {4000, 15.1459f},    {-4000, -14.5366f}, {5000, 15.16188f},  {-5000, -14.558609f}};
    const float* amplifier = Coefficients(kCompressorRate48) + 8059;
    const float* saturation = Coefficients(kCompressorRate48) + 19308;
    for (const CurveRow& row : rows)
        EXPECT_FLOAT_EQ(amplifier[row.k], row.fValue) << row.k;
    // Compares all 10001 entries of the two copies; the end pointer is one past k = 5000.
    EXPECT_TRUE(std::equal(amplifier - 5000, amplifier + 5001, saturation - 5000));
    // Slope per unit of the output stage's input v = k / 5000.
    EXPECT_NEAR((amplifier[1] - amplifier[-1]) * 2500.0f, 38.69f, 0.01f);
    // The peak lies near k = 2340 and the trough near k = -2270, so both are inside the table, not
    // at its ends.
    const float* pMax = std::max_element(amplifier - 5000, amplifier + 5001);
    const float* pMin = std::min_element(amplifier - 5000, amplifier + 5001);
    EXPECT_FLOAT_EQ(*pMax, 15.376f);
    EXPECT_NEAR((pMax - amplifier) / 5000.0, 0.468, 0.001);
    EXPECT_FLOAT_EQ(*pMin, -14.879f);
    EXPECT_NEAR((pMin - amplifier) / 5000.0, -0.454, 0.001);
}

TEST(CompressorCurves, LedCurveHoldsItsPlateausAndRamps)
{
    const float* led = Coefficients(kCompressorRate44) + 13717;
    struct Plateau
    {
        double fFrom;
        double fTo;
        float fLevel;
    };
    const Plateau plateaus[] = {{-1.0, 0.0699, 1.0f},      {0.0858, 0.1517, 0.875f}, {0.1896, 0.2295, 0.75f},
                                {0.3433, 0.4112, 0.5f},    {0.5908, 0.6906, 0.25f},  {0.8044, 0.8902, 0.125f},
                                {0.9681, 1.0, 0.0f}};
    for (const Plateau& p : plateaus)
        for (int k = -501; k <= 501; ++k)
        {
            // Converts the entry to the curve's input. k = 35 gives 0.06986 and still belongs to
            // the first plateau, k = 43 gives 0.08583 and opens the second; 36 to 42 lie on the
            // ramp and are left to the ordering check.
            const double g = k / 501.0;
            if (g >= p.fFrom && g <= p.fTo)
            {
                ASSERT_EQ(led[k], p.fLevel) << k;
            }
        }
    for (int k = -501; k < 501; ++k)
        ASSERT_GE(led[k], led[k + 1]) << k;
    // Both inputs fall on ramps: 0.2834 between the 0.75 and 0.5 plateaus, 0.4950 between 0.5 and
    // 0.25.
    EXPECT_NEAR(comp::CentredLookup(led, 501, 1.0f, 0.2834f), 0.6217f, 2e-4f);
    EXPECT_NEAR(comp::CentredLookup(led, 501, 1.0f, 0.4950f), 0.3757f, 2e-4f);
}
