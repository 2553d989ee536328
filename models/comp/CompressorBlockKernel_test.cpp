#include "models/comp/CompressorBlockKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/testing/AllocationHook.h"
#include "models/comp/CompressorBlocks.h"
#include "models/comp/CompressorKernelHarness.h"
#include "models/comp/testing/CompressorSignals.h"

namespace
{

using namespace comp_test;

constexpr int kFamilyRates[2] = {kCompressorRate44, kCompressorRate48};

struct FamilyFigures
{
    double fRate;
    double fAntiImagingPassEdge; // Hz
    double fAntiImagingStopEdge;
    double fDecimationPassEdge;
    double fDecimationCorner;   // -3 dB
    double fDecimationStopEdge;
    int iCrossfadeFrames;
    int iAwakeFrames;
    int iLedHold;
};

constexpr FamilyFigures kFigures[2] = {
    {44100.0, 20800.0, 23110.0, 20000.0, 21160.0, 23130.0, 2205, 48510, 8820},
    {48000.0, 22600.0, 25150.0, 21770.0, 23040.0, 25170.0, 2400, 52800, 9600},
};

} // namespace

TEST(CompressorKernel, RecordHoldsTheFamilysConstants)
{
    const CompressorKernelRecord r44 = MakeCompressorKernelRecord(44100.0, 4);
    const CompressorKernelRecord r48 = MakeCompressorKernelRecord(48000.0, 4);
    EXPECT_EQ(r44.fKs, 0.999821901f);
    EXPECT_EQ(r48.fKs, 0.999836385f);
    EXPECT_EQ(r44.iHold100, 17640);
    EXPECT_EQ(r48.iHold50, 9600);
    EXPECT_EQ(r44.iCapacity, 256);
    EXPECT_EQ(r44.frame.fBypassStep, 0.000453514745f);
    EXPECT_EQ(r48.frame.fHoldDecay, 9.469697e-6f);
}

// The resampling filters by their coefficients; -14.46 dB at half the host
// rate computes as -14.455.
TEST(CompressorKernel, ResamplingFiltersMeetTheirFigures)
{
    for (int f = 0; f < 2; ++f)
    {
        const FamilyFigures& fig = kFigures[f];
        SCOPED_TRACE(fig.fRate);
        const double fs = 4.0 * fig.fRate;
        const float* anti = kCompressorModelTables[kFamilyRates[f]].pData[0] + kCoeffAntiImaging;
        const float* deci = kCompressorModelTables[kFamilyRates[f]].pData[0] + kCoeffDecimation;
        for (double hz = 20.0; hz <= fig.fAntiImagingPassEdge; hz += 10.0)
        {
            const double db = CascadeDb(anti, 5, hz, fs);
            ASSERT_GE(db, 11.94 - 0.01) << hz;
            ASSERT_LE(db, 12.04 + 0.01) << hz;
        }
        EXPECT_NEAR(CascadeDb(anti, 5, fig.fRate / 2.0, fs), -14.455, 0.011);
        const double fAntiPass = CascadeDb(anti, 5, 1000.0, fs);
        for (double hz = fig.fAntiImagingStopEdge; hz <= fs / 2.0; hz += 10.0)
            ASSERT_LE(CascadeDb(anti, 5, hz, fs), fAntiPass - 59.1 + 0.01) << hz;

        for (double hz = 20.0; hz <= fig.fDecimationPassEdge; hz += 10.0)
        {
            const double db = CascadeDb(deci, 6, hz, fs);
            ASSERT_GE(db, 13.85 - 0.01) << hz;
            ASSERT_LE(db, 14.20 + 0.01) << hz;
        }
        const double fPass = 20.0 * std::log10(5.10);
        double fCorner = 0.0;
        for (double hz = 15000.0; hz < fig.fRate / 2.0; hz += 1.0)
            if (CascadeDb(deci, 6, hz, fs) < fPass - 3.0)
            {
                fCorner = hz;
                break;
            }
        EXPECT_NEAR(fCorner, fig.fDecimationCorner, 0.005 * fig.fDecimationCorner);
        EXPECT_NEAR(CascadeDb(deci, 6, fig.fRate / 2.0, fs), fPass - 26.45, 0.05);
        for (double hz = fig.fDecimationStopEdge; hz <= fs / 2.0; hz += 10.0)
            ASSERT_LE(CascadeDb(deci, 6, hz, fs), fPass - 60.0 + 0.01) << hz;
    }
}

TEST(CompressorKernel, AnImpulsePeaksAtTheLatency)
{
    for (int iRate : kFamilyRates)
    {
        CompressorKernelHarness h(iRate);
        h.params[kCompParamRatio] = 0.2f; // "1:1"
        std::vector<float> in(2000, 0.0f);
        in[1000] = 0.5f;
        const std::vector<float> out = h.Process(in);
        const auto peak = std::max_element(out.begin(), out.end(), [](float a, float b) {
            return std::fabs(a) < std::fabs(b);
        });
        EXPECT_EQ(peak - out.begin(), 1004) << iRate;
    }
}

