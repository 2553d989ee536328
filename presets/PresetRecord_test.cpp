/*
 * Checks how a preset's metadata survives its conversions between the in-memory record, the preset
 * message, the legacy message and the key-to-values map. Each test builds its own input, converts
 * it and, where a way back exists, converts the result again, so a loss in either direction shows.
 * The table-driven tests print the row with a failure, because one loop covers many inputs. What
 * is pinned down are the differences between the forms: which clamp numbers, which sort tags,
 * which drop a field and which leave it untouched.
 */
#include "presets/PresetRecord.h"

#include <gtest/gtest.h>

#include "presets/testing/PresetTestSupport.h"
#include "state/records/StateTestSupport.h"

using QuorvelPresetTest::MakePreset;
using QuorvelPresetTest::StateWith;
using QuorvelStateTest::FromText;
namespace DP = Quorvel::Data::Preset;
namespace LP = Quorvel::Data::LegacyPreset;

namespace {

using Strings = std::vector<std::string>;

}  // namespace

TEST(PresetRecord, FreshRecordIsAUserPresetOfNobody)
{
    const PresetRecord record;
    EXPECT_TRUE(record.preset_metadata.m_bUserPreset);
    // This is the default-preset flag. Like the user flag, it is not part of the preset message.
    EXPECT_FALSE(record.preset_metadata.m_bSecondFlag);
    // Cleared plug-in metadata holds -1 here, so an unset format can be told from format 0.
    EXPECT_EQ(record.plugin_metadata.format, -1);
    EXPECT_FALSE(record.process_state);
    EXPECT_FALSE(record.add_automatically);
}

TEST(PresetRecord, CategoryAndColourOutsideTheirEnumsBecomeZeroBothWays)
{
    struct Case {
        int32_t category, colour, expectedCategory, expectedColour;
    };
    // The rows sit on the edges of the ranges 1-9 and 1-4: 10/5 is one past the top and gives 0/0,
    // while 9/4 and 1/1 are the last and first valid pairs and stay. The negative rows keep the
    // other field at 0, so each field is seen to be clamped by itself.
    const Case cases[] = {{10, 5, 0, 0}, {-1, 0, 0, 0}, {9, 4, 9, 4}, {1, 1, 1, 1}, {0, -3, 0, 0}};
    for (const Case& c : cases) {
        const std::string where = std::to_string(c.category) + "/" + std::to_string(c.colour);
        DP::Preset message;
        message.mutable_preset_metadata()->set_category(static_cast<DP::PresetMetadata::Category>(c.category));
        message.mutable_preset_metadata()->set_color(static_cast<DP::PresetMetadata::Color>(c.colour));
        // The enums are open: the values survive the wire before the record sees them.
        DP::Preset parsed;
        ASSERT_TRUE(parsed.ParseFromString(message.SerializeAsString())) << where;
        const PresetRecord fromMessage = PresetRecordFromMessage(parsed);
        EXPECT_EQ(fromMessage.preset_metadata.m_iCategory, c.expectedCategory) << where;
        EXPECT_EQ(fromMessage.preset_metadata.m_iColour, c.expectedColour) << where;

        // The way back starts from a new record with the raw numbers. Reusing the converted one
        // would prove nothing, since its values are already clamped.
        PresetRecord record;
        record.preset_metadata.m_iCategory = c.category;
        record.preset_metadata.m_iColour = c.colour;
        const DP::Preset toMessage = PresetRecordToMessage(record);
        EXPECT_EQ(toMessage.preset_metadata().category(), c.expectedCategory) << where;
        EXPECT_EQ(toMessage.preset_metadata().color(), c.expectedColour) << where;
    }
}

TEST(PresetRecord, TagsCollapseIntoASortedSet)
{
    const auto message = FromText<DP::Preset>(R"(preset_metadata { tags: "b" tags: "a" tags: "b" })");
    const PresetRecord record = PresetRecordFromMessage(message);
    EXPECT_EQ(record.preset_metadata.m_setTags, (std::set<std::string>{"a", "b"}));
    const DP::Preset back = PresetRecordToMessage(record);
    // The tags are written in set order, so "b", "a", "b" comes back as "a", "b". A message with
    // unsorted or repeated tags therefore does not survive a round trip unchanged.
    EXPECT_EQ(Strings(back.preset_metadata().tags().begin(), back.preset_metadata().tags().end()),
              (Strings{"a", "b"}));
}

