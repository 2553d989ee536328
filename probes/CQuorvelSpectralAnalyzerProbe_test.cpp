// The spectral analyser: levels and transfer curves against a sine's and a
// direct transform's figures, the smoothing in frequency and time, the
// normaliser, and what a new setting changes.
#include "probes/CQuorvelSpectralAnalyzerProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "engine/CQuorvelFFT.h"
#include "engine/testing/AllocationHook.h"
#include "probes/testing/ProbeTestSettings.h"

namespace Quorvel::Probes {
namespace {

using namespace Testing;
using Specific = Probe::SpectralAnalyzerConfiguration;

constexpr int kRate = 48000;
// A bin is 48000 / 4096 = 11.71875 Hz wide, and every sine made for this size runs a whole number
// of cycles in the block, so its level gathers at one bin and leaves distant bins nearly empty.
constexpr int kSize = 4096;
// Bin 64 of 4,096 at 48 kHz, and bin 128.
constexpr float kBin64Hz = 750.0f;
constexpr float kBin128Hz = 1500.0f;

// The zero defaults switch off both kinds of smoothing, so a read shows the latest block's own
// levels. Tests that want smoothing pass only the figure they need.
Specific Level(float fAttack = 0.0f, float fRelease = 0.0f, float fWidth = 0.0f)
{
    Specific specific;
    specific.set_process_type(Specific::ABS_DB);
    specific.set_attack(fAttack);
    specific.set_release(fRelease);
    specific.set_smoothing_window_width(fWidth);
    return specific;
}

Specific Difference()
{
    Specific specific;
    specific.set_process_type(Specific::ABS_DB_DIFF);
    return specific;
}

// The cycles are counted per iSize samples, not per n, so dCycles is the bin number in a transform
// of iSize points. Each call starts at phase zero, and successive blocks with whole cycles join
// without a jump.
std::vector<float> Sine(int n, double dCycles, int iSize = kSize, float fAmplitude = 1.0f)
{
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] =
            fAmplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * dCycles * i / iSize));
    return v;
}

// The generator is seeded on each call, so the same seed and length give the same samples again.
// The slope test relies on this to feed separate probes identical blocks.
std::vector<float> Noise(int n, unsigned uSeed, float fAmplitude = 0.5f)
{
    std::mt19937 generator(uSeed);
    std::uniform_real_distribution<float> uniform(-fAmplitude, fAmplitude);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (float& x : v)
        x = uniform(generator);
    return v;
}

// The inputs have to be set up before anything is fed, so tests take their probes from here rather
// than from the constructor. The latency is 0.
std::unique_ptr<CQuorvelSpectralAnalyzerProbe> Make(const ProbeSetting& setting)
{
    auto probe = std::make_unique<CQuorvelSpectralAnalyzerProbe>(setting, kRate, 0);
    probe->SetupInputs({});
    return probe;
}

// One snapshot of these samples at a position, analysed on the next read.
void Snapshot(CQuorvelSpectralAnalyzerProbe& probe, std::vector<float> left, std::vector<float> right = {},
              int iPosition = Configuration::INPUT)
{
    FeedChannels(probe, iPosition, std::move(left), std::move(right));
    probe.Analyse();
}

// |X[k]| of the block under a symmetric Hann window, both from their
// definitions, in double.
double WindowedBin(const std::vector<float>& x, int k)
{
    const int n = static_cast<int>(x.size());
    std::complex<double> sum;
    for (int i = 0; i < n; ++i)
    {
        // The symmetric form divides by n - 1, which brings both the first and the last sample to
        // 0. The transform's own angle below still divides by n.
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
        sum += static_cast<double>(x[static_cast<std::size_t>(i)]) * w *
               std::polar(1.0, -2.0 * std::numbers::pi * k * i / n);
    }
    return std::abs(sum);
}

