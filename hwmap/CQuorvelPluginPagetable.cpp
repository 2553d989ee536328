/*
 * Turns the messages of a controller map file into page table records. PagetablesFromMapFile
 * drives the work: for each map that passes the skip, system and folder filters it files the
 * thumbnails in the process-wide ThumbnailCache, builds the table, then resolves the executable
 * path and drops a table without one unless its map type is exempt. Thumbnails have to be cached
 * before the table is built, because the message constructor looks its image up there.
 * ModuleTypeFromName stands apart as a plain name lookup.
 */
#include "hwmap/CQuorvelPluginPagetable.h"

#include "Quorvel.File.QCMap.pb.h"
#include "hwmap/ForeignPlatformNames.h"
#include "hwmap/WrappedValue.h"
#include "platform/CQuorvelOS.h"
#include "platform/QuorvelPath.h"

namespace QCMap = Quorvel::File::QCMap;

namespace {

// Valid map types are 0 to 13; 14 is already out of range.
constexpr std::int32_t kMapTypeCount = 14;
constexpr std::int32_t kMapTypeAlwaysKept = 1;  // kept whether or not its plug-in is installed

// Gives the version half of the cache key. Both filing and lookup go through it, so the two sides
// agree on the code.
std::int32_t ThumbnailVersionCode(int version)
{
    return version == QCMap::NATIVE || version == QCMap::MORV_MIXING ? version : 0;
}

// A folder of the platform's lists that names no real place here ("N/A") is
// relative; it must never be looked up against the working directory.
bool IsUsableFolder(CQuorvelOS& os, const std::string& sFolder)
{
    // The empty test has to come first, since front() on an empty string is undefined.
    return !sFolder.empty() && sFolder.front() == '/' && os.provider->IsFolder(sFolder);
}

// Maps for the other systems are passed over; every other value, one the enum
// does not name included, is taken.
bool IsSupportedHere(int supportedOs)
{
    return supportedOs != QCMap::SUPPORTED_OS_MACOS && supportedOs != QCMap::SUPPORTED_OS_WINDOWS;
}

// An empty result means not installed, which the caller uses to drop the table.
std::string ExecutablePath(CQuorvelOS& os, const CQuorvelPluginPagetable& table, std::int32_t iKind)
{
    // A name that is not one path component is never joined to a folder.
    if (!IsSinglePathComponent(table.plugin_name))
        return {};
    std::string sPath = os.provider->FindPluginExecutable(table.plugin_name, static_cast<PluginKind>(iKind));
    // Only the id "revo" goes on without a found executable; for other ids the empty path is the
    // answer.
    if (!sPath.empty() || table.plugin_id != "revo")
        return sPath;
    // This path is composed, not looked up, so it is returned even when no such bundle exists:
    // RevoPlug gives <folder>/RevoPlug.qsx.
    const std::string sFile = table.plugin_name + ".qsx";
    std::string sFolder = os.GetFirstFolder(static_cast<PluginKind>(iKind));
    if (!IsSinglePathComponent(sFile) || sFolder.empty() || sFolder.front() != '/')
        return {};
    if (sFolder.back() != '/')
        sFolder += '/';
    return sFolder + sFile;
}

}  // namespace

