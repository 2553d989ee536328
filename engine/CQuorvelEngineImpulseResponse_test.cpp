// The engine's impulse-response modes: -1 (every module) loads nothing; 0
// runs the loader into the next slot and hands it to the model; 1 hands the
// raw arrays over. Bad records are refused and change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "engine/CQuorvelEngine.h"
#include "engine/ImpulseResponseLoader.h"
#include "engine/QuorvelEngineConfig.h"
#include "engine/testing/AllocationHook.h"
#include "engine/testing/SyntheticModel.h"
#include "engine/testing/TestBuffers.h"
#include "platform/CQuorvelOS.h"

namespace
{

// The record of -5977: interleaved samples, channel count and rate.
struct IRRecord
{
    // The body takes the sample pointer and count from the member, after the argument has been
    // moved into it. The pointers in apArrays refer to this very object, so a record must stay
    // where it was built: a copy would still point at the original's fields.
    IRRecord(std::vector<float> vSamplesIn, float fChannelsIn, float fRateIn)
        : vSamples(std::move(vSamplesIn)), fChannels(fChannelsIn), fRate(fRateIn)
    {
        apArrays[0] = vSamples.data();
        aiLengths[0] = static_cast<int>(vSamples.size());
    }
    std::vector<float> vSamples;
    float fChannels;
    float fRate;
    float* apArrays[3] = {nullptr, &fChannels, &fRate};
    // Lengths count the floats in each array: the samples, then one float each for the channel
    // count and the rate. iCount is kept apart so a test can spoil the count alone.
    int aiLengths[3] = {0, 1, 1};
    int iCount = 3;
};

// Gives n zeros with f at index i, which must be below n. With a single non-zero sample, a test
// can say exactly where it must land in the loader's result.
std::vector<float> ImpulseAt(size_t n, size_t i, float f)
{
    std::vector<float> v(n, 0.0f);
    v[i] = f;
    return v;
}

// The holder factory is static state of the engine class, so it is installed before an engine is
// built and cleared once the engine is gone. Each test picks its mode through Make.
class EngineImpulseResponses : public ::testing::Test
{
protected:
    void SetUp() override { CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_Synthetic::Create); }
    void TearDown() override
    {
        // The engine goes first, while the factory it was built with is still installed; TearDown
        // also works when a test never called Make.
        m_pEngine.reset();
        CQuorvelEngine::SetModelHolderFactory(nullptr);
    }
    // Builds the engine in the given mode with two channels in and out. It processes no block, so
    // whatever the construction handed over is still pending on return.
    CQuorvelEngine& Make(int iMode)
    {
        m_pEngine = std::make_unique<CQuorvelEngine>(0, &m_Settings, 0, iMode);
        m_pEngine->SetChannelCounts(2, 2);
        return *m_pEngine;
    }
    // Looked up on each call, because a rate switch puts another model in place. It needs a
    // current holder, so Make must have run.
    CQuorvelAmp* Model() { return m_pEngine->GetCurrentHolderOrNull()->GetModel(); }
    // Runs one 64-frame block. A pending hand-over is taken by the model only here, so tests
    // choose with this call when the audio side moves to the new slot.
    void Block()
    {
        quorvel_test::Buffers in(2, 64, 0.25f), out(2, 64);
        m_pEngine->ProcessFloat(in.Get(), out.Get(), 64, nullptr, 0, 1.0f, 0, nullptr, nullptr);
    }
    void Load(IRRecord& r) { m_pEngine->LoadImpulseResponses(r.apArrays, r.aiLengths, r.iCount); }
    // Dereferences the engine's pointer, which is null in mode -1, so only tests in modes 0 and 1
    // may use it.
    const ImpulseResponseBuffers& Buffers() { return *m_pEngine->GetImpulseResponseBuffers(); }

    PluginFormatSettings m_Settings;
    std::unique_ptr<CQuorvelEngine> m_pEngine;
};

} // namespace

