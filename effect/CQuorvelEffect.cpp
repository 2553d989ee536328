#include "effect/CQuorvelEffect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Quorvel.Command.Plugin.SetupStreamingGUI.pb.h"

#include "effect/CQuorvelEffectProgram.h"
#include "effect/CQuorvelEffectSetup.h"
#include "presets/CQuorvelModelPresetAccess.h"
#include "presets/CQuorvelPresetManager.h"
#include "presets/LegacyProgramFile.h"
#include "core/CQuorvelVersion.h"
#include "core/ModuleHooks.h"
#include "core/Project.h"
#include "effect/QuorvelEffectConfig.h"
#include "effect/QuorvelStreamingDisplays.h"
#include "engine/CQuorvelEngine.h"
#include "link/CQuorvelQCClient.h"
#include "multi/CQuorvelEngineMulti.h"
#include "platform/QuorvelAsyncService.h"
#include "platform/QuorvelCommon.h"
#include "platform/QuorvelMainQueue.h"
#include "platform/QuorvelText.h"
#include "platform/settings/CQuorvelSettings.h"
#include "state/SnapshotCodec.h"

namespace {

std::atomic<int> g_iInstanceCount{0};

constexpr std::uint32_t kChangeSubPluginSlots = 0x20;
// How often the main queue hands queued MIDI controller values to the model.
constexpr std::int32_t kMidiDeliveryPeriodMs = 10;
constexpr std::uint32_t kChangeHostId = 0x2000;
constexpr std::uint32_t kChangeProgramSelected = 0x10000;
// Extended features of the multi engine (the chain's processing blocks).
constexpr int kExtendedFeatureCount = 20;

struct HostRow {
    const char* text;
    std::int32_t id;
};
// First match wins; the tests are case-sensitive substring tests.
constexpr HostRow kHostTable[] = {
    {"Live", kHostLive},
    {"Cubase", kHostCubase},
    {"PreSonus VST2 Host", kHostPreSonus},
    {"Bidule", kHostBidule},
    {"Maschine", kHostMaschine},
    {"Komplete Kontrol", kHostKompleteKontrol},
    {"SONAR", kHostSonar},
    {"Mixbus", kHostArdour},
    {"Mixbus32C", kHostArdour},
    {"Ardour", kHostArdour},
    {"reaper", kHostReaper},
    {"REAPER", kHostReaper},
    {"Nuendo", kHostNuendo},
    {"PluginDoctor", kHostPluginDoctor},
    {"Fruity Wrapper", kHostFruityWrapper},
};

// Every non-audio call runs under the instance lock; these come from the
// audio thread (or any host thread) and must not wait. The host application
// hands a block's events and transport on its audio thread; both only store
// into atomics.
bool IsLockFreeCall(Vst2::Int32 opcode, Vst2::Int32 index) {
    if (opcode == Vst2::effVendorSpecific)
        return index == Quorvel::CQuorvelVendorChannel::kSetEvents ||
               index == Quorvel::CQuorvelVendorChannel::kSetTransport;
    return opcode == Vst2::effProcessEvents || opcode == Vst2::effStartProcess || opcode == Vst2::effStopProcess;
}

}  // namespace

int QuorvelEffectInstanceCount() {
    return g_iInstanceCount.load();
}

std::int32_t IdentifyHost(const char* productString, bool reported) {
    if (!productString)
        return kHostUnknown;
    if (reported) {
        for (const HostRow& row : kHostTable)
            if (std::strstr(productString, row.text))
                return row.id;
        return kHostUnknown;
    }
    if (std::strncmp(productString, "Mixbus", 6) == 0 || std::strncmp(productString, "Ardour", 6) == 0)
        return kHostArdour;
    if (std::strstr(productString, "DigitalPerformer"))
        return kHostDigitalPerformer;
    return kHostUnknown;
}

CQuorvelEffect::MainQueueReference::MainQueueReference() {
    CQuorvelMainQueue::Acquire();
}

// With host slots the host sees the process-wide count of slots.
static int HostVisibleParameterCount(CQuorvelEngine* engine) {
    if (kHostSlotRemapping)
        return g_iHostSlotCount;
    return engine ? engine->GetNumParameters() : 0;
}

