/*
 * Fills state records from a model read through its interface, and hands single parameter records
 * back to it. Snapshots and plain process states share one path: the function in the unnamed
 * namespace takes the project data its caller picked, then has the process details built, which in
 * turn pull in host details and mapping where the compile-time switches allow. Details and host
 * details start from a blank record on each capture, while the extended features list is only
 * appended to and so needs an empty one. Capturing reads the model as const; Apply changes it.
 */
#include "state/ProcessStateCapture.h"

#include <cmath>
#include <memory>
#include <utility>

// An index outside the model is no error: the record keeps that index with a value of -1. The
// counter's name is tested first, so that parameter is stored as 0 whatever the model holds for
// it.
void Quorvel::Parameter::Capture(const IQuorvelStateModel& model, int32_t iIndex)
{
    index = iIndex;
    const std::string sName = model.GetParameterName(iIndex, 1000);
    if (sName == kInternalChangeCounterName)
        value = 0.0f;
    else
        value = iIndex >= 0 && iIndex < model.GetNumParameters() ? model.GetParameterValue(iIndex) : -1.0f;
    // A loader refuses a state holding a NaN or infinity (a host can send one):
    // the default is saved in its place, as a load would read it.
    if (!std::isfinite(value))
        value = model.GetParameterDefault(iIndex);
    name = model.GetParameterName(iIndex, 1000);
}

void Quorvel::Parameter::Apply(IQuorvelStateModel& model) const
{
    model.SetParameterValue(index, 0, value);
}

void Quorvel::ExtendedFeaturesParameter::Capture(const IQuorvelStateModel& model, int32_t iIndex)
{
    index = iIndex;
    // A negative position never reaches the model. The name is cleared because the record may have
    // been filled before.
    if (iIndex < 0) {
        value = -1.0f;
        name.clear();
        return;
    }
    // Only negative positions are caught above; one past the end of the list goes to the model as
    // it is.
    value = model.GetExtendedFeatureValue(iIndex);
    if (!std::isfinite(value))
        value = model.GetExtendedFeatureResetValue(iIndex);
    name = model.GetExtendedFeatureName(iIndex);
}

void Quorvel::ExtendedFeaturesParameter::Apply(IQuorvelStateModel& model) const
{
    model.SetExtendedFeatureValue(index, value, true);
}

void SubPluginFromModel(SubPluginRecord& record, const IQuorvelStateModel& model, int32_t iSlot)
{
    record.subplugin_index = iSlot;
    record.plugin_id = model.GetSubPluginId(iSlot);
    record.pagetable = model.GetSubPluginPageTable(iSlot);
    record.subplugin_chunk = model.GetSubPluginChunk(iSlot);
}

void SignalChainFromModel(PatchForwardNodeList& list, const IQuorvelStateModel& model)
{
    list = model.GetSignalChain();
}

void QsxHostDetailsFromModel(QsxHostDetailsRecord& record, const IQuorvelStateModel& model)
{
    record = QsxHostDetailsRecord();
    const int32_t iSlots = model.GetNumSubPluginSlots();
    for (int32_t i = 0; i < iSlots; ++i) {
        const std::string sId = model.GetSubPluginId(i);
        // Skipped slots leave no gap, so a position in the list is not the slot number: with an
        // empty identifier, "revo" and "abcd" in slots 0 to 2, the list gets one entry whose
        // subplugin_index is 2.
        if (sId.empty() || sId == kProcessingBlockPluginId)
            continue;
        record.subPlugins.emplace_back();
        SubPluginFromModel(record.subPlugins.back(), model, i);
    }
    const int32_t iExternal = model.GetNumExternalParameters();
    const int32_t iParameters = model.GetNumParameters();
    for (int32_t i = 0; i < iExternal; ++i) {
        const int32_t iInternal = model.GetExternalParameterInternalIndex(i);
        // Unlinked external parameters sit at the end of the internal ones. With 10 internal and 4
        // external, number 1 belongs at 10 - 4 + 1 = 7 and is recorded only if it points
        // elsewhere.
        if (iInternal != iParameters - iExternal + i)
            record.externalParameters.emplace_back(i, iInternal);
    }
    record.collection_id = model.GetCollectionId();
    if constexpr (kStateCarriesSignalChain) {
        // Set even when the chain turns out empty, which the record keeps apart from having no
        // chain.
        record.signalChain.emplace();
        SignalChainFromModel(*record.signalChain, model);
    }
}

