// JSON documents of the legacy preset files and the controller maps, read the
// way their readers read them: the library's JSON parser with unknown keys
// ignored.

#include <gtest/gtest.h>

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include <string>

#include "Quorvel.Data.LegacyPreset.pb.h"
#include "Quorvel.Data.Multistate.pb.h"
#include "Quorvel.File.LegacyPreset.pb.h"
#include "Quorvel.File.QCMap.pb.h"

namespace {

using google::protobuf::util::JsonParseOptions;
using google::protobuf::util::JsonStringToMessage;

// Reduces the parser's status to success or failure. The error text is dropped, which is why the
// loops over documents print the JSON themselves when a check fails. Callers pass a fresh message
// for each document, so a value found afterwards can only come from that document.
bool ReadJson(const std::string& json, google::protobuf::Message* out)
{
    JsonParseOptions options;
    options.ignore_unknown_fields = true;
    return JsonStringToMessage(json, out, options).ok();
}

using Quorvel::Data::LegacyPreset::Preset;

// The parser knows two spellings of a field: the name in its declaration and the JSON name derived
// from it. Generated C++ accessors are lower case whatever the declared spelling, so pluginid()
// reads the key "PluginID" and is no hint to the key's letter case.
TEST(LegacyPresetJson, KeysAreFieldNamesOrJsonNamesExactly)
{
    // Expected values use 0 and "" for a field that was not filled. These are the defaults, so a
    // skipped key looks the same as one that was never written.
    struct Case
    {
        const char* szJson;
        int iProgram;
        const char* szPluginId;
        const char* szName;
    };
    const Case cases[] = {
        {R"({"program_number": 3})", 3, "", ""},
        {R"({"programNumber": 4})", 4, "", ""},
        {R"({"PluginID": "wheg", "PresetName": "Warm"})", 0, "wheg", "Warm"},
        // letter case alone makes another key: skipped, not matched
        {R"({"pluginID": "wheg", "presetName": "Warm", "ProgramNumber": 2})", 0, "", ""},
        {R"({"pluginid": "wheg", "PRESETNAME": "Warm", "program_Number": 2})", 0, "", ""},
    };
    for (const Case& c : cases)
    {
        Preset preset;
        // Rows with misspelt keys must parse as well. The failure is silent: the read succeeds and
        // only the empty fields show that a key was not matched.
        ASSERT_TRUE(ReadJson(c.szJson, &preset)) << c.szJson;
        EXPECT_EQ(preset.program_number(), c.iProgram) << c.szJson;
        EXPECT_EQ(preset.pluginid(), c.szPluginId) << c.szJson;
        EXPECT_EQ(preset.presetname(), c.szName) << c.szJson;
    }
}

TEST(LegacyPresetJson, UnderscoredFieldsTakeBothForms)
{
    // The first document uses declared names and gives the enum as a number; the second uses the
    // lower-camel-case names and gives the same enum value by name.
    Preset a;
    ASSERT_TRUE(ReadJson(R"({"external_parameters": [{"index": 1, "value": 2}],
                             "extended_features": [{"Index": 10, "Value": 0.5}],
                             "sub_system_collection": 5})", &a));
    Preset b;
    ASSERT_TRUE(ReadJson(R"({"externalParameters": [{"index": 1, "value": 2}],
                             "extendedFeatures": [{"Index": 10, "Value": 0.5}],
                             "subSystemCollection": "QSX_COLLECTION_5"})", &b));
    // Equality catches a key that is accepted in one form only. It would also hold if both forms
    // were skipped, so the checks on single values below are needed too.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(a, b)) << b.ShortDebugString();
    ASSERT_EQ(a.external_parameters_size(), 1);
    EXPECT_EQ(a.external_parameters(0).value(), 2);
    EXPECT_EQ(a.extended_features(0).index(), 10);
    EXPECT_EQ(a.sub_system_collection(), Quorvel::Data::Qsx::QSX_COLLECTION_5);
}

TEST(LegacyPresetJson, ValuesInTheirJsonForms)
{
    // The document mixes value forms on purpose, and UnknownKey holds a nested object with a list,
    // so skipping has to pass over a whole subtree and not just one scalar.
    Preset preset;
    ASSERT_TRUE(ReadJson(R"({
        "PluginID": "wheg", "UUID": "A-1", "Rank": 1.5, "Category": "3", "Color": 2,
        "Tags": ["b", "a", "b"], "StoredState": "AQL/",
        "parameters": [{"Index": 2, "Value": 0.25, "Name": "Gain"}, {"Index": 2, "Value": 0.5}],
        "sub_system_collection": 15, "type": "Diff", "UnknownKey": {"nested": [1, 2]}})", &preset));
    EXPECT_EQ(preset.uuid(), "A-1");
    EXPECT_FLOAT_EQ(preset.rank(), 1.5f);  // clamping is the importer's work
    EXPECT_EQ(preset.category(), 3);       // a number written as a string
    ASSERT_EQ(preset.tags_size(), 3);      // order and duplicates kept
    EXPECT_EQ(preset.tags(2), "b");
    // Bytes fields travel as base64 in JSON: the four characters "AQL/" become three bytes.
    EXPECT_EQ(preset.storedstate(), std::string("\x01\x02\xFF", 3));
    // Both entries carry Index 2. The parser appends list entries without looking for duplicates,
    // so sorting out repeated indices is left to whoever reads the list.
    ASSERT_EQ(preset.parameters_size(), 2);
    EXPECT_EQ(preset.parameters(0).name(), "Gain");
    EXPECT_EQ(static_cast<int>(preset.sub_system_collection()), 15);  // open enum
    EXPECT_EQ(preset.type(), "Diff");
}

TEST(LegacyPresetJson, UntypedListsAreArraysAndObjects)
{
    // These keys map to generic list, struct and value messages, so the schema does not fix what
    // an entry holds. The second row has text where the first has a number, and the parse still
    // succeeds; a reader must check the kind of each value itself.
    Preset preset;
    ASSERT_TRUE(ReadJson(R"({"ParameterData": {
        "Parameters": [[1, 0.5, "Gain"], ["x", 0.25, 7]],
        "Submodules": [{"SubPlugIndex": 2, "PluginID": "p", "MapFile": "m",
                        "CustomNames": {"Module": "M", "Parameter": ["a"]}, "Chunk": "AQ=="}],
        "ExternalParameters": [[1, 2]],
        "Type": "Diff"},
        "ExtendedFeaturesParameterData": {"ExtendedFeaturesParameters": [[10, 1.0, "X"]]},
        "parameters": [{"Index": 9}]})", &preset));
    ASSERT_TRUE(preset.has_parameterdata());
    const auto& data = preset.parameterdata();
    ASSERT_EQ(data.parameters_size(), 2);
    // Generic JSON numbers are stored as doubles, integers included: the 7 in the second row is
    // read back as 7.0, and an index has to be converted by its reader.
    EXPECT_DOUBLE_EQ(data.parameters(0).values(1).number_value(), 0.5);
    EXPECT_EQ(data.parameters(0).values(2).string_value(), "Gain");
    EXPECT_EQ(data.parameters(1).values(0).string_value(), "x");
    EXPECT_DOUBLE_EQ(data.parameters(1).values(2).number_value(), 7.0);
    ASSERT_EQ(data.submodules_size(), 1);
    // A submodule is a map from key to generic value. The at() calls need the key to be there;
    // code that reads real files has to look a key up with find() first, since any of them may be
    // absent.
    const auto& fields = data.submodules(0).fields();
    EXPECT_DOUBLE_EQ(fields.at("SubPlugIndex").number_value(), 2.0);
    // An untyped value has no bytes kind, so the base64 text stays as written. StoredState, a
    // declared bytes field, arrives decoded; Chunk has to be decoded by its reader.
    EXPECT_EQ(fields.at("Chunk").string_value(), "AQ==");
    EXPECT_EQ(fields.at("CustomNames").struct_value().fields().at("Module").string_value(), "M");
    EXPECT_DOUBLE_EQ(data.externalparameters(0).values(1).number_value(), 2.0);
    EXPECT_EQ(data.type(), "Diff");
    EXPECT_EQ(preset.extendedfeaturesparameterdata().extendedfeaturesparameters(0).values(2).string_value(), "X");
    // both forms are kept; which one counts is the importer's choice
    EXPECT_EQ(preset.parameters_size(), 1);
}

