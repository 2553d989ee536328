#pragma once
// A plug-in bundle (VST2 or VST3) hosted inside a module: the interface both
// format hosts implement, and what does not depend on the format (page table,
// time values, the virtual threshold parameter and the dry delay).
//
// Threads: Process and ProcessDryDelay run on the audio thread inside the
// multiplexer's per-slot use count; they take no lock and allocate nothing.
// Loading, configuration and destruction run on one control thread per plug-in.
//
// Values that come from the hosted plug-in and become sizes (its latency, its
// channel counts) are bounded here before anything is sized by them.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/CQuorvelEngine.h"
#include "hwmap/CQuorvelParamMapValue.h"
#include "hwmap/CQuorvelPluginPagetable.h"
#include "hosting/RetiringPointer.h"

class BinaryStreamReader;
class CQuorvelPluginCurve;
class CQuorvelPluginMux;
class CQuorvelSignalMetering;

namespace Quorvel::Interface::Hub {
class Message;
}

class CQuorvelPlugin
{
public:
    using IPluginResponder = CQuorvelEngine::IPluginResponder;

    // Map type of the compressor module: only its hosts keep a dry path.
    static constexpr int32_t kCompressorMapType = 6;
    // Frames the dry-delay ring holds beyond the latency; longer blocks are
    // delayed in pieces of this size.
    static constexpr int kDryDelayBlock = 1025;
    // A hosted latency outside 0..kMaxHostedLatency (four seconds at the
    // highest rate) is refused: it reads as none, so no ring is sized by it.
    static constexpr int kMaxHostedLatency = 4 * 192000;
    // Channels a direction a hosted plug-in may have; one with more gets no
    // audio (its blocks leave the given outputs silent).
    static constexpr int kMaxHostedChannels = 32;

    CQuorvelPlugin(int iId, IPluginResponder* pTarget);
    virtual ~CQuorvelPlugin();
    CQuorvelPlugin(const CQuorvelPlugin&) = delete;
    CQuorvelPlugin& operator=(const CQuorvelPlugin&) = delete;

    // A VST3 host for a path holding ".vst3" anywhere, else a VST2 host; not loaded.
    static std::unique_ptr<CQuorvelPlugin> CreatePlugin(const std::string& sPath, int iId, CQuorvelPluginMux* pMux,
                                                        IPluginResponder* pTarget);

