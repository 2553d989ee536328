/*
 * Runs CQuorvelEngineMulti against fake VST2 plug-ins and a fake mapping source, both supplied by
 * the fixture. A test installs page tables and fills Mapping() with positions and controller
 * parameters, and only then calls Make(), which builds an engine from them. Results are read in
 * three places: the model's parameter values through Value(), the engine's getters, and the calls
 * a fake plug-in has written to its FakeLog. Construction loads plug-ins and so writes to those
 * logs, which is why many tests clear a log between Make() and the step they look at. The
 * multiplexer and the solo count are shared between engines, so tests that build engines in a loop
 * empty m_vEngines at the end of each round.
 */
#include "multi/CQuorvelEngineMulti.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/CQuorvelModelWithEngine.h"
#include "platform/QuorvelAlerts.h"
#include "platform/QuorvelCommon.h"
#include "core/QuorvelCoreGlobals.h"
#include "engine/QuorvelEngineConfig.h"
#include "engine/testing/AllocationHook.h"
#include "hosting/CQuorvelPluginMux.h"
#include "hosting/testing/FakeVst2Fixture.h"
#include "multi/testing/MultiEngineFixture.h"
#include "multi/testing/MultiEngineTest.h"
#include "platform/vst2/Vst2Abi.h"

using namespace multi_test;
using hosting_test::FakeLog;
using hosting_test::LoggedCall;
using ::testing::ElementsAre;
using ::testing::FloatEq;

namespace
{

// --- construction --------------------------------------------------------------------

TEST_F(MultiEngineTest, PositionParametersAreFoundByNameOrStayUnset)
{
    for (const bool bNamed : {true, false})
    {
        SCOPED_TRACE(bNamed);
        // Decides whether the model's position parameters can be found by name. With names the
        // four listed positions get 52 to 55 and the two processing blocks stay at -1; without
        // names all six are -1.
        ModelConfig().bNamed = bNamed;
        Mapping().positions = {Position(""), Position(""), Position(""), Position("")};
        CQuorvelEngineMulti& engine = Make();
        ASSERT_EQ(engine.GetSubPluginCount(), 6);  // four and the two blocks
        const std::vector<int> expected =
            bNamed ? std::vector<int>{52, 53, 54, 55, -1, -1} : std::vector<int>(6, -1);
        EXPECT_EQ(engine.GetPositionParameters(), expected);
        // Drops this round's engine, so the next one is built from the changed configuration and
        // not beside an old instance.
        m_vEngines.clear();
    }
}

// The count restarts at each position and advances only on available meters. "Off" gets -1 and
// uses up no number, so "B" is (0,1) and not (0,2).
TEST_F(MultiEngineTest, MeterIndexNamesCountPerPositionAndSkipUnavailableMeters)
{
    Mapping().positions = {Position(""), Position("")};
    CQuorvelHWParameter unavailable = Controller(0, "Off");
    unavailable.availability = 0;
    Mapping().meters = {Controller(0, "A"), unavailable, Controller(0, "B"), Controller(1, "C"), Controller(1, "D")};
    CQuorvelEngineMulti& engine = Make();
    // (0,0) and (0,1) by their full names, (1,0) and (1,1) by the name without its count.
    EXPECT_EQ(engine.GetMeterIndexParameters(), (std::vector<int>{kMeter0Count0, -1, kMeter0Count1, kMeter1, kMeter1}));
}

// The value 1.0 cannot be mistaken for a handle: handles are written as handle ÷ 100000, and even
// 9999 gives only 0.09999.
TEST_F(MultiEngineTest, AnEmptyPluginIdGetsNoHandleAndHandleParameterOne)
{
    Mapping().positions = {Position(""), Position("")};
    CQuorvelEngineMulti& engine = Make();
    for (int p = 0; p < 2; ++p)
    {
        EXPECT_EQ(engine.GetPositions()[static_cast<size_t>(p)].m_iHandle, -1);
        EXPECT_FLOAT_EQ(Value(engine, kHandleBase + p), 1.0f);
    }
}

TEST_F(MultiEngineTest, PositionsLoadAtTheEngineRateAndBlockSizeAndCarryTheirHandle)
{
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf"), PageTable("reco", "Default", "FakeRecognised"),
                       BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("half"), Position("reco")};
    FakeLog log("FakeGainHalf");
    // Cleared before Make(), because here the calls made during construction are the ones under
    // test.
    log.Clear();
    CQuorvelEngineMulti& engine = Make();
    const std::vector<CQuorvelHWSubSystem> positions = engine.GetPositions();
    ASSERT_EQ(positions[0].m_iLoadStatus, 1);
    ASSERT_EQ(positions[1].m_iLoadStatus, 1);
    const std::vector<LoggedCall> rates = CallsOf(log, Vst2::effSetSampleRate);
    const std::vector<LoggedCall> sizes = CallsOf(log, Vst2::effSetBlockSize);
    ASSERT_FALSE(rates.empty());
    ASSERT_FALSE(sizes.empty());
    // The last call counts, since a load may set the rate more than once. 44100 and 1024 are what
    // the fixture's engine runs at.
    EXPECT_FLOAT_EQ(rates.back().opt, 44100.0f);
    EXPECT_EQ(sizes.back().value, 1024);
    // Handles 0 and 1 of a fresh multiplexer as handle ÷ 100000.
    for (int p = 0; p < 2; ++p)
    {
        EXPECT_EQ(positions[static_cast<size_t>(p)].m_iHandle, p);
        EXPECT_FLOAT_EQ(Value(engine, kHandleBase + p), static_cast<float>(p) / 100000.0f);
    }
    EXPECT_TRUE(engine.IsChainMode());
}

TEST_F(MultiEngineTest, TheLastHandleIsWrittenAsItsFraction)
{
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf"), BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("")};
    CQuorvelEngineMulti& engine = Make();
    CQuorvelPluginMux* pMux = CQuorvelEngineMulti::GetMultiplexer();
    std::vector<int32_t> vTaken;
    // Loads with an empty id still take a handle, so the loop uses up 0 to 9998 without hosting
    // anything. The test for -1 ends it if the multiplexer has no slot to give; without that it
    // would not stop.
    while (vTaken.empty() || (vTaken.back() != -1 && vTaken.back() < 9998))
        vTaken.push_back(pMux->LoadPluginIntoSlot(""));  // every handle below the last
    // With the lower handles taken, the engine can only get 9999, the largest one, which is
    // written as 9999 ÷ 100000 = 0.09999.
    ASSERT_EQ(engine.LoadIntoPosition("half", "Default", 0, false, nullptr, false), IQuorvelChainEngine::kLoadLoaded);
    EXPECT_EQ(engine.GetPositions()[0].m_iHandle, 9999);
    EXPECT_FLOAT_EQ(Value(engine, kHandleBase), 0.09999f);
    // These handles belong to no engine, so no engine's destructor would give them back.
    for (int32_t h : vTaken)
        pMux->UnloadPluginFromSlot(h, false);
}

TEST_F(MultiEngineTest, ABlockThatDoesNotLoadShowsItsStatusesAndFallsBackToOneModule)
{
    // Both blocks point to a fake whose load fails, while the one listed position is simply empty.
    // The failure therefore comes from the blocks alone.
    InstallPagetables(BlockTables("FakeFirstFails", "FakeFirstFails"));
    Mapping().positions = {Position("")};
    // Discards alerts recorded earlier, so the take after Make() holds just the one this engine
    // raised.
    QuorvelTakeRecordedAlerts();
    CQuorvelEngineMulti& engine = Make();
    const std::string& sText = engine.GetBlockLoadWarning();
    const auto alerts = QuorvelTakeRecordedAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, sText);
    EXPECT_EQ(alerts[0].kind, 1);
    // Not a message shown once per process: another instance whose blocks
    // fail says so too.
    EXPECT_TRUE(MarkMessageShown(alerts[0].title + " " + sText)) << "it was marked as shown";
    ASSERT_GE(sText.size(), 10u);
    EXPECT_EQ(sText.substr(0, 58), "WARNING: Failed to load input/output processing blocks. Pl");
    EXPECT_EQ(sText.substr(sText.size() - 9), "ERROR 21.") << sText;
    // One position is left where a chain would count three: the two blocks are gone from the list,
    // and the settings flags below follow the same change.
    EXPECT_EQ(engine.GetSubPluginCount(), 1);
    EXPECT_FALSE(engine.IsChainMode());
    EXPECT_FALSE(m_vSettings.back()->m_bMultiEngine);
    EXPECT_TRUE(m_vSettings.back()->m_bSubPluginFlag);
    // It processes as the single module it became.
    std::vector<float> left(64, 0.25f), right(64, -0.5f);
    // The model doubles its input, so 0.25 becomes 0.5 and -0.5 becomes -1.0. Any other factor
    // would mean that a block still ran.
    Process(engine, left, right);
    EXPECT_FLOAT_EQ(left[10], 0.5f);
    EXPECT_FLOAT_EQ(right[10], -1.0f);
}

