// The compressor's signal path stage by stage at all six rates: a quiet tone's
// level and phase against the response the stages' coefficients give, the DC
// blocker, the sidechain channels, the output gain, the input clip detector
// and the trim and branch gains as "Ratio" moves onto and off "Bypass".
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "models/common/CircuitKernelFrame.h"
#include "models/comp/CompressorKernelHarness.h"
#include "models/comp/testing/CompressorSignals.h"

namespace
{

using namespace comp_test;
using Complex = std::complex<double>;

struct Rate
{
    int iRate;
    double fRate;
    int iFactor; // oversampling: the internal rate is fRate x iFactor
};

constexpr Rate kSix[kCompressorRateCount] = {
    {kCompressorRate44, 44100.0, 4},   {kCompressorRate48, 48000.0, 4},   {kCompressorRate88, 88200.0, 2},
    {kCompressorRate96, 96000.0, 2},   {kCompressorRate176, 176400.0, 1}, {kCompressorRate192, 192000.0, 1},
};

const float* Coefficients(int iRate)
{
    return kCompressorModelTables[iRate].pData[0];
}

// A kernel-coefficient entry of the oversampling layout at this rate (the
// host-rate layout drops the 25 anti-imaging entries).
const float* Entry(const Rate& r, int iEntry)
{
    return Coefficients(r.iRate) + (r.iFactor == 1 ? iEntry - kHostRateShift : iEntry);
}

Complex W(double hz, double fs)
{
    return std::polar(1.0, 2.0 * kPi * hz / fs) - 1.0;
}

// An integrator section (c0 w + c1) / (w - c2), w = z - 1.
Complex IntegratorSection(const float* c, double hz, double fs)
{
    const Complex w = W(hz, fs);
    return (static_cast<double>(c[0]) * w + static_cast<double>(c[1])) / (w - static_cast<double>(c[2]));
}

// A cascade of two-integrator sections (c0 w^2 + c1 w + c2) / (w^2 - c3 w - c4).
Complex TwoIntegratorCascade(const float* c, int iSections, double hz, double fs)
{
    const Complex w = W(hz, fs);
    Complex h = 1.0;
    for (int k = 0; k < iSections; ++k, c += 5)
        h *= (static_cast<double>(c[0]) * w * w + static_cast<double>(c[1]) * w + static_cast<double>(c[2])) /
             (w * w - static_cast<double>(c[3]) * w - static_cast<double>(c[4]));
    return h;
}

// The path's response from host input to host output for a tone too quiet to
// leave the saturation curve's first interval either side of 0, with no gain
// reduction and output gain 1: zero stuffing and the anti-imaging cascade,
// the voltage scale, then at "1:1" the half level, the main-path section, the
// DC blocker, the -6.3 dB wet scale, tone section 1, tone section 2 and the
// curve's slope there (a sine through two slopes keeps their mean); at
// "Bypass" the clean copy's scale and tone section 2; then the -2.5 dB trim
// and the band-limiting cascade (at the host rate its high-pass alone).
Complex PathResponse(const Rate& r, double hz, bool bBypass)
{
    const double fs = r.fRate * r.iFactor;
    Complex h = 18.4247246;
    if (r.iFactor > 1)
        h *= TwoIntegratorCascade(Coefficients(r.iRate) + kCoeffAntiImaging, 5, hz, fs) / static_cast<double>(r.iFactor);
    if (bBypass)
        h *= 0.0788538754;
    else
        h *= 0.501187205 * IntegratorSection(Entry(r, kCoeffMainSection), hz, fs) *
             IntegratorSection(Entry(r, kCoeffDcBlock), hz, fs) * 0.484172374 *
             IntegratorSection(Entry(r, kCoeffToneFirst), hz, fs);
    h *= IntegratorSection(Entry(r, kCoeffToneSecond), hz, fs);
    if (!bBypass)
    {
        const float* pCurve = Entry(r, kCoeffSaturation);
        h *= 0.025 * kAmplifierHalfWidth * 0.5 * (static_cast<double>(pCurve[1]) - pCurve[-1]);
    }
    h *= 0.749894202;
    h *= TwoIntegratorCascade(Entry(r, kCoeffDecimation), r.iFactor > 1 ? 6 : 1, hz, fs);
    return h;
}

// The output's response to a sine of amplitude a at hz, by a least-squares fit
// of sine, cosine and a constant over the last fMeasure seconds.
Complex MeasuredResponse(CompressorKernelHarness& h, double fRate, double hz, float a, double fSeconds,
                         double fMeasure)
{
    const int n = static_cast<int>(fSeconds * fRate);
    const int periods = static_cast<int>(fMeasure * hz);
    const int m = static_cast<int>(std::lround(periods * fRate / hz));
    const std::vector<float> in = Sine(n, hz, fRate, a);
    const std::vector<float> out = h.Process(in);
    double g[3][3] = {}, b[3] = {};
    for (int i = n - m; i < n; ++i)
    {
        const double phase = 2.0 * kPi * hz * i / fRate;
        const double v[3] = {std::sin(phase), std::cos(phase), 1.0};
        for (int j = 0; j < 3; ++j)
        {
            b[j] += v[j] * out[static_cast<size_t>(i)];
            for (int k = 0; k < 3; ++k)
                g[j][k] += v[j] * v[k];
        }
    }
    // Cramer's rule on the 3 x 3 normal equations.
    auto det = [](const double (&x)[3][3]) {
        return x[0][0] * (x[1][1] * x[2][2] - x[1][2] * x[2][1]) - x[0][1] * (x[1][0] * x[2][2] - x[1][2] * x[2][0]) +
               x[0][2] * (x[1][0] * x[2][1] - x[1][1] * x[2][0]);
    };
    double coeff[2];
    for (int j = 0; j < 2; ++j)
    {
        double x[3][3];
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                x[r][k] = k == j ? b[r] : g[r][k];
        coeff[j] = det(x) / det(g);
    }
    // out = s sin + c cos = |H| a sin(phase + arg H)
    return Complex(coeff[0], coeff[1]) / static_cast<double>(a);
}

double Db(Complex h)
{
    return 20.0 * std::log10(std::abs(h));
}

// The phase difference of two responses, within (-pi, pi].
double PhaseBetween(Complex a, Complex b)
{
    return std::arg(a / b);
}

} // namespace

