/*
 * Passes a message to the listed hubs through a map from hub id to link, guarded by one mutex. The
 * hub owns its link and the map holds a bare pointer, so the entry must be erased, as Detach does,
 * before the link dies. Broadcasts post under the mutex, so a handler run in place must not call
 * back into these functions.
 */
#include "core/HubMux.h"

#include <map>
#include <mutex>
#include <vector>

namespace {

struct MuxTable
{
    std::mutex m_Mutex;
    std::map<std::int32_t, HubMux::HubLink*> m_mapLinks;
};

MuxTable& Table()
{
    static MuxTable s_Table;
    return s_Table;
}

}  // namespace

void HubMux::HubLink::Detach()
{
    RemoveHubFromMux(m_iKey);
}

void HubMux::HubLink::SetRegistration(HubRegistrationPtr upRegistration)
{
    m_upRegistration = std::move(upRegistration);
}

void AddHubToMux(CQuorvelModelHubBase* pHub)
{
    MuxTable& table = Table();
    std::lock_guard lock(table.m_Mutex);
    auto upLink = std::make_unique<HubMux::HubLink>(pHub->GetHubId());
    // Taken now because the move below leaves upLink empty.
    HubMux::HubLink* pLink = upLink.get();
    pLink->SetRegistration(pHub->AddProducer(std::move(upLink)));
    // emplace keeps an entry that exists, so a second add for the same id leaves the first link
    // listed.
    table.m_mapLinks.emplace(pLink->GetKey(), pLink);
}

void RemoveHubFromMux(std::int32_t iKey)
{
    MuxTable& table = Table();
    std::lock_guard lock(table.m_Mutex);
    table.m_mapLinks.erase(iKey);
}

void BroadcastHubMessage(const Quorvel::Interface::Hub::Message& envelope)
{
    MuxTable& table = Table();
    std::lock_guard lock(table.m_Mutex);
    for (auto& [iKey, pLink] : table.m_mapLinks) {
        HubMessage message(std::make_unique<Quorvel::Interface::Hub::Message>(envelope));
        pLink->GetHub()->PostOrDispatch(&message, 1);
    }
}

std::vector<std::int32_t> ListedHubIds()
{
    MuxTable& table = Table();
    std::lock_guard lock(table.m_Mutex);
    std::vector<std::int32_t> vIds;
    for (const auto& entry : table.m_mapLinks)
        vIds.push_back(entry.first);
    return vIds;
}
