/*
 * Drives a fake effect built on the engine model and checks where a parameter change ends up: in
 * the model's host and user values, the engine, the current program, the observers and the two
 * debounce timers. A test makes a model through the fixture, often clears the recorder to drop the
 * set-up's notices, makes a change and reads the results. Time moves only through Advance, which
 * fires the debounce timers and delivers changes relayed from other threads, so its place among
 * the steps matters. The undo tests build a numbered history first and recognise a restored entry
 * by its gain.
 */
#include "core/CQuorvelModelWithEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "core/testing/ModelWithEngineFixture.h"
#include "engine/testing/AllocationHook.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class ModelWithEngine : public ModelWithEngineFixture
{
};

// ------------------------------------------------------------ construction

TEST_F(ModelWithEngine, ConstructionBuildsSlotZeroVisitedAndEmpty)
{
    FakeEffect& model = MakeModel();
    EXPECT_EQ(model.GetSlotVisitedFlags(), std::vector<bool>({true}));
    ASSERT_NE(model.GetSlotSnapshot(0), nullptr);
    // Slot 0 exists from the start but holds an empty record, while slot 1 has none at all: the
    // two answers, an empty record and null, must stay distinct.
    EXPECT_TRUE(model.GetSlotSnapshot(0)->IsEmpty());
    EXPECT_EQ(model.GetSlotSnapshot(0)->presetUuid, "");
    EXPECT_EQ(model.GetSlotSnapshot(1), nullptr);
    EXPECT_FLOAT_EQ(model.GetOutputLufsTarget(), 0.76666f);
    EXPECT_EQ(model.GetSettings(), nullptr);
    EXPECT_EQ(model.GetEngine(), m_upEngine.get());
}

TEST_F(ModelWithEngine, WithoutAnEngineForwardingOperationsGiveTheirNeutralAnswers)
{
    FakeEffect& model = MakeModel(PluginFormatSettings(), false);
    // The odd starting value shows that a refused meter read leaves the caller's variable
    // untouched.
    float fOut = 7.0f;
    EXPECT_EQ(model.GetParameterLabel(0, 8), "");
    EXPECT_EQ(model.GetParameterDisplay(0, 8), "");
    EXPECT_EQ(model.GetParameterDefault(0), 0.0f);
    EXPECT_TRUE(model.IsParameterLockable(0));
    EXPECT_TRUE(model.IsFeatureAvailable(15));
    EXPECT_EQ(model.GetEngineSampleRate(), -1.0);
    EXPECT_EQ(model.GetEngineInfoText(), "");
    EXPECT_FALSE(model.GetMeterValue(0, &fOut));
    EXPECT_EQ(fOut, 7.0f);
    EXPECT_FALSE(model.IsSmoothBypass());
    EXPECT_EQ(model.GetProbeData(0), nullptr);
    EXPECT_EQ(model.AddProbe(Quorvel::Data::Probe::Setting()), -1);
    EXPECT_EQ(model.FindSubPluginSlot(3), -1);
    EXPECT_EQ(model.PushParameterEvent(1, 2, 3.0f), -1);
    EXPECT_EQ(model.GetSubPluginName("abcd", "v"), "Unknown");

    // A host value without an engine only reaches the model.
    model.SetParameterBySource(kGain, kSourceHost, 0.25f);
    EXPECT_EQ(model.GetHostParameter(kGain), 0.25f);
    // Without an engine a user change still writes the host value, but no automation goes out, as
    // the empty list below confirms.
    model.SetParameterBySource(kGain, kSourceUser, 0.5f);
    EXPECT_EQ(model.GetHostParameter(kGain), 0.5f);
    EXPECT_TRUE(model.m_vAutomated.empty());
}

// ------------------------------------------------------- setting by source

TEST_F(ModelWithEngine, HostChangeReachesTheEngineTheProgramAndTheObservers)
{
    FakeEffect& model = MakeModel();
    model.SetParameterBySource(kGain, kSourceHost, 0.3f);

    EXPECT_FLOAT_EQ(model.GetHostParameter(kGain), 0.3f);
    // The two sources are stored apart: a host change leaves the user value at 0 and arms only the
    // preset-modified timer, not the undo one.
    EXPECT_FLOAT_EQ(model.GetParameterValue(kGain, kSourceUser), 0.0f);
    EXPECT_FLOAT_EQ(m_upEngine->GetParameterValue(kGain), 0.3f);
    EXPECT_FLOAT_EQ(model.GetProgramValue(0, kGain), 0.3f);
    // The order is part of the check: the parameter notice comes before the program notice.
    EXPECT_EQ(m_Recorder.Changes(), std::vector<std::uint32_t>({QuorvelChange::kParameters, QuorvelChange::kPrograms}));
    EXPECT_TRUE(model.GetPresetModifiedTimer().IsArmed());
    EXPECT_FALSE(model.GetUndoSnapshotTimer().IsArmed());
    EXPECT_TRUE(model.m_vAutomated.empty());
}

