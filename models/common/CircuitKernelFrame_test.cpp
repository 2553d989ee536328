/*
 * Checks the circuit kernels' shared building blocks first and then the frame that runs around a
 * core. The section, smoothing and ramp tests call the helpers directly and compare samples and
 * carried states with values worked out by hand. The ramp probe then repeats the long ramps for
 * each form and each build the CPU can run. The frame tests go through a fixture that holds the
 * model vectors, so consecutive calls share the bypass ramp, activity hold and dry ring as
 * consecutive audio blocks would. Their cores either double the signal or only record the piece
 * offsets.
 */
#include "models/common/CircuitKernelFrame.h"
#include "models/common/StableSectionGlide.h"
#include "models/common/testing/RampProbe.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

using namespace circuit;

namespace
{

// One sample rate with the three constants expected for it, written with enough digits to name a
// single float.
struct RateCase
{
    double fRateHz;
    float fBypassStep;
    float fHoldDecay;
    float fPole;
};

TEST(CircuitKernelFrameTest, RateConstantsAreTheNearestFloats)
{
    // For 48 kHz the rules give 20 / 48000 = 4.16667e-4, 1 / (2.2 * 48000) = 9.4697e-6 and exp(-2
    // pi 5 / 48000) = 0.9993457.
    const RateCase cases[] = {
        {44100, 0.000453514745f, 1.03071534e-05f, 0.999287903f},  {48000, 0.000416666677f, 9.46969703e-06f, 0.99934572f},
        {88200, 0.000226757373f, 5.15357669e-06f, 0.999643862f},  {96000, 0.000208333338f, 4.73484852e-06f, 0.99967283f},
        {176400, 0.000113378686f, 2.57678835e-06f, 0.999821901f}, {192000, 0.000104166669f, 2.36742426e-06f, 0.999836385f},
    };
    for (const RateCase& c : cases)
    {
        const FrameRateConstants rates = MakeFrameRateConstants(c.fRateHz);
        EXPECT_FLOAT_EQ(rates.fBypassStep, c.fBypassStep) << c.fRateHz;
        EXPECT_FLOAT_EQ(rates.fHoldDecay, c.fHoldDecay) << c.fRateHz;
        EXPECT_FLOAT_EQ(SmoothingPole(c.fRateHz), c.fPole) << c.fRateHz;
    }
}

TEST(CircuitKernelFrameTest, FirstOrderSectionImpulseAndDcGain)
{
    // Order D, b1, a1. The impulse leaves D at once and the state b1 + a1 D = -0.00405428 +
    // 0.0136223 = 0.009568, which is the second sample. From there each sample is the last one
    // times 1 + a1 = 0.98631.
    const float fCoeff[3] = {-0.995163f, -0.00405428f, -0.0136885f};
    float fState[2] = {0, 0};
    std::vector<float> left(4, 0.0f), right(4, 0.0f);
    left[0] = right[0] = 1.0f;
    DeltaSection<1>::Process(fCoeff, fState, left.data(), right.data(), 4);
    const float fExpected[4] = {-0.995163f, 0.00956805f, 0.00943708f, 0.00930790f};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(left[i], fExpected[i], 2e-7) << i;
        EXPECT_EQ(left[i], right[i]) << i;
    }

    // The first run left its tail in the states, so they are cleared before the step. A constant 1
    // settles on b1 / (-a1) = -0.00405428 / 0.0136885 = -0.29618, and at a pole of 0.98631 the
    // 20,000 samples are far more than the settling needs.
    fState[0] = fState[1] = 0.0f;
    std::vector<float> dc(20000, 1.0f), dcRight(20000, 1.0f);
    DeltaSection<1>::Process(fCoeff, fState, dc.data(), dcRight.data(), 20000);
    EXPECT_NEAR(dc.back(), -0.296180f, 1e-5);
}

