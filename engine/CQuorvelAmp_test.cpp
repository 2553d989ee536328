/*
 * Drives the amp engine with a small synthetic model and checks set-up, the event queue, the block
 * driver and the model holder. The driver cuts a host block into sub-blocks at a fixed control
 * grid, and the model logs what it is asked to do: kind 0 is an audio sub-block with its frame
 * count, 1 a control step, 2 a control step that takes a pending reset. Most driver checks compare
 * that log, so a test that looks at one later block first sets m_iLogCount to 0. Set-up leaves a
 * reset pending, which the next processed block takes.
 */
#include "engine/CQuorvelAmp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/CQuorvelKavrin.h"
#include "engine/CQuorvelSignalMetering.h"
#include "engine/testing/AllocationHook.h"
#include "engine/testing/TestBuffers.h"
#include "engine/testing/SyntheticModel.h"

namespace
{

using quorvel_test::Buffers;


// The model comes back with its reset still pending, so its first block opens with a kind 2 step
// and a one-frame sub-block. Tests that need a plain running grid process one frame first.
std::unique_ptr<CQuorvelAmp_Synthetic> MakeModel(int iRate = 44100, int iIn = 2, int iOut = 2)
{
    auto pModel = std::make_unique<CQuorvelAmp_Synthetic>(iRate, iIn, iOut);
    pModel->SetupParameters();
    pModel->SetHostChannelCounts(2, 2);
    return pModel;
}

// Feeds one block of a constant value and drops the output. The buffers are created on each call,
// so a check that counts allocations has to build its own beforehand.
void RunFrames(CQuorvelAmp& model, int iFrames, int iIn = 2, int iOut = 2, float fValue = 0.5f)
{
    Buffers in(iIn, iFrames, fValue), out(iOut, iFrames);
    model.RunBlockFloat(in.Get(), out.Get(), iFrames, nullptr, 0, 1.0f, 0, nullptr, nullptr);
}

// The positions (in samples since the first block) of the control steps.
std::vector<int64_t> ControlPositions(const CQuorvelAmp_Synthetic& model)
{
    std::vector<int64_t> v;
    int64_t iPos = 0;
    // Only audio entries move the position; any other kind is a control step at the current one. A
    // log of 2, 0 (1 frame), 0 (255 frames), 1 gives the positions 0 and 256. The log must reach
    // back to the first block, or the positions are relative to where it was cleared.
    for (int k = 0; k < model.m_iLogCount; ++k)
    {
        if (model.m_aiLogKind[k] == 0)
            iPos += model.m_aiLogValue[k];
        else
            v.push_back(iPos);
    }
    return v;
}

} // namespace

TEST(CQuorvelAmp, SetupBindsValuesMetersAndSpecialRecords)
{
    auto pModel = MakeModel();
    EXPECT_EQ(pModel->m_iControlInterval, 256);
    EXPECT_EQ(pModel->m_iVisibleParameterCount, 2);
    EXPECT_EQ(pModel->m_iBypassIndex, CQuorvelAmp_Synthetic::kParamBypass);
    EXPECT_EQ(pModel->m_iEnableIndex, CQuorvelAmp_Synthetic::kParamEnable);
    EXPECT_EQ(pModel->m_iSmoothBypassIndex, -1);
    ASSERT_EQ(pModel->m_iMeterCount, 1);
    EXPECT_EQ(pModel->GetMeter(0)->m_sName, "Out");
    EXPECT_EQ(pModel->GetMeter(0)->m_iKind, 1);
    EXPECT_FLOAT_EQ(pModel->GetMeter(0)->ReadMeter(), 0.25f);
    EXPECT_EQ(pModel->GetMeter(1), nullptr);
    EXPECT_EQ(pModel->GetMeter(-1), nullptr);

    // Writing through the parameter record must show up in the model's own value array, which
    // proves that set-up bound the two together.
    SetValue(pModel->m_pParameters[CQuorvelAmp_Synthetic::kParamGain], 0.5f);
    EXPECT_FLOAT_EQ(pModel->m_vParameterValues[CQuorvelAmp_Synthetic::kParamGain], 0.5f);
    EXPECT_EQ(pModel->GetVisibleParameter(1), &pModel->m_pParameters[1]);
    EXPECT_EQ(pModel->GetVisibleParameter(2), nullptr);
    EXPECT_TRUE(pModel->IsSwapPending()) << "set-up ends with a reset";
}