CQuorvelEffect::MainQueueReference::~MainQueueReference() {
    CQuorvelMainQueue::Release();
}

CQuorvelEffect::CQuorvelEffect(Vst2::HostCallback audioMaster, int fullSetup, CQuorvelEngine* engine,
                               const PluginFormatSettings* settings, int extraParameters)
    : AudioEffectX(audioMaster, kQuorvelProgramCount, HostVisibleParameterCount(engine) + extraParameters),
      CQuorvelEffectModelBase(settings ? *settings : PluginFormatSettings{}),
      m_ConstructionLock(GetHandlerMutex()),
      m_upEngine(engine),
      m_ChannelRegex("^([0-9]+)in([0-9]+)out$", std::regex::ECMAScript) {
    RunOneTimeEffectSetUp();
    // Undo, state slots and the clipboard capture and apply through the state code.
    InstallSnapshotCodec();
    GetSnapshotCodec().m_pReadDefaultProgram = &ReadDefaultProgramFile;
    // The factory's record dies with the factory: the engine reads the model's copy.
    if (m_upEngine)
        m_upEngine->SetFormatSettings(&m_FormatSettings);

    if (fullSetup) {
        SettingsModuleHooks hooks = Quorvel::ModuleSettingsHooks();
        hooks.setPluginFormatType = [](int32_t type) { Quorvel::SetPluginFormatType(type); };
        hooks.sidechainSupportEnabled = &QuorvelSidechainSupport();
        m_upSettings = std::make_unique<CQuorvelSettings>(0, &m_FormatSettings.m_bSubPluginFlag, std::move(hooks));
        SetSettings(m_upSettings.get());
        if (m_FormatSettings.m_bMultiEngine)
            ReadOutputLufsTarget();
        ReadLockedParameterSettings();
        ReadPresetPackSettings();
    }

    for (const QuorvelChannelConfig& config : kQuorvelChannelConfigs) {
        // A configuration wider than stereo counts as square.
        const bool square = config.iInputs > 2 || config.iOutputs > 2;
        const int larger = std::max(config.iInputs, config.iOutputs);
        m_iMaxInputs = std::max(m_iMaxInputs, square ? larger : config.iInputs);
        m_iMaxOutputs = std::max(m_iMaxOutputs, square ? larger : config.iOutputs);
    }
    setNumInputs(m_iMaxInputs);
    setNumOutputs(m_iMaxOutputs);
    SetNumInputs(m_iMaxInputs);
    SetNumOutputs(m_iMaxOutputs);

    if (fullSetup && m_upSettings && QuorvelSidechainSupport().load())
        DefineSidechainSetting(*m_upSettings, QuorvelSidechainSupport());

    if (fullSetup) {
        char product[Vst2::kMaxProductStrLen + 1] = {};
        const bool reported = getHostProductString(product);
        m_iHostId = IdentifyHost(product, reported);
        SetHostId(m_iHostId);
        NotifyChange(kChangeHostId);
    } else {
        // The effect's own id only: without the host's answer the model keeps
        // its host id and hears of no change.
        m_iHostId = kHostNoFullSetup;
    }

    if (fullSetup) {
        canProcessReplacing(true);
        setInitialDelay(0);
        if (m_upEngine)
            m_upEngine->SetHostFlag(true);
        if constexpr (QuorvelEffectConfig::kDeclareSynth)
            isSynth(true);
        if (QuorvelSidechainSupport().load()) {
            setNumInputs(2 * m_iMaxInputs);
            SetNumSidechainInputs(m_iMaxInputs);
        }
        m_pEditor = Quorvel::CreateModuleEditor(this, m_iHostId, static_cast<CQuorvelEffectModelBase*>(this), nullptr);
        setEditorFlag(m_pEditor != nullptr);
    }

    programsAreChunks(true);
    m_fHostTempo = -1.0f;
    m_bHostCockosExtensions = false;
    m_bHostQuorvelExtensions = false;
    ++g_iInstanceCount;
}

