#pragma once
// The peak meter: sample or true peak (4x over-sampling after ITU-R BS.1770-4
// Annex 2) of each configuration's channels, reduced to an internal rate by
// the framework's maximum, read as momentary, held or maximum levels in dB.

#include <array>
#include <vector>

#include "probes/CQuorvelProbe.h"

namespace Quorvel::Probes {

class CQuorvelPeakMeterProbe : public CQuorvelProbe
{
public:
    static constexpr int kTaps = 12;
    static constexpr int kPhases = 4;
    // The interpolation filter, phase by phase.
    static const std::array<std::array<float, kTaps>, kPhases> kTruePeakFilter;
    static constexpr float kFloor = 0.0001f;  // -80 dB

    struct Params
    {
        int internalRate = 0;
        float gain = 0.0f;
        bool truePeak = false;
        bool operator==(const Params&) const = default;
    };

    CQuorvelPeakMeterProbe(const ProbeSetting& setting, int iSampleRate, int iLatency);

    void Feed(float* const* ppBuffers, int iPosition, int iChannels, int iFrames) override;
    void Analyse() override;
    ProbeSetting GetData(double dSeconds) override;
    void Reset() override;

    int GetFactor() const { return m_iFactor; }
    // Reduction factor for a host rate: the nearest integer, halves away from 0.
    static int FactorFor(int iSampleRate, int iInternalRate);
    // Reduced values a ring holds (at least what one feed and a waiting
    // result can hold together), and new ones a result waits for.
    static int RingLengthFor(int iFactor);
    static int StepFor(int iFactor);

protected:
    RateRequest GetRateRequest() const override;
    bool ApplySetting(const ProbeSetting& setting, int iSampleRate, int iLatency, int iDisplayPoints,
                      int iType) override;

private:
    struct HoldWindow
    {
        int size = 0;
        std::vector<float> values;
        int writeIndex = 0;
        float resetValue = kFloor;
    };
    // The 11 samples before the next feed, oldest first (0 before the first).
    using TruePeakHistory = std::array<float, kTaps - 1>;

    static Params Unpacked(const ProbeSetting& setting);
    void PackParams(const Params& params);
    // |largest phase| of n samples into pOut; the history ahead of them in one
    // contiguous run with the samples, so every output reads 12 in a row.
    // pOut holds kMaxFeedFrames; it is written up to n rounded up to 4.
    void TruePeaks(TruePeakHistory& history, const float* pSource, int n, float* pOut);

    int m_iInternalRate = 0;
    int m_iFactor = 2;
    bool m_bTruePeak = false;
    std::vector<TruePeakHistory> m_truePeakHistory;  // per pair
    std::vector<float> m_magnitudes;                 // audio side scratch
    std::vector<float> m_history;                    // 11 + 1,024: history, then the feed
    std::vector<int> m_meterTypes;
    std::vector<float> m_holdTimes;  // per configuration, as built
    std::vector<HoldWindow> m_holdWindows;
    std::vector<float> m_maxValues;
    bool m_bDiscardNext = false;

    float m_fLiveGain = 1.0f;  // audio side
    Params m_liveParams;       // audio side
    Params m_queuedParams;     // control side: the last parameters sent across
    Params m_reportedParams;   // control side: those of the last result taken
    std::vector<Params> m_settingPool;
    std::vector<Params> m_resultParams;  // per slot
};

}  // namespace Quorvel::Probes