TEST_F(ModelWithEngine, HostValueWithinAMillionthStillReachesTheEngineButNoObserver)
{
    FakeEffect& model = MakeModel();
    model.SetParameterBySource(kGain, kSourceHost, 0.3f);
    // Setting the engine directly makes it differ from the model. The host value of 0.3 is then
    // almost the one the model already holds, yet it must still pull the engine back from 0.9.
    m_upEngine->SetParameter(kGain, 0, 0.9f);  // the engine moved on by itself
    m_Recorder.Clear();
    Advance(1000);  // the preset-modified check fires and disarms

    // The step of 5e-7 is half the change threshold, so the model sees no change, sends no notice
    // and arms no timer.
    model.SetParameterBySource(kGain, kSourceHost, 0.3f + 5e-7f);
    EXPECT_TRUE(m_Recorder.Changes().empty());
    EXPECT_FALSE(model.GetPresetModifiedTimer().IsArmed());
    EXPECT_NEAR(m_upEngine->GetParameterValue(kGain), 0.3f, 1e-6f);
}

// Just inside and just outside the change threshold, both ways, both sources:
// a threshold off by a factor of ten fails one of them.
TEST_F(ModelWithEngine, AChangeCountsFromOneMillionthOnBothSourcesAndBothWays)
{
    // Floats from 0.5 upwards lie about 6e-8 apart, and closer below it, so rounding shifts these
    // deltas by at most about 3e-8. That is too little to carry 0.9e-6 or 1.1e-6 across the
    // threshold of 1e-6.
    for (const std::int32_t iSource : {kSourceHost, kSourceUser}) {
        for (const float fDelta : {0.9e-6f, 1.1e-6f, -0.9e-6f, -1.1e-6f}) {
            const bool bChange = std::fabs(fDelta) > 1e-6f;
            FakeEffect& model = MakeModel();
            // The qualified name switches off virtual dispatch, so the base method is tested by
            // itself, without the effect's routing to SetParameterBySource.
            model.CQuorvelModelWithEngine::SetParameterValue(kGain, iSource, 0.5f);
            Advance(1000);  // both debounce timers fire and disarm
            m_Recorder.Clear();
            model.CQuorvelModelWithEngine::SetParameterValue(kGain, iSource, 0.5f + fDelta);
            // A host change is followed by a preset-modified check, a user change by an undo
            // snapshot; each source is checked on its own timer.
            const CQuorvelDebounceTimer& timer =
                iSource == kSourceHost ? model.GetPresetModifiedTimer() : model.GetUndoSnapshotTimer();
            EXPECT_EQ(m_Recorder.Count(QuorvelChange::kParameters), bChange ? 1u : 0u)
                << "source " << iSource << ", delta " << fDelta;
            EXPECT_EQ(timer.IsArmed(), bChange) << "source " << iSource << ", delta " << fDelta;
            DestroyModel();
        }
    }
}

TEST_F(ModelWithEngine, AProgramValueCountsAsChangedFromOneMillionth)
{
    for (const float fDelta : {0.9e-6f, 1.1e-6f, -0.9e-6f, -1.1e-6f}) {
        FakeEffect& model = MakeModel();
        // The program starts at 0.5 while the host value is still 0, so the host change itself is
        // large and only the program's difference is near the threshold.
        model.SetProgramValue(0, kGain, 0.5f);
        m_Recorder.Clear();
        model.SetParameterBySource(kGain, kSourceHost, 0.5f + fDelta);
        // The program takes the value even when the difference is too small for a notice. The
        // float comparison allows four steps, about 2.4e-7 here, so it still tells 0.5 from 0.5 +
        // 0.9e-6.
        EXPECT_FLOAT_EQ(model.GetProgramValue(0, kGain), 0.5f + fDelta);
        EXPECT_EQ(m_Recorder.Count(QuorvelChange::kPrograms), std::fabs(fDelta) > 1e-6f ? 1u : 0u)
            << "delta " << fDelta;
        DestroyModel();
    }
}

