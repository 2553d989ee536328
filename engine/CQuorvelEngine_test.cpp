/*
 * Drives the engine with a synthetic model and checks rate switches, parameters, texts, meters,
 * model state, patch nodes, probes, analysers and the block path. The fixture installs a static
 * holder factory and then builds an engine, which makes its 44.1 kHz model at once. Calls from the
 * test side often only post something: state swaps, model events and patch-node lists take effect
 * when a block is processed, so tests run one before looking at the result. A rate switch makes a
 * holder or reuses one, and moves the settings over to its model. The patch-node builder is static
 * and is tested without an engine.
 */
#include "engine/CQuorvelEngine.h"
#include "engine/QuorvelFloatControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <pthread.h>
#include <vector>

#include "Quorvel.Command.Plugin.SetPatchNodes.pb.h"
#include "engine/testing/AllocationHook.h"
#include "engine/testing/TestBuffers.h"
#include "engine/testing/SyntheticModel.h"

namespace
{

using quorvel_test::Buffers;


// One engine at 44.1 kHz with two channels in and out, rebuilt for each test so that no holder,
// probe or posted list carries over.
class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must come before the engine is constructed, since the constructor already asks the
        // factory for its first model.
        CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_Synthetic::Create);
        m_pEngine = std::make_unique<CQuorvelEngine>(0, &m_Settings, 0);
        m_pEngine->SetChannelCounts(2, 2);
    }
    void TearDown() override
    {
        // Destroys the engine before the factory is cleared, so later tests that build an engine
        // without a factory start from a clean slate.
        m_pEngine.reset();
        CQuorvelEngine::SetModelHolderFactory(nullptr);
    }
    // The cast is unchecked and holds only while the current model is a synthetic one. Ask again
    // after a rate switch: an earlier pointer still names the previous rate's model.
    CQuorvelAmp_Synthetic* Model()
    {
        return static_cast<CQuorvelAmp_Synthetic*>(m_pEngine->GetCurrentHolderOrNull()->GetModel());
    }
    void Process(Buffers& in, Buffers& out, int iFrames, float** ppSidechain = nullptr, int iSidechain = 0)
    {
        m_pEngine->ProcessFloat(in.Get(), out.Get(), iFrames, ppSidechain, iSidechain, 1.0f, 0, nullptr, nullptr);
    }

    // The engine keeps the address of these settings, so they are declared before it and destroyed
    // after it. Changing a field here is seen by the engine later.
    PluginFormatSettings m_Settings;
    std::unique_ptr<CQuorvelEngine> m_pEngine;
};

PatchForwardNodeValues Node(int iId, std::vector<int32_t> vInputs)
{
    PatchForwardNodeValues node;
    node.iModuleId = iId;
    node.vModulesToUseOutputFrom = std::move(vInputs);
    return node;
}

// A list of one node without inputs. Tests use the id as a label to see which of several posted
// lists came through.
std::vector<PatchForwardNodeValues> OneNodeList(int iModuleId)
{
    PatchForwardNodeValues node;
    node.iModuleId = iModuleId;
    return {node};
}

} // namespace

// Reads the parameter-event queue as the chain engine's audio thread does.
class EventReadingEngine : public CQuorvelEngine
{
public:
    using CQuorvelEngine::CQuorvelEngine;
    // Takes out all events that are ready, in order. PrepareToRead describes them as two spans,
    // and the second is non-empty only when the events run past the end of the array and go on at
    // its start.
    std::vector<ParameterEvent> Drain()
    {
        const int32_t n = m_ParameterEventFifo.GetNumReady();
        int32_t iStart1, iSize1, iStart2, iSize2;
        m_ParameterEventFifo.PrepareToRead(n, iStart1, iSize1, iStart2, iSize2);
        std::vector<ParameterEvent> v(m_pParameterEvents.get() + iStart1, m_pParameterEvents.get() + iStart1 + iSize1);
        v.insert(v.end(), m_pParameterEvents.get() + iStart2, m_pParameterEvents.get() + iStart2 + iSize2);
        // Releases the places only after both spans are copied; done earlier, a writer could reuse
        // them while they are still being read.
        m_ParameterEventFifo.FinishedRead(iSize1 + iSize2);
        return v;
    }
};

TEST(EngineParameterEvents, QueueHoldsItsCapacityLessOneInOrder)
{
    PluginFormatSettings settings;
    EventReadingEngine engine(0, &settings, 0);
    // One place of the ring stays unused, so a full queue can be told from an empty one.
    const int iRoom = CQuorvelEngine::kParameterEventCapacity - 1;
    // Index and value follow from i, so a lost or swapped event shows up as a mismatch after the
    // drain.
    for (int i = 0; i < iRoom; ++i)
        ASSERT_TRUE(engine.QueueParameterEvent(i % 37, 0.001f * static_cast<float>(i))) << i;
    EXPECT_FALSE(engine.QueueParameterEvent(5, 0.5f)) << "a full queue refuses";
    std::vector<ParameterEvent> v = engine.Drain();
    ASSERT_EQ(v.size(), size_t(iRoom));
    // Checks a spread of entries rather than each one; the size check above already shows that
    // none is missing and that the refused event was not stored.
    for (int i = 0; i < iRoom; i += 997)
    {
        EXPECT_EQ(v[size_t(i)].iIndex, i % 37);
        EXPECT_EQ(v[size_t(i)].fValue, 0.001f * static_cast<float>(i));
    }
    // After the drain the ring wraps: the next events come out whole.
    ASSERT_TRUE(engine.QueueParameterEvent(3, 0.75f));
    // With capacity less one places used, the first new event takes the last place and this one
    // starts again at the front, so the drain has to join two spans.
    ASSERT_TRUE(engine.QueueParameterEvent(4, 0.125f));
    v = engine.Drain();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].iIndex, 3);
    EXPECT_EQ(v[0].fValue, 0.75f);
    EXPECT_EQ(v[1].iIndex, 4);
    EXPECT_EQ(v[1].fValue, 0.125f);
}

TEST_F(EngineTest, NewEngine)
{
    EXPECT_EQ(m_pEngine->GetSampleRate(), 44100);
    EXPECT_EQ(m_pEngine->GetBlockSize(), 1024);
    EXPECT_NE(Model(), nullptr);
    EXPECT_EQ(m_pEngine->GetAnalyserMode(), 0);
    EXPECT_EQ(m_pEngine->GetSubPluginCount(), 0);
    EXPECT_EQ(m_pEngine->GetHolderCount(), 1);
    EXPECT_EQ(m_pEngine->GetLatency(), 4);
    EXPECT_EQ(m_pEngine->GetInfoText(), "");
    EXPECT_EQ(m_pEngine->GetNotImplementedText(), "Not Implemented");
    EXPECT_EQ(m_pEngine->GetParameterAltName(0, 10), "Not Implemented");
    // The returned pointer is owned by the caller, so it goes straight into a unique_ptr.
    std::unique_ptr<CQuorvelEngine> pSingle(CreateSingleEngine(0, &m_Settings, 0));
    EXPECT_NE(pSingle, nullptr);
}

TEST_F(EngineTest, SyntheticModelRunsAtAllSixRates)
{
    struct Case
    {
        int iRate, iInterval, iLatency;
    };
    // The control interval doubles with the rate, so a control step lasts about as long at each
    // rate: 256 / 44100 and 1024 / 176400 are both about 5.8 ms. The latency drops to 0 at the two
    // highest rates.
    const Case aCases[] = {{44100, 256, 4},  {48000, 256, 4},   {88200, 512, 4},
                           {96000, 512, 4},  {176400, 1024, 0}, {192000, 1024, 0}};
    for (const Case& c : aCases)
    {
        m_pEngine->SetSampleRate(c.iRate);
        EXPECT_TRUE(m_pEngine->IsSampleRateSupported()) << c.iRate;
        EXPECT_EQ(m_pEngine->GetWarningText(), "") << c.iRate;
        EXPECT_EQ(m_pEngine->GetControlInterval(), c.iInterval) << c.iRate;
        EXPECT_EQ(m_pEngine->GetLatency(), c.iLatency) << c.iRate;
        EXPECT_EQ(Model()->m_iSampleRate, c.iRate);
        // 777 is no multiple of any of the intervals, so the block ends inside one: at 44.1 kHz
        // that is three intervals of 256 and 9 frames more.
        Buffers in(2, 777, 0.5f), out(2, 777);
        m_pEngine->SetParameter(CQuorvelAmp_Synthetic::kParamGain, 0, 0.5f);
        Process(in, out, 777);
        // The last frame of the second channel shows that the block was processed to its end: 0.5
        // in times a gain of 0.5 gives 0.25.
        EXPECT_FLOAT_EQ(out.vData[1][776], 0.25f) << c.iRate;
    }
    // One holder for each of the six rates; the 44.1 kHz one from the set-up is reused, not made
    // again.
    EXPECT_EQ(m_pEngine->GetHolderCount(), 6);
}

