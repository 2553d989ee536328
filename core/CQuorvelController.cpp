/*
 * Keeps the controller's end of the link and drops it on destruction, when OnDetached resolves to
 * the base's empty version.
 */
#include "core/CQuorvelController.h"

#include "core/CQuorvelControllable.h"

CQuorvelController::~CQuorvelController()
{
    if (m_pControllable != nullptr)
        m_pControllable->RemoveController(this);
}

void CQuorvelController::SetControllable(CQuorvelControllable* pControllable)
{
    m_pControllable = pControllable;
    if (pControllable != nullptr)
        OnAttached(pControllable);
    else
        OnDetached();
}
