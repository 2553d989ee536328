#pragma once
// Writes what the legacy chunk parser read into the model: every program's
// values (or the current values, for a preset chunk), the stored state, preset
// uuid and window size, the state slots and their snapshots, extended features,
// meter layouts and impulse-response data. What the model cannot hold is not
// written and raises its newer-version flag.
//
// The parser's members come from a project file: lists shorter than their
// counts, huge counts and an active state outside the slots are all bounded by
// what the model holds. Allocation failures pass to the caller.

#include <cstdint>

#include "engine/QuorvelEngineConfig.h"
#include "presets/IQuorvelPresetModel.h"
#include "state/CQuorvelLegacyChunkParser.h"

// Off in these modules, on in the switched-on tree: the sub-plug-in slots
// (the built-in processing block aside) are emptied before a load, and the
// section 10 value goes to the model.
inline constexpr bool kLegacyApplyEmptiesSubPlugins = QuorvelEngineConfig::kSwitchedOn;
inline constexpr bool kLegacyApplyUsesSection10 = QuorvelEngineConfig::kSwitchedOn;

// What a chunk names a sub-module slot it lists no identifier for (one it
// lists no map file for takes the standard map).
inline constexpr const char* kLegacyNoSubModuleId = "None";

// The one product whose parameter flags a legacy chunk sets.
inline constexpr const char* kLegacyFlagsProductName = "Pultavo 1";

// A chunk read with sub-modules (never in these modules' set-chunk) hands them
// to the slots of every program of a project chunk, or only to `targetProgram`
// when `singleProgram` is set, and to the current slots for a preset chunk;
// its external parameters go to the same programs' host positions.
void ApplyToModel(const CQuorvelLegacyChunkParser& parser, IQuorvelPresetModel& model, bool isProjectChunk,
                  bool applyBypass, bool applyParameterValues, bool applyTarnelFields, bool applySubModuleValue,
                  bool singleProgram, int32_t targetProgram, bool hostModeIs5);
