// Many threads at once through the ring, the hub and the observable; run in the
// ThreadSanitizer tree too.
#include "core/CQuorvelCustomNotifyHub.h"
#include "core/CQuorvelObservable.h"
#include "core/CQuorvelObserver.h"
#include "core/HubMux.h"
#include "core/testing/CQuorvelTestModel.h"

#include "Quorvel.Command.Plugin.pb.h"
#include "platform/QuorvelAsyncService.h"
#include "platform/QuorvelMainQueue.h"
#include "protocol/src/MessageHelpers.h"

#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using google::protobuf::Int32Value;

constexpr int kThreads = 8;

TEST(HubThreads, RingHandsEveryItemToExactlyOneReader)
{
    constexpr int kPerWriter = 20000;
    constexpr int kReaders = 4;
    auto upRing = std::make_unique<CQuorvelMessageRing<std::uint32_t, 10>>();
    std::vector<std::atomic<int>> vSeen(kThreads * kPerWriter);
    std::atomic<int> iWritersDone{0};
    std::vector<std::thread> vThreads;
    for (int w = 0; w < kThreads; ++w) {
        vThreads.emplace_back([&, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                std::uint32_t uValue = static_cast<std::uint32_t>(w * kPerWriter + i);
                while (!upRing->TryPush(&uValue))
                    std::this_thread::yield();
            }
            iWritersDone.fetch_add(1);
        });
    }
    std::vector<std::vector<std::uint32_t>> vPerReader(kReaders);
    for (int r = 0; r < kReaders; ++r) {
        vThreads.emplace_back([&, r] {
            std::uint32_t uValue = 0;
            for (;;) {
                if (upRing->TryPop(&uValue)) {
                    vSeen[uValue].fetch_add(1);
                    vPerReader[r].push_back(uValue);
                } else if (iWritersDone.load() == kThreads) {
                    if (!upRing->TryPop(&uValue))
                        break;
                    vSeen[uValue].fetch_add(1);
                    vPerReader[r].push_back(uValue);
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (auto& thread : vThreads)
        thread.join();
    for (std::size_t i = 0; i < vSeen.size(); ++i)
        ASSERT_EQ(vSeen[i].load(), 1) << "item " << i;
    // Each writer's items leave in the order written, whatever reader takes them.
    for (const auto& vValues : vPerReader) {
        std::vector<std::uint32_t> vLastOfWriter(kThreads, 0);
        std::vector<bool> vAny(kThreads, false);
        for (std::uint32_t uValue : vValues) {
            const int w = static_cast<int>(uValue) / kPerWriter;
            if (vAny[w]) {
                ASSERT_GT(uValue, vLastOfWriter[w]);
            }
            vAny[w] = true;
            vLastOfWriter[w] = uValue;
        }
    }
}

struct CountingOwner
{
    std::atomic<int> m_iWakes{0};
};

using TestHub = CQuorvelCustomNotifyHub<CountingOwner, HubMessage>;

TEST(HubThreads, PostsFromManyThreadsAreHandledOnTheOwnerThreadOnly)
{
    constexpr int kPerPoster = 3000;
    CountingOwner owner;
    auto upHub = std::make_unique<TestHub>(&owner, 512);
    upHub->SetNotifyCallback([](TestHub*, CountingOwner* pOwner) { pOwner->m_iWakes.fetch_add(1); });
    upHub->DispatchPending();
    const std::thread::id ownerThread = std::this_thread::get_id();

    std::vector<int> vHandledPerPoster(kThreads, 0);  // owner thread only
    std::atomic<int> iWrongThread{0};
    auto upMain = upHub->RegisterHandler([&](HubMessage* pMessage, CountingOwner*) {
        if (std::this_thread::get_id() != ownerThread)
            iWrongThread.fetch_add(1);
        if (auto* pValue = dynamic_cast<Int32Value*>(HubMessagePayload(pMessage)))
            ++vHandledPerPoster[pValue->value()];
        return true;
    });

    std::atomic<int> iRefused{0};
    std::atomic<int> iPostersDone{0};
    std::vector<std::thread> vPosters;
    for (int p = 0; p < kThreads; ++p) {
        vPosters.emplace_back([&, p] {
            for (int i = 0; i < kPerPoster; ++i) {
                auto upMessage = std::make_unique<Int32Value>();
                upMessage->set_value(p);
                HubMessage message(std::move(upMessage));
                if (!upHub->PostOrDispatch(&message, 1))
                    iRefused.fetch_add(1);
                if (i % 100 == 0) {
                    // Handlers come and go while the owner drains.
                    auto upExtra = upHub->RegisterHandler([](HubMessage*, CountingOwner*) { return true; });
                    upExtra->Release();
                }
            }
            iPostersDone.fetch_add(1);
        });
    }
    while (iPostersDone.load() < kThreads) {
        upHub->DispatchPending();
        std::this_thread::yield();
    }
    upHub->DispatchPending();
    for (auto& thread : vPosters)
        thread.join();

    int iHandled = 0;
    for (int iCount : vHandledPerPoster)
        iHandled += iCount;
    EXPECT_EQ(iHandled + iRefused.load(), kThreads * kPerPoster);
    EXPECT_EQ(owner.m_iWakes.load(), iHandled) << "every queued post woke the hub";
    EXPECT_EQ(iWrongThread.load(), 0);
}

// Counts the masks it hears; optionally holds the first delivery until told.
class CountingObserver : public CQuorvelObserver
{
public:
    bool OnNotify(std::uint32_t uMask) override
    {
        std::lock_guard lock(m_Mutex);
        m_vMasks.push_back(uMask);
        m_vThreads.push_back(std::this_thread::get_id());
        return true;
    }

    std::vector<std::uint32_t> Masks()
    {
        std::lock_guard lock(m_Mutex);
        return m_vMasks;
    }

    std::mutex m_Mutex;
    std::vector<std::uint32_t> m_vMasks;
    std::vector<std::thread::id> m_vThreads;
};

class HoldingObserver : public CountingObserver
{
public:
    bool OnNotify(std::uint32_t uMask) override
    {
        CountingObserver::OnNotify(uMask);
        if (uMask == 1) {
            m_bInside.store(true);
            m_bInside.notify_all();
            m_bRelease.wait(false);
        }
        return true;
    }

    std::atomic<bool> m_bInside{false};
    std::atomic<bool> m_bRelease{false};
};

TEST(HubThreads, NotificationMeetingOneInProgressIsDeliveredAfterIt)
{
    CQuorvelObservable observable;
    HoldingObserver first;
    CountingObserver second;
    observable.AddObserver(&first);
    observable.AddObserver(&second);
    first.m_vMasks.clear();
    second.m_vMasks.clear();
    first.m_vThreads.clear();

    std::thread::id notifier;
    std::thread inProgress([&] {
        notifier = std::this_thread::get_id();
        observable.Notify(1);
    });
    first.m_bInside.wait(false);

    // Meets the notification in progress: returns at once, without waiting.
    EXPECT_TRUE(observable.Notify(0x1000));
    EXPECT_EQ(second.Masks(), std::vector<std::uint32_t>{}) << "not yet: mask 1 is still running";

    first.m_bRelease.store(true);
    first.m_bRelease.notify_all();
    inProgress.join();

    EXPECT_EQ(first.Masks(), (std::vector<std::uint32_t>{1, 0x1000}));
    EXPECT_EQ(second.Masks(), (std::vector<std::uint32_t>{1, 0x1000})) << "delivered one by one, never merged";
    EXPECT_EQ(first.m_vThreads.back(), notifier);
}

TEST(HubThreads, ConcurrentNotificationsAreEachDeliveredOnce)
{
    constexpr int kPerThread = 2000;
    CQuorvelObservable observable;
    CountingObserver watcher;
    observable.AddObserver(&watcher);
    watcher.m_vMasks.clear();

    std::atomic<int> iAccepted{0};
    std::vector<std::thread> vThreads;
    for (int t = 0; t < kThreads; ++t) {
        vThreads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                if (observable.Notify(static_cast<std::uint32_t>(t + 1)))
                    iAccepted.fetch_add(1);
            }
        });
    }
    // Observers come and go meanwhile.
    vThreads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            CountingObserver passer;
            observable.AddObserver(&passer);
            observable.RemoveObserver(&passer);
        }
    });
    for (auto& thread : vThreads)
        thread.join();

    int iDelivered = 0;
    for (std::uint32_t uMask : watcher.Masks())
        if (uMask != 0xFFFFFFFFu)
            ++iDelivered;
    EXPECT_EQ(iDelivered, iAccepted.load());
    EXPECT_GT(iAccepted.load(), 0);
}

