// Folder operations with HOME and XDG_* in the test's temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/CQuorvelOS.h"
#include "platform/QuorvelModule.h"

namespace fs = std::filesystem;

namespace {

// SetUp sets or clears all six variables, so a test may change them freely without putting them
// back. Files are a different matter: nothing here deletes what a test writes, and a test that
// expects something to be absent needs a root without it.
class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("QUORVEL_TEST_ROOT");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so without the script no
    // folder outside a temporary root is touched.
    ASSERT_NE(root, nullptr) << "tests run through scripts/with-temp-home.sh";
    m_Root = root;
    m_Home = m_Root + "/home";
    ::setenv("HOME", m_Home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_Root + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_Root + "/data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (m_Root + "/sys/share:/usr/share").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (m_Root + "/sys/xdg").c_str(), 1);
    ::unsetenv("QUORVEL_QSX_PATH");
  }

  static void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    // An ofstream does not create missing directories, so without this the write would fail
    // silently.
    fs::create_directories(fs::path(path).parent_path());
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // mode is set and before the caller reads it. An existing file is replaced, which lets a test
    // write the same path again.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }

  IQuorvelOSAPIProvider& OS() { return *m_OS.provider; }

  // Constructed with the fixture, before SetUp sets the variables. The expectations hold only
  // while the provider reads the environment at each call and not once at construction.
  CQuorvelOS m_OS;
  std::string m_Root;
  std::string m_Home;
};

TEST_F(Folders, TableOfFolders) {
  const std::string config = m_Root + "/config/Quorvel/";
  const std::string data = m_Root + "/data/Quorvel/";
  // XDG_DATA_DIRS holds two entries, and the factory folders are expected under the first one, not
  // under /usr/share.
  const std::string system = m_Root + "/sys/share/Quorvel/";
  // Callers append names to these strings, so the final "/" is part of what is tested: the home
  // folder and the device map folder come without it, the other folders with it.
  const std::pair<std::string, std::string> table[] = {
      {OS().GetHomeFolder(), m_Home},
      {OS().GetUserMakerFolder(), config},
      {OS().GetPreferencesFilePath("Quorvel Global Settings", "txt"), config + "Quorvel Global Settings.txt"},
      {OS().GetUserIRFolder(), data + "User IRs/"},
      {OS().GetUserPresetFolder("KestravinLabsComp"), data + "Presets/KestravinLabsComp/"},
      {OS().GetUserProgramFolder("KestravinLabsComp"), data + "Program/KestravinLabsComp/"},
      {OS().GetFactoryPresetFolder("KestravinLabsComp"), system + "Presets/KestravinLabsComp/"},
      {OS().GetFactoryPresetFolder(""), system + "Presets/"},
      {OS().GetFactoryProgramFolder("KestravinLabsComp"), system + "Data/Program/KestravinLabsComp/"},
      {OS().GetDataFolder(), system + "Data/"},
      {OS().GetDeviceMapFolder(), system + "Device Maps"},
      {OS().GetDocumentsFolder(), m_Home + "/Documents/"},
      {OS().GetTempFolder(), "/tmp/"},
  };
  // A mismatch does not end the loop, so one run shows each wrong row.
  for (const auto& [got, expected] : table) EXPECT_EQ(got, expected);
}

TEST_F(Folders, RootsFollowTheEnvironmentAtEachCall) {
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_DATA_DIRS");
  // Without the XDG variables the user roots fall back to places under HOME, and the system root
  // to /usr/local/share.
  EXPECT_EQ(OS().GetUserMakerFolder(), m_Home + "/.config/Quorvel/");
  EXPECT_EQ(OS().GetUserIRFolder(), m_Home + "/.local/share/Quorvel/User IRs/");
  EXPECT_EQ(OS().GetFactoryPresetFolder(""), "/usr/local/share/Quorvel/Presets/");

  ::setenv("HOME", (m_Root + "/other/").c_str(), 1);  // trailing "/" is not kept
  EXPECT_EQ(OS().GetHomeFolder(), m_Root + "/other");
  // The fallback is built from the HOME of this moment, although the same provider has already
  // answered with the earlier one.
  EXPECT_EQ(OS().GetUserMakerFolder(), m_Root + "/other/.config/Quorvel/");

  // Relative XDG values are not valid and are ignored.
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  ::setenv("XDG_DATA_DIRS", "relative:/opt/share", 1);
  EXPECT_EQ(OS().GetUserMakerFolder(), m_Root + "/other/.config/Quorvel/");
  // Only the relative entry is skipped, not the whole list: "relative:/opt/share" gives
  // /opt/share.
  EXPECT_EQ(OS().GetFactoryPresetFolder(""), "/opt/share/Quorvel/Presets/");
}

