// The registered keys: order, scope, type, default, hints and descriptions,
// and the conditional groups.

#include <atomic>
#include <string>
#include <vector>

#include "platform/settings/SettingsTestFixture.h"

namespace {

// Checks the registered records against tables of expected values. A test builds a registry,
// through MakeRegistry or directly from hooks it has changed, after planting a preferences file
// where stored values matter. KeysOf, Find and ExpectRows read the records through
// GetScopeSettings, so they see what construction left behind without a lookup that would load the
// file again. The Metal flag and the Preset Collection window size are process-wide and outlive a
// registry, so tests that check them set a known value first. Groups that MakeRegistry leaves out
// are run by calling their definers on a fresh registry.
std::vector<std::string> KeysOf(const CQuorvelSettings& settings, uint32_t scope) {
  std::vector<std::string> keys;
  for (const CQuorvelSetting& setting : settings.GetScopeSettings(scope)) keys.push_back(setting.m_sKey);
  return keys;
}

// Returns a pointer to the record in the registry's own storage, valid while the registry lives,
// or null for an unknown key. The registry's lookups return the placeholder instead.
const CQuorvelSetting* Find(const CQuorvelSettings& settings, uint32_t scope, const std::string& key) {
  for (const CQuorvelSetting& setting : settings.GetScopeSettings(scope)) {
    if (setting.m_sKey == key) return &setting;
  }
  return nullptr;
}

// One expected record. There is no field for string or list defaults, because ExpectRows demands
// that those are empty.
struct Row {
  const char* key;
  int32_t type;
  bool boolDefault;
  int32_t intDefault;  // -1 for every type but integer
  bool hidden;
  int32_t section;
  // The trailing defaults let a row without choice or group stop after its section.
  int32_t presentation = kSettingPresentationPlain;
  int32_t group = 0;
};

// Compares a whole scope: first the key list, so an extra, missing or moved record fails, then the
// fields of each row.
void ExpectRows(const CQuorvelSettings& settings, uint32_t scope, const std::vector<Row>& rows) {
  std::vector<std::string> expectedKeys;
  for (const Row& row : rows) expectedKeys.push_back(row.key);
  EXPECT_EQ(KeysOf(settings, scope), expectedKeys);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    const CQuorvelSetting* setting = Find(settings, scope, row.key);
    // ASSERT leaves this function at once, which keeps a null pointer from being read below; the
    // calling test goes on.
    ASSERT_NE(setting, nullptr);
    EXPECT_EQ(setting->m_iType, row.type);
    // The raw fields are compared rather than the typed getters. A record carries value fields for
    // all types, and the ones its type does not use must still hold false, -1 or nothing.
    EXPECT_EQ(setting->m_bValue, row.boolDefault);
    EXPECT_EQ(setting->m_iValue, row.intDefault);
    EXPECT_TRUE(setting->m_sValue.empty());
    // Holds only for empty lists: a registry whose hooks supply locked parameters would fail here.
    EXPECT_TRUE(setting->m_viValues.empty());
    EXPECT_TRUE(setting->m_vsValues.empty());
    EXPECT_EQ(setting->m_bHidden, row.hidden);
    EXPECT_EQ(setting->m_iSection, row.section);
    EXPECT_EQ(setting->m_iPresentation, row.presentation);
    EXPECT_EQ(setting->m_iGroup, row.group);
    // Name and number go together: group 0 has no name, groups 1 and 2 share one.
    EXPECT_EQ(setting->m_sGroupName, row.group != 0 ? "LU types" : "");
    // Only rows that are not plain may carry value names, and those must have some.
    EXPECT_EQ(setting->m_mValueNames.empty(), row.presentation == kSettingPresentationPlain);
  }
}

// Order of registration: two rows from the global definer, then graphics, then the two tooltip
// options.
const std::vector<Row> kGlobalRows = {
    {"SHOW_TOOLTIPS_FOR_BUTTONS_IN_MENU_BAR", kSettingTypeBool, true, -1, false, kSettingSectionMenuBar},
    {"DISREGARD_FROM_LOCKED_PARAMETERS_WHEN_COMPARING_PRESETS", kSettingTypeBool, true, -1, false,
     kSettingSectionParameterLocks},
    {"ENABLE_METAL", kSettingTypeBool, true, -1, false, kSettingSectionGraphics},
    {"SHOW_TOOLTIP_ON_VALUE_CHANGE", kSettingTypeBool, false, -1, false, kSettingSectionTooltips},
    {"SHOW_TOOLTIP_ON_HOVER", kSettingTypeBool, true, -1, false, kSettingSectionTooltips},
};