TEST(PresetRecord, MessageRoundTripKeepsEveryField)
{
    // Every field gets a value other than its default, since a dropped field would otherwise look
    // the same as a kept one. Category and colour have to be valid, or they would return as 0, and
    // a single tag avoids any reordering.
    const auto message = FromText<DP::Preset>(R"(
        plugin_metadata { id: "wheg" name: "Comp" version: "2.6.10" revision: "r" format: 2
                          project_name: "p" build_number: "7" hash: "h" }
        preset_metadata { uuid: "U" name: "N" description: "D" collection: "C" rank: 0.25 color: PRESET_METADATA_COLOR_RED
                          image_key: "K" tags: "t" short_description: "S" creator: "Me"
                          category: PRESET_METADATA_CATEGORY_MASTERING pinned: true }
        process_state { process_details { parameters { index: 1 value: 0.5 } num_params: 1 bypass: true } }
        add_automatically: true)");
    const PresetRecord record = PresetRecordFromMessage(message);
    // The message has no such flag; the value comes from the fresh record that the conversion
    // fills.
    EXPECT_TRUE(record.preset_metadata.m_bUserPreset);
    ASSERT_TRUE(record.process_state);
    EXPECT_TRUE(record.add_automatically);
    EXPECT_TRUE(QuorvelStateTest::SameMessage(message, PresetRecordToMessage(record)));

    // No state in the message: none in the record and none written back.
    const PresetRecord bare = PresetRecordFromMessage(FromText<DP::Preset>(R"(preset_metadata { uuid: "B" })"));
    EXPECT_FALSE(bare.process_state);
    EXPECT_FALSE(PresetRecordToMessage(bare).has_process_state());
}

TEST(PresetRecord, CopyIsDeepAndKeepsBothFlags)
{
    struct Case {
        bool userPreset, defaultPreset;
    };
    // All four pairs are needed. A copy made through the message alone would end up with the fresh
    // record's true/false, so only the pair {true, false} would pass if the flags were not taken
    // over from the source.
    for (const Case& c : {Case{false, true}, Case{true, false}, Case{false, false}, Case{true, true}}) {
        PresetRecord source = MakePreset("U");
        source.preset_metadata.m_bUserPreset = c.userPreset;
        source.preset_metadata.m_bSecondFlag = c.defaultPreset;
        source.add_automatically = true;

        PresetRecord copy(source);
        EXPECT_EQ(copy.preset_metadata, source.preset_metadata);
        EXPECT_TRUE(copy.add_automatically);
        ASSERT_TRUE(copy.process_state);
        EXPECT_NE(copy.process_state.get(), source.process_state.get());
        // Writing through the copy and reading 0.25 from the source shows that the parameters
        // below the state are separate too, not just the outer pointer.
        copy.process_state->processDetails->parameters[0].value = 0.75f;
        EXPECT_EQ(source.process_state->processDetails->parameters[0].value, 0.25f);

        PresetRecord assigned;
        assigned = source;
        EXPECT_EQ(assigned.preset_metadata, source.preset_metadata);

        // Elements of a braced list are const, so the vector has to copy them; this runs the copy
        // constructor with no model given.
        std::vector<PresetRecord> list{source};
        EXPECT_EQ(list[0].preset_metadata, source.preset_metadata);
    }
}

TEST(PresetKind, KindsAndNames)
{
    struct Case {
        bool userPreset;
        bool testTag;
        PresetKind kind;
        const char* name;
    };
    // The test tag outranks the user flag: the last row is a user preset, yet its kind is 0 and
    // not 4.
    const Case cases[] = {
        {false, false, 3, "Factory Preset"},
        {true, false, 4, "User Preset"},
        {false, true, 0, "Test Preset"},
        {true, true, 0, "Test Preset"},
    };
    for (const Case& c : cases) {
        PresetDescriptor descriptor;
        descriptor.m_bUserPreset = c.userPreset;
        descriptor.m_sCollection = "Pack";  // matters only in preset-pack mode
        descriptor.m_setTags = {"Bass"};
        if (c.testTag)
            descriptor.m_setTags.insert(kTestPresetTag);
        EXPECT_EQ(GetPresetKind(descriptor), c.kind) << c.name;
        EXPECT_EQ(GetPresetKindName(GetPresetKind(descriptor)), c.name);
        EXPECT_EQ(IsTestPreset(descriptor), c.kind == 0) << c.name;
        // This follows the flag and not the kind, so a tagged user preset is both a test preset
        // and a user preset.
        EXPECT_EQ(IsUserPreset(descriptor), c.userPreset) << c.name;
        EXPECT_TRUE(HasEditableMetadata(descriptor)) << c.name;
    }
    // Both pack kinds share one name, so a kind cannot be recovered from its name. 5 and -1 lie
    // just outside the valid codes 0-4.
    EXPECT_EQ(GetPresetKindName(1), "Morv");
    EXPECT_EQ(GetPresetKindName(2), "Morv");
    EXPECT_EQ(GetPresetKindName(5), "");
    EXPECT_EQ(GetPresetKindName(-1), "");

    // Only the exact tag marks a test preset.
    PresetDescriptor nearly;
    // One differs by a trailing space, the other only by case; neither may count.
    nearly.m_setTags = {"QUORVEL: TEST PRESET ", "quorvel: test preset"};
    EXPECT_NE(GetPresetKind(nearly), 0);
}

