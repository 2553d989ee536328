/*
 * Cuts a connection's byte queue into length-prefixed frames, parses each into a ServerMsg and
 * passes it to the callback together with the stored context. The length is peeked before anything
 * is consumed.
 */
#include "link/CQuorvelQCProtoBufProtocolClient.h"

#include <algorithm>
#include <memory>

#include "Quorvel.Interface.OSD.pb.h"

bool CQuorvelQCProtoBufProtocolClient::DecodeFrames(CQuorvelByteQueue& receiveQueue) {
  const int32_t available = std::min(receiveQueue.GetReady(), kFrameBufferBytes);
  if (available < 4) return false;
  uint8_t header[4];
  receiveQueue.Peek(header, 4);
  const int32_t length = static_cast<int32_t>(static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                                              static_cast<uint32_t>(header[2]) << 16 |
                                              static_cast<uint32_t>(header[3]) << 24);
  if (length < 0 || length > kMaxServerMessageBytes) {
    if (connection != nullptr) connection->SetDisconnected();
    return false;
  }
  // The queue is still untouched here, so an incomplete frame waits whole for a later call: with
  // length 10, nothing is taken until 14 bytes are there.
  if (available < length + 4) return false;
  receiveQueue.Consume(header, 4);
  receiveQueue.Consume(frameBuffer.data(), length);

  auto message = std::make_unique<Quorvel::Interface::OSD::ServerMsg>();
  if (!message->ParseFromArray(frameBuffer.data(), length)) return false;
  HubMessage hubMessage(std::unique_ptr<google::protobuf::Message>(message.release()));
  if (callback != nullptr) callback->HandleServerMessage(hubMessage, context);
  return receiveQueue.GetReady() > 0;
}
