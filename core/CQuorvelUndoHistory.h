#pragma once
// The rules of the model's linear undo history, over the model's own members:
// one list of whole-state snapshots per state slot, oldest first, and the
// position in it that matches the model's state. It only records and moves;
// capturing and applying snapshots is the model's.
//
// Threads: the model's owner thread only; no lock.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Quorvel.Data.Snapshot.pb.h"

class CQuorvelUndoHistory
{
public:
    using Snapshot = Quorvel::Data::Snapshot::Snapshot;
    using History = std::map<std::int32_t, std::vector<std::unique_ptr<Snapshot>>>;
    using Positions = std::map<std::int32_t, std::int32_t>;

    // What last changed the history or a position.
    enum Action : std::int32_t {
        kActionNone = 0,
        kActionRedo = 1,
        kActionUndo = 2,
        kActionRecorded = 3,  // also a trim
    };

    // A history is trimmed once an append makes it this long...
    static constexpr std::size_t kTrimAt = 101;
    // ...by this many of its oldest entries, so trimming runs once per ten
    // recordings rather than on every one.
    static constexpr std::size_t kTrimCount = 10;

    CQuorvelUndoHistory(History& history, Positions& positions, std::int32_t& iLastAction)
        : m_UndoRedoHistory(history), m_iUndoRedoCurrentIndex(positions), m_iLastAction(iLastAction)
    {
    }

    // Appends the snapshot to the slot's history unless it equals the current
    // entry (every field compared). Drops the redo tail first when the
    // position is not at the end. On the first recording of all, the position
    // of every slot below iSlotCount becomes -1. True when anything changed
    // (recorded or trimmed); the last action is then kActionRecorded.
    bool Record(std::int32_t iSlot, std::int32_t iSlotCount, std::unique_ptr<Snapshot> upSnapshot);

    // The position that undoing (negative) or redoing (positive) by uSteps
    // would reach, clamped to the history, or -1 when the slot's history is
    // empty. Creates the slot's position entry (0) when it is missing. Step
    // counts are unsigned 32-bit values and are taken whole: a count beyond
    // the history stops at its end, never wraps round to the other side.
    std::int32_t UndoTarget(std::int32_t iSlot, std::uint32_t uSteps);
    std::int32_t RedoTarget(std::int32_t iSlot, std::uint32_t uSteps);

    // Moves the slot's position to iTarget (inside the history) and records
    // the action; returns the entry there.
    const Snapshot& MoveTo(std::int32_t iSlot, std::int32_t iTarget, Action action);

    // Empties every history; every slot below iSlotCount keeps an empty list
    // at the position -1, and the other slots' entries go. True when that
    // changed anything.
    bool Reset(std::int32_t iSlotCount);

    std::int32_t GetLastAction() const { return m_iLastAction; }

    // The entry at iIndex of the slot, or null.
    const Snapshot* EntryAt(std::int32_t iSlot, std::int32_t iIndex) const;

private:
    History& m_UndoRedoHistory;
    Positions& m_iUndoRedoCurrentIndex;
    std::int32_t& m_iLastAction;
};
