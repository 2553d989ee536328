/*
 * Checks the queue's order, replacement, cancelling and teardown through a log of which jobs ran
 * and how many were destroyed. Some tests run the loop on the test's own thread up to a stop
 * marker, which makes the result independent of timing. Those with a real worker stop it before
 * reading the log, because the join puts the worker's writes before the reads. The log is declared
 * before the queue, so it outlives the jobs that point to it.
 */
#include "core/WorkerQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A job that logs its name when run and counts its destruction.
struct JobLog
{
    std::vector<std::string> m_vRan;
    int m_iDestroyed = 0;

    WorkerJob Make(const std::string& name)
    {
        // A shared_ptr calls its deleter even for a null pointer, once, when the last copy goes.
        // Copies of the function share the token, so one job counts as one destruction.
        auto spToken = std::shared_ptr<void>(nullptr, [this](void*) { ++m_iDestroyed; });
        return WorkerJob(std::function<void()>([this, name, spToken] { m_vRan.push_back(name); }));
    }
};

// Only the addresses matter, as owner identities; the values are not read.
const int kOwnerA = 1;
const int kOwnerB = 2;

TEST(WorkerQueue, ReplaceKeepsOnlyTheNewestReplaceableJobPerOwner)
{
    JobLog log;
    WorkerQueueHolder upQueue(new WorkerQueue);
    PostWorkerJob(upQueue.get(), log.Make("plain A"), &kOwnerA, false);
    PostWorkerJob(upQueue.get(), log.Make("A1"), &kOwnerA, true);
    PostWorkerJob(upQueue.get(), log.Make("A2"), &kOwnerA, true);
    PostWorkerJob(upQueue.get(), log.Make("A3"), &kOwnerA, true);
    PostWorkerJob(upQueue.get(), log.Make("B1"), &kOwnerB, true);
    // A2 pushes out A1, then A3 pushes out A2. "plain A" was not replaceable and B1 has another
    // owner, so three jobs are left.
    EXPECT_EQ(log.m_iDestroyed, 2) << "A1 and A2 were dropped";

    // Without the marker the loop would wait for more work and the test would hang.
    PostWorkerJob(upQueue.get(), WorkerJob(WorkerStopMarker{}), nullptr, false);
    RunWorkerLoop(upQueue.get());  // on this thread, up to the marker
    EXPECT_EQ(log.m_vRan, (std::vector<std::string>{"plain A", "A3", "B1"}));
}

TEST(WorkerQueue, StopWithoutThreadFreesJobsUnrun)
{
    JobLog log;
    {
        WorkerQueueHolder upQueue(new WorkerQueue);
        PostWorkerJob(upQueue.get(), log.Make("a"), &kOwnerA, false);
        PostWorkerJob(upQueue.get(), log.Make("b"), &kOwnerA, true);
    }
    // Leaving the block destroys the queue. No thread was started, so both jobs are freed without
    // a run.
    EXPECT_TRUE(log.m_vRan.empty());
    EXPECT_EQ(log.m_iDestroyed, 2);
}

TEST(WorkerQueue, JobsAfterTheStopMarkerStayQueuedUntilTeardown)
{
    JobLog log;
    WorkerQueueHolder upQueue(new WorkerQueue);
    PostWorkerJob(upQueue.get(), log.Make("before"), &kOwnerA, false);
    PostWorkerJob(upQueue.get(), WorkerJob(WorkerStopMarker{}), nullptr, false);
    PostWorkerJob(upQueue.get(), log.Make("after"), &kOwnerA, false);
    RunWorkerLoop(upQueue.get());
    EXPECT_EQ(log.m_vRan, std::vector<std::string>{"before"});
    EXPECT_EQ(CountWorkerJobs(upQueue.get()), 1u);
    upQueue.reset();
    EXPECT_EQ(log.m_vRan, std::vector<std::string>{"before"});
    // One destruction comes from the loop after "before" ran, the other from the teardown that
    // frees "after".
    EXPECT_EQ(log.m_iDestroyed, 2);
}

