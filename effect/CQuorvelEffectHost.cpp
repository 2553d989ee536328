// What the effect answers the host: lifecycle, rate and size, capabilities,
// pins and speakers, parameter texts, state and identity.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "effect/CQuorvelEffect.h"
#include "core/CQuorvelVersion.h"
#include "core/ModuleHooks.h"
#include "core/Project.h"
#include "effect/QuorvelEffectConfig.h"
#include "engine/CQuorvelEngine.h"
#include "presets/CQuorvelModelPresetAccess.h"
#include "presets/CQuorvelPresetManager.h"
#include "presets/LegacyChunkApply.h"
#include "state/CQuorvelLegacyChunkParser.h"
#include "state/CQuorvelModelChunkAccess.h"
#include "state/InternalChunk.h"

namespace {

constexpr std::uint32_t kChangeSampleRate = 0x4000000;
constexpr std::uint32_t kChangeSubPluginSlots = 0x20;
constexpr Vst2::Int32 kCockosAnswer = static_cast<Vst2::Int32>(0xBEEF0000);
// Labels of pins and parameter properties: 64-byte fields, short labels 8.
constexpr int kLabelChars = 63;
constexpr int kShortLabelChars = 7;

// A channel count of the pattern's group; huge numbers clamp (and match nothing).
long ParseCount(const std::string& text) {
    errno = 0;
    long n = std::strtol(text.c_str(), nullptr, 10);
    return errno == ERANGE ? -1 : n;
}

bool InTable(long inputs, long outputs) {
    for (const QuorvelChannelConfig& config : kQuorvelChannelConfigs) {
        if (config.iInputs > 2 || config.iOutputs > 2) {
            const long larger = std::max(config.iInputs, config.iOutputs);
            if (inputs == larger && outputs == larger)
                return true;
        } else if (inputs == config.iInputs && outputs == config.iOutputs) {
            return true;
        }
    }
    return false;
}

}  // namespace

// --- Lifecycle ----------------------------------------------------------------

void CQuorvelEffect::close() {
    // The host deletes the effect next: relayed changes must not reach it
    // while it is being destroyed.
    CloseChangeRelay();
    if (m_pEditor)
        Quorvel::OnEditorClosing(m_pEditor);
    // Both keep the one registration the manager has; adding the observer
    // again announces everything to the observers once more.
    if (m_upPresetManager) {
        AddObserver(&m_upPresetManager->Observer());
        AddController(&m_upPresetManager->Controller());
    }
}

void CQuorvelEffect::suspend() {
    if (m_upEngine) {
        m_upEngine->SetAudioLive(false);
        m_upEngine->Reset();
    }
}

void CQuorvelEffect::resume() {
    // The base's resume asks canDo("receiveVstMidiEvent"), which answers -1:
    // no events are requested.
    for (std::int32_t j = 0; j < GetParameterCount(); ++j)
        ResendHostValue(j);
    if (m_upEngine)
        m_upEngine->SetAudioLive(true);
}

// The engine takes the host value again. A host thread may set it meanwhile:
// the value read before that write must not undo it, so the engine is given
// the value until the one given is still the current one. (Setting it
// through setParameter would also store the stale value as the host's.)
void CQuorvelEffect::ResendHostValue(std::int32_t index) {
    if (!m_upEngine || !IsEngineParameter(index))
        return;
    for (;;) {
        const float value = GetParameterValue(index, kSourceHost);
        if (!std::isfinite(value))
            return;  // as setParameter: no number reaches the engine
        m_upEngine->SetParameter(index, 0, value);
        if (GetParameterValue(index, kSourceHost) == value)
            return;
    }
}

bool IsUsableSampleRate(float sampleRate) {
    return std::isfinite(sampleRate) && sampleRate >= 1.0f && sampleRate <= kMaxSampleRate;
}

void CQuorvelEffect::setSampleRate(float sampleRate) {
    if (!IsUsableSampleRate(sampleRate))
        return;  // a rate no engine can run keeps the current one
    AudioEffectX::setSampleRate(sampleRate);
    if (!m_upEngine)
        return;
    const int before = m_upEngine->GetSampleRate();
    m_upEngine->SetSampleRate(static_cast<int>(sampleRate));
    if (m_upEngine->GetSampleRate() != before) {
        AnnounceLatency();
        if (Project* project = GetProject())
            project->OnSampleRateChanged(this);
        NotifyChange(kChangeSampleRate);
    }
}

