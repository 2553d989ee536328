/*
 * Checks the legacy import from whole files down to single values and blobs. Most tests write a
 * short JSON text, parse it with ParseLegacyJson and look at the object that MakeLegacyPreset or
 * ConvertLegacyPresetFile produced; a few go through real files in a temporary folder or
 * checked-in fixtures. FakePresetModel stands in for the plug-in's model, and presets keep a
 * pointer to it, so it has to outlive them. Alerts are recorded in shared state, so tests that
 * check them empty the record first. The accepted plug-in id throughout is "wheg".
 */
#include "presets/LegacyPresetImport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/QuorvelAlerts.h"
#include "presets/testing/FakePresetModel.h"
#include "presets/testing/PresetTestSupport.h"

using QuorvelPresetTest::FakePresetModel;
using QuorvelPresetTest::TakeAlertTexts;
using Strings = std::vector<std::string>;

namespace {

// Holds copies of plain strings, so a result can be checked without the presets or their model.
struct FileResult {
    bool ok = false;
    Strings uuids;
    Strings alerts;
};

FileResult ConvertJson(const std::string& json, FakePresetModel& model)
{
    // Drops alerts left by an earlier call; otherwise they would be counted in this result.
    QuorvelTakeRecordedAlerts();
    Quorvel::File::LegacyPreset::PresetFile file;
    // The parse answer is ignored on purpose of the checks: text that does not parse leaves an
    // empty file message, and `ok` then tells only what ConvertLegacyPresetFile answered.
    ParseLegacyJson(json, file);
    std::vector<CQuorvelLegacyPreset> presets;
    FileResult result;
    result.ok = ConvertLegacyPresetFile(presets, file, &model);
    for (const CQuorvelLegacyPreset& preset : presets)
        result.uuids.push_back(preset.metadata.uuid);
    result.alerts = TakeAlertTexts();
    return result;
}

// One preset of this module with `body` added to its keys.
std::string PresetJson(const std::string& body, const std::string& id = "wheg")
{
    // `body` is a list of JSON members without a leading comma, for instance "Rank": 0.5 in quotes
    // as JSON needs them. It follows the three fixed keys, and an empty body adds no comma, so the
    // object stays valid JSON.
    return R"({"PluginID": ")" + id + R"(", "UUID": "U1", "PluginName": "Pultavo 1 KRV Mosk Tev Comp")" +
           (body.empty() ? "" : ", " + body) + "}";
}

// A mistake in a test's JSON shows up as an empty preset, which has no plug-in id and is therefore
// refused by the import.
Quorvel::Data::LegacyPreset::Preset ParsePreset(const std::string& json)
{
    Quorvel::Data::LegacyPreset::Preset preset;
    ParseLegacyJson(json, preset);
    return preset;
}

std::shared_ptr<CQuorvelLegacyPreset> Import(const std::string& body, FakePresetModel& model)
{
    return MakeLegacyPreset(ParsePreset(PresetJson(body)), &model);
}

// Builds a blob in the layout UnpackMultistateBlob expects. `declared` is separate from the real
// size so that tests can write a header that disagrees with its stream.
std::string Blob(const std::string& text, int32_t declared)
{
    // compressBound gives an upper limit for the buffer; compress then writes the real length
    // back, and the resize cuts off the unused tail.
    uLongf length = compressBound(static_cast<uLong>(text.size()));
    std::string stream(length, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(stream.data()), &length,
                       reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size())),
              Z_OK);
    stream.resize(length);
    std::string blob = "zlib";
    // Copies the size as it lies in memory, which is the little-endian order the reader expects
    // when the test runs on a little-endian host. The four zero bytes after it fill the header up
    // to 12 bytes.
    blob.append(reinterpret_cast<const char*>(&declared), 4);
    blob.append(4, '\0');
    return blob + stream;
}

std::string Blob(const std::string& text)
{
    return Blob(text, static_cast<int32_t>(text.size()));
}

std::string Fixture(const char* name)
{
    return std::string(QUORVEL_PRESETS_TESTDATA) + "/" + name;
}

// A fixture that cannot be opened gives empty text, not an error, so a test has to notice the
// empty result itself.
std::string FixtureText(const char* name)
{
    std::ifstream in(Fixture(name));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The preset of another plug-in stands in the middle: A shows that earlier presets are kept, and
// C, which would be accepted, shows that reading stops at B.
const char* const kThreePresets = R"({"PresetList": [
    {"PluginID": "wheg", "UUID": "A", "PluginName": "Pultavo 1 KRV Mosk Tev Comp"},
    {"PluginID": "abcd", "UUID": "B", "PluginName": "Other Product"},
    {"PluginID": "wheg", "UUID": "C", "PluginName": "Pultavo 1 KRV Mosk Tev Comp"}]})";

}  // namespace

