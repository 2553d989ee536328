#pragma once

#include <atomic>

// The engine's holder of analysis probes, shared with every circuit model.
// The block driver hands it audio at three positions.
class CQuorvelSignalMetering
{
public:
    static constexpr int kSilentFrames = 1024;

    CQuorvelSignalMetering();
    ~CQuorvelSignalMetering();
    CQuorvelSignalMetering(const CQuorvelSignalMetering&) = delete;
    CQuorvelSignalMetering& operator=(const CQuorvelSignalMetering&) = delete;

    void SetMeteringSampleRate(int iRate);
    void UpdateMeteringLatency(int iSamples);
    int GetSampleRate() const { return m_iSampleRate; }
    int GetLatency() const { return m_iLatency; }
    bool IsDirty() const { return m_bDirty.load(); }

    // Audio thread.
    void FeedProbes(float* const* ppBuffers, int iPosition, int iChannels, int iFrames);
    void FeedProbesAtPosition(int iPosition, int iFrames);

private:
    int m_iSampleRate = 44100;
    int m_iLatency = 0;
    std::atomic<bool> m_bDirty{false};
    float m_afSilent[kSilentFrames] = {};
};