// A hook that returns null leaves the engine with no positions, no controller parameters and no
// multiplexer. It is then compared step by step with a plain CQuorvelEngine built from the same
// settings.
TEST_F(MultiEngineTest, WithoutAMappingSourceItIsTheSingleEngine)
{
    CQuorvelEngineMulti::SetMappingHook([]() -> IQuorvelHWMappingSource* { return nullptr; });
    PluginFormatSettings settings;
    std::unique_ptr<CQuorvelEngine> pMulti(CreateMultiEngine(0, &settings, 0));
    ASSERT_NE(pMulti, nullptr);
    CQuorvelEngine single(0, &settings, 0);
    pMulti->SetChannelCounts(2, 2);
    single.SetChannelCounts(2, 2);
    auto& multi = dynamic_cast<CQuorvelEngineMulti&>(*pMulti);
    EXPECT_EQ(multi.GetSubPluginCount(), 0);
    EXPECT_TRUE(multi.GetControllerParameters().empty());
    EXPECT_EQ(CQuorvelEngineMulti::GetMultiplexer(), nullptr);
    ASSERT_EQ(multi.GetNumParameters(), single.GetNumParameters());
    for (int i = 0; i < single.GetNumParameters(); ++i)
    {
        EXPECT_EQ(multi.GetParameterName(i, -1), single.GetParameterName(i, -1));
        // Gives neighbouring parameters different values, from 0 to 0.875 in steps of 0.125, so an
        // index shifted by one shows up in the display texts.
        multi.SetParameter(i, 0, 0.125f * static_cast<float>(i % 8));
        single.SetParameter(i, 0, 0.125f * static_cast<float>(i % 8));
        EXPECT_EQ(multi.GetParameterDisplay(i, 24), single.GetParameterDisplay(i, 24));
        EXPECT_FLOAT_EQ(multi.GetParameterDefault(i), single.GetParameterDefault(i));
    }
    EXPECT_EQ(multi.GetLatency(), single.GetLatency());
    std::vector<float> aLeft(256), aRight(256);
    for (size_t i = 0; i < aLeft.size(); ++i)
    {
        aLeft[i] = std::sin(0.01f * static_cast<float>(i));
        aRight[i] = 0.5f * std::cos(0.03f * static_cast<float>(i));
    }
    std::vector<float> bLeft = aLeft, bRight = aRight;
    Process(multi, aLeft, aRight);
    Process(single, bLeft, bRight);
    // Compared exactly and without a tolerance: the two engines must do the same arithmetic, not
    // merely come close.
    EXPECT_EQ(aLeft, bLeft);
    EXPECT_EQ(aRight, bRight);
}

// --- processing ------------------------------------------------------------------------

TEST_F(MultiEngineTest, SoloInOneEngineMutesTheOthersUntilItGoes)
{
    Mapping().parameters = {Controller(-1, "Solo", CQuorvelHWParameter::kKindSolo)};
    CQuorvelEngineMulti& a = Make(false);
    CQuorvelEngineMulti& b = Make(false);
    std::vector<float> left(32, 0.1f), right(32, 0.1f);
    // The mute parameter is written while a block is processed, so each reading of it in this test
    // follows a Process call.
    Process(b, left, right);
    EXPECT_FLOAT_EQ(Value(b, kSoloMute), 0.0f);

    a.SetParameter(0, 0, 1.0f);
    // The count is of soloed engines and not of writes, so a repeated 1.0 must leave it at 1.
    a.SetParameter(0, 0, 1.0f);  // counts once
    EXPECT_EQ(CQuorvelEngineMulti::GetSoloCount(), 1);
    Process(b, left, right);
    // The soloed engine runs a block too, to show that it does not mute itself.
    Process(a, left, right);
    EXPECT_FLOAT_EQ(Value(b, kSoloMute), 1.0f);
    EXPECT_FLOAT_EQ(Value(a, kSoloMute), 0.0f);

    // Engine A was made first and so sits at the front. Its destructor has to give back its solo,
    // or B would stay muted with nobody soloed. The reference a must not be used after this line.
    m_vEngines.erase(m_vEngines.begin());  // engine A goes
    EXPECT_EQ(CQuorvelEngineMulti::GetSoloCount(), 0);
    Process(b, left, right);
    EXPECT_FLOAT_EQ(Value(b, kSoloMute), 0.0f);
}

TEST_F(MultiEngineTest, ThePreambleNeitherLocksNorAllocates)
{
    Mapping().parameters = {Controller(-1, "Solo", CQuorvelHWParameter::kKindSolo)};
    CQuorvelEngineMulti& soloed = Make(false);
    CQuorvelEngineMulti& plain = Make(false);
    CQuorvelEngineMulti& chain = Make(true);
    // One engine soloed, one muted by that solo and one in chain mode: the same check covers three
    // different ways through the preamble.
    soloed.SetParameter(0, 0, 1.0f);
    std::vector<float> left(256, 0.1f), right(256, 0.1f), outLeft(256), outRight(256);
    float* apIn[2] = {left.data(), right.data()};
    float* apOut[2] = {outLeft.data(), outRight.data()};
    for (CQuorvelEngineMulti* pEngine : {&soloed, &plain, &chain})
    {
        // The first block may set up buffers, so it runs before the check starts.
        pEngine->ProcessFloat(apIn, apOut, 256, nullptr, 0, 1.0f, 0, nullptr, nullptr);  // warm-up
        // Counts from here to the end of the loop body, which takes in one processed block and one
        // control update.
        quorvel_test::ScopedAllocationCheck check;
        pEngine->ProcessFloat(apIn, apOut, 256, nullptr, 0, 1.0f, 0, nullptr, nullptr);
        pEngine->RunControlUpdate(false, 0, 0, 256, 0, nullptr);
        EXPECT_EQ(check.Calls(), 0);
    }
    // Shows that the plain engine really took the muted path, so the zero count above applies to
    // that path too.
    EXPECT_FLOAT_EQ(Value(plain, kSoloMute), 1.0f);
}

TEST_F(MultiEngineTest, EveryBlockWritesTheOversamplingFlag)
{
    CQuorvelEngineMulti& engine = Make(false);
    // Plants a 0, so the 1 read afterwards can only have been written by the processed block.
    engine.SetParameterDirect(kOversampling, 0.0f);
    std::vector<float> left(16, 0.0f), right(16, 0.0f);
    Process(engine, left, right);
    EXPECT_FLOAT_EQ(Value(engine, kOversampling), 1.0f);
}

TEST_F(MultiEngineTest, TheBlockPluginGetsTheRateUnmultipliedAndEveryPositionTheBlockSizeMultiplied)
{
    // With a factor of 2 the listed position is told 48000 × 2 = 96000, while the processing
    // blocks stay at 48000. The block size is doubled for both: 256 × 2 = 512.
    ModelConfig().iOversampling = 2;
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf"), BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("half")};
    CQuorvelEngineMulti& engine = Make();
    FakeLog hosted("FakeGainHalf"), block("FakePlain");
    // Loading has already sent rates and sizes, so both logs start empty just before the two
    // setters.
    hosted.Clear();
    block.Clear();
    engine.SetSampleRate(48000);
    engine.SetBlockSize(256);
    ASSERT_FALSE(CallsOf(hosted, Vst2::effSetSampleRate).empty());
    ASSERT_FALSE(CallsOf(block, Vst2::effSetSampleRate).empty());
    EXPECT_FLOAT_EQ(CallsOf(hosted, Vst2::effSetSampleRate).back().opt, 96000.0f);
    EXPECT_FLOAT_EQ(CallsOf(block, Vst2::effSetSampleRate).back().opt, 48000.0f);
    CQuorvelPluginMux* pMux = CQuorvelEngineMulti::GetMultiplexer();
    // GetPositions() includes the two processing blocks, so they are checked for 512 as well.
    for (const CQuorvelHWSubSystem& position : engine.GetPositions())
        EXPECT_EQ(pMux->GetSubPluginBlockSize(position.m_iHandle), 512) << position.m_sPluginId;
}

