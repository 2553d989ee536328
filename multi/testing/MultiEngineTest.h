#pragma once
// The multi engine tests' fixture: chain-mode engines over the chain model and
// the mapping source of MultiEngineFixture.h, and readers of what the fake
// plug-ins were told.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hosting/testing/FakeVst2Fixture.h"
#include "multi/testing/MultiEngineFixture.h"

namespace multi_test
{

class MultiEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_Chain::Create);
        CQuorvelEngineMulti::SetMappingHook(&TestMappingSource::Make);
        ModelConfig() = ChainModelConfig();
        Mapping() = MappingConfig();
        InstallPagetables(BlockTables());
    }
    void TearDown() override
    {
        m_vEngines.clear();
        CQuorvelEngineMulti::SetMappingHook(nullptr);
        Mapping() = MappingConfig();
        InstallPagetables({});
        CQuorvelEngine::SetModelHolderFactory(nullptr);
    }

    // A chain-mode engine (its settings live as long as the fixture).
    CQuorvelEngineMulti& Make(bool bChain = true)
    {
        m_vSettings.push_back(std::make_unique<PluginFormatSettings>());
        m_vSettings.back()->m_bMultiEngine = bChain;
        m_vEngines.push_back(std::make_unique<CQuorvelEngineMulti>(0, m_vSettings.back().get(), 0));
        m_vEngines.back()->SetChannelCounts(2, 2);
        return *m_vEngines.back();
    }
    float Value(CQuorvelEngineMulti& engine, int iIndex) { return engine.GetParameterValue(iIndex); }
    static void Process(CQuorvelEngine& engine, std::vector<float>& left, std::vector<float>& right)
    {
        float* apIn[2] = {left.data(), right.data()};
        std::vector<float> outLeft(left.size()), outRight(right.size());
        float* apOut[2] = {outLeft.data(), outRight.data()};
        engine.ProcessFloat(apIn, apOut, static_cast<int>(left.size()), nullptr, 0, 1.0f, 0, nullptr, nullptr);
        left = outLeft;
        right = outRight;
    }
    // The values a fake plug-in last received for a parameter index, in order.
    static std::vector<float> ParameterWrites(const hosting_test::FakeLog& log, int iIndex)
    {
        std::vector<float> values;
        for (const hosting_test::LoggedCall& call : log.Calls())
            if (call.opcode == -1 && call.index == iIndex)
                values.push_back(call.opt);
        return values;
    }
    static std::vector<hosting_test::LoggedCall> CallsOf(const hosting_test::FakeLog& log, int iOpcode)
    {
        std::vector<hosting_test::LoggedCall> calls;
        for (const hosting_test::LoggedCall& call : log.Calls())
            if (call.opcode == iOpcode)
                calls.push_back(call);
        return calls;
    }

    std::vector<std::unique_ptr<PluginFormatSettings>> m_vSettings;
    std::vector<std::unique_ptr<CQuorvelEngineMulti>> m_vEngines;
};

}  // namespace multi_test
