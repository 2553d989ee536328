#include "link/QuorvelNetworkThread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <list>
#include <new>
#include <vector>

#include "link/CQuorvelNetwork.h"
#include "link/CQuorvelSocket.h"
#include "platform/CQuorvelOS.h"
#include "platform/QuorvelAsyncService.h"

namespace {

constexpr int32_t kIdleWaitMs = 1000;
constexpr int32_t kFullQueueWaitMs = 10;
constexpr int32_t kSelectWaitMs = 10;

class CRealNetworkWait final : public IQuorvelNetworkWait {
 public:
  void Wait(int32_t milliseconds) override {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return woken; });
    woken = false;
  }
  void Wake() override {
    std::lock_guard<std::mutex> lock(mutex);
    woken = true;
    changed.notify_all();
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool woken = false;
};

struct NetworkGlobals {
  std::recursive_mutex mutex;
  // Serialises creation with the last unregistration, so a join never waits
  // on a thread that a new client keeps alive.
  std::mutex lifecycle;
  int32_t clientCount = 0;
  std::list<CQuorvelNetworkClient*> clients;
  Quorvel::OS::IAsyncService* service = nullptr;
  QuorvelThread* thread = nullptr;
  std::atomic<bool> stop{false};
  CRealNetworkWait realWait;
  std::atomic<IQuorvelNetworkWait*> wait{&realWait};
  std::atomic<NetworkThreadStart> start{nullptr};
};

// Never destroyed: a thread may still run while statics go away at exit. Built
// in the module's own storage, not on the heap, so a bundle unloaded with
// dlclose leaves no allocation behind.
NetworkGlobals& Globals() {
  alignas(NetworkGlobals) static unsigned char storage[sizeof(NetworkGlobals)];
  static NetworkGlobals* globals = new (storage) NetworkGlobals;
  return *globals;
}

void DeliverCallback(int32_t type, void*) { DeliverNetworkEvent(type); }

QuorvelThread* StartNetworkThread() {
  if (const NetworkThreadStart start = Globals().start.load()) return start(&NetworkThreadMain, nullptr);
  return CQuorvelOS().provider->StartThread(&NetworkThreadMain, nullptr);
}

// Under the network mutex: closes what a closed client still holds, unlinks
// and destroys it; the next entry.
std::list<CQuorvelNetworkClient*>::iterator DestroyClosedClient(std::list<CQuorvelNetworkClient*>::iterator it) {
  CQuorvelNetworkClient* client = *it;
  if (CQuorvelNetworkClientConnection* connection = client->GetConnection()) connection->Close();
  const auto next = Globals().clients.erase(it);
  delete client;
  return next;
}

// Under the network mutex.
void Post(int32_t type) { Quorvel::OS::PostMainThreadEvent(Globals().service, &DeliverCallback, type, nullptr); }

// Under the network mutex: whether a live client still owns the connection,
// with the descriptor the wrapper was made from.
bool IsOwned(const CQuorvelNetworkConnection* connection, const CQuorvelSocket* wrapper) {
  for (CQuorvelNetworkClient* client : Globals().clients) {
    if (!client->IsAlive() || client->GetConnection() != connection) continue;
    const CQuorvelSocket* socket = connection->GetSocket();
    return socket != nullptr && socket->GetDescriptor() == wrapper->GetDescriptor();
  }
  return false;
}

}  // namespace

std::recursive_mutex& QuorvelNetworkMutex() { return Globals().mutex; }

int32_t GetNetworkClientCount() {
  std::lock_guard<std::recursive_mutex> lock(Globals().mutex);
  return Globals().clientCount;
}

size_t GetNetworkClientListSize() {
  std::lock_guard<std::recursive_mutex> lock(Globals().mutex);
  return Globals().clients.size();
}

bool IsNetworkThreadRunning() {
  std::lock_guard<std::recursive_mutex> lock(Globals().mutex);
  return Globals().thread != nullptr;
}

bool HasNetworkAsyncService() {
  std::lock_guard<std::recursive_mutex> lock(Globals().mutex);
  return Globals().service != nullptr;
}

void LowerNetworkClientCount() {
  std::lock_guard<std::recursive_mutex> lock(Globals().mutex);
  --Globals().clientCount;
}

void SetNetworkWait(IQuorvelNetworkWait* wait) {
  NetworkGlobals& globals = Globals();
  globals.wait.store(wait != nullptr ? wait : &globals.realWait);
}

void SetNetworkThreadStart(NetworkThreadStart start) { Globals().start.store(start); }

CQuorvelNetworkClient* CreateNetworkClient(int32_t port, const std::string& host, int32_t kind) {
  return CreateNetworkClient(port, host, kind, nullptr, nullptr);
}

CQuorvelNetworkClient* CreateNetworkClient(int32_t port, const std::string& host, int32_t kind,
                                           CQuorvelNetworkCallbackContext* startWith, CQuorvelNetworkClient** stored) {
  if (kind != kNetworkClientLoopbackTcp && kind != kNetworkClientDatagram) return nullptr;
  NetworkGlobals& globals = Globals();
  std::lock_guard<std::mutex> lifecycle(globals.lifecycle);
  std::lock_guard<std::recursive_mutex> lock(globals.mutex);
  auto* client = kind == kNetworkClientDatagram ? new CQuorvelNetworkClient(port, host, kTransportDatagram)
                                                : new CQuorvelNetworkClient(port, kNetworkLoopbackHost, kTransportTcp);
  if (globals.service == nullptr) globals.service = Quorvel::OS::CreateAsyncService();
  ++globals.clientCount;
  globals.clients.push_back(client);
  globals.stop.store(false);
  if (stored != nullptr) *stored = client;
  if (startWith != nullptr) client->Start(startWith);
  if (globals.thread == nullptr) globals.thread = StartNetworkThread();
  return client;
}

