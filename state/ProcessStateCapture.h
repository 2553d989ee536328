#pragma once
// Capturing the model's current state into records, and snapshots in and out
// of the model.

#include "engine/QuorvelEngineConfig.h"
#include "state/IQuorvelStateModel.h"
#include "state/records/SnapshotRecord.h"

// The chain's own processing blocks, which are no sub-plug-ins of a state.
inline constexpr const char* kProcessingBlockPluginId = "revo";

// The name of the parameter whose value never counts as part of a state.
inline constexpr const char* kInternalChangeCounterName = "Internal Change Counter";

// Roads these builds leave off (on in the switched-on tree): capturing the
// sub-plug-in host details and the parameter mapping from the model.
inline constexpr bool kStateCapturesHostDetails = QuorvelEngineConfig::kSwitchedOn;
inline constexpr bool kStateCapturesParameterMapping = QuorvelEngineConfig::kParameterMapping;

// One parameter per index in the state, in index order; no host details, no
// mapping; num_params = the model's count; translated_from_old_format false.
void ProcessDetailsFromModel(ProcessDetailsRecord& record, const IQuorvelStateModel& model);
// The model's sub-plug-ins (the processing blocks left out), the external
// parameters that do not sit where they would without links, the collection
// and, when the state carries it, the signal chain.
void QsxHostDetailsFromModel(QsxHostDetailsRecord& record, const IQuorvelStateModel& model);
// The slot's identifier, page table and chunk (its current state when loaded,
// else its pending chunk, else empty).
void SubPluginFromModel(SubPluginRecord& record, const IQuorvelStateModel& model, int32_t iSlot);
void SignalChainFromModel(PatchForwardNodeList& list, const IQuorvelStateModel& model);
// Appends positions 10 to 19, whatever the model's list lengths.
void ExtendedFeaturesFromModel(Quorvel::ExtendedFeaturesList& list, const IQuorvelStateModel& model);
void ProcessStateFromModel(ProcessStateRecord& record, const IQuorvelStateModel& model);
std::unique_ptr<ProcessStateRecord> NewProcessStateFromModel(const IQuorvelStateModel& model);

// Copies through the message form, given the model's multi-module flag.
void ProcessStateFromMessage(ProcessStateRecord& record, const Quorvel::Data::ProcessState::ProcessState& message,
                             const IQuorvelStateModel* pModel);
void SnapshotFromMessage(Quorvel::Snapshot& record, const Quorvel::Data::Snapshot::Snapshot& message,
                         const IQuorvelStateModel* pModel);

// The model's current preset UUID and a new process state of the model.
void SnapshotFromModel(Quorvel::Snapshot& record, const IQuorvelStateModel& model);
Quorvel::Snapshot NewSnapshotFromModel(const IQuorvelStateModel& model);
