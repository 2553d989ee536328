#pragma once

#include "core/CQuorvelHubBase.h"

// The model's hub: a wake from a thread other than the owner (or before there
// is one) goes to a notify callback, which the model sets to OnHubWakeRequest.
template <class Owner, class Msg>
class CQuorvelCustomNotifyHub : public CQuorvelHubBase<Owner, Msg>
{
public:
    using NotifyCallback = void (*)(CQuorvelCustomNotifyHub* pHub, Owner* pOwner);

    using CQuorvelHubBase<Owner, Msg>::CQuorvelHubBase;

    void SetNotifyCallback(NotifyCallback pCallback) { m_pNotifyCallback = pCallback; }

    void Wake() override
    {
        if (this->IsOwnerThread())
            this->DispatchPending();
        else if (m_pNotifyCallback != nullptr)
            m_pNotifyCallback(this, this->GetOwner());
    }

private:
    NotifyCallback m_pNotifyCallback = nullptr;
};

class CQuorvelModel;

// The instantiation this system uses.
using CQuorvelModelHubBase = CQuorvelHubBase<CQuorvelModel, HubMessage>;
using CQuorvelModelHub = CQuorvelCustomNotifyHub<CQuorvelModel, HubMessage>;
using HubHandler = CQuorvelModelHubBase::Handler;
