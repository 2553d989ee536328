#pragma once
// The product-specific part of a plug-in instance: it routes the
// Quorvel.Command.Plugin commands that arrive on the model's hub to the model
// and to the handlers of the preset, state and probe code, links the hub into
// the process-wide HubMux, and offers hooks that the model, the effect and the
// project-state code consult. This system uses the base class itself, so every
// hook gives its default answer.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/any.pb.h>

#include "Quorvel.Command.Plugin.AvailableSubpluginsRequest.pb.h"
#include "Quorvel.Command.Plugin.DecodeQPTFile.pb.h"
#include "Quorvel.Command.Plugin.DefaultProgram.pb.h"
#include "Quorvel.Command.Plugin.LoadSubplugin.pb.h"
#include "Quorvel.Command.Plugin.LoadedSubpluginRequest.pb.h"
#include "Quorvel.Command.Plugin.SetProcessState.pb.h"
#include "Quorvel.Command.Plugin.pb.h"

#include "core/CQuorvelCustomNotifyHub.h"
#include "core/HubMessage.h"
#include "core/HubRegistration.h"

class CQuorvelModel;
class CQuorvelEngine;

namespace Quorvel::Interface::OSD {
class SendDisplayData;
}

class Project
{
public:
    struct LinkedMacro
    {
        std::int32_t m_iLinkedMacro = 0;
        std::string m_sLinkedMacroName;
    };

    Project();
    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;
    virtual ~Project();

    virtual std::unique_ptr<google::protobuf::Any> CreateProcessStateData(CQuorvelModel* pModel);
    virtual std::unique_ptr<google::protobuf::Any> CreateSnapshotData(CQuorvelModel* pModel);
    virtual bool HoldsParameter(std::int32_t iIndex);
    virtual void OnMacrosChanged(const std::vector<std::int32_t>& vMacroIds);
    virtual void ApplyProcessStateData(CQuorvelModel* pModel, const google::protobuf::Any& data);
    virtual void ApplySnapshotData(CQuorvelModel* pModel, const google::protobuf::Any& data);
    virtual bool RecognisesStateChunk(const google::protobuf::Message& state,
                                      const google::protobuf::Message& referenceState,
                                      CQuorvelModel* pModel);
    virtual bool ReadStateChunk(const google::protobuf::Message& state,
                                const google::protobuf::Message& referenceState, bool bRecognised);
    virtual void OnProcessStateApplied(CQuorvelModel* pModel, const void* pRecord);
    virtual void Unused11();
    // Registers the router (unless it is registered) and lists the hub in
    // the multiplexer; the model calls it when its instance is complete.
    virtual bool AttachToHub(CQuorvelModelHubBase* pHub);
    // The router only; the model lists its hub once the instance is complete.
    void RegisterRouter(CQuorvelModelHubBase* pHub);
    virtual void DetachFromHub(CQuorvelModelHubBase* pHub);
    virtual void OnCurveComputed(std::int64_t iA, std::int64_t iB, CQuorvelEngine* pEngine,
                                 std::uint8_t uFlag, float fValue);
    virtual void OnCompanionClientEvent();
    // May adjust display data from a hosted sub-plug-in before the companion
    // client forwards it; these modules leave it as it is.
    virtual void OnDisplayData(CQuorvelModel* pModel, Quorvel::Interface::OSD::SendDisplayData& message);
    virtual std::int64_t ForwardFromModel(CQuorvelModel* pModel, std::int64_t iA, std::int64_t iB,
                                          std::int64_t iC, std::int64_t iD);
    virtual void* GetProgramContext();
    virtual std::int64_t ProjectHook(CQuorvelModel* pModel, std::int64_t iA, std::int64_t iB,
                                     std::int64_t iC, std::int64_t iD);
    virtual void Unused19();
    virtual void Unused20();
    virtual void AfterProjectHook(CQuorvelModel* pModel, std::int64_t iResult);
    virtual void Unused22();
    virtual void OnSubPluginSlotChanged(CQuorvelModel* pModel, std::int32_t iSlot,
                                        std::int64_t iContext);
    virtual void OnSampleRateChanged(CQuorvelModel* pModel);
    virtual std::int32_t GetParameterValueHook(CQuorvelModel* pModel, std::int64_t iA,
                                               std::int64_t iB, std::int64_t iC, std::int64_t iD);
    virtual std::pair<bool, std::int64_t> ClearCollectionHook(CQuorvelModel* pModel,
                                                              std::int64_t iA, std::int64_t iB,
                                                              std::int64_t iC, std::int64_t iD);
    virtual void OnProgramsCreated(CQuorvelModel* pModel);
    virtual std::vector<std::int64_t> GetIdList();
    virtual bool IsEnabled();
    virtual std::string GetParameterText(CQuorvelModel* pModel, std::int64_t iA, std::int64_t iB);
    virtual bool IsParameterLockableHook(std::int32_t iIndex);
    virtual void Unused32();

