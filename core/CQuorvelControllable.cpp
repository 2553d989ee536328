/*
 * Links controllers and a controllable in both directions, so that the list here and each
 * controller's back pointer, set through SetControllable, change together.
 */
#include "core/CQuorvelControllable.h"

#include <algorithm>

#include "core/CQuorvelController.h"

CQuorvelControllable::~CQuorvelControllable()
{
    // Takes the front anew on each turn, because removal erases the entry and OnDetached may
    // change the list, which would invalidate a kept iterator.
    while (!m_vControllers.empty())
        RemoveController(m_vControllers.front());
}

bool CQuorvelControllable::AddController(CQuorvelController* pController)
{
    if (std::find(m_vControllers.begin(), m_vControllers.end(), pController) != m_vControllers.end())
        return false;
    m_vControllers.push_back(pController);
    pController->SetControllable(this);
    return true;
}

bool CQuorvelControllable::RemoveController(CQuorvelController* pController)
{
    if (std::find(m_vControllers.begin(), m_vControllers.end(), pController) == m_vControllers.end())
        return false;
    pController->SetControllable(nullptr);
    // OnDetached may have changed the list: look again.
    auto it = std::find(m_vControllers.begin(), m_vControllers.end(), pController);
    if (it != m_vControllers.end())
        m_vControllers.erase(it);
    return true;
}
