/*
 * Tests the equaliser through its public holder and model, from construction to audio. Each test
 * builds a fresh holder at a chosen rate, so no state passes between tests. Some read parameter
 * records and display texts directly; others push samples through the block driver and then
 * inspect the output or the kernel's internal vectors. Those that process audio set the host
 * channel counts before the first block. Expected numbers are written out here instead of being
 * read from the tables under test, so a deliberate table change has to be made in both places.
 */
#include "models/eq/CQuorvelAmp_KestravinLabsEQ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/testing/AllocationHook.h"
#include "models/common/ControlKernelSteps.h"
#include "models/eq/EqControlKernel.h"

namespace Quorvel {
namespace {

// Takes ownership of the raw pointer the factory returns; the model lives inside the holder, so
// references to it must not outlast this pointer.
std::unique_ptr<CQuorvelKavrin> MakeHolder(int iRate)
{
    return std::unique_ptr<CQuorvelKavrin>(CreateKestravinLabsEQModel(iRate, 0));
}

// Gives access to the equaliser's own members. The cast is unchecked and the pointer is
// dereferenced, so call it just for holders built at a supported rate.
CQuorvelAmp_KestravinLabsEQ& Model(CQuorvelKavrin& holder)
{
    return *static_cast<CQuorvelAmp_KestravinLabsEQ*>(holder.GetModel());
}

// Feeds the same signal to both channels in pieces of iBlock frames. Both outputs must already be
// at least as long as the input, since nothing is resized here; that also keeps the helper itself
// free of allocations.
void RunBlocks(CQuorvelAmp& model, const std::vector<float>& in, std::vector<float>& outL, std::vector<float>& outR,
               int iBlock = 700)
{
    for (size_t iPos = 0; iPos < in.size(); iPos += static_cast<size_t>(iBlock)) {
        // The last piece takes what remains: 11025 frames in blocks of 700 make fifteen full
        // blocks and one of 525.
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(iBlock), in.size() - iPos));
        // The driver takes pointers to non-const samples, hence the casts; input and output are
        // separate buffers.
        float* ppIn[2] = {const_cast<float*>(in.data()) + iPos, const_cast<float*>(in.data()) + iPos};
        float* ppOut[2] = {outL.data() + iPos, outR.data() + iPos};
        model.RunBlockFloat(ppIn, ppOut, n, nullptr, 0, 0.0f, 0, nullptr, nullptr);
    }
}

// The phase is computed from the frame index in double precision, so no rounding error builds up
// over a long signal. The peak is 0.5.
std::vector<float> Sine(double hz, double fs, int frames)
{
    std::vector<float> s(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        s[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * hz * i / fs));
    return s;
}

TEST(EqModel, OneClassPerSupportedRate)
{
    struct Case
    {
        int iRate;
        const char* szName;
        int iInterval;
    };
    const Case cases[] = {{44100, "KestravinLabsEQn44a", 256},    {48000, "KestravinLabsEQn48a", 256},
                          {88200, "KestravinLabsEQn88a", 512},    {96000, "KestravinLabsEQn96a", 512},
                          {176400, "KestravinLabsEQn176a", 1024}, {192000, "KestravinLabsEQn192a", 1024}};
    for (const Case& c : cases) {
        auto holder = MakeHolder(c.iRate);
        // Stops the test here on a missing model, as the next line dereferences it.
        ASSERT_NE(holder->GetModel(), nullptr) << c.iRate;
        CQuorvelAmp& model = *holder->GetModel();
        EXPECT_EQ(model.m_iSampleRate, c.iRate);
        EXPECT_STREQ(model.m_szModelName, c.szName);
        EXPECT_EQ(model.GetLatency(), 0);
        EXPECT_EQ(model.GetControlInterval(), c.iInterval);
        EXPECT_EQ(model.GetNumInputs(), 2);
        EXPECT_EQ(model.GetNumOutputs(), 2);
        EXPECT_TRUE(model.m_bWritesOwnMeters);
        // The expected step is rebuilt from interval and rate, which ties the rounded constants in
        // the rate table to their formula: 10 x 1024 / 192000 = 0.0533333.
        EXPECT_EQ(holder->m_iHolderIndex, CQuorvelKavrin::kModuleHolderIndex);
        // The slew step moves a full range in 0.1 s.
        EXPECT_FLOAT_EQ(Model(*holder).Info().fSlewStep, 10.0f * c.iInterval / c.iRate);
        // Each table is looked up through its slot number, so this checks the slot mapping as well
        // as the lengths.
        for (int k = 0; k < kEqArrayCount; ++k)
            ASSERT_EQ(model.m_aValueTables[kEqArraySlots[k]].GetCount(), kEqArrayFloats[k]) << k;
    }
    // An unsupported rate must still return a holder, but one without a model and marked as
    // unsupported.
    auto unsupported = MakeHolder(22050);
    EXPECT_EQ(unsupported->GetModel(), nullptr);
    EXPECT_FALSE(unsupported->m_bSupported);
}

