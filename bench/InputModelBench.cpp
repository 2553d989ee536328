// Cost of the input model per stereo frame: control and audio kernels driven
// as the block driver does, on noise, with both filters settled at 100 Hz and
// 4.2 kHz, and at the defaults (both filters off, still running).

#include "models/input/InputTables.h"
#include "models/input/InputTestRig.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using Quorvel::kInputRateData;
using Quorvel::test::InputKernelRig;

void InputModel(benchmark::State& state, int rateIndex, int lowStep, int highStep)
{
    const Quorvel::InputRateData& rate = kInputRateData[rateIndex];
    InputKernelRig rig(rate);
    rig.SetSteps(lowStep, highStep);
    rig.RequestFirstUpdate();

    const int frames = 4096;
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> sourceL(frames), sourceR(frames);
    for (int i = 0; i < frames; ++i) {
        sourceL[i] = dist(gen);
        sourceR[i] = dist(gen);
    }
    std::vector<float> left(frames), right(frames);
    // Settle the smoothing so the measured blocks are the steady case.
    for (int i = 0; i < 10 * rate.iSampleRate / frames; ++i) {
        left = sourceL;
        right = sourceR;
        rig.Process(left.data(), right.data(), frames);
    }

    for (auto _ : state) {
        state.PauseTiming();
        left = sourceL;
        right = sourceR;
        state.ResumeTiming();
        rig.Process(left.data(), right.data(), frames);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * frames,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK_CAPTURE(InputModel, filters_48k, 1, 4, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(InputModel, filters_192k, 5, 4, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(InputModel, defaults_48k, 1, 0, 8)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(InputModel, defaults_192k, 5, 0, 8)->Unit(benchmark::kMicrosecond);
