#pragma once
// A legacy preset in today's forms: a process state, a snapshot, a preset
// record; and applying one to the model. None of them fails: what the legacy
// preset does not record takes the module's default program values.

#include <memory>

#include "presets/LegacyPreset.h"
#include "presets/PresetRecord.h"
#include "state/records/SnapshotRecord.h"

// One parameter per host-visible parameter of the module, in index order;
// extended features only when the model has them switched on (`pModel` may be
// null: off). Marked as translated from the old format.
std::unique_ptr<ProcessStateRecord> LegacyPresetToProcessState(const CQuorvelLegacyPreset& preset,
                                                               const IQuorvelPresetModel* pModel);
// The process state above and the preset's uuid.
std::unique_ptr<SnapshotRecord> NewSnapshotFromPreset(const CQuorvelLegacyPreset& preset,
                                                      const IQuorvelPresetModel* pModel);
// The model's current state; none without a model.
std::unique_ptr<SnapshotRecord> NewSnapshotFromModel(const IQuorvelPresetModel* pModel);
// Category 0 whatever the legacy preset holds; a test preset is listed in the
// test collection.
std::unique_ptr<PresetRecord> PresetRecordFromLegacy(const CQuorvelLegacyPreset& preset,
                                                     const IQuorvelPresetModel* pModel);
// Binds the preset to the model, applies it as the host would set it and leads
// the target values to it; `setCurrent` also makes it the current preset.
// The program number is the preset's in both cases.
void ApplyLegacyPresetToModel(CQuorvelLegacyPreset& preset, IQuorvelPresetModel* pModel, bool setCurrent);
