/*
 * Decides whether a probe setting may be built at a given host rate and latency, and answers with
 * a reason text or nullptr. ProbeSettingFault applies the shared limits first and collects the
 * distinct (position, channel) pairs, then passes them to the check for the setting's type. Those
 * checks take reduction factors and lengths from the probe classes where these offer them, and
 * RingFloats adds up the memory. The order matters: the later checks count on finite floats and on
 * a bounded number of configurations and pairs. No state is kept between calls.
 */
#include "probes/ProbeValidation.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "probes/CQuorvelLUFSMeterProbe.h"
#include "probes/CQuorvelOscilloscopeProbe.h"
#include "probes/CQuorvelPeakMeterProbe.h"
#include "probes/CQuorvelSampleGrabberProbe.h"
#include "probes/ProbePositions.h"

namespace Quorvel::Probes {

namespace {

namespace Probe = Quorvel::Data::Probe;
using Reflection = google::protobuf::Reflection;
using FieldDescriptor = google::protobuf::FieldDescriptor;

// True when every float of the message (and of messages packed in its Any
// fields, as far as they are known) is finite. Outputs are written by the
// probe and not checked.
bool FloatsAreFinite(const google::protobuf::Message& message)
{
    // Only the message's own fields are read. Nested and packed messages are not entered; the
    // packed ones get here through HasBadFloats, one type at a time.
    const google::protobuf::Descriptor* pDescriptor = message.GetDescriptor();
    const Reflection* pReflection = message.GetReflection();
    for (int i = 0; i < pDescriptor->field_count(); ++i)
    {
        const FieldDescriptor* pField = pDescriptor->field(i);
        if (pField->name() == "output")
            continue;
        // GetFloat is for singular fields and is a fatal error on a repeated one, so is_repeated
        // is tested before it.
        if (pField->cpp_type() == FieldDescriptor::CPPTYPE_FLOAT && !pField->is_repeated() &&
            !std::isfinite(pReflection->GetFloat(message, pField)))
            return false;
    }
    return true;
}

// The type is compared before parsing, so a message of another type leaves the target untouched.
// Callers that ignore the result then check the default values: a spectrum without parameters has
// block size 0 and is refused for that.
template <class T>
bool Unpack(const google::protobuf::Any& any, T* pTarget)
{
    return any.Is<T>() && any.UnpackTo(pTarget);
}

// A packed parameter message whose floats are not all finite.
template <class T>
bool HasBadFloats(const google::protobuf::Any& any)
{
    // False for a message of another type too, which lets the caller try several types on the same
    // Any.
    T message;
    return Unpack(any, &message) && !FloatsAreFinite(message);
}

// Extra ring length that lines a position up with the output, in reduced samples. With a latency
// of 1,000 and a decimation of 10, the input gets 100, position 105 gets 50 and the output 0.
int DelayOf(int iPosition, int iLatency, int iDecimation)
{
    const int d = std::max(1, iDecimation);
    if (iPosition == kPositionInput || iPosition == kPositionSidechain)
        return iLatency / d;
    if (IsCustomDspPosition(iPosition))
        return iLatency / 2 / d;
    return 0;
}

// Floats of input rings (ring length plus each pair's latency delay) and slot
// stores.
long long RingFloats(const std::set<ProbePair>& pairs, long long llRingLength, long long llStorePerSlot,
                     int iLatency, int iDecimation)
{
    // Summed in 64 bits, since the products can pass the range of an int before they are compared
    // with the limit. Two input pairs with a ring of 262, a store of 512 and no latency count 2 *
    // (262 + kProbeSlotCount * 512). Without pairs the sum is 0.
    long long llTotal = 0;
    for (const ProbePair& pair : pairs)
        llTotal += llRingLength + DelayOf(pair.first, iLatency, iDecimation) +
                   static_cast<long long>(kProbeSlotCount) * llStorePerSlot;
    return llTotal;
}

const char* GrabberFault(const ProbeSetting& setting, const std::set<ProbePair>& pairs, int iSampleRate,
                         int iLatency)
{
    Probe::SampleGrabber grabber;
    Unpack(setting.probe_specific_setting(), &grabber);
    if (setting.display_points() == 0)
        return "no display points";
    if (grabber.min_num_samples() < 0)
        return "negative minimum of samples";
    // The factor comes from the probe's own function, so the size checked here follows the
    // reduction the probe works with.
    const int b = CQuorvelSampleGrabberProbe::FactorFor(iSampleRate, grabber.internal_sample_rate());
    long long llMin = grabber.min_num_samples();
    // A minimum of 0 selects a thirtieth of a second at the reduced rate: with 48 kHz and b = 10
    // that is ceil(4800 / 30) = 160 samples.
    if (llMin == 0)
        llMin = static_cast<long long>(std::ceil(static_cast<double>(iSampleRate) / b / 30.0));
    // The ring's length is an int of the probe, whatever the pairs multiply
    // it by (a setting without any still builds the probe).
    const long long llRingLength = kMaxFeedFrames / b + llMin;
    if (llRingLength > kMaxProbeFloats)
        return "minimum of samples too large";
    if (RingFloats(pairs, llRingLength, setting.display_points(), iLatency, b) > kMaxProbeFloats)
        return "buffers too large";
    return nullptr;
}

const char* OscilloscopeFault(const ProbeSetting& setting, const std::set<ProbePair>& pairs, int iSampleRate,
                              int iLatency)
{
    using Scope = CQuorvelOscilloscopeProbe;
    const Scope::Params params = Scope::Unpacked(setting);
    if (setting.display_points() == 0)
        return "no display points";
    // Rate and times are checked before LayoutFor turns them into lengths.
    if (params.internalRate <= 0)
        return "internal rate not above 0";
    if (params.maxTime < 0.0f || params.maxPreDelay < 0.0f || params.time < 0.0f || params.preDelay < 0.0f)
        return "negative time";
    const Scope::Layout layout = Scope::LayoutFor(params, iSampleRate);
    if (layout.captureLength <= 0)
        return "empty capture";
    // The window may reach the last index of the capture but not pass it. With a capture of 100
    // and a start of 20, a width of 79 passes and 80 is refused.
    if (layout.windowStart < 0 || layout.windowWidth < 0 ||
        layout.windowStart + layout.windowWidth > layout.captureLength - 1)
        return "window outside the capture";
    if (layout.preTriggerCapacity / layout.decimation > layout.captureLength)
        return "history longer than the capture";
    // A ring length of 0 leaves RingFloats with the latency delays and the slot stores. One more
    // capture per pair is added here, and the history and the display points once for the whole
    // probe.
    const long long llFloats = RingFloats(pairs, 0, layout.captureLength, iLatency, layout.decimation) +
                               static_cast<long long>(pairs.size()) * layout.captureLength +
                               layout.preTriggerCapacity + setting.display_points();
    if (llFloats > kMaxProbeFloats)
        return "buffers too large";
    return nullptr;
}

const char* SpectrumFault(const ProbeSetting& setting, const std::set<ProbePair>& pairs, int iSampleRate,
                          int iLatency)
{
    Probe::SpectralAnalyzer analyzer;
    Unpack(setting.probe_specific_setting(), &analyzer);
    const int n = analyzer.fft_block_size();
    if (n != 512 && n != 1024 && n != 2048 && n != 4096 && n != 8192)
        return "spectrum size not 512, 1024, 2048, 4096 or 8192";
    if (analyzer.step_size() < 0)
        return "negative step size";
    if (setting.display_points() < 2)
        return "fewer than 2 display points";
    // Both comparisons are strict, so a minimum equal to the maximum is refused as well.
    if (!(analyzer.min_frequency() > 0.0f) || !(analyzer.min_frequency() < analyzer.max_frequency()))
        return "frequency range empty or not above 0";
    // Display points past half the rate read 0; up to the rate itself the
    // fractional bin of a point stays within twice the bins.
    if (!(analyzer.max_frequency() <= static_cast<float>(iSampleRate)))
        return "max_frequency above the host rate";
    for (const auto& configuration : setting.configurations())
    {
        Probe::SpectralAnalyzerConfiguration specific;
        Unpack(configuration.configuration_specific_setting(), &specific);
        if (specific.process_type() != Probe::SpectralAnalyzerConfiguration::ABS_DB &&
            specific.process_type() != Probe::SpectralAnalyzerConfiguration::ABS_DB_DIFF)
            return "unknown process type";
        // A difference needs a second position to compare with. Repeated entries in the inputs
        // count towards the two.
        if (specific.process_type() == Probe::SpectralAnalyzerConfiguration::ABS_DB_DIFF &&
            configuration.inputs_size() < 2)
            return "difference with one position";
        // The normaliser limits its gain to [-max, +max].
        if (specific.normalize_max_gain() < 0.0f)
            return "negative normalize_max_gain";
    }
    // Ring and slot store both hold n floats per pair. Nothing is decimated, so the latency counts
    // in full.
    if (RingFloats(pairs, n, n, iLatency, 1) > kMaxProbeFloats)
        return "buffers too large";
    return nullptr;
}

const char* PeakMeterFault(const ProbeSetting& setting, const std::set<ProbePair>& pairs, int iSampleRate,
                           int iLatency)
{
    Probe::PeakMeter meter;
    Unpack(setting.probe_specific_setting(), &meter);
    if (meter.internal_sample_rate() <= 0)
        return "internal rate not above 0";
    // A factor of 1 would divide the ring length by zero.
    const int iFactor = CQuorvelPeakMeterProbe::FactorFor(iSampleRate, meter.internal_sample_rate());
    // The factor is rounded: 48000 / 32001 is just under 1.5 and gives 1, which is refused, while
    // 48000 / 24000 gives 2 and passes.
    if (iFactor < 2)
        return "internal rate above two thirds of the host rate";
    long long llFloats = 0;
    for (const auto& configuration : setting.configurations())
    {
        Probe::PeakMeterConfiguration specific;
        Unpack(configuration.configuration_specific_setting(), &specific);
        // Other types have no hold window, so their hold_time is not looked at.
        if (specific.type() != Probe::PeakMeterConfiguration::HOLD_PEAK)
            continue;
        const float fValues = static_cast<float>(meter.internal_sample_rate()) * specific.hold_time();
        // Both limits are tested on the float, because converting one that is out of range to an
        // integer is undefined. A rate of 1,000 with a hold of 0.0009 s gives 0.9 values and is
        // refused.
        if (!(fValues >= 1.0f))
            return "hold window under one value";
        if (!(fValues <= static_cast<float>(kMaxProbeFloats)))
            return "hold window too long";
        // Hold windows count once per configuration, not per pair, so two configurations on the
        // same pair add two windows.
        llFloats += static_cast<long long>(fValues);
    }
    const int q = CQuorvelPeakMeterProbe::RingLengthFor(iFactor);
    if (llFloats + RingFloats(pairs, q, q, iLatency, iFactor) > kMaxProbeFloats)
        return "buffers too large";
    return nullptr;
}

const char* LoudnessFault(const std::set<ProbePair>& pairs, int iSampleRate, int iLatency)
{
    // A very low host rate can leave a block without a single sample.
    const int iBlock = CQuorvelLUFSMeterProbe::BlockSizeFor(iSampleRate);
    if (iBlock < 1)
        return "block of loudness under one sample";
    // The ring takes a whole block plus the largest feed, at the full host rate. Display points do
    // not enter this sum.
    if (RingFloats(pairs, static_cast<long long>(iBlock) + kMaxFeedFrames, 10, iLatency, 1) > kMaxProbeFloats)
        return "buffers too large";
    return nullptr;
}

const char* EqFault(const ProbeSetting& setting)
{
    Probe::EQProbe eq;
    Unpack(setting.probe_specific_setting(), &eq);
    // Missing parameters leave both frequencies at their default and are refused here too.
    if (!(eq.min_frequency() > 0.0f) || !(eq.max_frequency() > 0.0f))
        return "frequency not above 0";
    return nullptr;
}

}  // namespace

const char* ProbeSettingFault(const ProbeSetting& setting, int iSampleRate, int iLatency)
{
    // 0 passes at this point. The grabber and the oscilloscope refuse it in their own checks, and
    // the spectrum asks for at least 2.
    if (setting.display_points() < 0)
        return "negative display points";
    if (setting.display_points() > kMaxDisplayPoints)
        return "too many display points";
    if (setting.configurations_size() > kMaxConfigurations)
        return "too many configurations";
    if (!FloatsAreFinite(setting))
        return "float not finite";
    // Each known type is tried, whatever setting.type() says; at most one of them can match the
    // packed message.
    const auto& any = setting.probe_specific_setting();
    if (HasBadFloats<Probe::SampleGrabber>(any) || HasBadFloats<Probe::Oscilloscope>(any) ||
        HasBadFloats<Probe::SpectralAnalyzer>(any) || HasBadFloats<Probe::PeakMeter>(any) ||
        HasBadFloats<Probe::LUFSMeter>(any) || HasBadFloats<Probe::EQProbe>(any))
        return "float not finite";

    const bool bEq = setting.type() == Probe::Setting::EQ_PROBE;
    // As a set it counts a pair once, even when several configurations name it.
    std::set<ProbePair> pairs;
    for (const auto& configuration : setting.configurations())
    {
        const auto& specific = configuration.configuration_specific_setting();
        if (HasBadFloats<Probe::SpectralAnalyzerConfiguration>(specific) ||
            HasBadFloats<Probe::PeakMeterConfiguration>(specific))
            return "float not finite";
        if (configuration.inputs_size() == 0)
            return "configuration without inputs";
        if (configuration.channels_size() == 0 && !bEq)
            return "configuration without channels";
        for (int iPosition : configuration.inputs())
        {
            for (int iChannel : configuration.channels())
            {
                pairs.emplace(iPosition, iChannel);
                // Tested after each insertion, so the set stops at 65 entries however long the
                // input and channel lists are.
                if (pairs.size() > static_cast<std::size_t>(kMaxProbePairs))
                    return "too many (position, channel) pairs";
            }
        }
    }

    // A negative latency would be subtracted from the ring lengths and make the sum too small.
    const int iSafeLatency = std::max(0, iLatency);
    switch (setting.type())
    {
    case Probe::Setting::SPECTRAL_ANALYZER:
        return SpectrumFault(setting, pairs, iSampleRate, iSafeLatency);
    case Probe::Setting::SAMPLE_GRABBER:
        return GrabberFault(setting, pairs, iSampleRate, iSafeLatency);
    case Probe::Setting::OSCILLOSCOPE:
        return OscilloscopeFault(setting, pairs, iSampleRate, iSafeLatency);
    case Probe::Setting::PEAK_METER:
        return PeakMeterFault(setting, pairs, iSampleRate, iSafeLatency);
    case Probe::Setting::LUFS_METER:
        return LoudnessFault(pairs, iSampleRate, iSafeLatency);
    case Probe::Setting::EQ_PROBE:
        return EqFault(setting);
    // Types without a check of their own pass on the shared limits alone.
    default:
        return nullptr;
    }
}

}  // namespace Quorvel::Probes
