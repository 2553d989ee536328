#pragma once
// One plug-in instance as a VST 2.4 host sees it: the VST base joined with the
// parameter model. It owns the engine and the settings registry.
//
// Threads: processReplacing, processEvents, setParameter and getParameter come
// from host threads (the audio thread among them) and take no lock; every
// other dispatcher call takes the instance lock, which main-queue work of the
// instance takes too. Nothing the host calls lets an exception out (the VST
// layer's thunks catch), and every index from the host is checked here.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "Quorvel.Data.Morv.pb.h"

#include "core/CQuorvelModelWithEngine.h"
#include "core/QuorvelCoreGlobals.h"
#include "effect/AudioEffectX.h"
#include "effect/CQuorvelEffectVendor.h"
#include "engine/PluginFormatSettings.h"
#include "platform/LockFreeFifo.h"

class CQuorvelEffectProgram;
class CQuorvelEngine;
class CQuorvelSettings;

class IQuorvelPresetManager;
class CQuorvelLegacyChunkParser;
class CQuorvelModelPresetAccess;
class CQuorvelPresetManager;
class CQuorvelQCClient;

namespace Quorvel {
class CQuorvelEditor;
}
namespace Quorvel::Command::Plugin {
class SetupStreaminGUI;
}

// The model part of the effect.
using CQuorvelEffectModelBase = CQuorvelModelWithEngine;

// Channel configurations the effect offers, {inputs, outputs}.
struct QuorvelChannelConfig {
    int iInputs;
    int iOutputs;
};
inline constexpr QuorvelChannelConfig kQuorvelChannelConfigs[] = {{1, 1}, {2, 2}};

// Live effects of this module in the process.
int QuorvelEffectInstanceCount();

// Host ids from the host's product string.
enum QuorvelHostId : std::int32_t {
    kHostUnknown = 0,
    kHostLive = 1,
    kHostCubase = 2,
    kHostBidule = 3,
    kHostNoFullSetup = 4,
    kHostDigitalPerformer = 12,
    kHostMaschine = 14,
    kHostKompleteKontrol = 15,
    kHostSonar = 16,
    kHostPreSonus = 17,
    kHostArdour = 19,
    kHostReaper = 21,
    kHostNuendo = 23,
    kHostPluginDoctor = 24,
    kHostFruityWrapper = 25,
};
// reported: whether the host answered the product-string question.
std::int32_t IdentifyHost(const char* productString, bool reported);

// Rates above this, or not finite or below 1 Hz, are refused.
inline constexpr float kMaxSampleRate = 10000000.0f;
bool IsUsableSampleRate(float sampleRate);

// Maps one MIDI event onto the model's controller input; false for events that
// are not mapped (program changes, notes, other event types).
bool MapMidiEvent(const Vst2::VstEvent& event, std::int32_t& controller, float& value);

class CQuorvelEffect : public Vst2::AudioEffectX, public CQuorvelEffectModelBase {
public:
    static constexpr int kProgramNameLength = Vst2::kMaxProgNameLen;
    // Parameter names never take more of the host's buffer than this.
    static constexpr int kMaxParameterNameLength = 63;

    CQuorvelEffect(Vst2::HostCallback audioMaster, int fullSetup, CQuorvelEngine* engine,
                   const PluginFormatSettings* settings, int extraParameters);
    ~CQuorvelEffect() override;

    Vst2::IntPtr dispatcher(Vst2::Int32 opcode, Vst2::Int32 index, Vst2::IntPtr value, void* ptr,
                            float opt) override;
    // The instance lock is the model hub's handler mutex.
    std::recursive_mutex& GetInstanceLock() { return GetHandlerMutex(); }

    // --- Lifecycle, rate, size, bypass
    void open() override {}
    void close() override;
    void stopBeforeDelete() override;
    void suspend() override;
    void resume() override;
    void setSampleRate(float sampleRate) override;
    void setBlockSize(Vst2::Int32 blockSize) override;
    bool setBypass(bool onOff) override;

