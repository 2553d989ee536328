// The state slots, the snapshot clipboard and the undo history: whole-state
// snapshots, captured and applied through the snapshot codec.

#include <stdexcept>

#include "Quorvel.Command.Plugin.PresetChanged.pb.h"

#include "core/CQuorvelModelWithEngine.h"
#include "core/CQuorvelUndoHistory.h"
#include "protocol/src/MessageHelpers.h"

namespace {

using Snapshot = Quorvel::Data::Snapshot::Snapshot;

// m_iStateSlotStatus values.
enum : std::int32_t {
    // A copy or a switch sets Started before it touches a slot and its own closing value once the
    // work is done; a bulk load and a program request report only the closing value.
    kSlotStatusCopied = 1,
    kSlotStatusLoaded = 2,
    kSlotStatusSwitched = 3,
    kSlotStatusProgramRequested = 4,
    kSlotStatusStarted = 5,
};

// The preset request that makes the preset manager load m_sCurrentPresetUuid.
constexpr std::int32_t kPresetRequestLoadCurrent = 5;

}  // namespace

// The function-local static is built on the first call and returned by reference, so hooks set
// through it hold for every model. While the capture or apply hook is null, snapshots carry the
// preset uuid alone.
QuorvelSnapshotCodec& GetSnapshotCodec()
{
    static QuorvelSnapshotCodec s_Codec;
    return s_Codec;
}

// ------------------------------------------------------------- snapshots

Snapshot CQuorvelModelWithEngine::CaptureSnapshot()
{
    Snapshot snapshot;
    if (const auto pCapture = GetSnapshotCodec().m_pCapture)
        pCapture(*this, snapshot);
    else
        snapshot.set_preset_uuid(m_sCurrentPresetUuid);
    return snapshot;
}

void CQuorvelModelWithEngine::ApplySnapshotMessage(const Snapshot& snapshot)
{
    if (const auto pApply = GetSnapshotCodec().m_pApply)
        pApply(*this, snapshot);
    else
        m_sCurrentPresetUuid = snapshot.preset_uuid();
}

// Goes through the message form, so a record holds what the codec captured, and hands ownership to
// the caller.
std::unique_ptr<SnapshotRecord> CQuorvelModelWithEngine::CaptureRecord()
{
    auto upRecord = std::make_unique<SnapshotRecord>();
    SnapshotFromMessage(*upRecord, CaptureSnapshot(), m_FormatSettings.m_bMultiEngine);
    return upRecord;
}

std::shared_ptr<SnapshotRecord> CQuorvelModelWithEngine::TakeSnapshot()
{
    return CaptureRecord();
}

// ------------------------------------------------------- snapshot clipboard

void CQuorvelModelWithEngine::CopySnapshotToClipboard()
{
    StoreCopiedSnapshot(std::move(*CaptureRecord()));
}

void CQuorvelModelWithEngine::PasteSnapshot()
{
    ApplySnapshotMessage(SnapshotToMessage(CopiedSnapshotCopy(m_FormatSettings.m_bMultiEngine)));
    NotifyChange(QuorvelChange::kPastedSnapshot);
}

bool CQuorvelModelWithEngine::HasClipboardSnapshot() const
{
    return !CopiedSnapshotIsEmpty();
}

// ------------------------------------------------------------ state slots

void CQuorvelModelWithEngine::SetStateSlotStatus(std::int32_t iStatus)
{
    m_iStateSlotStatus = iStatus;
    NotifyChange(QuorvelChange::kStateSlot);
}

// The slot keeps ownership: a copy or a switch replaces the record, so the pointer must be used
// before the next one. Null means that the slot has no record.
const SnapshotRecord* CQuorvelModelWithEngine::GetSlotSnapshot(std::int32_t iSlot) const
{
    auto it = m_mapSlotSnapshots.find(iSlot);
    return it != m_mapSlotSnapshots.end() ? it->second.get() : nullptr;
}

// Captures once per slot because each slot owns its record. Absent slots from 0 to m_iSlotCount -
// 1 are created, so later copies and switches accept them.
void CQuorvelModelWithEngine::StoreSnapshotInEverySlot()
{
    if (!g_bStateSlotsEnabled)
        return;
    for (std::int32_t i = 0; i < m_FormatSettings.m_iSlotCount; ++i)
        m_mapSlotSnapshots[i] = CaptureRecord();
}

void CQuorvelModelWithEngine::CopyCurrentStateToSlot(std::int32_t iSlot)
{
    // Only the slots built at construction take a state.
    if (!g_bStateSlotsEnabled || m_mapSlotSnapshots.count(iSlot) == 0)
        return;
    SetStateSlotStatus(kSlotStatusStarted);
    m_iPreviousStateSlot = iSlot;
    // There may be fewer visited flags than slots; a slot beyond them still gets its state, only
    // without a mark.
    if (iSlot < static_cast<std::int32_t>(m_vbSlotVisited.size()))
        m_vbSlotVisited[iSlot] = true;
    m_mapSlotSnapshots[iSlot] = CaptureRecord();
    SetStateSlotStatus(kSlotStatusCopied);
}