TEST(CircuitKernelFrameTest, FlatGroupPassesTheSignal)
{
    // With D = 1 and each b equal to minus its a, the feedback a * out cancels the feed b * in
    // whenever out equals in. The states therefore stay at zero and the section is a wire,
    // although its coefficients are not zero.
    const float fCoeff[5] = {1.0f, 0.3f, 0.01f, -0.3f, -0.01f};
    float fState[4] = {};
    std::vector<float> left = {1.0f, -0.5f, 0.25f, 0.0f, 0.75f, 0.1f};
    std::vector<float> right = left;
    const std::vector<float> input = left;
    DeltaBiquad::Process(fCoeff, fState, left.data(), right.data(), static_cast<int>(left.size()));
    for (size_t i = 0; i < input.size(); ++i)
        EXPECT_NEAR(left[i], input[i], 1e-6) << i;
}

TEST(CircuitKernelFrameTest, StatesAreFlushedWhenTinyOrNotFinite)
{
    // The NaN input makes the output NaN and through it both left states, while the right channel
    // stays at zero. NaN fails every comparison, so the flush catches it with the negated >= test.
    const float fCoeff[5] = {0.5f, 0.1f, 0.1f, -0.5f, -0.2f};
    float fState[4] = {1e-31f, 0.0f, 0.0f, 0.0f};
    float left[1] = {std::numeric_limits<float>::quiet_NaN()};
    float right[1] = {0.0f};
    DeltaBiquad::Process(fCoeff, fState, left, right, 1);
    for (float f : fState)
        EXPECT_EQ(f, 0.0f);

    // States are interleaved, so index 0 is the left s1 and index 1 the right s1. The infinity
    // turns the left s1 into NaN (-0.5 * inf + inf) and the left s2 into -inf, and both are
    // cleared. The right s1 becomes -0.5 * 1 + 1 = 0.5 and must survive: a blown-up channel may
    // not wipe its neighbour.
    float fInfState[4] = {std::numeric_limits<float>::infinity(), 1.0f, 0.0f, 0.0f};
    // Process works in place and left its NaN output here, so the input has to be set again.
    left[0] = 0.0f;
    DeltaBiquad::Process(fCoeff, fInfState, left, right, 1);
    EXPECT_EQ(fInfState[0], 0.0f);
    EXPECT_EQ(fInfState[2], 0.0f);
    EXPECT_NE(fInfState[1], 0.0f);
}

TEST(CircuitKernelFrameTest, BlockSmoothingMovesOnePoleStepPerCall)
{
    // Four samples at pole p leave the share K = p^4 of the move from 0 to 1, so the state ends at
    // 1 - K and the ramp covers that distance in four equal steps.
    const float p = 0.99934572f;
    float fState = 0.0f;
    const BlockSmoothing smoothing(p, 4, false);
    const SmoothedRamp ramp = smoothing.Advance(fState, 1.0f);
    EXPECT_EQ(ramp.fStart, 0.0f);
    EXPECT_FLOAT_EQ(fState, 1.0f - p * p * p * p);
    EXPECT_FLOAT_EQ(ramp.fInc, fState / 4.0f);

    // On a reset keep is 0, which drops the old 0.25 from the start value and makes K zero. Start
    // and end are then both exactly 3 and the increment is exactly 0, hence the exact comparisons.
    float fResetState = 0.25f;
    const BlockSmoothing reset(p, 4, true);
    const SmoothedRamp jump = reset.Advance(fResetState, 3.0f);
    EXPECT_EQ(jump.fStart, 3.0f);
    EXPECT_EQ(jump.fInc, 0.0f);
    EXPECT_EQ(fResetState, 3.0f);
    EXPECT_EQ(IntegerPower(0.5f, 10), 1.0f / 1024.0f);
    // A reset raises a zero pole to the block length, and the result has to be a true zero or a
    // trace of the old value would remain.
    EXPECT_EQ(IntegerPower(0.0f, 256), 0.0f);
}

