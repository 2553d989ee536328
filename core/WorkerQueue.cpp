/*
 * Runs posted jobs one after another on a single thread, with one mutex and one condition variable
 * for posting, cancelling and stopping. The stop request travels through the same list as the
 * jobs, so it takes effect in its turn. Jobs run with the mutex released, which lets a job post or
 * cancel on its own queue.
 */
#include "core/WorkerQueue.h"

#include <utility>

#include "platform/QuorvelGuardedCall.h"

namespace {

void DropReplaceableJobsOf(WorkerQueue* pQueue, const void* pOwner)
{
    // A stop marker is posted with bReplace false, so no replacement or cancel can remove it.
    pQueue->m_lstJobs.remove_if([pOwner](const WorkerQueue::Entry& entry) {
        return entry.m_bReplace && entry.m_pOwner == pOwner;
    });
}

}  // namespace

void PostWorkerJob(WorkerQueue* pQueue, WorkerJob&& job, const void* pOwner, bool bReplace)
{
    {
        std::lock_guard lock(pQueue->m_Mutex);
        if (bReplace)
            DropReplaceableJobsOf(pQueue, pOwner);
        pQueue->m_lstJobs.push_back(WorkerQueue::Entry{pOwner, bReplace, std::move(job)});
    }
    // One wake is enough: a canceller waits only while the worker is busy, and the worker looks at
    // the list again before it sleeps.
    pQueue->m_Condition.notify_one();
}

void StopWorkerThread(WorkerQueue* pQueue)
{
    std::thread worker;
    {
        std::lock_guard lock(pQueue->m_Mutex);
        // Taken out under the lock but joined without it, since the worker needs the mutex to
        // reach the marker.
        worker = std::move(pQueue->m_Thread);
    }
    if (worker.joinable()) {
        PostWorkerJob(pQueue, WorkerJob(WorkerStopMarker{}), nullptr, false);
        worker.join();
    }
    std::list<WorkerQueue::Entry> lstLeft;
    {
        std::lock_guard lock(pQueue->m_Mutex);
        // Cleared only after the join, so a job still running during the stop is recognised as the
        // worker when it cancels.
        pQueue->m_WorkerId = std::thread::id();
        lstLeft.swap(pQueue->m_lstJobs);
    }
    // Destroyed outside the lock: a job's captures may post again.
    lstLeft.clear();
}

void ResetWorkerJob(WorkerJob& job)
{
    job.emplace<std::monostate>();
}

void RunWorkerLoop(WorkerQueue* pQueue)
{
    for (;;) {
        WorkerQueue::Entry entry{nullptr, false, {}};
        {
            std::unique_lock lock(pQueue->m_Mutex);
            pQueue->m_Condition.wait(lock, [pQueue] { return !pQueue->m_lstJobs.empty(); });
            entry = std::move(pQueue->m_lstJobs.front());
            pQueue->m_lstJobs.pop_front();
            if (std::holds_alternative<WorkerStopMarker>(entry.m_Job))
                return;
            pQueue->m_pCurrentOwner = entry.m_pOwner;
            pQueue->m_bCurrentReplaceable = entry.m_bReplace;
        }
        if (auto* pFunction = std::get_if<std::function<void()>>(&entry.m_Job); pFunction && *pFunction)
            QuorvelRunGuarded("worker job", *pFunction);
        // The captures go before the flag below is cleared, so a canceller that waited returns
        // after they are destroyed.
        ResetWorkerJob(entry.m_Job);
        {
            std::lock_guard lock(pQueue->m_Mutex);
            pQueue->m_bCurrentReplaceable = false;
        }
        // Every waiter checks its own condition: a canceller and the worker
        // share this variable.
        pQueue->m_Condition.notify_all();
    }
}

void StartWorkerThread(WorkerQueue* pQueue)
{
    // Whoever first needs the worker starts it; a second start must not
    // replace a running thread.
    std::lock_guard lock(pQueue->m_Mutex);
    if (!pQueue->m_Thread.joinable()) {
        pQueue->m_Thread = std::thread(RunWorkerLoop, pQueue);
        // The new thread needs this mutex to take its first job, so the id is set before a job can
        // compare against it.
        pQueue->m_WorkerId = pQueue->m_Thread.get_id();
    }
}

void CancelWorkerJobs(WorkerQueue* pQueue, const void* pOwner)
{
    std::unique_lock lock(pQueue->m_Mutex);
    DropReplaceableJobsOf(pQueue, pOwner);
    // A job that cancels its own owner's jobs would wait for itself.
    if (pQueue->m_WorkerId == std::this_thread::get_id())
        return;
    // A running job posted without bReplace is not waited for, even if it has the same owner.
    pQueue->m_Condition.wait(lock, [pQueue, pOwner] {
        return !(pQueue->m_bCurrentReplaceable && pQueue->m_pCurrentOwner == pOwner);
    });
}

void WorkerQueueDeleter::operator()(WorkerQueue* pQueue) const
{
    if (pQueue == nullptr)
        return;
    StopWorkerThread(pQueue);
    delete pQueue;
}

std::size_t CountWorkerJobs(WorkerQueue* pQueue)
{
    std::lock_guard lock(pQueue->m_Mutex);
    return pQueue->m_lstJobs.size();
}
