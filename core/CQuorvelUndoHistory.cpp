/*
 * Keeps undo and redo as positions in per-slot lists of snapshots; the lists, positions and last
 * action live with the caller and are reached by reference. Record appends after the position,
 * cutting off what lay beyond it, and trims a list that has grown too long. A step takes two
 * calls: UndoTarget or RedoTarget works out a position, then MoveTo, given a target other than -1,
 * commits it and returns the snapshot. Reset empties the lists but leaves the last action as it
 * was.
 */
#include "core/CQuorvelUndoHistory.h"

#include <algorithm>

#include <google/protobuf/util/message_differencer.h>

bool CQuorvelUndoHistory::Record(std::int32_t iSlot, std::int32_t iSlotCount,
                                 std::unique_ptr<Snapshot> upSnapshot)
{
    // An empty position map marks the first recording. Seeding must come before the try_emplace
    // below, which would otherwise leave the map holding this slot alone.
    if (m_iUndoRedoCurrentIndex.empty()) {
        for (std::int32_t i = 0; i < iSlotCount; ++i)
            m_iUndoRedoCurrentIndex[i] = -1;
    }
    std::int32_t& iIndex = m_iUndoRedoCurrentIndex.try_emplace(iSlot, 0).first->second;
    auto& vHistory = m_UndoRedoHistory[iSlot];

    bool bRecorded = false;
    const bool bSameAsCurrent =
        !vHistory.empty() && iIndex >= 0 && iIndex < static_cast<std::int32_t>(vHistory.size()) &&
        google::protobuf::util::MessageDifferencer::Equals(*upSnapshot, *vHistory[iIndex]);
    if (!bSameAsCurrent) {
        // After some undo steps the entries past the position are a branch the
        // new state leaves behind.
        if (iIndex >= 0 && iIndex + 1 < static_cast<std::int32_t>(vHistory.size()))
            vHistory.erase(vHistory.begin() + iIndex + 1, vHistory.end());
        vHistory.push_back(std::move(upSnapshot));
        iIndex = static_cast<std::int32_t>(vHistory.size()) - 1;
        bRecorded = true;
    }
    // At 101 entries the oldest ten go, leaving 91, so the position drops from 100 to 90 and still
    // names the newest entry.
    if (vHistory.size() >= kTrimAt) {
        vHistory.erase(vHistory.begin(), vHistory.begin() + kTrimCount);
        iIndex = static_cast<std::int32_t>(vHistory.size()) - 1;
        bRecorded = true;
    }
    if (bRecorded)
        m_iLastAction = kActionRecorded;
    return bRecorded;
}

std::int32_t CQuorvelUndoHistory::UndoTarget(std::int32_t iSlot, std::uint32_t uSteps)
{
    auto it = m_UndoRedoHistory.find(iSlot);
    if (it == m_UndoRedoHistory.end() || it->second.empty())
        return -1;
    const std::int64_t iIndex = m_iUndoRedoCurrentIndex.try_emplace(iSlot, 0).first->second;
    // 64-bit, so that no step count wraps round to a forward move.
    return static_cast<std::int32_t>(std::max<std::int64_t>(0, iIndex - std::int64_t{uSteps}));
}

std::int32_t CQuorvelUndoHistory::RedoTarget(std::int32_t iSlot, std::uint32_t uSteps)
{
    auto it = m_UndoRedoHistory.find(iSlot);
    if (it == m_UndoRedoHistory.end() || it->second.empty())
        return -1;
    const std::int64_t iIndex = m_iUndoRedoCurrentIndex.try_emplace(iSlot, 0).first->second;
    const std::int64_t iLast = static_cast<std::int64_t>(it->second.size()) - 1;
    // With six entries, position 3 and 10 steps, the sum 13 is clamped to 5.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(iIndex + std::int64_t{uSteps}, 0, iLast));
}

const CQuorvelUndoHistory::Snapshot& CQuorvelUndoHistory::MoveTo(std::int32_t iSlot, std::int32_t iTarget,
                                                                 Action action)
{
    // Both at() calls throw on an unknown slot or a target outside the list, -1 included, before
    // the position or action has changed.
    const auto& vHistory = m_UndoRedoHistory.at(iSlot);
    const Snapshot& entry = *vHistory.at(static_cast<std::size_t>(iTarget));
    m_iUndoRedoCurrentIndex[iSlot] = iTarget;
    m_iLastAction = action;
    return entry;
}

bool CQuorvelUndoHistory::Reset(std::int32_t iSlotCount)
{
    // An empty list, not a missing one: the size and position queries must
    // keep answering between a chunk load and the next recording.
    History emptied;
    Positions start;
    for (std::int32_t i = 0; i < iSlotCount; ++i) {
        emptied[i];
        start[i] = -1;
    }
    // The unique_ptrs compare by address, but against empty lists only the slot keys and list
    // lengths decide the result.
    const bool bChanged = m_UndoRedoHistory != emptied || m_iUndoRedoCurrentIndex != start;
    m_UndoRedoHistory = std::move(emptied);
    m_iUndoRedoCurrentIndex = std::move(start);
    return bChanged;
}

const CQuorvelUndoHistory::Snapshot* CQuorvelUndoHistory::EntryAt(std::int32_t iSlot, std::int32_t iIndex) const
{
    auto it = m_UndoRedoHistory.find(iSlot);
    if (it == m_UndoRedoHistory.end() || iIndex < 0 || iIndex >= static_cast<std::int32_t>(it->second.size()))
        return nullptr;
    return it->second[iIndex].get();
}
