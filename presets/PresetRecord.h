#pragma once
// One preset in memory and every form its metadata takes on the way through
// the presets: the preset message of the ".qpt" file, the legacy metadata
// message of the host application's preset list, and the key → values map of
// the preset requests.
//
// Conversions never fail. Categories outside 1-9 and colours outside 1-4 become
// 0 on the way to and from the preset message; the legacy forms copy them as
// they stand.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Quorvel.Data.LegacyPreset.pb.h"
#include "Quorvel.Data.Preset.pb.h"
#include "core/CQuorvelModelTypes.h"
#include "state/records/PluginMetadataRecord.h"
#include "state/records/ProcessStateRecord.h"

class IQuorvelStateModel;

// Marks a test preset; compared byte for byte.
inline constexpr const char* kTestPresetTag = "QUORVEL: TEST PRESET";

struct PresetRecord {
    // A user preset of nobody: cleared plug-in metadata, no process state.
    PresetRecord();
    // A deep copy through the message form; the two flags the message does not
    // carry (user preset, default preset) are taken from the source.
    // `model` decides the extended features of the copied state (none: off).
    PresetRecord(const PresetRecord& source, const IQuorvelStateModel* model = nullptr);
    PresetRecord& operator=(const PresetRecord& source);
    PresetRecord(PresetRecord&&) noexcept = default;
    PresetRecord& operator=(PresetRecord&&) noexcept = default;
    ~PresetRecord();

    PluginMetadataRecord plugin_metadata;
    PresetDescriptor preset_metadata;
    std::unique_ptr<ProcessStateRecord> process_state;
    bool add_automatically = false;
};

// The legacy-style metadata of one preset: what the host application's preset
// list carries, and the metadata of a legacy preset.
struct PresetMetadataRecord {
    std::string uuid;
    bool user_preset = false;
    std::string name;
    std::string description;
    std::string collection;
    std::string image_key;
    float rank = 0.6f;
    int32_t category = 0;
    int32_t color = 0;
    std::vector<std::string> tags;  // order kept
    std::string test_collection = "Test Presets";
    std::string short_description;
    std::string creator;
};

// --- preset message -------------------------------------------------------------

// A fresh record (user preset) filled from the message; `model` (or none)
// decides the extended features of the process state.
PresetRecord PresetRecordFromMessage(const Quorvel::Data::Preset::Preset& message,
                                     const IQuorvelStateModel* model = nullptr);
Quorvel::Data::Preset::Preset PresetRecordToMessage(const PresetRecord& record);

// --- legacy metadata ------------------------------------------------------------

// uuid, user preset, name, description, collection, rank, category and colour
// as they stand, the tags in message order; the other fields keep their values.
void PresetMetadataFromLegacyMessage(PresetMetadataRecord& record,
                                     const Quorvel::Data::LegacyPreset::PresetMetadata& message);
// A test preset is listed in the test collection; its tags keep the test tag.
Quorvel::Data::LegacyPreset::PresetMetadata PresetMetadataToMessage(const PresetMetadataRecord& record);
PresetMetadataRecord PresetMetadataRecordFromDescriptor(const PresetDescriptor& descriptor);

// --- metadata map ---------------------------------------------------------------

// Eleven keys, one value each except "Tags": "UUID", "PresetName",
// "Description", "Rank" (six decimals), "Category", "Color", "Collection",
// "Tags", "ImageKey", "ShortDescription", "Creator".
PresetMetadataMap PresetMetadataToMap(const PresetMetadataRecord& record);
// Single-valued keys take their first value; a missing key or an empty list
// leaves the field as it is; "Tags" replaces the set (a map without the key
// leaves no tags). "Rank", "Category" and
// "Color" must be whole decimal numbers: false when one is present and is
// not, and that field is left as it is. Nothing is clamped here.
bool PresetDescriptorFromMap(PresetDescriptor& descriptor, const PresetMetadataMap& map);

// --- kinds ----------------------------------------------------------------------

using PresetKind = int32_t;
inline constexpr PresetKind kPresetKindTest = 0;
inline constexpr PresetKind kPresetKindPack = 1;
inline constexpr PresetKind kPresetKindPackUser = 2;
inline constexpr PresetKind kPresetKindFactory = 3;
inline constexpr PresetKind kPresetKindUser = 4;

bool HasTestPresetTag(const std::set<std::string>& tags);
PresetKind GetPresetKind(const PresetDescriptor& descriptor);
// Empty for a code that is no kind.
std::string GetPresetKindName(PresetKind kind);
bool IsTestPreset(const PresetDescriptor& descriptor);
bool IsUserPreset(const PresetDescriptor& descriptor);
// False for the presets of a preset pack: their metadata is the pack's.
bool HasEditableMetadata(const PresetDescriptor& descriptor);
