#include "platform/QuorvelMainQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/QuorvelClock.h"
#include "platform/QuorvelGuardedCall.h"

namespace {

// Set when the bundle's statics go: no main-queue thread starts after that.
std::atomic<bool> g_bUnloading{false};

// An exception from a task must not end the main-queue thread nor leave the
// queue's bookkeeping behind.
void RunGuarded(const CQuorvelMainQueue::Task& task) { QuorvelRunGuarded("main-queue task", task); }

struct QueuedTask {
  CQuorvelMainQueue::Owner owner;
  CQuorvelMainQueue::Task task;
};

struct Timer {
  CQuorvelMainQueue::Owner owner;
  int32_t periodMs;
  int64_t dueMs;
  CQuorvelMainQueue::Task action;
};

class MainQueue {
 public:
  std::mutex m_Mutex;
  std::condition_variable m_WorkCondition;  // new work, stop, clock moved
  std::condition_variable m_DoneCondition;  // a task or firing finished
  std::deque<QueuedTask> m_Tasks;
  std::map<uint64_t, std::shared_ptr<Timer>> m_Timers;
  uint64_t m_iNextTimerId = 1;

  // Owners whose task or firing is running now (nested runs stack up).
  std::vector<CQuorvelMainQueue::Owner> m_Running;
  std::vector<uint64_t> m_RunningTimers;

  std::thread m_Thread;
  std::thread::id m_MainId;
  bool m_bStop = false;
  // The thread whose run loop is going. A thread started while a stopped one
  // still finishes its last task waits for it, so tasks never run side by
  // side; till then the stopped one counts as the main-queue thread.
  std::thread::id m_LoopId;
  uint64_t m_iGeneration = 0;
  bool m_bManual = false;
  int m_iReferences = 0;

  bool OnMainThread() const {
    const std::thread::id self = std::this_thread::get_id();
    return (m_MainId != std::thread::id() && m_MainId == self) || (m_LoopId != std::thread::id() && m_LoopId == self);
  }

  void EnsureThread(std::unique_lock<std::mutex>&) {
    if (m_bManual || g_bUnloading.load() || m_Thread.joinable()) return;
    m_bStop = false;
    const uint64_t generation = ++m_iGeneration;
    m_Thread = std::thread([this, generation] { Run(generation); });
    m_MainId = m_Thread.get_id();
  }

  // False when the thread could not be joined because it is the caller.
  bool StopThread() {
    std::thread thread;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      if (!m_Thread.joinable()) return true;
      m_bStop = true;
      thread = std::move(m_Thread);
      m_WorkCondition.notify_all();
    }
    const std::thread::id stopped = thread.get_id();
    const bool self = stopped == std::this_thread::get_id();
    if (self)
      thread.detach();  // cannot join itself; it ends after the current task
    else
      thread.join();
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A post during the join may have started a successor: its id stays.
    if (!m_bManual && m_MainId == stopped) m_MainId = std::thread::id();
    return !self;
  }

  // Runs one queued task or one due timer; false when there is none.
  bool RunOne(std::unique_lock<std::mutex>& lock) {
    if (!m_Tasks.empty()) {
      QueuedTask job = std::move(m_Tasks.front());
      m_Tasks.pop_front();
      m_Running.push_back(job.owner);
      lock.unlock();
      RunGuarded(job.task);
      job.task = nullptr;  // free what the task holds before reporting it done
      lock.lock();
      m_Running.erase(std::find(m_Running.begin(), m_Running.end(), job.owner));
      m_DoneCondition.notify_all();
      return true;
    }
    const int64_t now = QuorvelClock::NowMs();
    for (auto it = m_Timers.begin(); it != m_Timers.end(); ++it) {
      if (it->second->dueMs > now) continue;
      std::shared_ptr<Timer> firing = it->second;
      const uint64_t firingId = it->first;
      const CQuorvelMainQueue::Owner owner = firing->owner;
      if (firing->periodMs <= 0) {
        m_Timers.erase(it);
      } else {
        const int64_t late = now - firing->dueMs;
        firing->dueMs += (late / firing->periodMs + 1) * firing->periodMs;
      }
      m_Running.push_back(owner);
      m_RunningTimers.push_back(firingId);
      lock.unlock();
      RunGuarded(firing->action);
      // A one-shot timer, or one removed while firing, frees its action here,
      // outside the lock: what the action holds may use the queue as it goes.
      firing.reset();
      lock.lock();
      m_Running.erase(std::find(m_Running.begin(), m_Running.end(), owner));
      m_RunningTimers.erase(std::find(m_RunningTimers.begin(), m_RunningTimers.end(), firingId));
      m_DoneCondition.notify_all();
      return true;
    }
    return false;
  }

