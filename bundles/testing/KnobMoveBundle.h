#pragma once

// A built bundle in the fake VST2 host, as a knob-move table drives it: every
// Start is a fresh instance (open, rate, block size, the setting, resume), the
// parameters are the host's, and a compressor-style module with four inputs
// hears its own signal on the sidechain pair as well.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "models/common/testing/KnobMoveTable.h"
#include "tools/testhost/FakeVstHost.h"

namespace QuorvelTest {

class KnobMoveBundle : public circuit::KnobMoveProcessor {
public:
    // bKeyFromInput: the main stereo signal is fed to inputs 3 and 4 too.
    explicit KnobMoveBundle(const std::string& bundlePath, bool bKeyFromInput = false)
        : m_bKeyFromInput(bKeyFromInput)
    {
        m_bLoaded = m_host.Load(bundlePath);
        if (!m_bLoaded) {
            ADD_FAILURE() << m_host.Error();
            return;
        }
        // One instance to read the parameter names from.
        if (Vst2::AEffect* e = m_host.Create()) {
            m_host.Dispatch(e, Vst2::effOpen);
            for (int i = 0; i < e->numParams; ++i)
                m_Names.push_back(m_host.DispatchText(e, Vst2::effGetParamName, i));
            m_host.Close(e);
        }
    }

    ~KnobMoveBundle() override { Stop(); }

    bool Loaded() const { return m_bLoaded && !m_Names.empty(); }

    // The host index of a parameter by the name the host shows; -1 (and a
    // failure) when there is none.
    int Index(const std::string& name) const
    {
        for (std::size_t i = 0; i < m_Names.size(); ++i)
            if (m_Names[i] == name)
                return static_cast<int>(i);
        ADD_FAILURE() << "no parameter \"" << name << "\"";
        return -1;
    }

    // Every parameter at its default (what a fresh instance reports).
    std::vector<float> Defaults()
    {
        std::vector<float> values;
        if (Vst2::AEffect* e = m_host.Create()) {
            m_host.Dispatch(e, Vst2::effOpen);
            for (int i = 0; i < e->numParams; ++i)
                values.push_back(e->getParameter(e, i));
            m_host.Close(e);
        }
        return values;
    }

    int ParameterCount() const override { return static_cast<int>(m_Names.size()); }

    void Start(double fSampleRate, int iMaxBlock, const std::vector<float>& values) override
    {
        Stop();
        m_pEffect = m_host.Create();
        if (!m_pEffect) {
            ADD_FAILURE() << "the bundle refused an instance";
            return;
        }
        m_host.answers.sampleRate = static_cast<Vst2::IntPtr>(fSampleRate);
        m_host.answers.blockSize = iMaxBlock;
        m_host.Dispatch(m_pEffect, Vst2::effOpen);
        m_host.Dispatch(m_pEffect, Vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(fSampleRate));
        m_host.Dispatch(m_pEffect, Vst2::effSetBlockSize, 0, iMaxBlock);
        for (std::size_t i = 0; i < values.size(); ++i)
            m_pEffect->setParameter(m_pEffect, static_cast<int>(i), values[i]);
        const std::size_t inputs = static_cast<std::size_t>(std::max(m_pEffect->numInputs, 2));
        const std::size_t outputs = static_cast<std::size_t>(std::max(m_pEffect->numOutputs, 2));
        m_In.assign(inputs, std::vector<float>(static_cast<std::size_t>(iMaxBlock), 0.0f));
        m_Out.assign(outputs, std::vector<float>(static_cast<std::size_t>(iMaxBlock), 0.0f));
        m_InPtr.clear();
        m_OutPtr.clear();
        for (auto& b : m_In)
            m_InPtr.push_back(b.data());
        for (auto& b : m_Out)
            m_OutPtr.push_back(b.data());
        m_host.Dispatch(m_pEffect, Vst2::effMainsChanged, 0, 1);
    }

    void SetParameter(int iIndex, float fValue) override
    {
        if (m_pEffect)
            m_pEffect->setParameter(m_pEffect, iIndex, fValue);
    }

    void Process(const float* const* ppIn, float* const* ppOut, int iFrames) override
    {
        if (!m_pEffect) {
            for (int ch = 0; ch < 2; ++ch)
                std::fill(ppOut[ch], ppOut[ch] + iFrames, 0.0f);
            return;
        }
        for (std::size_t ch = 0; ch < m_In.size(); ++ch) {
            const bool bMain = ch < 2;
            const float* src = ppIn[ch % 2];
            for (int i = 0; i < iFrames; ++i)
                m_In[ch][static_cast<std::size_t>(i)] = bMain || m_bKeyFromInput ? src[i] : 0.0f;
        }
        m_pEffect->processReplacing(m_pEffect, m_InPtr.data(), m_OutPtr.data(), iFrames);
        for (int ch = 0; ch < 2; ++ch)
            std::copy(m_Out[static_cast<std::size_t>(ch)].begin(), m_Out[static_cast<std::size_t>(ch)].begin() + iFrames,
                      ppOut[ch]);
    }

private:
    void Stop()
    {
        if (!m_pEffect)
            return;
        m_host.Dispatch(m_pEffect, Vst2::effMainsChanged, 0, 0);
        m_host.Close(m_pEffect);
        m_pEffect = nullptr;
    }

