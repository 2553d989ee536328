/*
 * Checks the conversions of a legacy preset field by field, then the order and effect of applying
 * one. The conversion tests need no engine: they build presets by hand, pass a null model or a
 * fake one, and compare the resulting records. The apply test reads the calls the fake model
 * logged. The last test uses an engine-backed model instead, because it has to see the stored
 * state arrive in the model itself. The expected rows rely on a module with four parameters whose
 * defaults are 0.25, 0.6, 0.333333 and 0.68.
 */
#include "presets/LegacyPresetConvert.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/testing/ModelWithEngineFixture.h"
#include "presets/CQuorvelModelPresetAccess.h"
#include "presets/testing/FakePresetModel.h"

using QuorvelPresetTest::FakePresetModel;

namespace {

using Row = std::tuple<int32_t, std::string, float>;

// Flattens a list of elements with index, name and value into tuples, which compare with == and so
// let one expectation cover order, names and values together. Host parameters and extended
// features both go through it.
template <typename P>
std::vector<Row> Rows(const std::vector<P>& parameters)
{
    std::vector<Row> rows;
    for (const P& p : parameters)
        rows.emplace_back(p.index, p.name, p.value);
    return rows;
}

}  // namespace

TEST(LegacyPresetToProcessState, MissingParametersTakeTheModuleDefaults)
{
    struct Case {
        const char* name;
        int32_t isDiff;
        std::vector<Row> entries;
        std::vector<Row> parameters;
    };
    // Each case has four rows out, whatever went in. In "beyond the module" the entry for index 9
    // vanishes because the conversion asks for indices 0 to 3 and never for 9, and the entry for 3
    // lands in the last row although it was recorded second. The diff case shows that a diff
    // preset is filled up with module defaults too, not with current values.
    const Case cases[] = {
        {"full 0 and 2", 0, {{0, "a", 0.1f}, {2, "c", 0.3f}},
         {{0, "a", 0.1f}, {1, "", 0.6f}, {2, "c", 0.3f}, {3, "", 0.68f}}},
        {"none recorded", 0, {}, {{0, "", 0.25f}, {1, "", 0.6f}, {2, "", 0.333333f}, {3, "", 0.68f}}},
        {"beyond the module", 0, {{9, "x", 0.9f}, {3, "d", 0.4f}},
         {{0, "", 0.25f}, {1, "", 0.6f}, {2, "", 0.333333f}, {3, "d", 0.4f}}},
        {"diff", 1, {{2, "c", 0.3f}}, {{0, "", 0.25f}, {1, "", 0.6f}, {2, "c", 0.3f}, {3, "", 0.68f}}},
    };
    for (const Case& c : cases) {
        CQuorvelLegacyPreset preset;
        preset.is_diff = c.isDiff;
        for (const auto& [index, name, value] : c.entries)
            preset.SetParameter(index, name, value);
        const auto state = LegacyPresetToProcessState(preset, nullptr);
        ASSERT_TRUE(state && state->processDetails) << c.name;
        EXPECT_EQ(Rows(state->processDetails->parameters), c.parameters) << c.name;
        EXPECT_TRUE(state->processDetails->translated_from_old_format) << c.name;
        EXPECT_EQ(state->processDetails->active_program, -1) << c.name;
        // The null model counts as extended features switched off, so the optional stays empty.
        EXPECT_FALSE(state->extendedFeatures) << c.name;
        EXPECT_FALSE(state->processDetails->hostDetails) << c.name;
    }
}

TEST(LegacyPresetToProcessState, DuplicateIndicesPickByKind)
{
    // Lists filled by hand can hold an index twice: a diff preset takes the
    // last entry, a full one the first.
    for (const int32_t isDiff : {0, 1}) {
        CQuorvelLegacyPreset preset;
        preset.is_diff = isDiff;
        // Assigned directly because SetParameter would replace the first entry for index 1 and
        // leave no duplicate to choose between.
        preset.parameter_indices = {1, 1};
        preset.parameter_values = {0.1f, 0.2f};
        preset.parameter_names = {"first"};  // shorter: no name
        const auto state = LegacyPresetToProcessState(preset, nullptr);
        const Quorvel::Parameter& p = state->processDetails->parameters[1];
        EXPECT_EQ(p.value, isDiff ? 0.2f : 0.1f);
        // The diff preset picks position 1, which the one-element name list does not reach, so the
        // name falls back to empty while the value 0.2 is still found. The full preset picks
        // position 0 and gets both.
        EXPECT_EQ(p.name, isDiff ? "" : "first");
    }
}

