#pragma once

#include <cstdint>
#include <vector>

// One node of the signal chain as the audio thread sees it.
struct PatchNodeRecord
{
    static constexpr int kMaxInputs = 10;

    int32_t aiInputs[kMaxInputs] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int32_t iInputCount = 0;
    int32_t iModuleId = 0;
    int32_t iReserved0 = -1;
    int32_t aiReserved1[2] = {0, 0};
    int32_t iDepth = 0;
    bool bReserved2 = false;
    bool bIsOutput = false;
};
static_assert(sizeof(PatchNodeRecord) == 68, "patch-node records are 68 bytes");

using PatchNodeList = std::vector<PatchNodeRecord>;
