#include "models/comp/CompressorBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "models/common/CircuitKernelFrame.h"
#include "models/common/ResamplerCascade.h"
#include "models/comp/CompressorTables.h"

namespace
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const float* Coefficients(int iRate)
{
    return kCompressorModelTables[iRate].pData[0];
}

// The settled gain of the anti-imaging cascade for a constant input.
float AntiImagingDcGain(int iRate)
{
    const float* c = Coefficients(iRate);
    std::vector<float> states(20, 0.0f);
    std::vector<float> left(1024), right(1024);
    for (int block = 0; block < 40; ++block)
    {
        std::fill(left.begin(), left.end(), 1.0f);
        std::fill(right.begin(), right.end(), 1.0f);
        for (int k = 0; k < 5; ++k)
            circuit::DeltaBiquad::Process(c + 5 * k, states.data() + 4 * k, left.data(), right.data(), 1024);
    }
    EXPECT_EQ(left.back(), right.back());
    return left.back();
}

} // namespace

// The cascade restores the level lost by inserting three zeros per frame:
// 3.9786 by its coefficients (+11.995 dB).
TEST(CompressorBlocks, AntiImagingCascadeHasItsDcGain)
{
    for (int iRate : {kCompressorRate44, kCompressorRate48})
    {
        const float fGain = AntiImagingDcGain(iRate);
        EXPECT_NEAR(fGain, 3.9786f, 0.0005f) << iRate;
        EXPECT_NEAR(20.0 * std::log10(fGain), 11.995, 0.002) << iRate;
    }
}

// With the inserted zeros a constant passes at a quarter of that: 0.9947.
TEST(CompressorBlocks, AConstantPassesTheOversamplingAtItsDcGainOverFour)
{
    for (int iRate : {kCompressorRate44, kCompressorRate48})
    {
        std::vector<float> states(20, 0.0f), left(1024), right(1024);
        for (int block = 0; block < 40; ++block)
        {
            std::fill(left.begin(), left.begin() + 256, 1.0f);
            std::fill(right.begin(), right.begin() + 256, 1.0f);
            circuit::ResamplerCascade<5>::Interpolate(Coefficients(iRate) + kCoeffAntiImaging, states.data(),
                                                      left.data(), right.data(), 256, 4);
        }
        const float fMean = (left[1020] + left[1021] + left[1022] + left[1023]) / 4.0f;
        EXPECT_NEAR(fMean, 0.9947f, 0.0001f) << iRate;
    }
}

TEST(CompressorBlocks, BreakpointFunctionsTakeTheSegmentThatStartsAtTheInput)
{
    const float* c = Coefficients(kCompressorRate44);
    struct Case
    {
        int iTable;
        bool bSixteen;
        float x;
        float fExpected;
    };
    const Case cases[] = {
        {kCoeffToastyLadder, true, -1.0f, 0.0f},       {kCoeffToastyLadder, true, 0.0f, 0.0f},
        {kCoeffToastyLadder, true, 0.00093333336f, 0.0f}, {kCoeffToastyLadder, true, 0.001f, 0.2f},
        {kCoeffToastyLadder, true, 0.186f, 0.2f},      {kCoeffToastyLadder, true, 0.18666667f, 0.4f},
        {kCoeffToastyLadder, true, 0.4f, 0.6f},        {kCoeffToastyLadder, true, 0.5f, 0.8f},
        {kCoeffToastyLadder, true, 0.88f, 1.0f},       {kCoeffToastyLadder, true, 1e30f, 1.0f},
        {kCoeffToastyLadder, true, kNaN, 0.0f},        {kCoeffGainReductionClip, false, 0.9f, 0.0f},
        {kCoeffGainReductionClip, false, 0.95f, 0.5f}, {kCoeffGainReductionClip, false, 1.0f, 1.0f},
        {kCoeffInputClip, false, 0.99999994f, 0.0f},   {kCoeffInputClip, false, 1.0f, 1.0f},
        {kCoeffInputClip, false, 0.5f, 0.0f},          {kCoeffOutputClip, false, 7.0f, 1.0f},
        {kCoeffCleanClip, false, kNaN, 0.0f},
    };
    for (const Case& k : cases)
    {
        const float y = k.bSixteen ? comp::Breakpoints<16>(c + k.iTable, k.x) : comp::Breakpoints<4>(c + k.iTable, k.x);
        EXPECT_NEAR(y, k.fExpected, 1e-6f) << "table " << k.iTable << " x " << k.x;
    }
    // Just below a breakpoint the short ramp has started.
    EXPECT_NEAR(comp::Breakpoints<16>(c + kCoeffToastyLadder, 0.00096666667f), 0.1f, 1e-4f);
}

