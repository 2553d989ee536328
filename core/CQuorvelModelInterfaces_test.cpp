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
    // Text makes two models comparable with one string comparison, and a mismatch prints both
    // states. Floats are written with the stream's default six significant digits, so smaller
    // differences do not show.
    std::ostringstream s;
    s << m.GetParameterCount() << '|' << m.GetProgramCount() << '|' << m.GetCurrentProgram() << '|';
    for (std::int32_t i = 0; i < m.GetParameterCount(); ++i) {
        // Reads the value under both source 0 and source 1, since a call could update one and miss
        // the other.
        s << m.GetParameterValue(i, 0) << ',' << m.GetParameterValue(i, 1) << ',' << m.GetDefaultValue(i)
          << ',' << m.GetParameterName(i, 0) << ',' << m.GetParameterCode(i) << ',' << m.GetMidiController(i)
          << ',' << m.IsParameterLocked(i, true) << ';';
        // Includes the stored value of each program, so a write that lands in the wrong program is
        // noticed.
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
    // Row 7 is the one controller row that the operations below write to.
    for (std::int32_t v : m.GetMidiMapRow(7))
        s << v << ',';
    s << '|' << m.GetNumSubPluginSlots() << m.GetSlotPluginId(0) << m.GetSlotText(0);
    s << '|' << m.GetNumExtendedFeatures() << m.GetExtValue(0) << m.GetCurrentStateSlot()
      << m.GetStateSlotStatus() << m.GetSubSystemCollection() << m.IsSweetspotCalibrateUnclicked();
    return s.str();
}

// One call written once and compiled twice: against the controllable interface
// and against the model class itself, so that a model-side function of the same
// name that is not the interface's (an overload that hides it, say) is caught.
struct Operation
{
    // Printed when a comparison fails, to say which operation the two models disagreed on.
    const char* szName;
    std::function<void(CQuorvelModelControllable&)> fnViaControllable;
    std::function<void(CQuorvelModel&)> fnViaModel;
};

template <typename Call>
Operation Op(const char* szName, Call call)
{
    // The one callable is copied into both members. Because the lambdas take auto&, the body is
    // compiled separately for each reference type, and the function name is looked up anew in each
    // class.
    return {szName, call, call};
}

