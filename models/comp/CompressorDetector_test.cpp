/*
 * Checks a stereo compressor's level detector and its gain feedback loop against slower references
 * written out one step at a time. A scalar detector is compared lane by lane with the vector
 * detector, and that vector detector then serves inside the reference for the whole loop, so a
 * fault in the first test undermines the second. The remaining tests feed the loop values that are
 * not finite, compare its two ways of reading lookups, and pin single gain-table readings. The
 * harness supplies coefficients and control outputs, and a test must run its control update before
 * it reads the control outputs. Both sides of a comparison must start from the same settings and
 * states, because differences feed back.
 */
#include "models/comp/CompressorDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "models/comp/CompressorKernelHarness.h"

namespace
{

// The detector of one channel in scalar arithmetic, step by step as the
// circuit is described: the reference the stereo detector must match.
struct ScalarDetector
{
    // These six and the section coefficients are smoothed settings: Tick moves them towards the
    // control outputs as it reads them. Nothing here initialises them, so a test has to fill each
    // field before the first Tick.
    float fSwitch, fDrive, fPositiveBias, fNegativeBias, fEnvelopeGain, fAmplifierDrive;
    float fPositiveCoeff[3], fNegativeCoeff[3];
    // Signal memory carried from one sample to the next, in contrast to the settings above.
    float fDetectorState, fPositiveState, fNegativeState, fEnvelope;

    // Holds a voltage between 0 and 15. The comparison is written so that a NaN fails v > 0 and
    // becomes 0, while +infinity becomes 15, so the lookups behind it get a finite position.
    static float Rail(float v) { return v > 0.0f ? (v < 15.0f ? v : 15.0f) : 0.0f; }

    // Takes one feed sample through detector section, drive, two opposed rectifier halves,
    // envelope and amplifier lookup. The grouping of sums and products matters, since the vector
    // version is compared for equal floats and a regrouped sum may round differently.
    float Tick(const float* c, const float* o, float k, float d)
    {
        d *= comp::Smooth(fSwitch, o[kCompCtlDetectorSwitch], k);
        const float* sc = c + kCoeffDetectorSection;
        // The output uses the state from before this sample, and the state is updated from that
        // output. With no input y equals the state, which then becomes (1 + sc[2]) times itself:
        // an sc[2] of -0.01 would keep 0.99 of it per sample.
        const float y = sc[0] * d + fDetectorState;
        fDetectorState = comp::Flushed((sc[2] * y + sc[1] * d) + fDetectorState);
        const float u = comp::Smooth(fDrive, o[kCompCtlDetectorDrive], k) * y;
        // The two halves see the same signal with opposite sign. With both biases at 0.5 and u =
        // 2, p is 2.5 while q is -1.5 held at 0, so one half follows the swing and the other rests
        // at its rail.
        const float p = Rail(comp::Smooth(fPositiveBias, o[kCompCtlPositiveBias], k) + u);
        // The factor 1/15 turns the railed 0 to 15 range into a table position from 0 to 1.
        const float w = comp::SmoothedSectionTick(
            fPositiveCoeff, o + kCompCtlPositiveSection, k, fPositiveState,
            comp::CentredLookup(c + kCoeffRectifierPositive, kRectifierHalfWidth, 1.0f / 15.0f, p));
        const float q = Rail(comp::Smooth(fNegativeBias, o[kCompCtlNegativeBias], k) - u);
        const float z = comp::SmoothedSectionTick(
            fNegativeCoeff, o + kCompCtlNegativeSection, k, fNegativeState,
            comp::CentredLookup(c + kCoeffRectifierNegative, kRectifierHalfWidth, 1.0f / 15.0f, q));
        const float x = (z + w) * comp::Smooth(fEnvelopeGain, o[kCompCtlEnvelopeGain], k);
        // The attack and release poles are taken straight from the control outputs, so unlike the
        // other settings they take effect at once.
        comp::EnvelopeStep(fEnvelope, x, o[kCompCtlAttackPole], o[kCompCtlReleasePole]);
        // Uses the envelope just updated, so this sample's feed already reaches this sample's
        // output.
        const float h = comp::Smooth(fAmplifierDrive, o[kCompCtlAmplifierDrive], k) * fEnvelope;
        return comp::CentredLookup(c + kCoeffAmplifier, kAmplifierHalfWidth, 0.025f, h);
    }
};

// The coefficient table in the oversampling layout.
const float* Coefficients(CompressorKernelHarness& h, int iRate)
{
    // Moves the base back so that the same kCoeff indices serve both layouts: with a shift, c[n]
    // reads table element n - shift. Code using the result must therefore stick to indices of at
    // least the shift.
    const int shift = iRate >= kCompressorRate176 ? kHostRateShift : 0;
    return h.Table(0).data() - shift;
}

// Random Ratio position, Threshold, Attack and Release through a control
// update with a reset: the control outputs the detector reads.
const float* RandomControl(CompressorKernelHarness& h, int trial, std::mt19937& gen)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Steps through six evenly spaced positions from 0 to 1, for example 0.2 for trial 7, so that
    // each run of six trials covers them all.
    h.params[kCompParamRatio] = static_cast<float>(trial % 6) / 5.0f;
    h.params[kCompParamThreshold] = unit(gen);
    h.params[kCompParamAttack] = unit(gen);
    h.params[kCompParamRelease] = unit(gen);
    // The parameters have to be in place before this call, since the outputs returned below are
    // computed from them.
    h.Control(true);
    return h.Table(4).data();
}

} // namespace