// The order matters: the previous slot is noted before the current one changes, and the live state
// is captured before the target is applied. From slot 0 to slot 2, previous becomes 0, current
// becomes 2, slot 0 gets the live state, and slot 2's record is applied. Switching to the current
// slot stores the live state there and applies it back.
void CQuorvelModelWithEngine::SwitchToStateSlot(std::int32_t iSlot)
{
    if (!g_bStateSlotsEnabled || m_mapSlotSnapshots.count(iSlot) == 0)
        return;
    SetStateSlotStatus(kSlotStatusStarted);
    m_iPreviousStateSlot = m_iCurrentStateSlot;
    m_iCurrentStateSlot = iSlot;
    // The state being left goes to the slot it belonged to.
    m_mapSlotSnapshots[m_iPreviousStateSlot] = CaptureRecord();
    if (iSlot < static_cast<std::int32_t>(m_vbSlotVisited.size()))
        m_vbSlotVisited[iSlot] = true;
    // A copy: applying may reach code that replaces the slot's record.
    const Snapshot target = SnapshotToMessage(*m_mapSlotSnapshots[iSlot]);
    ApplySnapshotMessage(target);
    SetStateSlotStatus(kSlotStatusSwitched);
    // Set again after applying, so the uuid ends as the target's even if the apply hook leaves
    // another value.
    m_sCurrentPresetUuid = target.preset_uuid();
}

// Message i replaces the record of slot i; slots past the end of the list keep theirs. Two
// messages on slots 0 to 3 change 0 and 1 only. One notice closes the whole load.
void CQuorvelModelWithEngine::LoadStateSlotsFromMessages(const std::vector<Snapshot>& vMessages,
                                                         std::int32_t iCurrent)
{
    for (std::size_t i = 0; i < vMessages.size(); ++i) {
        auto upRecord = std::make_unique<SnapshotRecord>();
        SnapshotFromMessage(*upRecord, vMessages[i], m_FormatSettings.m_bMultiEngine);
        m_mapSlotSnapshots[static_cast<std::int32_t>(i)] = std::move(upRecord);
    }
    // A current slot that names no stored state (a damaged chunk) is not taken.
    if (m_mapSlotSnapshots.count(iCurrent) != 0)
        m_iCurrentStateSlot = iCurrent;
    SetStateSlotStatus(kSlotStatusLoaded);
}

// Unlike a copy, this creates a slot that does not exist yet, and it works with slots switched
// off. An existing record is overwritten in place, so pointers from GetSlotSnapshot stay valid.
void CQuorvelModelWithEngine::LoadSlotSnapshotFromMessage(const Snapshot& snapshot, std::int32_t iSlot)
{
    if (iSlot < 0)
        return;
    std::unique_ptr<SnapshotRecord>& upRecord = m_mapSlotSnapshots[iSlot];
    if (upRecord == nullptr)
        upRecord = std::make_unique<SnapshotRecord>();
    SnapshotFromMessage(*upRecord, snapshot, m_FormatSettings.m_bMultiEngine);
}

void CQuorvelModelWithEngine::SetSlotVisitedFlags(const std::vector<bool>& vVisited)
{
    m_vbSlotVisited = vVisited;
}

std::vector<bool> CQuorvelModelWithEngine::GetSlotVisitedFlags()
{
    return m_vbSlotVisited;
}

bool CQuorvelModelWithEngine::IsStateSlotUnvisited(std::int32_t iSlot)
{
    if (!g_bStateSlotsEnabled || iSlot < 0 || iSlot >= static_cast<std::int32_t>(m_vbSlotVisited.size()))
        return false;
    return !m_vbSlotVisited[iSlot];
}

bool CQuorvelModelWithEngine::IsFirstStateSlotCurrent()
{
    return m_iCurrentStateSlot == 0;
}

// Visits in index order and relies on keys from 0 to size - 1 without gaps. With keys 0 and 2 the
// count is 2, so slot 0 is visited and the missing slot 1 then throws.
void CQuorvelModelWithEngine::ForEachStateSlot(
    const std::function<void(const SnapshotRecord& record, bool bIsCurrent)>& fnVisit)
{
    const std::int32_t iCount = static_cast<std::int32_t>(m_mapSlotSnapshots.size());
    for (std::int32_t i = 0; i < iCount; ++i) {
        auto it = m_mapSlotSnapshots.find(i);
        if (it == m_mapSlotSnapshots.end() || it->second == nullptr)
            throw std::out_of_range("state slot without a record");
        fnVisit(*it->second, i == m_iCurrentStateSlot);
    }
}

