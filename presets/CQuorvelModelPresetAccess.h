#pragma once
// The engine-backed model as the preset code sees it: the state view plus
// target values, the extended-features switch, the state slots and the
// program number. The single engine has no hold, suspend or carried-over
// state and ignores preset-ready, so those answer as a model without them;
// preset-ready reaches the multi engine's value-change following.

#include <string>
#include <vector>

#include "core/CQuorvelModelWithEngine.h"
#include "presets/IQuorvelPresetModel.h"
#include "state/SnapshotCodec.h"

class CQuorvelModelPresetAccess : public CQuorvelModelWithEngineStateAccess, public IQuorvelPresetModel {
public:
    explicit CQuorvelModelPresetAccess(CQuorvelModelWithEngine& model);

    CQuorvelModelWithEngine& EngineModel() const { return m_EngineModel; }

    void SetTargetParameterValue(int32_t index, float value) override;
    void SetTargetExtendedFeatureValue(int32_t index, float value) override;
    bool IsExtendedFeaturesOn() const override;
    void SetParameterDefaultValue(int32_t index, float value) override { m_EngineModel.SetDefaultValue(index, value); }
    void SetExtendedFeatureDefaultValue(int32_t index, float value) override
    {
        m_EngineModel.SetExtDefault(index, value);
    }

    int32_t GetSlotCount() const override;
    std::vector<std::pair<std::string, std::string>> GetOfferedSubPluginPagetables() const override
    {
        return m_EngineModel.GetOfferedSubPluginPagetables();
    }
    int32_t GetSubPluginState(const std::string& pluginId, const std::string& pageTable) const override
    {
        return m_EngineModel.GetSubPluginStatus(pluginId, pageTable);
    }
    std::vector<IQuorvelChainEngine::PagetableTag> GetModulePagetables() const override
    {
        return m_EngineModel.GetPagetableTags();
    }
    bool IsStateSlotUnvisited(int32_t slot) override;
    void LoadSlotSnapshotFromMessage(const Quorvel::Data::Snapshot::Snapshot& snapshot, int32_t slot) override;

    int32_t GetProjectCollectionId() const override;
    void SetProgramNumber(int32_t program) override;
    void SetParameterBySource(int32_t index, int32_t source, float value) override;
    void BeginParameterEdit(int32_t index) override;
    void EndParameterEdit(int32_t index) override;
    float GetEngineParameterValue(int32_t index) const override;
    float GetExtDefault(int32_t index) const override;
    void SetSavedWithNewerVersion(bool flag) override;
    void SetPresetAppliedFlagA(bool flag) override;
    void SetPresetAppliedFlagB(bool flag) override;
    void SetEnginePresetReady(bool ready) override;
    bool HasEngineCarryOverState() const override;
    void SetEngineHold(bool hold) override;
    void SuspendEngine() override;

    // What a legacy multi-state chunk applies goes to the model. The single
    // engine ignores the chunk-load flag and the project's finishing calls do
    // nothing.
    void SetChunkLoadFinished(bool) override {}
    void SetStateData(int32_t slot, const std::string& bytes) override { m_EngineModel.SetStateData(slot, bytes); }
    void LoadStateSlotsFromMessages(const std::vector<Quorvel::Data::Snapshot::Snapshot>& snapshots,
                                    int32_t current) override
    {
        m_EngineModel.LoadStateSlotsFromMessages(snapshots, current);
    }
    void SetSlotVisitedFlags(const std::vector<bool>& visited) override { m_EngineModel.SetSlotVisitedFlags(visited); }
    void SetProgramExtendedFeatureValue(int32_t program, int32_t index, float value, bool notify) override
    {
        m_EngineModel.SetProgramExtValue(program, index, notify, value);
    }
    void SetPresetIndex(int32_t index) override { m_EngineModel.SetPresetIndex(index); }
    void SetLegacyChunkVersion(int32_t version) override { m_EngineModel.SetLegacyChunkVersion(version); }
    void SetParameterFlag(int32_t index, bool flag) override { m_EngineModel.SetParameterFlag(index, flag); }
    void FinishLegacyLoad() override {}
    void SetCustomImpulseResponsePaths(const std::vector<std::string>& paths) override
    {
        m_EngineModel.SetCustomImpulseResponsePaths(paths);
    }
    // The engine's loader takes the first `count` entries; an entry's size is
    // held to the samples it has (the engine is off in these modules).
    void LoadImpulseResponseData(const std::vector<std::vector<float>>& data, const std::vector<int32_t>& sizes,
                                 int32_t count) override;
    // Into the program's slot tables, which selecting the program loads.
    void SetProgramSubModule(int32_t program, int32_t slot, const std::string& pluginId, const std::string& mapFile,
                             const std::string& names, const std::string& chunk) override;
    void SetSubModuleNames(int32_t slot, const std::string& names) override { m_EngineModel.SetSlotText(slot, names); }
    void SetExternalParameter(int32_t external, int32_t internal) override
    {
        m_EngineModel.AssignHostSlot(external, internal);
    }
    // No parameter of these modules holds anything to release.
    void ReleaseParameter(int32_t) override {}
    // The program's host slot (stored only while host slots are remapped).
    void SetProgramExternalParameter(int32_t program, int32_t external, int32_t internal) override;
    void SetLegacySection10Value(int32_t value) override { m_EngineModel.SetLegacySection10Value(value); }
    void MarkLegacySection10Absent() override { m_EngineModel.MarkLegacySection10Absent(); }

    // What a load left for the parameters to be led to; nothing reads them
    // yet but the tests.
    const std::vector<float>& TargetParameterValues() const { return m_vTargets; }
    const std::vector<float>& TargetExtendedFeatureValues() const { return m_vExtTargets; }
    bool PresetAppliedFlagA() const { return m_bAppliedA; }
    bool PresetAppliedFlagB() const { return m_bAppliedB; }

private:
    CQuorvelModelWithEngine& m_EngineModel;
    std::vector<float> m_vTargets;
    std::vector<float> m_vExtTargets;
    bool m_bAppliedA = true;
    bool m_bAppliedB = true;
};