// Mid-band sine, nothing on the sidechain: the clean tap at "Bypass", the
// saturating branch at the other positions.
TEST(CompressorKernel, MidBandLevelsAtEveryRatioPosition)
{
    for (int f = 0; f < 2; ++f)
        for (float fRatio : {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f})
        {
            CompressorKernelHarness h(kFamilyRates[f]);
            h.params[kCompParamRatio] = fRatio;
            const int n = static_cast<int>(kFigures[f].fRate);
            const std::vector<float> in = Sine(n, 1000.0, kFigures[f].fRate, 0.05f);
            const std::vector<float> out = h.Process(in);
            const double db = 20.0 * std::log10(Rms(out, n / 2) / Rms(in, n / 2));
            const double expected = fRatio == 0.0f ? 20.0 * std::log10(4.95) : -0.24;
            EXPECT_NEAR(db, expected, 0.05) << kFigures[f].fRate << " Ratio " << fRatio;
        }
}

TEST(CompressorKernel, BypassCrossfadesToTheDelayedInput)
{
    for (int f = 0; f < 2; ++f)
    {
        CompressorKernelHarness h(kFamilyRates[f]);
        std::vector<float> outL, outR;
        const int iFrames = BypassCrossfadeFrames(h, kFigures[f].fRate, &outL, &outR);
        EXPECT_EQ(iFrames, kFigures[f].iCrossfadeFrames) << kFigures[f].fRate;
        EXPECT_EQ(outR, outL);
    }
}

// At "Bypass" with a silent main input a sidechain burst keeps the model awake
// for 1.1 s after its end; 5.00000006e-8 counts as silence; a reset wakes it.
TEST(CompressorKernel, SidechainKeepsTheModelAwake)
{
    for (int f = 0; f < 2; ++f)
    {
        CompressorKernelHarness h(kFamilyRates[f]);
        const int iInterval = h.Info().iControlInterval;
        const int iAwake = AwakeFramesAfterABurst(h, kFigures[f].fRate, kFigures[f].iAwakeFrames);
        EXPECT_NEAR(iAwake, kFigures[f].iAwakeFrames, iInterval) << kFigures[f].fRate;
        std::vector<float> silence(static_cast<size_t>(iInterval), 0.0f), out(static_cast<size_t>(iInterval));
        std::vector<float> threshold(static_cast<size_t>(iInterval), 5.00000006e-8f);
        h.Process(silence.data(), silence.data(), out.data(), out.data(), threshold.data(), threshold.data(),
                  iInterval);
        EXPECT_LT(h.Meters()[kCompMeterActivity], 0.5f);
        std::fill(threshold.begin(), threshold.end(), std::nextafter(5.00000006e-8f, 1.0f));
        h.Process(silence.data(), silence.data(), out.data(), out.data(), threshold.data(), threshold.data(), 1);
        EXPECT_EQ(h.Meters()[kCompMeterActivity], 1.0f);
        // Asleep again, then woken by a reset.
        for (int i = 0; i < 2 * kFigures[f].iAwakeFrames / iInterval; ++i)
            h.Process(silence.data(), silence.data(), out.data(), out.data(), nullptr, nullptr, iInterval);
        ASSERT_LT(h.Meters()[kCompMeterActivity], 0.5f);
        h.Reset();
        h.Process(silence.data(), silence.data(), out.data(), out.data(), nullptr, nullptr, 1);
        EXPECT_EQ(h.Meters()[kCompMeterActivity], 1.0f);
    }
}

TEST(CompressorKernel, InputMetersAndClipDetector)
{
    CompressorKernelHarness h(kCompressorRate44);
    h.params[kCompParamRatio] = 0.2f;
    const int n = 4410;
    h.Process(Sine(n, 997.0, 44100.0, 1.0f));
    EXPECT_NEAR(std::fabs(h.Meters()[kCompMeterInputL]), 1.0f, 0.01f);
    EXPECT_EQ(h.Meters()[kCompMeterInputClip], 0.0f);

    h.Process(std::vector<float>(n, 1.5f)); // above +3.1 dBFS
    EXPECT_EQ(h.Meters()[kCompMeterInputClip], 1.0f);
    h.Process(std::vector<float>(512, 0.0f)); // the filter has rung out after one call
    const float fBefore = h.Meters()[kCompMeterInputClip];
    h.Process(std::vector<float>(256, 0.0f));
    EXPECT_NEAR(h.Meters()[kCompMeterInputClip] / fBefore, std::pow(0.999821901f, 1024.0f), 1e-4f);

    CompressorKernelHarness held(kCompressorRate48);
    held.Process(std::vector<float>(300, -0.8f));
    EXPECT_LT(held.Meters()[kCompMeterInputL], -0.79f);
}

TEST(CompressorKernel, CleanClipStartsAtFourPointTwoOne)
{
    for (float fAmplitude : {4.0f, 4.4f})
    {
        CompressorKernelHarness h(kCompressorRate44);
        h.params[kCompParamRatio] = 0.2f;
        h.Process(Sine(4410, 1000.0, 44100.0, fAmplitude));
        EXPECT_EQ(h.Meters()[kCompMeterCleanClip] > 0.5f, fAmplitude > 4.21f) << fAmplitude;
    }
}

