#pragma once
// The spectral analyser: the latest block of each tapped channel as a smoothed
// level spectrum (ABS_DB) or a transfer curve of two positions (ABS_DB_DIFF)
// on a logarithmic frequency axis. The audio side only copies blocks; the
// transform and everything after it run on the reading side.

#include <vector>

#include "engine/CQuorvelFFT_WrapFFT.h"
#include "probes/CQuorvelProbe.h"

namespace Quorvel::Probes {

// 20·log10(x) from the float's exponent and a cubic in its mantissa
// (FastDb(1) = -0.0134, FastDb(0) = -764.63).
float FastDb(float x);

class CQuorvelSpectralAnalyzerProbe : public CQuorvelProbe
{
public:
    // The analyser's own parameters as they cross between the two sides.
    struct AnalyzerParams
    {
        int fftSize = 0;
        int stepSize = 0;
        float minFrequency = 0.0f;
        float maxFrequency = 0.0f;
        float dbFloor = 0.0f;
        float dbOctaveSlope = 0.0f;
        float attack = 0.0f;
        float release = 0.0f;
        float smoothingWidth = 0.0f;
        bool operator==(const AnalyzerParams&) const = default;
    };
    struct ConfigurationParams
    {
        int processType = 0;
        float dbFloor = 0.0f;
        float attack = 0.0f;
        float release = 0.0f;
        float smoothingWidth = 0.0f;
        bool normalize = false;
        float normalizeTarget = 0.0f;
        float normalizeSilenceThreshold = 0.0f;
        float normalizeSpeed = 0.0f;
        float normalizeMaxGain = 0.0f;
        bool operator==(const ConfigurationParams&) const = default;
    };
    struct Params
    {
        AnalyzerParams analyzer;
        std::vector<ConfigurationParams> configurations;  // one per configuration, never resized
        bool operator==(const Params&) const = default;
        // Element by element: the vectors have one size, so nothing allocates.
        void AssignFrom(const Params& other);
    };

    CQuorvelSpectralAnalyzerProbe(const ProbeSetting& setting, int iSampleRate, int iLatency);

    void Analyse() override;
    ProbeSetting GetData(double dSeconds) override;
    void Reset() override;

    // The transform of the latest analysis for pair i of the tapped pairs:
    // bins 0 ... N/2 as (re, im).
    const std::vector<float>& GetSpectrum(int iPair) const { return m_spectra[static_cast<std::size_t>(iPair)]; }
    int GetStepSizeInUse() const { return m_iStepSize; }
    static float ScaleFor(int iFftSize);

protected:
    RateRequest GetRateRequest() const override;
    bool ApplySetting(const ProbeSetting& setting, int iSampleRate, int iLatency, int iDisplayPoints,
                      int iType) override;

private:
    struct SmoothingState
    {
        int kind = 0;  // 0 level, 1 difference
        float floor = 0.0f;
        float attack = 0.0f;
        float release = 0.0f;
        std::vector<float> values;
    };
    struct NormalizerState
    {
        float target = 0.0f;
        float silenceThreshold = 0.0f;
        float maxGain = 0.0f;
        float gain = 0.0f;
        float speed = 0.0f;
    };

    static Params Unpacked(const ProbeSetting& setting);
    int SmoothingPointsFor(float fWidthOctaves) const;
    void BuildFrequencyTables();
    void ApplyResultParams(const Params& params);
    void ProcessAbsDb(const ConfigurationInputs& configuration, float fFloorGain, float fScale);
    void ProcessAbsDbDiff(const ConfigurationInputs& configuration, float fFloorGain, float fScale);
    const float* SpectrumOf(int iPosition, int iChannel) const;
    void MapToDisplay(std::vector<float>& target) const;
    void SmoothFrequencies(std::vector<float>& values, int iPoints);
    void AnalyseSlot(int iSlot);

    CQuorvelFFT_WrapFFT m_fft;
    std::vector<std::vector<float>> m_spectra;  // per pair: N + 2 floats
    std::vector<float> m_binLevels;             // N/2
    std::vector<float> m_smoothScratch;         // P
    std::vector<std::vector<float>> m_displayValues;
    std::vector<SmoothingState> m_smoothingStates;
    std::vector<NormalizerState> m_normalizers;
    std::vector<bool> m_normalizeFlags;
    std::vector<bool> m_slopeFlags;
    std::vector<float> m_attack;
    std::vector<float> m_release;
    std::vector<int> m_smoothingPoints;
    std::vector<int> m_processTypes;  // fixed for the probe's life

    int m_iFftSize = 0;
    float m_fMinFrequency = 0.0f;
    float m_fMaxFrequency = 0.0f;
    float m_fDbFloor = 0.0f;
    float m_fFloorGain = 0.0f;
    float m_fDbOctaveSlope = 0.0f;
    std::vector<float> m_displayFrequencies;  // f / (fs / 2)
    std::vector<float> m_slopeTable;

    Params m_inUse;       // control side: applied from the latest snapshot
    Params m_queued;      // control side: the last parameters sent across
    int m_iStepSize = 0;  // audio side
    Params m_live;        // audio side
    std::vector<Params> m_settingPool;
    std::vector<Params> m_resultParams;  // per slot: the parameters it was taken with
};

}  // namespace Quorvel::Probes
