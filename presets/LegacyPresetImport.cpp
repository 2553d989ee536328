/*
 * Turns legacy JSON text or already parsed messages into CQuorvelLegacyPreset objects. A preset
 * file goes through ParseLegacyJson into a message; ConvertFile then walks its presets, and
 * MakeLegacyPreset sets the model before ImportLegacyPreset checks the plug-in id and fills a
 * copy. A multi-state blob is unpacked by UnpackMultistateBlob and parsed the same way, but only
 * its first preset is imported. Parameters come as untyped JSON lists or as typed messages, and
 * the untyped form wins when present. The helpers in the unnamed namespace may throw; the reading
 * and importing calls catch std::exception and answer with a failed or empty result.
 */
#include "presets/LegacyPresetImport.h"

#include <zlib.h>

#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

#include "core/ModuleHooks.h"
#include "platform/QuorvelText.h"
#include "presets/JsonMapKeys.h"
#include "presets/PresetFile.h"
#include "state/InternalChunk.h"
#include "state/StateFamilies.h"
#include "state/StateWarnings.h"

namespace {

using google::protobuf::ListValue;
using google::protobuf::Struct;
using google::protobuf::Value;
using Quorvel::Data::LegacyPreset::Preset;

// Four bytes of magic, four of size and four that Inflate skips without reading.
constexpr std::size_t kBlobHeaderSize = 12;
constexpr std::string_view kBlobMagic = "zlib";
// "SubModule" and then the slot index.
constexpr std::size_t kSubModuleIndexOffset = 9;
// Both ends are valid collections; FillLegacyPreset stores 0 for a number outside them.
constexpr int32_t kFirstCollection = 1;
constexpr int32_t kLastCollection = 14;

// --- untyped values: the wrong kind reads as 0 or empty text ---------------------

// Truncated toward zero; 0 for anything that is no number or does not fit.
int32_t IntOf(const Value& value)
{
    if (value.kind_case() != Value::kNumberValue)
        return 0;
    const double d = std::trunc(value.number_value());
    // The checks come before the cast because converting a double that int32_t cannot hold is
    // undefined. 2.9 reads as 2 and -1.9 as -1, while 2147483648 is one too large and reads as 0.
    if (!std::isfinite(d) || d < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
        d > static_cast<double>(std::numeric_limits<int32_t>::max()))
        return 0;
    return static_cast<int32_t>(d);
}

// Nothing for a number that no float holds (NaN, infinite, too large).
std::optional<float> FloatOf(const Value& value)
{
    // A wrong kind is a plain 0, not "nothing": the text "0.5" gives 0.0, whereas the number 1e300
    // gives nothing and so the module default later.
    if (value.kind_case() != Value::kNumberValue)
        return 0.0f;
    const double d = value.number_value();
    if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(FLT_MAX))
        return std::nullopt;
    return static_cast<float>(d);
}

std::string TextOf(const Value& value)
{
    return value.kind_case() == Value::kStringValue ? value.string_value() : std::string();
}

const Value& Element(const ListValue& list, int i)
{
    // A missing element becomes a Value with no kind set, which IntOf, FloatOf and TextOf read as
    // 0 or empty text. Short entries such as [3] therefore need no length check in the callers.
    return i < list.values_size() ? list.values(i) : Value::default_instance();
}

// A value no float holds stands for the module default.
float ParameterValueOr(std::optional<float> value, int32_t index)
{
    return value ? *value : ModuleDefaultParameterValue(index);
}

float FeatureValueOr(std::optional<float> value, int32_t index, const IQuorvelPresetModel& model)
{
    return value ? *value : model.GetExtDefault(index);
}

// Typed float fields can arrive as NaN or infinite, since the JSON form of protobuf accepts "NaN"
// and "-Infinity" for them. This puts them on the same default path as FloatOf.
std::optional<float> FiniteOrNothing(float value)
{
    return std::isfinite(value) ? std::optional<float>(value) : std::nullopt;
}

