// The de-esser circuit model through the engine's block driver: ns per stereo
// frame at 48 and 192 kHz, with each side chain running, and asleep (silent
// input, or bypassed, past 1.1 s).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "models/deesser/CQuorvelAmp_KestravinLabsDeesser.h"

namespace
{

enum Case : int
{
    kModeA = 0, // "HF Limiter" off
    kModeB = 1, // "HF Limiter" on
    kSilent = 2,
    kBypassed = 3,
};

void DeesserModel(benchmark::State& state)
{
    const int iRate = static_cast<int>(state.range(0));
    const int iCase = static_cast<int>(state.range(1));
    constexpr int kBlock = 512;
    std::unique_ptr<CQuorvelKavrin> holder(CreateKestravinLabsDeesserModel(iRate, 0));
    CQuorvelAmp& model = *holder->GetModel();
    model.SetHostChannelCounts(2, 2);
    holder->SetVisibleParameterValue(kDeesserParamLimiter, iCase == kModeB ? 1.0f : 0.0f);
    holder->SetVisibleParameterValue(kDeesserParamThreshold, 0.7f);
    if (iCase == kBypassed)
        model.SetBypass(true);

    std::vector<float> left(kBlock, 0.0f), right(kBlock, 0.0f), outL(kBlock), outR(kBlock);
    if (iCase != kSilent)
        for (int i = 0; i < kBlock; ++i)
        {
            left[i] = 0.5f * std::sin(0.9f * static_cast<float>(i)) + 0.2f * std::sin(0.01f * static_cast<float>(i));
            right[i] = 0.4f * std::sin(0.7f * static_cast<float>(i));
        }
    float* ppIn[2] = {left.data(), right.data()};
    float* ppOut[2] = {outL.data(), outR.data()};
    for (int i = 0; i < 2 * iRate / kBlock; ++i) // two seconds: settled, and asleep where it sleeps
        model.RunBlockFloat(ppIn, ppOut, kBlock, nullptr, 0, 0.0f, 0, nullptr, nullptr);

    for (auto _ : state)
    {
        model.RunBlockFloat(ppIn, ppOut, kBlock, nullptr, 0, 0.0f, 0, nullptr, nullptr);
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    // Seconds per stereo frame, printed with an SI prefix ("149n" = 149 ns).
    state.counters["per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(DeesserModel)
    ->ArgNames({"rate", "case"})
    ->Args({48000, kModeA})
    ->Args({48000, kModeB})
    ->Args({48000, kSilent})
    ->Args({48000, kBypassed})
    ->Args({192000, kModeA})
    ->Args({192000, kModeB})
    ->Args({192000, kSilent})
    ->Args({192000, kBypassed});

} // namespace
