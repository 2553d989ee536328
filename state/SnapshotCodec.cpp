#include "state/SnapshotCodec.h"

#include "core/QuorvelSnapshotCodec.h"
#include "state/ProcessStateApply.h"
#include "state/ProcessStateCapture.h"
#include "state/records/SnapshotRecord.h"

namespace {

void Capture(CQuorvelModel& model, Quorvel::Data::Snapshot::Snapshot& out)
{
    auto& engineModel = static_cast<CQuorvelModelWithEngine&>(model);
    const CQuorvelModelWithEngineStateAccess access(engineModel);
    out = SnapshotToMessage(NewSnapshotFromModel(access));
}

void Apply(CQuorvelModel& model, const Quorvel::Data::Snapshot::Snapshot& snapshot)
{
    auto& engineModel = static_cast<CQuorvelModelWithEngine&>(model);
    CQuorvelModelWithEngineStateAccess access(engineModel);
    SnapshotRecord record;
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
    const CQuorvelModel::Bytes vImage = m_EngineModel.GetModelState();
    return std::string(vImage.begin(), vImage.end());
}

void CQuorvelModelWithEngineStateAccess::SetStoredState(const std::string& bytes)
{
    m_upPendingState = std::make_unique<std::string>(bytes);
}

void CQuorvelModelWithEngineStateAccess::CommitStoredState()
{
    if (m_upPendingState == nullptr)
        return;
    m_EngineModel.ApplyModelState(CQuorvelModel::Bytes(m_upPendingState->begin(), m_upPendingState->end()));
    m_upPendingState.reset();
}
