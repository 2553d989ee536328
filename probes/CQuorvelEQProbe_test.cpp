// The EQ probe: band records evaluated at the display frequencies, the
// display-data callback, and the record hand-over between threads.
#include "probes/CQuorvelEQProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <thread>

#include "engine/testing/AllocationHook.h"
#include "probes/QuorvelProbes.h"
#include "probes/testing/ProbeTestSettings.h"

namespace Quorvel::Probes {
namespace {

using namespace Testing;
using Result = Probe::EQProbeResult;

// The two band positions used throughout; tests that set up just kBand1 can use kBand2 as a
// position their probe does not know.
constexpr int kBand1 = Configuration::DSP_DATA_1;
constexpr int kBand2 = Configuration::DSP_DATA_2;

// Builds the probe at 48000 Hz with no latency and runs SetupInputs on an empty map before handing
// it out, since its data come from band records and not from audio inputs. Leaving out the
// callback means display-data positions have no source for a curve.
std::unique_ptr<CQuorvelEQProbe> Make(const ProbeSetting& setting, DisplayDataCallback callback = {})
{
    auto probe = std::make_unique<CQuorvelEQProbe>(setting, 48000, 0, callback);
    probe->SetupInputs({});
    return probe;
}

// H = 1 / w: an order-1 section with P0 = 0, P1 = 1, Q1 = 0.
BandRecord InverseW(float fFrequencyFactor = 1.0f / 48000.0f)
{
    // The braces zero the whole record, so bypass is 0 and the 17 coefficients beyond the first
    // three stay 0. One order-1 section takes P0, P1 and Q1, which gives (0 * w + 1) / (w - 0).
    // The peak frequency is an arbitrary marker that has to come back as it was set.
    BandRecord band{};
    band.coefficients[0] = 0.0f;
    band.coefficients[1] = 1.0f;
    band.coefficients[2] = 0.0f;
    band.frequencyFactor = fFrequencyFactor;
    band.peakFrequency = 1234.0f;
    band.sectionCount = 1;
    band.order = 1;
    band.bandType = Result::Hipass;
    return band;
}

float InverseWMagnitude(float fHz, float fFrequencyFactor = 1.0f / 48000.0f)
{
    // The reference uses |e^(jw) - 1| = 2 |sin(w / 2)|. For 1000 Hz and a factor of 1/48000 the
    // angle is 0.1309 and the magnitude about 7.645; with 1/96000 it is about 15.28, far enough
    // apart for the threading test to tell its two records from each other.
    const double dOmega = 2.0 * M_PI * fHz * fFrequencyFactor;
    return static_cast<float>(1.0 / (2.0 * std::fabs(std::sin(dOmega / 2.0))));
}

Result ResultOf(const ProbeSetting& result, int iConfiguration)
{
    Result eq;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. When the result is absent or of another type the test is marked as failed and goes on
    // with a default Result.
    EXPECT_TRUE(result.configurations(iConfiguration).configuration_specific_result().UnpackTo(&eq));
    return eq;
}

TEST(EQProbe, SevenAddProbesGiveIdsSixToElevenThenNone)
{
    CQuorvelSignalMetering metering;
    metering.SetProbeFactory(&CreateQuorvelProbe);
    // The six probes take ids 6 to 11 in order; the seventh request below gets -1.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(metering.AddProbe(EqSetting(10, 20.0f, 20000.0f, Probe::Lin, {{kBand1}})), 6 + i);
    EXPECT_EQ(metering.AddProbe(EqSetting(10, 20.0f, 20000.0f, Probe::Lin, {{kBand1}})), -1);
}

TEST(EQProbe, FrequenciesAreLogarithmicFromMinToMax)
{
    auto probe = Make(EqSetting(1000, 20.0f, 20000.0f, Probe::Lin, {{kBand1}}));
    const std::vector<float>& f = probe->GetFrequencies();
    ASSERT_EQ(f.size(), 1000u);
    for (int k = 0; k < 1000; ++k)
    {
        // The range 20 to 20000 Hz is a ratio of 1000, spread over 999 steps with both ends
        // included: k = 0 gives 20 Hz, k = 333 gives 200 Hz and k = 999 gives 20000 Hz. The
        // tolerance is relative, so low and high points are held to the same precision.
        const double dExpected = 20.0 * std::pow(1000.0, k / 999.0);
        EXPECT_NEAR(f[static_cast<std::size_t>(k)], dExpected, dExpected * 1e-4) << k;
        // The factor is 1/192000, although the probe was made for 48000 Hz, so 20 Hz becomes about
        // 0.000104.
        EXPECT_FLOAT_EQ(probe->GetNormalisedFrequencies()[static_cast<std::size_t>(k)],
                        f[static_cast<std::size_t>(k)] * 0.0000052083333f);
    }
    // With a single point the step k / (points - 1) would divide by zero; the expected list is
    // just the minimum frequency.
    EXPECT_EQ(Make(EqSetting(1, 35.0f, 20000.0f, Probe::Lin, {{kBand1}}))->GetFrequencies(),
              std::vector<float>{35.0f});
}

TEST(EQProbe, WithoutBandDataEveryScalingReadsFlat)
{
    // An empty product is 1, which reads 1 in both linear scalings and 20 * log10(1) = 0 in dB.
    const std::pair<int, float> cases[] = {{Probe::Lin, 1.0f}, {Probe::AbsLin, 1.0f}, {Probe::DB, 0.0f}};
    for (const auto& [iScaling, fFlat] : cases)
    {
        auto probe = Make(EqSetting(40, 20.0f, 20000.0f, iScaling, {{kBand1}}));
        EXPECT_EQ(probe->GetData(0.0).returned_display_points(), 0) << "nothing captured yet";
        // This capture makes the difference between zero points and a full curve, even though no
        // record was set: the band buffers start zeroed, and a record with no sections leaves the
        // response at 1.
        probe->CaptureBands();
        const ProbeSetting result = probe->GetData(0.0);
        EXPECT_EQ(result.returned_display_points(), 40);
        for (float v : result.configurations(0).output())
            EXPECT_EQ(v, fFlat) << iScaling;
        EXPECT_EQ(ResultOf(result, 0).peak_frequency(), 0.0f);
        EXPECT_EQ(ResultOf(result, 0).band_type(), Result::Bypass);
        Probe::EQProbe eq;
        EXPECT_TRUE(result.probe_specific_setting().UnpackTo(&eq));
        EXPECT_EQ(eq.max_frequency(), 20000.0f);
    }
}

TEST(EQProbe, AnOrderOneSectionReadsOneOverTwoSinHalfOmega)
{
    auto probe = Make(EqSetting(200, 20.0f, 20000.0f, Probe::Lin, {{kBand1}}));
    const BandRecord band = InverseW();
    ASSERT_TRUE(probe->SetBandData(&band, kBand1, sizeof band));
    probe->CaptureBands();
    const ProbeSetting result = probe->GetData(0.0);
    for (int k = 0; k < 200; ++k)
    {
        // The expected curve falls from about 382 at 20 Hz to about 0.518 at 20000 Hz, so the
        // tolerance is scaled with the value.
        const float fExpected = InverseWMagnitude(probe->GetFrequencies()[static_cast<std::size_t>(k)]);
        EXPECT_NEAR(result.configurations(0).output(k), fExpected, fExpected * 1e-4f) << k;
    }
    EXPECT_EQ(ResultOf(result, 0).peak_frequency(), 1234.0f);
    EXPECT_EQ(ResultOf(result, 0).band_type(), Result::Hipass);
}

TEST(EQProbe, BypassedOrEmptyBandsLeaveTheProductAndTwoBandsMultiply)
{
    auto probe = Make(EqSetting(50, 20.0f, 20000.0f, Probe::Lin, {{kBand1}, {kBand2}, {kBand1, kBand2}}));
    // The coefficients stay those of 1 / w, so a flat result can come only from the bypass flag.
    // The empty record further down makes the same point for a section count of 0.
    BandRecord bypassed = InverseW();
    bypassed.bypass = 1;
    ASSERT_TRUE(probe->SetBandData(&bypassed, kBand1, sizeof bypassed));
    probe->CaptureBands();
    ProbeSetting result = probe->GetData(0.0);
    for (float v : result.configurations(0).output())
        EXPECT_EQ(v, 1.0f) << "bypassed";

    BandRecord empty = InverseW();
    empty.sectionCount = 0;
    ASSERT_TRUE(probe->SetBandData(&empty, kBand2, sizeof empty));
    probe->CaptureBands();
    result = probe->GetData(0.0);
    for (float v : result.configurations(1).output())
        EXPECT_EQ(v, 1.0f) << "no sections";

    const BandRecord band = InverseW();
    // Replaces the bypassed and the empty record at their positions; the next capture must pick up
    // the new ones. Configuration 2 lists both positions, so its magnitude is the square of one
    // band's. The allowed error doubles, since the relative errors of two factors add up.
    ASSERT_TRUE(probe->SetBandData(&band, kBand1, sizeof band));
    ASSERT_TRUE(probe->SetBandData(&band, kBand2, sizeof band));
    probe->CaptureBands();
    result = probe->GetData(0.0);
    for (int k = 0; k < 50; ++k)
    {
        const float f = InverseWMagnitude(probe->GetFrequencies()[static_cast<std::size_t>(k)]);
        EXPECT_NEAR(result.configurations(2).output(k), f * f, f * f * 2e-4f) << k;
    }
    // Peak frequency and band type describe a single band, so a configuration that combines two
    // has nothing unambiguous to report.
    EXPECT_FALSE(result.configurations(2).has_configuration_specific_result()) << "two bands: no result";
}

// Sections of order 2 to 4 with feedback, several to a band, against the
// product of (P0 w^N + ... + PN) / (w^N - Q1 w^(N-1) - ... - QN), w = e^(jw) - 1,
// evaluated in double.
TEST(EQProbe, SectionsOfHigherOrderWithFeedbackMultiply)
{
    struct Case
    {
        int order;
        std::vector<float> coefficients;  // sections one after the other
    };
    // The cases vary order and section count within the 20 coefficients of a record: two sections
    // of 5, one of 7 and two of 9, the last using 18.
    const Case cases[] = {
        {2, {0.5f, 0.2f, 0.1f, 0.3f, -0.05f, /**/ 1.0f, -0.4f, 0.25f, -0.2f, 0.1f}},
        {3, {0.7f, 0.1f, -0.3f, 0.2f, 0.15f, -0.4f, 0.3f}},
        {4, {1.0f, 0.5f, 0.25f, 0.1f, 0.05f, -0.6f, 0.2f, -0.1f, 0.03f,
             /**/ 0.8f, -0.1f, 0.3f, 0.0f, 0.2f, 0.5f, -0.25f, 0.1f, -0.02f}},
    };
    for (const Case& c : cases)
    {
        // A section of order N holds N + 1 numerator and N feedback coefficients, 2N + 1 in all.
        // The section count follows from it: 18 coefficients at order 4 make 18 / 9 = 2 sections.
        const int iStride = 2 * c.order + 1;
        BandRecord band{};
        std::memcpy(band.coefficients, c.coefficients.data(), c.coefficients.size() * sizeof(float));
        band.frequencyFactor = 1.0f / 48000.0f;
        band.sectionCount = static_cast<std::uint8_t>(c.coefficients.size() / static_cast<std::size_t>(iStride));
        band.order = static_cast<std::uint8_t>(c.order);
        auto probe = Make(EqSetting(64, 20.0f, 20000.0f, Probe::Lin, {{kBand1}}));
        ASSERT_TRUE(probe->SetBandData(&band, kBand1, sizeof band));
        probe->CaptureBands();
        const ProbeSetting result = probe->GetData(0.0);
        ASSERT_EQ(result.returned_display_points(), 64);
        for (int k = 0; k < 64; ++k)
        {
            const double dOmega = 2.0 * M_PI * probe->GetFrequencies()[static_cast<std::size_t>(k)] / 48000.0;
            // Near 20 Hz w is only about 0.0026, and its fourth power about 5e-11, so the
            // reference is worked out in double to keep its own rounding out of the comparison.
            const std::complex<double> w = std::polar(1.0, dOmega) - 1.0;
            std::complex<double> h = 1.0;
            for (int s = 0; s < band.sectionCount; ++s)
            {
                const float* p = band.coefficients + s * iStride;
                std::complex<double> num = 0.0, den = std::pow(w, c.order);
                for (int i = 0; i <= c.order; ++i)
                    num += static_cast<double>(p[i]) * std::pow(w, c.order - i);
                // The feedback coefficients follow the numerator, so Q1 is at p[N + 1], and they
                // are subtracted from the leading w^N.
                for (int i = 1; i <= c.order; ++i)
                    den -= static_cast<double>(p[c.order + i]) * std::pow(w, c.order - i);
                h *= num / den;
            }
            const double dExpected = std::abs(h);
            // The relative part allows for single-precision evaluation; the small absolute part
            // keeps the check meaningful where the response comes close to zero.
            EXPECT_NEAR(result.configurations(0).output(k), dExpected, dExpected * 2e-3 + 1e-6)
                << "order " << c.order << ", point " << k;
        }
    }
}

TEST(EQProbe, TheDbFloorIsMinus100WhateverTheSettingSays)
{
    ProbeSetting setting = EqSetting(10, 20.0f, 20000.0f, Probe::DB, {{kBand1}});
    // A floor of -40 in the setting must have no effect: the zero response below has no finite
    // logarithm and has to read exactly -100.
    setting.set_db_floor(-40.0f);
    auto probe = Make(setting);
    BandRecord zero{};
    zero.sectionCount = 1;  // order 0: the constant P0 = 0
    ASSERT_TRUE(probe->SetBandData(&zero, kBand1, sizeof zero));
    probe->CaptureBands();
    const ProbeSetting result = probe->GetData(0.0);
    for (float v : result.configurations(0).output())
        EXPECT_EQ(v, -100.0f);
}

TEST(EQProbe, SetBandDataRefusesOversizedAndOverflowingRecords)
{
    auto probe = Make(EqSetting(10, 20.0f, 20000.0f, Probe::Lin, {{kBand1}}));
    const BandRecord band = InverseW();
    // Larger than a record, so that the call with 93 bytes points at memory that really exists and
    // is refused for its length alone.
    unsigned char aBytes[100] = {};
    std::memcpy(aBytes, &band, sizeof band);
    EXPECT_FALSE(probe->SetBandData(aBytes, kBand1, 93));
    EXPECT_FALSE(probe->SetBandData(&band, kBand2, sizeof band)) << "not a position of the probe";
    EXPECT_TRUE(probe->SetBandData(&band, kBand1, sizeof band));

    BandRecord tooMany = InverseW();
    tooMany.sectionCount = 3;
    tooMany.order = 3;  // 3 x 7 = 21 coefficients
    EXPECT_FALSE(probe->SetBandData(&tooMany, kBand1, sizeof tooMany));
    // With 20 floats and two more before them, sectionCount is byte 88 and order byte 89, so a
    // write of 90 bytes ends just after both. Five sections of order 9 would need 5 * 19 = 95
    // coefficients; a short record has to be checked as well.
    const unsigned char uHuge[2] = {5, 9};  // sectionCount and order alone
    BandRecord partial = band;
    std::memcpy(reinterpret_cast<unsigned char*>(&partial) + 88, uHuge, 2);
    EXPECT_FALSE(probe->SetBandData(&partial, kBand1, 90));

    // The refused writes came after the accepted one, so reading back 1 / w shows that they left
    // it untouched.
    probe->CaptureBands();
    const ProbeSetting result = probe->GetData(0.0);
    const float fExpected = InverseWMagnitude(probe->GetFrequencies()[0]);
    EXPECT_NEAR(result.configurations(0).output(0), fExpected, fExpected * 1e-4f) << "the accepted record stays";
}

TEST(EQProbe, DisplayDataCallsTheCallbackWithItsItemAndCapturesBeforeEachRead)
{
    struct Call
    {
        int count = 0, minusOne = 0, item = -1;
        // Starts at 99 so that the 0 expected later must have come from the caller.
        unsigned char flag = 99;
        float firstFrequency = 0.0f;
    } call;
    auto callback = [&](float* pOut, const float* pFrequencies, int iCount, int iMinusOne, int iItem,
                        unsigned char* pFlag) {
        call = {iCount, iMinusOne, iItem, *pFlag, pFrequencies[0]};
        for (int k = 0; k < iCount; ++k)
            pOut[k] = 0.5f;
        return true;
    };
    CQuorvelSignalMetering metering;  // no feed: captured only on demand
    metering.SetProbeFactory(&CreateQuorvelProbe);
    // Set before AddProbe, because the probe's constructor takes the callback.
    metering.SetDisplayDataCallback(callback);
    const int id =
        metering.AddProbe(EqSetting(30, 100.0f, 10000.0f, Probe::DB, {{Configuration::DISPLAY_DATA_3}, {kBand1}}));
    ASSERT_EQ(id, 6);
    ProbeSetting result = metering.GetProbeData(id);
    EXPECT_EQ(call.count, 30);
    EXPECT_EQ(call.minusOne, -1);
    EXPECT_EQ(call.item, 2);
    EXPECT_EQ(call.flag, 0);
    // The callback receives normalised frequencies: 100 Hz arrives as 100 / 192000, about 0.00052.
    // The item is counted from zero, so DISPLAY_DATA_3 is item 2.
    EXPECT_FLOAT_EQ(call.firstFrequency, 100.0f / 192000.0f);
    EXPECT_EQ(result.returned_display_points(), 30);
    // The callback fills in linear 0.5, and 20 * log10(0.5) = -6.0206.
    for (float v : result.configurations(0).output())
        EXPECT_NEAR(v, -6.0206f, 1e-4f) << "DB scaling converts the curve";
    EXPECT_TRUE(result.configurations(1).has_configuration_specific_result())
        << "the band position was captured right before the read";
}

TEST(EQProbe, NoCurveLeavesDisplayDataConfigurationsAsTheyWere)
{
    // Covers both ways of having no curve: no callback at all, and a callback that returns false.
    // The output must stay 0, since a conversion of 0 to dB would show up as the floor of -100.
    for (bool bEmpty : {true, false})
    {
        DisplayDataCallback callback;
        if (!bEmpty)
            callback = [](float*, const float*, int, int, int, unsigned char*) { return false; };
        auto probe = Make(EqSetting(20, 100.0f, 10000.0f, Probe::DB, {{Configuration::DISPLAY_DATA_1}}), callback);
        const ProbeSetting result = probe->GetData(0.0);
        EXPECT_EQ(result.returned_display_points(), 0);
        for (float v : result.configurations(0).output())
            EXPECT_EQ(v, 0.0f) << "not converted to dB";
    }
}

TEST(EQProbe, CaptureBandsAllocatesNothing)
{
    auto probe = Make(EqSetting(100, 20.0f, 20000.0f, Probe::Lin, {{kBand1}, {kBand2}}));
    const BandRecord band = InverseW();
    probe->SetBandData(&band, kBand1, sizeof band);
    // Opened after the probe is built and the record set, so that just the captures fall inside
    // the counted scope.
    quorvel_test::ScopedAllocationCheck check;
    // Feed ignores its arguments and calls CaptureBands, which is why a null buffer pointer is
    // fine here.
    for (int i = 0; i < 20; ++i)  // past five slots: unread snapshots are recycled
        probe->Feed(nullptr, Configuration::OUTPUT, 0, 256);
    EXPECT_EQ(check.Calls(), 0);
}

TEST(EQProbe, RecordsCrossWholeBetweenSetBandDataAndCaptureBands)
{
    auto probe = Make(EqSetting(4, 1000.0f, 2000.0f, Probe::Lin, {{kBand1}}));
    std::atomic<bool> bStop{false};
    // Two records whose every field says which one it is.
    BandRecord a = InverseW(1.0f / 48000.0f), b = InverseW(1.0f / 96000.0f);
    a.peakFrequency = 100.0f;
    b.peakFrequency = 200.0f;
    b.bandType = Result::Lopass;
    std::atomic<int> iWrites{0};
    std::thread writer([&] {
        // Alternates the two records as fast as it can, starting with b, while the main thread
        // captures and reads.
        for (int i = 0; !bStop.load(); ++i)
        {
            probe->SetBandData(i % 2 ? &a : &b, kBand1, sizeof a);
            iWrites.fetch_add(1);
        }
    });
    // Waits for the first record. A capture before it would read the zeroed buffer, whose flat
    // response of 1 would be counted as torn.
    while (iWrites.load() == 0)
        std::this_thread::yield();
    int iTorn = 0;
    for (int round = 0; round < 3000; ++round)
    {
        probe->CaptureBands();
        const ProbeSetting result = probe->GetData(0.0);
        if (result.returned_display_points() == 0)
            continue;
        const Result eq = ResultOf(result, 0);
        // The peak frequency names the record; type and response must then agree with it. Point 0
        // lies at 1000 Hz, where a reads about 7.645 and b about 15.28, so a factor taken from the
        // other record cannot pass.
        const float fFactor = eq.peak_frequency() == 100.0f ? 1.0f / 48000.0f : 1.0f / 96000.0f;
        const bool bTypeMatches = (eq.peak_frequency() == 100.0f) == (eq.band_type() == Result::Hipass);
        const float fExpected = InverseWMagnitude(1000.0f, fFactor);
        if (!bTypeMatches || std::fabs(result.configurations(0).output(0) - fExpected) > fExpected * 1e-3f)
            ++iTorn;
    }
    // The writer uses the probe and the flags by reference, so it is stopped and joined before
    // they go out of scope.
    bStop.store(true);
    writer.join();
    EXPECT_EQ(iTorn, 0);
}

}  // namespace
}  // namespace Quorvel::Probes
