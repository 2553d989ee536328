#pragma once
// The parameter model bound to one engine: every parameter value reaches the
// engine through one path (SetParameterBySource), and the model's questions
// about texts, meters, curves, probes and sub-plug-in positions are answered
// by the engine. It also keeps the state slots, the undo history and the
// settings-backed locks, packs and loudness target.
//
// The effect derives from it (second base after the VST2 base) and overrides
// SetParameterValue with SetParameterBySource, AutomateParameter with
// setParameterAutomated, NotifyIfReady, GetHostProgram and the edit brackets.
//
// Threads: construction, destruction and everything but the host road run on
// the host's main thread or the main queue (under the instance lock). The
// host road - SetParameterBySource with source 1, GetHostParameter - may run
// on any host thread, the audio thread included: it takes no lock, allocates
// nothing and runs no observer there. Follow-ups of a change made off the
// main queue (observer notifications, debounce triggers) are relayed to it.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Quorvel.Data.Snapshot.pb.h"

#include "core/CQuorvelChangeRelay.h"
#include "core/CQuorvelModel.h"
#include "core/IQuorvelChainEngine.h"
#include "core/QuorvelSnapshotCodec.h"
#include "engine/CQuorvelEngine.h"
#include "engine/QuorvelEngineConfig.h"
#include "state/records/SnapshotRecord.h"

class CQuorvelSettings;

// Build switches of this layer; off in all five modules, on in the
// switched-on test tree.
inline constexpr bool kHostSlotRemapping = QuorvelEngineConfig::kSwitchedOn;
inline constexpr bool kGuiEcho = QuorvelEngineConfig::kSwitchedOn;

// How many parameters the host sees when host slots are remapped; shared by
// every instance of the process. Nothing in these builds changes it.
inline constexpr std::int32_t kDefaultHostSlotCount = 128;
extern std::int32_t g_iHostSlotCount;

// Starts set; nothing clears it, so every model builds its state slots.
extern bool g_bStateSlotsEnabled;

class CQuorvelModelWithEngine : public CQuorvelModel, public CQuorvelEngine::IPluginResponder
{
public:
    // Initial normalised output loudness target (76666 / 100000).
    static constexpr float kDefaultOutputLufsTarget = 0.76666f;
    // Change of a value below this is no change.
    static constexpr float kValueChange = 1e-6f;
    // A held parameter keeps the engine's value when the host's is this close.
    static constexpr float kHeldValueTolerance = 1e-4f;

    explicit CQuorvelModelWithEngine(PluginFormatSettings settings);
    // Neither deletes the engine nor the settings registry.
    ~CQuorvelModelWithEngine() override;

    // --- engine link ---------------------------------------------------------
    // Stores the engine (not owned) and hands it the responder. The program
    // set-up calls it once; the engine outlives the model's users.
    void AttachEngine(CQuorvelEngine* pEngine);
    CQuorvelEngine* GetEngine() const { return m_pEngine; }
    // Assigned by the effect after it created the registry (not owned).
    void SetSettings(CQuorvelSettings* pSettings) { m_pSettings = pSettings; }
    CQuorvelSettings* GetSettings() override { return m_pSettings; }

