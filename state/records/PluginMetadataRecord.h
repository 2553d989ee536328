#pragma once
// The identity of the plug-in that wrote a piece of state. Mirrors
// Quorvel.Data.PluginInfo.PluginMetadata. A new record has format -1, which
// proto3 writes; a format of 0 (VST2) is left off the wire.

#include <cstdint>
#include <string>

#include "Quorvel.Data.PluginInfo.pb.h"

struct PluginMetadataRecord {
    PluginMetadataRecord() = default;
    explicit PluginMetadataRecord(const Quorvel::Data::PluginInfo::PluginMetadata& message);
    void Clear();

    std::string id;
    std::string name;
    std::string version;
    std::string revision;
    int32_t format = -1;
    std::string projectName;
    std::string buildNumber;
    std::string hash;
};

// All eight fields replaced: absent strings give "", an absent format 0.
void PluginMetadataFromMessage(PluginMetadataRecord& record, const Quorvel::Data::PluginInfo::PluginMetadata& message);
Quorvel::Data::PluginInfo::PluginMetadata PluginMetadataToMessage(const PluginMetadataRecord& record);
