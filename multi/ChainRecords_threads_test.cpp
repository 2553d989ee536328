// The chain's records against the threads that meet them: a hosted plug-in's
// value report (often on the audio thread) while a host thread remaps its
// position, the host's queries while a load rewrites the records, the
// companion client's questions about a position's plug-in while a load
// empties it, and name reads while a selector write relinks a custom value.
// Nothing races, nothing waits, and every report and write lands once the
// chain is free.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "multi/CQuorvelEngineMulti.h"
#include "multi/testing/MultiEngineFixture.h"
#include "platform/QuorvelMainQueue.h"

using namespace multi_test;

namespace
{

// Reports reach it on any thread.
class SharedCallback : public RecordingCallback
{
public:
    void OnSubPluginParameterChanged(int32_t iIndex, float fValue) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        changed.push_back({iIndex, fValue});
    }
    std::vector<Told> Changed()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return changed;
    }

private:
    std::mutex m_Mutex;
};

class ChainRecordsThreads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The main queue finishes what waited only when the test says so.
        CQuorvelMainQueue::EnableManualPump();
        CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_Chain::Create);
        CQuorvelEngineMulti::SetMappingHook(&TestMappingSource::Make);
        ModelConfig() = ChainModelConfig();
        Mapping() = MappingConfig();
    }
    void TearDown() override
    {
        m_upEngine.reset();
        CQuorvelEngineMulti::SetMappingHook(nullptr);
        Mapping() = MappingConfig();
        InstallPagetables({});
        CQuorvelEngine::SetModelHolderFactory(nullptr);
        CQuorvelMainQueue::DisableManualPump();
    }
    CQuorvelEngineMulti& Make()
    {
        m_Settings.m_bMultiEngine = true;
        m_upEngine = std::make_unique<CQuorvelEngineMulti>(0, &m_Settings, 0);
        m_upEngine->SetChannelCounts(2, 2);
        return *m_upEngine;
    }
    // What met a held chain: the main queue's turn finishes it once it is free.
    void FinishWaitingWork() { m_upEngine->FinishQueuedWork(); }

    // "Drive" is hosted id 0 in the Default map and id 1 in Alt; Default is loaded.
    void MakeRemapping(SharedCallback& callback)
    {
        InstallPagetables({PageTable("half", "Default", "FakeGainHalf", {MapValue("Drive", 0)}),
                           PageTable("half", "Alt", "FakeGainHalf", {MapValue("Drive", 1)}), BlockTables()[0],
                           BlockTables()[1]});
        Mapping().positions = {Position("half")};
        Mapping().parameters = {Controller(0, "Drive")};
        ASSERT_EQ(Make().LoadIntoPosition("half", "Default", 0, false, &callback, false),
                  IQuorvelChainEngine::kLoadUnchanged);
    }

    PluginFormatSettings m_Settings;
    std::unique_ptr<CQuorvelEngineMulti> m_upEngine;
};

// The host thread flips the map while the plug-in reports both ids.
TEST_F(ChainRecordsThreads, AValueReportMeetsALoadThatRemaps)
{
    SharedCallback callback;
    ASSERT_NO_FATAL_FAILURE(MakeRemapping(callback));
    CQuorvelEngineMulti& engine = *m_upEngine;
    const int iHandle = engine.GetPositions()[0].m_iHandle;
    ASSERT_NE(iHandle, -1);

    constexpr int kLoads = 200;
    std::atomic<bool> bDone{false};
    std::atomic<int> iReports{0};
    std::thread audio([&] {
        while (!bDone.load() || iReports.load() < 100)
        {
            // What it answers is the normalised value either way.
            EXPECT_FLOAT_EQ(engine.ForwardSubPluginValueChange(iHandle, 0, 0.25f), 0.25f);
            EXPECT_FLOAT_EQ(engine.ForwardSubPluginValueChange(iHandle, 1, 0.75f), 0.75f);
            iReports.fetch_add(1);
        }
    });
    for (int i = 0; i < kLoads; ++i)
        engine.LoadIntoPosition("half", i % 2 == 0 ? "Alt" : "Default", 0, false, &callback, false);
    bDone.store(true);
    audio.join();
    FinishWaitingWork();  // whatever still waited is resolved and delivered

    // Every report that landed reached the one controller parameter with the
    // value of an id the map of its time bound.
    const std::vector<Told> vChanged = callback.Changed();
    ASSERT_FALSE(vChanged.empty());
    for (const Told& told : vChanged)
    {
        EXPECT_EQ(told.iIndex, 0);
        EXPECT_TRUE(told.fValue == 0.25f || told.fValue == 0.75f) << told.fValue;
    }
    // The last load left Default: id 0 lands, id 1 no longer does.
    const size_t n = vChanged.size();
    engine.ForwardSubPluginValueChange(iHandle, 1, 0.5f);
    engine.ForwardSubPluginValueChange(iHandle, 0, 0.125f);
    const std::vector<Told> vAfter = callback.Changed();
    ASSERT_EQ(vAfter.size(), n + 1);
    EXPECT_EQ(vAfter.back(), (Told{0, 0.125f}));
}

