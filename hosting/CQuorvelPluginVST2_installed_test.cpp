// Checked by hand: outside VST2 plug-ins installed on the machine (Debian's
// LSP stereo compressor and gate in /usr/lib/vst/lsp-plugins, or the files
// named in QUORVEL_HAND_VST2, separated by ':'). Skips when none is there.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "hosting/CQuorvelPluginVST2.h"
#include "hosting/testing/FakeVst2Fixture.h"

namespace {

// QUORVEL_HAND_VST2 wins whenever it is set, even if it lists no path at all; the folder is
// searched just when it is unset. An empty result makes the test skip.
std::vector<std::string> InstalledPlugins()
{
    std::vector<std::string> paths;
    if (const char* listed = std::getenv("QUORVEL_HAND_VST2")) {
        std::stringstream list(listed);
        // Splitting on ':' can give empty pieces, as in "a.so::b.so", and these are dropped.
        for (std::string path; std::getline(list, path, ':');)
            if (!path.empty())
                paths.push_back(path);
        return paths;
    }
    // With an error code, a folder that does not exist yields the end iterator instead of an
    // exception, so the loop does not run and the list stays empty.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/vst/lsp-plugins", error)) {
        const std::string name = entry.path().filename().string();
        const bool stereo = name.find("stereo") != std::string::npos;
        const bool wanted = name.find("compressor") != std::string::npos || name.find("gate") != std::string::npos;
        // Sidechain variants are left out: "x-gate-stereo.so" is taken,
        // "x-sidechain-gate-stereo.so" is not.
        if (stereo && wanted && entry.path().extension() == ".so" && name.find("sidechain") == std::string::npos)
            paths.push_back(entry.path().string());
    }
    return paths;
}

}  // namespace

TEST(CQuorvelPluginVST2Installed, LoadsProcessesRoundTripsAndCloses)
{
    const std::vector<std::string> paths = InstalledPlugins();
    if (paths.empty())
        GTEST_SKIP() << "no installed VST2 plug-in to check";
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        CQuorvelPluginVST2 plugin(0, nullptr, nullptr);
        CQuorvelPluginPagetable table = hosting_test::MakePageTable();
        ASSERT_EQ(plugin.LoadWithPagetable(path, 48000, false, 256, &table), 1);
        // One count serves both arrays, so it is the larger of the two, and at least 2.
        const int channels = std::max(2, std::max(plugin.GetNumInputs(), plugin.GetNumOutputs()));
        std::vector<std::vector<float>> in(static_cast<size_t>(channels), std::vector<float>(256));
        std::vector<std::vector<float>> out = in;
        std::vector<float*> inputs, outputs;
        for (int ch = 0; ch < channels; ++ch) {
            inputs.push_back(in[static_cast<size_t>(ch)].data());
            outputs.push_back(out[static_cast<size_t>(ch)].data());
        }
        for (int block = 0; block < 40; ++block) {
            // The phase follows the absolute sample number. At 48 kHz a 1000 Hz period is 48
            // samples and 256 is no multiple of it, so restarting per block would make the sine
            // jump.
            for (auto& channel : in)
                for (size_t s = 0; s < channel.size(); ++s)
                    channel[s] = 0.5f * std::sin(2.0f * 3.14159265f * 1000.0f * float(block * 256 + int(s)) / 48000.0f);
            plugin.Process(inputs.data(), outputs.data(), 256, nullptr);
            for (int ch = 0; ch < plugin.GetNumOutputs(); ++ch)
                for (float v : out[static_cast<size_t>(ch)])
                    ASSERT_TRUE(std::isfinite(v));
        }
        // Setting the state just read must give the same bytes when it is read again.
        if (plugin.ProgramsAreChunks()) {
            const std::vector<uint8_t> state = plugin.GetState();
            ASSERT_FALSE(state.empty());
            plugin.SetState(state);
            EXPECT_EQ(plugin.GetState(), state);
        }
        plugin.Close(false);
    }
}