// Random settings, states and feeds, a few of them tiny, huge or no number:
// each lane of the stereo detector gives the scalar reference's floats.
TEST(CompressorDetector, LanesMatchTheScalarReferenceToTheBit)
{
    // The fixed seed repeats the same draws on each run, so the trial and sample printed by a
    // failure are enough to find the case again.
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), wide(-30.0f, 30.0f);
    const float special[] = {0.0f, 1e-35f, -1e-31f, 1e30f, std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN()};
    for (int iRate : {kCompressorRate44, kCompressorRate192})
    {
        CompressorKernelHarness h(iRate);
        const float* c = Coefficients(h, iRate);
        for (int trial = 0; trial < 200; ++trial)
        {
            const float* o = RandomControl(h, trial, gen);
            ScalarDetector ref[2];
            comp::StereoDetector stereo;
            for (int side = 0; side < 2; ++side)
            {
                ScalarDetector& r = ref[side];
                float* fields[] = {&r.fSwitch, &r.fDrive, &r.fPositiveBias, &r.fNegativeBias, &r.fEnvelopeGain,
                                   &r.fAmplifierDrive, &r.fPositiveCoeff[0], &r.fPositiveCoeff[1],
                                   &r.fPositiveCoeff[2], &r.fNegativeCoeff[0], &r.fNegativeCoeff[1],
                                   &r.fNegativeCoeff[2], &r.fDetectorState, &r.fPositiveState, &r.fNegativeState,
                                   &r.fEnvelope};
                // Start values lie between -0.5 and 1.5, so settings and states also begin
                // negative or away from their targets.
                for (float* pField : fields)
                    *pField = unit(gen) * 2.0f - 0.5f;
                // Trials 0, 7, 14, 21, 28 and 35 pick entries 0 to 5 in turn, because 7 leaves
                // remainder 1 when divided by 6. Both sides get the same entry.
                if (trial % 7 == 0)
                    r.fDetectorState = special[trial % 6];
                // Paired with fields by index below, so the two lists must keep the same order.
                Float4* lanes[] = {&stereo.fSwitch, &stereo.fDrive, &stereo.fPositiveBias, &stereo.fNegativeBias,
                                   &stereo.fEnvelopeGain, &stereo.fAmplifierDrive, &stereo.fPositiveCoeff[0],
                                   &stereo.fPositiveCoeff[1], &stereo.fPositiveCoeff[2], &stereo.fNegativeCoeff[0],
                                   &stereo.fNegativeCoeff[1], &stereo.fNegativeCoeff[2], &stereo.fDetectorState,
                                   &stereo.fPositiveState, &stereo.fNegativeState, &stereo.fEnvelope};
                for (size_t j = 0; j < std::size(lanes); ++j)
                    (*lanes[j])[side] = *fields[j];
            }
            // A k of 0 keeps the settings at their start values, so every fifth trial tests the
            // detector with nothing moving.
            const float k = trial % 5 == 0 ? 0.0f : h.Record().fKs;
            for (int i = 0; i < 64; ++i)
            {
                float d[2] = {wide(gen), wide(gen)};
                // Trial 3m puts entry m % 6 on side m % 2, so trial 15 gives the right side the
                // NaN. Coming at sample 10, it leaves 53 more samples in which its effect on the
                // states must match too.
                if (i == 10 && trial % 3 == 0)
                    d[trial % 2] = special[(trial / 3) % 6];
                const Float4 out = stereo.Tick(c, o, circuit::Splat(k), Float4{d[0], d[1], 0, 0});
                for (int side = 0; side < 2; ++side)
                {
                    const float expected = ref[side].Tick(c, o, k, d[side]);
                    // A NaN is unequal even to itself, so two matching NaNs would fail the
                    // equality below.
                    if (std::isnan(expected))
                        ASSERT_TRUE(std::isnan(out[side])) << trial << " " << i;
                    else
                        ASSERT_EQ(out[side], expected) << trial << " " << i << " side " << side;
                }
            }
            for (int side = 0; side < 2; ++side)
            {
                // The envelope and rectifier state lie behind the rails, which turn a NaN into 0,
                // and the coefficient never meets the signal. Plain equality therefore suffices
                // here, without a NaN branch.
                EXPECT_EQ(stereo.fEnvelope[side], ref[side].fEnvelope);
                EXPECT_EQ(stereo.fPositiveState[side], ref[side].fPositiveState);
                EXPECT_EQ(stereo.fNegativeCoeff[2][side], ref[side].fNegativeCoeff[2]);
            }
        }
    }
}

