// Knob moves through the input kernels: every filter the lookup can produce is
// stable, a full-range jump keeps each filter on its rows while it glides and
// lands exactly on the control kernel's row, and the output during the jump
// stays near the louder of its two steady ends.

#include "models/input/InputBlockKernel.h"
#include "models/input/InputLookup.h"
#include "models/input/InputTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace Quorvel {
namespace {

using test::InputKernelRig;

// Schur-Cohn step-down on the section's denominator, in double and apart from
// the kernels: w^3 - a1 w^2 - a2 w - a3 with w = z - 1 is monic in z,
// z^3 + c2 z^2 + c1 z + c0, and its roots lie inside the unit circle exactly
// when every reflection coefficient of the step-down has magnitude below 1.
// Returns the largest reflection magnitude (below 1: stable).
double LargestReflection(const float* den)
{
    const double a1 = den[0], a2 = den[1], a3 = den[2];
    // A(z) = 1 + p[1] z^-1 + p[2] z^-2 + p[3] z^-3.
    double p[4] = {1.0, -3.0 - a1, 3.0 + 2.0 * a1 - a2, -1.0 - a1 + a2 - a3};
    double worst = 0.0;
    for (int n = 3; n >= 1; --n) {
        const double k = p[n];
        worst = std::max(worst, std::fabs(k));
        if (std::fabs(k) >= 1.0)
            return worst;
        double q[4] = {1.0, 0.0, 0.0, 0.0};
        for (int i = 1; i < n; ++i)
            q[i] = (p[i] - k * p[n - i]) / (1.0 - k * k);
        for (int i = 0; i < 4; ++i)
            p[i] = q[i];
    }
    return worst;
}

TEST(InputKnobMove, StabilityCheckSeesAPoleOutsideTheCircle)
{
    // (z - 0.5)(z^2 - 2 r cos(0.3) z + r^2) written back in w = z - 1.
    auto denFromPoles = [](double real, double r, double theta, float* den) {
        const double c2 = -real - 2.0 * r * std::cos(theta);
        const double c1 = r * r + 2.0 * real * r * std::cos(theta);
        const double c0 = -real * r * r;
        // z^3 + c2 z^2 + c1 z + c0 = w^3 + (3 + c2) w^2 + (3 + 2 c2 + c1) w + (1 + c2 + c1 + c0)
        den[0] = static_cast<float>(-(3.0 + c2));
        den[1] = static_cast<float>(-(3.0 + 2.0 * c2 + c1));
        den[2] = static_cast<float>(-(1.0 + c2 + c1 + c0));
    };
    float den[3];
    denFromPoles(0.5, 0.99, 0.3, den);
    EXPECT_LT(LargestReflection(den), 1.0);
    denFromPoles(0.5, 1.01, 0.3, den);
    EXPECT_GE(LargestReflection(den), 1.0);
    denFromPoles(1.02, 0.9, 0.3, den);
    EXPECT_GE(LargestReflection(den), 1.0);
}

struct FilterCase
{
    const char* name;
    const InputFilterLayout& layout;
};
const FilterCase kFilters[] = {{"Low Cut", kInputLowCutLayout}, {"High Cut", kInputHighCutLayout}};

TEST(InputKnobMove, EveryLookupOfTheRowsIsStableAtEveryRate)
{
    for (const InputRateData& rate : kInputRateData) {
        for (const FilterCase& f : kFilters) {
            SCOPED_TRACE(testing::Message() << rate.iSampleRate << " " << f.name);
            // Every blend of two neighbouring rows, straight from the table...
            const float* den = rate.afTable3 + f.layout.iDenominators;
            for (int k = 0; k + 1 < kInputSteps; ++k)
                for (int j = 0; j <= 256; ++j) {
                    const float phi = static_cast<float>(j) / 256.0f;
                    float d[3];
                    for (int m = 0; m < 3; ++m)
                        d[m] = den[3 * k + m] + phi * (den[3 * k + 3 + m] - den[3 * k + m]);
                    ASSERT_LT(LargestReflection(d), 1.0) << "rows " << k << "-" << k + 1 << " at " << phi;
                }
            // ...and every position as the kernels read it.
            for (int j = 0; j <= 8192; ++j) {
                const float x = static_cast<float>(j) / 8192.0f;
                float num[4], d[3];
                LookupInputRows(rate.afTable3, f.layout, x, num, d);
                ASSERT_LT(LargestReflection(d), 1.0) << "position " << x;
            }
        }
    }
}

// --- Full-range jumps ----------------------------------------------------------

struct Move
{
    const char* name;
    float lowFrom, highFrom, lowTo, highTo;
};
// Each filter both ways, with the other filter off and at its far end.
const Move kMoves[] = {
    {"High Cut 1->0, Low Cut off", 0, 1, 0, 0},   {"High Cut 0->1, Low Cut off", 0, 0, 0, 1},
    {"High Cut 1->0, Low Cut 1", 1, 1, 1, 0},     {"High Cut 0->1, Low Cut 1", 1, 0, 1, 1},
    {"Low Cut 1->0, High Cut off", 1, 1, 0, 1},   {"Low Cut 0->1, High Cut off", 0, 1, 1, 1},
    {"Low Cut 1->0, High Cut 0", 1, 0, 0, 0},     {"Low Cut 0->1, High Cut 0", 0, 0, 1, 0},
};

// A 1 kHz sine at 0.3 peak on both channels, fed in host blocks.
class SineFeed
{
public:
    SineFeed(InputKernelRig& rig, int block) : m_rRig(rig), m_iBlock(block) {}

