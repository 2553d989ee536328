#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/CQuorvelFFT.h"
#include "engine/CQuorvelKavrin.h"
#include "engine/CQuorvelSignalMetering.h"
#include "engine/ImpulseResponseBuffers.h"
#include "engine/MacroMap.h"
#include "engine/PatchNodeMailbox.h"
#include "engine/PatchNodeRecord.h"
#include "engine/PluginFormatSettings.h"
#include "platform/CQuorvelValueTable.h"
#include "platform/LockFreeFifo.h"

namespace google::protobuf
{
class Message;
template <typename T>
class RepeatedPtrField;
}
namespace Quorvel::Data::PatchForwardNode
{
class PatchForwardNode;
}
namespace Quorvel::Interface::Hub
{
class Message;
}

// Settings of the two spectrum analysers; only the mode is the engine's own,
// the rest goes to CQuorvelFFT::Configure.
struct AnalyserSettings
{
    int32_t iPoints = 0;
    int32_t iMode = 0;  // 0 off; 1-3 input tap, 4-6 output tap
    int32_t iSize = 0;
    int32_t iWindowMode = 0;
    int32_t iBand = 0;
    float fRise = 0.0f;
    float fFallDb = 0.0f;
    float fMinHz = 0.0f;
    float fMaxHz = 20000.0f;
};

struct ParameterEvent
{
    int32_t iIndex = 0;
    float fValue = 0.0f;
};
static_assert(sizeof(ParameterEvent) == 8, "parameter events are 8 bytes");

// One node of a patch-forward list as the message carries it.
struct PatchForwardNodeValues
{
    std::vector<int32_t> vModulesToUseOutputFrom;
    bool bIsOutput = false;
    int32_t iModuleId = 0;
};

// The per-instance processing engine of a module: one model holder per sample
// rate met, the current rate's circuit model driven block by block, parameter
// records and texts for the host, metering and the spectrum analysers.
//
// Threads: ProcessFloat/ProcessDouble run on the audio thread and take no
// lock, allocate and free nothing. Everything else runs on host threads; the
// host does not process while it changes rate, block size or channel counts.
class CQuorvelEngine
{
public:
    // Calls back into the plug-in model (the multi-module engine only).
    // PostHubMessage, whose argument is the core's hub-message variant, is
    // declared by the core on its implementation.
    class IPluginResponder
    {
    public:
        virtual ~IPluginResponder() = default;
        virtual void OnSubPluginParameterChanged(int32_t iIndex, float fValue) = 0;
        virtual void SetDefaultValue(int32_t iIndex, float fValue) = 0;
        virtual void ClearParameterMidiMapping(int32_t iIndex) = 0;
        virtual int32_t PostSubPluginMessage(int32_t iHandle, const void* pBytes, int32_t iLength) = 0;
        virtual int32_t FindSubPluginSlot(int32_t iHandle) = 0;
        virtual float ForwardSubPluginValueChange(int32_t iHandle, int32_t iParameterId, float fValue) = 0;
        // Takes over a message from a hosted plug-in (its display data) and
        // posts it to the model's hub, queued; false when it was dropped.
        virtual bool PostOwnedHubMessage(std::unique_ptr<google::protobuf::Message> pMessage) = 0;
    };

    static constexpr int kParameterEventCapacity = 20000;
    static constexpr int kBufferCount = 2;
    static constexpr int kDefaultSampleRate = 44100;
    static constexpr int kNoModelControlInterval = 256;
    static constexpr int kFirstExtendedFeature = 10;
    static constexpr int kExtendedFeatureCount = 10;

    CQuorvelEngine(int iNoHolderCreation, PluginFormatSettings* pSettings, int iHolderVariant);
    // With an impulse-response mode other than the module's (tests build the
    // modes a module leaves off).
    CQuorvelEngine(int iNoHolderCreation, PluginFormatSettings* pSettings, int iHolderVariant,
                   int iImpulseResponseMode);
    virtual ~CQuorvelEngine();
    CQuorvelEngine(const CQuorvelEngine&) = delete;
    CQuorvelEngine& operator=(const CQuorvelEngine&) = delete;

