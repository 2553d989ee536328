/*
 * Publishes blocks of reduced samples together with the parameters they were made under, and turns
 * each block into the outputs of the configurations. Analyse moves the rings into a result slot,
 * stamps the slot and publishes it; GetData takes one slot per call, merges its channels and gives
 * it back. New parameters travel the other way: ApplySetting queues them and Analyse picks them up
 * after publishing. A changed internal rate is refused there, because the factor and the ring
 * sizes are settled in the constructor.
 */
#include "probes/CQuorvelSampleGrabberProbe.h"

#include <algorithm>
#include <cmath>

#include "probes/ProbePositions.h"

namespace Quorvel::Probes {

namespace {
using SampleGrabber = Quorvel::Data::Probe::SampleGrabber;
using Configuration = Quorvel::Data::Probe::Configuration;
}  // namespace

int CQuorvelSampleGrabberProbe::FactorFor(int iSampleRate, int iInternalSampleRate)
{
    if (iInternalSampleRate <= 0)
        return 1;
    // Halves round away from zero: 48000 / 19200 is 2.5 and gives 3.
    const long lFactor = std::lround(static_cast<double>(iSampleRate) / iInternalSampleRate);
    // 48000 / 100000 rounds to 0, and both the output rate and the ring length divide by this
    // factor.
    return static_cast<int>(std::max(1L, lFactor));
}

CQuorvelSampleGrabberProbe::Params CQuorvelSampleGrabberProbe::Unpacked(const ProbeSetting& setting)
{
    SampleGrabber grabber;
    if (setting.probe_specific_setting().Is<SampleGrabber>())
        setting.probe_specific_setting().UnpackTo(&grabber);
    return {grabber.internal_sample_rate(), static_cast<int>(grabber.downsampling_method()),
            grabber.min_num_samples()};
}

void CQuorvelSampleGrabberProbe::PackParams(const Params& params)
{
    SampleGrabber grabber;
    grabber.set_internal_sample_rate(params.internalSampleRate);
    grabber.set_downsampling_method(static_cast<SampleGrabber::DownsamplingMethod>(params.downsamplingMethod));
    grabber.set_min_num_samples(params.minNumSamples);
    m_setting.mutable_probe_specific_setting()->PackFrom(grabber);
}

CQuorvelSampleGrabberProbe::CQuorvelSampleGrabberProbe(const ProbeSetting& setting, int iSampleRate, int iLatency)
    : CQuorvelProbe(setting, iSampleRate, iLatency),
      m_settingPool(kProbeSlotCount),
      m_resultParams(kProbeSlotCount)
{
    // Both copies start out equal, so a first setting with the same values is not taken for a
    // change.
    m_liveParams = m_queuedParams = Unpacked(setting);
    m_iInternalSampleRate = m_liveParams.internalSampleRate;
    m_iDownsampling = m_liveParams.downsamplingMethod;
    m_iFactor = FactorFor(iSampleRate, m_iInternalSampleRate);
    // The rate really delivered follows the rounded factor, not the request: 44100 Hz at 8000
    // gives factor 6 and 7350 Hz.
    const float fOutputRate = static_cast<float>(iSampleRate) / static_cast<float>(m_iFactor);
    m_setting.set_output_rate(fOutputRate);
    m_iMinSamples = m_liveParams.minNumSamples;
    if (m_iMinSamples <= 0)  // about 33 ms of reduced samples
        m_iMinSamples = std::max(1, static_cast<int>(std::ceil(fOutputRate / 30.0f)));
    // Packs the minimum as it was sent, so a 0 stays 0 in the setting although m_iMinSamples holds
    // the substitute.
    PackParams(m_liveParams);
}

RateRequest CQuorvelSampleGrabberProbe::GetRateRequest() const
{
    RateRequest request;
    request.slotCount = kProbeSlotCount;
    // Room for one largest feed after reduction on top of a full minimum: with 1024 frames, factor
    // 10 and minimum 160 that is 102 + 160.
    request.ringLength = kMaxFeedFrames / m_iFactor + m_iMinSamples;
    request.storeLength = m_iDisplayPoints;
    request.storeKind = 1;
    request.decimation = m_iFactor;
    request.defaultDownsampling = m_iDownsampling;
    return request;
}

void CQuorvelSampleGrabberProbe::Analyse()
{
    const int iSlot = MoveRingsIntoResultSlot(m_iMinSamples);
    if (iSlot < 0)
        return;
    // The stamp has to be in place before the slot is published, since GetData may read it from
    // then on.
    m_resultParams[static_cast<std::size_t>(iSlot)] = m_liveParams;
    PublishResultSlot(iSlot);

    // Taken only after publishing, so the result just sent keeps the parameters it was reduced
    // with.
    if (TakeQueuedParams(m_settingPool, m_liveParams))
    {
        // The new method overrides the configurations' own.
        for (Downsampler& downsampler : m_downsamplers)
            downsampler.method = m_liveParams.downsamplingMethod;
    }
}

ProbeSetting CQuorvelSampleGrabberProbe::GetData(double)
{
    int iSlot = -1;
    // Without a result only the count drops to 0; the outputs keep their earlier values.
    if (!IsReady() || !TakeReadySlot(&iSlot))
    {
        m_setting.set_returned_display_points(0);
        return m_setting;
    }
    const std::vector<SampleRing>& stores = m_slotRings[static_cast<std::size_t>(iSlot)];
    auto storeOf = [&](int iPosition, int iChannel) -> const SampleRing* {
        const int iPair = PairIndex(iPosition, iChannel);
        return iPair >= 0 ? &stores[static_cast<std::size_t>(iPair)] : nullptr;
    };
    // A channel that has no ring counts as silence in a merge.
    auto sampleOf = [](const SampleRing* pRing, int i) { return pRing != nullptr ? pRing->At(i) : 0.0f; };

    int iReturned = 0;
    for (int k = 0; k < m_setting.configurations_size(); ++k)
    {
        const ConfigurationInputs& record = m_configurations[static_cast<std::size_t>(k)];
        if (record.inputs.empty() || record.channels.empty())
            continue;
        // Only the first input position is used, and the first channel's fill bounds the point
        // count.
        const int p = record.inputs.front();
        const SampleRing* pFirst = storeOf(p, record.channels.front());
        const int n = pFirst != nullptr ? std::min(m_iDisplayPoints, pFirst->fill) : 0;
        float* pOut = m_setting.mutable_configurations(k)->mutable_output()->mutable_data();
        if (record.channels.size() == 1)
        {
            for (int i = 0; i < n; ++i)
                pOut[i] = pFirst->At(i);
        }
        else if (record.mergeMethod == Configuration::MAX || record.mergeMethod == Configuration::SUM)
        {
            // A merge reads left and right whichever channels are listed, and SUM is not halved.
            const SampleRing* pLeft = storeOf(p, kChannelLeft);
            const SampleRing* pRight = storeOf(p, kChannelRight);
            for (int i = 0; i < n; ++i)
                pOut[i] = record.mergeMethod == Configuration::MAX
                              ? std::max(sampleOf(pLeft, i), sampleOf(pRight, i))
                              : sampleOf(pLeft, i) + sampleOf(pRight, i);
        }
        // Other merge methods leave the output as it was, with its count.
        iReturned = n;
    }
    m_setting.set_returned_display_points(iReturned);
    // The parameters in force when this result was made; the audio side's own
    // copy is never read here.
    PackParams(m_resultParams[static_cast<std::size_t>(iSlot)]);
    // The slot goes back last, because the stores and the parameters above are read from it in
    // place.
    ReleaseResultSlot(iSlot);
    return m_setting;
}

// Returns true when the change needs a new probe, false when nothing changed or the change was
// queued. The comparison is with the last parameters sent, which the audio side may not have taken
// yet.
bool CQuorvelSampleGrabberProbe::ApplySetting(const ProbeSetting& setting, int, int, int, int)
{
    const Params next = Unpacked(setting);
    if (next.internalSampleRate != m_queuedParams.internalSampleRate)
        return true;
    return QueueInPlace(next, m_queuedParams, m_settingPool);
}

}  // namespace Quorvel::Probes
