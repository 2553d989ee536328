#pragma once

// Test and benchmark support: one de-esser model's tables and kernels, driven
// the way the block driver drives a model. Not part of the library.

#include <algorithm>
#include <memory>
#include <vector>

#include "models/common/testing/KernelDriver.h"
#include "models/deesser/DeesserBlockKernel.h"
#include "models/deesser/DeesserControlKernel.h"
#include "models/deesser/DeesserTables.h"

class DeesserKernelHarness
{
public:
    explicit DeesserKernelHarness(int iRate)
        : m_info(kDeesserRates[iRate])
        , m_record(MakeDeesserKernelRecord(m_info))
        , m_pScratch(std::make_unique<DeesserKernelScratch>())
    {
        const DeesserModelTables& tables = kDeesserModelTables[iRate];
        for (int t = 0; t < kDeesserTableCount; ++t)
            m_tables[t].assign(tables.pData[t], tables.pData[t] + tables.iLength[t]);
    }

    float params[kDeesserParamCount] = {0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 1.0f};
    uint8_t smoothing = 1;

    std::vector<float>& Table(int t) { return m_tables[t]; }
    const DeesserRateInfo& Info() const { return m_info; }
    const DeesserKernelRecord& Record() const { return m_record; }

    // One control update; the snapshot's meter and "_enable" entries come back
    // as the update's report (params[3], params[5]).
    void Control(bool bReset)
    {
        KernelContext ctx = Context();
        ctx.ResetFlag = bReset;
        ctx.ParameterValues = params;
        ctx.SmoothingEnabled = smoothing;
        RunDeesserControlKernel(ctx, m_info.fSlewStep);
    }

    void Audio(const float* pInL, const float* pInR, float* pOutL, float* pOutR, int iFrames, bool bMonoIn = false,
               bool bMonoOut = false)
    {
        float* inputs[2] = {const_cast<float*>(pInL), const_cast<float*>(pInR)};
        float* outputs[2] = {pOutL, pOutR};
        KernelContext ctx = Context();
        ctx.Inputs = inputs;
        ctx.Outputs = outputs;
        ctx.FrameCount = iFrames;
        ctx.MonoInput = bMonoIn;
        ctx.MonoOutput = bMonoOut;
        ctx.Scratch = m_pScratch.get();
        RunDeesserBlockKernel(ctx, m_record);
    }

    // A host block through the control grid, as the block driver cuts it: the
    // first piece after a reset is one frame.
    void Process(const float* pInL, const float* pInR, float* pOutL, float* pOutR, int iFrames)
    {
        m_driver.Process(
            iFrames, [&](bool bReset) { Control(bReset); },
            [&](int iDone, int n) { Audio(pInL + iDone, pInR + iDone, pOutL + iDone, pOutR + iDone, n); });
    }

    // The same signal on both channels; the left output returned.
    std::vector<float> Process(const std::vector<float>& in)
    {
        std::vector<float> outL(in.size()), outR(in.size());
        Process(in.data(), in.data(), outL.data(), outR.data(), static_cast<int>(in.size()));
        return outL;
    }

protected:
    KernelContext Context() { return circuit::KernelDriver::TableContext(m_tables); }

    DeesserRateInfo m_info;
    DeesserKernelRecord m_record;
    std::unique_ptr<DeesserKernelScratch> m_pScratch;
    std::vector<float> m_tables[kDeesserTableCount];
    circuit::KernelDriver m_driver{m_info.iControlInterval};
};
