#pragma once
// Saving and loading the project state through the host chunk: what the
// effect's getChunk and setChunk call. A chunk that cannot be applied without
// corrupting the model is refused before the model (or its undo history) is
// touched; single entries the model cannot use are skipped by the apply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "state/InternalChunk.h"

// What the chunk roads need of the model.
class IStateChunkModel {
public:
    virtual ~IStateChunkModel() = default;
    // False in host mode 5: the maker's host application takes the chunk raw.
    virtual bool CompressChunks() const = 0;
    virtual bool IsMultiModule() const = 0;
    virtual Quorvel::InternalChunkLimits ChunkLimits() const = 0;
    // The whole state: stored states, the active one from the live values.
    virtual Quorvel::InternalChunk ChunkFromModel() const = 0;
    // Empties the undo histories, then applies states, settings, MIDI, platform
    // extensions, metadata and locked state. Only reached with a chunk that
    // passed every check.
    virtual void ApplyChunk(const Quorvel::InternalChunk& chunk) = 0;
    // The model's Project may recognise a state chunk (against the model's
    // current state as reference) and read it before it is applied; a failed
    // read refuses the chunk.
    virtual bool RecognisesStateChunk(const google::protobuf::Message& state,
                                      const google::protobuf::Message& reference) = 0;
    virtual bool ReadStateChunk(const google::protobuf::Message& state, const google::protobuf::Message& reference,
                                bool recognised) = 0;
};

// Corrupt-data warning number of a chunk whose indexes or values do not fit
// the plug-in (numbers 3 and 4 are decompression and parsing).
constexpr int kChunkErrorOutOfRange = 5;

enum class ChunkLoadResult {
    kNotHostChunk,  // not our envelope: the legacy reader may try the bytes
    kLoaded,
    kRefused,  // ours, but newer, corrupt, foreign or out of range; nothing applied
};

// The serialised envelope of the model's current state. Empty, with the
// oversized-state warning, when the internal chunk is larger than the load
// takes (kMaxInternalChunkSize).
std::string SaveStateChunk(const IStateChunkModel& model);

// Warnings (all non-blocking, shown every time): a newer minor version (the
// chunk still loads), a newer major version, corrupt data with its number, data
// of another module.
ChunkLoadResult LoadStateChunk(std::string_view bytes, IStateChunkModel& model);

// Unpacks without checking the version or the metadata and applies nothing.
// Empty when the bytes are not our envelope or do not decompress (then the
// corrupt-data warning 3 is shown); the result's `valid` tells whether the
// internal chunk parsed.
std::optional<Quorvel::InternalChunk> LoadChunkData(std::string_view bytes, bool bMultiModule);

// The effect's getChunk: saves into `keep` (which must live until the next
// call), points `*ppData` at it and returns its length. On failure (a state
// too large to load again included) keeps nothing and returns 0. Never throws.
int32_t GetChunkForHost(const IStateChunkModel& model, std::string& keep, void** ppData) noexcept;

// The effect's setChunk: 1 when the chunk was loaded, 0 otherwise (a null
// pointer, a negative size, a refused chunk, or bytes that are not our
// envelope). Never throws.
int32_t SetChunkFromHost(IStateChunkModel& model, const void* pData, int32_t iByteSize) noexcept;

// The same, telling bytes that are not our envelope (which a legacy reader may
// try) from a refusal: a null pointer, a negative size and any failure while
// loading are refusals. Never throws.
ChunkLoadResult LoadChunkFromHost(IStateChunkModel& model, const void* pData, int32_t iByteSize) noexcept;
