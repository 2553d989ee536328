#pragma once
// Putting a process state into the model: every parameter value twice (first
// as a value taken from the host side, source 1, then as an edit the host is
// told of, source 0), parameters the state lacks at their defaults, then
// program values, the circuit model's stored state, bypass and program. Each
// value is taken through StoredParameterValue: never a NaN or infinity, never
// outside 0...1.
//
// Saved state is outside input. What does not fit the model is refused and
// the model keeps what it had there: a program index outside the programs, a
// stored state whose length is not a whole number of 32-bit words, a
// sub-plug-in slot outside the slots, a saved value of -1 (or not a number)
// for a program table.

#include "engine/QuorvelEngineConfig.h"
#include "state/IQuorvelStateModel.h"
#include "state/records/SnapshotRecord.h"

// Roads of these builds; the switched-on tree empties the slots and takes the
// external links before it applies host details, applies the signal chain,
// and opens and closes the restoring bracket whatever the stored state.
inline constexpr bool kHostDetailsResetSlotsFirst = QuorvelEngineConfig::kSwitchedOn;
inline constexpr bool kHostDetailsApplySignalChain = QuorvelEngineConfig::kSwitchedOn;
inline constexpr bool kRestoringBracketAlways = QuorvelEngineConfig::kSwitchedOn;
// Host details applied not at all. Off in every tree: on, it would take away
// the host-detail roads the switched-on tree exists to run. Its side runs in
// the tests through ApplyQsxHostDetails<true>.
inline constexpr bool kHostDetailsApplyDisabled = false;

// A stored state that a load handed over and did not commit ends with the
// load, whichever way it ends: a later load must not apply it.
class StoredStateLoadScope {
public:
    explicit StoredStateLoadScope(IQuorvelStateModel& model) : m_Model(model) {}
    ~StoredStateLoadScope() { m_Model.DiscardStoredState(); }
    StoredStateLoadScope(const StoredStateLoadScope&) = delete;
    StoredStateLoadScope& operator=(const StoredStateLoadScope&) = delete;

private:
    IQuorvelStateModel& m_Model;
};

void ApplyProcessStateRecord(const ProcessStateRecord& record, IQuorvelStateModel& model);
void ApplyProcessDetails(const ProcessDetailsRecord& details, IQuorvelStateModel& model);
void ApplyExtendedFeatures(const Quorvel::ExtendedFeaturesList& list, IQuorvelStateModel& model);
template <bool Disabled = kHostDetailsApplyDisabled>
void ApplyQsxHostDetails(const QsxHostDetailsRecord& host, IQuorvelStateModel& model);
extern template void ApplyQsxHostDetails<false>(const QsxHostDetailsRecord&, IQuorvelStateModel&);
extern template void ApplyQsxHostDetails<true>(const QsxHostDetailsRecord&, IQuorvelStateModel&);
void ApplySubPlugin(const SubPluginRecord& subPlugin, IQuorvelStateModel& model);

// The model's current preset UUID (also when empty), then the process state
// when the record holds one.
void ApplySnapshot(const Quorvel::Snapshot& record, IQuorvelStateModel& model);

// The model's copy and paste of the process-wide snapshot; pasting notifies
// kind 0x10000.
void CopySnapshotToClipboard(const IQuorvelStateModel& model);
void PasteSnapshot(IQuorvelStateModel& model);
