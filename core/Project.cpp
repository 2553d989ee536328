/*
 * Supplies the default behaviour of a Project and routes the plug-in commands that arrive through
 * the hub. Attaching registers RouteProjectCommand with the hub and enters the hub in the
 * multiplexer; detaching undoes both, multiplexer first. For each message the router compares the
 * payload type with a table and calls the matching function, which either acts on the model
 * directly or passes the unpacked command to a handler from GetProjectCommandHandlers(). Most
 * Project hooks do nothing or return a neutral value. The two senders at the end go the other way,
 * to the companion application.
 */
#include "core/Project.h"

#include <string_view>

#include "Quorvel.Command.Plugin.CopiedSnapshot.pb.h"
#include "Quorvel.Command.Plugin.PrintParam.pb.h"
#include "Quorvel.Command.Plugin.Probe.pb.h"
#include "Quorvel.Command.Plugin.SetPatchNodes.pb.h"
#include "Quorvel.Command.Plugin.SubPluginLoadedPreset.pb.h"
#include "Quorvel.Command.Plugin.UpdatedSubPlugin.pb.h"
#include "Quorvel.Interface.Hub.pb.h"

#include "core/CQuorvelModel.h"
#include "core/HubMux.h"
#include "protocol/src/MessageHelpers.h"

using Envelope = Quorvel::Interface::Hub::Message;
namespace Cmd = Quorvel::Command::Plugin;

Project::Project() = default;

Project::~Project()
{
    // The outer pointer is null if no router was ever registered. The arrow reaches the handle
    // inside it, so this resets the registration and not the member that holds it.
    if (m_upRouterRegistration != nullptr)
        m_upRouterRegistration->reset();
}

std::unique_ptr<google::protobuf::Any> Project::CreateProcessStateData(CQuorvelModel*) { return nullptr; }
std::unique_ptr<google::protobuf::Any> Project::CreateSnapshotData(CQuorvelModel*) { return nullptr; }
bool Project::HoldsParameter(std::int32_t) { return false; }
void Project::OnMacrosChanged(const std::vector<std::int32_t>&) {}
void Project::ApplyProcessStateData(CQuorvelModel*, const google::protobuf::Any&) {}
void Project::ApplySnapshotData(CQuorvelModel*, const google::protobuf::Any&) {}

bool Project::RecognisesStateChunk(const google::protobuf::Message&, const google::protobuf::Message&,
                                   CQuorvelModel*)
{
    return false;
}

bool Project::ReadStateChunk(const google::protobuf::Message&, const google::protobuf::Message&, bool)
{
    return false;
}

void Project::OnProcessStateApplied(CQuorvelModel*, const void*) {}
void Project::Unused11() {}

// Null means there are no settings to hand over; CompareProjectSpecificState accepts null on
// either side.
std::unique_ptr<google::protobuf::Any> Project::GetProjectSpecificSettings(CQuorvelModel*) { return nullptr; }
void Project::SetProjectSpecificSettings(CQuorvelModel*, const google::protobuf::Any&) {}
bool Project::HandlesProjectSpecificComparison() { return false; }

// Compares the type URL and the serialised bytes without unpacking. Two payloads with equal fields
// but different encodings therefore count as different.
bool Project::CompareProjectSpecificState(const google::protobuf::Any* pOne, const google::protobuf::Any* pOther)
{
    // Two nulls are equal, and a null never equals a payload.
    if (pOne == nullptr || pOther == nullptr)
        return pOne == pOther;
    return pOne->type_url() == pOther->type_url() && pOne->value() == pOther->value();
}

bool Project::AttachToHub(CQuorvelModelHubBase* pHub)
{
    // The model registers the router while it is built and attaches once the
    // instance is complete: the router keeps its place among the handlers.
    if (GetRouterRegistration() == nullptr)
        RegisterRouter(pHub);
    // Runs on every attach, even when the router was already registered by an earlier
    // RegisterRouter call.
    AddHubToMux(pHub);
    return true;
}

void Project::RegisterRouter(CQuorvelModelHubBase* pHub)
{
    // The hub is used without a null check, so callers must pass a real one. The new registration
    // is obtained before the old one is replaced, so there is no gap without a router.
    HubRegistrationPtr upRegistration = pHub->RegisterHandler(&RouteProjectCommand);
    // The holder is created on first use and reused by later registrations.
    if (m_upRouterRegistration == nullptr)
        m_upRouterRegistration = std::make_unique<HubRegistrationPtr>();
    // A registration held before is released, so the router runs once a message.
    *m_upRouterRegistration = std::move(upRegistration);
}