// The plain base model has no bypass or enable record, so the indices stay -1. Bypass must still
// work as a state of the model, and a missing enable record counts as enabled.
TEST(CQuorvelAmp, ModelWithoutSpecialRecords)
{
    CQuorvelAmp model;
    model.m_iSampleRate = 44100;
    model.SetupParameters();
    EXPECT_EQ(model.m_iBypassIndex, -1);
    EXPECT_EQ(model.m_iEnableIndex, -1);
    EXPECT_EQ(model.m_iSmoothBypassIndex, -1);
    model.SetBypass(true);
    EXPECT_TRUE(model.IsBypassed());
    EXPECT_TRUE(model.IsEnabled());
    EXPECT_FALSE(model.IsIdle());
}

TEST(CQuorvelAmp, BypassAndOffDecideTheRunModeElement)
{
    auto pModel = MakeModel();
    // Reads the element afresh on each call, so every check sees what the latest setter wrote.
    auto RunMode = [&] { return *static_cast<int32_t*>(pModel->m_aValueTables[1].GetItemPointer(0)); };
    pModel->SetBypass(true);
    pModel->SetOff(true);
    // With both flags on, the order of the calls decides: bypass before off gives 1, off before
    // bypass gives 3 below. Both flags are cleared in between so that the second order starts from
    // neither.
    EXPECT_EQ(RunMode(), 1);
    pModel->SetOff(false);
    pModel->SetBypass(false);
    pModel->SetOff(true);
    pModel->SetBypass(true);
    EXPECT_EQ(RunMode(), 3);
    // SetBypass also writes the bypass parameter, so the record and the bound value array follow
    // the flag in both directions.
    EXPECT_FLOAT_EQ(pModel->m_pParameters[CQuorvelAmp_Synthetic::kParamBypass].m_fValue, 1.0f);
    pModel->SetBypass(false);
    pModel->SetOff(false);
    EXPECT_EQ(RunMode(), 0);
    EXPECT_FLOAT_EQ(pModel->m_vParameterValues[CQuorvelAmp_Synthetic::kParamBypass], 0.0f);
}

TEST(CQuorvelAmp, TempoUnknownMeans120)
{
    auto pModel = MakeModel();
    pModel->SetTempo(90.0f);
    EXPECT_FLOAT_EQ(pModel->m_fTempo, 90.0f);
    EXPECT_TRUE(pModel->m_bTempoKnown.load());
    // A negative tempo stands for a host that gave none. The value falls back to 120 so that
    // tempo-based code has a usable number, while the separate flag keeps the fact that it was not
    // supplied.
    pModel->SetTempo(-1.0f);
    EXPECT_FLOAT_EQ(pModel->m_fTempo, 120.0f);
    EXPECT_FALSE(pModel->m_bTempoKnown.load());
}

TEST(CQuorvelAmp, EventQueueHolds99AndDrainsOldestFirst)
{
    auto pModel = MakeModel();
    for (int i = 0; i < 99; ++i)
    {
        ModelEvent e;
        e.iValue = i;
        EXPECT_TRUE(pModel->WriteEvents(&e, 1));
    }
    ModelEvent e;
    e.iValue = 99;
    EXPECT_FALSE(pModel->WriteEvents(&e, 1)) << "the 100th event is dropped";
    // PostEvent's return value does not reveal a lost event; WriteEvents is the call that reports
    // a full queue with false.
    EXPECT_EQ(pModel->PostEvent(7, 8, 9.0f), 0) << "a full queue still answers 0";
    // Exactly 99 come out, so neither the refused write nor the post to the full queue replaced an
    // older event.
    ASSERT_EQ(pModel->DrainEvents(), 99);
    for (int i = 0; i < 99; ++i)
        EXPECT_EQ(pModel->m_aEventScratch[i].iValue, i);
    pModel->PostEvent(5, 6, 0.5f);
    ASSERT_EQ(pModel->DrainEvents(), 1);
    EXPECT_EQ(pModel->m_aEventScratch[0].iWord, 6);
    EXPECT_FLOAT_EQ(pModel->m_aEventScratch[0].fAmount, 0.5f);
}

