#pragma once

// Test and benchmark support: one output model's tables and both kernels, driven
// the way the block driver drives a model (a control update before the audio of
// every control interval, no audio call across one). Not part of the library.

#include <algorithm>
#include <memory>
#include <vector>

#include "models/common/CircuitKernelFrame.h"
#include "models/common/testing/KernelDriver.h"
#include "models/output/OutputBlockKernel.h"
#include "models/output/OutputControlKernel.h"
#include "models/output/OutputTables.h"

class OutputKernelHarness
{
public:
    explicit OutputKernelHarness(int iRate)
        : m_iRate(iRate)
        , m_info(kOutputRates[iRate])
        , m_record(MakeOutputKernelRecord(static_cast<double>(m_info.iSampleRate), m_info.iOversampling))
        , m_pScratch(std::make_unique<OutputKernelScratch>())
    {
        for (int t = 0; t < kOutputTableCount; ++t)
        {
            const OutputModelTables& tables = kOutputModelTables[iRate];
            m_tables[t].assign(tables.pData[t], tables.pData[t] + tables.iLength[t]);
        }
    }

    float params[kOutputParamCount] = {0.0f, 0.5f, 0.0f, 0.0f, 1.0f};
    uint8_t smoothing = 1;
    // The audio kernel the harness runs (a test may put a reference in its place).
    void (*pKernel)(const KernelContext&, const OutputKernelRecord&) = &RunOutputBlockKernel;

    std::vector<float>& Table(int t) { return m_tables[t]; }
    const OutputRateInfo& Info() const { return m_info; }
    const OutputKernelRecord& Record() const { return m_record; }

    void Control(bool bReset)
    {
        KernelContext ctx = Context();
        ctx.ResetFlag = bReset;
        ctx.ParameterValues = params;
        ctx.SmoothingEnabled = smoothing;
        RunOutputControlKernel(ctx, m_info.fSlewStep, m_info.fPositionPole);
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
        pKernel(ctx, m_record);
    }

    // A host block through the control grid; the first piece after a reset is one frame.
    void Process(const float* pInL, const float* pInR, float* pOutL, float* pOutR, int iFrames)
    {
        m_driver.Process(
            iFrames, [this](bool bReset) { Control(bReset); },
            [&](int iOffset, int n) { Audio(pInL + iOffset, pInR + iOffset, pOutL + iOffset, pOutR + iOffset, n); });
    }

    // Mono convenience: the same signal on both channels, left output returned.
    std::vector<float> Process(const std::vector<float>& in)
    {
        std::vector<float> outL(in.size()), outR(in.size());
        Process(in.data(), in.data(), outL.data(), outR.data(), static_cast<int>(in.size()));
        return outL;
    }

private:
    KernelContext Context() { return circuit::KernelDriver::TableContext(m_tables); }

    int m_iRate;
    OutputRateInfo m_info;
    OutputKernelRecord m_record;
    std::unique_ptr<OutputKernelScratch> m_pScratch;
    std::vector<float> m_tables[kOutputTableCount];
    circuit::KernelDriver m_driver{m_info.iControlInterval};
};
