// What the switched-on tree turns on for presets: the sub-plug-in check walks
// a preset's hosted plug-ins, a legacy chunk's impulse responses reach the
// engine's loader, PrintParam goes on to the loaded sub-plug-ins and an export
// in pack mode writes a preset pack. With the
// multi-module flag a preset's extended features reach the model's targets
// (that flag is a format setting, set by the test).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Quorvel.Data.Chunk.pb.h"
#include "Quorvel.File.ProgramFile.pb.h"
#include "core/IQuorvelChainEngine.h"
#include "core/testing/ModelWithEngineFixture.h"
#include "presets/CQuorvelModelPresetAccess.h"
#include "presets/CQuorvelPresetCollection.h"
#include "presets/LegacyPreset.h"
#include "presets/LegacyProgramFile.h"
#include "presets/PresetApply.h"
#include "presets/PresetCommandHandlers.h"
#include "presets/PresetFile.h"
#include "presets/testing/FakePresetModel.h"
#include "presets/testing/ManagerOnTestModel.h"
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

// With extended features on (the multi-module flag), a preset's features at
// positions 10 to 19 become the model's targets, by the preset record and by
// the legacy road alike.
class ExtendedFeatureTargets : public ModelWithEngineFixture
{
protected:
    CQuorvelModelPresetAccess& Access()
    {
        PluginFormatSettings settings;
        settings.m_bMultiEngine = true;
        m_upAccess = std::make_unique<CQuorvelModelPresetAccess>(MakeModel(settings));
        return *m_upAccess;
    }
    static std::vector<float> Expected()
    {
        std::vector<float> targets(20, 0.0f);
        for (int32_t i = 10; i < 20; ++i)
            targets[static_cast<size_t>(i)] = 0.05f * static_cast<float>(i);
        return targets;
    }
    std::unique_ptr<CQuorvelModelPresetAccess> m_upAccess;
};

TEST_F(ExtendedFeatureTargets, APresetsFeaturesTenToNineteenAreApplied)
{
    CQuorvelModelPresetAccess& access = Access();
    ASSERT_TRUE(access.IsExtendedFeaturesOn());
    QuorvelPresetTest::Values features;
    for (int32_t i = 10; i < 20; ++i)
        features.emplace_back(i, 0.05f * static_cast<float>(i));
    features.emplace_back(20, 1.0f);  // a newer version's: ends the list
    PresetRecord preset = MakePreset("U");
    preset.process_state = QuorvelPresetTest::StateWith({}, &features);
    ApplyPresetToModel(preset, access);
    EXPECT_EQ(access.TargetExtendedFeatureValues(), Expected());
}

TEST_F(ExtendedFeatureTargets, ALegacyPresetsFeaturesTenToNineteenAreApplied)
{
    CQuorvelModelPresetAccess& access = Access();
    CQuorvelLegacyPreset legacy;
    legacy.model = &access;
    for (int32_t i = 10; i < 20; ++i) {
        legacy.extended_indices.push_back(i);
        legacy.extended_values.push_back(0.05f * static_cast<float>(i));
    }
    legacy.ApplyParameterTargets();
    EXPECT_EQ(access.TargetExtendedFeatureValues(), Expected());
}