// The model adds 4 samples and the hosted plug-in reports 100. At factor 2 the plug-in runs at
// twice the rate, so its 100 samples last only 50 of the host's: 104 in the first case, 54 in the
// second.
TEST_F(MultiEngineTest, LatencyIsTheModelsAndThePositions)
{
    struct Case
    {
        int iFactor, iLatency;
    };
    for (const Case& c : {Case{1, 4 + 100}, Case{2, 4 + 50}})
    {
        SCOPED_TRACE(c.iFactor);
        ModelConfig().iOversampling = c.iFactor;
        InstallPagetables({PageTable("l100", "Default", "FakeLatency"), BlockTables()[0], BlockTables()[1]});
        Mapping().positions = {Position("l100")};
        CQuorvelEngineMulti& engine = Make();
        EXPECT_EQ(engine.GetLatency(), c.iLatency);
        m_vEngines.clear();
    }
}

TEST_F(MultiEngineTest, ChainBypassSendsBypassValuesAndKeepsAPositionsOwnBypass)
{
    CQuorvelParamMapValue bypassed = MapValue("", 0, 0.2f);
    // Two values that differ make the log readable: 0.9 is sent when bypassing and 0.2 is the
    // parameter's normal value.
    bypassed.bypass_value = 0.9f;
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf", {bypassed}), BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("half")};
    Mapping().parameters = {Controller(0, "Enable", CQuorvelHWParameter::kKindPositionEnable)};
    CQuorvelEngineMulti& engine = Make();
    engine.SetParameter(0, 0, 1.0f);  // the position itself is enabled
    FakeLog log("FakeGainHalf");
    log.Clear();
    engine.SetBypass(true);
    EXPECT_EQ(ParameterWrites(log, 0), std::vector<float>{0.9f});
    engine.SetBypass(false);
    // The log has not been cleared since the bypass, so the earlier 0.9 is still in front of the
    // new 0.2.
    EXPECT_EQ(ParameterWrites(log, 0), (std::vector<float>{0.9f, 0.2f}));

    engine.SetParameter(0, 0, 0.0f);  // the position's own bypass
    EXPECT_TRUE(engine.GetPositions()[0].m_bBypassed);
    // Removes what the position's own bypass has just sent, leaving the two chain switches.
    log.Clear();
    engine.SetBypass(true);
    engine.SetBypass(false);
    // Leaving the chain bypass sends 0.9 again and not 0.2, because the position is still bypassed
    // on its own account. Sending 0.2 would quietly switch it back on.
    EXPECT_EQ(ParameterWrites(log, 0), (std::vector<float>{0.9f, 0.9f}));
}

// The resolve hook is called in the middle of a load, which gives the test a place to act while
// IsLoading() is true. A change reported there is held back and delivered once, to the callback of
// the load that was running.
TEST_F(MultiEngineTest, AValueChangeDuringALoadReachesTheLoadedPositionsCallbackOnceAfterIt)
{
    CQuorvelParamMapValue multi = MapValue("Multi", 1);
    multi.multi_control = true;
    multi.multi_control_id = "mc";
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf", {MapValue("Drive", 0)}),
                       PageTable("reco", "Default", "FakeRecognised", {multi}), BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("half"), Position("")};
    Mapping().parameters = {Controller(0, "Drive"), Controller(1, "Multi")};
    CQuorvelEngineMulti& engine = Make();
    const int iHandle = engine.GetPositions()[0].m_iHandle;
    RecordingCallback first, second;
    // Asking for what is already loaded changes nothing, but it still registers the callback for
    // position 0. The direct report further down arrives there.
    ASSERT_EQ(engine.LoadIntoPosition("half", "Default", 0, false, &first, false), IQuorvelChainEngine::kLoadUnchanged);

    // The hosted plug-in at position 0 reports a change while position 1 loads.
    int iResolved = 0;
    Mapping().resolve = [&](const std::string&, int32_t, float) {
        ++iResolved;
        EXPECT_TRUE(engine.IsLoading());
        // The value is handed back as usual even though its delivery is postponed.
        EXPECT_FLOAT_EQ(engine.ForwardSubPluginValueChange(iHandle, 0, 0.25f), 0.25f);
        return std::map<int32_t, float>{};
    };
    ASSERT_EQ(engine.LoadIntoPosition("reco", "Default", 1, false, &second, false), IQuorvelChainEngine::kLoadLoaded);
    EXPECT_EQ(iResolved, 1);
    // The change belongs to position 0, yet position 0's own callback hears nothing of it: it goes
    // to the callback given with the load of position 1.
    EXPECT_TRUE(first.changed.empty());
    EXPECT_EQ(second.changed, (std::vector<Told>{{0, 0.25f}}));
    ASSERT_EQ(engine.LoadIntoPosition("reco", "Default", 1, false, &second, false), IQuorvelChainEngine::kLoadUnchanged);
    // Still one entry: the second request loaded nothing, and the held change had already been
    // delivered and must not come again.
    EXPECT_EQ(second.changed.size(), 1u);

    // Outside a load it goes straight to the position's own callback.
    EXPECT_FLOAT_EQ(engine.ForwardSubPluginValueChange(iHandle, 0, 0.75f), 0.75f);
    EXPECT_EQ(first.changed, (std::vector<Told>{{0, 0.75f}}));
    // With forwarding off, the 0.5 reaches nobody and the first callback keeps its single entry.
    engine.SetForwardValueChanges(false);
    engine.ForwardSubPluginValueChange(iHandle, 0, 0.5f);
    EXPECT_EQ(first.changed.size(), 1u);
}

// --- loading positions -------------------------------------------------------------------

TEST_F(MultiEngineTest, LoadIntoPositionResults)
{
    // "Drive" is hosted parameter 0 in one page table and 2 in the other, so GetId() tells which
    // of them is bound at any moment.
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf", {MapValue("Drive", 0)}),
                       PageTable("half", "Alt", "FakeGainHalf", {MapValue("Drive", 2)}), BlockTables()[0],
                       BlockTables()[1]});
    Mapping().positions = {Position("")};
    Mapping().parameters = {Controller(0, "Drive")};
    CQuorvelEngineMulti& engine = Make();
    FakeLog log("FakeGainHalf");
    log.Clear();
    RecordingCallback callback;
    using Chain = IQuorvelChainEngine;

    // An empty id for a position that is already empty: there is nothing to unload, so the result
    // is unchanged and not emptied.
    EXPECT_EQ(engine.LoadIntoPosition("", "Default", 0, false, &callback, false), Chain::kLoadUnchanged);
    EXPECT_EQ(engine.LoadIntoPosition("half", "Default", 0, false, &callback, false), Chain::kLoadLoaded);
    const int iHandle = engine.GetPositions()[0].m_iHandle;
    ASSERT_NE(iHandle, -1);
    EXPECT_EQ(engine.GetControllerParameters()[0].GetId(), 0);
    // The number of effOpen calls is the measure of real loads. It has to be 1 now and still 1
    // after the switch to "Alt".
    const size_t iOpens = CallsOf(log, Vst2::effOpen).size();
    EXPECT_EQ(iOpens, 1u);
    EXPECT_EQ(engine.LoadIntoPosition("half", "Default", 0, false, &callback, false), Chain::kLoadUnchanged);

    // Another page table of the same plug-in: remapped, not reloaded.
    EXPECT_EQ(engine.LoadIntoPosition("half", "Alt", 0, false, &callback, false), Chain::kLoadLoaded);
    EXPECT_EQ(CallsOf(log, Vst2::effOpen).size(), iOpens);
    EXPECT_EQ(engine.GetPositions()[0].m_iHandle, iHandle);
    EXPECT_EQ(engine.GetControllerParameters()[0].GetId(), 2);

    // No page table: failed, nothing changes.
    EXPECT_EQ(engine.LoadIntoPosition("none", "Default", 0, false, &callback, false), Chain::kLoadFailed);
    EXPECT_EQ(engine.GetPositions()[0].m_sPluginId, "half");

    // Emptied: unloaded, unbound, handle parameter 1.0, the callback told.
    EXPECT_EQ(engine.LoadIntoPosition("", "", 0, false, &callback, true), Chain::kLoadEmptied);
    EXPECT_EQ(engine.GetPositions()[0].m_iHandle, -1);
    EXPECT_FLOAT_EQ(Value(engine, kHandleBase), 1.0f);
    EXPECT_EQ(engine.GetControllerParameters()[0].availability, CQuorvelHWParameter::kNotMapped);
    // The controller parameter that was bound to the position is reported by its index, 0, so the
    // listener knows that it no longer does anything.
    EXPECT_EQ(callback.unavailable, std::vector<int32_t>{0});

    // Positions out of range fail.
    for (int p : {-1, 99})
        EXPECT_EQ(engine.LoadIntoPosition("half", "Default", p, false, &callback, false), Chain::kLoadFailed);
}

