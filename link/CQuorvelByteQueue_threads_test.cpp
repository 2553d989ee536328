#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "link/CQuorvelNetworkConnection.h"
#include "link/CQuorvelSocket.h"
#include "link/QuorvelNetworkThread.h"

namespace {

// As the network thread and the main thread share a receive queue: the writer
// grows it under the network mutex when a chunk no longer fits, the reader
// takes bytes under the same mutex.
TEST(ByteQueueThreads, AMillionBytesMoveInOrderThroughGrowth) {
  constexpr int32_t kTotal = 1000000;
  CQuorvelNetworkClientConnection connection(new CQuorvelSocket(-1, nullptr, nullptr), nullptr, kTransportTcp);
  auto byteAt = [](int32_t i) { return static_cast<uint8_t>((i * 31 + i / 251) & 0xFF); };
  int32_t written = 0;
  int grown = 0;
  auto writeSome = [&](int32_t chunk) {
    std::vector<uint8_t> bytes(static_cast<size_t>(chunk));
    for (int32_t i = 0; i < chunk; ++i) bytes[static_cast<size_t>(i)] = byteAt(written + i);
    std::lock_guard<std::recursive_mutex> lock(QuorvelNetworkMutex());
    if (connection.GetReceiveFree() < chunk) {
      if (!connection.GrowReceive()) return;
      ++grown;
    }
    if (connection.WriteReceive(bytes.data(), chunk)) written += chunk;
  };
  // Full before the reader starts, so the queue has to grow at least once.
  while (written < 119000) writeSome(1000);
  writeSome(4096);
  ASSERT_EQ(1, grown);

  std::thread writer([&] {
    int32_t chunk = 1;
    while (written < kTotal) {
      writeSome(std::min(chunk, kTotal - written));
      chunk = chunk % 8192 + 977;
    }
  });
  int32_t read = 0;
  bool inOrder = true;
  std::vector<uint8_t> buffer(700);
  while (read < kTotal) {
    int32_t count = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(QuorvelNetworkMutex());
      count = connection.ConsumeReceive(buffer.data(), static_cast<int32_t>(buffer.size()));
    }
    for (int32_t i = 0; i < count; ++i) inOrder = inOrder && buffer[static_cast<size_t>(i)] == byteAt(read + i);
    read += count;
    if (count == 0) std::this_thread::yield();
  }
  writer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(kTotal, read);
  EXPECT_GE(grown, 1);
}

}  // namespace
