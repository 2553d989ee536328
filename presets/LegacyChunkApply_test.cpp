/*
 * Runs chunks through the real parser and ApplyToModel into a fake model, then compares the fake's
 * fields with what the chunk should have left there. Each test builds bytes with the legacy chunk
 * writer, parses them through a helper and applies them as a project or a preset chunk. Two tests
 * also change parser members after the parse, to set counts or lists directly. The module's
 * program defaults and the model's own defaults are kept different where it matters, so an
 * expected number also tells which source a missing value was filled from.
 */
#include "presets/LegacyChunkApply.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>

#include "presets/LegacyPresetConvert.h"
#include "presets/testing/FakePresetModel.h"
#include "state/testing/LegacyChunkWriter.h"

using QuorvelPresetTest::FakePresetModel;
using QuorvelStateTest::LegacyChunkFields;
using QuorvelStateTest::WriteLegacyChunk;
using QuorvelStateTest::WriteLegacyChunkHead;

namespace {

// The test host's module: the compressor, four parameters.
const char* const kComp = "Pultavo 1 KRV Mosk Tev Comp";
// The module's program defaults as the tests expect them. They must match the module the test is
// built with, since ApplyToModel takes them from there and not from this array.
constexpr float kCompDefaults[] = {0.25f, 0.6f, 0.333333f, 0.68f};

// A failed parse is reported but does not stop the test, because a fatal assertion cannot be used
// in a function that returns a value. The checks that follow then run on whatever the parser
// holds.
CQuorvelLegacyChunkParser Parsed(const std::string& bytes)
{
    CQuorvelLegacyChunkParser parser(kComp, kLegacyChunkVersionText, false, false);
    PluginFormatSettings settings;
    EXPECT_TRUE(parser.Parse(bytes.data(), static_cast<int32_t>(bytes.size()), settings));
    return parser;
}

// As the set-chunk fallback calls it.
void Apply(const CQuorvelLegacyChunkParser& parser, FakePresetModel& model, bool isProject = true)
{
    // Of the switches only applyParameterValues is on. The -1 is the target program, which counts
    // only with singleProgram set, and that is false here.
    ApplyToModel(parser, model, isProject, false, true, false, false, false, -1, false);
}

// The value list is flat, program after program, so its length should be programs times parameters
// unless a test wants it short or long. The uuid and the 640 width are read back in a later test.
LegacyChunkFields Fields(std::vector<float> values, int32_t programs, int32_t parameters)
{
    LegacyChunkFields f;
    f.product = kComp;
    f.values = std::move(values);
    f.programs = programs;
    f.parameters = parameters;
    f.presetUuid = "legacy-uuid";
    f.width = 640;
    f.height = 360;
    return f;
}

// A chunk of four values whose stored states hold these documents, read for
// `slots` state slots.
CQuorvelLegacyChunkParser ParsedWithStates(const std::vector<std::string>& documents, int32_t active, int32_t slots)
{
    // The states are appended to the same writer after the main fields, so the bytes may be taken
    // only once both calls are done. The slot count has to be in the settings before Parse runs.
    auto w = WriteLegacyChunk(Fields({0.1f, 0.2f, 0.3f, 0.4f}, 1, 4));
    QuorvelStateTest::WriteLegacyStates(w, active, documents);
    PluginFormatSettings settings;
    settings.m_iSlotCount = slots;
    CQuorvelLegacyChunkParser parser(kComp, kLegacyChunkVersionText, false, false);
    EXPECT_TRUE(parser.Parse(w.bytes.data(), static_cast<int32_t>(w.bytes.size()), settings));
    return parser;
}

TEST(LegacyChunkApply, MinusOneBecomesTheDefaultProgramValue)
{
    FakePresetModel model(4, 1);
    // -0.5 is a value, held to the range: a host is never handed one below 0.
    Apply(Parsed(WriteLegacyChunk(Fields({-1.0f, -0.5f, 0.2f, -3.0f}, 1, 4)).bytes), model);
    // Both -1 and -3 give the module default (0.25 and 0.68), while -0.5 ends at 0 and 0.2 passes
    // unchanged.
    EXPECT_EQ(model.programValues[0], (std::vector<float>{kCompDefaults[0], 0.0f, 0.2f, kCompDefaults[3]}));

    // As a preset chunk: into the current values.
    FakePresetModel preset(4, 1);
    Apply(Parsed(WriteLegacyChunk(Fields({-1.0f, -0.5f}, 1, 2)).bytes), preset, false);
    // The chunk lists two values for four parameters. The last two stay at 0.5 and not at 0.333333
    // and 0.68, so a short preset chunk does not bring in the module's program defaults.
    EXPECT_EQ(preset.values, (std::vector<float>{kCompDefaults[0], 0.0f, 0.5f, 0.5f}));
    EXPECT_FALSE(preset.newerVersion);
}

TEST(LegacyChunkApply, NonFiniteValuesTakeTheDefaultAndTheRestIsHeldToTheRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (bool project : {true, false}) {
        FakePresetModel model(4, 1);
        Apply(Parsed(WriteLegacyChunk(Fields({nan, -inf, 7.5f, 0.3f}, 1, 4)).bytes), model, project);
        // Minus infinity gives the default 0.6 and is not clamped to 0, so the finite check has to
        // come before the range check. The finite 7.5 is clamped to 1.
        const std::vector<float> expected{kCompDefaults[0], kCompDefaults[1], 1.0f, 0.3f};
        EXPECT_EQ(project ? model.programValues[0] : model.values, expected) << project;
    }
}

TEST(LegacyChunkApply, ProgramsOfFewerParametersGainTheModelDefaults)
{
    FakePresetModel model(4, 2);
    model.defaults = {0.1f, 0.2f, 0.3f, 0.9f};
    // Two programs of three values: program 1 starts at list position 3, which is 0.03. The step
    // through the list is the chunk's parameter count, not the model's four.
    Apply(Parsed(WriteLegacyChunk(Fields({0.0f, 0.01f, 0.02f, 0.03f, 0.04f, 0.05f}, 2, 3)).bytes), model);
    // The fourth value is the model's default 0.9, not the module's 0.68: a parameter the chunk
    // does not know is filled from the model.
    EXPECT_EQ(model.programValues[0], (std::vector<float>{0.0f, 0.01f, 0.02f, 0.9f}));
    EXPECT_EQ(model.programValues[1], (std::vector<float>{0.03f, 0.04f, 0.05f, 0.9f}));
    EXPECT_FALSE(model.newerVersion);
    EXPECT_EQ(model.GetCurrentPresetUuid(), "legacy-uuid");
    EXPECT_EQ(model.GetWindowWidth(), 640);
    // The first and last log entries show that the finished flag goes off before anything else is
    // logged and comes back on last.
    EXPECT_EQ(model.chunkLog.front(), "finished 0");
    EXPECT_EQ(model.chunkLog.back(), "finished 1");
}

TEST(LegacyChunkApply, ValuesMissingFromTheListAndParametersWithoutProgramDefault)
{
    // Six parameters: the module's program has defaults for four.
    FakePresetModel model(6, 1);
    model.defaults = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.7f};
    // The -1 stands at parameter 5, past the four program defaults, so the lookup falls through to
    // the model's default 0.7.
    Apply(Parsed(WriteLegacyChunk(Fields({0.3f, 0.3f, 0.3f, 0.3f, 0.3f, -1.0f}, 1, 6)).bytes), model);
    EXPECT_FLOAT_EQ(model.programValues[0][5], 0.7f);
    // A list shorter than programs × parameters: the default program values.
    FakePresetModel shorter(4, 2);
    Apply(Parsed(WriteLegacyChunk(Fields({0.3f, 0.3f, 0.3f, 0.3f, 0.3f}, 2, 4)).bytes), shorter);
    // Two programs of four need eight values and the list has five. Position 4 is program 1's
    // first value, 0.3; positions 5 to 7 are missing and take the module defaults.
    EXPECT_EQ(shorter.programValues[1], (std::vector<float>{0.3f, kCompDefaults[1], kCompDefaults[2], kCompDefaults[3]}));
}

