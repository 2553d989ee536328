/*
 * Turns the model's state into the bytes a host stores, and back. Saving serialises the internal
 * chunk and wraps it in an envelope. Loading goes the other way through a chain of checks:
 * envelope, version, decompression, parsing, module id, limits and the Project's own reading. The
 * model is changed only by ApplyChunk at the end of that chain, so a new check belongs before it.
 * The host entry points add the pointer and size checks and turn exceptions into plain answers.
 */
#include "state/StateChunk.h"

#include "core/ModuleHooks.h"
#include "state/HostChunk.h"
#include "state/StateFamilies.h"
#include "state/records/ProcessStateRecord.h"
#include "state/StateWarnings.h"

std::string SaveStateChunk(const IStateChunkModel& model)
{
    std::string internalBytes;
    // With the hook flag set the model is not asked for its state, and the envelope is written
    // around empty data.
    if (!Quorvel::ModuleHookChunkFlag())
        internalBytes = model.ChunkFromModel().SerializeInternalChunk();
    // The load refuses more (the cap that keeps a crafted chunk from asking
    // for any allocation): saved, the state would be lost without a word.
    if (internalBytes.size() > kMaxInternalChunkSize) {
        ShowStateWarning(OversizedStateWarningText());
        // GetChunkForHost turns this empty string into a length of 0, so the host gets no chunk.
        return std::string();
    }
    return WrapInternalChunk(std::move(internalBytes), model.CompressChunks());
}

ChunkLoadResult LoadStateChunk(std::string_view bytes, IStateChunkModel& model)
{
    const std::optional<Quorvel::Data::Chunk::HostChunk> envelope = ParseHostChunk(bytes);
    if (!envelope)
        return ChunkLoadResult::kNotHostChunk;

    switch (CheckChunkVersion(*envelope)) {
    case ChunkVersionCheck::kRefuse:
        ShowVersionIncompatibleWarning("project");
        return ChunkLoadResult::kRefused;
    case ChunkVersionCheck::kAcceptWithWarning:
        ShowVersionIncompatibleWarning("project");
        break;
    case ChunkVersionCheck::kAccept:
        break;
    }

    const ChunkData data = DecompressChunkData(*envelope);
    if (data.code != kChunkDataOk) {
        ShowStateWarning(CorruptDataWarningText(data.code));
        return ChunkLoadResult::kRefused;
    }
    const Quorvel::InternalChunk chunk(data.data, model.IsMultiModule());
    if (!chunk.valid) {
        ShowStateWarning(CorruptDataWarningText(kChunkErrorParse));
        return ChunkLoadResult::kRefused;
    }
    if (chunk.metadata->id != ModuleFourCharacterId()) {
        ShowStateWarning(ForeignDataWarningText(chunk.metadata->name));
        return ChunkLoadResult::kRefused;
    }
    // An empty fault text means that everything fits. This has to be settled here, since the apply
    // starts by emptying the undo histories and could not be taken back.
    if (!Quorvel::FindInternalChunkFault(chunk, model.ChunkLimits()).empty()) {
        ShowStateWarning(CorruptDataWarningText(kChunkErrorOutOfRange));
        return ChunkLoadResult::kRefused;
    }
    const Quorvel::Data::Chunk::InternalChunk state = chunk.InternalChunkToMessage();
    const Quorvel::Data::Chunk::InternalChunk reference = model.ChunkFromModel().InternalChunkToMessage();
    // A chunk the Project cannot read is data that does not fit: refused
    // before anything is applied.
    if (model.RecognisesStateChunk(state, reference) && !model.ReadStateChunk(state, reference, true)) {
        ShowStateWarning(CorruptDataWarningText(kChunkErrorOutOfRange));
        return ChunkLoadResult::kRefused;
    }
    model.ApplyChunk(chunk);
    return ChunkLoadResult::kLoaded;
}

std::optional<Quorvel::InternalChunk> LoadChunkData(std::string_view bytes, bool bMultiModule)
{
    const std::optional<Quorvel::Data::Chunk::HostChunk> envelope = ParseHostChunk(bytes);
    if (!envelope)
        return std::nullopt;
    const ChunkData data = DecompressChunkData(*envelope);
    if (data.code != kChunkDataOk) {
        ShowStateWarning(CorruptDataWarningText(data.code));
        return std::nullopt;
    }
    return Quorvel::InternalChunk(data.data, bMultiModule);
}

int32_t GetChunkForHost(const IStateChunkModel& model, std::string& keep, void** ppData) noexcept
{
    try {
        std::string bytes = SaveStateChunk(model);
        keep = std::move(bytes);
    } catch (...) {
        keep.clear();
    }
    // Taken after `keep` has its final content, because the assignment can replace the buffer.
    // After a failure this points at an empty string and the length is 0.
    if (ppData != nullptr)
        *ppData = keep.data();
    return static_cast<int32_t>(keep.size());
}

ChunkLoadResult LoadChunkFromHost(IStateChunkModel& model, const void* pData, int32_t iByteSize) noexcept
{
    // Tested before the cast below, where a size of -1 would become an enormous length.
    if (pData == nullptr || iByteSize < 0)
        return ChunkLoadResult::kRefused;
    try {
        const std::string_view bytes(static_cast<const char*>(pData), static_cast<std::size_t>(iByteSize));
        return LoadStateChunk(bytes, model);
    } catch (...) {
        return ChunkLoadResult::kRefused;
    }
}

int32_t SetChunkFromHost(IStateChunkModel& model, const void* pData, int32_t iByteSize) noexcept
{
    return LoadChunkFromHost(model, pData, iByteSize) == ChunkLoadResult::kLoaded ? 1 : 0;
}
