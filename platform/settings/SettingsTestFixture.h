/*
 * Redirects the config folder to a temporary one through XDG_CONFIG_HOME, then lets a test write
 * raw files, build a registry and read the results. SetUp has to set the variable before a
 * registry is made, or the registry would not work in the temporary folder. The variable holds for
 * the whole process, and the next test's SetUp overwrites it.
 */
#pragma once
// A fresh config folder per test, so every test starts with no preferences
// files, plus helpers to plant and read them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/CQuorvelOS.h"
#include "platform/settings/CQuorvelSettings.h"

// The five modules' product names; each names its product-scope file.
inline constexpr const char* kProductNameComp = "Pultavo 1 KRV Mosk Tev Comp";
inline constexpr const char* kProductNameDeesser = "Pultavo 1 KRV Mosk Tev Deesser";
inline constexpr const char* kProductNameEQ = "Pultavo 1 KRV Mosk Tev EQ";
inline constexpr const char* kProductNameOutput = "Pultavo 1 KRV Mosk Tev Output";
inline constexpr const char* kProductNameInput = "Pultavo 1 KRV Mosk Tev Input";

// A missing file reads as an empty string, just like an empty one.
inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SettingsTestFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = ::getenv("QUORVEL_TEST_ROOT");
    std::string pattern =
        (root ? std::string(root) : std::filesystem::temp_directory_path().string()) + "/settings-XXXXXX";
    // mkdtemp replaces the six X characters in place, so the string must be writable and holds the
    // real path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_Root = pattern;
    m_ConfigHome = m_Root / "config";
    ::setenv("XDG_CONFIG_HOME", m_ConfigHome.c_str(), 1);
  }

  void TearDown() override {
    // With an error code remove_all does not throw on a file error, so a failed clean-up does not
    // fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(m_Root, ignored);
  }

  // Where this registry keeps the file of a scope named `name`.
  std::filesystem::path MakerFolder() const { return m_ConfigHome / "Quorvel"; }
  std::filesystem::path PathOf(const std::string& name) const { return MakerFolder() / (name + ".txt"); }

  void RemoveAllFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(MakerFolder(), ignored);
  }

  // Replaces any earlier file of that name; plant before MakeRegistry when the constructor is to
  // read the text.
  void Plant(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(MakerFolder());
    std::ofstream(PathOf(name), std::ios::binary) << text;
  }

  static std::unique_ptr<CQuorvelSettings> MakeRegistry(const std::string& product = kProductNameComp,
                                                        bool subPluginFlag = false) {
    return std::make_unique<CQuorvelSettings>(0, &subPluginFlag, SettingsModuleHooks::ForProduct(product));
  }

  // Takes the members without their outer braces, such as "A": 1, "B": 2.
  static std::string PreferencesDocument(const std::string& members) {
    return R"({"AssetType": "QuorvelPreferencesFile", "FileFormatVersion": 1, "Preferences": {)" + members + "}}";
  }

  std::filesystem::path m_Root;
  std::filesystem::path m_ConfigHome;
};