TEST_F(EngineImpulseResponses, ModulesLeaveTheLoaderOff)
{
    if (QuorvelEngineConfig::kSwitchedOn)
        GTEST_SKIP() << "the switched-on tree turns the loader on";
    EXPECT_EQ(QuorvelEngineConfig::kImpulseResponseMode, -1);
    EXPECT_EQ(QuorvelEngineConfig::kImpulseResponseCapacity, 0);
    // The mode argument is left out here, so this reads the mode an engine takes by default.
    EXPECT_EQ(CQuorvelEngine(0, &m_Settings, 0).GetImpulseResponseMode(), -1);
}

TEST_F(EngineImpulseResponses, ModeMinusOneAllocatesAndLoadsNothing)
{
    CQuorvelEngine& engine = Make(-1);
    EXPECT_EQ(engine.GetImpulseResponseBuffers(), nullptr);
    IRRecord r(ImpulseAt(256, 20, 0.5f), 1.0f, 44100.0f);
    {
        // The record above is built before the check starts, so its own vectors are not counted
        // against the engine.
        quorvel_test::ScopedAllocationCheck check;
        Load(r);
        // Null pointers with a count of 7 must be harmless as well: in this mode nothing may be
        // read from the arguments.
        engine.LoadImpulseResponses(nullptr, nullptr, 7);
        EXPECT_EQ(check.Calls(), 0);
    }
    EXPECT_FALSE(Model()->IsImpulseResponsePending());
    EXPECT_EQ(engine.GetImpulseResponseCount(), 0);
    EXPECT_EQ(engine.GetImpulseResponseLengths(), nullptr);
    EXPECT_EQ(engine.GetImpulseResponseArrays(), nullptr);
}

TEST_F(EngineImpulseResponses, ConstructionLoadsTheUnitImpulseForTheFirstRate)
{
    CQuorvelEngine& engine = Make(0);
    // The stored input: a unit impulse at sample 63 of 128, mono, 44.1 kHz.
    ASSERT_EQ(engine.GetImpulseResponseCount(), 3);
    EXPECT_EQ(engine.GetImpulseResponseLengths()[0], 128);
    EXPECT_EQ(engine.GetImpulseResponseArrays()[0][63], 1.0f);
    EXPECT_EQ(engine.GetImpulseResponseArrays()[1][0], 1.0f);
    EXPECT_EQ(engine.GetImpulseResponseArrays()[2][0], 44100.0f);
    // The first rate switch ran the loader into slot 1 and handed it over.
    EXPECT_EQ(Buffers().GetCurrentSlot(), 1);
    EXPECT_EQ(Buffers().GetSlotResult(1), 6);
    // That is 259 floats in array 0. The loads in the tests below give the input length plus 130
    // when no resampling is needed, for example 300 + 130 = 430.
    EXPECT_EQ(Buffers().GetSlotLengths(1)[0], 129 + 65 + 65);
    EXPECT_EQ(Buffers().GetSlotArrays(1)[0][0], 1.0f);  // sample 63 reversed to 0
    // Slot 0 keeps its initial record.
    EXPECT_EQ((std::array<int32_t, 6>{128, 128, 1, 1, 1, 1}), Buffers().GetSlotLengths(0));
    EXPECT_TRUE(Model()->IsImpulseResponsePending());
    // One block is enough: the pending flag drops and the model now holds slot 1, the one the
    // construction filled.
    Block();
    EXPECT_FALSE(Model()->IsImpulseResponsePending());
    EXPECT_EQ(Model()->GetHeldImpulseResponseSlot(), 1);
}

