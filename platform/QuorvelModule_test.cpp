#include "platform/QuorvelModule.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string kBundles = QUORVEL_TEST_BUNDLES;

class BundleFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("QUORVEL_TEST_ROOT");
    m_Root = fs::path(root != nullptr ? root : fs::temp_directory_path().string()) / "bundles";
    fs::create_directories(m_Root);
  }
  void TearDown() override { fs::remove_all(m_Root); }

  // A file with the given permission bits.
  std::string MakeFile(const fs::path& path, mode_t mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    ::chmod(path.c_str(), mode);
    return path.string();
  }

  fs::path m_Root;
};

TEST(QuorvelModule, OwnModulePathIsThisExecutable) {
  const std::string own = GetOwnModulePath();
  EXPECT_EQ(fs::path(own).filename(), "quorvel_platform_test");
  EXPECT_TRUE(fs::exists(own));
  EXPECT_EQ(GetModuleBundleName(reinterpret_cast<const void*>(&GetOwnModulePath), false), "quorvel_platform_test");
}

TEST(QuorvelModule, UnknownAddressFallsBackToTheMainExecutable) {
  EXPECT_EQ(GetModulePathOfAddress(nullptr), GetOwnModulePath());
}

TEST(QuorvelModule, LoadsABundleAndCallsItsEntry) {
  const std::string bundle = kBundles + "/EntryBundle.vst";
  void* library = LoadBundleLibrary(bundle);
  ASSERT_NE(library, nullptr);
  EXPECT_NE(GetLibrarySymbol(library, "testBundleMarker"), nullptr);
  EXPECT_EQ(GetLibrarySymbol(library, "noSuchSymbol"), nullptr);
  EXPECT_EQ(CallBundleEntry(library, bundle), static_cast<int32_t>(bundle.size()));
  EXPECT_EQ(CallBundleEntry(library, ""), 0);

  // The module path of a function inside the bundle names the bundle.
  const void* marker = GetLibrarySymbol(library, "testBundleMarker");
  EXPECT_EQ(GetModulePathOfAddress(marker), bundle + "/Contents/x86_64-linux/EntryBundle.so");
  EXPECT_EQ(GetModuleBundleName(marker, true), "EntryBundle");
  EXPECT_EQ(GetModuleBundleName(marker, false), "EntryBundle");
  EXPECT_TRUE(UnloadBundleLibrary(library));
}

TEST(QuorvelModule, BundleWithoutEntryAnswersZero) {
  void* library = LoadBundleLibrary(kBundles + "/PlainBundle.vst");
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(CallBundleEntry(library, kBundles + "/PlainBundle.vst"), 0);
  EXPECT_TRUE(UnloadBundleLibrary(library));
}

// A bundle whose main-queue thread still runs a timer is unloaded: the
// thread is joined first (a thread left running would crash in unmapped code).
TEST(QuorvelModule, UnloadJoinsTheBundlesMainQueueThread) {
  for (int round = 0; round < 10; ++round) {
    void* library = LoadBundleLibrary(kBundles + "/QueueBundle.vst");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(CallBundleEntry(library, kBundles + "/QueueBundle.vst"), 1);
    EXPECT_TRUE(UnloadBundleLibrary(library));
  }
  // A thread left behind would wake on its 1 ms timer within this time.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(QuorvelModule, NullHandlesAreRefused) {
  EXPECT_EQ(LoadBundleLibrary(kBundles + "/Missing.vst"), nullptr);
  EXPECT_FALSE(UnloadBundleLibrary(nullptr));
  // A null handle must not search the whole process.
  EXPECT_EQ(GetLibrarySymbol(nullptr, "malloc"), nullptr);
  EXPECT_EQ(CallBundleEntry(nullptr, kBundles + "/EntryBundle.vst"), 0);
}

TEST_F(BundleFolder, ExecutableAfterANonExecutableFile) {
  const fs::path code = m_Root / "A.vst/Contents/x86_64-linux";
  MakeFile(code / "readme.txt", 0644);
  const std::string executable = MakeFile(code / "A.so", 0755);
  // Listing order is the file system's: only one executable is present.
  EXPECT_EQ(GetBundleExecutablePath((m_Root / "A.vst").string()), executable);
  EXPECT_EQ(GetBundleExecutablePath((m_Root / "A.vst").string() + "/"), executable);
}

// Libraries are often installed without an execute bit.
TEST_F(BundleFolder, NoExecuteBitIsNeeded) {
  const fs::path code = m_Root / "G.vst/Contents/x86_64-linux";
  const std::string library = MakeFile(code / "G.so", 0644);
  EXPECT_EQ(GetBundleExecutablePath((m_Root / "G.vst").string()), library);
}

TEST_F(BundleFolder, AFolderNamedLikeTheLibraryIsNotOne) {
  const fs::path code = m_Root / "S.vst/Contents/x86_64-linux";
  fs::create_directories(code / "S.so");
  ::chmod((code / "S.so").c_str(), 0755);
  EXPECT_EQ(GetBundleExecutablePath((m_Root / "S.vst").string()), "");
}

// Only <Name>.so of the bundle <Name>.<ext> is its code; other libraries,
// executable or not, are not looked at.
TEST_F(BundleFolder, OnlyTheLibraryNamedAfterTheBundleCounts) {
  const fs::path code = m_Root / "T.vst/Contents/x86_64-linux";
  MakeFile(code / "one.so", 0755);
  MakeFile(code / "helper", 0755);
  EXPECT_EQ(GetBundleExecutablePath((m_Root / "T.vst").string()), "");
  const std::string library = MakeFile(code / "T.so", 0644);
  EXPECT_EQ(GetBundleExecutablePath((m_Root / "T.vst").string()), library);

  const fs::path dotted = m_Root / "My.Plugin.vst3/Contents/x86_64-linux";
  const std::string dottedLibrary = MakeFile(dotted / "My.Plugin.so", 0644);
  EXPECT_EQ(GetBundleExecutablePath((m_Root / "My.Plugin.vst3").string()), dottedLibrary);
}

TEST_F(BundleFolder, MissingCasesAndPlainFiles) {
  fs::create_directories(m_Root / "Empty.vst/Contents");
  EXPECT_EQ(GetBundleExecutablePath((m_Root / "Empty.vst").string()), "");
  EXPECT_EQ(GetBundleExecutablePath((m_Root / "Nothing.vst").string()), "");
  EXPECT_EQ(GetBundleExecutablePath(""), "");
  const std::string plain = MakeFile(m_Root / "plain.so", 0644);
  EXPECT_EQ(GetBundleExecutablePath(plain), plain);
  const fs::path onlyData = m_Root / "Data.vst/Contents/x86_64-linux";
  MakeFile(onlyData / "data.bin", 0644);
  EXPECT_EQ(GetBundleExecutablePath((m_Root / "Data.vst").string()), "");
}

}  // namespace