// Accepts a null hub, in which case only the router is released.
void Project::DetachFromHub(CQuorvelModelHubBase* pHub)
{
    // Out of the multiplexer before anything of the instance goes: a broadcast
    // holds the table lock while it wakes the hubs, so none reaches this one
    // once the entry is gone.
    if (pHub != nullptr)
        RemoveHubFromMux(pHub->GetHubId());
    // The handle is released but kept. GetRouterRegistration() looks at its state, so a released
    // one counts as absent and a later attach registers a new router.
    if (m_upRouterRegistration != nullptr && *m_upRouterRegistration != nullptr)
        (*m_upRouterRegistration)->Release();
}

// Returns null in three cases: nothing was ever registered, the handle is empty, or the
// registration has been released. The project keeps ownership, and the pointer goes stale once
// RegisterRouter replaces the registration.
const HubRegistration* Project::GetRouterRegistration() const
{
    if (m_upRouterRegistration == nullptr || *m_upRouterRegistration == nullptr ||
        (*m_upRouterRegistration)->GetState() == HubRegistration::kReleased)
        return nullptr;
    return m_upRouterRegistration->get();
}

void Project::OnCurveComputed(std::int64_t, std::int64_t, CQuorvelEngine*, std::uint8_t, float) {}
void Project::OnCompanionClientEvent() {}
void Project::OnDisplayData(CQuorvelModel*, Quorvel::Interface::OSD::SendDisplayData&) {}

std::int64_t Project::ForwardFromModel(CQuorvelModel*, std::int64_t, std::int64_t, std::int64_t,
                                       std::int64_t)
{
    return 0;
}

void* Project::GetProgramContext() { return nullptr; }

// Carries the context pointer as a 64-bit integer. The result is 0 both for a null project and for
// a project without a context, so callers can't tell the two apart.
std::int64_t ProgramContextWord(Project* pProject)
{
    if (pProject == nullptr)
        return 0;
    // Going through intptr_t turns the pointer into an integer of its own width first, and only
    // then widens it to 64 bits.
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(pProject->GetProgramContext()));
}

std::int64_t Project::ProjectHook(CQuorvelModel*, std::int64_t, std::int64_t, std::int64_t, std::int64_t)
{
    return 0;
}

void Project::Unused19() {}
void Project::Unused20() {}
void Project::AfterProjectHook(CQuorvelModel*, std::int64_t) {}
void Project::Unused22() {}
void Project::OnSubPluginSlotChanged(CQuorvelModel*, std::int32_t, std::int64_t) {}
void Project::OnSampleRateChanged(CQuorvelModel*) {}

std::int32_t Project::GetParameterValueHook(CQuorvelModel*, std::int64_t, std::int64_t, std::int64_t,
                                            std::int64_t)
{
    return 0;
}

std::pair<bool, std::int64_t> Project::ClearCollectionHook(CQuorvelModel*, std::int64_t, std::int64_t,
                                                           std::int64_t, std::int64_t)
{
    return {false, 0};
}

void Project::OnProgramsCreated(CQuorvelModel*) {}
// A list holding the single id 0, not an empty list, so a caller looping over it runs once.
std::vector<std::int64_t> Project::GetIdList() { return {0}; }
bool Project::IsEnabled() { return true; }
std::string Project::GetParameterText(CQuorvelModel*, std::int64_t, std::int64_t) { return {}; }
bool Project::IsParameterLockableHook(std::int32_t) { return true; }
void Project::Unused32() {}

std::unique_ptr<Project> CreateProject()
{
    return std::make_unique<Project>();
}

// One table for the whole process, created on the first call. The reference is writable, and the
// routes read the pointers anew for each message, so a newly installed handler takes effect with
// the next one.
ProjectCommandHandlers& GetProjectCommandHandlers()
{
    static ProjectCommandHandlers handlers;
    return handlers;
}

// ------------------------------------------------------------------- router

