#pragma once

#include <cstdint>

#include "Quorvel.Interface.Hub.pb.h"
#include "core/CQuorvelCustomNotifyHub.h"
#include "engine/PluginFormatSettings.h"
#include "platform/QuorvelAsyncService.h"

// Host mode of the maker's host application, which drains the hub itself when
// told to.
inline constexpr std::int32_t kHubHostModeHostApplication = kHostModeMakerHost;

// An envelope holding an empty Quorvel.Command.Plugin.HubNotify: ids 0, no
// payload_bin, standard type URL.
Quorvel::Interface::Hub::Message MakeHubNotifyEnvelope();

// The notify callback of the model's hub (CQuorvelModel sets it, and stand-ins
// of the model in tests): asks for a drain on the right thread.
// In host mode 5 it sends a HubNotify to the host application, which answers
// by draining on its calling thread (vendor-specific index -5978). Otherwise it
// posts the drain to the main queue through the owner's async service, which
// runs it at once when already on the main-queue thread; without a service the
// messages wait for the next wake.
//
// The owner provides:
//   std::int32_t GetHostMode() const;
//   int SendToCompanionApplication(const google::protobuf::Message&);
//   Quorvel::OS::IAsyncService* GetAsyncService() const;
template <class Owner>
void OnHubWakeRequest(CQuorvelCustomNotifyHub<Owner, HubMessage>* pHub, Owner* pOwner)
{
    if (pHub == nullptr || pOwner == nullptr)
        return;
    if (pOwner->GetHostMode() == kHubHostModeHostApplication) {
        const Quorvel::Interface::Hub::Message envelope = MakeHubNotifyEnvelope();
        pOwner->SendToCompanionApplication(envelope);
        return;
    }
    Quorvel::OS::PostMainThreadEvent(pOwner->GetAsyncService(),
                                     &CQuorvelHubBase<Owner, HubMessage>::DispatchPendingEvent, 0,
                                     static_cast<CQuorvelHubBase<Owner, HubMessage>*>(pHub));
}