// 99 events written after 60 were drained fill the ring's end and wrap to its
// start: the drain must join the two spans in order, every field intact.
TEST(CQuorvelAmp, EventDrainJoinsTheWrappedSpansInOrder)
{
    auto pModel = MakeModel();
    // Writing and draining 60 events moves the ring's read and write positions forward, so the
    // next 99 cannot lie in one unbroken span.
    std::vector<ModelEvent> vFirst(60);
    ASSERT_TRUE(pModel->WriteEvents(vFirst.data(), 60));
    ASSERT_EQ(pModel->DrainEvents(), 60);
    std::vector<ModelEvent> vEvents(99);
    for (int i = 0; i < 99; ++i)
    {
        vEvents[static_cast<size_t>(i)].iValue = 1000 + i;
        // A value above 32 bits shows up a copy that cuts the word short. The amounts are
        // multiples of a quarter, which a float holds exactly, so the drain can be compared with
        // plain equality.
        vEvents[static_cast<size_t>(i)].iWord = (int64_t(1) << 40) + i;
        vEvents[static_cast<size_t>(i)].fAmount = 0.25f * static_cast<float>(i);
    }
    ASSERT_TRUE(pModel->WriteEvents(vEvents.data(), 99)) << "99 fit after a drain";
    ModelEvent extra;
    EXPECT_FALSE(pModel->WriteEvents(&extra, 1));
    ASSERT_EQ(pModel->DrainEvents(), 99);
    for (int i = 0; i < 99; ++i)
    {
        EXPECT_EQ(pModel->m_aEventScratch[i].iValue, 1000 + i) << i;
        EXPECT_EQ(pModel->m_aEventScratch[i].iWord, (int64_t(1) << 40) + i) << i;
        EXPECT_EQ(pModel->m_aEventScratch[i].fAmount, 0.25f * static_cast<float>(i)) << i;
    }
    EXPECT_EQ(pModel->DrainEvents(), 0);
}

TEST(BlockDriver, FirstBlockStartsWithSwappedControlStepAndOneFrame)
{
    auto pModel = MakeModel();
    RunFrames(*pModel, 700);
    // Control at 0 (swapped), sub-blocks 1, 255, 256, 188; control at 256, 512.
    const std::vector<int> vKinds(pModel->m_aiLogKind, pModel->m_aiLogKind + pModel->m_iLogCount);
    // Only the audio entries are checked by value, because a control entry's value is not a frame
    // count. The four lengths add up to the block: 1 + 255 + 256 + 188 = 700.
    const std::vector<int> vValues(pModel->m_aiLogValue, pModel->m_aiLogValue + pModel->m_iLogCount);
    EXPECT_EQ(vKinds, (std::vector<int>{2, 0, 0, 1, 0, 1, 0}));
    EXPECT_EQ(vValues[1], 1);
    EXPECT_EQ(vValues[2], 255);
    EXPECT_EQ(vValues[4], 256);
    EXPECT_EQ(vValues[6], 188);
}

TEST(BlockDriver, ControlGridIsIndependentOfHostBlockSize)
{
    // The sizes cover a single frame, a length that does not divide the interval, an exact
    // multiple of it and a block that holds many steps. The loop runs whole blocks until it passes
    // 9000, for example 244 blocks of 37, or 9028 frames.
    for (int iBlock : {1, 37, 512, 4096})
    {
        auto pModel = MakeModel();
        int64_t iTotal = 0;
        while (iTotal < 9000)
        {
            RunFrames(*pModel, iBlock);
            iTotal += iBlock;
        }
        const auto vPositions = ControlPositions(*pModel);
        ASSERT_GE(vPositions.size(), 3u) << "block " << iBlock;
        EXPECT_EQ(vPositions[0], 0) << "block " << iBlock;
        // The one-frame sub-block after the reset counts towards the first interval, 1 + 255, so
        // step k falls at exactly 256 * k.
        for (size_t k = 1; k < vPositions.size(); ++k)
            EXPECT_EQ(vPositions[k], 256 * static_cast<int64_t>(k)) << "block " << iBlock << " step " << k;
        // A host block of 4096 must still reach the model in pieces no longer than one control
        // interval.
        int iLongest = 0;
        for (int k = 0; k < pModel->m_iLogCount; ++k)
            if (pModel->m_aiLogKind[k] == 0)
                iLongest = std::max(iLongest, pModel->m_aiLogValue[k]);
        EXPECT_LE(iLongest, 256) << "block " << iBlock;
    }
}