TEST_F(ModelWithEngine, AHeldParameterKeepsTheEnginesValueOnlyWithinOneTenThousandth)
{
    struct HoldingProject : Project
    {
        bool HoldsParameter(std::int32_t iIndex) override { return iIndex == kGain; }
    };
    for (const float fDelta : {0.9e-4f, 1.1e-4f, -0.9e-4f, -1.1e-4f}) {
        // The engine already has 0.5. A host value 0.9e-4 away is dropped before the engine and
        // the program, which stays at 0; one 1.1e-4 away reaches both.
        const bool bKept = std::fabs(fDelta) < 1e-4f;
        FakeEffect& model = MakeModel();
        model.m_pProject = std::make_unique<HoldingProject>();
        m_upEngine->SetParameter(kGain, 0, 0.5f);
        model.SetParameterBySource(kGain, kSourceHost, 0.5f + fDelta);
        EXPECT_FLOAT_EQ(m_upEngine->GetParameterValue(kGain), bKept ? 0.5f : 0.5f + fDelta) << "delta " << fDelta;
        EXPECT_FLOAT_EQ(model.GetProgramValue(0, kGain), bKept ? 0.0f : 0.5f + fDelta) << "delta " << fDelta;
        DestroyModel();
    }
}

TEST_F(ModelWithEngine, UserChangeOfAnAutomatableParameterGoesOutAsAutomationAndComesBackAsHostValue)
{
    FakeEffect& model = MakeModel();
    model.SetParameterBySource(kGain, kSourceUser, 0.6f);

    // One user change goes out as one automation entry, and its value is then found in both
    // sources and the engine, which arms both timers.
    EXPECT_EQ(model.m_vAutomated, (std::vector<std::pair<std::int32_t, float>>{{kGain, 0.6f}}));
    EXPECT_FLOAT_EQ(model.GetParameterValue(kGain, kSourceUser), 0.6f);
    EXPECT_FLOAT_EQ(model.GetHostParameter(kGain), 0.6f);
    EXPECT_FLOAT_EQ(m_upEngine->GetParameterValue(kGain), 0.6f);
    EXPECT_TRUE(model.GetUndoSnapshotTimer().IsArmed());
    EXPECT_TRUE(model.GetPresetModifiedTimer().IsArmed());
}

TEST_F(ModelWithEngine, UserChangeOfAParameterTheHostMayNotAutomateTakesTheDirectRoad)
{
    FakeEffect& model = MakeModel();
    // Clearing this flag is what sends the change down the direct road, so nothing is added to the
    // automation list.
    Circuit().m_pParameters[kMode].m_bAutomatable = false;
    model.SetParameterBySource(kMode, kSourceUser, 0.4f);

    EXPECT_TRUE(model.m_vAutomated.empty());
    EXPECT_FLOAT_EQ(model.GetHostParameter(kMode), 0.4f);
    EXPECT_FLOAT_EQ(m_upEngine->GetParameterValue(kMode), 0.4f);
    // Source 0, source 1, the program, then the direct road's own notice.
    EXPECT_EQ(m_Recorder.Changes(), std::vector<std::uint32_t>({1u, 1u, 4u, 1u}));
}

TEST_F(ModelWithEngine, UserValueBelowMinusHalfAsksForTheDefault)
{
    FakeEffect& model = MakeModel();
    model.SetDefaultValue(kGain, 0.75f);
    // A first value of 0.1 moves the parameter off its default, so that the request below has
    // something to change.
    model.SetParameterBySource(kGain, kSourceUser, 0.1f);

    model.SetParameterBySource(kGain, kSourceUser, -0.7f);
    EXPECT_FLOAT_EQ(model.GetHostParameter(kGain), 0.75f);
    EXPECT_FLOAT_EQ(model.GetParameterValue(kGain, kSourceUser), 0.75f);
    EXPECT_FLOAT_EQ(m_upEngine->GetParameterValue(kGain), 0.75f);
    // The resolved default goes out as automation, not the -0.7 that asked for it.
    EXPECT_EQ(model.m_vAutomated.back(), std::make_pair(kGain, 0.75f));
}

TEST_F(ModelWithEngine, AHeldParameterKeepsTheEnginesValueWhenTheHostsIsClose)
{
    struct HoldingProject : Project
    {
        bool HoldsParameter(std::int32_t iIndex) override { return iIndex == 0; }
    };
    FakeEffect& model = MakeModel();
    model.m_pProject = std::make_unique<HoldingProject>();
    m_upEngine->SetParameter(kGain, 0, 0.5f);

    // The distance of 5e-5 is under the limit of 1e-4, so the engine keeps its 0.5. The 0.6
    // further down is 0.1 away and passes.
    model.SetParameterBySource(kGain, kSourceHost, 0.50005f);
    EXPECT_FLOAT_EQ(m_upEngine->GetParameterValue(kGain), 0.5f);
    EXPECT_FLOAT_EQ(model.GetProgramValue(0, kGain), 0.0f);  // the road ended before the program

    model.SetParameterBySource(kGain, kSourceHost, 0.6f);
    EXPECT_FLOAT_EQ(m_upEngine->GetParameterValue(kGain), 0.6f);
}

