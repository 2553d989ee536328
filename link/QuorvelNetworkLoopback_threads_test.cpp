// A network client against a test server on 127.0.0.1, port 0, through the
// real sockets and the real network thread. Connect attempts are paced by the
// test clock, which only the thread's (stepped) idle waits move on.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "link/CQuorvelNetwork.h"
#include "link/QuorvelNetworkThread.h"
#include "link/testing/NetworkFakes.h"
#include "platform/QuorvelClock.h"
#include "platform/QuorvelMainQueue.h"

using namespace quorvel_link_testing;

namespace {

class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    CQuorvelMainQueue::EnableManualPump();
    QuorvelClock::SetTestClock(0);
    SetNetworkWait(&stepper);
    p = api.provider;
    listener.reset(p->CreateListenSocket("0", "127.0.0.1"));
    ASSERT_NE(nullptr, listener);
    port = p->GetLocalPort(listener.get());
  }
  void TearDown() override {
    if (client != nullptr) UnregisterNetworkClient(client);
    EXPECT_FALSE(IsNetworkThreadRunning());
    CQuorvelMainQueue::Pump();
    SetNetworkWait(nullptr);
    QuorvelClock::ClearTestClock();
    CQuorvelMainQueue::DisableManualPump();
  }

  // Runs posted events until `done` holds; false after ten seconds.
  template <typename Done>
  bool PumpUntil(Done done) { return PumpMainQueueUntil(done); }
  // Lets the idle thread tick (one second each) until the client connects.
  // Connected, the thread waits on its sockets, not through the stepper.
  bool TickUntilConnected(int connections) {
    for (int tick = 0; tick < 10 && context.connected < connections; ++tick) {
      const size_t seen = stepper.WaitCount();
      if (!stepper.AwaitWaits(seen == 0 ? 1 : seen)) return false;
      stepper.Grant();
      if (!stepper.AwaitWaits(seen + 1)) return false;
      CQuorvelMainQueue::Pump();
    }
    if (context.connected != connections) return false;
    // The thread parked before the connection was made: let it go to its
    // sockets.
    stepper.Grant();
    return true;
  }
  std::unique_ptr<CQuorvelSocket> AcceptOne() {
    if (p->Select({listener.get()}, {}, {}, 5, 0) != kWaitEvents) return nullptr;
    CQuorvelSocket* accepted = nullptr;
    return p->Accept(listener.get(), accepted) == kAcceptDone ? std::unique_ptr<CQuorvelSocket>(accepted) : nullptr;
  }
  bool SendAll(CQuorvelSocket* socket, const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    for (int round = 0; round < 10000 && at < bytes.size(); ++round) {
      int32_t sent = 0;
      const int32_t result =
          p->Send(socket, bytes.data() + at, static_cast<int32_t>(std::min<size_t>(bytes.size() - at, 65536)), sent);
      if (result == kSendDone) at += static_cast<size_t>(sent);
      else if (result != kSendWouldBlock || p->Select({}, {socket}, {}, 5, 0) != kWaitEvents) return false;
    }
    return at == bytes.size();
  }
  std::vector<uint8_t> ReceiveCount(CQuorvelSocket* socket, size_t count) {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> buffer(8192);
    for (int round = 0; round < 1000 && bytes.size() < count; ++round) {
      if (p->Select({socket}, {}, {}, 5, 0) != kWaitEvents) break;
      int32_t received = 0;
      if (p->Receive(socket, buffer.data(), static_cast<int32_t>(buffer.size()), received) == kReceiveData)
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + received);
    }
    return bytes;
  }

  SteppedWait stepper;
  CQuorvelSocketAPI api{kTransportTcp};
  IQuorvelSocketAPIProvider* p = nullptr;
  std::unique_ptr<CQuorvelSocket> listener;
  int32_t port = 0;
  RecordingContext context;
  CQuorvelNetworkClient* client = nullptr;
};

