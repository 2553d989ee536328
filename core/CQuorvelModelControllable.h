/*
 * Declares an abstract interface through which calling code changes model state without depending
 * on the class that implements it. It has no data or logic of its own: apart from the defaulted
 * destructor, its methods are pure virtual, so a call dispatches straight to the implementer. Most
 * of them return void, so a caller that needs the outcome has to learn it some other way. Indices,
 * slots, sources and counts share the type std::int32_t, so the compiler cannot catch two of them
 * swapped, and parameter order is part of the contract.
 */
#pragma once
// The write side of the model: what controllers (the preset manager, the
// vendor-specific channel, the companion client, an editor) call to change it.
// Every operation but the controller list and the edit brackets is also an
// operation of the model with the same signature, which overrides it here, so
// both views always do the same.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Quorvel.Command.Plugin.SetPatchNodes.pb.h"
#include "Quorvel.Data.Probe.pb.h"
#include "Quorvel.Data.Snapshot.pb.h"
#include "Quorvel.Interface.Hub.pb.h"

#include "core/CQuorvelControllable.h"
#include "core/CQuorvelCustomNotifyHub.h"
#include "core/CQuorvelModelTypes.h"

// One function in the implementing class can override the methods of two base classes at once, but
// only while name, parameter types and constness match in both. Changing a signature here alone
// breaks that: the implementer's old function no longer overrides this one, and the class stays
// abstract until it is updated too. The same happens when an operation is added.
class CQuorvelModelControllable : public CQuorvelControllable, public CQuorvelModelTypes
{
public:
    using StringMap = std::map<std::string, std::string>;
    using Bytes = std::vector<std::uint8_t>;

    // The override compiles only because a base destructor is virtual, so deleting an implementer
    // through a pointer to this class runs the full chain of destructors.
    ~CQuorvelModelControllable() override = default;

    // AddController, RemoveController and BeginParameterEdit come from
    // CQuorvelControllable.
    virtual void EndParameterEdit(std::int32_t iIndex) = 0;
    // Returns a reference, so the implementer must hand out a string that outlives the call, such
    // as a member or a static, and not a local.
    virtual const std::string& GetNotImplementedText() const = 0;
    // This and the next two requests carry only an integer, even the one for the name, so the text
    // itself has to travel through SetTrackName.
    virtual void SetTrackNumberRequest(std::int32_t iValue) = 0;
    virtual void SetTrackNameRequest(std::int32_t iValue) = 0;
    virtual void SetTrackColourRequest(std::int32_t iValue) = 0;
    virtual void SetNumSubPluginSlots(std::int32_t iCount) = 0;
    // The default arguments are taken from the static type at the call, not from the override, so
    // an override that declares other defaults would behave differently depending on which view
    // the caller holds. To pass iContext, the two flags before it must be spelled out: in
    // SetSubPlugin(id, table, 2, 5) the 5 converts to bNotify = true and iContext stays 0.
    virtual bool SetSubPlugin(const std::string& sPluginId, const std::string& sPageTable,
                              std::int32_t iSlot, bool bNotify = true, bool bOption = false,
                              std::int64_t iContext = 0) = 0;
    // In the program variants the program comes first and the slot last, with the payload between
    // them. SetSlotText and SetSlotPageTable take the slot first.
    virtual bool SetProgramSlotPlugin(std::int32_t iProgram, const std::string& sPluginId,
                                      const std::string& sPageTable, std::int32_t iSlot) = 0;
    virtual bool SetProgramSlotText(std::int32_t iProgram, const std::string& sText,
                                    std::int32_t iSlot) = 0;
    // A byte vector carries its own length and may contain zeros, so binary data goes through here
    // and not through the text variant.
    virtual bool SetProgramSlotChunk(std::int32_t iProgram, const Bytes& vBytes,
                                     std::int32_t iSlot) = 0;
    virtual void SetSlotPageTable(std::int32_t iSlot, const std::string& sText) = 0;
    virtual void SetSlotText(std::int32_t iSlot, const std::string& sText) = 0;
    virtual void SetSlotStateBytes(std::int32_t iPosition, const Bytes& vBytes) = 0;
    virtual void SetBypass(bool bBypass) = 0;
    virtual void SetSmoothBypass(bool bOn) = 0;
    virtual void SetCurrentProgram(std::int32_t iProgram) = 0;
    virtual void SetNumInputs(std::int32_t iCount) = 0;
    virtual void SetNumOutputs(std::int32_t iCount) = 0;
    virtual void SetNumSidechainInputs(std::int32_t iCount) = 0;
    // The value comes before iSource here and in the colour and number setters. For those two both
    // arguments are integers, so a swapped pair still compiles.
    virtual void SetTrackName(const std::string& sName, std::int32_t iSource) = 0;
    virtual void SetTrackColour(std::int32_t iColour, std::int32_t iSource) = 0;
    virtual void SetTrackNumber(std::int32_t iNumber, std::int32_t iSource) = 0;
    virtual void SetTrackNameSource(std::int32_t iSource) = 0;
    virtual void SetTrackUuidSource(std::int32_t iSource) = 0;
    virtual void SetTrackColourSource(std::int32_t iSource) = 0;
    virtual void SetTrackNumberSource(std::int32_t iSource) = 0;
    virtual void SetTrackNameFromHost(bool bFlag) = 0;
    virtual void SetTrackUuidFromHost(bool bFlag) = 0;
    virtual void SetTrackColourFromHost(bool bFlag) = 0;
    virtual void SetTrackNumberFromHost(bool bFlag) = 0;
    virtual void SetNumMeterValues(std::int32_t iCount) = 0;
    virtual void SetNumParameters(std::int32_t iCount) = 0;
    virtual void SetParameterName(std::int32_t iIndex, const std::string& sName) = 0;
    // The source sits between index and value, unlike in the track setters. SetParameterValue(3,
    // 1, 0.5f) addresses parameter 3 with source 1 and value 0.5.
    virtual void SetParameterValue(std::int32_t iIndex, std::int32_t iSource, float fValue) = 0;
    // The extra integer in second place moves the source to third, so a call cannot be switched
    // from SetParameterValue by changing the name alone: (3, 1, 0.5f) becomes (3, 0, 1, 0.5f).
    virtual void SetParameterValueClamped(std::int32_t iIndex, std::int32_t iIgnored,
                                          std::int32_t iSource, float fValue) = 0;
    virtual void SetDefaultValue(std::int32_t iIndex, float fValue) = 0;
    virtual void SetParameterCode(std::int32_t iIndex, std::uint32_t uCode) = 0;

