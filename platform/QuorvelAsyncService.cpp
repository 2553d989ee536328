/*
 * Wraps a callback in an event and posts it to the main queue under the service's own address, so
 * that stopping can cancel exactly this service's work.
 */
#include "platform/QuorvelAsyncService.h"

#include <atomic>
#include <memory>

#include "platform/QuorvelMainQueue.h"

namespace {

class CQuorvelAsyncService final : public Quorvel::OS::IAsyncService {
 public:
  bool Post(CQuorvelMainEvent* event) override {
    // Shared ownership makes the lambda copyable; the event is freed with its last copy, whether
    // it ran or was dropped.
    std::shared_ptr<CQuorvelMainEvent> owned(event);
    CQuorvelMainQueue::Post(
        this,
        [owned] {
          if (owned->callback != nullptr) owned->callback(owned->value, owned->context);
        },
        &m_bActive);
    return true;
  }

  void Stop() override {
    m_bActive.store(false);
    CQuorvelMainQueue::CancelOwner(this);
  }

 private:
  std::atomic<bool> m_bActive{true};
};

}  // namespace

namespace Quorvel::OS {

IAsyncService* CreateAsyncService() { return new CQuorvelAsyncService; }

void PostMainThreadEvent(IAsyncService* service, QuorvelMainEventCallback callback, int32_t value, void* context) {
  if (service == nullptr || callback == nullptr) return;
  service->Post(new CQuorvelMainEvent(callback, value, context));
}

void DestroyAsyncService(IAsyncService* service) {
  if (service == nullptr) return;
  // Must come before the delete, because queued work refers to the service and its flag.
  service->Stop();
  delete service;
}

}  // namespace Quorvel::OS