// The decimal number that starts at the tenth character, when there is one
// that fits.
std::optional<int32_t> SubModuleIndexFromName(const std::string& name)
{
    // Only the length is checked, not that the name begins with "SubModule". A name of nine
    // characters or fewer has no tenth one to read.
    if (name.size() <= kSubModuleIndexOffset)
        return std::nullopt;
    int32_t index = 0;
    const char* first = name.data() + kSubModuleIndexOffset;
    // Parsing stops at the first character that is no digit, so "SubModule12" gives 12 and text
    // after the digits is ignored. "SubModuleX" has no digits and "SubModule99999999999" overflows
    // int32_t; both give nothing, and the caller keeps the index it has.
    const auto [end, error] = std::from_chars(first, name.data() + name.size(), index);
    if (error != std::errc() || end == first)
        return std::nullopt;
    return index;
}

// --- parameters ------------------------------------------------------------------

// Without a model there are none to ask about.
bool HasExtendedFeatures(const CQuorvelLegacyPreset& target)
{
    return target.model && target.model->IsMultiModule();
}

void ImportExtendedFeatures(CQuorvelLegacyPreset& target, const Preset& preset)
{
    // The model must not be null; FillLegacyPreset calls this only after HasExtendedFeatures has
    // said yes.
    const IQuorvelPresetModel& model = *target.model;
    if (preset.has_extendedfeaturesparameterdata()) {
        for (const ListValue& entry : preset.extendedfeaturesparameterdata().extendedfeaturesparameters()) {
            const int32_t index = IntOf(Element(entry, 0));
            // An entry is [index, value, name], the same layout as a parameter entry, but the
            // fallback value comes from the model.
            target.SetExtendedFeature(index, TextOf(Element(entry, 2)),
                                      FeatureValueOr(FloatOf(Element(entry, 1)), index, model));
        }
    }
}

// The object maps a sub-module name to its fields, as in {"SubModule7": {"SubPlugIndex": 2}}.
CQuorvelLegacyPreset UntypedSubModule(const Struct& object)
{
    CQuorvelLegacyPreset subModule;
    for (const auto& [key, member] : object.fields()) {
        // A member that is no object counts as one without fields; its key still supplies the name
        // and perhaps the index.
        const Struct& fields = member.kind_case() == Value::kStructValue ? member.struct_value() : Struct::default_instance();
        for (const auto& [name, value] : fields.fields()) {
            if (name == "SubPlugIndex") {
                subModule.sub_plug_index = IntOf(value);
            } else if (name == "PluginID") {
                subModule.plugin_id = TextOf(value);
            } else if (name == "MapFile") {
                subModule.map_file = TextOf(value);
            } else if (name == "CustomNames") {
                const Struct& names = value.kind_case() == Value::kStructValue ? value.struct_value() : Struct::default_instance();
                const auto module = names.fields().find("Module");
                std::string text = module != names.fields().end() ? TextOf(module->second) : std::string();
                // Each element adds a separator even when it is no text, so later names keep their
                // position: "Mod" with ["p1", 5, "p3"] splits into "Mod", "p1", "" and "p3".
                const auto parameters = names.fields().find("Parameter");
                if (parameters != names.fields().end() && parameters->second.kind_case() == Value::kListValue)
                    for (const Value& element : parameters->second.list_value().values())
                        text += kCustomNamesSeparator + TextOf(element);
                subModule.SetCustomNames(text);
            } else if (name == "Chunk") {
                const std::vector<uint8_t> bytes = QuorvelBase64Decode(TextOf(value));
                // Text that decodes to no bytes leaves stored_state empty as it was created.
                if (!bytes.empty())
                    subModule.stored_state.assign(bytes.begin(), bytes.end());
            }
        }
        // This must follow the field loop, because the fields of a protobuf map come in no fixed
        // order and the number in the name has to beat "SubPlugIndex". "SubModule7" with
        // "SubPlugIndex" 2 ends as 7; "Short" with 2.9 has no number in its name and stays at 2.
        subModule.plugin_name = key;
        if (const auto index = SubModuleIndexFromName(key))
            subModule.sub_plug_index = *index;
    }
    return subModule;
}

CQuorvelLegacyPreset TypedSubModule(const Quorvel::Data::LegacyPreset::Submodule& message)
{
    CQuorvelLegacyPreset subModule;
    subModule.plugin_name = message.pluginname();
    subModule.plugin_id = message.pluginid();
    subModule.stored_state = message.chunk();
    subModule.map_file = message.mapfile();
    subModule.SetCustomNames(JoinCustomNamesMessage(message.customnames()));
    const auto index = SubModuleIndexFromName(message.pluginname());
    // The same precedence as in UntypedSubModule: the number in the name first, the stored field
    // as fallback.
    subModule.sub_plug_index = index ? *index : message.subplugindex();
    return subModule;
}

