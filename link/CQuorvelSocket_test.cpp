/*
 * Exercises the socket layer with the system's real sockets: result codes, the states left by
 * Select and Poll, who closes a descriptor, and the sender filter for datagrams. Tests that need
 * an established connection share a fixture that sets up listener, client and accepted socket in
 * that order; the others make their own. Waits that expect an event are limited to five seconds,
 * so a broken path fails instead of hanging.
 */
#include "link/CQuorvelSocket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

namespace {

// F_GETFD changes nothing and fails when the number is not an open descriptor.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A connected pair on 127.0.0.1: `client` non-blocking, `server` accepted.
class LoopbackPair : public ::testing::Test {
 protected:
  void SetUp() override {
    api = std::make_unique<CQuorvelSocketAPI>(kTransportTcp);
    p = api->provider;
    // Port 0 lets the system choose a free port, which is read back below, so the tests depend on
    // no fixed number.
    listener.reset(p->CreateListenSocket("0", "127.0.0.1"));
    ASSERT_NE(nullptr, listener);
    const int32_t port = p->GetLocalPort(listener.get());
    ASSERT_GT(port, 0);
    client.reset(p->CreateClientSocket(std::to_string(port), "127.0.0.1"));
    ASSERT_NE(nullptr, client);
    const int32_t connect = p->Connect(client.get());
    ASSERT_TRUE(connect == kConnectDone || connect == kConnectInProgress);
    // The listener is non-blocking, so an Accept before the connection is pending would find
    // nothing.
    ASSERT_EQ(kWaitEvents, p->Select({listener.get()}, {}, {}, 5, 0));
    CQuorvelSocket* accepted = nullptr;
    ASSERT_EQ(kAcceptDone, p->Accept(listener.get(), accepted));
    server.reset(accepted);
    // Confirms that the connect ended without an error. It also leaves the client's state at
    // ready, which the tests have to allow for.
    ASSERT_EQ(kWaitEvents, p->Poll({client.get()}, 1, 5000));
    ASSERT_EQ(kSocketStateReady, client->state);
  }

  int32_t SendText(CQuorvelSocket* socket, const std::string& text) {
    int32_t sent = 0;
    return p->Send(socket, text.data(), static_cast<int32_t>(text.size()), sent);
  }

