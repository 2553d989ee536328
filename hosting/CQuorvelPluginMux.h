#pragma once
// The process-wide registry of hosted plug-ins: up to 10,000 slots addressed
// by a handle 0..9999. Loading and unloading take the load mutex; every other
// call enters a slot under its use count, so the audio thread reaches a
// plug-in without a lock while another thread swaps it out.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hosting/CQuorvelPlugin.h"
#include "hosting/IQuorvelPluginHostCallbacks.h"
#include "platform/CQuorvelOS.h"

struct SubPluginLoadRequest {
    int32_t handle = -1;
    std::string path;
    int32_t sampleRate = 44100;
    int32_t blockSize = 0;
    bool skipSetup = false;
    const CQuorvelPluginPagetable* pageTable = nullptr;
    int32_t slotValue = 1;  // latency compensation in samples
    // The page table's normalling flags, in this order: input, then output.
    bool slotFlagB = false;
    bool slotFlagA = false;
    CQuorvelEngine::IPluginResponder* callbackTarget = nullptr;
    // The request carries no mapping or plug-in id: the load reads neither
    // (the plug-in id travels in the page table).
};

class CQuorvelPluginMux : public IQuorvelPluginHostCallbacks
{
public:
    static constexpr int32_t kSlotCount = 10000;
    static constexpr int32_t kVirtualInputCount = 1000;

    // What a load stores for a handle in use; nothing reads it back yet.
    struct HandleRecord {
        int32_t slotValue = 1;
        bool slotFlagA = false;
        bool slotFlagB = false;
        std::map<int32_t, int32_t> virtualInputs;  // virtual input → parameter id
        int32_t midiChannelParameter = -1;
        int32_t cvGateInput = -1;
        int32_t cvNoteInput = -1;
    };

    CQuorvelPluginMux(int32_t iHostSampleRate, int32_t iInputs, int32_t iOutputs);
    ~CQuorvelPluginMux() override;
    CQuorvelPluginMux(const CQuorvelPluginMux&) = delete;
    CQuorvelPluginMux& operator=(const CQuorvelPluginMux&) = delete;

    // A free handle holding a new, unloaded plug-in of the path's format; -1
    // when every handle is in use.
    int32_t LoadPluginIntoSlot(const std::string& sPath);
    // 1 when the request's plug-in loaded and took the slot; else the load's
    // result (0 when no plug-in was made or the handle names no slot).
    int32_t LoadPluginByPath(const SubPluginLoadRequest& request);
    void UnloadPluginFromSlot(int32_t iHandle, bool bAlreadyStopped);
    // Loads the bundle once into a fresh slot and throws the instance away.
    void PreloadPlugin(const std::string& sPath, const CQuorvelPluginPagetable* pPageTable, int32_t iSampleRate);
    void SetHostSampleRate(int32_t iRate) { m_iHostSampleRate.store(iRate, std::memory_order_relaxed); }
    void SlotSetCallbackTarget(int32_t iHandle, CQuorvelEngine::IPluginResponder* pTarget);

    // The slot's plug-in object for the length of `call`, under the slot's
    // use count (the object is never handed out); false for an empty slot.
    bool WithSlotPlugin(int32_t iHandle, const std::function<void(CQuorvelPlugin&)>& call);

    // Copy of a handle's load records; none for a free handle.
    std::optional<HandleRecord> GetHandleRecord(int32_t iHandle);
    int32_t GetInputCount() const { return m_iInputs.load(std::memory_order_relaxed); }
    int32_t GetOutputCount() const { return m_iOutputs.load(std::memory_order_relaxed); }

