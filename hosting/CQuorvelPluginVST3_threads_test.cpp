// Process on an audio thread against the forwarder's registration and ticks
// on the main queue, GetState on a control thread, and destruction.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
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
                plugin->Process(in, 2, out, 2, 64, nullptr);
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

namespace {

// The fake's test controls, through its module's exports.
struct Fake3Controls {
    explicit Fake3Controls(const std::string& so) : handle(::dlopen(so.c_str(), RTLD_NOW | RTLD_NOLOAD))
    {
        if (handle == nullptr)
            return;
        setLogging = reinterpret_cast<void (*)(bool)>(::dlsym(handle, "FakeSetLogging"));
        hold = reinterpret_cast<void (*)(bool)>(::dlsym(handle, "FakeHoldEmptyBlocks"));
        holding = reinterpret_cast<bool (*)()>(::dlsym(handle, "FakeIsHoldingEmptyBlock"));
        resetReceived = reinterpret_cast<void (*)()>(::dlsym(handle, "FakeResetReceived"));
        lastReceived = reinterpret_cast<double (*)(unsigned)>(::dlsym(handle, "FakeLastReceived"));
    }
    ~Fake3Controls()
    {
        if (handle != nullptr)
            ::dlclose(handle);
    }
    bool Ready() const { return setLogging && hold && holding && resetReceived && lastReceived; }

