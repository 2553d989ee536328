/*
 * Presents one loaded VST 2.4 plug-in through the CQuorvelPlugin interface, so callers never need
 * the binary interface underneath. A unique ID decides which of two opening sequences a plug-in
 * goes through. Requests to it are made through Dispatch, or through VendorCall for the private
 * ones, while calls from the plug-in arrive at one static callback. That callback belongs to no
 * instance, so the host object pointer is shared by the whole process. The VST 2.4 order applies:
 * open, set rate and block size, start, process, stop, close, and only then unload the library.
 */
#pragma once
// The host side of a VST 2.4 plug-in loaded as a sub-plug-in: opens its
// library, answers its host callback and drives its AEffect record. Plug-ins
// built on this framework (they answer "hasQuorvelExtensions") also get the
// private vendor-specific calls; no other plug-in is sent one.

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hosting/CQuorvelPlugin.h"
#include "hosting/IQuorvelPluginHostCallbacks.h"
#include "platform/vst2/Vst2Abi.h"

// The atomic and unique_ptr members make this type non-copyable, so Clone is the way to get a
// second instance. The caller owns what Clone returns.
class CQuorvelPluginVST2 : public CQuorvelPlugin
{
public:
    // VST 2.4 passes a bare char pointer for names and no length, so the plug-in cannot be told
    // this size. The room beyond the standard's short limit absorbs names that overrun it.
    static constexpr int kProgramNameCapacity = 1000;
    // Largest program chunk taken from a plug-in; larger answers give no state.
    static constexpr Vst2::IntPtr kMaxChunkBytes = 64 * 1024 * 1024;
    // Valid arguments to RecognisedId are therefore 0 to 57; 7 stands for "Rc07".
    static constexpr int kRecognisedIdCount = 58;
    // Unique IDs that open through the recognised-plug-in sequence: "Rc00".."Rc57".
    static int32_t RecognisedId(int i);
    // The smoothing step factor of the bypass for a sample rate.
    static float SmoothingCoefficient(int iRate);

    CQuorvelPluginVST2(int iId, IQuorvelPluginHostCallbacks* pCallbacks, IPluginResponder* pTarget);
    ~CQuorvelPluginVST2() override;

    // Static because the VST 2.4 entry point takes a plain function pointer with no user data.
    // Plug-ins commonly call it from inside that entry point, before the host has an AEffect to
    // match to an instance, so pEffect may be null or unknown here.
    static Vst2::IntPtr HostCallbackVST2(Vst2::AEffect* pEffect, Vst2::Int32 iOpcode, Vst2::Int32 iIndex,
                                         Vst2::IntPtr iValue, void* pPtr, float fOpt);
    // Clears the process-wide callbacks pointer when it is still `pCallbacks`.
    static void ClearHostCallbacks(IQuorvelPluginHostCallbacks* pCallbacks);
    // May return null. The atomic load protects the pointer value only, not the lifetime of the
    // object behind it.
    static IQuorvelPluginHostCallbacks* GetHostCallbacks() { return s_pCallbacks.load(); }

    void UnloadModule() override;
    void Close(bool bAlreadyStopped) override;
    void SetSampleRate(int iRate) override;
    void SetBlockSize(int iFrames) override;
    void SetChannelCounts(int iInputs, int iOutputs) override;
    void SetInternalValue(int iIndex, float fValue) override;
    void SetParameter(int iIndex, float fValue, bool bViaModule) override;
    void SetParameterOffset(int iIndex, float fOffset) override;
    void SendModuleValue(int iIndex, float fValue) override;
    float GetInternalValue(int iIndex, bool bMetersOnly) override;
    float GetParameter(int iIndex) override;
    int GetParameterCount() override;
    int VendorQuery1() override;
    int VendorQuery2() override;
    int GetModuleLatency() override;
    CQuorvelSignalMetering* GetModuleSignalMetering() override;
    std::string GetParameterLabel(int iIndex, int iMaxLength) override;
    std::string GetParameterDisplay(int iIndex, int iMaxLength) override;
    std::string GetParameterDisplayForValue(int iIndex, int iMaxLength, float fValue) override;
    bool ParseParameterText(int iIndex, const std::string& sText, float* pValue) override;
    std::string GetParameterName(int iIndex, int iMaxLength) override;
    int GetParameterSteps(int iIndex) override;
    int GetNumParameters() override;
    bool IsParameterStepped(int iIndex) override;
    bool CanParameterBeAutomated(int iIndex) override;
    int GetNumInputs() override;
    int GetNumOutputs() override;
    char* GetProgramNameBuffer(int* pCapacity) override;
    int* GetStatusWordPointer() override { return m_pStatusWord.get(); }
    // Dereferences without a check, so the status word must be allocated before this or
    // ClearStatusWord is called.
    int GetStatusWord() override { return *m_pStatusWord; }
    void ClearStatusWord() override { *m_pStatusWord = 0; }
    void Reset() override;
    void SetBypass(int iBypass) override;
    void SetEnabled(bool bOn) override;
    bool ModuleFlagQuery() override;
    int GetLatency() override;
    void AttachModuleBuffer(int iValue, void* pData) override;
    void AttachModelTableA(void* pData, int iSize) override;
    void AttachModelTableB(void* pData, int iSize) override;
    void AttachModulePointer(void* pData) override;
    bool IsEnabled() override;
    bool ReadModuleAnalyser(void* pA, void* pB, int iC, void* pD) override;
    bool ProgramsAreChunks() override;
    // A plug-in lends its chunk memory and may reuse it later, while the returned vector is the
    // caller's own. An answer above 67,108,864 bytes yields an empty one.
    std::vector<uint8_t> GetState() override;
    void SetState(const std::vector<uint8_t>& vBytes) override;
    void RefreshModuleEditor() override;
    bool IsSynth() override;
    bool HasSidechainInput() override;
    bool VendorQuery4(int iValue) override;
    int64_t VendorRequest(int32_t iIndex, int64_t iValue, void* pData, float fOpt) override;
    int GetModuleChannelFactor() override;
    int PostModelEvent(int iIndex, const void* pEvent) override;
    std::string GetBuildString() override;
    std::string GetVersionString() override;
    // Standard VST 2.4 carries parameters as floats from 0 to 1 and has no call for plain units,
    // so the conversion needs knowledge beyond the standard.
    float ToNormalizedValue(int iIndex, float fPlain) override;
    float ToPlainValue(int iIndex, float fNormalized) override;
    void LoadModuleImpulseResponses(void* pA, void* pB, int iC) override;
    void SetCustomNames(const std::vector<std::string>& vNames) override;
    std::vector<std::string> GetCustomNames() override;
    bool StateMatches(const std::string& sBytes, bool bFlag) override;
    void StoreAutomatedValue(int iIndex, float fValue) override;
    void SendHubMessage(const Quorvel::Interface::Hub::Message& message) override;
    void StopProcessing() override { Stop(); }
    void StartProcessing() override { Start(); }
    void ApplySpeakerArrangement() override;
    std::unique_ptr<CQuorvelPlugin> Clone() override;
    int Load(const std::string& sPath, int iSampleRate, bool bSkipSetup, int iBlockSize,
             const CQuorvelPluginPagetable* pPageTable) override;
    bool CalculateNativeDisplayData(float* pOut, const float* pIn, int iCount, int iMode,
                                    const float* pParameterValues, float* pMakeupRatio) override;
    int GetTailSize() override;
    bool HasVendorExtensions() override { return m_bFrameworkExtensions; }

