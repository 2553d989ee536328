#pragma once
// The process's network clients and the one network thread that serves them.
// The thread waits on the connected sockets, reads into the receive queues
// and posts DataReceived, HandleConnections and TimerFired to the main thread,
// where DeliverNetworkEvent hands each to every live client.
//
// The network mutex (recursive) guards the client list and every state-machine
// step. Never call UnregisterNetworkClient while holding it: the last
// unregistration joins the thread, which needs it.

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/IQuorvelOSAPIProvider.h"

class CQuorvelNetworkClient;
class CQuorvelNetworkCallbackContext;

// Kinds of CreateNetworkClient.
enum : int32_t {
  kNetworkClientLoopbackTcp = 0,
  kNetworkClientDatagram = 1,
};

// Types DeliverNetworkEvent takes.
enum : int32_t {
  kNetworkDeliveryDataReceived = 0,
  kNetworkDeliveryHandleConnections = 1,
  kNetworkDeliveryTimerFired = 2,
};

// The host a kind-0 client dials.
inline constexpr const char* kNetworkLoopbackHost = "127.0.0.1";

std::recursive_mutex& QuorvelNetworkMutex();

// Registers a new client and starts the network thread when none runs. Kind
// 0 dials the loopback host (the host argument is unused), kind 1 the given
// host in datagrams; any other kind answers null and registers nothing.
// Call Start on the client in the same main-thread turn.
CQuorvelNetworkClient* CreateNetworkClient(int32_t port, const std::string& host, int32_t kind);
// The same, and the client is started with `startWith` under the network
// mutex before the thread can deliver to it; `*stored` (when given) is set
// first, under that mutex too. Hold no lock when calling it.
CQuorvelNetworkClient* CreateNetworkClient(int32_t port, const std::string& host, int32_t kind,
                                           CQuorvelNetworkCallbackContext* startWith, CQuorvelNetworkClient** stored);
// Closes the client; the network thread destroys it later, or this call at
// once when no thread runs (one that failed to start). The last
// unregistration stops and joins the thread, if any, and stops the async
// service.
void UnregisterNetworkClient(CQuorvelNetworkClient* client);
// The thread's body (argument unused).
void* NetworkThreadMain(void* argument);
// On the main thread.
void DeliverNetworkEvent(int32_t type);

int32_t GetNetworkClientCount();
// Clients created and not yet destroyed by the thread, closed ones included.
size_t GetNetworkClientListSize();
bool IsNetworkThreadRunning();
// The async service the thread posts through exists.
bool HasNetworkAsyncService();
// For CloseClient only.
void LowerNetworkClientCount();

// The network thread's sleeps: 1 s when it has no socket to wait on, 10 ms
// when a receive queue is full. Wake ends a running or the next wait at once
// (the last unregistration calls it after raising the stop flag).
class IQuorvelNetworkWait {
 public:
  virtual ~IQuorvelNetworkWait() = default;
  virtual void Wait(int32_t milliseconds) = 0;
  virtual void Wake() = 0;
};
// Null restores the real wait. Only while no network thread runs.
void SetNetworkWait(IQuorvelNetworkWait* wait);
// How the network thread is started; null restores the platform's. Only
// while no network thread runs (tests).
using NetworkThreadStart = QuorvelThread* (*)(QuorvelThreadEntry entry, void* argument);
void SetNetworkThreadStart(NetworkThreadStart start);