TEST_F(EngineTest, HolderReuseBringsBackValues)
{
    m_pEngine->SetParameter(CQuorvelAmp_Synthetic::kParamGain, 0, 0.3f);
    CQuorvelAmp* p44 = Model();
    m_pEngine->SetSampleRate(48000);
    EXPECT_FLOAT_EQ(m_pEngine->GetParameterValue(CQuorvelAmp_Synthetic::kParamGain), 0.3f) << "carried over";
    m_pEngine->SetParameter(CQuorvelAmp_Synthetic::kParamGain, 0, 0.7f);
    // This parameter has six steps, at 0, 0.2, 0.4 and so on up to 1, so 0.65 lands on 0.6.
    m_pEngine->SetParameter(CQuorvelAmp_Synthetic::kParamMode, 0, 0.65f);
    m_pEngine->SetSampleRate(44100);
    EXPECT_EQ(m_pEngine->GetHolderCount(), 2);
    EXPECT_EQ(Model(), p44) << "the first holder is reused";
    // The reused 44.1 kHz model last held 0.3. It must take 0.7 from the model being left, or
    // going back to an earlier rate would bring back old settings.
    EXPECT_FLOAT_EQ(m_pEngine->GetParameterValue(CQuorvelAmp_Synthetic::kParamGain), 0.7f);
    EXPECT_FLOAT_EQ(Model()->m_pParameters[CQuorvelAmp_Synthetic::kParamMode].m_fValue, 0.6f);
    // The quantised value sits both in the parameter record and in the model's own value array,
    // and the switch has to bring the two into line.
    EXPECT_FLOAT_EQ(Model()->m_vParameterValues[CQuorvelAmp_Synthetic::kParamMode], 0.6f);
}

TEST_F(EngineTest, RateSwitchCarriesFlagsAndTempo)
{
    // These settings all reach the 44.1 kHz model first. The 96 kHz model does not exist yet, so
    // whatever it shows below can only have come through the switch.
    m_pEngine->SetChannelCounts(1, 2);
    m_pEngine->SetBypass(true);
    m_pEngine->SetSmoothBypass(true);
    m_pEngine->SetHostFlag(true);
    m_pEngine->SetControlFlag(false);
    m_pEngine->SetModelInt(7);
    m_pEngine->SetTransportPlaying(1);
    m_pEngine->SetSampleRate(96000);
    CQuorvelAmp* pModel = Model();
    EXPECT_TRUE(pModel->IsBypassed());
    // Bypass is also a parameter record of the model, which has to agree with the flag after the
    // switch.
    EXPECT_FLOAT_EQ(pModel->m_pParameters[CQuorvelAmp_Synthetic::kParamBypass].m_fValue, 1.0f);
    EXPECT_TRUE(pModel->IsSmoothBypass());
    EXPECT_EQ(pModel->m_iHostInputs, 1);
    EXPECT_EQ(pModel->m_iHostOutputs, 2);
    EXPECT_TRUE(pModel->m_bHostFlag);
    EXPECT_FALSE(pModel->m_bSmoothing);
    EXPECT_EQ(pModel->m_iModelInt, 7);
    EXPECT_EQ(pModel->m_iTransportState, 1);
    EXPECT_TRUE(pModel->m_bBeatPositionSet);
    EXPECT_FLOAT_EQ(pModel->m_fTempo, 120.0f);
    EXPECT_TRUE(m_pEngine->IsTempoKnown()) << "a never-set tempo arrives as 120 and known";
    // There is one metering object per engine. The new model is pointed at it, and the metering is
    // told the new rate.
    EXPECT_EQ(pModel->m_pMetering.get(), m_pEngine->GetSignalMetering());
    EXPECT_EQ(m_pEngine->GetSignalMetering()->GetSampleRate(), 96000);
}

TEST_F(EngineTest, HostModeFiveReachesTheModel)
{
    m_Settings.m_iHostMode = kHostModeMakerHost;
    m_pEngine->SetSampleRate(48000);
    EXPECT_TRUE(Model()->m_bHostApplicationMode);
    m_Settings.m_iHostMode = kHostModeOrdinary;
    // Back to a holder that already exists: the host mode is applied again on reuse, not only when
    // a holder is made.
    m_pEngine->SetSampleRate(44100);
    EXPECT_FALSE(Model()->m_bHostApplicationMode);
}

TEST_F(EngineTest, UnsupportedRateRunsThe44kModelWithWarning)
{
    m_pEngine->SetSampleRate(32000);
    EXPECT_FALSE(m_pEngine->IsSampleRateSupported());
    EXPECT_EQ(m_pEngine->GetWarningText(), "WARNING: Sample rate not supported");
    ASSERT_NE(Model(), nullptr);
    // The substitute runs at its own 44.1 kHz, although the engine was asked for 32 kHz.
    EXPECT_EQ(Model()->m_iSampleRate, 44100);
    Buffers in(2, 300, 0.5f), out(2, 300);
    Process(in, out, 300);
    EXPECT_FLOAT_EQ(out.vData[0][299], 0.5f) << "keeps processing";
    m_pEngine->SetSampleRate(96000);
    EXPECT_TRUE(m_pEngine->IsSampleRateSupported());
    EXPECT_EQ(m_pEngine->GetWarningText(), "");
    m_pEngine->SetSampleRate(32000);
    EXPECT_FALSE(m_pEngine->IsSampleRateSupported()) << "the probed rate keeps its substitute";
    // Holders made: 44.1 kHz in the set-up, the substitute for 32 kHz, and 96 kHz. Asking for 32
    // kHz a second time makes no fourth one.
    EXPECT_EQ(m_pEngine->GetHolderCount(), 3);
}

TEST_F(EngineTest, SameRateChangesNothing)
{
    // A marker value: if the call went through the switch, the latency would be worked out again
    // and the 99 would be gone.
    Model()->m_iLatency = 99;
    m_pEngine->SetSampleRate(44100);
    EXPECT_EQ(Model()->m_iLatency, 99) << "no latency update";
}

TEST_F(EngineTest, ModelStateImage)
{
    EXPECT_EQ(m_pEngine->GetModelState().size(), 8u) << "table 15 of the synthetic model: two floats";
    // Six bytes hold one whole 4-byte word, with value 1 in little-endian order, and two bytes
    // left over, which are dropped.
    const std::vector<uint8_t> vSix = {1, 0, 0, 0, 9, 9};
    m_pEngine->SetModelState(vSix);
    EXPECT_TRUE(Model()->IsSwapPending());
    Buffers in(2, 4, 0.0f), out(2, 4);
    Process(in, out, 4);
    // The table is typed as floats but holds raw words here, so the bits are copied into integers
    // and not converted.
    int32_t aWords[2];
    std::memcpy(aWords, Model()->TableData(15), 8);
    EXPECT_EQ(aWords[0], 1) << "one whole word copied";
    EXPECT_EQ(aWords[1], 0);

    // Run so that no swap is left pending; otherwise the pending flag checked after the next call
    // would prove nothing.
    Process(in, out, 4);  // takes the swap
    ASSERT_FALSE(Model()->IsSwapPending());
    // Three bytes are less than one word, so the table keeps its 1, yet the call still asks for a
    // swap.
    m_pEngine->SetModelState({7, 7, 7});
    EXPECT_TRUE(Model()->IsSwapPending()) << "no word copied, still reset";
    std::memcpy(aWords, Model()->TableData(15), 8);
    EXPECT_EQ(aWords[0], 1);
}

