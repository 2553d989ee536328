/*
 * Checks the text functions without touching the disk: reading one key, classifying a text and
 * writing a document. The reading and classifying tests mostly run tables of cases, with the
 * case's name in the failure trace. Expected values lean on the defaults of a StoredValue, where
 * -1 and empty mean that nothing was decoded. Two of the writing tests compare the exact text, so
 * a change to the writer's layout options shows up here.
 */
#include "platform/settings/PreferencesFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using QuorvelPreferences::ClassifyText;
using QuorvelPreferences::FileKind;
using QuorvelPreferences::FindStoredValue;
using QuorvelPreferences::StoredValue;
using QuorvelPreferences::WriteDocument;

// Pastes the argument in unchecked, so a case can pass a string, an array or a cut-off object in
// place of a valid one.
std::string Document(const std::string& preferences) {
  return R"({"AssetType": "QuorvelPreferencesFile", "FileFormatVersion": 1, "Preferences": )" + preferences + "}";
}

// One JSON value and the whole StoredValue expected from it; fields outside the form under test
// must stay at their defaults.
struct DecodeCase {
  const char* name;
  const char* member;  // JSON value stored under "KEY"
  bool boolValue;
  int32_t intValue;
  bool integerTyped;
  std::string stringValue;
  std::vector<int32_t> intValues;
  std::vector<std::string> stringValues;
};

// Every row expects the key to be found, even when nothing is decoded: 2.5 and 4294967296 leave
// intValue at -1. The mixed array is split by type into {1, 3} and {"a"}, each in file order, and
// its other elements are dropped.
TEST(PreferencesFileTest, DecodesEachJsonTypeIntoItsOwnForm) {
  const DecodeCase cases[] = {
      {"true", "true", true, -1, false, "", {}, {}},
      {"false", "false", false, -1, false, "", {}, {}},
      {"integer", "42", false, 42, true, "", {}, {}},
      {"negative", "-7", false, -7, true, "", {}, {}},
      {"whole real", "3.0", false, 3, true, "", {}, {}},
      {"fraction", "2.5", false, -1, false, "", {}, {}},
      {"beyond 32 bits", "4294967296", false, -1, false, "", {}, {}},
      {"string", R"("abc")", false, -1, false, "abc", {}, {}},
      {"mixed array", R"([1, "a", 2.5, 3, true, null, [4]])", false, -1, false, "", {1, 3}, {"a"}},
      {"empty array", "[]", false, -1, false, "", {}, {}},
      {"null", "null", false, -1, false, "", {}, {}},
      {"object", R"({"x": 1})", false, -1, false, "", {}, {}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const StoredValue value = FindStoredValue(Document(std::string(R"({"KEY": )") + c.member + "}"), "KEY");
    EXPECT_TRUE(value.found);
    EXPECT_EQ(value.boolValue, c.boolValue);
    EXPECT_EQ(value.intValue, c.intValue);
    EXPECT_EQ(value.integerTyped, c.integerTyped);
    EXPECT_EQ(value.stringValue, c.stringValue);
    EXPECT_EQ(value.intValues, c.intValues);
    EXPECT_EQ(value.stringValues, c.stringValues);
  }
}

struct FoundCase {
  const char* name;
  std::string text;
  bool found;
};

// The version rows show that only the JSON integer 1 is accepted, not 2, "1" or 1.0. The truncated
// text keeps 40 characters, which ends just after the asset type and its comma, so it fails as
// JSON and has no legacy header either.
TEST(PreferencesFileTest, OnlyAValidDocumentWithTheExactKeyFindsAValue) {
  const FoundCase cases[] = {
      {"valid", Document(R"({"KEY": true})"), true},
      {"comments allowed", "// saved by hand\n" + Document(R"({"KEY": true /* on */})"), true},
      {"key differs in case", Document(R"({"key": true})"), false},
      {"key absent", Document(R"({"OTHER": true})"), false},
      {"top level is an array", R"([{"AssetType": "QuorvelPreferencesFile"}])", false},
      {"top level is a number", "1", false},
      {"Preferences is a string", Document(R"("KEY")"), false},
      {"Preferences missing", R"({"AssetType": "QuorvelPreferencesFile", "FileFormatVersion": 1})", false},
      {"wrong asset type",
       R"({"AssetType": "QuorvelPreset", "FileFormatVersion": 1, "Preferences": {"KEY": true}})", false},
      {"version 2", R"({"AssetType": "QuorvelPreferencesFile", "FileFormatVersion": 2, "Preferences": {"KEY": true}})",
       false},
      {"version as text",
       R"({"AssetType": "QuorvelPreferencesFile", "FileFormatVersion": "1", "Preferences": {"KEY": true}})", false},
      {"version as real",
       R"({"AssetType": "QuorvelPreferencesFile", "FileFormatVersion": 1.0, "Preferences": {"KEY": true}})", false},
      {"empty text", "", false},
      {"garbage", "\x01\x02 not json {", false},
      {"truncated document", Document(R"({"KEY": true)").substr(0, 40), false},
  };
  for (const FoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindStoredValue(c.text, "KEY").found, c.found);
  }
}

// When found is false, the two expected values are the untouched defaults.
struct LegacyCase {
  const char* name;
  const char* text;
  const char* key;
  bool found;
  bool boolValue;
  int32_t intValue;
};

