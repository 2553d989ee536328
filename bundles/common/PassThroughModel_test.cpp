/*
 * Runs the pass-through models inside a real engine, once per module case. The fixture installs
 * the case's factory, builds an engine on it, and undoes both in reverse order. Each test sets the
 * sample rate, the audio tests also set channel counts, and sines go through ProcessFloat to be
 * compared with the input. Parameter names and defaults are checked against the tables the
 * factories use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "bundles/common/PassThroughModel.h"
#include "core/ModuleHooks.h"
#include "engine/CQuorvelEngine.h"

namespace {

struct ModuleCase
{
    const char* szName;
    ModelHolderFactory factory;
    std::span<const ParameterDefinition> (*rows)();
    const Quorvel::ModuleConstants* pConstants;
};

const ModuleCase kModules[] = {
    {"comp", &CreatePassThroughCompModel, &PassThroughCompParameters, &Quorvel::kModuleComp},
    {"eq", &CreatePassThroughEQModel, &PassThroughEQParameters, &Quorvel::kModuleEQ},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ModuleCase; otherwise a failure prints the struct's raw bytes.
void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.szName; }

class PassThroughEngine : public ::testing::TestWithParam<ModuleCase>
{
protected:
    void SetUp() override
    {
        // The factory is static state of the engine class, shared by all tests in the process, so
        // it is set before the engine exists and cleared once the engine is gone.
        CQuorvelEngine::SetModelHolderFactory(GetParam().factory);
        m_pEngine = std::make_unique<CQuorvelEngine>(0, &m_Settings, 0);
    }
    void TearDown() override
    {
        m_pEngine.reset();
        CQuorvelEngine::SetModelHolderFactory(nullptr);
    }

    // Declared before the engine, which is given its address, so it is destroyed after it.
    PluginFormatSettings m_Settings;
    std::unique_ptr<CQuorvelEngine> m_pEngine;
};

// The pitch is right only at 48000. Tests at other rates reuse it because they compare samples,
// not frequencies.
std::vector<float> Sine(int n, float fHz, float fPhase)
{
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = 0.5f * std::sin(fPhase + 6.2831853f * fHz * static_cast<float>(i) / 48000.0f);
    return v;
}

}  // namespace

TEST_P(PassThroughEngine, HostSeesTheModulesParameters)
{
    const ModuleCase& c = GetParam();
    m_pEngine->SetSampleRate(48000);
    ASSERT_EQ(m_pEngine->GetNumParameters(), c.pConstants->parameterCount);
    // One index serves both sides because the hidden rows come last in the table; the loop stops
    // before them.
    for (int i = 0; i < c.pConstants->parameterCount; ++i)
    {
        EXPECT_EQ(m_pEngine->GetParameterName(i, 64), c.rows()[i].szName) << c.szName << " " << i;
        EXPECT_FLOAT_EQ(m_pEngine->GetParameterDefault(i), c.rows()[i].fDefault) << c.szName << " " << i;
    }
}

TEST_P(PassThroughEngine, StereoPassesBitExactAtEverySupportedRate)
{
    for (int iRate : {44100, 48000, 88200, 96000, 176400, 192000})
    {
        m_pEngine->SetSampleRate(iRate);
        m_pEngine->SetChannelCounts(2, 2);
        // Longer than a control interval at every rate, and not a multiple of one.
        constexpr int kFrames = 2500;
        // 2500 frames are nine intervals of 256 plus 196, or two of 1024 plus 452, so a short last
        // piece is covered as well.
        std::vector<float> left = Sine(kFrames, 440.0f, 0.0f), right = Sine(kFrames, 1000.0f, 1.0f);
        // The sines stay within 0.5, so a frame left unwritten shows up as 9.
        std::vector<float> outL(kFrames, 9.0f), outR(kFrames, 9.0f);
        float* in[2] = {left.data(), right.data()};
        float* out[2] = {outL.data(), outR.data()};
        m_pEngine->ProcessFloat(in, out, kFrames, nullptr, 0, 1.0f, 0, nullptr, nullptr);
        EXPECT_EQ(outL, left) << iRate;
        EXPECT_EQ(outR, right) << iRate;
    }
}

TEST_P(PassThroughEngine, InPlaceBuffersStayUnchanged)
{
    m_pEngine->SetSampleRate(44100);
    m_pEngine->SetChannelCounts(2, 2);
    std::vector<float> left = Sine(512, 100.0f, 0.0f), right = Sine(512, 200.0f, 0.5f);
    // Copied before the call, since input and output are the same buffers.
    const std::vector<float> expectL = left, expectR = right;
    float* io[2] = {left.data(), right.data()};
    m_pEngine->ProcessFloat(io, io, 512, nullptr, 0, 1.0f, 0, nullptr, nullptr);
    EXPECT_EQ(left, expectL);
    EXPECT_EQ(right, expectR);
}

TEST_P(PassThroughEngine, MonoInAndOutKeepUnityGain)
{
    m_pEngine->SetSampleRate(48000);
    m_pEngine->SetChannelCounts(1, 1);
    std::vector<float> mono = Sine(1000, 300.0f, 0.0f), out(1000, 9.0f);
    // One pointer per side: any access to a second channel would run past the array.
    float* in[1] = {mono.data()};
    float* outs[1] = {out.data()};
    m_pEngine->ProcessFloat(in, outs, 1000, nullptr, 0, 1.0f, 0, nullptr, nullptr);
    for (int i = 0; i < 1000; ++i)
        ASSERT_FLOAT_EQ(out[i], mono[i]) << i;
}

TEST_P(PassThroughEngine, UnsupportedRateRunsTheDefaultRatesModel)
{
    // This rate is not on the models' list, yet the audio must still come through unchanged, with
    // no resampling.
    m_pEngine->SetSampleRate(32000);
    m_pEngine->SetChannelCounts(2, 2);
    std::vector<float> left = Sine(300, 440.0f, 0.0f), right = Sine(300, 50.0f, 0.0f);
    std::vector<float> outL(300), outR(300);
    float* in[2] = {left.data(), right.data()};
    float* out[2] = {outL.data(), outR.data()};
    m_pEngine->ProcessFloat(in, out, 300, nullptr, 0, 1.0f, 0, nullptr, nullptr);
    EXPECT_EQ(outL, left);
    EXPECT_EQ(outR, right);
}

// The case name becomes the test's suffix, so it must be unique and use only characters GoogleTest
// accepts in names.
INSTANTIATE_TEST_SUITE_P(Modules, PassThroughEngine, ::testing::ValuesIn(kModules),
                         [](const auto& info) { return std::string(info.param.szName); });
