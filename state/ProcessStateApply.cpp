/*
 * Loads a saved process state or snapshot into the model. Both entry points meet in one helper,
 * which hands over project data, then process details, then extended features, and last tells the
 * model that the state was applied. The details step depends on its order: sub-plug-ins load
 * before parameter values, program values go in before the program index changes, and a stored
 * state is committed at the very end. Parameter and extended-feature locks are honoured through
 * one shared test.
 */
#include "state/ProcessStateApply.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "state/ProcessStateCapture.h"
#include "state/StateWarnings.h"
#include "state/StoredParameterValue.h"

namespace {

constexpr uint32_t kChangePrograms = 0x4;
constexpr uint32_t kChangeSubPlugins = 0x20;
constexpr uint32_t kChangePastedSnapshot = 0x10000;
constexpr uint32_t kChangeExtendedFeatures = 0x20000;
constexpr int32_t kLastExtendedFeature = 19;

// A lock holds a value back only while the model's locks are not suspended. Each caller passes its
// own set, since parameters and extended features are locked separately.
bool LockedForLoad(const IQuorvelStateModel& model, const std::set<int32_t>& locked, int32_t index)
{
    return !model.AreLocksSuspended() && locked.count(index) != 0;
}

void OpenRestoringBracket(IQuorvelStateModel& model)
{
    if (kRestoringBracketAlways || !model.GetStoredState().empty())
        model.SetRestoringState(true);
}

void CloseRestoringBracket(IQuorvelStateModel& model)
{
    // The stored state is tested afresh, and the load may have set it since the bracket opened. A
    // model that began empty and was given words therefore gets the commit and the cleared flag
    // without the flag having been raised.
    if (kRestoringBracketAlways || !model.GetStoredState().empty()) {
        // The commit comes first, so that a raised restoring flag is still up while it runs.
        model.CommitStoredState();
        model.SetRestoringState(false);
    }
}

// Index → value for every parameter that the apply sets, in index order.
std::map<int32_t, float> ValueTable(const ProcessDetailsRecord& details, const IQuorvelStateModel& model)
{
    const int32_t iModelCount = model.GetNumParameters();
    int32_t iSaved = details.num_params;
    if (iSaved > iModelCount) {
        ShowVersionIncompatibleWarning("project");
        iSaved = iModelCount;
    }
    std::map<int32_t, float> table;
    // A negative saved count gives no turns here, and one above the model's was cut to the model's
    // count with a warning. With 7 saved and 4 in the model, indexes 0 to 3 are read.
    for (int32_t i = 0; i < iSaved; ++i) {
        // A parameter outside the state gets no entry at all, so both passes leave it alone,
        // unless the state was translated from an old format.
        if (!model.IsParameterInState(i) && !details.translated_from_old_format)
            continue;
        // The match is by stored index, not by place in the list, and the first entry of a
        // repeated index wins.
        const auto it = std::find_if(details.parameters.begin(), details.parameters.end(),
                                     [i](const Quorvel::Parameter& p) { return p.index == i; });
        const float fDefault = model.GetParameterDefault(i);
        table[i] = it != details.parameters.end() ? StoredParameterValue(it->value, fDefault) : fDefault;
    }
    // Parameters past the saved count take their defaults, here without asking whether they are in
    // the state. With 3 saved and 4 in the model only index 3 is added; the max keeps a negative
    // count from starting below 0.
    for (int32_t i = std::max(details.num_params, 0); i < iModelCount; ++i)
        table[i] = model.GetParameterDefault(i);
    return table;
}

void WriteProgramValues(const ProcessDetailsRecord& details, IQuorvelStateModel& model)
{
    const int32_t iProgram = details.active_program;
    // An index of -1 means no program, so there is no table to write.
    if (iProgram == -1 || details.parameters.empty())
        return;
    if (iProgram < 0 || iProgram >= model.GetNumPrograms())
        return;
    const int32_t iCount = model.GetNumParameters();
    // This walks the saved list itself, not the value table: a later repeat overwrites an earlier
    // one, and neither the saved count nor the locks have a say.
    for (const auto& parameter : details.parameters) {
        // A missing value keeps the program's; any other is held to 0...1
        // as the current value is.
        if (parameter.index < 0 || parameter.index >= iCount || !IsStoredValue(parameter.value))
            continue;
        model.SetProgramParameterValue(iProgram, parameter.index,
                                       StoredParameterValue(parameter.value, model.GetParameterDefault(parameter.index)));
    }
}

}  // namespace

