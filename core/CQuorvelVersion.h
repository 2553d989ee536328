#pragma once
// Build version, plug-in format type and the two version-compatibility checks.

#include <string>

namespace Quorvel {

constexpr const char* kBuildVersionText = "2.6.10";
constexpr const char* kBuildVersionLongText = "2.6.10 (b128304 311459ba)";
constexpr const char* kVendorName = "Quorvel";

// 0 is VST2, the only format these builds set.
int GetPluginFormatType();
void SetPluginFormatType(int type);

// major × 1000 + minor × 100 + patch of the build version; 0 when unparsable.
int GetVersionNumber();
// "a.b.c" with a = v / 1000, b = (v mod 1000) / 100, c = v mod 100.
std::string VersionNumberToString(int version);
// major × 1000 + minor × 100 + patch of "a.b.c"; 0 when the text gives no three numbers.
int ParseVersionText(const std::string& text);

struct HostRequirement {
    std::string name;
    std::string minimumVersion;
};

// The named product is older than this module needs. False when the module
// states no requirement or the version is not below it.
bool BuildVersionWarning(const std::string& name, const std::string& versionText, HostRequirement& record,
                         std::string* message);
// This module is newer than the host supports.
bool HostVersionWarning(const std::string& productName, const std::string& versionText, HostRequirement& record,
                        std::string* message);

}  // namespace Quorvel