TEST_F(EngineImpulseResponses, LoadFillsTheNextSlotAndTheModelTakesIt)
{
    CQuorvelEngine& engine = Make(0);
    // Lets the model take slot 1 from the construction first, so the load below has to go to slot
    // 0.
    Block();
    IRRecord r(ImpulseAt(300, 14, 0.5f), 1.0f, 44100.0f);
    Load(r);
    ASSERT_EQ(Buffers().GetCurrentSlot(), 0);
    EXPECT_TRUE(Model()->IsImpulseResponsePending());
    const CQuorvelAmp::ImpulseResponseSlot& handed = Model()->GetImpulseResponseSlot(0);
    // The slot handed to the model is compared with the buffers' own slot, arrays and lengths
    // alike, before its contents are checked.
    EXPECT_EQ(handed.apArrays, Buffers().GetSlotArrays(0));
    EXPECT_EQ(handed.aiLengths, Buffers().GetSlotLengths(0));
    EXPECT_EQ(handed.iResult, 6);
    EXPECT_EQ(handed.aiLengths[0], 300 + 65 + 65);
    // The loader reverses the head around index 63: input sample 14 lands at 63 - 14 = 49, just as
    // sample 63 landed at 0 in the construction's response.
    EXPECT_EQ(handed.apArrays[0][63 - 14], 0.5f);
    // The slot the audio thread holds was not touched.
    EXPECT_EQ(Buffers().GetSlotLengths(1)[0], 129 + 65 + 65);
    EXPECT_EQ(Model()->GetHeldImpulseResponseSlot(), 1);
    Block();
    EXPECT_EQ(Model()->GetHeldImpulseResponseSlot(), 0);
    // The getters answer the stored input.
    EXPECT_EQ(engine.GetImpulseResponseLengths()[0], 300);
    // The stored input is kept unreversed, so the peak is still at 14 here while the slot has it
    // at 49.
    EXPECT_EQ(engine.GetImpulseResponseArrays()[0][14], 0.5f);
}

TEST_F(EngineImpulseResponses, TwoLoadsWithoutABlockLeaveTheSecond)
{
    Make(0);
    Block();
    IRRecord first(ImpulseAt(300, 14, 0.5f), 1.0f, 44100.0f);
    IRRecord second(ImpulseAt(500, 14, -0.25f), 1.0f, 44100.0f);
    Load(first);
    // No block ran between the loads, so slot 0 was never taken. Moving on to the next slot would
    // overwrite slot 1, which the audio side is still holding.
    Load(second);
    // The untaken hand-over was withdrawn and its slot rewritten; the held
    // slot 1 stays as it was.
    EXPECT_EQ(Buffers().GetCurrentSlot(), 0);
    EXPECT_EQ(Buffers().GetSlotLengths(0)[0], 500 + 65 + 65);
    EXPECT_EQ(Buffers().GetSlotArrays(0)[0][63 - 14], -0.25f);
    EXPECT_EQ(Buffers().GetSlotLengths(1)[0], 129 + 65 + 65);
    Block();
    EXPECT_EQ(Model()->GetHeldImpulseResponseSlot(), 0);
    EXPECT_EQ(Model()->GetImpulseResponseSlot(0).aiLengths[0], 500 + 65 + 65);
}

TEST_F(EngineImpulseResponses, RateSwitchReloadsForTheNewModel)
{
    CQuorvelEngine& engine = Make(0);
    Block();
    IRRecord r(ImpulseAt(256, 14, 0.5f), 1.0f, 44100.0f);
    Load(r);
    Block();
    // Kept only to compare addresses: the switch below must bring in a different model, and that
    // one must get its own response.
    CQuorvelAmp* pOld = Model();
    engine.SetSampleRate(96000);  // base rate 48 kHz: the 44.1 kHz response is resampled
    ASSERT_NE(Model(), pOld);
    // Slots so far: 1 from the construction, 0 from the load, and 1 again from the reload at the
    // switch.
    EXPECT_EQ(Buffers().GetCurrentSlot(), 1);
    EXPECT_TRUE(Model()->IsImpulseResponsePending());
    ImpulseResponseSet expected;
    std::string sError;
    // Runs the loader directly on the same samples at the new rate. Both results come from the
    // same computation, so lengths and floats can be compared exactly.
    ASSERT_TRUE(ComputeImpulseResponseSet(96000, r.vSamples.data(), 256, 1, 44100.0f, false, false, expected, sError));
    EXPECT_EQ(Buffers().GetSlotLengths(1)[0], static_cast<int32_t>(expected.vArrays[0].size()));
    EXPECT_EQ(Buffers().GetSlotLengths(1)[0], 278 + 65 + 65);  // int(48000 / 44100 * 256)
    EXPECT_EQ(std::vector<float>(Buffers().GetSlotArrays(1)[2], Buffers().GetSlotArrays(1)[2] + 136),
              std::vector<float>(expected.vArrays[2].begin(), expected.vArrays[2].begin() + 136));
    engine.SetSampleRate(96000);  // no switch, no reload
    EXPECT_EQ(Buffers().GetCurrentSlot(), 1);
}

