#pragma once
// Diagnostic listing of the parameters whose edit value (value source 0) and
// host-side value (value source 1) differ. These builds write it nowhere.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/QuorvelEngineConfig.h"

class CQuorvelModel;

// The command goes on to every loaded sub-plug-in (off in these modules).
inline constexpr bool kPrintParamReachesSubPlugins = QuorvelEngineConfig::kSwitchedOn;

constexpr const char* kParameterDiffersMarker = " <--------------------------- differs!";

// What the report reads of a model; it changes nothing.
struct ParameterDifferenceSource {
    std::string productIdentifier;
    std::int32_t parameterCount = 0;
    std::function<std::string(std::int32_t index, std::int32_t maxLength)> name;
    std::function<std::string(std::int32_t index, std::int32_t maxLength)> altName;
    // Value table row (0 or 1) entry `index`; -1 outside the parameter count.
    std::function<float(std::int32_t row, std::int32_t index)> value;
};

// "In plugin : <product>", then one line per parameter: its label (the name,
// or "<alt name> (<name>)" when the second name differs) and the marker when
// the two rows are 0.0001 or more apart, or not comparable (NaN).
std::vector<std::string> ComposeParameterDifferences(const ParameterDifferenceSource& source);

// The listing of one model: names from the model, second names from its
// Project or else its engine ("Not Implemented" from the single engine, empty
// without an engine), rows 0 and 1 of its value table, the module's product
// name as identifier.
std::vector<std::string> ParameterDifferencesOf(CQuorvelModel& model);

// The handler of the PrintParam command (ProjectCommandHandlers::m_pOnPrintParam):
// composes the listing, in these builds writes it nowhere, and with the switch
// on passes the command to every loaded sub-plug-in.
void PrintParameterDifferences(CQuorvelModel* pModel);