// The ladder reads the post-gain signal: input x 18.42 x 0.501 x 0.0661 at "1:1".
TEST(CompressorKernel, ToastyWarmLadderAndGainReductionClip)
{
    const float fPostGainPerInput = 18.4247246f * 0.501187205f * 0.06609425f;
    struct Case
    {
        float fPostGain;
        float fLadder;
        float fClip;
    };
    const Case cases[] = {{0.012f, 0.0f, 0.0f}, {0.05f, 0.2f, 0.0f}, {2.5f, 0.2f, 0.0f}, {14.0f, 1.0f, 1.0f}};
    for (const Case& c : cases)
    {
        CompressorKernelHarness h(kCompressorRate44);
        h.params[kCompParamRatio] = 0.2f;
        h.Process(Sine(8820, 1000.0, 44100.0, c.fPostGain / fPostGainPerInput));
        EXPECT_FLOAT_EQ(h.Meters()[kCompMeterToastyWarm], c.fLadder) << c.fPostGain;
        // The follower is read after the call's last sample, between two peaks.
        EXPECT_NEAR(h.Meters()[kCompMeterGainRedClip], c.fClip, 0.01f) << c.fPostGain;
    }
}

// After a loud passage, calls of silence one control interval long (1,024
// internal samples at every rate): the ladder holds its top step for 50 ms
// and then reads the silence, while the clip follower decays from 1 by Ks
// per internal sample. Both states live in neighbouring slots.
TEST(CompressorKernel, ToastyWarmHoldAndGainReductionClipFollowTheSilenceAfterALoudPassage)
{
    struct Case
    {
        int iRate;
        double fRate;
        float fKs;
        int iHold50; // internal samples
    };
    const Case cases[] = {{kCompressorRate44, 44100.0, 0.999821901f, 8820},
                          {kCompressorRate192, 192000.0, 0.999836385f, 9600}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fRate);
        CompressorKernelHarness h(c.iRate);
        h.params[kCompParamRatio] = 0.2f;
        const int iInterval = h.Info().iControlInterval;
        const int iCall = iInterval * h.Info().iOversampling;
        ASSERT_EQ(iCall, 1024);
        // About 18 after the gain stage: the ladder's top step (13.2) most of each cycle.
        h.Process(Sine(8 * iInterval, 1000.0, c.fRate, 30.0f));
        ASSERT_EQ(h.Meters()[kCompMeterToastyWarm], 1.0f);
        ASSERT_GT(h.Meters()[kCompMeterGainRedClip], 0.99f);
        const double fPerCall = std::pow(static_cast<double>(c.fKs), iCall);
        // Each call's decay is 1,024 float products, each rounded by half an ulp.
        const double fRounding = iCall * std::ldexp(1.0, -24);
        const std::vector<float> silence(static_cast<size_t>(iInterval), 0.0f);
        double fPrevious = 0.0;
        for (int k = 1; k <= 10; ++k)
        {
            SCOPED_TRACE(k);
            h.Process(silence);
            // The last top-step sample lies within half a cycle of the passage's
            // end (88 or 96 internal samples), well inside the margin of the
            // last held call (628 and 384 samples).
            const bool bHeld = k * iCall < c.iHold50;
            EXPECT_EQ(h.Meters()[kCompMeterToastyWarm], bHeld ? 1.0f : 0.0f);
            const double fClip = h.Meters()[kCompMeterGainRedClip];
            if (k == 1) // about 0.83 or 0.85, give or take those 100 samples
                EXPECT_NEAR(fClip / fPerCall, 1.0, 0.02);
            else
                EXPECT_NEAR(fClip / fPrevious, fPerCall, fPerCall * fRounding);
            fPrevious = fClip;
        }
        // At the end 44.1 kHz shows 0.16, 192 kHz 0.19: the follower never went back to 0.
        EXPECT_NEAR(fPrevious, std::pow(fPerCall, 10.0), 0.02 * std::pow(fPerCall, 10.0));
    }
}

TEST(CompressorKernel, OutputClipAndLevels)
{
    CompressorKernelHarness h(kCompressorRate44);
    h.params[kCompParamRatio] = 0.2f;
    const std::vector<float> out = h.Process(Sine(8820, 1000.0, 44100.0, 0.1f));
    EXPECT_NEAR(std::fabs(h.Meters()[kCompMeterOutputL]), Peak(out, 4410) / 5.10f, 0.02f * Peak(out, 4410) / 5.10f);
    EXPECT_EQ(h.Meters()[kCompMeterOutputClip], 0.0f);
    h.Process(Sine(256, 1000.0, 44100.0, 100.0f)); // drives the output stage into its rails
    h.Process(std::vector<float>(1, 0.0f));
    EXPECT_GT(h.Meters()[kCompMeterOutputClip], 0.99f);
    h.Process(std::vector<float>(4410, 0.0f));
    EXPECT_NEAR(h.Meters()[kCompMeterOutputClip], 0.043f, 0.003f);
}