TEST(BlockDriver, GridOfLargerIntervalsAtHigherRates)
{
    // The interval grows with the rate, from 256 samples at 44.1 kHz to 512 and then 1024.
    // Position 0 is the reset's step, so position 1 is one whole interval.
    for (auto [iRate, iInterval] : {std::pair{88200, 512}, {96000, 512}, {176400, 1024}, {192000, 1024}})
    {
        auto pModel = MakeModel(iRate);
        RunFrames(*pModel, 4096);
        const auto vPositions = ControlPositions(*pModel);
        ASSERT_GE(vPositions.size(), 2u);
        EXPECT_EQ(vPositions[1], iInterval) << iRate;
    }
}

TEST(BlockDriver, FullBlockOnTheGridRunsControlInEmptySubBlock)
{
    auto pModel = MakeModel();
    RunFrames(*pModel, 1);  // takes the reset
    // 1 + 255 frames fill the interval exactly. The step now due is not run at the end of this
    // block but at the start of the next one.
    RunFrames(*pModel, 255);
    pModel->m_iLogCount = 0;
    RunFrames(*pModel, 512);
    const std::vector<int> vKinds(pModel->m_aiLogKind, pModel->m_aiLogKind + pModel->m_iLogCount);
    EXPECT_EQ(vKinds, (std::vector<int>{1, 0, 1, 0}));
    // The 512 frames were step, 256, step, 256. A counter equal to the interval therefore means
    // that a control step is owed to the next block.
    EXPECT_EQ(pModel->m_iControlCounter, 256);
}

TEST(BlockDriver, ResetAfterRunningShiftsGridByOne)
{
    auto pModel = MakeModel();
    RunFrames(*pModel, 1000);
    // After 1000 frames the last step was at 768 and the next is due at 1024, 24 frames into the
    // coming block. The reset drops that remainder: its step runs at once and the grid starts
    // again with 1 + 255.
    pModel->ResetState();
    pModel->m_iLogCount = 0;
    RunFrames(*pModel, 300);
    EXPECT_EQ(pModel->m_aiLogKind[0], 2);
    EXPECT_EQ(pModel->m_aiLogValue[1], 1);
    EXPECT_EQ(pModel->m_aiLogValue[2], 255);
}

TEST(BlockDriver, ResetRestoresPristineStateButKeepsTable15)
{
    auto pModel = MakeModel();
    RunFrames(*pModel, 2000);
    // 2000 frames hold eight control steps, at 0, 256 and so on up to 1792, so the state is well
    // away from the 1.0 expected after the reset.
    const float fControls = pModel->TableData(4)[1];
    EXPECT_GT(fControls, 5.0f);
    pModel->TableData(15)[0] = 42.0f;
    pModel->ResetState();
    pModel->ResetState();  // a second reset before the block only refreshes table 15
    // ResetState only leaves the reset pending, so a block has to run before the tables change.
    // Its single control step then raises the restored counter to 1.
    RunFrames(*pModel, 1);
    EXPECT_FLOAT_EQ(pModel->TableData(4)[1], 1.0f) << "state table back at its pristine contents";
    EXPECT_FLOAT_EQ(pModel->TableData(4)[2], 1.0f);
    EXPECT_FLOAT_EQ(pModel->TableData(15)[0], 42.0f) << "running state survives a reset";
}

TEST(BlockDriver, ChannelAdaptation)
{
    struct Case
    {
        int iHostIn, iHostOut, iModelIn, iModelOut;
        bool bMonoIn, bMonoOut;
        float fOut0;  // output channel 0 for inputs 0.5 (and 0.25 on channel 1)
    };
    const Case aCases[] = {
        {1, 2, 2, 2, true, false, 0.5f},   // one host input, two-input model
        {2, 1, 2, 2, false, true, 0.375f}, // one host output: the sum, halved
        {0, 2, 2, 2, true, false, 0.0f},   // no input: silence, mono
        {2, 2, 1, 1, false, false, 0.375f},// average into a one-input model
        {1, 1, 1, 1, false, false, 0.5f},
    };
    for (const Case& c : aCases)
    {
        auto pModel = std::make_unique<CQuorvelAmp_Synthetic>(44100, c.iModelIn, c.iModelOut);
        pModel->SetupParameters();
        pModel->SetHostChannelCounts(c.iHostIn, c.iHostOut);
        // The output starts at 9.0 so that a sample the driver never wrote stands out. At least
        // one input and two output channels exist even where the host case has fewer.
        Buffers in(std::max(c.iHostIn, 1), 64, 0.5f), out(std::max(c.iHostOut, 2), 64, 9.0f);
        if (c.iHostIn >= 2)
            std::fill(in.vData[1].begin(), in.vData[1].end(), 0.25f);
        // A host without inputs passes a null pointer array, and the driver has to supply the
        // silence itself.
        pModel->RunBlockFloat(c.iHostIn > 0 ? in.Get() : nullptr, out.Get(), 64, nullptr, 0, 1.0f, 0, nullptr,
                              nullptr);
        const std::string sCase = std::to_string(c.iHostIn) + "/" + std::to_string(c.iHostOut) + " -> " +
                                  std::to_string(c.iModelIn) + "/" + std::to_string(c.iModelOut);
        EXPECT_EQ(pModel->m_bLastMonoIn, c.bMonoIn) << sCase;
        EXPECT_EQ(pModel->m_bLastMonoOut, c.bMonoOut) << sCase;
        // Frame 63 lies in the second sub-block, after the one-frame step of the reset, so the
        // channel mapping must hold beyond the first piece. The 0.375 is (0.5 + 0.25) / 2.
        EXPECT_FLOAT_EQ(out.vData[0][63], c.fOut0) << sCase;
        if (c.iModelOut == 1 && c.iHostOut == 2)
        {
            EXPECT_FLOAT_EQ(out.vData[1][63], c.fOut0) << "one-output model fans out: " << sCase;
        }
    }
}

