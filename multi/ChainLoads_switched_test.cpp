// The multi engine's side of loads and blocks: work that waits for the chain
// is handed from a block to the main queue (the block neither allocates nor
// calls back), the processing blocks run hosted plug-ins of other channel
// layouts within the engine's arrays, a preset or sub-plug-in load stops the
// engine following value changes, and the two load branches a build switch
// turns on (oversampling kept off for a Kavrin page table, the latency
// updated after each load).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Quorvel.Command.Plugin.pb.h"
#include "core/CQuorvelChangeRelay.h"
#include "core/QuorvelCoreGlobals.h"
#include "core/testing/ModelWithEngineFixture.h"
#include "engine/testing/AllocationHook.h"
#include "hosting/CQuorvelPluginMux.h"
#include "hosting/testing/FakeVst2Fixture.h"
#include "multi/CQuorvelEngineMulti.h"
#include "multi/QuorvelMultiConfig.h"
#include "multi/testing/MultiEngineFixture.h"
#include "multi/testing/MultiEngineTest.h"
#include "platform/QuorvelClock.h"
#include "platform/QuorvelMainQueue.h"
#include "platform/vst2/Vst2Abi.h"
#include "presets/CQuorvelModelPresetAccess.h"
#include "presets/PresetCommandHandlers.h"

using namespace multi_test;

namespace
{

// The multi engine fixture, with the main queue pumped by the test thread
// and a test clock, and the model of an instance when a test asks for one.
class ChainLoads : public MultiEngineTest
{
protected:
    void SetUp() override
    {
        // Nothing reaches the main queue's turn unless the test pumps it.
        CQuorvelMainQueue::EnableManualPump();
        QuorvelClock::SetTestClock(1000);
        MultiEngineTest::SetUp();
    }
    void TearDown() override
    {
        if (m_pModel)
            m_pModel->StopBackgroundWork();
        m_pModel.reset();
        QuorvelSidechainSupport().store(m_bSidechain);
        MultiEngineTest::TearDown();
        CQuorvelMainQueue::Pump();
        QuorvelClock::ClearTestClock();
        CQuorvelMainQueue::DisableManualPump();
    }

    // The model of an instance around the last engine, as the effect makes it.
    // It notes the values its positions tell it.
    class TellingModel : public FakeEffect
    {
    public:
        using FakeEffect::FakeEffect;
        void OnSubPluginParameterChanged(std::int32_t iIndex, float fValue) override
        {
            told.push_back({iIndex, fValue});
            FakeEffect::OnSubPluginParameterChanged(iIndex, fValue);
        }
        std::vector<Told> told;
    };
    TellingModel& MakeModel(CQuorvelEngineMulti& engine)
    {
        m_pModel = std::make_unique<TellingModel>(*m_vSettings.back());
        m_pModel->SetNumParameters(kChainParamCount);
        m_pModel->AttachEngine(&engine);
        m_pModel->SetNumSubPluginSlots(engine.GetSubPluginCount());
        m_pModel->SetProgramCount(1);
        m_pModel->SetCurrentProgram(0);
        m_pModel->DispatchPending();  // this thread owns the hub
        CQuorvelMainQueue::Pump();
        m_pModel->SetRestoringState(false);
        return *m_pModel;
    }

