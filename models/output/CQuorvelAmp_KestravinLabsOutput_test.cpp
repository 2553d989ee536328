/*
 * Exercises the output model through its holder: construct for a rate, set parameters, run audio
 * blocks, then read the outputs, parameter records or model tables. MakeHolder and Model give
 * access, and the RunBlocks overloads feed one signal to both channels in host-sized pieces. The
 * first tests look at a model as constructed. The later ones depend on the order of calls: a
 * reset, for instance, shows in the tables only once the next block has run.
 */
#include "models/output/CQuorvelAmp_KestravinLabsOutput.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/testing/AllocationHook.h"
#include "models/common/CircuitKernelFrame.h"
#include "models/output/OutputControlKernel.h"

namespace
{

std::unique_ptr<CQuorvelKavrin> MakeHolder(int iRate)
{
    return std::unique_ptr<CQuorvelKavrin>(CreateKestravinLabsOutputModel(iRate, 0));
}

// The cast holds because each per-rate class derives from CQuorvelAmp_KestravinLabsOutput. The
// holder must have a model, so its rate has to be a supported one.
CQuorvelAmp_KestravinLabsOutput& Model(CQuorvelKavrin& holder)
{
    return *static_cast<CQuorvelAmp_KestravinLabsOutput*>(holder.GetModel());
}

// Runs host blocks of stereo audio through the block driver into outL/outR
// (sized by the caller, so nothing here allocates).
void RunBlocks(CQuorvelAmp& model, const std::vector<float>& in, std::vector<float>& outL, std::vector<float>& outR,
               int iBlock = 700)
{
    // The last piece is cut to what is left: 300 frames with the default 700 make one block of
    // 300. Neither 700 nor 333 is a multiple of a control interval, so blocks straddle the
    // updates.
    for (size_t iPos = 0; iPos < in.size(); iPos += static_cast<size_t>(iBlock))
    {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(iBlock), in.size() - iPos));
        // Both channels read the same buffer; the const_cast is there for the pointer type
        // RunBlockFloat takes.
        float* ppIn[2] = {const_cast<float*>(in.data()) + iPos, const_cast<float*>(in.data()) + iPos};
        float* ppOut[2] = {outL.data() + iPos, outR.data() + iPos};
        model.RunBlockFloat(ppIn, ppOut, n, nullptr, 0, 0.0f, 0, nullptr, nullptr);
    }
}

// Allocates its outputs and returns the left one alone, so it must stay out of allocation-checked
// sections.
std::vector<float> RunBlocks(CQuorvelAmp& model, const std::vector<float>& in, int iBlock = 700)
{
    std::vector<float> outL(in.size()), outR(in.size());
    RunBlocks(model, in, outL, outR, iBlock);
    return outL;
}

// The phase comes from the frame index in double, so long signals build up no error. The peak
// level is 0.5.
std::vector<float> Sine(double fFrequencyHz, double fRateHz, int iFrames)
{
    std::vector<float> s(static_cast<size_t>(iFrames));
    for (int i = 0; i < iFrames; ++i)
        s[static_cast<size_t>(i)] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * fFrequencyHz * i / fRateHz));
    return s;
}

TEST(OutputModelTest, OneClassPerSupportedRate)
{
    struct Case
    {
        int iRate;
        const char* szName;
        int iLatency;
        int iInterval;
    };
    // Intervals double with the rate, which keeps updates about 5.3 or 5.8 ms apart: 256 / 48000 s
    // and 256 / 44100 s. Latency is 4 frames below 176400 Hz and 0 from there on.
    const Case cases[] = {{44100, "KestravinLabsOutputn44a", 4, 256},    {48000, "KestravinLabsOutputn48a", 4, 256},
                          {88200, "KestravinLabsOutputn88a", 4, 512},    {96000, "KestravinLabsOutputn96a", 4, 512},
                          {176400, "KestravinLabsOutputn176a", 0, 1024}, {192000, "KestravinLabsOutputn192a", 0, 1024}};
    for (const Case& c : cases)
    {
        auto holder = MakeHolder(c.iRate);
        ASSERT_NE(holder->GetModel(), nullptr) << c.iRate;
        CQuorvelAmp& model = *holder->GetModel();
        EXPECT_EQ(model.m_iSampleRate, c.iRate);
        EXPECT_STREQ(model.m_szModelName, c.szName);
        EXPECT_EQ(model.GetLatency(), c.iLatency);
        EXPECT_EQ(model.GetControlInterval(), c.iInterval);
        EXPECT_EQ(model.m_iControlInterval, c.iInterval);
        EXPECT_EQ(model.GetNumInputs(), 2);
        EXPECT_EQ(model.GetNumOutputs(), 2);
        EXPECT_EQ(holder->m_iHolderIndex, CQuorvelKavrin::kModuleHolderIndex);
        EXPECT_FALSE(holder->GetDisplayCurve(nullptr, nullptr, 10, 0, nullptr));
    }
    // An unsupported rate still yields a holder, only without a model, so the failure shows in
    // GetModel() and m_bSupported.
    auto unsupported = MakeHolder(22050);
    EXPECT_EQ(unsupported->GetModel(), nullptr);
    EXPECT_FALSE(unsupported->m_bSupported);
}