TEST(LegacyPresetJson, PresetFileKeys)
{
    // The list sits among scalar keys and a string map here. The last document in this test holds
    // the list alone, which is enough for a successful read.
    Quorvel::File::LegacyPreset::PresetFile file;
    ASSERT_TRUE(ReadJson(R"({"AssetType": "x", "FileFormatVersion": 9,
        "PresetList": [{"PluginID": "wheg"}, {"PluginID": "other"}],
        "SharedData": {"k": "a", "j": "b"}, "Color": 1, "Collection": "c"})", &file));
    EXPECT_EQ(file.presetlist_size(), 2);
    EXPECT_EQ(file.shareddata().at("k"), "a");

    // the lower-camel-case spelling of the list is not its key
    Quorvel::File::LegacyPreset::PresetFile lower;
    // Only underscores are folded when a JSON name is derived, so the leading capital of
    // "PresetList" belongs to the key. The wrong spelling gives a successful read with no presets,
    // which a caller can tell from a real file only by looking at the size.
    ASSERT_TRUE(ReadJson(R"({"presetList": [{"PluginID": "wheg"}], "sharedData": {"k": "a"}})", &lower));
    EXPECT_EQ(lower.presetlist_size(), 0);
    EXPECT_TRUE(lower.shareddata().empty());

    Quorvel::File::LegacyPreset::PresetFile bare;
    ASSERT_TRUE(ReadJson(R"({"PresetList": [{"PluginID": "wheg"}]})", &bare));
    EXPECT_EQ(bare.presetlist(0).pluginid(), "wheg");
}