TEST(BlockDriver, RefusedLayoutLeavesOutputsUntouched)
{
    auto pModel = MakeModel();
    // Three host inputs do not fit this model. The block is refused as a whole: the outputs keep
    // the 7.0 they held, and the empty log shows that neither audio nor a control step ran.
    pModel->SetHostChannelCounts(3, 2);
    Buffers in(3, 32, 0.5f), out(2, 32, 7.0f);
    pModel->RunBlockFloat(in.Get(), out.Get(), 32, nullptr, 0, 1.0f, 0, nullptr, nullptr);
    EXPECT_FLOAT_EQ(out.vData[0][0], 7.0f);
    EXPECT_FLOAT_EQ(out.vData[1][31], 7.0f);
    EXPECT_EQ(pModel->m_iLogCount, 0);
}

TEST(BlockDriver, OffClearsEveryOutput)
{
    auto pModel = MakeModel();
    pModel->SetOff(true);
    // The output is filled with 3.0 first, so zeros afterwards prove that the driver wrote them.
    Buffers in(2, 64, 0.5f), out(2, 64, 3.0f);
    pModel->RunBlockFloat(in.Get(), out.Get(), 64, nullptr, 0, 1.0f, 0, nullptr, nullptr);
    for (const auto& v : out.vData)
        for (float f : v)
            EXPECT_EQ(f, 0.0f);
}

TEST(BlockDriver, TrailingSilenceCount)
{
    auto pModel = MakeModel();
    // Five blocks of 300 are 1500 silent samples, more than the limit, so the count has to stop at
    // 1024.
    for (int i = 0; i < 5; ++i)
        RunFrames(*pModel, 300, 2, 2, 0.0f);
    EXPECT_EQ(pModel->m_iTrailingSilence.load(), 1024) << "capped at the silence limit";

    Buffers in(2, 100, 0.0f), out(2, 100);
    // The last non-zero input sample is at index 89, which leaves samples 90 to 99. The count
    // restarts at these 10 instead of adding to the earlier 1024.
    in.vData[0][89] = 1.0f;
    pModel->RunBlockFloat(in.Get(), out.Get(), 100, nullptr, 0, 1.0f, 0, nullptr, nullptr);
    EXPECT_EQ(pModel->m_iTrailingSilence.load(), 10);

    SetValue(pModel->m_pParameters[CQuorvelAmp_Synthetic::kParamEnable], 0.0f);
    // Being disabled is not enough to be idle while only 10 silent samples have passed. The 1200
    // silent frames that follow bring the count to its limit, and only then does IsIdle answer
    // true.
    EXPECT_FALSE(pModel->IsIdle());
    RunFrames(*pModel, 1200, 2, 2, 0.0f);
    EXPECT_TRUE(pModel->IsIdle());
    EXPECT_FALSE(pModel->IsEnabled());
}