TEST(LegacyPresetFile, ARefusedPresetStopsTheReadWithAWarning)
{
    FakePresetModel model;
    const FileResult result = ConvertJson(kThreePresets, model);
    EXPECT_FALSE(result.ok);
    // C is missing although its id is right, because ConvertFile returns at the refused B.
    EXPECT_EQ(result.uuids, Strings{"A"});
    EXPECT_EQ(result.alerts,
              Strings{"WARNING: Invalid preset found. Preset with UUID B was saved using Other Product."});
}

// The warning names a uuid and a plug-in, so a preset lacking either is refused silently. Nothing
// remembers that a warning was shown, so a second read shows it again.
TEST(LegacyPresetFile, TheWarningNeedsBothFieldsAndComesEveryTime)
{
    struct Case {
        const char* name;
        std::string json;
        Strings alerts;
    };
    // The presets are all refused, and the cases differ in which names are there for the warning.
    // "Halvek" appears unchanged in the text, because the warning uses the message's own name and
    // not the one FillLegacyPreset would store.
    const Case cases[] = {
        {"no uuid", R"({"PresetList": [{"PluginID": "abcd", "PluginName": "X"}]})", {}},
        {"no name", R"({"PresetList": [{"PluginID": "abcd", "UUID": "B"}]})", {}},
        {"empty id", R"({"PresetList": [{"UUID": "B", "PluginName": "Halvek"}]})",
         {"WARNING: Invalid preset found. Preset with UUID B was saved using Halvek."}},
        // A key in another letter case names no field: no identifier.
        {"pluginID", R"({"PresetList": [{"pluginID": "wheg", "UUID": "B", "PluginName": "X"}]})",
         {"WARNING: Invalid preset found. Preset with UUID B was saved using X."}},
    };
    for (const Case& c : cases) {
        FakePresetModel model;
        // ConvertJson empties the record each time, so the second round sees only its own alert.
        for (int round = 0; round < 2; ++round) {
            const FileResult result = ConvertJson(c.json, model);
            EXPECT_FALSE(result.ok) << c.name;
            EXPECT_TRUE(result.uuids.empty()) << c.name;
            EXPECT_EQ(result.alerts, c.alerts) << c.name << " round " << round;
        }
    }
}

// Broken text belongs in this list because ConvertJson ignores the parse answer and converts the
// emptied message. AFailedReadAnswersFalse covers the same texts read as files, where they count
// as failures.
TEST(LegacyPresetFile, DocumentsWithoutPresetsReadAsSuccess)
{
    // In the last document the preset is fine but "FileFormatVersion" is no number. The parse
    // fails as a whole, and the message is cleared, so even preset A is gone.
    const char* const documents[] = {
        R"({"PresetList": []})",
        R"({"AssetType": "x", "FileFormatVersion": 7, "Color": 2, "Collection": "c", "SharedData": {"k": "v"}})",
        R"({"presetList": [{"PluginID": "wheg", "UUID": "A"}]})",  // lower-case key: no field
        "not JSON at all",
        "",
        R"({"PresetList": [{"PluginID": "wheg", "UUID": "A"}], "FileFormatVersion": "x"})",
    };
    for (const char* json : documents) {
        FakePresetModel model;
        const FileResult result = ConvertJson(json, model);
        EXPECT_TRUE(result.ok) << json;
        EXPECT_TRUE(result.uuids.empty()) << json;
        EXPECT_TRUE(result.alerts.empty()) << json;
    }
}

TEST(LegacyPresetFile, ReadFromDisk)
{
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "legacy-preset-file";
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / "two.quorvelbundle";
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the file is read.
    std::ofstream(path) << kThreePresets;
    QuorvelTakeRecordedAlerts();
    FakePresetModel model;
    std::vector<CQuorvelLegacyPreset> presets;
    // False because of the refused B, not because of the file; A is in the list all the same.
    EXPECT_FALSE(ReadLegacyPresetFile(presets, path.string(), &model));
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].metadata.uuid, "A");
    // Every imported preset points to the model that was passed in.
    EXPECT_EQ(presets[0].model, &model);
    EXPECT_EQ(TakeAlertTexts().size(), 1u);
    std::filesystem::remove_all(folder);
}

