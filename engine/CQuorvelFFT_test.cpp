/*
 * Checks the FFT provider against a directly summed DFT, and the analyser against values worked
 * out separately from its own code. The analyser tests follow the normal order of use: Configure,
 * push a block, Process, then look at the decibels or read the frame. Several set the rise factor
 * to 0 so that one block shows its plain magnitude without earlier state.
 */
#include "engine/CQuorvelFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "engine/CQuorvelFFT_WrapFFT.h"

// Seeding with n makes each run use the same noise. The tolerance grows with sqrt(n), as the
// magnitudes of a noise spectrum do.
TEST(CQuorvelFFT_WrapFFT, MatchesDirectDft)
{
    for (int n : {512, 2048})
    {
        std::mt19937 rng(n);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        std::vector<float> v(static_cast<size_t>(n));
        for (float& f : v)
            f = dist(rng);
        CQuorvelFFT_WrapFFT fft;
        ASSERT_EQ(fft.Init(n), 0);
        for (int i = 0; i < n; ++i)
            fft.SetInput(i, v[static_cast<size_t>(i)]);
        ASSERT_TRUE(fft.Transform());
        // Covers both ends, bins 0 and n/2, as well as bins between them; n/2 is the last bin the
        // real transform yields.
        for (int k : {0, 1, 7, n / 4, n / 2 - 1, n / 2})
        {
            std::complex<double> sum = 0.0;
            for (int i = 0; i < n; ++i)
                sum += static_cast<double>(v[static_cast<size_t>(i)]) *
                       std::polar(1.0, -2.0 * std::numbers::pi * k * i / n);
            EXPECT_NEAR(fft.Magnitude(k), std::abs(sum), 1e-3 * std::sqrt(n)) << "n " << n << " bin " << k;
            EXPECT_NEAR(fft.GetOutput()[2 * static_cast<size_t>(k)], sum.real(), 1e-3 * std::sqrt(n));
            EXPECT_NEAR(fft.GetOutput()[2 * static_cast<size_t>(k) + 1], sum.imag(), 1e-3 * std::sqrt(n));
        }
    }
}

TEST(CQuorvelFFT_WrapFFT, WindowMultipliesInput)
{
    CQuorvelFFT_WrapFFT fft;
    ASSERT_EQ(fft.Init(4), 0);
    for (int i = 0; i < 4; ++i)
        fft.SetInput(i, 1.0f);
    const float afWindow[4] = {0.0f, 1.0f, 1.0f, 0.0f};
    fft.ApplyWindow(afWindow);
    fft.Transform();
    // Bin 0 is the plain sum of the inputs, so ones under this window give 0 + 1 + 1 + 0 = 2.
    EXPECT_FLOAT_EQ(fft.Magnitude(0), 2.0f);
    EXPECT_EQ(fft.Init(3), 3) << "odd sizes are refused";
}