// Single rows, so that the tests can put together the product scope with or without its
// conditional records.
const Row kPresetUuid{"DEFAULT_PRESET_UUID", kSettingTypeString, false, -1, true, kSettingSectionGeneral};
const Row kRememberLocks{"REMEMBER_PARAMETER_LOCKS", kSettingTypeBool, true, -1, false, kSettingSectionParameterLocks};
const Row kLockedPlugin{"LOCKED_PLUGIN_PARAMETERS", kSettingTypeIntList, false, -1, true, kSettingSectionGeneral};
// Present only with the sub-plug-in flag, between the locked parameters and the preset packs.
const Row kLockedExtended{"LOCKED_EXTENDED_FEATURES_PARAMETERS", kSettingTypeIntList, false, -1, true,
                          kSettingSectionGeneral};
const Row kPacksAdded{"ADDITIONAL_PRESET_PACKS_ADDED", kSettingTypeStringList, false, -1, true, kSettingSectionGeneral};
const Row kPacksHidden{"ADDITIONAL_PRESET_PACKS_HIDDEN", kSettingTypeStringList, false, -1, true,
                       kSettingSectionGeneral};
const Row kWindowWidth{"DEFAULT_WINDOW_WIDTH", kSettingTypeInt, false, 800, true, kSettingSectionGeneral};
const Row kWindowHeight{"DEFAULT_WINDOW_HEIGHT", kSettingTypeInt, false, 437, true, kSettingSectionGeneral};
// Added by a separate call after construction, so it comes last in the tables.
const Row kSidechain{"ENABLE_SIDECHAIN_SUPPORT", kSettingTypeBool, true, -1, false, kSettingSectionSidechain};

const char* const kTooltipsDescription =
    "Show tooltips for buttons in the menu bar. This setting affects all Quorvel plug-ins.";

using SettingsKeysTest = SettingsTestFixture;

TEST_F(SettingsKeysTest, GlobalScopeHoldsFiveUserOptionsInOrder) {
  auto settings = MakeRegistry();
  ExpectRows(*settings, kSettingsScopeGlobal, kGlobalRows);
}

// Runs the comparison twice, because the effect adds the sidechain switch only after the
// constructor is done.
TEST_F(SettingsKeysTest, ProductScopeHoldsSevenSettingsAndTheEffectAddsTheSidechainSwitch) {
  auto settings = MakeRegistry();
  ExpectRows(*settings, kSettingsScopeProduct,
             {kPresetUuid, kRememberLocks, kLockedPlugin, kPacksAdded, kPacksHidden, kWindowWidth, kWindowHeight});

  std::atomic<bool> sidechainEnabled{true};
  DefineSidechainSetting(*settings, sidechainEnabled);
  ExpectRows(*settings, kSettingsScopeProduct, {kPresetUuid, kRememberLocks, kLockedPlugin, kPacksAdded, kPacksHidden,
                                                kWindowWidth, kWindowHeight, kSidechain});
  // No value is stored, so the default true loads and the flag is left as it was.
  EXPECT_TRUE(sidechainEnabled);
}

// Asks for a sample of keys from each optional group; the registry from MakeRegistry has none of
// them, and each lookup must end at the placeholder.
TEST_F(SettingsKeysTest, OptionalGroupsStayEmptyInTheseModules) {
  auto settings = MakeRegistry();
  EXPECT_TRUE(settings->GetScopeSettings(kSettingsScopePresetCollection).empty());
  EXPECT_TRUE(settings->GetScopeSettings(kSettingsScopePlatformGroup).empty());
  for (const auto& [key, scope] : std::vector<std::pair<std::string, uint32_t>>{
           {"SHOW_EXTENDED_FEATURES_SOUTH_PANEL", kSettingsScopeProduct},
           {"EXTENDED_FEATURES_OUTPUT_GAIN_DIFFERENCE_METER", kSettingsScopeProduct},
           {"EXTENDED_FEATURES_OUTPUT_LUFS_TARGET", kSettingsScopeProduct},
           {"LOCKED_EXTENDED_FEATURES_PARAMETERS", kSettingsScopeProduct},
           {"PRESET_COLLECTION_PRESET_CREATOR_NAME", kSettingsScopePresetCollection},
           {"PRESET_COLLECTION_WINDOW_WIDTH", kSettingsScopePresetCollection},
           {"DAW_FEATURES_SETTINGS", kSettingsScopePlatformGroup},
       }) {
    SCOPED_TRACE(key);
    EXPECT_EQ(settings->ReadPreferencesFile(key, scope).m_sKey, "UNKNOWN");
  }
  EXPECT_EQ(settings->GetPresetCollectionSetting("PRESET_COLLECTION_PRESET_CREATOR_NAME").GetString(), "");
}