    // Runs seconds of sine; returns the largest output over the whole run and
    // over its last `tail` seconds.
    std::pair<float, float> Run(double seconds, double tail, const std::function<void()>& perBlock = {})
    {
        const double fs = static_cast<double>(m_rRig.Rate().iSampleRate);
        const int64_t total = std::llround(seconds * fs);
        const int64_t tailFrom = total - std::llround(tail * fs);
        std::vector<float> l(m_iBlock), r(m_iBlock);
        float all = 0.0f, last = 0.0f;
        for (int64_t done = 0; done < total; done += m_iBlock) {
            const int n = static_cast<int>(std::min<int64_t>(m_iBlock, total - done));
            for (int i = 0; i < n; ++i)
                l[i] = r[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 1000.0 * double(m_iSample + i) / fs));
            m_iSample += n;
            m_rRig.Process(l.data(), r.data(), n);
            for (int i = 0; i < n; ++i) {
                const float a = std::fmax(std::fabs(l[i]), std::fabs(r[i]));
                all = std::isfinite(a) ? std::fmax(all, a) : INFINITY;
                if (done + i >= tailFrom)
                    last = std::isfinite(a) ? std::fmax(last, a) : INFINITY;
            }
            if (perBlock)
                perBlock();
        }
        return {all, last};
    }

private:
    InputKernelRig& m_rRig;
    int m_iBlock;
    int64_t m_iSample = 0;
};

// True when a filter's smoothed coefficients are exactly the rows at its
// smoothed position.
bool OnRows(InputKernelRig& rig, int smoothedFilter, int positionSlot, const InputFilterLayout& layout)
{
    const float* smoothed = rig.Table(kInputSmoothed);
    float row[7];
    LookupInputRows(rig.Table(kInputCoefficients), layout, smoothed[positionSlot], row, row + 4);
    for (int m = 0; m < 7; ++m)
        if (smoothed[smoothedFilter + 2 + m] != row[m])
            return false;
    return true;
}