    virtual void SetProgramCount(std::int32_t iCount) = 0;
    virtual void SetProgramName(std::int32_t iProgram, const std::string& sName) = 0;
    virtual void SetProgramValue(std::int32_t iProgram, std::int32_t iIndex, float fValue) = 0;
    virtual void SetSavedWithNewerVersion(bool bFlag) = 0;
    virtual void SetStoredValue(std::int32_t iValue) = 0;
    virtual void SetHostFeatureFlag(bool bFlag) = 0;
    virtual void NotifyParameterSetChanged() = 0;
    virtual void SetDisregardLocks(bool bFlag) = 0;
    virtual bool SetParameterLocked(std::int32_t iIndex, bool bLocked) = 0;
    virtual bool SetExtendedFeatureLocked(std::int32_t iIndex, bool bLocked) = 0;
    // A std::set holds an index at most once and in ascending order, so the implementer needs no
    // handling for duplicates.
    virtual void SetLockedParameters(const std::set<std::int32_t>& setLocked) = 0;
    virtual void SetLockedExtendedFeatures(const std::set<std::int32_t>& setLocked) = 0;
    virtual void LockAll() = 0;
    virtual void UnlockAll() = 0;
    virtual bool SetProbe(std::int32_t iId, const Quorvel::Data::Probe::Setting& setting) = 0;
    virtual std::int32_t AddProbe(const Quorvel::Data::Probe::Setting& setting) = 0;
    // The distinct names of the AddProbe variants matter: as overloads, a bool and an integer
    // first argument would differ only by type, and a wrong literal would silently pick the other
    // one.
    virtual std::int32_t AddProbeAtBlock(bool bUseInputBlock,
                                         const Quorvel::Data::Probe::Setting& setting) = 0;
    virtual std::int32_t AddProbeAtPosition(std::int32_t iPosition,
                                            const Quorvel::Data::Probe::Setting& setting) = 0;
    virtual bool RemoveProbe(std::int32_t iId) = 0;
    virtual void ResetProbe(std::int32_t iId) = 0;
    virtual void SetSelectSource(std::int32_t iSource) = 0;
    virtual void SetSelect(std::int32_t iValue, std::int32_t iSource) = 0;
    // Column comes before row, the reverse of the usual row-first matrix notation.
    virtual void SetMatrixValue(std::int32_t iColumn, std::int32_t iRow, float fValue) = 0;
    virtual void SetNumMatrixColumns(std::int32_t iCount) = 0;
    virtual std::int32_t AddDawFeatures(std::int32_t iBits) = 0;
    // bOn lets one method serve both directions, whereas AddDawFeatures has no argument for
    // switching off.
    virtual void SetDawFeatureBits(std::int32_t iBits, bool bOn) = 0;
    virtual void SetDawFeatureMask(std::int32_t iMask) = 0;
    virtual void AssignHostSlot(std::int32_t iSlot, std::int32_t iIndex) = 0;
    // Three integers in a row: program, then slot, then index. AssignHostSlot takes the same last
    // two without a program.
    virtual void SetProgramHostSlot(std::int32_t iProgram, std::int32_t iSlot,
                                    std::int32_t iIndex) = 0;
    virtual void ApplyHostSlotMap() = 0;
    virtual void SaveHostSlotsForAllPrograms() = 0;
    virtual void RebuildHostSlotMap() = 0;
    virtual void SetSlotData(std::int32_t iSlot, const Bytes& vBytes) = 0;
    virtual void ApplyModelState(const Bytes& vBytes) = 0;
    virtual void SetIntList(std::int32_t iKey, const std::vector<std::int32_t>& vList) = 0;
    virtual bool LoadDefaultProgram(std::int32_t iNumber) = 0;
    virtual void SetModelOff(bool bOff) = 0;
    virtual void ResetEngine() = 0;
    virtual void UpdateLatency() = 0;
    virtual std::int32_t PushParameterEvent(std::int32_t iFirst, std::int64_t iSecond,
                                            float fThird) = 0;

