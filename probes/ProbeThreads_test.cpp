// Probes fed and analysed on an audio thread while the control side reads,
// updates, rebuilds and replaces them (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/CQuorvelSignalMetering.h"
#include "probes/ProbeValidation.h"
#include "probes/QuorvelProbes.h"
#include "probes/testing/LoudnessTestSupport.h"
#include "probes/testing/ProbeTestSettings.h"

namespace Quorvel::Probes {
namespace {

using namespace Testing;

// One thread feeds stereo blocks of 256 frames while this one updates and rebuilds probes,
// replaces the one in slot 3 and switches the sample rate. The test asserts only that display
// points were read; races are left to ThreadSanitizer to report.
TEST(ProbeThreads, FeedsAndQueuesStayCleanDuringReconfiguration)
{
    CQuorvelSignalMetering metering(6, 6);
    metering.SetProbeFactory(&CreateQuorvelProbe);
    metering.SetProbeValidator(&IsValidProbeSetting);
    metering.SetMeteringSampleRate(48000);
    const ConfigurationSpec stereo{{Configuration::INPUT, Configuration::OUTPUT}, {0, 1}};
    Probe::Oscilloscope scope = ScopeParams(4800, 0.1f, 0.01f, 0.05f, 0.005f);
    scope.set_trig_level(0.2f);
    // The slot numbers are asserted because the loop below addresses the probes by them.
    ASSERT_EQ(metering.AddProbe(GrabberSetting(256, 4800, {stereo})), 0);
    ASSERT_EQ(metering.AddProbe(ScopeSetting(256, scope, {stereo})), 1);
    ASSERT_EQ(metering.AddProbe(GrabberSetting(128, 0, {stereo}, 16)), 2);

    std::atomic<bool> bStop{false};
    std::atomic<bool> bReconfigure{true};
    std::atomic<int> iBlocks{0};
    std::thread audio([&] {
        std::vector<float> left(256), right(256);
        float* apBuffers[2] = {left.data(), right.data()};
        int iPhase = 0;
        while (!bStop.load())
        {
            // iPhase runs on across blocks, so the square wave has no seam. Its period of 97
            // frames does not divide 256, which moves the edges through the block, and ±0.5
            // crosses each trigger level used here.
            for (int i = 0; i < 256; ++i, ++iPhase)
                left[static_cast<std::size_t>(i)] = right[static_cast<std::size_t>(i)] =
                    (iPhase % 97) < 48 ? 0.5f : -0.5f;
            // Every 64 blocks the latency flips: 0 for blocks 0 to 63, 32 for 64 to 127. Once
            // bReconfigure is false it stays 0.
            metering.UpdateMeteringLatency(bReconfigure.load() && (iBlocks.load() / 64) % 2 ? 32 : 0);
            metering.FeedProbes(apBuffers, Configuration::INPUT, 2, 256);
            // No configuration here listens to the sidechain, so this feeds a position without
            // takers.
            metering.FeedProbesAtPosition(Configuration::SIDECHAIN, 256);
            metering.FeedProbes(apBuffers, Configuration::OUTPUT, 2, 256);
            iBlocks.fetch_add(1);
        }
    });

    int iPoints = 0;
    for (int round = 0; round < 300; ++round)
    {
        const int iSeen = iBlocks.load();
        while (iBlocks.load() == iSeen)  // interleave with the audio side
            std::this_thread::yield();
        // In place: the method and the trigger level; re-created: the points.
        metering.SetProbe(0, GrabberSetting(256, 4800, {stereo}, 0, round % 5));
        scope.set_trig_level(0.1f + 0.001f * static_cast<float>(round % 50));
        metering.SetProbe(1, ScopeSetting(256, scope, {stereo}));
        // Round 0 asks for 96 points, round 10 for 128, round 20 for 96 again, so each of these
        // calls changes the size.
        if (round % 10 == 0)
            metering.SetProbe(2, GrabberSetting(round % 20 ? 128 : 96, 0, {stereo}, 16));
        // In round 0 slot 3 has not been filled yet, so the first destroy meets an empty slot.
        if (round % 25 == 0)
        {
            metering.DestroyProbe(3);
            metering.AddProbe(GrabberSetting(64, 9600, {stereo}));
        }
        for (int id = 0; id < 4; ++id)
            iPoints += metering.GetProbeData(id).returned_display_points();
        // Rounds 50 and 250 switch to 96 kHz, round 150 back to 48 kHz; the settled phase
        // therefore runs at 96 kHz.
        if (round % 100 == 50)
            metering.SetMeteringSampleRate(round % 200 == 50 ? 96000 : 48000);
        std::this_thread::yield();
    }
    // Settled: results keep crossing over.
    bReconfigure.store(false);
    metering.SetProbe(2, GrabberSetting(128, 0, {stereo}, 16));
    // Each pass waits for a block to finish, so the limit counts audio progress, not spins. If no
    // result comes, the loop ends by itself.
    for (int i = 0; i < 100000 && metering.GetProbeData(2).returned_display_points() == 0; ++i)
    {
        const int iSeen = iBlocks.load();
        while (iBlocks.load() == iSeen)
            std::this_thread::yield();
    }
    // The audio thread uses locals of this test by reference, so it is joined before they go out
    // of scope. The last reads then pick up what it left behind.
    bStop.store(true);
    audio.join();
    for (int id = 0; id < 4; ++id)
        iPoints += metering.GetProbeData(id).returned_display_points();
    EXPECT_GT(iPoints, 0) << "results crossed over";
}

// Gain changes cross to meters that are being fed: the loudness and peak
// meters take them between blocks.
TEST(ProbeThreads, MeterGainChangesDuringFeedingStayClean)
{
    CQuorvelSignalMetering metering(6, 6);
    metering.SetProbeFactory(&CreateQuorvelProbe);
    metering.SetProbeValidator(&IsValidProbeSetting);
    metering.SetMeteringSampleRate(48000);
    const ConfigurationSpec stereo{{Configuration::OUTPUT}, {0, 1}};
    // Both builders vary nothing but the gain, so successive settings for a slot differ in that
    // one value.
    auto loudness = [&](float fGain) {
        return LoudnessSetting(8, fGain, {{stereo, LoudnessType::MOMENTARY}, {stereo, LoudnessType::INTEGRATED}});
    };
    auto peak = [&](float fGain) {
        ProbeSetting setting;
        setting.set_type(ProbeSetting::PEAK_METER);
        setting.set_display_points(32);
        Probe::PeakMeter meter;
        meter.set_internal_sample_rate(1000);
        meter.set_gain(fGain);
        meter.set_true_peak(true);
        setting.mutable_probe_specific_setting()->PackFrom(meter);
        AddConfiguration(setting, stereo);
        return setting;
    };
    ASSERT_EQ(metering.AddProbe(loudness(1.0f)), 0);
    ASSERT_EQ(metering.AddProbe(peak(1.0f)), 1);

    std::atomic<bool> bStop{false};
    std::atomic<int> iBlocks{0};
    std::thread audio([&] {
        std::vector<float> left = Tone(256, 997.0, 0.3f), right = left;
        float* apBuffers[2] = {left.data(), right.data()};
        while (!bStop.load())
        {
            metering.FeedProbes(apBuffers, Configuration::OUTPUT, 2, 256);
            iBlocks.fetch_add(1);
        }
    });
    int iPoints = 0;
    for (int round = 0; round < 400; ++round)
    {
        const int iSeen = iBlocks.load();
        // Four more finished blocks, 1,024 frames, lie between two gain changes.
        while (iBlocks.load() < iSeen + 4)
            std::this_thread::yield();
        // The gain steps from 0.50 to 0.56 and starts over, so neighbouring rounds always differ.
        const float fGain = 0.5f + 0.01f * static_cast<float>(round % 7);
        // EXPECT, not ASSERT: leaving the function while the thread is joinable would end the
        // program in std::terminate.
        EXPECT_TRUE(metering.SetProbe(0, loudness(fGain)));
        EXPECT_TRUE(metering.SetProbe(1, peak(fGain)));
        iPoints += metering.GetProbeData(0).returned_display_points();
        iPoints += metering.GetProbeData(1).returned_display_points();
    }
    bStop.store(true);
    audio.join();
    EXPECT_GT(iPoints, 0);
}

}  // namespace
}  // namespace Quorvel::Probes
