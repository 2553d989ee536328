/*
 * Drives a network client through its Disconnected, Connect, Ready and Error states with scripted
 * socket results and a test clock that moves only when told to. A test sets the results it wants,
 * starts the client, then feeds it timer ticks or single events and checks the state, the
 * connection and the callback counts kept by the context. Connecting runs in steps that fall due
 * 1000 ms of test time apart, so the tick sizes decide which step is reached.
 */
#include <gtest/gtest.h>

#include <memory>

#include "link/CQuorvelNetwork.h"
#include "link/testing/NetworkFakes.h"
#include "platform/QuorvelClock.h"

using namespace quorvel_link_testing;

namespace {

class NetworkClient : public ::testing::Test {
 protected:
  void SetUp() override { QuorvelClock::SetTestClock(0); }
  // Renew stops the running client first, whatever state the test ended in, so the protocol goes
  // back while the context still exists. The replacement is never started.
  void TearDown() override {
    Renew();
    client.reset();
    QuorvelClock::ClearTestClock();
  }

  // A stopped client has handed its protocol back; then a fresh one.
  void Renew() {
    client->HandleEvent(new CQuorvelNetworkEventStop);
    client = std::make_unique<CQuorvelNetworkClient>(3500, "127.0.0.1", 0);
  }
  // Turns an event code into the matching call, so the state table test can loop over plain
  // numbers. A code outside the list does nothing. SendData passes on whatever GetConnection
  // returns, null included.
  void Hand(int32_t code) {
    switch (code) {
      case kNetworkEventStart:
        client->Start(&context);
        break;
      case kNetworkEventStop:
        client->HandleEvent(new CQuorvelNetworkEventStop);
        break;
      case kNetworkEventTimerFired:
        client->HandleEvent(new CQuorvelNetworkEventTimerFired);
        break;
      case kNetworkEventSendData:
        client->SendData(client->GetConnection(), payload.data(), static_cast<int32_t>(payload.size()));
        break;
      case kNetworkEventHandleConnections:
        client->HandleEvent(new CQuorvelNetworkEventHandleConnections);
        break;
      case kNetworkEventDataReceived:
        client->HandleEvent(new CQuorvelNetworkEventDataReceived);
        break;
    }
  }
  void Tick(int64_t advanceMs) {
    QuorvelClock::AdvanceTestClock(advanceMs);
    Hand(kNetworkEventTimerFired);
  }
  // Start, connect at once, Ready on the next due tick.
  void BringToReady() {
    client->Start(&context);
    Tick(0);
    Tick(1000);
    ASSERT_EQ(kNetworkStateReady, client->GetCurrentStateId());
  }
  // The connect is left pending at time 0, so the tick at 1000 has to poll it, and the poll itself
  // reports an error. Both results stay in the script afterwards.
  void BringToError() {
    fake.sockets.connectResult = kConnectInProgress;
    fake.sockets.pollResult = kWaitError;
    client->Start(&context);
    Tick(0);
    Tick(1000);
    ASSERT_EQ(kNetworkStateError, client->GetCurrentStateId());
  }