// Takes each field ready-made, without range checks. The threshold flag becomes 1 or 0, and
// collection_id starts at 0 instead of the member default -1.
CQuorvelPluginPagetable::CQuorvelPluginPagetable(
    const std::string& sPluginId, const std::string& sPluginName, const std::string& sDisplayName,
    const std::string& sDisplayNameShort, std::int32_t iMapType, float fAutoMakeup, float fOstrelLatencyInSeconds,
    float fLinearGainInput, float fLinearGainOutput, const std::string& sMapName, const std::string& sPluginPath,
    const std::vector<CQuorvelParamMapValue>& vParameters, const std::vector<CQuorvelParamMapValue>& vMeters,
    std::int32_t iFolderKind, bool bExternalThreshold, bool bUseOstrelInputNormalling,
    bool bUseOstrelOutputNormalling, bool bOverrideParamMapTypeMaster, bool bDoFakeGrMeter, bool bSupportsDryWet,
    const std::string& sSourceMapFile)
    : plugin_id(sPluginId),
      plugin_name(sPluginName),
      display_name(sDisplayName),
      display_name_short(sDisplayNameShort),
      map_name(sMapName),
      plugin_path(sPluginPath),
      source_map_file(sSourceMapFile),
      map_type(iMapType),
      collection_id(0),
      auto_makeup(fAutoMakeup),
      external_threshold(bExternalThreshold ? 1.0f : 0.0f),
      do_fake_gr_meter(bDoFakeGrMeter),
      ostrel_latency_in_seconds(fOstrelLatencyInSeconds),
      linear_gain_input(fLinearGainInput),
      linear_gain_output(fLinearGainOutput),
      supports_dry_wet(bSupportsDryWet),
      use_ostrel_input_normalling(bUseOstrelInputNormalling),
      use_ostrel_output_normalling(bUseOstrelOutputNormalling),
      override_param_map_type_master(bOverrideParamMapTypeMaster),
      parameters(vParameters),
      meters(vMeters)
{
    // Goes through the setter so that the parameters copied above are marked too.
    SetPluginFolderKind(iFolderKind);
}

CQuorvelPluginPagetable::CQuorvelPluginPagetable(const QCMap::PluginPagetable& m, const std::string& sSourceMapFile,
                                                 std::int32_t iFolderKind)
    : source_map_file(sSourceMapFile)
{
    map_name = m.map_name();
    plugin_id = m.plugin_id();
    plugin_name = m.plugin_name();
    plugin_description = m.plugin_description();
    plugin_description_short = m.plugin_description_short();

    // Out-of-range values become -1 here and for the visualization, but 0 for the collection and
    // the categories.
    map_type = m.map_type() >= 0 && m.map_type() < kMapTypeCount ? m.map_type() : -1;
    visualization_type = m.visualization_type() == 0 || m.visualization_type() == 1 ? m.visualization_type() : -1;
    collection_id = m.collection_id() >= 1 && m.collection_id() <= 14 ? m.collection_id() : 0;
    streaming_gui = m.gui_type() == 1;
    // A bad category is stored as 0 instead of being dropped, so the others keep their positions.
    for (int category : m.categories())
        categories.push_back(category >= 1 && category <= 15 ? category : 0);

    // Resolved before the short name, which falls back to this result and so reaches the plug-in
    // name when both are empty.
    display_name = m.display_name().empty() ? plugin_name : m.display_name();
    display_name_short = m.display_name_short().empty() ? display_name : m.display_name_short();

    TakeIfPresent(m.has_auto_makeup(), m.auto_makeup(), auto_makeup);
    TakeIfPresent(m.has_external_threshold(), m.external_threshold(), external_threshold);
    TakeIfPresent(m.has_simulation_min_vol_db(), m.simulation_min_vol_db(), simulation_min_vol_db);
    TakeIfPresent(m.has_simulation_max_vol_db(), m.simulation_max_vol_db(), simulation_max_vol_db);
    TakeIfPresent(m.has_ostrel_latency_in_seconds(), m.ostrel_latency_in_seconds(), ostrel_latency_in_seconds);
    TakeIfPresent(m.has_linear_gain_input(), m.linear_gain_input(), linear_gain_input);
    TakeIfPresent(m.has_linear_gain_output(), m.linear_gain_output(), linear_gain_output);
    do_fake_gr_meter = m.do_fake_gr_meter();
    use_ostrel_input_normalling = m.use_ostrel_input_normalling();
    use_ostrel_output_normalling = m.use_ostrel_output_normalling();
    override_param_map_type_master = m.override_param_map_type_master();
    estimate_display_curves = m.estimate_display_curves();
    estimate_gr_meter = m.estimate_gr_meter();
    // The message states the opposite, so an unset field leaves the tag on.
    module_tag_in_preset_collection = !m.skip_module_tag_in_preset_collection();

    // Code 0 means the map asks for no thumbnail, even if the cache holds an entry under 0.
    const std::int32_t iVersion = ThumbnailVersionCode(m.thumbnail_version());
    if (iVersion != 0) {
        const auto& cache = ThumbnailCache();
        const auto found = cache.find({plugin_name, iVersion});
        if (found != cache.end()) {
            has_thumbnail = true;
            thumbnail = found->second;
        }
    }

    // Parameters and meters are numbered separately, each from 0; n becomes the id of an entry
    // without one.
    for (int n = 0; n < m.parameters_size(); ++n)
        parameters.emplace_back(m.parameters(n), n, false);
    for (int n = 0; n < m.meters_size(); ++n)
        meters.emplace_back(m.meters(n), n, true);

    // Has to follow the parameter loop, or the entries would miss their foreign_platform mark.
    SetPluginFolderKind(iFolderKind);

    // Packs alpha into the top byte, then blue, green and red: r 1, g 2, b 3, a 4 gives
    // 0x04030201. Alpha needs no mask because the 24-bit shift pushes its higher bits out.
    for (const auto& colour : m.custom_colors())
        custom_colors.push_back(static_cast<std::uint32_t>(colour.a()) << 24 |
                                (static_cast<std::uint32_t>(colour.b()) & 255u) << 16 |
                                (static_cast<std::uint32_t>(colour.g()) & 255u) << 8 |
                                (static_cast<std::uint32_t>(colour.r()) & 255u));
}

