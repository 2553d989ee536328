// The compressor bundle as a host sees it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tools/testhost/FakeVstHost.h"

namespace {

// Checks the compressor bundle by what a host can observe: parameter texts, the output's response
// to the sidechain inputs, the curve request and whether the code stays mapped. Each test gets its
// effect from Open and gives it back with Close on the same host object. Noise is uniform between
// -0.5 and 0.5 and set by its seed alone, so two passes can be fed identical signals.
std::vector<float> Noise(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (float& x : v)
        x = dist(gen);
    return v;
}

// An instance of the bundle, opened.
Vst2::AEffect* Open(QuorvelTest::FakeVstHost& host)
{
    // ASSERT cannot be used in a function that returns a value, so a failed load is recorded here
    // and the caller stops at the null pointer.
    if (!host.Load(QUORVEL_COMP_BUNDLE)) {
        ADD_FAILURE() << host.Error();
        return nullptr;
    }
    Vst2::AEffect* e = host.Create();
    if (e)
        host.Dispatch(e, Vst2::effOpen);
    return e;
}

}  // namespace

TEST(CompBundle, ParameterTextsThroughTheHost)
{
    QuorvelTest::FakeVstHost host;
    Vst2::AEffect* e = Open(host);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->numParams, 4);
    struct Case
    {
        int iIndex;
        float fValue;
        const char* szText;
    };
    // Parameter 3 runs downwards and not in a straight line: from 67.0 to -21.0, a linear scale
    // would show 7.2 at 0.68 rather than -12.0.
    const Case cases[] = {
        {0, 0.125f, "4.4"}, {0, 1.0f, "100.0"}, {2, 0.5f, "0.17"},   {3, 0.68f, "-12.0"}, {3, 0.0f, "67.0"},
        {3, 1.0f, "-21.0"}, {1, 0.0f, "Bypass"}, {1, 0.6f, "4:1"},   {1, 1.0f, "NUKE"},
    };
    for (const Case& c : cases) {
        e->setParameter(e, c.iIndex, c.fValue);
        EXPECT_EQ(host.DispatchText(e, Vst2::effGetParamDisplay, c.iIndex), c.szText) << c.iIndex << " at " << c.fValue;
    }
    const char* labels[4] = {"ms", "", "s", "dB"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(host.DispatchText(e, Vst2::effGetParamLabel, i), labels[i]) << i;
    host.Close(e);
}

// The detector hears inputs 3 and 4: a loud signal there lowers the output,
// at every rate family's oversampling.
TEST(CompBundle, ALoudSidechainOnInputsThreeAndFourLowersTheOutput)
{
    QuorvelTest::FakeVstHost host;
    Vst2::AEffect* e = Open(host);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->numInputs, 4);
    for (float fRate : {48000.0f, 96000.0f, 192000.0f}) {
        SCOPED_TRACE(fRate);
        constexpr int kBlock = 480;
        // Keeps each pass one second long: 100 blocks of 480 at 48 kHz, 400 at 192 kHz.
        const int kBlocks = 100 * static_cast<int>(fRate / 48000.0f);
        host.Dispatch(e, Vst2::effSetSampleRate, 0, 0, nullptr, fRate);
        host.Dispatch(e, Vst2::effSetBlockSize, 0, kBlock);
        double energy[2] = {0.0, 0.0};
        for (int pass = 0; pass < 2; ++pass) {
            host.Dispatch(e, Vst2::effMainsChanged, 0, 1);
            // The same seeds in both passes, so only the sidechain differs: silent in pass 0,
            // noise up to 1.0 in pass 1.
            const std::vector<float> main = Noise(kBlock * kBlocks, 3), side = Noise(kBlock * kBlocks, 4);
            std::vector<std::vector<float>> in(4, std::vector<float>(kBlock)), out(2, std::vector<float>(kBlock));
            float* inPtr[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
            float* outPtr[2] = {out[0].data(), out[1].data()};
            for (int block = 0; block < kBlocks; ++block) {
                for (int i = 0; i < kBlock; ++i) {
                    in[0][i] = in[1][i] = main[block * kBlock + i];
                    in[2][i] = in[3][i] = pass == 1 ? 2.0f * side[block * kBlock + i] : 0.0f;
                }
                e->processReplacing(e, inPtr, outPtr, kBlock);
                // The first half second is left out, so the compressor's settling does not count.
                if (block >= kBlocks / 2)
                    for (float x : out[0])
                        energy[pass] += static_cast<double>(x) * x;
            }
            host.Dispatch(e, Vst2::effMainsChanged, 0, 0);
        }
        EXPECT_LT(energy[1], 0.5 * energy[0]);
        EXPECT_GT(energy[0], 0.0);
    }
    host.Close(e);
}

// The host application's curve request (-5997): "NUKE" at the top Threshold
// takes 0 dB in to about -39 dB out.
TEST(CompBundle, AnswersACurveRequest)
{
    QuorvelTest::FakeVstHost host;
    Vst2::AEffect* e = Open(host);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(host.Dispatch(e, Vst2::effCanDo, 0, 0, const_cast<char*>("hasQuorvelExtensions")), 1);
    const float levels[2] = {-72.0f, 0.0f};
    // Starts at 1.0, which neither expected result comes near, so an output left unwritten would
    // show.
    float curve[2] = {1.0f, 1.0f};
    const float values[4] = {0.25f, 1.0f, 0.333333f, 1.0f};
    // The record as the host application lays it out: input, output, count,
    // kind, values at byte offsets 0, 8, 16, 20 and 24.
    alignas(8) unsigned char request[32] = {};
    const float* pInput = levels;
    float* pOutput = curve;
    const std::int32_t count = 2;
    std::int32_t kind = 0;
    const float* pValues = values;
    // memcpy places each field at its byte offset; with 8-byte pointers the last one ends at 32,
    // the size of the buffer.
    std::memcpy(request, &pInput, sizeof pInput);
    std::memcpy(request + 8, &pOutput, sizeof pOutput);
    std::memcpy(request + 16, &count, sizeof count);
    std::memcpy(request + 20, &kind, sizeof kind);
    std::memcpy(request + 24, &pValues, sizeof pValues);
    EXPECT_EQ(host.Dispatch(e, Vst2::effVendorSpecific, -5997, 0, request), 1);
    EXPECT_NEAR(curve[0], -101.945877f, 0.001f);
    EXPECT_NEAR(curve[1], -38.9976730f, 0.001f);
    kind = 1;
    // The request holds a copy of kind, so the new value has to be copied in again.
    std::memcpy(request + 20, &kind, sizeof kind);
    curve[0] = 1.0f;
    EXPECT_EQ(host.Dispatch(e, Vst2::effVendorSpecific, -5997, 0, request), 0);
    EXPECT_EQ(curve[0], 1.0f);
    host.Close(e);
}

TEST(CompBundle, CodeStaysMappedAfterTheHostUnloadsTheBundle)
{
    const std::string code = QuorvelTest::BundleCodePath(QUORVEL_COMP_BUNDLE);
    // RTLD_NOLOAD only asks whether the code is mapped already. It must not be yet, or the check
    // at the end would prove nothing, so no earlier test in the same process may have loaded the
    // bundle.
    ASSERT_EQ(dlopen(code.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    {
        QuorvelTest::FakeVstHost host;
        Vst2::AEffect* e = Open(host);
        ASSERT_NE(e, nullptr);
        host.Close(e);
    }
    // A handle obtained this way counts as a reference, hence the dlclose.
    void* pStillThere = dlopen(code.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(pStillThere, nullptr);
    if (pStillThere)
        dlclose(pStillThere);
}