TEST_F(EngineTest, RateSwitchCopiesStateOnlyBetweenEqualLayouts)
{
    Buffers in(2, 4, 0.0f), out(2, 4);
    // Takes the set-up's swap first, so the value written next goes into the table in use and is
    // not replaced by that swap.
    Process(in, out, 4);
    Model()->TableData(15)[0] = 5.0f;
    m_pEngine->SetSampleRate(48000);
    Process(in, out, 4);
    EXPECT_FLOAT_EQ(Model()->TableData(15)[0], 0.0f) << "layout 0: never carried";

    // Only the 48 kHz model gets layout 17 now; the 44.1 kHz one still has 0, so the ids differ at
    // the next switch.
    static_cast<CQuorvelAmp_Synthetic*>(Model())->m_uLayoutId = 17;
    Model()->TableData(15)[0] = 6.0f;
    m_pEngine->SetSampleRate(44100);
    // Set only after the switch. Done before it, the two ids would match and the 6 would have been
    // carried over instead of the model keeping its 5.
    static_cast<CQuorvelAmp_Synthetic*>(Model())->m_uLayoutId = 17;
    Process(in, out, 4);
    EXPECT_FLOAT_EQ(Model()->TableData(15)[0], 5.0f) << "the old model's id was 0: the model keeps its own";
    Model()->TableData(15)[0] = 8.0f;
    // Both models now have layout 17, so this switch copies the 8 into the 48 kHz model.
    m_pEngine->SetSampleRate(48000);
    Process(in, out, 4);
    EXPECT_FLOAT_EQ(Model()->TableData(15)[0], 8.0f) << "same layout: carried";
}

TEST_F(EngineTest, ModelOffGivesZerosAndSkipsTheModel)
{
    m_pEngine->SetModelOff(true);
    EXPECT_TRUE(m_pEngine->IsModelOff());
    m_pEngine->SetPatchNodes(OneNodeList(1));
    // The output starts at 4, so the zeros checked below must have been written by the engine.
    Buffers in(2, 64, 0.5f), out(2, 64, 4.0f);
    Process(in, out, 64);
    for (const auto& v : out.vData)
        for (float f : v)
            EXPECT_EQ(f, 0.0f);
    // The model logged no call at all, so the zeros do not come from processing.
    EXPECT_EQ(Model()->m_iLogCount, 0);
    EXPECT_EQ(m_pEngine->GetActivePatchNodeBuffer(), 0) << "mailbox not drained";
    EXPECT_FALSE(m_pEngine->IsInProcess());
    m_pEngine->SetModelOff(false);
    // The list posted while the model was off was kept in the mailbox, and the first block after
    // switching on takes it.
    Process(in, out, 64);
    EXPECT_EQ(m_pEngine->GetActivePatchNodeBuffer(), 1);
}

TEST_F(EngineTest, BypassWritesTheRecord)
{
    m_pEngine->SetBypass(true);
    EXPECT_TRUE(m_pEngine->IsBypassed());
    EXPECT_FLOAT_EQ(m_pEngine->GetParameterValue(CQuorvelAmp_Synthetic::kParamBypass), 1.0f);
    m_pEngine->SetBypass(false);
    EXPECT_FALSE(m_pEngine->IsBypassed());
    EXPECT_FLOAT_EQ(Model()->m_vParameterValues[CQuorvelAmp_Synthetic::kParamBypass], 0.0f);
}

TEST_F(EngineTest, SidechainWithAndWithoutPointers)
{
    // The model now adds the sidechain to its output. The main input is zero, so the output shows
    // the sidechain alone.
    Model()->m_bAddSidechain = true;
    Buffers in(2, 128, 0.0f), out(2, 128), sc(2, 128, 0.125f);
    Process(in, out, 128, sc.Get(), 2);
    EXPECT_FLOAT_EQ(out.vData[0][127], 0.125f);
    Process(in, out, 128, nullptr, 2);  // a count without pointers is no sidechain
    EXPECT_FLOAT_EQ(out.vData[0][127], 0.0f);
    Process(in, out, 128);
    EXPECT_FLOAT_EQ(out.vData[0][127], 0.0f);
}

TEST_F(EngineTest, MonoFanOutAndTrailingSilence)
{
    m_pEngine->SetSampleRate(48000);
    // A one-output model behind two host outputs.
    auto* pHolder = m_pEngine->GetCurrentHolderOrNull();
    // Clearing the list destroys the current model, so the raw pointer to it is nulled before the
    // replacement is adopted.
    pHolder->m_vModels.clear();
    pHolder->m_pModel = nullptr;
    pHolder->AdoptModel(std::make_unique<CQuorvelAmp_Synthetic>(48000, 1, 1));
    // Set again after the exchange, because the new model has not been told the host's channel
    // counts.
    m_pEngine->SetChannelCounts(1, 2);
    Buffers in(1, 200, 0.5f), out(2, 200);
    Process(in, out, 200);
    // The model has a single output; the engine copies it to the second host channel, so both read
    // 0.5.
    EXPECT_FLOAT_EQ(out.vData[0][199], 0.5f);
    EXPECT_FLOAT_EQ(out.vData[1][199], 0.5f);
    EXPECT_EQ(pHolder->GetModel()->m_iTrailingSilence.load(), 0);

    m_pEngine->SetParameter(CQuorvelAmp_Synthetic::kParamEnable, 0, 0.0f);
    // The record is written directly as well, so the model counts as disabled at once.
    pHolder->GetModel()->m_pParameters[CQuorvelAmp_Synthetic::kParamEnable].m_fValue = 0.0f;
    EXPECT_TRUE(!m_pEngine->IsEnabled());
    // A silent block of 1100 frames follows the sounding one, whose trailing-silence counter was
    // 0; after it the engine reports idle.
    Buffers silent(1, 1100, 0.0f), out2(2, 1100);
    Process(silent, out2, 1100);
    EXPECT_TRUE(m_pEngine->IsIdle());
}

TEST_F(EngineTest, PatchNodeMailboxHandsOverTheNewestList)
{
    for (int i = 1; i <= 3; ++i)
        m_pEngine->SetPatchNodes(OneNodeList(i));
    Buffers in(2, 16, 0.0f), out(2, 16);
    Process(in, out, 16);
    // Three posts but one block: the active buffer moves once, from 0 to 1, and holds only the
    // newest list. Later blocks that find a new list switch between the two buffers.
    EXPECT_EQ(m_pEngine->GetActivePatchNodeBuffer(), 1);
    ASSERT_EQ(m_pEngine->GetPatchNodeBuffers()[1].size(), 1u);
    EXPECT_EQ(m_pEngine->GetPatchNodeBuffers()[1][0].iModuleId, 3);
    m_pEngine->SetPatchNodes(OneNodeList(4));
    Process(in, out, 16);
    EXPECT_EQ(m_pEngine->GetActivePatchNodeBuffer(), 0);
    m_pEngine->SetPatchNodes(OneNodeList(5));
    Process(in, out, 16);
    EXPECT_EQ(m_pEngine->GetActivePatchNodeBuffer(), 1);

    // The mailbox has room for 32 lists and no block runs in between, so 101 to 132 are kept and
    // 133 finds it full.
    for (int i = 1; i <= 33; ++i)
        m_pEngine->SetPatchNodes(OneNodeList(100 + i));
    EXPECT_EQ(m_pEngine->GetPatchForwardNodes()[0].iModuleId, 133) << "the copy is replaced even when dropped";
    Process(in, out, 16);
    // The block drains all 32 waiting lists but switches buffers once, from 1 to 0, and keeps the
    // last, 132. What the engine processes can therefore lag behind the copy that
    // GetPatchForwardNodes returns.
    EXPECT_EQ(m_pEngine->GetPatchNodeBuffers()[0][0].iModuleId, 132) << "the 33rd list was dropped";
}

