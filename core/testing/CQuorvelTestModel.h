/*
 * Makes the model usable without an engine by overriding its engine-backed operations with fixed
 * answers, empty bodies or records. Calls of interest are appended to public vectors or counted,
 * and a test reads these after driving the model. Most setters drop their input and the matching
 * getters do not reflect it, so state does not make a round trip through the engine side. A few
 * overrides still use the base model, such as those for the parameter count, the current state
 * slot and change notices.
 */
#pragma once
// A model with trivial engine-backed operations, for tests of the model, its
// router and its users. It records what reaches the engine side and the host.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/CQuorvelModel.h"

class CQuorvelTestModel : public CQuorvelModel
{
public:
    explicit CQuorvelTestModel(PluginFormatSettings settings = PluginFormatSettings())
        : CQuorvelModel(settings)
    {
        // The members below are already constructed when this body runs, so a broadcast that
        // arrives during the call can be recorded. In a class derived from this one, that class's
        // own overrides are not active yet.
        JoinHubMux();  // complete here: broadcasts may reach it
    }

    // What the fake answers and records.
    std::vector<std::pair<char, std::int32_t>> m_vEdits;  // 'b'egin / 'e'nd, index
    // Whole copies in the order sent, so they stay readable after the caller's message is gone.
    std::vector<Quorvel::Interface::Hub::Message> m_vSentToHost;
    // A history of calls, not the set of current probes: two settings for one id give two entries.
    std::vector<std::pair<std::int32_t, Quorvel::Data::Probe::Setting>> m_vProbeSettings;
    std::vector<std::pair<std::int32_t, std::string>> m_vSavedSlotStates;  // position, payload type
    std::vector<std::int32_t> m_vSlotDefaultsSent;
    std::vector<std::pair<std::int32_t, float>> m_vEngineEvents;
    std::int32_t m_iRebuildHostSlotMapCalls = 0;
    std::int32_t m_iUndoSnapshotsRecorded = 0;
    std::int32_t m_iLockedSaves = 0;
    std::int32_t m_iExtendedLockedSaves = 0;
    std::int32_t m_iAddedPackSaves = 0;
    std::int32_t m_iHiddenPackSaves = 0;

    // Begin and end share one list, so a test can check their order: a complete edit of parameter
    // 3 leaves ('b', 3), then ('e', 3).
    void BeginParameterEdit(std::int32_t iIndex) override { m_vEdits.emplace_back('b', iIndex); }
    void EndParameterEdit(std::int32_t iIndex) override { m_vEdits.emplace_back('e', iIndex); }

    std::int32_t SendToCompanionApplication(const Quorvel::Interface::Hub::Message& message) override
    {
        m_vSentToHost.push_back(message);
        // The answer is 0 for every message, so a caller's handling of other results is not
        // reached through this model.
        return 0;
    }

    void RecordUndoSnapshot() override { ++m_iUndoSnapshotsRecorded; }
    bool QueueEngineParameterEvent(std::int32_t iIndex, float fValue) override
    {
        // The event is recorded and accepted, but the value is not written to the model here. A
        // test that expects a changed parameter must look at what the caller did.
        m_vEngineEvents.emplace_back(iIndex, fValue);
        return true;
    }
    void SaveLockedPluginParameters() override { ++m_iLockedSaves; }
    void SaveLockedExtendedParameters() override { ++m_iExtendedLockedSaves; }
    // Both pack saves answer true without storing anything; the counters are the only trace of
    // them.
    bool SaveAddedPresetPacks() override { ++m_iAddedPackSaves; return true; }
    bool SaveHiddenPresetPacks() override { ++m_iHiddenPackSaves; return true; }

    // Every parameter but the change counter may be locked; every feature is there.
    bool IsParameterLockable(std::int32_t iIndex) override
    {
        // The index is checked first, so the name is asked for valid indices only. The exception
        // is found by its name, not its index, so it holds wherever the counter stands in the
        // parameter list.
        return IsParameterIndex(iIndex) && GetParameterName(iIndex, 0) != "Internal Change Counter";
    }
    bool IsFeatureAvailable(std::int32_t) override { return true; }

