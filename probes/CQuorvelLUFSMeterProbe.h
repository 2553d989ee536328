#pragma once
// The loudness meter (ITU-R BS.1770): K-weighting, 100 ms block powers of L
// plus R, and momentary (400 ms), short-term (3 s) or gated integrated
// loudness in LUFS.

#include <vector>

#include "probes/CQuorvelProbe.h"

namespace Quorvel::Probes {

class CQuorvelLUFSMeterProbe : public CQuorvelProbe
{
public:
    static constexpr int kHistogramBins = 1200;  // -100.0 ... +19.9 LUFS in 0.1 LU

    // One section in direct form I, single precision (run by Weigh, both
    // channels at once).
    struct BiquadStage
    {
        float a1 = 0.0f, a2 = 0.0f, b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
        int sampleRate = 0;
        float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
        // A NaN or infinity must not stay in the states: the next block
        // starts clean, as the circuit models' filters do.
        void ClearIfNotFinite();
    };
    // The pre-filter and the RLB high-pass for a rate.
    static BiquadStage PreFilterFor(int iSampleRate);
    static BiquadStage HighPassFor(int iSampleRate);
    static int BlockSizeFor(int iSampleRate);

    CQuorvelLUFSMeterProbe(const ProbeSetting& setting, int iSampleRate, int iLatency);

    void Feed(float* const* ppBuffers, int iPosition, int iChannels, int iFrames) override;
    void Analyse() override;
    ProbeSetting GetData(double dSeconds) override;
    void Reset() override;

    int GetBlockSize() const { return m_iBlockSize; }

protected:
    RateRequest GetRateRequest() const override;
    bool ApplySetting(const ProbeSetting& setting, int iSampleRate, int iLatency, int iDisplayPoints,
                      int iType) override;

private:
    struct Integration
    {
        SampleRing window;
        std::vector<int> histogram;
        float maxLoudness = -300.0f;
        int gatedBlocks = 0;
        float gatedPower = 0.0f;
    };
    static float GainOf(const ProbeSetting& setting);
    void PackGain(float fGain);
    void Integrate(Integration& state, float x, float* pOut);
    // K-weights and squares n samples of one or two pairs side by side.
    void Weigh(const float* const* ppSources, const int* piPairs, int iCount, int iOffset, int n, float fFactor);

    int m_iBlockSize = 0;
    float m_fBlockScale = 0.0f;
    std::vector<BiquadStage> m_preFilters;       // per pair
    std::vector<BiquadStage> m_highPassFilters;  // per pair
    std::vector<std::vector<float>> m_weighted;  // per pair: K-weighted power of one feed
    std::vector<int> m_configurationTypes;
    std::vector<SampleRing> m_momentaryWindows;
    std::vector<SampleRing> m_shortTermWindows;
    std::vector<Integration> m_integrations;
    bool m_bDiscardNext = false;

    float m_fGain = 0.0f;           // audio side
    float m_fQueuedGain = 0.0f;     // control side: the last gain sent across
    float m_fReportedGain = 0.0f;   // control side: that of the last result taken
    std::vector<float> m_settingPool;
    std::vector<float> m_resultGains;  // per slot
};

}  // namespace Quorvel::Probes
