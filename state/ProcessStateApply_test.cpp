/*
 * Applies hand-made states to a fake model that records what it is told, then compares the
 * recorded calls or the values left behind. Parameter loads are compared as exact call sequences,
 * with a marker for the remap between the two passes. Version warnings are counted from the
 * recorded alerts, and reading these empties the record, so each count covers only what happened
 * since the last one. The last tests carry a captured state from one model to another, directly
 * and through the process-wide copied snapshot.
 */
#include "state/ProcessStateApply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/QuorvelAlerts.h"
#include "state/ProcessStateCapture.h"
#include "state/testing/FakeStateModel.h"

using QuorvelStateTest::FakeStateModel;
using Call = FakeStateModel::ParameterCall;

namespace {

// Stands for the host remap in the recorded parameter calls. Its index of -1 cannot be mistaken
// for a real parameter, as the value table starts at 0.
constexpr Call kRemap{-1, -1, 0.0f};

// The count is given apart from the list so that the two can disagree. The default program of -1
// keeps program tables out of tests that look only at current values.
std::unique_ptr<ProcessDetailsRecord> Details(int32_t iNumParams, std::vector<std::pair<int32_t, float>> saved,
                                              int32_t iProgram = -1)
{
    auto upDetails = std::make_unique<ProcessDetailsRecord>();
    upDetails->num_params = iNumParams;
    upDetails->active_program = iProgram;
    for (const auto& [iIndex, fValue] : saved)
        upDetails->parameters.emplace_back(iIndex, "", fValue);
    return upDetails;
}

// Both passes over the same values: source 1, the remap, then source 0.
std::vector<Call> TwoPasses(const std::vector<std::pair<int32_t, float>>& values)
{
    // Values must be given in rising index order, as the apply walks an ordered map. Two values
    // make five calls: two with source 1, the remap, two with source 0.
    std::vector<Call> calls;
    for (const auto& [i, v] : values)
        calls.push_back({i, 1, v});
    calls.push_back(kRemap);
    for (const auto& [i, v] : values)
        calls.push_back({i, 0, v});
    return calls;
}

size_t VersionWarningsShown()
{
    size_t n = 0;
    for (const auto& alert : QuorvelTakeRecordedAlerts())
        n += alert.message.rfind("WARNING: This project is incompatible", 0) == 0;
    return n;
}

}  // namespace

class ApplyProcessDetailsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Alerts left by an earlier test would be counted in this one, so they are taken and
        // dropped first.
        QuorvelTakeRecordedAlerts();
        // Four different defaults, so that a value in a result shows which parameter fell back to
        // its default.
        model.defaults = {0.1f, 0.2f, 0.3f, 0.4f};
    }
    FakeStateModel model{4, 2};
};

TEST_F(ApplyProcessDetailsTest, SavedValuesThenDefaultsInTwoPasses)
{
    // Parameter 3 lies past the saved count of 3 and so arrives with its default, 0.4.
    ApplyProcessDetails(*Details(3, {{0, 0.5f}, {1, 0.6f}, {2, 0.7f}}), model);
    EXPECT_EQ(model.parameterCalls, TwoPasses({{0, 0.5f}, {1, 0.6f}, {2, 0.7f}, {3, 0.4f}}));
    EXPECT_EQ(VersionWarningsShown(), 0u);
}