    // --- Capabilities, pins, speakers
    Vst2::Int32 canDo(const char* text) override;
    bool getInputProperties(Vst2::Int32 index, Vst2::VstPinProperties* properties) override;
    bool getOutputProperties(Vst2::Int32 index, Vst2::VstPinProperties* properties) override;
    bool setSpeakerArrangement(Vst2::VstSpeakerArrangement* input, Vst2::VstSpeakerArrangement* output) override;

    // --- Parameter texts and properties
    void getParameterName(Vst2::Int32 index, char* text) override;
    void getParameterLabel(Vst2::Int32 index, char* text) override;
    void getParameterDisplay(Vst2::Int32 index, char* text) override;
    bool getParameterProperties(Vst2::Int32 index, Vst2::VstParameterProperties* properties) override;
    bool string2parameter(Vst2::Int32 index, char* text) override;
    // The host's limit for parameter names.
    int ParameterNameLength() const;

    // --- State
    Vst2::Int32 getChunk(void** data, bool isPreset) override;
    Vst2::Int32 setChunk(void* data, Vst2::Int32 byteSize, bool isPreset) override;

    // --- Identity
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    Vst2::Int32 getVendorVersion() override;
    // The maker's host application's channel (and the Cockos extensions).
    Vst2::IntPtr vendorSpecific(Vst2::Int32 index, Vst2::IntPtr value, void* ptr, float opt) override;
    // One message to the host application through opcode 35: the host's
    // answer, or -1 for a message that serialises to nothing.
    std::int32_t SendToCompanionApplication(const Quorvel::Interface::Hub::Message& message) override;
    CQuorvelEffectVendor& GetVendor() { return m_Vendor; }
    Vst2::Int32 getVstVersion() override { return 2400; }
    Vst2::Int32 getPlugCategory() override { return Vst2::kPlugCategEffect; }
    Vst2::Int32 getGetTailSize() override { return 0; }
    Vst2::Int32 getCurrentMidiProgram(Vst2::Int32, void*) override { return -1; }
    Vst2::Int32 setTotalSampleToProcess(Vst2::Int32 value) override { return value; }

    // --- Audio, parameters, MIDI
    void processReplacing(float** inputs, float** outputs, Vst2::Int32 frames) override;
    void processDoubleReplacing(double**, double**, Vst2::Int32) override {}
    Vst2::Int32 processEvents(Vst2::VstEvents* events) override;
    void setParameter(Vst2::Int32 index, float value) override;
    float getParameter(Vst2::Int32 index) override;
    bool canParameterBeAutomated(Vst2::Int32 index) override;

    // --- Programs
    void setProgram(Vst2::Int32 program) override;
    Vst2::Int32 getProgram() override;
    void setProgramName(const char* name) override;
    void getProgramName(char* name) override;
    bool getProgramNameIndexed(Vst2::Int32 category, Vst2::Int32 index, char* text) override;

    // --- Program mirroring: the model's slot setters also store into the
    // current program while m_bMirrorToPrograms is set (no module has
    // sub-plug-in slots, so these stay inert in the deliverables).
    virtual bool SetSubPluginForProgram(const std::string& pluginId, const std::string& pageTable, std::int32_t slot,
                                        bool notify = true, bool option = false, std::int64_t context = 0);
    virtual void SetSubPluginNameForProgram(std::int32_t slot, const std::string& name);
    virtual void SetSlotDataForProgram(std::int32_t slot, const Bytes& data);
    bool SetSubPlugin(const std::string& pluginId, const std::string& pageTable, std::int32_t slot, bool notify = true,
                      bool option = false, std::int64_t context = 0) override {
        return SetSubPluginForProgram(pluginId, pageTable, slot, notify, option, context);
    }
    void SetSlotText(std::int32_t slot, const std::string& name) override { SetSubPluginNameForProgram(slot, name); }
    void SetSlotData(std::int32_t slot, const Bytes& data) override { SetSlotDataForProgram(slot, data); }
    // An extended-feature value also lands in the current program.
    virtual void SetValueForProgram(std::int32_t index, float value, bool notify);
    void SetExtValue(std::int32_t index, bool notify, float value) override { SetValueForProgram(index, value, notify); }

