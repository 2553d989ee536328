// The peak meter: sample and true peak against the interpolation filter's
// figures, the reduction to the internal rate, the three readings, Reset, and
// what a new setting changes.
#include "probes/CQuorvelPeakMeterProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>

#include "engine/testing/AllocationHook.h"
#include "probes/testing/ProbeTestSettings.h"

namespace Quorvel::Probes {
namespace {

using namespace Testing;
using MeterType = Probe::PeakMeterConfiguration;

constexpr int kRate = 48000;
// One reduced value covers 48 frames, so the tests give signal lengths as multiples of this to
// know how many values to expect.
constexpr int kFactor = 48;  // 48 kHz to 1,000 values a second

// An empty entry {} stands for one momentary meter on the default inputs, which most of the tests
// use.
struct MeterSpec
{
    ConfigurationSpec inputs;
    int type = MeterType::MOMENTARY;
    float holdTime = 0.0f;
};

ProbeSetting PeakSetting(int iDisplayPoints, int iInternalRate, float fGain, bool bTruePeak,
                         std::initializer_list<MeterSpec> configurations)
{
    ProbeSetting setting;
    setting.set_type(ProbeSetting::PEAK_METER);
    setting.set_display_points(iDisplayPoints);
    Probe::PeakMeter meter;
    meter.set_internal_sample_rate(iInternalRate);
    meter.set_gain(fGain);
    meter.set_true_peak(bTruePeak);
    setting.mutable_probe_specific_setting()->PackFrom(meter);
    for (const MeterSpec& entry : configurations)
    {
        // Has to come first: the meter's own parameters are packed into the configuration that was
        // added last.
        AddConfiguration(setting, entry.inputs);
        MeterType specific;
        specific.set_type(static_cast<MeterType::Type>(entry.type));
        specific.set_hold_time(entry.holdTime);
        setting.mutable_configurations(setting.configurations_size() - 1)
            ->mutable_configuration_specific_setting()
            ->PackFrom(specific);
    }
    return setting;
}

// Sets the inputs up right away, because Feed ignores audio until the probe is ready. The host
// rate is fixed at kRate; tests of other rates build their probe themselves.
std::unique_ptr<CQuorvelPeakMeterProbe> Make(const ProbeSetting& setting)
{
    auto probe = std::make_unique<CQuorvelPeakMeterProbe>(setting, kRate, 0);
    probe->SetupInputs({});
    return probe;
}

// Feeds the frames in results of 10 reduced values, reading each result;
// returns every value configuration k reported, in order.
std::vector<float> Meter(CQuorvelPeakMeterProbe& probe, const std::vector<float>& frames, int k = 0,
                       int iPosition = Configuration::INPUT)
{
    std::vector<float> values;
    // 480 frames make exactly the 10 values a result waits for, so each round gives one result.
    // 4800 frames yield 100 values; frames after the last whole chunk are not fed.
    constexpr int kChunk = 10 * kFactor;
    for (std::size_t i = 0; i + kChunk <= frames.size(); i += kChunk)
    {
        FeedChannels(probe, iPosition, std::vector<float>(frames.begin() + i, frames.begin() + i + kChunk));
        probe.Analyse();
        const ProbeSetting result = probe.GetData(0.0);
        for (int j = 0; j < result.returned_display_points(); ++j)
            values.push_back(result.configurations(k).output(j));
    }
    return values;
}

std::vector<float> Constant(int n, float x)
{
    return std::vector<float>(static_cast<std::size_t>(n), x);
}

std::vector<float> QuarterRateSine(int n)
{
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(std::numbers::pi * (0.5 * i + 0.25)));
    return v;
}

// A constant input of 1 makes each phase put out the sum of its taps. Phases 0 and 3 mirror each
// other, as do 1 and 2, so there are two sums, about 1.0016 and 0.9730, and the larger one sets
// the true peak reading of a constant.
TEST(PeakMeter, TheFilterPhasesSumToTheirFigures)
{
    float fLargest = 0.0f;
    for (const auto& phase : CQuorvelPeakMeterProbe::kTruePeakFilter)
    {
        float fSum = 0.0f;
        for (float h : phase)
            fSum += h;
        fLargest = std::max(fLargest, fSum);
    }
    EXPECT_NEAR(fLargest, 1.0015869f, 1e-7f);
}

TEST(PeakMeter, ConstantsSilenceAndTheQuarterRateSineAgainstTheirFigures)
{
    struct Case
    {
        const char* name;
        std::vector<float> signal;
        bool truePeak;
        float db;
        float tolerance;
    };
    const Case cases[] = {
        {"constant 1", Constant(4800, 1.0f), false, 0.0f, 1e-6f},
        // 20 log10 of the largest phase sum, 1.0015869.
        {"constant 1, true peak", Constant(4800, 1.0f), true, 0.013772f, 1e-4f},
        {"silence", Constant(4800, 0.0f), true, -80.0f, 1e-5f},
        {"fs/4 at 45 degrees", QuarterRateSine(4800), false, -3.0103f, 1e-4f},
        // The filter's gain and phase at a quarter of the rate, on samples of
        // +-0.7071: its largest output is 0.04469 dB.
        {"fs/4 at 45 degrees, true peak", QuarterRateSine(4800), true, 0.044691f, 1e-4f},
    };
    for (const Case& c : cases)
    {
        auto probe = Make(PeakSetting(64, 1000, 1.0f, c.truePeak, {{}}));
        const std::vector<float> values = Meter(*probe, c.signal);
        // 4800 frames / 48. Value 0 is left out of the comparison because the filter starts from
        // silence there: with only seven taps filled, phase 1 already sums to about 1.116, well
        // above its final value. From value 1 on all 12 taps see the signal.
        ASSERT_EQ(values.size(), 100u) << c.name;
        // Every value past the filter's start.
        for (std::size_t i = 1; i < values.size(); ++i)
            ASSERT_NEAR(values[i], c.db, c.tolerance) << c.name << " value " << i;
    }
}

// Each channel's largest phase magnitude straight from the filter (silence
// before the first sample), then the largest of both in every 48.
std::vector<float> TruePeakReference(const std::vector<float>& left, const std::vector<float>& right)
{
    std::vector<float> values;
    // The largest magnitude of the current group, over both channels and all phases; it starts
    // again from 0 after every 48 samples.
    double dGroup = 0.0;
    for (std::size_t t = 0; t < left.size(); ++t)
    {
        for (const std::vector<float>* pChannel : {&left, &right})
            for (const auto& phase : CQuorvelPeakMeterProbe::kTruePeakFilter)
            {
                double dSum = 0.0;
                // Stopping at k = t leaves out samples before the first one, which equals the
                // zeros the probe's history starts with.
                for (std::size_t k = 0; k < phase.size() && k <= t; ++k)
                    dSum += static_cast<double>(phase[k]) * (*pChannel)[t - k];
                // Summed in double and one tap at a time, so the reference shares neither the
                // rounding nor the four-lane loop of the code under test.
                dGroup = std::max(dGroup, std::fabs(dSum));
            }
        if ((t + 1) % kFactor == 0)
        {
            // The same floor as kFloor, so quiet groups would compare equal too.
            values.push_back(static_cast<float>(20.0 * std::log10(std::max(1e-4, dGroup))));
            dGroup = 0.0;
        }
    }
    return values;
}

TEST(PeakMeter, TruePeaksOfNoiseFollowTheFilterHoweverTheFeedIsCut)
{
    // The louder channel changes every 10 values, so both are read.
    constexpr int n = 100 * kFactor;
    std::vector<float> left(n), right(n);
    // A fixed seed and plain unsigned arithmetic, which wraps by definition, give the same noise
    // on every run.
    std::uint32_t uState = 12345;
    for (int i = 0; i < n; ++i)
    {
        // The two channels swap roles every 480 frames. The quiet one is scaled by 0.3, about 10.5
        // dB lower, so a meter that read only one channel would be clearly off in half of the
        // values.
        const bool bLeftLoud = (i / (10 * kFactor)) % 2 == 0;
        for (float* pSample : {&left[static_cast<std::size_t>(i)], &right[static_cast<std::size_t>(i)]})
        {
            uState = uState * 1664525u + 1013904223u;
            // The upper 24 bits fit a float exactly; divided by 2^23 and shifted down by 1 they
            // cover -1 up to just below 1.
            const float fNoise = static_cast<float>(uState >> 8) / 8388608.0f - 1.0f;
            *pSample = fNoise * ((pSample == &left[static_cast<std::size_t>(i)]) == bLeftLoud ? 1.0f : 0.3f);
        }
    }
    const std::vector<float> expected = TruePeakReference(left, right);

    // Pieces of every length modulo 4, none holding more values than the ring.
    const int aiPieces[] = {1, 3, 4, 5, 7, 13, 47, 250, 509, 2, 6};
    // One configuration over both channels, so each reading is the larger of the two, as in the
    // reference.
    auto probe = Make(PeakSetting(64, 1000, 1.0f, true, {{{{Configuration::INPUT}, {0, 1}}}}));
    std::vector<float> values;
    for (int iDone = 0, iPiece = 0; iDone < n; ++iPiece)
    {
        // The eleven pieces add up to 847 frames and repeat; the last one is cut to what is left
        // of the 4800. Pieces shorter than 11 make the filter history a mix of old and new
        // samples, and most pieces end inside a group of 48, which has to stay open until the next
        // feed.
        const int iCount = std::min(aiPieces[iPiece % std::size(aiPieces)], n - iDone);
        FeedChannels(*probe, Configuration::INPUT, std::vector<float>(&left[iDone], &left[iDone] + iCount),
                     std::vector<float>(&right[iDone], &right[iDone] + iCount));
        iDone += iCount;
        probe->Analyse();
        // Read after every feed, though many rounds return no points because fewer than 10 new
        // values have gathered.
        const ProbeSetting result = probe->GetData(0.0);
        for (int j = 0; j < result.returned_display_points(); ++j)
            values.push_back(result.configurations(0).output(j));
    }
    // The last few values wait for a full step.
    ASSERT_LE(values.size(), expected.size());
    // At most 9 of the 100 values can still be waiting, so at least 91 must have come out. The
    // bound also keeps the comparison below from passing on an empty list.
    ASSERT_GT(values.size(), expected.size() - 10);
    for (std::size_t j = 0; j < values.size(); ++j)
        EXPECT_NEAR(values[j], expected[j], 1e-4f) << "value " << j;
}

// The input reads 20 log10 0.25 = -12.04 dB and the output, doubled, -6.02 dB. Their difference is
// 20 log10 2 = 6.0206 dB; a gain applied to both positions would make it 0.
TEST(PeakMeter, GainAppliesAtTheOutputOnly)
{
    auto probe = Make(PeakSetting(64, 1000, 2.0f, false,
                                  {{{{Configuration::INPUT}}}, {{{Configuration::OUTPUT}}}}));
    const std::vector<float> quiet = Constant(480, 0.25f);
    FeedChannels(*probe, Configuration::INPUT, quiet);
    FeedChannels(*probe, Configuration::OUTPUT, quiet);
    probe->Analyse();
    const ProbeSetting result = probe->GetData(0.0);
    ASSERT_EQ(result.returned_display_points(), 10);
    EXPECT_NEAR(result.configurations(1).output(9) - result.configurations(0).output(9), 6.0206f, 1e-4f);
}

TEST(PeakMeter, FortyEightKilohertzAtOneThousand)
{
    auto probe = Make(PeakSetting(64, 1000, 1.0f, false, {{}}));
    EXPECT_EQ(probe->GetFactor(), 48);
    // 48000 / 48 is exact. No audio has been fed yet, so the rate is known from construction on.
    EXPECT_EQ(probe->GetData(0.0).output_rate(), 1000.0f);
    // 1,024 div 47 is 21; a ring holds a whole feed (22) and the 9 a result
    // may still wait for.
    EXPECT_EQ(CQuorvelPeakMeterProbe::RingLengthFor(48), 31);
    EXPECT_EQ(CQuorvelPeakMeterProbe::StepFor(48), 10);
    // 479 frames: nine closed groups and a tenth with 47 of its 48 samples. The single sample fed
    // further down closes it and brings the count to the step of 10.
    FeedChannels(*probe, Configuration::INPUT, Constant(9 * kFactor + 47, 0.5f));
    probe->Analyse();
    EXPECT_EQ(probe->GetData(0.0).returned_display_points(), 0) << "nine reduced values";
    FeedChannels(*probe, Configuration::INPUT, Constant(1, 0.5f));
    probe->Analyse();
    EXPECT_EQ(probe->GetData(0.0).returned_display_points(), 10);
}

// One full-scale sample at the start of feed j of 1,024 frames, silence
// around it: whatever group the feeds before left open, the peak reaches a
// result, and no reduced value of the feeds is lost.
TEST(PeakMeter, APeakInAnyFeedOfAThousandFramesIsReported)
{
    // The factors are 44, 48, 96, 176 and 192. None of them except the powers of two would divide
    // 1024, and none of these does, so every rate leaves groups open between feeds.
    for (const int iRate : {44100, 48000, 96000, 176400, 192000})
    {
        const int iFactor = CQuorvelPeakMeterProbe::FactorFor(iRate, 1000);
        for (int j = 0; j < 16; ++j)
        {
            // 1024 display points are more than any result holds here, so the limit in GetData
            // cannot hide a lost value.
            CQuorvelPeakMeterProbe probe(PeakSetting(1024, 1000, 1.0f, false, {{}}), iRate, 0);
            probe.SetupInputs({});
            // Starts below the -80 dB floor, so silence replaces it and only the peak can bring it
            // to 0.
            float fLoudest = -100.0f;
            int iValues = 0;
            for (int k = 0; k < 16; ++k)
            {
                std::vector<float> block(1024, 0.0f);
                // The first sample of a feed lands in the oldest reduced value the feed completes,
                // the first one a ring that is too short would push out.
                if (k == j)
                    block[0] = 1.0f;
                FeedChannels(probe, Configuration::INPUT, block);
                probe.Analyse();
                const ProbeSetting result = probe.GetData(0.0);
                for (int i = 0; i < result.returned_display_points(); ++i)
                    fLoudest = std::max(fLoudest, result.configurations(0).output(i));
                iValues += result.returned_display_points();
            }
            // Counts every closed group: at 192 kHz 16384 / 192 gives 85. Each feed completes at
            // least as many values as the step asks for, so none is left waiting at the end.
            EXPECT_EQ(iValues, 16 * 1024 / iFactor) << iRate << " Hz, peak in feed " << j;
            EXPECT_EQ(fLoudest, 0.0f) << iRate << " Hz, peak in feed " << j;
        }
    }
}

TEST(PeakMeter, MaxHoldsUntilResetAndHoldPeakFallsAfterItsWindow)
{
    auto probe = Make(PeakSetting(64, 1000, 1.0f, false,
                                  {{{}, MeterType::MAX}, {{}, MeterType::HOLD_PEAK, 0.005f}}));
    // Ten values at full scale, then twenty at 0.1, which is -20 dB. The hold time of 0.005 s
    // spans five values at 1000 a second.
    std::vector<float> signal = Constant(10 * kFactor, 1.0f);
    const std::vector<float> quiet = Constant(20 * kFactor, 0.1f);
    signal.insert(signal.end(), quiet.begin(), quiet.end());
    std::vector<float> held;
    std::vector<float> maxima;
    for (std::size_t i = 0; i < signal.size(); i += 10 * kFactor)
    {
        FeedChannels(*probe, Configuration::INPUT,
                     std::vector<float>(signal.begin() + i, signal.begin() + i + 10 * kFactor));
        probe->Analyse();
        const ProbeSetting result = probe->GetData(0.0);
        for (int j = 0; j < result.returned_display_points(); ++j)
        {
            maxima.push_back(result.configurations(0).output(j));
            held.push_back(result.configurations(1).output(j));
        }
    }
    ASSERT_EQ(held.size(), 30u);
    for (float v : maxima)
        EXPECT_EQ(v, 0.0f);
    // The last loud value is number 9. It stays in a window of five up to number 13, so value 14
    // is the first to read -20 dB, while the maximum stays at 0 dB to the end.
    for (int j = 0; j < 14; ++j)
        EXPECT_EQ(held[static_cast<std::size_t>(j)], 0.0f) << j;
    for (int j = 14; j < 30; ++j)
        EXPECT_NEAR(held[static_cast<std::size_t>(j)], -20.0f, 1e-4f) << j;

    probe->Reset();
    // 960 frames make two results; the first is discarded, so 10 values remain. Meter reads
    // configuration 0, the maximum, which had stood at 0 dB: the -20 dB below shows that it was
    // cleared.
    const std::vector<float> after = Meter(*probe, Constant(20 * kFactor, 0.1f));
    ASSERT_EQ(after.size(), 10u) << "the first result after Reset is dropped";
    EXPECT_NEAR(Meter(*probe, Constant(10 * kFactor, 0.1f)).back(), -20.0f, 1e-4f);
}

TEST(PeakMeter, GainChangesInPlaceRateAndHoldTimeRecreate)
{
    const ProbeSetting setting = PeakSetting(64, 1000, 1.0f, false, {{{}, MeterType::HOLD_PEAK, 0.5f}});
    auto probe = Make(setting);
    // The hold time moves as well, but by 0.00005 s, which is under the tolerance of 0.0001 s, so
    // only the gain is queued.
    EXPECT_FALSE(probe->ApplyProbeSetting(PeakSetting(64, 1000, 2.0f, false, {{{}, MeterType::HOLD_PEAK, 0.50005f}}),
                                          kRate, 0));
    // The result in the making carries the gain of its own time.
    Probe::PeakMeter reported;
    // This feed still runs with gain 1, since the queued gain is taken up in Analyse after the
    // result is published; the feed after it is the first with gain 2.
    FeedChannels(*probe, Configuration::INPUT, Constant(10 * kFactor, 0.5f));
    probe->Analyse();
    ASSERT_TRUE(probe->GetData(0.0).probe_specific_setting().UnpackTo(&reported));
    EXPECT_EQ(reported.gain(), 1.0f);
    FeedChannels(*probe, Configuration::INPUT, Constant(10 * kFactor, 0.5f));
    probe->Analyse();
    ASSERT_TRUE(probe->GetData(0.0).probe_specific_setting().UnpackTo(&reported));
    EXPECT_EQ(reported.gain(), 2.0f);
    EXPECT_EQ(probe->GetData(0.0).returned_display_points(), 0);
    ASSERT_TRUE(probe->GetData(0.0).probe_specific_setting().UnpackTo(&reported));
    EXPECT_EQ(reported.gain(), 2.0f) << "no result: the last one taken";

    // Each of these calls uses a fresh probe, so the comparison is against the original setting
    // and not the gain queued above.
    EXPECT_TRUE(Make(setting)->ApplyProbeSetting(PeakSetting(64, 2000, 1.0f, false, {{{}, MeterType::HOLD_PEAK, 0.5f}}),
                                                 kRate, 0));
    EXPECT_TRUE(Make(setting)->ApplyProbeSetting(
        PeakSetting(64, 1000, 1.0f, false, {{{}, MeterType::HOLD_PEAK, 0.5001f}}), kRate, 0));
}

TEST(PeakMeter, FeedAndAnalyseAllocateNothing)
{
    const ConfigurationSpec stereo{{Configuration::OUTPUT}, {0, 1}};
    auto probe = Make(PeakSetting(64, 1000, 1.0f, true, {{stereo, MeterType::HOLD_PEAK, 0.1f}}));
    // Queued before the check starts, so taking it up happens within the checked stretch.
    ASSERT_FALSE(probe->ApplyProbeSetting(PeakSetting(64, 1000, 0.5f, true, {{stereo, MeterType::HOLD_PEAK, 0.1f}}),
                                          kRate, 0));
    std::vector<float> left = QuarterRateSine(2048), right = QuarterRateSine(2048);
    // The buffers are built ahead and passed as raw pointers, because making vectors per feed
    // would be counted.
    float* apBuffers[2] = {left.data(), right.data()};
    quorvel_test::ScopedAllocationCheck check;
    for (int block = 0; block < 40; ++block)
    {
        // Alternates 2048 frames, which Feed has to cut into two pieces, with blocks of 256. No
        // result is read in between, so the audio side must also manage without allocating when
        // nobody takes its results.
        probe->Feed(apBuffers, Configuration::OUTPUT, 2, block % 2 ? 256 : 2048);
        probe->Analyse();
    }
    EXPECT_EQ(check.Calls(), 0);
}

}  // namespace
}  // namespace Quorvel::Probes
