/*
 * Converts presets between records, protobuf messages, descriptors and text maps, and sorts
 * descriptors into kinds. A record is copied by writing it to a message and reading it back, so
 * the two flags the message lacks are carried over by hand. Records tagged as test presets export
 * test_collection in place of collection. The kind functions all build on GetPresetKind, except
 * IsUserPreset, which reads the raw flag.
 */
#include "presets/PresetRecord.h"

#include <charconv>
#include <system_error>
#include <utility>

#include "core/ModuleHooks.h"
#include "core/PresetDescriptorMessage.h"
#include "state/IQuorvelStateModel.h"

namespace {

// Without a model the process state is read as for a single module.
bool IsMultiModule(const IQuorvelStateModel* model)
{
    return model != nullptr && model->IsMultiModule();
}

bool HasTestTag(const std::vector<std::string>& tags)
{
    for (const std::string& tag : tags)
        if (tag == kTestPresetTag)
            return true;
    return false;
}

// The first value of a key; null when the key is missing or holds no value.
const std::string* FirstValue(const PresetMetadataMap& map, const char* key)
{
    const auto it = map.find(key);
    return it == map.end() || it->second.empty() ? nullptr : &it->second.front();
}

// A missing key or an empty list leaves the field alone, but a list holding an empty string
// overwrites it with that empty string.
void TakeText(std::string& field, const PresetMetadataMap& map, const char* key)
{
    if (const std::string* value = FirstValue(map, key))
        field = *value;
}

// The whole text must be the number; the field keeps its value otherwise.
template <typename T>
bool TakeNumber(T& field, const PresetMetadataMap& map, const char* key)
{
    // A missing value counts as success, so only text that is present and unreadable gives false.
    const std::string* value = FirstValue(map, key);
    if (value == nullptr)
        return true;
    T parsed{};
    const char* end = value->data() + value->size();
    const auto [ptr, ec] = std::from_chars(value->data(), end, parsed);
    // "12abc" parses as 12 but stops before the end, so it is refused; an empty string fails with
    // an error code.
    if (ec != std::errc() || ptr != end)
        return false;
    field = parsed;
    return true;
}

std::string RankText(float rank)
{
    // Fixed notation, six decimals, whatever the process locale says.
    char buffer[64];
    // The largest float needs 39 digits before the point, so with sign, point and six decimals 47
    // characters fit in the 64. to_chars writes no terminator, hence the string is built up to
    // ptr. A rank of 0.5 gives "0.500000".
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, rank, std::chars_format::fixed, 6);
    return ec == std::errc() ? std::string(buffer, ptr) : std::string();
}

}  // namespace

// --- record ----------------------------------------------------------------------

PresetRecord::PresetRecord()
{
    plugin_metadata.Clear();
    preset_metadata.m_bUserPreset = true;
}

// The copy is rebuilt from a message, so the process state is duplicated rather than shared, and
// the model decides how it is read back. A new field must be added to the message or copied in the
// body, or it is lost here.
PresetRecord::PresetRecord(const PresetRecord& source, const IQuorvelStateModel* model)
    : PresetRecord(PresetRecordFromMessage(PresetRecordToMessage(source), model))
{
    // PresetRecordFromMessage returns a record with this flag true, so without this line a copied
    // factory preset would turn into a user preset.
    preset_metadata.m_bUserPreset = source.preset_metadata.m_bUserPreset;
    preset_metadata.m_bSecondFlag = source.preset_metadata.m_bSecondFlag;
}

PresetRecord& PresetRecord::operator=(const PresetRecord& source)
{
    // The temporary is complete before this object changes, so an exception during the conversion
    // leaves it as it was. The assignment needs a move assignment to bind to; choosing this
    // operator again would recurse without end.
    if (this != &source)
        *this = PresetRecord(source);
    return *this;
}

PresetRecord::~PresetRecord() = default;