// A quiet tone at "1:1" and at "Bypass" at every rate: the output's level
// and phase are the stages' response to within 0.02 dB and 0.2 degrees. The
// phase also shows which internal sample the decimation keeps: a later one
// would turn the tone by 2 degrees per internal sample at 1 kHz, 20 at 10 kHz.
TEST(CompressorPath, AQuietToneHasTheStagesResponseAtEveryRate)
{
    for (const Rate& r : kSix)
        for (bool bBypass : {false, true})
            for (double hz : {1000.0, 10000.0})
            {
                SCOPED_TRACE(testing::Message() << r.fRate << " Hz, " << (bBypass ? "Bypass" : "1:1") << ", tone "
                                                << hz);
                CompressorKernelHarness h(r.iRate);
                h.params[kCompParamRatio] = bBypass ? 0.0f : 0.2f;
                const Complex measured = MeasuredResponse(h, r.fRate, hz, 0.01f, 0.4, 0.1);
                const Complex expected = PathResponse(r, hz, bBypass);
                EXPECT_NEAR(Db(measured), Db(expected), 0.02);
                EXPECT_NEAR(PhaseBetween(measured, expected), 0.0, 0.2 * kPi / 180.0);
            }
}

// The DC blocker before the ladder is a 10 Hz high-pass (3 dB down there): at
// 10 and 20 Hz the path keeps its stages' response, and a constant on the
// input never reaches the Toasty/Warm ladder.
TEST(CompressorPath, TheDcBlockerIsATenHertzHighPass)
{
    for (const Rate& r : kSix)
        for (double hz : {10.0, 20.0})
        {
            SCOPED_TRACE(testing::Message() << r.fRate << " Hz, tone " << hz);
            CompressorKernelHarness h(r.iRate);
            h.params[kCompParamRatio] = 0.2f;
            const Complex measured = MeasuredResponse(h, r.fRate, hz, 0.01f, 3.0, 1.0);
            EXPECT_NEAR(Db(measured), Db(PathResponse(r, hz, false)), 0.02);
            EXPECT_NEAR(PhaseBetween(measured, PathResponse(r, hz, false)), 0.0, 0.2 * kPi / 180.0);
        }
    const Rate& r44 = kSix[kCompressorRate44];
    const double fs = 4.0 * r44.fRate;
    EXPECT_NEAR(Db(IntegratorSection(Entry(r44, kCoeffDcBlock), 10.0, fs)), -3.0, 0.1);

    // 0.3 on the input reaches the ladder as 0.37 (its 0.4 plateau) but for
    // the blocker; after it, with the 50 ms hold run out, the ladder reads 0.
    for (const Rate& r : kSix)
    {
        CompressorKernelHarness h(r.iRate);
        h.params[kCompParamRatio] = 0.2f;
        h.Process(std::vector<float>(static_cast<size_t>(r.fRate / 2), 0.3f));
        EXPECT_EQ(h.Meters()[kCompMeterToastyWarm], 0.0f) << r.fRate;
    }
}