// Texts are compared letter for letter, including odd wording such as "This settings", so a change
// in the definers must be made here too.
TEST_F(SettingsKeysTest, DescriptionsAreExact) {
  auto settings = MakeRegistry(kProductNameComp);
  const std::pair<const char*, const char*> global[] = {
      {"SHOW_TOOLTIPS_FOR_BUTTONS_IN_MENU_BAR", kTooltipsDescription},
      {"DISREGARD_FROM_LOCKED_PARAMETERS_WHEN_COMPARING_PRESETS",
       "Disregard from locked parameters when detecting a preset as changed. This setting affects all Quorvel "
       "plug-ins."},
      {"ENABLE_METAL", "Use Metal API graphics (affects all Quorvel plug-ins, DAW restart required)"},
      {"SHOW_TOOLTIP_ON_VALUE_CHANGE",
       "Show tooltip whenever a parameter value changes. This settings is used for all Quorvel plug-ins and will make "
       "the tooltip appear regardless if the parameter is changed from the UI or by some other means (eg. DAW "
       "automation or changing a preset)."},
      {"SHOW_TOOLTIP_ON_HOVER",
       "Show tooltip when hovering over a parameter control. This settings is used for all Quorvel plug-ins."},
  };
  for (const auto& [key, description] : global) {
    EXPECT_EQ(Find(*settings, kSettingsScopeGlobal, key)->m_sDescription, description) << key;
  }
  // REMEMBER_PARAMETER_LOCKS is left to the next test because its text depends on the product.
  const std::pair<const char*, const char*> product[] = {
      {"DEFAULT_PRESET_UUID", "Default preset"},
      {"LOCKED_PLUGIN_PARAMETERS", "Locked plug-in parameters"},
      {"ADDITIONAL_PRESET_PACKS_ADDED", "Added preset packs"},
      {"ADDITIONAL_PRESET_PACKS_HIDDEN", "Hidden preset packs"},
      {"DEFAULT_WINDOW_WIDTH", "Default window width"},
      {"DEFAULT_WINDOW_HEIGHT", "Default window height"},
  };
  for (const auto& [key, description] : product) {
    EXPECT_EQ(Find(*settings, kSettingsScopeProduct, key)->m_sDescription, description) << key;
  }
  std::atomic<bool> sidechainEnabled{true};
  DefineSidechainSetting(*settings, sidechainEnabled);
  EXPECT_EQ(settings->GetProductSetting("ENABLE_SIDECHAIN_SUPPORT").m_sDescription,
            "Enable External Sidechain support. Changing this setting requires a DAW restart for it to have effect.");
}

// Builds one registry per product, since the name enters both the description and the product file
// name.
TEST_F(SettingsKeysTest, RememberLocksDescriptionNamesTheProductTwice) {
  for (const char* product :
       {kProductNameComp, kProductNameDeesser, kProductNameEQ, kProductNameOutput, kProductNameInput}) {
    SCOPED_TRACE(product);
    auto settings = MakeRegistry(product);
    EXPECT_EQ(settings->GetProductSetting("REMEMBER_PARAMETER_LOCKS").m_sDescription,
              std::string("Remember locked parameters for new instances of ") + product +
                  ". If this setting is enabled, the most recent status for locked parameters is remembered for new "
                  "instances of the plug-in. If not enabled, new instances of " +
                  product + " will load with all parameters unlocked.");
    EXPECT_EQ(settings->GetScopeFileName(kSettingsScopeProduct), product);
  }
}

TEST_F(SettingsKeysTest, ScopeFileNames) {
  auto settings = MakeRegistry();
  EXPECT_EQ(settings->GetScopeFileName(kSettingsScopeGlobal), "Quorvel Global Settings");
  EXPECT_EQ(settings->GetScopeFileName(kSettingsScopePresetCollection), "Quorvel Preset Collection Settings");
  EXPECT_EQ(settings->GetScopeFileName(kSettingsScopePlatformGroup), "Quorvel Tarnel Settings");
  // 4 is kSettingsScopeCount, the first number past the last scope.
  EXPECT_EQ(settings->GetScopeFileName(4), "");
}