// The page table's default of 0.35 ends up in four places: a changed notice, a default notice, the
// model's value and the parameter default. "Unmapped" has no entry in the page table, so the
// callback is not told about it.
TEST_F(MultiEngineTest, LoadingTellsTheCallbackTheBoundValues)
{
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf", {MapValue("Drive", 0, 0.35f)}),
                       BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("")};
    Mapping().parameters = {Controller(0, "Drive"), Controller(0, "Unmapped")};
    CQuorvelEngineMulti& engine = Make();
    RecordingCallback callback;
    ASSERT_EQ(engine.LoadIntoPosition("half", "Default", 0, true, &callback, false), IQuorvelChainEngine::kLoadLoaded);
    EXPECT_EQ(callback.changed, (std::vector<Told>{{0, 0.35f}}));
    EXPECT_EQ(callback.defaults, (std::vector<Told>{{0, 0.35f}}));
    EXPECT_FLOAT_EQ(Value(engine, 0), 0.35f);
    EXPECT_FLOAT_EQ(engine.GetParameterDefault(0), 0.35f);
    EXPECT_FLOAT_EQ(engine.GetParameterDefault(1), 0.5f);  // unbound: the model's default
}

// At 48000 Hz the page table's 0.002 s are 96 samples. Less 40 that gives 56. Less 100 it would be
// negative, and the slot value comes out as 1.
TEST_F(MultiEngineTest, LatencyCompensationIsThePagetableLatencyLessTheHostedPlugins)
{
    struct Case
    {
        const char* szFixture;
        int iCompensation;
    };
    for (const Case& c : {Case{"FakeLatency40", 56}, Case{"FakeLatency", 1}})
    {
        SCOPED_TRACE(c.szFixture);
        CQuorvelPluginPagetable timed = PageTable("time", "Default", "FakeGainHalf");
        timed.ostrel_latency_in_seconds = 0.002f;
        // "late" is loaded first because the latency taken off is that of the plug-in the slot
        // holds when "time" is asked for. The new page table only brings the 0.002 s.
        InstallPagetables({PageTable("late", "Default", c.szFixture), timed, BlockTables()[0], BlockTables()[1]});
        Mapping().positions = {Position("late")};
        CQuorvelEngineMulti& engine = Make();
        // The rate is set before the second load, since the seconds are turned into samples during
        // that load.
        engine.SetSampleRate(48000);
        const int iHandle = engine.GetPositions()[0].m_iHandle;
        ASSERT_EQ(engine.LoadIntoPosition("time", "Default", 0, false, nullptr, false),
                  IQuorvelChainEngine::kLoadLoaded);
        ASSERT_EQ(engine.GetPositions()[0].m_iHandle, iHandle);  // the slot is kept
        const auto record = CQuorvelEngineMulti::GetMultiplexer()->GetHandleRecord(iHandle);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->slotValue, c.iCompensation);
        m_vEngines.clear();
    }
}

// Both page tables belong to "mkup" and only position 3 holds it. The later table's 0.7 is the
// value written, so the order in which the tables are installed matters.
TEST_F(MultiEngineTest, MakeupOfPositionThreeIsTheLastPagetableOfItsPlugin)
{
    CQuorvelPluginPagetable first = PageTable("mkup", "Default", "FakeGainHalf");
    first.auto_makeup = 0.5f;
    CQuorvelPluginPagetable second = PageTable("mkup", "Alt", "FakeGainHalf");
    second.auto_makeup = 0.7f;
    InstallPagetables({first, second, BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position(""), Position(""), Position(""), Position("mkup")};
    CQuorvelEngineMulti& engine = Make();
    EXPECT_FLOAT_EQ(Value(engine, kMakeup), 0.7f);
}

// Two entries of the page table claim "Drive", for hosted parameters 1 and 2. The first binds, and
// a write must then reach parameter 1 alone; sending it to both would move a control that nothing
// shows.
TEST_F(MultiEngineTest, ADuplicateMapsToNameIsNeverUsed)
{
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf", {MapValue("Drive", 1), MapValue("Drive", 2)}),
                       BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("half")};
    Mapping().parameters = {Controller(0, "Drive")};
    CQuorvelEngineMulti& engine = Make();
    EXPECT_EQ(engine.GetControllerParameters()[0].GetId(), 1);
    FakeLog log("FakeGainHalf");
    log.Clear();
    engine.SetParameter(0, 0, 0.6f);
    EXPECT_EQ(ParameterWrites(log, 1), std::vector<float>{0.6f});
    EXPECT_TRUE(ParameterWrites(log, 2).empty());
}

TEST_F(MultiEngineTest, AWriteDuringALoadIsDropped)
{
    CQuorvelParamMapValue multi = MapValue("Multi", 1);
    multi.multi_control = true;
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf", {MapValue("Drive", 0), multi}), BlockTables()[0],
                       BlockTables()[1]});
    Mapping().positions = {Position("")};
    Mapping().parameters = {Controller(0, "Drive"), Controller(0, "Multi")};
    CQuorvelEngineMulti& engine = Make();
    const float fBefore = Value(engine, 0);
    FakeLog log("FakeGainHalf");
    Mapping().resolve = [&](const std::string&, int32_t, float) {
        // Empties the log inside the load, so writes the load itself has already made are not
        // taken for the dropped one.
        log.Clear();
        engine.SetParameter(0, 0, 0.9f);
        EXPECT_TRUE(ParameterWrites(log, 0).empty());
        return std::map<int32_t, float>{};
    };
    ASSERT_EQ(engine.LoadIntoPosition("half", "Default", 0, false, nullptr, false), IQuorvelChainEngine::kLoadLoaded);
    // The value is what it was before the load, so the 0.9 was not stored for later either: a
    // dropped write is gone.
    EXPECT_FLOAT_EQ(Value(engine, 0), fBefore);
    // The hook goes before the next write. Its lambda clears the log and writes a parameter
    // itself, which would disturb the last check.
    Mapping().resolve = nullptr;
    engine.SetParameter(0, 0, 0.9f);  // after the load it goes through
    EXPECT_FLOAT_EQ(Value(engine, 0), 0.9f);
}

// --- controller parameters -------------------------------------------------------------------