TEST(BlockDriver, SidechainPointersReachTheModel)
{
    auto pModel = MakeModel();
    pModel->m_bAddSidechain = true;
    Buffers in(2, 64, 0.0f), out(2, 64), sc(2, 64, 0.25f);
    pModel->RunBlockFloat(in.Get(), out.Get(), 64, sc.Get(), 2, 1.0f, 0, nullptr, nullptr);
    EXPECT_FLOAT_EQ(out.vData[1][63], 0.25f);
    EXPECT_EQ(pModel->m_aiLogValue[0], 2) << "control step sees the sidechain channel count";
    pModel->m_iLogCount = 0;
    // The second block passes no sidechain. The output must fall back to zero, which shows that
    // pointers from the previous block are not used again.
    pModel->RunBlockFloat(in.Get(), out.Get(), 64, nullptr, 0, 1.0f, 0, nullptr, nullptr);
    EXPECT_FLOAT_EQ(out.vData[1][63], 0.0f);
}

TEST(BlockDriver, MetersFollowTheirRecordsUnlessTheModelWritesThem)
{
    auto pModel = MakeModel();
    pModel->m_pParameters[CQuorvelAmp_Synthetic::kParamMeter].m_fRawValue = 0.75f;
    RunFrames(*pModel, 16);
    EXPECT_FLOAT_EQ(pModel->GetMeter(0)->ReadMeter(), 0.75f);
    EXPECT_FLOAT_EQ(pModel->m_vMeterValues[0], 0.75f);
    // With this flag set the driver leaves the meters alone, so the new raw value of 0.5 must not
    // appear and 0.75 stays.
    pModel->m_bWritesOwnMeters = true;
    pModel->m_pParameters[CQuorvelAmp_Synthetic::kParamMeter].m_fRawValue = 0.5f;
    RunFrames(*pModel, 16);
    EXPECT_FLOAT_EQ(pModel->GetMeter(0)->ReadMeter(), 0.75f);
    pModel->ResetState();
    // The initial value is back without another block having run, and even though the model writes
    // its own meters.
    EXPECT_FLOAT_EQ(pModel->GetMeter(0)->ReadMeter(), 0.25f) << "reset republishes the initial value";
}

TEST(BlockDriver, TransportRecordAdvancesAndReportsTheGrid)
{
    auto pModel = MakeModel();
    RunFrames(*pModel, 1);  // take the reset
    // The driver reads the advance as a 32-bit integer at byte 256 and writes the samples left
    // until the next control step at byte 252. The test uses memcpy because the record is a plain
    // byte array.
    alignas(8) unsigned char aTransport[260] = {};
    const int32_t iAdvance = 5000;  // far past the interval: held at the interval
    std::memcpy(aTransport + 256, &iAdvance, 4);
    pModel->m_iLogCount = 0;
    Buffers in(2, 10, 0.0f), out(2, 10);
    pModel->RunBlockFloat(in.Get(), out.Get(), 10, nullptr, 0, 1.0f, 0, nullptr, aTransport);
    EXPECT_EQ(pModel->m_aiLogKind[0], 1) << "control step runs first";
    int32_t iLeft;
    std::memcpy(&iLeft, aTransport + 252, 4);
    // The advance makes a step due at once, which restarts the interval; the block's 10 frames
    // then leave 256 - 10 = 246.
    EXPECT_EQ(iLeft, 246);
}

// The advance comes from the host's transport record: any value, the largest
// included, only moves the grid to its next control step.
TEST(BlockDriver, HugeTransportAdvanceIsHeldAtTheInterval)
{
    auto pModel = MakeModel();
    RunFrames(*pModel, 1);  // take the reset
    alignas(8) unsigned char aTransport[260] = {};
    // The counter already stands at 1, and 1 plus this value no longer fits in 32 bits, so a plain
    // sum would overflow before it could be held at the interval.
    const int32_t iAdvance = std::numeric_limits<int32_t>::max();
    std::memcpy(aTransport + 256, &iAdvance, 4);
    pModel->m_iLogCount = 0;
    Buffers in(2, 10, 0.0f), out(2, 10);
    pModel->RunBlockFloat(in.Get(), out.Get(), 10, nullptr, 0, 1.0f, 0, nullptr, aTransport);
    EXPECT_EQ(pModel->m_aiLogKind[0], 1) << "control step runs first";
}

