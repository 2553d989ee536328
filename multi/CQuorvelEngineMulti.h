#pragma once
// The engine of a channel strip whose modules are hosted plug-ins. It keeps
// all of the single engine (the circuit model of the current rate and its
// block processing) and adds positions, each a hosted plug-in loaded into
// the process-wide multiplexer, and the controller parameters and meters of
// the hardware mapping: engine parameter i is model parameter i and
// controller parameter i, and a write to it reaches the position's plug-in.
//
// Threads: the block operations run the single engine's path after a
// preamble that neither locks nor allocates. The chain's records (positions,
// controller parameters, position callbacks) change and are read only under
// the chain mutex; loads, bypass and rate changes hold it on host threads.
// Parameter writes exclude loads through a busy flag without waiting (a write
// during a load is dropped). Paths that may run on the audio thread (a hosted
// plug-in's value report, a write that changes records) only try the mutex:
// when it is held elsewhere they queue, and the next report or write finishes
// the work. A block never does: it only tells the main queue, which finishes
// it there (the audio thread neither allocates nor calls back).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/CQuorvelHWSubSystem.h"
#include "core/IQuorvelChainEngine.h"
#include "engine/CQuorvelEngine.h"
#include "hwmap/CQuorvelHWMapping.h"
#include "hwmap/CQuorvelHWParameter.h"
#include "multi/ValueChangeQueue.h"

class CQuorvelChangeRelay;
class CQuorvelPluginMux;
struct SubPluginLoadRequest;

class CQuorvelEngineMulti : public CQuorvelEngine, public IQuorvelChainEngine
{
public:
    // The caller's per-position callback: value changed is
    // OnSubPluginParameterChanged, value after load SetDefaultValue and
    // parameter unavailable ClearParameterMidiMapping.
    using PositionCallback = CQuorvelEngine::IPluginResponder;
    using MappingHook = IQuorvelHWMappingSource* (*)();

    static constexpr int kMatrixColumnCount = 20;
    // The channels a processing block is given: main pair and side-chain pair
    // in, one pair out (the multiplexer is made with the same counts).
    static constexpr int kBlockInputs = 4;
    static constexpr int kBlockOutputs = 2;
    static constexpr float kHandleScale = 100000.0f;

    CQuorvelEngineMulti(int iNoHolderCreation, PluginFormatSettings* pSettings, int iHolderVariant);
    ~CQuorvelEngineMulti() override;

    // The source of the mapping is the module's built-in mapping hook; tests
    // put their own hook in its place (null restores the module's).
    static void SetMappingHook(MappingHook pHook);
    // The process-wide multiplexer (null outside chain mode) and solo count.
    static CQuorvelPluginMux* GetMultiplexer();
    static int GetSoloCount();
    // Preload selection: every plug-in the mapping provider lists (off in
    // these modules). Tests turn it on, and may let the next multi engine set
    // the task up again once no engine is left.
    static void SetPreloadListing(bool bOn);
    // The module's map types to preload (none in these modules, which leaves
    // the map-type selection off).
    static void SetPreloadMapTypes(std::vector<std::int32_t> vTypes);
    static bool ResetPreloadForTesting();
    // The preload task's start time (steady-clock ns), -1 without a task.
    static int64_t GetPreloadDeadline();
    // Every construction: the task waits two more seconds from now.
    static void RefreshPreloadDeadline();

