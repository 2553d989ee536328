/*
 * Turns a rate's description into the constants the audio kernel needs, and sends each audio call
 * to the build that suits the processor. Both builds share one kernel body and differ in the
 * instructions they are compiled for. The choice rests on a processor check made at load time;
 * audio calls only follow the stored pointer.
 */
#include "models/deesser/DeesserBlockKernel.h"

#include "models/deesser/DeesserKernelBody.h"

DeesserKernelRecord MakeDeesserKernelRecord(const DeesserRateInfo& info)
{
    const double fInternalRateHz = static_cast<double>(info.iSampleRate) * info.iOversampling;
    const bool b441 = info.eFamily == kDeesserFamily441;
    DeesserKernelRecord record;
    record.iOversampling = info.iOversampling;
    record.iCapacity = kDeesserScratchSamples / info.iOversampling;
    record.frame = circuit::MakeFrameRateConstants(static_cast<double>(info.iSampleRate));
    record.fPole = circuit::SmoothingPole(fInternalRateHz);
    // Time constants of about 5.587 ms (falling) and 7.980 ms (rising).
    record.fDetectorFall = b441 ? 0.00101417338f : 0.00093184860f;
    record.fDetectorRise = b441 ? 0.000710137479f : 0.00065247645f;
    // A twentieth of a second in internal samples: 176400 / 20 = 8820 or 192000 / 20 = 9600.
    record.iMeterHold = static_cast<int>(fInternalRateHz / 20.0);
    const bool bOversampled = info.iOversampling > 1;
    record.fBoost = bOversampled ? kBoost : kHostRateBoost * kBoost;
    record.vector0 = bOversampled ? kDeesserOversampledLayout : kDeesserHostRateLayout;
    record.iCircuitState = bOversampled ? 14 : 4;
    record.iCircuitSections = bOversampled ? 50 : 0;
    return record;
}

void RunDeesserBlockKernelSse2(const KernelContext& ctx, const DeesserKernelRecord& record)
{
    RunDeesserKernel(ctx, record);
}

bool DeesserAvx2KernelRuns()
{
    // The check runs from a static initialiser, possibly before the runtime has filled in its
    // processor data, so that is requested first.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

namespace
{

// Chosen once, when the library loads, so the audio thread never waits on it.
void (*const g_pKernel)(const KernelContext&, const DeesserKernelRecord&) =
    DeesserAvx2KernelRuns() ? &RunDeesserBlockKernelAvx2 : &RunDeesserBlockKernelSse2;

} // namespace

void RunDeesserBlockKernel(const KernelContext& ctx, const DeesserKernelRecord& record)
{
    g_pKernel(ctx, record);
}
