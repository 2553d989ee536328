// Damaged legacy presets and blobs end in a refusal or an empty document,
// never in a crash, an exception or a large allocation (run under the
// sanitizers too).

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/QuorvelAlerts.h"
#include "presets/LegacyPresetConvert.h"
#include "presets/LegacyPresetImport.h"
#include "presets/testing/FakePresetModel.h"

using QuorvelPresetTest::FakePresetModel;

namespace {

// Two valid presets that between them cover both spellings the reader takes. The first nests its
// parameters under "ParameterData" as bare rows of index, value and name; the second is a diff
// preset with lower-case keys and an object per entry. Each has a sub-module, an external
// parameter and an extended feature, so a mutation of this text can hit every one of those
// branches.
const char* const kBundle = R"({"AssetType": "Bundle", "FileFormatVersion": 2, "SharedData": {"img": "x"},
 "PresetList": [
  {"PluginID": "wheg", "PluginName": "Pultavo 1 KRV Mosk Tev Comp", "PluginVersion": "2.4.0", "UUID": "A",
   "PresetName": "Full", "Rank": 0.8, "Tags": ["t1", "t2"], "ImageChecksum": "img", "StoredState": "AAEC",
   "ParameterData": {"Type": "Full", "Parameters": [[0, 0.1, "Threshold"], [1, 0.2, "Ratio"], [2, 0.3, "Attack"],
     [3, 0.4, "Release"]], "ExternalParameters": [[1, 2], [3, 4]],
     "Submodules": [{"SubModule3": {"SubPlugIndex": 3, "PluginID": "sbid", "Chunk": "AQI=",
       "CustomNames": {"Module": "M", "Parameter": ["a", "b"]}}}]},
   "ExtendedFeaturesParameterData": {"ExtendedFeaturesParameters": [[10, 0.5, "E"]]}},
  {"PluginID": "wheg", "PluginName": "Pultavo 1 KRV Mosk Tev Comp", "UUID": "B", "type": "Diff",
   "parameters": [{"Index": 2, "Value": 0.9, "Name": "Attack"}], "external_parameters": [{"index": 1, "value": 1}],
   "extended_features": [{"Index": 11, "Value": 0.25, "Name": "F"}],
   "submodules": [{"PluginName": "SubModule12", "SubPlugIndex": 1, "chunk": "AQI=",
     "CustomNames": {"Module": "M", "Parameter": ["a"]}}], "program_number": 2, "sub_system_collection": 3}]})";

// Packs a text as a multi-state blob: the four letters "zlib", the declared unpacked size as four
// bytes in the machine's own order, four zero bytes, then the zlib stream, which so begins at byte
// 12. `declared` is written as given and need not match the text, which lets a test claim a false
// size over a sound stream.
std::string Blob(const std::string& text, int32_t declared)
{
    uLongf length = compressBound(static_cast<uLong>(text.size()));
    std::string stream(length, '\0');
    compress(reinterpret_cast<Bytef*>(stream.data()), &length, reinterpret_cast<const Bytef*>(text.data()),
             static_cast<uLong>(text.size()));
    // compressBound gave the worst case; compress has since set `length` to the bytes really
    // written, and the unused tail must not become part of the blob.
    stream.resize(length);
    std::string blob = "zlib";
    blob.append(reinterpret_cast<const char*>(&declared), 4);
    blob.append(4, '\0');
    return blob + stream;
}

// Objects inside objects, `depth` deep.
std::string Nested(int depth)
{
    // Depth 2 gives {"SubModule1":{"SubModule1":1}}: the openings are written in the loop, the
    // innermost value is 1, and as many closing braces follow.
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += R"({"SubModule1":)";
    return text + "1" + std::string(static_cast<std::size_t>(depth), '}');
}

// Dropping the first character removes the bundle's opening brace, which the prefix supplies again
// together with one more member. The text passed in therefore has to start with a brace and have a
// member right after it.
std::string MultistateOf(const std::string& bundle)
{
    // The same presets in a multi-state document.
    return std::string(R"({"MultistateDefault": true, )") + bundle.substr(1);
}

