// The loudness meter against outside references: the EBU Tech 3341 cases 1
// to 5 (stereo 1 kHz tones) and libebur128 measuring the same signals.
#include <gtest/gtest.h>

#include <ebur128.h>

#include <cmath>
#include <memory>
#include <random>

#include "probes/testing/LoudnessTestSupport.h"

namespace Quorvel::Probes {
namespace {

using namespace Testing;

constexpr int kRate = 48000;
// Once its ring is full the probe's blocks end this many samples before the
// newest one; a reference fed from kReferenceStart on sees the same blocks.
constexpr int kLag = 1024;
// The reference's first 4800-sample block then covers samples 3776 to 8575, ending 1024 short of
// sample 9600.
constexpr int kReferenceStart = 4800 - kLag;

struct Segment
{
    float dbfs;
    double seconds;
};

// Joins the segments into one 1 kHz sine, with each level turned into a peak amplitude: -20 dBFS
// gives 0.1.
std::vector<float> Tones(std::initializer_list<Segment> segments)
{
    std::vector<float> v;
    // Counts cycles, not radians, and lives outside the segment loop, so a level change does not
    // also jump in phase and add a click to the measured energy.
    double dPhase = 0.0;
    for (const Segment& s : segments)
    {
        const float fAmplitude = std::pow(10.0f, s.dbfs / 20.0f);
        // Rounded because a product such as 20.1 * 48000 may land just under 964800 in double, and
        // a plain cast would then drop a sample.
        const int n = static_cast<int>(std::lround(s.seconds * kRate));
        for (int i = 0; i < n; ++i, dPhase += 1000.0 / kRate)
            v.push_back(fAmplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * dPhase)));
    }
    return v;
}

struct Ebur128Deleter
{
    // ebur128_destroy takes the address of a pointer so that it can null it; here that is the
    // local copy, which is enough because unique_ptr is letting go of its own.
    void operator()(ebur128_state* p) const { ebur128_destroy(&p); }
};
using Reference = std::unique_ptr<ebur128_state, Ebur128Deleter>;

Reference MakeReference()
{
    return Reference(ebur128_init(2, kRate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I));
}

// Feeds the half-open range [uFrom, uTo) of two planar channels. uFrom must not exceed uTo, since
// the unsigned difference would wrap.
void AddToReference(ebur128_state* pState, const std::vector<float>& left, const std::vector<float>& right,
                    std::size_t uFrom, std::size_t uTo)
{
    std::vector<float> interleaved;
    for (std::size_t i = uFrom; i < uTo; ++i)
    {
        interleaved.push_back(left[i]);
        interleaved.push_back(right[i]);
    }
    // The count is in frames, so it is half the number of floats in the interleaved buffer.
    ebur128_add_frames_float(pState, interleaved.data(), uTo - uFrom);
}

// The order of the three entries fixes the indexes the tests pass to rig.Last: 0 momentary, 1
// short-term, 2 integrated.
ProbeSetting ThreeReadings()
{
    const ConfigurationSpec stereo{{Configuration::INPUT}, {0, 1}};
    return LoudnessSetting(10, 1.0f, {{stereo, LoudnessType::MOMENTARY},
                                      {stereo, LoudnessType::SHORT_TERM},
                                      {stereo, LoudnessType::INTEGRATED}});
}

// Cases 3 and 4 need the relative gate. In case 3 the mean over all 80 s is about -24.2, which
// puts the gate near -34.2, so the -36 parts drop out and -23 remains. Case 5 stays wholly above
// its gate: 40 s at -26 and 20.1 s at -20 average to -23 in energy.
TEST(LoudnessReference, EbuTech3341CasesOneToFive)
{
    struct Case
    {
        const char* name;
        std::vector<float> signal;
        float expected;
        // Set where the level is constant. In the other cases the momentary and short-term windows
        // end inside the last, quieter segment, so they cannot read the integrated value.
        bool allThree;
    };
    const Case cases[] = {
        {"case 1", Tones({{-23.0f, 20.0}}), -23.0f, true},
        {"case 2", Tones({{-33.0f, 20.0}}), -33.0f, true},
        {"case 3", Tones({{-36.0f, 10.0}, {-23.0f, 60.0}, {-36.0f, 10.0}}), -23.0f, false},
        {"case 4", Tones({{-72.0f, 10.0}, {-36.0f, 10.0}, {-23.0f, 60.0}, {-36.0f, 10.0}, {-72.0f, 10.0}}), -23.0f,
         false},
        {"case 5", Tones({{-26.0f, 20.0}, {-20.0f, 20.1}, {-26.0f, 20.0}}), -23.0f, false},
    };
    for (const Case& c : cases)
    {
        // A new rig for each case, because integrated loudness gathers over everything a probe has
        // been fed.
        LoudnessRig rig(ThreeReadings());
        rig.Run(c.signal, c.signal);
        EXPECT_NEAR(rig.Last(2), c.expected, 0.1f) << c.name << ": integrated";
        if (c.allThree)
        {
            EXPECT_NEAR(rig.Last(0), c.expected, 0.1f) << c.name << ": momentary";
            EXPECT_NEAR(rig.Last(1), c.expected, 0.1f) << c.name << ": short-term";
        }
    }
}

std::vector<float> Leading(std::vector<float> v)
{
    v.insert(v.begin(), kRate / 2, 0.0f);  // the probe's first, odd block stays silent
    return v;
}