    // --- parameter setting by source ---------------------------------------------
    // The single entry of every parameter change: source 1 the host, 0 the
    // plug-in acting for the user. Calls this class's SetParameterValue by its
    // qualified name, so an effect that routes SetParameterValue here does
    // not come back.
    virtual void SetParameterBySource(std::int32_t iIndex, std::int32_t iSource, float fValue);
    // The host's getParameter: the source-1 value, -1.0 outside the model.
    float GetHostParameter(std::int32_t iIndex) const;
    // The host's setParameter and getParameter by the host's own index, which
    // the host-slot map translates (-1, nothing, outside it).
    void SetHostSlotValue(std::int32_t iHostIndex, float fValue);
    float GetHostSlotValue(std::int32_t iHostIndex);
    // Stores the value; its follow-ups run here on the main queue and are
    // relayed from any other thread.
    void SetParameterValue(std::int32_t iIndex, std::int32_t iSource, float fValue) override;
    void SetSmoothBypass(bool bOn) override;
    bool IsSmoothBypass() override;
    void SetModelOff(bool bOff) override;
    void ResetEngine() override;
    void NotifyParameterSetChanged() override;
    bool QueueEngineParameterEvent(std::int32_t iIndex, float fValue) override;
    // The echo of a change for the editor: pushed onto the hub's ring without
    // a wake. False when the switch is off or the ring is full.
    bool PostGuiParameterMessage(std::int32_t iIndex, float fValue);
    std::int32_t PushParameterEvent(std::int32_t iFirst, std::int64_t iSecond, float fThird) override;

    // What the effect answers (the defaults serve a model without one):
    // setParameterAutomated by the host's index (the default stores the value
    // as the host would send it back), NotifyIfReady, the host's current
    // program, and the begin/end edit brackets.
    virtual void AutomateParameter(std::int32_t iHostIndex, float fValue);
    virtual void NotifyIfReady(std::uint32_t uBits);
    virtual std::int32_t GetHostProgram() const;
    void BeginParameterEdit(std::int32_t iIndex) override {}
    void EndParameterEdit(std::int32_t iIndex) override {}

    // Delivers the follow-ups relayed so far at once, on the calling thread
    // under the instance lock, and opens the relay: from then on its timer
    // delivers on the main queue. The effect calls it once it is completely
    // built (before, the timer never calls into the half-built object).
    void CollectRelayedChanges();
    // Closes the relay before the effect's destruction starts (its close
    // call): follow-ups still waiting are dropped. Takes no lock, waits for
    // nothing.
    void CloseChangeRelay();
    // The base model's stop (debounce timers, the hub's main-queue service)
    // plus the relay, whose deliveries run observers that may ask the engine:
    // the effect calls it before it destroys the engine. Follow-ups of later
    // changes run on the calling thread. Never call it while holding the
    // instance lock (a delivery may be waiting for it).
    void StopBackgroundWork();

    // Host-slot remapping (off: host index and model index are one number,
    // and the operations below change nothing).
    void SetProgramCount(std::int32_t iCount) override;
    std::int32_t GetHostParameterCount() override;
    std::int32_t ParameterToHostSlot(std::int32_t iIndex) override;
    std::int32_t HostSlotToParameter(std::int32_t iSlot) override;
    std::int32_t GetProgramHostSlot(std::int32_t iProgram, std::int32_t iSlot) override;
    void AssignHostSlot(std::int32_t iSlot, std::int32_t iIndex) override;
    void SetProgramHostSlot(std::int32_t iProgram, std::int32_t iSlot, std::int32_t iIndex) override;
    void ApplyHostSlotMap() override;
    void SaveHostSlotsForAllPrograms() override;
    void RebuildHostSlotMap() override;
    // The host sees the slots the program saved: each slot shows the
    // program's parameter for it (none where the program has no entry).
    void ApplyProgramHostSlots(std::int32_t iProgram);
    void SetUpHostSlots();

    // --- engine responder ----------------------------------------------------------
    void OnSubPluginParameterChanged(std::int32_t iIndex, float fValue) override;
    void SetDefaultValue(std::int32_t iIndex, float fValue) override { CQuorvelModel::SetDefaultValue(iIndex, fValue); }
    void ClearParameterMidiMapping(std::int32_t iIndex) override
    {
        CQuorvelModel::ClearParameterMidiMapping(iIndex);
    }
    std::int32_t PostSubPluginMessage(std::int32_t iHandle, const void* pBytes, std::int32_t iLength) override;
    bool PostHubMessage(HubMessage* pMessage, std::int32_t iMode);
    bool PostOwnedHubMessage(std::unique_ptr<google::protobuf::Message> pMessage) override;
    std::int32_t FindSubPluginSlot(std::int32_t iHandle) override;
    float ForwardSubPluginValueChange(std::int32_t iHandle, std::int32_t iParameterId, float fValue) override;

