// A hosted pass-through plug-in driven through the multiplexer's SlotProcess
// at 48 kHz, with the threshold ramps and both trims active: the hosting's own
// cost per stereo frame.

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <vector>

#include "hosting/CQuorvelPluginCurve.h"
#include "hosting/CQuorvelPluginMux.h"
#include "hosting/CQuorvelPluginVST2.h"
#include "hosting/CQuorvelPluginVST3.h"
#include "hosting/DisplayTable.h"
#include "hosting/testing/DisplayDataFiles.h"

namespace {

// Times four parts of the plug-in hosting separately: block processing through the multiplexer,
// block processing through the VST 3 wrapper, display-table lookup, and curve measurement. Each
// benchmark builds its own table and subject before the timed loop, and a failed load or parse
// ends it through SkipWithError, so the loop never runs on a missing object. The two processing
// benchmarks change their threshold during the loop and report ns_per_frame; the other two report
// plain time per call.
void BM_HostedSlotProcess(benchmark::State& state)
{
    // One number serves as both the block size declared at load and the frames passed per call, so
    // no call exceeds what the plug-in was prepared for.
    const int frames = static_cast<int>(state.range(0));
    const std::string path = std::string(QUORVEL_HOSTING_FIXTURES) + "/FakePlain.so";
    CQuorvelPluginPagetable table;
    table.map_type = 1;
    table.external_threshold = 1.0f;
    // Neither trim is 1, and together they give 1.5 * 0.75 = 1.125.
    table.linear_gain_input = 1.5f;
    table.linear_gain_output = 0.75f;
    CQuorvelParamMapValue threshold;
    threshold.is_virtual = true;
    table.parameters.push_back(threshold);

    // Declared after the table, so it is destroyed first and the pointer in the request outlives
    // it.
    CQuorvelPluginMux mux(48000, 4, 2);
    SubPluginLoadRequest request;
    request.handle = mux.LoadPluginIntoSlot(path);
    request.path = path;
    request.sampleRate = 48000;
    request.blockSize = frames;
    request.pageTable = &table;
    if (mux.LoadPluginByPath(request) != 1) {
        state.SkipWithError("the pass-through fixture did not load");
        return;
    }
    mux.SlotSetParameter(request.handle, 0, 0.6f, false);

    // Outputs have their own buffers: processing in place would feed the 1.125 net gain back into
    // the next block's input.
    std::vector<std::vector<float>> buffers(4, std::vector<float>(static_cast<size_t>(frames), 0.25f));
    float* inputs[2] = {buffers[0].data(), buffers[1].data()};
    float* outputs[2] = {buffers[2].data(), buffers[3].data()};
    // The first change comes at block 64, where 64 / 64 is odd and selects 0.4 against the initial
    // 0.6; block 128 goes back to 0.6. With 256 frames that is 16,384 frames, about a third of a
    // second, per value.
    int block = 0;
    for (auto _ : state) {
        // Alternate the threshold so the ramps keep moving.
        if (++block % 64 == 0)
            mux.SlotSetParameter(request.handle, 0, (block / 64) % 2 ? 0.4f : 0.6f, false);
        mux.SlotProcess(request.handle, inputs, 2, outputs, 2, frames, nullptr);
        benchmark::DoNotOptimize(outputs[0][0]);
    }
    // The library multiplies by the iteration count, divides by the time and inverts: 25.6 us per
    // 256-frame call gives 100.
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(frames) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HostedSlotProcess)->Arg(256);

// A VST 3 pass-through component through CQuorvelPluginVST3::Process, with the
// threshold ramps active.
void BM_HostedVST3Process(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    const std::string bundle = std::string(QUORVEL_HOSTING_FIXTURES) + "/Fake3SingleComponent.vst3";
    CQuorvelPluginPagetable table;
    table.plugin_id = "{01000000-0000-0000-0000-000000000000}";
    table.map_type = 1;
    table.external_threshold = 1.0f;
    for (int i = 0; i < 3; ++i) {
        CQuorvelParamMapValue entry;
        // Only the last entry is virtual, hence index 2 in the SetParameter calls below.
        entry.is_virtual = (i == 2);
        table.parameters.push_back(entry);
    }
    CQuorvelPluginVST3 plugin(1, nullptr, nullptr);
    if (plugin.LoadWithPagetable(bundle, 48000, false, frames, &table) != 1) {
        state.SkipWithError("the VST 3 pass-through fixture did not load");
        return;
    }
    // The fixture's call log would dominate the figure.
    if (void* handle = ::dlopen((bundle + "/Contents/x86_64-linux/Fake3SingleComponent.so").c_str(),
                                RTLD_NOW | RTLD_NOLOAD)) {
        // RTLD_NOLOAD gives a handle only if the library is already in the process, so this
        // reaches the copy the plug-in uses; dlclose then drops just the extra reference.
        reinterpret_cast<void (*)(bool)>(::dlsym(handle, "FakeSetLogging"))(false);
        ::dlclose(handle);
    }
    plugin.SetParameter(2, 0.6f, false);

    std::vector<std::vector<float>> buffers(4, std::vector<float>(static_cast<size_t>(frames), 0.25f));
    float* inputs[2] = {buffers[0].data(), buffers[1].data()};
    float* outputs[2] = {buffers[2].data(), buffers[3].data()};
    int block = 0;
    for (auto _ : state) {
        if (++block % 64 == 0)
            plugin.SetParameter(2, (block / 64) % 2 ? 0.4f : 0.6f, false);
        plugin.Process(inputs, 2, outputs, 2, frames, nullptr);
        benchmark::DoNotOptimize(outputs[0][0]);
    }
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(frames) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HostedVST3Process)->Arg(256);

// The display-table lookup on the caller's thread: three axes between grid
// points (eight corner curves of 200 points), 200 inputs per request.
void BM_DisplayTableLookup(benchmark::State& state)
{
    hosting_test::TableLayout layout;
    layout.points = 200;
    layout.half = 99;
    layout.axes = {{0, 1, 5, {}}, {1, 5, 5, {}}, {2, 25, 5, {}}};
    size_t words = 0;
    const auto table = DisplayData::ParseTableFile(hosting_test::TableFile(layout.Build()), &words);
    if (!table) {
        state.SkipWithError("the table was refused");
        return;
    }
    // The lookup gets a bare pointer without a count, so the array has the full kMaxParameters
    // size although three values are set.
    std::vector<float> parameters(DisplayData::kMaxParameters, 0.0f);
    parameters[0] = 0.3f;
    parameters[1] = 0.55f;
    parameters[2] = 0.8f;
    std::vector<float> values(200);
    for (auto _ : state) {
        // The lookup overwrites its inputs with the results, so they are refilled from -1 to 1
        // each time; the refill is part of the measured time.
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = -1.0f + 2.0f * static_cast<float>(i) / 199.0f;
        DisplayData::InterpolateDisplayTable(values.data(), 200, parameters.data(), table.get(), words);
        benchmark::DoNotOptimize(values[0]);
    }
}
BENCHMARK(BM_DisplayTableLookup);

// One measurement of the equaliser model on the pass-through fixture
// (16,384 samples processed, a 32,768-point FFT, 200 curve points).
void BM_EqualiserCurveMeasurement(benchmark::State& state)
{
    CQuorvelPluginPagetable table;
    table.map_type = 5;
    table.parameters.resize(1);
    // Passed on by reference and declared before the model, so the pointer object outlives it.
    std::unique_ptr<CQuorvelPlugin> clone = std::make_unique<CQuorvelPluginVST2>(-1, nullptr, nullptr);
    auto model = CreateCurveModel(clone, std::string(QUORVEL_HOSTING_FIXTURES) + "/FakePlain.so", table, 1);
    if (!model || !model->IsLoaded()) {
        state.SkipWithError("the pass-through fixture did not load");
        return;
    }
    std::vector<float> out(200);
    float parameter = 0.0f;
    for (auto _ : state) {
        // Climbs in steps of 0.01 to just past 0.5, then restarts at 0, so no two successive calls
        // see the same value.
        parameter = parameter > 0.5f ? 0.0f : parameter + 0.01f;  // a change: every call measures
        model->ComputeCurve(out.data(), nullptr, 200, 0, &parameter);
        benchmark::DoNotOptimize(out[0]);
    }
}
BENCHMARK(BM_EqualiserCurveMeasurement);

}  // namespace
