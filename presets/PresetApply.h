#pragma once
// Putting a preset into the model. Loading a preset applies its whole process
// state (ApplyPresetProcessState), makes it the model's current preset, then
// leads the parameters to the preset's values and fills the state slots not yet
// visited (ApplyPresetToModel).

#include <map>
#include <string>

#include "presets/IQuorvelPresetModel.h"
#include "presets/PresetRecord.h"

// Saved parameters in stored order become target values until the first index
// the model does not have; with extended features on, extended features the
// same way until the first index above 9. Every unvisited state slot gets the
// preset's uuid and a copy of its state. A preset without a state changes
// nothing.
void ApplyPresetToModel(const PresetRecord& record, IQuorvelPresetModel& model);

void ApplyPresetProcessState(const PresetRecord& record, IQuorvelStateModel& model);

struct SubPluginCheckResult {
    bool all_loadable = false;
    std::map<std::string, std::string> pagetables;  // sub-plug-in id → page-table name
};

// These builds host no sub-plug-ins: {false, no page tables}.
SubPluginCheckResult CheckPresetSubPlugins(const PresetRecord& record, const IQuorvelPresetModel& model);