// The four-lane breakpoints give Breakpoints' floats, and a function that
// never falls reads the larger of two finite inputs as the larger reading;
// tables that fall, overshoot or go backwards are told apart.
TEST(CompressorBlocks, FourLaneBreakpointsAndTheLargerReading)
{
    const float* c = Coefficients(kCompressorRate44);
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> level(0.0f, 1.2f);
    for (int iTable : {kCoeffToastyLadder, kCoeffInputClip, kCoeffGainReductionClip})
    {
        const bool bSixteen = iTable == kCoeffToastyLadder;
        const float* t = c + iTable;
        EXPECT_TRUE(bSixteen ? comp::NeverFalls<16>(t) : comp::NeverFalls<4>(t)) << iTable;
        for (int i = 0; i < 2000; ++i)
        {
            const float a = level(gen), b = level(gen);
            const Float4 x{a, b, i % 7 == 0 ? kNaN : 0.99999994f, -a};
            const Float4 y = bSixteen ? comp::Breakpoints4<16>(t, x) : comp::Breakpoints4<4>(t, x);
            for (int lane = 0; lane < 4; ++lane)
            {
                const float expected = bSixteen ? comp::Breakpoints<16>(t, x[lane]) : comp::Breakpoints<4>(t, x[lane]);
                ASSERT_EQ(y[lane], expected) << iTable << " " << x[lane];
            }
            const float one = bSixteen ? comp::Breakpoints<16>(t, std::max(a, b)) : comp::Breakpoints<4>(t, std::max(a, b));
            ASSERT_EQ(one, std::max(y[0], y[1])) << iTable << " " << a << " " << b;
        }
    }
    // values, breakpoints, slopes
    const float falling[12] = {0, 1, 0.5f, 0.5f, 0, 1, 2, 3, 0, 0, 0, 0};
    const float negativeSlope[12] = {0, 1, 1, 1, 0, 1, 2, 3, 0, -0.1f, 0, 0};
    const float overshoot[12] = {0, 0, 1, 1, 0, 0.5f, 1, 2, 0, 3, 0, 0}; // the ramp reaches 1.5 before 1
    const float backwards[12] = {0, 0, 1, 1, 0, 2, 1, 3, 0, 0, 0, 0};
    const float rising[12] = {0, 0, 1, 1, 0, 0.5f, 1, 2, 0, 2, 0, 0}; // the ramp ends at the next value
    EXPECT_FALSE(comp::NeverFalls<4>(falling));
    EXPECT_FALSE(comp::NeverFalls<4>(negativeSlope));
    EXPECT_FALSE(comp::NeverFalls<4>(overshoot));
    EXPECT_FALSE(comp::NeverFalls<4>(backwards));
    EXPECT_TRUE(comp::NeverFalls<4>(rising));
}

