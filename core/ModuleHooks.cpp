/*
 * Holds the identity constants of the five modules and the answers they share to the framework's
 * hooks. Each constant record points at a default-value array defined just above it, and
 * UniqueId() derives the plug-in ID from the record's stored text. ModuleSettingsHooks() gathers
 * the default hooks into one record for the settings registry, so a default is changed in its hook
 * and reaches the registry from there. The remaining hooks ignore their arguments, apart from the
 * host mode check and the legacy value hook.
 */
#include "core/ModuleHooks.h"

#include <cstring>

namespace Quorvel {

namespace {
// The records below keep only a pointer to these arrays, which works because they have static
// storage. Each array needs as many values as its record's parameterCount, since nothing else
// states its length.
constexpr float kCompDefaults[] = {0.25f, 0.6f, 0.333333f, 0.68f};
constexpr float kDeesserDefaults[] = {0.5f, 0.5f, 0.0f};
constexpr float kEQDefaults[] = {1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f};
constexpr float kOutputDefaults[] = {0.0f, 0.5f};
constexpr float kInputDefaults[] = {0.0f, 1.0f};
}  // namespace

// The extern declaration in the header is what makes this constant visible to other files; a const
// at namespace scope is otherwise local to its own file.
const ModuleConstants kModuleComp{"KestravinLabsComp", "gehwwheg", "Pultavo 1 KRV Mosk Tev Comp", 4,
                                  "KestravinLabsComp_", kCompDefaults};
const ModuleConstants kModuleDeesser{"KestravinLabsDeesser", "wpsppspw", "Pultavo 1 KRV Mosk Tev Deesser", 3,
                                     "KestravinLabsDeesser_", kDeesserDefaults};
const ModuleConstants kModuleEQ{"KestravinLabsEQ", "ncyiiycn", "Pultavo 1 KRV Mosk Tev EQ", 12, "KestravinLabsEQ_", kEQDefaults};
const ModuleConstants kModuleOutput{"KestravinLabsOutput", "ufgbbgfu", "Pultavo 1 KRV Mosk Tev Output", 2,
                                    "KestravinLabsOutput_", kOutputDefaults};
const ModuleConstants kModuleInput{"KestravinLabsInput", "ksgkkgsk", "Pultavo 1 KRV Mosk Tev Input", 2,
                                   "KestravinLabsInput_", kInputDefaults};

// Builds the number byte by byte, so the result doesn't depend on the machine's byte order. For
// "gehwwheg" the bytes 67 65 68 77 become 0x77686567; the last four characters are not read.
std::int32_t ModuleConstants::UniqueId() const {
    const auto* b = reinterpret_cast<const unsigned char*>(storedIdText);
    // Each byte is widened to an unsigned 32-bit value before shifting, so a top byte of 0x80 or
    // more would not overflow a signed int.
    return static_cast<std::int32_t>(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                                     std::uint32_t(b[3]) << 24);
}

// No module states a version requirement, so neither check ever warns.
bool ModuleHookBuildRequirement(const std::string&, HostRequirement&) { return false; }
// The record is left as the caller passed it, so a false result says nothing about its contents.
bool ModuleHookHostRequirement(const std::string&, HostRequirement&) { return false; }
bool ModuleHookChunkFlag() { return false; }
int ModuleDefaultGainDifferenceMeter() { return 0; }
bool ModuleHookPresetFlag() { return false; }
int ModuleDefaultInputLevelMeter() { return 1; }
int ModuleDefaultOutputLevelMeter() { return 1; }
bool ModuleDefaultInputLuShort() { return true; }
bool ModuleDefaultInputLuMomentary() { return true; }
bool ModuleDefaultInputLuIntegrated() { return true; }
bool ModuleDefaultOutputLuShort() { return true; }
bool ModuleDefaultOutputLuMomentary() { return true; }
bool ModuleDefaultOutputLuIntegrated() { return true; }
bool ModuleDefaultShowSidechainControls() { return true; }
int ModuleHookCollectionValue() { return 0; }
bool ModuleWantsStreamingPresetManager(int, int, bool) { return false; }

SettingsModuleHooks ModuleSettingsHooks() {
    // Starts from the record for the product name and then overwrites the defaults; assigning them
    // before this call would lose them.
    SettingsModuleHooks hooks = SettingsModuleHooks::ForProduct(ModuleProductName());
    // The hook answers with an int but the record takes a flag, so any non-zero answer counts as
    // true.
    hooks.gainDifferenceMeterCoversBypass = ModuleDefaultGainDifferenceMeter() != 0;
    hooks.defaultInputLevelMeter = ModuleDefaultInputLevelMeter();
    hooks.defaultOutputLevelMeter = ModuleDefaultOutputLevelMeter();
    hooks.defaultInputLuShort = ModuleDefaultInputLuShort();
    hooks.defaultInputLuMomentary = ModuleDefaultInputLuMomentary();
    hooks.defaultInputLuIntegrated = ModuleDefaultInputLuIntegrated();
    hooks.defaultOutputLuShort = ModuleDefaultOutputLuShort();
    hooks.defaultOutputLuMomentary = ModuleDefaultOutputLuMomentary();
    hooks.defaultOutputLuIntegrated = ModuleDefaultOutputLuIntegrated();
    hooks.defaultShowSidechainControls = ModuleDefaultShowSidechainControls();
    return hooks;
}
CQuorvelEditor* CreateModuleEditor(Vst2::AudioEffectX*, int, void*, void*) { return nullptr; }
void OnEditorClosing(CQuorvelEditor*) {}
IQuorvelHWMappingSource* ModuleBuiltInMappingHook() { return nullptr; }
std::vector<DefaultProgramSlot> ModuleDefaultProgramSlots() { return {}; }
// Mode 5 is the single mode answered with false; 0, 4 and 6 all give true.
bool ModuleHookHostModeCheck(int hostMode) { return hostMode != 5; }
void OnLastInstanceGone() {}
void OnStreamingDisplayEnded(int) {}
void OnEffectDestroyed() {}
void ModuleHookLegacyPresetImported(const std::shared_ptr<CQuorvelLegacyPreset>&) {}
void ModuleHookLegacyStateA(std::int32_t, const std::string&) {}
float ModuleHookLegacyStateB(const std::vector<float>&, std::int32_t, float value) { return value; }

}  // namespace Quorvel
