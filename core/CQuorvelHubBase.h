#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "core/HubMessage.h"
#include "core/HubRegistration.h"

// Carries messages from any thread to registered handlers that run on one
// thread only, the owner thread (the first thread that drains the hub). Posts
// made on the owner thread are handled at once; posts from other threads go
// through the lock-free ring and wake the hub, so that the owner drains it.
//
// The recursive handler mutex is the instance lock: handlers run under it, and
// the effect takes the same mutex (GetHandlerMutex) for its main-queue tasks,
// timer actions and non-audio dispatcher calls. Posting from another thread
// never takes it.
template <class Owner, class Msg>
class CQuorvelHubBase : public IHubRegistrar
{
public:
    using Handler = std::function<bool(Msg*, Owner*)>;

    // A party attached to the hub and owned by it (the multiplexer's link).
    class Producer
    {
    public:
        virtual ~Producer() = default;
        virtual bool Attach() { return true; }
        virtual void Detach() {}

        CQuorvelHubBase* GetHub() const { return m_pHub; }

    private:
        friend class CQuorvelHubBase;
        CQuorvelHubBase* m_pHub = nullptr;
    };

    // iUnused: the model passes 512; the hub has no use for it.
    CQuorvelHubBase(Owner* pOwner, std::int32_t iUnused)
        : m_pOwner(pOwner), m_iHubId(TakeNextHubId())
    {
    }

    CQuorvelHubBase(const CQuorvelHubBase&) = delete;
    CQuorvelHubBase& operator=(const CQuorvelHubBase&) = delete;

    virtual ~CQuorvelHubBase()
    {
        {
            std::lock_guard lock(m_HandlerMutex);
            for (auto& [iId, entry] : m_mapHandlers)
                entry.m_pRegistration->MarkReleased();
            m_mapHandlers.clear();
        }
        std::map<std::int32_t, ProducerEntry> mapProducers;
        {
            std::lock_guard lock(m_ProducerMutex);
            for (auto& [iId, entry] : m_mapProducers)
                entry.m_pRegistration->MarkReleased();
            mapProducers.swap(m_mapProducers);
        }
        // Detached and destroyed outside the producer lock, which stays a leaf:
        // the multiplexer takes its table lock and then this one. Their
        // registrations are released, so destroying them does not come back.
        for (auto& [iId, entry] : mapProducers)
            entry.m_pProducer->Detach();
        mapProducers.clear();
        // The ring's destructor destroys what is still queued, undelivered.
    }

    std::int32_t GetHubId() const { return m_iHubId; }
    Owner* GetOwner() const { return m_pOwner; }
    std::recursive_mutex& GetHandlerMutex() { return m_HandlerMutex; }

    bool HasOwnerThread() const { return m_OwnerThread.load() != std::thread::id(); }
    bool IsOwnerThread() const
    {
        const std::thread::id owner = m_OwnerThread.load();
        return owner != std::thread::id() && owner == std::this_thread::get_id();
    }

    HubRegistrationPtr RegisterHandler(Handler handler)
    {
        std::lock_guard lock(m_HandlerMutex);
        const std::int32_t iId = m_iNextHandlerId++;
        auto upRegistration =
            std::make_unique<HubRegistration>(iId, this, HubRegistration::kHandler);
        m_mapHandlers.emplace(
            iId, HandlerEntry{std::make_shared<const Handler>(std::move(handler)),
                              upRegistration.get()});
        return upRegistration;
    }

    // The hub owns the producer from here on.
    HubRegistrationPtr AddProducer(std::unique_ptr<Producer> upProducer)
    {
        upProducer->m_pHub = this;
        upProducer->Attach();
        std::lock_guard lock(m_ProducerMutex);
        const std::int32_t iId = m_iNextProducerId++;
        auto upRegistration =
            std::make_unique<HubRegistration>(iId, this, HubRegistration::kProducer);
        m_mapProducers.emplace(iId, ProducerEntry{std::move(upProducer), upRegistration.get()});
        return upRegistration;
    }

