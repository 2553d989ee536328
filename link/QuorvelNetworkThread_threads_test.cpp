/*
 * Drives the network thread one cycle at a time through scripted sockets and checks what it posts,
 * reads and cleans up. The thread parks in the stepper on its own waits and, through a hook,
 * inside the fake Select. A test grants one wait, lets the thread work until it parks again, then
 * pumps the main queue on its own thread. Events therefore reach clients only at a pump, and a
 * test can inspect the queue before delivery. Scripts are changed under the fake's mutex,
 * connections under the network mutex.
 */
#include "link/QuorvelNetworkThread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "link/CQuorvelNetwork.h"
#include "link/testing/NetworkFakes.h"
#include "platform/QuorvelClock.h"
#include "platform/QuorvelMainQueue.h"

using namespace quorvel_link_testing;

namespace {

// Scripted sockets, the test thread as the main queue, and a network thread
// whose every wait (the fake Select included) the test lets go.
class NetworkThread : public ::testing::Test {
 protected:
  void SetUp() override {
    CQuorvelMainQueue::EnableManualPump();
    QuorvelClock::SetTestClock(0);
    SetNetworkWait(&stepper);
    // With a connected socket the thread calls Select instead of the idle wait, so this hook keeps
    // such cycles countable and grantable too.
    fake.sockets.beforeSelect = [this] { stepper.Wait(10); };
  }
  // The order matters: the last unregistration wakes whichever wait is installed and joins the
  // thread, so the stepper has to stay installed until the clients are gone.
  void TearDown() override {
    for (CQuorvelNetworkClient* client : clients) UnregisterNetworkClient(client);
    EXPECT_FALSE(IsNetworkThreadRunning());
    EXPECT_EQ(0u, GetNetworkClientListSize());
    CQuorvelMainQueue::Pump();
    SetNetworkWait(nullptr);
    QuorvelClock::ClearTestClock();
    CQuorvelMainQueue::DisableManualPump();
  }

  CQuorvelNetworkClient* Create(RecordingContext* context) {
    CQuorvelNetworkClient* client = CreateNetworkClient(3500, "", kNetworkClientLoopbackTcp);
    clients.push_back(client);
    if (context != nullptr) client->Start(context);
    return client;
  }
  void Unregister(CQuorvelNetworkClient* client) {
    // Forgotten before the call, because the client is destroyed after it is closed and TearDown
    // must not unregister it a second time.
    std::erase(clients, client);
    UnregisterNetworkClient(client);
  }
  // Lets one wait go and waits for the next one, then runs what was posted.
  void Step() {
    // Read before the grant: afterwards the thread could already have entered its next wait, and
    // the test would then wait for one that needs another grant.
    const size_t seen = stepper.WaitCount();
    stepper.Grant();
    ASSERT_TRUE(stepper.AwaitWaits(seen + 1));
    CQuorvelMainQueue::Pump();
  }
  // Started clients connect at once and are Ready two ticks later; the
  // thread is then inside the fake Select with their sockets.
  void ConnectAll(const std::vector<RecordingContext*>& contexts) {
    ASSERT_TRUE(stepper.AwaitWaits(1));
    Step();
    Step();
    for (RecordingContext* context : contexts) ASSERT_EQ(1, context->connected);
    // The thread chose its current wait before the pump that made the clients Ready. One more
    // cycle lets it collect their sockets and enter Select.
    Step();
  }
  int32_t DescriptorOf(RecordingContext& context) {
    // The connection belongs to the state machine, which this mutex guards. Tests keep the number
    // so that a script can name the socket later.
    std::lock_guard<std::recursive_mutex> lock(QuorvelNetworkMutex());
    return context.connection->GetSocket()->GetDescriptor();
  }

