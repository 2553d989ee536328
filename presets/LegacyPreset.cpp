/*
 * Fills a legacy preset with parameters, extended features and sub-modules, and writes such a
 * preset into a model. The entries sit in parallel lists of indices, values and names, which
 * InitFromModel rebuilds and the setters extend. ApplyPreset writes the program number,
 * sub-modules, stored state, parameters and extended features in that order, with the model marked
 * not ready meanwhile; ApplyParameterTargets sends the lists to the target values only. With
 * is_diff at 1 a parameter missing from the lists means the module's default. Entries that do not
 * fit the model are skipped and reported through its newer-version flag.
 */
#include "presets/LegacyPreset.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "core/ModuleHooks.h"
#include "state/ProcessStateApply.h"
#include "state/StateFamilies.h"
#include "state/StoredParameterValue.h"

namespace {

// Plug-ins whose captured states hold differences only. None of these modules
// is one of them.
constexpr std::array<std::string_view, 0> kDiffPluginIds{};

// Length limits handed to GetParameterName: the first when capturing, the second when an apply
// adds missing entries or checks a name's prefix.
constexpr int32_t kCapturedNameLength = 1000;
constexpr int32_t kAddedNameLength = 255;
constexpr int32_t kFirstExtendedFeature = 10;
constexpr int32_t kLastExtendedFeature = 19;
// Both ends are included: 19 - 10 + 1 gives ten features.
constexpr int32_t kExtendedFeatureCount = kLastExtendedFeature - kFirstExtendedFeature + 1;
constexpr float kDiffTolerance = 1e-7f;

constexpr uint32_t kPresetAppliedBits = 0x20;
constexpr uint32_t kExtendedFeaturesAppliedBits = 0x20000;

// A sub-module captured from slot i is named "SubModule" and i.
constexpr const char* kSubModuleName = "SubModule";
// The host positions' own parameters, which an apply does not release.
constexpr std::string_view kAssignablePrefix = "Assignable ";

// With the list empty this is false for every id, so InitFromModel sets is_diff to 0.
bool IsDiffPluginId(const std::string& id)
{
    return std::find(kDiffPluginIds.begin(), kDiffPluginIds.end(), id) != kDiffPluginIds.end();
}

// The three lists stay parallel; an index is recorded once.
void Record(std::vector<int32_t>& indices, std::vector<float>& values, std::vector<std::string>& names,
            int32_t index, const std::string& name, float value)
{
    // A repeated index overwrites its entry in place: recording 3, 1, 3 leaves the indices 3, 1
    // with the latest value and name at position 0.
    const auto it = std::find(indices.begin(), indices.end(), index);
    if (it != indices.end()) {
        const auto k = static_cast<std::size_t>(it - indices.begin());
        values[k] = value;
        names[k] = name;
        return;
    }
    indices.push_back(index);
    values.push_back(value);
    names.push_back(name);
}

bool Contains(const std::vector<int32_t>& indices, int32_t index)
{
    return std::find(indices.begin(), indices.end(), index) != indices.end();
}

}  // namespace

// Gives 0 for an index outside the module or a module without program defaults, so callers need
// not check the index first.
float ModuleDefaultParameterValue(int32_t index)
{
    const Quorvel::ModuleConstants& module = Quorvel::CurrentModule();
    if (index < 0 || index >= module.parameterCount || !module.programDefaults)
        return 0.0f;
    return module.programDefaults[index];
}

CQuorvelLegacyPreset::CQuorvelLegacyPreset(std::string pluginName, std::string pluginId, std::string pluginVersion,
                                           std::string presetName, std::vector<std::string> tags,
                                           std::string description, IQuorvelPresetModel* pModel)
    : plugin_name(std::move(pluginName)),
      plugin_id(std::move(pluginId)),
      plugin_version(std::move(pluginVersion)),
      model(pModel)
{
    metadata.name = std::move(presetName);
    metadata.tags = std::move(tags);
    metadata.description = std::move(description);
}

