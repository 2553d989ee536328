// Change notification, the change counter, locks and the notification order
// across threads.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/testing/ModelTestSupport.h"

namespace {

// Index of the last of the four parameters. The model picks its counter by the parameter name set
// below, not by this index.
constexpr std::int32_t kCounter = 3;

struct CounterModel : ObservedModel
{
    CounterModel()
    {
        model.SetNumParameters(4);
        model.SetParameterName(kCounter, "Internal Change Counter");
        recorder.Clear();
        model.m_vEdits.clear();
    }
    float Counter() const { return model.GetParameterValue(kCounter, 0); }
};

// 0x30 and 0xFFFFFFFF carry several counter kinds at once and still move the counter by a single
// 0.01 step, so the move is per notification and not per bit.
TEST(ModelNotify, CounterMovesOnlyForTheCounterKinds)
{
    const struct
    {
        std::uint32_t uBits;
        int iMoves;
    } cases[] = {
        {0x1, 0}, {0x10, 1}, {0x20, 1}, {0x30, 1}, {0x400, 1}, {0x2000000, 1},
        {0x1000, 0}, {0x8000, 0}, {0x40, 0}, {0xFFFFFFFF, 1},
    };
    for (const auto& c : cases) {
        CounterModel m;
        m.model.NotifyChange(c.uBits);
        EXPECT_FLOAT_EQ(m.Counter(), 0.01f * static_cast<float>(c.iMoves)) << std::hex << c.uBits;
        if (c.iMoves == 1) {
            using Edit = std::pair<char, std::int32_t>;
            EXPECT_EQ(m.model.m_vEdits, std::vector<Edit>({{'b', kCounter}, {'e', kCounter}}));
            // The observers hear the kind, then the counter's own value change.
            EXPECT_EQ(m.recorder.m_vMasks, std::vector<std::uint32_t>({c.uBits, 1u}));
        }
    }
}

// 0.995 + 0.01 would be 1.005, past the top, so the counter goes back to exactly 0 and does not
// keep the 0.005 left over.
TEST(ModelNotify, CounterWrapsFromJustUnderOne)
{
    CounterModel m;
    m.model.SetParameterValue(kCounter, 0, 0.995f);
    m.model.NotifyChange(0x10);
    EXPECT_EQ(m.Counter(), 0.0f);
}

TEST(ModelNotify, NothingMovesWithoutACounterOrWithTheBumpOff)
{
    // No parameter has the counter's name, so a mask that would move one leaves the four values at
    // 0.
    ObservedModel plain;
    plain.model.SetNumParameters(4);
    plain.model.NotifyChange(0x30);
    for (std::int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(plain.model.GetParameterValue(i, 0), 0.0f);

    CounterModel m;
    m.model.SetChangeCounterBumpEnabled(false);
    m.model.NotifyChange(0x10);
    EXPECT_EQ(m.Counter(), 0.0f);
}

TEST(ModelNotify, DisabledNotificationsReachNoObserverAndMoveNothing)
{
    CounterModel m;
    m.model.SetNotificationsEnabled(false);
    EXPECT_FALSE(m.model.NotifyChange(0x10));
    EXPECT_TRUE(m.recorder.m_vMasks.empty());
    EXPECT_EQ(m.Counter(), 0.0f);
}

// The announcement is the full mask, which includes counter kinds, so the counter moves once and
// the new observer hears that as mask 1.
TEST(ModelNotify, AddingAnObserverAnnouncesEverythingAndMovesTheCounter)
{
    CounterModel m;
    MaskRecorder second;
    EXPECT_TRUE(m.model.AddObserver(&second));
    EXPECT_EQ(second.m_vMasks, std::vector<std::uint32_t>({0xFFFFFFFFu, 1u}));
    EXPECT_FLOAT_EQ(m.Counter(), 0.01f);
    EXPECT_FALSE(m.model.AddObserver(&second));  // listed already: announced again, answers false
    // second is declared after m and goes away first, so it is taken off the list while it still
    // exists.
    EXPECT_TRUE(m.model.RemoveObserver(&second));
}

TEST(ModelNotify, AnswerIsTheAndOfTheObservers)
{
    ObservedModel m;
    EXPECT_TRUE(m.model.NotifyChange(0x1000));
    m.recorder.m_bAnswer = false;
    EXPECT_FALSE(m.model.NotifyChange(0x1000));
}

TEST(ModelNotify, ANotificationFromInsideAnObserverIsDropped)
{
    ObservedModel m;
    // Starts true so that the false checked below can come only from the nested call.
    bool bNestedAnswer = true;
    m.recorder.m_fnOnNotify = [&](std::uint32_t uMask) {
        // Reacting to this mask alone keeps the lambda from calling itself again if the inner 0x8
        // were delivered.
        if (uMask == 0x1000)
            bNestedAnswer = m.model.NotifyChange(0x8);
    };
    m.model.NotifyChange(0x1000);
    EXPECT_FALSE(bNestedAnswer);
    EXPECT_EQ(m.recorder.m_vMasks, std::vector<std::uint32_t>({0x1000u}));
}

// A preset request made on another thread while a notification is being
// delivered must still reach the preset manager, by itself and exactly once.
TEST(ModelNotify, APresetRequestMeetingAnotherThreadsNotificationIsNotLost)
{
    ObservedModel m;
    std::atomic<bool> bInside{false};
    std::atomic<bool> bRelease{false};
    m.recorder.m_fnOnNotify = [&](std::uint32_t uMask) {
        // The preset request's 0x1000 runs through this function too and must not wait.
        if (uMask != 0x10)
            return;
        bInside = true;
        while (!bRelease)
            std::this_thread::yield();
    };
    std::thread first([&] { m.model.NotifyChange(0x10); });
    // Holds the main thread until the first one is inside the delivery, so the overlap is certain
    // and not a matter of timing.
    while (!bInside)
        std::this_thread::yield();
    m.model.RequestLoadPreset("preset-key");  // meets the notification in progress
    // Set after the request has returned. A request that waited for the running delivery to end
    // would never get here, and the test would hang.
    bRelease = true;
    first.join();
    // Read after the join, since both threads may have written the list. Unlike a nested call from
    // the same thread, which is dropped, the request is delivered once, after 0x10.
    EXPECT_EQ(m.recorder.m_vMasks, std::vector<std::uint32_t>({0x10u, 0x1000u}));
    EXPECT_EQ(m.model.GetPresetRequest(), 5);
}

// ---------------------------------------------------------------------- locks

struct LockModel : ObservedModel
{
    // Order matters: the name can be given once the parameters exist, and the second sizing then
    // finds four lockable ones, 0 to 3. With the bump off, no value change of the counter mixes
    // with the lock notifications.
    LockModel()
    {
        model.SetNumParameters(5);
        model.SetParameterName(4, "Internal Change Counter");
        model.SetNumParameters(5);  // recounts the lockable ones
        model.SetChangeCounterBumpEnabled(false);
        recorder.Clear();
    }
};

TEST(ModelLocks, FreshModelHasNothingLockedAndNotAllLocked)
{
    CQuorvelTestModel model;
    // Nothing is lockable yet, and 0 locked of 0 does not count as all.
    EXPECT_FALSE(model.AllParametersLocked());
    EXPECT_FALSE(model.AnyParameterLocked());
}

TEST(ModelLocks, LockingAndUnlockingSaveAndNotifyOnlyOnChange)
{
    LockModel m;
    // The steps run in order on one model, so iSaves is a running total: the lock makes it 1, the
    // refused steps keep it there and the unlock makes it 2.
    const struct
    {
        std::int32_t iIndex;
        bool bLock;
        bool bAnswer;
        int iSaves;
    } steps[] = {
        {1, true, true, 1},    // locks
        {1, true, false, 1},   // already locked: nothing
        {2, false, false, 1},  // not locked: refused
        {4, true, false, 1},   // the change counter cannot be locked
        {9, true, false, 1},   // no such parameter
        {-1, true, false, 1},
        {1, false, true, 2},   // unlocks
    };
    for (const auto& s : steps) {
        EXPECT_EQ(m.model.SetParameterLocked(s.iIndex, s.bLock), s.bAnswer) << s.iIndex;
        EXPECT_EQ(m.model.m_iLockedSaves, s.iSaves) << s.iIndex;
    }
    EXPECT_EQ(m.recorder.Changes(), std::vector<std::uint32_t>({0x80000000u, 0x80000000u}));
}

TEST(ModelLocks, DisregardingLocksHidesThemUnlessForced)
{
    LockModel m;
    m.model.SetParameterLocked(2, true);
    // A model starts out disregarding locks. The lock is stored all the same, and passing true as
    // the second argument shows it regardless.
    EXPECT_FALSE(m.model.IsParameterLocked(2, false));
    EXPECT_TRUE(m.model.IsParameterLocked(2, true));
    EXPECT_TRUE(m.model.GetLockedParameters(false).empty());
    EXPECT_EQ(m.model.GetLockedParameters(true), std::set<std::int32_t>({2}));
    m.model.SetDisregardLocks(false);
    EXPECT_TRUE(m.model.IsParameterLocked(2, false));
    EXPECT_EQ(m.model.GetLockedParameters(false), std::set<std::int32_t>({2}));
}

TEST(ModelLocks, LockAllUnlockAll)
{
    LockModel m;
    m.model.LockAll();  // the four lockable ones
    EXPECT_TRUE(m.model.AllParametersLocked());
    EXPECT_EQ(m.model.GetLockedParameters(true), std::set<std::int32_t>({0, 1, 2, 3}));
    m.model.LockAll();  // nothing new: silent
    EXPECT_EQ(m.recorder.Count(0x80000000u), 1u);
    m.model.SetParameterLocked(0, false);
    EXPECT_FALSE(m.model.AllParametersLocked());
    EXPECT_TRUE(m.model.AnyParameterLocked());
    m.model.UnlockAll();
    EXPECT_FALSE(m.model.AnyParameterLocked());
    const std::size_t nBefore = m.recorder.Changes().size();
    const int iSaves = m.model.m_iLockedSaves;
    m.model.UnlockAll();  // nothing locked: no save, no notification
    EXPECT_EQ(m.recorder.Changes().size(), nBefore);
    EXPECT_EQ(m.model.m_iLockedSaves, iSaves);
}

TEST(ModelLocks, ReplacingTheSetsIsSilent)
{
    LockModel m;
    m.model.SetLockedParameters({0, 3});
    m.model.SetLockedExtendedFeatures({1});
    EXPECT_EQ(m.model.GetLockedParameters(true), std::set<std::int32_t>({0, 3}));
    EXPECT_EQ(m.model.GetLockedExtendedFeatures(true), std::set<std::int32_t>({1}));
    EXPECT_TRUE(m.recorder.Changes().empty());
    // Neither setter saves or notifies, so a caller that puts a stored set back does not cause it
    // to be written again.
    EXPECT_EQ(m.model.m_iLockedSaves, 0);
}

// A saved set naming parameters the model lacks or cannot lock keeps only the
// rest: three of four locked plus an index beyond them is not everything.
TEST(ModelLocks, AReplacedSetKeepsOnlyLockableParameters)
{
    LockModel m;
    // -1 and 99 do not exist and 4 is the change counter, so 0, 1 and 2 stay: three of four.
    m.model.SetLockedParameters({-1, 0, 1, 2, 4, 99});
    EXPECT_EQ(m.model.GetLockedParameters(true), std::set<std::int32_t>({0, 1, 2}));
    EXPECT_FALSE(m.model.AllParametersLocked());
    m.model.SetLockedParameters({0, 1, 2, 3});
    EXPECT_TRUE(m.model.AllParametersLocked());

    PluginFormatSettings settings;
    settings.m_bMultiEngine = true;
    ObservedModel multi(settings);
    multi.model.SetNumParameters(2);
    multi.model.SetNumExtendedFeatures(3);
    multi.model.SetLockedParameters({0, 1});
    multi.model.SetLockedExtendedFeatures({0, 1, 7});
    EXPECT_EQ(multi.model.GetLockedExtendedFeatures(true), std::set<std::int32_t>({0, 1}));
    // Two parameters and three features make five lockable items. With 7 dropped, 2 + 2 = 4 are
    // locked; counting the 7 would reach five and wrongly answer yes.
    EXPECT_FALSE(multi.model.AllParametersLocked());
}

TEST(ModelLocks, ExtendedFeaturesJoinOnlyWithTheMultiEngine)
{
    PluginFormatSettings settings;
    settings.m_bMultiEngine = true;
    ObservedModel m(settings);
    m.model.SetNumParameters(2);
    m.model.SetNumExtendedFeatures(3);
    EXPECT_EQ(m.model.GetNumLockableExtendedFeatures(), 3);
    m.model.LockAll();
    EXPECT_EQ(m.model.GetLockedExtendedFeatures(true), std::set<std::int32_t>({0, 1, 2}));
    EXPECT_TRUE(m.model.AllParametersLocked());
    EXPECT_TRUE(m.model.SetExtendedFeatureLocked(1, false));
    EXPECT_FALSE(m.model.AllParametersLocked());
    EXPECT_FALSE(m.model.SetExtendedFeatureLocked(3, true));  // no such feature

    LockModel single;
    single.model.SetNumExtendedFeatures(3);
    single.model.LockAll();
    // Without the multi-engine setting the three features stay out of LockAll.
    EXPECT_TRUE(single.model.GetLockedExtendedFeatures(true).empty());
}

}  // namespace
