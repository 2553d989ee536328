/*
 * Lets preset loading act on an engine-backed model through the preset interface. Most calls pass
 * straight on to the model once an index has been checked, and an index out of range is dropped
 * silently. Target values and the two applied flags stay in this object instead, to be read back
 * through its accessors. The hold, suspend and parameter-edit calls do nothing here.
 */
#include "presets/CQuorvelModelPresetAccess.h"

#include <algorithm>

#include "engine/CQuorvelEngine.h"

namespace {

// Targets for every position up to the last extended feature (10 to 19).
constexpr int32_t kExtendedFeatureTargets =
    CQuorvelEngine::kFirstExtendedFeature + CQuorvelEngine::kExtendedFeatureCount;

}  // namespace

// Keeps a reference, so the model must outlive this object. A negative parameter count is raised
// to 0 first, as its cast to size_t would ask for a huge vector.
CQuorvelModelPresetAccess::CQuorvelModelPresetAccess(CQuorvelModelWithEngine& model)
    : CQuorvelModelWithEngineStateAccess(model), m_EngineModel(model),
      m_vTargets(static_cast<size_t>(std::max(0, model.GetParameterCount())), 0.0f),
      m_vExtTargets(kExtendedFeatureTargets, 0.0f)
{
}

void CQuorvelModelPresetAccess::SetTargetParameterValue(int32_t index, float value)
{
    // The count is asked for anew, since it may have grown after construction.
    if (index >= 0 && index < m_EngineModel.GetParameterCount()) {
        // If the table was built for 4 parameters and the model now has 7, index 6 grows it to 7
        // entries, with 4 and 5 at 0.
        if (static_cast<size_t>(index) >= m_vTargets.size())
            m_vTargets.resize(static_cast<size_t>(index) + 1, 0.0f);
        m_vTargets[static_cast<size_t>(index)] = value;
    }
}

void CQuorvelModelPresetAccess::SetTargetExtendedFeatureValue(int32_t index, float value)
{
    // This table has a fixed size that includes the positions below the first extended feature, so
    // the index needs no offset.
    if (index >= 0 && index < kExtendedFeatureTargets)
        m_vExtTargets[static_cast<size_t>(index)] = value;
}

bool CQuorvelModelPresetAccess::IsExtendedFeaturesOn() const { return m_EngineModel.GetFormatSettings().m_bMultiEngine; }

int32_t CQuorvelModelPresetAccess::GetSlotCount() const { return m_EngineModel.GetSlotCount(); }

bool CQuorvelModelPresetAccess::IsStateSlotUnvisited(int32_t slot) { return m_EngineModel.IsStateSlotUnvisited(slot); }

void CQuorvelModelPresetAccess::LoadSlotSnapshotFromMessage(const Quorvel::Data::Snapshot::Snapshot& snapshot,
                                                            int32_t slot)
{
    if (slot >= 0 && slot < m_EngineModel.GetSlotCount())
        m_EngineModel.LoadSlotSnapshotFromMessage(snapshot, slot);
}

int32_t CQuorvelModelPresetAccess::GetProjectCollectionId() const { return 0; }

void CQuorvelModelPresetAccess::SetProgramNumber(int32_t program)
{
    // A program the model does not have leaves the current one selected.
    if (program >= 0 && program < m_EngineModel.GetProgramCount())
        m_EngineModel.SetCurrentProgram(program);
}

void CQuorvelModelPresetAccess::SetParameterBySource(int32_t index, int32_t source, float value)
{
    SetParameterValue(index, source, value);
}

// Only a module hosting sub-plug-ins through a multiplexer tells the host of
// these edits; none does.
void CQuorvelModelPresetAccess::BeginParameterEdit(int32_t) {}
void CQuorvelModelPresetAccess::EndParameterEdit(int32_t) {}

float CQuorvelModelPresetAccess::GetEngineParameterValue(int32_t index) const
{
    // There may be no engine, and its own parameter count is the limit here, not the model's. The
    // 0 returned in those cases looks the same as a real value of 0.
    CQuorvelEngine* engine = m_EngineModel.GetEngine();
    if (engine == nullptr || index < 0 || index >= engine->GetNumParameters())
        return 0.0f;
    return engine->GetParameterValue(index);
}

float CQuorvelModelPresetAccess::GetExtDefault(int32_t index) const { return m_EngineModel.GetExtDefault(index); }

void CQuorvelModelPresetAccess::SetSavedWithNewerVersion(bool flag) { m_EngineModel.SetSavedWithNewerVersion(flag); }

void CQuorvelModelPresetAccess::SetPresetAppliedFlagA(bool flag) { m_bAppliedA = flag; }
void CQuorvelModelPresetAccess::SetPresetAppliedFlagB(bool flag) { m_bAppliedB = flag; }

// While a preset or a sub-plug-in loads, the engine stops following the
// hosted plug-ins' value changes (only the multi engine keeps that switch).
void CQuorvelModelPresetAccess::SetEnginePresetReady(bool ready) { m_EngineModel.SetSlotForwardValueChanges(ready); }
bool CQuorvelModelPresetAccess::HasEngineCarryOverState() const { return false; }
void CQuorvelModelPresetAccess::SetEngineHold(bool) {}
void CQuorvelModelPresetAccess::SuspendEngine() {}

void CQuorvelModelPresetAccess::LoadImpulseResponseData(const std::vector<std::vector<float>>& data,
                                                        const std::vector<int32_t>& sizes, int32_t count)
{
    // The smallest of the three limits wins: a count of 3 with 2 responses and 5 sizes loads 2,
    // and a negative count loads none.
    const size_t iCount = std::min({static_cast<size_t>(std::max(count, 0)), data.size(), sizes.size()});
    // The engine keeps copies of its own; these live only for the call.
    std::vector<std::vector<float>> vCopies(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(iCount));
    // Pointers into vCopies stay valid because it is not resized after this. Each length is held
    // to the samples present: 600 for a response of 512 becomes 512, and -1 becomes 0.
    std::vector<float*> vArrays;
    std::vector<int32_t> vLengths;
    for (size_t i = 0; i < iCount; ++i) {
        vArrays.push_back(vCopies[i].data());
        vLengths.push_back(std::clamp(sizes[i], 0, static_cast<int32_t>(vCopies[i].size())));
    }
    m_EngineModel.LoadImpulseResponsesRaw(vArrays.data(), vLengths.data(), static_cast<int32_t>(iCount));
}

void CQuorvelModelPresetAccess::SetProgramSubModule(int32_t program, int32_t slot, const std::string& pluginId,
                                                    const std::string& mapFile, const std::string& names,
                                                    const std::string& chunk)
{
    // Each table refuses a program or slot it does not have.
    m_EngineModel.SetProgramSlotPlugin(program, pluginId, mapFile, slot);
    // The model's setters take the slot last, unlike this method's own argument order.
    m_EngineModel.SetProgramSlotText(program, names, slot);
    // Copied by its full length, so zero bytes inside the chunk are kept.
    m_EngineModel.SetProgramSlotChunk(program, CQuorvelModel::Bytes(chunk.begin(), chunk.end()), slot);
}

void CQuorvelModelPresetAccess::SetProgramExternalParameter(int32_t program, int32_t external, int32_t internal)
{
    // With 10 parameters, -1 to 9 pass and anything else is dropped. The external number is not
    // checked here.
    if (internal < -1 || internal >= m_EngineModel.GetParameterCount())
        return;
    m_EngineModel.SetProgramHostSlot(program, external, internal);
}