    // --- single-engine operations the chain changes -------------------------
    void SetSampleRate(int iRate) override;
    void SetBlockSize(int iFrames) override;
    // With bWait, returns only after a running load or unload has finished.
    void SetBlockSizeAndWait(int iFrames, bool bWait);
    void SetChannelCounts(int iInputs, int iOutputs) override;
    void ProcessFloat(float** ppIn, float** ppOut, int iFrames, float** ppSidechain, int iSidechainChannels,
                      float fConstant, int iEventCount, void* pEvents, void* pTransport) override;
    void ProcessDouble(double** ppIn, double** ppOut, int iFrames, double** ppSidechain, int iSidechainChannels,
                       double dConstant, int iEventCount, void* pEvents, void* pTransport) override;
    void RunControlUpdate(bool bFlag, int iSidechainChannels, int iOffset, int iCount, int iEventCount,
                          void* pEvents) override;
    void SetBypass(bool bOn) override;
    int UpdateLatency() override;
    bool GetHostFlag() override { return false; }
    void SetHostFlag(bool) override {}
    void SetTempo(float fBpm) override;
    void SetTransportPlaying(int iState) override;
    void SetPpqPosition(double dPpq) override;
    void Reset() override;
    std::string GetInfoText() override;
    void SetParameter(int iIndex, int iFlag, float fValue) override;
    float GetParameterDefault(int iIndex) override;
    void SetResponder(IPluginResponder* pResponder) override;
    // Hub messages for a position's plug-in; a position without one, or no
    // position, drops them.
    void ForwardToSubPlugin(int iSubPlugin, const Quorvel::Interface::Hub::Message& message) override;
    void SendHubMessageToSubPlugin(int iSlot, const Quorvel::Interface::Hub::Message& message) override;
    // A position's plug-in loaded a preset: its page table's fixed values again.
    void OnSubPluginLoadedPreset(int iSubPlugin) override;
    int GetSubPluginCount() const override { return static_cast<int>(m_vSubPluginSlots.size()); }
    int GetMatrixColumnCount() const override { return kMatrixColumnCount; }

    // --- positions (the chain interface of the model) ------------------------
    std::string GetSlotName(std::int32_t iPosition) override;
    std::int32_t LoadIntoPosition(const std::string& sPluginId, const std::string& sMapName, std::int32_t iPosition,
                                  bool bNotify, PositionCallback* pCallback, bool bNotifyUnavailable) override;
    void SetPositionName(std::int32_t iPosition, const std::string& sName) override;
    void SetPositionMapName(std::int32_t iPosition, const std::string& sName) override;
    std::int32_t SlotGetNumInputs(std::int32_t iPosition) override;
    std::int32_t SlotGetNumOutputs(std::int32_t iPosition) override;
    void SlotSetStateFromBytes(std::int32_t iPosition, const Bytes& vBytes) override;
    void SlotSetState(std::int32_t iPosition, const Bytes& vBytes) override { SlotSetStateFromBytes(iPosition, vBytes); }
    std::string FindPositionDisplayName(const std::string& sPluginId, const std::string& sVendor) override;
    bool IsLoading() override { return m_bLoading.load(); }
    std::int32_t FindSubPluginSlot(std::int32_t iHandle) override;
    float ForwardSubPluginValueChange(std::int32_t iHandle, std::int32_t iParameterId, float fValue) override;
    std::int32_t SlotGetNumParameters(std::int32_t iPosition) override;
    std::int32_t SlotVendorQuery1(std::int32_t iPosition) override;
    std::int32_t SlotVendorQuery2(std::int32_t iPosition) override;
    float SlotVendorQuery3(std::int32_t iPosition, float* pfLatencyMs) override;
    bool SlotIsSynth(std::int32_t iPosition) override;
    bool SlotHasVendorExtensions(std::int32_t iPosition) override;
    // The hosted plug-in's tail in samples; 0 for an empty or unknown position.
    std::int32_t SlotGetTail(std::int32_t iPosition) override;
    Bytes SlotGetState(std::int32_t iPosition) override;
    // The hosted plug-in's saved state; false (no chunk, not an empty one)
    // for an empty or unknown position.
    bool SlotGetChunk(std::int32_t iPosition, Bytes* pvOut) override;
    float SlotGetLatency(std::int32_t iPosition) override;
    std::int32_t SlotSetChunk(std::int32_t iPosition, const Bytes& vBytes) override;
    void SlotSetSpeakerArrangement(std::int32_t iPosition, std::int32_t iInputs, std::int32_t iOutputs) override;
    // A preset command or hub notice for the position's plug-in, as a hub message.
    void SlotSaveState(std::int32_t iPosition, const Quorvel::Interface::Hub::Message& envelope) override;
    // The hosted plug-in's version as a number (a.b.c read as a*1000+b*100+c), 0 when empty.
    std::int32_t SlotGetVendorVersion(std::int32_t iPosition) override;
    std::string SlotGetPluginName(std::int32_t iPosition) override;
    void SendPositionDefaults(std::int32_t iPosition) override;
    void SetForwardValueChanges(bool bFlag) override { m_bForwardValueChanges.store(bFlag); }
    std::int64_t SlotVendorCall(std::int32_t iPosition, std::int32_t iIndex, std::int64_t iValue, void* pData,
                                float fOpt) override;
    float SlotGetParameterNormalized(std::int32_t iPosition, std::int32_t iIndex, std::int32_t iFlag) override;
    bool SlotHasSidechainInput(std::int32_t iPosition) override;
    // The hosted plug-in draws the curve at its current parameter values.
    bool SlotCalculateDisplayData(std::int32_t iPosition, float* pOut, const float* pIn, std::int32_t iCount,
                                  std::int32_t iMode, bool* pbPosted) override;
    bool IsMapped(std::int32_t iIndex) override { return true; }
    std::int32_t GetMappingState(std::int32_t iIndex) override;
    StringList ListPagetablesOfType(std::int32_t iType) override;
    std::string FindPagetable(const std::string& sPluginId, const std::string& sMapName) override;
    StringList GetMappingPluginIds() override;
    std::int32_t GetSubPluginStatus(const std::string& sPluginId, const std::string& sMapName) override;
    std::vector<std::pair<std::string, std::string>> GetOfferedPagetables() override;
    std::vector<PagetableTag> GetPagetableTags() override;
    StringList GetMappingPluginMapNames() override;