// Pins where the two hooks run. Each appends to calls, so the vector shows both their order and
// what was registered or passed at that moment.
TEST_F(SettingsKeysTest, HooksRunInTheirPlaceDuringConstruction) {
  std::vector<std::string> calls;
  SettingsModuleHooks hooks = SettingsModuleHooks::ForProduct(kProductNameComp);
  hooks.settingsInit = [&calls](CQuorvelSettings& settings) {
    // After the graphics setting, before the tooltips.
    calls.push_back("init:" + std::to_string(settings.GetScopeSettings(kSettingsScopeGlobal).size()));
  };
  hooks.setPluginFormatType = [&calls](int32_t format) { calls.push_back("format:" + std::to_string(format)); };
  hooks.defaultWindowWidth = 640;
  hooks.defaultLockedPluginParameters = {2, 5};
  const bool subPlugin = false;
  CQuorvelSettings settings(7, &subPlugin, hooks);
  // "init:3" means three global records exist: the two from DefineGlobalSettings and ENABLE_METAL.
  // The tooltip options are not in yet.
  EXPECT_EQ(calls, (std::vector<std::string>{"init:3", "format:7"}));
  EXPECT_EQ(settings.GetProductSetting("DEFAULT_WINDOW_WIDTH").GetInt(), 640);
  EXPECT_EQ(settings.GetProductSetting("LOCKED_PLUGIN_PARAMETERS").GetIntList(), (std::vector<int32_t>{2, 5}));
}

TEST_F(SettingsKeysTest, FormatTypeIsSetAfterTheTooltipsAndBeforeTheWindowSize) {
  size_t globalCount = 0;
  size_t productCount = 0;
  CQuorvelSettings* registry = nullptr;
  SettingsModuleHooks hooks = SettingsModuleHooks::ForProduct(kProductNameComp);
  // setPluginFormatType gets only a number, so settingsInit, which runs earlier, saves the
  // registry's address for it.
  hooks.settingsInit = [&registry](CQuorvelSettings& settings) { registry = &settings; };
  hooks.setPluginFormatType = [&](int32_t) {
    globalCount = registry->GetScopeSettings(kSettingsScopeGlobal).size();
    productCount = registry->GetScopeSettings(kSettingsScopeProduct).size();
  };
  CQuorvelSettings settings(0, nullptr, hooks);
  // Five means both tooltip options are already in: 2 + 1 + 2.
  EXPECT_EQ(globalCount, 5u);
  EXPECT_EQ(productCount, 5u);  // window width and height come after
}

