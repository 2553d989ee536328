/*
 * Exercises the hub's threading and lifetime rules through what can be seen from outside: a log
 * written by handlers and a count of wake calls. The first thread to drain becomes the hub's
 * owner; posts from it are handled at once by default, and posts from elsewhere are queued until
 * the owner drains. Tests therefore settle ownership first when the outcome depends on it. Helper
 * threads are joined before the next check, so the log and the counters need no lock of their own.
 * The later tests use hubs without the fixture to check plain wakes, producers and hub ids.
 */
#include "core/CQuorvelCustomNotifyHub.h"

#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using google::protobuf::Int32Value;

struct FakeOwner
{
    // Raised by the notify callback that HubTest installs, so it counts wake requests and says
    // nothing about handled messages.
    int m_iWakeCalls = 0;
};

using TestHub = CQuorvelCustomNotifyHub<FakeOwner, HubMessage>;

HubMessage MakeEnvelope(int iValue)
{
    auto upMessage = std::make_unique<Int32Value>();
    upMessage->set_value(iValue);
    return HubMessage(std::move(upMessage));
}

// Answers -1 when the payload is not an Int32Value. The tests post values of 0 and up, so a wrong
// payload shows in the log as ":-1".
int ValueOf(const HubMessage* pMessage)
{
    auto* pValue = dynamic_cast<Int32Value*>(HubMessagePayload(pMessage));
    return pValue != nullptr ? pValue->value() : -1;
}

// Joins before returning, so lambdas may capture the caller's locals by reference and their writes
// are visible afterwards. An exception that leaves fn would end the process, so throwing calls
// belong on the test's thread.
void OnThread(const std::function<void()>& fn)
{
    std::thread(fn).join();
}

// A recursive mutex lets its holder lock it again, so a try_lock on the calling thread could
// succeed even with a lock left behind. Another thread gets the true answer.
bool LockableFromAnotherThread(std::recursive_mutex& mutex)
{
    bool bLocked = false;
    OnThread([&] {
        bLocked = mutex.try_lock();
        if (bLocked)
            mutex.unlock();
    });
    return bLocked;
}

// A hub owned by the test's thread, with a log of what each handler saw.
class HubTest : public ::testing::Test
{
protected:
    HubTest() : m_upHub(std::make_unique<TestHub>(&m_Owner, 512))
    {
        // The callback counts and does not drain, so a queued message stays queued until a test
        // drains by hand.
        m_upHub->SetNotifyCallback([](TestHub*, FakeOwner* pOwner) { ++pOwner->m_iWakeCalls; });
    }

    // Registers a handler that logs "<name>:<value>".
    HubRegistrationPtr AddLogger(const std::string& name)
    {
        return m_upHub->RegisterHandler([this, name](HubMessage* pMessage, FakeOwner*) {
            m_vLog.push_back(name + ":" + std::to_string(ValueOf(pMessage)));
            return true;
        });
    }

    // The message is a local, so a refused one dies on return. The queue limit test calls the hub
    // directly to look at a refused message afterwards.
    bool Post(int iValue, int iMode = 1)
    {
        HubMessage message = MakeEnvelope(iValue);
        return m_upHub->PostOrDispatch(&message, iMode);
    }

    // Called on an empty queue, the drain handles nothing and just makes the calling thread the
    // owner, if there is none yet.
    void BecomeOwner() { m_upHub->DispatchPending(); }

    // Declared before m_upHub, so it is destroyed after the hub that holds its address.
    FakeOwner m_Owner;
    std::unique_ptr<TestHub> m_upHub;
    std::vector<std::string> m_vLog;
};

TEST_F(HubTest, OwnerThreadPostIsHandledBeforeReturn)
{
    auto upA = AddLogger("a");
    BecomeOwner();
    EXPECT_TRUE(Post(1));
    EXPECT_EQ(m_vLog, (std::vector<std::string>{"a:1"}));
    EXPECT_EQ(m_Owner.m_iWakeCalls, 0);
}