    // --- controllable operations of the engine-backed model ---
    void SetSlotStateBytes(std::int32_t, const Bytes&) override {}
    void SetSmoothBypass(bool) override {}
    // Not an empty body: the change goes on to the base model's notification, so code that depends
    // on this notice can be tested.
    void NotifyParameterSetChanged() override { NotifyChange(QuorvelChange::kParameterSet); }
    // Accepts any id, including one that no add call returned, since the add operations below
    // answer -1. Tests therefore choose the ids themselves.
    bool SetProbe(std::int32_t iId, const Quorvel::Data::Probe::Setting& setting) override
    {
        m_vProbeSettings.emplace_back(iId, setting);
        return true;
    }
    std::int32_t AddProbe(const Quorvel::Data::Probe::Setting&) override { return -1; }
    std::int32_t AddProbeAtBlock(bool, const Quorvel::Data::Probe::Setting&) override { return -1; }
    std::int32_t AddProbeAtPosition(std::int32_t, const Quorvel::Data::Probe::Setting&) override { return -1; }
    // Answers false and leaves m_vProbeSettings as it is, so a removed id still shows up in the
    // record.
    bool RemoveProbe(std::int32_t) override { return false; }
    void ResetProbe(std::int32_t) override {}
    void AssignHostSlot(std::int32_t, std::int32_t) override {}
    void SetProgramHostSlot(std::int32_t, std::int32_t, std::int32_t) override {}
    void ApplyHostSlotMap() override {}
    void SaveHostSlotsForAllPrograms() override {}
    void RebuildHostSlotMap() override { ++m_iRebuildHostSlotMapCalls; }
    // The bytes are dropped, and GetModelState answers empty bytes whatever was applied before.
    void ApplyModelState(const Bytes&) override {}
    void SetIntList(std::int32_t, const std::vector<std::int32_t>&) override {}
    void SetModelOff(bool) override {}
    void ResetEngine() override {}
    void UpdateLatency() override {}
    std::int32_t PushParameterEvent(std::int32_t, std::int64_t, float) override { return -1; }
    std::int64_t CallSlotVendor(std::int32_t, std::int32_t, std::int64_t, void*, float) override { return -1; }
    void LoadSlotSnapshotFromMessage(const Quorvel::Data::Snapshot::Snapshot&, std::int32_t) override {}
    void SetSlotVisitedFlags(const std::vector<bool>&) override {}
    void LoadImpulseResponses(const std::vector<std::vector<float>>&) override {}
    void LoadImpulseResponsesRaw(float**, std::int32_t*, std::int32_t) override {}
    void SetSlotPresetNames(std::int32_t, const std::vector<std::string>&) override {}
    void SetDefaultPreset(const std::string&) override {}
    void SaveSlotState(std::int32_t iPosition, const Quorvel::Interface::Hub::Message& envelope) override
    {
        // Keeps the type URL of the payload and not its content, which is enough to tell which
        // kind of state was saved. An envelope without a payload records an empty text, because
        // protobuf then hands out the default message.
        m_vSavedSlotStates.emplace_back(iPosition, envelope.payload().type_url());
    }
    void SetSlotForwardValueChanges(bool) override {}
    void SendSlotDefaults(std::int32_t iPosition) override { m_vSlotDefaultsSent.push_back(iPosition); }
    std::int64_t CallFirstPositionOperation(std::int32_t, std::int64_t, void*, float) override { return 0; }
    std::int64_t CallSecondPositionOperation(std::int32_t, std::int64_t, void*, float) override { return 0; }
    void SetOutputLufsTarget(float, bool) override {}

