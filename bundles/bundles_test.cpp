/*
 * Drives the plug-in bundles through a fake VST host the way a real host would: load, create, set
 * parameters, render, save and load chunks, close. The tests either loop over kBundles or pick a
 * row by its position, and BundlePath turns a row into a folder to load. Render feeds audio
 * between mains on and mains off, and RunInstance and Heard judge what comes out. Chunks travel as
 * byte strings from SaveChunk to LoadChunk, and snapshots from Parameters show whether a load took
 * effect or left the values alone. Each host must load its bundle before it creates effects, and
 * the effects are closed before their host goes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Quorvel.Data.Chunk.pb.h"
#include "state/testing/BadChunks.h"
#include "state/testing/LegacyChunkWriter.h"
#include "tools/testhost/FakeVstHost.h"

namespace fs = std::filesystem;

namespace {

// One row per bundle. The last two members have defaults, so a row may stop after bPassThrough.
struct BundleCase
{
    // The bundle's folder name without ".vst"; it also labels the failure messages.
    const char* szName;
    // Has to match the module's own product text exactly: the foreign-data warning is searched for
    // it, and the flat chunks are written under it.
    const char* szProduct;
    const char* szCode;  // the module's four-character unique ID
    // Compared with numParams, and also the number of values written into a flat chunk.
    int iParameters;
    bool bPassThrough;  // a module on a stand-in model: output equals input (none today)
    // Has an effect on the checks only when bPassThrough is set, where it moves the window of
    // input that the output is compared with.
    int iDelayFrames = 0;  // a pass-through output comes this many frames late
    bool bKeyedBySidechain = false;  // the main signal is also fed to the sidechain pins
};

// The order matters. Tests take the compressor as row 0, the de-esser as 1, the equaliser as 2,
// the output bundle as 3 and the input bundle as 4, and the chunk round trip bypasses the rows
// with an odd index.
const BundleCase kBundles[] = {
    {"KestravinLabsComp", "Pultavo 1 KRV Mosk Tev Comp", "wheg", 4, false, 0, true},
    {"KestravinLabsDeesser", "Pultavo 1 KRV Mosk Tev Deesser", "pspw", 3, false},
    {"KestravinLabsEQ", "Pultavo 1 KRV Mosk Tev EQ", "iycn", 12, false},
    {"KestravinLabsOutput", "Pultavo 1 KRV Mosk Tev Output", "bgfu", 2, false},
    {"KestravinLabsInput", "Pultavo 1 KRV Mosk Tev Input", "kgsk", 2, false},
};

// The build's bundle, or with QUORVEL_BUNDLE_FOLDER set, the one installed there.
std::string BundlePath(const BundleCase& c)
{
    // The variable wins over the build's list, and the path is put together without a look at the
    // disk.
    if (const char* folder = std::getenv("QUORVEL_BUNDLE_FOLDER"))
        return std::string(folder) + "/" + c.szName + ".vst";
    // The build passes its bundle folders as one string with '|' between them.
    std::stringstream dirs(QUORVEL_BUNDLE_DIRS);
    std::string dir;
    // Only the last path component is compared, so the folders may lie anywhere. An entry must not
    // end in a slash, because its filename would then be empty and match nothing.
    while (std::getline(dirs, dir, '|'))
        if (fs::path(dir).filename() == std::string(c.szName) + ".vst")
            return dir;
    // An empty path means that no entry in the list had this bundle's name.
    return {};
}

// Packs the first character into the highest byte, so "wheg" becomes 0x77686567. The text needs at
// least four characters.
std::int32_t FourCharCode(const char* sz)
{
    // The shifts are done unsigned, so a first character of 0x80 or above would not overflow a
    // signed integer.
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(sz[0]) << 24) |
                                     (static_cast<std::uint32_t>(sz[1]) << 16) |
                                     (static_cast<std::uint32_t>(sz[2]) << 8) | static_cast<std::uint32_t>(sz[3]));
}

// One block of a stereo signal and what the plug-in made of it, channels 0 and 1.
struct RenderedBlock
{
    // Copies of the samples, because Render reuses its buffers for the next block.
    std::vector<float> vIn[2];
    std::vector<float> vOut[2];
};

// Eight blocks of two sines at 48 kHz (on the sidechain pins too when asked,
// else silence there), between mains on and off.
std::vector<RenderedBlock> Render(QuorvelTest::FakeVstHost& host, Vst2::AEffect* e, float fAmplitude, float fLeftHz,
                                  float fRightHz, bool bSidechain = false)
{
    // 480 frames are 10 ms at 48 kHz, so the eight blocks make 3840 frames or 80 ms. Rate and
    // block size are set while the effect is still suspended, before mains on.
    constexpr int kFrames = 480;
    host.Dispatch(e, Vst2::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    host.Dispatch(e, Vst2::effSetBlockSize, 0, kFrames);
    host.Dispatch(e, Vst2::effMainsChanged, 0, 1);

    // At least two buffers each way, because the code below writes inputs 0 and 1 and reads
    // outputs 0 and 1 even if the effect reports fewer pins.
    const int numIn = std::max(e->numInputs, 2), numOut = std::max(e->numOutputs, 2);
    std::vector<std::vector<float>> in(numIn, std::vector<float>(kFrames, 0.0f));
    std::vector<std::vector<float>> out(numOut, std::vector<float>(kFrames, 0.0f));
    // These point into the vectors above, which must not be resized while the pointers are in use.
    std::vector<float*> inPtr, outPtr;
    for (auto& b : in)
        inPtr.push_back(b.data());
    for (auto& b : out)
        outPtr.push_back(b.data());

    std::vector<RenderedBlock> blocks;
    for (int block = 0; block < 8; ++block) {
        for (int i = 0; i < kFrames; ++i) {
            // Time runs on across the blocks, so the sines have no jump at a block edge: frame 0
            // of block 1 is at 480 / 48000 = 0.01 s.
            const float t = static_cast<float>(block * kFrames + i) / 48000.0f;
            in[0][i] = fAmplitude * std::sin(6.2831853f * fLeftHz * t);
            in[1][i] = fAmplitude * std::sin(6.2831853f * fRightHz * t);
            // Even pins repeat the left signal and odd pins the right: pin 2 takes channel 0 and
            // pin 3 takes channel 1. Without bSidechain the loop ends at once and those pins keep
            // their zeros.
            for (int ch = 2; bSidechain && ch < numIn; ++ch)
                in[static_cast<std::size_t>(ch)][i] = in[static_cast<std::size_t>(ch % 2)][i];
        }
        e->processReplacing(e, inPtr.data(), outPtr.data(), kFrames);
        blocks.push_back({{in[0], in[1]}, {out[0], out[1]}});
    }
    // Leaves the effect suspended, so a later Render on the same instance can set the rate and
    // block size again before it resumes.
    host.Dispatch(e, Vst2::effMainsChanged, 0, 0);
    return blocks;
}

// A host's life of one instance: open, 48 kHz, resume, a few blocks of a
// stereo signal, suspend.
void RunInstance(QuorvelTest::FakeVstHost& host, Vst2::AEffect* e, const BundleCase& c)
{
    // The effect must be fresh from Create; this helper opens it but leaves closing to the caller,
    // which still needs all instances alive.
    host.Dispatch(e, Vst2::effOpen);
    double energy = 0.0;
    int block = 0;
    std::vector<float> sent[2];  // the input so far, behind the delay's leading zeros
    for (int ch = 0; ch < 2; ++ch)
        sent[ch].assign(static_cast<std::size_t>(c.iDelayFrames), 0.0f);
    for (const RenderedBlock& rendered : Render(host, e, 0.25f, 440.0f, 1000.0f, c.bKeyedBySidechain)) {
        for (const std::vector<float>& out : rendered.vOut)
            for (float sample : out) {
                // A fatal failure here returns from this helper only, so the calling test goes on
                // with its next instance.
                ASSERT_TRUE(std::isfinite(sample)) << c.szName;
                energy += static_cast<double>(sample) * sample;
            }
        if (c.bPassThrough) {
            for (int ch = 0; ch < 2; ++ch) {
                sent[ch].insert(sent[ch].end(), rendered.vIn[ch].begin(), rendered.vIn[ch].end());
                // The window is one block long and ends iDelayFrames before the end of sent. With
                // a delay of 3, sent holds 483 samples after block 0 and the window covers 0 to
                // 479: three zeros, then the first 477 input samples.
                const std::vector<float> expected(sent[ch].end() - static_cast<std::ptrdiff_t>(rendered.vIn[ch].size()) -
                                                      c.iDelayFrames,
                                                  sent[ch].end() - c.iDelayFrames);
                EXPECT_EQ(rendered.vOut[ch], expected) << c.szName << " block " << block;
            }
        }
        ++block;
    }
    // The sum runs over both channels of all blocks. At unity gain a sine of amplitude 0.25 has a
    // mean square of 0.03125, which over 7680 samples gives about 240, so 1.0 leaves room for
    // heavy gain reduction and still catches silence.
    EXPECT_GT(energy, 1.0) << c.szName << " rendered silence";
}

// Both output channels of every block, one after the other.
std::vector<float> Heard(QuorvelTest::FakeVstHost& host, Vst2::AEffect* e, bool bSidechain)
{
    // Holds 480 samples of channel 0, then 480 of channel 1, block after block. Callers compare
    // these vectors for exact equality, which a NaN in either one would break, since NaN equals
    // nothing.
    std::vector<float> heard;
    for (const RenderedBlock& rendered : Render(host, e, 0.5f, 110.0f, 7000.0f, bSidechain))
        for (const std::vector<float>& out : rendered.vOut)
            heard.insert(heard.end(), out.begin(), out.end());
    return heard;
}

// Asks for the bank chunk (index 0) and copies the bytes into a string at once, so the result does
// not depend on memory the effect handed out. A failed save is recorded and gives an empty string,
// and the test carries on.
std::string SaveChunk(QuorvelTest::FakeVstHost& host, Vst2::AEffect* e)
{
    void* data = nullptr;
    const Vst2::IntPtr size = host.Dispatch(e, Vst2::effGetChunk, 0, 0, &data);
    EXPECT_GT(size, 0);
    return data && size > 0 ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

// Offers the bytes as a bank chunk and returns the effect's answer, which the tests expect to be 1
// for loaded and 0 for refused. The cast is there because the dispatcher takes a pointer to
// non-const data.
Vst2::IntPtr LoadChunk(QuorvelTest::FakeVstHost& host, Vst2::AEffect* e, const std::string& bytes)
{
    return host.Dispatch(e, Vst2::effSetChunk, 0, static_cast<Vst2::IntPtr>(bytes.size()),
                         const_cast<char*>(bytes.data()));
}

// A snapshot in index order as the host sees it; the tests compare snapshots exactly, without a
// tolerance.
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
    // Base 0.15 gives 0.15, 0.52, 0.89, then 1.26 wrapped to 0.26. Base 0.55 gives 0.55, 0.92,
    // 0.29, 0.66, so the two bases used before and after a load differ at every index and a value
    // that was wrongly kept or replaced shows up.
    for (int i = 0; i < e->numParams; ++i)
        e->setParameter(e, i, std::fmod(base + 0.37f * static_cast<float>(i), 1.0f));
}

}  // namespace

// The modules share one process and each carries its own protobuf, so a further exported name
// could clash with the same name in another bundle.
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
        // Comparing whole lists also fails on an empty listing or a repeated name, and the full
        // listing is printed for the reader.
        EXPECT_EQ(names, std::vector<std::string>{"VSTPluginMain"}) << c.szName << ":\n" << symbols;
        EXPECT_TRUE(fs::is_regular_file(path + "/Contents/Info.plist")) << c.szName;
        EXPECT_TRUE(fs::is_directory(path + "/Contents/Resources")) << c.szName;
    }
}

// Everything is loaded and created first, then everything runs, then everything is closed.
// Creating, running and closing one module at a time would not show whether they disturb one
// another.
TEST(Bundles, AllFiveAndASecondCopyRunSideBySideInOneProcess)
{
    // A second copy of the input bundle under another path: it carries its own
    // protobuf and its own process-wide objects, as each of the five does.
    const BundleCase& copied = kBundles[4];
    const fs::path copy = fs::path(std::getenv("HOME")) / "second" / (std::string(copied.szName) + ".vst");
    fs::create_directories(copy.parent_path());
    // A bundle is a folder, so the copy has to be recursive to bring along what lies under
    // Contents.
    fs::copy(BundlePath(copied), copy, fs::copy_options::recursive);

    struct Loaded
    {
        const BundleCase* pCase;
        // Held by pointer so that the host stays at one address while the vector grows. The
        // effects below come from this host and must be closed before it is destroyed.
        std::unique_ptr<QuorvelTest::FakeVstHost> upHost;
        std::vector<Vst2::AEffect*> vEffects;
    };
    std::vector<Loaded> loaded;
    for (const BundleCase& c : kBundles)
        loaded.push_back({&c, std::make_unique<QuorvelTest::FakeVstHost>(), {}});
    // The sixth entry shares its row with the input bundle; only the path chosen in the loop below
    // differs.
    loaded.push_back({&copied, std::make_unique<QuorvelTest::FakeVstHost>(), {}});

    for (std::size_t i = 0; i < loaded.size(); ++i) {
        Loaded& l = loaded[i];
        // Indexes 0 to 4 follow kBundles, and index 5 is the copy.
        const std::string path = i < std::size(kBundles) ? BundlePath(*l.pCase) : copy.string();
        ASSERT_TRUE(l.upHost->Load(path)) << l.upHost->Error();
        // Two instances from each module also bring out state that instances of the same module
        // would share by mistake.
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
    // Closing starts only after the last instance has run, and it has to be finished before
    // clear() destroys the hosts.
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
    // Counts by index because the parity of b decides the bypass: rows 1 and 3 are saved bypassed,
    // rows 0, 2 and 4 are not.
    for (std::size_t b = 0; b < std::size(kBundles); ++b) {
        const BundleCase& c = kBundles[b];
        QuorvelTest::FakeVstHost host;
        ASSERT_TRUE(host.Load(BundlePath(c))) << host.Error();
        Vst2::AEffect* saved = host.Create();
        Vst2::AEffect* loaded = host.Create();
        // The control: it keeps the defaults, so a load that changed nothing would leave the
        // loaded instance equal to it.
        Vst2::AEffect* untouched = host.Create();
        ASSERT_TRUE(saved && loaded && untouched) << c.szName;
        SetParameters(saved, 0.15f);
        const bool bypass = b % 2 == 1;
        // Nothing below asks for the bypass state directly; a bypass lost in the chunk would show
        // in the comparison of the sound.
        host.Dispatch(saved, Vst2::effSetBypass, 0, bypass ? 1 : 0);

        // Alerts go to stderr. The capture is ended before the first assertion on the answer, so a
        // failed assertion cannot leave it running.
        testing::internal::CaptureStderr();
        const Vst2::IntPtr answer = LoadChunk(host, loaded, SaveChunk(host, saved));
        const std::string alerts = testing::internal::GetCapturedStderr();
        ASSERT_EQ(answer, 1) << c.szName << alerts;
        // A good chunk must load without a word, not merely load.
        EXPECT_EQ(alerts, "") << c.szName;
        EXPECT_EQ(Parameters(loaded), Parameters(saved)) << c.szName;
        EXPECT_NE(Parameters(loaded), Parameters(untouched)) << c.szName;
        EXPECT_EQ(host.Dispatch(loaded, Vst2::effGetProgram), host.Dispatch(saved, Vst2::effGetProgram));

        // Neither instance has rendered before, so both start from the same state and the outputs
        // can be compared sample for sample.
        const std::vector<float> heard = Heard(host, loaded, c.bKeyedBySidechain);
        EXPECT_EQ(heard, Heard(host, saved, c.bKeyedBySidechain)) << c.szName;
        // A pass-through module sounds the same at any setting, so only the others can be told
        // apart from the untouched instance.
        if (!c.bPassThrough) {
            EXPECT_NE(heard, Heard(host, untouched, c.bKeyedBySidechain)) << c.szName;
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
    // Parsing the saves as messages lets the test take out the uuid alone and compare all the
    // rest, including the compressed data, byte for byte.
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
        // The remainder wraps the last row round to the first, so each module is the source once
        // and the target once.
        const BundleCase& to = kBundles[(b + 1) % std::size(kBundles)];
        QuorvelTest::FakeVstHost saving, loading;
        ASSERT_TRUE(saving.Load(BundlePath(from))) << saving.Error();
        ASSERT_TRUE(loading.Load(BundlePath(to))) << loading.Error();
        Vst2::AEffect* source = saving.Create();
        Vst2::AEffect* target = loading.Create();
        ASSERT_TRUE(source && target);
        SetParameters(source, 0.15f);
        // The target starts from other values than the source, so even one value taken over from
        // the foreign chunk would change the snapshot.
        SetParameters(target, 0.55f);
        const std::vector<float> before = Parameters(target);

        // Saved before the capture starts, so alerts holds only what the load printed.
        const std::string chunk = SaveChunk(saving, source);
        testing::internal::CaptureStderr();
        EXPECT_EQ(LoadChunk(loading, target, chunk), 0) << from.szName << " into " << to.szName;
        const std::string alerts = testing::internal::GetCapturedStderr();
        // The warning names the refusing module first and the saving module at its end. Searching
        // for it allows other text around it.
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
        // Saved at base 0.15 and then moved to 0.55, so a bad chunk that was applied in part
        // before being refused would be noticed.
        const std::string good = SaveChunk(host, e);
        SetParameters(e, 0.55f);
        const std::vector<float> before = Parameters(e);
        for (const QuorvelChunkTest::BadChunk& bad : QuorvelChunkTest::BadChunksFrom(good)) {
            testing::internal::CaptureStderr();
            EXPECT_EQ(LoadChunk(host, e, bad.bytes), 0) << c.szName << ": " << bad.what;
            // Ends the capture and drops the text: this test leaves the wording of the messages
            // open.
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(Parameters(e), before) << c.szName << ": " << bad.what;
        }
        // The unaltered chunk still loads after all the refusals, so they came from the damage
        // done to it and left the instance able to load.
        EXPECT_EQ(LoadChunk(host, e, good), 1) << c.szName;
        EXPECT_NE(Parameters(e), before) << c.szName;
        host.Close(e);
    }
}

// Stored values reach no host as a value it cannot use: in a chunk, a NaN or
// an infinity is refused (BadChunksFrom) and 7.5 reads as 1, and a single entry
// the module has no room for is skipped with the rest loaded; in an earlier
// version's flat chunk, a NaN or infinity reads as the default program value
// (as -1 does) and 7.5 as 1, with every other value applied.
TEST(Bundles, StoredValuesReachTheHostFiniteAndWithinTheRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const BundleCase& c : kBundles) {
        QuorvelTest::FakeVstHost host;
        ASSERT_TRUE(host.Load(BundlePath(c))) << host.Error();
        Vst2::AEffect* e = host.Create();
        ASSERT_NE(e, nullptr);
        SetParameters(e, 0.15f);
        const std::string good = SaveChunk(host, e);
        const std::vector<float> saved = Parameters(e);

        // One capture spans all the loads up to the check for empty output, so none of them may
        // raise an alert.
        testing::internal::CaptureStderr();
        for (const QuorvelChunkTest::BadChunk& bad : QuorvelChunkTest::SingleBadEntryChunksFrom(good)) {
            // Moved away before each load; otherwise the values left by the previous load would
            // already equal saved.
            SetParameters(e, 0.55f);
            EXPECT_EQ(LoadChunk(host, e, bad.bytes), 1) << c.szName << ": " << bad.what;
            EXPECT_EQ(Parameters(e), saved) << c.szName << ": " << bad.what;
        }
        // The reading at a stored 1 serves as the reference for the stored 7.5, so clamping is
        // shown by two equal snapshots.
        ASSERT_EQ(LoadChunk(host, e, QuorvelChunkTest::ChunkWithValue(good, 0, 1.0f)), 1) << c.szName;
        const std::vector<float> atOne = Parameters(e);
        SetParameters(e, 0.55f);
        EXPECT_EQ(LoadChunk(host, e, QuorvelChunkTest::ChunkWithValue(good, 0, 7.5f)), 1) << c.szName;
        EXPECT_EQ(Parameters(e), atOne) << c.szName;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.szName;

        // As the index of effSetChunk, 0 loads the chunk as a bank and 1 as a preset.
        for (int preset : {0, 1}) {
            // Writes a flat chunk whose first value is the argument and whose others are 0.3,
            // loads it over base 0.55 and returns what the host then reads. Two calls can
            // therefore differ only through the first value.
            auto flat = [&](float first) {
                QuorvelStateTest::LegacyChunkFields fields;
                fields.product = c.szProduct;
                fields.values.assign(static_cast<std::size_t>(c.iParameters), 0.3f);
                fields.values[0] = first;
                fields.tarnel = kLegacyChunkReadsTarnelFields;
                const std::string chunk = QuorvelStateTest::WriteLegacyChunk(fields).bytes;
                SetParameters(e, 0.55f);
                EXPECT_EQ(host.Dispatch(e, Vst2::effSetChunk, preset, static_cast<Vst2::IntPtr>(chunk.size()),
                                        const_cast<char*>(chunk.data())),
                          1)
                    << c.szName << " " << first << " preset " << preset;
                return Parameters(e);
            };
            const std::vector<float> asDefault = flat(-1.0f);
            const std::vector<float> asOne = flat(1.0f);
            // The comparisons below only show that readings agree; this check makes sure that what
            // they agree on lies within the range and is not the stored -1 itself.
            for (float v : asDefault)
                EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << c.szName << " " << v;
            // A NaN that got through would fail here as well, because it equals nothing, itself
            // included.
            EXPECT_EQ(flat(nan), asDefault) << c.szName << " preset " << preset;
            EXPECT_EQ(flat(inf), asDefault) << c.szName << " preset " << preset;
            EXPECT_EQ(flat(7.5f), asOne) << c.szName << " preset " << preset;
        }
        host.Close(e);
    }
}

// A compressor session saved by an earlier version: its flat chunk loads into
// the compressor (a bank through its program, which is selected again, a
// preset as the current values); the de-esser refuses it, keeps its values
// and still sounds as a twin that was never offered the chunk.
TEST(Bundles, LegacyCompressorChunkLoadsOnlyIntoTheCompressor)
{
    const BundleCase& comp = kBundles[0];
    const BundleCase& deesser = kBundles[1];
    QuorvelStateTest::LegacyChunkFields fields;
    fields.product = comp.szProduct;
    // One value for each of the compressor's four parameters, in index order.
    fields.values = {0.1f, 0.9f, 0.5f, 0.3f};
    fields.tarnel = kLegacyChunkReadsTarnelFields;
    const std::string chunk = QuorvelStateTest::WriteLegacyChunk(fields).bytes;

    QuorvelTest::FakeVstHost compHost;
    ASSERT_TRUE(compHost.Load(BundlePath(comp))) << compHost.Error();
    // Gets the same values through setParameter, without any chunk, and so shows what the loaded
    // instances should read and sound like.
    Vst2::AEffect* reference = compHost.Create();
    ASSERT_NE(reference, nullptr);
    for (int i = 0; i < reference->numParams; ++i)
        reference->setParameter(reference, i, fields.values[static_cast<std::size_t>(i)]);
    // Each pass takes a fresh instance, so the preset load cannot profit from what the bank load
    // left behind.
    for (bool preset : {false, true}) {
        Vst2::AEffect* e = compHost.Create();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(compHost.Dispatch(e, Vst2::effSetChunk, preset ? 1 : 0, static_cast<Vst2::IntPtr>(chunk.size()),
                                    const_cast<char*>(chunk.data())),
                  1)
            << preset;
        EXPECT_EQ(Parameters(e), Parameters(reference)) << preset;
        EXPECT_EQ(compHost.Dispatch(e, Vst2::effGetProgram), 0);
        // The reference renders once in each pass and the loaded instance only once in its life,
        // so this also relies on mains on starting every render from the same state.
        EXPECT_EQ(Heard(compHost, e, true), Heard(compHost, reference, true)) << preset;
        compHost.Close(e);
    }
    compHost.Close(reference);

    QuorvelTest::FakeVstHost host;
    ASSERT_TRUE(host.Load(BundlePath(deesser))) << host.Error();
    Vst2::AEffect* offered = host.Create();
    // Takes the same settings but never sees the chunk, so a refused load that disturbed the audio
    // state would make the two sound different.
    Vst2::AEffect* twin = host.Create();
    ASSERT_TRUE(offered && twin);
    SetParameters(offered, 0.55f);
    SetParameters(twin, 0.55f);
    const std::vector<float> before = Parameters(offered);
    EXPECT_EQ(LoadChunk(host, offered, chunk), 0);
    EXPECT_EQ(Parameters(offered), before);
    const std::vector<float> heard = Heard(host, offered, false);
    EXPECT_EQ(heard, Heard(host, twin, false));
    double energy = 0.0;
    // Two silent outputs would be equal too, so the sound must also carry some energy.
    for (float sample : heard)
        energy += static_cast<double>(sample) * sample;
    EXPECT_GT(energy, 1.0);
    host.Close(offered);
    host.Close(twin);
}

// The de-esser through its bundle: it renders, reports the resamplers' latency
// and answers its host application's curve request and meter query.
TEST(Bundles, DeesserAnswersItsHostApplication)
{
    const BundleCase& c = kBundles[1];
    QuorvelTest::FakeVstHost host;
    ASSERT_TRUE(host.Load(BundlePath(c))) << host.Error();
    Vst2::AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    host.Dispatch(e, Vst2::effOpen);
    ASSERT_EQ(host.Dispatch(e, Vst2::effCanDo, 0, 0, const_cast<char*>("hasQuorvelExtensions")), 1);
    constexpr std::int32_t kGetMeterValue = -5999, kGetCurveData = -5997, kFirstMeterOfKindOne = -5963,
                           kGetLatency = -5960;

    // A sibilant tone: the gain-reduction meter falls below 1.
    const std::vector<RenderedBlock> blocks = Render(host, e, 0.5f, 7000.0f, 7000.0f);
    // Measured on channel 0 only; both channels carry the same 7 kHz tone. The output must lie
    // between 1 % of the input energy, which is -20 dB, and all of it.
    double fInEnergy = 0.0, fOutEnergy = 0.0;
    for (const RenderedBlock& b : blocks)
        for (std::size_t i = 0; i < b.vIn[0].size(); ++i) {
            fInEnergy += double(b.vIn[0][i]) * b.vIn[0][i];
            fOutEnergy += double(b.vOut[0][i]) * b.vOut[0][i];
        }
    EXPECT_GT(fOutEnergy, 0.01 * fInEnergy) << "audio renders";
    EXPECT_LT(fOutEnergy, fInEnergy) << "and is de-essed";
    EXPECT_EQ(host.Dispatch(e, Vst2::effVendorSpecific, kFirstMeterOfKindOne), 0);
    // The meter while running (a suspend puts meters back to their rest value).
    host.Dispatch(e, Vst2::effMainsChanged, 0, 1);
    // Plays the recorded input once more and leaves mains on afterwards, so the meter can be read
    // before a suspend.
    for (int block = 0; block < 8; ++block) {
        const RenderedBlock& b = blocks[static_cast<std::size_t>(block)];
        std::vector<float> outL(b.vIn[0].size()), outR(b.vIn[0].size()), silence(b.vIn[0].size(), 0.0f);
        std::vector<float*> in = {const_cast<float*>(b.vIn[0].data()), const_cast<float*>(b.vIn[1].data())};
        std::vector<float*> out = {outL.data(), outR.data()};
        // processReplacing expects a pointer for each pin the effect reports, so the pins beyond
        // the stereo pair get silence.
        while (in.size() < static_cast<std::size_t>(e->numInputs))
            in.push_back(silence.data());
        while (out.size() < static_cast<std::size_t>(e->numOutputs))
            out.push_back(silence.data());
        e->processReplacing(e, in.data(), out.data(), static_cast<std::int32_t>(outL.size()));
    }
    // Starts outside the range checked below, so a query that answers without writing a value
    // still fails.
    float fMeter = -9.0f;
    EXPECT_NE(host.Dispatch(e, Vst2::effVendorSpecific, kGetMeterValue, 0, &fMeter), 0);
    EXPECT_GT(fMeter, 0.0f);
    EXPECT_LT(fMeter, 1.0f);

    // The rate is still the 48 kHz that Render set; the second query shows that the latency
    // follows a change of rate.
    EXPECT_EQ(host.Dispatch(e, Vst2::effVendorSpecific, kGetLatency), 4);
    host.Dispatch(e, Vst2::effSetSampleRate, 0, 0, nullptr, 192000.0f);
    EXPECT_EQ(host.Dispatch(e, Vst2::effVendorSpecific, kGetLatency), 0);

    // The level curve at "Threshold" 1: every input from 0 dB up meets the ceiling.
    struct CurveRequest
    {
        // The module reads this struct through a bare pointer, so the order and types of the
        // fields are part of the agreement with it.
        const float* pInput;
        float* pOutput;
        std::int32_t iCount;
        std::int32_t iMode;
        const float* pValues;
    };
    const float levels[3] = {-72.0f, 0.0f, 30.0f};
    // The settings travel with the request, one for each of the module's three parameters; this
    // test never calls setParameter.
    const float values[3] = {0.5f, 1.0f, 0.0f};
    float curve[3] = {};
    CurveRequest request{levels, curve, 3, 0, values};
    EXPECT_EQ(host.Dispatch(e, Vst2::effVendorSpecific, kGetCurveData, 0, &request), 1);
    // Far below the ceiling the level passes almost unchanged, 0.023 dB down. Inputs of 0 dB and
    // 30 dB both come out at -37.404 dB, which shows that the curve is flat from there up.
    EXPECT_NEAR(curve[0], -72.023f, 1e-3f);
    EXPECT_NEAR(curve[1], -37.404f, 1e-3f);
    EXPECT_NEAR(curve[2], -37.404f, 1e-3f);
    host.Close(e);
}

// The equaliser answers the host application's curve request (-5997) with its
// response: at the defaults a band pass, about +0.4 dB at 1 kHz.
TEST(Bundles, EqualiserAnswersACurveRequest)
{
    const BundleCase& c = kBundles[2];
    QuorvelTest::FakeVstHost host;
    ASSERT_TRUE(host.Load(BundlePath(c))) << host.Error();
    Vst2::AEffect* e = host.Create();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->initialDelay, 0);
    ASSERT_EQ(host.Dispatch(e, Vst2::effCanDo, 0, 0, const_cast<char*>("hasQuorvelExtensions")), 1);
    // Frequencies are given as fractions of 192 kHz, so 1 kHz is about 0.0052. The outer two lie
    // far below and far above the pass band.
    const float frequencies[3] = {20.0f / 192000.0f, 1000.0f / 192000.0f, 40000.0f / 192000.0f};
    // If the middle value stayed at -1, its logarithm would be NaN and the tolerance check would
    // fail.
    float curve[3] = {-1.0f, -1.0f, -1.0f};
    struct alignas(8) Request
    {
        const float* pInput;
        float* pOutput;
        std::int32_t iCount;
        std::int32_t iMode;
        // Null in this request: no settings are sent, and the expected response is that of the
        // defaults a fresh instance holds.
        const float* pValues;
    } request{frequencies, curve, 3, 0, nullptr};
    // Pins the layout with 8-byte pointers: the two 4-byte integers fill bytes 16 to 23, so
    // pValues follows at 24 without padding.
    static_assert(offsetof(Request, pOutput) == 8 && offsetof(Request, iCount) == 16 &&
                  offsetof(Request, pValues) == 24);
    EXPECT_EQ(host.Dispatch(e, Vst2::effVendorSpecific, -5997, 0, &request), 1);
    // The curve is a linear gain, not decibels: 0.1 is -20 dB, and the +0.4 dB expected at 1 kHz
    // is a gain of about 1.047.
    EXPECT_LT(curve[0], 0.1f);
    EXPECT_NEAR(20.0 * std::log10(curve[1]), 0.4, 0.2);
    EXPECT_LT(curve[2], 0.1f);
    host.Close(e);
}


// The maker's host application sets one parameter: the host reads it back
// within 0...1 and hears of it as automation within 0...1, whatever number the
// application sent; the other parameters keep their values.
TEST(Bundles, TheHostApplicationsValueReachesTheHostWithinTheRange)
{
    constexpr std::int32_t kSetParameter = -5971;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const BundleCase& c : kBundles) {
        QuorvelTest::FakeVstHost host;
        ASSERT_TRUE(host.Load(BundlePath(c))) << host.Error();
        Vst2::AEffect* e = host.Create();
        ASSERT_NE(e, nullptr);
        host.Dispatch(e, Vst2::effOpen);
        // Read before anything is set, since the cases that fall back to a default need these
        // values later.
        const std::vector<float> defaults = Parameters(e);
        const int last = e->numParams - 1;
        struct Case
        {
            float sent;
            float read;  // below 0: the parameter's default
        };
        // Finite values are clamped, so 7.5 reads as 1 and -0.25 as 0. Exactly -1 is the exception
        // and asks for the default, as do NaN and both infinities.
        const Case cases[] = {{0.25f, 0.25f}, {7.5f, 1.0f}, {-0.25f, 0.0f}, {-1.0f, -1.0f},
                              {nan, -1.0f},   {inf, -1.0f}, {-inf, -1.0f}};
        // The first and the last index, where an index that is off by one would touch a neighbour
        // or be ignored.
        for (int index : {0, last}) {
            for (const Case& k : cases) {
                SetParameters(e, 0.15f);
                // Built from the whole snapshot with one entry replaced, so the comparison also
                // proves that the other parameters stayed put.
                std::vector<float> expected = Parameters(e);
                expected[static_cast<std::size_t>(index)] =
                    k.read < 0.0f ? defaults[static_cast<std::size_t>(index)] : k.read;
                // The host's list keeps growing, so its length is noted after SetParameters and
                // only events added by the dispatch below are checked.
                const std::size_t automated = host.Automation().size();
                // The parameter index goes in the value argument and the number itself in the
                // float argument; the pointer is not used.
                host.Dispatch(e, Vst2::effVendorSpecific, kSetParameter, index, nullptr, k.sent);
                EXPECT_EQ(Parameters(e), expected) << c.szName << " parameter " << index << " sent " << k.sent;
                const std::vector<QuorvelTest::AutomationEvent> events = host.Automation();
                for (std::size_t i = automated; i < events.size(); ++i) {
                    EXPECT_EQ(events[i].index, index) << c.szName;
                    EXPECT_TRUE(events[i].value >= 0.0f && events[i].value <= 1.0f)
                        << c.szName << " automated " << events[i].value << " for " << k.sent;
                }
            }
        }
        // An index outside the parameters changes nothing.
        SetParameters(e, 0.15f);
        const std::vector<float> before = Parameters(e);
        // The nearest index outside on either side: one below the first parameter and one past the
        // last.
        for (int index : {-1, e->numParams})
            host.Dispatch(e, Vst2::effVendorSpecific, kSetParameter, index, nullptr, 0.9f);
        EXPECT_EQ(Parameters(e), before) << c.szName;
        host.Close(e);
    }
}
