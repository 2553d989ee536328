#pragma once

#include <memory>

#include "engine/CQuorvelAmp.h"
#include "engine/CQuorvelKavrin.h"
#include "models/output/OutputBlockKernel.h"
#include "models/output/OutputControlKernel.h"
#include "models/output/OutputTables.h"
#include "models/common/CircuitModel.h"
#include "models/common/KernelContext.h"

// The output module as a circuit model.
struct OutputCircuit
{
    using Rate = OutputRateInfo;
    using Record = OutputKernelRecord;
    using Scratch = OutputKernelScratch;
    static constexpr int kTableCount = kOutputTableCount;
    static constexpr int kParamCount = kOutputParamCount;
    static constexpr const auto& kTableSlots = circuit::kModelVectorSlots;

    static const ParameterDefinition* Parameters();
    static const Rate& RateAt(int eRate) { return kOutputRates[eRate]; }
    static const char* Name(int eRate);
    static const float* Table(int eRate, int k) { return kOutputModelTables[eRate].pData[k]; }
    static int TableLength(int eRate, int k) { return kOutputModelTables[eRate].iLength[k]; }
    static Record MakeRecord(int eRate)
    {
        return MakeOutputKernelRecord(static_cast<double>(kOutputRates[eRate].iSampleRate),
                                      kOutputRates[eRate].iOversampling);
    }
    static int Latency(const Rate& rate) { return rate.iLatency; }
    static bool PrepareBlock(KernelContext&) { return true; }
    static void Block(const KernelContext& ctx, const Record& record) { RunOutputBlockKernel(ctx, record); }
    static void Control(const KernelContext& ctx, const Rate& rate, const Record&);
    static void Publish(circuit::CircuitModel<OutputCircuit>& model, const float* pValues);
};

// The output module's circuit model: one class per sample rate, all one design
// that differs only in its rate record and tables.
class CQuorvelAmp_KestravinLabsOutput : public circuit::CircuitModel<OutputCircuit>
{
public:
    explicit CQuorvelAmp_KestravinLabsOutput(int eRate) : CircuitModel(eRate) {}
};

class CQuorvelAmp_KestravinLabsOutputn44a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsOutput, kOutputRate44> {};
class CQuorvelAmp_KestravinLabsOutputn48a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsOutput, kOutputRate48> {};
class CQuorvelAmp_KestravinLabsOutputn88a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsOutput, kOutputRate88> {};
class CQuorvelAmp_KestravinLabsOutputn96a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsOutput, kOutputRate96> {};
class CQuorvelAmp_KestravinLabsOutputn176a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsOutput, kOutputRate176> {};
class CQuorvelAmp_KestravinLabsOutputn192a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsOutput, kOutputRate192> {};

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