// Works in both directions: changing from kind 9 to another clears the marks again.
void CQuorvelPluginPagetable::SetPluginFolderKind(std::int32_t iKind)
{
    plugin_folder_kind = iKind;
    for (CQuorvelParamMapValue& parameter : parameters)
        parameter.foreign_platform = iKind == kPluginKindDSPPlatform;
}

std::map<ThumbnailKey, Quorvel::File::QGF::Image>& ThumbnailCache()
{
    // Created on the first call and shared by every caller in the process.
    static std::map<ThumbnailKey, Quorvel::File::QGF::Image> cache;
    return cache;
}

std::vector<CQuorvelPluginPagetable> PagetablesFromMapFile(const QCMap::File& file, const std::string& sMapPath,
                                                           std::int32_t iFolderKind, CQuorvelOS* os)
{
    std::vector<CQuorvelPluginPagetable> result;
    // Leaves before any thumbnail of a skipped file is cached.
    if (file.skip())
        return result;
    CQuorvelOS ownOs;
    CQuorvelOS& platform = os != nullptr ? *os : ownOs;
    for (const QCMap::PluginPagetable& map : file.maps()) {
        if (map.skip() || !IsSupportedHere(map.supported_os()))
            continue;
        if (iFolderKind == kPluginKindDSPPlatform &&
            !IsUsableFolder(platform, platform.GetFirstFolder(kPluginKindDSPPlatform)))
            continue;
        // Files every thumbnail of the file under this map's plug-in name. try_emplace keeps an
        // existing entry, so the first image for a key stays, and entries remain even if the table
        // is dropped below.
        for (const QCMap::Thumbnail& thumbnail : file.thumbnails())
            ThumbnailCache().try_emplace({map.plugin_name(), ThumbnailVersionCode(thumbnail.version())},
                                         thumbnail.image());
        CQuorvelPluginPagetable table(map, sMapPath, iFolderKind);
        std::string sPath = ExecutablePath(platform, table, iFolderKind);
        if (sPath.empty() && table.map_type != kMapTypeAlwaysKept)
            continue;
        // The constructor leaves plugin_path empty; an exempt table may keep it so.
        table.plugin_path = std::move(sPath);
        result.push_back(std::move(table));
    }
    return result;
}

// Compares whole names with case, so "comp" gives -1 while "Comp" gives 6.
std::int32_t ModuleTypeFromName(const std::string& sName)
{
    struct Row {
        const char* name;
        std::int32_t type;
    };
    // Several names share type 0, and no name here gives 11 or 12.
    static const Row kRows[] = {
        {"Other", 0},
        {"Dummy", 0},
        {"PelvarModule", 0},
        {"Distortion", 0},
        {HWMapNames::kPlatformModuleName, 1},
        {"IN", 2},
        {"Pultavo1PreAmp", 3},
        {"Gate", 4},
        {"EQ", 5},
        {"Comp", 6},
        {"OUT", 7},
        {"Module", 8},
        {"KavrinModule", 9},
        {"KavrinCabSubModule", 10},
        {"SontrelBervik", 13},
    };
    for (const Row& row : kRows)
        if (sName == row.name)
            return row.type;
    return -1;
}
