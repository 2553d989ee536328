#pragma once
// The host side of a VST 3 plug-in loaded as a sub-plug-in: creates its
// component, controller and processor from the bundle's factory and answers
// the plug-in as its component handler and host application.
//
// Threads: parameter values cross between the control threads, the audio
// thread and the main thread only through PendingValueCells. Load and the
// set-up calls must not overlap Process on the same object.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "hosting/CQuorvelPlugin.h"
#include "hosting/vst3/CQuorvelVST3HostObjects.h"
#include "hosting/vst3/Vst3Abi.h"

struct VST3ModuleEntry;

namespace Quorvel::OS {
class IAsyncService;
}

// The framework's own extension of its VST 3 controllers: a value's level in dB.
class IQuorvelVST3Extension : public Vst3::FUnknown
{
public:
    virtual double GetValueLevel(Vst3::int32 index, bool metersOnly) = 0;
};
inline constexpr Vst3::Uid kIQuorvelVST3ExtensionIid = Vst3::MakeUid(0x8E3C292C, 0x95924F9D, 0xB2590B1E, 0x100E4198);

// A normalised value and its pending flag in one atomic word, exchanged whole:
// a value written twice before it is taken is delivered once, the later one.
class PendingValueCell
{
public:
    void Put(float value) { m_Word.exchange(Pack(value, true), std::memory_order_acq_rel); }
    // True with the value when one was pending; the cell is empty afterwards.
    bool Take(float& value)
    {
        const uint64_t old = m_Word.exchange(0, std::memory_order_acq_rel);
        if ((old >> 32) == 0)
            return false;
        const auto bits = static_cast<uint32_t>(old);
        std::memcpy(&value, &bits, sizeof value);
        return true;
    }
    bool IsPending() const { return (m_Word.load(std::memory_order_acquire) >> 32) != 0; }
    void Clear() { m_Word.store(0, std::memory_order_release); }

private:
    static uint64_t Pack(float value, bool pending)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return (static_cast<uint64_t>(pending) << 32) | bits;
    }
    std::atomic<uint64_t> m_Word{0};
};
static_assert(std::atomic<uint64_t>::is_always_lock_free);