// Each refused call changes one argument group, so the status shows which check stopped it.
TEST(CQuorvelFFT, ConfigureStatuses)
{
    CQuorvelFFT fft;
    EXPECT_EQ(fft.GetStatus(), CQuorvelFFT::kStatusNotConfigured);
    EXPECT_EQ(fft.Configure(96000, 8192, 256, 1, 0, 0.2f, -20.0f, 20.0f, 20000.0f), 0);
    EXPECT_EQ(fft.Configure(96000, 1000, 256, 1, 0, 0.2f, -20.0f, 20.0f, 20000.0f), 1);
    EXPECT_EQ(fft.Configure(22050, 1024, 256, 1, 0, 0.2f, -20.0f, 20.0f, 20000.0f), 2);
    EXPECT_EQ(fft.Configure(44100, 1024, 0, 1, 0, 0.2f, -20.0f, 20.0f, 20000.0f), 3);
    EXPECT_EQ(fft.Configure(44100, 1024, 64, 1, 0, 0.2f, -20.0f, 0.0f, 20000.0f), 3) << "no log range";
    // The earlier success does not count: the last Configure failed, so processing stays off.
    EXPECT_FALSE(fft.Process());
    // Band 30 is stored as 24 and rise 2.0 as 1.0, which the comparisons below rely on.
    EXPECT_EQ(fft.Configure(44100, 1024, 64, 1, 30, 2.0f, -20.0f, 20.0f, 20000.0f), 0);
    EXPECT_FALSE(fft.SettingsDiffer(64, 1024, 1, 24, 1.0f, -20.0f)) << "band and rise are stored clamped";
    // A difference of 0.005 lies within the 0.01 tolerance; the 0.02 on the next line does not.
    EXPECT_FALSE(fft.SettingsDiffer(64, 1024, 1, 24, 0.995f, -20.0f));
    EXPECT_TRUE(fft.SettingsDiffer(64, 1024, 1, 24, 0.98f, -20.0f));
    EXPECT_TRUE(fft.SettingsDiffer(65, 1024, 1, 24, 1.0f, -20.0f));
    // Fall factor: 10^(ln(10^(-20/20)) / (44100 / 1024)).
    EXPECT_NEAR(fft.GetFallFactor(), std::pow(10.0, std::log(0.1) / (44100.0 / 1024.0)), 1e-6);
}

TEST(CQuorvelFFT, RingKeepsTheNewest8192Samples)
{
    CQuorvelFFT fft;
    ASSERT_EQ(fft.Configure(44100, 8192, 16, 0, 0, 0.2f, -20.0f, 20.0f, 20000.0f), 0);
    std::vector<float> v(10000, 0.5f);
    // Into an empty ring, 10000 samples leave the write index at 10000 - 8193 = 1807. The read
    // index moves to 1808, so 8192 samples wait.
    fft.PushSamples(10000, v.data());
    EXPECT_EQ(fft.GetWaitingSamples(), 8192);
    // Only one slot is free now, so this push again moves the read index to just past the write
    // index.
    fft.PushSamples(100, v.data());
    EXPECT_EQ(fft.GetWaitingSamples(), 8192);
}

// A bin of exactly zero reads -120 dB, so each display point should be -120 times the sum of the
// kernel weights over the bins it covers.
TEST(CQuorvelFFT, SilenceGivesFloorTimesKernelWeights)
{
    CQuorvelFFT fft;
    const int iPoints = 32;
    ASSERT_EQ(fft.Configure(48000, 1024, iPoints, 1, 0, 0.2f, -20.0f, 20.0f, 20000.0f), 0);
    std::vector<float> v(1024, 0.0f);
    fft.PushSamples(1024, v.data());
    EXPECT_TRUE(fft.Process());
    for (float f : fft.GetDecibels())
        EXPECT_EQ(f, -120.0f);
    ASSERT_TRUE(fft.HasFrame());
    std::vector<float> vFrame(iPoints);
    // A refused read must leave the frame queued, or the next read would fail.
    EXPECT_FALSE(fft.ReadFrame(iPoints - 1, vFrame.data())) << "count must equal the points";
    ASSERT_TRUE(fft.ReadFrame(iPoints, vFrame.data()));
    const auto& vFreq = fft.GetPointFrequencies();
    for (int p = 0; p < iPoints; ++p)
    {
        // Near bin 0 part of the kernel has no bins under it. The first point, 20 Hz, lies at
        // about 0.43 and uses bins 0 to 4 only, so its weights need not sum to 1 and are added up
        // for each point.
        const double x = vFreq[static_cast<size_t>(p)] * 512.0;
        double dWeights = 0.0;
        for (int j = 0; j < 512; ++j)
            dWeights += CQuorvelFFT::Kernel(static_cast<float>(j - x));
        EXPECT_NEAR(vFrame[static_cast<size_t>(p)], -120.0 * dWeights, 1e-2) << "point " << p;
    }
    EXPECT_FALSE(fft.HasFrame());
}

