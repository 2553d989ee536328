// The five modules on the multi engine: no module supplies a mapping source,
// so the multi engine has no positions and renders, names and reports
// latency exactly as the single engine does (the switched-on tree runs every
// bundle on it).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/CQuorvelEngine.h"
#include "models/comp/CQuorvelAmp_KestravinLabsComp.h"
#include "models/deesser/CQuorvelAmp_KestravinLabsDeesser.h"
#include "models/eq/CQuorvelAmp_KestravinLabsEQ.h"
#include "models/input/CQuorvelKavrin_KestravinLabsInput.h"
#include "models/output/CQuorvelAmp_KestravinLabsOutput.h"
#include "multi/CQuorvelEngineMulti.h"

namespace
{

// One model under test; the name appears only in the trace of a failing check.
struct Module
{
    const char* szName;
    ModelHolderFactory factory;
};

const Module kModules[] = {
    {"Comp", &CreateKestravinLabsCompModel},
    {"Deesser", &CreateKestravinLabsDeesserModel},
    {"EQ", &CreateKestravinLabsEQModel},
    {"Output", &CreateKestravinLabsOutputModel},
    {"Input", &CQuorvelKavrin_KestravinLabsInput::Create},
};

// Eight blocks of a sweep-like tone (main and sidechain alike), both channels out.
std::vector<float> Render(CQuorvelEngine& engine)
{
    constexpr int kFrames = 256;
    // Rate, block size and channel counts are set before the first block, and identically for both
    // engines, as the outputs are compared sample by sample.
    engine.SetSampleRate(48000);
    engine.SetBlockSize(kFrames);
    engine.SetChannelCounts(2, 2);
    std::vector<float> in0(kFrames), in1(kFrames), out0(kFrames), out1(kFrames), rendered;
    for (int block = 0; block < 8; ++block)
    {
        for (int i = 0; i < kFrames; ++i)
        {
            // t counts on across blocks, so the tone has no jump at a block border: block 3, frame
            // 10 gives 778.
            const float t = static_cast<float>(block * kFrames + i);
            // The squared t makes the pitch rise steadily, to about 244 Hz at the last frame; the
            // other channel stays near 535 Hz.
            in0[static_cast<size_t>(i)] = 0.5f * std::sin(0.0005f * t * t / 64.0f);
            in1[static_cast<size_t>(i)] = 0.3f * std::sin(0.07f * t);
        }
        float* apIn[2] = {in0.data(), in1.data()};
        float* apOut[2] = {out0.data(), out1.data()};
        engine.ProcessFloat(apIn, apOut, kFrames, apIn, 2, 1.0f, 0, nullptr, nullptr);
        // Per block all of the left channel comes first, then all of the right. Eight blocks of
        // 256 frames in two channels give 4096 values.
        rendered.insert(rendered.end(), out0.begin(), out0.end());
        rendered.insert(rendered.end(), out1.begin(), out1.end());
    }
    return rendered;
}

TEST(MultiEngineModules, EveryModuleRendersAsOnTheSingleEngine)
{
    CQuorvelEngineMulti::SetMappingHook(nullptr);  // the module's own hook: none
    for (const Module& module : kModules)
    {
        SCOPED_TRACE(module.szName);
        // The factory is shared by all engines, so it must be set before the two constructors for
        // both to build the same model.
        CQuorvelEngine::SetModelHolderFactory(module.factory);
        PluginFormatSettings settings;
        CQuorvelEngine single(0, &settings, 0);
        CQuorvelEngineMulti multi(0, &settings, 0);
        EXPECT_EQ(multi.GetSubPluginCount(), 0);
        // Fatal on purpose: the loop below uses one count to index both engines.
        ASSERT_EQ(multi.GetNumParameters(), single.GetNumParameters());
        for (int i = 0; i < single.GetNumParameters(); ++i)
        {
            EXPECT_EQ(multi.GetParameterName(i, -1), single.GetParameterName(i, -1));
            // Cycles through 0.1, 0.3, 0.5, 0.7 and 0.9, so neighbouring parameters differ and
            // none sits at an end of its range.
            const float v = 0.1f + 0.8f * static_cast<float>(i % 5) / 4.0f;
            multi.SetParameter(i, 0, v);
            single.SetParameter(i, 0, v);
            EXPECT_EQ(multi.GetParameterDisplay(i, 24), single.GetParameterDisplay(i, 24));
        }
        const std::vector<float> fromMulti = Render(multi);
        const std::vector<float> fromSingle = Render(single);
        // Exact float equality, with no tolerance: both engines must run the same arithmetic on
        // the same input.
        EXPECT_EQ(fromMulti, fromSingle);
        EXPECT_EQ(multi.GetLatency(), single.GetLatency());
    }
    // Resets the shared factory so that later tests do not inherit the last module's model.
    CQuorvelEngine::SetModelHolderFactory(nullptr);
}

}  // namespace
