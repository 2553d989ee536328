// Cost of the input model per stereo frame, through the model base's block
// driver in host blocks of 512, on noise: with both filters settled at 100 Hz
// and 4.2 kHz, and at the defaults (both filters off, still running).

#include "models/input/CQuorvelKavrin_KestravinLabsInput.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

void RunHostBlocks(CQuorvelAmp& model, std::vector<float>& left, std::vector<float>& right,
                   std::vector<float>& outL, std::vector<float>& outR)
{
    constexpr int kHostBlock = 512;
    const int total = static_cast<int>(left.size());
    for (int done = 0; done < total; done += kHostBlock) {
        float* ins[2] = {left.data() + done, right.data() + done};
        float* outs[2] = {outL.data() + done, outR.data() + done};
        model.RunBlockFloat(ins, outs, kHostBlock, nullptr, 0, 0.0f, 0, nullptr, nullptr);
    }
}

void InputModel(benchmark::State& state, int rate, float lowCut, float highCut)
{
    std::unique_ptr<CQuorvelKavrin> holder(CQuorvelKavrin_KestravinLabsInput::Create(rate, 0));
    holder->SetHostChannelCounts(2, 2);
    holder->SetVisibleParameterValue(0, lowCut);
    holder->SetVisibleParameterValue(1, highCut);
    CQuorvelAmp& model = *holder->GetModel();

    const int frames = 8192;
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> left(frames), right(frames), outL(frames), outR(frames);
    for (int i = 0; i < frames; ++i) {
        left[i] = dist(gen);
        right[i] = dist(gen);
    }
    // Settle the smoothing so the measured blocks are the steady case.
    for (int i = 0; i < 10 * rate / frames; ++i)
        RunHostBlocks(model, left, right, outL, outR);

    for (auto _ : state) {
        RunHostBlocks(model, left, right, outL, outR);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    }
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * frames,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK_CAPTURE(InputModel, filters_48k, 48000, 0.5f, 0.5f)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(InputModel, filters_192k, 192000, 0.5f, 0.5f)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(InputModel, defaults_48k, 48000, 0.0f, 1.0f)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(InputModel, defaults_192k, 192000, 0.0f, 1.0f)->Unit(benchmark::kMicrosecond);
