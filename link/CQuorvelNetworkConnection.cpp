/*
 * Implements a byte ring that can double in size and a connection that holds one ring for each
 * direction. Outgoing bytes leave through FlushSend, which peeks a chunk, offers it to SendRaw and
 * consumes just what the socket took. Incoming bytes stay in their ring until Decode hands the
 * ring to the protocol. Socket calls go through a CQuorvelSocketAPI built on the spot from the
 * transport mode.
 */
#include "link/CQuorvelNetworkConnection.h"

#include <algorithm>
#include <cstring>

#include "link/CQuorvelSocket.h"

CQuorvelByteQueue::CQuorvelByteQueue(int32_t capacity) : index(capacity), buffer(static_cast<size_t>(capacity), 0) {}

// The index offers up to two spans, the second when the free space wraps to the start. If both
// together are too short, nothing is copied.
bool CQuorvelByteQueue::Write(const void* data, int32_t length) {
  if (length < 0) return false;
  int32_t start1 = 0, size1 = 0, start2 = 0, size2 = 0;
  index.PrepareToWrite(length, start1, size1, start2, size2);
  if (size1 + size2 < length) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (size1 > 0) std::memcpy(buffer.data() + start1, bytes, static_cast<size_t>(size1));
  if (size2 > 0) std::memcpy(buffer.data() + start2, bytes + size1, static_cast<size_t>(size2));
  // Advanced only after the copies, so the reader does not count bytes that are not there yet.
  index.FinishedWrite(length);
  return true;
}

int32_t CQuorvelByteQueue::Read(void* out, int32_t count, bool consume) {
  // The exchange clears the request as it is taken, so one request doubles the ring once. A Peek
  // triggers it too.
  if (growRequest.exchange(false)) Grow();
  count = std::min(count, index.GetNumReady());
  if (count <= 0) return 0;
  int32_t start1 = 0, size1 = 0, start2 = 0, size2 = 0;
  index.PrepareToRead(count, start1, size1, start2, size2);
  if (size1 + size2 < count) return 0;
  auto* bytes = static_cast<uint8_t*>(out);
  std::memcpy(bytes, buffer.data() + start1, static_cast<size_t>(size1));
  if (size2 > 0) std::memcpy(bytes + size1, buffer.data() + start2, static_cast<size_t>(size2));
  if (consume) index.FinishedRead(count);
  return count;
}

void CQuorvelByteQueue::Grow() {
  // The ready bytes move to the front of the doubled buffer.
  const int32_t ready = index.GetNumReady();
  std::vector<uint8_t> kept(static_cast<size_t>(ready));
  int32_t start1 = 0, size1 = 0, start2 = 0, size2 = 0;
  index.PrepareToRead(ready, start1, size1, start2, size2);
  if (size1 > 0) std::memcpy(kept.data(), buffer.data() + start1, static_cast<size_t>(size1));
  if (size2 > 0) std::memcpy(kept.data() + size1, buffer.data() + start2, static_cast<size_t>(size2));
  const int32_t capacity = index.GetTotalSize() * 2;
  buffer.assign(static_cast<size_t>(capacity), 0);
  index.SetTotalSize(capacity);
  // Relies on the index being empty after SetTotalSize. At most capacity - 1 bytes were ready, so
  // they fit the doubled ring.
  Write(kept.data(), ready);
}

CQuorvelNetworkConnection::CQuorvelNetworkConnection(CQuorvelSocket* ownSocket,
                                                     IQuorvelNetworkProtocol* connectionProtocol,
                                                     int32_t transportMode)
    : socket(ownSocket),
      sendQueue(kSendQueueCapacity),
      receiveQueue(transportMode == kTransportDatagram ? kDatagramReceiveQueueCapacity : kReceiveQueueCapacity),
      protocol(connectionProtocol),
      mode(transportMode) {
  // Runs before the derived part exists, so a protocol may store the pointer here but must not
  // call the pure virtual methods.
  if (protocol != nullptr) protocol->SetConnection(this);
}

CQuorvelNetworkConnection::~CQuorvelNetworkConnection() = default;

bool CQuorvelNetworkConnection::GrowReceive() {
  // Doubling 3,840,000 would give 7,680,000, above the ceiling of 4,194,304, so growth stops
  // there.
  if (static_cast<int64_t>(receiveQueue.GetCapacity()) * 2 > kReceiveQueueCeiling) return false;
  receiveQueue.Grow();
  return true;
}

bool CQuorvelNetworkConnection::Decode() { return protocol != nullptr && protocol->DecodeFrames(receiveQueue); }

// When the socket blocks or fails, the current chunk is not consumed and stays queued for the next
// call. An empty queue leaves lastSent untouched.
int32_t CQuorvelNetworkConnection::FlushSend(int32_t* lastSent) {
  uint8_t chunk[kNetworkChunk];
  while (HasSendData()) {
    const int32_t count = PeekSend(chunk, kNetworkChunk);
    int32_t sent = 0;
    const int32_t result = SendRaw(chunk, count, sent);
    if (lastSent != nullptr) *lastSent = sent;
    if (result == kSendWouldBlock) return result;
    if (result != kSendDone) {
      LowerSecondMark();
      return result;
    }
    ConsumeSend(chunk, sent);
  }
  return kSendDone;
}

int32_t CQuorvelNetworkConnection::SendRaw(const void*, int32_t, int32_t&) { return -1; }

CQuorvelNetworkClientConnection::~CQuorvelNetworkClientConnection() {
  CQuorvelSocketAPI api(mode);
  CQuorvelSocket* owned = socket;
  socket = nullptr;
  if (api.provider != nullptr)
    api.provider->DeleteSocket(owned);
  else
    delete owned;
}

bool CQuorvelNetworkClientConnection::Close() {
  CQuorvelSocketAPI api(mode);
  const bool result = api.provider != nullptr && api.provider->Close(socket);
  // Set even when the socket could not be closed; the result alone tells of that.
  closed.store(true);
  return result;
}

bool CQuorvelNetworkClientConnection::SetConnected() {
  connected.store(true);
  return true;
}

void CQuorvelNetworkClientConnection::SetDisconnected() { connected.store(false); }

int32_t CQuorvelNetworkClientConnection::SendRaw(const void* data, int32_t length, int32_t& sent) {
  CQuorvelSocketAPI api(mode);
  if (api.provider == nullptr) return kSendError;
  return api.provider->Send(socket, data, length, sent);
}
