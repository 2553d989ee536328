// The settings, locked-state, MIDI and Tarnel families against the model.
#include <gtest/gtest.h>

#include "state/records/MidiRecord.h"
#include "state/records/PluginMetadataRecord.h"
#include "state/records/PluginSettingsRecord.h"
#include "state/records/StateTestSupport.h"
#include "state/records/TarnelExtensionsRecord.h"
#include "state/StateFamilies.h"
#include "state/testing/FakeStateModel.h"

using namespace QuorvelStateTest;

TEST(PluginSettingsModel, LayoutsAreSavedInNameOrderAndAppliedWithoutForgettingOthers)
{
    FakeStateModel model;
    model.SetMeterLayout("b", 1);
    model.SetMeterLayout("a", 2);
    model.SetMeterLayout("c", 3);
    // std::string compares bytes as unsigned, so the leading 0xc3 sorts after "c" instead of
    // before "a".
    model.SetMeterLayout("\xc3\xa9", 4);  // above every ASCII name
    model.windowWidth = 800;
    model.panels = {true, false, true};
    const auto upRecord = PluginSettingsFromModel(model);
    std::vector<std::string> names;
    for (const auto& layout : upRecord->meterLayouts)
        names.push_back(layout.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "\xc3\xa9"}));
    EXPECT_EQ(upRecord->windowWidth, 800);
    EXPECT_TRUE(upRecord->showEastPanel);
    EXPECT_TRUE(upRecord->sweetspotCalibrateUnclicked);

    PluginSettingsRecord saved;
    // "a" appears twice to show that the second value, 2, stays; "z" is new to the model and gets
    // added, while "b" and "c" are not named and must survive.
    saved.meterLayouts = {{"a", 1}, {"z", 5}, {"a", 2}};
    saved.windowHeight = 600;
    model.notifications.clear();
    ApplyPluginSettings(saved, model);
    EXPECT_EQ(model.meterLayouts, (std::map<std::string, int32_t>{{"a", 2}, {"b", 1}, {"c", 3}, {"\xc3\xa9", 4}, {"z", 5}}));
    EXPECT_EQ(model.windowHeight, 600);
    // Unlike layouts, panels are not merged: the record's untouched flags are false and hide the
    // south and east panels shown before.
    EXPECT_EQ(model.panels, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(model.notifications, (std::vector<uint32_t>{0x10000000}));  // the flag changed to false

    // The flag is already false by now, so a second identical load must stay silent; the
    // notification follows a change, not a call.
    model.notifications.clear();
    ApplyPluginSettings(saved, model);
    EXPECT_TRUE(model.notifications.empty());
}

TEST(PluginSettingsModel, EmptyMessageSetsTheCalibrationFlagToFalse)
{
    // The fake starts with the calibration flag set, so finding it false afterwards proves that
    // the apply wrote it.
    FakeStateModel model;
    ApplyPluginSettings(*PluginSettingsFromMessage(Quorvel::Data::PluginSettings::PluginSettings()), model);
    EXPECT_FALSE(model.calibrationFlag);
    // In protobuf wire form 0x48 is field 9 as a varint (9 * 8 + 0) and 01 is true. The set flag
    // is thus the one field a fresh model writes.
    EXPECT_EQ(WireHex(PluginSettingsToMessage(*PluginSettingsFromModel(FakeStateModel()))), "48 01");
}

TEST(LockedStateModel, AppliesExactlyTheSavedSetsAndAnEmptyMessageUnlocksAll)
{
    FakeStateModel model;
    model.lockedParameters = {0, 1, 7};
    model.lockedExt = {15};
    // The repeated 5 collapses in the set, and 0, 1 and 7 disappear because the saved set replaces
    // the old one. The message says nothing of the extended features, which unlocks 15 as well.
    ApplyLockedState(*LockedStateFromMessage(FromText<Quorvel::Data::LockedState::LockedState>(
                         "locked_plugin_parameters: [5, 2, 5]")),
                     model);
    EXPECT_EQ(model.lockedParameters, (std::set<int32_t>{2, 5}));
    EXPECT_TRUE(model.lockedExt.empty());
    EXPECT_TRUE(model.notifications.empty());
    EXPECT_EQ(LockedStateFromModel(model)->lockedParameters, (std::set<int32_t>{2, 5}));

    ApplyLockedState(*LockedStateFromMessage({}), model);
    EXPECT_TRUE(model.lockedParameters.empty());
}

TEST(MidiModel, OnlySources1To128AreSaved)
{
    FakeStateModel model(4);
    model.midi[0].source = -1;
    // The range runs downwards, from 0.75 to 0.25, to show that start and end are carried over as
    // they are and not sorted.
    model.midi[1] = {7, 0.0f, true, 0.75f, 0.25f};
    model.midi[2].source = 0;
    model.midi[3].source = 128;
    const auto upList = MidiFromModel(model);
    ASSERT_EQ(upList->size(), 2u);
    EXPECT_EQ((*upList)[0].parameter, 1);
    EXPECT_EQ((*upList)[0].source, 7);
    EXPECT_TRUE((*upList)[0].invert);
    EXPECT_EQ((*upList)[0].rangeStart, 0.75f);
    EXPECT_EQ((*upList)[0].rangeEnd, 0.25f);
    EXPECT_EQ((*upList)[1].parameter, 3);

    // Parameters 2 and 3 now both have sources above 128, which leaves parameter 1 as the sole
    // saved entry.
    model.midi[2].source = 129;
    model.midi[3].source = 130;
    EXPECT_EQ(MidiFromModel(model)->size(), 1u);
}