TEST_F(MultiEngineTest, SetParameterPerKind)
{
    // Three hosted parameters with different ranges and shapes, so a value sent to the plug-in
    // shows which map it passed through.
    CQuorvelParamMapValue plain = MapValue("Plain", 0);
    plain.min_value = 0.2f;
    plain.max_value = 0.6f;
    CQuorvelParamMapValue range = MapValue("Range", 1);
    range.min_value = 0.1f;
    range.max_value = 0.9f;
    range.squared = true;
    CQuorvelParamMapValue broadcast = MapValue("Wide", 2);
    broadcast.squared = true;
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf", {plain, range, broadcast}),
                       PageTable("reco", "Default", "FakeRecognised"), BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("half"), Position("reco")};
    CQuorvelHWParameter rangeParameter = Controller(0, "Range", CQuorvelHWParameter::kKindRange);
    // Position 1 is named in the list, in addition to the parameter's own position 0. That is why
    // the range case expects a write in the other plug-in as well.
    rangeParameter.entry_list = {1};
    Mapping().parameters = {Controller(0, "Plain"), rangeParameter,
                            Controller(0, "Wide", CQuorvelHWParameter::kKindBroadcast),
                            Controller(0, "Enable", CQuorvelHWParameter::kKindPositionEnable),
                            Controller(-1, "Solo", CQuorvelHWParameter::kKindSolo)};
    CQuorvelEngineMulti& engine = Make();
    FakeLog own("FakeGainHalf"), other("FakeRecognised"), block("FakePlain");

    struct Case
    {
        int iIndex;
        float fValue;
        int iHosted;       // parameter index the plug-ins receive, -1 none
        float fSent;       // at position 0
        bool bOther;       // position 1 receives it too
        bool bBlocks;      // the processing blocks receive it too
    };
    const Case cases[] = {
        {0, 0.5f, 0, 0.4f, false, false},  // plain: 0.2 + 0.4 × 0.5
        {1, 0.5f, 1, 0.3f, true, false},   // range, squared: 0.1 + 0.8 × 0.25, also to the listed position
        {2, 0.5f, 2, 0.25f, true, true},   // broadcast, squared: to every position with a plug-in
        {4, 1.0f, -1, 0.0f, false, false}, // solo: nothing is sent
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.iIndex);
        own.Clear();
        other.Clear();
        block.Clear();
        engine.SetParameter(c.iIndex, 0, c.fValue);
        EXPECT_FLOAT_EQ(Value(engine, c.iIndex), c.fValue);
        if (c.iHosted < 0)
        {
            EXPECT_TRUE(CallsOf(own, -1).empty());
            continue;
        }
        EXPECT_THAT(ParameterWrites(own, c.iHosted), ElementsAre(FloatEq(c.fSent)));
        EXPECT_EQ(ParameterWrites(other, c.iHosted).size(), c.bOther ? 1u : 0u);
        if (c.bOther) {
            EXPECT_FLOAT_EQ(ParameterWrites(other, c.iHosted)[0], c.fSent);
        }
        // Two writes, because the input block and the output block use the same fake and so share
        // one log.
        EXPECT_EQ(ParameterWrites(block, c.iHosted).size(), c.bBlocks ? 2u : 0u);
    }
    EXPECT_TRUE(engine.IsSoloed());
    // The enable parameter acts as a switch: 0.2 counts as off and bypasses the position, 0.8
    // counts as on again.
    engine.SetParameter(3, 0, 0.2f);
    EXPECT_TRUE(engine.GetPositions()[0].m_bBypassed);
    engine.SetParameter(3, 0, 0.8f);
    EXPECT_FALSE(engine.GetPositions()[0].m_bBypassed);

    // Indexes outside the controller parameters write the model only.
    engine.SetParameter(kMute, 0, 1.0f);
    EXPECT_FLOAT_EQ(Value(engine, kMute), 1.0f);
    // An index below or above the parameter range has to be ignored. There is nothing to compare;
    // the calls just have to return.
    engine.SetParameter(-1, 0, 1.0f);
    engine.SetParameter(1000, 0, 1.0f);
}

TEST_F(MultiEngineTest, ModulesAreOrderedByTheirPositionParameters)
{
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf", {MapValue("A", 0), MapValue("B", 1)}),
                       PageTable("reco", "Default", "FakeRecognised", {MapValue("C", 0)}), BlockTables()[0],
                       BlockTables()[1]});
    Mapping().positions = {Position("half"), Position("reco")};
    Mapping().parameters = {Controller(0, "A"), Controller(0, "B"), Controller(1, "C"), Controller(1, "Unbound")};
    CQuorvelEngineMulti& engine = Make();
    // Position 0 gets 0.3 and position 1 gets 0.2, so position 1 comes first with "C" at index 2.
    // "A" and "B" follow in list order. With 0.1 for position 0 the two change places.
    engine.SetParameterDirect(kModule1Position, 0.3f);
    engine.SetParameterDirect(kModule1Position + 1, 0.2f);
    engine.SetSampleRate(48000);  // orders again
    EXPECT_EQ(engine.GetParameterOrder(), (std::vector<int32_t>{2, 0, 1}));  // the unbound one is not listed
    engine.SetParameterDirect(kModule1Position, 0.1f);
    engine.SetSampleRate(44100);
    EXPECT_EQ(engine.GetParameterOrder(), (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(MultiEngineTest, ForwardsToEmptyOrMissingPositionsGiveTheEmptyAnswers)
{
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf"), BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("half"), Position("")};
    CQuorvelEngineMulti& engine = Make();
    // Three ways to have no plug-in behind a position: an empty one, a negative index and one past
    // the end of the list. They have to give the same answers.
    for (int p : {1, -1, 50})
    {
        SCOPED_TRACE(p);
        EXPECT_EQ(engine.SlotGetNumInputs(p), -1);
        EXPECT_EQ(engine.SlotGetNumOutputs(p), -1);
        EXPECT_EQ(engine.GetSlotName(p), "");
        EXPECT_TRUE(engine.SlotGetState(p).empty());
        // Filled with a 9 beforehand, to show that a failed SlotGetChunk leaves the caller's bytes
        // alone.
        IQuorvelChainEngine::Bytes vChunk{9};
        EXPECT_FALSE(engine.SlotGetChunk(p, &vChunk));
        EXPECT_EQ(vChunk, IQuorvelChainEngine::Bytes{9});
        EXPECT_FALSE(engine.SlotIsSynth(p));
        EXPECT_EQ(engine.SlotVendorCall(p, 4242, 5, nullptr, 0.5f), 0);
        EXPECT_EQ(engine.GetPositionLatencySamples(p), -1);
        EXPECT_FLOAT_EQ(engine.SlotGetLatency(p), 1.0f);
        EXPECT_EQ(engine.SlotSetChunk(p, {1, 2, 3}), 0);
        // These calls give no answer to compare. They only have to return without reaching for a
        // plug-in that is not there.
        engine.SlotSetSpeakerArrangement(p, 1, 1);
        engine.SendPositionDefaults(p);
        engine.SetPositionName(p, "x");
        engine.SetPositionMapName(p, "x");
        engine.SlotSetStateFromBytes(p, {1, 2, 3});
        // Operations 12 and 21 to 24: the multiplexer's own empty answers.
        float fLatency = -1.0f;
        EXPECT_EQ(engine.SlotGetNumParameters(p), CQuorvelEngineMulti::GetMultiplexer()->SlotGetNumParameters(-1));
        engine.SlotVendorQuery1(p);
        engine.SlotVendorQuery2(p);
        engine.SlotVendorQuery3(p, &fLatency);
        EXPECT_FLOAT_EQ(fLatency, -1.0f);
        engine.SlotGetParameterNormalized(p, 0, 1);
    }
    EXPECT_EQ(engine.SlotGetNumParameters(0), 3);
    EXPECT_EQ(engine.GetMappingState(-1), 0);
    EXPECT_EQ(engine.GetMappingState(1000), 0);
    EXPECT_EQ(engine.GetSlotName(0), "half");
    EXPECT_EQ(engine.SlotGetNumInputs(0), 2);
    EXPECT_EQ(engine.FindSubPluginSlot(engine.GetPositions()[0].m_iHandle), 0);
    // -1 is the handle of an empty position, so the search finds the first empty one, position 1.
    // A handle that nobody has gives -1.
    EXPECT_EQ(engine.FindSubPluginSlot(-1), 1);
    EXPECT_EQ(engine.FindSubPluginSlot(9999), -1);
    EXPECT_NE(engine.GetInfoText().find("QSX 1\nhalf (half)\nInstance: "), std::string::npos);
    EXPECT_EQ(engine.GetMatrixColumnCount(), 20);
    // "<standard>" is accepted as a name for the "Default" page table, and the display name shows
    // the table it stands for.
    EXPECT_EQ(engine.GetPagetableDisplayName("half", "<standard>"), "half Default");
}

// Besides the bound parameters (state 1): visible macro controls first, then
// the free ones in list order, then each position's per-input parameters as
// far as its plug-in has inputs; hidden macros, parameters hidden from the
// host and unmapped plain ones are not listed.
TEST_F(MultiEngineTest, TheOrderKeysEveryStateNotOnlyTheBoundOnes)
{
    CQuorvelParamMapValue hidden = MapValue("Hid", 1);
    // Hidden from the host but present in the page table, so the parameter is bound and still left
    // out of the order. The kMapped check below makes sure that being unbound is not the reason.
    hidden.hidden_from_host = true;
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf", {MapValue("A", 0), hidden}), BlockTables()[0],
                       BlockTables()[1]});
    Mapping().positions = {Position("half"), Position("")};
    CQuorvelHWParameter macro = Controller(-1, "Macro");
    macro.availability = 8;
    CQuorvelHWParameter hiddenMacro = macro;
    hiddenMacro.m_bHidden = true;
    CQuorvelHWParameter free = Controller(-1, "Free");
    free.availability = 0;
    auto input = [](int iPosition) {
        CQuorvelHWParameter parameter = Controller(iPosition, "In");
        parameter.availability = 5;
        return parameter;
    };
    // Three per-input parameters for position 0, whose plug-in has two inputs, and one for the
    // empty position 1. The third and the fourth therefore drop out.
    Mapping().parameters = {Controller(0, "A"),  macro,    hiddenMacro, free,
                            input(0),            input(0), input(0),    input(1),
                            Controller(0, "Enable", CQuorvelHWParameter::kKindPositionEnable),
                            Controller(0, "Hid"), Controller(0, "Gone")};
    CQuorvelEngineMulti& engine = Make();
    ASSERT_EQ(engine.SlotGetNumInputs(0), 2);
    ASSERT_EQ(engine.GetControllerParameters()[9].availability, CQuorvelHWParameter::kMapped);
    // Macro 1 leads, then 0, 3 and 8 as they stand in the list, then inputs 4 and 5. Left out are
    // the hidden macro 2, the surplus inputs 6 and 7, the hidden parameter 9 and the unmapped 10.
    EXPECT_EQ(engine.GetParameterOrder(), (std::vector<int32_t>{1, 0, 3, 8, 4, 5}));
}

