#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/testhost/FakeVstHost.h"

namespace fs = std::filesystem;

namespace {

struct BundleCase
{
    const char* szName;
    const char* szCode;  // the module's four-character unique ID
    int iParameters;
    bool bPassThrough;  // still on the stand-in model: output equals input
};

const BundleCase kBundles[] = {
    {"KestravinLabsComp", "wheg", 4, true},
    {"KestravinLabsDeesser", "pspw", 3, true},
    {"KestravinLabsEQ", "iycn", 12, true},
    {"KestravinLabsOutput", "bgfu", 2, false},
    {"KestravinLabsInput", "kgsk", 2, false},
};

std::string BundlePath(const BundleCase& c)
{
    std::stringstream dirs(QUORVEL_BUNDLE_DIRS);
    std::string dir;
    while (std::getline(dirs, dir, '|'))
        if (fs::path(dir).filename() == std::string(c.szName) + ".vst")
            return dir;
    return {};
}

std::int32_t FourCharCode(const char* sz)
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(sz[0]) << 24) |
                                     (static_cast<std::uint32_t>(sz[1]) << 16) |
                                     (static_cast<std::uint32_t>(sz[2]) << 8) | static_cast<std::uint32_t>(sz[3]));
}

// A host's life of one instance: open, 48 kHz, resume, a few blocks of a
// stereo signal (silence on any sidechain pins), suspend.
void RunInstance(QuorvelTest::FakeVstHost& host, Vst2::AEffect* e, const BundleCase& c)
{
    constexpr int kFrames = 480;
    host.Dispatch(e, Vst2::effOpen);
    host.Dispatch(e, Vst2::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    host.Dispatch(e, Vst2::effSetBlockSize, 0, kFrames);
    host.Dispatch(e, Vst2::effMainsChanged, 0, 1);

    const int numIn = std::max(e->numInputs, 2), numOut = std::max(e->numOutputs, 2);
    std::vector<std::vector<float>> in(numIn, std::vector<float>(kFrames, 0.0f));
    std::vector<std::vector<float>> out(numOut, std::vector<float>(kFrames, 0.0f));
    std::vector<float*> inPtr, outPtr;
    for (auto& b : in)
        inPtr.push_back(b.data());
    for (auto& b : out)
        outPtr.push_back(b.data());

    double energy = 0.0;
    for (int block = 0; block < 8; ++block) {
        for (int i = 0; i < kFrames; ++i) {
            const float t = static_cast<float>(block * kFrames + i) / 48000.0f;
            in[0][i] = 0.25f * std::sin(6.2831853f * 440.0f * t);
            in[1][i] = 0.25f * std::sin(6.2831853f * 1000.0f * t);
        }
        e->processReplacing(e, inPtr.data(), outPtr.data(), kFrames);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kFrames; ++i) {
                ASSERT_TRUE(std::isfinite(out[ch][i])) << c.szName;
                energy += static_cast<double>(out[ch][i]) * out[ch][i];
            }
        if (c.bPassThrough) {
            EXPECT_EQ(out[0], in[0]) << c.szName << " block " << block;
            EXPECT_EQ(out[1], in[1]) << c.szName << " block " << block;
        }
    }
    EXPECT_GT(energy, 1.0) << c.szName << " rendered silence";
    host.Dispatch(e, Vst2::effMainsChanged, 0, 0);
}

}  // namespace

TEST(Bundles, EachExportsOnlyTheEntry)
{
    for (const BundleCase& c : kBundles) {
        const std::string path = BundlePath(c);
        ASSERT_FALSE(path.empty()) << c.szName;
        const std::string symbols = QuorvelTest::DefinedDynamicSymbols(QuorvelTest::BundleCodePath(path));
        std::istringstream lines(symbols);
        std::vector<std::string> names;
        std::string line;
        while (std::getline(lines, line))
            names.push_back(line.substr(line.find_last_of(' ') + 1));
        EXPECT_EQ(names, std::vector<std::string>{"VSTPluginMain"}) << c.szName << ":\n" << symbols;
        EXPECT_TRUE(fs::is_regular_file(path + "/Contents/Info.plist")) << c.szName;
        EXPECT_TRUE(fs::is_directory(path + "/Contents/Resources")) << c.szName;
    }
}

TEST(Bundles, AllFiveAndASecondCopyRunSideBySideInOneProcess)
{
    // A second copy of the input bundle under another path: it carries its own
    // protobuf and its own process-wide objects, as each of the five does.
    const BundleCase& copied = kBundles[4];
    const fs::path copy = fs::path(std::getenv("HOME")) / "second" / (std::string(copied.szName) + ".vst");
    fs::create_directories(copy.parent_path());
    fs::copy(BundlePath(copied), copy, fs::copy_options::recursive);

    struct Loaded
    {
        const BundleCase* pCase;
        std::unique_ptr<QuorvelTest::FakeVstHost> upHost;
        std::vector<Vst2::AEffect*> vEffects;
    };
    std::vector<Loaded> loaded;
    for (const BundleCase& c : kBundles)
        loaded.push_back({&c, std::make_unique<QuorvelTest::FakeVstHost>(), {}});
    loaded.push_back({&copied, std::make_unique<QuorvelTest::FakeVstHost>(), {}});

    for (std::size_t i = 0; i < loaded.size(); ++i) {
        Loaded& l = loaded[i];
        const std::string path = i < std::size(kBundles) ? BundlePath(*l.pCase) : copy.string();
        ASSERT_TRUE(l.upHost->Load(path)) << l.upHost->Error();
        for (int n = 0; n < 2; ++n) {
            Vst2::AEffect* e = l.upHost->Create();
            ASSERT_NE(e, nullptr) << l.pCase->szName;
            EXPECT_EQ(e->magic, Vst2::kEffectMagic);
            EXPECT_EQ(e->uniqueID, FourCharCode(l.pCase->szCode)) << l.pCase->szName;
            EXPECT_EQ(e->numParams, l.pCase->iParameters) << l.pCase->szName;
            l.vEffects.push_back(e);
        }
    }
    // Every instance runs while all the others are alive.
    for (Loaded& l : loaded)
        for (Vst2::AEffect* e : l.vEffects)
            RunInstance(*l.upHost, e, *l.pCase);
    for (Loaded& l : loaded)
        for (Vst2::AEffect* e : l.vEffects)
            l.upHost->Close(e);
    // Unloading in load order; AddressSanitizer checks for leaks at exit.
    loaded.clear();
}