void CQuorvelEffect::setBlockSize(Vst2::Int32 blockSize) {
    if (blockSize <= 0)
        return;
    AudioEffectX::setBlockSize(blockSize);
    if (!m_upEngine)
        return;
    m_upEngine->SetBlockSize(blockSize);
    setInitialDelay(m_upEngine->GetLatency());
    ioChanged();
}

void CQuorvelEffect::AnnounceLatency() {
    if (m_upEngine) {
        m_upEngine->UpdateLatency();
        setInitialDelay(m_upEngine->GetLatency());
    }
    ioChanged();
}

bool CQuorvelEffect::setBypass(bool onOff) {
    SetBypass(onOff);
    if (m_upEngine)
        m_upEngine->SetBypass(onOff);
    return true;
}

// --- Capabilities, pins, speakers --------------------------------------------

bool CQuorvelEffect::IsOfferedConfiguration(long inputs, long outputs) const {
    if (InTable(inputs, outputs))
        return true;
    return QuorvelSidechainSupport().load() && inputs == 2L * m_iMaxInputs && outputs == m_iMaxOutputs;
}

Vst2::Int32 CQuorvelEffect::canDo(const char* text) {
    if (!text)
        return 0;
    struct Row {
        const char* text;
        Vst2::Int32 answer;
    };
    static constexpr Row kFixed[] = {
        {"receiveVstEvents", -1}, {"receiveVstMidiEvent", -1},
        {"receiveVstTimeInfo", QuorvelEffectConfig::kHostTimeInfo ? 1 : -1},
        {"bypass", 1},           {"POWERCORE", 1},
    };
    for (const Row& row : kFixed)
        if (std::strcmp(text, row.text) == 0)
            return row.answer;
    if (std::strcmp(text, "hasCockosExtensions") == 0) {
        m_bHostCockosExtensions = true;
        return kCockosAnswer;
    }
    if (std::strcmp(text, "hasQuorvelExtensions") == 0) {
        m_bHostQuorvelExtensions = true;
        return 1;
    }
    if (std::strcmp(text, "hasCockosViewAsConfig") == 0) {
        m_bHostCockosViewAsConfig = true;
        return kCockosAnswer;
    }
    if (std::strcmp(text, "MPE") == 0)
        return QuorvelEffectConfig::kAcceptMpe ? 1 : -1;
    // The host's text is unbounded and the matcher recurses per character: a
    // configuration text is a few characters, a longer one matches nothing.
    constexpr std::size_t kMaxChannelText = 64;
    std::cmatch match;
    if (std::strlen(text) <= kMaxChannelText && std::regex_match(text, match, m_ChannelRegex))
        return IsOfferedConfiguration(ParseCount(match[1].str()), ParseCount(match[2].str())) ? 1 : -1;
    return 0;
}

void CQuorvelEffect::FillPin(Vst2::VstPinProperties* properties, const char* labelFormat, const char* shortFormat,
                             const char* shortFormatNoBlank, int number, bool blank, int channels) {
    std::snprintf(properties->label, sizeof properties->label, labelFormat, number);
    std::snprintf(properties->shortLabel, sizeof properties->shortLabel, blank ? shortFormat : shortFormatNoBlank,
                  number);
    properties->flags = Vst2::kVstPinIsActive;
    if (channels == 2) {
        properties->flags |= Vst2::kVstPinIsStereo;
        properties->arrangementType = Vst2::kSpeakerArrStereo;
    } else if (channels == 1) {
        properties->arrangementType = Vst2::kSpeakerArrMono;
    } else {
        properties->arrangementType = Vst2::kSpeakerArrEmpty;
    }
}