TEST(InputKnobMove, FiltersGlideOnTheirRowsAndLandExactlyOnTheTarget)
{
    for (const InputRateData& rate : kInputRateData) {
        for (const Move& move : kMoves) {
            SCOPED_TRACE(testing::Message() << rate.iSampleRate << " " << move.name);
            InputKernelRig rig(rate);
            rig.SetParams(move.lowFrom, move.highFrom, 0.0f);
            rig.RequestFirstUpdate();
            SineFeed feed(rig, 256);
            feed.Run(0.2, 0.1);
            ASSERT_EQ(rig.Table(kInputSmoothed)[kSmoothPositionsKept], 1.0f);

            rig.SetParams(move.lowTo, move.highTo, 0.0f);
            int offRows = 0;
            bool moved = false;
            feed.Run(1.0, 0.1, [&] {
                const float* smoothed = rig.Table(kInputSmoothed);
                moved = moved || smoothed[kSmoothLowCutPosition] != move.lowFrom ||
                        smoothed[kSmoothHighCutPosition] != move.highFrom;
                if (!OnRows(rig, kSmoothLowCut, kSmoothLowCutPosition, kInputLowCutLayout) ||
                    !OnRows(rig, kSmoothHighCut, kSmoothHighCutPosition, kInputHighCutLayout))
                    ++offRows;
            });
            EXPECT_TRUE(moved);
            EXPECT_EQ(offRows, 0);

            const float* smoothed = rig.Table(kInputSmoothed);
            const float* memory = rig.Table(kInputControlMemory);
            const float* targets = rig.Table(kInputControlOutputs);
            EXPECT_EQ(smoothed[kSmoothLowCutPosition], move.lowTo);
            EXPECT_EQ(smoothed[kSmoothHighCutPosition], move.highTo);
            EXPECT_EQ(memory[kMemPositions + 1], move.lowTo);
            EXPECT_EQ(memory[kMemPositions + 4], move.highTo);
            for (int m = 0; m < 7; ++m) {
                EXPECT_EQ(smoothed[kSmoothLowCut + 2 + m], targets[kOutLowCut + 1 + m]) << m;
                EXPECT_EQ(smoothed[kSmoothHighCut + 2 + m], targets[kOutHighCut + 1 + m]) << m;
            }
        }
    }
}

TEST(InputKnobMove, AFreshTableSetSettlesOnItsRowsWithoutAFirstUpdate)
{
    // Without a first update the coefficients follow the one-pole until both
    // filters sit exactly on their rows; then the positions are kept.
    InputKernelRig rig(kInputRateData[0]);
    rig.SetSteps(4, 4);
    SineFeed feed(rig, 256);
    feed.Run(0.05, 0.01);
    EXPECT_EQ(rig.Table(kInputSmoothed)[kSmoothPositionsKept], 0.0f);
    feed.Run(3.0, 0.1);
    EXPECT_EQ(rig.Table(kInputSmoothed)[kSmoothPositionsKept], 1.0f);
    EXPECT_EQ(rig.Table(kInputSmoothed)[kSmoothLowCutPosition], 0.5f);
    EXPECT_EQ(rig.Table(kInputSmoothed)[kSmoothHighCutPosition], 0.5f);
}

TEST(InputKnobMove, JumpsStayNearTheLouderSteadyEnd)
{
    double worst = 0.0;
    for (const InputRateData& rate : kInputRateData) {
        for (int block : {64, 256, 1024}) {
            for (const Move& move : kMoves) {
                SCOPED_TRACE(testing::Message() << rate.iSampleRate << " block " << block << " " << move.name);
                InputKernelRig rig(rate);
                rig.SetParams(move.lowFrom, move.highFrom, 0.0f);
                rig.RequestFirstUpdate();
                SineFeed feed(rig, block);
                const float before = feed.Run(0.5, 0.1).second;
                rig.SetParams(move.lowTo, move.highTo, 0.0f);
                // The slew takes 0.1 s; near the 900 Hz row the level at
                // 1 kHz is steep in the position, so ten time constants of
                // the 5 Hz pole bring it within 2 %.
                const float during = feed.Run(0.4, 0.1).first;
                const float settling = feed.Run(0.1, 0.1).second;
                const float after = feed.Run(0.5, 0.1).second;
                const double ratio = std::fmax(during, settling) / std::fmax(before, after);
                worst = std::max(worst, ratio);
                std::printf("%-30s %6lld Hz block %4d: before %.4f after %.4f peak %.4f ratio %.3f\n",
                            move.name, static_cast<long long>(rate.iSampleRate), block, before, after,
                            std::fmax(during, settling), ratio);
                EXPECT_LE(ratio, 1.25);
                // Settled within the slew and the smoothing.
                EXPECT_NEAR(settling, after, 0.02 * after);
            }
        }
    }
    std::printf("worst ratio %.3f\n", worst);
}