// A read that fails is no file without presets.
TEST(LegacyPresetFile, AFailedReadAnswersFalse)
{
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "legacy-preset-failed";
    std::filesystem::create_directories(folder);
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no file at the path
        bool ok;
    };
    // With a repeated key the later value is kept, so {"k": "a", "k": 5} leaves the number 5,
    // which does not fit a text map. The file then fails instead of falling back to "a". The last
    // case is the contrast: valid JSON with an empty list is a success.
    const Case cases[] = {
        {"no file", std::nullopt, false},
        {"empty file", "", false},
        {"not JSON", "not JSON at all", false},
        {"cut short", R"({"PresetList": [{"PluginID": "wheg", "UUID": "A"})", false},
        {"a value that does not fit", R"({"PresetList": [{"PluginID": "wheg", "UUID": "A"}], "FileFormatVersion": "x"})",
         false},
        {"a repeated key and a value that does not fit",
         R"({"PresetList": [{"PluginID": "wheg", "UUID": "A"}], "SharedData": {"k": "a", "k": 5}})", false},
        {"no presets", R"({"PresetList": []})", true},
    };
    for (const Case& c : cases) {
        // Each case has its own file name, so the case without text really finds no file and not
        // one left by another case.
        const std::filesystem::path path = folder / (std::string(c.name) + ".quorvelpreset");
        if (c.text)
            std::ofstream(path) << *c.text;
        FakePresetModel model;
        std::vector<CQuorvelLegacyPreset> presets;
        EXPECT_EQ(ReadLegacyPresetFile(presets, path.string(), &model), c.ok) << c.name;
        // Holds for the cases with a well-formed preset A too: the parse is finished before the
        // first preset is converted, so a late error leaves nothing behind.
        EXPECT_TRUE(presets.empty()) << c.name;
    }
    FakePresetModel model;
    std::vector<CQuorvelLegacyPreset> presets;
    // A folder is a path that exists but cannot be read as a preset file.
    EXPECT_FALSE(ReadLegacyPresetFile(presets, folder.string(), &model));
    std::filesystem::remove_all(folder);
}

// Checked-in files that name a SharedData key twice or three times (the
// bundle also a sub-module and its plug-in id): every preset is imported, and
// each map keeps the later value.
TEST(LegacyPresetFile, RepeatedMapKeysKeepTheLaterValue)
{
    FakePresetModel model;
    std::vector<CQuorvelLegacyPreset> single;
    EXPECT_TRUE(ReadLegacyPresetFile(single, Fixture("RepeatedSharedData.quorvelpreset"), &model));
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].metadata.uuid, "P1");
    EXPECT_EQ(single[0].metadata.name, "Slow Glue");
    EXPECT_EQ(single[0].metadata.image_key, "img-1");
    // Exact comparison works here because the stored value and the literal are both the float
    // nearest to 0.1.
    EXPECT_EQ(single[0].metadata.rank, 0.1f);
    EXPECT_EQ(single[0].metadata.category, 7);
    EXPECT_EQ(single[0].parameter_values, (std::vector<float>{0.125f}));

    std::vector<CQuorvelLegacyPreset> bundle;
    EXPECT_TRUE(ReadLegacyPresetFile(bundle, Fixture("RepeatedSharedData.quorvelbundle"), &model));
    Strings uuids;
    for (const CQuorvelLegacyPreset& preset : bundle)
        uuids.push_back(preset.metadata.uuid);
    EXPECT_EQ(uuids, (Strings{"B1", "B2", "B3"}));
    ASSERT_EQ(bundle.size(), 3u);
    // An assertion, not an expectation, because the next line takes the first element.
    ASSERT_EQ(bundle[1].sub_modules.size(), 1u);
    const CQuorvelLegacyPreset& subModule = bundle[1].sub_modules[0];
    EXPECT_EQ(subModule.plugin_name, "SubModule3");
    // Agrees with the number in "SubModule3", which takes precedence over a stored index.
    EXPECT_EQ(subModule.sub_plug_index, 3);
    EXPECT_EQ(subModule.plugin_id, "new2");
    EXPECT_EQ(subModule.map_file, "b.map");

    // The presets do not carry SharedData, so the maps are checked on the parsed file message
    // itself.
    const struct {
        const char* file;
        std::map<std::string, std::string> shared;
    } maps[] = {
        {"RepeatedSharedData.quorvelpreset", {{"img-1", "third image"}}},
        {"RepeatedSharedData.quorvelbundle", {{"img-1", "second image"}, {"img-2", "only image"}}},
    };
    for (const auto& m : maps) {
        const std::string text = FixtureText(m.file);
        // Tells a missing fixture apart from one that does not parse.
        ASSERT_FALSE(text.empty()) << m.file;
        Quorvel::File::LegacyPreset::PresetFile file;
        ASSERT_TRUE(ParseLegacyJson(text, file)) << m.file;
        // Copied into a std::map, since a protobuf map has no fixed order and the expected values
        // are written as a std::map.
        const std::map<std::string, std::string> shared(file.shareddata().begin(), file.shareddata().end());
        EXPECT_EQ(shared, m.shared) << m.file;
    }
}