TEST_F(EngineTest, APatchNodeListLongerThanAChainIsRefusedWhole)
{
    Quorvel::Command::Plugin::SetPatchNodes command;
    // Exactly the largest allowed number of nodes, which must still be accepted and arrive
    // complete.
    for (size_t i = 0; i < CQuorvelEngine::kMaxPatchNodes; ++i)
        command.add_patch_forward_nodes()->set_module_id(static_cast<int32_t>(i));
    EXPECT_TRUE(m_pEngine->SetPatchNodes(command.patch_forward_nodes()));
    Buffers in(2, 16, 0.0f), out(2, 16);
    Process(in, out, 16);
    ASSERT_EQ(m_pEngine->GetActivePatchNodeBuffer(), 1);
    EXPECT_EQ(m_pEngine->GetPatchNodeBuffers()[1].size(), CQuorvelEngine::kMaxPatchNodes);

    // One node more turns the same list into one that is refused whole, not cut to the limit. The
    // overload that takes a vector follows the same rule.
    command.add_patch_forward_nodes()->set_module_id(-7);
    EXPECT_FALSE(m_pEngine->SetPatchNodes(command.patch_forward_nodes()));
    std::vector<PatchForwardNodeValues> vLong(CQuorvelEngine::kMaxPatchNodes + 1);
    EXPECT_FALSE(m_pEngine->SetPatchNodes(vLong));
    EXPECT_EQ(m_pEngine->GetPatchForwardNodes().size(), CQuorvelEngine::kMaxPatchNodes) << "the last list stays";
    Process(in, out, 16);
    // A list that had been posted would have moved the active buffer to 0.
    EXPECT_EQ(m_pEngine->GetActivePatchNodeBuffer(), 1) << "nothing was posted";
}

TEST_F(EngineTest, PatchNodeMailboxNeverAllocatesOnTheAudioThread)
{
    // 40 posts overfill the mailbox, so the block below has the most it can have to drain. Posting
    // may allocate, hence it is done before the check starts.
    for (int i = 1; i <= 40; ++i)
        m_pEngine->SetPatchNodes(OneNodeList(i));
    Buffers in(2, 64, 0.0f), out(2, 64);
    quorvel_test::ScopedAllocationCheck check;
    Process(in, out, 64);
    EXPECT_EQ(check.Calls(), 0);
}

TEST(PatchNodeRecords, DepthsInputsAndOrder)
{
    // A depth is the longest way back to a source: 1 has depth 0, 2 has 1 and 3 has 2. Node 4
    // names 9, which is not in the list; such an input counts as a source, so 4 gets depth 1.
    const PatchNodeList list =
        CQuorvelEngine::BuildPatchNodeRecords({Node(1, {}), Node(2, {1}), Node(3, {2}), Node(4, {9})});
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list.front().iModuleId, 1);
    EXPECT_EQ(list.back().iModuleId, 3);
    EXPECT_EQ(list.back().iDepth, 2);
    // Nodes 2 and 4 share depth 1, so they are found by id; this test does not fix the order
    // between equals.
    for (const auto& r : list)
    {
        if (r.iModuleId == 4 || r.iModuleId == 2)
        {
            EXPECT_EQ(r.iDepth, 1);
        }
    }

    const PatchNodeList wide =
        CQuorvelEngine::BuildPatchNodeRecords({Node(7, {1, -2, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13})});
    // Thirteen ids less the negative one leave twelve, and a record holds ten. The kept ones are 1
    // to 6 and 8 to 11, which puts 11 in the last place.
    EXPECT_EQ(wide[0].iInputCount, 10);
    EXPECT_EQ(wide[0].aiInputs[1], 2) << "negative ids are skipped, not counted";
    EXPECT_EQ(wide[0].aiInputs[9], 11);

    const PatchNodeList early = CQuorvelEngine::BuildPatchNodeRecords({Node(2, {1}), Node(1, {})});
    EXPECT_EQ(early[0].iDepth, 0);
    EXPECT_EQ(early[1].iDepth, 1) << "an input listed later counts as a source";

    // Cycles and wide fan-ins end.
    const PatchNodeList cycle = CQuorvelEngine::BuildPatchNodeRecords({Node(1, {2}), Node(2, {1}), Node(3, {3})});
    // Only the size is checked for cycles: what matters is that the build ends and drops no node.
    EXPECT_EQ(cycle.size(), 3u);
    std::vector<PatchForwardNodeValues> vDense;
    for (int i = 0; i < 32; ++i)
    {
        std::vector<int32_t> vInputs;
        // Each node is fed by up to ten nodes before it, so the number of paths grows
        // exponentially along the list. A builder that walked each path separately would not
        // finish in reasonable time.
        for (int k = 1; k <= 10 && i - k >= 0; ++k)
            vInputs.push_back(i - k);
        vDense.push_back(Node(i, vInputs));
    }
    const PatchNodeList dense = CQuorvelEngine::BuildPatchNodeRecords(vDense);
    // The longest way to node 31 passes through each node before it, giving 31 steps; the
    // shortcuts do not lower the depth.
    EXPECT_EQ(dense.back().iDepth, 31);
}

// Each depth is taken as its node is added, against the list so far: an
// input listed later is a source then, but an earlier node's own depth is
// found again, so a node it feeds counts what was listed since.
TEST(PatchNodeRecords, DepthsAreTakenAgainstTheListSoFar)
{
    // Searches by id, because the records come back sorted by depth and not in the order given. It
    // answers -1 for an id that is not there.
    auto DepthOf = [](const PatchNodeList& list, int iId) {
        for (const PatchNodeRecord& r : list)
            if (r.iModuleId == iId)
                return r.iDepth;
        return -1;
    };
    // When 3 is added, neither 1 nor 2 is listed yet, so both count as sources and 3 gets depth 1.
    // Worked out over the finished list it would be 2, by way of 2 and 1.
    const PatchNodeList late = CQuorvelEngine::BuildPatchNodeRecords({Node(3, {1, 2}), Node(1, {}), Node(2, {1})});
    EXPECT_EQ(DepthOf(late, 3), 1);
    EXPECT_EQ(DepthOf(late, 1), 0);
    EXPECT_EQ(DepthOf(late, 2), 1);
    // 4 is fed by 1, which by now is fed by 2, fed by 3: three steps below 3.
    const PatchNodeList chain =
        CQuorvelEngine::BuildPatchNodeRecords({Node(1, {2}), Node(2, {3}), Node(3, {}), Node(4, {1})});
    // The stored depths of 1 and 2 stay at 1 although longer ways back have been listed since;
    // only node 4, added last, counts the whole chain.
    EXPECT_EQ(DepthOf(chain, 1), 1);
    EXPECT_EQ(DepthOf(chain, 2), 1);
    EXPECT_EQ(DepthOf(chain, 3), 0);
    EXPECT_EQ(DepthOf(chain, 4), 3);
    const PatchNodeList self = CQuorvelEngine::BuildPatchNodeRecords({Node(5, {5}), Node(6, {5, 5})});
    EXPECT_EQ(DepthOf(self, 5), 1) << "a node naming itself takes a source";
    // Naming the same input twice adds nothing: 6 is one step beyond 5, whose depth is 1.
    EXPECT_EQ(DepthOf(self, 6), 2);

    // The order: 4 reaches 1 through 2 and 3 (depth 3), 5 through 3 (depth 2).
    const PatchNodeList order = CQuorvelEngine::BuildPatchNodeRecords(
        {Node(1, {}), Node(2, {3}), Node(3, {1}), Node(4, {2}), Node(5, {3})});
    std::vector<int32_t> vIds, vDepths;
    for (const PatchNodeRecord& r : order)
    {
        vIds.push_back(r.iModuleId);
        vDepths.push_back(r.iDepth);
    }
    // Depths rise along the list, so 5 with depth 2 comes before 4 with depth 3, although 4 was
    // listed first.
    EXPECT_EQ(vDepths, (std::vector<int32_t>{0, 1, 1, 2, 3}));
    EXPECT_EQ(vIds.front(), 1);
    EXPECT_EQ(vIds[3], 5);
    EXPECT_EQ(vIds[4], 4);

    // A chain listed from its end: every node comes after the one it feeds.
    std::vector<PatchForwardNodeValues> vBackwards;
    for (int i = 0; i < static_cast<int>(CQuorvelEngine::kMaxPatchNodes); ++i)
        vBackwards.push_back(Node(i, {i + 1}));
    // The last node would otherwise name one that does not exist; without inputs it is the chain's
    // only source.
    vBackwards.back().vModulesToUseOutputFrom.clear();
    vBackwards.push_back(Node(1000, {0}));
    const PatchNodeList backwards = CQuorvelEngine::BuildPatchNodeRecords(vBackwards);
    EXPECT_EQ(DepthOf(backwards, 0), 1);
    // With a limit of 4 the way would be 1000, 0, 1, 2, 3: four steps, the same as the limit. The
    // list here is one longer than SetPatchNodes accepts; the builder itself has no such limit.
    EXPECT_EQ(DepthOf(backwards, 1000), static_cast<int>(CQuorvelEngine::kMaxPatchNodes));
}