TEST(LegacyPresetToProcessState, CountStoredStateBypassAndExtendedFeatures)
{
    struct Case {
        int32_t parameterCount;
        int32_t numParams;
    };
    // A count of 4 matches the module and is written as 0. The unset -1 and the differing 3 are
    // both replaced by the module's own 4.
    for (const Case c : {Case{4, 0}, Case{-1, 4}, Case{3, 4}}) {
        CQuorvelLegacyPreset preset;
        preset.parameter_count = c.parameterCount;
        EXPECT_EQ(LegacyPresetToProcessState(preset, nullptr)->processDetails->num_params, c.numParams);
    }

    FakePresetModel model;
    CQuorvelLegacyPreset preset;
    // The length is given because the text holds a zero byte; built from the literal alone it
    // would end after "a", and the test could not tell whether the whole state survives.
    preset.stored_state = std::string("a\0b", 3);
    preset.bypass = true;
    // Added with 12 before 10 so that the comparison below also proves the recorded order is kept:
    // unlike the host parameters, extended features are not sorted by index or filled up.
    preset.SetExtendedFeature(12, "x", 0.5f);
    preset.SetExtendedFeature(10, "", 0.25f);
    for (const bool on : {false, true}) {
        model.extendedFeaturesOn = on;
        const auto state = LegacyPresetToProcessState(preset, &model);
        EXPECT_EQ(state->processDetails->stored_state, preset.stored_state);
        EXPECT_TRUE(state->processDetails->bypass);
        ASSERT_EQ(state->extendedFeatures.has_value(), on);
        if (on) {
            EXPECT_EQ(Rows(*state->extendedFeatures), (std::vector<Row>{{12, "x", 0.5f}, {10, "", 0.25f}}));
        }
    }
}

TEST(LegacyPresetConversions, SnapshotsAndRecords)
{
    CQuorvelLegacyPreset preset;
    preset.plugin_id = "wheg";
    preset.plugin_name = "Verdane";
    preset.plugin_version = "2.5.1";
    preset.metadata.uuid = "U";
    preset.metadata.name = "N";
    preset.metadata.description = "D";
    preset.metadata.collection = "C";
    preset.metadata.image_key = "I";
    preset.metadata.rank = 0.75f;
    // Not 0 on purpose of the check below: the record must show category 0 even though the legacy
    // preset holds 5.
    preset.metadata.category = 5;
    preset.metadata.color = 3;
    preset.metadata.tags = {"b", "a"};
    preset.SetParameter(0, "a", 0.1f);

    const auto snapshot = NewSnapshotFromPreset(preset, nullptr);
    EXPECT_EQ(snapshot->presetUuid, "U");
    ASSERT_TRUE(snapshot->processState);
    EXPECT_EQ(snapshot->processState->processDetails->parameters[0].value, 0.1f);

    auto record = PresetRecordFromLegacy(preset, nullptr);
    EXPECT_EQ(record->plugin_metadata.id, "wheg");
    EXPECT_EQ(record->plugin_metadata.name, "Verdane");
    EXPECT_EQ(record->plugin_metadata.version, "2.5.1");
    // The conversion does not write format or revision, so these two expectations pin the values a
    // new record starts with.
    EXPECT_EQ(record->plugin_metadata.format, -1);
    EXPECT_TRUE(record->plugin_metadata.revision.empty());
    const PresetDescriptor& metadata = record->preset_metadata;
    EXPECT_EQ(metadata.m_sUuid, "U");
    EXPECT_FALSE(metadata.m_bUserPreset);
    EXPECT_EQ(metadata.m_sName, "N");
    EXPECT_EQ(metadata.m_sDescription, "D");
    EXPECT_EQ(metadata.m_sCollection, "C");
    EXPECT_EQ(metadata.m_sImageKey, "I");
    EXPECT_EQ(metadata.m_fRank, 0.75f);
    EXPECT_EQ(metadata.m_iCategory, 0);
    EXPECT_EQ(metadata.m_iColour, 3);
    EXPECT_EQ(metadata.m_setTags, (std::set<std::string>{"a", "b"}));
    ASSERT_TRUE(record->process_state);
    EXPECT_TRUE(record->process_state->processDetails->translated_from_old_format);

    // The same preset, now tagged as a test preset: its collection changes from "C" to the test
    // collection, while the tag itself is carried over.
    preset.metadata.tags.push_back(kTestPresetTag);
    record = PresetRecordFromLegacy(preset, nullptr);
    EXPECT_EQ(record->preset_metadata.m_sCollection, "Test Presets");
    EXPECT_EQ(record->preset_metadata.m_setTags.count(kTestPresetTag), 1u);
}