    virtual void UnloadModule() = 0;
    virtual void Close(bool bAlreadyStopped) = 0;
    virtual void SetSampleRate(int iRate) = 0;
    virtual void SetBlockSize(int iFrames) = 0;
    virtual int GetBlockSize() { return m_iBlockSize.load(); }
    virtual void SetChannelCounts(int iInputs, int iOutputs) = 0;
    virtual void SetInternalValue(int iIndex, float fValue) = 0;
    virtual void SetParameter(int iIndex, float fValue, bool bViaModule) = 0;
    virtual void SetParameterOffset(int iIndex, float fOffset) = 0;
    virtual void SendModuleValue(int iIndex, float fValue) = 0;
    virtual float GetInternalValue(int iIndex, bool bMetersOnly) = 0;
    virtual float GetParameter(int iIndex) = 0;
    virtual int GetParameterCount() = 0;
    virtual int VendorQuery1() = 0;
    virtual int VendorQuery2() = 0;
    virtual int GetModuleLatency() = 0;
    virtual CQuorvelSignalMetering* GetModuleSignalMetering() = 0;
    virtual std::string GetParameterLabel(int iIndex, int iMaxLength) = 0;
    virtual std::string GetParameterDisplay(int iIndex, int iMaxLength) = 0;
    virtual std::string GetParameterDisplayForValue(int iIndex, int iMaxLength, float fValue) = 0;
    virtual bool ParseParameterText(int iIndex, const std::string& sText, float* pValue) = 0;
    virtual std::string GetParameterName(int iIndex, int iMaxLength) = 0;
    virtual int GetParameterSteps(int iIndex) = 0;
    virtual int GetNumParameters() = 0;
    virtual bool IsParameterStepped(int iIndex) = 0;
    // Whether the hosted plug-in lets its host automate the parameter.
    virtual bool CanParameterBeAutomated(int iIndex) = 0;
    virtual int GetNumInputs() = 0;
    virtual int GetNumOutputs() = 0;
    virtual char* GetProgramNameBuffer(int* pCapacity) = 0;
    virtual int* GetStatusWordPointer() = 0;
    virtual int GetStatusWord() = 0;
    virtual void ClearStatusWord() = 0;
    virtual void Reset() = 0;
    virtual void SetBypass(int iBypass) = 0;
    virtual void SetEnabled(bool bOn) = 0;
    virtual bool ModuleFlagQuery() = 0;
    virtual int GetLatency() = 0;
    virtual void AttachModuleBuffer(int iValue, void* pData) = 0;
    virtual void AttachModelTableA(void* pData, int iSize) = 0;
    virtual void AttachModelTableB(void* pData, int iSize) = 0;
    virtual void AttachModulePointer(void* pData) = 0;
    virtual bool IsEnabled() = 0;
    virtual bool ReadModuleAnalyser(void* pA, void* pB, int iC, void* pD) = 0;
    virtual bool ProgramsAreChunks() = 0;
    virtual std::vector<uint8_t> GetState() = 0;
    virtual void SetState(const std::vector<uint8_t>& vBytes) = 0;
    virtual void RefreshModuleEditor() = 0;
    virtual bool IsSynth() = 0;
    virtual bool HasSidechainInput() = 0;
    virtual void SetTempo(float fBpm) { m_fTempo.store(fBpm, std::memory_order_relaxed); }
    virtual float GetTempo() { return m_fTempo.load(std::memory_order_relaxed); }
    virtual void SetTransportPlaying(bool bPlaying) { m_bPlaying.store(bPlaying, std::memory_order_relaxed); }
    virtual bool IsTransportPlaying() { return m_bPlaying.load(std::memory_order_relaxed); }
    virtual void SetPpqPosition(double dPosition) { m_dPpqPosition.store(dPosition, std::memory_order_relaxed); }
    virtual double GetPpqPosition() { return m_dPpqPosition.load(std::memory_order_relaxed); }
    virtual bool VendorQuery4(int iValue) { return false; }
    // A vendor-specific request as the caller gives it, and its whole answer
    // (0 where the format has no such request).
    virtual int64_t VendorRequest(int32_t iIndex, int64_t iValue, void* pData, float fOpt) { return 0; }
    virtual int GetModuleChannelFactor() { return 1; }
    virtual int PostModelEvent(int iIndex, const void* pEvent) = 0;
    virtual std::string GetBuildString() = 0;
    virtual std::string GetVersionString() = 0;
    virtual float ToNormalizedValue(int iIndex, float fPlain) = 0;
    virtual float ToPlainValue(int iIndex, float fNormalized) = 0;
    virtual void LoadModuleImpulseResponses(void* pA, void* pB, int iC) = 0;
    virtual void SetCustomNames(const std::vector<std::string>& vNames) = 0;
    virtual std::vector<std::string> GetCustomNames() = 0;
    virtual bool StateMatches(const std::string& sBytes, bool bFlag) = 0;
    virtual void StoreAutomatedValue(int iIndex, float fValue) = 0;
    virtual void SendHubMessage(const Quorvel::Interface::Hub::Message& message) = 0;
    virtual void StopProcessing() = 0;
    virtual void StartProcessing() = 0;
    virtual void ApplySpeakerArrangement() = 0;
    virtual std::unique_ptr<CQuorvelPlugin> Clone() = 0;
    virtual int Load(const std::string& sPath, int iSampleRate, bool bSkipSetup, int iBlockSize,
                     const CQuorvelPluginPagetable* pPageTable) = 0;
    virtual bool CalculateNativeDisplayData(float* pOut, const float* pIn, int iCount, int iMode,
                                            const float* pParameterValues, float* pMakeupRatio) = 0;
    // The tail in samples the hosted plug-in reports (0 when it has none).
    virtual int GetTailSize() = 0;
    // Whether the plug-in speaks this framework's private calls.
    virtual bool HasVendorExtensions() = 0;

