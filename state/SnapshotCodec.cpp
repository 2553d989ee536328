/*
 * Connects the core's snapshot codec to the state code for models with an engine. Installing it
 * stores two function pointers: one captures a model into a snapshot message, the other turns a
 * message into a record and applies it. Both reach the model through the access class implemented
 * below, which also moves stored state and sub-plugin chunks. Stored state is written in two
 * steps: SetStoredState only keeps the bytes, and CommitStoredState hands them to the engine
 * unless DiscardStoredState drops them first.
 */
#include "state/SnapshotCodec.h"

#include "core/QuorvelSnapshotCodec.h"
#include "state/ProcessStateApply.h"
#include "state/ProcessStateCapture.h"
#include "state/records/SnapshotRecord.h"

namespace {

void Capture(CQuorvelModel& model, Quorvel::Data::Snapshot::Snapshot& out)
{
    // The downcast is unchecked, so the codec may only be used with models that really are
    // CQuorvelModelWithEngine. Apply relies on the same rule.
    auto& engineModel = static_cast<CQuorvelModelWithEngine&>(model);
    const CQuorvelModelWithEngineStateAccess access(engineModel);
    out = SnapshotToMessage(NewSnapshotFromModel(access));
}

void Apply(CQuorvelModel& model, const Quorvel::Data::Snapshot::Snapshot& snapshot)
{
    auto& engineModel = static_cast<CQuorvelModelWithEngine&>(model);
    CQuorvelModelWithEngineStateAccess access(engineModel);
    SnapshotRecord record;
    // The multi-module flag has to come from the target model: it decides whether missing extended
    // features read as no list or as an empty one.
    SnapshotFromMessage(record, snapshot, access.IsMultiModule());
    ApplySnapshot(record, access);
}

// Every binary that links this file (the chunk code uses its access class)
// gets the codec before main or before the bundle's entry is called.
const bool s_bCodecInstalled = (InstallSnapshotCodec(), true);

}  // namespace

void InstallSnapshotCodec()
{
    QuorvelSnapshotCodec& codec = GetSnapshotCodec();
    codec.m_pCapture = &Capture;
    codec.m_pApply = &Apply;
}

std::string CQuorvelModelWithEngineStateAccess::GetStoredState() const
{
    // Reads the engine's current state; bytes still waiting for a commit are not included.
    const CQuorvelModel::Bytes vImage = m_EngineModel.GetModelState();
    return std::string(vImage.begin(), vImage.end());
}

void CQuorvelModelWithEngineStateAccess::SetStoredState(const std::string& bytes)
{
    // A second call before the commit replaces the first. An empty string still counts as pending,
    // because the commit tests the pointer and not the length.
    m_upPendingState = std::make_unique<std::string>(bytes);
}

void CQuorvelModelWithEngineStateAccess::CommitStoredState()
{
    // Taken first: a commit that throws must not leave it for the next one.
    const std::unique_ptr<std::string> upState = std::move(m_upPendingState);
    if (upState == nullptr)
        return;
    m_EngineModel.ApplyModelState(CQuorvelModel::Bytes(upState->begin(), upState->end()));
}

void CQuorvelModelWithEngineStateAccess::DiscardStoredState() noexcept { m_upPendingState.reset(); }

bool CQuorvelModelWithEngineStateAccess::LoadSubPlugin(const std::string& pluginId, const std::string& pageTable,
                                                       int32_t slot, bool flagA, bool flagB, int64_t option)
{
    if (!IsMultiModule())
        return CQuorvelModelStateAccess::LoadSubPlugin(pluginId, pageTable, slot, flagA, flagB, option);
    return m_EngineModel.SetSubPlugin(pluginId, pageTable, slot, flagA, flagB, option);
}

void CQuorvelModelWithEngineStateAccess::SetSubPluginChunk(int32_t slot, const std::string& bytes)
{
    // Outside multi-module mode, or with a slot out of range, the bytes are dropped silently; with
    // four slots, 0 to 3 are accepted.
    if (IsMultiModule() && slot >= 0 && slot < GetNumSubPluginSlots())
        m_EngineModel.SetSlotStateBytes(slot, CQuorvelModel::Bytes(bytes.begin(), bytes.end()));
}

void CQuorvelModelWithEngineStateAccess::SetPendingSubPluginChunk(int32_t slot, const std::string& bytes)
{
    if (IsMultiModule() && slot >= 0 && slot < GetNumSubPluginSlots())
        m_EngineModel.SetSlotStateText(slot, bytes);
}

std::string CQuorvelModelWithEngineStateAccess::GetSubPluginChunk(int32_t slot) const
{
    if (!IsMultiModule() || slot < 0 || slot >= GetNumSubPluginSlots())
        return {};
    // A slot with its flag set is asked for its state directly. Otherwise the text held for that
    // slot is returned, and an empty string if there is none, so an empty result does not tell the
    // caller why.
    if (m_EngineModel.GetSlotFlag(slot)) {
        const CQuorvelModel::Bytes vState = m_EngineModel.GetSlotState(slot);
        return std::string(vState.begin(), vState.end());
    }
    const auto& pending = m_EngineModel.GetSlotStates();
    const auto entry = pending.find(slot);
    return entry != pending.end() ? entry->second : std::string();
}