    const bool m_bSidechain = QuorvelSidechainSupport().load();
    std::unique_ptr<TellingModel> m_pModel;
};

// Tells which thread told it.
class ThreadCallback : public RecordingCallback
{
public:
    void OnSubPluginParameterChanged(int32_t iIndex, float fValue) override
    {
        teller = std::this_thread::get_id();
        RecordingCallback::OnSubPluginParameterChanged(iIndex, fValue);
    }
    std::thread::id teller;
};

// A hosted plug-in's report and a selector write meet a chain that a text
// query on another thread holds; the blocks that follow hand them on and run
// nothing of them; the main queue's turn resolves, writes and tells.
TEST_F(ChainLoads, WorkThatWaitedIsHandedFromTheBlockToTheMainQueue)
{
    auto custom = [](const std::string& sName, bool bValue) {
        CQuorvelParamMapValue v = MapValue(sName, bValue ? 1 : 2);
        v.custom_group = 0;
        v.is_custom_value = bValue;
        v.is_custom_param = !bValue;
        return v;
    };
    CQuorvelParamMapValue freq = MapValue("Freq", 1);
    freq.display_name = "Freq";
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf", {MapValue("Drive", 0), custom("CV", true),
                                                                     custom("Sel", false)}),
                       PageTable("reco", "Default", "FakeRecognised", {freq}), BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("half"), Position("reco")};
    Mapping().parameters = {Controller(0, "Drive"), Controller(0, "CV"), Controller(0, "Sel"), Controller(1, "Freq")};
    constexpr int kDrive = 0, kCustomValue = 1, kSelector = 2, kFreq = 3;
    CQuorvelEngineMulti& engine = Make();
    ThreadCallback callback;
    ASSERT_EQ(engine.LoadIntoPosition("half", "Default", 0, false, &callback, false),
              IQuorvelChainEngine::kLoadUnchanged);
    const int iHandle = engine.GetPositions()[0].m_iHandle;

    // A text query holds the chain while the hosted plug-in answers.
    hosting_test::FakeLog log("FakeGainHalf");
    log.HoldOpcode(Vst2::effGetParamDisplay);
    std::thread query([&] { (void)engine.GetParameterDisplay(kDrive, 24); });
    while (log.InsideDispatcher() == 0)
        std::this_thread::yield();
    EXPECT_FLOAT_EQ(engine.ForwardSubPluginValueChange(iHandle, 0, 0.25f), 0.25f);
    engine.SetParameter(kSelector, 0, static_cast<float>(kFreq) / 100000.0f);
    log.HoldOpcode(-1);
    query.join();
    ASSERT_TRUE(callback.changed.empty());
    ASSERT_EQ(engine.GetControllerParameters()[kCustomValue].redirect_target, -1);

    std::vector<float> left(128, 0.1f), right(128, 0.1f), outLeft(128), outRight(128);
    float* apIn[2] = {left.data(), right.data()};
    float* apOut[2] = {outLeft.data(), outRight.data()};
    std::vector<double> dLeft(128, 0.1), dRight(128, 0.1);
    double* apDoubles[2] = {dLeft.data(), dRight.data()};
    int iCalls = 0;
    {
        quorvel_test::ScopedAllocationCheck check;
        engine.ProcessFloat(apIn, apOut, 128, nullptr, 0, 1.0f, 0, nullptr, nullptr);
        engine.ProcessDouble(apDoubles, apDoubles, 128, nullptr, 0, 1.0, 0, nullptr, nullptr);
        iCalls = check.Calls();
    }
    EXPECT_EQ(iCalls, 0) << "the block allocated";
    EXPECT_TRUE(callback.changed.empty()) << "the block told the position's callback";
    EXPECT_EQ(engine.GetControllerParameters()[kCustomValue].redirect_target, -1) << "the block wrote records";

    // The main queue's next turn finishes it, on the main queue's thread.
    QuorvelClock::AdvanceTestClock(CQuorvelChangeRelay::kPeriodMs);
    CQuorvelMainQueue::Wake();
    CQuorvelMainQueue::Pump();
    ASSERT_EQ(callback.changed, (std::vector<Told>{{kDrive, 0.25f}}));
    EXPECT_EQ(callback.teller, std::this_thread::get_id()) << "the pumping thread is the main queue's";
    EXPECT_EQ(engine.GetControllerParameters()[kCustomValue].redirect_target, kFreq);
}

// Blocks that are other plug-ins than a stereo pair: the multi engine hands
// each four inputs (the side-chain pair null without side-chain support) and
// two outputs, and the plug-in is held to them.
TEST_F(ChainLoads, ProcessingBlocksOfOtherLayoutsStayWithinTheEnginesChannels)
{
    struct Case
    {
        const char* input;
        const char* output;
        bool bSidechain;
    };
    for (const Case& c : {Case{"FakeSixOut", "FakeSixOut", false}, Case{"FakeFourIn", "FakeFourIn", false},
                          Case{"FakeFourIn", "FakeSixOut", true}})
    {
        SCOPED_TRACE(std::string(c.input) + "/" + c.output + (c.bSidechain ? " with side-chain" : ""));
        QuorvelSidechainSupport().store(c.bSidechain);
        InstallPagetables(BlockTables(c.input, c.output));
        Mapping().positions = {};
        CQuorvelEngineMulti& engine = Make();
        ASSERT_TRUE(engine.IsChainMode());
        std::vector<float> left(64, 0.25f), right(64, -0.5f), outLeft(64), outRight(64);
        float* apIn[2] = {left.data(), right.data()};
        float* apOut[2] = {outLeft.data(), outRight.data()};
        engine.ProcessFloat(apIn, apOut, 64, nullptr, 0, 1.0f, 0, nullptr, nullptr);
        // Input block, the model's doubling, output block; no side-chain signal.
        EXPECT_FLOAT_EQ(outLeft[10], 0.5f);
        EXPECT_FLOAT_EQ(outRight[10], -1.0f);
        m_vEngines.clear();
    }
}

// The side-chain copies exist from the engine's construction in chain mode
// with side-chain support, also when the blocks then fail to load.
TEST_F(ChainLoads, TheSidechainCopiesComeWithTheEngine)
{
    QuorvelSidechainSupport().store(true);
    InstallPagetables(BlockTables("FakeFirstFails", "FakeFirstFails"));
    CQuorvelEngineMulti& failed = Make();
    EXPECT_FALSE(failed.IsChainMode());
    EXPECT_EQ(failed.GetSidechainCopyFrames(), 8192);
    m_vEngines.clear();
    QuorvelSidechainSupport().store(false);
    InstallPagetables(BlockTables());
    EXPECT_EQ(Make().GetSidechainCopyFrames(), 0);
}