// A hosted NaN is no value: its report tells nobody and a text the plug-in
// reads as NaN is no parsed value; a map of one point gives the guarded 0.
TEST_F(MultiEngineTest, AHostedNaNIsNeitherReportedNorParsed)
{
    CQuorvelParamMapValue point = MapValue("Point", 1);
    // Minimum and maximum are both 50, which leaves no width to divide by when a value is
    // normalised.
    point.min_value = 50.0f;
    point.max_value = 50.0f;
    InstallPagetables({PageTable("mod", "Default", "FakeModule", {MapValue("Drive", 0), point}), BlockTables()[0],
                       BlockTables()[1]});
    Mapping().positions = {Position("mod")};
    Mapping().parameters = {Controller(0, "Drive"), Controller(0, "Point")};
    CQuorvelEngineMulti& engine = Make();
    RecordingCallback callback;
    // Only registers the callback; the plug-in has been there since Make().
    ASSERT_EQ(engine.LoadIntoPosition("mod", "Default", 0, false, &callback, false),
              IQuorvelChainEngine::kLoadUnchanged);
    const int iHandle = engine.GetPositions()[0].m_iHandle;
    engine.ForwardSubPluginValueChange(iHandle, 0, std::nanf(""));
    engine.ForwardSubPluginValueChange(iHandle, 1, 50.0f);
    // A single entry: the NaN for parameter 0 has left no trace, and the 50.0 for the one-point
    // map is reported as 0.0.
    EXPECT_EQ(callback.changed, (std::vector<Told>{{1, 0.0f}}));

    float fValue = -1.0f;
    EXPECT_FALSE(engine.ParseParameterText(0, "nan", fValue));
    EXPECT_TRUE(engine.ParseParameterText(0, "50", fValue));  // the module reads it as 0.5
    EXPECT_FLOAT_EQ(fValue, 0.5f);
}

TEST_F(MultiEngineTest, TheLoadRequestCarriesTheInputNormallingFirst)
{
    CQuorvelPluginPagetable table = PageTable("half", "Default", "FakeGainHalf");
    // The two flags get opposite values, so swapping them on the way to the multiplexer would be
    // noticed.
    table.use_ostrel_input_normalling = true;
    table.use_ostrel_output_normalling = false;
    InstallPagetables({table, BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("")};
    CQuorvelEngineMulti& engine = Make();
    ASSERT_EQ(engine.LoadIntoPosition("half", "Default", 0, false, nullptr, false), IQuorvelChainEngine::kLoadLoaded);
    const std::optional<CQuorvelPluginMux::HandleRecord> record =
        CQuorvelEngineMulti::GetMultiplexer()->GetHandleRecord(engine.GetPositions()[0].m_iHandle);
    ASSERT_TRUE(record.has_value());
    // The request's flags in their order: B (the first) input, A output.
    EXPECT_TRUE(record->slotFlagB);
    EXPECT_FALSE(record->slotFlagA);
}

TEST_F(MultiEngineTest, TailAndPrivateCallsAreThePositionsPlugins)
{
    InstallPagetables({PageTable("tail", "Default", "FakeTail"), PageTable("mod", "Default", "FakeModule"),
                       BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("tail"), Position("mod"), Position("")};
    CQuorvelEngineMulti& engine = Make();
    struct Case
    {
        int iPosition, iTail;
        bool bExtensions;
    };
    // An empty position and two indexes outside the list answer 0 and false, the same as a plug-in
    // without a tail or extensions. The last two cases therefore also check that such indexes are
    // not used.
    for (const Case& c : {Case{0, 333, false}, Case{1, 0, true}, Case{2, 0, false}, Case{-1, 0, false},
                          Case{50, 0, false}})
    {
        EXPECT_EQ(engine.SlotGetTail(c.iPosition), c.iTail) << c.iPosition;
        EXPECT_EQ(engine.SlotHasVendorExtensions(c.iPosition), c.bExtensions) << c.iPosition;
    }
}

// An engine that goes unloads its positions' plug-ins from the multiplexer,
// which another engine keeps.
TEST_F(MultiEngineTest, DestructionUnloadsEveryPosition)
{
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf"), BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("half")};
    // This engine stays alive to the end. It keeps the shared multiplexer in existence, which the
    // checks after the destruction need.
    Make();
    CQuorvelEngineMulti& going = Make();
    // Collected beforehand, because the position list goes away with its engine.
    std::vector<int> vHandles;
    for (const CQuorvelHWSubSystem& position : going.GetPositions())
        vHandles.push_back(position.m_iHandle);
    CQuorvelPluginMux* pMux = CQuorvelEngineMulti::GetMultiplexer();
    ASSERT_EQ(vHandles.size(), 3u);
    // Two inputs prove that each of the three slots, "half" and both blocks, is occupied. Without
    // this the -1 further down would prove nothing.
    for (int h : vHandles)
        ASSERT_EQ(pMux->SlotGetNumInputs(h), 2) << h;
    m_vEngines.pop_back();
    ASSERT_EQ(CQuorvelEngineMulti::GetMultiplexer(), pMux);
    for (int h : vHandles)
        EXPECT_EQ(pMux->SlotGetNumInputs(h), -1) << "handle " << h << " still holds a plug-in";
}

TEST_F(MultiEngineTest, APositionsChunkIsItsPluginsSavedState)
{
    InstallPagetables({PageTable("chunky", "Default", "FakeChunks"), BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("chunky")};
    CQuorvelEngineMulti& engine = Make();
    IQuorvelChainEngine::Bytes vChunk;
    ASSERT_TRUE(engine.SlotGetChunk(0, &vChunk));
    EXPECT_FALSE(vChunk.empty());
    // SlotGetChunk and SlotGetState are two ways to the same bytes and must agree.
    EXPECT_EQ(vChunk, engine.SlotGetState(0));
    // A null pointer is allowed: the caller then learns only whether there is a chunk.
    EXPECT_TRUE(engine.SlotGetChunk(0, nullptr));
}

TEST_F(MultiEngineTest, APositionsLatencyChunkAndChannelsReachItsPlugin)
{
    InstallPagetables({PageTable("lat", "Default", "FakeLatency40"), PageTable("chunky", "Default", "FakeChunks"),
                       BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("lat"), Position("chunky")};
    CQuorvelEngineMulti& engine = Make();
    EXPECT_FLOAT_EQ(engine.SlotGetLatency(0), 40.0f);
    EXPECT_FLOAT_EQ(engine.SlotGetLatency(1), 0.0f);

    const IQuorvelChainEngine::Bytes vChunk{'n', 'e', 'w', '-', 's', 't', 'a', 't', 'e'};
    // The bytes go in at position 1 and are read back from the plug-in, so equality shows that
    // they arrived whole and in order.
    EXPECT_EQ(engine.SlotSetChunk(1, vChunk), 1);
    IQuorvelChainEngine::Bytes vBack;
    ASSERT_TRUE(engine.SlotGetChunk(1, &vBack));
    EXPECT_EQ(vBack, vChunk);

    FakeLog log("FakeLatency40");
    log.Clear();
    // The two arrangements have different counts, 3 and 5, so a mix-up of input and output would
    // show in the logged call.
    engine.SlotSetSpeakerArrangement(0, 3, 5);
    const std::vector<LoggedCall> calls = CallsOf(log, Vst2::effSetSpeakerArrangement);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].value, 3);  // the input arrangement's channel count
    EXPECT_FLOAT_EQ(calls[0].opt, 5.0f);
}

TEST_F(MultiEngineTest, TheProvidersOwnOperationsPassThroughUnchanged)
{
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf"), BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("half")};
    struct Seen
    {
        int32_t operation, index;
        std::intptr_t value;
        void* ptr;
        float opt;
    };
    std::vector<Seen> seen;
    Mapping().operation = [&](int32_t op, int32_t index, std::intptr_t value, void* ptr, float opt) {
        seen.push_back({op, index, value, ptr, opt});
        // The answer is built from the operation and the index, so the returned number tells what
        // arrived: operation 12 with index 1 gives 12001.
        return static_cast<std::intptr_t>(op) * 1000 + index;
    };
    CQuorvelEngineMulti& engine = Make();
    int cell = 0;
    EXPECT_EQ(engine.ProviderOperation12(1, 11, &cell, 0.25f), 12001);
    EXPECT_EQ(engine.ProviderOperation13(2, -7, nullptr, 0.5f), 13002);
    // Needs more than 32 bits, so a value narrowed anywhere on the way to the provider would come
    // out wrong.
    const std::intptr_t iWide = std::intptr_t(1) << 40;
    EXPECT_EQ(engine.ProviderOperation16(3, iWide, &cell, -1.0f), 16003);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].operation, 12);
    EXPECT_EQ(seen[0].value, 11);
    EXPECT_EQ(seen[0].ptr, &cell);
    EXPECT_FLOAT_EQ(seen[0].opt, 0.25f);
    EXPECT_EQ(seen[1].operation, 13);
    EXPECT_EQ(seen[1].value, -7);
    EXPECT_EQ(seen[1].ptr, nullptr);
    EXPECT_EQ(seen[2].operation, 16);
    EXPECT_EQ(seen[2].value, iWide);
    EXPECT_FLOAT_EQ(seen[2].opt, -1.0f);

    HWSubSystemRequest request;
    request.include_default_sub_systems = true;
    const std::vector<CQuorvelHWSubSystem> vList = engine.ListHWSubSystems(request);
    // "half" and the two processing blocks. Without the default sub-systems only "half" is left.
    ASSERT_EQ(vList.size(), 3u);
    EXPECT_EQ(vList[0].m_sPluginId, "half");
    EXPECT_EQ(vList[1].m_sPluginId, "revo");
    request.include_default_sub_systems = false;
    EXPECT_EQ(engine.ListHWSubSystems(request).size(), 1u);
}

