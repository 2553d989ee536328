// The compressor circuit model through the block driver: ns per stereo frame at
// its six rates with noise on the main and sidechain inputs, and asleep
// (silence everywhere after the activity hold has run out); and as a user runs
// it: white noise at -12 dBFS RMS keyed from its own input through the
// sidechain pair, default settings.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "models/comp/CQuorvelAmp_KestravinLabsComp.h"

namespace
{

void CompressorModel(benchmark::State& state)
{
    const int iRate = static_cast<int>(state.range(0));
    const bool bNoise = state.range(1) != 0;
    constexpr int kBlock = 512;
    std::unique_ptr<CQuorvelKavrin> holder(CreateKestravinLabsCompModel(iRate, 0));
    CQuorvelAmp& model = *holder->GetModel();
    model.SetHostChannelCounts(2, 2);

    std::mt19937 gen(7);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> left(kBlock), right(kBlock), sideL(kBlock), sideR(kBlock), outL(kBlock), outR(kBlock);
    for (int i = 0; i < kBlock; ++i)
    {
        left[i] = bNoise ? dist(gen) : 0.0f;
        right[i] = bNoise ? dist(gen) : 0.0f;
        sideL[i] = bNoise ? dist(gen) : 0.0f;
        sideR[i] = bNoise ? dist(gen) : 0.0f;
    }
    float* ppIn[2] = {left.data(), right.data()};
    float* ppOut[2] = {outL.data(), outR.data()};
    float* ppSide[2] = {sideL.data(), sideR.data()};
    for (int i = 0; i < 3 * iRate / kBlock; ++i) // three seconds: settled, or asleep
        model.RunBlockFloat(ppIn, ppOut, kBlock, ppSide, 2, 1.0f, 0, nullptr, nullptr);

    for (auto _ : state)
    {
        model.RunBlockFloat(ppIn, ppOut, kBlock, ppSide, 2, 1.0f, 0, nullptr, nullptr);
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void SixRates(benchmark::internal::Benchmark* b)
{
    for (int noise : {1, 0})
        for (int rate : {44100, 48000, 88200, 96000, 176400, 192000})
            b->Args({rate, noise});
}

BENCHMARK(CompressorModel)->ArgNames({"rate", "noise"})->Apply(SixRates);

void CompressorSelfKeyed(benchmark::State& state)
{
    const int iRate = static_cast<int>(state.range(0));
    constexpr int kBlock = 512;
    std::unique_ptr<CQuorvelKavrin> holder(CreateKestravinLabsCompModel(iRate, 0));
    CQuorvelAmp& model = *holder->GetModel();
    model.SetHostChannelCounts(2, 2);

    // A second of noise, walked through block by block: uniform at +-0.4347
    // has an RMS of 0.251 (-12 dBFS).
    const int iLength = (iRate / kBlock) * kBlock;
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> dist(-0.43469f, 0.43469f);
    std::vector<float> left(iLength), right(iLength), outL(kBlock), outR(kBlock);
    for (int i = 0; i < iLength; ++i)
    {
        left[i] = dist(gen);
        right[i] = dist(gen);
    }
    float* ppOut[2] = {outL.data(), outR.data()};
    int iAt = 0;
    auto block = [&] {
        float* ppIn[2] = {left.data() + iAt, right.data() + iAt};
        model.RunBlockFloat(ppIn, ppOut, kBlock, ppIn, 2, 1.0f, 0, nullptr, nullptr);
        iAt = iAt + kBlock < iLength ? iAt + kBlock : 0;
    };
    for (int i = 0; i < 3 * iRate / kBlock; ++i) // three seconds: settled
        block();

    for (auto _ : state)
    {
        block();
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(CompressorSelfKeyed)->ArgName("rate")->Arg(44100)->Arg(48000)->Arg(96000)->Arg(192000);

} // namespace
