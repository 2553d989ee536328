#pragma once

#include <memory>

#include "engine/CQuorvelAmp.h"
#include "engine/CQuorvelKavrin.h"
#include "models/deesser/DeesserBlockKernel.h"
#include "models/deesser/DeesserControlKernel.h"
#include "models/deesser/DeesserTables.h"
#include "models/common/CircuitModel.h"
#include "models/common/KernelContext.h"

// The de-esser module as a circuit model.
struct DeesserCircuit
{
    using Rate = DeesserRateInfo;
    using Record = DeesserKernelRecord;
    using Scratch = DeesserKernelScratch;
    static constexpr int kTableCount = kDeesserTableCount;
    static constexpr int kParamCount = kDeesserParamCount;
    static constexpr const auto& kTableSlots = circuit::kModelVectorSlots;

    static const ParameterDefinition* Parameters();
    static const Rate& RateAt(int eRate) { return kDeesserRates[eRate]; }
    static const char* Name(int eRate);
    static const float* Table(int eRate, int k) { return kDeesserModelTables[eRate].pData[k]; }
    static int TableLength(int eRate, int k) { return kDeesserModelTables[eRate].iLength[k]; }
    static Record MakeRecord(int eRate) { return MakeDeesserKernelRecord(kDeesserRates[eRate]); }
    static int Latency(const Rate& rate) { return rate.iLatency; }
    static bool PrepareBlock(KernelContext&) { return true; }
    static void Block(const KernelContext& ctx, const Record& record) { RunDeesserBlockKernel(ctx, record); }
    static void Control(const KernelContext& ctx, const Rate& rate, const Record&)
    {
        RunDeesserControlKernel(ctx, rate.fSlewStep);
    }
    static void Publish(circuit::CircuitModel<DeesserCircuit>& model, const float* pValues);
};

// The de-esser module's circuit model: one class per sample rate, all one design
// that differs only in its rate record and tables.
class CQuorvelAmp_KestravinLabsDeesser : public circuit::CircuitModel<DeesserCircuit>
{
public:
    explicit CQuorvelAmp_KestravinLabsDeesser(int eRate) : CircuitModel(eRate) {}

    const DeesserRateInfo& RateInfo() const { return Info(); }
};

class CQuorvelAmp_KestravinLabsDeessern44a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsDeesser, kDeesserRate44> {};
class CQuorvelAmp_KestravinLabsDeessern48a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsDeesser, kDeesserRate48> {};
class CQuorvelAmp_KestravinLabsDeessern88a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsDeesser, kDeesserRate88> {};
class CQuorvelAmp_KestravinLabsDeessern96a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsDeesser, kDeesserRate96> {};
class CQuorvelAmp_KestravinLabsDeessern176a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsDeesser, kDeesserRate176> {};
class CQuorvelAmp_KestravinLabsDeessern192a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsDeesser, kDeesserRate192> {};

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