// Sidechain count 1: channel 0 feeds both detector sides, as with channel 0
// on both pins: the same outputs and the same detector states on both sides
// (the stereo link takes the larger side, so the states show a side left
// silent); channel 1, louder, is not read.
TEST(CompressorPath, OneSidechainChannelFeedsBothDetectorSides)
{
    for (const Rate& r : {kSix[kCompressorRate44], kSix[kCompressorRate96], kSix[kCompressorRate192]})
    {
        SCOPED_TRACE(r.fRate);
        const int n = static_cast<int>(r.fRate / 2);
        const std::vector<float> main = Sine(n, 1000.0, r.fRate, 0.2f);
        const std::vector<float> side = Sine(n, 200.0, r.fRate, 0.5f);
        const std::vector<float> other = Sine(n, 300.0, r.fRate, 0.9f);
        std::vector<float> oneL(n), oneR(n), twoL(n), twoR(n);
        CompressorKernelHarness one(r.iRate), two(r.iRate);
        for (CompressorKernelHarness* h : {&one, &two})
            h->params[kCompParamRatio] = 1.0f;
        one.sidechainChannels = 1;
        one.Process(main.data(), main.data(), oneL.data(), oneR.data(), side.data(), other.data(), n);
        two.Process(main.data(), main.data(), twoL.data(), twoR.data(), side.data(), side.data(), n);
        EXPECT_EQ(oneL, twoL);
        EXPECT_EQ(oneR, twoR);
        EXPECT_EQ(oneL, oneR);
        EXPECT_EQ(one.Table(1), two.Table(1)); // kernel states
        EXPECT_EQ(one.Table(7), two.Table(7)); // filter states
        EXPECT_LT(Rms(oneR, n / 2), 0.7 * Rms(main, n / 2)) << "the right side is reduced too";
    }
}

// The output gain of the block call scales the processed signal only: half
// the gain halves a processed output exactly, and a bypassed output (the dry
// path) is the delayed input whatever the gain.
TEST(CompressorPath, TheOutputGainScalesOnlyTheProcessedSignal)
{
    for (const Rate& r : kSix)
    {
        SCOPED_TRACE(r.fRate);
        const int n = 4096;
        const std::vector<float> in = Sine(n, 700.0, r.fRate, 0.3f), side = Sine(n, 150.0, r.fRate, 0.6f);
        std::vector<float> unitL(n), unitR(n), halfL(n), halfR(n);
        CompressorKernelHarness unit(r.iRate), half(r.iRate);
        half.outputGain = 0.5f;
        for (CompressorKernelHarness* h : {&unit, &half})
            h->params[kCompParamRatio] = 0.8f;
        unit.Process(in.data(), in.data(), unitL.data(), unitR.data(), side.data(), side.data(), n);
        half.Process(in.data(), in.data(), halfL.data(), halfR.data(), side.data(), side.data(), n);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ(halfL[i], 0.5f * unitL[i]) << i;
            ASSERT_EQ(halfR[i], 0.5f * unitR[i]) << i;
        }
        ASSERT_GT(Peak(unitL, n / 2), 0.01f); // reduced, but there

        CompressorKernelHarness bypassed(r.iRate);
        bypassed.outputGain = 0.25f;
        bypassed.params[kCompParamBypass] = 1.0f;
        bypassed.Process(in.data(), in.data(), halfL.data(), halfR.data(), side.data(), side.data(), n);
        const int iLatency = bypassed.Info().iLatency;
        for (int i = iLatency; i < n; ++i)
            ASSERT_EQ(halfL[i], in[i - iLatency]) << i;
    }
}

