/*
 * Checks the conversions of four small record types to and from their protobuf messages. Each is
 * tested for a full round trip and, where it matters, for the gap between a new record, whose
 * number may start at -1, and one read from an empty message, where it becomes 0. That gap shows
 * on the wire, since -1 is written and 0 is left out, so those tests compare raw bytes. Lists must
 * keep their order, and filling a used record must replace its old content.
 */
#include <gtest/gtest.h>

#include "core/CQuorvelVersion.h"
#include "state/records/MidiRecord.h"
#include "state/records/PatchForwardNodeRecord.h"
#include "state/records/PluginMetadataRecord.h"
#include "state/records/StateTestSupport.h"
#include "state/records/TarnelExtensionsRecord.h"
#include "state/StateFamilies.h"

using namespace QuorvelStateTest;

TEST(MidiRecord, RoundTripKeepsOrderAndRangeEndBeforeStart)
{
    const auto message = FromText<Quorvel::Data::Midi::Midi>(R"(
        midi_cc_settings { CC: 7 Parameter: 2 RangeEnd: 0.25 RangeStart: 0.75 }
        midi_cc_settings { CC: 128 Invert: true Parameter: 5 RangeEnd: 1 }
        midi_cc_settings { CC: 999 Parameter: -4 })");
    const auto upList = MidiFromMessage(message);
    ASSERT_EQ(upList->size(), 3u);
    // The range runs backwards, from 0.75 down to 0.25. Swapping the ends into ascending order
    // would change the setting, so both must come back as stored.
    EXPECT_EQ((*upList)[0].rangeEnd, 0.25f);
    EXPECT_EQ((*upList)[0].rangeStart, 0.75f);
    EXPECT_TRUE((*upList)[1].invert);
    EXPECT_EQ((*upList)[2].source, 999);  // checked where it is applied, not here
    EXPECT_TRUE(SameMessage(message, MidiToMessage(*upList)));
    EXPECT_TRUE(MidiFromMessage(Quorvel::Data::Midi::Midi())->empty());
}

TEST(TarnelExtensionsRecord, DefaultsDifferBetweenANewRecordAndAnEmptyMessage)
{
    TarnelExtensionsRecord fresh;
    EXPECT_EQ(fresh.trackNumber, -1);
    // Tag 08 is field 1 as a varint, followed by the ten bytes protobuf uses for -1. The remaining
    // fields hold their defaults and add nothing.
    EXPECT_EQ(WireHex(TarnelExtensionsToMessage(fresh)), "08 FF FF FF FF FF FF FF FF FF 01");
    EXPECT_EQ(TarnelExtensionsFromMessage(Quorvel::Data::TarnelExtensions::TarnelExtensions())->trackNumber, 0);
}

TEST(TarnelExtensionsRecord, RoundTripKeepsEveryFieldAndTheListOrder)
{
    const auto message = FromText<Quorvel::Data::TarnelExtensions::TarnelExtensions>(R"(
        track_number: 12 track_name: "Vox" chunk_type: 3 favourite_track: true
        favourite_limited_tracks: ["z", "a", "z"] main_out_volume_selected: true main_out_volume_uuid: "u-1")");
    const auto upRecord = TarnelExtensionsFromMessage(message);
    // "z" appears twice and before "a", so a container that sorted or removed duplicates would
    // fail here.
    EXPECT_EQ(upRecord->favouriteLimitedTracks, (std::vector<std::string>{"z", "a", "z"}));
    EXPECT_TRUE(SameMessage(message, TarnelExtensionsToMessage(*upRecord)));
}

TEST(PluginMetadataRecord, FormatMinusOneIsWrittenAndZeroIsNot)
{
    PluginMetadataRecord fresh;
    // Only field 5, the format, is written, as a ten-byte -1; the empty strings leave no bytes.
    EXPECT_EQ(WireHex(PluginMetadataToMessage(fresh)), "28 FF FF FF FF FF FF FF FF FF 01");

    PluginMetadataRecord fromEmpty(Quorvel::Data::PluginInfo::PluginMetadata{});
    EXPECT_EQ(fromEmpty.format, 0);
    EXPECT_EQ(WireHex(PluginMetadataToMessage(fromEmpty)), "");
}

