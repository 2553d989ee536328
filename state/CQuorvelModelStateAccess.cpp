/*
 * Presents a model to the state code through one uniform interface, so that saving, loading and
 * comparing need not know the model's own method names. Most calls forward directly, some with
 * their arguments reordered, and this class holds no copy of the values it passes on. State that
 * belongs to a project is fetched from the model's project at each call, and a model without one
 * yields null, false or no action. The two functions at the end translate macro lists between the
 * model's records and the state code's records, in both directions.
 */
#include "state/CQuorvelModelStateAccess.h"

#include "core/Project.h"
#include "state/records/ProcessStateRecord.h"

int32_t CQuorvelModelStateAccess::GetNumParameters() const { return m_Model.GetParameterCount(); }

std::string CQuorvelModelStateAccess::GetParameterName(int32_t index, int32_t maxLength) const
{
    return m_Model.GetParameterName(index, maxLength);
}

// Reads the host's row, so a saved value is the one the host last set, even if another row has not
// caught up with it yet.
float CQuorvelModelStateAccess::GetParameterValue(int32_t index) const
{
    return m_Model.GetParameterValue(index, kSourceHost);
}

// The model of these builds keeps every parameter in its state.
bool CQuorvelModelStateAccess::IsParameterInState(int32_t) const { return true; }

float CQuorvelModelStateAccess::GetParameterDefault(int32_t index) const { return m_Model.GetParameterDefault(index); }

int32_t CQuorvelModelStateAccess::GetParameterStepCount(int32_t index) const
{
    return m_Model.GetParameterSteps(index);
}

// Writes only the row named by `source`; a caller that wants more than one row changed has to call
// once for each.
void CQuorvelModelStateAccess::SetParameterValue(int32_t index, int32_t source, float value)
{
    m_Model.SetParameterValue(index, source, value);
}

void CQuorvelModelStateAccess::RemapHostParameters() { m_Model.RebuildHostSlotMap(); }

int32_t CQuorvelModelStateAccess::GetNumPrograms() const { return m_Model.GetProgramCount(); }

void CQuorvelModelStateAccess::SetProgramParameterValue(int32_t program, int32_t index, float value)
{
    m_Model.SetProgramValue(program, index, value);
}

int32_t CQuorvelModelStateAccess::GetCurrentProgram() const { return m_Model.GetCurrentProgram(); }
void CQuorvelModelStateAccess::SetCurrentProgramIndex(int32_t program) { m_Model.SetCurrentProgram(program); }

float CQuorvelModelStateAccess::GetExtendedFeatureValue(int32_t index) const { return m_Model.GetExtValue(index); }

std::string CQuorvelModelStateAccess::GetExtendedFeatureName(int32_t index) const
{
    return m_Model.GetExtName(index);
}

float CQuorvelModelStateAccess::GetExtendedFeatureResetValue(int32_t index) const
{
    return m_Model.GetExtFactoryValue(index);
}

// The model takes the notify flag before the value. bool and float convert to each other silently,
// so passing them in this method's own order would still compile and store the wrong thing.
void CQuorvelModelStateAccess::SetExtendedFeatureValue(int32_t index, float value, bool notify)
{
    m_Model.SetExtValue(index, notify, value);
}

// Answered from the format settings, not from the number of slots, so it does not change with what
// is loaded.
bool CQuorvelModelStateAccess::IsMultiModule() const { return m_Model.GetFormatSettings().m_bMultiEngine; }

// Nothing in these builds keeps extended features as text.
bool CQuorvelModelStateAccess::KeepsExtendedFeaturesText() const { return false; }
// Still forwards to the model although KeepsExtendedFeaturesText says false; a caller that wants
// to respect that answer has to ask for it first.
std::string CQuorvelModelStateAccess::GetExtendedFeaturesText() const { return m_Model.GetExtendedFeaturesText(); }

void CQuorvelModelStateAccess::SetExtendedFeaturesText(const std::string& bytes)
{
    m_Model.SetExtendedFeaturesText(bytes);
}

bool CQuorvelModelStateAccess::GetBypass() const { return m_Model.GetBypass(); }
void CQuorvelModelStateAccess::SetBypass(bool bypass) { m_Model.SetBypass(bypass); }
bool CQuorvelModelStateAccess::GetSmoothBypass() const { return m_Model.IsSmoothBypass(); }
void CQuorvelModelStateAccess::SetSmoothBypass(bool smoothBypass) { m_Model.SetSmoothBypass(smoothBypass); }

