#include "models/input/InputBlockKernel.h"

#include "models/common/CircuitKernelFrame.h"
#include "models/input/InputTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace Quorvel {
namespace {

using test::InputKernelRig;
using test::MeasureGainDb;

const InputRateData& k44 = kInputRateData[0];
const double kHalfPowerDb = -10.0 * std::log10(2.0);

// --- Frequency response, measured with sines through the kernels ------------

TEST(InputBlockKernel, BothFiltersAtStepFourAt44k)
{
    struct Case
    {
        double hz, db, tol;
    };
    // Design figures, rounded; tolerance half their last digit.
    for (const Case& c : {Case{1000, 0.45, 0.005}, Case{100, -3.1, 0.05}, Case{10, -61, 0.5},
                          Case{10000, -30.6, 0.05}}) {
        SCOPED_TRACE(c.hz);
        EXPECT_NEAR(MeasureGainDb(k44, 4, 4, c.hz), c.db, c.tol);
    }
}

// The design gives -3 dB points rounded to 0.1 Hz (Low Cut) and 1 Hz (High Cut):
// the gains half a digit either side must bracket half power. The margin
// covers the sine fit.
void ExpectHalfPowerBetween(const InputRateData& r, int lowStep, int highStep, double hz,
                            double halfDigit)
{
    const double below = MeasureGainDb(r, lowStep, highStep, hz - halfDigit);
    const double above = MeasureGainDb(r, lowStep, highStep, hz + halfDigit);
    const double margin = 0.002;
    EXPECT_LE(std::min(below, above) - margin, kHalfPowerDb) << below << " " << above;
    EXPECT_GE(std::max(below, above) + margin, kHalfPowerDb) << below << " " << above;
}

TEST(InputBlockKernel, LowCutHalfPowerPointsAtEveryRate)
{
    const double hz[8] = {30.3, 58.6, 74.3, 100.7, 133.2, 195.6, 266.0, 328.7};
    for (const InputRateData& r : kInputRateData) {
        for (int step = 1; step <= 8; ++step) {
            SCOPED_TRACE(::testing::Message() << r.iSampleRate << " Hz, Low Cut step " << step);
            const double f = (step == 8 && r.iSampleRate >= 176400) ? 328.8 : hz[step - 1];
            ExpectHalfPowerBetween(r, step, 8, f, 0.05);
        }
    }
}

TEST(InputBlockKernel, HighCutHalfPowerPointsAtEveryRate)
{
    const double hz[kInputRateCount][8] = {
        {764, 1526, 2033, 2537, 3540, 5021, 6701, 8093},
        {764, 1527, 2035, 2541, 3552, 5053, 6778, 8228},
        {764, 1530, 2043, 2558, 3597, 5186, 7105, 8825},
        {764, 1531, 2044, 2559, 3600, 5196, 7129, 8869},
        {764, 1532, 2046, 2563, 3612, 5231, 7221, 9048},
        {764, 1532, 2046, 2563, 3613, 5233, 7227, 9060},
    };
    for (int i = 0; i < kInputRateCount; ++i) {
        const InputRateData& r = kInputRateData[i];
        for (int step = 0; step <= 7; ++step) {
            SCOPED_TRACE(::testing::Message() << r.iSampleRate << " Hz, High Cut step " << step);
            ExpectHalfPowerBetween(r, 0, step, hz[i][step], 0.5);
        }
    }
}

// Where a row peaks, from its own coefficients (the peak is flat, so the
// search only has to land near it; the gain there is then measured).
double PeakFrequency(const InputRateData& r, const InputFilterLayout& layout, int step)
{
    const float* t = r.afTable3;
    const float* b = t + layout.iNumerators + 4 * step;
    const float* a = t + layout.iDenominators + 3 * step;
    const double fs = static_cast<double>(r.iSampleRate);
    double best = 0.0, bestHz = 0.0;
    for (double f = 10.0; f < 20000.0; f *= 1.001) {
        const std::complex<double> w = std::polar(1.0, 2.0 * M_PI * f / fs) - 1.0;
        const std::complex<double> n = ((double(b[0]) * w + double(b[1])) * w + double(b[2])) * w + double(b[3]);
        const std::complex<double> d = ((w - double(a[0])) * w - double(a[1])) * w - double(a[2]);
        const double g = std::abs(n / d);
        if (g > best) {
            best = g;
            bestHz = f;
        }
    }
    return bestHz;
}

TEST(InputBlockKernel, RiseAbovePassBandAtEveryRate)
{
    const double lowRise[8] = {1.04, 1.42, 0.71, 1.13, 1.32, 0.49, 1.07, 1.03};
    const double highRise[8] = {1.31, 1.30, 1.30, 1.29, 1.28, 1.24, 1.18, 1.11};
    const double tol = 0.006; // the figures' rounding plus the sine fit
    for (const InputRateData& r : kInputRateData) {
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(::testing::Message() << r.iSampleRate << " Hz, step index " << i);
            const int lowStep = i + 1;
            EXPECT_NEAR(MeasureGainDb(r, lowStep, 8, PeakFrequency(r, kInputLowCutLayout, lowStep)),
                        lowRise[i], tol);
            EXPECT_NEAR(MeasureGainDb(r, 0, i, PeakFrequency(r, kInputHighCutLayout, i)) , highRise[i],
                        tol);
        }
    }
}