void ApplyProcessDetails(const ProcessDetailsRecord& details, IQuorvelStateModel& model)
{
    // Declared first, so its destructor runs after the closing bracket has had its chance to
    // commit.
    const StoredStateLoadScope scope(model);
    OpenRestoringBracket(model);
    if (details.parameterMapping)
        model.ApplyParameterMapping(*details.parameterMapping);
    if (details.hostDetails) {
        // The restore flags stay down from here until values, programs and stored state are in;
        // they are raised again below, just before the sub-plug-in notification.
        model.SetSubPluginRestoreFlags(false);
        ApplyQsxHostDetails(*details.hostDetails, model);
    }

    // Built after the mapping and host details, so it uses the defaults and count the model
    // reports at that point. Both passes then send the same table, whatever the remap between them
    // changes.
    const auto table = ValueTable(details, model);
    const auto locked = model.GetLockedParameters();
    for (const auto& [iIndex, fValue] : table)
        if (!LockedForLoad(model, locked, iIndex))
            model.SetParameterValue(iIndex, 1, fValue);
    model.RemapHostParameters();
    for (const auto& [iIndex, fValue] : table)
        if (!LockedForLoad(model, locked, iIndex))
            model.SetParameterValue(iIndex, 0, fValue);

    WriteProgramValues(details, model);

    // The engine copies the bytes as 32-bit words: a ragged length is not a
    // stored state of ours, and the circuit model keeps the one it has.
    if (!details.stored_state.empty() && details.stored_state.size() % 4 == 0)
        model.SetStoredState(details.stored_state);
    model.SetBypass(details.bypass);
    model.SetSmoothBypass(details.smooth_bypass);
    // A program the model does not have would be read later: keep the current one.
    if (details.active_program == -1 ||
        (details.active_program >= 0 && details.active_program < model.GetNumPrograms()))
        model.SetCurrentProgramIndex(details.active_program);

    if (details.hostDetails) {
        model.SetSubPluginRestoreFlags(true);
        model.NotifyChange(kChangeSubPlugins);
    }
    CloseRestoringBracket(model);
}

void ApplyExtendedFeatures(const Quorvel::ExtendedFeaturesList& list, IQuorvelStateModel& model)
{
    const auto locked = model.GetLockedExtendedFeaturesParameters();
    for (const auto& feature : list) {
        if (feature.index > kLastExtendedFeature) {
            ShowVersionIncompatibleWarning("project");
            break;
        }
        if (!LockedForLoad(model, locked, feature.index))
            model.SetExtendedFeatureValue(feature.index, feature.value, false);
    }
    // Positions after the saved ones go back to their reset values.
    const size_t iSaved = list.size();
    // Saved entries are counted as filling positions from 10 up, whatever their indexes: three
    // entries leave 13 to 19 to reset, ten or more leave none. The guard also keeps the cast
    // within int32_t.
    if (iSaved <= 9) {
        for (int32_t i = 10 + static_cast<int32_t>(iSaved); i <= kLastExtendedFeature; ++i)
            if (!LockedForLoad(model, locked, i))
                model.SetExtendedFeatureValue(i, model.GetExtendedFeatureResetValue(i), false);
    }
    model.NotifyChange(kChangeExtendedFeatures);
}

void ApplySubPlugin(const SubPluginRecord& subPlugin, IQuorvelStateModel& model)
{
    const int32_t iSlot = subPlugin.subplugin_index;
    if (iSlot < 0 || iSlot >= model.GetNumSubPluginSlots())
        return;
    // A chunk needs a loaded sub-plug-in to receive it. When the load fails, the chunk is handed
    // over as pending for that slot, so the saved data is not dropped.
    if (model.LoadSubPlugin(subPlugin.plugin_id, subPlugin.pagetable, iSlot, true, true,
                            model.GetSubPluginLoadOption()))
        model.SetSubPluginChunk(iSlot, subPlugin.subplugin_chunk);
    else
        model.SetPendingSubPluginChunk(iSlot, subPlugin.subplugin_chunk);
}

