#pragma once

#include <memory>

#include "engine/CQuorvelAmp.h"
#include "engine/CQuorvelKavrin.h"
#include "models/comp/CompressorBlockKernel.h"
#include "models/comp/CompressorControlKernel.h"
#include "models/comp/CompressorTables.h"
#include "models/common/CircuitModel.h"
#include "models/common/KernelContext.h"

class CQuorvelAmp_KestravinLabsComp;

// The compressor module as a circuit model.
struct CompressorCircuit
{
    using Rate = CompressorRateInfo;
    using Record = CompressorKernelRecord;
    using Scratch = CompressorKernelScratch;
    static constexpr int kTableCount = kCompressorTableCount;
    static constexpr int kParamCount = kCompParamCount;
    static constexpr const auto& kTableSlots = circuit::kModelVectorSlots;

    static const ParameterDefinition* Parameters();
    static const Rate& RateAt(int eRate) { return kCompressorRates[eRate]; }
    static const char* Name(int eRate) { return kCompressorRates[eRate].szModelName; }
    static const float* Table(int eRate, int k) { return kCompressorModelTables[eRate].pData[k]; }
    static int TableLength(int eRate, int k) { return kCompressorModelTables[eRate].iLength[k]; }
    static Record MakeRecord(int eRate);
    static int Latency(const Rate& rate) { return rate.iLatency; }
    static bool PrepareBlock(KernelContext& ctx);
    static void Block(const KernelContext& ctx, const Record& record) { RunCompressorBlockKernel(ctx, record); }
    static void Control(const KernelContext& ctx, const Rate& rate, const Record&)
    {
        RunCompressorControlKernel(ctx, rate.fSlewStep);
    }
    static void Publish(circuit::CircuitModel<CompressorCircuit>& model, const float* pValues);
};

// The compressor module's circuit model: one class per sample rate, all one
// design that differs only in its rate record and tables.
class CQuorvelAmp_KestravinLabsComp : public circuit::CircuitModel<CompressorCircuit>
{
public:
    explicit CQuorvelAmp_KestravinLabsComp(int eRate) : CircuitModel(eRate) {}

    const CompressorRateInfo& Rate() const { return Info(); }
};

class CQuorvelAmp_KestravinLabsCompn44a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsComp, kCompressorRate44> {};
class CQuorvelAmp_KestravinLabsCompn48a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsComp, kCompressorRate48> {};
class CQuorvelAmp_KestravinLabsCompn88a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsComp, kCompressorRate88> {};
class CQuorvelAmp_KestravinLabsCompn96a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsComp, kCompressorRate96> {};
class CQuorvelAmp_KestravinLabsCompn176a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsComp, kCompressorRate176> {};
class CQuorvelAmp_KestravinLabsCompn192a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsComp, kCompressorRate192> {};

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