// Sets both conditions, the sub-plug-in flag and the sidechain flag, so that the optional product
// records all appear.
TEST_F(SettingsKeysTest, ExtendedFeaturesGroupComesWithTheSubPluginFlag) {
  std::atomic<bool> sidechainFlag{true};
  SettingsModuleHooks hooks = SettingsModuleHooks::ForProduct(kProductNameComp);
  // The hook and the DefineSidechainSetting call below use the same flag, declared before the
  // registry so that it outlives it.
  hooks.sidechainSupportEnabled = &sidechainFlag;
  const bool subPlugin = true;
  CQuorvelSettings settings(0, &subPlugin, hooks);
  DefineSidechainSetting(settings, sidechainFlag);

  // In registration order. The sidechain controls row sits between SHOW_MULTISTATE and the input
  // peak meter, and the last number of the LU rows is the group: 1 for input, 2 for output.
  const Row ext[] = {
      {"SHOW_EXTENDED_FEATURES_SOUTH_PANEL", kSettingTypeBool, false, -1, true, kSettingSectionGeneral},
      {"SHOW_EXTENDED_FEATURES_WEST_PANEL", kSettingTypeBool, false, -1, true, kSettingSectionGeneral},
      {"SHOW_EXTENDED_FEATURES_EAST_PANEL", kSettingTypeBool, false, -1, true, kSettingSectionGeneral},
      {"SHOW_MULTISTATE", kSettingTypeBool, true, -1, false, kSettingSectionOutputPanel},
      {"SHOW_EXTENDED_FEATURES_SIDECHAIN_CONTROLS", kSettingTypeBool, true, -1, false, kSettingSectionInputPanel},
      {"EXTENDED_FEATURES_INPUT_PEAK_METER_TYPE", kSettingTypeInt, false, 1, false, kSettingSectionInputPanel,
       kSettingPresentationChoice},
      {"EXTENDED_FEATURES_INPUT_LEVEL_METER", kSettingTypeInt, false, 1, false, kSettingSectionInputPanel,
       kSettingPresentationChoice},
      {"EXTENDED_FEATURES_INPUT_LU_TYPE_MOMENTARY", kSettingTypeBool, true, -1, false, kSettingSectionInputPanel,
       kSettingPresentationPlain, 1},
      {"EXTENDED_FEATURES_INPUT_LU_TYPE_SHORT", kSettingTypeBool, true, -1, false, kSettingSectionInputPanel,
       kSettingPresentationPlain, 1},
      {"EXTENDED_FEATURES_INPUT_LU_TYPE_INTEGRATED", kSettingTypeBool, true, -1, false, kSettingSectionInputPanel,
       kSettingPresentationPlain, 1},
      {"EXTENDED_FEATURES_OUTPUT_GAIN_DIFFERENCE_METER", kSettingTypeBool, true, -1, false,
       kSettingSectionOutputPanel},
      {"EXTENDED_FEATURES_GAIN_MATCH_TARGET", kSettingTypeBool, false, -1, false, kSettingSectionOutputPanel},
      {"EXTENDED_FEATURES_OUTPUT_PEAK_METER_TYPE", kSettingTypeInt, false, 1, false, kSettingSectionOutputPanel,
       kSettingPresentationChoice},
      {"EXTENDED_FEATURES_OUTPUT_LEVEL_METER", kSettingTypeInt, false, 1, false, kSettingSectionOutputPanel,
       kSettingPresentationChoice},
      {"EXTENDED_FEATURES_OUTPUT_LU_TYPE_MOMENTARY", kSettingTypeBool, true, -1, false, kSettingSectionOutputPanel,
       kSettingPresentationPlain, 2},
      {"EXTENDED_FEATURES_OUTPUT_LU_TYPE_SHORT", kSettingTypeBool, true, -1, false, kSettingSectionOutputPanel,
       kSettingPresentationPlain, 2},
      {"EXTENDED_FEATURES_OUTPUT_LU_TYPE_INTEGRATED", kSettingTypeBool, true, -1, false, kSettingSectionOutputPanel,
       kSettingPresentationPlain, 2},
      {"EXTENDED_FEATURES_OUTPUT_LUFS_TARGET", kSettingTypeInt, false, 76666, true, kSettingSectionGeneral},
  };
  // Eight base rows, 18 extended rows and the sidechain switch make 27. kLockedExtended comes
  // fourth, because DefineGlobalSettings adds it before the packs.
  std::vector<Row> rows{kPresetUuid, kRememberLocks, kLockedPlugin, kLockedExtended, kPacksAdded, kPacksHidden,
                        kWindowWidth, kWindowHeight};
  rows.insert(rows.end(), std::begin(ext), std::end(ext));
  rows.push_back(kSidechain);
  ExpectRows(settings, kSettingsScopeProduct, rows);

  EXPECT_EQ(settings.GetGlobalSetting("SHOW_TOOLTIPS_FOR_BUTTONS_IN_MENU_BAR").m_sDescription,
            "Show tooltips for buttons in the menu bar and Extended Features. This setting affects all Quorvel "
            "plug-ins.");
  EXPECT_EQ(settings.GetProductSetting("EXTENDED_FEATURES_OUTPUT_GAIN_DIFFERENCE_METER").m_sDescription,
            "Show Gain Difference meter. This setting will also show/hide the Gain Match buttons.");
  const std::map<int32_t, std::string> peakNames{{0, "Off"}, {1, "Peak"}, {2, "True Peak"}};
  const std::map<int32_t, std::string> levelNames{{0, "Off"}, {1, "RMS"}, {2, "LUFS"}};
  EXPECT_EQ(settings.GetProductSetting("EXTENDED_FEATURES_INPUT_PEAK_METER_TYPE").m_mValueNames, peakNames);
  EXPECT_EQ(settings.GetProductSetting("EXTENDED_FEATURES_OUTPUT_PEAK_METER_TYPE").m_mValueNames, peakNames);
  EXPECT_EQ(settings.GetProductSetting("EXTENDED_FEATURES_INPUT_LEVEL_METER").m_mValueNames, levelNames);
  EXPECT_EQ(settings.GetProductSetting("EXTENDED_FEATURES_OUTPUT_LEVEL_METER").m_mValueNames, levelNames);
  EXPECT_EQ(settings.GetProductSetting("SHOW_MULTISTATE").m_sDescription, "Show A/B/C/D buttons on output panel");
  EXPECT_EQ(settings.GetProductSetting("EXTENDED_FEATURES_OUTPUT_LUFS_TARGET").m_sDescription, "Lufs target");
}

