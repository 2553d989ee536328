// The one compressor kernel at its six rates: four and two times oversampled
// and at the host rate, each family sounding alike at its three rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/testing/AllocationHook.h"
#include "models/common/ResamplerCascade.h"
#include "models/comp/CompressorBlocks.h"
#include "models/comp/CompressorKernelHarness.h"
#include "models/comp/testing/CompressorSignals.h"

namespace
{

using namespace comp_test;

struct RateFigures
{
    int iRate;
    double fRate;
    int iLatency;
    int iFiftyMs;     // crossfade and LED hold, frames
    int iAwakeFrames; // 1.1 s
    int iTenthFrames; // output level hold, frames
};

constexpr RateFigures kSix[kCompressorRateCount] = {
    {kCompressorRate44, 44100.0, 4, 2205, 48510, 4410},     {kCompressorRate48, 48000.0, 4, 2400, 52800, 4800},
    {kCompressorRate88, 88200.0, 4, 4410, 97020, 8820},     {kCompressorRate96, 96000.0, 4, 4800, 105600, 9600},
    {kCompressorRate176, 176400.0, 0, 8820, 194040, 17640}, {kCompressorRate192, 192000.0, 0, 9600, 211200, 19200},
};

const float* Coefficients(int iRate)
{
    return kCompressorModelTables[iRate].pData[0];
}

// The kernel-coefficient index of an oversampling-layout entry at this rate.
int At(int iRate, int iEntry)
{
    return iRate >= kCompressorRate176 ? iEntry - kHostRateShift : iEntry;
}

} // namespace

TEST(CompressorRates, RecordsKeepTheFamilysConstantsAndMoveTheHostRateSlots)
{
    for (const RateFigures& r : kSix)
    {
        SCOPED_TRACE(r.fRate);
        CompressorKernelHarness h(r.iRate);
        const CompressorKernelRecord& k = h.Record();
        const bool bFamily44 = r.iRate % 2 == 0;
        EXPECT_EQ(k.fKs, bFamily44 ? 0.999821901f : 0.999836385f);
        EXPECT_EQ(k.iHold100, bFamily44 ? 17640 : 19200);
        EXPECT_EQ(k.iHold50, bFamily44 ? 8820 : 9600);
        EXPECT_EQ(k.iCapacity, h.Info().iControlInterval);
        EXPECT_EQ(k.iCapacity * k.iOversampling, kCompressorScratchSamples);
        EXPECT_EQ(k.frame.fBypassStep, static_cast<float>(20.0 / r.fRate));
        const bool bHostRate = r.iLatency == 0;
        EXPECT_EQ(k.iCoeffOffset, bHostRate ? 25 : 0);
        EXPECT_EQ(k.iStateOffset, bHostRate ? 10 : 0);
        EXPECT_EQ(k.iSectionOffset, bHostRate ? 20 : 0);
        EXPECT_EQ(h.Info().iLatency, r.iLatency);
    }
}

// With _bypass set from the first update the output is the input, late by the
// latency, to the bit; mono input and output as at 44.1 kHz; no allocation.
TEST(CompressorRates, BypassMonoAndNoAllocationAtEveryRate)
{
    for (const RateFigures& r : kSix)
    {
        SCOPED_TRACE(r.fRate);
        const int n = 3000;
        const std::vector<float> inL = Sine(n, 700.0, r.fRate, 0.4f), inR = Sine(n, 1900.0, r.fRate, -0.3f);
        const std::vector<float> side = Sine(n, 200.0, r.fRate, 0.9f);
        std::vector<float> outL(n), outR(n);
        CompressorKernelHarness bypassed(r.iRate);
        bypassed.params[kCompParamBypass] = 1.0f;
        bypassed.Process(inL.data(), inR.data(), outL.data(), outR.data(), side.data(), side.data(), n);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ(outL[i], i < r.iLatency ? 0.0f : inL[i - r.iLatency]) << i;
            ASSERT_EQ(outR[i], i < r.iLatency ? 0.0f : inR[i - r.iLatency]) << i;
        }

        CompressorKernelHarness stereo(r.iRate), mono(r.iRate);
        std::vector<float> junk(n, 0.9f), mL(n), mR(n, 7.0f);
        stereo.Process(inL.data(), inL.data(), outL.data(), outR.data(), side.data(), side.data(), n);
        mono.monoIn = true;
        mono.monoOut = true;
        mono.Process(inL.data(), junk.data(), mL.data(), mR.data(), side.data(), side.data(), n);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ(mL[i], outL[i] + outR[i]) << i;
            ASSERT_EQ(mR[i], 7.0f) << i;
        }

        quorvel_test::ScopedAllocationCheck check;
        stereo.Process(inL.data(), inR.data(), outL.data(), outR.data(), side.data(), side.data(), n);
        EXPECT_EQ(check.Calls(), 0);
    }
}