namespace {

// Unpacks the payload; a payload that does not unpack leaves the command at
// its defaults and the handler still runs.
template <class T>
T Unpacked(const Envelope& envelope)
{
    T command;
    // A failed parse can leave some fields already filled, so the command is cleared to keep
    // half-read values from the handler.
    if (!envelope.payload().UnpackTo(&command))
        command.Clear();
    return command;
}

std::int32_t FunctionId(const Envelope& envelope)
{
    return static_cast<std::int32_t>(envelope.function_id());
}

// Pairs a payload type with its function. The name is stored as a function address, so building
// the table doesn't touch any protobuf descriptor; the name is looked up when a message is routed.
struct Route
{
    const std::string& (*m_pFullName)();
    bool (*m_pHandle)(const Envelope& envelope, CQuorvelModel* pModel);
};

template <class T>
const std::string& FullName()
{
    return T::descriptor()->full_name();
}

bool OnHubNotify(const Envelope& envelope, CQuorvelModel* pModel)
{
    // The slot is given a fresh, empty HubNotify instead of the incoming envelope; only the slot
    // index is taken from the message.
    const Envelope notice = Quorvel::Protocol::MakeEnvelope(Cmd::HubNotify());
    CQuorvelModelControllable& controllable = *pModel;
    controllable.SaveSlotState(static_cast<std::int32_t>(envelope.sub_plugin_index()), notice);
    return true;
}

bool OnDefaultProgram(const Envelope& envelope, CQuorvelModel* pModel)
{
    // The pointer is null while no handler is installed. The command is then dropped, yet the
    // function still returns true. The other optional handlers below are guarded in the same way.
    if (auto* pHandler = GetProjectCommandHandlers().m_pOnDefaultProgram)
        pHandler(Unpacked<Cmd::DefaultProgram>(envelope), pModel);
    return true;
}

bool OnLoadSubplugin(const Envelope& envelope, CQuorvelModel* pModel)
{
    // The three sub-plug-in load and list commands also pass on the envelope's function id, which
    // the other handlers don't receive.
    if (auto* pHandler = GetProjectCommandHandlers().m_pOnLoadSubplugin)
        pHandler(Unpacked<Cmd::LoadSubplugin>(envelope), FunctionId(envelope), pModel);
    return true;
}

bool OnLoadedSubpluginRequest(const Envelope& envelope, CQuorvelModel* pModel)
{
    if (auto* pHandler = GetProjectCommandHandlers().m_pOnLoadedSubpluginRequest)
        pHandler(Unpacked<Cmd::LoadedSubpluginRequest>(envelope), FunctionId(envelope), pModel);
    return true;
}

bool OnAvailableSubpluginsRequest(const Envelope& envelope, CQuorvelModel* pModel)
{
    if (auto* pHandler = GetProjectCommandHandlers().m_pOnAvailableSubpluginsRequest)
        pHandler(Unpacked<Cmd::AvailableSubpluginsRequest>(envelope), FunctionId(envelope), pModel);
    return true;
}

bool OnDecodeQPTFile(const Envelope& envelope, CQuorvelModel* pModel)
{
    if (auto* pHandler = GetProjectCommandHandlers().m_pOnDecodeQPTFile)
        pHandler(Unpacked<Cmd::DecodeQPTFile>(envelope), pModel);
    return true;
}

bool OnPresetOp(const Envelope& envelope, CQuorvelModel* pModel)
{
    if (auto* pHandler = GetProjectCommandHandlers().m_pOnPresetOp)
        pHandler(Unpacked<Cmd::PresetOp>(envelope), pModel);
    return true;
}

bool OnSetProcessState(const Envelope& envelope, CQuorvelModel* pModel)
{
    if (auto* pHandler = GetProjectCommandHandlers().m_pOnSetProcessState)
        pHandler(Unpacked<Cmd::SetProcessState>(envelope), pModel);
    return true;
}

// Returns false even after the handler has run, which is the same answer the router gives for a
// payload it doesn't know. The payload itself is never unpacked.
bool OnPrintParam(const Envelope&, CQuorvelModel* pModel)
{
    if (auto* pHandler = GetProjectCommandHandlers().m_pOnPrintParam)
        pHandler(pModel);
    return false;
}

bool OnSetProbe(const Envelope& envelope, CQuorvelModel* pModel)
{
    const Cmd::SetProbe command = Unpacked<Cmd::SetProbe>(envelope);
    CQuorvelModelControllable& controllable = *pModel;
    // A command without a setting passes the default one.
    controllable.SetProbe(command.index(), command.setting());
    return true;
}

// Accepts the command and does nothing with it, so it isn't reported as unknown.
bool OnGetProbeData(const Envelope&, CQuorvelModel*)
{
    return true;
}

bool OnDestroyProbe(const Envelope& envelope, CQuorvelModel*)
{
    // The unpacked command is discarded, so an unreadable payload makes no difference to the
    // result.
    Unpacked<Cmd::DestroyProbe>(envelope);  // probes are destroyed with their handles
    return true;
}

bool OnCopiedSnapshot(const Envelope&, CQuorvelModel* pModel)
{
    pModel->NotifySnapshotCopied();
    return true;
}

bool OnSetPatchNodes(const Envelope& envelope, CQuorvelModel* pModel)
{
    // There is no check for a failed unpack here: an unreadable payload reaches the model as an
    // empty SetPatchNodes command.
    pModel->SetPatchNodes(Unpacked<Cmd::SetPatchNodes>(envelope));
    return true;
}

bool OnSubPluginLoadedPreset(const Envelope& envelope, CQuorvelModel* pModel)
{
    Unpacked<Cmd::SubPluginLoadedPreset>(envelope);
    CQuorvelModelControllable& controllable = *pModel;
    // The slot comes from the envelope's index, not from the command, whose contents are ignored.
    controllable.SendSlotDefaults(static_cast<std::int32_t>(envelope.sub_plugin_index()));
    return true;
}

// A new command needs a function above and a row here. The compiler doesn't check that both halves
// of a row name the same type; with a mismatch the unpacking would fail and the handler would get
// a default command.
const Route kRoutes[] = {
    {&FullName<Cmd::HubNotify>, &OnHubNotify},
    {&FullName<Cmd::DefaultProgram>, &OnDefaultProgram},
    {&FullName<Cmd::LoadSubplugin>, &OnLoadSubplugin},
    {&FullName<Cmd::LoadedSubpluginRequest>, &OnLoadedSubpluginRequest},
    {&FullName<Cmd::AvailableSubpluginsRequest>, &OnAvailableSubpluginsRequest},
    {&FullName<Cmd::DecodeQPTFile>, &OnDecodeQPTFile},
    {&FullName<Cmd::PresetOp>, &OnPresetOp},
    {&FullName<Cmd::SetProcessState>, &OnSetProcessState},
    {&FullName<Cmd::PrintParam>, &OnPrintParam},
    {&FullName<Cmd::SetProbe>, &OnSetProbe},
    {&FullName<Cmd::GetProbeData>, &OnGetProbeData},
    {&FullName<Cmd::DestroyProbe>, &OnDestroyProbe},
    {&FullName<Cmd::CopiedSnapshot>, &OnCopiedSnapshot},
    {&FullName<Cmd::SetPatchNodes>, &OnSetPatchNodes},
    {&FullName<Cmd::SubPluginLoadedPreset>, &OnSubPluginLoadedPreset},
};

}  // namespace

