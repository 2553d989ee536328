#include "presets/PresetApply.h"

#include <algorithm>
#include <cmath>

#include "engine/PluginFormatSettings.h"
#include "state/ProcessStateApply.h"
#include "state/StateChunk.h"
#include "state/StoredParameterValue.h"

namespace {

// Extended features sit at positions 10 to 19; an index above them comes from
// a newer version and ends the list.
constexpr int32_t kLastAppliedExtendedFeature = 19;

// Every unvisited state slot gets the preset's uuid and a copy of its state.
void FillUnvisitedSlots(const PresetRecord& record, const ProcessStateRecord& state, IQuorvelPresetModel& model)
{
    const int32_t iSlots = model.GetSlotCount();
    if (iSlots <= 0)
        return;
    Quorvel::Data::Snapshot::Snapshot snapshot;
    snapshot.set_preset_uuid(record.preset_metadata.m_sUuid);
    *snapshot.mutable_process_state() = ProcessStateToMessage(state);
    for (int32_t iSlot = 0; iSlot < iSlots; ++iSlot)
        if (model.IsStateSlotUnvisited(iSlot))
            model.LoadSlotSnapshotFromMessage(snapshot, iSlot);
}

// The saved parameters in stored order, up to the first index the model does
// not have; negative indexes are passed over.
template <typename Use>
void ForEachAppliedParameter(const ProcessStateRecord& state, const IQuorvelPresetModel& model, Use use)
{
    if (!state.processDetails)
        return;
    const int32_t iCount = model.GetNumParameters();
    for (const Quorvel::Parameter& parameter : state.processDetails->parameters) {
        if (parameter.index >= iCount)
            break;
        if (parameter.index >= 0)
            use(parameter);
    }
}

// With extended features on, the saved ones in stored order up to the first
// index above kLastAppliedExtendedFeature.
template <typename Use>
void ForEachAppliedExtendedFeature(const ProcessStateRecord& state, const IQuorvelPresetModel& model, Use use)
{
    if (!model.IsExtendedFeaturesOn() || !state.extendedFeatures)
        return;
    for (const Quorvel::ExtendedFeaturesParameter& feature : *state.extendedFeatures) {
        if (feature.index > kLastAppliedExtendedFeature)
            break;
        use(feature);
    }
}

}  // namespace

void ApplyPresetToModel(const PresetRecord& record, IQuorvelPresetModel& model)
{
    if (!record.process_state)
        return;
    const ProcessStateRecord& state = *record.process_state;
    ForEachAppliedParameter(state, model, [&](const Quorvel::Parameter& parameter) {
        model.SetTargetParameterValue(parameter.index,
                                      StoredParameterValue(parameter.value, model.GetParameterDefault(parameter.index)));
    });
    ForEachAppliedExtendedFeature(state, model, [&](const Quorvel::ExtendedFeaturesParameter& feature) {
        model.SetTargetExtendedFeatureValue(feature.index, feature.value);
    });
    FillUnvisitedSlots(record, state, model);
}

void ApplyPresetAsDefaults(const PresetRecord& record, IQuorvelPresetModel& model)
{
    if (!record.process_state)
        return;
    const ProcessStateRecord& state = *record.process_state;
    // A value the state does not hold, or that is no number, leaves that
    // default as it is: a reset must never lead a parameter outside 0...1.
    ForEachAppliedParameter(state, model, [&](const Quorvel::Parameter& parameter) {
        if (!IsNoStoredValue(parameter.value) && std::isfinite(parameter.value))
            model.SetParameterDefaultValue(parameter.index, std::clamp(parameter.value, 0.0f, 1.0f));
    });
    ForEachAppliedExtendedFeature(state, model, [&](const Quorvel::ExtendedFeaturesParameter& feature) {
        if (std::isfinite(feature.value))
            model.SetExtendedFeatureDefaultValue(feature.index, feature.value);
    });
    if (model.GetHostMode() == kHostModeMakerHost)
        FillUnvisitedSlots(record, state, model);
}

void ApplyPresetProcessState(const PresetRecord& record, IQuorvelStateModel& model)
{
    if (record.process_state)
        ApplyProcessStateRecord(*record.process_state, model);
}

namespace {

// A chunk of a sub-plug-in that hosts sub-plug-ins in turn is read this deep
// at most: the bytes come from a file, and every level costs a frame.
constexpr int kMaxSubPluginNesting = 8;

bool IsUsableState(int32_t code)
{
    return code != -1 && code != 0 && code != 1 && code != 3;
}

void CheckSubPlugins(const ProcessStateRecord& state, const IQuorvelPresetModel& model, int depth,
                     SubPluginCheckResult& result)
{
    if (!state.processDetails || !state.processDetails->hostDetails)
        return;
    for (const SubPluginRecord& subPlugin : state.processDetails->hostDetails->subPlugins) {
        if (!subPlugin.plugin_id.empty()) {
            if (!IsUsableState(model.GetSubPluginState(subPlugin.plugin_id, subPlugin.pagetable)))
                result.all_loadable = false;
            result.pagetables[subPlugin.plugin_id] = subPlugin.pagetable;
        }
        if (subPlugin.subplugin_chunk.empty() || depth >= kMaxSubPluginNesting)
            continue;
        const auto chunk = LoadChunkData(subPlugin.subplugin_chunk, model.IsMultiModule());
        if (!chunk || !chunk->valid)
            continue;
        for (const Quorvel::Snapshot& inner : chunk->states)
            if (inner.processState)
                CheckSubPlugins(*inner.processState, model, depth + 1, result);
    }
}

}  // namespace

SubPluginCheckResult CheckPresetSubPlugins(const PresetRecord& record, const IQuorvelPresetModel& model)
{
    SubPluginCheckResult result;
    if (!kHostsSubPlugins)
        return result;
    result.all_loadable = true;
    if (record.process_state)
        CheckSubPlugins(*record.process_state, model, 0, result);
    return result;
}