TEST_F(Folders, CreateUserMakerFolderCreatesItsParents) {
  ::unsetenv("XDG_CONFIG_HOME");
  // If .config existed already, the test would not show that the missing parent is created too.
  ASSERT_FALSE(fs::exists(m_Home + "/.config"));
  EXPECT_TRUE(OS().CreateUserMakerFolder());
  EXPECT_TRUE(fs::is_directory(m_Home + "/.config/Quorvel"));
  // An existing folder counts as success, so callers need not check for it first.
  EXPECT_TRUE(OS().CreateUserMakerFolder());
  // Program folders belong to the data root, which still has its value from SetUp; only the config
  // root was unset.
  EXPECT_TRUE(OS().CreateUserProgramFolder("KestravinLabsEQ"));
  EXPECT_TRUE(fs::is_directory(m_Root + "/data/Quorvel/Program/KestravinLabsEQ"));
}

TEST_F(Folders, DataFolderFromTheSystemSettings) {
  const std::string settings = m_Root + "/sys/xdg/Quorvel/settings.json";
  // The first two rows show that the path ends in exactly one "/", whether or not the setting has
  // it. In the other four an empty value, a number, a missing key and unreadable JSON all give the
  // factory Data folder.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"Sample library path": "/srv/samples"})", "/srv/samples/"},
      {R"({"Sample library path": "/srv/samples/"})", "/srv/samples/"},
      {R"({"Sample library path": ""})", m_Root + "/sys/share/Quorvel/Data/"},
      {R"({"Sample library path": 3})", m_Root + "/sys/share/Quorvel/Data/"},
      {R"({"Other": "/x"})", m_Root + "/sys/share/Quorvel/Data/"},
      {"not json {", m_Root + "/sys/share/Quorvel/Data/"},
  };
  for (const auto& [text, expected] : cases) {
    // Each pass rewrites the same file under the same provider, so an answer kept from an earlier
    // call would fail the next row.
    WriteFile(settings, text);
    EXPECT_EQ(OS().GetDataFolder(), expected) << text;
  }
}

TEST_F(Folders, DocumentsFolderFromUserDirs) {
  // The file lies directly in XDG_CONFIG_HOME, not in the Quorvel folder below it. The comment
  // line must be skipped and $HOME replaced, so "$HOME/Papers" becomes m_Home + "/Papers/".
  WriteFile(m_Root + "/config/user-dirs.dirs", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  EXPECT_EQ(OS().GetDocumentsFolder(), m_Home + "/Papers/");
}

TEST_F(Folders, PluginFoldersAndExtensions) {
  EXPECT_EQ(OS().GetPluginFolders(0), (QuorvelStringList{m_Home + "/.vst", "/usr/local/lib/vst", "/usr/lib/vst"}));
  // For kind 0, GetFolders adds the maker's subfolder to the general folder that GetPluginFolders
  // returns.
  EXPECT_EQ(OS().GetFolders(0).front(), m_Home + "/.vst/Quorvel");
  EXPECT_EQ(OS().GetPluginFolders(7),
            (QuorvelStringList{m_Home + "/.vst3", "/usr/local/lib/vst3", "/usr/lib/vst3"}));
  EXPECT_EQ(OS().GetFolders(1), QuorvelStringList{m_Root + "/sys/share/Quorvel/QSX"});
  // Kinds without a folder, and unknown ones such as 42 and -1, give a list with the one entry
  // "N/A". The list is not empty, so a caller cannot use emptiness as the test.
  for (PluginKind kind : {2, 3, 4, 5, 6, 8, 9, 42, -1}) EXPECT_EQ(OS().GetFolders(kind), QuorvelStringList{"N/A"});

  ::setenv("QUORVEL_QSX_PATH", "/opt/qsx", 1);
  EXPECT_EQ(OS().GetPluginFolders(1), QuorvelStringList{"/opt/qsx"});
  ::setenv("QUORVEL_QSX_PATH", "", 1);
  // A variable that is set but empty counts as unset.
  EXPECT_EQ(OS().GetPluginFolders(1), QuorvelStringList{m_Root + "/sys/share/Quorvel/QSX"});

  // An extension does not imply a folder: kind 9 shares "vst" with kind 0 but has no folder of its
  // own above.
  const std::pair<PluginKind, const char*> extensions[] = {{0, "vst"},  {1, "qsx"},       {2, "component"},
                                                           {6, "app"},  {7, "vst3"},      {8, "aaxplugin"},
                                                           {9, "vst"},  {3, "N/A"},       {100, "N/A"}};
  for (const auto& [kind, extension] : extensions) EXPECT_EQ(OS().GetBundleExtension(kind), extension) << kind;

  const QuorvelStringList all = OS().GetAllPluginFolders();
  // Must be fatal, since indexing past the end of the list below would be undefined.
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all[0], m_Home + "/.vst/Quorvel");
  EXPECT_EQ(all[3], m_Home + "/.vst3");
  EXPECT_EQ(all[8], m_Root + "/sys/share/Quorvel/QSX");
}

