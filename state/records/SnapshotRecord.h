#pragma once
// One complete stored state: the process state and the UUID of the preset it
// came from. Mirrors Quorvel.Data.Snapshot.Snapshot. Copies go through the
// message form (CopySnapshot), never by sharing the process state.

#include <memory>
#include <string>

#include "Quorvel.Data.Snapshot.pb.h"
#include "state/records/ProcessStateRecord.h"

struct SnapshotRecord {
    SnapshotRecord() = default;
    SnapshotRecord(SnapshotRecord&&) = default;
    SnapshotRecord& operator=(SnapshotRecord&&) = default;

    // Preset UUID empty, no process state (also the state of a new record).
    void Clear();
    // True when the record holds no process state.
    bool IsEmpty() const { return !processState; }

    std::string presetUuid;
    std::unique_ptr<ProcessStateRecord> processState;
};

namespace Quorvel {
using Snapshot = ::SnapshotRecord;
}

// The UUID is replaced; the process state only when the message holds one.
void SnapshotFromMessage(Quorvel::Snapshot& record, const Quorvel::Data::Snapshot::Snapshot& message,
                         bool bMultiModule = false);
Quorvel::Data::Snapshot::Snapshot SnapshotToMessage(const Quorvel::Snapshot& record);
Quorvel::Snapshot CopySnapshot(const Quorvel::Snapshot& record, bool bMultiModule = false);

// The process-wide copied snapshot, shared by every instance of the module in
// the process and empty at start-up. Instances may live on different host
// threads, so it is only reached through these calls, each under one mutex;
// nothing of the model runs while it is held.
void StoreCopiedSnapshot(Quorvel::Snapshot snapshot);
// A copy of the stored snapshot (through the message form); empty when none.
Quorvel::Snapshot CopiedSnapshotCopy(bool bMultiModule = false);
bool CopiedSnapshotIsEmpty();
