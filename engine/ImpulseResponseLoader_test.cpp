// The impulse-response loader on its own: alignment, base rates and
// resampling, cut and fade, level, the two output forms, and refusals.
#include "engine/ImpulseResponseLoader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>

#include "platform/CQuorvelOS.h"

namespace
{

constexpr double kPi = 3.14159265358979323846;

// Loads with both settings given; fails the test on a refusal.
ImpulseResponseSet Load(const std::vector<float>& v, int iChannels, float fRate, int iTarget, bool bAlign = false,
                        bool bNormalise = false)
{
    ImpulseResponseSet set;
    std::string sError;
    // EXPECT rather than ASSERT because gtest's fatal assertions need a function returning void.
    // After a refusal the test goes on with whatever the set holds, and sError shows the reason.
    EXPECT_TRUE(ComputeImpulseResponseSet(iTarget, v.data(), static_cast<int>(v.size()), iChannels, fRate, bAlign,
                                          bNormalise, set, sError))
        << sError;
    return set;
}

// One sample of fValue among zeros. iAt must be below n, since the index is not checked.
std::vector<float> Impulse(size_t n, size_t iAt, float fValue = 1.0f)
{
    std::vector<float> v(n, 0.0f);
    v[iAt] = fValue;
    return v;
}

// The phase is worked out in double from the index at each sample, so no rounding error builds up
// over long signals.
std::vector<float> Sine(float fHz, float fRate, int n)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = static_cast<float>(std::sin(2.0 * kPi * fHz * i / fRate));
    return v;
}

// Frequency from the first and last rising zero crossings of v[from, to).
double MeasuredFrequency(const std::vector<float>& v, float fRate, size_t from, size_t to)
{
    // A negative dFirst means no crossing yet. Real times start at 0, so the marker cannot be
    // mistaken for one.
    double dFirst = -1.0, dLast = -1.0;
    int iCrossings = 0;
    for (size_t i = from; i + 1 < to; ++i)
    {
        if (v[i] < 0.0f && v[i + 1] >= 0.0f)
        {
            // Linear interpolation places the crossing between the two samples: for -0.25 followed
            // by 0.75 the added fraction is -0.25 / -1.0 = 0.25 of a sample.
            const double t = static_cast<double>(i) + v[i] / (v[i] - v[i + 1]);
            if (dFirst < 0.0)
                dFirst = t;
            dLast = t;
            ++iCrossings;
        }
    }
    // N crossings enclose N - 1 periods, hence the minus one. The range must hold at least two
    // rising crossings for the quotient to mean anything.
    return (iCrossings - 1) / ((dLast - dFirst) / fRate);
}

// Ten times the log of the mean square equals twenty times the log of the RMS, so no root is
// taken. The range must not be empty. A sine of amplitude 1 has a mean square of 0.5 and reads
// -3.01 dB.
double RmsDb(const std::vector<float>& v, size_t from, size_t to)
{
    double dSum = 0.0;
    for (size_t i = from; i < to; ++i)
        dSum += static_cast<double>(v[i]) * v[i];
    return 10.0 * std::log10(dSum / static_cast<double>(to - from));
}

} // namespace

// --- Alignment ---------------------------------------------------------------------------

TEST(ImpulseResponseAlignment, PeakMovesToFourteenSamplesAt44k)
{
    const int p = 15;
    const std::vector<float> vLate = AlignImpulseResponse(Impulse(100, 20, 0.5f), 44100, &p);
    EXPECT_EQ(vLate.size(), 94u);  // six leading samples dropped
    EXPECT_EQ(vLate[14], 0.5f);

    std::vector<float> vEarly = Impulse(100, 3, 0.5f);
    // A second, smaller sample shows that the whole response moves with its peak: the shift is 14
    // - 3 = 11, so this one goes from 10 to 21.
    vEarly[10] = 0.25f;
    const std::vector<float> vShifted = AlignImpulseResponse(vEarly, 44100, &p);
    ASSERT_EQ(vShifted.size(), 111u);  // eleven zeros in front
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(vShifted[static_cast<size_t>(i)], 0.0f);
    EXPECT_EQ(vShifted[14], 0.5f);
    EXPECT_EQ(vShifted[21], 0.25f);
}

