#include "models/eq/EqCurve.h"
#include "models/eq/EqKernelHarness.h"
#include "models/eq/EqTestSupport.h"
#include "models/common/StableSectionGlide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <limits>
#include <random>

#include "engine/testing/AllocationHook.h"

namespace Quorvel {
namespace {

using namespace eqtest;

std::vector<float> Sine(double hz, double fs, int frames, float amplitude = 0.5f)
{
    std::vector<float> s(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        s[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * i / fs));
    return s;
}

// Gain in dB of a sine through the kernel, measured over whole periods once
// the filters have settled.
double KernelGainDb(EqKernelHarness& m, double hz)
{
    const double fs = m.Rate();
    const int settle = static_cast<int>(std::max(0.4 * fs, 4.0 * fs / hz));
    const int periods = std::max(2, static_cast<int>(0.05 * hz));
    const int measure = static_cast<int>(std::lround(periods * fs / hz));
    const std::vector<float> in = Sine(hz, fs, settle + measure);
    const std::vector<float> out = m.Process(in);
    double c = 0.0, s = 0.0, ci = 0.0, si = 0.0;
    for (int i = settle; i < settle + measure; ++i) {
        const double phase = 2.0 * M_PI * hz * i / fs;
        c += out[i] * std::cos(phase);
        s += out[i] * std::sin(phase);
        ci += in[i] * std::cos(phase);
        si += in[i] * std::sin(phase);
    }
    return 10.0 * std::log10((c * c + s * s) / (ci * ci + si * si));
}

const double kTestHz[] = {10.0, 31.0, 100.0, 315.0, 1000.0, 3150.0, 10000.0, 20000.0};

TEST(EqBlockKernel, BellsAtCentreGainAreFlatAtEveryRate)
{
    for (int r = 0; r < kEqRateCount; ++r)
        for (double hz : kTestHz) {
            EqKernelHarness m(r);
            m.params[kEqParamLowType] = m.params[kEqParamHighType] = 0.5f;
            EXPECT_NEAR(KernelGainDb(m, hz), 0.0, 0.02) << m.Rate() << " Hz " << hz;
        }
}

TEST(EqBlockKernel, DefaultsAreABandPassAtEveryRate)
{
    for (int r = 0; r < kEqRateCount; ++r) {
        EqKernelHarness low(r);
        EXPECT_NEAR(KernelGainDb(low, 226.0), -3.0, 0.3) << low.Rate();
        EqKernelHarness mid(r);
        EXPECT_NEAR(KernelGainDb(mid, 1000.0), 0.4, 0.2) << mid.Rate();
    }
}

// At 192 kHz the audio runs the curve's own table: the kernel's gains are the
// curve's.
TEST(EqBlockKernel, MatchesTheCurveAt192kHz)
{
    std::vector<float> settings[3] = {DefaultParams(), DefaultParams(), DefaultParams()};
    settings[0][kEqParamLowType] = 0.0f; // shelf up, bells, high shelf down
    settings[0][kEqParamLowGain] = 0.9f;
    settings[0][kEqParamLowMidGain] = 0.2f;
    settings[0][kEqParamHighMidGain] = 0.85f;
    settings[0][kEqParamHighMidQ] = 0.7f;
    settings[0][kEqParamHighType] = 0.0f;
    settings[0][kEqParamHighGain] = 0.3f;
    settings[1][kEqParamLowType] = settings[1][kEqParamHighType] = 0.5f; // both bells
    settings[1][kEqParamLowFrequency] = 0.35f;
    settings[1][kEqParamLowGain] = 0.1f;
    settings[1][kEqParamHighFrequency] = 0.66f;
    settings[1][kEqParamHighGain] = 1.0f;
    settings[2][kEqParamLowFrequency] = 0.1f; // cuts
    settings[2][kEqParamHighFrequency] = 0.9f;
    settings[2][kEqParamLowMidQ] = 0.0f;
    settings[2][kEqParamLowMidGain] = 0.75f;
    for (const std::vector<float>& p : settings)
        for (double hz : {31.0, 100.0, 315.0, 1000.0, 3150.0, 10000.0, 20000.0}) {
            EqKernelHarness m(kEqRate192);
            std::copy(p.begin(), p.end(), m.params);
            const float x = static_cast<float>(hz / 192000.0);
            float curve = 0.0f;
            ASSERT_TRUE(EqCurve(&curve, &x, 1, p.data(), 1));
            EXPECT_NEAR(KernelGainDb(m, hz), 20.0 * std::log10(curve), 0.05) << hz;
        }
}

// A section written in w = z - 1, evaluated in double from its definition:
// N(w) = num[0] w^3 + ... + num[3], D(w) = w^3 - den[0] w^2 - den[1] w - den[2].
double ThirdOrderDb(const double (&num)[4], const double (&den)[3], double hz, double fs)
{
    const std::complex<double> w = std::polar(1.0, 2.0 * M_PI * hz / fs) - 1.0;
    const std::complex<double> n = ((num[0] * w + num[1]) * w + num[2]) * w + num[3];
    const std::complex<double> d = ((w - den[0]) * w - den[1]) * w - den[2];
    return 20.0 * std::log10(std::abs(n / d));
}

// References that share nothing with the kernel's lookup: the defaults'
// response is the product of the four stated default sets (both cuts and the
// two flat mids; our mid grid differs from the stated mids by under 0.02 dB).
TEST(EqBlockKernel, DefaultsFollowTheStatedSetsAt44kHz)
{
    const double lowCut[2][4] = {{-0.96068347, -9.3548902e-16, -1.3522947e-17, -3.2399782e-18},
                                 {-0.057310581, -0.0022739205, -3.4398818e-05}};
    const double lowMid[2][4] = {{-1.0000517, -0.1532532, -0.009020783, -4.3504207e-07},
                                 {-0.15311287, -0.0090209628, -4.3505074e-07}};
    const double highMid[2][4] = {{-1.000204, -0.55992556, -0.10948802, -5.281513e-06},
                                  {-0.55948883, -0.10949021, -5.281619e-06}};
    const double highCut[2][4] = {{-0.037572611, -0.18786305, -0.30058089, -0.15029044},
                                  {-1.1922624, -0.61732942, -0.15029044}};
    auto db = [](const double (&set)[2][4], double hz) {
        const double den[3] = {set[1][0], set[1][1], set[1][2]};
        return ThirdOrderDb(set[0], den, hz, 44100.0);
    };
    for (double hz : {31.0, 100.0, 226.0, 315.0, 1000.0, 3150.0, 10000.0, 15000.0, 20000.0}) {
        const double expected = db(lowCut, hz) + db(lowMid, hz) + db(highMid, hz) + db(highCut, hz);
        EqKernelHarness m(kEqRate44);
        const double got = KernelGainDb(m, hz);
        EXPECT_NEAR(got, expected, 0.02) << hz;
    }
}

// A +14 dB bell at a grid node alone (every other band flat), found by its
// peak through the kernel, against the stated peaks at 44.1 kHz: about
// +14.26 dB (+13.99 dB for the high bell; our other bells are designed at
// +14.3), the low mid's "200 Hz" and "2000 Hz" nodes near 171 and 1835 Hz, the
// high bell's "20 kHz" node near 13.95 kHz. A frequency of 0 is not stated.
TEST(EqBlockKernel, TopGainBellsAtGridNodesPeakAsStatedAt44kHz)
{
    struct Case
    {
        int iFrequency, iGain, iQ;
        float fFrequency;
        double fLoHz, fHiHz, fPeakHz, fPeakDb;
    };
    const Case cases[] = {
        {kEqParamLowFrequency, kEqParamLowGain, -1, 0.424f, 60.0, 600.0, 0.0, 14.26},
        {kEqParamLowMidFrequency, kEqParamLowMidGain, kEqParamLowMidQ, 0.2296f, 80.0, 600.0, 171.0, 14.26},
        {kEqParamLowMidFrequency, kEqParamLowMidGain, kEqParamLowMidQ, 0.9179f, 600.0, 6000.0, 1835.0, 14.26},
        {kEqParamHighMidFrequency, kEqParamHighMidGain, kEqParamHighMidQ, 0.5202f, 300.0, 6000.0, 0.0, 14.26},
        {kEqParamHighFrequency, kEqParamHighGain, -1, 1.0f, 5000.0, 21000.0, 13950.0, 13.99},
    };
    for (const Case& c : cases) {
        auto gain = [&](double hz) {
            EqKernelHarness m(kEqRate44);
            m.params[kEqParamLowType] = m.params[kEqParamHighType] = 0.5f;
            m.params[c.iFrequency] = c.fFrequency;
            m.params[c.iGain] = 1.0f;
            if (c.iQ >= 0)
                m.params[c.iQ] = 0.6f; // a Q node
            return KernelGainDb(m, hz);
        };
        // Golden-section search for the peak on a log axis.
        double a = std::log(c.fLoHz), b = std::log(c.fHiHz);
        const double k = 0.5 * (std::sqrt(5.0) - 1.0);
        double x1 = b - k * (b - a), x2 = a + k * (b - a);
        double g1 = gain(std::exp(x1)), g2 = gain(std::exp(x2));
        for (int i = 0; i < 18; ++i) {
            if (g1 > g2) {
                b = x2;
                x2 = x1;
                g2 = g1;
                x1 = b - k * (b - a);
                g1 = gain(std::exp(x1));
            } else {
                a = x1;
                x1 = x2;
                g1 = g2;
                x2 = a + k * (b - a);
                g2 = gain(std::exp(x2));
            }
        }
        const double peakHz = std::exp(0.5 * (a + b));
        EXPECT_NEAR(std::max(g1, g2), c.fPeakDb, 0.05) << "parameter " << c.iFrequency << " at " << c.fFrequency;
        if (c.fPeakHz > 0.0) {
            EXPECT_NEAR(peakHz, c.fPeakHz, 0.01 * c.fPeakHz) << "parameter " << c.iFrequency << " at " << c.fFrequency;
        }
    }
}

TEST(EqBlockKernel, BypassRampThenTheInputExactly)
{
    const int kRampFrames[kEqRateCount] = {2205, 2400, 4410, 4800, 8820, 9600};
    for (int r = 0; r < kEqRateCount; ++r) {
        EqKernelHarness m(r);
        const int interval = m.Info().iControlInterval;
        m.Process(Sine(440.0, m.Rate(), 4 * interval)); // ends on an interval boundary
        m.params[kEqParamBypass] = 1.0f;
        const std::vector<float> in = Sine(330.0, m.Rate(), kRampFrames[r] + 2 * interval);
        m.Process(std::vector<float>(in.begin(), in.begin() + kRampFrames[r] - 1));
        EXPECT_LT(m.Table(kEqKernelState)[0], 1.0f) << r;
        const std::vector<float> rest(in.begin() + kRampFrames[r] - 1, in.end());
        const std::vector<float> out = m.Process(rest);
        EXPECT_EQ(m.Table(kEqKernelState)[0], 1.0f) << r;
        for (size_t i = 1; i < rest.size(); ++i)
            ASSERT_EQ(out[i], rest[i]) << "rate " << r << " frame " << i;
    }
}

// Silence idles the bands 1.1 s after the output died away; then the output is
// exactly 0, and a sample above 5e-8 wakes them in the same call.
TEST(EqBlockKernel, SilenceIdlesAndASampleWakes)
{
    struct Case
    {
        int iRate;
        int iFrames;
    };
    for (const Case c : {Case{kEqRate44, 48510}, Case{kEqRate192, 211200}}) {
        EqKernelHarness m(c.iRate);
        m.Process(Sine(1000.0, m.Rate(), static_cast<int>(0.2 * m.Rate())));
        const int interval = m.Info().iControlInterval;
        const std::vector<float> silence(interval, 0.0f);
        int frames = 0;
        while (m.Table(kEqBlockOutputs)[0] >= 0.5f) {
            m.Process(silence);
            frames += interval;
            ASSERT_LT(frames, 2 * c.iFrames);
        }
        EXPECT_GE(frames, c.iFrames) << c.iRate;
        EXPECT_LE(frames, c.iFrames + 0.1 * m.Rate()) << c.iRate;
        const std::vector<float> states = m.Table(kEqFilterState);
        std::vector<float> tiny(interval, 4e-8f);
        for (float v : m.Process(tiny))
            EXPECT_EQ(v, 0.0f);
        EXPECT_EQ(m.Table(kEqFilterState), states) << "an idle call leaves the section states";
        tiny[interval / 2] = 1e-7f;
        const std::vector<float> woken = m.Process(tiny);
        EXPECT_NE(woken[interval / 2], 0.0f);
        EXPECT_GE(m.Table(kEqBlockOutputs)[0], 0.5f);
    }
}

TEST(EqBlockKernel, AParameterChangeWakesAnIdleModel)
{
    EqKernelHarness m(kEqRate48);
    const std::vector<float> silence(256, 0.0f);
    for (int i = 0; i < 300; ++i)
        m.Process(silence);
    ASSERT_LT(m.Table(kEqBlockOutputs)[0], 0.5f);
    m.params[kEqParamLowMidGain] = 0.9f;
    m.Process(silence);
    EXPECT_GE(m.Table(kEqBlockOutputs)[0], 0.5f);
}

// A bell left for the shelf and selected again continues from its own
// coefficients and states.
TEST(EqBlockKernel, AReturningBellResumesItsState)
{
    EqKernelHarness m(kEqRate44);
    m.params[kEqParamLowType] = 0.5f;
    m.params[kEqParamLowGain] = 0.9f;
    m.Process(Sine(80.0, 44100.0, 256 * 170)); // ends on an interval boundary
    m.params[kEqParamLowType] = 0.0f;
    m.Process(Sine(80.0, 44100.0, 256)); // the shelf takes over from this interval
    const std::vector<float> kernel = m.Table(kEqKernelState);
    const std::vector<float> states = m.Table(kEqFilterState);
    m.Process(Sine(80.0, 44100.0, 4410));
    for (int i = 10; i <= 16; ++i)
        EXPECT_EQ(m.Table(kEqKernelState)[i], kernel[i]) << i;
    for (int i = 2; i <= 7; ++i)
        EXPECT_EQ(m.Table(kEqFilterState)[i], states[i]) << i;
    EXPECT_NE(m.Table(kEqFilterState)[0], states[0]) << "the shelf runs";
    // Back to the bell: it runs on from its own states.
    m.params[kEqParamLowType] = 0.5f;
    m.Process(Sine(80.0, 44100.0, 512));
    EXPECT_NE(m.Table(kEqFilterState)[2], states[2]);
    EXPECT_NE(m.Table(kEqFilterState)[2], 0.0f);
}

// Where each section keeps its current coefficients (ModelVector1), its
// targets (ModelVector4) and its states (ModelVector7).
struct SectionSlots
{
    const char* szName;
    int iCurrent, iTarget, iStates, iOrder;
};
const SectionSlots kLowShelfSlots{"low shelf", 4, kEqLowShelfCoeffs, 0, 1};
const SectionSlots kLowBellSlots{"low bell", 10, kEqLowBellCoeffs, 2, 3};
const SectionSlots kLowCutSlots{"low cut", 24, kEqLowCutCoeffs, 8, 3};
const SectionSlots kLowMidSlots{"low mid", 38, kEqLowMidCoeffs, 14, 3};
const SectionSlots kHighMidSlots{"high mid", 52, kEqHighMidCoeffs, 20, 3};
const SectionSlots kHighShelfSlots{"high shelf", 66, kEqHighShelfCoeffs, 26, 1};
const SectionSlots kHighBellSlots{"high bell", 72, kEqHighBellCoeffs, 28, 3};
const SectionSlots kHighCutSlots{"high cut", 86, kEqHighCutCoeffs, 34, 3};

// A reset call puts every selected section on its targets and clears its
// states before the block: a silent reset frame leaves them exactly 0, and a
// sound one leaves what a model that never ran holds after the same sample.
// The sections not selected keep their states.
TEST(EqBlockKernel, ResetCallStartsAtTheTargetsFromZeroStates)
{
    struct Case
    {
        float fType;
        SectionSlots low, high;
    };
    const Case cases[] = {{0.0f, kLowShelfSlots, kHighShelfSlots},
                          {0.5f, kLowBellSlots, kHighBellSlots},
                          {1.0f, kLowCutSlots, kHighCutSlots}};
    for (int r : {kEqRate44, kEqRate96, kEqRate192})
        for (const Case& c : cases) {
            const SectionSlots selected[4] = {c.low, kLowMidSlots, kHighMidSlots, c.high};
            for (float fSample : {0.0f, 0.25f}) {
                EqKernelHarness m(r), fresh(r);
                for (EqKernelHarness* h : {&m, &fresh}) {
                    h->params[kEqParamLowType] = h->params[kEqParamHighType] = c.fType;
                    h->params[kEqParamLowGain] = 0.8f;
                    h->params[kEqParamLowMidGain] = 1.0f;
                    h->params[kEqParamHighMidGain] = 0.1f;
                    h->params[kEqParamHighGain] = 0.9f;
                }
                // Low tones ring in every band, the cuts included.
                std::vector<float> in = Sine(60.0, m.Rate(), 20000);
                const std::vector<float> high = Sine(7000.0, m.Rate(), 20000, 0.3f);
                for (size_t i = 0; i < in.size(); ++i)
                    in[i] += high[i];
                m.Process(in);
                const std::vector<float> before = m.Table(kEqFilterState);
                for (const SectionSlots& s : selected)
                    for (int k = 0; k < 2 * s.iOrder; ++k)
                        ASSERT_NE(before[s.iStates + k], 0.0f) << s.szName << " rings before the reset";

                m.Reset();
                fresh.Reset();
                const std::vector<float> one = {fSample};
                const float fOut = m.Process(one)[0];
                const float fFreshOut = fresh.Process(one)[0];
                const std::vector<float>& states = m.Table(kEqFilterState);
                EXPECT_EQ(IntBits(m.Table(kEqControlOutputs)[kEqControlResetFlag]), 0);
                std::vector<bool> bSelected(states.size(), false);
                for (const SectionSlots& s : selected) {
                    for (int j = 0; j < 2 * s.iOrder + 1; ++j)
                        EXPECT_EQ(m.Table(kEqKernelState)[s.iCurrent + j], m.Table(kEqControlOutputs)[s.iTarget + j])
                            << s.szName << " coefficient " << j;
                    for (int k = 0; k < 2 * s.iOrder; ++k) {
                        bSelected[s.iStates + k] = true;
                        const float fFresh = fresh.Table(kEqFilterState)[s.iStates + k];
                        if (fSample == 0.0f) {
                            EXPECT_EQ(states[s.iStates + k], 0.0f) << m.Rate() << " " << s.szName << " state " << k;
                        } else {
                            EXPECT_NEAR(states[s.iStates + k], fFresh, 1e-6f * std::fabs(fFresh))
                                << m.Rate() << " " << s.szName << " state " << k;
                        }
                    }
                }
                for (size_t k = 0; k < states.size(); ++k) {
                    if (!bSelected[k]) {
                        EXPECT_EQ(states[k], before[k]) << "a section not selected keeps state " << k;
                    }
                }
                EXPECT_NEAR(fOut, fFreshOut, 1e-6f * std::fabs(fFreshOut)) << m.Rate() << " type " << c.fType;
            }
        }
}

// Seconds for a smoothed value to cover 1 - 1/e of its move, from its values
// after calls of iBlock frames (the pole makes the rest fall exponentially,
// so the crossing is interpolated on the log of the rest).
double SecondsTo63(const std::vector<float>& values, float fTarget, int iBlock, double fs)
{
    const double fMove = static_cast<double>(values[0]) - fTarget;
    double fPrev = 0.0; // log of the rest before the first call
    for (size_t k = 1; k < values.size(); ++k) {
        const double fRest = (static_cast<double>(values[k]) - fTarget) / fMove;
        const double fLog = fRest > 0.0 ? std::log(fRest) : -100.0;
        if (fLog <= -1.0)
            return ((k - 1) + (fPrev + 1.0) / (fPrev - fLog)) * iBlock / fs;
        fPrev = fLog;
    }
    return INFINITY;
}

// Every coefficient glides toward its target with the 5 Hz pole: 63 % of a
// move after 1 / (2 pi 5) s = 31.8 ms at every rate and in every call length.
// The targets are set by the control kernel first (its own slew done), then
// only the audio kernel runs. The third-order sections glide in coordinates
// (beside their sets in ModelVector1); those follow the same pole.
TEST(EqBlockKernel, CoefficientsGlideWithAFiveHertzPole)
{
    struct Case
    {
        SectionSlots section;
        int iParam;
        float fFrom, fTo;
        int iFirst, iCount; // the ModelVector1 entries watched
    };
    const Case cases[] = {
        {kLowShelfSlots, kEqParamLowGain, 0.2f, 0.9f, 4, 3},
        {kHighShelfSlots, kEqParamHighGain, 0.9f, 0.1f, 66, 3},
        {kLowMidSlots, kEqParamLowMidGain, 0.1f, 0.95f, 38 + 7, 7},
        {kHighMidSlots, kEqParamHighMidFrequency, 0.2f, 0.7f, 52 + 7, 7},
    };
    const double fExpected = 1.0 / (2.0 * M_PI * 5.0);
    for (int r = 0; r < kEqRateCount; ++r)
        for (const Case& c : cases)
            for (int iBlock : {16, 256}) {
                EqKernelHarness m(r);
                m.params[kEqParamLowType] = m.params[kEqParamHighType] = 0.0f; // shelves
                m.params[c.iParam] = c.fFrom;
                const double fs = m.Rate();
                m.Process(Sine(300.0, fs, static_cast<int>(2.0 * fs), 0.1f));
                m.params[c.iParam] = c.fTo;
                for (int k = 0; k < 40; ++k)
                    m.Control(false);
                const int iCalls = static_cast<int>(0.15 * fs) / iBlock;
                const std::vector<float> in = Sine(300.0, fs, iBlock, 0.1f);
                std::vector<float> l(iBlock), rr(iBlock);
                std::vector<std::vector<float>> track(c.iCount);
                for (int k = 0; k <= iCalls; ++k) {
                    if (k > 0)
                        m.Audio(in.data(), in.data(), l.data(), rr.data(), iBlock);
                    for (int j = 0; j < c.iCount; ++j)
                        track[j].push_back(m.Table(kEqKernelState)[c.iFirst + j]);
                }
                // The goal: the target set itself, or its coordinates.
                const float* pTarget = m.Table(kEqControlOutputs).data() + c.section.iTarget;
                circuit::GlideCoordinates goal;
                if (c.section.iOrder == 3)
                    ASSERT_TRUE(circuit::SplitSection(pTarget, goal));
                else
                    std::copy(pTarget, pTarget + c.iCount, goal.f);
                int iWatched = 0;
                for (int j = 0; j < c.iCount; ++j) {
                    const float fMove = std::fabs(track[j][0] - goal.f[j]);
                    if (!(fMove > 1e-3f * std::max(std::fabs(goal.f[j]), std::fabs(track[j][0]))))
                        continue;
                    ++iWatched;
                    EXPECT_NEAR(SecondsTo63(track[j], goal.f[j], iBlock, fs), fExpected, 0.01 * fExpected)
                        << fs << " " << c.section.szName << " entry " << c.iFirst + j << " calls of " << iBlock;
                }
                EXPECT_GT(iWatched, 0) << c.section.szName;
            }
}

// True while every third-order section the bands run sits on its target
// set: the glide's settled path, no split and no ramp.
bool GlidesSettled(EqKernelHarness& m, const SectionSlots& low, const SectionSlots& high)
{
    for (const SectionSlots* s : {&low, &kLowMidSlots, &kHighMidSlots, &high}) {
        const float* pCurrent = m.Table(kEqKernelState).data() + s->iCurrent;
        const float* pTarget = m.Table(kEqControlOutputs).data() + s->iTarget;
        if (!std::equal(pCurrent, pCurrent + 7, pTarget))
            return false;
    }
    return true;
}

// Every band moved at once, then held: the glides take their settled path
// within 0.75 s at every rate with calls of 16 to 64 frames, and with calls of
// 256 at 176.4 and 192 kHz, where each call's one-pole step (1 - K of what is
// left) becomes a float rounding well before the 1e-6 landing distance. The
// bound: the control kernel's slew (0.06 s for these moves), then the 5 Hz
// pole closing a move of up to 10 (in glide coordinates) to 1e-6, 16 time
// constants (0.51 s), with a margin. Settled, they stay so.
TEST(EqBlockKernel, GlidesSettleOnShortCallsAndAtTheHighRates)
{
    constexpr double kSettleSeconds = 0.75;
    struct Move
    {
        int iType;
        const SectionSlots& low;
        const SectionSlots& high;
    };
    const Move moves[] = {{0, kLowBellSlots, kHighBellSlots}, {1, kLowCutSlots, kHighCutSlots}};
    for (int r = 0; r < kEqRateCount; ++r) {
        std::vector<int> blocks = {16, 24, 32, 48, 64};
        if (Rate(r).iSampleRate >= 176400)
            blocks.push_back(256);
        for (const Move& move : moves)
            for (int iBlock : blocks) {
                EqKernelHarness m(r);
                const double fs = m.Rate();
                m.params[kEqParamLowType] = m.params[kEqParamHighType] = move.iType == 0 ? 0.5f : 1.0f;
                const int params[] = {kEqParamLowFrequency, kEqParamLowMidFrequency, kEqParamHighMidGain,
                                      kEqParamHighMidQ, kEqParamHighFrequency, kEqParamLowGain};
                for (int p : params)
                    m.params[p] = 0.2f;
                std::vector<float> in = Sine(700.0, fs, iBlock, 0.2f), l(iBlock), rr(iBlock);
                for (long done = 0; done < static_cast<long>(0.5 * fs); done += iBlock)
                    m.Process(in.data(), in.data(), l.data(), rr.data(), iBlock);
                for (int p : params)
                    m.params[p] = 0.8f;
                // From the first call whose targets moved to the first one
                // after which every section sits on its targets.
                bool bMoving = false;
                long iSettledAt = -1;
                const long iEnd = static_cast<long>((kSettleSeconds + 0.25) * fs);
                for (long done = 0; done < iEnd; done += iBlock) {
                    m.Process(in.data(), in.data(), l.data(), rr.data(), iBlock);
                    const bool bSettled = GlidesSettled(m, move.low, move.high);
                    bMoving = bMoving || !bSettled;
                    if (bMoving && bSettled && iSettledAt < 0)
                        iSettledAt = done + iBlock;
                    if (iSettledAt >= 0) {
                        ASSERT_TRUE(bSettled) << fs << " Hz, calls of " << iBlock << ": left the settled path";
                    }
                }
                EXPECT_TRUE(bMoving);
                EXPECT_GE(iSettledAt, 0) << fs << " Hz, calls of " << iBlock << ", type " << move.iType;
                EXPECT_LE(static_cast<double>(iSettledAt) / fs, kSettleSeconds)
                    << fs << " Hz, calls of " << iBlock << ", type " << move.iType;
            }
    }
}

TEST(EqBlockKernel, MonoFlags)
{
    EqKernelHarness m(kEqRate44);
    m.Process(Sine(440.0, 44100.0, 4410));
    const std::vector<float> in = Sine(1000.0, 44100.0, 256);
    const std::vector<float> silent(256, 0.0f);
    std::vector<float> saved[kEqArrayCount];
    for (int t = 0; t < kEqArrayCount; ++t)
        saved[t] = m.Table(t);
    std::vector<float> l(256), r(256);
    m.Audio(in.data(), silent.data(), l.data(), r.data(), 256, true, false);
    EXPECT_EQ(l, r) << "mono input feeds both channels";
    for (int t = 0; t < kEqArrayCount; ++t)
        m.Table(t) = saved[t];
    std::vector<float> sum(256), untouched(256, 7.0f);
    m.Audio(in.data(), in.data(), sum.data(), untouched.data(), 256, false, true);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(sum[i], l[i] + r[i]) << "mono output sums the channels";
        EXPECT_EQ(untouched[i], 7.0f);
    }
}

// Settled input split into calls of any length gives exactly one call's output.
TEST(EqBlockKernel, SplittingACallChangesNothingOnceSettled)
{
    EqKernelHarness m(kEqRate192);
    m.params[kEqParamLowType] = 0.5f;
    m.params[kEqParamHighMidGain] = 0.8f;
    for (int i = 0; i < 400; ++i)
        m.Process(Sine(1234.0, 192000.0, 1024));
    const std::vector<float> in = Sine(1234.0, 192000.0, 700, 0.7f);
    std::vector<float> saved[kEqArrayCount];
    for (int t = 0; t < kEqArrayCount; ++t)
        saved[t] = m.Table(t);
    std::vector<float> wholeL(700), wholeR(700);
    m.Audio(in.data(), in.data(), wholeL.data(), wholeR.data(), 700);
    for (int t = 0; t < kEqArrayCount; ++t)
        m.Table(t) = saved[t];
    std::vector<float> splitL(700), splitR(700);
    int offset = 0;
    for (int n : {1, 5, 37, 657}) {
        m.Audio(in.data() + offset, in.data() + offset, splitL.data() + offset, splitR.data() + offset, n);
        offset += n;
    }
    EXPECT_EQ(splitL, wholeL);
    EXPECT_EQ(splitR, wholeR);
}

TEST(EqBlockKernel, CallsLongerThanTheIntervalRunAsPieces)
{
    EqKernelHarness m(kEqRate44);
    m.Process(Sine(440.0, 44100.0, 1000));
    const std::vector<float> in = Sine(500.0, 44100.0, 3000);
    std::vector<float> l(3000), r(3000);
    m.Audio(in.data(), in.data(), l.data(), r.data(), 3000);
    for (float v : l)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_NE(l[2999], 0.0f);
}

TEST(EqBlockKernel, CleanAfterNotANumber)
{
    EqKernelHarness m(kEqRate48);
    m.params[kEqParamLowType] = 0.5f;
    m.Process(Sine(440.0, 48000.0, 4800));
    std::vector<float> bad(256, std::numeric_limits<float>::quiet_NaN());
    bad[3] = std::numeric_limits<float>::infinity();
    m.Process(bad);
    for (float v : m.Process(Sine(440.0, 48000.0, 256)))
        ASSERT_TRUE(std::isfinite(v));
}

TEST(EqBlockKernel, NoAllocation)
{
    EqKernelHarness m(kEqRate176);
    const std::vector<float> in = Sine(440.0, 176400.0, 5000);
    std::vector<float> l(5000), r(5000);
    m.Process(in.data(), in.data(), l.data(), r.data(), 1000);
    m.params[kEqParamLowType] = 0.0f;
    m.params[kEqParamHighMidGain] = 0.9f;
    quorvel_test::ScopedAllocationCheck check;
    m.Process(in.data(), in.data(), l.data(), r.data(), 5000);
    EXPECT_EQ(check.Calls(), 0);
}

// --- Coefficient glides --------------------------------------------------------------

// A cut row as one group: D, b1..b3, a1..a3.
void CutRow(const float* pTable, const EqRowBand& band, int i, float* pGroup)
{
    for (int k = 0; k < 4; ++k)
        pGroup[k] = pTable[band.iNumRows + 4 * i + k];
    for (int k = 0; k < 3; ++k)
        pGroup[4 + k] = pTable[band.iDenRows + 3 * i + k];
}

bool StableParallel(const circuit::ParallelSection& p)
{
    float g[7];
    circuit::GroupFromParallel(p, g);
    return PolesInside(g + 4, 3);
}

// Between any two cut rows, at every rate, every set a glide passes is
// stable: the smoothed coordinates between blocks and the straight ramps
// inside them, also where the straight blend of the rows themselves is not.
TEST(EqBlockKernel, GlidesBetweenAnyTwoCutRowsStayStable)
{
    int iUnstableBlends = 0;
    for (int r = 0; r < kEqRateCount; ++r)
        for (const EqRowBand* band : {&kEqLowCut, &kEqHighCut}) {
            const float* t = Rate(r).afControlTables;
            for (int i = 0; i < band->iRows; ++i)
                for (int j = 0; j < band->iRows; ++j) {
                    float from[7], to[7];
                    CutRow(t, *band, i, from);
                    CutRow(t, *band, j, to);
                    bool bBlendStable = true;
                    for (int e = 0; e <= 256 && bBlendStable; ++e) {
                        float den[3];
                        for (int k = 0; k < 3; ++k)
                            den[k] = from[4 + k] + (to[4 + k] - from[4 + k]) * (e / 256.0f);
                        bBlendStable = PolesInside(den, 3);
                    }
                    iUnstableBlends += bBlendStable ? 0 : 1;
                    circuit::GlideCoordinates a, b;
                    ASSERT_TRUE(circuit::SplitSection(from, a)) << r << " row " << i;
                    ASSERT_TRUE(circuit::SplitSection(to, b)) << r << " row " << j;
                    circuit::ParallelSection prev = circuit::ParallelFromCoordinates(a);
                    ASSERT_TRUE(StableParallel(prev));
                    for (int e = 1; e <= 64; ++e) {
                        circuit::GlideCoordinates c;
                        for (int k = 0; k < circuit::GlideCoordinates::kCount; ++k)
                            c.f[k] = a.f[k] + (b.f[k] - a.f[k]) * (e / 64.0f);
                        const circuit::ParallelSection next = circuit::ParallelFromCoordinates(c);
                        for (float s : {0.5f, 1.0f}) {
                            circuit::ParallelSection mid;
                            for (int k = 0; k < circuit::ParallelSection::kCount; ++k)
                                mid.f[k] = prev.f[k] + (next.f[k] - prev.f[k]) * s;
                            ASSERT_TRUE(StableParallel(mid))
                                << Rate(r).iSampleRate << " rows " << i << " " << j << " of " << band->iDenRows
                                << " step " << e;
                        }
                        prev = next;
                    }
                }
        }
    EXPECT_GT(iUnstableBlends, 0) << "the cuts' far straight blends are unstable";
}

// Peak of the last tenth of a second of a 1 kHz tone at 0.3 through the
// equaliser held at the given parameters for a second.
struct ToneRun
{
    EqKernelHarness m;
    int iBlock;
    long iSample = 0;

