// What the switched-on tree turns on when a legacy chunk is applied: the
// slots are emptied first, the chunk's sub-modules reach the slots (every
// program's for a project chunk, the current ones for a preset chunk), its
// external parameters the programs' host positions, its MIDI assignments the
// model, and its section 10 value the model. None of it in the deliverables.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/testing/ModelWithEngineFixture.h"
#include "presets/CQuorvelModelPresetAccess.h"
#include "presets/LegacyChunkApply.h"
#include "presets/testing/FakePresetModel.h"

using QuorvelPresetTest::FakePresetModel;
using Strings = std::vector<std::string>;

namespace {

const char* const kComp = "Pultavo 1 KRV Mosk Tev Comp";

// A parsed chunk of one program of four values that hosts three sub-modules:
// "abcd", the built-in block and one the lists are too short for.
CQuorvelLegacyChunkParser WithSubModules()
{
    CQuorvelLegacyChunkParser parser(kComp, kLegacyChunkVersionText, false, true);
    parser.m_vfParameterValues = {0.1f, 0.2f, 0.3f, 0.4f};
    parser.m_vsSubModuleIds = {"abcd", "revo"};
    parser.m_vsSubModuleMapFiles = {"Map", "Default"};
    parser.m_vsSubModuleNames = {"first", "block", "third"};
    parser.m_vvSubModuleChunks = {"chunk-a", "chunk-b"};
    parser.m_iSubModuleCount = 3;
    return parser;
}

void Apply(const CQuorvelLegacyChunkParser& parser, IQuorvelPresetModel& model, bool isProject,
           bool singleProgram = false, int32_t targetProgram = -1)
{
    ApplyToModel(parser, model, isProject, false, true, false, false, singleProgram, targetProgram, false);
}

class LegacyChunkApplySwitched : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QuorvelEngineConfig::kSwitchedOn)
            GTEST_SKIP() << "the sub-module roads are off in this build";
    }
};

TEST_F(LegacyChunkApplySwitched, AProjectChunksSubModulesGoToEveryProgramsSlots)
{
    FakePresetModel model(4, 2);
    model.subPluginSlots = 4;  // the chunk's count, 3, holds
    Apply(WithSubModules(), model, true);
    const Strings expected{
        "program 0 slot 0 abcd Map first chunk-a",
        "program 0 slot 2 None <standard> third ",
        "program 1 slot 0 abcd Map first chunk-a",
        "program 1 slot 2 None <standard> third ",
    };
    EXPECT_EQ(model.subModuleLog, expected);
}

TEST_F(LegacyChunkApplySwitched, ASingleProgramTakesTheSubModulesAlone)
{
    FakePresetModel model(4, 3);
    model.subPluginSlots = 1;  // fewer slots than the chunk lists
    Apply(WithSubModules(), model, true, true, 1);
    EXPECT_EQ(model.subModuleLog, Strings{"program 1 slot 0 abcd Map first chunk-a"});

    FakePresetModel outside(4, 3);
    outside.subPluginSlots = 3;
    Apply(WithSubModules(), outside, true, true, 5);
    EXPECT_TRUE(outside.subModuleLog.empty());
}

