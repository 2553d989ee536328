// Load time of a one-second stereo impulse response at 96 kHz (off the audio
// thread), aligned and normalised: resampled to 48 kHz for a 48 kHz engine
// and to 44.1 kHz for a 44.1 kHz one.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/CQuorvelEngine.h"
#include "engine/ImpulseResponseLoader.h"

namespace
{

std::vector<float> DecayingNoise(int iFrames)
{
    std::vector<float> v(2 * static_cast<size_t>(iFrames));
    unsigned uSeed = 12345;
    for (size_t i = 0; i < v.size(); ++i)
    {
        uSeed = uSeed * 1664525u + 1013904223u;
        const float fNoise = static_cast<float>(uSeed >> 8) / 16777216.0f - 0.5f;
        v[i] = fNoise * std::exp(-6.0f * static_cast<float>(i / 2) / static_cast<float>(iFrames));
    }
    return v;
}

void BM_LoadOneSecondStereo96k(benchmark::State& state)
{
    const std::vector<float> vIr = DecayingNoise(96000);
    const int iTarget = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        ImpulseResponseSet set;
        std::string sError;
        const bool bOk = ComputeImpulseResponseSet(iTarget, vIr.data(), static_cast<int>(vIr.size()), 2, 96000.0f,
                                                   true, true, set, sError);
        benchmark::DoNotOptimize(bOk);
        benchmark::DoNotOptimize(set.vArrays[2].data());
    }
    state.SetLabel("target " + std::to_string(iTarget) + " Hz");
}
BENCHMARK(BM_LoadOneSecondStereo96k)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

// The same through an engine in the loader's mode (slot hand-over included).
void BM_EngineLoadOneSecondStereo96k(benchmark::State& state)
{
    PluginFormatSettings settings;
    CQuorvelEngine engine(0, &settings, 0, 0);
    engine.SetSampleRate(48000);
    std::vector<float> vIr = DecayingNoise(96000);
    float fChannels = 2.0f, fRate = 96000.0f;
    float* apArrays[3] = {vIr.data(), &fChannels, &fRate};
    int aiLengths[3] = {static_cast<int>(vIr.size()), 1, 1};
    for (auto _ : state)
        engine.LoadImpulseResponses(apArrays, aiLengths, 3);
}
BENCHMARK(BM_EngineLoadOneSecondStereo96k)->Unit(benchmark::kMillisecond);

} // namespace
