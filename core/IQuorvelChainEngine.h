#pragma once
// The position operations of the multi-module (chain) engine, as the
// engine-backed model uses them. A chain engine hosts one sub-plug-in per
// position through the process-wide multiplexer; a position of the engine is
// a sub-plug-in slot of the model, with the same index.
//
// Every operation's default body is the single engine's answer: it has no
// positions, loads nothing (2, failed) and answers its fixed values. The model
// talks to a chain engine when its engine implements this interface and to
// these defaults otherwise, so the two roads share one code path. No module
// of these builds creates a chain engine.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Quorvel.Interface.Hub.pb.h"

#include "engine/CQuorvelEngine.h"

class IQuorvelChainEngine
{
public:
    using Bytes = std::vector<std::uint8_t>;
    using StringList = std::vector<std::string>;

    // LoadIntoPosition results.
    enum : std::int32_t {
        kLoadUnchanged = 0,
        kLoadLoaded = 1,  // loaded or remapped
        kLoadFailed = 2,
        kLoadEmptied = 3,
    };

    // GetSubPluginStatus answers: the chain's view of a page table.
    enum : std::int32_t {
        kStatusNone = -1,  // no chain
        kStatusUnknown = 0,  // no such page table
        kStatusNotInstalled = 1,  // its bundle is not there
        kStatusUsable = 2,
        kStatusLoadFailed = 3,  // a position holding it failed to load it
    };

    // The plug-in identifier of the chain's own input/output block.
    static constexpr const char* kBlockPluginId = "revo";

    virtual ~IQuorvelChainEngine() = default;

    // --- positions ---------------------------------------------------------
    virtual std::string GetSlotName(std::int32_t iPosition) { return std::string(); }
    virtual std::int32_t LoadIntoPosition(const std::string& sPluginId, const std::string& sPageTable,
                                          std::int32_t iPosition, bool bNotify,
                                          CQuorvelEngine::IPluginResponder* pCallback, bool bOption)
    {
        return kLoadFailed;
    }
    virtual void SetPositionName(std::int32_t iPosition, const std::string& sName) {}
    virtual void SetPositionMapName(std::int32_t iPosition, const std::string& sName) {}
    virtual std::int32_t SlotGetNumInputs(std::int32_t iPosition) { return -1; }
    virtual std::int32_t SlotGetNumOutputs(std::int32_t iPosition) { return -1; }
    virtual void SlotSetStateFromBytes(std::int32_t iPosition, const Bytes& vBytes) {}
    // The display name of the first position holding this plug-in of this
    // vendor; empty when none.
    virtual std::string FindPositionDisplayName(const std::string& sPluginId, const std::string& sVendor)
    {
        return std::string();
    }
    virtual bool IsLoading() { return false; }
    virtual std::int32_t FindSubPluginSlot(std::int32_t iHandle) { return -1; }
    virtual float ForwardSubPluginValueChange(std::int32_t iHandle, std::int32_t iParameterId, float fValue)
    {
        return 0.0f;
    }

    // --- per-position forwards ----------------------------------------------
    virtual std::int32_t SlotGetNumParameters(std::int32_t iPosition) { return 0; }
    virtual std::int32_t SlotVendorQuery1(std::int32_t iPosition) { return 0; }
    virtual std::int32_t SlotVendorQuery2(std::int32_t iPosition) { return 0; }
    virtual float SlotVendorQuery3(std::int32_t iPosition, float* pfLatencyMs) { return 0.0f; }
    virtual std::int32_t SlotGetEditorSize(std::int32_t iPosition, std::int32_t* piWidth, std::int32_t* piHeight)
    {
        return 0;
    }
    virtual bool SlotGetChunk(std::int32_t iPosition, Bytes* pvOut) { return true; }
    // The position's latency in samples; the single engine's unity answer.
    virtual float SlotGetLatency(std::int32_t iPosition) { return 1.0f; }
    // The position's tail in samples; none in the single engine.
    virtual std::int32_t SlotGetTail(std::int32_t iPosition) { return 0; }
    // Hands a chunk to the position's plug-in: 1 when one took it, else 0.
    virtual std::int32_t SlotSetChunk(std::int32_t iPosition, const Bytes& vBytes) { return 0; }
    virtual void SlotSetSpeakerArrangement(std::int32_t iPosition, std::int32_t iInputs, std::int32_t iOutputs) {}
    virtual bool SlotIsSynth(std::int32_t iPosition) { return false; }
    virtual bool SlotHasVendorExtensions(std::int32_t iPosition) { return false; }
    virtual std::int32_t SlotGetVendorVersion(std::int32_t iPosition) { return 0; }
    virtual Bytes SlotGetState(std::int32_t iPosition) { return Bytes(); }
    virtual StringList SlotGetProgramNames(std::int32_t iPosition) { return StringList(); }
    virtual std::string SlotGetPluginName(std::int32_t iPosition) { return std::string(); }
    virtual void SlotSetState(std::int32_t iPosition, const Bytes& vBytes) {}
    virtual void SlotSaveState(std::int32_t iPosition, const Quorvel::Interface::Hub::Message& envelope) {}
    virtual void SlotGetPresetList(std::int32_t iPosition, const StringList& vNames) {}
    virtual void SendPositionDefaults(std::int32_t iPosition) {}
    virtual void SetForwardValueChanges(bool bFlag) {}
    // The hosted plug-in's vendor-specific request at a position; -1 when the
    // position or its handle is not valid.
    virtual std::int64_t SlotVendorCall(std::int32_t iPosition, std::int32_t iIndex, std::int64_t iValue,
                                        void* pData, float fOpt)
    {
        return -1;
    }
    // The same request on the input block and on the output block position.
    virtual std::int64_t InputBlockVendorCall(std::int32_t iIndex, std::int64_t iValue, void* pData, float fOpt)
    {
        return 0;
    }
    virtual std::int64_t OutputBlockVendorCall(std::int32_t iIndex, std::int64_t iValue, void* pData, float fOpt)
    {
        return 0;
    }
    // The positions of the input and output processing blocks (the chain's
    // last two); -1 without a chain.
    virtual int GetInputBlockSlot() const { return -1; }
    virtual int GetOutputBlockSlot() const { return -1; }
    // The normalised value of a parameter of a position's sub-plug-in (flag 0
    // or 1 as the multiplexer takes it).
    virtual float SlotGetParameterNormalized(std::int32_t iPosition, std::int32_t iIndex, std::int32_t iFlag)
    {
        return -1.0f;
    }