// Everything a caller does with what a document yields.
void UseEverything(const std::string& json, FakePresetModel& model)
{
    Quorvel::File::LegacyPreset::PresetFile file;
    // The result is not checked: a document that fails to parse must still leave `file` in a state
    // the conversion below can take.
    ParseLegacyJson(json, file);
    std::vector<CQuorvelLegacyPreset> presets;
    ConvertLegacyPresetFile(presets, file, &model);
    for (CQuorvelLegacyPreset& preset : presets) {
        PresetRecordFromLegacy(preset, &model);
        NewSnapshotFromPreset(preset, &model);
        ApplyLegacyPresetToModel(preset, &model, true);
        // Whatever the document held, the model is handed values within 0...1.
        for (const auto& call : model.parameterCalls) {
            ASSERT_TRUE(call.index >= 0 && call.index < model.GetNumParameters());
            // NaN fails both comparisons, so this also catches a NaN that reached the model. A
            // failed ASSERT leaves this function but not the calling test, which goes on with its
            // next case.
            ASSERT_TRUE(call.value >= 0.0f && call.value <= 1.0f) << call.value;
        }
        for (const auto& call : model.targetCalls) {
            ASSERT_TRUE(call.first >= 0 && call.first < model.GetNumParameters());
            ASSERT_TRUE(call.second >= 0.0f && call.second <= 1.0f) << call.second;
        }
    }
    auto state = std::make_shared<CQuorvelLegacyMultistate>();
    state->model = &model;
    // One state is read twice, first from the plain JSON and then from the same text packed with
    // its true size, so both input forms run, the second over whatever the first left behind.
    ReadLegacyMultistateFile(state, json);
    ReadLegacyMultistateFile(state, Blob(json, static_cast<int32_t>(json.size())));
}

}  // namespace

TEST(LegacyPresetDamaged, ValidBundleIsReadWhole)
{
    FakePresetModel model;
    model.multiModule = true;
    Quorvel::File::LegacyPreset::PresetFile file;
    ParseLegacyJson(kBundle, file);
    std::vector<CQuorvelLegacyPreset> presets;
    ASSERT_TRUE(ConvertLegacyPresetFile(presets, file, &model));
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[0].parameter_indices.size(), 4u);
    EXPECT_EQ(presets[0].sub_modules.size(), 1u);
    EXPECT_EQ(presets[0].extended_indices, std::vector<int32_t>{10});
    EXPECT_EQ(presets[1].is_diff, 1);
    // The sub-module says "SubPlugIndex": 1 but is named SubModule12, and 12 is expected: the
    // number in the name wins over the field.
    EXPECT_EQ(presets[1].sub_modules.at(0).sub_plug_index, 12);

    auto state = std::make_shared<CQuorvelLegacyMultistate>();
    state->model = &model;
    const std::string document = MultistateOf(kBundle);
    ReadLegacyMultistateFile(state, Blob(document, static_cast<int32_t>(document.size())));
    // The document lists presets A and B; the state takes its identity from the first.
    EXPECT_EQ(state->metadata.uuid, "A");
    EXPECT_TRUE(state->is_default);
}

TEST(LegacyPresetDamaged, DamagedInputsEndQuietly)
{
    const std::string bundle = kBundle;
    struct Case {
        const char* name;
        std::string json;
    };
    // Each case bends one thing. Rows may be empty or too short to hold a value, and text stands
    // where numbers belong. An index of 1e300 does not fit int32_t, and converting such a double
    // directly is undefined behaviour, while 2147483647 and -2147483648 are the outermost indices
    // that do fit. Values of 7.5, -7.5 and 1e300 must reach the model within 0...1 or not at all.
    // Thousands of nested levels try recursion depth, and the suffix -2147483649 lies one below
    // the smallest int32_t.
    const Case cases[] = {
        {"short lists", R"({"PresetList": [{"PluginID": "wheg", "ParameterData": {"Parameters": [[], [1], [2, 0.5]],
            "ExternalParameters": [[], [7]]}, "ExtendedFeaturesParameterData": {"ExtendedFeaturesParameters": [[], [12]]}}]})"},
        {"strings for numbers", R"({"PresetList": [{"PluginID": "wheg", "ParameterData": {"Parameters": [["a", "b", "c"]],
            "ExternalParameters": [["x", "y"]], "Submodules": [{"SubModule": {"SubPlugIndex": "z"}}]}}]})"},
        {"index 1e300", R"({"PresetList": [{"PluginID": "wheg", "ParameterData": {"Parameters": [[1e300, 0.5, "n"],
            [-1e300, 0.5, "n"]], "ExternalParameters": [[1e300, 1e300]]}}]})"},
        {"typed index 1e300", R"({"PresetList": [{"PluginID": "wheg", "parameters": [{"Index": 1e300}]}]})"},
        {"typed huge index", R"({"PresetList": [{"PluginID": "wheg", "parameters": [{"Index": 2147483647, "Value": 1},
            {"Index": -2147483648, "Value": 1}]}]})"},
        {"NaN value", R"({"PresetList": [{"PluginID": "wheg", "parameters": [{"Index": 0, "Value": "NaN"}],
            "Rank": "NaN"}]})"},
        {"values beyond the range", R"({"PresetList": [{"PluginID": "wheg", "ParameterData": {"Parameters": [
            [0, 7.5, "a"], [1, -7.5, "b"], [2, 1e300, "c"], [3, "Infinity", "d"]]}}]})"},
        {"not JSON", "\x01\x02{]]"},
        {"half a document", bundle.substr(0, bundle.size() / 2)},
        {"deep nesting", std::string(5000, '[') + std::string(5000, ']')},
        {"deep struct", R"({"PresetList": [{"PluginID": "wheg", "ParameterData": {"Submodules": [)" +
                            Nested(3000) + "]}}]}"},
        {"sub-module names", R"({"PresetList": [{"PluginID": "wheg", "submodules": [{"PluginName": "SubModule-"},
            {"PluginName": "SubModule+1"}, {"PluginName": "SubModule 1"}, {"PluginName": "SubModule-2147483649"}]}]})"},
    };
    for (const Case& c : cases) {
        // A new model for each case keeps the recorded calls of one document out of the range
        // checks of the next.
        FakePresetModel model;
        model.multiModule = true;
        UseEverything(c.json, model);
        QuorvelTakeRecordedAlerts();
    }
}

