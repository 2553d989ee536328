/*
 * Builds loudness-meter settings and tones and runs them through a CQuorvelLUFSMeterProbe
 * directly, with no metering around it. A test makes a setting with LoudnessSetting, gives it to a
 * LoudnessRig and calls Run, which cuts the samples into blocks of the probe's own size. The rig
 * keeps one probe for its lifetime, so a second Run continues from the state the first one left.
 */
#pragma once
// Loudness-meter settings, tones and a rig that feeds a probe block by block
// and keeps what each configuration last reported.

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <vector>

#include "probes/CQuorvelLUFSMeterProbe.h"
#include "probes/testing/ProbeTestSettings.h"

namespace Quorvel::Probes::Testing {

using LoudnessType = Probe::LUFSMeterConfiguration;

struct LoudnessSpec
{
    ConfigurationSpec inputs;
    // Held as an int and cast when packed, so a test can also pass a number that the enum does not
    // list.
    int type = LoudnessType::MOMENTARY;
};

inline ProbeSetting LoudnessSetting(int iDisplayPoints, float fGain, std::initializer_list<LoudnessSpec> configurations)
{
    ProbeSetting setting;
    setting.set_type(ProbeSetting::LUFS_METER);
    setting.set_display_points(iDisplayPoints);
    Probe::LUFSMeter meter;
    meter.set_gain(fGain);
    setting.mutable_probe_specific_setting()->PackFrom(meter);
    for (const LoudnessSpec& entry : configurations)
    {
        AddConfiguration(setting, entry.inputs);
        LoudnessType specific;
        specific.set_type(static_cast<LoudnessType::Type>(entry.type));
        // AddConfiguration appends, so the last index is the configuration just added.
        setting.mutable_configurations(setting.configurations_size() - 1)
            ->mutable_configuration_specific_setting()
            ->PackFrom(specific);
    }
    return setting;
}

// At 48000 Hz a 1000 Hz tone repeats every 48 samples, and sample 12 is its first peak at
// fAmplitude.
inline std::vector<float> Tone(int n, double dHz, float fAmplitude, int iRate = 48000)
{
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] =
            fAmplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * dHz * i / iRate));
    return v;
}

// Feeds whole blocks, analyses and reads after each one.
struct LoudnessRig
{
    explicit LoudnessRig(const ProbeSetting& setting, int iPosition = Configuration::INPUT, int iRate = 48000)
        : probe(setting, iRate, 0), position(iPosition), last(static_cast<std::size_t>(setting.configurations_size()))
    {
        probe.SetupInputs({});
    }

    // Every value configuration 0 reported, in order.
    std::vector<float> Run(const std::vector<float>& left, const std::vector<float>& right, int iChannels = 2)
    {
        std::vector<float> values;
        const int iBlock = probe.GetBlockSize();
        // Samples that do not fill a last block are not fed: 1000 samples with a block of 480 give
        // two feeds and leave 40 over. Only left's length is tested, so right must be at least as
        // long.
        for (std::size_t i = 0; i + static_cast<std::size_t>(iBlock) <= left.size(); i += static_cast<std::size_t>(iBlock))
        {
            float* apBuffers[2] = {const_cast<float*>(left.data() + i), const_cast<float*>(right.data() + i)};
            probe.Feed(apBuffers, position, iChannels, iBlock);
            probe.Analyse();
            result = probe.GetData(0.0);
            const int n = result.returned_display_points();
            for (int k = 0; k < result.configurations_size(); ++k)
            {
                // A read without new points keeps the value from the earlier read; before the
                // first point it is 0.
                if (n > 0)
                    last[static_cast<std::size_t>(k)] = result.configurations(k).output(n - 1);
                for (int j = 0; k == 0 && j < n; ++j)
                    values.push_back(result.configurations(0).output(j));
            }
        }
        return values;
    }
    std::vector<float> RunMono(const std::vector<float>& samples) { return Run(samples, samples, 1); }
    float Last(int k) const { return last[static_cast<std::size_t>(k)]; }
    // Reads the gain from the latest result. Before a block has been run there is nothing to
    // unpack, and the answer is 0.
    float ReportedGain() const
    {
        Probe::LUFSMeter meter;
        result.probe_specific_setting().UnpackTo(&meter);
        return meter.gain();
    }

    CQuorvelLUFSMeterProbe probe;
    int position;
    std::vector<float> last;
    ProbeSetting result;
};

}  // namespace Quorvel::Probes::Testing
