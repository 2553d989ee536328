// The oscilloscope: sizes, the trigger, the rendered window and its scaling.
#include "probes/CQuorvelOscilloscopeProbe.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/testing/AllocationHook.h"
#include "probes/testing/ProbeTestSettings.h"

namespace Quorvel::Probes {
namespace {

using namespace Testing;
using Scope = CQuorvelOscilloscopeProbe;

// A scope that takes audio as soon as it is built: the constructor runs SetupInputs itself, so a
// test cannot feed one too early. The using-declaration makes GetRateRequest callable from the
// tests.
struct ReadyScope : Scope
{
    ReadyScope(const ProbeSetting& setting, int iRate) : Scope(setting, iRate, 0) { SetupInputs({}); }
    using Scope::GetRateRequest;
};

TEST(Oscilloscope, SizesOfThe48kHzCase)
{
    // The times are in seconds. At the internal rate of 4800, 1.0 s and 0.1 s make a capture of
    // 4800 + 480 = 5280 values, and 0.5 s makes a window of 2400. The history and the hold-off
    // count host samples instead: 0.1 x 48000 - 1 = 4799 and 0.5 x 48000 = 24000.
    Probe::Oscilloscope params = ScopeParams(4800, 1.0f, 0.1f, 0.5f, 0.05f);
    ReadyScope probe(ScopeSetting(2400, params), 48000);
    const Scope::Layout& layout = probe.GetLayout();
    EXPECT_EQ(layout.decimation, 10);
    EXPECT_EQ(layout.captureLength, 5280);
    EXPECT_EQ(layout.maxTimeSamples, 4800);
    EXPECT_EQ(layout.preTriggerCapacity, 4799);
    EXPECT_EQ(layout.holdOff, 24000);
    EXPECT_EQ(layout.publishStep, 64);
    EXPECT_EQ(layout.windowStart, 240);
    EXPECT_EQ(layout.windowWidth, 2400);
    const RateRequest request = probe.GetRateRequest();
    // The request has to repeat the layout's capture length and decimation; a store shorter than
    // the capture could not carry it whole.
    EXPECT_EQ(request.storeLength, 5280);
    EXPECT_EQ(request.storeKind, 0);
    EXPECT_EQ(request.decimation, 10);
    EXPECT_EQ(request.ringLength, 0);
}

TEST(Oscilloscope, PublishStepFollowsTheInternalRate)
{
    // The expected steps fit the largest power of two not above rate / 60, capped at 128: 7680 /
    // 60 is exactly 128, 7679 falls just short and drops to 64, and 119 / 60 is below 2, which
    // leaves 1. The pairs on either side of a boundary catch a change of rounding.
    const std::pair<int, int> cases[] = {{48000, 128}, {7680, 128}, {7679, 64}, {4800, 64}, {1000, 16},
                                         {120, 2},     {119, 1}};
    for (const auto& [iRate, iStep] : cases)
        EXPECT_EQ(Scope::LayoutFor(Scope::Unpacked(ScopeSetting(8, ScopeParams(iRate))), 48000).publishStep, iStep)
            << iRate;
}

// The trace of the 48 kHz case: silence, then a ramp that crosses the level.
TEST(Oscilloscope, WindowShowsPreDelayBeforeTheTrigger)
{
    ConfigurationSpec uniform{{Configuration::INPUT}, {0}, 0, Configuration::Uniform};
    ReadyScope probe(ScopeSetting(2400, ScopeParams(4800, 1.0f, 0.1f, 0.5f, 0.05f), {uniform}), 48000);
    // 48 blocks of 1000 are one second of silence, far more than the 4799 samples of history, so
    // everything shown ahead of the trigger is -1.
    for (int i = 0; i < 48; ++i)
    {
        FeedChannels(probe, Configuration::INPUT, std::vector<float>(1000, -1.0f));
        probe.Analyse();
    }
    for (int i = 0; i < 48; ++i)
    {
        // Each block starts where the one before ended (1 to 1000, then 1001 onwards), so no jump
        // at a block border can pass for another crossing.
        FeedChannels(probe, Configuration::INPUT, Ramp(1000, 1.0f + 1000.0f * static_cast<float>(i)));
        probe.Analyse();
    }
    ProbeSetting last;
    // Takes results until one comes back with no points, and keeps the newest that had some.
    for (ProbeSetting result = probe.GetData(0.1); result.returned_display_points() > 0; result = probe.GetData(0.1))
        last = result;
    // Has to stop the test on failure: with no result, last is an empty setting and there would be
    // no 2400 outputs to read.
    ASSERT_EQ(last.returned_display_points(), 2400);
    const std::vector<float> trace = Outputs(last, 0, 2400);
    // The trigger sits pre_delay x internal rate = 240 values into the window;
    // after it every tenth sample of the ramp (the group that held the
    // trigger sample is emitted from the history).
    EXPECT_EQ(trace[0], -1.0f);
    EXPECT_EQ(trace[239], -1.0f);
    EXPECT_EQ(trace[240], 3.0f);
    EXPECT_EQ(trace[241], 13.0f);
    // Point 2399 lies 2159 points after the one at 240, each worth 10 samples of the ramp, which
    // gives 21593. Whole numbers of this size are exact in a float, so plain equality holds.
    EXPECT_EQ(trace[2399], 3.0f + 10.0f * 2159.0f);
}

struct TriggerCase
{
    const char* name;
    // Gets a fresh probe for each case and may check the index on the way, as the falling case
    // does.
    std::function<void(ReadyScope&)> feed;
    int iCaptureIndex;
};

// The cases pin the condition previous < level < current, strict on both sides, and looked at only
// once the hold-off since the last trigger has passed.
TEST(Oscilloscope, TriggerOnAStrictlyRisingCrossing)
{
    // Host rate = internal rate: 47 history samples, a hold-off of 48.
    Probe::Oscilloscope params = ScopeParams(48000, 0.01f, 0.001f, 0.001f, 0.0f);
    params.set_trig_level(0.5f);
    // 0.001 s x 48000 - 1. The lambdas below use it without a capture, which the language allows
    // because it is a const int with a constant initialiser; a value computed at run time would
    // have to be captured.
    const int kHistory = 47;
    // The capture index tells the cases apart. Without a trigger it counts the samples fed, so
    // three samples give 3; a trigger sets it to the history length, 47, and later samples count
    // on from there. Four samples with a trigger on the first therefore end at 47 + 3.
    const TriggerCase cases[] = {
        {"the first rising crossing triggers at once",
         [](ReadyScope& p) { FeedChannels(p, Configuration::INPUT, {0.9f}); }, kHistory},
        {"a sample at the level never triggers",
         [](ReadyScope& p) { FeedChannels(p, Configuration::INPUT, {0.5f, 0.5f, 0.5f}); }, 3},
        {"nor does the next one above it: the level must lie above the previous sample",
         [](ReadyScope& p) { FeedChannels(p, Configuration::INPUT, {0.2f, 0.5f, 0.7f}); }, 3},
        {"a falling crossing never triggers; the next rising one does",
         [](ReadyScope& p) {
             // The index goes to 47 here, to 147 after the hundred samples and to 148 at the fall.
             // By then the hold-off of 48 is over, so the step from 0.1 to 0.6 across 0.5 triggers
             // and brings it back to 47.
             FeedChannels(p, Configuration::INPUT, {0.9f});
             FeedChannels(p, Configuration::INPUT, std::vector<float>(100, 0.9f));
             FeedChannels(p, Configuration::INPUT, {0.1f});
             EXPECT_EQ(p.GetCaptureIndex(), kHistory + 101) << "no trigger at the fall";
             FeedChannels(p, Configuration::INPUT, {0.6f});
         },
         kHistory},
        {"within the hold-off no crossing triggers",
         [](ReadyScope& p) { FeedChannels(p, Configuration::INPUT, {0.9f, 0.1f, 0.9f, 0.1f}); }, kHistory + 3},
        {"only the left channel is watched",
         [](ReadyScope& p) { FeedChannels(p, Configuration::INPUT, {0.1f, 0.1f}, {0.9f, 0.9f}); }, 2},
    };
    for (const TriggerCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ReadyScope probe(ScopeSetting(16, params, {{{Configuration::INPUT}, {0, 1}}}), 48000);
        // Analyse is not called, so the index shows the work of the feed alone.
        c.feed(probe);
        EXPECT_EQ(probe.GetCaptureIndex(), c.iCaptureIndex);
    }
}

struct ScaleCase
{
    const char* name;
    float fLevel;
    int iAuto;
    float fExpected;
};

TEST(Oscilloscope, ScalingFixedOrToThePeak)
{
    // With a scale of 2, the fixed case gives 0.25 x 2 = 0.5. The auto case divides by the peak
    // first, 0.25 / 0.25 x 2 = 2. Near silence neither step is applied, so noise is not blown up
    // to full height.
    const ScaleCase cases[] = {
        {"fixed scale", 0.25f, 0, 0.5f},
        {"auto: normalised to the scale", 0.25f, 1, 2.0f},
        {"auto on near silence: unscaled", 0.00005f, 1, 0.00005f},
    };
    for (const ScaleCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Probe::Oscilloscope params = ScopeParams(48000, 0.01f, 0.001f, 0.005f, 0.001f);
        params.set_trig_level(10.0f);  // never reached: the capture fills from construction
        params.set_y_scale(2.0f);
        params.set_y_auto(c.iAuto);
        ReadyScope probe(ScopeSetting(8, params), 48000);
        // 1000 samples are more than the capture of (0.01 + 0.001) x 48000 = 528, so the window is
        // full of the level and it does not matter which point is compared.
        FeedChannels(probe, Configuration::INPUT, std::vector<float>(1000, c.fLevel));
        probe.Analyse();
        const ProbeSetting result = probe.GetData(0.1);
        ASSERT_EQ(result.returned_display_points(), 8);
        EXPECT_FLOAT_EQ(result.configurations(0).output(3), c.fExpected);
    }
}

TEST(Oscilloscope, APairOnTheRightChannelIsNeverWritten)
{
    Probe::Oscilloscope params = ScopeParams(48000, 0.01f, 0.001f, 0.005f, 0.001f);
    params.set_trig_level(10.0f);
    params.set_y_scale(1.0f);
    ReadyScope probe(ScopeSetting(8, params, {{{Configuration::INPUT}, {0}}, {{Configuration::INPUT}, {1}}}), 48000);
    // Both channels carry the same signal, so the zeros expected from the second configuration
    // come from its channel and not from the input.
    FeedChannels(probe, Configuration::INPUT, std::vector<float>(1000, 0.5f), std::vector<float>(1000, 0.5f));
    probe.Analyse();
    const ProbeSetting result = probe.GetData(0.1);
    EXPECT_EQ(result.returned_display_points(), 8);
    EXPECT_EQ(Outputs(result, 0, 8), std::vector<float>(8, 0.5f));
    EXPECT_EQ(Outputs(result, 1, 8), std::vector<float>(8, 0.0f));
}

TEST(Oscilloscope, NothingPublishedWithoutAudio)
{
    ReadyScope probe(ScopeSetting(8, ScopeParams()), 48000);
    probe.Analyse();
    EXPECT_EQ(probe.GetData(0.1).returned_display_points(), 0);
}

struct ParamChange
{
    const char* name;
    std::function<void(Probe::Oscilloscope&)> change;
    // The expected return of ApplyProbeSetting: true means that the probe has to be built anew.
    bool bRecreates;
};

TEST(Oscilloscope, WhatChangesInPlace)
{
    // The three parameters that recreate the probe go into the sizes fixed at construction, such
    // as the capture length; the other six only move or scale things within those sizes.
    const ParamChange cases[] = {
        {"trig_level", [](Probe::Oscilloscope& p) { p.set_trig_level(0.3f); }, false},
        {"hold_on", [](Probe::Oscilloscope& p) { p.set_hold_on(0.2f); }, false},
        {"time", [](Probe::Oscilloscope& p) { p.set_time(0.25f); }, false},
        {"pre_delay", [](Probe::Oscilloscope& p) { p.set_pre_delay(0.01f); }, false},
        {"y_scale", [](Probe::Oscilloscope& p) { p.set_y_scale(3.0f); }, false},
        {"y_auto", [](Probe::Oscilloscope& p) { p.set_y_auto(1); }, false},
        {"max_time", [](Probe::Oscilloscope& p) { p.set_max_time(0.9f); }, true},
        {"max_pre_delay", [](Probe::Oscilloscope& p) { p.set_max_pre_delay(0.2f); }, true},
        {"internal_rate", [](Probe::Oscilloscope& p) { p.set_internal_rate(9600); }, true},
    };
    for (const ParamChange& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Probe and parameters start afresh for each case, so exactly one field differs and no
        // earlier queued setting is compared against.
        ReadyScope probe(ScopeSetting(64, ScopeParams()), 48000);
        Probe::Oscilloscope next = ScopeParams();
        c.change(next);
        EXPECT_EQ(probe.ApplyProbeSetting(ScopeSetting(64, next), 48000, 0), c.bRecreates);
    }
}

TEST(Oscilloscope, AQueuedScaleReachesTheNextResult)
{
    Probe::Oscilloscope params = ScopeParams(48000, 0.01f, 0.001f, 0.005f, 0.001f);
    params.set_trig_level(10.0f);
    ReadyScope probe(ScopeSetting(8, params), 48000);
    params.set_y_scale(4.0f);
    ASSERT_FALSE(probe.ApplyProbeSetting(ScopeSetting(8, params), 48000, 0));
    // 100 samples at a decimation of 1 stay below the publish step of 128, so audio alone would
    // not bring a result here.
    FeedChannels(probe, Configuration::INPUT, std::vector<float>(100, 0.5f));
    probe.Analyse();  // publishes at once: a setting came
    const ProbeSetting result = probe.GetData(0.1);
    ASSERT_EQ(result.returned_display_points(), 8);
    // 0.5 x 4. Only the first point is compared, since 100 values do not fill the window of 0.005
    // x 48000 = 240.
    EXPECT_FLOAT_EQ(result.configurations(0).output(0), 2.0f);
    Probe::Oscilloscope packed;
    ASSERT_TRUE(result.probe_specific_setting().UnpackTo(&packed));
    EXPECT_FLOAT_EQ(packed.y_scale(), 4.0f);
}

TEST(Oscilloscope, FeedAndAnalyseNeverAllocateAlsoAfterAQueuedSetting)
{
    Probe::Oscilloscope params = ScopeParams();
    params.set_trig_level(0.1f);
    ReadyScope probe(ScopeSetting(512, params, {{{Configuration::INPUT, Configuration::OUTPUT}, {0, 1}}}), 48000);
    std::vector<float> left(256), right(256);
    // A square wave with a period of 64, four periods to a block. It rises from -0.5 to 0.5 at
    // each block start too, so it crosses both levels used here, 0.1 and 0.2, again and again.
    for (int i = 0; i < 256; ++i)
        left[static_cast<std::size_t>(i)] = right[static_cast<std::size_t>(i)] = (i % 64) < 32 ? 0.5f : -0.5f;
    // Raw pointers to buffers made beforehand: building vectors for each feed would allocate
    // inside the checked stretch.
    float* apBuffers[2] = {left.data(), right.data()};
    auto run = [&] {
        quorvel_test::ScopedAllocationCheck check;
        for (int i = 0; i < 400; ++i)
        {
            probe.Feed(apBuffers, Configuration::INPUT, 2, 256);
            probe.Feed(apBuffers, Configuration::OUTPUT, 2, 256);
            probe.Analyse();
        }
        // Read while the check is still alive; GetData and ApplyProbeSetting stay outside it, as
        // only the audio calls are held to zero.
        return check.Calls();
    };
    EXPECT_EQ(run(), 0);
    // Proves that the first run did publish, so its zero does not come from a probe that sat idle.
    EXPECT_EQ(probe.GetData(0.1).returned_display_points(), 512);
    params.set_trig_level(0.2f);
    ASSERT_FALSE(probe.ApplyProbeSetting(ScopeSetting(512, params, {{{Configuration::INPUT, Configuration::OUTPUT},
                                                                       {0, 1}}}),
                                         48000, 0));
    // The second run is the one in which the audio side picks up the queued level.
    EXPECT_EQ(run(), 0);
}

}  // namespace
}  // namespace Quorvel::Probes