TEST_F(MultiEngineTest, ASubPluginsStatusIsItsPagetablesStandingInTheChain)
{
    CQuorvelPluginPagetable missing = PageTable("gone", "Default", "FakeGainHalf");
    // Two kinds of broken page table: "gone" names a bundle that does not exist, while "null"
    // names a plug-in that is found but does not load.
    missing.plugin_path = FixturePath("NoSuchBundle");
    CQuorvelPluginPagetable broken = PageTable("null", "Default", "FakeGainHalf");
    broken.plugin_path = hosting_test::FakePath("FakeNullEffect");
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf"), PageTable("half", "Side", "FakeGainHalf"),
                       missing, broken, BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("half"), Position("null")};
    CQuorvelEngineMulti& engine = Make();
    // A plug-in that fails to load still leaves its position with a handle. Only the load status
    // tells that nothing usable is behind it.
    ASSERT_NE(engine.GetPositions()[1].m_iHandle, -1);
    ASSERT_NE(engine.GetPositions()[1].m_iLoadStatus, 1);
    struct Case
    {
        const char* id;
        const char* map;
        std::int32_t status;
    };
    // "Side" is usable although the chain holds "half" with another page table. An unknown map
    // name and an unknown id both give the unknown status, and "<standard>" is looked up as
    // "Default".
    for (const Case& c : {Case{"half", "Default", IQuorvelChainEngine::kStatusUsable},
                          Case{"half", "<standard>", IQuorvelChainEngine::kStatusUsable},
                          Case{"half", "Side", IQuorvelChainEngine::kStatusUsable},
                          Case{"half", "Nope", IQuorvelChainEngine::kStatusUnknown},
                          Case{"zzzz", "Default", IQuorvelChainEngine::kStatusUnknown},
                          Case{"gone", "Default", IQuorvelChainEngine::kStatusNotInstalled},
                          Case{"null", "Default", IQuorvelChainEngine::kStatusLoadFailed}})
        EXPECT_EQ(engine.GetSubPluginStatus(c.id, c.map), c.status) << c.id << " " << c.map;
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The list follows the order of installation and includes the two tables that cannot be
    // loaded. The tables of the processing blocks are left out.
    EXPECT_EQ(engine.GetOfferedPagetables(),
              (Pairs{{"half", "Default"}, {"half", "Side"}, {"gone", "Default"}, {"null", "Default"}}));
    // The preset collection keeps every page table's display name and tag
    // flag, the processing blocks' too.
    std::vector<std::string> vTags;
    // Each tag is flattened to "id/map=display name", with "+" or "-" for the module flag, so a
    // mismatch can be read in the test output.
    for (const IQuorvelChainEngine::PagetableTag& tag : engine.GetPagetableTags())
        vTags.push_back(tag.sPluginId + "/" + tag.sMapName + "=" + tag.sDisplayName + (tag.bModuleTag ? "+" : "-"));
    EXPECT_EQ(vTags, (std::vector<std::string>{"half/Default=half Default+", "half/Side=half Side+",
                                               "gone/Default=gone Default+", "null/Default=null Default+",
                                               "revo/Default=revo Default+", "revo/Output=revo Output+"}));
    // Once its position lets it go, a page table that failed there is usable again.
    EXPECT_EQ(engine.LoadIntoPosition("", "", 1, false, nullptr, false), IQuorvelChainEngine::kLoadEmptied);
    EXPECT_EQ(engine.GetSubPluginStatus("null", "Default"), IQuorvelChainEngine::kStatusUsable);
}

TEST(HWMappingOperations, WithoutAProviderEveryPassThroughAnswersZero)
{
    // Built with no provider behind it. The operations then have to answer 0 and must not call
    // through the null pointer.
    CQuorvelHWMapping mapping(nullptr);
    int cell = 0;
    EXPECT_EQ(mapping.EngineOperation(12, 1, 2, &cell, 0.5f), 0);
    EXPECT_EQ(mapping.EngineOperation(16, 1, 2, nullptr, 0.5f), 0);
}

TEST_F(MultiEngineTest, AVendorCallReachesThePositionsPluginWholeAndAnswersWhole)
{
    InstallPagetables({PageTable("met", "Default", "FakeMetered"), BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("met")};
    CQuorvelEngineMulti& engine = Make();
    FakeLog log("FakeMetered");
    log.Clear();
    // The fake's request 4242 fills the cell and answers value * 2 + opt * 1000.
    const std::int64_t iValue = std::int64_t(1) << 40;
    std::int32_t iCell = 0;
    EXPECT_EQ(engine.SlotVendorCall(0, 4242, iValue, &iCell, 0.5f), iValue * 2 + 500);
    // Written by the plug-in through the pointer, which shows that the caller's own address was
    // passed on and not a copy's.
    EXPECT_EQ(iCell, 7);
    const std::vector<LoggedCall> calls = CallsOf(log, Vst2::effVendorSpecific);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].index, 4242);
    EXPECT_EQ(calls[0].value, iValue);
    EXPECT_FLOAT_EQ(calls[0].opt, 0.5f);
}

