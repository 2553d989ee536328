#pragma once

// Test and benchmark support: one compressor model's tables and both kernels,
// driven the way the block driver drives a model (a control update before the
// audio of every control interval, the first piece after a reset one frame
// long). Not part of the library.

#include <algorithm>
#include <memory>
#include <vector>

#include "models/common/testing/KernelDriver.h"
#include "models/comp/CompressorBlockKernel.h"
#include "models/comp/CompressorControlKernel.h"
#include "models/comp/CompressorTables.h"

class CompressorKernelHarness
{
public:
    explicit CompressorKernelHarness(int iRate)
        : m_info(kCompressorRates[iRate])
        , m_record(MakeCompressorKernelRecord(static_cast<double>(m_info.iSampleRate), m_info.iOversampling))
        , m_pScratch(std::make_unique<CompressorKernelScratch>())
    {
        const CompressorModelTables& tables = kCompressorModelTables[iRate];
        for (int t = 0; t < kCompressorTableCount; ++t)
            m_tables[t].assign(tables.pData[t], tables.pData[t] + tables.iLength[t]);
    }

    // Parameter values in record order (the defaults).
    float params[kCompParamCount] = {0.25f, 0.6f, 0.333333f, 0.68f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1};
    uint8_t smoothing = 1;
    int sidechainChannels = 2;
    bool monoIn = false;
    bool monoOut = false;

    std::vector<float>& Table(int t) { return m_tables[t]; }
    float* Meters() { return m_tables[5].data(); }
    float* State() { return m_tables[1].data(); }
    const CompressorRateInfo& Info() const { return m_info; }
    const CompressorKernelRecord& Record() const { return m_record; }

    void Control(bool bReset)
    {
        KernelContext ctx = Context();
        ctx.ResetFlag = bReset;
        ctx.ParameterValues = params;
        ctx.SmoothingEnabled = smoothing;
        RunCompressorControlKernel(ctx, m_info.fSlewStep);
    }

    // One kernel call; a null sidechain pointer array gives none.
    void Audio(const float* pInL, const float* pInR, float* pOutL, float* pOutR, const float* pSideL,
               const float* pSideR, int iFrames)
    {
        float* inputs[2] = {const_cast<float*>(pInL), const_cast<float*>(pInR)};
        float* outputs[2] = {pOutL, pOutR};
        float* sidechain[2] = {const_cast<float*>(pSideL), const_cast<float*>(pSideR)};
        KernelContext ctx = Context();
        ctx.Inputs = inputs;
        ctx.Outputs = outputs;
        ctx.FrameCount = iFrames;
        ctx.MonoInput = monoIn;
        ctx.MonoOutput = monoOut;
        ctx.SidechainInputs = sidechainChannels > 0 ? sidechain : nullptr;
        ctx.SidechainChannelCount = sidechainChannels;
        ctx.Scratch = m_pScratch.get();
        RunCompressorBlockKernel(ctx, m_record);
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

    void Reset() { m_driver.Reset(); }

private:
    KernelContext Context() { return circuit::KernelDriver::TableContext(m_tables); }

    CompressorRateInfo m_info;
    CompressorKernelRecord m_record;
    std::unique_ptr<CompressorKernelScratch> m_pScratch;
    std::vector<float> m_tables[kCompressorTableCount];
    std::vector<float> m_silence;
    circuit::KernelDriver m_driver{m_info.iControlInterval};
};
