/*
 * Computes smoothed spectra in dB over a logarithmic frequency axis, either as levels or as the
 * difference between two inputs. Analyse only copies the raw samples of each ring into a slot and
 * stamps it with the live parameters; the costly work waits for GetData. That takes the newest
 * slot, adopts its parameters, transforms the blocks and derives the display values, then moves
 * the shown values towards them over time. Settings queued by ApplySetting reach Analyse first and
 * come back with a later slot, so the analysis always matches the parameters of its samples.
 */
#include "probes/CQuorvelSpectralAnalyzerProbe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "engine/CQuorvelFFT.h"

namespace Quorvel::Probes {

namespace {

namespace Probe = Quorvel::Data::Probe;
using Configuration = Probe::Configuration;

// The counterpart of the analyser half of Unpacked: a parameter added to one has to be added to
// the other, or it is lost when the setting is packed again.
Probe::SpectralAnalyzer PackedAnalyzer(const CQuorvelSpectralAnalyzerProbe::AnalyzerParams& p)
{
    Probe::SpectralAnalyzer analyzer;
    analyzer.set_fft_block_size(p.fftSize);
    analyzer.set_step_size(p.stepSize);
    analyzer.set_min_frequency(p.minFrequency);
    analyzer.set_max_frequency(p.maxFrequency);
    analyzer.set_db_floor(p.dbFloor);
    analyzer.set_db_octave_slope(p.dbOctaveSlope);
    analyzer.set_attack(p.attack);
    analyzer.set_release(p.release);
    analyzer.set_smoothing_window_width(p.smoothingWidth);
    return analyzer;
}

Probe::SpectralAnalyzerConfiguration PackedConfiguration(const CQuorvelSpectralAnalyzerProbe::ConfigurationParams& p)
{
    Probe::SpectralAnalyzerConfiguration specific;
    specific.set_process_type(static_cast<Probe::SpectralAnalyzerConfiguration::ProcessType>(p.processType));
    specific.set_db_floor(p.dbFloor);
    specific.set_attack(p.attack);
    specific.set_release(p.release);
    specific.set_smoothing_window_width(p.smoothingWidth);
    specific.set_normalize(p.normalize);
    specific.set_normalize_target(p.normalizeTarget);
    specific.set_normalize_silence_thresh(p.normalizeSilenceThreshold);
    specific.set_normalize_speed(p.normalizeSpeed);
    specific.set_normalize_max_gain(p.normalizeMaxGain);
    return specific;
}

// The spectrum is stored as re, im pairs, so bin k lies at 2 * k and 2 * k + 1.
float Magnitude(const float* pSpectrum, int k)
{
    const float re = pSpectrum[2 * k];
    const float im = pSpectrum[2 * k + 1];
    return std::sqrt(re * re + im * im);
}

// Time-smoothing coefficient; 1 ms or less follows at once.
float SmoothingCoefficient(float fSeconds, float fTime)
{
    return fTime > 0.001f ? std::pow(2.7182817f, -fSeconds / fTime) : 0.0f;
}

}  // namespace

float FastDb(float x)
{
    std::uint32_t uBits = 0;
    std::memcpy(&uBits, &x, sizeof uBits);
    const float e = static_cast<float>(static_cast<int>((uBits >> 23) & 0xffu) - 127);
    // Puts the exponent of 1.0 into the bits, which leaves a mantissa from 1 up to, but not
    // including, 2.
    const std::uint32_t uMantissa = (uBits & 0x807fffffu) | (127u << 23);
    float m = 0.0f;
    std::memcpy(&m, &uMantissa, sizeof m);
    const float p = (m * m) * m * 0.14285715f - m * m;
    const float r = m * 3.0f + p + (-2.145076f) + e;
    return r * 0.6931472f * 8.68589f;
}

// Scales a magnitude by 2 * pi / N, about 0.00307 for 2048. Any size not listed gives 0, which
// sends every ABS_DB level to FastDb(0).
float CQuorvelSpectralAnalyzerProbe::ScaleFor(int iFftSize)
{
    switch (iFftSize)
    {
    case 512:
    case 1024:
    case 2048:
    case 4096:
    case 8192:
        return static_cast<float>(2.0 * std::numbers::pi / iFftSize);
    default:
        return 0.0f;
    }
}

// Overwrites the entries in place and never resizes, so Analyse can call it without allocating.
// Surplus entries on either side are ignored, which is why ApplySetting turns away a changed
// number of configurations.
void CQuorvelSpectralAnalyzerProbe::Params::AssignFrom(const Params& other)
{
    analyzer = other.analyzer;
    std::copy_n(other.configurations.begin(), std::min(configurations.size(), other.configurations.size()),
                configurations.begin());
}

CQuorvelSpectralAnalyzerProbe::Params CQuorvelSpectralAnalyzerProbe::Unpacked(const ProbeSetting& setting)
{
    Params params;
    Probe::SpectralAnalyzer analyzer;
    if (setting.probe_specific_setting().Is<Probe::SpectralAnalyzer>())
        setting.probe_specific_setting().UnpackTo(&analyzer);
    // Filled by position: the order has to follow the members of AnalyzerParams.
    params.analyzer = {analyzer.fft_block_size(), analyzer.step_size(),     analyzer.min_frequency(),
                       analyzer.max_frequency(),  analyzer.db_floor(),      analyzer.db_octave_slope(),
                       analyzer.attack(),         analyzer.release(),       analyzer.smoothing_window_width()};
    // Adds an entry even for a configuration without a specific setting, so that index j means the
    // same configuration in all the per-configuration vectors.
    for (const auto& configuration : setting.configurations())
    {
        Probe::SpectralAnalyzerConfiguration s;
        if (configuration.configuration_specific_setting().Is<Probe::SpectralAnalyzerConfiguration>())
            configuration.configuration_specific_setting().UnpackTo(&s);
        params.configurations.push_back({s.process_type(), s.db_floor(), s.attack(), s.release(),
                                         s.smoothing_window_width(), s.normalize(), s.normalize_target(),
                                         s.normalize_silence_thresh(), s.normalize_speed(),
                                         s.normalize_max_gain()});
    }
    return params;
}

// Turns a width in octaves into display points: 512 points over 20 to 20480 Hz span 10 octaves, so
// half an octave is 25.6 and gives 25.
int CQuorvelSpectralAnalyzerProbe::SmoothingPointsFor(float fWidthOctaves) const
{
    const float fOctaves = std::log2(m_fMaxFrequency / m_fMinFrequency);
    const float fPoints = static_cast<float>(m_iDisplayPoints) * fWidthOctaves / fOctaves;
    // Equal frequency limits make the span 0 and the quotient infinite or NaN. Converting such a
    // value to int is undefined, so it counts as no smoothing.
    return std::isfinite(fPoints) && std::fabs(fPoints) < 1e9f ? static_cast<int>(fPoints) : 0;
}

CQuorvelSpectralAnalyzerProbe::CQuorvelSpectralAnalyzerProbe(const ProbeSetting& setting, int iSampleRate,
                                                             int iLatency)
    : CQuorvelProbe(setting, iSampleRate, iLatency),
      m_inUse(Unpacked(setting))
{
    const AnalyzerParams& analyzer = m_inUse.analyzer;
    m_iFftSize = analyzer.fftSize;
    m_iStepSize = analyzer.stepSize;
    // The limits must be set before the loop below, where SmoothingPointsFor reads them, and
    // before BuildFrequencyTables.
    m_fMinFrequency = analyzer.minFrequency;
    m_fMaxFrequency = analyzer.maxFrequency;
    m_fDbFloor = analyzer.dbFloor;
    // The floor as a linear gain: -60 dB gives 0.001.
    m_fFloorGain = static_cast<float>(std::pow(10.0, 0.05 * static_cast<double>(m_fDbFloor)));
    m_fDbOctaveSlope = analyzer.dbOctaveSlope;
    m_queued = m_live = m_inUse;
    // Each entry starts as a full copy, which gives it the right number of configurations for
    // AssignFrom later.
    m_settingPool.assign(kProbeSlotCount, m_inUse);
    m_resultParams.assign(kProbeSlotCount, m_inUse);

    const std::size_t uPoints = static_cast<std::size_t>(m_iDisplayPoints);
    for (const ConfigurationParams& c : m_inUse.configurations)
    {
        m_processTypes.push_back(c.processType);
        // A configuration's attack or release of 0 follows at once from
        // construction on; the analyser's own attack and release stand in for
        // a 0 only once a changed setting is applied (ApplyResultParams), not
        // from the start.
        m_attack.push_back(c.attack);
        m_release.push_back(c.release);
        m_smoothingPoints.push_back(SmoothingPointsFor(c.smoothingWidth));
        // A level rests at the dB floor and a difference rests at 0. That decides the start value,
        // the kind of time smoothing and whether the slope applies.
        const bool bLevel = c.processType == Probe::SpectralAnalyzerConfiguration::ABS_DB;
        const float fStart = bLevel ? m_fDbFloor : 0.0f;
        m_smoothingStates.push_back({bLevel ? 0 : 1, fStart, c.attack, c.release, std::vector<float>(uPoints, fStart)});
        m_slopeFlags.push_back(bLevel);
        m_displayValues.emplace_back(uPoints, fStart);
        m_normalizeFlags.push_back(c.normalize);
        // Only normalizing configurations get an entry here, so AnalyseSlot has to count through
        // them in this same order.
        if (c.normalize)
            m_normalizers.push_back(
                {c.normalizeTarget, c.normalizeSilenceThreshold, c.normalizeMaxGain, 0.0f, c.normalizeSpeed});
    }
    // A negative size would turn into a huge unsigned one.
    const std::size_t uSize = static_cast<std::size_t>(std::max(0, m_iFftSize));
    // N / 2 + 1 bins of two floats each are N + 2 values.
    m_spectra.assign(m_inputPairs.size(), std::vector<float>(uSize + 2, 0.0f));
    m_fft.Init(m_iFftSize);
    BuildFrequencyTables();
    m_binLevels.assign(uSize / 2, 0.0f);
    m_smoothScratch.assign(uPoints, 0.0f);
}

// Rebuilds the display frequencies and the dB offset of each point for the octave slope. The
// offset is relative to the middle point: at 3 dB per octave, a point one octave above it gets +3
// and one an octave below gets -3. It must run again whenever the limits or the slope change.
void CQuorvelSpectralAnalyzerProbe::BuildFrequencyTables()
{
    m_displayFrequencies =
        CQuorvelFFT::MakeLogFrequencyTable(m_iDisplayPoints, m_iSampleRate, m_fMinFrequency, m_fMaxFrequency);
    m_slopeTable.assign(m_displayFrequencies.size(), 0.0f);
    if (m_displayFrequencies.empty())
        return;
    const float fMid = m_displayFrequencies[m_displayFrequencies.size() / 2];
    for (std::size_t j = 0; j < m_slopeTable.size(); ++j)
        m_slopeTable[j] = j == m_displayFrequencies.size() / 2
                              ? 0.0f
                              : m_fDbOctaveSlope * std::log2(m_displayFrequencies[j] / fMid);
}

RateRequest CQuorvelSpectralAnalyzerProbe::GetRateRequest() const
{
    RateRequest request;
    request.slotCount = kProbeSlotCount;
    // The ring keeps one whole transform block at the full host rate, so successive blocks can
    // overlap when the step is smaller.
    request.ringLength = m_iFftSize;
    request.storeLength = m_iFftSize;
    request.storeKind = 0;
    request.decimation = 1;
    request.defaultDownsampling = 0;
    return request;
}

void CQuorvelSpectralAnalyzerProbe::Analyse()
{
    // A negative slot means there is nothing to do this time; the samples stay in the rings and a
    // queued setting waits as well.
    const int iSlot = AcquireResultSlot(m_iStepSize);
    if (iSlot < 0)
        return;
    std::vector<std::vector<float>>& blocks = m_slotBlocks[static_cast<std::size_t>(iSlot)];
    for (std::size_t i = 0; i < m_rings.size(); ++i)
    {
        SampleRing& ring = m_rings[i];
        float* pBlock = blocks[i].data();
        // Copies from the oldest sample on and stops short of the newest ones when the ring has a
        // delay, so a full ring gives capacity - delay samples.
        const int iCount = std::min(ring.capacity - ring.delay, ring.fill);
        // The oldest sample lies fill places behind the write position: with capacity 8,
        // writeIndex 3 and fill 5 this is index 6. Adding the capacity keeps the left side of the
        // modulo from going negative.
        const int iStart = (ring.writeIndex - ring.fill + ring.capacity) % ring.capacity;
        // The run may wrap around the end. In that example, without a delay, 2 samples come from
        // the end of the ring and 3 from its start.
        const int iFirst = std::min(iCount, ring.capacity - iStart);
        std::memcpy(pBlock, ring.samples.data() + iStart, static_cast<std::size_t>(iFirst) * sizeof(float));
        std::memcpy(pBlock + iFirst, ring.samples.data(), static_cast<std::size_t>(iCount - iFirst) * sizeof(float));
        // Only the count of new samples is cleared. The fill stays, so with size 2048 and step 512
        // the next block repeats 1536 of these samples.
        ring.newCount = 0;
    }
    // Stamped before publishing, because the reading side may take the slot at once.
    m_resultParams[static_cast<std::size_t>(iSlot)].AssignFrom(m_live);
    PublishResultSlot(iSlot);

    int iQueued = -1;
    if (TakeQueuedSetting(&iQueued))
    {
        m_live.AssignFrom(m_settingPool[static_cast<std::size_t>(iQueued)]);
        // Given back only after the copy, since the control side may then fill the entry again.
        ReturnSetting(iQueued);
        // The step is the one parameter this side works with; the others travel on with the next
        // slot.
        m_iStepSize = m_live.analyzer.stepSize;
    }
}

// Brings the reading side's state in line with the parameters stamped on a slot, and packs those
// that changed into the returned setting. The comparisons need the previous m_inUse, so it is
// replaced last.
void CQuorvelSpectralAnalyzerProbe::ApplyResultParams(const Params& params)
{
    const AnalyzerParams& a = params.analyzer;
    bool bPack = !(a == m_inUse.analyzer);
    // The tables are rebuilt only on a real change, and before the loop below, whose smoothing
    // widths depend on the new limits.
    if (a.minFrequency != m_fMinFrequency || a.maxFrequency != m_fMaxFrequency || a.dbOctaveSlope != m_fDbOctaveSlope)
    {
        m_fMinFrequency = a.minFrequency;
        m_fMaxFrequency = a.maxFrequency;
        m_fDbOctaveSlope = a.dbOctaveSlope;
        BuildFrequencyTables();
        bPack = true;
    }
    if (bPack)
        m_setting.mutable_probe_specific_setting()->PackFrom(PackedAnalyzer(a));
    for (std::size_t j = 0; j < params.configurations.size() && j < m_attack.size(); ++j)
    {
        const ConfigurationParams& c = params.configurations[j];
        if (!(c == m_inUse.configurations[j]))
            m_setting.mutable_configurations(static_cast<int>(j))
                ->mutable_configuration_specific_setting()
                ->PackFrom(PackedConfiguration(c));
        // Computed for each result, as a change of the frequency limits alone can alter the number
        // of points.
        const int iPoints = SmoothingPointsFor(c.smoothingWidth);
        // When one of the three differs, both times are worked out again: a release going from 0.2
        // to 0.3 beside an attack of 0 also brings in the analyser's attack.
        if (c.attack != m_attack[j] || c.release != m_release[j] || iPoints != m_smoothingPoints[j])
        {
            m_attack[j] = c.attack != 0.0f ? c.attack : a.attack;
            m_release[j] = c.release != 0.0f ? c.release : a.release;
            m_smoothingPoints[j] = iPoints;
        }
        m_smoothingStates[j].attack = m_attack[j];
        m_smoothingStates[j].release = m_release[j];
    }
    m_fDbFloor = a.dbFloor;
    m_fFloorGain = static_cast<float>(std::pow(10.0, 0.05 * static_cast<double>(m_fDbFloor)));
    m_inUse.AssignFrom(params);
}

// Returns null when the position and channel are not among the inputs, so callers have to check
// before reading.
const float* CQuorvelSpectralAnalyzerProbe::SpectrumOf(int iPosition, int iChannel) const
{
    const int iPair = PairIndex(iPosition, iChannel);
    return iPair >= 0 ? m_spectra[static_cast<std::size_t>(iPair)].data() : nullptr;
}

// Fills m_binLevels with the dB level of the first input position, merged over the listed
// channels. It works on magnitudes, so the phase between channels plays no part.
void CQuorvelSpectralAnalyzerProbe::ProcessAbsDb(const ConfigurationInputs& configuration, float fFloorGain,
                                                 float fScale)
{
    const int iBins = m_iFftSize / 2;
    std::fill(m_binLevels.begin(), m_binLevels.end(), 0.0f);
    const int iMerge = configuration.mergeMethod;
    const int iPosition = configuration.inputs.front();
    float fWeight = 1.0f;
    for (int iChannel : configuration.channels)
    {
        const float* pX = SpectrumOf(iPosition, iChannel);
        // A channel without a spectrum adds nothing. If none has one, the levels stay 0, come out
        // near -765 dB and are raised to the floor by the smoothing in GetData.
        for (int k = 0; pX != nullptr && k < iBins; ++k)
        {
            float& level = m_binLevels[static_cast<std::size_t>(k)];
            const float m = Magnitude(pX, k);
            switch (iMerge)
            {
            case Configuration::SUM:
            case Configuration::MID:
                level = std::max(fFloorGain, level + m);
                break;
            case Configuration::MAX:
                level = std::max(fFloorGain, std::max(m, level));
                break;
            case Configuration::SIDE:
            case Configuration::DIFF:
                // With magnitudes 0.5 and 0.2 the level goes to 0.5 and then to 0.3; fabs keeps it
                // positive when the second channel is the louder one.
                level = std::max(fFloorGain, std::fabs(level + fWeight * m));
                break;
            default:
                break;
            }
        }
        // The first channel has weight 1 and the second -1, which makes two channels a plain
        // difference.
        fWeight = fWeight > 0.0f ? -1.0f : fWeight - 2.0f;
    }
    // A SUM of two channels is averaged, so two equal channels read the same as one alone.
    const float g = iMerge == Configuration::SUM && configuration.channels.size() == 2 ? 0.5f : 1.0f;
    for (float& level : m_binLevels)
        level = FastDb(level * g * fScale);
}

// Fills m_binLevels with the dB ratio of the second input to the first, the reference. With a
// single input both sides are the same, and the result is about 0 dB.
void CQuorvelSpectralAnalyzerProbe::ProcessAbsDbDiff(const ConfigurationInputs& configuration, float fFloorGain,
                                                     float fScale)
{
    const int iBins = m_iFftSize / 2;
    const int iA = configuration.inputs[0];
    const int iB = configuration.inputs.size() > 1 ? configuration.inputs[1] : iA;
    const bool bTwo = configuration.channels.size() >= 2;
    const int c0 = configuration.channels.empty() ? 0 : configuration.channels[0];
    const int c1 = bTwo ? configuration.channels[1] : c0;
    const float* pA0 = SpectrumOf(iA, c0);
    const float* pA1 = SpectrumOf(iA, c1);
    const float* pB0 = SpectrumOf(iB, c0);
    const float* pB1 = SpectrumOf(iB, c1);
    // A missing spectrum on either side gives a flat 0, meaning no difference, instead of a ratio
    // against nothing.
    if (pA0 == nullptr || pA1 == nullptr || pB0 == nullptr || pB1 == nullptr)
    {
        std::fill(m_binLevels.begin(), m_binLevels.end(), 0.0f);
        return;
    }
    // Adds or subtracts the complex values before taking the magnitude, so phase counts here:
    // equal channels of opposite phase have a mid of 0.
    auto halfOf = [](const float* p, const float* q, int k, float fSign) {
        const float re = (p[2 * k] + fSign * q[2 * k]) / 2.0f;
        const float im = (p[2 * k + 1] + fSign * q[2 * k + 1]) / 2.0f;
        return std::sqrt(re * re + im * im);
    };
    float fSum = 0.0f;
    for (int k = 0; k < iBins; ++k)
    {
        float a = 0.0f;
        float b = 0.0f;
        if (configuration.mergeMethod == Configuration::MID)
        {
            a = bTwo ? halfOf(pA0, pA1, k, 1.0f) : Magnitude(pA0, k);
            b = bTwo ? halfOf(pB0, pB1, k, 1.0f) : Magnitude(pB0, k);
        }
        else if (configuration.mergeMethod == Configuration::SIDE)
        {
            // One channel has no side signal. Both inputs then take the floor, and the ratio comes
            // out at about 0 dB.
            a = bTwo ? halfOf(pA0, pA1, k, -1.0f) : fFloorGain;
            b = bTwo ? halfOf(pB0, pB1, k, -1.0f) : fFloorGain;
        }
        else
        {
            a = bTwo ? std::max(Magnitude(pA0, k), Magnitude(pA1, k)) : Magnitude(pA0, k);
            b = bTwo ? std::max(Magnitude(pB0, k), Magnitude(pB1, k)) : Magnitude(pB0, k);
        }
        const float r = std::max(fFloorGain, a);
        // A small term on both sides of the ratio that grows as the reference gets quieter: 0.0002
        // at r = 1, but 0.18 at r = 0.01. It draws quiet bins towards 0 dB: with b = 0.1 and r =
        // 0.01 the result is about 3.3 dB, not 20.
        const float d = 0.1f / (r * 500.0f * r + 0.5f);
        m_binLevels[static_cast<std::size_t>(k)] = FastDb((std::max(fFloorGain, b) + d) / (d + r));
        fSum += r;
    }
    // Judged on the scaled average over all bins, so the whole curve drops to 0 together.
    if (fSum * (fScale / static_cast<float>(iBins)) < 5e-5f)  // a silent reference
        std::fill(m_binLevels.begin(), m_binLevels.end(), 0.0f);
}

// Reads the bin levels at each display frequency, which is usually between bins, by weighting 8
// neighbours with the kernel. The table holds fractions of the Nyquist frequency: 0.5 with 1024
// bins is bin 512. It needs at least 8 bins.
void CQuorvelSpectralAnalyzerProbe::MapToDisplay(std::vector<float>& target) const
{
    const int iBins = m_iFftSize / 2;
    for (std::size_t j = 0; j < target.size(); ++j)
    {
        const float b = m_displayFrequencies[j] * static_cast<float>(iBins);
        // For b = 100.3 this starts at 97 and covers 97 to 104. Near the bottom it is held at 0.
        int t0 = std::max(0, static_cast<int>(std::ceil(b - 4.0f)));
        // Near the top the window slides down instead of shrinking: with 1024 bins and b = 1023 it
        // moves from 1019 to 1016 and ends on the last bin.
        t0 -= std::max(0, t0 + 8 - iBins);
        float fValue = 0.0f;
        for (int t = t0; t < t0 + 8; ++t)
            fValue += m_binLevels[static_cast<std::size_t>(t)] * CQuorvelFFT::Kernel(static_cast<float>(t) - b);
        target[j] = fValue;
    }
}

// Smooths over neighbouring display points with a triangular window.
void CQuorvelSpectralAnalyzerProbe::SmoothFrequencies(std::vector<float>& values, int iPoints)
{
    // Rounded up to a multiple of 4: 5 points become 8, so h is 4 and the weights fall from 1 in
    // steps of 0.2.
    const int iWidth = (iPoints + 3) / 4 * 4;
    const int h = iWidth / 2;
    const float z = 1.0f / static_cast<float>(h + 1);
    const int p = static_cast<int>(values.size());
    for (int j = 0; j < p; ++j)
    {
        float fWeighted = 0.0f;
        float fWeights = 0.0f;
        for (int i = std::max(0, j - h); i <= std::min(j + h, p - 1); ++i)
        {
            const float w = std::max(0.0f, 1.0f - static_cast<float>(std::abs(i - j)) * z);
            fWeighted += w * values[static_cast<std::size_t>(i)];
            fWeights += w;
        }
        // Dividing by the weights really used keeps the ends from sagging where the window is cut
        // off.
        m_smoothScratch[static_cast<std::size_t>(j)] = fWeights > 0.0f ? fWeighted / fWeights : fWeighted;
    }
    // The result is built apart because later points still need the unsmoothed neighbours. The
    // swap relies on both vectors having one value per display point.
    values.swap(m_smoothScratch);
}

void CQuorvelSpectralAnalyzerProbe::AnalyseSlot(int iSlot)
{
    // Comes first, since the tables, floor and smoothing widths used below must be those of this
    // slot.
    ApplyResultParams(m_resultParams[static_cast<std::size_t>(iSlot)]);
    const float* pWindow = CQuorvelFFT::HannWindow(m_iFftSize);
    const std::vector<std::vector<float>>& blocks = m_slotBlocks[static_cast<std::size_t>(iSlot)];
    for (std::size_t i = 0; i < m_inputPairs.size(); ++i)
    {
        for (int n = 0; n < m_iFftSize; ++n)
            m_fft.SetInput(n, blocks[i][static_cast<std::size_t>(n)]);
        if (pWindow != nullptr)
            m_fft.ApplyWindow(pWindow);
        m_fft.Transform();
        // Bins 0 ... N/2 as (re, im); the Nyquist bin's imaginary part is 0.
        std::copy_n(m_fft.GetOutput().begin(), m_spectra[i].size(), m_spectra[i].begin());
    }

    const float fScale = ScaleFor(m_iFftSize);
    // Counts the normalizing configurations only, as m_normalizers has no entries for the others.
    std::size_t uNormalized = 0;
    for (std::size_t n = 0; n < m_configurations.size(); ++n)
    {
        const ConfigurationInputs& configuration = m_configurations[n];
        if (m_processTypes[n] == Probe::SpectralAnalyzerConfiguration::ABS_DB)
            ProcessAbsDb(configuration, m_fFloorGain, fScale);
        else
            ProcessAbsDbDiff(configuration, m_fFloorGain, fScale);
        std::vector<float>& values = m_displayValues[n];
        MapToDisplay(values);
        // Fewer than 3 points leave the curve as it is.
        if (m_smoothingPoints[n] >= 3)
            SmoothFrequencies(values, m_smoothingPoints[n]);
        if (m_normalizeFlags[n] && uNormalized < m_normalizers.size())
        {
            NormalizerState& st = m_normalizers[uNormalized++];
            const float fMax = values.empty() ? 0.0f : *std::max_element(values.begin(), values.end());
            // At or below the silence threshold the gain is held, so a pause does not pull it up.
            const float fWant =
                fMax > st.silenceThreshold ? std::clamp(st.target - fMax, -st.maxGain, st.maxGain) : st.gain;
            // Moves a share of the way on each analysed slot: target -12, maximum -30 and a limit
            // of 24 ask for 18, and speed 0.1 takes the gain from 0 to 1.8.
            st.gain = fWant * st.speed + (1.0f - st.speed) * st.gain;
            for (float& v : values)
                v += st.gain;
        }
        // Added after normalizing, so the tilt has no influence on the maximum that sets the gain.
        if (m_slopeFlags[n])
            for (std::size_t j = 0; j < values.size(); ++j)
                values[j] += m_slopeTable[j];
    }
}

// Returns the display as it stands dSeconds after the last call. The time smoothing runs even when
// no new slot has arrived, so the curve keeps moving towards the last analysed values.
ProbeSetting CQuorvelSpectralAnalyzerProbe::GetData(double dSeconds)
{
    // The newest snapshot; older unread ones go back unread.
    int iSlot = -1;
    int iNext = -1;
    while (IsReady() && TakeReadySlot(&iNext))
    {
        // The slot held so far is freed as soon as a newer one turns up, so no more than one is
        // kept.
        if (iSlot >= 0)
            FreeResultSlot(iSlot);
        iSlot = iNext;
    }
    if (iSlot >= 0)
    {
        AnalyseSlot(iSlot);
        FreeResultSlot(iSlot);
    }

    const float fSeconds = static_cast<float>(dSeconds);
    for (std::size_t n = 0; n < m_smoothingStates.size(); ++n)
    {
        SmoothingState& st = m_smoothingStates[n];
        // The share of the old value that remains: with dSeconds equal to the attack time it is
        // about 0.37.
        const float ca = SmoothingCoefficient(fSeconds, st.attack);
        const float cr = SmoothingCoefficient(fSeconds, st.release);
        const std::vector<float>& fresh = m_displayValues[n];
        for (std::size_t j = 0; j < st.values.size(); ++j)
        {
            const float fNew = fresh[j];
            float& fOld = st.values[j];
            if (st.kind == 0)
            {
                // Rising values use the attack and falling ones the release. From -60 towards -20
                // with c = 0.37 the value becomes -34.8.
                const float c = fOld < fNew ? ca : cr;
                fOld = std::max(st.floor, (1.0f - c) * fNew + c * fOld);
            }
            else
            {
                // Differences compare by magnitude, so a dip growing from 0 to -6 follows the
                // attack just as a rise to +6 does. There is no floor, since they may be negative.
                const float c = std::fabs(fOld) < std::fabs(fNew) ? ca : cr;
                fOld = (1.0f - c) * fNew + c * fOld;
            }
        }
        float* pOut = m_setting.mutable_configurations(static_cast<int>(n))->mutable_output()->mutable_data();
        std::copy(st.values.begin(), st.values.end(), pOut);
    }
    // The count is the full width on every call, as there is a curve to show even before the first
    // result.
    m_setting.set_returned_display_points(m_iDisplayPoints);
    return m_setting;
}

bool CQuorvelSpectralAnalyzerProbe::ApplySetting(const ProbeSetting& setting, int, int, int, int)
{
    Params next = Unpacked(setting);
    // Both sizes are built into the buffers and the pool entries, so a change here needs a new
    // probe.
    if (next.analyzer.fftSize != m_queued.analyzer.fftSize ||
        next.configurations.size() != m_queued.configurations.size())
        return true;
    // Compared with the last setting queued, not the one in use, so repeating a setting still
    // under way does not queue it twice.
    if (next == m_queued)
        return false;
    const int iIndex = AcquireSettingIndex();
    if (iIndex < 0)
        return true;  // nowhere to put it: a new probe takes it
    m_settingPool[static_cast<std::size_t>(iIndex)].AssignFrom(next);
    // The index is passed on only once its entry is complete, because the audio side may read it
    // from then on.
    QueueSettingIndex(iIndex);
    m_queued = std::move(next);
    return false;
}

// Returns the shown values to their start, the dB floor for levels and 0 for differences. The last
// analysed values stay, so the next GetData moves towards them again.
void CQuorvelSpectralAnalyzerProbe::Reset()
{
    for (SmoothingState& st : m_smoothingStates)
        std::fill(st.values.begin(), st.values.end(), st.floor);
}

}  // namespace Quorvel::Probes
