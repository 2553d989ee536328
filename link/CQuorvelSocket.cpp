/*
 * Implements the socket operations on Linux descriptors, and the holder that picks a provider for
 * a transport mode. A client goes from CreateClientSocket, which leaves the resolved addresses on
 * the socket, through Connect to a wait for writability; a server goes from CreateListenSocket
 * through a wait to Accept. Poll and Select leave their findings in each socket's state, to be
 * read after the wait. A descriptor is given up by an atomic exchange with -1, so closing and then
 * deleting a socket closes it once. The provider factory and the local address list are shared by
 * the whole process.
 */
#include "link/CQuorvelSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

std::atomic<IQuorvelSocketProviderFactory*> g_pProviderFactory{nullptr};

// The machine's own addresses as text, for ReceiveFrom's sender filter.
std::mutex g_localAddressMutex;
// Guarded by g_localAddressMutex. It is filled only while empty, so once built it stays as it is
// apart from the order of its entries.
std::vector<std::string> g_localAddresses;

bool MakeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The error counts only for a negative count, because a successful call leaves errno unspecified.
int32_t ReceiveResult(ssize_t count, int error) {
  if (count > 0) return kReceiveData;
  if (count == 0) return kReceivePeerClosed;
  if (error == EAGAIN || error == EWOULDBLOCK) return kReceiveWouldBlock;
  if (error == ETIMEDOUT) return kReceiveTimedOut;
  return kReceiveError;
}

void BuildLocalAddresses() {
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  for (ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs may list an interface that has no address.
    if (entry->ifa_addr == nullptr) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr)
        g_localAddresses.push_back(std::string("::ffff:") + text);
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      if (::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text) != nullptr) g_localAddresses.push_back(text);
    }
  }
  ::freeifaddrs(interfaces);
}

}  // namespace

CQuorvelSocket::~CQuorvelSocket() {
  if (addressList != nullptr) ::freeaddrinfo(addressList);
  // This is -1 after Close or ReleaseWrapper, and then there is nothing left to close.
  const int32_t fd = TakeDescriptor();
  if (fd != -1) ::close(fd);
}

// Resolves the host and takes the first entry for which a non-blocking socket can be made; nothing
// is connected yet. The caller owns the result. Null means that the lookup failed or that no entry
// gave a socket.
CQuorvelSocket* CQuorvelSocketAPILinux::CreateClientSocket(const std::string& port, const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = mode == kTransportDatagram ? SOCK_DGRAM : SOCK_STREAM;
  addrinfo* addresses = nullptr;
  // The name lookup itself can block, although the socket made from it does not.
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses) != 0) return nullptr;
  // There is no per-socket SIGPIPE option here: Send passes MSG_NOSIGNAL.
  for (addrinfo* entry = addresses; entry != nullptr; entry = entry->ai_next) {
    const int fd = ::socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
    if (fd < 0) continue;
    if (!MakeNonBlocking(fd)) {
      ::close(fd);
      continue;
    }
    // The whole list goes to the socket, because Connect still needs the chosen entry's address;
    // the destructor frees it.
    return new CQuorvelSocket(fd, addresses, entry);
  }
  ::freeaddrinfo(addresses);
  return nullptr;
}

int32_t CQuorvelSocketAPILinux::Connect(CQuorvelSocket* socket) {
  // Only sockets from CreateClientSocket carry an address. Accepted, listening and wrapped ones
  // have a null entry and fail here.
  if (socket == nullptr || socket->chosenEntry == nullptr) return kConnectFailed;
  if (::connect(socket->GetDescriptor(), socket->chosenEntry->ai_addr, socket->chosenEntry->ai_addrlen) == 0)
    return kConnectDone;
  // The handshake goes on in the background. A Poll with write interest then tells whether it
  // succeeded.
  return errno == EINPROGRESS ? kConnectInProgress : kConnectFailed;
}