TEST(LegacyChunkApply, MoreThanTheModelHoldsSetsTheNewerVersionFlag)
{
    struct Case {
        const char* name;
        std::vector<float> values;
        int32_t programs, parameters;
        bool project;
    };
    // Each case goes past one limit of a model with four parameters and two programs. In the
    // preset case the two surplus values are 0.2, so one landing in the model would show.
    const Case cases[] = {
        {"preset, six values into four", {0.1f, 0.1f, 0.1f, 0.1f, 0.2f, 0.2f}, -1, -1, false},
        {"project, three programs into two", std::vector<float>(12, 0.1f), 3, 4, true},
        {"project, five parameters into four", std::vector<float>(10, 0.1f), 2, 5, true},
    };
    for (const Case& c : cases) {
        FakePresetModel model(4, 2);
        Apply(Parsed(WriteLegacyChunk(Fields(c.values, c.programs, c.parameters)).bytes), model, c.project);
        EXPECT_TRUE(model.newerVersion) << c.name;
        // The flag does not stop the load: what fits is still written, up to the last program the
        // model has.
        if (c.project)
            EXPECT_FLOAT_EQ(model.programValues[1][0], 0.1f) << c.name;
        else
            EXPECT_EQ(model.values, (std::vector<float>{0.1f, 0.1f, 0.1f, 0.1f})) << c.name;
    }
}