TEST(MidiModel, ApplyClearsThenEntersEachRecordWithOneNotificationMore)
{
    FakeStateModel model(6);
    model.midi[4] = {3, 0.5f, true, 0.1f, 0.2f};
    // The fake holds an assignment twice, by parameter in midi and by source in midiRows. Both
    // sides are filled here so that the checks below can show the clearing resets both.
    model.midiRows[3][0] = 4;
    // Fields are source, invert, parameter, range end, range start. The first two records are
    // valid; the others fail on parameter 12 in a table of 6, on source 131 and on source -1. One
    // notification for the clearing plus five for the records makes 6.
    ApplyMidi({{7, false, 2, 0.25f, 0.75f}, {7, true, 5, 1.0f, 0.0f}, {7, false, 12, 0.0f, 1.0f},
               {131, false, 1, 0.0f, 1.0f}, {-1, false, 0, 0.0f, 1.0f}},
              model);
    EXPECT_EQ(model.CountNotifications(0x8000), 6);
    EXPECT_EQ(model.midi[4].source, -1);
    EXPECT_EQ(model.midiRows[3][0], -1);
    EXPECT_EQ(model.midiRows[7][0], 2);
    // Two parameters may share a source; they fill row 7 in list order, and the refused parameter
    // 12 takes no slot after them.
    EXPECT_EQ(model.midiRows[7][1], 5);
    EXPECT_EQ(model.midiRows[7][2], -1);
    EXPECT_EQ(model.midi[2].rangeStart, 0.75f);
    EXPECT_EQ(model.midi[2].rangeEnd, 0.25f);
    EXPECT_TRUE(model.midi[5].invert);
    // Sources without a row leave their parameters unassigned.
    EXPECT_EQ(model.midi[1].source, -1);
    EXPECT_EQ(model.midi[0].source, -1);

    model.notifications.clear();
    // With no records to enter, just the clearing is left: one notification, and parameter 2 loses
    // its source.
    ApplyMidi(*MidiFromMessage(Quorvel::Data::Midi::Midi()), model);
    EXPECT_EQ(model.notifications, (std::vector<uint32_t>{0x8000}));
    EXPECT_EQ(model.midi[2].source, -1);
}

TEST(TarnelExtensionsModel, SavedAndApplied)
{
    FakeStateModel model;
    model.numberFields[0] = 9;
    model.textFields[0] = "Bass";
    model.valueList = {"a", "b"};
    model.stateString = "vol-1";
    auto upRecord = TarnelExtensionsFromModel(model);
    EXPECT_EQ(upRecord->trackNumber, 9);
    EXPECT_EQ(upRecord->trackName, "Bass");
    EXPECT_EQ(upRecord->chunkType, 0);
    EXPECT_FALSE(TarnelExtensionsToMessage(*upRecord).chunk_type());

    // The list and string set below equal what the model holds, as those two are written
    // unconditionally and would otherwise change it. Chunk type 4 is there to show that it has no
    // effect.
    TarnelExtensionsRecord unchanged;  // track number -1, empty name
    unchanged.favouriteLimitedTracks = {"a", "b"};
    unchanged.mainOutVolumeUuid = "vol-1";
    unchanged.chunkType = 4;
    model.notifications.clear();
    ApplyTarnelExtensions(unchanged, model);
    EXPECT_EQ(model.numberFields[0], 9);
    EXPECT_EQ(model.textFields[0], "Bass");
    EXPECT_TRUE(model.notifications.empty());

    // A message without a track number reads as 0, not -1, so the stored 9 is overwritten. The
    // list is replaced, not extended, and the absent volume string clears "vol-1".
    ApplyTarnelExtensions(*TarnelExtensionsFromMessage(FromText<Quorvel::Data::TarnelExtensions::TarnelExtensions>(
                              "track_name: \"Vox\" favourite_limited_tracks: \"c\"")),
                          model);
    EXPECT_EQ(model.numberFields[0], 0);
    EXPECT_EQ(model.textFields[0], "Vox");
    EXPECT_EQ(model.valueList, (std::vector<std::string>{"c"}));
    EXPECT_EQ(model.stateString, "");
}

TEST(PluginMetadataModel, ApplyingMetadataLeavesTheModelAlone)
{
    FakeStateModel model;
    PluginMetadataRecord record;
    record.id = "zzzz";
    ApplyPluginMetadata(record, model);
    EXPECT_TRUE(model.notifications.empty());
    // The build's own ID replaces the "zzzz" that the record carried, whatever the model holds.
    PluginMetadataFromBuild(record, model);
    EXPECT_EQ(record.id, "wheg");
}