// The format keeps the later value of a map key named twice. The JSON parser
// of the library in use (3.21) refuses the whole document instead ("Repeated
// map key"); the legacy preset readers (ParseLegacyJson in presets/) drop the
// earlier members before handing the text to it.
TEST(LegacyPresetJson, SharedDataWithARepeatedKeyIsRefusedByThisLibrary)
{
    Quorvel::File::LegacyPreset::PresetFile file;
    // The refusal covers everything in the document: the valid PresetList beside the map is lost
    // to the caller as well, although only SharedData is at fault.
    EXPECT_FALSE(ReadJson(R"({"PresetList": [{"PluginID": "wheg"}], "SharedData": {"k": "first", "k": "second"}})",
                          &file));
    Quorvel::File::LegacyPreset::PresetFile single;
    // This is the map as it looks once the earlier member is gone: one entry with the later value,
    // which the parser takes.
    ASSERT_TRUE(ReadJson(R"({"SharedData": {"k": "second"}})", &single));
    EXPECT_EQ(single.shareddata().at("k"), "second");
}

// The library also takes a single object where a list belongs, as a list of
// one; readers see one entry, not a failed file.
TEST(LegacyPresetJson, ObjectWhereAListBelongsReadsAsOneEntry)
{
    Quorvel::File::LegacyPreset::PresetFile file;
    ASSERT_TRUE(ReadJson(R"({"PresetList": {"PluginID": "wheg"}})", &file));
    // The size is asserted before entry 0 is read, because indexing a repeated field past its end
    // is not a checked error that the test could report.
    ASSERT_EQ(file.presetlist_size(), 1);
    EXPECT_EQ(file.presetlist(0).pluginid(), "wheg");
}

TEST(LegacyPresetJson, MultistateDocument)
{
    // Uses the same PresetList key as a preset file, with a flag and a base64 image beside it;
    // "AQ==" stands for a single byte.
    Quorvel::Data::Multistate::Multistate state;
    ASSERT_TRUE(ReadJson(R"({"PresetList": [{"PluginID": "a"}, {"PluginID": "b"}, {"PluginID": "c"}],
                             "MultistateDefault": true, "MultistateImage": "AQ=="})", &state));
    EXPECT_EQ(state.presetlist_size(), 3);
    EXPECT_TRUE(state.multistatedefault());
    EXPECT_EQ(state.multistateimage(), std::string("\x01", 1));

    // A missing list is no parse error. A reader that needs at least one preset must test for that
    // itself.
    Quorvel::Data::Multistate::Multistate empty;
    ASSERT_TRUE(ReadJson(R"({"MultistateDefault": true})", &empty));
    EXPECT_EQ(empty.presetlist_size(), 0);
    EXPECT_TRUE(empty.multistatedefault());
}