// A load without reset_defaults stops the engine following the hosted
// plug-in's value changes while it runs, and follows them again after; a
// plug-in that reports every value it is set to (as 0.875) shows which.
TEST_F(ChainLoads, ALoadWithoutResetDefaultsDoesNotFollowTheHostedValues)
{
    InstallPagetables({PageTable("echo", "Default", "FakeEcho", {MapValue("Drive", 0)}), BlockTables()[0],
                       BlockTables()[1]});
    Mapping().positions = {Position("")};
    Mapping().parameters = {Controller(0, "Drive")};
    for (const bool bReset : {false, true})
    {
        SCOPED_TRACE(bReset ? "reset_defaults" : "keep");
        CQuorvelEngineMulti& engine = Make();
        TellingModel& model = MakeModel(engine);
        Quorvel::Command::Plugin::LoadSubplugin command;
        command.set_module_index(0);
        command.set_plugin_id("echo");
        command.set_pagetable("Default");
        command.set_reset_defaults(bReset);
        OnLoadSubplugin(command, 7, &model);
        CQuorvelMainQueue::Pump();
        ASSERT_EQ(engine.GetPositions()[0].m_sPluginId, "echo");
        const bool bFollowed =
            std::find(model.told.begin(), model.told.end(), Told{0, 0.875f}) != model.told.end();
        EXPECT_EQ(bFollowed, bReset);
        // Afterwards the engine follows again.
        model.told.clear();
        engine.ForwardSubPluginValueChange(engine.GetPositions()[0].m_iHandle, 0, 0.25f);
        EXPECT_NE(std::find(model.told.begin(), model.told.end(), Told{0, 0.25f}), model.told.end());
        model.StopBackgroundWork();
        m_pModel.reset();
        m_vEngines.clear();
    }
}

// The preset code's begin and end of a load reach the engine's switch.
TEST_F(ChainLoads, PresetReadyStopsAndResumesFollowing)
{
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf", {MapValue("Drive", 0)}), BlockTables()[0],
                       BlockTables()[1]});
    Mapping().positions = {Position("half")};
    Mapping().parameters = {Controller(0, "Drive")};
    CQuorvelEngineMulti& engine = Make();
    RecordingCallback callback;
    ASSERT_EQ(engine.LoadIntoPosition("half", "Default", 0, false, &callback, false),
              IQuorvelChainEngine::kLoadUnchanged);
    const int iHandle = engine.GetPositions()[0].m_iHandle;
    TellingModel& model = MakeModel(engine);
    CQuorvelModelPresetAccess access(model);
    access.SetEnginePresetReady(false);
    engine.ForwardSubPluginValueChange(iHandle, 0, 0.25f);
    EXPECT_TRUE(callback.changed.empty());
    access.SetEnginePresetReady(true);
    engine.ForwardSubPluginValueChange(iHandle, 0, 0.75f);
    EXPECT_EQ(callback.changed, (std::vector<Told>{{0, 0.75f}}));
}

// With the switch on, a load leaves oversampling off while a position holds
// a Kavrin page table; the products restore it after every load.
TEST_F(ChainLoads, OversamplingAfterALoadOfAKavrinPagetable)
{
    ModelConfig().iOversampling = 2;
    CQuorvelPluginPagetable kavrin = PageTable("kav", "Default", "FakeGainHalf");
    kavrin.map_type = 9;
    InstallPagetables({kavrin, PageTable("half", "Default", "FakeGainHalf"), BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position(""), Position("")};
    CQuorvelEngineMulti& engine = Make();
    ASSERT_TRUE(engine.IsOversampling());
    ASSERT_EQ(engine.LoadIntoPosition("kav", "Default", 0, false, nullptr, false), IQuorvelChainEngine::kLoadLoaded);
    EXPECT_EQ(engine.IsOversampling(), !QuorvelMultiConfig::kKeepOversamplingOffForKavrin);
    ASSERT_EQ(engine.LoadIntoPosition("half", "Default", 1, false, nullptr, false), IQuorvelChainEngine::kLoadLoaded);
    EXPECT_EQ(engine.IsOversampling(), !QuorvelMultiConfig::kKeepOversamplingOffForKavrin) << "the Kavrin one stays";
    ASSERT_EQ(engine.LoadIntoPosition("", "Default", 0, false, nullptr, false), IQuorvelChainEngine::kLoadEmptied);
    EXPECT_TRUE(engine.IsOversampling()) << "no Kavrin page table is held";
}

// With the switch on, every load ends with the chain's latency updated; the
// products leave it to the next rate change.
TEST_F(ChainLoads, TheLatencyAfterALoad)
{
    InstallPagetables({PageTable("l100", "Default", "FakeLatency"), BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("")};
    CQuorvelEngineMulti& engine = Make();
    const int iBefore = engine.GetLatency();
    ASSERT_EQ(engine.LoadIntoPosition("l100", "Default", 0, false, nullptr, false), IQuorvelChainEngine::kLoadLoaded);
    EXPECT_EQ(engine.GetLatency(), QuorvelMultiConfig::kUpdateLatencyAfterLoad ? iBefore + 100 : iBefore);
    engine.SetSampleRate(48000);
    EXPECT_EQ(engine.GetLatency(), iBefore + 100);
}

}  // namespace
