/*
 * Checks when the debounce timer fires, first on its own and then through the two timers of a test
 * model. A trigger arms a run-loop timer, the clock moves in small steps with a pump after each,
 * and the action notes the clock value at which it ran, so the delay can be bounded to the
 * millisecond. A trigger from another thread only queues its arming, so a pump has to run before
 * the run-loop timer exists. The model tests reuse this clock and pump, but count preset checks
 * and undo snapshots.
 */
#include "core/CQuorvelDebounceTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/testing/ModelTestSupport.h"
#include "platform/QuorvelClock.h"
#include "platform/QuorvelMainQueue.h"

namespace {

constexpr std::int64_t kStartMs = 100000;
// Divides the 250 ms tick period of a 500 ms timer evenly (50 steps), so the clock stops exactly
// on each tick and the measured delays are not rounded up.
constexpr std::int64_t kStepMs = 5;

// The test thread is both the timers' owner and the main-queue thread; time
// moves only when the test advances the clock.
class Debounce : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CQuorvelMainQueue::EnableManualPump();
        QuorvelClock::SetTestClock(kStartMs);
    }
    void TearDown() override
    {
        // Leftover tasks run before the real clock returns; after that their due times would be
        // compared with a different time base.
        CQuorvelMainQueue::Pump();
        QuorvelClock::ClearTestClock();
        CQuorvelMainQueue::DisableManualPump();
    }

    static std::int64_t Now() { return QuorvelClock::NowMs(); }

    // Moves the clock forward in small steps, running what falls due.
    static void RunFor(std::int64_t iMs)
    {
        // Moves in whole steps, so a length that is no multiple of 5 overshoots: 7 ms would
        // advance the clock by 10.
        for (std::int64_t t = 0; t < iMs; t += kStepMs) {
            QuorvelClock::AdvanceTestClock(kStepMs);
            CQuorvelMainQueue::Pump();
        }
    }

    std::vector<std::int64_t> m_vFiredAt;
    std::function<void()> Recorder()
    {
        return [this] { m_vFiredAt.push_back(Now()); };
    }
};

TEST_F(Debounce, OneTriggerFiresOnceBetween500And750Ms)
{
    CQuorvelDebounceTimer timer(500, Recorder());
    const std::int64_t iTriggeredAt = Now();
    timer.Trigger();
    CQuorvelMainQueue::Pump();
    // The ticks at +250 and +500 are not past the interval, so the firing comes at +750, the upper
    // bound. The rest of the 2000 ms would expose a second firing.
    RunFor(2000);
    ASSERT_EQ(m_vFiredAt.size(), 1u);
    EXPECT_GT(m_vFiredAt[0] - iTriggeredAt, 500);
    EXPECT_LE(m_vFiredAt[0] - iTriggeredAt, 750);
    EXPECT_FALSE(timer.IsArmed());
    EXPECT_EQ(CQuorvelMainQueue::TimerCount(), 0u);  // the run-loop timer went with the firing
}

TEST_F(Debounce, ABurstEvery100MsFiresOnceAfterTheLastTrigger)
{
    CQuorvelDebounceTimer timer(500, Recorder());
    std::int64_t iLastTrigger = 0;
    // The ticks keep the phase of the first trigger while each later trigger only moves the time.
    // During the burst no tick sees more than 100 ms elapsed. The last trigger comes at +2900, so
    // the tick at +3250 is too early (350 ms) and the one at +3500 fires, 600 ms after it.
    for (int i = 0; i < 30; ++i) {
        timer.Trigger();
        iLastTrigger = Now();
        CQuorvelMainQueue::Pump();
        RunFor(100);
    }
    EXPECT_TRUE(m_vFiredAt.empty());  // nothing during the burst
    RunFor(2000);
    ASSERT_EQ(m_vFiredAt.size(), 1u);
    EXPECT_GT(m_vFiredAt[0] - iLastTrigger, 500);
    EXPECT_LE(m_vFiredAt[0] - iLastTrigger, 750);
}

TEST_F(Debounce, ExactlyTheIntervalDoesNotFireTheNextPeriodDoes)
{
    CQuorvelDebounceTimer timer(500, Recorder());
    timer.Trigger();  // ticks at +0, +250, +500, +750 ...
    CQuorvelMainQueue::Pump();
    QuorvelClock::AdvanceTestClock(250);
    CQuorvelMainQueue::Pump();
    QuorvelClock::AdvanceTestClock(250);
    CQuorvelMainQueue::Pump();
    EXPECT_TRUE(m_vFiredAt.empty());  // 500 ms is not more than 500 ms
    QuorvelClock::AdvanceTestClock(250);
    CQuorvelMainQueue::Pump();
    EXPECT_EQ(m_vFiredAt, std::vector<std::int64_t>({kStartMs + 750}));
}