TEST_F(EngineImpulseResponses, BadRecordsAreRefusedAndChangeNothing)
{
    CQuorvelEngine& engine = Make(0);
    Block();
    IRRecord good(ImpulseAt(300, 14, 0.5f), 1.0f, 44100.0f);
    // No block follows, so this response stays pending in slot 0. That is the state each bad
    // record below must leave as it is.
    Load(good);
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    // Each case spoils one property of an otherwise valid record. The case beyond the input limit
    // claims far more samples than its vector holds, so the length has to be refused before any
    // sample is read.
    const struct
    {
        const char* szWhat;
        void (*Spoil)(IRRecord&);
    } cases[] = {
        {"two arrays", [](IRRecord& r) { r.iCount = 2; }},
        {"four arrays", [](IRRecord& r) { r.iCount = 4; }},
        {"no samples array", [](IRRecord& r) { r.apArrays[0] = nullptr; }},
        {"no rate array", [](IRRecord& r) { r.apArrays[2] = nullptr; }},
        {"negative count", [](IRRecord& r) { r.aiLengths[0] = -2; }},
        {"beyond the input limit",
         [](IRRecord& r) { r.aiLengths[0] = QuorvelEngineConfig::kImpulseResponseLoaderInputLimit + 2; }},
        {"empty channel count", [](IRRecord& r) { r.aiLengths[1] = 0; }},
        {"three channels", [](IRRecord& r) { r.fChannels = 3.0f; }},
        {"half a channel", [](IRRecord& r) { r.fChannels = 1.5f; }},
        {"rate zero", [](IRRecord& r) { r.fRate = 0.0f; }},
        {"negative rate", [](IRRecord& r) { r.fRate = -48000.0f; }},
        {"rate NaN", [](IRRecord& r) { r.fRate = std::numeric_limits<float>::quiet_NaN(); }},
        {"rate infinite", [](IRRecord& r) { r.fRate = std::numeric_limits<float>::infinity(); }},
        {"rate beyond int", [](IRRecord& r) { r.fRate = 1e12f; }},
        {"NaN sample", [](IRRecord& r) { r.vSamples[7] = std::numeric_limits<float>::quiet_NaN(); }},
        {"nothing to align", [](IRRecord& r) { r.aiLengths[0] = 0; }},  // aligning is on below
    };
    (void)kNaN;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szWhat);
        // Built anew for each case so that spoilings do not add up. Its length, peak, position and
        // rate differ from the good record's, so anything that leaked through would show below.
        IRRecord bad(ImpulseAt(400, 30, 0.9f), 1.0f, 48000.0f);
        c.Spoil(bad);
        const std::string sWhat = c.szWhat;
        // An empty sample array is refused only when there is something to align, so the
        // preference has to be on disk before the load. The case is last in the table, so the
        // others run before this file is written.
        if (sWhat == "nothing to align")
        {
            CQuorvelOS os;
            const std::string sPath = os.provider->GetPreferencesFilePath("Kavrin", "txt");
            std::filesystem::create_directories(std::filesystem::path(sPath).parent_path());
            std::ofstream(sPath) << R"({"AssetType": "QuorvelPreferencesFile", "FileFormatVersion": 1, )"
                                    R"("Preferences": {"LOADIR_ALIGNS_IRS": true}})";
        }
        Load(bad);
        EXPECT_FALSE(Buffers().GetLastError().empty());
        EXPECT_EQ(Buffers().GetCurrentSlot(), 0);
        EXPECT_EQ(Buffers().GetSlotLengths(0)[0], 300 + 65 + 65);
        EXPECT_EQ(Buffers().GetSlotArrays(0)[0][63 - 14], 0.5f);
        EXPECT_EQ(Model()->GetImpulseResponseSlot(0).aiLengths[0], 300 + 65 + 65);
        EXPECT_TRUE(Model()->IsImpulseResponsePending());  // the earlier hand-over still waits
        // The stored input must change only with a load that succeeds; the getters still answer
        // the good record's 300 samples at 44.1 kHz.
        EXPECT_EQ(engine.GetImpulseResponseLengths()[0], 300);
        EXPECT_EQ(engine.GetImpulseResponseArrays()[0][14], 0.5f);
        EXPECT_EQ(engine.GetImpulseResponseArrays()[2][0], 44100.0f);
    }
    // Either pointer may be null while the count looks right; both calls must return without
    // touching a slot.
    engine.LoadImpulseResponses(nullptr, good.aiLengths, 3);
    engine.LoadImpulseResponses(good.apArrays, nullptr, 3);
    EXPECT_EQ(Buffers().GetCurrentSlot(), 0);
}

