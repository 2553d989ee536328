// The output circuit model through the engine's block driver: ns per stereo
// frame at 48 and 192 kHz, with the drive path running and switched off.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "models/output/CQuorvelAmp_KestravinLabsOutput.h"

namespace
{

void OutputModel(benchmark::State& state)
{
    const int iRate = static_cast<int>(state.range(0));
    const bool bDrive = state.range(1) != 0;
    constexpr int kBlock = 512;
    std::unique_ptr<CQuorvelKavrin> holder(CreateKestravinLabsOutputModel(iRate, 0));
    CQuorvelAmp& model = *holder->GetModel();
    model.SetHostChannelCounts(2, 2);
    holder->SetVisibleParameterValue(0, bDrive ? 0.7f : 0.0f);
    holder->SetVisibleParameterValue(1, 0.3f);

    std::vector<float> left(kBlock), right(kBlock), outL(kBlock), outR(kBlock);
    for (int i = 0; i < kBlock; ++i)
    {
        left[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        right[i] = 0.4f * std::sin(0.031f * static_cast<float>(i));
    }
    float* ppIn[2] = {left.data(), right.data()};
    float* ppOut[2] = {outL.data(), outR.data()};
    for (int i = 0; i < iRate / kBlock; ++i) // one second: every glide settled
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

BENCHMARK(OutputModel)->ArgNames({"rate", "drive"})->Args({48000, 1})->Args({192000, 1})->Args({48000, 0})->Args({192000, 0});

} // namespace