void ImportUntypedParameters(CQuorvelLegacyPreset& target, const Quorvel::Data::LegacyPreset::ParameterData& data)
{
    // The comparison is exact, so "diff" or a missing type reads as 0.
    target.is_diff = data.type() == "Diff" ? 1 : 0;
    for (const ListValue& entry : data.parameters()) {
        const int32_t index = IntOf(Element(entry, 0));
        target.SetParameter(index, TextOf(Element(entry, 2)), ParameterValueOr(FloatOf(Element(entry, 1)), index));
    }
    // emplace does not overwrite, so the first value of a repeated index stays: [[5, 1], [5, 2]]
    // keeps 1. Here the second element is an integer, and 0.5 would be truncated to 0.
    for (const ListValue& entry : data.externalparameters())
        target.external_parameters.emplace(IntOf(Element(entry, 0)), IntOf(Element(entry, 1)));
    // The target may have been filled before; clearing keeps old sub-modules from mixing with the
    // new ones.
    target.sub_modules.clear();
    for (const Struct& object : data.submodules())
        target.AddSubModule(UntypedSubModule(object));
}

// Runs only for a preset without ParameterData. The type, parameters, external parameters and
// sub-modules then come from the preset message itself.
void ImportTypedParameters(CQuorvelLegacyPreset& target, const Preset& preset)
{
    target.is_diff = preset.type() == "Diff" ? 1 : 0;
    for (const auto& parameter : preset.parameters())
        target.SetParameter(parameter.index(), parameter.name(),
                            ParameterValueOr(FiniteOrNothing(parameter.value()), parameter.index()));
    // These are set after the untyped extended features that FillLegacyPreset has already read, so
    // both forms can contribute when there is no ParameterData.
    if (HasExtendedFeatures(target))
        for (const auto& feature : preset.extended_features())
            target.SetExtendedFeature(feature.index(), feature.name(),
                                      FeatureValueOr(FiniteOrNothing(feature.value()), feature.index(), *target.model));
    for (const auto& external : preset.external_parameters())
        target.external_parameters.emplace(external.index(), external.value());
    target.sub_modules.clear();
    for (const auto& subModule : preset.submodules())
        target.AddSubModule(TypedSubModule(subModule));
}

// Works on the copy made by ImportLegacyPreset, so it may throw half-way. Fields it does not
// assign, such as the model, keep what the target held.
void FillLegacyPreset(CQuorvelLegacyPreset& target, const Preset& preset)
{
    target.plugin_id = preset.pluginid();
    target.plugin_name = preset.pluginname() == "Halvek" ? std::string("Verdane") : preset.pluginname();
    target.plugin_version = preset.pluginversion();
    target.metadata.description = preset.description();
    target.metadata.name = preset.presetname();
    target.program_number = preset.program_number();
    const int32_t collection = preset.sub_system_collection();
    // 1 and 14 pass unchanged; 15 and -1 become 0.
    target.collection = collection >= kFirstCollection && collection <= kLastCollection ? collection : 0;

    // Untyped extended features are read whichever parameter form follows, because they sit beside
    // ParameterData and not inside it.
    if (HasExtendedFeatures(target))
        ImportExtendedFeatures(target, preset);
    // Presence decides, not content: an empty ParameterData object still hides all the typed
    // parameters and the typed "type".
    if (preset.has_parameterdata())
        ImportUntypedParameters(target, preset.parameterdata());
    else
        ImportTypedParameters(target, preset);

    // Only sub-modules get a map file and custom names from the message, so values a reused target
    // held are dropped here.
    target.map_file.clear();
    target.SetCustomNames(std::string());

    target.metadata.tags.assign(preset.tags().begin(), preset.tags().end());
    // A preset without a checksum keeps the image key the target already has.
    if (!preset.imagechecksum().empty())
        target.metadata.image_key = preset.imagechecksum();
    target.metadata.uuid = preset.uuid();
    // NaN-safe: a rank that is no number reads as 0.
    const float rank = preset.rank();
    // Each comparison with NaN is false, so NaN falls through to 0. 1.5 becomes 1 and -0.25
    // becomes 0.
    target.metadata.rank = rank >= 1.0f ? 1.0f : (rank > 0.0f ? rank : 0.0f);
    target.metadata.category = preset.category();
    target.metadata.color = preset.color();
    target.metadata.collection = preset.collection();
    target.stored_state = preset.storedstate();
}