    ToneRun(int r, int block) : m(r), iBlock(block) {}

    float Run(double fSeconds, bool bPeakOfLastTenth = true)
    {
        const double fs = m.Rate();
        const long n = static_cast<long>(fSeconds * fs);
        const long iFrom = bPeakOfLastTenth ? n - static_cast<long>(0.1 * fs) : 0;
        std::vector<float> in(iBlock), l(iBlock), rr(iBlock);
        float fPeak = 0.0f;
        for (long done = 0; done < n; done += iBlock) {
            for (int i = 0; i < iBlock; ++i)
                in[i] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * (iSample + i) / fs));
            iSample += iBlock;
            m.Process(in.data(), in.data(), l.data(), rr.data(), iBlock);
            for (int i = 0; i < iBlock; ++i)
                if (done + i >= iFrom)
                    fPeak = std::isfinite(l[i]) ? std::max(fPeak, std::fabs(l[i])) : INFINITY;
        }
        return fPeak;
    }
};

// A cut jumping across its whole range between two host blocks: the output
// after the jump stays within 1.25 times the louder of its steady ends.
TEST(EqBlockKernel, CutJumpsStayWithinTheirSteadyEnds)
{
    struct Case
    {
        int iType;
        int iFrequency;
        float fFrom, fTo;
    };
    const Case cases[] = {{kEqParamHighType, kEqParamHighFrequency, 1.0f, 0.0f},
                          {kEqParamHighType, kEqParamHighFrequency, 0.0f, 1.0f},
                          {kEqParamLowType, kEqParamLowFrequency, 1.0f, 0.0f}};
    for (const Case& c : cases) {
        double fWorst = 0.0;
        for (int r = 0; r < kEqRateCount; ++r)
            for (int block : {64, 256, 1024}) {
                float fEnds = 0.0f;
                for (float v : {c.fFrom, c.fTo}) {
                    ToneRun steady(r, block);
                    steady.m.params[c.iType] = 1.0f;
                    steady.m.params[c.iFrequency] = v;
                    fEnds = std::max(fEnds, steady.Run(1.0));
                }
                ToneRun move(r, block);
                move.m.params[c.iType] = 1.0f;
                move.m.params[c.iFrequency] = c.fFrom;
                move.Run(1.0);
                move.m.params[c.iFrequency] = c.fTo;
                const double fRatio = move.Run(1.5, false) / fEnds;
                fWorst = std::max(fWorst, fRatio);
                EXPECT_LE(fRatio, 1.25) << Rate(r).iSampleRate << " block " << block << " type " << c.iType << " from "
                                        << c.fFrom << " to " << c.fTo;
            }
        std::printf("cut %d %.0f -> %.0f: worst %.3f of the louder end\n", c.iType, c.fFrom, c.fTo, fWorst);
    }
}