    // The project's own part of the saved settings, taken and given back as
    // the state code saves and loads them; this Project keeps none.
    virtual std::unique_ptr<google::protobuf::Any> GetProjectSpecificSettings(CQuorvelModel* pModel);
    virtual void SetProjectSpecificSettings(CQuorvelModel* pModel, const google::protobuf::Any& data);
    // Whether comparing two process states asks CompareProjectSpecificState
    // (this Project leaves the comparison to the state code).
    virtual bool HandlesProjectSpecificComparison();
    // Equality of two states' project-specific data (null: none).
    virtual bool CompareProjectSpecificState(const google::protobuf::Any* pOne, const google::protobuf::Any* pOther);

    std::int32_t GetRequestNumber() const { return m_iRequestNumber; }
    bool IsMacroMappingSupported() const { return m_bMacroMappingSupported; }
    void SetMacroMappingSupported(bool bFlag) { m_bMacroMappingSupported = bFlag; }
    bool IsAddNewOption() const { return m_bAddNewOption; }

    // Filled by the vendor-specific channel's AvailableParameterList command.
    std::map<std::int32_t, std::string>& AvailableParameterNames() { return m_mapAvailableParameterNames; }
    std::map<std::int32_t, LinkedMacro>& LinkedParameters() { return m_mapLinkedParameters; }
    void SetAddNewOption(bool bFlag) { m_bAddNewOption = bFlag; }

    // The router's registration, null until attached (and after detaching).
    const HubRegistration* GetRouterRegistration() const;

private:
    std::int32_t m_iRequestNumber = -1;
    // The holder lives as long as the Project; the handle in it is released
    // on detach.
    std::unique_ptr<HubRegistrationPtr> m_upRouterRegistration;
    bool m_bMacroMappingSupported = false;
    std::map<std::int32_t, std::string> m_mapAvailableParameterNames;
    std::map<std::int32_t, LinkedMacro> m_mapLinkedParameters;
    bool m_bAddNewOption = true;
};

std::unique_ptr<Project> CreateProject();

// The Project's program context as the word that program selection and
// program loading hand to each slot load as its last argument; 0 without a
// Project.
std::int64_t ProgramContextWord(Project* pProject);

// The command router, registered on the model's hub. True when the command
// was recognised (the hub ignores the answer).
bool RouteProjectCommand(HubMessage* pMessage, CQuorvelModel* pModel);

// Kind 1: UpdatedSubPluginBypass with the model's bypass; kind 0:
// UpdatedSubPlugin; other kinds nothing. Sent only in host mode 5.
void SendSubPluginUpdate(Project& project, CQuorvelModel& model, std::int32_t iKind);

// Sends SubPluginLoadedPreset; its callers check the host mode.
void SendSubPluginLoadedPreset(CQuorvelModel& model);

// Handlers that the preset and project-state code supply. Until one is set
// (before the first instance is created) the router accepts its command and
// drops it.
struct ProjectCommandHandlers
{
    void (*m_pOnDefaultProgram)(const Quorvel::Command::Plugin::DefaultProgram&, CQuorvelModel*) = nullptr;
    void (*m_pOnLoadSubplugin)(const Quorvel::Command::Plugin::LoadSubplugin&, std::int32_t,
                               CQuorvelModel*) = nullptr;
    void (*m_pOnLoadedSubpluginRequest)(const Quorvel::Command::Plugin::LoadedSubpluginRequest&,
                                        std::int32_t, CQuorvelModel*) = nullptr;
    void (*m_pOnAvailableSubpluginsRequest)(
        const Quorvel::Command::Plugin::AvailableSubpluginsRequest&, std::int32_t,
        CQuorvelModel*) = nullptr;
    void (*m_pOnDecodeQPTFile)(const Quorvel::Command::Plugin::DecodeQPTFile&, CQuorvelModel*) = nullptr;
    void (*m_pOnPresetOp)(const Quorvel::Command::Plugin::PresetOp&, CQuorvelModel*) = nullptr;
    void (*m_pOnSetProcessState)(const Quorvel::Command::Plugin::SetProcessState&, CQuorvelModel*) = nullptr;
    void (*m_pOnPrintParam)(CQuorvelModel*) = nullptr;
};

ProjectCommandHandlers& GetProjectCommandHandlers();