  void Run(uint64_t generation) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_DoneCondition.wait(lock, [this] { return m_LoopId == std::thread::id(); });
    m_LoopId = std::this_thread::get_id();
    // A thread that was detached by a stop from inside its own task must not
    // go on beside its successor.
    while (!m_bStop && generation == m_iGeneration) {
      if (RunOne(lock)) continue;
      if (m_Timers.empty() || QuorvelClock::HasTestClock()) {
        m_WorkCondition.wait(lock);
        continue;
      }
      int64_t due = INT64_MAX;
      for (auto& [id, timer] : m_Timers) due = std::min(due, timer->dueMs);
      const int64_t waitMs = std::max<int64_t>(0, due - QuorvelClock::NowMs());
      m_WorkCondition.wait_for(lock, std::chrono::milliseconds(waitMs));
    }
    m_LoopId = std::thread::id();
    m_DoneCondition.notify_all();
  }

  void WaitWhileRunning(std::unique_lock<std::mutex>& lock, CQuorvelMainQueue::Owner owner) {
    if (OnMainThread()) return;
    m_DoneCondition.wait(lock, [&] { return std::find(m_Running.begin(), m_Running.end(), owner) == m_Running.end(); });
  }
};

// Made on first use (a bundle that never posts never makes it) and freed when
// this file's statics go, after its thread has been joined, so neither code
// nor memory of the bundle outlives an unload. A queue that a later
// destructor of another file asks for is made anew but never starts a thread.
std::atomic<MainQueue*> g_pQueue{nullptr};
std::mutex g_QueueCreation;

MainQueue& Queue() {
  MainQueue* queue = g_pQueue.load();
  if (queue != nullptr) return *queue;
  std::lock_guard<std::mutex> lock(g_QueueCreation);
  queue = g_pQueue.load();
  if (queue == nullptr) {
    queue = new MainQueue;
    g_pQueue.store(queue);
  }
  return *queue;
}

struct QueueOwner {
  ~QueueOwner() {
    g_bUnloading.store(true);
    MainQueue* queue = g_pQueue.exchange(nullptr);
    // A thread that could not be joined (the unload runs on it) keeps its queue.
    if (queue != nullptr && queue->StopThread()) delete queue;
  }
} g_QueueOwner;

}  // namespace

void CQuorvelMainQueue::Acquire() {
  std::lock_guard<std::mutex> lock(Queue().m_Mutex);
  ++Queue().m_iReferences;
}

void CQuorvelMainQueue::Release() {
  MainQueue& q = Queue();
  {
    std::lock_guard<std::mutex> lock(q.m_Mutex);
    if (q.m_iReferences > 0) --q.m_iReferences;
    if (q.m_iReferences > 0) return;
  }
  q.StopThread();
}

bool CQuorvelMainQueue::IsMainQueueThread() {
  std::lock_guard<std::mutex> lock(Queue().m_Mutex);
  return Queue().OnMainThread();
}

bool CQuorvelMainQueue::Post(Owner owner, Task task, const std::atomic<bool>* gate) {
  MainQueue& q = Queue();
  std::unique_lock<std::mutex> lock(q.m_Mutex);
  if (gate != nullptr && !gate->load()) return false;
  if (q.OnMainThread()) {
    q.m_Running.push_back(owner);
    lock.unlock();
    RunGuarded(task);
    task = nullptr;
    lock.lock();
    q.m_Running.erase(std::find(q.m_Running.begin(), q.m_Running.end(), owner));
    q.m_DoneCondition.notify_all();
    return true;
  }
  q.m_Tasks.push_back({owner, std::move(task)});
  q.EnsureThread(lock);
  q.m_WorkCondition.notify_all();
  return true;
}

