// The de-esser circuit model through the engine's block driver: ns per stereo
// frame at 48 and 192 kHz, with each side chain running, and asleep (silent
// input, or bypassed, past 1.1 s); and what a user runs: white noise at
// -12 dBFS RMS through the default settings.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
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
    kNoise = 4, // default settings, white noise at -12 dBFS RMS
};

void DeesserModel(benchmark::State& state)
{
    const int iRate = static_cast<int>(state.range(0));
    const int iCase = static_cast<int>(state.range(1));
    constexpr int kBlock = 512;
    std::unique_ptr<CQuorvelKavrin> holder(CreateKestravinLabsDeesserModel(iRate, 0));
    CQuorvelAmp& model = *holder->GetModel();
    model.SetHostChannelCounts(2, 2);
    if (iCase != kNoise)
    {
        holder->SetVisibleParameterValue(kDeesserParamLimiter, iCase == kModeB ? 1.0f : 0.0f);
        holder->SetVisibleParameterValue(kDeesserParamThreshold, 0.7f);
    }
    if (iCase == kBypassed)
        model.SetBypass(true);

    // The noise runs a second before it repeats, so no block is the previous one again.
    const int iSource = iCase == kNoise ? iRate / kBlock * kBlock : kBlock;
    std::vector<float> left(iSource, 0.0f), right(iSource, 0.0f), outL(kBlock), outR(kBlock);
    if (iCase == kNoise)
    {
        std::mt19937 generator(59);
        std::uniform_real_distribution<float> uniform(-0.4330127f, 0.4330127f); // RMS 0.25
        for (int i = 0; i < iSource; ++i)
        {
            left[i] = uniform(generator);
            right[i] = uniform(generator);
        }
    }
    else if (iCase != kSilent)
        for (int i = 0; i < kBlock; ++i)
        {
            left[i] = 0.5f * std::sin(0.9f * static_cast<float>(i)) + 0.2f * std::sin(0.01f * static_cast<float>(i));
            right[i] = 0.4f * std::sin(0.7f * static_cast<float>(i));
        }
    float* ppOut[2] = {outL.data(), outR.data()};
    int iPosition = 0;
    auto run = [&] {
        float* ppIn[2] = {left.data() + iPosition, right.data() + iPosition};
        model.RunBlockFloat(ppIn, ppOut, kBlock, nullptr, 0, 0.0f, 0, nullptr, nullptr);
        iPosition = (iPosition + kBlock) % iSource;
    };
    for (int i = 0; i < 2 * iRate / kBlock; ++i) // two seconds: settled, and asleep where it sleeps
        run();

    for (auto _ : state)
    {
        run();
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
    ->Args({48000, kNoise})
    ->Args({192000, kModeA})
    ->Args({192000, kModeB})
    ->Args({192000, kSilent})
    ->Args({192000, kBypassed})
    ->Args({192000, kNoise});

} // namespace