// The start-up preset is applied only when the model has the sub-plug-ins it
// names (the requirements are collected in the switched-on tree only; the
// deliverables name none, so every preset fits there).
class StartUpPresetFit : public ::testing::Test
{
protected:
    static PresetRecord Needing(const std::string& uuid)
    {
        PresetRecord record = MakePreset(uuid);
        AddSubPlugin(*record.process_state, 0, "abcd", "Map");
        return record;
    }
    static void Write(const std::string& path, std::vector<PresetRecord> records)
    {
        std::ofstream(path, std::ios::binary) << WriteQPTFile(records);
    }
    void WriteBundle(std::vector<PresetRecord> records)
    {
        Write(folders.factory + "Pultavo 1 KRV Mosk Tev Comp.qpt", std::move(records));
    }
    void WritePrograms(const std::vector<std::pair<int, std::string>>& programs)
    {
        Quorvel::File::Default::ProgramFile file;
        for (const auto& [priority, uuid] : programs) {
            auto* program = file.add_programs();
            program->set_priority(priority);
            program->set_uuid(uuid);
        }
        std::ofstream(folders.programs + ProgramFileName(), std::ios::binary) << file.SerializeAsString();
    }
    void OfferTheSubPlugin()
    {
        model.offeredPagetables = {{"abcd", "Map"}};
        model.subPluginStates = {{{"abcd", "Map"}, 2}};
    }
    // The uuid the import applied, empty when it applied none.
    std::string Import(const std::string& uuid)
    {
        model.presetUuid.clear();
        const bool applied = ImportLegacyProgramFile(model, {}, uuid);
        EXPECT_EQ(applied, !model.presetUuid.empty());
        return model.presetUuid;
    }

    QuorvelPresetTest::TempPresetFolders folders{"Pultavo 1 KRV Mosk Tev Comp"};
    FakePresetModel model{4};
    const bool m_bCollect = kCollectSubPluginRequirements;
};

TEST_F(StartUpPresetFit, TheUsersOwnPresetThatDoesNotFitEndsTheSearch)
{
    Write(folders.user + "U.qpt", {Needing("U")});
    WriteBundle({MakePreset("U")});
    EXPECT_EQ(Import("U"), m_bCollect ? "" : "U");
    OfferTheSubPlugin();
    EXPECT_EQ(Import("U"), "U");
}

TEST_F(StartUpPresetFit, ABundlePresetThatDoesNotFitIsPassedOver)
{
    WriteBundle({Needing("U")});
    EXPECT_EQ(Import("U"), m_bCollect ? "" : "U");
    OfferTheSubPlugin();
    EXPECT_EQ(Import("U"), "U");
}

TEST_F(StartUpPresetFit, TheProgramStageGoesOnToTheNextPriority)
{
    WriteBundle({Needing("First"), MakePreset("Second")});
    WritePrograms({{1, "First"}, {2, "Second"}});
    EXPECT_EQ(Import(""), m_bCollect ? "Second" : "First");
    OfferTheSubPlugin();
    EXPECT_EQ(Import(""), "First");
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

// Switched on, an ".mrv" export in pack mode makes the copies join the pack
// named after the file and sends the user's own file to the Trash, and the
// collection is read again without it. Outside pack mode, or with another
// extension, the export is plain.
TEST(PresetsSwitched, APackModeExportWritesAPackAndTrashesTheUsersOwnFile)
{
    if (!QuorvelEngineConfig::kSwitchedOn)
        GTEST_SKIP() << "the pack switch is off in this build";
    struct Case {
        const char* file;
        bool packMode;
        bool pack;
    } cases[] = {{"Plain.mrv", false, false}, {"Other.qpt", true, false}, {"My Pack.mrv", true, true}};
    for (const Case& c : cases) {
        QuorvelPresetTest::ManagerOnTestModel on{"Pultavo 1 KRV Mosk Tev Comp"};
        on.model->SetSelectedPresets({"u1"});
        const std::string collection = on.Read(on.UserFile()).at(0).preset_metadata.m_sCollection;
        const std::string path = (on.folders.root / c.file).string();
        on.manager->ExportFileChosen(path, c.packMode);
        const std::vector<PresetRecord> written = on.Read(path);
        ASSERT_EQ(written.size(), 1u) << c.file;
        EXPECT_EQ(written[0].preset_metadata.m_sUuid, "u1") << c.file;
        EXPECT_EQ(written[0].preset_metadata.m_sCollection, c.pack ? "My Pack" : collection) << c.file;
        EXPECT_EQ(std::filesystem::exists(on.UserFile()), !c.pack) << c.file;
        on.manager->JoinWorker();
        const std::vector<std::string> known = GetPresetCollection().PresetUuids();
        EXPECT_EQ(std::find(known.begin(), known.end(), "u1") != known.end(), !c.pack) << c.file;
    }
}

}  // namespace