TEST(InputKnobMove, RandomAutomationOfEveryParameterStaysBounded)
{
    // New values for Low Cut, High Cut and _bypass every block or every 10 ms.
    for (const InputRateData& rate : kInputRateData) {
        for (const bool everyBlock : {true, false}) {
            SCOPED_TRACE(testing::Message() << rate.iSampleRate << (everyBlock ? " every block" : " every 10 ms"));
            InputKernelRig rig(rate);
            rig.RequestFirstUpdate();
            std::mt19937 gen(57 + static_cast<unsigned>(rate.iSampleRate));
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            const int block = 256;
            const int64_t fs = rate.iSampleRate;
            const int64_t every = everyBlock ? block : fs / 100;
            int64_t nextMove = 0;
            SineFeed feed(rig, block);
            float peak = 0.0f;
            int64_t sample = 0;
            for (int b = 0; b < 3 * fs / block; ++b) {
                if (sample >= nextMove) {
                    rig.SetParams(unit(gen), unit(gen), unit(gen) < 0.1f ? 1.0f : 0.0f);
                    nextMove += every;
                }
                peak = std::fmax(peak, feed.Run(static_cast<double>(block) / fs, 0.0).first);
                sample += block;
            }
            EXPECT_TRUE(std::isfinite(peak));
            EXPECT_LT(peak, 4.0f * 0.3f);
            std::printf("random automation %lld Hz %s: peak %.3f\n", static_cast<long long>(fs),
                        everyBlock ? "every block" : "every 10 ms", peak);
        }
    }
}

TEST(InputKnobMove, NoiseThroughAHighCutJumpAt192kStaysBounded)
{
    const InputRateData& rate = kInputRateData[5];
    for (int block : {64, 256, 1024}) {
        SCOPED_TRACE(block);
        InputKernelRig rig(rate);
        rig.SetParams(0.0f, 1.0f, 0.0f);
        rig.RequestFirstUpdate();
        std::mt19937 gen(7);
        std::normal_distribution<float> dist(0.0f, 0.1f);
        float inPeak = 0.0f, outPeak = 0.0f;
        std::vector<float> l(block), r(block);
        const int blocks = static_cast<int>(rate.iSampleRate) / block; // a second
        for (int b = 0; b < 2 * blocks; ++b) {
            if (b == blocks / 2)
                rig.SetParams(0.0f, 0.0f, 0.0f);
            for (int i = 0; i < block; ++i) {
                l[i] = dist(gen);
                r[i] = dist(gen);
                inPeak = std::fmax(inPeak, std::fmax(std::fabs(l[i]), std::fabs(r[i])));
            }
            rig.Process(l.data(), r.data(), block);
            for (int i = 0; i < block; ++i)
                outPeak = std::isfinite(l[i] + r[i])
                              ? std::fmax(outPeak, std::fmax(std::fabs(l[i]), std::fabs(r[i])))
                              : INFINITY;
        }
        std::printf("noise block %d: input peak %.3f output peak %.3f\n", block, inPeak, outPeak);
        EXPECT_LE(outPeak, 1.25f * inPeak);
    }
}

} // namespace
} // namespace Quorvel