PresetRecord PresetRecordFromMessage(const Quorvel::Data::Preset::Preset& message, const IQuorvelStateModel* model)
{
    PresetRecord record;
    PluginMetadataFromMessage(record.plugin_metadata, message.plugin_metadata());
    // Both flags are saved first because the assignment of the whole descriptor below overwrites
    // them. In this fresh record the user flag is true, as the constructor set it.
    const bool bUserPreset = record.preset_metadata.m_bUserPreset;
    const bool bDefaultPreset = record.preset_metadata.m_bSecondFlag;
    record.preset_metadata = PresetDescriptorFromMessage(message.preset_metadata());
    // The message carries neither flag: the record keeps its own.
    record.preset_metadata.m_bUserPreset = bUserPreset;
    record.preset_metadata.m_bSecondFlag = bDefaultPreset;
    if (message.has_process_state()) {
        record.process_state = std::make_unique<ProcessStateRecord>();
        ProcessStateFromMessage(*record.process_state, message.process_state(), IsMultiModule(model));
    }
    record.add_automatically = message.add_automatically();
    return record;
}

Quorvel::Data::Preset::Preset PresetRecordToMessage(const PresetRecord& record)
{
    Quorvel::Data::Preset::Preset message;
    *message.mutable_plugin_metadata() = PluginMetadataToMessage(record.plugin_metadata);
    *message.mutable_preset_metadata() = PresetDescriptorToMessage(record.preset_metadata);
    // A null process state leaves the field unset, so has_process_state() is false on reading and
    // no state is created.
    if (record.process_state)
        *message.mutable_process_state() = ProcessStateToMessage(*record.process_state);
    message.set_add_automatically(record.add_automatically);
    return message;
}

// --- legacy metadata -------------------------------------------------------------

void PresetMetadataFromLegacyMessage(PresetMetadataRecord& record,
                                     const Quorvel::Data::LegacyPreset::PresetMetadata& message)
{
    // The fields not named here, image_key, short_description, creator and test_collection, keep
    // what the record already held, while the tags are replaced rather than appended.
    record.uuid = message.uuid();
    record.user_preset = message.user_preset();
    record.name = message.name();
    record.description = message.description();
    record.collection = message.collection();
    record.rank = message.rank();
    record.category = message.category();
    record.color = message.color();
    record.tags.assign(message.tags().begin(), message.tags().end());
}

Quorvel::Data::LegacyPreset::PresetMetadata PresetMetadataToMessage(const PresetMetadataRecord& record)
{
    Quorvel::Data::LegacyPreset::PresetMetadata message;
    message.set_uuid(record.uuid);
    message.set_user_preset(record.user_preset);
    message.set_name(record.name);
    message.set_description(record.description);
    message.set_collection(HasTestTag(record.tags) ? record.test_collection : record.collection);
    message.set_rank(record.rank);
    message.set_category(record.category);
    message.set_color(record.color);
    for (const std::string& tag : record.tags)
        message.add_tags(tag);
    return message;
}

PresetMetadataRecord PresetMetadataRecordFromDescriptor(const PresetDescriptor& descriptor)
{
    PresetMetadataRecord record;
    record.uuid = descriptor.m_sUuid;
    record.user_preset = descriptor.m_bUserPreset;
    record.name = descriptor.m_sName;
    record.description = descriptor.m_sDescription;
    record.collection = descriptor.m_sCollection;
    record.image_key = descriptor.m_sImageKey;
    record.rank = descriptor.m_fRank;
    record.category = descriptor.m_iCategory;
    record.color = descriptor.m_iColour;
    // The tags come from a set, so they arrive sorted and without duplicates.
    record.tags.assign(descriptor.m_setTags.begin(), descriptor.m_setTags.end());
    return record;
}

// --- metadata map ----------------------------------------------------------------