void CQuorvelEffect::StartStreamedEditor(const Quorvel::Command::Plugin::SetupStreaminGUI& command) {
    if (Project* project = GetProject())
        project->SetMacroMappingSupported(command.support_macro_mapping());
    callHost(Vst2::audioMasterVendorSpecific, 1, 0, nullptr, 0.0f);
    const bool makerHost = m_FormatSettings.m_iHostMode == kHostModeMakerHost;
    if (Quorvel::ModuleWantsStreamingPresetManager(1, command.streaming_host(), makerHost))
        EnablePresetManager();
    QuorvelStreamingDisplays::Add(command.streaming_host(), this);
    m_iStreamingGuiId = command.streaming_host();
}

void CQuorvelEffect::FinishConstruction() {
    if (!m_ConstructionLock.owns_lock())
        return;
    m_uMidiTimer = CQuorvelMainQueue::AddTimer(this, kMidiDeliveryPeriodMs, [this] { DeliverMidiControllers(); });
    CollectRelayedChanges();
    m_ConstructionLock.unlock();
    // Complete now: broadcasts may reach the instance, and the client's hub
    // handlers and network client meet no half-built effect.
    JoinHubMux();
    if constexpr (QuorvelEffectConfig::kEnableCompanionClient)
        AttachCompanionClient();
}

void CQuorvelEffect::AttachCompanionClient() {
    if (m_upCompanionClient)
        return;
    m_upCompanionClient = std::make_unique<CQuorvelQCClient>();
    AddObserver(&m_upCompanionClient->Observer());
    AddController(&m_upCompanionClient->Controller());
}

void CQuorvelEffect::stopBeforeDelete() {
    // Not under the instance lock: a running delivery may be waiting for it.
    // The companion client goes first: its network deliveries and hub
    // handlers drive the model. Then the preset manager, before the timers
    // and the main-queue service its worker's notices would use.
    if (m_upCompanionClient) {
        RemoveController(&m_upCompanionClient->Controller());
        RemoveObserver(&m_upCompanionClient->Observer());
        m_upCompanionClient.reset();
    }
    if (m_upPresetManager) {
        SetPresetManager(nullptr);
        m_upPresetManager->StopHandlingNotices();
        RemoveController(&m_upPresetManager->Controller());
        RemoveObserver(&m_upPresetManager->Observer());
        m_upPresetManager.reset();
    }
    if (m_uMidiTimer != 0) {
        CQuorvelMainQueue::RemoveTimer(m_uMidiTimer);
        m_uMidiTimer = 0;
    }
    CQuorvelMainQueue::CancelOwner(this);
    // Leaves the hub multiplexer too, so no broadcast reaches the object while
    // its destructors switch it from class to class.
    StopBackgroundWork();
}

CQuorvelEffect::~CQuorvelEffect() {
    // A set-up that failed still holds the instance lock; main-queue work
    // waiting for it must be able to finish before the waits below.
    if (m_ConstructionLock.owns_lock())
        m_ConstructionLock.unlock();
    stopBeforeDelete();
    const int remaining = --g_iInstanceCount;
    if (m_iStreamingGuiId >= 0) {
        // Out of every list it joined (streaming host 0 and an earlier host
        // included), so the registry keeps no pointer to a deleted effect.
        for (const std::int32_t emptied : QuorvelStreamingDisplays::Remove(this))
            Quorvel::OnStreamingDisplayEnded(emptied);
        m_iStreamingGuiId = -1;
    }
    if (remaining == 0)
        Quorvel::OnLastInstanceGone();
    m_bHostReportsEnabled = false;
    m_bBumpChangeCounter = false;
    if (m_pEditor) {
        Quorvel::OnEditorClosing(m_pEditor);
        m_pEditor = nullptr;
    }
    // Timers and main-queue work of the model may reach the engine and the
    // settings: they stopped above, and the model forgets both before they go.
    AttachEngine(nullptr);
    m_upEngine.reset();
    SetSettings(nullptr);
    m_upSettings.reset();
    Quorvel::OnEffectDestroyed();
}

Vst2::IntPtr CQuorvelEffect::dispatcher(Vst2::Int32 opcode, Vst2::Int32 index, Vst2::IntPtr value, void* ptr,
                                        float opt) {
    if (IsLockFreeCall(opcode, index))
        return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    std::lock_guard<std::recursive_mutex> lock(GetInstanceLock());
    return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
}

bool CQuorvelEffect::NotifyChange(std::uint32_t bits) {
    if (m_FormatSettings.m_iHostMode == kHostModeMakerHost && !m_bSetupComplete)
        return false;
    return CQuorvelEffectModelBase::NotifyChange(bits);
}