TEST(CompressorRates, BypassCrossfadeTakesFiftyMilliseconds)
{
    for (const RateFigures& r : kSix)
    {
        CompressorKernelHarness h(r.iRate);
        EXPECT_EQ(BypassCrossfadeFrames(h, r.fRate), r.iFiftyMs) << r.fRate;
    }
}

// A sidechain burst keeps the model awake for 1.1 s after its end, to within a
// call.
TEST(CompressorRates, SleepFollowsTheLastSampleAboveTheThresholdByOnePointOneSeconds)
{
    for (const RateFigures& r : kSix)
    {
        CompressorKernelHarness h(r.iRate);
        EXPECT_NEAR(AwakeFramesAfterABurst(h, r.fRate, r.iAwakeFrames), r.iAwakeFrames, h.Info().iControlInterval)
            << r.fRate;
    }
}

// The top gain-reduction LED stays lit for 50 ms after the last sample that lit it.
TEST(CompressorRates, GainReductionLedsHoldFiftyMilliseconds)
{
    for (const RateFigures& r : kSix)
    {
        CompressorKernelHarness h(r.iRate);
        const LedHold hold = MeasureLedHold(h, r.fRate, h.Table(0).data() + At(r.iRate, kCoeffLedCurve));
        ASSERT_TRUE(hold.bLitAtFirst) << r.fRate;
        const int iLastLit = hold.iLastLit, iFirstDark = hold.iFirstDark;
        ASSERT_GE(iLastLit, 0);
        // At the host rate: dark at the first sample after the hold.
        EXPECT_NEAR(iFirstDark - iLastLit, r.iFiftyMs + (r.iLatency == 0 ? 1 : 0), r.iLatency == 0 ? 0 : 1)
            << r.fRate;
    }
}

// An impulse sets the input and the output level meters; the held value is
// replaced 0.1 s later, one frame a call. At the host rate: after exactly Hin
// further samples.
TEST(CompressorRates, LevelMetersHoldATenthOfASecondAcrossCalls)
{
    for (int iMeter : {kCompMeterInputL, kCompMeterInputR, kCompMeterOutputL, kCompMeterOutputR})
        for (const RateFigures& r : kSix)
        {
            CompressorKernelHarness h(r.iRate);
            h.params[kCompParamRatio] = 0.2f; // "1:1"
            std::vector<float> silence(2048, 0.0f), out(2048);
            h.Process(silence.data(), silence.data(), out.data(), out.data(), nullptr, nullptr, 2048);
            const float impulse = 0.5f;
            h.Process(&impulse, &impulse, out.data(), out.data(), nullptr, nullptr, 1);
            float fHeld = h.Meters()[iMeter];
            int iSetAt = 0, iReleasedAt = -1;
            for (int frame = 1; frame < 2 * r.iTenthFrames && iReleasedAt < 0; ++frame)
            {
                h.Process(silence.data(), silence.data(), out.data(), out.data(), nullptr, nullptr, 1);
                const float fNow = h.Meters()[iMeter];
                if (std::fabs(fNow) > std::fabs(fHeld))
                {
                    fHeld = fNow;
                    iSetAt = frame;
                }
                else if (fNow != fHeld)
                    iReleasedAt = frame;
            }
            ASSERT_GT(std::fabs(fHeld), 0.01f) << r.fRate << " meter " << iMeter;
            EXPECT_NEAR(iReleasedAt - iSetAt, r.iTenthFrames + (r.iLatency == 0 ? 1 : 0), r.iLatency == 0 ? 0 : 1)
                << r.fRate << " meter " << iMeter;
        }
}