TEST(CircuitKernelFrameTest, SmoothedGainShortForms)
{
    // The first three calls have no increment and take the short forms in turn: unity returns
    // early, 0.5 is a plain multiply, and a gain below the flush threshold writes zeros. The
    // buffers carry over from one call to the next.
    std::vector<float> left = {2.0f, 2.0f}, right = {3.0f, 3.0f};
    ApplySmoothedGain({1.0f, 0.0f}, left.data(), right.data(), 2);
    EXPECT_EQ(left[0], 2.0f);
    ApplySmoothedGain({0.5f, 0.0f}, left.data(), right.data(), 2);
    EXPECT_EQ(left[1], 1.0f);
    EXPECT_EQ(right[1], 1.5f);
    ApplySmoothedGain({1e-31f, 0.0f}, left.data(), right.data(), 2);
    EXPECT_EQ(left[0], 0.0f);
    std::vector<float> ramp = {1.0f, 1.0f, 1.0f}, rampRight = ramp;
    // Sample 0 already has one increment applied (0 + 0.5 * 1 = 0.5) and sample 2 has three (1.5).
    // That is how the last sample of a call reaches the end value.
    ApplySmoothedGain({0.0f, 0.5f}, ramp.data(), rampRight.data(), 3);
    EXPECT_EQ(ramp[0], 0.5f);
    EXPECT_EQ(ramp[2], 1.5f);
}

// Both ramps end exactly on the target and leave the state there; a jump starts
// on it; the decibel ramp moves by equal factors.
TEST(CircuitKernelFrameTest, RampsEndOnTheirTargets)
{
    float fState = 1.0f;
    // The increment is (3 - 1) / 4 = 0.5, which a float holds exactly, so the end can be compared
    // without a tolerance.
    const SmoothedRamp linear = RampTo(fState, 3.0f, 4, false);
    EXPECT_EQ(linear.fStart, 1.0f);
    EXPECT_EQ(linear.fStart + 4.0f * linear.fInc, 3.0f);
    EXPECT_EQ(fState, 3.0f);
    // The state is put back to 1 so that the jump has a distance to skip. The first jump stores 3,
    // so the second call starts from there.
    fState = 1.0f;
    EXPECT_EQ(RampTo(fState, 3.0f, 4, true).fStart, 3.0f);
    EXPECT_EQ(RampTo(fState, 3.0f, 4, true).fInc, 0.0f);

    // A decibel ramp from fFrom to fTo over ten samples, with the gain expected on the first and
    // the last of them.
    struct Case
    {
        float fFrom, fTo;
        bool bJump;
        float fFirst, fLast;
    };
    // The factor per sample is 1000^(1/10) = 1.99526. It is applied before the first sample, so
    // fFirst is already one factor away from the start. The three other rows do not ramp: their
    // ratio is 1 and all ten samples sit on the target.
    const Case cases[] = {
        {0.0316227749f, 31.622776f, false, 0.0316227749f * 1.99526227f, 31.622776f}, // 60 dB in 10 samples
        {31.622776f, 0.0316227749f, false, 31.622776f / 1.99526227f, 0.0316227749f},
        {0.5f, 2.0f, true, 2.0f, 2.0f},
        {0.0f, 2.0f, false, 2.0f, 2.0f}, // no decibel ramp from 0: a jump
        {2.0f, 2.0f, false, 2.0f, 2.0f},
    };
    for (const Case& c : cases)
    {
        float g = c.fFrom;
        // Inputs of 1 and -1 turn the outputs into the gain and its negative, which shows that
        // both channels get the same factor.
        std::vector<float> left(10, 1.0f), right(10, -1.0f);
        ApplyDecibelRamp(DecibelRampTo(g, c.fTo, 10, c.bJump), left.data(), right.data(), 10);
        EXPECT_EQ(g, c.fTo);
        EXPECT_NEAR(left[0], c.fFirst, 1e-5f * c.fFirst) << c.fFrom << " to " << c.fTo;
        EXPECT_NEAR(left[9], c.fLast, 1e-5f * c.fLast) << c.fFrom << " to " << c.fTo;
        EXPECT_EQ(right[9], -left[9]);
        // Equal quotients of neighbouring samples are what makes the ramp linear in decibels. For
        // the jumps the quotient is 1.
        for (int i = 1; i < 10; ++i)
            EXPECT_NEAR(left[i] / left[i - 1], left[1] / left[0], 1e-5f);
    }
}