TEST(CQuorvelFFT, SinePeaksAtItsFrequencyAndUnreadFramesAreDropped)
{
    CQuorvelFFT fft;
    const int iPoints = 200;
    // A rise factor of 0 and a fall of -1000 dB make smoothing negligible; the fall factor comes
    // to about 0.000012.
    ASSERT_EQ(fft.Configure(48000, 2048, iPoints, 1, 0, 0.0f, -1000.0f, 20.0f, 20000.0f), 0);
    std::vector<float> v(2048);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0);
    fft.PushSamples(2048, v.data());
    fft.Process();
    const auto& vDb = fft.GetDecibels();
    const size_t iPeak = static_cast<size_t>(std::max_element(vDb.begin(), vDb.end()) - vDb.begin());
    // Bins are 23.4 Hz apart and 1000 Hz falls at 42.67, between two of them, so the tolerance is
    // about one bin.
    EXPECT_NEAR(static_cast<double>(iPeak) * 48000.0 / 2048.0, 1000.0, 24.0);

    std::vector<float> vSilence(2048, 0.0f);
    fft.PushSamples(2048, vSilence.data());
    fft.Process();  // dropped: the first frame is still waiting
    std::vector<float> vFrame(iPoints);
    ASSERT_TRUE(fft.ReadFrame(iPoints, vFrame.data()));
    EXPECT_GT(*std::max_element(vFrame.begin(), vFrame.end()), -100.0f) << "the sine frame came out";
    EXPECT_FALSE(fft.HasFrame());
}

// Only the point count changes, so Configure takes the branch that skips the provider's Init, yet
// the point table must still be rebuilt.
TEST(CQuorvelFFT, SecondConfigureWithSameRateAndSizeKeepsProvider)
{
    CQuorvelFFT fft;
    ASSERT_EQ(fft.Configure(44100, 512, 10, 0, 0, 0.2f, -20.0f, 20.0f, 20000.0f), 0);
    ASSERT_EQ(fft.Configure(44100, 512, 20, 0, 0, 0.2f, -20.0f, 20.0f, 20000.0f), 0);
    EXPECT_EQ(fft.GetPoints(), 20);
    EXPECT_EQ(fft.GetPointFrequencies().size(), 20u);
    // The last point is the upper limit as a fraction of half the rate, about 0.907.
    EXPECT_NEAR(fft.GetPointFrequencies().back(), 20000.0f / 22050.0f, 1e-5f);
}

TEST(CQuorvelFFT, InterpolateCurve)
{
    const float afTable[4] = {0.0f, 10.0f, 20.0f, 30.0f};
    // Times the count of 4 these are places 0.5, 2 and 3.6. The first lies halfway between 0 and
    // 10, the second exactly on entry 2, and the third is past the last usable place, 3. The
    // outputs start at -1 to show which were written.
    const float afPositions[3] = {0.125f, 0.5f, 0.9f};
    float afOut[3] = {-1.0f, -1.0f, -1.0f};
    CQuorvelFFT::InterpolateCurve(afTable, afOut, afPositions, 4, 3);
    EXPECT_FLOAT_EQ(afOut[0], 5.0f);
    EXPECT_FLOAT_EQ(afOut[1], 20.0f);
    EXPECT_FLOAT_EQ(afOut[2], -1.0f) << "places at or beyond count - 1 stay unwritten";
}

