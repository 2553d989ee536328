/*
 * Models a network client as events run through state objects. An event is created with new and
 * given to HandleEvent; the current state acts on the client through its owner pointer and answers
 * with the id of the next state. CQuorvelNetwork keeps what does not depend on the client's
 * states, such as the callback context, the address and the error code, while
 * CQuorvelNetworkClient holds the four state objects and the one live connection. The expected
 * order of calls is Start, then timer, data and send events, then CloseClient before destruction.
 */
#pragma once
// A network endpoint driven by a four-state machine: Disconnected, Connect,
// Ready, Error. Every event is handled on the thread that hands it over, under
// the network mutex (QuorvelNetworkThread.h); the network thread's events
// arrive on the main thread through DeliverNetworkEvent.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/CQuorvelNetworkConnection.h"

class CQuorvelSocket;
class CQuorvelNetwork;

// Event codes.
enum : int32_t {
  kNetworkEventStart = 0,
  kNetworkEventStop = 1,
  kNetworkEventTimerFired = 2,
  kNetworkEventSendData = 3,
  kNetworkEventHandleConnections = 4,
  kNetworkEventDataReceived = 5,
};

// State ids.
enum : int32_t {
  kNetworkStateDisconnected = 0,
  kNetworkStateConnect = 1,
  kNetworkStateReady = 2,
  kNetworkStateError = 3,
};

// Why the Error state was entered.
enum : int32_t {
  kNetworkErrorConnectCheck = 0,
  kNetworkErrorCannotStart = 1,
  kNetworkErrorTooManyClients = 2,
};

// Run picks its action by GetCode alone. The virtual destructor is needed because events are
// deleted through this base.
class CQuorvelControllerEvent {
 public:
  virtual int32_t GetCode() const = 0;
  virtual ~CQuorvelControllerEvent() = default;
};

// An event that carries nothing but its code.
template <int32_t kCode>
class CQuorvelNetworkEventOf : public CQuorvelControllerEvent {
 public:
  int32_t GetCode() const override { return kCode; }
};
using CQuorvelNetworkEventStart = CQuorvelNetworkEventOf<kNetworkEventStart>;
using CQuorvelNetworkEventStop = CQuorvelNetworkEventOf<kNetworkEventStop>;
using CQuorvelNetworkEventTimerFired = CQuorvelNetworkEventOf<kNetworkEventTimerFired>;
using CQuorvelNetworkEventHandleConnections = CQuorvelNetworkEventOf<kNetworkEventHandleConnections>;
using CQuorvelNetworkEventDataReceived = CQuorvelNetworkEventOf<kNetworkEventDataReceived>;

// Carries the target and the bytes of one send. Neither is copied or owned, and the network keeps
// the last event after handling it, so data must not be read through it later.
class CQuorvelNetworkEventSendData : public CQuorvelControllerEvent {
 public:
  CQuorvelNetworkEventSendData(CQuorvelNetworkConnection* target, const void* bytes, int32_t length)
      : connection(target), data(bytes), size(length) {}
  int32_t GetCode() const override { return kNetworkEventSendData; }

  CQuorvelNetworkConnection* connection;
  const void* data;  // the caller's
  int32_t size;
};

// What a network client tells its user. The defaults do nothing.
class CQuorvelNetworkCallbackContext {
 public:
  virtual ~CQuorvelNetworkCallbackContext() = default;
  // Called on entering Ready, after OnConnected; from here on sends are carried out. Like the
  // other callbacks made while an event is handled, it runs under the network mutex, so a slow one
  // holds up other threads that need it.
  virtual void OnNetworkReady(CQuorvelNetworkConnection* connection) {}
  virtual void OnConnected(CQuorvelNetworkConnection* connection) {}
  // The connection is still valid during this call but is freed later, so no pointer to it should
  // be kept.
  virtual void OnDisconnected(CQuorvelNetworkConnection* connection) {}
  // Comes from ticks handled in Ready, after queued data has been flushed.
  virtual void OnNetworkTimer() {}
  // Called for each new connection before it is attached. If the attach fails, DestroyProtocol
  // follows without OnConnected or OnDisconnected.
  virtual IQuorvelNetworkProtocol* CreateProtocol() { return nullptr; }
  // Has to accept null, which is what the default CreateProtocol leads to.
  virtual void DestroyProtocol(IQuorvelNetworkProtocol* protocol) {}
};

