#pragma once
// Putting a preset into the model. Loading a preset applies its whole process
// state (ApplyPresetProcessState), makes it the model's current preset, then
// leads the parameters to the preset's values and fills the state slots not yet
// visited (ApplyPresetToModel).

#include <map>
#include <string>

#include "engine/QuorvelEngineConfig.h"
#include "presets/IQuorvelPresetModel.h"
#include "presets/PresetRecord.h"

// Saved parameters in stored order become target values until the first index
// the model does not have; with extended features on, extended features the
// same way until the first index above 19 (they sit at positions 10 to 19). Every unvisited state slot gets the
// preset's uuid and a copy of its state. A preset without a state changes
// nothing.
void ApplyPresetToModel(const PresetRecord& record, IQuorvelPresetModel& model);

// The same entries become the model's default values instead (the values a
// reset goes back to), in the same order and with the same stops; nothing
// current changes. Inside the maker's host application every unvisited state
// slot also gets the preset as its state. Entries without a value are passed
// over.
void ApplyPresetAsDefaults(const PresetRecord& record, IQuorvelPresetModel& model);

void ApplyPresetProcessState(const PresetRecord& record, IQuorvelStateModel& model);

struct SubPluginCheckResult {
    bool all_loadable = false;
    std::map<std::string, std::string> pagetables;  // sub-plug-in id → page-table name
};

// Sub-plug-in hosting: off in these builds, on in the switched-on tree.
inline constexpr bool kHostsSubPlugins = QuorvelEngineConfig::kSwitchedOn;

// With hosting off: {false, no page tables}. With it on: every sub-plug-in of
// the preset's state, and of the states inside their chunks, by id to its page
// table; all_loadable until one's page table is not usable.
SubPluginCheckResult CheckPresetSubPlugins(const PresetRecord& record, const IQuorvelPresetModel& model);
