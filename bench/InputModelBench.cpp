// Cost of the input model per stereo frame as a host runs it: white noise at
// -12 dBFS RMS on both channels, the block call's gain 1.0, 512-frame host
// blocks read from a second of noise, measured after a second of settling.
// Both filters at a middle step (100 Hz and 4.2 kHz), at the defaults (both
// off) and moving. "driver": the model's block driver; "engine": the engine's
// process call that the effect makes, around the same driver.

#include "engine/CQuorvelEngine.h"
#include "models/input/CQuorvelKavrin_KestravinLabsInput.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kHostBlock = 512;

struct NoiseBlocks
{
    explicit NoiseBlocks(int rate)
        : blocks(rate / kHostBlock), left(static_cast<size_t>(blocks) * kHostBlock), right(left.size()),
          outL(kHostBlock), outR(kHostBlock)
    {
        // Uniform on +-0.433: an RMS of 0.25 (-12 dBFS).
        std::mt19937 gen(1);
        std::uniform_real_distribution<float> dist(-0.433f, 0.433f);
        for (size_t i = 0; i < left.size(); ++i) {
            left[i] = dist(gen);
            right[i] = dist(gen);
        }
    }

    // The next host block's pointers.
    void Next(float** ins, float** outs)
    {
        ins[0] = left.data() + next * kHostBlock;
        ins[1] = right.data() + next * kHostBlock;
        outs[0] = outL.data();
        outs[1] = outR.data();
        next = (next + 1) % blocks;
    }

    int blocks;
    int next = 0;
    std::vector<float> left, right, outL, outR;
};

void Measure(benchmark::State& state, NoiseBlocks& noise, const std::function<void(float**, float**)>& run)
{
    float* ins[2];
    float* outs[2];
    for (int i = 0; i < noise.blocks; ++i) { // a second of settling
        noise.Next(ins, outs);
        run(ins, outs);
    }
    for (auto _ : state) {
        noise.Next(ins, outs);
        run(ins, outs);
        benchmark::DoNotOptimize(noise.outL.data());
        benchmark::DoNotOptimize(noise.outR.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kHostBlock,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void InputModel(benchmark::State& state, int rate, float lowCut, float highCut)
{
    std::unique_ptr<CQuorvelKavrin> holder(CQuorvelKavrin_KestravinLabsInput::Create(rate, 0));
    holder->SetHostChannelCounts(2, 2);
    holder->SetVisibleParameterValue(0, lowCut);
    holder->SetVisibleParameterValue(1, highCut);
    CQuorvelAmp& model = *holder->GetModel();
    NoiseBlocks noise(rate);
    Measure(state, noise, [&](float** ins, float** outs) {
        model.RunBlockFloat(ins, outs, kHostBlock, nullptr, 0, 1.0f, 0, nullptr, nullptr);
    });
}

// Both filters always moving: each host block sets them to a new step, so the
// lookup positions never settle.
void InputModelMoving(benchmark::State& state, int rate)
{
    std::unique_ptr<CQuorvelKavrin> holder(CQuorvelKavrin_KestravinLabsInput::Create(rate, 0));
    holder->SetHostChannelCounts(2, 2);
    CQuorvelAmp& model = *holder->GetModel();
    NoiseBlocks noise(rate);
    int block = 0;
    Measure(state, noise, [&](float** ins, float** outs) {
        const float step = static_cast<float>(block++ % 9) / 8.0f;
        holder->SetVisibleParameterValue(0, step);
        holder->SetVisibleParameterValue(1, 1.0f - step);
        model.RunBlockFloat(ins, outs, kHostBlock, nullptr, 0, 1.0f, 0, nullptr, nullptr);
    });
}

void InputEngine(benchmark::State& state, int rate, float lowCut, float highCut)
{
    CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_KestravinLabsInput::Create);
    PluginFormatSettings settings;
    CQuorvelEngine engine(0, &settings, 0);
    engine.SetSampleRate(rate);
    engine.SetChannelCounts(2, 2);
    engine.SetParameter(0, 0, lowCut);
    engine.SetParameter(1, 0, highCut);
    NoiseBlocks noise(rate);
    Measure(state, noise, [&](float** ins, float** outs) {
        engine.ProcessFloat(ins, outs, kHostBlock, nullptr, 0, 1.0f, 0, nullptr, nullptr);
    });
    CQuorvelEngine::SetModelHolderFactory(nullptr);
}

} // namespace

BENCHMARK_CAPTURE(InputModel, driver_filters_48k, 48000, 0.5f, 0.5f)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(InputModel, driver_filters_192k, 192000, 0.5f, 0.5f)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(InputModel, driver_defaults_48k, 48000, 0.0f, 1.0f)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(InputModelMoving, driver_moving_48k, 48000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(InputModelMoving, driver_moving_192k, 192000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(InputEngine, engine_filters_48k, 48000, 0.5f, 0.5f)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(InputEngine, engine_defaults_48k, 48000, 0.0f, 1.0f)->Unit(benchmark::kMicrosecond);
