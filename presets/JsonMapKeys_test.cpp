#include "presets/JsonMapKeys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Quorvel.Data.Multistate.pb.h"
#include "Quorvel.File.LegacyPreset.pb.h"
#include "presets/LegacyPresetImport.h"

namespace {

using Quorvel::File::LegacyPreset::PresetFile;

const google::protobuf::Descriptor& kFile = *PresetFile::descriptor();

}  // namespace

// Exactly the earlier members go; every other byte, numbers and spacing
// included, reaches the parser as written.
TEST(JsonMapKeys, EarlierMembersOfARepeatedMapKeyAreCut)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> cut;
    };
    const Case cases[] = {
        {"no repeated key", R"({"SharedData": {"k": "a", "j": "b"}})", std::nullopt},
        {"shared data", R"({"SharedData": {"k": "a", "j": "x", "k": "b"}, "Color": 1.0e0})",
         R"({"SharedData": {"j": "x", "k": "b"}, "Color": 1.0e0})"},
        {"three times", R"({"SharedData": {"k": "a",  "k": "b",
"k": "c"}})", R"({"SharedData": {"k": "c"}})"},
        {"escaped key", R"({"SharedData": {"k": "a", "\u006b": "b"}})", R"({"SharedData": {"\u006b": "b"}})"},
        {"bare and single-quoted keys", R"({SharedData: {k: 'a', 'k': "b"}})", R"({SharedData: {'k': "b"}})"},
        {"trailing comma", R"({"SharedData": {"k": "a", "k": "b",}})", R"({"SharedData": {"k": "b",}})"},
        {"later value null", R"({"SharedData": {"k": "a", "k": null}})", R"({"SharedData": {"k": null}})"},
        {"struct of a sub-module",
         R"({"PresetList": [{"Rank": 0.30000001192092896, "ParameterData": {"Submodules": [{"S1": {"PluginID": "a"}, "S1": {"PluginID": "b"}}]}}]})",
         R"({"PresetList": [{"Rank": 0.30000001192092896, "ParameterData": {"Submodules": [{"S1": {"PluginID": "b"}}]}}]})"},
        {"struct inside a struct",
         R"({"PresetList": [{"ParameterData": {"Submodules": [{"S1": {"MapFile": "m", "PluginID": "a", "PluginID": "b"}}]}}]})",
         R"({"PresetList": [{"ParameterData": {"Submodules": [{"S1": {"MapFile": "m", "PluginID": "b"}}]}}]})"},
        {"struct inside a list value",
         R"({"PresetList": [{"ParameterData": {"Parameters": [[1, {"x": 1, "x": 2}]]}}]})",
         R"({"PresetList": [{"ParameterData": {"Parameters": [[1, {"x": 2}]]}}]})"},
        {"repeated key inside a cut member",
         R"({"PresetList": [{"ParameterData": {"Submodules": [{"S1": {"x": 1, "x": 2}, "S1": {}}]}}]})",
         R"({"PresetList": [{"ParameterData": {"Submodules": [{"S1": {}}]}}]})"},
        {"single object for a list",
         R"({"PresetList": {"ParameterData": {"Submodules": {"S1": 1, "S1": 2}}}})",
         R"({"PresetList": {"ParameterData": {"Submodules": {"S1": 2}}}})"},
        // Not maps: the parser itself keeps the last scalar and joins lists.
        {"message key", R"({"PresetList": [{"UUID": "a", "UUID": "b"}]})", std::nullopt},
        {"list key", R"({"PresetList": [{"UUID": "a"}], "PresetList": [{"UUID": "b"}]})", std::nullopt},
        {"map field named twice", R"({"SharedData": {"k": "a"}, "SharedData": {"k": "b"}})", std::nullopt},
        {"key that names no field", R"({"Other": {"k": 1, "k": 2}, "Color": 1})", std::nullopt},
        {"lower-case map key", R"({"sharedData": {"k": "a", "k": "b"}})", std::nullopt},
        // Text the scanner cannot read goes to the parser as it stands.
        {"not JSON", R"({"SharedData": {"k": "a", "k": "b"})", std::nullopt},
        {"text after the document", R"({"SharedData": {"k": "a", "k": "b"}} x)", std::nullopt},
        {"lone surrogate", R"({"SharedData": {"\ud800": "a", "\ud800": "b"}})", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WithoutRepeatedMapKeys(c.text, kFile), c.cut) << c.name;
}

TEST(JsonMapKeys, TheMultistateDocumentHasItsOwnMap)
{
    const auto cut = WithoutRepeatedMapKeys(R"({"MultistateDefault": true, "SharedData": {"k": "a", "k": "b"}})",
                                            *Quorvel::Data::Multistate::Multistate::descriptor());
    EXPECT_EQ(cut, std::optional<std::string>(R"({"MultistateDefault": true, "SharedData": {"k": "b"}})"));
}

TEST(JsonMapKeys, NestingBeyondTheLimitIsLeftToTheParser)
{
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(WithoutRepeatedMapKeys(R"({"SharedData": {"k": "a", "k": "b"}, "Color": )" + deep + "}", kFile),
              std::nullopt);
}

// What the parser then makes of a document: the later value, and the rest
// of the document as before.
TEST(JsonMapKeys, TheParserKeepsTheLaterValue)
{
    PresetFile file;
    ASSERT_TRUE(ParseLegacyJson(R"({"PresetList": [{"PluginID": "wheg", "Rank": 0.1}],
        "SharedData": {"k": "first", "j": "x", "k": "second"}})",
                                file));
    EXPECT_EQ(file.presetlist_size(), 1);
    EXPECT_EQ(file.presetlist(0).rank(), 0.1f);
    EXPECT_EQ(file.shareddata().size(), 2u);
    EXPECT_EQ(file.shareddata().at("k"), "second");
    EXPECT_EQ(file.shareddata().at("j"), "x");

    PresetFile refused;
    EXPECT_FALSE(ParseLegacyJson(R"({"PresetList": [{"PluginID": "wheg"}], "SharedData": {"k": "a", "k": 5}})",
                                 refused));
    EXPECT_EQ(refused.presetlist_size(), 0);
}
