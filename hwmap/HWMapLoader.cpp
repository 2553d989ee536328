// The controller map loader: scans the QSX folder once per process (while it
// finds nothing, every mapping scans again) and hands each mapping a copy.

#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>

#include <google/protobuf/util/json_util.h>

#include "Quorvel.File.QCMap.pb.h"
#include "hwmap/CQuorvelHWMapping.h"
#include "hwmap/ForeignPlatformNames.h"
#include "hwmap/HWMappingCache.h"
#include "hwmap/LegacyTextMap.h"
#include "platform/CQuorvelOS.h"
#include "platform/QuorvelFileRead.h"
#include "platform/QuorvelPath.h"

namespace {

constexpr std::int32_t kCatalogueKind = kPluginKindQSX;
// A map is a few kilobytes; a file far beyond that is not one.
constexpr std::size_t kMaxMapFileSize = std::size_t(32) << 20;

bool Contains(const std::string& sText, const char* szPart)
{
    return sText.find(szPart) != std::string::npos;
}

// The text after the last ".", or the whole name when it has none.
std::string EntryExtension(const std::string& sName)
{
    const std::size_t dot = sName.rfind('.');
    return dot == std::string::npos ? sName : sName.substr(dot + 1);
}

bool PathIsJson(const std::string& sPath)
{
    const std::size_t dot = sPath.rfind('.');
    return dot != std::string::npos && sPath.compare(dot + 1, std::string::npos, "json") == 0;
}

std::string Join(const std::string& sFolder, const std::string& sName)
{
    if (sFolder.empty() || sFolder.back() == '/')
        return sFolder + sName;
    return sFolder + "/" + sName;
}

struct MapChoice {
    std::string sPath;
    std::int32_t iKind = kPluginKindQSX;
    bool bBundle = false;  // the entry is a plug-in bundle
};

// Where the map of one QSX folder entry lies; false when the entry has none.
bool ChooseMap(CQuorvelOS& os, const std::string& sQsx, const std::string& sEntry,
               const IQuorvelHWMappingSource* pSource, MapChoice& choice)
{
    const bool bJson = EntryExtension(sEntry) == "json";
    if (Contains(sEntry, HWMapNames::kPlatformPluginTag)) {
        choice = {Join(sQsx, sEntry), kPluginKindDSPPlatform};
        return bJson;
    }
    if (Contains(sEntry, HWMapNames::kPlatformDeviceTag)) {
        // Never the bare name: that would read from the host's working directory.
        const std::string sDeviceMaps = os.provider->GetDeviceMapFolder();
        choice = {Join(os.provider->IsFolder(sDeviceMaps) ? sDeviceMaps : sQsx, sEntry), kPluginKindQSX};
        return bJson;
    }
    if (Contains(sEntry, HWMapNames::kVst3MapTag)) {
        choice = {Join(sQsx, sEntry), kPluginKindVST3};
        return true;
    }

    // A bundle: its map in its resources, else a stem-named map beside it.
    choice.bBundle = true;
    const std::string sStem = std::filesystem::path(sEntry).stem().string();
    const std::string sBase = pSource != nullptr ? pSource->GetMapFileBaseName() : sStem + " QCMap";
    if (!IsSinglePathComponent(sBase))
        return false;
    const std::string sResources = Join(Join(Join(Join(sQsx, sEntry), "Contents"), "Resources"), sBase);
    const std::string sBeside = Join(sQsx, sStem + " QCMap.json");
    choice.iKind = kPluginKindQSX;
    if (os.provider->PathExists(sResources + ".json"))
        choice.sPath = sResources + ".json";
    else if (os.provider->PathExists(sBeside))
        choice.sPath = sBeside;
    else
        choice.sPath = sResources + ".txt";
    return true;
}

void ReadJsonMap(CQuorvelOS& os, std::istream& stream, const MapChoice& choice,
                 std::vector<CQuorvelPluginPagetable>& out)
{
    std::ostringstream text;
    text << stream.rdbuf();
    Quorvel::File::QCMap::File file;
    google::protobuf::util::JsonParseOptions options;
    options.ignore_unknown_fields = true;
    options.case_insensitive_enum_parsing = false;
    const auto status = google::protobuf::util::JsonStringToMessage(text.str(), &file, options);
    if (!status.ok()) {
        std::cerr << "HWMAP: Failed parsing \"" << choice.sPath << "\", error message: " << status.ToString()
                  << std::endl;
        return;
    }
    std::vector<CQuorvelPluginPagetable> tables = PagetablesFromMapFile(file, choice.sPath, choice.iKind, &os);
    out.insert(out.end(), std::make_move_iterator(tables.begin()), std::make_move_iterator(tables.end()));
}

void ReadMap(CQuorvelOS& os, const std::string& sEntry, const MapChoice& choice,
             std::vector<CQuorvelPluginPagetable>& out)
{
    // Not a plain open: a named pipe at a map's path must not hold the scan,
    // and with it the cache lock, forever.
    std::string sBytes;
    if (!ReadRegularFileBytes(choice.sPath, kMaxMapFileSize, sBytes))
        return;
    std::istringstream stream(std::move(sBytes));
    try {
        if (PathIsJson(choice.sPath))
            ReadJsonMap(os, stream, choice, out);
        else
            ReadLegacyTextMap(stream, choice.iKind, sEntry, choice.sPath, out);
    } catch (const std::exception& error) {
        // One bad map must not end the scan (it runs under the cache lock).
        ReportFailedMapRead(choice.sPath, error.what());
    }
}

// The bundle's information file, read once under its bundle path; a file
// that does not read is not kept, so a later scan tries it again.
void ReadBundleInformation(HWMappingCache& cache, const std::string& sBundle)
{
    if (cache.infoByName.count(sBundle) != 0)
        return;
    HWMappingCatalogueInfo entry;
    entry.info = ReadPluginInformation(Join(Join(Join(sBundle, "Contents"), "Resources"), kPluginInfoFileName));
    if (!entry.info.success)
        return;
    for (const DependantRecord& dependant : entry.info.dependants)
        entry.records.push_back(
            {dependant.pluginId, dependant.deployName, dependant.installerName, dependant.minimumVersion});
    cache.infoByName.emplace(sBundle, std::move(entry));
}

void BuildCache(HWMappingCache& cache, const IQuorvelHWMappingSource* pSource)
{
    CQuorvelOS os;
    const std::string sQsx = os.GetFirstFolder(kPluginKindQSX);
    for (const std::string& sEntry : os.provider->ListFolderNames(sQsx)) {
        if (sEntry == "." || sEntry == "..")
            continue;
        MapChoice choice;
        const bool bHasMap = ChooseMap(os, sQsx, sEntry, pSource, choice);
        if (choice.bBundle)
            ReadBundleInformation(cache, Join(sQsx, sEntry));
        if (bHasMap)
            ReadMap(os, sEntry, choice, cache.pageTables);
    }
}

}  // namespace

HWMappingCache& GetHWMappingCache()
{
    static HWMappingCache cache;
    return cache;
}

void LoadHardwareMapping(CQuorvelHWMapping& mapping)
{
    HWMappingCache& cache = GetHWMappingCache();
    {
        std::shared_lock<std::shared_mutex> shared(cache.lock);
        if (!cache.pageTables.empty() && cache.kind == kCatalogueKind) {
            mapping.m_vPagetables = cache.pageTables;
            return;
        }
    }
    std::unique_lock<std::shared_mutex> exclusive(cache.lock);
    // Another mapping may have built it between the two locks.
    if (cache.pageTables.empty() || cache.kind != kCatalogueKind) {
        if (cache.kind != kCatalogueKind) {
            cache.pageTables.clear();
            cache.kind = kCatalogueKind;
        }
        BuildCache(cache, mapping.m_upSource.get());
    }
    mapping.m_vPagetables = cache.pageTables;
}