void CQuorvelLegacyPreset::InitFromModel(IQuorvelPresetModel* pModel)
{
    // The pointer is replaced before the null check: a null model detaches the preset but leaves
    // its earlier lists as they were.
    model = pModel;
    if (!model)
        return;
    plugin_id = ModuleFourCharacterId();
    plugin_name = Quorvel::ModuleProductName();
    plugin_version = kLegacyPresetVersionText;
    // Must be set before the captures below, which read it to decide what to leave out.
    is_diff = IsDiffPluginId(plugin_id) ? 1 : 0;
    CaptureParameters();
    if (model->IsMultiModule())
        CaptureExtendedFeatures();
    if (kLegacyPresetHandlesSubModules)
        CaptureSubModules();
    collection = model->GetProjectCollectionId();
}

void CQuorvelLegacyPreset::CaptureParameters()
{
    if (!model)
        return;
    parameter_indices.clear();
    parameter_values.clear();
    parameter_names.clear();
    for (int32_t i = 0; i < model->GetNumParameters(); ++i) {
        const float fDefault = ModuleDefaultParameterValue(i);
        // Skipped parameters leave gaps, so a position in the lists is not a parameter number:
        // with 0 and 1 at their defaults, parameter 2 can be the first entry.
        if (is_diff == 1 && std::fabs(model->GetParameterValue(i) - fDefault) < kDiffTolerance)
            continue;
        parameter_values.push_back(fDefault);
        parameter_names.push_back(model->GetParameterName(i, kCapturedNameLength));
        parameter_indices.push_back(i);
    }
}

void CQuorvelLegacyPreset::CaptureExtendedFeatures()
{
    if (!model)
        return;
    extended_indices.clear();
    extended_values.clear();
    extended_names.clear();
    // Features 10 to 19 land at positions 0 to 9 without gaps, an order ApplyExtendedFeatures
    // relies on when it fills in defaults.
    for (int32_t i = kFirstExtendedFeature; i <= kLastExtendedFeature; ++i) {
        extended_indices.push_back(i);
        extended_values.push_back(model->GetExtendedFeatureValue(i));
        extended_names.push_back(model->GetExtendedFeatureName(i));
    }
}

void ApplyLegacySubModule(IQuorvelPresetModel& model, int32_t slot, const std::string& pluginId,
                          const std::string& mapFile, const std::string& names, const std::string& chunk)
{
    if (slot < 0 || slot >= model.GetNumSubPluginSlots())
        return;
    ApplySubPlugin(SubPluginRecord(slot, pluginId, mapFile, chunk), model);
    model.SetSubModuleNames(slot, names);
}

void CQuorvelLegacyPreset::CaptureSubModules(const std::vector<Quorvel::DefaultProgramSlot>& slots)
{
    // Cleared before the is_diff check, so a differences-only preset ends with no sub-modules, not
    // with those of an earlier capture.
    sub_modules.clear();
    if (is_diff == 1)
        return;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const Quorvel::DefaultProgramSlot& slot = slots[i];
        const auto index = static_cast<int32_t>(i);
        // A sub-module is itself a preset, here only a carrier of data: its model is null, so
        // calling ApplyPreset on it would return at once.
        CQuorvelLegacyPreset sub(kSubModuleName + std::to_string(index), slot.pluginId, "", "", {}, "", nullptr);
        sub.map_file = slot.pageTable;
        sub.SetCustomNames(slot.name);
        // The chunk text as it stands: the slot keeps it as Base64 text.
        sub.stored_state = slot.dataBase64;
        // This index, not the number in the name, picks the slot when the preset is applied.
        sub.sub_plug_index = index;
        sub_modules.push_back(std::move(sub));
    }
}

void CQuorvelLegacyPreset::SetParameter(int32_t index, const std::string& name, float value)
{
    Record(parameter_indices, parameter_values, parameter_names, index, name, value);
}

void CQuorvelLegacyPreset::SetExtendedFeature(int32_t index, const std::string& name, float value)
{
    Record(extended_indices, extended_values, extended_names, index, name, value);
}

void CQuorvelLegacyPreset::AddSubModule(const CQuorvelLegacyPreset& subModule)
{
    // Adds a copy without looking for duplicates. Two entries for one slot are both applied in
    // list order, so the later one is written last.
    sub_modules.push_back(subModule);
}

