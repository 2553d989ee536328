#pragma once
// Temporary XDG folders for tests that read preset and program files: a
// config home, a data home (user presets) and one system data folder (factory
// presets and program files). The environment comes back on destruction.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/CQuorvelOS.h"
#include "platform/IQuorvelOSAPIProvider.h"

namespace QuorvelPresetTest {

class TempPresetFolders {
public:
    explicit TempPresetFolders(const std::string& product)
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/presets-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "no temporary folder";
        root = pattern;
        Set("XDG_CONFIG_HOME", root / "config");
        Set("XDG_DATA_HOME", root / "home");
        Set("XDG_DATA_DIRS", root / "system");
        CQuorvelOS os;
        user = os.provider->GetUserPresetFolder(product);
        factory = os.provider->GetFactoryPresetFolder(product);
        programs = os.provider->GetFactoryProgramFolder(product);
        for (const std::string& folder : {user, factory, programs})
            std::filesystem::create_directories(folder);
    }
    ~TempPresetFolders()
    {
        for (const auto& [name, value] : m_Saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    TempPresetFolders(const TempPresetFolders&) = delete;
    TempPresetFolders& operator=(const TempPresetFolders&) = delete;

    std::filesystem::path root;
    std::string user, factory, programs;  // each ends in "/"

private:
    void Set(const char* name, const std::filesystem::path& value)
    {
        const char* old = std::getenv(name);
        m_Saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> m_Saved;
};

}  // namespace QuorvelPresetTest