TEST(CompressorKernel, GainStaysAtOneWithoutASidechain)
{
    struct Case
    {
        float fRatio;
        float fGain;
        float fTolerance;
    };
    const Case cases[] = {{0.0f, 1.0f, 0.0f}, {0.2f, 1.0f, 0.0f}, {0.4f, 0.99996f, 0.00002f},
                          {0.6f, 1.0f, 0.0f}, {0.8f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}};
    for (const Case& c : cases)
    {
        CompressorKernelHarness h(kCompressorRate48);
        h.params[kCompParamRatio] = c.fRatio;
        h.params[kCompParamThreshold] = 1.0f;
        h.Process(Sine(96000, 500.0, 48000.0, 0.5f));
        EXPECT_NEAR(h.Meters()[kCompMeterGainReduction], c.fGain, c.fTolerance) << c.fRatio;
    }
}

TEST(CompressorKernel, SaturatingSidechainSettlesAtTheTablesFloor)
{
    CompressorKernelHarness h(kCompressorRate44);
    h.params[kCompParamRatio] = 1.0f;
    h.params[kCompParamThreshold] = 1.0f;
    h.params[kCompParamAttack] = 0.0f;
    const std::vector<float> side = Sine(256, 1000.0, 44100.0, 1.0f);
    const std::vector<float> main = Sine(256, 440.0, 44100.0, 0.1f);
    float fLowest = 1.0f;
    for (int call = 0; call < 1200; ++call)
    {
        h.Process(main, &side);
        fLowest = std::min(fLowest, h.Meters()[kCompMeterGainReduction]);
    }
    const float fFloor = 0.011263551f;
    EXPECT_GE(fLowest, fFloor);
    EXPECT_NEAR(h.Meters()[kCompMeterGainReduction], fFloor, 2e-4f);
    EXPECT_EQ(h.Meters()[kCompMeterGRLeds], 1.0f);
}

// A loud sidechain lowers the output; the main input alone does not.
TEST(CompressorKernel, OnlyTheSidechainDrivesTheDetector)
{
    const std::vector<float> main = Sine(44100, 1000.0, 44100.0, 0.2f);
    const std::vector<float> side = Sine(44100, 200.0, 44100.0, 0.5f);
    CompressorKernelHarness plain(kCompressorRate44), keyed(kCompressorRate44);
    const std::vector<float> a = plain.Process(main);
    const std::vector<float> b = keyed.Process(main, &side);
    EXPECT_LT(Rms(b, 22050), 0.7 * Rms(a, 22050));
    EXPECT_GT(Rms(a, 22050), 0.9 * Rms(main, 22050));
}

TEST(CompressorKernel, MonoInputAndMonoOutput)
{
    CompressorKernelHarness stereo(kCompressorRate48), mono(kCompressorRate48);
    const std::vector<float> in = Sine(2000, 700.0, 48000.0, 0.2f);
    std::vector<float> junk(in.size(), 0.9f);
    std::vector<float> sL(in.size()), sR(in.size()), mL(in.size()), mR(in.size(), 7.0f);
    stereo.Process(in.data(), in.data(), sL.data(), sR.data(), nullptr, nullptr, 2000);
    mono.monoIn = true;
    mono.monoOut = true;
    mono.Process(in.data(), junk.data(), mL.data(), mR.data(), nullptr, nullptr, 2000);
    for (size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_EQ(mL[i], sL[i] + sR[i]) << i;
        ASSERT_EQ(mR[i], 7.0f) << i;
    }
}

// After a reset at fixed settings, where the calls begin does not matter.
TEST(CompressorKernel, CallsOfOneFiveAndThirtySevenFramesEqualOneOfFortyThree)
{
    const std::vector<float> in = Sine(43, 3000.0, 44100.0, 0.4f);
    const std::vector<float> side = Sine(43, 150.0, 44100.0, 0.8f);
    std::vector<float> whole(43), pieces(43), junk(43);
    CompressorKernelHarness a(kCompressorRate44), b(kCompressorRate44);
    for (CompressorKernelHarness* h : {&a, &b})
    {
        h->params[kCompParamRatio] = 1.0f;
        h->Control(true);
    }
    a.Audio(in.data(), in.data(), whole.data(), junk.data(), side.data(), side.data(), 43);
    int done = 0;
    for (int n : {1, 5, 37})
    {
        b.Audio(in.data() + done, in.data() + done, pieces.data() + done, junk.data(), side.data() + done,
                side.data() + done, n);
        done += n;
    }
    EXPECT_EQ(whole, pieces);
    EXPECT_EQ(a.Table(1), b.Table(1));
    EXPECT_EQ(a.Table(7), b.Table(7));
}