// Paul Kellet's refined pink filter over white noise.
std::vector<float> Pink(int n, unsigned uSeed, float fAmplitude)
{
    // A fixed seed repeats the same noise on every run of a build. Callers give left and right
    // different seeds so that the channels are not copies of each other.
    std::mt19937 generator(uSeed);
    std::uniform_real_distribution<float> white(-1.0f, 1.0f);
    float b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    std::vector<float> v(static_cast<std::size_t>(n));
    for (float& x : v)
    {
        const float w = white(generator);
        b0 = 0.99886f * b0 + w * 0.0555179f;
        b1 = 0.99332f * b1 + w * 0.0750759f;
        b2 = 0.96900f * b2 + w * 0.1538520f;
        b3 = 0.86650f * b3 + w * 0.3104856f;
        b4 = 0.55000f * b4 + w * 0.5329522f;
        b5 = -0.7616f * b5 - w * 0.0168980f;
        x = fAmplitude * (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362f);
        // Updated after x is formed, so b6 adds the previous sample's white value; moving it up
        // would change the filter.
        b6 = w * 0.115926f;
    }
    return v;
}

std::vector<float> White(int n, unsigned uSeed, float fAmplitude)
{
    std::mt19937 generator(uSeed);
    std::uniform_real_distribution<float> white(-fAmplitude, fAmplitude);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (float& x : v)
        x = white(generator);
    return v;
}

// Feeds whole blocks, shifted by the lag. 20.5 s is 984000 samples or 205 blocks, so the reference
// gets 3776 to 982975, exactly 204 blocks. The signal must hold at least one block, and right must
// be as long as left.
double ReferenceIntegrated(const std::vector<float>& left, const std::vector<float>& right)
{
    Reference reference = MakeReference();
    const std::size_t uBlocks = left.size() / 4800;
    AddToReference(reference.get(), left, right, kReferenceStart, uBlocks * 4800 - kLag);
    double dLoudness = 0.0;
    EXPECT_EQ(ebur128_loudness_global(reference.get(), &dLoudness), EBUR128_SUCCESS);
    return dLoudness;
}

// In the bursts, the parts above -70 average about -22.7, so the relative gate sits near -32.7:
// the -33 and -35 bursts fall below it, the -28 and -29 ones stay in.
TEST(LoudnessReference, IntegratedMatchesLibebur128OnPinkNoiseAndOnBurstsCrossingBothGates)
{
    const std::vector<float> pinkLeft = Leading(Pink(kRate * 20, 1, 0.05f));
    const std::vector<float> pinkRight = Leading(Pink(kRate * 20, 2, 0.05f));
    // Loud, under the absolute gate, under the relative gate, just above it.
    const std::vector<float> bursts = Leading(Tones({{-20.0f, 3.0}, {-80.0f, 2.0}, {-33.0f, 3.0}, {-28.0f, 2.0},
                                                     {-18.0f, 3.0}, {-75.0f, 2.0}, {-35.0f, 3.0}, {-29.0f, 2.0}}));
    // Holds references, so the signals must be named vectors that outlive the loop, as the three
    // above are.
    struct Case
    {
        const char* name;
        const std::vector<float>& left;
        const std::vector<float>& right;
    };
    for (const Case& c : {Case{"pink noise", pinkLeft, pinkRight}, Case{"tone bursts", bursts, bursts}})
    {
        LoudnessRig rig(ThreeReadings());
        rig.Run(c.left, c.right);
        EXPECT_NEAR(rig.Last(2), ReferenceIntegrated(c.left, c.right), 0.1) << c.name;
    }
}

TEST(LoudnessReference, MomentaryAndShortTermMatchLibebur128OnSteadyWhiteNoise)
{
    const std::vector<float> left = Leading(White(kRate * 8, 3, 0.2f));
    const std::vector<float> right = Leading(White(kRate * 8, 4, 0.2f));
    LoudnessRig rig(ThreeReadings());
    Reference reference = MakeReference();
    std::size_t uFed = kReferenceStart;
    int iCompared = 0;
    for (std::size_t k = 1; k * 4800 <= left.size(); ++k)
    {
        rig.Run(std::vector<float>(left.begin() + (k - 1) * 4800, left.begin() + k * 4800),
                std::vector<float>(right.begin() + (k - 1) * 4800, right.begin() + k * 4800));
        // At k = 1 the lagged end is 3776, just where uFed starts, so there is nothing to feed
        // yet.
        if (k < 2)
            continue;
        AddToReference(reference.get(), left, right, uFed, k * 4800 - kLag);
        uFed = k * 4800 - kLag;
        // At k = 45 the reference has reached sample 214976, so its 3 s window begins at 70976,
        // well after the 24000 zeros.
        if (k < 45)  // both windows past the leading silence
            continue;
        double dMomentary = 0.0, dShortTerm = 0.0;
        ebur128_loudness_momentary(reference.get(), &dMomentary);
        ebur128_loudness_shortterm(reference.get(), &dShortTerm);
        EXPECT_NEAR(rig.Last(0), dMomentary, 0.1) << k;
        EXPECT_NEAR(rig.Last(1), dShortTerm, 0.1) << k;
        ++iCompared;
    }
    // Keeps the test from passing without comparing: 8.5 s make 85 blocks, and k from 45 to 85
    // gives 41 comparisons.
    EXPECT_GT(iCompared, 30);
}

}  // namespace
}  // namespace Quorvel::Probes