TEST(ModelInterfaces, TheControllableSideDoesWhatTheModelSideDoes)
{
    // The order matters, as the operations build on one another. Six parameters must exist before
    // index 4 is used, and three programs before program 1 is chosen. Learning is started and
    // aimed at parameter 2 before controller 7 arrives; then 4 joins row 7, 2 leaves it, and the
    // map is cleared.
    const Operation operations[] = {
        Op("SetNumParameters", [](auto& c) { c.SetNumParameters(6); }),
        Op("SetParameterValue", [](auto& c) { c.SetParameterValue(1, 1, 0.3f); }),
        Op("SetParameterValueClamped", [](auto& c) { c.SetParameterValueClamped(2, 0, 0, 3.0f); }),
        Op("SetParameterName", [](auto& c) { c.SetParameterName(0, "Gain"); }),
        Op("SetDefaultValue", [](auto& c) { c.SetDefaultValue(0, 0.5f); }),
        Op("SetParameterCode", [](auto& c) { c.SetParameterCode(0, 0x616263); }),
        Op("SetProgramCount", [](auto& c) { c.SetProgramCount(3); }),
        Op("SetProgramName", [](auto& c) { c.SetProgramName(0, "Default"); }),
        Op("SetProgramValue", [](auto& c) { c.SetProgramValue(0, 1, 0.7f); }),
        Op("SetCurrentProgram", [](auto& c) { c.SetCurrentProgram(1); }),
        Op("SetBypass", [](auto& c) { c.SetBypass(true); }),
        Op("SetNumInputs", [](auto& c) { c.SetNumInputs(4); }),
        Op("SetTrackName", [](auto& c) { c.SetTrackName("Vox", 1); }),
        Op("SetTrackNumber", [](auto& c) { c.SetTrackNumber(3, 1); }),
        Op("SetTrackColour", [](auto& c) { c.SetTrackColour(2, 0); }),
        Op("SetDawFeatureBits", [](auto& c) { c.SetDawFeatureBits(0x2, false); }),
        Op("AddDawFeatures", [](auto& c) { c.AddDawFeatures(8); }),
        Op("SetParameterLocked", [](auto& c) { c.SetParameterLocked(1, true); }),
        Op("LockAll", [](auto& c) { c.LockAll(); }),
        Op("UnlockAll", [](auto& c) { c.UnlockAll(); }),
        Op("RequestLoadPreset", [](auto& c) { c.RequestLoadPreset("k"); }),
        Op("SetStatusText", [](auto& c) { c.SetStatusText("s"); }),
        Op("StartMidiLearning", [](auto& c) { c.StartMidiLearning(); }),
        Op("SetMidiLearnTarget", [](auto& c) { c.SetMidiLearnTarget(2); }),
        Op("OnMidiController", [](auto& c) { c.OnMidiController(7, 0.5f); }),
        Op("AssignMidiController", [](auto& c) { c.AssignMidiController(7, 4); }),
        Op("UnassignMidiController", [](auto& c) { c.UnassignMidiController(7, 2); }),
        Op("ClearMidiMap", [](auto& c) { c.ClearMidiMap(); }),
        Op("SetNumSubPluginSlots", [](auto& c) { c.SetNumSubPluginSlots(2); }),
        Op("SetSubPlugin", [](auto& c) { c.SetSubPlugin("abcd", "Map", 0); }),
        Op("SetSlotText", [](auto& c) { c.SetSlotText(0, "t"); }),
        Op("SetNumExtendedFeatures", [](auto& c) { c.SetNumExtendedFeatures(2); }),
        Op("SetExtValue", [](auto& c) { c.SetExtValue(0, true, 0.4f); }),
        Op("SetCurrentStateSlot", [](auto& c) { c.SetCurrentStateSlot(1); }),
        Op("ClearSubSystemCollection", [](auto& c) { c.ClearSubSystemCollection(); }),
        Op("SetSweetspotCalibrateUnclicked", [](auto& c) { c.SetSweetspotCalibrateUnclicked(false); }),
        Op("NotifySnapshotCopied", [](auto& c) { c.NotifySnapshotCopied(); }),
        Op("NotifyParameterValues", [](auto& c) { c.NotifyParameterValues(); }),
    };
    // Two fresh models, each driven through one side only, so the sides cannot cover for each
    // other.
    ObservedModel viaControllable;
    ObservedModel viaModel;
    // The models are not reset between operations. A difference in state can therefore show up
    // again under later names, and the first name reported is the one to look at.
    for (const auto& op : operations) {
        op.fnViaControllable(viaControllable.model);
        // The same operation named on the model object.
        op.fnViaModel(viaModel.model);
        // Compares the state after every single step, which ties a difference to the operation
        // that caused it.
        EXPECT_EQ(Fingerprint(viaControllable.model), Fingerprint(viaModel.model)) << op.szName;
        // Equal state is not enough: the same notices must also have gone out, in the same order.
        EXPECT_EQ(viaControllable.recorder.m_vMasks, viaModel.recorder.m_vMasks) << op.szName;
    }
    // Calls named on the model directly agree with both.
    ObservedModel direct;
    // Here the calls are written on the object itself with no lambda in between, so plain overload
    // resolution on the model class is covered too.
    direct.model.SetNumParameters(6);
    direct.model.SetParameterValue(1, 1, 0.3f);
    EXPECT_EQ(direct.model.GetParameterValue(1, 1), viaControllable.model.GetParameterValue(1, 1));
    // Asks one object through both types; the cast changes only the class in which the name is
    // looked up.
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
        // With the manual pump, tasks stay queued until Pump is called, so a test can count them
        // and choose when they run.
        CQuorvelMainQueue::EnableManualPump();
        QuorvelClock::SetTestClock(1000);
    }
    void TearDown() override
    {
        // Runs leftover tasks while the manual pump and the test clock are still in place, so none
        // of them reaches the next test.
        CQuorvelMainQueue::Pump();
        QuorvelClock::ClearTestClock();
        CQuorvelMainQueue::DisableManualPump();
    }

    // Posts from a thread that does not own the model, so the message is queued and not handled on
    // the spot. The sub-plugin index travels with it and lets a test recognise the message later.
    static void PostFromAnotherThread(CQuorvelModel& model, std::uint32_t uSubPluginIndex)
    {
        std::thread poster([&] {
            HubMessage message(std::make_unique<Quorvel::Interface::Hub::Message>(Quorvel::Protocol::MakeEnvelope(
                Quorvel::Command::Plugin::HubNotify(), 0, uSubPluginIndex)));
            EXPECT_TRUE(model.PostOrDispatch(&message, 1));
        });
        // Waiting here makes the by-reference capture valid and ensures the message is queued when
        // the function returns.
        poster.join();
    }
};