// The same tone on main and sidechain: the three rates of a family settle to
// the same gain reduction, "NUKE" harder than "2:1"; at "1:1" the detector
// makes no control voltage and the gain stays 1. The calls end at the same
// instants at every rate.
TEST(CompressorRates, ASelfKeyedToneSettlesAlikeAcrossAFamily)
{
    double fSettled[2][2] = {}; // "2:1", "NUKE" by family
    for (float fRatio : {0.2f, 0.4f, 1.0f})
        for (int family = 0; family < 2; ++family)
        {
            double fDb[3] = {};
            for (int k = 0; k < 3; ++k)
            {
                const RateFigures& r = kSix[family + 2 * k];
                CompressorKernelHarness h(r.iRate);
                h.params[kCompParamRatio] = fRatio;
                h.params[kCompParamThreshold] = 0.8f;
                const int iInterval = h.Info().iControlInterval;
                const int iTotal = static_cast<int>(r.fRate) * 2;
                const std::vector<float> tone = Sine(iTotal, 1000.0, r.fRate, 0.5f);
                std::vector<float> outL(static_cast<size_t>(iTotal)), outR(outL);
                h.Process(tone.data(), tone.data(), outL.data(), outR.data(), tone.data(), tone.data(), 1);
                double fSum = 0.0;
                int iCount = 0;
                for (int done = 1; done < iTotal;)
                {
                    const int n = std::min(done == 1 ? iInterval - 1 : iInterval, iTotal - done);
                    h.Process(tone.data() + done, tone.data() + done, outL.data() + done, outR.data() + done,
                              tone.data() + done, tone.data() + done, n);
                    done += n;
                    if (done > iTotal / 2)
                    {
                        fSum += 20.0 * std::log10(h.Meters()[kCompMeterGainReduction]);
                        ++iCount;
                    }
                }
                fDb[k] = fSum / iCount;
            }
            SCOPED_TRACE(testing::Message() << "Ratio " << fRatio << " family " << family);
            if (fRatio == 0.2f)
            {
                for (double db : fDb)
                    EXPECT_EQ(db, 0.0);
                continue;
            }
            EXPECT_LT(fDb[0], -3.0); // it does compress
            EXPECT_NEAR(fDb[1], fDb[0], 0.05);
            EXPECT_NEAR(fDb[2], fDb[0], 0.05);
            fSettled[family][fRatio == 1.0f ? 1 : 0] = fDb[0];
        }
    for (int family = 0; family < 2; ++family)
        EXPECT_LT(fSettled[family][1], fSettled[family][0] - 1.0) << family;
}

