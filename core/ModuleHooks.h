#pragma once
// What each of the five modules decides for itself: its identity constants and
// the hooks the framework calls. Each final binary (a bundle, or a test
// executable) defines CurrentModule() once.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/settings/SettingsModuleHooks.h"

class IQuorvelPresetManager;
class IQuorvelHWMappingSource;
class CQuorvelLegacyPreset;

namespace Vst2 {
class AudioEffectX;
}

namespace Quorvel {

struct HostRequirement;
class CQuorvelEditor;

struct ModuleConstants {
    const char* deliverable;   // bundle name, e.g. "KestravinLabsComp"
    const char* storedIdText;  // eight bytes: the little-endian code, then the code itself
    const char* productName;   // getProductString, warning texts, legacy chunks
    int parameterCount;        // host-visible parameters
    const char* classPrefix;   // prefix of the glue class names
    const float* programDefaults;  // parameterCount values of the one program, in host order

    // VST unique ID: the first four bytes of the stored text read as little-endian.
    std::int32_t UniqueId() const;
};

extern const ModuleConstants kModuleComp;
extern const ModuleConstants kModuleDeesser;
extern const ModuleConstants kModuleEQ;
extern const ModuleConstants kModuleOutput;
extern const ModuleConstants kModuleInput;

const ModuleConstants& CurrentModule();
inline std::string ModuleProductName() { return CurrentModule().productName; }
inline int ModuleParameterCount() { return CurrentModule().parameterCount; }

// Hooks with the same answer in all five modules.
bool ModuleHookBuildRequirement(const std::string& productName, HostRequirement& record);
bool ModuleHookHostRequirement(const std::string& productName, HostRequirement& record);
bool ModuleHookChunkFlag();
int ModuleDefaultGainDifferenceMeter();
bool ModuleHookPresetFlag();
int ModuleDefaultInputLevelMeter();
int ModuleDefaultOutputLevelMeter();
bool ModuleDefaultInputLuShort();
bool ModuleDefaultInputLuMomentary();
bool ModuleDefaultInputLuIntegrated();
bool ModuleDefaultOutputLuShort();
bool ModuleDefaultOutputLuMomentary();
bool ModuleDefaultOutputLuIntegrated();
bool ModuleDefaultShowSidechainControls();
int ModuleHookCollectionValue();
bool ModuleWantsStreamingPresetManager(int kind, int streamingHostKind, bool hostModeIs5);
// The settings registry's record of this module: its product name and the
// answers of the default hooks above.
SettingsModuleHooks ModuleSettingsHooks();
// No module has an editor yet: the factory answers null.
// The model and hub are passed untyped so that module code needs none of their headers.
CQuorvelEditor* CreateModuleEditor(Vst2::AudioEffectX* effect, int hostId, void* model, void* controllable);
void OnEditorClosing(CQuorvelEditor* editor);
// The source behind a module's controller mapping, owned by the mapping it is
// handed to; no module has one.
IQuorvelHWMappingSource* ModuleBuiltInMappingHook();
// One sub-plug-in slot of the module's default program: the plug-in id, its
// page table (map file), the slot's name (custom-names text) and its saved
// data as Base64 text.
struct DefaultProgramSlot {
    std::string pluginId;
    std::string pageTable;
    std::string name;
    std::string dataBase64;
};
// The slots of the module's default program: none in any module.
std::vector<DefaultProgramSlot> ModuleDefaultProgramSlots();
// The state chunk is compressed outside the maker's host application.
bool ModuleHookHostModeCheck(int hostMode);
void OnLastInstanceGone();
void OnStreamingDisplayEnded(int streamingId);
void OnEffectDestroyed();
// Each preset a legacy preset file yields, before it is listed; no module
// looks at them.
void ModuleHookLegacyPresetImported(const std::shared_ptr<CQuorvelLegacyPreset>& preset);
// A legacy chunk's sub-module as it goes to a slot (no module looks at it),
// and each value of a legacy preset chunk on its way to its parameter (no
// module changes it).
void ModuleHookLegacyStateA(std::int32_t slot, const std::string& pluginId);
float ModuleHookLegacyStateB(const std::vector<float>& values, std::int32_t index, float value);

}  // namespace Quorvel
