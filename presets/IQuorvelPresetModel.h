#pragma once
// What the preset code needs of a model beyond the state code's view: the
// target values a loaded preset leads the parameters to, the extended-features
// switch, and the model's state slots.
//
// Indexes come from preset files and may be anything: outside the model's
// ranges nothing is stored.

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Quorvel.Data.Snapshot.pb.h"
#include "core/IQuorvelChainEngine.h"
#include "state/IQuorvelStateModel.h"

// Virtual, so that an implementation can stand on an implementation of the
// state view.
class IQuorvelPresetModel : public virtual IQuorvelStateModel {
public:
    virtual void SetTargetParameterValue(int32_t index, float value) = 0;
    virtual void SetTargetExtendedFeatureValue(int32_t index, float value) = 0;
    virtual bool IsExtendedFeaturesOn() const = 0;
    // The values a reset to the defaults goes back to; ignored outside the
    // parameters and the extended-feature list.
    virtual void SetParameterDefaultValue(int32_t index, float value) = 0;
    virtual void SetExtendedFeatureDefaultValue(int32_t index, float value) = 0;

    virtual int32_t GetSlotCount() const = 0;
    // False unless the model runs its states apart (multi-state mode).
    virtual bool IsStateSlotUnvisited(int32_t slot) = 0;
    virtual void LoadSlotSnapshotFromMessage(const Quorvel::Data::Snapshot::Snapshot& snapshot, int32_t slot) = 0;

    // --- what applying a legacy preset needs
    // The collection the model's project reports (not the sub-system collection).
    virtual int32_t GetProjectCollectionId() const = 0;
    virtual void SetProgramNumber(int32_t program) = 0;
    // Source 1: as the host sets it.
    virtual void SetParameterBySource(int32_t index, int32_t source, float value) = 0;
    virtual void BeginParameterEdit(int32_t index) = 0;
    virtual void EndParameterEdit(int32_t index) = 0;
    // 0 without an engine.
    virtual float GetEngineParameterValue(int32_t index) const = 0;
    // -1 outside the extended-feature list.
    virtual float GetExtDefault(int32_t index) const = 0;
    // Notifies bit 128 when the flag changes.
    virtual void SetSavedWithNewerVersion(bool flag) = 0;
    virtual void SetPresetAppliedFlagA(bool flag) = 0;
    virtual void SetPresetAppliedFlagB(bool flag) = 0;
    // False while a preset load runs, true once it is done.
    virtual void SetEnginePresetReady(bool ready) = 0;
    // Whether the engine carries state over when it rebuilds its circuit
    // model; while it does, a load is bracketed by hold and suspend.
    virtual bool HasEngineCarryOverState() const = 0;
    virtual void SetEngineHold(bool hold) = 0;
    virtual void SuspendEngine() = 0;

    // --- what applying a legacy multi-state chunk needs
    // False while the chunk's values go in, true once it is done.
    virtual void SetChunkLoadFinished(bool finished) = 0;
    virtual void SetStateData(int32_t slot, const std::string& bytes) = 0;
    virtual void LoadStateSlotsFromMessages(const std::vector<Quorvel::Data::Snapshot::Snapshot>& snapshots,
                                            int32_t current) = 0;
    virtual void SetSlotVisitedFlags(const std::vector<bool>& visited) = 0;
    // Stored when both indexes are in range.
    virtual void SetProgramExtendedFeatureValue(int32_t program, int32_t index, float value, bool notify) = 0;
    virtual void SetPresetIndex(int32_t index) = 0;
    virtual void SetLegacyChunkVersion(int32_t version) = 0;
    virtual void SetParameterFlag(int32_t index, bool flag) = 0;
    virtual void FinishLegacyLoad() = 0;
    // Impulse-response loading is off in these modules: both do nothing there.
    virtual void SetCustomImpulseResponsePaths(const std::vector<std::string>& paths) = 0;
    virtual void LoadImpulseResponseData(const std::vector<std::vector<float>>& data,
                                         const std::vector<int32_t>& sizes, int32_t count) = 0;
    // A legacy chunk's hosted sub-modules and external parameters (read only
    // in the switched-on tree). A program or slot outside the model's stores
    // nothing.
    virtual void SetProgramSubModule(int32_t program, int32_t slot, const std::string& pluginId,
                                     const std::string& mapFile, const std::string& names,
                                     const std::string& chunk) = 0;
    virtual void SetSubModuleNames(int32_t slot, const std::string& names) = 0;
    // Host position `external` of the program stands for parameter
    // `internal` (-1: none); an index outside the parameters is refused.
    virtual void SetProgramExternalParameter(int32_t program, int32_t external, int32_t internal) = 0;
    // A legacy preset's external parameter: host position `external` stands
    // for parameter `internal` in the current host map (switched-on tree).
    // What lies outside the map or the parameters is refused.
    virtual void SetExternalParameter(int32_t external, int32_t internal) = 0;
    // The parameter-release operation of a legacy preset's apply.
    virtual void ReleaseParameter(int32_t index) = 0;
    // The chunk's section 10, kept by the model: its value, or that the chunk
    // had none.
    virtual void SetLegacySection10Value(int32_t value) = 0;
    virtual void MarkLegacySection10Absent() = 0;

    // Sub-plug-ins: the engine's page tables (plug-in id, page-table name)
    // and its status of one (2 usable; -1, 0, 1 and 3 not). The single
    // engine offers none and answers -1.
    virtual std::vector<std::pair<std::string, std::string>> GetOfferedSubPluginPagetables() const { return {}; }
    virtual int32_t GetSubPluginState(const std::string& pluginId, const std::string& pageTable) const { return -1; }
    // The module's page tables with what the collection shows of them.
    virtual std::vector<IQuorvelChainEngine::PagetableTag> GetModulePagetables() const { return {}; }
    // The plug-in ids of the offered page tables that are usable.
    std::set<std::string> GetAvailableSubpluginNames() const;
};

inline bool IsUsableSubPluginState(int32_t state)
{
    return state != -1 && state != 0 && state != 1 && state != 3;
}

inline std::set<std::string> IQuorvelPresetModel::GetAvailableSubpluginNames() const
{
    std::set<std::string> names;
    for (const auto& [pluginId, pageTable] : GetOfferedSubPluginPagetables())
        if (IsUsableSubPluginState(GetSubPluginState(pluginId, pageTable)))
            names.insert(pluginId);
    return names;
}

// Takes the engine's preset-ready mark down for a load when `hold` is set and
// puts it back when the scope ends, also when the load throws: a mark left
// down would keep the engine waiting for a load that is over.
class EnginePresetReadyHold {
public:
    EnginePresetReadyHold(IQuorvelPresetModel& model, bool hold) : m_Model(model), m_bHold(hold)
    {
        if (m_bHold)
            m_Model.SetEnginePresetReady(false);
    }
    ~EnginePresetReadyHold()
    {
        if (m_bHold)
            m_Model.SetEnginePresetReady(true);
    }
    EnginePresetReadyHold(const EnginePresetReadyHold&) = delete;
    EnginePresetReadyHold& operator=(const EnginePresetReadyHold&) = delete;

private:
    IQuorvelPresetModel& m_Model;
    const bool m_bHold;
};