// The two-times filters by their coefficients, relative to the internal rate.
TEST(CompressorRates, TwoTimesResamplingFiltersMeetTheirFigures)
{
    for (int iRate : {kCompressorRate88, kCompressorRate96})
    {
        SCOPED_TRACE(iRate);
        const double fs = 2.0 * kCompressorRates[iRate].iSampleRate;
        const float* anti = Coefficients(iRate) + kCoeffAntiImaging;
        const float* deci = Coefficients(iRate) + kCoeffDecimation;
        EXPECT_NEAR(CascadeDb(anti, 5, 1e-6 * fs, fs), 20.0 * std::log10(1.9978643), 0.01);
        for (double f = 0.0005; f <= 0.224; f += 0.0005)
        {
            const double db = CascadeDb(anti, 5, f * fs, fs);
            ASSERT_GE(db, 6.01 - 0.01) << f;
            ASSERT_LE(db, 6.021 + 0.01) << f;
        }
        EXPECT_NEAR(CascadeDb(anti, 5, 0.25 * fs, fs), -35.28, 0.01);
        for (double f = 0.2642; f <= 0.5; f += 0.0002)
            ASSERT_LE(CascadeDb(anti, 5, f * fs, fs), -79.4 + 0.01) << f;

        const double fPass = 20.0 * std::log10(5.1233);
        EXPECT_NEAR(CascadeDb(deci, 6, 1000.0, fs), fPass, 0.01);
        for (double hz = 100.0; hz <= 0.22 * fs; hz += 50.0)
            ASSERT_NEAR(CascadeDb(deci, 6, hz, fs), fPass, 0.02 + 0.01) << hz;
        EXPECT_NEAR(CascadeDb(deci, 6, 0.2304 * fs, fs), fPass - 3.0, 0.05);
        EXPECT_NEAR(CascadeDb(deci, 6, 0.5, fs), -37.9, 0.05);
        EXPECT_NEAR(CascadeDb(deci, 6, 0.25 * fs, fs), -27.1, 0.05);
        for (double f = 0.27; f <= 0.5; f += 0.0002)
            ASSERT_LE(CascadeDb(deci, 6, f * fs, fs), -71.0 + 0.01) << f;
    }
}

// A constant 1.0 through the zero-stuffing and the anti-imaging cascade
// settles at half the DC gain.
TEST(CompressorRates, AConstantThroughTheTwoTimesInterpolationSettlesAtItsMean)
{
    std::vector<float> l(1024), r(1024);
    float states[20] = {};
    double fMean = 0.0;
    for (int call = 0; call < 40; ++call)
    {
        std::fill(l.begin(), l.begin() + 512, 1.0f);
        std::fill(r.begin(), r.begin() + 512, 1.0f);
        circuit::ResamplerCascade<5>::Interpolate(Coefficients(kCompressorRate88) + kCoeffAntiImaging, states,
                                                  l.data(), r.data(), 512, 2);
        fMean = 0.0;
        for (float x : l)
            fMean += x;
        fMean /= 1024.0;
    }
    EXPECT_NEAR(fMean, 0.99893, 2e-5);
    EXPECT_NEAR(l[1000], 0.99893f, 1e-4f);
}

TEST(CompressorRates, HostRateOutputHighPass)
{
    struct Case
    {
        int iRate;
        float c[5];
    };
    const Case cases[] = {
        {kCompressorRate176, {5.12730932f, 0.0f, 0.0f, -0.00050883973f, -1.26838785e-07f}},
        {kCompressorRate192, {5.12741518f, 0.0f, 0.0f, -0.00046749672f, -1.07067031e-07f}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.iRate);
        const double fs = static_cast<double>(kCompressorRates[k.iRate].iSampleRate);
        const float* hp = Coefficients(k.iRate) + At(k.iRate, kCoeffDecimation);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(hp[i], k.c[i]) << i;
        const double fPass = CascadeDb(hp, 1, 1000.0, fs);
        EXPECT_NEAR(fPass, 14.2, 0.01);
        // From these coefficients: -0.305 dB and 10.13 Hz, given as about -0.31 and 10.2.
        EXPECT_NEAR(CascadeDb(hp, 1, 20.0, fs) - fPass, -0.31, 0.01);
        double fCorner = 0.0;
        for (double hz = 2.0; hz < 40.0; hz += 0.01)
            if (CascadeDb(hp, 1, hz, fs) > fPass - 3.0)
            {
                fCorner = hz;
                break;
            }
        EXPECT_NEAR(fCorner, 10.2, 0.1);
        // A DC step settles to 0 but for the float dead band of the first state:
        // s1 sits near -c0 (in [4, 8), half an ulp 2^-22) and stops moving once
        // c3 y is smaller than that, with y on a grid of 2^-21. Held for 20 s.
        const float fBound = static_cast<float>(std::ldexp(1.0, -22) / std::fabs(hp[3]) + std::ldexp(1.0, -21));
        std::vector<float> l(1024), r(1024);
        float states[4] = {};
        float fResidual = 0.0f;
        for (int call = 0; call < 20 * static_cast<int>(fs) / 1024; ++call)
        {
            std::fill(l.begin(), l.end(), 1.0f);
            std::fill(r.begin(), r.end(), -1.0f);
            circuit::ResamplerCascade<1>::Run(hp, states, l.data(), r.data(), 1024);
            if (call * 1024 >= static_cast<int>(fs))
                fResidual = std::max({fResidual, Peak(l, 0), Peak(r, 0)});
        }
        EXPECT_LE(fResidual, fBound);
    }
}

