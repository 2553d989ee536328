// The two interfaces of one model object, and the hub's wake.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "Quorvel.Command.Plugin.pb.h"
#include "core/HubMux.h"
#include "core/testing/ModelTestSupport.h"
#include "platform/QuorvelAsyncService.h"
#include "platform/QuorvelClock.h"
#include "platform/QuorvelMainQueue.h"
#include "protocol/src/MessageHelpers.h"

namespace {

// What a change may have touched, as text, so two models can be compared.
std::string Fingerprint(const CQuorvelModel& m)
{
    std::ostringstream s;
    s << m.GetParameterCount() << '|' << m.GetProgramCount() << '|' << m.GetCurrentProgram() << '|';
    for (std::int32_t i = 0; i < m.GetParameterCount(); ++i) {
        s << m.GetParameterValue(i, 0) << ',' << m.GetParameterValue(i, 1) << ',' << m.GetDefaultValue(i)
          << ',' << m.GetParameterName(i, 0) << ',' << m.GetParameterCode(i) << ',' << m.GetMidiController(i)
          << ',' << m.IsParameterLocked(i, true) << ';';
        for (std::int32_t p = 0; p < m.GetProgramCount(); ++p)
            s << m.GetProgramValue(p, i) << ',';
    }
    for (std::int32_t p = 0; p < m.GetProgramCount(); ++p)
        s << m.GetProgramName(p) << ',';
    s << '|' << m.GetBypass() << m.GetNumInputs() << m.GetNumOutputs() << m.GetNumSidechainInputs();
    s << '|' << m.GetCurrentTrackName() << m.GetCurrentTrackNumber() << m.GetTrackNumberSource()
      << m.GetCurrentTrackColour() << m.GetDawFeatures() << m.GetDawFeatureMask();
    s << '|' << m.GetPresetRequest() << m.GetCurrentPresetUuid() << m.GetStatusText();
    s << '|' << m.GetMidiLearnMode() << m.GetMidiLearnTarget();
    for (std::int32_t v : m.GetMidiMapRow(7))
        s << v << ',';
    s << '|' << m.GetNumSubPluginSlots() << m.GetSlotPluginId(0) << m.GetSlotText(0);
    s << '|' << m.GetNumExtendedFeatures() << m.GetExtValue(0) << m.GetCurrentStateSlot()
      << m.GetStateSlotStatus() << m.GetSubSystemCollection() << m.IsSweetspotCalibrateUnclicked();
    return s.str();
}

struct Operation
{
    const char* szName;
    std::function<void(CQuorvelModelControllable&)> fnCall;
};

TEST(ModelInterfaces, TheControllableSideDoesWhatTheModelSideDoes)
{
    const Operation operations[] = {
        {"SetNumParameters", [](CQuorvelModelControllable& c) { c.SetNumParameters(6); }},
        {"SetParameterValue", [](CQuorvelModelControllable& c) { c.SetParameterValue(1, 1, 0.3f); }},
        {"SetParameterValueClamped", [](CQuorvelModelControllable& c) { c.SetParameterValueClamped(2, 0, 0, 3.0f); }},
        {"SetParameterName", [](CQuorvelModelControllable& c) { c.SetParameterName(0, "Gain"); }},
        {"SetDefaultValue", [](CQuorvelModelControllable& c) { c.SetDefaultValue(0, 0.5f); }},
        {"SetParameterCode", [](CQuorvelModelControllable& c) { c.SetParameterCode(0, 0x616263); }},
        {"SetProgramCount", [](CQuorvelModelControllable& c) { c.SetProgramCount(3); }},
        {"SetProgramName", [](CQuorvelModelControllable& c) { c.SetProgramName(0, "Default"); }},
        {"SetProgramValue", [](CQuorvelModelControllable& c) { c.SetProgramValue(0, 1, 0.7f); }},
        {"SetCurrentProgram", [](CQuorvelModelControllable& c) { c.SetCurrentProgram(1); }},
        {"SetBypass", [](CQuorvelModelControllable& c) { c.SetBypass(true); }},
        {"SetNumInputs", [](CQuorvelModelControllable& c) { c.SetNumInputs(4); }},
        {"SetTrackName", [](CQuorvelModelControllable& c) { c.SetTrackName("Vox", 1); }},
        {"SetTrackNumber", [](CQuorvelModelControllable& c) { c.SetTrackNumber(3, 1); }},
        {"SetTrackColour", [](CQuorvelModelControllable& c) { c.SetTrackColour(2, 0); }},
        {"SetDawFeatureBits", [](CQuorvelModelControllable& c) { c.SetDawFeatureBits(0x2, false); }},
        {"AddDawFeatures", [](CQuorvelModelControllable& c) { c.AddDawFeatures(8); }},
        {"SetParameterLocked", [](CQuorvelModelControllable& c) { c.SetParameterLocked(1, true); }},
        {"LockAll", [](CQuorvelModelControllable& c) { c.LockAll(); }},
        {"UnlockAll", [](CQuorvelModelControllable& c) { c.UnlockAll(); }},
        {"RequestLoadPreset", [](CQuorvelModelControllable& c) { c.RequestLoadPreset("k"); }},
        {"SetStatusText", [](CQuorvelModelControllable& c) { c.SetStatusText("s"); }},
        {"StartMidiLearning", [](CQuorvelModelControllable& c) { c.StartMidiLearning(); }},
        {"SetMidiLearnTarget", [](CQuorvelModelControllable& c) { c.SetMidiLearnTarget(2); }},
        {"OnMidiController", [](CQuorvelModelControllable& c) { c.OnMidiController(7, 0.5f); }},
        {"AssignMidiController", [](CQuorvelModelControllable& c) { c.AssignMidiController(7, 4); }},
        {"UnassignMidiController", [](CQuorvelModelControllable& c) { c.UnassignMidiController(7, 2); }},
        {"ClearMidiMap", [](CQuorvelModelControllable& c) { c.ClearMidiMap(); }},
        {"SetNumSubPluginSlots", [](CQuorvelModelControllable& c) { c.SetNumSubPluginSlots(2); }},
        {"SetSubPlugin", [](CQuorvelModelControllable& c) { c.SetSubPlugin("abcd", "Map", 0); }},
        {"SetSlotText", [](CQuorvelModelControllable& c) { c.SetSlotText(0, "t"); }},
        {"SetNumExtendedFeatures", [](CQuorvelModelControllable& c) { c.SetNumExtendedFeatures(2); }},
        {"SetExtValue", [](CQuorvelModelControllable& c) { c.SetExtValue(0, true, 0.4f); }},
        {"SetCurrentStateSlot", [](CQuorvelModelControllable& c) { c.SetCurrentStateSlot(1); }},
        {"ClearSubSystemCollection", [](CQuorvelModelControllable& c) { c.ClearSubSystemCollection(); }},
        {"SetSweetspotCalibrateUnclicked", [](CQuorvelModelControllable& c) { c.SetSweetspotCalibrateUnclicked(false); }},
        {"NotifySnapshotCopied", [](CQuorvelModelControllable& c) { c.NotifySnapshotCopied(); }},
        {"NotifyParameterValues", [](CQuorvelModelControllable& c) { c.NotifyParameterValues(); }},
    };
    ObservedModel viaControllable;
    ObservedModel viaModel;
    for (const auto& op : operations) {
        CQuorvelModelControllable& controllable = viaControllable.model;
        op.fnCall(controllable);
        // The same operation named on the model object.
        CQuorvelModel& model = viaModel.model;
        op.fnCall(static_cast<CQuorvelModelControllable&>(model));
        EXPECT_EQ(Fingerprint(viaControllable.model), Fingerprint(viaModel.model)) << op.szName;
        EXPECT_EQ(viaControllable.recorder.m_vMasks, viaModel.recorder.m_vMasks) << op.szName;
    }
    // Calls named on the model directly agree with both.
    ObservedModel direct;
    direct.model.SetNumParameters(6);
    direct.model.SetParameterValue(1, 1, 0.3f);
    EXPECT_EQ(direct.model.GetParameterValue(1, 1), viaControllable.model.GetParameterValue(1, 1));
    EXPECT_EQ(direct.model.GetNotImplementedText(),
              static_cast<CQuorvelModelControllable&>(direct.model).GetNotImplementedText());
    EXPECT_EQ(direct.model.GetHub(), static_cast<CQuorvelModelControllable&>(direct.model).GetHub());
}

// ------------------------------------------------------------------ hub wake

class ModelHubWake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CQuorvelMainQueue::EnableManualPump();
        QuorvelClock::SetTestClock(1000);
    }
    void TearDown() override
    {
        CQuorvelMainQueue::Pump();
        QuorvelClock::ClearTestClock();
        CQuorvelMainQueue::DisableManualPump();
    }

    static void PostFromAnotherThread(CQuorvelModel& model, std::uint32_t uSubPluginIndex)
    {
        std::thread poster([&] {
            HubMessage message(std::make_unique<Quorvel::Interface::Hub::Message>(Quorvel::Protocol::MakeEnvelope(
                Quorvel::Command::Plugin::HubNotify(), 0, uSubPluginIndex)));
            EXPECT_TRUE(model.PostOrDispatch(&message, 1));
        });
        poster.join();
    }
};