TEST(WorkerQueue, StartedWorkerRunsQueuedJobsBeforeStopping)
{
    JobLog log;
    WorkerQueueHolder upQueue(new WorkerQueue);
    StartWorkerThread(upQueue.get());
    for (int i = 0; i < 20; ++i)
        PostWorkerJob(upQueue.get(), log.Make(std::to_string(i)), &kOwnerA, false);
    StopWorkerThread(upQueue.get());
    // Asserted, not just expected: front() and back() need a non-empty vector.
    ASSERT_EQ(log.m_vRan.size(), 20u);
    EXPECT_EQ(log.m_vRan.front(), "0");
    EXPECT_EQ(log.m_vRan.back(), "19");
}

TEST(WorkerQueue, ResetEmptiesAJob)
{
    JobLog log;
    WorkerJob job = log.Make("x");
    ResetWorkerJob(job);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(job));
    EXPECT_EQ(log.m_iDestroyed, 1);
}

TEST(WorkerQueue, CancelDropsTheOwnersReplaceableJobs)
{
    JobLog log;
    WorkerQueueHolder upQueue(new WorkerQueue);
    PostWorkerJob(upQueue.get(), log.Make("A plain"), &kOwnerA, false);
    PostWorkerJob(upQueue.get(), log.Make("A"), &kOwnerA, true);
    PostWorkerJob(upQueue.get(), log.Make("B"), &kOwnerB, true);
    CancelWorkerJobs(upQueue.get(), &kOwnerA);  // nothing running: returns at once
    // Of the three jobs only "A" goes; "A plain" and "B" stay.
    EXPECT_EQ(CountWorkerJobs(upQueue.get()), 2u);
    EXPECT_EQ(log.m_iDestroyed, 1);
}

TEST(WorkerQueue, ThrowingJobIsDroppedAndTheWorkerGoesOn)
{
    JobLog log;
    WorkerQueueHolder upQueue(new WorkerQueue);
    StartWorkerThread(upQueue.get());
    // An exception that left the thread function would end the process through std::terminate.
    PostWorkerJob(upQueue.get(), WorkerJob(std::function<void()>([] { throw std::runtime_error("bad job"); })),
                  &kOwnerA, false);
    PostWorkerJob(upQueue.get(), log.Make("next"), &kOwnerA, false);
    StopWorkerThread(upQueue.get());
    EXPECT_EQ(log.m_vRan, std::vector<std::string>{"next"});
}

TEST(WorkerQueue, SecondStartKeepsTheRunningWorker)
{
    JobLog log;
    WorkerQueueHolder upQueue(new WorkerQueue);
    StartWorkerThread(upQueue.get());
    // Assigning over a joinable std::thread would call std::terminate, so this also shows that the
    // running thread is left alone.
    StartWorkerThread(upQueue.get());
    PostWorkerJob(upQueue.get(), log.Make("once"), &kOwnerA, false);
    StopWorkerThread(upQueue.get());
    EXPECT_EQ(log.m_vRan, std::vector<std::string>{"once"});
}

TEST(WorkerQueue, JobMayCancelItsOwnOwnersJobs)
{
    JobLog log;
    WorkerQueueHolder upQueue(new WorkerQueue);
    WorkerQueue* pQueue = upQueue.get();
    // Queued before the worker starts, so the later job is still waiting.
    PostWorkerJob(pQueue, WorkerJob(std::function<void()>([pQueue] { CancelWorkerJobs(pQueue, &kOwnerA); })),
                  &kOwnerA, true);
    PostWorkerJob(pQueue, log.Make("B"), &kOwnerB, true);
    PostWorkerJob(pQueue, log.Make("A plain"), &kOwnerA, false);
    StartWorkerThread(pQueue);
    StopWorkerThread(pQueue);
    // Had the cancel waited for its own job, the join would never return. "A plain" survives
    // because it was posted without bReplace.
    EXPECT_EQ(log.m_vRan, (std::vector<std::string>{"B", "A plain"}));
}

}  // namespace
