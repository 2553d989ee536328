// The state code against the parameter model itself.
#include "state/CQuorvelModelStateAccess.h"

#include <gtest/gtest.h>

#include "core/testing/ModelTestSupport.h"
#include "state/records/MidiRecord.h"
#include "state/records/StateTestSupport.h"
#include "state/ProcessStateApply.h"
#include "state/ProcessStateCapture.h"
#include "state/ProcessStateCompare.h"
#include "state/records/TarnelExtensionsRecord.h"
#include "state/StateFamilies.h"

namespace {

// Gives the model one parameter per value and two programs, so that program 1 exists beside
// program 0. The count is set first because the loop then addresses parameters by index.
void SetUpModel(CQuorvelModel& model, std::vector<float> values)
{
    model.SetNumParameters(static_cast<int32_t>(values.size()));
    model.SetProgramCount(2);
    for (int32_t i = 0; i < static_cast<int32_t>(values.size()); ++i) {
        // Yields P10 for index 0, P11 for index 1 and so on, so each parameter has a different
        // name.
        model.SetParameterName(i, std::to_string(i + 10).insert(0, 1, 'P'));
        model.SetParameterValue(i, kSourceHost, values[i]);
    }
}

}  // namespace

TEST(ModelStateAccess, StateCapturedFromOneModelComesBackInAnother)
{
    CQuorvelTestModel source;
    SetUpModel(source, {0.1f, 0.2f, 0.3f});
    // Bypass, program and preset are all given values to look for in the target afterwards, beside
    // the three parameters.
    source.SetBypass(true);
    source.SetCurrentProgram(1);
    source.SetCurrentPresetUuid("p-7");
    CQuorvelModelStateAccess sourceAccess(source);
    const auto snapshot = CopySnapshot(NewSnapshotFromModel(sourceAccess));
    ASSERT_FALSE(snapshot.IsEmpty());
    EXPECT_EQ(snapshot.processState->processDetails->num_params, 3);

    CQuorvelTestModel target;
    // Starts from 0.9 throughout, which none of the source values equals, so a parameter the apply
    // skipped would show.
    SetUpModel(target, {0.9f, 0.9f, 0.9f});
    CQuorvelModelStateAccess targetAccess(target);
    ApplySnapshot(snapshot, targetAccess);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(target.GetParameterValue(i, kSourceHost), source.GetParameterValue(i, kSourceHost));
        EXPECT_EQ(target.GetParameterValue(i, kSourceUser), source.GetParameterValue(i, kSourceHost));
        // Program 1 is the one current in the source, so its stored values must follow the applied
        // parameters too, not just the live ones.
        EXPECT_EQ(target.GetProgramValue(1, i), source.GetParameterValue(i, kSourceHost));
    }
    EXPECT_TRUE(target.GetBypass());
    EXPECT_EQ(target.GetCurrentProgram(), 1);
    EXPECT_EQ(target.GetCurrentPresetUuid(), "p-7");
    // Captures the target afresh and compares that with the source's snapshot, so capture, apply
    // and compare have to agree with each other.
    EXPECT_EQ(CompareProcessStates(*snapshot.processState, *NewProcessStateFromModel(targetAccess), targetAccess,
                                   false),
              kStatesEqual);

    // Moves one parameter from 0.2 to 0.5 to show that the equality above was not a comparison
    // that passes everything.
    target.SetParameterValue(1, kSourceHost, 0.5f);
    EXPECT_EQ(CompareProcessStates(*snapshot.processState, *NewProcessStateFromModel(targetAccess), targetAccess,
                                   false),
              kParameterDiffers);
}

// A saved range end of 0 is not written (field 4 absent): the parameter's
// range then ends at 0, while one the state does not assign keeps the 1 of
// no assignment.
TEST(ModelStateAccess, ASettingWithoutItsRangeEndEndsTheRangeAtZero)
{
    CQuorvelTestModel model;
    SetUpModel(model, {0.0f, 0.0f, 0.0f, 0.0f});
    CQuorvelModelStateAccess access(model);
    // Assigns parameters 2 and 3 first, so the second apply has something to replace on 2 and
    // something to clear on 3.
    ApplyMidi({{9, false, 2, 0.5f, 0.75f}, {9, false, 3, 0.5f, 0.75f}}, access);
    const auto message = QuorvelStateTest::FromText<Quorvel::Data::Midi::Midi>(
        "midi_cc_settings { CC: 7 Parameter: 2 RangeStart: 0.5 }");
    ApplyMidi(*MidiFromMessage(message), access);
    EXPECT_EQ(model.GetMidiController(2), 7);
    EXPECT_EQ(model.GetMidiRangeStart(2), 0.5f);
    EXPECT_EQ(model.GetMidiRangeEnd(2), 0.0f);
    // The second list does not mention parameter 3, so its controller 9 is gone and its range is
    // back at 0 to 1.
    EXPECT_EQ(model.GetMidiController(3), -1);
    EXPECT_EQ(model.GetMidiRangeStart(3), 0.0f);
    EXPECT_EQ(model.GetMidiRangeEnd(3), 1.0f);
}

