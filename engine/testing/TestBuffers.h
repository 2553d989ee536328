#pragma once

#include <vector>

namespace quorvel_test
{

// Host buffers of one block, channel-major, with the pointer array a host passes.
struct Buffers
{
    Buffers(int iChannels, int iFrames, float fValue = 0.0f)
        : vData(static_cast<size_t>(iChannels), std::vector<float>(static_cast<size_t>(iFrames), fValue))
    {
        for (auto& v : vData)
            vPointers.push_back(v.data());
    }
    float** Get() { return vPointers.empty() ? nullptr : vPointers.data(); }
    std::vector<std::vector<float>> vData;
    std::vector<float*> vPointers;
};

} // namespace quorvel_test
