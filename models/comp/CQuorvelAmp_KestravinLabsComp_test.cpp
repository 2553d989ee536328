/*
 * Checks the compressor model from outside, through its factory, holder and block driver, with
 * kernel state touched directly in the meter test alone. The tests build a fresh holder for each
 * rate they cover, because gain, delay and event state live on in a model between calls. Audio is
 * seeded noise processed in place, so a test that compares output with input keeps its own copy of
 * the input. Parameters are set by writing the records before a block runs, and results are read
 * back from buffers, meters and records.
 */
#include "models/comp/CQuorvelAmp_KestravinLabsComp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/testing/AllocationHook.h"

namespace
{

// In the order of the kCompressorRate indices: the tests use one index r for this list, the
// expected names and the model tables.
constexpr int kRates[kCompressorRateCount] = {44100, 48000, 88200, 96000, 176400, 192000};

// Gives a stereo holder, also for rates that have no model; callers check GetModel() where that
// matters.
std::unique_ptr<CQuorvelKavrin> Holder(int iRate)
{
    std::unique_ptr<CQuorvelKavrin> holder(CreateKestravinLabsCompModel(iRate, 0));
    holder->SetHostChannelCounts(2, 2);
    return holder;
}

// The seed fixes the sequence, so two calls with the same seed and length give equal signals and
// different seeds give unrelated ones.
std::vector<float> Noise(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v)
        x = dist(gen);
    return v;
}

// Runs stereo audio through the model's block driver in host blocks of n.
void RunDriver(CQuorvelAmp& model, float* pLeft, float* pRight, int iTotal, int iHostBlock)
{
    // The last block takes what is left: 4096 samples in blocks of 333 are 12 full blocks and one
    // of 100. iHostBlock must be positive or the loop would not advance.
    for (int done = 0; done < iTotal; done += iHostBlock)
    {
        const int n = std::min(iHostBlock, iTotal - done);
        // Input and output are the same buffers, so the caller's samples are overwritten.
        float* io[2] = {pLeft + done, pRight + done};
        model.RunBlockFloat(io, io, n, nullptr, 0, 1.0f, 0, nullptr, nullptr);
    }
}

} // namespace

TEST(CompressorModel, EveryRateHasItsClassTablesAndTiming)
{
    // The interval doubles along with the rate family, which keeps the time between control
    // updates nearly constant: 256 / 48000 and 1024 / 192000 are both about 5.3 ms.
    const int intervals[kCompressorRateCount] = {256, 256, 512, 512, 1024, 1024};
    const int latencies[kCompressorRateCount] = {4, 4, 4, 4, 0, 0};
    const char* names[kCompressorRateCount] = {"KestravinLabsCompn44a", "KestravinLabsCompn48a",
                                               "KestravinLabsCompn88a", "KestravinLabsCompn96a",
                                               "KestravinLabsCompn176a", "KestravinLabsCompn192a"};
    for (int r = 0; r < kCompressorRateCount; ++r)
    {
        SCOPED_TRACE(kRates[r]);
        auto holder = Holder(kRates[r]);
        ASSERT_TRUE(holder->m_bSupported);
        CQuorvelAmp* model = holder->GetModel();
        ASSERT_NE(model, nullptr);
        EXPECT_STREQ(model->m_szModelName, names[r]);
        EXPECT_EQ(model->m_iSampleRate, kRates[r]);
        EXPECT_EQ(model->GetControlInterval(), intervals[r]);
        EXPECT_EQ(model->GetLatency(), latencies[r]);
        EXPECT_EQ(model->GetNumInputs(), 2);
        EXPECT_EQ(model->GetNumOutputs(), 2);
        EXPECT_TRUE(model->m_bWritesOwnMeters);
        // Table t of the rate sits in the model at slot kModelVectorTables[t], not at t, so the
        // lengths are compared through that map.
        for (int t = 0; t < kCompressorTableCount; ++t)
            EXPECT_EQ(model->m_apTables[CQuorvelAmp_KestravinLabsComp::kModelVectorTables[t]]->GetCount(),
                      kCompressorModelTables[r].iLength[t])
                << "table " << t + 1;
    }
}

TEST(CompressorModel, OtherRatesHaveNoModel)
{
    // A valid but unsupported rate must not fall to a neighbouring class, and zero or a negative
    // rate must be refused in the same way.
    for (int iRate : {22050, 32000, 0, -44100})
    {
        auto holder = Holder(iRate);
        EXPECT_FALSE(holder->m_bSupported) << iRate;
        EXPECT_EQ(holder->GetModel(), nullptr) << iRate;
        CompressorParameterDisplaySetup(holder.get()); // harmless without a model
    }
    CompressorParameterDisplaySetup(nullptr);
}

