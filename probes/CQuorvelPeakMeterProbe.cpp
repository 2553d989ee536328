/*
 * Turns audio blocks into peak levels in dB, with the work split between an audio side and a
 * control side. Feed computes magnitudes or true peaks for each input pair and passes them on to
 * be reduced by m_iFactor; Analyse moves the reduced values into a result slot, stamps it with the
 * parameters in force and publishes it. GetData takes one published slot, derives the momentary,
 * held or maximum reading of each configuration and gives the slot back. The sides share no
 * parameters directly: new ones travel through a queue that Analyse empties, and those of a result
 * come back with its slot. Feed does nothing until the probe is ready.
 */
#include "probes/CQuorvelPeakMeterProbe.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "models/common/Float4.h"
#include "probes/ProbePositions.h"

namespace Quorvel::Probes {

namespace {
namespace Probe = Quorvel::Data::Probe;
using MeterType = Probe::PeakMeterConfiguration;

// Copies the bytes instead of casting the pointer, since TruePeaks loads from every sample offset
// and a Float4 read through a cast pointer would need 16-byte alignment.
Float4 LoadFloat4(const float* p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// |x| lane by lane: the sign bit cleared, as std::fabs.
Float4 Magnitude(Float4 x)
{
    using Int4 = int __attribute__((vector_size(16)));
    // Casts between vector types of equal size keep the bits, and the mask is applied to each of
    // the four lanes. No lane is converted to an integer value.
    return reinterpret_cast<Float4>(reinterpret_cast<Int4>(x) & 0x7fffffff);
}
}  // namespace

// ITU-R BS.1770-4, Annex 2: 48 taps, 4 phases of 12.
const std::array<std::array<float, CQuorvelPeakMeterProbe::kTaps>, CQuorvelPeakMeterProbe::kPhases>
    CQuorvelPeakMeterProbe::kTruePeakFilter = {{
        {0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f,
         0.1373291015625f, 0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f,
         0.0148925781250f, -0.0083007812500f},
        {-0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f,
         0.4650878906250f, 0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f,
         0.0330810546875f, -0.0189208984375f},
        {-0.0189208984375f, 0.0330810546875f, -0.0582275390625f, 0.1015625000000f, -0.2003173828125f,
         0.7797851562500f, 0.4650878906250f, -0.1665039062500f, 0.0891113281250f, -0.0517578125000f,
         0.0292968750000f, -0.0291748046875f},
        {-0.0083007812500f, 0.0148925781250f, -0.0266113281250f, 0.0476074218750f, -0.1022949218750f,
         0.9721679687500f, 0.1373291015625f, -0.0594482421875f, 0.0332031250000f, -0.0196533203125f,
         0.0109863281250f, 0.0017089843750f},
    }};

// Returns 0 when there is no usable factor: an internal rate of 0 or less, or a quotient too large
// for an int. Otherwise it rounds: 44100 / 1000 = 44.1 gives 44, and 48000 / 19200 = 2.5 gives 3.
// An internal rate near or above the host rate gives 1 or 0, so callers have to set their own
// lower limit.
int CQuorvelPeakMeterProbe::FactorFor(int iSampleRate, int iInternalRate)
{
    if (iInternalRate <= 0)
        return 0;
    const float v = static_cast<float>(iSampleRate) / static_cast<float>(iInternalRate);
    return v < 2e9f ? static_cast<int>(std::lround(v)) : 0;
}

int CQuorvelPeakMeterProbe::RingLengthFor(int iFactor)
{
    // At a factor of 2 this quotient decides the length: 1024 against 511 + 512 = 1023. From 3 on
    // the sum below can be larger, as with 512 against 255 + 342 = 597. Very large factors bring
    // the quotient to 0, and the ring then keeps at least 2 values.
    const int q = iFactor > 1 ? 1024 / (iFactor - 1) : 2;
    // 1,024 div (factor - 1) is short of what one feed can bring: a feed of
    // kMaxFeedFrames completes up to ceil(kMaxFeedFrames / factor) groups
    // (a group left open by the feed before counts), on top of the values a
    // result still waits for (fewer than a step). At 192 kHz and 1,000
    // values a second that is 2 - 1 + 6 against 5, and a shorter ring would
    // push a block's first value, and the peak in it, out.
    const int d = std::max(1, iFactor);
    // Division rounded up: 1024 frames at a factor of 48 give 1071 / 48 = 22.
    const int iFeedValues = (kMaxFeedFrames + d - 1) / d;
    return std::max(q < 3 ? 2 : q, StepFor(iFactor) - 1 + iFeedValues);
}

// 512 / (factor - 1) cut to a whole number, but at least 1: 48 gives 10, 192 gives 2, and 514
// would give 0 and becomes 1. Factors of 1 or less skip the division, which would be by zero at 1.
// RingLengthFor builds on this value, so the two have to change together.
int CQuorvelPeakMeterProbe::StepFor(int iFactor)
{
    const int iStep = iFactor > 1 ? static_cast<int>(512.0 / (iFactor - 1)) : 0;
    return iStep > 0 ? iStep : 1;
}

// A setting that carries another type of message, or none, yields the defaults of an empty
// PeakMeter instead of an error.
CQuorvelPeakMeterProbe::Params CQuorvelPeakMeterProbe::Unpacked(const ProbeSetting& setting)
{
    Probe::PeakMeter meter;
    if (setting.probe_specific_setting().Is<Probe::PeakMeter>())
        setting.probe_specific_setting().UnpackTo(&meter);
    return {meter.internal_sample_rate(), meter.gain(), meter.true_peak()};
}

// Replaces the packed parameters in m_setting, the object GetData returns, so a caller sees the
// parameters that belong to the values beside them.
void CQuorvelPeakMeterProbe::PackParams(const Params& params)
{
    Probe::PeakMeter meter;
    meter.set_internal_sample_rate(params.internalRate);
    meter.set_gain(params.gain);
    meter.set_true_peak(params.truePeak);
    m_setting.mutable_probe_specific_setting()->PackFrom(meter);
}

CQuorvelPeakMeterProbe::CQuorvelPeakMeterProbe(const ProbeSetting& setting, int iSampleRate, int iLatency)
    : CQuorvelProbe(setting, iSampleRate, iLatency),
      m_settingPool(kProbeSlotCount),
      m_resultParams(kProbeSlotCount)
{
    // All three copies start equal: ApplySetting then compares the first new setting with what was
    // built, and GetData has something true to report before the first result.
    m_liveParams = m_queuedParams = m_reportedParams = Unpacked(setting);
    m_fLiveGain = m_liveParams.gain;
    m_iInternalRate = m_liveParams.internalRate;
    m_bTruePeak = m_liveParams.truePeak;
    // The setting check refuses a factor below 2; a probe built without it
    // still reduces by at least 2.
    m_iFactor = std::max(2, FactorFor(iSampleRate, m_iInternalRate));
    // Uses the factor really applied, not the requested rate: 44100 Hz at 1000 gives 44 and so
    // about 1002.3 values a second.
    m_setting.set_output_rate(static_cast<float>(iSampleRate) / static_cast<float>(m_iFactor));

    for (const auto& configuration : m_setting.configurations())
    {
        Probe::PeakMeterConfiguration specific;
        if (configuration.configuration_specific_setting().Is<Probe::PeakMeterConfiguration>())
            configuration.configuration_specific_setting().UnpackTo(&specific);
        // Types and hold times get an entry for every configuration, so index k fits both. The
        // maxima and hold windows below get one only for their own type, in configuration order,
        // and GetData has to walk them in that same order.
        m_meterTypes.push_back(specific.type());
        m_holdTimes.push_back(specific.hold_time());
        if (specific.type() == MeterType::MAX)
            m_maxValues.push_back(kFloor);
        if (specific.type() == MeterType::HOLD_PEAK)
        {
            HoldWindow window;
            // The hold time counted in reduced values, 1000 x 0.005 s = 5. At least one, because
            // GetData takes the write index modulo this size.
            window.size = std::max(1, static_cast<int>(static_cast<float>(m_iInternalRate) * specific.hold_time()));
            window.values.assign(static_cast<std::size_t>(window.size), kFloor);
            m_holdWindows.push_back(std::move(window));
        }
    }
    // These buffers get their full size here so that Feed never has to allocate.
    m_truePeakHistory.assign(m_inputPairs.size(), TruePeakHistory{});
    m_magnitudes.assign(kMaxFeedFrames, 0.0f);
    m_history.assign(kTaps - 1 + kMaxFeedFrames, 0.0f);
    PackParams(m_reportedParams);
}

RateRequest CQuorvelPeakMeterProbe::GetRateRequest() const
{
    RateRequest request;
    request.slotCount = kProbeSlotCount;
    request.ringLength = RingLengthFor(m_iFactor);
    request.storeLength = request.ringLength;
    request.storeKind = 1;
    request.decimation = m_iFactor;
    // Keeping the largest value of each group is what lets a peak of one sample survive the
    // reduction; taking every n-th value would mostly miss it.
    request.defaultDownsampling = Downsampler::kLargest;
    return request;
}

// Needs n between 1 and kMaxFeedFrames, which Feed ensures by cutting its input. The history is
// read at the start and replaced at the end, so consecutive calls for a pair give the same output
// as one long call.
void CQuorvelPeakMeterProbe::TruePeaks(TruePeakHistory& history, const float* pSource, int n, float* pOut)
{
    float* pRun = m_history.data();
    std::copy(history.begin(), history.end(), pRun);
    std::copy(pSource, pSource + n, pRun + kTaps - 1);
    // Each coefficient is spread over four lanes once per call, so the loop below only multiplies
    // and adds.
    Float4 aTap[kPhases][kTaps];
    for (int p = 0; p < kPhases; ++p)
        for (int k = 0; k < kTaps; ++k)
            aTap[p][k] = circuit::Splat(kTruePeakFilter[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)]);
    // Four outputs at a time, one lane each: each phase sum adds its 12 taps
    // in order, x[t - k] at run[t + 11 - k] (the first tap alone equals 0
    // plus it), and the phases are folded in order as std::max would. A last
    // group past n reads and writes inside the buffers (kMaxFeedFrames is a
    // multiple of 4) and is never used.
    static_assert(kMaxFeedFrames % 4 == 0);
    for (int t = 0; t < n; t += 4)
    {
        // Points at the newest sample of lane 0. At t = 0 and k = 11 the load starts at pRun[0],
        // the oldest history sample, so nothing before the run is read.
        const float* pNewest = pRun + kTaps - 1 + t;
        Float4 x = LoadFloat4(pNewest);
        Float4 s0 = aTap[0][0] * x;
        Float4 s1 = aTap[1][0] * x;
        Float4 s2 = aTap[2][0] * x;
        Float4 s3 = aTap[3][0] * x;
        for (int k = 1; k < kTaps; ++k)
        {
            x = LoadFloat4(pNewest - k);
            s0 += aTap[0][k] * x;
            s1 += aTap[1][k] * x;
            s2 += aTap[2][k] * x;
            s3 += aTap[3][k] * x;
        }
        Float4 largest = Magnitude(s0);
        largest = circuit::Max(largest, Magnitude(s1));
        largest = circuit::Max(largest, Magnitude(s2));
        largest = circuit::Max(largest, Magnitude(s3));
        std::memcpy(pOut + t, &largest, sizeof(largest));
    }
    // Taken from the run and not from pSource, because a feed shorter than 11 has to keep some of
    // the old history: with n = 1, ten old samples move up and the new one joins them.
    std::copy(pRun + n, pRun + n + kTaps - 1, history.begin());
}

// May get blocks of any length. Each pair is handled on its own with its own filter history; a
// position the probe does not watch is ignored.
void CQuorvelPeakMeterProbe::Feed(float* const* ppBuffers, int iPosition, int iChannels, int iFrames)
{
    if (!IsReady() || ppBuffers == nullptr || iChannels < 1 || iFrames <= 0 || !HasPosition(iPosition))
        return;
    // The gain applies to the output position only. It changes in Analyse alone, so one feed never
    // mixes two gains.
    const float fGain = iPosition == kPositionOutput ? m_fLiveGain : 1.0f;
    for (int c = 0; c < 2; ++c)
    {
        const int iPair = PairIndex(iPosition, c);
        if (iPair < 0 || (iChannels != 1 && c >= iChannels))
            continue;
        // A mono block serves both channels from its single buffer, so a pair on channel 1 also
        // gets values.
        const float* pSource = ppBuffers[iChannels == 1 ? 0 : c];
        if (pSource == nullptr)
            continue;
        TruePeakHistory& history = m_truePeakHistory[static_cast<std::size_t>(iPair)];
        // Pieces of at most kMaxFeedFrames fit the scratch buffers: 3000 frames run as 1024, 1024
        // and 952. The filter history carries over from piece to piece.
        for (int iDone = 0; iDone < iFrames; iDone += kMaxFeedFrames)
        {
            const int n = std::min(kMaxFeedFrames, iFrames - iDone);
            float* pOut = m_magnitudes.data();
            if (m_bTruePeak)
                TruePeaks(history, pSource + iDone, n, pOut);
            else
                for (int t = 0; t < n; ++t)
                    pOut[t] = std::fabs(pSource[iDone + t]);
            // Applied after the filter, which saves scaling the history as well; a gain change
            // therefore leaves the stored samples valid.
            if (fGain != 1.0f)
                for (int t = 0; t < n; ++t)
                    pOut[t] *= fGain;
            FeedDecimated(pOut, n, iPair);
        }
    }
}

void CQuorvelPeakMeterProbe::Analyse()
{
    const int iSlot = MoveRingsIntoResultSlot(StepFor(m_iFactor));
    if (iSlot < 0)
        return;
    // Written before the slot is published, because GetData may read this entry as soon as the
    // slot is ready.
    m_resultParams[static_cast<std::size_t>(iSlot)] = m_liveParams;
    PublishResultSlot(iSlot);
    // Comes after publishing: the values just handed over were made with the old gain and must be
    // labelled with it. A queued gain thus acts from the next feed on, and only once a result has
    // gone out.
    if (TakeQueuedParams(m_settingPool, m_liveParams))
        m_fLiveGain = m_liveParams.gain;
}

// Returns at most one result per call. With none ready it returns 0 points and the parameters of
// the last result taken.
ProbeSetting CQuorvelPeakMeterProbe::GetData(double)
{
    int iSlot = -1;
    m_setting.set_returned_display_points(0);
    if (TakeReadySlot(&iSlot))
    {
        // The parameters in force for this result; the audio side's are never read here.
        m_reportedParams = m_resultParams[static_cast<std::size_t>(iSlot)];
        if (!IsReady() || m_bDiscardNext)
        {
            // One result is dropped after Reset, as it can still hold values fed before it. The
            // slot is released all the same, or the audio side would lose it for good.
            m_bDiscardNext = false;
            ReleaseResultSlot(iSlot);
            PackParams(m_reportedParams);
            return m_setting;
        }
        const std::vector<SampleRing>& stores = m_slotRings[static_cast<std::size_t>(iSlot)];
        std::size_t uHold = 0;
        std::size_t uMax = 0;
        int n = 0;
        for (int k = 0; k < m_setting.configurations_size(); ++k)
        {
            const ConfigurationInputs& record = m_configurations[static_cast<std::size_t>(k)];
            const int iType = m_meterTypes[static_cast<std::size_t>(k)];
            // The two counters advance before the check for empty inputs below, so a configuration
            // without inputs still uses up its entry and the following ones keep theirs.
            HoldWindow* pHold = iType == MeterType::HOLD_PEAK ? &m_holdWindows[uHold++] : nullptr;
            float* pMax = iType == MeterType::MAX ? &m_maxValues[uMax++] : nullptr;
            n = 0;
            if (record.inputs.empty() || record.channels.empty())
                continue;
            // Only the first input position of a configuration is metered; its channels are folded
            // into one reading.
            const int a = record.inputs.front();
            const int iFirst = PairIndex(a, record.channels.front());
            // Limited by the display points and by what the first pair really holds, since the
            // loop writes through a raw pointer.
            n = iFirst >= 0 ? std::min(m_iDisplayPoints, stores[static_cast<std::size_t>(iFirst)].fill) : 0;
            float* pOut = m_setting.mutable_configurations(k)->mutable_output()->mutable_data();
            for (int j = 0; j < n; ++j)
            {
                float fLargest = 0.0f;
                for (int c : record.channels)
                {
                    const int iPair = PairIndex(a, c);
                    // A channel without a pair counts as silence and cannot raise the reading.
                    const float s = iPair >= 0 ? stores[static_cast<std::size_t>(iPair)].At(j) : 0.0f;
                    fLargest = std::max(fLargest, s);
                    if (pMax != nullptr && s > *pMax)
                        *pMax = s;
                }
                // The floor keeps log10 away from 0: silence reads 20 x log10(0.0001) = -80 dB and
                // not minus infinity.
                if (iType == MeterType::MOMENTARY)
                    pOut[j] = 20.0f * std::log10(std::max(kFloor, fLargest));
                else if (pHold != nullptr)
                {
                    // The window is a ring holding the last size values. With a size of 5, a peak
                    // written at value 9 is still found at 13 and is overwritten at 14.
                    pHold->values[static_cast<std::size_t>(pHold->writeIndex)] = std::max(kFloor, fLargest);
                    pHold->writeIndex = (pHold->writeIndex + 1) % pHold->size;
                    pOut[j] = 20.0f * std::log10(*std::max_element(pHold->values.begin(), pHold->values.end()));
                }
                else if (pMax != nullptr)
                    pOut[j] = 20.0f * std::log10(*pMax);
            }
        }
        m_setting.set_returned_display_points(n);
        ReleaseResultSlot(iSlot);
    }
    PackParams(m_reportedParams);
    return m_setting;
}

// Returns true when the probe has to be built anew. The internal rate sets the factor and the ring
// lengths, and the hold times set the window sizes, so neither can change in place.
bool CQuorvelPeakMeterProbe::ApplySetting(const ProbeSetting& setting, int, int, int, int)
{
    const Params next = Unpacked(setting);
    // Compared with the last parameters sent, since the live ones belong to the audio side and may
    // lag behind.
    if (next.internalRate != m_queuedParams.internalRate)
        return true;
    for (int k = 0; k < setting.configurations_size() && k < static_cast<int>(m_holdTimes.size()); ++k)
    {
        Probe::PeakMeterConfiguration specific;
        if (setting.configurations(k).configuration_specific_setting().Is<Probe::PeakMeterConfiguration>())
            setting.configurations(k).configuration_specific_setting().UnpackTo(&specific);
        // Written as a negated comparison so that a NaN hold time counts as a change. Differences
        // below 0.0001 s pass as equal.
        if (!(std::fabs(specific.hold_time() - m_holdTimes[static_cast<std::size_t>(k)]) < 0.0001f))
            return true;
    }
    return QueueInPlace(next, m_queuedParams, m_settingPool);
}

void CQuorvelPeakMeterProbe::Reset()
{
    // The write index can stay where it is: every entry now holds the same value, so the starting
    // point makes no difference.
    for (HoldWindow& window : m_holdWindows)
        std::fill(window.values.begin(), window.values.end(), window.resetValue);
    std::fill(m_maxValues.begin(), m_maxValues.end(), kFloor);
    int iSlot = -1;
    // Results already published are from before the reset and are given back unread. Values still
    // on the audio side are out of reach here, which is why the flag below drops the next result
    // as well.
    while (TakeReadySlot(&iSlot))
        ReleaseResultSlot(iSlot);
    m_bDiscardNext = true;
}

}  // namespace Quorvel::Probes
