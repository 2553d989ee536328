#pragma once

#include <memory>

#include "engine/CQuorvelAmp.h"
#include "engine/CQuorvelKavrin.h"
#include "models/comp/CompressorBlockKernel.h"
#include "models/comp/CompressorControlKernel.h"
#include "models/comp/CompressorTables.h"
#include "models/common/KernelContext.h"

// The compressor module's circuit model: one class per sample rate, all one
// design that differs only in its rate record and tables.
class CQuorvelAmp_KestravinLabsComp : public CQuorvelAmp
{
public:
    // Value tables that hold ModelVector0 .. ModelVector7.
    static constexpr const auto& kModelVectorTables = circuit::kModelVectorSlots;

    explicit CQuorvelAmp_KestravinLabsComp(CompressorRateIndex eRate);
    ~CQuorvelAmp_KestravinLabsComp() override;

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
    const CompressorRateInfo& Rate() const { return m_info; }

private:

    const CompressorRateInfo& m_info;
    const CompressorKernelRecord m_record;
    // The audio kernel's scratch: in the model, not on the host's stack.
    std::unique_ptr<CompressorKernelScratch> m_pScratch;
};

class CQuorvelAmp_KestravinLabsCompn44a final : public CQuorvelAmp_KestravinLabsComp
{
public:
    CQuorvelAmp_KestravinLabsCompn44a() : CQuorvelAmp_KestravinLabsComp(kCompressorRate44) {}
};

class CQuorvelAmp_KestravinLabsCompn48a final : public CQuorvelAmp_KestravinLabsComp
{
public:
    CQuorvelAmp_KestravinLabsCompn48a() : CQuorvelAmp_KestravinLabsComp(kCompressorRate48) {}
};

class CQuorvelAmp_KestravinLabsCompn88a final : public CQuorvelAmp_KestravinLabsComp
{
public:
    CQuorvelAmp_KestravinLabsCompn88a() : CQuorvelAmp_KestravinLabsComp(kCompressorRate88) {}
};

class CQuorvelAmp_KestravinLabsCompn96a final : public CQuorvelAmp_KestravinLabsComp
{
public:
    CQuorvelAmp_KestravinLabsCompn96a() : CQuorvelAmp_KestravinLabsComp(kCompressorRate96) {}
};

class CQuorvelAmp_KestravinLabsCompn176a final : public CQuorvelAmp_KestravinLabsComp
{
public:
    CQuorvelAmp_KestravinLabsCompn176a() : CQuorvelAmp_KestravinLabsComp(kCompressorRate176) {}
};

class CQuorvelAmp_KestravinLabsCompn192a final : public CQuorvelAmp_KestravinLabsComp
{
public:
    CQuorvelAmp_KestravinLabsCompn192a() : CQuorvelAmp_KestravinLabsComp(kCompressorRate192) {}
};

// The module's model holder: builds the class of a supported rate and gives the
// four host parameters their display points; any other rate leaves it without
// a model.
class CQuorvelKavrin_KestravinLabsComp : public CQuorvelKavrin
{
public:
    explicit CQuorvelKavrin_KestravinLabsComp(int iSampleRate);

    // Output levels in dB for iCount input levels in dB (kind 0 only), drawn
    // for the given Ratio and Threshold (quantised and clamped; the rest: the
    // model's own). False for another kind, without a model, above 2,000
    // levels or for null pointers with a positive count; nothing written then.
    using CQuorvelKavrin::GetDisplayCurve;
    bool GetDisplayCurve(float* pOutput, const float* pInput, int iCount, int iMode, const float* pValues,
                         int iValueCount) override;
};

// The module's model factory (a ModelHolderFactory).
CQuorvelKavrin* CreateKestravinLabsCompModel(int iSampleRate, int iVariant);

// Display points, decimals and units of Attack, Ratio, Release and Threshold;
// nothing without a holder or a model.
void CompressorParameterDisplaySetup(CQuorvelKavrin* pHolder);

// Keeps the bundle's own code mapped until the process ends, even after the
// host closes the bundle: opens it once more and never closes that handle. Once
// per process; never throws.
void PinOwnExecutable() noexcept;