void CQuorvelLegacyPreset::SetCustomNames(const std::string& text)
{
    custom_names.clear();
    const std::string_view separator(kCustomNamesSeparator);
    std::string_view rest(text);
    // The separator must not be empty: find would then match at 0 each time and the loop would
    // never end.
    for (std::size_t at = rest.find(separator); at != std::string_view::npos; at = rest.find(separator)) {
        custom_names.emplace_back(rest.substr(0, at));
        rest.remove_prefix(at + separator.size());
    }
    // The rest after the last separator is kept even when empty, so two separators give three
    // names and an empty text gives one empty name.
    custom_names.emplace_back(rest);
}

std::string CQuorvelLegacyPreset::JoinCustomNames() const
{
    const std::string separator(kCustomNamesSeparator);
    std::string joined;
    for (const std::string& name : custom_names)
        joined += name + separator;
    // Covers no names and a single empty name, where there is nothing but at most one separator.
    // It also keeps the subtraction below from wrapping.
    if (joined.size() <= separator.size())
        return {};
    joined.resize(joined.size() - separator.size());
    return joined;
}

float CQuorvelLegacyPreset::RecordedOrDefault(int32_t index) const
{
    const auto it = std::find(parameter_indices.begin(), parameter_indices.end(), index);
    if (it == parameter_indices.end())
        return ModuleDefaultParameterValue(index);
    return StoredParameterValue(parameter_values[static_cast<std::size_t>(it - parameter_indices.begin())],
                                ModuleDefaultParameterValue(index));
}

void CQuorvelLegacyPreset::ApplyPreset(int32_t source)
{
    if (!model)
        return;
    // Off until the last line of this method, so the engine is not told the preset is ready while
    // only part of it is written.
    model->SetEnginePresetReady(false);
    // The same condition is asked again below to release the hold. Change both together, or the
    // engine may stay held.
    if (kLegacyPresetAppliesExternalParameters || model->HasEngineCarryOverState())
        model->SetEngineHold(true);
    model->SetPresetAppliedFlagA(false);
    model->SetPresetAppliedFlagB(false);
    model->SetProgramNumber(program_number);
    if constexpr (kLegacyPresetHandlesSubModules)
        ApplySubModules();
    // The circuit model's state goes in before the values, and a model that
    // keeps a handed-over state until it is committed loads it here too.
    if (!stored_state.empty()) {
        // The scope object lives to the end of this block and so covers both the set and the
        // commit.
        const StoredStateLoadScope scope(*model);
        model->SetStoredState(stored_state);
        model->CommitStoredState();
    }

    bool bMismatch = !ApplyParameters(source);
    if constexpr (kLegacyPresetAppliesExternalParameters)
        ApplyExternalParameters();
    // Both flags go up before the notice, so whoever handles it finds them set.
    model->SetPresetAppliedFlagA(true);
    model->SetPresetAppliedFlagB(true);
    model->NotifyChange(kPresetAppliedBits);
    if (kLegacyPresetAppliesExternalParameters || model->HasEngineCarryOverState()) {
        model->SuspendEngine();
        model->SetEngineHold(false);
    }

    // Called on its own, not joined to the earlier result, so the extended features are written
    // even when a parameter did not fit.
    if (!ApplyExtendedFeatures())
        bMismatch = true;
    // Written on every apply, so a preset that fits clears a flag left by an earlier one.
    model->SetSavedWithNewerVersion(bMismatch);
    model->SetEnginePresetReady(true);
}

// False when an entry did not fit the model.
bool CQuorvelLegacyPreset::ApplyParameters(int32_t source)
{
    if (is_diff == 1) {
        // Goes over the model's parameters, not the entries: unlisted ones go back to their
        // defaults, and recorded indices outside the model are never reached, hence the plain true
        // below.
        for (int32_t j = 0; j < model->GetNumParameters(); ++j) {
            const float value = RecordedOrDefault(j);
            model->BeginParameterEdit(j);
            model->SetParameterBySource(j, source, value);
            model->EndParameterEdit(j);
        }
        return true;
    }

    // An older preset with fewer parameters keeps the current values of the
    // ones it does not know. An index it already records keeps its value.
    const int32_t iCount = model->GetNumParameters();
    // Starts at the number of entries: with indices 0 and 3 in a model of four, 2 is added and 3
    // is already there. The added entries stay in the preset, so a later apply writes these same
    // values again.
    for (auto v = static_cast<int32_t>(parameter_indices.size()); v < iCount; ++v) {
        if (Contains(parameter_indices, v))
            continue;
        parameter_indices.push_back(v);
        parameter_values.push_back(model->GetEngineParameterValue(v));
        parameter_names.push_back(model->GetParameterName(v, kAddedNameLength));
    }

    bool bFits = true;
    for (std::size_t k = 0; k < parameter_indices.size(); ++k) {
        const int32_t p = parameter_indices[k];
        // Both the position and the index must be inside the model. A bad entry is skipped and the
        // rest still go in.
        if (static_cast<int64_t>(k) >= model->GetNumParameters() || p < 0 || p >= model->GetNumParameters()) {
            bFits = false;
            continue;
        }
        model->BeginParameterEdit(p);
        model->SetParameterBySource(p, source, StoredParameterValue(parameter_values[k], ModuleDefaultParameterValue(p)));
        model->EndParameterEdit(p);
    }
    return bFits;
}