TEST(SpectralAnalyzer, BeforeAnySnapshotLevelsSitAtTheFloorAndDifferencesAtZero)
{
    const ConfigurationSpec transfer{{Configuration::INPUT, Configuration::OUTPUT}, {0}};
    auto probe = Make(SpectrumSetting(50, SpectrumParams(1024, 256, 20.0f, 20000.0f, -90.0f),
                                      {{{}, Level(0.1f, 0.2f)}, {transfer, Difference()}}));
    // The elapsed time must not matter while there is nothing to analyse. The comparisons are
    // exact, so with an attack of 0.1 s and a release of 0.2 s any drift away from the floor would
    // show.
    for (double dSeconds : {0.0, 0.05, 1.0})
    {
        const ProbeSetting result = probe->GetData(dSeconds);
        EXPECT_EQ(result.returned_display_points(), 50);
        for (float v : result.configurations(0).output())
            EXPECT_EQ(v, -90.0f);
        for (float v : result.configurations(1).output())
            EXPECT_EQ(v, 0.0f);
    }
}

TEST(SpectralAnalyzer, ScalesAreTwoPiOverTheSize)
{
    for (int n : {512, 1024, 2048, 4096, 8192})
        EXPECT_EQ(CQuorvelSpectralAnalyzerProbe::ScaleFor(n), static_cast<float>(2.0 * std::numbers::pi / n)) << n;
    EXPECT_FLOAT_EQ(CQuorvelSpectralAnalyzerProbe::ScaleFor(512), 0.012271847f);
    EXPECT_FLOAT_EQ(CQuorvelSpectralAnalyzerProbe::ScaleFor(8192), 0.0007669904f);
}

TEST(SpectralAnalyzer, FastDbMatchesItsFiguresAndStaysNearTheLogarithm)
{
    EXPECT_NEAR(FastDb(1.0f), -0.0134f, 5e-5f);
    EXPECT_NEAR(FastDb(0.0f), -764.63f, 0.005f);
    EXPECT_NEAR(FastDb(std::numbers::pi_v<float> / 2.0f), 3.935f, 0.0005f);
    // Doubling the input raises the exponent by one and leaves the mantissa alone, so the cubic's
    // error cancels in the difference and 20·log10(2) = 6.0206 remains.
    EXPECT_NEAR(FastDb(2.0f) - FastDb(1.0f), 6.0206f, 1e-3f);  // one exponent step
    // The factor 1.37 is no power of two, so the mantissa changes from step to step and the cubic
    // is tried at many places over twelve decades, not just at one.
    for (float x = 1e-6f; x < 1e6f; x *= 1.37f)
        EXPECT_NEAR(FastDb(x), 20.0f * std::log10(x), 0.05f) << x;
}

TEST(SpectralAnalyzer, AFullScaleSineOnABinReadsWindowScaleAndFastDb)
{
    // With two display points the axis consists of its two ends, so output 0 reads bin 64 and
    // output 1 reads bin 128. Several tests below use this layout to look at single bins.
    auto probe = Make(SpectrumSetting(2, SpectrumParams(kSize, kSize, kBin64Hz, kBin128Hz), {{{}, Level()}}));
    const std::vector<float> sine = Sine(kSize, 64.0);
    Snapshot(*probe, sine);
    const ProbeSetting result = probe->GetData(0.05);
    // 20 log10 of the bin scaled by 2 pi / n; the fast logarithm reads 0.0126
    // dB above the true one here (FastDbMatchesItsFigures...).
    const double dExpected = 20.0 * std::log10(WindowedBin(sine, 64) * 2.0 * std::numbers::pi / kSize) + 0.0126;
    // The window's mean is about one half and a real sine puts half its amplitude in each of two
    // mirrored bins, so the bin holds about 4096 / 4 = 1024. Times 2 pi / 4096 that is pi / 2, or
    // 3.92 dB, which FastDb reads as 3.935.
    EXPECT_NEAR(result.configurations(0).output(0), dExpected, 0.002);
    EXPECT_NEAR(result.configurations(0).output(0), 3.93f, 0.02f);
    EXPECT_LT(result.configurations(0).output(1), -60.0f) << "nothing at bin 128";
}