// The peak is found by magnitude, not by signed value, or 0.3 at sample 20 would win. It already
// sits at 14, so the length stays 40 and only the signs change.
TEST(ImpulseResponseAlignment, NegativePeakFlipsTheWholeResponse)
{
    const int p = 15;
    std::vector<float> v = Impulse(40, 14, -0.8f);
    v[20] = 0.3f;
    const std::vector<float> vAligned = AlignImpulseResponse(v, 44100, &p);
    ASSERT_EQ(vAligned.size(), 40u);
    EXPECT_EQ(vAligned[14], 0.8f);
    EXPECT_EQ(vAligned[20], -0.3f);
}

TEST(ImpulseResponseAlignment, TargetFollowsTheRate)
{
    const int p = 15;
    const struct
    {
        unsigned uRate;
        size_t iTarget;
    } cases[] = {{44100, 14}, {48000, 14}, {88200, 28}, {96000, 28}, {176400, 56}, {192000, 56}};
    // The peak starts at 100, later than each target, so 100 - target leading samples go and 100 +
    // target remain: 114 at 44100, 128 at 88200 and 156 at 176400.
    for (const auto& c : cases)
    {
        const std::vector<float> v = AlignImpulseResponse(Impulse(200, 100), c.uRate, &p);
        ASSERT_EQ(v.size(), 100u + c.iTarget) << c.uRate;
        EXPECT_EQ(v[c.iTarget], 1.0f) << c.uRate;
    }
}

// --- Base rates and resampling ---------------------------------------------------------------

TEST(ImpulseResponseRates, TargetRateChoosesTheBaseRateAndOnlyOtherRatesAreResampled)
{
    // 200 samples stay 200 at the base rate and become int(B / rate * 200)
    // when resampled; every head closes with 65 + 65 zeros.
    const struct
    {
        int iTarget;
        float fRate;
        size_t iSamples;
    } cases[] = {{48000, 48000.0f, 200}, {96000, 48000.0f, 200}, {192000, 48000.0f, 200},
                 {88200, 44100.0f, 200}, {44100, 44100.0f, 200}, {44100, 48000.0f, 183},
                 {88200, 48000.0f, 183}, {96000, 44100.0f, 217}};
    // Targets of 44100 and 88200 share the base 44100; 48000, 96000 and 192000 share 48000. A
    // 48000 file for target 88200 gives 44100 / 48000 * 200 = 183.75, cut to 183, and a 44100 file
    // for 96000 gives 217.68, cut to 217.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.iTarget);
        const ImpulseResponseSet set = Load(Impulse(200, 14), 1, c.fRate, c.iTarget);
        EXPECT_EQ(set.vArrays[0].size(), c.iSamples + 65u + 65u);
        // The first 64 samples of a head are stored backwards, so input sample 14 is found at 63 -
        // 14 = 49. An exact 1.0 there shows that the samples did not pass through the resampling
        // kernel.
        if (c.iSamples == 200)
            EXPECT_EQ(set.vArrays[0][63 - 14], 1.0f);
        else
            EXPECT_LT(set.vArrays[0][63 - 14], 0.99f);  // spread by the kernel
    }
}

TEST(ImpulseResponseRates, SineKeepsItsFrequencyAndLevel)
{
    const struct
    {
        // a is the input rate and b the output rate, covering a halving and both directions
        // between the two base rates.
        float a, b;
    } cases[] = {{96000.0f, 48000.0f}, {48000.0f, 44100.0f}, {44100.0f, 48000.0f}};
    const Resampler<128> resampler;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.a) + " -> " + std::to_string(c.b));
        // Half a second at the input rate must come out as half a second at the output rate: 48000
        // samples at 96000 become 24000 at 48000.
        const std::vector<float> vIn = Sine(1000.0f, c.a, static_cast<int>(c.a / 2));
        const std::vector<float> vOut = resampler.Resample(vIn, c.a, c.b);
        ASSERT_EQ(vOut.size(), static_cast<size_t>(c.b / 2));
        const size_t from = 1000, to = vOut.size() - 1000;  // away from the edges
        EXPECT_NEAR(MeasuredFrequency(vOut, c.b, from, to), 1000.0, 0.05);
        // The expected level is that of a sine of amplitude 1, about -3.01 dB, so a gain error in
        // the kernel shows up here even when the frequency is right.
        EXPECT_NEAR(RmsDb(vOut, from, to), 10.0 * std::log10(0.5), 0.05);
    }
}