// A long chain, each node fed by the one before: the depths take one pass and
// no frame per node, so even a thread with a small stack builds it.
TEST(PatchNodeRecords, ALongChainNeedsNoDeepStack)
{
    constexpr int kNodes = 20000;
    std::vector<PatchForwardNodeValues> vNodes(kNodes);
    for (int i = 0; i < kNodes; ++i)
    {
        vNodes[static_cast<size_t>(i)].iModuleId = i;
        if (i > 0)
            vNodes[static_cast<size_t>(i)].vModulesToUseOutputFrom = {i - 1};
    }
    // Carries the input to the thread and the result back. Both live in this function, so it must
    // not return or read the list before the join.
    struct Job
    {
        const std::vector<PatchForwardNodeValues>* pNodes;
        PatchNodeList list;
    } job{&vNodes, {}};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // 128 KiB over 20000 nodes is about 6.5 bytes for each. A builder that recursed once per node
    // would overrun this stack, while on a default-sized one it might still get through.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 128 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* pJob) -> void* {
                      auto* p = static_cast<Job*>(pJob);
                      p->list = CQuorvelEngine::BuildPatchNodeRecords(*p->pNodes);
                      return nullptr;
                  },
                  &job),
              0);
    // The list is read only after the join, which makes sure the thread has finished writing it.
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(job.list.size(), static_cast<size_t>(kNodes));
    // In a straight chain the depth equals the position, so the sorted result must be the input
    // order again.
    for (int i = 0; i < kNodes; ++i)
    {
        ASSERT_EQ(job.list[static_cast<size_t>(i)].iModuleId, i);
        ASSERT_EQ(job.list[static_cast<size_t>(i)].iDepth, i);
    }
}

TEST_F(EngineTest, ParameterNamesAndIds)
{
    CQuorvelParameter& record = Model()->m_pParameters[0];
    ::SetParameterName(record, "Threshold");
    // Names are chosen by the room given. Nine letters do not fit in 8, so the short name is used;
    // 24 or -1, meaning no limit, give the full name; at 4 even the short name is cut to Thre.
    record.m_sShortName = "Thres";
    EXPECT_EQ(m_pEngine->GetParameterName(0, 8), "Thres");
    EXPECT_EQ(m_pEngine->GetParameterName(0, 24), "Threshold");
    EXPECT_EQ(m_pEngine->GetParameterName(0, -1), "Threshold");
    EXPECT_EQ(m_pEngine->GetParameterName(0, 4), "Thre");
    EXPECT_EQ(m_pEngine->GetParameterHostName(0, 8), "Thres");
    EXPECT_EQ(m_pEngine->GetParameterName(99, -1), "-- Invalid parameter --") << "out of range";
    // Only two of the model's five records are listed to the host; the hidden ones are counted by
    // GetModelParameterCount alone.
    EXPECT_EQ(m_pEngine->GetNumParameters(), 2);
    EXPECT_EQ(m_pEngine->GetModelParameterCount(), 5);
    EXPECT_EQ(m_pEngine->GetParameterIdText(1), "sM02");
    EXPECT_EQ(m_pEngine->FindParameterById("sM02"), 1);
    EXPECT_EQ(m_pEngine->FindParameterById("sB03"), -1) << "hidden records are not found";
    EXPECT_EQ(m_pEngine->FindParameterById("sM"), -1);
    EXPECT_EQ(m_pEngine->GetParameterSteps(1), 6);
    EXPECT_EQ(m_pEngine->GetParameterKind(1), 1);
    EXPECT_EQ(m_pEngine->GetParameterId(1), static_cast<int>(PackFourCharId("sM02")));
    EXPECT_TRUE(m_pEngine->CheckParameterAutomatable(0));
    EXPECT_FALSE(m_pEngine->CheckParameterAutomatable(-3));
}

TEST_F(EngineTest, SetParameterRules)
{
    // The raw value 0.65 is kept for the host although the model runs on the step 0.6. The 0.61
    // below falls on that same step, so the call changes nothing and 0.65 remains.
    m_pEngine->SetParameter(1, 0, 0.65f);
    EXPECT_FLOAT_EQ(m_pEngine->GetParameterValue(1), 0.65f);
    m_pEngine->SetParameter(1, 0, 0.61f);
    EXPECT_FLOAT_EQ(m_pEngine->GetParameterValue(1), 0.65f) << "same quantised value: nothing changes";
    m_pEngine->SetParameter(CQuorvelAmp_Synthetic::kParamBypass, 0, 1.0f);
    EXPECT_FLOAT_EQ(m_pEngine->GetParameterValue(CQuorvelAmp_Synthetic::kParamBypass), 0.0f) << "hidden";
    m_pEngine->SetParameter(500, 0, 1.0f);  // ignored

    Model()->m_pParameters[0].m_bResetsState = true;
    quorvel_test::Buffers in(2, 1), out(2, 1);
    // The set-up left a swap pending; it must be out of the way, or the one expected from the
    // parameter below could not be told from it.
    Process(in, out, 1);  // takes the set-up's swap
    ASSERT_FALSE(Model()->IsSwapPending());
    m_pEngine->SetParameter(0, 0, 0.1f);
    EXPECT_TRUE(Model()->IsSwapPending());
    EXPECT_TRUE(m_pEngine->WasStateReset());

    // Unlike SetParameter, the direct call does write a hidden record, and the value reaches the
    // model's array.
    m_pEngine->SetParameterDirect(CQuorvelAmp_Synthetic::kParamBypass, 1.0f);
    EXPECT_FLOAT_EQ(Model()->m_vParameterValues[CQuorvelAmp_Synthetic::kParamBypass], 1.0f);
    m_pEngine->SetParameterByName("Mode", 0.99f);
    EXPECT_FLOAT_EQ(Model()->m_pParameters[1].m_fValue, 1.0f);
    EXPECT_FLOAT_EQ(m_pEngine->GetParameterDefault(CQuorvelAmp_Synthetic::kParamEnable), 1.0f);
}