    // --- latency and default preset ------------------------------------------------
    void UpdateLatency() override;
    std::string GetDefaultPresetUuid() override;
    void SetDefaultPreset(const std::string& sUuid) override;

    // --- settings-backed locks, packs, loudness target, integer lists -------------
    void SaveLockedPluginParameters() override;
    void SaveLockedExtendedParameters() override;
    bool SaveAddedPresetPacks() override;
    bool SaveHiddenPresetPacks() override;
    bool IsDisregardingLockedParametersWhenComparing() override;
    float GetOutputLufsTarget() override { return m_fOutputLufsTarget; }
    void SetOutputLufsTarget(float fValue, bool bPersist) override;
    std::vector<std::int32_t> GetIntList(std::int32_t iKey) override;
    std::map<std::int32_t, std::vector<std::int32_t>> GetIntListMap() override;
    void SetIntList(std::int32_t iKey, const std::vector<std::int32_t>& vList) override;

    // --- settings readers (the effect's constructor) --------------------------------
    float ReadOutputLufsTarget();
    void ReadLockedParameterSettings();
    void ReadPresetPackSettings();

    // --- sub-plug-in slots ----------------------------------------------------------
    bool SetSubPlugin(const std::string& sPluginId, const std::string& sPageTable, std::int32_t iSlot,
                      bool bNotify = true, bool bOption = false, std::int64_t iContext = 0) override;
    // A sub-plug-in load asked for by the companion application: with
    // bResetDefaults the page table's own values go to the plug-in, with
    // bClearMidiCc the MIDI mappings of parameters the change unbinds go.
    bool LoadSubPlugin(const std::string& sPluginId, const std::string& sPageTable, std::int32_t iSlot,
                       bool bResetDefaults, bool bClearMidiCc);
    // Hands the message to every slot that holds a loaded sub-plug-in.
    void SendToLoadedSubPlugins(const Quorvel::Interface::Hub::Message& envelope);
    std::int32_t GetSubPluginStatus(const std::string& sPluginId, const std::string& sPageTable) const override;
    // The chain's page tables (plug-in id, map name); none with the single engine.
    std::vector<std::pair<std::string, std::string>> GetOfferedSubPluginPagetables() const;
    // Every page table of the chain's mapping with its tag; none with the single engine.
    std::vector<IQuorvelChainEngine::PagetableTag> GetPagetableTags() const;
    void SetSlotText(std::int32_t iSlot, const std::string& sText) override;
    void SetSlotPageTable(std::int32_t iSlot, const std::string& sText) override;
    void SetSlotData(std::int32_t iSlot, const Bytes& vBytes) override;
    std::string GetSubPluginName(const std::string& sPluginId) override;
    std::string GetSubPluginName(const std::string& sPluginId, const std::string& sVendor);
    std::int32_t GetSlotParameterCount(std::int32_t iPosition) override;
    std::int32_t GetSlotVendorValue1(std::int32_t iPosition) override;
    std::int32_t GetSlotVendorValue2(std::int32_t iPosition) override;
    float GetSlotVendorValue3(std::int32_t iPosition, float* pfLatencyMs) override;
    std::int32_t GetSlotEditorSize(std::int32_t iPosition, std::int32_t* piWidth, std::int32_t* piHeight) override;
    bool GetSlotChunk(std::int32_t iPosition, Bytes* pvOut) override;
    bool IsSlotSynth(std::int32_t iPosition) override;
    bool SlotHasVendorExtensions(std::int32_t iPosition) override;
    std::int32_t GetVendorVersion(std::int32_t iPosition) override;
    Bytes GetSlotState(std::int32_t iPosition) override;
    StringList GetProgramNamesOfSlot(std::int32_t iPosition) override;
    std::string GetPositionText(std::int32_t iPosition) override;
    void SetSlotStateBytes(std::int32_t iPosition, const Bytes& vBytes) override;
    void SaveSlotState(std::int32_t iPosition, const Quorvel::Interface::Hub::Message& envelope) override;
    void SetSlotPresetNames(std::int32_t iPosition, const std::vector<std::string>& vNames) override;
    void SendSlotDefaults(std::int32_t iPosition) override;
    void SetSlotForwardValueChanges(bool bFlag) override;
    bool IsEngineLoading() override;
    bool IsParameterSlaved(std::int32_t iIndex) override;
    float GetMasterValue(std::int32_t iIndex) override;
    std::int32_t GetMasterIndex(std::int32_t iIndex) override;
    std::int32_t GetParameterAutomatableState(std::int32_t iIndex) override;
    float GetParameterGuiQuantization(std::int32_t iIndex) override;
    std::int32_t GetParameterProperty(std::int32_t iIndex) override;
    bool IsSlotMapped(std::int32_t iIndex) override;
    std::int32_t GetSlotMappingFlag(std::int32_t iIndex) override;
    float GetMappingProviderValue(std::int32_t iId, std::int32_t iParameter, float fValue) override;
    StringList GetPagetablesOfType(std::int32_t iType) override;
    std::int32_t GetMappingState(std::int32_t iIndex) override;
    std::string FindPagetable(const std::string& sPluginId, const std::string& sMapName) override;
    StringList GetMappingPluginIds() override;
    StringList GetMappingPluginMapNames() override;
    std::int64_t CallSlotVendor(std::int32_t iPosition, std::int32_t iIndex, std::int64_t iValue, void* pData,
                                float fOpt) override;
    std::int64_t CallFirstPositionOperation(std::int32_t iIndex, std::int64_t iValue, void* pData,
                                            float fOpt) override;
    std::int64_t CallSecondPositionOperation(std::int32_t iIndex, std::int64_t iValue, void* pData,
                                             float fOpt) override;
    float GetSlotParameterValue(std::int32_t iIndex) override;
    // The operations of a chain engine's current position; the single engine
    // has none, so they answer neutral values.
    bool GetSlotParameterAutomatable(std::int32_t iIndex) override;
    std::string GetSlotParameterDisplayForValue(std::int32_t iIndex, float fValue) override;
    bool ParseSlotParameterText(std::int32_t iIndex, const std::string& sText, float* pfOut) override;
    std::string GetSlotPluginInfo() override;
    std::string GetSlotPluginName() override;
    float GetSlotPluginVersion(std::int32_t iIndex, float fPlain) override;
    float GetSlotPluginVendor(std::int32_t iIndex, float fNormalized) override;
    std::vector<Quorvel::Data::PatchForwardNode::PatchForwardNode> GetPatchForwardNodes() override;