bool CQuorvelEffect::getInputProperties(Vst2::Int32 index, Vst2::VstPinProperties* properties) {
    if (!properties || index < 0)
        return false;
    if (index < m_iMaxInputs) {
        FillPin(properties, "Main Input %d", "Main %d", "Main%d", index + 1, index < 9, GetNumInputs());
        return true;
    }
    if (index < 2 * m_iMaxInputs && QuorvelSidechainSupport().load()) {
        const int side = index - m_iMaxInputs;
        FillPin(properties, "Side Chain Input %d", "Side %d", "Side%d", side + 1, side < 8, GetNumInputs());
        return true;
    }
    return false;
}

bool CQuorvelEffect::getOutputProperties(Vst2::Int32 index, Vst2::VstPinProperties* properties) {
    if (!properties || index < 0 || index >= m_iMaxOutputs)
        return false;
    FillPin(properties, "Main Output %d", "Main %d", "Main%d", index + 1, index < 9, GetNumOutputs());
    return true;
}

bool CQuorvelEffect::setSpeakerArrangement(Vst2::VstSpeakerArrangement* input, Vst2::VstSpeakerArrangement* output) {
    if (!input || !output)
        return false;
    int inputs = input->numChannels;
    int outputs = output->numChannels;
    bool accepted;
    if (inputs != 0 && outputs != 0 && inputs <= m_iMaxInputs && outputs <= m_iMaxOutputs) {
        accepted = true;
    } else if (QuorvelSidechainSupport().load() && inputs == 2 * m_iMaxInputs) {
        accepted = outputs == m_iMaxOutputs;
        outputs = m_iMaxOutputs;
    } else {
        accepted = false;
        inputs = m_iMaxInputs;
        outputs = m_iMaxOutputs;
    }
    if (IsOfferedConfiguration(inputs, outputs))
        ApplyChannelConfiguration(inputs, outputs);
    return accepted;
}

void CQuorvelEffect::ApplyChannelConfiguration(int inputs, int outputs) {
    // Only the sidechain configuration carries sidechain inputs: the audio
    // path reads them after the main inputs, so they must be in the host's array.
    const bool sidechain = QuorvelSidechainSupport().load() && inputs == 2 * m_iMaxInputs;
    const int mainInputs = sidechain ? m_iMaxInputs : inputs;
    setNumInputs(inputs);
    setNumOutputs(outputs);
    SetNumInputs(mainInputs);
    SetNumOutputs(outputs);
    SetNumSidechainInputs(sidechain ? m_iMaxInputs : 0);
    if (m_upEngine)
        m_upEngine->SetChannelCounts(mainInputs, outputs);
}

// --- Parameter texts ------------------------------------------------------------

int CQuorvelEffect::ParameterNameLength() const {
    int length = 100;
    if (m_iHostId == kHostArdour)
        length = 64;
    else if (m_iHostId == kHostMaschine || m_iHostId == kHostKompleteKontrol)
        length = Vst2::kMaxParamStrLen;
    return std::min(length, kMaxParameterNameLength);
}

void CQuorvelEffect::getParameterName(Vst2::Int32 index, char* text) {
    if (!text || index < 0 || index >= GetParameterCount())
        return;
    const int length = ParameterNameLength();
    if (m_upEngine && index < m_upEngine->GetNumParameters())
        Vst2::CopyText(text, m_upEngine->GetParameterName(index, length).c_str(), length);
    else
        Vst2::CopyText(text, GetParameterName(index, length).c_str(), length);
}

void CQuorvelEffect::getParameterLabel(Vst2::Int32 index, char* text) {
    if (!text || index < 0 || index >= GetParameterCount())
        return;
    const std::string label = m_upEngine ? m_upEngine->GetParameterLabel(index, Vst2::kMaxParamStrLen) : std::string();
    Vst2::CopyText(text, label.c_str(), Vst2::kMaxParamStrLen);
}

void CQuorvelEffect::getParameterDisplay(Vst2::Int32 index, char* text) {
    if (!text || index < 0 || index >= GetParameterCount())
        return;
    const std::string display = m_upEngine ? m_upEngine->GetParameterDisplayForValue(
                                                index, Vst2::kMaxParamStrLen, GetParameterValue(index, 1))
                                          : std::string();
    Vst2::CopyText(text, display.c_str(), Vst2::kMaxParamStrLen);
}