TEST(EqModel, RecordsAndTypeSelectsAfterConstruction)
{
    auto holder = MakeHolder(44100);
    CQuorvelAmp_KestravinLabsEQ& model = Model(*holder);
    ASSERT_EQ(model.m_iParameterCount, 14);
    // Defaults in record order: both types at "Cut", continuous controls in the middle, bypass off
    // and enable on.
    const float values[14] = {1, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1, 0.5f, 0.5f, 0, 1};
    const char* names[14] = {"Low Type",          "Low Frequency", "Low Gain",           "Low Mid Frequency",
                             "Low Mid Gain",      "Low Mid Q",     "High Mid Frequency", "High Mid Gain",
                             "High Mid Q",        "High Type",     "High Frequency",     "High Gain",
                             "_bypass",           "_enable"};
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(model.m_pParameters[i].m_sName, names[i]);
        EXPECT_EQ(model.m_pParameters[i].m_fValue, values[i]) << names[i];
        // Four characters and the terminator: row 0 gives "cE01" and row 13 gives "cE14".
        char id[5];
        std::snprintf(id, sizeof id, "cE%02d", i + 1);
        EXPECT_EQ(model.m_pParameters[i].GetId(), PackFourCharId(id)) << i;
    }
    // Kind, steps, automatable value and meter type of each row: the two types
    // stepped in 3, "_bypass" and "_enable" in 2, the rest continuous in 100;
    // every row automatable and none a meter.
    for (int i = 0; i < 14; ++i) {
        const CQuorvelParameter& p = model.m_pParameters[i];
        const bool bType = i == kEqParamLowType || i == kEqParamHighType;
        const bool bSwitch = i == kEqParamBypass || i == kEqParamEnable;
        EXPECT_EQ(p.m_iKind, bType || bSwitch ? CQuorvelParameter::kKindStepped : CQuorvelParameter::kKindContinuous)
            << names[i];
        EXPECT_EQ(p.m_iSteps, bType ? 3 : (bSwitch ? 2 : 100)) << names[i];
        EXPECT_TRUE(p.m_bAutomatable) << names[i];
        EXPECT_EQ(p.m_iOutputFlag, -1) << names[i];
        EXPECT_FALSE(p.m_bMeter) << names[i];
    }
    EXPECT_EQ(model.m_pParameters[3].m_sShortName, "LM Freq");
    EXPECT_EQ(model.m_pParameters[9].m_sShortName, "HighType");
    // Fourteen rows less "_bypass" and "_enable", which stand last, so the visible parameters keep
    // the same indices as the records.
    EXPECT_EQ(holder->GetVisibleParameterCount(), 12);
    // The type selects start at the shelves and read the cuts after the first update.
    EXPECT_EQ(model.ModelVector(kEqControlOutputs)[kEqLowTypeSelect], 0.0f);
    EXPECT_EQ(model.ModelVector(kEqControlOutputs)[kEqHighTypeSelect], 0.0f);
    model.SetHostChannelCounts(2, 2);
    // 300 frames exceed the 256-frame control interval at 44.1 kHz, so the run is long enough to
    // include a control update.
    std::vector<float> in(300, 0.0f), l(300), r(300);
    RunBlocks(model, in, l, r);
    EXPECT_EQ(model.ModelVector(kEqControlOutputs)[kEqLowTypeSelect], 1.0f);
    EXPECT_EQ(model.ModelVector(kEqControlOutputs)[kEqHighTypeSelect], 1.0f);
}

