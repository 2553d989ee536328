#pragma once
// A temporary root for what the instances keep in the user's folders
// (presets, settings): HOME and the XDG folders point inside it while it
// lives and back where they were afterwards, and the root goes with it.

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace QuorvelEffectTest {

class TemporaryUserFolders {
public:
    // The root is "<temp>/<prefix>-XXXXXX"; when it cannot be made, Root()
    // is empty and nothing is changed.
    explicit TemporaryUserFolders(const std::string& prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        m_Root = pattern;
        for (const char* name : kEnvironment)
            if (const char* value = ::getenv(name))
                m_Saved[name] = value;
        ::setenv("HOME", (m_Root / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_Root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_Root / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (m_Root / "sys").c_str(), 1);
    }
    ~TemporaryUserFolders() {
        if (m_Root.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(m_Root, ignored);
        // Later instances would make their folders under the removed root.
        for (const char* name : kEnvironment) {
            const auto it = m_Saved.find(name);
            if (it == m_Saved.end())
                ::unsetenv(name);
            else
                ::setenv(name, it->second.c_str(), 1);
        }
    }
    TemporaryUserFolders(const TemporaryUserFolders&) = delete;
    TemporaryUserFolders& operator=(const TemporaryUserFolders&) = delete;

    const std::filesystem::path& Root() const { return m_Root; }

private:
    static constexpr const char* kEnvironment[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"};
    std::filesystem::path m_Root;
    std::map<std::string, std::string> m_Saved;
};

}  // namespace QuorvelEffectTest
