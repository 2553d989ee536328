// Every setting of the registry: key, scope, type, default, hints and
// description, registered in the order the files and settings lists expect.

#include <map>
#include <string>
#include <vector>

#include "platform/settings/CQuorvelSettings.h"

namespace {

// Fills the registry's scopes with their records. The definers build a record from key,
// description and default, append it to its scope and look it up once, which brings in the value
// stored in the scope's file. Texts, defaults and conditional rows depend on m_Hooks and
// m_bSubPluginFlag, so both must be set before a definer runs. Three functions also pass a loaded
// value on to process-wide state: the Metal flag, the Preset Collection window size and the
// sidechain flag. Registration order matters, because the scopes keep it and the tests compare it.
constexpr const char* kLuGroupName = "LU types";
// Input and output toggles carry the same group name, so only these numbers keep the two sets
// apart.
constexpr int32_t kInputLuGroup = 1;
constexpr int32_t kOutputLuGroup = 2;
// Any of these bits in a stored DAW-control mask means an old mask: enable all.
constexpr int32_t kDawFeaturesLegacyBits = 0x04 | 0x10 | 0x40 | 0x80;
// The low eight bits. The value contains the old bits itself (4 + 16 + 64 + 128 = 212), so a
// stored 255 meets the old-mask test and is set to 255 again, which changes nothing.
constexpr int32_t kDawFeaturesAll = 255;
// Smallest accepted size; the test uses <, so exactly 460 by 470 still passes.
constexpr int32_t kPresetCollectionMinWidth = 460;
constexpr int32_t kPresetCollectionMinHeight = 470;
constexpr int32_t kPresetCollectionDefaultWidth = 1200;
constexpr int32_t kPresetCollectionDefaultHeight = 880;

// Works on its own copy, so it can wrap a temporary and hand back a record that is complete before
// it is registered.
CQuorvelSetting Hidden(CQuorvelSetting setting) {
  setting.m_bHidden = true;
  return setting;
}

CQuorvelSetting InSection(CQuorvelSetting setting, int32_t section) {
  setting.m_iSection = section;
  return setting;
}

}  // namespace

// Fills the product scope and the global scope in turn. A record is registered first and then
// looked up; the lookup returns a reference to the record held in the scope, so a hint written
// through it stays. The key in the lookup must match the registered one: for an unknown key the
// reference is to the placeholder, and the hint would land there.
void CQuorvelSettings::DefineGlobalSettings() {
  const std::string& product = m_Hooks.productName;

  RegisterProductSetting(CQuorvelSetting("DEFAULT_PRESET_UUID", "Default preset", ""));
  GetProductSetting("DEFAULT_PRESET_UUID").m_bHidden = true;

  // The parentheses are needed because + binds tighter than ?:. The text reads "in the menu bar.
  // This setting" without the flag and "in the menu bar and Extended Features. This setting" with
  // it.
  const std::string tooltipsDescription = std::string("Show tooltips for buttons in the menu bar") +
                                          (m_bSubPluginFlag ? " and Extended Features" : "") +
                                          ". This setting affects all Quorvel plug-ins.";
  AppendSetting(kSettingsScopeGlobal, CQuorvelSetting("SHOW_TOOLTIPS_FOR_BUTTONS_IN_MENU_BAR", tooltipsDescription, true));
  GetGlobalSetting("SHOW_TOOLTIPS_FOR_BUTTONS_IN_MENU_BAR").m_iSection = kSettingSectionMenuBar;

  RegisterProductSetting(CQuorvelSetting(
      "REMEMBER_PARAMETER_LOCKS",
      "Remember locked parameters for new instances of " + product +
          ". If this setting is enabled, the most recent status for locked parameters is remembered for new "
          "instances of the plug-in. If not enabled, new instances of " +
          product + " will load with all parameters unlocked.",
      true));
  GetProductSetting("REMEMBER_PARAMETER_LOCKS").m_iSection = kSettingSectionParameterLocks;

  AppendSetting(kSettingsScopeGlobal,
                CQuorvelSetting("DISREGARD_FROM_LOCKED_PARAMETERS_WHEN_COMPARING_PRESETS",
                                "Disregard from locked parameters when detecting a preset as changed. This setting "
                                "affects all Quorvel plug-ins.",
                                true));
  GetGlobalSetting("DISREGARD_FROM_LOCKED_PARAMETERS_WHEN_COMPARING_PRESETS").m_iSection =
      kSettingSectionParameterLocks;

  RegisterProductSetting(
      CQuorvelSetting("LOCKED_PLUGIN_PARAMETERS", "Locked plug-in parameters", m_Hooks.defaultLockedPluginParameters));
  GetProductSetting("LOCKED_PLUGIN_PARAMETERS").m_bHidden = true;

  // Must stay between LOCKED_PLUGIN_PARAMETERS and the preset pack records. With the flag set, the
  // packs move from positions 3 and 4 of the product scope to 4 and 5.
  if (m_bSubPluginFlag) {
    RegisterProductSetting(CQuorvelSetting("LOCKED_EXTENDED_FEATURES_PARAMETERS",
                                           "Locked Extended Features parameters",
                                           m_Hooks.defaultLockedExtendedParameters));
    GetProductSetting("LOCKED_EXTENDED_FEATURES_PARAMETERS").m_bHidden = true;
  }

  // The explicit element type makes this a string list even though it is empty; the locked
  // parameters above are integer lists.
  RegisterProductSetting(
      CQuorvelSetting("ADDITIONAL_PRESET_PACKS_ADDED", "Added preset packs", std::vector<std::string>()));
  GetProductSetting("ADDITIONAL_PRESET_PACKS_ADDED").m_bHidden = true;
  RegisterProductSetting(
      CQuorvelSetting("ADDITIONAL_PRESET_PACKS_HIDDEN", "Hidden preset packs", std::vector<std::string>()));
  GetProductSetting("ADDITIONAL_PRESET_PACKS_HIDDEN").m_bHidden = true;
}

