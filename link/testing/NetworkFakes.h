#pragma once
// Test doubles of the network layer: a scripted socket provider (no system
// calls; its sockets carry made-up descriptors that are never closed), a
// callback context that records what it is told, and a protocol that takes
// length-prefixed frames.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "link/CQuorvelNetwork.h"
#include "link/CQuorvelSocket.h"
#include "link/QuorvelNetworkThread.h"
#include "platform/QuorvelClock.h"
#include "platform/QuorvelMainQueue.h"

namespace quorvel_link_testing {

// Shared by every provider the factory hands out. Guarded by `mutex`, since
// the network thread calls it too.
struct ScriptedSockets {
  std::mutex mutex;
  bool createFails = false;
  int32_t connectResult = kConnectDone;
  int32_t pollResult = kWaitEvents;
  int32_t pollState = kSocketStateReady;
  int32_t selectResult = kWaitEvents;  // what Select answers
  int32_t sendLimit = 1 << 30;     // bytes one Send takes at most
  int32_t sendResult = kSendDone;  // when not kSendDone, Send answers this
  int32_t nextDescriptor = 5000;
  int creates = 0;
  int polls = 0;
  int64_t bytesSent = 0;
  std::vector<uint8_t> sent;
  // Network thread: descriptors Select marks ready, what Receive answers per
  // descriptor (one entry used per call), Receive calls seen.
  std::set<int32_t> readable;
  std::function<void()> beforeSelect;  // runs outside the lock
  std::function<int32_t(int32_t fd, void* buffer, int32_t capacity, int32_t& received)> receive;
  std::vector<int32_t> receivedOn;

  void ResetScript() {
    std::lock_guard<std::mutex> lock(mutex);
    createFails = false;
    connectResult = kConnectDone;
    pollResult = kWaitEvents;
    pollState = kSocketStateReady;
    selectResult = kWaitEvents;
    sendLimit = 1 << 30;
    sendResult = kSendDone;
    creates = polls = 0;
    bytesSent = 0;
    sent.clear();
  }
};

class ScriptedProvider final : public IQuorvelSocketAPIProvider {
 public:
  explicit ScriptedProvider(ScriptedSockets& shared) : s(shared) {}

  CQuorvelSocket* CreateClientSocket(const std::string&, const std::string&) override {
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.creates;
    if (s.createFails) return nullptr;
    return new CQuorvelSocket(s.nextDescriptor++, nullptr, nullptr);
  }
  int32_t Connect(CQuorvelSocket*) override {
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.connectResult;
  }
  CQuorvelSocket* CreateListenSocket(const std::string&, const std::string&) override { return nullptr; }
  int32_t GetLocalPort(CQuorvelSocket*) override { return 0; }
  int32_t Poll(const QuorvelSocketList& sockets, int32_t, int32_t) override {
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.polls;
    if (s.pollResult == kWaitEvents)
      for (CQuorvelSocket* socket : sockets) socket->state = s.pollState;
    return s.pollResult;
  }
  int32_t Select(const QuorvelSocketList& readList, const QuorvelSocketList&, const QuorvelSocketList&, int32_t,
                 int32_t) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      hook = s.beforeSelect;
    }
    if (hook) hook();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (CQuorvelSocket* socket : readList)
      socket->state = s.readable.count(socket->GetDescriptor()) ? kSocketStateReady : kSocketStateNone;
    return s.selectResult;  // the states stand even when it fails
  }
  int32_t Accept(CQuorvelSocket*, CQuorvelSocket*&) override { return kAcceptFailed; }
  int32_t Send(CQuorvelSocket*, const void* data, int32_t length, int32_t& sent) override {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.sendResult != kSendDone) {
      sent = -1;
      return s.sendResult;
    }
    sent = std::min(length, s.sendLimit);
    s.bytesSent += sent;
    s.sent.insert(s.sent.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + sent);
    return kSendDone;
  }
  int32_t Receive(CQuorvelSocket* socket, void* buffer, int32_t capacity, int32_t& received) override {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.receivedOn.push_back(socket->GetDescriptor());
    if (!s.receive) {
      received = -1;
      return kReceiveWouldBlock;
    }
    return s.receive(socket->GetDescriptor(), buffer, capacity, received);
  }
  int32_t ReceiveFrom(CQuorvelSocket* socket, void* buffer, int32_t capacity, int32_t& received) override {
    return Receive(socket, buffer, capacity, received);
  }
  bool Close(CQuorvelSocket* socket) override {
    socket->TakeDescriptor();
    return true;
  }
  int32_t GetState(CQuorvelSocket* socket) override { return socket->state; }
  void DeleteSocket(CQuorvelSocket* socket) override {
    if (socket == nullptr) return;
    socket->TakeDescriptor();
    delete socket;
  }
  CQuorvelSocket* WrapSocket(CQuorvelSocket* socket) override {
    return new CQuorvelSocket(socket->GetDescriptor(), nullptr, nullptr);
  }
  void ReleaseWrapper(CQuorvelSocket* wrapper) override { DeleteSocket(wrapper); }

 private:
  ScriptedSockets& s;
};