// The host's value conversions and flag queries read the controller records
// while a load on another thread rewrites them.
TEST_F(ChainRecordsThreads, HostQueriesMeetALoadThatRemaps)
{
    SharedCallback callback;
    ASSERT_NO_FATAL_FAILURE(MakeRemapping(callback));
    CQuorvelEngineMulti& engine = *m_upEngine;
    const float fPlain = engine.NormalisedToPlain(0, 0.5f);
    const float fNormalised = engine.PlainToNormalised(0, fPlain);
    const float fQuantization = engine.GetParameterGuiQuantization(0);

    constexpr int kLoads = 200;
    std::atomic<bool> bDone{false};
    std::atomic<int> iReads{0};
    std::thread host([&] {
        while (!bDone.load() || iReads.load() < 100)
        {
            EXPECT_EQ(engine.PlainToNormalised(0, fPlain), fNormalised);
            EXPECT_EQ(engine.NormalisedToPlain(0, 0.5f), fPlain);
            EXPECT_EQ(engine.GetParameterGuiQuantization(0), fQuantization);
            EXPECT_EQ(engine.GetHiddenFromHost(0), 0);
            EXPECT_EQ(engine.GetMasterValue(0), 0.0f) << "no lead";
            iReads.fetch_add(1);
        }
    });
    for (int i = 0; i < kLoads; ++i)
        engine.LoadIntoPosition("half", i % 2 == 0 ? "Alt" : "Default", 0, false, &callback, false);
    bDone.store(true);
    host.join();
}

// The companion client's sidechain and display questions about a position
// while a host thread empties and refills it: each answer is the plug-in's or
// the empty one.
TEST_F(ChainRecordsThreads, PluginQuestionsMeetALoadThatEmptiesThePosition)
{
    InstallPagetables({PageTable("side", "Default", "FakeModuleSidechain"), BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("side")};
    CQuorvelEngineMulti& engine = Make();
    ASSERT_TRUE(engine.SlotHasSidechainInput(0));

    constexpr int kLoads = 100;
    std::atomic<bool> bDone{false};
    std::atomic<int> iReads{0};
    std::thread client([&] {
        const float afPoints[2] = {0.25f, 0.5f};
        while (!bDone.load() || iReads.load() < 100)
        {
            engine.SlotHasSidechainInput(0);
            float afValues[2] = {-1.0f, -1.0f};
            bool bPosted = true;
            if (engine.SlotCalculateDisplayData(0, afValues, afPoints, 2, 0, &bPosted))
            {
                EXPECT_EQ(afValues[0], 0.5f);
                EXPECT_EQ(afValues[1], 1.0f);
            }
            EXPECT_FALSE(bPosted);
            iReads.fetch_add(1);
        }
    });
    for (int i = 0; i < kLoads; ++i)
        engine.LoadIntoPosition(i % 2 == 0 ? "" : "side", "Default", 0, false, nullptr, false);
    bDone.store(true);
    client.join();
    EXPECT_TRUE(engine.SlotHasSidechainInput(0)) << "the last load filled it";
}

// A selector of position 0 points its custom value at position 1's "Freq" or
// back at its own position; the names of both are read meanwhile.
TEST_F(ChainRecordsThreads, NameReadsMeetSelectorWrites)
{
    constexpr int kValue = 0, kSelector = 1, kOwn = 2, kFreq = 3;
    auto custom = [](const std::string& sName, int iFlag) {
        CQuorvelParamMapValue v = MapValue(sName, 2);
        v.custom_group = 0;
        v.is_custom_value = iFlag == 0;
        v.is_custom_param = iFlag == 1;
        return v;
    };
    CQuorvelParamMapValue freq = MapValue("Freq", 1);
    freq.display_name = "Freq";
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf", {custom("CV0", 0), custom("SEL0", 1),
                                                                     MapValue("Own", 1)}),
                       PageTable("reco", "Default", "FakeRecognised", {freq}), BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("half"), Position("reco")};
    Mapping().parameters = {Controller(0, "CV0"), Controller(0, "SEL0"), Controller(0, "Own"), Controller(1, "Freq")};
    CQuorvelEngineMulti& engine = Make();
    ASSERT_EQ(engine.GetControllerParameters()[kFreq].availability, CQuorvelHWParameter::kMapped);
    // The names "Freq" shows: its page table's, a follower's, and after a
    // link has gone its hosted plug-in's own.
    const std::string sFree = engine.GetParameterHostName(kFreq, 24);
    engine.SetParameter(kSelector, 0, static_cast<float>(kFreq) / 100000.0f);
    const std::string sSlave = engine.GetParameterHostName(kFreq, 24);
    engine.SetParameter(kSelector, 0, static_cast<float>(kOwn) / 100000.0f);
    const std::string sUnlinked = engine.GetParameterHostName(kFreq, 24);
    ASSERT_EQ(sSlave, "---- Slave ----");
    ASSERT_NE(sFree, sSlave);
    ASSERT_NE(sUnlinked, sSlave);

    constexpr int kWrites = 2000;
    std::atomic<bool> bDone{false};
    std::atomic<int> iReads{0};
    std::thread reader([&] {
        while (!bDone.load() || iReads.load() < 100)
        {
            const std::string sName = engine.GetParameterHostName(kFreq, 24);
            EXPECT_TRUE(sName == sFree || sName == sSlave || sName == sUnlinked) << sName;
            (void)engine.GetParameterHostName(kValue, 24);
            (void)engine.GetParameterDisplay(kValue, 24);
            iReads.fetch_add(1);
        }
    });
    for (int i = 0; i < kWrites; ++i)
        engine.SetParameter(kSelector, 0, static_cast<float>(i % 2 == 0 ? kFreq : kOwn) / 100000.0f);
    engine.SetParameter(kSelector, 0, static_cast<float>(kFreq) / 100000.0f);
    bDone.store(true);
    reader.join();
    FinishWaitingWork();  // a write that met a held chain lands here

    // The last write stands: the custom value drives "Freq".
    const std::vector<CQuorvelHWParameter> vParameters = engine.GetControllerParameters();
    EXPECT_EQ(vParameters[kValue].redirect_target, kFreq);
    EXPECT_EQ(vParameters[kFreq].lead, kValue);
    EXPECT_EQ(engine.GetParameterHostName(kFreq, 24), sSlave);
}

