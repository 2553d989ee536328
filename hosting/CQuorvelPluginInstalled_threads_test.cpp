// Debian's own VST2 plug-ins and VST 3 bundles (scripts/setup-plugins.sh
// installs them), hosted as a user's would be: loaded, read, run, their state
// round-tripped, closed, and unloaded while the audio thread runs. A case
// whose plug-in is not installed skips.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "hosting/CQuorvelPlugin.h"
#include "hosting/CQuorvelPluginMux.h"
#include "hosting/testing/StopAndJoin.h"

namespace {

struct InstalledCase {
    const char* name;
    const char* path;
    // A parameter set before the signal runs, so the plug-in audibly works on
    // it; found by its name, which also checks the names read back.
    const char* parameter;
    float value;
    // A library the plug-in opens and closes itself (LSP's stubs load their
    // shared core, and with it the drawing libraries it links). Held open
    // here: once closed, what those libraries' globals still hold (12,384
    // bytes that libpixman allocates at load) reads as a leak to LeakSanitizer.
    const char* ownLibraryPrefix;
};

const InstalledCase kCases[] = {
    {"LspCompressorStereo", "/usr/lib/vst/lsp-plugins/compressor-stereo.so", "al", 0.5f, "lsp-plugins-vst2-"},
    {"LspGateStereo", "/usr/lib/vst/lsp-plugins/gate-stereo.so", "mk", 0.75f, "lsp-plugins-vst2-"},
    {"LspArtDelayStereo", "/usr/lib/vst/lsp-plugins/art-delay-stereo.so", "dry", 0.7f, "lsp-plugins-vst2-"},
    {"ZamCompVst3", "/usr/lib/vst3/ZamComp.vst3", "Threshold", 0.8f, nullptr},
    {"ZamEQ2Vst3", "/usr/lib/vst3/ZamEQ2.vst3", "Boost/Cut 1", 1.0f, nullptr},
    {"ZamDelayVst3", "/usr/lib/vst3/ZamDelay.vst3", "Feedback", 0.5f, nullptr},
    {"ZamTubeVst3", "/usr/lib/vst3/ZamTube.vst3", "Tube Drive", 1.0f, nullptr},
};

bool IsVst3(const InstalledCase& c) { return std::filesystem::path(c.path).extension() == ".vst3"; }

constexpr int kRate = 48000;
constexpr int kFrames = 256;

void HoldOwnLibrary(const InstalledCase& c)
{
    if (c.ownLibraryPrefix == nullptr)
        return;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::path(c.path).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(c.ownLibraryPrefix, 0) == 0 && entry.path().extension() == ".so")
            (void)::dlopen(entry.path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    }
}

void PrintTo(const InstalledCase& c, std::ostream* out) { *out << c.path; }

// A VST 3 plug-in's table must name its class: taken from a first load
// without one, as the module fills it from its class information.
CQuorvelPluginPagetable PageTableFor(const InstalledCase& c)
{
    if (IsVst3(c)) {
        std::unique_ptr<CQuorvelPlugin> probe = CQuorvelPlugin::CreatePlugin(c.path, 0, nullptr, nullptr);
        if (probe->Load(c.path, kRate, false, kFrames, nullptr) != 1)
            return {};
        CQuorvelPluginPagetable table = probe->GetPageTable();
        probe->Close(false);
        return table;
    }
    CQuorvelPluginPagetable table;
    table.plugin_id = c.name;
    table.map_type = 1;
    return table;
}

std::string ParameterNames(CQuorvelPlugin& plugin)
{
    std::string names;
    for (int i = 0; i < plugin.GetParameterCount(); ++i)
        names += (i > 0 ? ", " : "") + plugin.GetParameterName(i, 64);
    return names;
}

// Stereo test signal: a 1 kHz sine at -6 dBFS, and the same a little later
// on the right so a panner or a mid/side plug-in sees two channels.
float Signal(int channel, long frame)
{
    return 0.5f * std::sin(2.0f * 3.14159265f * 1000.0f * float(frame + 7 * channel) / float(kRate));
}

