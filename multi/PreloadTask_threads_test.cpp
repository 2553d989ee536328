// The preload task on a test clock: its sleep advances the clock, so the
// task runs through its wait at once and the times it sees are exact.
#include "multi/PreloadTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "multi/CQuorvelEngineMulti.h"
#include "multi/testing/MultiEngineFixture.h"

using namespace multi_test;

namespace
{

constexpr int64_t kSecond = 1000000000;

std::atomic<int64_t> g_iNow{0};
std::atomic<int> g_iSleeps{0};
std::atomic<int> g_iSteps{0};  // sleeps that moved the clock
std::atomic<int64_t> g_iRefreshAt{-1};  // a construction at this time pushes the deadline
std::atomic<bool> g_bHold{false};       // sleeps do not advance the clock

struct Preloaded
{
    std::string sPath;
    std::string sMap;
    int iRate;
    int64_t iAt;
};
std::mutex g_PreloadedLock;
std::vector<Preloaded> g_Preloaded;

size_t PreloadedCount()
{
    std::lock_guard<std::mutex> lock(g_PreloadedLock);
    return g_Preloaded.size();
}

// Gives the task thread time to get there (bounded, so a fault fails instead of hanging).
template <typename F>
void WaitUntil(F done)
{
    for (int i = 0; i < 10000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int64_t FakeNow() { return g_iNow.load(); }
void FakeSleep(int64_t iNs)
{
    g_iSleeps.fetch_add(1);
    if (g_bHold.load())
        return;
    g_iSteps.fetch_add(1);
    const int64_t iBefore = g_iNow.fetch_add(iNs);
    const int64_t iRefresh = g_iRefreshAt.load();
    if (iRefresh >= 0 && iBefore < iRefresh && iBefore + iNs >= iRefresh)
        CQuorvelEngineMulti::RefreshPreloadDeadline();  // as a construction then does
}
void Record(const QuorvelPreload::PluginInfo& info)
{
    std::lock_guard<std::mutex> lock(g_PreloadedLock);
    g_Preloaded.push_back({info.sPath, info.pageTable.map_name, info.iSampleRate, g_iNow.load()});
}

class PreloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_iNow = 0;
        g_iSleeps = 0;
        g_iSteps = 0;
        g_iRefreshAt = -1;
        g_bHold = false;
        g_Preloaded.clear();
        QuorvelPreload::SetHooks({&FakeNow, &FakeSleep, &Record});
        ASSERT_TRUE(CQuorvelEngineMulti::ResetPreloadForTesting());
        CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_Chain::Create);
        CQuorvelEngineMulti::SetMappingHook(&TestMappingSource::Make);
        Mapping() = MappingConfig();
        InstallPagetables({PageTable("half", "Default", "FakeGainHalf"), PageTable("half", "Alt", "FakeGainHalf"),
                           PageTable("reco", "Default", "FakeRecognised"),
                           PageTable("late", "Default", "FakeLatency")});
    }
    void TearDown() override
    {
        CQuorvelEngineMulti::SetPreloadListing(false);
        CQuorvelEngineMulti::SetPreloadMapTypes({});
        CQuorvelEngineMulti::SetMappingHook(nullptr);
        InstallPagetables({});
        CQuorvelEngine::SetModelHolderFactory(nullptr);
        QuorvelPreload::SetHooks({});
    }
    std::unique_ptr<CQuorvelEngineMulti> Make()
    {
        return std::make_unique<CQuorvelEngineMulti>(0, &m_Settings, 0);
    }
    PluginFormatSettings m_Settings;
};

TEST_F(PreloadTest, ItListsEachPluginOnceWithItsFirstPagetableAndStartsTwoSecondsAfterConstruction)
{
    CQuorvelEngineMulti::SetPreloadListing(true);
    CQuorvelHWSubSystem half = Position("half"), reco = Position("reco");
    Mapping().preload = {{half, reco}, {half}};
    g_bHold = true;  // the clock stands still until the construction is over
    auto pEngine = Make();
    g_bHold = false;
    WaitUntil([] { return PreloadedCount() >= 2; });
    pEngine.reset();  // waits for the task
    ASSERT_EQ(g_Preloaded.size(), 2u);
    EXPECT_EQ(g_Preloaded[0].sPath, FixturePath("FakeGainHalf"));
    EXPECT_EQ(g_Preloaded[0].sMap, "Default");
    EXPECT_EQ(g_Preloaded[1].sPath, FixturePath("FakeRecognised"));
    EXPECT_EQ(g_Preloaded[0].iRate, 44100);
    for (const Preloaded& p : g_Preloaded)
    {
        EXPECT_GE(p.iAt, 2 * kSecond);
        EXPECT_LE(p.iAt, 2 * kSecond + kSecond / 10);
    }
}