IQuorvelPresetManager* CQuorvelEffect::EnablePresetManager() {
    if (!m_upPresetManager) {
        m_upPresetManager = std::make_unique<CQuorvelPresetManager>(static_cast<CQuorvelModelHub*>(this));
        AddObserver(&m_upPresetManager->Observer());
        AddController(&m_upPresetManager->Controller());
        SetPresetManager(m_upPresetManager.get());
        if (m_bPresetManagerMayStart)
            m_upPresetManager->Start();
    }
    return GetPresetManager();
}

void CQuorvelEffect::StartPresetManager() {
    m_bPresetManagerMayStart = true;
    if (m_upPresetManager)
        m_upPresetManager->Start();
}

void CQuorvelEffect::ModelWithEngineSetup(CQuorvelEngine* engine, int nameLength) {
    if (!engine)
        return;
    const bool makerHost = m_FormatSettings.m_iHostMode == kHostModeMakerHost;
    // The maker's host application wakes the hub itself.
    if (!makerHost)
        SetAsyncService(Quorvel::OS::CreateAsyncService());
    ResetUndoHistory();

    AttachEngine(engine);
    m_vecMeterValues.resize(static_cast<std::size_t>(std::max(0, engine->GetParameterTotal(0))), 0.0f);
    SetUpHostSlots();

    SetProgramCount(kQuorvelProgramCount);
    const int parameterCount = engine->GetNumParameters();
    SetNumParameters(parameterCount);
    SetNumMeterValues(engine->GetParameterTotal(1));
    SetNumMatrixColumns(engine->GetMatrixColumnCount());
    SetNumSubPluginSlots(engine->GetSubPluginCount());
    // The chain's positions fill the slots (the single engine has none).
    auto* multi = dynamic_cast<CQuorvelEngineMulti*>(engine);
    if (multi) {
        const std::vector<CQuorvelHWSubSystem> positions = multi->GetPositions();
        for (int k = 0; k < static_cast<int>(positions.size()); ++k)
            SetSubPlugin(positions[k].m_sPluginId, positions[k].m_sMapName, k, false, false, 0);
    }
    for (int i = 0; i < parameterCount; ++i) {
        SetParameterName(i, engine->GetParameterName(i, -1));
        const float value = engine->GetParameterValue(i);
        CQuorvelModelWithEngine::SetParameterValue(i, 1, value);
        SetDefaultValue(i, value);
    }
    // The extended features are the processing blocks' first parameters.
    const bool extended = m_FormatSettings.m_bMultiEngine && multi != nullptr;
    if (extended) {
        SetNumExtendedFeatures(kExtendedFeatureCount);
        SetNumEngineValues(kExtendedFeatureCount);
        for (int j = 0; j < kExtendedFeatureCount; ++j) {
            const float value = multi->GetSlotParameterValue(j);
            SetExtValue(j, false, value);
            SetExtDefault(j, value);
            SetExtFactoryValue(j, value);
            SetExtName(j, multi->GetSlotParameterName(j));
            SetExtName2(j, multi->GetSlotParameterLabel(j));
        }
    }

    std::vector<std::unique_ptr<CQuorvelEffectProgram>> programs = CreatePrograms(kQuorvelProgramCount, nameLength);
    SetProgramCount(static_cast<std::int32_t>(programs.size()));
    for (int o = 0; o < static_cast<int>(programs.size()); ++o) {
        const CQuorvelEffectProgram& program = *programs[o];
        if (std::strcmp(program.Name(), "Init") == 0) {
            char name[CQuorvelEffectProgram::kNameCapacity + 1];
            std::snprintf(name, sizeof name, "%s %d", program.Name(), o + 1);
            SetProgramName(o, name);
        } else {
            SetProgramName(o, program.Name());
        }
        // A module table shorter than the engine's list leaves the rest at the engine's defaults.
        const std::vector<float>& values = program.Values();
        for (int i = 0; i < GetParameterCount(); ++i)
            SetProgramValue(o, i, i < static_cast<int>(values.size()) ? values[i] : GetDefaultValue(i));
        ApplyProgramEntries(o, program);
        if (extended)
            for (int j = 0; j < kExtendedFeatureCount; ++j)
                SetProgramExtValue(o, j, false, GetExtValue(j));
    }
    programs.clear();

    // The EQ probes' display-data curves: the current model's, with the
    // host's values; the curve hook runs only for a flag byte of 0.
    engine->SetMeteringCallback([this](float* output, const float* frequencies, int count, int, int item,
                                       unsigned char* flag) {
        return DrawDisplayData(output, frequencies, count, item, flag == nullptr || *flag == 0);
    });

    if (makerHost) {
        g_bStateSlotsEnabled = true;
        m_FormatSettings.m_iSlotCount = QuorvelEffectConfig::kSlotCountHostApplication;
    }
    // The collection starts unchosen (-1); the set-up settles it on 0.
    if (GetSubSystemCollection() != 0)
        SetSubSystemCollection(0);
    SetInitialSnapshot(TakeSnapshot());
    if (g_bStateSlotsEnabled)
        StoreSnapshotInEverySlot();

    if (!makerHost) {
        if (Project* project = GetProject())
            project->OnProgramsCreated(this);
        const std::string defaultPreset =
            ReadPreferenceString("DEFAULT_PRESET_UUID", "", Quorvel::CurrentModule().productName);
        SetDefaultPresetUUID(defaultPreset);
        // The start-up preset: the user's default, else the program file's choice.
        m_bLoadingDefaultPreset = true;
        try {
            CQuorvelModelPresetAccess access(*this);
            ImportLegacyProgramFile(access, GetAddedPresetPacks(), defaultPreset);
        } catch (...) {
        }
        m_bLoadingDefaultPreset = false;
    }

    RecordUndoSnapshot();
    // From here on changes arm the debounce timers.
    SetPresetModifiedTimerSuspended(false);
    SetRestoringState(false);
}