    // --- Own operations and the model's, answered by the effect
    // Audio thread: maps the block's MIDI events and queues the controller
    // values; the model's controller input (MIDI learn, mapped parameters,
    // automation) runs on the main queue, which DeliverMidiControllers drains.
    virtual void HandleMidiEvents(Vst2::VstEvents* events);
    // Main queue (tests call it directly): hands the queued values to the model.
    void DeliverMidiControllers();
    // The model's value setter leads into SetParameterBySource (source 1 the
    // host, 0 the plug-in), which stores through the model's own setter by
    // its qualified name and so never comes back here.
    void SetParameterValue(std::int32_t index, std::int32_t source, float value) override;
    // A plug-in change the host can automate goes out through the host and comes back as source 1.
    void AutomateParameter(std::int32_t index, float value) override;
    std::int32_t GetHostProgram() const override { return m_iCurProgram; }
    void BeginParameterEdit(std::int32_t index) override;
    void EndParameterEdit(std::int32_t index) override;
    virtual void AnnounceLatency();
    // The model's latency change reaches the host too.
    void UpdateLatency() override { AnnounceLatency(); }
    // In host mode 5 change notifications are held back (answering false)
    // until the set-up is complete, whichever call site raises them.
    bool NotifyChange(std::uint32_t bits) override;
    // Creates the preset manager once presets exist; answers it (null until then).
    virtual IQuorvelPresetManager* EnablePresetManager();
    // Called once the effect is fully built (by the factory): the preset
    // manager's worker may post to the hub from then on, never into an
    // effect still under construction.
    void StartPresetManager();
    // Creates the companion application's client and attaches it (observer,
    // then controller, which starts it). The set-up calls it when the build
    // switch is on; tests may call it on any complete effect. Not under the
    // instance lock.
    void AttachCompanionClient();
    CQuorvelQCClient* GetCompanionClient() const { return m_upCompanionClient.get(); }
    virtual void ApplyChannelConfiguration(int inputs, int outputs);
    virtual void ProcessFloatBlock(float** inputs, float** outputs, int frames, float** sidechain,
                                   int sidechainCount, Vst2::VstEvents* events) = 0;

    // The engine-backed model's one-time set-up: binds the engine, copies its
    // parameters into the model and creates the programs.
    void ModelWithEngineSetup(CQuorvelEngine* engine, int nameLength);
    // The set-up's step for a program's sub-plug-in entries: entry k fills the
    // model program's slot k (no module's programs carry any).
    void ApplyProgramEntries(std::int32_t program, const CQuorvelEffectProgram& source);

    // SetupStreaminGUI when the effect has an editor (no module has one on
    // this platform; tests call it directly): the macro-mapping flag into the
    // Project, the host application told (opcode 35, index 1), the module's
    // preset-manager rule, and the effect listed under its streaming host.
    // The editor's own steps belong to the editor.
    void StartStreamedEditor(const Quorvel::Command::Plugin::SetupStreaminGUI& command);
    bool HasEditor() const { return m_pEditor != nullptr; }
    // The streaming host the effect is listed under, -1 for none.
    int GetStreamingGuiId() const { return m_iStreamingGuiId; }

    std::int32_t GetHostIdentity() const { return m_iHostId; }
    int GetMaxInputs() const { return m_iMaxInputs; }
    int GetMaxOutputs() const { return m_iMaxOutputs; }
    bool HostHasCockosExtensions() const { return m_bHostCockosExtensions; }
    bool HostHasQuorvelExtensions() const { return m_bHostQuorvelExtensions; }
    bool HostHasCockosViewAsConfig() const { return m_bHostCockosViewAsConfig; }
    bool IsSetupComplete() const { return m_bSetupComplete; }
    // The instance's Morv record: built empty with the effect and kept as it
    // is; nothing in these builds fills or sends it.
    const Quorvel::Data::Morv::Morv& GetMorv() const { return m_Morv; }

protected:
    // Each live instance keeps the bundle's main-queue thread; the last one
    // gone lets it end, so the library can be unloaded.
    struct MainQueueReference {
        MainQueueReference();
        ~MainQueueReference();
        MainQueueReference(const MainQueueReference&) = delete;
        MainQueueReference& operator=(const MainQueueReference&) = delete;
    };

