// State slots, the engine responder, sub-plug-in positions (against a small
// chain engine) and the engine's texts and meters.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Quorvel.Interface.OSD.pb.h"
#include "Quorvel.Command.Plugin.PresetChanged.pb.h"

#include "core/testing/ModelWithEngineFixture.h"
#include "platform/QuorvelCommon.h"
#include "protocol/src/MessageHelpers.h"

namespace {

using Snapshot = Quorvel::Data::Snapshot::Snapshot;

// Builds the smallest snapshot these tests need: one parameter, index 0, with the given gain, and
// a preset uuid. The mutable_ calls create the nested messages on the way.
Snapshot SnapshotWithGain(float fGain, const std::string& sUuid)
{
    Snapshot snapshot;
    auto* pParameter = snapshot.mutable_process_state()->mutable_process_details()->add_parameters();
    pParameter->set_index(0);
    pParameter->set_value(fGain);
    snapshot.set_preset_uuid(sUuid);
    return snapshot;
}

// Converts the stored record back to a message and reads the first listed parameter by its
// position in the list, so the snapshot must hold at least one.
float GainIn(const SnapshotRecord& record)
{
    const Snapshot snapshot = SnapshotToMessage(record);
    return snapshot.process_state().process_details().parameters(0).value();
}

// Collects what reaches the model's hub handlers.
struct HubCapture
{
    explicit HubCapture(CQuorvelModel& model)
    {
        // The handler keeps this pointer, so a capture must stay where it was built. The
        // registration is declared after the vector and is therefore destroyed before it.
        m_upRegistration = model.RegisterHandler([this](HubMessage* pMessage, CQuorvelModel*) {
            // A payload of another type makes the cast null and is skipped. Matching envelopes are
            // copied, so tests can inspect them after the handler has returned.
            if (const auto* pEnvelope = dynamic_cast<const Quorvel::Interface::Hub::Message*>(HubMessagePayload(pMessage)))
                m_vEnvelopes.push_back(*pEnvelope);
            return true;
        });
    }
    std::vector<Quorvel::Interface::Hub::Message> m_vEnvelopes;
    HubRegistrationPtr m_upRegistration;
};

// Adds a record of slot statuses to the engine fixture. A status such as 5 is replaced within the
// same operation, so it has to be caught while the notices are sent.
class EngineModelSlots : public ModelWithEngineFixture
{
protected:
    std::vector<std::int32_t> StatusSequence()
    {
        return m_vStatuses;
    }
    void WatchStatus(FakeEffect& model)
    {
        // Reads the status inside each notice, which yields sequences like 5, 1 where a look
        // afterwards would show only the 1. The mask must equal kStateSlot exactly, so a notice
        // with further bits is not recorded. The model is held by reference and must outlive its
        // notices.
        m_Recorder.m_fnOnNotify = [this, &model](std::uint32_t uMask) {
            if (uMask == QuorvelChange::kStateSlot)
                m_vStatuses.push_back(model.GetStateSlotStatus());
        };
    }
    std::vector<std::int32_t> m_vStatuses;
};

PluginFormatSettings ThreeSlots()
{
    PluginFormatSettings settings;
    settings.m_iSlotCount = 3;
    return settings;
}

// ------------------------------------------------------------- state slots

TEST_F(EngineModelSlots, CopyStoresTheCurrentStateWithStatusFiveThenOne)
{
    FakeEffect& model = MakeModel(ThreeSlots());
    WatchStatus(model);
    model.SetParameterBySource(kGain, kSourceHost, 0.3f);
    model.CopyCurrentStateToSlot(2);
    EXPECT_EQ(StatusSequence(), std::vector<std::int32_t>({5, 1}));
    ASSERT_NE(model.GetSlotSnapshot(2), nullptr);
    EXPECT_FLOAT_EQ(GainIn(*model.GetSlotSnapshot(2)), 0.3f);
    // Slot 0 counts as visited from the start because it is the current one. Copying marks its
    // target, slot 2, so only slot 1 remains unvisited.
    EXPECT_EQ(model.GetSlotVisitedFlags(), std::vector<bool>({true, false, true}));
    EXPECT_FALSE(model.IsStateSlotUnvisited(2));
    EXPECT_TRUE(model.IsStateSlotUnvisited(1));
}

TEST_F(EngineModelSlots, SwitchingStoresTheStateLeftAndAppliesTheTarget)
{
    FakeEffect& model = MakeModel(ThreeSlots());
    model.LoadSlotSnapshotFromMessage(SnapshotWithGain(0.8f, "preset-b"), 1);
    model.SetParameterBySource(kGain, kSourceHost, 0.2f);
    WatchStatus(model);

    model.SwitchToStateSlot(1);
    EXPECT_EQ(StatusSequence(), std::vector<std::int32_t>({5, 3}));
    EXPECT_EQ(model.GetCurrentStateSlot(), 1);
    EXPECT_FALSE(model.IsFirstStateSlotCurrent());
    EXPECT_FLOAT_EQ(model.GetHostParameter(kGain), 0.8f);
    EXPECT_EQ(model.GetCurrentPresetUuid(), "preset-b");
    EXPECT_FLOAT_EQ(GainIn(*model.GetSlotSnapshot(0)), 0.2f);

    m_vStatuses.clear();
    model.SetParameterBySource(kGain, kSourceHost, 0.6f);
    // Storing has to come before applying: the edited 0.6 is first saved to slot 1 and then read
    // back. In the other order the old 0.8 would return and the edit would be lost.
    model.SwitchToStateSlot(1);  // the current slot: stored and applied again
    EXPECT_EQ(StatusSequence(), std::vector<std::int32_t>({5, 3}));
    EXPECT_FLOAT_EQ(model.GetHostParameter(kGain), 0.6f);
}

// With the default settings slot 1 does not exist, nor does -1: both calls change nothing and send
// no notice. An unknown slot is reported as not unvisited, so false from that query does not prove
// that the slot exists.
TEST_F(EngineModelSlots, ASlotOutsideTheBuiltOnesIsRefused)
{
    FakeEffect& model = MakeModel();
    model.SwitchToStateSlot(1);
    model.CopyCurrentStateToSlot(-1);
    EXPECT_TRUE(m_Recorder.Changes().empty());
    EXPECT_EQ(model.GetCurrentStateSlot(), 0);
    EXPECT_FALSE(model.IsStateSlotUnvisited(7));
}

TEST_F(EngineModelSlots, LoadingThreeMessagesStoresThemAndMakesTheGivenSlotCurrent)
{
    FakeEffect& model = MakeModel(ThreeSlots());
    WatchStatus(model);
    model.LoadStateSlotsFromMessages(
        {SnapshotWithGain(0.1f, "a"), SnapshotWithGain(0.2f, "b"), SnapshotWithGain(0.3f, "c")}, 1);
    // The three messages give a single status 2, not one for each slot.
    EXPECT_EQ(StatusSequence(), std::vector<std::int32_t>({2}));
    EXPECT_EQ(model.GetCurrentStateSlot(), 1);
    for (std::int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(model.GetSlotSnapshot(i)->presetUuid, std::string(1, static_cast<char>('a' + i)));

    // Slot 9 is outside the three built ones, so the current slot stays 1 although a message was
    // passed.
    model.LoadStateSlotsFromMessages({SnapshotWithGain(0.4f, "d")}, 9);  // names no slot
    EXPECT_EQ(model.GetCurrentStateSlot(), 1);
}

// The flag needs a current preset and stays false without one, but the PresetChanged message goes
// out in both cases, so its receivers cannot take it as proof that the flag is set.
TEST_F(EngineModelSlots, SetPresetModifiedPostsPresetChangedEvenWithoutACurrentPreset)
{
    FakeEffect& model = MakeModel();
    model.DispatchPending();  // the test thread owns the hub
    HubCapture capture(model);

    model.SetPresetModified(true);
    EXPECT_FALSE(model.IsPresetModified());
    // The message has already arrived without another DispatchPending, since a post from the
    // thread that owns the hub is delivered at once.
    ASSERT_EQ(capture.m_vEnvelopes.size(), 1u);
    Quorvel::Command::Plugin::PresetChanged changed;
    ASSERT_TRUE(capture.m_vEnvelopes[0].payload().UnpackTo(&changed));
    EXPECT_TRUE(changed.changed());

    model.SetCurrentPresetUuid("p");
    model.SetPresetModified(true);
    EXPECT_TRUE(model.IsPresetModified());
}

TEST_F(EngineModelSlots, LoadingADefaultProgramThatTheFileLacksReportsFalseQuietly)
{
    FakeEffect& model = MakeModel();
    EXPECT_FALSE(model.LoadDefaultProgram(3));
    EXPECT_TRUE(m_Recorder.Changes().empty());

    // Replaces the codec's reader with one that knows number 2 only. The string it returns becomes
    // the current preset uuid, and the number is kept as the requested program.
    GetSnapshotCodec().m_pReadDefaultProgram = [](std::int32_t iNumber) {
        return iNumber == 2 ? std::string("uuid-2") : std::string();
    };
    WatchStatus(model);
    EXPECT_TRUE(model.LoadDefaultProgram(2));
    EXPECT_EQ(model.GetCurrentPresetUuid(), "uuid-2");
    EXPECT_EQ(model.GetPresetRequest(), 5);
    EXPECT_EQ(model.GetRequestedProgram(), 2);
    EXPECT_EQ(StatusSequence(), std::vector<std::int32_t>({4}));
}

TEST_F(EngineModelSlots, AStateCopiedToTheClipboardPastesBackWithItsPreset)
{
    FakeEffect& model = MakeModel();
    model.SetCurrentPresetUuid("copied");
    model.SetParameterBySource(kGain, kSourceHost, 0.35f);
    model.CopySnapshotToClipboard();
    EXPECT_TRUE(model.HasClipboardSnapshot());

    model.SetCurrentPresetUuid("other");
    model.SetParameterBySource(kGain, kSourceHost, 0.9f);
    // Drops the notices caused by the edits above, so that the last one recorded afterwards
    // belongs to the paste.
    m_Recorder.Clear();
    model.PasteSnapshot();
    EXPECT_FLOAT_EQ(model.GetHostParameter(kGain), 0.35f);
    EXPECT_EQ(model.GetCurrentPresetUuid(), "copied");
    // The paste notice comes last, when gain and preset uuid are already restored, so an observer
    // that reacts to it reads the pasted state.
    EXPECT_EQ(m_Recorder.Changes().back(), QuorvelChange::kPastedSnapshot);
}

// Choosing x twice sets and then clears the default. The clearing puts the initial snapshot, gain
// 0.1, into slot 2, the only one marked unvisited; slots 0 and 1 keep 0.5 and 0.6.
TEST_F(EngineModelSlots, ClearingTheDefaultPresetResetsOnlyUnvisitedSlotsToTheInitialState)
{
    PluginFormatSettings settings;
    settings.m_iSlotCount = 3;
    FakeEffect& model = MakeModel(settings);
    // The default preset is shared by all models in the process. If x were left over from
    // elsewhere, the first choice below would already clear it.
    SetDefaultPresetUUID("");
    model.SetParameterBySource(kGain, kSourceHost, 0.1f);
    // The initial state is captured while gain is 0.1, before the messages are loaded, so that it
    // differs from all three slots and a reset can be recognised.
    model.SetInitialSnapshot(model.TakeSnapshot());
    model.LoadStateSlotsFromMessages(
        {SnapshotWithGain(0.5f, "a"), SnapshotWithGain(0.6f, "b"), SnapshotWithGain(0.7f, "c")}, 0);
    // Set after the load and by hand, so that the test does not depend on which slots loading
    // marks as visited.
    model.SetSlotVisitedFlags({true, true, false});

    model.SetDefaultPreset("x");
    EXPECT_FLOAT_EQ(GainIn(*model.GetSlotSnapshot(2)), 0.7f);  // a new default touches no slot
    model.SetDefaultPreset("x");
    EXPECT_EQ(model.GetDefaultPresetUuid(), "");
    EXPECT_FLOAT_EQ(GainIn(*model.GetSlotSnapshot(0)), 0.5f);
    EXPECT_FLOAT_EQ(GainIn(*model.GetSlotSnapshot(1)), 0.6f);
    EXPECT_FLOAT_EQ(GainIn(*model.GetSlotSnapshot(2)), 0.1f);
}

// The model's three host-slot lists, which no accessor reads while the
// remapping is off.
struct HostSlotLists : CQuorvelModelWithEngine
{
    // Naming the protected members through the derived struct is what makes them accessible. The
    // resulting member pointers belong to the base class, so they work on a plain model without a
    // cast. The lists are returned as copies.
    static std::vector<std::vector<std::int32_t>> Of(const CQuorvelModelWithEngine& model)
    {
        return {model.*(&HostSlotLists::m_vBaseHostSlots), model.*(&HostSlotLists::m_vHostSlotToParameter),
                model.*(&HostSlotLists::m_vParameterToHostSlot)};
    }
};

TEST_F(EngineModelSlots, WithRemappingSwitchedOffTheHostSeesTheModelsOwnParameters)
{
    FakeEffect& model = MakeModel(PluginFormatSettings(), true, 2);
    // An assignable parameter the set-up would give a slot.
    Circuit().m_pParameters[0].m_sName = "Assignable 1";
    model.SetUpHostSlots();
    model.RebuildHostSlotMap();
    model.ApplyHostSlotMap();
    model.SetProgramCount(3);
    model.SetProgramHostSlot(0, 0, 2);
    model.ApplyProgramHostSlots(0);
    // A vector of three empty lists: neither the set-up, the rebuild nor the program assignment
    // may have entered anything, despite the parameter renamed above.
    EXPECT_EQ(HostSlotLists::Of(model), (std::vector<std::vector<std::int32_t>>(3)));
    model.AssignHostSlot(0, 2);
    EXPECT_EQ(HostSlotLists::Of(model), (std::vector<std::vector<std::int32_t>>(3)));
    EXPECT_EQ(model.GetHostParameterCount(), kParameterCount);
    // Both conversions return their argument unchanged, even for -1 and 99, so with remapping off
    // they are no range check.
    for (std::int32_t i : {-1, 0, 3, 99}) {
        EXPECT_EQ(model.ParameterToHostSlot(i), i);
        EXPECT_EQ(model.HostSlotToParameter(i), i);
    }
    EXPECT_EQ(model.GetProgramHostSlot(0, 0), -1);
}

// ----------------------------------------------------------- responder

TEST_F(EngineModelSlots, SubPluginMessagesAreCheckedAndPostedWithTheirSlot)
{
    FakeEffect& model = MakeModel();
    model.DispatchPending();
    HubCapture capture(model);
    // A null buffer and bytes that do not parse are both answered with -1, and nothing reaches the
    // hub.
    EXPECT_EQ(model.PostSubPluginMessage(5, nullptr, 0), -1);
    // In the protobuf wire format a byte of 0xff says that the number goes on, so three of them
    // end in the middle of a field tag and parsing fails.
    const char acJunk[] = {'\xff', '\xff', '\xff'};
    EXPECT_EQ(model.PostSubPluginMessage(5, acJunk, 3), -1);
    EXPECT_TRUE(capture.m_vEnvelopes.empty());

    const std::string sBytes = Quorvel::Protocol::MakeEnvelope(Quorvel::Command::Plugin::PresetChanged(), 9)
                                   .SerializeAsString();
    EXPECT_EQ(model.PostSubPluginMessage(5, sBytes.data(), static_cast<std::int32_t>(sBytes.size())), 0);
    ASSERT_EQ(capture.m_vEnvelopes.size(), 1u);
    // The single engine finds no position for handle 5. The resulting -1 is stored in an unsigned
    // 32-bit field and reads as 4294967295, and the message is posted all the same, its function
    // id 9 kept.
    EXPECT_EQ(capture.m_vEnvelopes[0].sub_plugin_index(), 4294967295u);
    EXPECT_EQ(capture.m_vEnvelopes[0].function_id(), 9);
}

// Unlike the envelopes above, an owned message waits for DispatchPending even when the calling
// thread owns the hub. Ownership passes to the model with the call, and a null pointer is refused
// with false.
TEST_F(EngineModelSlots, OwnedMessagesFromSubPluginsAreQueuedForTheHub)
{
    FakeEffect& model = MakeModel();
    model.DispatchPending();
    std::vector<float> vReceived;
    HubRegistrationPtr upRegistration = model.RegisterHandler([&](HubMessage* pMessage, CQuorvelModel*) {
        if (const auto* pData = dynamic_cast<const Quorvel::Interface::OSD::SendDisplayData*>(HubMessagePayload(pMessage)))
            vReceived.assign(pData->values().begin(), pData->values().end());
        return true;
    });
    auto upData = std::make_unique<Quorvel::Interface::OSD::SendDisplayData>();
    upData->add_values(0.5f);
    upData->add_values(0.25f);
    EXPECT_TRUE(model.PostOwnedHubMessage(std::move(upData)));
    EXPECT_FALSE(model.PostOwnedHubMessage(nullptr));
    EXPECT_TRUE(vReceived.empty());  // queued, also on the owner thread
    model.DispatchPending();
    EXPECT_EQ(vReceived, std::vector<float>({0.5f, 0.25f}));
}

TEST_F(EngineModelSlots, ClearingTheMidiMappingOfAParameterWithoutAControllerOnlyNotifies)
{
    FakeEffect& model = MakeModel();
    model.ClearParameterMidiMapping(kGain);
    EXPECT_EQ(m_Recorder.Changes(), std::vector<std::uint32_t>({QuorvelChange::kMidiMap}));
    // Valid indexes end at kParameterCount - 1, so this is the first one outside.
    model.SetDefaultValue(kParameterCount, 0.5f);  // outside: ignored
    model.SetDefaultValue(kGain, 0.5f);
    EXPECT_EQ(model.GetDefaultValue(kGain), 0.5f);
}

// ----------------------------------------------------- the chain engine

// A chain engine with two positions, scripted by the test.
class FakeChainEngine : public CQuorvelEngine, public IQuorvelChainEngine
{
public:
    explicit FakeChainEngine(PluginFormatSettings* pSettings) : CQuorvelEngine(0, pSettings, 0) {}

    // Position 0 answers with a name the test can change; every other position is always abcd.
    std::string GetSlotName(std::int32_t iPosition) override { return iPosition == 0 ? m_sFirstPosition : "abcd"; }
    // Counts the load, keeps the responder and switches to the mapping states meant for
    // afterwards, whatever the result is. A model that compares the states before and after a load
    // thus sees the change the test planned.
    std::int32_t LoadIntoPosition(const std::string& sPluginId, const std::string&, std::int32_t, bool,
                                  CQuorvelEngine::IPluginResponder* pCallback, bool) override
    {
        ++m_iLoads;
        m_pCallback = pCallback;
        m_vMappingStates = m_vMappingStatesAfterLoad;
        return m_iLoadResult;
    }
    // An index outside the scripted list gives 0, so tests that leave the lists empty need not
    // care about mappings.
    std::int32_t GetMappingState(std::int32_t iIndex) override
    {
        return iIndex >= 0 && iIndex < static_cast<std::int32_t>(m_vMappingStates.size())
                   ? m_vMappingStates[static_cast<size_t>(iIndex)]
                   : 0;
    }
    void SendPositionDefaults(std::int32_t iPosition) override { m_vDefaultsSent.push_back(iPosition); }
    std::int32_t GetSubPluginStatus(const std::string& sPluginId, const std::string& sMapName) override
    {
        return sPluginId == "abcd" && sMapName == "Map" ? kStatusLoadFailed : kStatusUnknown;
    }
    // Keeps the position and the serialised bytes, so a test can check both who was addressed and
    // that the message arrived unaltered.
    void SlotSaveState(std::int32_t iPosition, const Quorvel::Interface::Hub::Message& envelope) override
    {
        m_vNotices.emplace_back(iPosition, envelope.SerializeAsString());
    }
    // Four inputs against two outputs: the counts differ so that a mix-up of the two shows in the
    // slot's record.
    std::int32_t SlotGetNumInputs(std::int32_t) override { return 4; }
    std::int32_t SlotGetNumOutputs(std::int32_t) override { return 2; }
    bool IsLoading() override { return m_bLoading; }
    // Handle 77 is the only one known and belongs to position 1; any other gives -1, as for a
    // sub-plug-in that is not in the chain.
    std::int32_t FindSubPluginSlot(std::int32_t iHandle) override { return iHandle == 77 ? 1 : -1; }
    std::string FindPositionDisplayName(const std::string& sPluginId, const std::string& sVendor) override
    {
        return sPluginId == "abcd" && sVendor == "Maker" ? "Abcd Display" : "";
    }
    // The blocks are the chain's last two positions.
    int GetInputBlockSlot() const override { return 4; }
    int GetOutputBlockSlot() const override { return 5; }
    // The value is always 0.5, so what matters to a test is the recorded pair of position and
    // index.
    float SlotGetParameterNormalized(std::int32_t iPosition, std::int32_t iIndex, std::int32_t) override
    {
        m_vParameterReads.emplace_back(iPosition, iIndex);
        return 0.5f;
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> m_vParameterReads;

    std::string m_sFirstPosition = "abcd";
    std::int32_t m_iLoadResult = kLoadLoaded;
    std::int32_t m_iLoads = 0;
    std::vector<std::int32_t> m_vMappingStates;
    std::vector<std::int32_t> m_vMappingStatesAfterLoad;
    std::vector<std::int32_t> m_vDefaultsSent;
    std::vector<std::pair<std::int32_t, std::string>> m_vNotices;
    bool m_bLoading = false;
    CQuorvelEngine::IPluginResponder* m_pCallback = nullptr;
};

// Runs the model against the scripted chain in place of the fixture's own engine. The test owns
// the chain and the model only points to it, which fixes the order in TearDown.
class EngineModelChain : public EngineModelSlots
{
protected:
    FakeEffect& MakeChainModel()
    {
        FakeEffect& model = MakeModel(PluginFormatSettings(), false);
        m_upChain = std::make_unique<FakeChainEngine>(&m_FormatSettings);
        model.AttachEngine(m_upChain.get());
        model.SetNumSubPluginSlots(2);
        // Attaching the engine and setting the slot count may notify, so the record is emptied and
        // a test sees only its own notices.
        m_Recorder.Clear();
        return model;
    }
    void TearDown() override
    {
        // The model holds a raw pointer to the chain, so it has to be gone before the chain is
        // freed.
        DestroyModel();
        m_upChain.reset();
        EngineModelSlots::TearDown();
    }
    std::unique_ptr<FakeChainEngine> m_upChain;
};

// The model's 0.4 must be in the engine after the load, so values set beforehand survive a change
// of sub-plug-in. The slot also takes over the chain's channel counts, 4 and 2.
TEST_F(EngineModelChain, ALoadPushesTheHostValuesAndSetsTheSlotFlag)
{
    FakeEffect& model = MakeChainModel();
    model.SetParameterValue(kGain, kSourceHost, 0.4f);
    m_Recorder.Clear();
    EXPECT_TRUE(model.SetSubPlugin("abcd", "Map", 1));
    EXPECT_EQ(m_upChain->m_iLoads, 1);
    EXPECT_EQ(m_upChain->m_pCallback, static_cast<CQuorvelEngine::IPluginResponder*>(&model));
    EXPECT_FLOAT_EQ(m_upChain->GetParameterValue(kGain), 0.4f);
    EXPECT_TRUE(model.GetSlotFlag(1));
    EXPECT_EQ(model.GetSlotIntA(1), 4);
    EXPECT_EQ(model.GetSlotIntB(1), 2);
    EXPECT_EQ(model.GetSlotPluginId(1), "abcd");
    EXPECT_TRUE(model.IsNotificationsEnabled());
}

// Loaded is not the only success: an unchanged position also counts when a page table is named,
// but not with an empty one. Failed and emptied give false. The slot flag always equals the
// returned answer.
TEST_F(EngineModelChain, LoadResultsGiveTheirAnswers)
{
    struct Case
    {
        std::int32_t m_iLoad;
        const char* m_szPageTable;
        bool m_bResult;
    };
    for (const Case& c : {Case{IQuorvelChainEngine::kLoadFailed, "Map", false},
                          Case{IQuorvelChainEngine::kLoadEmptied, "Map", false},
                          Case{IQuorvelChainEngine::kLoadUnchanged, "Map", true},
                          Case{IQuorvelChainEngine::kLoadUnchanged, "", false}}) {
        FakeEffect& model = MakeChainModel();
        m_upChain->m_iLoadResult = c.m_iLoad;
        EXPECT_EQ(model.SetSubPlugin("abcd", c.m_szPageTable, 1), c.m_bResult) << "load result " << c.m_iLoad;
        EXPECT_EQ(model.GetSlotFlag(1), c.m_bResult) << "load result " << c.m_iLoad;
        // One recorder serves the models of all cases, so it is detached from this one before the
        // next round makes another.
        model.RemoveObserver(&m_Recorder);
    }
}

// Loading what a slot already holds changes no text of the model's record:
// the load's answer stands, the loaded flag stays.
TEST_F(EngineModelChain, ReloadingTheSamePlugInKeepsTheSlotLoaded)
{
    // The same id and map are loaded three times. Only the chain's result differs: loaded and
    // unchanged keep the flag, while a failure clears it although the record's texts are the same.
    FakeEffect& model = MakeChainModel();
    ASSERT_TRUE(model.SetSubPlugin("abcd", "Map", 1));
    ASSERT_TRUE(model.GetSlotFlag(1));
    m_upChain->m_iLoadResult = IQuorvelChainEngine::kLoadUnchanged;
    EXPECT_TRUE(model.SetSubPlugin("abcd", "Map", 1));
    EXPECT_TRUE(model.GetSlotFlag(1));
    m_upChain->m_iLoadResult = IQuorvelChainEngine::kLoadFailed;
    EXPECT_FALSE(model.SetSubPlugin("abcd", "Map", 1));
    EXPECT_FALSE(model.GetSlotFlag(1));
}

// Indexes 9 to 17 read the output block, every other one the input block:
// the chain's last two positions.
TEST_F(EngineModelChain, BlockParametersAreReadFromTheBlockPositions)
{
    FakeEffect& model = MakeChainModel();
    // 8 and 18 lie just outside the range and 9 and 17 are its ends, so a bound that is off by one
    // would show up as a wrong position.
    for (std::int32_t i : {8, 9, 17, 18})
        EXPECT_FLOAT_EQ(model.GetSlotParameterValue(i), 0.5f);
    EXPECT_EQ(m_upChain->m_vParameterReads,
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{4, 8}, {5, 9}, {5, 17}, {4, 18}}));
}

// Adding, describing and erasing a macro each raise the count by exactly one, so no edit goes
// unannounced and none is announced twice.
TEST_F(EngineModelChain, EveryMacroEditNotifiesTheSlots)
{
    FakeEffect& model = MakeChainModel();
    MacroRecord record;
    record.m_iMacroId = 3;
    model.UpsertMacro(record);
    EXPECT_EQ(m_Recorder.Count(QuorvelChange::kSubPluginSlots), 1u);
    model.SetMacroMetadata(3, MacroMetadata());
    EXPECT_EQ(m_Recorder.Count(QuorvelChange::kSubPluginSlots), 2u);
    model.EraseMacro(3);
    EXPECT_EQ(m_Recorder.Count(QuorvelChange::kSubPluginSlots), 3u);
}

// The position's defaults are sent only if the reset was asked for and the load succeeded.
// Position 1 then appears once in the list; in the other two cases the list stays empty.
TEST_F(EngineModelChain, ALoadWithResetDefaultsAnnouncesThePagetablesValuesOnlyWhenItLoaded)
{
    struct Case
    {
        std::int32_t m_iLoad;
        bool m_bReset;
        std::vector<std::int32_t> m_vSent;
    };
    for (const Case& c : {Case{IQuorvelChainEngine::kLoadLoaded, true, {1}},
                          Case{IQuorvelChainEngine::kLoadLoaded, false, {}},
                          Case{IQuorvelChainEngine::kLoadFailed, true, {}}}) {
        FakeEffect& model = MakeChainModel();
        m_upChain->m_iLoadResult = c.m_iLoad;
        model.LoadSubPlugin("abcd", "Map", 1, c.m_bReset, false);
        EXPECT_EQ(m_upChain->m_iLoads, 1);
        EXPECT_EQ(m_upChain->m_vDefaultsSent, c.m_vSent) << "load " << c.m_iLoad << " reset " << c.m_bReset;
        model.RemoveObserver(&m_Recorder);
    }
}

TEST_F(EngineModelChain, ClearMidiCcDropsOnlyTheMappingsOfParametersTheChangeUnbinds)
{
    FakeEffect& model = MakeChainModel();
    ASSERT_GE(kParameterCount, 4);
    // 0 stays bound, 1 is unbound by the change, 2 goes from not listed to
    // unavailable, 3 was never bound.
    m_upChain->m_vMappingStates = {1, 1, 2, 4};
    m_upChain->m_vMappingStatesAfterLoad = {1, 4, 4, 4};
    // Parameter i gets controller 20 + i, so a mapping that survives can be told from one that
    // moved to another parameter.
    for (std::int32_t i = 0; i < 4; ++i)
        model.AssignMidiController(20 + i, i);

    model.LoadSubPlugin("abcd", "Map", 1, false, false);  // without the flag nothing goes
    for (std::int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(model.GetMidiController(i), 20 + i);

    // The load above already put the later states in place. Without this line before and after
    // would be equal, no parameter would count as unbound, and the flag would have nothing to
    // drop.
    m_upChain->m_vMappingStates = {1, 1, 2, 4};
    model.LoadSubPlugin("abcd", "Other", 1, false, true);
    // Parameters 1 and 2 end in state 4 from another state and lose their controllers, shown as
    // -1. Parameter 0 stays at 1 and parameter 3 was at 4 before the load too, so both keep
    // theirs.
    EXPECT_EQ(model.GetMidiController(0), 20);
    EXPECT_EQ(model.GetMidiController(1), -1);
    EXPECT_EQ(model.GetMidiController(2), -1);
    EXPECT_EQ(model.GetMidiController(3), 23);
}

// Of the four slots 0 and 2 load, 1 is never used and the load into 3 fails. The message must
// reach 0 and 2, in that order, which shows that having a plug-in id on record is not enough.
TEST_F(EngineModelChain, AMessageForLoadedSubPluginsReachesEveryLoadedSlotOnly)
{
    FakeEffect& model = MakeChainModel();
    model.SetNumSubPluginSlots(4);
    m_upChain->m_sFirstPosition = "efgh";
    EXPECT_TRUE(model.SetSubPlugin("efgh", "Map", 0));
    EXPECT_TRUE(model.SetSubPlugin("abcd", "Map", 2));
    m_upChain->m_iLoadResult = IQuorvelChainEngine::kLoadFailed;
    EXPECT_FALSE(model.SetSubPlugin("abcd", "Map", 3));
    const Quorvel::Interface::Hub::Message envelope =
        Quorvel::Protocol::MakeEnvelope(Quorvel::Command::Plugin::PresetChanged());
    model.SendToLoadedSubPlugins(envelope);
    ASSERT_EQ(m_upChain->m_vNotices.size(), 2u);
    EXPECT_EQ(m_upChain->m_vNotices[0].first, 0);
    EXPECT_EQ(m_upChain->m_vNotices[1].first, 2);
    EXPECT_EQ(m_upChain->m_vNotices[1].second, envelope.SerializeAsString());
}

// The chain's answer is passed on as it is, for the pair of id and map name. A model without a
// chain has nothing to ask and answers -1.
TEST_F(EngineModelChain, ASubPluginsStatusIsTheChainsAndMinusOneWithTheSingleEngine)
{
    FakeEffect& model = MakeChainModel();
    EXPECT_EQ(model.GetSubPluginStatus("abcd", "Map"), IQuorvelChainEngine::kStatusLoadFailed);
    EXPECT_EQ(model.GetSubPluginStatus("abcd", "Other"), IQuorvelChainEngine::kStatusUnknown);
    DestroyModel();
    FakeEffect& single = MakeModel();
    EXPECT_EQ(single.GetSubPluginStatus("abcd", "Map"), -1);
}

// The request for this id is turned down before the chain is asked, hence no load is counted, yet
// the slot's record still takes the id.
TEST_F(EngineModelChain, TheChainsOwnBlockIsNeverLoaded)
{
    FakeEffect& model = MakeChainModel();
    m_upChain->m_sFirstPosition = "revo";
    EXPECT_FALSE(model.SetSubPlugin("revo", "Map", 0));
    EXPECT_EQ(m_upChain->m_iLoads, 0);
    EXPECT_EQ(model.GetSlotPluginId(0), "revo");
    EXPECT_TRUE(model.GetSlotFlag(0));  // set while the sub-plug-in flag is clear
}

TEST_F(EngineModelChain, PositionQueriesAndMessagesGoThroughTheChain)
{
    FakeEffect& model = MakeChainModel();
    EXPECT_EQ(model.GetSubPluginName("abcd", "Maker"), "Abcd Display");
    // Id and vendor must both match. The chain answers a miss with an empty string, which the
    // model turns into Unknown.
    EXPECT_EQ(model.GetSubPluginName("abcd", "Other"), "Unknown");
    EXPECT_EQ(model.FindSubPluginSlot(77), 1);

    model.DispatchPending();
    HubCapture capture(model);
    const std::string sBytes = Quorvel::Protocol::MakeEnvelope(Quorvel::Command::Plugin::PresetChanged()).SerializeAsString();
    EXPECT_EQ(model.PostSubPluginMessage(77, sBytes.data(), static_cast<std::int32_t>(sBytes.size())), 0);
    ASSERT_EQ(capture.m_vEnvelopes.size(), 1u);
    EXPECT_EQ(capture.m_vEnvelopes[0].sub_plugin_index(), 1u);

    // While positions load, a message is only queued, also on the owner thread.
    m_upChain->m_bLoading = true;
    // The answer 0 means that the message was accepted, not that it was delivered: the capture
    // still holds one envelope until DispatchPending runs.
    EXPECT_EQ(model.PostSubPluginMessage(77, sBytes.data(), static_cast<std::int32_t>(sBytes.size())), 0);
    EXPECT_EQ(capture.m_vEnvelopes.size(), 1u);
    model.DispatchPending();
    EXPECT_EQ(capture.m_vEnvelopes.size(), 2u);
}

// With no chain every load is false, but the record keeps the requested id and map, so it tells
// what was asked for and not what is running. An empty id leaves the page table empty even though
// one was passed. Slot 5 is beyond the single slot set up here.
TEST_F(EngineModelSlots, TheSingleEngineFailsEveryLoadAndKeepsTheModelsRecord)
{
    FakeEffect& model = MakeModel();
    model.SetNumSubPluginSlots(1);
    EXPECT_FALSE(model.SetSubPlugin("", "<standard>", 0));
    EXPECT_EQ(model.GetSlotPageTable(0), "");
    EXPECT_FALSE(model.GetSlotFlag(0));
    EXPECT_FALSE(model.SetSubPlugin("abcd", "Map", 0));
    EXPECT_EQ(model.GetSlotPluginId(0), "abcd");
    EXPECT_EQ(model.GetSlotPageTable(0), "Map");
    EXPECT_FALSE(model.SetSubPlugin("abcd", "Map", 5));
}

// ---------------------------------------------------- texts and meters

TEST_F(EngineModelSlots, NamesComeFromTheEngineAndBeyondItFromTheModel)
{
    FakeEffect& model = MakeModel();
    EXPECT_EQ(model.GetParameterName(kGain, 1000), "Gain");
    // Makes the model's list two entries longer than the engine's, so the last index has a name
    // only in the model.
    model.SetNumParameters(kParameterCount + 2);
    model.SetParameterName(kParameterCount + 1, "Spare");
    EXPECT_EQ(model.GetParameterName(kParameterCount + 1, 1000), "Spare");
    EXPECT_EQ(model.GetParameterName(-1, 1000), "");
}

// Two things rule out a lock: a parameter the engine does not mark as automatable, and the name
// Internal Change Counter. kGain was lockable a moment before, so the renaming alone makes the
// difference.
TEST_F(EngineModelSlots, LockabilityFollowsTheEnginesAutomatableFlag)
{
    FakeEffect& model = MakeModel();
    EXPECT_TRUE(model.IsParameterLockable(kGain));
    Circuit().m_pParameters[kMode].m_bAutomatable = false;
    EXPECT_FALSE(model.IsParameterLockable(kMode));
    m_upEngine->SetParameterName(kGain, "Internal Change Counter");
    EXPECT_FALSE(model.IsParameterLockable(kGain));
}

TEST_F(EngineModelSlots, MetersTheEngineDoesNotListAnswerFalseAndLeaveTheOutput)
{
    FakeEffect& model = MakeModel();
    // An arbitrary start value: as long as it is still 7 after the refused reads, none of them has
    // written to the output.
    float fOut = 7.0f;
    EXPECT_FALSE(model.GetMeterValue(1, &fOut));  // the synthetic model has one meter
    EXPECT_FALSE(model.GetMeterValue(-1, &fOut));
    EXPECT_FALSE(model.GetMeterValue(100, &fOut));
    // The same meter is hidden and shown again, so the index is valid both times and only the
    // listed flag decides.
    Circuit().GetMeter(0)->m_bListed = false;
    EXPECT_FALSE(model.GetMeterValue(0, &fOut));
    EXPECT_EQ(fOut, 7.0f);
    Circuit().GetMeter(0)->m_bListed = true;
    EXPECT_TRUE(model.GetMeterValue(0, &fOut));
    EXPECT_NE(fOut, 7.0f);
}

TEST_F(EngineModelSlots, ANewerVersionsStateReplacesTheEnginesWarning)
{
    FakeEffect& model = MakeModel();
    EXPECT_EQ(model.GetEngineInfoText(), "");
    model.SetSavedWithNewerVersion(true);
    // rfind with start position 0 can match only at the very beginning, so 0 means that the text
    // starts with the warning; anything else would give npos.
    EXPECT_EQ(model.GetEngineInfoText().rfind("WARNING: This project or preset was saved with a newer version", 0), 0u);
}

TEST_F(EngineModelSlots, ProbesInTheseBuildsGoToTheEnginesMetering)
{
    FakeEffect& model = MakeModel();
    EXPECT_EQ(model.GetProbeData(-1), nullptr);
    Quorvel::Data::Probe::Setting setting;
    setting.set_type(Quorvel::Data::Probe::Setting::PEAK_METER);
    const std::int32_t iFirst = model.AddProbeAtBlock(true, setting);
    EXPECT_GE(iFirst, 0);
    const std::int32_t iSecond = model.AddProbe(setting);
    EXPECT_NE(iSecond, iFirst);
    EXPECT_TRUE(model.RemoveProbe(iSecond));
    // The first removal freed the handle, so repeating it reports false and does no further harm.
    EXPECT_FALSE(model.RemoveProbe(iSecond));

    // A handle id the metering lacks: it raises, the model answers neutrally.
    EXPECT_THROW(m_upEngine->SetProbe(40, setting), std::out_of_range);
    // SetProbe and GetProbeData turn the engine's exception into false and null, while ResetProbe
    // lets it through, so callers of the latter must know that the handle exists.
    EXPECT_FALSE(model.SetProbe(40, setting));
    EXPECT_EQ(model.GetProbeData(40), nullptr);
    EXPECT_THROW(model.ResetProbe(40), std::out_of_range);
    EXPECT_TRUE(model.EvaluateMacro(3, true, 0.5f).empty()) << "no macro map in these modules";
}

// The model's read takes the analysers' own settings for everything but the
// tap and the point count, so it answers once a frame is there.
TEST_F(EngineModelSlots, TheAnalyserReadUsesTheConfiguredAnalysers)
{
    FakeEffect& model = MakeModel();
    m_upEngine->SetSampleRate(48000);
    AnalyserSettings settings;
    settings.iMode = 1;
    settings.iPoints = 512;
    settings.iSize = 1024;
    settings.iWindowMode = 1;
    settings.fRise = 0.2f;
    settings.fFallDb = -20.0f;
    settings.fMinHz = 20.0f;
    settings.fMaxHz = 20000.0f;
    // No audio has been processed yet, so there is nothing to read, but the call leaves the
    // settings with the engine. It has to come before ProcessFloat so that the block below is
    // analysed with them.
    EXPECT_FALSE(model.ReadAnalyser(nullptr, settings));  // configures
    std::vector<float> vLeft(1024), vRight(1024, 0.0f), vOutLeft(1024), vOutRight(1024);
    // A 1000 Hz sine at 48000 Hz takes 48 samples a cycle, about 21 cycles in this block. The
    // block is as long as the configured size of 1024, so one call supplies a whole frame. The
    // second channel stays silent.
    for (int i = 0; i < 1024; ++i)
        vLeft[static_cast<size_t>(i)] = std::sin(2.0f * 3.14159265f * 1000.0f * static_cast<float>(i) / 48000.0f);
    float* apIn[] = {vLeft.data(), vRight.data()};
    float* apOut[] = {vOutLeft.data(), vOutRight.data()};
    m_upEngine->ProcessFloat(apIn, apOut, 1024, nullptr, 0, 1.0f, 0, nullptr, nullptr);
    // Filled far below the -60 that is tested, so the maximum can pass only if the read really
    // wrote values.
    std::vector<float> vData(512, -1000.0f);
    ASSERT_EQ(model.GetAnalyserData(1, vData.data(), 512), 1);
    EXPECT_GT(*std::max_element(vData.begin(), vData.end()), -60.0f) << "the first channel's sine";
    EXPECT_EQ(m_upEngine->GetAnalyserSettings().iSize, 1024) << "not configured again";
}

TEST_F(EngineModelSlots, ExtendedFeaturesCompareTheTenFixedIndexes)
{
    FakeEffect& model = MakeModel();
    EXPECT_TRUE(model.AreExtendedFeaturesAtDefaults());  // both lists missing: -1 on both sides
    model.SetNumExtendedFeatures(20);
    // Index 12 now has a default of 0.5 that its value does not match. Setting the value to the
    // same 0.5 makes the comparison succeed again.
    model.SetExtDefault(12, 0.5f);
    EXPECT_FALSE(model.AreExtendedFeaturesAtDefaults());
    model.SetExtValue(12, false, 0.5f);
    EXPECT_TRUE(model.AreExtendedFeaturesAtDefaults());
}

}  // namespace

// Shows that a refusal by the validator comes back through the model: false when a probe is
// changed, -1 when one is added. The first setting leaves its display points at 0 and passes, so
// only the later -1 causes the refusals.
TEST_F(EngineModelSlots, ARefusedProbeSettingAnswersFalse)
{
    FakeEffect& model = MakeModel();
    model.GetEngine()->GetSignalMetering()->SetProbeValidator(
        [](const Quorvel::Data::Probe::Setting& setting, int, int) { return setting.display_points() >= 0; });
    Quorvel::Data::Probe::Setting setting;
    setting.set_type(Quorvel::Data::Probe::Setting::PEAK_METER);
    ASSERT_EQ(model.AddProbe(setting), 0);
    EXPECT_TRUE(model.SetProbe(0, setting));
    setting.set_display_points(-1);
    EXPECT_FALSE(model.SetProbe(0, setting)) << "the engine's refusal is passed on";
    EXPECT_EQ(model.AddProbe(setting), -1);
}