template <bool Disabled>
void ApplyQsxHostDetails(const QsxHostDetailsRecord& host, IQuorvelStateModel& model)
{
    if constexpr (Disabled)
        return;
    const int32_t iSlots = model.GetNumSubPluginSlots();
    if constexpr (kHostDetailsResetSlotsFirst) {
        // Loading an empty id empties a slot; one that holds the processing block is left as it
        // is.
        for (int32_t i = 0; i < iSlots; ++i)
            if (model.GetSubPluginId(i) != kProcessingBlockPluginId)
                model.LoadSubPlugin("", "", i, false, true, 0);
        model.ClearExternalParameterLinks();
        for (const ExternalParameterLink& link : host.externalParameters)
            model.AddExternalParameterLink(link.external_index, link.internal_index);
    }
    for (size_t i = 0; i < host.subPlugins.size(); ++i) {
        // The limit is on the place in the list, not on the slot an entry names: with two slots a
        // third entry is dropped with a warning even if it names slot 0.
        if (static_cast<int64_t>(i) >= iSlots) {
            ShowVersionIncompatibleWarning("project");
            break;
        }
        ApplySubPlugin(host.subPlugins[i], model);
    }
    // An unchanged collection is not set again, which spares the model a needless change.
    if (host.collection_id != model.GetCollectionId())
        model.SetCollectionId(host.collection_id);
    if constexpr (kHostDetailsApplySignalChain)
        if (host.signalChain)
            model.SetSignalChain(PatchNodesToCommand(*host.signalChain));
}

// The header declares both forms as extern templates, so callers elsewhere link against these two
// instantiations.
template void ApplyQsxHostDetails<false>(const QsxHostDetailsRecord&, IQuorvelStateModel&);
template void ApplyQsxHostDetails<true>(const QsxHostDetailsRecord&, IQuorvelStateModel&);

namespace {

// The Project takes a snapshot's data through its snapshot hook, any other
// process state's through its process-state hook.
void ApplyProcessState(const ProcessStateRecord& record, IQuorvelStateModel& model, bool bSnapshot)
{
    if (record.projectSpecific) {
        if (bSnapshot)
            model.SetProjectSnapshotData(*record.projectSpecific);
        else
            model.SetProjectSpecificState(*record.projectSpecific);
    }
    if (record.processDetails)
        ApplyProcessDetails(*record.processDetails, model);
    if (record.extendedFeatures) {
        // A multi-module model takes the values themselves. Otherwise the list is kept as
        // serialized text if the model keeps such text, and is ignored if not.
        if (model.IsMultiModule())
            ApplyExtendedFeatures(*record.extendedFeatures, model);
        else if (model.KeepsExtendedFeaturesText())
            model.SetExtendedFeaturesText(ExtendedFeaturesToMessage(*record.extendedFeatures).SerializeAsString());
    }
    // Reached even when the record holds none of the three parts.
    model.OnProcessStateApplied(record);
}

}  // namespace

void ApplyProcessStateRecord(const ProcessStateRecord& record, IQuorvelStateModel& model)
{
    ApplyProcessState(record, model, false);
}

void ApplySnapshot(const Quorvel::Snapshot& record, IQuorvelStateModel& model)
{
    model.SetCurrentPresetUuid(record.presetUuid);
    if (record.processState)
        ApplyProcessState(*record.processState, model, true);
}

void CopySnapshotToClipboard(const IQuorvelStateModel& model)
{
    StoreCopiedSnapshot(NewSnapshotFromModel(model));
}

void PasteSnapshot(IQuorvelStateModel& model)
{
    ApplySnapshot(CopiedSnapshotCopy(model.IsMultiModule()), model);
    model.NotifyChange(kChangePastedSnapshot);
}