    // Builds the module's model holders; the bundle (or a test) installs it
    // before the first engine is made. Without one, every rate has no model.
    static void SetModelHolderFactory(ModelHolderFactory factory);
    // Runs under the engine mutex when the last engine goes (the core clears
    // its set of messages already shown).
    static void SetLastEngineHook(void (*pHook)());
    // The chain engine's multiplexer, which this library cannot reach: made
    // (with the sample rate) under the engine mutex by an engine constructed
    // in chain mode, unmade there when the last engine goes.
    static void SetChainHooks(void (*pCreate)(int iRate), void (*pDestroy)());
    // Typed and equaliser probe slots that the metering of every engine made
    // afterwards feeds with audio (0 and 0 in every module).
    static void SetProbeFeedCounts(int iTypedSlots, int iEqSlots);
    static int GetEngineCount();

    // --- Sample rate, channels, block size, model state ----------------------
    virtual void SetSampleRate(int iRate);
    virtual bool IsSampleRateSupported();
    virtual void SetChannelCounts(int iInputs, int iOutputs);
    virtual void SetBlockSize(int iFrames);
    virtual int GetBlockSize();
    int GetSampleRate() const { return m_iSampleRate.load(); }
    // Raw contents of the current model's state table 15 (empty when the
    // model keeps none).
    virtual std::vector<uint8_t> GetModelState();
    virtual void SetModelState(const std::vector<uint8_t>& vImage);
    std::vector<uint8_t> ExportModelState() { return GetModelState(); }
    void ImportModelState(const std::vector<uint8_t>& vImage) { SetModelState(vImage); }
    void SetFormatSettings(PluginFormatSettings* pSettings) { m_pFormatSettings = pSettings; }
    // The host may process from now on (resume) or no longer (suspend): host
    // threads then read the running state from what each block publishes.
    void SetAudioLive(bool bLive);

    // --- Parameter interface ---------------------------------------------------
    // Kind 0: every record of the model; kind 1: the listed meters.
    virtual int GetParameterTotal(int iKind);
    virtual int FindFirstMeterOfKindOne();
    virtual std::string GetMeterName(int iIndex, bool bListed);
    virtual float GetMeterValue(int iIndex, bool bListed);
    virtual void SetMeterValue(int iIndex, float fValue);
    virtual int GetMeterKind(int iIndex, bool bListed);
    virtual bool IsMeterListed(int iIndex);
    virtual int GetNumParameters();
    virtual std::string GetParameterName(int iIndex, int iMaxLength);
    virtual int GetParameterSteps(int iIndex);
    virtual int GetParameterId(int iIndex);
    virtual int GetParameterKind(int iIndex);
    virtual void SetParameterName(int iIndex, const std::string& sName);
    virtual void SetParameterByName(const std::string& sName, float fValue);
    virtual void SetParameter(int iIndex, int iIgnored, float fValue);
    virtual float GetParameterValue(int iIndex);
    virtual float GetParameterDefault(int iIndex);
    virtual std::string GetParameterLabel(int iIndex, int iMaxLength);
    virtual std::string GetParameterHostName(int iIndex, int iMaxLength);
    virtual std::string GetParameterDisplay(int iIndex, int iMaxLength);
    virtual std::string GetParameterDisplayForValue(int iIndex, int iMaxLength, float fValue);
    virtual bool ParseParameterText(int iIndex, const std::string& sText, float& fValue);
    virtual std::string GetParameterIdText(int iIndex);
    virtual int FindParameterById(const std::string& sId);
    bool CheckParameterAutomatable(int iIndex) { return IsParameterAutomatable(iIndex); }
    virtual const std::vector<float>& GetMeterValueArray();
    virtual std::string GetParameterAltName(int iIndex, int iMaxLength);

    // --- Texts -----------------------------------------------------------------
    virtual std::string GetWarningText();
    virtual std::string GetInfoText();
    virtual std::string GetNotImplementedText();