uint64_t CQuorvelMainQueue::AddTimer(Owner owner, int32_t periodMs, Task action) {
  MainQueue& q = Queue();
  std::unique_lock<std::mutex> lock(q.m_Mutex);
  const uint64_t id = q.m_iNextTimerId++;
  q.m_Timers.emplace(id, std::make_shared<Timer>(Timer{owner, periodMs, QuorvelClock::NowMs(), std::move(action)}));
  q.EnsureThread(lock);
  q.m_WorkCondition.notify_all();
  return id;
}

void CQuorvelMainQueue::RemoveTimer(uint64_t timerId) {
  MainQueue& q = Queue();
  std::shared_ptr<Timer> removed;  // freed after the lock is released
  std::unique_lock<std::mutex> lock(q.m_Mutex);
  auto it = q.m_Timers.find(timerId);
  if (it != q.m_Timers.end()) {
    removed = std::move(it->second);
    q.m_Timers.erase(it);
  }
  if (!q.OnMainThread())
    q.m_DoneCondition.wait(lock, [&] {
      return std::find(q.m_RunningTimers.begin(), q.m_RunningTimers.end(), timerId) == q.m_RunningTimers.end();
    });
  lock.unlock();
}

void CQuorvelMainQueue::CancelOwner(Owner owner) {
  MainQueue& q = Queue();
  std::deque<QueuedTask> dropped;  // freed after the lock is released
  std::vector<std::shared_ptr<Timer>> droppedTimers;
  std::unique_lock<std::mutex> lock(q.m_Mutex);
  // One pass: erasing each task in place is quadratic under the lock, and an
  // owner may have many thousands queued. The others keep their order.
  std::deque<QueuedTask> kept;
  for (QueuedTask& task : q.m_Tasks) (task.owner == owner ? dropped : kept).push_back(std::move(task));
  q.m_Tasks.swap(kept);
  for (auto it = q.m_Timers.begin(); it != q.m_Timers.end();) {
    if (it->second->owner == owner) {
      droppedTimers.push_back(std::move(it->second));
      it = q.m_Timers.erase(it);
    } else {
      ++it;
    }
  }
  q.WaitWhileRunning(lock, owner);
  lock.unlock();
}

void CQuorvelMainQueue::EnableManualPump() {
  MainQueue& q = Queue();
  q.StopThread();
  std::lock_guard<std::mutex> lock(q.m_Mutex);
  q.m_bManual = true;
  q.m_MainId = std::this_thread::get_id();
}

void CQuorvelMainQueue::DisableManualPump() {
  MainQueue& q = Queue();
  std::unique_lock<std::mutex> lock(q.m_Mutex);
  if (!q.m_bManual) return;
  q.m_bManual = false;
  q.m_MainId = std::thread::id();
  // Work a test left queued may point at its stack: it runs only if the real
  // thread is started by a later post.
}

int CQuorvelMainQueue::Pump() {
  MainQueue& q = Queue();
  std::unique_lock<std::mutex> lock(q.m_Mutex);
  if (!q.OnMainThread()) return 0;
  int ran = 0;
  while (q.RunOne(lock)) ++ran;
  return ran;
}

size_t CQuorvelMainQueue::QueuedTaskCount() {
  std::lock_guard<std::mutex> lock(Queue().m_Mutex);
  return Queue().m_Tasks.size();
}

size_t CQuorvelMainQueue::TimerCount() {
  std::lock_guard<std::mutex> lock(Queue().m_Mutex);
  return Queue().m_Timers.size();
}

bool CQuorvelMainQueue::IsThreadRunning() {
  std::lock_guard<std::mutex> lock(Queue().m_Mutex);
  return Queue().m_Thread.joinable();
}

void CQuorvelMainQueue::Wake() {
  std::lock_guard<std::mutex> lock(Queue().m_Mutex);
  Queue().m_WorkCondition.notify_all();
}