TEST(SpectralAnalyzer, MergeMethodsOfTwoChannels)
{
    const auto stereo = [](int iMerge) { return ConfigurationSpec{{Configuration::INPUT}, {0, 1}, iMerge}; };
    // The floor of -100 lies between the figures to be told apart: it is far above FastDb(0) =
    // -764.63, so MS_DIFF is clamped to it exactly, yet leaves room below the -90 that SIDE is
    // held to.
    auto probe = Make(SpectrumSetting(2, SpectrumParams(kSize, kSize, kBin64Hz, kBin128Hz, -100.0f),
                                      {{stereo(Configuration::SUM), Level()},
                                       {stereo(Configuration::MID), Level()},
                                       {stereo(Configuration::MS_DIFF), Level()},
                                       {stereo(Configuration::SIDE), Level()}}));
    const std::vector<float> sine = Sine(kSize, 64.0);
    // Both channels get the same samples, which makes each merge method's result predictable: the
    // average equals one channel, the sum is twice as large and the difference vanishes.
    Snapshot(*probe, sine, sine);
    const ProbeSetting result = probe->GetData(0.05);
    const float fSum = result.configurations(0).output(0);
    const float fMid = result.configurations(1).output(0);
    EXPECT_NEAR(fSum, 3.93f, 0.02f) << "SUM averages two channels";
    EXPECT_NEAR(fMid - fSum, 6.02f, 0.01f) << "MID of two channels is their sum";
    for (float v : result.configurations(2).output())
        EXPECT_EQ(v, -100.0f) << "MS_DIFF reads FastDb(0), under the floor";
    EXPECT_LT(result.configurations(3).output(0), -90.0f) << "SIDE of equal channels cancels";
}

TEST(SpectralAnalyzer, TransferCurvesOfEqualSpectraAndOfASilentReference)
{
    const ConfigurationSpec transfer{{Configuration::INPUT, Configuration::OUTPUT}, {0}};
    auto probe = Make(SpectrumSetting(2, SpectrumParams(kSize, kSize, kBin64Hz, kBin128Hz), {{transfer, Difference()}}));
    const std::vector<float> sine = Sine(kSize, 64.0);
    // Both positions must be fed before Analyse, since a transfer curve needs a spectrum from
    // each. Only the second goes through Snapshot, which makes the call.
    FeedChannels(*probe, Configuration::INPUT, sine);
    Snapshot(*probe, sine, {}, Configuration::OUTPUT);
    ProbeSetting result = probe->GetData(0.05);
    // Equal spectra have a ratio of 1, and the curve then shows the fast logarithm's own offset of
    // -0.0134 dB instead of a true 0. This holds at bin 128 too, where both sides carry the same
    // tiny residue.
    for (float v : result.configurations(0).output())
        EXPECT_NEAR(v, FastDb(1.0f), 1e-5f);

    // Now the input is silent while the output still carries the sine. A ratio would have nothing
    // to divide by, and the curve is expected at exactly 0 instead of a huge value.
    FeedChannels(*probe, Configuration::INPUT, std::vector<float>(kSize, 0.0f));
    Snapshot(*probe, sine, {}, Configuration::OUTPUT);
    result = probe->GetData(0.05);
    for (float v : result.configurations(0).output())
        EXPECT_EQ(v, 0.0f);
}

// Triangular weights over +-h points, divided by their sum.
std::vector<float> Triangular(const std::vector<float>& v, int h)
{
    std::vector<float> out(v.size());
    const int p = static_cast<int>(v.size());
    for (int j = 0; j < p; ++j)
    {
        double dSum = 0.0, dWeights = 0.0;
        // The window is cut at the ends of the curve, and dividing by the weights actually used
        // keeps the level there. With h = 2 the weights are 1/3, 2/3, 1, 2/3, 1/3 with a sum of 3,
        // while at j = 0 only 1, 2/3 and 1/3 are left, with a sum of 2.
        for (int i = std::max(0, j - h); i <= std::min(j + h, p - 1); ++i)
        {
            const double w = 1.0 - std::abs(i - j) / (h + 1.0);
            dSum += w * v[static_cast<std::size_t>(i)];
            dWeights += w;
        }
        out[static_cast<std::size_t>(j)] = static_cast<float>(dSum / dWeights);
    }
    return out;
}

