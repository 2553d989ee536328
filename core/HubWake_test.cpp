/*
 * Follows a post from the hub's wake callback to the handler, along both roads of
 * OnHubWakeRequest. FakeModel supplies the host mode, records what is sent to the host application
 * and holds the async service; WiredHub joins it to a real hub and notes which values were handled
 * and on which thread. The fixture turns on manual pumping, so drains queued by other threads run
 * only when a test calls Pump.
 */
#include "core/HubWake.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Quorvel.Command.Plugin.pb.h"
#include "platform/QuorvelMainQueue.h"

namespace {

using Envelope = Quorvel::Interface::Hub::Message;

// Stands in for the model: host mode, the host application's channel and the
// main-queue service.
class FakeModel
{
public:
    std::int32_t GetHostMode() const { return m_iHostMode; }
    int SendToCompanionApplication(const google::protobuf::Message& message)
    {
        // Kept as bytes because the envelope is a local of the wake callback and is gone once that
        // returns.
        m_vSent.push_back(message.SerializeAsString());
        return 0;
    }
    Quorvel::OS::IAsyncService* GetAsyncService() const { return m_pService; }

    // Differs from kHubHostModeHostApplication, so a model left as it is takes the main-queue
    // road.
    std::int32_t m_iHostMode = 2;
    Quorvel::OS::IAsyncService* m_pService = nullptr;
    std::vector<std::string> m_vSent;
};

using ModelHub = CQuorvelCustomNotifyHub<FakeModel, HubMessage>;

// A hub wired as the model wires it, with a handler that records function ids
// and the thread it ran on.
struct WiredHub
{
    explicit WiredHub(FakeModel* pModel) : m_Hub(pModel, 512)
    {
        // Without this callback a post from another thread would be queued but ask nobody for a
        // drain.
        m_Hub.SetNotifyCallback(&OnHubWakeRequest<FakeModel>);
        m_upRegistration = m_Hub.RegisterHandler([this](HubMessage* pMessage, FakeModel*) {
            if (auto* pEnvelope = dynamic_cast<Envelope*>(HubMessagePayload(pMessage))) {
                m_vSeen.push_back(pEnvelope->function_id());
                m_vThreads.push_back(std::this_thread::get_id());
            }
            return true;
        });
    }

    bool Post(std::int64_t iFunctionId)
    {
        auto upEnvelope = std::make_unique<Envelope>();
        upEnvelope->set_function_id(iFunctionId);
        HubMessage message(std::move(upEnvelope));
        // Mode 1 goes through the queue and the wake callback, which is the path under test.
        return m_Hub.PostOrDispatch(&message, 1);
    }

    // Declared before m_upRegistration, so the registration is released while the hub is still
    // alive.
    ModelHub m_Hub;
    HubRegistrationPtr m_upRegistration;
    std::vector<std::int64_t> m_vSeen;
    std::vector<std::thread::id> m_vThreads;
};

// Makes the test's thread the main-queue thread, pumped by hand.
class HubWakeMainQueue : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before the service is created, and TearDown undoes the two in reverse order.
        CQuorvelMainQueue::EnableManualPump();
        m_Model.m_pService = Quorvel::OS::CreateAsyncService();
    }
    void TearDown() override
    {
        // The pointer is null here after the test that destroys the service itself; clearing it
        // there keeps the service from being destroyed twice.
        Quorvel::OS::DestroyAsyncService(m_Model.m_pService);
        CQuorvelMainQueue::DisableManualPump();
    }

    FakeModel m_Model;
};

TEST(HubWake, NotifyEnvelopeCarriesAnEmptyHubNotify)
{
    const Envelope envelope = MakeHubNotifyEnvelope();
    EXPECT_EQ(envelope.message_id(), 0u);
    EXPECT_EQ(envelope.sub_plugin_index(), 0u);
    EXPECT_EQ(envelope.function_id(), 0);
    EXPECT_TRUE(envelope.payload_bin().empty());
    EXPECT_EQ(envelope.payload().type_url(), "type.googleapis.com/Quorvel.Command.Plugin.HubNotify");
    Quorvel::Command::Plugin::HubNotify notify;
    EXPECT_TRUE(envelope.payload().UnpackTo(&notify));
}