  ScriptedFactory fake;
  RecordingContext context;
  std::unique_ptr<CQuorvelNetworkClient> client = std::make_unique<CQuorvelNetworkClient>(3500, "127.0.0.1", 0);
  std::vector<uint8_t> payload = std::vector<uint8_t>(16, 7);
};

TEST_F(NetworkClient, NamesItsStatesAndAnswersUnknownBeyondThem) {
  EXPECT_EQ("eNetworkClientStateDisconnected", client->GetStateName(0));
  EXPECT_EQ("eNetworkClientStateConnect", client->GetStateName(1));
  EXPECT_EQ("eNetworkClientStateReady", client->GetStateName(2));
  EXPECT_EQ("eNetworkClientStateError", client->GetStateName(3));
  EXPECT_EQ("Unknown state", client->GetStateName(4));
  EXPECT_EQ("Unknown state", client->GetStateName(-1));
  EXPECT_EQ("3500", client->GetPort());
}

TEST_F(NetworkClient, StopInDisconnectedRunsNoEntryAndTimerFiredMovesToConnect) {
  client->Start(&context);
  client->HandleEvent(new CQuorvelNetworkEventStop);  // Connect -> Disconnected
  ASSERT_EQ(kNetworkStateDisconnected, client->GetCurrentStateId());
  Hand(kNetworkEventStop);
  EXPECT_EQ(kNetworkStateDisconnected, client->GetCurrentStateId());
  EXPECT_EQ(0, context.disconnected);
  Hand(kNetworkEventTimerFired);
  EXPECT_EQ(kNetworkStateConnect, client->GetCurrentStateId());
}

// The first attempt runs at time 0. At 400 the next step is not due, so there is no second socket
// and no poll; 400 + 600 reaches 1000 and the poll happens.
TEST_F(NetworkClient, TicksFourHundredMillisecondsApartMakeOneAttempt) {
  fake.sockets.connectResult = kConnectInProgress;
  fake.sockets.pollResult = kWaitTimedOut;
  client->Start(&context);
  Tick(0);
  Tick(400);
  EXPECT_EQ(1, fake.sockets.creates);
  EXPECT_EQ(0, fake.sockets.polls);
  Tick(600);  // due: checks the pending connect
  EXPECT_EQ(1, fake.sockets.polls);
}

// Success at once moves the step to 2, but the state waits for the next due tick: 999 is one
// short, 1000 is enough.
TEST_F(NetworkClient, ImmediateConnectIsReadyOnTheNextDueTickOnly) {
  client->Start(&context);
  Tick(0);
  EXPECT_EQ(kNetworkStateConnect, client->GetCurrentStateId());
  EXPECT_EQ(2, client->GetConnectState().GetStep());
  Tick(999);
  EXPECT_EQ(kNetworkStateConnect, client->GetCurrentStateId());
  Tick(1);
  EXPECT_EQ(kNetworkStateReady, client->GetCurrentStateId());
  EXPECT_EQ(1, context.connected);
  EXPECT_EQ(1, context.ready);
  ASSERT_NE(nullptr, client->GetConnection());
  EXPECT_TRUE(client->GetConnection()->IsConnected());
  EXPECT_EQ(context.protocol, client->GetConnection()->GetProtocol());
}

// Each case fails an attempt in a different place and expects the step to return to 0. The first
// two fail in the tick at 0, the others in the poll at 1000. Either way nothing new is created
// after 500 ms, and one more creation is tried after 1000.
TEST_F(NetworkClient, FailedAttemptsAreRetriedAtTheNextDueTick) {
  struct Case {
    const char* what;
    bool createFails;
    int32_t connectResult;
    int32_t pollResult;
    int32_t pollState;
  };
  const Case cases[] = {
      {"no socket", true, kConnectDone, kWaitEvents, kSocketStateReady},
      {"connect fails at once", false, kConnectFailed, kWaitEvents, kSocketStateReady},
      {"check times out", false, kConnectInProgress, kWaitTimedOut, kSocketStateReady},
      {"refused: error state", false, kConnectInProgress, kWaitEvents, kSocketStateError},
      {"connect failed state", false, kConnectInProgress, kWaitEvents, kSocketStateConnectFailed},
      {"hung up", false, kConnectInProgress, kWaitEvents, kSocketStateHungUp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The clock goes back first, since the previous case left it at 1000 or 2000 and the ticks
    // below count from 0.
    QuorvelClock::SetTestClock(0);
    Renew();
    fake.sockets.creates = 0;
    fake.sockets.createFails = c.createFails;
    fake.sockets.connectResult = c.connectResult;
    fake.sockets.pollResult = c.pollResult;
    fake.sockets.pollState = c.pollState;
    client->Start(&context);
    Tick(0);
    const bool pending = c.connectResult == kConnectInProgress && !c.createFails;
    if (pending) Tick(1000);  // the check fails
    EXPECT_EQ(0, client->GetConnectState().GetStep());
    const int before = fake.sockets.creates;
    Tick(500);
    EXPECT_EQ(before, fake.sockets.creates);
    Tick(500);
    EXPECT_EQ(before + 1, fake.sockets.creates);
    EXPECT_EQ(kNetworkStateConnect, client->GetCurrentStateId());
  }
}

// A poll that brings no verdict is not a failure: the step stays at 3 and the same socket is
// polled again at 2000, so the creation count stays at 1.
TEST_F(NetworkClient, PendingConnectNotYetDecidedStaysAtTheCheck) {
  fake.sockets.connectResult = kConnectInProgress;
  fake.sockets.pollState = kSocketStateNone;
  client->Start(&context);
  Tick(0);
  Tick(1000);
  EXPECT_EQ(3, client->GetConnectState().GetStep());
  fake.sockets.pollState = kSocketStateReady;
  Tick(1000);
  EXPECT_EQ(kNetworkStateReady, client->GetCurrentStateId());
  EXPECT_EQ(1, fake.sockets.creates);
}

// Unlike a timeout or a refused connect, which are retried, an error from the poll call itself
// ends in the Error state.
TEST_F(NetworkClient, PollErrorGivesErrorCodeZero) {
  BringToError();
  EXPECT_EQ(kNetworkErrorConnectCheck, client->GetErrorCode());
}

// Every cell of the state table: the state after one event.
TEST_F(NetworkClient, FollowsTheStateTable) {
  // The loop counters serve directly as state and event ids, so rows must follow the numeric order
  // of the state constants and columns that of the event constants. Row 2, column 1 is Stop in
  // Ready, giving Disconnected.
  const int32_t D = kNetworkStateDisconnected, C = kNetworkStateConnect, R = kNetworkStateReady,
                E = kNetworkStateError;
  // Columns: Start, Stop, TimerFired, SendData, HandleConnections, DataReceived.
  const int32_t expected[4][6] = {
      {C, D, C, D, D, D},
      {C, D, C, C, C, C},
      {R, D, R, R, R, R},
      {E, D, E, E, E, E},
  };
  for (int32_t state = 0; state < 4; ++state) {
    for (int32_t event = 0; event < 6; ++event) {
      SCOPED_TRACE(testing::Message() << "state " << state << " event " << event);
      QuorvelClock::SetTestClock(0);
      // Row 1 leaves a pending connect without a verdict in the script; unless that is reset,
      // BringToReady could not reach Ready in row 2.
      fake.sockets.ResetScript();
      Renew();
      if (state == C) {
        fake.sockets.connectResult = kConnectInProgress;
        fake.sockets.pollState = kSocketStateNone;
        client->Start(&context);
      } else if (state == R) {
        BringToReady();
      } else if (state == E) {
        BringToError();
      }
      ASSERT_EQ(state, client->GetCurrentStateId());
      Hand(event);
      EXPECT_EQ(expected[state][event], client->GetCurrentStateId());
    }
  }
}

// SetDisconnected changes only a flag. The client acts on it at the next HandleConnections, which
// leaves Ready, drops the connection and gives the protocol back once.
TEST_F(NetworkClient, ReadyKeepsAConnectionThatIsStillConnected) {
  BringToReady();
  Hand(kNetworkEventHandleConnections);
  EXPECT_EQ(kNetworkStateReady, client->GetCurrentStateId());
  client->GetConnection()->SetDisconnected();
  Hand(kNetworkEventHandleConnections);
  EXPECT_EQ(kNetworkStateDisconnected, client->GetCurrentStateId());
  EXPECT_EQ(nullptr, client->GetConnection());
  EXPECT_EQ(1, context.disconnected);
  EXPECT_EQ(1, context.destroyedProtocols);
}

// The callback calls Start while HandleConnections is still being handled. The Connect state it
// asks for must win over the Disconnected state being entered, and the old connection must still
// be gone.
TEST_F(NetworkClient, StartInsideOnDisconnectedLeavesConnect) {
  BringToReady();
  context.onDisconnected = [this] { client->Start(&context); };
  client->GetConnection()->SetDisconnected();
  Hand(kNetworkEventHandleConnections);
  EXPECT_EQ(kNetworkStateConnect, client->GetCurrentStateId());
  EXPECT_EQ(nullptr, client->GetConnection());
}

// The blocked socket leaves 16 bytes queued for the timer event to send. The clock does not move
// in between, so this flush needs no due time. The tick that led into Ready is not among the
// context's timers.
TEST_F(NetworkClient, TimerFiredWhileReadyFlushesAndTicksTheUser) {
  BringToReady();
  fake.sockets.sendResult = kSendWouldBlock;
  Hand(kNetworkEventSendData);
  EXPECT_TRUE(client->GetConnection()->HasSendData());
  fake.sockets.sendResult = kSendDone;
  Hand(kNetworkEventTimerFired);
  EXPECT_FALSE(client->GetConnection()->HasSendData());
  EXPECT_EQ(payload, fake.sockets.sent);
  EXPECT_EQ(1, context.timers);
}

// 119,999 bytes exactly fill the send ring. At 5000 bytes a call they take 24 sends, the last of
// 4999. The pattern repeats every 256 bytes and 5000 is no multiple of that, so a piece out of
// place would show. One byte more is refused whole.
TEST_F(NetworkClient, SendsAFullQueueFrameAndDropsOneByteMore) {
  BringToReady();
  fake.sockets.sendLimit = 5000;  // several pieces
  std::vector<uint8_t> frame(119999);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  client->SendData(client->GetConnection(), frame.data(), static_cast<int32_t>(frame.size()));
  EXPECT_EQ(frame, fake.sockets.sent);
  EXPECT_FALSE(client->GetConnection()->HasSendData());
  std::vector<uint8_t> tooLarge(120000);
  client->SendData(client->GetConnection(), tooLarge.data(), static_cast<int32_t>(tooLarge.size()));
  EXPECT_EQ(119999, fake.sockets.bytesSent);
  EXPECT_FALSE(client->GetConnection()->HasSendData());
}

TEST_F(NetworkClient, SendErrorLeavesTheBytesQueued) {
  BringToReady();
  fake.sockets.sendResult = kSendError;
  client->SendData(client->GetConnection(), payload.data(), static_cast<int32_t>(payload.size()));
  EXPECT_TRUE(client->GetConnection()->HasSendData());
  EXPECT_EQ(0, fake.sockets.bytesSent);
}

TEST_F(NetworkClient, DataForAnotherOrNoConnectionIsDropped) {
  BringToReady();
  client->SendData(nullptr, payload.data(), 4);
  // Marked as connected below, so the drop is due to its not being the client's own connection,
  // not to its flag.
  CQuorvelNetworkClientConnection other(new CQuorvelSocket(-1, nullptr, nullptr), nullptr, 0);
  other.SetConnected();
  client->SendData(&other, payload.data(), 4);
  client->SendData(client->GetConnection(), payload.data(), 0);
  EXPECT_EQ(0, fake.sockets.bytesSent);
}

// Decode takes at most one frame a call, so a single DataReceived must repeat it until all three
// are out. The callback sends three bytes a frame from inside that loop, which makes the 9 bytes
// counted below.
TEST_F(NetworkClient, DataReceivedDecodesEveryQueuedFrameAndSurvivesNestedEvents) {
  BringToReady();
  CQuorvelNetworkConnection* connection = client->GetConnection();
  // Each frame answers with a send, handed over while DataReceived is handled.
  context.protocol->onFrame = [this, connection] { client->SendData(connection, payload.data(), 3); };
  for (uint8_t n = 1; n <= 3; ++n) {
    const auto frame = Frame(std::vector<uint8_t>(n, n));
    ASSERT_TRUE(connection->WriteReceive(frame.data(), static_cast<int32_t>(frame.size())));
  }
  Hand(kNetworkEventDataReceived);
  ASSERT_EQ(3u, context.protocol->frames.size());
  EXPECT_EQ(std::vector<uint8_t>(3, 3), context.protocol->frames[2]);
  EXPECT_EQ(9, fake.sockets.bytesSent);
  EXPECT_FALSE(connection->HasReceiveData());
}

TEST_F(NetworkClient, CloseClientStopsAndDestroysTheConnection) {
  BringToReady();
  client->CloseClient();
  EXPECT_FALSE(client->IsAlive());
  EXPECT_EQ(kNetworkStateDisconnected, client->GetCurrentStateId());
  EXPECT_EQ(nullptr, client->GetConnection());
  EXPECT_EQ(1, context.disconnected);
  EXPECT_EQ(1, context.destroyedProtocols);
}

}  // namespace