// The counterpart of the test above: hooks that differ from the defaults must show in the
// presence, text or value of a record.
TEST_F(SettingsKeysTest, ExtendedFeaturesFollowTheModuleHooks) {
  // A false flag leaves the sidechain controls row out, while a null pointer in the hook would
  // keep it.
  std::atomic<bool> sidechainFlag{false};
  SettingsModuleHooks hooks = SettingsModuleHooks::ForProduct(kProductNameEQ);
  hooks.sidechainSupportEnabled = &sidechainFlag;
  hooks.gainDifferenceMeterCoversBypass = true;
  hooks.defaultInputLevelMeter = 2;
  hooks.defaultOutputLuShort = false;
  hooks.defaultLockedExtendedParameters = {4};
  const bool subPlugin = true;
  CQuorvelSettings settings(0, &subPlugin, hooks);

  EXPECT_EQ(settings.GetProductSetting("SHOW_EXTENDED_FEATURES_SIDECHAIN_CONTROLS").m_sKey, "UNKNOWN");
  EXPECT_EQ(settings.GetProductSetting("EXTENDED_FEATURES_OUTPUT_GAIN_DIFFERENCE_METER").m_sDescription,
            "Show Gain Difference meter. This setting will also show/hide the Gain Match buttons as well as the "
            "Bypass button.");
  EXPECT_TRUE(settings.GetProductSetting("EXTENDED_FEATURES_OUTPUT_GAIN_DIFFERENCE_METER").GetBool());
  EXPECT_EQ(settings.GetProductSetting("EXTENDED_FEATURES_INPUT_LEVEL_METER").GetInt(), 2);
  EXPECT_FALSE(settings.GetProductSetting("EXTENDED_FEATURES_OUTPUT_LU_TYPE_SHORT").GetBool());
  EXPECT_EQ(settings.GetProductSetting("LOCKED_EXTENDED_FEATURES_PARAMETERS").GetIntList(), std::vector<int32_t>{4});
}

