// Host-slot remapping and the editor's echo of host changes: switched on only
// in the switched-on tree; the modules' build leaves both off.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Quorvel.Data.ProcessState.pb.h"

#include "core/IQuorvelChainEngine.h"
#include "core/testing/ModelWithEngineFixture.h"
#include "engine/QuorvelEngineConfig.h"

namespace {

// A chain engine whose list of active parameters the test sets.
class ActiveListEngine : public CQuorvelEngine, public IQuorvelChainEngine
{
public:
    explicit ActiveListEngine(PluginFormatSettings* pSettings) : CQuorvelEngine(0, pSettings, 0) {}
    // Hands back the list the test stored and counts the call, so a test can prove that a rebuild
    // asked the engine.
    std::vector<std::int32_t> RefreshActiveParameters() override
    {
        ++m_iRefreshes;
        return m_vActive;
    }
    std::vector<std::int32_t> m_vActive;
    std::int32_t m_iRefreshes = 0;
};

// Runs the slot tests with three host slots over four engine parameters. Both directions of the
// map are checked throughout: slot to parameter and parameter to slot, with -1 for "none" in
// either.
class HostSlots : public ModelWithEngineFixture
{
protected:
    void SetUp() override
    {
        if (!kHostSlotRemapping)
            GTEST_SKIP() << "host slots are remapped only in the switched-on tree";
        ModelWithEngineFixture::SetUp();
        // The slot count is a global, so the old value is kept for TearDown before the test's own
        // count goes in.
        m_iSavedSlotCount = g_iHostSlotCount;
        g_iHostSlotCount = 3;
    }
    void TearDown() override
    {
        // The base teardown runs while the test's slot count is still in force; the global is put
        // back after it.
        ModelWithEngineFixture::TearDown();
        g_iHostSlotCount = m_iSavedSlotCount;
    }

    // Engine parameters "Assignable 1", "Mode", "Assignable 2" and
    // "Assignable" (no blank): three host slots show 0, 2 and nothing.
    FakeEffect& MakeSlotModel(std::int32_t iPrograms = 2)
    {
        // Builds model and engine in a fixed order: engine names first, then the attachment, then
        // the names copied to the model, and the slot set-up last, because the slots are handed
        // out by name.
        FakeEffect& model = MakeModel(PluginFormatSettings(), false, iPrograms);
        auto upEngine = std::make_unique<ActiveListEngine>(&m_FormatSettings);
        // The raw pointer keeps the derived type reachable, since ownership moves to m_upEngine on
        // the next line. It is valid as long as m_upEngine holds this engine.
        m_pEngine = upEngine.get();
        m_upEngine = std::move(upEngine);
        m_upEngine->SetChannelCounts(2, 2);
        Circuit().m_iVisibleParameterCount = kParameterCount;
        Circuit().m_pParameters[0].m_sName = "Assignable 1";
        Circuit().m_pParameters[2].m_sName = "Assignable 2";
        Circuit().m_pParameters[3].m_sName = "Assignable";
        model.AttachEngine(m_upEngine.get());
        // The model needs the names before SetUpHostSlots, which gives slots to "Assignable 1" and
        // "Assignable 2" but none to "Assignable".
        for (std::int32_t i = 0; i < kParameterCount; ++i)
            model.SetParameterName(i, m_upEngine->GetParameterName(i, 1000));
        model.SetUpHostSlots();
        model.SetProgramCount(iPrograms);
        // Drops the notices of the set-up, so a test sees just the changes it makes itself.
        m_Recorder.Clear();
        return model;
    }

    // Reads the forward map. Its length follows g_iHostSlotCount at the time of the call, so a
    // test that lowers the count gets a shorter vector.
    static std::vector<std::int32_t> Slots(FakeEffect& model)
    {
        std::vector<std::int32_t> v;
        for (std::int32_t h = 0; h < g_iHostSlotCount; ++h)
            v.push_back(model.HostSlotToParameter(h));
        return v;
    }
    // Reads the reverse map, one entry per parameter. With slots {0, 2, -1} it is {0, -1, 1, -1}:
    // parameter 2 sits in slot 1, parameters 1 and 3 in none.
    static std::vector<std::int32_t> Reverse(FakeEffect& model)
    {
        std::vector<std::int32_t> v;
        for (std::int32_t i = 0; i < kParameterCount; ++i)
            v.push_back(model.ParameterToHostSlot(i));
        return v;
    }