    // --- texts, meters, curves, queries ------------------------------------------------
    std::string GetParameterName(std::int32_t iIndex, std::int32_t iMaxLength) const override;
    std::string GetParameterLabel(std::int32_t iIndex, std::int32_t iMaxLength) override;
    std::string GetControllerParameterName(std::int32_t iIndex, std::int32_t iMaxLength) override;
    std::string GetParameterDisplay(std::int32_t iIndex, std::int32_t iMaxLength) override;
    std::string GetParameterDisplayForValue(std::int32_t iIndex, std::int32_t iMaxLength, float fValue) override;
    std::int32_t ParseParameterText(std::int32_t iIndex, const std::string& sText, float* pfOut) override;
    float GetParameterDefault(std::int32_t iIndex) override;
    std::int32_t GetParameterSteps(std::int32_t iIndex) override;
    bool IsParameterStepped(std::int32_t iIndex) override;
    float PlainToNormalised(std::int32_t iIndex, float fPlain) override;
    float NormalisedToPlain(std::int32_t iIndex, float fValue) override;
    bool IsParameterAvailable(std::int32_t iIndex) override;
    bool GetParameterAvailability(std::int32_t iIndex) override;
    float DenormalizeParameter(std::int32_t iIndex, float fValue) override;
    float NormalizeParameter(std::int32_t iIndex, float fValue) override;
    std::int32_t GetProjectParameterValue(std::int32_t iIndex, std::int64_t iA, std::int64_t iB,
                                          std::int64_t iC) override;
    bool IsParameterLockable(std::int32_t iIndex) override;
    bool IsFeatureAvailable(std::int32_t iIndex) override;
    std::string GetEngineInfoText() override;
    std::string GetEngineInfoReport() override;
    std::int32_t GetEngineReservedValue() override;
    double GetEngineSampleRate() override;
    float GetModelTempo() override;
    std::int32_t GetModelTransportState() override;
    void SetDawFeatureBits(std::int32_t iBits, bool bOn) override;
    void SetDawFeatureMask(std::int32_t iMask) override;
    bool GetMeterValue(std::int32_t iMeter, float* pfOut) override;
    bool GetPositionValue(std::int32_t iPosition, std::int32_t iIndex, float* pfOut) override;
    const std::vector<float>& GetMeterValueArray() override;
    // Kind: the engine's curve mode; out receives the curve's points.
    bool GetCurveData(std::int32_t iKind, std::vector<float>* pvOut) override;
    bool GetCurveDataForValues(std::int32_t iKind, const std::vector<float>& vValues,
                               std::vector<float>* pvOut) override;
    // The metering's display-data curve: item iItem (the curve kind) drawn
    // with the host's values at iCount frequencies (Hz / 192,000). Writes
    // nothing and answers false when no curve comes; bNotify runs the
    // project's curve hook.
    bool DrawDisplayData(float* pOutput, const float* pFrequencies, int iCount, int iItem, bool bNotify);
    bool AreExtendedFeaturesAtDefaults() override;
    bool AreExtendedFeaturesAtFactoryValues() override;
    void SetPatchNodes(const Quorvel::Command::Plugin::SetPatchNodes& nodes) override;
    Bytes GetModelState() override;
    void ApplyModelState(const Bytes& vBytes) override;

