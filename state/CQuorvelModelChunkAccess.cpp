/*
 * Moves saved state between a host and the engine-backed model. The entries taking a model wrap it
 * in a temporary access object and hand that to the overloads that work on the access; the object
 * answers them from the model's settings, the state view and, for foreign state messages, the
 * model's project. SetChunkFromHost goes through LoadChunkFromHost and narrows its result to 1 or
 * 0. No exception leaves the host entries, since a failure becomes an empty chunk or a refusal.
 */
#include "state/CQuorvelModelChunkAccess.h"

#include "core/CQuorvelModelWithEngine.h"
#include "core/ModuleHooks.h"
#include "core/Project.h"

// m_State refers into m_pOwnState, so the header must keep m_pOwnState declared before m_State:
// members initialise in declaration order.
CQuorvelModelChunkAccess::CQuorvelModelChunkAccess(CQuorvelModelWithEngine& model)
    : m_Model(model), m_pOwnState(std::make_unique<CQuorvelModelWithEngineStateAccess>(model)), m_State(*m_pOwnState)
{
}

// m_pOwnState stays null here; the caller's view must outlive this object.
CQuorvelModelChunkAccess::CQuorvelModelChunkAccess(CQuorvelModelWithEngine& model, IQuorvelStateModel& state)
    : m_Model(model), m_State(state)
{
}

bool CQuorvelModelChunkAccess::CompressChunks() const
{
    // The module decides; the maker's host application takes its chunks raw.
    return Quorvel::ModuleHookHostModeCheck(m_Model.GetFormatSettings().m_iHostMode);
}

bool CQuorvelModelChunkAccess::IsMultiModule() const
{
    return m_State.IsMultiModule();
}

Quorvel::InternalChunkLimits CQuorvelModelChunkAccess::ChunkLimits() const
{
    return {m_Model.GetFormatSettings().m_iSlotCount, m_State.GetNumParameters(), m_State.GetNumPrograms()};
}

Quorvel::InternalChunk CQuorvelModelChunkAccess::ChunkFromModel() const
{
    Quorvel::InternalChunk chunk;
    chunk.PopulateMessage(m_Model, m_State);
    return chunk;
}

void CQuorvelModelChunkAccess::ApplyChunk(const Quorvel::InternalChunk& chunk)
{
    ClearUndoHistory(m_Model);
    chunk.ApplyInternalChunk(m_Model, m_State);
}

bool CQuorvelModelChunkAccess::RecognisesStateChunk(const google::protobuf::Message& state,
                                                    const google::protobuf::Message& reference)
{
    Project* pProject = m_Model.GetProject();
    return pProject != nullptr && pProject->RecognisesStateChunk(state, reference, &m_Model);
}

bool CQuorvelModelChunkAccess::ReadStateChunk(const google::protobuf::Message& state,
                                              const google::protobuf::Message& reference, bool recognised)
{
    Project* pProject = m_Model.GetProject();
    return pProject != nullptr && pProject->ReadStateChunk(state, reference, recognised);
}

void ClearUndoHistory(CQuorvelModelWithEngine& model)
{
    if (model.GetFormatSettings().m_bUndoEnabled)
        model.ResetUndoHistory();
}

int32_t GetChunkForHost(CQuorvelModelWithEngine& model, std::string& keep, void** ppData) noexcept
{
    try {
        CQuorvelModelChunkAccess access(model);
        return GetChunkForHost(access, keep, ppData);
    } catch (...) {
        // Bytes from a half-finished save must not reach the host. data() of an empty string is
        // still a valid pointer, so the host gets a non-null address with size 0.
        keep.clear();
        if (ppData != nullptr)
            *ppData = keep.data();
        return 0;
    }
}

ChunkLoadResult LoadChunkFromHost(CQuorvelModelWithEngine& model, const void* pData, int32_t iByteSize) noexcept
{
    try {
        CQuorvelModelChunkAccess access(model);
        return LoadChunkFromHost(access, pData, iByteSize);
    } catch (...) {
        return ChunkLoadResult::kRefused;
    }
}

int32_t SetChunkFromHost(CQuorvelModelWithEngine& model, const void* pData, int32_t iByteSize) noexcept
{
    // kNotHostChunk and kRefused both end up as 0 here; call LoadChunkFromHost to tell them apart.
    return LoadChunkFromHost(model, pData, iByteSize) == ChunkLoadResult::kLoaded ? 1 : 0;
}