TEST_F(HubTest, OtherThreadPostWaitsForTheOwnersNextDrain)
{
    auto upA = AddLogger("a");
    BecomeOwner();
    bool bPosted = false;
    OnThread([&] { bPosted = Post(2); });
    EXPECT_TRUE(bPosted);
    EXPECT_TRUE(m_vLog.empty());
    EXPECT_EQ(m_Owner.m_iWakeCalls, 1) << "the other thread woke the hub";

    // Ownership was settled by BecomeOwner, so this thread's drain must leave the message for the
    // last step.
    OnThread([&] { m_upHub->DispatchPending(); });
    EXPECT_TRUE(m_vLog.empty()) << "a drain on another thread does nothing";

    m_upHub->DispatchPending();
    EXPECT_EQ(m_vLog, (std::vector<std::string>{"a:2"}));
}

TEST_F(HubTest, FirstDrainingThreadBecomesOwner)
{
    auto upA = AddLogger("a");
    EXPECT_TRUE(Post(1)) << "no owner yet: queued";
    EXPECT_TRUE(m_vLog.empty());
    EXPECT_EQ(m_Owner.m_iWakeCalls, 1);
    EXPECT_FALSE(m_upHub->HasOwnerThread());

    OnThread([&] { m_upHub->DispatchPending(); });
    EXPECT_EQ(m_vLog, (std::vector<std::string>{"a:1"}));
    EXPECT_TRUE(m_upHub->HasOwnerThread());
    // Building the hub and posting to it do not make the test's thread the owner; the first drain
    // does.
    EXPECT_FALSE(m_upHub->IsOwnerThread());

    m_vLog.clear();
    EXPECT_TRUE(Post(2));
    m_upHub->DispatchPending();
    EXPECT_TRUE(m_vLog.empty()) << "the owner never changes";
}

TEST_F(HubTest, NestedPostIsDispatchedBeforeTheNextHandler)
{
    // The nested post runs through a and b before the outer dispatch goes on to b, which gives
    // a:1, a:10, b:10, b:1. The check for 1 keeps the handler from posting for its own nested
    // message.
    auto upA = m_upHub->RegisterHandler([this](HubMessage* pMessage, FakeOwner*) {
        const int iValue = ValueOf(pMessage);
        m_vLog.push_back("a:" + std::to_string(iValue));
        if (iValue == 1)
            Post(10);
        return true;
    });
    auto upB = AddLogger("b");
    BecomeOwner();
    Post(1);
    EXPECT_EQ(m_vLog, (std::vector<std::string>{"a:1", "a:10", "b:10", "b:1"}));
}

TEST_F(HubTest, DrainFromInsideAHandlerDoesNotReenter)
{
    auto upA = m_upHub->RegisterHandler([this](HubMessage* pMessage, FakeOwner*) {
        const int iValue = ValueOf(pMessage);
        m_vLog.push_back("a:" + std::to_string(iValue));
        if (iValue == 1) {
            // Mode 0 matters here: with mode 1 the owner's post would be handled on the spot, and
            // the inner drain would have nothing to skip.
            EXPECT_TRUE(Post(5, 0));  // queued only
            m_upHub->DispatchPending();
            m_vLog.push_back("after inner drain");
        }
        return true;
    });
    BecomeOwner();
    Post(1);
    EXPECT_EQ(m_vLog, (std::vector<std::string>{"a:1", "after inner drain"}));

    m_upHub->DispatchPending();
    EXPECT_EQ(m_vLog.back(), "a:5") << "the queue was left as it was";
}

TEST_F(HubTest, DrainRunsEveryQueuedMessageInOrder)
{
    auto upA = AddLogger("a");
    BecomeOwner();
    OnThread([&] {
        for (int i = 0; i < 5; ++i)
            Post(i);
    });
    m_upHub->DispatchPending();
    EXPECT_EQ(m_vLog, (std::vector<std::string>{"a:0", "a:1", "a:2", "a:3", "a:4"}));
}

TEST_F(HubTest, ModeZeroQueuesOnTheOwnerThreadWithoutWake)
{
    auto upA = AddLogger("a");
    BecomeOwner();
    EXPECT_TRUE(Post(3, 0));
    EXPECT_TRUE(m_vLog.empty());
    EXPECT_EQ(m_Owner.m_iWakeCalls, 0);
    m_upHub->DispatchPending();
    EXPECT_EQ(m_vLog, (std::vector<std::string>{"a:3"}));
}

