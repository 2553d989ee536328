/*
 * Checks how a preset's saved values reach a model, using a fake model that records the calls made
 * on it. Targets, defaults, current values and slot snapshots land in separate records, so a test
 * can show both that the right kind of call was made and that the other kinds were not. Most tests
 * build a record with MakePreset and put their own state in it with StateWith; the lists are
 * compared in order, since stored order decides where applying stops.
 */
#include "presets/PresetApply.h"

#include <gtest/gtest.h>

#include <cmath>

#include "presets/testing/FakePresetModel.h"
#include "presets/testing/PresetTestSupport.h"

using QuorvelPresetTest::FakePresetModel;
using QuorvelPresetTest::MakePreset;
using QuorvelPresetTest::StateWith;
using QuorvelPresetTest::Values;

// The stop is a break, not a skip: after index 7 on a model of four parameters, index 2 is not
// applied although the model has it.
TEST(ApplyPresetToModel, ParametersStopAtTheFirstIndexTheModelLacks)
{
    struct Case {
        const char* name;
        Values saved;
        Values applied;
    };
    // The second case keeps 3 in front of 0, which shows that values go out in stored order and
    // are not sorted. In the third, the first index is already one too high, so nothing is
    // applied.
    const Case cases[] = {
        {"0 1 7 2", {{0, 0.1f}, {1, 0.2f}, {7, 0.7f}, {2, 0.3f}}, {{0, 0.1f}, {1, 0.2f}}},
        {"all in range", {{3, 0.4f}, {0, 0.1f}}, {{3, 0.4f}, {0, 0.1f}}},
        {"index 4 on four", {{4, 0.5f}, {0, 0.1f}}, {}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        FakePresetModel model(4);
        PresetRecord preset = MakePreset("U");
        // Replaces the state MakePreset gave, so only the case's values are in play.
        preset.process_state = StateWith(c.saved);
        ApplyPresetToModel(preset, model);
        EXPECT_EQ(model.targetCalls, c.applied) << c.name;
        EXPECT_TRUE(model.parameterCalls.empty()) << c.name;  // targets only, no values set
    }
}

// Extended features sit at positions 10 to 19; an index above 19 ends the list.
TEST(ApplyPresetToModel, ExtendedFeaturesOnlyWhenSwitchedOnAndUpToIndexNineteen)
{
    // Only the upper end is checked, so index 0 is applied too. 19 is the last one allowed; 20
    // ends the list, and 11 behind it is not reached.
    const Values features{{0, 0.5f}, {10, 1.0f}, {19, 0.125f}, {20, 0.75f}, {11, 0.25f}};
    for (const bool on : {true, false}) {
        FakePresetModel model(4);
        model.extendedFeaturesOn = on;
        PresetRecord preset = MakePreset("U");
        preset.process_state = StateWith({}, &features);
        ApplyPresetToModel(preset, model);
        EXPECT_EQ(model.extTargetCalls, on ? (Values{{0, 0.5f}, {10, 1.0f}, {19, 0.125f}}) : Values{}) << on;
    }

    // Switched on, but the state has no list.
    FakePresetModel model(4);
    // The list is optional in a state, so it has to be tested before it is followed, even with the
    // features on.
    model.extendedFeaturesOn = true;
    ApplyPresetToModel(MakePreset("U"), model);
    EXPECT_TRUE(model.extTargetCalls.empty());
}

TEST(ApplyPresetToModel, UnvisitedSlotsGetTheUuidAndACopyOfTheState)
{
    FakePresetModel model(4);
    model.slotCount = 4;
    model.unvisitedSlots = {0, 2, 7};  // 7 is no slot of the model
    PresetRecord preset = MakePreset("Slot-U");
    preset.process_state = StateWith({{1, 0.5f}});
    ApplyPresetToModel(preset, model);
    // Stops the test here on a wrong count, as the lines below index into the list.
    ASSERT_EQ(model.slotSnapshots.size(), 2u);
    EXPECT_EQ(model.slotSnapshots[0].first, 0);
    EXPECT_EQ(model.slotSnapshots[1].first, 2);
    for (const auto& [slot, snapshot] : model.slotSnapshots) {
        EXPECT_EQ(snapshot.preset_uuid(), "Slot-U");
        ASSERT_EQ(snapshot.process_state().process_details().parameters_size(), 1);
        EXPECT_EQ(snapshot.process_state().process_details().parameters(0).index(), 1);
        // An exact comparison holds because 0.5 has an exact float form and is only copied.
        EXPECT_EQ(snapshot.process_state().process_details().parameters(0).value(), 0.5f);
    }
}

TEST(ApplyPresetToModel, PresetWithoutStateChangesNothing)
{
    FakePresetModel model(4);
    // Open slots and extended features are both on offer, so only the missing state can keep the
    // model unchanged.
    model.slotCount = 2;
    model.unvisitedSlots = {0, 1};
    model.extendedFeaturesOn = true;
    PresetRecord preset = MakePreset("U");
    preset.process_state.reset();
    ApplyPresetToModel(preset, model);
    ApplyPresetProcessState(preset, model);
    EXPECT_TRUE(model.targetCalls.empty());
    EXPECT_TRUE(model.slotSnapshots.empty());
    EXPECT_TRUE(model.parameterCalls.empty());

    // A state without details still fills the slots.
    preset.process_state = std::make_unique<ProcessStateRecord>();
    ApplyPresetToModel(preset, model);
    // Missing details end the parameter loop alone; filling the slots does not depend on them, so
    // both slots are loaded.
    EXPECT_TRUE(model.targetCalls.empty());
    EXPECT_EQ(model.slotSnapshots.size(), 2u);
}

TEST(ApplyPresetAsDefaults, DefaultsStopAtTheFirstIndexTheModelLacksAndNothingCurrentMoves)
{
    struct Case {
        const char* name;
        Values saved;
        Values defaults;
    };
    // A negative index is skipped and the loop goes on to 3, while an index too high ends it. In
    // the last case -1 counts as no stored value and is dropped, not clamped to 0; NaN is dropped
    // as well; 1.5 is clamped to 1.
    const Case cases[] = {
        {"0 1 7 2", {{0, 0.1f}, {1, 0.2f}, {7, 0.7f}, {2, 0.3f}}, {{0, 0.1f}, {1, 0.2f}}},
        {"index 4 on four", {{4, 0.5f}, {0, 0.1f}}, {}},
        {"negative passed over", {{-2, 0.5f}, {3, 0.4f}}, {{3, 0.4f}}},
        {"no value, no number, out of range", {{0, -1.0f}, {1, std::nanf("")}, {2, 1.5f}}, {{2, 1.0f}}},
    };
    for (const Case& c : cases) {
        FakePresetModel model(4);
        // One slot is left open on purpose: the snapshot check below would mean nothing if there
        // were no slot to fill.
        model.slotCount = 1;
        model.unvisitedSlots = {0};
        PresetRecord preset = MakePreset("U");
        preset.process_state = StateWith(c.saved);
        ApplyPresetAsDefaults(preset, model);
        EXPECT_EQ(model.defaultCalls, c.defaults) << c.name;
        EXPECT_TRUE(model.parameterCalls.empty()) << c.name;
        EXPECT_TRUE(model.targetCalls.empty()) << c.name;
        EXPECT_TRUE(model.slotSnapshots.empty()) << c.name << ": outside the host application";
    }
}

TEST(ApplyPresetAsDefaults, ExtendedFeaturesUnderTheMultiModuleFlagAndSlotsInTheHostApplication)
{
    // The stop is the same as for targets: 20 ends the list, so 4 behind it gets no default.
    const Values features{{0, 0.5f}, {3, 0.25f}, {19, 1.0f}, {20, 0.125f}, {4, 0.75f}};
    for (const bool on : {true, false}) {
        FakePresetModel model(4);
        model.extendedFeaturesOn = on;
        PresetRecord preset = MakePreset("U");
        preset.process_state = StateWith({}, &features);
        ApplyPresetAsDefaults(preset, model);
        EXPECT_EQ(model.extDefaultCalls, on ? (Values{{0, 0.5f}, {3, 0.25f}, {19, 1.0f}}) : Values{}) << on;
        // Defaults must not move anything current, so the target list stays empty even with the
        // features on.
        EXPECT_TRUE(model.extTargetCalls.empty());
    }

    FakePresetModel model(4);
    // Slots are filled here only when the host mode equals kHostModeMakerHost, so this number has
    // to stay in step with that constant.
    model.hostMode = 5;
    model.slotCount = 3;
    model.unvisitedSlots = {1, 2};
    PresetRecord preset = MakePreset("Defaults-U");
    preset.process_state = StateWith({{1, 0.5f}});
    ApplyPresetAsDefaults(preset, model);
    ASSERT_EQ(model.slotSnapshots.size(), 2u);
    // Slot 0 is already visited and keeps its own state.
    EXPECT_EQ(model.slotSnapshots[0].first, 1);
    EXPECT_EQ(model.slotSnapshots[1].first, 2);
    EXPECT_EQ(model.slotSnapshots[0].second.process_state().process_details().parameters(0).value(), 0.5f);
}

TEST(ApplyPresetProcessState, AppliesTheWholeState)
{
    FakePresetModel model(4);
    PresetRecord preset = MakePreset("U");
    preset.process_state = StateWith({{0, 0.1f}, {1, 0.2f}, {2, 0.3f}, {3, 0.4f}});
    ApplyPresetProcessState(preset, model);
    // The state sets the current values at once; the empty target list shows that nothing is led
    // there step by step.
    EXPECT_EQ(model.values, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_TRUE(model.targetCalls.empty());
}

TEST(CheckPresetSubPlugins, AnswersNothingLoadable)
{
    FakePresetModel model(4);
    PresetRecord preset = MakePreset("U");
    // Relies on MakePreset giving a state with process details; both pointers are followed
    // unchecked.
    preset.process_state->processDetails->hostDetails = std::make_unique<QsxHostDetailsRecord>();
    preset.process_state->processDetails->hostDetails->subPlugins.emplace_back(0, "abcd", "Default", "");
    // With hosting off the function returns before it looks at the record, so the named
    // sub-plug-in leaves no page table and all_loadable keeps its initial false.
    const SubPluginCheckResult result = CheckPresetSubPlugins(preset, model);
    EXPECT_FALSE(result.all_loadable);
    EXPECT_TRUE(result.pagetables.empty());
}