// One NaN block would turn every later smoothed value into NaN if it got into the running average;
// BuildFrame replaces such magnitudes with 0.
TEST(CQuorvelFFT, NonFiniteInputDoesNotStick)
{
    CQuorvelFFT fft;
    ASSERT_EQ(fft.Configure(44100, 512, 8, 1, 0, 0.5f, -20.0f, 20.0f, 20000.0f), 0);
    std::vector<float> v(512, std::numeric_limits<float>::quiet_NaN());
    fft.PushSamples(512, v.data());
    fft.Process();
    std::vector<float> vFrame(8);
    fft.ReadFrame(8, vFrame.data());
    std::vector<float> vSine(512);
    for (size_t i = 0; i < vSine.size(); ++i)
        vSine[i] = std::sin(2.0 * std::numbers::pi * 5000.0 * static_cast<double>(i) / 44100.0);
    // With a rise factor of 0.5, four equal blocks reach 1 - 0.5^4 = 0.9375 of the full level. The
    // Hann window halves the sine, so the peak is near -7 dB, well above the limit tested.
    for (int k = 0; k < 4; ++k)
    {
        fft.PushSamples(512, vSine.data());
        fft.Process();
        fft.ReadFrame(8, vFrame.data());
    }
    for (float f : fft.GetDecibels())
        EXPECT_FALSE(std::isnan(f));
    EXPECT_GT(*std::max_element(fft.GetDecibels().begin(), fft.GetDecibels().end()), -30.0f);
}

namespace
{

// sinc(πd) × sinc(πd/4) on [-4, 4), written out apart from the analyser's own.
double LanczosWeight(double d)
{
    if (d < -4.0 || d >= 4.0)
        return 0.0;
    auto sinc = [](double x) { return x == 0.0 ? 1.0 : std::sin(x) / x; };
    return sinc(std::numbers::pi * d) * sinc(std::numbers::pi * d / 4.0);
}

// A sine centred on bin k of an N-point frame at 48 kHz.
std::vector<float> BinSine(int iSize, int iBin, double dAmplitude)
{
    // A whole number of cycles fits the block, so without a window the energy stays in bin iBin.
    std::vector<float> v(static_cast<size_t>(iSize));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(dAmplitude * std::sin(2.0 * std::numbers::pi * iBin * static_cast<double>(i) / iSize));
    return v;
}

} // namespace

TEST(CQuorvelFFT, KernelIsTheLanczosWeightOfFourLobes)
{
    // Includes both edges of the interval, places outside it, the centre, and whole-number offsets
    // where the weight vanishes.
    for (double d : {-4.5, -4.0, -3.5, -2.25, -1.0, -0.5, -0.1, 0.0, 0.3, 0.5, 1.0, 1.75, 3.0, 3.99, 4.0, 6.0})
        EXPECT_NEAR(CQuorvelFFT::Kernel(static_cast<float>(d)), LanczosWeight(d), 1e-6) << "d = " << d;
    // Ties the reference function itself to a known number, so a mistake shared by both versions
    // would show.
    EXPECT_NEAR(LanczosWeight(0.5), 0.620383, 1e-6);  // (2/π) × sin(π/8)/(π/8), by hand
}

TEST(CQuorvelFFT, HannWindowIsSymmetricForEverySize)
{
    for (int iSize : {512, 1024, 2048, 4096, 8192})
    {
        const float* pWindow = CQuorvelFFT::HannWindow(iSize);
        ASSERT_NE(pWindow, nullptr) << iSize;
        for (int i = 0; i < iSize; ++i)
            ASSERT_NEAR(pWindow[i], 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (iSize - 1)), 1e-6)
                << iSize << " at " << i;
        // Symmetric, not periodic: both ends are zero.
        EXPECT_EQ(pWindow[0], 0.0f);
        // The last cosine is taken at a rounded 2π, so a small tolerance is allowed here.
        EXPECT_NEAR(pWindow[iSize - 1], 0.0f, 1e-7);
    }
    // 1000 lies between supported sizes, and the others lie below and above the range; none may be
    // rounded to a neighbour.
    for (int iSize : {0, 256, 1000, 16384})
        EXPECT_EQ(CQuorvelFFT::HannWindow(iSize), nullptr) << iSize;
}