TEST(CompressorBlocks, CentredLookupStaysInsideItsTable)
{
    // Five entries around a centre, fenced by NaN that a stray read would return.
    const float table[9] = {kNaN, kNaN, -2.0f, -1.0f, 0.0f, 1.0f, 2.0f, kNaN, kNaN};
    const float* pCentre = table + 4;
    const float fScale = 0.5f; // inputs +-2 reach the ends
    EXPECT_FLOAT_EQ(comp::CentredLookup(pCentre, 2, fScale, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(comp::CentredLookup(pCentre, 2, fScale, -0.5f), -0.5f);
    for (float x : {2.0f, 3.0f, 1e30f, kInf, kNaN})
    {
        const float y = comp::CentredLookup(pCentre, 2, fScale, x);
        EXPECT_TRUE(std::isfinite(y)) << x;
        EXPECT_NEAR(y, 2.0f, 1e-5f) << x;
        EXPECT_LT(y, 2.0f) << x; // the outermost interval, its fraction just below 1
    }
    for (float x : {-2.0f, -1e30f, -kInf})
        EXPECT_NEAR(comp::CentredLookup(pCentre, 2, fScale, x), -2.0f, 1e-6f) << x;

    // The output stage at +-40 reads the last interval of its 10,001 points.
    const float* pCurve = Coefficients(kCompressorRate44) + kCoeffSaturation;
    const float fTop = comp::CentredLookup(pCurve, 5000, 0.025f, 40.0f);
    EXPECT_GE(fTop, std::min(pCurve[4999], pCurve[5000]));
    EXPECT_LE(fTop, std::max(pCurve[4999], pCurve[5000]));
    EXPECT_NEAR(comp::CentredLookup(pCurve, 5000, 0.025f, -40.0f), pCurve[-5000], 1e-4f);
    EXPECT_EQ(comp::CentredLookup(pCurve, 5000, 0.025f, 0.0f), 0.0f);
}

TEST(CompressorBlocks, GainElementReadsItsTableByOctave)
{
    const float* L = Coefficients(kCompressorRate44) + kCoeffGainTable;
    EXPECT_EQ(comp::GainForControlVoltage(L, 5.0f), L[4]);   // t = 0.5
    EXPECT_EQ(comp::GainForControlVoltage(L, 2.5f), L[7]);   // t = 0.25
    EXPECT_EQ(comp::GainForControlVoltage(L, 0.0f), 1.0f);   // L[70]
    EXPECT_EQ(comp::GainForControlVoltage(L, std::ldexp(10.0f, -22)), L[67]);
    for (float cv : {-3.0f, kNaN, -kInf})
        EXPECT_EQ(comp::GainForControlVoltage(L, cv), 1.0f) << cv;
    for (float cv : {10.0f, 1e6f, kInf})
    {
        const float g = comp::GainForControlVoltage(L, cv);
        EXPECT_GE(g, L[1]) << cv; // above it by less than the float step
        EXPECT_NEAR(g, 0.011263551f, 1e-6f) << cv;
    }
    // The gain never rises as the control voltage grows.
    float fLast = 1.0f;
    for (float cv = 1e-9f; cv < 12.0f; cv *= 1.01f)
    {
        const float g = comp::GainForControlVoltage(L, cv);
        ASSERT_LE(g, fLast) << cv;
        fLast = g;
    }
}

TEST(CompressorBlocks, BlockSmoothedGainAtRestIsExact)
{
    const float kIn[5] = {0.3f, -1.0f, 7.0f, 1e-20f, -0.25f};
    float left[5], right[5];
    std::memcpy(left, kIn, sizeof kIn);
    std::memcpy(right, kIn, sizeof kIn);
    float fValue = 1.0f;
    const circuit::BlockSmoothing smoothing(0.999821901f, 5, false);
    circuit::ApplySmoothedGain(smoothing.Advance(fValue, 1.0f), left, right, 5);
    EXPECT_EQ(0, std::memcmp(left, kIn, sizeof kIn));
    EXPECT_EQ(0, std::memcmp(right, kIn, sizeof kIn));
    EXPECT_EQ(fValue, 1.0f);

    fValue = 0.0f;
    circuit::ApplySmoothedGain(smoothing.Advance(fValue, 0.0f), left, right, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(left[i] == 0.0f && !std::signbit(left[i]) && right[i] == 0.0f) << i;
}

// A ramp whose increment is no short binary fraction, over the longest call
// and an odd one: the last sample is the value the smoothing ends on, and the
// next call goes on from it without a step.
TEST(CompressorBlocks, BlockRampEndsOnTheSmoothedValueAndTheNextCallGoesOnFromIt)
{
    for (int iCount : {1024, 1000})
    {
        const circuit::BlockSmoothing smoothing(0.999821901f, iCount, false);
        float fValue = 0.3f;
        const float kTargets[2] = {0.9f, 0.1f};
        float fLast = 0.0f;
        for (int call = 0; call < 2; ++call)
        {
            const circuit::SmoothedRamp ramp = smoothing.Advance(fValue, kTargets[call]);
            comp::BlockRamp gain(ramp);
            ASSERT_GT(std::fabs(ramp.fInc), 1e-6f);
            for (int i = 0; i < iCount; ++i)
            {
                const float g = gain.Apply(i, Float4{1, 1, 1, 1})[0];
                if (i == 0 && call > 0) // no step at the call's edge: one increment on
                {
                    EXPECT_NEAR(g, fLast + ramp.fInc, 4e-7f) << iCount;
                }
                fLast = g;
            }
            EXPECT_FLOAT_EQ(fLast, fValue) << iCount << " call " << call; // ends on the smoothed value
        }
    }
}

TEST(CompressorBlocks, PeakHoldKeepsAPeakForItsLengthAcrossCalls)
{
    constexpr int kLength = 8820;
    float fHeld = 0.0f, fCounter = 0.0f;
    std::vector<float> samples(kLength + 20, 0.1f);
    samples[5] = -0.8f;
    // Cut into calls at odd places: the counter carries over as integer bits.
    int done = 0;
    for (int cut : {3, 4000, 7000, kLength + 20})
    {
        comp::PeakHold hold(&fHeld, &fCounter, kLength);
        for (; done < cut; ++done)
        {
            const float h = hold.Tick(samples[static_cast<size_t>(done)]);
            if (done >= 5 && done <= 5 + kLength)
            {
                ASSERT_EQ(h, -0.8f) << done;
            }
            if (done == 5 + kLength + 1)
            {
                ASSERT_EQ(h, 0.1f) << done;
            }
        }
    }
    // A sample of the held magnitude and the other sign replaces it.
    {
        comp::PeakHold hold(&fHeld, &fCounter, kLength);
        hold.Tick(-0.1f);
        EXPECT_EQ(hold.Held(), -0.1f);
    }
    // A held value that is no number is cleared, then overtaken.
    fHeld = kNaN;
    {
        comp::PeakHold hold(&fHeld, &fCounter, kLength);
        EXPECT_EQ(hold.Held(), 0.0f);
        hold.Tick(0.05f);
    }
    EXPECT_EQ(fHeld, 0.05f);
    fHeld = 0.5f;
    {
        comp::PeakHold hold(&fHeld, &fCounter, kLength);
        hold.Tick(kNaN);
        for (int i = 0; i < kLength + 1; ++i)
            hold.Tick(kNaN); // the hold ends on a NaN sample
    }
    EXPECT_EQ(fHeld, 0.0f);
}

// Run's shortcuts give Tick's held value and counter: plateaus of step
// readings (the meters' usual input), magnitudes too large for the tolerance,
// signed zeros, no numbers, and holds that end inside a run.
TEST(CompressorBlocks, PeakHoldRunMatchesTickByTick)
{
    std::mt19937 gen(4);
    const float levels[] = {0.0f, -0.0f, 0.125f, -0.125f, 0.5f, 1.0f, -1.0f, 3.0f, -3.0f, 1e30f, kNaN};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(levels)) - 1), run(1, 12);
    for (int trial = 0; trial < 300; ++trial)
    {
        const int iLength = trial % 3 == 0 ? 5 : 40;
        std::vector<float> samples;
        while (samples.size() < 97)
            samples.insert(samples.end(), static_cast<size_t>(run(gen)), levels[pick(gen) % (trial % 4 == 0 ? 11 : 7)]);
        float fHeldRun = 0.25f, fCountRun = 0.0f, fHeldTick = 0.25f, fCountTick = 0.0f;
        circuit::WriteIntSlot(&fCountRun, trial % 7);
        circuit::WriteIntSlot(&fCountTick, trial % 7);
        {
            comp::PeakHold byRun(&fHeldRun, &fCountRun, iLength);
            byRun.Run(samples.data(), 97);
            comp::PeakHold byTick(&fHeldTick, &fCountTick, iLength);
            for (int i = 0; i < 97; ++i)
                byTick.Tick(samples[static_cast<size_t>(i)]);
        }
        ASSERT_EQ(std::memcmp(&fHeldRun, &fHeldTick, sizeof(float)), 0) << trial << " " << fHeldRun << " " << fHeldTick;
        ASSERT_EQ(circuit::ReadIntSlot(&fCountRun), circuit::ReadIntSlot(&fCountTick)) << trial;
    }
}

// The same with holds shorter than a run of four, and a run's largest sample
// followed by one just below it: a hold that ends after the held peak, or a
// sample within the tolerance of it, replaces it.
TEST(CompressorBlocks, PeakHoldRunMatchesTickByTickForShortHolds)
{
    std::mt19937 gen(9);
    const float levels[] = {0.0f, 0.2f, 0.4f, 0.6f, -0.6f, std::nextafter(0.6f, 1.0f)}; // the last within the tolerance
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(levels)) - 1), run(1, 3);
    for (int trial = 0; trial < 400; ++trial)
    {
        const int iLength = trial % 5;
        std::vector<float> samples;
        while (samples.size() < 61)
            samples.insert(samples.end(), static_cast<size_t>(run(gen)), levels[pick(gen)]);
        float fHeldRun = 0.4f, fCountRun = 0.0f, fHeldTick = 0.4f, fCountTick = 0.0f;
        {
            comp::PeakHold byRun(&fHeldRun, &fCountRun, iLength);
            byRun.Run(samples.data(), 61);
            comp::PeakHold byTick(&fHeldTick, &fCountTick, iLength);
            for (int i = 0; i < 61; ++i)
                byTick.Tick(samples[static_cast<size_t>(i)]);
        }
        ASSERT_EQ(std::memcmp(&fHeldRun, &fHeldTick, sizeof(float)), 0) << trial << " " << fHeldRun << " " << fHeldTick;
        ASSERT_EQ(circuit::ReadIntSlot(&fCountRun), circuit::ReadIntSlot(&fCountTick)) << trial;
    }
}