    // --- engine queries ---
    std::int32_t GetEngineReservedValue() override { return 0; }
    std::string GetEngineInfoText() override { return {}; }
    // Answers false and leaves the output untouched, as do the other queries here that take a
    // pointer for their result. A caller that reads its variable anyway sees what it held before.
    bool GetMeterValue(std::int32_t, float*) override { return false; }
    bool GetPositionValue(std::int32_t, std::int32_t, float*) override { return false; }
    // Returned by reference, so it needs storage that outlives the call; the inherited member
    // provides it.
    const std::vector<float>& GetMeterValueArray() override { return m_vecMeterValues; }
    std::int32_t GetSlotParameterCount(std::int32_t) override { return 0; }
    std::int32_t GetSlotVendorValue1(std::int32_t) override { return 0; }
    std::int32_t GetSlotVendorValue2(std::int32_t) override { return 0; }
    float GetSlotVendorValue3(std::int32_t, float*) override { return 0.0f; }
    std::string FindPagetable(const std::string&, const std::string&) override { return {}; }
    StringList GetMappingPluginIds() override { return {}; }
    StringList GetMappingPluginMapNames() override { return {}; }
    std::string GetParameterLabel(std::int32_t, std::int32_t) override { return {}; }
    std::string GetControllerParameterName(std::int32_t, std::int32_t) override { return {}; }
    std::string GetParameterDisplay(std::int32_t, std::int32_t) override { return {}; }
    std::string GetParameterDisplayForValue(std::int32_t, std::int32_t, float) override { return {}; }
    std::int32_t ParseParameterText(std::int32_t, const std::string&, float*) override { return 0; }
    bool GetCurveData(std::int32_t, std::vector<float>*) override { return false; }
    bool GetCurveDataForValues(std::int32_t, const std::vector<float>&, std::vector<float>*) override { return false; }
    float GetMappingProviderValue(std::int32_t, std::int32_t, float) override { return 0.0f; }
    StringList GetPagetablesOfType(std::int32_t) override { return {}; }
    std::int32_t GetMappingState(std::int32_t) override { return 0; }
    bool GetSlotChunk(std::int32_t, Bytes*) override { return false; }
    bool IsSlotSynth(std::int32_t) override { return false; }
    bool SlotHasVendorExtensions(std::int32_t) override { return false; }
    // Fits the two answers below: no parameter is slaved, so the master index is -1 and the master
    // value 0.
    bool IsParameterSlaved(std::int32_t) override { return false; }
    float GetMasterValue(std::int32_t) override { return 0.0f; }
    std::int32_t GetMasterIndex(std::int32_t) override { return -1; }
    bool IsSmoothBypass() override { return false; }
    float GetParameterDefault(std::int32_t) override { return 0.0f; }
    std::int32_t GetSlotEditorSize(std::int32_t, std::int32_t*, std::int32_t*) override { return 0; }
    // Null for every test, so code that uses the settings without checking the pointer cannot run
    // on this model.
    CQuorvelSettings* GetSettings() override { return nullptr; }
    // Reports 0 and writes nothing into the caller's buffer.
    std::int32_t GetAnalyserData(std::int32_t, float*, std::int32_t) override { return 0; }
    std::unique_ptr<google::protobuf::Message> GetProbeData(std::int32_t) override { return nullptr; }
    // Host slots and parameters map one to one: parameter 5 is host slot 5, in both directions and
    // for every program. The count is therefore the full parameter count. Indices are not
    // range-checked, so -1 comes back as -1.
    std::int32_t GetHostParameterCount() override { return GetParameterCount(); }
    std::int32_t ParameterToHostSlot(std::int32_t iIndex) override { return iIndex; }
    std::int32_t HostSlotToParameter(std::int32_t iSlot) override { return iSlot; }
    std::int32_t GetProgramHostSlot(std::int32_t, std::int32_t iSlot) override { return iSlot; }
    std::int32_t GetVendorVersion(std::int32_t) override { return 0; }
    Bytes GetSlotState(std::int32_t) override { return {}; }
    Bytes GetModelState() override { return {}; }
    // Follows the model's real current slot, so it changes from true to false when a test moves
    // from slot 0 to slot 1.
    bool IsFirstStateSlotCurrent() override { return GetCurrentStateSlot() == 0; }
    std::int32_t GetParameterSteps(std::int32_t) override { return 0; }
    std::int32_t GetParameterAutomatableState(std::int32_t) override { return 0; }
    float GetParameterGuiQuantization(std::int32_t) override { return 0.0f; }
    bool IsParameterStepped(std::int32_t) override { return false; }
    std::int32_t GetProjectParameterValue(std::int32_t, std::int64_t, std::int64_t, std::int64_t) override { return 0; }
    // The same text for every identifier, so a test can recognise a name that came from this
    // lookup.
    std::string GetSubPluginName(const std::string&) override { return "Unknown"; }
    std::int32_t GetParameterProperty(std::int32_t) override { return 0; }
    bool IsStateSlotUnvisited(std::int32_t) override { return false; }
    std::vector<std::int32_t> GetIntList(std::int32_t) override { return {}; }
    std::map<std::int32_t, std::vector<std::int32_t>> GetIntListMap() override { return {}; }
    std::string GetEngineInfoReport() override { return {}; }
    std::string GetPositionText(std::int32_t) override { return {}; }
    // The callback is never called, so a caller that collects slots ends up with none.
    void ForEachStateSlot(const std::function<void(const SnapshotRecord&, bool)>&) override {}
    // No record is made, so callers get a null pointer and must be able to take it.
    std::shared_ptr<SnapshotRecord> TakeSnapshot() override { return nullptr; }
    // A count of 0 goes with the null arrays below: a loop bounded by the count does not touch
    // them. Loading impulse responses does not change this.
    std::int32_t GetImpulseResponseCount() override { return 0; }
    const std::int32_t* GetImpulseResponseLengths() override { return nullptr; }
    const float* const* GetImpulseResponseArrays() override { return nullptr; }
    std::vector<bool> GetSlotVisitedFlags() override { return {}; }
    std::string GetDefaultPresetUuid() override { return {}; }
    StringList GetProgramNamesOfSlot(std::int32_t) override { return {}; }
    // Both directions return the value unchanged, so a round trip is exact and 0.25 stays 0.25.
    // Nothing is clamped: 3 also stays 3. The normalise pair further down works the same way.
    float PlainToNormalised(std::int32_t, float fPlain) override { return fPlain; }
    float NormalisedToPlain(std::int32_t, float fValue) override { return fValue; }
    bool AreExtendedFeaturesAtDefaults() override { return true; }
    bool AreExtendedFeaturesAtFactoryValues() override { return true; }
    bool GetSlotParameterAutomatable(std::int32_t) override { return false; }
    std::string GetSlotParameterDisplayForValue(std::int32_t, float) override { return {}; }
    bool ParseSlotParameterText(std::int32_t, const std::string&, float*) override { return false; }
    std::string GetSlotPluginInfo() override { return {}; }
    std::string GetSlotPluginName() override { return {}; }
    float GetSlotPluginVersion(std::int32_t, float) override { return 0.0f; }
    float GetSlotPluginVendor(std::int32_t, float) override { return 0.0f; }
    // A constant that SetOutputLufsTarget does not affect; a test that sets a target must not
    // expect to read it back.
    float GetOutputLufsTarget() override { return 0.76666f; }
    // Fixed, so calculations that depend on the rate give the same result in each run.
    double GetEngineSampleRate() override { return 44100.0; }
    float DenormalizeParameter(std::int32_t, float fValue) override { return fValue; }
    float NormalizeParameter(std::int32_t, float fValue) override { return fValue; }
    // This answer and the one below are set independently and ignore the index; neither is derived
    // from the other.
    bool IsParameterAvailable(std::int32_t) override { return true; }
    bool GetParameterAvailability(std::int32_t) override { return false; }
    float GetModelTempo() override { return -1.0f; }
    std::int32_t GetModelTransportState() override { return -1; }
    bool IsSlotMapped(std::int32_t) override { return true; }
    std::int32_t GetSlotMappingFlag(std::int32_t) override { return 0; }
    bool IsEngineLoading() override { return false; }
    std::vector<Quorvel::Data::PatchForwardNode::PatchForwardNode> GetPatchForwardNodes() override { return {}; }

    // Exposed for tests of the history queries.
    void AddHistoryEntryForCurrentSlot()
    {
        // The reference stays within the current slot's history, so the histories of other slots
        // are not changed.
        auto& history = m_UndoRedoHistory[m_iCurrentStateSlot];
        history.push_back(std::make_unique<Quorvel::Data::Snapshot::Snapshot>());
        // The new blank snapshot becomes the current entry. The first call on an empty history
        // gives index 0; with two entries already there it gives 2. Entries after the old index
        // are kept, unlike in an edit that discards the redo part.
        m_iUndoRedoCurrentIndex[m_iCurrentStateSlot] = static_cast<std::int32_t>(history.size()) - 1;
    }
};
