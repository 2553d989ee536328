// What the switched-on tree turns on in the legacy presets: a capture records
// the sub-modules of the module's default program, an apply brings the
// model's sub-module slots in line with the preset's and takes its
// collection, and an apply holds the engine throughout, hands the external
// parameters to the host map and releases every parameter that is not a host
// position's own. In the deliverables' build none of it happens.
#include "presets/LegacyPreset.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/QuorvelEngineConfig.h"
#include "presets/testing/FakePresetModel.h"

using QuorvelPresetTest::FakePresetModel;
using Strings = std::vector<std::string>;

namespace {

constexpr const char* kOff = "legacy presets leave sub-modules and external parameters alone in this build";

TEST(LegacyPresetSwitched, ACaptureRecordsOneSubModulePerSlotOfTheDefaultProgram)
{
    if (!QuorvelEngineConfig::kSwitchedOn)
        GTEST_SKIP() << kOff;
    CQuorvelLegacyPreset preset;
    preset.CaptureSubModules({{"abcd", "Map", "Module ### Gain", "chunk-0"}, {"efgh", "<standard>", "", ""}});
    ASSERT_EQ(preset.sub_modules.size(), 2u);
    const CQuorvelLegacyPreset& first = preset.sub_modules[0];
    EXPECT_EQ(first.plugin_name, "SubModule0");
    EXPECT_EQ(first.plugin_id, "abcd");
    EXPECT_EQ(first.plugin_version, "");
    EXPECT_EQ(first.model, nullptr);
    EXPECT_EQ(first.map_file, "Map");
    EXPECT_EQ(first.custom_names, (Strings{"Module", "Gain"}));
    EXPECT_EQ(first.stored_state, "chunk-0");
    EXPECT_EQ(first.sub_plug_index, 0);
    EXPECT_EQ(preset.sub_modules[1].plugin_name, "SubModule1");
    EXPECT_EQ(preset.sub_modules[1].custom_names, Strings{""});
    EXPECT_EQ(preset.sub_modules[1].sub_plug_index, 1);

    // A diff preset records none.
    CQuorvelLegacyPreset diff;
    diff.is_diff = 1;
    diff.sub_modules.resize(1);
    diff.CaptureSubModules({{"abcd", "Map", "", ""}});
    EXPECT_TRUE(diff.sub_modules.empty());

    // The modules' default program holds no slots: a state of the defaults
    // keeps no sub-module from before.
    FakePresetModel model(4);
    CQuorvelLegacyMultistate state;
    state.sub_modules.resize(1);
    state.Load(&model);
    EXPECT_TRUE(state.sub_modules.empty());
}

TEST(LegacyPresetSwitched, AnApplyBringsTheSlotsInLineWithItsSubModulesAndTakesItsCollection)
{
    if (!QuorvelEngineConfig::kSwitchedOn)
        GTEST_SKIP() << kOff;
    FakePresetModel model(2);
    model.subPluginSlots = 2;
    model.collection = 0;
    CQuorvelLegacyPreset preset;
    preset.model = &model;
    preset.collection = 3;
    preset.program_number = 1;
    for (const auto& [slot, id, names] : {std::tuple<int32_t, const char*, const char*>{1, "abcd", "Mod ### A"},
                                          {0, "missing", ""},
                                          {2, "over", "beyond the slots"}}) {
        CQuorvelLegacyPreset sub;
        sub.sub_plug_index = slot;
        sub.plugin_id = id;
        sub.map_file = "Map";
        sub.SetCustomNames(names);
        sub.stored_state = std::string("state-") + id;
        preset.AddSubModule(sub);
    }
    preset.ApplyPreset(1);
    // A plug-in that cannot be had keeps its chunk pending for the slot.
    EXPECT_EQ(model.subPluginCalls, (Strings{"load 1 abcd Map", "chunk 1 state-abcd", "load 0 missing Map",
                                             "pending 0 state-missing"}));
    EXPECT_EQ(model.subModuleLog, (Strings{"names 1 Mod ### A", "names 0 "}));
    EXPECT_EQ(model.collection, 3);
    EXPECT_EQ(model.CountNotifications(0x80000), 1);
}

TEST(LegacyPresetSwitched, AnApplyHoldsTheEngineAndHandsOverTheExternalParameters)
{
    if (!QuorvelEngineConfig::kSwitchedOn)
        GTEST_SKIP() << kOff;
    FakePresetModel model(3);
    model.names[1] = "Assignable 1";
    model.names[2] = "Assignable";  // no blank: released like the others
    model.carryOverState = false;   // held all the same
    CQuorvelLegacyPreset preset;
    preset.model = &model;
    preset.SetParameter(0, "P0", 0.1f);
    preset.SetParameter(1, "P1", 0.2f);
    preset.SetParameter(2, "P2", 0.3f);
    preset.external_parameters = {{5, 2}, {0, -1}};
    preset.program_number = 4;
    preset.ApplyPreset(1);
    EXPECT_EQ(model.legacyLog,
              (Strings{"ready 0", "hold 1", "flagA 0", "flagB 0", "program 4", "begin 0", "set 0", "end 0",
                       "begin 1", "set 1", "end 1", "begin 2", "set 2", "end 2", "host 0 -> -1", "host 5 -> 2",
                       "release 0", "release 2", "flagA 1", "flagB 1", "suspend", "hold 0", "newer 0", "ready 1"}));
}

}  // namespace