TEST(ImpulseResponseRates, EqualRatesReturnTheInput)
{
    const std::vector<float> v = {0.1f, 0.2f, 0.3f};
    // Floats near 48000 lie about 0.004 apart, so 48000.00005f rounds to 48000.0f and the two
    // rates arrive equal. The comparison is exact: the samples must come back untouched.
    EXPECT_EQ(Resampler<128>().Resample(v, 48000.0f, 48000.00005f), v);
}

// --- Cut, fade and the odd sample --------------------------------------------------------------

TEST(ImpulseResponseShape, TwoSecondsAreCutToOneAndFadedFromPointEight)
{
    const struct
    {
        int iRate;
        int iFadeStart;
    } cases[] = {{44100, 35280}, {48000, 38400}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.iRate);
        // A constant input makes the output a direct picture of the gain applied to each sample.
        const std::vector<float> vIn(static_cast<size_t>(2 * c.iRate), 0.01f);
        const ImpulseResponseSet set = Load(vIn, 1, static_cast<float>(c.iRate), c.iRate);
        const std::vector<float>& vHead = set.vArrays[0];
        // Each partition set keeps at most 48000 - 64 samples before its 65 zeros.
        const int iKept = std::min(c.iRate, 47936);
        // At 44100 this is 44100 + 65 + 65 = 44230. At 48000 the cap applies twice: 47936 samples
        // are kept, adding 65 zeros would pass the cap again, so the size is 47936 + 65 = 48001.
        ASSERT_EQ(vHead.size(), static_cast<size_t>(std::min(iKept + 65, 47936) + 65));
        EXPECT_FLOAT_EQ(vHead[1000], 0.01f);
        EXPECT_FLOAT_EQ(vHead[static_cast<size_t>(c.iFadeStart - 1)], 0.01f);
        EXPECT_FLOAT_EQ(vHead[static_cast<size_t>(c.iFadeStart)], 0.01f);  // cos(0)
        // The fade covers the last fifth of the second, 8820 or 9600 samples, as half a cosine:
        // gain 1 at its start, about 0.854 after a quarter and 0.5 at the middle. At 48000 the cap
        // ends the response at fade step 9535, before the curve reaches zero.
        const int K = c.iRate - c.iFadeStart;
        for (int i : {K / 4, K / 2, 3 * K / 4, iKept - 1 - c.iFadeStart})
            EXPECT_NEAR(vHead[static_cast<size_t>(c.iFadeStart + i)],
                        0.01 * (std::cos(kPi * i / K) + 1.0) / 2.0, 1e-7);
        for (size_t i = static_cast<size_t>(iKept); i < vHead.size(); ++i)
            ASSERT_EQ(vHead[i], 0.0f) << i;
    }
}

TEST(ImpulseResponseShape, OddCountLosesItsLastSample)
{
    // Three samples become two, which are then padded to 129. Position 61 is where the third,
    // 0.125, would have landed in the reversed part, so the zero there shows it was dropped before
    // the head was built.
    const ImpulseResponseSet set = Load({0.5f, 0.25f, 0.125f}, 1, 44100.0f, 44100);
    const std::vector<float>& vHead = set.vArrays[0];
    ASSERT_EQ(vHead.size(), 129u + 65u + 65u);
    EXPECT_EQ(vHead[63], 0.5f);
    EXPECT_EQ(vHead[62], 0.25f);
    EXPECT_EQ(vHead[61], 0.0f);
}

