#pragma once

// Test and benchmark support: one compressor model's tables and both kernels,
// driven the way the block driver drives a model (a control update before the
// audio of every control interval, the first piece after a reset one frame
// long). Not part of the library.

#include <algorithm>
#include <memory>
#include <vector>

#include "models/common/testing/KernelHarness.h"
#include "models/comp/CQuorvelAmp_KestravinLabsComp.h"
#include "models/comp/CompressorBlockKernel.h"
#include "models/comp/CompressorControlKernel.h"
#include "models/comp/CompressorTables.h"

class CompressorKernelHarness : public circuit::KernelHarness<CompressorCircuit>
{
public:
    explicit CompressorKernelHarness(int iRate) : KernelHarness(iRate) {}

    int sidechainChannels = 2;
    bool monoIn = false;
    bool monoOut = false;

    float* Meters() { return m_tables[5].data(); }
    float* State() { return m_tables[1].data(); }

    // One kernel call; a null sidechain pointer array gives none.
    void Audio(const float* pInL, const float* pInR, float* pOutL, float* pOutR, const float* pSideL,
               const float* pSideR, int iFrames)
    {
        float* inputs[2] = {const_cast<float*>(pInL), const_cast<float*>(pInR)};
        float* outputs[2] = {pOutL, pOutR};
        float* sidechain[2] = {const_cast<float*>(pSideL), const_cast<float*>(pSideR)};
        RunAudio(inputs, outputs, iFrames, monoIn, monoOut, sidechainChannels > 0 ? sidechain : nullptr,
                 sidechainChannels);
    }

    // A host block through the control grid. Sidechain arrays may be null (silence).
    void Process(const float* pInL, const float* pInR, float* pOutL, float* pOutR, const float* pSideL,
                 const float* pSideR, int iFrames)
    {
        m_driver.Process(
            iFrames, [&](bool bReset) { Control(bReset); },
            [&](int iDone, int n) {
                Audio(pInL + iDone, pInR + iDone, pOutL + iDone, pOutR + iDone, pSideL ? pSideL + iDone : nullptr,
                      pSideR ? pSideR + iDone : nullptr, n);
            });
    }

    // The same signal on both main channels and, when given, both sidechain
    // channels; the left output returned.
    std::vector<float> Process(const std::vector<float>& in, const std::vector<float>* pSide = nullptr)
    {
        std::vector<float> outL(in.size()), outR(in.size());
        const float* pS = pSide ? pSide->data() : m_silence.data();
        if (!pSide && m_silence.size() < in.size())
        {
            m_silence.assign(in.size(), 0.0f);
            pS = m_silence.data();
        }
        Process(in.data(), in.data(), outL.data(), outR.data(), pS, pS, static_cast<int>(in.size()));
        return outL;
    }

private:
    std::vector<float> m_silence;
};
