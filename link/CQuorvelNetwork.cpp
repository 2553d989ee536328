/*
 * Carries a client connection from its first attempt to its teardown by running events through the
 * current state. HandleEvent takes the network mutex, calls the state's Run and gives the returned
 * id to SetState, which calls OnEnter when the state changes. Start or a tick moves Disconnected
 * to Connect, later ticks make and check a socket, and a successful attach leads to Ready, where
 * data is sent, flushed and decoded. A lost connection leads back to Disconnected, which frees it,
 * and the next tick begins again. The mutex has to be recursive: Start and CloseClient already
 * hold it when they reach HandleEvent.
 */
#include "link/CQuorvelNetwork.h"

#include <mutex>
#include <utility>

#include "link/CQuorvelSocket.h"
#include "link/QuorvelNetworkThread.h"
#include "platform/CQuorvelOS.h"

namespace {
constexpr int32_t kMaxNetworkClients = 1024;
}  // namespace

// ---- base -------------------------------------------------------------------

CQuorvelNetwork::CQuorvelNetwork(int32_t port, const std::string& hostName, int32_t transportMode)
    : portText(std::to_string(port)), host(hostName), mode(transportMode) {}

CQuorvelNetwork::~CQuorvelNetwork() = default;

// The context is set before the event is handled, so the states it leads to can already use it.
// Outside Disconnected the event changes nothing, but the context is still replaced.
void CQuorvelNetwork::Start(CQuorvelNetworkCallbackContext* context) {
  std::lock_guard<std::recursive_mutex> lock(QuorvelNetworkMutex());
  callbackContext = context;
  HandleEvent(new CQuorvelNetworkEventStart);
}

void CQuorvelNetwork::Stop() { HandleEvent(new CQuorvelNetworkEventStop); }

void CQuorvelNetwork::SetPort(int32_t port) { portText = std::to_string(port); }

// The event is handled before this returns, so the caller's buffer only has to last for the call.
// States other than Ready ignore it, and the caller does not learn how much was sent.
void CQuorvelNetwork::SendData(CQuorvelNetworkConnection* connection, const void* data, int32_t size) {
  HandleEvent(new CQuorvelNetworkEventSendData(connection, data, size));
}

void CQuorvelNetwork::HandleEvent(CQuorvelControllerEvent* event) {
  if (event == nullptr) return;
  // Every step runs under the network mutex, so the network thread never sees
  // a connection while it is made or destroyed.
  std::lock_guard<std::recursive_mutex> lock(QuorvelNetworkMutex());
  std::shared_ptr<CQuorvelControllerEvent> held(event);
  lastEvent = held;
  SetState(CurrentState()->Run(held.get()));
}

void CQuorvelNetwork::OnTimer() {
  if (callbackContext != nullptr) callbackContext->OnNetworkTimer();
}

int32_t CQuorvelNetwork::GetCurrentStateId() const { return CurrentState()->GetStateId(); }

// ---- states -----------------------------------------------------------------

int32_t CQuorvelNetworkClientStateDisconnected::Run(CQuorvelControllerEvent* event) {
  switch (event->GetCode()) {
    case kNetworkEventStart:
      if (owner->HasTooManyClients()) {
        owner->SetErrorCode(kNetworkErrorTooManyClients);
        return kNetworkStateError;
      }
      if (!owner->CanStart()) {
        owner->SetErrorCode(kNetworkErrorCannotStart);
        return kNetworkStateError;
      }
      // Start only changes the state; the first socket is made on a later tick.
      return kNetworkStateConnect;
    // After a lost connection a tick is enough to begin again, without the checks made for Start.
    case kNetworkEventTimerFired:
      return kNetworkStateConnect;
    default:
      return id;
  }
}

void CQuorvelNetworkClientStateDisconnected::OnEnter() { owner->DropConnection(); }

// Runs while the client is being destroyed. DropPending reads only the transport mode through
// owner, a field of the base class, which is destroyed after the state objects.
CQuorvelNetworkClientStateConnect::~CQuorvelNetworkClientStateConnect() { DropPending(); }

int32_t CQuorvelNetworkClientStateConnect::Run(CQuorvelControllerEvent* event) {
  switch (event->GetCode()) {
    case kNetworkEventStop:
      DropPending();
      return kNetworkStateDisconnected;
    case kNetworkEventTimerFired:
      return Attempt();
    default:
      return id;
  }
}

void CQuorvelNetworkClientStateConnect::DropPending() {
  if (pending.empty()) return;
  CQuorvelSocketAPI api(owner->GetTransportMode());
  for (CQuorvelSocket* socket : pending) {
    if (api.provider != nullptr)
      api.provider->DeleteSocket(socket);
    else
      delete socket;
  }
  pending.clear();
}

