#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "hosting/CQuorvelPluginMux.h"
#include "hosting/testing/FakeVst2Fixture.h"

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

    std::thread audio([&] {
        std::vector<std::vector<float>> buffers(6, std::vector<float>(256, 0.25f));
        float* inputs[2] = {buffers[0].data(), buffers[1].data()};
        float* outputs[2] = {buffers[2].data(), buffers[3].data()};
        float* dry[2] = {buffers[4].data(), buffers[5].data()};
        while (!done.load()) {
            for (int32_t h = 0; h < 3; ++h) {
                mux.SlotProcess(h, inputs, outputs, 256, dry);
                (void)mux.GetSubPluginBlockSize(h);
            }
            blocks.fetch_add(1);
        }
    });
    // A failed assertion returns early: stop and join the audio thread before
    // the multiplexer goes (a joinable thread's destructor terminates).
    struct StopAndJoin {
        std::atomic<bool>& done;
        std::thread& thread;
        ~StopAndJoin()
        {
            done = true;
            if (thread.joinable()) thread.join();
        }
    } stopAudio{done, audio};

    for (int round = 0; round < 150; ++round) {
        const char* fixture = (round % 2 == 0) ? "FakeLatency" : "FakePlain";
        const int32_t handle = mux.LoadPluginIntoSlot(FakePath(fixture));
        ASSERT_GE(handle, 0);
        const SubPluginLoadRequest request = MakeLoadRequest(handle, fixture, &table);
        ASSERT_EQ(mux.LoadPluginByPath(request), 1);
        mux.SlotSetParameter(handle, 0, 0.25f * static_cast<float>(round % 4), false);
        mux.SlotSetBlockSize(handle, 128 + round);
        if (round % 3 == 0) {
            ASSERT_EQ(mux.LoadPluginByPath(request), 1);
        }
        mux.UnloadPluginFromSlot(handle, false);
    }
    while (blocks.load() < 10) {
    }
    done = true;
    audio.join();
    EXPECT_GT(blocks.load(), 0);
}