    // One block on the audio thread. The caller gives iInputs input and
    // iOutputs output channel pointers (a null entry is a channel it has not
    // got; the dry outputs, when given, have iOutputs entries too). The plug-in
    // reads and writes its own channel counts: inputs it has beyond those
    // given read silence, outputs beyond them are dropped. Allocates nothing.
    void Process(float** ppInputs, int iInputs, float** ppOutputs, int iOutputs, int iFrames, float** ppDryOutputs);

    // Load under the path's lock; 7 without a page table (nothing changes).
    int LoadWithPagetable(const std::string& sPath, int iSampleRate, bool bSkipSetup, int iBlockSize,
                          const CQuorvelPluginPagetable* pPageTable);
    // The held lock of the path's own mutex (one per path, kept for the process).
    static std::unique_lock<std::mutex> LockPluginPath(const std::string& sPath);

    bool IsThresholdParameter(int iIndex) const;
    float GetAutoMakeup() const { return m_PageTable.auto_makeup; }
    bool GetEstimateDisplayCurves() const { return m_PageTable.estimate_display_curves; }
    int32_t SendMessageToTarget(const void* pData, int32_t iSize);
    int32_t GetHostFormatType();
    void NotifyParameterAutomated(int iIndex, float fValue);
    void SetCallbackTarget(IPluginResponder* pTarget) { m_pTarget.store(pTarget); }

    void RebuildDryDelay();
    // The arrays hold iInputs inputs and iOutputs dry outputs.
    void ProcessDryDelay(float** ppInputs, int iInputs, int iFrames, float** ppDryOutputs, int iOutputs);

    // The display curve: from the display table, from a hosted module of ours,
    // or measured later by the curve model on the display-data worker (then
    // *pPosted is true and the result reaches the callback target's hub).
    // True when pOut holds display data. Counts outside 1..2000 are refused.
    bool CalculateDisplayData(float* pOut, const float* pIn, int iCount, int iMode, const float* pParameterValues,
                              float* pMakeupRatio = nullptr, bool* pPosted = nullptr);
    // The table's curve at the parameter values (or the current ones), read
    // at the input positions; 0 everywhere without a table. Allocates nothing.
    bool CalculateDisplayDataFromTable(float* pOut, const float* pIn, int iCount, int iMode,
                                       const float* pParameterValues);
    // "Display<Comp|Shape>_<name>.dat" and "ParamValues_<name>.dat" in the
    // DisplayData folder of the QSX folder. A file that fails its checks
    // leaves no table (no names); a name that is not a plain file name reads nothing.
    void LoadDisplayTable(const std::string& sName, int32_t iMapType);
    void LoadParameterValueNames(const std::string& sName);
    bool HasDisplayTable() const { return m_apDisplayTables[0] != nullptr; }
    const std::vector<std::vector<std::string>>& GetValueNames() const { return m_vValueNames; }
    CQuorvelPluginCurve* GetCurveModel() const { return m_pCurveModel.get(); }