    // --- the processing blocks' parameters (chain mode; neutral answers outside) --
    // Indexes 9 to 17 read the output block, the others the input block.
    float GetSlotParameterValue(int iIndex);
    std::string GetSlotParameterName(int iIndex);
    std::string GetSlotParameterLabel(int iIndex);
    std::string GetSlotParameterDisplay(std::int32_t iIndex, float fValue) override;
    bool ParseSlotParameterText(std::int32_t iIndex, const std::string& sText, float* pValue) override;
    bool GetSlotParameterAutomatable(std::int32_t iIndex) override;
    float SlotParameterToNormalized(std::int32_t iIndex, float fPlain) override;
    float SlotParameterToPlain(std::int32_t iIndex, float fNormalized) override;
    // The input block's version as a.b.c and as its own text.
    std::string GetSlotPluginVersionNumber();
    std::string GetSlotPluginVersionText() override;
    std::string GetSlotPluginInfo() override { return GetInfoText(); }
    // True, with the message filled, when the plug-in of the first position
    // holding this id needs an update (never in these modules).
    bool CheckSubPluginVersion(const std::string& sPluginId, std::string& sMessage);

    // --- the mapping provider's own operations, passed through unchanged -------
    // Slots 80, 81 and 117: the provider's operations 12, 13 and 16; 0 without one.
    std::intptr_t ProviderOperation12(std::int32_t iIndex, std::intptr_t iValue, void* pPtr, float fOpt) const
    {
        return m_HWMapping.EngineOperation(12, iIndex, iValue, pPtr, fOpt);
    }
    std::intptr_t ProviderOperation13(std::int32_t iIndex, std::intptr_t iValue, void* pPtr, float fOpt) const
    {
        return m_HWMapping.EngineOperation(13, iIndex, iValue, pPtr, fOpt);
    }
    std::intptr_t ProviderOperation16(std::int32_t iIndex, std::intptr_t iValue, void* pPtr, float fOpt) const
    {
        return m_HWMapping.EngineOperation(16, iIndex, iValue, pPtr, fOpt);
    }
    // Slot 102: the provider's list of hardware sub-systems.
    std::vector<CQuorvelHWSubSystem> ListHWSubSystems(const HWSubSystemRequest& request) const
    {
        return m_HWMapping.GetHWSubSystems(request);
    }

    // --- engine-side queries ---------------------------------------------------
    // Position latency in samples (operation 70's value), -1 for an empty position.
    int GetPositionLatencySamples(int iPosition);
    const CQuorvelHWMapping& GetMapping() const { return m_HWMapping; }
    std::string GetPagetableDisplayName(const std::string& sPluginId, const std::string& sMapName) const
    {
        return GetSubPluginPagetableDisplayName(m_HWMapping, sPluginId, sMapName);
    }
    // Copies for tests and queries (host threads, not during a load).
    std::vector<CQuorvelHWSubSystem> GetPositions();
    std::vector<CQuorvelHWParameter> GetControllerParameters();
    std::vector<CQuorvelHWParameter> GetControllerMeters();
    const std::vector<int>& GetPositionParameters() const { return m_vPositionParameter; }
    const std::vector<int>& GetMeterIndexParameters() const { return m_vMeterIndexParameter; }
    std::vector<int32_t> GetParameterOrder() const
    {
        return std::vector<int32_t>(m_vParameterOrder.begin(), m_vParameterOrder.begin() + m_iParameterCount);
    }
    bool IsChainMode() const { return m_bChainMode; }
    bool IsOversampling() const { return m_bOversampling.load(); }
    bool IsSoloed() const { return m_bSoloed.load(); }
    int GetInputBlockSlot() const override { return m_iInputBlockSlot; }
    int GetOutputBlockSlot() const override { return m_iOutputBlockSlot; }
    const std::vector<float>& GetExtendedFeatureValues() const { return m_vExtendedFeatureValues; }
    int GetSidechainCopyFrames() const { return static_cast<int>(m_vSidechainCopy[0].size()); }
    // The text shown when a processing block did not load; empty otherwise.
    const std::string& GetBlockLoadWarning() const { return m_sBlockLoadWarning; }