// ---------------------------------------------------------------------------
// Ramps over long calls: every form ends its call on the value it stores for
// the next (so the next call starts where this one stopped), in the SSE2 build
// and in the AVX2 one with fused multiply-adds.

// A float's spacing at the larger of two values.
float UlpAt(float a, float b)
{
    // The larger magnitude is used because the spacing grows with the value: a ramp from 1 to 0.1
    // is rounded at the scale of 1, where the spacing is about 1.2e-7.
    const float m = std::max(std::fabs(a), std::fabs(b));
    return std::nextafter(m, INFINITY) - m;
}

// True if the CPU can execute the AVX2 build of the probe. That build uses fused multiply-adds
// too, and they are a separate CPU feature, so both are asked for.
bool Avx2Runs()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// Names a form for the failure trace. The switch has no default, which lets a compiler warn when a
// new form is not listed; the return after it covers values outside the enumeration.
const char* FormName(probe::RampForm form)
{
    switch (form)
    {
    case probe::RampForm::SmoothedGain: return "ApplySmoothedGain";
    case probe::RampForm::LinearRampTo: return "RampTo";
    case probe::RampForm::SmoothedSection: return "ProcessSmoothedSection";
    case probe::RampForm::GainStage: return "SmoothedGainStage";
    case probe::RampForm::BiquadStage: return "SmoothedBiquadStage";
    case probe::RampForm::DecibelRamp: return "ApplyDecibelRamp";
    case probe::RampForm::DecibelRampStage: return "DecibelRampStage";
    }
    return "?";
}

// Selects the tolerance of the end value: forms that multiply up a double product are held to a
// tighter bound than those that form each sample from float start and increment.
bool IsDecibel(probe::RampForm form)
{
    return form == probe::RampForm::DecibelRamp || form == probe::RampForm::DecibelRampStage;
}

TEST(CircuitKernelFrameTest, RampsEndOnTheValueTheyStoreInEveryBuild)
{
    // Increments that are no binary fraction, over calls as long as the
    // largest control interval; a pole of 176.4 kHz (K = 0.8332 over 1,024).
    const probe::RampCase cases[] = {
        {1.0f, 0.1f, 1024, 0.999821901f},
        {0.2f, 3.7f, 1024, 0.999821901f},
        {0.7f, 0.70123f, 1000, 0.999836385f}, // a small move: rounding is most of it
        {3.0f, 0.05f, 777, 0.999287903f},
    };
    using Run = probe::RampRun (*)(const probe::RampCase&, probe::RampForm);
    // Both builds are reached through the same function pointer type, so one loop covers them. On
    // a CPU without AVX2 and FMA the list holds the SSE2 entry alone, since calling the other
    // would stop the test on an illegal instruction.
    std::vector<std::pair<const char*, Run>> builds = {{"SSE2", &probe::RunRampForm}};
    if (Avx2Runs())
        builds.push_back({"AVX2", &probe::RunRampFormAvx2});
    for (const auto& [szBuild, pRun] : builds)
        for (const probe::RampCase& c : cases)
            for (probe::RampForm form : probe::kRampForms)
            {
                const probe::RampRun run = pRun(c, form);
                // Nothing in the checks below tells which of the nested cases failed, so the trace
                // adds build, form and case to the message.
                SCOPED_TRACE(testing::Message() << szBuild << " " << FormName(form) << " from " << c.fFrom << " to "
                                                << c.fTo << " over " << c.iCount);
                // A ramp ends on its end value to the few roundings of forming
                // sample N - 1 from the start (increment, product, sum: within
                // 3 ulps); a running sum over N samples misses it by hundreds.
                // The decibel ramps keep their product in double: within 1 ulp.
                const float fUlp = UlpAt(c.fFrom, c.fTo);
                EXPECT_NEAR(run.fLast, run.fEnd, (IsDecibel(form) ? 1.0f : 3.0f) * fUlp);
                // The next call starts on the stored value: no step at the edge.
                EXPECT_EQ(run.fNextStart, run.fEnd);
            }
}