// The input clip detector reads the half-level input against 13.2: an input
// that rises gently (no overshoot of the interpolation filters) to 1.44 reads
// 1 and one to 1.42 reads 0 at every rate (the threshold is 1.4295; at 2 and
// 4 times the interpolation passes a constant with its gain, 0.9989 and
// 0.9995), then the reading decays by Ks per internal sample: Ks^1024 over a
// control interval at every rate.
TEST(CompressorPath, TheInputClipDetectorAtEveryRate)
{
    for (const Rate& r : kSix)
    {
        SCOPED_TRACE(r.fRate);
        const float fKs = r.iRate % 2 == 0 ? 0.999821901f : 0.999836385f;
        for (float fLevel : {1.42f, 1.44f})
        {
            CompressorKernelHarness h(r.iRate);
            h.params[kCompParamRatio] = 0.2f;
            std::vector<float> in(static_cast<size_t>(r.fRate / 10), fLevel);
            const int iRise = static_cast<int>(r.fRate / 50); // 20 ms, raised cosine
            for (int i = 0; i < iRise; ++i)
                in[static_cast<size_t>(i)] *= static_cast<float>(0.5 - 0.5 * std::cos(kPi * i / iRise));
            h.Process(in);
            EXPECT_EQ(h.Meters()[kCompMeterInputClip], fLevel > 1.43f ? 1.0f : 0.0f) << fLevel;
        }
        CompressorKernelHarness h(r.iRate);
        h.params[kCompParamRatio] = 0.2f;
        const int iInterval = h.Info().iControlInterval;
        h.Process(std::vector<float>(static_cast<size_t>(4 * iInterval), 1.5f));
        ASSERT_EQ(h.Meters()[kCompMeterInputClip], 1.0f);
        h.Process(std::vector<float>(static_cast<size_t>(2 * iInterval), 0.0f)); // the filters ring out
        const float fBefore = h.Meters()[kCompMeterInputClip];
        h.Process(std::vector<float>(static_cast<size_t>(iInterval), 0.0f));
        EXPECT_NEAR(h.Meters()[kCompMeterInputClip] / fBefore, std::pow(fKs, 1024.0f), 1e-4f);
    }
}

// "Ratio" onto "Bypass" and back off: each call moves the gain-stage trim and
// the three branch gains one block-smoothing step, (v - t) Ks^N + t, towards
// targets that the control update glides; no call jumps them to the target.
// Onto "Bypass" the trim and the saturated branch fade out while the clean
// tap and branch fade in; off it, the other way round.
TEST(CompressorPath, TrimAndBranchGainsFadeOntoAndOffBypass)
{
    struct Gain
    {
        int iState; // KernelStateTable entry (oversampling layout)
        int iTarget;
    };
    const Gain gains[] = {{58, kCompCtlTrim},
                          {60, kCompCtlCleanTap},
                          {62, kCompCtlCleanBranch},
                          {64, kCompCtlSaturatedBranch}};
    for (const Rate& r : {kSix[kCompressorRate44], kSix[kCompressorRate96], kSix[kCompressorRate176]})
    {
        SCOPED_TRACE(r.fRate);
        CompressorKernelHarness h(r.iRate);
        h.params[kCompParamRatio] = 0.2f;
        const int iInterval = h.Info().iControlInterval;
        const std::vector<float> tone = Sine(iInterval, 1000.0, r.fRate, 0.2f);
        std::vector<float> outL(iInterval), outR(iInterval);
        for (int k = 0; k < 100; ++k)
            h.Process(tone);
        const float fKN = circuit::IntegerPower(h.Record().fKs, iInterval * r.iFactor);
        const int iShift = r.iFactor == 1 ? kHostRateStateShift : 0;
        for (float fTo : {0.0f, 0.2f})
        {
            h.params[kCompParamRatio] = fTo;
            int iMoving = 0;
            for (int call = 0; call < 60; ++call)
            {
                h.Control(false);
                float fStart[4];
                for (int g = 0; g < 4; ++g)
                    fStart[g] = h.State()[gains[g].iState - iShift];
                h.Audio(tone.data(), tone.data(), outL.data(), outR.data(), nullptr, nullptr, iInterval);
                bool bMoving = false;
                for (int g = 0; g < 4; ++g)
                {
                    const float t = h.Table(4)[gains[g].iTarget];
                    const float v = h.State()[gains[g].iState - iShift];
                    ASSERT_FLOAT_EQ(v, (fStart[g] - t) * fKN + t) << "gain " << g << " call " << call;
                    bMoving = bMoving || std::fabs(v - t) > 1e-3f;
                }
                iMoving += bMoving ? 1 : 0;
            }
            // The fade spans the 5 Hz smoothing after the glide: tens of calls.
            EXPECT_GT(iMoving, 20) << "to " << fTo;
            const bool bBypass = fTo == 0.0f;
            EXPECT_NEAR(h.State()[58 - iShift], bBypass ? 0.0f : 1.0f, 1e-4f);
            EXPECT_NEAR(h.State()[60 - iShift], bBypass ? 1.0f : 0.0f, 1e-4f);
            EXPECT_NEAR(h.State()[62 - iShift], bBypass ? 1.0f : 0.0f, 1e-4f);
            EXPECT_NEAR(h.State()[64 - iShift], bBypass ? 0.0f : 1.0f, 1e-4f);
        }
    }
}
