/*
 * Builds settings so that the type tag and the filled value member agree: each constructor with a
 * default sets both, and the other value members keep their in-class initial values. The default
 * is stored as the current value, so loading or setting a value replaces it and no separate
 * default remains.
 */
#include "platform/settings/CQuorvelSetting.h"

#include <utility>

// m_iType stays kSettingTypeNone, so PutValue and LoadValue both pass over it.
CQuorvelSetting::CQuorvelSetting() : m_sKey("UNKNOWN"), m_sDescription("UNKNOWN") {}

CQuorvelSetting::CQuorvelSetting(std::string key, std::string description, bool defaultValue)
    : m_sKey(std::move(key)), m_sDescription(std::move(description)), m_iType(kSettingTypeBool),
      m_bValue(defaultValue) {}

// A default of 5 gives type 2 and m_iValue 5, with m_bValue still false.
CQuorvelSetting::CQuorvelSetting(std::string key, std::string description, int32_t defaultValue)
    : m_sKey(std::move(key)), m_sDescription(std::move(description)), m_iType(kSettingTypeInt),
      m_iValue(defaultValue) {}

CQuorvelSetting::CQuorvelSetting(std::string key, std::string description, std::vector<int32_t> defaultValue)
    : m_sKey(std::move(key)), m_sDescription(std::move(description)), m_iType(kSettingTypeIntList),
      m_viValues(std::move(defaultValue)) {}

CQuorvelSetting::CQuorvelSetting(std::string key, std::string description, std::vector<std::string> defaultValue)
    : m_sKey(std::move(key)), m_sDescription(std::move(description)), m_iType(kSettingTypeStringList),
      m_vsValues(std::move(defaultValue)) {}

CQuorvelSetting::CQuorvelSetting(std::string key, std::string description, std::string defaultValue)
    : m_sKey(std::move(key)), m_sDescription(std::move(description)), m_iType(kSettingTypeString),
      m_sValue(std::move(defaultValue)) {}

// A null pointer becomes empty text, since building a std::string from null is undefined.
CQuorvelSetting::CQuorvelSetting(std::string key, std::string description, const char* defaultValue)
    : CQuorvelSetting(std::move(key), std::move(description), std::string(defaultValue ? defaultValue : "")) {}

void CQuorvelSetting::SetIntList(const std::vector<int32_t>& values) {
  // Passing the setting's own list leaves it unchanged.
  if (&values != &m_viValues) m_viValues = values;
}

void CQuorvelSetting::SetStringList(const std::vector<std::string>& values) {
  if (&values != &m_vsValues) m_vsValues = values;
}

// The parameter type fixes the overload: an argument of 1 becomes true here, whereas given
// straight to the constructor it would make an integer setting.
CQuorvelSetting MakeBoolSetting(const std::string& key, const std::string& description, bool defaultValue) {
  return CQuorvelSetting(key, description, defaultValue);
}

CQuorvelSetting MakeIntSetting(const std::string& key, const std::string& description, int32_t defaultValue) {
  return CQuorvelSetting(key, description, defaultValue);
}