    // setChunk's second road, for bytes that are not our envelope: the flat
    // chunk earlier versions saved. A load empties the undo history, as every
    // load does; false, with the state and the undo history as they were,
    // when the chunk is refused or its load fails.
    bool LoadLegacyChunk(const void* data, Vst2::Int32 byteSize, bool isPreset) noexcept;
    // The apply step of that road, on its own so that a load failing part-way
    // can be shown: whatever it throws is taken back by the caller.
    virtual void ApplyLegacyChunk(const CQuorvelLegacyChunkParser& parser, CQuorvelModelPresetAccess& access,
                                  bool isPreset, bool makerHost);
    // The program keeps what its hosted plug-ins hold now (kind 0x20 when a
    // copy changed).
    void StoreSlotStatesInProgram(std::int32_t program);
    // resume's step for one parameter: the engine holds its host value again.
    void ResendHostValue(std::int32_t index);
    // Whether new values go in with the engine's model switched off: a model
    // that keeps a state image must not run half-updated, and with host
    // slots the host's map changes under it too.
    bool ModelOffWhileValuesChange();
    // Audio thread, before each block: what the build switches add (the
    // latency announcement, the host's time information into the engine and
    // the model). False when the block ends there: time information without
    // an engine processes nothing.
    bool PrepareBlock();
    // Whether {inputs, outputs} is an offered configuration, sidechain included.
    bool IsOfferedConfiguration(long inputs, long outputs) const;
    void FillPin(Vst2::VstPinProperties* properties, const char* labelFormat, const char* shortFormat,
                 const char* shortFormatNoBlank, int number, bool blank, int channels);

    MainQueueReference m_MainQueueReference;  // first member: released last
    // Construction runs under the instance lock, so main-queue work of the
    // model never meets a half-built effect; the most derived constructor
    // ends it with FinishConstruction.
    std::unique_lock<std::recursive_mutex> m_ConstructionLock;
    // Delivers what the set-up relayed to the main queue, then releases the lock.
    void FinishConstruction();
    // Owned here; the model holds the same engine and registry unowned.
    std::unique_ptr<CQuorvelEngine> m_upEngine;
    std::unique_ptr<CQuorvelSettings> m_upSettings;
    Quorvel::CQuorvelEditor* m_pEditor = nullptr;
    int m_iMaxInputs = 0;
    int m_iMaxOutputs = 0;
    float m_fHostTempo = -1.0f;
    // The last saved chunk: the host reads it until the next getChunk.
    std::string m_ChunkBytes;
    bool m_bHostCockosExtensions = false;
    // Read without the lock by the host application's audio-thread calls.
    std::atomic<bool> m_bHostQuorvelExtensions{false};
    bool m_bHostCockosViewAsConfig = false;
    // What the audio thread took for the block it runs: the host's or the
    // host application's events, and the transport record (see m_Vendor).
    int m_iExtendedEventCount = 0;
    Vst2::VstEvents* m_pPendingEvents = nullptr;
    void* m_pExtendedTransport = nullptr;
    bool m_bMirrorToPrograms = true;
    bool m_bSetupComplete = false;
    int m_iStreamingGuiId = -1;
    Quorvel::Data::Morv::Morv m_Morv;  // on the heap with the effect, no arena
    std::regex m_ChannelRegex;
    // Controller values from the audio thread (one writer) to the main queue
    // (readers serialised by the instance lock); a full ring drops values.
    struct MidiControllerValue {
        std::int32_t controller;
        float value;
    };
    static constexpr int kMidiRingSize = 512;
    LockFreeFifo m_MidiFifo{kMidiRingSize};
    std::array<MidiControllerValue, kMidiRingSize> m_aMidiRing{};
    std::uint64_t m_uMidiTimer = 0;
    std::unique_ptr<CQuorvelPresetManager> m_upPresetManager;
    std::unique_ptr<CQuorvelQCClient> m_upCompanionClient;
    bool m_bPresetManagerMayStart = false;  // set by the factory before the host has the effect
    std::int32_t m_iHostId = kHostUnknown;
    CQuorvelEffectVendor m_Vendor{*this};
};