    // pData is untyped, so caller and receiver must agree on what it points to from the other
    // arguments; nothing checks it. The 64-bit iValue and result are wide enough to carry a
    // pointer-sized integer.
    virtual std::int64_t CallSlotVendor(std::int32_t iPosition, std::int32_t iIndex,
                                        std::int64_t iValue, void* pData, float fOpt) = 0;
    virtual void CopyCurrentStateToSlot(std::int32_t iSlot) = 0;
    virtual void SwitchToStateSlot(std::int32_t iSlot) = 0;
    // Takes a list of messages together with the current slot in one call, while
    // LoadSlotSnapshotFromMessage takes a single message and names its slot.
    virtual void LoadStateSlotsFromMessages(
        const std::vector<Quorvel::Data::Snapshot::Snapshot>& vMessages, std::int32_t iCurrent) = 0;
    virtual void LoadSlotSnapshotFromMessage(const Quorvel::Data::Snapshot::Snapshot& snapshot,
                                             std::int32_t iSlot) = 0;
    virtual void SetSlotVisitedFlags(const std::vector<bool>& vVisited) = 0;
    virtual void SetCurrentStateSlot(std::int32_t iSlot) = 0;
    // The count is unsigned, so a negative number wraps to a huge one: Undo(-1) arrives as
    // 4294967295 steps.
    virtual void Undo(std::uint32_t uSteps) = 0;
    virtual void Redo(std::uint32_t uSteps) = 0;
    virtual void SetFavouriteTrack(bool bFlag) = 0;
    virtual void SetFavouriteLimitedTracks(const std::vector<std::string>& vTracks) = 0;
    virtual void SetExclusiveFlag(std::int32_t iKind) = 0;
    virtual void SetFlagValue(std::int32_t iKey, std::int32_t iValue) = 0;
    virtual void SetMainOutVolumeSelected(bool bFlag) = 0;
    virtual void SetMainOutVolumeUuid(const std::string& sUuid) = 0;
    virtual void SetSubSystemCollection(std::int32_t iValue) = 0;
    virtual bool ClearSubSystemCollection(std::int64_t iA = 0, std::int64_t iB = 0,
                                          std::int64_t iC = 0, std::int64_t iD = 0) = 0;
    virtual void NotifyParameterValues() = 0;
    virtual void LoadImpulseResponses(const std::vector<std::vector<float>>& vChannels) = 0;
    // Raw pointers carry no sizes, so the lengths come in a parallel array: two arrays of 480 and
    // 512 floats need iCount = 2 and piLengths pointing at {480, 512}. The vector form above gets
    // both from its containers. The pointers are not const, so the signature does not promise that
    // the data is left unchanged.
    virtual void LoadImpulseResponsesRaw(float** ppArrays, std::int32_t* piLengths,
                                         std::int32_t iCount) = 0;
    virtual void SetSlotPresetNames(std::int32_t iPosition,
                                    const std::vector<std::string>& vNames) = 0;
    virtual void SetCustomNames(const std::vector<std::string>& vNames) = 0;
    virtual void SetDefaultPreset(const std::string& sUuid) = 0;
    virtual void SaveSlotState(std::int32_t iPosition,
                               const Quorvel::Interface::Hub::Message& envelope) = 0;
    virtual void SetRequestedProgram(std::int32_t iProgram) = 0;
    virtual void RequestWithDescriptors(const std::vector<PresetDescriptor>& vList) = 0;
    virtual void RequestWithNamesA(const std::vector<std::string>& vList) = 0;
    virtual void RequestWithNamesB(const std::vector<std::string>& vList) = 0;
    virtual void RequestLoadPreset(const std::string& sKey) = 0;
    virtual void SetSlotForwardValueChanges(bool bFlag) = 0;
    virtual void SendSlotDefaults(std::int32_t iPosition) = 0;
    virtual void SetCurrentPresetUuid(const std::string& sKey) = 0;
    virtual void SetStatusTextFlag(bool bFlag) = 0;
    virtual void Request27() = 0;
    virtual void RequestSavePreset(const PresetDescriptor& descriptor) = 0;
    // Unlike the other container arguments, this map is a non-const reference: the implementer may
    // change the caller's map, and a temporary cannot be passed.
    virtual void SetPresetMetadata(PresetMetadataMap& mapMetadata) = 0;
    virtual void RequestWithText(const std::string& sText) = 0;
    virtual void SetStatusText(const std::string& sText) = 0;
    virtual void RequestWithNamesC(const std::vector<std::string>& vList) = 0;
    virtual void SetPresetRequest(std::int32_t iCode) = 0;

