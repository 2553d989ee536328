/*
 * Measures loudness in blocks of 100 ms. Feed sends each tapped channel through two filter stages,
 * squares the result and writes that power to the channel's ring; Analyse averages whole blocks
 * from the rings into a result slot and publishes it with the gain in force. GetData takes a ready
 * slot, adds left and right, and turns the blocks into momentary, short-term or integrated values.
 * Filter states last from feed to feed, and windows and histograms from read to read, until Reset
 * clears the latter. A new gain goes through a queue that Analyse empties after publishing.
 */
#include "probes/CQuorvelLUFSMeterProbe.h"

#include <algorithm>
#include <cmath>

#include "models/common/Float4.h"
#include "probes/ProbePositions.h"

namespace Quorvel::Probes {

namespace {

namespace Probe = Quorvel::Data::Probe;
using LoudnessType = Probe::LUFSMeterConfiguration;

// At or below this power the logarithm is skipped and kSilentLoudness is reported. Just above it
// the formula gives about -100.7, so the reading drops from there straight to -200.
constexpr float kSilentPower = 1e-10f;
constexpr float kSilentLoudness = -200.0f;
constexpr int kMomentaryBlocks = 4;
constexpr int kShortTermBlocks = 30;
// Bins are tenths of a unit: a loudness of -23.0 is bin value -230 and sits at index -230 + 1000 =
// 770.
constexpr int kLowestBin = -1000;  // bin 0 is -100.0 LUFS
constexpr int kHighestBin = kLowestBin + CQuorvelLUFSMeterProbe::kHistogramBins - 1;

// The analog prototype through the bilinear transform.
CQuorvelLUFSMeterProbe::BiquadStage Bilinear(int iSampleRate, double w, float q, float vh, float vb, float c)
{
    // w / iSampleRate is the argument of the tangent, which maps the analog corner to the right
    // digital frequency at any rate.
    const float k = static_cast<float>(std::tan(w / iSampleRate));
    const float a0 = 1.0f + k * q + k * k;
    const float inv = 1.0f / a0;
    CQuorvelLUFSMeterProbe::BiquadStage stage;
    // Dividing by a0 makes the leading feedback coefficient 1, so it need not be stored. In the
    // finished stage c is the gain at zero frequency, where the sums reduce to 4ck² / 4k², and vh
    // the gain at half the sample rate, where they reduce to 4vh / 4; vb shapes the region
    // between.
    stage.b0 = (vh + vb * q * k + c * k * k) * inv;
    stage.b1 = 2.0f * (c * k * k - vh) * inv;
    stage.b2 = (vh - vb * q * k + c * k * k) * inv;
    stage.a1 = 2.0f * (k * k - 1.0f) * inv;
    stage.a2 = (1.0f - q * k + k * k) * inv;
    stage.sampleRate = iSampleRate;
    return stage;
}

// Nearest integer, halves away from zero, of a value already bounded.
int Nearest(float x)
{
    // The clamp also brings an infinite input into int range; the callers then limit the result to
    // the bins.
    return static_cast<int>(std::lround(std::clamp(x, -1e6f, 1e6f)));
}

// One section for two channels in lanes 0 and 1, its states in registers for
// a whole feed; each lane adds in the order written, as a scalar section.
struct StereoSection
{
    // The coefficients stay fixed after construction; the last four members are the past two
    // inputs and outputs, which Store has to copy back for the next feed to continue seamlessly.
    Float4 b0, b1, b2, a1, a2, x1, x2, y1, y2;

    StereoSection(const CQuorvelLUFSMeterProbe::BiquadStage& l, const CQuorvelLUFSMeterProbe::BiquadStage& r)
        : b0(circuit::StereoLanes(l.b0, r.b0)),
          b1(circuit::StereoLanes(l.b1, r.b1)),
          b2(circuit::StereoLanes(l.b2, r.b2)),
          a1(circuit::StereoLanes(l.a1, r.a1)),
          a2(circuit::StereoLanes(l.a2, r.a2)),
          x1(circuit::StereoLanes(l.x1, r.x1)),
          x2(circuit::StereoLanes(l.x2, r.x2)),
          y1(circuit::StereoLanes(l.y1, r.y1)),
          y2(circuit::StereoLanes(l.y2, r.y2))
    {
    }