TEST(HubWake, HostApplicationIsAskedToDrainAndItsThreadBecomesOwner)
{
    FakeModel model;
    // The model has no service, so the only way this wake can show is as a message in m_vSent.
    model.m_iHostMode = kHubHostModeHostApplication;
    WiredHub wired(&model);

    std::thread([&] { EXPECT_TRUE(wired.Post(7)); }).join();
    ASSERT_EQ(model.m_vSent.size(), 1u);
    Envelope sent;
    ASSERT_TRUE(sent.ParseFromString(model.m_vSent[0]));
    EXPECT_TRUE(sent.payload().Is<Quorvel::Command::Plugin::HubNotify>());
    // The wake only sent the request; the posted 7 stays queued until some thread drains.
    EXPECT_TRUE(wired.m_vSeen.empty());

    // The host application answers by draining on its own thread.
    std::thread::id hostThread;
    // No thread has drained this hub yet, so this one becomes its owner and runs the handler.
    std::thread([&] {
        hostThread = std::this_thread::get_id();
        wired.m_Hub.DispatchPending();
    }).join();
    EXPECT_EQ(wired.m_vSeen, std::vector<std::int64_t>{7});
    EXPECT_EQ(wired.m_vThreads[0], hostThread);
}

TEST_F(HubWakeMainQueue, FirstPostOnTheMainQueueDrainsAtOnceAndOwnsTheHub)
{
    WiredHub wired(&m_Model);
    // The hub has no owner yet, so the message is queued and the callback posts a drain. This
    // thread is the main-queue thread, so the service runs the drain at once, and that makes the
    // thread the owner before Post returns.
    EXPECT_TRUE(wired.Post(1));
    EXPECT_EQ(wired.m_vSeen, std::vector<std::int64_t>{1}) << "queued, woken, drained in place";
    EXPECT_TRUE(wired.m_Hub.IsOwnerThread());
    EXPECT_TRUE(m_Model.m_vSent.empty());
}

TEST_F(HubWakeMainQueue, OtherThreadsPostsRunAtTheNextPumpOnTheMainQueue)
{
    WiredHub wired(&m_Model);
    wired.m_Hub.DispatchPending();  // this thread, the main queue, owns the hub
    std::thread([&] {
        EXPECT_TRUE(wired.Post(2));
        EXPECT_TRUE(wired.Post(3));
    }).join();
    // The posts came from a thread that is neither owner nor main queue, so their drain waits for
    // Pump.
    EXPECT_TRUE(wired.m_vSeen.empty());

    EXPECT_GE(CQuorvelMainQueue::Pump(), 1);
    EXPECT_EQ(wired.m_vSeen, (std::vector<std::int64_t>{2, 3}));
    for (const auto& thread : wired.m_vThreads)
        EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST_F(HubWakeMainQueue, StoppedServiceLeavesMessagesQueuedForTheNextWake)
{
    WiredHub wired(&m_Model);
    wired.m_Hub.DispatchPending();
    Quorvel::OS::DestroyAsyncService(m_Model.m_pService);
    // The callback reads the pointer at every wake, so it must not keep pointing at the destroyed
    // service.
    m_Model.m_pService = nullptr;

    std::thread([&] { EXPECT_TRUE(wired.Post(4)); }).join();
    // Pumping shows that the wake left no drain behind: with a null service the post succeeds but
    // 4 stays in the hub.
    CQuorvelMainQueue::Pump();
    EXPECT_TRUE(wired.m_vSeen.empty());

    wired.m_Hub.Wake();  // on the owner thread: drains
    EXPECT_EQ(wired.m_vSeen, std::vector<std::int64_t>{4});
}

}  // namespace