    // --- state slots ----------------------------------------------------------------
    std::shared_ptr<SnapshotRecord> TakeSnapshot() override;
    void CopyCurrentStateToSlot(std::int32_t iSlot) override;
    void SwitchToStateSlot(std::int32_t iSlot) override;
    void LoadStateSlotsFromMessages(const std::vector<Quorvel::Data::Snapshot::Snapshot>& vMessages,
                                    std::int32_t iCurrent) override;
    void LoadSlotSnapshotFromMessage(const Quorvel::Data::Snapshot::Snapshot& snapshot, std::int32_t iSlot) override;
    void SetSlotVisitedFlags(const std::vector<bool>& vVisited) override;
    std::vector<bool> GetSlotVisitedFlags() override;
    bool IsStateSlotUnvisited(std::int32_t iSlot) override;
    bool IsFirstStateSlotCurrent() override;
    void ForEachStateSlot(const std::function<void(const SnapshotRecord& record, bool bIsCurrent)>& fnVisit) override;
    bool LoadDefaultProgram(std::int32_t iNumber) override;
    void SetPresetModified(bool bModified) override;
    // Stores a fresh snapshot of the model under every state slot (the
    // program set-up, after the engine is attached).
    void StoreSnapshotInEverySlot();
    // The slot's stored record, or null.
    const SnapshotRecord* GetSlotSnapshot(std::int32_t iSlot) const;

