#pragma once

#include <memory>

#include "engine/CQuorvelAmp.h"
#include "engine/CQuorvelKavrin.h"
#include "models/output/OutputBlockKernel.h"
#include "models/output/OutputTables.h"
#include "models/common/KernelContext.h"

// The output module's circuit model: one class per sample rate, all one design
// that differs only in its rate record and tables.
class CQuorvelAmp_KestravinLabsOutput : public CQuorvelAmp
{
public:
    // Value tables that hold ModelVector0 .. ModelVector7.
    static constexpr const auto& kModelVectorTables = circuit::kModelVectorSlots;

    explicit CQuorvelAmp_KestravinLabsOutput(OutputRateIndex eRate);
    ~CQuorvelAmp_KestravinLabsOutput() override;

    void ProcessBlockFloat(float** ppIn, float** ppOut, int iFrames, bool bMonoIn, bool bMonoOut, float fConstant,
                           float** ppSidechain, int iSidechainChannels, int iEventCount, void* pEvents, int iOffset,
                           void* pTransport) override;
    void ControlUpdate(bool bSwapped, int iSidechainChannels, int iOffset, int iCount, int iEventCount,
                       void* pEvents) override;
    int GetLatency() override { return m_info.iLatency; }
    int GetNumInputs() override { return 2; }
    int GetNumOutputs() override { return 2; }
    int GetControlInterval() override { return m_info.iControlInterval; }

    float* ModelVector(int k) const { return TableData(kModelVectorTables[k]); }

private:
    const OutputRateInfo& m_info;
    const OutputKernelRecord m_record;
    // The audio kernel's scratch: in the model, not on the host's stack.
    std::unique_ptr<OutputKernelScratch> m_pScratch;
};

class CQuorvelAmp_KestravinLabsOutputn44a final : public CQuorvelAmp_KestravinLabsOutput
{
public:
    CQuorvelAmp_KestravinLabsOutputn44a() : CQuorvelAmp_KestravinLabsOutput(kOutputRate44) {}
};

class CQuorvelAmp_KestravinLabsOutputn48a final : public CQuorvelAmp_KestravinLabsOutput
{
public:
    CQuorvelAmp_KestravinLabsOutputn48a() : CQuorvelAmp_KestravinLabsOutput(kOutputRate48) {}
};

class CQuorvelAmp_KestravinLabsOutputn88a final : public CQuorvelAmp_KestravinLabsOutput
{
public:
    CQuorvelAmp_KestravinLabsOutputn88a() : CQuorvelAmp_KestravinLabsOutput(kOutputRate88) {}
};

class CQuorvelAmp_KestravinLabsOutputn96a final : public CQuorvelAmp_KestravinLabsOutput
{
public:
    CQuorvelAmp_KestravinLabsOutputn96a() : CQuorvelAmp_KestravinLabsOutput(kOutputRate96) {}
};

class CQuorvelAmp_KestravinLabsOutputn176a final : public CQuorvelAmp_KestravinLabsOutput
{
public:
    CQuorvelAmp_KestravinLabsOutputn176a() : CQuorvelAmp_KestravinLabsOutput(kOutputRate176) {}
};

class CQuorvelAmp_KestravinLabsOutputn192a final : public CQuorvelAmp_KestravinLabsOutput
{
public:
    CQuorvelAmp_KestravinLabsOutputn192a() : CQuorvelAmp_KestravinLabsOutput(kOutputRate192) {}
};

// The module's model holder: builds the class of a supported rate; any other
// rate leaves it without a model. The output module draws no response curve
// (the base GetDisplayCurve answers false).
class CQuorvelKavrin_KestravinLabsOutput : public CQuorvelKavrin
{
public:
    explicit CQuorvelKavrin_KestravinLabsOutput(int iSampleRate);
};

// The module's model factory (a ModelHolderFactory).
CQuorvelKavrin* CreateKestravinLabsOutputModel(int iSampleRate, int iVariant);

// Display points of "Drive" and "Drive Character"; nothing without a holder.
void OutputParameterDisplaySetup(CQuorvelKavrin* pHolder);
