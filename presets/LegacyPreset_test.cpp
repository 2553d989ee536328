/*
 * Exercises recording and applying of legacy presets against a fake model that logs what is done
 * to it. One group of tests fills presets by hand or by capture from the model and checks the
 * recorded lists; the other attaches a preset to a model, applies it and compares the logged
 * calls, flags and notifications. Parallel lists of indices, values and names carry the data
 * between the two halves, and their order decides the order of the calls. Each test builds its own
 * models and presets, so no log carries over from one test to another.
 */
#include "presets/LegacyPreset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presets/testing/FakePresetModel.h"

using QuorvelPresetTest::FakePresetModel;
using Strings = std::vector<std::string>;
using Values = std::vector<std::pair<int32_t, float>>;

namespace {

// The compressor's default program.
const std::vector<float> kDefaults{0.25f, 0.6f, 0.333333f, 0.68f};

// Entries keep the order given, since several tests depend on it. Names are "N" plus the index, so
// {2, 0.9f} is recorded as "N2"; the fake model's own names start with "P", which shows later
// whether an entry was recorded here or gained from the model. The preset keeps a plain pointer to
// the model, so the model must outlive it.
CQuorvelLegacyPreset PresetOn(FakePresetModel& model, const Values& entries, int32_t isDiff = 0)
{
    CQuorvelLegacyPreset preset;
    preset.model = &model;
    preset.is_diff = isDiff;
    for (const auto& [index, value] : entries)
        preset.SetParameter(index, std::string("N").append(std::to_string(index)), value);
    return preset;
}

// Reduces the logged calls to index and value pairs in call order. The source is checked on the
// way and must be 1, the value the tests pass to ApplyPreset; a mismatch fails the test but still
// lets the comparison run.
Values SetCalls(const FakePresetModel& model)
{
    Values calls;
    for (const auto& call : model.parameterCalls) {
        EXPECT_EQ(call.source, 1);
        calls.emplace_back(call.index, call.value);
    }
    return calls;
}

}  // namespace