TEST(PresetMetadataRecord, TestPresetIsListedInTheTestCollectionWithItsTag)
{
    PresetDescriptor descriptor;
    descriptor.m_sUuid = "U";
    descriptor.m_sCollection = "Drums";
    descriptor.m_setTags = {kTestPresetTag, "Bass"};
    descriptor.m_sCreator = "not carried";
    descriptor.m_bPinned = true;
    const PresetMetadataRecord record = PresetMetadataRecordFromDescriptor(descriptor);
    // The record still holds the real collection. The test collection replaces it only when the
    // message or the map is written.
    EXPECT_EQ(record.collection, "Drums");
    EXPECT_EQ(record.creator, "");
    EXPECT_EQ(record.test_collection, "Test Presets");

    const LP::PresetMetadata message = PresetMetadataToMessage(record);
    EXPECT_EQ(message.collection(), "Test Presets");
    // The order comes from the descriptor's set, where "B" sorts before "Q".
    EXPECT_EQ(Strings(message.tags().begin(), message.tags().end()), (Strings{"Bass", kTestPresetTag}));
    EXPECT_EQ(PresetMetadataToMap(record).at("Collection"), Strings{"Test Presets"});

    descriptor.m_setTags = {"Bass"};
    EXPECT_EQ(PresetMetadataToMessage(PresetMetadataRecordFromDescriptor(descriptor)).collection(), "Drums");
}

TEST(PresetMetadataRecord, LegacyMessageIsCopiedUnclampedAndKeepsTheRest)
{
    PresetMetadataRecord record;
    // The legacy message does not supply these three, so they must outlast the call, whereas the
    // old tag must be replaced and not added to.
    record.image_key = "K";
    record.short_description = "S";
    record.creator = "C";
    record.tags = {"old"};
    const auto message = FromText<LP::PresetMetadata>(
        R"(uuid: "U" user_preset: true name: "N" description: "D" collection: "Col" rank: 0.5
           category: 12 color: -2 tags: "z" tags: "a" tags: "z")");
    PresetMetadataFromLegacyMessage(record, message);
    EXPECT_EQ(record.uuid, "U");
    EXPECT_TRUE(record.user_preset);
    EXPECT_EQ(record.name, "N");
    EXPECT_EQ(record.collection, "Col");
    EXPECT_EQ(record.rank, 0.5f);
    EXPECT_EQ(record.category, 12);
    EXPECT_EQ(record.color, -2);
    // Unlike the descriptor's set, the record's list keeps both the order and the repeated "z".
    EXPECT_EQ(record.tags, (Strings{"z", "a", "z"}));
    EXPECT_EQ(record.image_key, "K");
    EXPECT_EQ(record.short_description, "S");
    EXPECT_EQ(record.creator, "C");
    // The collection returns unchanged only because none of the tags is the test tag.
    EXPECT_TRUE(QuorvelStateTest::SameMessage(message, PresetMetadataToMessage(record)));
}