TEST_F(ModelHubWake, OutsideTheMakersHostTheDrainIsPostedToTheMainQueue)
{
    CQuorvelTestModel model;
    model.SetAsyncService(Quorvel::OS::CreateAsyncService());
    PostFromAnotherThread(model, 6);
    EXPECT_TRUE(model.m_vSavedSlotStates.empty());
    CQuorvelMainQueue::Pump();  // the main queue drains and becomes the owner
    ASSERT_EQ(model.m_vSavedSlotStates.size(), 1u);
    EXPECT_EQ(model.m_vSavedSlotStates[0].first, 6);
    EXPECT_TRUE(model.IsOwnerThread());
    EXPECT_TRUE(model.m_vSentToHost.empty());
}

TEST_F(ModelHubWake, WithoutAServiceTheMessageWaitsForTheNextDrain)
{
    CQuorvelTestModel model;
    PostFromAnotherThread(model, 1);
    CQuorvelMainQueue::Pump();
    EXPECT_TRUE(model.m_vSavedSlotStates.empty());
    model.DispatchPending();
    EXPECT_EQ(model.m_vSavedSlotStates.size(), 1u);
}

TEST_F(ModelHubWake, InTheMakersHostTheHostApplicationIsNotified)
{
    PluginFormatSettings settings;
    settings.m_iHostMode = kHostModeMakerHost;
    CQuorvelTestModel model(settings);
    PostFromAnotherThread(model, 2);
    ASSERT_EQ(model.m_vSentToHost.size(), 1u);
    const auto& notice = model.m_vSentToHost[0];
    EXPECT_TRUE(Quorvel::Protocol::PayloadIs<Quorvel::Command::Plugin::HubNotify>(notice));
    EXPECT_EQ(notice.function_id(), 0);
    EXPECT_EQ(notice.sub_plugin_index(), 0u);
    EXPECT_EQ(CQuorvelMainQueue::QueuedTaskCount(), 0u);
    model.DispatchPending();  // the host application's answer drains
    EXPECT_EQ(model.m_vSavedSlotStates.size(), 1u);
}

