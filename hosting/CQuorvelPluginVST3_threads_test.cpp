// Process on an audio thread against the forwarder's registration and ticks
// on the main queue, GetState on a control thread, and destruction.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hosting/CQuorvelPluginVST3.h"
#include "hosting/testing/FakeVst2Fixture.h"
#include "hosting/vst3/CQuorvelVST3ParameterForwarder.h"

TEST(CQuorvelPluginVST3Threads, ProcessRacesRegistrationStateAndDestruction)
{
    const std::string bundle = std::string(QUORVEL_HOSTING_FIXTURES) + "/Fake3OutputChanges.vst3";
    CQuorvelPluginPagetable table = hosting_test::MakePageTable(1, 2);
    table.plugin_id = "{01000000-0000-0000-0000-000000000000}";
    for (int round = 0; round < 4; ++round) {
        auto plugin = std::make_unique<CQuorvelPluginVST3>(1, nullptr, nullptr);
        ASSERT_EQ(plugin->LoadWithPagetable(bundle, 48000, false, 64, &table), 1);
        if (round == 0) {
            // The fixture's log is not for threads.
            void* handle = ::dlopen((bundle + "/Contents/x86_64-linux/Fake3OutputChanges.so").c_str(),
                                    RTLD_NOW | RTLD_NOLOAD);
            ASSERT_NE(handle, nullptr);
            reinterpret_cast<void (*)(bool)>(::dlsym(handle, "FakeSetLogging"))(false);
            ::dlclose(handle);
        }
        std::atomic<bool> run{true};
        std::thread audio([&] {
            std::vector<float> a(64, 0.5f), b(64, 0.5f), c(64), d(64);
            float* in[2] = {a.data(), b.data()};
            float* out[2] = {c.data(), d.data()};
            while (run.load())
                plugin->Process(in, out, 64, nullptr);
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(120);
        int i = 0;
        while (std::chrono::steady_clock::now() < end) {
            plugin->SetParameter(i % 2, 0.01f * static_cast<float>(i % 100), false);
            plugin->SetParameter(2, 0.75f, false);
            plugin->GetState();
            ++i;
        }
        run.store(false);
        audio.join();
        EXPECT_TRUE(plugin->HasOutputChanges());
        plugin.reset();  // while the forwarder's timer may be ticking
    }
}
