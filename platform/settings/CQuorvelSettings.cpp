#include "platform/settings/CQuorvelSettings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <string_view>

#include <json/value.h>

#include "platform/CQuorvelOS.h"
#include "platform/QuorvelPath.h"
#include "platform/settings/PreferencesFile.h"

std::atomic<bool> g_bUseMetalGraphics{false};
std::atomic<int32_t> g_iPresetCollectionWindowWidth{-1};
std::atomic<int32_t> g_iPresetCollectionWindowHeight{-1};

namespace {

using QuorvelPreferences::FileKind;
using QuorvelPreferences::StoredValue;

constexpr const char* kPreferencesExtension = "txt";
constexpr const char* kGlobalFileName = "Quorvel Global Settings";
constexpr const char* kPresetCollectionFileName = "Quorvel Preset Collection Settings";
constexpr const char* kPlatformGroupFileName = "Quorvel Tarnel Settings";
// The one key whose stored integer is read as a boolean (it once was an integer).
constexpr std::string_view kMigratedBoolKey = "EXTENDED_FEATURES_OUTPUT_GAIN_DIFFERENCE_METER";
// Preferences files are a few kilobytes; anything far larger is not ours.
constexpr size_t kMaxPreferencesFileBytes = size_t{16} << 20;
// How many kept-aside copies of unreadable files one name may collect.
constexpr int kMaxAsideCopies = 100;

enum class ReadResult { Ok, Failed, TooLarge };

ReadResult ReadFileText(CQuorvelOS& os, const std::string& path, std::string& text) {
  std::ifstream in = os.provider->OpenInputFile(path, std::ios::in | std::ios::binary);
  if (!in.is_open()) return ReadResult::Failed;
  text.clear();
  char buffer[16384];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxPreferencesFileBytes) return ReadResult::TooLarge;
  }
  return in.bad() ? ReadResult::Failed : ReadResult::Ok;
}

// Reads a path's text when it exists and can be read whole.
bool ReadExistingFile(CQuorvelOS& os, const std::string& path, std::string& text) {
  return os.provider->PathExists(path) && ReadFileText(os, path, text) == ReadResult::Ok;
}

// Flushes a closed file's data to disk, so that the rename that follows can
// never expose an empty file after a crash.
bool SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// Keeps a file the registry cannot read under "<name>.unreadable[-n].txt"
// before a save replaces it: it may hold a user's settings in a form that a
// later version understands.
bool KeepAside(CQuorvelOS& os, const std::string& path, const std::string& name) {
  for (int copy = 1; copy <= kMaxAsideCopies; ++copy) {
    std::string asideName = name + ".unreadable";
    if (copy > 1) {
      asideName += '-';
      asideName += std::to_string(copy);
    }
    const std::string aside = os.provider->GetPreferencesFilePath(asideName, kPreferencesExtension);
    const int32_t result = os.provider->CopyPath(path, aside, nullptr);  // never overwrites
    if (result == kFileOpDone) return SyncFile(aside);
    if (result != kFileOpDestinationExists) return false;
  }
  return false;
}

// A temporary name that no other save, in this process or another, uses at
// the same time.
std::string UniqueTempName() {
  static std::atomic<uint64_t> s_iSaveCounter{0};
  return "temp." + std::to_string(::getpid()) + "." + std::to_string(s_iSaveCounter.fetch_add(1));
}

bool WriteTempFile(CQuorvelOS& os, const std::string& path, const std::string& text) {
  {
    std::ofstream out = os.provider->OpenOutputFile(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out.is_open()) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (out.fail()) return false;
  }
  return SyncFile(path);
}

