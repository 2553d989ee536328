#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/CQuorvelFFT_WrapFFT.h"

// Prepares an impulse response for a zero-latency partitioned convolution:
// peak alignment, resampling to the engine's rate family, cut and fade,
// level normalisation, then reversed heads and 64-sample partition spectra.
// Runs off the audio thread and allocates freely.

// 200 frequencies from 20 Hz to 20 kHz in equal ratios.
inline constexpr int kImpulseResponseGridPoints = 200;
extern const std::array<float, kImpulseResponseGridPoints> kImpulseResponseGrid;

// Windowed-sinc resampler whose kernel spans N input samples.
template <int N>
class Resampler
{
public:
    virtual ~Resampler() = default;
    std::vector<float> Resample(const std::vector<float>& vInput, float fSourceRate, float fTargetRate) const;
};
extern template class Resampler<128>;

// Moves the largest absolute sample to (*piParameter - 1) × round(rate / 44100)
// and makes it positive. An empty list comes back empty.
std::vector<float> AlignImpulseResponse(const std::vector<float>& vInput, unsigned uRate, const int* piParameter);

std::vector<float> NormaliseImpulseResponseLevel(const std::vector<float>& vSamples,
                                                 const std::vector<float>& vSpectrumDb, bool bNormalise,
                                                 float fTarget);

void DeinterleaveStereo(const std::vector<float>& vInterleaved, std::vector<float>& vLeft, std::vector<float>& vRight);
// The shorter channel is padded with zeros.
std::vector<float> InterleaveStereo(const std::vector<float>& vLeft, const std::vector<float>& vRight);

class IRPartitionSet
{
public:
    void Init(int iFftSize);
    void Analyse(const std::vector<float>& vSamples, int iChannels, float fRate);

    int m_iFftSize = 128;
    int m_iSpectrumSize = 136;
    Resampler<128> m_Resampler;
    std::vector<float> m_vBinFrequencies;
    std::map<int, std::vector<float>> m_mapChannelSamples;
    std::map<int, std::vector<float>> m_mapPartitionSpectra;
    std::map<int, std::vector<float>> m_mapPartitionCount;
    std::map<int, std::vector<float>> m_mapHeadSpectrumDb;
    std::map<int, std::unique_ptr<CQuorvelFFT_WrapFFT>> m_mapFftSetups;
    bool m_bPadShort = false;
    int m_iMinLength = 0;
    bool m_bLimitLength = false;
    int m_iMaxLength = 0;
};

// Limits of the loader's input: the accepted rates keep every intermediate
// list bounded.
inline constexpr float kImpulseResponseMinRate = 1000.0f;
inline constexpr float kImpulseResponseMaxRate = 768000.0f;

// One prepared impulse response: heads, partition spectra and partition
// counts of channels 0 and 1 (a mono response fills both alike).
struct ImpulseResponseSet
{
    static constexpr int kArrays = 6;
    std::array<std::vector<float>, kArrays> vArrays;  // head 0, head 1, spectra 0, 1, counts 0, 1
};

// The loader on one input: iSamples interleaved samples of iChannels
// channels at fRate. False, with the reason in sError, for an input the
// loader cannot take (channel count other than 1 or 2, a rate outside the
// limits, no sample to align on, values that are not finite).
bool ComputeImpulseResponseSet(int iTargetRate, const float* pSamples, int iSamples, int iChannels, float fRate,
                               bool bAlign, bool bNormalise, ImpulseResponseSet& result, std::string& sError);
// Copies the lists into six arrays of iCapacity floats each and stores their
// lengths; false (nothing written) when one does not fit.
bool WriteImpulseResponseSet(const ImpulseResponseSet& set, float* const* ppOutput, int32_t* piOutputLengths,
                             int iCapacity, std::string& sError);

// The whole load: the two settings from the "Kavrin" preferences file, the
// input record (samples, channel count, rate), then the six outputs; *piResult
// becomes 6. Returns false, writing nothing, when the input is refused or a
// result would pass iCapacity.
bool LoadImpulseResponseSet(int iTargetRate, const float* const* ppInput, float* const* ppOutput,
                            const int32_t* piInputLengths, int32_t* piOutputLengths, int iInputArrays,
                            int32_t* piResult, int iCapacity, std::string& sError);

// The two settings, read at every load.
bool ImpulseResponseAlignSetting();
bool ImpulseResponseNormaliseSetting();