TEST_F(LegacyChunkApplySwitched, APresetChunksSubModulesGoToTheCurrentSlots)
{
    FakePresetModel model(4, 2);
    model.subPluginSlots = 3;
    model.subPluginIds = {{1, "revo"}};
    Apply(WithSubModules(), model, false);
    // The slots are emptied first, the built-in block aside.
    const Strings expected{
        "load 0  ", "load 2  ",                     //
        "load 0 abcd Map", "chunk 0 chunk-a",       //
        "load 2 None <standard>", "chunk 2 ",       //
    };
    EXPECT_EQ(model.subPluginCalls, expected);
    EXPECT_EQ(model.subModuleLog, (Strings{"names 0 first", "names 2 third"}));
    EXPECT_EQ(model.values, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
}

TEST_F(LegacyChunkApplySwitched, AChunkReadWithoutSubModulesLeavesTheSlotsEmpty)
{
    CQuorvelLegacyChunkParser parser = WithSubModules();
    parser.m_bReadSubModules = false;
    FakePresetModel model(4, 2);
    model.subPluginSlots = 2;
    Apply(parser, model, false);
    EXPECT_EQ(model.subPluginCalls, (Strings{"load 0  ", "load 1  "}));
    EXPECT_TRUE(model.subModuleLog.empty());
}

TEST_F(LegacyChunkApplySwitched, ExternalParametersGoProgramByProgram)
{
    CQuorvelLegacyChunkParser parser(kComp, kLegacyChunkVersionText, false, false);
    parser.m_iExternalParameterCount = 2;
    parser.m_viExternalParameters = {3, 1, 2};  // program 1 lacks its second
    FakePresetModel model(4, 3);
    Apply(parser, model, true);
    EXPECT_EQ(model.subModuleLog, (Strings{"external 0 0 -> 3", "external 0 1 -> 1", "external 1 0 -> 2"}));

    // A preset chunk has no programs to take them.
    FakePresetModel preset(4, 3);
    Apply(parser, preset, false);
    EXPECT_TRUE(preset.subModuleLog.empty());
}

TEST_F(LegacyChunkApplySwitched, TheSection10ValueGoesToTheModel)
{
    CQuorvelLegacyChunkParser parser(kComp, kLegacyChunkVersionText, false, false);
    parser.m_iSection10Value = 7;
    FakePresetModel model(4, 1);
    Apply(parser, model, true);
    EXPECT_EQ(model.section10Log, Strings{"7"});

    // A chunk without the section: the model is told it had none.
    parser.m_iSection10Value = -1;
    FakePresetModel without(4, 1);
    Apply(parser, without, true);
    EXPECT_EQ(without.section10Log, (Strings{"-1", "absent"}));
}

TEST_F(LegacyChunkApplySwitched, MidiAssignmentsReplaceTheModelsOwn)
{
    CQuorvelLegacyChunkParser parser(kComp, kLegacyChunkVersionText, false, false);
    parser.m_mapMidiAssignments = {{1, {7, true, 0.25f, 0.75f}}, {9, {8, false, 0.0f, 1.0f}}, {2, {131, false, 0, 1}}};
    FakePresetModel model(4, 1);
    model.midi[3] = {5, 0.0f, false, 0.0f, 1.0f};
    Apply(parser, model, true);
    EXPECT_EQ(model.GetMidiAssignment(1).source, 7);
    EXPECT_TRUE(model.GetMidiAssignment(1).invert);
    EXPECT_FLOAT_EQ(model.GetMidiAssignment(1).rangeEnd, 0.75f);
    EXPECT_EQ(model.GetMidiAssignment(3).source, -1);  // cleared first
    EXPECT_EQ(model.GetMidiAssignment(2).source, -1);  // no such controller: refused
}

// Through the engine-backed model as the effect's set-chunk hands it over.
class LegacyChunkApplySwitchedModel : public ModelWithEngineFixture
{
protected:
    void SetUp() override
    {
        ModelWithEngineFixture::SetUp();  // its TearDown undoes it, skipped or not
        if (!QuorvelEngineConfig::kSwitchedOn)
            GTEST_SKIP() << "the sub-module roads are off in this build";
    }
};

TEST_F(LegacyChunkApplySwitchedModel, TheProgramsSlotTablesHostPositionsAndSection10TakeTheChunk)
{
    FakeEffect& model = MakeModel(PluginFormatSettings(), true, 2);
    model.SetNumSubPluginSlots(3);
    CQuorvelModelPresetAccess access(model);
    CQuorvelLegacyChunkParser parser = WithSubModules();
    parser.m_iExternalParameterCount = 1;
    parser.m_viExternalParameters = {2, kParameterCount};  // program 1's names no parameter
    parser.m_iSection10Value = 4;
    const int32_t before = model.GetProgramHostSlot(1, 0);
    Apply(parser, access, true);

    for (int32_t p = 0; p < 2; ++p) {
        EXPECT_EQ(model.GetProgramSlotPluginId(p, 0), "abcd") << p;
        EXPECT_EQ(model.GetProgramSlotPageTable(p, 0), "Map") << p;
        EXPECT_EQ(model.GetProgramSlotText(p, 0), "first") << p;
        const CQuorvelModel::Bytes chunk = model.GetProgramSlotChunk(p, 0);
        EXPECT_EQ(std::string(chunk.begin(), chunk.end()), "chunk-a") << p;
        EXPECT_EQ(model.GetProgramSlotPluginId(p, 1), "") << p;  // the built-in block is skipped
        EXPECT_EQ(model.GetProgramSlotPluginId(p, 2), "None") << p;
    }
    if (kHostSlotRemapping) {
        EXPECT_EQ(model.GetProgramHostSlot(0, 0), 2);
        EXPECT_EQ(model.GetProgramHostSlot(1, 0), before);
    }
    EXPECT_EQ(model.GetLegacySection10Value(), 4);
    EXPECT_TRUE(model.HasLegacySection10());

    // A program or slot the model lacks stores nothing.
    for (const auto& [p, slot] : {std::pair{2, 0}, std::pair{-1, 0}, std::pair{0, 3}, std::pair{0, -1}})
        access.SetProgramSubModule(p, slot, "wxyz", "Other", "late", "chunk-z");
    for (int32_t p = 0; p < 2; ++p)
        for (int32_t slot = 0; slot < 3; ++slot)
            EXPECT_NE(model.GetProgramSlotPluginId(p, slot), "wxyz") << p << " " << slot;
    EXPECT_EQ(model.GetProgramSlotText(0, 0), "first");
}

}  // namespace