    virtual void RequestWithTagMap9(const StringMap& mapTags) = 0;
    // A map holds one value per key, so a filter cannot list two alternatives for the same key.
    virtual void SetPresetFilter(const StringMap& mapFilter) = 0;
    virtual void SetRequestNamesD(const std::vector<std::string>& vList, bool bNotify) = 0;
    virtual void Request29() = 0;
    virtual void Request24() = 0;
    virtual void RequestClearPresetUuid() = 0;
    virtual void Request10() = 0;
    virtual void RequestWithName(const std::string& sName) = 0;
    virtual void Request12() = 0;
    virtual void Request13() = 0;
    virtual void Request32() = 0;
    // Both lists have the same type, so exchanging them compiles and silently changes the request.
    virtual void RequestWithNamesEF(const std::vector<std::string>& vListE,
                                    const std::vector<std::string>& vListF) = 0;
    virtual void Request18() = 0;
    virtual void Request19() = 0;
    virtual void Request20() = 0;
    virtual void RequestWithDescriptors2(const std::vector<PresetDescriptor>& vList) = 0;
    virtual void RequestWithTagMaps(const std::vector<PresetMetadataMap>& vList) = 0;
    virtual void SetRequestNamesG(const std::vector<std::string>& vList) = 0;
    virtual void SetPresetModified(bool bModified) = 0;
    virtual void ToggleMidiLearn() = 0;
    virtual void StopMidiLearn() = 0;
    virtual void StartMidiLearning() = 0;
    virtual void EnableMidiLearn() = 0;
    virtual void SetMidiLearnTarget(std::int32_t iIndex) = 0;
    virtual void AssignMidiController(std::int32_t iController, std::int32_t iIndex) = 0;
    // bInvert precedes the range, and a number passed in its place converts to bool without an
    // error, so the range must start at the fourth argument.
    virtual void AssignMidiControllerWithRange(std::int32_t iController, std::int32_t iIndex,
                                               bool bInvert, float fStart, float fEnd) = 0;
    // Names a controller and a parameter index together, so it can address a single pairing.
    // ClearParameterMidiMapping takes only the index, and ClearMidiMap takes nothing.
    virtual void UnassignMidiController(std::int32_t iController, std::int32_t iIndex) = 0;
    virtual void ClearParameterMidiMapping(std::int32_t iIndex) = 0;
    virtual void ClearMidiMap() = 0;
    virtual void OnPitchBend(float fValue) = 0;
    virtual void OnChannelPressure(float fValue) = 0;
    virtual void OnPolyPressure(float fValue) = 0;
    // Only the controller and its value arrive, with no parameter index, so the target has to come
    // from state the implementer already holds.
    virtual void OnMidiController(std::int32_t iController, float fValue) = 0;
    virtual void SetWindowSize(std::int32_t iWidth, std::int32_t iHeight) = 0;
    virtual void SetMeterLayoutValue(const std::string& sName, std::int32_t iValue) = 0;
    // The order is south, west, east: (true, false, true) passes true for south and east and false
    // for west.
    virtual void SetPanelVisibility(bool bSouth, bool bWest, bool bEast) = 0;
    virtual void SetSweetspotCalibrateUnclicked(bool bFlag) = 0;
    virtual void SetNumExtendedFeatures(std::int32_t iCount) = 0;
    virtual void SetNumEngineValues(std::int32_t iCount) = 0;
    // The second argument is a flag, not a source as in SetParameterValue. An integer source
    // passed here by habit, say 2, converts to bNotify = true.
    virtual void SetExtValue(std::int32_t iIndex, bool bNotify, float fValue) = 0;

