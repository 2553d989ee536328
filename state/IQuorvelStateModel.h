#pragma once
// What the state code needs of a model: the operations it captures from,
// applies to and compares against, named as the model names them. The
// parameter model implements it through CQuorvelModelStateAccess; the tests
// through a fake that records every call.
//
// Indexes passed here come from saved state and may be anything: every
// operation refuses or answers neutrally outside its range.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/any.pb.h>

#include "state/records/ParameterMappingRecord.h"
#include "state/records/PatchForwardNodeRecord.h"

struct ProcessStateRecord;

// One entry of the model's MIDI assignment table (start before end).
struct MidiAssignmentEntry {
    int32_t source = -1;  // -1 none, 0..127 controllers, 128 pitch bend, 129/130 pressure
    float lastValue = 0.0f;
    bool invert = false;
    float rangeStart = 0.0f;
    float rangeEnd = 1.0f;
};

class IQuorvelStateModel {
public:
    virtual ~IQuorvelStateModel() = default;

    // --- parameters
    virtual int32_t GetNumParameters() const = 0;
    virtual std::string GetParameterName(int32_t index, int32_t maxLength) const = 0;
    // The current normalised value (the one the host reads back); -1 outside the range.
    virtual float GetParameterValue(int32_t index) const = 0;
    virtual bool IsParameterInState(int32_t index) const = 0;
    // -1 when the current circuit model has no definition.
    virtual float GetParameterDefault(int32_t index) const = 0;
    // -1 when the current circuit model has no definition.
    virtual int32_t GetParameterStepCount(int32_t index) const = 0;
    // Source 1: a value taken from the host side; source 0: an edit the host is told of.
    virtual void SetParameterValue(int32_t index, int32_t source, float value) = 0;
    virtual void RemapHostParameters() = 0;

    // --- programs
    virtual int32_t GetNumPrograms() const = 0;
    // Stores the value when both indexes are in range; notifies kind 4 on a change.
    virtual void SetProgramParameterValue(int32_t program, int32_t index, float value) = 0;
    virtual int32_t GetCurrentProgram() const = 0;
    // The index only: no program values are loaded.
    virtual void SetCurrentProgramIndex(int32_t program) = 0;

    // --- extended features (positions; -1 / "" outside the lists)
    virtual float GetExtendedFeatureValue(int32_t index) const = 0;
    virtual std::string GetExtendedFeatureName(int32_t index) const = 0;
    virtual float GetExtendedFeatureResetValue(int32_t index) const = 0;
    virtual void SetExtendedFeatureValue(int32_t index, float value, bool notify) = 0;
    virtual bool IsMultiModule() const = 0;
    // The process-wide flag that keeps extended features as text (set by
    // nothing in these builds) and the model's kept text.
    virtual bool KeepsExtendedFeaturesText() const = 0;
    virtual std::string GetExtendedFeaturesText() const = 0;
    virtual void SetExtendedFeaturesText(const std::string& bytes) = 0;

    // --- bypass and the circuit model's stored state
    virtual bool GetBypass() const = 0;
    virtual void SetBypass(bool bypass) = 0;
    virtual bool GetSmoothBypass() const = 0;
    virtual void SetSmoothBypass(bool smoothBypass) = 0;
    virtual std::string GetStoredState() const = 0;
    virtual void SetStoredState(const std::string& bytes) = 0;
    virtual void CommitStoredState() = 0;
    // Drops a stored state handed over and not committed, so that no later
    // load applies it; a model that loads it at once holds none.
    virtual void DiscardStoredState() noexcept {}
    virtual void SetRestoringState(bool restoring) = 0;

    // --- locks
    // While suspended (a new model), the locked sets are not in force for loads.
    virtual bool AreLocksSuspended() const = 0;
    virtual std::set<int32_t> GetLockedParameters() const = 0;
    virtual std::set<int32_t> GetLockedExtendedFeaturesParameters() const = 0;
    virtual void SetLockedParameters(const std::set<int32_t>& locked) = 0;
    virtual void SetLockedExtendedFeaturesParameters(const std::set<int32_t>& locked) = 0;
    virtual bool DisregardLockedParametersWhenComparing() const = 0;