class CQuorvelPluginVST3 : public CQuorvelPlugin,
                           public Vst3::IComponentHandler,
                           public Vst3::IComponentHandler2,
                           public Vst3::IHostApplication
{
public:
    CQuorvelPluginVST3(int iId, CQuorvelPluginMux* pMux, IPluginResponder* pTarget);
    ~CQuorvelPluginVST3() override;

    // The load path up to and including its last ".vst3"; the whole path
    // when there is none or it is shorter than 5 characters.
    static std::string BundlePathOf(const std::string& sPath);

    // --- Hosted plug-in ---
    void UnloadModule() override {}
    void Close(bool) override { StopProcessing(); }
    void SetSampleRate(int iRate) override;
    void SetBlockSize(int iFrames) override;
    void SetChannelCounts(int, int) override {}
    void SetInternalValue(int, float) override {}
    void SetParameter(int iIndex, float fValue, bool bViaModule) override;
    void SetParameterOffset(int, float) override {}
    void SendModuleValue(int, float) override {}
    float GetInternalValue(int iIndex, bool bMetersOnly) override;
    float GetParameter(int iIndex) override;
    int GetParameterCount() override;
    int VendorQuery1() override { return 0; }
    int VendorQuery2() override { return -1; }
    int GetModuleLatency() override { return -1; }
    CQuorvelSignalMetering* GetModuleSignalMetering() override { return nullptr; }
    std::string GetParameterLabel(int iIndex, int iMaxLength) override;
    std::string GetParameterDisplay(int iIndex, int iMaxLength) override;
    std::string GetParameterDisplayForValue(int iIndex, int iMaxLength, float fValue) override;
    bool ParseParameterText(int iIndex, const std::string& sText, float* pValue) override;
    std::string GetParameterName(int iIndex, int iMaxLength) override;
    int GetParameterSteps(int iIndex) override;
    int GetNumParameters() override { return 0; }
    bool IsParameterStepped(int iIndex) override;
    bool CanParameterBeAutomated(int iIndex) override;
    int GetNumInputs() override;
    int GetNumOutputs() override;
    char* GetProgramNameBuffer(int*) override { return nullptr; }
    int* GetStatusWordPointer() override { return nullptr; }
    int GetStatusWord() override { return 0; }
    void ClearStatusWord() override {}
    void Reset() override;
    void SetBypass(int iBypass) override;
    void SetEnabled(bool) override {}
    bool ModuleFlagQuery() override { return false; }
    int GetLatency() override;
    void AttachModuleBuffer(int, void*) override {}
    void AttachModelTableA(void*, int) override {}
    void AttachModelTableB(void*, int) override {}
    void AttachModulePointer(void*) override {}
    bool IsEnabled() override { return true; }
    bool ReadModuleAnalyser(void*, void*, int, void*) override { return false; }
    bool ProgramsAreChunks() override { return true; }
    std::vector<uint8_t> GetState() override;
    void SetState(const std::vector<uint8_t>& vBytes) override;
    void RefreshModuleEditor() override {}
    bool IsSynth() override { return false; }
    bool HasSidechainInput() override;
    bool VendorQuery4(int) override { return false; }
    int GetModuleChannelFactor() override { return 1; }
    int PostModelEvent(int, const void*) override { return 0; }
    std::string GetBuildString() override { return {}; }
    std::string GetVersionString() override { return m_sVersion; }
    float ToNormalizedValue(int, float) override { return 0.0f; }
    float ToPlainValue(int, float) override { return 0.0f; }
    void LoadModuleImpulseResponses(void*, void*, int) override {}
    void SetCustomNames(const std::vector<std::string>&) override {}
    std::vector<std::string> GetCustomNames() override { return {}; }
    bool StateMatches(const std::string& sBytes, bool bFlag) override;
    void StoreAutomatedValue(int, float) override {}
    void SendHubMessage(const Quorvel::Interface::Hub::Message&) override {}
    void StopProcessing() override;
    void StartProcessing() override;
    void ApplySpeakerArrangement() override;
    std::unique_ptr<CQuorvelPlugin> Clone() override;
    int Load(const std::string& sPath, int iSampleRate, bool bSkipSetup, int iBlockSize,
             const CQuorvelPluginPagetable* pPageTable) override;
    bool CalculateNativeDisplayData(float*, const float*, int, int, const float*, float*) override { return false; }
    int GetTailSize() override;
    bool HasVendorExtensions() override { return false; }

    // --- Towards the plug-in: FUnknown of all three host interfaces ---
    Vst3::tresult queryInterface(const Vst3::TUID iid, void** obj) override;
    Vst3::uint32 addRef() override { return 1; }
    Vst3::uint32 release() override { return 1; }
    // IComponentHandler
    Vst3::tresult beginEdit(Vst3::ParamID) override { return Vst3::kResultOk; }
    Vst3::tresult performEdit(Vst3::ParamID id, Vst3::ParamValue valueNormalized) override;
    Vst3::tresult endEdit(Vst3::ParamID) override { return Vst3::kResultOk; }
    Vst3::tresult restartComponent(Vst3::int32 flags) override;
    // IComponentHandler2
    Vst3::tresult setDirty(Vst3::TBool) override { return Vst3::kNotImplemented; }
    Vst3::tresult requestOpenEditor(Vst3::FIDString) override { return Vst3::kNotImplemented; }
    Vst3::tresult startGroupEdit() override { return Vst3::kNotImplemented; }
    Vst3::tresult finishGroupEdit() override { return Vst3::kNotImplemented; }
    // IHostApplication
    Vst3::tresult getName(Vst3::String128 name) override;
    Vst3::tresult createInstance(Vst3::TUID cid, Vst3::TUID iid, void** obj) override;

    // For the parameter forwarder (main thread): the processor's output
    // values since the last call go to the controller.
    void ForwardOutputValues();
    // The first block with output changes has raised this flag.
    bool HasOutputChanges() const { return m_bFirstChangesPosted.load(std::memory_order_acquire); }
    bool IsRegistered() const { return m_bRegistered.load(std::memory_order_acquire); }
    void MarkRegistered() { m_bRegistered.store(true, std::memory_order_release); }
    const std::string& GetClassIdText() const { return m_sClassId; }
    bool HasSeparateController() const { return m_bSeparateController; }

protected:
    void ProcessChannels(float** ppInputs, int iInputs, float** ppOutputs, int iOutputs, int iFrames,
                         float** ppDryOutputs) override;
    int BlockInputs() override;
    int BlockOutputs() override;

private:
    int FindIndex(Vst3::ParamID id) const;
    bool IsValidIndex(int iIndex) const
    {
        return iIndex >= 0 && iIndex < static_cast<int>(m_vParameterInfos.size());
    }
    void ApplySetup();
    bool FindEditController(const VST3ModuleEntry& entry);
    void ConnectComponentAndController();
    void BuildParameterTable();
    void ActivateAudioBuses(Vst3::BusDirection direction, std::vector<Vst3::AudioBusBuffers>& buses);
    void ApplyClassInfoToPagetable(const VST3ModuleEntry& entry);
    static int ChannelSum(const std::vector<Vst3::AudioBusBuffers>& buses);
    void RunBlock(float** ppInputs, int iInputs, float** ppOutputs, int iOutputs, int iFrames, float** ppDryOutputs);
    // The host's outputs (and dry outputs) when the plug-in cannot run this block.
    void PassThrough(float** ppInputs, int iInputs, float** ppOutputs, int iOutputs, int iFrames,
                     float** ppDryOutputs);
    void JoinForwarder();
    void LeaveForwarder();
    void Ramp(float** ppChannels, int iChannels, int iFrames, float& gainNow, float target);

    std::string m_sBundlePath;
    const VST3ModuleEntry* m_pEntry = nullptr;
    Vst3::IComponent* m_pComponent = nullptr;
    Vst3::IAudioProcessor* m_pProcessor = nullptr;
    Vst3::IEditController* m_pController = nullptr;
    Vst3::IConnectionPoint* m_pComponentConnection = nullptr;
    Vst3::IConnectionPoint* m_pControllerConnection = nullptr;
    IQuorvelVST3Extension* m_pExtension = nullptr;
    Vst3::ProcessSetup m_Setup{Vst3::kRealtime, Vst3::kSample32, 512, 44100.0};
    bool m_bSeparateController = false;
    // What initialize answered: a plug-in is only told to terminate (or go
    // inactive) after it was initialised; a refused load may stop before.
    bool m_bComponentInitialised = false;
    bool m_bControllerInitialised = false;
    std::vector<Vst3::ParameterInfo> m_vParameterInfos;
    int m_iBypassIndex = -1;
    std::unordered_map<Vst3::ParamID, int> m_IdMap;
    std::unique_ptr<PendingValueCell[]> m_pInputCells;
    std::unique_ptr<PendingValueCell[]> m_pOutputCells;
    size_t m_iCellCount = 0;
    CQuorvelVST3HostParameterChanges m_InputChanges;
    CQuorvelVST3HostParameterChanges m_OutputChanges;
    std::atomic<bool> m_bFirstChangesPosted{false};
    // Set while a block runs: GetState's own 0-frame block and the audio
    // thread's never run the plug-in at the same time.
    std::atomic<bool> m_bInProcess{false};
    // The thread of the last block (none before the first).
    std::atomic<std::thread::id> m_AudioThread{};
    std::atomic<bool> m_bRegistered{false};
    bool m_bJoined = false;  // in the forwarder, as member or watched
    Quorvel::OS::IAsyncService* m_pAsyncService = nullptr;
    std::vector<Vst3::AudioBusBuffers> m_vInputBuses;
    std::vector<Vst3::AudioBusBuffers> m_vOutputBuses;
    std::string m_sVersion;
    std::string m_sClassId;
    bool m_bProcessingStopped = true;
    std::vector<float> m_vAutomatedValues;
};
