#pragma once
// The chunk roads over the engine-backed model: its state slots and undo
// history, and every state family through the state code's view of it. What
// the effect's getChunk and setChunk use:
//
//   Vst2::Int32 getChunk(void** data, bool) -> GetChunkForHost(model, m_ChunkBytes, data)
//   Vst2::Int32 setChunk(void* data, Vst2::Int32 size, bool) -> SetChunkFromHost(model, data, size)

#include <cstdint>
#include <memory>
#include <string>

#include "state/SnapshotCodec.h"
#include "state/StateChunk.h"

class CQuorvelModelWithEngine;

class CQuorvelModelChunkAccess : public IStateChunkModel {
public:
    // The families through the engine-backed model's state access (the stored
    // state is the circuit model's state image).
    explicit CQuorvelModelChunkAccess(CQuorvelModelWithEngine& model);
    // The families through the given view (an engine-backed access).
    CQuorvelModelChunkAccess(CQuorvelModelWithEngine& model, IQuorvelStateModel& state);

    bool CompressChunks() const override;
    bool IsMultiModule() const override;
    Quorvel::InternalChunkLimits ChunkLimits() const override;
    Quorvel::InternalChunk ChunkFromModel() const override;
    void ApplyChunk(const Quorvel::InternalChunk& chunk) override;
    bool RecognisesStateChunk(const google::protobuf::Message& state,
                              const google::protobuf::Message& reference) override;
    bool ReadStateChunk(const google::protobuf::Message& state, const google::protobuf::Message& reference,
                        bool recognised) override;

private:
    CQuorvelModelWithEngine& m_Model;
    std::unique_ptr<CQuorvelModelWithEngineStateAccess> m_pOwnState;
    IQuorvelStateModel& m_State;
};

// Empties every state's undo/redo history (position -1); nothing while undo is
// off (host mode 5).
void ClearUndoHistory(CQuorvelModelWithEngine& model);

// The effect's entries; neither throws. getChunk: the saved bytes stay in
// `keep` until the next call. setChunk: 1 when the chunk was loaded, else 0
// with the model and its undo history as they were.
int32_t GetChunkForHost(CQuorvelModelWithEngine& model, std::string& keep, void** ppData) noexcept;
int32_t SetChunkFromHost(CQuorvelModelWithEngine& model, const void* pData, int32_t iByteSize) noexcept;
// setChunk's first road: kNotHostChunk for bytes that are not our envelope.
ChunkLoadResult LoadChunkFromHost(CQuorvelModelWithEngine& model, const void* pData, int32_t iByteSize) noexcept;
