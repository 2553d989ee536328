#pragma once
// The sample grabber: the recent waveform of each configuration at a reduced
// internal rate, oldest first.

#include <vector>

#include "probes/CQuorvelProbe.h"

namespace Quorvel::Probes {

class CQuorvelSampleGrabberProbe : public CQuorvelProbe
{
public:
    // The grabber's parameters as they cross between the two sides.
    struct Params
    {
        int internalSampleRate = 0;
        int downsamplingMethod = 0;
        int minNumSamples = 0;
        bool operator==(const Params&) const = default;
    };

    CQuorvelSampleGrabberProbe(const ProbeSetting& setting, int iSampleRate, int iLatency);

    void Analyse() override;
    ProbeSetting GetData(double dSeconds) override;

    int GetFactor() const { return m_iFactor; }
    int GetMinSamples() const { return m_iMinSamples; }
    // Reduction factor for a host rate: 1 without an internal rate, and never
    // below 1 when the internal rate is above twice the host's.
    static int FactorFor(int iSampleRate, int iInternalSampleRate);

protected:
    RateRequest GetRateRequest() const override;
    bool ApplySetting(const ProbeSetting& setting, int iSampleRate, int iLatency, int iDisplayPoints,
                      int iType) override;

private:
    static Params Unpacked(const ProbeSetting& setting);
    void PackParams(const Params& params);

    int m_iInternalSampleRate = 0;
    int m_iMinSamples = 1;
    int m_iDownsampling = 0;
    int m_iFactor = 1;

    Params m_liveParams;    // audio side
    Params m_queuedParams;  // control side: the last parameters sent across
    std::vector<Params> m_settingPool;
    std::vector<Params> m_resultParams;  // per slot: the parameters it was published with
};

}  // namespace Quorvel::Probes