// In "FILE_VERSION 2 A STRING B BOOLEAN 1" no value is read after STRING, so B is taken as the
// next key and gives true, while A is found with default values. A number beyond 32 bits ends the
// reading before the key is compared, so the key is not found, unlike an oversized number in JSON.
TEST(PreferencesFileTest, ReadsBothLegacyVersions) {
  const LegacyCase cases[] = {
      {"v1 pair", "FILE_VERSION 1\nA 0\nB 1\n", "B", true, true, -1},
      {"v1 first pair", "FILE_VERSION 1 A 0 B 1", "A", true, false, -1},
      {"v1 absent", "FILE_VERSION 1 A 0 B 1", "C", false, false, -1},
      {"v1 value not 0 or 1 stops", "FILE_VERSION 1 A 7 B 1", "B", false, false, -1},
      {"v2 integer", "FILE_VERSION 2\nDEFAULT_WINDOW_WIDTH INTEGER 900\n", "DEFAULT_WINDOW_WIDTH", true, false, 900},
      {"v2 boolean", "FILE_VERSION 2 A INTEGER 5 B BOOLEAN 1", "B", true, true, -1},
      {"v2 unknown type reads no value", "FILE_VERSION 2 A STRING B BOOLEAN 1", "B", true, true, -1},
      {"v2 key with unknown type", "FILE_VERSION 2 A STRING B BOOLEAN 1", "A", true, false, -1},
      {"v2 bad integer stops", "FILE_VERSION 2 A INTEGER x B BOOLEAN 1", "B", false, false, -1},
      {"v2 integer beyond 32 bits stops", "FILE_VERSION 2 A INTEGER 99999999999", "A", false, false, -1},
      {"v3 is not read", "FILE_VERSION 3\nDEFAULT_WINDOW_WIDTH INTEGER 900\n", "DEFAULT_WINDOW_WIDTH", false, false,
       -1},
      {"v0 is not read", "FILE_VERSION 0 A 1", "A", false, false, -1},
      {"other header", "VERSION 1 A 1", "A", false, false, -1},
      {"no version", "FILE_VERSION", "FILE_VERSION", false, false, -1},
  };
  for (const LegacyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const StoredValue value = FindStoredValue(c.text, c.key);
    EXPECT_EQ(value.found, c.found);
    EXPECT_EQ(value.boolValue, c.boolValue);
    EXPECT_EQ(value.intValue, c.intValue);
    // Holds for INTEGER entries too: only a JSON whole number sets this mark.
    EXPECT_FALSE(value.integerTyped);
  }
}

// The brackets nest far beyond the parser's limit of 1000, which makes it throw; ParseJson turns
// that into false. The text then reads as one long word that is not the legacy header, hence
// Foreign.
TEST(PreferencesFileTest, DeepNestingIsRefusedNotFollowed) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_FALSE(FindStoredValue(deep, "KEY").found);
  EXPECT_EQ(ClassifyText(deep), FileKind::Foreign);
}

// A newer version of either format has to land in Foreign, or a save could replace settings it
// cannot read.
TEST(PreferencesFileTest, ClassifiesWhatASaveMayReplace) {
  const struct {
    const char* name;
    std::string text;
    FileKind kind;
  } cases[] = {
      {"empty", "", FileKind::Empty},
      {"blanks", " \n\t", FileKind::Empty},
      {"our document", Document(R"({"KEY": 1})"), FileKind::Preferences},
      {"our document without settings", R"({"AssetType": "QuorvelPreferencesFile", "FileFormatVersion": 1})",
       FileKind::Preferences},
      {"legacy v1", "FILE_VERSION 1 A 1", FileKind::Legacy},
      {"legacy v2", "FILE_VERSION 2 A INTEGER 3", FileKind::Legacy},
      {"legacy from the future", "FILE_VERSION 3 A INTEGER 3", FileKind::Foreign},
      {"JSON array", "[1, 2]", FileKind::Foreign},
      {"other JSON object", R"({"name": "x"})", FileKind::Foreign},
      {"newer file format", R"({"AssetType": "QuorvelPreferencesFile", "FileFormatVersion": 2})", FileKind::Foreign},
      {"Preferences not an object", Document("[]"), FileKind::Foreign},
      {"garbage", "\xff\xfe garbage", FileKind::Foreign},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClassifyText(c.text), c.kind);
  }
}

// The members go in as B, A, C and come out sorted, because a JsonCpp object keeps its members in
// key order. The space and line break after the Preferences colon belong to the expected layout.
TEST(PreferencesFileTest, WritesSortedMembersInJsonCppsStyledLayout) {
  Json::Value preferences(Json::objectValue);
  preferences["B_LIST"] = Json::Value(Json::arrayValue);
  preferences["B_LIST"].append(1);
  preferences["B_LIST"].append(2);
  preferences["A_TEXT"] = "x\"y";
  preferences["C_FLAG"] = false;
  EXPECT_EQ(WriteDocument(preferences),
            "{\n"
            "    \"AssetType\": \"QuorvelPreferencesFile\",\n"
            "    \"FileFormatVersion\": 1,\n"
            "    \"Preferences\": \n"
            "    {\n"
            "        \"A_TEXT\": \"x\\\"y\",\n"
            "        \"B_LIST\": [ 1, 2 ],\n"
            "        \"C_FLAG\": false\n"
            "    }\n"
            "}");
}

TEST(PreferencesFileTest, AScopeWithoutSettingsWritesNoPreferencesMember) {
  EXPECT_EQ(WriteDocument(Json::Value(Json::objectValue)),
            "{\n"
            "    \"AssetType\": \"QuorvelPreferencesFile\",\n"
            "    \"FileFormatVersion\": 1\n"
            "}");
}

// Looks only at whether the key is found, so the stray bytes need not come back unchanged; they
// just must not make the whole document unreadable.
TEST(PreferencesFileTest, WrittenTextWithInvalidUtf8ReadsBackAsADocument) {
  Json::Value preferences(Json::objectValue);
  preferences["TEXT"] = std::string("bad \xc3 and \xff bytes");
  const StoredValue value = FindStoredValue(WriteDocument(preferences), "TEXT");
  EXPECT_TRUE(value.found);
}

}  // namespace