TEST(LegacyPresetImport, TheHalvekNameIsReadAsVerdane)
{
    FakePresetModel model;
    const auto preset = MakeLegacyPreset(ParsePreset(R"({"PluginID": "wheg", "PluginName": "Halvek"})"), &model);
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->plugin_name, "Verdane");
    // Only the whole name is replaced; "Halvek2" merely starts with it and stays.
    const auto other = MakeLegacyPreset(ParsePreset(R"({"PluginID": "wheg", "PluginName": "Halvek2"})"), &model);
    EXPECT_EQ(other->plugin_name, "Halvek2");
}

// Sets one value per field with each value recognisable, then checks where it ended up. The
// plug-in id, uuid and name come from PresetJson.
TEST(LegacyPresetImport, FieldsOfAPreset)
{
    FakePresetModel model;
    const auto preset = Import(R"("PluginVersion": "2.5.1", "Description": "d", "PresetName": "n",
        "Tags": ["b", "a", "b"], "ImageChecksum": "img", "Rank": 0.5, "Category": 12, "Color": 7,
        "Collection": "col", "StoredState": "AAEC", "program_number": 4, "sub_system_collection": 14,
        "NumberOfParameters": 99)",
                               model);
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->model, &model);
    EXPECT_EQ(preset->plugin_id, "wheg");
    EXPECT_EQ(preset->plugin_version, "2.5.1");
    EXPECT_EQ(preset->metadata.description, "d");
    EXPECT_EQ(preset->metadata.name, "n");
    // Tags keep their order and their duplicates.
    EXPECT_EQ(preset->metadata.tags, (Strings{"b", "a", "b"}));
    EXPECT_EQ(preset->metadata.image_key, "img");
    EXPECT_EQ(preset->metadata.uuid, "U1");
    EXPECT_EQ(preset->metadata.rank, 0.5f);
    EXPECT_EQ(preset->metadata.category, 12);
    EXPECT_EQ(preset->metadata.color, 7);
    EXPECT_EQ(preset->metadata.collection, "col");
    // "AAEC" is base64 for the bytes 0, 1 and 2. The length is given because a string built from
    // the literal alone would end at the leading zero byte.
    EXPECT_EQ(preset->stored_state, std::string("\x00\x01\x02", 3));
    EXPECT_EQ(preset->program_number, 4);
    EXPECT_EQ(preset->collection, 14);
    // The import sets the custom names from an empty text, which splits into one empty name and
    // not into an empty list.
    EXPECT_EQ(preset->custom_names, Strings{""});
    EXPECT_TRUE(preset->map_file.empty());
    // "NumberOfParameters" is 99 in the JSON, yet the count stays at -1: the import does not take
    // it over.
    EXPECT_EQ(preset->parameter_count, -1);

    // Protobuf's JSON form accepts a field under its declared name and under its lowerCamelCase
    // name, so both spellings reach the same field.
    const auto camel = Import(R"("programNumber": 6, "subSystemCollection": 3)", model);
    EXPECT_EQ(camel->program_number, 6);
    EXPECT_EQ(camel->collection, 3);
}

TEST(LegacyPresetImport, RankAndCollectionAreLimited)
{
    struct Case {
        const char* body;
        float rank;
        int32_t collection;
    };
    // Covers each side of both ranges: rank is clamped to 0 and 1, while a collection outside 1 to
    // 14 becomes 0 and is not moved to the nearest end. "NaN" as text is valid for a typed float
    // field and really arrives as NaN.
    const Case cases[] = {
        {R"("Rank": 1.5, "sub_system_collection": 15)", 1.0f, 0},
        {R"("Rank": -0.25, "sub_system_collection": -1)", 0.0f, 0},
        {R"("Rank": 0.75, "sub_system_collection": 1)", 0.75f, 1},
        {R"("Rank": "NaN")", 0.0f, 0},
        {"", 0.0f, 0},
    };
    for (const Case& c : cases) {
        FakePresetModel model;
        const auto preset = Import(c.body, model);
        ASSERT_TRUE(preset) << c.body;
        EXPECT_EQ(preset->metadata.rank, c.rank) << c.body;
        EXPECT_EQ(preset->collection, c.collection) << c.body;
    }
}

