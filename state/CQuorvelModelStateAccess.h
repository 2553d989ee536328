/*
 * Puts a CQuorvelModel behind the IQuorvelStateModel interface, so the code that captures, applies
 * and compares states works on the interface alone. Saving reads the model through the getters;
 * loading writes the records back through the setters. The object's one data member is a reference
 * to the model, so two accesses to the same model share its values and a change made directly on
 * the model shows up here too. Macros have a separate record type on each side, and the two free
 * functions at the end convert between them.
 */
#pragma once
// The parameter model as the state code sees it. The circuit model's stored
// state answers here as a model without an engine; hosted sub-plug-ins go to
// the model's slots and the project's own parts to its Project. The
// engine-backed model's access derives from this class and overrides the
// engine-backed parts.

#include "core/CQuorvelModel.h"
#include "state/IQuorvelStateModel.h"

// The virtual base lets a derived access that reaches IQuorvelStateModel by a second path still
// hold one copy of it.
class CQuorvelModelStateAccess : public virtual IQuorvelStateModel {
public:
    // Binds to the caller's model, which has to outlive this object. Explicit, so a model is not
    // turned into an access by an implicit conversion.
    explicit CQuorvelModelStateAccess(CQuorvelModel& model) : m_Model(model) {}

    // Hands out a mutable model even from a const access. m_Model is private, so derived classes
    // reach the model through this.
    CQuorvelModel& Model() const { return m_Model; }

    int32_t GetNumParameters() const override;
    std::string GetParameterName(int32_t index, int32_t maxLength) const override;
    float GetParameterValue(int32_t index) const override;
    bool IsParameterInState(int32_t index) const override;
    float GetParameterDefault(int32_t index) const override;
    int32_t GetParameterStepCount(int32_t index) const override;
    void SetParameterValue(int32_t index, int32_t source, float value) override;
    void RemapHostParameters() override;

    int32_t GetNumPrograms() const override;
    // The program comes first, then the parameter. Both are int32_t, so the compiler does not
    // notice a swap.
    void SetProgramParameterValue(int32_t program, int32_t index, float value) override;
    int32_t GetCurrentProgram() const override;
    void SetCurrentProgramIndex(int32_t program) override;

    float GetExtendedFeatureValue(int32_t index) const override;
    std::string GetExtendedFeatureName(int32_t index) const override;
    float GetExtendedFeatureResetValue(int32_t index) const override;
    void SetExtendedFeatureValue(int32_t index, float value, bool notify) override;
    bool IsMultiModule() const override;
    bool KeepsExtendedFeaturesText() const override;
    std::string GetExtendedFeaturesText() const override;
    void SetExtendedFeaturesText(const std::string& bytes) override;

    bool GetBypass() const override;
    void SetBypass(bool bypass) override;
    bool GetSmoothBypass() const override;
    void SetSmoothBypass(bool smoothBypass) override;
    std::string GetStoredState() const override;
    void SetStoredState(const std::string& bytes) override;
    void CommitStoredState() override;
    void SetRestoringState(bool restoring) override;

    // A new model answers true, and applying process details then overwrites locked parameters as
    // well. The locks hold values back once this is false.
    bool AreLocksSuspended() const override;
    // The set is reported even while the locks are suspended, so a parameter found in it is held
    // back only if AreLocksSuspended() is false.
    std::set<int32_t> GetLockedParameters() const override;
    std::set<int32_t> GetLockedExtendedFeaturesParameters() const override;
    void SetLockedParameters(const std::set<int32_t>& locked) override;
    void SetLockedExtendedFeaturesParameters(const std::set<int32_t>& locked) override;
    bool DisregardLockedParametersWhenComparing() const override;

