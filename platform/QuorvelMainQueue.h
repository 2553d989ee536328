#pragma once
// The process-wide main queue: one thread per bundle that runs posted tasks and
// run-loop timers, one at a time, in the order they were queued. A Linux host
// has no main run loop of its own, so "post to the main thread" lands here.
//
// Lifetime: the thread starts on first use. Each effect instance holds a
// reference (Acquire/Release); the last Release joins the thread, so the
// library can be unloaded. Queued work left then stays queued and runs if the
// thread is started again; a thread started while the old one still finishes
// its last task waits for it, so tasks never overlap. At unload the thread is joined and never started
// again, and what is still queued is freed unrun; owners cancel their work
// before that (CancelOwner).
//
// Teardown of an owner: CancelOwner(owner) drops the owner's queued tasks and
// timers and waits for a task or firing of that owner that is running at that
// moment. Never call CancelOwner, RemoveTimer, Release or
// Quorvel::OS::DestroyAsyncService while holding a lock that main-queue work
// may take (such as an instance lock): the running task may be waiting for it.
//
// Tests: EnableManualPump makes the calling thread the main-queue thread and
// stops the real one; nothing runs until that thread calls Pump. With
// QuorvelClock's test clock, timers fire by that clock.

#include <atomic>
#include <cstdint>
#include <functional>

class CQuorvelMainQueue {
 public:
  using Task = std::function<void()>;
  using Owner = const void*;

  static void Acquire();
  static void Release();

  static bool IsMainQueueThread();

  // On the main-queue thread the task runs at once, inside Post; from any other
  // thread it is queued. When `gate` is given and false the task is dropped
  // (tested under the queue's lock, so a gate closed before CancelOwner keeps
  // any later post out). Returns whether the task ran or was queued.
  static bool Post(Owner owner, Task task, const std::atomic<bool>* gate = nullptr);

  // A repeating timer: first firing at the queue's next turn, then every
  // periodMs by QuorvelClock (missed periods are skipped, not caught up).
  // A period of 0 or less fires once. Returns the timer's id (never 0).
  static uint64_t AddTimer(Owner owner, int32_t periodMs, Task action);
  // Afterwards the timer never fires again and no firing of it is running,
  // unless RemoveTimer is called from that very firing.
  static void RemoveTimer(uint64_t timerId);

  static void CancelOwner(Owner owner);

  static void EnableManualPump();
  // Back to the real thread, which starts with the next post or timer.
  static void DisableManualPump();
  // Runs queued tasks and due timers on the calling (manual main-queue) thread
  // until none is left; returns how many ran.
  static int Pump();
  static size_t QueuedTaskCount();
  static bool IsThreadRunning();
  static size_t TimerCount();

  // Re-examines the timers (the test clock moved).
  static void Wake();
};
