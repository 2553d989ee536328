// The bundle build writes Resources/PluginInfo.qpi with the module's own
// identity, and the reader accepts it.
#include <gtest/gtest.h>

#include "state/PluginInfoFile.h"

TEST(MakePluginInfo, BundleCarriesAReadableInformationFile)
{
    const PluginInformationFile info =
        ReadPluginInformation(std::string(QUORVEL_FIXTURE_BUNDLE) + "/Contents/Resources/" + kPluginInfoFileName);
    ASSERT_TRUE(info.success);
    EXPECT_EQ(info.metadata.id, "wheg");
    EXPECT_EQ(info.metadata.name, "Pultavo 1 KRV Mosk Tev Comp");
    EXPECT_EQ(info.metadata.version, "2.6.10");
    EXPECT_EQ(info.metadata.revision, "2.6.10 (b128304 311459ba)");
    EXPECT_EQ(info.metadata.format, 0);
    EXPECT_EQ(info.metadata.projectName, "KestravinLabsComp");
    EXPECT_EQ(info.metadata.buildNumber, "128304");
    EXPECT_EQ(info.metadata.hash, "311459ba");
    EXPECT_TRUE(info.dependants.empty());
}
