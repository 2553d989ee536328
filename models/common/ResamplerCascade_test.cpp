/*
 * Checks a cascade of filter sections that raises and lowers the sample rate of a stereo signal.
 * The expected values come from running DeltaBiquad over the whole block, one section after
 * another, and are compared with exact float equality, for the states as well as the samples.
 * Interpolation expands a block in place and decimation then shrinks it, both continuing from one
 * state array. Further tests swap the arrays for a sink or source callback and start from an
 * infinite state.
 */
#include "models/common/ResamplerCascade.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace circuit;

namespace
{

// Stable sections (poles inside the unit circle in the delta form).
std::vector<float> TestCoefficients(int iSections)
{
    std::vector<float> c;
    for (int k = 0; k < iSections; ++k)
    {
        // f grows with k, so no two sections share coefficients and a mixed-up section order shows
        // in the output. For k = 0, f is 0.1 and the five floats are 0.205, 0.01, 0.002, -0.41 and
        // -0.005.
        const float f = 0.1f * static_cast<float>(k + 1);
        c.insert(c.end(), {0.2f + 0.05f * f, 0.1f * f, 0.02f * f, -0.4f - 0.1f * f, -0.05f * f});
    }
    return c;
}

// The same cascade section by section over the whole block (each section's
// floats depend only on its own input, so the order of the work is free).
template <int Sections>
void ReferenceCascade(const float* pCoeff, float* pStates, std::vector<float>& left, std::vector<float>& right)
{
    // Section k owns five coefficients and four states, so section 2 starts at coefficient 10 and
    // state 8.
    for (int k = 0; k < Sections; ++k)
        DeltaBiquad::Process(pCoeff + 5 * k, pStates + 4 * k, left.data(), right.data(),
                             static_cast<int>(left.size()));
}

template <int Sections>
void CheckAgainstReference(int iFactor)
{
    const std::vector<float> coeff = TestCoefficients(Sections);
    std::vector<float> states(4 * Sections, 0.0f), refStates = states;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // The states are declared outside this loop, so each block also tests the carry-over from the
    // one before.
    for (int block : {1, 17, 64})
    {
        // Sized for the expanded block, since the interpolation writes its output over the input
        // held in the first `block` entries.
        std::vector<float> left(block * iFactor), right(block * iFactor);
        for (int i = 0; i < block; ++i)
        {
            left[i] = noise(rng);
            right[i] = 0.5f * noise(rng);
        }
        std::vector<float> refLeft(block * iFactor, 0.0f), refRight = refLeft;
        for (int i = 0; i < block; ++i)
        {
            // Zero-stuffing without gain: at factor 4, inputs 0, 1, 2 land at 0, 4, 8 with zeros
            // between.
            refLeft[i * iFactor] = left[i];
            refRight[i * iFactor] = right[i];
        }
        ReferenceCascade<Sections>(coeff.data(), refStates.data(), refLeft, refRight);
        ResamplerCascade<Sections>::Interpolate(coeff.data(), states.data(), left.data(), right.data(), block,
                                                iFactor);
        ASSERT_EQ(left, refLeft);
        ASSERT_EQ(right, refRight);
        ASSERT_EQ(states, refStates);

        // Both sides now filter the interpolated signal again, on from the states the
        // interpolation left.
        ReferenceCascade<Sections>(coeff.data(), refStates.data(), refLeft, refRight);
        ResamplerCascade<Sections>::Decimate(coeff.data(), states.data(), left.data(), right.data(), block,
                                             iFactor);
        for (int i = 0; i < block; ++i)
        {
            // Decimation keeps the first of every iFactor filtered samples and packs them at the
            // front of the array.
            ASSERT_EQ(left[i], refLeft[i * iFactor]);
            ASSERT_EQ(right[i], refRight[i * iFactor]);
        }
        ASSERT_EQ(states, refStates);
    }
}

TEST(ResamplerCascade, MatchesTheSectionsRunOneAfterAnother)
{
    for (int iFactor : {1, 2, 4})
    {
        CheckAgainstReference<5>(iFactor);
        CheckAgainstReference<6>(iFactor);
    }
}

// The sink sees every written sample in order; a source in place of the arrays
// gives the same decimation.
TEST(ResamplerCascade, SinkAndSourceSeeTheSamplesInOrder)
{
    const std::vector<float> coeff = TestCoefficients(6);
    for (int iFactor : {1, 2, 4})
    {
        std::vector<float> states(24, 0.0f), decimationA = states, decimationB = states;
        std::vector<float> left(40 * iFactor), right(left.size());
        for (int i = 0; i < 40; ++i)
        {
            left[i] = std::sin(0.3f * static_cast<float>(i));
            right[i] = -0.5f * left[i];
        }
        std::vector<float> seenL, seenR;
        std::vector<int> order;
        ResamplerCascade<6>::Interpolate(coeff.data(), states.data(), left.data(), right.data(), 40, iFactor,
                                         [&](int i, Float4 y) {
                                             order.push_back(i);
                                             seenL.push_back(y[0]);
                                             seenR.push_back(y[1]);
                                         });
        // Stops here on a wrong count, before the loop indexes the recorded vectors.
        ASSERT_EQ(static_cast<int>(order.size()), 40 * iFactor);
        for (int i = 0; i < 40 * iFactor; ++i)
        {
            ASSERT_EQ(order[i], i);
            ASSERT_EQ(seenL[i], left[i]);
            ASSERT_EQ(seenR[i], right[i]);
        }

        // Decimate overwrites its arrays, so it works on copies.
        std::vector<float> planarL = left, planarR = right;
        ResamplerCascade<6>::Decimate(coeff.data(), decimationA.data(), planarL.data(), planarR.data(), 40, iFactor);
        // With a source supplying the input, the arrays hold only the 40 results.
        std::vector<float> outL(40), outR(40);
        int iNext = 0;
        ResamplerCascade<6>::Decimate(coeff.data(), decimationB.data(), outL.data(), outR.data(), 40, iFactor,
                                      [&](int i) {
                                          // EXPECT, because ASSERT needs a function returning void
                                          // and this lambda returns a value.
                                          EXPECT_EQ(i, iNext++);
                                          return StereoLanes(seenL[i], seenR[i]);
                                      });
        for (int i = 0; i < 40; ++i)
        {
            ASSERT_EQ(outL[i], planarL[i]);
            ASSERT_EQ(outR[i], planarR[i]);
        }
        ASSERT_EQ(decimationA, decimationB);
    }
}

TEST(ResamplerCascade, ABlownUpStateRecoversInTheNextCall)
{
    const std::vector<float> coeff = TestCoefficients(5);
    std::vector<float> states(20, 0.0f);
    // With four states per section, index 5 lies in the second section.
    states[5] = std::numeric_limits<float>::infinity();
    std::vector<float> left(8, 0.0f), right(8, 0.0f);
    ResamplerCascade<5>::Interpolate(coeff.data(), states.data(), left.data(), right.data(), 2, 4);
    for (float s : states)
        EXPECT_TRUE(std::isfinite(s));
}

} // namespace