CQuorvelSocket* CQuorvelSocketAPILinux::CreateListenSocket(const std::string& port, const std::string& host) {
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  const char* node = host.c_str();
  if (mode == kTransportDatagram) {
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    // With AI_PASSIVE a null node stands for the wildcard address, so the host argument has no
    // effect on datagram sockets.
    node = nullptr;
  } else {
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
  }
  addrinfo* addresses = nullptr;
  if (::getaddrinfo(node, port.c_str(), &hints, &addresses) != 0) return nullptr;
  int fd = -1;
  for (addrinfo* entry = addresses; entry != nullptr; entry = entry->ai_next) {
    fd = ::socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
    if (fd < 0) continue;
    // SO_REUSEADDR must be set before bind. It lets a restarted listener take its port again while
    // old connections are still in TIME_WAIT.
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
      ::close(fd);
      ::freeaddrinfo(addresses);
      return nullptr;
    }
    if (::bind(fd, entry->ai_addr, entry->ai_addrlen) == 0) break;
    ::close(fd);
    // Without this, running out of entries would leave the number of a closed descriptor in fd and
    // pass the check below.
    fd = -1;
  }
  ::freeaddrinfo(addresses);
  if (fd < 0) return nullptr;
  if (mode == kTransportDatagram) {
    // Asks for a 4 MiB receive buffer. The system may grant less, and the socket is used either
    // way.
    int size = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    socklen_t length = sizeof size;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length);
  }
  // Accept and ReceiveFrom can then return at once when nothing is waiting.
  MakeNonBlocking(fd);
  if (mode != kTransportDatagram && ::listen(fd, 128) != 0) {
    ::close(fd);
    return nullptr;
  }
  return new CQuorvelSocket(fd, nullptr, nullptr);
}