// A setParameter that met another writer of the same record can leave it
// torn (the raw value of one write, the step of the other); writing the
// latest value again repairs it instead of skipping it as "the same step".
TEST_F(EngineTest, SetParameterRepairsATornRecord)
{
    m_pEngine->SetParameter(1, 0, 0.25f);
    CQuorvelParameter& record = Model()->m_pParameters[1];
    // Builds the torn state by hand: the step belongs to 0.65 while the raw value is still 0.25.
    // Comparing steps alone would skip the next write and leave 0.25 in place.
    record.m_fValue = Quantise(record, 0.65f);
    m_pEngine->SetParameter(1, 0, 0.65f);
    EXPECT_FLOAT_EQ(m_pEngine->GetParameterValue(1), 0.65f);
    EXPECT_FLOAT_EQ(record.m_fValue, Quantise(record, 0.65f));

    m_pEngine->SetParameter(0, 0, 0.4f);
    CQuorvelParameter& resetting = Model()->m_pParameters[0];
    resetting.m_bResetsState = true;
    ASSERT_FALSE(m_pEngine->WasStateReset());
    // Here the raw value is the wrong half, while the step already fits 0.4. The repair has to
    // restore the raw value but must not count as a change, since a change of this parameter
    // resets the model state.
    resetting.m_fRawValue = 0.9f;  // torn on 0.4's step
    m_pEngine->SetParameter(0, 0, 0.4f);
    EXPECT_FLOAT_EQ(m_pEngine->GetParameterValue(0), 0.4f);
    EXPECT_FALSE(m_pEngine->WasStateReset()) << "a repair on the same step is no new setting";
}

TEST_F(EngineTest, TextsThroughTheEngine)
{
    CQuorvelParameter& record = Model()->m_pParameters[0];
    record.m_sUnit = "dB";
    // Two points make a straight line from -60 at 0 to 0 at 1: 0.5 shows as -30.0 and 0.25 as
    // -45.0. Going back, -15 is parsed to 0.75.
    AppendParameterValue(record, 0.0f, -60.0f);
    AppendParameterValue(record, 1.0f, 0.0f);
    record.m_iDecimals = 1;
    m_pEngine->SetParameter(0, 0, 0.5f);
    EXPECT_EQ(m_pEngine->GetParameterLabel(0, 8), "dB");
    EXPECT_EQ(m_pEngine->GetParameterDisplay(0, 10), "-30.0");
    // With room for three characters the text is cut, not rounded or replaced.
    EXPECT_EQ(m_pEngine->GetParameterDisplay(0, 3), "-30");
    EXPECT_EQ(m_pEngine->GetParameterDisplayForValue(0, 10, 0.25f), "-45.0");
    float fValue = -2.0f;
    // The decimal comma is accepted as well as the point.
    EXPECT_TRUE(m_pEngine->ParseParameterText(0, "-15,0", fValue));
    EXPECT_FLOAT_EQ(fValue, 0.75f);
    // -2 lies outside the parameter range, so it shows that a failed parse leaves the caller's
    // variable untouched.
    fValue = -2.0f;
    EXPECT_FALSE(m_pEngine->ParseParameterText(0, "loud", fValue));
    EXPECT_FLOAT_EQ(fValue, -2.0f);
    EXPECT_FALSE(m_pEngine->ParseParameterText(77, "1", fValue));
}

TEST_F(EngineTest, Meters)
{
    EXPECT_EQ(m_pEngine->GetParameterTotal(0), 5);
    EXPECT_EQ(m_pEngine->GetParameterTotal(1), 1);
    EXPECT_EQ(m_pEngine->FindFirstMeterOfKindOne(), 0);
    EXPECT_EQ(m_pEngine->GetMeterName(0, true), "Out");
    EXPECT_EQ(m_pEngine->GetMeterName(1, false), "-- Invalid meter --");
    EXPECT_FLOAT_EQ(m_pEngine->GetMeterValue(0, false), 0.25f);
    EXPECT_FLOAT_EQ(m_pEngine->GetMeterValue(3, false), -1.0f);
    EXPECT_EQ(m_pEngine->GetMeterKind(0, true), 1);
    EXPECT_EQ(m_pEngine->GetMeterKind(2, true), -1);
    EXPECT_TRUE(m_pEngine->IsMeterListed(0));
    m_pEngine->SetMeterValue(0, 0.5f);
    EXPECT_FLOAT_EQ(m_pEngine->GetMeterValueArray()[0], 0.5f);

    // The raw value is changed behind the engine's back; the meter reads it only after the control
    // update has published it.
    Model()->m_pParameters[CQuorvelAmp_Synthetic::kParamMeter].m_fRawValue = 0.9f;
    m_pEngine->RunControlUpdate(false, 0, 0, 1, 0, nullptr);
    EXPECT_FLOAT_EQ(m_pEngine->GetMeterValue(0, true), 0.9f) << "published after the control step";
}

TEST(EngineWithoutModel, NeutralAnswers)
{
    // Without a factory the engine gets no model at all, and the calls below must answer without
    // one.
    CQuorvelEngine::SetModelHolderFactory(nullptr);
    PluginFormatSettings settings;
    CQuorvelEngine engine(0, &settings, 0);
    EXPECT_FALSE(engine.IsSampleRateSupported());
    EXPECT_EQ(engine.GetParameterName(0, -1), "-- Invalid parameter --");
    // The text for a missing parameter also depends on the room: the long form is 23 characters,
    // so 12 gives the medium form and 4 the shortest.
    EXPECT_EQ(engine.GetParameterName(0, 12), "-Invalid-");
    EXPECT_EQ(engine.GetParameterName(0, 4), "INVA");
    EXPECT_EQ(engine.GetNumParameters(), 0);
    EXPECT_EQ(engine.PostModelEvent(1, 2, 3.0f), -1);
    EXPECT_FLOAT_EQ(engine.GetParameterValue(0), -1.0f);
    EXPECT_EQ(engine.GetParameterDisplay(0, 10), "");
    EXPECT_EQ(engine.GetControlInterval(), 256);
    EXPECT_TRUE(engine.GetMeterValueArray().empty());
    EXPECT_EQ(engine.GetModelState().size(), 0u);
    Buffers in(2, 32, 0.5f), out(2, 32, 3.0f);
    // With no model the block leaves the outputs alone, so the 3 stays. That differs from a model
    // that is switched off, where the engine writes zeros.
    engine.ProcessFloat(in.Get(), out.Get(), 32, nullptr, 0, 1.0f, 0, nullptr, nullptr);
    EXPECT_FLOAT_EQ(out.vData[0][0], 3.0f) << "outputs left as they are";
}

TEST_F(EngineTest, EventsReachTheModel)
{
    // Posting only queues the event and returns 0; the model drains it in the next block.
    EXPECT_EQ(m_pEngine->PostModelEvent(3, 4, 5.0f), 0);
    Buffers in(2, 8, 0.0f), out(2, 8);
    Process(in, out, 8);
    EXPECT_EQ(Model()->m_iEventsDrained, 1);
}

TEST_F(EngineTest, TempoTransportPosition)
{
    // A negative tempo means the host gave none: the model gets 120 and the tempo is marked as
    // unknown.
    m_pEngine->SetTempo(-1.0f);
    EXPECT_FLOAT_EQ(Model()->m_fTempo, 120.0f);
    EXPECT_FALSE(m_pEngine->IsTempoKnown());
    m_pEngine->SetTempo(98.5f);
    EXPECT_FLOAT_EQ(Model()->m_fTempo, 98.5f);
    EXPECT_TRUE(m_pEngine->IsTempoKnown());
    m_pEngine->SetPpqPosition(12.5);
    EXPECT_DOUBLE_EQ(Model()->m_dBeatPosition, 12.5);
    m_pEngine->Reset();
    EXPECT_DOUBLE_EQ(Model()->m_dBeatPosition, 12.5) << "a set position survives a reset";
}