// RunQuiet, and where the processor has AVX2 RunWide, give Tick's held value
// and counter: step readings whose runs switch between reaching the held step
// and not, levels below a held peak, holds that end inside a run of eight or
// are shorter than one, samples within the tolerance of the held peak, signed
// zeros, magnitudes too large for the tolerance, infinities and no numbers.
TEST(CompressorBlocks, PeakHoldRunsOfEightMatchTickByTick)
{
    __builtin_cpu_init();
    const bool bWide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    struct Method
    {
        const char* szName;
        void (comp::PeakHold::*pRun)(const float*, int);
        bool bAvailable;
    };
    const Method methods[] = {{"RunQuiet", &comp::PeakHold::RunQuiet, true},
                              {"RunWide", &comp::PeakHold::RunWide, bWide}};
    struct Case
    {
        std::vector<float> levels;
        int iLongestRun;
        std::vector<int> lengths;
    };
    const Case cases[] = {
        {{0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f}, 12, {40, 9600}},
        {{0.0f, 0.2f, 0.4f, 0.6f, -0.6f, std::nextafter(0.6f, 1.0f)}, 10, {0, 1, 3, 7, 8, 9}},
        {{0.0f, -0.0f, 0.125f, -0.125f, 1.0f, -1.0f, 3.0f, -3.0f, 1e30f, kInf, -kInf, kNaN}, 12, {5, 40}},
        {{0.01f, -0.02f, 0.03f, -0.05f, 0.05f, -0.9f}, 2, {40, 9600}}, // levels below a held peak
    };
    std::mt19937 gen(12);
    for (const Method& method : methods)
    {
        if (!method.bAvailable)
            continue;
        for (const Case& c : cases)
        {
            std::uniform_int_distribution<size_t> pick(0, c.levels.size() - 1);
            std::uniform_int_distribution<int> run(1, c.iLongestRun);
            for (int iLength : c.lengths)
                for (int trial = 0; trial < 100; ++trial)
                {
                    constexpr int kCount = 203;
                    std::vector<float> samples;
                    while (samples.size() < kCount)
                        samples.insert(samples.end(), static_cast<size_t>(run(gen)), c.levels[pick(gen)]);
                    const float fStart = c.levels[pick(gen)];
                    float fHeldRun = std::isfinite(fStart) ? fStart : 0.0f, fCountRun = 0.0f;
                    float fHeldTick = fHeldRun, fCountTick = 0.0f;
                    circuit::WriteIntSlot(&fCountRun, trial % (iLength + 1));
                    circuit::WriteIntSlot(&fCountTick, trial % (iLength + 1));
                    {
                        comp::PeakHold byRun(&fHeldRun, &fCountRun, iLength);
                        (byRun.*method.pRun)(samples.data(), kCount);
                        comp::PeakHold byTick(&fHeldTick, &fCountTick, iLength);
                        for (int i = 0; i < kCount; ++i)
                            byTick.Tick(samples[static_cast<size_t>(i)]);
                    }
                    ASSERT_EQ(std::memcmp(&fHeldRun, &fHeldTick, sizeof(float)), 0)
                        << method.szName << " " << iLength << " " << trial << " " << fHeldRun << " " << fHeldTick;
                    ASSERT_EQ(circuit::ReadIntSlot(&fCountRun), circuit::ReadIntSlot(&fCountTick))
                        << method.szName << " " << iLength << " " << trial;
                }
        }
    }
}