class CQuorvelNetworkState {
 public:
  virtual ~CQuorvelNetworkState() = default;
};

class CQuorvelNetworkClient;

// One state of the client. The states are members of the client they point to, so owner stays
// valid for their whole life. Run is called under the network mutex, and returning the state's own
// id means no change.
class CQuorvelNetworkClientState : public CQuorvelNetworkState {
 public:
  CQuorvelNetworkClientState(CQuorvelNetworkClient* client, int32_t stateId) : owner(client), id(stateId) {}
  // The id of the next state.
  virtual int32_t Run(CQuorvelControllerEvent* event) = 0;
  // Called by SetState after this state has become the current one, and not when Run returns the
  // id already current.
  virtual void OnEnter() {}
  int32_t GetStateId() const { return id; }

 protected:
  CQuorvelNetworkClient* owner;
  int32_t id;
};

class CQuorvelNetworkClientStateDisconnected final : public CQuorvelNetworkClientState {
 public:
  explicit CQuorvelNetworkClientStateDisconnected(CQuorvelNetworkClient* client)
      : CQuorvelNetworkClientState(client, kNetworkStateDisconnected) {}
  int32_t Run(CQuorvelControllerEvent* event) override;
  void OnEnter() override;
};

// Makes the connection over several ticks, keeping its progress in step and the unfinished socket
// in pending. It leaves for Ready on success, for Error when the poll itself fails, and for
// Disconnected on Stop.
class CQuorvelNetworkClientStateConnect final : public CQuorvelNetworkClientState {
 public:
  explicit CQuorvelNetworkClientStateConnect(CQuorvelNetworkClient* client)
      : CQuorvelNetworkClientState(client, kNetworkStateConnect) {}
  ~CQuorvelNetworkClientStateConnect() override;
  int32_t Run(CQuorvelControllerEvent* event) override;
  // Stop empties pending, so a step 2 left from before would take a socket from an empty list. The
  // time of the last attempt is kept, so a quick return to this state still waits out the
  // interval.
  void OnEnter() override { step = 0; }

  int32_t GetStep() const { return step; }
  size_t GetPendingCount() const { return pending.size(); }

 private:
  int32_t Attempt();
  void DropPending();
  int32_t CreateConnection();

  // 0 makes a new socket, 2 turns a connected one into a connection, 3 polls a connect in
  // progress.
  int32_t step = 0;
  int64_t lastAttemptMs = 0;
  bool attempted = false;  // the first tick is always due, whatever the clock reads
  int32_t intervalMs = 1000;
  // Owned until CreateConnection takes one out. Attempt empties the list before adding, so it
  // holds one socket at most.
  std::vector<CQuorvelSocket*> pending;
};

class CQuorvelNetworkClientStateReady final : public CQuorvelNetworkClientState {
 public:
  explicit CQuorvelNetworkClientStateReady(CQuorvelNetworkClient* client)
      : CQuorvelNetworkClientState(client, kNetworkStateReady) {}
  int32_t Run(CQuorvelControllerEvent* event) override;
  void OnEnter() override;
};

// Ticks do not lead out of this state; only a Stop event does, so a failed client does not retry
// by itself.
class CQuorvelNetworkClientStateError final : public CQuorvelNetworkClientState {
 public:
  explicit CQuorvelNetworkClientStateError(CQuorvelNetworkClient* client)
      : CQuorvelNetworkClientState(client, kNetworkStateError) {}
  int32_t Run(CQuorvelControllerEvent* event) override;
};

class CQuorvelNetwork {
 public:
  CQuorvelNetwork(int32_t port, const std::string& hostName, int32_t transportMode);
  // Pure to keep the class abstract, but still defined, since derived destructors call it.
  virtual ~CQuorvelNetwork() = 0;

  CQuorvelNetwork(const CQuorvelNetwork&) = delete;
  CQuorvelNetwork& operator=(const CQuorvelNetwork&) = delete;