// The JSON carries both forms with different values, so each check shows which one was read. It
// runs once with a model that has several modules and once without, because only the extended
// features depend on that.
TEST(LegacyPresetImport, UntypedDataWinsOverTypedParameters)
{
    for (const bool features : {false, true}) {
        FakePresetModel model;
        model.multiModule = features;
        const auto preset = Import(R"(
            "ParameterData": {"Type": "Diff", "Parameters": [[1, 0.5, "B"]], "ExternalParameters": [[3, 4]],
                              "Submodules": [{"SubModule2": {"PluginID": "sub1"}}]},
            "parameters": [{"Index": 0, "Value": 0.25, "Name": "A"}],
            "external_parameters": [{"index": 7, "value": 8}],
            "submodules": [{"PluginName": "SubModule5"}],
            "type": "Full",
            "ExtendedFeaturesParameterData": {"ExtendedFeaturesParameters": [[12, 0.75, "E"]]},
            "extended_features": [{"Index": 13, "Value": 1, "Name": "F"}])",
                                   model);
        ASSERT_TRUE(preset);
        // From "Diff" inside ParameterData; the typed "type" says "Full" and is not consulted.
        EXPECT_EQ(preset->is_diff, 1);
        EXPECT_EQ(preset->parameter_indices, std::vector<int32_t>{1});
        EXPECT_EQ(preset->parameter_values, std::vector<float>{0.5f});
        EXPECT_EQ(preset->parameter_names, Strings{"B"});
        EXPECT_EQ(preset->external_parameters, (std::map<int32_t, int32_t>{{3, 4}}));
        ASSERT_EQ(preset->sub_modules.size(), 1u);
        EXPECT_EQ(preset->sub_modules[0].plugin_id, "sub1");
        EXPECT_EQ(preset->sub_modules[0].sub_plug_index, 2);
        // Only index 12 can appear. The typed feature 13 is read by ImportTypedParameters, which
        // does not run when ParameterData is present, and without a multi-module model neither
        // form is read.
        EXPECT_EQ(preset->extended_indices, features ? std::vector<int32_t>{12} : std::vector<int32_t>{}) << features;
        if (features) {
            EXPECT_EQ(preset->extended_values, std::vector<float>{0.75f});
            EXPECT_EQ(preset->extended_names, Strings{"E"});
        }
    }
}

TEST(LegacyPresetImport, DiffTypeIsCaseSensitive)
{
    struct Case {
        const char* body;
        int32_t isDiff;
    };
    // In the last case the empty ParameterData is present and has no type, so the result is 0
    // although the typed field says "Diff".
    const Case cases[] = {
        {R"("ParameterData": {"Type": "Diff"})", 1},
        {R"("ParameterData": {"Type": "diff"})", 0},
        {R"("type": "Diff")", 1},
        {R"("type": "diff")", 0},
        {R"("type": "Diff", "ParameterData": {})", 0},
    };
    for (const Case& c : cases) {
        FakePresetModel model;
        EXPECT_EQ(Import(c.body, model)->is_diff, c.isDiff) << c.body;
    }
}

// Both forms treat a repeated index alike, but parameters and external parameters follow opposite
// rules.
TEST(LegacyPresetImport, RepeatedIndices)
{
    for (const char* body : {
             R"("parameters": [{"Index": 5, "Value": 0.1, "Name": "a"}, {"Index": 5, "Value": 0.2, "Name": "b"}],
                "external_parameters": [{"index": 5, "value": 1}, {"index": 5, "value": 2}])",
             R"("ParameterData": {"Parameters": [[5, 0.1, "a"], [5, 0.2, "b"]], "ExternalParameters": [[5, 1], [5, 2]]})",
         }) {
        FakePresetModel model;
        const auto preset = Import(body, model);
        EXPECT_EQ(preset->parameter_indices, std::vector<int32_t>{5}) << body;
        // A later parameter replaces the value and the name of the earlier one and adds no second
        // entry.
        EXPECT_EQ(preset->parameter_values, std::vector<float>{0.2f}) << body;
        EXPECT_EQ(preset->parameter_names, Strings{"b"}) << body;
        // External parameters are added with emplace, which leaves the first value, 1, in place.
        EXPECT_EQ(preset->external_parameters, (std::map<int32_t, int32_t>{{5, 1}})) << body;
    }
}