TEST_F(Loopback, CarriesBytesBothWaysAWholeLargeFrameAndReconnectsAfterTheServerIsLost) {
  client = CreateNetworkClient(port, "ignored", kNetworkClientLoopbackTcp);
  client->Start(&context);
  ASSERT_TRUE(TickUntilConnected(1));
  std::unique_ptr<CQuorvelSocket> server = AcceptOne();
  ASSERT_NE(nullptr, server);

  // Server to client.
  ASSERT_TRUE(SendAll(server.get(), Frame({'h', 'e', 'l', 'l', 'o'})));
  ASSERT_TRUE(PumpUntil([&] { return context.protocol->frames.size() == 1; }));
  EXPECT_EQ(std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}), context.protocol->frames[0]);

  // Client to server.
  const std::vector<uint8_t> reply = {'w', 'o', 'r', 'l', 'd'};
  client->SendData(context.connection, reply.data(), static_cast<int32_t>(reply.size()));
  EXPECT_EQ(reply, ReceiveCount(server.get(), reply.size()));

  // A frame that needs the whole first queue and more: it arrives without the
  // main thread's help in between.
  std::vector<uint8_t> large(119996);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i % 253);
  ASSERT_TRUE(SendAll(server.get(), Frame(large)));
  ASSERT_TRUE(PumpUntil([&] { return context.protocol->frames.size() == 2; }));
  EXPECT_EQ(large, context.protocol->frames[1]);

  // The server goes away: the client notices and reconnects at a later due tick.
  server.reset();
  ASSERT_TRUE(PumpUntil([&] { return context.disconnected == 1; }));
  const int64_t lostAt = QuorvelClock::NowMs();
  ASSERT_TRUE(TickUntilConnected(2));
  EXPECT_GE(QuorvelClock::NowMs(), lostAt + 1000);
  server = AcceptOne();
  ASSERT_NE(nullptr, server);
  ASSERT_TRUE(SendAll(server.get(), Frame({42})));
  ASSERT_TRUE(PumpUntil([&] { return context.protocol != nullptr && context.protocol->frames.size() == 1; }));

  UnregisterNetworkClient(std::exchange(client, nullptr));
  EXPECT_EQ(2, context.disconnected);
  EXPECT_FALSE(IsNetworkThreadRunning());
  EXPECT_EQ(std::vector<uint8_t>(), ReceiveCount(server.get(), 1));  // closed by the client
}

TEST_F(Loopback, RefusedConnectIsRetriedAtTheNextDueTick) {
  const std::string freePort = std::to_string(port);
  listener.reset();
  struct Counting final : IQuorvelSocketProviderFactory {
    IQuorvelSocketAPIProvider* CreateProvider(int32_t mode) override {
      struct Provider final : CQuorvelSocketAPILinux {
        Provider(int32_t mode, std::atomic<int>& n) : CQuorvelSocketAPILinux(mode), creates(n) {}
        CQuorvelSocket* CreateClientSocket(const std::string& port, const std::string& host) override {
          ++creates;
          return CQuorvelSocketAPILinux::CreateClientSocket(port, host);
        }
        std::atomic<int>& creates;
      };
      return new Provider(mode, creates);
    }
    std::atomic<int> creates{0};
  } counting;
  SetSocketProviderFactory(&counting);
  // The factory lives in this frame: on every way out (an assertion returns
  // early) the client and its thread go first, then the factory.
  struct Uninstall {
    CQuorvelNetworkClient*& client;
    ~Uninstall() {
      if (client != nullptr) UnregisterNetworkClient(std::exchange(client, nullptr));
      SetSocketProviderFactory(nullptr);
    }
  } uninstall{client};
  client = CreateNetworkClient(std::stoi(freePort), "", kNetworkClientLoopbackTcp);
  client->Start(&context);
  ASSERT_TRUE(stepper.AwaitWaits(1));
  int ticks = 0;
  while (counting.creates < 3 && ticks < 10) {
    stepper.Grant();
    ASSERT_TRUE(stepper.AwaitWaits(static_cast<size_t>(++ticks) + 1));
    CQuorvelMainQueue::Pump();
    EXPECT_EQ(kNetworkStateConnect, client->GetCurrentStateId());
  }
  EXPECT_EQ(3, counting.creates);
  EXPECT_LE(ticks, 6);  // an attempt, at most one check, the next attempt
  EXPECT_EQ(0, context.connected);
}

}  // namespace
