/*
 * Turns file text into setting values, and a set of members back into text. A lookup or a
 * classification parses the text as JSON first and tries the legacy word format only when that
 * parse fails, so JSON that is not a preferences document is never read as legacy. Both share one
 * test for a valid document, and the writer produces documents that pass it. Nothing is kept
 * between calls: each lookup parses the whole text again.
 */
#include "platform/settings/PreferencesFile.h"

#include <exception>
#include <memory>
#include <sstream>
#include <string_view>
#include <utility>

#include <json/reader.h>
#include <json/writer.h>

namespace QuorvelPreferences {

namespace {

void DecodeJsonValue(const Json::Value& member, StoredValue& value) {
  if (member.isBool()) {
    value.boolValue = member.asBool();
  } else if (member.isInt()) {  // a whole real such as 3.0 counts
    value.intValue = member.asInt();
    value.integerTyped = true;
  } else if (member.isString()) {
    value.stringValue = member.asString();
  } else if (member.isArray()) {
    for (const Json::Value& element : member) {
      if (element.isInt()) {
        value.intValues.push_back(element.asInt());
      } else if (element.isString()) {
        value.stringValues.push_back(element.asString());
      }
    }
  }
  // null, fractions and objects decode to nothing; the key still counts as found
}

// Walks the words from the start and stops at the first entry with the key, so of two entries with
// the same key the first wins. A value that cannot be read ends the walk, because the failed
// stream gives no more words.
StoredValue FindLegacyValue(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string header;
  int32_t version = 0;
  if (!(in >> header) || header != kLegacyHeader || !(in >> version)) return {};

  StoredValue value;
  std::string word;
  if (version == 1) {
    bool flag = false;
    // A flag must be 0 or 1: in "A 7 B 1" the 7 fails the stream, so the loop ends and B is not
    // found.
    while (in >> word >> flag) {
      if (word == key) {
        value.found = true;
        value.boolValue = flag;
        break;
      }
    }
  } else if (version == 2) {
    std::string type;
    while (in >> word >> type) {
      bool flag = false;
      int32_t number = -1;
      // After an unknown type word no value is read: the next word is a key.
      if (type == "BOOLEAN" && !(in >> flag)) break;
      if (type == "INTEGER" && !(in >> number)) break;
      if (word == key) {
        value.found = true;
        if (type == "BOOLEAN") value.boolValue = flag;
        if (type == "INTEGER") value.intValue = number;
        break;
      }
    }
  }
  return value;
}

// Checks the header and version only; the entries after them may be malformed and the text still
// counts as legacy.
bool IsLegacyText(const std::string& text) {
  std::istringstream in(text);
  std::string header;
  int32_t version = 0;
  return (in >> header) && header == kLegacyHeader && (in >> version) && version >= 1 &&
         version <= kLegacyVersion;
}

// The pointer leads into the object and is good only while that lives unchanged. JsonCpp allows
// this lookup on an object or null only, so callers check the type first.
const Json::Value* FindMember(const Json::Value& object, std::string_view name) {
  return object.find(name.data(), name.data() + name.size());
}

// Tests the stored type because isInt() would also accept the real 1.0.
bool IsIntegerOne(const Json::Value& value) {
  return (value.type() == Json::intValue || value.type() == Json::uintValue) && value.asLargestInt() == 1;
}

// The writer's layout drops the word null and would leave a member without a
// value, so nulls carried over from an old file are left out.
Json::Value WithoutNulls(const Json::Value& value) {
  if (value.isArray()) {
    Json::Value copy(Json::arrayValue);
    for (const Json::Value& element : value) {
      // Dropping an element closes the gap: [1, null, 3] becomes [1, 3].
      if (!element.isNull()) copy.append(WithoutNulls(element));
    }
    return copy;
  }
  if (value.isObject()) {
    Json::Value copy(Json::objectValue);
    for (auto member = value.begin(); member != value.end(); ++member) {
      if (!member->isNull()) copy[member.name()] = WithoutNulls(*member);
    }
    return copy;
  }
  return value;
}

}  // namespace

bool ParseJson(const std::string& text, Json::Value& document) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowComments"] = true;
  builder["strictRoot"] = false;
  builder["stackLimit"] = 1000;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  try {
    return reader->parse(text.data(), text.data() + text.size(), &document, nullptr);
  } catch (const std::exception&) {  // the nesting limit throws
    return false;
  }
}

bool IsPreferencesDocument(const Json::Value& document) {
  if (!document.isObject()) return false;
  const Json::Value* assetType = FindMember(document, "AssetType");
  const Json::Value* version = FindMember(document, "FileFormatVersion");
  return assetType && assetType->isString() && assetType->asString() == kAssetType && version &&
         IsIntegerOne(*version);
}

const Json::Value* FindPreferences(const Json::Value& document) {
  if (!IsPreferencesDocument(document)) return nullptr;
  const Json::Value* preferences = FindMember(document, "Preferences");
  return preferences && preferences->isObject() ? preferences : nullptr;
}

StoredValue FindStoredValue(const std::string& text, const std::string& key) {
  Json::Value document;
  if (!ParseJson(text, document)) return FindLegacyValue(text, key);

  StoredValue value;
  const Json::Value* preferences = FindPreferences(document);
  if (!preferences) return value;
  const Json::Value* member = FindMember(*preferences, key);
  if (!member) return value;
  value.found = true;
  DecodeJsonValue(*member, value);
  return value;
}

FileKind ClassifyText(const std::string& text) {
  if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return FileKind::Empty;
  Json::Value document;
  if (ParseJson(text, document)) {
    if (!IsPreferencesDocument(document)) return FileKind::Foreign;
    const Json::Value* preferences = FindMember(document, "Preferences");
    // A missing member is still ours, because the writer leaves it out when there are no settings.
    return !preferences || preferences->isObject() ? FileKind::Preferences : FileKind::Foreign;
  }
  return IsLegacyText(text) ? FileKind::Legacy : FileKind::Foreign;
}

std::string WriteDocument(const Json::Value& preferences) {
  Json::Value document(Json::objectValue);
  document["AssetType"] = kAssetType;
  document["FileFormatVersion"] = kFileFormatVersion;
  if (preferences.isObject()) {
    Json::Value members = WithoutNulls(preferences);
    // Tested after the nulls are gone, so {"A": null} also writes no member.
    if (!members.empty()) document["Preferences"] = std::move(members);
  }

  Json::StreamWriterBuilder builder;
  builder["commentStyle"] = "None";
  builder["indentation"] = "    ";
  // Six significant digits: a carried-over 0.1234567 is written as 0.123457.
  builder["precision"] = 6;
  builder["dropNullPlaceholders"] = true;
  builder["enableYAMLCompatibility"] = true;
  return Json::writeString(builder, document);
}

}  // namespace QuorvelPreferences