    // Forwarders: the plug-in's answer, or the empty value for a handle that
    // names no slot or an empty slot.
    void SlotSetSampleRate(int32_t h, int iRate);
    void SlotSetBlockSize(int32_t h, int iFrames);
    void SlotSetChannelCounts(int32_t h, int iInputs, int iOutputs);
    void SlotSetParameter(int32_t h, int iIndex, float fValue, bool bViaModule);
    float SlotGetInternalValue(int32_t h, int iIndex, bool bMetersOnly);
    float SlotGetParameter(int32_t h, int iIndex);
    float SlotGetAutoMakeup(int32_t h);
    bool SlotGetEstimateDisplayCurves(int32_t h);
    std::string SlotGetParameterLabel(int32_t h, int iIndex, int iMaxLength);
    std::string SlotGetParameterDisplay(int32_t h, int iIndex, int iMaxLength);
    std::string SlotGetParameterDisplayForValue(int32_t h, int iIndex, int iMaxLength, float fValue);
    bool SlotParseParameterText(int32_t h, int iIndex, std::string sText, float* pValue);
    std::string SlotGetParameterName(int32_t h, int iIndex, int iMaxLength);
    int SlotGetParameterSteps(int32_t h, int iIndex);
    bool SlotIsParameterStepped(int32_t h, int iIndex);
    bool SlotCanParameterBeAutomated(int32_t h, int iIndex);
    int SlotGetNumParameters(int32_t h);
    int SlotGetNumInputs(int32_t h);
    int SlotGetNumOutputs(int32_t h);
    int SlotVendorQuery1(int32_t h);
    int SlotVendorQuery2(int32_t h);
    int SlotGetModuleLatency(int32_t h);
    CQuorvelSignalMetering* SlotGetModuleSignalMetering(int32_t h);
    void SlotReset(int32_t h);
    void SlotSetBypass(int32_t h, int iBypass);
    int SlotGetLatencySamples(int32_t h);
    // iInputs and iOutputs are the lengths of the caller's channel arrays
    // (the dry outputs, when given, have iOutputs entries).
    void SlotProcess(int32_t h, float** ppInputs, int iInputs, float** ppOutputs, int iOutputs, int iFrames,
                     float** ppDryOutputs);
    bool SlotCalculateDisplayData(int32_t h, float* pOut, const float* pIn, int iCount, int iMode,
                                  const float* pParameterValues, float* pMakeupRatio = nullptr,
                                  bool* pPosted = nullptr);
    bool SlotReadModuleAnalyser(int32_t h, void* pA, void* pB, int iC, void* pD);
    bool SlotProgramsAreChunks(int32_t h);
    std::vector<uint8_t> SlotGetState(int32_t h);
    void SlotSetStateFromBytes(int32_t h, std::vector<uint8_t> vBytes);
    void SlotRefreshModuleEditor(int32_t h);
    bool SlotIsSynth(int32_t h);
    bool SlotHasVendorExtensions(int32_t h);
    int SlotGetTail(int32_t h);
    bool SlotHasSidechainInput(int32_t h);
    void SlotSetTempo(int32_t h, float fBpm);
    void SlotSetTransportPlaying(int32_t h, bool bPlaying);
    void SlotSetPpqPosition(int32_t h, double dPosition);
    bool SlotVendorCall(int32_t h, int iValue);
    int64_t SlotVendorRequest(int32_t h, int32_t iIndex, int64_t iValue, void* pData, float fOpt);
    std::string SlotGetBuildString(int32_t h);
    std::string SlotGetVersionString(int32_t h);
    float SlotToNormalizedValue(int32_t h, int iIndex, float fPlain);
    float SlotToPlainValue(int32_t h, int iIndex, float fNormalized);
    void SlotLoadModuleImpulseResponses(int32_t h, void* pA, void* pB, int iC);
    void SlotSetCustomNames(int32_t h, std::vector<std::string> vNames);
    std::vector<std::string> SlotGetCustomNames(int32_t h);
    bool SlotStateMatches(int32_t h, const std::string& sBytes, bool bFlag);
    void SlotSendHubMessage(int32_t h, const Quorvel::Interface::Hub::Message& message);

    // IQuorvelPluginHostCallbacks
    int32_t ForwardSubPluginVendorCall(int32_t iHandle, const void* pData, int32_t iSize) override;
    int32_t GetHostSampleRate() override { return m_iHostSampleRate.load(std::memory_order_relaxed); }
    int32_t GetSubPluginBlockSize(int32_t iHandle) override;
    float GetSubPluginTempo(int32_t iHandle) override;
    double GetSubPluginPpqPosition(int32_t iHandle) override;
    bool IsSubPluginTransportPlaying(int32_t iHandle) override;
    void OnSubPluginAutomate(int32_t iHandle, int32_t iIndex, float fValue) override;
    int32_t GetSubPluginFormatType(int32_t iHandle) override;

private:
    struct Slot {
        std::atomic<CQuorvelPlugin*> plugin{nullptr};
        std::atomic<int> uses{0};
    };

    static bool NamesSlot(int32_t iHandle) { return static_cast<uint32_t>(iHandle) < uint32_t(kSlotCount); }
    // Runs `call` on the slot's plug-in under its use count; `empty` otherwise.
    template <typename R, typename F>
    R WithSlot(int32_t iHandle, R empty, F&& call);
    template <typename F>
    void WithSlot(int32_t iHandle, F&& call);
    // Publishes `pNew` and returns the old plug-in once no call is inside it.
    std::unique_ptr<CQuorvelPlugin> Swap(int32_t iHandle, CQuorvelPlugin* pNew);

    std::atomic<int32_t> m_iHostSampleRate;
    std::atomic<int32_t> m_iInputs;
    std::atomic<int32_t> m_iOutputs;
    CQuorvelOS m_OS;
    std::mutex m_LoadMutex;
    std::unique_ptr<Slot[]> m_pSlots;
    std::vector<bool> m_vInUse;                  // under the load mutex
    std::map<int32_t, HandleRecord> m_Records;   // handles in use only, under the load mutex
    std::deque<int32_t> m_FreeHandles;           // under the load mutex
};