std::string RefusedPresetText(const Preset& preset)
{
    return "WARNING: Invalid preset found. Preset with UUID " + preset.uuid() + " was saved using " +
           preset.pluginname() + ".";
}

// Stops at the first preset that MakeLegacyPreset does not deliver, be it of another plug-in or
// one whose import threw. Presets appended before it stay in the list.
bool ConvertFile(std::vector<CQuorvelLegacyPreset>& presets, const Quorvel::File::LegacyPreset::PresetFile& file,
                 IQuorvelPresetModel* pModel)
{
    for (const Preset& preset : file.presetlist()) {
        if (const std::shared_ptr<CQuorvelLegacyPreset> legacy = MakeLegacyPreset(preset, pModel)) {
            // The hook runs before the copy into the list, so the list holds the preset as the
            // hook left it.
            Quorvel::ModuleHookLegacyPresetImported(legacy);
            presets.push_back(*legacy);
            continue;
        }
        // The text names both the preset and its plug-in, so without either of them the refusal is
        // silent.
        if (!preset.uuid().empty() && !preset.pluginname().empty())
            ShowStateWarning(RefusedPresetText(preset));
        return false;
    }
    return true;
}

// The blob must hold at least kBlobHeaderSize bytes; UnpackMultistateBlob checks that before
// calling.
std::optional<std::string> Inflate(std::string_view blob)
{
    uint32_t bits = 0;
    // Built byte by byte, so the result does not depend on the host's byte order: 1B 00 00 00
    // gives 27. The cast to unsigned char keeps bytes of 0x80 and up from being sign-extended.
    for (std::size_t i = 0; i < 4; ++i)
        bits |= static_cast<uint32_t>(static_cast<unsigned char>(blob[kBlobMagic.size() + i])) << (8 * i);
    const auto size = static_cast<int32_t>(bits);
    // A declared size of 0 means empty text, whatever bytes follow the header.
    if (size == 0)
        return std::string();
    // The size is the file's word: refuse it before allocating.
    if (size < 0 || static_cast<std::size_t>(size) > kMaxInternalChunkSize)
        return std::nullopt;
    const std::string_view stream = blob.substr(kBlobHeaderSize);
    // uLong has 32 bits on some platforms, where the cast below would cut off a larger size.
    if (stream.size() > std::numeric_limits<uLong>::max())
        return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    uLongf length = static_cast<uLongf>(size);
    // `length` goes in as the room available and comes back as the bytes written. For a text of 27
    // bytes, a declared 26 makes uncompress fail, and a declared 28 succeeds with length 27, which
    // the next check refuses.
    const int result = uncompress(reinterpret_cast<Bytef*>(text.data()), &length,
                                  reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size()));
    // A shorter stream would leave zero bytes in the text.
    if (result != Z_OK || length != static_cast<uLongf>(size))
        return std::nullopt;
    return text;
}

}  // namespace

bool ParseLegacyJson(std::string_view text, google::protobuf::Message& message)
{
    google::protobuf::util::JsonParseOptions options;
    options.ignore_unknown_fields = true;
    options.case_insensitive_enum_parsing = false;
    bool bParsed = false;
    try {
        // A map keeps the later value of a key named twice; the parser would
        // refuse the whole document instead.
        const std::optional<std::string> deduplicated = WithoutRepeatedMapKeys(text, *message.GetDescriptor());
        // This may be a view into `deduplicated`, which therefore has to live until the parse is
        // over.
        const std::string_view parsed = deduplicated ? std::string_view(*deduplicated) : text;
        bParsed = parsed.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
                  google::protobuf::util::JsonStringToMessage(
                      google::protobuf::StringPiece(parsed.data(), parsed.size()), &message, options)
                      .ok();
    } catch (const std::exception&) {
        bParsed = false;
    }
    // A failed parse may leave part of the message filled.
    if (!bParsed)
        message.Clear();
    return bParsed;
}