// The glide's parallel section ramps its coefficients the same way (it is
// built once, in the SSE2 code): with only D moving, y = D x.
TEST(CircuitKernelFrameTest, ParallelRampEndsOnItsTarget)
{
    // All coefficients except the first are zero at both ends, and the input is 1, so each output
    // sample reads the ramped coefficient directly.
    ParallelSection from{}, to{};
    from.f[0] = 0.3f;
    to.f[0] = 1.7f;
    std::vector<float> left(1024, 1.0f), right(1024, 1.0f);
    float states[6] = {};
    RunParallelRamp(from, to, states, left.data(), right.data(), 1024);
    EXPECT_NEAR(left.back(), to.f[0], 3.0f * UlpAt(from.f[0], to.f[0]));
    EXPECT_EQ(right.back(), left.back());
    // Sample 511 has 512 of the 1,024 increments applied, half the way: 0.3 + 1.4 * 0.5 = 1.0.
    // This catches a ramp that reaches its end by a final jump.
    EXPECT_NEAR(left[511], 0.3f + 1.4f * 512.0f / 1024.0f, 3.0f * UlpAt(from.f[0], to.f[0]));
}

// ---------------------------------------------------------------------------
// The frame around a core that doubles the signal.

constexpr int kCapacity = 64;

// Owns the model vectors and scratch for a frame at 44.1 kHz. They persist between calls to Run
// within a test, and GoogleTest builds a fresh fixture for each test, so a test may change them
// freely.
struct FrameFixture : ::testing::Test
{
    std::array<float, 48> vector1{};
    std::array<float, 3> vector4{0.0f, 0.0f, 0.0f};
    std::array<float, 1> vector5{1.0f};
    // Members are initialized in the order of declaration, so left has its full size before the
    // other arrays copy it.
    std::vector<float> left = std::vector<float>(kCapacity), right = left, dryLeft = left, dryRight = left,
                       ramp = left, fade = left;
    FrameConfig config;
    FrameBuffers buffers;
    int iCoreCalls = 0;
    bool bCoreReset = false;

    // The buffers point into the vectors, which must not be resized afterwards, and iCapacity must
    // not exceed their length because it sets the size of a piece. The hold starts at 1, so the
    // model is awake even on silence.
    FrameFixture()
    {
        config.rates = MakeFrameRateConstants(44100);
        config.iCapacity = kCapacity;
        buffers = {left.data(), right.data(), dryLeft.data(), dryRight.data(), ramp.data(), fade.data()};
        vector1[kVector1ActivityHold] = 1.0f;
    }

    // The slot holds integer bits inside a float array. Assigning 1.0f would store a different bit
    // pattern, so the value goes through the slot helper.
    void SetReset() { WriteIntSlot(&vector4[kVector4ControlReset], 1); }

    // Runs one call; mono flags as given.
    void Run(const float* pInL, const float* pInR, float* pOutL, float* pOutR, int n, bool bMonoIn = false,
             bool bMonoOut = false)
    {
        float* inputs[2] = {const_cast<float*>(pInL), const_cast<float*>(pInR)};
        float* outputs[2] = {pOutL, pOutR};
        KernelContext ctx;
        ctx.Inputs = inputs;
        ctx.Outputs = outputs;
        ctx.FrameCount = n;
        ctx.MonoInput = bMonoIn;
        ctx.MonoOutput = bMonoOut;
        ctx.ModelVector1 = vector1.data();
        ctx.ModelVector4 = vector4.data();
        ctx.ModelVector5 = vector5.data();
        // This core takes no offset, so RunKernelFrame picks its four-argument call. Doubling
        // keeps the processed part distinguishable from the dry one in the output.
        RunKernelFrame(ctx, config, buffers, [&](float* l, float* r, int count, bool reset) {
            ++iCoreCalls;
            bCoreReset = reset;
            for (int i = 0; i < count; ++i)
            {
                l[i] *= 2.0f;
                r[i] *= 2.0f;
            }
        });
    }
};