TEST(SpectralAnalyzer, FrequencySmoothingWidths)
{
    // 70 points over 7 octaves: 10 points an octave.
    const SpectrumConfigurationSpec widths[] = {{{}, Level(0, 0, 0.0f)},   {{}, Level(0, 0, 0.25f)},
                                                {{}, Level(0, 0, 0.305f)}, {{}, Level(0, 0, 0.405f)},
                                                {{}, Level(0, 0, 0.505f)}, {{}, Level(0, 0, 0.805f)}};
    // At 10 points an octave, 0.25 octaves give 2.5 points, taken as 2, and 0.305 give 3.05, taken
    // as 3. The extra 0.005 in the widths keeps rounding from dropping a product just under its
    // whole number. The low floor of -300 is there so that clamping plays no part in the
    // comparison.
    auto probe = Make(SpectrumSetting(70, SpectrumParams(kSize, kSize, 100.0f, 12800.0f, -300.0f),
                                      {widths[0], widths[1], widths[2], widths[3], widths[4], widths[5]}));
    Snapshot(*probe, Noise(kSize, 7));
    const ProbeSetting result = probe->GetData(0.05);
    // Configuration 0 has no smoothing and sees the same block as the others, so its curve serves
    // as the input from which the expected smoothed curves are computed.
    const std::vector<float> raw = Outputs(result, 0, 70);
    EXPECT_EQ(Outputs(result, 1, 70), raw) << "2 points: unsmoothed";
    const std::vector<float> h2 = Triangular(raw, 2);
    const std::vector<float> h4 = Triangular(raw, 4);
    for (int j = 0; j < 70; ++j)
    {
        EXPECT_NEAR(result.configurations(2).output(j), h2[static_cast<std::size_t>(j)], 1e-3f) << "3 points";
        EXPECT_NEAR(result.configurations(3).output(j), h2[static_cast<std::size_t>(j)], 1e-3f) << "4 points";
        EXPECT_NEAR(result.configurations(4).output(j), h4[static_cast<std::size_t>(j)], 1e-3f) << "5 points";
        EXPECT_NEAR(result.configurations(5).output(j), h4[static_cast<std::size_t>(j)], 1e-3f) << "8 points";
    }
    // Guards the checks above: if the triangular reference equalled the raw curve, they would also
    // pass with no smoothing at all.
    EXPECT_NE(h2, raw);
}

TEST(SpectralAnalyzer, TimeSmoothingFollowsAttackAndRelease)
{
    auto probe = Make(SpectrumSetting(2, SpectrumParams(kSize, kSize, kBin64Hz, kBin128Hz, -100.0f),
                                      {{{}, Level(0.001f, 0.0005f)}, {{}, Level(0.1f, 0.2f)}}));
    Snapshot(*probe, Sine(kSize, 64.0));
    // The 0.1 s passed here is the time step of the smoothing, which keeps exp(-step / time) of
    // the old value. For an attack of 1 ms that is exp(-100), practically nothing.
    ProbeSetting result = probe->GetData(0.1);
    const float fLoud = result.configurations(0).output(0);
    EXPECT_NEAR(fLoud, 3.93f, 0.02f) << "1 ms: at once";
    const float fRise = std::exp(-1.0f);  // 0.1 s over an attack of 0.1 s
    // The old value is the floor of -100, as nothing was read before. Of it exp(-1) = 0.368
    // remains, so the result is about 0.632 · 3.93 - 36.8 = -34.3 dB.
    EXPECT_NEAR(result.configurations(1).output(0), (1.0f - fRise) * fLoud + fRise * -100.0f, 0.01f);

    Snapshot(*probe, Sine(kSize, 64.0, kSize, 0.01f));  // 40 dB down
    result = probe->GetData(0.1);
    EXPECT_NEAR(result.configurations(0).output(0), fLoud - 40.0f, 0.05f) << "0.5 ms: at once";
}