TEST(EqModel, EnableResultIsStoredQuantised)
{
    struct Case
    {
        float fActivity;
        float fValue;
    };
    // A new holder for each case keeps one activity value from influencing the next. 0.3 must be
    // stored as 0 and 0.6 as 1.
    for (const Case& c : {Case{0.3f, 0.0f}, Case{0.6f, 1.0f}, Case{1.0f, 1.0f}}) {
        auto holder = MakeHolder(44100);
        CQuorvelAmp_KestravinLabsEQ& model = Model(*holder);
        model.SetHostChannelCounts(2, 2);
        std::vector<float> in(300, 0.0f), l(300), r(300);
        RunBlocks(model, in, l, r);
        // Writes the activity by hand after the audio run and directly before the control update,
        // so no block comes between that could replace it.
        model.ModelVector(kEqBlockOutputs)[0] = c.fActivity;
        model.ControlUpdate(false, 0, 0, 1, 0, nullptr);
        const CQuorvelParameter& enable = model.m_pParameters[kEqParamEnable];
        // The raw value keeps the exact activity while the parameter's value holds the quantised
        // one; both matter, since a comparison of the latter alone would not show that 0.6 had
        // arrived.
        EXPECT_EQ(enable.m_fRawValue, c.fActivity);
        EXPECT_EQ(enable.m_fValue, c.fValue);
    }
}

TEST(EqModel, DisplayTexts)
{
    auto holder = MakeHolder(48000);
    struct Case
    {
        int iIndex;
        float fValue;
        const char* szText;
    };
    // Covers both ends, the middle and some places between points. For instance, 0.05 on the low
    // frequency is a quarter of the way from 40 at 0 to 60 at 0.2, hence 45.
    const Case cases[] = {
        {kEqParamLowFrequency, 0.0f, "40"},      {kEqParamLowFrequency, 1.0f, "600"},
        {kEqParamLowMidFrequency, 0.0f, "100"},  {kEqParamLowMidFrequency, 1.0f, "2700"},
        {kEqParamHighMidFrequency, 0.0f, "0.40"}, {kEqParamHighMidFrequency, 1.0f, "10.00"},
        {kEqParamHighFrequency, 0.0f, "0.90"},   {kEqParamHighFrequency, 1.0f, "20.00"},
        {kEqParamLowGain, 0.0f, "-14.0"},        {kEqParamHighGain, 1.0f, "14.0"},
        {kEqParamLowMidQ, 0.0f, "4.0"},          {kEqParamLowFrequency, 0.5f, "234"},
        {kEqParamLowMidFrequency, 0.5f, "705"},  {kEqParamHighMidFrequency, 0.5f, "2.79"},
        {kEqParamHighFrequency, 0.5f, "5.63"},   {kEqParamLowMidGain, 0.5f, "0.0"},
        {kEqParamHighMidQ, 0.5f, "0.7"},         {kEqParamLowFrequency, 0.05f, "45"},
        {kEqParamLowMidQ, 0.95f, "0.1"},         {kEqParamLowType, 1.0f, "Cut"},
        {kEqParamHighType, 0.5f, "Bell"},        {kEqParamHighType, 0.0f, "Shelf"},
        // The types are quantised to 0, 0.5 or 1 on 3 x value in single
        // precision, then named.
        {kEqParamLowType, 0.3333333f, "Shelf"},  {kEqParamLowType, 0.33333334f, "Bell"},
        {kEqParamHighType, 0.6666666f, "Bell"},  {kEqParamHighType, 0.6666667f, "Cut"},
        // "_bypass" and "_enable" have no points: a bare number with three
        // decimals, after their own quantisation to 0 or 1.
        {kEqParamBypass, 0.0f, "0.000"},         {kEqParamBypass, 1.0f, "1.000"},
        {kEqParamBypass, 0.4f, "0.000"},         {kEqParamEnable, 0.6f, "1.000"},
        {kEqParamEnable, 0.0f, "0.000"}};
    for (const Case& c : cases)
        EXPECT_EQ(holder->GetParameterDisplayForValue(c.iIndex, 32, c.fValue), c.szText)
            << c.iIndex << " at " << c.fValue;
    EXPECT_EQ(holder->GetParameterLabel(kEqParamLowFrequency, 32), "Hz");
    EXPECT_EQ(holder->GetParameterLabel(kEqParamHighFrequency, 32), "kHz");
    EXPECT_EQ(holder->GetParameterLabel(kEqParamLowGain, 32), "dB");
    EXPECT_EQ(holder->GetParameterLabel(kEqParamHighMidQ, 32), "oct.");
    // The display setup gives these four no unit, so their labels must be empty.
    for (int i : {kEqParamLowType, kEqParamHighType, kEqParamBypass, kEqParamEnable})
        EXPECT_EQ(holder->GetParameterLabel(i, 32), "") << i;
    EqParameterDisplaySetup(nullptr); // nothing to do, no crash
}