  ScriptedFactory fake;
  SteppedWait stepper;
  // Outlive the clients, which TearDown unregisters.
  RecordingContext context, a, b;
  std::vector<CQuorvelNetworkClient*> clients;
};

TEST_F(NetworkThread, PostsOneTimerFiredPerIdleSecond) {
  fake.sockets.createFails = true;  // every due tick makes an attempt
  Create(&context);
  ASSERT_TRUE(stepper.AwaitWaits(1));
  // TimerFired is posted at the end of a cycle, after the wait, so nothing is queued while the
  // first wait is still running.
  EXPECT_EQ(0u, CQuorvelMainQueue::QueuedTaskCount());
  for (int second = 1; second <= 3; ++second) {
    stepper.Grant();
    ASSERT_TRUE(stepper.AwaitWaits(static_cast<size_t>(second) + 1));
    EXPECT_EQ(1u, CQuorvelMainQueue::QueuedTaskCount());
    EXPECT_EQ(1, CQuorvelMainQueue::Pump());
    EXPECT_EQ(second, fake.sockets.creates);
  }
  // Three grants finish three waits and the thread is parked in a fourth: four waits of 1000 are
  // recorded, but the clock has moved only 3000 ms.
  EXPECT_EQ(std::vector<int32_t>(4, 1000), stepper.Waits());
  EXPECT_EQ(3000, QuorvelClock::NowMs());
}

TEST_F(NetworkThread, EndsAfterTheLastUnregistrationAndStartsAgainForANewClient) {
  EXPECT_EQ(nullptr, CreateNetworkClient(3500, "", 2));
  EXPECT_FALSE(IsNetworkThreadRunning());
  EXPECT_EQ(0u, GetNetworkClientListSize());

  CQuorvelNetworkClient* first = Create(nullptr);
  CQuorvelNetworkClient* second = Create(nullptr);
  EXPECT_TRUE(IsNetworkThreadRunning());
  EXPECT_EQ(2, GetNetworkClientCount());
  ASSERT_TRUE(stepper.AwaitWaits(1));
  Unregister(first);
  EXPECT_TRUE(IsNetworkThreadRunning());
  EXPECT_EQ(1, GetNetworkClientCount());
  // The thread is in its idle wait and is given no step: the last
  // unregistration itself ends the wait.
  Unregister(second);
  EXPECT_FALSE(IsNetworkThreadRunning());
  EXPECT_EQ(0u, GetNetworkClientListSize());
  EXPECT_EQ(0, GetNetworkClientCount());

  // The first thread's waits were counted as well. Without the reset, AwaitWaits(1) could pass
  // before the new thread had waited at all.
  stepper.Reset();
  Create(nullptr);
  EXPECT_TRUE(IsNetworkThreadRunning());
  EXPECT_TRUE(stepper.AwaitWaits(1));
}

// The limit is checked at Start against the registered clients, started or not: with 1024
// registered the first one may still connect, with 1025 the newest goes to Error.
TEST_F(NetworkThread, The1025thClientGoesToErrorOnStart) {
  for (int i = 0; i < 1024; ++i) Create(nullptr);
  CQuorvelNetworkClient* allowed = clients.front();
  allowed->Start(&context);
  EXPECT_EQ(kNetworkStateConnect, allowed->GetCurrentStateId());
  CQuorvelNetworkClient* last = Create(&context);
  EXPECT_EQ(1025, GetNetworkClientCount());
  EXPECT_EQ(kNetworkStateError, last->GetCurrentStateId());
  EXPECT_EQ(kNetworkErrorTooManyClients, last->GetErrorCode());
}

// A posted DataReceived names no client, and delivery hands it to each live one. Only a's socket
// has data, so b's frame can be decoded only through the event that a's read caused.
TEST_F(NetworkThread, OneClientsDataReachesBothClients) {
  Create(&a);
  Create(&b);
  ConnectAll({&a, &b});
  const int32_t fdA = DescriptorOf(a);
  {
    std::lock_guard<std::mutex> lock(fake.sockets.mutex);
    fake.sockets.readable = {fdA};
    // The descriptor stays readable in later cycles, so `once` limits the script to a single frame
    // and further reads answer would-block.
    fake.sockets.receive = [fdA, once = true](int32_t fd, void* buffer, int32_t, int32_t& received) mutable {
      if (fd != fdA || !once) {
        received = -1;
        return kReceiveWouldBlock;
      }
      once = false;
      const auto frame = Frame({1, 2, 3});
      std::memcpy(buffer, frame.data(), frame.size());
      received = static_cast<int32_t>(frame.size());
      return kReceiveData;
    };
  }
  {
    // A frame already waiting on b shows when b is handed a DataReceived.
    std::lock_guard<std::recursive_mutex> lock(QuorvelNetworkMutex());
    const auto frame = Frame({9});
    ASSERT_TRUE(b.connection->WriteReceive(frame.data(), static_cast<int32_t>(frame.size())));
  }
  Step();
  ASSERT_EQ(1u, a.protocol->frames.size());
  EXPECT_EQ(std::vector<uint8_t>({1, 2, 3}), a.protocol->frames[0]);
  EXPECT_EQ(1u, b.protocol->frames.size());
}

TEST_F(NetworkThread, ZeroByteReceivePostsHandleConnectionsNotDataReceived) {
  CQuorvelNetworkClient* client = Create(&context);
  ConnectAll({&context});
  const int32_t fd = DescriptorOf(context);
  {
    std::lock_guard<std::mutex> lock(fake.sockets.mutex);
    fake.sockets.readable = {fd};
    fake.sockets.receive = [](int32_t, void*, int32_t, int32_t& received) {
      received = 0;
      return kReceivePeerClosed;
    };
  }
  // Step is not used here because it would pump: the disconnected flag and the two queued tasks
  // have to be seen before delivery. The next wait is the idle one, as no connected socket is
  // left.
  const size_t seen = stepper.WaitCount();
  stepper.Grant();
  ASSERT_TRUE(stepper.AwaitWaits(seen + 1));
  EXPECT_FALSE(context.connection->IsConnected());
  EXPECT_FALSE(context.connection->HasReceiveData());
  EXPECT_EQ(2u, CQuorvelMainQueue::QueuedTaskCount());  // HandleConnections, TimerFired
  EXPECT_EQ(0, context.protocol->decodeCalls);
  CQuorvelMainQueue::Pump();
  EXPECT_EQ(1, context.disconnected);
  EXPECT_EQ(kNetworkStateConnect, client->GetCurrentStateId());  // the TimerFired after it
}

TEST_F(NetworkThread, ClientClosedDuringASelectIsSkipped) {
  CQuorvelNetworkClient* first = Create(&a);
  Create(&b);
  ConnectAll({&a, &b});
  const int32_t fdA = DescriptorOf(a), fdB = DescriptorOf(b);
  {
    std::lock_guard<std::mutex> lock(fake.sockets.mutex);
    fake.sockets.readable = {fdA, fdB};
  }
  // Another client remains, so this returns without a join and the thread stays parked, still
  // holding a wrapper for the closed client's socket. The ownership check after Select is what
  // skips it.
  Unregister(first);  // while the thread waits inside Select with both sockets
  EXPECT_EQ(1, a.disconnected);
  Step();
  std::lock_guard<std::mutex> lock(fake.sockets.mutex);
  EXPECT_EQ(std::vector<int32_t>({fdB}), fake.sockets.receivedOn);
}

TEST_F(NetworkThread, AFailedSelectReadsNothingAndStillPostsTheTimer) {
  Create(&context);
  ConnectAll({&context});
  const int32_t fd = DescriptorOf(context);
  // Connecting has already delivered timers, so the count is compared with this baseline.
  const int timers = context.timers;
  {
    std::lock_guard<std::mutex> lock(fake.sockets.mutex);
    fake.sockets.readable = {fd};
    fake.sockets.selectResult = kWaitError;
    // Would hand over a byte if it were called, so a read after the failed Select would show in
    // the checks below.
    fake.sockets.receive = [](int32_t, void* buffer, int32_t, int32_t& received) {
      static_cast<uint8_t*>(buffer)[0] = 1;
      received = 1;
      return kReceiveData;
    };
  }
  Step();  // the failed select, then the next one
  {
    std::lock_guard<std::mutex> lock(fake.sockets.mutex);
    EXPECT_TRUE(fake.sockets.receivedOn.empty());
    fake.sockets.selectResult = kWaitEvents;
  }
  EXPECT_EQ(timers + 1, context.timers) << "the TimerFired of the cycle";
  EXPECT_EQ(0, context.protocol->decodeCalls);
}

TEST_F(NetworkThread, AtTheCeilingTheQueueIsDecodedBeforeAnotherRead) {
  Create(&context);
  ConnectAll({&context});
  const int32_t fd = DescriptorOf(context);
  {
    // Grown to the ceiling and filled to less than one read's room; the
    // header announces a frame longer than everything queued.
    std::lock_guard<std::recursive_mutex> lock(QuorvelNetworkMutex());
    while (context.connection->GrowReceive()) {
    }
    ASSERT_GT(2 * context.connection->GetReceiveQueue().GetCapacity(), kReceiveQueueCeiling);
    // Leaves exactly kNetworkChunk - 1 bytes free, one too few for a read. As the queue can't grow
    // either, the thread takes its full-queue branch.
    std::vector<uint8_t> bytes(static_cast<size_t>(context.connection->GetReceiveFree() - kNetworkChunk + 1), 0);
    const int32_t length = kReceiveQueueCeiling;
    std::memcpy(bytes.data(), &length, 4);
    ASSERT_TRUE(context.connection->WriteReceive(bytes.data(), static_cast<int32_t>(bytes.size())));
  }
  {
    std::lock_guard<std::mutex> lock(fake.sockets.mutex);
    fake.sockets.readable = {fd};
  }
  const size_t seen = stepper.WaitCount();
  stepper.Grant();
  ASSERT_TRUE(stepper.AwaitWaits(seen + 1));  // the full queue's wait, before any TimerFired
  // The Select hook also waits 10 ms, so the single queued task is what identifies this wait: a
  // thread back in Select would have posted TimerFired too.
  EXPECT_EQ(10, stepper.Waits().back());
  EXPECT_EQ(1u, CQuorvelMainQueue::QueuedTaskCount()) << "DataReceived";
  CQuorvelMainQueue::Pump();
  EXPECT_EQ(1, context.protocol->decodeCalls);
  std::lock_guard<std::mutex> lock(fake.sockets.mutex);
  EXPECT_TRUE(fake.sockets.receivedOn.empty()) << "nothing read into a full queue";
  fake.sockets.readable.clear();
}

TEST_F(NetworkThread, WithoutAThreadTheLastUnregistrationStillDestroysTheClientsAndStopsTheService) {
  // Stays in place for both creations, since each one tries to start a thread while none is
  // recorded.
  SetNetworkThreadStart([](QuorvelThreadEntry, void*) -> QuorvelThread* { return nullptr; });
  CQuorvelNetworkClient* first = Create(&a);
  CQuorvelNetworkClient* second = Create(&b);
  SetNetworkThreadStart(nullptr);
  EXPECT_FALSE(IsNetworkThreadRunning());
  EXPECT_TRUE(HasNetworkAsyncService());
  Unregister(first);
  // The first unregistration destroys its own client at once, leaving only the second in the list.
  // The service stays because the client count is still 1.
  EXPECT_EQ(1u, GetNetworkClientListSize()) << "no thread will destroy the closed one";
  EXPECT_TRUE(HasNetworkAsyncService());
  Unregister(second);
  EXPECT_EQ(0u, GetNetworkClientListSize());
  EXPECT_FALSE(HasNetworkAsyncService());
}

TEST_F(NetworkThread, CreateAndUnregisterRaceEndsClean) {
  SetNetworkWait(nullptr);  // the real wait, which the last unregistration ends
  // These clients bypass the fixture's list, so TearDown has none to unregister. Whenever the
  // count falls to zero the thread is joined, and the other side's next creation must wait for
  // that and start a new one.
  auto churn = [] {
    for (int i = 0; i < 100; ++i) UnregisterNetworkClient(CreateNetworkClient(3500, "", kNetworkClientLoopbackTcp));
  };
  std::thread other(churn);
  churn();
  other.join();
  EXPECT_FALSE(IsNetworkThreadRunning());
  EXPECT_EQ(0, GetNetworkClientCount());
}

}  // namespace