    // --- Tempo, transport, events ------------------------------------------------
    virtual void SetTempo(float fBpm);
    virtual bool IsTempoKnown();
    virtual void SetTransportPlaying(int iState);
    virtual void SetPpqPosition(double dPpq);
    virtual void SetFlagArrayA(uint8_t* pArray);
    virtual void SetFlagArrayB(uint8_t* pArray);
    // -1 without a model; otherwise 0, also when the full queue dropped it.
    virtual int PostModelEvent(int32_t iFirst, int64_t iSecond, float fThird);
    virtual void SetModelInt(int iValue);

    // --- Block processing (audio thread) ----------------------------------------
    virtual void ProcessFloat(float** ppIn, float** ppOut, int iFrames, float** ppSidechain, int iSidechainChannels,
                              float fConstant, int iEventCount, void* pEvents, void* pTransport);
    virtual void ProcessDouble(double** ppIn, double** ppOut, int iFrames, double** ppSidechain,
                               int iSidechainChannels, double dConstant, int iEventCount, void* pEvents,
                               void* pTransport);

    // --- Model flags ------------------------------------------------------------
    virtual void Reset();
    virtual void SetBypass(bool bOn);
    virtual bool IsBypassed();
    virtual void SetSmoothBypass(bool bOn);
    virtual bool IsSmoothBypass();
    // The only setter of the model's off state: true before a program or chunk
    // change, false after the Reset that follows it.
    virtual void SetModelOff(bool bOn);
    virtual bool IsModelOff();
    virtual void SetEngineFlag(bool bOn) { m_bEngineFlag = bOn; }
    virtual bool GetEngineFlag() { return m_bEngineFlag; }
    virtual int UpdateLatency();
    int GetLatency() const { return m_iLatency.load(); }
    virtual bool GetHostFlag();
    virtual void SetHostFlag(bool bOn);
    virtual bool IsIdle();
    virtual bool IsEnabled();
    virtual bool GetCurveData(float* pOutput, const float* pInput, int iCount, int iMode, const float* pValues,
                              int iValueCount);
    virtual float GetUnityValue() { return 1.0f; }
    // The model's control flag: its kernels slew parameter values while on.
    virtual void SetControlFlag(bool bOn);
    void SetParameterSmoothing(bool bOn) { SetControlFlag(bOn); }
    virtual void RunControlUpdate(bool bFlag, int iSidechainChannels, int iOffset, int iCount, int iEventCount,
                                  void* pEvents);
    virtual bool TestAndClearFlag();
    virtual int GetModelParameterCount();
    virtual void SetParameterDirect(int iIndex, float fValue);
    virtual int GetControlInterval();
    virtual bool IsParameterAutomatable(int iIndex);
    virtual int GetStereoChannelCount() { return 2; }
    virtual void* GetModelBufferA();
    virtual void* GetModelBufferB();
    virtual void SetAuxValue(int iValue) { m_iAuxValue = iValue; }
    virtual int GetAuxValue() { return m_iAuxValue; }
    virtual float PlainToNormalised(int iIndex, float fPlain);
    virtual float NormalisedToPlain(int iIndex, float fValue);
    virtual void SetResponder(IPluginResponder* pResponder);
    virtual void ForwardToSubPlugin(int iSubPlugin, const Quorvel::Interface::Hub::Message& message);
    virtual void OnSubPluginLoadedPreset(int iSubPlugin);
    virtual void SendHubMessageToSubPlugin(int iSlot, const Quorvel::Interface::Hub::Message& message);

    // --- Analysers ----------------------------------------------------------------
    virtual void ConfigureAnalysers(const AnalyserSettings& settings);
    // The settings the analysers were last configured with.
    const AnalyserSettings& GetAnalyserSettings() const { return m_AnalyserSettings; }
    virtual void FeedAnalysers(int iFrames, float** ppChannels, int iChannels);
    virtual void FeedAnalysersDouble(int iFrames, double** ppChannels, int iChannels);
    virtual void TapAnalyser(float** ppInputs, float** ppOutputs, int iFrames, bool bBeforeModel);
    virtual void TapAnalyserDouble(double** ppInputs, double** ppOutputs, int iFrames, bool bBeforeModel);
    virtual bool GetAnalyserData(float* pDestination, int iReserved1, int iReserved2,
                                 const AnalyserSettings& settings);
    int GetAnalyserMode() const { return m_iAnalyserMode.load(); }