    FakeVstHost m_host;
    bool m_bLoaded = false;
    bool m_bKeyFromInput;
    std::vector<std::string> m_Names;
    Vst2::AEffect* m_pEffect = nullptr;
    std::vector<std::vector<float>> m_In, m_Out;
    std::vector<float*> m_InPtr, m_OutPtr;
};

// A table's test suite: one case per rate and block size, so ctest spreads them.
class KnobMoveCase : public ::testing::TestWithParam<std::tuple<double, int>> {
protected:
    double Rate() const { return std::get<0>(GetParam()); }
    int Block() const { return std::get<1>(GetParam()); }
};

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVEL_KNOB_MOVES_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(QUORVEL_KNOB_MOVES_SANITIZED)
// The sanitizer trees look for memory and thread faults, which every rate
// family and the smallest and largest blocks show: a third of the cases keeps
// their run bearable. The Release tree runs them all.
inline constexpr double kKnobMoveTreeRates[] = {44100.0, 96000.0, 192000.0};
inline constexpr int kKnobMoveTreeBlocks[] = {64, 1024};
#else
inline constexpr const double (&kKnobMoveTreeRates)[6] = circuit::kKnobMoveRates;
inline constexpr const int (&kKnobMoveTreeBlocks)[3] = circuit::kKnobMoveBlocks;
#endif

inline auto KnobMoveParams()
{
    return ::testing::Combine(::testing::ValuesIn(kKnobMoveTreeRates), ::testing::ValuesIn(kKnobMoveTreeBlocks));
}

inline std::string KnobMoveName(const ::testing::TestParamInfo<std::tuple<double, int>>& info)
{
    return "Rate" + std::to_string(static_cast<int>(std::get<0>(info.param))) + "Block" +
           std::to_string(std::get<1>(info.param));
}

struct KnobMoveLimits {
    float fPeakRatio = 1.25f;      // the peak after a move over the loudest steady setting
    float fAutomationRatio = 4.0f; // random automation's peak over the tone's
};

// With QUORVEL_KNOB_REPORT set, every row's figures go to the output, failing or not.
inline bool KnobMoveReport() { return std::getenv("QUORVEL_KNOB_REPORT") != nullptr; }

inline void ExpectBoundedJump(const circuit::KnobMoveTable& table, const circuit::KnobJump& jump,
                              const circuit::KnobJumpResult& r, const KnobMoveLimits& limits = {})
{
    char figures[320];
    std::snprintf(figures, sizeof figures,
                  "%s at %.0f Hz, block %d: peak %.4g after the move over %.4g steady (%.3fx; before %.4g, after "
                  "%.4g), settled in %.3f s to %.4g (%.4fx its steady level)",
                  jump.sName.c_str(), table.SampleRate(), table.Block(), r.fPeakAfterMove, r.fLoudestSteady, r.Ratio(),
                  r.fSteadyBefore, r.fSteadyAfter, r.fSettleSeconds, r.fSettledLevel, r.SettledRatio());
    if (KnobMoveReport())
        std::printf("knob move: %s\n", figures);
    EXPECT_TRUE(r.bFinite) << figures;
    EXPECT_GT(r.fLoudestSteady, 0.0f) << figures;
    EXPECT_LE(r.Ratio(), limits.fPeakRatio) << figures;
    EXPECT_LE(r.fSettleSeconds, table.Budget(jump)) << figures;
    EXPECT_NEAR(r.SettledRatio(), 1.0f, table.Times().fSettleTolerance) << figures;
}

inline void ExpectBoundedAutomation(const circuit::KnobMoveTable& table, const char* szName,
                                    const circuit::KnobAutomationResult& r, float fInputPeak,
                                    const KnobMoveLimits& limits = {})
{
    char figures[200];
    std::snprintf(figures, sizeof figures, "%s at %.0f Hz, block %d: %d changes, peak %.4g (%.3fx the input's)%s",
                  szName, table.SampleRate(), table.Block(), r.iChanges, r.fPeak, r.fPeak / fInputPeak,
                  r.bFinite ? "" : ", not finite");
    if (KnobMoveReport())
        std::printf("knob automation: %s\n", figures);
    EXPECT_TRUE(r.bFinite) << figures;
    EXPECT_LT(r.fPeak, limits.fAutomationRatio * fInputPeak) << figures;
}

// Random automation of `automation`'s parameters with a new value every
// block (seed 57), then every 10 ms (seed 58).
inline void ExpectBoundedAutomationEveryBlockAnd10ms(circuit::KnobMoveTable& table,
                                                     circuit::KnobAutomation automation, float fInputPeak,
                                                     const KnobMoveLimits& limits = {})
{
    automation.uSeed = 57;
    ExpectBoundedAutomation(table, "every block", table.RandomAutomation(automation), fInputPeak, limits);
    automation.fIntervalSeconds = 0.01;
    automation.uSeed = 58;
    ExpectBoundedAutomation(table, "every 10 ms", table.RandomAutomation(automation), fInputPeak, limits);
}

}  // namespace QuorvelTest
