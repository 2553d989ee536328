#pragma once

// Test and benchmark support: one equaliser model's tables and both kernels,
// driven the way the block driver drives a model (a control update before the
// audio of every control interval, a one-frame call after a reset). Not part
// of the library.

#include <algorithm>
#include <memory>
#include <vector>

#include "models/common/testing/KernelDriver.h"
#include "models/eq/CQuorvelAmp_KestravinLabsEQ.h"
#include "models/eq/EqBlockKernel.h"
#include "models/eq/EqControlKernel.h"
#include "models/eq/EqTables.h"

class EqKernelHarness
{
public:
    explicit EqKernelHarness(int iRate)
        : m_info(kEqRates[iRate])
        , m_record(Quorvel::MakeEqKernelRecord(static_cast<double>(m_info.iSampleRate), m_info.iControlInterval))
        , m_pScratch(std::make_unique<Quorvel::EqKernelScratch>())
    {
        for (int t = 0; t < Quorvel::kEqArrayCount; ++t)
        {
            const float* p = Quorvel::EqArrayData(Quorvel::kEqRateTables[iRate], t);
            m_tables[t].assign(p, p + Quorvel::kEqArrayFloats[t]);
        }
    }

    float params[Quorvel::kEqParamCount] = {1, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1, 0.5f, 0.5f, 0, 1};
    uint8_t smoothing = 1;

    std::vector<float>& Table(int t) { return m_tables[t]; }
    const EqRateInfo& Info() const { return m_info; }
    double Rate() const { return static_cast<double>(m_info.iSampleRate); }

    void Control(bool bReset)
    {
        KernelContext ctx = Context();
        ctx.ResetFlag = bReset;
        ctx.ParameterValues = params;
        ctx.SmoothingEnabled = smoothing;
        Quorvel::RunEqControlKernel(ctx, m_info.fSlewStep);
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
        Quorvel::RunEqBlockKernel(ctx, m_record);
    }

    // Makes the next Process start with a reset update and a one-frame call.
    void Reset() { m_driver.Reset(); }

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

    const EqRateInfo& m_info;
    Quorvel::EqKernelRecord m_record;
    std::unique_ptr<Quorvel::EqKernelScratch> m_pScratch;
    std::vector<float> m_tables[Quorvel::kEqArrayCount];
    circuit::KernelDriver m_driver{m_info.iControlInterval};
};