    // Not owned; points at the engine held by m_upEngine and lets tests set the active list.
    ActiveListEngine* m_pEngine = nullptr;
    std::int32_t m_iSavedSlotCount = 0;
};

TEST_F(HostSlots, SetUpGivesTheAssignableParametersTheSlotsInOrder)
{
    FakeEffect& model = MakeSlotModel();
    EXPECT_EQ(model.GetHostParameterCount(), 3);
    EXPECT_EQ(Slots(model), (std::vector<std::int32_t>{0, 2, -1}));
    EXPECT_EQ(Reverse(model), (std::vector<std::int32_t>{0, -1, 1, -1}));
    EXPECT_GE(m_pEngine->m_iRefreshes, 1);  // the set-up ends with a rebuild
    // Both programs start with the same slots as the model itself, so switching programs before
    // any edit would not move a slot.
    for (std::int32_t iProgram : {0, 1})
        EXPECT_EQ((std::vector<std::int32_t>{model.GetProgramHostSlot(iProgram, 0),
                                             model.GetProgramHostSlot(iProgram, 1),
                                             model.GetProgramHostSlot(iProgram, 2)}),
                  (std::vector<std::int32_t>{0, 2, -1}))
            << "program " << iProgram;
    // One step outside either end: the valid slots are 0 to 2, and a bad index reads as -1, just
    // like an empty slot.
    for (std::int32_t i : {-1, 3})
        EXPECT_EQ(model.HostSlotToParameter(i), -1) << i;
    for (std::int32_t i : {-1, kParameterCount})
        EXPECT_EQ(model.ParameterToHostSlot(i), -1) << i;
    // Program 2 is one past the two programs, and slot 3 on the next line is one past the three
    // slots.
    EXPECT_EQ(model.GetProgramHostSlot(2, 0), -1);
    EXPECT_EQ(model.GetProgramHostSlot(0, 3), -1);
}

TEST_F(HostSlots, TheHostReadsAndWritesThroughItsSlots)
{
    FakeEffect& model = MakeSlotModel();
    // Slot 1 shows parameter 2, so the value must land on parameter 2. Parameter 1 staying at 0
    // proves that the slot number was not taken for a parameter index.
    model.SetHostSlotValue(1, 1.0f);
    EXPECT_FLOAT_EQ(model.GetHostParameter(2), 1.0f);
    EXPECT_FLOAT_EQ(model.GetHostParameter(1), 0.0f);
    EXPECT_FLOAT_EQ(model.GetHostSlotValue(1), 1.0f);
    model.SetHostSlotValue(0, 0.4f);
    // The write goes on to the engine too, not just to the model's own copy.
    EXPECT_FLOAT_EQ(m_upEngine->GetParameterValue(0), 0.4f);

    // An empty slot and an index outside the slots change nothing, read -1.
    m_Recorder.Clear();
    // Slot 2 exists but shows no parameter; 3 and -1 lie outside the map. The three cases must
    // behave alike.
    for (std::int32_t iSlot : {2, 3, -1}) {
        model.SetHostSlotValue(iSlot, 0.9f);
        EXPECT_EQ(model.GetHostSlotValue(iSlot), -1.0f) << iSlot;
    }
    EXPECT_TRUE(m_Recorder.Changes().empty());
    // 0.9 is used nowhere else in this test, so finding it in a parameter would mean a refused
    // write had leaked through.
    for (std::int32_t i = 0; i < kParameterCount; ++i)
        EXPECT_NE(model.GetHostParameter(i), 0.9f) << i;
}

TEST_F(HostSlots, AUserChangeIsAutomatedByTheHostSlot)
{
    FakeEffect& model = MakeSlotModel();
    model.SetParameterBySource(2, kSourceUser, 1.0f);
    // The pair holds the slot, not the parameter: the host is told about slot 1 because that is
    // where parameter 2 is shown.
    EXPECT_EQ(model.m_vAutomated, (std::vector<std::pair<std::int32_t, float>>{{1, 1.0f}}));
    EXPECT_FLOAT_EQ(model.GetHostParameter(2), 1.0f);
    // The parameter already has a slot, so there is nothing for the remapping to do.
    EXPECT_EQ(m_Recorder.Count(QuorvelChange::kParameterRemap), 0u);
}

TEST_F(HostSlots, AUserChangeOfAParameterWithoutSlotTakesTheDirectRoadAndTellsTheRemapping)
{
    FakeEffect& model = MakeSlotModel();
    model.SetParameterBySource(1, kSourceUser, 0.4f);
    // Parameter 1 is in no slot, so there is no number under which the host could be told. The
    // value still has to reach model and engine, as the next lines check.
    EXPECT_TRUE(model.m_vAutomated.empty());
    EXPECT_FLOAT_EQ(model.GetHostParameter(1), 0.4f);
    EXPECT_FLOAT_EQ(m_upEngine->GetParameterValue(1), 0.4f);
    // Source 0 with the remapping last, source 1, the program, the direct road.
    EXPECT_EQ(m_Recorder.Changes(),
              (std::vector<std::uint32_t>{1u, QuorvelChange::kParameterRemap, 1u, 4u, 1u}));
}

TEST_F(HostSlots, TheRemappingNoticeFollowsEveryInexactUserChangeOfAParameterWithoutSlot)
{
    // One row is a change from m_fFrom to m_fTo and the number of remapping notices the second
    // write must cause.
    struct Case
    {
        std::int32_t m_iIndex;
        std::int32_t m_iSource;
        float m_fFrom;
        float m_fTo;
        std::size_t m_uRemaps;
    };
    // The notice depends on plain inequality, not on the change threshold: 0.4 + 5e-7 is a
    // different float from 0.4, so it still counts. A host change, an equal value and a parameter
    // with a slot give none.
    for (const Case& c : {Case{1, kSourceUser, 0.4f, 0.4f + 5e-7f, 1},  // below the change threshold
                          Case{1, kSourceUser, 0.4f, 0.4f, 0},
                          Case{1, kSourceHost, 0.4f, 0.7f, 0},
                          Case{3, kSourceUser, 0.4f, 0.7f, 1},
                          Case{0, kSourceUser, 0.4f, 0.7f, 0}}) {  // slot 0
        FakeEffect& model = MakeSlotModel();
        // The class is named in the call, which turns off virtual dispatch and runs exactly this
        // class's function. This first write sets the starting value, and its notices are cleared
        // before the measured one.
        model.CQuorvelModelWithEngine::SetParameterValue(c.m_iIndex, c.m_iSource, c.m_fFrom);
        m_Recorder.Clear();
        model.CQuorvelModelWithEngine::SetParameterValue(c.m_iIndex, c.m_iSource, c.m_fTo);
        EXPECT_EQ(m_Recorder.Count(QuorvelChange::kParameterRemap), c.m_uRemaps)
            << c.m_iIndex << " source " << c.m_iSource << " to " << c.m_fTo;
        // Each row gets a fresh model, so values and slots left by one row cannot change the count
        // of the next.
        DestroyModel();
    }
}

TEST_F(HostSlots, AssignAndApplyMoveTheSlotsAndTheirReverseEntries)
{
    FakeEffect& model = MakeSlotModel();
    CQuorvelModelControllable& controllable = model;  // the same operations
    // Slot 0 goes from parameter 0 to parameter 1. The reverse entry of parameter 0 must fall back
    // to -1, or two parameters would claim slot 0.
    controllable.AssignHostSlot(0, 1);
    EXPECT_EQ(Slots(model), (std::vector<std::int32_t>{1, 2, -1}));
    EXPECT_EQ(Reverse(model), (std::vector<std::int32_t>{-1, 0, 1, -1}));
    // Each pair has one index just out of range. Such a call must leave the slot as it is and not
    // empty it.
    for (auto [iSlot, iIndex] : {std::pair{3, 0}, std::pair{-1, 0}, std::pair{0, kParameterCount}, std::pair{0, -1}})
        model.AssignHostSlot(iSlot, iIndex);
    EXPECT_EQ(Slots(model), (std::vector<std::int32_t>{1, 2, -1}));

    // Goes back to the slots given at set-up, which undoes the assignment of parameter 1 to slot
    // 0.
    controllable.ApplyHostSlotMap();
    EXPECT_EQ(Slots(model), (std::vector<std::int32_t>{0, 2, -1}));
    EXPECT_EQ(Reverse(model), (std::vector<std::int32_t>{0, -1, 1, -1}));
}

TEST_F(HostSlots, ProgramSlotsAreWrittenOneByOneAndResetTogether)
{
    FakeEffect& model = MakeSlotModel();
    // Writes program 1 alone; program 0 still reads -1 for the same slot below.
    model.SetProgramHostSlot(1, 2, 3);
    model.SetProgramHostSlot(2, 0, 3);  // no such program
    model.SetProgramHostSlot(0, 3, 3);  // no such slot
    EXPECT_EQ(model.GetProgramHostSlot(1, 2), 3);
    EXPECT_EQ(model.GetProgramHostSlot(0, 2), -1);
    // Overwrites what was stored per program, so the 3 written to program 1 above is gone.
    model.SaveHostSlotsForAllPrograms();
    EXPECT_EQ(model.GetProgramHostSlot(1, 2), -1);

    // A larger program count gives the new programs the base slots too.
    model.SetProgramCount(3);
    EXPECT_EQ(model.GetProgramHostSlot(2, 1), 2);
    EXPECT_EQ(model.GetProgramHostSlot(2, 2), -1);
}

TEST_F(HostSlots, AProgramsSavedMapBecomesTheHostsMap)
{
    FakeEffect& model = MakeSlotModel();
    // Edits the stored map of program 1 only. The host's live slots do not move until
    // ApplyProgramHostSlots.
    model.SetProgramHostSlot(1, 0, 1);
    model.SetProgramHostSlot(1, 1, kParameterCount);  // no such parameter: the slot shows none
    // Replaces the whole live map, not just the edited slots. Parameter 2 loses slot 1 and its
    // reverse entry, because the stored parameter index 4 is out of range and becomes -1.
    model.ApplyProgramHostSlots(1);
    EXPECT_EQ(Slots(model), (std::vector<std::int32_t>{1, -1, -1}));
    EXPECT_EQ(Reverse(model), (std::vector<std::int32_t>{-1, 0, -1, -1}));
    // A host write after the switch must follow the new map: slot 0 now reaches parameter 1.
    model.SetHostSlotValue(0, 0.8f);
    EXPECT_FLOAT_EQ(model.GetHostParameter(1), 0.8f);

    for (std::int32_t iProgram : {-1, 2})  // no such program: the map stays
        model.ApplyProgramHostSlots(iProgram);
    EXPECT_EQ(Slots(model), (std::vector<std::int32_t>{1, -1, -1}));
    // Program 0 was never edited, so applying it brings the set-up slots back.
    model.ApplyProgramHostSlots(0);
    EXPECT_EQ(Slots(model), (std::vector<std::int32_t>{0, 2, -1}));
    EXPECT_EQ(Reverse(model), (std::vector<std::int32_t>{0, -1, 1, -1}));
}

TEST_F(HostSlots, RebuildLendsFreeSlotsToActiveParametersAndTakesThemBack)
{
    FakeEffect& model = MakeSlotModel();
    // Parameter 1 borrows slot 0, the first that shows its own parameter.
    m_pEngine->m_vActive = {1};
    model.RebuildHostSlotMap();
    // The empty slot 2 is passed over even though it shows nothing. While slot 0 is lent,
    // parameter 0 has no slot at all.
    EXPECT_EQ(Slots(model), (std::vector<std::int32_t>{1, 2, -1}));
    EXPECT_EQ(Reverse(model), (std::vector<std::int32_t>{-1, 0, 1, -1}));

    // Still active: it keeps the slot.
    model.RebuildHostSlotMap();
    EXPECT_EQ(Slots(model), (std::vector<std::int32_t>{1, 2, -1}));

    // No longer active: the slot shows its own parameter again.
    m_pEngine->m_vActive = {};
    model.RebuildHostSlotMap();
    EXPECT_EQ(Slots(model), (std::vector<std::int32_t>{0, 2, -1}));
    EXPECT_EQ(Reverse(model), (std::vector<std::int32_t>{0, -1, 1, -1}));
}

TEST_F(HostSlots, RebuildGivesTheChangeCounterTheLastFreeSlotAndSkipsWhatTheHostMayNotAutomate)
{
    FakeEffect& model = MakeSlotModel();
    // Renamed after the set-up, so the parameter holds no slot yet and the rebuild has to
    // recognise the new name.
    Circuit().m_pParameters[3].m_sName = "Internal Change Counter";
    Circuit().m_pParameters[1].m_bAutomatable = false;
    // Both are reported active, but parameter 1 may not be automated and gets nothing. Parameter 3
    // takes slot 2 from the end instead of borrowing slot 0, so slots 0 and 1 keep their own
    // parameters.
    m_pEngine->m_vActive = {1, 3};
    model.RebuildHostSlotMap();
    EXPECT_EQ(Slots(model), (std::vector<std::int32_t>{0, 2, 3}));
    EXPECT_EQ(Reverse(model), (std::vector<std::int32_t>{0, -1, 1, 2}));
}

TEST_F(HostSlots, RebuildLeavesAnActiveParameterWithoutSlotWhenEverySlotIsLent)
{
    // Lowered before the model is built, so the set-up already works with two slots. TearDown
    // still restores the count saved in SetUp.
    g_iHostSlotCount = 2;
    FakeEffect& model = MakeSlotModel();
    ASSERT_EQ(Slots(model), (std::vector<std::int32_t>{0, 2}));
    // Served in list order: 1 takes slot 0 and 3 takes slot 1. Parameter 0 comes last and finds
    // both lent, although slot 0 was its own.
    m_pEngine->m_vActive = {1, 3, 0};
    model.RebuildHostSlotMap();
    EXPECT_EQ(Slots(model), (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(Reverse(model), (std::vector<std::int32_t>{-1, 0, -1, 1}));
}

// --------------------------------------------------------------- echo

// What the hub's handlers are given: echoes of either form.
struct EchoCapture
{
    // The handler keeps a pointer to this object, so the capture must not be moved or copied while
    // it is registered.
    explicit EchoCapture(CQuorvelModel& model)
    {
        m_upRegistration = model.RegisterHandler([this](HubMessage* pMessage, CQuorvelModel*) {
            if (const auto* pParameter =
                    dynamic_cast<const Quorvel::Data::ProcessState::Parameter*>(HubMessagePayload(pMessage)))
                m_vMessages.push_back(*pParameter);
            // The second alternative of the message is a plain record of index and value. Keeping
            // the two forms in separate lists lets a test tell which one was used.
            if (const auto* pRecord = std::get_if<1>(pMessage))
                m_vRecords.emplace_back(pRecord->m_iIndex, pRecord->m_fValue);
            return true;
        });
    }
    std::vector<Quorvel::Data::ProcessState::Parameter> m_vMessages;
    std::vector<std::pair<std::int32_t, float>> m_vRecords;
    // Declared last and so destroyed first, before the two vectors the handler writes to.
    HubRegistrationPtr m_upRegistration;
};

// Has no skip of its own: the first test checks both settings of the echo, and the others skip
// themselves.
class GuiEcho : public ModelWithEngineFixture
{
};

TEST_F(GuiEcho, AHostChangeIsEchoedOntoTheRingAndWaitsForTheNextDrain)
{
    FakeEffect& model = MakeModel();
    EchoCapture capture(model);
    model.SetParameterBySource(kGain, kSourceHost, 0.3f);
    EXPECT_TRUE(capture.m_vMessages.empty());  // no wake
    model.DispatchPending();
    // With the echo off, the drain delivers nothing and a direct post is refused with false.
    if (!kGuiEcho) {
        EXPECT_TRUE(capture.m_vMessages.empty());
        EXPECT_FALSE(model.PostGuiParameterMessage(kGain, 0.3f));
        return;
    }
    // On the main queue's thread the echo takes the message form, marked with the name "GUI".
    ASSERT_EQ(capture.m_vMessages.size(), 1u);
    EXPECT_EQ(capture.m_vMessages[0].index(), kGain);
    EXPECT_FLOAT_EQ(capture.m_vMessages[0].value(), 0.3f);
    EXPECT_EQ(capture.m_vMessages[0].name(), "GUI");
}

TEST_F(GuiEcho, OnlyAHostValueThatMovedIsEchoed)
{
    if (!kGuiEcho)
        GTEST_SKIP() << "the echo is on only in the switched-on tree";
    FakeEffect& model = MakeModel();
    Circuit().m_pParameters[kMode].m_bAutomatable = false;
    model.SetParameterBySource(kGain, kSourceHost, 0.3f);
    // Drains the echo of the first change before the capture is registered, so it is not counted
    // below.
    model.DispatchPending();
    EchoCapture capture(model);
    model.SetParameterBySource(kGain, kSourceHost, 0.3f + 5e-7f);  // no change
    model.SetParameterBySource(kMode, kSourceUser, 0.5f);          // its host step is echoed
    model.DispatchPending();
    // One message in all: the step of 5e-7 on kGain is too small to count as a change, so what
    // arrives must belong to kMode.
    ASSERT_EQ(capture.m_vMessages.size(), 1u);
    EXPECT_EQ(capture.m_vMessages[0].index(), kMode);
    EXPECT_FLOAT_EQ(capture.m_vMessages[0].value(), 0.5f);
}

TEST_F(GuiEcho, AChangeOffTheMainQueueIsEchoedAsAPlainRecord)
{
    if (!kGuiEcho)
        GTEST_SKIP() << "the echo is on only in the switched-on tree";
    FakeEffect& model = MakeModel();
    EchoCapture capture(model);
    std::thread host([&model] { model.SetParameterBySource(kGain, kSourceHost, 0.7f); });
    // Joined before the drain, so the change is already queued and the model is not used by two
    // threads at once.
    host.join();
    model.DispatchPending();
    EXPECT_TRUE(capture.m_vMessages.empty());
    // The values are compared exactly, so 0.7 has to pass through the record unaltered.
    EXPECT_EQ(capture.m_vRecords, (std::vector<std::pair<std::int32_t, float>>{{kGain, 0.7f}}));
}

}  // namespace