    // --- controller-parameter texts and flags ------------------------------------
    std::string GetParameterLabel(int iIndex, int iMaxLength) override;
    std::string GetParameterDisplay(int iIndex, int iMaxLength) override;
    std::string GetParameterDisplayForValue(int iIndex, int iMaxLength, float fValue) override;
    bool ParseParameterText(int iIndex, const std::string& sText, float& fValue) override;
    // The controller parameter's name (GetControllerParameterName).
    std::string GetParameterHostName(int iIndex, int iMaxLength) override;
    int GetParameterSteps(int iIndex) override;
    float PlainToNormalised(int iIndex, float fPlain) override;
    float NormalisedToPlain(int iIndex, float fValue) override;
    bool IsCustomParameter(std::int32_t iIndex) override;
    bool IsParameterSlaved(std::int32_t iIndex) override;
    float GetMasterValue(std::int32_t iIndex) override;
    std::int32_t GetMasterIndex(std::int32_t iIndex) override;
    float GetParameterGuiQuantization(std::int32_t iIndex) override;
    std::int32_t GetHiddenFromHost(std::int32_t iIndex) override;
    bool IsMappedOrSpecial(std::int32_t iIndex) override;
    bool IsPlainActive(std::int32_t iIndex) override;
    float Denormalize(std::int32_t iIndex, float fValue) override;
    float Normalize(std::int32_t iIndex, float fValue) override;
    // Whether the hosted parameter behind a bound controller parameter is stepped.
    bool IsParameterStepped(int iIndex);

    // --- macro controls (state 8) ----------------------------------------------------
    // Each update refreshes the availability of the positions whose modules the
    // macros concerned name, before and after it.
    void ReplaceAllMacros(const std::vector<MacroRecord>& vMacros) override;
    void UpsertMacro(const MacroRecord& record) override;
    void EraseMacro(int32_t iMacroId) override;
    void SetMacroMetadata(int32_t iMacroId, const MacroMetadata& metadata) override;
    // Rebinds position p's parameters as bound (1), macro followers (2) or
    // unmapped (4); true when a state changed.
    bool RefreshMacroAvailability(int iPosition);

    // Whatever waits for the mutex (reports, writes, deliveries), if it is
    // free now; never waits. Host threads; the main queue runs it after a
    // block has found work waiting.
    void FinishQueuedWork();

    // --- probes on hosted plug-ins -------------------------------------------------------
    int AddProbeAtBlock(bool bInputBlock, const ProbeSetting& setting) override;
    // The probe lives on the hosted plug-in's metering and is filed here under
    // an id of 12 or more; -1 when the position holds no plug-in with one.
    int AddProbeAtSlot(int iSlot, const ProbeSetting& setting) override;

    // --- custom controls ----------------------------------------------------------
    // A custom value cv drives target t in t's position; t shows "---- Slave ----".
    void LinkParameter(int iCustomValue, int iTarget);
    void UnlinkParameter(int iCustomValue, bool bRelink);
    void RelinkPositionFollowers(int iPosition);
    void UnlinkPositionParameters(int iPosition);

private:
    struct Collected
    {
        int32_t iIndex;
        float fValue;
    };