namespace
{

// The feedback loop step by step as the kernel once ran it: the stereo
// detector on the gain-scaled feed, the larger amplifier reading through the
// control-voltage section, the gain table.
struct ReferenceLoop
{
    comp::StereoDetector detector;
    // fGain is the gain from the previous Tick. It must start at a sensible value, since it scales
    // the first feed before any gain has been computed.
    float fVoltageGain, fVoltageState, fGain;

    float Tick(const float* c, const float* o, float k, float fFeedL, float fFeedR)
    {
        // Scaling by the last gain closes the loop with a delay of one sample: this feed can only
        // influence the gain returned now, not the one applied to itself.
        const Float4 amp = detector.Tick(c, o, circuit::Splat(k), Float4{fFeedL * fGain, fFeedR * fGain, 0, 0});
        // The louder channel decides, and the single gain that results is applied to both feeds.
        const float v = std::max(amp[0], amp[1]) * comp::Smooth(fVoltageGain, o[kCompCtlControlVoltageGain], k);
        const float* cv = c + kCoeffControlVoltage;
        // Same form of section as in the scalar detector, here with one state shared by both
        // channels.
        const float y = cv[0] * v + fVoltageState;
        fVoltageState = comp::Flushed((cv[2] * y + cv[1] * v) + fVoltageState);
        fGain = comp::GainForControlVoltage(c + kCoeffGainTable, y);
        return fGain;
    }
};

} // namespace