bool CQuorvelEffect::getParameterProperties(Vst2::Int32 index, Vst2::VstParameterProperties* properties) {
    if (!properties || !m_upEngine || index < 0 || index >= GetParameterCount())
        return false;
    const int kind = m_upEngine->GetParameterKind(index);
    if (kind == 1) {
        properties->flags = 0;
        const int steps = m_upEngine->GetParameterSteps(index);
        if (steps == 2) {
            properties->flags = Vst2::kVstParameterIsSwitch;
        } else if (steps > 2) {
            properties->flags = Vst2::kVstParameterUsesFloatStep;
            const float step = 1.0f / static_cast<float>(steps - 1);
            properties->stepFloat = step;
            properties->smallStepFloat = step;
            properties->largeStepFloat = step;
        }
    } else if (kind == 0) {
        properties->flags = 0;
    }
    const bool fromEngine = index < m_upEngine->GetNumParameters();
    const std::string label = fromEngine ? m_upEngine->GetParameterName(index, kLabelChars)
                                         : GetParameterName(index, kLabelChars);
    const std::string shortLabel = fromEngine ? m_upEngine->GetParameterName(index, kShortLabelChars)
                                              : GetParameterName(index, kShortLabelChars);
    Vst2::CopyText(properties->label, label.c_str(), kLabelChars);
    Vst2::CopyText(properties->shortLabel, shortLabel.c_str(), kShortLabelChars);
    return true;
}

bool CQuorvelEffect::string2parameter(Vst2::Int32 index, char* text) {
    if (!m_upEngine || index < 0 || index >= GetParameterCount())
        return false;
    if (!text)
        return true;  // asking whether texts can be parsed
    char bounded[256];
    Vst2::CopyText(bounded, text, sizeof bounded - 1);
    float value = 0.0f;
    if (!m_upEngine->ParseParameterText(index, bounded, value))
        return false;
    setParameter(index, value);
    return true;
}

// --- State --------------------------------------------------------------------------

// The bytes stay in m_ChunkBytes until the next call; the host reads them in between.
Vst2::Int32 CQuorvelEffect::getChunk(void** data, bool isPreset) {
    if (!data)
        return 0;
    // A bank takes along what the hosted plug-ins hold now.
    if (!isPreset)
        StoreSlotStatesInProgram(GetCurrentProgram());
    return GetChunkForHost(*this, m_ChunkBytes, data);
}

// A chunk that can be applied is applied (single entries the plug-in cannot
// use skipped) and empties the undo history; a refused one (newer, corrupt,
// of another module) keeps the state and the undo history. Bytes that are not our
// envelope go to the reader of earlier versions' chunks.
Vst2::Int32 CQuorvelEffect::setChunk(void* data, Vst2::Int32 byteSize, bool isPreset) {
    if (!data || byteSize < 0)
        return 0;
    const ChunkLoadResult result = LoadChunkFromHost(*this, data, byteSize);
    // A refused envelope of ours never reaches the legacy reader.
    if (result == ChunkLoadResult::kRefused)
        return 0;
    if (result == ChunkLoadResult::kNotHostChunk && !LoadLegacyChunk(data, byteSize, isPreset))
        return 0;
    // The loaded bypass and program reach the engine and the VST base too.
    if (m_upEngine)
        m_upEngine->SetBypass(GetBypass());
    m_iCurProgram = GetCurrentProgram();
    return 1;
}

namespace {

// What a legacy load may change and cannot take back by itself: the current
// state with its slots and settings, and every program's values.
struct LegacyRollback {
    Quorvel::InternalChunk chunk;
    std::vector<std::vector<float>> programs;
};

std::unique_ptr<LegacyRollback> CaptureRollback(CQuorvelModelPresetAccess& access) {
    auto rollback = std::make_unique<LegacyRollback>();
    CQuorvelModelWithEngine& model = access.EngineModel();
    rollback->chunk.PopulateMessage(model, access);
    for (std::int32_t p = 0; p < model.GetProgramCount(); ++p) {
        std::vector<float>& values = rollback->programs.emplace_back();
        for (std::int32_t i = 0; i < model.GetParameterCount(); ++i)
            values.push_back(model.GetProgramValue(p, i));
    }
    return rollback;
}

void Restore(const LegacyRollback& rollback, CQuorvelModelPresetAccess& access) {
    CQuorvelModelWithEngine& model = access.EngineModel();
    for (std::size_t p = 0; p < rollback.programs.size(); ++p)
        for (std::size_t i = 0; i < rollback.programs[p].size(); ++i)
            model.SetProgramValue(static_cast<std::int32_t>(p), static_cast<std::int32_t>(i), rollback.programs[p][i]);
    rollback.chunk.ApplyInternalChunk(model, access);
    access.CommitStoredState();
}

}  // namespace