// An index is a key: the second record for 3 replaces both value and name but keeps the entry's
// place, so the three lists stay equally long. Extended features follow the same rule.
TEST(LegacyPreset, RecordingAnIndexAgainReplacesItsEntryInPlace)
{
    CQuorvelLegacyPreset preset;
    preset.SetParameter(1, "one", 0.1f);
    preset.SetParameter(3, "first", 0.3f);
    preset.SetParameter(3, "second", 0.9f);
    EXPECT_EQ(preset.parameter_indices, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(preset.parameter_values, (std::vector<float>{0.1f, 0.9f}));
    EXPECT_EQ(preset.parameter_names, (Strings{"one", "second"}));

    preset.SetExtendedFeature(12, "a", 0.5f);
    preset.SetExtendedFeature(12, "b", 0.25f);
    EXPECT_EQ(preset.extended_indices, (std::vector<int32_t>{12}));
    EXPECT_EQ(preset.extended_names, Strings{"b"});
}

TEST(LegacyPreset, CustomNamesSplitAndJoin)
{
    struct Case {
        std::string text;
        Strings names;
        std::string joined;
    };
    // The separator is " ### " with its blanks, so "A###B" stays one name. Each separator adds a
    // name, even an empty one: "A ### " gives "A" and "". Joining must return the text unchanged.
    const Case cases[] = {
        {"", {""}, ""},
        {"A", {"A"}, "A"},
        {"A ### B", {"A", "B"}, "A ### B"},
        {"M ### p1 ### p2", {"M", "p1", "p2"}, "M ### p1 ### p2"},
        {"A ### ", {"A", ""}, "A ### "},
        {" ### ", {"", ""}, " ### "},
        {"A###B", {"A###B"}, "A###B"},
    };
    for (const Case& c : cases) {
        CQuorvelLegacyPreset preset;
        preset.SetCustomNames(c.text);
        EXPECT_EQ(preset.custom_names, c.names) << c.text;
        EXPECT_EQ(preset.JoinCustomNames(), c.joined) << c.text;
    }
    // A preset that was never given names holds none at all, unlike one set from "", which holds a
    // single empty name; both join to "".
    CQuorvelLegacyPreset none;
    EXPECT_EQ(none.JoinCustomNames(), "");
}

TEST(LegacyPreset, LoadRecordsTheModuleIdentityAndItsDefaults)
{
    FakePresetModel model(4);
    model.values = {0.9f, 0.9f, 0.9f, 0.9f};  // current values are not captured
    model.collection = -1;                    // the sub-system collection is not the project's
    model.projectCollection = 0;
    CQuorvelLegacyMultistate state;
    // A leftover from earlier use, which the load must clear.
    state.state_data = "old";
    state.Load(&model);

    EXPECT_EQ(state.plugin_id, "wheg");
    EXPECT_EQ(state.plugin_name, "Pultavo 1 KRV Mosk Tev Comp");
    EXPECT_EQ(state.plugin_version, "2.6.10");
    EXPECT_EQ(state.is_diff, 0);
    EXPECT_EQ(state.parameter_indices, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(state.parameter_values, kDefaults);
    EXPECT_EQ(state.parameter_names, (Strings{"P0", "P1", "P2", "P3"}));
    EXPECT_TRUE(state.extended_indices.empty());
    EXPECT_EQ(state.collection, 0);
    EXPECT_TRUE(state.is_default);
    EXPECT_TRUE(state.state_data.empty());
    EXPECT_EQ(state.model, &model);
    // Capturing only reads from the model and sets no parameter.
    EXPECT_TRUE(model.parameterCalls.empty());
}

TEST(LegacyPreset, CaptureWithoutAModelDoesNothing)
{
    CQuorvelLegacyMultistate state;
    state.Load(nullptr);
    // The default mark is expected even without a model, while the identity and the lists stay
    // empty.
    EXPECT_TRUE(state.is_default);
    EXPECT_TRUE(state.plugin_id.empty());
    EXPECT_TRUE(state.parameter_indices.empty());
    EXPECT_EQ(state.collection, -1);
}

TEST(LegacyPreset, ExtendedFeaturesAreCapturedWhenTheModelHasThem)
{
    FakePresetModel model(4);
    model.multiModule = true;
    model.extValues.assign(15, 0.5f);  // positions 15 to 19 are not held
    CQuorvelLegacyPreset preset;
    preset.InitFromModel(&model);
    ASSERT_EQ(preset.extended_indices.size(), 10u);
    EXPECT_EQ(preset.extended_indices.front(), 10);
    EXPECT_EQ(preset.extended_indices.back(), 19);
    // Entry 4 is position 14, the last one held; entry 5 is position 15, which is still recorded,
    // with -1 as its value.
    EXPECT_EQ(preset.extended_values[4], 0.5f);
    EXPECT_EQ(preset.extended_values[5], -1.0f);
}

TEST(LegacyPresetApply, DiffPresetSetsTheRecordedValueAndDefaultsElsewhere)
{
    FakePresetModel model(4);
    CQuorvelLegacyPreset preset = PresetOn(model, {{2, 0.9f}}, 1);
    preset.ApplyPreset(1);
    // One call per model parameter in index order: the defaults, with 0.333333 at index 2 replaced
    // by 0.9. Recording fewer entries than the model has is normal for a diff preset and raises no
    // flag.
    EXPECT_EQ(SetCalls(model), (Values{{0, 0.25f}, {1, 0.6f}, {2, 0.9f}, {3, 0.68f}}));
    EXPECT_FALSE(model.newerVersion);

    preset.ApplyParameterTargets();
    EXPECT_EQ(model.targetCalls, (Values{{0, 0.25f}, {1, 0.6f}, {2, 0.9f}, {3, 0.68f}}));
}

TEST(LegacyPresetApply, FullPresetAppliesWhatFitsAndFlagsTheRest)
{
    struct Case {
        const char* name;
        Values entries;
        Values applied;
        bool newer;
    };
    // Calls follow the recorded order, not the index order. With index 7 first, the four entries
    // match the model's count, so nothing is filled in for index 3, yet the unusable entry still
    // raises the flag.
    const Case cases[] = {
        {"six on four", {{0, 0.1f}, {1, 0.2f}, {2, 0.3f}, {3, 0.4f}, {4, 0.5f}, {5, 0.6f}},
         {{0, 0.1f}, {1, 0.2f}, {2, 0.3f}, {3, 0.4f}}, true},
        // Never an index the model does not have, wherever it stands.
        {"index 7 first", {{7, 0.7f}, {0, 0.1f}, {1, 0.2f}, {2, 0.3f}}, {{0, 0.1f}, {1, 0.2f}, {2, 0.3f}}, true},
        {"negative index", {{-1, 0.7f}, {0, 0.1f}, {1, 0.2f}, {2, 0.3f}}, {{0, 0.1f}, {1, 0.2f}, {2, 0.3f}}, true},
        {"exactly four", {{3, 0.4f}, {2, 0.3f}, {1, 0.2f}, {0, 0.1f}}, {{3, 0.4f}, {2, 0.3f}, {1, 0.2f}, {0, 0.1f}}, false},
    };
    for (const Case& c : cases) {
        FakePresetModel model(4);
        // These differ from the recorded values, so a parameter filled in from the engine would
        // show up in the calls.
        model.engineValues = {0.0f, 0.01f, 0.02f, 0.03f};
        CQuorvelLegacyPreset preset = PresetOn(model, c.entries);
        preset.ApplyPreset(1);
        EXPECT_EQ(SetCalls(model), c.applied) << c.name;
        EXPECT_EQ(model.newerVersion, c.newer) << c.name;
        EXPECT_EQ(model.CountNotifications(128), c.newer ? 1 : 0) << c.name;
    }
}

TEST(LegacyPresetApply, ShortFullPresetGainsTheEngineValuesOfTheMissingParameters)
{
    FakePresetModel model(4);
    model.engineValues = {0.0f, 0.0f, 0.42f, 0.43f};
    CQuorvelLegacyPreset preset = PresetOn(model, {{0, 0.1f}, {1, 0.2f}});
    preset.ApplyPreset(1);
    // Applying changes the preset itself: the gained entries are appended with the model's names
    // and the engine's values, then set like the others.
    EXPECT_EQ(preset.parameter_indices, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(preset.parameter_values, (std::vector<float>{0.1f, 0.2f, 0.42f, 0.43f}));
    EXPECT_EQ(preset.parameter_names, (Strings{"N0", "N1", "P2", "P3"}));
    EXPECT_EQ(SetCalls(model), (Values{{0, 0.1f}, {1, 0.2f}, {2, 0.42f}, {3, 0.43f}}));
    EXPECT_FALSE(model.newerVersion);
}

TEST(LegacyPresetApply, AGainedIndexNeverOverwritesARecordedOne)
{
    FakePresetModel model(4);
    model.engineValues = {0.5f, 0.5f, 0.5f, 0.5f};
    CQuorvelLegacyPreset preset = PresetOn(model, {{3, 0.9f}});
    preset.ApplyPreset(1);
    // Filling starts at the index equal to the number of entries. With one entry it covers 1 to 3;
    // index 3 is already recorded and keeps 0.9, and index 0 gets no call.
    EXPECT_EQ(SetCalls(model), (Values{{3, 0.9f}, {1, 0.5f}, {2, 0.5f}}));
}

TEST(LegacyPresetApply, CallsComeInOrderAndTheHoldBracketsACarryOver)
{
    for (const bool carryOver : {false, true}) {
        FakePresetModel model(2);
        model.carryOverState = carryOver;
        CQuorvelLegacyPreset preset = PresetOn(model, {{0, 0.1f}, {1, 0.2f}});
        preset.program_number = 3;
        preset.stored_state = "bytes";
        preset.ApplyPreset(1);
        Strings expected{"ready 0"};
        if (carryOver)
            expected.push_back("hold 1");
        // The stored state is loaded before the values.
        for (const char* step : {"flagA 0", "flagB 0", "program 3", "stored", "commit", "begin 0", "set 0", "end 0",
                                 "begin 1", "set 1", "end 1", "flagA 1", "flagB 1"})
            expected.push_back(step);
        // The engine is suspended before the hold is let go, and both come after the flags are
        // back at 1.
        if (carryOver) {
            expected.push_back("suspend");
            expected.push_back("hold 0");
        }
        // The newer-version flag is written even when nothing mismatches, and ready comes back
        // last.
        expected.push_back("newer 0");
        expected.push_back("ready 1");
        EXPECT_EQ(model.legacyLog, expected) << carryOver;
        EXPECT_EQ(model.storedStateCalls, Strings{"bytes"});
        EXPECT_EQ(model.notifications, std::vector<uint32_t>{0x20});
    }
}

TEST(LegacyPresetApply, ExtendedFeatures)
{
    // No extended features in the model: recorded ones are a mismatch.
    {
        FakePresetModel model(1);
        CQuorvelLegacyPreset preset = PresetOn(model, {{0, 0.1f}});
        preset.SetExtendedFeature(10, "x", 0.5f);
        preset.ApplyPreset(1);
        // The single parameter fits the model, so the flag can only come from the extended
        // feature.
        EXPECT_TRUE(model.newerVersion);
        EXPECT_TRUE(model.extCalls.empty());
    }
    // Recorded ones first, the rest of 10-19 at their defaults.
    {
        FakePresetModel model(1);
        model.multiModule = true;
        // Each default equals its position, so an expected value names the position it came from.
        for (int i = 0; i < 20; ++i)
            model.extDefaults[i] = static_cast<float>(i);
        CQuorvelLegacyPreset preset = PresetOn(model, {{0, 0.1f}});
        preset.SetExtendedFeature(12, "x", 0.5f);
        preset.SetExtendedFeature(11, "y", 0.75f);
        preset.ApplyPreset(1);
        // Defaults start after as many positions as there are recorded entries: two entries, so
        // they run from 12 to 19, making ten calls in all.
        const Values expected{{12, 0.5f},  {11, 0.75f}, {12, 12.0f}, {13, 13.0f}, {14, 14.0f},
                              {15, 15.0f}, {16, 16.0f}, {17, 17.0f}, {18, 18.0f}, {19, 19.0f}};
        EXPECT_EQ(model.extCalls, expected);
        EXPECT_EQ(model.CountNotifications(0x20000), 1);
        EXPECT_FALSE(model.newerVersion);
    }
    // An eleventh entry is not applied and flags the mismatch.
    {
        FakePresetModel model(1);
        model.multiModule = true;
        CQuorvelLegacyPreset preset = PresetOn(model, {{0, 0.1f}});
        // Positions 10 to 20, one more than the ten that are applied.
        for (int i = 0; i < 11; ++i)
            preset.SetExtendedFeature(10 + i, "", 1.0f);
        preset.ApplyPreset(1);
        EXPECT_EQ(model.extCalls.size(), 10u);
        EXPECT_TRUE(model.newerVersion);
        preset.ApplyParameterTargets();
        EXPECT_EQ(model.extTargetCalls.size(), 10u);
    }
}

TEST(LegacyPresetApply, TargetsOfAFullPresetStayInsideTheModel)
{
    FakePresetModel model(4);
    CQuorvelLegacyPreset preset = PresetOn(model, {{9, 0.9f}, {1, 0.2f}, {0, 0.1f}, {2, 0.3f}, {3, 0.4f}});
    preset.ApplyParameterTargets();
    // Only as many entries are looked at as the model has parameters, here four. The one for index
    // 9 uses up a place but is skipped, and the fifth, for index 3, is not reached.
    EXPECT_EQ(model.targetCalls, (Values{{1, 0.2f}, {0, 0.1f}, {2, 0.3f}}));
}

TEST(LegacyPreset, WithoutAModelApplyingDoesNothing)
{
    CQuorvelLegacyPreset preset;
    preset.SetParameter(0, "", 0.5f);
    preset.ApplyPreset(1);
    preset.ApplyParameterTargets();
    // The recorded entry stays and nothing is gained.
    EXPECT_EQ(preset.parameter_indices.size(), 1u);
}