TEST_F(FrameFixture, EmptyCallChangesNothingAndKeepsThePendingReset)
{
    SetReset();
    float out[2] = {7.0f, 7.0f};
    const float in[2] = {1.0f, 1.0f};
    // The piece loop is not entered for a count of zero or less, so no step of the frame runs and
    // the reset stays pending for the next call that has frames.
    Run(in, in, out, out, 0);
    Run(in, in, out, out, -3);
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_EQ(ReadIntSlot(&vector4[kVector4ControlReset]), 1);
    EXPECT_EQ(iCoreCalls, 0);
}

TEST_F(FrameFixture, ResetCallIsActiveWhenSilentAndJumpsTheRamp)
{
    // Hold, input and parameter flag are all zero, which leaves the reset as the only reason to
    // run the core. The bypass ramp has to jump to 1; at its normal step of 4.5e-4 it would reach
    // only 0.0018 in four frames.
    vector1[kVector1ActivityHold] = 0.0f;
    vector4[kVector4BypassState] = 1.0f;
    SetReset();
    const float in[4] = {0, 0, 0, 0};
    float outL[4], outR[4];
    Run(in, in, outL, outR, 4);
    EXPECT_EQ(iCoreCalls, 1);
    EXPECT_TRUE(bCoreReset);
    EXPECT_EQ(vector5[0], 1.0f);
    EXPECT_EQ(vector1[kVector1BypassRamp], 1.0f);
    EXPECT_EQ(ReadIntSlot(&vector4[kVector4ControlReset]), 0);
    // The hold is not refilled by a reset.
    EXPECT_LT(vector1[kVector1ActivityHold], 0.5f);
}

TEST_F(FrameFixture, BypassCrossfadeWeighsTheProcessedPartTwice)
{
    // The ramp needs 44100 / 20 = 2205 steps to reach 1. The frames go in as 34 calls of 64 and
    // one of 28, so the ramp must also carry on correctly between calls.
    vector4[kVector4BypassState] = 1.0f;
    const int n = 2204; // one frame short of fs / 20
    std::vector<float> in(n, 0.5f), outL(n), outR(n);
    int done = 0;
    while (done < n)
    {
        const int count = std::min(kCapacity, n - done);
        Run(in.data() + done, in.data() + done, outL.data() + done, outR.data() + done, count);
        done += count;
    }
    // Frame 0: ramp Kb; out = w * 2 * (w * x) + ramp * x.
    const float kb = config.rates.fBypassStep;
    // w weighs the signal before the core and again after it. Here w = 0.999546, so the output is
    // w * w * 1 + 0.5 * 0.000454 = 0.99932, against 1.0 without bypass.
    const float w = 1.0f - kb;
    EXPECT_FLOAT_EQ(outL[0], w * (2.0f * (0.5f * w)) + 0.5f * kb);
    EXPECT_LT(outL[n - 1], 0.5f + 1e-3f);
    EXPECT_NE(vector1[kVector1BypassRamp], 1.0f);
    // This is frame 2205. The ramp lands exactly on 1, the processed part has no weight left and
    // the input passes unchanged.
    const float last[1] = {0.25f};
    float lastOut[1], lastOutR[1];
    Run(last, last, lastOut, lastOutR, 1);
    EXPECT_EQ(vector1[kVector1BypassRamp], 1.0f);
    EXPECT_EQ(lastOut[0], 0.25f);
}

TEST_F(FrameFixture, DryRingDelaysTheBypassedSignalByFourFrames)
{
    // Ramp and bypass state are both 1 from the start, so only the dry path is heard. The calls
    // are shorter than the four-frame ring, so its contents and position must survive in vector1
    // from one call to the next.
    config.bDryDelay = true;
    vector4[kVector4BypassState] = 1.0f;
    vector1[kVector1BypassRamp] = 1.0f;
    const float in[6] = {1, 2, 3, 4, 5, 6};
    float outL[6], outR[6];
    Run(in, in, outL, outR, 3);
    Run(in + 3, in + 3, outL + 3, outR + 3, 3);
    const float expected[6] = {0, 0, 0, 0, 1, 2};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(outL[i], expected[i]) << i;
    // A fully bypassed call counts as silent whatever its level.
    EXPECT_LT(vector1[kVector1ActivityHold], 1.0f);
}

