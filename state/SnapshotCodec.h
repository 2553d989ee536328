#pragma once
// Fills the core's snapshot codec with this library's capture and apply, so
// that the engine-backed model's undo history, state slots and clipboard hold
// and restore whole process states. It runs by itself at load time in every
// binary that links this file (the chunk code does); calling it again changes
// nothing.

#include <memory>
#include <string>

#include "core/CQuorvelModelWithEngine.h"
#include "state/CQuorvelModelStateAccess.h"

void InstallSnapshotCodec();

// The engine-backed model as the state code sees it: the stored state is
// the current circuit model's state image.
class CQuorvelModelWithEngineStateAccess : public CQuorvelModelStateAccess {
public:
    explicit CQuorvelModelWithEngineStateAccess(CQuorvelModelWithEngine& model)
        : CQuorvelModelStateAccess(model), m_EngineModel(model)
    {
    }

    std::string GetStoredState() const override;
    // Kept until the apply commits it, after every parameter has its value.
    void SetStoredState(const std::string& bytes) override;
    void CommitStoredState() override;
    void DiscardStoredState() noexcept override;
    // Sub-plug-ins load only where the model hosts them (its multi-module
    // flag); elsewhere the single engine's answers stand.
    bool LoadSubPlugin(const std::string& pluginId, const std::string& pageTable, int32_t slot, bool flagA,
                       bool flagB, int64_t option) override;
    void SetSubPluginChunk(int32_t slot, const std::string& bytes) override;
    // Kept by the model until the slot changes.
    void SetPendingSubPluginChunk(int32_t slot, const std::string& bytes) override;
    std::string GetSubPluginChunk(int32_t slot) const override;

private:
    CQuorvelModelWithEngine& m_EngineModel;
    std::unique_ptr<std::string> m_upPendingState;
};