// Takes one step of connecting per due tick. With the 1000 ms interval, an attempt at 5000 turns
// away ticks up to 5999 and lets the one at 6000 through. A connect still in progress is therefore
// polled an interval later, and if that poll times out, the new socket is made one more interval
// after that.
int32_t CQuorvelNetworkClientStateConnect::Attempt() {
  const int64_t now = CQuorvelOS().provider->GetMilliseconds();
  if (attempted && now < lastAttemptMs + intervalMs) return id;
  attempted = true;
  lastAttemptMs = now;

  CQuorvelSocketAPI api(owner->GetTransportMode());
  if (api.provider == nullptr) return id;
  switch (step) {
    case 2:
      return CreateConnection();
    case 3: {
      const int32_t result = api.provider->Poll(pending, 1, 0);
      if (result == kWaitError) {
        owner->SetErrorCode(kNetworkErrorConnectCheck);
        return kNetworkStateError;
      }
      if (result == kWaitTimedOut) {
        step = 0;
        return id;
      }
      const int32_t state = pending.empty() ? kSocketStateError : api.provider->GetState(pending.front());
      if (state == kSocketStateReady) return CreateConnection();
      // With kSocketStateNone the step stays 3 and the same socket is polled again; any other
      // state here starts over with a new socket.
      if (state != kSocketStateNone) step = 0;
      return id;
    }
    default: {
      // A socket that cannot be made or a connect that fails at once is
      // retried at the next due tick, as after a failed check.
      DropPending();
      step = 0;
      CQuorvelSocket* socket = api.provider->CreateClientSocket(owner->GetPort(), owner->GetHost());
      if (socket == nullptr) return id;
      const int32_t result = api.provider->Connect(socket);
      if (result != kConnectDone && result != kConnectInProgress) {
        api.provider->DeleteSocket(socket);
        return id;
      }
      pending.push_back(socket);
      // The step is Connect's result itself, so the kConnect values and the case labels 2 and 3
      // above have to stay in agreement.
      step = result;
      return id;
    }
  }
}

// Turns the first pending socket into a connection. The socket leaves the list before DropPending
// runs, which would otherwise delete it. When the attach fails, the protocol and the connection
// are destroyed and the state stays Connect, and step 0 makes the next due tick start with a new
// socket.
int32_t CQuorvelNetworkClientStateConnect::CreateConnection() {
  CQuorvelSocket* socket = pending.front();
  pending.erase(pending.begin());
  DropPending();
  step = 0;
  CQuorvelNetworkCallbackContext* context = owner->GetCallbackContext();
  IQuorvelNetworkProtocol* protocol = context != nullptr ? context->CreateProtocol() : nullptr;
  auto* connection = new CQuorvelNetworkClientConnection(socket, protocol, owner->GetTransportMode());
  if (!owner->AttachConnection(connection)) {
    if (context != nullptr) context->DestroyProtocol(protocol);
    delete connection;
    return id;
  }
  return kNetworkStateReady;
}

int32_t CQuorvelNetworkClientStateReady::Run(CQuorvelControllerEvent* event) {
  switch (event->GetCode()) {
    case kNetworkEventStop:
      return kNetworkStateDisconnected;
    case kNetworkEventTimerFired:
      owner->FlushConnection();
      owner->OnTimer();
      return id;
    case kNetworkEventSendData: {
      // The cast relies on the code alone, so no other event class may return
      // kNetworkEventSendData.
      const auto* send = static_cast<const CQuorvelNetworkEventSendData*>(event);
      owner->SendOnConnection(send->connection, send->data, send->size);
      return id;
    }
    case kNetworkEventHandleConnections:
      return owner->connection == nullptr || owner->connection->IsDisconnected() ? kNetworkStateDisconnected : id;
    // One event can cover several frames, so Decode is repeated until it returns false. The
    // connection is read again each round because handling a frame may have dropped it.
    case kNetworkEventDataReceived:
      if (owner->connection != nullptr && owner->connection->HasReceiveData())
        while (owner->connection != nullptr && owner->connection->Decode()) {
        }
      // The protocol drops a connection whose bytes can never make a frame.
      return owner->connection == nullptr || owner->connection->IsDisconnected() ? kNetworkStateDisconnected : id;
    default:
      return id;
  }
}

void CQuorvelNetworkClientStateReady::OnEnter() { owner->NotifyReady(); }

int32_t CQuorvelNetworkClientStateError::Run(CQuorvelControllerEvent* event) {
  return event->GetCode() == kNetworkEventStop ? kNetworkStateDisconnected : id;
}

