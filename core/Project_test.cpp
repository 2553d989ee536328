/*
 * Tests for the command router and for the default answers of the base Project. Most tests pack a
 * command into a hub envelope, hand it straight to RouteProjectCommand and then look at what the
 * test model or the recording handlers took down; two post through the model's own hub instead, to
 * cover registration and detaching. The handler table and the counters in g_Reached outlive a
 * single test, so the fixture resets both after each one. The last tests cover the messages sent
 * towards the host and the hooks nobody overrides.
 */
#include "core/Project.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Quorvel.Command.Plugin.CopiedSnapshot.pb.h"
#include "Quorvel.Command.Plugin.PrintParam.pb.h"
#include "Quorvel.Command.Plugin.Probe.pb.h"
#include "Quorvel.Command.Plugin.SetPatchNodes.pb.h"
#include "Quorvel.Command.Plugin.SubPluginLoadedPreset.pb.h"
#include "Quorvel.Command.Plugin.UpdatedSubPlugin.pb.h"
#include "Quorvel.Data.Test.pb.h"
#include "core/HubMux.h"
#include "core/testing/ModelTestSupport.h"
#include "protocol/src/MessageHelpers.h"

namespace {

namespace Cmd = Quorvel::Command::Plugin;
using Envelope = Quorvel::Interface::Hub::Message;

// The message owns a heap copy of the envelope, so the caller's envelope is left as it was and
// need not outlive the call.
HubMessage Wrap(const Envelope& envelope)
{
    return HubMessage(std::make_unique<Envelope>(envelope));
}

// Calls the router directly, without the hub's queue or its registration, so the effects can be
// checked as soon as this returns. The result is the router's own answer, which the hub would
// ignore.
bool Route(CQuorvelModel& model, const google::protobuf::Message& payload, std::int64_t iFunctionId = 0,
           std::uint32_t uSubPluginIndex = 0)
{
    HubMessage message = Wrap(Quorvel::Protocol::MakeEnvelope(payload, iFunctionId, uSubPluginIndex));
    return RouteProjectCommand(&message, &model);
}

// Which handler a command reached.
struct Reached
{
    int iDefaultProgram = 0, iLoadSubplugin = 0, iLoadedRequest = 0, iAvailableRequest = 0,
        iDecode = 0, iPresetOp = 0, iProcessState = 0, iPrintParam = 0;
    std::int32_t iLastFunctionId = 0;
};
// Global because the handlers are plain function pointers: the lambdas that fill it can capture
// nothing, so they have no other way to reach a test's counters.
Reached g_Reached;

class Router : public ::testing::Test
{
protected:
    // GetProjectCommandHandlers returns a reference to one shared table. Without this reset the
    // recording lambdas would stay in place for later tests, and the counts would carry over.
    void TearDown() override
    {
        GetProjectCommandHandlers() = ProjectCommandHandlers();
        g_Reached = Reached();
    }