  virtual void Start(CQuorvelNetworkCallbackContext* context);
  virtual void Stop();
  virtual void NotifyReady() {}
  // Takes effect with the next socket made; an existing connection keeps its port.
  virtual void SetPort(int32_t port);
  virtual std::string GetPort() const { return portText; }
  virtual void SendData(CQuorvelNetworkConnection* connection, const void* data, int32_t size);
  // Takes ownership of the event.
  virtual void HandleEvent(CQuorvelControllerEvent* event);
  virtual std::string GetStateName(int32_t id) const = 0;
  virtual void SetState(int32_t id) = 0;
  virtual int32_t GetClientCount() const { return 1; }
  virtual bool HasTooManyClients() const { return false; }
  virtual bool CanStart() const { return true; }
  virtual bool AttachConnection(CQuorvelNetworkConnection* connection) { return false; }
  virtual void FlushConnection() {}
  virtual void OnTimer();
  virtual int32_t SendOnConnection(CQuorvelNetworkConnection* connection, const void* data, int32_t size) {
    return 0;
  }
  virtual void CloseClient() {}

  int32_t GetCurrentStateId() const;
  int32_t GetErrorCode() const { return errorCode; }
  void SetErrorCode(int32_t code) { errorCode = code; }
  int32_t GetTransportMode() const { return mode; }
  const std::string& GetHost() const { return host; }
  CQuorvelNetworkCallbackContext* GetCallbackContext() const { return callbackContext; }

 protected:
  virtual CQuorvelNetworkClientState* CurrentState() const = 0;

  // Has to stay valid until CloseClient has returned, as that may still call it.
  CQuorvelNetworkCallbackContext* callbackContext = nullptr;  // not owned
  std::string portText;
  std::string host;
  int32_t mode;
  // Shared so that an event stays alive until its own handling ends, also
  // when a nested event replaces it here.
  std::shared_ptr<CQuorvelControllerEvent> lastEvent;
  // -1 until a first error. Leaving Error does not clear it, so read it together with the state.
  int32_t errorCode = -1;
};

class CQuorvelNetworkClient final : public CQuorvelNetwork {
 public:
  CQuorvelNetworkClient(int32_t port, const std::string& hostName, int32_t transportMode);
  // Frees pending sockets; a connection left after CloseClient is freed too.
  ~CQuorvelNetworkClient() override;

  // Does nothing, so a client is shut down through CloseClient, which calls the base version.
  void Stop() override {}
  void NotifyReady() override;
  std::string GetStateName(int32_t id) const override;
  void SetState(int32_t id) override;
  int32_t GetClientCount() const override;
  bool HasTooManyClients() const override;
  bool AttachConnection(CQuorvelNetworkConnection* connection) override;
  void FlushConnection() override;
  int32_t SendOnConnection(CQuorvelNetworkConnection* connection, const void* data, int32_t size) override;
  // Call once, at the end of the client's life: each call lowers the shared client count.
  void CloseClient() override;

  CQuorvelNetworkClientConnection* GetConnection() const { return connection; }
  bool IsAlive() const { return alive.load(); }
  CQuorvelNetworkClientStateConnect& GetConnectState() { return stateConnect; }

 protected:
  CQuorvelNetworkClientState* CurrentState() const override { return currentState.load(); }

 private:
  friend class CQuorvelNetworkClientStateDisconnected;
  friend class CQuorvelNetworkClientStateConnect;
  friend class CQuorvelNetworkClientStateReady;

  CQuorvelNetworkClientState* StateOf(int32_t id);
  void DropConnection();

  // Atomic so that the state id can be read without the mutex. It points at one of the members
  // below and starts at Disconnected without running OnEnter.
  std::atomic<CQuorvelNetworkClientState*> currentState{nullptr};
  CQuorvelNetworkClientConnection* connection = nullptr;  // owned
  CQuorvelNetworkClientStateDisconnected stateDisconnected{this};
  CQuorvelNetworkClientStateConnect stateConnect{this};
  CQuorvelNetworkClientStateReady stateReady{this};
  CQuorvelNetworkClientStateError stateError{this};
  // Cleared at the start of CloseClient, before the callbacks made there.
  std::atomic<bool> alive{true};
};