TEST_F(FrameFixture, GoesIdleAfterSilenceUnlessParametersChange)
{
    const int n = kCapacity;
    std::vector<float> silence(n, 0.0f), out(n), outR(n);
    int calls = 0;
    // The hold loses 1 / (2.2 * 44100) a frame, so it covers the distance from 1 to 0.5 in 48,510
    // frames, about 758 calls of 64. The limit on calls ends the loop if the model never goes
    // idle.
    while (vector5[0] >= 0.5f && calls < 10000)
    {
        Run(silence.data(), silence.data(), out.data(), outR.data(), n);
        ++calls;
    }
    // 1.1 s of silence at 44.1 kHz: the hold falls below 0.5 after 48,510 frames.
    EXPECT_NEAR(calls * n, 48510, n);
    const int iCoreCallsWhenIdle = iCoreCalls;
    Run(silence.data(), silence.data(), out.data(), outR.data(), n);
    EXPECT_EQ(iCoreCalls, iCoreCallsWhenIdle);

    // The input is still silent and the hold is below 0.5, so the parameter flag alone must run
    // the core again.
    vector4[kVector4ParameterChange] = 1.0f;
    Run(silence.data(), silence.data(), out.data(), outR.data(), n);
    EXPECT_EQ(vector5[0], 1.0f);
    EXPECT_EQ(iCoreCalls, iCoreCallsWhenIdle + 1);

    // The flag and the hold are cleared so that neither can hide the result. A single 1e-7 in the
    // last frame is above the 5e-8 threshold, so the whole piece has to be searched.
    vector4[kVector4ParameterChange] = 0.0f;
    std::vector<float> loud(n, 0.0f);
    loud[n - 1] = 1e-7f;
    vector1[kVector1ActivityHold] = 0.0f;
    Run(loud.data(), loud.data(), out.data(), outR.data(), n);
    EXPECT_EQ(vector5[0], 1.0f);
}

TEST_F(FrameFixture, MonoInputAndMonoOutput)
{
    const float inL[3] = {1, 2, 3}, inR[3] = {10, 20, 30};
    float outL[3], outR[3] = {-1, -1, -1};
    // The right input pointer is null and must not be read. The left channel feeds both sides, so
    // both outputs end on 2 * 3 = 6.
    Run(inL, nullptr, outL, outR, 3, true, false);
    EXPECT_EQ(outR[2], 6.0f);
    EXPECT_EQ(outL[2], 6.0f);
    float mono[3];
    std::fill(outR, outR + 3, -1.0f);
    // Mono output is the sum of the channels, not their mean: 4 + 40 = 44. The second output keeps
    // its -1 even though its pointer is valid.
    Run(inL, inR, mono, outR, 3, false, true);
    EXPECT_EQ(mono[1], 2.0f * 2.0f + 2.0f * 20.0f);
    EXPECT_EQ(outR[1], -1.0f);
}

TEST_F(FrameFixture, InPlaceBuffersAndLongCallsGiveTheSameSamples)
{
    config.bDryDelay = true;
    const int n = 3 * kCapacity + 5; // longer than the scratch: runs as pieces
    std::vector<float> in(n), outL(n), outR(n);
    for (int i = 0; i < n; ++i)
        in[i] = static_cast<float>(i % 7) - 3.0f;
    // Ring, hold and bypass ramp move on during the first run. Restoring them gives the second run
    // the same start, which the exact comparison depends on.
    const auto saved1 = vector1;
    Run(in.data(), in.data(), outL.data(), outR.data(), n);

    vector1 = saved1;
    std::vector<float> shared = in, sharedR = in;
    // Input and output are the same memory here, so within each of the pieces (64, 64, 64 and 5
    // frames) the input must be taken before the output overwrites it.
    Run(shared.data(), sharedR.data(), shared.data(), sharedR.data(), n);
    EXPECT_EQ(shared, outL);
    EXPECT_EQ(sharedR, outR);
}

