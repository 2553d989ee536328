// The preset manager's worker looks up the preset-collection scope while the
// host's thread uses the product scope of the same registry.

#include <atomic>
#include <thread>

#include "platform/settings/SettingsTestFixture.h"

namespace {

using SettingsThreadsTest = SettingsTestFixture;

TEST_F(SettingsThreadsTest, DifferentScopesMayBeUsedFromTwoThreads) {
  auto settings = MakeRegistry();
  std::atomic<bool> stop{false};
  std::atomic<int> workerLookups{0};
  std::thread worker([&] {
    while (!stop.load()) {
      // Not registered in these modules: the shared placeholder comes back.
      EXPECT_EQ(settings->GetPresetCollectionSetting("PRESET_COLLECTION_PRESET_CREATOR_NAME").GetString(), "");
      workerLookups.fetch_add(1);
    }
  });
  for (int i = 0; i < 50 || workerLookups.load() == 0; ++i) {
    settings->GetProductSetting("DEFAULT_WINDOW_WIDTH").SetInt(900 + i);
    EXPECT_TRUE(settings->SaveAllPreferences());
    EXPECT_EQ(settings->GetProductSetting("DEFAULT_WINDOW_WIDTH").GetInt(), 900 + i);
  }
  stop = true;
  worker.join();
}

}  // namespace