TEST_F(ModelWithEngine, TheInternalChangeCounterNeverStartsAPresetModifiedCheck)
{
    FakeEffect& model = MakeModel();
    // The parameter is recognised by its name, so index 3 is given that name here. Its change is
    // still announced to observers; only the timer stays off.
    model.SetParameterName(3, "Internal Change Counter");
    m_Recorder.Clear();
    model.SetParameterBySource(3, kSourceHost, 0.5f);
    EXPECT_FALSE(model.GetPresetModifiedTimer().IsArmed());
    EXPECT_EQ(m_Recorder.Count(QuorvelChange::kParameters), 1u);
}

TEST_F(ModelWithEngine, WithUndoSwitchedOffNoUserChangeStartsAnUndoSnapshot)
{
    PluginFormatSettings settings;
    settings.m_iHostMode = kHostModeMakerHost;
    settings.m_bUndoEnabled = false;
    FakeEffect& model = MakeModel(settings);
    model.SetParameterBySource(kGain, kSourceUser, 0.6f);
    EXPECT_FALSE(model.GetUndoSnapshotTimer().IsArmed());
}

TEST_F(ModelWithEngine, TheEffectsRoutingOfSetParameterValueDoesNotRecurse)
{
    FakeEffect& model = MakeModel();
    // OnSubPluginParameterChanged sets through the operation table, which the
    // effect sends back to SetParameterBySource.
    model.OnSubPluginParameterChanged(kGain, 0.2f);
    // One routed call means that SetParameterBySource wrote to the base model without going
    // through the effect's override again; a second pass would start an endless loop.
    EXPECT_EQ(model.m_iRoutedCalls, 1);
    EXPECT_FLOAT_EQ(model.GetHostParameter(kGain), 0.2f);
    // The second entry is -1 - index rather than the negated index, which for index 0 would look
    // the same as the first entry.
    EXPECT_EQ(model.m_vEdits, std::vector<std::int32_t>({kGain, -1 - kGain}));
}

TEST_F(ModelWithEngine, DuringTheDefaultPresetLoadASubPluginChangeWritesBothSources)
{
    FakeEffect& model = MakeModel();
    Circuit().m_pParameters[kMode].m_bAutomatable = false;
    model.OnSubPluginParameterChanged(kMode, 0.2f);
    EXPECT_FLOAT_EQ(model.GetParameterValue(kMode, kSourceUser), 0.2f);
    model.m_bLoadingDefaultPreset = true;
    model.SetParameterValue(kMode, kSourceHost, 0.0f);  // make the host value differ
    model.OnSubPluginParameterChanged(kMode, 0.4f);
    // The four calls are one from the first sub-plugin change, one from the direct
    // SetParameterValue and two from the change during the load, one for each source.
    EXPECT_EQ(model.m_iRoutedCalls, 4);
    EXPECT_FLOAT_EQ(model.GetHostParameter(kMode), 0.4f);
}

TEST_F(ModelWithEngine, IndexesOutsideTheModelChangeNothingAndReadMinusOne)
{
    FakeEffect& model = MakeModel();
    EXPECT_EQ(model.GetHostParameter(-1), -1.0f);
    EXPECT_EQ(model.GetHostParameter(kParameterCount), -1.0f);
    model.SetParameterBySource(kParameterCount, kSourceHost, 0.5f);
    model.SetParameterBySource(1000000, kSourceUser, 0.5f);
    // The value asks for the default, so the index must be rejected before any default is looked
    // up. The next call has a valid index but an unknown source.
    model.SetParameterBySource(-1, kSourceUser, -0.7f);
    model.SetParameterBySource(0, 7, 0.5f);
    EXPECT_TRUE(m_Recorder.Changes().empty());
    EXPECT_TRUE(model.m_vAutomated.empty());
}

TEST_F(ModelWithEngine, AHostChangeIsCopiedIntoTheHostsCurrentProgramOnly)
{
    struct Case
    {
        std::int32_t m_iHostProgram;
        std::int32_t m_iChangedProgram;  // -1: none
    };
    // With four programs, 0 and 3 are the first and last valid numbers; 4 is one past the end and
    // -1 lies before the start. The expected -1 matches no p, so all four programs must stay at 0.
    for (const Case& c : {Case{3, 3}, Case{0, 0}, Case{4, -1}, Case{-1, -1}}) {
        FakeEffect& model = MakeModel(PluginFormatSettings(), true, 4);
        model.m_iHostProgram = c.m_iHostProgram;
        model.SetParameterBySource(kGain, kSourceHost, 0.8f);
        for (std::int32_t p = 0; p < 4; ++p)
            EXPECT_FLOAT_EQ(model.GetProgramValue(p, kGain), p == c.m_iChangedProgram ? 0.8f : 0.0f)
                << "host program " << c.m_iHostProgram << ", program " << p;
        model.RemoveObserver(&m_Recorder);
    }
}