bool RouteProjectCommand(HubMessage* pMessage, CQuorvelModel* pModel)
{
    // Checked once here, because the route functions use the model without testing it.
    if (pModel == nullptr)
        return false;
    // The cast gives null both for a missing payload and for a message that isn't an Envelope, so
    // one test covers both.
    const auto* pEnvelope = dynamic_cast<const Envelope*>(HubMessagePayload(pMessage));
    if (pEnvelope == nullptr)
        return false;
    for (const Route& route : kRoutes) {
        // The first matching row decides, and its return value is passed back unchanged, including
        // the false from OnPrintParam.
        if (Quorvel::Protocol::PayloadIs(*pEnvelope, route.m_pFullName()))
            return route.m_pHandle(*pEnvelope, pModel);
    }
    return false;
}

// ------------------------------------------------------------------ senders

void SendSubPluginUpdate(Project& project, CQuorvelModel& model, std::int32_t iKind)
{
    // Outside the companion host the call ends before anything is built or a request number is
    // asked for.
    if (!model.IsCompanionHost())
        return;
    Envelope envelope;
    // Kind 1 carries the current bypass state and kind 0 sends an update with no fields set. Both
    // are stamped with the project's request number.
    if (iKind == 1) {
        Cmd::UpdatedSubPluginBypass update;
        update.set_bypass(model.GetBypass());
        envelope = Quorvel::Protocol::MakeEnvelope(update, project.GetRequestNumber());
    } else if (iKind == 0) {
        envelope = Quorvel::Protocol::MakeEnvelope(Cmd::UpdatedSubPlugin(), project.GetRequestNumber());
    } else {
        // Any other kind, such as 2 or -1, sends nothing; without this return an empty envelope
        // would go out.
        return;
    }
    model.SendToCompanionApplication(envelope);
}

// Unlike SendSubPluginUpdate, this neither tests for the companion host nor adds a request number.
// The same message type arriving from the hub leads to OnSubPluginLoadedPreset.
void SendSubPluginLoadedPreset(CQuorvelModel& model)
{
    model.SendToCompanionApplication(Quorvel::Protocol::MakeEnvelope(Cmd::SubPluginLoadedPreset()));
}
