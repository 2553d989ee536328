#pragma once

// The equaliser module's circuit model: one class per sample rate, all one
// design that differs only in its rate record and tables.

#include <memory>

#include "engine/CQuorvelAmp.h"
#include "engine/CQuorvelKavrin.h"
#include "models/eq/EqBlockKernel.h"
#include "models/eq/EqTables.h"

enum EqRateIndex : int
{
    kEqRate44 = 0,
    kEqRate48,
    kEqRate88,
    kEqRate96,
    kEqRate176,
    kEqRate192,
};

// What sets the six rate classes apart besides their tables.
struct EqRateInfo
{
    int64_t iSampleRate;
    int32_t iControlInterval; // 5.8 ms (44.1-kHz family) or 5.3 ms (48-kHz family)
    float fSlewStep;          // 10 x interval / rate: a full move takes 0.1 s
    const char* szModelName;
};

extern const EqRateInfo kEqRates[Quorvel::kEqRateCount];

// The fourteen parameter rows, in record order.
extern const ParameterDefinition EqParameterTable[];

class CQuorvelAmp_KestravinLabsEQ : public CQuorvelAmp
{
public:
    explicit CQuorvelAmp_KestravinLabsEQ(EqRateIndex eRate);
    ~CQuorvelAmp_KestravinLabsEQ() override;

    void ProcessBlockFloat(float** ppIn, float** ppOut, int iFrames, bool bMonoIn, bool bMonoOut, float fConstant,
                           float** ppSidechain, int iSidechainChannels, int iEventCount, void* pEvents, int iOffset,
                           void* pTransport) override;
    // EqUpdate: one control update; the kernel's activity goes back into "_enable".
    void ControlUpdate(bool bSwapped, int iSidechainChannels, int iOffset, int iCount, int iEventCount,
                       void* pEvents) override;
    int GetLatency() override { return 0; }
    int GetNumInputs() override { return 2; }
    int GetNumOutputs() override { return 2; }
    int GetControlInterval() override { return m_info.iControlInterval; }

    float* ModelVector(int k) const { return TableData(Quorvel::kEqArraySlots[k]); }
    const EqRateInfo& Info() const { return m_info; }

private:
    const EqRateInfo& m_info;
    const Quorvel::EqKernelRecord m_record;
    // The audio kernel's scratch: in the model, not on the host's stack.
    std::unique_ptr<Quorvel::EqKernelScratch> m_pScratch;
};

class CQuorvelAmp_KestravinLabsEQn44a final : public CQuorvelAmp_KestravinLabsEQ
{
public:
    CQuorvelAmp_KestravinLabsEQn44a() : CQuorvelAmp_KestravinLabsEQ(kEqRate44) {}
};

class CQuorvelAmp_KestravinLabsEQn48a final : public CQuorvelAmp_KestravinLabsEQ
{
public:
    CQuorvelAmp_KestravinLabsEQn48a() : CQuorvelAmp_KestravinLabsEQ(kEqRate48) {}
};

class CQuorvelAmp_KestravinLabsEQn88a final : public CQuorvelAmp_KestravinLabsEQ
{
public:
    CQuorvelAmp_KestravinLabsEQn88a() : CQuorvelAmp_KestravinLabsEQ(kEqRate88) {}
};

class CQuorvelAmp_KestravinLabsEQn96a final : public CQuorvelAmp_KestravinLabsEQ
{
public:
    CQuorvelAmp_KestravinLabsEQn96a() : CQuorvelAmp_KestravinLabsEQ(kEqRate96) {}
};

class CQuorvelAmp_KestravinLabsEQn176a final : public CQuorvelAmp_KestravinLabsEQ
{
public:
    CQuorvelAmp_KestravinLabsEQn176a() : CQuorvelAmp_KestravinLabsEQ(kEqRate176) {}
};

class CQuorvelAmp_KestravinLabsEQn192a final : public CQuorvelAmp_KestravinLabsEQ
{
public:
    CQuorvelAmp_KestravinLabsEQn192a() : CQuorvelAmp_KestravinLabsEQ(kEqRate192) {}
};

// The module's model holder: builds the class of a supported rate (any other
// rate leaves it without a model) and draws the response curve.
class CQuorvelKavrin_KestravinLabsEQ : public CQuorvelKavrin
{
public:
    explicit CQuorvelKavrin_KestravinLabsEQ(int iSampleRate);

    using CQuorvelKavrin::GetDisplayCurve;
    // Linear magnitude of the four bands at iCount frequencies given as
    // fractions of 192 kHz, for the request's values (the model's own for the
    // rest). Mode 0 only; refused without a model and for more than 2000 points.
    bool GetDisplayCurve(float* pOutput, const float* pInput, int iCount, int iMode, const float* pValues,
                         int iValueCount) override;
};

// The module's model factory (a ModelHolderFactory).
CQuorvelKavrin* CreateKestravinLabsEQModel(int iSampleRate, int iVariant);

// Display points, decimals and units of the twelve visible parameters; nothing
// without a holder.
void EqParameterDisplaySetup(CQuorvelKavrin* pHolder);
