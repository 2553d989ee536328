#pragma once
// The plug-in's whole project state as the host chunk carries it: one snapshot
// per state, the active index, the visited flags and the families kept beside
// the parameter values. Mirrors Quorvel.Data.Chunk.InternalChunk.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Quorvel.Data.Chunk.pb.h"
#include "state/records/MidiRecord.h"
#include "state/records/PluginMetadataRecord.h"
#include "state/records/PluginSettingsRecord.h"
#include "state/records/SnapshotRecord.h"
#include "state/records/TarnelExtensionsRecord.h"

class CQuorvelModel;
class IQuorvelStateModel;

// Far above any internal chunk we write (a few kilobytes). Parsing costs
// tens of bytes of memory per byte of message, so larger ones are refused
// unread, and a host chunk's frame may declare no more.
constexpr std::size_t kMaxInternalChunkSize = std::size_t(4) << 20;

namespace Quorvel {

class InternalChunk {
public:
    InternalChunk() = default;
    // Valid only when the bytes parse as the message and are no more than
    // kMaxInternalChunkSize; empty otherwise.
    InternalChunk(std::string_view bytes, bool bMultiModule);
    InternalChunk(InternalChunk&&) = default;
    InternalChunk& operator=(InternalChunk&&) = default;

    // Fills an empty object. Families absent from the message stay absent,
    // except the metadata: a chunk without it carries this module's own.
    void InternalChunkFromMessage(const Data::Chunk::InternalChunk& message, bool bMultiModule);
    Data::Chunk::InternalChunk InternalChunkToMessage() const;
    std::string SerializeInternalChunk() const;

    // Fills an empty object from the model: its stored states as they are,
    // the current one from the live values instead of its stored copy, the
    // visited flags, every family and this module's own metadata.
    void PopulateMessage(CQuorvelModel& slots, const IQuorvelStateModel& model);
    // States (when there are any: visited flags, the stored copies, then the
    // active one applied), then settings, MIDI, platform extensions, metadata
    // and locked state where present. The chunk must have passed
    // FindInternalChunkFault.
    void ApplyInternalChunk(CQuorvelModel& slots, IQuorvelStateModel& model) const;

    int32_t activeState = 0;
    std::vector<Snapshot> states;
    std::vector<bool> visited;
    std::unique_ptr<PluginSettingsRecord> settings;
    std::unique_ptr<MidiCCSettingList> midi;
    std::unique_ptr<TarnelExtensionsRecord> tarnelExtensions;
    std::unique_ptr<PluginMetadataRecord> metadata;
    std::unique_ptr<LockedStateRecord> lockedState;
    bool valid = false;
};

// What a chunk's indexes and counts must fit before anything of it is applied.
struct InternalChunkLimits {
    int32_t stateCount = 1;
    int32_t parameterCount = 0;
    int32_t programCount = 1;
};

// What a chunk cannot have without corrupting the model, checked before
// anything of it is applied: more states or visited flags than the plug-in
// keeps, an active index outside the states, a negative parameter or extended
// feature index, a NaN or infinite value or MIDI range. Single entries that do
// not fit are skipped by the apply and the rest loads: a parameter index at or
// above the count (a state saved with more parameters), a MIDI assignment
// without a parameter or source row, a negative locked index, a program outside
// the programs, a stored state that is not whole 32-bit words. Empty when the
// chunk can be applied, else what cannot.
std::string FindInternalChunkFault(const InternalChunk& chunk, const InternalChunkLimits& limits);
// The checks of one state of a chunk: parameter and extended-feature indexes
// and values.
std::string FindProcessStateFault(const ProcessStateRecord& state, const InternalChunkLimits& limits);

}  // namespace Quorvel
