/*
 * Exercises the hub's ring from a single thread: capacity, order, ownership of the moved items and
 * the turn counters. Most tests use the real 1024-cell ring with protobuf envelopes whose integer
 * identifies them. The turn and lifetime tests use 8-cell rings of simpler items, where whole laps
 * and object counts are easy to follow. Contention between threads is not exercised.
 */
#include "core/HubMessage.h"

#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

using google::protobuf::Int32Value;

HubMessage MakeEnvelope(int iValue)
{
    auto upMessage = std::make_unique<Int32Value>();
    upMessage->set_value(iValue);
    return HubMessage(std::move(upMessage));
}

// Gives -1 for a plain record, an emptied pointer or another message type, since the cast then
// yields null; test values are therefore never negative.
int ValueOf(const HubMessage& message)
{
    auto* pValue = dynamic_cast<Int32Value*>(HubMessagePayload(&message));
    return pValue != nullptr ? pValue->value() : -1;
}

// Counts live objects, to see what the ring destroys.
struct Tracked
{
    static inline int s_iLive = 0;
    int m_iValue = 0;
    Tracked() { ++s_iLive; }
    explicit Tracked(int iValue) : m_iValue(iValue) { ++s_iLive; }
    // A moved-from object still counts as live until its own destructor runs, so a push adds one
    // to the count until the source goes out of scope.
    Tracked(Tracked&& other) noexcept : m_iValue(other.m_iValue) { ++s_iLive; }
    Tracked& operator=(Tracked&& other) noexcept = default;
    ~Tracked() { --s_iLive; }
};

TEST(HubMessageRing, FullRingRefusesThe1025thPushUntilOnePop)
{
    // The ring stores its cells inline, so it goes on the heap rather than on the test's stack.
    auto upRing = std::make_unique<HubMessageRing>();
    for (int i = 0; i < 1024; ++i) {
        HubMessage message = MakeEnvelope(i);
        ASSERT_TRUE(upRing->TryPush(&message)) << i;
    }
    HubMessage extra = MakeEnvelope(1024);
    EXPECT_FALSE(upRing->TryPush(&extra));
    EXPECT_EQ(ValueOf(extra), 1024) << "a refused push leaves the source as it was";

    HubMessage popped;
    ASSERT_TRUE(upRing->TryPop(&popped));
    EXPECT_EQ(ValueOf(popped), 0);
    // The pop set cell 0 to turn 2, which is what push index 1024 waits for: 2 * (1024 >> 10) = 2.
    EXPECT_TRUE(upRing->TryPush(&extra));
}

TEST(HubMessageRing, PopOnEmptyRingLeavesDestination)
{
    auto upRing = std::make_unique<HubMessageRing>();
    HubMessage destination = MakeEnvelope(7);
    EXPECT_FALSE(upRing->TryPop(&destination));
    EXPECT_EQ(ValueOf(destination), 7);
}

TEST(HubMessageRing, PopReplacesTheDestinationsEnvelope)
{
    // The older envelope is deleted (the sanitizer tree sees a leak if not).
    auto upRing = std::make_unique<HubMessageRing>();
    HubMessage message = MakeEnvelope(1);
    ASSERT_TRUE(upRing->TryPush(&message));
    HubMessage destination = MakeEnvelope(2);
    ASSERT_TRUE(upRing->TryPop(&destination));
    EXPECT_EQ(ValueOf(destination), 1);
}

TEST(HubMessageRing, PushEmptiesTheSourcePointer)
{
    auto upRing = std::make_unique<HubMessageRing>();
    HubMessage message = MakeEnvelope(3);
    ASSERT_TRUE(upRing->TryPush(&message));
    // Moving from the variant does not change its alternative; only the pointer inside becomes
    // null.
    ASSERT_EQ(message.index(), 0u);
    EXPECT_EQ(std::get<0>(message), nullptr);
}

TEST(HubMessageRing, PlainRecordsAreCopiedThrough)
{
    auto upRing = std::make_unique<HubMessageRing>();
    HubMessage set = Quorvel::ModelHub::ParamSet{4, 0.25f};
    HubMessage notify = Quorvel::ModelHub::ParamNotify{9, 0.5f};
    ASSERT_TRUE(upRing->TryPush(&set));
    ASSERT_TRUE(upRing->TryPush(&notify));

    HubMessage out = MakeEnvelope(1);  // replaced by another alternative
    ASSERT_TRUE(upRing->TryPop(&out));
    ASSERT_EQ(out.index(), 1u);
    EXPECT_EQ(std::get<1>(out).m_iIndex, 4);
    EXPECT_EQ(std::get<1>(out).m_fValue, 0.25f);
    ASSERT_TRUE(upRing->TryPop(&out));
    ASSERT_EQ(out.index(), 2u);
    EXPECT_EQ(std::get<2>(out).m_iIndex, 9);
}

TEST(HubMessageRing, CellsCycleThroughTurnsInOrder)
{
    CQuorvelMessageRing<int, 3> ring;  // 8 cells
    int iNext = 0;
    int iExpected = 0;
    for (int iLap = 0; iLap < 3; ++iLap) {
        for (int i = 0; i < 8; ++i) {
            int iValue = iNext++;
            ASSERT_TRUE(ring.TryPush(&iValue));
        }
        // A full lap leaves one turn value in all eight cells: in lap 1 they read 3 after the
        // pushes and 4 after the pops, which is the write turn of lap 2.
        for (std::size_t c = 0; c < 8; ++c)
            EXPECT_EQ(ring.TurnOfCell(c), 2u * iLap + 1);
        for (int i = 0; i < 8; ++i) {
            int iValue = -1;
            ASSERT_TRUE(ring.TryPop(&iValue));
            EXPECT_EQ(iValue, iExpected++);
        }
        for (std::size_t c = 0; c < 8; ++c)
            EXPECT_EQ(ring.TurnOfCell(c), 2u * iLap + 2);
    }
}

TEST(HubMessageRing, DestroysQueuedItemsOnlyOnce)
{
    Tracked::s_iLive = 0;
    {
        CQuorvelMessageRing<Tracked, 3> ring;
        for (int i = 0; i < 5; ++i) {
            Tracked item(i);
            ASSERT_TRUE(ring.TryPush(&item));
        }
        Tracked out;
        ASSERT_TRUE(ring.TryPop(&out));
        EXPECT_EQ(out.m_iValue, 0);
        // Five were pushed and their sources are gone; the pop destroyed one stored item, leaving
        // four, and out adds the fifth.
        EXPECT_EQ(Tracked::s_iLive, 5) << "four queued and the destination";
    }
    // Leaving the scope destroys out and then the ring, whose destructor must take the four queued
    // items and skip the popped cell. A second destruction would push the count below zero.
    EXPECT_EQ(Tracked::s_iLive, 0);
}

}  // namespace