  std::unique_ptr<CQuorvelSocketAPI> api;
  IQuorvelSocketAPIProvider* p = nullptr;
  // Declared after api and therefore destroyed before it; each socket closes its own descriptor.
  std::unique_ptr<CQuorvelSocket> listener, client, server;
};

TEST(SocketAPI, OnlyStreamAndDatagramModesHaveAProvider) {
  EXPECT_NE(nullptr, CQuorvelSocketAPI(0).provider);
  EXPECT_EQ(nullptr, CQuorvelSocketAPI(1).provider);
  EXPECT_NE(nullptr, CQuorvelSocketAPI(2).provider);
  EXPECT_EQ(nullptr, CQuorvelSocketAPI(3).provider);
  EXPECT_EQ(nullptr, CQuorvelSocketAPI(-1).provider);
}

TEST(SocketAPI, SelectTimeoutDropsMillisecondsOfMoreThanOneSecond) {
  struct Case {
    int32_t seconds, milliseconds;
    int64_t expected;
  };
  // 1,000 ms is the largest part that counts. 1,001 ms adds nothing, and 2 s with 1,500 ms gives
  // just the 2,000. One negative argument is enough for -1.
  const Case cases[] = {{0, 1500, 0}, {0, 10, 10}, {0, 1000, 1000}, {0, 1001, 0},
                        {2, 1500, 2000}, {1, 250, 1250}, {0, 0, 0}, {-1, 0, -1}, {0, -5, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, QuorvelSelectTimeoutMs(c.seconds, c.milliseconds)) << c.seconds << " s " << c.milliseconds;
}

TEST(SocketAPI, UnresolvableHostGivesNoSocket) {
  CQuorvelSocketAPI api(kTransportTcp);
  // The top-level domain .invalid is reserved and never resolves.
  EXPECT_EQ(nullptr, api.provider->CreateClientSocket("3500", "no-such-host.invalid"));
}

TEST_F(LoopbackPair, TimedOutSelectKeepsTheStates) {
  // Select itself never sets this value, so finding it afterwards shows that the state was not
  // written.
  client->state = kSocketStateConnectFailed;
  std::unique_ptr<CQuorvelSocket> wrapper(p->WrapSocket(client.get()));
  EXPECT_EQ(kWaitTimedOut, p->Select({client.get(), wrapper.get()}, {}, {}, 0, 0));
  EXPECT_EQ(kSocketStateConnectFailed, client->state);
  EXPECT_EQ(kSocketStateNone, wrapper->state);
  // The wrapper is released and not destroyed, as its destructor would close the client's
  // descriptor.
  p->ReleaseWrapper(wrapper.release());
}

TEST_F(LoopbackPair, SelectMarksReadableSocketsAndClearsTheOthers) {
  ASSERT_EQ(kSendDone, SendText(server.get(), "x"));
  // Set beforehand so that the change to none can be seen.
  listener->state = kSocketStateReady;
  EXPECT_EQ(kWaitEvents, p->Select({client.get(), listener.get()}, {server.get()}, {client.get()}, 5, 0));
  EXPECT_EQ(kSocketStateNone, listener->state);  // no connection pending
  EXPECT_EQ(kSocketStateReady, server->state);
  // The client is in two lists; the error list comes last and has nothing.
  EXPECT_EQ(kSocketStateNone, client->state);
  // The byte is still unread, and with the client in the read list alone no later list resets its
  // state.
  EXPECT_EQ(kWaitEvents, p->Select({client.get()}, {}, {}, 5, 0));
  EXPECT_EQ(kSocketStateReady, client->state);
}

TEST_F(LoopbackPair, ReadInterestPollNeverMarksReady) {
  ASSERT_EQ(kSendDone, SendText(server.get(), "data"));
  // Clears the ready state that SetUp left, which would otherwise hide the result.
  client->state = kSocketStateNone;
  EXPECT_EQ(kWaitEvents, p->Poll({client.get()}, 0, 5000));
  EXPECT_EQ(kSocketStateNone, client->state);
}

TEST_F(LoopbackPair, SecondCloseAnswersTrue) {
  EXPECT_TRUE(p->Close(client.get()));
  EXPECT_EQ(-1, client->GetDescriptor());
  // The descriptor is already -1, so this call has nothing to close and still succeeds.
  EXPECT_TRUE(p->Close(client.get()));
  EXPECT_EQ(-1, client->GetDescriptor());
}

TEST_F(LoopbackPair, ReceiveAfterThePeerClosedAnswersFourWithNoBytes) {
  ASSERT_TRUE(p->Close(server.get()));
  ASSERT_EQ(kWaitEvents, p->Select({client.get()}, {}, {}, 5, 0));
  char buffer[16];
  // -7 is neither a count nor the error value, so the 0 below must come from Receive.
  int32_t received = -7;
  EXPECT_EQ(kReceivePeerClosed, p->Receive(client.get(), buffer, sizeof buffer, received));
  EXPECT_EQ(0, received);
}

TEST_F(LoopbackPair, ReceiveWithNothingThereWouldBlock) {
  char buffer[16];
  int32_t received = 0;
  EXPECT_EQ(kReceiveWouldBlock, p->Receive(client.get(), buffer, sizeof buffer, received));
  // The -1 is the plain return value of recv, passed on together with the result code.
  EXPECT_EQ(-1, received);
}

TEST_F(LoopbackPair, ReleasedWrapperLeavesTheDescriptorOpenDeletingTheOwnerClosesIt) {
  const int fd = client->GetDescriptor();
  CQuorvelSocket* wrapper = p->WrapSocket(client.get());
  EXPECT_EQ(fd, wrapper->GetDescriptor());
  EXPECT_EQ(kSocketStateNone, wrapper->state);
  p->ReleaseWrapper(wrapper);
  EXPECT_TRUE(IsOpen(fd));
  // release() hands the ownership over, so the fixture does not delete the client a second time.
  p->DeleteSocket(client.release());
  EXPECT_FALSE(IsOpen(fd));
}

// Atomic because a signal handler changes it, possibly in the middle of other code.
std::atomic<int> g_sigpipes{0};
void CountSigpipe(int) { g_sigpipes.fetch_add(1); }

TEST_F(LoopbackPair, SendToAResetPeerRaisesNoSignal) {
  struct sigaction counting {}, previous{};
  counting.sa_handler = &CountSigpipe;
  // The default action of SIGPIPE ends the process, so a counting handler lets the test report a
  // signal instead. The former handler is put back at the end.
  ASSERT_EQ(0, ::sigaction(SIGPIPE, &counting, &previous));
  // Close with a reset.
  linger hard{1, 0};
  ::setsockopt(server->GetDescriptor(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  // The destructor closes the socket. With linger on and a time of zero, TCP then sends a reset
  // and not an orderly end.
  server.reset();
  int32_t result = kSendDone;
  // The first sends may still succeed if the reset has not been handled yet, so up to 20 are tried
  // until one fails.
  for (int i = 0; i < 20 && result == kSendDone; ++i) result = SendText(client.get(), "after the reset");
  EXPECT_EQ(kSendError, result);
  EXPECT_EQ(0, g_sigpipes.load());
  ::sigaction(SIGPIPE, &previous, nullptr);
}

// An fd_set usually holds only descriptors below 1,024. Select has to work above that, which it
// does by waiting with poll.
TEST_F(LoopbackPair, SocketOnDescriptorAbove1024IsSelectedAndRead) {
  rlimit limit{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
  // Descriptors count from 0, so number 1500 needs a limit of at least 1,501.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1501) GTEST_SKIP() << "hard descriptor limit too low";
  const rlimit previous = limit;
  if (limit.rlim_cur < 1501) {
    limit.rlim_cur = 1501;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &limit));
  }
  // F_DUPFD gives the lowest free number from 1500 up. The duplicate refers to the same
  // connection, so what the server sends can be read through it.
  const int moved = ::fcntl(client->GetDescriptor(), F_DUPFD, 1500);
  ASSERT_EQ(1500, moved);
  CQuorvelSocket high(moved, nullptr, nullptr);
  ASSERT_EQ(kSendDone, SendText(server.get(), "high"));
  EXPECT_EQ(kWaitEvents, p->Select({&high}, {}, {}, 5, 0));
  EXPECT_EQ(kSocketStateReady, high.state);
  char buffer[8] = {};
  int32_t received = 0;
  EXPECT_EQ(kReceiveData, p->Receive(&high, buffer, sizeof buffer, received));
  EXPECT_EQ("high", std::string(buffer, static_cast<size_t>(received)));
  // Closes only the duplicate; the client keeps its own descriptor until the fixture ends.
  p->Close(&high);
  ::setrlimit(RLIMIT_NOFILE, &previous);
}

TEST(SocketAPI, RefusedLoopbackConnectEndsInAnErrorStateOrFailsAtOnce) {
  CQuorvelSocketAPI api(kTransportTcp);
  IQuorvelSocketAPIProvider* p = api.provider;
  // A port that was just free.
  std::unique_ptr<CQuorvelSocket> listener(p->CreateListenSocket("0", "127.0.0.1"));
  ASSERT_NE(nullptr, listener);
  const std::string port = std::to_string(p->GetLocalPort(listener.get()));
  // With the listener gone, nothing accepts on the port and a connect to it is refused.
  listener.reset();
  std::unique_ptr<CQuorvelSocket> client(p->CreateClientSocket(port, "127.0.0.1"));
  ASSERT_NE(nullptr, client);
  const int32_t result = p->Connect(client.get());
  // The refusal may already come from connect itself, and then there is no state to check.
  if (result == kConnectFailed) return;
  ASSERT_EQ(kConnectInProgress, result);
  ASSERT_EQ(kWaitEvents, p->Poll({client.get()}, 1, 5000));
  // Which failure state is set depends on the events that poll reports, so only success and an
  // unmarked socket are ruled out.
  EXPECT_NE(kSocketStateReady, client->state);
  EXPECT_NE(kSocketStateNone, client->state);
}

TEST(SocketAPI, DatagramsFromThisMachineAreTaken) {
  CQuorvelSocketAPI api(kTransportDatagram);
  IQuorvelSocketAPIProvider* p = api.provider;
  // The host text is not used in datagram mode, where the socket is bound to the wildcard address.
  std::unique_ptr<CQuorvelSocket> listener(p->CreateListenSocket("0", "ignored"));
  if (listener == nullptr) GTEST_SKIP() << "no IPv6 datagram socket here";
  const int32_t port = p->GetLocalPort(listener.get());
  ASSERT_GT(port, 0);
  std::unique_ptr<CQuorvelSocket> sender(p->CreateClientSocket(std::to_string(port), "127.0.0.1"));
  ASSERT_NE(nullptr, sender);
  // For a datagram socket connect only fixes the destination, so it is done at once with no
  // handshake.
  ASSERT_EQ(kConnectDone, p->Connect(sender.get()));
  int32_t sent = 0;
  ASSERT_EQ(kSendDone, p->Send(sender.get(), "ping", 4, sent));
  ASSERT_EQ(kWaitEvents, p->Select({listener.get()}, {}, {}, 5, 0));
  char buffer[16] = {};
  int32_t received = 0;
  EXPECT_EQ(kReceiveData, p->ReceiveFrom(listener.get(), buffer, sizeof buffer, received));
  EXPECT_EQ("ping", std::string(buffer, static_cast<size_t>(received)));
}

}  // namespace
