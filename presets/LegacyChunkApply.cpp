#include "presets/LegacyChunkApply.h"

#include <algorithm>
#include <map>
#include <memory>

#include "core/CQuorvelHWSubSystem.h"
#include "core/ModuleHooks.h"
#include "presets/LegacyPreset.h"
#include "presets/LegacyPresetConvert.h"
#include "presets/LegacyPresetImport.h"
#include "state/ProcessStateApply.h"
#include "state/ProcessStateCapture.h"
#include "state/StoredParameterValue.h"

namespace {

constexpr int32_t kExtendedFeatureCount = 20;

// The module's default program value; the model's default where the program
// holds none (parameters that the host does not see).
float DefaultProgramValue(const IQuorvelPresetModel& model, int32_t index)
{
    const Quorvel::ModuleConstants& module = Quorvel::CurrentModule();
    if (index >= 0 && index < module.parameterCount && module.programDefaults)
        return module.programDefaults[index];
    return model.GetParameterDefault(index);
}

float SavedOrDefault(const IQuorvelPresetModel& model, float value, int32_t index)
{
    return StoredParameterValue(value, DefaultProgramValue(model, index));
}

// P: the chunk's program count, or the model's when the chunk gives none.
int32_t ChunkProgramCount(const CQuorvelLegacyChunkParser& parser, const IQuorvelPresetModel& model)
{
    return parser.m_iProgramCount == -1 ? model.GetNumPrograms() : parser.m_iProgramCount;
}

struct SubModule {
    std::string id, mapFile, names, chunk;
};

template <typename T>
T EntryOr(const std::vector<T>& list, std::size_t i, T fallback)
{
    return i < list.size() ? list[i] : std::move(fallback);
}

// Slot `slot` as the chunk lists it; lists shorter than the count name no
// plug-in and the standard map.
SubModule SubModuleOf(const CQuorvelLegacyChunkParser& parser, std::size_t slot)
{
    return {EntryOr(parser.m_vsSubModuleIds, slot, std::string(kLegacyNoSubModuleId)),
            EntryOr(parser.m_vsSubModuleMapFiles, slot, std::string(CQuorvelHWSubSystem::kStandardMapName)),
            EntryOr(parser.m_vsSubModuleNames, slot, std::string()),
            EntryOr(parser.m_vvSubModuleChunks, slot, std::string())};
}

// Calls `hand` for every slot below the chunk's count and the model's slots
// whose sub-module is not the built-in processing block.
template <typename Hand>
void ForEachSubModule(const CQuorvelLegacyChunkParser& parser, const IQuorvelPresetModel& model, Hand hand)
{
    if (!parser.m_bReadSubModules)
        return;
    const int32_t slots = std::min(parser.m_iSubModuleCount, model.GetNumSubPluginSlots());
    for (int32_t slot = 0; slot < slots; ++slot) {
        const SubModule sub = SubModuleOf(parser, static_cast<std::size_t>(slot));
        Quorvel::ModuleHookLegacyStateA(slot, sub.id);
        if (sub.id != kProcessingBlockPluginId)
            hand(slot, sub);
    }
}

// The programs a project chunk's sub-modules and external parameters go to.
template <typename Write>
void ForEachTargetProgram(int32_t programs, bool singleProgram, int32_t targetProgram, Write write)
{
    for (int32_t p = 0; p < programs; ++p)
        if (!singleProgram || p == targetProgram)
            write(p);
}

void ApplyProjectSubModules(const CQuorvelLegacyChunkParser& parser, IQuorvelPresetModel& model, int32_t programs,
                            bool singleProgram, int32_t targetProgram)
{
    ForEachTargetProgram(programs, singleProgram, targetProgram, [&](int32_t p) {
        ForEachSubModule(parser, model, [&](int32_t slot, const SubModule& sub) {
            model.SetProgramSubModule(p, slot, sub.id, sub.mapFile, sub.names, sub.chunk);
        });
    });
}

void ApplyPresetSubModules(const CQuorvelLegacyChunkParser& parser, IQuorvelPresetModel& model)
{
    ForEachSubModule(parser, model, [&](int32_t slot, const SubModule& sub) {
        ApplyLegacySubModule(model, slot, sub.id, sub.mapFile, sub.names, sub.chunk);
    });
}

// Program p's block of the external parameters, one value per host position.
void ApplyExternalParameters(const CQuorvelLegacyChunkParser& parser, IQuorvelPresetModel& model, int32_t programs,
                             bool singleProgram, int32_t targetProgram)
{
    const int64_t block = parser.m_iExternalParameterCount;
    const auto& values = parser.m_viExternalParameters;
    if (block <= 0)
        return;
    ForEachTargetProgram(programs, singleProgram, targetProgram, [&](int32_t p) {
        for (int64_t e = 0; e < block && p * block + e < static_cast<int64_t>(values.size()); ++e)
            model.SetProgramExternalParameter(p, static_cast<int32_t>(e),
                                              values[static_cast<std::size_t>(p * block + e)]);
    });
}

bool ApplyProjectValues(const CQuorvelLegacyChunkParser& parser, IQuorvelPresetModel& model)
{
    const int32_t modelPrograms = model.GetNumPrograms();
    const int32_t modelParameters = model.GetNumParameters();
    const int32_t programs = ChunkProgramCount(parser, model);
    const int32_t parameters = parser.m_iParameterCount == -1 ? modelParameters : parser.m_iParameterCount;
    const auto& values = parser.m_vfParameterValues;

    const bool newer = programs > 0 && parameters > 0 && (programs > modelPrograms || parameters > modelParameters);
    const int32_t programsToWrite = std::min(programs, modelPrograms);
    const int32_t parametersToWrite = std::min(parameters, modelParameters);
    for (int32_t p = 0; p < programsToWrite; ++p) {
        for (int32_t i = 0; i < parametersToWrite; ++i) {
            const int64_t at = int64_t(p) * parameters + i;
            // A value the list lacks is the default program value.
            const float saved = at < static_cast<int64_t>(values.size()) ? values[static_cast<std::size_t>(at)] : -1.0f;
            model.SetProgramParameterValue(p, i, SavedOrDefault(model, saved, i));
        }
        for (int32_t i = std::max(parameters, 0); i < modelParameters; ++i)
            model.SetProgramParameterValue(p, i, model.GetParameterDefault(i));
    }
    return newer;
}

bool ApplyPresetValues(const CQuorvelLegacyChunkParser& parser, IQuorvelPresetModel& model, bool hostModeIs5)
{
    const int32_t source = hostModeIs5 ? 1 : 0;
    const int32_t modelParameters = model.GetNumParameters();
    const auto& values = parser.m_vfParameterValues;
    const int32_t count = static_cast<int32_t>(std::min<std::size_t>(values.size(), INT32_MAX));
    for (int32_t i = 0; i < std::min(count, modelParameters); ++i) {
        const float value = Quorvel::ModuleHookLegacyStateB({}, i, values[static_cast<std::size_t>(i)]);
        model.SetParameterValue(i, source, SavedOrDefault(model, value, i));
    }
    for (int32_t i = count; i < modelParameters; ++i)
        model.SetParameterValue(i, source, model.GetParameterDefault(i));
    return count > modelParameters;
}

using StateMap = std::map<int32_t, std::shared_ptr<CQuorvelLegacyMultistate>>;

bool ApplyStates(const CQuorvelLegacyChunkParser& parser, IQuorvelPresetModel& model, bool isProjectChunk,
                 bool applyParameterValues, StateMap& states)
{
    const int32_t slots = model.GetSlotCount();
    if (slots <= 0)
        return false;
    const int32_t read = std::clamp(parser.m_iStateCount, 0, slots);
    for (int32_t i = 0; i < read; ++i) {
        auto state = std::make_shared<CQuorvelLegacyMultistate>();
        state->model = &model;
        const auto found = parser.m_mapStateData.find(i);
        ReadLegacyMultistateFile(state, found != parser.m_mapStateData.end() ? found->second : std::string());
        state->parameter_count = applyParameterValues ? static_cast<int32_t>(parser.m_vfParameterValues.size())
                                                      : model.GetNumParameters();
        state->program_count = isProjectChunk ? parser.m_iProgramCount : model.GetNumPrograms();
        states[i] = std::move(state);
    }
    for (int32_t i = read; i < slots; ++i) {
        auto state = std::make_shared<CQuorvelLegacyMultistate>();
        state->model = &model;
        state->Load(&model);
        model.SetStateData(i, state->state_data);
        states[i] = std::move(state);
    }
    return parser.m_iStateCount > slots;
}

// Writes up to 20 values from `first`, defaults after a short list; true when
// the list held more than the model takes.
template <typename Write>
bool WriteExtendedBlock(const float* first, int64_t count, IQuorvelPresetModel& model, bool& wroteDefault, Write write)
{
    for (int32_t index = 0; index < std::min<int64_t>(count, kExtendedFeatureCount); ++index)
        write(index, first[index]);
    for (int32_t index = static_cast<int32_t>(std::min<int64_t>(count, kExtendedFeatureCount));
         index < kExtendedFeatureCount; ++index) {
        write(index, model.GetExtDefault(index));
        wroteDefault = true;
    }
    return count > kExtendedFeatureCount;
}

bool ApplyExtendedFeatures(const CQuorvelLegacyChunkParser& parser, IQuorvelPresetModel& model, bool isProjectChunk)
{
    const auto& vis = parser.m_vbPanelVisibility;
    model.SetPanelVisibility(vis[0], vis[1], vis[2]);
    const auto& values = parser.m_vfExtendedFeatureValues;
    bool newer = false;
    bool wroteDefault = false;
    if (isProjectChunk) {
        const int32_t modelPrograms = model.GetNumPrograms();
        const int32_t programs = ChunkProgramCount(parser, model);
        if (programs > 0) {
            const int64_t block = static_cast<int64_t>(values.size()) / programs;
            if (programs > modelPrograms && block > 0)
                newer = true;
            for (int32_t p = 0; p < std::min(programs, modelPrograms); ++p) {
                newer |= WriteExtendedBlock(values.data() + p * block, block, model, wroteDefault,
                                            [&](int32_t index, float value) {
                                                model.SetProgramExtendedFeatureValue(p, index, value, false);
                                            });
            }
        }
        if (!values.empty() || wroteDefault)
            model.NotifyChange(4);
    } else {
        newer = WriteExtendedBlock(values.data(), static_cast<int64_t>(values.size()), model, wroteDefault,
                                   [&](int32_t index, float value) { model.SetExtendedFeatureValue(index, value, false); });
        model.NotifyChange(0x20000);
    }
    for (const auto& [name, value] : parser.m_mapMeterLayouts)
        model.SetMeterLayout(name, value);
    return newer;
}

void ApplySnapshots(const CQuorvelLegacyChunkParser& parser, IQuorvelPresetModel& model, const StateMap& states)
{
    const int32_t slots = model.GetSlotCount();
    std::vector<Quorvel::Data::Snapshot::Snapshot> snapshots;
    std::vector<bool> visited;
    for (int32_t i = 0; i < slots; ++i) {
        const CQuorvelLegacyMultistate& state = *states.at(i);
        snapshots.push_back(SnapshotToMessage(*NewSnapshotFromPreset(state, &model)));
        visited.push_back(state.is_default);
    }
    if (slots > 0) {
        // An active index outside the slots is read as the first.
        const int32_t active =
            parser.m_iActiveState >= 0 && parser.m_iActiveState < slots ? parser.m_iActiveState : 0;
        snapshots[static_cast<std::size_t>(active)] = SnapshotToMessage(*NewSnapshotFromModel(&model));
        visited[static_cast<std::size_t>(active)] = true;
        model.LoadStateSlotsFromMessages(snapshots, active);
    }
    model.SetSlotVisitedFlags(visited);
}

}  // namespace

