// What the switched-on tree turns on for presets: the sub-plug-in check walks
// a preset's hosted plug-ins, a legacy chunk's impulse responses reach the
// engine's loader, and PrintParam goes on to the loaded sub-plug-ins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quorvel.Data.Chunk.pb.h"
#include "core/IQuorvelChainEngine.h"
#include "core/testing/ModelWithEngineFixture.h"
#include "presets/CQuorvelModelPresetAccess.h"
#include "presets/CQuorvelPresetCollection.h"
#include "presets/PresetApply.h"
#include "presets/PresetCommandHandlers.h"
#include "presets/PresetFile.h"
#include "presets/testing/FakePresetModel.h"
#include "presets/testing/PresetTestSupport.h"
#include "presets/testing/TempPresetFolders.h"
#include "state/HostChunk.h"

namespace {

using QuorvelPresetTest::FakePresetModel;
using QuorvelPresetTest::MakePreset;

void AddSubPlugin(ProcessStateRecord& state, int32_t slot, const std::string& id, const std::string& table,
                  const std::string& chunk = "")
{
    auto& details = *state.processDetails;
    if (!details.hostDetails)
        details.hostDetails = std::make_unique<QsxHostDetailsRecord>();
    details.hostDetails->subPlugins.emplace_back(slot, id, table, chunk);
}

// The saved host chunk of a plug-in that hosts one sub-plug-in itself.
std::string HostChunkHosting(const std::string& id, const std::string& table)
{
    Quorvel::Data::Chunk::InternalChunk state;
    auto* pSubPlugin = state.add_states()->mutable_process_state()->mutable_process_details()
                           ->mutable_qsx_host_details()->add_sub_plugins();
    pSubPlugin->set_plugin_id(id);
    pSubPlugin->set_pagetable(table);
    return WrapInternalChunk(state.SerializeAsString(), true);
}

}  // namespace

TEST(PresetsSwitched, EveryUsableSubPluginLeavesThePresetLoadable)
{
    if (!kHostsSubPlugins)
        GTEST_SKIP() << "sub-plug-in hosting is off in this build";
    struct Case
    {
        int32_t code;
        bool loadable;
    };
    for (const Case c : {Case{2, true}, Case{-1, false}, Case{0, false}, Case{1, false}, Case{3, false}}) {
        SCOPED_TRACE(c.code);
        FakePresetModel model(4);
        model.subPluginStates = {{{"abcd", "Default"}, 2}, {{"efgh", "<standard>"}, c.code}};
        PresetRecord preset = MakePreset("U");
        AddSubPlugin(*preset.process_state, 0, "abcd", "Default");
        AddSubPlugin(*preset.process_state, 1, "efgh", "<standard>");
        AddSubPlugin(*preset.process_state, 2, "", "Default");  // an empty slot is no plug-in
        const SubPluginCheckResult result = CheckPresetSubPlugins(preset, model);
        EXPECT_EQ(result.all_loadable, c.loadable);
        EXPECT_EQ(result.pagetables, (std::map<std::string, std::string>{{"abcd", "Default"}, {"efgh", "<standard>"}}));
    }
}

TEST(PresetsSwitched, SubPluginsInsideAHostedChunkAreCheckedToo)
{
    if (!kHostsSubPlugins)
        GTEST_SKIP() << "sub-plug-in hosting is off in this build";
    FakePresetModel model(4);
    model.subPluginStates = {{{"abcd", "Default"}, 2}, {{"ijkl", "Inner"}, 3}};
    PresetRecord preset = MakePreset("U");
    AddSubPlugin(*preset.process_state, 0, "abcd", "Default", HostChunkHosting("ijkl", "Inner"));
    AddSubPlugin(*preset.process_state, 1, "abcd", "Default", "bytes of another maker's plug-in");
    const SubPluginCheckResult result = CheckPresetSubPlugins(preset, model);
    EXPECT_FALSE(result.all_loadable);
    EXPECT_EQ(result.pagetables, (std::map<std::string, std::string>{{"abcd", "Default"}, {"ijkl", "Inner"}}));
}

TEST(PresetsSwitched, APresetWithoutSubPluginsIsLoadable)
{
    if (!kHostsSubPlugins)
        GTEST_SKIP() << "sub-plug-in hosting is off in this build";
    FakePresetModel model(4);
    const SubPluginCheckResult result = CheckPresetSubPlugins(MakePreset("U"), model);
    EXPECT_TRUE(result.all_loadable);
    EXPECT_TRUE(result.pagetables.empty());
}