TEST(OutputModelTest, TablesLandInTheirValueTables)
{
    auto holder = MakeHolder(48000);
    CQuorvelAmp_KestravinLabsOutput& model = Model(*holder);
    for (int k = 0; k < kOutputTableCount; ++k)
    {
        // Model table k sits in a slot of its own among the model's value tables, and
        // kModelVectorTables maps one to the other.
        const CQuorvelValueTable& table = model.m_aValueTables[CQuorvelAmp_KestravinLabsOutput::kModelVectorTables[k]];
        ASSERT_EQ(table.GetCount(), kOutputModelTables[kOutputRate48].iLength[k]) << k;
    }
    // The loop compares lengths alone; one known entry shows that the contents arrived too.
    EXPECT_EQ(model.ModelVector(2)[25], 0.503207743f);
    EXPECT_TRUE(model.m_bWritesOwnMeters);
}

TEST(OutputModelTest, ParametersAfterConstruction)
{
    auto holder = MakeHolder(44100);
    CQuorvelAmp& model = *holder->GetModel();
    ASSERT_EQ(model.m_iParameterCount, 5);
    const char* names[5] = {"Drive", "Drive Character", "_DriveOn", "_bypass", "_enable"};
    const float values[5] = {0.0f, 0.5f, 0.0f, 0.0f, 1.0f};
    // "Drive" and "Drive Character" continuous in 100 steps, the three
    // switches stepped in 2 (scale 1); every row automatable, none a meter.
    for (int i = 0; i < 5; ++i)
    {
        const CQuorvelParameter& p = model.m_pParameters[i];
        EXPECT_EQ(p.m_sName, names[i]);
        EXPECT_EQ(p.m_fValue, values[i]) << names[i];
        EXPECT_EQ(p.m_iKind, i < 2 ? CQuorvelParameter::kKindContinuous : CQuorvelParameter::kKindStepped) << names[i];
        EXPECT_EQ(p.m_iSteps, i < 2 ? 100 : 2) << names[i];
        if (i >= 2)
        {
            EXPECT_EQ(p.m_fStepScale, 1.0f) << names[i];
        }
        EXPECT_TRUE(p.m_bAutomatable) << names[i];
        EXPECT_EQ(p.m_iOutputFlag, -1) << names[i];
        EXPECT_FALSE(p.m_bMeter) << names[i];
        char id[5];
        std::snprintf(id, sizeof id, "cE%02d", i + 1);
        EXPECT_EQ(p.GetId(), PackFourCharId(id)) << i;
    }
    EXPECT_EQ(model.m_pParameters[0].GetId(), PackFourCharId("cE01"));
    EXPECT_EQ(model.m_pParameters[1].m_sShortName, "DrveChar");
    EXPECT_EQ(model.m_pParameters[4].GetId(), PackFourCharId("cE05"));
    EXPECT_EQ(holder->GetVisibleParameterCount(), 2);
    EXPECT_EQ(holder->GetParameterDisplay(0, 32), "OFF");
    EXPECT_EQ(holder->GetParameterDisplay(1, 32), "0.0");
    EXPECT_EQ(holder->GetParameterLabel(0, 32), "");
}

TEST(OutputModelTest, DisplayStrings)
{
    auto holder = MakeHolder(96000);
    struct Case
    {
        int iIndex;
        float fValue;
        const char* szText;
    };
    // 0.0099 and 0.01 sit either side of the point where the name OFF gives way to numbers, while
    // 0.255 and 0.75 test values between two display points.
    const Case cases[] = {{0, 0.0f, "OFF"},   {0, 0.005f, "OFF"},   {0, 0.0099f, "OFF"}, {0, 0.01f, "0.0"},
                          {0, 0.255f, "2.5"}, {0, 0.5f, "5.0"},     {0, 0.75f, "7.5"},   {0, 1.0f, "10.0"},
                          {1, 0.0f, "-10.0"}, {1, 0.25f, "-5.0"},   {1, 0.5f, "0.0"},    {1, 0.75f, "5.0"},
                          {1, 1.0f, "10.0"}};
    for (const Case& c : cases)
        EXPECT_EQ(holder->GetParameterDisplayForValue(c.iIndex, 32, c.fValue), c.szText)
            << c.iIndex << " at " << c.fValue;
    OutputParameterDisplaySetup(nullptr); // nothing to do, no crash
}

