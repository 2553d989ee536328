/*
 * Checks the plug-in behaviour shared by the formats, mostly through CQuorvelPluginVST2 objects
 * loaded with small fixture plug-ins. The tests cover the choice of class for a path, the values
 * before and after a refused load, the external threshold with its texts and gains, the per-path
 * lock, and the dry outputs. Threshold and dry-path tests first build a page table and load with
 * it, because the table decides which parameter is the threshold and whether the dry signal is
 * delayed. RunDry feeds numbered frames through Process, so that a delay can be read straight from
 * the sample values.
 */
#include "hosting/CQuorvelPlugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "hosting/CQuorvelPluginVST2.h"
#include "hosting/CQuorvelPluginVST3.h"
#include "hosting/testing/FakeVst2Fixture.h"

using namespace hosting_test;

TEST(CQuorvelPlugin, CreatePluginPicksTheFormatFromTheCaseSensitiveExtension)
{
    // The second path ends in .so and still gives the VST3 class, so a .vst3 directory further up
    // the path is enough.
    for (const char* path : {"/x/Comp.vst3", "/a.vst3/inner/Comp.so"}) {
        auto plugin = CQuorvelPlugin::CreatePlugin(path, 4, nullptr, nullptr);
        ASSERT_NE(dynamic_cast<CQuorvelPluginVST3*>(plugin.get()), nullptr) << path;
        EXPECT_EQ(plugin->GetId(), 4);
    }
    // Upper case, a bare ".vst" and an empty path are no errors here: whatever is not recognised
    // as VST3 becomes a VST2 object.
    for (const char* path : {"/x/Comp.VST3", ".vst", "", "/usr/lib/vst/Comp.so"}) {
        auto plugin = CQuorvelPlugin::CreatePlugin(path, 3, nullptr, nullptr);
        ASSERT_NE(dynamic_cast<CQuorvelPluginVST2*>(plugin.get()), nullptr) << path;
        EXPECT_EQ(plugin->GetId(), 3);
    }
}

// Nothing is loaded here, so these are the values a caller sees before any host data arrives: -1
// for tempo and position, but a transport that counts as playing.
TEST(CQuorvelPlugin, FreshPluginAnswersItsStartingValues)
{
    CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
    EXPECT_EQ(plugin.GetTempo(), -1.0f);
    EXPECT_TRUE(plugin.IsTransportPlaying());
    EXPECT_EQ(plugin.GetPpqPosition(), -1.0);
    EXPECT_EQ(plugin.GetBlockSize(), 0);
    EXPECT_FALSE(plugin.VendorQuery4(1));
    EXPECT_EQ(plugin.GetModuleChannelFactor(), 1);
    EXPECT_EQ(plugin.GetThresholdValue(), 0.5f);
}

// The path names the same fixture that other tests load successfully, so the answer 7 comes from
// the null table. The path, map type and input count must still hold their unloaded values
// afterwards.
TEST(CQuorvelPlugin, LoadWithoutPageTableAnswers7AndChangesNothing)
{
    CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
    EXPECT_EQ(plugin.LoadWithPagetable(FakePath("FakePlain"), 48000, false, 256, nullptr), 7);
    EXPECT_EQ(plugin.GetPath(), "");
    EXPECT_EQ(plugin.GetPageTable().map_type, -1);
    EXPECT_EQ(plugin.GetNumInputs(), -1);
}

// The second argument of MakePageTable places the threshold at index 2. Its neighbours, and the
// negative index -1, must answer false rather than be looked up.
TEST(CQuorvelPlugin, ThresholdParameterNeedsTheExternalThresholdAndAVirtualEntry)
{
    CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
    CQuorvelPluginPagetable table = MakePageTable(1, 2);
    ASSERT_EQ(plugin.LoadWithPagetable(FakePath("FakePlain"), 48000, false, 256, &table), 1);
    EXPECT_TRUE(plugin.IsThresholdParameter(2));
    EXPECT_FALSE(plugin.IsThresholdParameter(1));
    EXPECT_FALSE(plugin.IsThresholdParameter(4));
    EXPECT_FALSE(plugin.IsThresholdParameter(-1));

    table.external_threshold = 0.0f;
    CQuorvelPluginVST2 off(1, nullptr, nullptr);
    ASSERT_EQ(off.LoadWithPagetable(FakePath("FakePlain"), 48000, false, 256, &table), 1);
    EXPECT_FALSE(off.IsThresholdParameter(2));
    // NaN compares unequal to zero, so it leaves the external threshold switched on; only the 0.0f
    // above turns it off.
    table.external_threshold = std::nanf("");
    CQuorvelPluginVST2 nan(2, nullptr, nullptr);
    ASSERT_EQ(nan.LoadWithPagetable(FakePath("FakePlain"), 48000, false, 256, &table), 1);
    EXPECT_TRUE(nan.IsThresholdParameter(2));
}