TEST(ImpulseResponseShape, TwoSamplesArePaddedTo129BeforeTheClosingZeros)
{
    // Drives the partition set directly with its length limits set by hand. Its sample list
    // carries one run of 65 zeros, while the heads in the loader's result end with two, and its
    // first samples are still in forward order.
    IRPartitionSet set;
    set.Init(128);
    set.m_bPadShort = true;
    set.m_iMinLength = 128;
    set.m_bLimitLength = true;
    set.m_iMaxLength = 48000;
    // Each partition takes 136 floats: 68 for the real parts and 68 for the imaginary parts. A
    // 128-point transform of real input has 65 distinct bins, and the other three places in each
    // half stay zero.
    EXPECT_EQ(set.m_iSpectrumSize, 136);
    set.Analyse({0.5f, -0.5f}, 1, 44100.0f);
    const std::vector<float>& v = set.m_mapChannelSamples[0];
    ASSERT_EQ(v.size(), 129u + 65u);
    EXPECT_EQ(v[0], 0.5f);
    EXPECT_EQ(v[1], -0.5f);
    // 127 padding zeros and 65 closing ones make 192, so the two input samples are the only
    // non-zero values.
    EXPECT_EQ(std::count(v.begin(), v.end(), 0.0f), 129 - 2 + 65);
    EXPECT_EQ(set.m_mapPartitionCount[0][0], 3.0f);  // 130 samples from 64: 64 + 64 + 2
    EXPECT_TRUE(set.m_mapFftSetups.empty());
}

// --- Level ---------------------------------------------------------------------------------------

TEST(ImpulseResponseLevel, WithoutNormalisingOnlyLoudResponsesAreScaled)
{
    const std::vector<float> vSpectrum(200, 0.0f);
    const std::vector<float> vQuiet = {3.0f, 1.0f};  // E = 10, A = 20 dB
    EXPECT_EQ(NormaliseImpulseResponseLevel(vQuiet, vSpectrum, false, 10.0f), vQuiet);
    const std::vector<float> vLoud = {4.0f, 3.0f};  // E = 25, A = 27.96 dB
    const std::vector<float> vScaled = NormaliseImpulseResponseLevel(vLoud, vSpectrum, false, 10.0f);
    // The exponent undoes A completely, so the gain is 1 / E = 1 / 25 = 0.04 and the samples
    // become 0.16 and 0.12.
    const double dGain = std::pow(10.0, -20.0 * std::log10(25.0) / 20.0);
    EXPECT_NEAR(vScaled[0], 4.0 * dGain, 1e-6);
    EXPECT_NEAR(vScaled[1], 3.0 * dGain, 1e-6);
}

TEST(ImpulseResponseLevel, NormalisingFollowsTheWeightedSpectrumAndStopsAtTenDecibels)
{
    // A flat 0 dB spectrum: lambda from the stated weights (+72 to +75.2 dB at
    // points 90 to 94).
    std::vector<float> vSpectrum(200, 0.0f);
    // Weights of 0 dB add 1 each for a flat 0 dB spectrum, which is how 153 points can be summed
    // as a plain count.
    double dEnergy = 48.0 + 105.0;
    // These weights rise from about -14.6 dB to -0.4 dB, so each term adds less than 1.
    for (int j = 1; j <= 41; ++j)
        dEnergy += std::pow(10.0, (0.35714287 * j - 15.0) / 10.0);
    // w is a twentieth of the weight in dB, so 3.60 means +72 dB and adds 10^7.2, about 15.8
    // million. The five terms sum to about 118 million and make all others negligible.
    for (double w : {3.60, 3.64, 3.68, 3.72, 3.76})
        dEnergy += std::pow(10.0, 2.0 * w);
    const double dLambda = std::log10(dEnergy);
    EXPECT_NEAR(dLambda, 8.07, 0.01);  // the five loud points dominate

    const std::vector<float> vLoud = {100.0f, 0.0f};  // A = 80 dB
    // With lambda near 8.07 this is about -78.07 dB, which takes the first sample from 100 to
    // about 0.0125.
    const double dGainDb = 10.0 - dLambda - 80.0;
    EXPECT_NEAR(NormaliseImpulseResponseLevel(vLoud, vSpectrum, true, 10.0f)[0],
                100.0 * std::pow(10.0, dGainDb / 20.0), 1e-5);

    vSpectrum.assign(200, -100.0f);  // lambda far below: the gain is capped
    // The energy is 0.0001, so A is -80 dB and the formula would ask for more than 90 dB of gain.
    // The cap leaves 10 dB, a factor of 3.162.
    const std::vector<float> vQuiet = {0.01f, 0.0f};
    EXPECT_NEAR(NormaliseImpulseResponseLevel(vQuiet, vSpectrum, true, 10.0f)[0], 0.01 * std::sqrt(10.0), 1e-7);
}