    // Mode 0 queues only. Any other mode handles the message now on the owner
    // thread; elsewhere it queues it and, when the low byte of the mode is set,
    // wakes the hub. False when the ring is full: the message stays with the
    // caller and nothing is woken. A queued message is moved out of *pMessage.
    bool PostOrDispatch(Msg* pMessage, int iMode)
    {
        if (iMode == 0)
            return m_Ring.TryPush(pMessage);
        if (IsOwnerThread()) {
            DispatchToHandlers(pMessage);
            return true;
        }
        if (!m_Ring.TryPush(pMessage))
            return false;
        if ((iMode & 0xFF) != 0)
            Wake();
        return true;
    }

    // Offers the message to every handler in ascending id order. A handler may
    // post (dispatched nested), register handlers (offered this message too)
    // and release registrations, its own included.
    void DispatchToHandlers(Msg* pMessage)
    {
        std::lock_guard lock(m_HandlerMutex);
        DepthGuard depth(m_iDispatchDepth);
        auto it = m_mapHandlers.begin();
        while (it != m_mapHandlers.end()) {
            const std::int32_t iId = it->first;
            // Keeps the handler alive should it release its own registration.
            const std::shared_ptr<const Handler> spHandler = it->second.m_spHandler;
            (*spHandler)(pMessage, m_pOwner);
            it = m_mapHandlers.upper_bound(iId);
        }
    }

    // Drains the ring. The first thread to call it becomes the owner thread;
    // on any other thread, and from inside a handler, it does nothing.
    virtual void DispatchPending()
    {
        const std::thread::id self = std::this_thread::get_id();
        std::thread::id none;
        m_OwnerThread.compare_exchange_strong(none, self);
        if (m_OwnerThread.load() != self)
            return;
        std::lock_guard lock(m_HandlerMutex);
        if (m_iDispatchDepth > 0)
            return;
        Msg message;
        while (m_Ring.TryPop(&message))
            DispatchToHandlers(&message);
    }

    // Asks for a drain: at once on the owner thread, otherwise nothing here.
    virtual void Wake()
    {
        if (IsOwnerThread())
            DispatchPending();
    }

    // Main-queue entry: (context, hub). Never lets an exception out.
    static void DispatchPendingEvent(int iContext, void* pHub)
    {
        try {
            static_cast<CQuorvelHubBase*>(pHub)->DispatchPending();
        } catch (...) {
            // A faulty handler must not take down the main-queue thread; the
            // rest of the ring waits for the next wake.
        }
    }

    // IHubRegistrar
    void UnregisterHandler(std::int32_t iId) override
    {
        std::lock_guard lock(m_HandlerMutex);
        m_mapHandlers.erase(iId);
    }

    void RemoveProducer(std::int32_t iId) override
    {
        std::unique_ptr<Producer> upProducer;
        {
            std::lock_guard lock(m_ProducerMutex);
            auto it = m_mapProducers.find(iId);
            if (it == m_mapProducers.end())
                return;
            upProducer = std::move(it->second.m_pProducer);
            m_mapProducers.erase(it);
        }
        // Outside the lock (see the destructor); the producer may own the
        // registration being released.
        upProducer->Detach();
        upProducer.reset();
    }

private:
    struct HandlerEntry
    {
        std::shared_ptr<const Handler> m_spHandler;
        HubRegistration* m_pRegistration;
    };

    struct ProducerEntry
    {
        std::unique_ptr<Producer> m_pProducer;
        HubRegistration* m_pRegistration;
    };

    struct DepthGuard
    {
        explicit DepthGuard(std::int32_t& iDepth) : m_iDepth(iDepth) { ++m_iDepth; }
        ~DepthGuard() { --m_iDepth; }
        std::int32_t& m_iDepth;
    };

    Owner* const m_pOwner;
    std::map<std::int32_t, HandlerEntry> m_mapHandlers;
    std::int32_t m_iNextHandlerId = 0;
    const std::int32_t m_iHubId;
    std::map<std::int32_t, ProducerEntry> m_mapProducers;
    std::int32_t m_iNextProducerId = 0;
    CQuorvelMessageRing<Msg, 10> m_Ring;
    std::atomic<std::thread::id> m_OwnerThread{};
    std::mutex m_ProducerMutex;
    std::recursive_mutex m_HandlerMutex;
    std::int32_t m_iDispatchDepth = 0;
};
