/*
 * Tests the relay on a manually pumped main queue and a test clock, so the timer takes a turn only
 * when a test pumps. The usual path is to post bits, move the clock on by one period, pump, and
 * compare the recorded deliveries with the posted bits. The fixture switches to manual pumping and
 * the test clock before a test body builds its relay, whose constructor already creates the timer.
 */
#include "core/CQuorvelChangeRelay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/QuorvelClock.h"
#include "platform/QuorvelMainQueue.h"

namespace {

class ChangeRelay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CQuorvelMainQueue::EnableManualPump();
        QuorvelClock::SetTestClock(1000);
    }
    void TearDown() override
    {
        // Pumped while manual mode and the test clock are still on, so work left over from this
        // test runs under its own conditions.
        CQuorvelMainQueue::Pump();
        QuorvelClock::ClearTestClock();
        CQuorvelMainQueue::DisableManualPump();
    }

    // One period on, then everything due.
    static void NextPeriod()
    {
        QuorvelClock::AdvanceTestClock(CQuorvelChangeRelay::kPeriodMs);
        CQuorvelMainQueue::Pump();
    }

    struct Delivery
    {
        std::uint32_t m_uChangeBits;
        std::uint32_t m_uTimerBits;
        std::thread::id m_Thread;
    };
    std::vector<Delivery> m_vDeliveries;

    // The callback captures the fixture, so a relay must not outlive it. The thread id is taken
    // inside the call to show where the delivery ran.
    CQuorvelChangeRelay::Deliver Recorder()
    {
        return [this](std::uint32_t uChange, std::uint32_t uTimer) {
            m_vDeliveries.push_back({uChange, uTimer, std::this_thread::get_id()});
        };
    }
};

}  // namespace

TEST_F(ChangeRelay, PostsFromAnotherThreadMergeIntoOneDeliveryOnTheMainQueue)
{
    CQuorvelChangeRelay relay(Recorder());
    relay.Open();
    CQuorvelMainQueue::Pump();  // the timer's first turn finds nothing
    EXPECT_TRUE(m_vDeliveries.empty());

    std::thread poster([&] {
        EXPECT_TRUE(relay.MustRelay());
        relay.Post(0x1, CQuorvelChangeRelay::kPresetModifiedDue);
        relay.Post(0x4, 0);
        relay.Post(0x1, CQuorvelChangeRelay::kUndoSnapshotDue);
    });
    poster.join();
    EXPECT_TRUE(m_vDeliveries.empty());  // nothing runs on the poster's thread
    EXPECT_TRUE(relay.HasPending());

    NextPeriod();
    ASSERT_EQ(m_vDeliveries.size(), 1u);
    // 0x1 | 0x4 | 0x1 = 0x5: the repeated bit merges, and three posts make one delivery.
    EXPECT_EQ(m_vDeliveries[0].m_uChangeBits, 0x5u);
    EXPECT_EQ(m_vDeliveries[0].m_uTimerBits,
              CQuorvelChangeRelay::kPresetModifiedDue | CQuorvelChangeRelay::kUndoSnapshotDue);
    EXPECT_EQ(m_vDeliveries[0].m_Thread, std::this_thread::get_id());
    EXPECT_FALSE(relay.HasPending());

    NextPeriod();
    EXPECT_EQ(m_vDeliveries.size(), 1u);  // nothing new, nothing delivered
}

TEST_F(ChangeRelay, CollectDeliversAtOnceAndOnlyOnce)
{
    CQuorvelChangeRelay relay(Recorder());
    EXPECT_TRUE(relay.MustRelay());  // no turn of the timer yet
    CQuorvelMainQueue::Pump();
    // The relay was never opened, yet the pumped tick has stored this thread's id.
    EXPECT_FALSE(relay.MustRelay());  // the test thread pumps the main queue
    EXPECT_FALSE(relay.Collect());
    relay.Post(0x20, 0);
    EXPECT_TRUE(relay.Collect());
    EXPECT_FALSE(relay.Collect());
    ASSERT_EQ(m_vDeliveries.size(), 1u);
    EXPECT_EQ(m_vDeliveries[0].m_uChangeBits, 0x20u);
    EXPECT_EQ(m_vDeliveries[0].m_uTimerBits, 0u);
}

TEST_F(ChangeRelay, TheTimerDeliversOnlyWhileTheRelayIsOpen)
{
    CQuorvelChangeRelay relay(Recorder());
    relay.Post(0x1, 0);
    NextPeriod();
    EXPECT_TRUE(m_vDeliveries.empty());  // not yet open: the bits wait
    relay.Open();
    NextPeriod();
    ASSERT_EQ(m_vDeliveries.size(), 1u);
    relay.Close();
    relay.Post(0x4, 0);
    NextPeriod();
    EXPECT_EQ(m_vDeliveries.size(), 1u);
}

TEST_F(ChangeRelay, NothingIsDeliveredAfterDestruction)
{
    auto upRelay = std::make_unique<CQuorvelChangeRelay>(Recorder());
    upRelay->Open();
    upRelay->Post(0x1, 0);
    // The destructor removes the timer without collecting first, so the posted 0x1 goes with the
    // relay.
    upRelay.reset();
    NextPeriod();
    EXPECT_TRUE(m_vDeliveries.empty());
    EXPECT_EQ(CQuorvelMainQueue::TimerCount(), 0u);
}
