#pragma once
// How any thread hands a callback (function, 32-bit value, context) to the
// main-queue thread. Each owner creates its own service and destroys it at
// teardown; destroying drops what is still queued and waits for a callback of
// the service that is running on the main-queue thread (see
// CQuorvelMainQueue: never while holding a lock that main-queue work takes).

#include <cstdint>

using QuorvelMainEventCallback = void (*)(int32_t value, void* context);

class CQuorvelMainEvent {
 public:
  CQuorvelMainEvent(QuorvelMainEventCallback eventCallback, int32_t eventValue, void* eventContext)
      : context(eventContext), callback(eventCallback), value(eventValue) {}
  virtual ~CQuorvelMainEvent() = default;

  void* context;
  QuorvelMainEventCallback callback;
  int32_t value;
};

namespace Quorvel::OS {

class IAsyncService {
 public:
  // Takes ownership of the event; always true. On the main-queue thread the
  // callback runs before Post returns, elsewhere it runs later there. A
  // stopped service drops the event.
  virtual bool Post(CQuorvelMainEvent* event) = 0;
  // Accepts nothing more and drops what is queued.
  virtual void Stop() = 0;
  virtual ~IAsyncService() = default;
};

IAsyncService* CreateAsyncService();
// Nothing for a null service or callback.
void PostMainThreadEvent(IAsyncService* service, QuorvelMainEventCallback callback, int32_t value, void* context);
// Stops and frees the service; null is ignored. The pointer is not used again.
void DestroyAsyncService(IAsyncService* service);

}  // namespace Quorvel::OS