// --- Outputs -------------------------------------------------------------------------------------

TEST(ImpulseResponseOutputs, HeadsAreReversedAndSpectraArePartitionsOf64)
{
    // No two samples share a value and none is zero, so a sample read from a wrong position cannot
    // pass the comparisons below.
    std::vector<float> vIn(300);
    for (size_t i = 0; i < vIn.size(); ++i)
        vIn[i] = 0.001f * static_cast<float>(i + 1) * (i % 2 == 0 ? 1.0f : -0.5f);
    // The six arrays come in pairs, channel 0 before channel 1: 0 and 1 hold the heads, 2 and 3
    // the partition spectra, 4 and 5 the partition counts.
    const ImpulseResponseSet set = Load(vIn, 1, 48000.0f, 48000);
    const std::vector<float>& vHead = set.vArrays[0];
    ASSERT_EQ(vHead.size(), 300u + 65u + 65u);
    // Only the first 64 samples are reversed. The next four places are zeroed, and from 68 on the
    // head runs in input order.
    for (int k = 0; k < 64; ++k)
        ASSERT_EQ(vHead[static_cast<size_t>(k)], vIn[static_cast<size_t>(63 - k)]) << k;
    for (int k = 64; k < 68; ++k)
        EXPECT_EQ(vHead[static_cast<size_t>(k)], 0.0f);
    EXPECT_EQ(vHead[68], vIn[68]);
    EXPECT_EQ(vHead[299], vIn[299]);

    // 430 samples: partitions from sample 64, 366 samples in six of 64.
    ASSERT_EQ(set.vArrays[4], std::vector<float>{6.0f});
    const std::vector<float>& vSpectra = set.vArrays[2];
    ASSERT_EQ(vSpectra.size(), 6u * 136u);
    // Partition 0 contains the four samples that the heads zero. Partition 3 covers samples 256 to
    // 319, so it mixes the last 44 input samples with closing zeros.
    for (int p : {0, 3})
    {
        // 0 and 64 are the two ends of the spectrum, 1 and 17 lie between them, and 65 and 67 are
        // filler places.
        for (int k : {0, 1, 17, 64, 65, 67})
        {
            double dRe = 0.0, dIm = 0.0;
            // A direct 128-point DFT as reference. The sum stops at 64 because the second half of
            // each transform block is zero.
            for (int n = 0; n < 64; ++n)
            {
                const size_t i = static_cast<size_t>(64 + 64 * p + n);
                const double x = i < vIn.size() && i >= 68 ? vIn[i] : 0.0;  // 64..67 are not in the
                dRe += x * std::cos(2.0 * kPi * k * n / 128.0);              // partitioned list either:
                dIm -= x * std::sin(2.0 * kPi * k * n / 128.0);              // only heads zero them
                (void)0;
            }
            if (p == 0)  // the partition list keeps samples 64..67 as they are
                for (int n = 0; n < 4; ++n)
                {
                    dRe += vIn[static_cast<size_t>(64 + n)] * std::cos(2.0 * kPi * k * n / 128.0);
                    dIm -= vIn[static_cast<size_t>(64 + n)] * std::sin(2.0 * kPi * k * n / 128.0);
                }
            if (k > 64)
                dRe = dIm = 0.0;
            // For p = 3 and k = 17 the real part is at 408 + 17 = 425 and the imaginary part 68
            // places later, at 493.
            const size_t base = static_cast<size_t>(136 * p);
            EXPECT_NEAR(vSpectra[base + static_cast<size_t>(k)], dRe, 1e-4) << p << "/" << k;
            EXPECT_NEAR(vSpectra[base + 68 + static_cast<size_t>(k)], dIm, 1e-4) << p << "/" << k;
        }
    }
    // A mono response serves channel 1 as well.
    EXPECT_EQ(set.vArrays[1], set.vArrays[0]);
    EXPECT_EQ(set.vArrays[3], set.vArrays[2]);
    EXPECT_EQ(set.vArrays[5], set.vArrays[4]);
}

