/*
 * Builds the envelope that OnHubWakeRequest sends to ask for a drain.
 */
#include "core/HubWake.h"

#include "Quorvel.Command.Plugin.pb.h"
#include "protocol/src/MessageHelpers.h"

Quorvel::Interface::Hub::Message MakeHubNotifyEnvelope()
{
    return Quorvel::Protocol::MakeEnvelope(Quorvel::Command::Plugin::HubNotify());
}