// Each sub-module has a stored index and a name, and the names vary in whether a usable number
// starts at the tenth character.
TEST(LegacyPresetImport, TypedSubModules)
{
    FakePresetModel model;
    const auto preset = Import(R"("submodules": [
        {"PluginName": "SubModule12", "SubPlugIndex": 3, "PluginID": "sbid", "MapFile": "m.map", "chunk": "AQI=",
         "CustomNames": {"Module": "Mod", "Parameter": ["p1", "p2"]}},
        {"PluginName": "SubModule", "SubPlugIndex": 3},
        {"PluginName": "SubModuleX", "SubPlugIndex": 4},
        {"PluginName": "SubModule99999999999", "SubPlugIndex": 5}])",
                               model);
    ASSERT_EQ(preset->sub_modules.size(), 4u);
    const CQuorvelLegacyPreset& first = preset->sub_modules[0];
    // 12 from the name beats the stored 3.
    EXPECT_EQ(first.sub_plug_index, 12);
    EXPECT_EQ(first.plugin_name, "SubModule12");
    EXPECT_EQ(first.plugin_id, "sbid");
    EXPECT_EQ(first.map_file, "m.map");
    EXPECT_EQ(first.stored_state, std::string("\x01\x02"));
    EXPECT_EQ(first.custom_names, (Strings{"Mod", "p1", "p2"}));
    EXPECT_EQ(preset->sub_modules[1].sub_plug_index, 3);  // nine characters
    // No CustomNames in the message joins to empty text, which again gives one empty name.
    EXPECT_EQ(preset->sub_modules[1].custom_names, Strings{""});
    // No number that fits at the tenth character: the other index stays.
    EXPECT_EQ(preset->sub_modules[2].sub_plug_index, 4);
    // 99999999999 does not fit an int32_t, so the name counts as having no number.
    EXPECT_EQ(preset->sub_modules[3].sub_plug_index, 5);
}

// The same rules as for typed sub-modules, with values of the wrong kind added, which only the
// untyped form lets through to the import.
TEST(LegacyPresetImport, UntypedSubModules)
{
    FakePresetModel model;
    const auto preset = Import(R"("ParameterData": {"Submodules": [
        {"SubModule7": {"SubPlugIndex": 2, "PluginID": "sbid", "MapFile": "m.map", "Chunk": "AQI=",
                        "CustomNames": {"Module": "Mod", "Parameter": ["p1", 5, "p3"]}, "Other": 1}},
        {"Short": {"SubPlugIndex": 2.9}},
        {"SubModuleZ": {"SubPlugIndex": "3", "PluginID": 4, "Chunk": "!!"}},
        {"SubModule1": "not an object"}]})",
                               model);
    ASSERT_EQ(preset->sub_modules.size(), 4u);
    const CQuorvelLegacyPreset& first = preset->sub_modules[0];
    EXPECT_EQ(first.plugin_name, "SubModule7");
    EXPECT_EQ(first.sub_plug_index, 7);
    EXPECT_EQ(first.plugin_id, "sbid");
    EXPECT_EQ(first.map_file, "m.map");
    EXPECT_EQ(first.stored_state, std::string("\x01\x02"));
    // The number 5 is no text, but it keeps its place as an empty name, so "p3" is still the third
    // parameter.
    EXPECT_EQ(first.custom_names, (Strings{"Mod", "p1", "", "p3"}));
    EXPECT_EQ(preset->sub_modules[1].plugin_name, "Short");
    // "Short" has fewer than ten characters, so the stored 2.9 is used and truncated to 2.
    EXPECT_EQ(preset->sub_modules[1].sub_plug_index, 2);
    // The index is the text "3" and not a number, and the name has a "Z" where a digit is needed,
    // so nothing is left but 0.
    EXPECT_EQ(preset->sub_modules[2].sub_plug_index, 0);
    EXPECT_EQ(preset->sub_modules[2].plugin_id, "");
    // "!!" decodes to no bytes, and the stored state stays empty.
    EXPECT_EQ(preset->sub_modules[2].stored_state, "");
    EXPECT_EQ(preset->sub_modules[3].plugin_name, "SubModule1");
    // The value is no object and supplies no fields, yet the key alone gives both the name and the
    // index 1.
    EXPECT_EQ(preset->sub_modules[3].sub_plug_index, 1);
}