PresetMetadataMap PresetMetadataToMap(const PresetMetadataRecord& record)
{
    // Each key holds a list with one value, except Tags, which holds all tags and may be empty.
    // user_preset has no key, so PresetDescriptorFromMap leaves m_bUserPreset untouched.
    PresetMetadataMap map;
    map["UUID"] = {record.uuid};
    map["PresetName"] = {record.name};
    map["Description"] = {record.description};
    map["Rank"] = {RankText(record.rank)};
    map["Category"] = {std::to_string(record.category)};
    map["Color"] = {std::to_string(record.color)};
    map["Collection"] = {HasTestTag(record.tags) ? record.test_collection : record.collection};
    map["Tags"] = record.tags;
    map["ImageKey"] = {record.image_key};
    map["ShortDescription"] = {record.short_description};
    map["Creator"] = {record.creator};
    return map;
}

// Updates the descriptor in place and goes on after a bad number. With Rank "0.5x" and Category
// "3" the rank keeps its value, the category becomes 3 and the result is false, so a caller that
// needs all or nothing must work on a copy.
bool PresetDescriptorFromMap(PresetDescriptor& descriptor, const PresetMetadataMap& map)
{
    bool bNumbersRead = true;
    TakeText(descriptor.m_sUuid, map, "UUID");
    // The &= always evaluates its right side; a short-circuiting && would skip the later numbers
    // after one failure.
    bNumbersRead &= TakeNumber(descriptor.m_fRank, map, "Rank");
    TakeText(descriptor.m_sName, map, "PresetName");
    TakeText(descriptor.m_sDescription, map, "Description");
    bNumbersRead &= TakeNumber(descriptor.m_iCategory, map, "Category");
    bNumbersRead &= TakeNumber(descriptor.m_iColour, map, "Color");
    TakeText(descriptor.m_sCollection, map, "Collection");
    // Unlike the other keys, a missing Tags key clears the field.
    const auto tags = map.find("Tags");
    if (tags != map.end())
        descriptor.m_setTags = std::set<std::string>(tags->second.begin(), tags->second.end());
    else
        descriptor.m_setTags.clear();
    TakeText(descriptor.m_sImageKey, map, "ImageKey");
    TakeText(descriptor.m_sShortDescription, map, "ShortDescription");
    TakeText(descriptor.m_sCreator, map, "Creator");
    return bNumbersRead;
}

// --- kinds -------------------------------------------------------------------------

bool HasTestPresetTag(const std::set<std::string>& tags)
{
    return tags.count(kTestPresetTag) != 0;
}

// The test tag wins over everything else. After that the module hook splits the cases: without it
// only user and factory occur, with it user, pack and pack user. A user preset with collection
// "Bass" is thus a plain user preset without the hook and a pack user preset with it.
PresetKind GetPresetKind(const PresetDescriptor& descriptor)
{
    if (HasTestPresetTag(descriptor.m_setTags))
        return kPresetKindTest;
    if (!Quorvel::ModuleHookPresetFlag())
        return descriptor.m_bUserPreset ? kPresetKindUser : kPresetKindFactory;
    if (!descriptor.m_bUserPreset)
        return kPresetKindPack;
    return descriptor.m_sCollection.empty() ? kPresetKindUser : kPresetKindPackUser;
}

std::string GetPresetKindName(PresetKind kind)
{
    switch (kind) {
    case kPresetKindTest:
        return "Test Preset";
    case kPresetKindPack:
    // Both pack kinds share one name, so the kind cannot be recovered from the text.
    case kPresetKindPackUser:
        return "Morv";
    case kPresetKindFactory:
        return "Factory Preset";
    case kPresetKindUser:
        return "User Preset";
    default:
        return {};
    }
}

bool IsTestPreset(const PresetDescriptor& descriptor)
{
    return GetPresetKind(descriptor) == kPresetKindTest;
}

// Reads the flag, not the kind: a user preset with the test tag is true here and in IsTestPreset.
bool IsUserPreset(const PresetDescriptor& descriptor)
{
    return descriptor.m_bUserPreset;
}

// Only the two pack kinds are refused, and they need the module hook, so without it every
// descriptor is editable, factory and test presets included.
bool HasEditableMetadata(const PresetDescriptor& descriptor)
{
    const PresetKind kind = GetPresetKind(descriptor);
    return kind != kPresetKindPack && kind != kPresetKindPackUser;
}