// The gain element reads the host-rate table at its own addresses.
TEST(CompressorRates, HostRateGainTableEnds)
{
    for (int iRate : {kCompressorRate176, kCompressorRate192})
    {
        const float* K = Coefficients(iRate);
        const float* L = K + At(iRate, kCoeffGainTable);
        EXPECT_EQ(comp::GainForControlVoltage(L, 5.0f), K[13119]);
        EXPECT_EQ(comp::GainForControlVoltage(L, 0.0f), K[13185]);
        EXPECT_EQ(K[13185], 1.0f);
    }
}

// A reset in the middle of a crossfade: the whole call runs at the target.
TEST(CompressorRates, AResetMidCrossfadeJumpsToTheTargetForTheWholeCall)
{
    for (int iRate : {kCompressorRate176, kCompressorRate192})
    {
        CompressorKernelHarness h(iRate);
        const int n = 1024;
        const std::vector<float> in = Sine(n, 440.0, 176400.0, 0.3f);
        std::vector<float> outL(n), outR(n);
        for (int call = 0; call < 10; ++call)
            h.Process(in.data(), in.data(), outL.data(), outR.data(), nullptr, nullptr, n);
        h.params[kCompParamBypass] = 1.0f;
        for (int call = 0; call < 3; ++call)
            h.Process(in.data(), in.data(), outL.data(), outR.data(), nullptr, nullptr, n);
        ASSERT_NE(outL, in); // still fading
        h.Control(true);
        h.Audio(in.data(), in.data(), outL.data(), outR.data(), nullptr, nullptr, n);
        EXPECT_EQ(outL, in);
        EXPECT_EQ(outR, in);
    }
}

// After a reset at fixed settings, calls of one frame, of the capacity less
// one, of the capacity and a call longer than the capacity (run in pieces)
// give the same floats.
TEST(CompressorRates, CallsOfOneFrameAndOfTheCapacityEqualOneLongCall)
{
    for (const RateFigures& r : kSix)
    {
        SCOPED_TRACE(r.fRate);
        CompressorKernelHarness a(r.iRate), b(r.iRate);
        const int iCapacity = a.Record().iCapacity;
        const int n = 2 * iCapacity + 4;
        const std::vector<float> in = Sine(n, 3000.0, r.fRate, 0.4f), side = Sine(n, 150.0, r.fRate, 0.8f);
        std::vector<float> whole(n), pieces(n), junk(n);
        for (CompressorKernelHarness* h : {&a, &b})
        {
            h->params[kCompParamRatio] = 1.0f;
            h->Control(true);
        }
        a.Audio(in.data(), in.data(), whole.data(), junk.data(), side.data(), side.data(), n);
        int done = 0;
        for (int m : {1, iCapacity - 1, iCapacity, 4})
        {
            b.Audio(in.data() + done, in.data() + done, pieces.data() + done, junk.data(), side.data() + done,
                    side.data() + done, m);
            done += m;
        }
        EXPECT_EQ(whole, pieces);
        EXPECT_EQ(a.Table(1), b.Table(1));
        EXPECT_EQ(a.Table(7), b.Table(7));
        EXPECT_GT(Peak(whole, 0), 0.1f);
    }
}