void ApplyToModel(const CQuorvelLegacyChunkParser& parser, IQuorvelPresetModel& model, bool isProjectChunk,
                  bool applyBypass, bool applyParameterValues, bool applyTarnelFields, bool applySubModuleValue,
                  bool singleProgram, int32_t targetProgram, bool hostModeIs5)
{
    bool newer = false;
    model.SetChunkLoadFinished(false);

    if constexpr (kLegacyApplyEmptiesSubPlugins) {
        // The built-in processing block is no sub-module a chunk brings back.
        for (int32_t slot = 0; slot < model.GetNumSubPluginSlots(); ++slot)
            if (model.GetSubPluginId(slot) != kProcessingBlockPluginId)
                model.LoadSubPlugin("", "", slot, false, false, model.GetSubPluginLoadOption());
    }
    if (applyParameterValues) {
        if (isProjectChunk) {
            newer |= ApplyProjectValues(parser, model);
            const int32_t programs = std::min(ChunkProgramCount(parser, model), model.GetNumPrograms());
            ApplyProjectSubModules(parser, model, programs, singleProgram, targetProgram);
            if constexpr (kLegacyChunkReadsExternalParameters)
                ApplyExternalParameters(parser, model, programs, singleProgram, targetProgram);
        } else {
            newer |= ApplyPresetValues(parser, model, hostModeIs5);
            ApplyPresetSubModules(parser, model);
        }
    }
    // Loaded at once: the snapshots taken below hold the chunk's state.
    if (!parser.m_vStoredState.empty()) {
        model.SetStoredState(parser.m_vStoredState);
        model.CommitStoredState();
    }
    if (applyBypass)
        model.SetBypass(parser.m_bBypass);
    if (parser.m_bReadTarnelFields && applyTarnelFields) {
        if (parser.m_iTrackNumber != -1)
            model.SetNumberField(parser.m_iTrackNumber, 0);
        if (!parser.m_sTrackName.empty())
            model.SetTextField(parser.m_sTrackName, 0);
    }
    (void)applySubModuleValue;  // its model operation does nothing
    if constexpr (kLegacyChunkReadsMidiAssignments) {
        model.ClearMidiAssignments();
        for (const auto& [index, entry] : parser.m_mapMidiAssignments)
            if (index >= 0 && index < model.GetNumParameters() && entry.controller >= 0 && entry.controller <= 130)
                model.SetMidiAssignment(index, entry.controller, entry.invert, entry.rangeStart, entry.rangeEnd);
    }
    model.SetCurrentPresetUuid(parser.m_sPresetUuid);
    model.SetWindowSize(parser.m_iWindowWidth, parser.m_iWindowHeight);

    StateMap states;
    newer |= ApplyStates(parser, model, isProjectChunk, applyParameterValues, states);
    if (model.IsExtendedFeaturesOn())
        newer |= ApplyExtendedFeatures(parser, model, isProjectChunk);
    if (parser.m_bReadTarnelFields) {
        model.SetFavouriteTrack(parser.m_bFavouriteTrack);
        model.SetValueList(parser.m_vsFavouriteLimitedTracks);
    }
    model.SetCustomImpulseResponsePaths(parser.m_vsImpulseResponsePaths);
    model.LoadImpulseResponseData(parser.m_vvfImpulseResponseData, parser.m_viImpulseResponseSizes,
                                  parser.m_iImpulseResponseCount);
    model.SetSavedWithNewerVersion(newer);
    model.SetPresetIndex(parser.m_iPresetIndex);
    model.SetLegacyChunkVersion(parser.m_iChunkVersion);
    if (parser.m_bReadTarnelFields) {
        model.SetMainOutVolumeSelected(parser.m_bMainOutVolumeSelected);
        model.SetStateString(parser.m_sMainOutVolumeUuid);
    }
    if constexpr (kLegacyApplyUsesSection10) {
        model.SetLegacySection10Value(parser.m_iSection10Value);
        if (parser.m_iSection10Value == -1)
            model.MarkLegacySection10Absent();
    }
    if (std::string_view(Quorvel::CurrentModule().productName) == kLegacyFlagsProductName) {
        for (const auto& [index, flag] : parser.m_mapParameterFlags)
            model.SetParameterFlag(index, flag);
    }
    model.FinishLegacyLoad();
    ApplySnapshots(parser, model, states);
    model.SetChunkLoadFinished(true);
}