// Every display point of every description shows its own number, printed
// with the description's decimals (the same description on each parameter
// that shares it).
TEST(EqModel, EveryDisplayPointShowsItsNumber)
{
    auto holder = MakeHolder(96000);
    struct Description
    {
        std::vector<int> params;
        int iDecimals;
        std::vector<std::pair<float, float>> points;
    };
    // One entry per distinct description, with the parameters that share it. Positions and numbers
    // repeat those of EqParameterDisplaySetup and have to change together with them.
    const Description descriptions[] = {
        {{kEqParamLowFrequency},
         0,
         {{0.0f, 40}, {0.2f, 60}, {0.3f, 100}, {0.425f, 200}, {0.535f, 250}, {0.665f, 300}, {0.81f, 400},
          {0.9f, 500}, {1.0f, 600}}},
        {{kEqParamLowMidFrequency},
         0,
         {{0.0f, 100}, {0.245f, 200}, {0.3f, 300}, {0.425f, 500}, {0.535f, 800}, {0.665f, 1000}, {0.73f, 1200},
          {0.8f, 1500}, {0.92f, 2000}, {1.0f, 2700}}},
        {{kEqParamHighMidFrequency},
         2,
         {{0.0f, 0.4f}, {0.2f, 0.6f}, {0.35f, 1.0f}, {0.425f, 2.0f}, {0.52f, 3.0f}, {0.625f, 3.5f}, {0.675f, 4.0f},
          {0.76f, 5.0f}, {0.815f, 6.0f}, {0.9f, 7.0f}, {1.0f, 10.0f}}},
        {{kEqParamHighFrequency},
         2,
         {{0.0f, 0.9f}, {0.035f, 1.0f}, {0.2f, 1.5f}, {0.315f, 2.0f}, {0.425f, 4.0f}, {0.54f, 6.5f}, {0.66f, 8.0f},
          {0.7f, 9.0f}, {0.745f, 10.0f}, {0.815f, 12.0f}, {0.885f, 15.0f}, {1.0f, 20.0f}}},
        {{kEqParamLowGain, kEqParamLowMidGain, kEqParamHighMidGain, kEqParamHighGain},
         1,
         {{0.0f, -14}, {0.1f, -11}, {0.2f, -7}, {0.3f, -4}, {0.4f, -2}, {0.5f, 0}, {0.6f, 2}, {0.7f, 4}, {0.8f, 7},
          {0.9f, 11}, {1.0f, 14}}},
        {{kEqParamLowMidQ, kEqParamHighMidQ},
         1,
         {{0.0f, 4}, {0.10000002f, 2}, {0.3f, 1}, {0.5f, 0.7f}, {0.6f, 0.6f}, {0.7f, 0.5f}, {0.875f, 0.3f},
          {0.92f, 0.1f}, {1.0f, 0.05f}}},
    };
    for (const Description& d : descriptions)
        for (int iParam : d.params)
            for (const auto& [fPosition, fNumber] : d.points) {
                char expected[32];
                // Formats the number the way the display is expected to, so rounding is covered
                // too: 0.05 with one decimal becomes "0.1".
                std::snprintf(expected, sizeof expected, "%.*f", d.iDecimals, static_cast<double>(fNumber));
                EXPECT_EQ(holder->GetParameterDisplayForValue(iParam, 32, fPosition), expected)
                    << iParam << " at " << fPosition;
            }
    // Between points: linear ("Low Mid Q" 0.55 shows 0.6, 0.65 of the way...).
    EXPECT_EQ(holder->GetParameterDisplayForValue(kEqParamLowMidQ, 32, 0.55f), "0.6");
    // Halfway between -7 dB at 0.2 and -4 dB at 0.3.
    EXPECT_EQ(holder->GetParameterDisplayForValue(kEqParamLowGain, 32, 0.25f), "-5.5");
}