void PutValue(Json::Value& preferences, const CQuorvelSetting& setting) {
  Json::Value value;
  switch (setting.m_iType) {
    case kSettingTypeBool:
      value = setting.m_bValue;
      break;
    case kSettingTypeInt:
      value = setting.m_iValue;
      break;
    case kSettingTypeIntList:
      value = Json::Value(Json::arrayValue);
      for (int32_t element : setting.m_viValues) value.append(element);
      break;
    case kSettingTypeStringList:
      value = Json::Value(Json::arrayValue);
      for (const std::string& element : setting.m_vsValues) value.append(element);
      break;
    case kSettingTypeString:
      value = setting.m_sValue;
      break;
    default:
      return;  // the placeholder type has no value to write
  }
  preferences[setting.m_sKey] = std::move(value);
}

void LoadValue(CQuorvelSetting& setting, const StoredValue& stored) {
  switch (setting.m_iType) {
    case kSettingTypeBool:
      setting.m_bValue = stored.boolValue;
      break;
    case kSettingTypeInt:
      setting.m_iValue = stored.intValue;
      break;
    case kSettingTypeIntList:
      setting.m_viValues = stored.intValues;
      break;
    case kSettingTypeStringList:
      setting.m_vsValues = stored.stringValues;
      break;
    case kSettingTypeString:
      setting.m_sValue = stored.stringValue;
      break;
    default:
      break;
  }
}

}  // namespace

CQuorvelSettings::CQuorvelSettings(int32_t pluginFormat, const bool* pSubPluginFlag, SettingsModuleHooks hooks)
    : m_Hooks(std::move(hooks)), m_bSubPluginFlag(pSubPluginFlag != nullptr && *pSubPluginFlag) {
  DefineGlobalSettings();
  if constexpr (kDefinePresetCollectionSettings) DefinePresetCollectionSettings();
  DefineGraphicsSetting();
  if (m_Hooks.settingsInit) m_Hooks.settingsInit(*this);
  DefineTooltipSettings();
  if (m_Hooks.setPluginFormatType) m_Hooks.setPluginFormatType(pluginFormat);
  DefineWindowSizeSettings();
  if (m_bSubPluginFlag) DefineExtendedFeaturesSettings();
  if constexpr (kDefineDawFeaturesSetting) DefineDawFeaturesSetting();
}

std::string CQuorvelSettings::GetScopeFileName(uint32_t scope) const {
  switch (scope) {
    case kSettingsScopeProduct:
      return m_Hooks.productName;
    case kSettingsScopeGlobal:
      return kGlobalFileName;
    case kSettingsScopePresetCollection:
      return kPresetCollectionFileName;
    case kSettingsScopePlatformGroup:
      return kPlatformGroupFileName;
    default:
      return {};
  }
}

const std::deque<CQuorvelSetting>& CQuorvelSettings::GetScopeSettings(uint32_t scope) const {
  return scope < kSettingsScopeCount ? m_Scopes[scope] : m_NoSettings;
}

void CQuorvelSettings::AppendSetting(uint32_t scope, const CQuorvelSetting& setting) {
  m_Scopes[scope].push_back(setting);
}

CQuorvelSetting& CQuorvelSettings::AppendAndLoad(uint32_t scope, const CQuorvelSetting& setting) {
  AppendSetting(scope, setting);
  return ReadPreferencesFile(setting.m_sKey, scope);
}

void CQuorvelSettings::RegisterProductSetting(const CQuorvelSetting& setting) {
  AppendSetting(kSettingsScopeProduct, setting);
}

CQuorvelSetting& CQuorvelSettings::ReadPreferencesFile(const std::string& key, uint32_t scope) {
  if (scope >= kSettingsScopeCount) return m_Placeholder;
  std::deque<CQuorvelSetting>& settings = m_Scopes[scope];
  const auto found = std::find_if(settings.begin(), settings.end(),
                                  [&key](const CQuorvelSetting& setting) { return setting.m_sKey == key; });
  if (found == settings.end()) return m_Placeholder;

  StoredValue stored;
  try {
    CQuorvelOS os;
    std::string text;
    if (ReadExistingFile(os, os.provider->GetPreferencesFilePath(GetScopeFileName(scope), kPreferencesExtension),
                         text)) {
      stored = QuorvelPreferences::FindStoredValue(text, key);
    }
  } catch (const std::exception&) {
    stored = StoredValue();  // out of memory on a huge file: as if nothing were stored
  }
  if (key == kMigratedBoolKey && stored.integerTyped) stored.boolValue = stored.intValue != 0;
  if (stored.found) LoadValue(*found, stored);
  return *found;
}