void CQuorvelSettings::DefineGraphicsSetting() {
  AppendSetting(kSettingsScopeGlobal,
                CQuorvelSetting("ENABLE_METAL",
                                "Use Metal API graphics (affects all Quorvel plug-ins, DAW restart required)", true));
  GetGlobalSetting("ENABLE_METAL").m_iSection = kSettingSectionGraphics;
  // The lookup reads the file again and its result is copied to the process-wide flag, so a new
  // registry overwrites what an earlier one left there. A later change of the record does not
  // reach the flag through this code.
  g_bUseMetalGraphics = GetGlobalSetting("ENABLE_METAL").GetBool();
}

void CQuorvelSettings::DefineTooltipSettings() {
  // Loaded right away, unlike the other user options' lookups, so that a save
  // writes the stored values back rather than the defaults.
  AppendAndLoad(kSettingsScopeGlobal,
                InSection(CQuorvelSetting("SHOW_TOOLTIP_ON_VALUE_CHANGE",
                                          "Show tooltip whenever a parameter value changes. This settings is used for "
                                          "all Quorvel plug-ins and will make the tooltip appear regardless if the "
                                          "parameter is changed from the UI or by some other means (eg. DAW "
                                          "automation or changing a preset).",
                                          false),
                          kSettingSectionTooltips));
  AppendAndLoad(kSettingsScopeGlobal,
                InSection(CQuorvelSetting("SHOW_TOOLTIP_ON_HOVER",
                                          "Show tooltip when hovering over a parameter control. This settings is "
                                          "used for all Quorvel plug-ins.",
                                          true),
                          kSettingSectionTooltips));
}

void CQuorvelSettings::DefineWindowSizeSettings() {
  RegisterProductSetting(Hidden(CQuorvelSetting("DEFAULT_WINDOW_WIDTH", "Default window width",
                                                m_Hooks.defaultWindowWidth)));
  // Called for its side effect, the loading of the stored width; the returned reference is not
  // needed. Without it the record would keep the hook's default until the first lookup, and a save
  // before then would write that default to the file.
  GetProductSetting("DEFAULT_WINDOW_WIDTH");
  RegisterProductSetting(Hidden(CQuorvelSetting("DEFAULT_WINDOW_HEIGHT", "Default window height",
                                                m_Hooks.defaultWindowHeight)));
  GetProductSetting("DEFAULT_WINDOW_HEIGHT");
}