TEST_F(ModelWithEngine, ANaNHostValueCountsAsAChange)
{
    FakeEffect& model = MakeModel();
    // A NaN makes every ordered comparison false, so a plain test for a difference above the
    // threshold would miss it; the notice below shows that it is counted.
    model.SetParameterBySource(kGain, kSourceHost, kNaN);
    EXPECT_TRUE(std::isnan(model.GetHostParameter(kGain)));
    EXPECT_EQ(m_Recorder.Count(QuorvelChange::kParameters), 1u);
}

// ------------------------------------------------------- debounced undo

TEST_F(ModelWithEngine, ThirtyChangesAHundredMsApartRecordOneUndoSnapshotAfterTheBurstSettles)
{
    FakeEffect& model = MakeModel();
    model.RecordUndoSnapshot();  // the program set-up's first entry
    ASSERT_EQ(model.GetUndoHistorySize(), 1);

    // The burst lasts three seconds, and its values from 0.01 to 0.30 are all different, so each
    // change restarts the wait. A timer that ran on from the first change would record in the
    // middle.
    for (int i = 0; i < 30; ++i) {
        model.SetParameterBySource(kGain, kSourceUser, 0.01f * static_cast<float>(i + 1));
        Advance(100);
        ASSERT_EQ(model.GetUndoHistorySize(), 1) << "recorded during the burst, change " << i;
    }
    // The last change was 100 ms ago; step through time until it records.
    std::int64_t iSinceLast = 100;
    // The count starts at 100 because the loop above advanced that far after its last change. The
    // limit of 2000 ends the search if nothing is recorded.
    while (model.GetUndoHistorySize() == 1 && iSinceLast < 2000) {
        Advance(10);
        iSinceLast += 10;
    }
    EXPECT_EQ(model.GetUndoHistorySize(), 2);
    EXPECT_GE(iSinceLast, 500);
    EXPECT_LE(iSinceLast, 750);
    EXPECT_EQ(model.GetUndoPosition(), 1);
    // A recording leaves 3 as the last action; the steps leave 1 for redo and 2 for undo.
    EXPECT_EQ(model.GetLastUndoRedoAction(), 3);

    Advance(2000);
    EXPECT_EQ(model.GetUndoHistorySize(), 2);  // once per burst
}

// ------------------------------------------------------------ undo history

class EngineModelUndo : public ModelWithEngineFixture
{
protected:
    // A history of iCount entries whose gain is 0.01 x the entry's number.
    FakeEffect& ModelWithHistory(int iCount, PluginFormatSettings settings = PluginFormatSettings())
    {
        FakeEffect& model = MakeModel(settings);
        for (int i = 0; i < iCount; ++i) {
            // Entries lie 0.01 apart, so none equals the one before it and is dropped as a repeat.
            // Entry i has gain 0.01 x i, which lets a test tell which entry was restored.
            model.SetParameterValue(kGain, kSourceHost, GainOf(i));
            model.RecordUndoSnapshot();
        }
        // Lets timers armed by the set-up fire, so an armed timer seen later comes from the test
        // itself.
        Advance(1000);  // the preset check of the set-up runs
        m_Recorder.Clear();
        return model;
    }
    static float GainOf(int iEntry) { return 0.01f * static_cast<float>(iEntry); }
};

TEST_F(EngineModelUndo, TheHundredAndFirstEntryTrimsTheHistoryToNinetyOne)
{
    FakeEffect& model = ModelWithHistory(100);
    EXPECT_EQ(model.GetUndoHistorySize(), 100);
    model.SetParameterValue(kGain, kSourceHost, 0.999f);
    model.RecordUndoSnapshot();
    // Entries 0 to 99 plus the new one make 101, and the ten oldest go. The new entry ends at
    // index 90, and former entry 10, with gain 0.10, becomes index 0.
    EXPECT_EQ(model.GetUndoHistorySize(), 91);
    EXPECT_EQ(model.GetUndoPosition(), 90);
    EXPECT_EQ(m_Recorder.Count(QuorvelChange::kUndoHistory), 1u);

    model.Undo(1000);  // to the oldest kept entry: the 11th recorded
    EXPECT_EQ(model.GetUndoPosition(), 0);
    EXPECT_FLOAT_EQ(model.GetHostParameter(kGain), GainOf(10));
}

