// The equaliser circuit model through the engine's block driver: ns per stereo
// frame at 48 and 192 kHz, settled with all four bands active, with every knob
// moving, and idle (silent input past the 1.1 s hold).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "models/eq/CQuorvelAmp_KestravinLabsEQ.h"
#include "models/eq/EqControlKernel.h"

namespace
{

enum Scene : int
{
    kSettled = 0,
    kMoving = 1,
    kIdle = 2,
};

void EqModel(benchmark::State& state)
{
    const int iRate = static_cast<int>(state.range(0));
    const Scene eScene = static_cast<Scene>(state.range(1));
    constexpr int kBlock = 512;
    std::unique_ptr<CQuorvelKavrin> holder(CreateKestravinLabsEQModel(iRate, 0));
    CQuorvelAmp& model = *holder->GetModel();
    model.SetHostChannelCounts(2, 2);
    // Both types "Bell", every gain off centre: all four bands filter.
    holder->SetVisibleParameterValue(Quorvel::kEqParamLowType, 0.5f);
    holder->SetVisibleParameterValue(Quorvel::kEqParamHighType, 0.5f);
    for (int gain : {Quorvel::kEqParamLowGain, Quorvel::kEqParamLowMidGain, Quorvel::kEqParamHighMidGain,
                     Quorvel::kEqParamHighGain})
        holder->SetVisibleParameterValue(gain, 0.7f);

    std::vector<float> left(kBlock), right(kBlock), outL(kBlock), outR(kBlock);
    for (int i = 0; i < kBlock && eScene != kIdle; ++i)
    {
        left[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        right[i] = 0.4f * std::sin(0.031f * static_cast<float>(i));
    }
    float* ppIn[2] = {left.data(), right.data()};
    float* ppOut[2] = {outL.data(), outR.data()};
    for (int i = 0; i < 2 * iRate / kBlock; ++i) // two seconds: settled, or idle past the hold
        model.RunBlockFloat(ppIn, ppOut, kBlock, nullptr, 0, 0.0f, 0, nullptr, nullptr);

    int iBlock = 0;
    for (auto _ : state)
    {
        if (eScene == kMoving)
        {
            // Every knob on its way: a new value each block keeps all bands gliding.
            const float v = 0.5f + 0.4f * std::sin(0.01f * static_cast<float>(++iBlock));
            for (int p = Quorvel::kEqParamLowFrequency; p <= Quorvel::kEqParamHighGain; ++p)
                if (p != Quorvel::kEqParamHighType)
                    holder->SetVisibleParameterValue(p, v);
        }
        model.RunBlockFloat(ppIn, ppOut, kBlock, nullptr, 0, 0.0f, 0, nullptr, nullptr);
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    // Seconds per stereo frame, printed with an SI prefix ("49n" = 49 ns).
    state.counters["per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(EqModel)
    ->ArgNames({"rate", "scene"})
    ->Args({48000, kSettled})
    ->Args({192000, kSettled})
    ->Args({48000, kMoving})
    ->Args({192000, kMoving})
    ->Args({48000, kIdle})
    ->Args({192000, kIdle});

} // namespace
