#include "engine/CQuorvelSignalMetering.h"

#include <algorithm>

CQuorvelSignalMetering::CQuorvelSignalMetering() = default;
CQuorvelSignalMetering::~CQuorvelSignalMetering() = default;

void CQuorvelSignalMetering::SetMeteringSampleRate(int iRate)
{
    if (iRate != m_iSampleRate)
    {
        m_iSampleRate = iRate;
        m_bDirty.exchange(true);
    }
}

void CQuorvelSignalMetering::UpdateMeteringLatency(int iSamples)
{
    if (iSamples != m_iLatency)
    {
        m_iLatency = iSamples;
        m_bDirty.exchange(true);
    }
}

void CQuorvelSignalMetering::FeedProbes(float* const*, int, int, int)
{
}

void CQuorvelSignalMetering::FeedProbesAtPosition(int iPosition, int iFrames)
{
    float* pSilent = m_afSilent;
    FeedProbes(&pSilent, iPosition, 1, std::min(iFrames, kSilentFrames));
}
