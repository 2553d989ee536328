/*
 * Checks the order, cancelling, timers and restarts of the main queue, both directly and through
 * the async services and run-loop timers that use it. In the first group the test thread is itself
 * the queue's thread: its own posts run inside the call, so a helper thread is needed to get a
 * task queued, and Pump then runs it under a clock that the test moves. The second group uses the
 * real thread and waits on atomics and condition variables instead. The queue is shared by the
 * whole process, so a test must not leave work behind that points at its own frame.
 */
#include "platform/QuorvelMainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/CQuorvelOS.h"
#include "platform/QuorvelAsyncService.h"
#include "platform/QuorvelClock.h"

namespace {

// The test thread is the main-queue thread; nothing runs until it pumps.
class ManualMainQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first so that the real thread is stopped before the clock it reads is replaced.
    CQuorvelMainQueue::EnableManualPump();
    QuorvelClock::SetTestClock(1000);
  }
  void TearDown() override {
    // Leftover tasks are run while this thread still counts as the queue's thread; after
    // DisableManualPump, Pump would return 0 and leave them queued.
    CQuorvelMainQueue::Pump();
    QuorvelClock::ClearTestClock();
    CQuorvelMainQueue::DisableManualPump();
  }
};

// Has no lock, so Record has to run on the thread that reads the values; pumping on the test
// thread ensures that.
struct Recorder {
  std::vector<int32_t> values;
  std::thread::id ranOn;
  static void Record(int32_t value, void* context) {
    auto* self = static_cast<Recorder*>(context);
    self->values.push_back(value);
    self->ranOn = std::this_thread::get_id();
  }
};

TEST_F(ManualMainQueue, PostFromTheMainQueueThreadRunsAtOnce) {
  Recorder recorder;
  auto* service = Quorvel::OS::CreateAsyncService();
  Quorvel::OS::PostMainThreadEvent(service, &Recorder::Record, 7, &recorder);
  EXPECT_EQ(recorder.values, std::vector<int32_t>{7});
  EXPECT_EQ(CQuorvelMainQueue::QueuedTaskCount(), 0u);
  Quorvel::OS::DestroyAsyncService(service);
}