TEST(CompressorModel, HostSeesFourParametersAndTheRecordsStartAtTheirDefaults)
{
    auto holder = Holder(48000);
    CQuorvelAmp* model = holder->GetModel();
    EXPECT_EQ(holder->GetVisibleParameterCount(), 4);
    EXPECT_EQ(model->m_iParameterCount, kCompParamCount);
    const CQuorvelParameter* p = model->m_pParameters;
    EXPECT_EQ(p[kCompParamRatio].m_fValue, 0.6f);
    // This is the float nearest to the table's 0.333333, not to 1/3; the exact comparison notices
    // a change of the literal.
    EXPECT_EQ(p[kCompParamRelease].m_fValue, 0.33333298563957214f);
    EXPECT_EQ(p[kCompParamThreshold].m_sShortName, "Thres");
    EXPECT_EQ(p[kCompParamBypass].m_fValue, 0.0f);
    EXPECT_EQ(p[kCompParamEnable].m_fValue, 1.0f);
    EXPECT_EQ(p[kCompParamMeterGainReduction].m_fValue, 1.0f);
    // The flags mirror the last column of the parameter table: 1 for gain reduction, 3 for the
    // other meters, -1 where the row gives none.
    EXPECT_EQ(p[kCompParamMeterGainReduction].m_iOutputFlag, 1);
    EXPECT_EQ(p[kCompParamMeterInputL].m_iOutputFlag, 3);
    EXPECT_EQ(p[kCompParamAttack].m_iOutputFlag, -1);
    ASSERT_EQ(model->m_iMeterCount, kCompMeterCount);
    EXPECT_EQ(model->GetMeter(kCompMeterCount - 1)->m_iKind, 1);
    // The meter carries the parameter name without its "_meter" prefix.
    EXPECT_EQ(model->GetMeter(kCompMeterCount - 1)->m_sName, "GainReduction");
    EXPECT_EQ(model->GetMeter(0)->m_iKind, 3);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(p[i].m_bHidden) << i;
    // The host's four visible parameters are the first four records; meters, bypass and enable
    // follow and stay hidden.
    for (int i = 4; i < kCompParamCount; ++i)
        EXPECT_TRUE(p[i].m_bHidden) << i;
}

