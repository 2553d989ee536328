/*
 * Checks that hubs join and leave the table correctly and that a broadcast reaches just the listed
 * ones. Each Instance makes its constructing thread the owner of its hub, so a broadcast from that
 * thread is handled before it returns, while one from another thread waits for DispatchPending.
 * The table is shared by the whole process, so the tests look for their own ids or compare
 * listings before and after instead of expecting an empty table.
 */
#include "core/HubMux.h"

#include "Quorvel.Interface.Hub.pb.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Envelope = Quorvel::Interface::Hub::Message;

bool Listed(std::int32_t iId)
{
    const auto vIds = ListedHubIds();
    return std::find(vIds.begin(), vIds.end(), iId) != vIds.end();
}

// One instance's hub with a handler that records the values it sees.
struct Instance
{
    Instance() : m_upHub(std::make_unique<CQuorvelModelHub>(nullptr, 512))
    {
        // The handler captures this, so an Instance must stay at its address for as long as the
        // handler is registered.
        m_upRegistration = m_upHub->RegisterHandler([this](HubMessage* pMessage, CQuorvelModel*) {
            if (auto* pEnvelope = dynamic_cast<Envelope*>(HubMessagePayload(pMessage)))
                m_vSeen.push_back(static_cast<int>(pEnvelope->function_id()));
            return true;
        });
        m_upHub->DispatchPending();  // this thread owns it
        AddHubToMux(m_upHub.get());
    }

    // Declared before the registration and so destroyed after it: the handler is unregistered
    // while the hub still exists.
    std::unique_ptr<CQuorvelModelHub> m_upHub;
    HubRegistrationPtr m_upRegistration;
    std::vector<int> m_vSeen;
};

Envelope Tagged(int iValue)
{
    Envelope envelope;
    envelope.set_function_id(iValue);
    return envelope;
}

TEST(HubMux, BroadcastReachesEveryHubThenOnlyTheRemainingOnes)
{
    auto upFirst = std::make_unique<Instance>();
    Instance second;
    const std::int32_t iFirstId = upFirst->m_upHub->GetHubId();
    // Ids come from a counter that steps by one per hub, so this holds only while no other hub is
    // made between the two.
    EXPECT_EQ(second.m_upHub->GetHubId(), iFirstId + 1);
    EXPECT_TRUE(Listed(iFirstId));
    EXPECT_TRUE(Listed(iFirstId + 1));

    const Envelope envelope = Tagged(5);
    BroadcastHubMessage(envelope);
    EXPECT_EQ(upFirst->m_vSeen, std::vector<int>{5});
    EXPECT_EQ(second.m_vSeen, std::vector<int>{5});
    EXPECT_EQ(envelope.function_id(), 5) << "the caller keeps its envelope";

    // Destroying the hub takes its link along, which unlists the id without a call to
    // RemoveHubFromMux.
    upFirst.reset();
    EXPECT_FALSE(Listed(iFirstId));
    BroadcastHubMessage(Tagged(6));
    EXPECT_EQ(second.m_vSeen, (std::vector<int>{5, 6}));
}

TEST(HubMux, BroadcastQueuesForAHubOwnedElsewhere)
{
    Instance instance;
    // The broadcasting thread does not own the hub, so the message is only queued; the join makes
    // sure it is there before the checks.
    std::thread([] { BroadcastHubMessage(Tagged(8)); }).join();
    EXPECT_TRUE(instance.m_vSeen.empty());
    instance.m_upHub->DispatchPending();
    EXPECT_EQ(instance.m_vSeen, std::vector<int>{8});
}

TEST(HubMux, SecondAddKeepsTheFirstEntry)
{
    auto upInstance = std::make_unique<Instance>();
    const std::int32_t iId = upInstance->m_upHub->GetHubId();
    const auto vBefore = ListedHubIds();
    // The hub now carries two links, but the map still has one entry for the id, so a broadcast
    // posts one copy.
    AddHubToMux(upInstance->m_upHub.get());
    EXPECT_EQ(ListedHubIds(), vBefore);

    BroadcastHubMessage(Tagged(1));
    EXPECT_EQ(upInstance->m_vSeen, std::vector<int>{1}) << "one entry, one copy";

    upInstance.reset();  // both links go with the hub
    EXPECT_FALSE(Listed(iId));
}

TEST(HubMux, RemovingAnUnknownKeyChangesNothing)
{
    Instance instance;
    const auto vBefore = ListedHubIds();
    // Hub ids count up from 0, so no hub here has this key.
    RemoveHubFromMux(-12345);
    EXPECT_EQ(ListedHubIds(), vBefore);
}

TEST(HubMux, RemovedEntryLeavesTheLinkWithItsHub)
{
    Instance instance;
    const std::int32_t iId = instance.m_upHub->GetHubId();
    RemoveHubFromMux(iId);
    EXPECT_FALSE(Listed(iId));
    BroadcastHubMessage(Tagged(2));
    EXPECT_TRUE(instance.m_vSeen.empty());
}

// Instances come and go on several threads while others broadcast. An
// instance leaves the table before its hub is torn down, so no broadcast
// reaches a hub that is being destroyed.
TEST(HubMux, HubsComeAndGoOnManyThreadsDuringBroadcasts)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::atomic<bool> bStop{false};
    std::vector<std::thread> vBroadcasters;
    for (int i = 0; i < 2; ++i)
        vBroadcasters.emplace_back([&bStop, i] {
            while (!bStop.load())
                BroadcastHubMessage(Tagged(i));
        });
    std::vector<std::thread> vMakers;
    // Sized before the threads start, with one list per maker, so the makers fill their lists
    // without a lock.
    std::vector<std::vector<std::int32_t>> vvIds(kThreads);
    for (int t = 0; t < kThreads; ++t)
        vMakers.emplace_back([&vvIds, t] {
            for (int round = 0; round < kRounds; ++round) {
                auto upHub = std::make_unique<CQuorvelModelHub>(nullptr, 512);
                AddHubToMux(upHub.get());
                vvIds[t].push_back(upHub->GetHubId());
                // Waits for the table's mutex, which a broadcast holds throughout; once this
                // returns, no broadcast can still be using the hub and it may be destroyed.
                RemoveHubFromMux(upHub->GetHubId());
                upHub.reset();  // what it had queued goes with it
            }
        });
    for (auto& maker : vMakers)
        maker.join();
    // Set only after the makers have finished, so the broadcasts go on through all 4 * 200 = 800
    // hubs.
    bStop.store(true);
    for (auto& broadcaster : vBroadcasters)
        broadcaster.join();
    for (const auto& vIds : vvIds)
        for (std::int32_t iId : vIds)
            EXPECT_FALSE(Listed(iId));
}

}  // namespace