// A cut swept in one move across its whole range: the smoothed coefficients
// would pass through unstable blends of far rows; the output stays bounded.
TEST(EqBlockKernel, CutsSweptAcrossTheirRangeStayBounded)
{
    struct Case
    {
        int iType;
        int iFrequency;
        float fFrom, fTo;
    };
    const Case cases[] = {{kEqParamHighType, kEqParamHighFrequency, 1.0f, 0.0f},
                          {kEqParamHighType, kEqParamHighFrequency, 1.0f, 0.05f},
                          {kEqParamLowType, kEqParamLowFrequency, 0.0f, 1.0f},
                          {kEqParamLowType, kEqParamLowFrequency, 1.0f, 0.0f}};
    for (int r = 0; r < kEqRateCount; ++r)
        for (const Case& c : cases) {
            EqKernelHarness m(r);
            m.params[c.iType] = 1.0f;
            m.params[c.iFrequency] = c.fFrom;
            const std::vector<float> in = Sine(400.0, m.Rate(), static_cast<int>(m.Rate() / 10));
            m.Process(in);
            m.params[c.iFrequency] = c.fTo;
            float fPeak = 0.0f;
            for (int k = 0; k < 10; ++k)
                for (float v : m.Process(in))
                    fPeak = std::isfinite(v) ? std::max(fPeak, std::fabs(v)) : INFINITY;
            EXPECT_LT(fPeak, 10.0f) << m.Rate() << " type " << c.iType << " from " << c.fFrom << " to " << c.fTo;
        }
}