// A kernel with a sidechain: the activity slot, the sidechain's wake-up and the
// pieces' offsets.
struct SidechainFrameFixture : FrameFixture
{
    // Four slots instead of one, so a test can tell the configured activity slot from its
    // neighbours.
    std::array<float, 4> wideVector5{};
    std::vector<int> offsets;

    // Both output channels share one buffer and the core leaves the samples alone, so tests using
    // this helper look at offsets and activity rather than at the audio.
    void RunWithSidechain(const float* pIn, float* pOut, int n, float* const* ppSide, int iSideChannels)
    {
        const float* inputs[2] = {pIn, pIn};
        float* outputs[2] = {pOut, pOut};
        KernelContext ctx;
        ctx.Inputs = const_cast<float* const*>(inputs);
        ctx.Outputs = outputs;
        ctx.FrameCount = n;
        ctx.SidechainInputs = ppSide;
        ctx.SidechainChannelCount = iSideChannels;
        ctx.ModelVector1 = vector1.data();
        ctx.ModelVector4 = vector4.data();
        ctx.ModelVector5 = wideVector5.data();
        RunKernelFrame(ctx, config, buffers, [&](float*, float*, int, bool, int iOffset) {
            offsets.push_back(iOffset);
        });
    }
};

TEST_F(SidechainFrameFixture, SidechainWakesOnlyWhenAskedAndOnlyItsOwnFrames)
{
    // The 131 frames run as pieces at 0, 64 and 128. The one loud sidechain sample is frame 65, so
    // waking the piece at 0 would mean that it read beyond its own frames.
    config.iActivitySlot = 3;
    const int n = 2 * kCapacity + 3;
    std::vector<float> silence(n, 0.0f), out(n), side(n, 0.0f);
    side[kCapacity + 1] = 1e-3f; // only in the second piece
    // Channel 0 is null although it is counted, so the frame has to skip it and still look at
    // channel 1.
    float* ppSide[2] = {nullptr, side.data()};

    struct Case
    {
        bool bListen;
        int iChannels;
        std::vector<int> offsets; // pieces that ran their core (the hold keeps the last one awake)
    };
    const Case cases[] = {
        {false, 2, {}},
        {true, 1, {}}, // channel 1 is not counted
        {true, 2, {kCapacity, 2 * kCapacity}},
    };
    for (const Case& c : cases)
    {
        config.bSidechainActivity = c.bListen;
        // With the hold at zero and a silent input, only the sidechain can wake a piece. This is
        // repeated for each case because the last one may have refilled the hold.
        vector1[kVector1ActivityHold] = 0.0f;
        offsets.clear();
        // Activity values are not negative here, so a -1 that remains shows a slot that was not
        // written.
        wideVector5.fill(-1.0f);
        RunWithSidechain(silence.data(), out.data(), n, ppSide, c.iChannels);
        EXPECT_EQ(offsets, c.offsets) << c.bListen << c.iChannels;
        EXPECT_EQ(wideVector5[0], -1.0f); // the slot is the configured one
        EXPECT_EQ(wideVector5[3] >= 0.5f, !c.offsets.empty());
    }
}

TEST_F(SidechainFrameFixture, ActivityGoesToItsSlotAndEveryPieceKnowsItsOffset)
{
    // The input of 0.5 keeps all three pieces active without a sidechain. The offsets then have to
    // rise by the capacity, and slot 0 keeps its initial zero because the activity goes to slot 2.
    config.iActivitySlot = 2;
    const int n = 3 * kCapacity;
    std::vector<float> in(n, 0.5f), out(n);
    RunWithSidechain(in.data(), out.data(), n, nullptr, 0);
    EXPECT_EQ(offsets, (std::vector<int>{0, kCapacity, 2 * kCapacity}));
    EXPECT_EQ(wideVector5[2], 1.0f);
    EXPECT_EQ(wideVector5[0], 0.0f);
}

TEST(KernelContext, BlockGainDefaultsToUnity)
{
    // Both fixtures build their contexts without setting fGain, so they run with this default.
    EXPECT_EQ(KernelContext{}.fGain, 1.0f);
}

} // namespace