TEST_F(EngineTest, ProbeSlots)
{
    ProbeSetting typed;
    typed.set_type(ProbeSetting::PEAK_METER);
    // There are two groups of six slots: the plain probes fill 0 to 5 and the EQ probes 6 to 11. A
    // full group answers -1, even while the other still has room.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(m_pEngine->AddProbe(typed), i);
    EXPECT_EQ(m_pEngine->AddProbe(typed), -1);
    ProbeSetting eq;
    eq.set_type(ProbeSetting::EQ_PROBE);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(m_pEngine->AddProbeAtBlock(true, eq), 6 + i);
    EXPECT_EQ(m_pEngine->AddProbe(eq), -1);

    EXPECT_EQ(m_pEngine->GetProbeData(2).type(), typed.type()) << "the kept setting";
    EXPECT_TRUE(m_pEngine->DestroyProbe(2));
    // The slot is already empty, so a second destroy reports false instead of freeing anything
    // twice.
    EXPECT_FALSE(m_pEngine->DestroyProbe(2));
    EXPECT_EQ(m_pEngine->GetProbeData(2).type(), 0) << "an empty slot reads the default";
    EXPECT_EQ(m_pEngine->GetProbeData(-1).type(), 0);
    EXPECT_FALSE(m_pEngine->DestroyProbe(40));
    // Slot 0 is taken, and a probe already there is not replaced by an add.
    EXPECT_EQ(m_pEngine->AddProbeAtSlot(0, typed), -1);

    ProbeSetting rms;
    rms.set_type(ProbeSetting::RMS_METER);
    // The slot freed above is the first free one in its group, so it is used again.
    EXPECT_EQ(m_pEngine->AddProbe(rms), 2);
    EXPECT_FALSE(m_pEngine->GetSignalMetering()->HasProbe(2)) << "an RMS meter creates nothing";

    // A rate change marks every probe for a rebuild with the new rate.
    m_pEngine->SetSampleRate(96000);
    // Checked before the read below, because reading probe data carries out the waiting rebuild
    // and clears the mark.
    EXPECT_TRUE(m_pEngine->GetSignalMetering()->IsDirty());
    EXPECT_EQ(m_pEngine->GetProbeData(0).sample_rate(), 96000);
    EXPECT_FALSE(m_pEngine->GetSignalMetering()->IsDirty());
}

TEST(SignalMetering, ProbeObjectsWithUseCounts)
{
    struct CountingProbe : IQuorvelProbe
    {
        // Counts living probes through a pointer to the test's own variable, so the count can
        // still be read when the metering and its probes are gone.
        explicit CountingProbe(const ProbeSetting& s, int* piAlive) : setting(s), piAlive(piAlive) { ++*piAlive; }
        ~CountingProbe() override { --*piAlive; }
        void SetupInputs(const ProbeInputMap& m) override { inputs = m; }
        void Feed(float* const*, int, int, int) override {}
        void Analyse() override {}
        ProbeSetting GetData(double) override { return setting; }
        // True asks the metering to rebuild the probe, which is the case here only when the type
        // differs. A new sample rate alone leaves the existing object in place.
        bool ApplyProbeSetting(const ProbeSetting& s, int, int) override { return s.type() != setting.type(); }
        const ProbeSetting& GetSetting() const override { return setting; }
        void Reset() override { ++iResets; }
        ProbeSetting setting;
        ProbeInputMap inputs;
        int* piAlive;
        int iResets = 0;
    };
    // Declared outside the inner block, as the destructors that count it down run when that block
    // ends.
    int iAlive = 0;
    {
        CQuorvelSignalMetering metering;
        metering.SetProbeFactory([&](const ProbeSetting& s, int, int, const BandDataSource&) {
            return std::make_unique<CountingProbe>(s, &iAlive);
        });
        ProbeSetting s;
        s.set_type(ProbeSetting::SPECTRAL_ANALYZER);
        auto* pConfiguration = s.add_configurations();
        pConfiguration->add_inputs(Quorvel::Data::Probe::Configuration::INPUT);
        pConfiguration->add_inputs(Quorvel::Data::Probe::Configuration::CUSTOM_DSP_2);
        pConfiguration->add_inputs(Quorvel::Data::Probe::Configuration::DSP_DATA_11);
        EXPECT_EQ(metering.AddProbe(s), 0);
        EXPECT_EQ(iAlive, 1);
        s.set_sample_rate(5);
        EXPECT_TRUE(metering.SetProbe(0, s));
        EXPECT_EQ(iAlive, 1) << "same type: changed in place";
        s.set_type(ProbeSetting::OSCILLOSCOPE);
        // Probes alive after each step: 1 after the add, 1 after this rebuild, 2 after the second
        // add, 1 after the destroy, and 0 once the metering is gone.
        metering.SetProbe(0, s);
        EXPECT_EQ(iAlive, 1) << "type change: rebuilt, the old one deleted";
        EXPECT_EQ(metering.GetProbeData(0).type(), ProbeSetting::OSCILLOSCOPE);
        metering.AddProbe(s);
        EXPECT_EQ(iAlive, 2);
        EXPECT_TRUE(metering.DestroyProbe(1));
        EXPECT_EQ(iAlive, 1);
    }
    EXPECT_EQ(iAlive, 0) << "the metering deletes its probes";
}

TEST_F(EngineTest, AnalyserModesAndReads)
{
    m_pEngine->SetSampleRate(48000);
    AnalyserSettings settings;
    settings.iMode = 3;
    settings.iPoints = 512;
    settings.iSize = 1024;
    settings.iWindowMode = 1;
    settings.fRise = 0.2f;
    settings.fFallDb = -20.0f;
    settings.fMinHz = 20.0f;
    settings.fMaxHz = 20000.0f;
    // Two channels of 512 points each: the first half of the array belongs to channel 0 and the
    // second to channel 1.
    std::vector<float> vData(1024, 1.0f);
    EXPECT_FALSE(m_pEngine->GetAnalyserData(vData.data(), 0, 0, settings)) << "configures, no frame yet";
    EXPECT_EQ(m_pEngine->GetAnalyserMode(), 3);
    Buffers in(2, 1024), out(2, 1024);
    // The sine goes to channel 0 only, so the two halves of the result tell whether the channels
    // are kept apart.
    for (int i = 0; i < 1024; ++i)
        in.vData[0][static_cast<size_t>(i)] = std::sin(2.0f * std::numbers::pi_v<float> * 1000.0f * i / 48000.0f);
    Process(in, out, 1024);
    ASSERT_TRUE(m_pEngine->GetAnalyserData(vData.data(), 0, 0, settings));
    EXPECT_GT(*std::max_element(vData.begin(), vData.begin() + 512), -60.0f) << "channel 0 heard the sine";
    const auto iPeak1k = std::max_element(vData.begin(), vData.begin() + 512) - vData.begin();
    EXPECT_LT(*std::max_element(vData.begin() + 512, vData.end()), -100.0f) << "channel 1 was silent";

    // Equal settings (rise within 0.01) do not reconfigure; a frame stays readable.
    Process(in, out, 1024);
    // 0.205 is within 0.01 of the configured 0.2, so the frame stays. The 0.23 further down is
    // 0.03 away and does reconfigure.
    settings.fRise = 0.205f;
    EXPECT_TRUE(m_pEngine->GetAnalyserData(vData.data(), 0, 0, settings));
    // Supplies a new frame, so the failed read that follows comes from the reconfiguration and not
    // from a lack of data.
    Process(in, out, 1024);
    settings.fRise = 0.23f;
    EXPECT_FALSE(m_pEngine->GetAnalyserData(vData.data(), 0, 0, settings)) << "reconfigured: frames dropped";

    // Mode 5: the output tap feeds both analysers, only analyser 1 (the
    // second channel) is read. A 5 kHz sine goes to the second channel only:
    // analyser 0 still shows the 1 kHz it heard, analyser 1 peaks higher up.
    settings.iMode = 5;
    m_pEngine->ConfigureAnalysers(settings);
    Buffers high(2, 1024);
    for (int i = 0; i < 1024; ++i)
        high.vData[1][static_cast<size_t>(i)] = std::sin(2.0f * std::numbers::pi_v<float> * 5000.0f * i / 48000.0f);
    Process(high, out, 1024);
    // In this mode only one channel is read, so 512 floats are enough.
    std::vector<float> vOne(512, 1.0f);
    ASSERT_TRUE(m_pEngine->GetAnalyserData(vOne.data(), 0, 0, settings));
    const auto iPeak = std::max_element(vOne.begin(), vOne.end()) - vOne.begin();
    EXPECT_GT(vOne[static_cast<size_t>(iPeak)], -60.0f);
    // The margin of 20 points rules out a peak that merely moved a little; both peaks are
    // positions on the same frequency scale.
    EXPECT_GT(iPeak, iPeak1k + 20) << "the second channel's 5 kHz, not the first's 1 kHz";
}