TEST_F(ManualMainQueue, PostFromAnotherThreadRunsAtTheNextPumpInOrder) {
  Recorder recorder;
  auto* service = Quorvel::OS::CreateAsyncService();
  // Posting from the test thread would run the events at once and leave nothing to queue.
  std::thread poster([&] {
    for (int32_t v = 1; v <= 3; ++v) Quorvel::OS::PostMainThreadEvent(service, &Recorder::Record, v, &recorder);
  });
  // After the join all three events are queued, so the counts below do not depend on timing.
  poster.join();
  EXPECT_TRUE(recorder.values.empty());
  EXPECT_EQ(CQuorvelMainQueue::Pump(), 3);
  EXPECT_EQ(recorder.values, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(recorder.ranOn, std::this_thread::get_id());
  Quorvel::OS::DestroyAsyncService(service);
}

TEST_F(ManualMainQueue, DestroyingAServiceDropsAndFreesItsQueuedEvents) {
  Recorder dropped, kept;
  auto* stopping = Quorvel::OS::CreateAsyncService();
  auto* other = Quorvel::OS::CreateAsyncService();
  // The events to drop lie on both sides of the one to keep, so dropping only the front of the
  // queue would not pass.
  std::thread poster([&] {
    Quorvel::OS::PostMainThreadEvent(stopping, &Recorder::Record, 1, &dropped);
    Quorvel::OS::PostMainThreadEvent(other, &Recorder::Record, 2, &kept);
    Quorvel::OS::PostMainThreadEvent(stopping, &Recorder::Record, 3, &dropped);
  });
  poster.join();
  EXPECT_EQ(CQuorvelMainQueue::QueuedTaskCount(), 3u);
  Quorvel::OS::DestroyAsyncService(stopping);  // LeakSanitizer checks the events are freed
  EXPECT_EQ(CQuorvelMainQueue::QueuedTaskCount(), 1u);
  CQuorvelMainQueue::Pump();
  EXPECT_TRUE(dropped.values.empty());
  EXPECT_EQ(kept.values, std::vector<int32_t>{2});
  Quorvel::OS::DestroyAsyncService(other);
}

TEST_F(ManualMainQueue, StoppedServiceDropsNewPosts) {
  Recorder recorder;
  auto* service = Quorvel::OS::CreateAsyncService();
  service->Stop();
  // The result is true although the event never runs, so it does not tell the caller that the
  // callback will come. The caller gives the event away and does not delete it in either case.
  EXPECT_TRUE(service->Post(new CQuorvelMainEvent(&Recorder::Record, 1, &recorder)));
  CQuorvelMainQueue::Pump();
  EXPECT_TRUE(recorder.values.empty());
  Quorvel::OS::DestroyAsyncService(service);
  // A null service is accepted by both calls, and neither records anything.
  Quorvel::OS::DestroyAsyncService(nullptr);
  Quorvel::OS::PostMainThreadEvent(nullptr, &Recorder::Record, 1, &recorder);
}

TEST_F(ManualMainQueue, ServiceCanBeDestroyedFromItsOwnCallback) {
  struct Self {
    Quorvel::OS::IAsyncService* service;
    int calls = 0;
  } self{Quorvel::OS::CreateAsyncService()};
  std::thread poster([&] {
    for (int i = 0; i < 2; ++i)
      Quorvel::OS::PostMainThreadEvent(
          self.service,
          [](int32_t, void* context) {
            auto* s = static_cast<Self*>(context);
            ++s->calls;
            // Must not wait for the running event to finish, because that event is this very call.
            Quorvel::OS::DestroyAsyncService(s->service);
          },
          0, &self);
  });
  poster.join();
  CQuorvelMainQueue::Pump();
  EXPECT_EQ(self.calls, 1);  // the second event went with the service
}

// A new timer is due at once, at 1000 on the test clock. Firing there moves it to 1250, so 1249 is
// too early and 1250 fires. After the jump to 2250 the timer, due at 1500, is 750 late: 750 / 250
// + 1 = 4 periods are added, which gives one firing and a next due time of 2500.
TEST_F(ManualMainQueue, TimerFiresAtCreationThenEveryPeriod) {
  int fired = 0;
  QuorvelTimerTarget target{[](void* count) { ++*static_cast<int*>(count); }, &fired};
  CQuorvelOS os;
  QuorvelTimer* timer = os.provider->CreateRunLoopTimer(250, &target, true);
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(fired, 0);  // fires on the main queue's turn, not inside the call
  CQuorvelMainQueue::Pump();
  EXPECT_EQ(fired, 1);
  QuorvelClock::AdvanceTestClock(249);
  CQuorvelMainQueue::Pump();
  EXPECT_EQ(fired, 1);
  QuorvelClock::AdvanceTestClock(1);
  CQuorvelMainQueue::Pump();
  EXPECT_EQ(fired, 2);
  QuorvelClock::AdvanceTestClock(1000);  // missed periods are not caught up
  CQuorvelMainQueue::Pump();
  EXPECT_EQ(fired, 3);
  QuorvelClock::AdvanceTestClock(250);
  CQuorvelMainQueue::Pump();
  EXPECT_EQ(fired, 4);
  os.provider->RemoveRunLoopTimer(timer, true);
  QuorvelClock::AdvanceTestClock(10000);
  CQuorvelMainQueue::Pump();
  EXPECT_EQ(fired, 4);
  // Removing a null timer is allowed.
  os.provider->RemoveRunLoopTimer(nullptr, true);
}

TEST_F(ManualMainQueue, TimerWithoutFunctionFiresWithoutEffect) {
  QuorvelTimerTarget target;
  CQuorvelOS os;
  QuorvelTimer* timer = os.provider->CreateRunLoopTimer(100, &target, false);
  // The firing counts as work done even though the target has no function to call.
  EXPECT_EQ(CQuorvelMainQueue::Pump(), 1);
  os.provider->RemoveRunLoopTimer(timer, false);
  EXPECT_EQ(CQuorvelMainQueue::TimerCount(), 0u);
}

TEST_F(ManualMainQueue, TimerCanRemoveItselfWhileFiring) {
  struct State {
    CQuorvelOS os;
    QuorvelTimer* timer = nullptr;
    int fired = 0;
  } state;
  QuorvelTimerTarget target{[](void* p) {
                              auto* s = static_cast<State*>(p);
                              ++s->fired;
                              // On the queue's thread, removal does not wait for a running firing;
                              // here it would be waiting for itself.
                              s->os.provider->RemoveRunLoopTimer(s->timer, true);
                            },
                            &state};
  // The callback reads state.timer, which is assigned only after the call returns. That works
  // because the first firing waits for the queue's turn.
  state.timer = state.os.provider->CreateRunLoopTimer(10, &target, true);
  CQuorvelMainQueue::Pump();
  // Ten periods pass, so a timer that was still registered would fire again.
  QuorvelClock::AdvanceTestClock(100);
  CQuorvelMainQueue::Pump();
  EXPECT_EQ(state.fired, 1);
}

// What a finished one-shot timer held is freed outside the queue's lock: its
// destructor may use the queue.
TEST_F(ManualMainQueue, OneShotTimerFreesItsActionOutsideTheLock) {
  struct UsesQueueWhenFreed {
    size_t* timersSeen;
    // TimerCount takes the queue's mutex, so running this destructor with that mutex held would
    // lock it twice on one thread.
    ~UsesQueueWhenFreed() { *timersSeen = CQuorvelMainQueue::TimerCount(); }
  };
  size_t timersSeen = 99;
  int fired = 0;
  auto held = std::make_shared<UsesQueueWhenFreed>(UsesQueueWhenFreed{&timersSeen});
  // A period of 0 fires once: the timer leaves the map before its action runs, which is why the
  // destructor finds no timers.
  CQuorvelMainQueue::AddTimer(&fired, 0, [held, &fired] { ++fired; });
  // Leaves the timer's action as the only holder, so the object goes when the queue frees the
  // action.
  held.reset();
  EXPECT_EQ(CQuorvelMainQueue::Pump(), 1);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(timersSeen, 0u);
}

TEST_F(ManualMainQueue, CancelOwnerDropsTasksAndTimersOfThatOwnerOnly) {
  int a = 0, b = 0;
  // Owners are told apart by address alone; their equal values do not matter.
  const int ownerA = 0, ownerB = 0;
  std::thread poster([&] {
    CQuorvelMainQueue::Post(&ownerA, [&] { ++a; });
    CQuorvelMainQueue::Post(&ownerB, [&] { ++b; });
  });
  poster.join();
  CQuorvelMainQueue::AddTimer(&ownerA, 10, [&] { a += 100; });
  CQuorvelMainQueue::AddTimer(&ownerB, 10, [&] { b += 100; });
  CQuorvelMainQueue::CancelOwner(&ownerA);
  CQuorvelMainQueue::Pump();
  EXPECT_EQ(a, 0);
  // The queued task adds 1 and the first firing adds 100.
  EXPECT_EQ(b, 101);
  // The repeating timer refers to b, so it must be gone before this frame ends.
  CQuorvelMainQueue::CancelOwner(&ownerB);
  EXPECT_EQ(CQuorvelMainQueue::TimerCount(), 0u);
}

TEST_F(ManualMainQueue, CancelOwnerKeepsTheOrderOfTheOthers) {
  std::vector<int> ran;
  // Task i belongs to owner i % 3, so the owners alternate and each cancel has to pick tasks from
  // the whole length of the queue.
  const int owners[3] = {};
  std::thread poster([&] {
    for (int i = 0; i < 9; ++i) CQuorvelMainQueue::Post(&owners[i % 3], [&ran, i] { ran.push_back(i); });
  });
  poster.join();
  CQuorvelMainQueue::CancelOwner(&owners[0]);  // the queue's first
  CQuorvelMainQueue::Pump();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 4, 5, 7, 8}));
  ran.clear();
  poster = std::thread([&] {
    for (int i = 0; i < 9; ++i) CQuorvelMainQueue::Post(&owners[i % 3], [&ran, i] { ran.push_back(i); });
  });
  poster.join();
  CQuorvelMainQueue::CancelOwner(&owners[1]);  // a middle one
  CQuorvelMainQueue::CancelOwner(&owners[2]);  // the last
  CQuorvelMainQueue::Pump();
  EXPECT_EQ(ran, (std::vector<int>{0, 3, 6}));
  EXPECT_EQ(CQuorvelMainQueue::QueuedTaskCount(), 0u);
}