void CQuorvelEffect::ApplyProgramEntries(std::int32_t program, const CQuorvelEffectProgram& source) {
    const auto& entries = source.Entries();
    for (std::int32_t k = 0; k < static_cast<std::int32_t>(entries.size()); ++k) {
        const CQuorvelEffectProgramEntry& entry = *entries[static_cast<std::size_t>(k)];
        SetProgramSlotPlugin(program, entry.sPluginId, entry.sPageTable, k);
        SetProgramSlotText(program, entry.sName, k);
        if (entry.sSlotDataBase64.empty())
            continue;
        // Text that is no Base64 leaves the slot's data as it was.
        const Bytes data = QuorvelBase64Decode(entry.sSlotDataBase64);
        if (!data.empty())
            SetProgramSlotChunk(program, data, k);
    }
}

// --- Programs ---------------------------------------------------------------

bool CQuorvelEffect::SetSubPluginForProgram(const std::string& pluginId, const std::string& pageTable,
                                            std::int32_t slot, bool notify, bool option, std::int64_t context) {
    const bool loaded = CQuorvelModelWithEngine::SetSubPlugin(pluginId, pageTable, slot, notify, option, context);
    if (!m_bMirrorToPrograms)
        return loaded;
    if (!loaded && (!pluginId.empty() || !pageTable.empty()))
        return false;
    return SetProgramSlotPlugin(GetCurrentProgram(), pluginId, pageTable, slot);
}

void CQuorvelEffect::SetSubPluginNameForProgram(std::int32_t slot, const std::string& name) {
    CQuorvelModelWithEngine::SetSlotText(slot, name);
    SetProgramSlotText(GetCurrentProgram(), name, slot);
}

void CQuorvelEffect::SetSlotDataForProgram(std::int32_t slot, const Bytes& data) {
    CQuorvelModelWithEngine::SetSlotData(slot, data);
    const std::int32_t program = GetCurrentProgram();
    if (GetProgramSlotChunk(program, slot) != data && SetProgramSlotChunk(program, data, slot))
        NotifyChange(kChangeSubPluginSlots);
}

void CQuorvelEffect::SetValueForProgram(std::int32_t index, float value, bool notify) {
    CQuorvelModelWithEngine::SetExtValue(index, notify, value);
    // The program's copy takes the same default rule for values below -0.5.
    SetProgramExtValue(GetCurrentProgram(), index, notify, value);
}