TEST(LegacyChunkApply, HugeCountsReturnAtOnce)
{
    CQuorvelLegacyChunkParser parser = Parsed(WriteLegacyChunk(Fields({0.1f, 0.2f}, 1, 2)).bytes);
    // The counts are set on the parsed object, leaving a list of only two values. Their product
    // does not fit in 32 bits, and a loop run up to any of them would take far too long, so the
    // model's sizes must be the bound.
    parser.m_iProgramCount = 0x7FFFFFFF;
    parser.m_iParameterCount = 0x7FFFFFFF;
    parser.m_iStateCount = 0x7FFFFFFF;
    parser.m_iActiveState = 0x7FFFFFFF;
    parser.m_vfExtendedFeatureValues = {0.5f};
    FakePresetModel model(4, 2);
    model.slotCount = 2;
    model.extendedFeaturesOn = true;
    // The -9 marks values nobody wrote, so the 0 expected below proves the defaults were put in.
    model.programExtValues.assign(2, std::vector<float>(20, -9.0f));
    const auto start = std::chrono::steady_clock::now();
    Apply(parser, model);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(model.newerVersion);
    EXPECT_FLOAT_EQ(model.programValues[0][0], 0.1f);
    EXPECT_FLOAT_EQ(model.programValues[0][1], 0.2f);
    EXPECT_FLOAT_EQ(model.programValues[1][0], kCompDefaults[0]);  // beyond the list
    EXPECT_EQ(model.stateSnapshots.size(), 2u);
    EXPECT_EQ(model.currentState, 0);  // the active index outside the slots
    EXPECT_FLOAT_EQ(model.programExtValues[1][0], 0.0f);  // no block per program: defaults
}