TEST_F(HubTest, ModeWithClearLowByteQueuesWithoutWake)
{
    // 0x100 is not zero, but its low byte is, so the post behaves like mode 0: accepted, with no
    // wake.
    OnThread([&] { EXPECT_TRUE(Post(3, 0x100)); });
    EXPECT_EQ(m_Owner.m_iWakeCalls, 0);
}

TEST_F(HubTest, The1025thPostIsRefusedWithoutWake)
{
    auto upA = AddLogger("a");
    BecomeOwner();
    std::vector<bool> vResults;
    int iLastValue = -1;
    OnThread([&] {
        for (int i = 0; i < 1025; ++i)
            vResults.push_back(Post(i));
        HubMessage message = MakeEnvelope(2000);
        vResults.push_back(m_upHub->PostOrDispatch(&message, 1));
        iLastValue = ValueOf(&message);
    });
    // The loop's posts 0 to 1023 are accepted, while number 1024 and the extra message 2000 are
    // refused. That makes 1026 results, 1024 of them true, and one wake for each accepted post.
    EXPECT_EQ(std::count(vResults.begin(), vResults.end(), true), 1024);
    EXPECT_FALSE(vResults[1024]);
    EXPECT_EQ(iLastValue, 2000) << "a refused message stays with the caller";
    EXPECT_EQ(m_Owner.m_iWakeCalls, 1024);

    m_upHub->DispatchPending();
    ASSERT_EQ(m_vLog.size(), 1024u);
    EXPECT_EQ(m_vLog.back(), "a:1023");
}

TEST_F(HubTest, HandlersRunInRegistrationOrderAndLateOnesSeeTheMessage)
{
    // Lives outside the handler so that the registration made during the dispatch outlasts the
    // handler's return. Being empty at first, it also makes sure that "late" is added once.
    HubRegistrationPtr upLate;
    auto upA = m_upHub->RegisterHandler([this, &upLate](HubMessage* pMessage, FakeOwner*) {
        m_vLog.push_back("a");
        if (!upLate)
            upLate = AddLogger("late");
        return false;  // answers do not stop the dispatch
    });
    auto upB = AddLogger("b");
    BecomeOwner();
    Post(1);
    EXPECT_EQ(m_vLog, (std::vector<std::string>{"a", "b:1", "late:1"}));
}

TEST_F(HubTest, HandlerMayReleaseItsOwnRegistration)
{
    // Declared before it is assigned because the handler captures it by reference; no message is
    // posted until the assignment is done.
    HubRegistrationPtr upSelf;
    upSelf = m_upHub->RegisterHandler([this, &upSelf](HubMessage* pMessage, FakeOwner*) {
        m_vLog.push_back("self");
        upSelf->Release();
        // Uses the captured this after the release, so the hub must keep the handler's closure
        // alive until the call returns.
        m_vLog.push_back("still running");
        return true;
    });
    auto upB = AddLogger("b");
    BecomeOwner();
    Post(1);
    Post(2);
    EXPECT_EQ(m_vLog, (std::vector<std::string>{"self", "still running", "b:1", "b:2"}));
}

TEST_F(HubTest, ReleasedHandlerIsNoLongerCalled)
{
    auto upA = AddLogger("a");
    auto upB = AddLogger("b");
    BecomeOwner();
    upA->Release();
    EXPECT_EQ(upA->GetState(), HubRegistration::kReleased);
    EXPECT_EQ(upA->GetId(), -1);
    upA->Release();  // twice: harmless
    Post(1);
    EXPECT_EQ(m_vLog, (std::vector<std::string>{"b:1"}));
}

TEST_F(HubTest, RegistrationOutlivingTheHubIsHarmless)
{
    auto upA = AddLogger("a");
    EXPECT_EQ(upA->GetState(), HubRegistration::kHandler);
    m_upHub.reset();
    EXPECT_EQ(upA->GetState(), HubRegistration::kReleased);
    upA->Release();
    upA.reset();
}

TEST_F(HubTest, QueuedMessagesAreDestroyedUnhandledWithTheHub)
{
    auto upA = AddLogger("a");
    OnThread([&] {
        for (int i = 0; i < 3; ++i)
            Post(i);
    });
    // No drain has run, so all three messages are still queued when the hub goes.
    m_upHub.reset();  // the sanitizer tree sees a leak if the envelopes stay
    EXPECT_TRUE(m_vLog.empty());
}

