// The output audio kernel against a plain scalar reference of the same
// arithmetic, built from the circuit-kernel building blocks one stage at a time
// over the whole block (no lanes, no pipelining, no fused passes). This shows
// the fast kernel does what its stages do; whether the stages and their tables
// give the circuit's figures is OutputFigures_test's part.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "models/common/CircuitKernelFrame.h"
#include "models/common/ResamplerCascade.h"
#include "models/output/OutputControlKernel.h"
#include "models/output/OutputKernelHarness.h"

using namespace circuit;

namespace
{

// Renders the same noise through two harnesses that differ only in their audio kernel, and holds
// the outputs together within a relative 1e-6. ReferenceKernel hands RunKernelFrame a callback
// that works in place: zero-stuffing, interpolation, ReferenceDrivePath, decimation, then back to
// the base rate. Gains and filter states live in the context's vectors and carry over between
// calls, so blocks must run in order. A second test checks the four-lane curve on a table of its
// own.
constexpr float kSplitGain = 1.41253757f;
constexpr float kCurveInputScale = 0.102760538f;
constexpr int kSections = 5;

// Drive-path slots (ModelVector1 relative to iPathState, ModelVector7 relative
// to iPathSections), as the kernel lays them out.
enum : int
{
    // Path values sit two floats apart: five coefficients fill 0..9, so the gain starts at 10 and
    // the next at 12. The section offsets index a different vector and step by four filter states.
    kCharacterA = 0,
    kCharacterGain = 10,
    kInputGain = 12,
    kOutputGain = 14,
    kCharacterB = 16,
    kCurveGain = 26,
    kTrimGain = 28,
    kMixWet = 30,
    kMixDry = 32,
    kSectionA = 0,
    kSectionB = 4,
    kSectionDc = 8,
};

// Works in place, so section k filters what section k - 1 left. Each takes five coefficients and
// four states; the last starts at coefficient 20 and state 16.
void Cascade(const float* pCoeff, float* pStates, float* pLeft, float* pRight, int n)
{
    for (int k = 0; k < kSections; ++k)
        DeltaBiquad::Process(pCoeff + 5 * k, pStates + 4 * k, pLeft, pRight, n);
}

void ReferenceDrivePath(const KernelContext& ctx, const OutputKernelRecord& record, float* pLeft, float* pRight,
                        int n, bool bReset)
{
    const float* pTarget = ctx.ModelVector4;
    float* pState = ctx.ModelVector1 + record.iPathState;
    // Rest means no wet signal and a dry gain of 1. Returning then leaves the buffers untouched,
    // which already equals the finished mix. A path switched off but not yet at rest keeps
    // running, so its mix can ramp out.
    const bool bAtRest = std::fabs(pState[kMixWet]) <= 1e-6f && std::fabs(pState[kMixDry] - 1.0f) <= 1e-6f;
    if (!(pTarget[kOutputCtlDriveActive] >= 0.5f) && bAtRest)
        return;
    float* pSections = ctx.ModelVector7 + record.iPathSections;
    const float* pCurve = ctx.ModelVector0 + record.vector0.iCurveCentre;
    const bool bJump = bReset || bAtRest; // from rest the path starts on its targets
    const BlockSmoothing smoothing(record.fPole, n, bJump);

    // The copies become the wet signal; pLeft and pRight keep the dry input until the mix.
    std::vector<float> l(pLeft, pLeft + n), r(pRight, pRight + n);
    for (int i = 0; i < n; ++i)
    {
        l[i] *= kSplitGain;
        r[i] *= kSplitGain;
    }
    ProcessSmoothedSection<2>(smoothing, pState + kCharacterA, pTarget + kOutputCtlCharacterA,
                              pSections + kSectionA, l.data(), r.data(), n);
    ApplySmoothedGain(smoothing.Advance(pState[kCharacterGain], pTarget[kOutputCtlCharacterGain]), l.data(),
                      r.data(), n);
    ApplyDecibelRamp(DecibelRampTo(pState[kInputGain], pTarget[kOutputCtlDriveInputGain], n, bJump), l.data(),
                     r.data(), n);
    // The ramp is handed only the first of the gain's two slots, and the copy keeps the second
    // equal.
    pState[kInputGain + 1] = pState[kInputGain];
    for (int i = 0; i < n; ++i)
    {
        l[i] = OutputDriveCurve(pCurve, l[i] * kCurveInputScale);
        r[i] = OutputDriveCurve(pCurve, r[i] * kCurveInputScale);
    }
    ApplyDecibelRamp(DecibelRampTo(pState[kOutputGain], pTarget[kOutputCtlDriveOutputGain], n, bJump), l.data(),
                     r.data(), n);
    pState[kOutputGain + 1] = pState[kOutputGain];
    ProcessSmoothedSection<2>(smoothing, pState + kCharacterB, pTarget + kOutputCtlCharacterB,
                              pSections + kSectionB, l.data(), r.data(), n);
    ApplySmoothedGain(RampTo(pState[kCurveGain], pTarget[kOutputCtlDriveCurveGain], n, bJump), l.data(), r.data(), n);
    ApplySmoothedGain(RampTo(pState[kTrimGain], pTarget[kOutputCtlDriveTrimGain], n, bJump), l.data(), r.data(), n);
    // The high-pass filters only the wet signal, so an offset made by the curve is removed before
    // the mix and the dry signal stays unfiltered.
    DeltaBiquad::Process(ctx.ModelVector0 + record.vector0.iDcBlock, pSections + kSectionDc, l.data(), r.data(), n);
    ApplySmoothedGain(RampTo(pState[kMixWet], pTarget[kOutputCtlDriveMixWet], n, bJump), l.data(), r.data(), n);
    ApplySmoothedGain(RampTo(pState[kMixDry], pTarget[kOutputCtlDriveMixDry], n, bJump), pLeft, pRight, n);
    for (int i = 0; i < n; ++i)
    {
        pLeft[i] += l[i];
        pRight[i] += r[i];
    }
}

// The reference kernel: the shared frame around the plain stages.
void ReferenceKernel(const KernelContext& ctx, const OutputKernelRecord& record)
{
    auto* pScratch = static_cast<OutputKernelScratch*>(ctx.Scratch);
    FrameConfig config;
    config.rates = record.frame;
    config.iCapacity = record.iCapacity;
    // The resampling filters delay the processed signal, so the bypass needs a delayed dry signal
    // only when oversampling.
    config.bDryDelay = record.iOversampling > 1;
    FrameBuffers buffers{pScratch->fLeft, pScratch->fRight, pScratch->fDryLeft,
                         pScratch->fDryRight, pScratch->fRamp, pScratch->fFade};
    const int f = record.iOversampling;
    RunKernelFrame(ctx, config, buffers, [&](float* pLeft, float* pRight, int n, bool bReset) {
        if (f > 1)
        {
            // The buffers hold n * f samples from here until KeepFirstOfEach: 64 frames at f = 4
            // become 256, then 64 again.
            ZeroStuff(pLeft, n, f);
            ZeroStuff(pRight, n, f);
            Cascade(ctx.ModelVector0 + record.vector0.iInterpolation, ctx.ModelVector7, pLeft, pRight, n * f);
        }
        ReferenceDrivePath(ctx, record, pLeft, pRight, n * f, bReset);
        if (f > 1)
        {
            // The interpolation cascade uses states 0..19, so starting at 32 keeps the two
            // filters' histories apart.
            Cascade(ctx.ModelVector0 + record.vector0.iDecimation, ctx.ModelVector7 + 32, pLeft, pRight, n * f);
            KeepFirstOfEach(pLeft, n, f);
            KeepFirstOfEach(pRight, n, f);
        }
    });
}

struct Rendered
{
    std::vector<float> left, right;
};

// Seconds of noise in uneven host blocks; Drive moves to its second value
// halfway and the bypass toggles in the last quarter.
Rendered Render(int iRate, float fDrive, float fDriveLater, bool bReference)
{
    OutputKernelHarness h(iRate);
    if (bReference)
        h.pKernel = &ReferenceKernel;
    h.params[kOutputParamDriveCharacter] = 0.3f;
    const int n = 2 * h.Info().iSampleRate;
    // The seed leaves out bReference, so both renders get identical input; rate 2 at Drive 0.25
    // gives 252.
    std::mt19937 rng(static_cast<unsigned>(iRate) + static_cast<unsigned>(fDrive * 1000.0f));
    std::uniform_real_distribution<float> noise(-0.9f, 0.9f);
    std::vector<float> inL(n), inR(n);
    for (int i = 0; i < n; ++i)
    {
        inL[i] = noise(rng);
        inR[i] = 0.5f * noise(rng);
    }
    Rendered out{std::vector<float>(n), std::vector<float>(n)};
    int iBlock = 1;
    for (int iDone = 0; iDone < n;)
    {
        const int m = std::min(iBlock, n - iDone);
        h.params[kOutputParamDrive] = iDone < n / 2 ? fDrive : fDriveLater;
        h.params[kOutputParamBypass] = iDone > 3 * n / 4 && iDone < 7 * n / 8 ? 1.0f : 0.0f;
        h.Process(inL.data() + iDone, inR.data() + iDone, out.left.data() + iDone, out.right.data() + iDone, m);
        iDone += m;
        // Sizes run 1, 8, 57, 400, 759, 209 and stay within 1..1021; the final block is cut to the
        // frames left.
        iBlock = iBlock * 7 % 1021 + 1;
    }
    return out;
}

TEST(OutputReference, KernelMatchesThePlainStagesAtEveryDriveAndRate)
{
    // The pairs start from zero, fall to zero, and move both up and down between driven settings.
    const float drives[][2] = {{0.0f, 0.5f}, {0.01f, 0.0f}, {0.25f, 1.0f}, {0.5f, 0.75f}, {1.0f, 0.5f}};
    for (int iRate = 0; iRate < kOutputRateCount; ++iRate)
    {
        for (const auto& drive : drives)
        {
            const Rendered fast = Render(iRate, drive[0], drive[1], false);
            const Rendered reference = Render(iRate, drive[0], drive[1], true);
            double fWorst = 0.0;
            for (size_t i = 0; i < fast.left.size(); ++i)
                for (const auto& [a, b] : {std::pair{fast.left[i], reference.left[i]},
                                           std::pair{fast.right[i], reference.right[i]}})
                {
                    // The error is relative to the larger sample, so quiet passages count as much
                    // as loud ones. The floor turns two exact zeros into an error of 0 instead of
                    // 0 / 0.
                    const double fScale = std::max({std::fabs(a), std::fabs(b), 1e-20f});
                    fWorst = std::max(fWorst, std::fabs(static_cast<double>(a) - b) / fScale);
                }
            EXPECT_LE(fWorst, 1e-6) << "rate " << iRate << " drive " << drive[0] << " then " << drive[1];
        }
    }
}

TEST(OutputReference, FourLaneCurveIsTheScalarCurve)
{
    std::vector<float> curve(1001);
    for (int k = 0; k < 1001; ++k)
        curve[k] = std::sin(0.01f * static_cast<float>(k - 500));
    // T points at the middle of the 1001 points, so indices -500..500 are valid and negative
    // inputs read below it.
    const float* T = curve.data() + 500;
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {0.0f,  -0.0f, 0.2f,  -0.2f, -0.002f, 0.999f, -0.999f, 1.0f, -1.0f,
                            5.0f,  -5.0f, inf,   -inf,  NAN,     1e-30f, -1e-30f, 0.3337f, -0.7771f};
    // Pairing each value with an ordinary number or NaN shows that one lane does not disturb
    // another. NaN never compares equal, so for a NaN input both curves must return the same
    // ordinary number to pass.
    for (float a : values)
        for (float b : {0.5f, -0.5f, NAN})
        {
            const Float4 v = OutputDriveCurve4(T, Float4{a, b, -a, a * 0.5f});
            EXPECT_EQ(v[0], OutputDriveCurve(T, a)) << a;
            EXPECT_EQ(v[1], OutputDriveCurve(T, b)) << b;
            EXPECT_EQ(v[2], OutputDriveCurve(T, -a)) << -a;
            EXPECT_EQ(v[3], OutputDriveCurve(T, a * 0.5f)) << a;
        }
}

} // namespace