// Five points over ten octaves, 2.5 octaves apart: the tilt about the middle
// point is -2, -1, 0, 1 and 2 times 2.5 octaves of the slope, on levels only;
// a new slope taken in place rebuilds the table.
TEST(SpectralAnalyzer, TheSlopeTiltsLevelsAboutTheMiddlePoint)
{
    const ConfigurationSpec transfer{{Configuration::INPUT, Configuration::OUTPUT}, {0}};
    auto analyzer = [](float fSlope) {
        // From 20 to 20480 Hz is a factor of 1024, exactly ten octaves. The floor of -400 keeps
        // the tilted levels from being clamped, which would spoil the differences.
        Probe::SpectralAnalyzer a = SpectrumParams(kSize, kSize, 20.0f, 20480.0f, -400.0f);
        a.set_db_octave_slope(fSlope);
        return a;
    };
    auto setting = [&](float fSlope) {
        return SpectrumSetting(5, analyzer(fSlope), {{{}, Level()}, {transfer, Difference()}});
    };
    auto read = [&](CQuorvelSpectralAnalyzerProbe& probe) {
        const std::vector<float> noise = Noise(kSize, 9);
        FeedChannels(probe, Configuration::INPUT, noise);
        FeedChannels(probe, Configuration::OUTPUT, noise);
        probe.Analyse();
        return probe.GetData(0.05);
    };
    auto flat = Make(setting(0.0f));
    auto tilted = Make(setting(3.0f));
    const ProbeSetting level = read(*flat);
    ProbeSetting result = read(*tilted);
    // At 3 dB an octave, neighbouring points 2.5 octaves apart differ by 7.5 dB. The middle point
    // is the pivot and stays as it was.
    const float kOffsets[5] = {-15.0f, -7.5f, 0.0f, 7.5f, 15.0f};
    for (int j = 0; j < 5; ++j)
    {
        EXPECT_NEAR(result.configurations(0).output(j) - level.configurations(0).output(j), kOffsets[j], 1e-3f) << j;
        EXPECT_EQ(result.configurations(1).output(j), level.configurations(1).output(j)) << "no tilt on differences";
    }

    // A return of false means that the probe takes the setting in place and need not be recreated,
    // so the same object can be read on.
    ASSERT_FALSE(tilted->ApplyProbeSetting(setting(6.0f), kRate, 0));
    read(*tilted);  // the audio side takes the new slope after this snapshot
    result = read(*tilted);
    for (int j = 0; j < 5; ++j)
        EXPECT_NEAR(result.configurations(0).output(j) - level.configurations(0).output(j), 2.0f * kOffsets[j], 1e-3f)
            << j;
}

// A configuration's attack of 0 follows at once after construction; once a
// snapshot brings a changed release for it, the analyser's own attack (10 s
// here) stands in for the 0.
TEST(SpectralAnalyzer, TheAnalysersAttackStandsInForAZeroOnlyOnceASettingChanged)
{
    Probe::SpectralAnalyzer analyzer = SpectrumParams(kSize, kSize, kBin64Hz, kBin128Hz, -100.0f);
    analyzer.set_attack(10.0f);
    analyzer.set_release(10.0f);
    auto probe = Make(SpectrumSetting(2, analyzer, {{{}, Level()}}));
    // The quiet sine is 40 dB under full scale, which leaves a wide gap to the loud one later.
    // Without that gap an immediate rise could not be told from a slow one.
    Snapshot(*probe, Sine(kSize, 64.0, kSize, 0.01f));
    const float fQuiet = probe->GetData(0.1).configurations(0).output(0);
    EXPECT_NEAR(fQuiet, 3.93f - 40.0f, 0.05f) << "from the floor at once";

    // Only the release differs from the setting in use, and the attack stays 0. The change of one
    // value is what makes the probe work out the configuration's times anew.
    ASSERT_FALSE(probe->ApplyProbeSetting(SpectrumSetting(2, analyzer, {{{}, Level(0.0f, 0.0005f)}}), kRate, 0));
    Snapshot(*probe, Sine(kSize, 64.0, kSize, 0.01f));  // taken with the setting before
    Snapshot(*probe, Sine(kSize, 64.0));
    // With an attack of 10 s, a step of 0.1 s keeps exp(-0.01) = 0.99 of the quiet level, so the
    // reading climbs only about 0.4 dB, from -36.07 to about -35.67. Had the 0 still been
    // followed, it would be at 3.93.
    const float fRise = std::exp(-0.1f / 10.0f);
    EXPECT_NEAR(probe->GetData(0.1).configurations(0).output(0), (1.0f - fRise) * 3.93f + fRise * fQuiet, 0.05f);
}

TEST(SpectralAnalyzer, PointsBeyondTheLastBinReadZero)
{
    // 512 points at 48 kHz: the last bin is 255; 30 kHz is bin 320.
    auto probe = Make(SpectrumSetting(3, SpectrumParams(512, 512, 1000.0f, 30000.0f, -100.0f), {{{}, Level()}}));
    Snapshot(*probe, Noise(512, 3));
    const ProbeSetting result = probe->GetData(0.05);
    EXPECT_LT(result.configurations(0).output(0), 0.0f);
    // The point past the spectrum reads exactly 0 and not the floor of -100, although 0 is a loud
    // level on this scale. Anything that looks for a peak in such a curve has to reckon with that.
    EXPECT_EQ(result.configurations(0).output(2), 0.0f);
}

