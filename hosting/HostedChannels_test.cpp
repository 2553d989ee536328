// A hosted plug-in reads and writes every channel it declares, but only the
// channels its caller handed over are touched: outputs beyond them are
// dropped, inputs it lacks (or that are null) read silence. The caller's
// arrays here are longer than the count handed over, and their extra entries
// point at canary buffers that must stay as they were.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hosting/CQuorvelPluginVST2.h"
#include "hosting/CQuorvelPluginVST3.h"
#include "hosting/testing/FakeVst2Fixture.h"

using namespace hosting_test;

namespace {

constexpr float kCanary = 9.0f;
const std::string kClass0 = "{01000000-0000-0000-0000-000000000000}";

// `given` channels of a ramp (channel c at sample s: c + 1 + s / 1000), and
// canary channels after them in the pointer array; a null entry where `nulls`
// says.
struct Channels {
    Channels(int given, int canaries, int frames, std::vector<int> nulls = {})
        : buffers(static_cast<size_t>(given + canaries), std::vector<float>(static_cast<size_t>(frames)))
    {
        for (int c = 0; c < given + canaries; ++c) {
            for (int s = 0; s < frames; ++s)
                buffers[static_cast<size_t>(c)][static_cast<size_t>(s)] =
                    c < given ? static_cast<float>(c + 1) + static_cast<float>(s) / 1000.0f : kCanary;
            pointers.push_back(buffers[static_cast<size_t>(c)].data());
        }
        for (int c : nulls)
            pointers[static_cast<size_t>(c)] = nullptr;
        count = given;
    }
    float At(int c, int s) const { return buffers[static_cast<size_t>(c)][static_cast<size_t>(s)]; }
    bool CanariesIntact() const
    {
        for (size_t c = static_cast<size_t>(count); c < buffers.size(); ++c)
            for (float v : buffers[c])
                if (v != kCanary)
                    return false;
        return true;
    }
    std::vector<std::vector<float>> buffers;
    std::vector<float*> pointers;
    int count = 0;
};

struct Case {
    const char* fixture;
    bool vst3;
    int inputs;               // handed over
    int inputCanaries;
    std::vector<int> nullInputs;
    int outputs;
    int outputCanaries;
    // Expected output c at sample s, from input channel values.
    float (*expected)(const Channels& in, int c, int s);
};

float Same(const Channels& in, int c, int s) { return in.pointers[static_cast<size_t>(c)] == nullptr ? 0.0f : in.At(c, s); }

std::unique_ptr<CQuorvelPlugin> Load(const Case& c, int blockSize)
{
    CQuorvelPluginPagetable table = MakePageTable();
    std::unique_ptr<CQuorvelPlugin> plugin;
    std::string path;
    if (c.vst3) {
        table.plugin_id = kClass0;
        plugin = std::make_unique<CQuorvelPluginVST3>(3, nullptr, nullptr);
        path = std::string(QUORVEL_HOSTING_FIXTURES) + "/" + c.fixture + ".vst3";
    } else {
        plugin = std::make_unique<CQuorvelPluginVST2>(3, nullptr, nullptr);
        path = FakePath(c.fixture);
    }
    if (plugin->LoadWithPagetable(path, 48000, false, blockSize, &table) != 1)
        return nullptr;
    return plugin;
}

}  // namespace

TEST(HostedChannels, APluginTouchesOnlyTheChannelsItWasGiven)
{
    // A VST3 plug-in runs no more than its block size; a VST2 one runs
    // every frame (in pieces where the host lends it channels).
    const Case cases[] = {
        // Six outputs into a pair: four are dropped.
        {"FakeSixOut", false, 2, 0, {}, 2, 4, &Same},
        {"Fake3SixOut", true, 2, 0, {}, 2, 4, &Same},
        // Four inputs, the side-chain pair null (no side-chain support): it reads silence.
        {"FakeFourIn", false, 4, 0, {2, 3}, 2, 0, &Same},
        {"Fake3FourIn", true, 4, 0, {2, 3}, 2, 0, &Same},
        // Four inputs, only the main pair handed over: the canaries beyond it are not read.
        {"FakeFourIn", false, 2, 2, {}, 2, 0, &Same},
        {"Fake3FourIn", true, 2, 2, {}, 2, 0, &Same},
        // All four given: the side-chain pair is mixed in.
        {"FakeFourIn", false, 4, 0, {}, 2, 0,
         [](const Channels& in, int c, int s) { return in.At(c, s) + in.At(c + 2, s); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " with " + std::to_string(c.inputs) + " inputs");
        const int blockSize = 128;
        const int frames = c.vst3 ? blockSize : 3 * blockSize + 17;
        std::unique_ptr<CQuorvelPlugin> plugin = Load(c, blockSize);
        ASSERT_NE(plugin, nullptr);
        Channels in(c.inputs, c.inputCanaries, frames, c.nullInputs);
        Channels out(c.outputs, c.outputCanaries, frames);
        plugin->Process(in.pointers.data(), in.count, out.pointers.data(), out.count, frames, nullptr);
        EXPECT_TRUE(out.CanariesIntact()) << "an output beyond those given was written";
        EXPECT_TRUE(in.CanariesIntact()) << "an input beyond those given was touched";
        for (int ch = 0; ch < out.count; ++ch)
            for (int s = 0; s < frames; ++s)
                ASSERT_FLOAT_EQ(out.At(ch, s), c.expected(in, ch, s)) << "channel " << ch << " sample " << s;
    }
}

TEST(HostedChannels, DryOutputsAreBoundedByTheOutputsGiven)
{
    // A compressor-type page table makes the plug-in keep dry rings for all
    // six channels; the caller takes two.
    CQuorvelPluginVST2 plugin(3, nullptr, nullptr);
    CQuorvelPluginPagetable table = MakePageTable(CQuorvelPlugin::kCompressorMapType);
    ASSERT_EQ(plugin.LoadWithPagetable(FakePath("FakeSixOut"), 48000, false, 64, &table), 1);
    Channels in(2, 0, 64), out(2, 4, 64), dry(2, 4, 64);
    plugin.Process(in.pointers.data(), 2, out.pointers.data(), 2, 64, dry.pointers.data());
    EXPECT_TRUE(out.CanariesIntact());
    EXPECT_TRUE(dry.CanariesIntact());
    EXPECT_FLOAT_EQ(dry.At(1, 10), in.At(1, 10)) << "no latency: the dry path is the input";
}

TEST(HostedChannels, APluginWithMoreChannelsThanAnyHostLendsIsSilent)
{
    CQuorvelPluginVST2 plugin(3, nullptr, nullptr);
    CQuorvelPluginPagetable table = MakePageTable();
    ASSERT_EQ(plugin.LoadWithPagetable(FakePath("FakePlain"), 48000, false, 64, &table), 1);
    // The plug-in now claims more outputs than a hosted plug-in may have.
    plugin.GetEffect()->numOutputs = CQuorvelPlugin::kMaxHostedChannels + 1;
    plugin.SetChannelCounts(2, 2);  // a rebuild finds the layout too large
    Channels in(2, 0, 64), out(2, 0, 64);
    plugin.Process(in.pointers.data(), 2, out.pointers.data(), 2, 64, nullptr);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ(out.At(ch, 5), 0.0f);
    plugin.GetEffect()->numOutputs = 2;
}
