#pragma once
// The process-wide catalogue of controller page tables: filled once by the
// first mapping that finds any, then copied by every mapping for the life of
// the process. The scan also keeps each bundle's information file.

#include <array>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "hwmap/CQuorvelPluginPagetable.h"
#include "state/PluginInfoFile.h"

struct HWMappingCatalogueInfo {
    PluginInformationFile info;
    // Its dependants' plug-in id, deploy name, installer name and minimum version.
    std::vector<std::array<std::string, 4>> records;
};

struct HWMappingCache {
    HWMappingCache() { infoByName.max_load_factor(1.0f); }

    std::shared_mutex lock;
    std::vector<CQuorvelPluginPagetable> pageTables;  // in load order
    std::int32_t kind = -1;                           // folder kind pageTables was built for
    // Bundle path → its information file, only files that read.
    std::unordered_map<std::string, HWMappingCatalogueInfo> infoByName;
};

// Made on first use.
HWMappingCache& GetHWMappingCache();
