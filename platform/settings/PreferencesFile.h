#pragma once
// The preferences file formats: the JSON document the registry writes and the
// legacy word format it still reads. Pure functions on text; the registry does
// the file work.

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

namespace QuorvelPreferences {

inline constexpr const char* kAssetType = "QuorvelPreferencesFile";
inline constexpr int32_t kFileFormatVersion = 1;
inline constexpr const char* kLegacyHeader = "FILE_VERSION";
inline constexpr int32_t kLegacyVersion = 2;  // the highest legacy version read

// A value found for one key, in every form a setting can take.
struct StoredValue {
  bool found = false;
  bool boolValue = false;
  int32_t intValue = -1;
  bool integerTyped = false;  // a JSON whole number; never set by the legacy format
  std::string stringValue;
  std::vector<int32_t> intValues;
  std::vector<std::string> stringValues;
};

enum class FileKind {
  Empty,        // nothing but blanks: nothing to keep
  Preferences,  // our JSON document
  Legacy,       // the legacy word format in a version we read
  Foreign,      // anything else: must not be replaced unseen
};

// Parses JSON the way the registry always has: comments allowed, any value at
// the top level. False for text that is not JSON (or nests too deeply).
bool ParseJson(const std::string& text, Json::Value& document);

// The "Preferences" object of a valid preferences document, or null.
const Json::Value* FindPreferences(const Json::Value& document);

// True for a top-level object with our "AssetType" and "FileFormatVersion".
bool IsPreferencesDocument(const Json::Value& document);

// The value of a key in a file's text: the JSON document, else the legacy format.
StoredValue FindStoredValue(const std::string& text, const std::string& key);

FileKind ClassifyText(const std::string& text);

// The document for the given "Preferences" members; the member is left out
// when there are none. Written the way every version of the file was written.
std::string WriteDocument(const Json::Value& preferences);

}  // namespace QuorvelPreferences
