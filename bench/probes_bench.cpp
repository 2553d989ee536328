// Probe cost on the audio side: Feed and Analyse through the signal metering,
// as the block driver calls them (input, silent sidechain, output, 256-frame
// sub-blocks at 48 kHz), for one running probe. Reported per stereo frame.

#include <benchmark/benchmark.h>

#include <ebur128.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/CQuorvelSignalMetering.h"
#include "probes/ProbeValidation.h"
#include "probes/QuorvelProbes.h"
#include "probes/testing/LoudnessTestSupport.h"
#include "probes/testing/ProbeTestSettings.h"

namespace
{

using namespace Quorvel::Probes::Testing;

// Times single probes on a 48 kHz square wave in blocks of 256 frames, with libebur128 on the same
// signal as the yardstick. Each probe case builds a ProbeSetting and passes it to RunProbe, which
// loads it into a metering object of its own and times the feed calls; the library cases pass a
// mode to RunReference. Both runners work out ns_per_frame the same way, so their rows can be
// compared.
constexpr int kRate = 48000;
constexpr int kFrames = 256;

void RunProbe(benchmark::State& state, const ProbeSetting& setting)
{
    CQuorvelSignalMetering metering(6, 6);
    metering.SetProbeFactory(&Quorvel::Probes::CreateQuorvelProbe);
    metering.SetProbeValidator(&Quorvel::Probes::IsValidProbeSetting);
    metering.SetMeteringSampleRate(kRate);
    if (metering.AddProbe(setting) != 0)
    {
        // SkipWithError only marks the run as failed and does not leave the function, hence the
        // return before the timed loop.
        state.SkipWithError("setting refused");
        return;
    }
    // A square wave of 100 Hz (the oscilloscope triggers on every period
    // after its hold-off), 15 blocks long so that it repeats seamlessly.
    constexpr int kBlocks = 15;
    // 3,840 frames are exactly 8 periods of 480, so the last block can be followed by the first
    // without a phase jump.
    std::vector<float> wave(kBlocks * kFrames);
    for (std::size_t i = 0; i < wave.size(); ++i)
        wave[i] = i % 480 < 240 ? 0.5f : -0.5f;
    std::int64_t llBlocks = 0;
    for (auto _ : state)
    {
        float* pBlock = wave.data() + (llBlocks % kBlocks) * kFrames;
        float* apBuffers[2] = {pBlock, pBlock};
        metering.FeedProbes(apBuffers, Configuration::INPUT, 2, kFrames);
        metering.FeedProbesAtPosition(Configuration::SIDECHAIN, kFrames);
        metering.FeedProbes(apBuffers, Configuration::OUTPUT, 2, kFrames);
        benchmark::ClobberMemory();
        // Every 64th block, about 341 ms of signal, the data is read with the clock stopped, so
        // the read's own cost stays out of the result.
        if (++llBlocks % 64 == 0)  // the control side reads now and then
        {
            state.PauseTiming();
            benchmark::DoNotOptimize(metering.GetProbeData(0));
            state.ResumeTiming();
        }
    }
    // kIsRate divides the frame count by the measured time and kInvert turns that into seconds per
    // frame: 256 frames in 2.56 us give 1e-8, which the console prints with an n suffix as 10n.
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kFrames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const ConfigurationSpec kStereoOutput{{Configuration::OUTPUT}, {0, 1}, Configuration::MAX};

void BM_SampleGrabber4800(benchmark::State& state)
{
    RunProbe(state, GrabberSetting(1024, 4800, {kStereoOutput}));
}

void BM_SampleGrabberFullRate(benchmark::State& state)
{
    RunProbe(state, GrabberSetting(1024, 0, {kStereoOutput}));
}

void BM_Oscilloscope(benchmark::State& state)
{
    Quorvel::Data::Probe::Oscilloscope scope = ScopeParams(4800, 1.0f, 0.1f, 0.5f, 0.05f);
    // 0.1 lies between the wave's two levels of -0.5 and 0.5, so each period crosses it.
    scope.set_trig_level(0.1f);
    RunProbe(state, ScopeSetting(1024, scope, {kStereoOutput}));
}

// Blocks of 4,096 every 1,024 frames, stereo at the output: the audio side
// copies two blocks per step; the transform runs on the reading side.
void BM_SpectralAnalyzer(benchmark::State& state)
{
    Quorvel::Data::Probe::SpectralAnalyzerConfiguration level;
    level.set_attack(0.05f);
    level.set_release(0.3f);
    RunProbe(state, SpectrumSetting(512, SpectrumParams(4096, 1024, 20.0f, 20000.0f), {{kStereoOutput, level}}));
}

ProbeSetting TruePeakSetting()
{
    ProbeSetting setting;
    setting.set_type(ProbeSetting::PEAK_METER);
    setting.set_display_points(64);
    Quorvel::Data::Probe::PeakMeter meter;
    meter.set_internal_sample_rate(1000);
    meter.set_gain(1.0f);
    meter.set_true_peak(true);
    // PackFrom stores meter as it is now, so its fields have to be set before this line; later
    // changes would not reach the setting.
    setting.mutable_probe_specific_setting()->PackFrom(meter);
    Quorvel::Data::Probe::PeakMeterConfiguration hold;
    hold.set_type(Quorvel::Data::Probe::PeakMeterConfiguration::HOLD_PEAK);
    hold.set_hold_time(1.0f);
    AddConfiguration(setting, kStereoOutput);
    // Needs the entry made by AddConfiguration, as index 0 must already exist.
    setting.mutable_configurations(0)->mutable_configuration_specific_setting()->PackFrom(hold);
    return setting;
}

void BM_TruePeakMeter(benchmark::State& state)
{
    RunProbe(state, TruePeakSetting());
}

void BM_LoudnessMomentary(benchmark::State& state)
{
    RunProbe(state, LoudnessSetting(16, 1.0f, {{kStereoOutput, LoudnessType::MOMENTARY}}));
}

void BM_LoudnessIntegrated(benchmark::State& state)
{
    RunProbe(state, LoudnessSetting(16, 1.0f, {{kStereoOutput, LoudnessType::INTEGRATED}}));
}

// The reference meter on the same stereo signal, 256 frames a call.
void RunReference(benchmark::State& state, int iMode)
{
    ebur128_state* pState = ebur128_init(2, kRate, iMode);
    constexpr int kBlocks = 15;
    std::vector<float> interleaved(2 * kBlocks * kFrames);
    for (std::size_t i = 0; i < interleaved.size() / 2; ++i)
        interleaved[2 * i] = interleaved[2 * i + 1] = (i % 480) < 240 ? 0.5f : -0.5f;
    std::int64_t llBlocks = 0;
    for (auto _ : state)
    {
        // The library counts frames, not floats: block 3 starts at float 1,536 and the call reads
        // 512 floats. No result is queried, so this row covers adding frames alone.
        ebur128_add_frames_float(pState, interleaved.data() + 2 * (llBlocks++ % kBlocks) * kFrames, kFrames);
        benchmark::ClobberMemory();
    }
    ebur128_destroy(&pState);
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kFrames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Libebur128TruePeak(benchmark::State& state)
{
    // This mode's flags contain the momentary mode too, so the row pays for the loudness filter as
    // well as the peak search.
    RunReference(state, EBUR128_MODE_TRUE_PEAK);
}

void BM_Libebur128Momentary(benchmark::State& state)
{
    RunReference(state, EBUR128_MODE_M);
}

void BM_Libebur128Integrated(benchmark::State& state)
{
    RunReference(state, EBUR128_MODE_I);
}

}  // namespace

BENCHMARK(BM_SampleGrabber4800);
BENCHMARK(BM_SampleGrabberFullRate);
BENCHMARK(BM_Oscilloscope);
BENCHMARK(BM_SpectralAnalyzer);
BENCHMARK(BM_TruePeakMeter);
BENCHMARK(BM_LoudnessMomentary);
BENCHMARK(BM_LoudnessIntegrated);
BENCHMARK(BM_Libebur128TruePeak);
BENCHMARK(BM_Libebur128Momentary);
BENCHMARK(BM_Libebur128Integrated);
