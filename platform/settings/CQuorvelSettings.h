#pragma once
// The settings registry of one effect instance: the user settings of four
// scopes, each stored in one JSON preferences file in the user's maker folder.
//
// Every lookup rereads its scope's file (instances and processes share the
// files); a save writes a whole new file and renames it over the old one. No
// operation shows a message or throws for bad file contents.
//
// Threads: no lock. Lookups and setters of one scope must not run on two
// threads at once; different scopes may.

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/settings/CQuorvelSetting.h"
#include "platform/settings/SettingsModuleHooks.h"

// Scopes; each is one file.
enum : uint32_t {
  kSettingsScopeProduct = 0,           // "<product name>.txt"
  kSettingsScopeGlobal = 1,            // "Quorvel Global Settings.txt"
  kSettingsScopePresetCollection = 2,  // "Quorvel Preset Collection Settings.txt"
  kSettingsScopePlatformGroup = 3,     // "Quorvel Tarnel Settings.txt"
  kSettingsScopeCount = 4,
};

// Process-wide values the definers fill.
extern std::atomic<bool> g_bUseMetalGraphics;                // copy of ENABLE_METAL; initially false
extern std::atomic<int32_t> g_iPresetCollectionWindowWidth;  // initially -1
extern std::atomic<int32_t> g_iPresetCollectionWindowHeight;  // initially -1

class CQuorvelSettings {
 public:
  // pSubPluginFlag points at the model's sub-plug-in flag (the member of its
  // plug-in format settings); null reads as clear. It is read only here.
  // This constructor is ConstructSettingsRegistry: the effect owns the
  // registry through a unique_ptr, so no separate construction on storage it
  // allocated is needed.
  CQuorvelSettings(int32_t pluginFormat, const bool* pSubPluginFlag, SettingsModuleHooks hooks);
  ~CQuorvelSettings() = default;

  CQuorvelSettings(const CQuorvelSettings&) = delete;
  CQuorvelSettings& operator=(const CQuorvelSettings&) = delete;

  // The registered record of the key in the scope with its stored value
  // loaded, or the placeholder (key "UNKNOWN") for an unknown key or a scope
  // above 3. The reference stays valid for the registry's lifetime.
  CQuorvelSetting& ReadPreferencesFile(const std::string& key, uint32_t scope);
  CQuorvelSetting& GetProductSetting(const std::string& key) { return ReadPreferencesFile(key, kSettingsScopeProduct); }
  CQuorvelSetting& GetGlobalSetting(const std::string& key) { return ReadPreferencesFile(key, kSettingsScopeGlobal); }
  CQuorvelSetting& GetPresetCollectionSetting(const std::string& key) {
    return ReadPreferencesFile(key, kSettingsScopePresetCollection);
  }
  CQuorvelSetting& GetPlatformGroupSetting(const std::string& key) {
    return ReadPreferencesFile(key, kSettingsScopePlatformGroup);
  }

  // Appends a copy of the record to the product scope. Keys are not checked
  // for duplicates; lookups take the first match.
  void RegisterProductSetting(const CQuorvelSetting& setting);

  // Writes scopes 1, 2, 3 and 0 in that order; stops at the first failure.
  bool SaveAllPreferences();
  // Writes one scope's file; false leaves the old file as it was.
  bool WritePreferencesFile(uint32_t scope);

  // The definers, in the order the constructor runs them. Public so that the
  // groups behind build switches can be exercised on a registry of their own.
  void DefineGlobalSettings();
  void DefinePresetCollectionSettings();
  void DefineGraphicsSetting();
  void DefineTooltipSettings();
  void DefineWindowSizeSettings();
  void DefineExtendedFeaturesSettings();
  void DefineDawFeaturesSetting();

  const std::string& GetProductName() const { return m_Hooks.productName; }
  // The file name (without extension) of a scope; empty above 3.
  std::string GetScopeFileName(uint32_t scope) const;
  // The records of a scope in registration order; empty above 3.
  const std::deque<CQuorvelSetting>& GetScopeSettings(uint32_t scope) const;

 private:
  void AppendSetting(uint32_t scope, const CQuorvelSetting& setting);
  // Append, then look up once so the record holds the stored value.
  CQuorvelSetting& AppendAndLoad(uint32_t scope, const CQuorvelSetting& setting);

  // A deque: appending never moves the records callers hold references to.
  std::deque<CQuorvelSetting> m_Scopes[kSettingsScopeCount];
  CQuorvelSetting m_Placeholder;
  const std::deque<CQuorvelSetting> m_NoSettings;
  SettingsModuleHooks m_Hooks;
  bool m_bSubPluginFlag = false;
};

// Registers ENABLE_SIDECHAIN_SUPPORT in the product scope while the
// process-wide flag is set, and clears the flag for the rest of the process
// when the stored value is false. The effect calls it right after building
// the registry.
void DefineSidechainSetting(CQuorvelSettings& settings, std::atomic<bool>& sidechainSupportEnabled);

// Reads without a registry, from "<fileName>.txt" in the maker folder or, when
// fileName is empty, from the product file "<productName>.txt". Only a valid
// JSON preferences file counts; a name holding "/" or ".." finds nothing.
// The key's JSON boolean; sets found only when there is one.
bool ReadPreferenceBoolFromFile(const std::string& key, bool& found, const std::string& fileName,
                                const std::string& productName);
bool ReadPreferenceBool(const std::string& key, const std::string& fileName, const std::string& productName);
// The key's JSON string; empty when missing or of another type.
std::string ReadPreferenceString(const std::string& key, const std::string& fileName,
                                 const std::string& productName);
