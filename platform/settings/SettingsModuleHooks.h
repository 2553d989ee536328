#pragma once
// What the settings registry needs of the module it runs in. The registry is
// built once for all five modules, so the plug-in core hands it the module's
// product name, constants and hooks in this record instead of the registry
// calling module functions by name.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/QuorvelPlatformConfig.h"

class CQuorvelSettings;

// Build switches of the two optional setting groups, the preset collection's
// (scope 2) and the controller platform's DAW control (scope 3): off in all
// five modules, on in the switched-on tree.
inline constexpr bool kDefinePresetCollectionSettings = QuorvelPlatformConfig::kSwitchedOn;
inline constexpr bool kDefineDawFeaturesSetting = QuorvelPlatformConfig::kSwitchedOn;

struct SettingsModuleHooks {
  std::string productName;

  int32_t defaultWindowWidth = 800;
  int32_t defaultWindowHeight = 24 + 413;  // title bar + view

  std::vector<int32_t> defaultLockedPluginParameters;    // ModuleDefaultLockedPluginParameters
  std::vector<int32_t> defaultLockedExtendedParameters;  // ModuleDefaultLockedExtendedParameters
  bool gainDifferenceMeterCoversBypass = false;          // ModuleDefaultGainDifferenceMeter
  int32_t defaultInputLevelMeter = 1;                    // ModuleDefaultInputLevelMeter
  int32_t defaultOutputLevelMeter = 1;                   // ModuleDefaultOutputLevelMeter
  bool defaultInputLuMomentary = true;
  bool defaultInputLuShort = true;
  bool defaultInputLuIntegrated = true;
  bool defaultOutputLuMomentary = true;
  bool defaultOutputLuShort = true;
  bool defaultOutputLuIntegrated = true;
  bool defaultShowSidechainControls = true;  // ModuleDefaultShowSidechainControls

  // ModuleHookSettingsInit: called once during construction; may be empty.
  std::function<void(CQuorvelSettings&)> settingsInit;
  // SetPluginFormatType: stores the process-wide plug-in format; may be empty.
  std::function<void(int32_t)> setPluginFormatType;
  // The process-wide sidechain flag (g_bSidechainSupportEnabled); null reads as set.
  const std::atomic<bool>* sidechainSupportEnabled = nullptr;

  // The values every one of the five modules uses, under the given product name.
  static SettingsModuleHooks ForProduct(std::string name) {
    SettingsModuleHooks hooks;
    hooks.productName = std::move(name);
    return hooks;
  }
};
