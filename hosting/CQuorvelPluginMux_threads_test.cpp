#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "hosting/CQuorvelPluginMux.h"
#include "hosting/testing/FakeVst2Fixture.h"
#include "hosting/testing/StopAndJoin.h"

using namespace hosting_test;

// One thread loads, replaces and unloads plug-ins while the audio thread
// keeps processing every handle: the use counts keep each plug-in alive for
// the length of a call (run under ASan and TSan).
TEST(CQuorvelPluginMuxThreads, LoadingAndUnloadingWhileTheAudioThreadProcesses)
{
    CQuorvelPluginMux mux(48000, 4, 2);
    CQuorvelPluginPagetable table = MakePageTable(CQuorvelPlugin::kCompressorMapType, 0, 2.0f, 0.5f);
    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    std::atomic<int32_t> current{-1};  // the handle of this round's load

    std::thread audio([&] {
        std::vector<std::vector<float>> buffers(6, std::vector<float>(256, 0.25f));
        float* inputs[2] = {buffers[0].data(), buffers[1].data()};
        float* outputs[2] = {buffers[2].data(), buffers[3].data()};
        float* dry[2] = {buffers[4].data(), buffers[5].data()};
        while (!done.load()) {
            for (int32_t h = 0; h < 3; ++h) {
                mux.SlotProcess(h, inputs, 2, outputs, 2, 256, dry);
                (void)mux.GetSubPluginBlockSize(h);
            }
            mux.SlotProcess(current.load(), inputs, 2, outputs, 2, 256, dry);
            blocks.fetch_add(1);
        }
    });
    // A failed assertion returns early: stop and join the audio thread before
    // the multiplexer goes (a joinable thread's destructor terminates).
    hosting_test::StopAndJoin stopAudio{done, audio};

    const FakeLog latency("FakeLatency");
    const FakeLog plain("FakePlain");
    ASSERT_TRUE(latency.Loaded() && plain.Loaded());
    for (int round = 0; round < 150; ++round) {
        const char* fixture = (round % 2 == 0) ? "FakeLatency" : "FakePlain";
        const FakeLog& log = (round % 2 == 0) ? latency : plain;
        const int32_t handle = mux.LoadPluginIntoSlot(FakePath(fixture));
        ASSERT_GE(handle, 0);
        current = handle;
        const SubPluginLoadRequest request = MakeLoadRequest(handle, fixture, &table);
        ASSERT_EQ(mux.LoadPluginByPath(request), 1);
        mux.SlotSetParameter(handle, 0, 0.25f * static_cast<float>(round % 4), false);
        mux.SlotSetBlockSize(handle, 128 + round);
        if (round % 3 == 0) {
            ASSERT_EQ(mux.LoadPluginByPath(request), 1);
        }
        // The unload comes only after the audio thread has run this plug-in.
        const int before = log.ProcessCount();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (log.ProcessCount() == before)
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the audio thread never ran round " << round;
        mux.UnloadPluginFromSlot(handle, false);
    }
    while (blocks.load() < 10) {
    }
    done = true;
    audio.join();
    EXPECT_GT(blocks.load(), 0);
}

// The audio thread is held inside the plug-in when the unload meets it: the
// unload takes the plug-in out of its slot at once but closes it only after
// the audio thread has left it.
TEST(CQuorvelPluginMuxThreads, AnUnloadWaitsForTheAudioThreadInsideThePlugin)
{
    CQuorvelPluginMux mux(48000, 4, 2);
    const CQuorvelPluginPagetable table = MakePageTable(CQuorvelPlugin::kCompressorMapType);
    const FakeLog log("FakeNoPrograms");
    ASSERT_TRUE(log.Loaded());
    const int32_t handle = mux.LoadPluginIntoSlot(FakePath("FakeNoPrograms"));
    ASSERT_GE(handle, 0);
    ASSERT_EQ(mux.LoadPluginByPath(MakeLoadRequest(handle, "FakeNoPrograms", &table)), 1);
    ASSERT_EQ(mux.SlotGetNumInputs(handle), 2);
    const int closesBefore = log.CloseCount();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto waitFor = [&](auto&& condition) {
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return condition();
    };

    log.HoldProcess(true);
    std::atomic<bool> audioDone{false};
    std::thread audio([&] {
        std::vector<std::vector<float>> buffers(6, std::vector<float>(64, 0.25f));
        float* inputs[2] = {buffers[0].data(), buffers[1].data()};
        float* outputs[2] = {buffers[2].data(), buffers[3].data()};
        float* dry[2] = {buffers[4].data(), buffers[5].data()};
        mux.SlotProcess(handle, inputs, 2, outputs, 2, 64, dry);
        audioDone = true;
    });
    std::atomic<bool> unloaded{false};
    std::thread unloader;
    struct Release {
        const FakeLog& log;
        std::thread& audio;
        std::thread& unloader;
        ~Release()
        {
            log.HoldProcess(false);
            if (audio.joinable()) audio.join();
            if (unloader.joinable()) unloader.join();
        }
    } release{log, audio, unloader};

    ASSERT_TRUE(waitFor([&] { return log.InsideProcess() == 1; })) << "the audio thread never entered the plug-in";
    unloader = std::thread([&] {
        mux.UnloadPluginFromSlot(handle, false);
        unloaded = true;
    });
    // The slot is empty to every other caller once the unload has swapped it out.
    ASSERT_TRUE(waitFor([&] { return mux.SlotGetNumInputs(handle) == -1; })) << "the unload never took the slot";
    EXPECT_EQ(log.InsideProcess(), 1);
    EXPECT_EQ(log.CloseCount(), closesBefore);
    EXPECT_FALSE(unloaded.load());
    EXPECT_FALSE(audioDone.load());

    log.HoldProcess(false);
    audio.join();
    unloader.join();
    EXPECT_TRUE(unloaded.load());
    EXPECT_EQ(log.CloseCount(), closesBefore + 1);
    EXPECT_FALSE(log.ClosedWhileInside());
}