// Mainly of use after binding to port 0, when the system has picked the number. It also works for
// the IPv6 datagram socket: getsockname cuts the address to the given length, and the port lies at
// the same offset in both address types.
int32_t CQuorvelSocketAPILinux::GetLocalPort(CQuorvelSocket* socket) {
  if (socket == nullptr) return 0;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket->GetDescriptor(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// Waits for one interest on all the sockets and turns the returned events into states. The first
// match wins, in the order error, hang-up, invalid, writable. A socket that is merely readable, or
// has no event, keeps its former state, as do all of them on a timeout or a failed wait.
int32_t CQuorvelSocketAPILinux::Poll(const QuorvelSocketList& sockets, int32_t interest, int32_t timeoutMs) {
  std::vector<pollfd> entries(sockets.size());
  for (size_t i = 0; i < sockets.size(); ++i) {
    entries[i].fd = sockets[i]->GetDescriptor();
    entries[i].events = interest == 1 ? POLLOUT : POLLIN;
  }
  const int result = ::poll(entries.data(), entries.size(), timeoutMs);
  if (result == 0) return kWaitTimedOut;
  if (result < 0) return kWaitError;
  for (size_t i = 0; i < sockets.size(); ++i) {
    const short events = entries[i].revents;
    CQuorvelSocket* socket = sockets[i];
    if (events & POLLERR) {
      socket->state = kSocketStateError;
    } else if (events & POLLHUP) {
      socket->state = kSocketStateHungUp;
    } else if (events & POLLNVAL) {
      socket->state = kSocketStateInvalid;
    } else if (events & POLLOUT) {
      // A connect that has ended can make the socket writable whether or not it succeeded, so the
      // pending error decides. Reading SO_ERROR also clears it.
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(entries[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        socket->state = kSocketStateErrorQueryFailed;
      else
        socket->state = error != 0 ? kSocketStateConnectFailed : kSocketStateReady;
    }
  }
  return kWaitEvents;
}

int64_t QuorvelSelectTimeoutMs(int32_t seconds, int32_t milliseconds) {
  if (seconds < 0 || milliseconds < 0) return -1;
  // Widened first so that the product cannot overflow. 1,000 ms gives exactly 1,000,000 and still
  // counts, while 1,001 ms is dropped: 2 s with 1,001 ms gives 2,000.
  const int64_t micros = static_cast<int64_t>(milliseconds) * 1000;
  return static_cast<int64_t>(seconds) * 1000 + (micros <= 1000000 ? micros / 1000 : 0);
}

int32_t CQuorvelSocketAPILinux::Select(const QuorvelSocketList& readList, const QuorvelSocketList& writeList,
                                       const QuorvelSocketList& errorList, int32_t seconds, int32_t milliseconds) {
  const int64_t timeoutMs = QuorvelSelectTimeoutMs(seconds, milliseconds);
  // Poll would take a negative timeout as an endless wait.
  if (timeoutMs < 0) return kWaitError;
  // One poll entry per list membership, in the lists' order. The conditions
  // are those under which select sets the socket's bit in that list.
  struct Watched {
    const QuorvelSocketList* list;
    short events;
    short ready;
  };
  const Watched lists[] = {{&readList, POLLIN, POLLIN | POLLHUP | POLLERR},
                           {&writeList, POLLOUT, POLLOUT | POLLHUP | POLLERR},
                           {&errorList, POLLPRI, POLLPRI}};
  std::vector<pollfd> entries;
  entries.reserve(readList.size() + writeList.size() + errorList.size());
  for (const Watched& watched : lists)
    for (CQuorvelSocket* socket : *watched.list) entries.push_back({socket->GetDescriptor(), watched.events, 0});
  // Poll takes an int, so a timeout above 2,147,483,647 ms, about 24.8 days, is cut to that.
  const int result = ::poll(entries.data(), entries.size(), static_cast<int>(std::min<int64_t>(timeoutMs, INT32_MAX)));
  if (result < 0) return kWaitError;
  if (result == 0) return kWaitTimedOut;
  // select fails as a whole on a descriptor that is not open.
  for (const pollfd& entry : entries)
    if (entry.revents & POLLNVAL) return kWaitError;
  // The lists are walked in the order in which the entries were filled, so entries[next] belongs
  // to the socket at hand. A socket in several lists ends with the state of its last membership.
  size_t next = 0;
  for (const Watched& watched : lists) {
    // An error on a socket in the read or write list counts as ready, as with select; the next
    // receive or send then reports it.
    const int32_t marked = watched.list == &errorList ? kSocketStateError : kSocketStateReady;
    for (CQuorvelSocket* socket : *watched.list) {
      socket->state = (entries[next].revents & watched.ready) ? marked : kSocketStateNone;
      ++next;
    }
  }
  return kWaitEvents;
}

// `accepted` is written only on success, and the caller then owns the new socket.
int32_t CQuorvelSocketAPILinux::Accept(CQuorvelSocket* listener, CQuorvelSocket*& accepted) {
  if (listener == nullptr) return kAcceptFailed;
  sockaddr_storage address{};
  socklen_t length = 128;
  const int fd = ::accept(listener->GetDescriptor(), reinterpret_cast<sockaddr*>(&address), &length);
  if (fd < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? kAcceptNothingPending : kAcceptFailed;
  // Accepted sockets are blocking.
  const int flags = ::fcntl(fd, F_GETFL, 0);
  // Receive sets the flag again at its first call, so sends on this socket can block only until
  // then.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  accepted = new CQuorvelSocket(fd, nullptr, nullptr);
  return kAcceptDone;
}

// Makes a single send call. `sent` may be less than `length` even with kSendDone, and the caller
// has to send the rest.
int32_t CQuorvelSocketAPILinux::Send(CQuorvelSocket* socket, const void* data, int32_t length, int32_t& sent) {
  if (socket == nullptr || length < 0) {
    sent = -1;
    return kSendError;
  }
  const ssize_t count = ::send(socket->GetDescriptor(), data, static_cast<size_t>(length), MSG_NOSIGNAL);
  sent = static_cast<int32_t>(count);
  if (count == 0) return kSendNothing;
  if (count < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? kSendWouldBlock : kSendError;
  return kSendDone;
}

int32_t CQuorvelSocketAPILinux::Receive(CQuorvelSocket* socket, void* buffer, int32_t capacity, int32_t& received) {
  if (socket == nullptr || capacity < 0) {
    received = -1;
    return kReceiveError;
  }
  const int fd = socket->GetDescriptor();
  // Needed for accepted sockets, which start out blocking: recv would otherwise wait for data.
  MakeNonBlocking(fd);
  const ssize_t count = ::recv(fd, buffer, static_cast<size_t>(capacity), 0);
  const int error = errno;
  received = static_cast<int32_t>(count);
  return ReceiveResult(count, error);
}

// Works like Receive, but passes on only datagrams whose sender has one of this machine's
// addresses. Any other datagram is still taken off the socket and overwrites the buffer, yet the
// result is kReceiveWouldBlock with `received` at -1, as if nothing had arrived.
int32_t CQuorvelSocketAPILinux::ReceiveFrom(CQuorvelSocket* socket, void* buffer, int32_t capacity,
                                            int32_t& received) {
  if (socket == nullptr || capacity < 0) {
    received = -1;
    return kReceiveError;
  }
  const int fd = socket->GetDescriptor();
  MakeNonBlocking(fd);
  sockaddr_storage sender{};
  socklen_t length = sizeof sender;
  const ssize_t count =
      ::recvfrom(fd, buffer, static_cast<size_t>(capacity), 0, reinterpret_cast<sockaddr*>(&sender), &length);
  // Kept at once, before a later call can change errno.
  const int error = errno;
  received = static_cast<int32_t>(count);
  if (count <= 0) return ReceiveResult(count, error);

  char text[INET6_ADDRSTRLEN] = {};
  const void* address = nullptr;
  if (sender.ss_family == AF_INET6)
    address = &reinterpret_cast<const sockaddr_in6*>(&sender)->sin6_addr;
  else if (sender.ss_family == AF_INET)
    address = &reinterpret_cast<const sockaddr_in*>(&sender)->sin_addr;
  if (address == nullptr || ::inet_ntop(sender.ss_family, address, text, sizeof text) == nullptr) return kReceiveError;
  std::string senderText = text;
  if (sender.ss_family == AF_INET) senderText = "::ffff:" + senderText;

  // Only datagrams from this machine are taken.
  std::lock_guard<std::mutex> lock(g_localAddressMutex);
  if (g_localAddresses.empty()) BuildLocalAddresses();
  const auto found = std::find(g_localAddresses.begin(), g_localAddresses.end(), senderText);
  if (found == g_localAddresses.end()) {
    received = -1;
    return kReceiveWouldBlock;
  }
  // Moves the match to the front, so the next datagram from the same address is found at the first
  // comparison.
  std::iter_swap(g_localAddresses.begin(), found);
  return kReceiveData;
}

// Answers true for a null socket or one already closed. The descriptor is taken out before the
// close, so a later Close or the destructor cannot hit a number that the system has given out
// again.
bool CQuorvelSocketAPILinux::Close(CQuorvelSocket* socket) {
  if (socket == nullptr) return true;
  const int32_t fd = socket->TakeDescriptor();
  return fd == -1 || ::close(fd) == 0;
}

int32_t CQuorvelSocketAPILinux::GetState(CQuorvelSocket* socket) { return socket == nullptr ? 0 : socket->state; }

void CQuorvelSocketAPILinux::DeleteSocket(CQuorvelSocket* socket) { delete socket; }

// Makes a second object on the same descriptor with a state of its own, so a wait can mark it
// without touching the original. It must end in ReleaseWrapper, since deleting it directly would
// close the shared descriptor. A null socket gives -1, which poll ignores.
CQuorvelSocket* CQuorvelSocketAPILinux::WrapSocket(CQuorvelSocket* socket) {
  return new CQuorvelSocket(socket == nullptr ? -1 : socket->GetDescriptor(), nullptr, nullptr);
}

void CQuorvelSocketAPILinux::ReleaseWrapper(CQuorvelSocket* wrapper) {
  if (wrapper == nullptr) return;
  wrapper->TakeDescriptor();
  delete wrapper;
}

// Affects only holders built afterwards; existing ones keep their provider.
void SetSocketProviderFactory(IQuorvelSocketProviderFactory* factory) { g_pProviderFactory.store(factory); }

CQuorvelSocketAPI::CQuorvelSocketAPI(int32_t transportMode) {
  if (transportMode != kTransportTcp && transportMode != kTransportDatagram) return;
  IQuorvelSocketProviderFactory* factory = g_pProviderFactory.load();
  provider = factory != nullptr ? factory->CreateProvider(transportMode) : new CQuorvelSocketAPILinux(transportMode);
}

// The provider is null for an unsupported mode, and delete then does nothing. Sockets it made are
// not closed here; they have to be deleted on their own.
CQuorvelSocketAPI::~CQuorvelSocketAPI() { delete provider; }
