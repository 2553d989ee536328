// Saves of several processes race on the same files; a reader must only ever
// see whole documents.

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/settings/PreferencesFile.h"
#include "platform/settings/SettingsTestFixture.h"

namespace {

using SettingsConcurrencyTest = SettingsTestFixture;

constexpr int kSavesPerWriter = 120;
constexpr int kInitialWidth = 1;

// Gives each save its own width: writer 0 uses 1000 to 1119 and writer 1 uses 2000 to 2119. The
// ranges stay apart only while kSavesPerWriter is at most 1000.
int WidthWrittenBy(int writer, int save) { return 1000 * (writer + 1) + save; }

// Builds a new registry for each save, and reports failures through the exit code because gtest
// results in the child never reach the parent. _exit skips the exit handlers and stdio buffers
// that fork copied from the parent.
[[noreturn]] void RunWriter(int writer) {
  int failures = 0;
  for (int save = 0; save < kSavesPerWriter; ++save) {
    CQuorvelSettings settings(0, nullptr, SettingsModuleHooks::ForProduct(kProductNameComp));
    settings.GetProductSetting("DEFAULT_WINDOW_WIDTH").SetInt(WidthWrittenBy(writer, save));
    // Long enough that a file is written in more than one piece.
    settings.GetProductSetting("ADDITIONAL_PRESET_PACKS_ADDED")
        .SetStringList(std::vector<std::string>(400, "a preset pack with a long name " + std::to_string(save)));
    if (!settings.SaveAllPreferences()) ++failures;
  }
  ::_exit(failures == 0 ? 0 : 1);
}

TEST_F(SettingsConcurrencyTest, TwoProcessesSavingWhileAThirdReadsNeverLeaveAnUnparseableFile) {
  {
    auto settings = MakeRegistry();
    settings->GetProductSetting("DEFAULT_WINDOW_WIDTH").SetInt(kInitialWidth);
    ASSERT_TRUE(settings->SaveAllPreferences());
  }

  std::vector<pid_t> writers;
  for (int writer = 0; writer < 2; ++writer) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) RunWriter(writer);
    writers.push_back(pid);
  }

  auto reader = MakeRegistry();
  int reads = 0;
  int badReads = 0;
  std::string badText;
  std::vector<int> exitCodes;
  // Starts with no exit codes, so at least one read happens even if both writers are already done.
  while (exitCodes.size() < writers.size()) {
    for (const char* name : {kProductNameComp, "Quorvel Global Settings", "Quorvel Tarnel Settings"}) {
      const std::string text = ReadText(PathOf(name));
      // A missing or empty file classifies as Empty and counts as bad too, which is why a first
      // save is made before the fork.
      if (QuorvelPreferences::ClassifyText(text) != QuorvelPreferences::FileKind::Preferences) {
        ++badReads;
        badText = text;
      }
    }
    const int width = reader->GetProductSetting("DEFAULT_WINDOW_WIDTH").GetInt();
    // Only 1 or a width from 1000 up can have been saved; 800, say, would be counted as bad.
    if (width != kInitialWidth && width < WidthWrittenBy(0, 0)) ++badReads;
    ++reads;

    for (pid_t& pid : writers) {
      int status = 0;
      if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
        exitCodes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        // Zero marks a writer as reaped, so it is not waited for again.
        pid = 0;
      }
    }
  }

  EXPECT_EQ(badReads, 0) << "last bad text: " << badText.substr(0, 200);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(exitCodes, (std::vector<int>{0, 0}));
  // The last save to land wins, so the width is 1119 or 2119.
  const int finalWidth = reader->GetProductSetting("DEFAULT_WINDOW_WIDTH").GetInt();
  EXPECT_TRUE(finalWidth == WidthWrittenBy(0, kSavesPerWriter - 1) || finalWidth == WidthWrittenBy(1, kSavesPerWriter - 1))
      << finalWidth;
  for (const auto& entry : std::filesystem::directory_iterator(MakerFolder())) {
    EXPECT_EQ(entry.path().filename().string().rfind("temp", 0), std::string::npos) << entry.path();
  }
}

}  // namespace
