#pragma once

// The input module's circuit model: one class per sample rate, all running the
// same kernels on their rate's value tables (InputTables.h).

#include "models/common/CircuitModel.h"
#include "models/input/InputBlockKernel.h"
#include "models/input/InputControlKernel.h"
#include "models/input/InputTables.h"

// The input module as a circuit model: its kernels take their own contexts,
// filled from the circuit model's.
struct InputCircuit
{
    using Rate = Quorvel::InputRateData;
    using Scratch = void;
    struct Record
    {
        void (*pfnControl)(Quorvel::InputControlContext&);
        void (*pfnBlock)(const Quorvel::InputBlockContext&);
    };
    static constexpr int kTableCount = Quorvel::kInputTableCount;
    static constexpr int kParamCount = Quorvel::kInputParamCount;
    static constexpr const auto& kTableSlots = Quorvel::kInputTableSlots;

    static const ParameterDefinition* Parameters();
    static const Rate& RateAt(int eRate) { return Quorvel::kInputRateData[eRate]; }
    static const char* Name(int eRate);
    static const float* Table(int eRate, int k);
    static int TableLength(int, int k) { return Quorvel::kInputTableFloats[k]; }
    static Record MakeRecord(int eRate);
    static int Latency(const Rate&) { return 0; }
    static bool PrepareBlock(KernelContext& ctx);
    static void Block(const KernelContext& ctx, const Record& record);
    // InputUpdate: one control update (the kernel's _enable output goes back
    // into the _enable record).
    static void Control(const KernelContext& ctx, const Rate& rate, const Record& record);
    static void Publish(circuit::CircuitModel<InputCircuit>& model, const float* pValues);
};

// Shared body of the six rate classes: the tables, the four parameters, the
// control step and the block step.
class CQuorvelAmp_KestravinLabsInput : public circuit::CircuitModel<InputCircuit>
{
public:
    explicit CQuorvelAmp_KestravinLabsInput(int eRate) : CircuitModel(eRate) {}

    const Quorvel::InputRateData& Rate() const { return Info(); }
};

class CQuorvelAmp_KestravinLabsInputn44a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsInput, 0> {};
class CQuorvelAmp_KestravinLabsInputn48a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsInput, 1> {};
class CQuorvelAmp_KestravinLabsInputn88a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsInput, 2> {};
class CQuorvelAmp_KestravinLabsInputn96a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsInput, 3> {};
class CQuorvelAmp_KestravinLabsInputn176a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsInput, 4> {};
class CQuorvelAmp_KestravinLabsInputn192a final : public circuit::RateModel<CQuorvelAmp_KestravinLabsInput, 5> {};