// The folded loop against the step-by-step one over random settings (moving
// and resting), states and feeds at both oversampling layouts: the same gains
// within float rounding, carried through the feedback.
TEST(CompressorFeedbackLoop, FollowsTheStepByStepLoop)
{
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), wide(-1.5f, 1.5f);
    // Tracks the lowest reference gain over all trials, to prove at the end that the comparison
    // did not merely run near unity gain.
    float fLowest = 1.0f;
    for (int iRate : {kCompressorRate48, kCompressorRate88, kCompressorRate176})
    {
        CompressorKernelHarness h(iRate);
        const float* c = Coefficients(h, iRate);
        for (int trial = 0; trial < 60; ++trial)
        {
            const float* o = RandomControl(h, trial, gen);
            const bool bResting = trial % 2 == 0;
            // Together with the parity above this gives mixed cases: trial 5 starts off its
            // targets and is held there by k = 0, while trial 7 starts off them and moves.
            const float k = trial % 5 == 0 ? 0.0f : h.Record().fKs;
            ReferenceLoop ref{};
            comp::FeedbackLoop loop;
            // Settings at their targets (resting) or somewhere else (moving).
            const int slots[comp::FeedbackLoop::kSettingCount] = {
                kCompCtlDetectorSwitch,      kCompCtlDetectorDrive,       kCompCtlPositiveBias,
                kCompCtlNegativeBias,        kCompCtlEnvelopeGain,        kCompCtlAmplifierDrive,
                kCompCtlPositiveSection,     kCompCtlPositiveSection + 1, kCompCtlPositiveSection + 2,
                kCompCtlNegativeSection,     kCompCtlNegativeSection + 1, kCompCtlNegativeSection + 2,
                kCompCtlControlVoltageGain};
            // Each pointer addresses lane 0, so fields[j][1] is the right channel of the same
            // setting. There are twelve entries, as the control-voltage gain is a single float in
            // the reference and is handled apart.
            float* fields[] = {&ref.detector.fSwitch[0],       &ref.detector.fDrive[0],
                               &ref.detector.fPositiveBias[0], &ref.detector.fNegativeBias[0],
                               &ref.detector.fEnvelopeGain[0], &ref.detector.fAmplifierDrive[0],
                               &ref.detector.fPositiveCoeff[0][0], &ref.detector.fPositiveCoeff[1][0],
                               &ref.detector.fPositiveCoeff[2][0], &ref.detector.fNegativeCoeff[0][0],
                               &ref.detector.fNegativeCoeff[1][0], &ref.detector.fNegativeCoeff[2][0]};
            for (int j = 0; j < comp::FeedbackLoop::kSettingCount; ++j)
            {
                const float t = o[slots[j]];
                // A moving setting starts between 0.5 and 1.5 times its target, separately for
                // left and right: a target of 2 starts somewhere from 1 to 3.
                const float l = bResting ? t : t * (0.5f + unit(gen)), r = bResting ? t : t * (0.5f + unit(gen));
                loop.settings[j] = Float4{l, r, 0, 0};
                if (j < comp::FeedbackLoop::kVoltageGain)
                {
                    fields[j][0] = l;
                    fields[j][1] = r;
                }
                else
                {
                    // Both channels share one control voltage, so the loop gets the left value in
                    // both lanes and the right draw is dropped.
                    loop.settings[j] = Float4{l, l, 0, 0};
                    ref.fVoltageGain = l;
                }
            }
            ref.detector.fDetectorState = loop.detectorState = Float4{0.1f * wide(gen), 0.1f * wide(gen), 0, 0};
            ref.detector.fPositiveState = Float4{0.01f * unit(gen), 0.01f * unit(gen), 0, 0};
            ref.detector.fNegativeState = Float4{0.01f * unit(gen), 0.01f * unit(gen), 0, 0};
            // The loop keeps both rectifier halves in one vector: positive left, positive right,
            // negative left, negative right.
            loop.rectifierState = Float4{ref.detector.fPositiveState[0], ref.detector.fPositiveState[1],
                                         ref.detector.fNegativeState[0], ref.detector.fNegativeState[1]};
            ref.detector.fEnvelope = loop.envelope = Float4{0.5f * unit(gen), 0.5f * unit(gen), 0, 0};
            ref.fVoltageState = loop.voltageState = 0.0f;
            ref.fGain = loop.gain = 1.0f;
            // A burst that pushes the loop into reduction, then quieter.
            constexpr int kSamples = 512;
            std::vector<float> feedL(kSamples), feedR(kSamples), gains(kSamples);
            // One level per trial: a level of 100 gives feeds within 150 either way for the first
            // 256 samples, then within 15, so the gain has to fall and then recover.
            const float fLevel = 200.0f * unit(gen);
            for (int i = 0; i < kSamples; ++i)
            {
                const float fScale = i < kSamples / 2 ? fLevel : 0.1f * fLevel;
                feedL[i] = fScale * wide(gen);
                feedR[i] = fScale * wide(gen);
            }
            int iSeen = 0;
            // The callback must come in sample order and carry the gain in force before sample i:
            // 1 for sample 0, gains[4] for sample 5. This also requires gains[i - 1] to be written
            // by the time of the call.
            loop.Run(c, o, k, feedL.data(), feedR.data(), gains.data(), kSamples, [&](int i, float g) {
                ASSERT_EQ(i, iSeen++);
                EXPECT_EQ(g, i == 0 ? 1.0f : gains[i - 1]);
            });
            for (int i = 0; i < kSamples; ++i)
            {
                const float expected = ref.Tick(c, o, k, feedL[i], feedR[i]);
                // The allowance is mostly relative, so small gains are held as tightly as large
                // ones: an expected 0.5 may differ by 0.000101. The fixed part keeps it from
                // vanishing near 0.
                ASSERT_NEAR(gains[i], expected, 2e-4f * expected + 1e-6f) << iRate << " trial " << trial << " " << i;
                fLowest = std::min(fLowest, expected);
            }
            // The loop must keep its last gain, because the next Run scales its first feed with
            // it.
            EXPECT_EQ(loop.gain, gains[kSamples - 1]);
        }
    }
    EXPECT_LT(fLowest, 0.3f); // the bursts drove the loop deep into reduction
}