    bool HasFrameworkExtensions() const { return m_bFrameworkExtensions; }
    bool HasNamedParameterExtension() const { return m_bNamedParameters; }
    bool IsStarted() const { return m_bStarted; }
    float GetSmoothingCoefficient() const { return m_fSmoothing.load(std::memory_order_relaxed); }
    Vst2::AEffect* GetEffect() const { return m_pEffect; }

protected:
    // VST 2.4 expects the plug-in to be switched on first and iFrames to stay within the block
    // size last announced to it.
    void ProcessChannels(float** ppInputs, int iInputs, float** ppOutputs, int iOutputs, int iFrames,
                         float** ppDryOutputs) override;

private:
    Vst2::IntPtr Dispatch(Vst2::Int32 iOpcode, Vst2::Int32 iIndex = 0, Vst2::IntPtr iValue = 0, void* pPtr = nullptr,
                          float fOpt = 0.0f);
    // A private call: only plug-ins of this framework get it; the others answer `iEmpty`.
    Vst2::IntPtr VendorCall(Vst2::Int32 iIndex, Vst2::IntPtr iValue, void* pPtr, float fOpt, Vst2::IntPtr iEmpty);
    // VST 2.4 does not oblige a plug-in to check indices. With 10 parameters, 0 to 9 are valid.
    bool IsParameterIndex(int iIndex) const;
    void Stop();
    void Start();
    void SetSpeakerArrangement(int iInputs, int iOutputs);
    void PrepareRate(int iRate);
    std::string CutText(const char* pText, int iMaxLength) const;
    void OpenPlain(int iSampleRate, int iBlockSize, bool bSkipSetup, int32_t iMapType);
    // Takes no bSkipSetup, unlike OpenPlain, so that choice cannot reach this sequence.
    void OpenRecognised(int iSampleRate, int iBlockSize, int32_t iMapType);
    // Multiplies every sample by ((1 - d) × c + d) with d the smoothed bypass.
    void ApplyTrim(float** ppChannels, int iChannels, int iFrames, float c, std::atomic<float>& state);
    // Ramps `gainNow` towards `target` sample by sample and applies it.
    static void ApplyRamp(float** ppChannels, int iChannels, int iFrames, float& gainNow, float target);

    // One pointer for all instances, which is why clearing compares first: an old host going away
    // must not wipe a newer one's registration.
    static std::atomic<IQuorvelPluginHostCallbacks*> s_pCallbacks;

    void* m_pLibrary = nullptr;
    // Points into memory the plug-in manages, so it is dead once the library is unloaded.
    Vst2::AEffect* m_pEffect = nullptr;
    bool m_bStarted = false;
    bool m_bNamedParameters = false;
    bool m_bFrameworkExtensions = false;
    char m_acProgramName[kProgramNameCapacity] = {};
    std::unique_ptr<int> m_pStatusWord;
    std::set<int32_t> m_RecognisedIds;
    std::vector<float> m_vBaseValues;
    // Neither vector is atomic, so resizing one must not overlap a read on another thread.
    std::vector<float> m_vOffsets;
    std::atomic<float> m_fBypassTarget{0.0f};
    std::atomic<float> m_fSmoothing{0.9992879f};
    std::atomic<float> m_fInputBypass{0.0f};
    // With c = 0.5, a smoothed bypass of 0 gives a gain of 0.5, 0.25 gives 0.75 × 0.5 + 0.25 =
    // 0.625, and 1 gives unity.
    std::atomic<float> m_fOutputBypass{0.0f};
};