// The audio thread's preamble reads the oversampling flag at every block
// while a host thread loads and empties a Kavrin position, which clears the
// flag and sets it again.
TEST_F(ChainRecordsThreads, AKavrinLoadMeetsTheAudioThreadsPreamble)
{
    CQuorvelPluginPagetable kavrin = PageTable("kav", "Default", "FakeGainHalf");
    kavrin.map_type = 9;
    InstallPagetables({kavrin, BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("")};
    CQuorvelEngineMulti& engine = Make();

    constexpr int kLoads = 50;
    std::atomic<bool> bDone{false};
    std::atomic<int> iBlocks{0};
    std::thread audio([&] {
        std::vector<float> left(16, 0.1f), right(16, 0.1f), outLeft(16), outRight(16);
        float* apIn[2] = {left.data(), right.data()};
        float* apOut[2] = {outLeft.data(), outRight.data()};
        while (!bDone.load() || iBlocks.load() < 20)
        {
            engine.ProcessFloat(apIn, apOut, 16, nullptr, 0, 1.0f, 0, nullptr, nullptr);
            iBlocks.fetch_add(1);
        }
    });
    for (int i = 0; i < kLoads; ++i)
        engine.LoadIntoPosition(i % 2 == 0 ? "kav" : "", "Default", 0, false, nullptr, false);
    bDone.store(true);
    audio.join();
    // The last load emptied the position; the next block writes the flag.
    EXPECT_TRUE(engine.IsOversampling());
    std::vector<float> left(16, 0.1f), right(16, 0.1f);
    float* apChannels[2] = {left.data(), right.data()};
    engine.ProcessFloat(apChannels, apChannels, 16, nullptr, 0, 1.0f, 0, nullptr, nullptr);
    EXPECT_EQ(engine.GetParameterValue(kOversampling), 1.0f);
}

// A hosted plug-in asks for its position from its own thread while a host
// thread empties and refills the position: it is found or not, never torn.
TEST_F(ChainRecordsThreads, APositionLookupMeetsALoadThatChangesItsHandle)
{
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf"), BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("half")};
    CQuorvelEngineMulti& engine = Make();
    const int iHandle = engine.GetPositions()[0].m_iHandle;
    ASSERT_EQ(engine.FindSubPluginSlot(iHandle), 0);

    constexpr int kLoads = 100;
    std::atomic<bool> bDone{false};
    std::atomic<int> iLookups{0};
    std::thread asker([&] {
        while (!bDone.load() || iLookups.load() < 100)
        {
            const int32_t iPosition = engine.FindSubPluginSlot(iHandle);
            EXPECT_TRUE(iPosition == 0 || iPosition == -1) << iPosition;
            iLookups.fetch_add(1);
        }
    });
    for (int i = 0; i < kLoads; ++i)
        engine.LoadIntoPosition(i % 2 == 0 ? "" : "half", "Default", 0, false, nullptr, false);
    bDone.store(true);
    asker.join();
    // The refilled position took a handle of its own again.
    const int iNow = engine.GetPositions()[0].m_iHandle;
    ASSERT_NE(iNow, -1);
    EXPECT_EQ(engine.FindSubPluginSlot(iNow), 0);
}

}  // namespace