// The model's sub-plug-in query of a preset (through its manager) is this.
TEST(PresetsSwitched, APresetsSubPluginIdsAreThoseOfAPresetWhosePluginsAllLoad)
{
    if (!QuorvelEngineConfig::kSwitchedOn)
        GTEST_SKIP() << "sub-plug-in hosting is off in this build";
    QuorvelPresetTest::TempPresetFolders folders("Pultavo 1 KRV Mosk Tev Comp");
    PresetRecord hosting = MakePreset("U");
    AddSubPlugin(*hosting.process_state, 0, "abcd", "Default");
    AddSubPlugin(*hosting.process_state, 1, "efgh", "Map");
    AddSubPlugin(*hosting.process_state, 2, "abcd", "Map");
    PresetRecord unloadable = MakePreset("V");
    AddSubPlugin(*unloadable.process_state, 0, "abcd", "Default");
    AddSubPlugin(*unloadable.process_state, 1, "zzzz", "Default");
    std::vector<PresetRecord> records{hosting, unloadable, MakePreset("W")};
    ASSERT_TRUE(WritePresetFileAt(records, folders.user + "hosting.qpt"));

    FakePresetModel model(4);
    model.subPluginStates = {{{"abcd", "Default"}, 2}, {{"efgh", "Map"}, 2}, {{"abcd", "Map"}, 2}};
    CQuorvelPresetCollection collection;
    collection.Reload(&model);
    EXPECT_EQ(collection.GetPresetSubPluginIds(&model, "U"), (std::set<std::string>{"abcd", "efgh"}));
    EXPECT_TRUE(collection.GetPresetSubPluginIds(&model, "V").empty());  // "zzzz" is not usable
    EXPECT_TRUE(collection.GetPresetSubPluginIds(&model, "W").empty());  // hosts none
    EXPECT_TRUE(collection.GetPresetSubPluginIds(&model, "X").empty());
    EXPECT_TRUE(collection.GetPresetSubPluginIds(nullptr, "U").empty());
}

class PresetsSwitchedEngine : public ModelWithEngineFixture
{
protected:
    void SetUp() override
    {
        ModelWithEngineFixture::SetUp();  // its TearDown undoes it, skipped or not
        if (QuorvelEngineConfig::kImpulseResponseMode < 0)
            GTEST_SKIP() << "the engine's impulse-response loader is off in this build";
    }
};

TEST_F(PresetsSwitchedEngine, LegacyImpulseResponsesReachTheEnginesLoader)
{
    FakeEffect& model = MakeModel();
    CQuorvelModelPresetAccess access(model);
    std::vector<std::vector<float>> data = {std::vector<float>(200, 0.0f), {2.0f}, {44100.0f}, {9.0f}};
    data[0][20] = 0.25f;

    // A size beyond its samples is held to them; entries beyond the count stay out.
    access.LoadImpulseResponseData(data, {500, 1, 1, 1}, 3);
    EXPECT_EQ(m_upEngine->GetImpulseResponseLengths()[0], 200);
    EXPECT_EQ(m_upEngine->GetImpulseResponseArrays()[0][20], 0.25f);
}

TEST_F(PresetsSwitchedEngine, ACountBeyondTheDataLoadsOnlyWhatIsThere)
{
    FakeEffect& model = MakeModel();
    CQuorvelModelPresetAccess access(model);
    std::vector<std::vector<float>> data = {std::vector<float>(200, 0.0f), {2.0f}, {44100.0f}};
    const int32_t iBefore = m_upEngine->GetImpulseResponseLengths()[0];
    ASSERT_NE(iBefore, 200);
    access.LoadImpulseResponseData(data, {200, 1}, 3);  // two sizes: the record lacks its rate, refused
    EXPECT_EQ(m_upEngine->GetImpulseResponseLengths()[0], iBefore);
    access.LoadImpulseResponseData(data, {200, 1, 1}, 9);
    EXPECT_EQ(m_upEngine->GetImpulseResponseLengths()[0], 200);
}

namespace {

// A chain engine whose every load succeeds; it records what reaches its positions.
class LoadingChainEngine : public CQuorvelEngine, public IQuorvelChainEngine
{
public:
    explicit LoadingChainEngine(PluginFormatSettings* pSettings) : CQuorvelEngine(0, pSettings, 0) {}
    std::int32_t LoadIntoPosition(const std::string&, const std::string&, std::int32_t, bool,
                                  CQuorvelEngine::IPluginResponder*, bool) override
    {
        return kLoadLoaded;
    }
    void SlotSaveState(std::int32_t iPosition, const Quorvel::Interface::Hub::Message& envelope) override
    {
        m_vReceived.emplace_back(iPosition, envelope.payload().type_url());
    }
    std::vector<std::pair<std::int32_t, std::string>> m_vReceived;
};

class PresetsSwitchedChain : public ModelWithEngineFixture
{
protected:
    void TearDown() override
    {
        DestroyModel();
        m_upChain.reset();
        ModelWithEngineFixture::TearDown();
    }
    std::unique_ptr<LoadingChainEngine> m_upChain;
};

// Switched on, PrintParam goes on to every loaded sub-plug-in; the
// deliverables keep it to themselves.
TEST_F(PresetsSwitchedChain, PrintParamReachesEveryLoadedSubPluginOnlyWhenSwitchedOn)
{
    FakeEffect& model = MakeModel(PluginFormatSettings(), false);
    m_upChain = std::make_unique<LoadingChainEngine>(&m_FormatSettings);
    model.AttachEngine(m_upChain.get());
    model.SetNumSubPluginSlots(3);
    ASSERT_TRUE(model.SetSubPlugin("abcd", "Map", 0));
    ASSERT_TRUE(model.SetSubPlugin("efgh", "Map", 2));

    OnPrintParam(&model);
    const std::string type = "type.googleapis.com/Quorvel.Command.Plugin.PrintParam";
    using Received = std::vector<std::pair<std::int32_t, std::string>>;
    const Received expected = QuorvelEngineConfig::kSwitchedOn ? Received{{0, type}, {2, type}} : Received{};
    EXPECT_EQ(m_upChain->m_vReceived, expected);
}

}  // namespace