// Without an engine there is no circuit model to hold a stored state.
std::string CQuorvelModelStateAccess::GetStoredState() const { return {}; }
// The bytes are dropped: after a set, GetStoredState still returns an empty string, and there is
// nothing for CommitStoredState to carry out.
void CQuorvelModelStateAccess::SetStoredState(const std::string&) {}
void CQuorvelModelStateAccess::CommitStoredState() {}
// The engines of these builds need nothing around a restore. The model's own
// restoring flag is the undo gate that construction and undo hold: a load
// inside them must not clear it.
void CQuorvelModelStateAccess::SetRestoringState(bool) {}

// Reports only that locks are being disregarded at the moment. The locked sets below are kept
// separately and are not emptied by it.
bool CQuorvelModelStateAccess::AreLocksSuspended() const { return m_Model.IsDisregardingLocks(); }

std::set<int32_t> CQuorvelModelStateAccess::GetLockedParameters() const
{
    return m_Model.GetLockedParameters(true);
}

std::set<int32_t> CQuorvelModelStateAccess::GetLockedExtendedFeaturesParameters() const
{
    return m_Model.GetLockedExtendedFeatures(true);
}

// Takes the set as given, without a range check here; indices that the model does not have must be
// sorted out before or behind this call.
void CQuorvelModelStateAccess::SetLockedParameters(const std::set<int32_t>& locked)
{
    m_Model.SetLockedParameters(locked);
}

void CQuorvelModelStateAccess::SetLockedExtendedFeaturesParameters(const std::set<int32_t>& locked)
{
    m_Model.SetLockedExtendedFeatures(locked);
}

bool CQuorvelModelStateAccess::DisregardLockedParametersWhenComparing() const
{
    return m_Model.IsDisregardingLockedParametersWhenComparing();
}

int32_t CQuorvelModelStateAccess::GetNumSubPluginSlots() const { return m_Model.GetNumSubPluginSlots(); }

// The result is the model's own verdict on the slot; a false return has to be handled by the
// caller, since nothing is retried or undone here.
bool CQuorvelModelStateAccess::LoadSubPlugin(const std::string& pluginId, const std::string& pageTable, int32_t slot,
                                             bool flagA, bool flagB, int64_t option)
{
    return m_Model.SetSubPlugin(pluginId, pageTable, slot, flagA, flagB, option);
}

// Chunks for a sub-plugin are ignored in both forms, at once and pending, so a load through this
// view leaves the slot's state bytes as they were.
void CQuorvelModelStateAccess::SetSubPluginChunk(int32_t, const std::string&) {}
void CQuorvelModelStateAccess::SetPendingSubPluginChunk(int32_t, const std::string&) {}
// True only for an exact byte match with a slot that exists and has its flag set. An unflagged
// slot compares as different even against empty bytes, and the last argument has no influence.
bool CQuorvelModelStateAccess::CompareSubPluginChunk(int32_t slot, const std::string& bytes, bool) const
{
    // The range test comes first, so the model is never asked about a slot outside 0 to count - 1;
    // with two slots, -1 and 2 both stop here.
    if (slot < 0 || slot >= m_Model.GetNumSubPluginSlots() || !m_Model.GetSlotFlag(slot))
        return false;
    const CQuorvelModel::Bytes vState = m_Model.GetSlotState(slot);
    // Built from the iterator range, so the comparison covers the full length and does not stop at
    // a zero byte.
    return std::string(vState.begin(), vState.end()) == bytes;
}

void CQuorvelModelStateAccess::SetSubPluginRestoreFlags(bool restored) { m_Model.SetSubPluginRestoreFlags(restored); }

int32_t CQuorvelModelStateAccess::GetCollectionId() const { return m_Model.GetSubSystemCollection(); }
void CQuorvelModelStateAccess::SetCollectionId(int32_t collection) { m_Model.SetSubSystemCollection(collection); }

// Replaces the whole set instead of merging: an empty mapping passes on an empty list, and macros
// missing from the mapping do not survive.
void CQuorvelModelStateAccess::ApplyParameterMapping(const Quorvel::MacroList& mapping)
{
    m_Model.ReplaceAllMacros(ToModelMacros(mapping));
}