TEST(SpectralAnalyzer, TheNormaliserStepsTowardsItsTargetAndHoldsInSilence)
{
    Specific normalised = Level();
    normalised.set_normalize(true);
    normalised.set_normalize_target(-10.0f);
    normalised.set_normalize_silence_thresh(-60.0f);
    normalised.set_normalize_speed(0.5f);
    normalised.set_normalize_max_gain(12.0f);
    // The plain configuration stands beside the normalised one on the same input, so the
    // difference of their outputs is the gain in dB. The floor of -400 keeps clamping out of it.
    auto probe = Make(SpectrumSetting(2, SpectrumParams(kSize, kSize, kBin64Hz, kBin128Hz, -400.0f),
                                      {{{}, Level()}, {{}, normalised}}));
    const std::vector<float> sine = Sine(kSize, 64.0);
    auto gainAfter = [&](const std::vector<float>& block) {
        Snapshot(*probe, block);
        const ProbeSetting result = probe->GetData(0.05);
        return result.configurations(1).output(0) - result.configurations(0).output(0);
    };
    // The peak is about +3.93: the target wants -13.93, limited to -12.
    const float g1 = gainAfter(sine);
    // The gain starts at 0 and a speed of 0.5 takes it half of the way: 0.5 · -12 + 0.5 · 0 = -6.
    EXPECT_NEAR(g1, -6.0f, 1e-3f);
    const float g2 = gainAfter(sine);
    // The next step covers half of what is left, from -6 to -9.
    EXPECT_NEAR(g2, 0.5f * -12.0f + 0.5f * g1, 1e-3f);
    // The level of a zero block lies under the silence threshold of -60. The gain is judged by the
    // next sine: from a held -9 it goes to -10.5, and from any other value it would end elsewhere.
    gainAfter(std::vector<float>(kSize, 0.0f));  // silent: held
    EXPECT_NEAR(gainAfter(sine), 0.5f * -12.0f + 0.5f * g2, 1e-3f);
}

TEST(SpectralAnalyzer, TheNewerOfTwoSnapshotsIsReadAndTheOlderFreed)
{
    auto probe = Make(SpectrumSetting(2, SpectrumParams(kSize, kSize, kBin64Hz, kBin128Hz, -100.0f), {{{}, Level()}}));
    for (int round = 0; round < 12; ++round)  // a leaked slot would stall this within five rounds
    {
        // The older snapshot holds bin 128 and the newer bin 64, so reading the wrong one would
        // show at once as a loud output 1.
        Snapshot(*probe, Sine(kSize, 128.0));
        // The amplitude falls from round to round, 1, 1/2, 1/3 and so on, so a snapshot left over
        // from an earlier round would give the wrong level. In the second round 3.93 - 6.02 =
        // -2.09 is expected.
        const float fAmplitude = 1.0f / static_cast<float>(round + 1);
        Snapshot(*probe, Sine(kSize, 64.0, kSize, fAmplitude));
        const ProbeSetting result = probe->GetData(0.05);
        EXPECT_NEAR(result.configurations(0).output(0), 3.93f + 20.0f * std::log10(fAmplitude), 0.05f) << round;
        EXPECT_LT(result.configurations(0).output(1), -60.0f) << round;
    }
}

