#include "models/common/testing/KnobMoveTable.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A gain of 1 + 3·value (or, as a bell, 1 + 3·exp(-((value - 0.37) / 0.03)²)) that glides to a new value with a one-pole of time
// constant tau, optionally overshooting by `kick` for a millisecond after each
// move; NaN out when parameter 1 is above 0.99.
class GlidingGain : public circuit::KnobMoveProcessor {
public:
    explicit GlidingGain(double tau, float kick = 0.0f, bool bBell = false) : m_tau(tau), m_kick(kick), m_bBell(bBell) {}
    int ParameterCount() const override { return 2; }
    void Start(double rate, int, const std::vector<float>& values) override
    {
        m_rate = rate;
        m_values = values;
        m_gain = Target();
        m_kickLeft = 0;
        ++m_starts;
    }
    void SetParameter(int i, float v) override
    {
        m_values[static_cast<std::size_t>(i)] = v;
        m_kickLeft = static_cast<int>(m_rate / 1000.0);
    }
    void Process(const float* const* in, float* const* out, int n) override
    {
        const double a = 1.0 - std::exp(-1.0 / (m_tau * m_rate));
        for (int i = 0; i < n; ++i) {
            m_gain += a * (Target() - m_gain);
            const float g = static_cast<float>(m_gain) + (m_kickLeft > 0 ? m_kick : 0.0f);
            m_kickLeft = std::max(0, m_kickLeft - 1);
            const float bad = m_values[1] > 0.99f ? NAN : 0.0f;
            out[0][i] = g * in[0][i] + bad;
            out[1][i] = g * in[1][i] + bad;
        }
    }
    int m_starts = 0;

private:
    double Target() const
    {
        const double v = m_values[0];
        return 1.0 + 3.0 * (m_bBell ? std::exp(-std::pow((v - 0.37) / 0.03, 2.0)) : v);
    }
    double m_tau;
    float m_kick;
    bool m_bBell;
    double m_rate = 48000.0;
    std::vector<float> m_values;
    double m_gain = 1.0;
    int m_kickLeft = 0;
};

TEST(KnobMoveTable, AJumpReportsBothEndsTheSettleTimeAndTheSettledLevel)
{
    GlidingGain gain(0.02);
    circuit::KnobMoveTable table(gain, 48000.0, 256);
    circuit::KnobJump jump{"gain up", {0.0f, 0.0f}, 0, 1.0f, 0};
    const circuit::KnobJumpResult r = table.Jump(jump);
    EXPECT_TRUE(r.bFinite);
    EXPECT_NEAR(r.fSteadyBefore, 0.3f, 0.001f);
    EXPECT_NEAR(r.fSteadyAfter, 1.2f, 0.002f);
    EXPECT_NEAR(r.fLoudestSteady, 1.2f, 0.002f);
    EXPECT_NEAR(r.Ratio(), 1.0f, 0.002f);
    EXPECT_NEAR(r.SettledRatio(), 1.0f, 0.002f);
    // The gain's gap of 3 closes to within 2 % of 4 after tau·ln(3 / 0.08),
    // seen to one window of ten tone periods.
    EXPECT_NEAR(r.fSettleSeconds, 0.02 * std::log(3.0 / 0.08), 0.01);
    EXPECT_EQ(gain.m_starts, 2); // the end setting's steady run, then the jump
}

TEST(KnobMoveTable, AnOvershootShowsInThePeak)
{
    GlidingGain gain(0.01, 2.0f);
    circuit::KnobMoveTable table(gain, 96000.0, 64);
    circuit::KnobJump jump{"gain down", {1.0f, 0.0f}, 0, 0.0f, 0};
    const circuit::KnobJumpResult r = table.Jump(jump);
    EXPECT_NEAR(r.fLoudestSteady, 1.2f, 0.002f);
    EXPECT_GT(r.Ratio(), 1.4f); // a tone period at a gain of about 4 + 2
}

// A narrow bell between the grid's points: the search finds its top, and the
// way back reuses every steady level measured on the way out.
TEST(KnobMoveTable, TheLoudestSettingPassedIsFoundBetweenTheGridPoints)
{
    GlidingGain bell(0.001, 0.0f, true);
    circuit::KnobMoveTable table(bell, 44100.0, 256);
    circuit::KnobJump jump{"bell across", {0.0f, 0.0f}, 0, 1.0f, 7};
    circuit::KnobJumpResult r = table.Jump(jump);
    EXPECT_NEAR(r.fLoudestSteady, 1.2f, 0.012f);
    EXPECT_NEAR(r.fSteadyAfter, 0.3f, 0.001f);
    const int starts = bell.m_starts;
    jump.vSetting[0] = 1.0f;
    jump.fTo = 0.0f;
    r = table.Jump(jump);
    EXPECT_NEAR(r.fLoudestSteady, 1.2f, 0.012f);
    EXPECT_EQ(bell.m_starts, starts + 1);
}

TEST(KnobMoveTable, RandomAutomationCountsItsChangesAndCatchesNonFiniteOutput)
{
    GlidingGain gain(0.001);
    circuit::KnobMoveTable table(gain, 44100.0, 1024);
    circuit::KnobAutomation a{{0.5f, 0.0f}, {0}, 0.0, 1.0, 7};
    circuit::KnobAutomationResult r = table.RandomAutomation(a);
    EXPECT_TRUE(r.bFinite);
    EXPECT_EQ(r.iChanges, 44); // ceil(44,100 / 1,024) blocks
    EXPECT_LE(r.fPeak, 1.2f);
    EXPECT_GT(r.fPeak, 0.5f);

    a.fIntervalSeconds = 0.01; // 441 frames: changes split the 1,024-frame blocks
    r = table.RandomAutomation(a);
    EXPECT_EQ(r.iChanges, 100);

    a.vSetting[1] = 1.0f;
    r = table.RandomAutomation(a);
    EXPECT_FALSE(r.bFinite);
}

} // namespace