TEST(ImpulseResponseOutputs, StereoChannelsStayApart)
{
    // 256 interleaved values are 128 frames, with channel c of frame n at 2 * n + c.
    std::vector<float> vIn(256, 0.0f);
    vIn[2 * 14] = 0.8f;
    vIn[2 * 14 + 1] = -0.4f;
    // Partitions start at sample 64, so the peaks at frame 14 do not reach the spectra. Without
    // different values at a later frame both channels' spectra would be equal and the last check
    // would fail.
    vIn[2 * 100] = 0.1f;
    vIn[2 * 100 + 1] = 0.2f;
    const ImpulseResponseSet set = Load(vIn, 2, 44100.0f, 44100);
    ASSERT_EQ(set.vArrays[0].size(), 129u + 65u + 65u);
    EXPECT_EQ(set.vArrays[0][63 - 14], 0.8f);
    EXPECT_EQ(set.vArrays[1][63 - 14], -0.4f);
    EXPECT_EQ(set.vArrays[4], set.vArrays[5]);
    EXPECT_NE(set.vArrays[2], set.vArrays[3]);
}

TEST(ImpulseResponseOutputs, GridRunsFrom20HzTo20kHzInEqualRatios)
{
    EXPECT_EQ(kImpulseResponseGrid[0], 20.0f);
    EXPECT_NEAR(kImpulseResponseGrid[1], 20.706436f, 1e-5);
    EXPECT_NEAR(kImpulseResponseGrid[2], 21.437826f, 1e-5);
    EXPECT_NEAR(kImpulseResponseGrid[199], 20000.0f, 1e-2);
    // 199 equal steps span a factor of 1000, so each ratio is 1000^(1/199), about 1.035322.
    for (size_t i = 1; i < kImpulseResponseGrid.size(); ++i)
        ASSERT_NEAR(kImpulseResponseGrid[i] / kImpulseResponseGrid[i - 1], 1.035322f, 2e-6) << i;
}

// --- Settings and refusals -----------------------------------------------------------------------

