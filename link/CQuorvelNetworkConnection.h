#pragma once
// One connected socket with a send queue (filled and drained on the main
// thread) and a receive queue (filled by the network thread, drained by the
// connection's protocol on the main thread).

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/LockFreeFifo.h"

class CQuorvelSocket;
class CQuorvelNetworkConnection;

// A byte ring for one writer and one reader. Changing its size (growth) must
// not overlap a write or a read: the network code does it under the network
// mutex, which both sides of a receive queue hold.
class CQuorvelByteQueue {
 public:
  explicit CQuorvelByteQueue(int32_t capacity);

  CQuorvelByteQueue(const CQuorvelByteQueue&) = delete;
  CQuorvelByteQueue& operator=(const CQuorvelByteQueue&) = delete;

  // All bytes or none.
  bool Write(const void* data, int32_t length);
  // Copies min(count, ready) bytes, and removes them when `consume` is set.
  // A pending grow request is carried out first.
  int32_t Read(void* buffer, int32_t count, bool consume);
  int32_t Peek(void* buffer, int32_t count) { return Read(buffer, count, false); }
  int32_t Consume(void* buffer, int32_t count) { return Read(buffer, count, true); }

  void RequestGrowth() { growRequest.store(true); }
  bool IsGrowthRequested() const { return growRequest.load(); }
  // Doubles the capacity now, keeping the ready bytes in order.
  void Grow();

  int32_t GetCapacity() const { return index.GetTotalSize(); }
  int32_t GetReady() const { return index.GetNumReady(); }
  int32_t GetFree() const { return index.GetFreeSpace(); }

 private:
  LockFreeFifo index;
  std::atomic<bool> growRequest{false};
  std::vector<uint8_t> buffer;
};

// Takes complete frames out of a connection's receive queue.
class IQuorvelNetworkProtocol {
 public:
  virtual ~IQuorvelNetworkProtocol() = default;
  // Takes at most one frame; true when a frame was handed on and bytes remain.
  virtual bool DecodeFrames(CQuorvelByteQueue& receiveQueue) = 0;
  virtual void SetConnection(CQuorvelNetworkConnection* connection) = 0;
};

constexpr int32_t kSendQueueCapacity = 120000;
// The largest frame a send queue takes (its ring keeps one byte free): the
// encoders build no larger frame, so none is made only to be dropped.
constexpr int32_t kMaxSendFrameBytes = kSendQueueCapacity - 1;
constexpr int32_t kReceiveQueueCapacity = 120000;
constexpr int32_t kDatagramReceiveQueueCapacity = 600000;
// The network thread grows a receive queue itself while it is below this
// size; at the ceiling it stops reading until frames have been decoded, and
// TCP holds the peer back meanwhile.
constexpr int32_t kReceiveQueueCeiling = 4 * 1024 * 1024;
// Sends and reads move at most this much at once.
constexpr int32_t kNetworkChunk = 8192;

class CQuorvelNetworkConnection {
 public:
  CQuorvelNetworkConnection(CQuorvelSocket* ownSocket, IQuorvelNetworkProtocol* connectionProtocol,
                            int32_t transportMode);
  virtual ~CQuorvelNetworkConnection() = 0;

  CQuorvelNetworkConnection(const CQuorvelNetworkConnection&) = delete;
  CQuorvelNetworkConnection& operator=(const CQuorvelNetworkConnection&) = delete;

  int32_t PeekSend(void* buffer, int32_t length) { return sendQueue.Peek(buffer, length); }
  int32_t ConsumeSend(void* buffer, int32_t length) { return sendQueue.Consume(buffer, length); }
  bool WriteSend(const void* data, int32_t length) { return sendQueue.Write(data, length); }
  int32_t PeekReceive(void* buffer, int32_t length) { return receiveQueue.Peek(buffer, length); }
  int32_t ConsumeReceive(void* buffer, int32_t length) { return receiveQueue.Consume(buffer, length); }
  bool WriteReceive(const void* data, int32_t length) { return receiveQueue.Write(data, length); }
  int32_t GetReceiveFree() const { return receiveQueue.GetFree(); }
  void RequestReceiveGrowth() { receiveQueue.RequestGrowth(); }
  // Doubles the receive queue at once when that stays within the ceiling;
  // false at the ceiling. Only under the network mutex.
  bool GrowReceive();
  bool HasSendData() const { return sendQueue.GetReady() > 0; }
  bool HasReceiveData() const { return receiveQueue.GetReady() > 0; }
  virtual bool Close() = 0;
  bool Decode();
  virtual bool SetConnected() = 0;
  virtual void SetDisconnected() = 0;
  bool IsConnected() const { return connected.load(); }
  bool IsDisconnected() const { return !connected.load(); }
  bool IsClosed() const { return closed.load(); }
  // Sends the queue in pieces until it is empty or the socket would block.
  // `lastSent` receives the count of the last send call.
  int32_t FlushSend(int32_t* lastSent = nullptr);

  int32_t RaiseFirstMark() { return Raise(firstMark); }
  void LowerFirstMark() { Lower(firstMark); }
  int32_t RaiseSecondMark() { return Raise(secondMark); }
  void LowerSecondMark() { Lower(secondMark); }
  bool AreBothMarksRaised() const { return firstMark == 1 && secondMark == 1; }
  bool IsAnyMarkRaised() const { return firstMark + secondMark > 0; }
  bool IsNoMarkRaised() const { return firstMark + secondMark == 0; }

  IQuorvelNetworkProtocol* GetProtocol() const { return protocol; }
  virtual int32_t SendRaw(const void* data, int32_t length, int32_t& sent);
  CQuorvelSocket* GetSocket() const { return socket; }
  int32_t GetTransportMode() const { return mode; }
  CQuorvelByteQueue& GetReceiveQueue() { return receiveQueue; }
  CQuorvelByteQueue& GetSendQueue() { return sendQueue; }

 protected:
  static int32_t Raise(int32_t& mark) { return mark > 0 ? mark : ++mark; }
  static void Lower(int32_t& mark) {
    if (mark == 1) mark = 0;
  }

  CQuorvelSocket* socket;
  int32_t firstMark = 0;
  int32_t secondMark = 0;
  CQuorvelByteQueue sendQueue;
  CQuorvelByteQueue receiveQueue;
  IQuorvelNetworkProtocol* protocol;  // not owned
  std::atomic<bool> closed{false};
  std::atomic<bool> connected{false};
  int32_t mode;
};

class CQuorvelNetworkClientConnection final : public CQuorvelNetworkConnection {
 public:
  using CQuorvelNetworkConnection::CQuorvelNetworkConnection;
  // Deletes the socket, which closes its descriptor.
  ~CQuorvelNetworkClientConnection() override;

  bool Close() override;
  bool SetConnected() override;
  void SetDisconnected() override;
  int32_t SendRaw(const void* data, int32_t length, int32_t& sent) override;
};
