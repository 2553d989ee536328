#pragma once

// The equaliser module's circuit model: one class per sample rate, all one
// design that differs only in its rate record and tables.

#include <memory>

#include "engine/CQuorvelAmp.h"
#include "engine/CQuorvelKavrin.h"
#include "models/common/CircuitModel.h"
#include "models/eq/EqBlockKernel.h"
#include "models/eq/EqControlKernel.h"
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

// The equaliser module as a circuit model.
struct EqCircuit
{
    using Rate = EqRateInfo;
    using Record = Quorvel::EqKernelRecord;
    using Scratch = Quorvel::EqKernelScratch;
    static constexpr int kTableCount = Quorvel::kEqArrayCount;
    static constexpr int kParamCount = Quorvel::kEqParamCount;
    static constexpr const auto& kTableSlots = Quorvel::kEqArraySlots;

    static const ParameterDefinition* Parameters() { return EqParameterTable; }
    static const Rate& RateAt(int eRate) { return kEqRates[eRate]; }
    static const char* Name(int eRate) { return kEqRates[eRate].szModelName; }
    static const float* Table(int eRate, int k) { return Quorvel::EqArrayData(Quorvel::kEqRateTables[eRate], k); }
    static int TableLength(int, int k) { return Quorvel::kEqArrayFloats[k]; }
    static Record MakeRecord(int eRate)
    {
        return Quorvel::MakeEqKernelRecord(static_cast<double>(kEqRates[eRate].iSampleRate),
                                           kEqRates[eRate].iControlInterval);
    }
    static int Latency(const Rate&) { return 0; }
    static bool PrepareBlock(KernelContext&) { return true; }
    static void Block(const KernelContext& ctx, const Record& record) { Quorvel::RunEqBlockKernel(ctx, record); }
    // EqUpdate: one control update; the kernel's activity goes back into "_enable".
    static void Control(const KernelContext& ctx, const Rate& rate, const Record&);
    static void Publish(circuit::CircuitModel<EqCircuit>& model, const float* pValues);
};

class CQuorvelAmp_KestravinLabsEQ : public circuit::CircuitModel<EqCircuit>
{
public:
    explicit CQuorvelAmp_KestravinLabsEQ(int eRate) : CircuitModel(eRate) {}
};

class CQuorvelAmp_KestravinLabsEQn44a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsEQ, kEqRate44> {};
class CQuorvelAmp_KestravinLabsEQn48a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsEQ, kEqRate48> {};
class CQuorvelAmp_KestravinLabsEQn88a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsEQ, kEqRate88> {};
class CQuorvelAmp_KestravinLabsEQn96a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsEQ, kEqRate96> {};
class CQuorvelAmp_KestravinLabsEQn176a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsEQ, kEqRate176> {};
class CQuorvelAmp_KestravinLabsEQn192a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsEQ, kEqRate192> {};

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