    // Not part of the set-up, because some tests need the router to run without these handlers; a
    // test that wants counts calls it itself.
    static void InstallRecordingHandlers()
    {
        ProjectCommandHandlers& h = GetProjectCommandHandlers();
        h.m_pOnDefaultProgram = [](const Cmd::DefaultProgram&, CQuorvelModel*) { ++g_Reached.iDefaultProgram; };
        h.m_pOnLoadSubplugin = [](const Cmd::LoadSubplugin& c, std::int32_t iId, CQuorvelModel*) {
            ++g_Reached.iLoadSubplugin;
            g_Reached.iLastFunctionId = iId;
            // Shows that the handler gets the unpacked command and not an empty one. Any
            // LoadSubplugin routed while these handlers are installed must therefore carry this
            // id.
            EXPECT_EQ(c.plugin_id(), "abcd");
        };
        h.m_pOnLoadedSubpluginRequest = [](const Cmd::LoadedSubpluginRequest&, std::int32_t iId, CQuorvelModel*) {
            ++g_Reached.iLoadedRequest;
            g_Reached.iLastFunctionId = iId;
        };
        h.m_pOnAvailableSubpluginsRequest = [](const Cmd::AvailableSubpluginsRequest&, std::int32_t iId,
                                               CQuorvelModel*) {
            ++g_Reached.iAvailableRequest;
            g_Reached.iLastFunctionId = iId;
        };
        h.m_pOnDecodeQPTFile = [](const Cmd::DecodeQPTFile&, CQuorvelModel*) { ++g_Reached.iDecode; };
        h.m_pOnPresetOp = [](const Cmd::PresetOp&, CQuorvelModel*) { ++g_Reached.iPresetOp; };
        h.m_pOnSetProcessState = [](const Cmd::SetProcessState&, CQuorvelModel*) { ++g_Reached.iProcessState; };
        h.m_pOnPrintParam = [](CQuorvelModel*) { ++g_Reached.iPrintParam; };
    }
};

// Every command of the table is recognised, whether or not its subsystem has
// installed a handler; what is not in the table answers false.
TEST_F(Router, TableOfHandledAndDroppedTypeNames)
{
    // Given an id, unlike the default instances in the table, because the recording handler checks
    // it.
    Cmd::LoadSubplugin load;
    load.set_plugin_id("abcd");
    const struct
    {
        const google::protobuf::Message* pPayload;
        bool bAnswer;
    } cases[] = {
        {&Cmd::HubNotify::default_instance(), true},
        {&Cmd::DefaultProgram::default_instance(), true},
        {&load, true},
        {&Cmd::LoadedSubpluginRequest::default_instance(), true},
        {&Cmd::AvailableSubpluginsRequest::default_instance(), true},
        {&Cmd::DecodeQPTFile::default_instance(), true},
        {&Cmd::PresetOp::default_instance(), true},
        {&Cmd::SetProcessState::default_instance(), true},
        {&Cmd::PrintParam::default_instance(), false},
        {&Cmd::SetProbe::default_instance(), true},
        {&Cmd::GetProbeData::default_instance(), true},
        {&Cmd::DestroyProbe::default_instance(), true},
        {&Cmd::CopiedSnapshot::default_instance(), true},
        {&Cmd::SetPatchNodes::default_instance(), true},
        {&Cmd::SubPluginLoadedPreset::default_instance(), true},
        // Handled by the vendor-specific channel before posting, or not commands here.
        {&Cmd::EnablePresetManager::default_instance(), false},
        {&Cmd::LoadPreset::default_instance(), false},
        {&Cmd::UpdatedSubPlugin::default_instance(), false},
        {&Quorvel::Data::Test::ConverToQPT::default_instance(), false},
    };
    // The pass without handlers has to come first, since nothing removes them again before
    // TearDown.
    for (bool bInstalled : {false, true}) {
        if (bInstalled)
            InstallRecordingHandlers();
        for (const auto& c : cases) {
            // A fresh model for each case, so that what one command leaves behind can't influence
            // the next.
            CQuorvelTestModel model;
            EXPECT_EQ(Route(model, *c.pPayload), c.bAnswer)
                << c.pPayload->GetDescriptor()->full_name() << (bInstalled ? " installed" : " dropped");
        }
    }
    // Each count is 1 and not 2, although every command is routed twice: only the second pass has
    // recording handlers. A higher count would mean that one command reached a handler more than
    // once.
    EXPECT_EQ(g_Reached.iDefaultProgram, 1);
    EXPECT_EQ(g_Reached.iLoadSubplugin, 1);
    EXPECT_EQ(g_Reached.iLoadedRequest, 1);
    EXPECT_EQ(g_Reached.iAvailableRequest, 1);
    EXPECT_EQ(g_Reached.iDecode, 1);
    EXPECT_EQ(g_Reached.iPresetOp, 1);
    EXPECT_EQ(g_Reached.iProcessState, 1);
    EXPECT_EQ(g_Reached.iPrintParam, 1);
}

TEST_F(Router, RequestHandlersGetTheFunctionIdAsInt32)
{
    InstallRecordingHandlers();
    CQuorvelTestModel model;
    // The envelope's function id is 64 bits wide but the handlers take 32. The low half of
    // 0x1FFFFFFFF is 0xFFFFFFFF, which reads as -1 once narrowed.
    Route(model, Cmd::AvailableSubpluginsRequest(), 0x1FFFFFFFFll);
    EXPECT_EQ(g_Reached.iLastFunctionId, -1);
    Route(model, Cmd::LoadedSubpluginRequest(), 42);
    EXPECT_EQ(g_Reached.iLastFunctionId, 42);
}

TEST_F(Router, HubNotifyReachesTheSlotStateWithItsIndex)
{
    CQuorvelTestModel model;
    EXPECT_TRUE(Route(model, Cmd::HubNotify(), 0, 3));
    ASSERT_EQ(model.m_vSavedSlotStates.size(), 1u);
    // The slot comes from the envelope's sub-plug-in index, not from the command. The payload is
    // kept in its packed form, so its type can still be read from the type URL.
    EXPECT_EQ(model.m_vSavedSlotStates[0].first, 3);
    EXPECT_TRUE(Quorvel::Protocol::TypeUrlNames(model.m_vSavedSlotStates[0].second,
                                                "Quorvel.Command.Plugin.HubNotify"));
}

TEST_F(Router, ProbeSnapshotPatchAndPresetCommandsReachTheModel)
{
    ObservedModel m;
    Cmd::SetProbe probe;
    probe.set_index(2);
    probe.mutable_setting()->set_type(Quorvel::Data::Probe::Setting::PEAK_METER);
    EXPECT_TRUE(Route(m.model, probe));
    // Without a setting the command still counts: the model gets the default setting, whose type
    // is UNDEFINED.
    Cmd::SetProbe bare;
    bare.set_index(4);
    EXPECT_TRUE(Route(m.model, bare));
    ASSERT_EQ(m.model.m_vProbeSettings.size(), 2u);
    EXPECT_EQ(m.model.m_vProbeSettings[0].first, 2);
    EXPECT_EQ(m.model.m_vProbeSettings[0].second.type(), Quorvel::Data::Probe::Setting::PEAK_METER);
    EXPECT_EQ(m.model.m_vProbeSettings[1].second.type(), Quorvel::Data::Probe::Setting::UNDEFINED);

    EXPECT_TRUE(Route(m.model, Cmd::CopiedSnapshot()));
    EXPECT_EQ(m.model.GetCopiedSnapshotCounter(), 0);
    EXPECT_EQ(m.recorder.Count(0x40000000u), 1u);

    // The command itself is empty; the 5 that the model records is the envelope's sub-plug-in
    // index.
    EXPECT_TRUE(Route(m.model, Cmd::SubPluginLoadedPreset(), 0, 5));
    EXPECT_EQ(m.model.m_vSlotDefaultsSent, std::vector<std::int32_t>({5}));

    m.model.SetPresetModifiedTimerSuspended(true);
    EXPECT_TRUE(Route(m.model, Cmd::SetPatchNodes()));
    EXPECT_TRUE(m.model.GetPresetModifiedTimer().IsArmed());
    // The timer has just been found armed, so background work is stopped before the model goes out
    // of scope.
    m.model.StopBackgroundWork();
}

// Five ways to miss the envelope: another kind of hub message, a null protobuf pointer, a bare
// command, a null message and an envelope without a payload. The last has an empty type URL, so it
// matches no command name.
TEST_F(Router, MessagesThatAreNotEnvelopesAnswerFalse)
{
    CQuorvelTestModel model;
    HubMessage set = Quorvel::ModelHub::ParamSet{1, 0.5f};
    EXPECT_FALSE(RouteProjectCommand(&set, &model));
    HubMessage empty = std::unique_ptr<google::protobuf::Message>();
    EXPECT_FALSE(RouteProjectCommand(&empty, &model));
    HubMessage other = std::make_unique<Cmd::HubNotify>();  // a command, but not in an envelope
    EXPECT_FALSE(RouteProjectCommand(&other, &model));
    EXPECT_FALSE(RouteProjectCommand(nullptr, &model));
    HubMessage noPayload = std::make_unique<Envelope>();
    EXPECT_FALSE(RouteProjectCommand(&noPayload, &model));
}

TEST_F(Router, APayloadThatDoesNotUnpackStillReachesItsHandlerWithDefaults)
{
    CQuorvelTestModel model;
    Envelope envelope = Quorvel::Protocol::MakeEnvelope(Cmd::SetProbe());
    // Only the bytes are replaced; the type URL still names SetProbe, and that is what the router
    // chooses by. Each byte has its continuation bit set, so the first field tag never ends and
    // parsing fails. The probe index then stays at the protobuf default, 0.
    envelope.mutable_payload()->set_value("\xff\xff\xff");  // not a SetProbe
    HubMessage message = Wrap(envelope);
    EXPECT_TRUE(RouteProjectCommand(&message, &model));
    ASSERT_EQ(model.m_vProbeSettings.size(), 1u);
    EXPECT_EQ(model.m_vProbeSettings[0].first, 0);
}

TEST_F(Router, TheModelsHubRunsTheRouterOncePerMessage)
{
    CQuorvelTestModel model;
    model.GetProject()->AttachToHub(&model);  // a second attach replaces the first
    model.DispatchPending();                  // this thread owns the hub
    HubMessage message = Wrap(Quorvel::Protocol::MakeEnvelope(Cmd::HubNotify(), 0, 1));
    EXPECT_TRUE(model.PostOrDispatch(&message, 1));
    // One entry means one router: were it registered twice, the same notification would be saved
    // twice.
    EXPECT_EQ(model.m_vSavedSlotStates.size(), 1u);
    EXPECT_NE(model.GetProject()->GetRouterRegistration(), nullptr);
}

TEST_F(Router, AttachingJoinsTheMuxAndDetachingLeavesItAndUnregistersTheRouter)
{
    CQuorvelTestModel model;
    // The test model's hub is listed already, without an attach call here.
    const auto vIds = ListedHubIds();
    EXPECT_NE(std::find(vIds.begin(), vIds.end(), model.GetHubId()), vIds.end());
    model.GetProject()->DetachFromHub(&model);
    EXPECT_EQ(model.GetProject()->GetRouterRegistration(), nullptr);
    const auto vAfter = ListedHubIds();
    EXPECT_EQ(std::find(vAfter.begin(), vAfter.end(), model.GetHubId()), vAfter.end());
    model.DispatchPending();
    HubMessage message = Wrap(Quorvel::Protocol::MakeEnvelope(Cmd::HubNotify()));
    // The answer is not checked, because what matters is that no router is left to save the slot
    // state.
    model.PostOrDispatch(&message, 1);
    EXPECT_TRUE(model.m_vSavedSlotStates.empty());
}

TEST_F(Router, SubPluginUpdatesGoOnlyToTheMakersHost)
{
    CQuorvelTestModel ordinary;
    SendSubPluginUpdate(*ordinary.GetProject(), ordinary, 1);
    EXPECT_TRUE(ordinary.m_vSentToHost.empty());

    PluginFormatSettings settings;
    settings.m_iHostMode = kHostModeMakerHost;
    CQuorvelTestModel maker(settings);
    SendSubPluginUpdate(*maker.GetProject(), maker, 1);
    SendSubPluginUpdate(*maker.GetProject(), maker, 0);
    // Kind 2 is neither of the known kinds and sends nothing, so three calls leave two messages,
    // in the order of the calls.
    SendSubPluginUpdate(*maker.GetProject(), maker, 2);
    ASSERT_EQ(maker.m_vSentToHost.size(), 2u);
    EXPECT_TRUE(Quorvel::Protocol::PayloadIs<Cmd::UpdatedSubPluginBypass>(maker.m_vSentToHost[0]));
    EXPECT_EQ(maker.m_vSentToHost[0].function_id(), -1);
    EXPECT_TRUE(Quorvel::Protocol::PayloadIs<Cmd::UpdatedSubPlugin>(maker.m_vSentToHost[1]));

    SendSubPluginLoadedPreset(ordinary);  // its callers check the host mode
    // This model is not in the maker's host mode and sent nothing above, so the single message
    // shows that this function does not check the mode. It carries function id 0, where the bypass
    // update carries -1.
    ASSERT_EQ(ordinary.m_vSentToHost.size(), 1u);
    EXPECT_TRUE(Quorvel::Protocol::PayloadIs<Cmd::SubPluginLoadedPreset>(ordinary.m_vSentToHost[0]));
    EXPECT_EQ(ordinary.m_vSentToHost[0].function_id(), 0);
}

TEST(ProjectHooks, TheBaseProjectGivesTheDefaultAnswers)
{
    CQuorvelTestModel model;
    Project& project = *model.GetProject();
    EXPECT_EQ(project.CreateProcessStateData(&model), nullptr);
    EXPECT_EQ(project.CreateSnapshotData(&model), nullptr);
    EXPECT_FALSE(project.HoldsParameter(0));
    EXPECT_FALSE(project.RecognisesStateChunk(Envelope(), Envelope(), &model));
    EXPECT_FALSE(project.ReadStateChunk(Envelope(), Envelope(), true));
    EXPECT_EQ(project.ForwardFromModel(&model, 1, 2, 3, 4), 0);
    EXPECT_EQ(project.GetProgramContext(), nullptr);
    EXPECT_EQ(project.GetParameterValueHook(&model, 1, 2, 3, 4), 0);
    // A false first member means the Project did not handle the clearing, which leaves it to the
    // model.
    EXPECT_FALSE(project.ClearCollectionHook(&model, 0, 0, 0, 0).first);
    // The default is a list holding the single id 0, not an empty list, so a caller looping over
    // it runs once.
    EXPECT_EQ(project.GetIdList(), std::vector<std::int64_t>({0}));
    EXPECT_TRUE(project.IsEnabled());
    EXPECT_EQ(project.GetParameterText(&model, 0, 0), "");
    EXPECT_TRUE(project.IsParameterLockableHook(5));
    EXPECT_TRUE(project.IsAddNewOption());
    EXPECT_FALSE(project.IsMacroMappingSupported());
    // The same zero, this time asked for through the model.
    EXPECT_EQ(model.ForwardToProject(1, 2, 3, 4), 0);
}

}  // namespace