TEST_F(EngineModelUndo, RecordingTheCurrentStateAgainChangesNothing)
{
    FakeEffect& model = ModelWithHistory(3);
    model.RecordUndoSnapshot();
    EXPECT_EQ(model.GetUndoHistorySize(), 3);
    EXPECT_TRUE(m_Recorder.Changes().empty());
}

// A chunk load empties the history; the queries then answer an empty one
// instead of failing until the next snapshot.
TEST_F(EngineModelUndo, AnEmptiedHistoryAnswersItsQueriesAndRecordsAgainFromEntryZero)
{
    FakeEffect& model = ModelWithHistory(3);
    model.Undo(1);
    ASSERT_TRUE(model.CanRedo());
    m_Recorder.Clear();

    model.ResetUndoHistory();
    EXPECT_EQ(model.GetUndoHistorySize(), 0);
    // Empty reads as position -1. With a single entry, recorded below, the position is 0 and there
    // is still nothing to undo or redo.
    EXPECT_EQ(model.GetUndoPosition(), -1);
    EXPECT_FALSE(model.CanUndo());
    EXPECT_FALSE(model.CanRedo());
    EXPECT_EQ(m_Recorder.Count(QuorvelChange::kUndoHistory), 1u);
    model.ResetUndoHistory();  // already empty: no change to tell
    EXPECT_EQ(m_Recorder.Count(QuorvelChange::kUndoHistory), 1u);

    // Steps on an emptied history must leave position and size alone rather than index into it.
    model.Undo(1);
    model.Redo(1);
    EXPECT_EQ(model.GetUndoPosition(), -1);
    EXPECT_EQ(model.GetUndoHistorySize(), 0);

    model.SetParameterValue(kGain, kSourceHost, 0.7f);
    model.RecordUndoSnapshot();
    EXPECT_EQ(model.GetUndoHistorySize(), 1);
    EXPECT_EQ(model.GetUndoPosition(), 0);
    EXPECT_FALSE(model.CanUndo());
    EXPECT_FALSE(model.CanRedo());
}

// A row starts from a history of m_iLength entries at index m_iStart, takes one step call and
// gives the index and last action expected afterwards.
struct StepCase
{
    const char* m_szName;
    int m_iLength;
    std::int32_t m_iStart;
    bool m_bRedo;
    std::uint32_t m_uSteps;
    std::int32_t m_iExpected;
    std::int32_t m_iAction;  // last action afterwards
};

class EngineModelUndoSteps : public EngineModelUndo, public ::testing::WithParamInterface<StepCase>
{
};

TEST_P(EngineModelUndoSteps, MovesTheIndexAndRestoresTheEntry)
{
    const StepCase& c = GetParam();
    FakeEffect& model = ModelWithHistory(c.m_iLength);
    // Recording ends at the last index, so the start is reached by undoing: for length 6 and start
    // 2, three steps back from 5. That leaves 2 as the last action, which the blocked undo at 0
    // therefore still shows; the redo at the end needs no undo first and still shows 3.
    if (c.m_iStart != c.m_iLength - 1)
        model.Undo(static_cast<std::uint32_t>(c.m_iLength - 1 - c.m_iStart));
    ASSERT_EQ(model.GetUndoPosition(), c.m_iStart);
    m_Recorder.Clear();

    if (c.m_bRedo)
        model.Redo(c.m_uSteps);
    else
        model.Undo(c.m_uSteps);
    EXPECT_EQ(model.GetUndoPosition(), c.m_iExpected) << c.m_szName;
    EXPECT_FLOAT_EQ(model.GetHostParameter(kGain), GainOf(c.m_iExpected)) << c.m_szName;
    EXPECT_EQ(model.GetLastUndoRedoAction(), c.m_iAction) << c.m_szName;
    EXPECT_EQ(model.GetUndoHistorySize(), c.m_iLength) << c.m_szName;
    // The check of the preset follows every step, moved or not.
    EXPECT_TRUE(model.GetPresetModifiedTimer().IsArmed()) << c.m_szName;
    // Applying the entry started no undo snapshot.
    EXPECT_FALSE(model.GetUndoSnapshotTimer().IsArmed()) << c.m_szName;
    // Both guards must be down again after the step, or later changes would start no timers.
    EXPECT_FALSE(model.IsRestoringState());
    EXPECT_FALSE(model.IsApplyingUndoRedo());
}

constexpr std::uint32_t kMaxSteps = std::numeric_limits<std::uint32_t>::max();

