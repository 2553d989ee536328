// The desktop services that Linux has without a window: the shared
// pasteboard, the opener, the host's bundle version.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/linux/CQuorvelOSLinux.h"
#include "platform/linux/QuorvelDesktopOpen.h"
#include "platform/linux/QuorvelPlist.h"

namespace fs = std::filesystem;

namespace {

// Narrows PATH to the single folder m_Bin, so that a test finds only the opener it installs itself
// and no real one of the machine is started. Everything lies below QUORVEL_TEST_ROOT, and SetUp
// fails the test when that is not set.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("QUORVEL_TEST_ROOT");
    ASSERT_NE(root, nullptr) << "tests run through scripts/with-temp-home.sh";
    m_Root = root;
    m_Bin = m_Root + "/bin";
    fs::create_directories(m_Bin);
    m_Log = m_Root + "/opener.log";
    ::setenv("OPENER_LOG", m_Log.c_str(), 1);
    ::setenv("PATH", m_Bin.c_str(), 1);
  }

  static void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so the text is on file before
    // chmod sets the mode, which the umask cannot reduce.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }

  // A stand-in opener that records how many arguments it got and the first,
  // renamed into place so that the test never reads it half written.
  void InstallOpener() {
    // The script writes the argument count, a line break, then the first argument with nothing
    // after it. It names /bin/mv in full because PATH holds only m_Bin.
    WriteFile(m_Bin + "/xdg-open",
              "#!/bin/sh\n{ printf '%s\\n' \"$#\"; printf '%s' \"$1\"; } > \"$OPENER_LOG.tmp\"\n"
              "/bin/mv \"$OPENER_LOG.tmp\" \"$OPENER_LOG\"\n",
              0755);
  }

  // What the opener recorded; waits for it, since the opener is detached.
  std::string OpenerLog() {
    // Waits at most 6000 times 10 ms, about a minute. If no log appears the text stays empty and
    // the caller's comparison fails.
    for (int i = 0; i < 6000 && !fs::exists(m_Log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream file(m_Log);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Removing the log makes the next call wait for the next opener instead of reading this result
    // again.
    fs::remove(m_Log);
    return text;
  }

  std::string m_Root, m_Bin, m_Log;
};

TEST_F(Desktop, PasteboardIsSharedByTheHandlesOfOneProcess) {
  CQuorvelOSLinux first, second;
  first.SetClipboardText("copied");
  EXPECT_EQ(second.GetClipboardText(), "copied");
  second.SetClipboardText("again");
  EXPECT_EQ(first.GetClipboardText(), "again");
  // An empty text replaces the contents like any other, rather than being ignored.
  first.SetClipboardText("");
  EXPECT_EQ(second.GetClipboardText(), "");
}

TEST_F(Desktop, OpenerGetsThePathWholeAsOneArgument) {
  InstallOpener();
  CQuorvelOSLinux os;
  const std::string quoted = m_Root + "/a \"quoted\" folder";
  // A shell would run the touch and leave a file named "ran", which the last check of this test
  // looks for.
  const std::string injected = m_Root + "/$(touch " + m_Root + "/ran); x";
  const std::string escaped = m_Root + "/back\\slash 'single'";
  for (const std::string& path : {quoted, injected, escaped}) {
    os.OpenWithDefaultApplication(path);
    EXPECT_EQ(OpenerLog(), "1\n" + path) << path;
    os.RevealFolder(path);
    EXPECT_EQ(OpenerLog(), "1\n" + path) << path;
  }
  EXPECT_FALSE(fs::exists(m_Root + "/ran")) << "the path went through a shell";
}

TEST_F(Desktop, ARelativePathIsNotTakenForAnOption) {
  InstallOpener();
  // The "./" put in front keeps the same file but stops the opener from reading the name as an
  // option.
  EXPECT_TRUE(QuorvelDesktopOpen::Open("--help"));
  EXPECT_EQ(OpenerLog(), "1\n./--help");
}

TEST_F(Desktop, WithoutAnOpenerNothingIsStarted) {
  EXPECT_FALSE(QuorvelDesktopOpen::Open(m_Root));
  CQuorvelOSLinux().RevealFolder(m_Root);
  // Not executable, or not a file: not an opener.
  WriteFile(m_Bin + "/xdg-open", "#!/bin/sh\n", 0644);
  EXPECT_EQ(QuorvelDesktopOpen::FindOnPath("xdg-open"), "");
  fs::remove(m_Bin + "/xdg-open");
  // A folder normally carries execute permission as well, so testing the permission alone would
  // accept this one.
  fs::create_directories(m_Bin + "/xdg-open");
  EXPECT_EQ(QuorvelDesktopOpen::FindOnPath("xdg-open"), "");
  EXPECT_FALSE(QuorvelDesktopOpen::Open(m_Root));
}

TEST_F(Desktop, OpenerIsSearchedInPathOrder) {
  WriteFile(m_Root + "/first/tool", "#!/bin/sh\n", 0755);
  WriteFile(m_Root + "/second/tool", "#!/bin/sh\n", 0755);
  ::setenv("PATH", ("::" + m_Root + "/missing:" + m_Root + "/first:" + m_Root + "/second").c_str(), 1);
  // The empty entries and the missing folder are passed over. Both remaining folders hold a tool,
  // and the earlier one wins.
  EXPECT_EQ(QuorvelDesktopOpen::FindOnPath("tool"), m_Root + "/first/tool");
  // Joined to a PATH folder this name would reach an existing tool, so a name containing a slash
  // has to be refused.
  EXPECT_EQ(QuorvelDesktopOpen::FindOnPath("../first/tool"), "");
  ::unsetenv("PATH");
  // Without PATH there is no built-in list of folders to fall back on.
  EXPECT_EQ(QuorvelDesktopOpen::FindOnPath("tool"), "");
}

TEST_F(Desktop, HostBundleVersionComesFromTheBundleAroundTheExecutable) {
  const std::string bundle = m_Root + "/Host.app";
  // Only the path matters, as no file is ever made there. Contents is the folder above the one
  // holding the executable, and Info.plist is looked up in it.
  const std::string executable = bundle + "/Contents/x86_64-linux/host";
  auto plist = [](const std::string& version) {
    return "<plist><dict>\n  <key>CFBundleIdentifier</key>\n  <string>com.maker.host</string>\n"
           "  <key>CFBundleVersion</key>\n\t<string>" + version + "</string>\n</dict></plist>\n";
  };
  // The version is the string that follows its key with only white space between, here a line
  // break and a tab. With another key in between the result is empty, not "9". The longest version
  // returned has 254 characters; one of 255 gives an empty text, not a shortened one.
  const struct {
    std::string plist;
    std::string expected;
  } cases[] = {
      {plist("4.1.2"), "4.1.2"},
      {plist("1.0 beta 2"), "1.0 beta 2"},
      {plist(std::string(254, '7')), std::string(254, '7')},
      {plist(std::string(255, '7')), ""},  // does not fit the buffer
      {"<key>CFBundleVersion</key><key>Other</key><string>9</string>", ""},
      {"<key>CFBundleIdentifier</key><string>x</string>", ""},
  };
  for (const auto& c : cases) {
    WriteFile(bundle + "/Contents/Info.plist", c.plist);
    EXPECT_EQ(QuorvelPlist::BundleVersionOfExecutable(executable), c.expected) << c.plist;
  }
  fs::remove(bundle + "/Contents/Info.plist");
  EXPECT_EQ(QuorvelPlist::BundleVersionOfExecutable(executable), "");
  // This path has too few folders for a bundle to surround it.
  EXPECT_EQ(QuorvelPlist::BundleVersionOfExecutable("a/b"), "");
  // The test runner itself is a plain executable, with no bundle around it.
  EXPECT_EQ(CQuorvelOSLinux().GetHostBundleVersion(), "");
}

}  // namespace