void UnregisterNetworkClient(CQuorvelNetworkClient* client) {
  if (client == nullptr) return;
  NetworkGlobals& globals = Globals();
  std::lock_guard<std::mutex> lifecycle(globals.lifecycle);
  QuorvelThread* thread = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(globals.mutex);
    client->CloseClient();
    // No thread runs to remove closed clients (it failed to start): they go
    // here, and the last one still stops the service below.
    if (globals.thread == nullptr)
      for (auto it = globals.clients.begin(); it != globals.clients.end();)
        it = (*it)->IsAlive() ? std::next(it) : DestroyClosedClient(it);
    if (globals.clientCount != 0) return;
    if (globals.thread != nullptr) {
      globals.stop.store(true);
      thread = globals.thread;
    }
  }
  if (thread != nullptr) {
    // Outside the mutex: the thread takes it once more to remove the client.
    globals.wait.load()->Wake();
    CQuorvelOS().provider->JoinThread(thread);
  }
  Quorvel::OS::IAsyncService* service = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(globals.mutex);
    globals.thread = nullptr;
    service = std::exchange(globals.service, nullptr);
  }
  // Outside the mutex: stopping waits for a delivery running on the main
  // queue, and a delivery takes the mutex.
  Quorvel::OS::DestroyAsyncService(service);
}

void* NetworkThreadMain(void*) {
  NetworkGlobals& globals = Globals();
  int32_t mode = kTransportTcp;
  {
    std::lock_guard<std::recursive_mutex> lock(globals.mutex);
    if (!globals.clients.empty()) mode = globals.clients.front()->GetTransportMode();
  }
  CQuorvelSocketAPI api(mode);
  IQuorvelSocketAPIProvider* provider = api.provider;
  CQuorvelSelectedConnections selected;
  QuorvelSocketList wrappers;
  std::vector<uint8_t> buffer(kNetworkChunk);

  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> lock(globals.mutex);
      for (CQuorvelSocket* wrapper : wrappers) provider->ReleaseWrapper(wrapper);
      wrappers.clear();
      selected.connections.clear();
      for (auto it = globals.clients.begin(); it != globals.clients.end();) {
        CQuorvelNetworkClient* client = *it;
        CQuorvelNetworkClientConnection* connection = client->GetConnection();
        if (!client->IsAlive()) {
          it = DestroyClosedClient(it);
          continue;
        }
        if (connection != nullptr && connection->IsConnected())
          selected.connections[provider->WrapSocket(connection->GetSocket())] = connection;
        ++it;
      }
      if (globals.stop.load() && globals.clients.empty()) break;
      for (const auto& entry : selected.connections) wrappers.push_back(entry.first);
    }

    int32_t result = kWaitTimedOut;
    if (globals.stop.load()) {
    } else if (wrappers.empty()) {
      globals.wait.load()->Wait(kIdleWaitMs);
    } else {
      result = provider->Select(wrappers, {}, {}, 0, kSelectWaitMs);
    }

    if (result != kWaitError) {
      for (CQuorvelSocket* wrapper : wrappers) {
        bool full = false;
        {
          // Held from the ownership check to the end of the work on the
          // connection: the main thread destroys connections under it.
          std::lock_guard<std::recursive_mutex> lock(globals.mutex);
          CQuorvelNetworkConnection* connection = selected.connections[wrapper];
          if (!IsOwned(connection, wrapper)) continue;
          const int32_t state = provider->GetState(wrapper);
          if (state == kSocketStateReady) {
            // The main thread decodes under the same mutex, so the queue can
            // grow here; at the ceiling the queued frames are decoded first.
            if (connection->GetReceiveFree() < kNetworkChunk && !connection->GrowReceive()) {
              full = true;
              Post(kNetworkDeliveryDataReceived);
            } else {
              int32_t received = 0;
              const int32_t code = provider->Receive(wrapper, buffer.data(), kNetworkChunk, received);
              if (code == kReceiveData) {
                if (connection->WriteReceive(buffer.data(), received)) Post(kNetworkDeliveryDataReceived);
              } else if (code == kReceivePeerClosed || code == kReceiveError) {
                connection->SetDisconnected();
                Post(kNetworkDeliveryHandleConnections);
              }
            }
          } else if (state == kSocketStateHungUp) {
            connection->SetDisconnected();
            Post(kNetworkDeliveryHandleConnections);
          }
        }
        if (full) globals.wait.load()->Wait(kFullQueueWaitMs);
      }
    }

    std::lock_guard<std::recursive_mutex> lock(globals.mutex);
    if (!globals.clients.empty()) Post(kNetworkDeliveryTimerFired);
  }
  for (CQuorvelSocket* wrapper : wrappers) provider->ReleaseWrapper(wrapper);
  return nullptr;
}

void DeliverNetworkEvent(int32_t type) {
  std::lock_guard<std::recursive_mutex> lock(Globals().mutex);
  for (CQuorvelNetworkClient* client : Globals().clients) {
    if (!client->IsAlive()) continue;
    CQuorvelControllerEvent* event = nullptr;
    switch (type) {
      case kNetworkDeliveryDataReceived:
        event = new CQuorvelNetworkEventDataReceived;
        break;
      case kNetworkDeliveryHandleConnections:
        event = new CQuorvelNetworkEventHandleConnections;
        break;
      case kNetworkDeliveryTimerFired:
        event = new CQuorvelNetworkEventTimerFired;
        break;
      default:
        return;
    }
    client->HandleEvent(event);
  }
}