    int32_t GetNumSubPluginSlots() const override;
    // Two strings and two flags stand side by side here, so swapped arguments compile without
    // complaint; check the order at each call.
    bool LoadSubPlugin(const std::string& pluginId, const std::string& pageTable, int32_t slot, bool flagA,
                       bool flagB, int64_t option) override;
    void SetSubPluginChunk(int32_t slot, const std::string& bytes) override;
    void SetPendingSubPluginChunk(int32_t slot, const std::string& bytes) override;
    bool CompareSubPluginChunk(int32_t slot, const std::string& bytes, bool lenient) const override;
    void SetSubPluginRestoreFlags(bool restored) override;
    int32_t GetCollectionId() const override;
    void SetCollectionId(int32_t collection) override;
    void ApplyParameterMapping(const Quorvel::MacroList& mapping) override;
    std::string GetSubPluginId(int32_t slot) const override;
    std::string GetSubPluginPageTable(int32_t slot) const override;
    PatchForwardNodeList GetSignalChain() const override;
    void SetSignalChain(const Quorvel::Command::Plugin::SetPatchNodes& command) override;
    Quorvel::MacroList GetParameterMapping() const override;

    int32_t GetHostMode() const override;
    bool IsStreamingDisplayOpen() const override;
    std::string GetCurrentPresetUuid() const override;
    void SetCurrentPresetUuid(const std::string& uuid) override;
    void NotifyChange(uint32_t bits) override;

    int32_t GetWindowWidth() const override;
    int32_t GetWindowHeight() const override;
    void SetWindowSize(int32_t width, int32_t height) override;
    std::vector<bool> GetPanelVisibility() const override;
    void SetPanelVisibility(bool south, bool west, bool east) override;
    std::map<std::string, int32_t> GetMeterLayouts() const override;
    // Sets one named entry, while the getter returns the whole map, so restoring a saved map takes
    // one call per entry.
    void SetMeterLayout(const std::string& name, int32_t value) override;
    bool GetSweetspotMeterCalibrateInputUnclicked() const override;
    void SetSweetspotMeterCalibrateInputUnclicked(bool flag) override;

    int32_t GetMidiAssignmentCount() const override;
    MidiAssignmentEntry GetMidiAssignment(int32_t index) const override;
    // Has to run before a saved list is applied, or parameters the list does not mention would
    // keep their old controller and range.
    void ClearMidiAssignments() override;
    // Start comes before end here, but MidiRecord holds the end first: the record {7, false, 2,
    // 0.25f, 0.75f} gives the model a start of 0.75 and an end of 0.25.
    void SetMidiAssignment(int32_t index, int32_t source, bool invert, float rangeStart, float rangeEnd) override;

    int32_t GetNumberField(int32_t index) const override;
    // The value comes first and the index last, the reverse of SetParameterValue. Both are
    // int32_t, so a swap compiles.
    void SetNumberField(int32_t number, int32_t index) override;
    std::string GetTextField(int32_t index) const override;
    void SetTextField(const std::string& text, int32_t index) override;
    bool GetFavouriteTrack() const override;
    void SetFavouriteTrack(bool favourite) override;
    std::vector<std::string> GetValueList() const override;
    void SetValueList(const std::vector<std::string>& tracks) override;
    bool GetMainOutVolumeSelected() const override;
    void SetMainOutVolumeSelected(bool selected) override;
    std::string GetStateString() const override;
    void SetStateString(const std::string& uuid) override;

    // The caller owns the returned message. A unique_ptr can be empty, so test it before
    // dereferencing.
    std::unique_ptr<google::protobuf::Any> GetProjectSpecificState() const override;
    void SetProjectSpecificState(const google::protobuf::Any& data) override;
    std::unique_ptr<google::protobuf::Any> GetProjectSpecificSettings() const override;
    void SetProjectSpecificSettings(const google::protobuf::Any& data) override;
    void OnProcessStateApplied(const ProcessStateRecord& record) override;
    int64_t GetSubPluginLoadOption() const override;
    bool HandlesProjectSpecificComparison() const override;
    bool CompareProjectSpecificState(const ProcessStateRecord& a, const ProcessStateRecord& b) const override;
    std::unique_ptr<google::protobuf::Any> GetProjectSnapshotData() const override;
    void SetProjectSnapshotData(const google::protobuf::Any& data) override;

private:
    // Not owned. Being a reference, it cannot be bound to another model later, which also rules
    // out assigning one access to another.
    CQuorvelModel& m_Model;
};

// The model's own macro table takes the state's macro records field by field.
std::vector<MacroRecord> ToModelMacros(const Quorvel::MacroList& list);
// The way back from ToModelMacros. A field added to one record type needs a line in both
// directions, or it is lost on load or on save.
Quorvel::MacroList FromModelMacros(const std::vector<MacroRecord>& macros);