TEST_F(ModelHubWake, OutsideTheMakersHostTheDrainIsPostedToTheMainQueue)
{
    CQuorvelTestModel model;
    // The service is what lets the model put a drain on the main queue; the next test leaves it
    // out.
    model.SetAsyncService(Quorvel::OS::CreateAsyncService());
    PostFromAnotherThread(model, 6);
    // Posting handles nothing by itself; the message waits until the queue is pumped.
    EXPECT_TRUE(model.m_vSavedSlotStates.empty());
    CQuorvelMainQueue::Pump();  // the main queue drains and becomes the owner
    ASSERT_EQ(model.m_vSavedSlotStates.size(), 1u);
    // The 6 given to the post arrives intact, so this is the posted message and not some other
    // notice.
    EXPECT_EQ(model.m_vSavedSlotStates[0].first, 6);
    EXPECT_TRUE(model.IsOwnerThread());
    EXPECT_TRUE(model.m_vSentToHost.empty());
}

TEST_F(ModelHubWake, WithoutAServiceTheMessageWaitsForTheNextDrain)
{
    CQuorvelTestModel model;
    PostFromAnotherThread(model, 1);
    // Without a service no drain was queued, so pumping has no effect on the model. The message is
    // not lost: the explicit drain below delivers it.
    CQuorvelMainQueue::Pump();
    EXPECT_TRUE(model.m_vSavedSlotStates.empty());
    model.DispatchPending();
    EXPECT_EQ(model.m_vSavedSlotStates.size(), 1u);
}

TEST_F(ModelHubWake, InTheMakersHostTheHostApplicationIsNotified)
{
    PluginFormatSettings settings;
    // The host mode is part of the settings and has to be set before the model is constructed from
    // them.
    settings.m_iHostMode = kHostModeMakerHost;
    CQuorvelTestModel model(settings);
    PostFromAnotherThread(model, 2);
    ASSERT_EQ(model.m_vSentToHost.size(), 1u);
    const auto& notice = model.m_vSentToHost[0];
    EXPECT_TRUE(Quorvel::Protocol::PayloadIs<Quorvel::Command::Plugin::HubNotify>(notice));
    // The notice carries function 0 and sub-plugin 0, not the 2 that was posted. It only wakes the
    // host application; the message itself stays queued in the model.
    EXPECT_EQ(notice.function_id(), 0);
    EXPECT_EQ(notice.sub_plugin_index(), 0u);
    // The host is told instead of the main queue, not in addition to it.
    EXPECT_EQ(CQuorvelMainQueue::QueuedTaskCount(), 0u);
    model.DispatchPending();  // the host application's answer drains
    EXPECT_EQ(model.m_vSavedSlotStates.size(), 1u);
}

TEST_F(ModelHubWake, StoppingTheBackgroundWorkLeavesTheMultiplexerFirst)
{
    CQuorvelTestModel model;
    model.SetAsyncService(Quorvel::OS::CreateAsyncService());
    // Fetches the list anew on each call, so the same check works before and after the stop.
    auto listed = [&model] {
        const auto vIds = ListedHubIds();
        return std::find(vIds.begin(), vIds.end(), model.GetHubId()) != vIds.end();
    };
    // Must hold first; otherwise finding the model unlisted after the stop would prove nothing.
    ASSERT_TRUE(listed());
    model.StopBackgroundWork();
    EXPECT_FALSE(listed());
    // Sent from another thread and joined, so the broadcast is over before the checks. It would
    // reach the model if its hub were still listed.
    std::thread([] { BroadcastHubMessage(Quorvel::Protocol::MakeEnvelope(Quorvel::Command::Plugin::HubNotify())); })
        .join();
    EXPECT_EQ(CQuorvelMainQueue::QueuedTaskCount(), 0u);
    // A drain by hand separates "queued without a wake" from "not queued at all"; the second is
    // what must hold.
    model.DispatchPending();
    EXPECT_TRUE(model.m_vSavedSlotStates.empty()) << "nothing was queued for it";
}

TEST_F(ModelHubWake, DestroyingTheModelDropsAQueuedDrain)
{
    // Held by pointer so that the test can end the model's life while its drain is still queued.
    auto upModel = std::make_unique<CQuorvelTestModel>();
    upModel->SetAsyncService(Quorvel::OS::CreateAsyncService());
    PostFromAnotherThread(*upModel, 1);
    // Shows that a task really is waiting, so the zero at the end means it was dropped.
    EXPECT_EQ(CQuorvelMainQueue::QueuedTaskCount(), 1u);
    upModel.reset();
    // Pump reports that no task ran. A drain left in the queue would have run on a destroyed
    // model.
    EXPECT_EQ(CQuorvelMainQueue::Pump(), 0);
}

}  // namespace