std::string CQuorvelModelStateAccess::GetSubPluginId(int32_t slot) const { return m_Model.GetSlotPluginId(slot); }

std::string CQuorvelModelStateAccess::GetSubPluginPageTable(int32_t slot) const
{
    return m_Model.GetSlotPageTable(slot);
}

// Copies the nodes one by one in the model's order, which is the order of the chain; no nodes give
// an empty list.
PatchForwardNodeList CQuorvelModelStateAccess::GetSignalChain() const
{
    PatchForwardNodeList list;
    for (const auto& node : m_Model.GetPatchForwardNodes())
        list.emplace_back(node);
    return list;
}

void CQuorvelModelStateAccess::SetSignalChain(const Quorvel::Command::Plugin::SetPatchNodes& command)
{
    m_Model.SetPatchNodes(command);
}

Quorvel::MacroList CQuorvelModelStateAccess::GetParameterMapping() const
{
    return FromModelMacros(m_Model.GetAllMacros());
}

int32_t CQuorvelModelStateAccess::GetHostMode() const { return m_Model.GetFormatSettings().m_iHostMode; }
bool CQuorvelModelStateAccess::IsStreamingDisplayOpen() const { return m_Model.IsStreamingGuiOpen(); }
std::string CQuorvelModelStateAccess::GetCurrentPresetUuid() const { return m_Model.GetCurrentPresetUuid(); }
void CQuorvelModelStateAccess::SetCurrentPresetUuid(const std::string& uuid) { m_Model.SetCurrentPresetUuid(uuid); }
void CQuorvelModelStateAccess::NotifyChange(uint32_t bits) { m_Model.NotifyChange(bits); }

// The model returns its size as one pair, with the width first and the height second.
int32_t CQuorvelModelStateAccess::GetWindowWidth() const { return m_Model.GetWindowSize().first; }
int32_t CQuorvelModelStateAccess::GetWindowHeight() const { return m_Model.GetWindowSize().second; }
void CQuorvelModelStateAccess::SetWindowSize(int32_t width, int32_t height) { m_Model.SetWindowSize(width, height); }
std::vector<bool> CQuorvelModelStateAccess::GetPanelVisibility() const { return m_Model.GetPanelVisibility(); }

// Three flags of the same type: keep the order south, west, east, as a swap would compile
// unnoticed.
void CQuorvelModelStateAccess::SetPanelVisibility(bool south, bool west, bool east)
{
    m_Model.SetPanelVisibility(south, west, east);
}

std::map<std::string, int32_t> CQuorvelModelStateAccess::GetMeterLayouts() const { return m_Model.GetMeterLayout(); }

void CQuorvelModelStateAccess::SetMeterLayout(const std::string& name, int32_t value)
{
    m_Model.SetMeterLayoutValue(name, value);
}

bool CQuorvelModelStateAccess::GetSweetspotMeterCalibrateInputUnclicked() const
{
    return m_Model.IsSweetspotCalibrateUnclicked();
}

void CQuorvelModelStateAccess::SetSweetspotMeterCalibrateInputUnclicked(bool flag)
{
    m_Model.SetSweetspotCalibrateUnclicked(flag);
}

// The assignment table has one entry per parameter.
int32_t CQuorvelModelStateAccess::GetMidiAssignmentCount() const { return m_Model.GetParameterCount(); }

// Filled by position, so the order must match the members of MidiAssignmentEntry. The second one
// is a fixed 0 because nothing is read from the model for it. Controller 1 with the range 0.1 to
// 0.9, not inverted, comes back as {1, 0, false, 0.1, 0.9}.
MidiAssignmentEntry CQuorvelModelStateAccess::GetMidiAssignment(int32_t index) const
{
    return {m_Model.GetMidiController(index), 0.0f, m_Model.IsMidiInverted(index), m_Model.GetMidiRangeStart(index),
            m_Model.GetMidiRangeEnd(index)};
}

void CQuorvelModelStateAccess::ClearMidiAssignments() { m_Model.ClearMidiMap(); }

// The model wants the controller before the parameter, the reverse of this interface. Both are
// int32_t, so a mix-up would not be caught by the compiler: (2, 128, true, 0, 1) has to arrive as
// controller 128 on parameter 2.
void CQuorvelModelStateAccess::SetMidiAssignment(int32_t index, int32_t source, bool invert, float rangeStart,
                                                 float rangeEnd)
{
    m_Model.AssignMidiControllerWithRange(source, index, invert, rangeStart, rangeEnd);
}

