/*
 * Checks the byte ring on its own, then the connection that uses two of them for sending,
 * receiving, growing, decoding and closing. Most connections here wrap a socket with descriptor
 * -1, as their tests need only the queues and flags. Tests that send or close declare a
 * ScriptedFactory before the connection, so it is destroyed after it; the connection's destructor
 * still asks for a socket provider.
 */
#include "link/CQuorvelNetworkConnection.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "link/CQuorvelSocket.h"
#include "link/testing/NetworkFakes.h"

using namespace quorvel_link_testing;

namespace {

// The values wrap after 255, so long runs repeat every 256 bytes. A different first value keeps
// two runs apart when they share a queue.
std::vector<uint8_t> Counting(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

TEST(ByteQueue, HoldsOneByteLessThanItsCapacity) {
  CQuorvelByteQueue queue(120000);
  const auto full = Counting(120000);
  EXPECT_FALSE(queue.Write(full.data(), 120000));
  EXPECT_EQ(0, queue.GetReady());
  EXPECT_TRUE(queue.Write(full.data(), 119999));
  EXPECT_EQ(0, queue.GetFree());
}

// A capacity of 20 holds 19 bytes, so 9 are free after the first write. The second write of 10
// must not store the 9 that would fit.
TEST(ByteQueue, WritesNothingWhenTheWholeDoesNotFit) {
  CQuorvelByteQueue queue(20);
  const auto bytes = Counting(10);
  ASSERT_TRUE(queue.Write(bytes.data(), 10));
  ASSERT_EQ(9, queue.GetFree());
  EXPECT_FALSE(queue.Write(bytes.data(), 10));
  EXPECT_EQ(10, queue.GetReady());
  EXPECT_FALSE(queue.Write(bytes.data(), -1));
}

// Asking for 20 with 12 ready gives 12 from both calls. Comparing the whole vectors also shows
// that the last 8 bytes of each stay untouched.
TEST(ByteQueue, PeekCopiesWhatIsReadyAndKeepsIt) {
  CQuorvelByteQueue queue(64);
  const auto bytes = Counting(12, 40);
  ASSERT_TRUE(queue.Write(bytes.data(), 12));
  std::vector<uint8_t> out(20, 0);
  EXPECT_EQ(12, queue.Peek(out.data(), 20));
  EXPECT_EQ(bytes, std::vector<uint8_t>(out.begin(), out.begin() + 12));
  EXPECT_EQ(12, queue.GetReady());
  std::vector<uint8_t> taken(20, 0);
  EXPECT_EQ(12, queue.Consume(taken.data(), 20));
  EXPECT_EQ(out, taken);
  EXPECT_EQ(0, queue.GetReady());
}

TEST(ByteQueue, GrowthWithWrappedContentsKeepsTheOrderAndDoubles) {
  CQuorvelByteQueue queue(16);
  std::vector<uint8_t> scratch(16);
  const auto head = Counting(12);
  ASSERT_TRUE(queue.Write(head.data(), 12));
  ASSERT_EQ(10, queue.Consume(scratch.data(), 10));  // read position 10
  // Two bytes remain at 10 and 11. Of the next ten, four fill 12 to 15 and six wrap to 0 to 5, so
  // the 12 ready bytes lie in two spans of six.
  const auto tail = Counting(10, 100);
  ASSERT_TRUE(queue.Write(tail.data(), 10));  // runs past the end to the start
  // Only sets a flag; the Consume below does the growing before it copies.
  queue.RequestGrowth();
  std::vector<uint8_t> out(12);
  ASSERT_EQ(12, queue.Consume(out.data(), 12));
  EXPECT_EQ(32, queue.GetCapacity());
  EXPECT_FALSE(queue.IsGrowthRequested());
  const std::vector<uint8_t> expected = {10, 11, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109};
  EXPECT_EQ(expected, out);
  // The queue is empty again, so 31 bytes, one less than the new capacity, must fit.
  const auto more = Counting(31);
  EXPECT_TRUE(queue.Write(more.data(), 31));
}

// The 100 waiting bytes have to survive each move to a larger buffer, unchanged and in order.
TEST(NetworkConnection, ReceiveQueueGrowsUpToTheCeilingOnly) {
  CQuorvelNetworkClientConnection connection(new CQuorvelSocket(-1, nullptr, nullptr), nullptr, kTransportTcp);
  const auto bytes = Counting(100);
  ASSERT_TRUE(connection.WriteReceive(bytes.data(), 100));
  int grown = 0;
  while (connection.GrowReceive()) ++grown;
  EXPECT_EQ(5, grown);  // 120,000 doubled to 3,840,000
  EXPECT_EQ(3840000, connection.GetReceiveQueue().GetCapacity());
  EXPECT_LE(connection.GetReceiveQueue().GetCapacity(), kReceiveQueueCeiling);
  std::vector<uint8_t> out(100);
  EXPECT_EQ(100, connection.ConsumeReceive(out.data(), 100));
  EXPECT_EQ(bytes, out);
}

// The mode picks the receive capacity only; the send queue has the same size for both. Each ring
// reports one byte less free than its capacity.
TEST(NetworkConnection, QueueSizesFollowTheTransportMode) {
  CQuorvelNetworkClientConnection tcp(new CQuorvelSocket(-1, nullptr, nullptr), nullptr, kTransportTcp);
  CQuorvelNetworkClientConnection datagram(new CQuorvelSocket(-1, nullptr, nullptr), nullptr, kTransportDatagram);
  EXPECT_EQ(119999, tcp.GetReceiveFree());
  EXPECT_EQ(599999, datagram.GetReceiveFree());
  EXPECT_EQ(120000, datagram.GetSendQueue().GetCapacity());
}

TEST(NetworkConnection, FlushSendOnAnEmptyQueueAnswersOneWithoutSending) {
  ScriptedFactory fake;
  fake.sockets.sendResult = kSendError;  // would show if a send were made
  CQuorvelNetworkClientConnection connection(new CQuorvelSocket(-1, nullptr, nullptr), nullptr, kTransportTcp);
  EXPECT_EQ(kSendDone, connection.FlushSend());
  EXPECT_TRUE(connection.IsNoMarkRaised());
}

// Neither the blocked nor the failed flush consumes anything, so all 20,000 bytes are still there
// for the last one. At 3000 bytes a call that takes seven sends, the last of 2000. The mark is
// raised only before the error, which must lower it.
TEST(NetworkConnection, FlushSendStopsOnAFullSocketAndLowersTheMarkOnAnError) {
  ScriptedFactory fake;
  CQuorvelNetworkClientConnection connection(new CQuorvelSocket(-1, nullptr, nullptr), nullptr, kTransportTcp);
  const auto bytes = Counting(20000);
  ASSERT_TRUE(connection.WriteSend(bytes.data(), 20000));
  fake.sockets.sendLimit = 3000;
  fake.sockets.sendResult = kSendWouldBlock;
  EXPECT_EQ(kSendWouldBlock, connection.FlushSend());
  EXPECT_TRUE(connection.HasSendData());
  EXPECT_EQ(1, connection.RaiseSecondMark());
  fake.sockets.sendResult = kSendError;
  EXPECT_EQ(kSendError, connection.FlushSend());
  EXPECT_TRUE(connection.IsNoMarkRaised());
  fake.sockets.sendResult = kSendDone;
  EXPECT_EQ(kSendDone, connection.FlushSend());
  EXPECT_EQ(bytes, fake.sockets.sent);
}

// A mark is a flag, not a counter: the second raise still answers 1, and a single lowering undoes
// both.
TEST(NetworkConnection, MarksRiseOnceAndFallFromOne) {
  CQuorvelNetworkClientConnection connection(new CQuorvelSocket(-1, nullptr, nullptr), nullptr, kTransportTcp);
  EXPECT_EQ(1, connection.RaiseFirstMark());
  EXPECT_EQ(1, connection.RaiseFirstMark());
  EXPECT_TRUE(connection.IsAnyMarkRaised());
  EXPECT_FALSE(connection.AreBothMarksRaised());
  connection.RaiseSecondMark();
  EXPECT_TRUE(connection.AreBothMarksRaised());
  connection.LowerFirstMark();
  connection.LowerSecondMark();
  EXPECT_TRUE(connection.IsNoMarkRaised());
}

// The bytes must stay queued, since without a protocol nobody has taken them.
TEST(NetworkConnection, WithoutAProtocolDecodesNothing) {
  CQuorvelNetworkClientConnection connection(new CQuorvelSocket(-1, nullptr, nullptr), nullptr, kTransportTcp);
  const auto frame = Frame({1, 2, 3});
  ASSERT_TRUE(connection.WriteReceive(frame.data(), static_cast<int32_t>(frame.size())));
  EXPECT_FALSE(connection.Decode());
  EXPECT_TRUE(connection.HasReceiveData());
}

// The first Decode returns true because the second frame is still waiting. The next one returns
// false although it also hands on a frame, because no bytes remain. False therefore does not mean
// that nothing was decoded.
TEST(NetworkConnection, ProtocolLearnsItsConnectionAndTakesOneFrameAtATime) {
  FrameProtocol protocol;
  CQuorvelNetworkClientConnection connection(new CQuorvelSocket(-1, nullptr, nullptr), &protocol, kTransportTcp);
  EXPECT_EQ(&connection, protocol.connection);
  const auto a = Frame({1, 2});
  const auto b = Frame({3});
  ASSERT_TRUE(connection.WriteReceive(a.data(), static_cast<int32_t>(a.size())));
  ASSERT_TRUE(connection.WriteReceive(b.data(), static_cast<int32_t>(b.size())));
  EXPECT_TRUE(connection.Decode());
  EXPECT_FALSE(connection.Decode());
  EXPECT_EQ(2u, protocol.frames.size());
}

TEST(NetworkConnection, CloseSetsClosedAndConnectionFlagsFollowTheirSetters) {
  ScriptedFactory fake;
  // Uses the script's descriptor instead of -1, so that the change to -1 after Close can be seen.
  // The socket object itself lives on until the connection is destroyed.
  CQuorvelNetworkClientConnection connection(new CQuorvelSocket(fake.sockets.nextDescriptor, nullptr, nullptr),
                                             nullptr, kTransportTcp);
  EXPECT_TRUE(connection.IsDisconnected());
  EXPECT_TRUE(connection.SetConnected());
  EXPECT_TRUE(connection.IsConnected());
  connection.SetDisconnected();
  EXPECT_TRUE(connection.IsDisconnected());
  EXPECT_FALSE(connection.IsClosed());
  EXPECT_TRUE(connection.Close());
  EXPECT_TRUE(connection.IsClosed());
  EXPECT_EQ(-1, connection.GetSocket()->GetDescriptor());
}

}  // namespace
