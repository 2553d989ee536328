#include "presets/LegacyProgramFile.h"

#include <map>

#include "Quorvel.File.ProgramFile.pb.h"
#include "core/ModuleHooks.h"
#include "platform/CQuorvelOS.h"
#include "platform/IQuorvelOSAPIProvider.h"
#include "presets/PresetApply.h"
#include "presets/PresetFile.h"

namespace {

constexpr const char* kPresetExtension = "qpt";
constexpr const char* kProgramFileExtension = ".quorvelprogram";

// The programs of the module's program file; none when it is missing, too
// large or does not parse.
Quorvel::File::Default::ProgramFile ReadProgramFile()
{
    Quorvel::File::Default::ProgramFile file;
    std::string bytes;
    if (!ReadPresetFileBytes(ProgramFilePath(), bytes) || !file.ParseFromString(bytes))
        file.Clear();
    return file;
}

// The listed preset files of a folder, folders left out.
std::vector<QuorvelPath> PresetFilesIn(IQuorvelOSAPIProvider& os, const std::string& folder)
{
    std::vector<QuorvelPath> files;
    for (const QuorvelPath& entry : os.ListFolderEntries(folder))
        if (entry.kind != QuorvelPath::kKindFolder && entry.extension == kPresetExtension)
            files.push_back(entry);
    return files;
}

bool Import(IQuorvelPresetModel& model, const std::set<std::string>& addedPacks, const std::string& uuid)
{
    CQuorvelOS os;
    const std::string product = Quorvel::ModuleProductName();
    const std::string factoryFolder = os.provider->GetFactoryPresetFolder(product);
    const std::string bundlePath = factoryFolder + product + "." + kPresetExtension;
    const bool bundleExists = os.provider->PathExists(bundlePath);
    const std::set<std::string> available = model.GetAvailableSubpluginNames();
    std::vector<PresetRecord> candidates;

    if (!uuid.empty()) {
        // The user's own preset of that uuid.
        for (const QuorvelPath& entry : PresetFilesIn(*os.provider, os.provider->GetUserPresetFolder(product))) {
            if (entry.baseName != uuid)
                continue;
            if (!ReadPresetFileAtPath(model, entry.fullPath, uuid, candidates))
                return false;
            const PresetRecord& found = candidates.back();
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
            if (entry.baseName != product && addedPacks.count(entry.baseName) == 0)
                continue;
            if (ReadPresetFileAtPath(model, entry.fullPath, uuid, candidates) &&
                PresetFitsModel(model, candidates.back(), available)) {
                ApplyPresetRecord(model, candidates.back());
                return true;
            }
        }
    }
    if (!bundleExists || !os.provider->PathExists(ProgramFilePath()))
        return false;

    // The program stage: the bundle's presets by the programs' priorities.
    ReadPresetFileAtPath(model, bundlePath, std::string(), candidates);
    std::map<int32_t, std::string> byPriority;
    const Quorvel::File::Default::ProgramFile programs = ReadProgramFile();
    for (const auto& program : programs.programs())
        byPriority[program.priority()] = program.uuid();
    for (const auto& [priority, wanted] : byPriority) {
        for (const PresetRecord& candidate : candidates) {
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
    for (const SubPluginRecord& slot : state->processDetails->hostDetails->subPlugins)
        if (!slot.plugin_id.empty())
            names.insert(slot.plugin_id);
    return names;
}

bool PresetFitsModel(const IQuorvelPresetModel&, const PresetRecord& record, const std::set<std::string>& available)
{
    for (const std::string& name : CollectRequiredSubPlugins(record))
        if (available.count(name) == 0)
            return false;
    return true;
}

bool ImportLegacyProgramFile(IQuorvelPresetModel& model, const std::set<std::string>& addedPacks,
                             const std::string& defaultPresetUuid) noexcept
{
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
        for (const auto& program : programs.programs())
            if (program.priority() == number)
                return program.uuid();
    } catch (...) {
    }
    return std::string();
}