TEST(CompressorBlocks, FollowerJumpsUpAndDecaysTowardsItsInput)
{
    constexpr float k = 0.999821901f;
    float e = 0.0f;
    const float rise[1] = {0.7f};
    EXPECT_EQ(comp::Follow(e, rise, 1, k), 0.7f);
    std::vector<float> low(3892, 0.2f);
    comp::Follow(e, low.data(), static_cast<int>(low.size()), k);
    EXPECT_NEAR(e, 0.2f + 0.5f * std::pow(k, 3892.0f), 1e-4f);
    EXPECT_GE(e, 0.2f);
    std::vector<float> zeros(3892, 0.0f);
    e = 1.0f;
    comp::Follow(e, zeros.data(), 3892, k);
    EXPECT_NEAR(e, 0.5f, 0.001f); // half after 22 ms at 176.4 kHz
    e = kInf;
    comp::Follow(e, zeros.data(), 1, k);
    EXPECT_EQ(e, 0.0f);
    // A sample that is no number leaves a cleared state, not a poisoned one.
    const float bad[2] = {kNaN, 0.25f};
    e = 0.0f;
    comp::Follow(e, bad, 2, k);
    EXPECT_EQ(e, 0.0f);
    comp::Follow(e, bad + 1, 1, k);
    EXPECT_EQ(e, 0.25f);
}