// The threshold value v in 0..1 stands for 40 - 80v dB, so a higher value means a lower threshold:
// 0.25 is 20 dB, 0.5 is 0 dB and 0.75 is -20 dB.
TEST(CQuorvelPlugin, ThresholdTextsAndGains)
{
    CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
    CQuorvelPluginPagetable table = MakePageTable(1, 0);
    ASSERT_EQ(plugin.LoadWithPagetable(FakePath("FakePlain"), 48000, false, 256, &table), 1);

    struct Case {
        const char* text;
        float value;
    };
    // "50" and "-50" lie outside ±40 dB and stop at the ends, 0 and 1. "abc" is accepted and reads
    // as 0 dB, which is 0.5.
    for (const Case& c : {Case{"50", 0.0f}, Case{"-50", 1.0f}, Case{"0", 0.5f}, Case{"abc", 0.5f},
                          Case{"20", 0.25f}, Case{"40", 0.0f}}) {
        // -7 is no possible result, so a parse that returns true without writing the value is
        // caught.
        float value = -7.0f;
        EXPECT_TRUE(plugin.ParseParameterText(0, c.text, &value)) << c.text;
        EXPECT_FLOAT_EQ(value, c.value) << c.text;
    }

    // At 0.75 the threshold is -20 dB, so the input is raised by 20 dB (factor 10) and the output
    // lowered by the same amount (0.1). The two gains multiply to 1.
    plugin.SetParameter(0, 0.75f, false);
    EXPECT_EQ(plugin.GetParameterDisplay(0, 64), "-20");
    EXPECT_FLOAT_EQ(plugin.GetInputGainTarget(), 10.0f);
    EXPECT_FLOAT_EQ(plugin.GetOutputGainTarget(), 0.1f);
    // The display for a given value is computed from the argument, not from the 0.75 held at this
    // point.
    EXPECT_EQ(plugin.GetParameterDisplayForValue(0, 64, 0.25f), "20");
    EXPECT_EQ(plugin.GetParameterLabel(0, 64), "dB");
    EXPECT_EQ(plugin.GetParameterName(0, 64), "Threshold");
    EXPECT_EQ(plugin.GetParameterSteps(0), 0);
    EXPECT_FALSE(plugin.IsParameterStepped(0));
    plugin.SetParameter(0, 0.5f, false);
    EXPECT_FLOAT_EQ(plugin.GetInputGainTarget(), 1.0f);
    EXPECT_FLOAT_EQ(plugin.GetOutputGainTarget(), 1.0f);
}

TEST(CQuorvelPlugin, PathLockSerialisesOnePathAndLeavesOthersFree)
{
    // The temporary lock is released at the end of this statement; only the mutex's address is
    // kept, to compare with later locks of the same path.
    std::mutex* one = CQuorvelPlugin::LockPluginPath("/one").mutex();
    ASSERT_NE(one, nullptr);
    std::atomic<bool> taken{false};
    std::atomic<bool> release{false};
    // The lock has to be held by another thread, since calling try_lock on a std::mutex the
    // calling thread already owns is undefined.
    std::thread holder([&] {
        auto lock = CQuorvelPlugin::LockPluginPath("/one");
        taken = true;
        while (!release.load())
            std::this_thread::yield();
    });
    // A failed ASSERT returns from the test at once, and destroying a joinable std::thread
    // terminates the process. This object is declared after the thread, so it is destroyed first
    // and joins it.
    struct Join {
        std::atomic<bool>& release;
        std::thread& thread;
        ~Join()
        {
            // The flag must be set before the join, or the holder would spin forever and the join
            // would never return.
            release = true;
            if (thread.joinable()) thread.join();
        }
    } join{release, holder};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!taken.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(taken.load());

    // The path's one mutex is held by the other thread; another path is free.
    const bool free = one->try_lock();
    // If the lock was wrongly obtained it is given back, so that the test fails on the expectation
    // below instead of blocking when it locks "/one" again.
    if (free)
        one->unlock();
    EXPECT_FALSE(free);
    {
        auto two = CQuorvelPlugin::LockPluginPath("/two");
        EXPECT_TRUE(two.owns_lock());
        EXPECT_NE(two.mutex(), one);
    }
    // After this join the guard's destructor finds nothing left to join, and the path's lock can
    // be taken again, on the same mutex as at the start.
    release = true;
    holder.join();
    auto again = CQuorvelPlugin::LockPluginPath("/one");
    EXPECT_TRUE(again.owns_lock());
    EXPECT_EQ(again.mutex(), one);
}