TEST(PluginMetadataRecord, FromBuildNamesTheModuleAndLeavesTheLastThreeFields)
{
    // Set before the record is filled. The record itself starts with format -1, which would show
    // up in the bytes, so the match below also proves that the build's 0 replaced it.
    Quorvel::SetPluginFormatType(0);
    PluginMetadataRecord record;
    // A marker value: it must still be there after the fill, because PluginMetadataFromBuild does
    // not touch this field.
    record.hash = "keep";
    PluginMetadataFromBuild(record);
    const auto expected = FromText<Quorvel::Data::PluginInfo::PluginMetadata>(R"pb(
        id: "wheg" name: "Pultavo 1 KRV Mosk Tev Comp" version: "2.6.10"
        revision: "2.6.10 (b128304 311459ba)" hash: "keep")pb");
    // Format 0 (VST2) is left off the wire: the bytes are those of a message without it.
    EXPECT_EQ(WireHex(PluginMetadataToMessage(record)), WireHex(expected));

    record.Clear();
    EXPECT_EQ(record.hash, "");
    // Clear goes back to the -1 of a new record, not to the 0 that reading an empty message gives.
    EXPECT_EQ(record.format, -1);
}

TEST(PluginMetadataRecord, RoundTripOfAllEightFields)
{
    const auto message = FromText<Quorvel::Data::PluginInfo::PluginMetadata>(R"(
        id: "kgsk" name: "n" version: "1" revision: "r" format: 3 project_name: "p" build_number: "b" hash: "h")");
    PluginMetadataRecord record(message);
    EXPECT_TRUE(SameMessage(message, PluginMetadataToMessage(record)));
    // Reading an empty message into a used record overwrites its fields with protobuf defaults, so
    // nothing of "kgsk" or format 3 stays behind.
    PluginMetadataFromMessage(record, Quorvel::Data::PluginInfo::PluginMetadata());
    EXPECT_EQ(record.id, "");
    EXPECT_EQ(record.format, 0);
}

TEST(PatchForwardNodeRecord, AbsentModuleIdIsZeroThroughAssignmentAndMinusOneInANewRecord)
{
    PatchForwardNodeRecord fresh;
    EXPECT_EQ(fresh.moduleId, -1);
    fresh.Assign(Quorvel::Data::PatchForwardNode::PatchForwardNode());
    EXPECT_EQ(fresh.moduleId, 0);
}

TEST(PatchForwardNodeRecord, RoundTripAndCommand)
{
    const auto message = FromText<Quorvel::Data::PatchForwardNode::PatchForwardNode>(
        "modules_to_use_output_from: [4, -1, 2] is_output: true module_id: 9");
    PatchForwardNodeRecord record;
    // Longer than the incoming list of three, so leftovers would show if Assign appended or only
    // overwrote the front.
    record.modulesToUseOutputFrom = {7, 7, 7, 7, 7};
    record.Assign(message);
    EXPECT_EQ(record.modulesToUseOutputFrom, (std::vector<int32_t>{4, -1, 2}));
    EXPECT_TRUE(SameMessage(message, record.ToMessage()));

    EXPECT_EQ(PatchNodesToCommand({}).patch_forward_nodes_size(), 0);
    const auto command = PatchNodesToCommand({record, PatchForwardNodeRecord()});
    ASSERT_EQ(command.patch_forward_nodes_size(), 2);
    EXPECT_TRUE(SameMessage(message, command.patch_forward_nodes(0)));
    // The new node's -1 is sent as it is; turning it into 0 would make it look like a node read
    // without a module id.
    EXPECT_EQ(command.patch_forward_nodes(1).module_id(), -1);
}
