#pragma once
// The companion application's framing on one connection. Incoming frames are
// a 32-bit little-endian length L and exactly L bytes of one ServerMsg;
// outgoing frames (QuorvelClientMessages.h) carry the length N + 1, N bytes of
// a ClientMsg and a zero byte.

#include <cstdint>
#include <vector>

#include "core/HubMessage.h"
#include "link/CQuorvelNetworkConnection.h"

// Largest message an incoming frame may carry: the frame fills at most the
// 120,000 bytes of a first receive queue.
constexpr int32_t kMaxServerMessageBytes = 119996;
constexpr int32_t kFrameBufferBytes = 120000;

class CQuorvelQCProtoBufProtocolClientCallback {
 public:
  virtual ~CQuorvelQCProtoBufProtocolClientCallback() = default;
  // `message` holds the owned ServerMsg; the callback may move it out.
  virtual bool HandleServerMessage(HubMessage& message, void* context) = 0;
};

class CQuorvelQCProtoBufProtocolClient final : public IQuorvelNetworkProtocol {
 public:
  CQuorvelQCProtoBufProtocolClient(CQuorvelQCProtoBufProtocolClientCallback* messageCallback, void* messageContext)
      : frameBuffer(kFrameBufferBytes), callback(messageCallback), context(messageContext) {}

  // Takes at most one complete frame; true when bytes remain after it. A
  // length outside 0 to 119,996 can never be a frame: the connection is
  // marked disconnected, so the client drops it and connects anew.
  bool DecodeFrames(CQuorvelByteQueue& receiveQueue) override;
  void SetConnection(CQuorvelNetworkConnection* owner) override { connection = owner; }
  CQuorvelNetworkConnection* GetConnection() const { return connection; }

 private:
  std::vector<uint8_t> frameBuffer;
  CQuorvelQCProtoBufProtocolClientCallback* callback;  // not owned
  CQuorvelNetworkConnection* connection = nullptr;
  void* context;
};
