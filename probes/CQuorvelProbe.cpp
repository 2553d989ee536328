/*
 * Gathers the input, reduction and exchange machinery that concrete probes build on. Construction
 * copies the setting and derives the tapped pairs; SetupInputs then sizes the rings, reducers and
 * queues and raises m_bReady. Feed looks up a pair for each tapped channel and writes samples to
 * its ring, through a reducer when needed. Once the rings hold enough new samples, a slot index
 * carries a result to the control side and comes back when released. Setting indexes circulate the
 * other way through a second pair of queues.
 */
#include "probes/CQuorvelProbe.h"

#include <algorithm>
#include <map>
#include <thread>
#include <type_traits>

#include "probes/ProbePositions.h"

namespace Quorvel::Probes {

void ReadProbeInputs(ProbeSetting& setting, int iDisplayPoints, std::vector<ConfigurationInputs>& configurations,
                     std::vector<ProbePair>& inputPairs, std::vector<int>& pairDownsampling,
                     std::vector<int>& positions)
{
    for (auto& configuration : *setting.mutable_configurations())
    {
        // Resize keeps values already present; only entries it adds are zero.
        configuration.mutable_output()->Resize(iDisplayPoints, 0.0f);
        ConfigurationInputs record;
        record.inputs.assign(configuration.inputs().begin(), configuration.inputs().end());
        record.channels.assign(configuration.channels().begin(), configuration.channels().end());
        record.mergeMethod = configuration.merge_method();
        // The method arrives as any int32: one outside the enum reads as Undefined.
        const int iMethod = static_cast<int>(configuration.downsampling_method());
        using Config = std::decay_t<decltype(configuration)>;
        // Subtracting one moves the enum onto the reducers' numbering and makes Undefined -1,
        // which SetupInputs replaces with the probe's default. Validity is tested first, so the
        // subtraction cannot overflow on INT_MIN.
        record.downsampling = Config::DownsamplingMethod_IsValid(iMethod) ? iMethod - 1 : -1;
        configurations.push_back(std::move(record));
    }
    // The map drops duplicate pairs and iterates in key order, which gives inputPairs the sorting
    // that PairIndex's binary search depends on.
    std::map<ProbePair, int> pairs;
    for (const ConfigurationInputs& record : configurations)
    {
        for (int iPosition : record.inputs)
        {
            positions.push_back(iPosition);
            for (int iChannel : record.channels)
                pairs.emplace(ProbePair(iPosition, iChannel), record.downsampling);  // the first one stays
        }
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    for (const auto& [pair, iMethod] : pairs)
    {
        inputPairs.push_back(pair);
        pairDownsampling.push_back(iMethod);
    }
}

CQuorvelProbe::CQuorvelProbe(const ProbeSetting& setting, int iSampleRate, int iLatency)
    : m_setting(setting), m_iType(setting.type()), m_iSampleRate(iSampleRate), m_iLatency(std::max(0, iLatency)),
      m_iDisplayPoints(std::max(0, setting.display_points()))
{
    m_setting.set_sample_rate(iSampleRate);
    // Works on the member copy, so the caller's setting keeps its own output sizes.
    ReadProbeInputs(m_setting, m_iDisplayPoints, m_configurations, m_inputPairs, m_pairDownsampling, m_positions);
}

bool CQuorvelProbe::HasPosition(int iPosition) const
{
    return std::binary_search(m_positions.begin(), m_positions.end(), iPosition);
}

int CQuorvelProbe::PairIndex(int iPosition, int iChannel) const
{
    const ProbePair pair(iPosition, iChannel);
    const auto it = std::lower_bound(m_inputPairs.begin(), m_inputPairs.end(), pair);
    return it != m_inputPairs.end() && *it == pair ? static_cast<int>(it - m_inputPairs.begin()) : -1;
}

void CQuorvelProbe::SetupInputs(const ProbeInputMap& inputs)
{
    // The request comes from a virtual method, so it is read here and not in the constructor,
    // where the derived override is not yet reachable.
    const RateRequest request = GetRateRequest();
    m_iSlotCount = std::max(1, request.slotCount);
    // Each queue is sized for the full slot count because all the indexes can sit in a single
    // queue at once.
    for (IndexQueue* pQueue : {&m_readySlots, &m_freeSlots, &m_queuedSettings, &m_freeSettings})
        pQueue->Init(m_iSlotCount);

    const int d = std::max(1, request.decimation);
    m_bDecimate = request.decimation > 1;
    const std::size_t uPairs = m_inputPairs.size();
    const std::size_t uSlots = static_cast<std::size_t>(m_iSlotCount);
    if (request.storeLength > 0 && request.storeKind == 1)
        m_slotRings.assign(uSlots, std::vector<SampleRing>(uPairs));
    else if (request.storeLength > 0)
        m_slotBlocks.assign(uSlots, std::vector<std::vector<float>>(uPairs));
    m_rings.resize(uPairs);
    m_downsamplers.resize(uPairs);

    for (std::size_t i = 0; i < uPairs; ++i)
    {
        const int iPosition = m_inputPairs[i].first;
        const auto found = inputs.find(iPosition);
        const int k = found != inputs.end() ? std::max(1, found->second) : 1;
        // One oversampled position switches every pair to the reducer path; pairs without a
        // reduction then run with factor 1.
        if (k >= 2)
            m_bDecimate = true;

        // The delay is counted in reduced samples, hence the division by d. With latency 100 and d
        // = 4, the input gets 25 samples and a custom DSP point 50 / 4 = 12.
        int iDelay = 0;
        if (iPosition == kPositionInput || iPosition == kPositionSidechain)
            iDelay = m_iLatency / d;
        else if (IsCustomDspPosition(iPosition))
            iDelay = m_iLatency / 2 / d;
        // The delay is added to the capacity so that the initial silence does not eat into the
        // requested length.
        m_rings[i].Init(request.ringLength + iDelay, iDelay);

        const int iMethod = m_pairDownsampling[i] != -1 ? m_pairDownsampling[i] : request.defaultDownsampling;
        m_downsamplers[i].Init(k * d, iMethod);

        for (std::size_t s = 0; s < uSlots && request.storeLength > 0; ++s)
        {
            if (request.storeKind == 1)
                m_slotRings[s][i].Init(request.storeLength, 0);
            else
                m_slotBlocks[s][i].assign(static_cast<std::size_t>(request.storeLength), 0.0f);
        }
    }
    if (m_bDecimate)
        m_decimated.assign(kMaxFeedFrames + 1, 0.0f);

    for (int i = 0; i < m_iSlotCount; ++i)
    {
        m_freeSlots.Push(i);
        m_freeSettings.Push(i);
    }
    // Raised last: Feed and AcquireResultSlot test this flag before touching the buffers built
    // above.
    m_bReady.store(true);
}

void CQuorvelProbe::Feed(float* const* ppBuffers, int iPosition, int iChannels, int iFrames)
{
    if (!m_bReady.load() || ppBuffers == nullptr || iChannels < 1 || iFrames <= 0 || !HasPosition(iPosition))
        return;
    for (int c = 0; c < 2; ++c)  // L and R; the extra channels are never fed
    {
        const int iPair = PairIndex(iPosition, c);
        // With one channel, c = 1 is still let through, because both pairs then read buffer 0.
        if (iPair < 0 || (iChannels != 1 && c >= iChannels))
            continue;
        const float* pSource = ppBuffers[iChannels == 1 ? 0 : c];  // a mono tap feeds both
        if (pSource == nullptr)
            continue;
        if (m_bDecimate)
            FeedDecimated(pSource, iFrames, iPair);
        else
            m_rings[static_cast<std::size_t>(iPair)].Write(pSource, iFrames);
    }
}

void CQuorvelProbe::FeedDecimated(const float* pSource, int iFrames, int iPair)
{
    Downsampler& downsampler = m_downsamplers[static_cast<std::size_t>(iPair)];
    SampleRing& ring = m_rings[static_cast<std::size_t>(iPair)];
    // Works in chunks of at most kMaxFeedFrames, the size the scratch buffer was allocated for, so
    // a long block needs no allocation here.
    for (int iDone = 0; iDone < iFrames; iDone += kMaxFeedFrames)
    {
        const int n = std::min(kMaxFeedFrames, iFrames - iDone);
        ring.Write(m_decimated.data(), downsampler.Process(pSource + iDone, n, m_decimated.data()));
    }
}

int CQuorvelProbe::AcquireResultSlot(int iMinNewSamples)
{
    if (!m_bReady.load())
        return -1;
    // Every ring must have enough new samples, so a single tapped pair that is never fed holds
    // back all results.
    for (const SampleRing& ring : m_rings)
        if (ring.newCount < iMinNewSamples)
            return -1;
    int iSlot = -1;
    return TakeFreeOrOldestSlot(&iSlot) ? iSlot : -1;
}

int CQuorvelProbe::MoveRingsIntoResultSlot(int iMinNewSamples)
{
    const int iSlot = AcquireResultSlot(iMinNewSamples);
    if (iSlot < 0)
        return -1;
    std::vector<SampleRing>& stores = m_slotRings[static_cast<std::size_t>(iSlot)];
    // A recycled slot was not cleared, so its store may still hold unread samples when these
    // arrive.
    for (std::size_t i = 0; i < m_rings.size(); ++i)
        m_rings[i].MoveInto(stores[i]);
    return iSlot;
}

void CQuorvelProbe::ReleaseResultSlot(int iSlot)
{
    // Clearing comes before the push, since the audio side may take the slot as soon as it is in
    // the free queue.
    if (!m_slotRings.empty())
        for (SampleRing& ring : m_slotRings[static_cast<std::size_t>(iSlot)])
            ring.Clear();
    m_freeSlots.Push(iSlot);
}

int CQuorvelProbe::AcquireSettingIndex()
{
    // The audio side holds at most one index at a time; a pop that misses an
    // index still being pushed is simply tried again.
    for (int iTry = 0; iTry < 1000; ++iTry)
    {
        int iIndex = -1;
        // Free entries go first; otherwise the oldest setting still waiting is taken back and will
        // be overwritten by the newer one.
        if (m_freeSettings.Pop(&iIndex) || m_queuedSettings.Pop(&iIndex))
            return iIndex;
        std::this_thread::yield();
    }
    return -1;
}

bool CQuorvelProbe::ApplyProbeSetting(const ProbeSetting& setting, int iSampleRate, int iLatency)
{
    // Only inputs and channels are compared, in order, because they determine the pairs and rings.
    // Merge and downsampling methods are left to ApplySetting.
    bool bMismatch = setting.configurations_size() != m_setting.configurations_size();
    for (int i = 0; !bMismatch && i < setting.configurations_size(); ++i)
    {
        const auto& next = setting.configurations(i);
        const auto& held = m_setting.configurations(i);
        bMismatch = !std::equal(next.inputs().begin(), next.inputs().end(), held.inputs().begin(),
                                held.inputs().end()) ||
                    !std::equal(next.channels().begin(), next.channels().end(), held.channels().begin(),
                                held.channels().end());
    }
    // Latency is clamped as in the constructor, so a negative value matches a held 0.
    if (bMismatch || iSampleRate != m_iSampleRate || std::max(0, iLatency) != m_iLatency ||
        setting.type() != m_iType || setting.display_points() != m_iDisplayPoints)
    {
        // Stops Feed and AcquireResultSlot at once, while the caller builds the replacement.
        m_bReady.store(false);
        return true;
    }
    const bool bRecreate = ApplySetting(setting, iSampleRate, iLatency, setting.display_points(), setting.type());
    m_bReady.store(!bRecreate);
    return bRecreate;
}

}  // namespace Quorvel::Probes