    Float4 Step(Float4 x)
    {
        // The output is formed from the old states first. Below, each older value is replaced
        // before the newer one, since the reverse order would put the same sample in both places.
        const Float4 y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    // Right first: with one channel in both lanes, both are the same stage.
    void Store(CQuorvelLUFSMeterProbe::BiquadStage& l, CQuorvelLUFSMeterProbe::BiquadStage& r) const
    {
        r.x1 = x1[1];
        r.x2 = x2[1];
        r.y1 = y1[1];
        r.y2 = y2[1];
        l.x1 = x1[0];
        l.x2 = x2[0];
        l.y1 = y1[0];
        l.y2 = y2[0];
    }
};

// The divisor is fixed at 4 whatever n is, so n has to be kMomentaryBlocks, as both callers pass
// it.
float MeanOfOldest(const SampleRing& window, int n)
{
    float fSum = 0.0f;
    for (int i = 0; i < n; ++i)
        fSum += window.At(i);
    return 0.25f * fSum;
}

}  // namespace

// The outputs feed back into the section, so one NaN or infinity would otherwise remain in every
// later sample. All four states are cleared together, which restarts the stage from silence.
void CQuorvelLUFSMeterProbe::BiquadStage::ClearIfNotFinite()
{
    if (!std::isfinite(x1) || !std::isfinite(x2) || !std::isfinite(y1) || !std::isfinite(y2))
        x1 = x2 = y1 = y2 = 0.0f;
}

CQuorvelLUFSMeterProbe::BiquadStage CQuorvelLUFSMeterProbe::PreFilterFor(int iSampleRate)
{
    if (iSampleRate == 48000)
    {
        BiquadStage stage;
        stage.b0 = 1.5351249f;
        stage.b1 = -2.6916962f;
        stage.b2 = 1.1983929f;
        stage.a1 = -1.6906593f;
        stage.a2 = 0.73248076f;
        stage.sampleRate = iSampleRate;
        return stage;
    }
    // The last argument, close to 1, leaves low frequencies as they are, and the vh of 1.5848647
    // raises the top by 20 * log10(1.5848647), about 4 dB.
    return Bilinear(iSampleRate, 5284.078359603882, 1.4140768f, 1.5848647f, 1.2587208f, 1.0000029f);
}

CQuorvelLUFSMeterProbe::BiquadStage CQuorvelLUFSMeterProbe::HighPassFor(int iSampleRate)
{
    // The numerator 1, -2, 1 sums to 0 and so blocks a constant offset. The general path agrees:
    // at 48000 Hz a0 comes to about 1.0049949, which cancels the vh passed below and leaves b0 =
    // 1.
    if (iSampleRate == 48000)
    {
        BiquadStage stage;
        stage.b0 = 1.0f;
        stage.b1 = -2.0f;
        stage.b2 = 1.0f;
        stage.a1 = -1.9900475f;
        stage.a2 = 0.99007225f;
        stage.sampleRate = iSampleRate;
        return stage;
    }
    return Bilinear(iSampleRate, 119.80611830949783, 1.9986926f, 1.0049949f, 0.0f, 0.0f);
}

int CQuorvelLUFSMeterProbe::BlockSizeFor(int iSampleRate)
{
    // A tenth of a second: 4800 samples at 48000 Hz, 4410 at 44100 Hz.
    return static_cast<int>(std::lround(0.1f * static_cast<float>(iSampleRate)));
}

float CQuorvelLUFSMeterProbe::GainOf(const ProbeSetting& setting)
{
    Probe::LUFSMeter meter;
    // A setting that carries some other message, or none, yields the default gain of an empty
    // LUFSMeter.
    if (setting.probe_specific_setting().Is<Probe::LUFSMeter>())
        setting.probe_specific_setting().UnpackTo(&meter);
    return meter.gain();
}

void CQuorvelLUFSMeterProbe::PackGain(float fGain)
{
    Probe::LUFSMeter meter;
    meter.set_gain(fGain);
    m_setting.mutable_probe_specific_setting()->PackFrom(meter);
}

CQuorvelLUFSMeterProbe::CQuorvelLUFSMeterProbe(const ProbeSetting& setting, int iSampleRate, int iLatency)
    : CQuorvelProbe(setting, iSampleRate, iLatency),
      m_settingPool(kProbeSlotCount, 0.0f),
      m_resultGains(kProbeSlotCount, 0.0f)
{
    // Three copies of the gain for three users: m_fGain for Feed and Analyse, m_fQueuedGain for
    // ApplySetting, and m_fReportedGain for the reading side, so that GetData need not touch the
    // one the audio side works with.
    m_fGain = m_fQueuedGain = m_fReportedGain = GainOf(setting);
    std::fill(m_resultGains.begin(), m_resultGains.end(), m_fGain);
    // At least 1, so the scale below cannot divide by zero when a very low rate rounds the block
    // to nothing.
    m_iBlockSize = std::max(1, BlockSizeFor(iSampleRate));
    m_fBlockScale = 1.0f / static_cast<float>(m_iBlockSize);
    // The time from one block to the next in seconds, 4800 / 48000 = 0.1.
    m_setting.set_output_rate(static_cast<float>(m_iBlockSize) / static_cast<float>(iSampleRate));

    for (const auto& configuration : m_setting.configurations())
    {
        Probe::LUFSMeterConfiguration specific;
        if (configuration.configuration_specific_setting().Is<Probe::LUFSMeterConfiguration>())
            configuration.configuration_specific_setting().UnpackTo(&specific);
        // Recorded for each configuration, including those without a window, so this list can be
        // indexed like the configurations. The window lists hold just their own type, in
        // configuration order, and GetData relies on that order.
        m_configurationTypes.push_back(specific.type());
        SampleRing window;
        switch (specific.type())
        {
        case LoudnessType::MOMENTARY:
            // Four blocks span 0.4 s; the 30 of the short-term window span 3 s.
            window.Init(kMomentaryBlocks, 0);
            m_momentaryWindows.push_back(std::move(window));
            break;
        case LoudnessType::SHORT_TERM:
            window.Init(kShortTermBlocks, 0);
            m_shortTermWindows.push_back(std::move(window));
            break;
        case LoudnessType::INTEGRATED: {
            Integration& state = m_integrations.emplace_back();
            state.window.Init(kMomentaryBlocks, 0);
            state.histogram.assign(kHistogramBins, 0);
            break;
        }
        default:
            break;
        }
    }
    // Each input pair gets filters of its own, because their states belong to one continuous
    // signal.
    for (std::size_t i = 0; i < m_inputPairs.size(); ++i)
    {
        m_preFilters.push_back(PreFilterFor(iSampleRate));
        m_highPassFilters.push_back(HighPassFor(iSampleRate));
    }
    // Sized once for the largest chunk, so Weigh can write its results without allocating.
    m_weighted.assign(m_inputPairs.size(), std::vector<float>(kMaxFeedFrames, 0.0f));
    PackGain(m_fReportedGain);
}

RateRequest CQuorvelLUFSMeterProbe::GetRateRequest() const
{
    RateRequest request;
    request.slotCount = kProbeSlotCount;
    // Room for one whole block plus one chunk of the largest size, so a chunk that arrives when a
    // block is nearly complete does not overwrite the start of it.
    request.ringLength = std::max(2, m_iBlockSize + kMaxFeedFrames);
    request.storeLength = 10;
    request.storeKind = 1;
    request.decimation = 1;
    request.defaultDownsampling = 0;
    return request;
}

void CQuorvelLUFSMeterProbe::Weigh(const float* const* ppSources, const int* piPairs, int iCount, int iOffset,
                                   int n, float fFactor)
{
    // Both channels in lanes 0 and 1 (one channel in both), the states held
    // in registers for the whole feed.
    const std::size_t u0 = static_cast<std::size_t>(piPairs[0]);
    // With one channel both indices, both sources and both output buffers are the same, and the
    // two lanes do identical work.
    const std::size_t u1 = static_cast<std::size_t>(piPairs[iCount == 2 ? 1 : 0]);
    StereoSection pre(m_preFilters[u0], m_preFilters[u1]);
    StereoSection high(m_highPassFilters[u0], m_highPassFilters[u1]);
    const float* pIn0 = ppSources[0] + iOffset;
    const float* pIn1 = ppSources[iCount == 2 ? 1 : 0] + iOffset;
    float* pOut0 = m_weighted[u0].data();
    float* pOut1 = m_weighted[u1].data();
    const Float4 factor = circuit::Splat(fFactor);
    for (int i = 0; i < n; ++i)
    {
        const Float4 v = high.Step(pre.Step(circuit::StereoLanes(pIn0[i], pIn1[i])));
        // The factor is applied after squaring, so it must be a power factor; Feed passes the
        // square of the gain.
        const Float4 w = v * v * factor;
        pOut1[i] = w[1];
        pOut0[i] = w[0];
    }
    // The states go back before the check below, which looks at the stored stages. That loop runs
    // over iCount, so a single channel is written to its ring once and not twice.
    pre.Store(m_preFilters[u0], m_preFilters[u1]);
    high.Store(m_highPassFilters[u0], m_highPassFilters[u1]);
    for (int c = 0; c < iCount; ++c)
    {
        const std::size_t u = static_cast<std::size_t>(piPairs[c]);
        m_preFilters[u].ClearIfNotFinite();
        m_highPassFilters[u].ClearIfNotFinite();
        m_rings[u].Write(m_weighted[u].data(), n);
    }
}

void CQuorvelLUFSMeterProbe::Feed(float* const* ppBuffers, int iPosition, int iChannels, int iFrames)
{
    if (!IsReady() || ppBuffers == nullptr || iChannels < 1 || iFrames <= 0 || !HasPosition(iPosition))
        return;
    // The gain counts at the output position alone and is squared because it scales power: 0.5
    // becomes 0.25, about 6 dB less.
    const float fFactor = iPosition == kPositionOutput ? m_fGain * m_fGain : 1.0f;
    const float* apSources[2] = {};
    int aiPairs[2] = {};
    int iCount = 0;
    for (int c = 0; c < 2; ++c)
    {
        const int iPair = PairIndex(iPosition, c);
        if (iPair < 0 || (iChannels != 1 && c >= iChannels))
            continue;
        const float* pSource = ppBuffers[iChannels == 1 ? 0 : c];  // a mono tap feeds both
        // A missing channel is left out and the other moves up to the first place, so Weigh still
        // finds its sources without gaps.
        if (pSource == nullptr)
            continue;
        apSources[iCount] = pSource;
        aiPairs[iCount++] = iPair;
    }
    if (iCount == 0)
        return;
    // Longer feeds are cut into chunks that fit the m_weighted buffers; the last chunk takes the
    // remainder. The stored filter states carry over from one chunk to the next.
    for (int iDone = 0; iDone < iFrames; iDone += kMaxFeedFrames)
        Weigh(apSources, aiPairs, iCount, iDone, std::min(kMaxFeedFrames, iFrames - iDone), fFactor);
}

namespace {

// The sum, in order, of count samples from the from-th oldest on (the pad
// value, 0, beyond the fill adds nothing).
float SumOfOldest(const SampleRing& ring, int iFrom, int iCount)
{
    // Limits the count to what the ring holds beyond iFrom, and to 0 when iFrom is past the fill.
    // Returning early also avoids the modulo by a capacity of 0.
    const int iHeld = std::max(0, std::min(iCount, ring.fill - iFrom));
    if (iHeld == 0 || ring.capacity <= 0)
        return 0.0f;
    // The samples may wrap around the end of the storage, so they are summed in two runs. With a
    // capacity of 10, the oldest at 7 and five samples wanted, the first run reads 7, 8 and 9 and
    // the second 0 and 1.
    const int iStart = (ring.oldestIndex + iFrom) % ring.capacity;
    const int iFirst = std::min(iHeld, ring.capacity - iStart);
    const float* pSamples = ring.samples.data();
    float fSum = 0.0f;
    for (int i = 0; i < iFirst; ++i)
        fSum += pSamples[iStart + i];
    for (int i = 0; i < iHeld - iFirst; ++i)
        fSum += pSamples[i];
    return fSum;
}

}  // namespace

void CQuorvelLUFSMeterProbe::Analyse()
{
    const int iSlot = AcquireResultSlot(m_iBlockSize);
    // Returning here leaves the rings and their counts untouched, so the samples stay for a later
    // call. A queued gain waits as well.
    if (iSlot < 0)
        return;
    std::vector<SampleRing>& stores = m_slotRings[static_cast<std::size_t>(iSlot)];
    for (std::size_t p = 0; p < m_rings.size(); ++p)
    {
        SampleRing& ring = m_rings[p];
        if (ring.newCount <= 0)
            continue;
        // Blocks are read from the oldest samples the ring holds.
        int iConsumed = 0;
        do
        {
            // Sum times 1 / block size is the mean weighted power of the block; the logarithm is
            // left to GetData, because channels and blocks have to be added as power.
            stores[p].WriteOne(SumOfOldest(ring, iConsumed, m_iBlockSize) * m_fBlockScale);
            ring.newCount -= m_iBlockSize;
            iConsumed += m_iBlockSize;
        } while (iConsumed < ring.newCount);
    }
    // Stored before the slot is published, so the reader that takes the slot finds the gain
    // belonging to it.
    m_resultGains[static_cast<std::size_t>(iSlot)] = m_fGain;
    PublishResultSlot(iSlot);

    // Taken after publishing, so the result just handed over keeps the old gain and a new one
    // applies from the next feed on.
    TakeQueuedParams(m_settingPool, m_fGain);
}

// Adds one block and works out the gated loudness of everything since the last Reset. The
// histogram makes this possible without keeping the blocks: the relative threshold moves with each
// new block, and earlier ones must be judged against it again. On an early return *pOut is not
// written.
void CQuorvelLUFSMeterProbe::Integrate(Integration& state, float x, float* pOut)
{
    state.window.WriteOne(x);
    const float m = MeanOfOldest(state.window, kMomentaryBlocks);
    const float fLoudness = m <= kSilentPower ? kSilentLoudness : 10.0f * std::log10(m) - 0.691f;
    // The absolute gate: windows at -70 or below do not enter the mean from which the relative
    // threshold is derived.
    if (m > kSilentPower && fLoudness > -70.0f)
    {
        ++state.gatedBlocks;
        state.gatedPower += m;
    }
    // This bound keeps the index from going below 0: -99.97 rounds to bin value -1000, which is
    // index 0.
    if (fLoudness > -100.0f)
    {
        state.maxLoudness = std::max(state.maxLoudness, fLoudness);
        // Louder than the last bin counts in the last bin.
        const int iBin = std::min(Nearest(10.0f * fLoudness), kHighestBin) - kLowestBin;
        ++state.histogram[static_cast<std::size_t>(iBin)];
    }
    if (state.gatedBlocks == 0)
        return;
    // The usual offset of -0.691 with a further 10 taken off, so the threshold lies 10 below the
    // gated mean. A mean power of 0.01 gives -20 - 10.691 = -30.691.
    const float fRelative =
        10.0f * std::log10(state.gatedPower / static_cast<float>(state.gatedBlocks)) - 10.691f;
    // Written as a negation so that a threshold that is not a number returns here too.
    if (!(fRelative < state.maxLoudness))
        return;
    // Starts one bin above the rounded threshold: -30.691 rounds to -307, so the first bin counted
    // is -306.
    const int iFirst = std::max(Nearest(10.0f * fRelative) + 1, kLowestBin);
    const int iLast = std::min(Nearest(10.0f * state.maxLoudness), kHighestBin);
    float fCount = 0.0f;
    float fPower = 0.0f;
    for (int v = iFirst; v <= iLast; ++v)
    {
        const int iCount = state.histogram[static_cast<std::size_t>(v - kLowestBin)];
        if (iCount == 0)
            continue;
        fCount += static_cast<float>(iCount);
        // Undoes the loudness formula for the bin's value, since the average must be taken over
        // power: bin -230 means -23.0 and a power of about 0.005876.
        fPower += static_cast<float>(iCount) *
                  std::pow(10.0f, (static_cast<float>(v) / 10.0f + 0.691f) / 10.0f);
    }
    // No bin between the threshold and the maximum: the previous value stays.
    if (fCount > 0.0f)
        *pOut = 10.0f * std::log10(fPower / fCount) - 0.691f;
}

ProbeSetting CQuorvelLUFSMeterProbe::GetData(double)
{
    int iSlot = -1;
    // Stays 0 unless a slot is read below, which tells the caller that there is nothing new.
    m_setting.set_returned_display_points(0);
    if (IsReady() && TakeReadySlot(&iSlot))
    {
        // The gain in force for this result; the audio side's is never read here.
        m_fReportedGain = m_resultGains[static_cast<std::size_t>(iSlot)];
        // Set by Reset. The result is dropped because its blocks may contain samples from before
        // it, but its gain is still reported.
        if (m_bDiscardNext)
        {
            m_bDiscardNext = false;
            ReleaseResultSlot(iSlot);
            PackGain(m_fReportedGain);
            return m_setting;
        }
        const std::vector<SampleRing>& stores = m_slotRings[static_cast<std::size_t>(iSlot)];
        const SampleRing empty;
        // These step through the window lists in the order the constructor filled them. With the
        // types momentary, integrated, momentary, the third configuration gets
        // m_momentaryWindows[1].
        std::size_t uMomentary = 0, uShortTerm = 0, uIntegrated = 0;
        int n = 0;
        for (int k = 0; k < m_setting.configurations_size(); ++k)
        {
            const ConfigurationInputs& record = m_configurations[static_cast<std::size_t>(k)];
            const int iType = m_configurationTypes[static_cast<std::size_t>(k)];
            const int p = record.inputs.empty() ? -1 : record.inputs.front();
            const int iLeft = PairIndex(p, kChannelLeft);
            const int iRight = PairIndex(p, kChannelRight);
            const SampleRing& r0 = iLeft >= 0 ? stores[static_cast<std::size_t>(iLeft)] : empty;
            const SampleRing& r1 = iRight >= 0 ? stores[static_cast<std::size_t>(iRight)] : empty;
            n = std::min(r0.fill, m_iDisplayPoints);
            SampleRing* pWindow = nullptr;
            Integration* pIntegration = nullptr;
            if (iType == LoudnessType::MOMENTARY)
                pWindow = &m_momentaryWindows[uMomentary++];
            else if (iType == LoudnessType::SHORT_TERM)
                pWindow = &m_shortTermWindows[uShortTerm++];
            else if (iType == LoudnessType::INTEGRATED)
                pIntegration = &m_integrations[uIntegrated++];
            else
                continue;
            // Comes after the counters have moved on, so skipping a configuration does not shift
            // the windows of those that follow.
            if (record.channels.size() == 1)
                continue;
            float* pOut = m_setting.mutable_configurations(k)->mutable_output()->mutable_data();
            for (int i = 0; i < n; ++i)
            {
                // Left and right are added as power: 0.005 in each makes 0.01, which reads
                // -20.691.
                const float x = r0.At(i) + r1.At(i);
                if (pIntegration != nullptr)
                {
                    Integrate(*pIntegration, x, pOut + i);
                    continue;
                }
                pWindow->WriteOne(x);
                if (iType == LoudnessType::MOMENTARY)
                {
                    const float m = MeanOfOldest(*pWindow, kMomentaryBlocks);
                    pOut[i] = m <= kSilentPower ? kSilentLoudness : 10.0f * std::log10(m) - 0.691f;
                }
                else
                {
                    // The order of the blocks does not matter for a sum, so the storage is read
                    // directly. The factor is 1/30, matching kShortTermBlocks.
                    float s = 0.0f;
                    for (float v : pWindow->samples)
                        s += v;
                    pOut[i] = 10.0f * std::log10(s * 0.033333335f) - 0.691f;
                }
            }
        }
        m_setting.set_returned_display_points(n);
        // Released only after the loop, because stores refers to the slot's own rings.
        ReleaseResultSlot(iSlot);
    }
    PackGain(m_fReportedGain);
    return m_setting;
}

bool CQuorvelLUFSMeterProbe::ApplySetting(const ProbeSetting& setting, int, int, int, int)
{
    // The gain is the one value taken from the new setting. It goes into the queue and not into
    // m_fGain, which Feed may be reading.
    const float fGain = GainOf(setting);
    return QueueInPlace(fGain, m_fQueuedGain, m_settingPool);
}

void CQuorvelLUFSMeterProbe::Reset()
{
    for (SampleRing& window : m_momentaryWindows)
        window.Clear();
    for (SampleRing& window : m_shortTermWindows)
        window.Clear();
    for (Integration& state : m_integrations)
    {
        state.window.Clear();
        std::fill(state.histogram.begin(), state.histogram.end(), 0);
        // Lower than even kSilentLoudness, so the first block that reaches the histogram becomes
        // the maximum.
        state.maxLoudness = -300.0f;
        state.gatedBlocks = 0;
        state.gatedPower = 0.0f;
    }
    // Results already waiting were measured before the reset and go back unread.
    int iSlot = -1;
    while (TakeReadySlot(&iSlot))
        ReleaseResultSlot(iSlot);
    // The input rings and filter states are not cleared here, so the next result can still mix in
    // older samples; GetData throws that one away.
    m_bDiscardNext = true;
}

}  // namespace Quorvel::Probes