void CQuorvelLegacyPreset::ApplySubModules()
{
    for (const CQuorvelLegacyPreset& sub : sub_modules)
        ApplyLegacySubModule(*model, sub.sub_plug_index, sub.plugin_id, sub.map_file, sub.JoinCustomNames(),
                             sub.stored_state);
    model->SetCollectionId(collection);
}

void CQuorvelLegacyPreset::ApplyExternalParameters()
{
    for (const auto& [external, internal] : external_parameters)
        model->SetExternalParameter(external, internal);
    for (int32_t i = 0; i < model->GetNumParameters(); ++i)
        if (model->GetParameterName(i, kAddedNameLength).rfind(kAssignablePrefix, 0) != 0)
            model->ReleaseParameter(i);
}

bool CQuorvelLegacyPreset::ApplyExtendedFeatures()
{
    // Without extended features in the model, the preset fits only if it lists none.
    if (!model->IsMultiModule())
        return extended_indices.empty();

    bool bFits = true;
    std::size_t applied = 0;
    for (std::size_t k = 0; k < extended_indices.size(); ++k) {
        if (k >= static_cast<std::size_t>(kExtendedFeatureCount)) {
            bFits = false;
            break;
        }
        model->SetExtendedFeatureValue(extended_indices[k], extended_values[k], false);
        ++applied;
    }
    // Three entries applied means features 13 to 19 take the model's defaults. This counts
    // entries, so it expects them to run from 10 upwards in order.
    for (auto i = kFirstExtendedFeature + static_cast<int32_t>(applied); i <= kLastExtendedFeature; ++i)
        model->SetExtendedFeatureValue(i, model->GetExtDefault(i), false);
    // One notice after all ten writes, listed and default together.
    model->NotifyChange(kExtendedFeaturesAppliedBits);
    return bFits;
}

void CQuorvelLegacyPreset::ApplyParameterTargets()
{
    if (!model)
        return;
    if (is_diff == 1) {
        for (int32_t i = 0; i < model->GetNumParameters(); ++i)
            model->SetTargetParameterValue(i, RecordedOrDefault(i));
    } else {
        // Unlike ApplyParameters, nothing is added for missing parameters: their targets stay as
        // they are, and entries that do not fit are dropped without a report.
        for (std::size_t k = 0; k < parameter_indices.size(); ++k) {
            if (static_cast<int64_t>(k) >= model->GetNumParameters())
                break;
            const int32_t p = parameter_indices[k];
            if (p >= 0 && p < model->GetNumParameters())
                model->SetTargetParameterValue(p, StoredParameterValue(parameter_values[k], ModuleDefaultParameterValue(p)));
        }
    }
    if (!model->IsMultiModule())
        return;
    // At most ten entries are sent, and the remaining features get no default here.
    const std::size_t n = std::min<std::size_t>(extended_indices.size(), kExtendedFeatureCount);
    for (std::size_t k = 0; k < n; ++k)
        model->SetTargetExtendedFeatureValue(extended_indices[k], extended_values[k]);
}

void CQuorvelLegacyMultistate::Load(IQuorvelPresetModel* pModel)
{
    // Set before InitFromModel, which returns early on a null model; the default mark and the
    // emptied data hold in that case too.
    is_default = true;
    state_data.clear();
    InitFromModel(pModel);
}