    void* handle;
    void (*setLogging)(bool) = nullptr;
    void (*hold)(bool) = nullptr;
    bool (*holding)() = nullptr;
    void (*resetReceived)() = nullptr;
    double (*lastReceived)(unsigned) = nullptr;
};

// Waits for a condition with a bound far beyond any loaded machine's delay.
template <typename Condition>
bool WaitFor(Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// An audio thread that checks every output sample of every block: the
// plug-in's half of the input, or the input itself when the plug-in could
// not run the block; never what the buffer held before.
class CheckedAudio {
public:
    explicit CheckedAudio(CQuorvelPluginVST3& plugin) : m_Thread([this, &plugin] { Run(plugin); }) {}
    ~CheckedAudio() { Stop(); }
    void Stop()
    {
        m_Run.store(false);
        if (m_Thread.joinable())
            m_Thread.join();
    }
    int Blocks() const { return m_Blocks.load(); }
    int PassedThrough() const { return m_PassedThrough.load(); }
    int Stale() const { return m_Stale.load(); }
    bool WaitForMoreBlocks(int more)
    {
        const int target = Blocks() + more;
        return WaitFor([&] { return Blocks() >= target; });
    }
    // Parks the thread between two blocks (the test's own gate, not the host's).
    bool Pause()
    {
        m_Pause.store(true);
        return WaitFor([&] { return m_Parked.load(); });
    }
    void Resume() { m_Pause.store(false); }

private:
    void Run(CQuorvelPluginVST3& plugin)
    {
        constexpr int kFrames = 64;
        std::vector<float> a(kFrames), b(kFrames), c(kFrames), d(kFrames);
        float* in[2] = {a.data(), b.data()};
        float* out[2] = {c.data(), d.data()};
        for (int block = 0; m_Run.load(); ++block) {
            if (m_Pause.load()) {
                m_Parked.store(true);
                while (m_Pause.load() && m_Run.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                m_Parked.store(false);
            }
            for (int s = 0; s < kFrames; ++s) {
                a[static_cast<size_t>(s)] = 0.25f + 0.001f * static_cast<float>((block + s) % 100);
                b[static_cast<size_t>(s)] = -a[static_cast<size_t>(s)];
            }
            std::fill(c.begin(), c.end(), 7.0f);
            std::fill(d.begin(), d.end(), 7.0f);
            plugin.Process(in, 2, out, 2, kFrames, nullptr);
            bool passed = true;
            int stale = 0;
            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < kFrames; ++s) {
                    const float x = in[ch][s];
                    const float y = out[ch][s];
                    if (y != x)
                        passed = false;
                    if (y != 0.5f * x && y != x)
                        ++stale;
                }
            m_Stale.fetch_add(stale);
            if (passed)
                m_PassedThrough.fetch_add(1);
            m_Blocks.fetch_add(1);
        }
    }

    std::atomic<bool> m_Run{true};
    std::atomic<bool> m_Pause{false};
    std::atomic<bool> m_Parked{false};
    std::atomic<int> m_Blocks{0};
    std::atomic<int> m_PassedThrough{0};
    std::atomic<int> m_Stale{0};
    std::thread m_Thread;
};

}  // namespace

// GetState with a pending value while the audio thread runs: no block of the
// audio thread is held up or left unwritten, and the value reaches the
// plug-in in the audio thread's next block.
TEST(CQuorvelPluginVST3Threads, EveryBlockWritesItsOutputsWhileGetStateRuns)
{
    const std::string bundle = std::string(QUORVEL_HOSTING_FIXTURES) + "/Fake3Gain.vst3";
    CQuorvelPluginPagetable table = hosting_test::MakePageTable(1);
    table.plugin_id = "{01000000-0000-0000-0000-000000000000}";
    auto plugin = std::make_unique<CQuorvelPluginVST3>(1, nullptr, nullptr);
    ASSERT_EQ(plugin->LoadWithPagetable(bundle, 48000, false, 64, &table), 1);
    Fake3Controls fake(bundle + "/Contents/x86_64-linux/Fake3Gain.so");
    ASSERT_TRUE(fake.Ready());
    fake.setLogging(false);  // the log is not for threads
    fake.resetReceived();

    CheckedAudio audio(*plugin);
    ASSERT_TRUE(audio.WaitForMoreBlocks(10));
    fake.hold(true);  // a 0-frame block run now would stall the plug-in
    // The value is still pending when GetState looks: the audio thread waits
    // between two blocks until GetState has saved or the plug-in is held.
    ASSERT_TRUE(audio.Pause());
    plugin->SetParameter(0, 0.3f, false);
    std::atomic<bool> saved{false};
    std::thread control([&] {
        EXPECT_FALSE(plugin->GetState().empty());
        saved.store(true);
    });
    ASSERT_TRUE(WaitFor([&] { return saved.load() || fake.holding(); }));
    EXPECT_TRUE(saved.load()) << "GetState holds a block up";
    audio.Resume();
    if (!saved.load())
        audio.WaitForMoreBlocks(20);  // blocks meet the held plug-in meanwhile
    fake.hold(false);
    control.join();
    ASSERT_TRUE(WaitFor([&] { return std::abs(fake.lastReceived(100) - 0.3) < 1e-6; }));
    ASSERT_TRUE(audio.WaitForMoreBlocks(2));
    audio.Stop();
    EXPECT_EQ(audio.Stale(), 0);
    EXPECT_EQ(audio.PassedThrough(), 0);  // the plug-in ran every block
    fake.setLogging(true);
}

// Before any block has run, GetState runs its own 0-frame block; a first
// block that meets it passes its inputs through, and later blocks run the
// plug-in again.
TEST(CQuorvelPluginVST3Threads, AFirstBlockMeetingGetStatesBlockPassesItsInputsThrough)
{
    const std::string bundle = std::string(QUORVEL_HOSTING_FIXTURES) + "/Fake3Gain.vst3";
    CQuorvelPluginPagetable table = hosting_test::MakePageTable(1);
    table.plugin_id = "{01000000-0000-0000-0000-000000000000}";
    auto plugin = std::make_unique<CQuorvelPluginVST3>(1, nullptr, nullptr);
    ASSERT_EQ(plugin->LoadWithPagetable(bundle, 48000, false, 64, &table), 1);
    Fake3Controls fake(bundle + "/Contents/x86_64-linux/Fake3Gain.so");
    ASSERT_TRUE(fake.Ready());
    fake.setLogging(false);
    fake.resetReceived();

    fake.hold(true);
    plugin->SetParameter(0, 0.6f, false);
    std::thread control([&] { EXPECT_FALSE(plugin->GetState().empty()); });
    ASSERT_TRUE(WaitFor([&] { return fake.holding(); }));
    // GetState's block took the value before the plug-in held it.
    EXPECT_NEAR(fake.lastReceived(100), 0.6, 1e-6);
    {
        CheckedAudio audio(*plugin);
        ASSERT_TRUE(audio.WaitForMoreBlocks(5));
        EXPECT_GE(audio.PassedThrough(), 5);
        fake.hold(false);
        control.join();
        const int passed = audio.PassedThrough();
        ASSERT_TRUE(audio.WaitForMoreBlocks(5));
        audio.Stop();
        EXPECT_EQ(audio.Stale(), 0);
        EXPECT_LE(audio.PassedThrough(), passed + 1);  // at most the block that met the release
        EXPECT_GT(audio.Blocks(), audio.PassedThrough());
    }
    fake.setLogging(true);
}

// The forwarder calls a controller outside its lock: a plug-in destroyed on a
// control thread during that call must outlive it.
TEST(CQuorvelPluginVST3Threads, APlugInDestroyedWhileTheTickCallsItsControllerWaitsForTheCall)
{
    const std::string bundle = std::string(QUORVEL_HOSTING_FIXTURES) + "/Fake3OutputChanges.vst3";
    CQuorvelPluginPagetable table = hosting_test::MakePageTable(1, 2);
    table.plugin_id = "{01000000-0000-0000-0000-000000000000}";
    auto plugin = std::make_unique<CQuorvelPluginVST3>(1, nullptr, nullptr);
    ASSERT_EQ(plugin->LoadWithPagetable(bundle, 48000, false, 64, &table), 1);
    void* handle = ::dlopen((bundle + "/Contents/x86_64-linux/Fake3OutputChanges.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    reinterpret_cast<void (*)(bool)>(::dlsym(handle, "FakeSetLogging"))(false);
    auto onSetParam = reinterpret_cast<void (*)(void (*)(void*), void*)>(::dlsym(handle, "FakeOnSetParam"));
    ASSERT_NE(onSetParam, nullptr);

    // The controller, told a value on the main queue, stays in the call a while.
    struct InCall {
        std::atomic<bool> inside{false};
        std::atomic<bool> entered{false};
    } call;
    onSetParam(
        [](void* context) {
            auto* c = static_cast<InCall*>(context);
            c->inside = true;
            c->entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            c->inside = false;
        },
        &call);
    std::vector<float> a(64, 0.5f), b(64, 0.5f), c(64), d(64);
    float* in[2] = {a.data(), b.data()};
    float* out[2] = {c.data(), d.data()};
    plugin->Process(in, 2, out, 2, 64, nullptr);
    const bool entered = WaitFor([&] { return call.entered.load(); });
    plugin.reset();
    EXPECT_TRUE(entered);
    EXPECT_FALSE(call.inside.load()) << "destroyed while its controller was still being called";
    // No later tick reaches the hook's context once it is gone.
    ASSERT_TRUE(WaitFor([] { return !CQuorvelVST3ParameterForwarder::Instance().IsTimerRunning(); }));
    onSetParam(nullptr, nullptr);
    reinterpret_cast<void (*)(bool)>(::dlsym(handle, "FakeSetLogging"))(true);
    ::dlclose(handle);
}
