#pragma once
// One node of a signal chain in saved state: a module, whether it feeds the
// output, and which modules' outputs it takes. Mirrors
// Quorvel.Data.PatchForwardNode.PatchForwardNode.

#include <cstdint>
#include <vector>

#include "Quorvel.Command.Plugin.SetPatchNodes.pb.h"
#include "Quorvel.Data.PatchForwardNode.pb.h"

struct PatchForwardNodeRecord {
    PatchForwardNodeRecord() = default;
    explicit PatchForwardNodeRecord(const Quorvel::Data::PatchForwardNode::PatchForwardNode& message);
    // Every member replaced by the message's (an absent module_id gives 0).
    void Assign(const Quorvel::Data::PatchForwardNode::PatchForwardNode& message);
    Quorvel::Data::PatchForwardNode::PatchForwardNode ToMessage() const;

    std::vector<int32_t> modulesToUseOutputFrom;
    bool isOutput = false;
    int32_t moduleId = -1;
};

using PatchForwardNodeList = std::vector<PatchForwardNodeRecord>;

Quorvel::Command::Plugin::SetPatchNodes PatchNodesToCommand(const PatchForwardNodeList& list);