struct Buffers {
    explicit Buffers(int channels)
        : in(static_cast<size_t>(channels), std::vector<float>(kFrames)),
          out(static_cast<size_t>(channels), std::vector<float>(kFrames))
    {
        for (int ch = 0; ch < channels; ++ch) {
            inputs.push_back(in[static_cast<size_t>(ch)].data());
            outputs.push_back(out[static_cast<size_t>(ch)].data());
        }
    }
    void Fill(long block)
    {
        for (size_t ch = 0; ch < in.size(); ++ch)
            for (int s = 0; s < kFrames; ++s)
                in[ch][static_cast<size_t>(s)] = ch < 2 ? Signal(int(ch), block * kFrames + s) : 0.0f;
    }
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inputs, outputs;
};

class Installed : public ::testing::TestWithParam<InstalledCase>
{
protected:
    void SetUp() override
    {
        if (::access(GetParam().path, R_OK) != 0)
            GTEST_SKIP() << GetParam().path << " is not installed (scripts/setup-plugins.sh installs it)";
        // No plug-in here gets a display: none should look for one.
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        HoldOwnLibrary(GetParam());
    }
};

int FindParameter(CQuorvelPlugin& plugin, const std::string& name)
{
    for (int i = 0; i < plugin.GetParameterCount(); ++i)
        if (plugin.GetParameterName(i, 64) == name)
            return i;
    return -1;
}

}  // namespace

TEST_P(Installed, LoadsReadsProcessesRoundTripsItsStateAndCloses)
{
    const InstalledCase& c = GetParam();
    std::unique_ptr<CQuorvelPlugin> plugin = CQuorvelPlugin::CreatePlugin(c.path, 0, nullptr, nullptr);
    ASSERT_NE(plugin, nullptr);
    const CQuorvelPluginPagetable table = PageTableFor(c);
    ASSERT_EQ(plugin->LoadWithPagetable(c.path, kRate, false, kFrames, &table), 1);
    ASSERT_GE(plugin->GetNumOutputs(), 1);

    const int count = plugin->GetParameterCount();
    ASSERT_GT(count, 0);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(plugin->GetParameterName(i, 64).empty());
        const float value = plugin->GetParameter(i);
        EXPECT_TRUE(value >= 0.0f && value <= 1.0f) << value;
    }
    const int named = FindParameter(*plugin, c.parameter);
    ASSERT_GE(named, 0) << "no parameter named " << c.parameter << " in " << ParameterNames(*plugin);
    const std::vector<uint8_t> defaults = plugin->GetState();
    const float before = plugin->GetParameter(named);
    ASSERT_GT(std::fabs(before - c.value), 0.05f) << "the case's value is the default";
    plugin->SetParameter(named, c.value, false);

    // The signal comes out finite, not silent, and not as it went in.
    const int channels = std::max({2, plugin->GetNumInputs(), plugin->GetNumOutputs()});
    const int heard = std::min(2, plugin->GetNumOutputs());
    Buffers buffers(channels);
    double energy = 0.0, change = 0.0;
    for (long block = 0; block < 64; ++block) {
        buffers.Fill(block);
        plugin->Process(buffers.inputs.data(), static_cast<int>(buffers.inputs.size()), buffers.outputs.data(), static_cast<int>(buffers.outputs.size()), kFrames, nullptr);
        for (int ch = 0; ch < heard; ++ch)
            for (int s = 0; s < kFrames; ++s) {
                const float out = buffers.out[static_cast<size_t>(ch)][static_cast<size_t>(s)];
                ASSERT_TRUE(std::isfinite(out)) << "block " << block;
                if (block >= 32) {
                    energy += double(out) * out;
                    const double d = double(out) - buffers.in[static_cast<size_t>(ch)][static_cast<size_t>(s)];
                    change += d * d;
                }
            }
    }
    const double samples = 32.0 * kFrames * heard;
    const double inputEnergy = 0.125;  // mean square of a 0.5 sine
    EXPECT_GT(energy / samples, 1e-4 * inputEnergy) << "silent";  // above -40 dB
    EXPECT_GT(change / samples, 1e-4 * inputEnergy) << "unchanged";
    const float moved = plugin->GetParameter(named);
    EXPECT_GT(std::fabs(moved - before), 0.05f);

    // The state taken at the defaults brings them back, and the later one the
    // moved value. (Debian's VST 3 builds keep their controllers' values apart
    // from a state loaded into the component, so there the state is read back.)
    if (plugin->ProgramsAreChunks() || IsVst3(c)) {
        const std::vector<uint8_t> changed = plugin->GetState();
        ASSERT_FALSE(defaults.empty());
        EXPECT_NE(changed, defaults);
        plugin->SetState(defaults);
        EXPECT_EQ(plugin->GetState(), defaults);
        if (!IsVst3(c)) {
            EXPECT_NEAR(plugin->GetParameter(named), before, 1e-3);
        }
        plugin->SetState(changed);
        EXPECT_EQ(plugin->GetState(), changed);
        if (!IsVst3(c)) {
            EXPECT_NEAR(plugin->GetParameter(named), moved, 1e-3);
        }
    } else {
        // A plug-in without chunks keeps no state of its own beyond its values.
        EXPECT_TRUE(defaults.empty());
    }
    plugin->Close(false);
}