bool ReadLegacyPresetFile(std::vector<CQuorvelLegacyPreset>& presets, const std::string& path,
                          IQuorvelPresetModel* pModel)
{
    try {
        // A file that does not read, or does not parse, is a failed read, not
        // a file without presets.
        std::string text;
        if (!ReadPresetFileBytes(path, text))
            return false;
        Quorvel::File::LegacyPreset::PresetFile file;
        // The answer must be checked: a failed parse leaves an empty message, which ConvertFile
        // would report as a success without presets.
        if (!ParseLegacyJson(text, file))
            return false;
        return ConvertFile(presets, file, pModel);
    } catch (const std::exception&) {
        return false;
    }
}

bool ConvertLegacyPresetFile(std::vector<CQuorvelLegacyPreset>& presets,
                             const Quorvel::File::LegacyPreset::PresetFile& file, IQuorvelPresetModel* pModel)
{
    // MakeLegacyPreset does its own catching; this covers the rest of the loop, such as the hook
    // or growing the list. Presets appended before the exception stay.
    try {
        return ConvertFile(presets, file, pModel);
    } catch (const std::exception&) {
        return false;
    }
}

std::shared_ptr<CQuorvelLegacyPreset> MakeLegacyPreset(const Preset& preset, IQuorvelPresetModel* pModel)
{
    try {
        auto legacy = std::make_shared<CQuorvelLegacyPreset>();
        // Set before the import, because FillLegacyPreset asks the model whether to read extended
        // features and what their defaults are.
        legacy->model = pModel;
        return ImportLegacyPreset(legacy, preset);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::shared_ptr<CQuorvelLegacyPreset> ImportLegacyPreset(std::shared_ptr<CQuorvelLegacyPreset> target,
                                                         const Preset& preset)
{
    // The id has to match in full: "whe" is refused where the module's id is "wheg". An empty
    // message, as left by a failed parse, is refused in the same way unless the module's id is
    // empty.
    if (!target || preset.pluginid() != ModuleFourCharacterId())
        return nullptr;
    try {
        // Filled in a copy, so that a failure part-way leaves the target as it was.
        CQuorvelLegacyPreset filled(*target);
        // When the target is a CQuorvelLegacyMultistate, the copy and the assignment back cover
        // only its CQuorvelLegacyPreset part; ReadLegacyMultistateFile sets the rest itself.
        FillLegacyPreset(filled, preset);
        *target = std::move(filled);
    } catch (const std::exception&) {
        return nullptr;
    }
    return target;
}

std::string JoinCustomNamesMessage(const Quorvel::Data::LegacyPreset::CustomNames& names)
{
    // The module name comes first even when empty, so the first parameter name is never mistaken
    // for it.
    std::string text = names.module();
    for (const std::string& name : names.parameter())
        text += kCustomNamesSeparator + name;
    return text;
}

std::optional<std::string> UnpackMultistateBlob(std::string_view blob)
{
    try {
        // The length test comes first and guarantees the header bytes Inflate reads. Eleven bytes
        // that start with "zlib" are thus returned as plain text.
        if (blob.size() >= kBlobHeaderSize && blob.substr(0, kBlobMagic.size()) == kBlobMagic)
            return Inflate(blob);
        return std::string(blob);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::shared_ptr<CQuorvelLegacyMultistate> ReadLegacyMultistateFile(std::shared_ptr<CQuorvelLegacyMultistate> state,
                                                                   std::string_view blob)
{
    if (!state)
        return state;
    try {
        Quorvel::Data::Multistate::Multistate document;
        // The parse result can be ignored: after a failed unpack or parse the document is empty,
        // so no preset is imported and the default flag reads false.
        if (const std::optional<std::string> text = UnpackMultistateBlob(blob))
            ParseLegacyJson(*text, document);
        // A refused preset changes nothing in the state and shows no warning, since the warning
        // belongs to ConvertFile.
        if (document.presetlist_size() > 0)
            ImportLegacyPreset(state, document.presetlist(0));
        // Done whether or not a preset was accepted, so the default flag is taken even from a
        // document whose preset belongs to another plug-in.
        state->state_data.clear();
        state->is_default = document.multistatedefault();
    } catch (const std::exception&) {
        state->state_data.clear();
        state->is_default = false;
    }
    return state;
}
