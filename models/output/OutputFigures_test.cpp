// The output model against the figures its circuit is given by, not against
// its own building blocks: the resampling filters' coefficients, response and
// delay, and the drive path's small-signal gain at named settings worked out
// from the given gains, filter rows, curve slope and high-pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>
#include <vector>

#include "models/output/OutputKernelHarness.h"

namespace
{

using Complex = std::complex<double>;

// H = (c0 d^2 + c1 d + c2) / (d^2 - c3 d - c4), d = z - 1, at f / rate.
template <class T>
Complex Section(const T* c, double fNormalised)
{
    const Complex d = std::polar(1.0, 2.0 * M_PI * fNormalised) - 1.0;
    return (double(c[0]) * d * d + double(c[1]) * d + double(c[2])) / (d * d - double(c[3]) * d - double(c[4]));
}

// Five sections in series.
Complex Cascade(const float* c, double fNormalised)
{
    Complex h = 1.0;
    for (int k = 0; k < 5; ++k)
        h *= Section(c + 5 * k, fNormalised);
    return h;
}

double Db(Complex h)
{
    return 20.0 * std::log10(std::abs(h));
}

// Group delay in samples of the rate h is evaluated at: -d(phase)/d(omega).
template <class F>
double GroupDelay(F&& h, double fNormalised)
{
    const double e = 1e-6;
    const double fPhase = std::arg(h(fNormalised + e) / h(fNormalised - e));
    return -fPhase / (2.0 * M_PI * 2.0 * e);
}

// Where the response first falls through fLevelDb between lo and hi (Hz).
template <class F>
double Crossing(F&& db, double fLevelDb, double lo, double hi)
{
    for (int i = 0; i < 60; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        (db(mid) > fLevelDb ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// The resampling filters as given: the interpolation sections; the decimation
// filter repeats them but for c0..c2 of its last section.
struct GivenResampler
{
    int iRates[2]; // the classes that hold it (-1: none)
    float fInterpolation[5][5];
    float fDecimationLast[3];
};

const GivenResampler kGiven[] = {
    {{kOutputRate44, -1},
     {{0.0374968015f, 0.0333133452f, 0.0333133452f, -0.556639314f, -0.531127572f},
      {0.230726495f, 0.164476663f, 0.164476663f, -0.579841912f, -0.385724127f},
      {0.102613807f, 0.147522345f, 0.147522345f, -0.582443297f, -0.237678379f},
      {0.0325640552f, 0.104663596f, 0.104663596f, -0.583177567f, -0.105963834f},
      {178.712189f, 117.261093f, 117.261093f, -0.572978616f, -0.483255655f}},
     {44.6780472f, 29.3152733f, 29.3152733f}},
    {{kOutputRate48, -1},
     {{0.0149649428f, 0.0215142947f, 0.0215142947f, -0.556639314f, -0.531127572f},
      {0.264257073f, 0.173390925f, 0.173390925f, -0.579841912f, -0.385724127f},
      {0.175157428f, 0.155615389f, 0.155615389f, -0.582443297f, -0.237678379f},
      {0.0325640552f, 0.104663596f, 0.104663596f, -0.583177567f, -0.105963834f},
      {229.045319f, 163.278214f, 163.278214f, -0.572978616f, -0.483255655f}},
     {57.2613297f, 40.8195534f, 40.8195534f}},
    {{kOutputRate88, kOutputRate96},
     {{0.032216277f, 0.103818543f, 0.103818543f, -1.75228453f, -1.68904889f},
      {0.134640887f, 0.355953485f, 0.355953485f, -1.69160521f, -1.48803091f},
      {0.235274211f, 0.546997368f, 0.546997368f, -1.55618966f, -1.16426563f},
      {0.103508741f, 0.40149501f, 0.40149501f, -1.21085763f, -0.403944403f},
      {98.5755463f, 216.180466f, 216.180466f, -1.36654663f, -0.742944181f}},
     {49.2877731f, 108.090233f, 108.090233f}},
};

const float* Vector0(int iRate)
{
    return kOutputModelTables[iRate].pData[0];
}

TEST(OutputFigures, ResamplerCoefficientsAreTheGivenOnes)
{
    for (const GivenResampler& g : kGiven)
        for (int rate : g.iRates)
        {
            if (rate < 0)
                continue;
            const float* pInterpolation = Vector0(rate) + kOversampledVector0Layout.iInterpolation;
            const float* pDecimation = Vector0(rate) + kOversampledVector0Layout.iDecimation;
            for (int k = 0; k < 5; ++k)
                for (int j = 0; j < 5; ++j)
                {
                    const float fDecimation = k == 4 && j < 3 ? g.fDecimationLast[j] : g.fInterpolation[k][j];
                    EXPECT_EQ(pInterpolation[5 * k + j], g.fInterpolation[k][j])
                        << "rate " << rate << " interpolation section " << k + 1 << " c" << j;
                    EXPECT_EQ(pDecimation[5 * k + j], fDecimation)
                        << "rate " << rate << " decimation section " << k + 1 << " c" << j;
                }
        }
}

// Each figure holds to half its last given digit.
TEST(OutputFigures, FourTimesResamplersAsGiven)
{
    struct Case
    {
        int iRate;
        double fFlatHz, fMinus3Hz, fStopFromHz, fDelay10kHz;
    };
    const Case cases[] = {{kOutputRate44, 20800.0, 21160.0, 24000.0, 4.2},
                          {kOutputRate48, 22600.0, 23030.0, 26000.0, -1.0}};
    for (const Case& c : cases)
    {
        const double fs = static_cast<double>(kOutputRates[c.iRate].iSampleRate);
        const double fo = 4.0 * fs;
        const float* pInterpolation = Vector0(c.iRate) + kOversampledVector0Layout.iInterpolation;
        const float* pDecimation = Vector0(c.iRate) + kOversampledVector0Layout.iDecimation;
        // Levels are relative to the top of the pass band's ripple.
        double fTopDb = -INFINITY, fBottomDb = INFINITY;
        for (double hz = 1.0; hz <= c.fFlatHz; hz += 5.0)
        {
            fTopDb = std::max(fTopDb, Db(Cascade(pInterpolation, hz / fo)));
            fBottomDb = std::min(fBottomDb, Db(Cascade(pInterpolation, hz / fo)));
        }
        auto db = [&](double hz) { return Db(Cascade(pInterpolation, hz / fo)) - fTopDb; };

        EXPECT_NEAR(fTopDb, 20.0 * std::log10(4.0), 0.005) << "a gain of 4 restores the stuffed level";
        EXPECT_LE(fTopDb - fBottomDb, 0.05) << fs << ": flat up to " << c.fFlatHz;
        EXPECT_NEAR(Crossing(db, -3.0, c.fFlatHz, fs / 2.0), c.fMinus3Hz, 5.0) << fs;
        EXPECT_NEAR(db(fs / 2.0), -26.5, 0.05) << fs;
        double fLeast = INFINITY;
        for (double hz = c.fStopFromHz; hz <= fo / 2.0; hz += 5.0)
            fLeast = std::min(fLeast, -db(hz));
        EXPECT_NEAR(fLeast, 71.4, 0.05) << fs << ": the stop band's least attenuation";

        // The decimation filter has the same shape at unity gain.
        for (double hz : {100.0, 10000.0, c.fMinus3Hz, 30000.0, 80000.0})
            EXPECT_NEAR(Db(Cascade(pDecimation, hz / fo)), Db(Cascade(pInterpolation, hz / fo)) - 20.0 * std::log10(4.0),
                        1e-4)
                << fs << " at " << hz;

        // Both together, in frames of the base rate.
        auto both = [&](double x) { return Cascade(pInterpolation, x) * Cascade(pDecimation, x); };
        EXPECT_NEAR(GroupDelay(both, 100.0 / fo) / 4.0, 3.35, 0.005) << fs;
        if (c.fDelay10kHz > 0.0)
        {
            EXPECT_NEAR(GroupDelay(both, 10000.0 / fo) / 4.0, c.fDelay10kHz, 0.05) << fs;
        }
    }
}

TEST(OutputFigures, TwoTimesResamplersAsGiven)
{
    struct Case
    {
        int iRate;
        double fMinus3Hz, fDelay20kHz;
    };
    for (const Case& c : {Case{kOutputRate88, 40640.0, 4.4}, Case{kOutputRate96, 44230.0, 4.2}})
    {
        const double fs = static_cast<double>(kOutputRates[c.iRate].iSampleRate);
        const double fo = 2.0 * fs;
        const float* pInterpolation = Vector0(c.iRate) + kOversampledVector0Layout.iInterpolation;
        const float* pDecimation = Vector0(c.iRate) + kOversampledVector0Layout.iDecimation;
        auto db = [&](double hz) { return Db(Cascade(pDecimation, hz / fo)); };

        EXPECT_NEAR(Db(Cascade(pInterpolation, 1.0 / fo)), 20.0 * std::log10(2.0), 0.01) << "a gain of 2 at DC";
        double fHigh = -INFINITY, fLow = INFINITY;
        for (double hz = 1.0; hz <= 0.2 * fo; hz += 5.0)
        {
            fHigh = std::max(fHigh, db(hz));
            fLow = std::min(fLow, db(hz));
        }
        EXPECT_NEAR(fHigh - fLow, 0.0093, 0.00005) << fs << ": the pass band's ripple";
        EXPECT_NEAR(Crossing(db, fHigh - 3.0, 0.2 * fo, 0.25 * fo), c.fMinus3Hz, 5.0) << fs;
        EXPECT_NEAR(Crossing(db, fHigh - 3.0, 0.2 * fo, 0.25 * fo) / fo, 0.2304, 0.00005) << fs;
        EXPECT_NEAR(db(fo / 4.0) - fHigh, -41.3, 0.05) << fs;
        double fLeast = INFINITY;
        for (double hz = 0.2642 * fo; hz <= fo / 2.0; hz += 5.0)
            fLeast = std::min(fLeast, fHigh - db(hz));
        EXPECT_NEAR(fLeast, 85.4, 0.05) << fs << ": the stop band's least attenuation";

        auto both = [&](double x) { return Cascade(pInterpolation, x) * Cascade(pDecimation, x); };
        EXPECT_NEAR(GroupDelay(both, 100.0 / fo) / 2.0, 3.35, 0.005) << fs;
        EXPECT_NEAR(GroupDelay(both, 20000.0 / fo) / 2.0, c.fDelay20kHz, 0.05) << fs;
    }
}

std::vector<float> Sine(double hz, double fs, int n, double fAmplitude)
{
    std::vector<float> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        s[i] = static_cast<float>(fAmplitude * std::sin(2.0 * M_PI * hz * i / fs));
    return s;
}

// Through the kernel with the drive off, a low tone lags by the resamplers'
// 3.35 frames (the processed part; the 4-frame dry ring only matters to the
// bypass).
TEST(OutputFigures, CleanPathLagsByTheResamplersDelay)
{
    for (int rate : {kOutputRate44, kOutputRate48, kOutputRate88, kOutputRate96})
    {
        OutputKernelHarness model(rate);
        const double fs = static_cast<double>(kOutputRates[rate].iSampleRate);
        const double hz = 100.0;
        const std::vector<float> in = Sine(hz, fs, static_cast<int>(0.5 * fs), 0.5);
        const Complex h = FitSine(model.Process(in), hz, fs) / FitSine(in, hz, fs);
        EXPECT_NEAR(-std::arg(h) / (2.0 * M_PI * hz / fs), 3.35, 0.005) << fs;
    }
}

// --- The drive path at named settings ------------------------------------------

// "Drive Character" filter rows 0, 1 and 2 of each family, groups A and B.
struct GivenCharacterRows
{
    double a[3][5];
    double b[3][5];
    double dcBlock[5];
};

const GivenCharacterRows kFamily441 = {
    {{0.485178769, 0.150378361, 0.00208504125, -1.18002081, -0.00208504125},
     {1, 0.67746532, 0.0033629383, -0.67746532, -0.0033629383},
     {2.06109595, 2.43213606, 0.00429747021, -0.309944242, -0.00429747021}},
    {{1.26341319, 1.05989051, 0.00373012107, -0.533064246, -0.00373012107},
     {1, 0.67746532, 0.0033629383, -0.67746532, -0.0033629383},
     {0.791506708, 0.421923906, 0.00295241596, -0.83891046, -0.00295241596}},
    {0.999745607, 0, 0, -0.00050883973, -1.26838785e-07}};

const GivenCharacterRows kFamily480 = {
    {{0.503207743, 0.144948542, 0.00184842455, -1.138533, -0.00184842455},
     {1, 0.639745653, 0.00291865808, -0.639745653, -0.00291865808},
     {1.9872508, 2.26255059, 0.00367328315, -0.288049102, -0.00367328315}},
    {{1.24735391, 0.99498868, 0.0032179039, -0.500280738, -0.0032179039},
     {1, 0.639745653, 0.00291865808, -0.639745653, -0.00291865808},
     {0.801697075, 0.401073605, 0.00257978402, -0.797679484, -0.00257978402}},
    {0.99976629, 0, 0, -0.00046749672, -1.07067031e-07}};

// The control kernel's tables hold the rows as given: elements 0..2 of each
// row, then elements 3..4 of each row.
TEST(OutputFigures, CharacterRowsAreTheGivenOnes)
{
    for (int rate = 0; rate < kOutputRateCount; ++rate)
    {
        const GivenCharacterRows& rows = rate % 2 == 0 ? kFamily441 : kFamily480;
        const float* pTable = kOutputModelTables[rate].pData[2];
        for (const auto& [pRows, iFirst] : {std::pair{&rows.a, 25}, std::pair{&rows.b, 2073}})
            for (int r = 0; r < 3; ++r)
                for (int j = 0; j < 5; ++j)
                    EXPECT_EQ(pTable[j < 3 ? iFirst + 3 * r + j : iFirst + 9 + 2 * r + (j - 3)],
                              static_cast<float>((*pRows)[r][j]))
                        << "rate " << rate << " table at " << iFirst << " row " << r << " element " << j;
        const float* pDcBlock = Vector0(rate) + (kOutputRates[rate].iOversampling > 1 ? kOversampledVector0Layout
                                                                                       : kHostRateVector0Layout)
                                                    .iDcBlock;
        for (int j = 0; j < 5; ++j)
            EXPECT_EQ(pDcBlock[j], static_cast<float>(rows.dcBlock[j])) << "rate " << rate << " high-pass c" << j;
    }
}

// A row blend at position u (0..2).
Complex RowSection(const double (&rows)[3][5], double u, double fNormalised)
{
    const int r = std::min(static_cast<int>(u), 1);
    const double f = u - r;
    double c[5];
    for (int j = 0; j < 5; ++j)
        c[j] = rows[r][j] + f * (rows[r + 1][j] - rows[r][j]);
    return Section(c, fNormalised);
}

// Linear interpolation in a table of points 0..n at x.
template <class F>
double Lerp(F&& point, double x)
{
    const int k = static_cast<int>(x);
    const double f = x - k;
    return f == 0.0 ? point(k) : point(k) + f * (point(k + 1) - point(k));
}

// The settled path at "Drive" and "Drive Character" from the given tables:
// the gain to the curve's input and from there on (the curve on its slope).
struct DrivePath
{
    Complex fToCurve;
    Complex fFromCurve;
    double fWet, fDry;
    Complex Gain() const { return fDry + fWet * fToCurve * fFromCurve; }
};

DrivePath Path(const GivenCharacterRows& rows, double fDrive, double fCharacter, double fNormalised)
{
    const double kCurveDb[21] = {0,   -0.3, -1.1, -1.85, -2.5, -2.9, -2.8, -2.2, -1.1,  0.8, 3.5,
                                 4.55, 5.6, 5.65, 5.95,  7.25, 8.55, 9.85, 13.9, 15.2, 16.5};
    const double kTrim[24] = {0.707945764, 0.707945764, 0.707945764, 0.707945764, 0.707945764, 0.707945764,
                              0.707945764, 0.707945764, 0.707945764, 0.707945764, 0.690806448, 0.534994304,
                              0.453648001, 0.446767598, 0.439887226, 0.471919745, 0.541339159, 0.610758603,
                              0.680177987, 0.707945764, 0.707945764, 0.707945764, 0.707945764, 0.707945764};
    const double kCharacterGain[3] = {1.99526227, 1.0, 0.501187205};
    const double kCurveSlope = 10.14; // per unit input around 0
    // The warps are straight but for their last point, 0.999999.
    const double u = fCharacter >= 1.0 ? 2.0 * 0.999999 : 2.0 * fCharacter;
    const double fInputDb = 60.0 * fDrive - 30.0;
    DrivePath p;
    p.fToCurve = 1.41253757 * RowSection(rows.a, u, fNormalised) *
                 Lerp([&](int k) { return kCharacterGain[k]; }, 2.0 * fCharacter) *
                 std::pow(10.0, fInputDb / 20.0) * 0.102760538;
    p.fFromCurve = kCurveSlope * std::pow(10.0, -fInputDb / 20.0) * RowSection(rows.b, u, fNormalised) *
                   std::pow(10.0, Lerp([&](int k) { return kCurveDb[k]; }, 20.0 * fDrive) / 20.0) *
                   Lerp([&](int k) { return kTrim[k]; }, 23.0 * fDrive) * Section(rows.dcBlock, fNormalised);
    p.fWet = Lerp([](int k) { return std::clamp((20.0 * k - 23.0) / 207.0, 0.0, 1.0); }, 23.0 * fDrive);
    p.fDry = Lerp([](int k) { return std::clamp((230.0 - 20.0 * k) / 207.0, 0.0, 1.0); }, 23.0 * fDrive);
    return p;
}

// Small signals through the path: the curve works on its slope. Against the
// same model with the drive off, so the resamplers drop out.
TEST(OutputFigures, DrivePathGainAtNamedSettings)
{
    struct Case
    {
        double fDrive, fCharacter, fHz;
    };
    const Case cases[] = {{1.0, 0.5, 1000.0}, {0.5, 0.5, 1000.0}, {0.25, 0.5, 1000.0}, {0.01, 0.5, 1000.0},
                          {1.0, 0.0, 200.0},  {1.0, 0.0, 6000.0}, {1.0, 1.0, 200.0},   {1.0, 1.0, 6000.0},
                          {0.75, 0.25, 3000.0}};
    for (int rate = 0; rate < kOutputRateCount; ++rate)
        for (const Case& c : cases)
        {
            const double fs = static_cast<double>(kOutputRates[rate].iSampleRate);
            const double fo = fs * kOutputRates[rate].iOversampling;
            const DrivePath path = Path(rate % 2 == 0 ? kFamily441 : kFamily480, c.fDrive, c.fCharacter, c.fHz / fo);
            // About 0.003 at the curve's input: well inside its straight middle.
            const double fAmplitude = std::min(0.003 / std::abs(path.fToCurve), 0.5);
            const std::vector<float> in = Sine(c.fHz, fs, static_cast<int>(fs), fAmplitude);

            OutputKernelHarness on(rate), off(rate);
            on.params[kOutputParamDrive] = static_cast<float>(c.fDrive);
            on.params[kOutputParamDriveCharacter] = static_cast<float>(c.fCharacter);
            const double fGain = std::abs(FitSine(on.Process(in), c.fHz, fs) / FitSine(off.Process(in), c.fHz, fs));
            EXPECT_NEAR(20.0 * std::log10(fGain), Db(path.Gain()), 0.02)
                << fs << " Drive " << c.fDrive << " Character " << c.fCharacter << " at " << c.fHz << " Hz";
        }
}

} // namespace