TEST(LegacyPresetConversions, SnapshotFromTheModel)
{
    EXPECT_FALSE(NewSnapshotFromModel(static_cast<const IQuorvelPresetModel*>(nullptr)));
    FakePresetModel model;
    model.presetUuid = "current";
    model.values = {0.1f, 0.2f, 0.3f, 0.4f};
    const auto snapshot = NewSnapshotFromModel(static_cast<const IQuorvelPresetModel*>(&model));
    ASSERT_TRUE(snapshot && snapshot->processState);
    EXPECT_EQ(snapshot->presetUuid, "current");
    EXPECT_EQ(snapshot->processState->processDetails->parameters[3].value, 0.4f);
}

TEST(ApplyLegacyPresetToModel, SetsValuesTargetsAndProgramNumber)
{
    for (const bool setCurrent : {false, true}) {
        FakePresetModel model;
        model.presetUuid = "before";
        CQuorvelLegacyPreset preset;
        preset.metadata.uuid = "U";
        preset.program_number = 7;
        // A diff preset with a single entry still leads to four value calls and four target calls,
        // one per model parameter. Index 1 must carry the recorded 0.9.
        preset.is_diff = 1;
        preset.SetParameter(1, "", 0.9f);
        ApplyLegacyPresetToModel(preset, &model, setCurrent);
        EXPECT_EQ(preset.model, &model);
        EXPECT_EQ(model.parameterCalls.size(), 4u);
        EXPECT_EQ(model.parameterCalls[1].value, 0.9f);
        // Source 1 is the host's value source, the one the apply function passes on.
        EXPECT_EQ(model.parameterCalls[1].source, 1);
        EXPECT_EQ(model.targetCalls.size(), 4u);
        EXPECT_EQ(model.presetUuid, setCurrent ? "U" : "before");
        EXPECT_EQ(model.programNumber, 7);
        // The program number has to be the last logged step, after the values and after the uuid
        // when that is set. It is expected whether or not the preset becomes current.
        EXPECT_EQ(model.legacyLog.back(), "program 7");
    }
    // Without a model the function returns before it binds, so the preset's pointer is still null.
    CQuorvelLegacyPreset preset;
    ApplyLegacyPresetToModel(preset, nullptr, true);  // no model: nothing
    EXPECT_EQ(preset.model, nullptr);
}

namespace {

class LegacyPresetOnEngineModel : public ModelWithEngineFixture
{
};

// The engine-backed model keeps a stored state until it is committed: the
// preset's own state must reach the circuit model with its values.
TEST_F(LegacyPresetOnEngineModel, ThePresetsStoredStateReachesTheCircuitModel)
{
    FakeEffect& model = MakeModel();
    const CQuorvelModel::Bytes vOriginal = model.GetModelState();
    // The next step changes byte 0, which needs a state that is not empty.
    ASSERT_FALSE(vOriginal.empty());
    CQuorvelModel::Bytes vChanged = vOriginal;
    // XOR with a non-zero value changes the byte whatever it was, so the final comparison cannot
    // pass merely because the model kept its original state.
    vChanged[0] ^= 0x55;
    CQuorvelModelPresetAccess access(model);
    CQuorvelLegacyPreset preset;
    preset.stored_state.assign(vChanged.begin(), vChanged.end());
    ApplyLegacyPresetToModel(preset, &access, false);
    EXPECT_EQ(model.GetModelState(), vChanged);
}

}  // namespace