namespace {

// Runs `total` frames of a counting signal through Process in blocks and
// returns the dry output of channel 0.
std::vector<float> RunDry(CQuorvelPlugin& plugin, int total, int block, int channels = 2)
{
    std::vector<float> dry;
    std::vector<std::vector<float>> in(2, std::vector<float>(static_cast<size_t>(block)));
    std::vector<std::vector<float>> out = in, dryOut = in;
    float* inputs[2] = {in[0].data(), in[1].data()};
    float* outputs[2] = {out[0].data(), out[1].data()};
    float* dryOutputs[2] = {dryOut[0].data(), dryOut[1].data()};
    // Whole blocks are run, so the result has exactly `total` frames only when that is a multiple
    // of `block`.
    for (int done = 0; done < total; done += block) {
        // Frame n carries n + 1 on channel 0 and n + 100001 on channel 1. No input sample is 0, so
        // a 0 in the dry output can only be the silence before the delayed signal. The numbers
        // stay small enough for a float to hold them exactly.
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < block; ++s)
                in[ch][static_cast<size_t>(s)] = static_cast<float>(done + s + 1 + 100000 * ch);
        // -1 is neither signal nor silence, so a dry frame that Process leaves unwritten shows up
        // in the comparison.
        for (auto& d : dryOut)
            std::fill(d.begin(), d.end(), -1.0f);
        plugin.Process(inputs, 2, outputs, 2, block, dryOutputs);
        dry.insert(dry.end(), dryOut[0].begin(), dryOut[0].end());
        if (channels > 1) {
            for (int s = 0; s < block; ++s) {
                // Both channels must be delayed alike: where channel 0 is silent channel 1 is too,
                // and elsewhere it is exactly 100000 higher.
                const float expected = dryOut[0][static_cast<size_t>(s)] == 0.0f
                                           ? 0.0f
                                           : dryOut[0][static_cast<size_t>(s)] + 100000.0f;
                if (dryOut[1][static_cast<size_t>(s)] != expected) {
                    ADD_FAILURE() << "channel 1 differs at " << done + s;
                    return dry;
                }
            }
        }
    }
    return dry;
}

}  // namespace

TEST(CQuorvelPlugin, DryOutputsAreTheInputsDelayedByTheLatency)
{
    // The sizes include ones that are not powers of two, so that the delay line is crossed at
    // uneven places over the four blocks.
    for (int block : {256, 1025, 4096, 3000}) {
        CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
        CQuorvelPluginPagetable table = MakePageTable(CQuorvelPlugin::kCompressorMapType);
        ASSERT_EQ(plugin.LoadWithPagetable(FakePath("FakeLatency"), 48000, false, block, &table), 1);
        ASSERT_EQ(plugin.GetLatency(), 100);
        const std::vector<float> dry = RunDry(plugin, block * 4, block);
        for (size_t n = 0; n < dry.size(); ++n) {
            // With a latency of 100, frames 0 to 99 are silent and frame 100 carries 1, the first
            // input sample.
            const float expected = n < 100 ? 0.0f : static_cast<float>(n - 100 + 1);
            ASSERT_EQ(dry[n], expected) << "block " << block << " frame " << n;
        }
    }
}

