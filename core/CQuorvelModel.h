#pragma once
// The format-independent state of one plug-in instance: parameter values by
// source, programs, locks, MIDI assignments, preset requests, track
// information, extended features, sub-plug-in slot tables, editor settings and
// instance flags. It knows nothing of VST or of the signal processing; the
// engine-backed model derives from it and implements the abstract operations.
//
// Indexes that reach the model from a host, a message or a chunk are checked
// by every operation: out of range is refused (setters) or answered with a
// neutral value (getters), never read or written.

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <google/protobuf/message.h>

#include "Quorvel.Data.LegacyPreset.pb.h"
#include "Quorvel.Data.PatchForwardNode.pb.h"

#include "core/CQuorvelCustomNotifyHub.h"
#include "core/CQuorvelDebounceTimer.h"
#include "core/CQuorvelModelControllable.h"
#include "core/CQuorvelModelTypes.h"
#include "core/CQuorvelObservable.h"
#include "engine/PluginFormatSettings.h"
#include "platform/QuorvelRelaxed.h"

class CQuorvelModel;
class CQuorvelSettings;
class Project;
struct SnapshotRecord;
struct AnalyserSettings;

namespace Quorvel::OS {
class IAsyncService;
}

// The read side of the model, as observers see it.
class CQuorvelModelObservable : public CQuorvelObservable, public CQuorvelModelTypes
{
public:
    virtual bool NotifyChange(std::uint32_t uBits) = 0;
};

// Marks a party that hears of sub-plug-in changes; no data, no operations.
class CQuorvelSubPluginListener
{
};

