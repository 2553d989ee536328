// The probe framework: inputs, delays, reducers, result slots and what an
// update can take in place.
#include "probes/CQuorvelProbe.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "probes/CQuorvelSampleGrabberProbe.h"
#include "probes/ProbePositions.h"
#include "probes/testing/ProbeTestSettings.h"

namespace Quorvel::Probes {
namespace {

using namespace Testing;

// The framework alone, with a rate request of the test's choosing.
class FrameworkProbe : public CQuorvelProbe
{
public:
    // The sample rate is fixed at 48000, so update tests must pass that same rate to count as
    // unchanged.
    FrameworkProbe(const ProbeSetting& setting, int iLatency, RateRequest request)
        : CQuorvelProbe(setting, 48000, iLatency), m_request(request)
    {
    }
    void Analyse() override {}
    ProbeSetting GetData(double) override { return m_setting; }

    // An untapped pair gives index -1, which becomes a huge size_t, so at() throws instead of
    // reading outside the vector.
    const SampleRing& Ring(int iPosition, int iChannel) const
    {
        return m_rings.at(static_cast<std::size_t>(PairIndex(iPosition, iChannel)));
    }
    const Downsampler& Reducer(int iPosition, int iChannel) const
    {
        return m_downsamplers.at(static_cast<std::size_t>(PairIndex(iPosition, iChannel)));
    }
    // Counts how often an update got past the base's checks and reached ApplySetting.
    int iApplied = 0;

protected:
    RateRequest GetRateRequest() const override { return m_request; }
    // Accepts every change, so a true result from ApplyProbeSetting in these tests can come only
    // from the base's own comparison.
    bool ApplySetting(const ProbeSetting&, int, int, int, int) override
    {
        ++iApplied;
        return false;
    }

private:
    RateRequest m_request;
};

// Sets only the length and decimation; slot count, store and default method keep the defaults of
// RateRequest.
RateRequest Request(int iRingLength, int iDecimation = 1)
{
    RateRequest request;
    request.ringLength = iRingLength;
    request.decimation = iDecimation;
    return request;
}

// Reads the ring from index 0 up to its fill, so delay silence would show up as leading entries.
std::vector<float> Held(const SampleRing& ring)
{
    std::vector<float> v;
    for (int i = 0; i < ring.fill; ++i)
        v.push_back(ring.At(i));
    return v;
}

// Uses 16 display points, the number the update and construction tests below compare against.
ProbeSetting Plain(std::initializer_list<ConfigurationSpec> configurations)
{
    ProbeSetting setting;
    setting.set_type(ProbeSetting::SAMPLE_GRABBER);
    setting.set_display_points(16);
    for (const ConfigurationSpec& entry : configurations)
        AddConfiguration(setting, entry);
    return setting;
}

// Each case carries its own check, so one loop can run scenarios that need different probes and
// settings.
struct EdgeCase
{
    const char* name;
    std::function<void()> check;
};

TEST(ProbeFramework, EdgeCases)
{
    const EdgeCase cases[] = {
        {"a mono tap fills the L and R pairs of its position",
         [] {
             // No latency and no decimation, so the rings should hold exactly the samples that
             // were fed.
             FrameworkProbe probe(Plain({{{Configuration::INPUT}, {0, 1}}}), 0, Request(8));
             probe.SetupInputs({});
             FeedChannels(probe, Configuration::INPUT, {1, 2, 3});
             // Channel 0 and channel 1 both read buffer 0 when the tap has one channel.
             EXPECT_EQ(Held(probe.Ring(Configuration::INPUT, 0)), (std::vector<float>{1, 2, 3}));
             EXPECT_EQ(Held(probe.Ring(Configuration::INPUT, 1)), (std::vector<float>{1, 2, 3}));
         }},
        {"a position no configuration names is ignored",
         [] {
             FrameworkProbe probe(Plain({{{Configuration::INPUT}, {0}}}), 0, Request(8));
             probe.SetupInputs({});
             // HasPosition rejects OUTPUT before any buffer is read, so the INPUT ring stays
             // empty.
             FeedChannels(probe, Configuration::OUTPUT, {1, 2, 3});
             EXPECT_EQ(probe.Ring(Configuration::INPUT, 0).fill, 0);
         }},
        {"an Extra channel's ring is never fed, so nothing is published",
         [] {
             CQuorvelSampleGrabberProbe probe(GrabberSetting(8, 0, {{{Configuration::INPUT}, {0, 2}}}, 1), 48000, 0);
             probe.SetupInputs({});
             // Feed handles channels 0 and 1 only. Channel 0 receives its 64 samples, channel 1 is
             // not tapped, and the ring for channel 2 gets no new samples, which keeps the whole
             // probe from having a result.
             FeedChannels(probe, Configuration::INPUT, Ramp(64), Ramp(64));
             probe.Analyse();
             EXPECT_EQ(probe.GetData(0.1).returned_display_points(), 0);
         }},
        {"latency L, decimation d: L/d silent samples at INPUT and SIDECHAIN, L/2/d at CUSTOM_DSP, none at OUTPUT",
         [] {
             // Latency 100 and decimation 4 are chosen so that the custom DSP division leaves a
             // remainder and the rounding is tested too.
             FrameworkProbe probe(Plain({{{Configuration::INPUT, Configuration::SIDECHAIN, Configuration::CUSTOM_DSP_1,
                                          Configuration::OUTPUT},
                                         {0}}}),
                                  100, Request(32, 4));
             probe.SetupInputs({});
             // 100 / 4 = 25 samples are present before anything has been fed.
             EXPECT_EQ(probe.Ring(Configuration::INPUT, 0).fill, 25);
             EXPECT_EQ(probe.Ring(Configuration::SIDECHAIN, 0).fill, 25);
             // 100 / 2 = 50, then 50 / 4 = 12 in integer division.
             EXPECT_EQ(probe.Ring(Configuration::CUSTOM_DSP_1, 0).fill, 12);
             EXPECT_EQ(probe.Ring(Configuration::OUTPUT, 0).fill, 0);
             // The capacity is the requested 32 plus the 25 samples of delay.
             EXPECT_EQ(probe.Ring(Configuration::INPUT, 0).capacity, 32 + 25);
         }},
        {"unread results: at most 5 wait, the oldest is recycled",
         [] {
             CQuorvelSampleGrabberProbe probe(GrabberSetting(4, 0, {{}}, 1), 48000, 0);
             probe.SetupInputs({});
             // Eight results with no read in between: the first five use up the free slots, and
             // the last three must each recycle the oldest waiting one.
             for (int i = 0; i < 8; ++i)
             {
                 FeedChannels(probe, Configuration::INPUT, {static_cast<float>(i)});
                 probe.Analyse();
             }
             // A recycled slot keeps its unread samples and appends the new.
             std::vector<std::vector<float>> seen;
             for (int i = 0; i < 5; ++i)
             {
                 const ProbeSetting result = probe.GetData(0.1);
                 seen.push_back(Outputs(result, 0, result.returned_display_points()));
             }
             // Rounds 0 to 4 fill the five slots. Round 5 takes back the slot holding {0} and
             // makes it {0, 5}; rounds 6 and 7 do the same to {1} and {2}. The untouched {3} and
             // {4} are by then the oldest, so they are read first.
             EXPECT_EQ(seen, (std::vector<std::vector<float>>{{3}, {4}, {0, 5}, {1, 6}, {2, 7}}));
             // A sixth read finds no waiting result.
             EXPECT_EQ(probe.GetData(0.1).returned_display_points(), 0);
         }},
        {"two configurations name one pair: the first one's method is used",
         [] {
             // Both configurations tap INPUT channel 0, which yields one pair and one reducer. The
             // map's emplace ignores the second entry, so Max wins over Uniform.
             FrameworkProbe probe(Plain({{{Configuration::INPUT}, {0}, 0, Configuration::Max},
                                         {{Configuration::INPUT}, {0}, 0, Configuration::Uniform}}),
                                  0, Request(8, 2));
             probe.SetupInputs({});
             EXPECT_EQ(probe.Reducer(Configuration::INPUT, 0).method, Downsampler::kLargest);
         }},
        {"Min selects method 4, the signed largest magnitude",
         [] {
             FrameworkProbe probe(Plain({{{Configuration::INPUT}, {0}, 0, Configuration::Min}}), 0, Request(8, 2));
             probe.SetupInputs({});
             EXPECT_EQ(probe.Reducer(Configuration::INPUT, 0).method, Downsampler::kLargestMagnitudeSigned);
             FeedChannels(probe, Configuration::INPUT, {1, -3, 0.5f, 0.25f});
             // The factor is 2, so {1, -3} gives -3, sign kept, and {0.5, 0.25} gives 0.5.
             EXPECT_EQ(Held(probe.Ring(Configuration::INPUT, 0)), (std::vector<float>{-3, 0.5f}));
         }},
        {"Undefined takes the probe's default method",
         [] {
             // The configuration names no method, so its pair stores -1 and SetupInputs falls back
             // to the request's default.
             RateRequest request = Request(8, 2);
             request.defaultDownsampling = Downsampler::kSmallest;
             FrameworkProbe probe(Plain({{}}), 0, request);
             probe.SetupInputs({});
             EXPECT_EQ(probe.Reducer(Configuration::INPUT, 0).method, Downsampler::kSmallest);
         }},
        {"a CUSTOM_DSP point with two samples per frame reduces by two more",
         [] {
             FrameworkProbe probe(Plain({{{Configuration::CUSTOM_DSP_3}, {0}}}), 0, Request(8, 3));
             // The map gives the samples per frame for a position; positions absent from it count
             // as 1.
             probe.SetupInputs({{Configuration::CUSTOM_DSP_3, 2}});
             // Two samples per frame times a decimation of 3 gives a factor of 6.
             EXPECT_EQ(probe.Reducer(Configuration::CUSTOM_DSP_3, 0).factor, 6);
         }},
    };
    for (const EdgeCase& c : cases)
    {
        // Adds the case name to failure messages, since all cases report from the same loop.
        SCOPED_TRACE(c.name);
        c.check();
    }
}

// The change edits a copy of the setting, or the rate and latency passed beside it; bRecreates is
// the expected return value.
struct ChangeCase
{
    const char* name;
    std::function<void(ProbeSetting&, int& iRate, int& iLatency)> change;
    bool bRecreates;
};

TEST(ProbeFramework, WhatAnUpdateCannotTakeInPlace)
{
    // Each case changes one thing only, so a wrong result points to one comparison. The last case
    // shows that the rate argument is compared, not the field inside the setting.
    const ChangeCase cases[] = {
        {"display points", [](ProbeSetting& s, int&, int&) { s.set_display_points(17); }, true},
        {"sample rate", [](ProbeSetting&, int& r, int&) { r = 44100; }, true},
        {"latency", [](ProbeSetting&, int&, int& l) { l = 1; }, true},
        {"type", [](ProbeSetting& s, int&, int&) { s.set_type(ProbeSetting::OSCILLOSCOPE); }, true},
        {"an input", [](ProbeSetting& s, int&, int&) { s.mutable_configurations(0)->set_inputs(0, Configuration::OUTPUT); }, true},
        {"a channel added", [](ProbeSetting& s, int&, int&) { s.mutable_configurations(0)->add_channels(1); }, true},
        {"a configuration added", [](ProbeSetting& s, int&, int&) { AddConfiguration(s, {}); }, true},
        {"merge method", [](ProbeSetting& s, int&, int&) { s.mutable_configurations(0)->set_merge_method(1); }, false},
        {"downsampling method",
         [](ProbeSetting& s, int&, int&) { s.mutable_configurations(0)->set_downsampling_method(Configuration::Max); },
         false},
        {"the setting's own sample_rate field", [](ProbeSetting& s, int&, int&) { s.set_sample_rate(8000); }, false},
    };
    for (const ChangeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ProbeSetting original = Plain({{}});
        // A fresh probe per case is needed, because a rejected update leaves the probe not ready.
        FrameworkProbe probe(original, 0, Request(8));
        probe.SetupInputs({});
        ProbeSetting next = original;
        // These equal the values the probe was built with, so an unmodified call would be applied
        // in place.
        int iRate = 48000, iLatency = 0;
        c.change(next, iRate, iLatency);
        EXPECT_EQ(probe.ApplyProbeSetting(next, iRate, iLatency), c.bRecreates);
        EXPECT_EQ(probe.IsReady(), !c.bRecreates) << "a probe to be re-created produces nothing more";
        // A mismatch returns before ApplySetting is called; an accepted update calls it exactly
        // once.
        EXPECT_EQ(probe.iApplied, c.bRecreates ? 0 : 1);
        // Holds even in the case that asks for 17 points, as ApplyProbeSetting does not write to
        // m_setting.
        EXPECT_EQ(probe.GetSetting().display_points(), 16) << "the probe's own setting is unchanged";
    }
}

TEST(ProbeFramework, ConstructionSizesOutputsAndTakesTheRate)
{
    ProbeSetting setting = Plain({{}, {}});
    // A rate that differs from the constructor's, to show that the constructor's 48000 replaces
    // it.
    setting.set_sample_rate(1);
    // One output starts too long and the other empty, so both shrinking and growing to 16 are
    // covered.
    setting.mutable_configurations(1)->mutable_output()->Resize(40, 7.0f);
    FrameworkProbe probe(setting, 0, Request(8));
    EXPECT_EQ(probe.GetSetting().sample_rate(), 48000);
    EXPECT_EQ(probe.GetSetting().configurations(0).output_size(), 16);
    EXPECT_EQ(probe.GetSetting().configurations(1).output_size(), 16);
    EXPECT_FALSE(probe.IsReady()) << "ready only after SetupInputs";
    // Feed returns on the ready flag here; the rings do not exist until SetupInputs.
    FeedChannels(probe, Configuration::INPUT, {1});
    probe.SetupInputs({});
    EXPECT_TRUE(probe.IsReady());
    EXPECT_EQ(probe.Ring(Configuration::INPUT, 0).fill, 0) << "nothing was taken before";
}

// A method outside the enum (any int32 on the wire) reads as Undefined, with
// no arithmetic on the raw value.
TEST(ProbeFramework, ADownsamplingMethodOutsideTheEnumReadsAsUndefined)
{
    const struct {
        int method;
        int read;
    } cases[] = {{Configuration::Undefined, -1}, {Configuration::Uniform, 0}, {Configuration::Min, 4},
                 {6, -1},  {-1, -1}, {INT_MIN, -1}, {INT_MAX, -1}};
    for (const auto& c : cases)
    {
        // Built anew for each case, because ReadProbeInputs modifies the setting and appends to
        // its output vectors.
        ProbeSetting setting = Plain({{}});
        // The cast lets raw values such as 6 or INT_MIN into the enum field, as a received message
        // could.
        setting.mutable_configurations(0)->set_downsampling_method(static_cast<Configuration::DownsamplingMethod>(c.method));
        std::vector<ConfigurationInputs> configurations;
        std::vector<ProbePair> pairs;
        std::vector<int> downsampling, positions;
        ReadProbeInputs(setting, 4, configurations, pairs, downsampling, positions);
        ASSERT_EQ(configurations.size(), 1u);
        // Valid values read as one less than the enum, so Uniform gives 0 and Min gives 4;
        // Undefined and all values outside the enum give -1.
        EXPECT_EQ(configurations[0].downsampling, c.read) << c.method;
    }
}

}  // namespace
}  // namespace Quorvel::Probes
