#pragma once
// The plug-in information file "PluginInfo.qpi" in a bundle's
// Contents/Resources: the plug-in's metadata and the installer packages it
// depends on. The build writes it; the plug-in only reads it.

#include <string>
#include <string_view>
#include <vector>

#include "Quorvel.File.PluginInfo.pb.h"
#include "state/records/PluginMetadataRecord.h"

constexpr const char* kPluginInfoFileName = "PluginInfo.qpi";
// Recognises the file as one of ours; the writer uses the same value.
constexpr std::string_view kPluginInfoIdentifier = "2718281828459045235360287471352662497757";
static_assert(kPluginInfoIdentifier.size() == 40);

struct DependantRecord {
    std::string pluginId;
    std::string deployName;
    std::string installerName;
    std::string minimumVersion;
};

struct PluginInformationFile {
    bool success = false;
    PluginMetadataRecord metadata;  // format -1 until a file was read
    std::vector<DependantRecord> dependants;
};

// Every failure gives the initial result (success false, format -1, no
// dependants); nothing is shown.
PluginInformationFile ReadPluginInformation(const std::string& path);

// The payload bytes of a parsed file. Codes: 0 success, 3 Zstandard failure
// (the first four bytes are taken as the frame magic whatever they hold), 4 a
// compression value other than none and Zstandard.
struct PluginInfoData {
    int code = 0;
    std::string data;
};
PluginInfoData DecompressPluginInfoData(const Quorvel::File::PluginInfo::PluginInfoFile& file);

PluginInformationFile MakePluginInformationFile(bool success, PluginMetadataRecord metadata,
                                                std::vector<DependantRecord> dependants);
