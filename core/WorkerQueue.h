#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

// Marks the end of the worker's loop.
struct WorkerStopMarker
{
};

// Empty, a stop marker, or a function to run.
using WorkerJob = std::variant<std::monostate, WorkerStopMarker, std::function<void()>>;

// Jobs run in order by one worker thread (the display-data worker of sub-plugin
// hosting). Any thread posts; the worker consumes.
struct WorkerQueue
{
    struct Entry
    {
        const void* m_pOwner;  // identifies the poster; never dereferenced
        bool m_bReplace;
        WorkerJob m_Job;
    };

    std::list<Entry> m_lstJobs;  // oldest first
    std::mutex m_Mutex;          // guards the list and the three fields below
    std::condition_variable m_Condition;
    const void* m_pCurrentOwner = nullptr;
    bool m_bCurrentReplaceable = false;
    std::thread::id m_WorkerId;  // of the running worker, until it is joined
    std::thread m_Thread;  // not joinable while no worker was started
};

// Appends a job and wakes the worker. With bReplace, queued jobs of the same
// owner that were themselves posted with bReplace are dropped first, so at most
// one such job per owner waits: the newest.
void PostWorkerJob(WorkerQueue* pQueue, WorkerJob&& job, const void* pOwner, bool bReplace);

// Stops and joins the worker (jobs queued before the stop run first), then
// destroys what is still queued without running it. Never on the worker itself.
void StopWorkerThread(WorkerQueue* pQueue);

void ResetWorkerJob(WorkerJob& job);

// The worker's loop: runs jobs until it takes a stop marker.
void RunWorkerLoop(WorkerQueue* pQueue);

// Starts a worker thread running RunWorkerLoop unless one is running. A job
// that throws is reported and the worker goes on.
void StartWorkerThread(WorkerQueue* pQueue);

// Drops the owner's queued replaceable jobs and waits while the worker runs a
// replaceable job of that owner (on the worker itself it does not wait).
void CancelWorkerJobs(WorkerQueue* pQueue, const void* pOwner);

struct WorkerQueueDeleter
{
    void operator()(WorkerQueue* pQueue) const;
};

using WorkerQueueHolder = std::unique_ptr<WorkerQueue, WorkerQueueDeleter>;

// Number of queued jobs (tests).
std::size_t CountWorkerJobs(WorkerQueue* pQueue);
