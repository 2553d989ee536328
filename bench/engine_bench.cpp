// The engine's own overhead per host block: a synthetic model whose kernel is
// a plain gain, driven through CQuorvelEngine::ProcessFloat, against the bare
// kernel on the same buffers.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/CQuorvelEngine.h"
#include "engine/testing/SyntheticModel.h"

namespace
{

struct Block
{
    explicit Block(int iFrames)
        : vIn(2, std::vector<float>(static_cast<size_t>(iFrames), 0.25f)),
          vOut(2, std::vector<float>(static_cast<size_t>(iFrames), 0.0f))
    {
        apIn[0] = vIn[0].data();
        apIn[1] = vIn[1].data();
        apOut[0] = vOut[0].data();
        apOut[1] = vOut[1].data();
    }
    std::vector<std::vector<float>> vIn, vOut;
    float* apIn[2];
    float* apOut[2];
};

void BM_EngineProcessFloat(benchmark::State& state)
{
    CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_Synthetic::Create);
    PluginFormatSettings settings;
    CQuorvelEngine engine(0, &settings, 0);
    engine.SetSampleRate(static_cast<int>(state.range(1)));
    engine.SetChannelCounts(2, 2);
    const int iFrames = static_cast<int>(state.range(0));
    Block block(iFrames);
    auto* pModel = static_cast<CQuorvelAmp_Synthetic*>(engine.GetCurrentHolderOrNull()->GetModel());
    for (auto _ : state)
    {
        pModel->m_iLogCount = 0;  // keep the model's log from filling
        engine.ProcessFloat(block.apIn, block.apOut, iFrames, nullptr, 0, 1.0f, 0, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * iFrames);
    CQuorvelEngine::SetModelHolderFactory(nullptr);
}

// The same model steps without the engine, called as the driver calls them
// (through the base, one control step per interval): the difference is the
// engine's part.
void BM_BareKernel(benchmark::State& state)
{
    auto pSynthetic = std::make_unique<CQuorvelAmp_Synthetic>(static_cast<int>(state.range(1)));
    pSynthetic->SetupParameters();
    CQuorvelAmp* pModel = pSynthetic.get();
    benchmark::DoNotOptimize(pModel);
    const int iFrames = static_cast<int>(state.range(0));
    const int iInterval = pModel->m_iControlInterval;
    Block block(iFrames);
    for (auto _ : state)
    {
        pSynthetic->m_iLogCount = 0;
        for (int iPos = 0; iPos < iFrames; iPos += iInterval)
        {
            const int n = std::min(iInterval, iFrames - iPos);
            float* apIn[2] = {block.apIn[0] + iPos, block.apIn[1] + iPos};
            float* apOut[2] = {block.apOut[0] + iPos, block.apOut[1] + iPos};
            pModel->ControlUpdate(false, 0, 0, 1, 0, nullptr);
            pModel->ProcessFloat(apIn, apOut, n, false, false, 1.0f, nullptr, 0, 0, nullptr, iPos, nullptr);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * iFrames);
}

void Arguments(benchmark::internal::Benchmark* pBench)
{
    for (int iFrames : {1, 37, 64, 256, 512, 4096})
        pBench->Args({iFrames, 44100});
    pBench->Args({4096, 192000});
}

} // namespace

BENCHMARK(BM_EngineProcessFloat)->Apply(Arguments);
BENCHMARK(BM_BareKernel)->Apply(Arguments);
