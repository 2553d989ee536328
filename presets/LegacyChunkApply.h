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

#include "presets/IQuorvelPresetModel.h"
#include "state/CQuorvelLegacyChunkParser.h"

// Off in these modules: sub-plug-in slots are not emptied before a load, and
// the section 10 value goes nowhere.
inline constexpr bool kLegacyApplyEmptiesSubPlugins = false;
inline constexpr bool kLegacyApplyUsesSection10 = false;

// The one product whose parameter flags a legacy chunk sets.
inline constexpr const char* kLegacyFlagsProductName = "Pultavo 1";

// `singleProgram` and `targetProgram` belong to the sub-module road, which
// these modules never take.
void ApplyToModel(const CQuorvelLegacyChunkParser& parser, IQuorvelPresetModel& model, bool isProjectChunk,
                  bool applyBypass, bool applyParameterValues, bool applyTarnelFields, bool applySubModuleValue,
                  bool singleProgram, int32_t targetProgram, bool hostModeIs5);