// Models are torn down on several threads while others broadcast to every
// instance. A broadcast wakes each model's hub through its main-queue service;
// none may reach a model whose teardown has begun (its service is freed
// early in it). The instances go the effect's way: stop, then delete; a
// plain delete would meet a broadcast's virtual call with the destructor's
// switch of the hub's table. Construction is kept apart from the broadcasts
// for the same reason: the hub joins the multiplexer before the object is
// complete, and the program set-up brings the service later still.
TEST(HubThreads, ModelsTornDownDuringBroadcastsAreNeverWokenHalfway)
{
    constexpr int kMakers = 4;
    constexpr int kRounds = 40;
    CQuorvelMainQueue::EnableManualPump();  // the wakes queue up; nothing runs them

    std::mutex buildingMutex;
    std::atomic<bool> bStop{false};
    // Makers waiting to build go first: the mutex is not fair, and two
    // broadcasters taking it back to back can starve them for minutes.
    std::atomic<int> iMakersWaiting{0};
    std::vector<std::thread> vBroadcasters;
    for (int i = 0; i < 2; ++i) {
        vBroadcasters.emplace_back([&bStop, &buildingMutex, &iMakersWaiting] {
            const auto envelope = Quorvel::Protocol::MakeEnvelope(Quorvel::Command::Plugin::HubNotify());
            while (!bStop.load()) {
                while (iMakersWaiting.load() > 0 && !bStop.load())
                    std::this_thread::yield();
                std::lock_guard lock(buildingMutex);
                BroadcastHubMessage(envelope);
            }
        });
    }
    std::vector<std::vector<std::int32_t>> vvIds(kMakers);
    std::vector<std::thread> vMakers;
    for (int t = 0; t < kMakers; ++t) {
        vMakers.emplace_back([&vvIds, &buildingMutex, &iMakersWaiting, t] {
            for (int round = 0; round < kRounds; ++round) {
                ++iMakersWaiting;
                std::unique_lock building(buildingMutex);
                --iMakersWaiting;
                auto upModel = std::make_unique<CQuorvelTestModel>();
                const std::int32_t iId = upModel->GetHubId();
                upModel->SetAsyncService(Quorvel::OS::CreateAsyncService());
                int iSeen = 0;  // this thread owns the hub: handlers run here
                HubRegistrationPtr upCounter = upModel->RegisterHandler([&iSeen](HubMessage*, CQuorvelModel*) {
                    ++iSeen;
                    return false;
                });
                upModel->DispatchPending();
                building.unlock();
                // Torn down only once broadcasts are reaching it.
                while (iSeen == 0) {
                    upModel->DispatchPending();
                    std::this_thread::yield();
                }
                vvIds[t].push_back(iId);
                upCounter.reset();
                upModel->StopBackgroundWork();
                upModel.reset();
            }
        });
    }
    for (auto& maker : vMakers)
        maker.join();
    bStop.store(true);
    for (auto& broadcaster : vBroadcasters)
        broadcaster.join();

    const std::vector<std::int32_t> vListed = ListedHubIds();
    for (const auto& vIds : vvIds) {
        ASSERT_EQ(vIds.size(), static_cast<std::size_t>(kRounds));
        for (std::int32_t iId : vIds)
            EXPECT_EQ(std::count(vListed.begin(), vListed.end(), iId), 0) << "hub " << iId;
    }
    EXPECT_EQ(CQuorvelMainQueue::Pump(), 0) << "each instance dropped the wakes it had queued";
    CQuorvelMainQueue::DisableManualPump();
}

}  // namespace
