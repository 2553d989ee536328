#pragma once
// The base of the analysis probes: inputs, rings, reducers, result slots and
// the two index-queue pools that carry results to the control side and new
// settings to the audio side without a lock.

#include <atomic>
#include <vector>

#include "engine/CQuorvelSignalMetering.h"
#include "probes/ProbeBuffers.h"

namespace Quorvel::Probes {

// Result slots and pooled settings of every probe.
inline constexpr int kProbeSlotCount = 5;

// What a probe reads of its setting's configurations: one record each (every
// output sized to iDisplayPoints), the tapped pairs (sorted, unique) with the
// first naming configuration's reduction method, and the positions (sorted,
// unique).
void ReadProbeInputs(ProbeSetting& setting, int iDisplayPoints, std::vector<ConfigurationInputs>& configurations,
                     std::vector<ProbePair>& inputPairs, std::vector<int>& pairDownsampling,
                     std::vector<int>& positions);

class CQuorvelProbe : public IQuorvelProbe
{
public:
    CQuorvelProbe(const ProbeSetting& setting, int iSampleRate, int iLatency);
    ~CQuorvelProbe() override = default;
    CQuorvelProbe(const CQuorvelProbe&) = delete;
    CQuorvelProbe& operator=(const CQuorvelProbe&) = delete;

    // Once, before the probe is published; allocates everything the audio
    // side will touch.
    void SetupInputs(const ProbeInputMap& inputs) final;
    void Feed(float* const* ppBuffers, int iPosition, int iChannels, int iFrames) override;
    bool ApplyProbeSetting(const ProbeSetting& setting, int iSampleRate, int iLatency) final;
    const ProbeSetting& GetSetting() const final { return m_setting; }
    void Reset() override {}

    bool IsReady() const { return m_bReady.load(); }
    int GetSampleRate() const { return m_iSampleRate; }
    int GetLatency() const { return m_iLatency; }

protected:
    virtual RateRequest GetRateRequest() const = 0;
    // Called after the base's checks; true when the change needs a new probe.
    virtual bool ApplySetting(const ProbeSetting& setting, int iSampleRate, int iLatency, int iDisplayPoints,
                              int iType) = 0;

    bool HasPosition(int iPosition) const;
    // Index into m_inputPairs, or -1.
    int PairIndex(int iPosition, int iChannel) const;
    // Reduces one channel and writes the result into the pair's input ring.
    void FeedDecimated(const float* pSource, int iFrames, int iPair);

    // Audio side.
    int AcquireResultSlot(int iMinNewSamples);
    void PublishResultSlot(int iSlot) { m_readySlots.Push(iSlot); }
    // A free slot, else the oldest unread result, recycled.
    bool TakeFreeOrOldestSlot(int* piSlot) { return m_freeSlots.Pop(piSlot) || m_readySlots.Pop(piSlot); }
    // A result slot holding every input ring's waiting samples, not yet
    // published; -1 as AcquireResultSlot.
    int MoveRingsIntoResultSlot(int iMinNewSamples);
    // Copies a queued pool entry into live and hands its index back.
    template <class Params>
    bool TakeQueuedParams(const std::vector<Params>& pool, Params& live)
    {
        int iQueued = -1;
        if (!TakeQueuedSetting(&iQueued))
            return false;
        live = pool[static_cast<std::size_t>(iQueued)];
        ReturnSetting(iQueued);
        return true;
    }
    // A queued setting index, handed back with ReturnSetting once read.
    bool TakeQueuedSetting(int* piIndex) { return m_queuedSettings.Pop(piIndex); }
    void ReturnSetting(int iIndex) { m_freeSettings.Push(iIndex); }

    // Control side.
    bool TakeReadySlot(int* piSlot) { return m_readySlots.Pop(piSlot); }
    // Clears the slot's store rings and frees it.
    void ReleaseResultSlot(int iSlot);
    void FreeResultSlot(int iSlot) { m_freeSlots.Push(iSlot); }
    // A pool index to fill, the oldest unapplied one when every index is
    // queued; -1 only when the audio side holds them all. Fill it, then
    // QueueSettingIndex.
    int AcquireSettingIndex();
    void QueueSettingIndex(int iIndex) { m_queuedSettings.Push(iIndex); }
    // Queues `next` through a pool entry unless it is what was queued last.
    // True when no entry is free: a new probe must take the setting.
    template <class Params>
    bool QueueInPlace(const Params& next, Params& queued, std::vector<Params>& pool)
    {
        if (next == queued)
            return false;
        const int iIndex = AcquireSettingIndex();
        if (iIndex < 0)
            return true;
        pool[static_cast<std::size_t>(iIndex)] = next;
        QueueSettingIndex(iIndex);
        queued = next;
        return false;
    }

    ProbeSetting m_setting;
    int m_iType = 0;
    std::atomic<bool> m_bReady{false};
    int m_iSampleRate = 0;
    int m_iLatency = 0;
    int m_iDisplayPoints = 0;
    int m_iSlotCount = 0;
    bool m_bDecimate = false;
    std::vector<ConfigurationInputs> m_configurations;
    std::vector<ProbePair> m_inputPairs;     // sorted, unique
    std::vector<int> m_pairDownsampling;     // per pair: the first naming configuration's method
    std::vector<int> m_positions;            // sorted, unique
    std::vector<float> m_decimated;
    std::vector<SampleRing> m_rings;         // per pair
    std::vector<Downsampler> m_downsamplers; // per pair
    std::vector<std::vector<SampleRing>> m_slotRings;          // [slot][pair]
    std::vector<std::vector<std::vector<float>>> m_slotBlocks; // [slot][pair]

private:
    IndexQueue m_readySlots;
    IndexQueue m_freeSlots;
    IndexQueue m_queuedSettings;
    IndexQueue m_freeSettings;
};

}  // namespace Quorvel::Probes
