#pragma once

#include <memory>

#include "engine/CQuorvelAmp.h"
#include "engine/CQuorvelKavrin.h"
#include "models/deesser/DeesserBlockKernel.h"
#include "models/deesser/DeesserControlKernel.h"
#include "models/deesser/DeesserTables.h"
#include "models/common/KernelContext.h"

// The de-esser module's circuit model: one class per sample rate, all one design
// that differs only in its rate record and tables.
class CQuorvelAmp_KestravinLabsDeesser : public CQuorvelAmp
{
public:
    // Value tables that hold ModelVector0 .. ModelVector7.
    static constexpr const auto& kModelVectorTables = circuit::kModelVectorSlots;

    explicit CQuorvelAmp_KestravinLabsDeesser(DeesserRateIndex eRate);
    ~CQuorvelAmp_KestravinLabsDeesser() override;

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
    const DeesserRateInfo& RateInfo() const { return m_info; }

private:

    const DeesserRateInfo& m_info;
    const DeesserKernelRecord m_record;
    // The audio kernel's scratch: in the model, not on the host's stack.
    std::unique_ptr<DeesserKernelScratch> m_pScratch;
};

class CQuorvelAmp_KestravinLabsDeessern44a final : public CQuorvelAmp_KestravinLabsDeesser
{
public:
    CQuorvelAmp_KestravinLabsDeessern44a() : CQuorvelAmp_KestravinLabsDeesser(kDeesserRate44) {}
};

class CQuorvelAmp_KestravinLabsDeessern48a final : public CQuorvelAmp_KestravinLabsDeesser
{
public:
    CQuorvelAmp_KestravinLabsDeessern48a() : CQuorvelAmp_KestravinLabsDeesser(kDeesserRate48) {}
};

class CQuorvelAmp_KestravinLabsDeessern88a final : public CQuorvelAmp_KestravinLabsDeesser
{
public:
    CQuorvelAmp_KestravinLabsDeessern88a() : CQuorvelAmp_KestravinLabsDeesser(kDeesserRate88) {}
};

class CQuorvelAmp_KestravinLabsDeessern96a final : public CQuorvelAmp_KestravinLabsDeesser
{
public:
    CQuorvelAmp_KestravinLabsDeessern96a() : CQuorvelAmp_KestravinLabsDeesser(kDeesserRate96) {}
};

class CQuorvelAmp_KestravinLabsDeessern176a final : public CQuorvelAmp_KestravinLabsDeesser
{
public:
    CQuorvelAmp_KestravinLabsDeessern176a() : CQuorvelAmp_KestravinLabsDeesser(kDeesserRate176) {}
};

class CQuorvelAmp_KestravinLabsDeessern192a final : public CQuorvelAmp_KestravinLabsDeesser
{
public:
    CQuorvelAmp_KestravinLabsDeessern192a() : CQuorvelAmp_KestravinLabsDeesser(kDeesserRate192) {}
};

// The six parameter rows, in record order.
extern const ParameterDefinition DeesserParameterTable[kDeesserParamCount];

// The module's model holder: builds the class of a supported rate (any other
// rate leaves it without a model) and draws the level curve.
class CQuorvelKavrin_KestravinLabsDeesser : public CQuorvelKavrin
{
public:
    explicit CQuorvelKavrin_KestravinLabsDeesser(int iSampleRate);

    // The level curve, mode 0 only: the request's values (at most the three
    // host-visible ones) quantised like their records, the rest the model's own.
    using CQuorvelKavrin::GetDisplayCurve;
    bool GetDisplayCurve(float* pOutput, const float* pInput, int iCount, int iMode, const float* pValues,
                         int iValueCount) override;
};

// The module's model factory (a ModelHolderFactory).
CQuorvelKavrin* CreateKestravinLabsDeesserModel(int iSampleRate, int iVariant);

// Display points, decimals and units of "Frequency", "Threshold" and "HF
// Limiter"; nothing without a holder or a model.
void DeesserParameterDisplaySetup(CQuorvelKavrin* pHolder);
