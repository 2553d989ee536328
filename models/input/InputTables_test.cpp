/*
 * Checks the generated input tables against fixed numbers, against the algebra of the two filters,
 * and against each other. Table picks a value table by index, and RowAt gathers one filter row
 * from the coefficient table, so seven-float rows can be compared wherever they are stored. Rate
 * constants and a few reference rows pin absolute values; the rule, weight and initial-state tests
 * then loop over the rate records.
 */
#include "models/input/InputTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace Quorvel {
namespace {

// t counts from 0 to 7, so value table 3 is Table(r, 2).
const float* Table(const InputRateData& r, int t)
{
    const float* tables[kInputTableCount] = {r.afTable1, r.afTable2, r.afTable3, r.afTable4,
                                             r.afTable5, r.afTable6, r.afTable7, r.afTable8};
    return tables[t];
}

TEST(InputTables, LengthsAreTheSameAtEveryRate)
{
    const InputRateData& r = kInputRateData[0];
    // Lengths belong to the record type, so one record stands for all six. sizeof needs the
    // members themselves, because Table returns a bare pointer; table 2 must measure 40 * 4 = 160
    // bytes.
    const size_t sizes[kInputTableCount] = {sizeof r.afTable1, sizeof r.afTable2, sizeof r.afTable3,
                                            sizeof r.afTable4, sizeof r.afTable5, sizeof r.afTable6,
                                            sizeof r.afTable7, sizeof r.afTable8};
    const int expected[kInputTableCount] = {53, 40, 216, 10, 21, 1, 1, 12};
    for (int t = 0; t < kInputTableCount; ++t) {
        EXPECT_EQ(kInputTableFloats[t], expected[t]);
        EXPECT_EQ(sizes[t], expected[t] * sizeof(float));
    }
}

TEST(InputTables, RatesIntervalsAndConstants)
{
    struct Expected
    {
        int64_t rate;
        int interval;
        float slew, smoothing, ramp, decay;
    };
    // Compared exactly, because the generator writes each constant as the hexadecimal literal of
    // its nearest float. At 48000 Hz the slew is 256 * 10 / 48000 = 0.0533333. The interval
    // doubles with the rate, so 96000 and 192000 Hz keep that slew.
    const Expected expected[kInputRateCount] = {
        {44100, 256, 0.058049887f, 0.999287903f, 0.000453514745f, 1.03071534e-05f},
        {48000, 256, 0.053333335f, 0.99934572f, 0.000416666677f, 9.46969703e-06f},
        {88200, 512, 0.058049887f, 0.999643862f, 0.000226757373f, 5.15357669e-06f},
        {96000, 512, 0.053333335f, 0.99967283f, 0.000208333338f, 4.73484852e-06f},
        {176400, 1024, 0.058049887f, 0.999821901f, 0.000113378686f, 2.57678835e-06f},
        {192000, 1024, 0.053333335f, 0.999836385f, 0.000104166669f, 2.36742426e-06f},
    };
    for (int i = 0; i < kInputRateCount; ++i) {
        const InputRateData& r = kInputRateData[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.rate);
        EXPECT_EQ(r.iSampleRate, e.rate);
        EXPECT_EQ(r.iControlInterval, e.interval);
        EXPECT_EQ(r.fSlewPerUpdate, e.slew);
        EXPECT_EQ(r.fCoeffSmoothing, e.smoothing);
        EXPECT_EQ(r.fBypassStep, e.ramp);
        EXPECT_EQ(r.fWakeDecay, e.decay);
    }
}

// Reference rows: b0..b3 then a1..a3. Entries the rule makes 0 are stored as
// residues below 1e-11 in the reference.
struct ReferenceRow
{
    int rateIndex;
    bool highCut;
    int step;
    float values[7];
};

const ReferenceRow kReferenceRows[] = {
    {0, false, 1,
     {0.996032f, -9.27842872e-13f, 5.45567145e-15f, -1.01414328e-17f, -0.00793665741f,
      -4.11110195e-05f, -8.83362716e-08f}},
    {0, true, 0,
     {0.000272427947f, 0.00136213971f, 0.00217942358f, 0.00108971179f, -0.222626805f,
      -0.0194080714f, -0.00108971179f}},
    {5, false, 1,
     {0.999079943f, -2.15339248e-13f, 2.8983604e-16f, -1.22906631e-19f, -0.00182124251f,
      -2.17010302e-06f, -1.07368803e-09f}},
    {5, true, 0,
     {9.63581169e-06f, 4.21429031e-05f, 5.29418685e-05f, 1.43986208e-05f, -0.052135665f,
      -0.00104405463f, -1.43986208e-05f}},
};

// out must hold 7 floats and step lie in 0..8. Numerators are packed four to a row and
// denominators three, so Low Cut step 1 reads entries 39..42 and then 74..76.
void RowAt(const InputRateData& r, bool highCut, int step, float* out)
{
    const InputFilterLayout& layout = highCut ? kInputHighCutLayout : kInputLowCutLayout;
    for (int m = 0; m < 4; ++m)
        out[m] = r.afTable3[layout.iNumerators + 4 * step + m];
    for (int m = 0; m < 3; ++m)
        out[4 + m] = r.afTable3[layout.iDenominators + 3 * step + m];
}

TEST(InputTables, CoefficientRowsMatchTheReferenceRows)
{
    for (const ReferenceRow& ref : kReferenceRows) {
        const InputRateData& r = kInputRateData[ref.rateIndex];
        SCOPED_TRACE(::testing::Message() << r.iSampleRate << (ref.highCut ? " High Cut" : " Low Cut")
                                          << " step " << ref.step);
        float row[7];
        RowAt(r, ref.highCut, ref.step, row);
        for (int m = 0; m < 7; ++m) {
            // A relative tolerance cannot work for the residues: a stored 0 against -9.3e-13
            // misses by 100 percent. The smallest real coefficient, about 1.07e-9, lies well above
            // the cut and keeps the relative check.
            if (std::fabs(ref.values[m]) < 1e-11f)
                EXPECT_LT(std::fabs(row[m]), 1e-11f) << "entry " << m;
            else
                EXPECT_NEAR(row[m], ref.values[m], 2e-5 * std::fabs(ref.values[m])) << "entry " << m;
        }
    }
}

TEST(InputTables, RowsFollowTheRuleAtEveryRate)
{
    for (const InputRateData& r : kInputRateData) {
        SCOPED_TRACE(r.iSampleRate);
        float a[7], b[7];
        // The off steps repeat their neighbours.
        RowAt(r, false, 0, a);
        RowAt(r, false, 1, b);
        // With both rows bit-identical, a blend of rows 0 and 1 is the same filter again, which
        // leaves only the weights to tell off from the first step.
        EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
        RowAt(r, true, 8, a);
        RowAt(r, true, 7, b);
        EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
        for (int step = 0; step < kInputSteps; ++step) {
            // High-pass: numerator b0 w^3 alone.
            RowAt(r, false, step, a);
            EXPECT_EQ(a[1], 0.0f);
            EXPECT_EQ(a[2], 0.0f);
            EXPECT_EQ(a[3], 0.0f);
            // Low-pass: unity gain at 0 Hz (b3 = -a3), and a numerator of
            // (w + 2)^2 (alpha w + beta): two zeros at z = -1 and the analog
            // zero at 88200 rad/s, alpha = 2 fs + 88200, beta = 176400.
            RowAt(r, true, step, b);
            EXPECT_NEAR(b[3], -b[6], 1e-6f * std::fabs(b[6]));
            // Expanding (w^2 + 4w + 4)(alpha w + beta) and dividing by b0 cancels gain and
            // normalisation. At 44100 Hz the ratio is 176400 / 176400 = 1, so b1, b2 and b3 are 5,
            // 8 and 4 times b0.
            const double ratio = 176400.0 / (2.0 * r.iSampleRate + 88200.0);
            EXPECT_NEAR(b[1] / b[0], 4.0 + ratio, 1e-5);
            EXPECT_NEAR(b[2] / b[0], 4.0 + 4.0 * ratio, 1e-5);
            EXPECT_NEAR(b[3] / b[0], 4.0 * ratio, 1e-5);
        }
    }
}

TEST(InputTables, WeightsAndPositionCurvesAreTheSameAtEveryRate)
{
    // Bypass and filter weights add up to 1 at each entry. The tenth entry repeats the ninth, so
    // reading entry step + 1 at step 8 stays inside the weights.
    const float lowBypass[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const float lowFilter[10] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const float highBypass[10] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    const float highFilter[10] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0};
    for (const InputRateData& r : kInputRateData) {
        SCOPED_TRACE(r.iSampleRate);
        const float* t = r.afTable3;
        for (int k = 0; k < 10; ++k) {
            EXPECT_EQ(t[kInputLowCutLayout.iBypassWeights + k], lowBypass[k]);
            EXPECT_EQ(t[kInputLowCutLayout.iFilterWeights + k], lowFilter[k]);
            EXPECT_EQ(t[kInputHighCutLayout.iBypassWeights + k], highBypass[k]);
            EXPECT_EQ(t[kInputHighCutLayout.iFilterWeights + k], highFilter[k]);
        }
        for (const InputFilterLayout* layout : {&kInputLowCutLayout, &kInputHighCutLayout}) {
            const float* curve = t + layout->iPositionCurve;
            for (int k = 0; k < 23; ++k)
                EXPECT_EQ(curve[k], static_cast<float>(k / 23.0)) << k;
            // The curve stops short of 1: over 8 row steps 0.999999 becomes 7.999992, whose whole
            // part is 7, leaving row 8 as the upper neighbour. The value here is the float nearest
            // to 0.999999.
            EXPECT_EQ(curve[23], 0.999998987f);
            EXPECT_EQ(curve[24], 0.999998987f);
        }
    }
}

TEST(InputTables, InitialStateDescribesLowCutOffAndHighCutAt900Hz)
{
    for (const InputRateData& r : kInputRateData) {
        SCOPED_TRACE(r.iSampleRate);
        float lowRow[7], highRow[7];
        RowAt(r, false, 0, lowRow);
        RowAt(r, true, 0, highRow);

        const float* t1 = Table(r, 0);
        // Table 1 holds this 7-float head, the Low Cut row at 7 and 14, four zeros, the High Cut
        // row at 25 and 32, two ones, then zeros up to its end at 53.
        const float head[7] = {0, 0, 0, 0, 0, 1, 1};
        EXPECT_EQ(0, std::memcmp(t1, head, sizeof head));
        EXPECT_EQ(0, std::memcmp(t1 + 7, lowRow, sizeof lowRow));
        EXPECT_EQ(0, std::memcmp(t1 + 14, lowRow, sizeof lowRow));
        for (int k = 21; k < 25; ++k)
            EXPECT_EQ(t1[k], 0.0f);
        EXPECT_EQ(0, std::memcmp(t1 + 25, highRow, sizeof highRow));
        EXPECT_EQ(0, std::memcmp(t1 + 32, highRow, sizeof highRow));
        EXPECT_EQ(t1[39], 1.0f);
        EXPECT_EQ(t1[40], 1.0f);
        for (int k = 41; k < 53; ++k)
            EXPECT_EQ(t1[k], 0.0f);

        // Table 2 is entries 1..40 of table 1, so the smoothed values begin on their targets with
        // no distance to cover.
        EXPECT_EQ(0, std::memcmp(Table(r, 1), t1 + 1, 40 * sizeof(float)));

        const float memory[10] = {0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(0, std::memcmp(Table(r, 3), memory, sizeof memory));

        const float* t5 = Table(r, 4);
        // The first slot holds an integer's bits inside a float table, and memcpy reads them
        // without breaking the aliasing rules. Starting from -1 shows that the 0 came from the
        // table.
        int32_t firstUpdate = -1;
        std::memcpy(&firstUpdate, t5, sizeof firstUpdate);
        EXPECT_EQ(firstUpdate, 0);
        EXPECT_EQ(t5[1], 0.0f);
        EXPECT_EQ(t5[2], 1.0f);
        // The entry before each row is that filter's bypass weight and the one after it the filter
        // weight: 1 and 0 for Low Cut at step 0, 0 and 1 for High Cut at step 0.
        EXPECT_EQ(t5[3], 1.0f);
        EXPECT_EQ(0, std::memcmp(t5 + 4, lowRow, sizeof lowRow));
        EXPECT_EQ(t5[11], 0.0f);
        EXPECT_EQ(t5[12], 0.0f);
        EXPECT_EQ(0, std::memcmp(t5 + 13, highRow, sizeof highRow));
        EXPECT_EQ(t5[20], 1.0f);

        EXPECT_EQ(Table(r, 5)[0], 1.0f);
        EXPECT_EQ(Table(r, 6)[0], 0.0f);
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(Table(r, 7)[k], 0.0f);
    }
}

} // namespace
} // namespace Quorvel