TEST(CompressorKernel, SidechainCountsOutsideTheirRangeAndMissingChannels)
{
    const std::vector<float> main = Sine(4410, 1000.0, 44100.0, 0.2f);
    const std::vector<float> side = Sine(4410, 200.0, 44100.0, 0.5f);
    std::vector<float> ref(main.size()), out(main.size()), junk(main.size());
    CompressorKernelHarness two(kCompressorRate44), many(kCompressorRate44), none(kCompressorRate44),
        negative(kCompressorRate44), missing(kCompressorRate44);
    two.Process(main.data(), main.data(), ref.data(), junk.data(), side.data(), side.data(), 4410);
    many.sidechainChannels = 7;
    many.Process(main.data(), main.data(), out.data(), junk.data(), side.data(), side.data(), 4410);
    EXPECT_EQ(out, ref);
    none.sidechainChannels = 0;
    none.Process(main.data(), main.data(), ref.data(), junk.data(), nullptr, nullptr, 4410);
    negative.sidechainChannels = -3;
    negative.Process(main.data(), main.data(), out.data(), junk.data(), side.data(), side.data(), 4410);
    EXPECT_EQ(out, ref);
    missing.Process(main.data(), main.data(), out.data(), junk.data(), nullptr, nullptr, 4410);
    EXPECT_EQ(out, ref);
}

TEST(CompressorKernel, NonFiniteInputsLeaveTheNextCallFinite)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    for (float bad : {kNaN, kInf, -kInf})
        for (bool bOnSidechain : {false, true})
        {
            CompressorKernelHarness h(kCompressorRate44);
            h.params[kCompParamRatio] = 1.0f;
            std::vector<float> in = Sine(256, 1000.0, 44100.0, 0.3f);
            std::vector<float> side = Sine(256, 300.0, 44100.0, 0.3f);
            std::vector<float> outL(256), outR(256);
            h.Process(in.data(), in.data(), outL.data(), outR.data(), side.data(), side.data(), 256);
            (bOnSidechain ? side : in)[100] = bad;
            h.Process(in.data(), in.data(), outL.data(), outR.data(), side.data(), side.data(), 256);
            (bOnSidechain ? side : in)[100] = 0.0f;
            h.Process(in.data(), in.data(), outL.data(), outR.data(), side.data(), side.data(), 256);
            for (int i = 4; i < 256; ++i)
                ASSERT_TRUE(std::isfinite(outL[i]) && std::isfinite(outR[i])) << bad << " " << bOnSidechain << " " << i;
            const float* s = h.State();
            EXPECT_TRUE(std::isfinite(s[14]) && std::isfinite(s[47]) && std::isfinite(s[48]));
            for (float v : h.Table(7))
                EXPECT_TRUE(std::isfinite(v));
        }
}

TEST(CompressorKernel, NoAllocationInABlockCall)
{
    CompressorKernelHarness h(kCompressorRate48);
    const std::vector<float> in = Sine(4096, 1000.0, 48000.0, 0.3f);
    std::vector<float> outL(in.size()), outR(in.size());
    h.Process(in.data(), in.data(), outL.data(), outR.data(), in.data(), in.data(), 300);
    quorvel_test::ScopedAllocationCheck check;
    h.Process(in.data(), in.data(), outL.data(), outR.data(), in.data(), in.data(), 4096);
    EXPECT_EQ(check.Calls(), 0);
}

// A square wave that drives the output stage into its rails: every internal
// sample of the last frame is above 13.2, so the indicator reads exactly 1;
// then it falls by Ks per internal sample, to 0.043 after 100 ms.
TEST(CompressorKernel, OutputClipReadsExactlyOneAndDecays)
{
    CompressorKernelHarness h(kCompressorRate44);
    h.params[kCompParamRatio] = 0.2f;
    std::vector<float> square(2560);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 40) % 2 ? 100.0f : -100.0f;
    std::vector<float> outL(square.size()), outR(square.size());
    h.Process(square.data(), square.data(), outL.data(), outR.data(), nullptr, nullptr, 2560 - 20);
    EXPECT_EQ(h.Meters()[kCompMeterOutputClip], 1.0f);
    h.Process(std::vector<float>(4410, 0.0f));
    EXPECT_NEAR(h.Meters()[kCompMeterOutputClip], 0.043f, 0.003f);
}

// Once the gain leaves the floor the top LED stays lit for 50 ms (8,820
// internal samples, 2,205 frames) after the last sample that lit it.
TEST(CompressorKernel, GainReductionLedsHoldFiftyMilliseconds)
{
    for (int f = 0; f < 2; ++f)
    {
        CompressorKernelHarness h(kFamilyRates[f]);
        const LedHold hold = MeasureLedHold(h, kFigures[f].fRate, h.Table(0).data() + kCoeffLedCurve);
        ASSERT_TRUE(hold.bLitAtFirst);
        const int iLastLit = hold.iLastLit, iFirstDark = hold.iFirstDark;
        ASSERT_GE(iLastLit, 0);
        EXPECT_NEAR(iFirstDark - iLastLit, kFigures[f].iLedHold / 4, 1) << kFigures[f].fRate;
    }
}

