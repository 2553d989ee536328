/*
 * Feed writes the left channel into one capture buffer per input pair, and each accepted level
 * crossing restarts the buffer from a ring of recent host samples. Analyse then copies the
 * captures into a result slot, together with the parameters in force, and GetData turns the slot's
 * window into display points on the control side. New settings travel the other way through a
 * pool, and Analyse takes them over. Only parameters that leave the buffer sizes alone can cross
 * like this, because the layout is fixed at construction.
 */
#include "probes/CQuorvelOscilloscopeProbe.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "probes/ProbePositions.h"

namespace Quorvel::Probes {

namespace {

using Oscilloscope = Quorvel::Data::Probe::Oscilloscope;

// Truncation toward zero that stays defined for any float.
int Truncated(float f)
{
    // The negated comparison also catches NaN, which fails every ordering test. Casting a float
    // outside the int range is undefined, so such values are pinned to one billion of either sign.
    if (!(std::fabs(f) < 1.0e9f))
        return std::isnan(f) ? 0 : (f < 0.0f ? -1000000000 : 1000000000);
    return static_cast<int>(f);
}

int PublishStepFor(int iInternalRate)
{
    // From 7680 on, rate / 60 is at least 128, the largest step.
    if (iInternalRate > 7679)
        return 128;
    // Takes the largest power of two not above rate / 60, so a running capture can be published at
    // least about 60 times a second: 3000 / 60 = 50 gives a step of 32.
    for (int iStep = 128; iStep >= 2; iStep /= 2)
        if (iStep <= iInternalRate / 60)
            return iStep;
    return 1;
}

}  // namespace

CQuorvelOscilloscopeProbe::Params CQuorvelOscilloscopeProbe::Unpacked(const ProbeSetting& setting)
{
    Oscilloscope scope;
    // A setting that holds another message type leaves the default message in place.
    if (setting.probe_specific_setting().Is<Oscilloscope>())
        setting.probe_specific_setting().UnpackTo(&scope);
    return {scope.internal_rate(), scope.trig_level(), scope.hold_on(),  scope.max_time(),    scope.time(),
            scope.y_scale(),       scope.y_auto(),     scope.max_pre_delay(), scope.pre_delay()};
}

CQuorvelOscilloscopeProbe::Layout CQuorvelOscilloscopeProbe::LayoutFor(const Params& params, int iSampleRate)
{
    Layout layout;
    const int ir = params.internalRate;
    // Without a positive rate the capture length stays 0, so Append stores nothing, and the
    // division below is avoided.
    if (ir <= 0)
        return layout;
    const float r = static_cast<float>(iSampleRate);
    const float fIr = static_cast<float>(ir);
    // Rounds to the nearest whole ratio. At 48000 Hz with an internal rate of 4800, maxTime 0.5
    // and maxPreDelay 0.25, decimation is 10, captureLength 3600 and maxTimeSamples 2400.
    layout.decimation = std::max(1, Truncated(r / fIr + 0.5f));
    layout.captureLength = Truncated((params.maxTime + params.maxPreDelay) * fIr);
    layout.maxTimeSamples = Truncated(params.maxTime * fIr);
    const int iMaxPreDelayHost = Truncated(r * params.maxPreDelay);
    // One sample short of the full pre-delay, so that the history ends just before the trigger
    // index: 11999 host samples at decimation 10 fill 1199 values, and the next sample completes
    // the value at index 1199.
    layout.preTriggerCapacity = iMaxPreDelayHost < 3 ? 1 : iMaxPreDelayHost - 1;
    layout.publishStep = PublishStepFor(ir);
    // The hold-off is never shorter than the displayed time, so a new trigger cannot cut off a
    // trace before its window has passed.
    layout.holdOff = std::max(Truncated(r * params.time), Truncated(params.holdOn * r));
    // The window starts preDelay before the trigger point. In the example above, a preDelay of
    // 0.125 gives 3600 - 2400 - 600 = 600.
    layout.windowStart = layout.captureLength - layout.maxTimeSamples - Truncated(fIr * params.preDelay);
    layout.windowWidth = Truncated(fIr * params.time);
    return layout;
}

void CQuorvelOscilloscopeProbe::PackParams(const Params& params)
{
    Oscilloscope scope;
    scope.set_internal_rate(params.internalRate);
    scope.set_trig_level(params.trigLevel);
    scope.set_hold_on(params.holdOn);
    scope.set_max_time(params.maxTime);
    scope.set_time(params.time);
    scope.set_y_scale(params.yScale);
    scope.set_y_auto(params.yAuto);
    scope.set_max_pre_delay(params.maxPreDelay);
    scope.set_pre_delay(params.preDelay);
    m_setting.mutable_probe_specific_setting()->PackFrom(scope);
}

CQuorvelOscilloscopeProbe::CQuorvelOscilloscopeProbe(const ProbeSetting& setting, int iSampleRate, int iLatency)
    : CQuorvelProbe(setting, iSampleRate, iLatency),
      m_settingPool(kProbeSlotCount),
      m_resultParams(kProbeSlotCount),
      m_slotCapture(kProbeSlotCount, ~std::uint64_t{0}),
      m_slotCopied(kProbeSlotCount, 0)
{
    m_params = m_queuedParams = Unpacked(setting);
    m_layout = LayoutFor(m_params, iSampleRate);
    TakeLiveParams(m_params);
    m_captures.assign(m_inputPairs.size(),
                      std::vector<float>(static_cast<std::size_t>(std::max(0, m_layout.captureLength)), 0.0f));
    m_preTrigger.Init(m_layout.preTriggerCapacity, 0);
    m_preTrigger.fill = m_preTrigger.newCount = m_layout.preTriggerCapacity;  // created full of zeros
    m_display.assign(static_cast<std::size_t>(m_iDisplayPoints), 0.0f);
    PackParams(m_params);
    m_iSinceTrigger = m_iHoldOff + 1;  // the first crossing may trigger at once
}

void CQuorvelOscilloscopeProbe::TakeLiveParams(const Params& params)
{
    // Touches only values that may change while running. m_layout keeps the sizes of the allocated
    // buffers and is left alone.
    m_liveParams = params;
    const Layout now = LayoutFor(params, m_iSampleRate);
    m_fTrigLevel = params.trigLevel;
    m_iTimeSamples = Truncated(params.time * static_cast<float>(params.internalRate));
    m_iHoldOff = now.holdOff;
}

RateRequest CQuorvelOscilloscopeProbe::GetRateRequest() const
{
    RateRequest request;
    request.slotCount = kProbeSlotCount;
    request.ringLength = 0;  // the input rings are not used
    // CopyCaptures writes up to captureLength values into each slot block, so the blocks must be
    // this long.
    request.storeLength = m_layout.captureLength;
    request.storeKind = 0;
    request.decimation = m_layout.decimation;
    request.defaultDownsampling = Downsampler::kRandom;
    return request;
}

void CQuorvelOscilloscopeProbe::Append(std::vector<float>& capture, Downsampler& downsampler, float x)
{
    // A full capture drops further samples until a trigger sets the index back to 0.
    if (m_iCaptureIndex >= m_layout.captureLength)
        return;
    float fValue = x;
    if (!m_bDecimate || downsampler.Push(x, &fValue))
        capture[static_cast<std::size_t>(m_iCaptureIndex++)] = fValue;
}

void CQuorvelOscilloscopeProbe::CopyHistory(std::vector<float>& capture, Downsampler& downsampler)
{
    // Drops a group begun before the trigger. Its samples would otherwise shift the grouping of
    // the history and with it the trigger's place in the capture.
    downsampler.groupFill = 0;
    // Oldest first: from the oldest to the ring's end, then from its start
    // (the ring is always full).
    const SampleRing& ring = m_preTrigger;
    for (int i = ring.oldestIndex; i < ring.capacity; ++i)
        Append(capture, downsampler, ring.samples[static_cast<std::size_t>(i)]);
    for (int i = 0; i < ring.oldestIndex; ++i)
        Append(capture, downsampler, ring.samples[static_cast<std::size_t>(i)]);
}

void CQuorvelOscilloscopeProbe::Feed(float* const* ppBuffers, int iPosition, int iChannels, int iFrames)
{
    if (!IsReady() || ppBuffers == nullptr || iChannels < 1 || !HasPosition(iPosition))
        return;
    const int iPair = PairIndex(iPosition, kChannelLeft);  // only the left channel is watched
    if (iPair < 0 || ppBuffers[0] == nullptr)
        return;
    const float* pSource = ppBuffers[0];
    std::vector<float>& capture = m_captures[static_cast<std::size_t>(iPair)];
    Downsampler& downsampler = m_downsamplers[static_cast<std::size_t>(iPair)];
    const int iTriggerIndex = m_layout.captureLength - m_layout.maxTimeSamples - 1;
    // Once the index passes this point the displayed time is complete and a new trigger is
    // allowed. With a time of 0.25 in the example above it is 3600 - 2400 + 1200 = 2400.
    const int iStopIndex = m_layout.captureLength - m_layout.maxTimeSamples + m_iTimeSamples;
    // The trigger state in locals for the loop, written back after it.
    const float fLevel = m_fTrigLevel;
    float fPrev = m_fPrevSample;
    int iSince = m_iSinceTrigger;
    bool bCapturing = m_bCapturing;
    for (int i = 0; i < iFrames; ++i)
    {
        const float x = pSource[i];
        // Written before the crossing test, so the history copied on a trigger already ends with
        // x. That is why the trigger branch does not append x itself.
        m_preTrigger.WriteOne(x);
        // A strictly rising crossing of the level.
        if (!bCapturing && iSince > m_iHoldOff && x > fLevel && fLevel > fPrev && x > fPrev)
        {
            bCapturing = true;
            // The new count tells CopyCaptures that what the slots hold belongs to an earlier
            // capture.
            ++m_uCaptureCount;
            iSince = 0;
            m_iCaptureIndex = 0;
            // Counting from the trigger index makes the first publication of a capture wait for a
            // full publish step after the trigger, not for the history alone.
            m_iPublishedIndex = iTriggerIndex;
            CopyHistory(capture, downsampler);
        }
        else
        {
            // Also runs when no capture is active, so the trace goes on filling up to
            // captureLength after the stop index.
            Append(capture, downsampler, x);
        }
        if (m_iCaptureIndex > iStopIndex)
            bCapturing = false;
        // Saturates rather than overflowing, which would be undefined and could make the hold-off
        // seem unexpired after a long time without a trigger.
        if (iSince < INT_MAX)
            ++iSince;
        fPrev = x;
    }
    m_fPrevSample = fPrev;
    m_iSinceTrigger = iSince;
    m_bCapturing = bCapturing;
}

void CQuorvelOscilloscopeProbe::CopyCaptures(int iSlot)
{
    // Within one capture (no trigger since) only the values from the slot's
    // last copy up to the capture index have changed; a slot filled during
    // an earlier capture takes the whole one.
    const std::size_t s = static_cast<std::size_t>(iSlot);
    // Slots start with a count that no capture has reached, so their first copy is a whole one.
    const int iFrom = m_slotCapture[s] == m_uCaptureCount ? m_slotCopied[s] : 0;
    const int iTo = m_slotCapture[s] == m_uCaptureCount ? m_iCaptureIndex : m_layout.captureLength;
    auto& blocks = m_slotBlocks[s];
    for (std::size_t i = 0; i < m_captures.size(); ++i)
        if (m_inputPairs[i].second == kChannelLeft)  // the others stay zero, as their blocks are
            std::copy(m_captures[i].begin() + iFrom, m_captures[i].begin() + iTo, blocks[i].begin() + iFrom);
    m_slotCapture[s] = m_uCaptureCount;
    // Records the capture index even after a whole copy: values beyond it are left over from
    // earlier captures and will be overwritten, so the next copy must start here.
    m_slotCopied[s] = m_iCaptureIndex;
}

void CQuorvelOscilloscopeProbe::Analyse()
{
    if (!IsReady())
        return;
    int iQueued = -1;
    const bool bSetting = TakeQueuedSetting(&iQueued);
    // When time equals maxTime the stop index equals captureLength, which the index cannot exceed.
    // Feed then never ends the capture itself, and this check does.
    const bool bFull = m_iCaptureIndex == m_layout.captureLength;
    if (bFull)
        m_bCapturing = false;
    // A new setting or a full capture is published at once; otherwise a whole publish step must
    // have been added.
    if (!bSetting && !bFull && m_iCaptureIndex < m_iPublishedIndex + m_layout.publishStep)
        return;
    m_iPublishedIndex = m_iCaptureIndex;

    int iSlot = -1;
    if (!TakeFreeOrOldestSlot(&iSlot))
        iSlot = -1;  // every slot is being read: this capture is skipped
    if (iSlot >= 0)
        CopyCaptures(iSlot);
    if (bSetting)
    {
        // Copied out before the pool entry is returned, since the control side may refill it
        // afterwards. This happens even when no slot was free, so a setting is not lost with a
        // skipped capture.
        TakeLiveParams(m_settingPool[static_cast<std::size_t>(iQueued)]);
        ReturnSetting(iQueued);
    }
    if (iSlot >= 0)
    {
        // Stored with the slot so that GetData computes the window from the parameters of this
        // result, not from those queued since.
        m_resultParams[static_cast<std::size_t>(iSlot)] = m_liveParams;
        PublishResultSlot(iSlot);
    }
}

ProbeSetting CQuorvelOscilloscopeProbe::GetData(double)
{
    int iSlot = -1;
    if (!IsReady() || !TakeReadySlot(&iSlot))
    {
        m_setting.set_returned_display_points(0);
        return m_setting;
    }
    m_params = m_resultParams[static_cast<std::size_t>(iSlot)];
    PackParams(m_params);
    const Layout shown = LayoutFor(m_params, m_iSampleRate);
    const int n = m_iDisplayPoints;
    // Capture samples per display point, usually fractional: a width of 1200 over 480 points gives
    // 2.5, so point 1 is the mean of window samples 2 and 3.
    const float fStep = static_cast<float>(shown.windowWidth) / static_cast<float>(std::max(1, n));
    const auto& blocks = m_slotBlocks[static_cast<std::size_t>(iSlot)];
    for (int k = 0; k < m_setting.configurations_size(); ++k)
    {
        const ConfigurationInputs& record = m_configurations[static_cast<std::size_t>(k)];
        if (record.inputs.empty() || record.channels.empty())
            continue;
        const int iPair = PairIndex(record.inputs.front(), record.channels.front());
        if (iPair < 0)
            continue;
        const std::vector<float>& block = blocks[static_cast<std::size_t>(iPair)];
        // Reads outside the capture (a window that the checks let through
        // cannot reach them) give silence.
        auto at = [&](int j) { return j >= 0 && j < static_cast<int>(block.size()) ? block[static_cast<std::size_t>(j)] : 0.0f; };
        float fPeak = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const float t = static_cast<float>(i) * fStep;
            const int j = static_cast<int>(t);
            const float f = t - static_cast<float>(j);
            const float v = f * at(shown.windowStart + j + 1) + (1.0f - f) * at(shown.windowStart + j);
            m_display[static_cast<std::size_t>(i)] = v;
            fPeak = std::max(fPeak, std::fabs(v));
        }
        float fGain = m_params.yScale;
        // Auto scaling brings the window's peak to yScale: a peak of 0.4 with yScale 0.8 gives a
        // gain of 2. Near silence the gain is 1, which avoids a division by zero and keeps faint
        // noise from filling the display.
        if (m_params.yAuto != 0)
            fGain = fPeak >= 0.0001f ? m_params.yScale / fPeak : 1.0f;
        float* pOut = m_setting.mutable_configurations(k)->mutable_output()->mutable_data();
        for (int i = 0; i < n; ++i)
            pOut[i] = m_display[static_cast<std::size_t>(i)] * fGain;
    }
    m_setting.set_returned_display_points(n);
    FreeResultSlot(iSlot);  // its blocks are overwritten whole at the next publication
    return m_setting;
}

bool CQuorvelOscilloscopeProbe::ApplySetting(const ProbeSetting& setting, int, int, int, int)
{
    const Params next = Unpacked(setting);
    // These three fields determine the buffer sizes and the decimation, so a change cannot be
    // taken in place and true is returned. The comparison is with the last parameters sent, as
    // m_params may lag behind until their result is read.
    if (next.maxTime != m_queuedParams.maxTime || next.internalRate != m_queuedParams.internalRate ||
        next.maxPreDelay != m_queuedParams.maxPreDelay)
        return true;
    return QueueInPlace(next, m_queuedParams, m_settingPool);
}

}  // namespace Quorvel::Probes