TEST(ModelStateAccess, MidiRecordsRaiseOneNotificationEachAfterTheClearing)
{
    ObservedModel observed;
    SetUpModel(observed.model, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    CQuorvelModelStateAccess access(observed.model);
    // Drops what the setup itself raised, so the count below covers ApplyMidi alone.
    observed.recorder.Clear();
    ApplyMidi({{7, false, 2, 0.25f, 0.75f}, {7, true, 5, 1.0f, 0.0f}, {7, false, 12, 0.0f, 1.0f},
               {131, false, 1, 0.0f, 1.0f}},
              access);
    // One for the clearing plus one for each of the four records: 1 + 4 = 5. The records for
    // parameter 12, of a model with six, and for controller 131 count too, though neither leaves
    // an assignment.
    EXPECT_EQ(observed.recorder.Count(QuorvelChange::kMidiMap), 5u);
    EXPECT_EQ(observed.model.GetMidiMapRow(7), (std::vector<int32_t>{2, 5}));
    // The record's fourth member is the range end and its fifth the start, so 0.25f, 0.75f arrives
    // as start 0.75 and end 0.25.
    EXPECT_EQ(observed.model.GetMidiRangeStart(2), 0.75f);
    EXPECT_EQ(observed.model.GetMidiRangeEnd(2), 0.25f);
    EXPECT_EQ(observed.model.GetMidiController(1), -1);

    const auto upSaved = MidiFromModel(access);
    // Capturing gives back the two assignments that took hold, for parameters 2 and 5, not the
    // four records put in.
    ASSERT_EQ(upSaved->size(), 2u);
    EXPECT_EQ((*upSaved)[1].parameter, 5);
    EXPECT_TRUE((*upSaved)[1].invert);
}

TEST(ModelStateAccess, TarnelValuesGoToTrackField0)
{
    ObservedModel observed;
    CQuorvelModelStateAccess access(observed.model);
    observed.model.SetFavouriteLimitedTracks({"a"});
    observed.recorder.Clear();
    TarnelExtensionsRecord record;
    record.favouriteLimitedTracks = {"a"};
    ApplyTarnelExtensions(record, access);
    // The record repeats the track list the model already has, so applying it must raise no change
    // at all.
    EXPECT_TRUE(observed.recorder.Changes().empty());
    // The record's track number was left at its default, and field 0 still reads -1.
    EXPECT_EQ(observed.model.GetTrackNumber(0), -1);

    record.trackNumber = 4;
    record.trackName = "Drums";
    ApplyTarnelExtensions(record, access);
    EXPECT_EQ(observed.model.GetTrackNumber(0), 4);
    EXPECT_EQ(observed.model.GetTrackName(0), "Drums");
    const auto upSaved = TarnelExtensionsFromModel(access);
    EXPECT_EQ(upSaved->trackNumber, 4);
    EXPECT_EQ(upSaved->trackName, "Drums");
}

TEST(ModelStateAccess, LocksOfANewModelAreSuspended)
{
    CQuorvelTestModel model;
    SetUpModel(model, {0.1f, 0.2f});
    model.SetLockedParameters({1});
    CQuorvelModelStateAccess access(model);
    EXPECT_TRUE(access.AreLocksSuspended());
    // Suspended locks are still listed; suspension changes whether they are obeyed, not which
    // parameters they name.
    EXPECT_EQ(access.GetLockedParameters(), (std::set<int32_t>{1}));
    auto upDetails = std::make_unique<ProcessDetailsRecord>();
    upDetails->num_params = 2;
    upDetails->parameters = {{0, "", 0.6f}, {1, "", 0.7f}};
    ApplyProcessDetails(*upDetails, access);
    // Parameter 1 is locked but takes 0.7 all the same, because the locks are suspended.
    EXPECT_EQ(model.GetParameterValue(1, kSourceHost), 0.7f);

    model.SetDisregardLocks(false);
    upDetails->parameters[1].value = 0.9f;
    ApplyProcessDetails(*upDetails, access);
    // With the locks in force the new 0.9 is held back and the 0.7 of the first apply stays.
    EXPECT_EQ(model.GetParameterValue(1, kSourceHost), 0.7f);
}

TEST(ModelStateAccess, MacrosReachTheModelFieldByField)
{
    Quorvel::MacroList list(1);
    list[0].macroId = 3;
    list[0].metadata.colourB = 0.5f;
    list[0].followerMappings.emplace_back();
    list[0].followerMappings[0].points.push_back({0.25f, 0.75f});
    const auto macros = ToModelMacros(list);
    ASSERT_EQ(macros.size(), 1u);
    EXPECT_EQ(macros[0].m_iMacroId, 3);
    // The separate colour members become one array on the model's side, with colourB at index 2.
    EXPECT_EQ(macros[0].m_Metadata.m_afControlColour[2], 0.5f);
    EXPECT_EQ(macros[0].m_vFollowers[0].m_vPoints[0].m_fMappedValue, 0.75f);
}