TEST(SpectralAnalyzer, ABlockSizeChangeRecreatesAStepSizeChangeIsTakenInPlace)
{
    const Probe::SpectralAnalyzer analyzer = SpectrumParams(1024, 256, 20.0f, 20000.0f);
    const ProbeSetting setting = SpectrumSetting(16, analyzer, {{{}, Level()}});
    auto probe = Make(setting);

    Probe::SpectralAnalyzer stepped = analyzer;
    stepped.set_step_size(512);
    EXPECT_FALSE(probe->ApplyProbeSetting(SpectrumSetting(16, stepped, {{{}, Level()}}), kRate, 0));
    // The control side has only queued the new step size. The audio side keeps its own value until
    // it next takes a snapshot, so a feed has to come first.
    EXPECT_EQ(probe->GetStepSizeInUse(), 256);
    // These 256 samples complete one step of the old size. The snapshot is still taken with the
    // old parameters, and the new ones come into force after it.
    Snapshot(*probe, Noise(256, 1));
    EXPECT_EQ(probe->GetStepSizeInUse(), 512) << "taken by the audio side";
    FeedChannels(*probe, Configuration::INPUT, Noise(256, 2));
    probe->Analyse();
    probe->GetData(0.05);  // the snapshot before the change
    EXPECT_EQ(probe->GetData(0.05).returned_display_points(), 16);

    // Copied from the stepped analyser, so the block size is the only thing that differs from the
    // last setting and must be what forces the recreation.
    Probe::SpectralAnalyzer resized = stepped;
    resized.set_fft_block_size(2048);
    EXPECT_TRUE(probe->ApplyProbeSetting(SpectrumSetting(16, resized, {{{}, Level()}}), kRate, 0));
    EXPECT_FALSE(probe->IsReady());
}

TEST(SpectralAnalyzer, TheTransformMatchesADirectDft)
{
    const ConfigurationSpec stereo{{Configuration::INPUT}, {0, 1}};
    auto probe = Make(SpectrumSetting(8, SpectrumParams(512, 512, 100.0f, 20000.0f), {{stereo, Level()}}));
    const std::vector<float> left = Noise(512, 11, 1.0f);
    const std::vector<float> right = Noise(512, 12, 1.0f);
    Snapshot(*probe, left, right);
    // The transform runs on the reading side, so GetSpectrum has nothing of this block until
    // GetData has been called.
    probe->GetData(0.05);
    // The probe's window table is used here instead of the formula, so that the comparison
    // concerns the transform alone and not small differences in the window.
    const float* pWindow = CQuorvelFFT::HannWindow(512);
    for (int iPair = 0; iPair < 2; ++iPair)
    {
        const std::vector<float>& x = iPair == 0 ? left : right;
        const std::vector<float>& spectrum = probe->GetSpectrum(iPair);
        // Bins 0 to 256 as pairs of floats need 2 · 257 = 514 places. The test must stop here if
        // there are fewer, because the loop below would read past the end.
        ASSERT_GE(spectrum.size(), 514u);
        for (int k = 0; k <= 256; ++k)
        {
            std::complex<double> sum;
            for (int i = 0; i < 512; ++i)
                sum += static_cast<double>(x[static_cast<std::size_t>(i)] * pWindow[i]) *
                       std::polar(1.0, -2.0 * std::numbers::pi * k * i / 512);
            EXPECT_NEAR(spectrum[2 * static_cast<std::size_t>(k)], sum.real(), 1e-3) << k;
            EXPECT_NEAR(spectrum[2 * static_cast<std::size_t>(k) + 1], sum.imag(), 1e-3) << k;
        }
    }
}

TEST(SpectralAnalyzer, FeedAndAnalyseAllocateNothing)
{
    const ConfigurationSpec stereo{{Configuration::OUTPUT}, {0, 1}, Configuration::MAX};
    auto probe = Make(SpectrumSetting(64, SpectrumParams(kSize, 1024, 20.0f, 20000.0f), {{stereo, Level()}}));
    Probe::SpectralAnalyzer stepped = SpectrumParams(kSize, 512, 20.0f, 20000.0f);
    // Applied before the check starts: the control side is free to allocate. What has to be free
    // of allocation is the audio side taking the queued parameters, which happens inside the loop.
    ASSERT_FALSE(probe->ApplyProbeSetting(SpectrumSetting(64, stepped, {{stereo, Level()}}), kRate, 0));
    std::vector<float> left = Noise(256, 5), right = Noise(256, 6);
    float* apBuffers[2] = {left.data(), right.data()};
    quorvel_test::ScopedAllocationCheck check;
    // The blocks add up to 16,384 samples, 16 steps even at the old size of 1,024. Nothing reads
    // in between, so snapshots have to be replaced unread.
    for (int block = 0; block < 64; ++block)  // recycles every slot, takes the queued setting
    {
        probe->Feed(apBuffers, Configuration::OUTPUT, 2, 256);
        probe->Analyse();
    }
    EXPECT_EQ(check.Calls(), 0);
}

}  // namespace
}  // namespace Quorvel::Probes
