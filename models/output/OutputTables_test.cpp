/*
 * Compares the generated kOutputModelTables with figures written out by hand, by rate class and
 * table. Whole-table checks go through the Table helper, which copies a table into a vector so
 * that contents are compared; the drive-curve tests instead point into table 0 at the layout's
 * centre entry and use signed indices. Many indices are literal offsets that follow the order in
 * which the generator appends its blocks, so a change to that order, or to a block's length, must
 * be carried into the expectations here.
 */
#include "models/output/OutputTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

// Copies table iTable (0..7) of class iRate. Vectors compare length and contents, where comparing
// the pData pointers would compare addresses. Neither index is checked.
std::vector<float> Table(int iRate, int iTable)
{
    const OutputModelTables& tables = kOutputModelTables[iRate];
    return std::vector<float>(tables.pData[iTable], tables.pData[iTable] + tables.iLength[iTable]);
}

TEST(OutputTablesTest, LengthsPerClass)
{
    for (int rate = 0; rate < kOutputRateCount; ++rate)
    {
        const bool bHostRate = rate == kOutputRate176 || rate == kOutputRate192;
        // Table 0 when oversampled is 25 filter entries, 1 + 1001 + 2 for the curve, 5 for the
        // high-pass and 25 more filter entries, 1059 in total, zero-filled to 1159. At host rate
        // 1009 entries are filled up to 1059. Table 1 is 34 values behind 14 or 4 leading zeros.
        const int expected[8] = {bHostRate ? 1059 : 1159, bHostRate ? 38 : 48, 2185, 14, 21, 1, 1, bHostRate ? 12 : 52};
        for (int t = 0; t < kOutputTableCount; ++t)
            EXPECT_EQ(kOutputModelTables[rate].iLength[t], expected[t]) << "rate " << rate << " table " << t;
    }
}

// The slew crosses the range in 0.1 s and the positions follow the 5 Hz pole,
// both per control update, at every rate.
TEST(OutputTablesTest, ControlRateConstants)
{
    for (const OutputRateInfo& info : kOutputRates)
    {
        // The casts keep this from being an integer division, which would give 0. For 256 frames
        // at 44100 Hz it is about 5.805 ms, so the slew step is 0.05805 and the pole exp(-0.1824)
        // = 0.8333.
        const double fUpdateSeconds = static_cast<double>(info.iControlInterval) / static_cast<double>(info.iSampleRate);
        EXPECT_FLOAT_EQ(info.fSlewStep, static_cast<float>(10.0 * fUpdateSeconds)) << info.iSampleRate;
        EXPECT_FLOAT_EQ(info.fPositionPole, static_cast<float>(std::exp(-2.0 * M_PI * 5.0 * fUpdateSeconds)))
            << info.iSampleRate;
    }
}

TEST(OutputTablesTest, WhichClassesShareContents)
{
    const int families[2][3] = {{kOutputRate44, kOutputRate88, kOutputRate176}, {kOutputRate48, kOutputRate96, kOutputRate192}};
    for (int t : {3, 5, 6})
        for (int rate = 1; rate < kOutputRateCount; ++rate)
            EXPECT_EQ(Table(rate, t), Table(0, t)) << "table " << t;
    // Table 7 depends on oversampling alone: 52 zeros or 12, whichever family the class belongs
    // to.
    EXPECT_EQ(Table(kOutputRate44, 7), Table(kOutputRate96, 7));
    EXPECT_EQ(Table(kOutputRate176, 7), Table(kOutputRate192, 7));
    for (const auto& family : families)
        for (int t : {2, 4})
        {
            EXPECT_EQ(Table(family[0], t), Table(family[1], t)) << "table " << t;
            EXPECT_EQ(Table(family[0], t), Table(family[2], t)) << "table " << t;
        }
    for (int t : {2, 4})
        EXPECT_NE(Table(kOutputRate44, t), Table(kOutputRate48, t));
    EXPECT_EQ(Table(kOutputRate44, 1), Table(kOutputRate88, 1));
    EXPECT_EQ(Table(kOutputRate48, 1), Table(kOutputRate96, 1));
    EXPECT_NE(Table(kOutputRate44, 1), Table(kOutputRate48, 1));
    // All 15 pairs differ. Even 88 and 96, which use the same resampler, have different high-pass
    // coefficients.
    for (int a = 0; a < kOutputRateCount; ++a)
        for (int b = a + 1; b < kOutputRateCount; ++b)
            EXPECT_NE(Table(a, 0), Table(b, 0)) << a << " " << b;
}