TEST_F(ManualMainQueue, ClosedGateKeepsPostsOut) {
  std::atomic<bool> open{false};
  int ran = 0;
  // The gate is tested before the choice between running and queueing, so it also stops a post
  // from the queue's own thread.
  EXPECT_FALSE(CQuorvelMainQueue::Post(&ran, [&] { ++ran; }, &open));
  open = true;
  EXPECT_TRUE(CQuorvelMainQueue::Post(&ran, [&] { ++ran; }, &open));
  // No Pump is needed, as the second post ran inside the call.
  EXPECT_EQ(ran, 1);
}

TEST_F(ManualMainQueue, ThrowingTaskIsDroppedAndTheQueueGoesOn) {
  int after = 0;
  const int owner = 0;
  std::thread poster([&] {
    CQuorvelMainQueue::Post(&owner, [] { throw std::runtime_error("task fault"); });
    CQuorvelMainQueue::Post(&owner, [&] { ++after; });
  });
  poster.join();
  // A task that throws still counts as run, so both are counted.
  EXPECT_EQ(CQuorvelMainQueue::Pump(), 2);
  EXPECT_EQ(after, 1);
  // This post runs inside the call, where an exception would otherwise reach the poster; 42 is not
  // a std::exception and needs the catch-all.
  EXPECT_NO_THROW(CQuorvelMainQueue::Post(&owner, [] { throw 42; }));
  CQuorvelMainQueue::CancelOwner(&owner);  // nothing is left marked as running
}

