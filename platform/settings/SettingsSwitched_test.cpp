// What the switched-on tree turns on in the settings registry: the preset
// collection's group (scope 2) and the controller platform's DAW control
// (scope 3) are registered by the constructor, each with its stored value
// and its rule. In the deliverables' build both scopes stay empty.
#include <gtest/gtest.h>

#include "platform/settings/SettingsTestFixture.h"

namespace {

class SettingsSwitched : public SettingsTestFixture {};

TEST_F(SettingsSwitched, TheConstructorRegistersThePresetCollectionAndDawControlGroups) {
  if (!QuorvelPlatformConfig::kSwitchedOn) GTEST_SKIP() << "both groups are off in this build";
  Plant("Quorvel Preset Collection Settings",
        PreferencesDocument(R"("PRESET_COLLECTION_WINDOW_WIDTH": 300, "PRESET_COLLECTION_WINDOW_HEIGHT": 600, )"
                            R"("PRESET_COLLECTION_PRESET_CREATOR_NAME": "Ana")"));
  Plant("Quorvel Tarnel Settings", PreferencesDocument(R"("DAW_FEATURES_SETTINGS": 16)"));
  g_iPresetCollectionWindowWidth = -1;
  g_iPresetCollectionWindowHeight = -1;

  auto settings = MakeRegistry();
  const auto& collection = settings->GetScopeSettings(kSettingsScopePresetCollection);
  ASSERT_EQ(collection.size(), 21u);
  EXPECT_EQ(collection.front().m_sKey, "PRESET_COLLECTION_SHOW_DELETE_DIALOG");
  EXPECT_EQ(collection.back().m_sValue, "Ana");
  EXPECT_EQ(settings->GetPresetCollectionSetting("PRESET_COLLECTION_PRESET_CREATOR_NAME").GetString(), "Ana");
  // A width below the least the window takes: both go back to the defaults.
  EXPECT_EQ(g_iPresetCollectionWindowWidth, 1200);
  EXPECT_EQ(g_iPresetCollectionWindowHeight, 880);

  const auto& platform = settings->GetScopeSettings(kSettingsScopePlatformGroup);
  ASSERT_EQ(platform.size(), 1u);
  EXPECT_EQ(platform.front().m_sKey, "DAW_FEATURES_SETTINGS");
  EXPECT_TRUE(platform.front().m_bHidden);
  // An old bit makes every feature allowed, in memory only.
  EXPECT_EQ(platform.front().m_iValue, 255);
  EXPECT_EQ(ReadText(PathOf("Quorvel Tarnel Settings")), PreferencesDocument(R"("DAW_FEATURES_SETTINGS": 16)"));
}

// Without files the groups hold their defaults, and a save writes both files.
TEST_F(SettingsSwitched, BothGroupsSaveTheirFiles) {
  if (!QuorvelPlatformConfig::kSwitchedOn) GTEST_SKIP() << "both groups are off in this build";
  auto settings = MakeRegistry();
  EXPECT_EQ(settings->GetPlatformGroupSetting("DAW_FEATURES_SETTINGS").GetInt(), 255);
  EXPECT_TRUE(settings->GetPresetCollectionSetting("PRESET_COLLECTION_SHOW_IMAGES").GetBool());
  ASSERT_TRUE(settings->SaveAllPreferences());
  EXPECT_NE(ReadText(PathOf("Quorvel Tarnel Settings")).find("\"DAW_FEATURES_SETTINGS\": 255"), std::string::npos);
  EXPECT_NE(ReadText(PathOf("Quorvel Preset Collection Settings")).find("PRESET_COLLECTION_SORT_BY"),
            std::string::npos);
}

}  // namespace