// Registers the meter, panel and button options in the product scope. Of the local helpers, choice
// prepares an integer picked from named values, luType prepares one switch of an LU group, and add
// registers a record and loads it.
void CQuorvelSettings::DefineExtendedFeaturesSettings() {
  // The map keys are the integers stored in the file, so renumbering a name would change what
  // stored settings mean.
  const std::map<int32_t, std::string> peakMeterNames{{0, "Off"}, {1, "Peak"}, {2, "True Peak"}};
  const std::map<int32_t, std::string> levelMeterNames{{0, "Off"}, {1, "RMS"}, {2, "LUFS"}};
  // A null pointer counts as enabled; only an existing flag that is false leaves the sidechain row
  // out.
  const bool sidechainEnabled = m_Hooks.sidechainSupportEnabled == nullptr || m_Hooks.sidechainSupportEnabled->load();

  auto choice = [](CQuorvelSetting setting, int32_t section, const std::map<int32_t, std::string>& names) {
    setting.m_iSection = section;
    setting.m_iPresentation = kSettingPresentationChoice;
    setting.m_mValueNames = names;
    return setting;
  };
  auto luType = [](const char* key, const char* description, bool defaultValue, int32_t section, int32_t group) {
    CQuorvelSetting setting(key, description, defaultValue);
    setting.m_iSection = section;
    setting.m_iGroup = group;
    setting.m_sGroupName = kLuGroupName;
    return setting;
  };
  // The lookup is by key and takes the first match, so a key used twice would load the first
  // record again and leave the second at its default.
  auto add = [this](const CQuorvelSetting& setting) {
    RegisterProductSetting(setting);
    GetProductSetting(setting.m_sKey);
  };

  add(Hidden(CQuorvelSetting("SHOW_EXTENDED_FEATURES_SOUTH_PANEL", "Show south Extended Features panel", false)));
  add(Hidden(CQuorvelSetting("SHOW_EXTENDED_FEATURES_WEST_PANEL", "Show west Extended Features panel", false)));
  add(Hidden(CQuorvelSetting("SHOW_EXTENDED_FEATURES_EAST_PANEL", "Show east Extended Features panel", false)));
  add(InSection(CQuorvelSetting("SHOW_MULTISTATE", "Show A/B/C/D buttons on output panel", true),
            kSettingSectionOutputPanel));
  // Decided once, while the group is registered. When the row is left out, a lookup of its key
  // returns the placeholder.
  if (sidechainEnabled) {
    add(InSection(CQuorvelSetting("SHOW_EXTENDED_FEATURES_SIDECHAIN_CONTROLS",
                              "Show External Sidechain controls. This setting shows/hides the External Sidechain "
                              "meters and controls located on the Input Panel.",
                              m_Hooks.defaultShowSidechainControls),
              kSettingSectionInputPanel));
  }
  add(choice(CQuorvelSetting("EXTENDED_FEATURES_INPUT_PEAK_METER_TYPE", "Peak meter", int32_t{1}),
             kSettingSectionInputPanel, peakMeterNames));
  add(choice(CQuorvelSetting("EXTENDED_FEATURES_INPUT_LEVEL_METER", "Level meter type", m_Hooks.defaultInputLevelMeter),
             kSettingSectionInputPanel, levelMeterNames));
  add(luType("EXTENDED_FEATURES_INPUT_LU_TYPE_MOMENTARY", "Momentary", m_Hooks.defaultInputLuMomentary,
             kSettingSectionInputPanel, kInputLuGroup));
  add(luType("EXTENDED_FEATURES_INPUT_LU_TYPE_SHORT", "Short", m_Hooks.defaultInputLuShort, kSettingSectionInputPanel,
             kInputLuGroup));
  add(luType("EXTENDED_FEATURES_INPUT_LU_TYPE_INTEGRATED", "Integrated", m_Hooks.defaultInputLuIntegrated,
             kSettingSectionInputPanel, kInputLuGroup));
  // Wrapped in std::string because + cannot join two character pointers. The hook changes only the
  // end of the sentence: a full stop, or the mention of the Bypass button.
  add(InSection(CQuorvelSetting("EXTENDED_FEATURES_OUTPUT_GAIN_DIFFERENCE_METER",
                            std::string("Show Gain Difference meter. This setting will also show/hide the Gain Match "
                                        "buttons") +
                                (m_Hooks.gainDifferenceMeterCoversBypass ? " as well as the Bypass button." : "."),
                            true),
            kSettingSectionOutputPanel));
  add(InSection(CQuorvelSetting("EXTENDED_FEATURES_GAIN_MATCH_TARGET",
                            "Show Target button among the Gain Match buttons. If this setting is enabled, the Target "
                            "button will be available when the output level meter type is LUFS, and the Gain "
                            "Difference Meter is enabled.",
                            false),
            kSettingSectionOutputPanel));
  add(choice(CQuorvelSetting("EXTENDED_FEATURES_OUTPUT_PEAK_METER_TYPE", "Peak meter", int32_t{1}),
             kSettingSectionOutputPanel, peakMeterNames));
  add(choice(
      CQuorvelSetting("EXTENDED_FEATURES_OUTPUT_LEVEL_METER", "Level meter type", m_Hooks.defaultOutputLevelMeter),
      kSettingSectionOutputPanel, levelMeterNames));
  add(luType("EXTENDED_FEATURES_OUTPUT_LU_TYPE_MOMENTARY", "Momentary", m_Hooks.defaultOutputLuMomentary,
             kSettingSectionOutputPanel, kOutputLuGroup));
  add(luType("EXTENDED_FEATURES_OUTPUT_LU_TYPE_SHORT", "Short", m_Hooks.defaultOutputLuShort,
             kSettingSectionOutputPanel, kOutputLuGroup));
  add(luType("EXTENDED_FEATURES_OUTPUT_LU_TYPE_INTEGRATED", "Integrated", m_Hooks.defaultOutputLuIntegrated,
             kSettingSectionOutputPanel, kOutputLuGroup));
  add(Hidden(CQuorvelSetting("EXTENDED_FEATURES_OUTPUT_LUFS_TARGET", "Lufs target", int32_t{76666})));
}

