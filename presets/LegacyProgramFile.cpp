/*
 * Picks the preset a new model starts with, applies it, and stops at the first one that fits.
 * Import goes from the user's folder to the factory folder to the program file, and one candidates
 * list is handed through all the stages. A preset is read by ReadPresetFileAtPath, checked by
 * PresetFitsModel and only then applied by ApplyPresetRecord, so the check comes before the model
 * changes. The program file is walked field by field in ProgramsBeforeDamage, which serves both
 * Import and ReadDefaultProgramFile.
 */
#include "presets/LegacyProgramFile.h"

#include <map>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include "Quorvel.File.ProgramFile.pb.h"
#include "core/ModuleHooks.h"
#include "platform/CQuorvelOS.h"
#include "platform/IQuorvelOSAPIProvider.h"
#include "presets/PresetApply.h"
#include "presets/PresetFile.h"

namespace {

// Compared with an entry's extension, so it has no dot; the program file's extension is appended
// straight to a name and brings its own.
constexpr const char* kPresetExtension = "qpt";
constexpr const char* kProgramFileExtension = ".quorvelprogram";

// The whole programs in front of the first damaged spot: a file cut short or
// overwritten keeps what was read before the damage. A program whose own
// bytes are damaged is left out with everything after it.
Quorvel::File::Default::ProgramFile ProgramsBeforeDamage(const std::string& bytes)
{
    using google::protobuf::internal::WireFormatLite;
    // Field 1 with wire type 2 gives (1 << 3) | 2 = 10, the byte 0x0a in front of each program.
    constexpr uint32_t kProgramTag = (1u << 3) | WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
    Quorvel::File::Default::ProgramFile file;
    google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                 static_cast<int>(bytes.size()));
    // ReadTag gives 0 at the end of the input and also for a tag it cannot read, so both end the
    // loop.
    for (uint32_t tag = input.ReadTag(); tag != 0; tag = input.ReadTag()) {
        // A tag from 1 to 7 is not 0 yet still names field 0, which protobuf does not allow: 1 >>
        // 3 = 0.
        if (WireFormatLite::GetTagFieldNumber(tag) == 0)
            break;
        if (tag != kProgramTag) {
            // Other fields are stepped over by their wire type. SkipField fails on an unknown wire
            // type or a group end with no group, and from there the start of the next field cannot
            // be known.
            if (!WireFormatLite::SkipField(&input, tag))
                break;
            continue;
        }
        uint32_t length = 0;
        std::string element;
        Quorvel::File::Default::Program program;
        // A length of 0xFFFFFFFF becomes -1 as an int, which ReadString refuses. The program joins
        // the file only after its bytes have parsed, so no half-read one is added.
        if (!input.ReadVarint32(&length) || !input.ReadString(&element, static_cast<int>(length)) ||
            !program.ParseFromString(element))
            break;
        *file.add_programs() = std::move(program);
    }
    return file;
}

// The programs of the module's program file; none when it is missing or too
// large.
Quorvel::File::Default::ProgramFile ReadProgramFile()
{
    std::string bytes;
    if (!ReadPresetFileBytes(ProgramFilePath(), bytes))
        return {};
    return ProgramsBeforeDamage(bytes);
}

// The listed preset files of a folder, folders left out.
std::vector<QuorvelPath> PresetFilesIn(IQuorvelOSAPIProvider& os, const std::string& folder)
{
    std::vector<QuorvelPath> files;
    // The comparison is exact: a file ending in "QPT" is not listed.
    for (const QuorvelPath& entry : os.ListFolderEntries(folder))
        if (entry.kind != QuorvelPath::kKindFolder && entry.extension == kPresetExtension)
            files.push_back(entry);
    return files;
}