TEST_F(MultiEngineTest, ASavedStateNoticeReachesThePositionsPluginAsAHubMessage)
{
    InstallPagetables({PageTable("met", "Default", "FakeMetered"), BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("met"), Position("")};
    CQuorvelEngineMulti& engine = Make();
    FakeLog log("FakeMetered");
    log.Clear();
    Quorvel::Interface::Hub::Message envelope;
    // One field is set so that the message is not empty and its size can be told from a call that
    // passes no size.
    envelope.set_sub_plugin_index(3);
    engine.SlotSaveState(1, envelope);  // an empty position: nothing
    engine.SlotSaveState(-1, envelope);
    // Checked before position 0 is addressed, so a call caused by the empty or the invalid
    // position cannot hide behind the expected one.
    EXPECT_TRUE(CallsOf(log, Vst2::effVendorSpecific).empty());
    engine.SlotSaveState(0, envelope);
    const std::vector<LoggedCall> calls = CallsOf(log, Vst2::effVendorSpecific);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].index, -5978);
    // The call's value carries the serialised size in bytes, as the message itself reports it.
    EXPECT_EQ(calls[0].value, static_cast<int64_t>(envelope.ByteSizeLong()));
}

TEST_F(MultiEngineTest, AVersionCheckReadsThePositionsVersionText)
{
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf"), BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("half"), Position("")};
    CQuorvelEngineMulti& engine = Make();
    FakeLog log("FakeGainHalf");
    log.Clear();
    std::string sMessage = "untouched";
    // No module states a requirement, so the answer stays false; the text read is the version's.
    EXPECT_FALSE(engine.CheckSubPluginVersion("half", sMessage));
    EXPECT_EQ(CallsOf(log, Vst2::effGetVendorVersion).size(), 1u);
    EXPECT_EQ(sMessage, "untouched");
    // The logged count stays at 1 after this, so an empty id must be turned away before any
    // plug-in is asked.
    EXPECT_FALSE(engine.CheckSubPluginVersion("", sMessage));  // the empty position holds no plug-in
    EXPECT_EQ(CallsOf(log, Vst2::effGetVendorVersion).size(), 1u);
    // The same text as a number: the fake's vendor version 1203 ("1.2.3").
    EXPECT_EQ(engine.SlotGetVendorVersion(0), 1203);
    // 0 stands for "no plug-in", both for the empty position and for an index outside the list.
    EXPECT_EQ(engine.SlotGetVendorVersion(1), 0);
    EXPECT_EQ(engine.SlotGetVendorVersion(-1), 0);
}

TEST_F(MultiEngineTest, TheChainRunsTheBlocksAroundTheModel)
{
    // Both blocks use the gain-halving fake, so each stage leaves a mark on the level: 0.4 × 0.5 ×
    // 2 × 0.5 = 0.2. If either block were skipped, the result would be 0.4.
    InstallPagetables(BlockTables("FakeGainHalf", "FakeGainHalf"));
    CQuorvelEngineMulti& engine = Make();
    ASSERT_TRUE(engine.IsChainMode());
    std::vector<float> left(128, 0.4f), right(128, -0.2f);
    Process(engine, left, right);
    // Half, double in the model, half again.
    EXPECT_FLOAT_EQ(left[5], 0.2f);
    EXPECT_FLOAT_EQ(right[5], -0.1f);
}

TEST_F(MultiEngineTest, ExtendedFeatureEventsAreTakenAtTheNextBlock)
{
    CQuorvelEngineMulti& engine = Make();
    ASSERT_TRUE(engine.IsChainMode());
    // -1 marks a feature that has had no event yet.
    EXPECT_EQ(engine.GetExtendedFeatureValues(), std::vector<float>(10, -1.0f));
    // The ten values belong to parameters 10 to 19, so 12 lands in entry 2 and 19 in entry 9.
    // Parameter 3 is accepted by the queue as well and is only passed over when the events are
    // taken.
    ASSERT_TRUE(engine.QueueParameterEvent(12, 0.7f));
    ASSERT_TRUE(engine.QueueParameterEvent(3, 0.9f));  // not an extended feature: ignored
    ASSERT_TRUE(engine.QueueParameterEvent(19, 0.2f));
    std::vector<float> left(64, 0.1f), right(64, 0.1f);
    // The events wait in the queue until a block is processed, so without this call the values
    // would still be -1.
    Process(engine, left, right);
    std::vector<float> expected(10, -1.0f);
    expected[2] = 0.7f;
    expected[9] = 0.2f;
    EXPECT_EQ(engine.GetExtendedFeatureValues(), expected);
}

TEST_F(MultiEngineTest, TempoAndTransportReachEveryLoadedPosition)
{
    InstallPagetables({PageTable("half", "Default", "FakeGainHalf"), BlockTables()[0], BlockTables()[1]});
    Mapping().positions = {Position("half"), Position("")};
    CQuorvelEngineMulti& engine = Make();
    engine.SetTempo(97.0f);
    engine.SetTransportPlaying(1);
    engine.SetPpqPosition(12.5);
    // Read back from the multiplexer and not from the engine, so the test sees what the hosted
    // slots really got.
    CQuorvelPluginMux* pMux = CQuorvelEngineMulti::GetMultiplexer();
    for (const CQuorvelHWSubSystem& position : engine.GetPositions())
    {
        // The empty position has no slot to ask. The two processing blocks are in the list too and
        // are checked like "half".
        if (position.m_iHandle == -1)
            continue;
        SCOPED_TRACE(position.m_sPluginId);
        EXPECT_FLOAT_EQ(pMux->GetSubPluginTempo(position.m_iHandle), 97.0f);
        EXPECT_TRUE(pMux->IsSubPluginTransportPlaying(position.m_iHandle));
        EXPECT_DOUBLE_EQ(pMux->GetSubPluginPpqPosition(position.m_iHandle), 12.5);
    }
    EXPECT_TRUE(engine.IsTempoKnown());
}

TEST_F(MultiEngineTest, BlockParameterQueriesReadTheInputBlockOrGiveNeutralAnswers)
{
    // The same queries go to two engines: one whose input block can answer, and one without blocks
    // that has to give empty texts, 0.0 and false.
    CQuorvelEngineMulti& chain = Make(true);
    CQuorvelEngineMulti& plain = Make(false);
    ASSERT_TRUE(chain.IsChainMode());
    // The fake block: three parameters "Drive" in "dB";
    // parameter 1 of the input block says whether sidechains are on.
    EXPECT_EQ(chain.GetSlotParameterName(0), "Drive");
    EXPECT_EQ(chain.GetSlotParameterLabel(2), "dB");
    EXPECT_FALSE(chain.GetSlotParameterDisplay(0, 0.3f).empty());
    EXPECT_FLOAT_EQ(chain.GetSlotParameterValue(0), 0.0f);
    // Compared with the process-wide setting as it is at this moment, so the test holds whichever
    // way sidechain support is switched.
    EXPECT_FLOAT_EQ(chain.GetSlotParameterValue(1), QuorvelSidechainSupport().load() ? 1.0f : 0.0f);
    std::string sMessage;
    EXPECT_FALSE(chain.CheckSubPluginVersion("revo", sMessage));
    EXPECT_FALSE(chain.CheckSubPluginVersion("none", sMessage));
    float fValue = 0.0f;
    EXPECT_EQ(plain.GetSlotParameterName(0), "");
    EXPECT_EQ(plain.GetSlotParameterDisplay(0, 0.3f), "");
    EXPECT_FLOAT_EQ(plain.GetSlotParameterValue(1), 0.0f);
    EXPECT_FALSE(plain.ParseSlotParameterText(0, "1", &fValue));
    EXPECT_EQ(plain.GetSlotPluginVersionNumber(), "");
}

}  // namespace
