#include "core/CQuorvelVersion.h"

#include <atomic>
#include <cstdio>

#include "core/ModuleHooks.h"

namespace Quorvel {

namespace {
// 0 (VST2) from load on, never an unset -1: metadata filled before the first
// instance names VST2 too, and leaves the format off the wire as every state
// and preset saved so far does.
std::atomic<int> g_iPluginFormatType{0};
}

int GetPluginFormatType() { return g_iPluginFormatType.load(); }
void SetPluginFormatType(int type) { g_iPluginFormatType.store(type); }

int ParseVersionText(const std::string& text) {
    int major = 0, minor = 0, patch = 0;
    if (std::sscanf(text.c_str(), "%d.%d.%d", &major, &minor, &patch) != 3)
        return 0;
    return major * 1000 + minor * 100 + patch;
}

int GetVersionNumber() { return ParseVersionText(kBuildVersionText); }

std::string VersionNumberToString(int version) {
    return std::to_string(version / 1000) + "." + std::to_string((version % 1000) / 100) + "." +
           std::to_string(version % 100);
}

namespace {
// A stated minimum that the version text falls below.
bool BelowMinimum(const std::string& versionText, const HostRequirement& record) {
    return ParseVersionText(versionText) < ParseVersionText(record.minimumVersion);
}
}  // namespace

bool BuildVersionWarning(const std::string& name, const std::string& versionText, HostRequirement& record,
                         std::string* message) {
    if (!ModuleHookBuildRequirement(name, record) || !BelowMinimum(versionText, record))
        return false;
    if (message)
        *message = "This version of " + record.name + " will not work correctly in " + ModuleProductName() +
                   ". Please make sure to update to the latest version.";
    return true;
}

bool HostVersionWarning(const std::string& productName, const std::string& versionText, HostRequirement& record,
                        std::string* message) {
    if (!ModuleHookHostRequirement(productName, record) || !BelowMinimum(versionText, record))
        return false;
    if (message)
        *message = ModuleProductName() + " will not work correctly in this version of " + record.name +
                   ". Please make sure to update to the latest version.";
    return true;
}

}  // namespace Quorvel
