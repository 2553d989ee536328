/*
 * Checks the display curve, first by calling EqCurve directly and then through the model's
 * GetDisplayCurve. Frequencies are given in Hz and turned into fractions of 192 kHz, whatever rate
 * the model runs at, and levels are judged in decibels. The direct tests cover refusals, shelf,
 * cut and bell shapes and the mid bands' peaks. The holder tests compare its output exactly with a
 * direct call on the values it should have used.
 */
#include "models/eq/CQuorvelAmp_KestravinLabsEQ.h"
#include "models/eq/EqControlKernel.h"
#include "models/eq/EqCurve.h"
#include "models/eq/EqTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace Quorvel {
namespace {

using namespace eqtest;

std::vector<float> Points(std::initializer_list<double> hz)
{
    // Always divides by 192000, because the curve comes from the 192 kHz table even for a 44.1 kHz
    // model.
    std::vector<float> x;
    for (double f : hz)
        x.push_back(static_cast<float>(f / 192000.0));
    return x;
}

double Db(float linear)
{
    return 20.0 * std::log10(linear);
}

TEST(EqCurve, CountsAndRefusals)
{
    const std::vector<float> p = DefaultParams();
    // One entry more than the limit of 2000, so the same arrays serve the refused and the largest
    // accepted request. A magnitude cannot be negative, so -7 marks entries that were not written.
    std::vector<float> x(2001, 0.01f), out(2001, -7.0f);
    EXPECT_TRUE(EqCurve(out.data(), x.data(), 0, p.data(), 1));
    EXPECT_EQ(out[0], -7.0f) << "n = 0 writes nothing";
    EXPECT_TRUE(EqCurve(out.data(), x.data(), 5, p.data(), 1));
    EXPECT_NE(out[4], -7.0f);
    EXPECT_EQ(out[5], -7.0f) << "entries from n on stay";
    std::fill(out.begin(), out.end(), -7.0f);
    EXPECT_FALSE(EqCurve(out.data(), x.data(), 2001, p.data(), 1));
    EXPECT_EQ(out[0], -7.0f) << "a refused request writes nothing";
    EXPECT_FALSE(EqCurve(nullptr, x.data(), 3, p.data(), 1));
    EXPECT_FALSE(EqCurve(out.data(), nullptr, 3, p.data(), 1));
    EXPECT_TRUE(EqCurve(out.data(), x.data(), 2000, p.data(), 1));
}

TEST(EqCurve, ShelfAndDefaults)
{
    std::vector<float> p = DefaultParams();
    const std::vector<float> x = Points({20.0, 226.0, 1000.0, 5200.0});
    std::vector<float> out(x.size());
    ASSERT_TRUE(EqCurve(out.data(), x.data(), 4, p.data(), 1));
    EXPECT_NEAR(Db(out[1]), -3.0, 0.3) << "the low cut near 226 Hz";
    EXPECT_NEAR(Db(out[2]), 0.4, 0.2);
    EXPECT_NEAR(Db(out[3]), -3.0, 0.6) << "the high cut near 5.2 kHz";

    p[kEqParamLowType] = 0.0f;
    p[kEqParamLowGain] = 1.0f;
    ASSERT_TRUE(EqCurve(out.data(), x.data(), 4, p.data(), 1));
    // At 20 Hz the low shelf is near its full boost for gain 1.
    EXPECT_NEAR(Db(out[0]), 10.1, 0.2);
    std::vector<float> moved(x.size());
    p[kEqParamLowFrequency] = 0.05f;
    ASSERT_TRUE(EqCurve(moved.data(), x.data(), 4, p.data(), 1));
    // Only the low frequency value changed, and the block selects the shelf, so the results match
    // exactly rather than within a tolerance.
    EXPECT_EQ(moved, out) << "a shelf has no frequency";
}

TEST(EqCurve, BellsAtCentreGainAreFlat)
{
    std::vector<float> p = DefaultParams();
    // Type 0.5 selects the bell in both outer bands. With the gains left at their defaults all
    // four bands should be flat, so the product of the four stays within 0.02 dB of unity.
    p[kEqParamLowType] = p[kEqParamHighType] = 0.5f;
    std::vector<float> x;
    for (double hz : LogSweep(10.0, 95000.0, 300))
        x.push_back(static_cast<float>(hz / 192000.0));
    std::vector<float> out(x.size());
    ASSERT_TRUE(EqCurve(out.data(), x.data(), static_cast<int>(x.size()), p.data(), 1));
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(Db(out[i]), 0.0, 0.02) << x[i] * 192000.0;
}

// A mid band at full gain, the outer bands flat bells: the curve peaks at the
// stated frequencies, the low mid at +14.3 dB.
TEST(EqCurve, MidBandsPeakWhereStated)
{
    struct Case
    {
        int iGain, iFrequency;
        float fFrequency;
        double fHz;
    };
    const Case cases[] = {{kEqParamLowMidGain, kEqParamLowMidFrequency, 0.0f, 102.0},
                          {kEqParamLowMidGain, kEqParamLowMidFrequency, 1.0f, 2700.0},
                          {kEqParamHighMidGain, kEqParamHighMidFrequency, 0.0f, 406.0},
                          {kEqParamHighMidGain, kEqParamHighMidFrequency, 1.0f, 10300.0}};
    // A range of 1000 to 1 in 2000 steps puts neighbours about 0.35 % apart, well inside the 3 %
    // allowed for the peak position. 2000 is also the most points EqCurve accepts.
    std::vector<float> x;
    for (double hz : LogSweep(30.0, 30000.0, 2000))
        x.push_back(static_cast<float>(hz / 192000.0));
    for (const Case& c : cases) {
        std::vector<float> p = DefaultParams();
        // Flat outer bells replace the default cuts, which would otherwise pull down the ends of
        // the curve and could shift the peak.
        p[kEqParamLowType] = p[kEqParamHighType] = 0.5f;
        p[c.iGain] = 1.0f;
        p[c.iFrequency] = c.fFrequency;
        std::vector<float> out(x.size());
        ASSERT_TRUE(EqCurve(out.data(), x.data(), static_cast<int>(x.size()), p.data(), 1));
        // The index of the largest magnitude; x at the same index times 192000 gives the peak in
        // Hz.
        const size_t iPeak = static_cast<size_t>(std::max_element(out.begin(), out.end()) - out.begin());
        EXPECT_NEAR(x[iPeak] * 192000.0, c.fHz, 0.03 * c.fHz) << c.iGain << " at " << c.fFrequency;
        if (c.iGain == kEqParamLowMidGain) {
            EXPECT_NEAR(Db(out[iPeak]), 14.3, 0.1) << c.fFrequency;
        }
        else {
            EXPECT_GT(Db(out[iPeak]), 12.0) << c.fFrequency;
        }
    }
}

// The holder: mode 0 only, request values quantised, the same curve at every rate.
TEST(EqCurve, ThroughTheHolderAtEveryRate)
{
    const std::vector<float> x = Points({40.0, 300.0, 2500.0, 12000.0});
    std::vector<float> values = DefaultParams();
    values[kEqParamLowType] = 0.4f; // quantised to the bell
    values[kEqParamLowGain] = 0.8f;
    values[kEqParamHighMidGain] = 0.1f;
    std::vector<float> expected(x.size());
    std::vector<float> quantised = values;
    quantised[kEqParamLowType] = 0.5f;
    ASSERT_TRUE(EqCurve(expected.data(), x.data(), 4, quantised.data(), 1));
    // The lowest and highest rates must both give the one expected curve, as neither the block nor
    // the points depend on the instance rate.
    for (int rate : {44100, 192000}) {
        std::unique_ptr<CQuorvelKavrin> holder(CreateKestravinLabsEQModel(rate, 0));
        std::vector<float> out(x.size(), -1.0f);
        // The same request is refused in mode 1 and accepted in mode 0, so the mode alone decides
        // here.
        EXPECT_FALSE(holder->GetDisplayCurve(out.data(), x.data(), 4, 1, values.data()));
        ASSERT_TRUE(holder->GetDisplayCurve(out.data(), x.data(), 4, 0, values.data()));
        EXPECT_EQ(out, expected) << rate;
        std::vector<float> big(2001, 0.01f), bigOut(2001, -1.0f);
        EXPECT_FALSE(holder->GetDisplayCurve(bigOut.data(), big.data(), 2001, 0, nullptr));
        EXPECT_EQ(bigOut[0], -1.0f);
    }
}

// A request that carries fewer values than the twelve takes the rest from the
// model's own records.
TEST(EqCurve, ShortRequestsTakeTheRestFromTheModel)
{
    std::unique_ptr<CQuorvelKavrin> holder(CreateKestravinLabsEQModel(48000, 0));
    // Set on the model and not passed in the request, so it can reach the curve only through the
    // model's records.
    holder->SetVisibleParameterValue(kEqParamHighMidGain, 0.9f);
    const std::vector<float> x = Points({100.0, 2500.0, 9000.0});
    const float given[2] = {0.0f, 0.3f}; // "Low Type" shelf; "Low Frequency" (unused by a shelf)
    std::vector<float> out(x.size());
    // The final 2 is the number of values given: entries 0 and 1 come from the request and 2 to 11
    // from the model. The high mid gain of 0.9 must therefore show up in the result.
    ASSERT_TRUE(holder->GetDisplayCurve(out.data(), x.data(), 3, 0, given, 2));
    std::vector<float> expectedValues = DefaultParams();
    expectedValues[kEqParamLowType] = 0.0f;
    expectedValues[kEqParamLowFrequency] = 0.3f;
    expectedValues[kEqParamHighMidGain] = 0.9f;
    std::vector<float> expected(x.size());
    ASSERT_TRUE(EqCurve(expected.data(), x.data(), 3, expectedValues.data(), 1));
    EXPECT_EQ(out, expected);
}

} // namespace
} // namespace Quorvel