// ---- client -----------------------------------------------------------------

CQuorvelNetworkClient::CQuorvelNetworkClient(int32_t port, const std::string& hostName, int32_t transportMode)
    : CQuorvelNetwork(port, hostName, transportMode) {
  currentState.store(&stateDisconnected);
}

// Makes no callbacks; the user has been told by DropConnection or CloseClient.
CQuorvelNetworkClient::~CQuorvelNetworkClient() { delete connection; }

void CQuorvelNetworkClient::NotifyReady() {
  if (callbackContext != nullptr) callbackContext->OnNetworkReady(connection);
}

std::string CQuorvelNetworkClient::GetStateName(int32_t id) const {
  switch (id) {
    case kNetworkStateDisconnected:
      return "eNetworkClientStateDisconnected";
    case kNetworkStateConnect:
      return "eNetworkClientStateConnect";
    case kNetworkStateReady:
      return "eNetworkClientStateReady";
    case kNetworkStateError:
      return "eNetworkClientStateError";
    default:
      return "Unknown state";
  }
}

CQuorvelNetworkClientState* CQuorvelNetworkClient::StateOf(int32_t id) {
  switch (id) {
    case kNetworkStateDisconnected:
      return &stateDisconnected;
    case kNetworkStateConnect:
      return &stateConnect;
    case kNetworkStateReady:
      return &stateReady;
    case kNetworkStateError:
      return &stateError;
    default:
      return nullptr;
  }
}

// The current id means "stay", so OnEnter runs only on a real change. An id unknown to StateOf is
// ignored.
void CQuorvelNetworkClient::SetState(int32_t id) {
  if (id == currentState.load()->GetStateId()) return;
  CQuorvelNetworkClientState* next = StateOf(id);
  if (next == nullptr) return;
  // Current before the entry action: an event handed over from inside it
  // starts from the new state.
  currentState.exchange(next);
  next->OnEnter();
}

int32_t CQuorvelNetworkClient::GetClientCount() const { return GetNetworkClientCount(); }

// A count of 1024 still passes; 1025 is refused.
bool CQuorvelNetworkClient::HasTooManyClients() const { return GetClientCount() > kMaxNetworkClients; }

// OnConnected is called while the state is still Connect, so data sent from inside it is ignored.
// Sending can begin with OnNetworkReady, which follows once Ready is current.
bool CQuorvelNetworkClient::AttachConnection(CQuorvelNetworkConnection* attached) {
  const bool connected = attached->SetConnected();
  if (connected) {
    connection = static_cast<CQuorvelNetworkClientConnection*>(attached);
    if (callbackContext != nullptr) callbackContext->OnConnected(connection);
  }
  return connected;
}

void CQuorvelNetworkClient::FlushConnection() {
  if (connection != nullptr && connection->HasSendData() && connection->IsConnected()) connection->FlushSend();
}

int32_t CQuorvelNetworkClient::SendOnConnection(CQuorvelNetworkConnection* target, const void* data, int32_t size) {
  // Only the live connection: a pointer kept from an earlier one is never used.
  if (target == nullptr || target != connection || !target->IsConnected()) return 0;
  if (size <= 0 || !target->WriteSend(data, size)) return 0;
  int32_t sent = 0;
  // Returns the count FlushSend reports. Data still queued is flushed by FlushConnection on
  // Ready's ticks.
  target->FlushSend(&sent);
  return sent;
}

// The field is cleared before the callbacks, so a send or a second drop from inside them finds no
// connection. The object itself lives until both callbacks have returned.
void CQuorvelNetworkClient::DropConnection() {
  CQuorvelNetworkClientConnection* gone = std::exchange(connection, nullptr);
  if (gone == nullptr) return;
  if (callbackContext != nullptr) {
    callbackContext->OnDisconnected(gone);
    callbackContext->DestroyProtocol(gone->GetProtocol());
  }
  delete gone;
}

void CQuorvelNetworkClient::CloseClient() {
  std::lock_guard<std::recursive_mutex> lock(QuorvelNetworkMutex());
  alive.store(false);
  // Named with its class because the client's own Stop does nothing.
  CQuorvelNetwork::Stop();
  LowerNetworkClientCount();
  // Stop drops the connection when it enters Disconnected. One still held after that is reported
  // here and freed by the destructor.
  if (connection != nullptr) {
    connection->SetDisconnected();
    if (callbackContext != nullptr) {
      callbackContext->OnDisconnected(connection);
      callbackContext->DestroyProtocol(connection->GetProtocol());
    }
  }
}
