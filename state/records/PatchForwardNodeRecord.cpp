/*
 * Converts signal chain nodes to and from their message, and packs a whole list into the command
 * that sets the patch nodes.
 */
#include "state/records/PatchForwardNodeRecord.h"

namespace PF = Quorvel::Data::PatchForwardNode;

PatchForwardNodeRecord::PatchForwardNodeRecord(const PF::PatchForwardNode& message)
{
    Assign(message);
}

void PatchForwardNodeRecord::Assign(const PF::PatchForwardNode& message)
{
    // assign discards the former modules, so a reused record does not pile up inputs from earlier
    // messages.
    modulesToUseOutputFrom.assign(message.modules_to_use_output_from().begin(),
                                  message.modules_to_use_output_from().end());
    isOutput = message.is_output();
    moduleId = message.module_id();
}

PF::PatchForwardNode PatchForwardNodeRecord::ToMessage() const
{
    PF::PatchForwardNode message;
    // Reserve only sets aside room and takes an int, hence the cast; the loop adds the entries.
    message.mutable_modules_to_use_output_from()->Reserve(static_cast<int>(modulesToUseOutputFrom.size()));
    for (int32_t module : modulesToUseOutputFrom)
        message.add_modules_to_use_output_from(module);
    message.set_is_output(isOutput);
    message.set_module_id(moduleId);
    return message;
}

// Nodes keep their list order; an empty list gives a command without nodes.
Quorvel::Command::Plugin::SetPatchNodes PatchNodesToCommand(const PatchForwardNodeList& list)
{
    Quorvel::Command::Plugin::SetPatchNodes command;
    for (const auto& node : list)
        *command.add_patch_forward_nodes() = node.ToMessage();
    return command;
}