TEST(LegacyPresetJson, BrokenDocumentsFailToParse)
{
    // Ignoring unknown keys does not excuse a wrong value under a known one. Text is accepted for
    // a number only if it spells one, so "3" passed for Category above while "one" fails here.
    // 3000000000 would fit an unsigned 32-bit field but exceeds 2147483647, the largest signed
    // value.
    const char* documents[] = {
        R"({"PresetList": [)",
        R"(not json)",
        R"({"PresetList": 5})",
        R"({"FileFormatVersion": "one"})",
        R"({"FileFormatVersion": 1.5})",
        R"({"FileFormatVersion": 3000000000})",
    };
    for (const char* json : documents)
    {
        Quorvel::File::LegacyPreset::PresetFile file;
        EXPECT_FALSE(ReadJson(json, &file)) << json;
    }
}

using Quorvel::File::QCMap::File;

TEST(ControllerMapJson, PageTableFieldsAndPresence)
{
    // One document covers the three ways a field reports absence: wrapper messages, optional
    // scalars, and plain fields that have none. Keys left out on purpose, such as the maximum
    // volume and the linear output gain, are checked to be absent.
    File file;
    ASSERT_TRUE(ReadJson(R"({
      "skip": false,
      "maps": [{
        "mapName": "Main", "mapType": "QSX_TYPE_PULTAVO1_COMPRESSOR", "pluginId": "wheg", "pluginName": "Comp",
        "displayName": "", "simulationMinVolDb": -60, "linearGainInput": 0,
        "collectionId": 5, "visualizationType": "QSX_VISUALIZATION_CIRCLE",
        "categories": ["QSX_CATEGORY_DYNAMICS", 7], "thumbnailVersion": "NATIVE",
        "supportedOs": "SUPPORTED_OS_LINUX", "guiType": 1, "skipModuleTagInPresetCollection": true,
        "customColors": [{"r": 255, "g": 0, "b": 0, "a": 255}],
        "parameters": [
          {"name": "Threshold", "mapsTo": "Thresh", "value": 0, "knobMode": "KNOB_MODE_BIPOLAR",
           "hapticPoints": [{"topPosition": 0, "action": "HAPTIC_ACTION_SNAP"}, {"action": 1, "power": 2}]},
          {"name": "Ratio", "maps_to": "Ratio", "value": null, "displayValuesResolution": 21,
           "leaderParams": [{"name": "L", "value": 0.5}, {"name": "M"}]}],
        "meters": [{"mapsTo": "GR", "id": 0}]
      }],
      "thumbnails": [{"version": 1, "image": {"magic": "QGF", "width": 2, "data": "AQID"}}, {"version": 2}]
    })", &file));
    ASSERT_EQ(file.maps_size(), 1);
    const auto& map = file.maps(0);
    EXPECT_EQ(map.map_type(), Quorvel::Data::Qsx::QSX_TYPE_PULTAVO1_COMPRESSOR);
    EXPECT_EQ(map.plugin_id(), "wheg");
    // Wrapper fields are messages around a number, hence has_ and the extra value() call. Reading
    // value() without the has_ check gives 0 for an absent field, the same as for a written 0.
    ASSERT_TRUE(map.has_simulation_min_vol_db());
    EXPECT_FLOAT_EQ(map.simulation_min_vol_db().value(), -60.0f);
    EXPECT_FALSE(map.has_simulation_max_vol_db());
    ASSERT_TRUE(map.has_linear_gain_input());  // a present zero differs from absent
    EXPECT_EQ(map.linear_gain_input().value(), 0.0f);
    EXPECT_FALSE(map.has_linear_gain_output());
    EXPECT_EQ(map.collection_id(), Quorvel::Data::Qsx::QSX_COLLECTION_5);
    EXPECT_EQ(map.visualization_type(), Quorvel::Data::Qsx::QSX_VISUALIZATION_CIRCLE);
    // Names and numbers may be mixed within one enum list: the first category is written by name
    // and the second as 7.
    ASSERT_EQ(map.categories_size(), 2);
    EXPECT_EQ(map.categories(1), Quorvel::Data::Qsx::QSX_CATEGORY_EQ_AND_FILTER);
    EXPECT_EQ(map.thumbnail_version(), Quorvel::File::QCMap::NATIVE);
    EXPECT_EQ(map.supported_os(), Quorvel::File::QCMap::SUPPORTED_OS_LINUX);
    EXPECT_EQ(map.gui_type(), Quorvel::Data::Qsx::STREAMING_VARIANT_1);
    EXPECT_TRUE(map.skip_module_tag_in_preset_collection());
    EXPECT_EQ(map.custom_colors(0).r(), 255);

    ASSERT_EQ(map.parameters_size(), 2);
    const auto& threshold = map.parameters(0);
    EXPECT_EQ(threshold.maps_to(), "Thresh");
    // The document writes a literal 0 here, which must count as given. The second parameter writes
    // null for the same key and ends up absent.
    ASSERT_TRUE(threshold.has_value());
    EXPECT_EQ(threshold.value().value(), 0.0f);
    EXPECT_FALSE(threshold.has_id());
    EXPECT_EQ(threshold.knob_mode(), Quorvel::File::QCMap::KNOB_MODE_BIPOLAR);
    ASSERT_EQ(threshold.haptic_points_size(), 2);
    // Haptic points use optional scalars instead of wrappers: presence is asked the same way, but
    // the getter returns the number directly. The first point sets the top position to 0 and
    // leaves out the bottom position and the power.
    EXPECT_TRUE(threshold.haptic_points(0).has_top_position());
    EXPECT_EQ(threshold.haptic_points(0).top_position(), 0.0f);
    EXPECT_FALSE(threshold.haptic_points(0).has_bottom_position());
    EXPECT_FALSE(threshold.haptic_points(0).has_power());
    EXPECT_EQ(threshold.haptic_points(0).action(), Quorvel::File::QCMap::HAPTIC_ACTION_SNAP);
    // The first point names the action and the second writes 1; both give the same value.
    EXPECT_EQ(threshold.haptic_points(1).action(), Quorvel::File::QCMap::HAPTIC_ACTION_SNAP);
    EXPECT_FALSE(threshold.haptic_points(1).has_top_position());
    EXPECT_EQ(threshold.haptic_points(1).power(), 2.0f);

    const auto& ratio = map.parameters(1);
    EXPECT_EQ(ratio.maps_to(), "Ratio");  // the field name is read like the JSON name
    EXPECT_FALSE(ratio.has_value());      // null leaves a wrapper absent
    EXPECT_EQ(ratio.display_values_resolution().value(), 21);
    // Presence is kept per list entry: "L" carries 0.5, while "M" has only a name.
    EXPECT_TRUE(ratio.leader_params(0).has_value());
    EXPECT_FALSE(ratio.leader_params(1).has_value());

    ASSERT_TRUE(map.meters(0).has_id());
    EXPECT_EQ(map.meters(0).id().value(), 0);

    ASSERT_EQ(file.thumbnails_size(), 2);
    EXPECT_EQ(file.thumbnails(0).image().data(), std::string("\x01\x02\x03", 3));
    // An entry may consist of a version alone, so has_image() has to be asked before the picture
    // is used.
    EXPECT_FALSE(file.thumbnails(1).has_image());
}