    bool ValidPosition(int iPosition) const
    {
        return iPosition >= 0 && iPosition < static_cast<int>(m_vSubPluginSlots.size());
    }
    bool ValidParameter(int iIndex) const
    {
        return iIndex >= 0 && iIndex < static_cast<int>(m_vHWParameters.size());
    }
    // The handle of a position holding a plug-in, else -1.
    int HandleOf(int iPosition) const;
    // The same under the chain mutex, for queries that come from threads other
    // than the loads' (the companion client's display and sidechain questions).
    int LockedHandleOf(int iPosition);
    // The handle of the processing block that holds a block parameter, -1 outside chain mode.
    int BlockHandleFor(int iIndex) const;
    int Factor(const CQuorvelHWSubSystem& position) const;
    int ModelOversamplingFactor();
    int FindModelParameter(const std::string& sName);
    const CQuorvelPluginPagetable* FindPagetable(const CQuorvelHWSubSystem& position) const;
    SubPluginLoadRequest LoadRequestFor(const CQuorvelHWSubSystem& position, int iFactor) const;

    std::int32_t Load(const std::string& sPluginId, const std::string& sMapName, std::int32_t iPosition, bool bNotify,
                      PositionCallback* pCallback, bool bNotifyUnavailable);
    // The write of a controller parameter, under the busy flag.
    void WriteControllerParameter(int iIndex, int iFlag, float fValue);
    void Construct();
    void SetUpPreload();
    void ApplySampleRate(int iRate, bool bLock);
    void ApplyBlockSizeToPositions(int iFrames);
    void SetPositionBypass(int iPosition, bool bOn);
    void MapPosition(int iPosition, bool bNotify);
    void MarkPositionUnavailable(int iPosition, bool bNotify);
    void SetOversampling(bool bOn);
    // Whether some position holds a page table of the Kavrin module type.
    bool HoldsKavrinPagetable() const;
    void OrderParameters();
    void UpdateSoloCount(float fValue);
    void RunPreamble();
    void SendMappedValue(int iIndex, int iHandle, float fValue, bool bFlag);
    // The value of parameter i as it stands, to its position's plug-in.
    void SendCurrentValue(int iIndex);
    // First custom value of a custom group whose position or home position is p.
    int FindCustomValue(int iGroup, int iPosition, int iExcept) const;
    // First selector whose target index is t.
    int FindSelectorOf(int iTarget);
    void FollowSelector(int iTarget, int iExcept);
    void RedirectSelector(int iSelector, float fValue);
    using MultiControlText = std::function<std::string(const CQuorvelHWParameter&)>;
    using HostedText = std::function<std::string(int iHandle, int iId)>;
    // A text of controller parameter i: the provider's for a bound
    // multi-control, the hosted plug-in's for a bound parameter, else sText.
    std::string ChainText(int iIndex, std::string sText, const MultiControlText& multiText,
                          const HostedText& hostedText);
    // The bound parameter's position handle and hosted id (state 1 or 2), else -1.
    bool HostedParameter(int iIndex, int& iHandle, int& iId) const;
    // A change of the macro map, apart from parameter writes (which read it
    // and are dropped meanwhile) and texts; then the refresh of the positions
    // whose modules the change returns.
    void ChangeMacros(const std::function<std::vector<int32_t>()>& change);
    // A macro control's unit (no value) or its value as a percentage; none
    // for other parameters.
    std::optional<std::string> MacroText(int iIndex, const float* pValue);
    bool RefreshMacroAvailabilityLocked(int iPosition);
    // State 8: the macro's targets, to hosted plug-ins and engine parameters.
    void WriteMacroControl(int iIndex, float fValue);
    bool IsMacroControl(int iIndex) const
    {
        return ValidParameter(iIndex) && m_vHWParameters[static_cast<size_t>(iIndex)].availability == kMacroState;
    }
    static constexpr int kMacroState = 8;
    // Probes filed on a hosted plug-in's metering go before the plug-in does.
    void DropPositionProbes(int iHandle);
    void ReportBlockLoadFailure();
    void InitProcessingBlocks();
    void DrainParameterEvents();
    void ProcessBlock(int iPosition, float** ppIn, float** ppOut, int iFrames, float** ppSidechain,
                      int iSidechainChannels, int iModelChannels);
    void SetHandleParameter(int iPosition, float fValue);
    // The position's handle, also to the lock-free readers.
    void SetPositionHandle(int iPosition, int iHandle);
    void PublishHandles();
    // A hosted value as the controller parameter's normalised value, through
    // the guarded Normalize (squared parameters take the root), in 0..1;
    // false for a value that is no number (a NaN from the plug-in).
    bool NormalisedReport(int iIndex, float fPlain, float* pValue);
    void ReleaseBusy() { m_bChainBusy.store(false, std::memory_order_release); }

