#pragma once
// The host application's question which sub-plug-ins of a module kind are
// installed, answered from the controller page tables.

#include <cstdint>
#include <vector>

#include "Quorvel.Command.Plugin.AvailableSubpluginsRequest.pb.h"
#include "Quorvel.Data.AvailableSubplugins.pb.h"

class CQuorvelModel;
class CQuorvelPluginPagetable;

// Every page table of the request's type, in cache order.
Quorvel::Data::AvailableSubplugins::AvailableSubplugins AvailableSubpluginsOfType(
    const std::vector<CQuorvelPluginPagetable>& tables, std::int32_t iPluginType);

// Hub handler (project command router): answers through the model's send
// operation with the request's 32-bit function id widened with its sign.
void OnAvailableSubpluginsRequest(const Quorvel::Command::Plugin::AvailableSubpluginsRequest& request,
                                  std::int32_t iFunctionId, CQuorvelModel* pModel);