TEST(BlockDriver, NoAllocationWhileProcessing)
{
    auto pModel = MakeModel();
    pModel->m_pMetering = std::make_shared<CQuorvelSignalMetering>();
    Buffers in(2, 4096, 0.5f), out(2, 4096), sc(2, 4096, 0.1f);
    pModel->PostEvent(1, 2, 3.0f);
    // Everything that allocates, the buffers and the metering object included, is created before
    // this point. The pending reset and the posted event are still waiting, so the first block is
    // counted with both of them outstanding.
    quorvel_test::ScopedAllocationCheck check;
    for (int iFrames : {1, 37, 4096})
        pModel->RunBlockFloat(in.Get(), out.Get(), iFrames, sc.Get(), 2, 1.0f, 0, nullptr, nullptr);
    pModel->RunControlUpdate(false, 0, 0, 1, 0, nullptr);
    EXPECT_EQ(check.Calls(), 0);
}

TEST(BlockDriver, SoftMuteFadesHoldsAndReturns)
{
    auto pModel = MakeModel();
    pModel->m_bPatchNodeSwitch = true;
    std::vector<PatchNodeList> vBuffers(2);
    vBuffers[1].resize(3);
    pModel->SetPatchNodes(&vBuffers, 1);
    // Fade states seen in this test: 1 fades out, 2 holds the mute, 0 is finished. Choosing new
    // patch nodes only starts the fade; the nodes are taken over later.
    EXPECT_EQ(pModel->m_iFadeState, 1);
    // 5 ms fade at 44.1 kHz is 220.5 samples.
    pModel->UpdateFadeGain(256);
    EXPECT_FLOAT_EQ(pModel->m_afFadeGain[0], 1.0f);
    // The gain falls in a straight line over 220.5 samples, so sample 110 is close to the middle
    // and the rest of the 256 samples are zero.
    EXPECT_NEAR(pModel->m_afFadeGain[110], 0.5f, 0.01f);
    EXPECT_EQ(pModel->m_afFadeGain[255], 0.0f);
    EXPECT_EQ(pModel->m_iFadeState, 2);
    // Held while the flag is set: the driver takes the buffer over and clears it.
    RunFrames(*pModel, 256);
    // The three nodes come from buffer 1, the index given to SetPatchNodes; buffer 0 is empty. The
    // swap happens while the gain is zero.
    EXPECT_EQ(pModel->m_iPatchNodeCount, 3);
    EXPECT_FALSE(pModel->m_bHoldFlag.load());
    // Hold lasts 44100 / 8 samples, then fades in over 5 ms.
    for (int i = 0; i < 30; ++i)
        RunFrames(*pModel, 256);
    // Hold and fade-in take 5512.5 + 220.5 = 5733 samples, and the loop ran 30 * 256 = 7680,
    // enough for both.
    EXPECT_EQ(pModel->m_iFadeState, 0);
    EXPECT_TRUE(pModel->m_bGainIsUnity);
}

TEST(CQuorvelKavrin, ForwardsSafelyWithoutModel)
{
    CQuorvelKavrin holder;
    EXPECT_EQ(holder.GetVisibleParameterCount(), 0);
    EXPECT_EQ(holder.GetMeterCount(), 0);
    EXPECT_EQ(holder.GetParameterRecord(3), nullptr);
    EXPECT_EQ(holder.GetMeter(0), nullptr);
    // Without a model there is nothing to store the value, and the call hands back its argument.
    // The other forwards answer with zero, null, false or an empty text.
    EXPECT_FLOAT_EQ(holder.SetVisibleParameterValue(0, 0.3f), 0.3f);
    EXPECT_EQ(holder.GetParameterDisplay(0, 20), "");
    float f = 0.5f;
    EXPECT_FALSE(holder.ParseParameterText(0, "1", f));
    EXPECT_EQ(holder.GetWarningText(), "");
    // The rate warning depends on the holder's own flag, so it must appear even when no model
    // exists.
    holder.m_bSupported = false;
    EXPECT_EQ(holder.GetWarningText(), "WARNING: Sample rate not supported");
}

TEST(CQuorvelKavrin, HolderSetsUpItsModel)
{
    CQuorvelKavrin_Synthetic holder(48000);
    ASSERT_NE(holder.GetModel(), nullptr);
    EXPECT_EQ(holder.GetModelCount(), 1);
    EXPECT_EQ(holder.GetVisibleParameterCount(), 2);
    EXPECT_EQ(holder.GetParameterRecord(0)->m_iOwnerIndex, 32);
    EXPECT_FLOAT_EQ(holder.SetVisibleParameterValue(1, 0.6f), 0.6f);
    // The returned value is no proof that anything was stored: index 2 is past the visible
    // parameters, the call still echoes 0.9, and the record stays at 0.
    EXPECT_FLOAT_EQ(holder.SetVisibleParameterValue(2, 0.9f), 0.9f) << "hidden record: unchanged";
    EXPECT_FLOAT_EQ(holder.GetParameterRecord(2)->m_fValue, 0.0f);

    // At a rate it does not support, the holder creates no model and clears its flag, so the
    // constructor succeeds but leaves nothing to run.
    CQuorvelKavrin_Synthetic unsupported(22050);
    EXPECT_EQ(unsupported.GetModelCount(), 0);
    EXPECT_FALSE(unsupported.m_bSupported);
}