// Plants files before the registry is built and then looks only at raw records, which shows that
// construction itself loads the values.
TEST_F(SettingsKeysTest, StoredValuesLoadAtConstruction) {
  Plant("Quorvel Global Settings", PreferencesDocument(R"("SHOW_TOOLTIP_ON_HOVER": false, "ENABLE_METAL": false)"));
  Plant(kProductNameComp, PreferencesDocument(R"("DEFAULT_WINDOW_WIDTH": 1024, "DEFAULT_PRESET_UUID": "abc",
      "LOCKED_PLUGIN_PARAMETERS": [1, 3], "ADDITIONAL_PRESET_PACKS_HIDDEN": ["Pack"], "REMEMBER_PARAMETER_LOCKS": false)"));
  // Set to the opposite of the stored value, so the last check can pass only if the constructor
  // wrote the flag.
  g_bUseMetalGraphics = true;
  auto settings = MakeRegistry();
  const std::deque<CQuorvelSetting>& product = settings->GetScopeSettings(kSettingsScopeProduct);
  const std::deque<CQuorvelSetting>& global = settings->GetScopeSettings(kSettingsScopeGlobal);
  // Positions follow the product table without the sub-plug-in record: 0 preset UUID, 1 remember
  // locks, 2 locked parameters, 4 hidden packs, 5 window width. Position 3, the added packs, has
  // nothing stored.
  EXPECT_EQ(product[0].m_sValue, "abc");
  EXPECT_FALSE(product[1].m_bValue);
  EXPECT_EQ(product[2].m_viValues, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(product[4].m_vsValues, std::vector<std::string>{"Pack"});
  EXPECT_EQ(product[5].m_iValue, 1024);
  // Position 2 is ENABLE_METAL and 4 is SHOW_TOOLTIP_ON_HOVER; both default to true, so false must
  // come from the file.
  EXPECT_FALSE(global[2].m_bValue);
  EXPECT_FALSE(global[4].m_bValue);  // the tooltip options load too, so a save keeps them
  EXPECT_FALSE(g_bUseMetalGraphics);
}

TEST_F(SettingsKeysTest, GraphicsFlagCopiesTheMetalSetting) {
  // Starts from false, so true proves the copy; nothing is stored and ENABLE_METAL defaults to
  // true.
  g_bUseMetalGraphics = false;
  auto settings = MakeRegistry();
  EXPECT_TRUE(g_bUseMetalGraphics);
}

TEST_F(SettingsKeysTest, StoredSidechainOffClearsTheProcessFlagForLaterInstances) {
  std::atomic<bool> sidechainEnabled{true};
  Plant(kProductNameComp, PreferencesDocument(R"("ENABLE_SIDECHAIN_SUPPORT": false)"));
  auto first = MakeRegistry();
  DefineSidechainSetting(*first, sidechainEnabled);
  EXPECT_FALSE(sidechainEnabled);
  // The record stays registered although it is off: the flag was still set when the call began.
  EXPECT_EQ(first->GetProductSetting("ENABLE_SIDECHAIN_SUPPORT").m_sKey, "ENABLE_SIDECHAIN_SUPPORT");

  // The file now says true, but the flag is already clear, so DefineSidechainSetting returns
  // before registering and the stored value is not consulted.
  Plant(kProductNameComp, PreferencesDocument(R"("ENABLE_SIDECHAIN_SUPPORT": true)"));
  auto later = MakeRegistry();
  DefineSidechainSetting(*later, sidechainEnabled);
  EXPECT_FALSE(sidechainEnabled);
  EXPECT_EQ(later->GetProductSetting("ENABLE_SIDECHAIN_SUPPORT").m_sKey, "UNKNOWN");
}

TEST_F(SettingsKeysTest, DawControlMaskWithAnOldBitBecomesAllInMemoryOnly) {
  // The stored values 4, 16, 64 and 128 each hold exactly one old bit and give 255. 3 and 43 (32 +
  // 8 + 2 + 1) hold none and are kept, and 0 stays 0 instead of turning into the default.
  const struct {
    const char* stored;  // empty: no file
    int32_t expected;
  } cases[] = {{"", 255}, {"3", 3}, {"4", 255}, {"16", 255}, {"64", 255}, {"128", 255}, {"43", 43}, {"0", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // Removes the file of the previous case; the call does nothing when there is none.
    std::filesystem::remove(PathOf("Quorvel Tarnel Settings"));
    std::string file;
    if (*c.stored) {
      file = PreferencesDocument(std::string(R"("DAW_FEATURES_SETTINGS": )") + c.stored);
      Plant("Quorvel Tarnel Settings", file);
    }
    auto settings = MakeRegistry();
    settings->DefineDawFeaturesSetting();
    // Taken from the scope directly, since a lookup loads the value from the file again.
    const CQuorvelSetting& mask = settings->GetScopeSettings(kSettingsScopePlatformGroup).front();
    EXPECT_EQ(mask.m_iValue, c.expected);
    EXPECT_TRUE(mask.m_bHidden);
    EXPECT_EQ(mask.m_sDescription, "DAW Control");
    if (*c.stored) {
      // The file must match its planted text exactly, which shows that the new mask was not saved.
      EXPECT_EQ(ReadText(PathOf("Quorvel Tarnel Settings")), file);
    }
  }
}

TEST_F(SettingsKeysTest, PresetCollectionGroupAndItsWindowRule) {
  // Sizes around the limits: 459 or 469 on one side sends both sides to 1200 by 880, while exactly
  // 460 by 470 is kept.
  const struct {
    const char* stored;
    int32_t width;
    int32_t height;
  } cases[] = {
      {"", 1200, 880},
      {R"("PRESET_COLLECTION_WINDOW_WIDTH": 500, "PRESET_COLLECTION_WINDOW_HEIGHT": 600)", 500, 600},
      {R"("PRESET_COLLECTION_WINDOW_WIDTH": 459, "PRESET_COLLECTION_WINDOW_HEIGHT": 600)", 1200, 880},
      {R"("PRESET_COLLECTION_WINDOW_WIDTH": 900, "PRESET_COLLECTION_WINDOW_HEIGHT": 469)", 1200, 880},
      {R"("PRESET_COLLECTION_WINDOW_WIDTH": 460, "PRESET_COLLECTION_WINDOW_HEIGHT": 470)", 460, 470},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // The creator name is planted in every case, so the file exists even for the empty one; the
    // comma is added only when other members come before it.
    Plant("Quorvel Preset Collection Settings",
          PreferencesDocument(std::string(c.stored) + (*c.stored ? ", " : "") +
                              R"("PRESET_COLLECTION_PRESET_CREATOR_NAME": "Ana")"));
    // Reset for each case, or a result left by the previous one could hide that nothing was
    // published.
    g_iPresetCollectionWindowWidth = -1;
    g_iPresetCollectionWindowHeight = -1;
    auto settings = MakeRegistry();
    settings->DefinePresetCollectionSettings();
    EXPECT_EQ(g_iPresetCollectionWindowWidth, c.width);
    EXPECT_EQ(g_iPresetCollectionWindowHeight, c.height);
    // The creator name is the last row, so this also shows that loading goes through to the end of
    // the scope.
    EXPECT_EQ(settings->GetScopeSettings(kSettingsScopePresetCollection).back().m_sValue, "Ana");
  }
}

TEST_F(SettingsKeysTest, PresetCollectionRowsInOrder) {
  auto settings = MakeRegistry();
  settings->DefinePresetCollectionSettings();
  // 21 keys in the order of the rows array in the definer; the two must be changed together.
  const std::vector<std::string> keys = {
      "PRESET_COLLECTION_SHOW_DELETE_DIALOG",    "PRESET_COLLECTION_SHOW_OVERWRITE_DIALOG",
      "PRESET_COLLECTION_SHOW_RESTORE_DIALOG",   "PRESET_COLLECTION_SHOW_GROUP_EDIT_DIALOG",
      "PRESET_COLLECTION_SHOW_REMOVE_ALL_TAGS_DIALOG", "PRESET_COLLECTION_SHOW_IMAGES",
      "PRESET_COLLECTION_WINDOW_WIDTH",          "PRESET_COLLECTION_WINDOW_HEIGHT",
      "PRESET_COLLECTION_TAG_LIST_HEIGHT",       "PRESET_COLLECTION_SHOW_LIST_VIEW",
      "PRESET_COLLECTION_SHOW_INFO_PANEL",       "PRESET_COLLECTION_SHOW_TAG_LIST",
      "PRESET_COLLECTION_SHOW_REGULAR_TAGS",     "PRESET_COLLECTION_SHOW_MODULE_TAGS",
      "PRESET_COLLECTION_SHOW_ITEM_IN_LIST",     "PRESET_COLLECTION_SORT_UP",
      "PRESET_COLLECTION_SORT_BY",               "PRESET_COLLECTION_GROUP_EDIT_APPEND_NAME",
      "PRESET_COLLECTION_GROUP_EDIT_APPEND_DESCRIPTION", "PRESET_COLLECTION_ADD_IMPORT_TAG",
      "PRESET_COLLECTION_PRESET_CREATOR_NAME",
  };
  EXPECT_EQ(KeysOf(*settings, kSettingsScopePresetCollection), keys);
  for (const CQuorvelSetting& setting : settings->GetScopeSettings(kSettingsScopePresetCollection)) {
    SCOPED_TRACE(setting.m_sKey);
    // None of the rows gets a hint, so all stay visible and keep the default section.
    EXPECT_FALSE(setting.m_bHidden);
    EXPECT_EQ(setting.m_iSection, kSettingSectionGeneral);
    if (setting.m_iType == kSettingTypeBool) {
      EXPECT_TRUE(setting.m_bValue);
    }
  }
  EXPECT_EQ(settings->GetPresetCollectionSetting("PRESET_COLLECTION_SHOW_ITEM_IN_LIST").GetIntList(),
            (std::vector<int32_t>{1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(settings->GetPresetCollectionSetting("PRESET_COLLECTION_SORT_UP").GetIntList(),
            (std::vector<int32_t>{1, 1, 1, 0, 1, 1, 1}));
  EXPECT_EQ(settings->GetPresetCollectionSetting("PRESET_COLLECTION_SORT_BY").GetInt(), 3);
  EXPECT_EQ(settings->GetPresetCollectionSetting("PRESET_COLLECTION_TAG_LIST_HEIGHT").GetInt(), 148);
  EXPECT_EQ(settings->GetPresetCollectionSetting("PRESET_COLLECTION_ADD_IMPORT_TAG").m_sDescription,
            "Add timestamp tag when importing preset(s)");
}

}  // namespace
