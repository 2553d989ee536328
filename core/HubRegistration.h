#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// The side of a hub that registrations talk back to; lets one registration
// type serve every hub instantiation.
class IHubRegistrar
{
public:
    virtual void UnregisterHandler(std::int32_t iId) = 0;
    virtual void RemoveProducer(std::int32_t iId) = 0;

protected:
    ~IHubRegistrar() = default;
};

// Owned handle of a hub handler or producer. Destroying it releases the
// registration; the hub marks it released when the hub goes first.
class HubRegistration
{
public:
    enum State : std::int32_t { kReleased = 0, kProducer = 1, kHandler = 2 };

    HubRegistration(std::int32_t iId, IHubRegistrar* pHub, State eState);
    HubRegistration(const HubRegistration&) = delete;
    HubRegistration& operator=(const HubRegistration&) = delete;
    ~HubRegistration();

    // Unregisters the handler, or removes (and destroys) the producer. Harmless
    // twice or after the hub is gone. A producer may own this registration, so
    // nothing here touches the object after the hub has removed the producer.
    void Release();

    std::int32_t GetId() const { return m_iId; }
    State GetState() const { return static_cast<State>(m_iState.load()); }

    // Called by the hub, under its lock, when the hub is destroyed first.
    void MarkReleased() { m_iState.exchange(kReleased); }

private:
    std::int32_t m_iId;
    IHubRegistrar* m_pHub;
    std::atomic<std::int32_t> m_iState;
};

using HubRegistrationPtr = std::unique_ptr<HubRegistration>;

// Process-wide hub ids: 0 for the first hub of the process, then 1, 2, ...
std::int32_t TakeNextHubId();
