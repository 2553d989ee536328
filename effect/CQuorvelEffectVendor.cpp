// The effect's vendor-specific override and its messages to the maker's host
// application (host callback opcode 35).
#include "effect/CQuorvelEffectVendor.h"

#include <optional>

#include "Quorvel.Command.Plugin.SetupStreamingGUI.pb.h"
#include "effect/CQuorvelEffect.h"
#include "core/Project.h"
#include "presets/CQuorvelModelPresetAccess.h"
#include "presets/PresetApply.h"
#include "protocol/src/MessageHelpers.h"
#include "state/CQuorvelModelChunkAccess.h"
#include "state/HostChunk.h"
#include "state/InternalChunk.h"
#include "state/ProcessStateCapture.h"
#include "state/ProcessStateCompare.h"
#include "state/SnapshotCodec.h"
#include "state/StoredParameterValue.h"

Vst2::IntPtr CQuorvelEffect::vendorSpecific(Vst2::Int32 index, Vst2::IntPtr value, void* ptr, float opt) {
    return m_Vendor.Dispatch(index, value, ptr, opt);
}

std::int32_t CQuorvelEffect::SendToCompanionApplication(const Quorvel::Interface::Hub::Message& message) {
    std::string bytes;
    if (!message.SerializeToString(&bytes) || bytes.empty())
        return -1;
    return static_cast<std::int32_t>(callHost(Vst2::audioMasterVendorSpecific, 0,
                                              static_cast<Vst2::IntPtr>(bytes.size()), bytes.data(), 0.0f));
}

bool CQuorvelEffectVendor::HasHostQuorvelExtensions() const { return m_Effect.HostHasQuorvelExtensions(); }

bool CQuorvelEffectVendor::HasHostCockosExtensions() const { return m_Effect.HostHasCockosExtensions(); }

CQuorvelEngine* CQuorvelEffectVendor::GetEffectEngine() { return m_Effect.GetEngine(); }

CQuorvelEngine* CQuorvelEffectVendor::GetModelEngine() { return m_Effect.CQuorvelModelWithEngine::GetEngine(); }

std::int32_t CQuorvelEffectVendor::HostSlotToParameter(std::int32_t hostIndex) {
    return m_Effect.CQuorvelModelWithEngine::HostSlotToParameter(hostIndex);
}

bool CQuorvelEffectVendor::IsSidechainEnabled() { return QuorvelSidechainSupport().load(); }

bool CQuorvelEffectVendor::SetStatusText(const std::string& text) {
    m_Effect.SetStatusText(text);
    return m_Effect.GetStatusTextFlag();
}

void CQuorvelEffectVendor::SetCustomNames(const std::vector<std::string>& names) { m_Effect.SetCustomNames(names); }

const std::vector<std::string>& CQuorvelEffectVendor::GetCustomNames() const {
    m_vCustomNamesShown = m_Effect.GetCustomNames();
    return m_vCustomNamesShown;
}

void CQuorvelEffectVendor::SetParameterFromHostApplication(std::int32_t index, float value) {
    if (index < 0 || index >= m_Effect.GetParameterCount())
        return;
    // The application's number goes to the host as automation and is read
    // back through getParameter: held to what a host is promised, as stored
    // values are. The no-value marker still asks for the default.
    if (!IsNoStoredValue(value))
        value = StoredParameterValue(value, m_Effect.GetDefaultValue(index));
    m_Effect.SetParameterBySource(index, 0, value);
}

namespace {

// The internal chunk inside host-chunk bytes; invalid when they are not ours,
// do not unpack or do not parse. Shows no warning: these are queries and
// commands of the host application, not a project being loaded.
Quorvel::InternalChunk InternalChunkOf(const std::string& bytes, bool multiModule) {
    const std::optional<Quorvel::Data::Chunk::HostChunk> host = ParseHostChunk(bytes);
    if (!host)
        return {};
    const ChunkData data = DecompressChunkData(*host);
    if (data.code != kChunkDataOk)
        return {};
    return Quorvel::InternalChunk(data.data, multiModule);
}

}  // namespace

bool CQuorvelEffectVendor::ChunkSnapshotMatchesState(const std::string& chunk, bool flag) {
    CQuorvelModelWithEngineStateAccess state(m_Effect);
    const Quorvel::InternalChunk saved = InternalChunkOf(chunk, state.IsMultiModule());
    const Quorvel::Snapshot present = NewSnapshotFromModel(state);
    if (!saved.valid || saved.activeState < 0 || saved.activeState >= static_cast<int32_t>(saved.states.size()))
        return false;
    const Quorvel::Snapshot& current = saved.states[static_cast<std::size_t>(saved.activeState)];
    if (!current.processState || !present.processState)
        return false;
    return CompareProcessStates(*current.processState, *present.processState, state, flag) == kStatesEqual;
}

// The chunk's first state becomes the values a reset goes back to; the live
// sound, bypass, program and undo history stay as they are.
void CQuorvelEffectVendor::SetDefaultValuesFromChunk(const std::string& chunk) {
    CQuorvelModelPresetAccess access(m_Effect);
    const Quorvel::InternalChunk saved = InternalChunkOf(chunk, access.IsMultiModule());
    if (!saved.valid || saved.states.empty() || !saved.states.front().processState)
        return;
    // Nothing of a chunk that does not fit this plug-in is taken.
    if (!FindInternalChunkFault(saved, CQuorvelModelChunkAccess(m_Effect, access).ChunkLimits()).empty())
        return;
    PresetRecord record;
    record.process_state = CopyProcessState(*saved.states.front().processState, access.IsMultiModule());
    ApplyPresetAsDefaults(record, access);
}

// Runs on the calling thread, which becomes the hub's owner when it has none.
void CQuorvelEffectVendor::DrainHub() { m_Effect.GetHub()->DispatchPending(); }

void CQuorvelEffectVendor::EnablePresetManager() { m_Effect.EnablePresetManager(); }

void CQuorvelEffectVendor::SetAvailableParameters(std::map<std::int32_t, std::string> names, bool addNewOption,
                                                  std::map<std::int32_t, LinkedMacro> linked) {
    Project* project = m_Effect.GetProject();
    if (!project)
        return;
    project->AvailableParameterNames() = std::move(names);
    project->SetAddNewOption(addNewOption);
    std::map<std::int32_t, Project::LinkedMacro>& target = project->LinkedParameters();
    target.clear();
    for (auto& [parameter, macro] : linked)
        target[parameter] = {macro.iLinkedMacro, std::move(macro.sLinkedMacroName)};
}

void CQuorvelEffectVendor::SetStreamingGuiOpen(bool open) { m_Effect.SetStreamingGuiOpen(open); }

// An open display ignores the command until CloseStreamingGUI; a payload that
// does not parse is taken as far as it parsed.
void CQuorvelEffectVendor::SetupStreamingGui(const Quorvel::Interface::Hub::Message& envelope) {
    if (m_Effect.IsStreamingGuiOpen())
        return;
    Quorvel::Command::Plugin::SetupStreaminGUI command;
    Quorvel::Protocol::UnpackPayload(envelope, &command);
    m_Effect.SetStreamingGuiOpen(true);
    if (m_Effect.HasEditor())
        m_Effect.StartStreamedEditor(command);
}

void CQuorvelEffectVendor::PostToHub(std::unique_ptr<Quorvel::Interface::Hub::Message> envelope) {
    HubMessage message(std::move(envelope));
    // A full ring loses the command, as any other post would.
    m_Effect.GetHub()->PostOrDispatch(&message, 1);
}
