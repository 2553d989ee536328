// Lookup, save and the preferences files on disk.

#include <algorithm>
#include <atomic>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/settings/PreferencesFile.h"
#include "platform/settings/SettingsTestFixture.h"

namespace {

namespace fs = std::filesystem;

// The three names leave off the .txt ending that the files have on disk; the folder listing in the
// first test spells it out.
const char* const kGlobalFile = "Quorvel Global Settings";
const char* const kPresetCollectionFile = "Quorvel Preset Collection Settings";
const char* const kPlatformGroupFile = "Quorvel Tarnel Settings";

// Strips exactly one trailing newline, so a golden file may end with a line break although the
// saved text has none. A second newline would remain and make the comparison fail.
std::string Golden(const std::string& name) {
  std::string text = ReadText(fs::path(QUORVEL_SETTINGS_TESTDATA) / name);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Directory iteration has no specified order, so the names are sorted to compare equal to a
// literal list. Subfolders are listed too, their contents are not, and a missing folder throws.
std::vector<std::string> FolderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using SettingsTest = SettingsTestFixture;

// Compares whole files byte for byte, so a change in member order, spacing or a default value
// shows up here and needs new golden files.
TEST_F(SettingsTest, FirstSaveWritesTheGoldenFiles) {
  auto settings = MakeRegistry();
  std::atomic<bool> sidechainEnabled{true};
  DefineSidechainSetting(*settings, sidechainEnabled);
  ASSERT_TRUE(settings->SaveAllPreferences());

  EXPECT_EQ(ReadText(PathOf(kProductNameComp)), Golden("first-save-product.txt"));
  EXPECT_EQ(ReadText(PathOf(kGlobalFile)), Golden("first-save-global.txt"));
  // Both files are held against the same golden text, so the document of a scope without settings
  // must not contain anything specific to its own file.
  EXPECT_EQ(ReadText(PathOf(kPresetCollectionFile)), Golden("first-save-empty-scope.txt"));
  EXPECT_EQ(ReadText(PathOf(kPlatformGroupFile)), Golden("first-save-empty-scope.txt"));
  // Exactly the four files: no temporary file stays behind.
  EXPECT_EQ(FolderEntries(MakerFolder()),
            (std::vector<std::string>{std::string(kProductNameComp) + ".txt", "Quorvel Global Settings.txt",
                                      "Quorvel Preset Collection Settings.txt", "Quorvel Tarnel Settings.txt"}));
}

TEST_F(SettingsTest, SavedValuesReadBackInANewRegistry) {
  {
    // The inner block destroys this registry before the next one is made, so the values checked
    // below can only have come from disk.
    auto settings = MakeRegistry(kProductNameEQ);
    settings->GetProductSetting("DEFAULT_PRESET_UUID").SetString("5f0c-uuid");
    settings->GetProductSetting("LOCKED_PLUGIN_PARAMETERS").SetIntList({0, 7, -3});
    // The quotes inside the first text check that saving escapes them and reading restores them.
    settings->GetProductSetting("ADDITIONAL_PRESET_PACKS_ADDED").SetStringList({"Vocal \"Pack\"", "Drums"});
    // The smallest int32_t is written as a subtraction because 2147483648 does not fit an int, so
    // its negation would have a wider type.
    settings->GetProductSetting("DEFAULT_WINDOW_HEIGHT").SetInt(-2147483647 - 1);
    ASSERT_TRUE(settings->SaveAllPreferences());
  }
  auto settings = MakeRegistry(kProductNameEQ);
  EXPECT_EQ(settings->GetProductSetting("DEFAULT_PRESET_UUID").GetString(), "5f0c-uuid");
  EXPECT_EQ(settings->GetProductSetting("LOCKED_PLUGIN_PARAMETERS").GetIntList(), (std::vector<int32_t>{0, 7, -3}));
  EXPECT_EQ(settings->GetProductSetting("ADDITIONAL_PRESET_PACKS_ADDED").GetStringList(),
            (std::vector<std::string>{"Vocal \"Pack\"", "Drums"}));
  EXPECT_EQ(settings->GetProductSetting("DEFAULT_WINDOW_HEIGHT").GetInt(), -2147483647 - 1);
  // Reads the same file without a registry; the empty second argument selects the file of the
  // product named in the third.
  EXPECT_EQ(ReadPreferenceString("DEFAULT_PRESET_UUID", "", kProductNameEQ), "5f0c-uuid");
}

// One row of the type matching test: what the file holds, which key is looked up, and what the
// setting must then contain.
struct LookupCase {
  const char* name;
  const char* members;  // inside "Preferences" of the product file
  const char* key;
  // Compared only when the setting found is a boolean; in the other rows the false is a filler.
  bool boolValue;
  // Compared for every setting that is not a boolean. List settings expect -1, the resting value
  // of the integer field.
  int32_t intValue;
  std::vector<int32_t> intValues;
  std::vector<std::string> stringValues;
};

TEST_F(SettingsTest, StoredJsonTypeMustMatchTheSetting) {
  // A stored value of the wrong type does not leave the default in place, it resets the setting: a
  // width of true gives -1, and only the absent key still gives 800. Numbers count by value, so
  // 900.0 is accepted as 900. Lists are filtered element by element: [1, "a", 2.5, 3] gives {1, 3}
  // as integers and {"a"} as texts, while a string in place of a list gives an empty one.
  const LookupCase cases[] = {
      {"integer is not a boolean", R"("REMEMBER_PARAMETER_LOCKS": 1)", "REMEMBER_PARAMETER_LOCKS", false, -1, {}, {}},
      {"boolean kept", R"("REMEMBER_PARAMETER_LOCKS": false)", "REMEMBER_PARAMETER_LOCKS", false, -1, {}, {}},
      {"boolean is not an integer", R"("DEFAULT_WINDOW_WIDTH": true)", "DEFAULT_WINDOW_WIDTH", false, -1, {}, {}},
      {"whole real is an integer", R"("DEFAULT_WINDOW_WIDTH": 900.0)", "DEFAULT_WINDOW_WIDTH", false, 900, {}, {}},
      {"null resets", R"("DEFAULT_WINDOW_WIDTH": null)", "DEFAULT_WINDOW_WIDTH", false, -1, {}, {}},
      {"mixed array as integer list", R"("LOCKED_PLUGIN_PARAMETERS": [1, "a", 2.5, 3])", "LOCKED_PLUGIN_PARAMETERS",
       false, -1, {1, 3}, {}},
      {"mixed array as text list", R"("ADDITIONAL_PRESET_PACKS_ADDED": [1, "a", 2.5, 3])",
       "ADDITIONAL_PRESET_PACKS_ADDED", false, -1, {}, {"a"}},
      {"string is not a list", R"("LOCKED_PLUGIN_PARAMETERS": "1,2")", "LOCKED_PLUGIN_PARAMETERS", false, -1, {}, {}},
      {"absent key keeps the default", R"("OTHER": 5)", "DEFAULT_WINDOW_WIDTH", false, 800, {}, {}},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, each registry after the first would be built with the previous row's file on
    // disk.
    RemoveAllFiles();
    auto settings = MakeRegistry();
    // The file appears only after the registry exists, so the lookup below has to read it; values
    // loaded at construction would not pass.
    Plant(kProductNameComp, PreferencesDocument(c.members));
    const CQuorvelSetting& setting = settings->GetProductSetting(c.key);
    // Rules out the placeholder record, whose integer value of -1 would otherwise satisfy several
    // rows.
    EXPECT_EQ(setting.m_sKey, c.key);
    if (setting.m_iType == kSettingTypeBool) {
      EXPECT_EQ(setting.GetBool(), c.boolValue);
    } else {
      EXPECT_EQ(setting.GetInt(), c.intValue);
    }
    EXPECT_EQ(setting.GetIntList(), c.intValues);
    EXPECT_EQ(setting.GetStringList(), c.stringValues);
  }
}

TEST_F(SettingsTest, GainDifferenceMeterStoredAsIntegerMigratesToBoolean) {
  // The stored text is pasted unquoted into the document, so a row can hold any JSON value.
  // Numbers migrate by being nonzero, so 7 gives true and 0 gives false; real booleans pass
  // through, and the string "1" is not converted.
  const struct {
    const char* stored;
    bool expected;
  } cases[] = {{"1", true}, {"0", false}, {"7", true}, {"true", true}, {"false", false}, {"\"1\"", false}};
  // Its address goes to each registry in the loop, so it is declared outside and outlives them
  // all.
  const bool subPlugin = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    CQuorvelSettings settings(0, &subPlugin, SettingsModuleHooks::ForProduct(kProductNameComp));
    // For the stored text 7 the members become the meter key with 7, followed by SHOW_MULTISTATE
    // with 1. The second member is the control: the same kind of integer must not turn another
    // setting true.
    Plant(kProductNameComp,
          PreferencesDocument(std::string(R"("EXTENDED_FEATURES_OUTPUT_GAIN_DIFFERENCE_METER": )") + c.stored +
                              R"(, "SHOW_MULTISTATE": 1)"));
    EXPECT_EQ(settings.GetProductSetting("EXTENDED_FEATURES_OUTPUT_GAIN_DIFFERENCE_METER").GetBool(), c.expected);
    EXPECT_FALSE(settings.GetProductSetting("SHOW_MULTISTATE").GetBool());  // no migration for other keys
  }
}

TEST_F(SettingsTest, LegacyFilesLoad) {
  // Version 2 lines hold key, type and value; version 1 lines hold only key and a 0 or 1. A
  // version 2 line of an unsupported type is passed over and the next line still counts. A version
  // 1 value is taken as a boolean, so for the integer width it is a type mismatch and gives -1,
  // not 1. An unknown version leaves the default of 800.
  const struct {
    const char* name;
    const char* file;
    const char* text;
    uint32_t scope;
    const char* key;
    int32_t expected;  // integer value, or 0/1 for a boolean
  } cases[] = {
      {"version 2 integer", kProductNameComp, "FILE_VERSION 2\nDEFAULT_WINDOW_WIDTH INTEGER 900\n",
       kSettingsScopeProduct, "DEFAULT_WINDOW_WIDTH", 900},
      {"version 3 is not read", kProductNameComp, "FILE_VERSION 3\nDEFAULT_WINDOW_WIDTH INTEGER 900\n",
       kSettingsScopeProduct, "DEFAULT_WINDOW_WIDTH", 800},
      {"version 2 boolean after a skipped type", kProductNameComp,
       "FILE_VERSION 2\nDEFAULT_PRESET_UUID STRING\nREMEMBER_PARAMETER_LOCKS BOOLEAN 0\n", kSettingsScopeProduct,
       "REMEMBER_PARAMETER_LOCKS", 0},
      {"version 1 boolean", kGlobalFile, "FILE_VERSION 1\nSHOW_TOOLTIP_ON_HOVER 1\nENABLE_METAL 0\n",
       kSettingsScopeGlobal, "ENABLE_METAL", 0},
      {"version 1 value for an integer setting", kProductNameComp, "FILE_VERSION 1\nDEFAULT_WINDOW_WIDTH 1\n",
       kSettingsScopeProduct, "DEFAULT_WINDOW_WIDTH", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveAllFiles();
    Plant(c.file, c.text);
    auto settings = MakeRegistry();
    const CQuorvelSetting& setting = settings->ReadPreferencesFile(c.key, c.scope);
    // The boolean is widened to 0 or 1 so that one expected column serves both kinds of setting.
    EXPECT_EQ(setting.m_iType == kSettingTypeBool ? int32_t{setting.GetBool()} : setting.GetInt(), c.expected);
  }
}

TEST_F(SettingsTest, ALegacyFileIsReplacedByJsonOnSaveWithItsValues) {
  // Both values differ from the defaults, 800 and true, so finding 900 and false after the save
  // proves they came from the old text.
  Plant(kProductNameComp, "FILE_VERSION 2\nDEFAULT_WINDOW_WIDTH INTEGER 900\nREMEMBER_PARAMETER_LOCKS BOOLEAN 0\n");
  auto settings = MakeRegistry();
  // No setting is looked up before this, so saving must not depend on the caller having read the
  // old values first.
  ASSERT_TRUE(settings->SaveAllPreferences());
  EXPECT_EQ(QuorvelPreferences::FindStoredValue(ReadText(PathOf(kProductNameComp)), "DEFAULT_WINDOW_WIDTH").intValue,
            900);
  EXPECT_FALSE(QuorvelPreferences::FindStoredValue(ReadText(PathOf(kProductNameComp)), "REMEMBER_PARAMETER_LOCKS")
                   .boolValue);
  // A legacy file counts as readable, so replacing it leaves no copy aside.
  EXPECT_FALSE(fs::exists(MakerFolder() / (std::string(kProductNameComp) + ".unreadable.txt")));
}

TEST_F(SettingsTest, UnknownKeyOrScopeGivesThePlaceholder) {
  auto settings = MakeRegistry();
  // The key is stored on disk but not registered; a stored member alone must not bring a setting
  // into being.
  Plant(kGlobalFile, PreferencesDocument(R"("NOT_REGISTERED": true)"));
  // The width belongs to the product scope, so asking for it in the global scope must not fall
  // back to the right one. The scopes 4 and 0xffffffff lie outside the valid range; the largest
  // value also catches a check that adds one or converts to a signed type.
  for (const auto& [key, scope] : std::vector<std::pair<std::string, uint32_t>>{
           {"NOT_REGISTERED", kSettingsScopeGlobal},
           {"NOT_REGISTERED", kSettingsScopeProduct},
           {"DEFAULT_WINDOW_WIDTH", kSettingsScopeGlobal},
           {"DEFAULT_WINDOW_WIDTH", 4},
           {"DEFAULT_WINDOW_WIDTH", 0xffffffffu},
       }) {
    SCOPED_TRACE(key + " in " + std::to_string(scope));
    const CQuorvelSetting& setting = settings->ReadPreferencesFile(key, scope);
    EXPECT_EQ(setting.m_sKey, "UNKNOWN");
    EXPECT_EQ(setting.m_sDescription, "UNKNOWN");
    EXPECT_EQ(setting.m_iType, kSettingTypeNone);
    EXPECT_FALSE(setting.GetBool());
  }
  // An invalid scope is reported as a failed write, matching the placeholder that a read gives.
  EXPECT_FALSE(settings->WritePreferencesFile(4));
}

TEST_F(SettingsTest, ALookupReloadsTheStoredValueOverAnUnsavedChange) {
  auto settings = MakeRegistry();
  settings->GetProductSetting("DEFAULT_WINDOW_WIDTH").SetInt(1000);
  EXPECT_EQ(settings->GetProductSetting("DEFAULT_WINDOW_WIDTH").GetInt(), 1000);  // no file: the change stays

  // With a file present, each lookup loads the stored value again: the setter puts 1000 into the
  // record and the next lookup puts 640 back. Code that changes a setting must therefore save
  // before looking it up again, or keep the reference it already has.
  Plant(kProductNameComp, PreferencesDocument(R"("DEFAULT_WINDOW_WIDTH": 640)"));
  settings->GetProductSetting("DEFAULT_WINDOW_WIDTH").SetInt(1000);
  EXPECT_EQ(settings->GetProductSetting("DEFAULT_WINDOW_WIDTH").GetInt(), 640);
}

TEST_F(SettingsTest, AnotherInstancesSaveIsSeenAtTheNextLookup) {
  auto first = MakeRegistry();
  auto second = MakeRegistry();
  // This first lookup makes sure the second registry has already used the key, so the last check
  // fails if a lookup answers from a remembered value.
  EXPECT_EQ(second->GetProductSetting("DEFAULT_PRESET_UUID").GetString(), "");
  first->GetProductSetting("DEFAULT_PRESET_UUID").SetString("from-first");
  ASSERT_TRUE(first->SaveAllPreferences());
  EXPECT_EQ(second->GetProductSetting("DEFAULT_PRESET_UUID").GetString(), "from-first");
}

TEST_F(SettingsTest, ReferencesSurviveLaterRegistrations) {
  auto settings = MakeRegistry();
  // Callers may hold on to these references, so the container behind a scope must not move its
  // records when it grows. A plain vector would reallocate during the 2000 registrations and leave
  // both dangling.
  CQuorvelSetting& width = settings->GetProductSetting("DEFAULT_WINDOW_WIDTH");
  CQuorvelSetting& unknown = settings->GetProductSetting("NOT_YET");
  for (int i = 0; i < 2000; ++i) {
    settings->RegisterProductSetting(CQuorvelSetting("EXTRA_" + std::to_string(i), "extra", i));
  }
  width.SetInt(1234);
  // Index 5 is the position of the width in registration order, so a product setting registered
  // ahead of it shifts this index, here and in the failed save test.
  EXPECT_EQ(settings->GetScopeSettings(kSettingsScopeProduct)[5].m_iValue, 1234);
  EXPECT_EQ(unknown.m_sKey, "UNKNOWN");
  EXPECT_EQ(&settings->GetProductSetting("DEFAULT_WINDOW_WIDTH"), &width);
  EXPECT_EQ(settings->GetProductSetting("EXTRA_1999").GetInt(), 1999);
}

TEST_F(SettingsTest, DuplicateKeysResolveToTheFirstRecord) {
  auto settings = MakeRegistry();
  // A second registration is accepted without replacing the first; the description tells the two
  // records apart.
  settings->RegisterProductSetting(CQuorvelSetting("DEFAULT_WINDOW_WIDTH", "again", int32_t{1}));
  EXPECT_EQ(settings->GetProductSetting("DEFAULT_WINDOW_WIDTH").m_sDescription, "Default window width");
}

TEST_F(SettingsTest, AnUnreadableFileIsKeptAsideAndDefaultsLoad) {
  const std::string garbage = "\x89PNG\r\n\x1a\n not preferences at all {";
  Plant(kProductNameComp, garbage);
  auto settings = MakeRegistry();
  // An unreadable file leaves the defaults standing, unlike a readable one with a wrong type,
  // which resets the value to -1.
  EXPECT_EQ(settings->GetProductSetting("DEFAULT_WINDOW_WIDTH").GetInt(), 800);
  EXPECT_TRUE(settings->GetProductSetting("REMEMBER_PARAMETER_LOCKS").GetBool());
  EXPECT_EQ(ReadText(PathOf(kProductNameComp)), garbage);  // reading never changes it

  // Saving is the step that moves the old content out of harm's way: the copy must exist before
  // the file is replaced, or the user's bytes are lost.
  ASSERT_TRUE(settings->SaveAllPreferences());
  const fs::path aside = MakerFolder() / (std::string(kProductNameComp) + ".unreadable.txt");
  EXPECT_EQ(ReadText(aside), garbage);
  EXPECT_EQ(QuorvelPreferences::ClassifyText(ReadText(PathOf(kProductNameComp))),
            QuorvelPreferences::FileKind::Preferences);

  // Once: the next save finds a readable file and copies nothing more.
  ASSERT_TRUE(settings->SaveAllPreferences());
  // Five entries are the four preferences files and the single copy; a second copy would make six.
  EXPECT_EQ(FolderEntries(MakerFolder()).size(), 5u);
  EXPECT_EQ(ReadText(aside), garbage);
}

TEST_F(SettingsTest, AKeptAsideCopyIsNeverOverwritten) {
  // The first copy name is already taken, so the new copy has to go to the name ending in -2 and
  // leave the earlier one as it was.
  Plant(std::string(kGlobalFile) + ".unreadable", "first incident");
  // Valid JSON is not enough: a document whose top level is an array is treated as unreadable too.
  Plant(kGlobalFile, R"(["a JSON file, but not preferences"])");
  auto settings = MakeRegistry();
  ASSERT_TRUE(settings->SaveAllPreferences());
  EXPECT_EQ(ReadText(PathOf(std::string(kGlobalFile) + ".unreadable")), "first incident");
  EXPECT_EQ(ReadText(PathOf(std::string(kGlobalFile) + ".unreadable-2")), R"(["a JSON file, but not preferences"])");
  EXPECT_EQ(ReadText(PathOf(kGlobalFile)), Golden("first-save-global.txt"));
}

TEST_F(SettingsTest, AnEmptyFileIsReplacedWithoutACopy) {
  Plant(kPlatformGroupFile, "");
  auto settings = MakeRegistry();
  ASSERT_TRUE(settings->SaveAllPreferences());
  EXPECT_EQ(ReadText(PathOf(kPlatformGroupFile)), Golden("first-save-empty-scope.txt"));
  // Four entries show that no copy was made, since an empty file holds nothing worth keeping.
  EXPECT_EQ(FolderEntries(MakerFolder()).size(), 4u);
}

TEST_F(SettingsTest, MembersOfOtherProductsSurviveASave) {
  // Saving merges into the stored document instead of writing only registered settings, because
  // several products share these files. Dropping unknown members would erase the options of the
  // others.
  Plant(kPresetCollectionFile, PreferencesDocument(R"("PRESET_COLLECTION_SORT_BY": 5, "PRESET_COLLECTION_PRESET_CREATOR_NAME": "Ana")"));
  Plant(kGlobalFile, PreferencesDocument(R"("SOME_OTHER_PRODUCT_OPTION": [1, 2], "ENABLE_METAL": false)"));
  auto settings = MakeRegistry();
  // Called only for its effect of reading the global file before the save; the result is not
  // needed.
  settings->GetGlobalSetting("SHOW_TOOLTIP_ON_VALUE_CHANGE");
  ASSERT_TRUE(settings->SaveAllPreferences());

  const std::string collection = ReadText(PathOf(kPresetCollectionFile));
  EXPECT_EQ(QuorvelPreferences::FindStoredValue(collection, "PRESET_COLLECTION_SORT_BY").intValue, 5);
  EXPECT_EQ(QuorvelPreferences::FindStoredValue(collection, "PRESET_COLLECTION_PRESET_CREATOR_NAME").stringValue,
            "Ana");
  const std::string global = ReadText(PathOf(kGlobalFile));
  EXPECT_EQ(QuorvelPreferences::FindStoredValue(global, "SOME_OTHER_PRODUCT_OPTION").intValues,
            (std::vector<int32_t>{1, 2}));
  EXPECT_FALSE(QuorvelPreferences::FindStoredValue(global, "ENABLE_METAL").boolValue);
  // This key was not in the planted file, so the save must also add registered settings that are
  // missing from it.
  EXPECT_TRUE(QuorvelPreferences::FindStoredValue(global, "SHOW_TOOLTIP_ON_HOVER").found);
}

TEST_F(SettingsTest, NullsCarriedOverFromAnOldFileNeverBreakTheDocument) {
  // Nulls are planted in three places, as a member, inside a list and inside a nested object,
  // because each is carried over at a different depth.
  Plant(kGlobalFile, PreferencesDocument(R"("OTHER": null, "LIST": [1, null, 2], "NESTED": {"A": null, "B": 1})"));
  auto settings = MakeRegistry();
  ASSERT_TRUE(settings->SaveAllPreferences());
  const std::string global = ReadText(PathOf(kGlobalFile));
  // Stops the test here on failure, since lookups in a broken document would say nothing; the text
  // is printed to show where it broke.
  ASSERT_EQ(QuorvelPreferences::ClassifyText(global), QuorvelPreferences::FileKind::Preferences) << global;
  EXPECT_FALSE(QuorvelPreferences::FindStoredValue(global, "OTHER").found);
  EXPECT_EQ(QuorvelPreferences::FindStoredValue(global, "LIST").intValues, (std::vector<int32_t>{1, 2}));
}

TEST_F(SettingsTest, StoredTooltipOptionsSurviveASave) {
  Plant(kGlobalFile,
        PreferencesDocument(R"("SHOW_TOOLTIP_ON_HOVER": false, "SHOW_TOOLTIP_ON_VALUE_CHANGE": true)"));
  auto settings = MakeRegistry();
  ASSERT_TRUE(settings->SaveAllPreferences());
  const std::string global = ReadText(PathOf(kGlobalFile));
  // Checked before the value, so that the false expected next is known to be a stored one and not
  // the result of a missing member.
  EXPECT_TRUE(QuorvelPreferences::FindStoredValue(global, "SHOW_TOOLTIP_ON_HOVER").found);
  EXPECT_FALSE(QuorvelPreferences::FindStoredValue(global, "SHOW_TOOLTIP_ON_HOVER").boolValue);
  EXPECT_TRUE(QuorvelPreferences::FindStoredValue(global, "SHOW_TOOLTIP_ON_VALUE_CHANGE").boolValue);
}

TEST_F(SettingsTest, AFailedSaveKeepsTheOldFileAndTheValuesInMemory) {
  Plant(kGlobalFile, PreferencesDocument(R"("ENABLE_METAL": false)"));
  const std::string before = ReadText(PathOf(kGlobalFile));
  auto settings = MakeRegistry();
  settings->GetProductSetting("DEFAULT_WINDOW_WIDTH").SetInt(999);
  // A folder where the product file belongs: the rename cannot replace it.
  fs::create_directories(PathOf(kProductNameComp));
  // The content keeps the folder from being removed as an empty one, so the save cannot clear the
  // way for its file.
  fs::create_directories(PathOf(kProductNameComp) / "inside");

  // One failing scope makes the whole result false, but the files already written are not rolled
  // back.
  EXPECT_FALSE(settings->SaveAllPreferences());
  EXPECT_FALSE(settings->WritePreferencesFile(kSettingsScopeProduct));
  // Read from the scope's list and not through a lookup, which could reload the value and hide a
  // loss in memory.
  EXPECT_EQ(settings->GetScopeSettings(kSettingsScopeProduct)[5].m_iValue, 999);
  EXPECT_TRUE(fs::is_directory(PathOf(kProductNameComp) / "inside"));
  // Searching backwards from position 0 can only match at the start, so this tests for a name
  // beginning with temp, as a leftover temporary file would have.
  for (const std::string& name : FolderEntries(MakerFolder())) EXPECT_EQ(name.rfind("temp", 0), std::string::npos);
  EXPECT_NE(ReadText(PathOf(kGlobalFile)), before);  // scopes 1 to 3 came first and were written
}

TEST_F(SettingsTest, SaveFailsWhenTheMakerFolderCannotBeMade) {
  fs::create_directories(m_ConfigHome);
  // A regular file with the folder's name blocks its creation. The stream is a temporary, so it is
  // flushed and closed at the end of this statement, before the save runs.
  std::ofstream(m_ConfigHome / "Quorvel") << "a file where the folder belongs";
  auto settings = MakeRegistry();
  EXPECT_FALSE(settings->SaveAllPreferences());
  EXPECT_EQ(ReadText(m_ConfigHome / "Quorvel"), "a file where the folder belongs");
}

TEST_F(SettingsTest, SaveCreatesTheMakerFolderWithItsParents) {
  // Guards the premise: if the parent existed already, the test would not show that missing
  // parents are created.
  ASSERT_FALSE(fs::exists(m_ConfigHome));
  auto settings = MakeRegistry();
  EXPECT_TRUE(settings->WritePreferencesFile(kSettingsScopeGlobal));
  EXPECT_TRUE(fs::is_regular_file(m_ConfigHome / "Quorvel" / "Quorvel Global Settings.txt"));
}

TEST_F(SettingsTest, DirectReadsSeeOnlyJsonOfTheRightType) {
  Plant(kProductNameComp, PreferencesDocument(R"("DEFAULT_PRESET_UUID": "abc", "FLAG": true, "NUMBER": 1)"));
  Plant("Loader Settings", PreferencesDocument(R"("LOADIR_ALIGNS_IRS": true, "LOADIR_NORMALIZES_IRS": false)"));
  // The registry would accept this legacy text, but the direct read functions take JSON only, so
  // the key counts as missing below.
  Plant("Legacy Settings", "FILE_VERSION 1 LOADIR_ALIGNS_IRS 1");

  bool found = false;
  EXPECT_TRUE(ReadPreferenceBoolFromFile("FLAG", found, "", kProductNameComp));
  EXPECT_TRUE(found);
  // The flag is reset because a miss leaves it alone; a true left from the call above would hide a
  // failed read.
  found = false;
  EXPECT_FALSE(ReadPreferenceBoolFromFile("LOADIR_NORMALIZES_IRS", found, "Loader Settings", kProductNameComp));
  EXPECT_TRUE(found);

  // The ways to miss: wrong type as integer or string, absent key, legacy format and absent file.
  // All must look the same to the caller.
  const struct {
    const char* key;
    const char* file;
  } missing[] = {{"NUMBER", ""}, {"DEFAULT_PRESET_UUID", ""}, {"ABSENT", ""}, {"LOADIR_ALIGNS_IRS", "Legacy Settings"},
                 {"LOADIR_ALIGNS_IRS", "No Such File"}};
  for (const auto& c : missing) {
    SCOPED_TRACE(c.key);
    bool untouched = false;
    EXPECT_FALSE(ReadPreferenceBoolFromFile(c.key, untouched, c.file, kProductNameComp));
    EXPECT_FALSE(untouched);
    // Starting from true shows that a miss does not write the flag at all, so callers must set it
    // to false themselves before the call.
    bool stillTrue = true;
    ReadPreferenceBoolFromFile(c.key, stillTrue, c.file, kProductNameComp);
    EXPECT_TRUE(stillTrue);
  }
  EXPECT_TRUE(ReadPreferenceBool("LOADIR_ALIGNS_IRS", "Loader Settings", kProductNameComp));
  EXPECT_EQ(ReadPreferenceString("DEFAULT_PRESET_UUID", "", kProductNameComp), "abc");
  EXPECT_EQ(ReadPreferenceString("FLAG", "", kProductNameComp), "");
  // The other product has no file here, and the read must not fall back to a different product's
  // value.
  EXPECT_EQ(ReadPreferenceString("DEFAULT_PRESET_UUID", "", kProductNameEQ), "");
}

TEST_F(SettingsTest, DirectReadsStayInTheMakerFolder) {
  Plant(kProductNameComp, PreferencesDocument(R"("FLAG": true)"));
  // The planted file above comes first because an output stream does not create folders. This
  // target is a valid document with both keys, so the reads below can fail only because of the
  // path, not the content.
  std::ofstream(m_ConfigHome / "Outside.txt") << PreferencesDocument(R"("FLAG": true, "TEXT": "outside")");
  for (const char* file : {"../Outside", "/../Outside", "..", "."}) {
    SCOPED_TRACE(file);
    bool found = false;
    EXPECT_FALSE(ReadPreferenceBoolFromFile("FLAG", found, file, kProductNameComp));
    EXPECT_FALSE(found);
    EXPECT_EQ(ReadPreferenceString("TEXT", file, kProductNameComp), "");
  }
  // The product name also becomes part of the path when no file is given, so it needs the same
  // restriction.
  EXPECT_EQ(ReadPreferenceString("TEXT", "", "../Outside"), "");
}

TEST(SettingRecordTest, ConstructorsSetTheirTypeAndLeaveTheRestAtRest) {
  const CQuorvelSetting placeholder;
  EXPECT_EQ(placeholder.m_sKey, "UNKNOWN");
  EXPECT_EQ(placeholder.m_sDescription, "UNKNOWN");
  EXPECT_EQ(placeholder.m_iType, kSettingTypeNone);
  EXPECT_EQ(placeholder.m_iValue, -1);
  EXPECT_EQ(placeholder.m_iSection, kSettingSectionGeneral);

  // The literal row matters most: a character pointer converts to bool more readily than to
  // std::string, so without an overload of its own it would create a boolean setting. The row with
  // 0 shows that a given zero is kept apart from the resting value of -1.
  const struct {
    CQuorvelSetting setting;
    int32_t type;
    int32_t intValue;
  } cases[] = {
      {CQuorvelSetting("B", "d", true), kSettingTypeBool, -1},
      {MakeBoolSetting("B", "d", false), kSettingTypeBool, -1},
      {CQuorvelSetting("I", "d", int32_t{5}), kSettingTypeInt, 5},
      {MakeIntSetting("I", "d", 0), kSettingTypeInt, 0},
      {CQuorvelSetting("L", "d", std::vector<int32_t>{1}), kSettingTypeIntList, -1},
      {CQuorvelSetting("S", "d", std::vector<std::string>{"x"}), kSettingTypeStringList, -1},
      {CQuorvelSetting("T", "d", "literal"), kSettingTypeString, -1},
      {CQuorvelSetting("T", "d", std::string("text")), kSettingTypeString, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.m_sKey);
    EXPECT_EQ(c.setting.m_iType, c.type);
    EXPECT_EQ(c.setting.m_iValue, c.intValue);
    EXPECT_FALSE(c.setting.m_bHidden);
    EXPECT_EQ(c.setting.m_iPresentation, kSettingPresentationPlain);
    EXPECT_EQ(c.setting.m_iSection, kSettingSectionGeneral);
    EXPECT_EQ(c.setting.m_iGroup, 0);
    EXPECT_TRUE(c.setting.m_sGroupName.empty());
    EXPECT_TRUE(c.setting.m_mValueNames.empty());
  }
}

TEST(SettingRecordTest, CopiesAreDeepAndSelfAssignmentKeepsTheList) {
  CQuorvelSetting original("L", "d", std::vector<int32_t>{1, 2});
  original.m_mValueNames = {{0, "Off"}};
  CQuorvelSetting copy = original;
  // Changing the copy must not reach the original, so both the list and the name map have to be
  // owned by each record.
  copy.m_viValues.push_back(3);
  copy.m_mValueNames[1] = "On";
  EXPECT_EQ(original.GetIntList(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(original.m_mValueNames.size(), 1u);

  // The argument is the record's own list. A setter that cleared its member before copying would
  // empty the argument as well and lose the values.
  original.SetIntList(original.m_viValues);
  EXPECT_EQ(original.GetIntList(), (std::vector<int32_t>{1, 2}));
  CQuorvelSetting texts("S", "d", std::vector<std::string>{"a"});
  texts.SetStringList(texts.m_vsValues);
  EXPECT_EQ(texts.GetStringList(), std::vector<std::string>{"a"});
}

}  // namespace