int32_t CQuorvelModelStateAccess::GetNumberField(int32_t index) const { return m_Model.GetTrackNumber(index); }
// The value comes first and the index second: (7, 0) stores 7 at index 0. SetTextField follows the
// same order, while SetMidiAssignment puts the index first.
void CQuorvelModelStateAccess::SetNumberField(int32_t number, int32_t index) { m_Model.SetTrackNumber(number, index); }
std::string CQuorvelModelStateAccess::GetTextField(int32_t index) const { return m_Model.GetTrackName(index); }

void CQuorvelModelStateAccess::SetTextField(const std::string& text, int32_t index)
{
    m_Model.SetTrackName(text, index);
}

bool CQuorvelModelStateAccess::GetFavouriteTrack() const { return m_Model.IsFavouriteTrack(); }
void CQuorvelModelStateAccess::SetFavouriteTrack(bool favourite) { m_Model.SetFavouriteTrack(favourite); }
std::vector<std::string> CQuorvelModelStateAccess::GetValueList() const { return m_Model.GetFavouriteLimitedTracks(); }

void CQuorvelModelStateAccess::SetValueList(const std::vector<std::string>& tracks)
{
    m_Model.SetFavouriteLimitedTracks(tracks);
}

bool CQuorvelModelStateAccess::GetMainOutVolumeSelected() const { return m_Model.IsMainOutVolumeSelected(); }
void CQuorvelModelStateAccess::SetMainOutVolumeSelected(bool selected) { m_Model.SetMainOutVolumeSelected(selected); }
// The state string is the model's main-out volume uuid; it is kept apart from the selected flag,
// so setting one leaves the other to its own setter.
std::string CQuorvelModelStateAccess::GetStateString() const { return m_Model.GetMainOutVolumeUuid(); }
void CQuorvelModelStateAccess::SetStateString(const std::string& uuid) { m_Model.SetMainOutVolumeUuid(uuid); }

// Null means that there is no project to ask, so callers must test the result before using it. A
// non-null result belongs to the caller.
std::unique_ptr<google::protobuf::Any> CQuorvelModelStateAccess::GetProjectSpecificState() const
{
    Project* pProject = m_Model.GetProject();
    return pProject != nullptr ? pProject->CreateProcessStateData(&m_Model) : nullptr;
}

// Without a project the data is dropped silently; the caller gets no sign that nothing was
// applied.
void CQuorvelModelStateAccess::SetProjectSpecificState(const google::protobuf::Any& data)
{
    if (Project* pProject = m_Model.GetProject())
        pProject->ApplyProcessStateData(&m_Model, data);
}

std::unique_ptr<google::protobuf::Any> CQuorvelModelStateAccess::GetProjectSpecificSettings() const
{
    Project* pProject = m_Model.GetProject();
    return pProject != nullptr ? pProject->GetProjectSpecificSettings(&m_Model) : nullptr;
}

void CQuorvelModelStateAccess::SetProjectSpecificSettings(const google::protobuf::Any& data)
{
    if (Project* pProject = m_Model.GetProject())
        pProject->SetProjectSpecificSettings(&m_Model, data);
}

// The project gets the address of the caller's record, not a copy, so the pointer is good only as
// long as that record lives.
void CQuorvelModelStateAccess::OnProcessStateApplied(const ProcessStateRecord& record)
{
    if (Project* pProject = m_Model.GetProject())
        pProject->OnProcessStateApplied(&m_Model, &record);
}

int64_t CQuorvelModelStateAccess::GetSubPluginLoadOption() const
{
    return ProgramContextWord(m_Model.GetProject());
}

// Ask this before CompareProjectSpecificState. That method also returns false when there is no
// project, which would otherwise read as a difference between the two records.
bool CQuorvelModelStateAccess::HandlesProjectSpecificComparison() const
{
    Project* pProject = m_Model.GetProject();
    return pProject != nullptr && pProject->HandlesProjectSpecificComparison();
}

bool CQuorvelModelStateAccess::CompareProjectSpecificState(const ProcessStateRecord& a,
                                                           const ProcessStateRecord& b) const
{
    Project* pProject = m_Model.GetProject();
    // Only raw pointers are lent for the comparison; the two records keep their data.
    return pProject != nullptr && pProject->CompareProjectSpecificState(a.projectSpecific.get(), b.projectSpecific.get());
}