TEST(LegacyPresetDamaged, BlobSizesAreRefusedBeforeAllocating)
{
    // The text carries a true "MultistateDefault" and the uuid "A", so a blob that was read after
    // all would show in the two state checks below.
    const std::string text = MultistateOf(kBundle);
    const std::string valid = Blob(text, static_cast<int32_t>(text.size()));
    // The first four put a false size over an intact stream: negative, the largest and smallest
    // int32_t, and 4194305, one byte more than 4 MiB. The next two are cut short, one to half its
    // length and one to the bare 12-byte header. The last has a plausible size but no zlib stream;
    // its length of 19 is 12 header bytes and 7 letters, and must be given because the literal
    // holds zero bytes.
    const std::string blobs[] = {
        Blob(text, -1),
        Blob(text, 0x7FFFFFFF),
        Blob(text, INT32_MIN),
        Blob(text, static_cast<int32_t>((4u << 20) + 1)),
        valid.substr(0, valid.size() / 2),
        valid.substr(0, 12),
        std::string("zlib\x10\x00\x00\x00\x00\x00\x00\x00garbage", 19),
    };
    for (const std::string& blob : blobs) {
        EXPECT_FALSE(UnpackMultistateBlob(blob));
        FakePresetModel model;
        auto state = std::make_shared<CQuorvelLegacyMultistate>();
        state->model = &model;
        ReadLegacyMultistateFile(state, blob);
        EXPECT_FALSE(state->is_default);
        EXPECT_TRUE(state->metadata.uuid.empty());
    }
}

TEST(LegacyPresetDamaged, SeededMutationsOfAValidBundle)
{
    const std::string bundle = kBundle;
    const std::string blob = Blob(MultistateOf(bundle), static_cast<int32_t>(MultistateOf(bundle).size()));
    const char alphabet[] = "{}[]\",:0123456789.-eE \\ntfalsNu";
    // The seed is fixed and the standard defines this generator's output, so each run makes the
    // same mutations and a failing round number can be repeated.
    std::mt19937 random(31);
    for (int round = 0; round < 400; ++round) {
        std::string json = bundle;
        std::string packed = blob;
        // Between 1 and 8 edits per round.
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            // The remainder needs a non-empty text. Eight edits remove at most 8 * 16 = 128
            // characters, far fewer than the bundle has, so the size cannot reach 0.
            const std::size_t at = random() % json.size();
            switch (random() % 3) {
            // sizeof counts the literal's closing zero byte; the - 1 keeps it from being drawn.
            case 0: json[at] = alphabet[random() % (sizeof(alphabet) - 1)]; break;
            // Takes out 1 to 16 characters; near the end erase stops at the last one, so the count
            // needs no limit of its own.
            case 1: json.erase(at, 1 + random() % 16); break;
            default: json.insert(at, 1, alphabet[random() % (sizeof(alphabet) - 1)]); break;
            }
            // Overwrites one byte and keeps the length. It may hit the header or the stream, and
            // may even write the value already there, so some blobs can still unpack; the check
            // below therefore asks first.
            packed[random() % packed.size()] = static_cast<char>(random());
        }
        FakePresetModel model;
        // Alternates so that both kinds of model meet mutated documents.
        model.multiModule = round % 2 == 0;
        UseEverything(json, model);
        auto state = std::make_shared<CQuorvelLegacyMultistate>();
        state->model = &model;
        ReadLegacyMultistateFile(state, packed);
        // A blob that does not unpack leaves the state unread, not half-read.
        if (!UnpackMultistateBlob(packed)) {
            EXPECT_FALSE(state->is_default) << round;
            EXPECT_TRUE(state->metadata.uuid.empty()) << round;
        }
        QuorvelTakeRecordedAlerts();
    }
}