TEST_F(ManualMainQueue, IsMainQueueThreadOnlyHere) {
  EXPECT_TRUE(CQuorvelMainQueue::IsMainQueueThread());
  // Starts as true so that only an answer from the other thread can make the check pass.
  bool elsewhere = true;
  std::thread other([&] { elsewhere = CQuorvelMainQueue::IsMainQueueThread(); });
  other.join();
  EXPECT_FALSE(elsewhere);
}

TEST_F(ManualMainQueue, GetMillisecondsFollowsTheTestClock) {
  CQuorvelOS os;
  const int64_t start = os.provider->GetMilliseconds();
  QuorvelClock::AdvanceTestClock(1234);
  // Only the difference is compared, so the test does not depend on where the provider starts
  // counting.
  EXPECT_EQ(os.provider->GetMilliseconds() - start, 1234);
}

// The real thread: started on first use, joined by the last Release.
class RealMainQueue : public ::testing::Test {};

TEST_F(RealMainQueue, PostsRunOnTheMainQueueThread) {
  CQuorvelMainQueue::Acquire();
  std::mutex mutex;
  std::condition_variable done;
  std::vector<int32_t> values;
  std::thread::id ranOn;
  bool wasMain = false;
  for (int32_t v = 0; v < 5; ++v)
    CQuorvelMainQueue::Post(&values, [&, v] {
      std::lock_guard<std::mutex> lock(mutex);
      values.push_back(v);
      ranOn = std::this_thread::get_id();
      // The queue releases its lock while a task runs, so a task may ask this without blocking
      // itself.
      wasMain = CQuorvelMainQueue::IsMainQueueThread();
      done.notify_all();
    });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Each task holds the mutex to its end, so once five values are seen, ranOn and wasMain from
    // the last task are written too.
    done.wait(lock, [&] { return values.size() == 5; });
  }
  EXPECT_EQ(values, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(wasMain);
  // The join ensures that no task still uses the mutex and condition variable when they are
  // destroyed.
  CQuorvelMainQueue::Release();
}

TEST_F(RealMainQueue, LastReleaseJoinsTheThreadAndQueuedWorkWaits) {
  CQuorvelMainQueue::Acquire();
  CQuorvelMainQueue::Acquire();
  std::atomic<int> ran{0};
  CQuorvelMainQueue::Post(&ran, [&] { ++ran; });
  EXPECT_TRUE(CQuorvelMainQueue::IsThreadRunning());
  // Takes the count from 2 to 1, so the thread has to stay.
  CQuorvelMainQueue::Release();
  EXPECT_TRUE(CQuorvelMainQueue::IsThreadRunning());
  CQuorvelMainQueue::Release();
  EXPECT_FALSE(CQuorvelMainQueue::IsThreadRunning());
  // May be 0 or 1: the stop can come before the thread takes the first task, which then stays
  // queued and runs first after the restart.
  const int before = ran;
  // A post after the last release starts the thread again.
  CQuorvelMainQueue::Acquire();
  CQuorvelMainQueue::Post(&ran, [&] { ++ran; });
  while (ran < before + 1) std::this_thread::yield();
  CQuorvelMainQueue::Release();
  EXPECT_FALSE(CQuorvelMainQueue::IsThreadRunning());
  // The first task may have run only after the restart, leaving the second
  // queued: it points at this frame.
  CQuorvelMainQueue::CancelOwner(&ran);
}