TEST(CQuorvelPlugin, DryOutputsCopyStraightThroughWithoutADelay)
{
    struct Case {
        const char* fixture;
        int32_t mapType;
        bool changeChannels;
    };
    // Against the delayed test above, the first case changes the fixture, the second the map type,
    // and the third the input count after loading.
    for (const Case& c : {Case{"FakePlain", CQuorvelPlugin::kCompressorMapType, false},
                          Case{"FakeLatency", 1, false},
                          Case{"FakeLatency", CQuorvelPlugin::kCompressorMapType, true}}) {
        CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
        CQuorvelPluginPagetable table = MakePageTable(c.mapType);
        ASSERT_EQ(plugin.LoadWithPagetable(FakePath(c.fixture), 48000, false, 512, &table), 1);
        if (c.changeChannels) {
            // The plug-in now reports three inputs; the rings were built for two.
            plugin.GetEffect()->numInputs = 3;
        }
        // With the channel count changed only channel 0 is checked.
        const std::vector<float> dry = RunDry(plugin, 2048, 512, c.changeChannels ? 1 : 2);
        for (size_t n = 0; n < dry.size(); ++n)
            ASSERT_EQ(dry[n], static_cast<float>(n + 1)) << c.fixture << " " << c.mapType << " frame " << n;
        if (c.changeChannels)
            plugin.GetEffect()->numInputs = 2;
    }
}

// A NaN threshold would ramp the audio into NaN (VST3) or freeze it (VST2):
// it is refused, as is "nan" typed as its text; beyond 0..1 it stops at the
// nearer end, so the gains stay within ±40 dB.
TEST(CQuorvelPlugin, TheThresholdRefusesNaNAndStaysInItsRange)
{
    CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
    CQuorvelPluginPagetable table = MakePageTable(1, 0);
    ASSERT_EQ(plugin.LoadWithPagetable(FakePath("FakePlain"), 48000, false, 256, &table), 1);
    for (const char* text : {"nan", "NaN", "-nan"}) {
        float value = -7.0f;
        EXPECT_FALSE(plugin.ParseParameterText(0, text, &value)) << text;
        EXPECT_EQ(value, -7.0f) << text;
    }
    // 0.75 differs from the starting 0.5, so the check after the NaN shows that the old value was
    // kept and not reset.
    plugin.SetParameter(0, 0.75f, false);
    plugin.SetParameter(0, std::nanf(""), false);
    EXPECT_FLOAT_EQ(plugin.GetThresholdValue(), 0.75f);
    EXPECT_FLOAT_EQ(plugin.GetInputGainTarget(), 10.0f);
    struct Case {
        float value;
        float held;
        float input;
    };
    // 7 is held as 1, which is -40 dB and an input gain of 100; -3 is held as 0, which is 40 dB
    // and 0.01. Infinity can be ordered, so unlike NaN it is clamped.
    for (const Case& c : {Case{7.0f, 1.0f, 100.0f}, Case{-3.0f, 0.0f, 0.01f},
                          Case{std::numeric_limits<float>::infinity(), 1.0f, 100.0f}}) {
        plugin.SetParameter(0, c.value, false);
        EXPECT_FLOAT_EQ(plugin.GetThresholdValue(), c.held) << c.value;
        EXPECT_FLOAT_EQ(plugin.GetInputGainTarget(), c.input) << c.value;
        EXPECT_FLOAT_EQ(plugin.GetOutputGainTarget(), 1.0f / c.input) << c.value;
    }
}

// A latency beyond four seconds at 192 kHz (or one that overflows) reads as
// none: no ring is sized by it and the dry path is undelayed.
TEST(CQuorvelPlugin, AHostedLatencyBeyondTheLimitIsRefused)
{
    struct Case {
        const char* fixture;
        int latency;
    };
    // The limit itself is still accepted; only latencies above it read as 0.
    for (const Case& c : {Case{"FakeLatencyHuge", 0}, Case{"FakeLatencyLarge", 0},
                          Case{"FakeLatencyLimit", CQuorvelPlugin::kMaxHostedLatency}}) {
        CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
        CQuorvelPluginPagetable table = MakePageTable(CQuorvelPlugin::kCompressorMapType);
        ASSERT_EQ(plugin.LoadWithPagetable(FakePath(c.fixture), 48000, false, 256, &table), 1);
        EXPECT_EQ(plugin.GetLatency(), c.latency) << c.fixture;
        const std::vector<float> dry = RunDry(plugin, 512, 256);
        // Frame 10 carries 11 when undelayed. At the limit the delay is far longer than the 512
        // frames run, so the same frame is still silent.
        EXPECT_EQ(dry[10], c.latency == 0 ? 11.0f : 0.0f) << c.fixture;
    }
}