TEST_F(Debounce, AForeignTriggerArmsThroughTheMainQueue)
{
    CQuorvelDebounceTimer timer(500, Recorder());
    std::thread other([&] { timer.Trigger(); });
    other.join();
    EXPECT_TRUE(timer.IsArmed());
    EXPECT_EQ(CQuorvelMainQueue::TimerCount(), 0u);  // not armed on the run loop yet
    std::thread again([&] { timer.Trigger(); });      // only moves the time
    again.join();
    // The second trigger found the armed flag already set and returned before posting, so one
    // arming is queued, not two.
    EXPECT_EQ(CQuorvelMainQueue::QueuedTaskCount(), 1u);
    CQuorvelMainQueue::Pump();
    EXPECT_EQ(CQuorvelMainQueue::TimerCount(), 1u);
    RunFor(1000);
    EXPECT_EQ(m_vFiredAt.size(), 1u);
}

TEST_F(Debounce, ATriggerFromTheActionStartsAFreshCycle)
{
    // Declared before the timer is built, because the action captures this pointer by reference
    // and triggers through it.
    std::unique_ptr<CQuorvelDebounceTimer> upTimer;
    upTimer = std::make_unique<CQuorvelDebounceTimer>(500, [&] {
        m_vFiredAt.push_back(Now());
        // Only the first firing triggers again, otherwise the cycle would repeat for as long as
        // the clock moves. The two firings come at +750 and +1500.
        if (m_vFiredAt.size() == 1)
            upTimer->Trigger();
    });
    upTimer->Trigger();
    CQuorvelMainQueue::Pump();
    RunFor(3000);
    ASSERT_EQ(m_vFiredAt.size(), 2u);
    EXPECT_GT(m_vFiredAt[1] - m_vFiredAt[0], 500);
    EXPECT_LE(m_vFiredAt[1] - m_vFiredAt[0], 750);
}

TEST_F(Debounce, ASuspendedTimerKeepsTickingAndFiresOnceResumed)
{
    CQuorvelDebounceTimer timer(500, Recorder());
    timer.m_bSuspended = true;
    timer.Trigger();
    CQuorvelMainQueue::Pump();
    RunFor(2000);
    EXPECT_TRUE(m_vFiredAt.empty());
    // A suspended tick returns before the interval check and leaves the run-loop timer in place,
    // so the trigger is kept.
    EXPECT_EQ(CQuorvelMainQueue::TimerCount(), 1u);
    timer.m_bSuspended = false;
    // One tick period is enough: the trigger is already 2000 ms old, so the first tick after
    // resuming fires.
    RunFor(250);
    EXPECT_EQ(m_vFiredAt.size(), 1u);
}

TEST_F(Debounce, DestroyingDropsAQueuedForeignArming)
{
    auto upTimer = std::make_unique<CQuorvelDebounceTimer>(500, Recorder());
    std::thread other([&] { upTimer->Trigger(); });
    other.join();
    // No pump comes before this, because the arming must still be queued when the timer goes.
    upTimer.reset();
    RunFor(1000);
    EXPECT_TRUE(m_vFiredAt.empty());
    EXPECT_EQ(CQuorvelMainQueue::TimerCount(), 0u);
}

// A hub drain on another thread may trigger while the model closes: its post
// either lands before the service goes (and is dropped with it) or finds
// none, never a service being destroyed.
TEST_F(Debounce, StoppingWhileAnotherThreadTriggers)
{
    // Repeated because the thread scheduler decides the interleaving, and one round would try only
    // one order.
    for (int i = 0; i < 300; ++i) {
        auto upTimer = std::make_unique<CQuorvelDebounceTimer>(500, Recorder());
        std::atomic<bool> bGo{false};
        std::thread other([&] {
            // Spins until released, so that thread start-up does not delay the trigger until long
            // after Stop.
            while (!bGo.load())
                std::this_thread::yield();
            upTimer->Trigger();
        });
        bGo.store(true);
        upTimer->Stop();
        // Joined before the reset, since the other thread may still be inside Trigger on this
        // object.
        other.join();
        upTimer.reset();
    }
    CQuorvelMainQueue::Pump();
    RunFor(1000);
    EXPECT_TRUE(m_vFiredAt.empty());
}

TEST_F(Debounce, StoppingRemovesTheRunLoopTimerAndLaterTriggersDoNothing)
{
    CQuorvelDebounceTimer timer(500, Recorder());
    timer.Trigger();
    CQuorvelMainQueue::Pump();
    timer.Stop();
    EXPECT_EQ(CQuorvelMainQueue::TimerCount(), 0u);
    // Stop leaves the armed flag set, so this trigger returns at the exchange without arming.
    timer.Trigger();
    RunFor(1000);
    EXPECT_TRUE(m_vFiredAt.empty());
    timer.Stop();  // twice is harmless
}

// ------------------------------------------------- the model's two timers