// One entry at a time is read both as a parameter and as an external parameter, so the index rules
// are checked for both lists.
TEST(LegacyPresetImport, UntypedListsReadWrongKindsAsZeroOrEmpty)
{
    struct Case {
        const char* name;
        const char* entry;
        int32_t index;
        float value;
        const char* text;
    };
    // Module defaults: 0.25, 0.6, 0.333333, 0.68.
    const Case cases[] = {
        {"full", R"([2, 0.5, "n"])", 2, 0.5f, "n"},
        {"index as text", R"(["2", 0.5, "n"])", 0, 0.5f, "n"},
        {"index truncated", R"([2.9, 0.5, "n"])", 2, 0.5f, "n"},
        {"negative truncated", R"([-1.9, 0.5, "n"])", -1, 0.5f, "n"},
        {"index 1e300", R"([1e300, 0.5, "n"])", 0, 0.5f, "n"},
        {"index above int32", R"([2147483648, 0.5, "n"])", 0, 0.5f, "n"},
        {"value as text", R"([1, "0.5", "n"])", 1, 0.0f, "n"},
        {"value NaN text", R"([1, "NaN", "n"])", 1, 0.0f, "n"},
        {"value beyond float", R"([1, 1e300, "n"])", 1, 0.6f, "n"},
        {"name as number", R"([1, 0.5, 7])", 1, 0.5f, ""},
        {"two values", R"([3, 0.5])", 3, 0.5f, ""},
        {"one value", R"([3])", 3, 0.0f, ""},
        {"empty", R"([])", 0, 0.0f, ""},
        {"nested", R"([[1], {"a": 1}, null])", 0, 0.0f, ""},
        {"extra values", R"([1, 0.5, "n", 4, 5])", 1, 0.5f, "n"},
    };
    for (const Case& c : cases) {
        FakePresetModel model;
        const auto preset = Import(std::string(R"("ParameterData": {"Parameters": [)") + c.entry +
                                       R"(], "ExternalParameters": [)" + c.entry + "]}",
                                   model);
        ASSERT_TRUE(preset) << c.name;
        ASSERT_EQ(preset->parameter_indices.size(), 1u) << c.name;
        EXPECT_EQ(preset->parameter_indices[0], c.index) << c.name;
        EXPECT_EQ(preset->parameter_values[0], c.value) << c.name;
        EXPECT_EQ(preset->parameter_names[0], c.text) << c.name;
        // Only the key is checked, since the value is the second element read as an integer, which
        // turns 0.5 into 0.
        EXPECT_EQ(preset->external_parameters.count(c.index), 1u) << c.name;
    }
}

TEST(LegacyPresetImport, TypedValuesThatAreNoNumberTakeTheModuleDefault)
{
    FakePresetModel model;
    const auto preset = Import(R"("parameters": [{"Index": 1, "Value": "NaN"}, {"Index": 2, "Value": "-Infinity"},
        {"Index": 3, "Value": "0.5"}])",
                               model);
    // NaN and minus infinity take the defaults of index 1 and 2. The text "0.5" reads as 0.5 here
    // because protobuf's JSON form accepts numbers in quotes for typed float fields; in the
    // untyped lists the same text reads as 0.
    EXPECT_EQ(preset->parameter_values, (std::vector<float>{0.6f, 0.333333f, 0.5f}));
}

TEST(LegacyPresetImport, ARefusedPresetLeavesTheTargetAlone)
{
    FakePresetModel model;
    auto target = std::make_shared<CQuorvelLegacyPreset>();
    target->model = &model;
    // Gives the target contents of its own, so that a partial import would be noticed.
    target->SetParameter(1, "kept", 0.5f);
    target->plugin_name = "before";
    // The id "whe" is one character short of "wheg" and has to be refused.
    const auto result = ImportLegacyPreset(target, ParsePreset(PresetJson(R"("PresetName": "x")", "whe")));
    EXPECT_FALSE(result);
    EXPECT_EQ(target->plugin_name, "before");
    EXPECT_EQ(target->parameter_names, Strings{"kept"});
    EXPECT_TRUE(target->metadata.name.empty());

    // The same target is then accepted with the right id, which shows that the refusal left it
    // usable.
    const auto accepted = ImportLegacyPreset(target, ParsePreset(PresetJson(R"("parameters": [{"Index": 1}])")));
    // The import fills the caller's object and returns that same object, not a new one.
    EXPECT_EQ(accepted.get(), target.get());
    // The parameter has no name in the JSON, and the empty name replaces "kept" at index 1.
    EXPECT_EQ(target->parameter_names, Strings{""});
}

TEST(LegacyPresetImport, JoinCustomNamesMessage)
{
    Quorvel::Data::LegacyPreset::CustomNames names;
    EXPECT_EQ(JoinCustomNamesMessage(names), "");
    names.set_module("M");
    EXPECT_EQ(JoinCustomNamesMessage(names), "M");
    names.add_parameter("a");
    names.add_parameter("");
    // An empty parameter name still adds its separator, so the text ends in one and splitting it
    // gives back the same number of names.
    EXPECT_EQ(JoinCustomNamesMessage(names), "M ### a ### ");
}

