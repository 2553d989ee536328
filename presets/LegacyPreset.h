#pragma once
// A preset in the form older versions wrote: parallel lists of parameter
// indices, values and names, optional extended features, external parameters
// and hosted sub-modules. CQuorvelLegacyMultistate is the same for one state
// of an old multi-state project chunk.
//
// Plain data with member operations; each object is used by one thread at a
// time. `model` is not owned and must outlive every call that uses it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/ModuleHooks.h"
#include "engine/QuorvelEngineConfig.h"
#include "presets/IQuorvelPresetModel.h"
#include "presets/PresetRecord.h"

// Build switches, off in these modules (sub-modules are read from files but
// never captured nor handed to the model, external parameters are kept but
// never applied) and on in the switched-on tree: a capture records the
// sub-modules of the module's default program and an apply brings the
// model's slots in line with the preset's sub-modules and takes its
// collection; an apply holds the engine throughout, hands the external
// parameters to the model's host map and releases the parameters.
inline constexpr bool kLegacyPresetHandlesSubModules = QuorvelEngineConfig::kSwitchedOn;
inline constexpr bool kLegacyPresetAppliesExternalParameters = QuorvelEngineConfig::kSwitchedOn;

// Slot `slot` takes a legacy sub-module: the plug-in with its chunk (the
// slot's pending chunk when the plug-in cannot be had), and its names. A
// slot outside the model's is left alone.
void ApplyLegacySubModule(IQuorvelPresetModel& model, int32_t slot, const std::string& pluginId,
                          const std::string& mapFile, const std::string& names, const std::string& chunk);

// The version text a capture records.
inline constexpr const char* kLegacyPresetVersionText = "2.6.10";
// Separates the names of a custom-names text.
inline constexpr const char* kCustomNamesSeparator = " ### ";

// Value i of the module's default program; 0 for an index the module does not have.
float ModuleDefaultParameterValue(int32_t index);

class CQuorvelLegacyPreset {
public:
    CQuorvelLegacyPreset() = default;
    CQuorvelLegacyPreset(std::string pluginName, std::string pluginId, std::string pluginVersion,
                         std::string presetName, std::vector<std::string> tags, std::string description,
                         IQuorvelPresetModel* pModel);

    // The module's identity and its default values (never the current ones).
    void InitFromModel(IQuorvelPresetModel* pModel);
    void CaptureParameters();
    // Positions 10 to 19.
    void CaptureExtendedFeatures();
    // One sub-module per slot of the module's default program; none for a
    // diff preset.
    void CaptureSubModules() { CaptureSubModules(Quorvel::ModuleDefaultProgramSlots()); }
    void CaptureSubModules(const std::vector<Quorvel::DefaultProgramSlot>& slots);

    // A second call for one index replaces that entry in place.
    void SetParameter(int32_t index, const std::string& name, float value);
    void SetExtendedFeature(int32_t index, const std::string& name, float value);
    void AddSubModule(const CQuorvelLegacyPreset& subModule);

    // Splits at every separator; an empty text gives one empty name.
    void SetCustomNames(const std::string& text);
    // Empty for no names and for a single empty name.
    std::string JoinCustomNames() const;

    // Applies the values under value source `source` through `model`.
    // A full preset that records fewer parameters than the model has gains the
    // missing ones with the engine's current values first. What does not fit
    // the model is dropped and sets the newer-version flag.
    void ApplyPreset(int32_t source);
    // The values as the model's target values; run after ApplyPreset.
    void ApplyParameterTargets();

    int32_t is_diff = 0;
    std::string plugin_name;
    std::string plugin_id;
    std::string plugin_version;
    IQuorvelPresetModel* model = nullptr;
    std::string stored_state;
    std::vector<std::string> parameter_names;
    std::vector<float> parameter_values;
    std::vector<int32_t> parameter_indices;
    std::vector<CQuorvelLegacyPreset> sub_modules;
    std::map<int32_t, int32_t> external_parameters;
    std::string map_file;
    std::vector<std::string> custom_names;
    int32_t sub_plug_index = -1;
    int32_t collection = -1;
    std::vector<int32_t> extended_indices;
    std::vector<float> extended_values;
    std::vector<std::string> extended_names;
    PresetMetadataRecord metadata;
    bool bypass = false;
    int32_t program_count = -1;
    int32_t parameter_count = -1;
    int32_t program_number = -1;

private:
    // The module default of parameter j, or the recorded value when one is.
    float RecordedOrDefault(int32_t index) const;
    bool ApplyParameters(int32_t source);
    bool ApplyExtendedFeatures();
    void ApplySubModules();
    void ApplyExternalParameters();
};

class CQuorvelLegacyMultistate : public CQuorvelLegacyPreset {
public:
    // A state of the module's defaults.
    void Load(IQuorvelPresetModel* pModel);

    std::string state_data;
    bool is_default = false;
};