// The huge counts catch index arithmetic done in 32 bits: 3 + (2^32 - 2) would wrap to 1 instead
// of stopping at the last index 5, and 2 - (2^32 - 1) would wrap to 3 instead of stopping at 0.
// The generated names use only the row number because GoogleTest allows no spaces in them; the
// text of a row appears in failure messages.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineModelUndoSteps,
    ::testing::Values(StepCase{"undo 5 at 2", 6, 2, false, 5, 0, 2}, StepCase{"undo 1 at 3", 6, 3, false, 1, 2, 2},
                      StepCase{"undo 1 at 0 restores nothing", 6, 0, false, 1, 0, 2},
                      StepCase{"redo 10 at 3 of 6", 6, 3, true, 10, 5, 1},
                      StepCase{"redo 1 at 4", 6, 4, true, 1, 5, 1},
                      StepCase{"redo at the end", 6, 5, true, 1, 5, 3},
                      StepCase{"undo 2^32-1 at 2", 6, 2, false, kMaxSteps, 0, 2},
                      StepCase{"undo 2^31 at 5", 6, 5, false, 0x80000000u, 0, 2},
                      StepCase{"redo 2^32-2 at 3", 6, 3, true, kMaxSteps - 1, 5, 1},
                      StepCase{"redo 2^31-1 at 1", 6, 1, true, 0x7FFFFFFFu, 5, 1}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(EngineModelUndo, RecordingAfterTwoUndoStepsDropsTheRedoEntries)
{
    FakeEffect& model = ModelWithHistory(5);
    // Moves from index 4 to 2. The next recording drops entries 3 and 4 and becomes the new entry
    // 3, which gives a size of 4 with nothing left to redo.
    model.Undo(2);
    model.SetParameterValue(kGain, kSourceHost, 0.5f);
    model.RecordUndoSnapshot();
    EXPECT_EQ(model.GetUndoHistorySize(), 4);
    EXPECT_EQ(model.GetUndoPosition(), 3);
    EXPECT_FALSE(model.CanRedo());
    EXPECT_TRUE(model.CanUndo());
}

TEST_F(EngineModelUndo, WithUndoSwitchedOffStepsDoNothingButTheSetUpStillRecords)
{
    PluginFormatSettings settings;
    settings.m_bUndoEnabled = false;
    FakeEffect& model = ModelWithHistory(3, settings);
    // Recording does not look at the undo setting; stepping and the CanUndo and CanRedo queries
    // do. A refused step arms no preset check either.
    EXPECT_EQ(model.GetUndoHistorySize(), 3);
    model.Undo(1);
    EXPECT_EQ(model.GetUndoPosition(), 2);
    EXPECT_FALSE(model.CanUndo());
    EXPECT_FALSE(model.CanRedo());
    EXPECT_FALSE(model.GetPresetModifiedTimer().IsArmed());
}

TEST_F(EngineModelUndo, StepsOnAnEmptyHistoryOnlyStartThePresetCheck)
{
    FakeEffect& model = MakeModel();
    model.Undo(1);
    model.Redo(1);
    // Before the first recording or reset the slot has no position, so the query throws; after a
    // reset it answers -1 instead.
    EXPECT_THROW(model.GetUndoPosition(), std::out_of_range);
    EXPECT_TRUE(model.GetPresetModifiedTimer().IsArmed());
    EXPECT_TRUE(m_Recorder.Changes().empty());
}

// ------------------------------------------------------ the audio thread

TEST_F(ModelWithEngine, AHostChangeOnTheAudioThreadAllocatesNothingAndRunsNoObserverThere)
{
    FakeEffect& model = MakeModel();
    // Warm the engine path once, so that nothing is built on first use.
    model.SetParameterBySource(kGain, kSourceHost, 0.1f);
    Advance(1000);
    m_Recorder.Clear();
    std::thread::id observerThread;
    m_Recorder.m_fnOnNotify = [&](std::uint32_t) { observerThread = std::this_thread::get_id(); };

    // Starts at -1, so the check for 0 cannot pass if the thread never stores its count.
    int iAllocations = -1;
    std::thread audio([&] {
        // Opened inside the thread, so that the cost of creating the thread is not counted.
        quorvel_test::ScopedAllocationCheck check;
        model.SetParameterBySource(kGain, kSourceHost, 0.7f);
        model.SetParameterBySource(kMode, kSourceHost, 0.4f);
        iAllocations = check.Calls();
    });
    audio.join();

    EXPECT_EQ(iAllocations, 0);
    // The engine and the program already hold the new values, but notices and timer wait for the
    // relay to run on the main thread.
    EXPECT_TRUE(m_Recorder.Changes().empty());
    EXPECT_FALSE(model.GetPresetModifiedTimer().IsArmed());
    EXPECT_FLOAT_EQ(m_upEngine->GetParameterValue(kGain), 0.7f);
    EXPECT_FLOAT_EQ(model.GetProgramValue(0, kMode), 0.4f);

    Advance(CQuorvelChangeRelay::kPeriodMs);
    // Two parameters changed, yet one notice of each kind arrives: changes made between two relay
    // runs are merged.
    EXPECT_EQ(m_Recorder.Changes(), std::vector<std::uint32_t>({QuorvelChange::kParameters, QuorvelChange::kPrograms}));
    EXPECT_EQ(observerThread, std::this_thread::get_id());
    EXPECT_TRUE(model.GetPresetModifiedTimer().IsArmed());
}

// A change from another thread reaches its timer later, on the main queue;
// whether it may trigger is decided by the guards at the change.
TEST_F(ModelWithEngine, RelayedChangesObeyTheGuardsOfTheirMoment)
{
    FakeEffect& model = MakeModel();
    Advance(1000);
    ASSERT_FALSE(model.GetPresetModifiedTimer().IsArmed());
    std::thread host([&] { model.SetParameterValue(kGain, kSourceHost, 0.7f); });
    host.join();
    // The guard goes up after the change but before its delivery. If the guards were read at
    // delivery, the change would wrongly be ignored.
    model.SetApplyingUndoRedo(true);  // an undo step runs when the change is handed over
    Advance(CQuorvelChangeRelay::kPeriodMs);
    EXPECT_TRUE(model.GetPresetModifiedTimer().IsArmed()) << "made before the step: it counts";
    model.SetApplyingUndoRedo(false);
    Advance(1000);

    ASSERT_FALSE(model.GetUndoSnapshotTimer().IsArmed());
    model.SetRestoringState(true);
    std::thread user([&] { model.SetParameterValue(kGain, kSourceUser, 0.2f); });
    user.join();
    model.SetRestoringState(false);  // the state is restored before the hand-over
    Advance(CQuorvelChangeRelay::kPeriodMs);
    EXPECT_FALSE(model.GetUndoSnapshotTimer().IsArmed()) << "made while restoring: no snapshot";
}

TEST_F(ModelWithEngine, AfterTheStopNothingRelayedIsDeliveredAnyMore)
{
    FakeEffect& model = MakeModel();
    std::thread audio([&] { model.SetParameterBySource(kGain, kSourceHost, 0.7f); });
    audio.join();
    // The stop comes before the engine is destroyed while a change is still waiting in the relay;
    // a later delivery would meet a model whose engine is gone.
    model.StopBackgroundWork();
    m_upEngine.reset();  // what the effect does next
    Advance(1000);
    EXPECT_TRUE(m_Recorder.Changes().empty());
}

// ------------------------------------------------------------ smooth bypass

TEST_F(ModelWithEngine, SmoothBypassNotifiesAndStartsBothTimersOnlyWhenItChanges)
{
    FakeEffect& model = MakeModel();
    // Bypass is off in a new model, so switching it off again is no change and sends no notice.
    model.SetSmoothBypass(false);
    EXPECT_TRUE(m_Recorder.Changes().empty());
    model.SetSmoothBypass(true);
    EXPECT_TRUE(model.IsSmoothBypass());
    EXPECT_EQ(m_Recorder.Changes(), std::vector<std::uint32_t>({QuorvelChange::kSmoothBypass}));
    EXPECT_TRUE(model.GetUndoSnapshotTimer().IsArmed());
    EXPECT_TRUE(model.GetPresetModifiedTimer().IsArmed());
}

// ------------------------------------------------------------ parameter events

// Outside chain mode nothing drains the engine's queue: it takes its capacity
// less one, then refuses, and extended-feature writes go on regardless.
TEST_F(ModelWithEngine, ParameterEventsFillTheEngineQueueThenAreRefused)
{
    FakeEffect& model = MakeModel();
    // Five features give indexes 0 to 4, which covers the two written below.
    model.SetNumExtendedFeatures(5);
    // The loop from 1 queues iRoom - 1 events and the extended-feature write takes one more, so
    // exactly iRoom places are used before the first refusal.
    const int iRoom = CQuorvelEngine::kParameterEventCapacity - 1;
    for (int i = 1; i < iRoom; ++i)
        ASSERT_TRUE(model.QueueEngineParameterEvent(i % 20, 0.5f)) << i;
    model.SetExtValue(3, false, 0.25f);  // the last place
    EXPECT_FALSE(model.QueueEngineParameterEvent(0, 0.5f));
    model.SetExtValue(4, false, 0.75f);
    EXPECT_EQ(model.GetExtValue(4), 0.75f) << "a full queue does not stop the write";
    EXPECT_FALSE(MakeModel(PluginFormatSettings(), false).QueueEngineParameterEvent(0, 0.5f)) << "no engine";
}

}  // namespace
