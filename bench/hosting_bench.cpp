// A hosted pass-through plug-in driven through the multiplexer's SlotProcess
// at 48 kHz, with the threshold ramps and both trims active: the hosting's own
// cost per stereo frame.

#include <benchmark/benchmark.h>

#include <vector>

#include "hosting/CQuorvelPluginMux.h"

namespace {

void BM_HostedSlotProcess(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    const std::string path = std::string(QUORVEL_HOSTING_FIXTURES) + "/FakePlain.so";
    CQuorvelPluginPagetable table;
    table.map_type = 1;
    table.external_threshold = 1.0f;
    table.linear_gain_input = 1.5f;
    table.linear_gain_output = 0.75f;
    CQuorvelParamMapValue threshold;
    threshold.is_virtual = true;
    table.parameters.push_back(threshold);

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

    std::vector<std::vector<float>> buffers(4, std::vector<float>(static_cast<size_t>(frames), 0.25f));
    float* inputs[2] = {buffers[0].data(), buffers[1].data()};
    float* outputs[2] = {buffers[2].data(), buffers[3].data()};
    int block = 0;
    for (auto _ : state) {
        // Alternate the threshold so the ramps keep moving.
        if (++block % 64 == 0)
            mux.SlotSetParameter(request.handle, 0, (block / 64) % 2 ? 0.4f : 0.6f, false);
        mux.SlotProcess(request.handle, inputs, outputs, frames, nullptr);
        benchmark::DoNotOptimize(outputs[0][0]);
    }
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(frames) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HostedSlotProcess)->Arg(256);

}  // namespace