TEST(BlockDriver, DoubleDriverKeepsTheGridFanOutAndOffClearing)
{
    // Replaces only the double audio call and logs it in the same form as the float one, so the
    // same sequence of kinds can be expected from both drivers. Control steps are still logged by
    // the base model.
    struct DoubleModel : CQuorvelAmp_Synthetic
    {
        DoubleModel() : CQuorvelAmp_Synthetic(44100, 1, 1) {}
        void ProcessBlockDouble(double** ppIn, double** ppOut, int iFrames, bool, bool, double dConstant, double**,
                                int, int, void*, int, void*) override
        {
            for (int i = 0; i < iFrames; ++i)
                ppOut[0][i] = ppIn[0][i] * dConstant;
            m_aiLogKind[m_iLogCount] = 0;
            m_aiLogValue[m_iLogCount++] = iFrames;
        }
    };
    DoubleModel model;
    model.SetupParameters();
    model.SetHostChannelCounts(1, 2);
    std::vector<double> vIn(600, 0.5), vOut0(600), vOut1(600);
    double* apIn[1] = {vIn.data()};
    double* apOut[2] = {vOut0.data(), vOut1.data()};
    model.RunBlockDouble(apIn, apOut, 600, nullptr, 0, 2.0, 0, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(vOut0[599], 1.0);
    EXPECT_DOUBLE_EQ(vOut1[599], 1.0) << "one-output model fans out";
    const std::vector<int> vKinds(model.m_aiLogKind, model.m_aiLogKind + model.m_iLogCount);
    EXPECT_EQ(vKinds, (std::vector<int>{2, 0, 0, 1, 0, 1, 0}));
    EXPECT_EQ(model.m_iTrailingSilence.load(), 0);

    model.SetOff(true);
    model.RunBlockDouble(apIn, apOut, 600, nullptr, 0, 2.0, 0, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(vOut0[10], 0.0);
    EXPECT_DOUBLE_EQ(vOut1[599], 0.0);
    // The input is still 0.5 throughout, yet all 600 frames count as silent, because a model that
    // is off puts out only zeros.
    EXPECT_EQ(model.m_iTrailingSilence.load(), 600);
}

namespace
{

// A model defined from a table with two meters of different kinds.
class CQuorvelAmp_MeterTable final : public CQuorvelAmp
{
public:
    CQuorvelAmp_MeterTable()
    {
        // The last column is the output flag. The first row leaves it out and its record then
        // holds -1; the two meter rows carry different values so that a mix-up between them would
        // show.
        static constexpr ParameterDefinition kRows[] = {
            {"mT01", "Level", "Level", CQuorvelParameter::kKindContinuous, 100, 0.5f},
            {"mT02", "_meterOut", "_meterOut", CQuorvelParameter::kKindContinuous, 100, 0.0f, 3},
            {"mT03", "_meterGR", "_meterGR", CQuorvelParameter::kKindContinuous, 100, 0.0f, 1},
        };
        DefineParameterTable(kRows, 3);
    }
    ~CQuorvelAmp_MeterTable() override { DeleteParameters(); }
};

} // namespace

TEST(CQuorvelAmp, ParameterTableCarriesTheOutputFlagToRecordsAndMeters)
{
    CQuorvelAmp_MeterTable model;
    model.SetupParameters();
    EXPECT_EQ(model.m_pParameters[0].m_iOutputFlag, -1);
    EXPECT_EQ(model.m_pParameters[1].m_iOutputFlag, 3);
    EXPECT_EQ(model.m_pParameters[2].m_iOutputFlag, 1);
    // Only the two meter rows become meters, numbered in table order, so meter 0 belongs to record
    // 1. Each takes its kind from that record's output flag.
    ASSERT_EQ(model.m_iMeterCount, 2);
    EXPECT_EQ(model.GetMeter(0)->m_iKind, 3);
    EXPECT_EQ(model.GetMeter(1)->m_iKind, 1);
}
