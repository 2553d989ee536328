#pragma once
// One controller page table of one plug-in: how it is named, shown and
// classified on the controller, and which of its parameters and meters sit on
// which controls. A plain value record read from a controller map file.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Quorvel.File.QGF.pb.h"
#include "hwmap/CQuorvelParamMapValue.h"

class CQuorvelOS;

namespace Quorvel::File::QCMap {
class File;
class PluginPagetable;
}

class CQuorvelPluginPagetable
{
public:
    CQuorvelPluginPagetable() = default;
    // The text-map reader's constructor.
    CQuorvelPluginPagetable(const std::string& sPluginId, const std::string& sPluginName,
                            const std::string& sDisplayName, const std::string& sDisplayNameShort,
                            std::int32_t iMapType, float fAutoMakeup, float fOstrelLatencyInSeconds,
                            float fLinearGainInput, float fLinearGainOutput, const std::string& sMapName,
                            const std::string& sPluginPath, const std::vector<CQuorvelParamMapValue>& vParameters,
                            const std::vector<CQuorvelParamMapValue>& vMeters, std::int32_t iFolderKind,
                            bool bExternalThreshold, bool bUseOstrelInputNormalling,
                            bool bUseOstrelOutputNormalling, bool bOverrideParamMapTypeMaster,
                            bool bDoFakeGrMeter, bool bSupportsDryWet, const std::string& sSourceMapFile);
    CQuorvelPluginPagetable(const Quorvel::File::QCMap::PluginPagetable& message, const std::string& sSourceMapFile,
                            std::int32_t iFolderKind);
    CQuorvelPluginPagetable(const CQuorvelPluginPagetable&) = default;
    CQuorvelPluginPagetable& operator=(const CQuorvelPluginPagetable&) = default;
    virtual ~CQuorvelPluginPagetable() = default;

    // Parameter entries of kind 9 plug-ins are foreign; meter entries keep theirs.
    void SetPluginFolderKind(std::int32_t iKind);

    std::string plugin_id;
    std::string plugin_name;
    std::string display_name;
    std::string display_name_short;
    std::string plugin_description;
    std::string plugin_description_short;
    std::string map_name;
    std::string plugin_path;
    std::string source_map_file;
    std::int32_t map_type = -1;
    std::int32_t visualization_type = -1;
    std::int32_t collection_id = -1;
    std::vector<std::int32_t> categories;
    float auto_makeup = 0.0f;
    float external_threshold = 0.0f;
    float simulation_min_vol_db = -72.0f;
    float simulation_max_vol_db = 0.0f;
    bool do_fake_gr_meter = false;
    float ostrel_latency_in_seconds = 0.0f;
    float linear_gain_input = 1.0f;
    float linear_gain_output = 1.0f;
    bool supports_dry_wet = false;
    bool use_ostrel_input_normalling = false;
    bool use_ostrel_output_normalling = false;
    bool override_param_map_type_master = false;
    std::vector<CQuorvelParamMapValue> parameters;
    std::vector<CQuorvelParamMapValue> meters;
    std::int32_t plugin_folder_kind = 1;
    bool module_tag_in_preset_collection = true;
    bool estimate_display_curves = false;
    bool estimate_gr_meter = false;
    std::vector<std::uint32_t> custom_colors;
    bool has_thumbnail = false;
    Quorvel::File::QGF::Image thumbnail;
    bool streaming_gui = false;
};

// Thumbnails by (plug-in name, version code 1 native / 2 mixing / 0 other).
// Entries are added, never replaced; the map loader's exclusive cache lock
// guards it.
using ThumbnailKey = std::pair<std::string, std::int32_t>;
std::map<ThumbnailKey, Quorvel::File::QGF::Image>& ThumbnailCache();

// The page tables one JSON map file yields, each with `sMapPath` as its
// source; skipped maps and plug-ins that are not installed are left out.
// `os` is the loader's handle for the build; null builds one.
std::vector<CQuorvelPluginPagetable> PagetablesFromMapFile(const Quorvel::File::QCMap::File& file,
                                                           const std::string& sMapPath, std::int32_t iFolderKind,
                                                           CQuorvelOS* os = nullptr);

// Module type of a text map's module-type name; -1 for an unknown name.
std::int32_t ModuleTypeFromName(const std::string& sName);
