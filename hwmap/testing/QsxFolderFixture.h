#pragma once
// A QSX plug-in folder for one test: made under the test's own HOME, named by
// QUORVEL_QSX_PATH while the fixture lives.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <google/protobuf/util/json_util.h>

#include "Quorvel.File.QCMap.pb.h"
#include "platform/QuorvelModule.h"

namespace QuorvelTest {

class QsxFolder
{
public:
    explicit QsxFolder(const std::string& sName = "qsx")
        : m_Root(std::filesystem::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / sName)
    {
        std::filesystem::create_directories(m_Root);
        ::setenv("QUORVEL_QSX_PATH", m_Root.c_str(), 1);
    }
    ~QsxFolder() { ::unsetenv("QUORVEL_QSX_PATH"); }

    std::string Path() const { return m_Root.string(); }
    std::string PathOf(const std::string& sRelative) const { return (m_Root / sRelative).string(); }

    // Writes a file below any folder (made when missing); returns its path.
    static std::string WriteFile(const std::filesystem::path& path, const std::string& sText)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << sText;
        return path.string();
    }
    std::string Write(const std::string& sRelative, const std::string& sText) const
    {
        return WriteFile(m_Root / sRelative, sText);
    }
    std::string WriteMap(const std::string& sRelative, const Quorvel::File::QCMap::File& file) const
    {
        return Write(sRelative, JsonOf(file));
    }

    // An installed QSX plug-in: <folder>/<name>.qsx/Contents/x86_64-linux/<name>.so
    void InstallBundle(const std::string& sName) const
    {
        Write(sName + ".qsx/Contents/" + kBundleCodeFolder + "/" + sName + ".so", "");
    }

    static std::string JsonOf(const Quorvel::File::QCMap::File& file)
    {
        std::string sJson;
        google::protobuf::util::MessageToJsonString(file, &sJson);
        return sJson;
    }

private:
    std::filesystem::path m_Root;
};

// One page table of a map file.
inline Quorvel::File::QCMap::PluginPagetable& AddMap(Quorvel::File::QCMap::File& file, const std::string& sPluginId,
                                                     const std::string& sPluginName, int iMapType,
                                                     const std::string& sMapName = "Default")
{
    auto* map = file.add_maps();
    map->set_plugin_id(sPluginId);
    map->set_plugin_name(sPluginName);
    map->set_map_type(static_cast<Quorvel::Data::Qsx::Type>(iMapType));
    map->set_map_name(sMapName);
    return *map;
}

}  // namespace QuorvelTest