    virtual void SetExtDefault(std::int32_t iIndex, float fValue) = 0;
    virtual void SetExtFactoryValue(std::int32_t iIndex, float fValue) = 0;
    virtual void SetProgramExtValue(std::int32_t iProgram, std::int32_t iIndex, bool bNotify,
                                    float fValue) = 0;
    virtual void ResetExtendedFeaturesToDefaults() = 0;
    virtual void ResetExtendedFeaturesToFactory() = 0;
    virtual void SetExtName(std::int32_t iIndex, const std::string& sText) = 0;
    virtual void SetExtName2(std::int32_t iIndex, const std::string& sText) = 0;
    virtual std::int64_t CallFirstPositionOperation(std::int32_t iIndex, std::int64_t iValue,
                                                    void* pData, float fOpt) = 0;
    virtual std::int64_t CallSecondPositionOperation(std::int32_t iIndex, std::int64_t iValue,
                                                     void* pData, float fOpt) = 0;
    // Here the value comes before the flag, the reverse of SetExtValue. Swapped arguments still
    // compile: (true, -14.0f) would arrive as a target of 1.0 with bPersist = true.
    virtual void SetOutputLufsTarget(float fValue, bool bPersist) = 0;
    virtual void ForwardProjectHook(std::int64_t iA, std::int64_t iB, std::int64_t iC,
                                    std::int64_t iD) = 0;
    virtual std::int64_t ForwardToProject(std::int64_t iA, std::int64_t iB, std::int64_t iC,
                                          std::int64_t iD) = 0;
    virtual void SetSharedFlag(bool bFlag) = 0;
    // Returns a raw pointer, which by its type hands over no ownership.
    virtual CQuorvelModelHub* GetHub() = 0;
    virtual void CopySnapshotToClipboard() = 0;
    virtual void PasteSnapshot() = 0;
    virtual void NotifySnapshotCopied() = 0;
    // This and the next two are const queries on the write side, so a controller holding only this
    // interface can ask them without a second view of the model.
    virtual bool IsCompanionHost() const = 0;
    virtual bool IsMultiEngine() const = 0;
    virtual std::int32_t GetSlotCount() const = 0;
    virtual void AddPresetPack(const std::string& sName) = 0;
    virtual void RemoveAddedPresetPack(const std::string& sName) = 0;
    virtual void HidePresetPack(const std::string& sName) = 0;
    virtual void UnhidePresetPack(const std::string& sName) = 0;
    virtual void ClearAddedPresetPacks() = 0;
    virtual void ClearHiddenPresetPacks() = 0;
    virtual void RegisterPresetPack(const std::string& sName) = 0;
};