// A call longer than the scratch holds runs in pieces, with the same sound.
TEST(CompressorKernel, ACallLongerThanTheCapacityRunsInPieces)
{
    const std::vector<float> in = Sine(1000, 1000.0, 44100.0, 0.3f);
    const std::vector<float> side = Sine(1000, 230.0, 44100.0, 0.6f);
    std::vector<float> whole(1000), pieces(1000), junk(1000);
    CompressorKernelHarness a(kCompressorRate44), b(kCompressorRate44);
    for (CompressorKernelHarness* h : {&a, &b})
    {
        h->params[kCompParamRatio] = 0.8f;
        h->Control(true);
    }
    a.Audio(in.data(), in.data(), whole.data(), junk.data(), side.data(), side.data(), 1000);
    for (int done = 0; done < 1000; done += 256)
    {
        const int n = std::min(256, 1000 - done);
        b.Audio(in.data() + done, in.data() + done, pieces.data() + done, junk.data(), side.data() + done,
                side.data() + done, n);
    }
    EXPECT_EQ(whole, pieces);
}

// The envelope with the poles the control update gives: a step reaches
// 1 - 1/e in the attack time constant and falls to 1/e in the release one.
TEST(CompressorKernel, EnvelopeFollowsItsTimeConstants)
{
    const double attackMs[5] = {3.674, 17.90, 32.38, 61.36, 142.6};
    const double releaseMs[4] = {21.80, 69.02, 141.1, 227.0};
    for (int f = 0; f < 2; ++f)
    {
        const double fInternalRate = 4.0 * kFigures[f].fRate;
        for (int a = 0; a < 5; ++a)
            for (int r = 0; r < 4; ++r)
            {
                CompressorKernelHarness h(kFamilyRates[f]);
                h.params[kCompParamAttack] = 0.25f * static_cast<float>(a);
                h.params[kCompParamRelease] = static_cast<float>(r) / 3.0f;
                h.Control(true);
                const float fAttack = h.Table(4)[kCompCtlAttackPole];
                const float fRelease = h.Table(4)[kCompCtlReleasePole];
                float e = 0.0f;
                int n = 0;
                while (e < 1.0f - 1.0f / 2.7182818f)
                {
                    comp::EnvelopeStep(e, 1.0f, fAttack, fRelease);
                    ++n;
                }
                EXPECT_NEAR(n / fInternalRate * 1000.0, attackMs[a], 0.005 * attackMs[a]) << a;
                e = 1.0f;
                n = 0;
                while (e > 1.0f / 2.7182818f)
                {
                    comp::EnvelopeStep(e, 0.5f * e, fAttack, fRelease); // below it: decays towards 0
                    ++n;
                }
                EXPECT_NEAR(n / fInternalRate * 1000.0, releaseMs[r], 0.005 * releaseMs[r]) << r;
            }
    }
    // Equal poles: every step is a decay, whatever the input.
    float e = 0.5f;
    comp::EnvelopeStep(e, 2.0f, 0.9f, 0.9f);
    EXPECT_FLOAT_EQ(e, 0.45f);
}

template <CompressorKernelBuild Build>
void RunBuild(const KernelContext& ctx, const CompressorKernelRecord& record)
{
    RunCompressorBlockKernel(ctx, record, Build);
}

// The AVX2 builds round their fused multiply-adds once where the baseline
// rounds twice: over self-keyed noise that drives the loop into reduction and
// out, with the settings moving, each gives the baseline's output, states and
// meters within float rounding carried through the feedback. That rounding
// (half an ulp, 6e-8 of a value, per operation) stays near 1e-5 of the peak
// output and of the gain over these 8,192-frame blocks; the bounds allow five
// times that, far below anything a wrong stage in one build would give.
TEST(CompressorKernel, TheBuildsAgree)
{
    if (!CompressorKernelBuildAvailable(CompressorKernelBuild::kWide))
        GTEST_SKIP() << "no AVX2 with FMA";
    const struct
    {
        CompressorKernelBuild build;
        void (*pRun)(const KernelContext&, const CompressorKernelRecord&);
    } builds[] = {{CompressorKernelBuild::kWide, &RunBuild<CompressorKernelBuild::kWide>},
                  {CompressorKernelBuild::kWideAvx512, &RunBuild<CompressorKernelBuild::kWideAvx512>}};
    for (const auto& entry : builds)
        for (int iRate : {kCompressorRate44, kCompressorRate48, kCompressorRate96, kCompressorRate192})
        {
            if (!CompressorKernelBuildAvailable(entry.build))
                continue;
            SCOPED_TRACE(static_cast<int>(entry.build));
            CompressorKernelHarness base(iRate), wide(iRate);
            base.pKernel = &RunBuild<CompressorKernelBuild::kBaseline>;
            wide.pKernel = entry.pRun;
            std::mt19937 gen(9);
            std::uniform_real_distribution<float> noise(-0.4347f, 0.4347f);
            constexpr int kFrames = 8192;
            std::vector<float> inL(kFrames), inR(kFrames);
            for (int i = 0; i < kFrames; ++i)
            {
                const float fLevel = i < kFrames / 2 ? 2.0f : 0.25f; // a loud half, then a quiet one
                inL[i] = fLevel * noise(gen);
                inR[i] = fLevel * noise(gen);
            }
            float fLowest = 1.0f;
            for (int block = 0; block < 6; ++block)
            {
                for (CompressorKernelHarness* h : {&base, &wide})
                {
                    h->params[kCompParamRatio] = static_cast<float>(block % 6) / 5.0f;
                    h->params[kCompParamThreshold] = block < 3 ? 0.2f : 0.7f;
                    h->params[kCompParamAttack] = 0.3f;
                    h->params[kCompParamRelease] = 0.6f;
                }
                std::vector<float> outL[2], outR[2];
                CompressorKernelHarness* hs[2] = {&base, &wide};
                for (int b = 0; b < 2; ++b)
                {
                    outL[b].resize(kFrames);
                    outR[b].resize(kFrames);
                    hs[b]->Process(inL.data(), inR.data(), outL[b].data(), outR[b].data(), inL.data(), inR.data(),
                                   kFrames);
                }
                const float fPeak = std::max(Peak(outL[0], 0), Peak(outR[0], 0));
                for (int i = 0; i < kFrames; ++i)
                {
                    ASSERT_NEAR(outL[1][i], outL[0][i], 5e-5f * fPeak) << iRate << " block " << block << " " << i;
                    ASSERT_NEAR(outR[1][i], outR[0][i], 5e-5f * fPeak) << iRate << " block " << block << " " << i;
                }
                const float fGain = base.Meters()[kCompMeterGainReduction];
                EXPECT_NEAR(wide.Meters()[kCompMeterGainReduction], fGain, 5e-5f * fGain + 1e-7f) << iRate;
                fLowest = std::min(fLowest, fGain);
            }
            EXPECT_LT(fLowest, 0.5f) << iRate; // the loud half drove the loop into reduction
        }
}

