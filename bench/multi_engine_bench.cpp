// The multi engine's cost per stereo frame at 48 kHz in 256-frame blocks,
// against the single engine on the same model: without positions (the
// per-block preamble only) and in chain mode with two pass-through
// processing blocks (fake hosted plug-ins) around the model.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/CQuorvelEngine.h"
#include "multi/CQuorvelEngineMulti.h"
#include "multi/testing/MultiEngineFixture.h"

namespace
{

constexpr int kFrames = 256;
constexpr int kRate = 48000;

void Run(benchmark::State& state, CQuorvelEngine& engine)
{
    engine.SetSampleRate(kRate);
    engine.SetBlockSize(kFrames);
    engine.SetChannelCounts(2, 2);
    std::vector<float> in0(kFrames, 0.25f), in1(kFrames, -0.25f), out0(kFrames), out1(kFrames);
    float* apIn[2] = {in0.data(), in1.data()};
    float* apOut[2] = {out0.data(), out1.data()};
    for (auto _ : state)
    {
        engine.ProcessFloat(apIn, apOut, kFrames, nullptr, 0, 1.0f, 0, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
    // Seconds per frame (shown in ns by the rate's inverse).
    state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames * 1e-9,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

struct Setup
{
    explicit Setup(bool bBlocks)
    {
        CQuorvelEngine::SetModelHolderFactory(&multi_test::CQuorvelKavrin_Chain::Create);
        multi_test::Mapping() = multi_test::MappingConfig();
        multi_test::InstallPagetables(multi_test::BlockTables());
        CQuorvelEngineMulti::SetMappingHook(bBlocks ? &multi_test::TestMappingSource::Make
                                                    : []() -> IQuorvelHWMappingSource* { return nullptr; });
        settings.m_bMultiEngine = bBlocks;
    }
    ~Setup()
    {
        CQuorvelEngineMulti::SetMappingHook(nullptr);
        multi_test::InstallPagetables({});
        CQuorvelEngine::SetModelHolderFactory(nullptr);
    }
    PluginFormatSettings settings;
};

void BM_SingleEngine(benchmark::State& state)
{
    Setup setup(false);
    CQuorvelEngine engine(0, &setup.settings, 0);
    Run(state, engine);
}

void BM_MultiEngineWithoutPositions(benchmark::State& state)
{
    Setup setup(false);
    CQuorvelEngineMulti engine(0, &setup.settings, 0);
    Run(state, engine);
}

void BM_MultiEngineWithTwoBlocks(benchmark::State& state)
{
    Setup setup(true);
    CQuorvelEngineMulti engine(0, &setup.settings, 0);
    if (!engine.IsChainMode())
    {
        state.SkipWithError("the processing blocks did not load");
        return;
    }
    Run(state, engine);
}

}  // namespace

BENCHMARK(BM_SingleEngine);
BENCHMARK(BM_MultiEngineWithoutPositions);
BENCHMARK(BM_MultiEngineWithTwoBlocks);
