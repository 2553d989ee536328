/*
 * Tests the input module through its holder, the way a host uses it: create for a sample rate, set
 * visible parameters, run audio, then look at the output, parameter records and state tables.
 * Holder and RunDriver carry most tests; some call ControlUpdate or ProcessFloat directly to
 * isolate a single kernel step. TableData takes a slot number, not a table number, so slot 4 is
 * the second table. Parameter changes act through later control updates, which is why several
 * tests run audio before they measure.
 */
#include "models/input/CQuorvelAmp_KestravinLabsInput.h"
#include "models/input/CQuorvelKavrin_KestravinLabsInput.h"
#include "models/input/InputCurve.h"

#include "engine/testing/AllocationHook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Quorvel;

namespace {

// Same order as kInputRateData, because tests use one index for both.
constexpr int kRates[kInputRateCount] = {44100, 48000, 88200, 96000, 176400, 192000};

// The caller must keep the holder while it uses the model from GetModel. An unsupported rate still
// yields a holder, but its model is null.
std::unique_ptr<CQuorvelKavrin> Holder(int rate)
{
    std::unique_ptr<CQuorvelKavrin> holder(CQuorvelKavrin_KestravinLabsInput::Create(rate, 0));
    holder->SetHostChannelCounts(2, 2);
    return holder;
}

// Runs stereo audio through the model's block driver in host blocks of n.
void RunDriver(CQuorvelAmp& model, std::vector<float>& left, std::vector<float>& right, int hostBlock)
{
    const int total = static_cast<int>(left.size());
    // The last block may be short: 5000 samples in blocks of 37 make 135 full blocks and one of 5.
    for (int done = 0; done < total; done += hostBlock) {
        const int n = std::min(hostBlock, total - done);
        // Input and output are the same pointers, so the audio is overwritten in place. A test
        // that needs the input afterwards must keep a copy.
        float* ins[2] = {left.data() + done, right.data() + done};
        model.RunBlockFloat(ins, ins, n, nullptr, 0, 0.0f, 0, nullptr, nullptr);
    }
}

// A fixed seed repeats the same sequence on every run. Tests give left and right different seeds,
// so swapped or merged channels would show.
std::vector<float> Noise(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(gen);
    return v;
}

TEST(InputModel, EveryRateHasItsClassTablesAndInterval)
{
    const char* names[kInputRateCount] = {"KestravinLabsInputn44a",  "KestravinLabsInputn48a",
                                          "KestravinLabsInputn88a",  "KestravinLabsInputn96a",
                                          "KestravinLabsInputn176a", "KestravinLabsInputn192a"};
    // The interval grows with the rate so that the time between updates stays nearly the same: 256
    // / 44100 and 1024 / 176400 are both 5.8 ms, 512 / 96000 is 5.3 ms.
    const int intervals[kInputRateCount] = {256, 256, 512, 512, 1024, 1024};
    // Slots are not contiguous. Entry t here pairs with floats[t] below: slot 7 holds the third
    // table, with 216 floats.
    const int slots[kInputTableCount] = {3, 4, 7, 8, 9, 10, 12, 13};
    const int floats[kInputTableCount] = {53, 40, 216, 10, 21, 1, 1, 12};
    for (int i = 0; i < kInputRateCount; ++i) {
        SCOPED_TRACE(kRates[i]);
        auto holder = Holder(kRates[i]);
        ASSERT_TRUE(holder->m_bSupported);
        CQuorvelAmp* model = holder->GetModel();
        ASSERT_NE(model, nullptr);
        EXPECT_STREQ(model->m_szModelName, names[i]);
        EXPECT_EQ(model->m_iSampleRate, kRates[i]);
        EXPECT_EQ(model->GetControlInterval(), intervals[i]);
        EXPECT_EQ(model->GetLatency(), 0);
        EXPECT_EQ(model->GetNumInputs(), 2);
        EXPECT_EQ(model->GetNumOutputs(), 2);
        EXPECT_TRUE(model->m_bWritesOwnMeters);
        for (int t = 0; t < kInputTableCount; ++t)
            EXPECT_EQ(model->m_apTables[slots[t]]->GetCount(), floats[t]) << "table " << t + 1;
        // The 40 floats of slot 4 start out as a copy of elements 1 to 40 of slot 3; element 0 is
        // left out.
        EXPECT_EQ(0, std::memcmp(model->TableData(4), model->TableData(3) + 1, 40 * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(model->TableData(7), kInputRateData[i].afTable3,
                                 216 * sizeof(float)));
    }
}

TEST(InputModel, OtherRatesHaveNoModel)
{
    // 44101 shows that a rate must match exactly and is not rounded to the nearest supported one.
    for (int rate : {0, 22050, 32000, 44101, 384000}) {
        auto holder = Holder(rate);
        EXPECT_FALSE(holder->m_bSupported) << rate;
        EXPECT_EQ(holder->GetModel(), nullptr) << rate;
        // A value no gain can take, so the check below proves that the refused call wrote nothing.
        float out = -1.0f;
        const float point = 0.01f;
        EXPECT_FALSE(holder->GetDisplayCurve(&out, &point, 1, 0, nullptr));
        EXPECT_EQ(out, -1.0f);
    }
}

TEST(InputModel, FourParameters)
{
    auto holder = Holder(44100);
    CQuorvelAmp* model = holder->GetModel();
    ASSERT_EQ(model->m_iParameterCount, 4);
    struct Expected
    {
        uint32_t id;
        const char* name;
        const char* shortName;
        int steps;
        float value;
        bool hidden;
    };
    // An id is its four characters packed with the first one highest: c, E, 0, 1 are 0x63, 0x45,
    // 0x30, 0x31.
    const Expected expected[4] = {{0x63453031, "Low Cut", "LC", 9, 0.0f, false},
                                  {0x63453032, "High Cut", "HC", 9, 1.0f, false},
                                  {0x63453033, "_bypass", "_bypass", 2, 0.0f, true},
                                  {0x63453034, "_enable", "_enable", 2, 1.0f, true}};
    for (int i = 0; i < 4; ++i) {
        const CQuorvelParameter& p = model->m_pParameters[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(p.GetId(), expected[i].id);
        EXPECT_EQ(p.m_sName, expected[i].name);
        EXPECT_EQ(p.m_sShortName, expected[i].shortName);
        EXPECT_EQ(p.m_iKind, CQuorvelParameter::kKindStepped);
        EXPECT_EQ(p.m_iSteps, expected[i].steps);
        EXPECT_EQ(p.m_fValue, expected[i].value);
        EXPECT_EQ(p.m_fDefault, expected[i].value);
        EXPECT_EQ(p.m_bHidden, expected[i].hidden);
        EXPECT_EQ(p.m_iOutputFlag, -1);
    }
    // The two hidden records come last, so visible indices 0 and 1 equal the record indices.
    EXPECT_EQ(holder->GetVisibleParameterCount(), 2);
}

TEST(InputModel, StepsQuantise)
{
    auto holder = Holder(48000);
    struct Case
    {
        float in, stored;
    };
    // The expected values fit nine equal bins, not rounding to the nearest eighth: the step is the
    // whole part of 9v, at most 8, and step / 8 is stored. 0.88 gives 7.92, so step 7 and 0.875;
    // 0.89 gives 8.01, so step 8 and 1.0, where nearest rounding would give 0.875.
    for (const Case& c : {Case{0.12f, 0.125f}, Case{0.95f, 1.0f}, Case{1.0f, 1.0f}, Case{0.0f, 0.0f},
                          Case{0.5f, 0.5f}, Case{0.88f, 0.875f}, Case{0.89f, 1.0f}}) {
        EXPECT_EQ(holder->SetVisibleParameterValue(0, c.in), c.stored) << c.in;
        EXPECT_EQ(holder->SetVisibleParameterValue(1, c.in), c.stored) << c.in;
    }
    // NaN has no bin and must end up as the first step instead of being stored.
    EXPECT_EQ(holder->SetVisibleParameterValue(0, std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST(InputModel, EnableRecordTakesTheKernelOutputQuantised)
{
    auto holder = Holder(44100);
    CQuorvelAmp* model = holder->GetModel();
    std::vector<float> l(1, 0.0f), r(1, 0.0f);
    RunDriver(*model, l, r, 1); // take the pending state switch
    const CQuorvelParameter& enable = model->m_pParameters[kParamEnable];
    struct Case
    {
        float activity, raw, value;
    };
    for (const Case& c : {Case{0.49f, 0.49f, 0.0f}, Case{0.5f, 0.5f, 1.0f}, Case{0.3f, 0.3f, 0.0f},
                          Case{1.0f, 1.0f, 1.0f}}) {
        // Written by hand in place of a block's result, so the control update has a known activity
        // to report as _enable.
        model->TableData(10)[0] = c.activity;
        model->ControlUpdate(false, 0, 0, 1, 0, nullptr);
        // The raw value keeps the kernel's number while the stored one falls into two bins: 0.49
        // becomes 0 and 0.5 becomes 1.
        EXPECT_EQ(enable.m_fRawValue, c.raw) << c.activity;
        EXPECT_EQ(enable.m_fValue, c.value) << c.activity;
        EXPECT_EQ(model->m_vParameterValues[kParamEnable], c.value) << c.activity;
    }
}

TEST(InputModel, DefaultsPassBitExactThroughTheDriver)
{
    for (int rate : kRates) {
        SCOPED_TRACE(rate);
        auto holder = Holder(rate);
        // Three seconds of noise come first, so that start-up ramps are over before the exact
        // comparison.
        std::vector<float> l = Noise(3 * rate, 1), r = Noise(3 * rate, 2);
        RunDriver(*holder->GetModel(), l, r, 441);
        // With Low Cut at 0 and High Cut at 1 both filters are off. Blocks of 37 do not divide the
        // control interval, so updates also fall inside host blocks.
        const std::vector<float> inL = Noise(5000, 3), inR = Noise(5000, 4);
        std::vector<float> outL = inL, outR = inR;
        RunDriver(*holder->GetModel(), outL, outR, 37);
        // Compares bits, so even a path with unity gain fails if it rounds a single sample.
        EXPECT_EQ(0, std::memcmp(inL.data(), outL.data(), inL.size() * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(inR.data(), outR.data(), inR.size() * sizeof(float)));
    }
}

// Fits a * sin + b * cos to the second half of the left output by least squares and returns the
// fitted amplitude relative to the input's 0.5. The fit ignores phase shift and other frequencies.
// An unchanged tone gives a = 0.5, b = 0 and 0 dB; half the amplitude gives -6.02 dB.
double SineGainDb(CQuorvelAmp& model, int rate, double hz)
{
    const int total = rate; // 0.5 s to settle, 0.5 s measured
    std::vector<float> l(total), r(total);
    for (int i = 0; i < total; ++i)
        l[i] = r[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * i / rate));
    RunDriver(model, l, r, 512);
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    // i keeps counting from the start of the tone, so the reference stays in phase with the input
    // that was generated.
    for (int i = total / 2; i < total; ++i) {
        const double s = std::sin(2.0 * M_PI * hz * i / rate), c = std::cos(2.0 * M_PI * hz * i / rate);
        ss += s * s, sc += s * c, cc += c * c, ys += l[i] * s, yc += l[i] * c;
    }
    // Determinant of the 2 x 2 normal equations. It would be zero if sine and cosine were not
    // independent over the window, as at 0 Hz.
    const double det = ss * cc - sc * sc;
    return 20.0 * std::log10(std::hypot((ys * cc - yc * sc) / det, (yc * ss - ys * sc) / det) / 0.5);
}

TEST(InputModel, FiltersAtStepFourThroughTheDriver)
{
    auto holder = Holder(44100);
    // 0.5 is step 4 on both controls: 100 Hz for Low Cut and 4200 Hz for High Cut.
    holder->SetVisibleParameterValue(0, 0.5f);
    holder->SetVisibleParameterValue(1, 0.5f);
    CQuorvelAmp& model = *holder->GetModel();
    // The three calls share one model. The settling half of each call also lets the previous tone
    // die away.
    EXPECT_NEAR(SineGainDb(model, 44100, 1000.0), 0.45, 0.005);
    EXPECT_NEAR(SineGainDb(model, 44100, 10000.0), -30.6, 0.05);
    EXPECT_NEAR(SineGainDb(model, 44100, 100.0), -3.1, 0.05);
}

TEST(InputModel, ProcessingAllocatesNothing)
{
    auto holder = Holder(96000);
    CQuorvelAmp& model = *holder->GetModel();
    std::vector<float> l = Noise(20000, 5), r = Noise(20000, 6);
    // Turns a filter on, so the check covers the parameter change as well as plain pass-through.
    holder->SetVisibleParameterValue(0, 0.25f);
    // Must come after the holder, buffers and parameter change, whose own allocations would
    // otherwise be counted.
    quorvel_test::ScopedAllocationCheck check;
    RunDriver(model, l, r, 333);
    EXPECT_EQ(check.Calls(), 0);
}

TEST(InputModel, NaNAudioRecoversOnTheNextBlock)
{
    auto holder = Holder(44100);
    holder->SetVisibleParameterValue(0, 0.5f);
    CQuorvelAmp& model = *holder->GetModel();
    std::vector<float> l = Noise(4096, 7), r = Noise(4096, 8);
    // Both bad samples fall in the fourth block of 256, samples 768 to 1023, one in each channel.
    l[1000] = std::numeric_limits<float>::quiet_NaN();
    r[1001] = std::numeric_limits<float>::infinity();
    RunDriver(model, l, r, 256);
    // Fresh noise is checked from its first sample. A NaN left in filter feedback would keep
    // coming back and fail here.
    std::vector<float> a = Noise(44100, 9), b = Noise(44100, 10);
    RunDriver(model, a, b, 256);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_TRUE(std::isfinite(a[i]) && std::isfinite(b[i])) << i;
}

TEST(InputModel, EachClassRunsTheKernelsOfItsRate)
{
    for (int i = 0; i < kInputRateCount; ++i) {
        const int rate = kRates[i];
        SCOPED_TRACE(rate);
        auto holder = Holder(rate);
        CQuorvelAmp& model = *holder->GetModel();
        const int interval = model.GetControlInterval();
        std::vector<float> l = Noise(interval, 11), r = Noise(interval, 12);
        RunDriver(model, l, r, interval); // first update, then a full interval

        // One slew step of the control kernel...
        holder->SetVisibleParameterValue(0, 1.0f);
        model.ControlUpdate(false, 0, 0, 1, 0, nullptr);
        // The position starts at 0 and heads for 1, so after one update it equals the slew step
        // itself.
        EXPECT_FLOAT_EQ(model.TableData(8)[kMemPositions], kInputRateData[i].fSlewPerUpdate);
        // ...and one bypass step of the block kernel.
        model.TableData(9)[kOutBypass] = 1.0f;
        float* smoothed = model.TableData(4);
        // The ramp's start value is not assumed; only its change over the block is compared.
        const float before = smoothed[kSmoothBypassRamp];
        float x = 0.25f, y = 0.25f;
        float* io[2] = {&x, &y};
        // A single frame, so the ramp can advance by one step only.
        model.ProcessFloat(io, io, 1, false, false, 0.0f, nullptr, 0, 0, nullptr, 0, nullptr);
        EXPECT_FLOAT_EQ(smoothed[kSmoothBypassRamp] - before, kInputRateData[i].fBypassStep);
    }
}

TEST(InputModel, ResetStateRestartsFromSilentStatesAtTheParameterValues)
{
    auto holder = Holder(44100);
    holder->SetVisibleParameterValue(0, 0.5f);
    holder->SetVisibleParameterValue(1, 0.5f);
    CQuorvelAmp& model = *holder->GetModel();
    std::vector<float> l = Noise(44100, 13), r = Noise(44100, 14);
    RunDriver(model, l, r, 512);

    // Differs from the 0.5 used so far, so a position still slewing would lie between the two and
    // fail the last check.
    holder->SetVisibleParameterValue(0, 0.875f);
    model.ResetState();
    std::vector<float> zl(256, 0.0f), zr(256, 0.0f);
    RunDriver(model, zl, zr, 256);
    // Exact zero, not merely small: any leftover of the noise in a filter state would ring into
    // this output.
    for (float v : zl)
        ASSERT_EQ(v, 0.0f); // zero states, zero input
    // No slew after a reset: the Low Cut lookups sit at the new value.
    for (int j = 0; j < 3; ++j)
        EXPECT_EQ(model.TableData(8)[kMemPositions + j], 0.875f);
}

TEST(InputModel, MissingChannelPointersAreNotDereferenced)
{
    auto holder = Holder(44100);
    CQuorvelAmp& model = *holder->GetModel();
    std::vector<float> l = Noise(256, 15), r(256, 0.0f);
    float* inMissingRight[2] = {l.data(), nullptr};
    float* outs[2] = {l.data(), r.data()};
    // PrepareBlock sets MonoInput for the null right input, so both outputs come from the left
    // channel and must match.
    model.ProcessFloat(inMissingRight, outs, 256, false, false, 0.0f, nullptr, 0, 0, nullptr, 0, nullptr);
    EXPECT_EQ(0, std::memcmp(l.data(), r.data(), 256 * sizeof(float))); // right reads the left input

    float* outMissingRight[2] = {l.data(), nullptr};
    // Nothing is asserted from here on. These calls must simply return, as PrepareBlock refuses a
    // null left input, a null output or null arrays; a dereference would crash the test.
    model.ProcessFloat(outs, outMissingRight, 256, false, false, 0.0f, nullptr, 0, 0, nullptr, 0, nullptr);
    float* none[2] = {nullptr, nullptr};
    model.ProcessFloat(none, none, 256, false, false, 0.0f, nullptr, 0, 0, nullptr, 0, nullptr);
    model.ProcessFloat(nullptr, nullptr, 256, false, false, 0.0f, nullptr, 0, 0, nullptr, 0, nullptr);
}

TEST(InputModel, DisplayTextsOfEveryStep)
{
    auto holder = Holder(44100);
    // OFF sits at opposite ends: step 0 for Low Cut, step 8 for High Cut. These are also the
    // default values.
    const char* low[9] = {"OFF", "30", "60", "80", "100", "140", "200", "270", "330"};
    const char* high[9] = {"900", "1800", "2400", "3000", "4200", "6100", "8200", "10000", "OFF"};
    for (int step = 0; step < 9; ++step) {
        // Eighths are exact in a float, so each value lands on its step without rounding.
        const float v = step / 8.0f;
        EXPECT_EQ(holder->GetParameterDisplayForValue(0, 128, v), low[step]) << step;
        EXPECT_EQ(holder->GetParameterDisplayForValue(1, 128, v), high[step]) << step;
    }
    // Values between steps show their step.
    EXPECT_EQ(holder->GetParameterDisplayForValue(0, 128, 0.3f), "60");
    EXPECT_EQ(holder->GetParameterDisplayForValue(1, 128, 0.95f), "OFF");
    // The unit stays Hz even while the text reads OFF.
    EXPECT_EQ(holder->GetParameterLabel(0, 128), "Hz");
    EXPECT_EQ(holder->GetParameterLabel(1, 128), "Hz");
    EXPECT_EQ(holder->GetParameterDisplay(0, 128), "OFF");
    EXPECT_EQ(holder->GetParameterDisplay(1, 128), "OFF");
    // The hidden switches have records like the others but no display points.
    EXPECT_TRUE(holder->GetParameterRecord(2)->m_vPointPositions.empty());
    EXPECT_TRUE(holder->GetParameterRecord(3)->m_vPointPositions.empty());
}

// Both filters show Hz: a typed "k" is a thousand.
TEST(InputModel, TypedFrequencies)
{
    auto holder = Holder(44100);
    // Expected values are step / 8: 1.8k is step 1, so 0.125, and 10 kHz is step 7, so 0.875. A
    // decimal comma and lower-case off must parse too.
    const struct
    {
        int iIndex;
        const char* szText;
        float fValue;
    } cases[] = {{1, "4.2 kHz", 0.5f}, {1, "4200", 0.5f},  {1, "1.8k", 0.125f},    {1, "10 kHz", 0.875f},
                 {0, "0.1 kHz", 0.5f}, {0, "100 Hz", 0.5f}, {0, "0,27 kHz", 0.875f}, {0, "off", 0.0f}};
    for (const auto& c : cases) {
        // Starts outside the parameter range, so a parser that returns true without storing a
        // result fails.
        float fValue = -1.0f;
        ASSERT_TRUE(holder->ParseParameterText(c.iIndex, c.szText, fValue)) << c.szText;
        EXPECT_NEAR(fValue, c.fValue, 1e-6f) << c.iIndex << " " << c.szText;
    }
}

TEST(InputModel, DisplayCurve)
{
    auto holder = Holder(48000);
    // Points are fractions of 192000 Hz although the model runs at 48000, so 0.5 means 96 kHz.
    const float points[3] = {30.3f / 192000, 1000.0f / 192000, 0.5f};
    float out[3] = {-1, -1, -1};
    ASSERT_TRUE(holder->GetDisplayCurve(out, points, 3, 0, nullptr));
    for (float v : out)
        EXPECT_EQ(v, 1.0f); // the model's own values: both filters off

    // One value for each of the four parameters in record order, hidden ones included. They
    // replace the model's own values for this call.
    const float values[4] = {0.12f, 1.0f, 0.0f, 1.0f}; // 0.12 is step 1, 30 Hz
    ASSERT_TRUE(holder->GetDisplayCurve(out, points, 3, 0, values));
    // The curve is linear gain, not dB: 0.708 is about -3 dB, close to the 30 Hz cutoff.
    EXPECT_NEAR(out[0], 0.708f, 0.0005f);
    EXPECT_NEAR(out[1], 1.0005f, 0.00005f);

    EXPECT_FALSE(holder->GetDisplayCurve(out, points, 3, 1, nullptr));
    // One point over the limit. The request is refused as a whole, so even the first output keeps
    // its -1.
    std::vector<float> many(kInputCurveMaxPoints + 1, 0.01f), result(many.size(), -1.0f);
    EXPECT_FALSE(holder->GetDisplayCurve(result.data(), many.data(),
                                         static_cast<int>(many.size()), 0, nullptr));
    EXPECT_EQ(result[0], -1.0f);
}

} // namespace