void CQuorvelEffect::ApplyLegacyChunk(const CQuorvelLegacyChunkParser& parser, CQuorvelModelPresetAccess& access,
                                      bool isPreset, bool makerHost) {
    ApplyToModel(parser, access, !isPreset, false, true, kLegacyChunkReadsTarnelFields && !isPreset, false, false, -1,
                 makerHost);
}

bool CQuorvelEffect::LoadLegacyChunk(const void* data, Vst2::Int32 byteSize, bool isPreset) noexcept {
    const bool makerHost = m_FormatSettings.m_iHostMode == kHostModeMakerHost;
    std::unique_ptr<CQuorvelLegacyChunkParser> parser;
    try {
        parser = std::make_unique<CQuorvelLegacyChunkParser>(Quorvel::CurrentModule().productName,
                                                             kLegacyChunkVersionText, kLegacyChunkReadsTarnelFields,
                                                             kLegacyChunkReadsSubModules);
        // Refused bytes leave everything as it was.
        if (!parser->Parse(data, byteSize, m_FormatSettings))
            return false;
    } catch (...) {
        return false;
    }

    // Whatever happens below, a model switched off here is switched on again.
    bool modelOff = false;
    try {
        modelOff = ModelOffWhileValuesChange();
    } catch (...) {
        modelOff = m_upEngine != nullptr;
    }
    if (modelOff)
        m_upEngine->SetModelOff(true);
    m_bHostReportsEnabled = false;
    m_bBumpChangeCounter = false;

    bool loaded = false;
    std::unique_ptr<CQuorvelModelPresetAccess> access;
    std::unique_ptr<LegacyRollback> rollback;
    try {
        access = std::make_unique<CQuorvelModelPresetAccess>(*this);
        rollback = CaptureRollback(*access);
        ApplyLegacyChunk(*parser, *access, isPreset, makerHost);
        if (!isPreset) {
            // The host's map comes back as the program saved it.
            if (kHostSlotRemapping)
                ApplyProgramHostSlots(getProgram());
            setProgram(getProgram());
        }
        ClearUndoHistory(*this);
        loaded = true;
    } catch (...) {
        // A load that failed half-way takes back what it wrote.
        try {
            if (access && rollback)
                Restore(*rollback, *access);
        } catch (...) {
        }
    }

    m_bHostReportsEnabled = true;
    m_bBumpChangeCounter = true;
    try {
        if (loaded)
            NotifyIfReady(kChangeSubPluginSlots);
    } catch (...) {
        loaded = false;
    }
    if (m_upEngine) {
        bool imageHeld = modelOff;
        try {
            imageHeld = imageHeld || !m_upEngine->GetModelState().empty();
        } catch (...) {
        }
        if (imageHeld) {
            m_upEngine->Reset();
            m_upEngine->SetModelOff(false);
        }
    }
    return loaded;
}

// --- Identity -------------------------------------------------------------------

bool CQuorvelEffect::getEffectName(char* name) {
    Vst2::CopyText(name, Quorvel::CurrentModule().productName, Vst2::kMaxEffectNameLen - 1);
    return name != nullptr;
}

bool CQuorvelEffect::getVendorString(char* text) {
    Vst2::CopyText(text, Quorvel::kVendorName, Vst2::kMaxVendorStrLen - 1);
    return text != nullptr;
}

bool CQuorvelEffect::getProductString(char* text) {
    Vst2::CopyText(text, Quorvel::CurrentModule().productName, Vst2::kMaxProductStrLen - 1);
    return text != nullptr;
}

Vst2::Int32 CQuorvelEffect::getVendorVersion() {
    return Quorvel::GetVersionNumber();
}