namespace
{

using Table = std::vector<float>; // P values, P breakpoints, P slopes

// P breakpoints a step apart from 1 - P / 2, values 0 .. P - 1, slopes of its
// own in each segment, all rising less than a step: a function that never
// falls.
Table RisingTable(int P)
{
    Table t(3 * P);
    for (int k = 0; k < P; ++k)
    {
        t[k] = static_cast<float>(k);
        t[P + k] = static_cast<float>(k + 1 - P / 2);
        t[2 * P + k] = 0.03125f * static_cast<float>(k + 1);
    }
    return t;
}

// The same breakpoints with values and slopes that go up and down, the first
// segment empty (the first breakpoint's input still reads the first value).
Table FallingTable(int P)
{
    Table t = RisingTable(P);
    for (int k = 0; k < P; ++k)
    {
        t[k] = static_cast<float>(k % 3) - 1.0f;
        t[2 * P + k] = k % 2 ? -0.75f : 1.5f;
    }
    t[P] = t[P + 1];
    return t;
}

// Breakpoints j and k swapped, no slopes (no rounding the builds could differ
// in).
Table UnorderedTable(int P, int j, int k)
{
    Table t = RisingTable(P);
    std::swap(t[P + j], t[P + k]);
    std::fill(t.begin() + 2 * P, t.end(), 0.0f);
    return t;
}

// Each breakpoint, the floats either side and the middle of each segment,
// zeros, NaN, infinities and huge values: those of one sign.
std::vector<float> BreakpointInputs(const Table& t, bool bNegative)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> all = {0.0f, -0.0f, 1e-40f, -1e-40f, 1.0f, -1.0f, kInf, -kInf, kNaN, -kNaN,
                              3e38f, -3e38f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
    const int P = static_cast<int>(t.size()) / 3;
    const float* b = t.data() + P;
    for (int k = 0; k < P; ++k)
    {
        for (float x : {b[k], std::nextafter(b[k], -kInf), std::nextafter(b[k], kInf)})
            all.insert(all.end(), {x, -x});
        if (k < P - 1 && std::isfinite(b[k + 1] - b[k]))
            all.push_back(0.5f * (b[k] + b[k + 1]));
    }
    std::vector<float> out;
    for (float x : all)
        if (std::signbit(x) == bNegative)
            out.push_back(x);
    return out;
}

bool SameReading(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

// Where the AVX2 build runs, its clip readings (the Toasty/Warm ladder, the
// clean and output clips) are the breakpoint function's, value by value and
// of two channels the larger, for the real tables and for tables that
// exercise every segment; a table whose breakpoints are out of order is read
// as the baseline reads it, four by four.
TEST(CompressorKernel, WideClipReadingsAreTheBreakpointFunctions)
{
    if (!CompressorKernelBuildAvailable(CompressorKernelBuild::kWide))
        GTEST_SKIP() << "no AVX2 with FMA";
    const float* c = kCompressorModelTables[kCompressorRate48].pData[0];
    struct Case
    {
        const char* szName;
        Table table;
        bool bOrdered;
    };
    const Case cases[] = {{"ladder", Table(c + kCoeffToastyLadder, c + kCoeffToastyLadder + 48), true},
                          {"clean clip", Table(c + kCoeffCleanClip, c + kCoeffCleanClip + 12), true},
                          {"gain-reduction clip", Table(c + kCoeffGainReductionClip, c + kCoeffGainReductionClip + 12),
                           true},
                          {"rising 16", RisingTable(16), true},
                          {"falling 16", FallingTable(16), true},
                          {"unordered 16", UnorderedTable(16, 5, 10), false},
                          {"rising 4", RisingTable(4), true},
                          {"falling 4", FallingTable(4), true},
                          {"unordered 4", UnorderedTable(4, 2, 3), false}};
    for (const Case& k : cases)
    {
        const float* t = k.table.data();
        const int P = static_cast<int>(k.table.size()) / 3;
        auto reading = [&](float x) {
            if (k.bOrdered)
                return P == 4 ? comp::Breakpoints<4>(t, x) : comp::Breakpoints<16>(t, x);
            const Float4 four = P == 4 ? comp::Breakpoints4<4>(t, circuit::Splat(x))
                                       : comp::Breakpoints4<16>(t, circuit::Splat(x));
            return four[0];
        };
        for (bool bNegative : {false, true})
        {
            // Inputs are read as |x| * scale: the scale's sign gives them theirs.
            const float fScale = bNegative ? -1.0f : 1.0f;
            std::vector<float> left = BreakpointInputs(k.table, bNegative);
            if (!k.bOrdered)
                left.resize((left.size() + 7) / 8 * 8, 0.0f); // the baseline's tail is read one by one
            const int n = static_cast<int>(left.size());
            std::vector<float> right = left;
            std::rotate(right.begin(), right.begin() + 3, right.end());
            std::vector<float> out(left.size());
            CompressorWideClipReadings(P, t, left.data(), left.data(), fScale, out.data(), n);
            for (int i = 0; i < n; ++i)
            {
                const float x = std::fabs(left[i]) * fScale;
                EXPECT_TRUE(SameReading(out[i], reading(x))) << k.szName << " at " << x << ": " << out[i];
            }
            CompressorWideClipReadings(P, t, left.data(), right.data(), fScale, out.data(), n);
            for (int i = 0; i < n; ++i)
            {
                const float l = reading(std::fabs(left[i]) * fScale);
                const float r = reading(std::fabs(right[i]) * fScale);
                EXPECT_TRUE(SameReading(out[i], std::max(l, r)))
                    << k.szName << " at " << left[i] << ", " << right[i] << ": " << out[i];
            }
        }
    }
}

// Where the AVX2 build runs, its three clip followers in one loop each give
// Follow's state to the bit: inputs at rest, clipping (a step meter's 0 and 1
// by turns), decaying, rising; one at rest beside two that move; signed zeros
// against a negative zero state; inputs and states that are no finite numbers,
// and a state overflowed to infinity (which a run of infinities does not keep);
// counts that leave a partial run.
TEST(CompressorKernel, WideClipFollowersAreFollow)
{
    if (!CompressorKernelBuildAvailable(CompressorKernelBuild::kWide))
        GTEST_SKIP() << "no AVX2 with FMA";
    constexpr float k = 0.999821901f;
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    const float kInf = std::numeric_limits<float>::infinity();
    auto expectFollow = [&](const std::vector<float>* inputs, const float* starts, int n, int trial) {
        float wide[3], plain[3];
        std::copy_n(starts, 3, wide);
        std::copy_n(starts, 3, plain);
        float* const pStates[3] = {&wide[0], &wide[1], &wide[2]};
        const float* const pInputs[3] = {inputs[0].data(), inputs[1].data(), inputs[2].data()};
        CompressorWideFollowThree(pStates, pInputs, n, k);
        for (int l = 0; l < 3; ++l)
        {
            comp::Follow(plain[l], inputs[l].data(), n, k);
            EXPECT_EQ(std::memcmp(&wide[l], &plain[l], sizeof(float)), 0)
                << trial << " follower " << l << ": " << wide[l] << " " << plain[l];
        }
    };
    std::vector<float> overflow = {3e38f, -3e38f};
    overflow.resize(20, kInf);
    const std::vector<float> overflows[3] = {overflow, overflow, std::vector<float>(20, 0.0f)};
    const float zeros[3] = {0.0f, 0.0f, 0.0f};
    expectFollow(overflows, zeros, 20, -1);

    const float levels[] = {0.0f, 0.0f, 1.0f, -0.0f, 0.25f, 0.6f, -0.5f, kNaN, kInf};
    const float starts[] = {0.0f, -0.0f, 0.25f, 1.0f, kNaN, -kInf};
    std::mt19937 gen(33);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(levels)) - 1), run(1, 24);
    for (int trial = 0; trial < 400; ++trial)
    {
        const int n = trial % 5 == 0 ? 1024 : trial % 83;
        std::vector<float> inputs[3];
        float fStarts[3];
        for (int l = 0; l < 3; ++l)
        {
            // Follower l: 0 at rest, 1 clipping by turns, 2 runs of the levels
            // (no numbers only in some trials).
            const int iMode = (trial + l) % 3;
            while (static_cast<int>(inputs[l].size()) < n + 24)
            {
                const float v = iMode == 0 ? 0.0f : iMode == 1 ? static_cast<float>(inputs[l].size() % 2)
                                                               : levels[pick(gen) % (trial % 4 ? 7 : 9)];
                inputs[l].insert(inputs[l].end(), static_cast<size_t>(iMode == 2 ? run(gen) : 1), v);
            }
            fStarts[l] = starts[(trial + 2 * l) % std::size(starts)];
        }
        expectFollow(inputs, fStarts, n, trial);
    }
}