    // Whether the plug-in of a position takes a sidechain input.
    virtual bool SlotHasSidechainInput(std::int32_t iPosition) { return false; }
    // The display curve of a position's plug-in at count points of pIn. False
    // when there is none now; *pbPosted (when given) says the curve comes later
    // as a SendDisplayData message on the model's hub.
    virtual bool SlotCalculateDisplayData(std::int32_t iPosition, float* pOut, const float* pIn, std::int32_t iCount,
                                          std::int32_t iMode, bool* pbPosted)
    {
        if (pbPosted != nullptr)
            *pbPosted = false;
        return false;
    }

    // --- the current position ---------------------------------------------------
    // The processing block whose plug-in the engine's block queries read
    // (parameters 9 to 17 belong to the output block's, all others to the
    // input block's).
    virtual bool GetSlotParameterAutomatable(std::int32_t iIndex) { return false; }
    virtual std::string GetSlotParameterDisplay(std::int32_t iIndex, float fValue) { return std::string(); }
    virtual bool ParseSlotParameterText(std::int32_t iIndex, const std::string& sText, float* pfValue)
    {
        return false;
    }
    // The hosted plug-in's own conversions of a value of parameter iIndex.
    virtual float SlotParameterToNormalized(std::int32_t iIndex, float fPlain) { return 0.0f; }
    virtual float SlotParameterToPlain(std::int32_t iIndex, float fNormalized) { return 0.0f; }
    // The block plug-in's own version text.
    virtual std::string GetSlotPluginVersionText() { return std::string(); }
    // What the engine tells of its hosted plug-ins (name, instance, version
    // and page table of each loaded position).
    virtual std::string GetSlotPluginInfo() { return std::string(); }

    // --- controller parameters ------------------------------------------------
    virtual bool IsCustomParameter(std::int32_t iIndex) { return false; }
    virtual bool IsParameterSlaved(std::int32_t iIndex) { return false; }
    virtual float GetMasterValue(std::int32_t iIndex) { return 0.0f; }
    virtual std::int32_t GetMasterIndex(std::int32_t iIndex) { return -1; }
    virtual std::int32_t GetParameterAutomatableState(std::int32_t iIndex) { return -1; }
    virtual float GetParameterGuiQuantization(std::int32_t iIndex) { return -1.0f; }
    virtual std::int32_t GetParameterProperty(std::int32_t iIndex) { return 0; }
    virtual bool IsMapped(std::int32_t iIndex) { return true; }
    // Availability of a controller parameter: mapped to a function, or plain
    // and active (bound to a hosted parameter).
    virtual bool IsMappedOrSpecial(std::int32_t iIndex) { return true; }
    virtual bool IsPlainActive(std::int32_t iIndex) { return false; }
    // A value through the parameter's own range: min + (max - min) x, and back.
    virtual float Denormalize(std::int32_t iIndex, float fValue) { return fValue; }
    virtual float Normalize(std::int32_t iIndex, float fValue) { return fValue; }
    // Brings the list of active parameters up to date and answers it: the
    // parameters that the host-slot map may give a slot. The single engine
    // has none.
    virtual std::vector<std::int32_t> RefreshActiveParameters() { return {}; }
    virtual std::int32_t GetHiddenFromHost(std::int32_t iIndex) { return 0; }
    virtual std::int32_t GetMappingState(std::int32_t iIndex) { return 0; }
    virtual float GetMappingProviderValue(std::int32_t iId, std::int32_t iParameter, float fValue) { return 0.0f; }
    virtual StringList ListPagetablesOfType(std::int32_t iType) { return StringList(); }
    virtual std::string FindPagetable(const std::string& sPluginId, const std::string& sMapName)
    {
        return std::string();
    }
    virtual StringList GetMappingPluginIds() { return StringList(); }
    // (plug-in id, map name) of every page table of the chain's mapping, in order.
    virtual std::vector<std::pair<std::string, std::string>> GetOfferedPagetables()
    {
        return {};
    }
    // What the preset collection shows of each page table of the mapping.
    struct PagetableTag
    {
        std::string sPluginId;
        std::string sMapName;
        std::string sDisplayName;
        bool bModuleTag = true;  // presets of it carry its display name as a tag
    };
    virtual std::vector<PagetableTag> GetPagetableTags() { return {}; }
    virtual std::int32_t GetSubPluginStatus(const std::string& sPluginId, const std::string& sMapName)
    {
        return kStatusNone;
    }
    virtual StringList GetMappingPluginMapNames() { return StringList(); }
};