TEST(CompressorModel, DisplayTextsFollowTheDisplayPoints)
{
    auto holder = Holder(44100);
    struct Case
    {
        int iIndex;
        float fValue;
        const char* szText;
    };
    // Some cases sit on a display point and others between two. Release at 0.5 is halfway from 0.1
    // to 0.25, so 0.175 must read "0.17", and Attack at 0.125 gives 4.45, read as "4.4". These two
    // also pin how a value close to a rounding tie is printed.
    const Case cases[] = {
        {kCompParamAttack, 0.125f, "4.4"},   {kCompParamAttack, 1.0f, "100.0"}, {kCompParamAttack, 0.0f, "0.9"},
        {kCompParamRelease, 0.5f, "0.17"},   {kCompParamRelease, 1.0f, "0.50"}, {kCompParamThreshold, 0.68f, "-12.0"},
        {kCompParamThreshold, 0.0f, "67.0"}, {kCompParamThreshold, 1.0f, "-21.0"}, {kCompParamRatio, 0.0f, "Bypass"},
        {kCompParamRatio, 0.6f, "4:1"},      {kCompParamRatio, 1.0f, "NUKE"},   {kCompParamRatio, 0.2f, "1:1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(holder->GetParameterDisplayForValue(c.iIndex, 64, c.fValue), c.szText)
            << c.iIndex << " at " << c.fValue;
    EXPECT_EQ(holder->GetParameterLabel(kCompParamAttack, 64), "ms");
    EXPECT_EQ(holder->GetParameterLabel(kCompParamRelease, 64), "s");
    EXPECT_EQ(holder->GetParameterLabel(kCompParamThreshold, 64), "dB");
    // Ratio shows names instead of numbers, and its setup sets no unit.
    EXPECT_EQ(holder->GetParameterLabel(kCompParamRatio, 64), "");
}

// Bypassed from the first update, every class gives the input late by its
// latency, to the bit, whatever the host's blocks.
TEST(CompressorModel, BypassedBlockCallsDelayTheInputByTheLatency)
{
    for (int r = kCompressorRate44; r < kCompressorRateCount; ++r)
    {
        SCOPED_TRACE(kRates[r]);
        auto holder = Holder(kRates[r]);
        CQuorvelAmp& model = *holder->GetModel();
        // Written before the first block, so the model starts out bypassed. Set later, the output
        // would also hold samples from the active compressor.
        model.m_pParameters[kCompParamBypass].m_fValue = 1.0f;
        const int latency = model.GetLatency();
        constexpr int kFrames = 3000;
        const std::vector<float> inL = Noise(kFrames, 1), inR = Noise(kFrames, 2);
        std::vector<float> left = inL, right = inR;
        // Uneven host blocks, one of a single frame.
        int done = 0;
        // The sizes add up to 3000 and do not line up with the control intervals: 37 ends inside
        // one, while 700 and 1500 span several at the lower rates. A delay line that restarted at
        // a block or interval edge would show up as a mismatch.
        for (int n : {1, 37, 700, 1500, 762})
        {
            RunDriver(model, left.data() + done, right.data() + done, n, n);
            done += n;
        }
        ASSERT_EQ(done, kFrames);
        for (int i = 0; i < kFrames; ++i)
        {
            // With a latency of 4 the output begins with four zeros and left[4] equals inL[0];
            // with a latency of 0 the output is the input itself. The comparison is exact, since a
            // bypassed path may delay samples but not recalculate them.
            ASSERT_EQ(left[i], i < latency ? 0.0f : inL[i - latency]) << i;
            ASSERT_EQ(right[i], i < latency ? 0.0f : inR[i - latency]) << i;
        }
    }
}

// The single host channel feeds both sides and comes back as their mean, (x + x) / 2 = x, so a
// bypassed mono signal keeps its level.
TEST(CompressorModel, MonoHostsGetChannelZeroOnBothSidesAndTheMeanBack)
{
    auto holder = Holder(96000);
    holder->SetHostChannelCounts(1, 1);
    CQuorvelAmp& model = *holder->GetModel();
    model.m_pParameters[kCompParamBypass].m_fValue = 1.0f;
    std::vector<float> mono = Noise(600, 3);
    const std::vector<float> in = mono;
    float* io[1] = {mono.data()};
    model.RunBlockFloat(io, io, 600, nullptr, 0, 1.0f, 0, nullptr, nullptr);
    // Starts at 4, the latency at 96 kHz. The comparison allows a few units of rounding because
    // the mean is calculated, unlike the stereo bypass.
    for (int i = 4; i < 600; ++i)
        ASSERT_FLOAT_EQ(mono[i], in[i - 4]) << i;
}

TEST(CompressorModel, EventsAreDrainedByTheNextBlockCall)
{
    auto holder = Holder(44100);
    CQuorvelAmp& model = *holder->GetModel();
    std::vector<float> left(64), right(64);
    // Gets the model's start-up out of the way, so the count below sees the posted events alone.
    RunDriver(model, left.data(), right.data(), 64, 64);
    // PostEvent answers 0 when the event was queued.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(model.PostEvent(i, 7, 0.5f), 0);
    EXPECT_EQ(model.m_EventFifo.GetNumReady(), 5);
    RunDriver(model, left.data(), right.data(), 64, 64);
    EXPECT_EQ(model.m_EventFifo.GetNumReady(), 0);
    // The queue never fills while blocks run.
    for (int round = 0; round < 5; ++round)
    {
        // Five rounds of 60 events, 300 in all, with one block after each round to empty the
        // queue.
        for (int i = 0; i < 60; ++i)
            model.PostEvent(i, 0, 0.0f);
        RunDriver(model, left.data(), right.data(), 64, 64);
    }
    EXPECT_EQ(model.m_EventFifo.GetNumReady(), 0);
}

TEST(CompressorModel, ControlUpdatePublishesMetersAndEnable)
{
    auto holder = Holder(44100);
    auto& model = static_cast<CQuorvelAmp_KestravinLabsComp&>(*holder->GetModel());
    std::vector<float> left(256), right(256);
    RunDriver(model, left.data(), right.data(), 256, 256);
    // Points into the model's live state, so the writes below stand in for readings that the block
    // kernel would have left there.
    float* m = model.ModelVector(5);
    m[kCompMeterInputR] = -1.7f;         // above full scale, negative peak
    m[kCompMeterGainReduction] = 0.25f;
    m[kCompMeterActivity] = 0.5f;
    model.ControlUpdate(false, 0, 0, 1, 0, nullptr);
    const int iInputR = kCompParamMeterInputR - kCompFirstMeter;
    // The update publishes the magnitude, so -1.7 reads 1.7 on the meter, while the record is
    // clamped to 1.0.
    EXPECT_EQ(model.GetMeter(iInputR)->ReadMeter(), 1.7f);
    EXPECT_EQ(model.m_pParameters[kCompParamMeterInputR].m_fValue, 1.0f);
    EXPECT_EQ(model.GetMeter(kCompMeterCount - 1)->ReadMeter(), 0.25f);
    EXPECT_EQ(model.m_pParameters[kCompParamEnable].m_fValue, 1.0f);
    EXPECT_TRUE(model.IsEnabled());
    // Enable follows this activity value. The drop from 0.5 to 0 still counts as movement in the
    // first update, so only the second one, which finds it unchanged at 0, switches enable off.
    m[kCompMeterActivity] = 0.0f;
    model.ControlUpdate(false, 0, 0, 1, 0, nullptr); // notes the meter move
    model.ControlUpdate(false, 0, 0, 1, 0, nullptr);
    EXPECT_EQ(model.m_pParameters[kCompParamEnable].m_fValue, 0.0f);
    EXPECT_FALSE(model.IsEnabled());
}

// The block driver hands the sidechain to the kernel: a loud one lowers the output.
TEST(CompressorModel, ASidechainThroughTheDriverLowersTheOutput)
{
    for (int iRate : kRates)
    {
        auto holder = Holder(iRate);
        CQuorvelAmp& model = *holder->GetModel();
        // One second of audio at the rate, run at the default settings.
        const int n = iRate;
        std::vector<float> plainL = Noise(n, 6), plainR = plainL;
        std::vector<float> keyedL = plainL, keyedR = plainL;
        const std::vector<float> side = Noise(n, 7);
        // A second model with identical input, so that the sidechain is the only difference
        // between the two runs; one model used twice would carry its gain over.
        auto holder2 = Holder(iRate);
        CQuorvelAmp& keyed = *holder2->GetModel();
        for (int done = 0; done < n; done += 500)
        {
            const int m = std::min(500, n - done);
            float* io[2] = {plainL.data() + done, plainR.data() + done};
            model.RunBlockFloat(io, io, m, nullptr, 0, 1.0f, 0, nullptr, nullptr);
            float* io2[2] = {keyedL.data() + done, keyedR.data() + done};
            // The driver takes non-const channel pointers, hence the casts. Both sidechain
            // channels carry the same noise.
            float* sc[2] = {const_cast<float*>(side.data()) + done, const_cast<float*>(side.data()) + done};
            keyed.RunBlockFloat(io2, io2, m, sc, 2, 1.0f, 0, nullptr, nullptr);
        }
        double plain = 0.0, key = 0.0;
        // Sums energy over the second half only, after the gain has had half a second to settle.
        for (int i = n / 2; i < n; ++i)
        {
            plain += static_cast<double>(plainL[i]) * plainL[i];
            key += static_cast<double>(keyedL[i]) * keyedL[i];
        }
        // Half the energy is about 3 dB less, so the test asks for a clear drop and not just a
        // different output.
        EXPECT_LT(key, 0.5 * plain) << iRate;
        // The record starts at 1.0, so a value below 0.9 shows that the reduction is also reported
        // and not only applied.
        EXPECT_LT(keyed.m_pParameters[kCompParamMeterGainReduction].m_fValue, 0.9f) << iRate;
    }
}

TEST(CompressorModel, NoAllocationInAControlUpdateOrABlockCall)
{
    // One rate from each end: interval 256 with latency 4, and interval 1024 with latency 0.
    for (int iRate : {44100, 192000})
    {
        auto holder = Holder(iRate);
        CQuorvelAmp& model = *holder->GetModel();
        std::vector<float> left = Noise(4096, 4), right = Noise(4096, 5);
        RunDriver(model, left.data(), right.data(), 512, 512); // takes the first reset
        // Queued before counting begins, so that draining an event falls inside the checked
        // stretch.
        model.PostEvent(1, 2, 3.0f);
        quorvel_test::ScopedAllocationCheck check;
        // Blocks of 333 do not divide the control interval, so updates fall in the middle of
        // blocks and their work is counted along with the audio.
        RunDriver(model, left.data(), right.data(), 4096, 333);
        model.ControlUpdate(false, 0, 0, 1, 0, nullptr);
        EXPECT_EQ(check.Calls(), 0) << iRate;
    }
}