TEST(OutputTablesTest, ControlLookupTables)
{
    const std::vector<float> t = Table(kOutputRate44, 2);
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t[1], 1.0f / 23.0f);
    EXPECT_EQ(t[23], 0.999998987f);
    EXPECT_EQ(t[24], 0.999998987f);
    EXPECT_EQ(t[25], 0.485178769f);                 // row 0 of CharacterCoeffsA
    // The first three coefficients of rows 0 to 2 come first (25..33), then the last two of each
    // row, so row 0's fourth coefficient is at 25 + 9.
    EXPECT_EQ(t[34], -1.18002081f);
    EXPECT_EQ(t[40], 1.99526227f);
    EXPECT_EQ(t[43], 0.501187205f);
    EXPECT_EQ(t[44], 0.0316227749f);                // -30 dB
    EXPECT_FLOAT_EQ(t[44 + 500], 1.0f);
    EXPECT_EQ(t[1044], 31.6227760f);
    EXPECT_EQ(t[1045], 31.6227760f);
    // The output gain starts here at +30 dB, right behind the drive gain's top point (1044) and
    // its guard (1045), so three neighbours are equal.
    EXPECT_EQ(t[1046], 31.6227760f);
    EXPECT_EQ(t[2047], 0.0316227749f);
    EXPECT_EQ(t[2048 + 23], 0.999998987f);
    EXPECT_EQ(t[2073], 1.26341319f);
    EXPECT_EQ(t[2088], 1.0f);
    EXPECT_EQ(t[2108], 6.68343925f);
    EXPECT_EQ(t[2109], 6.68343925f);
    EXPECT_EQ(t[2110 + 9], 0.707945764f);
    EXPECT_EQ(t[2110 + 10], 0.690806448f);
    EXPECT_EQ(t[2110 + 18], 0.680177987f);
    EXPECT_EQ(t[2134], 0.707945764f);
    EXPECT_EQ(t[2135 + 1], 0.0f);
    // The rising ramp is (20k - 23) / 207 clamped to 0..1: k = 1 gives -3 / 207 and so 0, k = 2
    // gives 17 / 207.
    EXPECT_EQ(t[2135 + 2], 17.0f / 207.0f);
    EXPECT_EQ(t[2135 + 23], 1.0f);
    EXPECT_EQ(t[2160 + 1], 1.0f);
    EXPECT_EQ(t[2160 + 2], static_cast<float>(190.0 / 207.0));
    EXPECT_EQ(t[2184], 0.0f);
    const std::vector<float> t48 = Table(kOutputRate48, 2);
    EXPECT_EQ(t48[25], 0.503207743f);
    EXPECT_EQ(t48[2082 + 4], -0.797679484f);
}

TEST(OutputTablesTest, InitialStateTables)
{
    const std::vector<float> v4 = Table(kOutputRate44, 4);
    const std::vector<float> expected = {0, 0, 1, 0, 0.485178769f, 0.150378361f, 0.00208504125f, -1.18002081f,
                                         -0.00208504125f, 1.99526227f, 0.0316227749f, 31.6227760f, 1.26341319f,
                                         1.05989051f, 0.00373012107f, -0.533064246f, -0.00373012107f, 1, 0.707945764f,
                                         0, 1};
    EXPECT_EQ(v4, expected);
    EXPECT_EQ(Table(kOutputRate48, 4)[4], 0.503207743f);

    const std::vector<float> v3 = {0, 0.5f, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Table(kOutputRate44, 3), v3);
    EXPECT_EQ(Table(kOutputRate44, 5)[0], 1.0f);
    EXPECT_EQ(Table(kOutputRate44, 6)[0], 0.0f);

    for (int rate : {kOutputRate44, kOutputRate176})
    {
        const std::vector<float> v1 = Table(rate, 1);
        // Behind the zeros come 10 entries of set A, 3 values twice (10..15), 10 entries of set B
        // (16..25) and 4 values twice (26..33). That is why a single value's two copies are
        // neighbours but a group's are 5 apart.
        const int lead = rate == kOutputRate44 ? 14 : 4;
        for (int i = 0; i < lead; ++i)
            EXPECT_EQ(v1[i], 0.0f);
        for (int k = 0; k < 5; ++k)
        {
            EXPECT_EQ(v1[lead + k], v4[4 + k]);
            EXPECT_EQ(v1[lead + 5 + k], v4[4 + k]);
            EXPECT_EQ(v1[lead + 16 + k], v4[12 + k]);
        }
        EXPECT_EQ(v1[lead + 10], v4[9]);
        EXPECT_EQ(v1[lead + 12], v4[10]);
        EXPECT_EQ(v1[lead + 13], v4[10]);
        EXPECT_EQ(v1[lead + 14], v4[11]);
        EXPECT_EQ(v1[lead + 26], v4[17]);
        EXPECT_EQ(v1[lead + 30], v4[19]);
        EXPECT_EQ(v1[lead + 32], v4[20]);
        EXPECT_EQ(v1[lead + 33], v4[20]);
    }
}

