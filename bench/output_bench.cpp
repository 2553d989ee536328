// The output circuit model through the engine's block driver, as a host runs
// it: white noise at -12 dBFS RMS on both channels, the block call's gain 1.0,
// 512-frame blocks, Drive Character 0.3 and Drive 0 (off), 0.5 and 1, measured
// after one second of settling. Reports ns per stereo frame ("per_frame").

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "models/output/CQuorvelAmp_KestravinLabsOutput.h"

namespace
{

void OutputModel(benchmark::State& state)
{
    const int iRate = static_cast<int>(state.range(0));
    const float fDrive = static_cast<float>(state.range(1)) / 100.0f;
    constexpr int kBlock = 512;
    std::unique_ptr<CQuorvelKavrin> holder(CreateKestravinLabsOutputModel(iRate, 0));
    CQuorvelAmp& model = *holder->GetModel();
    model.SetHostChannelCounts(2, 2);
    holder->SetVisibleParameterValue(0, fDrive);
    holder->SetVisibleParameterValue(1, 0.3f);

    // One second of noise, read block by block, so the branch predictor meets no
    // repeating pattern. Uniform on +-0.433 has an RMS of 0.25 (-12 dBFS).
    const int iBlocks = iRate / kBlock;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-0.433f, 0.433f);
    std::vector<float> left(static_cast<size_t>(iBlocks) * kBlock), right(left.size());
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = noise(rng);
        right[i] = noise(rng);
    }
    std::vector<float> outL(kBlock), outR(kBlock);
    float* ppOut[2] = {outL.data(), outR.data()};
    int iBlock = 0;
    auto runBlock = [&] {
        float* ppIn[2] = {left.data() + iBlock * kBlock, right.data() + iBlock * kBlock};
        model.RunBlockFloat(ppIn, ppOut, kBlock, nullptr, 0, 1.0f, 0, nullptr, nullptr);
        iBlock = (iBlock + 1) % iBlocks;
    };
    for (int i = 0; i < iBlocks; ++i) // one second: every glide settled
        runBlock();

    for (auto _ : state)
    {
        runBlock();
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    // Seconds per stereo frame, printed with an SI prefix ("149n" = 149 ns).
    state.counters["per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(OutputModel)->ArgNames({"rate", "drive%"})->ArgsProduct({{48000, 192000}, {0, 50, 100}});

} // namespace