TEST_F(HubTest, ThrowingHandlerLeavesTheHubUsable)
{
    bool bThrow = true;
    auto upA = m_upHub->RegisterHandler([&](HubMessage* pMessage, FakeOwner*) -> bool {
        if (bThrow)
            throw std::runtime_error("handler fault");
        return true;
    });
    auto upB = AddLogger("b");
    BecomeOwner();
    // A post handled on the spot lets the handler's exception through to the poster, whereas
    // DispatchPendingEvent below keeps it in.
    EXPECT_THROW(Post(1), std::runtime_error);

    bThrow = false;
    OnThread([&] { Post(2); });
    TestHub::DispatchPendingEvent(0, m_upHub.get());
    EXPECT_EQ(m_vLog, (std::vector<std::string>{"b:2"})) << "depth back to 0: the drain ran";

    bThrow = true;
    OnThread([&] { Post(3); });
    EXPECT_NO_THROW(TestHub::DispatchPendingEvent(0, m_upHub.get()));
    // The handler that threw ran inside a drain; the mutex must have been unlocked on the way out.
    EXPECT_TRUE(LockableFromAnotherThread(m_upHub->GetHandlerMutex()));
}

TEST(HubBase, PlainWakeOnlyDrainsOnTheOwnerThread)
{
    // No notify callback is set, so the post's wake runs on the posting thread, which is not the
    // owner, and handles nothing. The same wake on the owner's thread drains the queue.
    CQuorvelHubBase<FakeOwner, HubMessage> hub(nullptr, 512);
    int iHandled = 0;
    auto upA = hub.RegisterHandler([&](HubMessage*, FakeOwner*) { return ++iHandled > 0; });
    hub.DispatchPending();
    OnThread([&] {
        HubMessage message = MakeEnvelope(1);
        EXPECT_TRUE(hub.PostOrDispatch(&message, 1));
    });
    EXPECT_EQ(iHandled, 0);
    hub.Wake();
    EXPECT_EQ(iHandled, 1);
}

// Logs its life into a shared vector.
class LogProducer : public TestHub::Producer
{
public:
    LogProducer(std::string name, std::vector<std::string>* pLog) : m_Name(std::move(name)), m_pLog(pLog) {}
    ~LogProducer() override { m_pLog->push_back(m_Name + " destroyed"); }
    bool Attach() override
    {
        // Logs whether GetHub already answers during Attach, which the test expects.
        m_pLog->push_back(m_Name + " attached to " + (GetHub() != nullptr ? "hub" : "nothing"));
        return true;
    }
    void Detach() override { m_pLog->push_back(m_Name + " detached"); }

private:
    std::string m_Name;
    std::vector<std::string>* m_pLog;
};

TEST(HubBase, ProducersAreDetachedAndDestroyedByReleaseOrByTheHub)
{
    // Declared before the hub because producers write to it from their destructors, some of them
    // while the hub is being destroyed.
    std::vector<std::string> vLog;
    auto upHub = std::make_unique<TestHub>(nullptr, 512);
    auto upFirst = upHub->AddProducer(std::make_unique<LogProducer>("p", &vLog));
    auto upSecond = upHub->AddProducer(std::make_unique<LogProducer>("q", &vLog));
    EXPECT_EQ(upFirst->GetState(), HubRegistration::kProducer);
    EXPECT_EQ(upSecond->GetId(), upFirst->GetId() + 1);

    upFirst->Release();
    // The second release must add nothing to the log, which the full comparison below would show.
    upFirst->Release();
    EXPECT_EQ(vLog, (std::vector<std::string>{"p attached to hub", "q attached to hub", "p detached",
                                              "p destroyed"}));
    upHub.reset();
    EXPECT_EQ(upSecond->GetState(), HubRegistration::kReleased);
    EXPECT_EQ(vLog.back(), "q destroyed");
    EXPECT_EQ(vLog[vLog.size() - 2], "q detached");
}

TEST(HubBase, HubIdsCountUpAcrossHubs)
{
    CQuorvelHubBase<FakeOwner, HubMessage> first(nullptr, 512);
    TestHub second(nullptr, 512);
    EXPECT_EQ(second.GetHubId(), first.GetHubId() + 1);
}

}  // namespace
