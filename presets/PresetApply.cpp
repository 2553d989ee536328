#include "presets/PresetApply.h"

#include "state/ProcessStateApply.h"
#include "state/StoredParameterValue.h"

namespace {

// Extended features sit at positions 10 to 19, so this stop lets none of them
// through; it only matters once extended features are switched on.
constexpr int32_t kLastAppliedExtendedFeature = 9;

}  // namespace

void ApplyPresetToModel(const PresetRecord& record, IQuorvelPresetModel& model)
{
    if (!record.process_state)
        return;
    const ProcessStateRecord& state = *record.process_state;

    if (state.processDetails) {
        const int32_t iCount = model.GetNumParameters();
        for (const Quorvel::Parameter& parameter : state.processDetails->parameters) {
            if (parameter.index >= iCount)
                break;
            if (parameter.index < 0)
                continue;
            model.SetTargetParameterValue(parameter.index, StoredParameterValue(parameter.value,
                                                                                model.GetParameterDefault(parameter.index)));
        }
    }

    if (model.IsExtendedFeaturesOn() && state.extendedFeatures) {
        for (const Quorvel::ExtendedFeaturesParameter& feature : *state.extendedFeatures) {
            if (feature.index > kLastAppliedExtendedFeature)
                break;
            model.SetTargetExtendedFeatureValue(feature.index, feature.value);
        }
    }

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

void ApplyPresetProcessState(const PresetRecord& record, IQuorvelStateModel& model)
{
    if (record.process_state)
        ApplyProcessStateRecord(*record.process_state, model);
}

SubPluginCheckResult CheckPresetSubPlugins(const PresetRecord&, const IQuorvelPresetModel&)
{
    return {};
}
