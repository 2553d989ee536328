#pragma once
// The EQ probe: the combined response of band records (polynomial sections in
// z - 1) at a logarithmic list of frequencies, and the model's display-data
// curves through the metering's callback. It takes no audio: a band record
// per position is set with SetBandData, snapshotted by CaptureBands and read
// by GetData.

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <vector>

#include "engine/CQuorvelSignalMetering.h"
#include "probes/CQuorvelProbe.h"

namespace Quorvel::Probes {

inline constexpr int kBandRecordBytes = 92;
inline constexpr int kBandCoefficients = 20;
inline constexpr int kPositionDisplayDataFirst = 201;
inline constexpr int kPositionDisplayDataLast = 209;

// One band, little-endian, without gaps.
struct BandRecord
{
    float coefficients[kBandCoefficients];
    float frequencyFactor;
    float peakFrequency;
    std::uint8_t sectionCount;
    std::uint8_t order;
    std::uint8_t bypass;
    std::uint8_t bandType;
};
static_assert(sizeof(BandRecord) == kBandRecordBytes, "the record's byte layout");

// True when the record's sections fit its 20 coefficients.
bool BandRecordFits(const BandRecord& record);

// The framework's bookkeeping of a setting without the sample machinery.
struct EQProbeCore
{
    EQProbeCore(const ProbeSetting& setting, int iSampleRate, int iLatency, const DisplayDataCallback& callback);

    std::vector<ConfigurationInputs> m_configurations;
    std::vector<ProbePair> m_inputPairs;
    std::vector<int> m_pairDownsampling;
    std::vector<int> m_positions;  // sorted, unique
    IndexQueue m_readySlots;
    IndexQueue m_freeSlots;
    ProbeSetting m_setting;
    int m_iType = 0;
    int m_iSampleRate = 0;
    int m_iLatency = 0;
    int m_iDisplayPoints = 1000;
    int m_iScaling = 0;
    bool m_bReadOnDemand = false;
    DisplayDataCallback m_bandDataCallback;
};

// The base the metering meets through IQuorvelProbe: a Feed without buffers
// is CaptureBands, and m_bUpdatePending says the probe is captured on
// demand, just before each read, rather than at the output feed.
class CQuorvelEQProbeBase : public IQuorvelProbe
{
public:
    CQuorvelEQProbeBase(const ProbeSetting& setting, int iSampleRate, int iLatency,
                        const DisplayDataCallback& callback);
    CQuorvelEQProbeBase(const CQuorvelEQProbeBase&) = delete;
    CQuorvelEQProbeBase& operator=(const CQuorvelEQProbeBase&) = delete;

    void SetupInputs(const ProbeInputMap& inputs) override;
    // Any thread. Refuses more than 92 bytes, an unknown position and a
    // record whose sections do not fit; true when taken.
    bool SetBandData(const void* pData, int iPosition, int iBytes);
    // The audio thread at the output feed, or the reading side on demand.
    virtual void CaptureBands() = 0;
    // What the metering calls: Feed captures, the rest does nothing or asks
    // for a new probe (there is no in-place update).
    void Feed(float* const*, int, int, int) override { CaptureBands(); }
    void Analyse() override {}
    bool ApplyProbeSetting(const ProbeSetting&, int, int) override { return true; }
    const ProbeSetting& GetSetting() const override { return m_core.m_setting; }
    void Reset() override {}

    bool IsReady() const { return m_bReady.load(); }
    bool ReadsOnDemand() const { return m_core.m_bReadOnDemand; }

protected:
    // One position's newest record, handed over whole through three buffers:
    // the writer fills its own and swaps it into the middle, the capturing
    // side swaps a fresh middle out for its own; neither ever waits for the
    // other. Writers take turns on a flag.
    struct BandCell
    {
        static constexpr std::uint8_t kFresh = 4;
        BandRecord buffers[3] = {};
        std::atomic<std::uint8_t> middle{1};
        std::uint8_t back = 0;   // writers'
        std::uint8_t front = 2;  // the capturing side's
        BandRecord written = {};  // writers': the newest accepted record
        std::atomic<bool> bWriting{false};
    };
    int PositionIndex(int iPosition) const;
    // Copies the newest record of each position into the slot.
    void CopyLatestInto(std::vector<BandRecord>& target);

    EQProbeCore m_core;
    int m_iSlotCount = kProbeSlotCount;
    std::vector<BandCell> m_latestBands;                // per position
    std::vector<std::vector<BandRecord>> m_slotBands;  // [slot][position]
    std::atomic<bool> m_bReady{false};
};

class CQuorvelEQProbe : public CQuorvelEQProbeBase
{
public:
    CQuorvelEQProbe(const ProbeSetting& setting, int iSampleRate, int iLatency, const DisplayDataCallback& callback);

    void SetupInputs(const ProbeInputMap& inputs) override;
    void CaptureBands() override;
    ProbeSetting GetData(double dSeconds) override;
    // True when the frequency range differs; changes nothing.
    bool ApplySetting(const ProbeSetting& setting) const;

    const std::vector<float>& GetFrequencies() const { return m_frequencies; }
    const std::vector<float>& GetNormalisedFrequencies() const { return m_normalisedFrequencies; }

private:
    void MultiplyBand(const BandRecord& band);

    float m_fMinFrequency = 0.0f;
    float m_fMaxFrequency = 0.0f;
    std::vector<float> m_frequencies;
    std::vector<float> m_normalisedFrequencies;
    std::vector<std::complex<float>> m_response;
    Quorvel::Data::Probe::EQProbe m_eqProbe;
};

}  // namespace Quorvel::Probes