// Feeds that are no number, infinite or huge never read outside the tables and
// leave the loop's gain and states finite once the feed is clean again.
TEST(CompressorFeedbackLoop, BadFeedsStayInsideTheTables)
{
    CompressorKernelHarness h(kCompressorRate44);
    h.params[kCompParamRatio] = 1.0f;
    h.Control(true);
    // No shift is needed at this rate, so the table is used directly.
    const float* c = h.Table(0).data();
    const float* o = h.Table(4).data();
    comp::FeedbackLoop loop;
    const int slots[] = {kCompCtlDetectorSwitch, kCompCtlDetectorDrive, kCompCtlPositiveBias, kCompCtlNegativeBias,
                         kCompCtlEnvelopeGain, kCompCtlAmplifierDrive, kCompCtlPositiveSection,
                         kCompCtlPositiveSection + 1, kCompCtlPositiveSection + 2, kCompCtlNegativeSection,
                         kCompCtlNegativeSection + 1, kCompCtlNegativeSection + 2, kCompCtlControlVoltageGain};
    // Settings start at their targets, which leaves the feed as the only disturbance.
    for (int j = 0; j < comp::FeedbackLoop::kSettingCount; ++j)
        loop.settings[j] = Float4{o[slots[j]], o[slots[j]], 0, 0};
    loop.detectorState = loop.rectifierState = loop.envelope = Float4{0, 0, 0, 0};
    // The two finite values lie just under the largest float, about 3.4e38, so a modest factor
    // such as 1.2 already overflows them to infinity.
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 3e38f, -3e38f};
    std::vector<float> feed(64, 0.0f), gains(64);
    // The loop is not reset between values, so each one meets the state left by those before it.
    for (float f : bad)
    {
        feed.assign(64, 0.0f);
        // The bad sample follows three silent ones and leaves sixty silent ones in the same call
        // for the loop to settle.
        feed[3] = f;
        loop.Run(c, o, h.Record().fKs, feed.data(), feed.data(), gains.data(), 64, [](int, float) {});
        feed.assign(64, 0.0f);
        // This call overwrites gains, so the checks below judge the loop after the bad block, not
        // during it.
        loop.Run(c, o, h.Record().fKs, feed.data(), feed.data(), gains.data(), 64, [](int, float) {});
        for (float g : gains)
            ASSERT_TRUE(std::isfinite(g)) << f;
        // Both channels get the same feed, settings and start, so lane 0 of the envelope speaks
        // for both.
        EXPECT_TRUE(std::isfinite(loop.envelope[0]) && std::isfinite(loop.voltageState)) << f;
    }
}