TEST(CompressorBlocks, FlushKeepsTheThresholdAndClearsBelowIt)
{
    EXPECT_EQ(comp::Flushed(1e-30f), 1e-30f);
    EXPECT_EQ(comp::Flushed(-1e-30f), -1e-30f);
    EXPECT_EQ(comp::Flushed(9.9e-31f), 0.0f);
    EXPECT_EQ(comp::Flushed(kNaN), 0.0f);
    EXPECT_EQ(comp::Flushed(-kInf), 0.0f);
    EXPECT_EQ(comp::Flushed(0.5f), 0.5f);
}

// A section whose zero cancels its pole is a plain gain; with k = 0 the
// smoothed coefficients take their targets in the first sample.
TEST(CompressorBlocks, SmoothedSectionJumpsOnResetAndRunsAsItsSection)
{
    const float* c = Coefficients(kCompressorRate44) + kCoeffMainSection;
    float coeff[3] = {0.0f, 0.0f, 0.0f};
    float fState = 0.0f;
    for (int i = 0; i < 2000; ++i)
    {
        const float x = std::sin(0.01f * static_cast<float>(i));
        const float y = comp::SmoothedSectionTick(coeff, c, i == 0 ? 0.0f : 0.999821901f, fState, x);
        ASSERT_NEAR(y, c[0] * x, 1e-5f) << i;
    }
    EXPECT_EQ(coeff[0], c[0]);
    EXPECT_EQ(coeff[2], c[2]);
    fState = 1e-31f;
    comp::SmoothedSectionTick(coeff, c, 0.0f, fState, 0.0f);
    EXPECT_EQ(fState, 0.0f); // flushed in the same sample
    float v = 3.0f;
    EXPECT_EQ(comp::Smooth(v, 0.5f, 0.0f), 0.5f);
}