TEST(LegacyChunkApply, StatesBuiltFromTheModelAreAllVisited)
{
    FakePresetModel model(4, 2);
    model.slotCount = 3;
    // The chunk has no states section, so all three slots must be filled from the model itself.
    Apply(Parsed(WriteLegacyChunk(Fields({0.1f, 0.2f, 0.3f, 0.4f}, 1, 4)).bytes), model);
    ASSERT_EQ(model.stateSnapshots.size(), 3u);
    EXPECT_EQ(model.currentState, 0);
    EXPECT_EQ(model.visitedStates, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(model.stateData.size(), 3u);
    // The active snapshot is the model's own, taken after the values went in.
    const std::string fromModel = SnapshotToMessage(*NewSnapshotFromModel(&model)).SerializeAsString();
    // The expected snapshot is taken after the load. If the states had been built before the
    // values went in, the two texts would differ.
    EXPECT_EQ(model.stateSnapshots[0].SerializeAsString(), fromModel);
    const auto states = std::find(model.chunkLog.begin(), model.chunkLog.end(), "states");
    const auto visited = std::find(model.chunkLog.begin(), model.chunkLog.end(), "visited");
    EXPECT_LT(states, visited);
    EXPECT_EQ(model.chunkLog.back(), "finished 1");
}

TEST(LegacyChunkApply, StatesReadFromTheChunkKeepTheirDefaultFlag)
{
    // State 0 is a document marked default, state 1 one that is not; active 1.
    FakePresetModel model(4, 2);
    model.slotCount = 3;
    // Two documents for three slots: the slot count is 3 in both the parser's settings and the
    // model, which leaves slot 2 to be built from the model.
    Apply(ParsedWithStates({R"({"MultistateDefault":true})", R"({"MultistateDefault":false})"}, 1, 3), model);
    EXPECT_EQ(model.currentState, 1);
    EXPECT_EQ(model.visitedStates, (std::vector<bool>{true, true, true}));
    // Only state 2 was built from the model and keeps data bytes.
    EXPECT_EQ(model.stateData.count(0), 0u);
    EXPECT_EQ(model.stateData.count(2), 1u);
}

// A checked-in state document that names a SharedData key twice still
// brings its preset and its default flag.
TEST(LegacyChunkApply, AStateThatRepeatsAMapKeyKeepsItsPreset)
{
    std::ifstream in(std::string(QUORVEL_PRESETS_TESTDATA) + "/RepeatedSharedDataState.json");
    const std::string document{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Stops here if the file could not be read, so a missing test file is not mistaken for a state
    // that lost its preset.
    ASSERT_FALSE(document.empty());
    FakePresetModel model(4, 2);
    model.slotCount = 2;
    Apply(ParsedWithStates({document, R"({"MultistateDefault":false})"}, 1, 2), model);
    ASSERT_EQ(model.stateSnapshots.size(), 2u);
    const auto& snapshot = model.stateSnapshots[0];
    EXPECT_EQ(snapshot.preset_uuid(), "S1");
    // Starts at a value no parameter has, so a snapshot without index 2 fails the check. The exact
    // comparison works because 0.75 has an exact float form.
    float attack = -1.0f;
    for (const auto& parameter : snapshot.process_state().process_details().parameters())
        if (parameter.index() == 2)
            attack = parameter.value();
    EXPECT_EQ(attack, 0.75f);
    EXPECT_EQ(model.visitedStates, (std::vector<bool>{true, true}));
}

TEST(LegacyChunkApply, ChunkEndingAfterTheValuesUsesTheModelCounts)
{
    FakePresetModel model(4, 2);
    // Only the head is written, with both counts 0, so the split must come from the model: eight
    // values at four per program put 0.5 first in program 1.
    Apply(Parsed(WriteLegacyChunkHead(Fields({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}, 0, 0)).bytes), model);
    EXPECT_EQ(model.programValues[0], (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(model.programValues[1], (std::vector<float>{0.5f, 0.6f, 0.7f, 0.8f}));
    EXPECT_FALSE(model.newerVersion);
    EXPECT_EQ(model.presetIndex, -1);
    EXPECT_EQ(model.legacyChunkVersion, 3);
}

TEST(LegacyChunkApply, ExtendedFeaturesPerProgramAndForAPreset)
{
    CQuorvelLegacyChunkParser parser = Parsed(WriteLegacyChunk(Fields({}, 2, 0)).bytes);
    // Six values for two programs make blocks of three: 0.1 to 0.3 and 0.4 to 0.6. Program 1's
    // fourth feature lies past its block and takes the model's default 0.9.
    for (int i = 0; i < 6; ++i)
        parser.m_vfExtendedFeatureValues.push_back(0.1f * float(i + 1));
    parser.m_vbPanelVisibility = {true, false, true};
    parser.m_mapMeterLayouts = {{"a", 2}};
    FakePresetModel model(4, 2);
    model.extendedFeaturesOn = true;
    model.extDefaults.assign(20, 0.9f);
    model.programExtValues.assign(2, std::vector<float>(20, -9.0f));
    Apply(parser, model);
    EXPECT_FLOAT_EQ(model.programExtValues[0][2], 0.3f);
    EXPECT_FLOAT_EQ(model.programExtValues[1][0], 0.4f);
    EXPECT_FLOAT_EQ(model.programExtValues[1][3], 0.9f);
    EXPECT_EQ(model.GetPanelVisibility(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(model.GetMeterLayouts().at("a"), 2);
    EXPECT_FALSE(model.newerVersion);

    // A preset chunk of 21 values: twenty written, the flag set.
    parser.m_vfExtendedFeatureValues.assign(21, 0.25f);
    FakePresetModel preset(4, 2);
    preset.extendedFeaturesOn = true;
    // The same parser still says two programs, but as a preset chunk its list goes to the current
    // features as one block.
    Apply(parser, preset, false);
    EXPECT_TRUE(preset.newerVersion);
    EXPECT_FLOAT_EQ(preset.GetExtendedFeatureValue(19), 0.25f);
}

}  // namespace