TEST(InputBlockKernel, LowCutFallsEighteenDecibelsPerOctave)
{
    // Far below the cut-off a third-order high-pass loses 18 dB per octave.
    const double a = MeasureGainDb(k44, 8, 8, 20.0);
    const double b = MeasureGainDb(k44, 8, 8, 40.0);
    EXPECT_NEAR(b - a, 18.06, 0.3);
}

// --- Pass-through, bypass and idle -----------------------------------------

std::vector<float> Noise(int n, unsigned seed, float level = 0.5f)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-level, level);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(gen);
    return v;
}

TEST(InputBlockKernel, DefaultsPassBitExactOnceSettled)
{
    for (const InputRateData& r : kInputRateData) {
        SCOPED_TRACE(r.iSampleRate);
        InputKernelRig rig(r);
        const int settle = static_cast<int>(3 * r.iSampleRate);
        std::vector<float> l = Noise(settle, 1), rr = Noise(settle, 2);
        rig.Process(l.data(), rr.data(), settle);

        const int n = 3000;
        std::vector<float> inL = Noise(n, 3), inR = Noise(n, 4);
        inL[10] = -0.0f;
        inR[11] = -0.0f;
        std::vector<float> outL = inL, outR = inR;
        rig.Process(outL.data(), outR.data(), n);
        EXPECT_EQ(0, std::memcmp(inL.data(), outL.data(), n * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(inR.data(), outR.data(), n * sizeof(float)));
    }
}

int SamplesUntilIdle(InputKernelRig& rig, int limit)
{
    const int step = rig.Rate().iControlInterval;
    for (int done = 0; done < limit; done += step) {
        rig.Silence(step);
        if (rig.Table(kInputActivity)[0] < 0.5f)
            return done + step;
    }
    return -1;
}

TEST(InputBlockKernel, GoesIdleAfterOnePointOneSecondsOfSilence)
{
    for (const InputRateData& r : kInputRateData) {
        SCOPED_TRACE(r.iSampleRate);
        InputKernelRig rig(r);
        std::vector<float> l = Noise(r.iSampleRate, 5), rr = Noise(r.iSampleRate, 6);
        rig.Process(l.data(), rr.data(), static_cast<int>(l.size()));
        ASSERT_EQ(rig.Table(kInputActivity)[0], 1.0f);
        ASSERT_EQ(rig.Table(kInputSmoothed)[kSmoothWakeLevel], 1.0f);

        // The wake level falls by N * decay per block: 0.5 / decay samples.
        const double expected = 0.5 / r.fWakeDecay;
        const int idleAfter = SamplesUntilIdle(rig, static_cast<int>(3 * r.iSampleRate));
        EXPECT_GE(idleAfter, expected);
        EXPECT_LE(idleAfter, expected + r.iControlInterval);
        EXPECT_LT(rig.Enable(), 1.0f);
    }
}

TEST(InputBlockKernel, SignalBelowThresholdPassesWhileAwakeAndIsZeroWhenIdle)
{
    InputKernelRig rig(k44);
    const int n = k44.iControlInterval;
    const int settle = 3 * 44100 / n * n; // ends on a control boundary, awake
    std::vector<float> sl = Noise(settle, 21), sr = Noise(settle, 22);
    rig.Process(sl.data(), sr.data(), settle);

    std::vector<float> l(n), rr(n);
    int awakeSamples = 0;
    bool sawIdle = false;
    for (int block = 0; block < 400; ++block) {
        std::fill(l.begin(), l.end(), 4e-8f);
        std::fill(rr.begin(), rr.end(), 4e-8f);
        rig.Process(l.data(), rr.data(), n);
        if (rig.Table(kInputActivity)[0] >= 0.5f) {
            ASSERT_FALSE(sawIdle) << "woke up without signal";
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(l[i], 4e-8f) << "block " << block << " sample " << i;
            awakeSamples += n;
        } else {
            sawIdle = true;
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(l[i], 0.0f) << "block " << block << " sample " << i;
        }
    }
    EXPECT_TRUE(sawIdle);
    // Idle once the wake level has fallen below 0.5: 0.5 / decay samples.
    EXPECT_GE(awakeSamples + n, 0.5 / k44.fWakeDecay);
    EXPECT_LE(awakeSamples, 0.5 / k44.fWakeDecay);
}

TEST(InputBlockKernel, IdleFreezesStatesAndSignalWakesIt)
{
    InputKernelRig rig(k44);
    rig.SetSteps(4, 4);
    rig.RequestFirstUpdate();
    SamplesUntilIdle(rig, 3 * 44100);
    ASSERT_LT(rig.Table(kInputActivity)[0], 0.5f);

    float* states = rig.Table(kInputFilterStates);
    states[0] = 0.25f; // whatever the states hold reaches the output on waking
    std::vector<float> frozen(states, states + 12);
    std::vector<float> smoothed(rig.Table(kInputSmoothed), rig.Table(kInputSmoothed) + 40);
    rig.Silence(4096);
    EXPECT_EQ(0, std::memcmp(frozen.data(), states, 12 * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(smoothed.data() + 4, rig.Table(kInputSmoothed) + 4, 36 * sizeof(float)));

    std::vector<float> l(256, 0.0f), rr(256, 0.0f);
    l[100] = 0.1f;
    rig.Process(l.data(), rr.data(), 256);
    EXPECT_EQ(rig.Table(kInputActivity)[0], 1.0f);
    EXPECT_NE(l[0], 0.0f); // the frozen state rings out from the first sample
}

TEST(InputBlockKernel, BypassRampTakesFiftyMillisecondsThenPassesInputExactly)
{
    InputKernelRig rig(k44);
    rig.SetSteps(4, 4);
    rig.RequestFirstUpdate();
    const int step = k44.iControlInterval;
    const int warm = 44100 / step * step; // the switch lands on a control update
    std::vector<float> l = Noise(warm, 7), rr = Noise(warm, 8);
    rig.Process(l.data(), rr.data(), warm);

    rig.SetParams(0.5f, 0.5f, 1.0f);
    const int n = 32 * step;
    const std::vector<float> in = Noise(n, 9);
    std::vector<float> outL = in, outR = in;
    rig.Process(outL.data(), outR.data(), n);
    int lastDifferent = -1;
    for (int i = 0; i < n; ++i)
        if (outL[i] != in[i])
            lastDifferent = i;
    // b reaches 1 on sample 1/step (0-based: one less).
    const double rampEnd = 1.0 / k44.fBypassStep - 1.0;
    EXPECT_NEAR(lastDifferent, rampEnd, 2.0);
    EXPECT_EQ(rig.Table(kInputSmoothed)[kSmoothBypassRamp], 1.0f);

    // Fully bypassed, the wet path rings out (a few tens of milliseconds for
    // these sections) and the model goes idle 1.1 s after it fell silent; the
    // output stays the input.
    int idleAt = -1;
    for (int done = n; done < 3 * 44100 && idleAt < 0; done += step) {
        std::vector<float> bl = Noise(step, 100 + done), br = bl;
        const std::vector<float> before = bl;
        rig.Process(bl.data(), br.data(), step);
        ASSERT_EQ(0, std::memcmp(before.data(), bl.data(), step * sizeof(float)));
        if (rig.Table(kInputActivity)[0] < 0.5f)
            idleAt = done + step;
    }
    const double idleAfterRamp = idleAt - rampEnd;
    EXPECT_GE(idleAfterRamp, 0.5 / k44.fWakeDecay);
    EXPECT_LE(idleAfterRamp, 0.5 / k44.fWakeDecay + 0.1 * 44100);
}

TEST(InputBlockKernel, BypassRampWeightsTheWetPathTwice)
{
    // Filters off, one-sample blocks right after the switch: the output is
    // b*x + g*(g*x) with b = n * step.
    InputKernelRig rig(k44);
    rig.RequestFirstUpdate();
    std::vector<float> l0 = Noise(k44.iControlInterval, 23), r0 = l0;
    rig.Process(l0.data(), r0.data(), k44.iControlInterval);
    rig.SetParams(0.0f, 1.0f, 1.0f);
    test::ScopedFlushToZero ftz;
    rig.RunControl();
    for (int n = 1; n <= 4; ++n) {
        float l = 0.5f, r = 0.5f;
        rig.RunBlock(&l, &r, &l, &r, 1);
        const float b = n * k44.fBypassStep;
        const float g = 1.0f - b;
        EXPECT_NEAR(l, 0.5f * b + g * (g * 0.5f), 1e-6f) << n;
    }
}

// --- First update, block edges, channels ------------------------------------

TEST(InputBlockKernel, FirstUpdateStartsFromZeroStatesAtTheTargets)
{
    InputKernelRig rig(k44);
    float* states = rig.Table(kInputFilterStates);
    for (int k = 0; k < 12; ++k)
        states[k] = 0.5f;
    rig.SetSteps(4, 4);
    rig.RequestFirstUpdate();
    test::ScopedFlushToZero ftz;
    rig.RunControl();
    const std::vector<float> zeros(64, 0.0f);
    std::vector<float> l(64), r(64);
    rig.RunBlock(zeros.data(), zeros.data(), l.data(), r.data(), 64);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(l[i], 0.0f) << i; // zero states, zero input: silence

    int32_t flag = -1;
    std::memcpy(&flag, rig.Table(kInputControlOutputs), sizeof flag);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(rig.Table(kInputActivity)[0], 1.0f);
    const float* smoothed = rig.Table(kInputSmoothed);
    const float* targets = rig.Table(kInputControlOutputs);
    EXPECT_EQ(smoothed[kSmoothLowCut], targets[kOutLowCut]);
    for (int m = 0; m < 7; ++m) {
        EXPECT_EQ(smoothed[kSmoothLowCut + 2 + m], targets[kOutLowCut + 1 + m]);
        EXPECT_EQ(smoothed[kSmoothHighCut + 2 + m], targets[kOutHighCut + 1 + m]);
    }
    EXPECT_EQ(smoothed[kSmoothHighCut + 16], targets[kOutHighCut + 8]);
}

TEST(InputBlockKernel, NegligibleStatesAreFlushed)
{
    InputKernelRig rig(k44);
    // A section with every coefficient 0 holds s0 (y = s0, s0 += s1 = 0).
    float* targets = rig.Table(kInputControlOutputs);
    float* smoothed = rig.Table(kInputSmoothed);
    for (int m = 0; m < 7; ++m)
        targets[kOutLowCut + 1 + m] = smoothed[kSmoothLowCut + 2 + m] = 0.0f;
    float* states = rig.Table(kInputFilterStates);
    states[0] = 1e-31f;
    states[1] = 1e-29f;
    const std::vector<float> zeros(16, 0.0f);
    std::vector<float> l(16), r(16);
    rig.RunBlock(zeros.data(), zeros.data(), l.data(), r.data(), 16);
    EXPECT_EQ(states[0], 0.0f);
    EXPECT_EQ(states[1], 1e-29f);
}

// Low Cut: weights fixed (bypass 0, filter 1) and only b0 moving from fFrom
// towards fTo; High Cut passing (bypass 1, filter 0); zero states. Each
// sample is then b0 * x.
void OnlyB0Moves(InputKernelRig& rig, float fFrom, float fTo)
{
    float* targets = rig.Table(kInputControlOutputs);
    float* smoothed = rig.Table(kInputSmoothed);
    for (int m = 0; m < kOutFilterFloats; ++m)
        targets[kOutLowCut + m] = targets[kOutHighCut + m] = 0.0f;
    for (int j = 0; j < 40; ++j)
        smoothed[j] = 0.0f;
    smoothed[kSmoothWakeLevel] = 1.0f;
    targets[kOutLowCut + 1] = fTo;                                 // b0 target
    smoothed[kSmoothLowCut + 2] = fFrom;
    targets[kOutLowCut + 8] = smoothed[kSmoothLowCut + 16] = 1.0f; // filter weight
    targets[kOutHighCut] = smoothed[kSmoothHighCut] = 1.0f;        // bypass weight
}

TEST(InputBlockKernel, SingleSampleBlockUsesTheRampEndValues)
{
    // b0 from 0 towards 1: the one sample takes b0 at the end of its ramp,
    // never its start.
    InputKernelRig rig(k44);
    OnlyB0Moves(rig, 0.0f, 1.0f);
    float* smoothed = rig.Table(kInputSmoothed);

    test::ScopedFlushToZero ftz;
    float l = 0.75f, r = -0.5f;
    rig.RunBlock(&l, &r, &l, &r, 1);
    const float k = k44.fCoeffSmoothing;
    const float b0 = (0.0f - 1.0f) * k + 1.0f; // one step of the one-pole
    EXPECT_EQ(smoothed[kSmoothLowCut + 2], b0);
    EXPECT_FLOAT_EQ(l, b0 * 0.75f);
    EXPECT_FLOAT_EQ(r, b0 * -0.5f);
}

// The same stage over the longest block, b0 moving from 1 towards 0.3 (no
// binary fraction): the last sample is b0 x with b0 on the end value stored
// for the next block, to the roundings of forming it from the start (3 ulps);
// a coefficient accumulated sample by sample misses it by hundreds. The next
// block starts there.
TEST(InputBlockKernel, LongBlockRampEndsOnTheStoredCoefficient)
{
    const InputRateData& r = kInputRateData[4]; // 176.4 kHz: 1,024 frames
    InputKernelRig rig(r);
    OnlyB0Moves(rig, 1.0f, 0.3f);
    const float* smoothed = rig.Table(kInputSmoothed);

    test::ScopedFlushToZero ftz;
    const int n = r.iControlInterval;
    std::vector<float> l(n, 1.0f), rr(n, 1.0f);
    rig.RunBlock(l.data(), rr.data(), l.data(), rr.data(), n);
    const float fEnd = smoothed[kSmoothLowCut + 2];
    const float fK = r.fCoeffSmoothing;
    const float fExpectedEnd = (1.0f - 0.3f) * circuit::IntegerPower(fK, n) + 0.3f;
    EXPECT_NEAR(fEnd, fExpectedEnd, 1e-6f);
    const float fUlp = std::nextafter(1.0f, 2.0f) - 1.0f;
    EXPECT_NEAR(l[n - 1], fEnd, 3.0f * fUlp);
    EXPECT_EQ(rr[n - 1], l[n - 1]);

    float a = 1.0f, b = 1.0f;
    rig.RunBlock(&a, &b, &a, &b, 1);
    EXPECT_FLOAT_EQ(a, (fEnd - 0.3f) * fK + 0.3f); // one step on from the stored value
}

// Blocks of N samples move each smoothed value along the 5 Hz one-pole: the
// value stored after a block is (s - c) k^N + c, k^N by repeated squaring, the
// same whether the stretch comes as one block or as several.
TEST(InputBlockKernel, SmoothingOverBlocksOfSeveralSamples)
{
    for (const InputRateData* pRate : {&kInputRateData[0], &kInputRateData[5]}) { // the rig needs the table's own
        const InputRateData& r = *pRate;
        for (int n : {2, 7, 64, r.iControlInterval}) {
            SCOPED_TRACE(::testing::Message() << r.iSampleRate << " Hz, blocks of " << n);
            InputKernelRig rig(r);
            OnlyB0Moves(rig, 1.0f, 0.3f);
            float* smoothed = rig.Table(kInputSmoothed);
            smoothed[kSmoothLowCut] = 1.0f; // the bypass weight moves too, from 1 to 0
            test::ScopedFlushToZero ftz;
            const float fK = circuit::IntegerPower(r.fCoeffSmoothing, n);
            std::vector<float> l(n, 0.25f), rr(n, 0.25f);
            float fB0 = 1.0f, fBypass = 1.0f;
            for (int block = 0; block < 5; ++block) {
                rig.RunBlock(l.data(), rr.data(), l.data(), rr.data(), n);
                fB0 = (fB0 - 0.3f) * fK + 0.3f;
                fBypass = (fBypass - 0.0f) * fK + 0.0f;
                EXPECT_FLOAT_EQ(smoothed[kSmoothLowCut + 2], fB0) << block;
                EXPECT_FLOAT_EQ(smoothed[kSmoothLowCut], fBypass) << block;
                std::fill(l.begin(), l.end(), 0.25f);
                std::fill(rr.begin(), rr.end(), 0.25f);
            }
        }
    }
}

// The change flag of the last update is the wake level's floor: with it at
// 1 silent blocks leave the level at 1 and the kernel active; without it the
// level falls by N x decay a block.
TEST(InputBlockKernel, AParameterChangeHoldsTheWakeLevel)
{
    InputKernelRig rig(k44);
    float* targets = rig.Table(kInputControlOutputs);
    float* smoothed = rig.Table(kInputSmoothed);
    test::ScopedFlushToZero ftz;
    const int n = k44.iControlInterval;
    std::vector<float> l(n, 0.0f), r(n, 0.0f);
    smoothed[kSmoothWakeLevel] = 1.0f;
    targets[kOutChange] = 1.0f;
    for (int block = 0; block < 3 * 44100 / n; ++block) {
        rig.RunBlock(l.data(), r.data(), l.data(), r.data(), n);
        ASSERT_EQ(smoothed[kSmoothWakeLevel], 1.0f) << block;
        ASSERT_EQ(rig.Table(kInputActivity)[0], 1.0f) << block;
    }
    targets[kOutChange] = 0.0f;
    for (int block = 1; block <= 3; ++block) {
        rig.RunBlock(l.data(), r.data(), l.data(), r.data(), n);
        EXPECT_FLOAT_EQ(smoothed[kSmoothWakeLevel], 1.0f - static_cast<float>(block * n) * k44.fWakeDecay) << block;
    }
}

TEST(InputBlockKernel, EmptyBlockChangesNothing)
{
    InputKernelRig rig(k44);
    std::vector<float> before(rig.Table(kInputSmoothed), rig.Table(kInputSmoothed) + 40);
    float l = 1.0f, r = 1.0f;
    rig.RunBlock(&l, &r, &l, &r, 0);
    rig.RunBlock(&l, &r, &l, &r, -5);
    EXPECT_EQ(l, 1.0f);
    EXPECT_EQ(0, std::memcmp(before.data(), rig.Table(kInputSmoothed), 40 * sizeof(float)));
}

TEST(InputBlockKernel, MonoInputAndMonoOutput)
{
    InputKernelRig rig(k44);
    rig.SetSteps(4, 4);
    rig.RequestFirstUpdate();
    test::ScopedFlushToZero ftz;
    rig.RunControl();
    const int n = 256;
    const std::vector<float> left = Noise(n, 11);
    std::vector<float> junk(n, std::numeric_limits<float>::quiet_NaN());
    std::vector<float> outL(n), outR(n);
    rig.RunBlock(left.data(), junk.data(), outL.data(), outR.data(), n, true, false);
    EXPECT_EQ(0, std::memcmp(outL.data(), outR.data(), n * sizeof(float)));
    EXPECT_TRUE(std::isfinite(outL[n - 1]));

    InputKernelRig mono(k44);
    mono.SetSteps(4, 4);
    mono.RequestFirstUpdate();
    mono.RunControl();
    const std::vector<float> right = Noise(n, 12);
    std::vector<float> sum(n), untouched(n, 7.0f);
    mono.RunBlock(left.data(), right.data(), sum.data(), untouched.data(), n, false, true);
    InputKernelRig stereo(k44);
    stereo.SetSteps(4, 4);
    stereo.RequestFirstUpdate();
    stereo.RunControl();
    std::vector<float> sl(n), sr(n);
    stereo.RunBlock(left.data(), right.data(), sl.data(), sr.data(), n);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(sum[i], sl[i] + sr[i]) << i;
    EXPECT_EQ(untouched[0], 7.0f);
    EXPECT_EQ(untouched[n - 1], 7.0f);
}

TEST(InputBlockKernel, BlockSplitDoesNotChangeSettledOutput)
{
    // Settled, the block length does not matter: 1 + 5 + 37 + 213 = 256.
    InputKernelRig a(k44), b(k44);
    for (InputKernelRig* rig : {&a, &b}) {
        rig->SetSteps(3, 5);
        rig->RequestFirstUpdate();
        std::vector<float> l = Noise(3 * 44100, 13), r = Noise(3 * 44100, 14);
        rig->Process(l.data(), r.data(), static_cast<int>(l.size()));
    }
    const std::vector<float> in = Noise(256, 15);
    std::vector<float> whole = in, wholeR = in, split = in, splitR = in;
    a.Process(whole.data(), wholeR.data(), 256);
    int off = 0;
    for (int len : {1, 5, 37, 213}) {
        b.Process(split.data() + off, splitR.data() + off, len);
        off += len;
    }
    EXPECT_EQ(0, std::memcmp(whole.data(), split.data(), 256 * sizeof(float)));
}

// --- Bad input ---------------------------------------------------------------

class InputBadSampleTest : public ::testing::TestWithParam<float> {};

TEST_P(InputBadSampleTest, RecoversOnTheNextCleanBlock)
{
    const float bad = GetParam();
    InputKernelRig clean(k44), hit(k44);
    for (InputKernelRig* rig : {&clean, &hit}) {
        rig->SetSteps(4, 4);
        rig->RequestFirstUpdate();
    }
    const int n = k44.iControlInterval;
    std::vector<float> cl(n, 0.0f), cr(n, 0.0f), hl(n, 0.0f), hr(n, 0.0f);
    hl[17] = bad;
    hr[200] = bad;
    clean.Process(cl.data(), cr.data(), n);
    hit.Process(hl.data(), hr.data(), n);

    // After the bad block its states restart at 0, as the clean rig's are.
    for (int k = 0; k < 12; ++k)
        ASSERT_TRUE(std::isfinite(hit.Table(kInputFilterStates)[k])) << k;
    const int m = 44100;
    std::vector<float> a = Noise(m, 16), b = a, c = a, d = a;
    clean.Process(a.data(), b.data(), m);
    hit.Process(c.data(), d.data(), m);
    for (int i = 0; i < m; ++i) {
        ASSERT_TRUE(std::isfinite(c[i]) && std::isfinite(d[i])) << i;
        ASSERT_EQ(a[i], c[i]) << i;
    }
    for (int k = 0; k < 40; ++k)
        ASSERT_TRUE(std::isfinite(hit.Table(kInputSmoothed)[k])) << k;
}

INSTANTIATE_TEST_SUITE_P(Samples, InputBadSampleTest,
                         ::testing::Values(std::numeric_limits<float>::quiet_NaN(),
                                           std::numeric_limits<float>::infinity(),
                                           -std::numeric_limits<float>::infinity()));

TEST(InputBlockKernel, HugeFiniteSampleRingsOut)
{
    // A finite sample stays in the stable recursion and decays away.
    InputKernelRig clean(k44), hit(k44);
    for (InputKernelRig* rig : {&clean, &hit}) {
        rig->SetSteps(4, 4);
        rig->RequestFirstUpdate();
    }
    const int m = 44100;
    std::vector<float> a = Noise(m, 24), b = a, c = a, d = a;
    c[5] = 3e38f;
    clean.Process(a.data(), b.data(), m);
    hit.Process(c.data(), d.data(), m);
    for (int i = m / 2; i < m; ++i)
        ASSERT_NEAR(a[i], c[i], 1e-6f) << i;
}

TEST(InputBlockKernel, NaNParametersNeverStick)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    InputKernelRig rig(k44);
    rig.SetParams(nan, nan, nan);
    std::vector<float> l = Noise(44100, 17), r = Noise(44100, 18);
    rig.Process(l.data(), r.data(), 44100);
    for (int i = 0; i < 44100; ++i)
        ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;

    rig.SetSteps(4, 4);
    std::vector<float> s = Noise(3 * 44100, 19), t = Noise(3 * 44100, 20);
    rig.Process(s.data(), t.data(), 3 * 44100);
    const float* smoothed = rig.Table(kInputSmoothed);
    const float* targets = rig.Table(kInputControlOutputs);
    EXPECT_NEAR(smoothed[kSmoothLowCut + 2], targets[kOutLowCut + 1], 1e-6f);
    EXPECT_EQ(smoothed[kSmoothBypassRamp], 0.0f);
}

} // namespace
} // namespace Quorvel