    int GetId() const { return m_iId; }
    const std::string& GetPath() const { return m_sPath; }
    const CQuorvelPluginPagetable& GetPageTable() const { return m_PageTable; }
    bool IsBypassed() const { return m_bBypassed; }
    bool IsRecognised() const { return m_bRecognised; }
    float GetThresholdValue() const { return m_fThresholdValue.load(std::memory_order_relaxed); }
    float GetInputGainTarget() const { return m_fInputGainTarget.load(std::memory_order_relaxed); }
    float GetOutputGainTarget() const { return m_fOutputGainTarget.load(std::memory_order_relaxed); }

protected:
    // The format's block over channel arrays of exactly the counts it reads
    // and writes (BlockInputs, BlockOutputs), every entry valid for iFrames.
    virtual void ProcessChannels(float** ppInputs, int iInputs, float** ppOutputs, int iOutputs, int iFrames,
                                 float** ppDryOutputs) = 0;
    // The channel counts the format's block reads and writes.
    virtual int BlockInputs() { return std::max(0, GetNumInputs()); }
    virtual int BlockOutputs() { return std::max(0, GetNumOutputs()); }
    // Silent inputs and dropped outputs for the channels a caller lacks, sized
    // for the plug-in's counts and block size; rebuilt on the control thread
    // after a load and after a change of block size or channel layout.
    void RebuildChannelScratch();
    // The latency as accepted (see kMaxHostedLatency).
    static int AcceptedLatency(int64_t iSamples);
    // A value for the hosted plug-in: 0..1, a NaN read as 0, so the plug-in
    // gets no value outside its range.
    static float UnitValue(float fValue) { return fValue >= 0.0f ? (fValue <= 1.0f ? fValue : 1.0f) : 0.0f; }

    struct DryDelayChannel {
        bool active = false;
        int length = 0;
        std::unique_ptr<float[]> storage;
        float* ring = nullptr;  // 32-byte aligned start inside storage
        int readPosition = 0;
        int writePosition = 0;
    };
    struct DryDelaySet {
        int latency = 0;
        std::vector<DryDelayChannel> channels;
    };

    // The threshold parameter's setter and texts, shared by both formats. A
    // value outside 0..1 is held at the nearer end and a NaN is refused, so
    // the gains stay between -40 and +40 dB.
    void SetThresholdValue(float fValue);
    static std::string ThresholdText(float fDb);
    // False for a text that reads as no number ("nan"); *pValue is then untouched.
    static bool ParseThresholdText(const std::string& sText, float* pValue);

    std::unique_ptr<float[]> m_apDisplayTables[5];
    std::size_t m_DisplayTableWords = 0;  // of the first table
    std::vector<std::vector<std::string>> m_vValueNames;
    std::unique_ptr<BinaryStreamReader> m_pReadBuffer;
    int m_iId;
    std::atomic<float> m_fTempo{-1.0f};
    std::atomic<bool> m_bPlaying{true};
    std::atomic<double> m_dPpqPosition{-1.0};
    CQuorvelPluginPagetable m_PageTable;
    std::vector<CQuorvelParamMapValue> m_vMappedParameters;
    bool m_bBypassed = false;
    std::atomic<IPluginResponder*> m_pTarget;
    std::string m_sPath;
    std::atomic<int> m_iBlockSize{0};
    // Written by control threads, read by the audio thread at its next block.
    std::atomic<float> m_fThresholdValue{0.5f};
    std::atomic<float> m_fInputGainTarget{1.0f};
    std::atomic<float> m_fOutputGainTarget{1.0f};
    float m_fInputGainNow = 1.0f;   // audio thread only
    float m_fOutputGainNow = 1.0f;  // audio thread only
    std::atomic<float> m_fThresholdOffset{0.0f};
    std::atomic<float> m_fNegatedThresholdOffset{0.0f};
    bool m_bRecognised = false;
    RetiringPointer<DryDelaySet> m_DryDelay;
    bool m_bIsClone = false;
    // Read by the display-data worker while a job of this plug-in runs.
    std::unique_ptr<CQuorvelPluginCurve> m_pCurveModel;

private:
    struct ChannelScratch {
        int frames = 0;
        int inputs = 0;
        int outputs = 0;
        std::unique_ptr<float[]> storage;  // inputs + outputs + outputs channels of frames
        std::vector<float*> inputPointers;
        std::vector<float*> outputPointers;
        std::vector<float*> dryPointers;
    };
    // Whether the caller's arrays hold every channel the block uses.
    static bool CoversChannels(float** ppChannels, int iGiven, int iNeeded);
    static void SilenceOutputs(float** ppOutputs, int iOutputs, int iFrames);

    RetiringPointer<ChannelScratch> m_ChannelScratch;
};