// Snapshot data has its own pair of project calls, separate from the process state above, and the
// same rule: null without a project.
std::unique_ptr<google::protobuf::Any> CQuorvelModelStateAccess::GetProjectSnapshotData() const
{
    Project* pProject = m_Model.GetProject();
    return pProject != nullptr ? pProject->CreateSnapshotData(&m_Model) : nullptr;
}

void CQuorvelModelStateAccess::SetProjectSnapshotData(const google::protobuf::Any& data)
{
    if (Project* pProject = m_Model.GetProject())
        pProject->ApplySnapshotData(&m_Model, data);
}

// Builds new records and leaves the source untouched. The unqualified MacroRecord is the model's
// type, while Quorvel::MacroRecord is the one in the list; a field added to either needs a line
// here and in FromModelMacros, or it is lost on the way.
std::vector<MacroRecord> ToModelMacros(const Quorvel::MacroList& list)
{
    std::vector<MacroRecord> macros;
    macros.reserve(list.size());
    for (const auto& source : list) {
        MacroRecord& macro = macros.emplace_back();
        macro.m_iMacroId = source.macroId;
        macro.m_iMacroOrder = source.order;
        for (const auto& follower : source.followerMappings) {
            // This reference is good for the current pass only: the next emplace_back may move the
            // followers, as no room is reserved for them.
            FollowerMapping& mapping = macro.m_vFollowers.emplace_back();
            mapping.m_iModuleId = follower.module;
            mapping.m_iFollowerParam = follower.followerParameter;
            // Points keep their order, and each pair is filled by position: the macro value first,
            // the value it maps to second.
            for (const auto& point : follower.points)
                mapping.m_vPoints.push_back({point.macroValue, point.mappedValue});
            mapping.m_iMappingMode = follower.mode;
            mapping.m_bIsUnlinked = follower.unlinked;
        }
        const auto& metadata = source.metadata;
        // Filled by position as well, so the order here must follow the members of MacroMetadata.
        // The four colour parts go into one array as R, G, B, A.
        macro.m_Metadata = {metadata.name,
                            metadata.description,
                            metadata.bipolar,
                            metadata.controlType,
                            {metadata.colourR, metadata.colourG, metadata.colourB, metadata.colourA},
                            metadata.visualisation};
    }
    return macros;
}

// The way back from ToModelMacros, field by field: macros, followers and points keep their order,
// so converting a list there and back gives the same entries in the same places. An empty input
// gives an empty list.
Quorvel::MacroList FromModelMacros(const std::vector<MacroRecord>& macros)
{
    Quorvel::MacroList list;
    list.reserve(macros.size());
    for (const MacroRecord& source : macros) {
        Quorvel::MacroRecord& macro = list.emplace_back();
        macro.macroId = source.m_iMacroId;
        macro.order = source.m_iMacroOrder;
        for (const FollowerMapping& follower : source.m_vFollowers) {
            // A new follower is filled in place; as above, the reference must not be kept beyond
            // this pass.
            Quorvel::MacroFollowerMappingRecord& mapping = macro.followerMappings.emplace_back();
            mapping.module = follower.m_iModuleId;
            mapping.followerParameter = follower.m_iFollowerParam;
            for (const FollowerMapping::Point& point : follower.m_vPoints)
                mapping.points.push_back({point.m_fMacroValue, point.m_fMappedValue});
            mapping.mode = follower.m_iMappingMode;
            mapping.unlinked = follower.m_bIsUnlinked;
        }
        const MacroMetadata& metadata = source.m_Metadata;
        Quorvel::MacroMetadataRecord& target = macro.metadata;
        target.name = metadata.m_sName;
        target.description = metadata.m_sDescription;
        target.bipolar = metadata.m_bControlIsBipolar;
        target.controlType = metadata.m_iControlType;
        // The indices mirror the order used in ToModelMacros: 0 is red, 1 green, 2 blue and 3
        // alpha. Change them only in both places, or colours swap on each trip.
        target.colourR = metadata.m_afControlColour[0];
        target.colourG = metadata.m_afControlColour[1];
        target.colourB = metadata.m_afControlColour[2];
        target.colourA = metadata.m_afControlColour[3];
        target.visualisation = metadata.m_iVisualization;
    }
    return list;
}
