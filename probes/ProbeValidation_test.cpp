// One check of every probe setting: each rule refuses its case, and the
// settings next to it pass.
#include "probes/ProbeValidation.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>

#include "probes/QuorvelProbes.h"
#include "probes/testing/ProbeTestSettings.h"

namespace Quorvel::Probes {
namespace {

using namespace Testing;

// Both fail std::isfinite. NaN also makes ordered comparisons false, so a plain range test could
// let it through.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Two pairs, 512 points and a reduction by 10 at 48 kHz. The test also keeps this setting in slot
// 0 as the probe that refusals must leave alone.
ProbeSetting Grabber() { return GrabberSetting(512, 4800, {{{Configuration::INPUT}, {0, 1}}}); }
ProbeSetting Scope() { return ScopeSetting(512, ScopeParams()); }

// The defaults make an accepted spectrum, so a row that changes one argument tests that argument
// alone.
ProbeSetting Spectrum(int iSize = 2048, int iProcess = 0, std::vector<int> inputs = {Configuration::INPUT})
{
    ProbeSetting setting;
    setting.set_type(ProbeSetting::SPECTRAL_ANALYZER);
    setting.set_display_points(256);
    Probe::SpectralAnalyzer analyzer;
    analyzer.set_fft_block_size(iSize);
    analyzer.set_min_frequency(20.0f);
    analyzer.set_max_frequency(20000.0f);
    setting.mutable_probe_specific_setting()->PackFrom(analyzer);
    AddConfiguration(setting, {inputs, {0}});
    Probe::SpectralAnalyzerConfiguration specific;
    // The process type comes in as an int and is cast, which lets a row pass 2, a value the check
    // does not know.
    specific.set_process_type(static_cast<Probe::SpectralAnalyzerConfiguration::ProcessType>(iProcess));
    setting.mutable_configurations(0)->mutable_configuration_specific_setting()->PackFrom(specific);
    return setting;
}

// An Any holds serialized bytes, so a parameter can't be edited in place: it is unpacked, changed
// and packed again over the old one.
ProbeSetting WithAnalyzer(std::function<void(Probe::SpectralAnalyzer&)> change)
{
    ProbeSetting setting = Spectrum();
    Probe::SpectralAnalyzer analyzer;
    setting.probe_specific_setting().UnpackTo(&analyzer);
    change(analyzer);
    setting.mutable_probe_specific_setting()->PackFrom(analyzer);
    return setting;
}

// Packing replaces the whole configuration message. The process type falls back to its default of
// 0, the same value Spectrum() sets unless told otherwise.
ProbeSetting NormalizedSpectrum(float fMaxGain)
{
    ProbeSetting setting = Spectrum();
    Probe::SpectralAnalyzerConfiguration specific;
    specific.set_normalize(true);
    specific.set_normalize_max_gain(fMaxGain);
    setting.mutable_configurations(0)->mutable_configuration_specific_setting()->PackFrom(specific);
    return setting;
}

// Type 1 is the one with a hold window, type 0 the momentary one. By default 1,000 values a second
// held for 1 s make a window of 1,000 values, and the factor at 48 kHz is 48.
ProbeSetting Peak(int iRate = 1000, int iType = 1, float fHold = 1.0f)
{
    ProbeSetting setting;
    setting.set_type(ProbeSetting::PEAK_METER);
    setting.set_display_points(64);
    Probe::PeakMeter meter;
    meter.set_internal_sample_rate(iRate);
    setting.mutable_probe_specific_setting()->PackFrom(meter);
    // The empty spec brings inputs and channels of its own; with either list empty, the plain peak
    // meter row would be refused.
    AddConfiguration(setting, {});
    Probe::PeakMeterConfiguration specific;
    specific.set_type(static_cast<Probe::PeakMeterConfiguration::Type>(iType));
    specific.set_hold_time(fHold);
    setting.mutable_configurations(0)->mutable_configuration_specific_setting()->PackFrom(specific);
    return setting;
}

// The only builder here whose configuration has no channels. It yields no pairs, so no ring is
// counted.
ProbeSetting Eq(float fMin = 20.0f, float fMax = 20000.0f)
{
    ProbeSetting setting;
    setting.set_type(ProbeSetting::EQ_PROBE);
    setting.set_display_points(128);
    Probe::EQProbe eq;
    eq.set_min_frequency(fMin);
    eq.set_max_frequency(fMax);
    setting.mutable_probe_specific_setting()->PackFrom(eq);
    AddConfiguration(setting, {{Configuration::DSP_DATA_1}, {}});  // no channels: allowed here
    return setting;
}

// Starts from the parameters that the plain oscilloscope row shows to be accepted, so the refusal
// comes from what the change does.
ProbeSetting WithScope(std::function<void(Probe::Oscilloscope&)> change)
{
    Probe::Oscilloscope params = ScopeParams();
    change(params);
    return ScopeSetting(512, params);
}

// Takes the setting by value: the change works on a copy, which is then returned.
ProbeSetting Changed(ProbeSetting setting, std::function<void(ProbeSetting&)> change)
{
    change(setting);
    return setting;
}

// One case: a setting, the verdict expected for it, and a text that names the rule in failure
// messages.
struct Row
{
    const char* rule;
    ProbeSetting setting;
    bool bAccepted;
    // In samples at the host rate. Rows that leave it out get 0.
    int iLatency = 0;
};

// Each row goes straight to ProbeSettingFault. Refused rows without latency then go through a
// metering as well, as a new probe and as a replacement for slot 0. The verdict is asserted but
// not the reason, so a new row should break one rule only.
TEST(ProbeValidation, OneRowPerRule)
{
    // The double braces give one default configuration. The rows with {} have none, so no pairs
    // are counted and only the limit on the ring length itself can refuse them.
    auto grabberWith = [](int iMin) { return GrabberSetting(512, 4800, {{}}, iMin); };
    // Worked numbers for the grabber: a minimum of 16,777,216 - 102 plus the 102 samples of a feed
    // is exactly the limit and passes, and one more is refused. INT_MAX - 50 plus 102 would not
    // fit an int, so that row fails unless the sum is made in 64 bits. A latency of 200,000,000
    // divided by 10 adds 20,000,000 floats to each input ring, above the limit with one pair
    // alone.
    const Row rows[] = {
        {"a grabber", Grabber(), true},
        {"an oscilloscope", Scope(), true},
        {"a spectrum", Spectrum(), true},
        {"a peak meter", Peak(), true},
        {"an EQ probe without channels", Eq(), true},
        {"a loudness meter", Changed(Grabber(), [](ProbeSetting& s) { s.set_type(ProbeSetting::LUFS_METER); }), true},
        {"a grabber rate merely too high", GrabberSetting(512, 200000), true},

        {"negative display points", Changed(Grabber(), [](ProbeSetting& s) { s.set_display_points(-1); }), false},
        {"display points over 65,536", Changed(Grabber(), [](ProbeSetting& s) { s.set_display_points(65537); }),
         false},
        {"65,536 display points", Changed(Grabber(), [](ProbeSetting& s) { s.set_display_points(65536); }), true},
        {"more than 32 configurations",
         Changed(Grabber(), [](ProbeSetting& s) { for (int i = 0; i < 32; ++i) AddConfiguration(s, {}); }), false},
        {"more than 64 pairs",
         Changed(Grabber(),
                 [](ProbeSetting& s) {
                     // 11 positions by 6 channels are 66 pairs, which join the two of Grabber().
                     // The check stops at the 65th.
                     ConfigurationSpec wide;
                     wide.inputs = {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110};
                     wide.channels = {0, 1, 2, 3, 4, 5};
                     AddConfiguration(s, wide);
                 }),
         false},
        {"a NaN float", Changed(Grabber(), [](ProbeSetting& s) { s.set_db_floor(kNaN); }), false},
        {"an infinite parameter", WithScope([](Probe::Oscilloscope& p) { p.set_trig_level(kInf); }), false},
        {"a NaN configuration parameter",
         Changed(Peak(), [](ProbeSetting& s) {
             // The type stays at its default of 0, for which hold_time is never read. Only the
             // general test for finite floats can refuse this row.
             Probe::PeakMeterConfiguration specific;
             specific.set_hold_time(kNaN);
             s.mutable_configurations(0)->mutable_configuration_specific_setting()->PackFrom(specific);
         }),
         false},
        {"a configuration without inputs",
         Changed(Grabber(), [](ProbeSetting& s) { s.mutable_configurations(0)->clear_inputs(); }), false},
        {"a configuration without channels",
         Changed(Grabber(), [](ProbeSetting& s) { s.mutable_configurations(0)->clear_channels(); }), false},
        {"an EQ configuration without inputs",
         Changed(Eq(), [](ProbeSetting& s) { s.mutable_configurations(0)->clear_inputs(); }), false},

        {"a grabber with 0 points", GrabberSetting(0, 4800), false},
        {"a negative minimum of samples", grabberWith(-1), false},
        {"16 Mi floats of rings and stores", grabberWith(16 * 1024 * 1024), false},
        // 4,800 Hz at 48 kHz: 102 reduced samples of a feed ahead of the minimum.
        {"a minimum near INT_MAX without configurations", GrabberSetting(512, 4800, {}, INT_MAX - 50), false},
        {"a ring of 16 Mi without configurations", GrabberSetting(512, 4800, {}, 16 * 1024 * 1024 - 102), true},
        {"a ring over 16 Mi without configurations", GrabberSetting(512, 4800, {}, 16 * 1024 * 1024 - 101), false},
        {"a latency that makes the rings too large", Grabber(), false, 200'000'000},

        {"an oscilloscope with 0 points", ScopeSetting(0, ScopeParams()), false},
        {"internal_rate 0", WithScope([](Probe::Oscilloscope& p) { p.set_internal_rate(0); }), false},
        {"negative internal_rate", WithScope([](Probe::Oscilloscope& p) { p.set_internal_rate(-4800); }), false},
        {"pre_delay above max_pre_delay", WithScope([](Probe::Oscilloscope& p) { p.set_pre_delay(0.2f); }), false},
        {"time beyond the capture", WithScope([](Probe::Oscilloscope& p) { p.set_time(1.2f); }), false},
        {"negative time", WithScope([](Probe::Oscilloscope& p) { p.set_time(-0.1f); }), false},
        {"no capture at all",
         WithScope([](Probe::Oscilloscope& p) {
             // Zeros pass the test for negative times, so the refusal has to come from the capture
             // length derived from them.
             p.set_max_time(0.0f);
             p.set_max_pre_delay(0.0f);
             p.set_time(0.0f);
             p.set_pre_delay(0.0f);
         }),
         false},
        {"a history longer than the capture",
         WithScope([](Probe::Oscilloscope& p) {
             // time and pre_delay stay within their maxima, which keeps this row apart from the
             // two that exceed them.
             p.set_internal_rate(40000);  // no decimation at 48 kHz
             p.set_max_time(0.001f);
             p.set_max_pre_delay(0.5f);
             p.set_time(0.0005f);
             p.set_pre_delay(0.0f);
         }),
         false},
        {"an oscilloscope capture over 16 Mi floats",
         WithScope([](Probe::Oscilloscope& p) {
             // 20 s at 48 kHz are 960,000 samples. One such capture is far below the limit; the
             // sum passes it through the slot stores and the pairs.
             p.set_internal_rate(192000);
             p.set_max_time(20.0f);
         }),
         false},

        {"spectrum size 1000", Spectrum(1000), false},
        {"spectrum size 0 (no parameters)",
         Changed(Spectrum(), [](ProbeSetting& s) { s.clear_probe_specific_setting(); }), false},
        {"spectrum size 8192", Spectrum(8192), true},
        {"an unknown process type", Spectrum(2048, 2), false},
        {"a difference with one position", Spectrum(2048, 1), false},
        {"a difference with two positions", Spectrum(2048, 1, {Configuration::INPUT, Configuration::OUTPUT}), true},
        {"a spectrum of one point", Changed(Spectrum(), [](ProbeSetting& s) { s.set_display_points(1); }), false},
        {"min_frequency 0",
         Changed(Spectrum(), [](ProbeSetting& s) {
             // The maximum stays at 20 kHz, so the range is not empty and only the rule for a
             // minimum above 0 applies.
             Probe::SpectralAnalyzer a;
             s.probe_specific_setting().UnpackTo(&a);
             a.set_min_frequency(0.0f);
             s.mutable_probe_specific_setting()->PackFrom(a);
         }),
         false},
        {"min_frequency = max_frequency",
         Changed(Spectrum(), [](ProbeSetting& s) {
             // The border case of the strict comparison: both values are valid alone, but the
             // range has no width.
             Probe::SpectralAnalyzer a;
             s.probe_specific_setting().UnpackTo(&a);
             a.set_min_frequency(a.max_frequency());
             s.mutable_probe_specific_setting()->PackFrom(a);
         }),
         false},

        {"max_frequency at the host rate", WithAnalyzer([](Probe::SpectralAnalyzer& a) { a.set_max_frequency(48000.0f); }),
         true},
        {"max_frequency above the host rate",
         WithAnalyzer([](Probe::SpectralAnalyzer& a) { a.set_max_frequency(48001.0f); }), false},
        {"max_frequency of 1e30", WithAnalyzer([](Probe::SpectralAnalyzer& a) { a.set_max_frequency(1e30f); }), false},
        {"a normaliser limited to 0 dB", NormalizedSpectrum(0.0f), true},
        {"a negative normalize_max_gain", NormalizedSpectrum(-6.0f), false},

        {"peak rate 0", Peak(0), false},
        {"a hold window under one value", Peak(1000, 1, 0.0009f), false},
        {"a short window on a momentary meter", Peak(1000, 0, 0.0f), true},
        {"peak factor 1 (no reduction)", Peak(48000), false},
        {"peak factor 1 from rounding", Peak(32001), false},
        {"peak factor 2", Peak(24000), true},
        {"a hold window of a billion values", Peak(1000, 1, 1e6f), false},

        {"EQ min_frequency 0", Eq(0.0f), false},
        {"EQ without parameters", Changed(Eq(), [](ProbeSetting& s) { s.clear_probe_specific_setting(); }), false},
    };
    // Through the metering: a refusal answers -1 or false and the probe in
    // the slot stays as it was.
    CQuorvelSignalMetering metering;
    // Set up before the first AddProbe, so the grabber in slot 0 is checked and built like any
    // later probe.
    metering.SetProbeFactory(&CreateQuorvelProbe);
    metering.SetProbeValidator(&IsValidProbeSetting);
    metering.SetMeteringSampleRate(48000);
    ASSERT_EQ(metering.AddProbe(Grabber()), 0);
    for (const Row& row : rows)
    {
        // The same 48 kHz as set on the metering, so the direct answer and the metering's own
        // check judge alike.
        const char* pFault = ProbeSettingFault(row.setting, 48000, row.iLatency);
        // The reason goes into the message, so a failing row shows which rule answered.
        EXPECT_EQ(pFault == nullptr, row.bAccepted) << row.rule << ": " << (pFault ? pFault : "accepted");
        // Accepted rows stop here, since setting them would replace the probe in slot 0. Rows with
        // a latency stop too: this metering is never told one, so its check would not see what
        // makes them fail.
        if (row.bAccepted || row.iLatency != 0)
            continue;
        // Both ways in are tried, because adding and replacing have to refuse on their own.
        EXPECT_EQ(metering.AddProbe(row.setting), -1) << row.rule;
        EXPECT_FALSE(metering.SetProbe(0, row.setting)) << row.rule;
        const ProbeSetting kept = metering.GetProbeData(0);
        EXPECT_EQ(kept.type(), ProbeSetting::SAMPLE_GRABBER) << row.rule;
        // ASSERT, because the next line reads configuration 0 and needs it to exist.
        ASSERT_EQ(kept.configurations_size(), 1) << row.rule;
        // 512 is the number of display points of Grabber(), so the output still has the size of
        // the first setting.
        EXPECT_EQ(kept.configurations(0).output_size(), 512) << row.rule;
    }
    // Slot 0 was taken from the start, so 1 is the slot a wrongly added probe would have got.
    EXPECT_FALSE(metering.HasProbe(1)) << "no refused setting took a slot";
}

}  // namespace
}  // namespace Quorvel::Probes