void CQuorvelEffect::StoreSlotStatesInProgram(std::int32_t program) {
    bool changed = false;
    for (std::int32_t k = 0; k < GetNumSubPluginSlots(); ++k) {
        const Bytes state = GetSlotState(k);
        if (GetProgramSlotChunk(program, k) != state)
            changed = SetProgramSlotChunk(program, state, k) || changed;
    }
    if (changed)
        NotifyChange(kChangeSubPluginSlots);
}

bool CQuorvelEffect::ModelOffWhileValuesChange() {
    return m_upEngine && (kHostSlotRemapping || !m_upEngine->GetModelState().empty());
}

void CQuorvelEffect::setProgram(Vst2::Int32 program) {
    if (program < 0 || program >= GetProgramCount())
        return;
    m_bHostReportsEnabled = false;
    m_bBumpChangeCounter = false;
    const std::int32_t slots = GetNumSubPluginSlots();
    const std::int32_t previous = GetCurrentProgram();
    if (program != previous)
        StoreSlotStatesInProgram(previous);
    SetCurrentProgram(program);
    m_iCurProgram = program;
    const bool bracket = ModelOffWhileValuesChange();
    if (bracket)
        m_upEngine->SetModelOff(true);
    if (!QuorvelEffectConfig::kProgramChangeKeepsSubPlugins) {
        // The Project's program context rides along with every slot load, so
        // it reaches the Project's slot hook again.
        const std::int64_t context = ProgramContextWord(GetProject());
        m_bMirrorToPrograms = false;
        for (std::int32_t k = 0; k < slots; ++k)
            SetSubPluginForProgram("", "", k, true, false, context);
        m_bMirrorToPrograms = true;
        for (std::int32_t k = 0; k < slots; ++k) {
            SetSubPluginForProgram(GetProgramSlotPluginId(program, k), GetProgramSlotPageTable(program, k), k, true,
                                   false, context);
            SetSubPluginNameForProgram(k, GetProgramSlotText(program, k));
            SetSlotDataForProgram(k, GetProgramSlotChunk(program, k));
        }
    }
    const auto sendProgramValues = [this, program] {
        for (std::int32_t i = 0; i < GetParameterCount(); ++i)
            SetParameterBySource(i, 1, GetProgramValue(program, i));
    };
    // With host slots the values go once under the old map and once more
    // under the program's own.
    if (kHostSlotRemapping) {
        sendProgramValues();
        ApplyProgramHostSlots(program);
    }
    sendProgramValues();
    if (m_FormatSettings.m_bMultiEngine) {
        // A stored value below -0.5 asks for the feature's default.
        for (std::int32_t j = 0; j < GetNumExtendedFeatures(); ++j) {
            SetExtValue(j, false, GetProgramExtValue(program, j));
            SetProgramExtValue(program, j, false, GetExtValue(j));
        }
        NotifyIfReady(QuorvelChange::kExtendedFeatures);
    }
    m_bHostReportsEnabled = true;
    m_bBumpChangeCounter = true;
    if (ModelOffWhileValuesChange()) {
        m_upEngine->Reset();
        m_upEngine->SetModelOff(false);
    } else if (bracket && m_upEngine) {
        m_upEngine->SetModelOff(false);
    }
    if (QuorvelEffectConfig::kProgramChangeNotifiesSlots && m_FormatSettings.m_iHostMode != kHostModeMakerHost)
        NotifyIfReady(kChangeSubPluginSlots);
    NotifyIfReady(kChangeProgramSelected);
}

Vst2::Int32 CQuorvelEffect::getProgram() {
    return GetCurrentProgram();
}

void CQuorvelEffect::setProgramName(const char* name) {
    if (!name)
        return;
    char cut[kProgramNameLength + 1];
    Vst2::CopyText(cut, name, kProgramNameLength);
    SetProgramName(GetCurrentProgram(), cut);
}

void CQuorvelEffect::getProgramName(char* name) {
    Vst2::CopyText(name, GetProgramName(GetCurrentProgram()).c_str(), kProgramNameLength);
}

bool CQuorvelEffect::getProgramNameIndexed(Vst2::Int32, Vst2::Int32 index, char* text) {
    if (!text || index >= GetProgramCount())
        return false;
    Vst2::CopyText(text, index < 0 ? "" : GetProgramName(index).c_str(), kProgramNameLength);
    return true;
}