TEST(OutputTablesTest, ResamplerAndHighPassCoefficients)
{
    const std::vector<float> v44 = Table(kOutputRate44, 0);
    EXPECT_EQ(v44[0], 0.0374968015f);
    EXPECT_EQ(v44[20], 178.712189f);
    EXPECT_EQ(v44[1029], 0.999745607f);
    EXPECT_EQ(v44[1033], -1.26838785e-07f);
    EXPECT_EQ(v44[1034], 0.0374968015f);
    // The last decimation group has its numerator divided by the oversampling factor, 178.712189 /
    // 4 = 44.6780472, while its last two entries stay those of the interpolation filter.
    EXPECT_EQ(v44[1054], 44.6780472f);
    EXPECT_EQ(v44[1058], -0.483255655f);
    const std::vector<float> v96 = Table(kOutputRate96, 0);
    EXPECT_EQ(v96[20], 98.5755463f);
    EXPECT_EQ(v96[1055], 108.090233f);
    EXPECT_EQ(v96[1029], 0.99976629f);
    const std::vector<float> v192 = Table(kOutputRate192, 0);
    EXPECT_EQ(v192[1004], 0.99976629f);
    EXPECT_EQ(v192[1007], -0.00046749672f);
}

// The drive curve T[k] at input k / 500.
struct CurvePointCase
{
    double fInput;
    float fValue;
};

TEST(OutputTablesTest, DriveCurvePassesThroughEveryGivenValue)
{
    const CurvePointCase cases[] = {
        {-1, -2.62873721f},   {-0.6, -2.62045813f},   {-0.5, -2.5416882f},   {-0.4, -2.36861324f},
        {-0.2, -1.67430043f}, {-0.1, -0.958651364f},  {-0.05, -0.498746246f}, {-0.01, -0.101283446f},
        {0, 0.0f},            {0.01, 0.101470053f},   {0.05, 0.50329566f},   {0.1, 0.975477993f},
        {0.2, 1.72392714f},   {0.4, 2.46057773f},     {0.5, 2.68536901f},    {0.6, 2.84747386f},
        {0.8, 2.90476584f},   {1, 2.91545272f},       {-0.988, -2.63089514f}, {-0.742, -2.61694217f},
    };
    for (int rate = 0; rate < kOutputRateCount; ++rate)
    {
        const bool bHostRate = rate == kOutputRate176 || rate == kOutputRate192;
        const OutputVector0Layout layout = bHostRate ? kHostRateVector0Layout : kOversampledVector0Layout;
        const float* pCentre = kOutputModelTables[rate].pData[0] + layout.iCurveCentre;
        // Rounding is needed because a product such as -0.742 * 500 need not be exactly -371, and
        // a plain cast would cut toward zero and could take the neighbouring entry.
        for (const CurvePointCase& c : cases)
            EXPECT_EQ(pCentre[static_cast<int>(std::lround(c.fInput * 500))], c.fValue) << "input " << c.fInput;
        // End copies around the curve.
        EXPECT_EQ(pCentre[-501], pCentre[-500]);
        EXPECT_EQ(pCentre[501], pCentre[500]);
        EXPECT_EQ(pCentre[502], pCentre[500]);
    }
}

TEST(OutputTablesTest, DriveCurveKeepsItsShape)
{
    // T[0] is the curve's centre, so -500..500 are valid indices and T + 501 is the end of a range
    // that takes in the last point.
    const float* T = kOutputModelTables[kOutputRate48].pData[0] + kOversampledVector0Layout.iCurveCentre;
    // The negative side's minimum is at -0.988 ...
    const float* pMin = std::min_element(T - 500, T + 501);
    EXPECT_EQ(pMin - T, -494);
    EXPECT_EQ(*pMin, -2.63089514f);
    // ... then it rises to a local maximum at -0.742 and falls again.
    const float* pLocalMax = std::max_element(T - 494, T - 300);
    EXPECT_EQ(pLocalMax - T, -371);
    EXPECT_LT(T[-300], T[-371]);
    // The positive side wanders between 2.9046 and 2.9072 from 0.73 to 0.93, then rises.
    const auto [pLow, pHigh] = std::minmax_element(T + 365, T + 466);
    EXPECT_GE(*pLow, 2.9046f - 1e-6f);
    EXPECT_LE(*pHigh, 2.9072f + 1e-6f);
    EXPECT_GT(T[500], *pHigh);
    // Slope about 10.14 around 0, and monotone over the working range.
    EXPECT_NEAR((T[1] - T[-1]) * 250.0f, 10.14f, 0.03f);
    // Starts above -300 because the curve falls between -371 and -300; k = -299 is the first step
    // up again.
    for (int k = -299; k <= 300; ++k)
        EXPECT_GT(T[k], T[k - 1]) << k;
    // Smooth: no step between neighbours larger than the steepest slope allows.
    for (int k = -499; k <= 500; ++k)
        EXPECT_LT(std::fabs(T[k] - T[k - 1]), 0.021f) << k;
}

} // namespace