    // --- sub-plug-ins and macros (inert with the single engine)
    virtual int32_t GetNumSubPluginSlots() const = 0;
    // The last argument goes to the slot load as its context word.
    virtual bool LoadSubPlugin(const std::string& pluginId, const std::string& pageTable, int32_t slot, bool flagA,
                               bool flagB, int64_t option) = 0;
    virtual void SetSubPluginChunk(int32_t slot, const std::string& bytes) = 0;
    virtual void SetPendingSubPluginChunk(int32_t slot, const std::string& bytes) = 0;
    // False when the slot holds no sub-plug-in.
    virtual bool CompareSubPluginChunk(int32_t slot, const std::string& bytes, bool lenient) const = 0;
    virtual void SetSubPluginRestoreFlags(bool restored) = 0;
    virtual int32_t GetCollectionId() const = 0;
    // Notifies kind 0x80000 when the id changed.
    virtual void SetCollectionId(int32_t collection) = 0;
    virtual void ApplyParameterMapping(const Quorvel::MacroList& mapping) = 0;
    // The roads that save and restore a chain (on in the switched-on tree);
    // a model that hosts nothing answers neutrally.
    virtual std::string GetSubPluginId(int32_t slot) const { return {}; }
    virtual std::string GetSubPluginPageTable(int32_t slot) const { return {}; }
    // The slot's current state when loaded, else its pending chunk, else empty.
    virtual std::string GetSubPluginChunk(int32_t slot) const { return {}; }
    virtual int32_t GetNumExternalParameters() const { return 0; }
    virtual int32_t GetExternalParameterInternalIndex(int32_t external) const { return -1; }
    virtual void ClearExternalParameterLinks() {}
    virtual void AddExternalParameterLink(int32_t external, int32_t internal) {}
    virtual PatchForwardNodeList GetSignalChain() const { return {}; }
    virtual void SetSignalChain(const Quorvel::Command::Plugin::SetPatchNodes& command) {}
    virtual Quorvel::MacroList GetParameterMapping() const { return {}; }

    // --- host and editor
    virtual int32_t GetHostMode() const = 0;
    virtual bool IsStreamingDisplayOpen() const = 0;
    virtual std::string GetCurrentPresetUuid() const = 0;
    virtual void SetCurrentPresetUuid(const std::string& uuid) = 0;
    virtual void NotifyChange(uint32_t bits) = 0;

    // --- settings (no notification except the calibration flag)
    virtual int32_t GetWindowWidth() const = 0;
    virtual int32_t GetWindowHeight() const = 0;
    virtual void SetWindowSize(int32_t width, int32_t height) = 0;
    virtual std::vector<bool> GetPanelVisibility() const = 0;  // south, west, east
    virtual void SetPanelVisibility(bool south, bool west, bool east) = 0;
    virtual std::map<std::string, int32_t> GetMeterLayouts() const = 0;
    virtual void SetMeterLayout(const std::string& name, int32_t value) = 0;
    virtual bool GetSweetspotMeterCalibrateInputUnclicked() const = 0;
    // Notifies kind 0x10000000 before storing a changed flag.
    virtual void SetSweetspotMeterCalibrateInputUnclicked(bool flag) = 0;

    // --- MIDI assignments
    virtual int32_t GetMidiAssignmentCount() const = 0;
    virtual MidiAssignmentEntry GetMidiAssignment(int32_t index) const = 0;
    // Every entry and every row slot cleared; notifies kind 0x8000.
    virtual void ClearMidiAssignments() = 0;
    // Entry {source, 0, invert, start, end}, then the index into the source's
    // row (its own slot or the first free one; a full row stays as it is);
    // notifies kind 0x8000. The caller checks index and source.
    virtual void SetMidiAssignment(int32_t index, int32_t source, bool invert, float rangeStart, float rangeEnd) = 0;

    // --- track values of the maker's host application (index 0)
    virtual int32_t GetNumberField(int32_t index) const = 0;
    virtual void SetNumberField(int32_t number, int32_t index) = 0;
    virtual std::string GetTextField(int32_t index) const = 0;
    virtual void SetTextField(const std::string& text, int32_t index) = 0;
    virtual bool GetFavouriteTrack() const = 0;
    virtual void SetFavouriteTrack(bool favourite) = 0;
    virtual std::vector<std::string> GetValueList() const = 0;
    virtual void SetValueList(const std::vector<std::string>& tracks) = 0;
    virtual bool GetMainOutVolumeSelected() const = 0;
    virtual void SetMainOutVolumeSelected(bool selected) = 0;
    virtual std::string GetStateString() const = 0;
    virtual void SetStateString(const std::string& uuid) = 0;

    // --- the model's Project (does nothing in these builds)
    virtual std::unique_ptr<google::protobuf::Any> GetProjectSpecificState() const = 0;
    virtual void SetProjectSpecificState(const google::protobuf::Any& data) = 0;
    virtual std::unique_ptr<google::protobuf::Any> GetProjectSpecificSettings() const = 0;
    virtual void SetProjectSpecificSettings(const google::protobuf::Any& data) = 0;
    virtual void OnProcessStateApplied(const ProcessStateRecord& record) = 0;
    // The last argument of a saved sub-plug-in's load: the Project's program
    // context, the same word program selection hands to its slot loads.
    virtual int64_t GetSubPluginLoadOption() const = 0;
    virtual bool HandlesProjectSpecificComparison() const = 0;
    virtual bool CompareProjectSpecificState(const ProcessStateRecord& a, const ProcessStateRecord& b) const = 0;
    // A snapshot carries the Project's snapshot data as its project-specific
    // data, and gives it back to the Project the same way; a model without a
    // Project has none and takes none.
    virtual std::unique_ptr<google::protobuf::Any> GetProjectSnapshotData() const { return nullptr; }
    virtual void SetProjectSnapshotData(const google::protobuf::Any&) {}
};
