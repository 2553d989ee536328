/*
 * Answers a request for the installed sub-plug-ins of one type. The handler copies the page tables
 * out of a short-lived mapping, the filter turns the matching ones into modules, and the model
 * sends the result as the reply.
 */
#include "hwmap/AvailableSubplugins.h"

#include <vector>

#include "core/CQuorvelModel.h"
#include "core/ModuleHooks.h"
#include "hwmap/CQuorvelHWMapping.h"
#include "protocol/src/MessageHelpers.h"

Quorvel::Data::AvailableSubplugins::AvailableSubplugins AvailableSubpluginsOfType(
    const std::vector<CQuorvelPluginPagetable>& tables, std::int32_t iPluginType)
{
    Quorvel::Data::AvailableSubplugins::AvailableSubplugins answer;
    for (const CQuorvelPluginPagetable& table : tables) {
        // Tables are not merged by identifier: a plug-in with two tables of this type gives two
        // modules, told apart by their map file.
        if (table.map_type != iPluginType)
            continue;
        auto* info = answer.add_module();
        info->set_map_file(table.map_name);
        info->set_plugin_id(table.plugin_id);
        info->set_plugin_name(table.display_name);
        info->set_installed(true);
    }
    return answer;
}

void OnAvailableSubpluginsRequest(const Quorvel::Command::Plugin::AvailableSubpluginsRequest& request,
                                  std::int32_t iFunctionId, CQuorvelModel* pModel)
{
    if (pModel == nullptr)
        return;
    // Declared outside the block so that the copy outlives the mapping, which is destroyed before
    // the answer is built and sent.
    std::vector<CQuorvelPluginPagetable> tables;
    {
        const CQuorvelHWMapping mapping(Quorvel::ModuleBuiltInMappingHook());
        tables = mapping.GetPagetables();
    }
    const auto answer = AvailableSubpluginsOfType(tables, request.plugin_type());
    pModel->SendToCompanionApplication(
        Quorvel::Protocol::MakeEnvelope(answer, Quorvel::Protocol::ReplyFunctionId(iFunctionId)));
}