TEST(MultistateBlob, Unpacking)
{
    const std::string text = R"({"MultistateDefault": true})";
    // Four letters and seven more bytes make 11, one short of a header, so the blob counts as
    // plain text despite its start.
    std::string eleven = "zlib";
    eleven.append(7, '\x01');
    struct Case {
        const char* name;
        std::string blob;
        std::optional<std::string> unpacked;
    };
    // The text is 27 bytes long. A declared 26 leaves too little room for the stream, and 28
    // inflates but comes out one byte short; both are refused. Size 0 gives empty text without a
    // look at the stream, while -1 and 0x7FFFFFFF are refused before memory is allocated. Cut to
    // 20 bytes, the blob has 8 bytes of stream left, and cut to 12 it has none.
    const Case cases[] = {
        {"plain", text, text},
        {"eleven bytes", eleven, eleven},
        {"compressed", Blob(text), text},
        {"size 0", Blob(text, 0), std::string()},
        {"size -1", Blob(text, -1), std::nullopt},
        {"size 0x7FFFFFFF", Blob(text, 0x7FFFFFFF), std::nullopt},
        {"size one short", Blob(text, static_cast<int32_t>(text.size()) - 1), std::nullopt},
        {"size one long", Blob(text, static_cast<int32_t>(text.size()) + 1), std::nullopt},
        {"truncated stream", Blob(text).substr(0, 20), std::nullopt},
        {"no stream", Blob(text).substr(0, 12), std::nullopt},
        {"empty", "", std::string()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnpackMultistateBlob(c.blob), c.unpacked) << c.name;
}

TEST(MultistateBlob, ReadingAState)
{
    const std::string two = R"({"MultistateDefault": false, "PresetList": [
        {"PluginID": "wheg", "UUID": "first", "parameters": [{"Index": 0, "Value": 0.5}]},
        {"PluginID": "wheg", "UUID": "second"}]})";
    struct Case {
        const char* name;
        std::string blob;
        const char* uuid;
        bool isDefault;
    };
    // Eight characters of JSON and three spaces make 11 bytes, below the header size. The text
    // parses, and its key names no field, so the state stays without a preset.
    std::string eleven = R"({"A": 1}   )";
    ASSERT_EQ(eleven.size(), 11u);
    // The uuid column shows whether a preset was imported and the flag whether the document was
    // read at all. With another plug-in's preset the uuid stays empty, but the flag is still
    // taken. Size 0 unpacks to empty text, which does not parse, so the true inside the stream is
    // never seen.
    const Case cases[] = {
        {"two presets", two, "first", false},
        {"compressed", Blob(two), "first", false},
        {"default without presets", Blob(R"({"MultistateDefault": true})"), "", true},
        {"another plug-in", R"({"MultistateDefault": true, "PresetList": [{"PluginID": "abcd", "UUID": "x"}]})", "", true},
        {"eleven bytes of text", eleven, "", false},
        {"size 0", Blob(R"({"MultistateDefault": true})", 0), "", false},
        {"size -1", Blob(R"({"MultistateDefault": true})", -1), "", false},
        {"not JSON", "{\"MultistateDefault\": true,", "", false},
        {"a repeated map key", FixtureText("RepeatedSharedDataState.json"), "S1", true},
        {"a repeated map key, compressed", Blob(FixtureText("RepeatedSharedDataState.json")), "S1", true},
    };
    for (const Case& c : cases) {
        QuorvelTakeRecordedAlerts();
        FakePresetModel model;
        auto state = std::make_shared<CQuorvelLegacyMultistate>();
        state->model = &model;
        state->state_data = "extra";
        // Starts as the opposite of what is expected, so a read that left the flag alone would
        // fail in each case.
        state->is_default = !c.isDefault;
        // Kept because the shared pointer is moved into the call, and the test has to see that the
        // same object comes back.
        CQuorvelLegacyMultistate* raw = state.get();
        const auto result = ReadLegacyMultistateFile(std::move(state), c.blob);
        EXPECT_EQ(result.get(), raw) << c.name;
        EXPECT_EQ(result->metadata.uuid, c.uuid) << c.name;
        EXPECT_EQ(result->is_default, c.isDefault) << c.name;
        // Cleared in the failing cases as well as the successful ones; "extra" must not survive a
        // read.
        EXPECT_TRUE(result->state_data.empty()) << c.name;
        EXPECT_EQ(result->model, &model) << c.name;
        // Even the preset of another plug-in raises no alert here, unlike in a preset file.
        EXPECT_TRUE(QuorvelTakeRecordedAlerts().empty()) << c.name;
    }
}
