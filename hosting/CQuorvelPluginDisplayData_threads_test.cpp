/*
 * Covers the curve requests that are measured on the display-data worker. The first request makes
 * the curve model on the calling thread; each accepted one queues a job and returns, and the job
 * posts a SendDisplayData message to the responder. WorkerBlock keeps the worker busy so that
 * requests have to wait, and DrainWorker returns when the jobs ahead of it are done, so that the
 * messages can be counted. Where a test has a responder, it is declared before the plug-in and so
 * outlives the jobs that point to it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Quorvel.Interface.OSD.pb.h"
#include "core/QuorvelCoreGlobals.h"
#include "hosting/CQuorvelPluginVST2.h"
#include "hosting/testing/FakeVst2Fixture.h"

using namespace hosting_test;
using Quorvel::Interface::OSD::SendDisplayData;

namespace {

constexpr int32_t kEqualizer = 5;

// A pass-through equaliser whose page table asks for estimated curves.
std::unique_ptr<CQuorvelPluginVST2> MakeEstimated(FakeResponder* target)
{
    auto plugin = std::make_unique<CQuorvelPluginVST2>(11, nullptr, target);
    CQuorvelPluginPagetable table = MakePageTable(kEqualizer);
    // Without this flag the request would go to the hosted module and no job would be queued.
    table.estimate_display_curves = true;
    table.auto_makeup = 0.7f;
    EXPECT_EQ(plugin->LoadWithPagetable(FakePath("FakePlain"), 48000, false, 256, &table), 1);
    return plugin;
}

// Holds the worker busy with a job of its own until Release.
class WorkerBlock
{
public:
    // Returns only once the job is running, so it no longer counts as waiting when a test looks at
    // the queue.
    WorkerBlock()
    {
        StartWorkerThread(&DisplayDataWorker());
        PostWorkerJob(&DisplayDataWorker(), WorkerJob(std::function<void()>([this] {
                          std::unique_lock lock(m_Mutex);
                          m_bRunning = true;
                          m_Changed.notify_all();
                          // The wait gives up the mutex, so Release can take it while the worker
                          // stays held here.
                          m_Changed.wait(lock, [this] { return m_bReleased; });
                          m_bLeft = true;
                          m_Changed.notify_all();
                      })),
                      this, false);
        std::unique_lock lock(m_Mutex);
        m_Changed.wait(lock, [this] { return m_bRunning; });
    }
    // The job reads this object when it wakes: wait until it has left.
    ~WorkerBlock()
    {
        Release();
        std::unique_lock lock(m_Mutex);
        // The job notifies while it holds m_Mutex, and this wait must take the mutex again to
        // return, so the job has let go of it before the members are destroyed.
        m_Changed.wait(lock, [this] { return m_bLeft; });
    }
    void Release()
    {
        std::lock_guard lock(m_Mutex);
        m_bReleased = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    // Each flag turns true under m_Mutex and never goes back. As wait conditions they also cover a
    // notification sent before the other side began to wait.
    bool m_bRunning = false;
    bool m_bReleased = false;
    bool m_bLeft = false;
};

// Returns once every job posted before it has run.
void DrainWorker()
{
    std::mutex mutex;
    std::condition_variable done;
    bool ran = false;
    // The address of ran serves as the job's owner, so no plug-in's waiting request is affected.
    // Capturing locals by reference works because the function stays until the job has set ran.
    PostWorkerJob(&DisplayDataWorker(), WorkerJob(std::function<void()>([&] {
                      std::lock_guard lock(mutex);
                      ran = true;
                      done.notify_all();
                  })),
                  &ran, false);
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return ran; });
}

const SendDisplayData& Posted(FakeResponder& target, size_t i)
{
    std::lock_guard lock(target.mutex);
    // The message belongs to the responder, so the reference outlasts the lock. A missing index or
    // another message type throws.
    return dynamic_cast<const SendDisplayData&>(*target.posted.at(i));
}

}  // namespace

TEST(CQuorvelPluginDisplayDataThreads, TheJobsResultReachesTheResponder)
{
    FakeResponder target;
    // The responder reports this slot, and it must come back as sub_plugin_index.
    target.slot = 3;
    auto plugin = MakeEstimated(&target);
    std::vector<float> in(16, 0.0f), out(16, -1.0f);
    const float parameters[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    float makeup = -1.0f;
    bool posted = false;
    EXPECT_FALSE(plugin->CalculateDisplayData(out.data(), in.data(), 16, 0, parameters, &makeup, &posted));
    EXPECT_TRUE(posted);
    // False together with posted means that the curve comes by message, so the caller's buffer
    // must stay as it was.
    EXPECT_EQ(out, std::vector<float>(16, -1.0f));
    ASSERT_NE(plugin->GetCurveModel(), nullptr);
    ASSERT_TRUE(target.WaitForPosts(1));
    const SendDisplayData& message = Posted(target, 0);
    ASSERT_EQ(message.values_size(), 16);
    for (float v : message.values())
        EXPECT_NEAR(v, 1.0f, 1e-4f);
    EXPECT_EQ(message.sub_plugin_index(), 3);
    EXPECT_TRUE(message.valid_display_data());
    EXPECT_EQ(message.makeup_ratio(), 0.7f);
    EXPECT_TRUE(message.estimate_display_curves());
    EXPECT_FALSE(message.project_specific_handler_applied());
}

TEST(CQuorvelPluginDisplayDataThreads, WithoutACallbackTargetNothingIsPosted)
{
    auto plugin = MakeEstimated(nullptr);
    std::vector<float> in(8, 0.0f), out(8, -1.0f);
    bool posted = true;
    EXPECT_FALSE(plugin->CalculateDisplayData(out.data(), in.data(), 8, 0, nullptr, nullptr, &posted));
    EXPECT_FALSE(posted);
    EXPECT_EQ(out, std::vector<float>(8, -1.0f));
}

TEST(CQuorvelPluginDisplayDataThreads, ClonesAndUnsuitableMapTypesEstimateNothing)
{
    FakeResponder target;
    CQuorvelPluginVST2 plugin(12, nullptr, &target);
    // Map type 3 has no curve model and is turned away before a clone is made, so no model may be
    // left behind.
    CQuorvelPluginPagetable table = MakePageTable(3);
    table.estimate_display_curves = true;
    ASSERT_EQ(plugin.LoadWithPagetable(FakePath("FakePlain"), 48000, false, 256, &table), 1);
    std::vector<float> in(8, 0.0f), out(8, -1.0f);
    bool posted = true;
    EXPECT_FALSE(plugin.CalculateDisplayData(out.data(), in.data(), 8, 0, nullptr, nullptr, &posted));
    EXPECT_FALSE(posted);
    EXPECT_EQ(plugin.GetCurveModel(), nullptr);
}

TEST(CQuorvelPluginDisplayDataThreads, TwoQuickRequestsLeaveOnlyTheSecondWaiting)
{
    FakeResponder target;
    auto plugin = MakeEstimated(&target);
    std::vector<float> in(16, 0.0f), out(16);
    {
        WorkerBlock block;
        bool posted = false;
        // The counts differ, 8 and then 16, to show which request survived.
        plugin->CalculateDisplayData(out.data(), in.data(), 8, 0, nullptr, nullptr, &posted);
        ASSERT_TRUE(posted);
        plugin->CalculateDisplayData(out.data(), in.data(), 16, 0, nullptr, nullptr, &posted);
        ASSERT_TRUE(posted);
        // The blocking job is running and not counted; what waits is a single request.
        EXPECT_EQ(CountWorkerJobs(&DisplayDataWorker()), 1u);
    }
    // The block ended with its scope, so the worker is free. Draining first means that a leftover
    // job for 8 points would be counted too.
    DrainWorker();
    std::lock_guard lock(target.mutex);
    ASSERT_EQ(target.posted.size(), 1u);
    EXPECT_EQ(dynamic_cast<const SendDisplayData&>(*target.posted[0]).values_size(), 16);
}

TEST(CQuorvelPluginDisplayDataThreads, DestroyingAPluginWaitsForItsRunningJobAndDropsItsWaitingOnes)
{
    FakeResponder target;
    target.holdPosts = true;  // the running job stays inside its post
    auto plugin = MakeEstimated(&target);
    std::vector<float> in(12, 0.0f), out(12);
    plugin->CalculateDisplayData(out.data(), in.data(), 8, 0, nullptr);
    // The first job must be inside its post before the second request is made, or that request
    // would replace it in the queue.
    ASSERT_TRUE(target.WaitForPosts(1));
    plugin->CalculateDisplayData(out.data(), in.data(), 12, 0, nullptr);
    EXPECT_EQ(CountWorkerJobs(&DisplayDataWorker()), 1u);

    std::atomic<bool> destroyed{false};
    // The reset blocks until the held job ends, and this thread is the one to release it, so the
    // destruction needs a thread of its own.
    std::thread destroyer([&] {
        plugin.reset();
        destroyed = true;
    });
    // The waiting job is dropped at once; the destructor then waits for the running one.
    while (CountWorkerJobs(&DisplayDataWorker()) != 0)
        std::this_thread::yield();
    // Gives a destructor that fails to wait enough time to finish and set destroyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(destroyed.load());
    target.ReleasePosts();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    // Had the job for 12 points survived, it would have posted by the time this returns.
    DrainWorker();
    std::lock_guard lock(target.mutex);
    EXPECT_EQ(target.posted.size(), 1u);
}
