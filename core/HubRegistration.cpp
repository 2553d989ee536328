/*
 * Ends a handler's or producer's registration at most once, whether by Release, by destruction or
 * by the hub marking it first, and hands out hub ids.
 */
#include "core/HubRegistration.h"

HubRegistration::HubRegistration(std::int32_t iId, IHubRegistrar* pHub, State eState)
    : m_iId(iId), m_pHub(pHub), m_iState(eState)
{
}

HubRegistration::~HubRegistration()
{
    Release();
}

void HubRegistration::Release()
{
    if (m_iId < 0 || m_pHub == nullptr)
        return;
    // The exchange yields the old state to one caller only; a later one reads kReleased and stops.
    const std::int32_t iWas = m_iState.exchange(kReleased);
    if (iWas == kReleased)
        return;
    const std::int32_t iId = m_iId;
    IHubRegistrar* pHub = m_pHub;
    m_iId = -1;
    m_pHub = nullptr;
    if (iWas == kHandler)
        pHub->UnregisterHandler(iId);
    else
        pHub->RemoveProducer(iId);
}

std::int32_t TakeNextHubId()
{
    static std::atomic<std::int32_t> s_iNextHubId{0};
    // fetch_add returns the value before the step, so concurrent callers get different ids.
    return s_iNextHubId.fetch_add(1);
}
