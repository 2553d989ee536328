#pragma once
// One user setting: its key, its value (one member per type) and the hints a
// settings list would show. A plain value: copied into and out of the registry.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// m_iType values.
enum : int32_t {
  kSettingTypeNone = 0,  // only the registry's placeholder
  kSettingTypeBool = 1,
  kSettingTypeInt = 2,
  kSettingTypeIntList = 3,
  kSettingTypeStringList = 4,
  kSettingTypeString = 5,
};

// m_iSection values.
enum : int32_t {
  kSettingSectionInputPanel = 0,
  kSettingSectionOutputPanel = 1,
  kSettingSectionGraphics = 4,
  kSettingSectionTooltips = 7,
  kSettingSectionParameterLocks = 8,
  kSettingSectionMenuBar = 9,
  kSettingSectionSidechain = 10,
  kSettingSectionGeneral = 12,
};

// m_iPresentation values.
enum : int32_t {
  kSettingPresentationPlain = 0,
  kSettingPresentationChoice = 1,
};

class CQuorvelSetting {
 public:
  // The placeholder: key and description "UNKNOWN", type none.
  CQuorvelSetting();
  CQuorvelSetting(std::string key, std::string description, bool defaultValue);
  CQuorvelSetting(std::string key, std::string description, int32_t defaultValue);
  CQuorvelSetting(std::string key, std::string description, std::vector<int32_t> defaultValue);
  CQuorvelSetting(std::string key, std::string description, std::vector<std::string> defaultValue);
  CQuorvelSetting(std::string key, std::string description, std::string defaultValue);
  // Keeps a string literal from choosing the boolean constructor.
  CQuorvelSetting(std::string key, std::string description, const char* defaultValue);

  bool GetBool() const { return m_bValue; }
  int32_t GetInt() const { return m_iValue; }
  // A copy of the text: what the client takes (CopySettingText) is this, since
  // a std::string copies itself.
  std::string GetString() const { return m_sValue; }
  std::vector<int32_t> GetIntList() const { return m_viValues; }
  std::vector<std::string> GetStringList() const { return m_vsValues; }

  // None of the setters checks m_iType; there is deliberately no boolean setter.
  void SetInt(int32_t value) { m_iValue = value; }
  void SetString(const std::string& value) { m_sValue = value; }
  void SetIntList(const std::vector<int32_t>& values);
  void SetStringList(const std::vector<std::string>& values);

  std::string m_sKey;
  std::string m_sDescription;
  int32_t m_iType = kSettingTypeNone;
  bool m_bValue = false;
  int32_t m_iValue = -1;  // -1 in settings of every type but integer
  std::string m_sValue;
  std::vector<int32_t> m_viValues;
  std::vector<std::string> m_vsValues;
  bool m_bHidden = false;  // state the system sets itself, not a user option
  std::string m_sGroupName;
  std::map<int32_t, std::string> m_mValueNames;
  int32_t m_iPresentation = kSettingPresentationPlain;
  int32_t m_iSection = kSettingSectionGeneral;
  int32_t m_iGroup = 0;
};

// The boolean and integer constructors for code outside the registry.
CQuorvelSetting MakeBoolSetting(const std::string& key, const std::string& description, bool defaultValue);
CQuorvelSetting MakeIntSetting(const std::string& key, const std::string& description, int32_t defaultValue);