// A NaN or an infinity in the input or the sidechain: the next call is finite
// once the dry ring has let the bad frame through (at once at the host rate).
TEST(CompressorRates, NonFiniteInputsLeaveTheNextCallFiniteAtEveryRate)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    for (const RateFigures& r : kSix)
        for (float bad : {kNaN, kInf, -kInf})
            for (bool bOnSidechain : {false, true})
            {
                CompressorKernelHarness h(r.iRate);
                h.params[kCompParamRatio] = 1.0f;
                const int n = h.Info().iControlInterval;
                std::vector<float> in = Sine(n, 1000.0, r.fRate, 0.3f);
                std::vector<float> side = Sine(n, 300.0, r.fRate, 0.3f);
                std::vector<float> outL(n), outR(n);
                h.Process(in.data(), in.data(), outL.data(), outR.data(), side.data(), side.data(), n);
                (bOnSidechain ? side : in)[n - 1] = bad;
                h.Process(in.data(), in.data(), outL.data(), outR.data(), side.data(), side.data(), n);
                (bOnSidechain ? side : in)[n - 1] = 0.0f;
                h.Process(in.data(), in.data(), outL.data(), outR.data(), side.data(), side.data(), n);
                for (int i = r.iLatency; i < n; ++i)
                    ASSERT_TRUE(std::isfinite(outL[i]) && std::isfinite(outR[i]))
                        << r.fRate << " " << bad << " " << bOnSidechain << " " << i;
                for (float v : h.Table(1))
                    EXPECT_TRUE(std::isfinite(v));
                for (float v : h.Table(7))
                    EXPECT_TRUE(std::isfinite(v));
            }
}

// --- The detector feed ---------------------------------------------------------

namespace
{

// The threshold level of the feed at Threshold 0 (-93 dB) and at 1.
constexpr float kThresholdLevelAtZero = 2.2236e-5f;
constexpr float kThresholdLevelAtOne = 1.023293f;

// A 440 Hz tone of 0.1 on the main input and a 1 kHz tone of fSide on the
// sidechain at "NUKE", from a reset at the given settings.
class FeedRig
{
public:
    FeedRig(int iRate, float fThreshold, float fBypass, float fSide) : h(iRate), m_fSide(fSide)
    {
        h.params[kCompParamRatio] = 1.0f;
        h.params[kCompParamThreshold] = fThreshold;
        h.params[kCompParamBypass] = fBypass;
    }

    // fSeconds more of the tones; the gain-reduction meter after each control interval.
    std::vector<float> Run(double fSeconds)
    {
        const double fs = h.Rate();
        const int n = static_cast<int>(fSeconds * fs);
        const std::vector<float> main = Sine(n, 440.0, fs, 0.1f);
        const std::vector<float> side = Sine(n, 1000.0, fs, m_fSide);
        std::vector<float> outL(main.size()), outR(main.size()), gains;
        const int iInterval = h.Info().iControlInterval;
        for (int done = 0; done < n; done += iInterval)
        {
            const int k = std::min(iInterval, n - done);
            h.Process(main.data() + done, main.data() + done, outL.data() + done, outR.data() + done,
                      side.data() + done, side.data() + done, k);
            gains.push_back(h.Meters()[kCompMeterGainReduction]);
        }
        return gains;
    }

    // The feed's smoothed threshold gain and bypass fade.
    float ThresholdGain() { return (h.State() - h.Record().iStateOffset)[23]; }
    float FeedFade() { return (h.State() - h.Record().iStateOffset)[21]; }

