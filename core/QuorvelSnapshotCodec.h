#pragma once
// How the engine-backed model turns its whole state into a snapshot and back,
// and finds the module's default programs. Capturing and applying a process
// state is the project-state code's, which is built on the model itself, so
// the model reaches it through these functions; that code fills them in
// before the first instance is created. Until then a capture holds only the
// current preset identifier and applying a snapshot sets only that.

#include <cstdint>
#include <string>

#include "Quorvel.Data.Snapshot.pb.h"

class CQuorvelModel;

struct QuorvelSnapshotCodec
{
    // SnapshotFromModel, then SnapshotToMessage.
    void (*m_pCapture)(CQuorvelModel& model, Quorvel::Data::Snapshot::Snapshot& out) = nullptr;
    // SnapshotFromMessage, then ApplySnapshot.
    void (*m_pApply)(CQuorvelModel& model, const Quorvel::Data::Snapshot::Snapshot& snapshot) = nullptr;
    // The preset identifier of a program of the module's default-program
    // file; empty when the file or the program is missing.
    std::string (*m_pReadDefaultProgram)(std::int32_t iNumber) = nullptr;
};

// The process-wide codec (one per bundle).
QuorvelSnapshotCodec& GetSnapshotCodec();
