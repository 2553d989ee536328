#pragma once

#include <cstdint>
#include <vector>

#include "Quorvel.Interface.Hub.pb.h"

#include "core/CQuorvelCustomNotifyHub.h"

// The process-wide table of the instances' hubs, keyed by hub id, through which
// one message reaches every instance. Each hub joins through its Project and
// leaves when the hub is destroyed.
class HubMux
{
public:
    virtual ~HubMux() = default;

    // The hub's producer that keeps its table entry; owned by the hub.
    class HubLink : public CQuorvelModelHubBase::Producer
    {
    public:
        explicit HubLink(std::int32_t iKey) : m_iKey(iKey) {}

        bool Attach() override { return true; }
        void Detach() override;

        std::int32_t GetKey() const { return m_iKey; }
        void SetRegistration(HubRegistrationPtr upRegistration);

    private:
        HubRegistrationPtr m_upRegistration;  // released with the link
        const std::int32_t m_iKey;
    };
};

// Adds a link to the hub and, unless the hub's id is listed already, lists it.
void AddHubToMux(CQuorvelModelHubBase* pHub);

// Unlists a key; the link stays with its hub. Unknown keys change nothing.
void RemoveHubFromMux(std::int32_t iKey);

// Posts a copy of the envelope to every listed hub in ascending id order, as
// PostOrDispatch mode 1. The caller keeps its envelope; a hub whose ring is
// full loses its copy.
void BroadcastHubMessage(const Quorvel::Interface::Hub::Message& envelope);

// Hub ids listed now, ascending.
std::vector<std::int32_t> ListedHubIds();