// Without a window a bin-centred sine of amplitude A reads A after the /(N/2)
// scaling, so its bin shows 20·log10(A) dB; with the window, A times the
// window's mean.
TEST(CQuorvelFFT, BinCentredSineReadsItsAmplitudeInDecibels)
{
    const int iSize = 1024, iBin = 64;
    const float* pWindow = CQuorvelFFT::HannWindow(iSize);
    // For 1024 points the mean is 1023 / 2048, about 0.4995, so a windowed sine of amplitude 1
    // should read about -6.03 dB.
    double dMean = 0.0;
    for (int i = 0; i < iSize; ++i)
        dMean += pWindow[i];
    dMean /= iSize;
    for (int iWindow : {0, 1})
        for (double dAmplitude : {1.0, 0.5, 0.001})
        {
            CQuorvelFFT fft;
            // Rise factor 0: the first frame is the plain magnitude.
            ASSERT_EQ(fft.Configure(48000, iSize, 16, iWindow, 0, 0.0f, -20.0f, 20.0f, 20000.0f), 0);
            const std::vector<float> v = BinSine(iSize, iBin, dAmplitude);
            fft.PushSamples(iSize, v.data());
            ASSERT_TRUE(fft.Process());
            const double dExpected = 20.0 * std::log10(dAmplitude * (iWindow == 1 ? dMean : 1.0));
            EXPECT_NEAR(fft.GetDecibels()[iBin], dExpected, 0.01) << "window " << iWindow << ", A " << dAmplitude;
            // Whole cycles leave only rounding error in bin 69 as long as no window reshapes the
            // block.
            if (iWindow == 0)
            {
                EXPECT_EQ(fft.GetDecibels()[iBin + 5], -120.0f) << "below 1e-5 the bin reads the floor";
            }
        }
}

// A rise moves by 1 - rise factor; a fall by the factor that falls the given
// decibels in one second of frames.
TEST(CQuorvelFFT, RiseAndFallSmoothTheMagnitudes)
{
    const int iSize = 1024, iBin = 64, iRate = 48000;
    const float fRise = 0.3f, fFallDb = -20.0f;
    const double dFall = std::pow(10.0, std::log(std::pow(10.0, fFallDb / 20.0)) / (double(iRate) / iSize));
    CQuorvelFFT fft;
    ASSERT_EQ(fft.Configure(iRate, iSize, 16, 0, 0, fRise, fFallDb, 20.0f, 20000.0f), 0);
    const std::vector<float> vSine = BinSine(iSize, iBin, 0.5), vSilence(iSize, 0.0f);
    // One push of exactly one block gives one smoothing step per call. The frames are never read,
    // so later ones are dropped from the queue, but the decibels are updated before that happens.
    auto Frame = [&](const std::vector<float>& v) {
        fft.PushSamples(iSize, v.data());
        fft.Process();
        return static_cast<double>(fft.GetDecibels()[iBin]);
    };
    // The first step starts from 0: 0.7 * 0.5 = 0.35, about -9.12 dB.
    double m = (1.0 - fRise) * 0.5;
    EXPECT_NEAR(Frame(vSine), 20.0 * std::log10(m), 0.01) << "rise from silence";
    // Silence adds nothing, so each fall multiplies by the factor, here about 0.893: -10.10 dB,
    // then -11.08 dB.
    m *= dFall;
    EXPECT_NEAR(Frame(vSilence), 20.0 * std::log10(m), 0.01) << "fall";
    m *= dFall;
    EXPECT_NEAR(Frame(vSilence), 20.0 * std::log10(m), 0.01) << "second fall";
    // The new magnitude 0.5 exceeds the stored 0.279, so the rise factor applies again: 0.35 + 0.3
    // * 0.279 = 0.434, about -7.26 dB.
    m = (1.0 - fRise) * 0.5 + fRise * m;
    EXPECT_NEAR(Frame(vSine), 20.0 * std::log10(m), 0.01) << "rise again";
}