TEST_F(PreloadTest, TheMapTypeSelectionTakesEachPluginOnceWithItsFirstPagetableOfAListedTypeAndNoPlatformOne)
{
    CQuorvelPluginPagetable halfOther = PageTable("half", "Other", "FakeGainHalf");
    halfOther.map_type = 7;
    CQuorvelPluginPagetable halfAlt = PageTable("half", "Alt", "FakeGainHalf");
    halfAlt.map_type = 5;
    CQuorvelPluginPagetable halfLater = PageTable("half", "Later", "FakeGainHalf");
    halfLater.map_type = 7;
    CQuorvelPluginPagetable platform = PageTable("reco", "Default", "FakeRecognised");
    platform.map_type = 5;
    platform.display_name = std::string("DSP ") + "Reco";
    CQuorvelPluginPagetable late = PageTable("late", "Default", "FakeLatency");
    late.map_type = 7;
    CQuorvelPluginPagetable other = PageTable("othr", "Default", "FakeLatency40");
    other.map_type = 3;
    InstallPagetables({halfOther, halfAlt, halfLater, platform, late, other});
    CQuorvelEngineMulti::SetPreloadMapTypes({5, 7});
    Mapping().preload = {{Position("othr")}};  // the provider's list: only for the listing selection
    g_bHold = true;
    auto pEngine = Make();
    g_bHold = false;
    WaitUntil([] { return PreloadedCount() >= 2; });
    pEngine.reset();
    ASSERT_EQ(g_Preloaded.size(), 2u);
    EXPECT_EQ(g_Preloaded[0].sPath, FixturePath("FakeGainHalf"));
    EXPECT_EQ(g_Preloaded[0].sMap, "Other");
    EXPECT_EQ(g_Preloaded[1].sPath, FixturePath("FakeLatency"));
}

TEST_F(PreloadTest, ALaterConstructionMovesTheStart)
{
    CQuorvelEngineMulti::SetPreloadListing(true);
    Mapping().preload = {{Position("reco")}};
    g_iRefreshAt = 3 * kSecond / 2;
    g_bHold = true;
    auto pEngine = Make();
    g_bHold = false;
    WaitUntil([] { return PreloadedCount() >= 1; });
    pEngine.reset();
    ASSERT_EQ(g_Preloaded.size(), 1u);
    EXPECT_GE(g_Preloaded[0].iAt, 7 * kSecond / 2);
    EXPECT_LE(g_Preloaded[0].iAt, 7 * kSecond / 2 + kSecond / 10);
}

TEST_F(PreloadTest, EveryConstructionPushesTheDeadline)
{
    g_bHold = true;  // the task waits
    auto pFirst = Make();
    EXPECT_EQ(CQuorvelEngineMulti::GetPreloadDeadline(), 2 * kSecond);
    g_iNow = kSecond;
    auto pSecond = Make();
    EXPECT_EQ(CQuorvelEngineMulti::GetPreloadDeadline(), 3 * kSecond);
}

TEST_F(PreloadTest, TheLastEngineCancelsTheWaitingTaskAtItsNextStep)
{
    g_bHold = true;
    auto pEngine = Make();
    WaitUntil([] { return g_iSleeps.load() >= 3; });
    pEngine.reset();  // waits for the task
    const int iSleeps = g_iSleeps.load();
    EXPECT_EQ(CQuorvelEngineMulti::GetPreloadDeadline(), -1);
    EXPECT_EQ(g_iSleeps.load(), iSleeps);  // the task is gone
    EXPECT_TRUE(g_Preloaded.empty());
}

TEST_F(PreloadTest, AnEmptyListEndsRightAfterTheWait)
{
    g_bHold = true;
    auto pEngine = Make();  // listing off: nothing selected
    // Held, the task spins through sleeps that move no clock; only the
    // steps after the release count.
    g_bHold = false;
    WaitUntil([&] { return g_iSteps.load() >= 20; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a task that went on would sleep again
    pEngine.reset();
    EXPECT_LE(g_iSteps.load(), 21);  // about 20 steps of 100 ms, then it returned
    EXPECT_EQ(g_iNow.load(), 2 * kSecond);
    EXPECT_TRUE(g_Preloaded.empty());
}

}  // namespace