TEST(OutputModelTest, EnableResultIsStoredQuantised)
{
    struct Case
    {
        float fActivity;
        float fRaw;
        float fValue;
    };
    for (const Case& c : {Case{0.49f, 0.49f, 0.0f}, Case{0.5f, 0.5f, 1.0f}, Case{1.0f, 1.0f, 1.0f},
                          Case{0.0f, 0.0f, 0.0f}})
    {
        auto holder = MakeHolder(44100);
        CQuorvelAmp_KestravinLabsOutput& model = Model(*holder);
        // 300 frames are longer than the 256-frame interval at 44100 Hz, so a control update has
        // already run before the activity is planted.
        RunBlocks(model, std::vector<float>(300, 0.0f));
        model.ModelVector(5)[0] = c.fActivity;
        // The update publishes the planted activity as "_enable". The raw value stays as it is,
        // while m_fValue and the value array hold the two-step result: 0.49 becomes 0 and 0.5
        // becomes 1.
        model.ControlUpdate(false, 0, 0, 1, 0, nullptr);
        const CQuorvelParameter& enable = model.m_pParameters[kOutputParamEnable];
        EXPECT_EQ(enable.m_fRawValue, c.fRaw);
        EXPECT_EQ(enable.m_fValue, c.fValue);
        EXPECT_EQ(model.m_vParameterValues[kOutputParamEnable], c.fValue);
    }
}

// Through the engine's block driver: bypass reaches the input delayed by the
// latency after fs / 20 frames, and the audio path never allocates.
TEST(OutputModelTest, BypassThroughTheBlockDriver)
{
    for (int iRate : {44100, 96000, 192000})
    {
        auto holder = MakeHolder(iRate);
        CQuorvelAmp& model = *holder->GetModel();
        model.SetHostChannelCounts(2, 2);
        holder->SetVisibleParameterValue(0, 0.8f);
        const std::vector<float> in = Sine(440.0, iRate, iRate / 4);
        // Outputs are sized before the allocation check opens, which leaves just the calls into
        // the model inside it.
        std::vector<float> out(in.size()), outR(in.size());
        {
            quorvel_test::ScopedAllocationCheck check;
            RunBlocks(model, in, out, outR);
            model.SetBypass(true);
            RunBlocks(model, in, out, outR, 333);
            // Read before the sample comparisons, so nothing they allocate can count.
            EXPECT_EQ(check.Calls(), 0) << iRate;
            const int iLatency = model.GetLatency();
            // The fade takes fs / 20 frames and may wait up to one interval for the update that
            // starts it. At 44100 Hz that is 2205 + 256 = 2461 of 11025 frames; from there on each
            // frame must equal the delayed input exactly.
            const size_t iSettled = static_cast<size_t>(iRate / 20 + model.GetControlInterval());
            for (size_t i = iSettled; i < in.size(); ++i)
                ASSERT_EQ(out[i], in[i - static_cast<size_t>(iLatency)]) << iRate << " frame " << i;
            EXPECT_NE(out[10], in[10 - static_cast<size_t>(iLatency)]) << "still crossfading";
        }
    }
}

TEST(OutputModelTest, ResetStateStartsFromTheConstructorsTables)
{
    auto holder = MakeHolder(48000);
    CQuorvelAmp_KestravinLabsOutput& model = Model(*holder);
    model.SetHostChannelCounts(2, 2);
    holder->SetVisibleParameterValue(0, 1.0f);
    RunBlocks(model, Sine(100.0, 48000, 4800));
    EXPECT_NE(model.ModelVector(3)[7], 0.0f);
    // The next block is a single frame: enough to trigger the reset update, yet too short for a
    // gradual glide to explain an entry that already sits at exactly 1.
    model.ResetState();
    // The first block after the switch runs a reset update and one frame.
    RunBlocks(model, std::vector<float>(1, 0.0f));
    // The reset flag is an integer kept in a float table, hence ReadIntSlot; it reads 0 again once
    // the reset has been carried out.
    EXPECT_EQ(circuit::ReadIntSlot(&model.ModelVector(4)[kOutputCtlResetFlag]), 0);
    EXPECT_EQ(model.ModelVector(3)[7], 1.0f) << "jumped to its target";
    EXPECT_EQ(model.ModelVector(4)[kOutputCtlParameterChange], 0.0f);
    EXPECT_EQ(model.ModelVector(5)[0], 1.0f);
}