void CQuorvelSettings::DefinePresetCollectionSettings() {
  auto enabled = [](const char* key, const char* description) { return CQuorvelSetting(key, description, true); };
  // The array order becomes the order in the scope. The type of the default fixes the type of the
  // record: bool, integer, integer list or, in the last row, string.
  const CQuorvelSetting rows[] = {
      enabled("PRESET_COLLECTION_SHOW_DELETE_DIALOG", "Warn when deleting presets"),
      enabled("PRESET_COLLECTION_SHOW_OVERWRITE_DIALOG", "Warn when overwriting presets"),
      enabled("PRESET_COLLECTION_SHOW_RESTORE_DIALOG", "Warn when reverting factory presets"),
      enabled("PRESET_COLLECTION_SHOW_GROUP_EDIT_DIALOG", "Warn when changing presets in group edit mode"),
      enabled("PRESET_COLLECTION_SHOW_REMOVE_ALL_TAGS_DIALOG", "Warn when clearing presets of tags"),
      enabled("PRESET_COLLECTION_SHOW_IMAGES", "Show images in info panel in Preset Collection"),
      CQuorvelSetting("PRESET_COLLECTION_WINDOW_WIDTH", "Width of the Preset Collection window",
                      kPresetCollectionDefaultWidth),
      CQuorvelSetting("PRESET_COLLECTION_WINDOW_HEIGHT", "Height of the Preset Collection window",
                      kPresetCollectionDefaultHeight),
      CQuorvelSetting("PRESET_COLLECTION_TAG_LIST_HEIGHT", "Height of the tag list in the main view", int32_t{148}),
      enabled("PRESET_COLLECTION_SHOW_LIST_VIEW", "Show list or tile view"),
      enabled("PRESET_COLLECTION_SHOW_INFO_PANEL", "Show info panel"),
      enabled("PRESET_COLLECTION_SHOW_TAG_LIST", "Show tag list"),
      enabled("PRESET_COLLECTION_SHOW_REGULAR_TAGS", "Show regular tags"),
      enabled("PRESET_COLLECTION_SHOW_MODULE_TAGS", "Show module tags"),
      CQuorvelSetting("PRESET_COLLECTION_SHOW_ITEM_IN_LIST", "Should items be shown in list",
                      std::vector<int32_t>{1, 1, 1, 1, 1, 1}),
      CQuorvelSetting("PRESET_COLLECTION_SORT_UP", "Should the options sort up or down",
                      std::vector<int32_t>{1, 1, 1, 0, 1, 1, 1}),
      CQuorvelSetting("PRESET_COLLECTION_SORT_BY", "What option to sort by", int32_t{3}),
      enabled("PRESET_COLLECTION_GROUP_EDIT_APPEND_NAME",
              "Should group edit name change append or replace the name in selected presets"),
      enabled("PRESET_COLLECTION_GROUP_EDIT_APPEND_DESCRIPTION",
              "Should group edit name change append or replace the description in selected presets"),
      enabled("PRESET_COLLECTION_ADD_IMPORT_TAG", "Add timestamp tag when importing preset(s)"),
      CQuorvelSetting("PRESET_COLLECTION_PRESET_CREATOR_NAME", "Creator name used when exporting presets", ""),
  };
  // Every row is loaded, so that a save writes the stored values back.
  for (const CQuorvelSetting& row : rows) AppendAndLoad(kSettingsScopePresetCollection, row);

  int32_t width = GetPresetCollectionSetting("PRESET_COLLECTION_WINDOW_WIDTH").GetInt();
  int32_t height = GetPresetCollectionSetting("PRESET_COLLECTION_WINDOW_HEIGHT").GetInt();
  // One side below its minimum drops both, so the window gets a matching pair: 900 by 469 becomes
  // 1200 by 880, not 900 by 880. Only the local values change; the records keep the stored
  // numbers.
  if (width < kPresetCollectionMinWidth || height < kPresetCollectionMinHeight) {
    width = kPresetCollectionDefaultWidth;
    height = kPresetCollectionDefaultHeight;
  }
  g_iPresetCollectionWindowWidth = width;
  g_iPresetCollectionWindowHeight = height;
}

