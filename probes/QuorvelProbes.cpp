/*
 * Turns a probe setting into a probe object and hands that ability to the metering engine.
 * InstallQuorvelProbes registers the factory together with the setting check, both as plain
 * function pointers, so a metering can check a setting and then have the probe built that its type
 * selects. The caller owns the probe it gets back.
 */
#include "probes/QuorvelProbes.h"

#include "probes/CQuorvelEQProbe.h"
#include "probes/CQuorvelLUFSMeterProbe.h"
#include "probes/CQuorvelOscilloscopeProbe.h"
#include "probes/CQuorvelPeakMeterProbe.h"
#include "probes/CQuorvelSampleGrabberProbe.h"
#include "probes/CQuorvelSpectralAnalyzerProbe.h"
#include "probes/ProbeValidation.h"

namespace Quorvel::Probes {

std::unique_ptr<IQuorvelProbe> CreateQuorvelProbe(const ProbeSetting& setting, int iSampleRate, int iLatency,
                                                  const DisplayDataCallback& callback)
{
    switch (setting.type())
    {
    case ProbeSetting::SPECTRAL_ANALYZER:
        return std::make_unique<CQuorvelSpectralAnalyzerProbe>(setting, iSampleRate, iLatency);
    case ProbeSetting::SAMPLE_GRABBER:
        return std::make_unique<CQuorvelSampleGrabberProbe>(setting, iSampleRate, iLatency);
    case ProbeSetting::OSCILLOSCOPE:
        return std::make_unique<CQuorvelOscilloscopeProbe>(setting, iSampleRate, iLatency);
    case ProbeSetting::PEAK_METER:
        return std::make_unique<CQuorvelPeakMeterProbe>(setting, iSampleRate, iLatency);
    case ProbeSetting::LUFS_METER:
        return std::make_unique<CQuorvelLUFSMeterProbe>(setting, iSampleRate, iLatency);
    case ProbeSetting::EQ_PROBE:
        return std::make_unique<CQuorvelEQProbe>(setting, iSampleRate, iLatency, callback);
    // A setting can carry a type number that the enum does not list, so this case is reachable and
    // callers must test the result for null.
    default:
        return nullptr;
    }
}

void InstallQuorvelProbes()
{
    CQuorvelSignalMetering::InstallProbeFactory(&CreateQuorvelProbe, &IsValidProbeSetting);
}

}  // namespace Quorvel::Probes