// Checks the way back from text to position. Type names match regardless of case and by their
// first letter. Numbers are interpolated between points: 5 dB lies a third of the way from 4 at
// 0.7 to 7 at 0.8, giving 0.7333. A comma counts as a decimal separator, so "1,2k" reads as 1200
// Hz and gives 0.73.
TEST(EqModel, TypedTexts)
{
    auto holder = MakeHolder(44100);
    struct Case
    {
        int iIndex;
        const char* szText;
        float fValue;
    };
    // Numbers beyond a description's ends take the end positions; the Q
    // numbers fall along the positions. Frequencies: "k" is a thousand on the
    // Hz bands; on the kHz bands a typed "kHz" is their own unit.
    const Case cases[] = {{kEqParamLowType, "bell", 0.5f},       {kEqParamLowType, "BELL", 0.5f},
                          {kEqParamHighType, "c", 1.0f},         {kEqParamHighType, "s", 0.0f},
                          {kEqParamLowMidGain, "5", 0.7333333f}, {kEqParamHighGain, "3", 0.65f},
                          {kEqParamLowFrequency, "150", 0.3625f}, {kEqParamLowFrequency, "1000", 1.0f},
                          {kEqParamLowFrequency, "20", 0.0f},    {kEqParamHighMidQ, "0.65", 0.55f},
                          {kEqParamLowMidQ, "5", 0.0f},          {kEqParamLowMidQ, "0.01", 1.0f},
                          {kEqParamLowMidFrequency, "1.2 kHz", 0.73f},
                          {kEqParamLowMidFrequency, "1,2k", 0.73f},
                          {kEqParamLowMidFrequency, "1200 Hz", 0.73f},
                          {kEqParamLowFrequency, "0.5 kHz", 0.9f},
                          {kEqParamHighMidFrequency, "5 kHz", 0.76f},
                          {kEqParamHighMidFrequency, "5", 0.76f},
                          {kEqParamHighFrequency, "12 kHz", 0.815f},
                          {kEqParamHighFrequency, "12khz", 0.815f}};
    for (const Case& c : cases) {
        // Starts outside the 0 to 1 range, so a parser that reports success without writing a
        // result fails the comparison below.
        float v = -1.0f;
        ASSERT_TRUE(holder->ParseParameterText(c.iIndex, c.szText, v)) << c.szText;
        // The tolerance allows for rounding in the inverse interpolation.
        EXPECT_NEAR(v, c.fValue, 1e-6f) << c.szText;
    }
}

