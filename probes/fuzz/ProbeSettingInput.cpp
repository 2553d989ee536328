/*
 * Takes raw bytes through the life of a probe. The bytes become a setting, and for each rate in
 * kFuzzRates a fresh metering tries to add it; an accepted probe is fed, read, set again, reset,
 * fed, read and destroyed. No result is returned or compared, so a problem shows only as a crash
 * or a sanitizer report.
 */
#include "probes/fuzz/ProbeSettingInput.h"

#include <cmath>
#include <string>
#include <vector>

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include "probes/ProbeValidation.h"
#include "probes/QuorvelProbes.h"

namespace Quorvel::Probes {

namespace {

// Replaces the parser's default error output, because wire-form input normally fails the text
// parse that is tried first.
class SilentErrors final : public google::protobuf::io::ErrorCollector
{
public:
    void AddError(int, google::protobuf::io::ColumnNumber, const std::string&) override {}
};

void FeedBlocks(CQuorvelSignalMetering& metering, int iBlocks)
{
    constexpr int kFrames = 1024;
    std::vector<float> left(kFrames), right(kFrames);
    // Left is a steady sine. Right is silent except for a 1.0 at each multiple of 97, which makes
    // 11 impulses in 1024 frames (0, 97, up to 970).
    for (int i = 0; i < kFrames; ++i)
    {
        left[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(0.05 * i));
        right[static_cast<std::size_t>(i)] = i % 97 == 0 ? 1.0f : 0.0f;
    }
    float* apBuffers[2] = {left.data(), right.data()};
    for (int k = 0; k < iBlocks; ++k)
    {
        metering.FeedProbes(apBuffers, Quorvel::Data::Probe::Configuration::INPUT, 2, kFrames);
        metering.FeedProbes(apBuffers, Quorvel::Data::Probe::Configuration::SIDECHAIN, 1, kFrames);
        metering.FeedProbes(apBuffers, Quorvel::Data::Probe::Configuration::OUTPUT, 2, kFrames);
    }
}

}  // namespace

bool ParseProbeSettingInput(const std::uint8_t* pData, std::size_t uSize, ProbeSetting* pSetting)
{
    const std::string bytes(reinterpret_cast<const char*>(pData), uSize);
    google::protobuf::TextFormat::Parser parser;
    SilentErrors errors;
    parser.RecordErrorsTo(&errors);
    if (parser.ParseFromString(bytes, pSetting))
        return true;
    // A failed text parse can leave the fields it had already read, so they are dropped before the
    // same bytes are tried as wire form.
    pSetting->Clear();
    return pSetting->ParseFromString(bytes);
}

void RunProbeSettingInput(const std::uint8_t* pData, std::size_t uSize)
{
    ProbeSetting setting;
    if (!ParseProbeSettingInput(pData, uSize, &setting))
        return;
    for (int iRate : kFuzzRates)
    {
        CQuorvelSignalMetering metering(6, 6);
        metering.SetProbeFactory(&CreateQuorvelProbe);
        metering.SetProbeValidator(&IsValidProbeSetting);
        metering.SetMeteringSampleRate(iRate);
        const int iId = metering.AddProbe(setting);
        // A refusal at one rate does not end the run; the next rate still gets its try.
        if (iId < 0)
            continue;
        FeedBlocks(metering, 3);
        metering.GetProbeData(iId);
        // Sets the same setting on a probe that has already been fed, which takes another way in
        // than AddProbe.
        metering.SetProbe(iId, setting);
        metering.ResetProbe(iId);
        FeedBlocks(metering, 2);
        metering.GetProbeData(iId);
        metering.DestroyProbe(iId);
    }
}

}  // namespace Quorvel::Probes
