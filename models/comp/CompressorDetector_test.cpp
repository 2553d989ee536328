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
    float fSwitch, fDrive, fPositiveBias, fNegativeBias, fEnvelopeGain, fAmplifierDrive;
    float fPositiveCoeff[3], fNegativeCoeff[3];
    float fDetectorState, fPositiveState, fNegativeState, fEnvelope;

    static float Rail(float v) { return v > 0.0f ? (v < 15.0f ? v : 15.0f) : 0.0f; }

    float Tick(const float* c, const float* o, float k, float d)
    {
        d *= comp::Smooth(fSwitch, o[kCompCtlDetectorSwitch], k);
        const float* sc = c + kCoeffDetectorSection;
        const float y = sc[0] * d + fDetectorState;
        fDetectorState = comp::Flushed((sc[2] * y + sc[1] * d) + fDetectorState);
        const float u = comp::Smooth(fDrive, o[kCompCtlDetectorDrive], k) * y;
        const float p = Rail(comp::Smooth(fPositiveBias, o[kCompCtlPositiveBias], k) + u);
        const float w = comp::SmoothedSectionTick(
            fPositiveCoeff, o + kCompCtlPositiveSection, k, fPositiveState,
            comp::CentredLookup(c + kCoeffRectifierPositive, kRectifierHalfWidth, 1.0f / 15.0f, p));
        const float q = Rail(comp::Smooth(fNegativeBias, o[kCompCtlNegativeBias], k) - u);
        const float z = comp::SmoothedSectionTick(
            fNegativeCoeff, o + kCompCtlNegativeSection, k, fNegativeState,
            comp::CentredLookup(c + kCoeffRectifierNegative, kRectifierHalfWidth, 1.0f / 15.0f, q));
        const float x = (z + w) * comp::Smooth(fEnvelopeGain, o[kCompCtlEnvelopeGain], k);
        comp::EnvelopeStep(fEnvelope, x, o[kCompCtlAttackPole], o[kCompCtlReleasePole]);
        const float h = comp::Smooth(fAmplifierDrive, o[kCompCtlAmplifierDrive], k) * fEnvelope;
        return comp::CentredLookup(c + kCoeffAmplifier, kAmplifierHalfWidth, 0.025f, h);
    }
};

} // namespace

// Random settings, states and feeds, a few of them tiny, huge or no number:
// each lane of the stereo detector gives the scalar reference's floats.
TEST(CompressorDetector, LanesMatchTheScalarReferenceToTheBit)
{
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), wide(-30.0f, 30.0f);
    const float special[] = {0.0f, 1e-35f, -1e-31f, 1e30f, std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN()};
    for (int iRate : {kCompressorRate44, kCompressorRate192})
    {
        CompressorKernelHarness h(iRate);
        const int shift = iRate >= kCompressorRate176 ? kHostRateShift : 0;
        const float* c = h.Table(0).data() - shift;
        for (int trial = 0; trial < 200; ++trial)
        {
            h.params[kCompParamRatio] = static_cast<float>(trial % 6) / 5.0f;
            h.params[kCompParamThreshold] = unit(gen);
            h.params[kCompParamAttack] = unit(gen);
            h.params[kCompParamRelease] = unit(gen);
            h.Control(true);
            const float* o = h.Table(4).data();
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
                for (float* pField : fields)
                    *pField = unit(gen) * 2.0f - 0.5f;
                if (trial % 7 == 0)
                    r.fDetectorState = special[trial % 6];
                Float4* lanes[] = {&stereo.fSwitch, &stereo.fDrive, &stereo.fPositiveBias, &stereo.fNegativeBias,
                                   &stereo.fEnvelopeGain, &stereo.fAmplifierDrive, &stereo.fPositiveCoeff[0],
                                   &stereo.fPositiveCoeff[1], &stereo.fPositiveCoeff[2], &stereo.fNegativeCoeff[0],
                                   &stereo.fNegativeCoeff[1], &stereo.fNegativeCoeff[2], &stereo.fDetectorState,
                                   &stereo.fPositiveState, &stereo.fNegativeState, &stereo.fEnvelope};
                for (size_t j = 0; j < std::size(lanes); ++j)
                    (*lanes[j])[side] = *fields[j];
            }
            const float k = trial % 5 == 0 ? 0.0f : h.Record().fKs;
            for (int i = 0; i < 64; ++i)
            {
                float d[2] = {wide(gen), wide(gen)};
                if (i == 10 && trial % 3 == 0)
                    d[trial % 2] = special[(trial / 3) % 6];
                const Float4 out = stereo.Tick(c, o, circuit::Splat(k), Float4{d[0], d[1], 0, 0});
                for (int side = 0; side < 2; ++side)
                {
                    const float expected = ref[side].Tick(c, o, k, d[side]);
                    if (std::isnan(expected))
                        ASSERT_TRUE(std::isnan(out[side])) << trial << " " << i;
                    else
                        ASSERT_EQ(out[side], expected) << trial << " " << i << " side " << side;
                }
            }
            for (int side = 0; side < 2; ++side)
            {
                EXPECT_EQ(stereo.fEnvelope[side], ref[side].fEnvelope);
                EXPECT_EQ(stereo.fPositiveState[side], ref[side].fPositiveState);
                EXPECT_EQ(stereo.fNegativeCoeff[2][side], ref[side].fNegativeCoeff[2]);
            }
        }
    }
}