// CancelOwner from another thread waits for that owner's running task: after
// it returns the owner's data may be freed.
TEST_F(RealMainQueue, CancelOwnerWaitsForTheRunningTask) {
  CQuorvelMainQueue::Acquire();
  std::atomic<bool> started{false}, release{false}, finished{false};
  const int owner = 0;
  CQuorvelMainQueue::Post(&owner, [&] {
    started = true;
    while (!release) std::this_thread::yield();
    finished = true;
  });
  while (!started) std::this_thread::yield();
  std::thread releaser([&] {
    // The pause makes it likely that CancelOwner is already waiting when the task is let go. The
    // check below holds in either order.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    release = true;
  });
  // The task has already left the queue, so there is nothing to drop; the queue's list of running
  // owners is what makes this call wait.
  CQuorvelMainQueue::CancelOwner(&owner);
  EXPECT_TRUE(finished);
  releaser.join();
  CQuorvelMainQueue::Release();
}

// The last Release joins the thread while another instance starts it again:
// the new thread waits until the old one has finished its task, and stays the
// main-queue thread after the join.
TEST_F(RealMainQueue, RestartDuringTheLastReleaseKeepsOneMainQueueThread) {
  CQuorvelMainQueue::Acquire();
  std::mutex mutex;
  std::condition_variable changed;
  bool firstStarted = false, firstDone = false, secondStarted = false, secondDone = false, releaseReturned = false;
  bool firstDoneWhenSecondStarted = false, secondIsMain = false;
  const int firstOwner = 0, secondOwner = 0;

  // The wait gives up the mutex, so a second task that overlapped could enter and would find
  // firstDone still false. Without an overlap it simply times out after 10 ms.
  CQuorvelMainQueue::Post(&firstOwner, [&] {
    std::unique_lock<std::mutex> lock(mutex);
    firstStarted = true;
    changed.notify_all();
    // A second thread running beside this one would start at once.
    changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return secondStarted; });
    firstDone = true;
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Makes sure that Release meets a running task and not one that is still queued.
    changed.wait(lock, [&] { return firstStarted; });
  }
  // Release blocks in the join, so it needs its own thread while this one starts the queue again.
  std::thread releaser([&] {
    CQuorvelMainQueue::Release();  // joins: returns once the first task is done
    std::lock_guard<std::mutex> lock(mutex);
    releaseReturned = true;
    changed.notify_all();
  });
  while (CQuorvelMainQueue::IsThreadRunning()) std::this_thread::yield();  // the releaser joins now

  // The count had gone back to 0, so this is a fresh first reference, paired with the Release at
  // the end.
  CQuorvelMainQueue::Acquire();
  CQuorvelMainQueue::Post(&secondOwner, [&] {
    std::unique_lock<std::mutex> lock(mutex);
    secondStarted = true;
    firstDoneWhenSecondStarted = firstDone;
    changed.notify_all();
    // Keeps the second task running until the join and the clean-up after it are over, so that the
    // next line asks at the moment when the new thread's identity could have been lost. Waiting
    // gives up the mutex, which the releaser needs to report.
    changed.wait(lock, [&] { return releaseReturned; });
    secondIsMain = CQuorvelMainQueue::IsMainQueueThread();
    secondDone = true;
    changed.notify_all();
  });
  releaser.join();
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Once secondDone is seen no task writes these flags any more, so the checks below can read
    // them without the lock.
    changed.wait(lock, [&] { return secondDone; });
  }
  EXPECT_TRUE(secondStarted);
  EXPECT_TRUE(firstDoneWhenSecondStarted);
  EXPECT_TRUE(secondIsMain);
  CQuorvelMainQueue::Release();
  EXPECT_FALSE(CQuorvelMainQueue::IsThreadRunning());
}

TEST_F(RealMainQueue, TimersRunOnTheThreadWithATestClock) {
  CQuorvelMainQueue::Acquire();
  QuorvelClock::SetTestClock(0);
  std::atomic<int> fired{0};
  const uint64_t id = CQuorvelMainQueue::AddTimer(&fired, 100, [&] { ++fired; });
  while (fired < 1) std::this_thread::yield();
  // Under a test clock the thread waits without a time limit, so it notices the new time only when
  // it is woken.
  QuorvelClock::AdvanceTestClock(100);
  while (fired < 2) std::this_thread::yield();
  // Called from another thread, this also waits for a firing in progress, so the count read next
  // is final.
  CQuorvelMainQueue::RemoveTimer(id);
  const int after = fired;
  // Ten periods pass, enough to show a timer that was not really removed.
  QuorvelClock::AdvanceTestClock(1000);
  CQuorvelMainQueue::Post(&fired, [] {});  // a full turn of the queue
  CQuorvelMainQueue::Release();
  EXPECT_EQ(fired, after);
  // The clock is shared by the process, so it is given back for later tests, after the queue's
  // thread has been joined.
  QuorvelClock::ClearTestClock();
}

}  // namespace