    // --- what a legacy chunk leaves: kept, no notification ------------------------------
    void SetStateData(std::int32_t iSlot, const std::string& sBytes) { m_mapStateData[iSlot] = sBytes; }
    const std::map<std::int32_t, std::string>& GetStateData() const { return m_mapStateData; }
    void SetPresetIndex(std::int32_t iIndex) { m_iPresetIndex = iIndex; }
    std::int32_t GetPresetIndex() const { return m_iPresetIndex; }
    void SetLegacyChunkVersion(std::int32_t iVersion) { m_iLegacyChunkVersion = iVersion; }
    std::int32_t GetLegacyChunkVersion() const { return m_iLegacyChunkVersion; }
    void SetParameterFlag(std::int32_t iIndex, bool bFlag) { m_mapParameterFlags[iIndex] = bFlag; }
    const std::map<std::int32_t, bool>& GetParameterFlags() const { return m_mapParameterFlags; }
    void SetLegacySection10Value(std::int32_t iValue)
    {
        m_iLegacySection10Value = iValue;
        m_bLegacySection10Saved = true;
    }
    void MarkLegacySection10Absent() { m_bLegacySection10Saved = false; }
    std::int32_t GetLegacySection10Value() const { return m_iLegacySection10Value; }
    bool HasLegacySection10() const { return m_bLegacySection10Saved; }

    // --- snapshot clipboard (shared by the instances of the process) ----------------
    void CopySnapshotToClipboard() override;
    void PasteSnapshot() override;
    bool HasClipboardSnapshot() const override;

    // --- macro map: the engine's (empty answers without one) -----------------------
    void ReplaceAllMacros(const std::vector<MacroRecord>& vMacros) override;
    bool HasMacro(std::int32_t iMacroId) override;
    void UpsertMacro(const MacroRecord& record) override;
    void SetMacroMetadata(std::int32_t iMacroId, const MacroMetadata& metadata) override;
    MacroRecord GetMacro(std::int32_t iMacroId) override;
    void EraseMacro(std::int32_t iMacroId) override;
    std::vector<MacroRecord> GetAllMacros() override;
    std::vector<std::int32_t> GetMacroIdsForModule(std::int32_t iModuleId) override;
    std::vector<std::int32_t> GetMacroIds() override;
    std::vector<std::int32_t> GetModulesOfMacro(std::int32_t iMacroId) override;
    std::vector<MacroTarget> EvaluateMacro(std::int32_t iMacroId, bool bIncludeUnlinked, float fValue) override;

    // --- probes, analyser, impulse responses -----------------------------------------
    std::unique_ptr<google::protobuf::Message> GetProbeData(std::int32_t iId) override;
    bool SetProbe(std::int32_t iId, const Quorvel::Data::Probe::Setting& setting) override;
    std::int32_t AddProbe(const Quorvel::Data::Probe::Setting& setting) override;
    std::int32_t AddProbeAtBlock(bool bUseInputBlock, const Quorvel::Data::Probe::Setting& setting) override;
    std::int32_t AddProbeAtPosition(std::int32_t iPosition, const Quorvel::Data::Probe::Setting& setting) override;
    bool RemoveProbe(std::int32_t iId) override;
    void ResetProbe(std::int32_t iId) override;
    std::int32_t GetAnalyserData(std::int32_t iChannel, float* pfOut, std::int32_t iCount) override;
    bool ReadAnalyser(float* pOut, const AnalyserSettings& settings) override;
    void SendToSubPlugin(std::int32_t iSubPlugin, const Quorvel::Interface::Hub::Message& message) override;
    // The plug-in a chain engine holds at the slot's position answers these.
    bool SubPluginSupportsSidechain(std::int32_t iSubPlugin) override;
    bool ComputeDisplayData(std::vector<float>& vValues, const std::vector<float>& vPoints, std::int32_t iCount,
                            std::int32_t iSubPlugin, bool& bDefer) override;
    void LoadImpulseResponses(const std::vector<std::vector<float>>& vChannels) override;
    void LoadImpulseResponsesRaw(float** ppArrays, std::int32_t* piLengths, std::int32_t iCount) override;
    std::int32_t GetImpulseResponseCount() override;
    const std::int32_t* GetImpulseResponseLengths() override;
    const float* const* GetImpulseResponseArrays() override;

