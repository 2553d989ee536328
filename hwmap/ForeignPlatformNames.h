#pragma once
// Names that another firm's DSP platform (plug-in folder kind 9) gives its
// controller maps and modules. Kept here alone so they change in one place.

namespace HWMapNames {

// In the name of a loose plug-in map of that platform in the QSX folder.
inline constexpr const char* kPlatformPluginTag = "DSPPlatformPluginMap_";
// In the name of a device map of that platform, read from the device-map folder.
inline constexpr const char* kPlatformDeviceTag = "DSPPlatformDeviceMap_";
// Module-type name of the text maps for a module of that platform.
inline constexpr const char* kPlatformModuleName = "DSPPlatformModule";

// The start of the display name of a page table of that platform's own plug-ins.
inline constexpr const char* kPlatformDisplayPrefix = "DSP ";

// Loose VST3 maps in the QSX folder carry this in their names.
inline constexpr const char* kVst3MapTag = "VST3QCMap_";

}  // namespace HWMapNames