    // --- Probes (forwarded to the signal metering) -------------------------------
    CQuorvelSignalMetering* GetSignalMetering() { return m_pSignalMetering.get(); }
    void SetMeteringCallback(DisplayDataCallback callback);
    ProbeSetting GetProbeData(int iId);
    bool SetProbe(int iId, const ProbeSetting& setting);
    int AddProbe(const ProbeSetting& setting);
    // Outside chain mode a block probe is an ordinary probe and no slot has one.
    virtual int AddProbeAtBlock(bool bInputBlock, const ProbeSetting& setting);
    virtual int AddProbeAtSlot(int iSlot, const ProbeSetting& setting);
    bool DestroyProbe(int iId);
    void ResetProbe(int iId);

    // --- Macro map (message thread) ------------------------------------------------
    // Engines made afterwards keep a macro map also where the module's
    // parameter-mapping switch is off (tests of the switched-off builds).
    static void SetMacroMapForced(bool bOn);
    bool HasMacroMap() const { return m_pMacroMap != nullptr; }
    // Without the map the queries give empty answers and updates do nothing.
    virtual void ReplaceAllMacros(const std::vector<MacroRecord>& vMacros);
    virtual void UpsertMacro(const MacroRecord& record);
    virtual void EraseMacro(int32_t iMacroId);
    virtual void SetMacroMetadata(int32_t iMacroId, const MacroMetadata& metadata);
    const MacroMap& Macros() const;

    // --- Patch nodes, impulse responses, sub-plug-ins -------------------------------
    // Message thread: the nodes of a SetPatchNodes command. A chain is a
    // handful of modules; a longer list from the hub is refused whole (false):
    // the previous list stays and nothing is posted.
    static constexpr size_t kMaxPatchNodes = 256;
    bool SetPatchNodes(const google::protobuf::RepeatedPtrField<Quorvel::Data::PatchForwardNode::PatchForwardNode>&
                           nodes);
    bool SetPatchNodes(const std::vector<PatchForwardNodeValues>& vNodes);
    // The records a node list becomes (sorted by depth); exposed for tests.
    static PatchNodeList BuildPatchNodeRecords(const std::vector<PatchForwardNodeValues>& vNodes);
    int GetActivePatchNodeBuffer() const { return m_iActivePatchNodeBuffer; }
    const std::vector<PatchNodeList>& GetPatchNodeBuffers() const { return m_vPatchNodeBuffers; }
    const std::vector<PatchForwardNodeValues>& GetPatchForwardNodes() const { return m_vPatchForwardNodes; }
    // Mode -1 (every module): returns at once. Mode 0: the three input arrays
    // (interleaved samples, channel count, rate) go through the loader into
    // the next slot, which the current model receives. Mode 1: the raw arrays.
    void LoadImpulseResponses(float** ppSamples, int* piLengths, int iChannels);
    int GetImpulseResponseMode() const { return m_iImpulseResponseMode; }
    // The stored input: array count (0 in mode -1), lengths and arrays (null).
    int32_t GetImpulseResponseCount() const;
    const int32_t* GetImpulseResponseLengths() const;
    const float* const* GetImpulseResponseArrays() const;
    // Null in mode -1.
    const ImpulseResponseBuffers* GetImpulseResponseBuffers() const { return m_pImpulseResponses.get(); }
    // Positions and matrix columns of the chain engine; none here.
    virtual int GetSubPluginCount() const { return 0; }
    virtual int GetMatrixColumnCount() const { return 0; }

    // The holder of the current rate, null when there is none. Any thread: a
    // holder lives as long as the engine, and only the thread that switches
    // the rate touches the holder map.
    CQuorvelKavrin* GetCurrentHolderOrNull();
    int GetHolderCount() const { return static_cast<int>(m_mapHolders.size()); }
    bool IsInProcess() const { return m_bInProcess.load(); }
    bool WasStateReset() const { return m_bStateReset.load(); }