TEST_F(ModelHubWake, StoppingTheBackgroundWorkLeavesTheMultiplexerFirst)
{
    CQuorvelTestModel model;
    model.SetAsyncService(Quorvel::OS::CreateAsyncService());
    auto listed = [&model] {
        const auto vIds = ListedHubIds();
        return std::find(vIds.begin(), vIds.end(), model.GetHubId()) != vIds.end();
    };
    ASSERT_TRUE(listed());
    model.StopBackgroundWork();
    EXPECT_FALSE(listed());
    std::thread([] { BroadcastHubMessage(Quorvel::Protocol::MakeEnvelope(Quorvel::Command::Plugin::HubNotify())); })
        .join();
    EXPECT_EQ(CQuorvelMainQueue::QueuedTaskCount(), 0u);
    model.DispatchPending();
    EXPECT_TRUE(model.m_vSavedSlotStates.empty()) << "nothing was queued for it";
}

TEST_F(ModelHubWake, DestroyingTheModelDropsAQueuedDrain)
{
    auto upModel = std::make_unique<CQuorvelTestModel>();
    upModel->SetAsyncService(Quorvel::OS::CreateAsyncService());
    PostFromAnotherThread(*upModel, 1);
    EXPECT_EQ(CQuorvelMainQueue::QueuedTaskCount(), 1u);
    upModel.reset();
    EXPECT_EQ(CQuorvelMainQueue::Pump(), 0);
}

}  // namespace