// A model reset starts every filter state and the dry ring from 0, the ones a
// reset call keeps (resamplers, high-pass, ring) included: a silent reset frame
// leaves them 0, and an impulse then gives the impulse response of a new model.
TEST(OutputModelTest, ResetStateStartsTheResamplersAndRingFromZero)
{
    struct Case
    {
        int iRate;
        float fDrive;
        double fFirst, fFirstTol, fPeak, fPeakTol; // the impulse response; 0: not checked
    };
    const Case cases[] = {{44100, 0.0f, 6.67e-06, 0.005e-06, 0.654, 0.0005},
                          {48000, 0.0f, 6.67e-06, 0.005e-06, 0.654, 0.0005},
                          {88200, 0.0f, 5.421e-05, 0.0005e-05, 0.6218, 0.00005},
                          {96000, 1.0f, 0.0, 0.0, 0.0, 0.0},
                          {176400, 1.0f, 0.0, 0.0, 0.0, 0.0}};
    for (const Case& c : cases)
    {
        auto holder = MakeHolder(c.iRate);
        CQuorvelAmp_KestravinLabsOutput& model = Model(*holder);
        model.SetHostChannelCounts(2, 2);
        holder->SetVisibleParameterValue(0, 1.0f);
        holder->SetVisibleParameterValue(1, 0.3f); // the character filters off their flat row
        RunBlocks(model, Sine(60.0, c.iRate, c.iRate / 5));
        // The number of entries checked follows the latency: 52 where it is 4 frames, 12 where it
        // is 0.
        const int iCount = model.GetLatency() > 0 ? 52 : 12; // ModelVector7
        int iRinging = 0;
        for (int k = 0; k < iCount; ++k)
            iRinging += model.ModelVector(7)[k] != 0.0f ? 1 : 0;
        // Each entry must be nonzero first, or the zeros found after the reset would prove
        // nothing.
        ASSERT_EQ(iRinging, iCount) << c.iRate << ": every filter state rings before the reset";
        // Set before ResetState, so the reset update jumps straight to this drive and no glide
        // colours the impulse response.
        holder->SetVisibleParameterValue(0, c.fDrive);

        model.ResetState();
        RunBlocks(model, std::vector<float>(1, 0.0f));
        for (int k = 0; k < iCount; ++k)
            EXPECT_EQ(model.ModelVector(7)[k], 0.0f) << c.iRate << " filter state " << k;
        if (model.GetLatency() > 0)
        {
            // Both rings hold the silent frame at slot 0 and write slot 1 next.
            for (int k : {4, 5})
                EXPECT_EQ(circuit::ReadIntSlot(&model.ModelVector(1)[k]), 1) << c.iRate << " ring position " << k;
            for (int k = 6; k <= 13; ++k)
                EXPECT_EQ(model.ModelVector(1)[k], 0.0f) << c.iRate << " dry ring entry " << k;
        }

        if (c.fPeak > 0.0)
        {
            // A second reset discards the silent frame, so the impulse lands on the first frame of
            // a fresh state. Its peak then appears at index 4, which is the latency at the rates
            // checked here.
            model.ResetState();
            std::vector<float> impulse(64, 0.0f);
            impulse[0] = 1.0f;
            const std::vector<float> out = RunBlocks(model, impulse);
            EXPECT_NEAR(out[0], c.fFirst, c.fFirstTol) << c.iRate;
            EXPECT_EQ(std::max_element(out.begin(), out.end()) - out.begin(), 4) << c.iRate;
            EXPECT_NEAR(out[4], c.fPeak, c.fPeakTol) << c.iRate;
        }
    }
}

TEST(OutputModelTest, MonoHostChannels)
{
    auto holder = MakeHolder(176400);
    CQuorvelAmp& model = *holder->GetModel();
    model.SetHostChannelCounts(1, 1);
    std::vector<float> in = Sine(1000.0, 176400, 2000), out(in.size());
    float* ppIn[1] = {in.data()};
    float* ppOut[1] = {out.data()};
    // Latency is 0 at 176400 Hz, so input and output frames line up without an offset. Adding x to
    // itself and halving gives x again in floating point, which allows an exact comparison.
    model.RunBlockFloat(ppIn, ppOut, static_cast<int>(in.size()), nullptr, 0, 0.0f, 0, nullptr, nullptr);
    // Drive off at the host rate: both model channels carry the input, summed and halved.
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], in[i]) << i;
}

} // namespace