// The loop that reads its lookups as it goes (the SSE2 build's) and the one
// that reads windows guessed a sample early give the same gains within float
// rounding over bursts into reduction, settings moving and resting, and feeds
// that are no number.
TEST(CompressorFeedbackLoop, DirectAndGuessedLookupsAgree)
{
    std::mt19937 gen(8);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), wide(-1.5f, 1.5f);
    for (int iRate : {kCompressorRate48, kCompressorRate176})
    {
        CompressorKernelHarness h(iRate);
        const float* c = Coefficients(h, iRate);
        for (int trial = 0; trial < 40; ++trial)
        {
            const float* o = RandomControl(h, trial, gen);
            const int slots[comp::FeedbackLoop::kSettingCount] = {
                kCompCtlDetectorSwitch,      kCompCtlDetectorDrive,       kCompCtlPositiveBias,
                kCompCtlNegativeBias,        kCompCtlEnvelopeGain,        kCompCtlAmplifierDrive,
                kCompCtlPositiveSection,     kCompCtlPositiveSection + 1, kCompCtlPositiveSection + 2,
                kCompCtlNegativeSection,     kCompCtlNegativeSection + 1, kCompCtlNegativeSection + 2,
                kCompCtlControlVoltageGain};
            comp::FeedbackLoop direct;
            for (int j = 0; j < comp::FeedbackLoop::kSettingCount; ++j)
            {
                // Even trials rest at their targets and odd ones start at 0.5 to 1.5 times them.
                // Both channels start alike here, though their feeds differ.
                const float t = o[slots[j]] * (trial % 2 == 0 ? 1.0f : 0.5f + unit(gen));
                direct.settings[j] = Float4{t, t, 0, 0};
            }
            direct.detectorState = Float4{0.1f * wide(gen), 0.1f * wide(gen), 0, 0};
            direct.rectifierState = Float4{0, 0, 0, 0};
            direct.envelope = Float4{0.5f * unit(gen), 0.5f * unit(gen), 0, 0};
            // Copied only once settings and states are set, so both loops start identical and a
            // difference in gain comes from the way they read the lookups.
            comp::FeedbackLoop guessed = direct;
            constexpr int kSamples = 512;
            std::vector<float> feedL(kSamples), feedR(kSamples), gainsDirect(kSamples), gainsGuessed(kSamples);
            const float fLevel = 200.0f * unit(gen);
            for (int i = 0; i < kSamples; ++i)
            {
                const float fScale = i < kSamples / 2 ? fLevel : 0.1f * fLevel;
                feedL[i] = fScale * wide(gen);
                feedR[i] = fScale * wide(gen);
            }
            // Only the left feed gets the NaN. The near-comparison below fails on a NaN gain, so
            // both loops must also keep their gains numeric from here on.
            if (trial % 5 == 0)
                feedL[100] = std::numeric_limits<float>::quiet_NaN();
            const float k = h.Record().fKs;
            direct.Run<false>(c, o, k, feedL.data(), feedR.data(), gainsDirect.data(), kSamples, [](int, float) {});
            guessed.Run<true>(c, o, k, feedL.data(), feedR.data(), gainsGuessed.data(), kSamples, [](int, float) {});
            for (int i = 0; i < kSamples; ++i)
                ASSERT_NEAR(gainsGuessed[i], gainsDirect[i], 2e-4f * gainsDirect[i] + 1e-6f)
                    << iRate << " trial " << trial << " " << i;
        }
    }
}