TEST(ControllerMapJson, EnumsByNameOrNumber)
{
    // szMapType is a raw JSON token pasted behind the key, so names bring their own quotes and
    // numbers have none. The row "14" yields {"maps": [{"mapType": 14}]}.
    struct Case
    {
        const char* szMapType;
        int iExpected;
    };
    const Case cases[] = {
        {R"("QSX_TYPE_PULTAVO1_COMPRESSOR")", 6},
        {"6", 6},
        {"14", 14},  // open: the loader maps it to -1
        {"-3", -3},
        // a name in another letter case is not that value; with unknown keys
        // ignored the library drops it and the field stays unset
        {R"("qsx_type_pultavo1_compressor")", 0},
        {R"("QSX_TYPE_NO_SUCH")", 0},
    };
    for (const Case& c : cases)
    {
        File file;
        const std::string json = std::string(R"({"maps": [{"mapType": )") + c.szMapType + "}]}";
        ASSERT_TRUE(ReadJson(json, &file)) << json;
        // Compared as int so that numbers outside the declared values can be checked too: 14 and
        // -3 come through unchanged. An unrecognised name gives 0, the same as a missing key, so a
        // reader cannot tell a typing error from an omission.
        EXPECT_EQ(static_cast<int>(file.maps(0).map_type()), c.iExpected) << json;
    }
}

