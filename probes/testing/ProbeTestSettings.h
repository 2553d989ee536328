/*
 * Builds complete probe settings in one call per probe type and offers small helpers to feed a
 * probe and read its output. The setting builders share one pattern: fill the type and display
 * points, pack the per-type message into the setting's Any, then append configurations through
 * AddConfiguration. Nothing here checks a value, so tests can build settings that ought to be
 * refused as easily as good ones.
 */
#pragma once
// Settings and feeds for the probe tests.

#include <initializer_list>
#include <vector>

#include "engine/CQuorvelSignalMetering.h"

namespace Quorvel::Probes::Testing {

namespace Probe = Quorvel::Data::Probe;
using Configuration = Probe::Configuration;

// One tap configuration. A spec left at its defaults means the first channel of INPUT, merged by
// SUM. The enum values are kept as ints so that numbers outside the enums can be written as well.
struct ConfigurationSpec
{
    std::vector<int> inputs{Configuration::INPUT};
    std::vector<int> channels{0};
    int merge = Configuration::SUM;
    int downsampling = Configuration::Undefined;
};

inline void AddConfiguration(ProbeSetting& setting, const ConfigurationSpec& entry)
{
    Configuration* pConfiguration = setting.add_configurations();
    for (int iPosition : entry.inputs)
        pConfiguration->add_inputs(static_cast<Configuration::Position>(iPosition));
    for (int iChannel : entry.channels)
        pConfiguration->add_channels(iChannel);
    // The merge method goes in as a plain int, while the position and the downsampling method need
    // a cast to their enum types.
    pConfiguration->set_merge_method(entry.merge);
    pConfiguration->set_downsampling_method(static_cast<Configuration::DownsamplingMethod>(entry.downsampling));
}

// The default {{}} is a list with one default spec, so a caller who names no configurations still
// gets one. To get a setting without any, an empty list has to be passed.
inline ProbeSetting GrabberSetting(int iDisplayPoints, int iInternalRate,
                                   std::initializer_list<ConfigurationSpec> configurations = {{}},
                                   int iMinSamples = 0, int iMethod = 0)
{
    ProbeSetting setting;
    setting.set_type(ProbeSetting::SAMPLE_GRABBER);
    setting.set_display_points(iDisplayPoints);
    Probe::SampleGrabber grabber;
    grabber.set_internal_sample_rate(iInternalRate);
    grabber.set_min_num_samples(iMinSamples);
    grabber.set_downsampling_method(static_cast<Probe::SampleGrabber::DownsamplingMethod>(iMethod));
    setting.mutable_probe_specific_setting()->PackFrom(grabber);
    for (const ConfigurationSpec& entry : configurations)
        AddConfiguration(setting, entry);
    return setting;
}

// The defaults keep time and pre-delay at half of their maxima (0.5 of 1.0 and 0.05 of 0.1), so a
// test can move either one up or down and stay within the limits it set.
inline Probe::Oscilloscope ScopeParams(int iInternalRate = 4800, float fMaxTime = 1.0f, float fMaxPreDelay = 0.1f,
                                       float fTime = 0.5f, float fPreDelay = 0.05f)
{
    Probe::Oscilloscope scope;
    scope.set_internal_rate(iInternalRate);
    scope.set_max_time(fMaxTime);
    scope.set_max_pre_delay(fMaxPreDelay);
    scope.set_time(fTime);
    scope.set_pre_delay(fPreDelay);
    scope.set_y_scale(1.0f);
    return scope;
}

// Takes the scope message ready made, so a test can change single fields of what ScopeParams
// returns before it is packed.
inline ProbeSetting ScopeSetting(int iDisplayPoints, const Probe::Oscilloscope& scope,
                                 std::initializer_list<ConfigurationSpec> configurations = {{}})
{
    ProbeSetting setting;
    setting.set_type(ProbeSetting::OSCILLOSCOPE);
    setting.set_display_points(iDisplayPoints);
    setting.mutable_probe_specific_setting()->PackFrom(scope);
    for (const ConfigurationSpec& entry : configurations)
        AddConfiguration(setting, entry);
    return setting;
}

// Pairs the tap with the analyser's own per-configuration message. Left at its defaults, that
// message is still packed, so the configuration carries an Any with a type URL and an empty value.
struct SpectrumConfigurationSpec
{
    ConfigurationSpec inputs;
    Probe::SpectralAnalyzerConfiguration specific;
};

inline Probe::SpectralAnalyzer SpectrumParams(int iFftSize, int iStepSize, float fMinHz, float fMaxHz,
                                              float fDbFloor = -120.0f)
{
    Probe::SpectralAnalyzer analyzer;
    analyzer.set_fft_block_size(iFftSize);
    analyzer.set_step_size(iStepSize);
    analyzer.set_min_frequency(fMinHz);
    analyzer.set_max_frequency(fMaxHz);
    analyzer.set_db_floor(fDbFloor);
    return analyzer;
}

// There is no default for the configurations here; the caller lists at least the braces.
inline ProbeSetting SpectrumSetting(int iDisplayPoints, const Probe::SpectralAnalyzer& analyzer,
                                    std::initializer_list<SpectrumConfigurationSpec> configurations)
{
    ProbeSetting setting;
    setting.set_type(ProbeSetting::SPECTRAL_ANALYZER);
    setting.set_display_points(iDisplayPoints);
    setting.mutable_probe_specific_setting()->PackFrom(analyzer);
    for (const SpectrumConfigurationSpec& entry : configurations)
    {
        AddConfiguration(setting, entry.inputs);
        setting.mutable_configurations(setting.configurations_size() - 1)
            ->mutable_configuration_specific_setting()
            ->PackFrom(entry.specific);
    }
    return setting;
}

// Each inner vector holds the inputs of one configuration: {{INPUT}, {INPUT, OUTPUT}} makes two
// configurations, the second with two taps. They read channel 0 and take the merge and
// downsampling defaults of ConfigurationSpec.
inline ProbeSetting EqSetting(int iDisplayPoints, float fMinHz, float fMaxHz, int iScaling,
                              std::initializer_list<std::vector<int>> configurationInputs)
{
    ProbeSetting setting;
    setting.set_type(ProbeSetting::EQ_PROBE);
    setting.set_display_points(iDisplayPoints);
    setting.set_scaling(static_cast<Probe::Scaling>(iScaling));
    Probe::EQProbe eq;
    eq.set_min_frequency(fMinHz);
    eq.set_max_frequency(fMaxHz);
    setting.mutable_probe_specific_setting()->PackFrom(eq);
    for (const std::vector<int>& inputs : configurationInputs)
        AddConfiguration(setting, {inputs, {0}});
    return setting;
}

// Feeds one or two channels at a position.
template <class Probe>
void FeedChannels(Probe& probe, int iPosition, std::vector<float> left, std::vector<float> right = {})
{
    // Feed wants pointers to writable samples, so the vectors are taken by value and the caller's
    // data stays as it was. An empty right means one channel. Otherwise right must be as long as
    // left, because the frame count comes from left alone.
    float* apBuffers[2] = {left.data(), right.data()};
    probe.Feed(apBuffers, iPosition, right.empty() ? 1 : 2, static_cast<int>(left.size()));
}

// Ramp(4) is 1, 2, 3, 4. Each value is computed from its index, not by repeated adding, so
// rounding does not build up; with a step other than zero a test can tell from a value which
// sample it was.
inline std::vector<float> Ramp(int n, float fFirst = 1.0f, float fStep = 1.0f)
{
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = fFirst + fStep * static_cast<float>(i);
    return v;
}

// Copies the first n output values. The caller must make sure that the configuration exists and
// holds at least n values, since neither is checked here.
inline std::vector<float> Outputs(const ProbeSetting& result, int iConfiguration, int n)
{
    const auto& output = result.configurations(iConfiguration).output();
    return std::vector<float>(output.begin(), output.begin() + n);
}

}  // namespace Quorvel::Probes::Testing
