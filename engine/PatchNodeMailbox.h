#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "engine/PatchNodeRecord.h"

// Bounded queue of 32 cells carrying patch-node lists from the message thread
// to the audio thread. A counter value c addresses cell c & 31 in lap c >> 5;
// a cell is writable in lap L when its turn is 2L and readable at 2L + 1.
//
// The audio side never allocates or frees: it exchanges the cell's list with
// a list of its own (Take), so the storage goes back into the cell for the
// writer to reuse.
class PatchNodeMailbox
{
public:
    static constexpr int kCells = 32;
    static constexpr int kShift = 5;

    PatchNodeMailbox() = default;
    PatchNodeMailbox(const PatchNodeMailbox&) = delete;
    PatchNodeMailbox& operator=(const PatchNodeMailbox&) = delete;

    // Any thread but the audio thread (copies the list into the cell).
    bool Post(const PatchNodeList& list);
    // Audio thread: the number of lists waiting, read once.
    int Pending() const;
    // Audio thread: moves the oldest list into rList (its old storage goes to
    // the cell); false when the oldest cell is claimed but not yet published.
    bool Take(PatchNodeList& rList);

private:
    struct Cell
    {
        PatchNodeList list;
        std::atomic<uint64_t> uTurn{0};
    };
    std::atomic<uint64_t> m_uReadCounter{0};
    std::atomic<uint64_t> m_uWriteCounter{0};
    std::array<Cell, kCells> m_aCells;
};
