/*
 * Ties an observer to its observable: the pointer is stored before the callback runs, and
 * destruction unregisters from whatever is still stored.
 */
#include "core/CQuorvelObserver.h"

#include "core/CQuorvelObservable.h"

CQuorvelObserver::~CQuorvelObserver()
{
    if (m_pObservable != nullptr)
        m_pObservable->RemoveObserver(this);
}

void CQuorvelObserver::SetObservable(CQuorvelObservable* pObservable)
{
    m_pObservable = pObservable;
    if (pObservable != nullptr)
        OnAttached(pObservable);
    else
        OnDetached();
}