void CQuorvelSettings::DefineDawFeaturesSetting() {
  CQuorvelSetting& mask = AppendAndLoad(
      kSettingsScopePlatformGroup, Hidden(CQuorvelSetting("DAW_FEATURES_SETTINGS", "DAW Control", kDawFeaturesAll)));
  // The parentheses are needed because != binds tighter than &. A stored 4 (0x04) becomes 255,
  // while 43 (32 + 8 + 2 + 1) has no old bit and stays, as does 0.
  if ((mask.GetInt() & kDawFeaturesLegacyBits) != 0) mask.SetInt(kDawFeaturesAll);  // in memory only
}

// Works as a one-way switch: a stored false clears the flag, and nothing here sets it again. It
// uses only the registry's public methods, so it can run after the constructor.
void DefineSidechainSetting(CQuorvelSettings& settings, std::atomic<bool>& sidechainSupportEnabled) {
  // With the flag clear nothing is registered, so lookups of this key return the placeholder.
  if (!sidechainSupportEnabled.load()) return;
  CQuorvelSetting setting =
      MakeBoolSetting("ENABLE_SIDECHAIN_SUPPORT",
                      "Enable External Sidechain support. Changing this setting requires a DAW restart for it to "
                      "have effect.",
                      true);
  setting.m_iSection = kSettingSectionSidechain;
  settings.RegisterProductSetting(setting);
  // The lookup loads the stored value; with nothing stored, the default true holds and the flag
  // stays set.
  if (!settings.GetProductSetting("ENABLE_SIDECHAIN_SUPPORT").GetBool()) sidechainSupportEnabled = false;
}