TEST_F(ApplyProcessDetailsTest, ValueTableCases)
{
    struct Case {
        const char* szName;
        int32_t iNumParams;
        std::vector<std::pair<int32_t, float>> saved;
        std::vector<std::pair<int32_t, float>> expected;
        size_t iWarnings;
    };
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    // In the first case the count is 2, so the saved 0.9 for index 2 is never looked up and 0.3,
    // its default, is expected. In the third, 7 is cut to 4: index 3 is still read, index 6 is
    // not, and one warning appears.
    const std::vector<Case> cases = {
        {"a saved index at or above num_params is ignored", 2, {{0, 0.9f}, {2, 0.9f}},
         {{0, 0.9f}, {1, 0.2f}, {2, 0.3f}, {3, 0.4f}}, 0},
        {"the first of a repeated index wins", 4, {{1, 0.7f}, {1, 0.8f}},
         {{0, 0.1f}, {1, 0.7f}, {2, 0.3f}, {3, 0.4f}}, 0},
        {"more saved parameters than the model has", 7, {{0, 0.9f}, {3, 0.8f}, {6, 0.7f}},
         {{0, 0.9f}, {1, 0.2f}, {2, 0.3f}, {3, 0.8f}}, 1},
        {"negative num_params reads no saved value", -1, {{0, 0.9f}},
         {{0, 0.1f}, {1, 0.2f}, {2, 0.3f}, {3, 0.4f}}, 0},
        {"a saved NaN is no value", 4, {{2, kNaN}}, {{0, 0.1f}, {1, 0.2f}, {2, 0.3f}, {3, 0.4f}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        // One model serves all the cases, so the calls of the case before must go. The warnings
        // need no such step, because counting them takes them.
        model.parameterCalls.clear();
        ApplyProcessDetails(*Details(c.iNumParams, c.saved), model);
        EXPECT_EQ(model.parameterCalls, TwoPasses(c.expected));
        EXPECT_EQ(VersionWarningsShown(), c.iWarnings);
    }
}

TEST_F(ApplyProcessDetailsTest, IndexesOutsideTheStateAreSkippedUnlessTranslated)
{
    // Parameter 1 is outside the state, so neither its saved 0.9 nor its default may be sent in
    // either pass. The second half sets the translated flag, which lets the same 0.9 through.
    model.inState = {true, false, true, true};
    ApplyProcessDetails(*Details(4, {{1, 0.9f}}), model);
    EXPECT_EQ(model.parameterCalls, TwoPasses({{0, 0.1f}, {2, 0.3f}, {3, 0.4f}}));

    model.parameterCalls.clear();
    auto upTranslated = Details(4, {{1, 0.9f}});
    upTranslated->translated_from_old_format = true;
    ApplyProcessDetails(*upTranslated, model);
    EXPECT_EQ(model.parameterCalls, TwoPasses({{0, 0.1f}, {1, 0.9f}, {2, 0.3f}, {3, 0.4f}}));
}

TEST_F(ApplyProcessDetailsTest, LockedParametersKeepTheirValuesOnlyWhileLocksAreInForce)
{
    // The fake model starts with its locks suspended, so the first load still writes parameter 1.
    // Once they are in force, that parameter must be missing from both passes.
    model.lockedParameters = {1};
    ApplyProcessDetails(*Details(2, {{0, 0.5f}, {1, 0.6f}}), model);
    EXPECT_EQ(model.parameterCalls, TwoPasses({{0, 0.5f}, {1, 0.6f}, {2, 0.3f}, {3, 0.4f}}));

    model.parameterCalls.clear();
    model.locksSuspended = false;
    ApplyProcessDetails(*Details(2, {{0, 0.5f}, {1, 0.6f}}), model);
    EXPECT_EQ(model.parameterCalls, TwoPasses({{0, 0.5f}, {2, 0.3f}, {3, 0.4f}}));
}

TEST_F(ApplyProcessDetailsTest, ProgramTableTakesTheListInOrderSoTheLaterRepeatWins)
{
    // One repeated index shows two rules at work: the current value comes from the first entry,
    // 0.25, while the program table is written in list order and ends at 0.75. Program 0 is not
    // the active one and stays untouched.
    ApplyProcessDetails(*Details(4, {{2, 0.25f}, {2, 0.75f}}, 1), model);
    EXPECT_EQ(model.values[2], 0.25f);
    EXPECT_EQ(model.programValues[1][2], 0.75f);
    EXPECT_EQ(model.programValues[0][2], 0.0f);
    EXPECT_EQ(model.currentProgram, 1);
    EXPECT_GE(model.CountNotifications(0x4), 1);
}

TEST_F(ApplyProcessDetailsTest, ProgramTableNeverTakesMissingValuesOrIndexesOutside)
{
    model.programValues[0] = {0.1f, 0.2f, 0.3f, 0.4f};
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    // Of the five entries only index 2 may reach the table. Index 0 holds the "none" value, index
    // 1 is not a number, and -1 and 4 lie on either side of the four parameters.
    ApplyProcessDetails(*Details(4, {{0, -1.0f}, {1, kNaN}, {2, 0.9f}, {-1, 0.9f}, {4, 0.9f}}, 0), model);
    EXPECT_EQ(model.programValues[0], (std::vector<float>{0.1f, 0.2f, 0.9f, 0.4f}));
    EXPECT_EQ(model.CountNotifications(0x4), 1);
}

// One rule for a saved value in the program table and as the current value:
// -0.3 and 1.5 are values held to 0...1, only "none" (-1) and NaN are not.
TEST_F(ApplyProcessDetailsTest, TheProgramTableHoldsValuesToTheRangeAsTheCurrentValuesAre)
{
    model.programValues[0] = {0.1f, 0.2f, 0.3f, 0.4f};
    // The limit between a low value and a missing one lies just below -0.5: that value is held to
    // 0, while -0.51 counts as missing. Parameter 3 then takes its default as current value and
    // the program keeps its own, both 0.4 here.
    ApplyProcessDetails(*Details(4, {{0, -0.3f}, {1, 1.5f}, {2, -0.5f}, {3, -0.51f}}, 0), model);
    EXPECT_EQ(model.values, (std::vector<float>{0.0f, 1.0f, 0.0f, 0.4f}));
    EXPECT_EQ(model.programValues[0], (std::vector<float>{0.0f, 1.0f, 0.0f, 0.4f}));
}

TEST_F(ApplyProcessDetailsTest, ActiveProgramOutsideTheProgramsChangesNeitherTablesNorIndex)
{
    const auto before = model.programValues;
    model.currentProgram = 1;
    // The index is past the programs, so both the table write and the switch of program are
    // refused, though the parameter values themselves are still loaded.
    ApplyProcessDetails(*Details(4, {{0, 0.9f}}, 5), model);
    EXPECT_EQ(model.programValues, before);
    EXPECT_EQ(model.currentProgram, 1);
    ApplyProcessDetails(*Details(4, {{0, 0.9f}}, -7), model);
    EXPECT_EQ(model.currentProgram, 1);

    // Of the negative indexes only -1 is accepted. It becomes the current program index, and no
    // program table is written.
    ApplyProcessDetails(*Details(4, {{0, 0.9f}}, -1), model);
    EXPECT_EQ(model.programValues, before);
    EXPECT_EQ(model.currentProgram, -1);
}

TEST_F(ApplyProcessDetailsTest, StoredStateAndTheRestoringBracket)
{
    struct Case {
        const char* szName;
        std::string sBefore;
        std::string sSaved;
        std::vector<std::string> expectSet;
        std::vector<std::string> expectBracket;
    };
    // The length is given because the text holds zero bytes; without it the string would end after
    // its first byte.
    const std::string kWords("\x01\0\0\0\x02\0\0\0", 8);
    // The second case has no "restoring 1": the model's state is empty when the bracket opens and
    // holds words when it closes. Six bytes and three bytes are not multiples of four, so neither
    // may reach the model.
    const std::vector<Case> cases = {
        {"nothing before, nothing saved", "", "", {}, {}},
        {"nothing before, words saved", "", kWords, {kWords}, {"commit", "restoring 0"}},
        {"words before, nothing saved", kWords, "", {}, {"restoring 1", "commit", "restoring 0"}},
        {"a ragged length is refused and the old state kept", kWords, std::string("\x01\0\0\0\x02\0", 6), {},
         {"restoring 1", "commit", "restoring 0"}},
        {"three bytes", "", "abc", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        // The state is set by hand for each case, as the load before may have changed it and the
        // bracket depends on it.
        model.storedState = c.sBefore;
        model.storedStateCalls.clear();
        model.bracket.clear();
        auto upDetails = Details(4, {});
        upDetails->stored_state = c.sSaved;
        ApplyProcessDetails(*upDetails, model);
        EXPECT_EQ(model.storedStateCalls, c.expectSet);
        EXPECT_EQ(model.bracket, c.expectBracket);
        // When no set call is expected, the state from before the load must still be there.
        EXPECT_EQ(model.storedState, c.expectSet.empty() ? c.sBefore : c.sSaved);
    }
}

TEST_F(ApplyProcessDetailsTest, BypassFlagsAndMappingAreApplied)
{
    auto upDetails = Details(4, {});
    upDetails->bypass = true;
    upDetails->smooth_bypass = true;
    // Builds a mapping of two entries; its size is how the test recognizes it in the model.
    upDetails->parameterMapping.emplace(2);
    ApplyProcessDetails(*upDetails, model);
    EXPECT_TRUE(model.bypass);
    EXPECT_TRUE(model.smoothBypass);
    ASSERT_EQ(model.mappings.size(), 1u);
    EXPECT_EQ(model.mappings[0].size(), 2u);
}

TEST_F(ApplyProcessDetailsTest, HostDetailsLoadWhatFitsAndWarnForTheRest)
{
    model.subPluginSlots = 2;
    auto upDetails = Details(4, {});
    upDetails->hostDetails = std::make_unique<QsxHostDetailsRecord>();
    // Three entries meet two slots. The first loads and gets its chunk, the second fails to load
    // and leaves its chunk pending, and the third is dropped for its place in the list, with the
    // one warning, although slot 0 exists.
    upDetails->hostDetails->subPlugins = {{0, "abcd", "<standard>", "c0"}, {1, "missing", "Default", "c1"},
                                          {0, "efgh", "Default", "c2"}};
    upDetails->hostDetails->collection_id = 3;
    ApplyProcessDetails(*upDetails, model);
    EXPECT_EQ(model.subPluginCalls, (std::vector<std::string>{"load 0 abcd <standard>", "chunk 0 c0",
                                                              "load 1 missing Default", "pending 1 c1"}));
    EXPECT_EQ(VersionWarningsShown(), 1u);
    EXPECT_EQ(model.collection, 3);
    EXPECT_EQ(model.CountNotifications(0x80000), 1);
    // The flags went down before the sub-plug-ins loaded, so finding them up shows that the end of
    // the load was reached.
    EXPECT_TRUE(model.restoreFlags);
    EXPECT_EQ(model.CountNotifications(0x20), 1);
}

TEST_F(ApplyProcessDetailsTest, SubPluginSlotsOutsideTheModelAreNeverTouched)
{
    model.subPluginSlots = 2;
    // Just below the slots, the first index past them, and one far above.
    for (int32_t iSlot : {-1, 2, 1000}) {
        ApplySubPlugin({iSlot, "abcd", "Default", "x"}, model);
    }
    EXPECT_TRUE(model.subPluginCalls.empty());
    QsxHostDetailsRecord same;
    // With the same collection id the setter is not called, so no notification of kind 0x80000 may
    // appear.
    same.collection_id = model.collection;
    ApplyQsxHostDetails(same, model);
    EXPECT_EQ(model.CountNotifications(0x80000), 0);
}

// The products apply host details; the build switch that turns them off
// altogether is off in every tree, so both sides run here.
TEST_F(ApplyProcessDetailsTest, HostDetailsSwitchedOffTouchNothing)
{
    model.subPluginSlots = 2;
    QsxHostDetailsRecord host;
    host.subPlugins = {{0, "abcd", "Default", "c0"}, {1, "efgh", "Default", "c1"}, {0, "over", "Default", "c2"}};
    host.collection_id = 3;
    model.collection = 1;

    // Even the warning for the third entry must be missing, since the function returns before it
    // looks at the list.
    ApplyQsxHostDetails<true>(host, model);
    EXPECT_TRUE(model.subPluginCalls.empty());
    EXPECT_EQ(model.collection, 1);
    EXPECT_TRUE(model.notifications.empty());
    EXPECT_EQ(VersionWarningsShown(), 0u);

    ApplyQsxHostDetails<false>(host, model);
    // Two entries fit, each with a load and a chunk call, which makes four. Where slots are
    // emptied first, one more load for each of the two slots makes six.
    EXPECT_EQ(model.subPluginCalls.size(), kHostDetailsResetSlotsFirst ? 6u : 4u);
    EXPECT_EQ(model.subPluginCalls.back(), "chunk 1 c1");
    EXPECT_EQ(model.collection, 3);
    EXPECT_EQ(model.CountNotifications(0x80000), 1);
    EXPECT_EQ(VersionWarningsShown(), 1u);
}

class ApplyExtendedFeaturesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QuorvelTakeRecordedAlerts();
        model.multiModule = true;
        for (int32_t i = 0; i < 20; ++i)
            model.extResetValues[i] = 0.01f * i;
        // The reset values of the last two positions are cut off; the fake model then reports -1
        // for them, which the next test expects to be passed on.
        model.extResetValues.resize(18);  // positions 18 and 19 have none
    }
    FakeStateModel model;
};

TEST_F(ApplyExtendedFeaturesTest, SavedEntriesThenResetValuesAfterTheirCount)
{
    // Saved entries are applied in list order. There are three of them, so the resets begin at 13
    // whatever the indexes were, and position 15 appears in the calls twice: first with 0.5, then
    // with its reset value.
    ApplyExtendedFeatures({{15, "", 0.5f}, {11, "", 0.6f}, {10, "", 0.7f}}, model);
    std::vector<std::pair<int32_t, float>> expected{{15, 0.5f}, {11, 0.6f}, {10, 0.7f}};
    for (int32_t i = 13; i <= 17; ++i)
        expected.emplace_back(i, 0.01f * i);
    expected.emplace_back(18, -1.0f);
    expected.emplace_back(19, -1.0f);
    EXPECT_EQ(model.extCalls, expected);
    EXPECT_EQ(model.notifications, (std::vector<uint32_t>{0x20000}));
    EXPECT_EQ(VersionWarningsShown(), 0u);
}

TEST_F(ApplyExtendedFeaturesTest, AnIndexAbove19StopsTheLoopWithAWarning)
{
    // The entry after index 20 is never reached. The reset still starts at 14, because it counts
    // the whole list of four, including the refused entry and the one behind it.
    ApplyExtendedFeatures({{10, "", 0.5f}, {11, "", 0.6f}, {20, "", 0.7f}, {12, "", 0.8f}}, model);
    ASSERT_GE(model.extCalls.size(), 2u);
    EXPECT_EQ(model.extCalls[0], std::make_pair(10, 0.5f));
    EXPECT_EQ(model.extCalls[1], std::make_pair(11, 0.6f));
    EXPECT_EQ(model.extCalls[2].first, 14);  // four entries counted: reset from 14
    EXPECT_EQ(VersionWarningsShown(), 1u);
    EXPECT_EQ(model.notifications, (std::vector<uint32_t>{0x20000}));
}

TEST_F(ApplyExtendedFeaturesTest, EmptyListResetsEverythingAndLocksHoldWhenInForce)
{
    model.lockedExt = {12};
    model.locksSuspended = false;
    ApplyExtendedFeatures({}, model);
    // An empty list resets positions 10 to 19, which is ten calls, less the locked 12.
    ASSERT_EQ(model.extCalls.size(), 9u);
    for (const auto& call : model.extCalls)
        EXPECT_NE(call.first, 12);
    EXPECT_EQ(model.notifications, (std::vector<uint32_t>{0x20000}));
}

TEST(ApplyProcessStateRecord, PartsReachTheModelOnlyWhereTheseBuildsTakeThem)
{
    FakeStateModel model;
    ProcessStateRecord record;
    record.projectSpecific = std::make_unique<google::protobuf::Any>();
    record.extendedFeatures = Quorvel::ExtendedFeaturesList{{10, "", 0.5f}};
    ApplyProcessStateRecord(record, model);
    EXPECT_EQ(model.projectStateCalls, 1);
    EXPECT_TRUE(model.extCalls.empty());  // neither flag: saved features are ignored
    EXPECT_TRUE(model.parameterCalls.empty());
    // The closing hook runs although the record has no process details.
    EXPECT_EQ(model.appliedCalls, 1);

    model.keepsExtText = true;
    ApplyProcessStateRecord(record, model);
    // The kept text is the serialized list, so reading it back must give the single saved entry.
    EXPECT_EQ(ExtendedFeaturesFromString(model.extText).size(), 1u);
    EXPECT_TRUE(model.extCalls.empty());

    // The text flag is still on here, so this also shows that a multi-module model takes the
    // values in preference to the text.
    model.multiModule = true;
    ApplyProcessStateRecord(record, model);
    EXPECT_EQ(model.extCalls.front(), std::make_pair(10, 0.5f));
}

TEST(ApplySnapshot, AnEmptyRecordChangesOnlyThePresetUuid)
{
    FakeStateModel model;
    model.presetUuid = "before";
    ApplySnapshot(Quorvel::Snapshot(), model);
    EXPECT_EQ(model.presetUuid, "");
    EXPECT_TRUE(model.parameterCalls.empty());
    // Without a process state the shared helper is not entered, so the closing hook is not called
    // either.
    EXPECT_EQ(model.appliedCalls, 0);
}

TEST(ApplySnapshot, CapturedStateComesBackIntoAnotherModel)
{
    FakeStateModel source;
    source.values = {0.1f, 0.9f, 0.5f, 0.25f};
    source.bypass = true;
    source.currentProgram = 1;
    source.presetUuid = "p-1";
    // Exactly one 32-bit word, so the load accepts it; the length is given because the text begins
    // with zero bytes.
    source.storedState = std::string("\0\0\0\x01", 4);
    const auto snapshot = CopySnapshot(NewSnapshotFromModel(source));

    FakeStateModel target;
    ApplySnapshot(snapshot, target);
    EXPECT_EQ(target.values, source.values);
    EXPECT_TRUE(target.bypass);
    EXPECT_EQ(target.currentProgram, 1);
    EXPECT_EQ(target.presetUuid, "p-1");
    EXPECT_EQ(target.storedState, source.storedState);
    // The saved active program is 1, so the saved values were also written to that program's
    // table.
    EXPECT_EQ(target.programValues[1], source.values);
}

TEST(CopiedSnapshot, CopyInOneModelPasteInAnother)
{
    FakeStateModel source;
    source.values = {0.1f, 0.2f, 0.3f, 0.4f};
    source.presetUuid = "clip";
    CopySnapshotToClipboard(source);
    // Changed after the copy, so that the paste can only pass if the copied snapshot holds values
    // of its own.
    source.values = {1.0f, 1.0f, 1.0f, 1.0f};

    FakeStateModel target;
    PasteSnapshot(target);
    EXPECT_EQ(target.values, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(target.presetUuid, "clip");
    // The paste notification comes last, when the whole snapshot is already in the model.
    EXPECT_EQ(target.notifications.back(), 0x10000u);
    // The copied snapshot is shared by the whole process, so an empty one is put in its place for
    // the tests that follow.
    StoreCopiedSnapshot(Quorvel::Snapshot());
}