    // The chain mutex, remembering its holder: a thread that holds it counts
    // as holding it (a hosted plug-in may report back inside a load).
    class ChainHold
    {
    public:
        explicit ChainHold(CQuorvelEngineMulti& engine);
        ~ChainHold();
        ChainHold(const ChainHold&) = delete;
        ChainHold& operator=(const ChainHold&) = delete;

    private:
        CQuorvelEngineMulti& m_Engine;
        bool m_bTaken = false;
    };
    bool HoldsChain() const { return m_ChainOwner.load(std::memory_order_acquire) == std::this_thread::get_id(); }
    // Never waits: true when this thread holds the mutex (bTaken: taken here).
    bool TryHoldChain(bool& bTaken);
    void ReleaseChain(bool bTaken);

    // A hosted plug-in's report, raw until the records can be read.
    struct RawReport
    {
        int32_t iHandle = -1;
        int32_t iParameterId = -1;
        float fValue = 0.0f;
    };
    // A resolved report waiting to reach its position's callback.
    struct Delivery
    {
        PositionCallback* pCallback = nullptr;
        int32_t iIndex = 0;
        float fValue = 0.0f;
    };
    // A host write that changes records, waiting for the mutex.
    struct PendingWrite
    {
        int32_t iIndex = 0;
        int32_t iFlag = 0;
        float fValue = 0.0f;
    };
    // Under the mutex: the report's controller parameter and normalised value.
    float ResolveReport(const RawReport& report);
    void ResolveRawReports();
    // Outside the mutex: the resolved reports to their callbacks.
    void DeliverReports();
    bool HasQueuedWork() const;
    // The audio thread's hand-over: the main queue finishes the work.
    void HandQueuedWorkToMainQueue();
    bool ChangesRecords(int iIndex) const;
    void ApplyPendingWrites();

    bool m_bChainBypassed = false;
    CQuorvelHWMapping m_HWMapping;
    std::vector<CQuorvelHWParameter> m_vHWParameters;
    std::vector<CQuorvelHWParameter> m_vHWMeters;
    // Read by the audio thread's preamble while a load changes it.
    std::atomic<bool> m_bOversampling{true};
    std::vector<std::string> m_vPositionNames;
    std::atomic<bool> m_bSoloed{false};
    std::vector<int> m_vMeterIndexParameter;
    std::vector<int> m_vPositionParameter;
    std::atomic<bool> m_bForwardValueChanges{true};
    ValueChangeQueue m_ValueChanges;
    std::atomic<bool> m_bLoading{false};
    int m_iSoloParameter = -1;
    int m_iSoloMuteParameter = -1;
    int m_iMuteParameter = -1;
    int m_iOversamplingParameter = -1;

    std::vector<CQuorvelHWSubSystem> m_vSubPluginSlots;
    // Each position's handle as last set, for readers that do not take the
    // chain mutex (a hosted plug-in asking for its position from any thread).
    std::unique_ptr<std::atomic<int32_t>[]> m_pPublishedHandles;
    size_t m_iPublishedHandleCount = 0;
    std::vector<PositionCallback*> m_vChainData;
    std::atomic<bool> m_bChainBusy{false};
    std::atomic<std::thread::id> m_ChainOwner{};
    BasicValueChangeQueue<RawReport> m_RawReports;
    BasicValueChangeQueue<Delivery> m_Deliveries;
    BasicValueChangeQueue<PendingWrite> m_PendingWrites;
    bool m_bChainMode = false;  // the two processing blocks run around the model
    bool m_bSidechainCopies = false;
    std::vector<float> m_vSidechainCopy[2];
    float* m_apSidechainCopy[2] = {nullptr, nullptr};
    std::string m_sBlockLoadWarning;
    std::map<int, int> m_mapProbeHandles;  // probe id -> handle of the plug-in it lives on
    // Hands the audio thread's queued work to the main queue.
    std::unique_ptr<CQuorvelChangeRelay> m_pQueuedWorkRelay;
};

// The multi engine's factory function of the VST2 entry point.
CQuorvelEngine* CreateMultiEngine(int iFirst, PluginFormatSettings* pSettings, int iSecond);