TEST(ControllerMapJson, UnknownKeysAreSkippedAtEveryLevel)
{
    // Besides the extra keys at each level, this document writes center_position with an
    // underscore and the version by name, while the plain one uses centerPosition and 2. Equality
    // therefore proves that the spellings agree as well as that the extras vanish.
    File withExtras;
    ASSERT_TRUE(ReadJson(R"({"extra": 1, "maps": [{"pluginId": "p", "unknownObject": {"a": [1]},
        "parameters": [{"name": "n", "futureField": true, "hapticPoints": [{"center_position": 0.5, "x": 1}]}]}],
        "thumbnails": [{"version": "MORV_MIXING", "image": {"boundingRect": {"top": 1, "left": 4}, "zz": 0}}]})",
                         &withExtras));
    File plain;
    ASSERT_TRUE(ReadJson(R"({"maps": [{"pluginId": "p",
        "parameters": [{"name": "n", "hapticPoints": [{"centerPosition": 0.5}]}]}],
        "thumbnails": [{"version": 2, "image": {"boundingRect": {"top": 1, "left": 4}}}]})", &plain));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(withExtras, plain)) << withExtras.ShortDebugString();
    // Guards against both documents having lost the nested rectangle, which would leave them equal
    // but empty.
    EXPECT_EQ(plain.thumbnails(0).image().boundingrect().left(), 4u);

    // the readers rely on the option: without it an unknown key fails the file
    File strict;
    EXPECT_FALSE(JsonStringToMessage(R"({"extra": 1})", &strict).ok());
}

TEST(ControllerMapJson, TopLevelSkipAndBrokenFiles)
{
    File skipped;
    ASSERT_TRUE(ReadJson(R"({"skip": true, "maps": [{"pluginId": "p"}]})", &skipped));
    // The flag is ordinary data to the parser and does not stop it from reading the maps beside
    // it. Honouring it is the reader's job, and a document with the flag set still has to be valid
    // throughout.
    EXPECT_TRUE(skipped.skip());

    // A single bad value deep in one map fails the whole document. This is stricter than the
    // treatment of unknown enum names, which are dropped and let the rest through.
    const char* broken[] = {
        R"({"maps": [{"pluginId": "p"})",            // syntax
        R"({"maps": 5})",                            // wrong JSON type
        R"({"maps": [{"customColors": [{"r": 3000000000}]}]})",  // out of int32 range
        R"({"maps": [{"parameters": [{"id": 1.5}]}]})",          // not an integer
        R"({"maps": [{"linearGainInput": "loud"}]})",
    };
    for (const char* json : broken)
    {
        File file;
        EXPECT_FALSE(ReadJson(json, &file)) << json;
    }
}

TEST(ControllerMapJson, ImageCopiesAreWhole)
{
    File file;
    ASSERT_TRUE(ReadJson(R"({"thumbnails": [{"version": 1, "image": {
        "magic": "QGF1", "version": 3, "width": 4, "height": 5, "compression": "COMP_ZSTANDARD",
        "format": "PF_BGRX_8", "filter": "FILTER_DIFF_Y", "interleave": 2, "data": "AAEC/w==", "hash": "h",
        "boundingRect": {"top": 1, "right": 2, "bottom": 3, "left": 4}}}]})", &file));
    // A reference into the file, not a copy: it stays usable only while the file exists and its
    // thumbnail is not changed. The copies below have their own storage.
    const Quorvel::File::QGF::Image& image = file.thumbnails(0).image();
    // The length must be given, because the data starts with a zero byte and a plain literal would
    // end there as an empty string.
    EXPECT_EQ(image.data(), std::string("\x00\x01\x02\xFF", 4));
    EXPECT_EQ(image.boundingrect().right(), 2u);

    Quorvel::File::QGF::Image copy(image);
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(copy, image));
    Quorvel::File::QGF::Image assigned;
    assigned.CopyFrom(image);
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(assigned, image));
    // Copying normally clears the target first. Assigning a message to itself must skip that step,
    // or the image would be wiped before it was read.
    assigned.CopyFrom(assigned);
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(assigned, image));

    // a thumbnail without an image reads as an empty one
    const Quorvel::File::QGF::Image empty = Quorvel::File::QCMap::Thumbnail().image();
    // The getter of an unset message field returns a default instance and never null, so this read
    // is valid. Zero bytes in serialised form show that no field in it is set.
    EXPECT_EQ(empty.ByteSizeLong(), 0u);
    EXPECT_FALSE(empty.has_boundingrect());
}

} // namespace