TEST_F(Folders, ProductAndFormat) {
  // The format is the suffix after Release, Protect or Debug when there is one, so
  // "VST_AU_Protect_VST3" gives VST3; without a suffix it comes from the part before, so
  // "VST_AU_Release" gives VST. A foreign prefix, an unknown build word, a missing one or lower
  // case gives an empty string, never half a result.
  const std::pair<const char*, const char*> cases[] = {
      {"com.quorvel.Name_VST_AU_Release", "Name+VST"},
      {"com.quorvel.Name_VST_AU_Protect_VST3", "Name+VST3"},
      {"com.quorvel.Name_VST_AU_Debug_AU", "Name+AU"},
      {"com.quorvel.Name_VST_AU_Release_QSX", "Name+QSX"},
      {"com.quorvel.Name_AAX_Debug", "Name+AAX"},
      {"com.quorvel.Name_GUIPrototype_Protect", "Name+GUI"},
      {"com.quorvel.Name_RTAS_Release", "Name+RTAS"},
      {"com.quorvel.Name_Release", "Name+APP"},
      {"com.quorvel.Name_Beta", ""},
      {"com.quorvel.Name", ""},
      {"com.other.Name_VST_AU_Release", ""},
      {"com.quorvel.Name_vst_au_release", ""},
  };
  for (const auto& [identifier, expected] : cases) EXPECT_EQ(OS().GetProductAndFormat(identifier), expected);
}

TEST_F(Folders, FindsPluginExecutablesInsideBundles) {
  const std::string vst = m_Home + "/.vst/Quorvel/KestravinLabsComp.vst/Contents/x86_64-linux/";
  // A second file beside the library shows that the search does not settle for just any file in
  // the folder.
  WriteFile(vst + "notes.txt", "x");
  WriteFile(vst + "KestravinLabsComp.so", "x", 0755);
  EXPECT_EQ(OS().FindPluginExecutable("KestravinLabsComp", 0), vst + "KestravinLabsComp.so");
  EXPECT_EQ(OS().FindPluginExecutable("Missing", 0), "");

  const std::string user3 = m_Home + "/.vst3/Other.vst3/Contents/x86_64-linux/";
  WriteFile(user3 + "anything.bin", "x");
  // The only file there is accepted although its name differs from the bundle's and it is not
  // executable.
  EXPECT_EQ(OS().FindPluginExecutable("Other", 7), user3 + "anything.bin");

  ::setenv("QUORVEL_QSX_PATH", (m_Root + "/qsx").c_str(), 1);
  const std::string qsx = m_Root + "/qsx/Strip.qsx/Contents/x86_64-linux/";
  WriteFile(qsx + "Strip.so", "x", 0755);
  // This returns the bundle's folder without a final "/", not the library inside it.
  EXPECT_EQ(OS().FindQsxBundleFolder("Strip"), m_Root + "/qsx/Strip.qsx");
  EXPECT_EQ(OS().FindQsxBundleFolder("Nothing"), "");
}

TEST_F(Folders, PluginNamesCannotLeaveTheirFolder) {
  // This bundle lies one level above ~/.vst/Quorvel, so "../Evil" would lead to a file that
  // exists. Without it the lookup would come back empty merely because nothing was there.
  const std::string outside = m_Home + "/.vst/Evil.vst/Contents/x86_64-linux/";
  WriteFile(outside + "Evil.so", "x", 0755);
  for (const char* name : {"../Evil", "..", ".", "", "a/b", "/abs"})
    EXPECT_EQ(OS().FindPluginExecutable(name, 0), "") << name;
}