// The gain table read by the product's loop at the points the octave lookup
// states: with the detector silent and every setting 0 the loop's table
// position is the control-voltage state / 10, so the first gain of a call
// shows the reading at a chosen position, in both ways of running the loop.
TEST(CompressorFeedbackLoop, GainTableReadingsAtTheStatedPoints)
{
    for (int iRate : {kCompressorRate44, kCompressorRate176})
    {
        CompressorKernelHarness h(iRate);
        h.Control(true);
        const float* c = Coefficients(h, iRate);
        const float* o = h.Table(4).data();
        const float* L = c + kCoeffGainTable;
        // (L[q] - L[q + 1]) r + L[q + 1]
        auto between = [&](int q, float r) { return (L[q] - L[q + 1]) * r + L[q + 1]; };
        const float fTop = 0.99999988f; // the clamp: E = 1, f = 2 t - 1
        // Comes to just under 3, so the reading falls in the last third of the top octave, almost
        // on L[1].
        const float fTopPlace = 3.0f * (2.0f * fTop - 1.0f);
        const struct
        {
            float fVoltage; // t = voltage x 0.1
            float fGain;
        } points[] = {
            {5.0f, L[4]},                                        // t = 0.5
            {2.5f, L[7]},                                        // t = 0.25
            {7.5f, between(2, 0.5f)},                            // t = 0.75: f = 0.5, p = 1.5
            {0.0f, L[70]},                                       // t = 0
            {std::ldexp(10.0f, -22), L[67]},                     // t = 2^-22
            {std::ldexp(10.0f, -23), between(68, 0.5f)},         // below: f = t 2^22 = 0.5
            {12.0f, between(1, fTopPlace - 2.0f)},               // held just below 1
            {-3.0f, L[70]},                                      // held at 0
        };
        for (bool bGuessed : {false, true})
            for (const auto& point : points)
            {
                comp::FeedbackLoop loop;
                // With k = 0 in the calls below the settings stay 0, so the nonzero targets in o
                // have no effect and the detector adds nothing to the control voltage.
                for (Float4& s : loop.settings)
                    s = Float4{0, 0, 0, 0};
                loop.detectorState = loop.rectifierState = loop.envelope = Float4{0, 0, 0, 0};
                // With no input the control-voltage section puts out its state unchanged on the
                // first sample, so this value is what the gain table is read with. Later samples
                // would see a changed state, hence the block of one.
                loop.voltageState = point.fVoltage;
                loop.gain = 1.0f;
                const float feed[1] = {0.0f};
                // Starts at -1 so that a Run which wrote no gain would show in the failure
                // message.
                float gains[1] = {-1.0f};
                // The way of running is a template argument and must be known at compile time,
                // hence a branch instead of passing bGuessed.
                if (bGuessed)
                    loop.Run<true>(c, o, 0.0f, feed, feed, gains, 1, [](int, float) {});
                else
                    loop.Run<false>(c, o, 0.0f, feed, feed, gains, 1, [](int, float) {});
                // Allows a few units in the last place, since the voltage is scaled by 0.1 and the
                // reading interpolated in floats.
                EXPECT_FLOAT_EQ(gains[0], point.fGain)
                    << iRate << (bGuessed ? " guessed" : " direct") << ", voltage " << point.fVoltage;
            }
        // The readings above are compared with the table itself, so these two lines tie its ends
        // to absolute gains: the deepest entry read stays above 0.011, about -39 dB, and zero
        // voltage means exactly unity.
        EXPECT_GT(L[1], 0.011f);
        EXPECT_EQ(L[70], 1.0f);
    }
}
