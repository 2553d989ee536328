/*
 * Turns a legacy preset's parallel lists into today's records, and applies such a preset to a live
 * model. The snapshot and the preset record both take their parameters from the one process-state
 * conversion, so a rule changed there shows in both. That conversion walks the module's parameters
 * and not the recorded list, which is how gaps get defaults and indices the module lacks fall
 * away. Applying takes another path: the preset is bound to the model and its own methods run in a
 * fixed order.
 */
#include "presets/LegacyPresetConvert.h"

#include <algorithm>

#include "core/ModuleHooks.h"
#include "state/ProcessStateCapture.h"

namespace {

// The host's value source.
constexpr int32_t kHostValueSource = 1;

// Position of the entry for `index`: the last one of a diff preset, else the
// first; size() when there is none.
std::size_t EntryFor(const CQuorvelLegacyPreset& preset, int32_t index)
{
    const auto& indices = preset.parameter_indices;
    if (preset.is_diff == 1) {
        const auto it = std::find(indices.rbegin(), indices.rend(), index);
        // A reverse iterator's distance to rend() is one more than the forward position. With
        // indices {1, 1} the search for 1 stops at once on the last entry, rend() - it is 2, and
        // the result is 1; the full-preset search below gives 0 for the same list.
        return it == indices.rend() ? indices.size() : static_cast<std::size_t>(indices.rend() - it - 1);
    }
    return static_cast<std::size_t>(std::find(indices.begin(), indices.end(), index) - indices.begin());
}

// The preset's lists are parallel by agreement and may differ in length, so a position found in
// one list is checked against the list being read.
template <typename T>
T At(const std::vector<T>& list, std::size_t k, T fallback)
{
    return k < list.size() ? list[k] : fallback;
}

}  // namespace

std::unique_ptr<ProcessStateRecord> LegacyPresetToProcessState(const CQuorvelLegacyPreset& preset,
                                                               const IQuorvelPresetModel* pModel)
{
    const int32_t iVisible = Quorvel::ModuleParameterCount();
    auto state = std::make_unique<ProcessStateRecord>();
    state->processDetails = std::make_unique<ProcessDetailsRecord>();
    ProcessDetailsRecord& details = *state->processDetails;
    details.active_program = -1;
    details.stored_state = preset.stored_state;
    // A recorded count equal to the module's gives 0, and a different one gives the module's
    // count: with four parameters, 4 yields 0 while 3 and the unset -1 yield 4.
    details.num_params = preset.parameter_count == iVisible ? 0 : iVisible;
    details.bypass = preset.bypass;

    for (int32_t j = 0; j < iVisible; ++j) {
        const std::size_t k = EntryFor(preset, j);
        if (k < preset.parameter_indices.size())
            details.parameters.emplace_back(j, At(preset.parameter_names, k, std::string()),
                                            At(preset.parameter_values, k, ModuleDefaultParameterValue(j)));
        else
            details.parameters.emplace_back(j, std::string(), ModuleDefaultParameterValue(j));
    }

    if (pModel && pModel->IsExtendedFeaturesOn()) {
        // Engaged even when the preset records no features, so an empty list stays distinct from
        // an absent one, which stands for features switched off.
        state->extendedFeatures.emplace();
        for (std::size_t k = 0; k < preset.extended_indices.size(); ++k)
            state->extendedFeatures->emplace_back(preset.extended_indices[k],
                                                  At(preset.extended_names, k, std::string()),
                                                  At(preset.extended_values, k, 0.0f));
    }
    details.translated_from_old_format = true;
    return state;
}

std::unique_ptr<SnapshotRecord> NewSnapshotFromPreset(const CQuorvelLegacyPreset& preset,
                                                      const IQuorvelPresetModel* pModel)
{
    auto snapshot = std::make_unique<SnapshotRecord>();
    snapshot->processState = LegacyPresetToProcessState(preset, pModel);
    snapshot->presetUuid = preset.metadata.uuid;
    return snapshot;
}

std::unique_ptr<SnapshotRecord> NewSnapshotFromModel(const IQuorvelPresetModel* pModel)
{
    if (!pModel)
        return nullptr;
    auto snapshot = std::make_unique<SnapshotRecord>();
    SnapshotFromModel(*snapshot, *pModel);
    return snapshot;
}

std::unique_ptr<PresetRecord> PresetRecordFromLegacy(const CQuorvelLegacyPreset& preset,
                                                     const IQuorvelPresetModel* pModel)
{
    auto record = std::make_unique<PresetRecord>();
    record->plugin_metadata.id = preset.plugin_id;
    record->plugin_metadata.name = preset.plugin_name;
    record->plugin_metadata.version = preset.plugin_version;

    const PresetMetadataRecord& legacy = preset.metadata;
    PresetDescriptor& metadata = record->preset_metadata;
    metadata.m_sUuid = legacy.uuid;
    metadata.m_bUserPreset = legacy.user_preset;
    metadata.m_sName = legacy.name;
    metadata.m_sDescription = legacy.description;
    metadata.m_setTags = std::set<std::string>(legacy.tags.begin(), legacy.tags.end());
    // Looks at the set filled just above, so the tags have to be converted first.
    metadata.m_sCollection = HasTestPresetTag(metadata.m_setTags) ? legacy.test_collection : legacy.collection;
    metadata.m_sImageKey = legacy.image_key;
    metadata.m_fRank = legacy.rank;
    metadata.m_iColour = legacy.color;
    metadata.m_iCategory = 0;

    record->process_state = LegacyPresetToProcessState(preset, pModel);
    return record;
}

void ApplyLegacyPresetToModel(CQuorvelLegacyPreset& preset, IQuorvelPresetModel* pModel, bool setCurrent)
{
    if (!pModel)
        return;
    // Bound first because the preset's methods work through this pointer. It stays set after the
    // call.
    preset.model = pModel;
    preset.ApplyPreset(kHostValueSource);
    preset.ApplyParameterTargets();
    if (setCurrent)
        pModel->SetCurrentPresetUuid(preset.metadata.uuid);
    pModel->SetProgramNumber(preset.program_number);
}