TEST_F(Folders, DescribesTheMakersBundles) {
  const std::string folder = m_Home + "/.vst3";
  // Line breaks and a tab stand between keys and values here, a single space in the next file;
  // both forms have to be read.
  WriteFile(folder + "/Comp.vst3/Contents/Info.plist",
            "<plist>\n<dict>\n  <key>CFBundleIdentifier</key>\n  <string>com.quorvel.Comp_VST_AU_Release_VST3</string>\n"
            "  <key>CFBundleVersion</key>\n\t<string>2.6.10</string>\n</dict>\n</plist>\n");
  WriteFile(folder + "/Foreign.vst3/Contents/Info.plist",
            "<key>CFBundleIdentifier</key> <string>com.other.X_Release</string>");
  fs::create_directories(folder + "/NoPlist.vst3");
  EXPECT_EQ(OS().DescribeBundle(folder + "/Comp.vst3"), "++Comp+VST3+2.6.10");
  EXPECT_EQ(OS().DescribeBundle(folder + "/Foreign.vst3"), "");
  EXPECT_EQ(OS().DescribeBundle(folder + "/NoPlist.vst3"), "");
  // Bundles with a foreign identifier or no Info.plist add nothing, not even a separator.
  EXPECT_EQ(OS().DescribeBundlesInFolder(folder), "++Comp+VST3+2.6.10");
  EXPECT_EQ(OS().DescribeInstalledPlugins(), "++Comp+VST3+2.6.10");
}

// Two of the maker's bundles carry further products of its own format: their
// entries, with the bundle's version, come before the bundle's own.
TEST_F(Folders, BundlesWithFurtherProductsListThemFirst) {
  const std::string folder = m_Home + "/.vst";
  auto plist = [](const std::string& identifier) {
    return "<key>CFBundleIdentifier</key> <string>" + identifier +
           "</string>\n<key>CFBundleVersion</key> <string>2.6.10</string>\n";
  };
  WriteFile(folder + "/Strip.vst/Contents/Info.plist", plist("com.quorvel.MoskTevStrip_VST_AU_Release"));
  WriteFile(folder + "/Dynamics.vst/Contents/Info.plist", plist("com.quorvel.MoskTevDynamics_VST_AU_Debug"));
  // The folder ends in .vst but the identifier says VST3; the reported format follows the
  // identifier.
  WriteFile(folder + "/Strip3.vst/Contents/Info.plist", plist("com.quorvel.MoskTevStrip_VST_AU_Release_VST3"));
  // The two further products are listed as QSX although the bundle itself is a VST.
  EXPECT_EQ(OS().DescribeBundle(folder + "/Strip.vst"),
            "++MoskTevInput+QSX+2.6.10++MoskTevOutput+QSX+2.6.10++MoskTevStrip+VST+2.6.10");
  EXPECT_EQ(OS().DescribeBundle(folder + "/Dynamics.vst"), "++MoskTevDeesser+QSX+2.6.10++MoskTevDynamics+VST+2.6.10");
  EXPECT_EQ(OS().DescribeBundle(folder + "/Strip3.vst"), "++MoskTevStrip+VST3+2.6.10") << "another format: alone";
}

TEST_F(Folders, OwnBundleFolderIsTheBundleAroundTheLibrary) {
  // FolderBundle.vst/Contents/x86_64-linux/FolderBundle.so asks for its own folders.
  const std::string bundle = std::string(QUORVEL_TEST_BUNDLES) + "/FolderBundle.vst";
  void* library = LoadBundleLibrary(bundle);
  ASSERT_NE(library, nullptr);
  using OwnFolder = int32_t (*)(int32_t, char*, int32_t);
  auto ownFolder = reinterpret_cast<OwnFolder>(GetLibrarySymbol(library, "ownFolder"));
  ASSERT_NE(ownFolder, nullptr);
  auto ask = [ownFolder](int32_t which) {
    char folder[4096] = {};
    // A negative result becomes a text that no path equals, so a buffer that is too small shows up
    // as a plain mismatch.
    return ownFolder(which, folder, sizeof folder) < 0 ? std::string("(too long)") : std::string(folder);
  };
  EXPECT_EQ(ask(0), bundle);
  EXPECT_EQ(ask(1), bundle + "/Contents/Resources");
  // Comes last because ownFolder points into the library's code and must not be called after the
  // unload.
  EXPECT_TRUE(UnloadBundleLibrary(library));
}

TEST_F(Folders, HostNameIsKnown) { EXPECT_FALSE(OS().GetHostName().empty()); }

}  // namespace
