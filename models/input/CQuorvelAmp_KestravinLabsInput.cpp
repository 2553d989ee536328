/*
 * Adapts the input module's two kernels to the generic circuit model. A rate index from 0 to 5
 * picks the name, value tables and kernel pair, so the arrays here share one order with
 * kInputRateData. For audio, PrepareBlock checks the pointers and Block, which has no checks of
 * its own, then fills the kernel's context and calls it. Control does the same for parameter
 * updates, and Publish puts the kernel's enable output back into its parameter record.
 */
#include "models/input/CQuorvelAmp_KestravinLabsInput.h"

using namespace Quorvel;

namespace {

constexpr ParameterDefinition kInputParameters[kInputParamCount] = {
    {"cE01", "Low Cut", "LC", 1, 9, 0.0f},       // off, 30 ... 330 Hz
    {"cE02", "High Cut", "HC", 1, 9, 1.0f},      // 900 ... 10000 Hz, off
    {"cE03", "_bypass", "_bypass", 1, 2, 0.0f},
    {"cE04", "_enable", "_enable", 1, 2, 1.0f},  // output: 1 while busy
};

constexpr const char* kModelNames[kInputRateCount] = {
    "KestravinLabsInputn44a", "KestravinLabsInputn48a",  "KestravinLabsInputn88a",
    "KestravinLabsInputn96a", "KestravinLabsInputn176a", "KestravinLabsInputn192a",
};

// Both kernels of a row belong to one rate. A row out of order would run one rate's kernels on
// another rate's tables.
constexpr InputCircuit::Record kKernels[kInputRateCount] = {
    {InputControlKernel44a, InputBlockKernel44a},   {InputControlKernel48a, InputBlockKernel48a},
    {InputControlKernel88a, InputBlockKernel88a},   {InputControlKernel96a, InputBlockKernel96a},
    {InputControlKernel176a, InputBlockKernel176a}, {InputControlKernel192a, InputBlockKernel192a},
};

} // namespace

const ParameterDefinition* InputCircuit::Parameters()
{
    return kInputParameters;
}

const char* InputCircuit::Name(int eRate)
{
    return kModelNames[eRate];
}

// k counts from 0, so k = 2 gives afTable3. Neither index is checked. Only the pointer array is
// local; the floats stay in the rate data.
const float* InputCircuit::Table(int eRate, int k)
{
    const InputRateData& rate = kInputRateData[eRate];
    const float* tables[kInputTableCount] = {rate.afTable1, rate.afTable2, rate.afTable3, rate.afTable4,
                                             rate.afTable5, rate.afTable6, rate.afTable7, rate.afTable8};
    return tables[k];
}

InputCircuit::Record InputCircuit::MakeRecord(int eRate)
{
    return kKernels[eRate];
}

bool InputCircuit::PrepareBlock(KernelContext& ctx)
{
    // A missing channel pointer must not reach the kernel: a missing right
    // input reads the left one; without somewhere to write, nothing runs.
    float* const* ppIn = ctx.Inputs;
    float* const* ppOut = ctx.Outputs;
    // The order matters: each array is tested before its entries are read. A null right output is
    // accepted only with mono output.
    if (ppIn == nullptr || ppIn[0] == nullptr || ppOut == nullptr || ppOut[0] == nullptr ||
        (!ctx.MonoOutput && ppOut[1] == nullptr))
        return false;
    // This entry is read even when MonoInput is already set, so the input array needs two entries
    // in mono too.
    if (ppIn[1] == nullptr)
        ctx.MonoInput = true;
    return true;
}

namespace {

// State tables point at their active half, so this is read per call.
void GatherTables(const KernelContext& ctx, float** apTables)
{
    float* const vectors[kInputTableCount] = {ctx.ModelVector0, ctx.ModelVector1, ctx.ModelVector2,
                                              ctx.ModelVector3, ctx.ModelVector4, ctx.ModelVector5,
                                              ctx.ModelVector6, ctx.ModelVector7};
    for (int t = 0; t < kInputTableCount; ++t)
        apTables[t] = vectors[t];
}

} // namespace

void InputCircuit::Block(const KernelContext& ctx, const Record& record)
{
    InputBlockContext block;
    block.ppInputs = ctx.Inputs;
    block.ppOutputs = ctx.Outputs;
    block.iFrames = ctx.FrameCount;
    block.bMonoInput = ctx.MonoInput;
    block.bMonoOutput = ctx.MonoOutput;
    GatherTables(ctx, block.apTables);
    record.pfnBlock(block);
}

void InputCircuit::Control(const KernelContext& ctx, const Rate&, const Record& record)
{
    InputControlContext control;
    control.bHostApplication = ctx.HostApplicationMode;
    control.fTempoBpm = ctx.Tempo;
    control.bSmoothing = ctx.SmoothingEnabled;
    control.bFirstUpdate = ctx.ResetFlag;
    control.iStepMultiplier = ctx.UpdateCount;
    GatherTables(ctx, control.apTables);
    // Passed as a pointer, not copied, so what the kernel writes there lands in the context's own
    // value array.
    control.pParams = ctx.ParameterValues;
    record.pfnControl(control);
}

void InputCircuit::Publish(circuit::CircuitModel<InputCircuit>& model, const float* pValues)
{
    // Raw value as the kernel gave it, value quantised to 0 or 1.
    SetValue(model.Parameter(kParamEnable), pValues[kParamEnable]);
}