// True once a preset has been applied. False can come early, from a user preset that cannot be
// read or does not fit: that ends the search without trying the later stages.
bool Import(IQuorvelPresetModel& model, const std::set<std::string>& addedPacks, const std::string& uuid)
{
    CQuorvelOS os;
    const std::string product = Quorvel::ModuleProductName();
    const std::string factoryFolder = os.provider->GetFactoryPresetFolder(product);
    const std::string bundlePath = factoryFolder + product + "." + kPresetExtension;
    const bool bundleExists = os.provider->PathExists(bundlePath);
    const std::set<std::string> available = model.GetAvailableSubpluginNames();
    std::vector<PresetRecord> candidates;

    // Without a default uuid there is no name to look for, and only the program stage is left.
    if (!uuid.empty()) {
        // File names compare composed, whatever form the file system keeps.
        const std::string uuidName = ComparableName(uuid);
        std::set<std::string> packNames;
        for (const std::string& pack : addedPacks)
            packNames.insert(ComparableName(pack));
        // The user's own preset of that uuid.
        for (const QuorvelPath& entry : PresetFilesIn(*os.provider, os.provider->GetUserPresetFolder(product))) {
            if (ComparableName(entry.baseName) != uuidName)
                continue;
            if (!ReadPresetFileAtPath(model, entry.fullPath, uuid, candidates))
                return false;
            // The reference holds only until the list grows, so the preset is used before another
            // file is read.
            const PresetRecord& found = candidates.back();
            // A user preset without a state does not end the search: the break leads on to the
            // factory folder, and no second user file of that name is tried.
            if (found.process_state) {
                if (!PresetFitsModel(model, found, available))
                    return false;
                ApplyPresetRecord(model, found);
                return true;
            }
            break;
        }
        // The factory bundle and the packs the user added.
        for (const QuorvelPath& entry : PresetFilesIn(*os.provider, factoryFolder)) {
            const std::string name = ComparableName(entry.baseName);
            if (name != product && packNames.count(name) == 0)
                continue;
            // Unlike in the user's folder, a file that fails to read or a preset that does not fit
            // only moves the loop to the next file.
            if (ReadPresetFileAtPath(model, entry.fullPath, uuid, candidates) &&
                PresetFitsModel(model, candidates.back(), available)) {
                ApplyPresetRecord(model, candidates.back());
                return true;
            }
        }
    }
    // Reached without a default uuid and also after a uuid search that found nothing. Both files
    // are needed: the programs hold uuids, the bundle the presets they name.
    if (!bundleExists || !os.provider->PathExists(ProgramFilePath()))
        return false;

    // The program stage: the bundle's presets by the programs' priorities.
    ReadPresetFileAtPath(model, bundlePath, std::string(), candidates);
    std::map<int32_t, std::string> byPriority;
    const Quorvel::File::Default::ProgramFile programs = ReadProgramFile();
    // The map sorts by priority, and a later program replaces an earlier one of equal priority:
    // {2, B}, {1, A}, {1, C} becomes 1 to C and 2 to B, so C is tried first.
    for (const auto& program : programs.programs())
        byPriority[program.priority()] = program.uuid();
    for (const auto& [priority, wanted] : byPriority) {
        for (const PresetRecord& candidate : candidates) {
            // A uuid with no fitting candidate is passed over, and the next priority gets its
            // turn.
            if (candidate.preset_metadata.m_sUuid == wanted && PresetFitsModel(model, candidate, available)) {
                ApplyPresetRecord(model, candidate);
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::string ProgramFileName() { return Quorvel::ModuleProductName() + kProgramFileExtension; }

std::string ProgramFilePath()
{
    // The file name is appended directly, so the provider's folder has to end in a separator.
    CQuorvelOS os;
    return os.provider->GetFactoryProgramFolder(Quorvel::ModuleProductName()) + ProgramFileName();
}

bool ReadPresetFileAtPath(const IQuorvelStateModel& model, const std::string& path, const std::string& uuidFilter,
                          std::vector<PresetRecord>& candidates)
{
    std::string bytes;
    if (!ReadPresetFileBytes(path, bytes))
        bytes.clear();
    return ReadQPTFile(&model, bytes, candidates, false, uuidFilter, false);
}

void ApplyPresetRecord(IQuorvelPresetModel& model, const PresetRecord& record)
{
    // The uuid below is set even when the record has no state; the calls around it then change
    // nothing.
    if (record.process_state)
        ApplyPresetProcessState(record, model);
    model.SetCurrentPresetUuid(record.preset_metadata.m_sUuid);
    ApplyPresetToModel(record, model);
}

std::set<std::string> CollectRequiredSubPlugins(const PresetRecord& record, bool bCollect)
{
    std::set<std::string> names;
    const ProcessStateRecord* state = record.process_state.get();
    if (!bCollect || !state || !state->processDetails || !state->processDetails->hostDetails)
        return names;
    // Empty ids are left out and repeated ones collapse in the set. Only the preset's own slots
    // count, not those inside their chunks, which CheckPresetSubPlugins follows.
    for (const SubPluginRecord& slot : state->processDetails->hostDetails->subPlugins)
        if (!slot.plugin_id.empty())
            names.insert(slot.plugin_id);
    return names;
}

bool PresetFitsModel(const IQuorvelPresetModel&, const PresetRecord& record, const std::set<std::string>& available)
{
    // A preset that names no sub-plug-in gives an empty set and fits, even when nothing is
    // available.
    for (const std::string& name : CollectRequiredSubPlugins(record))
        if (available.count(name) == 0)
            return false;
    return true;
}

bool ImportLegacyProgramFile(IQuorvelPresetModel& model, const std::set<std::string>& addedPacks,
                             const std::string& defaultPresetUuid) noexcept
{
    // An exception leaving a noexcept function would end the process, so it is turned into false
    // here.
    try {
        return Import(model, addedPacks, defaultPresetUuid);
    } catch (...) {
        return false;
    }
}

std::string ReadDefaultProgramFile(int32_t number) noexcept
{
    try {
        const Quorvel::File::Default::ProgramFile programs = ReadProgramFile();
        // Goes by file order, not through a map as Import does, so of two programs with equal
        // priority the first one answers.
        for (const auto& program : programs.programs())
            if (program.priority() == number)
                return program.uuid();
    } catch (...) {
    }
    return std::string();
}