// Turns a program number into a preset uuid and requests its load. The uuid and both numbers are
// set before the notice, so an observer that reacts at once finds them complete. A false result
// leaves the model unchanged.
bool CQuorvelModelWithEngine::LoadDefaultProgram(std::int32_t iNumber)
{
    if (IsCompanionHost())
        return false;
    const auto pRead = GetSnapshotCodec().m_pReadDefaultProgram;
    const std::string sUuid = pRead != nullptr ? pRead(iNumber) : std::string();
    if (sUuid.empty())
        return false;
    m_iRequestedProgram = iNumber;
    m_sCurrentPresetUuid = sUuid;
    m_iPresetRequest = kPresetRequestLoadCurrent;
    NotifyChange(QuorvelChange::kPresetRequest);
    SetStateSlotStatus(kSlotStatusProgramRequested);
    return true;
}

void CQuorvelModelWithEngine::SetPresetModified(bool bModified)
{
    CQuorvelModel::SetPresetModified(bModified);
    Quorvel::Command::Plugin::PresetChanged changed;
    changed.set_changed(bModified);
    HubMessage message(std::unique_ptr<google::protobuf::Message>(
        std::make_unique<Quorvel::Interface::Hub::Message>(Quorvel::Protocol::MakeEnvelope(changed))));
    PostOrDispatch(&message, 1);
}

// ------------------------------------------------------------- undo, redo

void CQuorvelModelWithEngine::RecordUndoSnapshot()
{
    // The history object is a short-lived view of the model's own members, so its changes outlast
    // it. Recording a state equal to the current entry returns false, and no notice goes out.
    CQuorvelUndoHistory history(m_UndoRedoHistory, m_iUndoRedoCurrentIndex, m_iLastUndoRedoAction);
    if (history.Record(m_iCurrentStateSlot, m_FormatSettings.m_iSlotCount, std::make_unique<Snapshot>(CaptureSnapshot())))
        NotifyChange(QuorvelChange::kUndoHistory);
}

void CQuorvelModelWithEngine::ResetUndoHistory()
{
    if (CQuorvelUndoHistory(m_UndoRedoHistory, m_iUndoRedoCurrentIndex, m_iLastUndoRedoAction)
            .Reset(m_FormatSettings.m_iSlotCount))
        NotifyChange(QuorvelChange::kUndoHistory);
}

void CQuorvelModelWithEngine::Undo(std::uint32_t uSteps)
{
    StepHistory(false, uSteps);
}

void CQuorvelModelWithEngine::Redo(std::uint32_t uSteps)
{
    StepHistory(true, uSteps);
}

// A target that is negative (empty history) or equal to the current index moves nothing and keeps
// the last action; the preset check at the end still runs. With undo switched off, even that is
// skipped.
void CQuorvelModelWithEngine::StepHistory(bool bRedo, std::uint32_t uSteps)
{
    if (!m_FormatSettings.m_bUndoEnabled)
        return;
    CQuorvelUndoHistory history(m_UndoRedoHistory, m_iUndoRedoCurrentIndex, m_iLastUndoRedoAction);
    const std::int32_t iSlot = m_iCurrentStateSlot;
    const std::int32_t iTarget = bRedo ? history.RedoTarget(iSlot, uSteps) : history.UndoTarget(iSlot, uSteps);
    if (iTarget >= 0 && iTarget != m_iUndoRedoCurrentIndex[iSlot]) {
        // While the guards are set, the changes the snapshot makes start
        // neither an undo snapshot nor a preset-modified check.
        m_bRestoringState = true;
        m_bApplyingUndoRedo = true;
        // A destructor lowers the guards, so they also come down on an exception. It runs at the
        // end of the enclosing block, after the undo notice.
        struct GuardReset
        {
            CQuorvelModelWithEngine& m_Model;
            ~GuardReset()
            {
                // Follow-ups this thread relayed meet the guards still set.
                if (m_Model.m_upChangeRelay != nullptr && m_Model.m_upChangeRelay->MustRelay())
                    m_Model.m_upChangeRelay->Collect();
                m_Model.m_bRestoringState = false;
                m_Model.m_bApplyingUndoRedo = false;
            }
        } guardReset{*this};
        const Snapshot entry =
            history.MoveTo(iSlot, iTarget, bRedo ? CQuorvelUndoHistory::kActionRedo : CQuorvelUndoHistory::kActionUndo);
        ApplySnapshotMessage(entry);
        m_sCurrentPresetUuid = entry.preset_uuid();
        NotifyChange(QuorvelChange::kUndoHistory);
    }
    // Stands outside the block, with the guards down again, because under them no preset-modified
    // check starts.
    TriggerPresetModified();
}
