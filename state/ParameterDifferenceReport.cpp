/*
 * Builds a text listing that sets two values of each parameter side by side. The composing
 * function sees only a count, an identifier and callbacks, so it can run without a model.
 * ParameterDifferencesOf ties those callbacks to a real model, and the command handler calls it
 * before it considers forwarding the command.
 */
#include "state/ParameterDifferenceReport.h"

#include <cmath>

#include "Quorvel.Command.Plugin.PrintParam.pb.h"

#include "core/CQuorvelModelWithEngine.h"
#include "core/ModuleHooks.h"
#include "protocol/src/MessageHelpers.h"

namespace {

constexpr std::int32_t kNameLength = 1000;
constexpr std::int32_t kAltNameLength = 100;
constexpr float kSameValueTolerance = 0.0001f;

}  // namespace

std::vector<std::string> ComposeParameterDifferences(const ParameterDifferenceSource& source)
{
    std::vector<std::string> lines;
    lines.push_back("In plugin : " + source.productIdentifier);
    for (std::int32_t i = 0; i < source.parameterCount; ++i) {
        const std::string name = source.name(i, kNameLength);
        const std::string altName = source.altName(i, kAltNameLength);
        // The names "Ratio" and "Not Implemented" give "Not Implemented (Ratio)"; equal names are
        // printed once.
        std::string line = altName == name ? name : altName + " (" + name + ")";
        // Two infinities of the same sign also get the marker, because their difference is NaN.
        const float a = source.value(0, i);
        const float b = source.value(1, i);
        // Written so that a NaN on either side counts as a difference.
        if (!(std::fabs(a - b) < kSameValueTolerance))
            line += kParameterDiffersMarker;
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> ParameterDifferencesOf(CQuorvelModel& model)
{
    ParameterDifferenceSource source;
    source.productIdentifier = Quorvel::ModuleProductName();
    source.parameterCount = model.GetParameterCount();
    // The callbacks hold the model by reference; source is used up before this function returns.
    source.name = [&model](std::int32_t i, std::int32_t maxLength) { return model.GetParameterName(i, maxLength); };
    // The Project names the parameter first; the engine answers when it does not.
    source.altName = [&model](std::int32_t i, std::int32_t maxLength) {
        return model.GetControllerParameterName(i, maxLength);
    };
    // The order of arguments turns round here: the source takes the row first, the model the
    // parameter index.
    source.value = [&model](std::int32_t row, std::int32_t i) { return model.GetParameterValue(i, row); };
    return ComposeParameterDifferences(source);
}

void PrintParameterDifferences(CQuorvelModel* pModel)
{
    if (pModel == nullptr)
        return;
    ParameterDifferencesOf(*pModel);
    // This is no template, so the branch must compile even when the switch is off.
    if constexpr (kPrintParamReachesSubPlugins) {
        // Hosted plug-ins print theirs too; the single engine has none loaded.
        if (auto* pWithEngine = dynamic_cast<CQuorvelModelWithEngine*>(pModel))
            pWithEngine->SendToLoadedSubPlugins(
                Quorvel::Protocol::MakeEnvelope(Quorvel::Command::Plugin::PrintParam()));
    }
}