TEST(ImpulseResponseLoad, SettingsComeFromTheKavrinPreferences)
{
    // Both settings must read as off before the file below is written. The same calls must then
    // see the new values, so they cannot keep the first answer.
    EXPECT_FALSE(ImpulseResponseAlignSetting());
    EXPECT_FALSE(ImpulseResponseNormaliseSetting());
    CQuorvelOS os;
    const std::string sPath = os.provider->GetPreferencesFilePath("Kavrin", "txt");
    // An output stream creates a file but not its directories.
    std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the settings are read again.
    std::ofstream(sPath) << R"({"AssetType": "QuorvelPreferencesFile", "FileFormatVersion": 1, )"
                        R"("Preferences": {"LOADIR_ALIGNS_IRS": true, "LOADIR_NORMALIZES_IRS": false}})";
    EXPECT_TRUE(ImpulseResponseAlignSetting());
    EXPECT_FALSE(ImpulseResponseNormaliseSetting());

    // The whole load aligns now: a peak at 20 lands on 14.
    std::vector<float> vSamples = Impulse(128, 20, 0.5f);
    float fChannels = 1.0f, fRate = 44100.0f;
    // The channel count and the rate travel as float arrays of length one beside the samples, in
    // this fixed order.
    const float* apInput[3] = {vSamples.data(), &fChannels, &fRate};
    const int32_t aiInputLengths[3] = {128, 1, 1};
    // Filled with -1 so that a write into an array can be told from no write.
    std::vector<std::vector<float>> vOut(6, std::vector<float>(1000, -1.0f));
    float* apOut[6];
    for (int i = 0; i < 6; ++i)
        apOut[i] = vOut[static_cast<size_t>(i)].data();
    int32_t aiLengths[6] = {}, iResult = 0;
    std::string sError;
    ASSERT_TRUE(LoadImpulseResponseSet(44100, apInput, apOut, aiInputLengths, aiLengths, 3, &iResult, 1000, sError));
    EXPECT_EQ(iResult, 6);
    EXPECT_EQ(aiLengths[0], 129 + 65 + 65);  // 122 aligned samples, padded
    EXPECT_EQ(vOut[0][63 - 14], 0.5f);
    EXPECT_EQ(aiLengths[4], 1);

    // A result larger than the arrays is refused and writes nothing.
    vOut.assign(6, std::vector<float>(1000, -1.0f));
    // Cleared because the successful call left 6 here. The head needs 259 places and the spectra 4
    // * 136 = 544, so neither fits in the 200 offered next.
    iResult = 0;
    EXPECT_FALSE(LoadImpulseResponseSet(44100, apInput, apOut, aiInputLengths, aiLengths, 3, &iResult, 200, sError));
    EXPECT_FALSE(sError.empty());
    EXPECT_EQ(iResult, 0);
    EXPECT_EQ(vOut[0][0], -1.0f);
    EXPECT_EQ(vOut[2][0], -1.0f);
}

TEST(ImpulseResponseLoad, InputsTheLoaderCannotTakeAreRefused)
{
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    const float kInf = std::numeric_limits<float>::infinity();
    const struct
    {
        // The last two cases turn aligning on because it needs a peak: a single sample is an odd
        // count and is dropped, leaving nothing to search. NaN has its own cases because it
        // compares false with everything, so a simple range test can let it through.
        const char* szWhat;
        std::vector<float> vSamples;
        int iChannels;
        float fRate;
        bool bAlign;
    } cases[] = {
        {"no channel", {0.1f, 0.2f}, 0, 44100.0f, false},
        {"three channels", {0.1f, 0.2f}, 3, 44100.0f, false},
        {"rate zero", {0.1f, 0.2f}, 1, 0.0f, false},
        {"negative rate", {0.1f, 0.2f}, 1, -44100.0f, false},
        {"rate NaN", {0.1f, 0.2f}, 1, kNaN, false},
        {"rate infinite", {0.1f, 0.2f}, 1, kInf, false},
        {"rate too low", {0.1f, 0.2f}, 1, 10.0f, false},
        {"rate too high", {0.1f, 0.2f}, 1, 3.0e9f, false},
        {"NaN sample", {0.1f, kNaN}, 1, 44100.0f, false},
        {"infinite sample", {kInf, 0.1f}, 2, 44100.0f, false},
        {"nothing to align on", {}, 1, 44100.0f, true},
        {"one sample to align on", {0.7f}, 1, 44100.0f, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szWhat);
        ImpulseResponseSet set;
        std::string sError;
        EXPECT_FALSE(ComputeImpulseResponseSet(44100, c.vSamples.data(), static_cast<int>(c.vSamples.size()),
                                               c.iChannels, c.fRate, c.bAlign, false, set, sError));
        EXPECT_FALSE(sError.empty());
    }
}

TEST(ImpulseResponseLoad, NoSampleWithoutAligningGivesSilenceOfThePaddedLength)
{
    // The only sample is dropped as the odd one, and the empty rest is padded to 129. Of the 259
    // samples 195 lie beyond the first 64, which takes three full partitions and a fourth for the
    // last three.
    const ImpulseResponseSet set = Load({0.7f}, 1, 44100.0f, 44100);
    ASSERT_EQ(set.vArrays[0].size(), 129u + 65u + 65u);
    EXPECT_TRUE(std::all_of(set.vArrays[0].begin(), set.vArrays[0].end(), [](float f) { return f == 0.0f; }));
    EXPECT_EQ(set.vArrays[4], std::vector<float>{4.0f});
}
