// The five bundles, loaded as a host loads them, taking impulse responses
// through -5977 between blocks and across a rate switch; bad records are
// refused. In the deliverables' build the call does nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tools/testhost/FakeVstHost.h"

namespace {

// Takes each bundle through a host's life and hands it impulse responses by vendor call -5977,
// whose argument is a VendorRecord: a table of float arrays, the length of each, and the number of
// arrays. The record only points at the test's own locals, so they must outlive the call. The call
// returns 0 for good and bad records alike, so the evidence lies in Blocks, which runs audio
// between the steps and demands finite output.
struct VendorRecord {
    float** ppArrays;
    std::int32_t* piLengths;
    std::int32_t iCount;
};

// Blocks of a sine; every output sample must be finite.
void Blocks(Vst2::AEffect* e, int iCount)
{
    constexpr int kFrames = 256;
    const int numIn = std::max(e->numInputs, 2), numOut = std::max(e->numOutputs, 2);
    std::vector<std::vector<float>> in(static_cast<std::size_t>(numIn), std::vector<float>(kFrames));
    std::vector<std::vector<float>> out(static_cast<std::size_t>(numOut), std::vector<float>(kFrames));
    std::vector<float*> inPtr, outPtr;
    for (auto& b : in)
        inPtr.push_back(b.data());
    for (auto& b : out)
        outPtr.push_back(b.data());
    for (int block = 0; block < iCount; ++block) {
        for (auto& b : in)
            for (int i = 0; i < kFrames; ++i)
                b[static_cast<std::size_t>(i)] = 0.25f * std::sin(0.05f * static_cast<float>(block * kFrames + i));
        e->processReplacing(e, inPtr.data(), outPtr.data(), kFrames);
        for (const auto& b : out)
            for (float f : b)
                ASSERT_TRUE(std::isfinite(f));
    }
}

}  // namespace

TEST(BundlesSwitched, ImpulseResponsesReachEveryBundle)
{
    std::stringstream dirs(QUORVEL_BUNDLE_DIRS);
    std::string dir;
    int iBundles = 0;
    while (std::getline(dirs, dir, '|')) {
        SCOPED_TRACE(dir);
        QuorvelTest::FakeVstHost host;
        ASSERT_TRUE(host.Load(dir)) << host.Error();
        Vst2::AEffect* e = host.Create();
        ASSERT_NE(e, nullptr);
        host.Dispatch(e, Vst2::effOpen);
        host.Dispatch(e, Vst2::effSetSampleRate, 0, 0, nullptr, 48000.0f);
        host.Dispatch(e, Vst2::effSetBlockSize, 0, 256);
        host.Dispatch(e, Vst2::effMainsChanged, 0, 1);
        Blocks(e, 2);

        std::vector<float> vStereo(2 * 4800, 0.0f);  // 0.1 s at 96 kHz
        // Samples are interleaved: this is frame 30 on the first channel, the next line frame 40
        // on the second, so the two channels differ.
        vStereo[2 * 30] = 0.7f;
        vStereo[2 * 40 + 1] = -0.6f;
        float fChannels = 2.0f, fRate = 96000.0f;
        float* apArrays[3] = {vStereo.data(), &fChannels, &fRate};
        // Lengths count floats, not frames, so the first is 9,600 for 4,800 stereo frames.
        std::int32_t aiLengths[3] = {static_cast<std::int32_t>(vStereo.size()), 1, 1};
        VendorRecord good = {apArrays, aiLengths, 3};
        EXPECT_EQ(host.Dispatch(e, Vst2::effVendorSpecific, -5977, 0, &good), 0);
        Blocks(e, 2);

        float fNaN = std::numeric_limits<float>::quiet_NaN();
        float* apNaN[3] = {vStereo.data(), &fChannels, &fNaN};
        std::int32_t aiHuge[3] = {std::numeric_limits<std::int32_t>::max(), 1, 1};
        // Each record is bad in one way: no array table, a length of 2,147,483,647 floats, a rate
        // that is not a number, and a count of 64 for a table of three.
        VendorRecord bad[] = {{nullptr, aiLengths, 3}, {apArrays, aiHuge, 3}, {apNaN, aiLengths, 3},
                              {apArrays, aiLengths, 64}};
        for (VendorRecord& record : bad)
            EXPECT_EQ(host.Dispatch(e, Vst2::effVendorSpecific, -5977, 0, &record), 0);
        EXPECT_EQ(host.Dispatch(e, Vst2::effVendorSpecific, -5977, 0, nullptr), 0);

        // The rate changes only while the effect is switched off; the response given at 96 kHz
        // then has to serve at 44.1 kHz.
        host.Dispatch(e, Vst2::effMainsChanged, 0, 0);
        host.Dispatch(e, Vst2::effSetSampleRate, 0, 0, nullptr, 44100.0f);
        host.Dispatch(e, Vst2::effMainsChanged, 0, 1);
        Blocks(e, 2);
        host.Dispatch(e, Vst2::effMainsChanged, 0, 0);
        host.Close(e);
        ++iBundles;
    }
    EXPECT_EQ(iBundles, 5);
}