    CompressorKernelHarness h;

private:
    float m_fSide;
};

// No reduction at all: every reading exactly 1.
bool NoReduction(const std::vector<float>& gains)
{
    return std::all_of(gains.begin(), gains.end(), [](float g) { return g == 1.0f; });
}

constexpr int kFeedRates[] = {kCompressorRate44, kCompressorRate96, kCompressorRate176};

} // namespace

// Threshold 0 sets the feed 93 dB down: a full-scale sidechain leaves the gain
// at 1 at "NUKE", where Threshold 1 takes it to the gain table's floor.
TEST(CompressorRates, AtThresholdZeroAFullScaleSidechainLowersNothing)
{
    for (int r : kFeedRates)
    {
        SCOPED_TRACE(r);
        FeedRig quiet(r, 0.0f, 0.0f, 1.0f);
        EXPECT_TRUE(NoReduction(quiet.Run(0.5)));
        EXPECT_NEAR(quiet.ThresholdGain(), kThresholdLevelAtZero, 1e-4f * kThresholdLevelAtZero);
        EXPECT_NEAR(20.0 * std::log10(quiet.ThresholdGain()), -93.06, 0.005);
        FeedRig loud(r, 1.0f, 0.0f, 1.0f);
        EXPECT_LT(loud.Run(0.5).back(), 0.02f);
        EXPECT_NEAR(loud.ThresholdGain(), kThresholdLevelAtOne, 1e-6f);
    }
}

// The detector hears the sidechain times the threshold level and nothing else
// of Threshold: a sidechain louder by the ratio of two settings' levels gives
// the same gain reduction, call for call.
TEST(CompressorRates, TheDetectorHearsTheSidechainTimesTheThresholdLevel)
{
    struct Setting
    {
        float fThreshold;
        float fLevel;
    };
    const Setting settings[] = {{0.0f, kThresholdLevelAtZero}, {0.5f, 0.0788538754f}, {0.9f, 0.666016519f}};
    const float fSide = 0.3f; // at Threshold 1
    for (int r : kFeedRates)
    {
        const std::vector<float> reference = FeedRig(r, 1.0f, 0.0f, fSide).Run(0.5);
        ASSERT_LT(*std::min_element(reference.begin(), reference.end()), 0.05f) << r;
        for (const Setting& setting : settings)
        {
            FeedRig rig(r, setting.fThreshold, 0.0f, fSide * kThresholdLevelAtOne / setting.fLevel);
            const std::vector<float> gains = rig.Run(0.5);
            ASSERT_EQ(gains.size(), reference.size());
            for (size_t i = 0; i < gains.size(); ++i)
                ASSERT_NEAR(gains[i], reference[i], 1e-5f)
                    << r << " Threshold " << setting.fThreshold << " interval " << i;
        }
    }
}

// "_bypass" at 1 fades the detector feed out: from a reset there, a
// full-scale sidechain lowers nothing, and the input meters, which measure the
// wet input, read 0. Switched on while compressing, the gain climbs back as
// the feed fades, until the bypassed model sleeps 1.1 s later.
TEST(CompressorRates, BypassFadesTheDetectorFeedOut)
{
    for (int r : kFeedRates)
    {
        SCOPED_TRACE(r);
        FeedRig bypassed(r, 1.0f, 1.0f, 1.0f);
        EXPECT_TRUE(NoReduction(bypassed.Run(0.5)));
        EXPECT_EQ(bypassed.FeedFade(), 0.0f);
        EXPECT_EQ(bypassed.h.Meters()[kCompMeterInputL], 0.0f);

        FeedRig rig(r, 1.0f, 0.0f, 1.0f);
        const float fCompressed = rig.Run(0.5).back();
        ASSERT_LT(fCompressed, 0.02f);
        rig.h.params[kCompParamBypass] = 1.0f;
        EXPECT_GT(rig.Run(2.0).back(), 1.5f * fCompressed);
        EXPECT_LT(rig.FeedFade(), 1e-12f);
    }
}