void ProcessDetailsFromModel(ProcessDetailsRecord& record, const IQuorvelStateModel& model)
{
    record = ProcessDetailsRecord();
    if constexpr (kStateCapturesHostDetails) {
        record.hostDetails = std::make_unique<QsxHostDetailsRecord>();
        QsxHostDetailsFromModel(*record.hostDetails, model);
    }
    if constexpr (kStateCapturesParameterMapping)
        record.parameterMapping = model.GetParameterMapping();
    record.stored_state = model.GetStoredState();
    const int32_t iCount = model.GetNumParameters();
    // An upper limit, since parameters outside the state are skipped below. The test keeps a
    // negative count from turning into a huge size_t.
    record.parameters.reserve(iCount > 0 ? static_cast<size_t>(iCount) : 0);
    for (int32_t i = 0; i < iCount; ++i) {
        if (!model.IsParameterInState(i))
            continue;
        record.parameters.emplace_back();
        record.parameters.back().Capture(model, i);
    }
    // Counts the skipped parameters too, so it can exceed the size of the list.
    record.num_params = iCount;
    record.bypass = model.GetBypass();
    record.smooth_bypass = model.GetSmoothBypass();
    record.active_program = model.GetCurrentProgram();
    record.translated_from_old_format = false;
}

void ExtendedFeaturesFromModel(Quorvel::ExtendedFeaturesList& list, const IQuorvelStateModel& model)
{
    for (int32_t i = 10; i <= 19; ++i) {
        list.emplace_back();
        list.back().Capture(model, i);
    }
}

namespace {

// The process state of the model with this project data: the Project's
// process-state data, or its snapshot data for a snapshot.
void ProcessStateFromModel(ProcessStateRecord& record, const IQuorvelStateModel& model,
                           std::unique_ptr<google::protobuf::Any> upProjectData)
{
    record.projectSpecific = std::move(upProjectData);
    auto upDetails = std::make_unique<ProcessDetailsRecord>();
    ProcessDetailsFromModel(*upDetails, model);
    record.processDetails = std::move(upDetails);
    // Multi-module wins when both flags are set. With neither flag, or with an empty text, the
    // record's earlier extended features stay as they were.
    if (model.IsMultiModule()) {
        // A fresh list replaces the old one; as the call below appends, a reused record would
        // otherwise grow by ten entries each time.
        record.extendedFeatures.emplace();
        ExtendedFeaturesFromModel(*record.extendedFeatures, model);
    } else if (model.KeepsExtendedFeaturesText()) {
        const std::string sText = model.GetExtendedFeaturesText();
        if (!sText.empty())
            record.extendedFeatures = ExtendedFeaturesFromString(sText);
    }
}

}  // namespace

void ProcessStateFromModel(ProcessStateRecord& record, const IQuorvelStateModel& model)
{
    ProcessStateFromModel(record, model, model.GetProjectSpecificState());
}

std::unique_ptr<ProcessStateRecord> NewProcessStateFromModel(const IQuorvelStateModel& model)
{
    auto upRecord = std::make_unique<ProcessStateRecord>();
    ProcessStateFromModel(*upRecord, model);
    return upRecord;
}

void ProcessStateFromMessage(ProcessStateRecord& record, const Quorvel::Data::ProcessState::ProcessState& message,
                             const IQuorvelStateModel* pModel)
{
    // No model counts as not multi-module.
    ProcessStateFromMessage(record, message, pModel != nullptr && pModel->IsMultiModule());
}

void SnapshotFromMessage(Quorvel::Snapshot& record, const Quorvel::Data::Snapshot::Snapshot& message,
                         const IQuorvelStateModel* pModel)
{
    SnapshotFromMessage(record, message, pModel != nullptr && pModel->IsMultiModule());
}

void SnapshotFromModel(Quorvel::Snapshot& record, const IQuorvelStateModel& model)
{
    record.presetUuid = model.GetCurrentPresetUuid();
    // Only the snapshot hook is asked: its data is what the snapshot carries
    // and what applying it hands back to the same hook.
    record.processState = std::make_unique<ProcessStateRecord>();
    ProcessStateFromModel(*record.processState, model, model.GetProjectSnapshotData());
}

Quorvel::Snapshot NewSnapshotFromModel(const IQuorvelStateModel& model)
{
    Quorvel::Snapshot record;
    SnapshotFromModel(record, model);
    return record;
}