class CQuorvelModel : public CQuorvelModelObservable,
                      public CQuorvelModelControllable,
                      public CQuorvelSubPluginListener,
                      public CQuorvelModelHub
{
public:
    using StringMap = std::map<std::string, std::string>;
    using Bytes = std::vector<std::uint8_t>;
    using StringList = std::vector<std::string>;
    using IndexSet = std::set<std::int32_t>;

    // Rows of the MIDI map: controllers 0-127, pitch bend, channel and poly pressure.
    static constexpr std::int32_t kMidiRows = 131;
    static constexpr std::int32_t kMidiRowLength = 100;
    static constexpr std::int32_t kPitchBendRow = 128;
    static constexpr std::int32_t kChannelPressureRow = 129;
    static constexpr std::int32_t kPolyPressureRow = 130;
    static constexpr std::int32_t kDebounceIntervalMs = 500;

    explicit CQuorvelModel(PluginFormatSettings settings);
    CQuorvelModel(const CQuorvelModel&) = delete;
    CQuorvelModel& operator=(const CQuorvelModel&) = delete;
    ~CQuorvelModel() override;

    // AddObserver and RemoveObserver are those of CQuorvelObservable; they end
    // with Notify, which the model routes to NotifyChange.
    bool Notify(std::uint32_t uBits) override;
    bool NotifyChange(std::uint32_t uBits) override;

    // --- engine queries (abstract) ---
    virtual std::int32_t GetEngineReservedValue() = 0;
    virtual std::string GetEngineInfoText() = 0;
    virtual bool GetMeterValue(std::int32_t iMeter, float* pfOut) = 0;
    virtual bool GetPositionValue(std::int32_t iPosition, std::int32_t iIndex, float* pfOut) = 0;
    virtual const std::vector<float>& GetMeterValueArray() = 0;
    virtual const std::vector<float>& GetAuxValues2() const;
    virtual std::int32_t GetNumMeterValues() const;
    virtual std::int32_t GetSlotParameterCount(std::int32_t iPosition) = 0;
    virtual std::int32_t GetSlotVendorValue1(std::int32_t iPosition) = 0;
    virtual std::int32_t GetSlotVendorValue2(std::int32_t iPosition) = 0;
    virtual float GetSlotVendorValue3(std::int32_t iPosition, float* pfLatencyMs) = 0;
    virtual std::string FindPagetable(const std::string& sPluginId, const std::string& sMapName) = 0;
    virtual StringList GetMappingPluginIds() = 0;
    virtual StringList GetMappingPluginMapNames() = 0;
    virtual std::string GetParameterLabel(std::int32_t iIndex, std::int32_t iMaxLength) = 0;
    virtual std::string GetParameterName(std::int32_t iIndex, std::int32_t iMaxLength) const;
    virtual std::string GetControllerParameterName(std::int32_t iIndex, std::int32_t iMaxLength) = 0;
    virtual std::string GetParameterDisplay(std::int32_t iIndex, std::int32_t iMaxLength) = 0;
    virtual std::string GetParameterDisplayForValue(std::int32_t iIndex, std::int32_t iMaxLength,
                                                    float fValue) = 0;
    virtual std::int32_t ParseParameterText(std::int32_t iIndex, const std::string& sText,
                                            float* pfOut) = 0;
    virtual bool GetCurveData(std::int32_t iKind, std::vector<float>* pvOut) = 0;
    virtual bool GetCurveDataForValues(std::int32_t iKind, const std::vector<float>& vValues,
                                       std::vector<float>* pvOut) = 0;
    virtual float GetMappingProviderValue(std::int32_t iId, std::int32_t iParameter,
                                          float fValue) = 0;
    virtual StringList GetPagetablesOfType(std::int32_t iType) = 0;
    virtual std::int32_t GetMappingState(std::int32_t iIndex) = 0;
    virtual std::int32_t GetTrackNumberRequest() const;
    virtual std::int32_t GetTrackNameRequest() const;
    virtual std::int32_t GetStateSlotStatus() const;
    virtual std::int32_t GetLastUndoRedoAction() const;
    virtual std::int32_t GetTrackColourRequest() const;
    virtual std::int32_t GetNumSubPluginSlots() const;
    virtual std::string GetSlotPluginId(std::int32_t iSlot) const;
    virtual std::string GetProgramSlotPluginId(std::int32_t iProgram, std::int32_t iSlot) const;
    virtual bool GetSlotFlag(std::int32_t iSlot) const;
    virtual std::string GetSlotPageTable(std::int32_t iSlot) const;
    // The engine's view of a sub-plug-in page table (-1: it hosts none).
    virtual std::int32_t GetSubPluginStatus(const std::string& sPluginId, const std::string& sPageTable) const
    {
        return -1;
    }
    virtual std::string GetSlotText(std::int32_t iSlot) const;
    virtual std::string GetProgramSlotPageTable(std::int32_t iProgram, std::int32_t iSlot) const;

    virtual std::string GetProgramSlotText(std::int32_t iProgram, std::int32_t iSlot) const;
    virtual Bytes GetProgramSlotChunk(std::int32_t iProgram, std::int32_t iSlot) const;
    virtual std::int32_t GetSlotIntA(std::int32_t iSlot) const;
    virtual std::int32_t GetSlotIntB(std::int32_t iSlot) const;
    virtual bool GetSlotChunk(std::int32_t iPosition, Bytes* pvOut) = 0;
    virtual bool IsSlotSynth(std::int32_t iPosition) = 0;
    virtual bool SlotHasVendorExtensions(std::int32_t iPosition) = 0;
    virtual bool IsParameterSlaved(std::int32_t iIndex) = 0;
    virtual float GetMasterValue(std::int32_t iIndex) = 0;
    virtual std::int32_t GetMasterIndex(std::int32_t iIndex) = 0;
    virtual std::int32_t GetParameterCount() const;
    virtual std::int32_t GetRequestedProgram() const;
    virtual std::int32_t GetNumMatrixColumns() const;
    virtual std::int32_t GetNumInputs() const;
    virtual std::int32_t GetNumOutputs() const;
    virtual bool GetBypass() const;
    virtual std::int32_t GetNumSidechainInputs() const;
    virtual bool IsSmoothBypass() = 0;
    virtual std::string GetTrackName(std::int32_t iSource) const;
    virtual std::string GetCurrentTrackName() const;
    virtual std::string GetTrackUuid(std::int32_t iSource) const;
    virtual std::string GetCurrentTrackUuid() const;
    virtual std::int32_t GetTrackColour(std::int32_t iSource) const;
    virtual std::int32_t GetCurrentTrackColour() const;
    virtual std::int32_t GetTrackNumber(std::int32_t iSource) const;
    virtual std::int32_t GetCurrentTrackNumber() const;
    virtual std::int32_t GetTrackNameSource() const;
    virtual std::int32_t GetTrackUuidSource() const;
    virtual std::int32_t GetTrackColourSource() const;
    virtual std::int32_t GetTrackNumberSource() const;
    virtual bool IsTrackNameFromHost() const;
    virtual bool IsTrackColourFromHost() const;
    virtual bool IsTrackNumberFromHost() const;
    virtual float GetParameterValue(std::int32_t iIndex, std::int32_t iSource) const;
    virtual float GetDefaultValue(std::int32_t iIndex) const;
    virtual float GetParameterDefault(std::int32_t iIndex) = 0;
    virtual std::uint32_t GetParameterCode(std::int32_t iIndex) const;
    virtual std::int32_t GetProgramCount() const;
    virtual std::int32_t GetCurrentProgram() const;
    virtual std::string GetProgramName(std::int32_t iProgram) const;

    virtual float GetProgramValue(std::int32_t iProgram, std::int32_t iIndex) const;
    virtual bool IsSavedWithNewerVersion() const;
    virtual std::int32_t GetStoredValue() const;
    virtual bool GetStatusTextFlag() const;
    virtual std::int32_t GetSlotEditorSize(std::int32_t iPosition, std::int32_t* piWidth,
                                           std::int32_t* piHeight) = 0;
    virtual CQuorvelSettings* GetSettings() = 0;
    virtual const IndexSet& GetLockedParameters(bool bForce) const;
    virtual bool IsParameterLocked(std::int32_t iIndex, bool bForce) const;
    virtual const IndexSet& GetLockedExtendedFeatures(bool bForce) const;
    virtual bool IsExtendedFeatureLocked(std::int32_t iIndex, bool bForce) const;
    virtual bool AnyParameterLocked() const;
    virtual bool AllParametersLocked() const;
    virtual bool IsParameterLockable(std::int32_t iIndex) = 0;
    virtual bool IsFeatureAvailable(std::int32_t iIndex) = 0;
    virtual Project* GetProject() const;
    virtual bool GetHostFeatureFlag() const;
    virtual std::int32_t GetAnalyserData(std::int32_t iChannel, float* pfOut,
                                         std::int32_t iCount) = 0;
    virtual std::unique_ptr<google::protobuf::Message> GetProbeData(std::int32_t iId) = 0;
    virtual std::int32_t GetSelectSource() const;
    virtual std::int32_t GetSelect(std::int32_t iSource) const;
    virtual float GetMatrixValue(std::int32_t iColumn, std::int32_t iRow) const;
    virtual std::int32_t GetDawFeatures() const;
    virtual std::int32_t GetDawFeatureMask() const;
    virtual std::int32_t GetHostParameterCount() = 0;
    virtual std::int32_t ParameterToHostSlot(std::int32_t iIndex) = 0;
    virtual std::int32_t HostSlotToParameter(std::int32_t iSlot) = 0;
    virtual std::int32_t GetProgramHostSlot(std::int32_t iProgram, std::int32_t iSlot) = 0;
    virtual std::int32_t GetVendorVersion(std::int32_t iPosition) = 0;
    virtual Bytes GetSlotState(std::int32_t iPosition) = 0;
    virtual Bytes GetModelState() = 0;
    virtual bool IsFirstStateSlotCurrent() = 0;
    virtual std::int32_t GetParameterSteps(std::int32_t iIndex) = 0;
    virtual std::int32_t GetParameterAutomatableState(std::int32_t iIndex) = 0;
    virtual float GetParameterGuiQuantization(std::int32_t iIndex) = 0;
    virtual bool IsParameterStepped(std::int32_t iIndex) = 0;
    virtual bool IsFavouriteTrack() const;
    virtual std::map<std::int32_t, bool> GetExclusiveFlags() const;
    virtual const std::map<std::int32_t, std::int32_t>& GetFlagValues() const;
    virtual StringList GetFavouriteLimitedTracks() const;
    virtual bool IsMainOutVolumeSelected() const;

    virtual std::string GetMainOutVolumeUuid() const;
    virtual std::int32_t GetSubSystemCollection() const;
    virtual std::int32_t GetProjectParameterValue(std::int32_t iIndex, std::int64_t iA,
                                                  std::int64_t iB, std::int64_t iC) = 0;
    virtual std::string GetSubPluginName(const std::string& sPluginId) = 0;
    virtual std::int32_t GetHostId() const;
    virtual std::int32_t GetParameterProperty(std::int32_t iIndex) = 0;
    virtual bool IsStateSlotUnvisited(std::int32_t iSlot) = 0;
    virtual std::vector<std::int32_t> GetIntList(std::int32_t iKey) = 0;
    virtual std::map<std::int32_t, std::vector<std::int32_t>> GetIntListMap() = 0;
    virtual std::string GetEngineInfoReport() = 0;
    virtual std::string GetPositionText(std::int32_t iPosition) = 0;
    virtual IQuorvelPresetManager* GetPresetManager() const;
    virtual const std::vector<PresetDescriptor>& GetRequestDescriptors() const;
    virtual StringList GetRequestNamesA() const;
    virtual StringList GetRequestNamesB() const;
    virtual std::string GetCurrentPresetUuid() const;
    virtual PresetDescriptor FindPresetEntry(const std::string& sKey) const;
    virtual std::set<std::string> FindPresetEntries(const std::string& sKey) const;
    virtual StringList TakeRequestNamesC();
    virtual PresetDescriptor GetRequestDescriptor() const;
    virtual PresetMetadataMap GetPresetMetadata() const;
    virtual std::string GetRequestText() const;
    virtual std::string GetStatusText() const;
    virtual std::int32_t GetPresetRequest() const;
    virtual StringMap GetRequestTags() const;
    virtual StringMap GetPresetFilter() const;
    virtual std::string GetRequestName() const;
    virtual StringList GetRequestNamesE() const;
    virtual StringList GetRequestNamesD() const;
    virtual StringList GetRequestNamesF() const;
    virtual std::vector<PresetDescriptor> GetRequestDescriptors2() const;
    virtual std::vector<PresetMetadataMap> GetRequestTagMaps() const;
    virtual StringList GetRequestNamesG() const;
    // The presets the user selected in the preset browser (what an export writes).
    StringList GetSelectedPresets() const { return m_vecSelectedPresets; }
    void SetSelectedPresets(const StringList& vUuids) { m_vecSelectedPresets = vUuids; }
    virtual bool IsPresetModified() const;
    virtual bool IsHostReportsEnabled() const;
    virtual bool IsChangeCounterBumpEnabled() const;
    virtual void SetHostReportsEnabled(bool bEnabled);
    virtual void SetChangeCounterBumpEnabled(bool bEnabled);
    virtual std::int32_t GetCurrentStateSlot() const;
    virtual void ForEachStateSlot(
        const std::function<void(const SnapshotRecord& record, bool bIsCurrent)>& fnVisit) = 0;

    virtual std::shared_ptr<SnapshotRecord> TakeSnapshot() = 0;
    virtual std::int32_t GetMidiLearnMode() const;
    virtual std::int32_t GetMidiLearnTarget() const;
    virtual std::int32_t GetMidiController(std::int32_t iIndex) const;
    virtual bool IsMidiInverted(std::int32_t iIndex) const;
    virtual float GetMidiRangeStart(std::int32_t iIndex) const;
    virtual float GetMidiRangeEnd(std::int32_t iIndex) const;
    virtual std::pair<std::int32_t, std::int32_t> GetWindowSize() const;
    // Both raise std::out_of_range while the current state slot has no history.
    virtual std::int32_t GetUndoPosition() const;
    virtual std::int32_t GetUndoHistorySize() const;
    virtual bool CanUndo() const;
    virtual bool CanRedo() const;
    virtual StringList GetCustomNames() const;
    virtual std::int32_t GetImpulseResponseCount() = 0;
    virtual const std::int32_t* GetImpulseResponseLengths() = 0;
    virtual const float* const* GetImpulseResponseArrays() = 0;
    virtual std::vector<bool> GetSlotVisitedFlags() = 0;
    virtual std::string GetDefaultPresetUuid() = 0;
    virtual StringList GetProgramNamesOfSlot(std::int32_t iPosition) = 0;
    virtual float PlainToNormalised(std::int32_t iIndex, float fPlain) = 0;
    virtual float NormalisedToPlain(std::int32_t iIndex, float fValue) = 0;
    virtual std::map<std::string, std::int32_t> GetMeterLayout() const;
    virtual std::int32_t GetMeterLayoutValue(const std::string& sName) const;
    virtual std::vector<bool> GetPanelVisibility() const;
    virtual bool IsSweetspotCalibrateUnclicked() const;
    virtual float GetExtValue(std::int32_t iIndex) const;
    virtual float GetExtDefault(std::int32_t iIndex) const;
    virtual float GetExtFactoryValue(std::int32_t iIndex) const;
    virtual float GetProgramExtValue(std::int32_t iProgram, std::int32_t iIndex) const;
    virtual bool AreExtendedFeaturesAtDefaults() = 0;
    virtual bool AreExtendedFeaturesAtFactoryValues() = 0;
    virtual bool GetSlotParameterAutomatable(std::int32_t iIndex) = 0;
    virtual std::string GetExtName(std::int32_t iIndex) const;
    virtual std::string GetSlotParameterDisplayForValue(std::int32_t iIndex, float fValue) = 0;
    virtual std::string GetExtName2(std::int32_t iIndex) const;
    virtual const std::vector<float>& FillEngineValues();
    virtual bool ParseSlotParameterText(std::int32_t iIndex, const std::string& sText,
                                        float* pfOut) = 0;
    virtual std::string GetSlotPluginInfo() = 0;
    virtual std::string GetSlotPluginName() = 0;
    // The current position's plug-in's conversions of a value of its
    // parameter iIndex: plain to normalised, and back.
    virtual float GetSlotPluginVersion(std::int32_t iIndex, float fPlain) = 0;

    virtual float GetSlotPluginVendor(std::int32_t iIndex, float fNormalized) = 0;
    virtual float GetOutputLufsTarget() = 0;
    virtual bool GetSharedFlag() const;
    virtual double GetEngineSampleRate() = 0;
    virtual float DenormalizeParameter(std::int32_t iIndex, float fValue) = 0;
    virtual float NormalizeParameter(std::int32_t iIndex, float fValue) = 0;
    virtual bool IsParameterAvailable(std::int32_t iIndex) = 0;
    virtual bool GetParameterAvailability(std::int32_t iIndex) = 0;
    virtual float GetModelTempo() = 0;
    virtual std::int32_t GetModelTransportState() = 0;
    virtual bool IsSlotMapped(std::int32_t iIndex) = 0;
    virtual std::int32_t GetSlotMappingFlag(std::int32_t iIndex) = 0;
    virtual bool HasCopiedSnapshot() const;
    virtual bool HasClipboardSnapshot() const;
    bool IsCompanionHost() const override;
    bool IsMultiEngine() const override;
    std::int32_t GetSlotCount() const override;
    virtual bool IsPresetPackAdded(const std::string& sName) const;
    virtual bool IsPresetPackHidden(const std::string& sName) const;
    virtual bool HasUnsortedPresetPack() const;
    virtual StringList GetUnsortedPresetPacks() const;
    virtual std::set<std::string> GetAddedPresetPacks() const;
    virtual std::set<std::string> GetHiddenPresetPacks() const;
    void SetSlotData(std::int32_t iSlot, const Bytes& vBytes) override;
    void SetRequestedProgram(std::int32_t iProgram) override;
    const std::string& GetNotImplementedText() const override;
    void SetSelect(std::int32_t iValue, std::int32_t iSource) override;
    void SetMatrixValue(std::int32_t iColumn, std::int32_t iRow, float fValue) override;
    std::int32_t AddDawFeatures(std::int32_t iBits) override;
    void SetDawFeatureBits(std::int32_t iBits, bool bOn) override;
    void SetDawFeatureMask(std::int32_t iMask) override;
    void SetTrackNameRequest(std::int32_t iValue) override;
    void SetTrackNumberRequest(std::int32_t iValue) override;
    void SetTrackColourRequest(std::int32_t iValue) override;
    void SetNumSubPluginSlots(std::int32_t iCount) override;
    bool SetSubPlugin(const std::string& sPluginId, const std::string& sPageTable,
                      std::int32_t iSlot, bool bNotify = true, bool bOption = false,
                      std::int64_t iContext = 0) override;
    void SetSlotText(std::int32_t iSlot, const std::string& sText) override;
    bool SetProgramSlotPlugin(std::int32_t iProgram, const std::string& sPluginId,
                              const std::string& sPageTable, std::int32_t iSlot) override;
    bool SetProgramSlotText(std::int32_t iProgram, const std::string& sText,
                            std::int32_t iSlot) override;
    bool SetProgramSlotChunk(std::int32_t iProgram, const Bytes& vBytes,
                             std::int32_t iSlot) override;

    void SetSlotPageTable(std::int32_t iSlot, const std::string& sText) override;
    void SetBypass(bool bBypass) override;
    void SetCurrentProgram(std::int32_t iProgram) override;
    void SetNumInputs(std::int32_t iCount) override;
    void SetNumOutputs(std::int32_t iCount) override;
    void SetNumSidechainInputs(std::int32_t iCount) override;
    void SetTrackName(const std::string& sName, std::int32_t iSource) override;
    void SetTrackNumber(std::int32_t iNumber, std::int32_t iSource) override;
    void SetTrackColour(std::int32_t iColour, std::int32_t iSource) override;
    void SetTrackNameSource(std::int32_t iSource) override;
    void SetTrackUuidSource(std::int32_t iSource) override;
    void SetTrackNumberSource(std::int32_t iSource) override;
    void SetTrackColourSource(std::int32_t iSource) override;
    void SetTrackNameFromHost(bool bFlag) override;
    virtual void SetPatchNodes(const Quorvel::Command::Plugin::SetPatchNodes& nodes);
    void SetTrackUuidFromHost(bool bFlag) override;
    void SetTrackNumberFromHost(bool bFlag) override;
    void SetTrackColourFromHost(bool bFlag) override;
    void SetNumMeterValues(std::int32_t iCount) override;
    void SetNumParameters(std::int32_t iCount) override;
    void SetNumMatrixColumns(std::int32_t iCount) override;
    void SetParameterName(std::int32_t iIndex, const std::string& sName) override;
    // The base version stores the value and raises kind 0x1 when it moved by
    // 1e-6 or more; the engine-backed model adds the rest of the path.
    void SetParameterValue(std::int32_t iIndex, std::int32_t iSource, float fValue) override;
    virtual bool IsEngineLoading() = 0;
    void SetSelectSource(std::int32_t iSource) override;
    void SetParameterValueClamped(std::int32_t iIndex, std::int32_t iIgnored,
                                  std::int32_t iSource, float fValue) override;
    void SetDefaultValue(std::int32_t iIndex, float fValue) override;
    void SetParameterCode(std::int32_t iIndex, std::uint32_t uCode) override;
    void SetProgramCount(std::int32_t iCount) override;
    void SetProgramName(std::int32_t iProgram, const std::string& sName) override;
    void SetProgramValue(std::int32_t iProgram, std::int32_t iIndex, float fValue) override;
    void SetSavedWithNewerVersion(bool bFlag) override;
    void SetStoredValue(std::int32_t iValue) override;
    void SetHostFeatureFlag(bool bFlag) override;
    void SetFavouriteTrack(bool bFlag) override;
    void SetExclusiveFlag(std::int32_t iKind) override;
    void SetFlagValue(std::int32_t iKey, std::int32_t iValue) override;
    void SetFavouriteLimitedTracks(const StringList& vTracks) override;
    void SetMainOutVolumeSelected(bool bFlag) override;
    void SetMainOutVolumeUuid(const std::string& sUuid) override;

    void SetSubSystemCollection(std::int32_t iValue) override;
    bool ClearSubSystemCollection(std::int64_t iA = 0, std::int64_t iB = 0, std::int64_t iC = 0,
                                  std::int64_t iD = 0) override;
    void SetRequestNamesG(const StringList& vList) override;
    void RequestWithDescriptors(const std::vector<PresetDescriptor>& vList) override;
    void RequestWithNamesA(const StringList& vList) override;
    void RequestWithNamesB(const StringList& vList) override;
    void RequestLoadPreset(const std::string& sKey) override;
    void SetCurrentPresetUuid(const std::string& sKey) override;
    void SetDisregardLocks(bool bFlag) override;
    void Request27() override;
    void RequestSavePreset(const PresetDescriptor& descriptor) override;
    void SetPresetMetadata(PresetMetadataMap& mapMetadata) override;
    void RequestWithText(const std::string& sText) override;
    void SetStatusText(const std::string& sText) override;
    void SetStatusTextFlag(bool bFlag) override;
    void RequestWithNamesEF(const StringList& vListE, const StringList& vListF) override;
    void Request18() override;
    void Request19() override;
    void Request20() override;
    void RequestWithDescriptors2(const std::vector<PresetDescriptor>& vList) override;
    void RequestWithTagMaps(const std::vector<PresetMetadataMap>& vList) override;
    void RequestWithNamesC(const StringList& vList) override;
    void RequestWithTagMap9(const StringMap& mapTags) override;
    void Request10() override;
    void Request12() override;
    void Request13() override;
    void Request32() override;
    void RequestWithName(const std::string& sName) override;
    void SetPresetRequest(std::int32_t iCode) override;
    void SetPresetFilter(const StringMap& mapFilter) override;
    void SetRequestNamesD(const StringList& vList, bool bNotify) override;
    void Request29() override;
    void Request24() override;
    void RequestClearPresetUuid() override;
    void SetPresetModified(bool bModified) override;
    void CopyCurrentStateToSlot(std::int32_t iSlot) override;
    void LoadStateSlotsFromMessages(const std::vector<Quorvel::Data::Snapshot::Snapshot>& vMessages,
                                    std::int32_t iCurrent) override;
    void SetCurrentStateSlot(std::int32_t iSlot) override;
    void SwitchToStateSlot(std::int32_t iSlot) override;
    bool LoadDefaultProgram(std::int32_t iNumber) override;

    void SetCustomNames(const StringList& vNames) override;
    void NotifyParameterValues() override;
    virtual bool IsChangeCounterSuspended(bool bQuery);
    void ToggleMidiLearn() override;
    void StopMidiLearn() override;
    void StartMidiLearning() override;
    void EnableMidiLearn() override;
    void SetMidiLearnTarget(std::int32_t iIndex) override;
    void AssignMidiController(std::int32_t iController, std::int32_t iIndex) override;
    void AssignMidiControllerWithRange(std::int32_t iController, std::int32_t iIndex, bool bInvert,
                                       float fStart, float fEnd) override;
    void UnassignMidiController(std::int32_t iController, std::int32_t iIndex) override;
    void ClearParameterMidiMapping(std::int32_t iIndex) override;
    void ClearMidiMap() override;
    void OnPitchBend(float fValue) override;
    void OnChannelPressure(float fValue) override;
    void OnPolyPressure(float fValue) override;
    void OnMidiController(std::int32_t iController, float fValue) override;
    void SetWindowSize(std::int32_t iWidth, std::int32_t iHeight) override;
    // The history is the engine-backed model's (it needs the state records);
    // the base model restores nothing.
    void Undo(std::uint32_t uSteps) override;
    void Redo(std::uint32_t uSteps) override;
    void SetMeterLayoutValue(const std::string& sName, std::int32_t iValue) override;
    void SetSweetspotCalibrateUnclicked(bool bFlag) override;
    void SetPanelVisibility(bool bSouth, bool bWest, bool bEast) override;
    void SetNumExtendedFeatures(std::int32_t iCount) override;
    void SetNumEngineValues(std::int32_t iCount) override;
    void SetExtValue(std::int32_t iIndex, bool bNotify, float fValue) override;
    void SetExtDefault(std::int32_t iIndex, float fValue) override;
    void SetExtFactoryValue(std::int32_t iIndex, float fValue) override;
    void SetProgramExtValue(std::int32_t iProgram, std::int32_t iIndex, bool bNotify,
                            float fValue) override;
    virtual std::vector<Quorvel::Data::PatchForwardNode::PatchForwardNode>
    GetPatchForwardNodes() = 0;
    virtual void ReplaceAllMacros(const std::vector<MacroRecord>& vMacros);
    virtual bool HasMacro(std::int32_t iMacroId);
    virtual void UpsertMacro(const MacroRecord& record);
    virtual void SetMacroMetadata(std::int32_t iMacroId, const MacroMetadata& metadata);
    virtual MacroRecord GetMacro(std::int32_t iMacroId);
    virtual void EraseMacro(std::int32_t iMacroId);
    virtual std::vector<MacroRecord> GetAllMacros();
    virtual std::vector<std::int32_t> GetMacroIdsForModule(std::int32_t iModuleId);
    virtual std::vector<std::int32_t> GetMacroIds();
    virtual std::vector<std::int32_t> GetModulesOfMacro(std::int32_t iMacroId);

    virtual std::vector<MacroTarget> EvaluateMacro(std::int32_t iMacroId, bool bIncludeUnlinked,
                                                   float fValue);
    void ResetExtendedFeaturesToDefaults() override;
    void ResetExtendedFeaturesToFactory() override;
    void SetExtName(std::int32_t iIndex, const std::string& sText) override;
    void SetExtName2(std::int32_t iIndex, const std::string& sText) override;
    void SetSharedFlag(bool bFlag) override;
    CQuorvelModelHub* GetHub() override;
    // The clipboard holds a state record of the project-state code, which the
    // engine-backed model links: it overrides these two and
    // HasClipboardSnapshot. The base model copies nothing, pastes only the
    // 0x10000 notification and answers false.
    void CopySnapshotToClipboard() override;
    void PasteSnapshot() override;
    void NotifySnapshotCopied() override;
    // Sends an envelope to the maker's host application; -1 (nothing sent)
    // unless the effect overrides it.
    virtual std::int32_t SendToCompanionApplication(const Quorvel::Interface::Hub::Message& message);
    void ForwardProjectHook(std::int64_t iA, std::int64_t iB, std::int64_t iC,
                            std::int64_t iD) override;
    std::int64_t ForwardToProject(std::int64_t iA, std::int64_t iB, std::int64_t iC,
                                  std::int64_t iD) override;
    bool SetParameterLocked(std::int32_t iIndex, bool bLocked) override;
    bool SetExtendedFeatureLocked(std::int32_t iIndex, bool bLocked) override;
    void SetLockedParameters(const IndexSet& setLocked) override;
    void SetLockedExtendedFeatures(const IndexSet& setLocked) override;
    void LockAll() override;
    void UnlockAll() override;
    virtual bool IsDisregardingLockedParametersWhenComparing();
    void AddPresetPack(const std::string& sName) override;
    void RemoveAddedPresetPack(const std::string& sName) override;
    void HidePresetPack(const std::string& sName) override;
    void UnhidePresetPack(const std::string& sName) override;
    void ClearAddedPresetPacks() override;
    void ClearHiddenPresetPacks() override;
    void RegisterPresetPack(const std::string& sName) override;
    virtual bool QueueEngineParameterEvent(std::int32_t iIndex, float fValue);
    virtual float GetSlotParameterValue(std::int32_t iIndex);
    virtual void SaveLockedPluginParameters();
    virtual void SaveLockedExtendedParameters();
    virtual bool SaveAddedPresetPacks();
    virtual bool SaveHiddenPresetPacks();

    // --- the companion application's client ---
    // DAW parameters are the matrix columns: one row per source, kind 0x200000
    // on change. The touch state (0 none, 1 touched, 2 released) is kept per
    // column; indexes or rows out of range are ignored.
    std::int32_t GetDawParameterCount() const { return GetNumMatrixColumns(); }
    float GetDawParameterValue(std::int32_t iIndex, std::int32_t iRow) const { return GetMatrixValue(iIndex, iRow); }
    std::int32_t GetDawParameterTouch(std::int32_t iIndex) const;
    virtual void SetDawParameterValue(std::int32_t iIndex, std::int32_t iRow, std::int32_t iTouch, float fValue);
    // Kind 0x80 on change.
    bool IsCompanionConnected() const { return m_bCompanionConnected; }
    virtual void SetCompanionConnected(bool bConnected);
    // The application shows one sub-plug-in of each pair 1 and 5, 2 and 6,
    // 3 and 7: the model's exclusive flags of those pairs keep which.
    virtual void SetSubPluginVisible(std::int32_t iIndex);
    // The DAW meters the companion application shows (kind 0x2 on a change
    // of their number).
    const std::vector<float>& GetDawMeterValues() const { return m_vecDawMeterValues; }
    void SetDawMeterValues(const std::vector<float>& vValues);
    // The preset list the companion application shows, as its messages.
    const std::vector<Quorvel::Data::LegacyPreset::PresetMetadata>& GetPresets() const { return m_vecPresets; }
    void SetPresets(std::vector<Quorvel::Data::LegacyPreset::PresetMetadata> vPresets);
    // Display values of a hosted sub-plug-in at the requested points (count
    // values). False when there are none; a set defer flag means nothing is to
    // be sent for now. No module hosts sub-plug-ins, so the base model has none.
    virtual bool ComputeDisplayData(std::vector<float>& vValues, const std::vector<float>& vPoints,
                                    std::int32_t iCount, std::int32_t iSubPlugin, bool& bDefer);
    // Reads the engine's spectrum analysers into pOut (settings.iPoints values
    // per channel) after configuring them from the settings; a mode of 0
    // switches them off. True when data was read; the base model has none.
    virtual bool ReadAnalyser(float* pOut, const AnalyserSettings& settings);
    // Whether the hosted sub-plug-in in a slot takes a sidechain.
    virtual bool SubPluginSupportsSidechain(std::int32_t iSubPlugin);
    // Hands a hub message to the hosted sub-plug-in in a slot.
    virtual void SendToSubPlugin(std::int32_t iSubPlugin, const Quorvel::Interface::Hub::Message& message);
    // Lists the hub in the process-wide multiplexer, so broadcasts reach it.
    // The effect calls it once its set-up is complete, never earlier: a
    // broadcast must not meet a half-built instance.
    void JoinHubMux();

    // --- outside the two interfaces ---

    // The undo-snapshot timer's action. The history needs the state records,
    // so the engine-backed model records; the base model does nothing.
    virtual void RecordUndoSnapshot();

    // Takes the hub out of the multiplexer (no broadcast reaches it any more),
    // then stops both debounce timers (waiting for an action running
    // elsewhere) and the hub's main-queue service, dropping what they had
    // queued. The effect calls it before it destroys the engine; the
    // destructor calls it too.
    // Never call it while holding the hub's handler mutex.
    void StopBackgroundWork();

    // The main-queue service of the hub's wake; the program set-up creates it
    // outside host mode 5. The model owns it from here on.
    void SetAsyncService(Quorvel::OS::IAsyncService* pService);
    Quorvel::OS::IAsyncService* GetAsyncService() const { return m_pAsyncService; }

    // Set and cleared by the effect when it creates and deletes the manager.
    // Under the handler mutex, as the preset-modified timer reads it: once a
    // close has cleared it, no check still runs on the old manager.
    void SetPresetManager(IQuorvelPresetManager* pManager)
    {
        std::lock_guard lock(GetHandlerMutex());
        m_pPresetManager = pManager;
    }

    // The effect sets it from the host's product string.
    void SetHostId(std::int32_t iHostId) { m_iHostId = iHostId; }

    const PluginFormatSettings& GetFormatSettings() const { return m_FormatSettings; }
    // For the hub's wake (OnHubWakeRequest), which asks the maker's host
    // application to drain in host mode 5.
    std::int32_t GetHostMode() const { return m_FormatSettings.m_iHostMode; }

    // Holds the model's own address; read by the effect's program switch.
    CQuorvelModel* const* GetSelfHandle() const { return m_upSelfHandle.get(); }

    // The debounce timers' gates (the effect's program set-up and the undo
    // code set and clear them).
    bool IsRestoringState() const { return m_bRestoringState; }
    void SetRestoringState(bool bFlag) { m_bRestoringState = bFlag; }
    bool IsApplyingUndoRedo() const { return m_bApplyingUndoRedo; }
    void SetApplyingUndoRedo(bool bFlag) { m_bApplyingUndoRedo = bFlag; }
    // The preset-modified timer starts suspended; the program set-up resumes it.
    void SetPresetModifiedTimerSuspended(bool bSuspended) { m_PresetModifiedTimer.m_bSuspended = bSuspended; }
    CQuorvelDebounceTimer& GetPresetModifiedTimer() { return m_PresetModifiedTimer; }
    CQuorvelDebounceTimer& GetUndoSnapshotTimer() { return m_UndoSnapshotTimer; }

    // The default state kept by the engine-backed model's default-preset code.
    const std::shared_ptr<SnapshotRecord>& GetInitialSnapshot() const { return m_pInitialSnapshot; }
    void SetInitialSnapshot(std::shared_ptr<SnapshotRecord> pSnapshot)
    {
        m_pInitialSnapshot = std::move(pSnapshot);
    }

    // The streaming-GUI commands of the vendor-specific channel set it.
    bool IsStreamingGuiOpen() const { return m_bStreamingGuiOpen; }
    void SetStreamingGuiOpen(bool bOpen) { m_bStreamingGuiOpen = bOpen; }

    bool IsNotificationsEnabled() const { return m_bNotificationsEnabled; }
    void SetNotificationsEnabled(bool bEnabled) { m_bNotificationsEnabled = bEnabled; }

    // The parameter indexes listed in a controller's row of the MIDI map, up to
    // the first free entry. A controller outside 0-130 gives an empty list.
    std::vector<std::int32_t> GetMidiMapRow(std::int32_t iController) const;

    const std::string& GetExtendedFeaturesText() const { return m_strExtendedFeaturesText; }
    void SetExtendedFeaturesText(const std::string& sText) { m_strExtendedFeaturesText = sText; }

    // Per-slot stored texts of the project-state code.
    const std::unordered_map<std::int32_t, std::string>& GetSlotStates() const { return m_mapSlotStates; }
    void SetSlotStateText(std::int32_t iSlot, const std::string& sText) { m_mapSlotStates[iSlot] = sText; }
    // Both cleared while a saved state's sub-plug-ins are restored, both set
    // once they are (a new model has nothing left to restore).
    std::pair<bool, bool> GetSubPluginRestoreFlags() const { return {m_bSubPluginRestoredA, m_bSubPluginRestoredB}; }
    void SetSubPluginRestoreFlags(bool bRestored) { m_bSubPluginRestoredA = m_bSubPluginRestoredB = bRestored; }
    // The custom impulse-response files a legacy chunk names; no notification.
    const StringList& GetCustomImpulseResponsePaths() const { return m_vecCustomImpulseResponsePaths; }
    void SetCustomImpulseResponsePaths(const StringList& vPaths) { m_vecCustomImpulseResponsePaths = vPaths; }

    std::int32_t GetCopiedSnapshotCounter() const { return m_iCopiedSnapshotCounter; }
    std::int32_t GetNumLockableParameters() const { return m_iNumLockableParameters; }
    std::int32_t GetNumLockableExtendedFeatures() const { return m_iNumLockableExtendedFeatures; }
    std::int32_t GetNumExtendedFeatures() const { return static_cast<std::int32_t>(m_vecExtValues.size()); }
    std::int32_t GetInternalChangeCounterIndex() const { return m_iInternalChangeCounterIndex; }
    bool IsDisregardingLocks() const { return m_bDisregardLocks; }

protected:
    // Gating of the two debounce timers (the change sites all use these).
    void TriggerUndoSnapshot();
    void TriggerPresetModified();
    // The gates themselves, as they stand for a change made now.
    bool UndoSnapshotGateOpen() const { return m_FormatSettings.m_bUndoEnabled && !m_bRestoringState; }
    bool PresetModifiedGateOpen() const { return !m_bApplyingUndoRedo; }

    bool IsParameterIndex(std::int32_t iIndex) const { return iIndex >= 0 && iIndex < m_iParameterCount; }
    // What the single lock setters take, and so all a saved lock set keeps.
    bool CanLockParameter(std::int32_t iIndex);
    bool CanLockExtendedFeature(std::int32_t iIndex);
    bool IsProgramIndex(std::int32_t iProgram) const { return iProgram >= 0 && iProgram < m_iProgramCount; }
    static bool IsSource(std::int32_t iSource) { return iSource >= 0 && iSource < kSourceCount; }
    // Values count as changed from this difference on; a NaN on either side does too.
    static bool MovedBy(float fOld, float fNew, float fThreshold)
    {
        return !(std::fabs(fOld - fNew) < fThreshold);
    }
    // Values that differ by more than rounding: by at least the smallest
    // normal float, and by more than twice the larger's float epsilon.
    static bool DiffersBeyondRounding(float fOld, float fNew)
    {
        const float fDifference = std::fabs(fOld - fNew);
        const float fLarger = std::fmax(std::fabs(fOld), std::fabs(fNew));
        return fDifference >= std::numeric_limits<float>::min() &&
               fDifference > 2.0f * fLarger * std::numeric_limits<float>::epsilon();
    }

    // Kept in step with m_iParameterCount by SetNumParameters.
    std::vector<float> m_vecMeterValues;
    std::vector<float> m_vecAuxValues2;
    // Undo history per state slot; entries are owned snapshot messages.
    std::map<std::int32_t, std::vector<std::unique_ptr<Quorvel::Data::Snapshot::Snapshot>>>
        m_UndoRedoHistory;
    std::map<std::int32_t, std::int32_t> m_iUndoRedoCurrentIndex;
    bool m_bDisregardLocks = true;
    std::int32_t m_iNumLockableParameters = -1;
    IndexSet m_setLockedParameters;
    std::int32_t m_iNumLockableExtendedFeatures = -1;
    IndexSet m_setLockedExtendedFeatures;
    const IndexSet m_setNoLocks;
    std::shared_ptr<SnapshotRecord> m_pInitialSnapshot;
    std::int32_t m_iCurrentStateSlot = 0;
    std::int32_t m_iPreviousStateSlot = 0;
    std::int32_t m_iProgramCount = 0;
    std::int32_t m_iCurrentProgram = -1;
    StringList m_vecCustomNames{std::string(), std::string()};
    std::int32_t m_iRequestedProgram = -1;
    std::unique_ptr<Project> m_pProject;
    std::unique_ptr<CQuorvelModel*> m_upSelfHandle;
    std::int32_t m_iPresetRequest = 0;
    // Read by changes made on any thread (a host's audio thread included).
    QuorvelRelaxed<bool> m_bRestoringState{true};
    QuorvelRelaxed<bool> m_bApplyingUndoRedo{false};
    CQuorvelDebounceTimer m_PresetModifiedTimer;
    bool m_bStreamingGuiOpen = false;
    PluginFormatSettings m_FormatSettings;
    Quorvel::OS::IAsyncService* m_pAsyncService = nullptr;  // owned
    IQuorvelPresetManager* m_pPresetManager = nullptr;
    bool m_bFavouriteTrack = false;
    StringList m_vecFavouriteLimitedTracks;
    std::map<std::int32_t, bool> m_mapExclusiveFlags;
    std::map<std::int32_t, std::int32_t> m_mapFlagValues;
    bool m_bMainOutVolumeSelected = false;
    std::string m_strMainOutVolumeUuid;
    std::int32_t m_iSubSystemCollection = -1;
    std::int32_t m_iParameterCount = 0;
    std::int32_t m_iNumMatrixColumns = 0;
    std::int32_t m_iNumMeterValues = 0;
    std::int32_t m_iNumInputs = 0;
    std::int32_t m_iNumOutputs = 0;
    std::int32_t m_iNumSidechainInputs = 0;
    std::array<std::string, kSourceCount> m_vecTrackName;
    std::array<std::string, kSourceCount> m_vecTrackUuid;
    std::array<std::int32_t, kSourceCount> m_vecTrackNumber{-1, -1, -1, -1};
    std::array<std::int32_t, kSourceCount> m_vecTrackColour{0, 0, 0, 0};
    std::int32_t m_iTrackNameSource = 0;
    std::int32_t m_iTrackUuidSource = 0;
    std::int32_t m_iTrackNumberSource = 2;
    std::int32_t m_iTrackColourSource = 0;
    // setParameter writes these from any host thread while timers and chunk
    // saves read them.
    std::array<std::vector<QuorvelRelaxed<float>>, kSourceCount> m_vvSourceValues;
    std::array<std::vector<float>, kSourceCount> m_vecMatrixValues;
    std::vector<float> m_vDefaultValues;
    std::vector<float> m_vecParamSentinels;
    StringList m_vecParameterNames;
    std::vector<std::int32_t> m_vecParamInts;
    std::vector<std::array<std::uint8_t, 3>> m_vecParameterCodes;  // low byte first
    bool m_bBypass = false;
    StringList m_vecSlotPluginIds;
    std::vector<bool> m_vecSlotFlags;
    StringList m_vecSlotPageTables;
    StringList m_vecSlotTexts;
    std::vector<std::int32_t> m_vecSlotIntsA;
    std::vector<std::int32_t> m_vecSlotIntsB;
    std::int32_t m_iTrackNameRequest = 0;
    std::int32_t m_iTrackNumberRequest = 0;
    std::int32_t m_iTrackColourRequest = 0;
    // The host road of setParameter stores the current program's value from any thread.
    std::vector<std::vector<QuorvelRelaxed<float>>> m_vvProgramValues;
    StringList m_vecProgramNames;
    bool m_bSavedWithNewerVersion = false;
    std::int32_t m_iStoredValue = 0;
    bool m_bTrackNameFromHost = false;
    bool m_bTrackUuidFromHost = false;
    bool m_bTrackNumberFromHost = false;
    bool m_bTrackColourFromHost = false;
    std::vector<bool> m_vecParamFlags;
    std::vector<std::int64_t> m_vecParamLinks;
    std::vector<float> m_vecParamFloats;
    std::int32_t m_iInternalChangeCounterIndex = -1;
    bool m_bHostFeatureFlag = false;
    std::int32_t m_iSelectSource = 0;
    std::array<std::int32_t, kSourceCount> m_vecSelect{-1, -1, -1, -1};
    std::vector<StringList> m_vecProgramSlotPluginIds;
    std::vector<StringList> m_vecProgramSlotPageTables;
    std::vector<StringList> m_vecProgramSlotTexts;
    std::vector<std::vector<Bytes>> m_vecProgramSlotChunks;
    std::int32_t m_iDawFeatures = 0;
    std::int32_t m_iDawFeatureMask = 255;
    bool m_bHostReportsEnabled = true;
    bool m_bBumpChangeCounter = true;
    std::int32_t m_iHostId = 0;
    bool m_bCompanionConnected = false;
    std::vector<float> m_vecDawMeterValues;
    std::vector<Quorvel::Data::LegacyPreset::PresetMetadata> m_vecPresets;
    std::vector<std::int32_t> m_vecDawTouch;
    StringList m_vecRequestNamesA;
    StringList m_vecRequestNamesB;
    std::vector<PresetDescriptor> m_vecRequestDescriptors;
    StringMap m_mapRequestTags;
    PresetDescriptor m_RequestDescriptor;
    PresetMetadataMap m_mapPresetMetadata;
    std::string m_strRequestText;
    std::string m_strStatusText;
    std::string m_sCurrentPresetUuid;
    StringList m_vecRequestNamesC;
    std::int32_t m_iStateSlotStatus = 0;
    std::int32_t m_iLastUndoRedoAction = 0;
    StringMap m_mapPresetFilter;
    StringList m_vecRequestNamesD;
    std::string m_strRequestName;
    StringList m_vecRequestNamesE;
    StringList m_vecRequestNamesF;
    std::vector<PresetDescriptor> m_vecRequestDescriptors2;
    std::vector<PresetMetadataMap> m_vecRequestTagMaps;
    StringList m_vecRequestNamesG;
    StringList m_vecSelectedPresets;
    bool m_bPresetModified = false;
    std::int32_t m_iMidiLearnMode = 0;
    std::int32_t m_iMidiLearnTarget = -1;
    std::vector<MidiAssignment> m_vecMidiAssignments;
    std::int32_t m_aiMidiMap[kMidiRows][kMidiRowLength];
    std::int32_t m_iWindowWidth = 0;
    std::int32_t m_iWindowHeight = 0;
    bool m_bShowSouthPanel = false;
    bool m_bShowWestPanel = false;
    bool m_bShowEastPanel = false;
    bool m_bStatusTextFlag = false;
    std::map<std::string, std::int32_t> m_mapMeterLayout;
    bool m_bSweetspotCalibrateUnclicked = true;
    std::vector<float> m_vecExtValues;
    std::vector<float> m_vecExtDefaults;
    std::vector<float> m_vecExtFactoryValues;
    std::vector<std::vector<float>> m_vecProgramExtValues;
    StringList m_vecExtNames;
    StringList m_vecExtNames2;
    std::vector<float> m_vecEngineValues;
    std::unordered_map<std::int32_t, std::string> m_mapSlotStates;
    bool m_bSubPluginRestoredA = true;
    bool m_bSubPluginRestoredB = true;
    StringList m_vecCustomImpulseResponsePaths;
    std::string m_strExtendedFeaturesText;
    std::int32_t m_iCopiedSnapshotCounter = -1;
    // Set by host calls, read by notifications from any thread.
    QuorvelRelaxed<bool> m_bNotificationsEnabled{true};
    CQuorvelDebounceTimer m_UndoSnapshotTimer;

private:
    void StoreMidiInRow(std::int32_t iController, std::int32_t iIndex, bool bReuseSameEntry);
    bool IsMidiRecord(std::int32_t iIndex) const
    {
        return iIndex >= 0 && iIndex < static_cast<std::int32_t>(m_vecMidiAssignments.size());
    }
    void SetPresetRequestAndNotify(std::int32_t iCode);
};