// Through the block driver: bypass reaches the input exactly after fs / 20
// frames, and the audio path never allocates.
TEST(EqModel, BypassThroughTheBlockDriver)
{
    // One rate for each control interval: 256, 512 and 1024 frames.
    for (int iRate : {44100, 96000, 192000}) {
        auto holder = MakeHolder(iRate);
        CQuorvelAmp& model = *holder->GetModel();
        model.SetHostChannelCounts(2, 2);
        // Raises the low mid band to 11 dB, so the processed signal differs from the input and the
        // bypass has something to fade out.
        holder->SetVisibleParameterValue(kEqParamLowMidGain, 0.9f);
        const std::vector<float> in = Sine(440.0, iRate, iRate / 4);
        // Both output buffers are allocated before the allocation check begins; creating them
        // after it would be counted.
        std::vector<float> out(in.size()), outR(in.size());
        quorvel_test::ScopedAllocationCheck check;
        RunBlocks(model, in, out, outR);
        model.SetBypass(true);
        // The second run starts again at the beginning of the input and overwrites the first run's
        // output, so index 0 is the first frame after the bypass request. Blocks of 333 frames do
        // not line up with the control interval, which exercises intervals that span two calls.
        RunBlocks(model, in, out, outR, 333);
        // Read after both runs, so the count covers normal processing, the bypass request and the
        // crossfade.
        EXPECT_EQ(check.Calls(), 0) << iRate;
        // The fade length plus one control interval of margin: at 44.1 kHz 2205 + 256 = 2461
        // frames, at 192 kHz 9600 + 1024 = 10624. Both lie within the quarter second of input.
        const size_t iSettled = static_cast<size_t>(iRate / 20 + model.GetControlInterval());
        // Compares for exact equality, so a settled bypass must pass the samples through
        // unchanged, without even a rounding difference.
        for (size_t i = iSettled; i < in.size(); ++i)
            ASSERT_EQ(out[i], in[i]) << iRate << " frame " << i;
        // Guards against a bypass that switches at once, which the loop above would accept.
        EXPECT_NE(out[10], in[10]) << "still crossfading";
    }
}

TEST(EqModel, ResetStateStartsFromTheConstructorsTables)
{
    auto holder = MakeHolder(48000);
    CQuorvelAmp_KestravinLabsEQ& model = Model(*holder);
    model.SetHostChannelCounts(2, 2);
    holder->SetVisibleParameterValue(kEqParamLowFrequency, 1.0f);
    // 4800 frames last 0.1 s at 48 kHz and hold 18 full control intervals. Moving from the default
    // 0.5 to 1 at 0.0533 an update takes ten, so the slew has time to finish.
    std::vector<float> in = Sine(100.0, 48000, 4800), l(in.size()), r(in.size());
    RunBlocks(model, in, l, r);
    // Confirms that the state really left its starting point; without this the reset would have
    // nothing to undo.
    EXPECT_EQ(model.ModelVector(kEqControlState)[kEqSlewLowCut], 1.0f);
    model.ResetState();
    // A single frame is enough after the reset: the checks below look at what the very first call
    // leaves behind.
    std::vector<float> one(1, 0.0f), l1(1), r1(1);
    RunBlocks(model, one, l1, r1);
    // The reset flag is read as an integer through ReadIntSlot, although it shares a float vector
    // with the change flag, which is compared as a float.
    EXPECT_EQ(circuit::ReadIntSlot(&model.ModelVector(kEqControlOutputs)[kEqControlResetFlag]), 0);
    EXPECT_EQ(model.ModelVector(kEqControlOutputs)[kEqParameterChangeFlag], 0.0f);
    EXPECT_EQ(model.ModelVector(kEqBlockOutputs)[0], 1.0f);
}

} // namespace
} // namespace Quorvel