// Automation as a host sends it: any parameter to a random value (now and
// then exactly 0 or 1) between blocks of the host's sizes, with resets.
TEST(EqBlockKernel, RandomAutomationStaysBounded)
{
    const int kSizes[] = {64, 128, 333, 512};
    for (int r = 0; r < kEqRateCount; ++r) {
        EqKernelHarness m(r);
        std::mt19937 random(1234u + static_cast<unsigned>(r));
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<float> l(512), rr(512);
        const std::vector<float> in = Sine(400.0, m.Rate(), 512);
        float fPeak = 0.0f;
        for (int b = 0; b < 20000; ++b) {
            const int n = kSizes[random() % 4];
            if (random() % 3 == 0) {
                const float v = unit(random);
                m.params[random() % kEqVisibleParamCount] = random() % 8 == 0 ? static_cast<float>(random() % 2) : v;
            }
            if (random() % 200 == 0)
                m.Reset();
            m.Process(in.data(), in.data(), l.data(), rr.data(), n);
            for (int i = 0; i < n; ++i)
                fPeak = std::isfinite(l[i]) && std::isfinite(rr[i])
                            ? std::max({fPeak, std::fabs(l[i]), std::fabs(rr[i])})
                            : INFINITY;
        }
        // Four bands of +14 dB at most: 0.5 x 10^(56/20) is about 316.
        EXPECT_LT(fPeak, 320.0f) << m.Rate();
    }
}

} // namespace
} // namespace Quorvel