TEST_F(EngineTest, NoAllocationOrFreeOnTheBlockPath)
{
    AnalyserSettings settings;
    settings.iMode = 6;
    settings.iPoints = 128;
    settings.iSize = 2048;
    settings.iWindowMode = 1;
    settings.fMinHz = 20.0f;
    settings.fMaxHz = 20000.0f;
    m_pEngine->ConfigureAnalysers(settings);
    m_pEngine->SetTempo(100.0f);
    for (int iRate : {44100, 48000, 88200, 96000, 176400, 192000})
    {
        // The switch and the buffers may allocate, so they come before the check; only the block
        // calls are counted, at each rate on its own.
        m_pEngine->SetSampleRate(iRate);
        Buffers in(2, 4096, 0.25f), out(2, 4096), sc(2, 4096, 0.1f);
        m_pEngine->PostModelEvent(1, 0, 0.0f);
        quorvel_test::ScopedAllocationCheck check;
        // The sizes run from a single frame to 4096, four times the engine's block size, then back
        // down. The first block also drains the posted event, so that path is covered too.
        for (int iFrames : {1, 37, 4096, 512, 37})
            m_pEngine->ProcessFloat(in.Get(), out.Get(), iFrames, sc.Get(), 2, 1.0f, 0, nullptr, nullptr);
        EXPECT_EQ(check.Calls(), 0) << iRate;
    }
}

TEST_F(EngineTest, DenormalFlagsAreSetInsideAndRestoredAfter)
{
    struct CsrProbe : CQuorvelAmp_Synthetic
    {
        CsrProbe() : CQuorvelAmp_Synthetic(44100) {}
        // Runs inside the block, which makes it the place to record the flags the model is
        // processed under.
        void ControlUpdate(bool, int, int, int, int, void*) override { uCsr = SetDenormalFlushProbe(); }
        // Setting the flags returns what was in force before, so setting and restoring at once
        // reads them without a lasting change.
        static uint32_t SetDenormalFlushProbe()
        {
            const uint32_t u = SetDenormalFlush();
            RestoreFloatControl(u);
            return u;
        }
        uint32_t uCsr = 0;
    };
    auto* pHolder = m_pEngine->GetCurrentHolderOrNull();
    pHolder->m_vModels.clear();
    pHolder->m_pModel = nullptr;
    pHolder->AdoptModel(std::make_unique<CsrProbe>());
    m_pEngine->SetChannelCounts(2, 2);
    const uint32_t uBefore = SetDenormalFlush();
    // Starts the block with both bits of the mask cleared. Otherwise the flags could already be
    // set and the test would show nothing.
    RestoreFloatControl(uBefore & ~0x8040u);
    Buffers in(2, 16), out(2, 16);
    Process(in, out, 16);
    EXPECT_EQ(static_cast<CsrProbe*>(pHolder->GetModel())->uCsr & 0x8040u, 0x8040u);
    const uint32_t uAfter = SetDenormalFlush();
    EXPECT_EQ(uAfter & 0x8040u, 0u) << "the host's setting is restored";
    // Puts back what the thread had before the test, which also undoes the read just above.
    RestoreFloatControl(uBefore);
}

TEST(EngineRegistry, CountAndLastEngineHook)
{
    // Static so that the lambda needs no capture and can serve as a plain function; it is set to 0
    // on each run because it outlives the test.
    static int s_iHookCalls = 0;
    s_iHookCalls = 0;
    CQuorvelEngine::SetLastEngineHook([] { ++s_iHookCalls; });
    // Other engines may be alive when the test starts, so the counts are taken relative to this
    // base.
    const int iBase = CQuorvelEngine::GetEngineCount();
    PluginFormatSettings settings;
    auto pA = std::make_unique<CQuorvelEngine>(0, &settings, 0);
    auto pB = std::make_unique<CQuorvelEngine>(0, &settings, 0);
    EXPECT_EQ(CQuorvelEngine::GetEngineCount(), iBase + 2);
    pA.reset();
    EXPECT_EQ(s_iHookCalls, 0);
    pB.reset();
    EXPECT_EQ(CQuorvelEngine::GetEngineCount(), iBase);
    // The hook is called when the count reaches zero, not at each destruction, so it can be
    // expected only if no other engine existed.
    EXPECT_EQ(s_iHookCalls, iBase == 0 ? 1 : 0);
    CQuorvelEngine::SetLastEngineHook(nullptr);
}

TEST(EngineRegistry, DestroyingDeletesEveryHolder)
{
    static int s_iDeleted = 0;
    // A local class cannot use ordinary locals of the function around it, so its destructor counts
    // in a static variable.
    struct CountingHolder : CQuorvelKavrin_Synthetic
    {
        using CQuorvelKavrin_Synthetic::CQuorvelKavrin_Synthetic;
        ~CountingHolder() override { ++s_iDeleted; }
    };
    // The factory returns a bare pointer and the engine takes ownership of the holder.
    CQuorvelEngine::SetModelHolderFactory([](int iRate, int) -> CQuorvelKavrin* { return new CountingHolder(iRate); });
    {
        PluginFormatSettings settings;
        CQuorvelEngine engine(0, &settings, 0);
        for (int iRate : {48000, 96000, 192000})
            engine.SetSampleRate(iRate);
        // Reset at the very end of the block, so that only the holders deleted by the engine's
        // destructor are counted: 44.1 kHz from the construction and the three rates above, 4 in
        // all.
        s_iDeleted = 0;
    }
    EXPECT_EQ(s_iDeleted, 4);
    CQuorvelEngine::SetModelHolderFactory(nullptr);
}

TEST_F(EngineTest, ProcessDoubleRunsTheDoubleDriverAndClearsWhenOff)
{
    // The outputs start at 7, so both the processed block and the later zeros must have been
    // written.
    std::vector<double> vIn0(300, 0.5), vIn1(300, 0.5), vOut0(300, 7.0), vOut1(300, 7.0);
    double* apIn[2] = {vIn0.data(), vIn1.data()};
    double* apOut[2] = {vOut0.data(), vOut1.data()};
    m_pEngine->ProcessDouble(apIn, apOut, 300, nullptr, 0, 1.0, 0, nullptr, nullptr);
    EXPECT_EQ(Model()->m_aiLogKind[0], 2) << "the control grid runs for doubles too";
    m_pEngine->SetModelOff(true);
    m_pEngine->ProcessDouble(apIn, apOut, 300, nullptr, 0, 1.0, 0, nullptr, nullptr);
    // The first frame of one channel and the last of the other show that both were cleared over
    // their full length.
    EXPECT_DOUBLE_EQ(vOut0[0], 0.0);
    EXPECT_DOUBLE_EQ(vOut1[299], 0.0);
}

TEST_F(EngineTest, PatchNodesFromTheCommandMessage)
{
    Quorvel::Command::Plugin::SetPatchNodes command;
    auto* pSource = command.add_patch_forward_nodes();
    pSource->set_module_id(1);
    auto* pSink = command.add_patch_forward_nodes();
    pSink->set_module_id(2);
    // A negative id is no input: it is skipped when the records are built, so the sink ends up
    // with one input, module 1.
    pSink->add_modules_to_use_output_from(-1);
    pSink->add_modules_to_use_output_from(1);
    pSink->set_is_output(true);
    m_pEngine->SetPatchNodes(command.patch_forward_nodes());
    ASSERT_EQ(m_pEngine->GetPatchForwardNodes().size(), 2u);
    quorvel_test::Buffers in(2, 8), out(2, 8);
    Process(in, out, 8);
    // The first block of a new engine moves the active buffer from 0 to 1. The records there are
    // sorted by depth, so the sink with depth 1 stands second, and its output mark came along from
    // the message.
    const PatchNodeList& list = m_pEngine->GetPatchNodeBuffers()[1];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].iModuleId, 2);
    EXPECT_EQ(list[1].iInputCount, 1);
    EXPECT_EQ(list[1].aiInputs[0], 1);
    EXPECT_TRUE(list[1].bIsOutput);
    EXPECT_EQ(list[1].iDepth, 1);
}
