#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Quorvel.Data.Chunk.pb.h"
#include "state/testing/BadChunks.h"
#include "tools/testhost/FakeVstHost.h"

namespace fs = std::filesystem;

namespace {

struct BundleCase
{
    const char* szName;
    const char* szProduct;
    const char* szCode;  // the module's four-character unique ID
    int iParameters;
    bool bPassThrough;  // still on the stand-in model: output equals input
};

const BundleCase kBundles[] = {
    {"KestravinLabsComp", "Pultavo 1 KRV Mosk Tev Comp", "wheg", 4, true},
    {"KestravinLabsDeesser", "Pultavo 1 KRV Mosk Tev Deesser", "pspw", 3, true},
    {"KestravinLabsEQ", "Pultavo 1 KRV Mosk Tev EQ", "iycn", 12, true},
    {"KestravinLabsOutput", "Pultavo 1 KRV Mosk Tev Output", "bgfu", 2, false},
    {"KestravinLabsInput", "Pultavo 1 KRV Mosk Tev Input", "kgsk", 2, false},
};

// The build's bundle, or with QUORVEL_BUNDLE_FOLDER set, the one installed there.
std::string BundlePath(const BundleCase& c)
{
    if (const char* folder = std::getenv("QUORVEL_BUNDLE_FOLDER"))
        return std::string(folder) + "/" + c.szName + ".vst";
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

// One block of a stereo signal and what the plug-in made of it, channels 0 and 1.
struct RenderedBlock
{
    std::vector<float> vIn[2];
    std::vector<float> vOut[2];
};

// Eight blocks of two sines at 48 kHz (silence on any sidechain pins), between
// mains on and off.
std::vector<RenderedBlock> Render(QuorvelTest::FakeVstHost& host, Vst2::AEffect* e, float fAmplitude, float fLeftHz,
                                  float fRightHz)
{
    constexpr int kFrames = 480;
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

    std::vector<RenderedBlock> blocks;
    for (int block = 0; block < 8; ++block) {
        for (int i = 0; i < kFrames; ++i) {
            const float t = static_cast<float>(block * kFrames + i) / 48000.0f;
            in[0][i] = fAmplitude * std::sin(6.2831853f * fLeftHz * t);
            in[1][i] = fAmplitude * std::sin(6.2831853f * fRightHz * t);
        }
        e->processReplacing(e, inPtr.data(), outPtr.data(), kFrames);
        blocks.push_back({{in[0], in[1]}, {out[0], out[1]}});
    }
    host.Dispatch(e, Vst2::effMainsChanged, 0, 0);
    return blocks;
}

// A host's life of one instance: open, 48 kHz, resume, a few blocks of a
// stereo signal, suspend.
void RunInstance(QuorvelTest::FakeVstHost& host, Vst2::AEffect* e, const BundleCase& c)
{
    host.Dispatch(e, Vst2::effOpen);
    double energy = 0.0;
    int block = 0;
    for (const RenderedBlock& rendered : Render(host, e, 0.25f, 440.0f, 1000.0f)) {
        for (const std::vector<float>& out : rendered.vOut)
            for (float sample : out) {
                ASSERT_TRUE(std::isfinite(sample)) << c.szName;
                energy += static_cast<double>(sample) * sample;
            }
        if (c.bPassThrough) {
            EXPECT_EQ(rendered.vOut[0], rendered.vIn[0]) << c.szName << " block " << block;
            EXPECT_EQ(rendered.vOut[1], rendered.vIn[1]) << c.szName << " block " << block;
        }
        ++block;
    }
    EXPECT_GT(energy, 1.0) << c.szName << " rendered silence";
}

// Both output channels of every block, one after the other.
std::vector<float> Heard(QuorvelTest::FakeVstHost& host, Vst2::AEffect* e)
{
    std::vector<float> heard;
    for (const RenderedBlock& rendered : Render(host, e, 0.5f, 110.0f, 7000.0f))
        for (const std::vector<float>& out : rendered.vOut)
            heard.insert(heard.end(), out.begin(), out.end());
    return heard;
}

std::string SaveChunk(QuorvelTest::FakeVstHost& host, Vst2::AEffect* e)
{
    void* data = nullptr;
    const Vst2::IntPtr size = host.Dispatch(e, Vst2::effGetChunk, 0, 0, &data);
    EXPECT_GT(size, 0);
    return data && size > 0 ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

Vst2::IntPtr LoadChunk(QuorvelTest::FakeVstHost& host, Vst2::AEffect* e, const std::string& bytes)
{
    return host.Dispatch(e, Vst2::effSetChunk, 0, static_cast<Vst2::IntPtr>(bytes.size()),
                         const_cast<char*>(bytes.data()));
}

std::vector<float> Parameters(Vst2::AEffect* e)
{
    std::vector<float> values;
    for (int i = 0; i < e->numParams; ++i)
        values.push_back(e->getParameter(e, i));
    return values;
}

// Values away from the defaults, a different one for each parameter.
void SetParameters(Vst2::AEffect* e, float base)
{
    for (int i = 0; i < e->numParams; ++i)
        e->setParameter(e, i, std::fmod(base + 0.37f * static_cast<float>(i), 1.0f));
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

// What a host saves with the project, loaded into a fresh instance: the same
// values, program and bypass (every other bundle bypassed), and the same sound.
TEST(Bundles, ChunkLoadsIntoAFreshInstance)
{
    for (std::size_t b = 0; b < std::size(kBundles); ++b) {
        const BundleCase& c = kBundles[b];
        QuorvelTest::FakeVstHost host;
        ASSERT_TRUE(host.Load(BundlePath(c))) << host.Error();
        Vst2::AEffect* saved = host.Create();
        Vst2::AEffect* loaded = host.Create();
        Vst2::AEffect* untouched = host.Create();
        ASSERT_TRUE(saved && loaded && untouched) << c.szName;
        SetParameters(saved, 0.15f);
        const bool bypass = b % 2 == 1;
        host.Dispatch(saved, Vst2::effSetBypass, 0, bypass ? 1 : 0);

        testing::internal::CaptureStderr();
        const Vst2::IntPtr answer = LoadChunk(host, loaded, SaveChunk(host, saved));
        const std::string alerts = testing::internal::GetCapturedStderr();
        ASSERT_EQ(answer, 1) << c.szName << alerts;
        EXPECT_EQ(alerts, "") << c.szName;
        EXPECT_EQ(Parameters(loaded), Parameters(saved)) << c.szName;
        EXPECT_NE(Parameters(loaded), Parameters(untouched)) << c.szName;
        EXPECT_EQ(host.Dispatch(loaded, Vst2::effGetProgram), host.Dispatch(saved, Vst2::effGetProgram));

        const std::vector<float> heard = Heard(host, loaded);
        EXPECT_EQ(heard, Heard(host, saved)) << c.szName;
        if (!c.bPassThrough) {
            EXPECT_NE(heard, Heard(host, untouched)) << c.szName;
        }
        for (Vst2::AEffect* e : {saved, loaded, untouched})
            host.Close(e);
    }
}

TEST(Bundles, TwoSavesDifferOnlyInTheUuid)
{
    QuorvelTest::FakeVstHost host;
    ASSERT_TRUE(host.Load(BundlePath(kBundles[3]))) << host.Error();
    Vst2::AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    SetParameters(e, 0.6f);
    Quorvel::Data::Chunk::HostChunk first, second;
    ASSERT_TRUE(first.ParseFromString(SaveChunk(host, e)));
    ASSERT_TRUE(second.ParseFromString(SaveChunk(host, e)));
    EXPECT_EQ(first.data_compression(), Quorvel::Data::Chunk::HostChunk::HOST_CHUNK_INTERNAL_COMPRESSION_ZSTANDARD);
    EXPECT_NE(first.uuid(), second.uuid());
    first.clear_uuid();
    second.clear_uuid();
    EXPECT_EQ(first.SerializeAsString(), second.SerializeAsString());
    host.Close(e);
}

// Each module's chunk offered to the next module: refused with the foreign-data
// warning (which never blocks), the values kept.
TEST(Bundles, ChunkOfOneModuleIsRefusedByAnother)
{
    for (std::size_t b = 0; b < std::size(kBundles); ++b) {
        const BundleCase& from = kBundles[b];
        const BundleCase& to = kBundles[(b + 1) % std::size(kBundles)];
        QuorvelTest::FakeVstHost saving, loading;
        ASSERT_TRUE(saving.Load(BundlePath(from))) << saving.Error();
        ASSERT_TRUE(loading.Load(BundlePath(to))) << loading.Error();
        Vst2::AEffect* source = saving.Create();
        Vst2::AEffect* target = loading.Create();
        ASSERT_TRUE(source && target);
        SetParameters(source, 0.15f);
        SetParameters(target, 0.55f);
        const std::vector<float> before = Parameters(target);

        const std::string chunk = SaveChunk(saving, source);
        testing::internal::CaptureStderr();
        EXPECT_EQ(LoadChunk(loading, target, chunk), 0) << from.szName << " into " << to.szName;
        const std::string alerts = testing::internal::GetCapturedStderr();
        EXPECT_NE(alerts.find(std::string("[Quorvel] ") + to.szProduct +
                              ": WARNING: Cannot parse this data since it was saved using " + from.szProduct + "."),
                  std::string::npos)
            << alerts;
        EXPECT_EQ(Parameters(target), before) << to.szName;
        saving.Close(source);
        loading.Close(target);
    }
}

TEST(Bundles, BadChunksLeaveTheParametersAsTheyWere)
{
    for (const BundleCase& c : kBundles) {
        QuorvelTest::FakeVstHost host;
        ASSERT_TRUE(host.Load(BundlePath(c))) << host.Error();
        Vst2::AEffect* e = host.Create();
        ASSERT_NE(e, nullptr);
        SetParameters(e, 0.15f);
        const std::string good = SaveChunk(host, e);
        SetParameters(e, 0.55f);
        const std::vector<float> before = Parameters(e);
        for (const QuorvelChunkTest::BadChunk& bad : QuorvelChunkTest::BadChunksFrom(good)) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(LoadChunk(host, e, bad.bytes), 0) << c.szName << ": " << bad.what;
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(Parameters(e), before) << c.szName << ": " << bad.what;
        }
        EXPECT_EQ(LoadChunk(host, e, good), 1) << c.szName;
        EXPECT_NE(Parameters(e), before) << c.szName;
        host.Close(e);
    }
}
