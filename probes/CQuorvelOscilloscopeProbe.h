#pragma once
// The oscilloscope: a triggered trace of the left channel of its inputs,
// captured at an internal rate around each rising crossing of a level.

#include <cstdint>
#include <vector>

#include "probes/CQuorvelProbe.h"

namespace Quorvel::Probes {

class CQuorvelOscilloscopeProbe : public CQuorvelProbe
{
public:
    // The oscilloscope's parameters as they cross between the two sides.
    struct Params
    {
        int internalRate = 0;
        float trigLevel = 0.0f;
        float holdOn = 0.0f;
        float maxTime = 0.0f;
        float time = 0.0f;
        float yScale = 0.0f;
        int yAuto = 0;
        float maxPreDelay = 0.0f;
        float preDelay = 0.0f;
        bool operator==(const Params&) const = default;
    };
    // Sizes that follow from the parameters at a host rate.
    struct Layout
    {
        int decimation = 1;
        int captureLength = 0;
        int maxTimeSamples = 0;
        int preTriggerCapacity = 1;  // host samples
        int publishStep = 1;
        int holdOff = 0;             // host samples
        int windowStart = 0;         // capture samples
        int windowWidth = 0;         // capture samples
    };

    CQuorvelOscilloscopeProbe(const ProbeSetting& setting, int iSampleRate, int iLatency);

    void Feed(float* const* ppBuffers, int iPosition, int iChannels, int iFrames) override;
    void Analyse() override;
    ProbeSetting GetData(double dSeconds) override;

    static Params Unpacked(const ProbeSetting& setting);
    static Layout LayoutFor(const Params& params, int iSampleRate);
    const Layout& GetLayout() const { return m_layout; }
    // Audio side: where the next capture value goes (after a trigger, just
    // past the copied history).
    int GetCaptureIndex() const { return m_iCaptureIndex; }

protected:
    RateRequest GetRateRequest() const override;
    bool ApplySetting(const ProbeSetting& setting, int iSampleRate, int iLatency, int iDisplayPoints,
                      int iType) override;

private:
    void PackParams(const Params& params);
    void TakeLiveParams(const Params& params);
    void CopyHistory(std::vector<float>& capture, Downsampler& downsampler);
    void Append(std::vector<float>& capture, Downsampler& downsampler, float x);
    void CopyCaptures(int iSlot);

    // Control side.
    Params m_params;        // those of the last result read
    Params m_queuedParams;  // the last sent across
    std::vector<float> m_display;
    // Audio side.
    Params m_liveParams;
    float m_fTrigLevel = 0.0f;
    int m_iTimeSamples = 0;
    int m_iHoldOff = 0;
    bool m_bCapturing = false;
    float m_fPrevSample = -100000.0f;
    int m_iSinceTrigger = 0;
    int m_iCaptureIndex = 0;
    int m_iPublishedIndex = 0;
    std::vector<std::vector<float>> m_captures;  // per pair
    SampleRing m_preTrigger;

    Layout m_layout;  // fixed for the probe's life (what ApplySetting may change is kept apart)
    std::vector<Params> m_settingPool;
    std::vector<Params> m_resultParams;
    // Audio side, per slot: the capture (counted by triggers) and index its
    // blocks were last copied at.
    std::uint64_t m_uCaptureCount = 0;
    std::vector<std::uint64_t> m_slotCapture;
    std::vector<int> m_slotCopied;
};

}  // namespace Quorvel::Probes