bool CQuorvelSettings::WritePreferencesFile(uint32_t scope) {
  if (scope >= kSettingsScopeCount) return false;
  try {
    CQuorvelOS os;
    if (!os.provider->CreateUserMakerFolder()) return false;
    const std::string name = GetScopeFileName(scope);
    const std::string target = os.provider->GetPreferencesFilePath(name, kPreferencesExtension);

    // Members of the old file that this registry does not know (other
    // products share the file) are carried over; a file that cannot be read
    // as preferences is kept aside; one that cannot be read at all is left
    // alone and the save fails.
    Json::Value preferences(Json::objectValue);
    if (os.provider->PathExists(target)) {
      std::string text;
      const ReadResult read = ReadFileText(os, target, text);
      if (read == ReadResult::Failed) return false;
      const FileKind kind = read == ReadResult::TooLarge ? FileKind::Foreign : QuorvelPreferences::ClassifyText(text);
      if (kind == FileKind::Foreign && !KeepAside(os, target, name)) return false;
      Json::Value document;
      if (kind == FileKind::Preferences && QuorvelPreferences::ParseJson(text, document)) {
        if (const Json::Value* old = QuorvelPreferences::FindPreferences(document)) preferences = *old;
      }
    }
    for (const CQuorvelSetting& setting : m_Scopes[scope]) PutValue(preferences, setting);

    const std::string temp = os.provider->GetPreferencesFilePath(UniqueTempName(), kPreferencesExtension);
    if (WriteTempFile(os, temp, QuorvelPreferences::WriteDocument(preferences)) &&
        os.provider->RenameFile(temp, target)) {
      return true;
    }
    os.provider->MoveToTrash(temp, nullptr, true);
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

bool CQuorvelSettings::SaveAllPreferences() {
  for (uint32_t scope : {kSettingsScopeGlobal, kSettingsScopePresetCollection, kSettingsScopePlatformGroup,
                         kSettingsScopeProduct}) {
    if (!WritePreferencesFile(scope)) return false;
  }
  return true;
}

namespace {

// The member of a key in "<name>.txt" when that file is a valid preferences
// document; fills document, which owns the result.
const Json::Value* FindStoredMember(const std::string& key, const std::string& fileName,
                                    const std::string& productName, Json::Value& document) {
  try {
    CQuorvelOS os;
    std::string text;
    const std::string& name = fileName.empty() ? productName : fileName;
    if (!IsSinglePathComponent(name)) return nullptr;  // only files of the maker folder
    if (!ReadExistingFile(os, os.provider->GetPreferencesFilePath(name, kPreferencesExtension), text) ||
        !QuorvelPreferences::ParseJson(text, document)) {
      return nullptr;
    }
    const Json::Value* preferences = QuorvelPreferences::FindPreferences(document);
    return preferences ? preferences->find(key.data(), key.data() + key.size()) : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

bool ReadPreferenceBoolFromFile(const std::string& key, bool& found, const std::string& fileName,
                                const std::string& productName) {
  Json::Value document;
  const Json::Value* member = FindStoredMember(key, fileName, productName, document);
  if (!member || !member->isBool()) return false;
  found = true;
  return member->asBool();
}

bool ReadPreferenceBool(const std::string& key, const std::string& fileName, const std::string& productName) {
  bool found = false;
  return ReadPreferenceBoolFromFile(key, found, fileName, productName);
}

std::string ReadPreferenceString(const std::string& key, const std::string& fileName,
                                 const std::string& productName) {
  Json::Value document;
  const Json::Value* member = FindStoredMember(key, fileName, productName, document);
  return member && member->isString() ? member->asString() : std::string();
}
