#include "models/deesser/DeesserBlockKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/testing/AllocationHook.h"
#include "models/common/ControlKernelSteps.h"
#include "models/deesser/DeesserKernelBody.h"
#include "models/deesser/DeesserKernelHarness.h"
#include "models/deesser/DeesserLookup.h"
#include "models/deesser/DeesserVectorMath.h"

using circuit::ReadIntSlot;

namespace
{

const int kAllRates[] = {kDeesserRate44, kDeesserRate48, kDeesserRate88, kDeesserRate96, kDeesserRate176,
                         kDeesserRate192};

using DeesserKernelFn = void (*)(const KernelContext&, const DeesserKernelRecord&);

int Rate(int r)
{
    return static_cast<int>(kDeesserRates[r].iSampleRate);
}

// KernelState slot of the held meter gain and its counter at this rate.
int HeldSlot(DeesserKernelHarness& h)
{
    return h.Record().iCircuitState + 40;
}

std::vector<float> Sine(double fHz, int iRate, int iFrames, float fAmplitude)
{
    std::vector<float> s(static_cast<size_t>(iFrames));
    for (int i = 0; i < iFrames; ++i)
        s[static_cast<size_t>(i)] = fAmplitude * static_cast<float>(std::sin(2.0 * M_PI * fHz * i / iRate));
    return s;
}

// Kernel calls of at most one control interval, without control updates.
void AudioOnly(DeesserKernelHarness& h, const std::vector<float>& inL, const std::vector<float>& inR,
               std::vector<float>& outL, std::vector<float>& outR, int iBlock = 0)
{
    const int iStep = iBlock > 0 ? iBlock : h.Info().iControlInterval;
    for (size_t i = 0; i < inL.size(); i += static_cast<size_t>(iStep))
    {
        const int n = static_cast<int>(std::min(inL.size() - i, static_cast<size_t>(iStep)));
        h.Audio(inL.data() + i, inR.data() + i, outL.data() + i, outR.data() + i, n);
    }
}

// Gain (dB) of a sine through the path, measured over the last half.
double SineGainDb(const std::vector<float>& in, const std::vector<float>& out, double fHz, int iRate)
{
    const size_t iStart = in.size() / 2;
    double inC = 0, inS = 0, outC = 0, outS = 0;
    for (size_t i = iStart; i < in.size(); ++i)
    {
        const double w = 2.0 * M_PI * fHz * static_cast<double>(i) / iRate;
        inC += in[i] * std::cos(w);
        inS += in[i] * std::sin(w);
        outC += out[i] * std::cos(w);
        outS += out[i] * std::sin(w);
    }
    return 10.0 * std::log10((outC * outC + outS * outS) / (inC * inC + inS * inS));
}

double RmsDb(const std::vector<float>& s, size_t iFrom)
{
    double sum = 0;
    for (size_t i = iFrom; i < s.size(); ++i)
        sum += double(s[i]) * s[i];
    return 10.0 * std::log10(sum / static_cast<double>(s.size() - iFrom));
}

// Gain (dB) of a -60 dBFS sine, which reads curve A's 0 (a gain of exactly 1),
// through fresh tables without control updates.
double UnityGainDb(DeesserKernelHarness& h, double fHz)
{
    const int iRate = static_cast<int>(h.Info().iSampleRate);
    const int iFrames = fHz < 50.0 ? iRate : iRate / 5;
    const std::vector<float> in = Sine(fHz, iRate, iFrames, 0.001f);
    std::vector<float> outL(in.size()), outR(in.size());
    AudioOnly(h, in, in, outL, outR);
    return SineGainDb(in, outL, fHz, iRate);
}

// --- Bypass ------------------------------------------------------------------------

TEST(DeesserKernelTest, BypassedImpulseLeavesAfterTheLatency)
{
    for (int r : kAllRates)
    {
        DeesserKernelHarness h(r);
        h.params[kDeesserParamBypass] = 1.0f;
        const int iLatency = h.Info().iLatency;
        // Reset: the ramp sits on the target at once. Impulses land next to and
        // across block edges of 37 frames.
        const int iFrames = 400;
        std::vector<float> in(iFrames, 0.0f), outL(iFrames), outR(iFrames);
        for (int i : {35, 36, 73, 200})
            in[static_cast<size_t>(i)] = 1.0f;
        int iDone = 0;
        while (iDone < iFrames)
        {
            const int n = std::min(37, iFrames - iDone);
            h.Process(in.data() + iDone, in.data() + iDone, outL.data() + iDone, outR.data() + iDone, n);
            iDone += n;
        }
        for (int i = 0; i < iFrames; ++i)
        {
            const float fExpected = i >= iLatency ? in[static_cast<size_t>(i - iLatency)] : 0.0f;
            ASSERT_EQ(outL[static_cast<size_t>(i)], fExpected) << Rate(r) << " frame " << i;
            ASSERT_EQ(outR[static_cast<size_t>(i)], fExpected) << Rate(r) << " frame " << i;
        }
    }
}

TEST(DeesserKernelTest, FullCrossfadeTakesFiftyMilliseconds)
{
    for (int r : kAllRates)
    {
        DeesserKernelHarness h(r);
        h.Table(4)[kDeesserCtlBypassTarget] = 1.0f;
        const int iFiftyMs = Rate(r) / 20;
        std::vector<float> zeros(static_cast<size_t>(iFiftyMs - 1), 0.0f), outL(zeros.size()), outR(zeros.size());
        AudioOnly(h, zeros, zeros, outL, outR, 100);
        EXPECT_LT(h.Table(1)[0], 1.0f) << Rate(r);
        EXPECT_GT(h.Table(1)[0], 0.999f) << Rate(r);
        // The step adds up in float: on 1 within rounding after fs / 20 frames.
        h.Audio(zeros.data(), zeros.data(), outL.data(), outR.data(), 1);
        EXPECT_NEAR(h.Table(1)[0], 1.0f, 1e-6f) << Rate(r);
        h.Audio(zeros.data(), zeros.data(), outL.data(), outR.data(), 5);
        EXPECT_EQ(h.Table(1)[0], 1.0f) << "stays on its target";
    }
}

// --- The wet path at unity gain -------------------------------------------------

// With the initial control outputs and a gain of exactly 1 (a sine at -60 dBFS
// reads curve A's 0) the band and main filters add up to the input.
TEST(DeesserKernelTest, WetPathIsFlatAtUnityGain)
{
    struct Case
    {
        int iRate;
        double fTopHz;
        double fLowDb, fHighDb; // the band the gain stays in
    };
    // 44.1/48 kHz: the resamplers as given leave the path up to ~0.15 dB low.
    const Case cases[] = {{kDeesserRate44, 19845.0, -0.16, 0.1}, {kDeesserRate48, 21600.0, -0.16, 0.1},
                          {kDeesserRate88, 30000.0, -0.1, 0.1},  {kDeesserRate96, 30000.0, -0.1, 0.1},
                          {kDeesserRate176, 48000.0, -0.1, 0.1}, {kDeesserRate192, 48000.0, -0.1, 0.1}};
    for (const Case& c : cases)
    {
        double fLowest = 1e9, fHighest = -1e9;
        for (double fHz : {10.0, 30.0, 100.0, 1000.0, 3000.0, 5000.0, 7000.0, 10000.0, 15000.0, c.fTopHz})
        {
            DeesserKernelHarness h(c.iRate);
            const double fDb = UnityGainDb(h, fHz);
            const int iRate = Rate(c.iRate);
            EXPECT_GE(fDb, c.fLowDb) << iRate << " at " << fHz;
            EXPECT_LE(fDb, c.fHighDb) << iRate << " at " << fHz;
            EXPECT_EQ(h.Table(5)[kDeesserOutGainReductionMeter], 1.0f) << "gain exactly 1";
            fLowest = std::min(fLowest, fDb);
            fHighest = std::max(fHighest, fDb);
        }
        RecordProperty("flat_" + std::to_string(Rate(c.iRate)),
                       std::to_string(fLowest) + " .. " + std::to_string(fHighest));
    }
}

// Up to 0.45 fs each four-times cascade stays within 0.05 dB of its pass band,
// so the 44.1 and 48 kHz classes stay within 0.1 dB of the class that runs the
// same circuit at the host rate.
TEST(DeesserKernelTest, FourTimesResamplingAddsAtMostATenthOfADecibel)
{
    for (int r : {kDeesserRate44, kDeesserRate48})
    {
        const int iHostRateClass = r + (kDeesserRate176 - kDeesserRate44);
        for (double fHz : {100.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0, 0.45 * Rate(r)})
        {
            DeesserKernelHarness h(r), host(iHostRateClass);
            EXPECT_NEAR(UnityGainDb(h, fHz), UnityGainDb(host, fHz), 0.1) << Rate(r) << " at " << fHz;
        }
    }
}

// --- De-essing -------------------------------------------------------------------

struct Tone
{
    double fOutDb;
    float fMeter;
};

Tone RunTone(int r, double fHz, float fThreshold, float fLimiter)
{
    DeesserKernelHarness h(r);
    h.params[kDeesserParamThreshold] = fThreshold;
    h.params[kDeesserParamLimiter] = fLimiter;
    const int iRate = Rate(r);
    const std::vector<float> in = Sine(fHz, iRate, iRate / 2, 0.5f);
    std::vector<float> out = h.Process(in);
    const size_t iTail = in.size() / 2;
    EXPECT_EQ(h.Table(5)[kDeesserOutGainReductionMeter], h.Table(1)[static_cast<size_t>(HeldSlot(h))])
        << "the meter is the held linked gain";
    return {RmsDb(out, iTail) - RmsDb(in, iTail), h.Table(5)[kDeesserOutGainReductionMeter]};
}

TEST(DeesserKernelTest, LowToneIsUntouchedInBothModes)
{
    for (int r : kAllRates)
        for (float fLimiter : {0.0f, 1.0f})
        {
            const Tone tone = RunTone(r, 100.0, 0.5f, fLimiter);
            EXPECT_NEAR(tone.fOutDb, 0.0, 0.2) << Rate(r) << " mode " << fLimiter;
            EXPECT_EQ(tone.fMeter, 1.0f) << Rate(r) << " mode " << fLimiter;
        }
}

// The threshold offset (dB) of a mode at a "Threshold" value, from the curves as given.
double ThresholdOffset(float fLimiter, float fThreshold)
{
    static const double off[24] = {6.049,     8.124502,  8.981208,  9.398482,  9.815757,  10.447458,
                                   11.4008,   12.370875, 13.491559, 14.612242, 15.732925, 16.85361,
                                   17.880695, 18.814188, 19.75196,  20.706852, 21.661743, 22.528652,
                                   23.385786, 23.985773, 24.41433,  24.842886, 25.271442, 25.7};
    static const double on[24] = {-7.41178,  -4.910041, -2.7665763, -0.75228536, 1.2620054, 3.3708408,
                                  5.621493,  7.8874884, 10.291571,  12.695654,   15.099736, 17.503819,
                                  19.78003,  21.92837,  24.09717,   26.347822,   28.598475, 30.664963,
                                  32.71099,  33.98976,  34.75703,   35.5243,     36.29157,  37.05884};
    const double* curve = fLimiter >= 0.5f ? on : off;
    const double x = 23.0 * fThreshold;
    const int i = static_cast<int>(x);
    return curve[i] + (curve[i + 1] - curve[i]) * (x - i);
}

// The high band's gain falls as "Threshold" rises; the output bottoms out at
// the low band's own response at 8 kHz, so it is lowered but not monotonically.
// The tone's levels do not depend on the threshold, so the meter moves by the
// offset's step times the curve's slope: -2.5 dB/dB for curve A, -0.863 for
// curve B (its rows from 10 to 40 dB).
TEST(DeesserKernelTest, SibilantToneIsLoweredMoreAsThresholdRises)
{
    for (int r : kAllRates)
        for (float fLimiter : {0.0f, 1.0f})
        {
            float fLastMeter = 1.0f;
            double fFirstDb = 0.0;
            for (float fThreshold : {0.3f, 0.5f, 0.8f})
            {
                const Tone tone = RunTone(r, 8000.0, fThreshold, fLimiter);
                EXPECT_LT(tone.fOutDb, -3.0) << Rate(r) << " mode " << fLimiter << " at " << fThreshold;
                EXPECT_LT(tone.fMeter, fLastMeter) << Rate(r) << " mode " << fLimiter << " at " << fThreshold;
                fLastMeter = tone.fMeter;
                const double fMeterDb = 20.0 * std::log10(static_cast<double>(tone.fMeter));
                if (fThreshold == 0.3f)
                {
                    fFirstDb = fMeterDb;
                    continue;
                }
                const double fSlope = fLimiter >= 0.5f ? (-34.52 + 8.630) / 30.0 : -2.5;
                const double fStep = fSlope * (ThresholdOffset(fLimiter, fThreshold) - ThresholdOffset(fLimiter, 0.3f));
                EXPECT_NEAR(fMeterDb - fFirstDb, fStep, 0.05) << Rate(r) << " mode " << fLimiter << " at "
                                                              << fThreshold;
            }
        }
}

// --- Power detector -------------------------------------------------------------

// The wide-band detector behind a transparent section (a0 = 1, a1 = a2 = 0), fed
// DC at the host-rate classes, where the circuit sees the input times a constant:
// a reset call leaves the power q itself; from 0 the power rises as
// q (1 - (1 - rise)^N) and from 4q it falls as q (1 + 3 (1 - fall)^N).
TEST(DeesserKernelTest, DetectorRisesAndFallsWithItsFamilysCoefficients)
{
    struct Case
    {
        int iRate;
        float fFall, fRise; // as given for the family (44.1 / 48 kHz)
    };
    const Case cases[] = {{kDeesserRate176, 0.00101417338f, 0.000710137479f},
                          {kDeesserRate192, 0.00093184860f, 0.00065247645f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Rate(c.iRate));
        DeesserKernelHarness h(c.iRate);
        std::vector<float>& K = h.Table(0);
        const int iWide = h.Record().vector0.iWideDetector;
        K[static_cast<size_t>(iWide)] = 1.0f;
        K[static_cast<size_t>(iWide) + 1] = 0.0f;
        K[static_cast<size_t>(iWide) + 2] = 0.0f;
        float* pPower = h.Table(1).data() + h.Record().iCircuitState + 22; // left, right
        const int N = h.Info().iControlInterval;
        ASSERT_EQ(N * h.Info().iOversampling, 1024);
        const std::vector<float> dc(static_cast<size_t>(N), 0.25f);
        std::vector<float> outL(dc.size()), outR(dc.size());
        h.Control(true);
        h.Audio(dc.data(), dc.data(), outL.data(), outR.data(), 1);
        const double q = pPower[0];
        ASSERT_GT(q, 0.0);
        // Three roundings a step, each at most half an ulp, over N steps.
        const double fTolerance = 3.0 * N * std::ldexp(1.0, -24);
        pPower[0] = pPower[1] = 0.0f;
        h.Audio(dc.data(), dc.data(), outL.data(), outR.data(), N);
        const double fRise = 1.0 - std::pow(static_cast<double>(1.0f - c.fRise), N);
        EXPECT_NEAR(pPower[0] / q, fRise, fTolerance * fRise);
        EXPECT_EQ(pPower[1], pPower[0]);
        pPower[0] = pPower[1] = static_cast<float>(4.0 * q);
        h.Audio(dc.data(), dc.data(), outL.data(), outR.data(), N);
        const double fFall = 1.0 + 3.0 * std::pow(static_cast<double>(1.0f - c.fFall), N);
        EXPECT_NEAR(pPower[0] / q, fFall, fTolerance * fFall);
    }
    // The oversampled classes of a family use the same two.
    for (int r : {kDeesserRate44, kDeesserRate88})
    {
        const DeesserKernelRecord record = MakeDeesserKernelRecord(kDeesserRates[r]);
        EXPECT_EQ(record.fDetectorFall, 0.00101417338f);
        EXPECT_EQ(record.fDetectorRise, 0.000710137479f);
    }
    for (int r : {kDeesserRate48, kDeesserRate96})
    {
        const DeesserKernelRecord record = MakeDeesserKernelRecord(kDeesserRates[r]);
        EXPECT_EQ(record.fDetectorFall, 0.00093184860f);
        EXPECT_EQ(record.fDetectorRise, 0.00065247645f);
    }
}

// --- Sleep and the meter's hold ----------------------------------------------------

TEST(DeesserKernelTest, GateClosesAfterOnePointOneSecondsOfSilence)
{
    const int aiClose[kDeesserRateCount] = {48510, 52800, 97020, 105600, 194040, 211200};
    for (int r : kAllRates)
    {
        DeesserKernelHarness h(r);
        h.Table(1)[2] = 1.0f;                            // just heard a signal
        h.Table(4)[kDeesserCtlChangeFlag] = 0.0f;        // no parameter change
        h.Table(5)[kDeesserOutGainReductionMeter] = 0.25f;
        const int iBlock = h.Info().iControlInterval;
        std::vector<float> zeros(static_cast<size_t>(iBlock), 0.0f), outL(zeros.size()), outR(zeros.size());
        int iFrames = 0;
        while (h.Table(5)[kDeesserOutActivity] >= 0.5f && iFrames < 2 * aiClose[r])
        {
            h.Audio(zeros.data(), zeros.data(), outL.data(), outR.data(), iBlock);
            iFrames += iBlock;
        }
        EXPECT_GT(iFrames, aiClose[r] - iBlock) << Rate(r);
        EXPECT_LE(iFrames, aiClose[r] + iBlock) << Rate(r);
        const float fMeter = h.Table(5)[kDeesserOutGainReductionMeter];
        EXPECT_NE(fMeter, 0.25f) << "the meter ran while awake";
        // Asleep: the meter is frozen and the output is the dry part (0 here).
        std::vector<float> quiet(zeros.size(), 4e-8f);
        h.Audio(quiet.data(), quiet.data(), outL.data(), outR.data(), iBlock);
        EXPECT_LT(h.Table(5)[kDeesserOutActivity], 0.5f);
        EXPECT_EQ(h.Table(5)[kDeesserOutGainReductionMeter], fMeter);
        for (float f : outL)
            ASSERT_EQ(f, 0.0f);
        // A sample above 5e-8 wakes it within the same call.
        h.Table(5)[kDeesserOutGainReductionMeter] = 0.25f;
        quiet[17] = 6e-8f;
        h.Audio(quiet.data(), quiet.data(), outL.data(), outR.data(), iBlock);
        EXPECT_EQ(h.Table(5)[kDeesserOutActivity], 1.0f);
        EXPECT_NE(h.Table(5)[kDeesserOutGainReductionMeter], 0.25f);
        // So does a parameter change.
        h.Table(1)[2] = 0.1f;
        h.Table(4)[kDeesserCtlChangeFlag] = 1.0f;
        h.Audio(zeros.data(), zeros.data(), outL.data(), outR.data(), iBlock);
        EXPECT_EQ(h.Table(5)[kDeesserOutActivity], 1.0f);
    }
}

// A held gain above the current one stays for 50 ms of internal samples, then
// the current value takes over on the next sample.
TEST(DeesserKernelTest, MeterHoldsFiftyMilliseconds)
{
    for (int r : kAllRates)
    {
        DeesserKernelHarness h(r);
        const int iSlot = HeldSlot(h);
        h.Table(1)[static_cast<size_t>(iSlot)] = 2.0f; // above any gain the curves give
        circuit::WriteIntSlot(&h.Table(1)[static_cast<size_t>(iSlot + 1)], 0);
        const int iFactor = h.Info().iOversampling;
        const int iHoldFrames = h.Record().iMeterHold / iFactor;
        EXPECT_EQ(h.Record().iMeterHold, kDeesserRates[r].eFamily == kDeesserFamily441 ? 8820 : 9600);
        std::vector<float> zeros(static_cast<size_t>(iHoldFrames), 0.0f), outL(zeros.size()), outR(zeros.size());
        AudioOnly(h, zeros, zeros, outL, outR);
        EXPECT_EQ(h.Table(5)[kDeesserOutGainReductionMeter], 2.0f) << Rate(r);
        EXPECT_EQ(ReadIntSlot(&h.Table(1)[static_cast<size_t>(iSlot + 1)]), h.Record().iMeterHold);
        h.Audio(zeros.data(), zeros.data(), outL.data(), outR.data(), 1);
        EXPECT_EQ(h.Table(5)[kDeesserOutGainReductionMeter], 1.0f) << Rate(r);
        EXPECT_EQ(ReadIntSlot(&h.Table(1)[static_cast<size_t>(iSlot + 1)]), 0) << "restarted";
    }
}

// --- Coefficient glides -----------------------------------------------------------

// The kernel builds this processor runs.
std::vector<DeesserKernelFn> Builds()
{
    std::vector<DeesserKernelFn> builds = {&RunDeesserBlockKernelSse2};
    if (DeesserAvx2KernelRuns())
        builds.push_back(&RunDeesserBlockKernelAvx2);
    return builds;
}

// Largest output difference (relative to the tone's peak) between one call per
// control interval and one call per frame, both from the same settled state in
// which only the main (low-band) filter's targets have moved, from Frequency 0
// to 1: what the last steps of a Frequency move leave once the band and
// side-chain coefficients have settled.
double MainGlideMismatch(DeesserKernelFn pKernel, int r, float fLimiter, double fHz)
{
    DeesserKernelHarness target(r);
    target.params[kDeesserParamFrequency] = 1.0f;
    target.params[kDeesserParamLimiter] = fLimiter;
    target.Control(true);
    const float* pMainTarget = target.Table(4).data() + kDeesserCtlMain;

    const int iInterval = target.Info().iControlInterval;
    const float fPeak = 0.001f; // a gain of exactly 1 in both modes
    const std::vector<float> in = Sine(fHz, Rate(r), 4 * iInterval, fPeak);
    std::vector<float> out[2], outR(in.size());
    for (int k = 0; k < 2; ++k)
    {
        DeesserKernelHarness h(r);
        h.pKernel = pKernel;
        h.params[kDeesserParamFrequency] = 0.0f;
        h.params[kDeesserParamLimiter] = fLimiter;
        h.Control(true);
        float fSilence = 0.0f, fOut = 0.0f;
        h.Audio(&fSilence, &fSilence, &fOut, &fOut, 1); // every smoothed value on its target
        std::copy(pMainTarget, pMainTarget + 5, h.Table(4).begin() + kDeesserCtlMain);
        out[k].resize(in.size());
        AudioOnly(h, in, in, out[k], outR, k == 0 ? 0 : 1);
    }
    double fWorst = 0.0;
    for (size_t i = 0; i < in.size(); ++i)
        fWorst = std::max(fWorst, std::fabs(static_cast<double>(out[0][i]) - out[1][i]) / fPeak);
    return fWorst;
}

// Whole calls and one-frame calls trace the same glide of the main filter when
// it alone moves. Within a call its coefficients go in a straight line, which
// strays from the one-pole by at most an eighth of (1 - d)^2 of the move
// (d = a^m = 0.83 a call at every rate); a filter held at its start
// coefficients for the call misses by up to (1 - d) of it, some fifty times
// more (here 1.3 times the tone's peak against at most 0.07).
TEST(DeesserKernelTest, MainFilterAloneGlidesInsideACall)
{
    for (DeesserKernelFn pKernel : Builds())
        for (int r : kAllRates)
            for (float fLimiter : {0.0f, 1.0f})
                for (double fHz : {1500.0, 4000.0})
                    EXPECT_LT(MainGlideMismatch(pKernel, r, fLimiter, fHz), 0.2)
                        << (pKernel == &RunDeesserBlockKernelSse2 ? "SSE2 " : "AVX2 ") << Rate(r) << " mode "
                        << fLimiter << " at " << fHz << " Hz";
}

// --- Edge cases -------------------------------------------------------------------

TEST(DeesserKernelTest, ResetBlockSnapsAndOpensTheGate)
{
    for (int r : {kDeesserRate48, kDeesserRate176})
    {
        DeesserKernelHarness h(r);
        h.params[kDeesserParamBypass] = 0.3f;
        h.params[kDeesserParamFrequency] = 0.9f;
        h.Control(true);
        h.Table(1)[2] = 0.0f; // asleep before the reset
        std::vector<float> zeros(16, 0.0f), outL(16), outR(16);
        h.Audio(zeros.data(), zeros.data(), outL.data(), outR.data(), 16);
        EXPECT_EQ(ReadIntSlot(&h.Table(4)[kDeesserCtlResetFlag]), 0);
        EXPECT_EQ(h.Table(1)[0], 0.3f) << "the ramp sits on its target";
        EXPECT_EQ(h.Table(5)[kDeesserOutActivity], 1.0f) << "open even on silence";
        const int iBand = h.Record().iCircuitState;
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(h.Table(1)[static_cast<size_t>(iBand + k)], h.Table(4)[static_cast<size_t>(kDeesserCtlBand + k)]);
    }
}

// A reset block clears the states of the smoothed sections it runs (the band,
// the selected side chain's second-order section and the main filter) and
// makes the running power detectors take each sample's power; the other
// mode's section and detector and the fixed resampling sections keep theirs.
// With silence in and nothing else ringing, the cleared states stay 0.
TEST(DeesserKernelTest, AResetBlockClearsTheSmoothedSectionsStates)
{
    for (DeesserKernelFn pKernel : Builds())
        for (int r : {kDeesserRate44, kDeesserRate96, kDeesserRate192})
            for (float fLimiter : {0.0f, 1.0f})
            {
                SCOPED_TRACE(testing::Message() << Rate(r) << " mode " << fLimiter);
                DeesserKernelHarness h(r);
                h.pKernel = pKernel;
                h.params[kDeesserParamLimiter] = fLimiter;
                const bool bModeB = fLimiter >= 0.5f;
                std::vector<float>& F = h.Table(7);
                std::vector<float>& S = h.Table(1);
                const int iF = h.Record().iCircuitSections, iS = h.Record().iCircuitState;
                std::fill(F.begin(), F.end(), 0.0f);
                const int cleared[] = {kSectionBand, bModeB ? kSectionSidechainB2 : kSectionSidechainA2, kSectionMain};
                const int kept = bModeB ? kSectionSidechainA2 : kSectionSidechainB2;
                for (int k = 0; k < 4; ++k)
                {
                    for (int section : cleared)
                        F[static_cast<size_t>(iF + section + k)] = 0.5f;
                    F[static_cast<size_t>(iF + kept + k)] = 0.5f;
                    if (h.Record().iOversampling > 1)
                        F[static_cast<size_t>(kSectionDecimation + k)] = 0.25f; // rings out
                }
                const std::vector<int> runDetectors =
                    bModeB ? std::vector<int>{kStateDetectorB} : std::vector<int>{kStateDetectorA, kStateDetectorWide};
                const int keptDetector = bModeB ? kStateDetectorA : kStateDetectorB;
                for (int k = 0; k < 2; ++k)
                {
                    for (int d : runDetectors)
                        S[static_cast<size_t>(iS + d + k)] = 0.5f;
                    S[static_cast<size_t>(iS + keptDetector + k)] = 0.5f;
                }
                h.Control(true);
                std::vector<float> zeros(16, 0.0f), outL(16), outR(16);
                h.Audio(zeros.data(), zeros.data(), outL.data(), outR.data(), 16);
                for (int k = 0; k < 4; ++k)
                {
                    for (int section : cleared)
                        EXPECT_EQ(F[static_cast<size_t>(iF + section + k)], 0.0f) << "section " << section << " " << k;
                    EXPECT_EQ(F[static_cast<size_t>(iF + kept + k)], 0.5f) << "the other mode's section " << k;
                }
                if (h.Record().iOversampling > 1)
                {
                    EXPECT_NE(F[static_cast<size_t>(kSectionDecimation)], 0.0f) << "the decimation keeps its states";
                }
                for (int k = 0; k < 2; ++k)
                {
                    for (int d : runDetectors)
                        EXPECT_EQ(S[static_cast<size_t>(iS + d + k)], 0.0f) << "detector " << d << " " << k;
                    EXPECT_EQ(S[static_cast<size_t>(iS + keptDetector + k)], 0.5f) << "the other mode's detector";
                }
            }
}

TEST(DeesserKernelTest, NothingHappensWithoutFrames)
{
    DeesserKernelHarness h(kDeesserRate44);
    h.Control(true);
    const std::vector<float> s1 = h.Table(1), s4 = h.Table(4), s7 = h.Table(7);
    float in = 1.0f, out = 5.0f;
    h.Audio(&in, &in, &out, &out, 0);
    h.Audio(&in, &in, &out, &out, -3);
    EXPECT_EQ(out, 5.0f);
    EXPECT_EQ(h.Table(1), s1);
    EXPECT_EQ(ReadIntSlot(&h.Table(4)[kDeesserCtlResetFlag]), 1) << "the reset waits for a frame";
    EXPECT_EQ(h.Table(7), s7);
}

// Splitting into single frames gives the same result as whole intervals once
// everything has settled (no smoothing in flight).
TEST(DeesserKernelTest, SingleFrameCallsMatchWholeCalls)
{
    for (int r : {kDeesserRate44, kDeesserRate96, kDeesserRate192})
    {
        DeesserKernelHarness whole(r), single(r);
        const int iRate = Rate(r);
        const std::vector<float> in = Sine(6000.0, iRate, 2048, 0.3f);
        std::vector<float> outA(in.size()), outB(in.size()), outR(in.size());
        AudioOnly(whole, in, in, outA, outR);
        AudioOnly(single, in, in, outB, outR, 1);
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_NEAR(outA[i], outB[i], 1e-5f) << iRate << " frame " << i;
        EXPECT_NEAR(whole.Table(5)[kDeesserOutGainReductionMeter], single.Table(5)[kDeesserOutGainReductionMeter],
                    1e-4f);
    }
}

// The AVX2 build (fused multiply-adds) stays within the tolerance of calls in
// pieces of the SSE2 build, on noise with a sibilant tone while the knobs move
// and the side chain switches, at every rate.
TEST(DeesserKernelTest, Avx2BuildMatchesTheSse2Build)
{
    if (!DeesserAvx2KernelRuns())
        GTEST_SKIP() << "no AVX2 with FMA here";
    for (int r : kAllRates)
    {
        const int iRate = Rate(r);
        const int iFrames = iRate / 2;
        std::vector<float> inL = Sine(7000.0, iRate, iFrames, 0.3f), inR(inL.size());
        uint32_t uSeed = 59;
        for (size_t i = 0; i < inL.size(); ++i)
        {
            uSeed = uSeed * 1664525u + 1013904223u;
            inR[i] = 0.4f * (static_cast<float>(uSeed >> 8) / 8388608.0f - 1.0f);
            inL[i] += 0.5f * inR[i];
        }
        DeesserKernelHarness sse2(r), avx2(r);
        sse2.pKernel = &RunDeesserBlockKernelSse2;
        avx2.pKernel = &RunDeesserBlockKernelAvx2;
        std::vector<float> outL[2], outR[2];
        DeesserKernelHarness* harnesses[2] = {&sse2, &avx2};
        for (int k = 0; k < 2; ++k)
        {
            DeesserKernelHarness& h = *harnesses[k];
            outL[k].resize(inL.size());
            outR[k].resize(inL.size());
            const int iBlock = 300;
            for (int i = 0; i < iFrames; i += iBlock)
            {
                const float fPhase = static_cast<float>(i) / static_cast<float>(iFrames);
                h.params[kDeesserParamFrequency] = fPhase;
                h.params[kDeesserParamThreshold] = 1.0f - fPhase;
                h.params[kDeesserParamLimiter] = fPhase > 0.5f ? 1.0f : 0.0f;
                const int n = std::min(iBlock, iFrames - i);
                h.Process(inL.data() + i, inR.data() + i, outL[k].data() + i, outR[k].data() + i, n);
            }
        }
        for (size_t i = 0; i < inL.size(); ++i)
        {
            ASSERT_NEAR(outL[0][i], outL[1][i], 1e-5f) << iRate << " frame " << i;
            ASSERT_NEAR(outR[0][i], outR[1][i], 1e-5f) << iRate << " frame " << i;
        }
        EXPECT_NEAR(sse2.Table(5)[kDeesserOutGainReductionMeter], avx2.Table(5)[kDeesserOutGainReductionMeter], 1e-4f)
            << iRate;
    }
}

// One frame: the ramp moves one step, smoothed values move by the pole to the
// power of the internal samples, the hold counter by as many.
TEST(DeesserKernelTest, SingleFrameBlock)
{
    for (int r : kAllRates)
    {
        DeesserKernelHarness h(r);
        const int iFactor = kDeesserRates[r].iOversampling;
        const int iBand = h.Record().iCircuitState;
        const int iHeld = HeldSlot(h);
        h.Table(4)[kDeesserCtlBypassTarget] = 1.0f;
        const float fStart = h.Table(1)[static_cast<size_t>(iBand)];
        const float fTarget = fStart + 0.1f;
        h.Table(4)[kDeesserCtlBand] = fTarget;
        h.Table(1)[static_cast<size_t>(iHeld)] = 2.0f;
        const float in = 0.25f;
        float outL = 0.0f, outR = 0.0f;
        h.Audio(&in, &in, &outL, &outR, 1);
        EXPECT_FLOAT_EQ(h.Table(1)[0], 20.0f / static_cast<float>(Rate(r))) << Rate(r);
        const float fPole = std::pow(h.Record().fPole, static_cast<float>(iFactor));
        EXPECT_NEAR(h.Table(1)[static_cast<size_t>(iBand)], (fStart - fTarget) * fPole + fTarget, 1e-6f) << Rate(r);
        EXPECT_EQ(ReadIntSlot(&h.Table(1)[static_cast<size_t>(iHeld + 1)]), iFactor) << Rate(r);
    }
}

// A call longer than the scratch holds runs in pieces of one control interval.
TEST(DeesserKernelTest, LongCallsRunInPieces)
{
    for (int r : kAllRates)
    {
        const int iRate = Rate(r);
        const int iFrames = 3 * kDeesserRates[r].iControlInterval + 77;
        const std::vector<float> in = Sine(7500.0, iRate, iFrames, 0.4f);
        DeesserKernelHarness once(r), pieces(r);
        std::vector<float> outA(in.size()), outB(in.size()), outR(in.size());
        once.Audio(in.data(), in.data(), outA.data(), outR.data(), iFrames);
        AudioOnly(pieces, in, in, outB, outR);
        EXPECT_EQ(outA, outB) << iRate;
        EXPECT_EQ(once.Table(1), pieces.Table(1)) << iRate;
    }
}

TEST(DeesserKernelTest, MonoInputAndOutput)
{
    for (int r : {kDeesserRate44, kDeesserRate176})
    {
        const int iRate = Rate(r);
        const std::vector<float> left = Sine(7000.0, iRate, 1000, 0.4f);
        const std::vector<float> right = Sine(300.0, iRate, 1000, 0.2f);
        DeesserKernelHarness mono(r), same(r);
        std::vector<float> monoL(1000), monoR(1000), sameL(1000), sameR(1000);
        for (int i = 0; i < 1000; i += 250)
        {
            mono.Audio(left.data() + i, right.data() + i, monoL.data() + i, monoR.data() + i, 250, true);
            same.Audio(left.data() + i, left.data() + i, sameL.data() + i, sameR.data() + i, 250);
        }
        EXPECT_EQ(monoL, sameL);
        EXPECT_EQ(monoR, sameR);

        DeesserKernelHarness summed(r), stereo(r);
        std::vector<float> sumL(1000), kept(1000, 9.0f), stL(1000), stR(1000);
        for (int i = 0; i < 1000; i += 250)
        {
            summed.Audio(left.data() + i, right.data() + i, sumL.data() + i, kept.data() + i, 250, false, true);
            stereo.Audio(left.data() + i, right.data() + i, stL.data() + i, stR.data() + i, 250);
        }
        for (size_t i = 0; i < 1000; ++i)
        {
            ASSERT_EQ(sumL[i], stL[i] + stR[i]) << i;
            ASSERT_EQ(kept[i], 9.0f);
        }
    }
}

// A mode switch leaves the other mode's state where it stopped.
TEST(DeesserKernelTest, ModeSwitchResumesTheOtherModesState)
{
    DeesserKernelHarness h(kDeesserRate88);
    const std::vector<float> in = Sine(7000.0, 88200, 8192, 0.5f);
    std::vector<float> out = h.Process(in);
    const int iBase = h.Record().iCircuitState;
    const int iSections = h.Record().iCircuitSections;
    const std::vector<float> stateA(h.Table(1).begin() + iBase + 10, h.Table(1).begin() + iBase + 25);
    const std::vector<float> sectionsA(h.Table(7).begin() + iSections + 4, h.Table(7).begin() + iSections + 12);
    const std::vector<float> stateB(h.Table(1).begin() + iBase + 26, h.Table(1).begin() + iBase + 39);
    h.params[kDeesserParamLimiter] = 1.0f;
    out = h.Process(in);
    EXPECT_EQ(std::vector<float>(h.Table(1).begin() + iBase + 10, h.Table(1).begin() + iBase + 25), stateA);
    EXPECT_EQ(std::vector<float>(h.Table(7).begin() + iSections + 4, h.Table(7).begin() + iSections + 12), sectionsA);
    EXPECT_NE(std::vector<float>(h.Table(1).begin() + iBase + 26, h.Table(1).begin() + iBase + 39), stateB);
}

// After not-a-number and infinite blocks the next clean block is clean, and no
// NaN reaches the meter or the activity.
TEST(DeesserKernelTest, BadSamplesDoNotStick)
{
    const float kBad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
    for (int r : kAllRates)
        for (float fBad : kBad)
        {
            DeesserKernelHarness h(r);
            const int iRate = Rate(r);
            const int n = h.Info().iControlInterval;
            const std::vector<float> clean = Sine(5000.0, iRate, 4 * n, 0.5f);
            std::vector<float> outL(clean.size()), outR(clean.size());
            h.Process(clean.data(), clean.data(), outL.data(), outR.data(), n);
            std::vector<float> bad(clean.begin(), clean.begin() + n);
            for (size_t i = 0; i < bad.size(); i += 7)
                bad[i] = fBad;
            bad.back() = fBad;
            h.Process(bad.data(), bad.data(), outL.data(), outR.data(), n);
            EXPECT_FALSE(std::isnan(h.Table(5)[kDeesserOutGainReductionMeter])) << iRate << " " << fBad;
            EXPECT_FALSE(std::isnan(h.Table(5)[kDeesserOutActivity])) << iRate << " " << fBad;
            h.Process(clean.data() + n, clean.data() + n, outL.data(), outR.data(), 3 * n);
            for (int i = 0; i < 3 * n; ++i)
            {
                ASSERT_TRUE(std::isfinite(outL[static_cast<size_t>(i)])) << iRate << " " << fBad << " frame " << i;
                ASSERT_LT(std::fabs(outL[static_cast<size_t>(i)]), 2.0f) << iRate << " " << fBad << " frame " << i;
            }
            for (float f : h.Table(1))
                ASSERT_TRUE(std::isfinite(f)) << iRate << " " << fBad;
            for (float f : h.Table(7))
                ASSERT_TRUE(std::isfinite(f)) << iRate << " " << fBad;
            EXPECT_TRUE(std::isfinite(h.Table(5)[kDeesserOutGainReductionMeter]));
        }
}

TEST(DeesserKernelTest, AudioCallsDoNotAllocate)
{
    for (int r : kAllRates)
    {
        DeesserKernelHarness h(r);
        const std::vector<float> in = Sine(6000.0, Rate(r), 3000, 0.5f);
        std::vector<float> outL(in.size()), outR(in.size());
        quorvel_test::ScopedAllocationCheck check;
        h.Process(in.data(), in.data(), outL.data(), outR.data(), 3000);
        h.params[kDeesserParamLimiter] = 1.0f;
        h.Process(in.data(), in.data(), outL.data(), outR.data(), 3000);
        EXPECT_EQ(check.Calls(), 0) << Rate(r);
    }
}

// The vectorised logarithm and exponential against log10f and exp10f.
TEST(DeesserKernelTest, LevelAndGainMatchTheLibrary)
{
    for (float x = 1e-3f; x < 1e4f; x *= 1.0137f)
    {
        const Float4 db = LevelDb(Float4{x, x * 0.77f, 1.0f, 1.0f});
        ASSERT_NEAR(db[0], 20.0f * std::log10(x), 1e-3f) << x;
        ASSERT_NEAR(db[1], 20.0f * std::log10(x * 0.77f), 1e-3f) << x;
    }
    EXPECT_TRUE(std::isnan(LevelDb(circuit::Splat(std::nanf("")))[0]));
    EXPECT_GT(LevelDb(circuit::Splat(std::numeric_limits<float>::infinity()))[0], 700.0f);
    for (float db = -200.0f; db <= 0.0f; db += 0.0731f)
    {
        const Float4 g = DbToGain(Float4{db, db * 0.5f, 0.0f, 0.0f});
        ASSERT_NEAR(20.0 * std::log10(g[0]), db, 1e-3) << db;
        ASSERT_NEAR(20.0 * std::log10(g[1]), db * 0.5, 1e-3) << db;
    }
    EXPECT_EQ(DbToGain(circuit::Splat(0.0f))[0], 1.0f) << "no reduction is exactly 1";
}

// Four lookups at once read the same entries with the same weights.
TEST(DeesserKernelTest, VectorCurveLookupMatchesTheScalarOne)
{
    const DeesserModelTables& tables = kDeesserModelTables[kDeesserRate48];
    const float* pCurves[2] = {tables.pData[0] + kDeesserOversampledLayout.iCurveACentre,
                               tables.pData[0] + kDeesserOversampledLayout.iCurveBCentre};
    std::vector<float> inputs = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 1e-30f, -1e-30f, 1e-7f, -1e-7f,
                                 std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity()};
    for (float v = -1.1f; v < 1.1f; v += 0.000731f)
        inputs.push_back(v);
    for (float v = 1e-9f; v < 1.0f; v *= 1.09f)
    {
        inputs.push_back(v);
        inputs.push_back(-v);
    }
    while (inputs.size() % 4 != 0)
        inputs.push_back(0.5f);
    for (const float* pCurve : pCurves)
        for (size_t i = 0; i < inputs.size(); i += 4)
        {
            const Float4 v = {inputs[i], inputs[i + 1], inputs[i + 2], inputs[i + 3]};
            const Float4 g = DeesserGainCurve4(pCurve, v);
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(g[k], DeesserGainCurve(pCurve, v[k])) << v[k];
        }
}

} // namespace