    // --- undo and redo -----------------------------------------------------------------
    void RecordUndoSnapshot() override;
    void Undo(std::uint32_t uSteps) override;
    void Redo(std::uint32_t uSteps) override;
    // Empties every slot's history (the program set-up's history reset).
    void ResetUndoHistory();

    // Last tempo and transport state of the host's time information (kept by
    // the effect's time-information path).
    float m_fLastHostTempo = -1.0f;
    std::int32_t m_iLastHostPlaying = -1;
    // Set by the program set-up only while it loads the default preset.
    bool m_bLoadingDefaultPreset = false;

protected:
    bool DrawCurve(std::int32_t iKind, const std::vector<float>& vValues, std::vector<float>* pvOut, bool bNotify);
    // The chain engine behind m_pEngine, or the single engine's answers.
    IQuorvelChainEngine& Chain() const;
    bool IsEngineParameter(std::int32_t iIndex) const;
    // Runs the follow-ups of a stored value change here or relays them.
    void FollowUpValueChange(std::uint32_t uChangeBits, std::uint32_t uTimerBits);
    void DeliverRelayed(std::uint32_t uChangeBits, std::uint32_t uTimerBits);
    // Steps one way through the current slot's history.
    void StepHistory(bool bRedo, std::uint32_t uSteps);
    Quorvel::Data::Snapshot::Snapshot CaptureSnapshot();
    std::unique_ptr<SnapshotRecord> CaptureRecord();
    void ApplySnapshotMessage(const Quorvel::Data::Snapshot::Snapshot& snapshot);
    void SetStateSlotStatus(std::int32_t iStatus);
    void StoreSlotInputsAndOutputs(std::int32_t iSlot);
    void SetSlotFlag(std::int32_t iSlot, bool bFlag);
    // Writes a text list to the product setting of the key and saves.
    bool SaveTextList(const char* szKey, const std::vector<std::string>& vList);
    // The reverse entry of a parameter, when the parameter has one.
    void SetParameterHostSlot(std::int32_t iIndex, std::int32_t iSlot);
    void PublishHostSlots();
    bool IsHostSlot(std::int32_t iSlot) const
    {
        return iSlot >= 0 && iSlot < static_cast<std::int32_t>(m_vHostSlotToParameter.size());
    }

    CQuorvelSettings* m_pSettings = nullptr;
    CQuorvelEngine* m_pEngine = nullptr;
    IQuorvelChainEngine* m_pChainEngine = nullptr;  // m_pEngine when it is a chain engine
    float m_fOutputLufsTarget = kDefaultOutputLufsTarget;
    std::vector<std::int32_t> m_vBaseHostSlots;
    std::vector<std::int32_t> m_vHostSlotToParameter;
    // What the host's calls read, on the audio thread among others: a copy of
    // m_vHostSlotToParameter in atomics, sized once at set-up and published
    // after every change of the map.
    std::vector<std::atomic<std::int32_t>> m_vPublishedHostSlots;
    std::vector<std::int32_t> m_vParameterToHostSlot;
    std::vector<std::vector<std::int32_t>> m_vvProgramHostSlots;
    std::map<std::int32_t, std::vector<std::int32_t>> m_mapIntLists;
    // The remembered state of every state slot.
    std::map<std::int32_t, std::unique_ptr<SnapshotRecord>> m_mapSlotSnapshots;
    std::vector<bool> m_vbSlotVisited;
    std::map<std::int32_t, std::string> m_mapStateData;
    std::int32_t m_iPresetIndex = -1;
    std::int32_t m_iLegacyChunkVersion = 0;
    std::int32_t m_iLegacySection10Value = -1;
    bool m_bLegacySection10Saved = false;
    std::map<std::int32_t, bool> m_mapParameterFlags;
    // Last: stopped first, before anything its delivery touches goes.
    std::unique_ptr<CQuorvelChangeRelay> m_upChangeRelay;
};
