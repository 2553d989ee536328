/*
 * Converts snapshots to and from messages and holds the copied one. Storing moves a record in.
 * Fetching writes the held record to a message under the lock and builds the new record from that
 * message after the lock is released, which keeps the locked part short.
 */
#include "state/records/SnapshotRecord.h"

#include <mutex>
#include <utility>

void SnapshotRecord::Clear()
{
    presetUuid.clear();
    processState.reset();
}

void SnapshotFromMessage(Quorvel::Snapshot& record, const Quorvel::Data::Snapshot::Snapshot& message,
                         bool bMultiModule)
{
    record.presetUuid = message.preset_uuid();
    if (message.has_process_state()) {
        // The new state is filled before it is moved into the record, so the old one stays in
        // place until the conversion has finished.
        auto upState = std::make_unique<ProcessStateRecord>();
        ProcessStateFromMessage(*upState, message.process_state(), bMultiModule);
        record.processState = std::move(upState);
    }
}

Quorvel::Data::Snapshot::Snapshot SnapshotToMessage(const Quorvel::Snapshot& record)
{
    Quorvel::Data::Snapshot::Snapshot message;
    message.set_preset_uuid(record.presetUuid);
    if (record.processState)
        *message.mutable_process_state() = ProcessStateToMessage(*record.processState);
    return message;
}

Quorvel::Snapshot CopySnapshot(const Quorvel::Snapshot& record, bool bMultiModule)
{
    Quorvel::Snapshot copy;
    SnapshotFromMessage(copy, SnapshotToMessage(record), bMultiModule);
    return copy;
}

namespace {

struct CopiedSnapshotHolder {
    std::mutex mutex;
    Quorvel::Snapshot snapshot;
};

CopiedSnapshotHolder& Holder()
{
    // C++ builds a local static once, on the first call, even when several threads make that call
    // together.
    static CopiedSnapshotHolder s_Holder;
    return s_Holder;
}

}  // namespace

void StoreCopiedSnapshot(Quorvel::Snapshot snapshot)
{
    auto& holder = Holder();
    // Declared outside the locked block so that the replaced snapshot is destroyed after the mutex
    // is released.
    Quorvel::Snapshot previous;
    {
        std::lock_guard<std::mutex> lock(holder.mutex);
        previous = std::exchange(holder.snapshot, std::move(snapshot));
    }
}

Quorvel::Snapshot CopiedSnapshotCopy(bool bMultiModule)
{
    auto& holder = Holder();
    Quorvel::Data::Snapshot::Snapshot message;
    {
        std::lock_guard<std::mutex> lock(holder.mutex);
        message = SnapshotToMessage(holder.snapshot);
    }
    Quorvel::Snapshot copy;
    SnapshotFromMessage(copy, message, bMultiModule);
    return copy;
}

bool CopiedSnapshotIsEmpty()
{
    auto& holder = Holder();
    std::lock_guard<std::mutex> lock(holder.mutex);
    return holder.snapshot.IsEmpty();
}