TEST_F(EngineImpulseResponses, ResultsLargerThanTheBuffersAreRefused)
{
    // A small capacity in place of the engine's.
    ImpulseResponseBuffers buffers(0, 2000, 5000);
    // The buffers are used here without an engine, so the test passes the model and the rate to
    // Load itself.
    CQuorvelAmp_Synthetic model(44100);
    IRRecord fits(ImpulseAt(600, 14, 0.5f), 1.0f, 44100.0f);
    // 600 samples give 730 head floats, which fit. The first load goes to slot 1 and stays
    // pending, as no block runs.
    ASSERT_TRUE(buffers.Load(&model, 44100, fits.apArrays, fits.aiLengths, 3)) << buffers.GetLastError();
    ASSERT_EQ(buffers.GetCurrentSlot(), 1);
    IRRecord big(ImpulseAt(2000, 14, 0.5f), 1.0f, 44100.0f);  // 2130 head floats
    // This record is well formed and only its result is too large, so the refusal must still leave
    // the slot, the pending hand-over and the stored input of 600 samples unchanged.
    EXPECT_FALSE(buffers.Load(&model, 44100, big.apArrays, big.aiLengths, 3));
    EXPECT_NE(buffers.GetLastError().find("does not fit"), std::string::npos);
    EXPECT_EQ(buffers.GetCurrentSlot(), 1);
    EXPECT_EQ(model.GetImpulseResponseSlot(1).aiLengths[0], 600 + 65 + 65);
    EXPECT_TRUE(model.IsImpulseResponsePending());
    EXPECT_EQ(buffers.GetInputLengths()[0], 600);
}

TEST_F(EngineImpulseResponses, ModeOneHandsTheRawArraysOver)
{
    CQuorvelEngine& engine = Make(1);
    ASSERT_NE(engine.GetImpulseResponseBuffers(), nullptr);
    // The initial record of slot 0 in mode 1: no samples, and -1 at the start of array 5.
    // Construction loads nothing in this mode, so slot 0 is current until the first load.
    EXPECT_EQ(Buffers().GetSlotArrays(0)[5][0], -1.0f);
    EXPECT_EQ(Buffers().GetSlotLengths(0)[0], 0);
    EXPECT_FALSE(Model()->IsImpulseResponsePending());  // no reload in mode 1
    // Two arrays of different lengths, with no channel count or rate. Mode 0 would refuse such a
    // record, but mode 1 passes the arrays on unchanged.
    std::vector<float> vLeft = {0.1f, 0.2f}, vRight = {0.3f};
    float* apArrays[2] = {vLeft.data(), vRight.data()};
    int aiLengths[2] = {2, 1};
    engine.LoadImpulseResponses(apArrays, aiLengths, 2);
    EXPECT_EQ(Buffers().GetCurrentSlot(), 1);
    // The result is the number of arrays handed in, 2 here, where a load in mode 0 gives 6.
    EXPECT_EQ(Buffers().GetSlotResult(1), 2);
    EXPECT_EQ(Buffers().GetSlotArrays(1)[1][0], 0.3f);
    EXPECT_EQ(Model()->GetImpulseResponseSlot(1).aiLengths[0], 2);
    EXPECT_TRUE(Model()->IsImpulseResponsePending());
    engine.SetSampleRate(48000);
    // A reload would have moved on to slot 0; staying at 1 shows that the rate switch left the
    // response alone.
    EXPECT_EQ(Buffers().GetCurrentSlot(), 1);
}
