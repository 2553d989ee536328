#pragma once
// Sockets behind one small interface with integer result codes: nothing here
// throws, logs or shows a message. Users build a CQuorvelSocketAPI on the
// stack for a transport mode and call through its provider; tests replace the
// provider through SetSocketProviderFactory.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct addrinfo;
class CQuorvelNetworkConnection;

// Transport modes.
enum : int32_t {
  kTransportTcp = 0,
  kTransportDatagram = 2,
};

// Readiness recorded by the last Poll or Select.
enum : int32_t {
  kSocketStateNone = 0,
  kSocketStateError = 1,
  kSocketStateHungUp = 2,
  kSocketStateInvalid = 3,
  kSocketStateErrorQueryFailed = 4,
  kSocketStateConnectFailed = 5,
  kSocketStateReady = 6,
};

// Results of Connect.
enum : int32_t {
  kConnectFailed = 1,
  kConnectDone = 2,
  kConnectInProgress = 3,
};

// Results of Poll and Select.
enum : int32_t {
  kWaitError = 0,
  kWaitEvents = 1,
  kWaitTimedOut = 2,
};

// Results of Accept.
enum : int32_t {
  kAcceptFailed = 1,
  kAcceptDone = 2,
  kAcceptNothingPending = 3,
  kAcceptOptionFailed = 4,
};

// Results of Send.
enum : int32_t {
  kSendError = 0,
  kSendDone = 1,
  kSendWouldBlock = 2,
  kSendNothing = 3,
};

// Results of Receive and ReceiveFrom.
enum : int32_t {
  kReceiveError = 0,
  kReceiveData = 1,
  kReceiveWouldBlock = 2,
  kReceiveTimedOut = 3,
  kReceivePeerClosed = 4,
};

class CQuorvelSocket {
 public:
  CQuorvelSocket(int32_t fd, addrinfo* addresses, addrinfo* chosen)
      : descriptor(fd), addressList(addresses), chosenEntry(chosen) {}
  virtual ~CQuorvelSocket();

  CQuorvelSocket(const CQuorvelSocket&) = delete;
  CQuorvelSocket& operator=(const CQuorvelSocket&) = delete;

  int32_t GetDescriptor() const { return descriptor.load(); }
  // The old descriptor; the object no longer refers to it.
  int32_t TakeDescriptor() { return descriptor.exchange(-1); }

  std::atomic<int32_t> descriptor;
  int32_t state = kSocketStateNone;
  addrinfo* addressList;  // owned
  addrinfo* chosenEntry;  // into addressList
};

using QuorvelSocketList = std::vector<CQuorvelSocket*>;

class IQuorvelSocketAPIProvider {
 public:
  virtual ~IQuorvelSocketAPIProvider() = default;

  virtual CQuorvelSocket* CreateClientSocket(const std::string& port, const std::string& host) = 0;
  virtual int32_t Connect(CQuorvelSocket* socket) = 0;
  virtual CQuorvelSocket* CreateListenSocket(const std::string& port, const std::string& host) = 0;
  virtual int32_t GetLocalPort(CQuorvelSocket* socket) = 0;
  // interest: 0 read, 1 write.
  virtual int32_t Poll(const QuorvelSocketList& sockets, int32_t interest, int32_t timeoutMs) = 0;
  virtual int32_t Select(const QuorvelSocketList& readList, const QuorvelSocketList& writeList,
                         const QuorvelSocketList& errorList, int32_t seconds, int32_t milliseconds) = 0;
  virtual int32_t Accept(CQuorvelSocket* listener, CQuorvelSocket*& accepted) = 0;
  virtual int32_t Send(CQuorvelSocket* socket, const void* data, int32_t length, int32_t& sent) = 0;
  virtual int32_t Receive(CQuorvelSocket* socket, void* buffer, int32_t capacity, int32_t& received) = 0;
  virtual int32_t ReceiveFrom(CQuorvelSocket* socket, void* buffer, int32_t capacity, int32_t& received) = 0;
  virtual bool Close(CQuorvelSocket* socket) = 0;
  virtual int32_t GetState(CQuorvelSocket* socket) = 0;
  virtual void DeleteSocket(CQuorvelSocket* socket) = 0;
  virtual CQuorvelSocket* WrapSocket(CQuorvelSocket* socket) = 0;
  virtual void ReleaseWrapper(CQuorvelSocket* wrapper) = 0;
};

// The operations on non-blocking POSIX sockets. Every send passes
// MSG_NOSIGNAL, and Select waits with poll() so any descriptor can be watched.
class CQuorvelSocketAPILinux : public IQuorvelSocketAPIProvider {
 public:
  explicit CQuorvelSocketAPILinux(int32_t transportMode) : mode(transportMode) {}

  CQuorvelSocket* CreateClientSocket(const std::string& port, const std::string& host) override;
  int32_t Connect(CQuorvelSocket* socket) override;
  CQuorvelSocket* CreateListenSocket(const std::string& port, const std::string& host) override;
  int32_t GetLocalPort(CQuorvelSocket* socket) override;
  int32_t Poll(const QuorvelSocketList& sockets, int32_t interest, int32_t timeoutMs) override;
  int32_t Select(const QuorvelSocketList& readList, const QuorvelSocketList& writeList,
                 const QuorvelSocketList& errorList, int32_t seconds, int32_t milliseconds) override;
  int32_t Accept(CQuorvelSocket* listener, CQuorvelSocket*& accepted) override;
  int32_t Send(CQuorvelSocket* socket, const void* data, int32_t length, int32_t& sent) override;
  int32_t Receive(CQuorvelSocket* socket, void* buffer, int32_t capacity, int32_t& received) override;
  int32_t ReceiveFrom(CQuorvelSocket* socket, void* buffer, int32_t capacity, int32_t& received) override;
  bool Close(CQuorvelSocket* socket) override;
  int32_t GetState(CQuorvelSocket* socket) override;
  void DeleteSocket(CQuorvelSocket* socket) override;
  CQuorvelSocket* WrapSocket(CQuorvelSocket* socket) override;
  void ReleaseWrapper(CQuorvelSocket* wrapper) override;

 private:
  int32_t mode;
};

// Select's timeout in milliseconds: the seconds, plus the milliseconds only
// when milliseconds x 1000 fits in one second of microseconds (1,500 ms gives
// 0, it is not carried over). -1 for negative arguments.
int64_t QuorvelSelectTimeoutMs(int32_t seconds, int32_t milliseconds);

// Makes the providers of CQuorvelSocketAPI; tests install their own.
class IQuorvelSocketProviderFactory {
 public:
  virtual ~IQuorvelSocketProviderFactory() = default;
  virtual IQuorvelSocketAPIProvider* CreateProvider(int32_t transportMode) = 0;
};
// Null restores the system's sockets. The factory must outlive every holder
// made while it was installed.
void SetSocketProviderFactory(IQuorvelSocketProviderFactory* factory);

class CQuorvelSocketAPI {
 public:
  // Modes 0 and 2 get a provider, any other none.
  explicit CQuorvelSocketAPI(int32_t transportMode);
  virtual ~CQuorvelSocketAPI();

  CQuorvelSocketAPI(const CQuorvelSocketAPI&) = delete;
  CQuorvelSocketAPI& operator=(const CQuorvelSocketAPI&) = delete;

  IQuorvelSocketAPIProvider* provider = nullptr;  // owned
};

// The network thread's map from one cycle's wrappers to their connections.
class CQuorvelSelectedConnections {
 public:
  virtual ~CQuorvelSelectedConnections() = default;
  std::map<CQuorvelSocket*, CQuorvelNetworkConnection*> connections;
};