struct CountingManager : IQuorvelPresetManager
{
    void CheckPresetModified() override { ++iChecks; }
    void StartPresetRescan() override {}
    void DeleteUserPresetsOfList(const std::string&) override {}
    PresetDescriptor FindPresetEntry(const std::string&) override { return {}; }
    std::set<std::string> FindPresetEntries(const std::string&) override { return {}; }
    int iChecks = 0;
};

class ModelTimers : public Debounce
{
protected:
    // A model whose program set-up has ended: undo triggers allowed and the
    // preset-modified timer resumed.
    std::unique_ptr<CQuorvelTestModel> SetUpModel(PluginFormatSettings settings = PluginFormatSettings())
    {
        auto upModel = std::make_unique<CQuorvelTestModel>(settings);
        upModel->SetPresetManager(&m_Manager);
        upModel->SetNumParameters(4);
        // Index 3 needs the four parameters set above. The case table expects the parameter of
        // this name to trigger neither timer.
        upModel->SetParameterName(3, "Internal Change Counter");
        upModel->SetRestoringState(false);
        upModel->SetPresetModifiedTimerSuspended(false);
        return upModel;
    }

    // The models get a pointer to this member; they are locals of the test bodies and so are
    // destroyed before it.
    CountingManager m_Manager;
};

TEST_F(ModelTimers, ParameterSourcesTriggerTheirOwnTimer)
{
    const struct
    {
        std::int32_t iIndex;
        std::int32_t iSource;
        int iSnapshots;
        int iChecks;
    } cases[] = {
        {0, 0, 1, 0},  // the user's change: an undo snapshot only
        {0, 1, 0, 1},  // the host's: the preset check only
        {1, 2, 0, 1},
        {3, 0, 0, 0},  // the change counter triggers nothing
        {3, 1, 0, 0},
    };
    for (const auto& c : cases) {
        // A new model per case keeps armed timers and snapshot counts apart. The manager is
        // shared, so its count is reset by hand.
        auto upModel = SetUpModel();
        m_Manager.iChecks = 0;
        upModel->SetParameterValue(c.iIndex, c.iSource, 0.5f);
        CQuorvelMainQueue::Pump();
        RunFor(1000);
        EXPECT_EQ(upModel->m_iUndoSnapshotsRecorded, c.iSnapshots) << c.iIndex << "/" << c.iSource;
        EXPECT_EQ(m_Manager.iChecks, c.iChecks) << c.iIndex << "/" << c.iSource;
    }
}

TEST_F(ModelTimers, AHostBurstChecksThePresetOnceAfterTheLastChange)
{
    auto upModel = SetUpModel();
    for (int i = 0; i < 30; ++i) {
        // The values run from 0.01 to about 0.977, each different from the one before, so every
        // call in the burst changes the parameter.
        upModel->SetParameterValue(0, 1, static_cast<float>(i) / 30.0f + 0.01f);
        CQuorvelMainQueue::Pump();
        RunFor(100);
        EXPECT_EQ(m_Manager.iChecks, 0);
    }
    RunFor(1000);
    EXPECT_EQ(m_Manager.iChecks, 1);
}

// Each block builds its own model and sets one gate: the restoring state, undo disabled in the
// settings, or an undo/redo being applied. The first two look at the undo timer, the third at the
// preset-modified timer.
TEST_F(ModelTimers, GatesBlockTheirTimers)
{
    {
        auto upModel = SetUpModel();
        upModel->SetRestoringState(true);  // before the end of the program set-up
        upModel->SetParameterValue(0, 0, 0.5f);
        EXPECT_FALSE(upModel->GetUndoSnapshotTimer().IsArmed());
    }
    {
        PluginFormatSettings settings;
        settings.m_bUndoEnabled = false;  // inside the maker's host application
        auto upModel = SetUpModel(settings);
        upModel->SetParameterValue(0, 0, 0.5f);
        upModel->SetSlotData(0, {});
        EXPECT_FALSE(upModel->GetUndoSnapshotTimer().IsArmed());
    }
    {
        auto upModel = SetUpModel();
        upModel->SetApplyingUndoRedo(true);
        upModel->SetParameterValue(0, 1, 0.5f);
        upModel->SetPatchNodes({});
        EXPECT_FALSE(upModel->GetPresetModifiedTimer().IsArmed());
    }
}

TEST_F(ModelTimers, ChecksTriggeredDuringSetUpRunOnlyAfterTheTimerIsResumed)
{
    // Built without SetUpModel, which would resume the preset-modified timer before the value is
    // written.
    CQuorvelTestModel model;
    model.SetPresetManager(&m_Manager);
    model.SetNumParameters(2);
    model.SetParameterValue(0, 1, 0.5f);  // the set-up writes host values
    CQuorvelMainQueue::Pump();
    RunFor(2000);
    EXPECT_EQ(m_Manager.iChecks, 0);
    model.SetPresetModifiedTimerSuspended(false);
    // The change is 2000 ms old by now, so a single tick period after resuming brings the check.
    RunFor(250);
    EXPECT_EQ(m_Manager.iChecks, 1);
}

}  // namespace
