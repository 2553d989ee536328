#pragma once

// Test and benchmark support: one circuit model's tables and both kernels over
// the module's own description (circuit::CircuitModel's Module), driven the way
// the block driver drives a model (a control update before the audio of every
// control interval; after a reset, the reset update and a one-frame call).
// The kernels run on copies of the tables, not in a model. Not part of any
// library.

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "models/common/KernelContext.h"
#include "models/common/testing/KernelDriver.h"

namespace circuit
{

template <class Module>
class KernelHarness
{
public:
    using RateInfo = typename Module::Rate;
    using KernelRecord = typename Module::Record;
    using Scratch = typename Module::Scratch;

    explicit KernelHarness(int iRate)
        : m_info(Module::RateAt(iRate)), m_record(Module::MakeRecord(iRate)), m_pScratch(std::make_unique<ScratchData>())
    {
        for (int t = 0; t < Module::kTableCount; ++t)
        {
            const float* p = Module::Table(iRate, t);
            m_tables[t].assign(p, p + Module::TableLength(iRate, t));
        }
        for (int i = 0; i < Module::kParamCount; ++i)
            params[i] = Module::Parameters()[i].fDefault;
    }

    // Parameter values in record order (the defaults); an update leaves its
    // reports in them.
    float params[Module::kParamCount];
    uint8_t smoothing = 1;
    // The block call's output gain (the engine's is 1).
    float outputGain = 1.0f;
    // The audio kernel the harness runs (a test may put a reference in its place).
    void (*pKernel)(const KernelContext&, const KernelRecord&) = &Module::Block;

    std::vector<float>& Table(int t) { return m_tables[t]; }
    const RateInfo& Info() const { return m_info; }
    const KernelRecord& Record() const { return m_record; }
    double Rate() const { return static_cast<double>(m_info.iSampleRate); }

    void Control(bool bReset)
    {
        KernelContext ctx = Context();
        ctx.ResetFlag = bReset;
        ctx.ParameterValues = params;
        ctx.SmoothingEnabled = smoothing;
        Module::Control(ctx, m_info, m_record);
    }

    void Audio(const float* pInL, const float* pInR, float* pOutL, float* pOutR, int iFrames, bool bMonoIn = false,
               bool bMonoOut = false)
    {
        float* inputs[2] = {const_cast<float*>(pInL), const_cast<float*>(pInR)};
        float* outputs[2] = {pOutL, pOutR};
        RunAudio(inputs, outputs, iFrames, bMonoIn, bMonoOut, nullptr, 0);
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

protected:
    KernelContext Context() { return KernelDriver::TableContext(m_tables); }

    // One audio-kernel call; a module with a side chain passes it here.
    void RunAudio(float* const* ppIn, float* const* ppOut, int iFrames, bool bMonoIn, bool bMonoOut,
                  float* const* ppSidechain, int iSidechainChannels)
    {
        KernelContext ctx = Context();
        ctx.Inputs = ppIn;
        ctx.Outputs = ppOut;
        ctx.FrameCount = iFrames;
        ctx.MonoInput = bMonoIn;
        ctx.MonoOutput = bMonoOut;
        ctx.SidechainInputs = ppSidechain;
        ctx.SidechainChannelCount = iSidechainChannels;
        ctx.fGain = outputGain;
        ctx.Scratch = std::is_void_v<Scratch> ? nullptr : m_pScratch.get();
        pKernel(ctx, m_record);
    }

    // A module without scratch (Scratch void) gets none.
    using ScratchData = std::conditional_t<std::is_void_v<Scratch>, char, Scratch>;

    // A copy: a harness outlives nothing it was built from.
    RateInfo m_info;
    KernelRecord m_record;
    std::unique_ptr<ScratchData> m_pScratch;
    std::vector<float> m_tables[8];
    KernelDriver m_driver{m_info.iControlInterval};
};

} // namespace circuit