    // Extended-feature values (chain mode), fed through the parameter events.
    bool QueueParameterEvent(int32_t iIndex, float fValue);

protected:
    // Block steps around and of the circuit model (analyser taps, model or
    // silence), without the denormal guard and the metering latency hand-over.
    void ProcessModelFloat(float** ppModelIn, float** ppOut, int iFrames, float** ppSidechain,
                           int iSidechainChannels, float fConstant, int iEventCount, void* pEvents, void* pTransport);
    CQuorvelAmp* CurrentModel();
    CQuorvelKavrin* CreateHolder(int iRate);
    // Writes the newest host value of a visible parameter into the current
    // model, again until neither the value nor the model changed meanwhile.
    void WriteHostValue(int iIndex);
    void WriteRecord(CQuorvelKavrin* pHolder, int iIndex, float fValue);
    void StoreHostValue(int iIndex, float fValue);
    void DrainPatchNodeMailbox(CQuorvelAmp* pModel);
    template <typename T>
    void FeedBothAnalysers(int iFrames, T** ppChannels, int iChannels);
    template <typename T>
    void TapBothAnalysers(T** ppInputs, T** ppOutputs, int iFrames, bool bBeforeModel);

    std::vector<int32_t> m_vParameterOrder;
    int m_iParameterCount = 0;
    PluginFormatSettings* m_pFormatSettings;
    int m_iNoHolderCreation;
    int m_iChainEngine = 0;
    std::atomic<int> m_iSampleRate{-1};
    bool m_bEngineFlag = false;
    int m_iBlockSize = 1024;
    std::map<int, std::unique_ptr<CQuorvelKavrin>> m_mapHolders;  // the rate-switching thread only
    std::atomic<CQuorvelKavrin*> m_pCurrentHolder{nullptr};
    // Last value set for each visible parameter (bit 32 marks one as set, the
    // float's bits below): the value a rate switch hands to the new model
    // even when a setParameter on another thread raced it.
    std::unique_ptr<std::atomic<uint64_t>[]> m_pHostValues;
    int m_iHostValueCount = 0;
    bool m_bAudioLive = false;
    bool m_bLatchedFlag = false;
    int m_iHolderVariant;
    CQuorvelFFT m_Analyser[2];
    std::atomic<int> m_iAnalyserMode{0};  // read by the audio thread
    AnalyserSettings m_AnalyserSettings;
    std::atomic<bool> m_bAnalyserReady{false};
    std::atomic<bool> m_bAnalyserFeeding{false};
    int m_iAuxValue = 0;
    std::atomic<bool> m_bInProcess{false};
    std::shared_ptr<CQuorvelSignalMetering> m_pSignalMetering;
    int m_iInputBlockSlot = 0;
    int m_iOutputBlockSlot = 1;
    std::vector<float> m_vExtendedFeatureValues;
    LockFreeFifo m_ParameterEventFifo;
    std::unique_ptr<ParameterEvent[]> m_pParameterEvents;
    std::mutex m_ParameterEventWriteMutex;
    std::mutex m_ChainMutex;
    std::atomic<int> m_iLatency{0};  // the block path hands it to the metering
    std::atomic<bool> m_bStateReset{false};
    int m_iActivePatchNodeBuffer = 0;
    std::vector<PatchNodeList> m_vPatchNodeBuffers;
    std::vector<PatchForwardNodeValues> m_vPatchForwardNodes;
    PatchNodeMailbox m_PatchNodeMailbox;
    const int m_iImpulseResponseMode;
    std::unique_ptr<ImpulseResponseBuffers> m_pImpulseResponses;
    std::unique_ptr<MacroMap> m_pMacroMap;
};

// The single engine's factory function of the VST2 entry point (the multi
// engine's, CreateMultiEngine, is in multi/).
CQuorvelEngine* CreateSingleEngine(int iFirst, PluginFormatSettings* pSettings, int iSecond);
