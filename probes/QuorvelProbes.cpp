#include "probes/QuorvelProbes.h"

#include "probes/CQuorvelOscilloscopeProbe.h"
#include "probes/CQuorvelSampleGrabberProbe.h"
#include "probes/ProbeValidation.h"

namespace Quorvel::Probes {

std::unique_ptr<IQuorvelProbe> CreateQuorvelProbe(const ProbeSetting& setting, int iSampleRate, int iLatency,
                                                  const BandDataSource&)
{
    switch (setting.type())
    {
    case ProbeSetting::SAMPLE_GRABBER:
        return std::make_unique<CQuorvelSampleGrabberProbe>(setting, iSampleRate, iLatency);
    case ProbeSetting::OSCILLOSCOPE:
        return std::make_unique<CQuorvelOscilloscopeProbe>(setting, iSampleRate, iLatency);
    default:
        return nullptr;
    }
}

void InstallQuorvelProbes()
{
    CQuorvelSignalMetering::InstallProbeFactory(&CreateQuorvelProbe, &IsValidProbeSetting);
}

}  // namespace Quorvel::Probes