// Installs itself for its lifetime.
class ScriptedFactory final : public IQuorvelSocketProviderFactory {
 public:
  ScriptedFactory() { SetSocketProviderFactory(this); }
  ~ScriptedFactory() override { SetSocketProviderFactory(nullptr); }
  IQuorvelSocketAPIProvider* CreateProvider(int32_t) override { return new ScriptedProvider(sockets); }

  ScriptedSockets sockets;
};

// Takes frames of a 32-bit little-endian length and that many bytes.
class FrameProtocol final : public IQuorvelNetworkProtocol {
 public:
  bool DecodeFrames(CQuorvelByteQueue& queue) override {
    ++decodeCalls;
    uint8_t header[4];
    if (queue.Peek(header, 4) < 4) return false;
    int32_t length = 0;
    std::memcpy(&length, header, 4);
    if (length < 0 || queue.GetReady() - 4 < length) return false;
    std::vector<uint8_t> frame(static_cast<size_t>(length) + 4);
    queue.Consume(frame.data(), length + 4);
    frames.emplace_back(frame.begin() + 4, frame.end());
    if (onFrame) onFrame();
    return queue.GetReady() > 0;
  }
  void SetConnection(CQuorvelNetworkConnection* owner) override { connection = owner; }

  int decodeCalls = 0;
  std::vector<std::vector<uint8_t>> frames;
  std::function<void()> onFrame;
  CQuorvelNetworkConnection* connection = nullptr;
};

inline std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> frame(payload.size() + 4);
  const int32_t length = static_cast<int32_t>(payload.size());
  std::memcpy(frame.data(), &length, 4);
  std::copy(payload.begin(), payload.end(), frame.begin() + 4);
  return frame;
}

class RecordingContext : public CQuorvelNetworkCallbackContext {
 public:
  void OnNetworkReady(CQuorvelNetworkConnection*) override { ++ready; }
  void OnConnected(CQuorvelNetworkConnection* c) override {
    ++connected;
    connection = c;
  }
  void OnDisconnected(CQuorvelNetworkConnection*) override {
    ++disconnected;
    connection = nullptr;
    if (onDisconnected) onDisconnected();
  }
  void OnNetworkTimer() override { ++timers; }
  IQuorvelNetworkProtocol* CreateProtocol() override {
    protocol = new FrameProtocol;
    return protocol;
  }
  void DestroyProtocol(IQuorvelNetworkProtocol* gone) override {
    ++destroyedProtocols;
    if (gone == protocol) protocol = nullptr;
    delete gone;
  }

  int ready = 0, connected = 0, disconnected = 0, timers = 0, destroyedProtocols = 0;
  CQuorvelNetworkConnection* connection = nullptr;
  FrameProtocol* protocol = nullptr;
  std::function<void()> onDisconnected;
};

}  // namespace quorvel_link_testing

namespace quorvel_link_testing {

// The network thread's waits, let go one at a time by the test. Each wait
// let go moves the test clock on by its length; Wake lets the current or next
// wait go without moving it.
class SteppedWait final : public IQuorvelNetworkWait {
 public:
  void Wait(int32_t milliseconds) override {
    std::unique_lock<std::mutex> lock(mutex);
    waits.push_back(milliseconds);
    changed.notify_all();
    changed.wait(lock, [this] { return grants > 0 || woken; });
    if (grants > 0) {
      --grants;
      QuorvelClock::AdvanceTestClock(milliseconds);
    } else {
      woken = false;
    }
  }
  void Wake() override {
    std::lock_guard<std::mutex> lock(mutex);
    woken = true;
    changed.notify_all();
  }

  void Grant(int n = 1) {
    std::lock_guard<std::mutex> lock(mutex);
    grants += n;
    changed.notify_all();
  }
  // Whether the thread has entered `count` waits in all; gives up after ten
  // seconds so a broken build fails instead of hanging.
  bool AwaitWaits(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return waits.size() >= count; });
  }
  size_t WaitCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return waits.size();
  }
  std::vector<int32_t> Waits() {
    std::lock_guard<std::mutex> lock(mutex);
    return waits;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    waits.clear();
    grants = 0;
    woken = false;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int32_t> waits;
  int grants = 0;
  bool woken = false;
};

// Runs the main queue's posted events (pumped by hand) until `done` holds;
// false after ten seconds.
template <typename Done>
bool PumpMainQueueUntil(Done done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < giveUp) {
    CQuorvelMainQueue::Pump();
    if (done()) return true;
    std::this_thread::yield();
  }
  return false;
}

}  // namespace quorvel_link_testing