TEST(PresetMetadataMap, ElevenKeysWithTheRankInSixDecimals)
{
    PresetMetadataRecord record;  // rank 0.6
    record.uuid = "U";
    record.name = "N";
    record.description = "D";
    record.category = 7;
    record.color = 3;
    record.collection = "Col";
    record.tags = {"b", "a"};
    record.image_key = "K";
    record.short_description = "S";
    record.creator = "C";
    const PresetMetadataMap map = PresetMetadataToMap(record);
    const std::pair<const char*, Strings> expected[] = {
        {"UUID", {"U"}},           {"PresetName", {"N"}}, {"Description", {"D"}}, {"Rank", {"0.600000"}},
        {"Category", {"7"}},       {"Color", {"3"}},      {"Collection", {"Col"}}, {"Tags", {"b", "a"}},
        {"ImageKey", {"K"}},       {"ShortDescription", {"S"}}, {"Creator", {"C"}},
    };
    // The loop below looks up expected keys only, so an extra key would show up here alone.
    EXPECT_EQ(map.size(), std::size(expected));
    for (const auto& [key, values] : expected) {
        // Stops before at(), which throws on a missing key.
        ASSERT_EQ(map.count(key), 1u) << key;
        EXPECT_EQ(map.at(key), values) << key;
    }

    // Back into a descriptor: every field, tags as a set, numbers parsed.
    PresetDescriptor descriptor;
    EXPECT_TRUE(PresetDescriptorFromMap(descriptor, map));
    EXPECT_EQ(descriptor.m_sUuid, "U");
    EXPECT_EQ(descriptor.m_sName, "N");
    // Six decimals are enough for 0.6f to parse back to the same float; a rank with finer digits
    // would come back rounded.
    EXPECT_EQ(descriptor.m_fRank, 0.6f);
    EXPECT_EQ(descriptor.m_iCategory, 7);
    EXPECT_EQ(descriptor.m_iColour, 3);
    EXPECT_EQ(descriptor.m_setTags, (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(descriptor.m_sImageKey, "K");
    EXPECT_EQ(descriptor.m_sShortDescription, "S");
    EXPECT_EQ(descriptor.m_sCreator, "C");
    EXPECT_TRUE(descriptor.m_bUserPreset == false && descriptor.m_bPinned == false);
}

TEST(PresetMetadataMap, NumbersThatAreNoNumbersAreReportedAndLeaveTheirField)
{
    struct Case {
        const char* key;
        const char* text;
        bool parses;
    };
    // The whole text must be the number: a leading or trailing space, a trailing letter, an empty
    // string or a fraction for an integer key is refused. 99999999999 is all digits but exceeds
    // the int32_t maximum of 2147483647. 12 and -1 parse although they are outside the enum
    // ranges, as the map does not clamp.
    const Case cases[] = {
        {"Rank", "abc", false},  {"Rank", "0.5x", false},    {"Rank", "", false},     {"Rank", " 0.5", false},
        {"Rank", "0.25", true},  {"Category", "1x", false},  {"Category", "x", false}, {"Category", "2.0", false},
        {"Category", "12", true}, {"Color", "4 ", false},    {"Color", "-1", true},
        {"Category", "99999999999", false},
    };
    for (const Case& c : cases) {
        PresetDescriptor descriptor;
        // The starting values differ from 0 and from every number in the table, so an unwanted
        // write cannot go unnoticed.
        descriptor.m_fRank = 0.75f;
        descriptor.m_iCategory = 5;
        descriptor.m_iColour = 2;
        const PresetMetadataMap map{{"UUID", {"U"}}, {c.key, {c.text}}};
        EXPECT_EQ(PresetDescriptorFromMap(descriptor, map), c.parses) << c.key << " '" << c.text << "'";
        EXPECT_EQ(descriptor.m_sUuid, "U") << c.key << " '" << c.text << "'";  // the rest is still read
        const std::string key = c.key;
        // A field is exempt only when its own key parsed. For "Category" with "12", rank and
        // colour are still checked.
        if (!c.parses || key != "Rank") {
            EXPECT_EQ(descriptor.m_fRank, 0.75f) << c.text;
        }
        if (!c.parses || key != "Category") {
            EXPECT_EQ(descriptor.m_iCategory, 5) << c.text;
        }
        if (!c.parses || key != "Color") {
            EXPECT_EQ(descriptor.m_iColour, 2) << c.text;
        }
    }
}

TEST(PresetMetadataMap, MissingKeysAndEmptyListsLeaveTheirFields)
{
    PresetDescriptor descriptor;
    descriptor.m_sUuid = "keep";
    descriptor.m_sName = "keep";
    descriptor.m_sImageKey = "keep";
    descriptor.m_setTags = {"old"};
    // An empty list counts as absent, so "Rank" with no value succeeds, while "Rank" with an empty
    // string is an error.
    EXPECT_TRUE(PresetDescriptorFromMap(descriptor, {{"PresetName", {}}, {"ImageKey", {}}, {"Rank", {}}}));
    EXPECT_EQ(descriptor.m_sUuid, "keep");
    EXPECT_EQ(descriptor.m_sName, "keep");
    EXPECT_EQ(descriptor.m_sImageKey, "keep");
    EXPECT_TRUE(descriptor.m_setTags.empty());  // "Tags" replaces the set

    // For a single-valued key the second value is ignored, not reported; the repeated "x"
    // collapses in the set.
    EXPECT_TRUE(PresetDescriptorFromMap(descriptor, {{"Tags", {"x", "y", "x"}}, {"PresetName", {"first", "second"}}}));
    EXPECT_EQ(descriptor.m_setTags, (std::set<std::string>{"x", "y"}));
    EXPECT_EQ(descriptor.m_sName, "first");
}
