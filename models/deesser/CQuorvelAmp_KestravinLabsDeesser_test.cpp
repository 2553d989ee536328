/*
 * Checks the de-esser from the outside in: holders made by the factory, the models inside them,
 * the display curve, and finally a whole engine. Nearly all tests start from MakeHolder and reach
 * the model through the holder, so each has a fresh model and no state passes between them.
 * Control tests write the kernel's output vector by hand in place of audio, then run ControlUpdate
 * and read the parameter records. Curve tests compare the holder's answers with both the stored
 * table and a separately listed set of levels, which guards the table itself.
 */
#include "models/deesser/CQuorvelAmp_KestravinLabsDeesser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/CQuorvelEngine.h"
#include "engine/testing/AllocationHook.h"
#include "models/deesser/DeesserCurve.h"

namespace
{

std::unique_ptr<CQuorvelKavrin> MakeHolder(int iRate)
{
    // Wrapping the factory's raw pointer at once makes the test its owner, so the holder goes away
    // even when an ASSERT leaves the test early.
    return std::unique_ptr<CQuorvelKavrin>(CreateKestravinLabsDeesserModel(iRate, 0));
}

// The cast is unchecked and the pointer is dereferenced, so this needs a holder whose rate is
// supported; at 22050 Hz, for example, GetModel() is null.
CQuorvelAmp_KestravinLabsDeesser& Model(CQuorvelKavrin& holder)
{
    return *static_cast<CQuorvelAmp_KestravinLabsDeesser*>(holder.GetModel());
}

TEST(DeesserModelTest, OneClassPerSupportedRate)
{
    struct Case
    {
        int iRate;
        const char* szName;
        int iLatency;
        int iInterval;
    };
    const Case cases[] = {{44100, "KestravinLabsDeessern44a", 4, 256},    {48000, "KestravinLabsDeessern48a", 4, 256},
                          {88200, "KestravinLabsDeessern88a", 4, 512},    {96000, "KestravinLabsDeessern96a", 4, 512},
                          {176400, "KestravinLabsDeessern176a", 0, 1024}, {192000, "KestravinLabsDeessern192a", 0, 1024}};
    for (const Case& c : cases)
    {
        auto holder = MakeHolder(c.iRate);
        // Fatal on purpose: Model() on the next line would dereference the null pointer.
        ASSERT_NE(holder->GetModel(), nullptr) << c.iRate;
        CQuorvelAmp_KestravinLabsDeesser& model = Model(*holder);
        EXPECT_EQ(model.m_iSampleRate, c.iRate);
        EXPECT_STREQ(model.m_szModelName, c.szName);
        EXPECT_EQ(model.GetLatency(), c.iLatency);
        EXPECT_EQ(model.GetControlInterval(), c.iInterval);
        EXPECT_EQ(model.m_iControlInterval, c.iInterval);
        EXPECT_EQ(model.GetNumInputs(), 2);
        EXPECT_EQ(model.GetNumOutputs(), 2);
        EXPECT_TRUE(model.m_bWritesOwnMeters);
        EXPECT_EQ(holder->m_iHolderIndex, CQuorvelKavrin::kModuleHolderIndex);
        // A non-zero latency stands for oversampling here: the four rates up to 96 kHz report 4
        // frames and the two highest 0. It picks row 0 or row 1 of the expected table lengths.
        const bool bOversampled = c.iLatency > 0;
        for (int k = 0; k < kDeesserTableCount; ++k)
        {
            const CQuorvelValueTable& table =
                model.m_aValueTables[CQuorvelAmp_KestravinLabsDeesser::kModelVectorTables[k]];
            EXPECT_EQ(table.GetCount(), kDeesserTableLengths[bOversampled ? 0 : 1][k]) << c.iRate << " table " << k;
        }
    }
    // An unsupported rate still yields a holder, only without a model, so callers must test
    // GetModel() and not the holder pointer.
    auto unsupported = MakeHolder(22050);
    EXPECT_EQ(unsupported->GetModel(), nullptr);
    EXPECT_FALSE(unsupported->m_bSupported);
    DeesserParameterDisplaySetup(nullptr); // nothing to do, no crash
    DeesserParameterDisplaySetup(unsupported.get());
}

TEST(DeesserModelTest, ParametersAfterConstruction)
{
    auto holder = MakeHolder(44100);
    CQuorvelAmp& model = *holder->GetModel();
    // Fatal because the loop below indexes the records with the full count.
    ASSERT_EQ(model.m_iParameterCount, kDeesserParamCount);
    struct Row
    {
        const char* szId;
        const char* szName;
        const char* szShort;
        int iKind;
        int iSteps;
        float fValue;
    };
    // Listed in record order, since row i is compared with record i. The meter starts at 1, a gain
    // of one, which means no reduction.
    const Row rows[kDeesserParamCount] = {{"cE01", "Frequency", "Freq", 0, 100, 0.5f},
                                          {"cE02", "Threshold", "Thrs", 0, 100, 0.5f},
                                          {"cE03", "HF Limiter", "HS Lim", 1, 2, 0.0f},
                                          {"cE04", "_meterGR DS Dwr", "_meterGR DS Dwr", 0, 100, 1.0f},
                                          {"cE05", "_bypass", "_bypass", 1, 2, 0.0f},
                                          {"cE06", "_enable", "_enable", 1, 2, 1.0f}};
    for (int i = 0; i < kDeesserParamCount; ++i)
    {
        const CQuorvelParameter& record = model.m_pParameters[i];
        EXPECT_EQ(record.GetId(), PackFourCharId(rows[i].szId));
        EXPECT_EQ(record.m_sName, rows[i].szName);
        EXPECT_EQ(record.m_sShortName, rows[i].szShort);
        EXPECT_EQ(record.m_iKind, rows[i].iKind);
        EXPECT_EQ(record.m_iSteps, rows[i].iSteps);
        EXPECT_EQ(record.m_fValue, rows[i].fValue) << rows[i].szName;
        EXPECT_TRUE(record.m_bAutomatable);
    }
    EXPECT_TRUE(model.m_pParameters[kDeesserParamMeter].m_bMeter);
    // Only the first three of the six records are visible; the three whose names begin with an
    // underscore stay hidden.
    EXPECT_EQ(holder->GetVisibleParameterCount(), 3);
    EXPECT_EQ(holder->GetMeterCount(), 1);
}

TEST(DeesserModelTest, DisplayTexts)
{
    auto holder = MakeHolder(96000);
    struct Case
    {
        int iIndex;
        float fValue;
        const char* szText;
    };
    // Frequency follows two straight segments, 1 to 5 over the lower half and 5 to 10 over the
    // upper, so 0.25 shows 3.0 and 0.75 shows 7.5. Threshold falls as 20 - 40v: 0.3 gives 8.0,
    // while 0.501 gives -0.04, which rounds to zero but keeps its sign. The switch turns on at
    // exactly 0.5.
    const Case cases[] = {{0, 0.0f, "1.0"},   {0, 0.25f, "3.0"},   {0, 0.5f, "5.0"},    {0, 0.75f, "7.5"},
                          {0, 1.0f, "10.0"},  {1, 0.0f, "20.0"},   {1, 0.3f, "8.0"},    {1, 0.5f, "0.0"},
                          {1, 0.501f, "-0.0"}, {1, 1.0f, "-20.0"}, {2, 0.0f, "Off"},    {2, 0.49f, "Off"},
                          {2, 0.5f, "On"},    {2, 1.0f, "On"}};
    for (const Case& c : cases)
        EXPECT_EQ(holder->GetParameterDisplayForValue(c.iIndex, 32, c.fValue), c.szText)
            << c.iIndex << " at " << c.fValue;
    EXPECT_EQ(holder->GetParameterLabel(0, 32), "kHz");
    EXPECT_EQ(holder->GetParameterLabel(1, 32), "dB");
    EXPECT_EQ(holder->GetParameterLabel(2, 32), "");
    // The hidden records keep the defaults: the bare number, three decimals.
    const CQuorvelAmp& model = *holder->GetModel();
    for (int i : {kDeesserParamMeter, kDeesserParamBypass, kDeesserParamEnable})
    {
        EXPECT_TRUE(model.m_pParameters[i].m_vPointPositions.empty());
        EXPECT_EQ(FormatParameterValue(model.m_pParameters[i], 1.0f), "1.000");
    }
}

TEST(DeesserModelTest, TypedTexts)
{
    auto holder = MakeHolder(48000);
    struct Case
    {
        int iIndex;
        const char* szText;
        bool bAccepted;
        float fValue;
    };
    // These invert the display mapping: 2.5 gives (2.5 - 1) / 4 * 0.5 = 0.1875, and -10 dB gives
    // (20 + 10) / 40 = 0.75. A comma counts as the decimal point. Numbers outside the range clamp
    // to the nearer end, which is why "5k", read as 5000, becomes 1. For the switch, "o" and the
    // empty text give On, but a digit is refused.
    const Case cases[] = {{0, "2.5", true, 0.1875f}, {0, "5,5", true, 0.55f}, {0, "5 kHz", true, 0.5f},
                          {0, "0.5", true, 0.0f},    {1, "-10", true, 0.75f}, {1, "40", true, 0.0f},
                          {1, "-30", true, 1.0f},    {2, "on", true, 1.0f},   {2, "OFF", true, 0.0f},
                          {2, "o", true, 1.0f},      {2, "", true, 1.0f},     {2, "1", false, 0.0f},
                          // The frequency is in kHz: its own unit typed after the
                          // number leaves it; a bare "k" is a thousand.
                          {0, "7.5 kHz", true, 0.75f}, {0, "7.5khz", true, 0.75f}, {0, "5k", true, 1.0f}};
    for (const Case& c : cases)
    {
        float fValue = -1.0f;
        EXPECT_EQ(holder->ParseParameterText(c.iIndex, c.szText, fValue), c.bAccepted) << c.iIndex << " " << c.szText;
        // The value is compared only for accepted texts; the 0 listed with the refused "1" is not
        // read.
        if (c.bAccepted)
        {
            EXPECT_FLOAT_EQ(fValue, c.fValue) << c.iIndex << " " << c.szText;
        }
    }
}

// The update hands the meter to its follower as reported and keeps the record
// clamped; "_enable" is stored quantised.
TEST(DeesserModelTest, MeterAndEnableWriteBack)
{
    struct Case
    {
        float fMeter, fActivity;
        float fMeterValue, fEnableValue;
    };
    // The cases cover a meter inside the range, above it and below it. Activity 0.6 rounds to 1
    // and 0.4 to 0, as for a two-step parameter.
    for (const Case& c : {Case{0.7f, 0.6f, 0.7f, 1.0f}, Case{1.3f, 0.4f, 1.0f, 0.0f}, Case{-0.2f, 1.0f, 0.0f, 1.0f}})
    {
        auto holder = MakeHolder(44100);
        CQuorvelAmp_KestravinLabsDeesser& model = Model(*holder);
        model.ModelVector(5)[kDeesserOutGainReductionMeter] = 1.0f; // as the first audio block reports it
        // Two updates are needed: this one, with its first argument true, settles the model at a
        // neutral gain, and the one with false must then carry the values written in between.
        model.ControlUpdate(true, 0, 0, 1, 0, nullptr);
        model.ModelVector(5)[kDeesserOutGainReductionMeter] = c.fMeter;
        model.ModelVector(5)[kDeesserOutActivity] = c.fActivity;
        model.ControlUpdate(false, 0, 0, 1, 0, nullptr);
        const CQuorvelParameter& meter = model.m_pParameters[kDeesserParamMeter];
        EXPECT_EQ(holder->GetMeter(0)->ReadMeter(), c.fMeter);
        // The raw value keeps what the kernel reported, 1.3 for example, while m_fValue holds the
        // clamped 1.0.
        EXPECT_EQ(meter.m_fRawValue, c.fMeter);
        EXPECT_EQ(meter.m_fValue, c.fMeterValue);
        const CQuorvelParameter& enable = model.m_pParameters[kDeesserParamEnable];
        EXPECT_EQ(enable.m_fRawValue, c.fActivity);
        EXPECT_EQ(enable.m_fValue, c.fEnableValue);
        // The quantised value has to reach the model's value vector too, not just the parameter
        // record.
        EXPECT_EQ(model.m_vParameterValues[kDeesserParamEnable], c.fEnableValue);
    }
}

TEST(DeesserModelTest, ControlUpdateDoesNotAllocate)
{
    auto holder = MakeHolder(88200);
    CQuorvelAmp_KestravinLabsDeesser& model = Model(*holder);
    // Run before counting starts, so that anything the first update sets up is not charged to the
    // steady state.
    model.ControlUpdate(true, 0, 0, 1, 0, nullptr);
    holder->SetVisibleParameterValue(kDeesserParamFrequency, 0.9f);
    quorvel_test::ScopedAllocationCheck check;
    // The eleventh pass sets the first argument again, so both forms of the update must get by
    // without allocating.
    for (int u = 0; u < 20; ++u)
        model.ControlUpdate(u == 10, 0, 0, 1, 0, nullptr);
    EXPECT_EQ(check.Calls(), 0);
}

// --- The level curve through the holder -----------------------------------------

std::vector<float> Curve(CQuorvelKavrin& holder, const std::vector<float>& levels, float fThreshold)
{
    // The fill value lies far below any level of the curve, so an element left unwritten shows up
    // in the caller's comparison.
    std::vector<float> out(levels.size(), -999.0f);
    // Values in host order: Frequency, Threshold, HF Limiter. The limiter stays off, so these
    // curves vary with Threshold alone.
    const float values[3] = {0.5f, fThreshold, 0.0f};
    EXPECT_TRUE(holder.GetDisplayCurve(out.data(), levels.data(), static_cast<int>(levels.size()), 0, values));
    return out;
}

// Level in dB of grid point k, counted from 1: k = 1 gives -72, k = 38 gives 0 and k = 75 gives
// +72, in steps of 72/37, about 1.95 dB. Vectors built from it are indexed from 0, so point k sits
// at k - 1.
float GridLevel(int k)
{
    return static_cast<float>(k - 38) * 72.0f / 37.0f;
}

TEST(DeesserCurveTest, ThresholdZeroAndOne)
{
    auto holder = MakeHolder(192000);
    const std::vector<float> at0 = Curve(*holder, {-72.0f, -100.0f, 0.0f, 30.0f, 72.0f}, 0.0f);
    EXPECT_NEAR(at0[0], -72.023f, 5e-4f);
    // Exact equality, because an input of -100 is clamped to the lowest grid level, -72, before
    // the lookup.
    EXPECT_EQ(at0[1], at0[0]);
    EXPECT_NEAR(at0[2], -0.023f, 5e-4f);
    EXPECT_NEAR(at0[3], -0.023f, 5e-4f);
    EXPECT_NEAR(at0[4], -0.023f, 5e-4f);

    std::vector<float> grid;
    for (int k = 1; k <= kDeesserLevelGridPoints; ++k)
        grid.push_back(GridLevel(k));
    // Threshold 1.0 selects the last of the eleven rows, index 10, with no blending.
    const std::vector<float> at1 = Curve(*holder, grid, 1.0f);
    for (int k = 1; k <= kDeesserLevelGridPoints; ++k)
        EXPECT_NEAR(at1[static_cast<size_t>(k - 1)], kDeesserLevelCurveTable[10][k - 1], 1e-4f) << k;
    // Index 37 is grid point 38, an input of 0 dB, from which the curve stays flat; the 100 dB
    // input below must therefore give the same level.
    EXPECT_NEAR(at1[37], -37.404f, 5e-4f);
    EXPECT_NEAR(Curve(*holder, {100.0f}, 1.0f)[0], -37.404f, 5e-4f);
    // Below the knee: the input less 0.0230569 dB.
    EXPECT_NEAR(at1[0], -72.0230569f, 1e-4f);
    // Point 15 is the last one below this row's knee, which lies at point 16.
    EXPECT_NEAR(at1[14], GridLevel(15) - 0.0230569f, 1e-4f);
}

TEST(DeesserCurveTest, BetweenRowsAndBeyondTheRange)
{
    auto holder = MakeHolder(44100);
    std::vector<float> grid;
    for (int k = 1; k <= kDeesserLevelGridPoints; ++k)
        grid.push_back(GridLevel(k));
    // 0.45 lies midway between row 4 (0.4) and row 5 (0.5), so each contributes half.
    const std::vector<float> at45 = Curve(*holder, grid, 0.45f);
    for (int k = 0; k < kDeesserLevelGridPoints; ++k)
        EXPECT_NEAR(at45[static_cast<size_t>(k)],
                    0.5f * (kDeesserLevelCurveTable[4][k] + kDeesserLevelCurveTable[5][k]), 1e-4f)
            << k;
    // Between grid points the curve is linear.
    const std::vector<float> mid = Curve(*holder, {0.5f * (GridLevel(30) + GridLevel(31))}, 0.45f);
    EXPECT_NEAR(mid[0], 0.5f * (at45[29] + at45[30]), 1e-4f);
    // Both ends must clamp, even for huge inputs: a level of 1e30 has to read as +72 and not
    // overflow a grid index.
    const std::vector<float> ends = Curve(*holder, {-100.0f, -72.0f, 72.0f, 100.0f, -1e30f, 1e30f}, 0.45f);
    EXPECT_EQ(ends[0], ends[1]);
    EXPECT_EQ(ends[2], ends[3]);
    EXPECT_EQ(ends[4], ends[1]);
    EXPECT_EQ(ends[5], ends[3]);
}

// The level rows as given: below the knee the input less 0.0230569 dB (stored
// to within 0.0005 dB), from the knee to 0 dB the listed values (four
// decimals), then flat.
struct StatedRow
{
    // First grid point, counted from 1, that takes its level from the list; lower points follow
    // the input.
    int iKnee;
    // One value per point from the knee to point 38, hence 39 - iKnee entries: a knee of 16 needs
    // 23.
    std::vector<double> listed;
};

const StatedRow kStatedRows[11] = {
    {38, {-0.0231}},
    {37, {-2.1268, -0.9449}},
    {34, {-7.8238, -6.2692, -5.3075, -4.7600, -4.4474}},
    {32, {-11.8940, -10.7373, -10.0590, -9.6798, -9.4222, -9.1771, -8.9366}},
    {29, {-17.6626, -16.4097, -15.6643, -15.2467, -14.9788, -14.7330, -14.4918, -14.2559, -14.0268, -13.8059}},
    {26, {-23.4389, -22.0701, -21.2423, -20.7760, -20.4918, -20.2453, -20.0030, -19.7661, -19.5356, -19.3131,
          -19.1001, -18.8991, -18.7127}},
    {24, {-27.5855, -26.5548, -25.9602, -25.6220, -25.3697, -25.1256, -24.8863, -24.6531, -24.4269, -24.2098,
          -24.0035, -23.8106, -23.6342, -23.4783, -23.3479}},
    {21, {-33.2270, -32.0002, -31.2729, -30.8657, -30.5997, -30.3541, -30.1130, -29.8774, -29.6487, -29.4281,
          -29.2178, -29.0197, -28.8372, -28.6735, -28.5334, -28.4227, -28.3489, -28.3220}},
    {18, {-38.9447, -37.2482, -36.1732, -35.5530, -35.2036, -34.9503, -34.7059, -34.4662, -34.2323, -34.0056,
          -33.7876, -33.5804, -33.3862, -33.2085, -33.0507, -32.9181, -32.8166, -32.7546, -32.7427, -32.7951,
          -32.9314}},
    {17, {-40.8937, -39.2369, -38.1926, -37.5940, -37.2572, -37.0060, -36.7618, -36.5225, -36.2890, -36.0628,
          -35.8455, -35.6390, -35.4459, -35.2692, -35.1131, -34.9822, -34.8831, -34.8240, -34.8160, -34.8733,
          -35.0161, -35.2727}},
    {16, {-42.8372, -41.1311, -40.0355, -39.4003, -39.0466, -38.7936, -38.5490, -38.3092, -38.0752, -37.8482,
          -37.6300, -37.4224, -37.2279, -37.0497, -36.8913, -36.7580, -36.6556, -36.5925, -36.5791, -36.6298,
          -36.7638, -37.0086, -37.4043}},
};

// Grid point k (1 .. 75) of a row, and how closely the text gives it.
double StatedLevel(int iRow, int k, double* pTolerance)
{
    const StatedRow& row = kStatedRows[iRow];
    if (k < row.iKnee)
    {
        *pTolerance = 5e-4;
        // Tolerance of the stored slope, ten times wider than the half unit of the fourth decimal
        // allowed for listed values.
        return GridLevel(k) - 0.0230569;
    }
    *pTolerance = 5e-5;
    // Points above 38 reuse the 0 dB entry. In row 10, point 60 reads index 38 - 16 = 22, which is
    // -37.4043.
    return row.listed[static_cast<size_t>(std::min(k, 38) - row.iKnee)];
}

// At Threshold r/10 the curve is row r (to 1e-4 dB); at 0.45 halfway between rows 4 and 5.
TEST(DeesserCurveTest, CurvesFollowTheStatedRows)
{
    auto holder = MakeHolder(48000);
    std::vector<float> grid;
    for (int k = 1; k <= kDeesserLevelGridPoints; ++k)
        grid.push_back(GridLevel(k));
    for (int r = 0; r <= 10; ++r)
    {
        // A list of the wrong length would make StatedLevel read past its end, so the test stops
        // here first.
        ASSERT_EQ(kStatedRows[r].listed.size(), static_cast<size_t>(39 - kStatedRows[r].iKnee)) << r;
        const std::vector<float> curve = Curve(*holder, grid, static_cast<float>(r) / 10.0f);
        for (int k = 1; k <= kDeesserLevelGridPoints; ++k)
        {
            double fTolerance = 0.0;
            const double fStated = StatedLevel(r, k, &fTolerance);
            EXPECT_NEAR(curve[static_cast<size_t>(k - 1)], fStated, fTolerance + 1e-4) << "row " << r << " point " << k;
        }
    }
    const std::vector<float> at45 = Curve(*holder, grid, 0.45f);
    for (int k = 1; k <= kDeesserLevelGridPoints; ++k)
    {
        double t4 = 0.0, t5 = 0.0;
        // At 0 dB, for instance, rows 4 and 5 give (-13.8059 - 18.7127) / 2 = -16.2593.
        const double fHalfway = 0.5 * (StatedLevel(4, k, &t4) + StatedLevel(5, k, &t5));
        // The error of an average cannot exceed the larger of the two errors, so the wider
        // tolerance suffices.
        EXPECT_NEAR(at45[static_cast<size_t>(k - 1)], fHalfway, std::max(t4, t5) + 1e-4) << k;
    }
}

TEST(DeesserCurveTest, RequestsTheHolderRefusesOrAnswers)
{
    auto holder = MakeHolder(96000);
    // One element more than the largest accepted request of 2000; the 5s in the output reveal any
    // write beyond the count or during a refused call.
    std::vector<float> in(2001, -10.0f), out(2001, 5.0f);
    EXPECT_FALSE(holder->GetDisplayCurve(out.data(), in.data(), 10, 1, nullptr)) << "mode 1";
    EXPECT_FALSE(holder->GetDisplayCurve(out.data(), in.data(), 2001, 0, nullptr)) << "beyond the work buffer";
    EXPECT_EQ(out[0], 5.0f);
    EXPECT_FALSE(holder->GetDisplayCurve(nullptr, in.data(), 10, 0, nullptr));
    EXPECT_FALSE(holder->GetDisplayCurve(out.data(), nullptr, 10, 0, nullptr));
    // A count of zero succeeds before the pointers matter, although null pointers with a positive
    // count are refused.
    EXPECT_TRUE(holder->GetDisplayCurve(nullptr, nullptr, 0, 0, nullptr)) << "nothing asked, nothing written";
    EXPECT_TRUE(holder->GetDisplayCurve(out.data(), in.data(), 2000, 0, nullptr));
    EXPECT_NE(out[1999], 5.0f);
    EXPECT_EQ(out[2000], 5.0f);
    // Without values the model's own "Threshold" (0.5) is used.
    holder->SetVisibleParameterValue(kDeesserParamThreshold, 1.0f);
    std::vector<float> own(1);
    const float fZero = 0.0f;
    EXPECT_TRUE(holder->GetDisplayCurve(own.data(), &fZero, 1, 0, nullptr));
    // This is the 0 dB level for Threshold 1, so the curve picked up the new setting without a
    // control update in between.
    EXPECT_NEAR(own[0], -37.404f, 5e-4f);
    auto empty = MakeHolder(12345);
    EXPECT_FALSE(empty->GetDisplayCurve(out.data(), in.data(), 10, 0, nullptr));
}

// The curve function itself: "Threshold" out of range or NaN, NaN levels.
TEST(DeesserCurveTest, CurveFunctionClampsItsInputs)
{
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float fThreshold;
        float fSameAs;
    };
    // A NaN threshold behaves as 1, the upper end; 3 and -2 clamp to the nearer end.
    for (const Case& c : {Case{fNaN, 1.0f}, Case{3.0f, 1.0f}, Case{-2.0f, 0.0f}})
    {
        const float in[3] = {-20.0f, 0.0f, fNaN};
        float out[3], ref[3];
        // DeesserCurve takes the full set of six values in record order, unlike the holder, which
        // accepts the three visible ones.
        const float values[6] = {0.5f, c.fThreshold, 0, 1, 0, 1};
        const float refValues[6] = {0.5f, c.fSameAs, 0, 1, 0, 1};
        ASSERT_TRUE(DeesserCurve(out, in, 3, values, 1));
        ASSERT_TRUE(DeesserCurve(ref, in, 3, refValues, 1));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(out[i], ref[i]) << c.fThreshold << " " << i;
        const float fLowest = -72.0f;
        float fAtLowest;
        ASSERT_TRUE(DeesserCurve(&fAtLowest, &fLowest, 1, refValues, 1));
        EXPECT_EQ(out[2], fAtLowest) << "a NaN level reads as -72 dB";
    }
    float out[1] = {5.0f};
    const float in[1] = {0.0f};
    const float values[6] = {};
    // A negative count is treated as nothing to do: it reports success and leaves the output
    // untouched.
    EXPECT_TRUE(DeesserCurve(out, in, -3, values, 1));
    EXPECT_EQ(out[0], 5.0f);
}

} // namespace

namespace
{

// Through an engine: the gain-reduction meter is the first (and only) meter of
// kind 1, and the engine's latency follows the rate.
TEST(DeesserModelTest, ThroughAnEngine)
{
    // The factory is set on the class, not on one engine, so it must be in place before the engine
    // is built. The inner scope destroys the engine before the factory is cleared again, keeping
    // this setting out of other tests.
    CQuorvelEngine::SetModelHolderFactory(&CreateKestravinLabsDeesserModel);
    {
        PluginFormatSettings settings;
        CQuorvelEngine engine(0, &settings, 0);
        engine.SetSampleRate(48000);
        EXPECT_EQ(engine.FindFirstMeterOfKindOne(), 0);
        EXPECT_EQ(engine.GetMeterKind(0, true), 1);
        EXPECT_EQ(engine.GetLatency(), 4);
        // Changing the rate on a live engine must bring in the other model: latency drops from 4
        // to 0 while the meter keeps its index.
        engine.SetSampleRate(176400);
        EXPECT_EQ(engine.FindFirstMeterOfKindOne(), 0);
        EXPECT_EQ(engine.GetLatency(), 0);
    }
    CQuorvelEngine::SetModelHolderFactory(nullptr);
}

} // namespace