// The audio thread keeps running the plug-in's handle while the control
// thread unloads it: the unload takes the plug-in away between blocks and
// closes it once the audio thread has left it; later blocks find no plug-in.
TEST_P(Installed, UnloadsWhileTheAudioThreadRuns)
{
    const InstalledCase& c = GetParam();
    CQuorvelPluginMux mux(kRate, 2, 2);
    const CQuorvelPluginPagetable table = PageTableFor(c);
    const int32_t handle = mux.LoadPluginIntoSlot(c.path);
    ASSERT_GE(handle, 0);
    SubPluginLoadRequest request;
    request.handle = handle;
    request.path = c.path;
    request.sampleRate = kRate;
    request.blockSize = kFrames;
    request.pageTable = &table;
    ASSERT_EQ(mux.LoadPluginByPath(request), 1);
    const int channels = std::max({2, mux.SlotGetNumInputs(handle), mux.SlotGetNumOutputs(handle)});
    const std::string name = mux.SlotGetParameterName(handle, 0, 64);
    ASSERT_FALSE(name.empty() || name == "NA") << name;

    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    std::atomic<long> heard{0};  // blocks whose output the plug-in wrote
    std::thread audio([&] {
        Buffers buffers(channels);
        for (long block = 0; !done.load(); ++block) {
            buffers.Fill(block);
            for (auto& channel : buffers.out)
                std::fill(channel.begin(), channel.end(), 0.0f);
            mux.SlotProcess(handle, buffers.inputs.data(), static_cast<int>(buffers.inputs.size()), buffers.outputs.data(), static_cast<int>(buffers.outputs.size()), kFrames, nullptr);
            bool sound = false;
            for (float v : buffers.out[0])
                sound = sound || v != 0.0f;
            if (sound)
                heard.fetch_add(1);
            blocks.fetch_add(1);
        }
    });
    hosting_test::StopAndJoin stopAudio{done, audio};

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto waitFor = [&](auto&& condition) {
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return condition();
    };
    ASSERT_TRUE(waitFor([&] { return heard.load() >= 16; })) << "the audio thread never ran the plug-in";
    mux.UnloadPluginFromSlot(handle, false);
    EXPECT_EQ(mux.SlotGetParameterName(handle, 0, 64), "NA");  // an empty handle's answer
    const long after = blocks.load();
    ASSERT_TRUE(waitFor([&] { return blocks.load() >= after + 16; })) << "the audio thread stopped after the unload";
    done = true;
    audio.join();
}

// A table naming another class refuses the load after the component was
// created but before it was initialised: it is released, never told to go
// inactive or terminate (DPF's plug-ins assert on that and print it).
TEST_P(Installed, AForeignClassIsRefusedAndReleasedUntouched)
{
    const InstalledCase& c = GetParam();
    if (!IsVst3(c))
        GTEST_SKIP() << "a VST 3 table names its class";
    CQuorvelPluginPagetable table = PageTableFor(c);
    ASSERT_FALSE(table.plugin_id.empty());
    table.plugin_id = "{00000000-0000-0000-0000-000000000000}";
    ::testing::internal::CaptureStderr();
    {
        std::unique_ptr<CQuorvelPlugin> plugin = CQuorvelPlugin::CreatePlugin(c.path, 0, nullptr, nullptr);
        EXPECT_EQ(plugin->Load(c.path, kRate, false, kFrames, &table), 7);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("assert"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Debian, Installed, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<InstalledCase>& info) { return info.param.name; });
